// The segmented control: set-up, the layout's geometry (equal and unequal
// segments, margins, blank ends, dividers, arrows in the normal and the
// fitted layout), the arrow check while scrolling, selection and its
// events, the sliding view and the badge, and keeping a segment in view.
#include <gtest/gtest.h>

#include "bar_fixtures.h"
#include "platform/gfx/text.h"
#include "platform/ui/driver.h"
#include "widgets/CVSegmentedControl.h"

using namespace platform;

namespace {

// Checks a CVSegmentedControl by its numbers: frames, content widths, scroll offsets and the
// actions it sends. The usual path sets the sizes, makes the segments with setNumberOfSegments,
// calls requestLayout and then reads the frames of the segments, of the strip (the scroll view
// holding them) and of the arrows, dividers, sliding view and badge. The order matters: colours
// and the divider picture count when the segments are made, and geometry is right only after a
// layout. The Driver supplies the window, the taps and the clock. Text is measured with fixed
// advances, so title widths are exact.
class SegmentedControl : public ::testing::Test {
protected:
    // With fixed advances a title's width follows from its length and font size, whatever fonts
    // are installed. The setting reaches beyond the fixture, so TearDown puts the typeface metrics
    // back.
    void SetUp() override { useFixedAdvanceMetrics(); }
    void TearDown() override { useTypefaceMetrics(); }

    // Three equal segments 100 wide, margin 10, blank ends 5 and 7, 40 high.
    std::shared_ptr<CVSegmentedControl> threeEqual(CGFloat width = 400) {
        // One segment starts 100 + 10 = 110 after the last, and the content is 5 + 3 x 100 + 2 x
        // 10 + 7 = 332 wide, the figure later tests compare with the strip's width. No layout is
        // run here, so that callers can change settings first.
        auto c = std::make_shared<CVSegmentedControl>(Rect{0, 0, width, 40});
        c->setSegmentWidth(100);
        c->setSegmentMargin(10);
        c->setBeginBlackWidth(5);
        c->setEndBlackWidth(7);
        c->setNumberOfSegments(3);
        // Comes after the segments are made, because setImage does nothing for an index that has
        // no segment. Null pictures leave just the titles.
        for (unsigned i = 0; i < 3; ++i) c->setImage(nullptr, nullptr, "T" + std::to_string(i), i);
        return c;
    }
    // True only for a direct child of the control. An arrow view exists from the moment its
    // picture is set, so being non-null does not show that a layout has added it.
    static bool inControl(const std::shared_ptr<ImageView> &v, const CVSegmentedControl &c) {
        return v && v->superview().get() == &c;
    }

    Driver driver;
};

TEST_F(SegmentedControl, ANewControlHasTheInitialValuesAndItsStrip) {
    auto c = std::make_shared<CVSegmentedControl>(Rect{10, 20, 300, 40});
    EXPECT_EQ(c->selectedSegmentIndex(), -1);
    EXPECT_EQ(c->numberOfSegments(), 0);
    EXPECT_TRUE(c->segmentSizeIsEqual());
    EXPECT_EQ(c->titleColor(), Color::blackColor());
    EXPECT_EQ(c->selectedTitleColor(), Color::blackColor());
    EXPECT_EQ(c->fontSize(), 15);
    EXPECT_EQ(c->titlePadding(), 3);
    EXPECT_EQ(c->segmentClass(), &SegmentedButton::staticClass());
    EXPECT_FALSE(c->segmentItemBackgroundColor().has_value());
    // The strip: first subview, the control's own frame as its first frame,
    // no indicators, clipping, the control its delegate.
    const auto &strip = c->scrollView();
    ASSERT_EQ(c->subviews().size(), 1u);
    EXPECT_EQ(c->subviews()[0], strip);
    // The strip starts with the control's frame, origin included, not with its bounds at (0, 0).
    // The origin of 10, 20 makes the two tell apart; a layout sets the frame anew.
    EXPECT_EQ(strip->frame(), (Rect{10, 20, 300, 40}));
    EXPECT_FALSE(strip->showsHorizontalScrollIndicator());
    EXPECT_FALSE(strip->showsVerticalScrollIndicator());
    EXPECT_FALSE(strip->alwaysBounceVertical());
    EXPECT_TRUE(strip->clipsToBounds());
    EXPECT_EQ(strip->delegate(), c);
    // Inner views exist only once their pictures are set.
    EXPECT_EQ(c->leftArrowView(), nullptr);
    EXPECT_EQ(c->slidedImageView(), nullptr);
    EXPECT_EQ(c->indexButton(), nullptr);
    c->setLeftArrow(barSolidImage(20, 30, Color::redColor()));
    // The arrow view is half the size of its 20 x 30 picture.
    EXPECT_EQ(c->leftArrowView()->frame(), (Rect{0, 0, 10, 15}));
    // The badge is made by the first call whatever the flag.
    c->setEnabledIndexButton(false);
    ASSERT_NE(c->indexButton(), nullptr);
    EXPECT_EQ(c->indexButton()->frame(), (Rect{0, 0, 24, 24}));
    // Only a starting title. In the badge test below, the layout replaces it with "0" while
    // nothing is selected.
    EXPECT_EQ(c->indexButton()->titleForState(kControlStateNormal), "1");
    EXPECT_EQ(c->indexButton()->backgroundColor(), Color::redColor());
    EXPECT_EQ(c->indexButton()->titleColorForState(kControlStateNormal), Color::blackColor());
    EXPECT_FALSE(c->enabledIndexButton());
    // Badge pictures only while it is enabled.
    auto pic = barSolidImage(4, 4, Color::blueColor());
    c->setIndexButtonImage(pic, pic);
    EXPECT_EQ(c->indexButton()->imageForState(kControlStateNormal), nullptr);
    c->setEnabledIndexButton(true);
    c->setIndexButtonImage(pic, nullptr);
    EXPECT_EQ(c->indexButton()->imageForState(kControlStateNormal), pic);
}

TEST_F(SegmentedControl, SegmentsTakeTheStyleOfTheirMakingAndTheSettersSwapBackgroundAndImage) {
    auto c = std::make_shared<CVSegmentedControl>(Rect{0, 0, 300, 40});
    c->setTitleColor(Color::redColor());
    c->setSelectedTitleColor(Color::greenColor());
    c->setSegmentItemBackgroundColor(Color::blueColor());
    c->setFontSize(11);
    c->setNumberOfSegments(2);
    c->setTitleColor(Color::yellowColor()); // later: no restyle
    auto b = c->segmentAtIndex(0);
    ASSERT_NE(std::dynamic_pointer_cast<SegmentedButton>(b), nullptr);
    EXPECT_EQ(b->titleColorForState(kControlStateNormal), Color::redColor());
    // The one selected colour serves both the highlighted and the selected state.
    EXPECT_EQ(b->titleColorForState(kControlStateHighlighted), Color::greenColor());
    EXPECT_EQ(b->titleColorForState(kControlStateSelected), Color::greenColor());
    EXPECT_EQ(b->backgroundColor(), Color::blueColor());

    auto normal = barSolidImage(8, 8, Color::redColor()), selected = barSolidImage(8, 8, Color::greenColor());
    c->setImage(normal, selected, "A", 0);
    // setImage fills the button's background image and leaves its foreground image null;
    // setBackgroundImage further down does the reverse. Whoever exchanges the two calls moves the
    // picture to the other place in the button. The selected picture also serves the highlighted
    // state.
    EXPECT_EQ(b->backgroundImageForState(kControlStateNormal), normal);
    EXPECT_EQ(b->backgroundImageForState(kControlStateHighlighted), selected);
    EXPECT_EQ(b->backgroundImageForState(kControlStateSelected), selected);
    EXPECT_EQ(b->imageForState(kControlStateNormal), nullptr);
    EXPECT_EQ(b->titleForState(kControlStateNormal), "A");
    EXPECT_EQ(b->titleLabel()->font().pointSize(), 11);
    auto b1 = c->segmentAtIndex(1);
    c->setBackgroundImage(normal, selected, "B", 1);
    EXPECT_EQ(b1->imageForState(kControlStateNormal), normal);
    EXPECT_EQ(b1->imageForState(kControlStateSelected), selected);
    EXPECT_EQ(b1->backgroundImageForState(kControlStateNormal), nullptr);
    c->setImage(normal, selected, "X", 2); // no such segment: nothing
    EXPECT_EQ(c->segmentAtIndex(2), nullptr);
    EXPECT_EQ(c->segmentAtIndex(-1), nullptr);

    // A segment never shows its highlighted state.
    b->setHighlighted(true);
    EXPECT_FALSE(b->isHighlighted());

    // The custom form makes SegmentedButtons whatever the class says.
    c->setSegmentClass(&Button::staticClass());
    // The one-argument call makes buttons of the class set above. It also replaces the earlier
    // segments, so index 0 has to be fetched anew; b still points to the old button.
    c->setNumberOfSegments(1);
    EXPECT_EQ(c->segmentAtIndex(0)->objClass().name(), "UIButton");
    c->setNumberOfSegments(1, false);
    EXPECT_EQ(c->segmentAtIndex(0)->objClass().name(), "SegmentedButton");
}

TEST_F(SegmentedControl, EqualSegmentsLieEdgeToEdgeWithMarginsAndBlankEnds) {
    auto c = threeEqual();
    // The layout runs at once and needs no window. The control joins one further down just for the
    // snapshot.
    c->requestLayout();
    // Starts at the blank 5 and goes on in steps of 110: 5, 115, 225. The last segment ends at
    // 325, and the blank end of 7 makes the content 332.
    const std::vector<Rect> frames{{5, 0, 100, 40}, {115, 0, 100, 40}, {225, 0, 100, 40}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(c->segmentAtIndex(i)->frame(), frames[static_cast<size_t>(i)]) << i;
        EXPECT_EQ(c->segmentAtIndex(i)->superview(), c->scrollView());
    }
    EXPECT_EQ(c->scrollView()->contentSize(), (Size{332, 40}));
    EXPECT_EQ(c->scrollView()->frame(), (Rect{0, 0, 400, 40})); // no arrows: the bounds
    EXPECT_EQ(c->frame().width(), 400);                         // maxVisible 0 leaves the width

    driver.window()->addSubview(c);
    barWriteSnapshot(driver, *c, "segmented_equal");
}

TEST_F(SegmentedControl, TheNormalLayoutSizesTheControlToTheVisibleSegmentsAndItsArrows) {
    struct Case {
        int maxVisible;
        bool showMore;
        CGFloat width;       // the control's width after the layout
        Rect strip;          // after the final arrow check
        bool arrowsAdded;
    };
    // For n segments shown, the strip is n x 100 + (n - 1) x 10 wide, the blank ends of 5 and 7
    // left out: 210 for two, 320 for three. Asking for four of three gives 3 x 110 = 330. Arrows
    // need showMore and fewer visible segments than there are, and add the gap of 20 on both
    // sides.
    const Case cases[] = {
        {2, true, 250, {20, 0, 230, 40}, true},  // 210 + 2 x 20; left hidden at 0, strip widened right
        {2, false, 210, {0, 0, 210, 40}, false}, // no arrows without showMoreArrow
        {4, true, 330, {0, 0, 330, 40}, false},  // beyond the count: one margin after the last, no arrow
        {3, true, 320, {0, 0, 320, 40}, false},  // all shown: not fewer than the segments
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.maxVisible);
        // At 500 the control starts wider than each expected result, so the widths checked below
        // can only come from the layout.
        auto c = threeEqual(500);
        c->setLeftArrow(barSolidImage(20, 40, Color::redColor()));
        c->setRightArrow(barSolidImage(20, 40, Color::greenColor()));
        c->setMaxVisibleSegmnetNumber(k.maxVisible);
        c->setShowMoreArrow(k.showMore);
        c->setArrowGap(20);
        c->requestLayout();
        EXPECT_EQ(c->frame().width(), k.width);
        EXPECT_EQ(c->scrollView()->frame(), k.strip);
        EXPECT_EQ(inControl(c->leftArrowView(), *c), k.arrowsAdded);
        EXPECT_EQ(inControl(c->rightArrowView(), *c), k.arrowsAdded);
        if (k.arrowsAdded) {
            // The left arrow is added and placed although it is hidden at offset 0, so scrolling
            // only has to change its hidden flag.
            EXPECT_TRUE(c->leftArrowView()->isHidden());
            EXPECT_FALSE(c->rightArrowView()->isHidden());
            // The 20 x 40 pictures give views 10 x 20. They touch the control's ends, so the
            // centres are at 5 and 250 - 5 = 245, at half the height of 40.
            EXPECT_EQ(c->leftArrowView()->center(), (Point{5, 20}));
            EXPECT_EQ(c->rightArrowView()->center(), (Point{245, 20}));
        }
    }
}

TEST_F(SegmentedControl, ScrollingTheStripShowsAndHidesTheArrows) {
    auto c = threeEqual(500);
    c->setLeftArrow(barSolidImage(20, 40, Color::redColor()));
    c->setRightArrow(barSolidImage(20, 40, Color::greenColor()));
    c->setMaxVisibleSegmnetNumber(2);
    c->setShowMoreArrow(true);
    c->setArrowGap(20);
    c->requestLayout(); // strip (20, 0, 230, 40): d = 332 - 230 = 102
    driver.window()->addSubview(c);

    // The new offset reaches the control as the strip's delegate, which checks the arrows at once.
    // The content goes on past both ends, since 0 < 50 < 102, so both arrows show and the strip
    // gives the gap on the right back: 230 - 20 = 210.
    c->scrollView()->setContentOffset({50, 0}); // both show
    EXPECT_FALSE(c->leftArrowView()->isHidden());
    EXPECT_FALSE(c->rightArrowView()->isHidden());
    EXPECT_EQ(c->scrollView()->frame(), (Rect{20, 0, 210, 40}));
    barWriteSnapshot(driver, *c, "segmented_arrows");

    // d is now 332 - 210 = 122: at 122 the right arrow hides; x and width stay.
    c->scrollView()->setContentOffset({122, 0});
    EXPECT_FALSE(c->leftArrowView()->isHidden());
    EXPECT_TRUE(c->rightArrowView()->isHidden());
    EXPECT_EQ(c->scrollView()->frame(), (Rect{20, 0, 210, 40}));

    // Without a left arrow in a view, scrolling changes nothing.
    c->leftArrowView()->removeFromSuperview();
    // Offset 0 would otherwise hide the left arrow and widen the strip to 230, as after the first
    // layout. The control still holds the arrow view, so it is the missing superview, not a null
    // pointer, that stops the check.
    c->scrollView()->setContentOffset({0, 0});
    EXPECT_FALSE(c->leftArrowView()->isHidden());
    EXPECT_EQ(c->scrollView()->frame(), (Rect{20, 0, 210, 40}));
}

TEST_F(SegmentedControl, TheFittedLayoutFillsTheControlAndAddsArrowsOnlyForWiderContent) {
    // The content is 332 wide, so it fits into 400 and runs over 300.
    for (CGFloat width : {400.0f, 300.0f}) {
        SCOPED_TRACE(width);
        auto c = threeEqual(width);
        c->setLeftArrow(barSolidImage(20, 40, Color::redColor()));
        c->setRightArrow(barSolidImage(20, 40, Color::greenColor()));
        c->setSizeToFitSegments(true);
        // This and the maximum of 2 below are chosen to show if the normal layout ran by mistake:
        // it would add no arrows and make the control 210 wide.
        c->setShowMoreArrow(false); // not asked by the fitted layout
        c->setArrowGap(15);
        c->setMaxVisibleSegmnetNumber(2); // not used by the fitted layout
        c->requestLayout();
        EXPECT_EQ(c->frame().width(), width);
        const bool wider = width < 332;
        EXPECT_EQ(inControl(c->leftArrowView(), *c), wider);
        EXPECT_EQ(inControl(c->rightArrowView(), *c), wider);
        if (wider) {
            // At offset 0 the left arrow hides and the strip narrows by the gap on the right.
            EXPECT_TRUE(c->leftArrowView()->isHidden());
            EXPECT_FALSE(c->rightArrowView()->isHidden());
            // For 300 this is 285. The strip begins at 0 here, whereas the normal layout keeps it
            // at the gap even while the left arrow is hidden.
            EXPECT_EQ(c->scrollView()->frame(), (Rect{0, 0, width - 15, 40}));
        } else {
            EXPECT_EQ(c->scrollView()->frame(), (Rect{0, 0, width, 40}));
        }
    }
}

TEST_F(SegmentedControl, UnequalSegmentsAreAsWideAsTheirTitlesNeed) {
    struct Case {
        float segmentWidth;
        std::string title; // 10 pt font, 5 pt a character
        CGFloat expected;
    };
    // The expected width is the larger of the segment width and the title's width plus the padding
    // of 3 on both sides: max(40, 50 + 6) = 56, max(80, 56) = 80, max(10, 6) = 10 and max(2, 6) =
    // 6.
    const Case cases[] = {
        {40, "0123456789", 56}, // 50 + 2 x 3
        {80, "0123456789", 80}, // the minimum wins
        {10, "", 10},           // no title: the larger of the width and 2 x padding
        {2, "", 6},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.title + "/" + std::to_string(k.segmentWidth));
        auto c = std::make_shared<CVSegmentedControl>(Rect{0, 0, 300, 30});
        c->setSegmentSizeIsEqual(false);
        c->setSegmentWidth(k.segmentWidth);
        c->setFontSize(10);
        c->setNumberOfSegments(2);
        if (!k.title.empty()) c->setImage(nullptr, nullptr, k.title, 0);
        c->requestLayout();
        EXPECT_EQ(c->segmentAtIndex(0)->frame(), (Rect{0, 0, k.expected, 30}));
        // No margin is set, so the second segment starts where the first one ends, which checks
        // the width once more.
        EXPECT_EQ(c->segmentAtIndex(1)->frame().x(), k.expected);
    }
}

TEST_F(SegmentedControl, UnequalSegmentsStretchNarrowBackgroundsToTwiceTheirSize) {
    auto c = std::make_shared<CVSegmentedControl>(Rect{0, 0, 300, 30});
    c->setSegmentSizeIsEqual(false);
    c->setSegmentWidth(60);
    c->setNumberOfSegments(1);
    auto narrow = barSolidImage(40, 40, Color::redColor());
    auto wide = barSolidImage(200, 60, Color::greenColor());
    c->setImage(narrow, wide, "", 0);
    c->requestLayout();
    auto b = c->segmentAtIndex(0);
    // The segment is 60 x 30, so the target is 120 x 60. The 40-wide picture falls short of 120
    // and is replaced by a stretched one; the 200-wide one stays the same object, which the
    // pointer comparison below shows.
    EXPECT_EQ(b->backgroundImageForState(kControlStateNormal)->size(), (Size{120, 60}));
    EXPECT_EQ(b->backgroundImageForState(kControlStateSelected), wide); // as wide as the target: kept
    EXPECT_EQ(b->backgroundImageForState(kControlStateHighlighted), wide);
}

TEST_F(SegmentedControl, DividersComeWithTheSegmentsMadeWhileTheImageIsSet) {
    auto c = std::make_shared<CVSegmentedControl>(Rect{0, 0, 400, 40});
    c->setSegmentWidth(100);
    c->setSegmentMargin(10);
    c->setNumberOfSegments(3);
    c->setDivisionImage(barSolidImage(4, 40, Color::grayColor()));
    c->requestLayout();
    EXPECT_TRUE(c->divisions().empty()); // set after the segments were made

    // Making the segments again, even with the same count, is what makes the dividers: one for
    // each gap, 3 - 1 = 2. The layout then places them.
    c->setNumberOfSegments(3);
    c->requestLayout();
    ASSERT_EQ(c->divisions().size(), 2u);
    // The gap runs from 100 to 110 with its middle at 105. The 4 x 40 picture gives a view 2 x 20,
    // so x is 105 - 1 = 104 and y is (40 - 20) / 2 = 10. The next divider lies one step of 110
    // further, at 214.
    EXPECT_EQ(c->divisions()[0]->frame(), (Rect{104, 10, 2, 20})); // centred in the gap, half size
    EXPECT_EQ(c->divisions()[1]->frame(), (Rect{214, 10, 2, 20}));
    EXPECT_EQ(c->divisions()[0]->superview(), c->scrollView());
}

TEST_F(SegmentedControl, ClearKeepsTheCountSoTheNextLayoutReservesTheOldWidth) {
    struct Case {
        bool equal;
        float segmentWidth;
        CGFloat content;
    };
    // The titles go with the segments, so the unequal layout falls back on the larger of the
    // segment width and twice the padding of 3: max(4, 6) = 6 and max(8, 6) = 8, each taken three
    // times. The long title set below must leave no trace in these sums.
    const Case cases[] = {{true, 50, 3 * 50}, {false, 4, 3 * 6}, {false, 8, 3 * 8}};
    for (const Case &k : cases) {
        auto c = std::make_shared<CVSegmentedControl>(Rect{0, 0, 400, 40});
        c->setSegmentSizeIsEqual(k.equal);
        c->setSegmentWidth(k.segmentWidth);
        // Gives the control a sliding view as well, so the empty strip checked after clear() also
        // rules that view out.
        c->setSlidedImage(barSolidImage(4, 4, Color::redColor()));
        c->setNumberOfSegments(3);
        c->setImage(nullptr, nullptr, "long title here", 0);
        c->requestLayout();
        c->setSelectedSegmentIndex(1);
        c->clear();
        EXPECT_EQ(c->selectedSegmentIndex(), -1);
        // After clear() the count is no bound for segmentAtIndex: it still says 3 while index 0
        // already answers null. Code that loops over the count has to check each segment.
        EXPECT_EQ(c->numberOfSegments(), 3);
        EXPECT_TRUE(c->scrollView()->subviews().empty());
        EXPECT_EQ(c->segmentAtIndex(0), nullptr);
        c->requestLayout();
        // The second layout makes no segments; it only sizes the content.
        EXPECT_TRUE(c->scrollView()->subviews().empty());
        EXPECT_EQ(c->scrollView()->contentSize().width, k.content);
    }
}

TEST_F(SegmentedControl, SelectionSendsValueChangedAndReselectionTouchUpInside) {
    auto c = threeEqual();
    c->requestLayout();
    driver.window()->addSubview(c);
    auto rec = std::make_shared<BarActionRecorder>();
    // The two selectors tell the events apart in one recorded list: "a:" stands for a changed
    // value, "b:" for touch up inside.
    c->addTarget(rec, Selector("a:"), kControlEventValueChanged);
    c->addTarget(rec, Selector("b:"), kControlEventTouchUpInside);

    struct Step {
        std::function<void()> act;
        int selected;
        std::vector<std::string> sent;
        std::vector<bool> segmentSelected;
    };
    // Each step starts from the selection the one before it left, so their order is part of the
    // test. An index that differs from the current one sends "a:" and the same index again sends
    // "b:", whether it comes from a tap or from code. This holds for -1 too, and 7 is stored as
    // given although no segment lights up.
    const Step steps[] = {
        {[&] { driver.tap(*c->segmentAtIndex(1)); }, 1, {"a:"}, {false, true, false}},
        {[&] { driver.tap(*c->segmentAtIndex(1)); }, 1, {"b:"}, {false, true, false}}, // the selected one again
        {[&] { c->setSelectedSegmentIndex(2); }, 2, {"a:"}, {false, false, true}},
        {[&] { c->setSelectedSegmentIndex(-1); }, -1, {"a:"}, {false, false, false}},
        {[&] { c->setSelectedSegmentIndex(-1); }, -1, {"b:"}, {false, false, false}},
        {[&] { c->setSelectedSegmentIndex(7); }, 7, {"a:"}, {false, false, false}}, // no such segment
        {[&] { c->setSelectedSegmentIndex(0); }, 0, {"a:"}, {true, false, false}},
        {[&] { c->unselectSegmentAtIndex(0); }, -1, {}, {false, false, false}},   // no event
        {[&] { c->unselectSegmentAtIndex(5); }, -1, {}, {false, false, false}},   // invalid: nothing
    };
    int n = 0;
    for (const Step &s : steps) {
        SCOPED_TRACE(n++);
        // Without this the recorder would still hold the earlier steps' actions, and the
        // comparison would fail from the second step on.
        rec->calls.clear();
        s.act();
        EXPECT_EQ(c->selectedSegmentIndex(), s.selected);
        EXPECT_EQ(rec->actions(), s.sent);
        for (size_t i = 0; i < 3; ++i) EXPECT_EQ(c->segmentAtIndex(static_cast<int>(i))->isSelected(), s.segmentSelected[i]) << i;
        // The sender is the control, even when the tap landed on a segment's button.
        for (const auto &call : rec->calls) EXPECT_EQ(call.sender, c);
    }
}

TEST_F(SegmentedControl, TitlesAreFoundFirstFirst) {
    auto c = std::make_shared<CVSegmentedControl>(Rect{0, 0, 400, 40});
    c->setNumberOfSegments(3);
    c->setImage(nullptr, nullptr, "a", 0);
    c->setImage(nullptr, nullptr, "b", 1);
    c->setImage(nullptr, nullptr, "b", 2);
    EXPECT_EQ(c->indexOfSegmentForTitle("b"), 1);
    EXPECT_EQ(c->indexOfSegmentForTitle("a"), 0);
    // An unknown title answers -1, which setSelectedSegmentIndex takes as no selection. A caller
    // passing the result straight on would clear the selection.
    EXPECT_EQ(c->indexOfSegmentForTitle("c"), -1);
}

TEST_F(SegmentedControl, TheSlidingViewJumpsFromNoSelectionThenSlidesOverAFifteenthOfASecond) {
    auto c = threeEqual();
    c->setAnimatedSlided(true);
    c->setSlidedImage(barSolidImage(10, 10, Color::redColor()));
    c->setSegmentControlUnderline(barSolidImage(20, 4, Color::blueColor()));
    c->requestLayout();
    driver.window()->addSubview(c);
    const auto &slide = c->slidedImageView();
    const auto &strip = c->scrollView();
    // After the layout without a selection: on segment 0, 2 higher, hidden, at the bottom.
    EXPECT_EQ(slide->frame(), (Rect{5, 0, 100, 42}));
    EXPECT_TRUE(slide->isHidden());
    // Earlier subviews are drawn lower: the underline is at the very bottom, the sliding view
    // above it and the segments over both.
    EXPECT_EQ(strip->subviews()[0], c->underlineImageView());
    EXPECT_EQ(strip->subviews()[1], slide);
    EXPECT_EQ(c->underlineImageView()->frame().width(), 400); // the strip's width

    c->setSelectedSegmentIndex(1); // from -1: at once, in front
    EXPECT_FALSE(slide->isHidden());
    EXPECT_EQ(slide->frame(), (Rect{115, 0, 100, 42}));
    // Being last in the list puts the view on top of the segments, where before the selection it
    // lay beneath them.
    EXPECT_EQ(strip->subviews().back(), slide);
    // The hidden view was already waiting on segment 0, so a slide from there would show up here
    // as a running animation.
    EXPECT_TRUE(driver.runningAnimations().empty());

    c->setSelectedSegmentIndex(2); // slides over 0.15 s
    EXPECT_EQ(slide->frame(), (Rect{225, 0, 100, 42})); // the model at once
    auto running = driver.runningAnimations();
    // Stops the test on an empty list, since the loop below would otherwise pass without checking
    // a duration.
    ASSERT_FALSE(running.empty());
    for (const auto &r : running) EXPECT_DOUBLE_EQ(r.animation->duration(), 0.15);
    driver.advance(0.075);
    // The frame already gives the end position, so the picture on screen has to be read from the
    // presentation state. The centre travels from 115 + 50 = 165 to 225 + 50 = 275. Halfway
    // through the time the test asks only for a place between them, as the exact point depends on
    // the timing curve.
    const CGFloat mid = slide->layer().presentationState().position.x;
    EXPECT_GT(mid, 165);
    EXPECT_LT(mid, 275);
    barWriteSnapshot(driver, *c, "segmented_sliding");
    // Makes 0.175 s in all, past the 0.15 s of the slide, so the centre must be exactly at its
    // end.
    driver.advance(0.1);
    EXPECT_EQ(slide->layer().presentationState().position.x, 275);

    c->setSelectedSegmentIndex(-1); // no segment: hidden
    EXPECT_TRUE(slide->isHidden());
}

TEST_F(SegmentedControl, TheBadgeSitsUnderTheSelectedSegmentWithItsNumber) {
    auto c = threeEqual();
    c->setAnimatedSlided(true);
    c->setEnabledIndexButton(true);
    c->setSegmentControlUnderline(barSolidImage(20, 4, Color::blueColor()));
    c->requestLayout();
    const auto &badge = c->indexButton();
    // Without a selection: under segment 0, hidden, "0".
    EXPECT_TRUE(badge->isHidden());
    // The title is the selected index plus one: -1 gives "0" here and 2 gives "3" below.
    EXPECT_EQ(badge->titleForState(kControlStateNormal), "0");
    // Centred on segment 0 at 5 + 100 / 2 = 55. The badge is 24 high, so a centre at 40 + 12 = 52
    // puts its top edge at the segments' bottom.
    EXPECT_EQ(badge->center(), (Point{55, 52}));
    EXPECT_EQ(c->underlineImageView()->center().y, 52);

    c->setSelectedSegmentIndex(2);
    EXPECT_FALSE(badge->isHidden());
    EXPECT_EQ(badge->titleForState(kControlStateNormal), "3");
    // Segment 2 starts at 225, so its centre is at 275; the height stays the same.
    EXPECT_EQ(badge->center(), (Point{275, 52}));
    EXPECT_EQ(badge->superview(), c->scrollView());
    EXPECT_TRUE(driver.runningAnimations().empty()); // placed at once
}

TEST_F(SegmentedControl, KeepingASegmentInViewMeasuresAgainstTheSuperviewOr10000) {
    // Twenty segments 100 wide in a 300-wide strip.
    auto make = [] {
        auto c = std::make_shared<CVSegmentedControl>(Rect{0, 0, 300, 40});
        c->setSegmentWidth(100);
        c->setBeginBlackWidth(5);
        c->setEndBlackWidth(7);
        // Without a margin, segment i starts at 5 + 100 x i, and the content is 5 + 2000 + 7 =
        // 2012 wide. That leaves room for all the offsets used below.
        c->setNumberOfSegments(20);
        c->requestLayout();
        return c;
    };
    auto loose = make(); // no superview: W = 10000, so only a cut-off left side scrolls
    // Segment 10 runs from 1005 to 1105. That is outside the 300-wide strip but within 10000, so
    // it counts as visible and nothing moves.
    loose->scrollSegmentToVisible(10, false);
    EXPECT_EQ(loose->scrollView()->contentOffset().x, 0);
    loose->scrollView()->setContentOffset({1000, 0});
    loose->scrollSegmentToVisible(3, false); // x 305 < 1000: show (305 - 5 - 35, 105 wide)
    // 305 - 5 - 35 = 265. The wanted stretch lies left of the old offset, so its left edge becomes
    // the new one.
    EXPECT_EQ(loose->scrollView()->contentOffset().x, 265);

    auto held = make();
    auto host = std::make_shared<View>(Rect{0, 0, 300, 40});
    // From here on the width measured against is the host's 300. The segment tests right of the
    // strip now lead to scrolling.
    host->addSubview(held);
    held->scrollSegmentToVisible(4, false); // 405 > 0 and 505 > 300: show (405, 137 wide)
    // The wanted stretch lies to the right, so its right edge at 542 meets the strip's right edge:
    // 542 - 300 = 242.
    EXPECT_EQ(held->scrollView()->contentOffset().x, 405 + 137 - 300);
    // The strip now shows 242 to 542, and segment 4 with 405 to 505 lies inside, so a repeated
    // call leaves the offset alone.
    held->scrollSegmentToVisible(4, false); // now in view: nothing
    EXPECT_EQ(held->scrollView()->contentOffset().x, 242);

    held->scrollToSegmentIndex(0, false);
    // The offset becomes the segment's own x. For segment 0 that is 5, not 0, so the blank at the
    // beginning is scrolled out of sight.
    EXPECT_EQ(held->scrollView()->contentOffset().x, 5);
}

} // namespace
