// Navigation: push and pop with their life-cycle and delegate order, the
// bar's layout of custom views, a hidden bar and the left-edge pan.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/ui/driver.h"
#include "platform/ui/navigation_controller.h"

using namespace platform;

namespace {

using Log = std::vector<std::string>;

// Drives a navigation controller through a Driver whose clock moves only when told, and checks
// callback order, bar geometry, stack contents and the edge pan. Pages and delegate append to one
// shared Log, so comparing a single vector fixes how their callbacks interleave. Tests based on
// showNavigation start with root page "A" already on screen and an empty log, so they see only the
// transitions they cause. The log is held by raw pointer and must be alive whenever a callback
// runs.
class NavPage : public ViewController {
public:
    NavPage(std::string name, Log *log) : name_(std::move(name)), log_(log) {}
    void viewWillAppear(bool) override { log_->push_back(name_ + ".willAppear"); }
    void viewDidAppear(bool) override { log_->push_back(name_ + ".didAppear"); }
    void viewWillDisappear(bool) override { log_->push_back(name_ + ".willDisappear"); }
    void viewDidDisappear(bool) override { log_->push_back(name_ + ".didDisappear"); }

private:
    std::string name_;
    Log *log_;
};

class Watcher : public Object, public NavigationControllerDelegate {
    PLATFORM_DECLARE_CLASS(Watcher)
public:
    explicit Watcher(Log *log) : log_(log) {
        // A function-local static is initialised once, so the first Watcher declares both
        // selectors on the class and those built by later loop passes skip it.
        static const bool declared = [] {
            staticClass().declare("navigationController:willShowViewController:animated:");
            staticClass().declare("navigationController:didShowViewController:animated:");
            return true;
        }();
        (void)declared;
    }
    void navigationController_willShowViewController(NavigationController &, ViewController &, bool) override {
        log_->push_back("delegate.willShow");
    }
    void navigationController_didShowViewController(NavigationController &, ViewController &, bool) override {
        log_->push_back("delegate.didShow");
    }

private:
    Log *log_;
};
PLATFORM_DEFINE_CLASS(Watcher, Object)

class TallBar : public NavigationBar {
    PLATFORM_DECLARE_CLASS(TallBar)
};
PLATFORM_DEFINE_CLASS(TallBar, NavigationBar)

struct Shown {
    std::shared_ptr<NavigationController> nav;
    std::shared_ptr<NavPage> root;
    // Held here so the delegate lives as long as the test's Shown, whatever ownership the
    // controller takes.
    std::shared_ptr<Watcher> watcher;
};

Shown showNavigation(Driver &driver, Log *log) {
    Shown s;
    s.root = std::make_shared<NavPage>("A", log);
    s.nav = NavigationController::create(s.root);
    s.watcher = std::make_shared<Watcher>(log);
    s.nav->setDelegate(s.watcher);
    driver.window()->setRootViewController(s.nav);
    // Run to idle before clearing: callbacks of the first display that came later would otherwise
    // be counted as part of the test's own push.
    driver.runUntilIdle();
    log->clear();
    return s;
}

} // namespace

TEST(Navigation, PushAndPopOrderAnimatedAndNot) {
    for (const bool animated : {false, true}) {
        SCOPED_TRACE(animated ? "animated" : "at once");
        Driver driver;
        Log log;
        auto s = showNavigation(driver, &log);
        auto b = std::make_shared<NavPage>("B", &log);
        s.nav->pushViewController(b, animated);
        // What must be logged by the time push returns, animated or not; the second list may
        // follow only when the slide has ended.
        const Log inside{"delegate.willShow", "B.willAppear", "A.willDisappear"};
        const Log after{"A.didDisappear", "B.didAppear", "delegate.didShow"};
        if (animated) {
            EXPECT_EQ(log, inside);
            // 0.34 and then 0.01 bracket the slide: unfinished at 0.34 s, complete by 0.35 s.
            driver.advance(0.34);
            EXPECT_EQ(log, inside);
            EXPECT_EQ(s.root->view()->superview(), s.nav->view()); // still sliding out
            driver.advance(0.01);
        }
        Log both = inside;
        both.insert(both.end(), after.begin(), after.end());
        // Without animation the same six entries must be there with no clock advance at all.
        EXPECT_EQ(log, both);
        EXPECT_EQ(s.root->view()->window(), nullptr); // the covered page left the window
        // The page fills what the 44 pt bar leaves: 768 - 44 = 724.
        EXPECT_EQ(b->view()->frame(), (Rect{0, 44, 1024, 724}));
        EXPECT_EQ(b->parentViewController(), s.nav);
        EXPECT_EQ(s.nav->navigationBar()->backItem(), s.root->navigationItem);

        log.clear();
        EXPECT_EQ(s.nav->popViewControllerAnimated(animated), b);
        if (animated) driver.advance(0.35);
        EXPECT_EQ(log, (Log{"delegate.willShow", "A.willAppear", "B.willDisappear", "B.didDisappear", "A.didAppear",
                            "delegate.didShow"}));
        EXPECT_EQ(b->view()->window(), nullptr);
        EXPECT_EQ(s.root->view()->frame(), (Rect{0, 44, 1024, 724}));
        EXPECT_EQ(s.nav->popViewControllerAnimated(animated), nullptr); // the root stays
    }
}

TEST(Navigation, PopToRootReturnsThePoppedAndAHiddenBarGivesThePageTheWholeView) {
    Driver driver;
    Log log;
    auto s = showNavigation(driver, &log);
    auto b = std::make_shared<NavPage>("B", &log), c = std::make_shared<NavPage>("C", &log);
    s.nav->pushViewController(b, false);
    s.nav->pushViewController(c, false);
    // A controller already on top is not stacked twice, so the size stays 3.
    s.nav->pushViewController(c, false); // already there
    EXPECT_EQ(s.nav->viewControllers().size(), 3u);
    using Stack = std::vector<std::shared_ptr<ViewController>>;
    // One inner vector per navigation controller, listed from the root up.
    EXPECT_EQ(driver.navigationStacks(), (std::vector<Stack>{{s.root, b, c}}));
    // The popped pages come back in stack order, b before c, without the root.
    EXPECT_EQ(s.nav->popToRootViewControllerAnimated(false), (std::vector<std::shared_ptr<ViewController>>{b, c}));
    EXPECT_EQ(s.nav->viewControllers(), (std::vector<std::shared_ptr<ViewController>>{s.root}));
    EXPECT_EQ(s.nav->view()->subviews().front(), s.root->view());

    s.nav->setNavigationBarHidden(true, false);
    EXPECT_TRUE(s.nav->navigationBar()->isHidden());
    // With no bar the origin goes from 44 to 0 and the height from 724 to 768.
    EXPECT_EQ(s.root->view()->frame(), (Rect{0, 0, 1024, 768}));
}

TEST(Navigation, TheBarPlacesCustomViewsAndIsOfTheClassAsked) {
    Driver driver;
    auto root = std::make_shared<ViewController>();
    root->setTitle("Title");
    auto left = std::make_shared<BarButtonItem>(), right = std::make_shared<BarButtonItem>();
    left->customView = std::make_shared<View>(Rect{0, 0, 60, 30});
    right->customView = std::make_shared<View>(Rect{0, 0, 80, 20});
    root->navigationItem->leftBarButtonItem = left;
    root->navigationItem->rightBarButtonItem = right;
    Class::registerClass<TallBar>();
    auto nav = NavigationController::create(root, &TallBar::staticClass());
    driver.window()->setRootViewController(nav);
    driver.runUntilIdle();
    // Unregistered once the bar exists, so the name does not stay behind for other tests in the
    // process.
    Class::unregisterClass("TallBar");

    const auto &bar = nav->navigationBar();
    EXPECT_TRUE(bar->isMemberOf(TallBar::staticClass()));
    EXPECT_EQ(bar->frame(), (Rect{0, 0, 1024, 44}));
    // 5 pt from the edge and centred in height: (44 - 30) / 2 = 7.
    EXPECT_EQ(left->customView->frame(), (Rect{5, 7, 60, 30}));
    // Mirrored on the right: x is 939, y is (44 - 20) / 2 = 12. Both views keep their own size.
    EXPECT_EQ(right->customView->frame(), (Rect{1024 - 5 - 80, 12, 80, 20}));
    EXPECT_EQ(bar->titleLabel()->text(), "Title");
    // The offered width is taken, while the height is 44 whatever is offered.
    EXPECT_EQ(bar->sizeThatFits({300, 300}), (Size{300, 44}));

    // A page without custom views: the old ones leave the bar.
    nav->pushViewController(std::make_shared<ViewController>(), false);
    driver.runUntilIdle();
    // The items still own their views, so these pointers stay valid after the bar drops them.
    EXPECT_EQ(left->customView->superview(), nullptr);
    EXPECT_EQ(right->customView->superview(), nullptr);
}

TEST(Navigation, ALeftEdgePanPopsWhileEnabled) {
    struct Case {
        const char *what;
        Point from, to;
        bool enabled;
        // Number of controllers remaining on the stack, not a position: 1 means the pan popped
        // "B", 2 means it stayed.
        size_t left;
    };
    // The first case travels 595 pt from x = 5 and pops. The others change the start, the distance
    // (95 pt) or the switch, and each must leave both pages.
    const std::vector<Case> cases = {
        {"from the edge", {5, 400}, {600, 400}, true, 1},
        {"from the middle", {300, 400}, {900, 400}, true, 2},
        {"too short", {5, 400}, {100, 400}, true, 2},
        {"disabled", {5, 400}, {600, 400}, false, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Driver driver;
        Log log;
        auto s = showNavigation(driver, &log);
        s.nav->pushViewController(std::make_shared<NavPage>("B", &log), false);
        s.nav->setInteractivePopEnabled(c.enabled);
        driver.drag(c.from, c.to, 1.0);
        // Long enough for a pop's slide to finish, so the stack is counted at rest.
        driver.advance(0.35);
        EXPECT_EQ(s.nav->viewControllers().size(), c.left);
    }
}
