// Test support for the engine interface, task table and task tests: a
// temporary folder, the frame's virtual clock, and a fixture that starts the
// real engine on its own runtime and stops it again.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "common/asyn_frame/asyn_frame.h"
#include "common/common/critical_error.h"
#include "common/common/os_init.h"
#include "common/common/settings.h"
#include "common/interface/os_socket.h"
#include "download_engine/build/eg_interface.h"

namespace eg_test {

class TempDir {
public:
    TempDir()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "eg_test_XXXXXX").string();
        if (mkdtemp(pattern.data()) != nullptr)
            path_ = pattern;
    }
    ~TempDir()
    {
        std::error_code ec;
        if (!path_.empty())
            std::filesystem::remove_all(path_, ec);
    }
    const std::string &path() const { return path_; }
    std::string file(const std::string &name) const { return path_ + "/" + name; }
    void touch(const std::string &name, const std::string &content = "x") const
    {
        std::ofstream(file(name)) << content;
    }
    bool exists(const std::string &name) const { return std::filesystem::exists(file(name)); }

private:
    std::string path_;
};

// The frame's millisecond clock, moved by the test.
inline std::atomic<uint32_t> g_virtual_ms{1000000};
inline int32_t virtual_clock(uint32_t *ms)
{
    *ms = g_virtual_ms.load();
    return 0;
}
inline void advance_clock(uint32_t ms) { g_virtual_ms.fetch_add(ms); }

// Polls pred every millisecond for at most two seconds of real time.
template <typename Pred>
bool wait_until(Pred pred)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Starts the runtime with a quiet log configuration in a temporary folder
// (so that urgent files land there), reports the network as up, switches the
// frame to the virtual clock and starts the engine. Server downloads are
// switched off: tasks are created, started and refreshed, but no pipe
// connects anywhere.
class EngineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(dir_.path().empty());
        dir_.touch("log.conf", "logger.default.level=0\n");
        ASSERT_EQ(eg_os_init(dir_.file("log.conf").c_str()), 0);
        mw_init_network(0, nullptr);
        mw_check_net_connection_result();
        // The store exists before the engine starts, so its modules read it.
        settings_initialize();
        settings_set_bool_item("connect_manager.enable_server_download", 0);
        set_asyn_frame_clock(virtual_clock);
        if (start_engine_) {
            ASSERT_EQ(eg_init(nullptr), 0);
        }
    }

    void TearDown() override
    {
        eg_uninit();
        settings_uninitialize();
        set_asyn_frame_clock(nullptr);
        set_critical_error(0);
        mw_uninit_network();
        eg_os_uninit();
    }

    // The work folder as an eg_ path argument.
    const char *path() const { return dir_.path().c_str(); }
    uint32_t path_len() const { return static_cast<uint32_t>(dir_.path().size()); }

    uint32_t create_url_task(const std::string &url, const std::string &name, int32_t *rc_out = nullptr)
    {
        uint32_t id = 0;
        const int32_t rc = eg_create_new_task_by_url(url.c_str(), static_cast<uint32_t>(url.size()), nullptr, 0,
                                                     nullptr, 0, path(), path_len(), name.c_str(),
                                                     static_cast<uint32_t>(name.size()), &id);
        if (rc_out != nullptr) {
            *rc_out = rc;
        } else {
            EXPECT_EQ(rc, 0) << url;
        }
        return id;
    }

    // A task on the local network (the loopback address, a port nobody
    // serves): it queries nothing, so it can start without leaving the host.
    uint32_t create_lan_task(const std::string &name) { return create_url_task("http://127.0.0.1:1/" + name, name); }

    // Waits for the published table to show the task (the refresh runs when
    // the virtual clock passes a second).
    bool wait_published(uint32_t id, EG_TASK_INFO *info)
    {
        return wait_until([&] {
            advance_clock(100);
            return eg_get_task_info(id, info) == 0;
        });
    }

    TempDir dir_;
    bool start_engine_ = true;
};

}  // namespace eg_test
