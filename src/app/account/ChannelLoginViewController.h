// The login page laid over the VIP channel. Not built yet: its view (the
// layout file of its name) says that logging in is not available yet, and
// loadUserInfo fills in nothing.
#pragma once

#include "platform/ui/view_controller.h"

class ChannelLoginViewController : public platform::ViewController {
    PLATFORM_DECLARE_CLASS(ChannelLoginViewController)
public:
    ChannelLoginViewController();
    // Fills the page with the remembered account: nothing to fill yet.
    virtual void loadUserInfo() {}
};
