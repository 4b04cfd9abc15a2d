// The cloud page's login form: the account login form with the partner-login
// bar and a link to the cloud's help page. It tells the cloud page when a
// login starts (the input passed the form's check); the cloud page places
// it and hears the login's result itself.
#pragma once

#include <memory>

#include "app/account/setting/LoginViewController.h"

class UnionLoginBarViewController;

class NimboLoginViewDelegate {
public:
    virtual ~NimboLoginViewDelegate() = default;
    virtual void onNimboDoLogin() = 0;
};

class NimboLoginViewController : public LoginViewController {
    PLATFORM_DECLARE_CLASS(NimboLoginViewController)
public:
    explicit NimboLoginViewController(std::optional<std::string> nibName = std::string("NimboLoginViewController"));

    void viewDidLoad() override;
    bool shouldAutorotateToInterfaceOrientation(int orientation) const override;
    void loginButtonClicked(const platform::Value &sender) override;
    void learnMoreButtonClicked(const platform::Value &sender);

    // The cloud page; not owned.
    std::weak_ptr<NimboLoginViewDelegate> delegate;
    const std::shared_ptr<UnionLoginBarViewController> &unionLoginBarController() const { return unionLoginBarController_; }

private:
    std::shared_ptr<UnionLoginBarViewController> unionLoginBarController_;
};
