// Presentation helpers offered to every view controller: a form sheet of the
// presented controller's own size centred on a container, a full-screen
// modal presentation, and a few questions about the receiver.
#pragma once

#include <memory>

#include "platform/ui/view_controller.h"

// A form sheet of the controller's own view size, centred on the receiver's
// view.
void lumo_presentModalViewControllerWithFormSheet(platform::ViewController &receiver,
                                                  const std::shared_ptr<platform::ViewController> &controller,
                                                  bool animated);
// The same, centred on container's bounds (whole points: the fractions of
// the origin are cut off).
void lumo_presentModalViewControllerWithFormSheet(platform::ViewController &receiver,
                                                  const std::shared_ptr<platform::ViewController> &controller,
                                                  const std::shared_ptr<platform::View> &container, bool animated);
// Presentation style full screen (0), presented modally from the receiver.
void lumo_presentFullScreenModalViewController(platform::ViewController &receiver,
                                               const std::shared_ptr<platform::ViewController> &controller,
                                               bool animated);
// The receiver's view is loaded and lies in a window.
bool lumo_isCurrentVisible(const platform::ViewController &receiver);
// Loads the receiver's view.
void lumo_preloadView(platform::ViewController &receiver);
// The presenting controller where there is one, else the parent.
std::shared_ptr<platform::ViewController> lumo_parentViewController(const platform::ViewController &receiver);
