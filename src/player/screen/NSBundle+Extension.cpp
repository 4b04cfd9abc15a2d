/*
 * Finds the player's resource bundle once, on first use, thread-safely.
 */
#include "player/screen/NSBundle+Extension.h"

std::shared_ptr<platform::Bundle> myResourcesBundle() {
    static const std::shared_ptr<platform::Bundle> bundle = platform::Bundle::named("LumoPlayer.bundle");
    return bundle;
}
