/*
 * Presents controllers as form sheets or full screen, and answers where a controller stands in the
 * presentation. The form sheet path is the involved one: it sets the style, notes the page's size,
 * presents, and then reshapes the views that presenting has put around the page. Those later steps
 * rely on the order of the container's and the window's subviews, and each is skipped when its
 * view is not there.
 */
#include "widgets/UIViewController+CVUI.h"

#include <cmath>
#include <cstdlib>

#include "platform/foundation/environment.h"
#include "platform/ui/window.h"
#include "widgets/UIView+x.h"

using platform::ViewController;

namespace {
// The system version as a float: its leading number ("7.1.2" reads 7.1).
float systemVersion() {
    // "10.3" reads as 10.3 and so compares above 7, which a comparison of text would get wrong.
    // Text without a leading number reads as 0 and counts as an old system.
    const std::string v = platform::Device::current().systemVersion();
    return std::strtof(v.c_str(), nullptr);
}
} // namespace

void cv_presentModalViewControllerWithFormSheet(const std::shared_ptr<ViewController> &presenter,
                                                const std::shared_ptr<ViewController> &page,
                                                const std::shared_ptr<platform::View> &containerView, bool animated) {
    if (!presenter || !page) return;
    page->setModalPresentationStyle(platform::ModalPresentationFormSheet);
    page->setModalTransitionStyle(platform::ModalTransitionCoverVertical);
    // Kept as a copy, so whatever presenting does to the view's bounds cannot change the size used
    // below.
    const platform::Size sheet = page->view()->bounds().size;
    presenter->presentModalViewController(page, animated);

    if (auto container = page->view()->superview()) {
        // The size has to be set before the centre: setSize keeps the origin, so resizing
        // afterwards would move the centre away.
        setSize(*container, sheet);
        container->setCenter(containerView ? boundsCenter(*containerView) : platform::Point{0, 0});
        platform::Rect f = container->frame();
        // Centring an odd size can leave a half point, such as 100.5, which is cut to 100. The cut
        // is towards zero, so -3.5 becomes -3.
        f.origin = {std::trunc(f.origin.x), std::trunc(f.origin.y)};
        container->setFrame(f);
        if (systemVersion() >= 7.0f) {
            container->setBackgroundColor(platform::Color::clearColor());
        } else if (auto backdrop = viewAtIndex(*container, 0)) {
            backdrop->removeFromSuperview();
        }
    }
    // Index 1 is read only after the count shows that there is a second subview.
    if (platform::Window *window = presenter->view()->window(); window && window->subviews().size() > 1)
        window->subviews()[1]->setBackgroundColor(platform::Color::white(1, 0));
}

void cv_presentModalViewControllerWithFormSheet(const std::shared_ptr<ViewController> &presenter,
                                                const std::shared_ptr<ViewController> &page, bool animated) {
    // Tested here as well because the presenter's view is read before the other overload can make
    // its own test.
    if (!presenter) return;
    cv_presentModalViewControllerWithFormSheet(presenter, page, presenter->view(), animated);
}

void cv_presentFullScreenModalViewController(const std::shared_ptr<ViewController> &presenter,
                                             const std::shared_ptr<ViewController> &page, bool animated) {
    if (!presenter || !page) return;
    page->setModalPresentationStyle(platform::ModalPresentationFullScreen);
    presenter->presentModalViewController(page, animated);
}

bool cv_isCurrentVisible(const ViewController &controller) {
    if (!controller.isViewLoaded()) return false;
    // The loaded test above has to come first, since view() would otherwise load the view. The
    // cast is there because view() is not a const method.
    return const_cast<ViewController &>(controller).view()->window() != nullptr;
}

void cv_preloadView(ViewController &controller) { (void)controller.view()->window(); }

std::shared_ptr<ViewController> cv_parentViewController(const ViewController &controller) {
    // A page inside a presented container (a navigation controller) is
    // presented by whoever presented the container.
    if (auto presenter = controller.presentingViewController()) return presenter;
    // Goes up one parent at a time, so the nearest ancestor with a presenter decides.
    for (auto parent = controller.parentViewController(); parent; parent = parent->parentViewController())
        if (auto presenter = parent->presentingViewController()) return presenter;
    return nullptr;
}
