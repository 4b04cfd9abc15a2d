// The player's resource bundle: "LumoPlayer.bundle" in the application's
// main bundle, where the player's pictures (files of type "png") and its
// screens' layout files live.
#pragma once

#include <memory>

#include "platform/foundation/environment.h"

// Looked up in the main bundle at the first call and answered again on
// every later call, also when it was missing (nil then).
std::shared_ptr<platform::Bundle> myResourcesBundle();
