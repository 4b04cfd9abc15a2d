// The history module against the sqlite3 command-line program on the same
// disk in the same run.
//
// Writes: 1,000 history_update_vod_record calls of distinct titles (each its
// own transaction: the old row's delete, the search trim and the insert),
// timed one by one (p50, p99, total); the peer writes the same 1,000 rows
// as one transaction per row with an upsert on the title's key, in one run
// of the program (statements parsed once per row there too).
//
// Reads: a favourites screen through the protocol centre
// ("getPlayCollectionList:" and "getPlayCollectionInfo:" for its 100 rows)
// against the program running the list query and the 100 row queries.
//
//   history_bench [folder on the disk to measure, default the temporary folder]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "egm/build_em/egm_interface.h"
#include "framework/CV/CVFramework.h"
#include "framework/CV/CVProtoCenter.h"
#include "framework/CVLogic/CVLogicKits.h"
#include "framework/CVLogic/CVModuleManager.h"
#include "logic/CHistory.h"
#include "logic/LMProtoCenter.h"
#include "platform/foundation/environment.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

double runProgram(const std::string &db, const std::string &script) {
    const auto start = Clock::now();
    const std::string cmd = "/usr/bin/sqlite3 '" + db + "' < '" + script + "' > /dev/null";
    if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "sqlite3 failed\n");
    return since(start);
}

std::string quoted(const std::string &s) { return "'" + s + "'"; }

} // namespace

int main(int argc, char **argv) {
    const fs::path base = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path();
    const fs::path root = base / ("history_bench_" + std::to_string(::getpid()));
    fs::create_directories(root / "egm");
    std::ofstream(root / "egm" / "log.conf") << "logger.default.level=0\n";
    platform::AppFolders::setRoot(root.string());
    cv_init_resource_path();
    const std::string egmDir = (root / "egm").string() + "/";
    if (egm_init(egmDir.c_str(), static_cast<uint32_t>(egmDir.size())) != 0) {
        std::fprintf(stderr, "the task manager did not start\n");
        return 1;
    }
    egm_settings_set_bool_item(CHistory::kUpdateKey, 1);
    CVFramework::getObj()->setProtoCenter(std::make_shared<LMProtoCenter>());
    CVWX::cv_addModule<CHistory>(7);
    if (!CVWX::cv_loadModule(7)) {
        std::fprintf(stderr, "the history module did not load\n");
        return 1;
    }
    CHistory *h = CVWX::cv_getModule<CHistory>(7);

    // ---- writes ----
    const int n = 1000;
    std::vector<double> each;
    each.reserve(n);
    const auto all = Clock::now();
    for (int i = 0; i < n; ++i) {
        _HISTORY_VOD_RECORD r;
        r.movie_id = static_cast<uint32_t>(i + 1);
        r.episode_index = 3;
        r.play_second = 600;
        r.play_state = 1;
        r.title = "Title " + std::to_string(i);
        r.play_url = "http://example/play/" + std::to_string(i);
        const auto t = Clock::now();
        h->history_update_vod_record(&r);
        each.push_back(since(t));
    }
    const double ours = since(all);
    std::sort(each.begin(), each.end());

    const std::string peerDb = (root / "peer.db").string();
    const std::string writes = (root / "writes.sql").string();
    {
        std::ofstream s(writes);
        s << "create table vod_history_table (id integer primary key autoincrement, movie_id integer unique, "
             "episode_index integer, part_index integer, play_second integer, play_state integer, display_lever "
             "integer, skip_header integer, title text, play_url text, time integer,  remove_bookmark integer, "
             "short_intro text, poster_path text);\n";
        for (int i = 0; i < n; ++i)
            s << "begin; insert into vod_history_table values (NULL, " << i + 1 << ", 3, 0, 600, 1, 0, 0, "
              << quoted("Title " + std::to_string(i)) << ", " << quoted("http://example/play/" + std::to_string(i))
              << ", 1700000000, 0, '', '') on conflict(movie_id) do update set play_second = excluded.play_second, "
                 "title = excluded.title, time = excluded.time; commit;\n";
    }
    const double peer = runProgram(peerDb, writes);

    std::printf("writes: %d history_update_vod_record p50 %.3f ms p99 %.3f ms total %.3f s; sqlite3 %.3f s; "
                "ratio %.2f\n",
                n, each[n / 2] * 1e3, each[n * 99 / 100] * 1e3, ours, peer, ours / peer);

    // ---- reads ----
    for (int i = 0; i < 100; ++i) {
        _HISTORY_FAVORITE_RECORD f;
        f.movie_id = static_cast<uint32_t>(i + 1);
        f.play_state = 1;
        f.play_second = 125;
        f.title = "Favourite " + std::to_string(i);
        f.score = 8.5;
        h->history_update_favorite_record(&f);
    }
    const int rounds = 20;
    const auto readStart = Clock::now();
    size_t seen = 0;
    for (int r = 0; r < rounds; ++r) {
        const platform::Value ids = cv_protoCallGet(platform::Selector("getPlayCollectionList:"), platform::Value());
        for (size_t i = 0; i < ids.count(); ++i)
            seen += cv_protoCallGet(platform::Selector("getPlayCollectionInfo:"), ids.at(i)).count();
    }
    const double ourReads = since(readStart) / rounds;
    const std::string reads = (root / "reads.sql").string();
    {
        std::ofstream s(reads);
        s << "select id from favorite_history_table order by id desc limit 100 offset 0;\n";
        for (int i = 1; i <= 100; ++i) s << "select * from favorite_history_table where id = " << i << ";\n";
    }
    double peerReads = 0;
    for (int r = 0; r < rounds; ++r) peerReads += runProgram(CHistory::databasePath(), reads);
    peerReads /= rounds;
    std::printf("reads: favourites screen (list and 100 entries, %zu values) %.3f ms; sqlite3 %.3f ms; ratio %.2f\n",
                seen / rounds, ourReads * 1e3, peerReads * 1e3, ourReads / peerReads);

    CVWX::cv_removeModule(7);
    egm_uninit();
    std::error_code ec;
    fs::remove_all(root, ec);
    return 0;
}
