// The player's controls, headless: the image slider's touch arithmetic,
// callbacks and drawing; the progress slider's bars and time pop-up; the
// balloon by pixel probes; the two pickers in a window; the alerts with
// their forwarding, time-outs and skin; the drawn alert stack; the message
// box's duplicate rule and custom view; the title label's font search with
// fixed-advance metrics.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "platform/foundation/environment.h"
#include "platform/gfx/text.h"
#include "platform/ui/driver.h"
#include "platform/ui/window.h"
#include "widgets/CVGifImageView.h"
#include "player/panels/LumoAlertView.h"
#include "player/panels/LumoCoreTextLabel.h"
#include "player/panels/LumoMessageBox.h"
#include "player/panels/LumoPopoverView.h"
#include "player/panels/LumoProgressSlider.h"
#include "player/panels/LumoSlider.h"
#include "player/panels/LumoSubtileViewController.h"
#include "player/panels/LumoVideoTypeViewController.h"
#include "player/screen/LumoPlayerClasses.h"

using namespace platform;

namespace controls_test {

// The picker, alert and manager fixtures call this in SetUp, before they make a view, because
// their layouts and pictures come from the bundle. The slider and balloon tests draw with flat
// pictures or none and do without it.
void useBundle() {
    Bundle::main().setBundlePath(LUMO_BUNDLE_DIR);
    lumo_player_ui::registerClasses();
}

// A flat picture of w x h pixels.
ImagePtr flat(int w, int h, uint8_t r, uint8_t g, uint8_t b) {
    // Four bytes a pixel, row after row without padding, so a row is w * 4 bytes long. Alpha is
    // 255 throughout, which makes premultiplied and plain colour values the same; a smaller alpha
    // would need r, g and b scaled first.
    std::vector<uint8_t> rgba(static_cast<size_t>(w * h * 4));
    for (size_t i = 0; i < rgba.size(); i += 4) rgba[i] = r, rgba[i + 1] = g, rgba[i + 2] = b, rgba[i + 3] = 255;
    return Image::withPremultipliedRGBA(rgba.data(), w, h, static_cast<size_t>(w * 4));
}

// Allows 3 steps of difference in a colour channel for drawing and scaling, but alpha must be
// exactly 255: a half-covered edge pixel does not pass.
bool near(const Image::Pixel &p, int r, int g, int b) {
    return std::abs(p.r - r) <= 3 && std::abs(p.g - g) <= 3 && std::abs(p.b - b) <= 3 && p.a == 255;
}

// Records every slider call it declares.
class SliderRecorder : public Object, public LumoSliderDelegate {
    PLATFORM_DECLARE_CLASS(SliderRecorder)
public:
    // The first recorder made declares the selectors on the class, and later ones find that done.
    // A new callback needs its selector in this list as well as its override.
    SliderRecorder() {
        static const bool once = [] {
            for (const char *s : {"lumoSliderValueChanged:value:", "lumoSliderTouchesBegan:", "lumoSliderTouchesMoved:",
                                  "lumoSliderTouchesEnded:", "lumoSliderTouchesCancelled:"})
                staticClass().declare(s);
            return true;
        }();
        (void)once;
    }
    std::vector<std::string> calls;
    // The numbers are kept beside the call names, so a test can check the order of calls and the
    // values reported separately.
    std::vector<long long> values;
    void lumoSliderValueChanged(LumoSlider &, const Value &v) override {
        calls.push_back("value");
        values.push_back(v.intValue());
    }
    void lumoSliderTouchesBegan(LumoSlider &) override { calls.push_back("began"); }
    void lumoSliderTouchesMoved(LumoSlider &) override { calls.push_back("moved"); }
    void lumoSliderTouchesEnded(LumoSlider &) override { calls.push_back("ended"); }
    void lumoSliderTouchesCancelled(LumoSlider &) override { calls.push_back("cancelled"); }
    // How often one kind of call came, for tests where the number matters and the order does not.
    int count(const std::string &c) const { return static_cast<int>(std::count(calls.begin(), calls.end(), c)); }
};
PLATFORM_DEFINE_CLASS(SliderRecorder, Object)

struct SliderTest : ::testing::Test {
    Driver driver;
    std::shared_ptr<SliderRecorder> recorder = std::make_shared<SliderRecorder>();
    // A slider at (100, 100) in the window, w wide, 40 high, range 0..100,
    // with a 40-pixel (20-point) thumb.
    std::shared_ptr<LumoSlider> slider(float w = 200, int64_t max = 100) {
        auto s = std::make_shared<LumoSlider>(Rect{100, 100, w, 40});
        // 40 pixels make 20 points at two pixels a point. On a slider 200 wide the thumb's left
        // edge can then travel 200 - 20 = 180 points, the divisor in the sums of these tests.
        s->setImageThumbNormal(flat(40, 40, 255, 255, 255));
        s->setMaximumValue(max);
        s->setDelegate(recorder);
        driver.window()->addSubview(s);
        // Lets pending layout and drawing finish before the test starts to touch the slider.
        driver.runUntilIdle();
        return s;
    }
};

} // namespace controls_test

using namespace controls_test;

// ---- the image slider ----

TEST_F(SliderTest, TouchesFollowTheFormulasAndTheEdges) {
    // The value follows the thumb's centre: (x - 10) x 100 / 180, with x counted from the slider's
    // left edge, cut to a whole number. Left of x 10 it stays at 0 and right of x 190 at 100,
    // which the moves to 5 and 195 check.
    auto s = slider();
    EXPECT_EQ(s->widthThumb(), 20u);
    EXPECT_EQ(s->heightThumb(), 20u);
    driver.touchDown(1, {100 + 110, 120});
    EXPECT_EQ(s->value(), 55);        // truncate(100 / 180 x 100)
    EXPECT_EQ(s->thumbState() & 1, 1u); // tracking: highlighted
    driver.touchMove(1, {100 + 5, 120});
    EXPECT_EQ(s->value(), 0);
    driver.touchMove(1, {100 + 195, 120});
    EXPECT_EQ(s->value(), 100);
    driver.touchMove(1, {100 + 100, 120}); // (100 - 10) x 100 / 180
    EXPECT_EQ(s->value(), 50);
    driver.touchUp(1, {100 + 100, 120});
    EXPECT_EQ(s->thumbState() & 1, 0u);
    EXPECT_EQ(s->value(), 50);
    EXPECT_EQ(recorder->calls.front(), "began");
    EXPECT_EQ(recorder->calls[1], "value"); // after began, for the touch-down's change
    EXPECT_EQ(recorder->calls.back(), "ended");
    // One value for the touch-down and one for each of the three moves. The release at the place
    // of the last move reports none, although "ended" follows.
    EXPECT_EQ(recorder->values, (std::vector<long long>{55, 0, 100, 50}));
}

TEST_F(SliderTest, SetValueClampsAndTheThumbSitsAtItsOffset) {
    auto s = slider();
    // The thumb's offset is value x 180 / 100 in whole points: 50 gives 90, and 33 gives 59.4,
    // drawn at 59. The values 150 and -5 are first brought into the range, to 100 and 0.
    const struct {
        int64_t set, stored;
        float thumbX;
    } rows[] = {{150, 100, 180}, {-5, 0, 0}, {50, 50, 90}, {33, 33, 59}};
    for (const auto &r : rows) {
        SCOPED_TRACE(r.set);
        s->setValue(r.set);
        EXPECT_EQ(s->value(), r.stored);
        const Rect t = s->thumbRect();
        EXPECT_FLOAT_EQ(t.origin.x, r.thumbX);
        EXPECT_FLOAT_EQ(t.size.width, 20);
        EXPECT_FLOAT_EQ(t.origin.y, 10); // (40 - 20) / 2
        EXPECT_FLOAT_EQ(t.size.height, 20);
    }
    // The range setters store only: the value stays beyond a smaller maximum.
    s->setMaximumValue(10);
    EXPECT_EQ(s->value(), 33);
    EXPECT_TRUE(recorder->calls.empty()); // code changes tell nobody
}

TEST_F(SliderTest, TheFilledTrackEndsUnderTheThumbsCentre) {
    // With value 50 the thumb's offset is 90 and its centre lies at x 100, so the fill shows at 98
    // and is gone at 102. Its 6 points of height lie between y 17 and y 23 of 40, hence the probes
    // at 15 and 18.
    auto s = std::make_shared<LumoSlider>(Rect{0, 0, 200, 40});
    s->setWidthThumb(20); // no thumb picture: the fill shows alone
    s->setImageTrackBg(flat(40, 12, 255, 0, 0));
    s->setMaximumValue(100);
    s->setValue(50);
    driver.window()->addSubview(s);
    auto shot = driver.snapshot(*s);
    ASSERT_TRUE(shot);
    EXPECT_TRUE(near(Driver::pixelAt(*shot, {2, 20}), 255, 0, 0));
    EXPECT_TRUE(near(Driver::pixelAt(*shot, {98, 20}), 255, 0, 0));
    EXPECT_EQ(Driver::pixelAt(*shot, {102, 20}).a, 0);
    // The track is half the picture's height (6 points), centred.
    EXPECT_EQ(Driver::pixelAt(*shot, {50, 15}).a, 0);
    EXPECT_TRUE(near(Driver::pixelAt(*shot, {50, 18}), 255, 0, 0));
    s->setValue(0); // no fill at offset 0
    shot = driver.snapshot(*s);
    EXPECT_EQ(Driver::pixelAt(*shot, {5, 20}).a, 0);
}

TEST_F(SliderTest, ADisabledSliderDrawsTheDisabledThumbOrElseTheNormalOne) {
    // The highlighted picture is set in both rounds, so a disabled slider that fell back on it
    // would show blue and fail either expectation.
    for (bool withDisabledPicture : {true, false}) {
        SCOPED_TRACE(withDisabledPicture);
        auto s = std::make_shared<LumoSlider>(Rect{0, 0, 200, 40});
        s->setImageThumbNormal(flat(40, 40, 0, 255, 0));
        s->setImageThumbHighlighted(flat(40, 40, 0, 0, 255));
        if (withDisabledPicture) s->setImageThumbDisable(flat(40, 40, 255, 0, 0));
        s->setMaximumValue(100);
        s->setEnabled(false);
        driver.window()->addSubview(s);
        auto shot = driver.snapshot(*s);
        // At value 0 the thumb covers x 0 to 20 and y 10 to 30; the probe takes its middle.
        const Image::Pixel p = Driver::pixelAt(*shot, {10, 20});
        if (withDisabledPicture) EXPECT_TRUE(near(p, 255, 0, 0));
        else EXPECT_TRUE(near(p, 0, 255, 0));
        s->removeFromSuperview();
    }
}

TEST_F(SliderTest, WithoutContinuousOnlyTheTouchDownReportsAValue) {
    auto s = slider();
    // This silences the value reports of the moves and nothing else: the delegate still hears both
    // moves, and value() keeps following the finger. An owner who needs the final value has to
    // read it when the touch ends.
    s->setContinuous(false);
    driver.touchDown(1, {100 + 110, 120});
    driver.touchMove(1, {100 + 150, 120});
    driver.touchMove(1, {100 + 60, 120});
    driver.touchUp(1, {100 + 60, 120});
    EXPECT_EQ(recorder->values, (std::vector<long long>{55}));
    EXPECT_EQ(recorder->count("moved"), 2);
    EXPECT_EQ(s->value(), 27); // read by the owner at the end: (60 - 10) x 100 / 180
}

TEST_F(SliderTest, ValuesBeyondThirtyTwoBitsAreReportedByTheirLowBits) {
    // Both the value and the maximum are 64-bit numbers in the slider; the number handed to the
    // delegate is the part that is narrower.
    auto s = slider(200, 10000000000LL);
    driver.touchDown(1, {100 + 100, 120});
    driver.touchMove(1, {100 + 199, 120}); // the right end: the maximum
    driver.touchUp(1, {100 + 199, 120});
    EXPECT_EQ(s->value(), 10000000000LL);
    ASSERT_FALSE(recorder->values.empty());
    // 10000000000 less twice 4294967296 leaves 1410065408. That is below 2147483648, so it stays
    // positive as a signed 32-bit number too.
    EXPECT_EQ(recorder->values.back(), 10000000000LL % 4294967296LL);
}

TEST_F(SliderTest, AnEmptyRangeOrASliderNoWiderThanItsThumbIgnoresTheTouch) {
    // The three rows take away what the value formula divides by or scales with: a range of 0, a
    // travel of 20 - 20 = 0, and a travel of 10 - 20 = -10.
    const struct {
        const char *name;
        float width;
        int64_t max;
    } rows[] = {{"empty range", 200, 0}, {"as wide as its thumb", 20, 100}, {"narrower", 10, 100}};
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        // The recorder is shared by the rows, so the calls of the row before must go first.
        recorder->calls.clear();
        auto s = slider(r.width, r.max);
        driver.touchDown(1, {100 + r.width / 2, 120});
        driver.touchMove(1, {100 + r.width, 120});
        driver.touchUp(1, {100 + r.width, 120});
        EXPECT_EQ(s->value(), 0);
        EXPECT_EQ(s->thumbState(), 0u);
        // The touch is refused at its start, so neither "began" nor "moved" is heard; lifting the
        // finger still sends "ended". Delegates must therefore cope with an end that had no
        // beginning.
        EXPECT_EQ(recorder->calls, (std::vector<std::string>{"ended"}));
        EXPECT_FLOAT_EQ(s->thumbRect().origin.x, 100 - 100); // at the left end
        s->removeFromSuperview();
    }
}

TEST_F(SliderTest, ACancelledTouchTellsTheDelegateAndKeepsTheValue) {
    auto s = slider();
    driver.touchDown(1, {100 + 110, 120});
    driver.touchCancel(1);
    // A cancelled touch ends with "cancelled" in place of "ended", so a delegate that tidies up
    // after a touch has to answer both. The 55 from the touch-down is not taken back.
    EXPECT_EQ(recorder->calls.back(), "cancelled");
    EXPECT_EQ(s->value(), 55);
    EXPECT_EQ(recorder->count("ended"), 0);
}

// ---- the balloon and the mode pictures ----

TEST(LumoPopover, BalloonAndArrowByPixelProbes) {
    Driver driver;
    // Of the 40 points of height the balloon takes 32 and the arrow the last 8. The arrow is 20
    // wide at y 32 and narrows to its tip at (30, 40).
    auto v = std::make_shared<LumoPopoverView>(Rect{0, 0, 60, 40});
    v->setBackgroundColor(Color::clearColor());
    driver.window()->addSubview(v);
    auto shot = driver.snapshot(*v);
    ASSERT_TRUE(shot);
    auto dark = [&](float x, float y) {
        // Alpha above 150 is enough, so a translucent black passes as dark; clear, below, wants
        // alpha exactly 0.
        const Image::Pixel p = Driver::pixelAt(*shot, {x, y});
        return p.a > 150 && p.r < 10 && p.g < 10 && p.b < 10;
    };
    auto clear = [&](float x, float y) { return Driver::pixelAt(*shot, {x, y}).a == 0; };
    EXPECT_TRUE(dark(30, 16));  // the balloon 60 x 32
    EXPECT_TRUE(dark(58, 30));
    EXPECT_TRUE(clear(0.2f, 0.2f)); // its rounded corner
    EXPECT_TRUE(clear(5, 34));  // below the balloon beside the arrow
    EXPECT_TRUE(clear(55, 34));
    EXPECT_TRUE(dark(30, 38));  // the arrow towards its tip at (30, 40)
    EXPECT_TRUE(dark(21.5f, 32.5f)); // its base from (20, 32) to (40, 32)
    EXPECT_TRUE(dark(38.5f, 32.5f));
    // At y 38, two points above the tip, the arrow is 20 x 2 / 8 = 5 points wide, from 27.5 to
    // 32.5. The probes at 24 and 36 lie just outside and the one at 30 within.
    EXPECT_TRUE(clear(24, 38));
    EXPECT_TRUE(clear(36, 38));
    // Text adds white at 0.8 over the balloon's middle.
    v->setText("00:00:59");
    shot = driver.snapshot(*v);
    // Counts points with red above 120. The balloon itself stays below 10, so what is counted is
    // text; a threshold of 20 points leaves the exact glyph shapes open.
    int light = 0;
    for (int x = 5; x < 55; ++x)
        for (int y = 4; y < 28; ++y) light += Driver::pixelAt(*shot, {float(x), float(y)}).r > 120;
    EXPECT_GT(light, 20);
}

TEST(LumoPopover, TheModePicturesAreMadeOnce) {
    // The pointers are compared, not the contents: two calls must hand out the same list. Callers
    // share it, so a change made through one pointer would be seen through the other.
    EXPECT_EQ(LumoMovieModeResource::enableNormalImageNames().get(), LumoMovieModeResource::enableNormalImageNames().get());
    EXPECT_EQ(LumoMovieModeResource::enableHighlightImageNames().get(),
              LumoMovieModeResource::enableHighlightImageNames().get());
    EXPECT_EQ(LumoMovieModeResource::enableNormalImageNames()->at(3), "controlbar_high_normal");
    EXPECT_EQ(LumoMovieModeResource::enableHighlightImageNames()->at(3), "controlbar_high_normal");
    EXPECT_EQ(LumoMovieModeResource::enableHighlightImageNames()->at(1), "controlbar_expand_hover");
}

// ---- the progress slider ----

TEST(LumoProgress, TheBufferedBarAndItsClamp) {
    Driver driver;
    auto s = std::make_shared<LumoProgressSlider>(Rect{0, 0, 300, 30});
    s->setWidthThumb(20);
    s->setImageBufferBg(flat(40, 12, 0, 0, 255));
    s->setMaximumValue(600);
    driver.window()->addSubview(s);
    // The buffered bar is measured over the full width, without regard to the thumb: 300 of 600 on
    // 300 points ends at 150, so its last column is 149. 700 is cut to the maximum of 600, and -3
    // is raised to 0.
    const struct {
        int64_t buffer, stored;
        float lastBlue; // x of the last blue column, -1 for none
    } rows[] = {{300, 300, 149}, {600, 600, 299}, {700, 600, 299}, {0, 0, -1}, {-3, 0, -1}};
    for (const auto &r : rows) {
        SCOPED_TRACE(r.buffer);
        s->setBufferValue(r.buffer);
        EXPECT_EQ(s->bufferValue(), r.stored);
        auto shot = driver.snapshot(*s);
        // With nothing buffered there is no edge to look for; a clear point at the left end shows
        // that no bar was drawn.
        if (r.lastBlue < 0) {
            EXPECT_EQ(Driver::pixelAt(*shot, {1, 15}).a, 0);
            continue;
        }
        EXPECT_TRUE(near(Driver::pixelAt(*shot, {r.lastBlue - 0.5f, 15}), 0, 0, 255));
        // A full bar reaches the slider's right edge and leaves no point beyond it to probe, so
        // this check is kept to shorter bars.
        if (r.lastBlue < 290) EXPECT_EQ(Driver::pixelAt(*shot, {r.lastBlue + 1.5f, 15}).a, 0);
    }
    // The played bar lies over the buffered one.
    s->setBufferValue(600);
    s->setImageTrackBg(flat(40, 12, 255, 0, 0));
    // The played bar ends under the thumb's centre: 300 / 600 x 280 = 140, plus half the thumb
    // makes 150. So x 100 shows the red one on top and x 200 still the blue.
    s->setValue(300);
    auto shot = driver.snapshot(*s);
    EXPECT_TRUE(near(Driver::pixelAt(*shot, {100, 15}), 255, 0, 0));
    EXPECT_TRUE(near(Driver::pixelAt(*shot, {200, 15}), 0, 0, 255));
}

TEST(LumoProgress, ThePopUpSitsOnTheThumbAndShowsTheValueAsTime) {
    Driver driver;
    auto s = std::make_shared<LumoProgressSlider>(Rect{0, 0, 300, 30});
    s->setImageThumbNormal(flat(40, 40, 255, 255, 255));
    s->setMaximumValue(7200);
    driver.window()->addSubview(s);
    driver.runUntilIdle();
    auto popup = s->popupTimeView();
    ASSERT_TRUE(popup);
    EXPECT_EQ(popup->superview().get(), s.get());
    EXPECT_EQ(popup->alpha(), 0); // invisible until faded in
    s->setMaximumValue(600);
    // The travel is 300 - 20 = 280 points, and 215 / 600 x 280 = 100.3 is cut to 100. The height
    // leaves (30 - 20) / 2 = 5 above the thumb.
    s->setValue(215); // the thumb at (100, 5, 20, 20)
    const Rect t = s->thumbRect();
    EXPECT_EQ(t, (Rect{100, 5, 20, 20}));
    s->positionAndUpdatePopupTimeView();
    // Centred over the thumb: its middle is x 110, less half of the 60 gives 80. With a height of
    // 40 the pop-up's lower edge, the arrow's tip, touches the thumb's top at y 5, so the frame
    // starts at -35, outside the slider's own bounds.
    EXPECT_EQ(popup->frame(), (Rect{80, -35, 60, 40}));
    EXPECT_EQ(popup->text(), "00:03:35");
    s->fadePopupTimeViewInAndOut(true);
    // 0.6 s is long enough for either fade to finish, so the alpha read next is the final one.
    driver.advance(0.6);
    EXPECT_EQ(popup->alpha(), 1);
    s->fadePopupTimeViewInAndOut(false);
    driver.advance(0.6);
    EXPECT_EQ(popup->alpha(), 0);
    // Fractions of a second are cut off, not rounded: 59.9 stays at 59 seconds. 3725.9 is one
    // hour, two minutes and five seconds. Hours have at least two digits but may grow, as 360000 /
    // 3600 = 100 shows.
    const struct {
        double seconds;
        const char *text;
    } times[] = {{59.9, "00:00:59"}, {3600, "01:00:00"}, {3725.9, "01:02:05"}, {0, "00:00:00"}, {360000, "100:00:00"}};
    for (const auto &r : times) EXPECT_EQ(LumoProgressSlider::formatTime(r.seconds), r.text);
}

// ---- the pickers ----

namespace controls_test {

// Records the pickers' calls (all declared).
class PickerRecorder : public Object, public LumoTableViewDelegate {
    PLATFORM_DECLARE_CLASS(PickerRecorder)
public:
    PickerRecorder() {
        static const bool once = [] {
            for (const char *s : {"tableView:selectRow:", "tableViewControllerDidDismissPopover:",
                                  "stillOperatingOnPopoverView:"})
                staticClass().declare(s);
            return true;
        }();
        (void)once;
    }
    // What the number means depends on the sender: the definition picker sends a movie level, the
    // subtitle picker the index of the row.
    std::vector<int> rows;
    int dismissals = 0, stillOperating = 0;
    void tableView_selectRow(ViewController &, int row) override { rows.push_back(row); }
    void tableViewControllerDidDismissPopover(ViewController &) override { ++dismissals; }
    void stillOperatingOnPopoverView(ViewController &) override { ++stillOperating; }
};
PLATFORM_DEFINE_CLASS(PickerRecorder, Object)

struct PickerTest : ::testing::Test {
    Driver driver;
    std::shared_ptr<PickerRecorder> recorder = std::make_shared<PickerRecorder>();
    void SetUp() override { useBundle(); }
    // Makes a definition picker and puts it on screen. The flags run from the highest level down,
    // so flags[i] stands for level 4 - i: {0, 1, 1, 1} offers levels 3, 2 and 1. level is the one
    // that is playing.
    std::shared_ptr<LumoVideoTypeViewController> definition(std::vector<int> flags, unsigned level,
                                                            bool small = false) {
        auto p = std::make_shared<LumoVideoTypeViewController>(small);
        // The definition buttons of the full-screen and the small bar.
        p->setLevelButtonFrame(small ? Rect{440, 0, 70, 44} : Rect{770, 18, 70, 44});
        p->setDelegate(recorder);
        Array a;
        for (int f : flags) a.push_back(Value(f));
        p->setMovieLevelsArray(Value(a));
        p->setMovieLevel(level);
        driver.window()->addSubview(p->view());
        driver.runUntilIdle();
        return p;
    }
    // There is one content view with its table for each possible number of rows, 1 to 4. The two
    // arrays run in step, so the index of the view that is not hidden picks its table; with no
    // view shown the answer is nullptr.
    static std::shared_ptr<TableView> shownTable(LumoVideoTypeViewController &p) {
        const std::shared_ptr<View> views[] = {p._contentView1, p._contentView2, p._contentView3, p._contentView4};
        const std::shared_ptr<TableView> tables[] = {p._tableView1, p._tableView2, p._tableView3, p._tableView4};
        for (int i = 0; i < 4; ++i)
            if (views[i] && !views[i]->isHidden()) return tables[i];
        return nullptr;
    }
    // The row's button (its tag is the row once the cell is made).
    static std::shared_ptr<Button> rowButton(TableView &t, int row) {
        // No cell, so no button, for a row the table has none for; callers assert the result or
        // tap it at once.
        auto cell = t.cellForRowAtIndexPath(IndexPath::forRow(row, 0));
        if (!cell) return nullptr;
        // Walks the cell and the views below it with a stack of its own, so the button is found
        // however deep the layout puts it. The tag is compared because a cell may hold other
        // buttons.
        std::vector<std::shared_ptr<View>> todo{cell};
        while (!todo.empty()) {
            auto v = todo.back();
            todo.pop_back();
            if (auto b = std::dynamic_pointer_cast<Button>(v); b && b->tag() == row) return b;
            for (const auto &s : v->subviews()) todo.push_back(s);
        }
        return nullptr;
    }
};

} // namespace controls_test

TEST_F(PickerTest, RowsForTheAvailableLevelsHighestFirstInTheFittingContentView) {
    // The number of set flags decides which content view is shown: three flags give three rows and
    // the third view. The level goes with the flag and not with the row, so a lone last flag is
    // level 1 in row 0.
    const struct {
        std::vector<int> flags;
        std::vector<std::string> names;
        std::vector<int> levels;
        int shown; // the content view shown, 0: none changes
    } rows[] = {
        {{0, 1, 1, 1}, {"高清(720P)", "标清(480P)", "流畅(320P)"}, {3, 2, 1}, 3},
        {{0, 0, 0, 1}, {"流畅(320P)"}, {1}, 1},
        {{1, 1, 1, 1}, {"全高清(1080P)", "高清(720P)", "标清(480P)", "流畅(320P)"}, {4, 3, 2, 1}, 4},
        {{0, 0, 0, 0}, {}, {}, 0},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.names.size());
        auto p = definition(r.flags, 1);
        ASSERT_EQ(p->levelDatasArray().size(), r.names.size());
        for (size_t i = 0; i < r.names.size(); ++i) {
            EXPECT_EQ(p->levelDatasArray()[i].name, r.names[i]);
            EXPECT_EQ(p->levelDatasArray()[i].movieLevel, r.levels[i]);
            EXPECT_EQ(p->levelDatasArray()[i].indexTableView, static_cast<int>(i));
        }
        const std::shared_ptr<View> views[] = {p->_contentView1, p->_contentView2, p->_contentView3, p->_contentView4};
        for (int i = 0; i < 4; ++i) {
            ASSERT_TRUE(views[i]);
            // Centred on the button: 770 + 35 - width / 2.
            EXPECT_FLOAT_EQ(views[i]->frame().origin.x, 805 - views[i]->frame().size.width / 2);
            // With no rows every content view keeps the layout's state (hidden).
            EXPECT_EQ(!views[i]->isHidden(), i + 1 == r.shown);
        }
        // Takes the picker away before the next row puts its own in the same window.
        p->view()->removeFromSuperview();
    }
}

TEST_F(PickerTest, ThePlayingLevelIsColouredAndPressingItOnlyClosesThePicker) {
    auto p = definition({0, 1, 1, 1}, 2);
    auto table = shownTable(*p);
    ASSERT_TRUE(table);
    // Levels 3, 2 and 1 fill rows 0, 1 and 2, so the playing level 2 is in row 1.
    auto playing = rowButton(*table, 1); // level 2
    auto other = rowButton(*table, 0);   // level 3
    ASSERT_TRUE(playing && other);
    EXPECT_EQ(playing->titleColorForState(kControlStateNormal), Color::rgba(0, 194.0f / 255, 1, 1));
    // The highlighted state has the same colour, so the playing row does not change while it is
    // pressed.
    EXPECT_EQ(playing->titleColorForState(kControlStateHighlighted), Color::rgba(0, 194.0f / 255, 1, 1));
    EXPECT_EQ(other->titleColorForState(kControlStateNormal), Color::whiteColor());
    EXPECT_EQ(other->titleForState(kControlStateNormal), "高清(720P)");
    driver.tap(*other);
    EXPECT_EQ(recorder->rows, (std::vector<int>{3})); // the level, not the row
    EXPECT_TRUE(p->view()->window());                 // the screen removes it
    // For the playing level nothing is sent, so the count of rows stays at 1, and the picker takes
    // its own view away. For another level it leaves that to whoever hears the call.
    driver.tap(*rowButton(*table, 1));
    EXPECT_EQ(recorder->rows.size(), 1u);
    EXPECT_FALSE(p->view()->superview());
}

TEST_F(PickerTest, TheSmallWindowHasItsOwnLayoutAndTheSameRows) {
    // Flags {1, 1, 0, 0} give levels 4 and 3 in two rows, hence the second content view and level
    // 3 from row 1. The small bar's button has its middle at 440 + 35 = 475.
    auto p = definition({1, 1, 0, 0}, 4, true);
    EXPECT_FLOAT_EQ(p->view()->frame().size.width, 660);
    EXPECT_FLOAT_EQ(p->_contentView2->frame().origin.x, 475 - p->_contentView2->frame().size.width / 2);
    auto table = shownTable(*p);
    ASSERT_TRUE(table);
    EXPECT_EQ(table.get(), p->_tableView2.get());
    driver.tap(*rowButton(*table, 1));
    EXPECT_EQ(recorder->rows, (std::vector<int>{3}));
    EXPECT_EQ(*LumoVideoTypeViewController::enableNormalImageNames(),
              (std::vector<std::string>{"movie_low_normal", "movie_standard_normal", "movie_high_normal",
                                        "movie_super_high_normal"}));
    EXPECT_EQ(LumoVideoTypeViewController::disableStandardImageName(), "movie_standard_no");
}

namespace controls_test {

struct SubtitlePickerTest : PickerTest {
    std::shared_ptr<LumoSubtileViewController> picker(std::vector<std::string> rows) {
        auto p = std::make_shared<LumoSubtileViewController>("LumoSubtitleView");
        p->setDelegate(recorder);
        // Loads the view before the rows are handed over, so the table from the layout is in place
        // when they arrive.
        auto v = p->view();
        p->setSubtitlesArray(std::move(rows));
        driver.window()->addSubview(v);
        driver.runUntilIdle();
        return p;
    }
    static Color colourOf(LumoSubtileViewController &p, int row) {
        auto cell = p.tableView->cellForRowAtIndexPath(IndexPath::forRow(row, 0));
        // A row without a cell answers with the clear colour, which is none of the colours the
        // tests expect, so a missing cell cannot pass for a right one.
        return cell ? cell->textLabel()->textColor() : Color::clearColor();
    }
};

} // namespace controls_test

TEST_F(SubtitlePickerTest, GreyWhileNoneIsChosenThenTheChosenRowStandsOut) {
    auto p = picker({"1001_2.srt", "1001_2.en.srt", "third.srt"});
    // -1 stands for no choice. In that state the rows are grey; white is for the rows that were
    // not chosen once some row is.
    EXPECT_EQ(p->selectIndex(), -1);
    const Color grey = Color::rgba(66.0f / 255, 66.0f / 255, 66.0f / 255, 1);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(colourOf(*p, i), grey);
    auto cell = p->tableView->cellForRowAtIndexPath(IndexPath::forRow(0, 0));
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->textLabel()->text(), "1001_2.srt");
    EXPECT_EQ(cell->textLabel()->font(), Font::systemFont(14));
    EXPECT_EQ(cell->textLabel()->numberOfLines(), 2);
    EXPECT_EQ(cell->textLabel()->textAlignment(), TextAlignment::Left);
    // Choosing a row sends its index; the picker keeps its own index.
    driver.tap(*cell);
    EXPECT_EQ(recorder->rows, (std::vector<int>{0}));
    EXPECT_EQ(p->selectIndex(), -1);
    p->setSelectIndex(1);
    // The colours are given to cells as they are made, so the test reloads the table and lets it
    // settle before it reads them again.
    p->tableView->reloadData();
    driver.runUntilIdle();
    EXPECT_EQ(colourOf(*p, 1), Color::rgba(0, 194.0f / 255, 1, 1));
    EXPECT_EQ(colourOf(*p, 0), Color::whiteColor());
    EXPECT_EQ(colourOf(*p, 2), Color::whiteColor());
}

TEST_F(SubtitlePickerTest, SelectionChangesSelectAndDeselectRows) {
    auto p = picker({"a.srt", "b.srt", "c.srt"});
    p->setSelectIndex(2);
    ASSERT_TRUE(p->tableView->indexPathForSelectedRow());
    EXPECT_EQ(p->tableView->indexPathForSelectedRow()->row, 2);
    // Clears the row in the table alone; the picker still holds 2. If setting 2 again did any work
    // the row would be selected once more, so the empty selection proves that it returned early.
    p->tableView->deselectRowAtIndexPath(IndexPath::forRow(2, 0), false);
    p->setSelectIndex(2); // the same index: nothing happens, not even a reselect
    EXPECT_FALSE(p->tableView->indexPathForSelectedRow());
    p->setSelectIndex(1);
    // Going back to -1 must also clear row 1 in the table, not just the stored index.
    p->setSelectIndex(-1);
    EXPECT_EQ(p->selectIndex(), -1);
    EXPECT_FALSE(p->tableView->indexPathForSelectedRow());
}

TEST_F(SubtitlePickerTest, OneNoticePerDragAndATapOutsideAsksToBeTakenAway) {
    std::vector<std::string> many;
    // Twenty rows, so that there is something to scroll and the drags are real scrolls.
    for (int i = 0; i < 20; ++i) many.push_back("subtitle " + std::to_string(i) + ".srt");
    auto p = picker(many);
    const Point c = driver.centerOf(*p->tableView);
    driver.drag(c, {c.x, c.y - 120});
    // A drag goes through many positions but counts as one notice; the second drag brings the
    // total to 2.
    EXPECT_EQ(recorder->stillOperating, 1);
    driver.drag(c, {c.x, c.y + 80});
    EXPECT_EQ(recorder->stillOperating, 2);
    EXPECT_TRUE(recorder->rows.empty()); // a drag chooses nothing
    driver.tap(Point{100, 100});         // the tap view around the list
    EXPECT_EQ(recorder->dismissals, 1);
    // No delegate: nothing is sent, nothing breaks.
    p->setDelegate({});
    driver.drag(c, {c.x, c.y - 120});
    driver.tap(Point{100, 100});
    EXPECT_EQ(recorder->stillOperating, 2);
    EXPECT_EQ(recorder->dismissals, 1);
    // Replaces the rows with ten made-up names numbered from 0, so the last one ends in 9.
    p->defaultTableData();
    ASSERT_EQ(p->subtitlesArray().size(), 10u);
    EXPECT_EQ(p->subtitlesArray()[9], "Subtile 9");
}

// ---- the alerts ----

namespace controls_test {

// Records the alert calls in order; answers the dismissal question with allow.
class AlertRecorder : public Object, public LumoAlertViewDelegate {
    PLATFORM_DECLARE_CLASS(AlertRecorder)
public:
    AlertRecorder() {
        static const bool once = [] {
            for (const char *s : {"alertView:clickedButtonAtIndex:", "alertView:willDismissWithButtonIndex:",
                                  "alertView:didDismissWithButtonIndex:", "alertView:shouldDismissWithButtonIndex:",
                                  "willPresentAlertView:", "didPresentAlertView:"})
                staticClass().declare(s);
            return true;
        }();
        (void)once;
    }
    // The answer to the dismissal question; tests turn it to false to keep an alert on screen.
    bool allow = true;
    // The question is counted here and left out of calls, so the expected lists hold notices only.
    int questions = 0;
    std::vector<std::string> calls;
    void alertView_clickedButtonAtIndex(AlertView &, int64_t i) override { calls.push_back("clicked " + std::to_string(i)); }
    void alertView_willDismissWithButtonIndex(AlertView &, int64_t i) override {
        calls.push_back("will " + std::to_string(i));
    }
    void alertView_didDismissWithButtonIndex(AlertView &, int64_t i) override {
        calls.push_back("did " + std::to_string(i));
    }
    void willPresentAlertView(AlertView &) override { calls.push_back("willPresent"); }
    void didPresentAlertView(AlertView &) override { calls.push_back("didPresent"); }
    bool alertView_shouldDismissWithButtonIndex(AlertView &, int64_t) override {
        ++questions;
        return allow;
    }
};
PLATFORM_DEFINE_CLASS(AlertRecorder, Object)

struct AlertTest : ::testing::Test {
    Driver driver;
    std::shared_ptr<AlertRecorder> recorder = std::make_shared<AlertRecorder>();
    void SetUp() override {
        useBundle();
        driver.window()->makeKeyAndVisible();
    }
    std::shared_ptr<LumoAlertView> alert(const ObjectPtr &delegate) {
        const std::string ok = "确定";
        // The cancel button comes first and has index 0, and the other one has index 1.
        return LumoAlertView::make("提示", "消息", delegate, &ok, {"再试"});
    }
};

} // namespace controls_test

TEST_F(AlertTest, AButtonIsForwardedClickedWillDidInThatOrder) {
    auto a = alert(recorder);
    a->show();
    EXPECT_TRUE(a->bIsVisible);
    ASSERT_TRUE(driver.tapAlertButton(1));
    EXPECT_EQ(recorder->calls,
              (std::vector<std::string>{"willPresent", "didPresent", "clicked 1", "will 1", "did 1"}));
    // One tap asks once, and the notices about closing follow because the answer was yes.
    EXPECT_EQ(recorder->questions, 1);
    EXPECT_FALSE(a->bIsVisible);
    EXPECT_FALSE(driver.alertVisible());
}

TEST_F(AlertTest, ARefusingDelegateKeepsTheAlertAfterAButtonAndAfterTheTimeOut) {
    recorder->allow = false;
    auto a = alert(recorder);
    a->showWithDismissTimeout(3);
    EXPECT_TRUE(a->bIsTimingDismiss());
    // The tap is refused, the alert stays and the time-out goes on running. At 3 s it asks again,
    // is refused too and is then used up: the timer is cleared, and ten more seconds bring no
    // third question.
    ASSERT_TRUE(driver.tapAlertButton(0));
    EXPECT_TRUE(a->bIsVisible);
    EXPECT_EQ(driver.alertVisible().get(), a.get());
    driver.advance(3.1);
    EXPECT_TRUE(a->bIsVisible);
    EXPECT_FALSE(a->bIsTimingDismiss());
    EXPECT_FALSE(a->timerDismiss());
    EXPECT_EQ(recorder->questions, 2); // the button's and the time-out's, no second try
    driver.advance(10);
    EXPECT_EQ(recorder->questions, 2);
    // The delegate has to allow it now, or closing by hand could be refused as well.
    recorder->allow = true;
    a->dismissWithClickedButtonIndex(0, false);
    EXPECT_FALSE(driver.alertVisible());
}

TEST_F(AlertTest, TimeOutsReplaceNotStackAndAZeroKeepsTheEarlierOne) {
    auto a = alert(recorder);
    a->showWithDismissTimeout(5);
    // The clock stands at 2 s when the zero comes and at 4 s when the alert is still up. The
    // time-out from the first call is due at 5 s and the fade is over at 5.2 s, so at 5.5 s the
    // alert is gone; a time-out counted anew from 2 s would not have been due before 7 s.
    driver.advance(2);
    a->showWithDismissTimeout(0); // shows, keeps the pending 5 s
    EXPECT_TRUE(a->bIsTimingDismiss());
    driver.advance(2);
    EXPECT_TRUE(a->bIsVisible);
    driver.advance(1.5); // the 5 s, then the 0.2 s fade
    EXPECT_FALSE(a->bIsVisible);
    // The time-out closes with the cancel index; the will notice is not a
    // button's, the did notice follows the class's own dismissal.
    EXPECT_EQ(recorder->calls.back(), "did 0");
    EXPECT_EQ(std::count(recorder->calls.begin(), recorder->calls.end(), "will 0"), 0);
}

TEST_F(AlertTest, ATimerAfterTheUsersCloseOnlyClears) {
    auto a = alert(recorder);
    a->showWithDismissTimeout(2);
    ASSERT_TRUE(driver.tapAlertButton(0));
    // Taken after the tap, with the time-out still pending. When the 2 s are over neither the
    // number of questions nor the list of calls may have grown, since the alert is already closed.
    const int questions = recorder->questions;
    const auto calls = recorder->calls;
    driver.advance(3);
    EXPECT_EQ(recorder->questions, questions);
    EXPECT_EQ(recorder->calls, calls);
    EXPECT_FALSE(a->bIsTimingDismiss());
}

TEST_F(AlertTest, WithoutADelegateNothingIsForwardedAndNothingRefuses) {
    auto a = alert(nullptr);
    a->show();
    ASSERT_TRUE(driver.tapAlertButton(0));
    EXPECT_FALSE(a->bIsVisible);
    // A delegate set and then gone hears nothing either.
    auto gone = std::make_shared<AlertRecorder>();
    gone->allow = false;
    auto b = alert(gone);
    // The alert does not keep its delegate alive, so this destroys the recorder. Its allow was
    // false: were it still asked, the tap below would be refused and the alert would stay.
    gone.reset();
    b->show();
    ASSERT_TRUE(driver.tapAlertButton(0));
    EXPECT_FALSE(b->bIsVisible);
}

TEST_F(AlertTest, TheBackgroundPictureIsStretchedToTwiceThePictureViewLessEight) {
    auto a = alert(recorder);
    a->setBKImage(flat(60, 60, 10, 20, 30), EdgeInsets{10, 10, 10, 10});
    a->show();
    auto bg = a->backgroundView();
    ASSERT_TRUE(bg);
    bg->setFrame({0, 0, 284, 141});
    a->layoutSubviews();
    bg->setFrame({0, 0, 284, 141}); // the box's own layout may have moved it
    a->platform::View::setNeedsLayout();
    // Run the skin with the 284 x 141 picture view in place.
    std::static_pointer_cast<LumoAlertView>(a)->LumoAlertView::layoutSubviews();
    ASSERT_TRUE(bg->image());
    // The frame is read after the layout has run, so the sums hold whatever size the box gave the
    // picture view. For 284 x 141 the picture would be 2 x 284 - 8 = 560 by 282 pixels.
    const Rect f = bg->frame();
    EXPECT_EQ(bg->image()->pixelWidth(), static_cast<int>(2 * f.size.width - 8));
    EXPECT_EQ(bg->image()->pixelHeight(), static_cast<int>(2 * f.size.height));
    // The bundle's "msg_wnd_bg" is the default skin.
    auto b = alert(recorder);
    b->show();
    b->layoutIfNeeded();
    ASSERT_TRUE(b->backgroundView()->image());
    EXPECT_EQ(b->backgroundView()->image()->pixelWidth(),
              static_cast<int>(2 * b->backgroundView()->frame().size.width - 8));
    // Only the exact class is skinned: a subclass of the picture view stays.
    auto other = std::make_shared<CVGifImageView>();
    other->setFrame({0, 0, 50, 50});
    b->addSubview(other);
    b->layoutSubviews();
    EXPECT_FALSE(other->image());
}

// ---- the drawn alert stack ----

namespace controls_test {

struct ManagerTest : ::testing::Test {
    Driver driver;
    std::shared_ptr<View> host = std::make_shared<View>(Rect{0, 0, 1024, 768});
    // Name and button index of each block that ran, in order: "C0" is alert C closed with index 0.
    std::vector<std::string> ran;
    void SetUp() override {
        useBundle();
        // The manager is shared by the whole program. Deleting it here and in TearDown keeps the
        // alerts of one test out of the next.
        LumoAlertViewManager::deleteAlertViewManager();
        driver.window()->addSubview(host);
    }
    // The blocks from make() point to the fixture, so the manager and its queue have to go before
    // the fixture does.
    void TearDown() override { LumoAlertViewManager::deleteAlertViewManager(); }
    std::shared_ptr<LumoAlertView2> make(const std::string &name, std::vector<std::string> buttons = {"确定"}) {
        return LumoAlertView2::alertViewWithTitle("t", name, std::move(buttons),
                                                  [this, name](int64_t i) { ran.push_back(name + std::to_string(i)); });
    }
    // The text of the first label in the panel. The panel draws the message and not the title, so
    // this tells which alert is on top; "" means that no panel is on screen.
    std::string shownMessage() {
        auto m = LumoAlertViewManager::sharedAlertViewManager();
        if (!m->panel() || !m->panel()->superview()) return "";
        for (const auto &v : m->panel()->subviews())
            if (auto l = std::dynamic_pointer_cast<Label>(v)) return l->text();
        return "";
    }
};

} // namespace controls_test

TEST_F(ManagerTest, TheTopAlertShowsAndClosingRevealsTheOneBelow) {
    auto m = LumoAlertViewManager::sharedAlertViewManager();
    auto a = make("A"), b = make("B"), c = make("C");
    // The alert shown last is on top. One cover and one panel serve them all, and closing the top
    // alert fills the panel with the one below.
    a->show(host);
    b->show(host);
    c->show(host);
    EXPECT_EQ(shownMessage(), "C");
    EXPECT_EQ(m->cover()->superview().get(), host.get());
    EXPECT_EQ(m->cover()->frame(), (Rect{0, 0, 1024, 768}));
    c->dismiss(0);
    EXPECT_EQ(shownMessage(), "B");
    b->dismiss(0);
    EXPECT_EQ(shownMessage(), "A");
    // The blocks run in the order of closing, top first, and A is not yet among them because it is
    // still open here.
    EXPECT_EQ(ran, (std::vector<std::string>{"C0", "B0"}));
    a->dismiss(0);
    EXPECT_EQ(shownMessage(), "");
    // The cover leaves the host with the last alert, otherwise it would go on lying over the
    // host's whole area.
    EXPECT_FALSE(m->cover()->superview());
}

TEST_F(ManagerTest, ClosingAnAlertUnderTheTopRunsItsBlockAndQueuesTheNextUnderTheTop) {
    auto m = LumoAlertViewManager::sharedAlertViewManager();
    auto a = make("A"), b = make("B"), c = make("C"), d = make("D");
    a->show(host);
    b->show(host);
    c->show(host);
    // B lies under C, so its block runs at once with the index given while the panel goes on
    // showing C. isDismissing() is now true and stays so until the top alert closes.
    b->dismiss(3);
    EXPECT_EQ(ran, (std::vector<std::string>{"B3"}));
    EXPECT_EQ(shownMessage(), "C");
    EXPECT_TRUE(m->isDismissing());
    // While that flag is set a new alert goes below the top one instead of over it. D therefore
    // appears when C closes, before A, and the flag is down again.
    d->show(host);
    EXPECT_EQ(shownMessage(), "C"); // D waits under C
    c->dismiss(0);
    EXPECT_EQ(shownMessage(), "D");
    EXPECT_FALSE(m->isDismissing());
    // A and D are still open here. The cleanup drops them without running their blocks, so code
    // that waits for an answer in its block gets none.
    m->cleanupAllViews();
    EXPECT_TRUE(m->alertViewQueue().empty());
    EXPECT_FALSE(m->panel());
    EXPECT_EQ(ran, (std::vector<std::string>{"B3", "C0"})); // no block ran on cleanup
}

TEST_F(ManagerTest, ButtonsStandInEqualColumnsAndTapsCloseWithTheirIndex) {
    auto m = LumoAlertViewManager::sharedAlertViewManager();
    auto a = make("two", {"取消", "确定"});
    a->setButtonStyle(0, 0);
    a->setButtonStyle(0, 7); // ignored
    // The first button took style 0, the call after it changed nothing, and the second button
    // still has the 2 it started with.
    EXPECT_EQ(a->buttonsStyle(), (std::vector<int>{0, 2}));
    a->show(host);
    auto panel = m->panel();
    ASSERT_TRUE(panel);
    EXPECT_EQ(panel->frame().size, (Size{500, 200})); // half of msg_wnd_bg2
    EXPECT_EQ(panel->center(), (Point{512, 384}));
    std::vector<std::shared_ptr<Button>> buttons;
    for (const auto &v : panel->subviews())
        if (auto btn = std::dynamic_pointer_cast<Button>(v)) buttons.push_back(btn);
    ASSERT_EQ(buttons.size(), 2u);
    // Two buttons share 500 points in columns of 250, and each stands in the middle of its own:
    // 125 and 375.
    EXPECT_FLOAT_EQ(buttons[0]->center().x, 125);
    EXPECT_FLOAT_EQ(buttons[1]->center().x, 375);
    EXPECT_FLOAT_EQ(buttons[0]->center().y, 20 + 107); // half the 40-point height + 107
    EXPECT_EQ(buttons[0]->tag(), 0);
    EXPECT_EQ(buttons[1]->tag(), 1);
    // Grey for style 0, green for 2.
    EXPECT_EQ(buttons[0]->backgroundImageForState(kControlStateNormal)->pixelAt(5, 5),
              LumoAlertViewManager::buttonImageByStyle(0, 0)->pixelAt(5, 5));
    EXPECT_NE(buttons[0]->backgroundImageForState(kControlStateNormal)->pixelAt(5, 5),
              buttons[1]->backgroundImageForState(kControlStateNormal)->pixelAt(5, 5));
    // The tag set on the button is the index that reaches the block, here 1, and closing the one
    // alert leaves the queue empty.
    driver.tap(*buttons[1]);
    EXPECT_EQ(ran, (std::vector<std::string>{"two1"}));
    EXPECT_TRUE(m->alertViewQueue().empty());
}

TEST_F(ManagerTest, TheShortAlertDrawsOnlyItsMessageAndAFreshManagerAfterDeletion) {
    auto m = LumoAlertViewManager::sharedAlertViewManager();
    auto a = m->showAlertView(host, "网络不可用");
    // The title is stored but not drawn: the texts collected below hold the message and the button
    // title and nothing else.
    EXPECT_EQ(a->title, "注意");
    EXPECT_EQ(a->buttons(), (std::vector<std::string>{"确定"}));
    EXPECT_EQ(a->buttonsStyle(), (std::vector<int>{2}));
    std::vector<std::string> texts;
    for (const auto &v : m->panel()->subviews()) {
        if (auto l = std::dynamic_pointer_cast<Label>(v)) {
            texts.push_back(l->text());
            // Margins of 34 on both sides of the 500-point panel leave 500 - 68 = 432 for the
            // message.
            EXPECT_EQ(l->frame(), (Rect{34, 30, 500 - 68, 60}));
            EXPECT_EQ(l->font(), Font::boldSystemFont(20));
            EXPECT_EQ(l->numberOfLines(), 2);
        }
        if (auto b = std::dynamic_pointer_cast<Button>(v)) texts.push_back(b->titleForState(kControlStateNormal));
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"网络不可用", "确定"}));
    LumoAlertViewManager::deleteAlertViewManager();
    auto fresh = LumoAlertViewManager::sharedAlertViewManager();
    // m still holds the old manager, so its memory cannot be used again for the new one and the
    // two addresses must differ.
    EXPECT_NE(fresh.get(), m.get());
    EXPECT_TRUE(fresh->alertViewQueue().empty());
    EXPECT_FALSE(fresh->inView());
    EXPECT_EQ(LumoAlertViewManager::sharedAlertViewManager().get(), fresh.get());
}

// ---- the message box ----

namespace controls_test {

struct MessageBoxTest : AlertTest {
    // Belongs to the derived fixture, so it is destroyed before the recorder and the driver it
    // works with.
    LumoMessageBox box;
    std::vector<std::string> ok{"确定"};
};

} // namespace controls_test

TEST_F(MessageBoxTest, AnIdenticalRequestWhileTheBoxShowsIsRefused) {
    box.MessageBox(std::string("文件打开失败"), std::string("提示"), 100, recorder, ok, 5);
    auto first = box.getCurrentMessageBox();
    ASSERT_TRUE(first);
    // The second request comes at 3 s with a time-out of 5 s. At 5.1 s the box is closed, as the
    // first request asked; a time-out started anew would have kept it until 8 s.
    driver.advance(3);
    box.MessageBox(std::string("文件打开失败"), std::string("提示"), 100, recorder, ok, 5);
    EXPECT_EQ(box.getCurrentMessageBox().get(), first.get());
    EXPECT_EQ(visibleAlerts().size(), 1u);
    driver.advance(2.1); // the first time-out was not restarted
    EXPECT_FALSE(first->bIsVisible);
    // After a close the same request makes a new box.
    box.MessageBox(std::string("文件打开失败"), std::string("提示"), 100, recorder, ok, 0);
    EXPECT_NE(box.getCurrentMessageBox().get(), first.get());
}

TEST_F(MessageBoxTest, ADifferenceInAnyPartMakesASecondBox) {
    auto other = std::make_shared<AlertRecorder>();
    // Each row changes one part of the request ("m", "t", 1, recorder, {a, b}) and leaves the
    // others alone, so a row that fails names the part that was not compared.
    const struct {
        const char *name;
        std::optional<std::string> message, title;
        int64_t tag;
        bool otherDelegate;
        std::optional<std::vector<std::string>> buttons;
    } rows[] = {
        {"tag", "m", "t", 2, false, std::vector<std::string>{"a", "b"}},
        {"delegate", "m", "t", 1, true, std::vector<std::string>{"a", "b"}},
        {"button text", "m", "t", 1, false, std::vector<std::string>{"a", "c"}},
        {"button order", "m", "t", 1, false, std::vector<std::string>{"b", "a"}},
        {"nil message against empty", std::nullopt, "t", 1, false, std::vector<std::string>{"a", "b"}},
        {"title", "m", std::nullopt, 1, false, std::vector<std::string>{"a", "b"}},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        // Closes the second box of the row before, which is the one the message box still knows.
        box.killCurrentMessageBox();
        // For the row without a message the first box is opened with an empty one, so that nil is
        // compared with "" and not with "m".
        const std::optional<std::string> firstMessage = r.message ? std::optional<std::string>("m") : "";
        box.MessageBox(firstMessage, std::string("t"), 1, recorder, std::vector<std::string>{"a", "b"}, 0);
        auto first = box.getCurrentMessageBox();
        box.MessageBox(r.message, r.title, r.tag, r.otherDelegate ? ObjectPtr(other) : ObjectPtr(recorder), r.buttons,
                       0);
        auto second = box.getCurrentMessageBox();
        EXPECT_NE(second.get(), first.get());
        EXPECT_TRUE(first->bIsVisible); // the first stays on screen
        EXPECT_TRUE(second->bIsVisible);
        // The message box now holds the second alert, so the first one has to be closed directly
        // or it would stay on screen.
        first->dismissWithClickedButtonIndex(0, false);
    }
}

TEST_F(MessageBoxTest, NilAndEmptyButtonListsAreTheSameNoButtons) {
    box.MessageBox(std::string("m"), std::string("t"), 1, nullptr, std::nullopt, 0);
    // Neither later request opens a box: no list and an empty list both match this one, so the
    // current box is still the same object after both.
    auto first = box.getCurrentMessageBox();
    EXPECT_EQ(first->numberOfButtons(), 0);
    box.MessageBox(std::string("m"), std::string("t"), 1, nullptr, std::nullopt, 0);
    box.MessageBox(std::string("m"), std::string("t"), 1, nullptr, std::vector<std::string>{}, 0);
    EXPECT_EQ(box.getCurrentMessageBox().get(), first.get());
    // Buttons: the first is the cancel button, the rest follow in order.
    box.MessageBox(std::string("m"), std::string("t"), 1, recorder, std::vector<std::string>{"取消", "重试", "帮助"}, 0);
    auto b = box.getCurrentMessageBox();
    EXPECT_EQ(b->cancelButtonIndex(), 0);
    EXPECT_EQ(b->buttonTitleAtIndex(2), "帮助");
    EXPECT_EQ(b->message, "m");
    EXPECT_EQ(b->title, "t");
    EXPECT_EQ(b->tag(), 1);
}

TEST_F(MessageBoxTest, TheOffsetMovesTheBoxAndKillingClosesSilently) {
    box.MessageBox(std::string("m"), std::string("t"), 1, recorder, ok, Point{0, 0}, 0);
    EXPECT_EQ(box.getCurrentMessageBox()->transform(), AffineTransform::identity());
    box.MessageBox(std::string("m2"), std::string("t"), 1, recorder, ok, Point{0, -100}, 0);
    EXPECT_EQ(box.getCurrentMessageBox()->transform(), AffineTransform::translation(0, -100));
    // Showing the boxes has already recorded notices. With the list emptied, whatever is in it
    // after the kill would come from the kill itself.
    recorder->calls.clear();
    box.killCurrentMessageBox();
    EXPECT_FALSE(box.getCurrentMessageBox());
    EXPECT_TRUE(recorder->calls.empty());
    box.killCurrentMessageBox(); // a second call does nothing
    EXPECT_FALSE(box.getCurrentMessageBox());
}

TEST_F(MessageBoxTest, ACustomViewGoesUnderTheLastLabelAndPushesTheButtonsDown) {
    auto custom = std::make_shared<View>(Rect{0, 0, 200, 50});
    // The typed null pointer picks the overload for a custom view but gives none. This box shows
    // where the button stands without one, for comparison with the second box.
    box.MessageBox(std::string("选择"), std::shared_ptr<View>(), 7, recorder, ok);
    const float buttonY = box.getCurrentMessageBox()->buttons()[0]->frame().origin.y;
    box.killCurrentMessageBox();
    box.MessageBox(std::string("选择"), custom, 7, recorder, ok);
    auto b = box.getCurrentMessageBox();
    ASSERT_TRUE(b);
    EXPECT_FALSE(b->hasMessage);
    EXPECT_FLOAT_EQ(b->bounds().size.width, 284);
    const Rect label = b->titleLabel()->frame();
    // Centred in the 284-point box: (284 - 200) / 2 = 42, with a gap of 2 points under the label.
    EXPECT_EQ(custom->frame(), (Rect{42, label.origin.y + label.size.height + 2, 200, 50}));
    EXPECT_EQ(custom->superview().get(), b.get());
    // The button moves down by the view's height of 50 and 4 points more.
    EXPECT_FLOAT_EQ(b->buttons()[0]->frame().origin.y, buttonY + 54);
}

// ---- the title label ----

namespace controls_test {

struct TitleLabelTest : ::testing::Test {
    Driver driver;
    // The width of text on one line in the label's bold font at size, as the
    // typesetter measures it: the search's boundaries are set from it.
    static float widthAt(const std::string &text, float size) {
        AttributedString s(text);
        s.setFont(Range{0, s.length()}, Font::boldSystemFont(size));
        // Only the width is wanted, so the three other measures are passed as nullptr.
        return static_cast<float>(Line::withAttributedString(s).typographicBounds(nullptr, nullptr, nullptr));
    }
    // A 40-point-high label holds one line of these sizes, never two.
    std::shared_ptr<LumoCoreTextLabel> label(float width, float size, bool search) {
        auto l = std::make_shared<LumoCoreTextLabel>(Rect{0, 0, width, 40});
        l->setFont(Font::boldSystemFont(size));
        l->setAdjustsFontSizeToFitWidth(search);
        l->setTextColor(Color::whiteColor());
        driver.window()->addSubview(l);
        return l;
    }
};

} // namespace controls_test

TEST_F(TitleLabelTest, TheLineIsTheTitleThenASmallerSubtitle) {
    auto l = label(600, 30, false);
    l->setTitle("ABCDE");
    auto s = l->attributedLine();
    EXPECT_EQ(s.string(), "ABCDE");
    EXPECT_EQ(l->text(), "ABCDE");
    EXPECT_FLOAT_EQ(s.attributesAt(4).font.pointSize(), 30);
    EXPECT_EQ(s.attributesAt(0).paragraph.lineBreakMode, LineBreakMode::TruncateMiddle);
    EXPECT_EQ(s.attributesAt(0).paragraph.alignment, CTTextAlignment::Center);
    EXPECT_EQ(s.attributesAt(0).color, Color::whiteColor());
    l->setTitle("标题五个字", "第2集 副标题文字");
    s = l->attributedLine();
    // Five characters of title, one space and nine of subtitle. The smaller font starts with the
    // space, at index 5.
    EXPECT_EQ(s.length(), 15u);
    EXPECT_FLOAT_EQ(s.attributesAt(4).font.pointSize(), 30);
    EXPECT_FLOAT_EQ(s.attributesAt(5).font.pointSize(), 22); // the space on
    EXPECT_FLOAT_EQ(s.attributesAt(14).font.pointSize(), 22);
    EXPECT_FLOAT_EQ(l->font().pointSize(), 30); // search off: the font stays
    // A subtitle alone, and an emoji title counted in UTF-16 units.
    l->setTitle("", "第2集");
    EXPECT_EQ(l->attributedLine().string(), " 第2集");
    // The emoji takes two UTF-16 units, indices 0 and 1, so the space with the smaller font is at
    // 2. Counted in characters, the small font would begin inside the emoji.
    l->setTitle("😀", "x");
    s = l->attributedLine();
    EXPECT_FLOAT_EQ(s.attributesAt(1).font.pointSize(), 30);
    EXPECT_FLOAT_EQ(s.attributesAt(2).font.pointSize(), 22);
}

TEST_F(TitleLabelTest, TheFontSearchEndsWhereThePartSays) {
    const std::string five = "ABCDE", twelve = "ABCDEFGHIJKL";
    // The search moves in half points. From 30 it goes down until 26 fits and then takes off
    // another half, 25.5; the next time 25.5 fits, so it grows to 26. The long title grows to
    // 30.5, and because that is above 25 it loses 5, which gives 25.5 on both drawings.
    const struct {
        const char *name;
        std::string title;
        float fitsUpTo; // the largest size that fits; 0: none does
        float start, result;
        float again; // the next drawing starts from the kept size
    } rows[] = {
        {"shrinks to half a point below the first fit", five, 26, 30, 25.5f, 26},
        {"grows to the last fit", five, 24, 20, 24, 24},
        {"a long title above 25 loses 5 points", twelve, 30.5f, 28, 25.5f, 25.5f},
        {"never fits: half below the minimum", five, 0, 30, 21.5f, 20.5f},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        float width = 1;
        if (r.fitsUpTo > 0) {
            // A twentieth of a point above the text's width at that size, so this size fits; the
            // check below makes sure that the next half point does not. A width of 1 stands for a
            // label in which no size fits.
            width = widthAt(r.title, r.fitsUpTo) + 0.05f;
            ASSERT_GT(widthAt(r.title, r.fitsUpTo + 0.5f), width); // half a point more does not fit
        }
        auto l = label(width, r.start, true);
        l->setTitle(r.title);
        // Building the line runs the search and stores the size it found in the label's font. That
        // is why a second call can end at another size.
        l->attributedLine();
        EXPECT_FLOAT_EQ(l->font().pointSize(), r.result);
        l->attributedLine();
        EXPECT_FLOAT_EQ(l->font().pointSize(), r.again);
        l->removeFromSuperview();
    }
    // The search can also be run without a label: with 30 to start from, 22 as the minimum and the
    // same box it gives the first row's result.
    EXPECT_FLOAT_EQ(LumoCoreTextLabel::searchFontSize(five, "Helvetica-Bold", 30, 22, {widthAt(five, 26) + 0.05f, 40}),
                    25.5f);
}

TEST_F(TitleLabelTest, NothingIsDrawnForTwoEmptyTextsAndTheTitleIsDrawnOtherwise) {
    auto l = label(300, 20, false);
    l->setBackgroundColor(Color::clearColor());
    auto shot = driver.snapshot(*l);
    int painted = 0;
    // Looks at every third point both ways, which is close enough to meet any line of text drawn
    // across the label.
    for (int x = 0; x < 300; x += 3)
        for (int y = 0; y < 40; y += 3) painted += Driver::pixelAt(*shot, {float(x), float(y)}).a > 0;
    EXPECT_EQ(painted, 0);
    l->setTitle("Title");
    shot = driver.snapshot(*l);
    // Sorts the painted points by half, above or below y 20 and left or right of x 150. The
    // 20-point text starts at the top of the 40-point label, so drawing it upside down in the
    // label would put most of the points in the lower half.
    int top = 0, bottom = 0, left = 0, right = 0;
    for (int x = 0; x < 300; ++x)
        for (int y = 0; y < 40; ++y)
            if (Driver::pixelAt(*shot, {float(x), float(y)}).a > 100) {
                (y < 20 ? top : bottom)++;
                (x < 150 ? left : right)++;
            }
    // Upright from the top of the label and centred across it.
    EXPECT_GT(top, 20);
    EXPECT_GT(top, bottom);
    EXPECT_GT(left, 10);
    EXPECT_GT(right, 10);
}
