// The registration page, stacked on the stacked-page scroller: an account
// name (an e-mail address), a password with a show-password button, the
// agreement check box beside a button that opens the user agreement, and a
// register button. It checks the fields, sends the registration through the
// account logic, shows the answer's error line and, on success, asks its
// stacked page to remove it (the account logic then logs the new account in).
#pragma once

#include <memory>
#include <string>

#include "app/account/setting/ScrollPageViewDelegate.h"
#include "platform/ui/activity_indicator_view.h"
#include "platform/ui/button.h"
#include "platform/ui/label.h"
#include "platform/ui/text_input.h"
#include "platform/ui/view_controller.h"
#include "widgets/CVCheckButton.h"

class UserRegisterViewController : public platform::ViewController, public platform::TextFieldDelegate {
    PLATFORM_DECLARE_CLASS(UserRegisterViewController)
public:
    // Finds its layout file by its class name; the password starts hidden.
    UserRegisterViewController();
    ~UserRegisterViewController() override;
    // Creates the page and registers it for registration answers.
    static std::shared_ptr<UserRegisterViewController> init();
    // Registration answers reach this page (held once). The view's load
    // registers too.
    void registerForAnswers();

    void viewDidLoad() override;
    bool shouldAutorotateToInterfaceOrientation(int orientation) const override;

    void registerButtonClicked(const platform::Value &sender);
    void secureButtonClicked(const platform::Value &sender);
    void agreeButtonClicked(const platform::Value &sender);
    void protocolButtonClicked(const platform::Value &sender);
    void rspRegisterResult(const platform::Value &answer);
    void startLoadingView();
    void stopLoadingView();
    // Shows the message, and puts the cursor in the name field.
    void dealWithResponderWhenRegisterFailed(const std::string &message);

    bool textFieldShouldReturn(platform::TextField &field) override;
    bool textFieldShouldClear(platform::TextField &) override;
    bool textField_shouldChangeCharactersInRange_replacementString(platform::TextField &, platform::Range,
                                                                   const std::string &) override;
    void becomeFirstResponderLater(const platform::Value &field);

    // The stacked page that holds this page (not retained).
    std::shared_ptr<platform::Object> scrollPageViewDelegate() const { return scrollPageViewDelegate_.lock(); }
    void setScrollPageViewDelegate(const std::shared_ptr<platform::Object> &d) { scrollPageViewDelegate_ = d; }
    int showPath() const { return showPath_; }
    void setShowPath(int path) { showPath_ = path; }
    int secureFlag() const { return secureFlag_; }
    int agreeCheck() const { return agreeCheck_; }

    // The error line of a service refusal code, or "" for a code outside
    // the table (the answer's own message is shown then).
    static std::string refusalMessage(int64_t code);

    std::shared_ptr<platform::TextField> nameTextField;
    std::shared_ptr<platform::TextField> passwordTextField;
    std::shared_ptr<platform::Button> passwordOpenBtn;
    std::shared_ptr<CVCheckButton> autoCheckButton;
    std::shared_ptr<platform::Button> registerBtn;
    std::shared_ptr<platform::Label> errorLabel;
    std::shared_ptr<platform::View> loadingView;
    std::shared_ptr<platform::ActivityIndicatorView> loadingActivityIndicatorView;

private:
    void doRegister();
    void showError(const std::string &message);

    std::weak_ptr<platform::Object> scrollPageViewDelegate_;
    int secureFlag_ = 1;
    int agreeCheck_ = 1;
    int showPath_ = 0;
};
