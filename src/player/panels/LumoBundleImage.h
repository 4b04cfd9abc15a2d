// A picture of the player's resource bundle by name (type "png", read by
// full path), or nullptr when the bundle or the file is missing. Pictures
// keep scale 1: the panels draw them at half their pixel size themselves.
#pragma once

#include <memory>
#include <string>

#include "platform/gfx/image.h"

std::shared_ptr<platform::Image> lumoBundleImage(const std::string &name);
