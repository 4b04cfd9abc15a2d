/*
 * Runs the form sheet that asks for the password of one shared computer. The host page sets the
 * title, the error flag and the delegate before presenting it, and viewDidLoad copies the first
 * two into the labels. The connect button and the keyboard's return key both end in onConnect,
 * which hands the password and title to the delegate and then dismisses the sheet. An empty
 * password keeps the sheet open with an error.
 */
#include "app/transfer/SharePasswordInputViewController.h"

#include "app/shell/AppDelegate.h"
#include "app/shell/UILayer.h"
#include "app/transfer/ShareAddComputerViewController.h"
#include "logic/ReportManager.h"
#include "platform/foundation/perform.h"

PLATFORM_DEFINE_CLASS(SharePasswordInputViewController, platform::ViewController)

using platform::Value;

namespace {

constexpr int kSharePasswordPageType = 3;
constexpr platform::CGFloat kSharePasswordFieldHeight = 42;
constexpr double kSharePasswordOldSystemFocusDelay = 0.5;
constexpr double kSharePasswordReturnDelay = 0.1;

Value sharePasswordPageIds() { return Value(platform::Array{Value("share_ConnectComputer")}); }

std::shared_ptr<UILayer> sharePasswordUILayer() {
    auto d = AppDelegate::shared();
    return d ? d->objUILayer() : nullptr;
}

} // namespace

// Both constructors call this; the static local makes the table fill once, since it belongs to the
// class. "onConnect" and "focusField" must be listed because delayed calls find them by selector.
void SharePasswordInputViewController::registerSharePasswordInputMethods() {
    static const bool once = [] {
        platform::Class &c = staticClass();
        c.add("connectButtonClicked:", &SharePasswordInputViewController::connectButtonClicked);
        c.add("cancelButtonClicked:", &SharePasswordInputViewController::cancelButtonClicked);
        c.add("textFieldExit:", &SharePasswordInputViewController::textFieldExit);
        c.add("onConnect", &SharePasswordInputViewController::onConnect);
        c.add("focusField", &SharePasswordInputViewController::focusField);
        c.outlet("hostNameLabel", &SharePasswordInputViewController::hostNameLabel_);
        c.outlet("passwordInputTextField", &SharePasswordInputViewController::passwordInputTextField_);
        c.outlet("errorLabel", &SharePasswordInputViewController::errorLabel_);
        return true;
    }();
    (void)once;
}

SharePasswordInputViewController::SharePasswordInputViewController() { registerSharePasswordInputMethods(); }

SharePasswordInputViewController::SharePasswordInputViewController(const std::string &nibName)
    : ViewController(std::optional<std::string>(nibName)) {
    registerSharePasswordInputMethods();
}

// A delayed focusField or onConnect may still be waiting when the sheet goes, so it is cancelled
// here.
SharePasswordInputViewController::~SharePasswordInputViewController() { platform::cancelPreviousPerformRequests(this); }

void SharePasswordInputViewController::viewDidLoad() {
    ViewController::viewDidLoad();
    if (passwordInputTextField_) {
        platform::Rect f = passwordInputTextField_->frame();
        f.size.height = kSharePasswordFieldHeight;
        passwordInputTextField_->setFrame(f);
    }
    // The title and the error flag are read at this one point. Setting them after the view has
    // loaded changes nothing on screen, so the host page must do it before presenting.
    if (hostNameLabel_) hostNameLabel_->setText(hostNameString_);
    if (errorLabel_) errorLabel_->setHidden(!isShowError_);
    // The old system gets the keyboard 0.5 s later through a delayed call. Elsewhere the field is
    // focused at once, and viewDidAppear tries again if that did not take.
    if (shareInputPageIsOldSystem())
        platform::performAfterDelay(shared_from_this(), platform::Selector("focusField"), Value(),
                                    kSharePasswordOldSystemFocusDelay);
    else
        focusField();
    ReportManager::sharedInstance()->reportPV(kSharePasswordPageType, sharePasswordPageIds(), Value());
}

void SharePasswordInputViewController::viewDidUnload() {
    ViewController::viewDidUnload();
    hostNameLabel_.reset();
    passwordInputTextField_.reset();
    errorLabel_.reset();
}

void SharePasswordInputViewController::viewDidAppear(bool animated) {
    ViewController::viewDidAppear(animated);
    if (!shareInputPageIsOldSystem() && passwordInputTextField_ && !passwordInputTextField_->isFirstResponder()) focusField();
}

bool SharePasswordInputViewController::shouldAutorotateToInterfaceOrientation(int orientation) const {
    return orientation == platform::InterfaceOrientationLandscapeLeft ||
           orientation == platform::InterfaceOrientationLandscapeRight;
}

void SharePasswordInputViewController::focusField() {
    if (passwordInputTextField_) passwordInputTextField_->becomeFirstResponder();
}

void SharePasswordInputViewController::connectButtonClicked(const Value &) {
    onConnect();
    ReportManager::sharedInstance()->reportClick(kSharePasswordPageType, sharePasswordPageIds(), Value(),
                                                 Value("connect"));
}

void SharePasswordInputViewController::cancelButtonClicked(const Value &) {
    sharePasswordInputViewCancelButtonClicked();
    ReportManager::sharedInstance()->reportClick(kSharePasswordPageType, sharePasswordPageIds(), Value(),
                                                 Value("cancel"));
    if (auto ui = sharePasswordUILayer()) ui->dismissModalFormSheetAnimated(false);
}

// The return key goes through the same onConnect as the button, 0.1 s later, so the text field
// finishes its own event before the sheet can be dismissed.
void SharePasswordInputViewController::textFieldExit(const Value &) {
    platform::performAfterDelay(shared_from_this(), platform::Selector("onConnect"), Value(), kSharePasswordReturnDelay);
}

void SharePasswordInputViewController::onConnect() {
    // Holds the page until the method ends, because the delegate call and the dismissal can give
    // up other references to it.
    const auto keep = shared_from_this();
    const std::string password = passwordInputTextField_ ? passwordInputTextField_->text() : std::string();
    // Nothing is sent for an empty password: the error shows, the field gets the keyboard back and
    // the sheet stays open.
    if (password.empty()) {
        if (errorLabel_) {
            errorLabel_->setHidden(false);
            errorLabel_->setText("请输入密码");
            errorLabel_->setTextColor(platform::Color::redColor());
        }
        focusField();
        return;
    }
    // The title travels with the password so that the host page can compare it with the entry now
    // selected. The delegate is called before the dismissal.
    connectHostByPassword(Value(platform::Array{Value(password), Value(hostNameString_)}));
    if (auto ui = sharePasswordUILayer()) ui->dismissModalFormSheetAnimated(false);
}

// The delegate is held weakly and tested by a cast, so a host page that is gone, or an object
// without this protocol, makes the call do nothing.
void SharePasswordInputViewController::connectHostByPassword(const Value &passwordAndTitle) {
    if (auto d = std::dynamic_pointer_cast<SharePasswordInputViewControllerDelegate>(delegate_.lock()))
        d->connectHostByPassword(passwordAndTitle);
}

void SharePasswordInputViewController::sharePasswordInputViewCancelButtonClicked() {
    if (auto d = std::dynamic_pointer_cast<SharePasswordInputViewControllerDelegate>(delegate_.lock()))
        d->sharePasswordInputViewCancelButtonClicked();
}
