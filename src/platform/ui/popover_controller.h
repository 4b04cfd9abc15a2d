// Popovers: a controller's view shown in a container with an arrow pointing
// at a rectangle of a view, in the window's popover level (above the pages,
// below the alerts). A user's tap outside asks the delegate whether to
// dismiss and tells it afterwards; a dismissal by code tells nothing.
#pragma once

#include <memory>
#include <string>

#include "platform/ui/view.h"
#include "platform/ui/view_controller.h"

namespace platform {

class PopoverController;

enum PopoverArrowDirection : unsigned {
    kPopoverArrowDirectionUp = 1,
    kPopoverArrowDirectionDown = 2,
    kPopoverArrowDirectionLeft = 4,
    kPopoverArrowDirectionRight = 8,
    kPopoverArrowDirectionAny = 15,
    kPopoverArrowDirectionUnknown = 0xFFFFFFFFu,
};

// The container's look: a stretchable background picture inset from the
// container by backgroundMargins and stretched from its caps, the content
// inset from the background by contentMargins (negative to overlap it), and
// one arrow picture per direction set arrowMargin from the corners. Names
// are pictures of the main bundle; an empty name draws the plain look
// (a dark rounded box, a triangle arrow).
struct PopoverContainerLook {
    std::string backgroundImageName;
    EdgeInsets backgroundMargins{0, 0, 0, 0};
    CGFloat leftBackgroundCapSize = 0, topBackgroundCapSize = 0;
    EdgeInsets contentMargins{8, 8, 8, 8};
    CGFloat arrowMargin = 4;
    std::string upArrowImageName, downArrowImageName, leftArrowImageName, rightArrowImageName;
};

// Optional calls ("popoverControllerShouldDismissPopover:",
// "popoverControllerDidDismissPopover:", declared by the delegate's class).
class PopoverControllerDelegate {
public:
    virtual ~PopoverControllerDelegate() = default;
    virtual bool popoverControllerShouldDismissPopover(PopoverController &) { return true; }
    virtual void popoverControllerDidDismissPopover(PopoverController &) {}
};

// The container ("UIPopoverView"): draws the look; the content's view is its subview.
class PopoverContainerView : public View {
    PLATFORM_DECLARE_CLASS(PopoverContainerView)
public:
    void drawRect(const Rect &rect) override;
    PopoverContainerLook look;
    unsigned arrowDirection = kPopoverArrowDirectionUp;
    Point arrowTip; // in the container's coordinates
};

constexpr CGFloat kPopoverArrowSize = 13;
// Kept clear between a popover and the window's edges.
constexpr CGFloat kPopoverScreenMargin = 10;

class PopoverController : public Object {
    PLATFORM_DECLARE_CLASS(PopoverController)
public:
    explicit PopoverController(std::shared_ptr<ViewController> content);
    ~PopoverController() override;

    const std::shared_ptr<ViewController> &contentViewController() const { return content_; }
    Size popoverContentSize() const { return contentSize_; }
    void setPopoverContentSize(Size s, bool animated = false);

    std::weak_ptr<Object> delegate() const { return delegate_; }
    void setDelegate(const std::weak_ptr<Object> &d) { delegate_ = d; }

    const PopoverContainerLook &containerLook() const { return look_; }
    void setContainerLook(const PopoverContainerLook &look) { look_ = look; }

    // Shows the content next to rect (in view's coordinates) with the arrow
    // at rect's middle, in the first allowed direction that fits: below
    // (arrow up), above, right, left; shifted to stay inside the window.
    virtual void presentPopoverFromRect(const Rect &rect, View &view, unsigned arrowDirections, bool animated);
    virtual void dismissPopoverAnimated(bool animated);
    bool isPopoverVisible() const { return container_ != nullptr; }
    unsigned popoverArrowDirection() const { return arrow_; }
    // The container while shown.
    const std::shared_ptr<PopoverContainerView> &containerView() const { return container_; }

    // A user's touch outside the popover: should-dismiss, then dismissal and did-dismiss.
    void userTouchedOutside();

private:
    void remove();
    std::shared_ptr<ViewController> content_;
    Size contentSize_{320, 480};
    std::weak_ptr<Object> delegate_;
    PopoverContainerLook look_;
    std::shared_ptr<PopoverContainerView> container_;
    std::shared_ptr<View> outside_;
    unsigned arrow_ = kPopoverArrowDirectionUnknown;
};

} // namespace platform
