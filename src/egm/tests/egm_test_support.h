// Test support for the task manager: a temporary folder, the task-manager
// thread's virtual clock, running a piece of test code on that thread, and a
// fixture that starts the task manager for real (runtime, thread, modules)
// on a temporary system folder.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>

#include "common/common/critical_error.h"
#include "common/common/os_init.h"
#include "common/interface/os_fs.h"
#include "common/interface/os_socket.h"
#include "egm/build_em/egm_interface.h"
#include "egm/em_asyn_frame/em_asyn_frame.h"
#include "egm/em_asyn_frame/em_post_call.h"

namespace egm_test {

namespace fs = std::filesystem;

class TempDir {
public:
    TempDir()
    {
        std::string pattern = (fs::temp_directory_path() / "egm_test_XXXXXX").string();
        if (mkdtemp(pattern.data()) != nullptr)
            path_ = pattern;
    }
    ~TempDir()
    {
        std::error_code ec;
        if (!path_.empty())
            fs::remove_all(path_, ec);
    }
    const std::string &path() const { return path_; }
    std::string file(const std::string &name) const { return path_ + "/" + name; }
    void write(const std::string &name, const std::string &content) const
    {
        std::ofstream(file(name), std::ios::binary) << content;
    }
    std::string read(const std::string &name) const { return read_file(file(name)); }
    bool exists(const std::string &name) const { return fs::exists(file(name)); }

    static std::string read_file(const std::string &path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

private:
    std::string path_;
};

// The task-manager thread's millisecond clock, moved by the test.
inline std::atomic<uint32_t> g_virtual_ms{5000000};
inline int32_t virtual_clock(uint32_t *ms)
{
    *ms = g_virtual_ms.load();
    return 0;
}
inline void advance_clock(uint32_t ms) { g_virtual_ms.fetch_add(ms); }

// Polls pred every millisecond for at most 30 s of real time: the bound only
// tells a hung thread, a loaded machine can take seconds.
template <typename Pred>
bool eventually(Pred pred, std::chrono::milliseconds bound = std::chrono::seconds(30))
{
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Runs fn on the task-manager thread and waits for it; its result.
inline constexpr auto &on_thread = em_post_call;

// Moves the virtual clock past one scheduler tick and waits until the
// thread has handled it (a round trip after the tick's wake-up).
inline void tick()
{
    advance_clock(1000);
    // Two passes of the thread: the first sees the clock, the second starts
    // after the tick's handler has returned.
    on_thread([] { return 0; });
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    on_thread([] { return 0; });
}

// Starts the network of a started task manager and waits until it is
// connected (the check completes at a scheduler tick).
inline bool connect_network()
{
    if (egm_init_network(0) != 0)
        return false;
    return eventually([] {
        tick();
        return egm_get_network_status() == 2;
    });
}

// Waits until the task table has loaded: it loads on a thread of its own at
// the start, and until then a second create is refused and most calls
// answer 102403 (busy). The id listing itself waits a while for the load.
inline bool tasks_loaded()
{
    return eventually([] {
        uint32_t count = 0;
        const int32_t rc = egm_get_task_id_by_state(EGM_STATE_RUNNING, nullptr, &count);
        return rc == 0 || rc == EGM_ERR_BUFFER_TOO_SMALL;
    });
}

// Starts the task manager on a temporary folder with a quiet log
// configuration, on the virtual clock.
class TaskManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(dir_.path().empty());
        dir_.write("log.conf", "logger.default.level=0\n");
        em_set_asyn_frame_clock(virtual_clock);
        if (start_) {
            ASSERT_EQ(start(), 0);
        }
    }

    void TearDown() override
    {
        egm_uninit();
        em_set_asyn_frame_clock(nullptr);
        em_set_critical_error(0);
        set_critical_error(0);
        mw_set_free_disk_fn(nullptr);
        mw_set_next_net_check_result(0);
    }

    int32_t start() { return egm_init(dir_.path().c_str(), static_cast<uint32_t>(dir_.path().size())); }
    int32_t restart()
    {
        egm_uninit();
        return start();
    }

    TempDir dir_;
    bool start_ = true;
};

}  // namespace egm_test
