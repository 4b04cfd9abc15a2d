// The account-and-password login form every login page derives from (the
// guest page of the user centre, the stacked login page, the VIP channel's
// login gate). It validates the two fields, sends the login through the
// account logic, shows the answer, remembers the auto-login choice, fills
// in the remembered account and starts a session login when the partner
// page hands over a session.
//
// Several forms can be alive at once and every one receives every login
// answer; the class-wide dealer marks the form whose fields the user last
// began editing, and only the dealer shows failure texts. The dealer is
// held weakly: a form that goes is no longer the dealer.
#pragma once

#include <memory>
#include <string>

#include "platform/ui/activity_indicator_view.h"
#include "platform/ui/button.h"
#include "platform/ui/label.h"
#include "platform/ui/text_input.h"
#include "platform/ui/view_controller.h"
#include "widgets/CVCheckButton.h"

class UserRegisterViewController;

class LoginViewController : public platform::ViewController, public platform::TextFieldDelegate {
    PLATFORM_DECLARE_CLASS(LoginViewController)
public:
    LoginViewController();
    explicit LoginViewController(std::optional<std::string> nibName);
    ~LoginViewController() override;

    // The creation's registrations, once the form is held by a shared
    // pointer: the login answer (held once, so a second call changes
    // nothing) and the partner page's session notice. Every creator calls
    // it; the view's load does too.
    void registerForAnswers();

    void viewDidLoad() override;
    void viewDidUnload() override;
    void viewWillDisappear(bool animated) override;
    void viewDidDisappear(bool animated) override;
    bool shouldAutorotateToInterfaceOrientation(int orientation) const override;

    // ---- actions ----
    virtual void loginButtonClicked(const platform::Value &sender);
    virtual void backgroundClicked(const platform::Value &sender);
    virtual void autoLoginButtonClicked(const platform::Value &sender);

    // ---- steps ----
    // Fills the account field and the check box from the remembered account
    // and logs in again when auto-login is on and a password is typed.
    virtual void loadUserInfo();
    void doLogin();
    virtual void rspLoginResult(const platform::Value &answer);
    void startLoadingView();
    void stopLoadingView();
    void restoreOffset();
    bool isMyTextField(const platform::TextField *field) const;
    // Makes object the dealer and returns it; the application object, or
    // the dealer itself, only asks (the dealer stays).
    static platform::ObjectPtr memorizeLoginDealer(const platform::ObjectPtr &object);
    // Shows message on the form when it is the dealer.
    void dealWithResponderWhenLoginFailed(const std::string &message);
    // The partner page's session: [session id, user id].
    void loadwithSessionidNotification(const platform::Value &session);
    // The form's view is in a window and not hidden.
    bool isFormVisible();

    // ---- text-field delegate ----
    bool textFieldShouldBeginEditing(platform::TextField &field) override;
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
    std::shared_ptr<UserRegisterViewController> userRegisterCtl;

    // The form's outlets and actions, for the subclasses' classes.
    static void registerFormMembers(platform::Class &c);

    // The notices between the forms and the partner page.
    static constexpr const char *kSessionNotification = "union_login_with_session_id";
    static constexpr const char *kResultNotification = "union_login_get_result";

private:
    void showError(const std::string &message);
    int sessionObserver_ = 0;
};
