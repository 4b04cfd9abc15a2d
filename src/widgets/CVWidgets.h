// The widget kit as a library: its registration enters its classes in the
// class registry by name and installs them in the framework's creation
// hooks, so that the framework's services make the kit's widgets.
#pragma once

namespace lumo_widgets {

// Enters "CVGifImageView" and "CVAnimatedGifFrame" (with the UI platform's
// classes) and installs the animated image view of the loading animations.
// Once per process; later calls do nothing.
void registerClasses();

} // namespace lumo_widgets
