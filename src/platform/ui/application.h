// The application object: one per process, the end of the responder chain.
// It holds the life-cycle state and tells its delegate and the notification
// centre of each change (the state already changed when they hear it),
// passes memory warnings on, opens addresses through a replaceable opener,
// and keeps the system's small switches: status bar, idle timer, badge,
// local notifications, push registration and background tasks. The host
// (or the test driver) reports the life-cycle events. Main-thread object.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/error.h"
#include "platform/foundation/url_opener.h"
#include "platform/ui/responder.h"

namespace platform {

class Application;

enum ApplicationState : int { kApplicationStateActive = 0, kApplicationStateInactive = 1, kApplicationStateBackground = 2 };

using BackgroundTaskIdentifier = unsigned long;
constexpr BackgroundTaskIdentifier kBackgroundTaskInvalid = 0;

// The life-cycle notifications, posted with the application as object.
inline constexpr const char *kApplicationWillResignActiveNotification = "UIApplicationWillResignActiveNotification";
inline constexpr const char *kApplicationDidEnterBackgroundNotification = "UIApplicationDidEnterBackgroundNotification";
inline constexpr const char *kApplicationWillEnterForegroundNotification = "UIApplicationWillEnterForegroundNotification";
inline constexpr const char *kApplicationDidBecomeActiveNotification = "UIApplicationDidBecomeActiveNotification";
inline constexpr const char *kApplicationWillTerminateNotification = "UIApplicationWillTerminateNotification";
inline constexpr const char *kApplicationDidReceiveMemoryWarningNotification =
    "UIApplicationDidReceiveMemoryWarningNotification";
// Posted when the status bar turns (the application runs in one orientation
// here, so it is never posted; pages that follow turns observe it).
inline constexpr const char *kApplicationDidChangeStatusBarOrientationNotification =
    "UIApplicationDidChangeStatusBarOrientationNotification";

// The launch options' keys: the address handed over, the application that
// handed it over, and a push payload the launch came from.
inline constexpr const char *kApplicationLaunchOptionsURLKey = "UIApplicationLaunchOptionsURLKey";
inline constexpr const char *kApplicationLaunchOptionsSourceApplicationKey =
    "UIApplicationLaunchOptionsSourceApplicationKey";
inline constexpr const char *kApplicationLaunchOptionsRemoteNotificationKey =
    "UIApplicationLaunchOptionsRemoteNotificationKey";

// What the delegate hears; the bodies are the platform's defaults.
class ApplicationDelegate {
public:
    virtual ~ApplicationDelegate() = default;
    // NO ends the launch without a window; the process runs on.
    virtual bool application_didFinishLaunchingWithOptions(Application &, const Dictionary &) { return true; }
    virtual bool application_openURL(Application &, const std::string & /*url*/, const std::string & /*source*/,
                                     const Value & /*annotation*/) {
        return false;
    }
    virtual void application_didReceiveRemoteNotification(Application &, const Dictionary &) {}
    virtual void applicationWillResignActive(Application &) {}
    virtual void applicationDidEnterBackground(Application &) {}
    virtual void applicationWillEnterForeground(Application &) {}
    virtual void applicationDidBecomeActive(Application &) {}
    virtual void applicationWillTerminate(Application &) {}
    virtual void applicationDidReceiveMemoryWarning(Application &) {}
    virtual void application_didRegisterForRemoteNotificationsWithDeviceToken(Application &, const Bytes &) {}
    virtual void application_didFailToRegisterForRemoteNotificationsWithError(Application &, const ErrorPtr &) {}
};

class Application : public Responder {
    PLATFORM_DECLARE_CLASS(Application)
public:
    Application();
    // The process's application, made at the first call.
    static const std::shared_ptr<Application> &sharedApplication();

    // The delegate is held for the life of the application, as the host
    // that made it expects.
    const std::shared_ptr<Object> &delegate() const { return delegate_; }
    void setDelegate(std::shared_ptr<Object> d) { delegate_ = std::move(d); }

    ApplicationState applicationState() const { return state_; }

    // ---- life-cycle events, reported by the host or the test driver ----
    void resignActive();     // to inactive
    void enterBackground();  // to background
    void enterForeground();  // to inactive
    void becomeActive();     // to active
    void terminate();
    // The delegate, the notification, then every live controller.
    void receiveMemoryWarning();

    // ---- launch and hand-overs, reported by the host ----
    // The delegate's answer; YES when it does not implement the call.
    bool finishLaunching(const Dictionary &options);
    // An address (or a file URL) another application handed over; the
    // delegate's answer, NO when it does not implement the call.
    bool deliverOpenURL(const std::string &url, const std::string &sourceApplication, const Value &annotation = {});
    void deliverRemoteNotification(const Dictionary &userInfo);

    // ---- addresses ----
    // The opener answers whether it opened the address. The default records
    // every address (openedURLs) and takes web addresses only.
    bool openURL(const std::string &url);
    bool canOpenURL(const std::string &url) const;
    void setURLOpener(URLOpener opener, std::function<bool(const std::string &)> canOpen);
    const std::vector<std::string> &openedURLs() const { return opened_; }

    // ---- system switches (recorded) ----
    bool isStatusBarHidden() const { return statusBarHidden_; }
    void setStatusBarHidden(bool h, bool animated = false);
    int statusBarStyle() const { return statusBarStyle_; }
    void setStatusBarStyle(int style, bool animated = false);
    bool isIdleTimerDisabled() const { return idleTimerDisabled_; }
    void setIdleTimerDisabled(bool d) { idleTimerDisabled_ = d; }
    int64_t applicationIconBadgeNumber() const { return badge_; }
    void setApplicationIconBadgeNumber(int64_t n) {
        badge_ = n;
        badgeSettings_.push_back(n);
    }
    // Every badge number set since the last reset, in order.
    const std::vector<int64_t> &badgeNumberSettings() const { return badgeSettings_; }
    // The status bar's orientation (the interface orientation numbers):
    // landscape right, 3, the one the application runs in.
    int statusBarOrientation() const { return statusBarOrientation_; }
    // Recorded; nothing is drawn or turned.
    void setStatusBarOrientation(int orientation) { statusBarOrientation_ = orientation; }
    bool isNetworkActivityIndicatorVisible() const { return networkIndicator_; }
    void setNetworkActivityIndicatorVisible(bool v) { networkIndicator_ = v; }
    // Counts the cancellations (there is no local notification service).
    void cancelAllLocalNotifications() { ++localCancels_; }
    int localNotificationCancelCount() const { return localCancels_; }

    // ---- push registration ----
    // The registrar answers with a device token, or nothing when no push
    // service is available; the delegate hears the token or an error on a
    // later turn of the main loop, as from the system's push service (the
    // caller has returned and stored what it made by then). The default has
    // no service.
    using PushRegistrar = std::function<std::optional<Bytes>(unsigned types)>;
    void setPushRegistrar(PushRegistrar registrar) { registrar_ = std::move(registrar); }
    void registerForRemoteNotificationTypes(unsigned types);
    unsigned enabledRemoteNotificationTypes() const { return pushTypes_; }

    // ---- background tasks ----
    // Ids from 1; the handler runs only when the tasks are made to expire.
    BackgroundTaskIdentifier beginBackgroundTaskWithExpirationHandler(std::function<void()> handler);
    void endBackgroundTask(BackgroundTaskIdentifier id);
    size_t runningBackgroundTasks() const { return tasks_.size(); }
    // Runs the expiry handler of every running task (the system's time ran out).
    void expireBackgroundTasks();

    // Back to the state of a fresh launch: no delegate, active, the default
    // opener, switches and recorders cleared, no tasks (the test driver
    // starts every test from it).
    void reset();

private:
    template <class Fn> void tellDelegate(const char *sel, Fn &&fn);
    void post(const char *name);

    std::shared_ptr<Object> delegate_;
    ApplicationState state_ = kApplicationStateActive;
    URLOpener opener_;
    std::function<bool(const std::string &)> canOpen_;
    std::vector<std::string> opened_;
    bool statusBarHidden_ = false;
    int statusBarStyle_ = 0;
    bool idleTimerDisabled_ = false;
    int64_t badge_ = 0;
    std::vector<int64_t> badgeSettings_;
    int statusBarOrientation_ = 3;
    bool networkIndicator_ = false;
    int localCancels_ = 0;
    PushRegistrar registrar_;
    unsigned pushTypes_ = 0;
    uint64_t pushRound_ = 0;
    BackgroundTaskIdentifier nextTask_ = 1;
    std::map<BackgroundTaskIdentifier, std::function<void()>> tasks_;
};

} // namespace platform
