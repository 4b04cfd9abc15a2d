// The login page stacked over the application (the player's login overlay
// and a detail page open it on the stacked-page scroller): the login form
// with the partner-login bar, a learn-more button that shows the cloud help
// page, and its own end of a successful login: it asks its stacked page to
// remove it and posts "ilmLoginSuccess".
#pragma once

#include <memory>

#include "app/account/setting/LoginViewController.h"
#include "app/account/setting/ScrollPageViewDelegate.h"

class UnionLoginBarViewController;

class UserLoginViewController : public LoginViewController {
    PLATFORM_DECLARE_CLASS(UserLoginViewController)
public:
    // Finds its layout file by its class name.
    UserLoginViewController();
    // Creates the page and registers it for login answers.
    static std::shared_ptr<UserLoginViewController> init();

    void viewDidLoad() override;
    void learnMoreButtonClicked(const platform::Value &sender);
    void loginButtonClicked(const platform::Value &sender) override;
    void RegsiterButtonClicked(const platform::Value &sender);
    void rspLoginResult(const platform::Value &answer) override;

    // The stacked page that holds this page (not retained).
    std::shared_ptr<platform::Object> scrollPageViewDelegate() const { return scrollPageViewDelegate_.lock(); }
    void setScrollPageViewDelegate(const std::shared_ptr<platform::Object> &d) { scrollPageViewDelegate_ = d; }
    int showPath() const { return showPath_; }
    void setShowPath(int path) { showPath_ = path; }

    std::shared_ptr<platform::Button> registBtn;
    const std::shared_ptr<UnionLoginBarViewController> &unionLoginBarController() const { return unionLoginBarController_; }

    // The notification this page posts after each successful login.
    static constexpr const char *kLoginSuccessNotification = "ilmLoginSuccess";

private:
    std::weak_ptr<platform::Object> scrollPageViewDelegate_;
    int showPath_ = 0;
    std::shared_ptr<UnionLoginBarViewController> unionLoginBarController_;
};
