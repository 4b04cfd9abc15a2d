// The local keepers against the real task manager: one application root per
// process laid out as the path kit lays it (Documents/.config/ as home,
// Library/Caches/tmp/ as the temporary folder), the task manager started on
// the home folder for each test with its tree store "local_task_info.dat",
// and nginx on 127.0.0.1 serving the files the tasks download: a small file
// that finishes, a large one under a rate limit that keeps running, and
// addresses that answer 404.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "egm/tests/egm_test_support.h"
#include "framework/CVLogic/CVLogicKits.h"
#include "framework/CVLogic/CVModuleManager.h"
#include "logic/CHistory.h"
#include "logic/TaskUtil.h"
#include "platform/foundation/environment.h"
#include "platform/foundation/run_loop.h"
#include "service/MediaRecord/LMCoreDataHelper.h"
#include "service/Player/LMAdapterPlayerToPlayRecord.h"
#include "service/Player/LMDataPlayer.h"
#include "test_support/test_nginx.h"

namespace local_test {

namespace fs = std::filesystem;

inline std::string randomBytes(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (char &c : s) c = static_cast<char>(rng());
    return s;
}

inline const std::string &appRoot() {
    static const std::string root = [] {
        std::string pattern = (fs::temp_directory_path() / "lumo_local_XXXXXX").string();
        const char *made = mkdtemp(pattern.data());
        std::string r = made ? made : "";
        platform::AppFolders::setRoot(r);
        platform::AppFolders::create();
        // A bundle of the process's own with the play-record store's model.
        const std::string bundle = r + "/Lumo.app";
        fs::create_directories(bundle);
        std::error_code ec;
        fs::copy_file(std::string(LUMO_SOURCE_DIR) + "/src/service/MediaRecord/iLumoHD.momd", bundle + "/iLumoHD.momd",
                      ec);
        platform::Bundle::main().setBundlePath(bundle);
        platform::UserDefaults::standard().setPath(r + "/Library/Preferences/defaults.dat");
        cv_init_resource_path();
        return r;
    }();
    return root;
}

constexpr size_t kSmallSize = 64 * 1024;
constexpr size_t kBigSize = 1u << 20;

// nginx for the whole process; null when it did not start.
inline test_nginx::Server *nginx() {
    static test_nginx::Server *server = [] {
        auto *s = new test_nginx::Server;
        if (!s->prepare("lumo_local_")) return static_cast<test_nginx::Server *>(nullptr);
        for (int i = 0; i < 4; ++i) s->put("f/small" + std::to_string(i) + ".bin", randomBytes(kSmallSize, 10 + i));
        for (int i = 0; i < 4; ++i) {
            fs::create_directories(s->www() + "/slow");
            std::ofstream(s->www() + "/slow/big" + std::to_string(i) + ".bin", std::ios::binary)
                << randomBytes(kBigSize, 20 + i);
        }
        if (!s->start("  location /slow/ { limit_rate 8k; }\n")) return static_cast<test_nginx::Server *>(nullptr);
        return s;
    }();
    return server;
}

class Environment : public ::testing::Environment {
public:
    // The path kit is set up before any keeper is made.
    void SetUp() override { appRoot(); }
    void TearDown() override {
        delete nginx();
        std::error_code ec;
        fs::remove_all(appRoot(), ec);
    }
};

// A module standing in for the history module (id 7) while a test needs it
// loaded: the keepers only ask whether it is.
class HistoryStandIn : public CHistory {
public:
    int32_t initModule() override { return 0; }
};

class HistoryLoaded {
public:
    HistoryLoaded() {
        CVWX::cv_removeModule(7);
        CVWX::cv_addModule<HistoryStandIn>(7);
        loaded_ = CVWX::cv_loadModule(7);
    }
    ~HistoryLoaded() { CVWX::cv_removeModule(7); }
    bool loaded() const { return loaded_; }

private:
    bool loaded_ = false;
};

// The free space the task manager sees: the tests set it through the task
// manager's free-space seam, so the machine's own disk plays no part.
constexpr uint64_t kPlentyKb = 10ull << 20; // 10 GiB
inline std::atomic<uint64_t> g_freeKb{kPlentyKb};
inline int32_t fakeFree(const char *, uint64_t *kb) {
    *kb = g_freeKb.load();
    return 0;
}

// Play records in the real play-record store, as the player leaves them.
inline void addFilePlayRecord(const std::string &folder, const std::string &name) {
    auto player = std::make_shared<LMDataPlayer>();
    player->setPlayType(2);
    auto local = player->playLocalInfo();
    local->setLocalPath(folder);
    local->setTitle(name);
    local->setPlayLength(50);
    LMAdapterPlayerToPlayRecord::addNewOrUpdatePlayRecordWithPlayerData(player, 10);
}
inline void addEpisodePlayRecord(uint32_t movieId, uint32_t episodeIndex) {
    auto player = std::make_shared<LMDataPlayer>();
    player->setPlayType(1);
    auto vod = player->playVodInfo();
    vod->setMovieID(movieId);
    vod->setEpisodeIndex(episodeIndex);
    vod->setTitle("Local");
    vod->setPlayLength(80);
    LMAdapterPlayerToPlayRecord::addNewOrUpdatePlayRecordWithPlayerData(player, 10);
}
// The number of stored records of an entity ("LMCDataRecordWifi",
// "LMCDataRecordVodLocal"), once the main loop has run what was posted.
inline size_t playRecords(const std::string &entity) {
    platform::RunLoop::main().runUntilIdle();
    auto master = LMCoreDataHelper::sharedInstance()->masterManagedObjectContext();
    size_t n = 0;
    master->performAndWait([&] { n = master->executeFetch(platform::FetchRequest(entity)).size(); });
    return n;
}
inline void clearPlayRecords() {
    auto helper = LMCoreDataHelper::sharedInstance();
    auto master = helper->masterManagedObjectContext();
    master->performAndWait([&] {
        master->rollback();
        helper->deleteObjectsInEntity("LMCDataBase", nullptr, master);
        helper->deleteObjectsInEntity("MediaRecord", nullptr, master);
    });
    helper->saveMasterContext();
}

class LocalTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(nginx(), nullptr) << "nginx did not start";
        appRoot();
        home = cv_get_home_path();
        std::error_code ec;
        fs::remove_all(home, ec);
        for (const char *sub : {"", "GDDownload", "VERezu", "OnlineSubtitle"}) fs::create_directories(home + sub);
        std::ofstream(home + "log.conf") << "logger.default.level=0\n";
        em_set_asyn_frame_clock(egm_test::virtual_clock);
        g_freeKb = kPlentyKb;
        mw_set_free_disk_fn(fakeFree);
        ASSERT_EQ(egm_init(home.c_str(), static_cast<uint32_t>(home.size())), 0);
        const std::string downloads = home + "GDDownload/";
        ASSERT_EQ(egm_set_download_path(downloads.c_str(), static_cast<uint32_t>(downloads.size())), 0);
        const std::string cache = home + "cache/";
        fs::create_directories(cache);
        ASSERT_EQ(egm_set_vod_cache_path(cache.c_str(), static_cast<uint32_t>(cache.size())), 0);
        ASSERT_TRUE(egm_test::connect_network());
        ASSERT_TRUE(egm_test::tasks_loaded());
        started = true;
        LMAdapterPlayerToPlayRecord::setDoor(nullptr);
        clearPlayRecords();
    }

    void TearDown() override {
        if (started) egm_uninit();
        em_set_asyn_frame_clock(nullptr);
        mw_set_free_disk_fn(nullptr);
    }

    std::string url(const std::string &path) const { return nginx()->url(path); }
    std::string small(int i) const { return url("/f/small" + std::to_string(i) + ".bin"); }
    std::string big(int i) const { return url("/slow/big" + std::to_string(i) + ".bin"); }
    std::string missing(int i) const { return url("/f/none" + std::to_string(i) + ".bin"); }

    // A plain task-manager task of an address (one address task runs at a
    // time; a LAN task, which needs a content id, runs beside it).
    uint32_t task(const std::string &address, uint32_t paused = 0, uint64_t size = 0, const char *lanCid = nullptr) {
        t_egm_create_task t{};
        t.type = lanCid ? EGM_TASK_LAN : EGM_TASK_URL;
        t.tcid = lanCid;
        t.url = address.c_str();
        t.url_len = static_cast<uint32_t>(address.size());
        t.create_paused = paused;
        t.file_size = size;
        uint32_t id = 0;
        EXPECT_EQ(egm_create_task(&t, &id), 0) << address;
        return id;
    }

    static uint32_t state(uint32_t id) {
        t_egm_task_info info{};
        return egm_get_task_download_info(id, &info) == 0 ? info.state : 99u;
    }
    static bool exists(uint32_t id) {
        t_egm_task_info info{};
        return egm_get_task_download_info(id, &info) == 0;
    }

    // Ticks the task manager's clock until the task is in the state.
    static bool reach(uint32_t id, uint32_t wanted) {
        return egm_test::eventually(
            [&] {
                egm_test::tick();
                return state(id) == wanted;
            },
            std::chrono::seconds(60));
    }

    // The tree store's nodes under the root: (name, data).
    std::vector<std::pair<std::string, std::vector<uint8_t>>> nodes() const {
        std::vector<std::pair<std::string, std::vector<uint8_t>>> out;
        uint32_t tree = 0;
        if (egm_open_tree(CTaskUtil::TreePath().c_str(), 1, &tree) != 0) return out;
        uint32_t count = 0;
        egm_get_node_children(tree, tree, nullptr, &count);
        std::vector<uint32_t> ids(count);
        if (count) egm_get_node_children(tree, tree, ids.data(), &count);
        for (uint32_t id : ids) {
            std::vector<uint8_t> data(65536);
            uint32_t len = static_cast<uint32_t>(data.size());
            if (egm_get_node_data(tree, id, data.data(), &len) != 0) len = 0;
            data.resize(len);
            const char *name = egm_get_node_name(tree, id);
            out.emplace_back(name ? name : "", std::move(data));
        }
        egm_close_tree(tree);
        return out;
    }

    // The tree store cannot be opened: a folder stands where its file goes.
    void blockTreeStore() const {
        std::error_code ec;
        fs::remove(CTaskUtil::TreePath(), ec);
        fs::create_directories(CTaskUtil::TreePath());
    }

    std::string home;
    bool started = false;
};

} // namespace local_test
