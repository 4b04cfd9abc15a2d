/*
 * Extends the base login form for use as a stacked page. Pages come from init(), which registers
 * for answers after construction; loading the view then adds the partner-login bar and reports a
 * page view. A press on login is reported and handed to the base class. The login answer splits in
 * two: a failure goes on to the base class, while a success is handled here by asking the page's
 * holder to remove it and then posting a notification.
 */
#include "app/account/setting/UserLoginViewController.h"

#include "app/account/HelpViewController.h"
#include "app/account/unionLogin/UnionLoginBarViewController.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/AppViewController.h"
#include "app/shell/UILayer.h"
#include "logic/ReportManager.h"
#include "platform/foundation/notification_center.h"
#include "widgets/UIViewController+CVUI.h"

PLATFORM_DEFINE_CLASS(UserLoginViewController, LoginViewController)

using platform::Selector;
using platform::Value;

namespace {
constexpr int kUserLoginPageType = 4;

Value userLoginPageIds() { return Value(platform::Array{Value("nimbo_loginView")}); }

// Null when there is no application delegate, so callers test the result before presenting
// anything on it.
std::shared_ptr<UILayer> userLoginUILayer() {
    auto delegate = AppDelegate::shared();
    return delegate ? delegate->objUILayer() : nullptr;
}
} // namespace

UserLoginViewController::UserLoginViewController()
    : LoginViewController(std::optional<std::string>("UserLoginViewController")) {
    // The static's initializer runs on the first construction, so the outlets and selectors are
    // bound to the class once, however many pages are made later.
    static const bool once = [] {
        platform::Class &c = staticClass();
        registerFormMembers(c);
        c.outlet("registBtn", &UserLoginViewController::registBtn);
        c.add<UserLoginViewController>("learnMoreButtonClicked:", &UserLoginViewController::learnMoreButtonClicked);
        c.add<UserLoginViewController>("RegsiterButtonClicked:", &UserLoginViewController::RegsiterButtonClicked);
        return true;
    }();
    (void)once;
}

std::shared_ptr<UserLoginViewController> UserLoginViewController::init() {
    auto page = std::make_shared<UserLoginViewController>();
    page->registerForAnswers();
    return page;
}

void UserLoginViewController::viewDidLoad() {
    LoginViewController::viewDidLoad();
    // Set after the base viewDidLoad, so that this page's value stands over one set there.
    offsetWhileKeyboardShow = -80;
    if (loadingView) loadingView->setAlpha(0);
    if (!unionLoginBarController_) {
        unionLoginBarController_ = UnionLoginBarViewController::initWithNibName("UnionLoginBarViewController");
        unionLoginBarController_->view()->setFrame({235, 356, 324, 90});
        view()->addSubview(unionLoginBarController_->view());
    }
    if (registBtn) registBtn->setHidden(true);
    ReportManager::sharedInstance()->reportPV(kUserLoginPageType, userLoginPageIds(), Value());
}

void UserLoginViewController::learnMoreButtonClicked(const Value &) {
    auto help = HelpViewController::initWithNibName("HelpViewController");
    help->setFileName("help_nimbo.html");
    cv_preloadView(*help);
    if (auto ui = userLoginUILayer()) ui->presentFullScreenModalViewWith(help, true);
    ReportManager::sharedInstance()->reportClick(kUserLoginPageType, userLoginPageIds(), Value(),
                                                 Value("learnmore_button"));
}

void UserLoginViewController::loginButtonClicked(const Value &sender) {
    // Reported before the base class handles the press, so the figure counts presses and not
    // successful logins.
    ReportManager::sharedInstance()->reportClick(kUserLoginPageType, userLoginPageIds(), Value(), Value("login_button"));
    LoginViewController::loginButtonClicked(sender);
}

void UserLoginViewController::RegsiterButtonClicked(const Value &) {
    auto ui = userLoginUILayer();
    auto root = ui ? ui->ctrlApp() : nullptr;
    // The scroller stacks a page holding a new registration page.
    if (root) root->addRegisterPage();
}

void UserLoginViewController::rspLoginResult(const Value &answer) {
    // An answer that is no array, or has fewer than three elements, is dropped here and does not
    // reach the base class either. The result code is the second element: 0 there takes the
    // success path below, 5 would go to the base class.
    if (!answer.isArray() || answer.count() < 3) return;
    if (answer.at(1).intValue() != 0) {
        LoginViewController::rspLoginResult(answer);
        return;
    }
    const auto keep = shared_from_this(); // the stacked page may let this page go
    platform::tell<ScrollPageViewDelegate>(scrollPageViewDelegate_, Selector("removeLoginViewFromSuperView"),
                                          [](ScrollPageViewDelegate &d) { d.removeLoginViewFromSuperView(); });
    // Posted after the removal request, so observers run once the holder has already been told to
    // take the page down.
    platform::NotificationCenter::defaultCenter().post(kLoginSuccessNotification);
}
