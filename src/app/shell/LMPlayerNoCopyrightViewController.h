// The player's no-copyright overlay: covers the player when the chosen
// online title may not be played on wireless devices, and offers the
// title's page on the mobile web site in the system browser. The player
// layer makes it from the main bundle's layout
// "LMPlayerNoCopyrightViewController", hands the title to its player logic,
// shows and hides it. Main thread.
#pragma once

#include <optional>
#include <string>

#include "platform/ui/view_controller.h"

class LMPlayerNoCopyrightViewController : public platform::ViewController {
    PLATFORM_DECLARE_CLASS(LMPlayerNoCopyrightViewController)
public:
    LMPlayerNoCopyrightViewController() : LMPlayerNoCopyrightViewController(std::nullopt) {}
    explicit LMPlayerNoCopyrightViewController(std::optional<std::string> nibName);

    // The button: with any network the title's web page opens in the
    // browser; without one the alert "网络未连接！".
    void gotoWebAction();
};
