// Download tasks end to end: nginx on 127.0.0.1 and the real engine. A task
// downloads a file byte-identical, waiting tasks run one after the other, a
// LAN task runs beside a download, a full disk fails what runs, a restart
// brings tasks back paused or running, and the operations on running tasks.
#include <gtest/gtest.h>

#include <openssl/sha.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "common/interface/os_fs.h"
#include "test_support/test_nginx.h"
#include "egm/download_manager/dt_internal.h"
#include "egm/eg_interface/ieg_interface.h"
#include "egm/tests/egm_test_support.h"

namespace {

namespace fs = std::filesystem;
using egm_test::TaskManagerTest;
using egm_test::TempDir;

std::string random_bytes(size_t n, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (size_t i = 0; i < n; i += 4) {
        const uint32_t v = rng();
        std::memcpy(&s[i], &v, std::min<size_t>(4, n - i));
    }
    return s;
}

std::string sha256_file(const std::string &path)
{

    const std::string bytes = TempDir::read_file(path);
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size(), digest);
    return std::string(reinterpret_cast<char *>(digest), sizeof digest);
}

std::string sha256(const std::string &bytes)
{
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size(), digest);
    return std::string(reinterpret_cast<char *>(digest), sizeof digest);
}

const size_t kBig = 64u << 20;

// Byte ranges compared without printing them.
::testing::AssertionResult same_bytes(const std::string &got, const std::string &want)
{
    if (got == want)
        return ::testing::AssertionSuccess();
    size_t at = 0;
    while (at < got.size() && at < want.size() && got[at] == want[at])
        ++at;
    return ::testing::AssertionFailure() << got.size() << " bytes against " << want.size() << ", first difference at "
                                         << at;
}

std::mutex g_lock;
std::vector<std::pair<uint32_t, uint32_t>> g_states;  // (task id, state)
void on_state(uint32_t id, t_egm_task_info *info)
{
    std::lock_guard guard(g_lock);
    g_states.emplace_back(id, info->state);
}
bool reported(uint32_t id, uint32_t state)
{
    std::lock_guard guard(g_lock);
    for (const auto &s : g_states) {
        if (s.first == id && s.second == state)
            return true;
    }
    return false;
}

uint64_t g_free_kb = 0;
int32_t fake_free(const char *, uint64_t *kb)
{
    *kb = g_free_kb;
    return 0;
}

class TaskTest : public TaskManagerTest {
protected:
    static void SetUpTestSuite()
    {
        nginx_ = new test_nginx::Server;
        ASSERT_TRUE(nginx_->prepare("egm_task_"));
        std::ofstream(nginx_->www() + "/big.bin", std::ios::binary) << big();
        for (int i = 0; i < 3; ++i)
            nginx_->put("small" + std::to_string(i) + ".bin", random_bytes(3u << 20, 10 + i));
        nginx_->put("slow/slow.bin", random_bytes(8u << 20, 20));
        nginx_->put("lan/lan.bin", random_bytes(2u << 20, 30));
        nginx_->put("vod/movie.mp4", random_bytes(6u << 20, 40));
        nginx_->put("vod/table.mp4", random_bytes(6u << 20, 41));
        nginx_->put("short/clip.mp4", random_bytes(300u << 10, 42));
        ASSERT_TRUE(nginx_->start("  location /slow/ { limit_rate 1m; }\n"
                                  "  location /lan/ { limit_rate 2m; }\n"
                                  "  location /vod/ { limit_rate 2m; }\n"))
            << "nginx did not start";
    }
    static void TearDownTestSuite()
    {
        delete nginx_;
        nginx_ = nullptr;
    }
    static const std::string &big()
    {
        static const std::string content = random_bytes(kBig, 1);
        return content;
    }

    void SetUp() override
    {
        TaskManagerTest::SetUp();
        {
            std::lock_guard guard(g_lock);
            g_states.clear();
        }
        fs::create_directories(downloads());
        begin();
    }

    void begin()
    {
        ASSERT_EQ(egm_set_download_path(downloads().c_str(), static_cast<uint32_t>(downloads().size())), 0);
        ASSERT_EQ(egm_set_task_state_changed_callback(on_state), 0);
        ASSERT_EQ(egm_init_network(0), 0);
        ASSERT_TRUE(egm_test::eventually([] {
            egm_test::tick();
            return egm_get_network_status() == 2;
        }));
        ASSERT_TRUE(egm_test::tasks_loaded());
    }

    std::string downloads() const { return dir_.file("dl"); }

    uint32_t create(const std::string &path, uint32_t type = EGM_TASK_URL, const char *tcid = nullptr,
                    uint32_t paused = 0)
    {
        const std::string url = nginx_->url(path);
        t_egm_create_task t{};
        t.type = type;
        t.url = url.c_str();
        t.url_len = static_cast<uint32_t>(url.size());
        t.tcid = tcid;
        t.create_paused = paused;
        uint32_t id = 0;
        EXPECT_EQ(egm_create_task(&t, &id), 0) << path;
        return id;
    }

    t_egm_task_info info(uint32_t id)
    {
        t_egm_task_info i{};
        EXPECT_EQ(egm_get_task_info(id, &i), 0);
        return i;
    }

    // A table VOD task (its data in the VOD cache folder) of the server's
    // path; its id, 0 if it was refused.
    uint32_t create_table_vod(const std::string &path)
    {
        const std::string cache = dir_.file("cache");
        fs::create_directories(cache);
        EXPECT_EQ(egm_set_vod_cache_path(cache.c_str(), static_cast<uint32_t>(cache.size())), 0);
        std::string url = nginx_->url(path);
        t_egm_create_vod_task t{};
        t.url = url.data();
        t.url_len = static_cast<uint32_t>(url.size());
        uint32_t id = 0;
        EXPECT_EQ(egm_create_vod_task(&t, &id), 0) << path;
        return id;
    }

    // The engine's own account of a running task, without a pass of the
    // task manager; false when the task has no engine task.
    static bool engine_info(uint32_t id, EG_TASK_INFO *e)
    {
        return egm_test::on_thread([&] {
                   TASK *task = dt_find(id);
                   return task != nullptr && task->engine_id != 0 && ieg_get_task_info(task->engine_id, e) == 0 ? 1
                                                                                                              : 0;
               }) == 1;
    }

    // Ticks until the task reaches the state.
    bool reach(uint32_t id, uint32_t state, std::chrono::seconds bound = std::chrono::seconds(120))
    {
        return egm_test::eventually(
            [&] {
                egm_test::tick();
                t_egm_task_info i{};
                return egm_get_task_info(id, &i) == 0 && i.state == state;
            },
            bound);
    }

    // Waits for a task to finish its download: as long as its bytes keep
    // coming (a whole file through a busy machine takes what it takes), and no
    // longer than stall_bound without a new byte; says where it stood.
    ::testing::AssertionResult finishes(uint32_t id, std::chrono::seconds stall_bound = std::chrono::seconds(120))
    {
        uint64_t seen = 0;
        auto stall_limit = std::chrono::steady_clock::now() + stall_bound;
        t_egm_task_info i{};
        for (;;) {
            egm_test::tick();
            if (egm_get_task_info(id, &i) != 0)
                return ::testing::AssertionFailure() << "no task " << id;
            if (i.state == EGM_STATE_SUCCESS)
                return ::testing::AssertionSuccess();
            t_egm_running_status r{};
            const uint64_t now = egm_get_task_running_status(id, &r) == 0
                                     ? std::max(r.downloaded_size, i.downloaded_size)
                                     : i.downloaded_size;
            if (now > seen) {
                seen = now;
                stall_limit = std::chrono::steady_clock::now() + stall_bound;
            } else if (std::chrono::steady_clock::now() > stall_limit) {
                return ::testing::AssertionFailure()
                       << "no new byte for " << stall_bound.count() << " s: state " << i.state << ", "
                       << seen << " of " << i.file_size << " bytes, failure " << i.failure_code;
            }
        }
    }

    // Reads [start, start + length) of a task as the player does: 18536
    // while the data is not there yet, and the engine's 18532 while it does
    // not know the file's size yet; bounded retries.
    std::string read_range(uint32_t id, uint64_t start, uint64_t length)
    {
        std::string out(length, '\0');
        for (int tries = 0; tries < 600; ++tries) {
            const int32_t rc = egm_read_vod_file(id, start, length, out.data(), 200);
            if (rc == 0)
                return out;
            const bool not_ready = rc == 18536 || rc == 18532;
            EXPECT_TRUE(not_ready) << rc << " at " << start;
            if (!not_ready)
                break;
            egm_test::tick();
        }
        return std::string();
    }

    // The task's bytes as the player reads them: finished downloads keep a
    // block-ordered work file, so their bytes come through the VOD read
    // (18536 while the data is not there yet, bounded retries).
    std::string read_task(uint32_t id, uint64_t size)
    {
        std::string out;
        std::vector<char> buffer(1u << 20);
        int tries = 0;
        while (out.size() < size && tries < 3000) {
            const uint64_t length = std::min<uint64_t>(buffer.size(), size - out.size());
            const int32_t rc = egm_read_vod_file(id, out.size(), length, buffer.data(), 1000);
            if (rc == 0) {
                out.append(buffer.data(), length);
                continue;
            }
            ++tries;
            EXPECT_EQ(rc, 18536) << "at " << out.size();
            if (rc != 18536)
                break;
            egm_test::tick();
        }
        egm_stop_vod_task(id);
        return out;
    }

    uint32_t running_count()
    {
        uint32_t count = 0;
        const int32_t rc = egm_get_task_id_by_state(EGM_STATE_RUNNING, nullptr, &count);
        return rc == 0 || rc == EGM_ERR_BUFFER_TOO_SMALL ? count : 0;
    }

    static test_nginx::Server *nginx_;
};

test_nginx::Server *TaskTest::nginx_ = nullptr;

TEST_F(TaskTest, AUrlTaskDownloadsAFileByteForByte)
{
    const uint32_t id = create("/big.bin");
    ASSERT_NE(id, 0u);
    ASSERT_TRUE(finishes(id));
    const t_egm_task_info i = info(id);
    EXPECT_EQ(i.file_size, kBig);
    EXPECT_EQ(i.downloaded_size, kBig);
    EXPECT_STREQ(i.file_name, "big.bin");
    EXPECT_EQ(sha256(read_task(id, kBig)), sha256(big()));
    // The finish reached the callback at the save of the pass.
    EXPECT_TRUE(egm_test::eventually([&] {
        egm_test::tick();
        return reported(id, EGM_STATE_SUCCESS);
    }));
}

TEST_F(TaskTest, CallerDataThatIsNoCookieStaysTheCallers)
{
    // The local module keeps 4120 zero bytes with its tasks, the player a
    // movie record: neither goes to the server as a cookie.
    const std::string url = nginx_->url("/small2.bin");
    const std::string data(4120, '\0');
    t_egm_create_task t{};
    t.type = EGM_TASK_URL;
    t.url = url.c_str();
    t.url_len = static_cast<uint32_t>(url.size());
    t.user_data = data.data();
    t.user_data_len = static_cast<uint32_t>(data.size());
    uint32_t id = 0;
    ASSERT_EQ(egm_create_task(&t, &id), 0);
    ASSERT_TRUE(egm_test::eventually([&] {
        egm_test::tick();
        return reported(id, EGM_STATE_SUCCESS) || info(id).state == EGM_STATE_FAILED;
    }, std::chrono::seconds(60)));
    EXPECT_EQ(info(id).failure_code, 0u);
    EXPECT_TRUE(reported(id, EGM_STATE_SUCCESS));
}

TEST_F(TaskTest, WaitingTasksRunOneAfterTheOther)
{
    ASSERT_EQ(egm_set_max_tasks(3), 0);
    std::vector<uint32_t> ids;
    for (int i = 0; i < 3; ++i)
        ids.push_back(create("/small" + std::to_string(i) + ".bin"));
    uint32_t most = 0;
    ASSERT_TRUE(egm_test::eventually(
        [&] {
            egm_test::tick();
            most = std::max(most, running_count());
            for (uint32_t id : ids) {
                if (info(id).state != EGM_STATE_SUCCESS)
                    return false;
            }
            return true;
        },
        std::chrono::seconds(120)));
    EXPECT_EQ(most, 1u);  // at most one ordinary download at a time
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(sha256(read_task(ids[i], 3u << 20)),
                  sha256(random_bytes(3u << 20, 10 + i)));
}

TEST_F(TaskTest, ALanTaskRunsBesideADownload)
{
    const uint32_t download = create("/slow/slow.bin");
    ASSERT_TRUE(reach(download, EGM_STATE_RUNNING, std::chrono::seconds(30)));
    const std::string tcid = "00112233445566778899AABBCCDDEEFF00112233";
    const uint32_t lan = create("/lan/lan.bin", EGM_TASK_LAN, tcid.c_str());
    ASSERT_TRUE(reach(lan, EGM_STATE_RUNNING, std::chrono::seconds(30)));
    EXPECT_EQ(info(download).state, EGM_STATE_RUNNING);
    EXPECT_EQ(running_count(), 2u);
    ASSERT_TRUE(finishes(lan));
    EXPECT_EQ(sha256_file(downloads() + "/lan.bin"), sha256(random_bytes(2u << 20, 30)));
    ASSERT_EQ(egm_destroy_task(download, 1), 0);
}

TEST_F(TaskTest, AFullDiskFailsRunningTasksAndRefusesKnownSizes)
{
    const uint32_t id = create("/slow/slow.bin");
    ASSERT_TRUE(reach(id, EGM_STATE_RUNNING, std::chrono::seconds(30)));
    g_free_kb = 99 * 1024;  // 99 MiB
    mw_set_free_disk_fn(fake_free);
    ASSERT_TRUE(reach(id, EGM_STATE_FAILED, std::chrono::seconds(30)));
    EXPECT_EQ(info(id).failure_code, 112u);
    // A create of a known size answers 3173.
    const std::string url = nginx_->url("/small0.bin");
    t_egm_create_task t{};
    t.type = EGM_TASK_URL;
    t.url = url.c_str();
    t.url_len = static_cast<uint32_t>(url.size());
    t.file_size = 3u << 20;
    uint32_t other = 0;
    EXPECT_EQ(egm_create_task(&t, &other), 3173);
    mw_set_free_disk_fn(nullptr);
}

TEST_F(TaskTest, PauseAndDestroyWhileDownloading)
{
    const uint32_t id = create("/slow/slow.bin");
    ASSERT_TRUE(reach(id, EGM_STATE_RUNNING, std::chrono::seconds(30)));
    t_egm_running_status status{};
    ASSERT_TRUE(egm_test::eventually([&] {
        egm_test::tick();
        return egm_get_task_running_status(id, &status) == 0 && status.downloaded_size > 0;
    }));
    EXPECT_EQ(status.file_size, 8u << 20);
    // The pause is done by the next pass.
    ASSERT_EQ(egm_pause_task(id), 0);
    EXPECT_EQ(info(id).state, EGM_STATE_RUNNING);
    ASSERT_TRUE(reach(id, EGM_STATE_PAUSED, std::chrono::seconds(30)));
    EXPECT_EQ(egm_pause_task(id), EGM_ERR_WRONG_TASK_STATE);
    ASSERT_EQ(egm_destroy_task(id, 1), 0);
    t_egm_task_info gone{};
    EXPECT_EQ(egm_get_task_info(id, &gone), EGM_ERR_NO_SUCH_TASK);
    EXPECT_TRUE(egm_test::eventually([&] {
        return !fs::exists(downloads() + "/slow.bin") && !fs::exists(downloads() + "/slow.bin.gd");
    }));
}

// A pause carried out by the next pass, then a resume before that pass:
// the resume withdraws the pending stop and the task never stops (it used to
// be refused as still running, and the stop that followed left the task
// paused although the caller had resumed it).
TEST_F(TaskTest, AResumeBeforeThePauseIsCarriedOutKeepsTheTaskRunning)
{
    const uint32_t id = create("/slow/slow.bin");
    ASSERT_TRUE(reach(id, EGM_STATE_RUNNING, std::chrono::seconds(30)));
    ASSERT_EQ(egm_pause_task(id), 0);
    ASSERT_EQ(egm_resume_task(id), 0);
    for (int pass = 0; pass < 3; ++pass) {
        egm_test::tick();
        EXPECT_EQ(info(id).state, EGM_STATE_RUNNING) << "pass " << pass;
    }
    ASSERT_TRUE(finishes(id));
    EXPECT_EQ(sha256(read_task(id, 8u << 20)), sha256(random_bytes(8u << 20, 20)));
}

TEST_F(TaskTest, AResumeRightAfterAPauseDownloadsOn)
{
    const uint32_t id = create("/slow/slow.bin");
    ASSERT_TRUE(reach(id, EGM_STATE_RUNNING, std::chrono::seconds(30)));
    ASSERT_EQ(egm_pause_task(id), 0);
    ASSERT_TRUE(reach(id, EGM_STATE_PAUSED, std::chrono::seconds(30)));
    ASSERT_EQ(egm_resume_task(id), 0);
    ASSERT_TRUE(reach(id, EGM_STATE_RUNNING, std::chrono::seconds(30)))
        << "state " << info(id).state << ", failure " << info(id).failure_code;
    t_egm_running_status status{};
    ASSERT_TRUE(egm_test::eventually(
        [&] {
            egm_test::tick();
            return egm_get_task_running_status(id, &status) == 0 && status.downloaded_size > 0;
        },
        std::chrono::seconds(120)))
        << "state " << info(id).state << ", failure " << info(id).failure_code;
    ASSERT_TRUE(finishes(id));
    EXPECT_EQ(sha256(read_task(id, 8u << 20)), sha256(random_bytes(8u << 20, 20)));
}

TEST_F(TaskTest, ARestartBringsTheTaskBackPausedOrRunning)
{
    for (const bool auto_start : {false, true}) {
        SCOPED_TRACE(auto_start ? "auto start on" : "auto start off");
        ASSERT_EQ(egm_settings_set_bool_item("system.task_auto_start", auto_start ? 1 : 0), 0);
        const uint32_t id = create("/slow/slow.bin");
        ASSERT_TRUE(reach(id, EGM_STATE_RUNNING, std::chrono::seconds(30)));
        ASSERT_TRUE(egm_test::eventually([&] {
            egm_test::tick();
            t_egm_running_status s{};
            return egm_get_task_running_status(id, &s) == 0 && s.downloaded_size > (1u << 20);
        }));
        ASSERT_EQ(restart(), 0);
        begin();
        if (auto_start) {
            ASSERT_TRUE(finishes(id));
        } else {
            EXPECT_EQ(info(id).state, EGM_STATE_PAUSED);
            ASSERT_EQ(egm_resume_task(id), 0);
            ASSERT_TRUE(finishes(id));
        }
        EXPECT_EQ(sha256(read_task(id, 8u << 20)), sha256(random_bytes(8u << 20, 20)));
        ASSERT_EQ(egm_destroy_task(id, 1), 0);
    }
}

std::string vod_source(int seed) { return random_bytes(6u << 20, seed); }

TEST_F(TaskTest, APureVodTaskReadsTheSourceByPositionWhileItDownloads)
{
    std::string url = nginx_->url("/vod/movie.mp4");
    t_egm_create_vod_task t{};
    t.source_type = 0;
    t.url = url.data();
    t.url_len = static_cast<uint32_t>(url.size());
    t.pure_vod = 1;
    uint32_t id = 0;
    ASSERT_EQ(egm_create_vod_task(&t, &id), 0);
    EXPECT_GT(id, 0xA0000000u);
    // A second create of the same source shares the task.
    uint32_t again = 0;
    ASSERT_EQ(egm_create_vod_task(&t, &again), 0);
    EXPECT_EQ(again, id);
    const std::string source = vod_source(40);
    // The start first (the size becomes known), then a later part and the end.
    EXPECT_TRUE(same_bytes(read_range(id, 0, 65536), source.substr(0, 65536)));
    EXPECT_TRUE(same_bytes(read_range(id, 3u << 20, 100000), source.substr(3u << 20, 100000)));
    EXPECT_TRUE(same_bytes(read_range(id, source.size() - 5000, 5000), source.substr(source.size() - 5000)));
    uint64_t position = 0;
    EXPECT_EQ(egm_vod_get_download_position(id, &position), 0);
    EXPECT_GT(position, 0u);
    // Two references: the first stop keeps the task, the second ends it.
    ASSERT_EQ(egm_stop_vod_task(id), 0);
    EXPECT_TRUE(same_bytes(read_range(id, 100, 100), source.substr(100, 100)));
    ASSERT_EQ(egm_stop_vod_task(id), 0);
    char byte = 0;
    EXPECT_EQ(egm_read_vod_file(id, 0, 1, &byte, 10), EGM_ERR_NO_SUCH_TASK);
    // Torrent and ed2k sources are not served by the engine and leave no task.
    std::string ed2k = "ed2k://|file|a.avi|1000|0123456789ABCDEF0123456789ABCDEF|/";
    t.source_type = 4;
    t.url = ed2k.data();
    t.url_len = static_cast<uint32_t>(ed2k.size());
    uint32_t none = 0;
    EXPECT_EQ(egm_create_vod_task(&t, &none), 2058);
}

TEST_F(TaskTest, TasksAreFoundByTheirKey)
{
    auto find = [](uint32_t type, const std::string &url, const char *cid, uint32_t *id) {
        t_egm_eigenvalue key{};
        key.type = type;
        key.url = url.empty() ? nullptr : url.c_str();
        key.url_len = static_cast<uint32_t>(url.size());
        if (cid != nullptr)
            std::memcpy(key.id, cid, sizeof key.id);
        *id = 0;
        return egm_get_task_id_by_eigenvalue(&key, id);
    };
    // A download task (paused, it needs no transfer) by its URL.
    const uint32_t download = create("/small1.bin", EGM_TASK_URL, nullptr, 1);
    ASSERT_NE(download, 0u);
    uint32_t id = 0;
    EXPECT_EQ(find(EGM_TASK_URL, nginx_->url("/small1.bin"), nullptr, &id), 0);
    EXPECT_EQ(id, download);
    // VOD tasks: by URL, and a desktop-share task by its content id.
    std::string url = nginx_->url("/vod/movie.mp4");
    t_egm_create_vod_task t{};
    t.source_type = 0;
    t.url = url.data();
    t.url_len = static_cast<uint32_t>(url.size());
    t.pure_vod = 1;
    uint32_t vod = 0;
    ASSERT_EQ(egm_create_vod_task(&t, &vod), 0);
    EXPECT_EQ(find(EGM_TASK_URL, url, nullptr, &id), 0);
    EXPECT_EQ(id, vod);
    const char cid[] = "0123456789ABCDEF0123456789ABCDEF01234567";
    std::string share = nginx_->url("/vod/table.mp4");
    t_egm_create_vod_task s{};
    s.source_type = EGM_TASK_LAN;
    s.url = share.data();
    s.url_len = static_cast<uint32_t>(share.size());
    s.tcid = cid;
    s.file_size = 6u << 20;
    s.pure_vod = 1;
    uint32_t shared = 0;
    ASSERT_EQ(egm_create_vod_task(&s, &shared), 0);
    EXPECT_EQ(find(EGM_TASK_LAN, "", cid, &id), 0);
    EXPECT_EQ(id, shared);
    EXPECT_NE(shared, vod);
    // Unknown keys and ended tasks are not found.
    EXPECT_EQ(find(EGM_TASK_URL, nginx_->url("/small0.bin"), nullptr, &id), EGM_ERR_NO_SUCH_EIGENVALUE);
    EXPECT_EQ(find(EGM_TASK_LAN, "", "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF", &id), EGM_ERR_NO_SUCH_EIGENVALUE);
    ASSERT_EQ(egm_stop_vod_task(vod), 0);
    EXPECT_EQ(find(EGM_TASK_URL, url, nullptr, &id), EGM_ERR_NO_SUCH_EIGENVALUE);
    ASSERT_EQ(egm_stop_vod_task(shared), 0);
    ASSERT_EQ(egm_destroy_task(download, 1), 0);
}

TEST_F(TaskTest, ATableVodTaskKeepsItsCacheAndReadsWhileItDownloads)
{
    const std::string cache = dir_.file("cache");
    fs::create_directories(cache);
    ASSERT_EQ(egm_set_vod_cache_path(cache.c_str(), static_cast<uint32_t>(cache.size())), 0);
    std::string url = nginx_->url("/vod/table.mp4");
    t_egm_create_vod_task t{};
    t.source_type = 0;
    t.url = url.data();
    t.url_len = static_cast<uint32_t>(url.size());
    t.pure_vod = 0;
    uint32_t id = 0;
    ASSERT_EQ(egm_create_vod_task(&t, &id), 0);
    EXPECT_GT(id, EGM_VOD_ID_BASE);
    EXPECT_LT(id, 0xA0000000u);
    const std::string source = vod_source(41);
    // Until a pass has taken the size (none has run: the clock has not
    // moved), only the start can be read.
    char byte = 0;
    EXPECT_EQ(egm_read_vod_file(id, 4u << 20, 1, &byte, 10), EGM_ERR_INVALID_ARGUMENT);
    EXPECT_TRUE(same_bytes(read_range(id, 0, 65536), source.substr(0, 65536)));
    ASSERT_TRUE(egm_test::eventually([&] {
        egm_test::tick();
        return info(id).file_size == source.size();
    }));
    EXPECT_TRUE(same_bytes(read_range(id, 4u << 20, 65536), source.substr(4u << 20, 65536)));
    // Its data is kept in the VOD cache folder.
    bool cached = false;
    for (const auto &entry : fs::directory_iterator(cache))
        cached = cached || entry.path().filename().string().rfind("table.mp4", 0) == 0;
    EXPECT_TRUE(cached);
    ASSERT_EQ(egm_stop_vod_task(id), 0);
    ASSERT_EQ(egm_destroy_task(id, 1), 0);
}

TEST_F(TaskTest, ATableVodTaskThatFinishesBeforeThePlayersNextReadIsStillRead)
{
    // The player's first read only starts the task (it waits behind a
    // running download); a short download can end before the player's next
    // read. The engine must still serve the reads.
    ASSERT_EQ(egm_set_max_tasks(1), 0);
    const uint32_t download = create("/slow/slow.bin");
    ASSERT_TRUE(reach(download, EGM_STATE_RUNNING));
    const uint32_t id = create_table_vod("/short/clip.mp4");
    ASSERT_NE(id, 0u);
    ASSERT_EQ(info(id).state, EGM_STATE_WAITING);
    // The read starts it in the download's place and is handed to the
    // engine: "not yet", unless the engine got the size and the first bytes
    // between the start and the read (a loaded machine can give it that
    // time); then they are the source's.
    const std::string source = random_bytes(300u << 10, 42);
    char head[16];
    const int32_t first = egm_read_vod_file(id, 0, sizeof head, head, 1);
    if (first == 0)
        EXPECT_TRUE(same_bytes(std::string(head, sizeof head), source.substr(0, sizeof head)));
    else
        EXPECT_EQ(first, 18536);
    EXPECT_EQ(info(id).state, EGM_STATE_RUNNING);
    EXPECT_EQ(info(download).state, EGM_STATE_WAITING);
    ASSERT_TRUE(egm_test::eventually([&] {
        egm_test::tick();
        return info(id).downloaded_size == source.size();
    }, std::chrono::seconds(60)));
    for (int i = 0; i < 5; ++i)
        egm_test::tick();
    EXPECT_TRUE(same_bytes(read_task(id, source.size()), source));
    ASSERT_EQ(egm_destroy_task(id, 1), 0);
    ASSERT_EQ(egm_destroy_task(download, 1), 0);
}

TEST_F(TaskTest, ATableVodTaskWhoseDownloadEndedBeforeThePlayersFirstReadIsStillRead)
{
    // The task starts at once and its short download ends before the
    // player's first read reaches the engine (no scheduler pass in between:
    // the clock stands). The engine has closed the finished block-ordered
    // file by then; the reads must still be served.
    const uint32_t id = create_table_vod("/short/clip.mp4");
    ASSERT_NE(id, 0u);
    // It starts at the step after the create, the clock standing. A tick
    // here would be a pass, which can already find the download ended and
    // finish the task: the case of a finished task read for play instead.
    ASSERT_TRUE(egm_test::eventually([&] { return info(id).state == EGM_STATE_RUNNING; }));
    const std::string source = random_bytes(300u << 10, 42);
    // The engine's own account, without a pass of the task manager.
    auto engine_done = [&] {
        EG_TASK_INFO e{};
        return engine_info(id, &e) && e.state == EG_TASK_STATE_RUNNING && e.file_size == source.size() &&
               e.downloaded_size == source.size();
    };
    ASSERT_TRUE(egm_test::eventually(engine_done, std::chrono::seconds(60)));
    EXPECT_TRUE(same_bytes(read_task(id, source.size()), source));
    ASSERT_EQ(egm_destroy_task(id, 1), 0);
}

TEST_F(TaskTest, AReadThatFindsTheEngineTaskEndedLeavesTheTaskFailedForThePlayerToSee)
{
    // The origin refuses the file: the engine's task fails at its answer.
    // The player's read that the engine answers "task gone" (18540) comes
    // before the task manager's next pass (the clock stands): the task is
    // failed with the origin's error when the read returns, so the player,
    // who asks for the state after such an answer, sees the failure and
    // reads no more (a read of a failed task would start it again).
    const uint32_t id = create_table_vod("/gone/no_such_title.mp4");
    ASSERT_NE(id, 0u);
    ASSERT_TRUE(egm_test::eventually([&] { return info(id).state == EGM_STATE_RUNNING; }));
    char head[16];
    egm_read_vod_file(id, 0, sizeof head, head, 1);
    auto engine_failed = [&] {
        EG_TASK_INFO e{};
        return engine_info(id, &e) && e.state == EG_TASK_STATE_FAILED;
    };
    ASSERT_TRUE(egm_test::eventually(engine_failed, std::chrono::seconds(60)));
    EXPECT_EQ(info(id).state, EGM_STATE_RUNNING) << "no pass has taken the engine's failure yet";
    EXPECT_EQ(egm_read_vod_file(id, 0, sizeof head, head, 1), 18540);
    EXPECT_EQ(info(id).state, EGM_STATE_FAILED);
    EXPECT_EQ(info(id).failure_code, 404u);
    ASSERT_EQ(egm_destroy_task(id, 1), 0);
}

TEST_F(TaskTest, AFinishedDownloadReadForPlayKeepsTheNextDownloadWaiting)
{
    ASSERT_EQ(egm_set_max_tasks(3), 0);
    const uint32_t played = create("/small0.bin");
    ASSERT_TRUE(egm_test::eventually([&] {
        egm_test::tick();
        return reported(played, EGM_STATE_SUCCESS);
    }, std::chrono::seconds(60)));
    // A finished file of the task's name (downloads keep a block-ordered work
    // file; a finished file is what the engine answers 4222 for): the task
    // stays finished and the player reads that file.
    const std::string source = random_bytes(3u << 20, 10);
    std::ofstream(downloads() + "/small0.bin", std::ios::binary) << source;
    EXPECT_TRUE(same_bytes(read_range(played, 0, 65536), source.substr(0, 65536)));
    EXPECT_EQ(info(played).state, EGM_STATE_SUCCESS);
    // While it plays, a new download waits.
    const uint32_t next = create("/small1.bin");
    for (int i = 0; i < 3; ++i)
        egm_test::tick();
    EXPECT_EQ(info(next).state, EGM_STATE_WAITING);
    EXPECT_TRUE(same_bytes(read_range(played, 1u << 20, 65536), source.substr(1u << 20, 65536)));
    uint32_t percent = 0;
    EXPECT_EQ(egm_vod_get_buffer_percent(played, &percent), 0);
    // The player stops (a finished task answers 102436 once its file is
    // closed): the download goes on.
    EXPECT_EQ(egm_stop_vod_task(played), EGM_ERR_WRONG_TASK_STATE);
    ASSERT_TRUE(egm_test::eventually([&] {
        egm_test::tick();
        return reported(next, EGM_STATE_SUCCESS);
    }, std::chrono::seconds(60)));
}

// A one-file torrent of the given name.
std::string torrent_named(const std::string &name)
{
    const std::string info = "d6:lengthi50000000e4:name" + std::to_string(name.size()) + ":" + name +
                             "12:piece lengthi16384e6:pieces20:" + std::string(20, 'p') + "e";
    return "d4:info" + info + "e";
}

TEST_F(TaskTest, ABitTorrentTaskFailsWith2058AndItsDestroyStaysInsideItsFolder)
{
    const std::string save = downloads() + "/bt";
    fs::create_directories(save + "/t");
    std::ofstream(save + "/t/part.bin") << "data";
    std::ofstream(downloads() + "/outside.bin") << "keep";
    dir_.write("t.torrent", torrent_named("t"));
    const std::string seed = dir_.file("t.torrent");
    t_egm_create_task t{};
    t.type = EGM_TASK_BT;
    t.path = save.c_str();
    t.path_len = static_cast<uint32_t>(save.size());
    t.seed_path = seed.c_str();
    t.seed_path_len = static_cast<uint32_t>(seed.size());
    uint32_t id = 0;
    ASSERT_EQ(egm_create_task(&t, &id), 0);
    ASSERT_TRUE(reach(id, EGM_STATE_FAILED, std::chrono::seconds(30)));
    EXPECT_EQ(info(id).failure_code, 2058u);
    ASSERT_EQ(egm_destroy_task(id, 1), 0);
    EXPECT_TRUE(egm_test::eventually([&] { return !fs::exists(save + "/t"); }));
    EXPECT_TRUE(fs::exists(downloads() + "/outside.bin"));
    EXPECT_TRUE(fs::exists(save));

    // A torrent whose name leaves its folder is refused.
    dir_.write("up.torrent", torrent_named(".."));
    const std::string up = dir_.file("up.torrent");
    t.seed_path = up.c_str();
    t.seed_path_len = static_cast<uint32_t>(up.size());
    EXPECT_EQ(egm_create_task(&t, &id), 15362);
    EXPECT_TRUE(fs::exists(downloads() + "/outside.bin"));
}

}  // namespace
