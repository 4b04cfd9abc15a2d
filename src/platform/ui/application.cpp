/*
 * Keeps the application's state and recorded switches, and passes what the host reports on to the
 * delegate. The four methods that change the state share one order: check the main thread, store
 * the new state, tell the delegate, post the notification. Launch and address hand-overs return
 * the delegate's answer instead, with a fixed fallback. Push registration asks its registrar at
 * once but answers through the main run loop, and a round number raised by reset makes late
 * answers void.
 */
#include "platform/ui/application.h"

#include "platform/foundation/notification_center.h"
#include "platform/foundation/run_loop.h"
#include "platform/ui/view_controller.h"

namespace platform {

PLATFORM_DEFINE_CLASS_NAMED(Application, "UIApplication", Responder)

namespace {

bool isWebAddress(const std::string &url) {
    return url.rfind("http://", 0) == 0 || url.rfind("https://", 0) == 0;
}

} // namespace

Application::Application() { reset(); }

void Application::reset() {
    delegate_.reset();
    state_ = kApplicationStateActive;
    canOpen_ = isWebAddress;
    // Captures a plain this because reset also runs in the constructor, where no shared_ptr owns
    // the object yet and weak_from_this would be empty.
    opener_ = [this](const std::string &url) {
        opened_.push_back(url);
        return isWebAddress(url);
    };
    opened_.clear();
    statusBarHidden_ = false;
    statusBarStyle_ = 0;
    idleTimerDisabled_ = false;
    badge_ = 0;
    badgeSettings_.clear();
    ++pushRound_; // an answer still on its way belongs to the old launch
    networkIndicator_ = false;
    localCancels_ = 0;
    registrar_ = nullptr;
    pushTypes_ = 0;
    nextTask_ = 1;
    tasks_.clear();
}

const std::shared_ptr<Application> &Application::sharedApplication() {
    // The shared_ptr is on the heap and never deleted, so the returned reference stays valid even
    // while other statics are destroyed at exit. The initializer runs once, which also registers
    // the application as responder once.
    static std::shared_ptr<Application> *app = [] {
        auto *a = new std::shared_ptr<Application>(std::make_shared<Application>());
        setApplicationResponder(*a);
        return a;
    }();
    return *app;
}

template <class Fn> void Application::tellDelegate(const char *sel, Fn &&fn) {
    // Held for the call: a delegate may replace itself inside it.
    std::shared_ptr<Object> d = delegate_;
    // tell is given a weak pointer, which would not keep the delegate alive by itself; d does that
    // until the call returns.
    tell<ApplicationDelegate>(std::weak_ptr<Object>(d), Selector(sel), std::forward<Fn>(fn));
}

void Application::post(const char *name) {
    // shared_from_this throws when no shared_ptr owns the object, so the methods that post need an
    // application made as sharedApplication makes it.
    NotificationCenter::defaultCenter().post(name, std::static_pointer_cast<Object>(shared_from_this()));
}

// Neither sets state_ nor posts a notification: reset has already left the state active.
bool Application::finishLaunching(const Dictionary &options) {
    checkMainThread("Application::finishLaunching");
    std::shared_ptr<Object> d = delegate_;
    return ask<ApplicationDelegate>(std::weak_ptr<Object>(d), Selector("application:didFinishLaunchingWithOptions:"),
                                    true, [&](ApplicationDelegate &del) {
                                        return del.application_didFinishLaunchingWithOptions(*this, options);
                                    });
}

// Incoming addresses go straight to the delegate; opener_ and canOpen_ serve outgoing ones only
// and are not asked here.
bool Application::deliverOpenURL(const std::string &url, const std::string &sourceApplication,
                                 const Value &annotation) {
    checkMainThread("Application::deliverOpenURL");
    std::shared_ptr<Object> d = delegate_;
    return ask<ApplicationDelegate>(std::weak_ptr<Object>(d),
                                    Selector("application:openURL:sourceApplication:annotation:"), false,
                                    [&](ApplicationDelegate &del) {
                                        return del.application_openURL(*this, url, sourceApplication, annotation);
                                    });
}

void Application::deliverRemoteNotification(const Dictionary &userInfo) {
    checkMainThread("Application::deliverRemoteNotification");
    tellDelegate("application:didReceiveRemoteNotification:",
                 [&](ApplicationDelegate &d) { d.application_didReceiveRemoteNotification(*this, userInfo); });
}

// A trip to the background and back is resignActive, enterBackground, enterForeground,
// becomeActive, which takes state_ through 1, 2, 1, 0. No method checks the state it comes from,
// so keeping this order is the caller's part.
void Application::resignActive() {
    checkMainThread("Application::resignActive");
    state_ = kApplicationStateInactive;
    tellDelegate("applicationWillResignActive:", [&](ApplicationDelegate &d) { d.applicationWillResignActive(*this); });
    post(kApplicationWillResignActiveNotification);
}

void Application::enterBackground() {
    checkMainThread("Application::enterBackground");
    state_ = kApplicationStateBackground;
    tellDelegate("applicationDidEnterBackground:", [&](ApplicationDelegate &d) { d.applicationDidEnterBackground(*this); });
    post(kApplicationDidEnterBackgroundNotification);
}

// Leads only as far as inactive; becomeActive has to follow before the state reads active again.
void Application::enterForeground() {
    checkMainThread("Application::enterForeground");
    state_ = kApplicationStateInactive;
    tellDelegate("applicationWillEnterForeground:",
                 [&](ApplicationDelegate &d) { d.applicationWillEnterForeground(*this); });
    post(kApplicationWillEnterForegroundNotification);
}

void Application::becomeActive() {
    checkMainThread("Application::becomeActive");
    state_ = kApplicationStateActive;
    tellDelegate("applicationDidBecomeActive:", [&](ApplicationDelegate &d) { d.applicationDidBecomeActive(*this); });
    post(kApplicationDidBecomeActiveNotification);
}

// Only announces the end: state_ keeps its last value and the process is not stopped here.
void Application::terminate() {
    checkMainThread("Application::terminate");
    tellDelegate("applicationWillTerminate:", [&](ApplicationDelegate &d) { d.applicationWillTerminate(*this); });
    post(kApplicationWillTerminateNotification);
}

void Application::receiveMemoryWarning() {
    checkMainThread("Application::receiveMemoryWarning");
    tellDelegate("applicationDidReceiveMemoryWarning:",
                 [&](ApplicationDelegate &d) { d.applicationDidReceiveMemoryWarning(*this); });
    post(kApplicationDidReceiveMemoryWarningNotification);
    ViewController::sendMemoryWarningToAll();
}

bool Application::openURL(const std::string &url) {
    URLOpener opener = opener_; // an opener may replace itself
    // Calling an empty std::function throws, so without an opener the answer is NO. canOpenURL is
    // not consulted first; the opener decides alone.
    return opener && opener(url);
}

bool Application::canOpenURL(const std::string &url) const { return canOpen_ && canOpen_(url); }

// The default opener is what fills opened_, so once it is replaced openedURLs stops growing until
// reset puts it back.
void Application::setURLOpener(URLOpener opener, std::function<bool(const std::string &)> canOpen) {
    opener_ = std::move(opener);
    canOpen_ = std::move(canOpen);
}

// The animated flag is ignored here and in setStatusBarStyle; the value changes at once.
void Application::setStatusBarHidden(bool h, bool) { statusBarHidden_ = h; }
void Application::setStatusBarStyle(int style, bool) { statusBarStyle_ = style; }

void Application::registerForRemoteNotificationTypes(unsigned types) {
    // Stored before the outcome is known, so enabledRemoteNotificationTypes reports the requested
    // types even when registration fails.
    pushTypes_ = types;
    std::optional<Bytes> token = registrar_ ? registrar_(types) : std::nullopt;
    // The queued block holds the application weakly, so a pending answer does not prolong its
    // life.
    std::weak_ptr<Object> weak = weak_from_this();
    const uint64_t round = pushRound_;
    RunLoop::main().post([weak, round, token] {
        auto self = std::static_pointer_cast<Application>(weak.lock());
        // Drops an answer asked for before a reset. The constructor's reset makes pushRound_ 1; a
        // registration then carries 1, and a further reset makes it 2, so the delegate set
        // afterwards hears nothing of the old request.
        if (!self || self->pushRound_ != round) return;
        if (token) {
            self->tellDelegate("application:didRegisterForRemoteNotificationsWithDeviceToken:",
                               [&](ApplicationDelegate &d) {
                                   d.application_didRegisterForRemoteNotificationsWithDeviceToken(*self, *token);
                               });
            return;
        }
        auto error = std::make_shared<Error>(
            "NSCocoaErrorDomain", 3010,
            Dictionary{{"NSLocalizedDescription", Value("remote notifications are not available")}});
        self->tellDelegate("application:didFailToRegisterForRemoteNotificationsWithError:",
                           [&](ApplicationDelegate &d) {
                               d.application_didFailToRegisterForRemoteNotificationsWithError(*self, error);
                           });
    });
}

BackgroundTaskIdentifier Application::beginBackgroundTaskWithExpirationHandler(std::function<void()> handler) {
    // Counting starts at 1, which keeps 0 free for kBackgroundTaskInvalid. An empty handler is
    // stored too, so the task counts as running until it is ended.
    const BackgroundTaskIdentifier id = nextTask_++;
    tasks_[id] = std::move(handler);
    return id;
}

// An id that is unknown or already ended erases nothing.
void Application::endBackgroundTask(BackgroundTaskIdentifier id) { tasks_.erase(id); }

void Application::expireBackgroundTasks() {
    // A handler ends its task (or not); each runs once, in id order.
    std::vector<BackgroundTaskIdentifier> ids;
    // The ids are copied first because a handler may begin or end tasks, and erasing the entry a
    // loop stands on would break its iterator. Tasks begun by a handler are not in this round.
    for (const auto &[id, fn] : tasks_) ids.push_back(id);
    for (auto id : ids) {
        auto it = tasks_.find(id);
        // An earlier handler may have ended this task: with ids 1, 2 and 3, if handler 1 ends task
        // 2, only 1 and 3 run.
        if (it == tasks_.end()) continue;
        // Run from a copy, since a handler that ends its own task erases the stored function while
        // it is executing. A task not ended stays in tasks_ and is run again by the next call.
        auto fn = it->second;
        if (fn) fn();
    }
}

} // namespace platform
