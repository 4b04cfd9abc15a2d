// The application as a library: its registration enters the app shell's
// classes and the screens' in the class registry by name ("AppDelegate",
// "AppViewController", "CVMoreSegmentedControl", ...), with the widget
// kit's, so that the host creates the delegate and layout files their
// views by name. It is defined on the top floor (root/AppClasses.cpp),
// where every folder's registration is known.
#pragma once

namespace lumo_app {

// Once per process; later calls do nothing.
void registerClasses();

} // namespace lumo_app
