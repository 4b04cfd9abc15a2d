/*
 * Runs the user-centre panel: a menu whose entries each show one module's view in a shared content
 * area. A menu click goes through showEntry, which moves the selection, creates the module on
 * first use, swaps the content and reports the visit. typeIndex_ holds the current entry and
 * guards against repeated work. When the login state changes, addLoginedView replaces the account
 * page if it is showing and posts the notice that the header buttons follow. The panel must be
 * held by a shared pointer before its view loads, since the account page is given a reference to
 * it.
 */
#include "app/account/setting/UserCenterController.h"

#include "app/account/setting/MyCenterCommonViewController.h"
#include "app/account/setting/UserAboutController.h"
#include "app/account/setting/UserCollectionController.h"
#include "app/account/setting/UserInfoViewController.h"
#include "app/account/setting/UserLoginNormal.h"
#include "app/account/setting/UserReportController.h"
#include "app/account/setting/UserSettingController.h"
#include "app/account/setting/UserUpdateController.h"
#include "framework/CV/CVProtoCenter.h"
#include "logic/ReportManager.h"
#include "platform/foundation/notification_center.h"
#include "platform/media/os_services.h"
#include "platform/ui/control.h"
#include "widgets/UIView+CVUI.h"

PLATFORM_DEFINE_CLASS(UserCenterController, platform::ViewController)

using platform::Selector;
using platform::Value;

namespace {

// The tag is the key throughout: it finds the menu button's view, the module and these report ids.
// A new entry also needs a case in showEntry and in moduleOf.
struct UserCenterEntry {
    int tag;
    const char *pageId;
    const char *clickId;
};

// The menu: tag, page-view id, click id.
constexpr UserCenterEntry kUserCenterEntries[] = {
    {1000, "user_info", "userinfo_button"},     {1001, "user_collection", "collection_button"},
    {1002, "user_setting", "setting_button"},   {1003, "user_update", "update_button"},
    {1004, "user_report", "report_button"},     {1005, "user_about", "about_button"},
};

// Begin and end calls must carry the same name to pair up, hence one constant for both.
constexpr const char *kUserCenterPageName = "PageUserCenter";

} // namespace

// The handlers and outlets are registered in the constructor, so they are known before the layout
// that refers to them is loaded.
UserCenterController::UserCenterController() : platform::ViewController(std::optional<std::string>("UserCenterController")) {
    static const bool once = [] {
        platform::Class &c = staticClass();
        c.add<UserCenterController>("userInfoClicked:", &UserCenterController::userInfoClicked);
        c.add<UserCenterController>("collectionClicked:", &UserCenterController::collectionClicked);
        c.add<UserCenterController>("settingClicked:", &UserCenterController::settingClicked);
        c.add<UserCenterController>("updateClicked:", &UserCenterController::updateClicked);
        c.add<UserCenterController>("reportClicked:", &UserCenterController::reportClicked);
        c.add<UserCenterController>("aboutClicked:", &UserCenterController::aboutClicked);
        c.add<UserCenterController>("backgroundClicked:", &UserCenterController::backgroundClicked);
        c.add<UserCenterController>("addLoginedView:", &UserCenterController::addLoginedView);
        c.outlet("contentView", &UserCenterController::contentView_);
        c.outlet("btnBackImage", &UserCenterController::btnBackImage_);
        c.outlet("contentBgImage", &UserCenterController::contentBgImage_);
        c.outlet("backgroundView", &UserCenterController::backgroundView_);
        return true;
    }();
    (void)once;
}

std::shared_ptr<UserCenterController> UserCenterController::init() { return std::make_shared<UserCenterController>(); }

// The account entry is opened here directly rather than through showEntry, so loading the panel
// reports no visit or click. The content must be cleared before showModule, or the new view would
// be removed again.
void UserCenterController::viewDidLoad() {
    platform::ViewController::viewDidLoad();
    updateViewTypeIndex(kAccountTag);
    initLoginModule();
    clearContentView();
    showModule(userLoginCtrl_);
}

void UserCenterController::viewWillAppear(bool animated) {
    platform::ViewController::viewWillAppear(animated);
    platform::AnalyticsService::beginLogPageView(kUserCenterPageName);
}

void UserCenterController::viewWillDisappear(bool animated) {
    platform::ViewController::viewWillDisappear(animated);
    platform::AnalyticsService::endLogPageView(kUserCenterPageName);
}

bool UserCenterController::shouldAutorotateToInterfaceOrientation(int orientation) const {
    return orientation == platform::InterfaceOrientationLandscapeLeft ||
           orientation == platform::InterfaceOrientationLandscapeRight;
}

void UserCenterController::updateViewTypeIndex(int tag) {
    if (tag == typeIndex_) return;
    // The old button is looked up through typeIndex_, which is why that field is overwritten only
    // at the end.
    if (auto old = std::dynamic_pointer_cast<platform::Control>(view()->viewWithTag(typeIndex_)))
        old->setSelected(false);
    if (auto now = view()->viewWithTag(tag)) {
        // A tagged view that is not a control is still brought to the front but has no selected
        // state to set.
        if (auto control = std::dynamic_pointer_cast<platform::Control>(now)) control->setSelected(true);
        view()->bringSubviewToFront(now.get());
    }
    setButtonBackground(tag);
    typeIndex_ = tag;
}

// The menu rows are 64.5 points apart and the first lies at y 48; the entry two tags after
// kAccountTag puts the marker at 48 + 129 = 177.
void UserCenterController::setButtonBackground(int tag) {
    if (!btnBackImage_) return;
    platform::Rect f = btnBackImage_->frame();
    f.origin.y = 48 + 64.5f * static_cast<platform::CGFloat>(tag - kAccountTag);
    btnBackImage_->setFrame(f);
}

void UserCenterController::clearContentView() {
    if (!contentView_) return;
    // A copy of the list is walked because removing a view changes the list it came from.
    const auto subviews = contentView_->subviews();
    for (const auto &v : subviews) v->removeFromSuperview();
    // The loop took the background image out along with the rest. It goes back first, so that the
    // module added next lies above it.
    if (contentBgImage_) contentView_->addSubview(contentBgImage_);
}

void UserCenterController::showModule(const std::shared_ptr<platform::ViewController> &module) {
    if (!contentView_ || !module) return;
    // Placed by hand, a module's view gets no appearance calls of its own:
    // the panel sends them, so that a page that reads its data as it
    // appears (the member page) shows it every time it is shown.
    const auto view = module->view(); // loaded (outlets set) before it is told
    // The view is added between the two transition calls, so the module is told it is about to
    // appear before its view is in place and that it has appeared afterwards.
    module->beginAppearanceTransition(true, false);
    contentView_->addSubview(view);
    module->endAppearanceTransition();
}

void UserCenterController::initLoginModule() {
    // An existing account page is kept, so a caller that wants a fresh one must reset
    // userLoginCtrl_ first, as addLoginedView does.
    if (userLoginCtrl_) return;
    const Value logined = cv_protoCallGet(Selector("isLogined:"));
    if (logined.at(0).intValue() != 0) {
        auto page = UserLoginNormal::create("UserLoginNormal");
        page->setMyParentViewController(shared_from_this());
        userLoginCtrl_ = page;
    } else {
        auto page = UserInfoViewController::create("UserInfoView");
        page->setMyParentViewController(shared_from_this());
        userLoginCtrl_ = page;
    }
}

void UserCenterController::initSettingModule() {
    if (!userSettingCtrl_) userSettingCtrl_ = UserSettingController::create();
}

void UserCenterController::initUpdateModule() {
    if (!userUpdateCtrl_) userUpdateCtrl_ = UserUpdateController::create();
}

void UserCenterController::initReportModule() {
    if (!userReportCtrl_) userReportCtrl_ = std::make_shared<UserReportController>();
}

void UserCenterController::initAboutModule() {
    if (!userAboutCtrl_) userAboutCtrl_ = std::make_shared<UserAboutController>();
}

// Gives null for a module not created yet as well as for an unknown tag; showModule ignores null.
std::shared_ptr<platform::ViewController> UserCenterController::moduleOf(int tag) const {
    switch (tag) {
    case 1000: return userLoginCtrl_;
    case 1001: return userCollectionCtrl_;
    case 1002: return userSettingCtrl_;
    case 1003: return userUpdateCtrl_;
    case 1004: return userReportCtrl_;
    case 1005: return userAboutCtrl_;
    default: return nullptr;
    }
}

// Modules are created on the first visit and kept, so a page returned to is the same object with
// its state. The order matters: the module must exist before moduleOf is asked for it, and the
// content must be empty before it is shown.
void UserCenterController::showEntry(int tag) {
    // Clicking the entry already open does nothing, so it neither restarts the fade nor counts as
    // another visit.
    if (tag == typeIndex_) return;
    updateViewTypeIndex(tag);
    switch (tag) {
    case 1000: initLoginModule(); break;
    case 1001:
        if (!userCollectionCtrl_) userCollectionCtrl_ = UserCollectionController::create();
        break;
    case 1002: initSettingModule(); break;
    case 1003: initUpdateModule(); break;
    case 1004: initReportModule(); break;
    case 1005: initAboutModule(); break;
    default: return;
    }
    clearContentView();
    showModule(moduleOf(tag));
    cv_applyFadeAnimationWithKey(view().get(), "CVFade");
    // One visit sends two reports, a page view with the page id and a click with the click id,
    // both from the row whose tag matches.
    for (const UserCenterEntry &e : kUserCenterEntries) {
        if (e.tag != tag) continue;
        auto reporter = ReportManager::sharedInstance();
        reporter->reportPV(10, Value(platform::Array{Value(e.pageId)}), Value());
        reporter->reportClick(10, Value(), Value(), Value(e.clickId));
    }
}

void UserCenterController::userInfoClicked(const Value &) { showEntry(1000); }
void UserCenterController::collectionClicked(const Value &) { showEntry(1001); }
void UserCenterController::settingClicked(const Value &) { showEntry(1002); }
void UserCenterController::updateClicked(const Value &) { showEntry(1003); }
void UserCenterController::reportClicked(const Value &) { showEntry(1004); }
void UserCenterController::aboutClicked(const Value &) { showEntry(1005); }

// The parent's handler toggles the panel, so calling it while the panel is on screen closes it.
// The parent is held weakly and asked by selector: if it has gone or doesn't answer, the click
// does nothing.
void UserCenterController::backgroundClicked(const Value &) {
    auto parent = parent_.lock();
    if (parent && parent->respondsTo(Selector("onMemCenterBtnClick:")))
        parent->perform(Selector("onMemCenterBtnClick:"), Value());
}

// Called by selector when the login state changes, for instance by logout with state 1. The
// account page is rebuilt only while its entry is open, but the notice is posted whichever entry
// is showing.
void UserCenterController::addLoginedView(const Value &state) {
    // Held for the call: the old account page may be the caller.
    const auto keep = shared_from_this();
    if (typeIndex_ == kAccountTag) {
        const auto old = userLoginCtrl_;
        if (old && old->isViewLoaded()) old->view()->removeFromSuperview();
        // The old page must be let go before initLoginModule, which returns at once while one is
        // held.
        userLoginCtrl_.reset();
        updateViewTypeIndex(kAccountTag);
        initLoginModule();
        clearContentView();
        showModule(userLoginCtrl_);
        cv_applyFadeAnimationWithKey(view().get(), "CVFade");
    }
    platform::Dictionary info;
    // A nil state posts a notice without the key; the pages' buttons still refresh, because
    // setUserInfo asks for the state itself.
    if (!state.isNil()) info[kMyCenterLoginedState] = state;
    platform::NotificationCenter::defaultCenter().post(kMyCenterLoginedNotification, nullptr, Value(std::move(info)));
}
