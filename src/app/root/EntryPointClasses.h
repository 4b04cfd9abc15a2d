// The entry points' classes by name (root/EntryPointClasses.cpp).
#pragma once

namespace lumo_app {

// The More page, the detail presenter and the channel bar's More lists.
void registerEntryPointClasses();

} // namespace lumo_app
