// The application launched in a test process through its delegate, as the
// host launches it, against the demo catalogue service: a scratch
// application root, the build's bundle, the demo service (documents naming
// hosts under ".test", its report log in the scratch folder, every service
// host pointed at it and the launch advertisement's dated host at
// "adlist.test"), the platform's test driver with its manual clock, and the
// real logic, task manager and SQLite. The launch happens once per process
// (the module centre, the poster's hand-over and the last network status are
// the process's): each launch scenario is a suite of its own, and CTest runs
// each suite in a process of its own.
//
// Header only: its users link lumo_app and lumo_test_support.
#pragma once

#include <arpa/inet.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/AppClasses.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/AppViewController.h"
#include "app/shell/UILayer.h"
#include "download_engine/http_server/lan_search.h"
#include "framework/CV/CVFramework.h"
#include "framework/CVLogic/CVModuleManager.h"
#include "logic/CApp.h"
#include "platform/foundation/environment.h"
#include "platform/foundation/log.h"
#include "platform/foundation/run_loop.h"
#include "platform/foundation/service_hosts.h"
#include "platform/media/media_driver.h"
#include "platform/ui/application.h"
#include "platform/ui/driver.h"
#include "test_support/catalogue_fake.h"

namespace app_test {

namespace fs = std::filesystem;

// What a launch scenario varies.
struct LaunchScenario {
    std::string systemVersion = "7.1";
    // The interface carrying the default route: "eth0" (Wi-Fi), "wwan0"
    // (cellular), "" (no network).
    std::string network = "eth0";
    // A later launch: the user defaults already say the application ran.
    bool everLaunched = false;
    // Launch options (an address, a push payload).
    platform::Dictionary options;
    // An address handed over right after the launch, as the host hands over
    // the address it was started with ("" for none).
    std::string openURL;
    // Runs before the launch, with the service started and the hosts set
    // (knobs, fakes registered under class names, defaults).
    std::function<void()> before;
    // Further arguments of the demo service ("--media", FOLDER, ...).
    std::vector<std::string> serviceArgs;
};

class AppWorld {
public:
    // 127.<b>.<c>.0/29 from the process id (network order; the device is its
    // first host). The script runner's PC hosts use third parts from 200 on.
    static void loopbackLanSubnet(uint32_t *address, uint32_t *netmask) {
        const auto pid = static_cast<uint32_t>(getpid());
        *address = htonl((127u << 24) | ((30 + pid % 200) << 16) | ((10 + (pid / 200) % 180) << 8) | 1u);
        *netmask = htonl(0xfffffff8u);
    }

    static AppWorld &get() {
        static AppWorld *w = new AppWorld;
        return *w;
    }

    // Makes the world and launches; false (with why) when the world could
    // not be made. The launch's answer is launched().
    bool launch(const LaunchScenario &s, std::string &why) {
        std::string pattern = (fs::temp_directory_path() / "lumo_app_XXXXXX").string();
        if (!mkdtemp(pattern.data())) return why = "no scratch folder", false;
        root_ = pattern;
        mainFrameHoldLeft_ = 20;
        platform::AppFolders::setRoot(root_ + "/home");
        platform::AppFolders::create();
        platform::UserDefaults::standard().setPath("");
        // A home whose player has shown its first-launch guide.
        platform::UserDefaults::standard().setObject("guide_shown_4.0_player", platform::Value(true));
        platform::Bundle::main().setBundlePath(LUMO_BUNDLE_DIR);
        std::vector<std::string> serviceArgs{"--report-log", reportLogPath()};
        serviceArgs.insert(serviceArgs.end(), s.serviceArgs.begin(), s.serviceArgs.end());
        if (!fake_.start(catalogue_test::kNameSuffix, serviceArgs))
            return why = "the demo catalogue service did not start", false;
        fake_.pointServiceHosts();
        platform::setServiceHost(platform::ServiceHostKind::AdList, fake_.hostPort("adlist"));
        driver_ = std::make_unique<platform::Driver>();
        media_ = std::make_unique<platform::MediaDriver>(*driver_);
        lumo_app::registerClasses();
        media_->setSystemVersion(s.systemVersion);
        media_->setNetwork(s.network);
        platform::setAppLogSink([this](const std::string &line) {
            std::lock_guard<std::mutex> lock(logMutex_);
            logLines_.push_back(line);
        });
        if (s.everLaunched) platform::UserDefaults::standard().setObject("everLaunched", platform::Value(true));
        // The PC share search scans a loopback subnet of this process's own,
        // never the machine's network: there it would reach real computers,
        // and another test's server on the search's ports, whose answer would
        // change the device address the pages show. (A test's `before` may
        // set a subnet of its own.)
        lan_search_set_local_address_source(&loopbackLanSubnet);
        if (s.before) s.before();
        delegate_ = std::make_shared<AppDelegate>();
        auto app = platform::Application::sharedApplication();
        app->setDelegate(delegate_);
        launched_ = app->finishLaunching(s.options);
        if (launched_ && delegate_->objUILayer()) driver_->useWindow(delegate_->objUILayer()->window());
        driver_->runUntilIdle();
        if (launched_ && !s.openURL.empty()) app->deliverOpenURL(s.openURL, "lumo.test", platform::Value());
        app->becomeActive();
        driver_->runUntilIdle();
        return true;
    }

    // Ends the application and the world: terminate, the delegate and its
    // layers go (the logic layer destroys the module centre), the driver
    // and the service stop, the scratch folder goes.
    void end() {
        auto app = platform::Application::sharedApplication();
        if (delegate_) {
            app->terminate();
            if (driver_) driver_->runUntilIdle();
            app->setDelegate(nullptr);
            delegate_.reset();
        }
        if (driver_) driver_->runUntilIdle();
        platform::setAppLogSink(nullptr);
        lan_search_set_local_address_source(nullptr);
        media_.reset();
        driver_.reset();
        CVFramework::getObj()->resetForTesting();
        fake_.stop();
        std::error_code ec;
        if (!root_.empty()) fs::remove_all(root_, ec);
    }

    bool launched() const { return launched_; }
    platform::Driver &driver() { return *driver_; }
    platform::MediaDriver &media() { return *media_; }
    catalogue_test::CatalogueFake &fake() { return fake_; }
    const std::shared_ptr<AppDelegate> &delegate() const { return delegate_; }
    std::shared_ptr<UILayer> ui() const { return delegate_ ? delegate_->objUILayer() : nullptr; }
    std::shared_ptr<AppViewController> root() const { return ui() ? ui()->ctrlApp() : nullptr; }
    const std::string &scratch() const { return root_; }
    std::string reportLogPath() const { return root_ + "/reports.log"; }
    std::string reportLog() const {
        std::ifstream in(reportLogPath());
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // The application log's lines so far.
    std::vector<std::string> logLines() {
        std::lock_guard<std::mutex> lock(logMutex_);
        return logLines_;
    }
    bool logHas(const std::string &text) {
        for (const std::string &l : logLines())
            if (l.find(text) != std::string::npos) return true;
        return false;
    }

    // Keeps the virtual clock in step with real time (as the headless host
    // does; it falls behind on a machine too busy to keep up) until done()
    // holds or seconds of real time passed. While the launch's main frame
    // is on its way from the demo service the clock stands still (see
    // mainFrameOnItsWay).
    bool runUntil(const std::function<bool()> &done, double seconds = 30) {
        using clock = std::chrono::steady_clock;
        const auto start = clock::now();
        auto last = start;
        while (!done()) {
            if (std::chrono::duration<double>(clock::now() - start).count() > seconds) return false;
            platform::RunLoop::main().runOnce(std::chrono::milliseconds(10));
            const auto now = clock::now();
            const double passed = std::chrono::duration<double>(now - last).count();
            if (mainFrameOnItsWay() && mainFrameHoldLeft_ > 0)
                mainFrameHoldLeft_ -= passed;
            else
                driver_->followRealTime(passed);
            last = now;
        }
        return true;
    }

    // Whether the application module has asked for the main frame and not
    // yet parsed one. The launch screen gives the main frame one second of
    // the clock after the domain list; then the application takes its own
    // copy, whose addresses are not the demo service's (the home page's
    // request fails with a box over the window, and the channels are not
    // the demo's). The demo service on loopback answers at once, but on a
    // busy machine its answer can take longer than that second of real
    // time: runUntil holds the clock meanwhile, for at most 20 s of real
    // time per launch, so that the suites start from the demo's main frame
    // however busy the machine is.
    static bool mainFrameOnItsWay() {
        CApp *app = CVWX::cv_getModule<CApp>(0);
        return app && app->IsMainFrameWaitOpen() && !app->IsGotMainFrameXml();
    }

    // Until the root controller is the window's current screen.
    bool runUntilRootShows(double seconds = 30) {
        return runUntil(
            [this] {
                auto u = ui();
                return u && u->currentViewCtrl() && u->currentViewCtrl() == std::static_pointer_cast<platform::ViewController>(root());
            },
            seconds);
    }

private:
    AppWorld() = default;
    std::string root_;
    catalogue_test::CatalogueFake fake_;
    std::unique_ptr<platform::Driver> driver_;
    std::unique_ptr<platform::MediaDriver> media_;
    std::shared_ptr<AppDelegate> delegate_;
    bool launched_ = false;
    double mainFrameHoldLeft_ = 20; // seconds of real time runUntil may still hold the clock
    std::mutex logMutex_;
    std::vector<std::string> logLines_;
};

// A suite of one launch scenario: the launch in SetUpTestSuite, the end in
// TearDownTestSuite; each test asserts the world was made.
class LaunchedSuite : public ::testing::Test {
protected:
    static void launchWith(const LaunchScenario &s) {
        why_.clear();
        made_ = AppWorld::get().launch(s, why_);
    }
    static void TearDownTestSuite() { AppWorld::get().end(); }
    void SetUp() override { ASSERT_TRUE(made_) << why_; }

    static AppWorld &world() { return AppWorld::get(); }
    static platform::Driver &driver() { return AppWorld::get().driver(); }

    static inline bool made_ = false;
    static inline std::string why_;
};

} // namespace app_test
