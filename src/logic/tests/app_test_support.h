// Test support of the application module: a scratch application root with
// the bundle's main frame, the service documents in a folder that nginx
// serves, a protocol centre that records the answers it hands on, and a
// launch harness on the manual clock.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "framework/CV/CVFramework.h"
#include "framework/CVDataPump/CDataProxy.h"
#include "framework/CVLogic/CVLogicKits.h"
#include "framework/CVLogic/CVModuleManager.h"
#include "framework/tests/data_pump_test_support.h"
#include "logic/CApp.h"
#include "logic/CModuleCenter.h"
#include "logic/LMProtoCenter.h"
#include "platform/foundation/environment.h"
#include "platform/foundation/run_loop.h"
#include "platform/foundation/service_hosts.h"
#include "test_support/child_process.h"
#include "test_support/test_nginx.h"

namespace app_test {

namespace fs = std::filesystem;

using pump_test::eventually;
using pump_test::readFile;
using pump_test::writeFile;

// The application root of the process, made once, with the bundle's main
// frame in every resource folder.
inline const std::string &appRoot() {
    static const std::string root = [] {
        std::string pattern = (fs::temp_directory_path() / "lumo_app_XXXXXX").string();
        const char *made = mkdtemp(pattern.data());
        std::string r = made ? made : "";
        platform::AppFolders::setRoot(r);
        // A bundle of the process's own beside the root: tests change its main frame.
        platform::Bundle::main().setBundlePath(r + "/Lumo.app");
        const std::string shipped = readFile(std::string(LUMO_BUNDLE_DIR) + "/Resource/main_frame.xml");
        for (const char *sub : {"", "retina/", "640/"})
            writeFile(platform::Bundle::main().bundlePath() + "/Resource/" + sub + "main_frame.xml", shipped);
        cv_init_resource_path();
        return r;
    }();
    return root;
}

inline std::string home() { return cv_get_home_path(); }
inline std::string tmp() { return cv_get_temporary_path(); }
inline std::string bundleMainFrame() { return platform::Bundle::main().bundlePath() + "/Resource/main_frame.xml"; }

class ScratchEnvironment : public ::testing::Environment {
public:
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(appRoot(), ec);
    }
};

// Registered once for the test program, however many of its sources include
// this header.
inline const ::testing::Environment *const kScratch = ::testing::AddGlobalTestEnvironment(new ScratchEnvironment);

// Turns the main loop until pred holds (30 s of real time at most).
template <typename Pred> bool mainLoopUntil(Pred pred) {
    return platform::RunLoop::main().runUntil([&] { return pred(); }, std::chrono::seconds(30));
}

// A screen that records every answer it receives, as "selector value".
class AnswerLog : public platform::Object {
    PLATFORM_DECLARE_CLASS(AnswerLog)
public:
    static const std::vector<std::string> &selectors() {
        static const std::vector<std::string> s = {
            "rspStartPosterLoading:", "rspEndPosterLoading:", "rspGotUpdateVersion:",
            "rspGotUpdateVersionInUserCenter:", "rspGotUpdateIP:", "rspGotAbroadURL:",
            "rspGotLinkModuleIcons:", "rspChannelTitlePoster:"};
        return s;
    }
    static void registerMethods() {
        static std::once_flag once;
        std::call_once(once, [] {
            for (const std::string &sel : selectors())
                staticClass().addMethod(platform::Selector(sel),
                                        {[sel](platform::Object &o, const platform::Value &v) {
                                             static_cast<AnswerLog &>(o).add(sel + " " + v.description());
                                             return platform::Value();
                                         },
                                         false});
        });
    }
    void add(const std::string &e) {
        std::lock_guard<std::mutex> lock(m_lock);
        m_entries.push_back(e);
    }
    std::vector<std::string> entries() const {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_entries;
    }
    // How many answers of a selector arrived.
    size_t count(const std::string &sel) const {
        size_t n = 0;
        for (const std::string &e : entries())
            if (e.compare(0, sel.size() + 1, sel + " ") == 0) ++n;
        return n;
    }
    std::string last(const std::string &sel) const {
        std::string out;
        for (const std::string &e : entries())
            if (e.compare(0, sel.size() + 1, sel + " ") == 0) out = e.substr(sel.size() + 1);
        return out;
    }

private:
    mutable std::mutex m_lock;
    std::vector<std::string> m_entries;
};

// The application's centre with all its categories (the channel category
// answers the channel pictures).
using TestCentre = LMProtoCenter;

// Points every service host at one server.
inline void pointServiceHostsAt(const std::string &hostPort) {
    for (const auto &s : platform::serviceHostSettings()) platform::setServiceHost(s.kind, hostPort);
}

// A running gate server (the catalogue stand-in whose answers can be held).
class GateServer {
public:
    ~GateServer() { stop(); }
    bool start(const std::string &root) {
        port_ = test_nginx::free_port();
        const std::string script = std::string(LUMO_TEST_DATA_DIR) + "/gate_server.py";
        const pid_t parent = getpid();
        pid_ = fork();
        if (pid_ == 0) {
            test_child::end_with_parent(parent);
            execl("/usr/bin/python3", "/usr/bin/python3", script.c_str(), std::to_string(port_).c_str(), root.c_str(),
                  static_cast<char *>(nullptr));
            _exit(127);
        }
        return pid_ > 0 && eventually([&] { return test_nginx::can_connect(port_); }, std::chrono::seconds(20));
    }
    void stop() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }
    // Sends a control request (hold or release of a path).
    bool control(const std::string &what, const std::string &path) const;
    uint16_t port() const { return port_; }
    std::string host() const { return "127.0.0.1:" + std::to_string(port_); }

private:
    uint16_t port_ = 0;
    pid_t pid_ = -1;
};

} // namespace app_test

#include "platform/net/http_request.h"

inline bool app_test::GateServer::control(const std::string &what, const std::string &path) const {
    auto request = platform::HttpRequest::make("http://" + host() + "/_" + what + "?" + path);
    request->setTimeout(10);
    return request->sendSynchronously() && request->statusCode() == 200;
}

// AnswerLog's class is defined once, in app_test.cpp (the folder's tests are
// one executable).
