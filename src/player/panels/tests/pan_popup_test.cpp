// The seek pop-up: the duration texts, the fonts and frames that follow the
// hours, the lit dots and the arrow.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/foundation/environment.h"
#include "platform/ui/driver.h"
#include "player/panels/PanPopupViewController.h"
#include "player/screen/LumoPlayerClasses.h"

using namespace platform;

namespace {

// Fixture for the pop-up tests. SetUp sets the bundle path and registers the classes before a test
// asks for a view, because the labels' starting frames and fonts come from the bundle's layout
// file.
struct PanPopupTest : ::testing::Test {
    Driver driver;
    void SetUp() override {
        Bundle::main().setBundlePath(LUMO_BUNDLE_DIR);
        lumo_player_ui::registerClasses();
    }
    // The total is set before the first view() call, so the labels are built with the length
    // already known. The result of view() is dropped: the call is there so that the labels exist
    // before a test reads them.
    static std::shared_ptr<PanPopupViewController> popup(uint64_t total) {
        auto p = std::make_shared<PanPopupViewController>();
        p->setMaximumValue(total);
        (void)p->view();
        return p;
    }
    // whiteImgArray() holds just the lit pictures, one per dot, and shows progress by hiding or
    // unhiding them. Each visible one adds 1.
    static int lit(const PanPopupViewController &p) {
        int n = 0;
        for (const auto &dot : p.whiteImgArray()) n += !dot->isHidden();
        return n;
    }
};

// The hours field appears from 3600 on: 4000 is 3600 + 6 * 60 + 40, so "01:06:40". It has at least
// two digits but is not cut to two, as 360000 shows. In the last row 2^32 drops out and leaves 61
// seconds.
TEST_F(PanPopupTest, DurationTextsCountHoursMinutesAndSeconds) {
    const struct {
        uint64_t t;
        const char *text;
    } rows[] = {{0, "00:00"},         {59, "00:59"},       {1800, "30:00"},     {3599, "59:59"},
                {3600, "01:00:00"},  {4000, "01:06:40"}, {3725, "01:02:05"}, {360000, "100:00:00"},
                // Only the low 32 bits count, as a signed number.
                {(1ull << 32) + 61, "01:01"}};
    for (const auto &r : rows) EXPECT_EQ(PanPopupViewController::changeDurationFormat(r.t), r.text) << r.t;
}

TEST_F(PanPopupTest, TheViewShowsTheTotalAndElevenUnlitDots) {
    auto shortTitle = popup(1800);
    const Rect layoutFrame = shortTitle->totalDurationLabel->frame();
    const Font layoutFont = shortTitle->totalDurationLabel->font();
    EXPECT_EQ(shortTitle->totalDurationLabel->text(), "30:00");
    // The rectangle here is the one used for a total with hours, as the 4000-second pop-up below
    // shows. A total under an hour must not get it.
    EXPECT_NE(layoutFrame, (Rect{100, 70, 78, 20})); // the layout file's place stays
    ASSERT_EQ(shortTitle->whiteImgArray().size(), 11u);
    EXPECT_EQ(lit(*shortTitle), 0);
    for (size_t i = 0; i < 11; ++i) {
        const auto &dot = shortTitle->whiteImgArray()[i];
        // The dots are 8 wide and start 11 apart, which leaves gaps of 3. The last one starts at
        // 36 + 110 = 146.
        EXPECT_EQ(dot->frame(), (Rect{36 + 11.0f * i, 130, 8, 8}));
        // Each lit dot lies right above its unlit one.
        const auto &subs = shortTitle->view()->subviews();
        auto at = std::find(subs.begin(), subs.end(), dot);
        // Stops the test before the step back below, which would leave the list if the dot were
        // its first subview.
        ASSERT_NE(at, subs.begin());
        EXPECT_EQ((*(at - 1))->frame(), dot->frame());
        EXPECT_TRUE(std::static_pointer_cast<ImageView>(*(at - 1))->image());
    }

    auto longTitle = popup(4000);
    EXPECT_EQ(longTitle->totalDurationLabel->text(), "01:06:40");
    EXPECT_EQ(longTitle->totalDurationLabel->frame(), (Rect{100, 70, 78, 20}));
    EXPECT_EQ(longTitle->totalDurationLabel->font().pointSize(), 18);
    (void)layoutFont;
}

// The lit count is target * 11 / total, rounded: 3725 of 4000 gives 10.24, so 10, and 600 of 4000
// gives 1.65, so 2. The rows cover three label styles: target and total both with hours, only the
// total with hours, and neither, where the layout file's font and frame stay.
TEST_F(PanPopupTest, TargetsSetTheTextTheSizeTheArrowAndTheDots) {
    const struct {
        uint64_t total, target;
        const char *text;
        float size;
        Rect frame; // zero: the layout file's
        int dots;
    } rows[] = {
        {4000, 3725, "01:02:05/", 24, {1, 65, 102, 25}, 10},
        {4000, 600, "10:00/", 34, {6, 62, 98, 30}, 2},
        {4000, 4000, "01:06:40/", 24, {1, 65, 102, 25}, 11},
        {1800, 900, "15:00/", 0, {}, 6}, // 5.5 goes away from zero
        {1800, 1800, "30:00/", 0, {}, 11},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.text);
        // A new pop-up for each row keeps the layout values read next free of changes made by an
        // earlier row's target.
        auto p = popup(r.total);
        const Rect layoutFrame = p->nextDurationLabel->frame();
        const CGFloat layoutSize = p->nextDurationLabel->font().pointSize();
        p->setValue(r.target);
        EXPECT_EQ(p->nextDurationLabel->text(), r.text);
        EXPECT_EQ(p->nextDurationLabel->font().pointSize(), r.size != 0 ? r.size : layoutSize);
        EXPECT_EQ(p->nextDurationLabel->frame(), r.frame.size.width != 0 ? r.frame : layoutFrame);
        EXPECT_EQ(lit(*p), r.dots);
        EXPECT_TRUE(p->isForword());
        EXPECT_EQ(p->directionImageView->image(), p->rightImage());
    }
}

TEST_F(PanPopupTest, ALowerTargetTurnsTheArrowAndTheSameTargetChangesNothing) {
    auto p = popup(1800);
    p->setValue(900);
    // A target below the previous one means backward. 300 * 11 / 1800 is 1.83, so two dots are
    // lit.
    p->setValue(300);
    EXPECT_FALSE(p->isForword());
    EXPECT_EQ(p->directionImageView->image(), p->leftImage());
    EXPECT_EQ(lit(*p), 2);
    // A text that the pop-up would not write itself: if the repeated target refreshed the label,
    // the marker would be gone.
    p->nextDurationLabel->setText("marker");
    p->setValue(300); // the same target: nothing at all
    EXPECT_EQ(p->nextDurationLabel->text(), "marker");
    EXPECT_FALSE(p->isForword());
    // The comparison is with the last target, not with the highest so far: 301 is below the
    // earlier 900 but above 300, so the arrow turns forward.
    p->setValue(301);
    EXPECT_TRUE(p->isForword());
    // Without this check, the arrow comparisons would also pass if both pictures were null or the
    // same one.
    EXPECT_TRUE(p->leftImage() && p->rightImage() && p->leftImage() != p->rightImage());
}

TEST_F(PanPopupTest, WithoutALengthOrBeyondElevenTheDotsStay) {
    auto p = popup(0);
    p->changePartImageBy(3);
    // With a total of 0 there is no fraction to work out, so the target updates the text and
    // leaves the three lit dots alone.
    p->setValue(120);
    EXPECT_EQ(p->nextDurationLabel->text(), "02:00/");
    EXPECT_EQ(lit(*p), 3);
    // A count above eleven is ignored, not limited to eleven, so three dots stay lit. Zero is a
    // valid count and turns them all off.
    p->changePartImageBy(12);
    EXPECT_EQ(lit(*p), 3);
    p->changePartImageBy(0);
    EXPECT_EQ(lit(*p), 0);
}

} // namespace
