// The progress bars: the single bar's slices and clip (pixel probes, drawn
// upright), and the two-layer bar's pieces by its formulas.
#include <gtest/gtest.h>

#include "bar_fixtures.h"
#include "platform/ui/driver.h"
#include "widgets/CVProgressView.h"

using namespace platform;

namespace {

class ProgressViews : public ::testing::Test {
protected:
    Driver driver;
};

Image::Pixel opaque(const Color &c) {
    return {static_cast<uint8_t>(c.red() * 255), static_cast<uint8_t>(c.green() * 255),
            static_cast<uint8_t>(c.blue() * 255), 255};
}

TEST_F(ProgressViews, TheSingleBarDrawsTrackSlicesAndRevealsTheProgressUpToItsFraction) {
    auto bar = std::make_shared<CVProgressView>(Rect{0, 0, 200, 20});
    EXPECT_EQ(bar->backgroundColor(), Color::clearColor());
    // 40 x 10 artwork with 5-wide ends: ends drawn 10 wide on a 20-high bar.
    bar->setTrackImage(barThreePartImage(5, 30, 5, 10, Color::redColor(), Color::greenColor(), Color::blueColor()));
    bar->setProgressImage(
        barThreePartImage(5, 30, 5, 10, Color::yellowColor(), Color::cyanColor(), Color::magentaColor()));
    bar->setCap(5);
    bar->setProgress(0.5f);
    driver.window()->addSubview(bar);
    auto shot = driver.snapshot(*bar);
    // Row 2 lies in the artwork's opaque top half: upright drawing keeps it there.
    const struct {
        CGFloat x;
        Color colour;
    } probes[] = {
        {3, Color::yellowColor()},  // progress left end
        {8, Color::yellowColor()},  // still the end: 10 wide
        {13, Color::cyanColor()},   // progress middle from 10
        {97, Color::cyanColor()},   // up to the clip at 100
        {103, Color::greenColor()}, // the track beyond
        {187, Color::greenColor()},
        {195, Color::blueColor()}, // the track's right end 190..200
    };
    for (const auto &p : probes) EXPECT_EQ(Driver::pixelAt(*shot, {p.x, 2}), opaque(p.colour)) << p.x;
    EXPECT_LT(Driver::pixelAt(*shot, {50, 17}).a, 200); // the half-transparent bottom stays at the bottom
    barWriteSnapshot(driver, *bar, "progress_single");

    bar->setProgress(1.5f);
    EXPECT_EQ(bar->progress(), 1);
    shot = driver.snapshot(*bar);
    EXPECT_EQ(Driver::pixelAt(*shot, {195, 2}), opaque(Color::magentaColor()));
    bar->setProgress(-0.5f); // no lower bound: stored, nothing revealed
    EXPECT_EQ(bar->progress(), -0.5f);
    shot = driver.snapshot(*bar);
    EXPECT_EQ(Driver::pixelAt(*shot, {3, 2}), opaque(Color::redColor()));

    // Without a track picture nothing is drawn.
    bar->setTrackImage(nullptr);
    bar->setNeedsDisplay();
    shot = driver.snapshot(*bar);
    EXPECT_EQ(Driver::pixelAt(*shot, {3, 2}).a, 0);
}

// Nine pieces as a screen makes them: 14 x 20 ends and a 2 x 20 middle,
// shown at half size.
CVTwoProgressView::Pieces twoProgressPieces() {
    CVTwoProgressView::Pieces pieces;
    const Color colours[3] = {Color::blueColor(), Color::greenColor(), Color::grayColor()};
    for (const Color &c : colours) {
        pieces.push_back(std::make_shared<ImageView>(barSolidImage(14, 20, c)));
        pieces.push_back(std::make_shared<ImageView>(barSolidImage(2, 20, c)));
        pieces.push_back(std::make_shared<ImageView>(barSolidImage(14, 20, c)));
    }
    return pieces;
}

std::vector<Rect> frames(const std::shared_ptr<ImageView> &l, const std::shared_ptr<ImageView> &m,
                         const std::shared_ptr<ImageView> &r) {
    return {l->frame(), m->frame(), r->frame()};
}

TEST_F(ProgressViews, TheTwoLayerBarsInitialisersDiffer) {
    auto plain = std::make_shared<CVTwoProgressView>();
    EXPECT_TRUE(plain->clipsToBounds());
    EXPECT_EQ(plain->layer().cornerRadius(), 4);
    EXPECT_EQ(plain->progress(), 0);
    auto framed = std::make_shared<CVTwoProgressView>(Rect{0, 0, 200, 10});
    EXPECT_FALSE(framed->clipsToBounds());
    EXPECT_EQ(framed->layer().cornerRadius(), 0);
    EXPECT_TRUE(framed->subviews().empty());
    framed->setProgress(0.5f, 0.7f); // no pieces: only the fractions
    EXPECT_EQ(framed->secondProgress(), 0.7f);

    // From pieces: the frame from the background at half size, the pieces
    // chained at their own widths.
    auto made = CVTwoProgressView::initWithImages(twoProgressPieces());
    EXPECT_EQ(made->frame(), (Rect{0, 0, 15, 10}));
    EXPECT_EQ(frames(made->backgroundLeftImage, made->backgroundMiddleImage, made->backgroundRightImage),
              (std::vector<Rect>{{0, 0, 14, 20}, {14, 0, 2, 20}, {16, 0, 14, 20}}));
    ASSERT_EQ(made->subviews().size(), 9u);
    EXPECT_EQ(made->subviews()[0], made->backgroundLeftImage);
    EXPECT_EQ(made->subviews()[3], made->secondProgressLeftImage);
    EXPECT_EQ(made->subviews()[8], made->progressRightImage);
}

TEST_F(ProgressViews, SetImagesHalvesThePiecesAndFillsTheWidthWithTheBackground) {
    auto bar = std::make_shared<CVTwoProgressView>(Rect{0, 0, 200, 10});
    bar->setImages(twoProgressPieces());
    EXPECT_EQ(frames(bar->backgroundLeftImage, bar->backgroundMiddleImage, bar->backgroundRightImage),
              (std::vector<Rect>{{0, 0, 7, 10}, {7, 0, 186, 10}, {193, 0, 7, 10}}));
    EXPECT_EQ(frames(bar->progressLeftImage, bar->progressMiddleImage, bar->progressRightImage),
              (std::vector<Rect>{{0, 0, 7, 10}, {7, 0, 1, 10}, {8, 0, 7, 10}}));
    // Bottom to top: background, second layer, first layer.
    ASSERT_EQ(bar->subviews().size(), 9u);
    EXPECT_EQ(bar->subviews()[2], bar->backgroundRightImage);
    EXPECT_EQ(bar->subviews()[4], bar->secondProgressMiddleImage);
    EXPECT_EQ(bar->subviews()[6], bar->progressLeftImage);
    // A second call replaces the pieces whole.
    bar->setImages(twoProgressPieces());
    EXPECT_EQ(bar->subviews().size(), 9u);
}

TEST_F(ProgressViews, TheFractionsSizeTheLayersByTheirFormulas) {
    struct Case {
        float p, s;
        Rect firstMiddle;
        CGFloat firstRightX, firstRightW;
        Rect secondMiddle;
        CGFloat secondRightX, secondRightW;
    };
    const Case cases[] = {
        // first alone (second 0: its layer hidden)
        {0.5f, 0, {7, 0, 86, 10}, 93, 0, {7, 0, 0, 10}, 7, 0},
        {0.99f, 0, {7, 0, 184, 10}, 191, 7, {7, 0, 0, 10}, 7, 0},
        {0.05f, 0, {7, 0, 0, 10}, 7, 0, {7, 0, 0, 10}, 7, 0},
        // a longer second layer: one point more, its right end, the first's right end hidden
        {0.3f, 0.5f, {7, 0, 46, 10}, 53, 0, {7, 0, 87, 10}, 94, 7},
        {0.99f, 1.0f, {7, 0, 184, 10}, 191, 0, {7, 0, 187, 10}, 194, 7},
        // equal: no extra point, no right end
        {0.5f, 0.5f, {7, 0, 86, 10}, 93, 0, {7, 0, 86, 10}, 93, 0},
        // a shorter second layer: the extra point, no right end
        {0.5f, 0.3f, {7, 0, 86, 10}, 93, 0, {7, 0, 47, 10}, 54, 0},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(std::to_string(k.p) + "/" + std::to_string(k.s));
        auto bar = std::make_shared<CVTwoProgressView>(Rect{0, 0, 200, 10});
        bar->setImages(twoProgressPieces());
        bar->setProgress(k.p, k.s);
        auto near = [](const Rect &a, const Rect &b) {
            return std::fabs(a.x() - b.x()) < 1e-4 && std::fabs(a.width() - b.width()) < 1e-4 && a.y() == b.y() &&
                   a.height() == b.height();
        };
        EXPECT_TRUE(near(bar->progressMiddleImage->frame(), k.firstMiddle)) << describe(bar->progressMiddleImage->frame());
        EXPECT_NEAR(bar->progressRightImage->frame().x(), k.firstRightX, 1e-4);
        EXPECT_EQ(bar->progressRightImage->frame().width(), k.firstRightW);
        EXPECT_TRUE(near(bar->secondProgressMiddleImage->frame(), k.secondMiddle))
            << describe(bar->secondProgressMiddleImage->frame());
        if (k.s != 0) {
            EXPECT_NEAR(bar->secondProgressRightImage->frame().x(), k.secondRightX, 1e-4);
            EXPECT_EQ(bar->secondProgressRightImage->frame().width(), k.secondRightW);
        } else {
            EXPECT_EQ(bar->secondProgressRightImage->frame().width(), 0);
            EXPECT_EQ(bar->secondProgressLeftImage->frame().width(), 0);
        }
        EXPECT_EQ(bar->progressLeftImage->frame(), (Rect{0, 0, 7, 10}));
    }
}

TEST_F(ProgressViews, AZeroFractionHidesALayerOnlyUntilTheNextFraction) {
    auto bar = std::make_shared<CVTwoProgressView>(Rect{0, 0, 200, 10});
    bar->setImages(twoProgressPieces());
    bar->setProgress(0);
    bar->setSecondProgress(0);
    EXPECT_EQ(frames(bar->progressLeftImage, bar->progressMiddleImage, bar->progressRightImage),
              (std::vector<Rect>{{0, 0, 0, 10}, {7, 0, 0, 10}, {8, 0, 0, 10}}));
    EXPECT_EQ(bar->secondProgressLeftImage->frame().width(), 0);
    // Then 0.5 gives exactly the frames of 0.5 alone, left end included.
    bar->setProgress(0.5f, 0.5f);
    EXPECT_EQ(frames(bar->progressLeftImage, bar->progressMiddleImage, bar->progressRightImage),
              (std::vector<Rect>{{0, 0, 7, 10}, {7, 0, 86, 10}, {93, 0, 0, 10}}));
    EXPECT_EQ(frames(bar->secondProgressLeftImage, bar->secondProgressMiddleImage, bar->secondProgressRightImage),
              (std::vector<Rect>{{0, 0, 7, 10}, {7, 0, 86, 10}, {93, 0, 0, 10}}));
    bar->setProgress(0.3f, 0.6f);
    driver.window()->addSubview(bar);
    barWriteSnapshot(driver, *bar, "progress_two_layers");
}

TEST_F(ProgressViews, FractionsAreEqualWithinATenThousandth) {
    const struct {
        float p, s;
        bool equal;
    } cases[] = {{0.30000f, 0.30005f, true}, {0.3f, 0.3002f, false}, {0.5f, 0.5f, true}, {0.0f, 0.0002f, false}};
    for (const auto &k : cases) {
        CVTwoProgressView bar(Rect{0, 0, 100, 10});
        bar.setProgress(k.p, k.s);
        EXPECT_EQ(bar.isEqual(), k.equal) << k.p << " " << k.s;
    }
}

} // namespace
