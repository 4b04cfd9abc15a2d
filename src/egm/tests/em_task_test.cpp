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
#include "download_engine/tests/test_nginx.h"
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
        ASSERT_TRUE(nginx_->start("  location /slow/ { limit_rate 1m; }\n"
                                  "  location /lan/ { limit_rate 2m; }\n"))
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
    ASSERT_TRUE(reach(id, EGM_STATE_SUCCESS));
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
    ASSERT_TRUE(reach(lan, EGM_STATE_SUCCESS));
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

TEST_F(TaskTest, PauseResumeAndDestroyWhileDownloading)
{
    const uint32_t id = create("/slow/slow.bin");
    ASSERT_TRUE(reach(id, EGM_STATE_RUNNING, std::chrono::seconds(30)));
    // The pause is done by the next pass.
    ASSERT_EQ(egm_pause_task(id), 0);
    EXPECT_EQ(info(id).state, EGM_STATE_RUNNING);
    ASSERT_TRUE(reach(id, EGM_STATE_PAUSED, std::chrono::seconds(30)));
    EXPECT_EQ(egm_pause_task(id), EGM_ERR_WRONG_TASK_STATE);
    ASSERT_EQ(egm_resume_task(id), 0);
    ASSERT_TRUE(reach(id, EGM_STATE_RUNNING, std::chrono::seconds(30)));
    t_egm_running_status status{};
    ASSERT_TRUE(egm_test::eventually([&] {
        egm_test::tick();
        return egm_get_task_running_status(id, &status) == 0 && status.downloaded_size > 0;
    }));
    EXPECT_EQ(status.file_size, 8u << 20);
    ASSERT_EQ(egm_destroy_task(id, 1), 0);
    t_egm_task_info gone{};
    EXPECT_EQ(egm_get_task_info(id, &gone), EGM_ERR_NO_SUCH_TASK);
    EXPECT_TRUE(egm_test::eventually([&] {
        return !fs::exists(downloads() + "/slow.bin") && !fs::exists(downloads() + "/slow.bin.gd");
    }));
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
            ASSERT_TRUE(reach(id, EGM_STATE_SUCCESS));
        } else {
            EXPECT_EQ(info(id).state, EGM_STATE_PAUSED);
            ASSERT_EQ(egm_resume_task(id), 0);
            ASSERT_TRUE(reach(id, EGM_STATE_SUCCESS));
        }
        EXPECT_EQ(sha256(read_task(id, 8u << 20)), sha256(random_bytes(8u << 20, 20)));
        ASSERT_EQ(egm_destroy_task(id, 1), 0);
    }
}

}  // namespace
