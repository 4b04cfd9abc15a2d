// The application object: life-cycle order and states, memory warnings
// through it, the opener, push registration and background tasks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/foundation/notification_center.h"
#include "platform/foundation/run_loop.h"
#include "platform/ui/application.h"
#include "platform/ui/driver.h"
#include "platform/ui/view_controller.h"

using namespace platform;

namespace {

using Log = std::vector<std::string>;

// Each callback is logged as text. Life-cycle and memory callbacks add the state the application
// reports at that moment, so one list shows both the order of the calls and whether the state had
// changed before the delegate was told.
class AppDelegate : public Object, public ApplicationDelegate {
    PLATFORM_DECLARE_CLASS(AppDelegate)
public:
    void applicationWillResignActive(Application &a) override { add("willResign", a); }
    void applicationDidEnterBackground(Application &a) override { add("didEnterBackground", a); }
    void applicationWillEnterForeground(Application &a) override { add("willEnterForeground", a); }
    void applicationDidBecomeActive(Application &a) override { add("didBecomeActive", a); }
    void applicationWillTerminate(Application &a) override { add("willTerminate", a); }
    void applicationDidReceiveMemoryWarning(Application &a) override { add("memoryWarning", a); }
    // Only the length goes into the log, so a 32-byte token reads "token 32" whatever its bytes
    // are.
    void application_didRegisterForRemoteNotificationsWithDeviceToken(Application &, const Bytes &t) override {
        log.push_back("token " + std::to_string(t.size()));
    }
    // A null error would read "failed without error", so a plain "failed" also proves that an
    // error object came along.
    void application_didFailToRegisterForRemoteNotificationsWithError(Application &, const ErrorPtr &e) override {
        log.push_back(e ? "failed" : "failed without error");
    }
    // The state is read inside the callback and logged as its number, as in "willResign 1".
    void add(const std::string &what, Application &a) {
        log.push_back(what + " " + std::to_string(a.applicationState()));
    }
    Log log;
};
PLATFORM_DEFINE_CLASS(AppDelegate, Object)

class WarnedPage : public ViewController {
public:
    // The log is borrowed and must outlive the page.
    explicit WarnedPage(Log *log) : log_(log) {}
    // Logs first, then lets the base class do its part. The test needs that call, since it expects
    // the view to be gone afterwards.
    void didReceiveMemoryWarning() override {
        log_->push_back("controller");
        ViewController::didReceiveMemoryWarning();
    }

private:
    Log *log_;
};

// Both tests share one application object, so each installs a new delegate here and starts with an
// empty log.
std::shared_ptr<AppDelegate> installDelegate() {
    // A static's initializer runs once per process, so the selectors are declared a single time
    // however often this is called.
    static const bool once = [] {
        // One selector for each callback AppDelegate overrides. Keep the list and the overrides in
        // step.
        for (const char *sel : {"applicationWillResignActive:", "applicationDidEnterBackground:",
                                "applicationWillEnterForeground:", "applicationDidBecomeActive:",
                                "applicationWillTerminate:", "applicationDidReceiveMemoryWarning:",
                                "application:didRegisterForRemoteNotificationsWithDeviceToken:",
                                "application:didFailToRegisterForRemoteNotificationsWithError:"})
            AppDelegate::staticClass().declare(sel);
        return true;
    }();
    (void)once;
    auto d = std::make_shared<AppDelegate>();
    Application::sharedApplication()->setDelegate(d);
    return d;
}

TEST(ApplicationTest, LifeCycleWithTheStateAlreadyChanged) {
    Driver driver;
    auto app = Application::sharedApplication();
    auto d = installDelegate();
    EXPECT_EQ(app->applicationState(), kApplicationStateActive);
    EXPECT_EQ(applicationResponder(), app);
    Log notices;
    const int token = NotificationCenter::defaultCenter().addObserver(
        "", app, [&](const Notification &n) {
            // rfind with position 0 can match only at the start of the name, so this is a prefix
            // test. It keeps notices of other kinds out of the list.
            if (n.name.rfind("UIApplication", 0) == 0) notices.push_back(n.name + " " + std::to_string(app->applicationState()));
        });
    // One full round: the state goes from 0 to 1, 2, back to 1 and 0, and terminate leaves it at
    // 0.
    driver.resignActive();
    driver.enterBackground();
    driver.enterForeground();
    driver.becomeActive();
    driver.terminate();
    // The observer's lambda refers to locals of this test, so it must be gone before they are.
    NotificationCenter::defaultCenter().removeObserver(token);
    // The number is the new state, not the old one: resigning already reads 1 and entering the
    // background already reads 2.
    EXPECT_EQ(d->log, (Log{"willResign 1", "didEnterBackground 2", "willEnterForeground 1", "didBecomeActive 0",
                           "willTerminate 0"}));
    EXPECT_EQ(notices, (Log{"UIApplicationWillResignActiveNotification 1", "UIApplicationDidEnterBackgroundNotification 2",
                            "UIApplicationWillEnterForegroundNotification 1", "UIApplicationDidBecomeActiveNotification 0",
                            "UIApplicationWillTerminateNotification 0"}));

    // A memory warning: the delegate, then every live controller.
    d->log.clear();
    // The page writes into the delegate's own log, so one list shows which of the two heard the
    // warning first.
    auto page = std::make_shared<WarnedPage>(&d->log);
    (void)page->view(); // loaded, not in a window: unloaded by the warning
    driver.memoryWarning();
    EXPECT_EQ(d->log, (Log{"memoryWarning 0", "controller"}));
    EXPECT_FALSE(page->isViewLoaded());
}

TEST(ApplicationTest, OpenerSwitchesPushAndBackgroundTasks) {
    Driver driver;
    auto app = Application::sharedApplication();
    auto d = installDelegate();

    // The default opener records and takes web addresses only.
    EXPECT_TRUE(app->openURL("http://127.0.0.1/help"));
    EXPECT_FALSE(app->openURL("lumo://detail?movieId=1"));
    // The refused address is listed too: openURL records what it was asked, not what it opened.
    EXPECT_EQ(app->openedURLs(), (Log{"http://127.0.0.1/help", "lumo://detail?movieId=1"}));
    EXPECT_TRUE(app->canOpenURL("https://127.0.0.1/"));
    EXPECT_FALSE(app->canOpenURL("file:///etc/passwd"));
    Log replaced;
    // The replacement refuses an address the default opener took, and its companion accepts a
    // scheme that is no web address. Both results below can therefore come only from the new
    // functions.
    app->setURLOpener([&](const std::string &u) { replaced.push_back(u); return false; },
                      [](const std::string &) { return true; });
    EXPECT_FALSE(app->openURL("http://127.0.0.1/x"));
    EXPECT_TRUE(app->canOpenURL("anything:"));
    EXPECT_EQ(replaced, (Log{"http://127.0.0.1/x"}));

    app->setIdleTimerDisabled(true);
    app->setApplicationIconBadgeNumber(3);
    app->setStatusBarHidden(true);
    app->cancelAllLocalNotifications();
    EXPECT_TRUE(app->isIdleTimerDisabled());
    EXPECT_EQ(app->applicationIconBadgeNumber(), 3);
    app->setApplicationIconBadgeNumber(3);
    EXPECT_EQ(app->badgeNumberSettings(), (std::vector<int64_t>{3, 3})); // every setting, unchanged ones too
    EXPECT_EQ(app->statusBarOrientation(), InterfaceOrientationLandscapeRight);
    EXPECT_TRUE(app->isStatusBarHidden());
    EXPECT_EQ(app->localNotificationCancelCount(), 1);

    // Push registration fails without a service, succeeds with a token; the
    // answer comes on a later turn of the main loop, after the call returned.
    app->registerForRemoteNotificationTypes(7);
    // Still empty right after the call: even the failure is not reported from inside the
    // registration.
    EXPECT_EQ(d->log, Log{});
    // Delivers the failure before a registrar is set, which puts "failed" first in the log.
    RunLoop::main().runUntilIdle();
    app->setPushRegistrar([](unsigned) { return std::optional<Bytes>(Bytes(32, 0xab)); });
    app->registerForRemoteNotificationTypes(7);
    RunLoop::main().runUntilIdle();
    EXPECT_EQ(d->log, (Log{"failed", "token 32"}));
    EXPECT_EQ(app->enabledRemoteNotificationTypes(), 7u);
    // An answer still on its way when the application is reset is dropped.
    app->registerForRemoteNotificationTypes(7);
    // The same delegate goes back in before the loop runs. A late answer would then find someone
    // to log it, so the unchanged log shows that the answer was dropped and not merely unheard.
    auto keep = app->delegate();
    app->reset();
    app->setDelegate(keep);
    RunLoop::main().runUntilIdle();
    EXPECT_EQ(d->log, (Log{"failed", "token 32"}));
    EXPECT_TRUE(app->badgeNumberSettings().empty()); // the reset forgets them

    // Background tasks: ids from 1; expiry only when driven, once per task.
    int expired = 0;
    BackgroundTaskIdentifier first = kBackgroundTaskInvalid;
    // The handler captures the variable by reference and so reads the identifier stored after this
    // call returned. It ends its own task, which is why none is left running below.
    first = app->beginBackgroundTaskWithExpirationHandler([&] {
        ++expired;
        app->endBackgroundTask(first);
    });
    const auto second = app->beginBackgroundTaskWithExpirationHandler([&] { ++expired; });
    EXPECT_EQ(first, 1u);
    EXPECT_EQ(second, 2u);
    // Ten minutes on the driver's clock expire nothing by themselves.
    driver.advance(600);
    EXPECT_EQ(expired, 0);
    app->endBackgroundTask(second);
    app->endBackgroundTask(second); // a second end does nothing
    // The second task has already ended, so just the first handler runs and the count is 1, not 2.
    driver.expireBackgroundTasks();
    EXPECT_EQ(expired, 1);
    EXPECT_EQ(app->runningBackgroundTasks(), 0u);
    // A task without a handler is allowed and still gets a valid identifier.
    EXPECT_NE(app->beginBackgroundTaskWithExpirationHandler(nullptr), kBackgroundTaskInvalid);
}

} // namespace
