// The toast: its layout around the text (stretch rectangle, label frame,
// height), the background drawn with only its inside stretched, and the
// show and hide timeline, including a show that comes while a hide fades.
#include <gtest/gtest.h>

#include "bar_fixtures.h"
#include "platform/foundation/perform.h"
#include "platform/gfx/text.h"
#include "platform/ui/driver.h"
#include "widgets/CVToast.h"

using namespace platform;

namespace {

// Rows of colours from the top: {height, colour}.
ImagePtr toastBands(int width, std::initializer_list<std::pair<int, Color>> bands) {
    int height = 0;
    for (const auto &b : bands) height += b.first;
    std::vector<uint8_t> rgba(static_cast<size_t>(width * height * 4));
    int y = 0;
    for (const auto &[rows, c] : bands)
        for (int r = 0; r < rows; ++r, ++y)
            for (int x = 0; x < width; ++x) {
                uint8_t *p = &rgba[static_cast<size_t>((y * width + x) * 4)];
                p[0] = static_cast<uint8_t>(c.red() * 255), p[1] = static_cast<uint8_t>(c.green() * 255);
                p[2] = static_cast<uint8_t>(c.blue() * 255), p[3] = 255;
            }
    return Image::withPremultipliedRGBA(rgba.data(), width, height, static_cast<size_t>(width * 4));
}

class Toast : public ::testing::Test {
protected:
    // One line is as high as the font's size, a character half as wide.
    void SetUp() override { useFixedAdvanceMetrics(0.5f, 1.0f); }
    void TearDown() override { useTypefaceMetrics(); }

    // 200 x 44, insets 10/10/15/10, the label's font 16 pt (a line 16 high,
    // 8 pt a character: 22 characters to a line of 180).
    std::shared_ptr<CVToast> make(const std::string &text, double duration = 1) {
        auto t = std::make_shared<CVToast>();
        t->setPreferredSize({200, 44});
        t->setTextInsets({10, 10, 15, 10});
        t->setDuration(duration);
        t->setText(text);
        t->textLabel()->setFont(Font::systemFont(16));
        return t;
    }
    bool shown(const std::shared_ptr<CVToast> &t) const { return t->superview() == host; }

    Driver driver;
    std::shared_ptr<View> host = [this] {
        auto v = std::make_shared<View>(Rect{0, 0, 600, 400});
        driver.window()->addSubview(v);
        return v;
    }();
};

TEST_F(Toast, TheLabelIsMadeByTheFirstText) {
    auto t = std::make_shared<CVToast>();
    EXPECT_EQ(t->textLabel(), nullptr);
    EXPECT_EQ(t->duration(), 0);
    t->setText("a");
    const auto label = t->textLabel();
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->superview(), t);
    EXPECT_EQ(label->textColor(), Color::whiteColor());
    EXPECT_EQ(label->backgroundColor(), Color::clearColor());
    EXPECT_EQ(label->font().pointSize(), 13);
    EXPECT_EQ(label->numberOfLines(), 0);
    EXPECT_EQ(label->textAlignment(), TextAlignment::Center);
    t->setText("b");
    EXPECT_EQ(t->textLabel(), label);
    EXPECT_EQ(label->text(), "b");
}

TEST_F(Toast, LayoutSizesTheToastAroundItsTextAtThePreferredWidth) {
    struct Case {
        std::string text;
        Size toast;
        Rect label;
    };
    const std::string word20(20, 'w');
    const Case cases[] = {
        {"short", {200, 44}, {10, 10, 180, 19}},                                 // 16 high: the preferred height
        {word20 + " " + word20 + " " + word20, {200, 73}, {10, 10, 180, 48}},    // three lines: 48 + 10 + 15
        {std::string(60, 'x'), {200, 73}, {10, 10, 180, 48}},                    // one long word never widens it
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.text);
        auto t = make(k.text);
        t->setFrame({30, 40, 5, 5});
        t->layoutText();
        EXPECT_EQ(t->frame(), (Rect{{30, 40}, k.toast})); // the origin stays
        EXPECT_EQ(t->textLabel()->frame(), k.label);
        const Rect s = t->contentStretch();
        EXPECT_FLOAT_EQ(s.x(), 0.05f);
        EXPECT_FLOAT_EQ(s.y(), 10.0f / 44);
        EXPECT_FLOAT_EQ(s.width(), 0.9f);
        EXPECT_FLOAT_EQ(s.height(), 19.0f / 44);
    }
}

TEST_F(Toast, WithoutAPreferredSizeTheWholeBackgroundStretchesAndTheLabelSitsAtTheInsets) {
    auto t = std::make_shared<CVToast>();
    t->setTextInsets({10, 10, 15, 10});
    t->setText("x");
    t->layoutText();
    EXPECT_EQ(t->contentStretch(), (Rect{0, 0, 1, 1}));
    EXPECT_EQ(t->textLabel()->frame().origin, (Point{10, 10}));
    EXPECT_EQ(t->frame().width(), 0);
}

TEST_F(Toast, OnlyTheInsideOfTheBackgroundStretches) {
    // 10 red rows, 19 green, 15 blue: the insets' rows.
    auto t = make(std::string(60, 'x'));
    t->setImage(toastBands(200, {{10, Color::redColor()}, {19, Color::greenColor()}, {15, Color::blueColor()}}));
    t->layoutText(); // 73 high: the green inside stretches to 48 rows
    host->addSubview(t);
    auto shot = driver.snapshot(*t);
    const struct {
        int y;
        Image::Pixel colour;
    } probes[] = {{5, {255, 0, 0, 255}}, {14, {0, 255, 0, 255}}, {52, {0, 255, 0, 255}}, {65, {0, 0, 255, 255}}};
    for (const auto &p : probes) EXPECT_EQ(Driver::pixelAt(*shot, {2, static_cast<CGFloat>(p.y)}), p.colour) << p.y;
    // Scaled whole instead, row 14 would still be red and row 52 blue.
    t->setContentStretch({0, 0, 1, 1});
    shot = driver.snapshot(*t);
    EXPECT_EQ(Driver::pixelAt(*shot, {2, 14}), (Image::Pixel{255, 0, 0, 255}));
    EXPECT_EQ(Driver::pixelAt(*shot, {2, 52}), (Image::Pixel{0, 0, 255, 255}));
    t->layoutText();
    barWriteSnapshot(driver, *t, "toast");
}

TEST_F(Toast, AShowFadesInStaysForItsDurationAndFadesOut) {
    for (double duration : {1.0, 0.0}) {
        SCOPED_TRACE(duration);
        auto t = make("hello", duration);
        t->showAbove(host, {30, 40});
        EXPECT_TRUE(shown(t));
        EXPECT_EQ(host->subviews().back(), t);
        EXPECT_EQ(t->frame(), (Rect{30, 40, 200, 44}));
        EXPECT_EQ(t->layer().presentationState().opacity, 0);
        driver.advance(0.25);
        EXPECT_GT(t->layer().presentationState().opacity, 0);
        EXPECT_LT(t->layer().presentationState().opacity, 1);
        driver.advance(0.3 + duration); // in, then shown for the duration: the hide started
        EXPECT_TRUE(shown(t));
        EXPECT_EQ(t->alpha(), 0);
        driver.advance(0.2);
        EXPECT_TRUE(shown(t));
        driver.advance(0.3);
        EXPECT_FALSE(shown(t));
        EXPECT_EQ(t->alpha(), 1);
    }
}

TEST_F(Toast, ASecondShowWhileShownRestartsFromTransparentAndStaysAFullDuration) {
    auto t = make("one", 1);
    t->showAbove(host, {0, 0});
    driver.advance(1.0); // shown, its hide due at 1.5
    t->setText("two");
    t->showAbove(host, {50, 60});
    EXPECT_EQ(t->frame().origin, (Point{50, 60}));
    EXPECT_EQ(t->layer().presentationState().opacity, 0);
    driver.advance(1.4); // 2.4: in until 1.5, shown until 2.5
    EXPECT_TRUE(shown(t));
    EXPECT_EQ(t->alpha(), 1);
    driver.advance(0.2);
    EXPECT_EQ(t->alpha(), 0); // fading
    driver.advance(0.5);
    EXPECT_FALSE(shown(t));
}

TEST_F(Toast, AShowDuringTheFadeOutIsSeenForItsWholeTime) {
    auto t = make("A", 1);
    t->showAbove(host, {0, 0});
    driver.advance(1.6); // fading out since 1.5
    EXPECT_EQ(t->alpha(), 0);
    t->setText("B");
    t->showAbove(host, {0, 0});
    for (int i = 0; i < 14; ++i) { // up to 3.0, a tenth at a time
        driver.advance(0.1);
        ASSERT_TRUE(shown(t)) << i;
        EXPECT_EQ(t->textLabel()->text(), "B");
    }
    EXPECT_EQ(t->alpha(), 1);
    driver.advance(0.2); // 3.2: the hide began at 3.1
    EXPECT_TRUE(shown(t));
    EXPECT_EQ(t->alpha(), 0);
    driver.advance(0.5);
    EXPECT_FALSE(shown(t));
}

TEST_F(Toast, AShowDuringTheFadeInKeepsOnlyTheNewerHide) {
    auto t = make("A", 1);
    t->showAbove(host, {0, 0});
    driver.advance(0.2);
    t->showAbove(host, {0, 0}); // in until 0.7, shown until 1.7
    driver.advance(1.4);        // 1.6
    EXPECT_EQ(t->alpha(), 1);
    driver.advance(0.2);
    EXPECT_EQ(t->alpha(), 0);
}

TEST_F(Toast, DisappearOutsideAViewOnlyRunsItsFade) {
    auto t = make("x");
    t->setAlpha(0.5f);
    t->disappear();
    EXPECT_EQ(t->alpha(), 0);
    driver.advance(0.6);
    EXPECT_EQ(t->superview(), nullptr);
    EXPECT_EQ(t->alpha(), 1);
    EXPECT_EQ(pendingPerformCount(), 0u);
}

} // namespace
