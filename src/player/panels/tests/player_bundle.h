// The panels' tests read the assembled bundle (layout files and pictures)
// and need the player's classes entered by name.
#pragma once

#include "platform/foundation/environment.h"
#include "player/screen/LumoPlayerClasses.h"

namespace panels_test {

inline void usePlayerBundle() {
    platform::Bundle::main().setBundlePath(LUMO_BUNDLE_DIR);
    lumo_player_ui::registerClasses();
}

}  // namespace panels_test
