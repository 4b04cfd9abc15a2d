// The kit's bars and controls as a group: their registration by name (for
// layout files), the tab bar items' setters and the framework's navigation
// hooks.
#pragma once

namespace lumo_widgets {

// Enters the bars' and controls' classes in the registry, replaces the
// title and image setters of every tab bar item (they keep what they have),
// and installs the kit's navigation controller and back button in the
// framework's modal-page hooks. Called once by registerClasses().
void registerBarWidgets();

} // namespace lumo_widgets
