// Registration of the list widgets: the horizontal tables, the paged view
// and its indicator, the grids, the refresh table and grid, and the
// go-to-top button.
#pragma once

namespace lumo_widgets {

// Enters the list widgets in the class registry by name, so that layout
// files make them. Called by registerClasses().
void registerListWidgetClasses();

} // namespace lumo_widgets
