// The transfer screens' classes by name: the PC share pages, their models,
// the desktop-player transfer controller and the small pages they open.
#pragma once

namespace lumo_app {
void registerTransferClasses();
}
