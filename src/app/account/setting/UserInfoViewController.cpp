/*
 * Extends the login form with a partner-login bar and hands over to the user centre after a login.
 * A login answer first runs through the base form and then, if it reports success, is passed on to
 * the parent by selector. The parent is held weakly, so the page never keeps its container alive.
 */
#include "app/account/setting/UserInfoViewController.h"

#include "app/account/unionLogin/UnionLoginBarViewController.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/AppViewController.h"
#include "app/shell/UILayer.h"
#include "framework/CV/CVProtoCenter.h"

PLATFORM_DEFINE_CLASS(UserInfoViewController, LoginViewController)

using platform::Selector;
using platform::Value;

UserInfoViewController::UserInfoViewController() : LoginViewController(std::optional<std::string>("UserInfoView")) {
    static const bool once = [] {
        platform::Class &c = staticClass();
        registerFormMembers(c);
        c.outlet("registerBtn", &UserInfoViewController::registerBtn_);
        c.add<UserInfoViewController>("registerButtonClicked:", &UserInfoViewController::registerButtonClicked);
        c.add<UserInfoViewController>("rspLoginResult:", &UserInfoViewController::rspLoginResult);
        return true;
    }();
    (void)once;
}

std::shared_ptr<UserInfoViewController> UserInfoViewController::create(const std::string &nibName) {
    auto page = std::make_shared<UserInfoViewController>();
    // Replaces the layout name given by the constructor, and the registrations after it need the
    // owned pointer made above.
    page->setNibName(nibName);
    page->registerForAnswers();
    cv_protoRegHandlerOf(page, Selector("rspLoginResult:"));
    return page;
}

UserInfoViewController::~UserInfoViewController() { cv_protoUnregHandlerOf(this, Selector("rspLoginResult:")); }

void UserInfoViewController::viewDidLoad() {
    LoginViewController::viewDidLoad();
    if (registerBtn_) registerBtn_->setHidden(true);
    // The bar is built once. The member keeps its controller alive, since only the controller's
    // view is handed to the page.
    if (!unionLoginBar_) {
        unionLoginBar_ = UnionLoginBarViewController::initWithNibName("UnionLoginBarViewController");
        unionLoginBar_->view()->setFrame({-12, 390, 324, 90});
        view()->addSubview(unionLoginBar_->view());
    }
}

void UserInfoViewController::rspLoginResult(const Value &answer) {
    // Held for the call: the user centre lets this page go when it swaps.
    const auto keep = shared_from_this();
    LoginViewController::rspLoginResult(answer);
    if (!answer.isArray() || answer.at(1).intValue() != 0 || answer.count() < 3) return;
    auto parent = parent_.lock();
    // The parent is known only as an object, so the selector is tested first; a parent that has
    // gone or does not answer is left alone.
    if (parent && parent->respondsTo(Selector("addLoginedView:"))) parent->perform(Selector("addLoginedView:"), Value(0));
}

void UserInfoViewController::registerButtonClicked(const Value &) {
    // Each link of the chain to the root controller may be null, and then the tap does nothing.
    auto delegate = AppDelegate::shared();
    auto ui = delegate ? delegate->objUILayer() : nullptr;
    auto root = ui ? ui->ctrlApp() : nullptr;
    if (root) root->addRegisterPageFirstIn();
}
