// The kit's navigation controller and bar: refused transitions while one
// animates, back buttons and their titles, will-pop notices, the title
// area and its tap, the bar's background and height, the button factories'
// widths and insets, the layout file, and the framework's modal pages made
// through the kit.
#include <gtest/gtest.h>

#include "bar_fixtures.h"
#include "framework/CV/CVFramework.h"
#include "framework/CVCommonKits/CVCommonKits.h"
#include "platform/foundation/environment.h"
#include "platform/gfx/text.h"
#include "platform/ui/driver.h"
#include "platform/ui/table_view.h"
#include "widgets/CVNavigationBar.h"
#include "widgets/CVNavigationController.h"
#include "widgets/CVWidgets.h"

using namespace platform;

namespace {

// A page that hears the title tap and the will-pop notice, logging them.
class NaviLoggingPage : public ViewController, public CVNavigationControllerDelegate {
    PLATFORM_DECLARE_CLASS(NaviLoggingPage)
public:
    // The log is borrowed, so it must outlive any call that may still write to it. The optional
    // calls are declared on the class inside a function-local static, so this happens at the first
    // construction and not again for later pages.
    explicit NaviLoggingPage(std::vector<std::string> *log, std::string name, std::shared_ptr<View> view = nullptr)
        : log_(log), name_(std::move(name)), view_(std::move(view)) {
        static const bool once = [] {
            staticClass().declare("onNaviTitleViewTapped:");
            staticClass().declare("controller:willPopFromNavigationController:");
            return true;
        }();
        (void)once;
    }
    // A view handed to the constructor becomes the page's own view. The title-tap test needs this,
    // because it passes a table and expects the tap to scroll it; without one the base class makes
    // the usual view.
    void loadView() override {
        if (view_) setView(view_);
        else ViewController::loadView();
    }
    void onNaviTitleViewTapped(CVNavigationController &) override { log_->push_back(name_ + " tapped"); }
    // The hearer's name and the popped page's title are logged separately, so "three will pop 3"
    // shows both who was told and about which page.
    void controller_willPopFromNavigationController(ViewController &page, CVNavigationController &) override {
        log_->push_back(name_ + " will pop " + page.title());
    }

private:
    std::vector<std::string> *log_;
    std::string name_;
    std::shared_ptr<View> view_;
};
PLATFORM_DEFINE_CLASS(NaviLoggingPage, platform::ViewController)

class NaviLoggingDelegate : public Object, public CVNavigationControllerDelegate {
    PLATFORM_DECLARE_CLASS(NaviLoggingDelegate)
public:
    // Declares two of the kit's calls and two of the base navigation controller's, so one log can
    // show the order in which both kinds arrive.
    explicit NaviLoggingDelegate(std::vector<std::string> *log) : log_(log) {
        static const bool once = [] {
            for (const char *s : {"onNaviTitleViewTapped:", "controller:willPopFromNavigationController:",
                                  "navigationController:willShowViewController:animated:",
                                  "navigationController:didShowViewController:animated:"})
                staticClass().declare(s);
            return true;
        }();
        (void)once;
    }
    void onNaviTitleViewTapped(CVNavigationController &) override { log_->push_back("delegate tapped"); }
    void controller_willPopFromNavigationController(ViewController &page, CVNavigationController &) override {
        log_->push_back("delegate will pop " + page.title());
    }
    // Logs the title alone, so a page without one leaves "will show " with its trailing space; the
    // pop-to-root test expects exactly that.
    void navigationController_willShowViewController(NavigationController &, ViewController &vc, bool) override {
        log_->push_back("will show " + vc.title());
    }
    void navigationController_didShowViewController(NavigationController &, ViewController &vc, bool) override {
        log_->push_back("did show " + vc.title());
    }

private:
    std::vector<std::string> *log_;
};
PLATFORM_DEFINE_CLASS(NaviLoggingDelegate, platform::Object)

class Navigation : public ::testing::Test {
protected:
    // The copy of the shared configuration must be taken before anything is changed: TearDown
    // writes it back, and setValues() builds on it. The fixed metrics make text widths plain
    // arithmetic, half the point size for a character, so six characters at 10 points measure 30.
    void SetUp() override {
        useFixedAdvanceMetrics(); // 10-pt button titles: 5 pt a character
        saved = *CVFramework::getConfig();
        CVFramework::getConfig()->setFontNaviButton(Font::systemFont(10));
        setValues(44, 30, 10, 100, 8, 200);
    }
    void TearDown() override {
        *CVFramework::getConfig() = saved;
        // The fixed metrics are global too, so they are undone here and do not leak into later
        // tests.
        useTypefaceMetrics();
    }
    // Bar height, button height, back cap and maximum, titled cap and maximum.
    void setValues(float barH, float btnH, float backCap, float backMax, float btnCap, float btnMax) {
        // Starts from the saved layout values and not the current ones, so a second call replaces
        // the first and also drops other layout values set in between.
        auto v = saved.CVVC();
        v.fNaviDefHeight = barH;
        v.fNaviBtnDefHeight = btnH;
        v.fNaviBackBtnLeftCap = backCap;
        v.fNaviBackBtnMaxWidth = backMax;
        v.fNaviBtnLeftCap = btnCap;
        v.fNaviBtnMaxWidth = btnMax;
        CVFramework::getConfig()->setCVVC(v);
    }
    // Makes the controller the window's root and lets the driver settle, so pages pushed
    // afterwards start from a controller at rest. A test that calls this twice replaces the
    // window's earlier root.
    std::shared_ptr<CVNavigationController> shown() {
        auto nav = std::make_shared<CVNavigationController>();
        nav->setNavigationBarClass(&CVNavigationBar::staticClass());
        driver.window()->setRootViewController(nav);
        driver.runUntilIdle();
        return nav;
    }
    static std::shared_ptr<ViewController> page(const std::string &title) {
        auto p = std::make_shared<ViewController>();
        p->setTitle(title);
        return p;
    }
    // Gives null both when the page has no left item and when the item's custom view is not a
    // Button, so callers check the result before using it.
    static std::shared_ptr<Button> leftButton(const ViewController &p) {
        auto &item = p.navigationItem->leftBarButtonItem;
        return item ? std::dynamic_pointer_cast<Button>(item->customView) : nullptr;
    }

    // Filled in SetUp, not at construction; setValues() and TearDown both read it.
    CVFrameworkConfig saved;
    Driver driver;
};

// The flag goes up with an animated push and comes down at did-show. While it is up, pushes and
// pops leave the stack alone, and the log at the end proves that the refused calls sent no notices
// either.
TEST_F(Navigation, APushDuringAnAnimatedTransitionIsLostAndWorksAfterDidShow) {
    auto nav = shown();
    std::vector<std::string> log;
    auto delegate = std::make_shared<NaviLoggingDelegate>(&log);
    nav->setDelegate(delegate);
    nav->pushViewController(page("root"), false);
    EXPECT_FALSE(nav->bIsAnimating()); // not animated: never set
    nav->pushViewController(page("two"), true);
    EXPECT_TRUE(nav->bIsAnimating());
    auto three = page("three");
    nav->pushViewController(three, true); // dropped, silently
    EXPECT_EQ(nav->viewControllers().size(), 2u);
    // The refusal covers unanimated pops as well. Null and an empty list are the answers for
    // "nothing was popped", so a caller cannot take either as proof that the stack is at its root.
    EXPECT_EQ(nav->popViewControllerAnimated(false), nullptr);
    EXPECT_TRUE(nav->popToRootViewControllerAnimated(false).empty());
    EXPECT_EQ(nav->viewControllers().size(), 2u);
    // Just long enough for the transition to end. The page refused above is then pushed again as
    // the same object, which shows that the dropped push left nothing behind on it.
    driver.advance(0.36); // did-show
    EXPECT_FALSE(nav->bIsAnimating());
    nav->pushViewController(three, false);
    EXPECT_EQ(nav->topViewController(), three);
    EXPECT_EQ(log, (std::vector<std::string>{"will show root", "did show root", "will show two", "did show two",
                                             "will show three", "did show three"}));

    // Without an outside delegate the controller gives up the base's
    // delegate role: an animated push no longer blocks the next one.
    nav->setDelegate(std::weak_ptr<Object>());
    // The qualified call reads the base class's own delegate slot. The kit's controller puts
    // itself there while an outside delegate is set, and nav->delegate() gives the outside one;
    // the last two checks of this test show the two differing.
    EXPECT_EQ(nav->NavigationController::delegate().lock(), nullptr);
    nav->pushViewController(page("four"), true);
    EXPECT_FALSE(nav->bIsAnimating());
    nav->pushViewController(page("five"), true);
    // Root, two and three were there already; four and five both went in, although five was pushed
    // while four was still animating.
    EXPECT_EQ(nav->viewControllers().size(), 5u);
    nav->setDelegate(delegate);
    EXPECT_EQ(nav->NavigationController::delegate().lock(), nav);
    EXPECT_EQ(nav->delegate().lock(), delegate);
}

TEST_F(Navigation, PushedPagesGetABackButtonTitledAfterThePageBelow) {
    struct Case {
        std::string below;
        std::string expected;
    };
    // The second case has an untitled page below, where the button falls back to a fixed word
    // instead of staying blank.
    const Case cases[] = {{"Films", "Films"}, {"", "返回"}};
    for (const Case &k : cases) {
        auto nav = shown();
        auto root = page(k.below);
        nav->pushViewController(root, false);
        EXPECT_EQ(root->navigationItem->leftBarButtonItem, nullptr); // the root gets none
        auto next = page("next");
        nav->pushViewController(next, false);
        auto back = leftButton(*next);
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(back->titleForState(kControlStateNormal), k.expected);
        // The button's target is the navigation controller, not the page, so the page needs no
        // code of its own to be popped.
        EXPECT_EQ(back->actionsForTarget(nav.get(), kControlEventTouchUpInside),
                  (std::vector<Selector>{Selector("backBtnPressed:")}));
        // Pressing it pops the page, which loses its button.
        back->sendActionsForControlEvents(kControlEventTouchUpInside);
        // The pop is animated, so the stack and the cleared left button are checked after the
        // transition has had time to end.
        driver.advance(0.36);
        EXPECT_EQ(nav->topViewController(), root);
        EXPECT_EQ(next->navigationItem->leftBarButtonItem, nullptr);
    }
}

TEST_F(Navigation, APagesOwnLeftButtonIsRetitledInFourStatesAndSizedAsABackButton) {
    auto nav = shown();
    nav->pushViewController(page("Channel list"), false); // 12 characters: 60 wide
    auto own = page("own");
    auto button = std::make_shared<Button>(Rect{0, 0, 30, 30});
    button->titleLabel()->setFont(Font::systemFont(10));
    // A title in one state alone, to show that retitling overwrites what the page had set as well
    // as filling the empty states.
    button->setTitle("x", kControlStateHighlighted);
    own->navigationItem->leftBarButtonItem = std::make_shared<BarButtonItem>();
    own->navigationItem->leftBarButtonItem->customView = button;
    nav->pushViewController(own, false);
    EXPECT_EQ(leftButton(*own), button);
    for (unsigned state : {kControlStateNormal, kControlStateHighlighted, kControlStateDisabled, kControlStateSelected})
        EXPECT_EQ(button->titleForState(state), "Channel list") << state;
    // Twelve characters at 5 points make 60, and a back cap of 10 adds 4 x 10 / 5 = 8. The result
    // is under the maximum of 100, so it stands, and the button's original width of 30 plays no
    // part.
    EXPECT_EQ(button->frame().width(), 68); // 60 + 4 x 10 / 5
    // The page keeps charge of what its own button does: the controller changes title and size but
    // does not hook up its pop action.
    EXPECT_TRUE(button->allTargets().empty()); // no action added
}

TEST_F(Navigation, PopsTellTheTopPageThenTheDelegateAndPopToRootKeepsLeftButtons) {
    auto nav = shown();
    std::vector<std::string> log;
    auto delegate = std::make_shared<NaviLoggingDelegate>(&log);
    nav->setDelegate(delegate);
    auto root = std::make_shared<NaviLoggingPage>(&log, "root");
    auto two = std::make_shared<NaviLoggingPage>(&log, "two");
    two->setTitle("2");
    auto three = std::make_shared<NaviLoggingPage>(&log, "three");
    three->setTitle("3");
    nav->pushViewController(root, false);
    nav->pushViewController(two, false);
    nav->pushViewController(three, false);
    // Drops the notices of the three pushes, so the next comparison covers the pop alone.
    log.clear();
    EXPECT_EQ(nav->popViewControllerAnimated(false), three);
    // The order matters to listeners: the page being popped hears first, then the outside
    // delegate, and the page below is announced after both.
    EXPECT_EQ(log, (std::vector<std::string>{"three will pop 3", "delegate will pop 3", "will show 2", "did show 2"}));
    EXPECT_EQ(three->navigationItem->leftBarButtonItem, nullptr);
    nav->pushViewController(three, false); // pushed again: a fresh back button
    ASSERT_NE(leftButton(*three), nullptr);
    log.clear();
    auto popped = nav->popToRootViewControllerAnimated(false);
    // The popped pages come back in stack order, lowest first, and the root is not among them.
    EXPECT_EQ(popped, (std::vector<std::shared_ptr<ViewController>>{two, three}));
    EXPECT_EQ(log, (std::vector<std::string>{"will show ", "did show "})); // no will-pop
    // Unlike a single pop, popping to the root does not strip the left buttons. A page kept and
    // pushed again after this therefore still carries its old item.
    EXPECT_NE(leftButton(*two), nullptr);
    EXPECT_NE(leftButton(*three), nullptr);
}

TEST_F(Navigation, APageOfAnotherStackLeavesItFirst) {
    auto nav = shown();
    auto other = std::make_shared<CVNavigationController>();
    auto otherRoot = page("a"), moving = page("b");
    other->pushViewController(otherRoot, false);
    other->pushViewController(moving, false);
    nav->pushViewController(page("root"), false);
    // A page can be in one stack at a time. Pushing it here takes it out of the other controller,
    // whose root stays where it was, with no pop asked of the caller.
    nav->pushViewController(moving, false);
    EXPECT_EQ(other->viewControllers(), (std::vector<std::shared_ptr<ViewController>>{otherRoot}));
    EXPECT_EQ(nav->topViewController(), moving);
}

TEST_F(Navigation, TheTitleAreaLiesBetweenTheBarButtons) {
    auto nav = shown();
    // A fixed bar frame gives the sums below known numbers: the right view ends 5 short of 1024
    // and so starts at 900.
    nav->navigationBar()->setFrame({0, 0, 1024, 44});
    auto p = page("p");
    auto leftView = std::make_shared<View>(Rect{0, 0, 60, 30});
    auto rightView = std::make_shared<View>(Rect{0, 0, 119, 30}); // placed at 1024 - 5 - 119 = 900
    p->navigationItem->leftBarButtonItem = std::make_shared<BarButtonItem>();
    p->navigationItem->leftBarButtonItem->customView = leftView;
    p->navigationItem->rightBarButtonItem = std::make_shared<BarButtonItem>();
    p->navigationItem->rightBarButtonItem->customView = rightView;
    nav->pushViewController(p, false);
    EXPECT_EQ(rightView->frame().x(), 900);
    const auto &area = nav->fakeTitleView();
    // The area ends at 75 + 805 = 880, which is 20 short of the right view at 900, and starts 15
    // past the left view's width of 60. Its height is the bar's 44 less 5.
    EXPECT_EQ(area->frame(), (Rect{75, 0, 805, 39}));
    EXPECT_EQ(area->superview(), nav->navigationBar());
    EXPECT_EQ(nav->navigationBar()->subviews().front(), area); // behind the bar's other views
    EXPECT_TRUE(area->titleForState(kControlStateNormal).empty());

    // Without bar buttons: the whole bar, 5 less high.
    auto plain = shown();
    plain->pushViewController(page("root"), false);
    EXPECT_EQ(plain->fakeTitleView()->frame(), (Rect{0, 0, 1024, 39}));
}

TEST_F(Navigation, ATapOnTheTitleAreaScrollsATablePageToTheTopThenTellsPageAndDelegate) {
    auto nav = shown();
    std::vector<std::string> log;
    auto delegate = std::make_shared<NaviLoggingDelegate>(&log);
    nav->setDelegate(delegate);
    auto table = std::make_shared<TableView>(Rect{0, 0, 1024, 700});
    // Content of 3000 in a height of 700 leaves room to scroll, so the offset of 500 set below is
    // a valid position.
    table->setContentSize({1024, 3000});
    auto p = std::make_shared<NaviLoggingPage>(&log, "page", table);
    nav->pushViewController(p, false);
    driver.runUntilIdle();
    table->setContentOffset({0, 500});
    log.clear();
    driver.tap(*nav->fakeTitleView());
    // Checked before time is advanced: the notices go out with the tap and do not wait for the
    // scrolling to finish.
    EXPECT_EQ(log, (std::vector<std::string>{"page tapped", "delegate tapped"}));
    // The scroll to the top is animated, so the offset is read after the animation has had time to
    // run.
    driver.advance(0.4);
    EXPECT_EQ(table->contentOffset().y, 0);
}

TEST_F(Navigation, TheBarDrawsItsBackgroundUprightAndMeasuresTheConfiguredHeight) {
    // Thirds red, green, blue; top half opaque, bottom half half-transparent.
    CVFramework::getConfig()->setImgNaviBK(std::string("navi_bk"));
    // Starts from the current values, not the saved ones, so the bar height of 44 from SetUp is
    // kept for the size check below.
    auto v = CVFramework::getConfig()->CVVC();
    v.fNaviBKLeftCap = 3.7f; // whole points: 3
    v.fNaviBKTopCap = 2;
    CVFramework::getConfig()->setCVVC(v);
    std::shared_ptr<CVNavigationBar> bar;
    // The bar is built inside the callback, after the picture's name and caps have been
    // configured, because it takes its background from that configuration.
    barWithBundlePicture("navi_bk",
                         barThreePartImage(4, 4, 4, 20, Color::redColor(), Color::greenColor(), Color::blueColor()),
                         [&] { bar = std::make_shared<CVNavigationBar>(); });
    ASSERT_NE(bar->imgBK(), nullptr);
    EXPECT_EQ(bar->imgBK()->leftCapWidth(), 3);
    EXPECT_EQ(bar->imgBK()->topCapHeight(), 2);

    bar->setFrame({0, 0, 400, 44});
    // The proposed size is ignored: neither the 10 nor the 999 comes back. The width is the bar's
    // own and the height the configured one, as the zero-height check in the back-button test
    // confirms.
    EXPECT_EQ(bar->sizeThatFits({10, 999}), (Size{400, 44}));
    driver.window()->addSubview(bar);
    auto shot = driver.snapshot(*bar);
    // Upright: the opaque half on top. The whole bitmap scaled: the caps
    // play no part (x 30 is still the red third, not the stretched green).
    EXPECT_EQ(Driver::pixelAt(*shot, {30, 3}), (Image::Pixel{255, 0, 0, 255}));
    // Scaled to 400 points, a third of the picture is about 133 wide, so x 30, 200 and 370 fall in
    // the red, green and blue parts. Row 3 lies in the opaque half, row 40 in the fainter one.
    EXPECT_EQ(Driver::pixelAt(*shot, {200, 3}), (Image::Pixel{0, 255, 0, 255}));
    EXPECT_EQ(Driver::pixelAt(*shot, {370, 3}), (Image::Pixel{0, 0, 255, 255}));
    EXPECT_LT(Driver::pixelAt(*shot, {200, 40}).a, 200);
    barWriteSnapshot(driver, *bar, "navigation_bar");
}

TEST_F(Navigation, BackButtonWidthsFollowTheirTitles) {
    struct Case {
        int chars; // 5 pt a character
        CGFloat width, inset;
        bool shrinks;
    };
    // The allowance is 8, from the back cap of 10. Where the title fits, the inset is 2 + 3 x
    // width / maximum: 50 gives 3.5 and 88 gives 4.64. Where the width is capped the inset is
    // fixed by the cap, and the label may shrink its font to fit.
    const Case cases[] = {
        {8, 50, 3.5f, false},  // 40 + 8 = 48 < 50: + 2, inset 2 + 150 / 100
        {24, 100, 7, true},    // 120 + 8 > 100: capped, inset 10 - 3
        {16, 88, 2 + 3 * 88 / 100.0f, false}, // 80 + 8, not below half the maximum
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.chars);
        auto item = CVNavigationBar::createBackButtonForMe(std::string(static_cast<size_t>(k.chars), 'b'), nullptr,
                                                           Selector("x:"));
        auto button = std::dynamic_pointer_cast<Button>(item->customView);
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->frame(), (Rect{0, 0, k.width, 30}));
        EXPECT_FLOAT_EQ(button->titleEdgeInsets().left, k.inset);
        EXPECT_EQ(button->titleLabel()->adjustsFontSizeToFitWidth(), k.shrinks);
        EXPECT_EQ(button->titleLabel()->numberOfLines(), 1);
    }
    // With nothing to show, neither factory makes an item, so callers have to handle null.
    EXPECT_EQ(CVNavigationBar::createBackButtonForMe("", nullptr, Selector("x:")), nullptr);
    EXPECT_EQ(CVNavigationBar::createBarButtonForMe("", std::nullopt, std::nullopt, std::nullopt, nullptr,
                                                    Selector("x:")),
              nullptr);

    // Zero layout values: any title is capped to width 0, the bar 0 high.
    setValues(0, 0, 0, 0, 0, 0);
    auto item = CVNavigationBar::createBackButtonForMe("back", nullptr, Selector("x:"));
    EXPECT_EQ(item->customView->frame().width(), 0);
    EXPECT_EQ(CVNavigationBar().sizeThatFits({100, 100}).height, 0);
}

TEST_F(Navigation, TitledButtonsMakeRoomForTheirIcon) {
    struct Case {
        bool icon;
        int chars;
        float max;
        CGFloat width;
        EdgeInsets image, title;
        bool shrinks;
    };
    // The insets carve the icon out of the button. In the first case 78 - 8 - 42 leaves 28 across
    // and 44 - 8 - 8 leaves 28 down; in the capped case 100 - 12 - 60 leaves 28 again, so the icon
    // keeps its size and the title gives way. Without an icon, a 50-point title gets 4 x 8 / 2 =
    // 16 more, 66 in all.
    const Case cases[] = {
        {true, 6, 200, 78, {8, 8, 8, 42}, {0, -6, 0, 6}, false},     // 28 + 30 + 20
        {true, 30, 100, 100, {8, 12, 8, 60}, {0, -5, 0, 3}, true},   // 28 + 150 + 20 capped
        {false, 10, 200, 50 + 200 / 50.0f * 8 / 2, {}, {}, false},   // 50 + (200 / 50) x 8 / 2
        {false, 40, 100, 100, {}, {0, 8, 0, 8}, true},               // 200 + 8 capped
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(std::to_string(k.chars) + (k.icon ? " icon" : ""));
        // The button height is 44 here, not SetUp's 30, which is what leaves the icon its 28
        // points of height.
        setValues(44, 44, 10, 100, 8, k.max);
        auto item = CVNavigationBar::createBarButtonForMe(std::string(static_cast<size_t>(k.chars), 't'),
                                                          k.icon ? std::optional<std::string>("check_down") : std::nullopt,
                                                          std::string("check_normal"), std::nullopt, nullptr,
                                                          Selector("x:"));
        auto button = std::dynamic_pointer_cast<Button>(item->customView);
        EXPECT_FLOAT_EQ(button->frame().width(), k.width);
        EXPECT_EQ(button->imageEdgeInsets(), k.image);
        EXPECT_EQ(button->titleEdgeInsets(), k.title);
        EXPECT_EQ(button->titleLabel()->adjustsFontSizeToFitWidth(), k.shrinks);
        // Without a normal icon the pressed one is ignored.
        EXPECT_EQ(button->imageForState(kControlStateHighlighted) != nullptr, k.icon);
    }
    // A title that measures 0 takes the cap as its allowance.
    auto item = CVNavigationBar::createBarButtonForMe("t", std::nullopt, std::nullopt, std::nullopt, nullptr,
                                                      Selector("x:"));
    auto button = std::dynamic_pointer_cast<Button>(item->customView);
    // With its title removed the label measures 0, and the allowance, which divides the maximum by
    // the title's width, has nothing to divide by. The plain cap of 8 is used, and becomes the
    // whole width.
    button->setTitle(std::nullopt, kControlStateNormal);
    CVNavigationBar::adjustBarItemWidth(item);
    EXPECT_EQ(button->frame().width(), 8);

    // Re-titling sets the four states and icons, and sizes again.
    setValues(44, 44, 10, 100, 8, 200);
    CVNavigationBar::setBarButtonTitle("tttttt", std::string("check_down"), std::nullopt, item);
    for (unsigned state : {kControlStateNormal, kControlStateHighlighted, kControlStateDisabled, kControlStateSelected})
        EXPECT_EQ(button->titleForState(state), "tttttt");
    // No pressed icon was given, so the highlighted state shows the normal one.
    EXPECT_EQ(button->imageForState(kControlStateHighlighted), button->imageForState(kControlStateNormal));
    // The same sum as the first case, 28 + 30 + 20: an item that began without an icon ends up the
    // size of one created with it.
    EXPECT_EQ(button->frame().width(), 78);
}

TEST_F(Navigation, ImageButtonsAreCentredInTheirContainer) {
    auto item = CVNavigationBar::createImgButtonForMe(std::string("check_down"), std::nullopt, std::nullopt, {24, 20},
                                                      {44, 40}, nullptr, Selector("x:"));
    // The item's custom view is the container, with the button one level down. Code that wants the
    // button must look in the subviews.
    EXPECT_EQ(item->customView->frame(), (Rect{0, 0, 44, 40}));
    ASSERT_EQ(item->customView->subviews().size(), 1u);
    auto button = std::dynamic_pointer_cast<Button>(item->customView->subviews()[0]);
    ASSERT_NE(button, nullptr);
    // Half the spare room on either side: (44 - 24) / 2 = 10 across and (40 - 20) / 2 = 10 down.
    EXPECT_EQ(button->frame(), (Rect{10, 10, 24, 20}));
    EXPECT_NE(button->backgroundImageForState(kControlStateNormal), nullptr);
}

TEST_F(Navigation, TheResourceBundlesFileGivesTheControllerWithTheKitsBar) {
    lumo_widgets::registerClasses();
    Bundle::main().setBundlePath("");
    auto nav = CVNavigationBar::createControllerForMe();
    ASSERT_NE(nav, nullptr);
    EXPECT_TRUE(nav->viewControllers().empty());
    EXPECT_NE(std::dynamic_pointer_cast<CVNavigationBar>(nav->navigationBar()), nullptr);
    // The controller must hold the base's delegate role from the start, because its animating
    // flag, and so the refusal of overlapping transitions, depends on it.
    EXPECT_EQ(nav->NavigationController::delegate().lock(), nav);
}

TEST_F(Navigation, TheFrameworksModalPagesComeInTheKitsController) {
    lumo_widgets::registerClasses();
    Bundle::main().setBundlePath("");
    auto root = std::make_shared<ViewController>();
    driver.window()->setRootViewController(root);
    // The framework object is shared and is given the window before the modal page is presented;
    // the last line of the test takes it away again, as the window belongs to this fixture's
    // driver.
    CVFramework::getObj()->setWindow(driver.window());
    CVFramework::getObj()->initPropertyOfType(3);
    driver.runUntilIdle();
    auto modal = page("modal");
    auto nav = CVCommonKits::presentModalViewController(modal, Selector(), false, nullptr, false);
    ASSERT_NE(std::dynamic_pointer_cast<CVNavigationController>(nav), nullptr);
    EXPECT_NE(std::dynamic_pointer_cast<CVNavigationBar>(nav->navigationBar()), nullptr);
    EXPECT_EQ(nav->viewControllers(), (std::vector<std::shared_ptr<ViewController>>{modal}));
    auto back = leftButton(*modal);
    ASSERT_NE(back, nullptr);
    // The modal page is the root of its stack, yet it gets a back button, unlike a root that is
    // simply pushed. No page lies below to name it after, so it bears the fallback word.
    EXPECT_EQ(back->titleForState(kControlStateNormal), "返回");
    EXPECT_EQ(back->frame().height(), 30); // sized by the kit's configuration
    driver.runUntilIdle();
    barWriteSnapshot(driver, *driver.window(), "navigation_modal");
    driver.tap(*back);
    driver.advance(0.5);
    // The back button closed the modal controller itself instead of popping a page: one entry, the
    // window's root, is left in the chain.
    EXPECT_EQ(driver.presentationChain().size(), 1u);
    CVFramework::getObj()->setWindow(nullptr);
}

} // namespace
