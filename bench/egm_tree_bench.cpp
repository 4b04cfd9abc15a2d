// The tree store against SQLite on the same disk in the same run: N nodes
// created one by one under one parent (every create saved and synced before
// it returns) and their data read back, against N inserts in autocommit with
// synchronous FULL and the same N selects. Prints both for 1,000 and 10,000
// nodes and the ratio.
//
//   egm_tree_bench [folder on the disk to measure, default the temporary folder]
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "egm/build_em/egm_interface.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Seconds for all n nodes together, not per node.
struct Times {
    double insert;
    double read;
};

Times tree_run(int n, int round)
{
    // The round number gives each size its own file, so a run doesn't meet the nodes of the one
    // before.
    const std::string name = "bench" + std::to_string(round) + ".dat";
    uint32_t tree = 0;
    egm_open_tree(name.c_str(), 1, &tree);
    const std::string data(64, 'd');
    // Sized up front: each create writes its id into its own slot, and the reads below use these
    // ids.
    std::vector<uint32_t> ids(n);
    auto start = Clock::now();
    for (int i = 0; i < n; ++i) {
        const std::string node = "node" + std::to_string(i);
        // The tree's handle is passed as the parent too, so all n nodes hang directly under one
        // parent. Building the name is inside the timing here and in sqlite_run alike.
        if (egm_create_node(tree, tree, node.data(), static_cast<uint32_t>(node.size()), data.data(),
                            static_cast<uint32_t>(data.size()), &ids[i]) != 0)
            std::fprintf(stderr, "create failed\n");
    }
    const double insert = seconds_since(start);
    start = Clock::now();
    char buffer[128];
    for (int i = 0; i < n; ++i) {
        // Passed by pointer with the buffer's size, and set again for each node so that a length
        // stored by one call can't limit the next. The 64 bytes of data fit in the 128.
        uint32_t len = sizeof buffer;
        egm_get_node_data(tree, ids[i], buffer, &len);
    }
    const double read = seconds_since(start);
    // The tree is closed before its file is destroyed by name.
    egm_close_tree(tree);
    egm_destroy_tree(name.c_str());
    return {insert, read};
}

Times sqlite_run(const std::string &folder, int n, int round)
{
    const std::string path = folder + "/bench" + std::to_string(round) + ".db";
    std::filesystem::remove(path);
    sqlite3 *db = nullptr;
    sqlite3_open(path.c_str(), &db);
    sqlite3_exec(db, "PRAGMA synchronous=FULL", nullptr, nullptr, nullptr);
    sqlite3_exec(db, "CREATE TABLE node(id INTEGER PRIMARY KEY, parent INTEGER, name TEXT, data BLOB)", nullptr,
                 nullptr, nullptr);
    sqlite3_stmt *insert = nullptr;
    // The id is left out, so SQLite numbers the rows of the empty table 1 to n in order of
    // insertion; the selects below count on that. The parent is fixed at 1 to match the flat shape
    // of the tree.
    sqlite3_prepare_v2(db, "INSERT INTO node(parent, name, data) VALUES(1, ?, ?)", -1, &insert, nullptr);
    const std::string data(64, 'd');
    auto start = Clock::now();
    for (int i = 0; i < n; ++i) {
        const std::string name = "node" + std::to_string(i);
        // The name lives for one pass only, so SQLite copies it; the data outlives the statement
        // and is bound without a copy.
        sqlite3_bind_text(insert, 1, name.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_blob(insert, 2, data.data(), static_cast<int>(data.size()), SQLITE_STATIC);
        // No BEGIN comes before the loop, so each insert is a transaction of its own, committed
        // within this step. That is the counterpart of a create that is synced before it returns.
        sqlite3_step(insert);
        sqlite3_reset(insert);
    }
    const double inserted = seconds_since(start);
    sqlite3_finalize(insert);
    sqlite3_stmt *select = nullptr;
    sqlite3_prepare_v2(db, "SELECT data FROM node WHERE id = ?", -1, &select, nullptr);
    start = Clock::now();
    for (int i = 1; i <= n; ++i) {
        sqlite3_bind_int(select, 1, i);
        sqlite3_step(select);
        // Ends the read of the current row, without which the next bind would be refused.
        sqlite3_reset(select);
    }
    const double read = seconds_since(start);
    sqlite3_finalize(select);
    sqlite3_close(db);
    std::filesystem::remove(path);
    return {inserted, read};
}

}  // namespace

int main(int argc, char **argv)
{
    const std::string base = argc > 1 ? argv[1] : std::filesystem::temp_directory_path().string();
    std::string dir = base + "/egm_tree_bench_XXXXXX";
    if (mkdtemp(dir.data()) == nullptr)
        return 1;
    // The temporary stream closes at the end of this statement, so the settings are on file before
    // egm_init gets the folder.
    std::ofstream(dir + "/log.conf") << "logger.default.level=0\n";
    if (egm_init(dir.c_str(), static_cast<uint32_t>(dir.size())) != 0)
        return 1;
    // Counts 0 for 1000 nodes and 1 for 10000, and names the files of both stores: bench0.dat
    // beside bench0.db.
    int round = 0;
    for (int n : {1000, 10000}) {
        const Times tree = tree_run(n, round);
        const Times sql = sqlite_run(dir, n, round);
        ++round;
        // Both ratios divide the tree's time by SQLite's, so below 1 the tree was faster.
        std::printf("%5d nodes: tree insert %.2f s, read %.3f s | sqlite insert %.2f s, read %.3f s | "
                    "insert ratio %.2f, read ratio %.2f\n",
                    n, tree.insert, tree.read, sql.insert, sql.read, tree.insert / sql.insert, tree.read / sql.read);
    }
    // One init serves both sizes, so the shutdown comes after the loop and before the folder is
    // removed.
    egm_uninit();
    std::filesystem::remove_all(dir);
    return 0;
}
