/*
 * Ties a page to two sources of login news, a login-state notification and the rspLoginResult:
 * answer. Construction only enters methods and outlets in the class; the subscriptions wait for
 * initWithNibName because they need a shared pointer to the page. The observer token records that
 * they were made: it prevents a second subscription and tells the destructor whether there is
 * anything to undo.
 */
#include "app/account/MyCenterCommonViewController.h"

#include "app/shell/NotAvailable.h"
#include "framework/CV/CVProtoCenter.h"
#include "framework/CVCommonKits/CVCommonKits.h"
#include "platform/foundation/notification_center.h"

PLATFORM_DEFINE_CLASS(MyCenterCommonViewController, CVNetViewController)

void MyCenterCommonViewController::registerMethods() {
    // Both constructors come here, and the static makes the entries once for all pages. The three
    // pointers name virtual methods, so a call through them reaches a derived class's override.
    static const bool once = [] {
        platform::Class &c = MyCenterCommonViewController::staticClass();
        c.add("setUserInfo:", &MyCenterCommonViewController::setUserInfo);
        c.add("rspLoginResult:", &MyCenterCommonViewController::rspLoginResult);
        c.add("onMemCenterBtnClick:", &MyCenterCommonViewController::onMemCenterBtnClick);
        c.outlet("myCenterButton", &MyCenterCommonViewController::myCenterButton_);
        c.outlet("centerButton", &MyCenterCommonViewController::centerButton_);
        return true;
    }();
    (void)once;
}

MyCenterCommonViewController::MyCenterCommonViewController() { registerMethods(); }

MyCenterCommonViewController::MyCenterCommonViewController(std::optional<std::string> nibName)
    : CVNetViewController(std::move(nibName)) {
    registerMethods();
}

MyCenterCommonViewController::~MyCenterCommonViewController() {
    // A zero token means initWithNibName never subscribed. The handler is removed by the raw
    // pointer, since shared_from_this no longer works in a destructor.
    if (observerToken_) {
        platform::NotificationCenter::defaultCenter().removeObserver(observerToken_);
        cv_protoUnregHandlerOf(this, platform::Selector("rspLoginResult:"));
    }
}

void MyCenterCommonViewController::initWithNibName(std::optional<std::string> nibName) {
    setNibName(std::move(nibName));
    // A second observer would run setUserInfo twice for one notice, and its token would overwrite
    // the first, leaving that one impossible to remove.
    if (observerToken_) return;
    // The closure holds the page weakly: a shared pointer in it would keep the page alive, and the
    // destructor that removes the observer would not run.
    std::weak_ptr<MyCenterCommonViewController> weak =
        std::static_pointer_cast<MyCenterCommonViewController>(shared_from_this());
    observerToken_ = platform::NotificationCenter::defaultCenter().addObserver(
        kMyCenterLoginedNotification, nullptr, [weak](const platform::Notification &n) {
            if (auto self = weak.lock()) self->setUserInfo(n.userInfo[kMyCenterLoginedState]);
        });
    cv_protoRegHandlerOf(shared_from_this(), platform::Selector("rspLoginResult:"));
}

const std::shared_ptr<LumoUserPreference> &MyCenterCommonViewController::userPreference() {
    // Made at the first use, not at set-up: every instance observes the
    // defaults' change notice and pushes the switches to the logic and the
    // player again, so one per page would repeat each push a dozen times
    // while nothing of the user centre uses it yet.
    if (!userPreference_) userPreference_ = std::make_shared<LumoUserPreference>();
    // Refers to the member itself, so a caller that may outlive the page must copy the shared
    // pointer.
    return userPreference_;
}

void MyCenterCommonViewController::viewDidLoad() { CVNetViewController::viewDidLoad(); }

void MyCenterCommonViewController::viewDidUnload() {
    CVNetViewController::viewDidUnload();
    myCenterButton_.reset();
    centerButton_.reset();
}

bool MyCenterCommonViewController::shouldAutorotateToInterfaceOrientation(int orientation) const {
    return orientation == platform::InterfaceOrientationLandscapeLeft ||
           orientation == platform::InterfaceOrientationLandscapeRight;
}

void MyCenterCommonViewController::setUserInfo(const platform::Value &) {}

void MyCenterCommonViewController::rspLoginResult(const platform::Value &) {}

void MyCenterCommonViewController::onMemCenterBtnClick(const platform::Value &) {
    shellNotAvailable("The user centre");
    CVCommonKits::MessageBox(std::string("The user centre is not available yet."));
}
