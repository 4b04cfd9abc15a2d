// The VIP channel's login gate, laid over the channel's grid while nobody is
// logged in: the login form with the partner-login bar and a button that
// opens the VIP web site in the browser. The channel page creates and places
// it and removes it after a successful login.
#pragma once

#include <memory>
#include <string>

#include "app/account/setting/LoginViewController.h"

class UnionLoginBarViewController;

class ChannelLoginViewController : public LoginViewController {
    PLATFORM_DECLARE_CLASS(ChannelLoginViewController)
public:
    // Finds its layout file by its class name.
    ChannelLoginViewController();

    void viewDidLoad() override;
    void loginButtonClicked(const platform::Value &sender) override;
    void websiteButtonClicked(const platform::Value &sender);

    std::shared_ptr<platform::Button> websiteButton;
    const std::shared_ptr<UnionLoginBarViewController> &unionLoginBarController() const { return unionLoginBarController_; }

    // The root page of the VIP web site.
    static std::string vipWebsiteAddress();

private:
    std::shared_ptr<UnionLoginBarViewController> unionLoginBarController_;
};
