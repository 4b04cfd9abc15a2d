// The player's vertical segmented control, headless: its defaults, the
// events of a selection, the column's geometry (equal and unequal sizes,
// margins, divisions, a limited number of visible segments with their
// arrows), the sliding picture and the lookups.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/gfx/text.h"
#include "platform/ui/driver.h"
#include "player/panels/LumoSegmentedControlV.h"
#include "player/screen/LumoPlayerClasses.h"

using namespace platform;

namespace {

// Records the control's events in order.
class SegmentEvents : public Object {
    PLATFORM_DECLARE_CLASS(SegmentEvents)
public:
    // add() ties each selector name to a method, which is how the Selector("changed:") given to
    // addTarget finds its way to changed(). The static local keeps this to one run per process.
    static void Declare() {
        static const bool once = [] {
            staticClass().add("changed:", &SegmentEvents::changed);
            staticClass().add("touched:", &SegmentEvents::touched);
            return true;
        }();
        (void)once;
    }
    // One list for both events, so that their order can be checked as well as their number.
    std::vector<std::string> events;
    void changed(const Value &) { events.push_back("changed"); }
    void touched(const Value &) { events.push_back("touched"); }
};
PLATFORM_DEFINE_CLASS(SegmentEvents, Object)

// A flat picture of w x h pixels.
ImagePtr picture(int w, int h) {
    // Every byte is 200, alpha included. No colour exceeds its alpha, so this is valid
    // premultiplied data.
    std::vector<uint8_t> rgba(static_cast<size_t>(w * h * 4), 200);
    return Image::withPremultipliedRGBA(rgba.data(), w, h, w * 4);
}

// Fixture with a 120 x 300 control in the driver's window and a recorder attached to its two
// events. The classes and the recorder's selectors are registered before anything is attached.
struct SegmentedTest : ::testing::Test {
    Driver driver;
    std::shared_ptr<SegmentEvents> events = std::make_shared<SegmentEvents>();
    std::shared_ptr<LumoSegmentedControlV> control = std::make_shared<LumoSegmentedControlV>(Rect{10, 20, 120, 300});
    void SetUp() override {
        lumo_player_ui::registerClasses();
        SegmentEvents::Declare();
        control->addTarget(events, Selector("changed:"), kControlEventValueChanged);
        control->addTarget(events, Selector("touched:"), kControlEventTouchUpInside);
        driver.window()->addSubview(control);
    }
    // Undoes the fixed text metrics that one test switches on. It runs after every test, also
    // after a failed one, so that they do not leak into the next.
    void TearDown() override { useTypefaceMetrics(); }
    // Sets up n equal segments. The sizes come first, then the count that creates the segments,
    // then their pictures and titles, and the layout last, so a caller can read frames straight
    // away. Titles count from 1 and indexes from 0.
    void segments(int n, float height, float margin) {
        control->segmentHeight = height;
        control->segmentMargin = margin;
        control->setNumberOfSegments(n);
        for (int i = 0; i < n; ++i)
            control->setImage_selectedImage_withTitle_forSegmentAtIndex(picture(40, 40), picture(40, 40),
                                                                        "第" + std::to_string(i + 1) + "集",
                                                                        static_cast<uint32_t>(i));
        control->requestLayout();
    }
};

} // namespace

TEST_F(SegmentedTest, DefaultsAndAScrollViewWithoutIndicatorsOrBounce) {
    auto fresh = std::make_shared<LumoSegmentedControlV>();
    EXPECT_EQ(fresh->numberOfSegments(), 0);
    // -1 stands for no selection, since 0 is already the first segment.
    EXPECT_EQ(fresh->selectedSegmentIndex(), -1);
    EXPECT_TRUE(fresh->segmentSizeIsEqual);
    EXPECT_EQ(fresh->segmentHeight, 0);
    EXPECT_EQ(fresh->fontSize, 15);
    EXPECT_EQ(fresh->titlePadding, 3);
    EXPECT_EQ(fresh->titleColor, Color::blackColor());
    EXPECT_EQ(fresh->selectedTitleColor, Color::blackColor());
    EXPECT_FALSE(fresh->upArrow());
    EXPECT_FALSE(fresh->slidedImage());
    EXPECT_EQ(fresh->maxVisibleSegmnetNumber, 0);
    // Compares addresses: the field points to a class record, which setNumberOfSegments uses to
    // create the segments.
    EXPECT_EQ(fresh->segmentClass, &SegmentedButtonV::staticClass());
    ASSERT_TRUE(fresh->scrollView());
    EXPECT_EQ(fresh->scrollView()->superview().get(), fresh.get());
    EXPECT_FALSE(fresh->scrollView()->showsVerticalScrollIndicator());
    EXPECT_FALSE(fresh->scrollView()->showsHorizontalScrollIndicator());
    EXPECT_FALSE(fresh->scrollView()->alwaysBounceVertical());
    // The control comes from a layout file by its class name too.
    ASSERT_TRUE(Class::named("LumoSegmentedControlV"));
}

TEST_F(SegmentedTest, ChoosingTheSelectedSegmentAgainSendsOnlyTouchUpInside) {
    segments(3, 40, 0);
    auto b1 = control->segmentAtIndex(1);
    ASSERT_TRUE(b1);
    // Sends the event a finished tap would send, without going through the driver. The control
    // listens for it on each of its segments.
    b1->sendActionsForControlEvents(kControlEventTouchUpInside); // a tap on segment 1
    EXPECT_EQ(control->selectedSegmentIndex(), 1);
    EXPECT_TRUE(b1->isSelected());
    // A first choice sends only the change event. Touch-up-inside is kept for a tap on the segment
    // that is already selected.
    EXPECT_EQ(events->events, (std::vector<std::string>{"changed"}));
    b1->sendActionsForControlEvents(kControlEventTouchUpInside);
    EXPECT_EQ(events->events, (std::vector<std::string>{"changed", "touched"}));
    // A selection made from code also sends the change event, so a handler cannot take that event
    // as proof of a tap.
    control->setSelectedSegmentIndex(2);
    EXPECT_FALSE(b1->isSelected());
    EXPECT_TRUE(control->segmentAtIndex(2)->isSelected());
    EXPECT_EQ(events->events.back(), "changed");
    // A segment outside the column: the selection changes, nothing is selected.
    control->setSelectedSegmentIndex(7);
    // The index is kept as given, without a range check, so code that reads it must be ready for
    // segmentAtIndex() to return null.
    EXPECT_EQ(control->selectedSegmentIndex(), 7);
    EXPECT_FALSE(control->segmentAtIndex(2)->isSelected());
    // The default segment never shows its highlighted state.
    b1->setHighlighted(true);
    EXPECT_FALSE(b1->isHighlighted());
}

TEST_F(SegmentedTest, EqualSegmentsWithMarginsAndDivisionsMidway) {
    // Set before the segments are created. Pictures are shown at two pixels to the point here,
    // hence 30 x 2 for 60 x 4.
    control->divisionImage = picture(60, 4); // shown 30 x 2
    segments(4, 40, 10);
    // Four segments of 40 and three margins of 10 make 190.
    EXPECT_EQ(control->scrollView()->contentSize(), (Size{120, 190})); // no margin after the last
    const float tops[] = {0, 50, 100, 150};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(control->segmentAtIndex(i)->frame(), (Rect{0, tops[i], 120, 40}));
    // One division for each gap between neighbours, so one fewer than there are segments.
    ASSERT_EQ(control->divisions().size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(control->divisions()[static_cast<size_t>(i)]->frame().size, (Size{30, 2}));
        // Half of the 120 width, and the bottom of the segment plus half of the margin: the first
        // division is centred at y 45.
        EXPECT_EQ(control->divisions()[static_cast<size_t>(i)]->center(), (Point{60, tops[i] + 40 + 5}));
    }
    // Without the limit the control keeps its height and shows no arrows.
    EXPECT_EQ(control->frame(), (Rect{10, 20, 120, 300}));
    EXPECT_EQ(control->scrollView()->frame(), (Rect{0, 0, 120, 300}));
    // Fitted to its segments, the control is as high as the column.
    control->sizeToFitSegments = true;
    // sizeToFitSegments is a plain field, so setting it moves nothing by itself. The layout that
    // follows shrinks the control from 300 to 190.
    control->requestLayout();
    EXPECT_EQ(control->frame(), (Rect{10, 20, 120, 190}));
    EXPECT_EQ(control->scrollView()->frame(), (Rect{0, 0, 120, 190}));
}

TEST_F(SegmentedTest, ThreeVisibleOfFiveWithArrowsHiddenAtTheEnds) {
    // The limit, the gap and the arrows are set before segments(), whose closing layout takes them
    // into account.
    control->maxVisibleSegmnetNumber = 3;
    control->arrowGap = 12;
    control->setUpArrow(picture(40, 20));
    control->setDownArrow(picture(40, 20));
    EXPECT_EQ(control->upArrowView()->frame(), (Rect{0, 0, 20, 10}));
    segments(5, 40, 10);
    // Three segments and the two margins between them are 140 high. The gap of 12 above and below
    // for the arrows adds 24, which makes 164.
    EXPECT_EQ(control->frame().size.height, 40 + 10 + 40 + 10 + 40 + 24);
    // The scroll view starts below the upper gap and shows exactly three segments.
    EXPECT_EQ(control->scrollView()->frame(), (Rect{0, 12, 120, 140}));
    EXPECT_EQ(control->scrollView()->contentSize().height, 240);
    ASSERT_EQ(control->upArrowView()->superview().get(), control.get());
    EXPECT_EQ(control->upArrowView()->center(), (Point{60, 5}));
    // The arrow is 10 high, so a centre 5 above the control's bottom edge of 164 lines up their
    // lower edges.
    EXPECT_EQ(control->downArrowView()->center(), (Point{60, 164 - 5}));
    // At the top: only the bottom arrow.
    EXPECT_TRUE(control->upArrowView()->isHidden());
    EXPECT_FALSE(control->downArrowView()->isHidden());
    // Dragged to the end through the driver: only the top arrow.
    const Rect s = control->scrollView()->convertRectTo(control->scrollView()->bounds(), nullptr);
    driver.drag({s.midX(), s.maxY() - 5}, {s.midX(), s.minY() + 5}, 0.3, 10);
    // Gives the scrolling time to come to rest before the next drag or check.
    driver.advance(2);
    driver.drag({s.midX(), s.maxY() - 5}, {s.midX(), s.minY() + 5}, 0.3, 10);
    driver.advance(2);
    // The content is 240 high and 140 of it is visible, so 100 is the furthest offset. The second
    // drag cannot move past it.
    EXPECT_EQ(control->scrollView()->contentOffset().y, 100);
    EXPECT_FALSE(control->upArrowView()->isHidden());
    EXPECT_TRUE(control->downArrowView()->isHidden());
    // In between: both.
    control->scrollView()->setContentOffset({0, 40});
    // Moving the offset from code updates the arrows too, not only a drag.
    EXPECT_FALSE(control->upArrowView()->isHidden());
    EXPECT_FALSE(control->downArrowView()->isHidden());
    // Everything visible: no arrows, the control as high as its column.
    control->maxVisibleSegmnetNumber = 5;
    // With a limit equal to the number of segments nothing is left to scroll. The arrows are then
    // removed from the control rather than hidden, and the gaps of 12 go with them, which leaves
    // 240.
    control->requestLayout();
    EXPECT_FALSE(control->upArrowView()->superview());
    EXPECT_EQ(control->frame().size.height, 240);
}

TEST_F(SegmentedTest, TheFirstSelectionMovesThePictureAtOnceLaterOnesAnimate) {
    control->animatedSlided = true;
    control->setSlidedImage(picture(20, 20));
    segments(4, 40, 10);
    auto slided = control->slidedImageView();
    ASSERT_TRUE(slided);
    EXPECT_EQ(control->scrollView()->subviews().front(), slided); // beneath every segment
    // Until something is selected the picture waits unseen at the first segment.
    EXPECT_TRUE(slided->isHidden());
    EXPECT_EQ(slided->frame(), control->segmentAtIndex(0)->frame());
    control->setSelectedSegmentIndex(2);
    EXPECT_FALSE(slided->isHidden());
    EXPECT_EQ(slided->frame(), control->segmentAtIndex(2)->frame());
    // The first selection must not animate: the picture would seem to slide in from segment 0,
    // which was never selected.
    EXPECT_FALSE(slided->layer().hasAnimations());
    control->setSelectedSegmentIndex(1);
    // The frame changes to its final value immediately and only the drawing lags behind, so code
    // that reads the frame never sees a position on the way.
    EXPECT_EQ(slided->frame(), control->segmentAtIndex(1)->frame()); // the model is there at once
    ASSERT_TRUE(slided->layer().hasAnimations());
    bool saw = false;
    // Looks through the driver's running animations for those on the picture's own layer. The flag
    // catches the case where there are none, which the loop alone would let pass.
    for (const auto &a : driver.runningAnimations())
        if (a.layer.get() == &slided->layer()) {
            EXPECT_FLOAT_EQ(static_cast<float>(a.animation->duration()), 0.3f);
            saw = true;
        }
    EXPECT_TRUE(saw);
    // Half a second is longer than the 0.3 of the slide, so the animation must have ended and been
    // removed.
    driver.advance(0.5);
    EXPECT_FALSE(slided->layer().hasAnimations());
    // The selection survives a layout; clear resets it.
    control->requestLayout();
    EXPECT_EQ(control->selectedSegmentIndex(), 1);
    EXPECT_EQ(slided->frame(), control->segmentAtIndex(1)->frame());
    // Clearing empties the scroll view completely: the segments go, and the sliding picture with
    // them.
    control->clear();
    EXPECT_EQ(control->selectedSegmentIndex(), -1);
    EXPECT_TRUE(control->scrollView()->subviews().empty());
    EXPECT_FALSE(control->segmentAtIndex(0));
    EXPECT_FALSE(slided->superview());
}

TEST_F(SegmentedTest, UnequalSegmentsFollowTheirTitlesWithPadding) {
    // Fixed metrics make the line height independent of the installed fonts. With the default
    // padding of 3 above and below, a titled segment needs 18 + 6 = 24.
    useFixedAdvanceMetrics(0.5f, 1.2f); // a 15-point line is 18 high
    control->segmentSizeIsEqual = false;
    // The third segment gets neither picture nor title, for the check at the end.
    control->setNumberOfSegments(3);
    control->setImage_selectedImage_withTitle_forSegmentAtIndex(picture(40, 40), picture(40, 40), "一", 0);
    control->setImage_selectedImage_withTitle_forSegmentAtIndex(picture(40, 40), picture(40, 40), "", 1);
    // The height is the larger of segmentHeight and the title's line plus its padding. For 20 the
    // title wins with 24, for 30 the given height wins, and for 0 an empty title is left with its
    // padding alone, 6.
    const struct {
        float segmentHeight;
        float first, empty;
    } rows[] = {{20, 24, 20}, {30, 30, 30}, {0, 24, 6}};
    for (const auto &r : rows) {
        SCOPED_TRACE(r.segmentHeight);
        control->segmentHeight = r.segmentHeight;
        control->requestLayout();
        EXPECT_EQ(control->segmentAtIndex(0)->frame().size.height, r.first);
        EXPECT_EQ(control->segmentAtIndex(1)->frame().size.height, r.empty);
    }
    // A background narrower than twice the segment is redrawn at twice its size.
    auto bg = control->segmentAtIndex(0)->backgroundImageForState(kControlStateNormal);
    // The last row left this segment at 120 x 24, so the redrawn background must measure 240 x 48.
    ASSERT_TRUE(bg);
    EXPECT_EQ(bg->size(), (Size{240, 48}));
    // A segment without a background keeps none.
    EXPECT_FALSE(control->segmentAtIndex(2)->backgroundImageForState(kControlStateNormal));
}

TEST_F(SegmentedTest, LookupsByTitleAndIndex) {
    segments(3, 40, 0);
    // The lookup returns the index, not the number in the title, so the title with 2 in it is
    // found at 1. An unknown title gives -1.
    EXPECT_EQ(control->indexOfSegmentForTitle("第2集"), 1);
    EXPECT_EQ(control->indexOfSegmentForTitle("第9集"), -1);
    // An index on either side of the column gives null, so -1, the value for no selection, can be
    // passed in without a check.
    EXPECT_FALSE(control->segmentAtIndex(-1));
    EXPECT_FALSE(control->segmentAtIndex(3));
    EXPECT_TRUE(control->segmentAtIndex(2));
    EXPECT_EQ(control->segmentAtIndex(0)->titleForState(kControlStateNormal), "第1集");
    EXPECT_EQ(control->segmentAtIndex(0)->titleLabel()->font().pointSize(), 15);
    // A segment class of the caller's choice.
    control->segmentClass = &Button::staticClass();
    control->setNumberOfSegments(2);
    EXPECT_TRUE(control->segmentAtIndex(0)->isMemberOf(Button::staticClass()));
}
