// The recommendation home page's classes and the small shared views, entered
// in the class registry by name (layout files make them by name).
#pragma once

namespace lumo_app {
void registerRcmmdClasses();
}
