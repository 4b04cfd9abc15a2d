// The player component as a library: its registration enters the player
// screen's and panels' classes in the class registry by name
// ("LumoPlayerViewController", "LumoVideoView", "LumoCloseViewController",
// ...), so that layout files make their views by name.
#pragma once

namespace lumo_player_ui {

// Once per process; later calls do nothing.
void registerClasses();

} // namespace lumo_player_ui
