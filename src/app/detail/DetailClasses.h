// The detail folder's classes by name, entered by the application's
// registration (root/AppClasses.cpp).
#pragma once

namespace lumo_app {

// The detail page and its comment record (detail/DetailClasses.cpp).
void registerDetailClasses();
// The stacked pages, their children until the account screens are built,
// and the video advertisement page (detail/StackedPageClasses.cpp).
void registerStackedPageClasses();

} // namespace lumo_app
