/*
 * Adds a partner-login bar and a web-site button to the shared login form. The constructor enters
 * the outlet and the action by name, so that the layout file can be tied to them; viewDidLoad lets
 * the base form finish and then lays the bar's view over it. Both button handlers send their click
 * report before they act, so a login attempt is counted even when it fails afterwards.
 */
#include "app/account/ChannelLoginViewController.h"

#include "app/account/unionLogin/UnionLoginBarViewController.h"
#include "logic/ReportManager.h"
#include "platform/foundation/service_hosts.h"
#include "platform/ui/application.h"

PLATFORM_DEFINE_CLASS(ChannelLoginViewController, LoginViewController)

using platform::Value;

namespace {
constexpr int kChannelGatePageType = 2;
} // namespace

ChannelLoginViewController::ChannelLoginViewController()
    : LoginViewController(std::optional<std::string>("ChannelLoginViewController")) {
    // A function-local static runs its initialiser on the first construction only, so the names
    // are entered once however many gates are created.
    static const bool once = [] {
        platform::Class &c = staticClass();
        registerFormMembers(c);
        c.outlet("websiteButton", &ChannelLoginViewController::websiteButton);
        c.add<ChannelLoginViewController>("websiteButtonClicked:", &ChannelLoginViewController::websiteButtonClicked);
        return true;
    }();
    (void)once;
}

std::string ChannelLoginViewController::vipWebsiteAddress() {
    return platform::serviceBaseAddress(platform::ServiceHostKind::VipWebSite) + "/";
}

void ChannelLoginViewController::viewDidLoad() {
    LoginViewController::viewDidLoad();
    // A repeated call finds the controller set and adds no second bar. The bar covers x 350 to 674
    // and y 356 to 446 of the gate.
    if (!unionLoginBarController_) {
        unionLoginBarController_ = UnionLoginBarViewController::initWithNibName("UnionLoginBarViewController");
        unionLoginBarController_->view()->setFrame({350, 356, 324, 90});
        view()->addSubview(unionLoginBarController_->view());
    }
}

void ChannelLoginViewController::loginButtonClicked(const Value &sender) {
    ReportManager::sharedInstance()->reportClick(kChannelGatePageType,
                                                 Value(platform::Array{Value("channel_vip_loginView")}), Value(),
                                                 Value("login_button"));
    LoginViewController::loginButtonClicked(sender);
}

void ChannelLoginViewController::websiteButtonClicked(const Value &) {
    ReportManager::sharedInstance()->reportClick(kChannelGatePageType,
                                                 Value(platform::Array{Value("channel_vip_loginView")}), Value(),
                                                 Value("jump_to_vip_button"));
    platform::Application::sharedApplication()->openURL(vipWebsiteAddress());
}
