// A movie page's flights: the card flipping out of the poster thumbnail, its
// arrival, the flight back with the mirrored thumbnail, and the rules they
// share.
#include "stack_world.h"

#include <cmath>
#include <numbers>

#include "app/detail/DetailPageViewController.h"
#include "platform/ui/image_view.h"

using platform::BasicAnimation;
using platform::Point;
using platform::Rect;
using platform::Transform3D;

namespace stack_test {

namespace {

// Finds the card that flies in by its tag. It returns null when no subview has the tag or the
// tagged one is not an image view, so the tests read null as "the flight has landed".
std::shared_ptr<platform::ImageView> flyingImage(const std::shared_ptr<ScrollPageViewController> &page) {
    for (auto &v : page->view()->subviews())
        if (v->tag() == ScrollPageViewController::kFlyingImageTag)
            return std::dynamic_pointer_cast<platform::ImageView>(v);
    return nullptr;
}

// Picks the first basic animation of a group on a key path, null if there is none. The flight
// back's parts are looked up this way, so only the turn's place in that group is checked.
std::shared_ptr<BasicAnimation> part(const platform::AnimationGroup &g, const std::string &keyPath) {
    for (auto &a : g.animations())
        if (auto b = std::dynamic_pointer_cast<BasicAnimation>(a); b && b->keyPath() == keyPath) return b;
    return nullptr;
}

// The two inner points of the timing curve. The assertion on a missing curve leaves only this
// helper: the calling test is marked failed but runs on.
void expectControlPoints(const platform::Animation &a, Point c1, Point c2) {
    ASSERT_TRUE(a.timingFunction());
    EXPECT_EQ(a.timingFunction()->controlPoint(1), c1);
    EXPECT_EQ(a.timingFunction()->controlPoint(2), c2);
}

// The expected end of a turn: a rotation about the vertical axis, then the perspective from
// distance 450 about the origin. The sign of the angle gives the direction, negative for the
// flight in and positive for the flight back.
Transform3D flipTo(double angle) {
    return ScrollPageViewController::CATransform3DPerspect(
        Transform3D::rotation(static_cast<platform::CGFloat>(angle), 0, 1, 0), {0, 0}, 450);
}

// Each colour channel may lie between 239 and 251; alpha is not looked at.
bool nearGrey245(platform::Image::Pixel p) {
    return std::abs(p.r - 245) <= 6 && std::abs(p.g - 245) <= 6 && std::abs(p.b - 245) <= 6;
}

} // namespace

// The application is launched once for the suite and shared by its tests, so the stack is reset
// before each one, after the base class's own set-up.
class StackFlight : public StackSuite {
protected:
    static void SetUpTestSuite() { launchDefault(); }
    void SetUp() override {
        StackSuite::SetUp();
        resetStack();
    }
};

// Calls the page's calculations directly, with no flight running, on the same numbers that the
// flight tests below meet again.
TEST_F(StackFlight, TheScalesTranslationsAndPerspectiveFollowTheRules) {
    auto page = ScrollPageViewController::initWithMovieData(movie(1));
    LayerInfo info;
    info.startX = 79;
    info.startY = 107;
    info.startSize = {100, 140};
    info.destSize = {800, 600};
    EXPECT_FLOAT_EQ(page->calculateXScaleByLayerInfo(info), 8.0f);
    EXPECT_FLOAT_EQ(page->calculateYScaleByLayerInfo(info), 600.0f / 140);
    // Half the destination less the start and half the thumbnail, plus a fixed offset: 400 - 79 -
    // 50 + 10 = 281 across, and 300 - 107 - 70 + 20 = 143 down.
    EXPECT_FLOAT_EQ(page->calculateXTranslationByLayerInfo(info), 281);
    EXPECT_FLOAT_EQ(page->calculateYTranslationByLayerInfo(info), 143);
    // The page remembers the translation for the way back. The y it keeps is 153, 10 more than the
    // 143 returned, and the flight back uses the kept value.
    EXPECT_FLOAT_EQ(page->lastZoomInTranslationX(), 281);
    EXPECT_FLOAT_EQ(page->lastZoomInTranslationY(), 153);
    EXPECT_EQ(page->calculateDestFrameByLayerInfo(info), (Rect{10, 0, 800, 600}));
    // A thumbnail without width or height scales that axis by 0.
    LayerInfo flat;
    flat.destSize = {800, 600};
    flat.startSize = {0, 140};
    EXPECT_EQ(page->calculateXScaleByLayerInfo(flat), 0.0f);
    EXPECT_FLOAT_EQ(page->calculateYScaleByLayerInfo(flat), 600.0f / 140);
    flat.startSize = {100, 0};
    EXPECT_EQ(page->calculateYScaleByLayerInfo(flat), 0.0f);
    // Odd sizes: the halves are exact, not rounded.
    LayerInfo odd;
    odd.destSize = {800, 600};
    odd.startY = 107;
    odd.startX = 0.5f;
    odd.startSize = {101, 141};
    // 359 across and 142.5 down. Halving 101 in whole numbers would take off 50 instead of 50.5
    // and end half a point away.
    EXPECT_FLOAT_EQ(page->calculateXTranslationByLayerInfo(odd), 400 - 0.5f - 50.5f + 10);
    EXPECT_FLOAT_EQ(page->calculateYTranslationByLayerInfo(odd), 300 - 107 - 70.5f + 20);
    // The perspective: -1/z in m34 about the origin; about another centre
    // the translations wrap it.
    const Transform3D p = ScrollPageViewController::CATransform3DMakePerspective({0, 0}, 450);
    Transform3D expect = Transform3D::identity();
    expect.m34 = -1.0f / 450;
    EXPECT_EQ(p, expect);
    // The centre is moved to the origin before the perspective and back after it, so the order of
    // the three factors matters.
    const Transform3D q = ScrollPageViewController::CATransform3DMakePerspective({10, 20}, 450);
    EXPECT_EQ(q, Transform3D::translation(-10, -20, 0).concat(expect).concat(Transform3D::translation(10, 20, 0)));
}

// Follows one flight on the virtual clock: the record and the animations at 0 s, the picture
// change between 0.22 and 0.24 s, a snapshot at 0.40 s and the landed page at 0.85 s, just after
// the 0.8 s flight ends.
TEST_F(StackFlight, AMoviePageFlipsOutOfItsThumbnailGreysAndLandsWithItsContent) {
    auto s = scroller();
    s->addPageInitWithLoginView(); // replaced by the movie page
    driver().advance(0.5);
    s->addPageInitWithMovieData(movie(1, {200, 150, 100, 140}));
    ASSERT_EQ(pages(), 1u);
    EXPECT_TRUE(scrollerShown());
    EXPECT_TRUE(s->isCanAddAnother());
    auto page = s->currentPageCtrl();
    EXPECT_EQ(page->nCtrlType(), ScrollPageViewController::kMoviePage);
    // With clipping on, whatever part of the turning card passes the bounds of these views would
    // be cut off. The page clips again once the card has landed.
    EXPECT_FALSE(page->view()->clipsToBounds());
    EXPECT_FALSE(s->movieScrollView()->clipsToBounds());
    auto image = flyingImage(page);
    ASSERT_TRUE(image);
    // The thumbnail's rectangle given as (200, 150) becomes (79, 87) in the page's own
    // coordinates; its size stays.
    EXPECT_EQ(image->frame(), (Rect{79, 87, 100, 140}));
    EXPECT_TRUE(image->image());
    for (int i = 1; i <= 5; ++i) EXPECT_TRUE(page->imageView(i)->isHidden()) << i;
    auto info = page->zoomInLayerInfo();
    EXPECT_EQ(info->startX, 79);
    // The recorded y is 20 more than the image's 87, and the + 20 in the y translation makes up
    // for it. The recorded centre is the image's true one, 87 + 70 = 157: moved by (281, 143) it
    // reaches (410, 300), the centre of the destination frame {10, 0, 800, 600}.
    EXPECT_EQ(info->startY, 107);
    EXPECT_EQ(info->startSize, (platform::Size{100, 140}));
    EXPECT_EQ(info->startCenter, (Point{129, 157}));
    EXPECT_EQ(info->destSize, (platform::Size{800, 600}));
    EXPECT_EQ(page->currentAnimationType(), ScrollPageViewController::kAnimationArrival);

    auto group = std::dynamic_pointer_cast<platform::AnimationGroup>(image->layer().animationForKey("move3D"));
    ASSERT_TRUE(group);
    EXPECT_DOUBLE_EQ(group->duration(), 0.8);
    // Filling forwards without removal holds the card in its end state until the page, as
    // delegate, takes the image away. Otherwise it would jump back to the thumbnail's place for a
    // moment.
    EXPECT_EQ(group->fillMode(), platform::FillMode::Forwards);
    EXPECT_FALSE(group->isRemovedOnCompletion());
    EXPECT_EQ(group->delegate(), std::static_pointer_cast<platform::Object>(page));
    ASSERT_EQ(group->animations().size(), 3u);
    auto grow = std::dynamic_pointer_cast<BasicAnimation>(group->animations()[0]);
    auto turn = std::dynamic_pointer_cast<BasicAnimation>(group->animations()[1]);
    auto move = std::dynamic_pointer_cast<BasicAnimation>(group->animations()[2]);
    ASSERT_TRUE(grow && turn && move);
    EXPECT_EQ(grow->keyPath(), "bounds");
    EXPECT_EQ(turn->keyPath(), "transform");
    EXPECT_EQ(move->keyPath(), "transform.translation");
    // The card turns in place for 0.2 s before it grows and moves; 0.2 + 0.6 ends both together
    // with the 0.8 s turn.
    EXPECT_DOUBLE_EQ(grow->beginTime(), 0.2);
    EXPECT_DOUBLE_EQ(grow->duration(), 0.6);
    EXPECT_EQ(std::get<Rect>(grow->toValue()), (Rect{0, 0, 800, 600}));
    expectControlPoints(*grow, {1.0f, 0.2f}, {0.5f, 1.0f});
    EXPECT_DOUBLE_EQ(turn->beginTime(), 0);
    EXPECT_DOUBLE_EQ(turn->duration(), 0.8);
    EXPECT_EQ(std::get<Transform3D>(turn->fromValue()), Transform3D::identity());
    const Transform3D to = std::get<Transform3D>(turn->toValue());
    EXPECT_EQ(to, flipTo(-std::numbers::pi));
    // The perspective's -1/450 comes after the half turn, which reverses z.
    EXPECT_FLOAT_EQ(to.m34, 1.0f / 450);
    expectControlPoints(*turn, {0, 0}, {0.58f, 1});
    EXPECT_EQ(turn->valueForKey("id").stringValue(), "move3D");
    EXPECT_DOUBLE_EQ(move->beginTime(), 0.2);
    EXPECT_DOUBLE_EQ(move->duration(), 0.6);
    EXPECT_EQ(std::get<Point>(move->toValue()), (Point{281, 143}));
    expectControlPoints(*move, {1.0f, 0.1f}, {0.5f, 1.0f});

    // The picture gives way to grey 245 at 0.23 s.
    driver().advance(0.22);
    EXPECT_TRUE(image->image());
    driver().advance(0.02);
    EXPECT_FALSE(image->image());
    EXPECT_EQ(image->backgroundColor(), platform::Color::rgba(245 / 255.0f, 245 / 255.0f, 245 / 255.0f, 1));

    // In flight: the warped card covers its centre, not the page's far corner.
    driver().advance(0.16);
    auto shot = driver().snapshot();
    ASSERT_TRUE(shot);
    writeShot("flight_in_0.4s");
    // The animations do not touch the view's own frame, so this is still the 100 by 140 thumbnail,
    // and its centre is where the flight began.
    const Rect modelFrame = driver().frameInWindow(*image);
    const Point inside{modelFrame.midX() + 10, modelFrame.midY() + 5};
    const Rect pageFrame = driver().frameInWindow(*page->view());
    // The landed card will cover this point, as it spans 10 to 810 across and 0 to 600 down in the
    // page; at 0.4 s it must not have got there.
    const Point outside{pageFrame.minX() + 800, pageFrame.minY() + 595};
    EXPECT_TRUE(nearGrey245(platform::Driver::pixelAt(*shot, inside)));
    EXPECT_FALSE(nearGrey245(platform::Driver::pixelAt(*shot, outside)));
    // The model state leaves running animations out. The point lies 160 from the left edge of a
    // frame 100 wide, so grey there would mean that the view itself had been resized.
    auto model = driver().snapshot(platform::SnapshotState::Model);
    EXPECT_FALSE(nearGrey245(platform::Driver::pixelAt(*model, {modelFrame.minX() + 160, modelFrame.midY()})))
        << "the model frame stays the thumbnail's; only the presentation grows";

    // The arrival.
    driver().advance(0.45);
    EXPECT_FALSE(flyingImage(page));
    for (int i = 1; i <= 5; ++i) EXPECT_FALSE(page->imageView(i)->isHidden()) << i;
    EXPECT_TRUE(page->view()->clipsToBounds());
    EXPECT_EQ(page->detailPageCtrl()->view()->superview(), page->insideScrollView());
    EXPECT_FALSE(page->closeButton()->isHidden());
    // The close button must stay the topmost subview, or the content put in on landing could cover
    // it and take its touches.
    EXPECT_EQ(page->view()->subviews().back(), page->closeButton());
    EXPECT_EQ(page->currentAnimationType(), ScrollPageViewController::kAnimationNone);
    EXPECT_EQ(page->showType(), ScrollPageViewController::kShowNone);
    writeShot("flight_in_landed");
}

// The flight back animates the page's whole view instead of a separate image. The times below
// count from the end of the tap on the close button.
TEST_F(StackFlight, TheFlightBackTurnsShrinksAndMovesBackWithTheMirroredThumbnail) {
    auto s = scroller();
    s->addPageInitWithMovieData(movie(1, {200, 150, 100, 140}));
    // Longer than the 0.8 s flight in: the close button is hidden until the card has landed.
    driver().advance(1.2);
    auto page = s->currentPageCtrl();
    ASSERT_FALSE(page->closeButton()->isHidden());
    driver().tap(*page->closeButton());
    auto out = page->zoomOutLayerInfo();
    EXPECT_EQ(out->startX, 0);
    EXPECT_EQ(out->startY, 0);
    EXPECT_EQ(out->startSize, page->view()->frame().size);
    EXPECT_EQ(out->destSize, (platform::Size{100, 140}));
    EXPECT_EQ(page->currentAnimationType(), ScrollPageViewController::kAnimationDeparture);
    EXPECT_FALSE(s->movieScrollView()->clipsToBounds());

    auto group = std::dynamic_pointer_cast<platform::AnimationGroup>(page->view()->layer().animationForKey("moveOut3D"));
    ASSERT_TRUE(group);
    EXPECT_DOUBLE_EQ(group->duration(), 0.8);
    EXPECT_EQ(group->fillMode(), platform::FillMode::Forwards);
    EXPECT_FALSE(group->isRemovedOnCompletion());
    ASSERT_EQ(group->animations().size(), 4u);
    auto turn = part(*group, "transform");
    auto move = part(*group, "transform.translation");
    auto scaleX = part(*group, "transform.scale.x");
    auto scaleY = part(*group, "transform.scale.y");
    ASSERT_TRUE(turn && move && scaleX && scaleY);
    // The turn sets the whole transform, and the translation and scales then change parts of it.
    // Applied after them, it would overwrite their values.
    EXPECT_EQ(group->animations()[0], turn);
    EXPECT_EQ(std::get<Transform3D>(turn->fromValue()), flipTo(0.01));
    EXPECT_EQ(std::get<Transform3D>(turn->toValue()), flipTo(std::numbers::pi));
    expectControlPoints(*turn, {1.0f, 0.1f}, {0.5f, 1.0f});
    // The same id as the flight in's turn, so the id alone does not tell the two flights apart.
    EXPECT_EQ(turn->valueForKey("id").stringValue(), "move3D");
    // The remembered flight in translation reversed, hence 153 and not the 143 that the card moved
    // by.
    EXPECT_EQ(std::get<Point>(move->toValue()), (Point{-281, -153}));
    EXPECT_FALSE(move->timingFunction());
    const platform::Size pageSize = page->view()->frame().size;
    EXPECT_DOUBLE_EQ(std::get<double>(scaleX->fromValue()), 1.0);
    // Here the targets are factors of the page's present size, not a size as in the flight in's
    // bounds.
    EXPECT_FLOAT_EQ(float(std::get<double>(scaleX->toValue())), 100.0f / pageSize.width);
    EXPECT_FLOAT_EQ(float(std::get<double>(scaleY->toValue())), 140.0f / pageSize.height);
    for (auto &a : group->animations()) EXPECT_DOUBLE_EQ(a->duration(), 0.8);

    // The mirrored thumbnail at 0.25 s.
    auto mirrors = [&] {
        // Counts by identity: only a view showing the very picture kept in the flight in's record
        // is a match, not one with an equal copy.
        size_t n = 0;
        for (auto &v : page->view()->subviews())
            if (auto iv = std::dynamic_pointer_cast<platform::ImageView>(v);
                iv && iv->image() == page->zoomInLayerInfo()->originalImage)
                ++n;
        return n;
    };
    driver().advance(0.24);
    EXPECT_EQ(mirrors(), 0u);
    driver().advance(0.02);
    ASSERT_EQ(mirrors(), 1u);
    for (auto &v : page->view()->subviews())
        if (auto iv = std::dynamic_pointer_cast<platform::ImageView>(v);
            iv && iv->image() == page->zoomInLayerInfo()->originalImage) {
            // The half turn shows the page from behind, so the picture is flipped left to right to
            // read the right way round.
            EXPECT_EQ(iv->transform().a, -1);
            EXPECT_EQ(iv->frame(), page->view()->frame());
            // Image views take no touches by default in UIKit. Lying over the page with touches
            // on, this one keeps them from the controls below.
            EXPECT_TRUE(iv->isUserInteractionEnabled());
        }
    driver().advance(0.14);
    writeShot("flight_back_0.4s");
    // closeView at 0.8 s: the only page goes and the scroller closes.
    driver().advance(0.35);
    // 0.75 s after the tap the page is still there; 0.85 s after it the page has gone.
    EXPECT_EQ(pages(), 1u);
    driver().advance(0.1);
    EXPECT_EQ(pages(), 0u);
    EXPECT_FALSE(scrollerShown());
    // The test still holds the page, so this shows that closing drops the detail controller
    // itself, without waiting for the page's destruction.
    EXPECT_FALSE(page->detailPageCtrl());
}

// The alternative flight back: the view turns, shrinks to the thumbnail's
// size and moves back, while its picture turns into the poster.
TEST_F(StackFlight, TheAlternativeFlightBackTurnsTheViewIntoThePoster) {
    auto s = scroller();
    s->addPageInitWithMovieData(movie(1, {200, 150, 100, 140}));
    driver().advance(1.2);
    auto page = s->currentPageCtrl();
    driver().tap(*page->closeButton()); // fills the flight back's record
    ASSERT_TRUE(page->zoomOutLayerInfo());
    // The tap also started the ordinary flight back, which closes the page within the 1.1 s run
    // below. The local pointer keeps the poster for the comparisons.
    const platform::ImagePtr poster = page->zoomInLayerInfo()->originalImage;
    ASSERT_TRUE(poster);
    // A view of the test's own, centred on (600, 500) and white, so that the poster's colour can
    // be told from its background.
    auto target = std::make_shared<platform::View>(Rect{400, 350, 400, 300});
    target->setBackgroundColor(platform::Color::whiteColor());
    driver().window()->addSubview(target);
    page->startZoomOutAnimation(target);
    auto group = std::dynamic_pointer_cast<platform::AnimationGroup>(
        target->layer().animationForKey("myZoomOutAnimationGroup"));
    ASSERT_TRUE(group);
    auto picture = part(*group, "contents");
    ASSERT_TRUE(picture);
    const auto *to = std::get_if<platform::ImagePtr>(&picture->toValue());
    ASSERT_TRUE(to) << "the picture part carries the poster";
    EXPECT_EQ(*to, poster);
    driver().advance(0.5);
    writeShot("zoom_out_0.5s");
    driver().advance(0.6);
    EXPECT_EQ(target->layer().presentationState().contents, poster);
    EXPECT_FALSE(target->layer().contents()) << "the model keeps no picture";
    // The centre ends moved back by the flight in's translation, showing the poster.
    const Point end{600 - 281, 500 - 153};
    // The turn and the shrinking leave the centre in place, so only the translation moves it, from
    // (600, 500) to (319, 347). White here would mean that the picture had not changed.
    const platform::Image::Pixel p = platform::Driver::pixelAt(*driver().snapshot(), end);
    EXPECT_EQ(p, (platform::Image::Pixel{230, 40, 40, 255}));
    // The window outlives this test, so a view left in it would lie over the pages of the next
    // one.
    target->removeFromSuperview();
}

TEST_F(StackFlight, AFlightStoppedUnfinishedChangesNothing) {
    auto s = scroller();
    s->addPageInitWithMovieData(movie(1));
    auto page = s->currentPageCtrl();
    driver().advance(0.3);
    auto image = flyingImage(page);
    ASSERT_TRUE(image);
    // Removing the animations 0.3 s into the flight ends the group as not finished, which the page
    // must not take for a landing.
    image->layer().removeAllAnimations();
    // Runs well past the 0.8 s at which the flight would have ended, so a landing driven by a
    // timer would show up too.
    driver().advance(1);
    EXPECT_TRUE(flyingImage(page)) << "no arrival without a finished flight";
    EXPECT_TRUE(page->closeButton()->isHidden());
    EXPECT_EQ(page->currentAnimationType(), ScrollPageViewController::kAnimationArrival);
}

} // namespace stack_test
