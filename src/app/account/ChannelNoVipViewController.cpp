/*
 * Opens the VIP web site when the page's label is tapped. A label has no action of its own, so
 * viewDidLoad attaches a tap recogniser that calls gotoWebsite by name; the address comes from the
 * login gate's class, which keeps both pages on one site.
 */
#include "app/account/ChannelNoVipViewController.h"

#include "app/account/ChannelLoginViewController.h"
#include "logic/ReportManager.h"
#include "platform/ui/application.h"
#include "platform/ui/gesture.h"

PLATFORM_DEFINE_CLASS(ChannelNoVipViewController, platform::ViewController)

using platform::Value;

ChannelNoVipViewController::ChannelNoVipViewController()
    : platform::ViewController(std::optional<std::string>("ChannelNoVipViewController")) {
    static const bool once = [] {
        platform::Class &c = staticClass();
        c.outlet("websiteLabel", &ChannelNoVipViewController::websiteLabel);
        c.add<ChannelNoVipViewController>("gotoWebsite:", &ChannelNoVipViewController::gotoWebsite);
        return true;
    }();
    (void)once;
}

void ChannelNoVipViewController::viewDidLoad() {
    platform::ViewController::viewDidLoad();
    // A layout without the label leaves the page with nothing to tap.
    if (!websiteLabel) return;
    // The selector must match the name entered in the constructor.
    websiteLabel->addGestureRecognizer(
        std::make_shared<platform::TapGestureRecognizer>(shared_from_this(), platform::Selector("gotoWebsite:")));
}

void ChannelNoVipViewController::gotoWebsite(const Value &) {
    ReportManager::sharedInstance()->reportClick(2, Value(platform::Array{Value("channel_no_vip_view")}), Value(),
                                                 Value("jump_to_vip_button"));
    platform::Application::sharedApplication()->openURL(ChannelLoginViewController::vipWebsiteAddress());
}
