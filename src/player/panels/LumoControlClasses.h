// Enters the player controls' classes (sliders, pop-up, title label,
// pickers, message box) in the class registry; layout files name them.
#pragma once

namespace lumo_player_ui {
void registerControlClasses();
}
