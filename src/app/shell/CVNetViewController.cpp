/*
 * Decides when a page reloads its content, as a base that concrete pages build on. Loading the
 * view subscribes the controller to the application's return to the foreground, and that handler
 * goes through refreshIfNeed, which calls refresh only when the state and the age of the last
 * refresh allow it. The state, the timestamp and the interval are the shared data behind that
 * decision.
 */
#include "app/shell/CVNetViewController.h"

#include "app/shell/AppDelegate.h"
#include "app/shell/PlayerLayer.h"
#include "framework/CVLMCommon/CVLMLog.h"
#include "platform/foundation/date.h"
#include "platform/foundation/notification_center.h"
#include "platform/ui/application.h"

PLATFORM_DEFINE_CLASS(CVNetViewController, platform::ViewController)

namespace {

// The page bases write under the home page's log module, whatever the page.
constexpr int kCVNetViewLogModule = 2;

void registerCVNetViewControllerMethods() {
    static const bool once = [] {
        platform::Class &c = CVNetViewController::staticClass();
        c.add("refresh", &CVNetViewController::refresh);
        c.add("appWillEnterForeground", &CVNetViewController::appWillEnterForeground);
        return true;
    }();
    (void)once;
}

} // namespace

CVNetViewController::CVNetViewController() { registerCVNetViewControllerMethods(); }

CVNetViewController::CVNetViewController(std::optional<std::string> nibName)
    : platform::ViewController(std::move(nibName)) {
    registerCVNetViewControllerMethods();
}

CVNetViewController::~CVNetViewController() {
    if (foregroundToken_) platform::NotificationCenter::defaultCenter().removeObserver(foregroundToken_);
}

// State 1 refuses, state 0 is due at once, and any other state waits for the interval. With an
// interval of 60 and a timestamp of 1000, a call at 1059 returns false and one at 1060 refreshes.
// A clock set back to 990 also refreshes, as the page would otherwise wait until time caught up.
bool CVNetViewController::refreshIfNeed() {
    CVLM_logDebug(kCVNetViewLogModule, "refreshIfNeed _state = %d", state_);
    if (state_ == 1) return false;
    const double now = platform::Date::now().timeIntervalSince1970();
    CVLM_logDebug(kCVNetViewLogModule, "refreshIfNeed now = %lld,_timestamp = %lld", static_cast<long long>(now),
                  static_cast<long long>(timestamp_));
    const bool due = state_ == 0 || now - timestamp_ >= refreshInterval_ || now < timestamp_;
    if (!due) return false;
    // Stamped before refresh runs, so the interval counts from the start of a refresh, not its
    // end.
    timestamp_ = now;
    CVLM_logDebug(kCVNetViewLogModule, "refreshIfNeed before refresh");
    refresh();
    return true;
}

void CVNetViewController::refresh() { state_ = 2; }

void CVNetViewController::viewDidLoad() {
    platform::ViewController::viewDidLoad();
    // A repeated load must not add a second observer, which would overwrite the only token the
    // destructor can remove.
    if (foregroundToken_) return;
    // The weak pointer keeps the observer from holding the controller alive. shared_from_this
    // needs a shared owner, so this cannot move to the constructor.
    std::weak_ptr<CVNetViewController> weak = std::static_pointer_cast<CVNetViewController>(shared_from_this());
    foregroundToken_ = platform::NotificationCenter::defaultCenter().addObserver(
        platform::kApplicationWillEnterForegroundNotification, nullptr, [weak](const platform::Notification &) {
            if (auto self = weak.lock()) self->appWillEnterForeground();
        });
}

void CVNetViewController::appWillEnterForeground() {
    CVLM_logInfo(kCVNetViewLogModule, "appWillEnterForeground");
    if (!isViewLoaded()) return;
    auto delegate = AppDelegate::shared();
    auto player = delegate ? delegate->objPlayerLayer() : nullptr;
    // Leaves the timestamp alone, so a refresh that was due stays due after playback.
    if (player && player->isPlaying()) return;
    CVLM_logDebug(kCVNetViewLogModule, "appWillEnterForeground before refreshIfNeed");
    refreshIfNeed();
}
