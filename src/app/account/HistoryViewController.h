// The play-history pop-up. Not built yet: show gives a notice that the
// play history is not available yet instead of laying its view over the
// root controller.
#pragma once

#include "platform/ui/view_controller.h"

class HistoryViewController : public platform::ViewController {
    PLATFORM_DECLARE_CLASS(HistoryViewController)
public:
    HistoryViewController();
    virtual void show();
    // How many times show was asked of this pop-up.
    int shown() const { return shown_; }

private:
    int shown_ = 0;
};
