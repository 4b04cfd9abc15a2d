// Registration of the loading indicator, the long-text bubble and the two
// small views that layout files place (the frosted background and the
// aspect-fit image view).
#pragma once

namespace lumo_widgets {

// Enters them in the class registry by name. Called by registerClasses().
void registerLoadingAndBubbleClasses();

} // namespace lumo_widgets
