// The home page's guide overlay, from its layout file; a tap on its
// background takes it away. Nothing shows it yet.
#pragma once

#include "platform/ui/view_controller.h"

class RcmmdGuideViewController : public platform::ViewController {
    PLATFORM_DECLARE_CLASS(RcmmdGuideViewController)
public:
    RcmmdGuideViewController();
    void backgroundClicked(const platform::Value &sender);
};
