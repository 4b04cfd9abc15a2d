// Popovers: placement and the arrow, the level above pages and below
// alerts, dismissal by a tap outside (refusable) and by code (untold), and
// the container look drawn.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/foundation/environment.h"
#include "platform/ui/alert_view.h"
#include "platform/ui/driver.h"
#include "platform/ui/popover_controller.h"
#include "platform/ui/window.h"

using namespace platform;

namespace {

using Log = std::vector<std::string>;

class PopoverListener : public Object, public PopoverControllerDelegate {
    PLATFORM_DECLARE_CLASS(PopoverListener)
public:
    bool popoverControllerShouldDismissPopover(PopoverController &) override {
        log.push_back("should");
        return allow;
    }
    void popoverControllerDidDismissPopover(PopoverController &) override { log.push_back("did"); }
    Log log;
    bool allow = true;
};
PLATFORM_DEFINE_CLASS(PopoverListener, Object)

void declarePopoverListener() {
    static const bool once = [] {
        PopoverListener::staticClass().declare("popoverControllerShouldDismissPopover:");
        PopoverListener::staticClass().declare("popoverControllerDidDismissPopover:");
        return true;
    }();
    (void)once;
}

struct PopoverFixture {
    Driver driver;
    std::shared_ptr<View> bar = std::make_shared<View>(Rect{0, 700, 1024, 68});
    std::shared_ptr<ViewController> content = std::make_shared<ViewController>();
    std::shared_ptr<PopoverController> popover = std::make_shared<PopoverController>(content);
    std::shared_ptr<PopoverListener> listener = std::make_shared<PopoverListener>();
    PopoverFixture() {
        declarePopoverListener();
        driver.window()->addSubview(bar);
        popover->setDelegate(listener);
        popover->setPopoverContentSize({388, 84});
    }
};

TEST(PopoverTest, PlacementFollowsTheRoomAndTheAllowedArrows) {
    PopoverFixture f;
    // From a segment of the bottom bar: no room below, so above with the arrow down.
    f.popover->presentPopoverFromRect({800, 0, 92, 68}, *f.bar, kPopoverArrowDirectionAny, false);
    ASSERT_TRUE(f.popover->isPopoverVisible());
    EXPECT_EQ(f.popover->popoverArrowDirection(), kPopoverArrowDirectionDown);
    const Rect frame = f.driver.frameInWindow(*f.popover->containerView());
    const CGFloat w = 388 + 16, h = 84 + 16 + kPopoverArrowSize;
    // Centred on the segment (x 644) would pass the right margin: shifted in.
    EXPECT_EQ(frame, (Rect{1024 - kPopoverScreenMargin - w, 700 - h, w, h}));
    EXPECT_EQ(f.popover->containerView()->arrowTip, (Point{846 - frame.minX(), h}));
    EXPECT_EQ(f.content->view()->frame(), (Rect{8, 8, 388, 84}));
    EXPECT_EQ(f.content->view()->superview(), f.popover->containerView());

    // Near the right edge the box shifts inside the window; only "up" allowed: below.
    f.popover->presentPopoverFromRect({1000, 10, 20, 20}, *f.driver.window(), kPopoverArrowDirectionUp, false);
    EXPECT_EQ(f.popover->popoverArrowDirection(), kPopoverArrowDirectionUp);
    const Rect f2 = f.driver.frameInWindow(*f.popover->containerView());
    EXPECT_EQ(f2.maxX(), 1024 - kPopoverScreenMargin);
    EXPECT_EQ(f2.minY(), 30);
    EXPECT_EQ(f.popover->containerView()->arrowTip, (Point{1010 - f2.minX(), 0}));
    EXPECT_EQ(f.driver.viewsKindOf(PopoverContainerView::staticClass()).size(), 1u); // the first one went

    // The level sits above later pages and below alerts.
    auto page = std::make_shared<View>(Rect{0, 0, 10, 10});
    f.driver.window()->addSubview(page);
    const std::string ok = "OK";
    auto alert = std::make_shared<AlertView>("t", "m", nullptr, &ok, std::vector<std::string>{});
    alert->show();
    const auto &subs = f.driver.window()->subviews();
    ASSERT_GE(subs.size(), 3u);
    EXPECT_EQ(subs[subs.size() - 2], f.driver.window()->level(Window::Level::Popovers));
    EXPECT_EQ(subs.back(), f.driver.window()->level(Window::Level::Alerts));
    alert->dismissWithClickedButtonIndex(0, false);
}

TEST(PopoverTest, ATapOutsideAsksAndTellsADismissalByCodeDoesNot) {
    PopoverFixture f;
    f.popover->presentPopoverFromRect({800, 0, 92, 68}, *f.bar, kPopoverArrowDirectionAny, false);

    // A tap on the content is not outside.
    f.driver.tap(*f.content->view());
    EXPECT_TRUE(f.listener->log.empty());

    f.listener->allow = false;
    ASSERT_TRUE(f.driver.tapOutsidePopover());
    EXPECT_EQ(f.listener->log, (Log{"should"}));
    EXPECT_TRUE(f.popover->isPopoverVisible());

    f.listener->allow = true;
    ASSERT_TRUE(f.driver.tapOutsidePopover());
    EXPECT_EQ(f.listener->log, (Log{"should", "should", "did"}));
    EXPECT_FALSE(f.popover->isPopoverVisible());
    EXPECT_FALSE(f.content->view()->superview());
    EXPECT_TRUE(f.driver.window()->level(Window::Level::Popovers)->isHidden());
    EXPECT_FALSE(f.driver.tapOutsidePopover());

    f.listener->log.clear();
    f.popover->presentPopoverFromRect({800, 0, 92, 68}, *f.bar, kPopoverArrowDirectionAny, false);
    f.popover->dismissPopoverAnimated(false);
    EXPECT_FALSE(f.popover->isPopoverVisible());
    EXPECT_TRUE(f.listener->log.empty());
}

TEST(PopoverTest, TheContainerLookIsKeptAndDrawn) {
    PopoverFixture f;
    PopoverContainerLook look;
    look.backgroundMargins = {13, 13, 13, 13};
    look.leftBackgroundCapSize = 31;
    look.topBackgroundCapSize = 31;
    look.contentMargins = {-1, -1, -1, -2};
    look.arrowMargin = 4;
    f.popover->setContainerLook(look);
    f.popover->presentPopoverFromRect({800, 0, 92, 68}, *f.bar, kPopoverArrowDirectionAny, false);
    const auto &c = f.popover->containerView();
    EXPECT_EQ(c->look.backgroundMargins.left, 13);
    EXPECT_EQ(c->look.contentMargins.right, -2);
    // Content inside the background by the (negative) content margins.
    EXPECT_EQ(f.content->view()->frame(), (Rect{12, 12, 388, 84}));
    EXPECT_EQ(c->frame().size, (Size{388 + 26 - 3, 84 + 26 - 2 + kPopoverArrowSize}));

    // The plain look paints a dark box inside the margins, clear outside it,
    // and the arrow below the box.
    auto shot = f.driver.snapshot(*c, SnapshotState::Model);
    auto inside = Driver::pixelAt(*shot, {30, 30});
    auto margin = Driver::pixelAt(*shot, {5, 30});
    auto arrow = Driver::pixelAt(*shot, {c->arrowTip.x, c->bounds().size.height - kPopoverArrowSize + 3});
    EXPECT_GT(inside.a, 200);
    EXPECT_LT(inside.r, 80);
    EXPECT_EQ(margin.a, 0);
    EXPECT_GT(arrow.a, 200);
}

} // namespace
