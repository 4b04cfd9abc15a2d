// The stacked-page scroller: geometry of the pushes, the strip and its touch
// locks, closing by tap or touch, dragging back, and removals.
#include "stack_world.h"

#include "app/account/setting/UserLoginViewController.h"
#include "app/account/setting/UserRegisterViewController.h"
#include "app/shell/LMPlayerLoginViewController.h"
#include "platform/foundation/perform.h"
#include "platform/ui/button.h"

using platform::Point;
using platform::Rect;

namespace stack_test {

// ---- the very first push of the process (a suite of its own) ----

class StackFirstPush : public StackSuite {
protected:
    // This suite has its own launch and no reset in SetUp(), because its test needs a scroller
    // whose view has not been loaded yet. A second test here would no longer find that state.
    static void SetUpTestSuite() { launchDefault(); }
};

TEST_F(StackFirstPush, TheFirstLoginPageLoadsTheViewAndStandsAloneAtZeroWithWidth790) {
    auto s = scroller();
    ASSERT_TRUE(s);
    EXPECT_FALSE(s->isViewLoaded()) << "nothing loads the scroller's view before the first push";
    s->addPageInitWithLoginView();
    ASSERT_TRUE(scrollerShown());
    ASSERT_EQ(pages(), 1u);
    auto page = s->currentPageCtrl();
    EXPECT_EQ(page->nCtrlType(), ScrollPageViewController::kLoginPage);
    EXPECT_EQ(page->view()->frame().origin, (Point{0, 0}));
    EXPECT_EQ(page->view()->superview(), s->movieScrollView());
    // Only the push that loads the view leaves the width at 790; a first page pushed after a
    // dismissal gets 877, as the next suite checks.
    EXPECT_EQ(contentWidth(), 790);
    EXPECT_EQ(offsetX(), 0);
    EXPECT_TRUE(s->isCanAddAnother()) << "the first load allows adding";
    // The placement of the page starts the touch lock at once, even though adding another page is
    // allowed.
    EXPECT_FALSE(s->isTouchEnabled());
    EXPECT_TRUE(s->isExitAnimationFinished());
    // The scroll view as the first load leaves it.
    auto sv = s->movieScrollView();
    EXPECT_TRUE(sv->isPagingEnabled());
    EXPECT_FALSE(sv->bounces());
    EXPECT_FALSE(sv->showsHorizontalScrollIndicator());
    EXPECT_FALSE(sv->clipsToBounds());
    EXPECT_EQ(sv->delegate(), std::static_pointer_cast<platform::Object>(s));
    ASSERT_TRUE(strip());
    // The strip starts 813 points into its page and is 63 wide, so it ends at 876, just inside the
    // 877 points that a page takes up.
    EXPECT_EQ(strip()->frame(), (Rect{813, 0, 63, 600}));
    // The login page shows 0.1 s later, at once.
    driver().advance(0.09);
    EXPECT_TRUE(page->closeButton()->isHidden());
    driver().advance(0.02);
    EXPECT_FALSE(page->closeButton()->isHidden());
    EXPECT_EQ(page->showType(), ScrollPageViewController::kShowAtOnce);
    ASSERT_TRUE(page->userLoginViewCtrl());
    EXPECT_EQ(page->userLoginViewCtrl()->view()->superview(), page->insideScrollView());
    EXPECT_EQ(page->userLoginViewCtrl()->showPath(), 0);
    // The child reports to its page, not to the scroller, and removal requests travel by this
    // link.
    EXPECT_EQ(page->userLoginViewCtrl()->scrollPageViewDelegate(), std::static_pointer_cast<platform::Object>(page));
    writeShot("login_page");
}

// ---- the scroller after start-up ----

class StackScroller : public StackSuite {
protected:
    static void SetUpTestSuite() { launchDefault(); }
    void SetUp() override {
        StackSuite::SetUp();
        resetStack();
    }
    // A login page with a register page pushed from it, shown and at rest.
    static void loginThenRegister() {
        scroller()->addPageInitWithLoginView();
        driver().advance(0.2);
        scroller()->addPageInitWithRegisterView();
        driver().advance(1);
    }
};

TEST_F(StackScroller, PushesSetTheOffsetTheContentWidthAndTheStrip) {
    auto s = scroller();
    // A first page after a dismiss: one page's width.
    s->addPageInitWithLoginView();
    EXPECT_EQ(contentWidth(), 877);
    EXPECT_EQ(offsetX(), 0);
    EXPECT_EQ(strip()->frame(), (Rect{813, 0, 63, 600}));
    driver().advance(0.2);
    // A register page from the login page: the next place, twice the width.
    s->addPageInitWithRegisterView();
    // Two pages of 877 points make 1754, set at once and not at the end of the scroll.
    EXPECT_EQ(contentWidth(), 1754);
    // While the scroll to the new page runs, adding is refused, which keeps a second push from
    // starting in the middle of it.
    EXPECT_FALSE(s->isCanAddAnother());
    // This is where the scroll is heading, index 1 times 877; the offset itself gets there only
    // after the wait below.
    EXPECT_EQ(s->destOffset(), (Point{877, 0}));
    auto top = s->currentPageCtrl();
    EXPECT_EQ(top->nCtrlType(), ScrollPageViewController::kRegisterPage);
    EXPECT_EQ(top->view()->frame().origin, (Point{877, 0}));
    // The strip keeps its place relative to the top page: 877 + 813 = 1690.
    EXPECT_EQ(strip()->frame(), (Rect{1690, 0, 63, 600}));
    driver().advance(0.5);
    EXPECT_EQ(offsetX(), 877);
    EXPECT_TRUE(s->isCanAddAnother()) << "the end of the scroll allows adding again";
    EXPECT_EQ(top->showType(), ScrollPageViewController::kShowAtOnce);
    EXPECT_EQ(top->userRegisterViewCtrl()->showPath(), 0);
    writeShot("register_over_login");
    // One strip only, moved back by a removal.
    s->removeCurrentPage();
    // The strip moves back within the removal itself, before any time passes.
    EXPECT_EQ(strip()->frame(), (Rect{813, 0, 63, 600}));
    size_t strips = 0;
    // Counting by tag shows that the one strip was moved: a push that added a new strip without
    // dropping the old one would give 2.
    for (auto &v : s->movieScrollView()->subviews()) strips += v->tag() == MovieScrollViewController::kStripTag;
    EXPECT_EQ(strips, 1u);
}

TEST_F(StackScroller, EveryPlacementLocksTapsFor08SecondsAndARenewalStartsTheWaitAgain) {
    auto s = scroller();
    s->addPageInitWithLoginView();
    // 0.79 s and then 0.81 s enclose the 0.8 s lock from both sides.
    driver().advance(0.79);
    EXPECT_FALSE(s->isTouchEnabled());
    driver().advance(0.02);
    EXPECT_TRUE(s->isTouchEnabled());
    // A placement at 0.5 s into a lock cancels the pending re-enable.
    s->addPageInitWithRegisterView();
    driver().advance(0.5);
    // Counted from the push, its own re-enable was due at 0.8 s and the renewal moves it to 1.3 s.
    // So touches are still locked at 1.0 s and open at 1.31 s.
    s->disAbleDissmissTouch();
    driver().advance(0.5);
    EXPECT_FALSE(s->isTouchEnabled()) << "the first re-enable was cancelled";
    driver().advance(0.31);
    EXPECT_TRUE(s->isTouchEnabled());
}

TEST_F(StackScroller, AStripTapWithTwoPagesDismissesAtOnceAndATapDuringTheLockDoesNothing) {
    loginThenRegister();
    auto s = scroller();
    // During the lock of the last placement: ignored.
    s->disAbleDissmissTouch();
    driver().tap(*strip());
    driver().advance(0.1);
    EXPECT_EQ(pages(), 2u);
    // One second outlasts the lock, so the next tap differs from the ignored one only in coming
    // after it.
    driver().advance(1);
    driver().tap(*strip());
    // With two pages nothing slides: the whole stack is gone before the clock moves on.
    EXPECT_EQ(pages(), 0u);
    EXPECT_FALSE(scrollerShown());
    EXPECT_FALSE(s->currentPageCtrl());
    EXPECT_TRUE(s->movieScrollView()->subviews().empty()) << "pages and strip gone";
}

TEST_F(StackScroller, AStripTapBesideOneLoginPageClosesTheScrollerAtOnce) {
    scroller()->addPageInitWithLoginView();
    driver().advance(1);
    auto page = scroller()->currentPageCtrl();
    driver().tap(*strip());
    EXPECT_EQ(pages(), 0u);
    EXPECT_FALSE(scrollerShown());
    // Even though the page leaves without a slide, the exit counts as unfinished until 0.8 s have
    // passed.
    EXPECT_FALSE(scroller()->isExitAnimationFinished());
    EXPECT_FALSE(page->userLoginViewCtrl()) << "the page dropped its child";
    driver().advance(0.81);
    EXPECT_TRUE(scroller()->isExitAnimationFinished());
}

TEST_F(StackScroller, ATapBesideOneSlidingRegisterPageSlidesItOutOnceAndClosesOneSecondLater) {
    auto s = scroller();
    // This push starts the slide-in at once, so its animation is on the layer before any time
    // passes; the 1.1 s below then lets the page settle and the touch lock end.
    s->addPageInitWithRegisterViewFirstIn();
    auto page = s->currentPageCtrl();
    EXPECT_EQ(page->nCtrlType(), ScrollPageViewController::kRegisterPageFirstIn);
    EXPECT_EQ(page->showType(), ScrollPageViewController::kShowSlide);
    EXPECT_TRUE(page->view()->layer().animationForKey("myShowDetail"));
    driver().advance(1.1);
    driver().tap(*strip());
    // The animation is kept so that it can be compared after the second tap.
    auto slide = page->view()->layer().animationForKey("myZoomOutAnimationGroup");
    ASSERT_TRUE(slide);
    // (A tap lands 0.1 s after its finger goes down.)
    driver().advance(0.3);
    driver().tap(*strip());
    // The same object must still be under the key; a restarted slide would have put a new one
    // there and delayed the close.
    EXPECT_EQ(page->view()->layer().animationForKey("myZoomOutAnimationGroup"), slide)
        << "a second tap within 0.8 s starts nothing";
    // 0.3 s, the 0.1 s of the second tap and 0.55 s make 0.95 s since the slide began; the next
    // 0.1 s passes its end at one second.
    driver().advance(0.55);
    EXPECT_TRUE(scrollerShown()) << "still sliding at 0.95 s";
    EXPECT_EQ(pages(), 1u);
    driver().advance(0.1);
    EXPECT_FALSE(scrollerShown());
    EXPECT_EQ(pages(), 0u);
}

TEST_F(StackScroller, ATouchOnTheScrollersOwnViewClosesButOneOnAPageDoesNot) {
    scroller()->addPageInitWithLoginView();
    // The lock must be over before the first tap, or the page would survive because of the lock
    // and not because the tap landed on it.
    driver().advance(1);
    auto page = scroller()->currentPageCtrl();
    driver().tap(driver().centerOf(*page->insideScrollView()));
    EXPECT_EQ(pages(), 1u);
    // This point lies on the scroller's own view, beside the page, and so counts as a touch
    // outside.
    driver().tap(Point{40, 400});
    EXPECT_EQ(pages(), 0u);
    EXPECT_FALSE(scrollerShown());
}

// Where a drag back comes to rest decides: below beginOffset.x - 438 the top
// page goes, at or above it the stack stays; the same whether the drag ends
// without deceleration or a deceleration ends there.
TEST_F(StackScroller, ADragBackRemovesTheTopPageOnlyBelowHalfAPage) {
    struct Case {
        double restX;
        bool decelerates;
        bool removed;
    };
    // The drag begins at 877, so the limit is 877 - 438 = 439: resting at 438 removes the page and
    // at 439 keeps it. The rows with 0 and 877 are the two ends of the way back.
    const Case cases[] = {{438, false, true}, {439, false, false}, {438, true, true}, {439, true, false},
                          {0, false, true},   {877, true, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "rest at " << c.restX << (c.decelerates ? " by deceleration" : " by drag"));
        resetStack();
        loginThenRegister();
        auto s = scroller();
        auto sv = s->movieScrollView();
        ASSERT_EQ(offsetX(), 877);
        // The scroller notes the starting offset in this call, so it must come before the offset
        // is moved. The delegate methods are called by hand because a simulated finger could not
        // stop exactly at 438 or 439.
        s->scrollViewWillBeginDragging(*sv);
        sv->setContentOffset({static_cast<platform::CGFloat>(c.restX), 0});
        if (c.decelerates) {
            // With a deceleration still to come, the place where the finger lifted is not the
            // resting place, so the decision waits for the second call.
            s->scrollViewDidEndDragging_willDecelerate(*sv, true);
            EXPECT_EQ(pages(), 2u) << "nothing while it still moves";
            s->scrollViewDidEndDecelerating(*sv);
        } else {
            s->scrollViewDidEndDragging_willDecelerate(*sv, false);
        }
        EXPECT_EQ(pages(), c.removed ? 1u : 2u);
        if (!c.removed) continue;
        EXPECT_EQ(s->currentPageCtrl()->nCtrlType(), ScrollPageViewController::kLoginPage);
        // The removal aims the scroll at the login page, which is at index 0.
        EXPECT_EQ(s->destOffset(), (Point{0, 0}));
        // The scroll back takes 0.3 s, and 0.29 s and 0.31 s enclose it. Were the width cut to 877
        // at once, the content would end before the place still being scrolled through.
        driver().advance(0.29);
        EXPECT_EQ(contentWidth(), 1754) << "the width waits for the scroll";
        driver().advance(0.02);
        EXPECT_EQ(contentWidth(), 877);
        EXPECT_EQ(offsetX(), 0);
    }
}

TEST_F(StackScroller, AFingerDraggingTheRegisterPageBackRemovesIt) {
    loginThenRegister();
    auto top = scroller()->currentPageCtrl();
    const Point from = driver().centerOf(*top->insideScrollView());
    // Dragging 600 points to the right takes the offset from 877 towards 277, well below the limit
    // of 439, so the page goes even if the resting place is not exact.
    driver().drag(from, {from.x + 600, from.y}, 1.0, 20);
    // This leaves time for the finger's scroll to come to rest and for the scroll back to the
    // login page that follows the removal.
    driver().advance(1.5);
    EXPECT_EQ(pages(), 1u);
    EXPECT_EQ(scroller()->currentPageCtrl()->nCtrlType(), ScrollPageViewController::kLoginPage);
    EXPECT_EQ(offsetX(), 0);
    EXPECT_EQ(contentWidth(), 877);
    EXPECT_FALSE(top->view()->superview());
}

TEST_F(StackScroller, TwoQuickMoviePushesWithoutAnimationPushOnlyTheFirstUntilItsScrollEnds) {
    auto s = scroller();
    s->addPageInitWithMovieDataInCollection(movie(1));
    // The first page of a stack needs no scroll, so adding stays allowed and the push right after
    // it is taken.
    EXPECT_TRUE(s->isCanAddAnother());
    s->addPageInitWithoutAnimation(movie(2));
    // The push of movie 2 started a scroll, so this one is refused. It is dropped and not queued:
    // after the wait there are still two pages, and movie 3 has to be pushed again.
    s->addPageInitWithoutAnimation(movie(3));
    EXPECT_EQ(pages(), 2u);
    driver().advance(0.5);
    EXPECT_TRUE(s->isCanAddAnother());
    EXPECT_EQ(s->currentPageCtrl()->showType(), ScrollPageViewController::kShowAtOnce);
    s->addPageInitWithoutAnimation(movie(3));
    EXPECT_EQ(pages(), 3u);
    // The third page stands at index 2, and 2 times 877 is 1754.
    EXPECT_EQ(s->currentPageCtrl()->view()->frame().origin, (Point{1754, 0}));
}

TEST_F(StackScroller, RemovingAllButTheFirstMoviePageStopsAtAMoviePageOrDismisses) {
    auto s = scroller();
    s->addPageInitWithMovieDataInCollection(movie(1));
    driver().advance(1.1);
    s->addPageInitWithLoginView();
    driver().advance(0.5);
    s->addPageInitWithRegisterView();
    driver().advance(0.5);
    ASSERT_EQ(pages(), 3u);
    // The view is kept so that the check below can tell the original page from a new one put in
    // its place.
    auto movieView = s->pageCtrlArray().front()->view();
    // The login and register pages above the movie page go in one call, and the movie page at the
    // bottom ends the removal.
    s->removeAllExceptFirstDetailViewController();
    ASSERT_EQ(pages(), 1u);
    EXPECT_EQ(s->pageCtrlArray().front()->nCtrlType(), ScrollPageViewController::kMoviePage);
    EXPECT_TRUE(scrollerShown());
    EXPECT_EQ(movieView->superview(), s->movieScrollView());
    // The scroll view shrinks to one page only after the scroll back, hence the wait before its
    // width is checked.
    driver().advance(0.5);
    EXPECT_EQ(contentWidth(), 877);
    EXPECT_EQ(strip()->frame(), (Rect{813, 0, 63, 600}));
    // Without a movie page at the bottom the scroller closes.
    resetStack();
    loginThenRegister();
    s->removeAllExceptFirstDetailViewController();
    EXPECT_EQ(pages(), 0u);
    EXPECT_FALSE(scrollerShown());
}

TEST_F(StackScroller, ANewMoviePageClearsTheStackAndTheDiscardedPagesViews) {
    loginThenRegister();
    auto s = scroller();
    // Both pages are held here because the stack lets go of them on the next push, and their views
    // are still to be checked.
    auto login = s->pageCtrlArray().front();
    auto reg = s->pageCtrlArray().back();
    s->addPageInitWithMovieDataInCollection(movie(7));
    // A movie page pushed this way replaces the stack; placed on top of it, there would be three
    // pages and its x would be 1754 instead of 0.
    ASSERT_EQ(pages(), 1u);
    EXPECT_EQ(s->currentPageCtrl()->nCtrlType(), ScrollPageViewController::kMoviePage);
    EXPECT_FALSE(login->view()->superview());
    EXPECT_FALSE(reg->view()->superview());
    EXPECT_TRUE(scrollerShown());
    EXPECT_EQ(s->currentPageCtrl()->view()->frame().origin, (Point{0, 0}));
}

TEST_F(StackScroller, ThePlayersLoginOverlayOpensTheStackedLoginPageWithItsButton) {
    // The overlay is built alone and is not put on screen, so its button is found by class name
    // and its action is sent directly instead of through a tap.
    auto overlay = std::make_shared<LMPlayerLoginViewController>("LMPlayerLoginViewController");
    auto buttons = driver().viewsOfClass("UIButton", overlay->view());
    // Exactly one button is required, so that buttons[0] below is surely the one that opens the
    // login page.
    ASSERT_EQ(buttons.size(), 1u);
    std::static_pointer_cast<platform::Button>(buttons[0])->sendActionsForControlEvents(platform::kControlEventTouchUpInside);
    ASSERT_EQ(pages(), 1u);
    EXPECT_EQ(scroller()->currentPageCtrl()->nCtrlType(), ScrollPageViewController::kLoginPage);
    EXPECT_TRUE(scrollerShown());
    // The login page fills itself 0.1 s after the push, so the place of its child is checked only
    // after this wait.
    driver().advance(0.2);
    EXPECT_EQ(scroller()->currentPageCtrl()->userLoginViewCtrl()->view()->superview(),
              scroller()->currentPageCtrl()->insideScrollView());
}

TEST_F(StackScroller, BothControllersAllowTheLandscapeOrientationsOnly) {
    const std::pair<int, bool> orientations[] = {{platform::InterfaceOrientationPortrait, false},
                                                 {platform::InterfaceOrientationPortraitUpsideDown, false},
                                                 {platform::InterfaceOrientationLandscapeRight, true},
                                                 {platform::InterfaceOrientationLandscapeLeft, true}};
    // The page needs no place in a stack for this: its answer must depend on the orientation alone
    // and agree with the scroller's.
    auto page = ScrollPageViewController::initWithLoginView();
    for (auto [o, allowed] : orientations) {
        EXPECT_EQ(scroller()->shouldAutorotateToInterfaceOrientation(o), allowed) << o;
        EXPECT_EQ(page->shouldAutorotateToInterfaceOrientation(o), allowed) << o;
    }
}

} // namespace stack_test
