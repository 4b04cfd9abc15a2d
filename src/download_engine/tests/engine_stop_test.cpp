// Stopping the engine while its pipes are busy: every pipe, connection and
// record is released exactly once, and nothing is touched after the modules
// that own it stopped. The suite is meant to run with leak detection (the
// sanitizer build reports a leak at exit and fails the run), and each case
// stops the engine several times in one process.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "common/asyn_frame/asyn_frame.h"
#include "common/common/os_init.h"
#include "common/common/settings.h"
#include "common/interface/os_socket.h"
#include "download_engine/build/eg_interface.h"
#include "test_support/test_nginx.h"

namespace engine_stop_tests {

namespace {

constexpr size_t kSlowFileSize = 4 * 1024 * 1024;

std::string make_temp_dir(const char *prefix)
{
    std::string tmpl = (std::filesystem::temp_directory_path() / (std::string(prefix) + "XXXXXX")).string();
    return mkdtemp(tmpl.data()) != nullptr ? tmpl : std::string();
}

// A listener that completes connections in the kernel and never answers:
// a pipe to it waits for the answer's header with a receive pending.
class SilentServer {
public:
    bool start()
    {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        if (fd_ < 0)
            return false;
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof(addr);
        if (bind(fd_, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0 || listen(fd_, 64) != 0 ||
            getsockname(fd_, reinterpret_cast<sockaddr *>(&addr), &len) != 0)
            return false;
        port_ = ntohs(addr.sin_port);
        return true;
    }
    ~SilentServer()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    std::string url(const std::string &path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

private:
    int fd_ = -1;
    uint16_t port_ = 0;
};

test_nginx::Server *g_nginx = nullptr;
bool g_nginx_ok = false;
SilentServer *g_silent = nullptr;
bool g_silent_ok = false;

class EngineStopTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        g_nginx = new test_nginx::Server;
        g_nginx_ok = g_nginx->prepare("engine_stop_nginx_");
        if (g_nginx_ok) {
            g_nginx->put("slow.bin", std::string(kSlowFileSize, 'x'));
            // The body trickles, so a pipe is always in the middle of it.
            g_nginx_ok = g_nginx->start("  location = /slow.bin { limit_rate 32k; }\n");
        }
        g_silent = new SilentServer;
        g_silent_ok = g_silent->start();
    }
    static void TearDownTestSuite()
    {
        g_nginx->stop();
        delete g_nginx;
        g_nginx = nullptr;
        delete g_silent;
        g_silent = nullptr;
    }

    void SetUp() override
    {
        if (!g_nginx_ok || !g_silent_ok)
            FAIL() << "the test servers could not be started";
        dir_ = make_temp_dir("engine_stop_");
        ASSERT_FALSE(dir_.empty());
        std::ofstream(dir_ + "/log.conf") << "logger.default.level=0\n";
        ASSERT_EQ(eg_os_init((dir_ + "/log.conf").c_str()), 0);
        mw_init_network(0, nullptr);
        mw_check_net_connection_result();
        settings_initialize();
    }

    void TearDown() override
    {
        if (dir_.empty())
            return;
        eg_uninit();
        settings_uninitialize();
        mw_uninit_network();
        eg_os_uninit();
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

public:
    // Creates and starts a task in its own sub-folder; 0 on failure.
    uint32_t start_task(const std::string &url, const std::string &folder)
    {
        const std::string path = dir_ + "/" + folder;
        std::filesystem::create_directories(path);
        uint32_t id = 0;
        const std::string name = "file.bin";
        if (eg_create_new_task_by_url(url.c_str(), static_cast<uint32_t>(url.size()), nullptr, 0, nullptr, 0,
                                      path.c_str(), static_cast<uint32_t>(path.size()), name.c_str(),
                                      static_cast<uint32_t>(name.size()), &id) != 0)
            return 0;
        return eg_start_task(id) == 0 ? id : 0;
    }

    // Polls the task information until pred holds, for at most 10 s (a
    // bound that only tells a hang from progress).
    static bool wait_for(uint32_t id, const std::function<bool(const EG_TASK_INFO &)> &pred)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            EG_TASK_INFO info{};
            if (eg_get_task_info(id, &info) == 0 && pred(info))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    std::string dir_;
};

bool has_server_pipe(const EG_TASK_INFO &info) { return info.server_pipe_num + info.connecting_server_pipe_num > 0; }
bool is_receiving(const EG_TASK_INFO &info) { return info.downloaded_size > 0 && has_server_pipe(info); }
bool is_running(const EG_TASK_INFO &info) { return info.state == EG_TASK_STATE_RUNNING; }

// A busy task: where it fetches from and what shows that its pipe is busy.
struct BusyTask {
    const char *name;
    std::function<std::string()> url;
    bool (*busy)(const EG_TASK_INFO &);
};

// A pipe waiting for a header, with its receive pending.
const BusyTask kSilent{"silent", [] { return g_silent->url("/never.bin"); }, has_server_pipe};
// A pipe in the middle of a body, receiving into a data buffer.
const BusyTask kSlow{"slow", [] { return g_nginx->url("/slow.bin"); }, is_receiving};
// An origin answering 404, whose resource waits to be retried.
const BusyTask kMissing{"missing", [] { return g_nginx->url("/missing.bin"); }, is_running};

// Each round starts a fresh engine, starts the tasks, waits until they are
// busy and calls `stop`; then the next round starts again in the same process.
void run_rounds(EngineStopTest *test, const std::vector<BusyTask> &tasks, const std::function<void()> &stop)
{
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        ASSERT_EQ(eg_init(nullptr), 0);
        std::vector<uint32_t> ids;
        for (const BusyTask &task : tasks) {
            const uint32_t id = test->start_task(task.url(), std::string(task.name) + std::to_string(round));
            ASSERT_NE(id, 0u) << task.name;
            ids.push_back(id);
        }
        for (size_t i = 0; i < tasks.size(); ++i)
            EXPECT_TRUE(EngineStopTest::wait_for(ids[i], tasks[i].busy)) << tasks[i].name;
        stop();
        EXPECT_EQ(eg_check_running(), 0);
    }
}

// The task manager's stop: the tasks are deleted while the engine thread
// still runs (their pipes start closing), then the thread ends, whether or
// not every close has reported by then.
TEST_F(EngineStopTest, UninitWhilePipesAreBusyReleasesEverything)
{
    run_rounds(this, {kSilent, kSlow, kMissing}, [] { EXPECT_EQ(eg_uninit(), 0); });
}

// The engine thread ends first (as it does on a critical error); its own
// stop then stops the tasks, so every close that has to wait for a cancel
// is still waiting when the modules stop, and none can report any more.
TEST_F(EngineStopTest, ThreadEndingWithBusyPipesReleasesEverything)
{
    run_rounds(this, {kSilent, kMissing}, [] {
        EXPECT_EQ(stop_asyn_frame(), 0);
        EXPECT_EQ(eg_uninit(), 0);
    });
}

}  // namespace

}  // namespace engine_stop_tests
