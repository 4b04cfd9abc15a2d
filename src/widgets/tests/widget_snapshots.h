// What the widget tests share: the look configuration of a launched
// application (over the bundle this build assembles) and the pictures each
// case leaves behind for people to look at (never compared).
#pragma once

#include <string>

#include "platform/gfx/image.h"

namespace widget_tests {

// Resets the framework and names the loading animation, the refresh arrows
// and the check pictures of the assembled bundle in its configuration.
void configureLook();
// Writes image as NAME.png into the build's widget artefacts folder.
void writeSnapshot(const std::string &name, const platform::ImagePtr &image);

} // namespace widget_tests
