// The account-and-password login form every login page derives from (the
// stacked login page, the VIP channel's login gate). It validates the two
// fields, sends the login through the account logic and shows the answer.
//
// The whole form (the class-wide dealer of several live forms, session
// logins from the partner page, the keyboard offset's slide back, the
// success and failure action reports) comes with the user centre; until then
// this is its smallest working part: the outlets, validation, the request,
// the loading cover and the answer's error line.
#pragma once

#include <memory>
#include <string>

#include "platform/ui/activity_indicator_view.h"
#include "platform/ui/button.h"
#include "platform/ui/label.h"
#include "platform/ui/text_input.h"
#include "platform/ui/view_controller.h"
#include "widgets/CVCheckButton.h"

class LoginViewController : public platform::ViewController, public platform::TextFieldDelegate {
    PLATFORM_DECLARE_CLASS(LoginViewController)
public:
    LoginViewController();
    explicit LoginViewController(std::optional<std::string> nibName);
    ~LoginViewController() override;

    // Registers the form for login answers (held once, so calling it again
    // changes nothing). Every creator calls it; the view's load does too.
    void registerForAnswers();

    void viewDidLoad() override;
    bool shouldAutorotateToInterfaceOrientation(int orientation) const override;

    virtual void loginButtonClicked(const platform::Value &sender);
    // Fills the account field and the check box from the remembered account.
    virtual void loadUserInfo();
    virtual void rspLoginResult(const platform::Value &answer);
    void doLogin();
    void startLoadingView();
    void stopLoadingView();
    void showLoginError(const std::string &message);

    bool textFieldShouldReturn(platform::TextField &field) override;
    bool textFieldShouldClear(platform::TextField &) override;
    bool textField_shouldChangeCharactersInRange_replacementString(platform::TextField &, platform::Range,
                                                                   const std::string &) override;
    void becomeFirstResponderLater(const platform::Value &field);

    int offsetWhileKeyboardShow = 0;
    platform::Rect rcRefOriginal;
    std::shared_ptr<platform::TextField> nameTextField;
    std::shared_ptr<platform::TextField> passwordTextField;
    std::shared_ptr<CVCheckButton> autoCheckButton;
    std::shared_ptr<platform::Button> loginBtn;
    std::shared_ptr<platform::Label> errorLabel;
    std::shared_ptr<platform::View> loadingView;
    std::shared_ptr<platform::ActivityIndicatorView> loadingActivityIndicatorView;

    // The form's outlets and actions, for the subclasses' classes.
    static void registerFormMembers(platform::Class &c);
};
