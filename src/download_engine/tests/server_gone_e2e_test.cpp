// End to end: the real engine downloads a file from nginx under a rate limit,
// and nginx is stopped part way through the transfer.
//
// On the local network (127.0.0.1) the task must fail with the connection
// error once no data has come for more than 299 seconds, and not before; the
// work file and the progress file stay, so the download can be resumed. The
// tasks' seconds clock is moved by the test instead of waiting five minutes.
//
// Outside the local network (127.0.0.2 counts as such) a failing server is
// never given up: the task keeps retrying its origin for hours of the frame's
// virtual clock without failing, and a stop ends it cleanly with its progress
// saved.
#include <gtest/gtest.h>

#include <netinet/in.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/asyn_frame/asyn_frame.h"
#include "common/common/os_init.h"
#include "common/common/settings.h"
#include "common/interface/os_socket.h"
#include "common/tests/frame_test_support.h"
#include "download_engine/build/eg_interface.h"
#include "download_engine/connect_manager/connect_manager.h"
#include "download_engine/connect_manager/resource.h"
#include "download_engine/p2sp_download/p2sp_task.h"
#include "download_engine/task_manager/task_manager.h"
#include "test_support/test_nginx.h"

namespace server_gone_e2e_tests {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr size_t kFileSize = 8u * 1024 * 1024;
// One connection's speed: the whole file takes several seconds, so the
// server goes away part way through.
constexpr const char *kRateLimit = "1m";
constexpr const char *kName = "data.bin";

// A deterministic pattern that does not repeat on any power-of-two block.
const std::string &body()
{
    static const std::string b = [] {
        std::string s(kFileSize, '\0');
        uint32_t x = 0x9e3779b9u;
        for (char &c : s) {
            x = x * 1103515245u + 12345u;
            c = static_cast<char>(x >> 24);
        }
        return s;
    }();
    return b;
}

std::string read_file(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// ---- The tasks' seconds clock ----

// Fixed until the test moves it.
std::atomic<uint32_t> g_task_seconds{1000000};
int32_t manual_seconds(uint32_t *seconds)
{
    *seconds = g_task_seconds.load();
    return 0;
}

// Follows the frame's virtual millisecond clock.
constexpr uint32_t kFrameClockStart = 5000000;
int32_t frame_seconds(uint32_t *seconds)
{
    *seconds = 1000000 + frame_test::g_virtual_ms.load() / 1000;
    return 0;
}

// Moves the frame's virtual clock by `rate` milliseconds for every
// millisecond of real time, on a thread of its own.
class ClockDriver {
public:
    explicit ClockDriver(uint32_t rate) : rate_(rate)
    {
        thread_ = std::thread([this] {
            while (!quit_.load()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                frame_test::advance_clock(rate_.load());
            }
        });
    }
    ~ClockDriver()
    {
        quit_.store(true);
        thread_.join();
    }
    void set_rate(uint32_t rate) { rate_.store(rate); }

private:
    std::atomic<uint32_t> rate_;
    std::atomic<bool> quit_{false};
    std::thread thread_;
};

// ---- The origin resource, read on the engine thread ----

struct OriginFacts {
    bool found = false;
    int32_t err_code = 0;
    uint32_t retry_times = 0;
    uint32_t max_retry_times = 0;
};

OriginFacts origin_of(uint32_t task_id)
{
    OriginFacts facts;
    frame_test::on_frame([&] {
        P2SP_TASK *task = nullptr;
        if (tm_get_task_by_id(task_id, &task) != 0 || task == nullptr)
            return;
        const RESOURCE *origin = cm_get_origin_resource(task->connect_manager);
        if (origin == nullptr)
            return;
        facts.found = true;
        facts.err_code = origin->err_code;
        facts.retry_times = origin->retry_times;
        facts.max_retry_times = origin->max_retry_times;
    });
    return facts;
}

// nginx serving the file at a limited rate; the access log records the
// bytes of every answer.
class Nginx : public test_nginx::Server {
public:
    bool start(const std::vector<std::string> &hosts)
    {
        if (!prepare("gone_nginx_"))
            return false;
        put(kName, body());
        log_ = www() + "/../access.log";
        const std::string http = std::string(test_nginx::kBinaryTypes) + " log_format sent '$body_bytes_sent';\n";
        return Server::start("  access_log " + log_ + " sent;\n  limit_rate " + kRateLimit + ";\n", hosts, http);
    }
    // Bytes of the file sent so far in all answers.
    uint64_t bytes_sent() const
    {
        std::ifstream in(log_);
        uint64_t total = 0;
        uint64_t n = 0;
        while (in >> n)
            total += n;
        return total;
    }

private:
    std::string log_;
};

class ServerGoneE2eTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string tmpl = (fs::temp_directory_path() / "gone_work_XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
        std::ofstream(dir_ + "/log.conf") << "logger.default.level=0\n";
        ASSERT_EQ(eg_os_init((dir_ + "/log.conf").c_str()), 0);
        mw_init_network(0, nullptr);
        mw_check_net_connection_result();
        settings_initialize();
        // Index servers on a loopback port nobody serves, asked once: a task
        // outside the local network gets its hub failures at once and never
        // looks up the service's host names.
        const uint16_t unserved = test_nginx::free_port();
        for (const char *hub :
             {"shub", "phub", "tracker", "cdn_manager", "lumo_cdn_manager", "lumo_p2s_cdn_manager"}) {
            settings_set_str_item(("res_query_setting." + std::string(hub) + "_addr").c_str(), "127.0.0.1");
            settings_set_int_item(("res_query_setting." + std::string(hub) + "_port").c_str(), unserved);
        }
        settings_set_int_item("res_query_setting.cmd_retry_times", 0);
        p2sp_task_set_seconds_clock(manual_seconds);
    }

    void TearDown() override
    {
        driver_.reset();
        if (engine_running_)
            eg_uninit();
        settings_uninitialize();
        set_asyn_frame_clock(nullptr);
        p2sp_task_set_seconds_clock(nullptr);
        mw_uninit_network();
        eg_os_uninit();
        std::error_code ec;
        if (!dir_.empty())
            fs::remove_all(dir_, ec);
    }

    void start_engine()
    {
        ASSERT_EQ(eg_init(nullptr), 0);
        engine_running_ = true;
    }

    void stop_engine()
    {
        eg_uninit();
        engine_running_ = false;
    }

    fs::path target() const { return fs::path(dir_) / kName; }

    uint32_t create_and_start(const std::string &url, bool resume)
    {
        uint32_t id = 0;
        const auto url_len = static_cast<uint32_t>(url.size());
        const auto dir_len = static_cast<uint32_t>(dir_.size());
        const auto name_len = static_cast<uint32_t>(std::strlen(kName));
        const int32_t rc = resume ? eg_create_continue_task_by_url(url.c_str(), url_len, nullptr, 0, nullptr, 0,
                                                                   dir_.c_str(), dir_len, kName, name_len, &id)
                                  : eg_create_new_task_by_url(url.c_str(), url_len, nullptr, 0, nullptr, 0,
                                                              dir_.c_str(), dir_len, kName, name_len, &id);
        EXPECT_EQ(rc, 0) << url;
        EXPECT_EQ(eg_start_task(id), 0);
        return id;
    }

    // Polls the published task information every 20 ms of real time until
    // pred holds, for at most `limit`; the last information read is left in
    // *info.
    static bool wait_info(uint32_t id, EG_TASK_INFO *info, std::chrono::seconds limit,
                          const std::function<bool(const EG_TASK_INFO &)> &pred)
    {
        const auto deadline = Clock::now() + limit;
        while (Clock::now() < deadline) {
            if (eg_get_task_info(id, info) == 0 && pred(*info))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    // Starts the download and stops the server once a quarter of the file
    // has come, long before the end; the task is still running then.
    void download_part_then_kill(Nginx *nginx, uint32_t id)
    {
        EG_TASK_INFO info{};
        // The connect manager must have measured the server's speed: its
        // discarded resources are tried again only once the speed falls
        // below the best it saw, and on a loaded machine a quarter of the
        // file can pass between two of its measurements.
        bool speed_seen = false;
        ASSERT_TRUE(wait_info(id, &info, std::chrono::seconds(120), [&](const EG_TASK_INFO &i) {
            speed_seen = speed_seen || i.server_speed > 0;
            return (speed_seen && i.downloaded_size >= kFileSize / 4) || i.state != EG_TASK_STATE_RUNNING;
        })) << "downloaded " << info.downloaded_size;
        nginx->stop();
        ASSERT_EQ(info.state, EG_TASK_STATE_RUNNING) << "failure " << info.failure_code;
        ASSERT_LT(info.downloaded_size, kFileSize) << "the download ended before the server went away";
    }

    // Waits until the server's absence shows: the origin's last error is a
    // refused connection and the task moves no data.
    void wait_refused(uint32_t id)
    {
        const auto deadline = Clock::now() + std::chrono::seconds(60);
        OriginFacts facts;
        EG_TASK_INFO info{};
        while (Clock::now() < deadline) {
            facts = origin_of(id);
            if (facts.err_code == ECONNREFUSED && eg_get_task_info(id, &info) == 0 && info.speed == 0)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        FAIL() << "origin error " << facts.err_code << ", speed " << info.speed;
    }

    // Both work files are there and the final file is not: the download can
    // be resumed.
    void expect_resumable() const
    {
        EXPECT_FALSE(fs::exists(target()));
        EXPECT_TRUE(fs::exists(target().string() + ".gd"));
        EXPECT_TRUE(fs::exists(target().string() + ".gd.cfg"));
    }

    std::string dir_;
    bool engine_running_ = false;
    std::unique_ptr<ClockDriver> driver_;
};

// A task on the local network whose server dies fails with the refused
// connection once the silence has lasted more than 299 seconds, and not a
// second earlier; a later run resumes it from the saved progress.
TEST_F(ServerGoneE2eTest, LocalServerGoneFailsAfterIdleLimitAndResumes)
{
    auto nginx = std::make_unique<Nginx>();
    if (!nginx->start({"127.0.0.1"}))
        FAIL() << "nginx could not be started";
    start_engine();
    const uint32_t t0 = g_task_seconds.load();
    const uint32_t id = create_and_start(nginx->url(std::string("/") + kName), false);
    ASSERT_NO_FATAL_FAILURE(download_part_then_kill(nginx.get(), id));
    ASSERT_NO_FATAL_FAILURE(wait_refused(id));

    // The seconds clock has not moved since the start, so the silence counts
    // from t0. Each step waits for a refresh that ran at the new time.
    struct Step {
        uint32_t silence;
        uint32_t state;
    };
    for (const Step &s : {Step{290, EG_TASK_STATE_RUNNING}, Step{299, EG_TASK_STATE_RUNNING},
                          Step{300, EG_TASK_STATE_FAILED}}) {
        SCOPED_TRACE(s.silence);
        g_task_seconds.store(t0 + s.silence);
        EG_TASK_INFO info{};
        const bool refreshed = wait_info(id, &info, std::chrono::seconds(30), [&](const EG_TASK_INFO &i) {
            return i.state != EG_TASK_STATE_RUNNING || i.last_running_time == t0 + s.silence;
        });
        ASSERT_TRUE(refreshed) << "no refresh, state " << info.state;
        if (s.state == EG_TASK_STATE_RUNNING) {
            // Fails only when the state shows failed; give a failing refresh
            // the chance to show up.
            ASSERT_EQ(info.state, EG_TASK_STATE_RUNNING) << "failure " << info.failure_code;
            EXPECT_EQ(info.failure_code, 0u);
        } else {
            ASSERT_EQ(info.state, EG_TASK_STATE_FAILED);
            EXPECT_EQ(info.failure_code, static_cast<uint32_t>(ECONNREFUSED));
            EXPECT_GT(info.downloaded_size, 0u);
            EXPECT_LT(info.downloaded_size, kFileSize);
        }
    }
    expect_resumable();
    EXPECT_EQ(eg_stop_task(id), 0);
    stop_engine();
    expect_resumable();

    // A server on another port of the same host takes over: the
    // continued task fetches only what is missing and ends byte for byte.
    Nginx again;
    ASSERT_TRUE(again.start({"127.0.0.1"}));
    start_engine();
    const uint32_t resumed = create_and_start(again.url(std::string("/") + kName), true);
    EG_TASK_INFO info{};
    ASSERT_TRUE(wait_info(resumed, &info, std::chrono::seconds(120), [](const EG_TASK_INFO &i) {
        return i.state == EG_TASK_STATE_SUCCESS || i.state == EG_TASK_STATE_FAILED;
    }));
    ASSERT_EQ(info.state, EG_TASK_STATE_SUCCESS) << "failure " << info.failure_code;
    EXPECT_TRUE(read_file(target()) == body()) << "content differs";
    EXPECT_LT(again.bytes_sent(), kFileSize) << "the resumed download started over";
}

// Outside the local network a dead server is retried for ever: after two
// hours of the frame's clock the task still runs, its origin having been
// retried past its retry limit, and a stop ends it with its progress saved.
TEST_F(ServerGoneE2eTest, OutsideServerGoneKeepsRetryingUntilStopped)
{
    auto nginx = std::make_unique<Nginx>();
    if (!nginx->start({"127.0.0.1", "127.0.0.2"}))
        FAIL() << "nginx could not be started";
    if (!test_nginx::can_connect(nginx->port(), INADDR_LOOPBACK + 1))
        GTEST_SKIP() << "127.0.0.2 is not reachable";
    // The whole engine runs on the frame's virtual clock, at the pace of real
    // time while data flows.
    frame_test::set_clock(kFrameClockStart);
    set_asyn_frame_clock(frame_test::virtual_clock);
    p2sp_task_set_seconds_clock(frame_seconds);
    driver_ = std::make_unique<ClockDriver>(1);
    start_engine();
    const uint32_t id = create_and_start(nginx->url(std::string("/") + kName, "127.0.0.2"), false);
    ASSERT_NO_FATAL_FAILURE(download_part_then_kill(nginx.get(), id));
    ASSERT_NO_FATAL_FAILURE(wait_refused(id));

    // Two hours of the engine's clocks pass in a few seconds.
    driver_->set_rate(1000);
    const uint32_t until = frame_test::g_virtual_ms.load() + 2 * 3600 * 1000;
    EG_TASK_INFO info{};
    OriginFacts facts;
    const auto deadline = Clock::now() + std::chrono::seconds(300);
    while (static_cast<int32_t>(frame_test::g_virtual_ms.load() - until) < 0 && Clock::now() < deadline) {
        ASSERT_EQ(eg_get_task_info(id, &info), 0);
        ASSERT_EQ(info.state, EG_TASK_STATE_RUNNING) << "failure " << info.failure_code;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_GE(static_cast<int32_t>(frame_test::g_virtual_ms.load() - until), 0) << "the clock did not advance";
    driver_->set_rate(1);
    // A refresh at the end of the two hours still shows the task running.
    const uint32_t end_seconds = 1000000 + until / 1000;
    ASSERT_TRUE(wait_info(id, &info, std::chrono::seconds(30), [&](const EG_TASK_INFO &i) {
        return i.state != EG_TASK_STATE_RUNNING || static_cast<int32_t>(i.last_running_time - end_seconds) >= 0;
    }));
    ASSERT_EQ(info.state, EG_TASK_STATE_RUNNING) << "failure " << info.failure_code;
    EXPECT_EQ(info.failure_code, 0u);
    facts = origin_of(id);
    ASSERT_TRUE(facts.found);
    // Refused, or timed out when the racing clock overtook a slow connect.
    EXPECT_NE(facts.err_code, 0);
    // Retried beyond the origin's limit: once discarded, it is tried again;
    // but not in a storm: no faster than the shortest retry interval (2 s).
    EXPECT_GT(facts.retry_times, facts.max_retry_times);
    EXPECT_LE(facts.retry_times, 2u * 3600 / 2);
    const uint64_t written = info.written_size;
    EXPECT_GT(written, 0u);

    EXPECT_EQ(eg_stop_task(id), 0);
    ASSERT_TRUE(wait_info(id, &info, std::chrono::seconds(30),
                          [](const EG_TASK_INFO &i) { return i.state == EG_TASK_STATE_STOPPED; }));
    stop_engine();
    expect_resumable();

    // The saved progress is what a continued task starts from.
    driver_.reset();
    set_asyn_frame_clock(nullptr);
    start_engine();
    const uint32_t resumed = create_and_start(nginx->url(std::string("/") + kName, "127.0.0.2"), true);
    ASSERT_TRUE(wait_info(resumed, &info, std::chrono::seconds(30),
                          [](const EG_TASK_INFO &i) { return i.downloaded_size > 0; }));
    EXPECT_GE(info.downloaded_size, written);
    EXPECT_LT(info.downloaded_size, kFileSize);
}

}  // namespace

}  // namespace server_gone_e2e_tests
