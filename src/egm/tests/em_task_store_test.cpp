// The task store and the task table through the egm_ interface, without
// downloads (tasks are created paused): the store's bytes, ids, names and
// duplicates, damaged stores with and without a backup, the check at every
// save, the backup every eleventh save, compaction, the create deferred
// while loading, and the table's queries.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "common/common/crc16.h"
#include "common/interface/os_fs.h"
#include "egm/download_manager/dt_internal.h"
#include "egm/tests/egm_test_support.h"

namespace {

namespace fs = std::filesystem;
using egm_test::on_thread;
using egm_test::TaskManagerTest;
using egm_test::TempDir;

uint32_t get32(const std::string &s, size_t at)
{
    return uint32_t(uint8_t(s[at])) | uint32_t(uint8_t(s[at + 1])) << 8 | uint32_t(uint8_t(s[at + 2])) << 16 |
           uint32_t(uint8_t(s[at + 3])) << 24;
}
uint16_t get16(const std::string &s, size_t at) { return uint16_t(uint8_t(s[at]) | uint8_t(s[at + 1]) << 8); }
void put16(std::string &s, size_t at, uint16_t v)
{
    s[at] = char(v);
    s[at + 1] = char(v >> 8);
}
void put32(std::string &s, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        s[at + i] = char(v >> (8 * i));
}

std::vector<uint32_t> g_notified;
std::vector<std::string> g_notified_paths;
void on_stored_state(uint32_t id, t_egm_task_info *info)
{
    g_notified.push_back(id);
    g_notified_paths.emplace_back(info->file_path);
}

class TaskStoreTest : public TaskManagerTest {
protected:
    void SetUp() override
    {
        TaskManagerTest::SetUp();
        fs::create_directories(downloads());
        prepare();
    }

    std::string downloads() const { return dir_.file("dl"); }
    std::string store() const { return dir_.file("egm_task_store.dat"); }

    // The download folder, and the tasks loaded.
    void prepare()
    {
        ASSERT_EQ(egm_set_download_path(downloads().c_str(), static_cast<uint32_t>(downloads().size())), 0);
        // The id listing waits for the loading to end.
        uint32_t count = 0;
        const int32_t rc = egm_get_task_id_by_state(2, nullptr, &count);
        ASSERT_TRUE(rc == 0 || rc == EGM_ERR_BUFFER_TOO_SMALL) << rc;
    }

    int32_t create(const std::string &url, uint32_t *id, const char *name = nullptr)
    {
        t_egm_create_task t{};
        t.type = EGM_TASK_URL;
        t.url = url.c_str();
        t.url_len = static_cast<uint32_t>(url.size());
        t.file_name = name;
        t.file_name_len = name != nullptr ? static_cast<uint32_t>(std::strlen(name)) : 0;
        t.create_paused = 1;
        return egm_create_task(&t, id);
    }

    std::vector<uint32_t> ids(uint32_t state)
    {
        std::vector<uint32_t> out(1000);
        uint32_t count = static_cast<uint32_t>(out.size());
        EXPECT_EQ(egm_get_task_id_by_state(state, out.data(), &count), 0);
        out.resize(count);
        return out;
    }

    std::string name_of(uint32_t id)
    {
        t_egm_task_info info{};
        EXPECT_EQ(egm_get_task_info(id, &info), 0);
        return std::string(info.file_name, strnlen(info.file_name, sizeof info.file_name));
    }

    // Restarts on the same folder and waits for the tasks to load.
    void reload()
    {
        ASSERT_EQ(restart(), 0);
        prepare();
    }
};

TEST_F(TaskStoreTest, ANewStoreAndARecordByteForByte)
{
    egm_uninit();
    const std::string fresh = TempDir::read_file(store());
    ASSERT_EQ(fresh.size(), 262221u);
    EXPECT_EQ(fresh.substr(0, 8), std::string("\0\0\1\0\0\0\0\0", 8));
    EXPECT_EQ(fresh.find_first_not_of('\0', 8), std::string::npos);  // counter, running ids, order list: 0
    ASSERT_EQ(start(), 0);
    prepare();

    const std::string url = "http://a.example/dir/movie.mp4";
    uint32_t id = 0;
    ASSERT_EQ(create(url, &id), 0);
    EXPECT_EQ(id, 1u);
    egm_uninit();
    const std::string s = TempDir::read_file(store());
    const size_t r = 262220;
    EXPECT_EQ(get32(s, 8), 1u);  // the counter
    EXPECT_EQ(get16(s, r), 1u);  // valid
    const uint32_t length = get32(s, r + 4);
    const std::string path = downloads();
    ASSERT_EQ(length, 72u + path.size() + 9 + url.size());
    ASSERT_EQ(s.size(), r + 8 + length);
    // The CRC-16/X-25 of the fixed part and the parts (check value of
    // "123456789": 0x906E).
    EXPECT_EQ(mw_inv_crc16(mw_add_crc16(0xFFFF, reinterpret_cast<const uint8_t *>("123456789"), 9)), 0x906E);
    const uint16_t crc =
        mw_inv_crc16(mw_add_crc16(0xFFFF, reinterpret_cast<const uint8_t *>(s.data() + r + 8), static_cast<int32_t>(length)));
    EXPECT_EQ(get16(s, r + 2), crc);
    const size_t f = r + 8;
    EXPECT_EQ(get32(s, f), 1u);                          // id
    EXPECT_EQ(get16(s, f + 4), EGM_STATE_PAUSED << 4);  // URL task, paused, a derived name
    EXPECT_EQ(uint8_t(s[f + 6]), path.size());
    EXPECT_EQ(uint8_t(s[f + 7]), 9u);
    EXPECT_EQ(get16(s, f + 8), url.size());
    EXPECT_EQ(s.substr(f + 72), path + "movie.mp4" + url);
    // The order list, written by the pass.
    ASSERT_EQ(start(), 0);
    prepare();
    egm_test::tick();
    egm_uninit();
    const std::string after = TempDir::read_file(store());
    EXPECT_EQ(get32(after, 76), 1u);
    EXPECT_EQ(get32(after, 80), 1u);
}

TEST_F(TaskStoreTest, IdsNamesAndDuplicates)
{
    // Derived names stay unique: a.mp4, a0.mp4 ... a8.mp4; the tenth
    // collision fails with 102416.
    std::vector<std::string> names;
    for (int i = 0; i < 11; ++i) {
        uint32_t id = 0;
        const int32_t rc = create("http://h" + std::to_string(i) + ".example/x/a.mp4", &id);
        if (rc == 0)
            names.push_back(name_of(id));
        if (i == 10) {
            EXPECT_EQ(rc, EGM_ERR_NO_FILE_NAME_FREE);
        }
    }
    EXPECT_EQ(names, (std::vector<std::string>{"a.mp4", "a0.mp4", "a1.mp4", "a2.mp4", "a3.mp4", "a4.mp4", "a5.mp4",
                                               "a6.mp4", "a7.mp4", "a8.mp4"}));
    // A file already in the folder also takes a name.
    std::ofstream(downloads() + "/b.mp4") << "x";
    uint32_t id = 0;
    ASSERT_EQ(create("http://z.example/b.mp4", &id), 0);
    EXPECT_EQ(name_of(id), "b0.mp4");
    // The same address written with "%7C" is the same task.
    uint32_t first = 0;
    ASSERT_EQ(create("http://p.example/a|b/c.bin", &first), 0);
    uint32_t second = 0;
    EXPECT_EQ(create("http://p.example/a%7Cb/c.bin", &second), EGM_ERR_TASK_EXISTS);
    // A given name that another task writes; a name that is a path.
    EXPECT_EQ(create("http://q.example/q.bin", &id, "c.bin"), EGM_ERR_NO_FILE_NAME_FREE);
    EXPECT_EQ(create("http://q.example/q.bin", &id, "../q.bin"), EGM_ERR_NO_FILE_NAME);
    EXPECT_EQ(create("http://q.example/q.bin", &id, ".."), EGM_ERR_NO_FILE_NAME);
    EXPECT_EQ(create("nothing a link", &id), EGM_ERR_INVALID_URL);
    // The failed creates gave their ids back.
    ASSERT_EQ(create("http://q.example/q.bin", &id), 0);
    EXPECT_EQ(id, 13u);
}

TEST_F(TaskStoreTest, TheIdCounterWrapsBelowTwoToTheThirty)
{
    // (A store that loads no task starts its counter at 0 again.)
    uint32_t id = 0;
    ASSERT_EQ(create("http://a.example/0.bin", &id), 0);
    ASSERT_EQ(create("http://a.example/00.bin", &id), 0);
    ASSERT_EQ(egm_destroy_task(1, 0), 0);
    egm_uninit();
    std::string s = TempDir::read_file(store());
    put32(s, 8, 0x3FFFFFFE);
    dir_.write("egm_task_store.dat", s);
    ASSERT_EQ(start(), 0);
    prepare();
    ASSERT_EQ(create("http://a.example/1.bin", &id), 0);
    EXPECT_EQ(id, 0x3FFFFFFFu);
    ASSERT_EQ(create("http://a.example/2.bin", &id), 0);
    EXPECT_EQ(id, 1u);  // and the task holding 0x3FFFFFFF does not pull the counter back
    ASSERT_EQ(create("http://a.example/3.bin", &id), 0);
    EXPECT_EQ(id, 3u);  // 2 is still held
}

TEST_F(TaskStoreTest, TheListOfIdsInAState)
{
    uint32_t id = 0;
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(create("http://a.example/" + std::to_string(i) + ".bin", &id), 0);
    uint32_t two[2] = {};
    uint32_t count = 2;
    EXPECT_EQ(egm_get_task_id_by_state(EGM_STATE_PAUSED, two, &count), EGM_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(two[0], 1u);
    EXPECT_EQ(two[1], 2u);
    count = 0;
    EXPECT_EQ(egm_get_task_id_by_state(EGM_STATE_RUNNING, nullptr, &count), 0);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(ids(EGM_STATE_PAUSED), (std::vector<uint32_t>{1, 2, 3}));
}

// Stores damaged in five ways, each with and without a backup.
TEST_F(TaskStoreTest, DamagedStores)
{
    uint32_t id = 0;
    for (int i = 0; i < 4; ++i)
        ASSERT_EQ(create("http://a.example/f" + std::to_string(i) + ".bin", &id), 0);
    egm_test::tick();  // the order list
    egm_uninit();
    const std::string good = TempDir::read_file(store());
    std::vector<size_t> records;
    for (size_t at = 262220; at + 8 <= good.size(); at += 8 + get32(good, at + 4))
        records.push_back(at);
    ASSERT_EQ(records.size(), 4u);

    struct Case {
        const char *what;
        std::function<std::string(std::string)> damage;
        std::vector<uint32_t> without_backup;  // tasks after loading
        bool old_kept;                         // the damaged store kept as ".old"
        bool backup_used = true;               // when there is one
    };
    const std::vector<Case> cases = {
        {"version word 2", [](std::string s) { put16(s, 2, 2); return s; }, {}, true},
        {"a valid word 2 in the middle", [&](std::string s) { put16(s, records[2], 2); return s; }, {1, 2}, true},
        {"a record cut by the end of the file", [&](std::string s) { return s.substr(0, s.size() - 10); }, {1, 2, 3}, true},
        // A task destroyed after the list was written: repaired, not damage.
        {"an order list naming an unknown id", [](std::string s) { put32(s, 80, 77); return s; }, {1, 2, 3, 4}, false,
         false},
        {"a string length beyond its record",
         [&](std::string s) { s[records[1] + 8 + 7] = char(200); return s; }, {1}, true},
    };
    for (const Case &c : cases) {
        for (const bool with_backup : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (with_backup ? " with a backup" : " without a backup"));
            egm_uninit();
            for (const auto &entry : fs::directory_iterator(dir_.path())) {
                if (entry.path().filename().string().rfind("egm_task_store", 0) == 0)
                    fs::remove(entry.path());
            }
            const std::string damaged = c.damage(good);
            dir_.write("egm_task_store.dat", damaged);
            if (with_backup)
                dir_.write("egm_task_store.dat.bak", good);
            ASSERT_EQ(start(), 0);
            prepare();
            const std::vector<uint32_t> want = with_backup ? std::vector<uint32_t>{1, 2, 3, 4} : c.without_backup;
            EXPECT_EQ(ids(EGM_STATE_PAUSED), want);
            const bool old = fs::exists(store() + ".old");
            EXPECT_EQ(old, c.old_kept || (with_backup && c.backup_used));
            if (old) {
                EXPECT_EQ(TempDir::read_file(store() + ".old"), damaged);
            }
            // The saves that follow pass their check, and new tasks follow.
            uint32_t fresh = 0;
            ASSERT_EQ(create("http://n.example/new.bin", &fresh), 0);
            for (uint32_t task : ids(EGM_STATE_PAUSED)) {
                ASSERT_EQ(egm_resume_task(task), 0);
                ASSERT_EQ(egm_pause_task(task), 0);
            }
            egm_test::tick();
            t_egm_task_info info{};
            EXPECT_EQ(egm_get_task_info(fresh, &info), 0);
            reload();
            EXPECT_EQ(ids(EGM_STATE_PAUSED).size(), (with_backup ? 4u : c.without_backup.size()) + 1);
        }
    }
}

TEST_F(TaskStoreTest, ASaveAfterAnotherWriterDamagedTheStoreSetsTheCriticalError)
{
    uint32_t id = 0;
    ASSERT_EQ(create("http://a.example/a.bin", &id), 0);
    ASSERT_EQ(create("http://a.example/b.bin", &id), 0);
    egm_test::tick();
    // Another writer zeroes the first record's valid word.
    {
        std::fstream f(store(), std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(262220);
        f.write("\0\0", 2);
    }
    ASSERT_EQ(egm_resume_task(1), 0);
    egm_test::tick();
    t_egm_task_info info{};
    EXPECT_EQ(egm_get_task_info(2, &info), EGM_ERR_TASK_STORE_INCONSISTENT);
}

TEST_F(TaskStoreTest, TheEleventhSaveWritesTheBackup)
{
    uint32_t id = 0;
    ASSERT_EQ(create("http://a.example/a.bin", &id), 0);
    const std::string bak = store() + ".bak";
    // Each change is saved by the next pass: one save per change.
    bool paused = true;
    auto change = [&] {
        ASSERT_EQ(paused ? egm_resume_task(id) : egm_pause_task(id), 0);
        paused = !paused;
        egm_test::tick();
    };
    // The saves of the start and the create come first, as many as the
    // passes met; the count is taken from the first backup on.
    for (int i = 0; i < 11 && !fs::exists(bak); ++i)
        change();
    ASSERT_TRUE(fs::exists(bak));
    fs::remove(bak);
    for (int save = 1; save <= 11; ++save) {
        EXPECT_FALSE(fs::exists(bak)) << save;
        change();
    }
    ASSERT_TRUE(fs::exists(bak));
    egm_uninit();
    EXPECT_EQ(TempDir::read_file(bak).size(), TempDir::read_file(store()).size());
}

TEST_F(TaskStoreTest, ManyDeletedRecordsAreCompactedWhenIdle)
{
    std::vector<uint32_t> made(60);
    for (int i = 0; i < 60; ++i)
        ASSERT_EQ(create("http://a.example/" + std::to_string(i) + ".bin", &made[i]), 0);
    for (int i = 0; i < 55; ++i)
        ASSERT_EQ(egm_destroy_task(made[i], 0), 0);
    reload();  // loading counts the deleted records
    const auto before = fs::file_size(store());
    // Closed after ten idle minutes, compacted five minutes after that.
    for (int i = 0; i < 16; ++i) {
        egm_test::advance_clock(60000);
        egm_test::tick();
    }
    const auto after = fs::file_size(store());
    EXPECT_LT(after, before);
    const std::string s = TempDir::read_file(store());
    uint32_t valid = 0;
    for (size_t at = 262220; at + 8 <= s.size(); at += 8 + get32(s, at + 4)) {
        EXPECT_EQ(get16(s, at), 1u);
        ++valid;
    }
    EXPECT_EQ(valid, 5u);
    EXPECT_EQ(name_of(made[59]), "59.bin");
    reload();
    EXPECT_EQ(ids(EGM_STATE_PAUSED).size(), 5u);
}

TEST_F(TaskStoreTest, ACreateWhileTheTasksLoadIsDeferred)
{
    on_thread([] {
        dt_table().locked.store(true);
        return 0;
    });
    uint32_t id = 0;
    ASSERT_EQ(create("http://d.example/late.bin", &id), 0);
    EXPECT_EQ(id, 1u);
    uint32_t second = 0;
    EXPECT_EQ(create("http://d.example/later.bin", &second), EGM_ERR_BUSY);
    t_egm_task_info info{};
    EXPECT_EQ(egm_get_task_info(id, &info), EGM_ERR_BUSY);
    on_thread([] {
        dt_table().locked.store(false);
        return 0;
    });
    EXPECT_EQ(egm_get_task_info(id, &info), EGM_ERR_NO_SUCH_TASK);
    egm_test::tick();
    ASSERT_EQ(egm_get_task_info(id, &info), 0);
    EXPECT_EQ(std::string(info.file_name), "late.bin");
    // The next create takes the next id.
    ASSERT_EQ(create("http://d.example/next.bin", &second), 0);
    EXPECT_EQ(second, 2u);
}

TEST_F(TaskStoreTest, StateChangesReachTheCallbackWithTheFolderEndedBySlash)
{
    g_notified.clear();
    g_notified_paths.clear();
    ASSERT_EQ(egm_set_task_state_changed_callback(on_stored_state), 0);
    uint32_t id = 0;
    ASSERT_EQ(create("http://a.example/a.bin", &id), 0);
    ASSERT_EQ(egm_resume_task(id), 0);
    ASSERT_EQ(egm_pause_task(id), 0);
    egm_test::tick();
    ASSERT_FALSE(g_notified.empty());
    EXPECT_EQ(g_notified.back(), id);
    EXPECT_EQ(g_notified_paths.back(), downloads() + "/");
}

TEST_F(TaskStoreTest, StringsOfTasksOutsideTheRecordCacheComeFromTheStore)
{
    // Nine tasks: the first loses its full record to the cache of eight.
    std::vector<uint32_t> made(9);
    for (int i = 0; i < 9; ++i) {
        const std::string url = "http://lan.example/" + std::to_string(i) + ".bin";
        t_egm_create_task t{};
        t.type = EGM_TASK_LAN;
        t.url = url.c_str();
        t.url_len = static_cast<uint32_t>(url.size());
        const std::string tcid = std::string(39, '0') + std::to_string(i + 1);
        t.tcid = tcid.c_str();
        t.create_paused = 1;
        ASSERT_EQ(egm_create_task(&t, &made[i]), 0);
    }
    EXPECT_STREQ(egm_get_task_url(made[0]), "http://lan.example/0.bin");
    const auto size_before = fs::file_size(store());
    const std::string before = TempDir::read_file(store());
    ASSERT_EQ(egm_set_task_url(made[0], "http://lan2.example/0.bin"), 0);
    EXPECT_STREQ(egm_get_task_url(made[0]), "http://lan2.example/0.bin");
    const std::string after = TempDir::read_file(store());
    // One new record; the old one's valid word zeroed.
    EXPECT_GT(fs::file_size(store()), size_before);
    EXPECT_EQ(get16(after, 262220), 0u);
    EXPECT_EQ(get32(after, size_before + 8), made[0]);
    EXPECT_EQ(egm_set_task_url(made[0], "http://lan2.example/0.bin"), 0);
    EXPECT_EQ(TempDir::read_file(store()).size(), after.size());  // the same URL: nothing written
    uint32_t url_task = 0;
    ASSERT_EQ(create("http://a.example/u.bin", &url_task), 0);
    EXPECT_EQ(egm_set_task_url(url_task, "http://a.example/v.bin"), EGM_ERR_UNSUPPORTED_TASK);
    reload();
    EXPECT_STREQ(egm_get_task_url(made[0]), "http://lan2.example/0.bin");
}

}  // namespace

namespace {

// A VOD cache folder set while the tasks load moves the tasks of the table
// once the load has ended. A task made after that stays in the download
// folder, even when it comes before the pass that carries the move out.
TEST_F(TaskStoreTest, ATaskMadeAfterTheLoadStaysOutOfTheVodCacheFolder)
{
    auto folder_of = [](uint32_t id) {
        t_egm_task_info info{};
        EXPECT_EQ(egm_get_task_info(id, &info), 0);
        std::string path(info.file_path, strnlen(info.file_path, sizeof info.file_path));
        while (path.size() > 1 && path.back() == '/')
            path.pop_back();
        return path;
    };
    uint32_t before = 0;
    ASSERT_EQ(create("http://a.example/before.bin", &before), 0);
    const std::string cache = dir_.file("cache");
    fs::create_directories(cache);
    on_thread([] {
        dt_table().locked.store(true);  // the tasks are loading
        return 0;
    });
    ASSERT_EQ(egm_set_vod_cache_path(cache.c_str(), static_cast<uint32_t>(cache.size())), 0);
    on_thread([] {
        dt_table().locked.store(false);  // loaded; no pass has run since
        return 0;
    });
    uint32_t after = 0;
    ASSERT_EQ(create("http://a.example/after.bin", &after), 0);
    egm_test::tick();
    EXPECT_EQ(folder_of(before), cache);
    EXPECT_EQ(folder_of(after), downloads());
}

TEST_F(TaskStoreTest, AVodCacheFolderSetOnAnEmptyTableLosesOnlyUnfinishedData)
{
    // The application hands its download folder as the VOD cache folder.
    const std::string folder = downloads();
    std::ofstream(folder + "/keep.mp4") << "finished";
    std::ofstream(folder + "/a.mp4.gd") << "work";
    std::ofstream(folder + "/a.mp4.gd.cfg") << "progress";
    fs::create_directories(folder + "/sub");
    std::ofstream(folder + "/sub/b.mp4.gd") << "nested";
    ASSERT_EQ(egm_set_vod_cache_path(folder.c_str(), static_cast<uint32_t>(folder.size())), 0);
    egm_test::tick();
    EXPECT_TRUE(egm_test::eventually([&] { return !fs::exists(folder + "/a.mp4.gd"); }));
    EXPECT_FALSE(fs::exists(folder + "/a.mp4.gd.cfg"));
    EXPECT_EQ(TempDir::read_file(folder + "/keep.mp4"), "finished");
    EXPECT_TRUE(fs::exists(folder + "/sub/b.mp4.gd"));
}

}  // namespace
