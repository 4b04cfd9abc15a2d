// The task store against SQLite on the same disk in the same run: a save that
// rewrites one changed task among N stored tasks (the save checks what it
// wrote, then syncs) against a one-row UPDATE in autocommit with synchronous
// FULL in a table of N rows. Prints the mean time of a save for 100, 1,000
// and 10,000 tasks and the ratio.
//
//   egm_task_store_bench [folder on the disk to measure, default the temporary folder]
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "egm/build_em/egm_interface.h"
#include "egm/download_manager/dt_internal.h"
#include "egm/em_asyn_frame/em_asyn_frame.h"
#include "egm/em_asyn_frame/em_post_call.h"

namespace {

using Clock = std::chrono::steady_clock;

// Timed saves per table size, the same for both stores; each total is divided by it.
constexpr int kSaves = 200;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

std::string url_of(int i) { return "http://files.example/folder/some/path/file" + std::to_string(i) + ".bin"; }

// N paused tasks in a fresh store; the mean time of a save of one changed
// task (its finish time), ids taken round the table.
double store_run(const std::string &root, int n)
{
    const std::string dir = root + "/store" + std::to_string(n);
    std::filesystem::create_directories(dir + "/dl");
    std::ofstream(dir + "/log.conf") << "logger.default.level=0\n";
    if (egm_init(dir.c_str(), static_cast<uint32_t>(dir.size())) != 0)
        return -1;
    const std::string dl = dir + "/dl";
    egm_set_download_path(dl.c_str(), static_cast<uint32_t>(dl.size()));
    std::vector<uint32_t> ids;
    for (int i = 0; i < n; ++i) {
        const std::string url = url_of(i);
        t_egm_create_task t{};
        t.type = EGM_TASK_URL;
        t.url = url.c_str();
        t.url_len = static_cast<uint32_t>(url.size());
        t.create_paused = 1;
        uint32_t id = 0;
        if (egm_create_task(&t, &id) == 0)
            ids.push_back(id);
    }
    // With fewer tasks than asked for, the mean would belong to a smaller table than the one
    // printed, so the run is given up.
    if (ids.size() != static_cast<size_t>(n)) {
        std::fprintf(stderr, "created %zu of %d tasks\n", ids.size(), n);
        return -1;
    }
    // An untimed save first, so that whatever the creation left to write isn't charged to the
    // first timed save.
    em_post_call([] { return dt_save(); });
    double total = 0;
    for (int s = 0; s < kSaves; ++s) {
        // 7919 shares no factor with 100, 1000 or 10000, so the step visits every task before it
        // repeats one. With 100 tasks the indexes run 0, 19, 38 and so on, and each task is saved
        // twice in 200 saves; with more tasks all 200 are different.
        const uint32_t id = ids[(static_cast<size_t>(s) * 7919) % ids.size()];
        int32_t rc = 0;
        const auto start = Clock::now();
        // The lambda writes rc by reference and rc is read right after, so this relies on
        // em_post_call returning only once the lambda has run. The posting is part of the measured
        // time.
        em_post_call([&] {
            TASK *task = dt_find(id);
            if (task == nullptr)
                return rc = -1;
            // The value differs in each save, so a task met a second time changes again: with 100
            // tasks the first one gets 1000000 and later 1000100.
            dt_set_finish_time(task, 1000000 + s);
            return rc = dt_save();
        });
        total += seconds_since(start);
        if (rc != 0)
            std::fprintf(stderr, "save answered %d\n", rc);
    }
    // Pairs with the egm_init above: main calls this function once per size, each time with a new
    // folder.
    egm_uninit();
    std::filesystem::remove_all(dir);
    return total / kSaves;
}

double sqlite_run(const std::string &root, int n)
{
    const std::string path = root + "/tasks" + std::to_string(n) + ".db";
    std::filesystem::remove(path);
    sqlite3 *db = nullptr;
    sqlite3_open(path.c_str(), &db);
    sqlite3_exec(db, "PRAGMA synchronous=FULL", nullptr, nullptr, nullptr);
    sqlite3_exec(db, "CREATE TABLE task(id INTEGER PRIMARY KEY, info BLOB, path TEXT, name TEXT, url TEXT)", nullptr,
                 nullptr, nullptr);
    // One transaction for the whole fill, so the rows share one commit instead of syncing one by
    // one. After the COMMIT the connection is back in autocommit and each UPDATE below is a
    // transaction of its own.
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt *insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO task(id, info, path, name, url) VALUES(?, ?, ?, ?, ?)", -1, &insert, nullptr);
    const std::string info(72, 'i');
    for (int i = 1; i <= n; ++i) {
        const std::string url = url_of(i);
        const std::string name = "file" + std::to_string(i) + ".bin";
        sqlite3_bind_int(insert, 1, i);
        // SQLITE_STATIC makes no copy, which is fine because info outlives the statement. The name
        // and the URL die with each pass, so SQLITE_TRANSIENT has SQLite copy them.
        sqlite3_bind_blob(insert, 2, info.data(), static_cast<int>(info.size()), SQLITE_STATIC);
        sqlite3_bind_text(insert, 3, root.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 4, name.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 5, url.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_step(insert);
        // A stepped statement has to be reset before it accepts new bindings.
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_stmt *update = nullptr;
    sqlite3_prepare_v2(db, "UPDATE task SET info = ? WHERE id = ?", -1, &update, nullptr);
    double total = 0;
    std::string changed = info;
    for (int s = 0; s < kSaves; ++s) {
        // The 200 saves give 200 different bytes, so a row met again gets new content.
        changed[0] = static_cast<char>(s);
        const auto start = Clock::now();
        sqlite3_bind_blob(update, 1, changed.data(), static_cast<int>(changed.size()), SQLITE_STATIC);
        // The same walk as in store_run, moved to ids that start at 1: with n = 100 the second
        // save updates row 1 + 19 = 20. The largest product, 199 * 7919, fits an int.
        sqlite3_bind_int(update, 2, 1 + (s * 7919) % n);
        // In autocommit this step also commits, so the sync falls inside the measured time.
        sqlite3_step(update);
        sqlite3_reset(update);
        total += seconds_since(start);
    }
    sqlite3_finalize(update);
    sqlite3_close(db);
    std::filesystem::remove(path);
    return total / kSaves;
}

}  // namespace

int main(int argc, char **argv)
{
    const std::string base = argc > 1 ? argv[1] : std::filesystem::temp_directory_path().string();
    std::string root = base + "/egm_task_store_bench_XXXXXX";
    if (mkdtemp(root.data()) == nullptr)
        return 1;
    // Both stores are measured one after the other for each size and under the same root, so they
    // share the disk and its current load.
    for (int n : {100, 1000, 10000}) {
        const double store = store_run(root, n);
        const double sql = sqlite_run(root, n);
        // A ratio of times: above 1 means the store's save took longer than the UPDATE.
        std::printf("%5d tasks: store save %.3f ms | sqlite update %.3f ms | ratio %.2f\n", n, store * 1e3, sql * 1e3,
                    store / sql);
    }
    std::filesystem::remove_all(root);
    return 0;
}
