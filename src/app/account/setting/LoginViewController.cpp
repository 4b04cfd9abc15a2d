/*
 * Runs a login form from typed text to the answer. A click goes through loginButtonClicked, which
 * checks the fields, to doLogin, which sends the request and puts the form into its waiting state;
 * rspLoginResult ends that state and reports success or failure. A session notice enters the same
 * waiting state without using the fields. Forms share one weak pointer, g_loginDealer, which
 * textFieldShouldBeginEditing sets and which decides whether a failed answer's text appears here.
 * registerForAnswers must have run before an answer or a session notice can arrive.
 */
#include "app/account/setting/LoginViewController.h"

#include <cstdio>

#include "app/account/setting/UserRegisterViewController.h"
#include "framework/CV/CVProtoCenter.h"
#include "logic/ReportManager.h"
#include "platform/foundation/notification_center.h"
#include "platform/foundation/perform.h"
#include "platform/foundation/strings.h"
#include "platform/gfx/image.h"
#include "platform/ui/application.h"
#include "platform/ui/window.h"
#include "widgets/UIColor+CVUI.h"

PLATFORM_DEFINE_CLASS(LoginViewController, platform::ViewController)

using platform::Selector;
using platform::Value;

namespace {
// The form the user last began editing.
std::weak_ptr<platform::Object> g_loginDealer;
} // namespace

// The class is a parameter so that a subclass can put the same outlets and actions on its own
// class object. The text-field selectors are only declared by name, while the actions are bound to
// methods.
void LoginViewController::registerFormMembers(platform::Class &c) {
    c.outlet("nameTextField", &LoginViewController::nameTextField);
    c.outlet("passwordTextField", &LoginViewController::passwordTextField);
    c.outlet("autoCheckButton", &LoginViewController::autoCheckButton);
    c.outlet("loginBtn", &LoginViewController::loginBtn);
    c.outlet("errorLabel", &LoginViewController::errorLabel);
    c.outlet("loadingView", &LoginViewController::loadingView);
    c.outlet("loadingActivityIndicatorView", &LoginViewController::loadingActivityIndicatorView);
    c.add<LoginViewController>("loginButtonClicked:", &LoginViewController::loginButtonClicked);
    c.add<LoginViewController>("backgroundClicked:", &LoginViewController::backgroundClicked);
    c.add<LoginViewController>("autoLoginButtonClicked:", &LoginViewController::autoLoginButtonClicked);
    c.add<LoginViewController>("rspLoginResult:", &LoginViewController::rspLoginResult);
    c.add<LoginViewController>("becomeFirstResponderLater:", &LoginViewController::becomeFirstResponderLater);
    c.declare("textFieldShouldBeginEditing:");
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

// Undoes what registerForAnswers set up and cancels the delayed focus moves of
// textFieldShouldReturn. It passes the bare pointer because shared_from_this no longer works
// during destruction.
LoginViewController::~LoginViewController() {
    cv_protoUnregHandlerOf(this, Selector("rspLoginResult:"));
    if (sessionObserver_) platform::NotificationCenter::defaultCenter().removeObserver(sessionObserver_);
    platform::cancelPreviousPerformRequests(this);
}

void LoginViewController::registerForAnswers() {
    cv_protoRegHandlerOf(shared_from_this(), Selector("rspLoginResult:"));
    // A non-zero id means the notice is already observed; a second observer would start each
    // session login twice.
    if (sessionObserver_) return;
    // The observer captures the form weakly. A strong capture would keep the form alive through
    // its own observer, and the destructor that removes the observer would never run.
    std::weak_ptr<LoginViewController> weak = std::static_pointer_cast<LoginViewController>(shared_from_this());
    // The partner page posts the session array as the notice's value.
    sessionObserver_ = platform::NotificationCenter::defaultCenter().addObserver(
        kSessionNotification, [weak](const std::string &, const Value &session) {
            if (auto self = weak.lock()) self->loadwithSessionidNotification(session);
        });
}

void LoginViewController::viewDidLoad() {
    // Registration comes first because loadUserInfo, at the end of this method, may send a login,
    // whose answer needs a handler.
    registerForAnswers();
    cv_loadLogicModule(9);
    platform::ViewController::viewDidLoad();
    if (autoCheckButton) {
        if (auto title = autoCheckButton->titleLabel()) {
            title->setText("自动登录");
            title->setTextColor(platform::Color::rgba(0.6f, 0.6f, 0.6f, 1));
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
    // Taken before loadUserInfo, since a login started there reaches restoreOffset, which compares
    // the view's frame with this one.
    rcRefOriginal = view()->frame();
    loadUserInfo();
}

// The outlets are null from here until the view loads again, which is why the other methods test
// them before use.
void LoginViewController::viewDidUnload() {
    platform::ViewController::viewDidUnload();
    nameTextField.reset();
    passwordTextField.reset();
    autoCheckButton.reset();
    loginBtn.reset();
    errorLabel.reset();
    loadingView.reset();
    loadingActivityIndicatorView.reset();
    memorizeLoginDealer(nullptr);
}

void LoginViewController::viewWillDisappear(bool animated) {
    platform::ViewController::viewWillDisappear(animated);
    memorizeLoginDealer(nullptr);
}

void LoginViewController::viewDidDisappear(bool animated) {
    platform::ViewController::viewDidDisappear(animated);
    memorizeLoginDealer(nullptr);
}

bool LoginViewController::shouldAutorotateToInterfaceOrientation(int orientation) const {
    return orientation == platform::InterfaceOrientationLandscapeLeft ||
           orientation == platform::InterfaceOrientationLandscapeRight;
}

// Works as getter and setter in one. The application object stands for a question and returns the
// present dealer; null clears the mark for all forms; another object replaces it. A dealer that
// has been destroyed locks to null and so counts as none.
platform::ObjectPtr LoginViewController::memorizeLoginDealer(const platform::ObjectPtr &object) {
    platform::ObjectPtr dealer = g_loginDealer.lock();
    // The test for a non-null object keeps a null argument, which means clear, from being taken
    // for the application object.
    if ((object && object == std::static_pointer_cast<platform::Object>(platform::Application::sharedApplication())) ||
        object == dealer)
        return dealer;
    g_loginDealer = object;
    return object;
}

// The null test matters: after an unload both outlets are null, and a null field would otherwise
// match them.
bool LoginViewController::isMyTextField(const platform::TextField *field) const {
    return field && (field == nameTextField.get() || field == passwordTextField.get());
}

// isViewLoaded is asked first so that a mere visibility check does not make the view load.
bool LoginViewController::isFormVisible() {
    return isViewLoaded() && view()->window() && !view()->isHidden();
}

void LoginViewController::showError(const std::string &message) {
    if (!errorLabel) return;
    errorLabel->setText(message);
    errorLabel->setHidden(false);
}

// Every form gets the answer, so a form that is not the dealer returns without a trace. The two
// known texts are compared exactly and move the focus to the field to correct; any other text is
// only shown.
void LoginViewController::dealWithResponderWhenLoginFailed(const std::string &message) {
    if (memorizeLoginDealer(platform::Application::sharedApplication()).get() != this) return;
    showError(message);
    if (message == "密码不正确" && passwordTextField) passwordTextField->becomeFirstResponder();
    else if (message == "账号不存在" && nameTextField) nameTextField->becomeFirstResponder();
}

// Asking for the view first makes sure it is loaded and the outlets are connected. The preset must
// be an array of exactly four values, with the account at 0 and the auto-login flag at 3; anything
// else leaves the form as it is.
void LoginViewController::loadUserInfo() {
    (void)view();
    const Value preset = cv_protoCallGet(Selector("getPresetAccountInfo:"));
    if (!preset.isArray() || preset.count() != 4) return;
    if (nameTextField) nameTextField->setText(preset.at(0).stringValue());
    const bool autoLogin = preset.at(3).boolValue();
    if (autoCheckButton) autoCheckButton->setChecked(autoLogin);
    // Only a password typed already logs in again: the remembered one is
    // never put back into the field.
    if (autoLogin && passwordTextField && !passwordTextField->text().empty()) loginButtonClicked(Value());
}

// The account is checked before the password, so with both empty only the account message appears.
// These messages go straight to showError, without the dealer test, because the action took place
// on this very form.
void LoginViewController::loginButtonClicked(const Value &sender) {
    if (!nameTextField || !passwordTextField) return;
    if (nameTextField->text().empty()) {
        nameTextField->becomeFirstResponder();
        showError("请输入账号!");
        return;
    }
    if (passwordTextField->text().empty()) {
        passwordTextField->becomeFirstResponder();
        showError("请输入密码!");
        return;
    }
    if (errorLabel) errorLabel->setHidden(true);
    restoreOffset();
    doLogin();
    auto tagged = sender.objectAs<platform::View>();
    // A sender that is not a view, such as the empty value from loadUserInfo, is reported as a
    // click too; only a view tagged 303 is left out.
    if (!tagged || tagged->tag() != 303)
        ReportManager::sharedInstance()->reportClick(10, Value(platform::Array{Value("user_info"), Value("user_login")}),
                                                     Value(), Value("login_button"));
}

// The fields give up the keyboard first, because restoreOffset does nothing while either of them
// is being edited.
void LoginViewController::backgroundClicked(const Value &) {
    if (nameTextField) nameTextField->resignFirstResponder();
    if (passwordTextField) passwordTextField->resignFirstResponder();
    restoreOffset();
}

// A missing check box is stored as auto-login off.
void LoginViewController::autoLoginButtonClicked(const Value &) {
    cv_protoCallGet(Selector("setUserAutoLogin:"), Value(autoCheckButton && autoCheckButton->checked()));
}

// Both fields must exist, which loginButtonClicked has checked. The account is trimmed and the
// password is sent as typed: " bob " logs in as "bob". An account of blanks alone passes the
// caller's empty test and is stopped here after trimming.
void LoginViewController::doLogin() {
    const bool autoLogin = autoCheckButton && autoCheckButton->checked();
    const std::string account = platform::trimming(nameTextField->text(), platform::CharacterSet::WhitespaceAndNewline);
    if (account.empty()) {
        dealWithResponderWhenLoginFailed("用户不存在");
        return;
    }
    cv_protoCallReq(Selector("reqLogin:"), Value(platform::Array{Value(account), Value(passwordTextField->text()),
                                                                 Value(true), Value(autoLogin)}));
    passwordTextField->resignFirstResponder();
    nameTextField->resignFirstResponder();
    startLoadingView();
    // The button stays disabled until rspLoginResult enables it, so a second tap cannot send
    // another request meanwhile.
    if (loginBtn) loginBtn->setEnabled(false);
}

// The session value is passed on unchanged and the text fields are not consulted. The answer comes
// back through rspLoginResult, as for a typed login.
void LoginViewController::loadwithSessionidNotification(const Value &session) {
    cv_protoCallReq(Selector("reqSessionLogin:"), session);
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

// Does nothing when no keyboard offset was recorded, the view is not loaded or the frame is
// already the original one. It also leaves the form where it is while a field is being edited, as
// the keyboard is still up.
void LoginViewController::restoreOffset() {
    if (offsetWhileKeyboardShow == 0 || !isViewLoaded() || view()->frame() == rcRefOriginal) return;
    if ((nameTextField && nameTextField->isFirstResponder()) ||
        (passwordTextField && passwordTextField->isFirstResponder()))
        return;
    platform::View::beginAnimations("ResizeForKeyboard");
    platform::View::setAnimationDuration(0.3);
    view()->setFrame(rcRefOriginal);
    platform::View::commitAnimations();
}

void LoginViewController::rspLoginResult(const Value &answer) {
    // The waiting state ends before the answer's shape is checked, so even a malformed answer
    // leaves the form usable.
    stopLoadingView();
    if (loginBtn) loginBtn->setEnabled(true);
    if (!answer.isArray() || answer.count() < 3) return;
    // Value 1 at index 1 means failure and any other value counts as success. The text is at index
    // 2; an empty one is replaced, so a failure always has something to say.
    if (answer.at(1).intValue() == 1) {
        std::string message = answer.at(2).stringValue();
        if (message.empty()) message = "登陆失败";
        dealWithResponderWhenLoginFailed(message);
        if (isFormVisible()) ReportManager::sharedInstance()->reportAction(Value("user_login_failed"), Value());
    } else {
        if (errorLabel) errorLabel->setHidden(true);
        // With the dealer cleared, a later failed answer shows on no form until the user begins
        // editing a field again.
        memorizeLoginDealer(nullptr);
        // Each live form gets the answer, so only a visible one reports it, which keeps hidden
        // forms from reporting the same login.
        if (isFormVisible()) {
            const Value member = cv_protoCallGet(Selector("getMemberInfo:"));
            if (!member.isArray()) return;
            char data[512];
            // For flags 1 and 2 and the name bob this gives
            // "usercenter_logined_isvip_1_beryltype_2_username_bob". snprintf cuts a long name so
            // that the text fits in 511 bytes and its terminator.
            std::snprintf(data, sizeof data, "usercenter_logined_isvip_%d_beryltype_%d_username_%s",
                          static_cast<int>(member.at(7).intValue()), static_cast<int>(member.at(12).intValue()),
                          member.at(1).stringValue().c_str());
            ReportManager::sharedInstance()->reportAction(Value("user_login_succ"), Value(std::string(data)));
        }
    }
    // Posted after a failure as well as after a success and without a value, so a listener learns
    // only that an answer was handled.
    platform::NotificationCenter::defaultCenter().post(kResultNotification);
}

// Target of the delayed focus moves; a value that holds no text field is ignored.
void LoginViewController::becomeFirstResponderLater(const Value &field) {
    if (auto f = field.objectAs<platform::TextField>()) f->becomeFirstResponder();
}

bool LoginViewController::textFieldShouldBeginEditing(platform::TextField &field) {
    if (isMyTextField(&field)) memorizeLoginDealer(shared_from_this());
    return true;
}

// Return in the account field moves on to the password. Return in the password field goes back to
// an empty account or asks for an empty password, and is accepted once both are filled. The focus
// moves are delayed by 0.1 seconds so that they happen after this call has returned. No login is
// sent from here.
bool LoginViewController::textFieldShouldReturn(platform::TextField &field) {
    if (&field == nameTextField.get()) {
        platform::performAfterDelay(shared_from_this(), Selector("becomeFirstResponderLater:"), Value(passwordTextField),
                                    0.1);
        return false;
    }
    if (&field == passwordTextField.get()) {
        if (!nameTextField || nameTextField->text().empty()) {
            platform::performAfterDelay(shared_from_this(), Selector("becomeFirstResponderLater:"), Value(nameTextField),
                                        0.1);
            showError("请输入账号!");
            return false;
        }
        if (passwordTextField->text().empty()) {
            showError("请输入密码!");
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
    // Any edit hides the old message, which spoke of the text before the change; the edit itself
    // is always allowed.
    if (errorLabel) errorLabel->setHidden(true);
    return true;
}
