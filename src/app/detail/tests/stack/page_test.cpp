// The stacked page: its set-up, the close button, the ways it leaves, the
// children's removal requests and what the legacy detail page uses of it.
#include "stack_world.h"

#include "app/account/setting/UserLoginViewController.h"
#include "app/account/setting/UserRegisterViewController.h"
#include "app/detail/DetailPageViewController.h"

using platform::Point;

namespace stack_test {

class StackPage : public StackSuite {
protected:
    // The application is launched once for the whole suite and its scroller is shared by the
    // tests, so SetUp() empties the stack before each of them.
    static void SetUpTestSuite() { launchDefault(); }
    void SetUp() override {
        StackSuite::SetUp();
        resetStack();
    }
};

TEST_F(StackPage, ThePageSetsUpItsInnerScrollViewTitleBackgroundAndHiddenCloseButton) {
    // The page is made directly and never pushed, so the values below are those of its set-up,
    // before anything shows it.
    auto page = ScrollPageViewController::initWithLoginView();
    auto v = page->view();
    ASSERT_TRUE(page->insideScrollView() && page->closeButton() && page->titleLabel());
    EXPECT_EQ(page->insideScrollView()->contentSize(), (platform::Size{794, 594}));
    EXPECT_TRUE(page->insideScrollView()->clipsToBounds());
    EXPECT_FALSE(page->insideScrollView()->showsVerticalScrollIndicator());
    EXPECT_EQ(page->titleLabel()->text(), "片名");
    EXPECT_TRUE(page->titleLabel()->isHidden());
    auto bg = page->backgroundView();
    ASSERT_TRUE(bg);
    EXPECT_EQ(bg->superview(), v);
    EXPECT_EQ(bg->frame(), (platform::Rect{0, 0, v->frame().size.width, v->frame().size.height}));
    EXPECT_TRUE(bg->isHidden());
    EXPECT_FLOAT_EQ(bg->alpha(), 0.5f);
    EXPECT_EQ(bg->backgroundColor(), platform::Color::blackColor());
    EXPECT_TRUE(page->closeButton()->isHidden());
    EXPECT_TRUE(v->clipsToBounds());
    for (int i = 1; i <= 5; ++i) EXPECT_TRUE(page->imageView(i)) << i;
    EXPECT_EQ(page->showType(), ScrollPageViewController::kShowNone);
    EXPECT_EQ(page->currentAnimationType(), ScrollPageViewController::kAnimationArrival);
    // A login page has no zoom record, while the movie page below has both the one for zooming in
    // and the one for zooming out.
    EXPECT_FALSE(page->zoomInLayerInfo());

    // A movie page: the legacy detail page with its parent, both records.
    auto moviePage = ScrollPageViewController::initWithMovieData(movie(3));
    ASSERT_TRUE(moviePage->detailPageCtrl());
    EXPECT_EQ(moviePage->detailPageCtrl()->parent(), moviePage);
    EXPECT_TRUE(moviePage->zoomInLayerInfo() && moviePage->zoomOutLayerInfo());
    EXPECT_EQ(moviePage->currentAnimationType(), ScrollPageViewController::kAnimationNone);
    EXPECT_EQ(moviePage->showType(), ScrollPageViewController::kShowNone);
}

TEST_F(StackPage, TheCloseButtonDisablesItselfLocksTheScrollerAndALoginPageLeavesAtOnce) {
    auto s = scroller();
    s->addPageInitWithLoginView();
    // One second outlasts the 0.8 s touch lock that the push starts, so the lock seen after the
    // tap is the close button's own.
    driver().advance(1);
    ASSERT_TRUE(s->isTouchEnabled());
    auto page = s->currentPageCtrl();
    auto button = page->closeButton();
    driver().tap(*button);
    EXPECT_FALSE(button->isEnabled());
    EXPECT_FALSE(s->isTouchEnabled()) << "disAbleDissmissTouch reached the scroller";
    // No time is advanced between the tap and this check: the page must be gone within the
    // handling of the tap, without an animation.
    EXPECT_EQ(pages(), 0u) << "a page shown at once leaves at once";
    EXPECT_FALSE(scrollerShown());
    EXPECT_TRUE(page->view()->layer().animationKeys().empty());
    // The lock outlives the page: it started with the press and ends 0.8 s later, although the
    // scroller has already closed.
    driver().advance(0.81);
    EXPECT_TRUE(s->isTouchEnabled());
}

TEST_F(StackPage, ASlidInRegisterPageSlidesOutLeftOverOneSecondBeforeTheScrollerCloses) {
    auto s = scroller();
    // This way of pushing makes the page slide in, and a page that slid in also slides out, unlike
    // the login page of the test before.
    s->addPageInitWithRegisterViewFirstIn();
    driver().advance(1.2);
    auto page = s->currentPageCtrl();
    driver().tap(*page->closeButton());
    auto group = std::dynamic_pointer_cast<platform::AnimationGroup>(
        page->view()->layer().animationForKey("myZoomOutAnimationGroup"));
    ASSERT_TRUE(group);
    EXPECT_DOUBLE_EQ(group->duration(), 1.0);
    // Filling forwards and staying on the layer hold the page at its end position once the second
    // is over, so it does not jump back before it is removed. In return the animation must be
    // taken off explicitly, which the last check of this test covers.
    EXPECT_EQ(group->fillMode(), platform::FillMode::Forwards);
    EXPECT_FALSE(group->isRemovedOnCompletion());
    // As the delegate, the page can be told when the animation stops, and the scroller must stay
    // open until then.
    EXPECT_EQ(group->delegate(), std::static_pointer_cast<platform::Object>(page));
    ASSERT_EQ(group->animations().size(), 1u);
    auto slide = std::dynamic_pointer_cast<platform::BasicAnimation>(group->animations()[0]);
    ASSERT_TRUE(slide);
    EXPECT_EQ(slide->keyPath(), "transform.translation.x");
    EXPECT_EQ(std::get<double>(slide->fromValue()), 0.0);
    // The slide runs 1024 points to the left, more than the 877 points from one page to the next.
    EXPECT_EQ(std::get<double>(slide->toValue()), -1024.0);
    EXPECT_DOUBLE_EQ(slide->duration(), 1.0);
    driver().advance(0.5);
    writeShot("register_sliding_out");
    // 0.5 and 0.45 make 0.95 s, with the page still there; another 0.1 s passes the one-second
    // end.
    driver().advance(0.45);
    EXPECT_EQ(pages(), 1u);
    driver().advance(0.1);
    EXPECT_EQ(pages(), 0u);
    EXPECT_FALSE(scrollerShown());
    EXPECT_TRUE(page->view()->layer().animationKeys().empty()) << "closeView removed the animations";
}

// A child's request writes its line and pops the top page, which need not
// be the child's own.
TEST_F(StackPage, AChildsRemovalRequestWritesItsLineAndPopsTheTopPage) {
    struct Case {
        bool registerAbove;  // a register page over the login page
        bool fromLogin;      // the request comes from the login page
        const char *line;
        size_t pagesLeft;
    };
    // In the second row the login page asks while a register page lies above it: the line names
    // the login view, yet the register page goes and the login page remains.
    const Case cases[] = {{true, false, "removeRegisterViewFromSuperView \n", 1},
                          {true, true, "removeLoginViewFromSuperView \n", 1},
                          {false, true, "removeLoginViewFromSuperView \n", 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        resetStack();
        auto s = scroller();
        s->addPageInitWithLoginView();
        // A page shows its child 0.1 s after the push, so this wait comes before the child
        // controllers are used.
        driver().advance(0.3);
        if (c.registerAbove) {
            s->addPageInitWithRegisterView();
            driver().advance(0.5);
        }
        // The front of the array is the bottom of the stack and the back its top. With a single
        // page both are the login page, so the register child is read only in the row that has a
        // register page.
        auto login = s->pageCtrlArray().front();
        auto top = s->pageCtrlArray().back();
        // The request goes to the delegate that the child itself holds, so the wiring between
        // child and page is tested along with the removal.
        std::shared_ptr<platform::Object> asker =
            c.fromLogin ? login->userLoginViewCtrl()->scrollPageViewDelegate()
                        : top->userRegisterViewCtrl()->scrollPageViewDelegate();
        ASSERT_TRUE(asker);
        // Capturing starts only now, so that output from the reset and the pushes cannot mix with
        // the line compared.
        testing::internal::CaptureStdout();
        // The result tells whether the request was delivered; without that check, a delegate that
        // did not take the call would show up only as a missing line.
        const bool sent = platform::tell<ScrollPageViewDelegate>(
            std::weak_ptr<platform::Object>(asker),
            platform::Selector(c.fromLogin ? "removeLoginViewFromSuperView" : "removeRegisterViewFromSuperView"),
            [&](ScrollPageViewDelegate &d) {
                if (c.fromLogin) d.removeLoginViewFromSuperView();
                else d.removeRegisterViewFromSuperView();
            });
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_TRUE(sent);
        EXPECT_EQ(out, c.line);
        EXPECT_EQ(pages(), c.pagesLeft);
        if (c.pagesLeft) {
            EXPECT_EQ(s->pageCtrlArray().front(), login);
            EXPECT_FALSE(top->view()->superview()) << "the top page went, whoever asked";
        } else {
            EXPECT_FALSE(scrollerShown());
        }
    }
}

TEST_F(StackPage, WhatTheLegacyDetailPageUsesOfItsFrame) {
    auto page = ScrollPageViewController::initWithMovieData(movie(5));
    // Only the height is given; the width must stay at the 794 of the set-up.
    page->setContentSizeHeight(1500);
    EXPECT_EQ(page->insideScrollView()->contentSize(), (platform::Size{794, 1500}));
    page->setScrollOffset({0, 320});
    EXPECT_EQ(page->insideScrollView()->contentOffset(), (Point{0, 320}));
    page->setScrollEnabled(false);
    EXPECT_FALSE(page->insideScrollView()->isScrollEnabled());
    // The argument says whether to hide, so false shows the background.
    page->hideBackgroundView(false);
    EXPECT_FALSE(page->backgroundView()->isHidden());
    page->hideBackgroundView(true);
    EXPECT_TRUE(page->backgroundView()->isHidden());
}

TEST_F(StackPage, APageWithoutItsScrollerStaysWhenItsCloseButtonIsPressed) {
    auto page = ScrollPageViewController::initWithLoginView();
    // The page is shown first so that it has a child for the close to drop.
    page->showLoginPageWithoutAnimation();
    // The handler is called directly with an empty value for the sender, since this page is on no
    // scroller and cannot be tapped there.
    page->closeButtonClicked(platform::Value());
    EXPECT_FALSE(page->closeButton()->isEnabled());
    EXPECT_FALSE(page->userLoginViewCtrl()) << "closeView dropped the child";
}

} // namespace stack_test
