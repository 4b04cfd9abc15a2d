// The VIP channel's page for a member without VIP rights (the channel's
// empty-list view): a tap on its website label opens the VIP web site.
#pragma once

#include <memory>

#include "platform/ui/label.h"
#include "platform/ui/view_controller.h"

class ChannelNoVipViewController : public platform::ViewController {
    PLATFORM_DECLARE_CLASS(ChannelNoVipViewController)
public:
    // Finds its layout file by its class name.
    ChannelNoVipViewController();

    void viewDidLoad() override;
    void gotoWebsite(const platform::Value &sender);

    std::shared_ptr<platform::Label> websiteLabel;
};
