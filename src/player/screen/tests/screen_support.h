// What the player screen's tests share: the process's set-up (a scratch
// application root, the build's bundle, the null sound device, the
// player's classes) and small helpers.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include <unistd.h>

#include "framework/CVLogic/CVLogicKits.h"
#include "platform/foundation/environment.h"
#include "platform/foundation/log.h"
#include "player/screen/LumoPlayerClasses.h"

namespace player_screen_test {

// Once per process: the scratch home, the bundle, no sound device. CTest
// runs this executable's suites side by side from one folder, so each
// process has a home of its own: the settings file of one suite (the
// subtitle preference, the end view's version) must not change under
// another. The home goes when the process ends.
inline void prepareProcess() {
    static std::once_flag once;
    std::call_once(once, [] {
        setenv("ALSOFT_DRIVERS", "null", 1);
        static const std::string home =
            std::filesystem::current_path().string() + "/player_screen_home/" + std::to_string(getpid());
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(home, ignored);
        });
        platform::AppFolders::setRoot(home);
        platform::AppFolders::create();
        cv_init_resource_path();
        platform::Bundle::main().setBundlePath(LUMO_BUNDLE_DIR);
        lumo_player_ui::registerClasses();
        // The first-launch guide is for its own tests: the others start
        // from a home that has seen it.
        platform::UserDefaults::standard().setObject("guide_shown_4.0_player", platform::Value(true));
    });
}

// The application log's lines while it lives.
class LogCapture {
public:
    LogCapture() {
        platform::setAppLogSink([this](const std::string &line) {
            std::lock_guard<std::mutex> g(mutex_);
            lines_.push_back(line);
        });
    }
    ~LogCapture() { platform::setAppLogSink(nullptr); }
    std::vector<std::string> lines() {
        std::lock_guard<std::mutex> g(mutex_);
        return lines_;
    }
    int count(const std::string &text) {
        std::lock_guard<std::mutex> g(mutex_);
        int n = 0;
        for (const auto &l : lines_) n += l.find(text) != std::string::npos;
        return n;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

// A title of the build's demo media.
inline std::string demoTitle(const std::string &name) { return std::string(LUMO_DEMO_MEDIA_DIR) + "/titles/" + name; }

} // namespace player_screen_test
