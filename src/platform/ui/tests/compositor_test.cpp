// The compositor, probed by pixels of window snapshots.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <unistd.h>

#include "platform/ui/activity_indicator_view.h"
#include "platform/ui/driver.h"
#include "platform/ui/image_view.h"
#include "platform/ui/label.h"
#include "platform/ui/progress_ring_view.h"
#include "platform/ui/progress_view.h"
#include "platform/ui/toolbar.h"

using namespace platform;

namespace {

// An opaque picture of one colour. With alpha 255 the premultiplied values equal the plain ones,
// so the arguments go in as they are. The small default size is enough where a layer stretches its
// contents.
ImagePtr solid(uint8_t r, uint8_t g, uint8_t b, int w = 4, int h = 4) {
    std::vector<uint8_t> px(static_cast<size_t>(w * h * 4));
    for (size_t i = 0; i < px.size(); i += 4) px[i] = r, px[i + 1] = g, px[i + 2] = b, px[i + 3] = 255;
    return Image::withPremultipliedRGBA(px.data(), w, h, static_cast<size_t>(w) * 4);
}

// 20 x 20: top half red, bottom half blue.
ImagePtr redOverBlue() {
    // The bytes start at zero, so the green channel is never written.
    std::vector<uint8_t> px(20 * 20 * 4);
    for (int i = 0; i < 400; ++i) {
        // i / 20 is the row: pixel 199 is in row 9 and red, pixel 200 starts row 10 and is blue.
        const bool top = i / 20 < 10;
        px[static_cast<size_t>(i) * 4] = top ? 255 : 0;
        px[static_cast<size_t>(i) * 4 + 2] = top ? 0 : 255;
        px[static_cast<size_t>(i) * 4 + 3] = 255;
    }
    // 80 is the length of a row in bytes, 20 pixels of 4 bytes.
    return Image::withPremultipliedRGBA(px.data(), 20, 20, 80);
}

ViewPtr box(Rect frame, Color c) {
    auto v = std::make_shared<View>(frame);
    v->setBackgroundColor(c);
    return v;
}

// The test framework builds a new fixture for each test, so no test sees the views or the clock of
// another.
struct Fixture : ::testing::Test {
    Driver driver;
    ViewPtr root; // a white page over the whole window
    // The page starts at the window's origin, so frames of views put into it are window
    // coordinates too, and a pixel nothing covers reads exactly white.
    void SetUp() override {
        root = box({0, 0, 1024, 768}, Color::whiteColor());
        driver.window()->addSubview(root);
    }
    // Takes a point in window coordinates, the same numbers the tests use for frames.
    Image::Pixel at(const ImagePtr &shot, CGFloat x, CGFloat y) { return Driver::pixelAt(*shot, {x, y}); }
};

const Image::Pixel kWhite{255, 255, 255, 255}, kRed{255, 0, 0, 255}, kBlue{0, 0, 255, 255},
    kGreen{0, 255, 0, 255}, kBlack{0, 0, 0, 255};

} // namespace

using Compositor = Fixture;

// Three boxes 40 wide, each 20 further right: red from 10, green from 30, blue from 50. A probe at
// 40 lies on red and green, one at 60 on green and blue, so each shows which was drawn later.
TEST_F(Compositor, SubviewsInOrderWithFreeSublayersAmongThem) {
    root->addSubview(box({10, 10, 40, 40}, Color::redColor()));
    auto free = std::make_shared<Layer>();
    free->setFrame({30, 10, 40, 40});
    free->setBackgroundColor(Color::greenColor());
    // Added between the two subviews, so its place in the sublayer order is the middle one.
    root->layer().addSublayer(free);
    root->addSubview(box({50, 10, 40, 40}, Color::blueColor()));
    ImagePtr shot = driver.snapshot();
    EXPECT_EQ(at(shot, 20, 20), kRed);
    EXPECT_EQ(at(shot, 40, 20), kGreen); // the layer over the first view
    EXPECT_EQ(at(shot, 60, 20), kBlue);  // the later view over the layer
    EXPECT_EQ(at(shot, 95, 20), kWhite);
    // With nothing animating, the model state must give the same picture as the default snapshot,
    // byte for byte.
    EXPECT_EQ(driver.snapshot(SnapshotState::Model)->pngRepresentation(), shot->pngRepresentation());
}

TEST_F(Compositor, GroupOpacityBlendsTheWholeSubtreeOnce) {
    auto group = std::make_shared<View>(Rect{100, 100, 200, 100});
    // The children cover 0 to 120 and 80 to 200 of the group, so they overlap from 80 to 120.
    // Window x 190 is 90 in the group and hits both, while x 110 hits the first alone.
    group->addSubview(box({0, 0, 120, 100}, Color::blackColor()));
    group->addSubview(box({80, 0, 120, 100}, Color::blackColor()));
    group->setAlpha(0.5f);
    root->addSubview(group);
    ImagePtr shot = driver.snapshot();
    const Image::Pixel single = at(shot, 110, 150), overlap = at(shot, 190, 150);
    // Black at half opacity over white gives about 128. Were each child blended by itself, the
    // overlap would come out near 64.
    EXPECT_NEAR(single.r, 128, 2);
    EXPECT_EQ(overlap, single); // not darker where the children overlap
}

TEST_F(Compositor, GroupsKeepWhatTheirLayersDrawBeyondTheirBounds) {
    // A translucent parent whose child and whose centred picture reach
    // past its bounds, and a rotated child: all of it shows.
    auto parent = box({100, 100, 50, 50}, Color::blackColor());
    parent->setAlpha(0.5f);
    // Starts 10 points past the parent's right edge and covers window x 160 to 200, so the probe
    // at 190 is inside and the one at 200 is just beyond.
    parent->addSubview(box({60, 0, 40, 40}, Color::blackColor()));
    // The bar turns about its centre, window (120, 165). Lying down it would cover y 160 to 170;
    // standing, it covers 145 to 185, and the probe at y 180 tells the two apart.
    auto turned = box({0, 60, 40, 10}, Color::blackColor());
    turned->setTransform(AffineTransform::rotation(1.5707963f));
    parent->addSubview(turned);
    auto picture = std::make_shared<ImageView>(Rect{300, 100, 10, 10});
    picture->setImage(solid(0, 0, 0, 60, 60));
    // Centre keeps the picture's own size: 60 x 60 around (305, 105) starts at (275, 75), well
    // outside the 10 x 10 view.
    picture->setContentMode(ContentMode::Center);
    picture->setAlpha(0.5f);
    root->addSubview(parent);
    root->addSubview(picture);
    ImagePtr shot = driver.snapshot();
    EXPECT_NEAR(at(shot, 190, 120).r, 128, 2); // the child, 40 pt right of the parent
    EXPECT_NEAR(at(shot, 120, 180).r, 128, 2); // the turned child, standing 40 pt tall below it
    EXPECT_NEAR(at(shot, 280, 80).r, 128, 2);  // the picture, 25 pt outside its image view
    EXPECT_EQ(at(shot, 200, 120), kWhite);
}

TEST_F(Compositor, HiddenAndNearlyTransparentLayersAreSkipped) {
    auto hidden = box({0, 0, 50, 50}, Color::redColor());
    hidden->setHidden(true);
    auto faint = box({50, 0, 50, 50}, Color::redColor());
    // Drawn at this opacity, red would still take about 2 off the green and blue of the page, so
    // an exact white shows that the view was skipped.
    faint->setAlpha(0.009f);
    auto seen = box({100, 0, 50, 50}, Color::blackColor());
    seen->setAlpha(0.1f);
    for (auto &v : {hidden, faint, seen}) root->addSubview(v);
    ImagePtr shot = driver.snapshot();
    EXPECT_EQ(at(shot, 25, 25), kWhite);
    EXPECT_EQ(at(shot, 75, 25), kWhite);
    // Black at a tenth over white: 255 x 0.9 is about 230.
    EXPECT_NEAR(at(shot, 125, 25).r, 230, 2);
}

TEST_F(Compositor, RoundedClipsAndBorders) {
    // The card and the loose box differ in clipping: both have the same radius and a green child
    // over a corner, but just the card clips it.
    auto card = box({100, 100, 100, 100}, Color::redColor());
    card->layer().setCornerRadius(30);
    card->setClipsToBounds(true);
    card->addSubview(box({0, 0, 100, 100}, Color::greenColor()));
    auto loose = box({300, 100, 100, 100}, Color::redColor());
    loose->layer().setCornerRadius(30);
    loose->addSubview(box({0, 0, 20, 20}, Color::greenColor())); // not clipped
    auto framed = box({500, 100, 100, 100}, Color::whiteColor());
    framed->layer().setBorderWidth(4);
    framed->layer().setBorderColor(Color::blueColor());
    for (auto &v : {card, loose, framed}) root->addSubview(v);
    ImagePtr shot = driver.snapshot();
    // The corner's circle has its centre at (130, 130) and radius 30. This point is about 39.6
    // away from it, so it is outside.
    EXPECT_EQ(at(shot, 102, 102), kWhite); // cut off by the round corner
    EXPECT_EQ(at(shot, 150, 150), kGreen);
    EXPECT_EQ(at(shot, 302, 102), kGreen); // the subview spills over the corner
    EXPECT_EQ(at(shot, 302, 198), kWhite); // the background alone is rounded
    // The border lies inside the bounds: with width 4 it covers x 500 to 504 on this side.
    EXPECT_EQ(at(shot, 501, 150), kBlue);
    EXPECT_EQ(at(shot, 550, 150), kWhite);
}

TEST_F(Compositor, ShadowsFallAtTheirOffset) {
    auto card = box({100, 100, 50, 50}, Color::redColor());
    card->layer().setShadowOpacity(1);
    card->layer().setShadowOffset({10, 10});
    // With radius 0 the shadow is a sharp copy of the card from 110 to 160, so its pixels can be
    // compared exactly.
    card->layer().setShadowRadius(0);
    root->addSubview(card);
    auto soft = box({300, 100, 50, 50}, Color::redColor());
    soft->layer().setShadowOpacity(1);
    soft->layer().setShadowOffset({0, 20});
    soft->layer().setShadowRadius(6);
    root->addSubview(soft);
    ImagePtr shot = driver.snapshot();
    EXPECT_EQ(at(shot, 125, 125), kRed);
    EXPECT_EQ(at(shot, 155, 155), kBlack); // below and right of the card
    EXPECT_EQ(at(shot, 95, 95), kWhite);   // nothing on the other side
    // Far enough right for the shadow but above its top edge at y 110.
    EXPECT_EQ(at(shot, 155, 105), kWhite); // the shadow starts 10 lower
    // A blurred shadow fades out: dark under the card, lighter further down.
    const Image::Pixel inner = at(shot, 325, 162), outer = at(shot, 325, 176);
    EXPECT_LT(inner.r, 100);
    EXPECT_GT(outer.r, inner.r);
    EXPECT_LT(outer.r, 255);
}

TEST_F(Compositor, ContentsAreUprightAndPlacedByGravity) {
    auto pic = std::make_shared<Layer>();
    // The layer has the picture's own size, so y 12 shows row 2, red, and y 28 shows row 18, blue.
    // A flipped picture would swap them.
    pic->setFrame({10, 10, 20, 20});
    pic->setContents(redOverBlue());
    root->layer().addSublayer(pic);
    auto fit = std::make_shared<Layer>();
    fit->setFrame({100, 10, 80, 20}); // a wide layer: the square picture is centred
    fit->setContents(redOverBlue());
    // The picture stays 20 x 20 and sits in the middle, x 130 to 150. Stretched over the layer it
    // would also cover the probe at 105.
    fit->setContentsGravity(ContentsGravity::ResizeAspect);
    root->layer().addSublayer(fit);
    ImagePtr shot = driver.snapshot();
    EXPECT_EQ(at(shot, 20, 12), kRed);
    EXPECT_EQ(at(shot, 20, 28), kBlue);
    EXPECT_EQ(at(shot, 105, 15), kWhite); // bar left of the picture
    EXPECT_EQ(at(shot, 140, 12), kRed);
    EXPECT_EQ(at(shot, 140, 28), kBlue);
}

TEST_F(Compositor, ShapeMasksShowTheLayerOnlyInsideThePath) {
    // The avatar: a picture layer masked by a white-filled ellipse.
    auto avatar = std::make_shared<Layer>();
    avatar->setFrame({100, 100, 100, 100});
    avatar->setContents(solid(0, 0, 255));
    avatar->setMasksToBounds(true);
    auto mask = std::make_shared<ShapeLayer>();
    // The mask's frame is in the coordinates of the layer it masks, so it starts at 0, 0 and not
    // at 100, 100.
    mask->setFrame({0, 0, 100, 100});
    mask->setPath(Path::ellipse({0, 0, 100, 100}));
    mask->setFillColor(Color::whiteColor());
    avatar->setMask(mask);
    root->layer().addSublayer(avatar);
    ImagePtr shot = driver.snapshot();
    EXPECT_EQ(at(shot, 150, 150), kBlue);
    EXPECT_EQ(at(shot, 103, 103), kWhite); // outside the ellipse
    // 48 from the centre of a circle of radius 50, so just inside. The probe at (103, 103) is
    // about 66 away.
    EXPECT_EQ(at(shot, 150, 102), kBlue);
}

TEST_F(Compositor, PerspectiveTransformsWarpTheLayer) {
    auto page = box({312, 284, 400, 200}, Color::redColor());
    Transform3D t;
    // m34 is what makes the projection a perspective one, here seen from 450 points away. Without
    // it the turned page would be narrower but equally tall on both sides.
    t.m34 = -1.0f / 450;
    page->layer().setTransform(t.rotated(0.6f, 0, 1, 0));
    root->addSubview(page);
    ImagePtr shot = driver.snapshot();
    // Count red rows in a column near each side.
    auto redHeight = [&](CGFloat x) {
        int n = 0;
        for (int y = 150; y < 620; ++y) n += at(shot, x, static_cast<CGFloat>(y)).g < 100;
        return n;
    };
    const Rect f = page->frame();
    // The frame is the box around the warped page. Going 6 points inward keeps the columns off its
    // slanted, smoothed side edges.
    const int left = redHeight(f.minX() + 6), right = redHeight(f.maxX() - 6);
    // The half width of 200 turned by 0.6 puts the sides about 113 nearer and further. The near
    // one is scaled by 450 / 337 to about 267 tall, the far one by 450 / 563 to about 160.
    EXPECT_GT(std::abs(left - right), 20); // one side nearer, so taller
    EXPECT_GT(std::max(left, right), 200);
    EXPECT_LT(f.width(), 400); // turned away: narrower
    EXPECT_EQ(at(shot, 512, 384), kRed);
    // The page is about 200 tall at its centre line, from y 284 to 484, so this point is above it.
    EXPECT_EQ(at(shot, 512, 240), kWhite);
}

TEST_F(Compositor, ClassContentOfTheSimpleViews) {
    auto label = std::make_shared<Label>(Rect{10, 10, 200, 30});
    label->setText("播放历史");
    auto image = std::make_shared<ImageView>(redOverBlue());
    image->setFrame({300, 10, 20, 20});
    auto spinner = std::make_shared<ActivityIndicatorView>(ActivityIndicatorStyle::Gray);
    spinner->setCenter({500, 20});
    auto bar = std::make_shared<ProgressView>();
    bar->setFrame({600, 10, 100, 4});
    bar->setProgress(0.5f);
    auto ring = std::make_shared<ProgressRingView>(Rect{800, 0, 40, 40});
    ring->setFillColor(Color::rgba(52 / 255.0f, 173 / 255.0f, 254 / 255.0f));
    // 25 of 100, a quarter of the ring.
    ring->setProgress(100, 25);
    auto toolbar = std::make_shared<Toolbar>(Rect{0, 700, 1024, 44});
    // The views have different types, so each is converted to ViewPtr to give the list a single
    // element type.
    for (ViewPtr v : {ViewPtr(label), ViewPtr(image), ViewPtr(spinner), ViewPtr(bar), ViewPtr(ring), ViewPtr(toolbar)})
        root->addSubview(v);
    EXPECT_EQ(image->frame().size, (Size{20, 20}));

    ImagePtr shot = driver.snapshot();
    // Counts dark pixels instead of probing one, because where the strokes fall depends on the
    // font.
    int ink = 0;
    for (int x = 10; x < 90; ++x)
        for (int y = 10; y < 40; ++y) ink += at(shot, x, y).r < 128;
    EXPECT_GT(ink, 40); // the label's text
    EXPECT_EQ(at(shot, 310, 12), kRed);
    EXPECT_EQ(at(shot, 310, 28), kBlue);
    EXPECT_TRUE(spinner->isHidden()); // stopped
    EXPECT_EQ(at(shot, 500, 13), kWhite);
    // The bar runs from 600 to 700 and is half done, so the change is at 650, between the two
    // probes.
    EXPECT_LT(at(shot, 620, 12).r, 50); // done part of the bar
    EXPECT_GT(at(shot, 680, 12).r, 150);
    EXPECT_LT(at(shot, 830, 12).r, 120); // the ring's filled quarter (upper right)
    EXPECT_EQ(at(shot, 810, 28), kWhite);  // not the lower left
    EXPECT_LT(at(shot, 500, 740).r, 255); // the toolbar's fill

    spinner->startAnimating();
    shot = driver.snapshot();
    // Again a count, over the 20 x 20 square around the spinner's centre. Starting it must also
    // have made it visible again.
    int spokes = 0;
    for (int x = 490; x < 510; ++x)
        for (int y = 10; y < 30; ++y) spokes += at(shot, x, y).r < 200;
    EXPECT_GT(spokes, 10);
}

TEST_F(Compositor, ImageViewFramesFollowTheClock) {
    auto anim = std::make_shared<ImageView>(Rect{0, 0, 10, 10});
    // The view's own image, shown while no animation runs. Black is none of the frame colours, so
    // its return is easy to tell.
    anim->setImage(solid(0, 0, 0));
    anim->setAnimationImages({solid(255, 0, 0), solid(0, 255, 0), solid(0, 0, 255)});
    anim->setAnimationDuration(3);
    anim->setAnimationRepeatCount(1);
    root->addSubview(anim);
    anim->startAnimating();
    EXPECT_EQ(at(driver.snapshot(), 5, 5), kRed);
    // Three frames in 3 seconds last 1 second each: 1.5 falls in the second frame, and 2.5, after
    // the next step, in the third.
    driver.advance(1.5);
    EXPECT_EQ(at(driver.snapshot(), 5, 5), kGreen); // frame k shows for duration / n
    driver.advance(1.0);
    EXPECT_EQ(at(driver.snapshot(), 5, 5), kBlue);
    driver.advance(0.5); // the one repetition is over
    EXPECT_FALSE(anim->isAnimating());
    EXPECT_EQ(at(driver.snapshot(), 5, 5), kBlack);

    anim->setAnimationRepeatCount(0); // for ever
    anim->startAnimating();
    // Ten rounds of 3 seconds and half a second more, so the first frame shows again.
    driver.advance(30.5);
    EXPECT_TRUE(anim->isAnimating());
    EXPECT_EQ(at(driver.snapshot(), 5, 5), kRed);
}

TEST_F(Compositor, RenderInContextDrawsTheTreeAtTheContextsOrigin) {
    auto v = box({300, 300, 40, 40}, Color::redColor());
    v->addSubview(box({20, 20, 20, 20}, Color::blueColor()));
    root->addSubview(v);
    // The context is just as large as the view. If the view's position of (300, 300) were applied,
    // nothing would land in it.
    beginImageContext({40, 40});
    v->layer().renderInContext(*currentContext());
    // The picture has to be taken while the context is still the current one.
    ImagePtr img = imageFromCurrentImageContext();
    endImageContext();
    EXPECT_EQ(img->pixelAt(5, 5), kRed);
    EXPECT_EQ(img->pixelAt(30, 30), kBlue);
    // A view's own picture is the same, and PNG snapshots decode.
    ImagePtr shot = driver.snapshot(*v);
    EXPECT_EQ(shot->size(), (Size{40, 40}));
    EXPECT_EQ(shot->pixelAt(30, 30), kBlue);
    // The process id keeps test runs that share the directory from writing to the same file.
    const std::string path = std::filesystem::temp_directory_path() / ("lumo-shot-" + std::to_string(getpid()) + ".png");
    ASSERT_TRUE(Driver::writePng(*driver.snapshot(), path));
    ImagePtr back = Image::withContentsOfFile(path);
    // Deleted before the checks, so that a failing one leaves no file behind.
    std::remove(path.c_str());
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->size(), (Size{1024, 768}));
    // Inside the red view, which starts at 300, but before its blue child at 320.
    EXPECT_EQ(back->pixelAt(310, 310), kRed);
}
