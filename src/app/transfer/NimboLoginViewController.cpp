/*
 * Extends the account login form with a partner-login bar, a help link and usage reports. A tap on
 * the login button runs the inherited login first, and the delegate is told only if no error label
 * is showing afterwards. The result of the login does not pass through this code.
 */
#include "app/transfer/NimboLoginViewController.h"

#include "app/account/HelpViewController.h"
#include "app/account/unionLogin/UnionLoginBarViewController.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/UILayer.h"
#include "logic/ReportManager.h"
#include "widgets/UIViewController+CVUI.h"

PLATFORM_DEFINE_CLASS(NimboLoginViewController, LoginViewController)

using platform::Value;

namespace {
constexpr int kNimboLoginPageType = 4;
Value nimboLoginViewIds() { return Value(platform::Array{Value("nimbo_loginView")}); }
} // namespace

NimboLoginViewController::NimboLoginViewController(std::optional<std::string> nibName)
    : LoginViewController(std::move(nibName)) {
    // The class table is shared by all instances, so the form's members and the two button actions
    // are added once, by the first form constructed.
    static const bool once = [] {
        platform::Class &c = staticClass();
        registerFormMembers(c);
        c.add<NimboLoginViewController>("loginButtonClicked:", &NimboLoginViewController::loginButtonClicked);
        c.add<NimboLoginViewController>("learnMoreButtonClicked:", &NimboLoginViewController::learnMoreButtonClicked);
        return true;
    }();
    (void)once;
}

void NimboLoginViewController::viewDidLoad() {
    LoginViewController::viewDidLoad();
    offsetWhileKeyboardShow = -80;
    if (loadingView) loadingView->setAlpha(0);
    if (!unionLoginBarController_) {
        unionLoginBarController_ = UnionLoginBarViewController::initWithNibName("UnionLoginBarViewController");
        unionLoginBarController_->view()->setFrame({350, 356, 324, 90});
        view()->addSubview(unionLoginBarController_->view());
    }
    ReportManager::sharedInstance()->reportPV(kNimboLoginPageType, nimboLoginViewIds(), Value());
}

bool NimboLoginViewController::shouldAutorotateToInterfaceOrientation(int orientation) const {
    return orientation == platform::InterfaceOrientationLandscapeLeft ||
           orientation == platform::InterfaceOrientationLandscapeRight;
}

void NimboLoginViewController::loginButtonClicked(const Value &sender) {
    // Keeps the form alive to the end of the method, because the cloud page drops its pointer to
    // the form when it removes it.
    const auto keep = shared_from_this();
    ReportManager::sharedInstance()->reportClick(kNimboLoginPageType, nimboLoginViewIds(), Value(), Value("login_button"));
    LoginViewController::loginButtonClicked(sender);
    // A visible error label means the inherited method refused the input. Returning here keeps the
    // cloud page from showing its loading view for a login that did not start.
    if (errorLabel && !errorLabel->isHidden()) return;
    if (auto d = delegate.lock()) d->onNimboDoLogin();
}

void NimboLoginViewController::learnMoreButtonClicked(const Value &) {
    auto help = HelpViewController::initWithNibName("HelpViewController");
    help->setFileName("help_nimbo.html");
    cv_preloadView(*help);
    auto app = AppDelegate::shared();
    // Both the app delegate and its UI layer may be null; the help page is then not shown, but the
    // click is still reported.
    if (auto ui = app ? app->objUILayer() : nullptr) ui->presentFullScreenModalViewWith(help, true);
    ReportManager::sharedInstance()->reportClick(kNimboLoginPageType, nimboLoginViewIds(), Value(), Value("learnmore_button"));
}
