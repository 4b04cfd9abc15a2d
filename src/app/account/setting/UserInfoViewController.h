// The guest page of the user centre: the login form with the partner-login
// bar under it, shown in the account entry while nobody is logged in. After
// the form's own handling of a login answer, a successful login tells the
// user centre (addLoginedView: with 0), which swaps in the member page.
#pragma once

#include <memory>
#include <string>

#include "app/account/setting/LoginViewController.h"

class UnionLoginBarViewController;

class UserInfoViewController : public LoginViewController {
    PLATFORM_DECLARE_CLASS(UserInfoViewController)
public:
    UserInfoViewController();
    // From the layout file (the user centre names "UserInfoView"), with the
    // creation's registrations made: the form's, and the page's own second
    // registration for the login answer (a receiver is held once).
    static std::shared_ptr<UserInfoViewController> create(const std::string &nibName = "UserInfoView");
    ~UserInfoViewController() override;

    void viewDidLoad() override;
    void rspLoginResult(const platform::Value &answer) override;
    void registerButtonClicked(const platform::Value &sender);

    platform::ObjectPtr myParentViewController() const { return parent_.lock(); }
    void setMyParentViewController(const platform::ObjectPtr &parent) { parent_ = parent; }
    const std::shared_ptr<platform::Button> &registerBtn() const { return registerBtn_; }
    const std::shared_ptr<UnionLoginBarViewController> &unionLoginBarController() const { return unionLoginBar_; }

private:
    std::weak_ptr<platform::Object> parent_;
    std::shared_ptr<platform::Button> registerBtn_;
    std::shared_ptr<UnionLoginBarViewController> unionLoginBar_;
};
