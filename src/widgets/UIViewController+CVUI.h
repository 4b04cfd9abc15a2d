// Controller helpers: presenting a page as a centred, undimmed form sheet or
// full screen, whether a controller is on screen, loading its view without
// showing it, and the controller that shows it. Main thread.
#pragma once

#include <memory>

#include "platform/ui/view_controller.h"

// Presents page from presenter as a form sheet of the page view's own size
// (read from its bounds before presenting, which loads it), centred on
// containerView's bounds centre (the point (0, 0) for no view) with its
// origin cut to whole points; from system version 7.0 the sheet's container
// is clear, below it loses its backdrop (its first subview); the window's
// second subview (the dimming view behind a form sheet) turns white with
// alpha 0, so the page behind stays undimmed.
void cv_presentModalViewControllerWithFormSheet(const std::shared_ptr<platform::ViewController> &presenter,
                                                const std::shared_ptr<platform::ViewController> &page,
                                                const std::shared_ptr<platform::View> &containerView, bool animated);
// The same centred on the presenter's own view.
void cv_presentModalViewControllerWithFormSheet(const std::shared_ptr<platform::ViewController> &presenter,
                                                const std::shared_ptr<platform::ViewController> &page, bool animated);
// Presents page full screen from presenter.
void cv_presentFullScreenModalViewController(const std::shared_ptr<platform::ViewController> &presenter,
                                             const std::shared_ptr<platform::ViewController> &page, bool animated);

// Whether the controller's view is loaded and in a window; asking never
// loads the view.
bool cv_isCurrentVisible(const platform::ViewController &controller);
// Loads the controller's view (touching it and its window) without showing it.
void cv_preloadView(platform::ViewController &controller);
// The controller that shows this one: the presenting controller, which
// every controller of this platform can tell (for a page inside a presented
// container, the container's presenter); nil when none was presented.
std::shared_ptr<platform::ViewController> cv_parentViewController(const platform::ViewController &controller);
