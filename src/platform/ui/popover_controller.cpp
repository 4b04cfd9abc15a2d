/*
 * Shows a view controller's view in a window's popover level, inside a container that draws a box
 * with an arrow. Presenting picks a direction and frame, then builds the container and a
 * window-wide view beneath it that catches touches elsewhere. Dismissal by code and by a touch
 * outside end in the same teardown, but only the touch path talks to the delegate. A non-null
 * container_ means the popover is up. Drawing and layout share one box calculation, so they agree
 * on the arrow's strip.
 */
#include "platform/ui/popover_controller.h"

#include <algorithm>
#include <cmath>

#include "platform/gfx/context.h"
#include "platform/gfx/image.h"
#include "platform/ui/window.h"

namespace platform {

PLATFORM_DEFINE_CLASS_NAMED(PopoverController, "UIPopoverController", Object)
PLATFORM_DEFINE_CLASS_NAMED(PopoverContainerView, "UIPopoverView", View)

namespace {

// The window-wide view under a popover's container: a touch on it is a
// touch outside the popover.
class OutsideView : public View {
public:
    explicit OutsideView(const Rect &frame, std::weak_ptr<PopoverController> popover)
        : View(frame), popover_(std::move(popover)) {}
    void touchesBegan(const TouchSet &, Event *) override {
        if (auto p = popover_.lock()) p->userTouchedOutside();
    }
    // Empty bodies end the touch here; the Responder defaults would pass it on to the next
    // responder.
    void touchesMoved(const TouchSet &, Event *) override {}
    void touchesEnded(const TouchSet &, Event *) override {}
    void touchesCancelled(const TouchSet &, Event *) override {}

private:
    // Weak because the controller owns this view through outside_; a strong pointer would keep
    // both alive for good.
    std::weak_ptr<PopoverController> popover_;
};

// The box (container minus the arrow's strip) for an arrow direction.
Rect boxRect(const Rect &b, unsigned arrow) {
    // The strip lies on the side the arrow points to. A 336 x 509 container with the arrow up
    // gives a box at y 13, 336 x 496. Right and unlisted values share the default, as they do in
    // drawRect.
    switch (arrow) {
    case kPopoverArrowDirectionUp: return {0, kPopoverArrowSize, b.size.width, b.size.height - kPopoverArrowSize};
    case kPopoverArrowDirectionDown: return {0, 0, b.size.width, b.size.height - kPopoverArrowSize};
    case kPopoverArrowDirectionLeft: return {kPopoverArrowSize, 0, b.size.width - kPopoverArrowSize, b.size.height};
    default: return {0, 0, b.size.width - kPopoverArrowSize, b.size.height};
    }
}

Rect inset(const Rect &r, const EdgeInsets &e) {
    return {r.origin.x + e.left, r.origin.y + e.top, r.size.width - e.left - e.right, r.size.height - e.top - e.bottom};
}

} // namespace

void PopoverContainerView::drawRect(const Rect &) {
    GraphicsContext *ctx = currentContext();
    if (!ctx) return;
    const Rect box = boxRect(bounds(), arrowDirection);
    const Rect background = inset(box, look.backgroundMargins);
    if (auto picture = look.backgroundImageName.empty() ? nullptr : Image::named(look.backgroundImageName)) {
        picture->stretchableImage(static_cast<int>(look.leftBackgroundCapSize), static_cast<int>(look.topBackgroundCapSize))
            ->drawInRect(*ctx, background);
    } else {
        ctx->setFillColor(Color::white(0.15f, 0.95f));
        ctx->beginPath();
        ctx->addPath(Path::roundedRect(background, 8));
        ctx->fillPath();
    }
    const std::string &arrowName = arrowDirection == kPopoverArrowDirectionUp     ? look.upArrowImageName
                                   : arrowDirection == kPopoverArrowDirectionDown ? look.downArrowImageName
                                   : arrowDirection == kPopoverArrowDirectionLeft ? look.leftArrowImageName
                                                                                  : look.rightArrowImageName;
    const bool vertical = arrowDirection == kPopoverArrowDirectionUp || arrowDirection == kPopoverArrowDirectionDown;
    // Half the base of the plain arrow, making it 26 wide and 13 high. std::clamp below needs its
    // lower bound not above the upper, so with the default margin of 4 the box must be at least 34
    // long on the arrow's side. In a box 336 wide the arrow's middle stays within 17 to 319.
    const CGFloat half = kPopoverArrowSize;
    // The arrow's base, kept arrowMargin inside the box's corners.
    const CGFloat along = vertical ? std::clamp(arrowTip.x, box.minX() + look.arrowMargin + half, box.maxX() - look.arrowMargin - half)
                                   : std::clamp(arrowTip.y, box.minY() + look.arrowMargin + half, box.maxY() - look.arrowMargin - half);
    if (auto picture = arrowName.empty() ? nullptr : Image::named(arrowName)) {
        const Size s = picture->size();
        Rect r = vertical ? Rect{along - s.width / 2, arrowDirection == kPopoverArrowDirectionUp ? 0 : box.maxY(), s.width, s.height}
                          : Rect{arrowDirection == kPopoverArrowDirectionLeft ? 0 : box.maxX(), along - s.height / 2, s.width, s.height};
        picture->drawInRect(*ctx, r);
        return;
    }
    ctx->setFillColor(Color::white(0.15f, 0.95f));
    ctx->beginPath();
    switch (arrowDirection) {
    case kPopoverArrowDirectionUp:
        ctx->moveToPoint(along - half, box.minY());
        ctx->addLineToPoint(along, 0);
        ctx->addLineToPoint(along + half, box.minY());
        break;
    case kPopoverArrowDirectionDown:
        ctx->moveToPoint(along - half, box.maxY());
        ctx->addLineToPoint(along, bounds().size.height);
        ctx->addLineToPoint(along + half, box.maxY());
        break;
    case kPopoverArrowDirectionLeft:
        ctx->moveToPoint(box.minX(), along - half);
        ctx->addLineToPoint(0, along);
        ctx->addLineToPoint(box.minX(), along + half);
        break;
    default:
        ctx->moveToPoint(box.maxX(), along - half);
        ctx->addLineToPoint(bounds().size.width, along);
        ctx->addLineToPoint(box.maxX(), along + half);
        break;
    }
    ctx->closePath();
    ctx->fillPath();
}

PopoverController::PopoverController(std::shared_ptr<ViewController> content) : content_(std::move(content)) {}

// Superviews hold these views too, so dropping the pointers alone would leave them in the window.
// The content gets no disappearance calls on this path.
PopoverController::~PopoverController() {
    if (outside_) outside_->removeFromSuperview();
    if (container_) container_->removeFromSuperview();
}

void PopoverController::setPopoverContentSize(Size s, bool) {
    contentSize_ = s;
    if (container_ && content_) {
        // Keeps the container's place; the content takes the new size.
        Rect f = content_->view()->frame();
        f.size = s;
        content_->view()->setFrame(f);
    }
}

void PopoverController::presentPopoverFromRect(const Rect &rect, View &view, unsigned directions, bool) {
    checkMainThread("PopoverController::presentPopoverFromRect");
    Window *win = view.window();
    if (!win || !content_) return;
    // Presenting again takes the old container down first, with the content's disappearance calls
    // but no word to the delegate.
    if (container_) remove();
    const Rect r = view.convertRectTo(rect, nullptr);
    const Rect wb = win->bounds();
    const EdgeInsets &m = look_.backgroundMargins, &c = look_.contentMargins;
    const CGFloat boxW = contentSize_.width + c.left + c.right + m.left + m.right;
    const CGFloat boxH = contentSize_.height + c.top + c.bottom + m.top + m.bottom;
    const CGFloat lo = kPopoverScreenMargin;

    auto place = [&](unsigned dir, Rect &frame, Point &anchor) {
        const bool vertical = dir == kPopoverArrowDirectionUp || dir == kPopoverArrowDirectionDown;
        frame.size = vertical ? Size{boxW, boxH + kPopoverArrowSize} : Size{boxW + kPopoverArrowSize, boxH};
        if (vertical) {
            anchor = {r.midX(), dir == kPopoverArrowDirectionUp ? r.maxY() : r.minY()};
            // Centred on the anchor, then pushed inside the margins; max comes last, so a popover
            // too wide for the window keeps its left margin. In a 1024 wide window, a 336 wide
            // popover anchored at x 1000 wants 832 and gets 1024 - 10 - 336 = 678.
            frame.origin.x = std::max(lo, std::min(anchor.x - frame.size.width / 2, wb.size.width - lo - frame.size.width));
            frame.origin.y = dir == kPopoverArrowDirectionUp ? anchor.y : anchor.y - frame.size.height;
        } else {
            anchor = {dir == kPopoverArrowDirectionLeft ? r.maxX() : r.minX(), r.midY()};
            frame.origin.y = std::max(lo, std::min(anchor.y - frame.size.height / 2, wb.size.height - lo - frame.size.height));
            frame.origin.x = dir == kPopoverArrowDirectionLeft ? anchor.x : anchor.x - frame.size.width;
        }
        frame.origin = {std::floor(frame.origin.x), std::floor(frame.origin.y)};
        // Along the arrow there is no shifting, so a direction can fail here: with the arrow up
        // from y 300 in a 768 high window, a 509 high popover ends at 809, past 758.
        return frame.minX() >= lo && frame.minY() >= lo && frame.maxX() <= wb.size.width - lo &&
               frame.maxY() <= wb.size.height - lo;
    };
    const unsigned order[] = {kPopoverArrowDirectionUp, kPopoverArrowDirectionDown, kPopoverArrowDirectionLeft,
                              kPopoverArrowDirectionRight};
    Rect frame;
    Point anchor;
    unsigned chosen = 0;
    for (unsigned dir : order) {
        if (!(directions & dir)) continue;
        if (!chosen) chosen = dir; // the first allowed, when none fits
        Rect f;
        Point a;
        if (place(dir, f, a)) {
            chosen = dir;
            break;
        }
    }
    if (!chosen) chosen = kPopoverArrowDirectionUp;
    // Computed again because the loop's f and a are gone. The result is ignored: a popover that
    // fits nowhere is still shown.
    place(chosen, frame, anchor);
    arrow_ = chosen;

    container_ = std::make_shared<PopoverContainerView>();
    container_->setFrame(frame);
    container_->look = look_;
    container_->arrowDirection = chosen;
    // Taken from the shifted frame, so the tip still marks the anchor: 1000 - 678 = 322 in the
    // example above, which drawRect then clamps to 319.
    container_->arrowTip = {anchor.x - frame.minX(), anchor.y - frame.minY()};
    const Rect box = boxRect(container_->bounds(), chosen);
    const auto &page = content_->view();
    page->setFrame({box.minX() + m.left + c.left, box.minY() + m.top + c.top, contentSize_.width, contentSize_.height});
    container_->addSubview(page);

    const auto &level = win->level(Window::Level::Popovers);
    outside_ = std::make_shared<OutsideView>(wb, std::static_pointer_cast<PopoverController>(shared_from_this()));
    content_->viewWillAppear(false);
    // The outside view goes in first so that the container lies above it and gets the touches on
    // itself.
    level->addSubview(outside_);
    level->addSubview(container_);
    win->updateLevel(Window::Level::Popovers);
    content_->viewDidAppear(false);
}

void PopoverController::remove() {
    // A content callback may release the last other owner; this keeps the object alive to the end.
    auto keep = shared_from_this();
    // Read before the container leaves its superview, as it has no window afterwards.
    Window *win = container_ ? container_->window() : nullptr;
    if (content_) content_->viewWillDisappear(false);
    if (content_ && content_->isViewLoaded()) content_->view()->removeFromSuperview();
    if (container_) container_->removeFromSuperview();
    if (outside_) outside_->removeFromSuperview();
    // Cleared before viewDidDisappear, so that callback finds isPopoverVisible() false.
    container_.reset();
    outside_.reset();
    if (win) win->updateLevel(Window::Level::Popovers);
    if (content_) content_->viewDidDisappear(false);
}

void PopoverController::dismissPopoverAnimated(bool) {
    checkMainThread("PopoverController::dismissPopoverAnimated");
    if (container_) remove();
}

void PopoverController::userTouchedOutside() {
    if (!container_) return;
    // Holds the controller through the delegate calls, either of which may drop it.
    auto self = std::static_pointer_cast<PopoverController>(shared_from_this());
    const bool dismiss = ask<PopoverControllerDelegate>(delegate_, Selector("popoverControllerShouldDismissPopover:"), true,
                                                        [&](PopoverControllerDelegate &d) {
                                                            return d.popoverControllerShouldDismissPopover(*self);
                                                        });
    // The delegate may have dismissed the popover itself while being asked; then there is nothing
    // to remove and no did-dismiss call.
    if (!dismiss || !container_) return;
    remove();
    tell<PopoverControllerDelegate>(delegate_, Selector("popoverControllerDidDismissPopover:"),
                                    [&](PopoverControllerDelegate &d) { d.popoverControllerDidDismissPopover(*self); });
}

} // namespace platform
