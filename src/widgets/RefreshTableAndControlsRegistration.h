// Enters the kit's refresh strips, table controllers, overlay, rating view
// and check controls in the class registry by name. Called once from the
// kit's registration.
#pragma once

namespace lumo_widgets {

void registerRefreshTableAndControlClasses();

} // namespace lumo_widgets
