// The shell without the logic, for the channel bar, the badge ticker, the
// re-activation poster and the entry points: a protocol centre whose task
// counts, channel list and configuration the test sets and which records
// the requests it gets (with their thread), a recording player layer, and
// the UI layer with its root controller installed as the window's current
// screen after the launch poster ended.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "app/AppClasses.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/AppViewController.h"
#include "app/shell/PosterViewController.h"
#include "app/shell/UILayer.h"
#include "framework/CV/CVFramework.h"
#include "framework/CVLogic/CVLogicKits.h"
#include "logic/LMProtoCenter.h"
#include "platform/foundation/date.h"
#include "platform/foundation/environment.h"
#include "platform/foundation/run_loop.h"
#include "platform/media/media_driver.h"
#include "platform/ui/application.h"
#include "platform/ui/driver.h"
#include "shell_recorders.h"

namespace entry_test {

// The centre: answers set by the test, requests recorded.
class ShellTestCentre : public LMProtoCenter {
    PLATFORM_DECLARE_CLASS(ShellTestCentre)
public:
    struct Call {
        std::string selector;
        platform::Value param;
        bool mainThread;
    };
    std::atomic<int64_t> downloading{0}, running{0};
    platform::Value channelTitles, appInfo;

    static void registerAnswers();
    std::vector<Call> calls(const std::string &selector) const {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<Call> out;
        for (const Call &c : calls_)
            if (c.selector == selector) out.push_back(c);
        return out;
    }
    void clearCalls() {
        std::lock_guard<std::mutex> lock(mutex_);
        calls_.clear();
    }
    void record(const std::string &sel, const platform::Value &param) {
        std::lock_guard<std::mutex> lock(mutex_);
        calls_.push_back({sel, param, platform::RunLoop::isMainThread()});
    }

private:
    mutable std::mutex mutex_;
    std::vector<Call> calls_;
};

inline void ShellTestCentre::registerAnswers() {
    static std::once_flag once;
    std::call_once(once, [] {
        platform::Class &c = staticClass();
        auto add = [&c](const char *sel, std::function<platform::Value(ShellTestCentre &)> answer) {
            c.addMethod(platform::Selector(sel), {[sel, answer](platform::Object &o, const platform::Value &v) {
                                                      auto &self = static_cast<ShellTestCentre &>(o);
                                                      self.record(sel, v);
                                                      return answer(self);
                                                  },
                                                  true});
        };
        add("getDownloadingTaskNumber:", [](ShellTestCentre &s) { return platform::Value(s.downloading.load()); });
        add("getWaitingRuningTaskNumber:", [](ShellTestCentre &s) { return platform::Value(s.running.load()); });
        add("getChannelTitles:", [](ShellTestCentre &s) { return s.channelTitles; });
        add("getAppInfo", [](ShellTestCentre &s) { return s.appInfo; });
        for (const char *sel : {"requestChannelTitlePoster:", "reqLaunchPosterAds", "requestLaunchAdsPoster",
                                "isFirstLaunch:", "getRcmmdTitle:", "requestLoadingPics", "getPosterInfo:",
                                "getLocalLaunchPosterAdsInfo", "hasGotMainFrame:", "onAppStateChanged:"})
            add(sel, [](ShellTestCentre &) { return platform::Value(); });
    });
}

inline platform::Class &ShellTestCentre::staticClass() {
    static platform::Class cls("ShellTestCentre", &LMProtoCenter::staticClass());
    return cls;
}

class EntryShell : public ::testing::Test {
protected:
    void SetUp() override {
        ShellTestCentre::registerAnswers();
        std::string pattern = (std::filesystem::temp_directory_path() / "lumo_entry_XXXXXX").string();
        ASSERT_TRUE(mkdtemp(pattern.data()));
        root_ = pattern;
        platform::AppFolders::setRoot(root_);
        platform::AppFolders::create();
        platform::UserDefaults::standard().setPath("");
        // A home whose player has shown its first-launch guide.
        platform::UserDefaults::standard().setObject("guide_shown_4.0_player", platform::Value(true));
        platform::Bundle::main().setBundlePath(LUMO_BUNDLE_DIR);
        // The logic's folders (the temporary one keeps the channel icons).
        ASSERT_EQ(cv_init_resource_path(), 0);
        driver_ = std::make_unique<platform::Driver>();
        media_ = std::make_unique<platform::MediaDriver>(*driver_);
        lumo_app::registerClasses();
        // Each test at a clock of its own, far from the last one's (the
        // poster's last showing is the process's).
        static double start = 2000000000.0;
        start += 100000.0;
        driver_->setDate(platform::Date::fromTimeIntervalSince1970(start));
        centre_ = std::make_shared<ShellTestCentre>();
        CVFramework::getObj()->setProtoCenter(centre_);
        for (int type : {1, 2, 4, 5}) CVFramework::getObj()->initPropertyOfType(type);
        delegate_ = std::make_shared<AppDelegate>();
        platform::Application::sharedApplication()->setDelegate(delegate_);
        player_ = std::make_shared<shell_test::RecordingPlayerLayer>();
        delegate_->setObjPlayerLayer(player_);
        if (before) before();
        ui_ = UILayer::create();
        delegate_->setObjUILayer(ui_);
        driver_->useWindow(ui_->window());
        ui_->appUIBegin();
        driver_->runUntilIdle();
        // The launch poster ends; the root controller becomes the screen.
        ui_->rspEndPosterLoading(platform::Value());
        driver_->runUntilIdle();
        driver_->advance(1);
        // (The poster hands over once per process: later tests do its part.)
        if (ui_->currentViewCtrl() != std::static_pointer_cast<platform::ViewController>(root())) {
            if (!root()->rcmmdCtrl()) root()->appInit();
            ui_->switchToViewCtrl(root(), false, kUILayerAnimateFade, 0, true);
        }
        driver_->runUntilIdle();
    }
    void TearDown() override {
        driver_->runUntilIdle();
        if (ui_) ui_->stopUpdateMovieBadgeNumber();
        platform::Application::sharedApplication()->setDelegate(nullptr);
        delegate_.reset();
        ui_.reset();
        player_.reset();
        media_.reset();
        driver_.reset();
        CVFramework::getObj()->resetForTesting();
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }

    std::shared_ptr<AppViewController> root() const { return ui_->ctrlApp(); }
    // The clock moves on, and what its timers started off the main thread
    // (the ticker's count) comes back and is applied.
    void advance(double s) {
        driver_->advance(s);
        driver_->runUntilIdle();
    }
    platform::Application &app() const { return *platform::Application::sharedApplication(); }
    // A PNG of the bundle copied to a file of its own.
    std::string pictureFile(const std::string &name, const std::string &bundlePicture = "check_down") const {
        const std::string path = root_ + "/" + name + ".png";
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::filesystem::copy_file(std::string(LUMO_BUNDLE_DIR) + "/" + bundlePicture + ".png", path,
                                   std::filesystem::copy_options::overwrite_existing);
        return path;
    }

    // The window as it shows now, as a PNG among the test's artefacts
    // (shell-snapshots/ in the working folder; never compared).
    void writeShot(const std::string &name) {
        const std::filesystem::path dir = std::filesystem::current_path() / "shell-snapshots";
        std::error_code ec;
        std::filesystem::create_directories(dir, ec);
        if (auto shot = driver_->snapshot()) platform::Driver::writePng(*shot, (dir / (name + ".png")).string());
    }

    // Runs before the UI layer is made (channel lists, stand-in classes).
    std::function<void()> before;
    std::string root_;
    std::unique_ptr<platform::Driver> driver_;
    std::unique_ptr<platform::MediaDriver> media_;
    std::shared_ptr<ShellTestCentre> centre_;
    std::shared_ptr<AppDelegate> delegate_;
    std::shared_ptr<shell_test::RecordingPlayerLayer> player_;
    std::shared_ptr<UILayer> ui_;
};

} // namespace entry_test
