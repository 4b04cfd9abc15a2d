// The player's task-manager calls against the real task manager, with the
// files served by nginx on 127.0.0.1: the preload creates a streaming task
// that reads the address and finds that task again, a disk-full answer is
// retried once, the ad task is created paused, a paused download of an
// address is resumed and runs to its end, and the peer id is kept.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>

#include "egm/tests/egm_test_support.h"
#include "player/control/PlayerUtil.h"
#include "test_support/test_nginx.h"

namespace {

namespace fs = std::filesystem;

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

const size_t kMovieSize = 3u << 20;
const size_t kAdSize = 1u << 20;

// A thin layer in front of the real task manager: the first `full` creates
// of a streaming task answer 3173 without reaching it; every call is counted.
struct DiskFullLayer {
    int full = 0;
    int creates = 0, clears = 0, forced = 0;
};
DiskFullLayer g_layer;

class PlayerTaskTest : public egm_test::TaskManagerTest {
protected:
    static void SetUpTestSuite()
    {
        nginx_ = new test_nginx::Server;
        ASSERT_TRUE(nginx_->prepare("player_task_"));
        nginx_->put("vod/movie.mp4", random_bytes(kMovieSize, 1));
        nginx_->put("vod/full.mp4", random_bytes(kMovieSize, 2));
        nginx_->put("ad/ad.mp4", random_bytes(kAdSize, 3));
        ASSERT_TRUE(nginx_->start("  location /vod/ { limit_rate 1m; }\n")) << "nginx did not start";
    }
    static void TearDownTestSuite()
    {
        delete nginx_;
        nginx_ = nullptr;
    }

    void SetUp() override
    {
        TaskManagerTest::SetUp();
        saved_ = g_player_egm;
        g_layer = DiskFullLayer{};
        const std::string downloads = dir_.file("dl");
        const std::string cache = dir_.file("cache");
        fs::create_directories(downloads);
        fs::create_directories(cache);
        ASSERT_EQ(egm_set_download_path(downloads.c_str(), static_cast<uint32_t>(downloads.size())), 0);
        ASSERT_EQ(egm_set_vod_cache_path(cache.c_str(), static_cast<uint32_t>(cache.size())), 0);
        ASSERT_TRUE(egm_test::connect_network());
        // Until its table has loaded the task manager defers a create and
        // answers a look-up "busy": the cases look their tasks up at once.
        ASSERT_TRUE(egm_test::tasks_loaded());
    }

    void TearDown() override
    {
        g_player_egm = saved_;
        TaskManagerTest::TearDown();
    }

    // Reads a range of a task as the engine's reader does: 18536 (and the
    // engine's 18532) while the data is not there yet, bounded retries.
    std::string read_range(uint32_t id, uint64_t start, uint64_t length)
    {
        std::string out(length, '\0');
        for (int tries = 0; tries < 600; ++tries) {
            const int32_t rc = egm_read_vod_file(id, start, length, out.data(), 200);
            if (rc == 0)
                return out;
            EXPECT_TRUE(rc == 18536 || rc == 18532) << rc << " at " << start;
            if (rc != 18536 && rc != 18532)
                break;
            egm_test::tick();
        }
        return std::string();
    }

    t_egm_task_info info(uint32_t id)
    {
        t_egm_task_info i{};
        EXPECT_EQ(egm_get_task_info(id, &i), 0);
        return i;
    }

    bool reach(uint32_t id, uint32_t state)
    {
        return egm_test::eventually(
            [&] {
                egm_test::tick();
                t_egm_task_info i{};
                return egm_get_task_info(id, &i) == 0 && i.state == state;
            },
            std::chrono::seconds(120));
    }

    static uint32_t task_of(const std::string &url)
    {
        t_egm_eigenvalue key{};
        key.type = EGM_TASK_URL;
        key.url = url.c_str();
        key.url_len = static_cast<uint32_t>(url.size());
        uint32_t id = 0;
        return egm_get_task_id_by_eigenvalue(&key, &id) == 0 ? id : 0;
    }

    static test_nginx::Server *nginx_;
    PlayerEgmOps saved_{};
};

test_nginx::Server *PlayerTaskTest::nginx_ = nullptr;

TEST_F(PlayerTaskTest, PreLoadStreamsTheAddressResumesItsTaskAndStops)
{
    const std::string url = nginx_->url("/vod/movie.mp4");
    const std::string source = random_bytes(kMovieSize, 1);
    uint32_t id = 0;
    ASSERT_EQ(CPlayerUtil::PreLoad(url, &id), 0);
    ASSERT_NE(id, 0u);
    EXPECT_EQ(task_of(url), id);
    EXPECT_TRUE(read_range(id, 0, 65536) == source.substr(0, 65536));
    // Further on once the task's pass knows the size.
    ASSERT_TRUE(egm_test::eventually([&] {
        egm_test::tick();
        return info(id).file_size == kMovieSize;
    }));
    EXPECT_TRUE(read_range(id, 2u << 20, 65536) == source.substr(2u << 20, 65536));

    // A second preload of the address finds the task; it is still serving,
    // which the task manager answers with 102436.
    uint32_t again = 0;
    EXPECT_EQ(CPlayerUtil::PreLoad(url, &again), 102436);
    EXPECT_EQ(again, id);

    CPlayerUtil::StopPreLoad(id);
    ASSERT_TRUE(reach(id, EGM_STATE_PAUSED));
    // A preload of the stopped task resumes it. (Reading right after that
    // resume is not checked: the task manager's engine task can still be
    // going away then, a known gap of its pause and resume.)
    again = 0;
    EXPECT_EQ(CPlayerUtil::PreLoad(url, &again), 0);
    EXPECT_EQ(again, id);
}

TEST_F(PlayerTaskTest, ADiskFullAnswerClearsTheCacheAndIsTriedOnceMore)
{
    g_player_egm.create_vod_task = [](const t_egm_create_vod_task *task, uint32_t *id) -> int32_t {
        ++g_layer.creates;
        if (g_layer.full-- > 0)
            return 3173;
        return egm_create_vod_task(task, id);
    };
    g_player_egm.clear_vod_cache = []() -> int32_t {
        ++g_layer.clears;
        return egm_clear_vod_cache();
    };
    g_player_egm.force_run_task = [](uint32_t id) -> int32_t {
        ++g_layer.forced;
        return egm_force_run_task(id);
    };
    struct Case {
        const char *path;
        int full;
        int result;
        int creates, forced;
        bool task;
    };
    const Case cases[] = {
        {"/vod/full.mp4?once", 1, 0, 2, 1, true},
        {"/vod/full.mp4?twice", 2, 3173, 2, 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        g_layer = DiskFullLayer{c.full};
        const std::string url = nginx_->url(c.path);
        uint32_t id = 0;
        EXPECT_EQ(CPlayerUtil::PreLoad(url, &id), c.result);
        EXPECT_EQ(g_layer.creates, c.creates);
        EXPECT_EQ(g_layer.clears, 1);
        EXPECT_EQ(g_layer.forced, c.forced);
        EXPECT_EQ(task_of(url) != 0, c.task);
        if (c.task) {
            EXPECT_EQ(task_of(url), id);
        }
    }
}

TEST_F(PlayerTaskTest, AnAdTaskIsCreatedPausedAndResumedAsALocalTask)
{
    const std::string url = nginx_->url("/ad/ad.mp4");
    uint32_t id = 0;
    ASSERT_EQ(CPlayerUtil::CreateAdTask(url, &id), 0);
    ASSERT_NE(id, 0u);
    EXPECT_LT(id, EGM_TASK_ID_LIMIT);
    EXPECT_EQ(task_of(url), id);
    for (int i = 0; i < 3; ++i)
        egm_test::tick();
    EXPECT_EQ(info(id).state, EGM_STATE_PAUSED);
    EXPECT_EQ(info(id).downloaded_size, 0u);

    // The paused download of the address is found, resumed and runs to its end.
    std::string address = url;
    uint32_t resumed = 0;
    EXPECT_EQ(CPlayerUtil::ResumeLocalTask(address, &resumed), 1);
    EXPECT_EQ(resumed, id);
    ASSERT_TRUE(reach(id, EGM_STATE_SUCCESS));
    EXPECT_EQ(info(id).downloaded_size, kAdSize);
    EXPECT_TRUE(read_range(id, 0, kAdSize) == random_bytes(kAdSize, 3));
    egm_stop_vod_task(id);
}

TEST_F(PlayerTaskTest, NoTaskIsResumedForAnUnknownAddressAndARefusedCreateLeavesTheId)
{
    // No task of the address: nothing is resumed and the id is left alone.
    std::string address = nginx_->url("/ad/none.mp4");
    uint32_t id = 77;
    EXPECT_EQ(CPlayerUtil::ResumeLocalTask(address, &id), 1);
    EXPECT_EQ(id, 77u);
    EXPECT_EQ(task_of(address), 0u);
    // A refused create leaves the id alone too.
    EXPECT_EQ(CPlayerUtil::CreateAdTask("", &id), EGM_ERR_INVALID_URL);
    EXPECT_EQ(id, 77u);
}

TEST_F(PlayerTaskTest, ThePeerIdIsTheTaskManagersAndIsKept)
{
    // Before the task manager runs its "no id" answer is passed on, not kept.
    egm_uninit();
    EXPECT_EQ(CPlayerUtil::GetPeerId(), "000000000000000V");
    ASSERT_EQ(start(), 0);
    const std::string first = egm_get_peerid();
    ASSERT_EQ(first.size(), 16u);
    ASSERT_NE(first, "000000000000000V");
    EXPECT_EQ(CPlayerUtil::GetPeerId(), first);
    // Taken once: a later change of the task manager's id is not seen.
    ASSERT_EQ(egm_set_peerid("0123456789ABCDEV", 16), 0);
    ASSERT_EQ(std::string(egm_get_peerid()), "0123456789ABCDEV");
    EXPECT_EQ(CPlayerUtil::GetPeerId(), first);
}

} // namespace
