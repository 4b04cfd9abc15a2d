/*
 * Runs the registration form, from checking the input to showing the outcome. The register button
 * checks for empty fields, then doRegister trims and checks the name, sends the request and puts
 * the page into a waiting state. The answer comes back through rspRegisterResult, which ends that
 * state and either asks the holder to remove the page or shows a message. The error label is
 * shared by the input checks and the refusals, and is hidden again as soon as the user edits a
 * field.
 */
#include "app/account/setting/UserRegisterViewController.h"

#include "app/account/HelpViewController.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/UILayer.h"
#include "framework/CV/CVProtoCenter.h"
#include "platform/foundation/perform.h"
#include "platform/foundation/strings.h"
#include "platform/gfx/image.h"
#include "widgets/UIColor+CVUI.h"
#include "widgets/UIViewController+CVUI.h"

PLATFORM_DEFINE_CLASS(UserRegisterViewController, platform::ViewController)

using platform::Selector;
using platform::Value;

UserRegisterViewController::UserRegisterViewController()
    : platform::ViewController(std::optional<std::string>("UserRegisterViewController")) {
    // Binds outlets and actions to the class on the first construction. The three text field names
    // at the end are declared without a function, as their methods are overridden through the
    // delegate interface.
    static const bool once = [] {
        platform::Class &c = staticClass();
        c.outlet("nameTextField", &UserRegisterViewController::nameTextField);
        c.outlet("passwordTextField", &UserRegisterViewController::passwordTextField);
        c.outlet("passwordOpenBtn", &UserRegisterViewController::passwordOpenBtn);
        c.outlet("autoCheckButton", &UserRegisterViewController::autoCheckButton);
        c.outlet("registerBtn", &UserRegisterViewController::registerBtn);
        c.outlet("errorLabel", &UserRegisterViewController::errorLabel);
        c.outlet("loadingView", &UserRegisterViewController::loadingView);
        c.outlet("loadingActivityIndicatorView", &UserRegisterViewController::loadingActivityIndicatorView);
        c.add<UserRegisterViewController>("registerButtonClicked:", &UserRegisterViewController::registerButtonClicked);
        c.add<UserRegisterViewController>("secureButtonClicked:", &UserRegisterViewController::secureButtonClicked);
        c.add<UserRegisterViewController>("agreeButtonClicked:", &UserRegisterViewController::agreeButtonClicked);
        c.add<UserRegisterViewController>("protocolButtonClicked:", &UserRegisterViewController::protocolButtonClicked);
        c.add<UserRegisterViewController>("rspRegisterResult:", &UserRegisterViewController::rspRegisterResult);
        c.add<UserRegisterViewController>("becomeFirstResponderLater:",
                                          &UserRegisterViewController::becomeFirstResponderLater);
        c.declare("textFieldShouldReturn:");
        c.declare("textFieldShouldClear:");
        c.declare("textField:shouldChangeCharactersInRange:replacementString:");
        return true;
    }();
    (void)once;
}

UserRegisterViewController::~UserRegisterViewController() {
    // Passes the raw pointer because shared_from_this() no longer yields an owner once destruction
    // has begun.
    cv_protoUnregHandlerOf(this, Selector("rspRegisterResult:"));
    platform::cancelPreviousPerformRequests(this);
}

std::shared_ptr<UserRegisterViewController> UserRegisterViewController::init() {
    auto page = std::make_shared<UserRegisterViewController>();
    page->registerForAnswers();
    return page;
}

// Needs a shared_ptr that already owns the page, which is why init() calls it after make_shared
// and the constructor does not call it.
void UserRegisterViewController::registerForAnswers() {
    cv_protoRegHandlerOf(shared_from_this(), Selector("rspRegisterResult:"));
}

void UserRegisterViewController::viewDidLoad() {
    registerForAnswers();
    platform::ViewController::viewDidLoad();
    if (autoCheckButton) {
        if (auto title = autoCheckButton->titleLabel()) {
            title->setText("我已阅读并同意");
            title->setTextColor(cv_colorByR(153, 153, 153, 1));
        }
        autoCheckButton->setImgChecked(platform::Image::named("checkbox_select.png"));
        autoCheckButton->setImgUnchecked(platform::Image::named("checkbox_unselect.png"));
        if (auto box = autoCheckButton->checkboxImageView()) box->setFrame({0, -2, 27, 27});
        autoCheckButton->setChecked(true);
    }
    // As delegate of both fields the page hears Return, clearing and each edit, which the focus
    // moves and the hiding of the error label depend on.
    for (const auto &field : {nameTextField, passwordTextField})
        if (field) field->setDelegate(shared_from_this());
    if (errorLabel) errorLabel->setHidden(true);
}

bool UserRegisterViewController::shouldAutorotateToInterfaceOrientation(int orientation) const {
    return orientation == platform::InterfaceOrientationLandscapeLeft ||
           orientation == platform::InterfaceOrientationLandscapeRight;
}

void UserRegisterViewController::startLoadingView() {
    // Without the loading view nothing happens at all; the activity indicator is not started on
    // its own.
    if (!loadingView) return;
    loadingView->setHidden(false);
    if (loadingActivityIndicatorView) loadingActivityIndicatorView->startAnimating();
}

void UserRegisterViewController::stopLoadingView() {
    if (!loadingView) return;
    loadingView->setHidden(true);
    if (loadingActivityIndicatorView) loadingActivityIndicatorView->stopAnimating();
}

void UserRegisterViewController::showError(const std::string &message) {
    if (!errorLabel) return;
    errorLabel->setText(message);
    errorLabel->setHidden(false);
}

// Focus goes to the name field whatever the reason, so also for a refusal about the password such
// as 6004.
void UserRegisterViewController::dealWithResponderWhenRegisterFailed(const std::string &message) {
    showError(message);
    if (nameTextField) nameTextField->becomeFirstResponder();
}

// Target of the delayed calls in textFieldShouldReturn; the field to focus travels as the
// argument, and a value that holds no text field is ignored.
void UserRegisterViewController::becomeFirstResponderLater(const Value &field) {
    if (auto f = field.objectAs<platform::TextField>()) f->becomeFirstResponder();
}

bool UserRegisterViewController::textFieldShouldReturn(platform::TextField &field) {
    if (&field == nameTextField.get()) {
        // The delay moves the focus after this delegate call has returned, not in the middle of
        // the field's own handling of Return.
        platform::performAfterDelay(shared_from_this(), Selector("becomeFirstResponderLater:"), Value(passwordTextField),
                                    0.1);
        return false;
    }
    if (&field == passwordTextField.get()) {
        // The name is tested before the password, so with both fields empty the user is sent back
        // to the name and sees the message about the account.
        if (nameTextField && nameTextField->text().empty()) {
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
    return true; // Return never registers
}

bool UserRegisterViewController::textFieldShouldClear(platform::TextField &) {
    if (errorLabel) errorLabel->setHidden(true);
    return true;
}

bool UserRegisterViewController::textField_shouldChangeCharactersInRange_replacementString(platform::TextField &,
                                                                                           platform::Range,
                                                                                           const std::string &) {
    // Any edit makes the message on show out of date, so it goes; returning true lets the edit
    // through unchanged.
    if (errorLabel) errorLabel->setHidden(true);
    return true;
}

void UserRegisterViewController::registerButtonClicked(const Value &) {
    if (!nameTextField || !passwordTextField) return;
    // Tests the text as typed. A name of blanks alone passes here and is refused in doRegister,
    // after trimming.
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
    doRegister();
}

void UserRegisterViewController::doRegister() {
    const std::string name = platform::trimming(nameTextField->text(), platform::CharacterSet::WhitespaceAndNewline);
    if (name.empty()) {
        dealWithResponderWhenRegisterFailed("用户名不能为空");
        return;
    }
    // Looks for an '@' anywhere in the name and nothing more; a finer verdict on the address comes
    // with the answer, as code 6001.
    if (name.find('@') == std::string::npos) {
        dealWithResponderWhenRegisterFailed("用户名不是有效的邮箱地址");
        return;
    }
    // The request takes its values by position, the trimmed name first and the password second.
    cv_protoCallReq(Selector("reqRegister:"), Value(platform::Array{Value(name), Value(passwordTextField->text())}));
    passwordTextField->resignFirstResponder();
    nameTextField->resignFirstResponder();
    startLoadingView();
    // A disabled button keeps a second press from sending the same request again;
    // rspRegisterResult enables it.
    if (registerBtn) registerBtn->setEnabled(false);
}

// Maps the known refusal codes to fixed texts. An empty result means the code is not in the list,
// which tells rspRegisterResult to look for a text in the answer itself.
std::string UserRegisterViewController::refusalMessage(int64_t code) {
    switch (code) {
    case 6001: return "邮箱地址或手机号码或旧账号不正确";
    case 6002: return "邮箱地址或手机号码或旧账号已被绑定";
    case 6003: return "密码为简单密码，不符合要求";
    case 6004: return "密码长度不正确";
    case 6009: return "参数错误或数据为空";
    case 6011: return "注册ip异常";
    default: return std::string();
    }
}

void UserRegisterViewController::rspRegisterResult(const Value &answer) {
    // The waiting state ends before the answer is examined, so a malformed answer cannot leave the
    // page stuck with its loading view up and the button disabled.
    stopLoadingView();
    if (registerBtn) registerBtn->setEnabled(true);
    // An empty or non-array answer stops here: no message is shown and the page stays open for
    // another try.
    if (!answer.isArray() || answer.count() == 0) return;
    const int64_t code = answer.at(0).intValue();
    if (code == 0) {
        const auto keep = shared_from_this(); // the stacked page may let this page go
        platform::tell<ScrollPageViewDelegate>(scrollPageViewDelegate_, Selector("removeRegisterViewFromSuperView"),
                                               [](ScrollPageViewDelegate &d) { d.removeRegisterViewFromSuperView(); });
        return;
    }
    std::string message = refusalMessage(code);
    // The fixed text wins over the one sent along. With [6003, "x"] the user sees the text for
    // 6003, with [7000, "busy"] sees "busy", and with [7000] the message is empty.
    if (message.empty()) message = answer.count() > 1 ? answer.at(1).stringValue() : std::string();
    dealWithResponderWhenRegisterFailed(message);
}

// Switches the password between masked and plain text. secureFlag_ is 1 while it is masked and
// must change together with the field's secure entry setting, since it alone decides which way the
// next press goes.
void UserRegisterViewController::secureButtonClicked(const Value &) {
    if (!passwordTextField) return;
    if (secureFlag_ == 1) {
        if (passwordOpenBtn)
            passwordOpenBtn->setImage(platform::Image::named("register_password_close"), platform::kControlStateNormal);
        // Focus is given up before the entry mode changes and taken back afterwards, so the mode
        // does not switch in the middle of editing.
        passwordTextField->resignFirstResponder();
        passwordTextField->setSecureTextEntry(false);
        passwordTextField->becomeFirstResponder();
        secureFlag_ = 0;
    } else {
        if (passwordOpenBtn)
            passwordOpenBtn->setImage(platform::Image::named("register_password_open"), platform::kControlStateNormal);
        // Going back to masked text, the field is disabled around the change instead, and must be
        // enabled again before it can take the focus.
        passwordTextField->setEnabled(false);
        passwordTextField->setSecureTextEntry(true);
        passwordTextField->setEnabled(true);
        passwordTextField->becomeFirstResponder();
        secureFlag_ = 1;
    }
}

void UserRegisterViewController::agreeButtonClicked(const Value &) {
    // Reads the box's state without changing it. A missing box counts as not agreed, which leaves
    // the register button disabled.
    agreeCheck_ = autoCheckButton && autoCheckButton->checked() ? 1 : 0;
    if (registerBtn) registerBtn->setEnabled(agreeCheck_ == 1);
}

void UserRegisterViewController::protocolButtonClicked(const Value &) {
    auto help = HelpViewController::initWithNibName("HelpViewController");
    help->setFileName("protocol.html");
    cv_preloadView(*help);
    auto delegate = AppDelegate::shared();
    // Without an application delegate or its UI layer the help page is not shown and is released
    // when the function returns.
    if (auto ui = delegate ? delegate->objUILayer() : nullptr) ui->presentFullScreenModalViewWith(help, true);
}
