#include "app/account/setting/LoginViewController.h"

#include "framework/CV/CVProtoCenter.h"
#include "logic/ReportManager.h"
#include "platform/foundation/notification_center.h"
#include "platform/foundation/perform.h"
#include "platform/foundation/strings.h"
#include "platform/gfx/image.h"
#include "widgets/UIColor+CVUI.h"

PLATFORM_DEFINE_CLASS(LoginViewController, platform::ViewController)

using platform::Selector;
using platform::Value;

void LoginViewController::registerFormMembers(platform::Class &c) {
    c.outlet("nameTextField", &LoginViewController::nameTextField);
    c.outlet("passwordTextField", &LoginViewController::passwordTextField);
    c.outlet("autoCheckButton", &LoginViewController::autoCheckButton);
    c.outlet("loginBtn", &LoginViewController::loginBtn);
    c.outlet("errorLabel", &LoginViewController::errorLabel);
    c.outlet("loadingView", &LoginViewController::loadingView);
    c.outlet("loadingActivityIndicatorView", &LoginViewController::loadingActivityIndicatorView);
    c.add<LoginViewController>("loginButtonClicked:", &LoginViewController::loginButtonClicked);
    c.add<LoginViewController>("rspLoginResult:", &LoginViewController::rspLoginResult);
    c.add<LoginViewController>("becomeFirstResponderLater:", &LoginViewController::becomeFirstResponderLater);
    c.declare("textFieldShouldReturn:");
    c.declare("textFieldShouldClear:");
    c.declare("textField:shouldChangeCharactersInRange:replacementString:");
}

LoginViewController::LoginViewController() : LoginViewController(std::nullopt) {}

LoginViewController::LoginViewController(std::optional<std::string> nibName)
    : platform::ViewController(std::move(nibName)) {
    static const bool once = [] {
        registerFormMembers(staticClass());
        return true;
    }();
    (void)once;
}

LoginViewController::~LoginViewController() {
    cv_protoUnregHandlerOf(this, Selector("rspLoginResult:"));
    platform::cancelPreviousPerformRequests(this);
}

void LoginViewController::registerForAnswers() { cv_protoRegHandlerOf(shared_from_this(), Selector("rspLoginResult:")); }

void LoginViewController::viewDidLoad() {
    registerForAnswers();
    cv_loadLogicModule(9);
    platform::ViewController::viewDidLoad();
    if (autoCheckButton) {
        if (auto title = autoCheckButton->titleLabel()) {
            title->setText("自动登录");
            title->setTextColor(cv_colorByR(153, 153, 153, 1));
        }
        autoCheckButton->setImgChecked(platform::Image::named("checkbox_select.png"));
        autoCheckButton->setImgUnchecked(platform::Image::named("checkbox_unselect.png"));
        if (auto box = autoCheckButton->checkboxImageView()) box->setFrame({0, -2, 27, 27});
        autoCheckButton->setChecked(autoCheckButton->checked());
    }
    for (const auto &field : {nameTextField, passwordTextField})
        if (field) field->setDelegate(shared_from_this());
    if (errorLabel) errorLabel->setHidden(true);
    if (loginBtn) loginBtn->setEnabled(true);
    rcRefOriginal = view()->frame();
    loadUserInfo();
}

bool LoginViewController::shouldAutorotateToInterfaceOrientation(int orientation) const {
    return orientation == platform::InterfaceOrientationLandscapeLeft ||
           orientation == platform::InterfaceOrientationLandscapeRight;
}

void LoginViewController::loadUserInfo() {
    (void)view();
    const Value preset = cv_protoCallGet(Selector("getPresetAccountInfo:"));
    if (!preset.isArray() || preset.count() != 4) return;
    if (nameTextField) nameTextField->setText(preset.at(0).stringValue());
    if (autoCheckButton) autoCheckButton->setChecked(preset.at(3).boolValue());
}

void LoginViewController::showLoginError(const std::string &message) {
    if (!errorLabel) return;
    errorLabel->setText(message);
    errorLabel->setHidden(false);
}

void LoginViewController::loginButtonClicked(const Value &sender) {
    if (!nameTextField || !passwordTextField) return;
    if (nameTextField->text().empty()) {
        nameTextField->becomeFirstResponder();
        showLoginError("请输入账号!");
        return;
    }
    if (passwordTextField->text().empty()) {
        passwordTextField->becomeFirstResponder();
        showLoginError("请输入密码!");
        return;
    }
    if (errorLabel) errorLabel->setHidden(true);
    doLogin();
    auto tagged = sender.objectAs<platform::View>();
    if (!tagged || tagged->tag() != 303)
        ReportManager::sharedInstance()->reportClick(10, Value(platform::Array{Value("user_info"), Value("user_login")}),
                                                     Value(), Value("login_button"));
}

void LoginViewController::doLogin() {
    const bool autoLogin = autoCheckButton && autoCheckButton->checked();
    const std::string account = platform::trimming(nameTextField->text(), platform::CharacterSet::WhitespaceAndNewline);
    if (account.empty()) {
        showLoginError("用户不存在");
        return;
    }
    cv_protoCallReq(Selector("reqLogin:"), Value(platform::Array{Value(account), Value(passwordTextField->text()),
                                                                 Value(true), Value(autoLogin)}));
    passwordTextField->resignFirstResponder();
    nameTextField->resignFirstResponder();
    startLoadingView();
    if (loginBtn) loginBtn->setEnabled(false);
}

void LoginViewController::startLoadingView() {
    if (!loadingView) return;
    loadingView->setHidden(false);
    if (loadingActivityIndicatorView) loadingActivityIndicatorView->startAnimating();
}

void LoginViewController::stopLoadingView() {
    if (!loadingView) return;
    loadingView->setHidden(true);
    if (loadingActivityIndicatorView) loadingActivityIndicatorView->stopAnimating();
}

void LoginViewController::rspLoginResult(const Value &answer) {
    stopLoadingView();
    if (loginBtn) loginBtn->setEnabled(true);
    if (!answer.isArray() || answer.count() < 3) return;
    if (answer.at(1).intValue() == 1) {
        std::string message = answer.at(2).stringValue();
        if (message.empty()) message = "登陆失败";
        showLoginError(message);
        if (message == "密码不正确" && passwordTextField) passwordTextField->becomeFirstResponder();
        if (message == "账号不存在" && nameTextField) nameTextField->becomeFirstResponder();
    } else if (errorLabel) {
        errorLabel->setHidden(true);
    }
    platform::NotificationCenter::defaultCenter().post("union_login_get_result");
}

void LoginViewController::becomeFirstResponderLater(const Value &field) {
    if (auto f = field.objectAs<platform::TextField>()) f->becomeFirstResponder();
}

bool LoginViewController::textFieldShouldReturn(platform::TextField &field) {
    if (&field == nameTextField.get()) {
        platform::performAfterDelay(shared_from_this(), Selector("becomeFirstResponderLater:"), Value(passwordTextField), 0.1);
        return false;
    }
    if (&field == passwordTextField.get()) {
        if (nameTextField->text().empty()) {
            platform::performAfterDelay(shared_from_this(), Selector("becomeFirstResponderLater:"), Value(nameTextField), 0.1);
            showLoginError("请输入账号!");
            return false;
        }
        if (passwordTextField->text().empty()) {
            showLoginError("请输入密码!");
            return false;
        }
    }
    return true;
}

bool LoginViewController::textFieldShouldClear(platform::TextField &) {
    if (errorLabel) errorLabel->setHidden(true);
    return true;
}

bool LoginViewController::textField_shouldChangeCharactersInRange_replacementString(platform::TextField &,
                                                                                    platform::Range,
                                                                                    const std::string &) {
    if (errorLabel) errorLabel->setHidden(true);
    return true;
}
