// The kit's bars and controls as a group: their registration by name (for
// layout files), the tab bar items' setters and the framework's navigation
// hooks.
#pragma once

#include <string>

#include "platform/foundation/object.h"
#include "platform/gfx/image.h"

namespace lumo_widgets {

// Enters the bars' and controls' classes in the registry, replaces the
// title and image setters of every tab bar item (they keep what they have),
// and installs the kit's navigation controller and back button in the
// framework's modal-page hooks. Called once by registerClasses().
void registerBarWidgets();

// A bar's background as the bars draw it: the current context moved down by
// height and flipped, then the picture's whole bitmap drawn into rect in
// image space (upright when the bar is height high). Nothing without a
// picture or a context.
void drawBarBackgroundFlipped(const platform::Rect &rect, const platform::ImagePtr &image, float height);

// The first top-level object of the framework's resource bundle's layout
// file name, loaded without an owner; nullptr without the bundle or the file.
platform::ObjectPtr firstObjectOfResourceFile(const std::string &name);

} // namespace lumo_widgets
