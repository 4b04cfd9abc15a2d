// The search screens' classes by name, entered by the application's
// registration (root/AppClasses.cpp).
#pragma once

namespace lumo_app {

void registerSearchClasses();

} // namespace lumo_app
