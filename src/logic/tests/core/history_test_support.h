// The history module's tests: the real task manager (tree and settings
// stores) in a scratch folder, the application's folders in a scratch root,
// and the sqlite3 command-line program to look at the stored database and
// to build older layouts.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "egm/build_em/egm_interface.h"
#include "egm/tests/egm_test_support.h"
#include "framework/CVLogic/CVLogicKits.h"
#include "logic/CHistory.h"
#include "platform/foundation/environment.h"

namespace history_test {

namespace fs = std::filesystem;

class HistoryTest : public egm_test::TaskManagerTest {
protected:
    void SetUp() override {
        egm_test::TaskManagerTest::SetUp();
        platform::AppFolders::setRoot(root_.path());
        cv_uninit_resource_path();
        ASSERT_EQ(cv_init_resource_path(), 0);
        tmp = cv_get_temporary_path();
        home = cv_get_home_path();
    }
    void TearDown() override {
        if (history_) history_->uninitModule();
        history_.reset();
        egm_test::TaskManagerTest::TearDown();
    }

    // A started module (the migration key set unless asked otherwise).
    CHistory &history(bool migrated = true) {
        if (!history_) {
            if (migrated) egm_settings_set_bool_item(CHistory::kUpdateKey, 1);
            history_ = std::make_unique<CHistory>();
            EXPECT_EQ(history_->initModule(), 0);
        }
        return *history_;
    }
    void restart() {
        if (history_) history_->uninitModule();
        history_.reset();
        history();
    }

    std::string db() const { return CHistory::databasePath(); }

    // The sqlite3 program's output for sql on the database.
    std::string sql(const std::string &statements) const {
        const std::string script = root_.file("q.sql");
        std::ofstream(script) << statements << "\n";
        const std::string cmd = "/usr/bin/sqlite3 '" + db() + "' < '" + script + "' 2>&1";
        std::string out;
        if (FILE *p = popen(cmd.c_str(), "r")) {
            char buf[4096];
            size_t n;
            while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
            pclose(p);
        }
        return out;
    }

    static _HISTORY_VOD_RECORD vod(uint32_t movie, uint32_t episode, const std::string &title = "T",
                                   int state = 1) {
        _HISTORY_VOD_RECORD r;
        r.movie_id = movie;
        r.episode_index = episode;
        r.play_state = state;
        r.title = title;
        return r;
    }
    static _HISTORY_FAVORITE_RECORD favorite(uint32_t movie, uint32_t episode, const std::string &title = "F") {
        _HISTORY_FAVORITE_RECORD r;
        r.movie_id = movie;
        r.episode_index = episode;
        r.play_state = 1;
        r.title = title;
        return r;
    }

    // Writes a tree file of raw records, oldest first, through the task
    // manager's tree store.
    static void writeTree(const std::string &path, const std::vector<std::string> &records) {
        uint32_t tree = 0;
        ASSERT_EQ(egm_open_tree(path.c_str(), 1, &tree), 0);
        for (const std::string &r : records) {
            uint32_t node = 0;
            ASSERT_EQ(egm_create_node(tree, tree, nullptr, 0, r.data(), static_cast<uint32_t>(r.size()), &node), 0);
        }
        egm_close_tree(tree);
    }

    egm_test::TempDir root_;
    std::string tmp, home;
    std::unique_ptr<CHistory> history_;
};

// Little-endian 32-bit word written into a byte image.
inline void put32(std::string &s, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

} // namespace history_test
