// The page shown in the VIP channel to a user without VIP rights: a plain
// view from the layout file of its name.
#pragma once

#include "platform/ui/view_controller.h"

class ChannelNoVipViewController : public platform::ViewController {
    PLATFORM_DECLARE_CLASS(ChannelNoVipViewController)
public:
    ChannelNoVipViewController();
};
