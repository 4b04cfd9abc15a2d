/*
 * Shows controllers modally and answers where a controller stands. The short form-sheet call hands
 * the receiver's own view to the longer one as container. That one presents first, because the
 * sheet it reshapes is the superview the controller's view has after presenting; then it sizes and
 * centres the sheet.
 */
#include "player/panels/UIViewController+Lumo.h"

#include <cmath>

#include "platform/ui/window.h"

void lumo_presentModalViewControllerWithFormSheet(platform::ViewController &receiver,
                                                  const std::shared_ptr<platform::ViewController> &controller,
                                                  bool animated) {
    lumo_presentModalViewControllerWithFormSheet(receiver, controller, receiver.view(), animated);
}

void lumo_presentModalViewControllerWithFormSheet(platform::ViewController &receiver,
                                                  const std::shared_ptr<platform::ViewController> &controller,
                                                  const std::shared_ptr<platform::View> &container, bool animated) {
    if (!controller) return;
    controller->setModalPresentationStyle(2);
    controller->setModalTransitionStyle(0);
    // Read before presenting, which may resize the view; sheet and view both get this size below.
    const platform::Size size = controller->view()->bounds().size;
    receiver.presentModalViewController(controller, animated);
    auto sheet = controller->view()->superview();
    // With no superview the controller stays presented as the platform laid it out.
    if (!sheet) return;
    platform::Rect f = sheet->frame();
    f.size = size;
    sheet->setFrame(f);
    controller->view()->setFrame({0, 0, size.width, size.height});
    if (container) {
        const platform::Rect cb = container->bounds();
        sheet->setCenter({cb.size.width / 2, cb.size.height / 2});
    }
    f = sheet->frame();
    // A sheet 541 wide centred on x 512 starts at 241.5 and is moved to 241.
    f.origin = {std::floor(f.origin.x), std::floor(f.origin.y)};
    sheet->setFrame(f);
    if (!sheet->subviews().empty()) {
        // The copy keeps the view alive while it leaves the list.
        auto first = sheet->subviews().front();
        first->removeFromSuperview();
    }
    if (receiver.isViewLoaded()) {
        // Index 1 exists from two subviews on; white with alpha 0 is clear.
        if (platform::Window *w = receiver.view()->window(); w && w->subviews().size() > 1)
            w->subviews()[1]->setBackgroundColor(platform::Color::white(1, 0));
    }
}

void lumo_presentFullScreenModalViewController(platform::ViewController &receiver,
                                               const std::shared_ptr<platform::ViewController> &controller,
                                               bool animated) {
    if (!controller) return;
    controller->setModalPresentationStyle(0);
    receiver.presentModalViewController(controller, animated);
}

bool lumo_isCurrentVisible(const platform::ViewController &receiver) {
    auto &r = const_cast<platform::ViewController &>(receiver);
    // isViewLoaded() comes first, since view() would load the view just to answer.
    return r.isViewLoaded() && r.view()->window() != nullptr;
}

void lumo_preloadView(platform::ViewController &receiver) { (void)receiver.view()->window(); }

std::shared_ptr<platform::ViewController> lumo_parentViewController(const platform::ViewController &receiver) {
    if (auto p = receiver.presentingViewController()) return p;
    return receiver.parentViewController();
}
