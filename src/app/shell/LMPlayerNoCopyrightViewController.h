// Placeholder of the player's no-copyright overlay (a title without rights for wireless devices): the overlay made from the main bundle's layout
// file "LMPlayerNoCopyrightViewController", a page saying it is not built yet.
#pragma once

#include <optional>
#include <string>

#include "platform/ui/view_controller.h"

class LMPlayerNoCopyrightViewController : public platform::ViewController {
    PLATFORM_DECLARE_CLASS(LMPlayerNoCopyrightViewController)
public:
    LMPlayerNoCopyrightViewController() = default;
    explicit LMPlayerNoCopyrightViewController(std::optional<std::string> nibName) : platform::ViewController(std::move(nibName)) {}
};
