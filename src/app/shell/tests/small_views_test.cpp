// The shell's small views, without a launch: the touch catcher, the two-part
// label (by pixels and by its laid-out runs), label sizing, the tagged
// loading indicator and the quoted date.
#include <gtest/gtest.h>

#include <cmath>

#include "app/shell/CVLMBgTouch.h"
#include "app/shell/CVSingleLineTwoLabel.h"
#include "app/shell/NSDate+Extension.h"
#include "app/shell/UILabel+CV.h"
#include "app/shell/UIView+ActivityIndicator.h"
#include "platform/gfx/text.h"
#include "platform/ui/driver.h"
#include "platform/ui/scroll_view.h"
#include "widgets/CVActivityIndicatorView.h"

using namespace platform;

namespace {

class SmallViews : public ::testing::Test {
protected:
    void SetUp() override {
        driver_ = std::make_unique<Driver>();
        root_ = std::make_shared<View>(Rect{0, 0, 1024, 768});
        root_->setBackgroundColor(Color::whiteColor());
        driver_->window()->addSubview(root_);
    }
    void TearDown() override {
        useTypefaceMetrics();
        root_->removeFromSuperview();
        driver_.reset();
    }
    std::unique_ptr<Driver> driver_;
    std::shared_ptr<View> root_;
};

// A class whose instances record the action the overlay sends.
class OverlayTarget : public Object {
    PLATFORM_DECLARE_CLASS(OverlayTarget)
public:
    OverlayTarget() {
        static const bool once = [] {
            staticClass().add("cancelLoading:", &OverlayTarget::cancel);
            return true;
        }();
        (void)once;
    }
    void cancel(const Value &) { ++taps; }
    int taps = 0;
};

} // namespace

PLATFORM_DEFINE_CLASS(OverlayTarget, Object)

namespace {

TEST_F(SmallViews, TheCatcherCoversItsParentsFrameAndLetsOneViewThrough) {
    // Placed with the parent's frame, not its bounds: at the parent's origin inside it.
    auto offset = std::make_shared<View>(Rect{100, 50, 400, 300});
    root_->addSubview(offset);
    auto placed = CVLMBgTouch::initWithParentView(offset, nullptr);
    EXPECT_EQ(placed->frame(), (Rect{100, 50, 400, 300}));
    EXPECT_EQ(placed->superview(), offset);
    EXPECT_EQ(placed->backgroundColor(), Color::clearColor());
    EXPECT_TRUE(placed->isUserInteractionEnabled());

    auto parent = std::make_shared<View>(Rect{0, 0, 400, 300});
    root_->addSubview(parent);
    auto button = std::make_shared<View>(Rect{300, 10, 80, 40});
    button->setUserInteractionEnabled(true);
    parent->addSubview(button);
    auto catcher = CVLMBgTouch::initWithParentView(parent, button);
    // Inside the let-through view the catcher answers that view, elsewhere itself.
    const struct {
        Point p;
        bool toButton;
    } cases[] = {{{310, 20}, true}, {{379, 49}, true}, {{10, 10}, false}, {{299, 20}, false}, {{310, 51}, false}};
    for (const auto &c : cases) {
        auto hit = catcher->hitTest(c.p, nullptr);
        if (c.toButton) EXPECT_EQ(hit, button) << c.p.x << "," << c.p.y;
        else EXPECT_EQ(hit, catcher) << c.p.x << "," << c.p.y;
    }
    // A tap through the window: the button's area reaches the button.
    EXPECT_EQ(driver_->window()->hitTest(Point{310, 20}, nullptr), button);
    EXPECT_EQ(driver_->window()->hitTest(Point{200, 200}, nullptr), catcher);
    // The let-through view is not kept alive by the catcher; without it the
    // catcher is a plain view.
    button->removeFromSuperview();
    button.reset();
    EXPECT_EQ(catcher->ignoreView(), nullptr);
    EXPECT_EQ(catcher->hitTest(Point{310, 20}, nullptr), catcher);
}

TEST_F(SmallViews, TheTwoPartLabelStartsWithItsTable) {
    for (const auto &label : {std::make_shared<CVSingleLineTwoLabel>(Rect{0, 0, 100, 20}),
                              std::make_shared<CVSingleLineTwoLabel>()}) {
        EXPECT_EQ(label->textAlignmentMode(), 0);
        EXPECT_EQ(label->fontSize(), 15);
        EXPECT_EQ(label->subFontSizeDelta(), 3);
        EXPECT_EQ(label->titleColor(), Color::rgba(51.0f / 255, 51.0f / 255, 51.0f / 255, 1));
        EXPECT_EQ(label->subtitleColor(), Color::rgba(146.0f / 255, 146.0f / 255, 146.0f / 255, 1));
    }
}

// "A B": the title's glyphs in the title colour, the subtitle's in the
// subtitle colour at 3 points less (red and blue here, to tell them apart).
TEST_F(SmallViews, TheTwoPartLabelDrawsEachPartInItsColourAndFont) {
    auto label = std::make_shared<CVSingleLineTwoLabel>(Rect{0, 0, 400, 60});
    label->setFont(Font::systemFont(40));
    label->setBackgroundColor(Color::whiteColor());
    label->setTitleColor(Color::rgba(1, 0, 0, 1));
    label->setSubtitleColor(Color::rgba(0, 0, 1, 1));
    label->setTitle("WWW", "WWW");
    root_->addSubview(label);
    ImagePtr shot = driver_->snapshot(*label);
    ASSERT_TRUE(shot);
    EXPECT_EQ(label->text(), "WWW WWW");
    // Count strongly red and strongly blue pixels left and right of the middle
    // of the line (the title takes about the first half).
    const Size titleSize = measureText("WWW ", Font::systemFont(40));
    int redLeft = 0, blueLeft = 0, redRight = 0, blueRight = 0;
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 400; ++x) {
            const auto px = shot->pixelAt(x, y);
            const bool red = px.r > 180 && px.g < 80 && px.b < 80, blue = px.b > 180 && px.r < 80 && px.g < 80;
            if (x < titleSize.width - 4) redLeft += red, blueLeft += blue;
            else redRight += red, blueRight += blue;
        }
    EXPECT_GT(redLeft, 50);
    EXPECT_EQ(blueLeft, 0);
    EXPECT_GT(blueRight, 50);
    EXPECT_EQ(redRight, 0);
    // The runs as laid out: the title at the label's size, " WWW" 3 points smaller.
    const AttributedString &line = label->lastLine();
    EXPECT_EQ(line.attributesAt(0).font.pointSize(), 40);
    EXPECT_EQ(line.attributesAt(2).color, Color::rgba(1, 0, 0, 1));
    for (size_t i : {3u, 6u}) {
        EXPECT_EQ(line.attributesAt(i).font.pointSize(), 37) << i;
        EXPECT_EQ(line.attributesAt(i).color, Color::rgba(0, 0, 1, 1)) << i;
    }
    EXPECT_EQ(line.attributesAt(0).paragraph.alignment, CTTextAlignment::Left);
    EXPECT_EQ(line.attributesAt(0).paragraph.lineBreakMode, LineBreakMode::TruncateTail);
}

TEST_F(SmallViews, TheTwoPartLabelWithAnEmptyPart) {
    auto label = std::make_shared<CVSingleLineTwoLabel>(Rect{0, 0, 300, 40});
    label->setFont(Font::systemFont(20));
    root_->addSubview(label);
    // An empty title: " B" entirely in the subtitle's font and colour.
    label->setTitle("", "B");
    driver_->snapshot(*label);
    EXPECT_EQ(label->text(), " B");
    for (size_t i : {0u, 1u}) {
        EXPECT_EQ(label->lastLine().attributesAt(i).font.pointSize(), 17) << i;
        EXPECT_EQ(label->lastLine().attributesAt(i).color, label->subtitleColor()) << i;
    }
    // A title alone: no space, the title's attributes throughout.
    label->setTitle("A", "");
    driver_->snapshot(*label);
    EXPECT_EQ(label->text(), "A");
    EXPECT_EQ(label->lastLine().string(), "A");
    // Both empty: nothing is drawn (the background stays the superview's).
    auto empty = std::make_shared<CVSingleLineTwoLabel>(Rect{0, 100, 300, 40});
    empty->setFont(Font::systemFont(20));
    empty->setBackgroundColor(std::nullopt);
    root_->addSubview(empty);
    ImagePtr shot = driver_->snapshot();
    ASSERT_TRUE(shot);
    for (int x = 0; x < 300; x += 7) EXPECT_EQ(shot->pixelAt(x, 120), (Image::Pixel{255, 255, 255, 255})) << x;
    EXPECT_EQ(empty->lastLine().string(), "");
}

// The font search in half points against the typesetter's own answer of
// whether the line fits the label: down from a size that does not fit to the
// first that does (or to the minimum), up from one that fits to the last
// that does.
TEST_F(SmallViews, TheTwoPartLabelSearchesItsFontSizeInHalfPoints) {
    useFixedAdvanceMetrics(0.5f, 1.25f);
    const Rect box{0, 0, 100, 30};
    const std::string text = "abcdefghij";
    auto fits = [&](CGFloat size) {
        AttributedString line(text);
        line.setFont(Range{0, 10}, Font::systemFont(size));
        ParagraphStyle p;
        p.alignment = CTTextAlignment::Left;
        p.lineBreakMode = LineBreakMode::TruncateTail;
        line.setParagraphStyle(Range{0, 10}, p);
        Range fit;
        Framesetter(line).suggestFrameSize(Range{0, 0}, box.size, &fit);
        return fit.length >= 10;
    };
    auto drawnAt = [&](CGFloat start, CGFloat minimum) {
        auto label = std::make_shared<CVSingleLineTwoLabel>(box);
        label->setFont(Font::systemFont(start));
        label->setMinimumFontSize(minimum);
        label->setAdjustsFontSizeToFitWidth(true);
        label->setTitle(text);
        root_->addSubview(label);
        driver_->snapshot(*label);
        label->removeFromSuperview();
        EXPECT_EQ(label->font().pointSize(), label->lastPointSize());
        return label->lastPointSize();
    };
    ASSERT_FALSE(fits(60));
    ASSERT_TRUE(fits(6));
    const CGFloat down = drawnAt(60, 0);
    EXPECT_TRUE(fits(down));
    EXPECT_FALSE(fits(down + 0.5f));
    EXPECT_EQ(std::fmod(60 - down, 0.5f), 0.0f);
    const CGFloat up = drawnAt(6, 0);
    EXPECT_EQ(up, down); // the same largest size from either side
    EXPECT_EQ(std::fmod(up - 6, 0.5f), 0.0f);
    // Going down stops at the minimum even where the line does not fit yet.
    EXPECT_EQ(drawnAt(60, down + 10), down + 10);
    // Without the switch the label's size stays.
    auto plain = std::make_shared<CVSingleLineTwoLabel>(box);
    plain->setFont(Font::systemFont(60));
    plain->setTitle(text);
    root_->addSubview(plain);
    driver_->snapshot(*plain);
    EXPECT_EQ(plain->lastPointSize(), 60);
}

TEST_F(SmallViews, LabelsSizeToTheirText) {
    useFixedAdvanceMetrics(0.5f, 1.25f);
    auto label = std::make_shared<Label>(Rect{10, 20, 50, 30});
    label->setFont(Font::systemFont(20));
    adjustsWidthToFitText(*label); // no text: width 0, the rest kept
    EXPECT_EQ(label->frame(), (Rect{10, 20, 0, 30}));
    label->setText("abcd"); // 40 points
    adjustsWidthToFitText(*label);
    EXPECT_EQ(label->frame(), (Rect{10, 20, 40, 30}));
    adjustsWidthToFitText(*label, 25); // at most 25 wide
    EXPECT_LE(label->frame().size.width, 25);
    EXPECT_EQ(label->frame().size.height, 30);
    label->setNumberOfLines(0);
    label->setLineBreakMode(LineBreakMode::WordWrap);
    label->setText("ab ab ab ab");
    adjustsSizeToFitText(*label, 50); // wraps into lines of 25 points
    EXPECT_EQ(label->frame().origin, (Point{10, 20}));
    EXPECT_LE(label->frame().size.width, 50);
    EXPECT_GT(label->frame().size.height, 25); // more than one line of 25 points
}

TEST_F(SmallViews, TheLoadingIndicatorSizesToItsText) {
    // A 768-point shorter side: the limit is 728.
    useFixedAdvanceMetrics(0.5f, 1.25f); // 6.5 points a character at 13
    auto chars = [](int width) { return std::string(static_cast<size_t>(width * 2 / 13), 'x'); };
    const struct {
        std::string text;
        Size size;
    } cases[] = {
        {"", {100, 100}},
        {chars(78), {100, 100}},   // 78 points
        {chars(702), {722, 100}},  // 702 points: below 708
        {chars(715), {728, 100}},  // 715 points: the limit
    };
    for (const auto &c : cases) {
        EXPECT_EQ(activityIndicatorSizeForText(c.text), c.size) << c.text.size();
        auto host = std::make_shared<View>(Rect{0, 0, 1000, 600});
        root_->addSubview(host);
        showActivityIndicatorWithText(*host, c.text);
        auto indicator = std::dynamic_pointer_cast<CVActivityIndicatorView>(host->viewWithTag(kViewActivityIndicatorTag));
        ASSERT_TRUE(indicator);
        EXPECT_EQ(indicator->frame().size, c.size);
        EXPECT_EQ(indicator->center(), (Point{500, 300}));
        EXPECT_EQ(indicator->backgroundAlpha(), 0.5f);
        EXPECT_FALSE(host->isUserInteractionEnabled());
        host->removeFromSuperview();
    }
}

TEST_F(SmallViews, ASecondIndicatorOnlyChangesTheTextAndHideRestoresTheView) {
    auto scroll = std::make_shared<ScrollView>(Rect{0, 0, 400, 300});
    scroll->setContentSize(Size{400, 3000});
    scroll->setContentOffset(Point{0, 500});
    root_->addSubview(scroll);
    showActivityIndicatorWithText(*scroll, "加载中");
    auto first = std::dynamic_pointer_cast<CVActivityIndicatorView>(scroll->viewWithTag(kViewActivityIndicatorTag));
    ASSERT_TRUE(first);
    EXPECT_EQ(first->center(), (Point{200, 650})); // in the visible part
    const Rect frame = first->frame();
    showActivityIndicatorWithText(*scroll, "another, much longer text for the indicator");
    EXPECT_EQ(scroll->viewWithTag(kViewActivityIndicatorTag), first);
    EXPECT_EQ(first->text(), "another, much longer text for the indicator");
    EXPECT_EQ(first->frame(), frame);
    hideActivityIndicator(*scroll);
    EXPECT_EQ(scroll->viewWithTag(kViewActivityIndicatorTag), nullptr);
    EXPECT_TRUE(scroll->isUserInteractionEnabled());

    // The overlay only for a target that implements the action; its tap calls it.
    auto host = std::make_shared<View>(Rect{0, 0, 400, 300});
    root_->addSubview(host);
    auto target = std::make_shared<OverlayTarget>();
    showActivityIndicatorWithText(*host, "", Selector("noSuchAction:"), target);
    EXPECT_EQ(host->viewWithTag(kViewActivityOverlayTag), nullptr);
    EXPECT_FALSE(host->isUserInteractionEnabled());
    hideActivityIndicator(*host);
    showActivityIndicatorWithText(*host, "", Selector("cancelLoading:"), target);
    auto overlay = host->viewWithTag(kViewActivityOverlayTag);
    ASSERT_TRUE(overlay);
    EXPECT_EQ(overlay->frame(), host->bounds());
    EXPECT_TRUE(host->isUserInteractionEnabled());
    driver_->tap(Point{20, 20});
    driver_->runUntilIdle();
    EXPECT_EQ(target->taps, 1);
    hideActivityIndicator(*host);
    EXPECT_EQ(host->viewWithTag(kViewActivityOverlayTag), nullptr);
}

TEST(QuotedDates, ReadWithoutTheirQuotes) {
    const struct {
        const char *text;
        bool parses;
    } cases[] = {{"\"2014-03-05 10:20:30\"", true}, {"2014-03-05 10:20:30", true}, {"\"2014-03-05\"", false},
                 {"not a date", false}, {"", false}, {"20\"14-03-05 10:20:3\"0", true}};
    for (const auto &c : cases) EXPECT_EQ(cv_dateFromString(c.text).has_value(), c.parses) << c.text;
    DateFormatter f;
    f.setDateFormat("yyyy-MM-dd HH:mm:ss");
    EXPECT_EQ(f.stringFromDate(*cv_dateFromString("\"2014-03-05 10:20:30\"")), "2014-03-05 10:20:30");
}

} // namespace

namespace {
// The row ids made from poster addresses rely on this hash being the same
// in every run: fixed values, counted in UTF-16 units (a character outside
// the basic plane is two).
TEST(StringHash, IsTheSameInEveryRunAndCountsUtf16Units) {
    const struct {
        const char *text;
        uint32_t hash;
    } cases[] = {{"", 2166136261u}, {"a", 3826002220u}, {"中", 677484088u}, {"😀", 3409036472u},
                 {"http://cat.test/pic/1.jpg", 385269387u}};
    for (const auto &c : cases) EXPECT_EQ(stringHash(c.text), c.hash) << c.text;
    EXPECT_NE(stringHash("http://cat.test/pic/1.jpg"), stringHash("http://cat.test/pic/2.jpg"));
}
} // namespace
