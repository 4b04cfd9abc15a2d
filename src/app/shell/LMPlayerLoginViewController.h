// Placeholder of the player's login overlay (a VIP title asks the member to sign in): the overlay made from the main bundle's layout
// file "LMPlayerLoginViewController", a page saying it is not built yet.
#pragma once

#include <optional>
#include <string>

#include "platform/ui/view_controller.h"

class LMPlayerLoginViewController : public platform::ViewController {
    PLATFORM_DECLARE_CLASS(LMPlayerLoginViewController)
public:
    LMPlayerLoginViewController() = default;
    explicit LMPlayerLoginViewController(std::optional<std::string> nibName) : platform::ViewController(std::move(nibName)) {}
};
