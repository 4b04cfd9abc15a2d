// A movie page's flights: the card that turns over in perspective out of the
// poster thumbnail while it grows to the page's size, the flight back into
// the thumbnail, the two alternative zoom flights, and the end of a flight.
#include <cmath>
#include <numbers>

#include "app/detail/DetailPageViewController.h"
#include "app/detail/ScrollPageViewController.h"
#include "platform/foundation/perform.h"

using platform::AnimationGroup;
using platform::BasicAnimation;
using platform::MediaTimingFunction;
using platform::Point;
using platform::Rect;
using platform::Selector;
using platform::Transform3D;
using platform::Value;

namespace {

constexpr double kPageFlightDuration = 0.8;
// The late parts begin at 0.2 s and last 0.6 s, so they end together with the 0.8 s flight; the
// three values have to change together.
constexpr double kPageFlightLateBegin = 0.2;
constexpr double kPageFlightLateDuration = 0.6;
constexpr double kPageFlightMirrorDelay = 0.25;
constexpr double kPageZoomOutDuration = 1.0;
constexpr float kPageFlightPerspectiveZ = 450;

std::shared_ptr<AnimationGroup> pageFlightGroup(std::vector<platform::AnimationPtr> parts, double duration,
                                                const platform::ObjectPtr &delegate) {
    auto group = std::make_shared<AnimationGroup>();
    group->setAnimations(std::move(parts));
    group->setDuration(duration);
    group->setTimingFunction(MediaTimingFunction::defaultFunction());
    // Together with the next line this holds the last frame. Otherwise the layer would jump back
    // to its start before the stop callback has put the final views in place.
    group->setFillMode(platform::FillMode::Forwards);
    group->setRemovedOnCompletion(false);
    // The end of the group reaches animationDidStop, which finishes the flight according to
    // currentAnimationType_.
    group->setDelegate(delegate);
    return group;
}

std::shared_ptr<BasicAnimation> pageFlightPart(const char *keyPath, double duration) {
    auto a = std::make_shared<BasicAnimation>(keyPath);
    a->setDuration(duration);
    return a;
}

} // namespace

// ---- scales and translations ----

float ScrollPageViewController::calculateXScaleByLayerInfo(const LayerInfo &info) const {
    // A start size of zero gives scale 0 instead of a division by zero. A page 800 wide that flies
    // to a thumbnail 120 wide gives 120 / 800 = 0.15.
    if (info.startSize.width == 0) return 0;
    return static_cast<float>(double(info.destSize.width) / double(info.startSize.width));
}

float ScrollPageViewController::calculateYScaleByLayerInfo(const LayerInfo &info) const {
    if (info.startSize.height == 0) return 0;
    return static_cast<float>(double(info.destSize.height) / double(info.startSize.height));
}

float ScrollPageViewController::calculateXTranslationByLayerInfo(const LayerInfo &info) {
    // The way from the card's centre to the centre of a destination whose left edge is at 10. For
    // startX 200 and a width of 120 growing to 800 it is 400 - 200 - 60 + 10 = 150.
    const double tx = double(info.destSize.width) / 2 - double(info.startX) - double(info.startSize.width) / 2 + 10;
    // Kept for the flight back, which negates it. A call made just to learn the distance, or
    // through calculateDestFrameByLayerInfo, overwrites it too.
    lastZoomInTranslationX_ = static_cast<float>(tx);
    return static_cast<float>(tx);
}

float ScrollPageViewController::calculateYTranslationByLayerInfo(const LayerInfo &info) {
    // startY lies 20 points below the card's top, hence the 20. For startY 200 and a height of 160
    // growing to 600 it is 300 - 200 - 80 + 20 = 40, which takes the centre from 260 to 300.
    const double ty = double(info.destSize.height) / 2 - double(info.startY) - double(info.startSize.height) / 2 + 20;
    // The stored value is 10 more than the result: in the same example 50 is kept for the way back
    // and 40 is returned.
    lastZoomInTranslationY_ = static_cast<float>(ty + 10);
    return static_cast<float>(ty);
}

Rect ScrollPageViewController::calculateDestFrameByLayerInfo(const LayerInfo &info) {
    const double tx = calculateXTranslationByLayerInfo(info);
    const double ty = calculateYTranslationByLayerInfo(info);
    // The start values cancel out: with the numbers above x is 200 + 150 - 400 + 60 = 10 and y is
    // 200 + 40 - 300 + 80 - 20 = 0. The frame therefore stands at (10, 0) wherever the card
    // started.
    const double x = info.startX + tx - info.destSize.width / 2.0 + info.startSize.width / 2.0;
    const double y = info.startY + ty - info.destSize.height / 2.0 + info.startSize.height / 2.0 - 20;
    return {static_cast<platform::CGFloat>(x), static_cast<platform::CGFloat>(y), info.destSize.width,
            info.destSize.height};
}

// Moves center to the origin, applies the depth division there and moves back, which makes center
// the vanishing point. With z = 450 a point 90 nearer the viewer is enlarged by 1 / (1 - 90 / 450)
// = 1.25. A smaller z gives a stronger effect, and z must not be 0.
Transform3D ScrollPageViewController::CATransform3DMakePerspective(Point center, float z) {
    Transform3D perspective = Transform3D::identity();
    perspective.m34 = -1.0f / z;
    return Transform3D::translation(-center.x, -center.y, 0)
        .concat(perspective)
        .concat(Transform3D::translation(center.x, center.y, 0));
}

Transform3D ScrollPageViewController::CATransform3DPerspect(const Transform3D &t, Point center, float z) {
    // t is applied first: a flat layer gains depth by being turned, and the perspective has an
    // effect just where there is depth.
    return t.concat(CATransform3DMakePerspective(center, z));
}

// ---- the flip in ----

void ScrollPageViewController::start3DFlipAnimation() {
    if (!zoomInLayerInfo_) return;
    const auto subviews = view()->subviews();
    for (auto &image : subviews) {
        if (image->tag() != kFlyingImageTag) continue;
        // Whole points for this flight, while the member kept for the way back retains its
        // fraction.
        const double tx = std::trunc(calculateXTranslationByLayerInfo(*zoomInLayerInfo_));
        const double ty = std::trunc(calculateYTranslationByLayerInfo(*zoomInLayerInfo_));

        auto turn = pageFlightPart("transform", kPageFlightDuration);
        turn->setFromValue(Transform3D::identity());
        // Half a turn about the vertical axis, so the card ends with its back to the viewer;
        // changeImage takes the poster off on the way.
        turn->setToValue(CATransform3DPerspect(Transform3D::rotation(static_cast<platform::CGFloat>(-std::numbers::pi), 0, 1, 0),
                                               {0, 0}, kPageFlightPerspectiveZ));
        turn->setTimingFunction(MediaTimingFunction::easeOut());
        turn->setDelegate(shared_from_this());
        turn->setValue("id", Value("move3D"));

        auto move = pageFlightPart("transform.translation", kPageFlightLateDuration);
        // The card turns on the spot for 0.2 s before it travels and grows.
        move->setBeginTime(kPageFlightLateBegin);
        // This part drives the translation alone, while turn drives the whole transform of the
        // same layer.
        move->setToValue(Point{static_cast<platform::CGFloat>(tx), static_cast<platform::CGFloat>(ty)});
        move->setRepeatCount(1);
        move->setTimingFunction(MediaTimingFunction(1.0f, 0.1f, 0.5f, 1.0f));

        auto grow = pageFlightPart("bounds", kPageFlightLateDuration);
        grow->setBeginTime(kPageFlightLateBegin);
        // The bounds grow around the layer's centre, which is why the translations are reckoned
        // from centre to centre.
        grow->setToValue(Rect{0, 0, zoomInLayerInfo_->destSize.width, zoomInLayerInfo_->destSize.height});
        grow->setRepeatCount(1);
        grow->setTimingFunction(MediaTimingFunction(1.0f, 0.2f, 0.5f, 1.0f));

        image->layer().addAnimation(pageFlightGroup({grow, turn, move}, kPageFlightDuration, shared_from_this()),
                                    "move3D");
    }
    // animationDidStop reads this to tell an arrival from a departure.
    currentAnimationType_ = kAnimationArrival;
}

// Exchanges the flying card for the real page: it undoes what push prepared for the flight and
// then puts the detail view in.
void ScrollPageViewController::finishArrival() {
    auto &page = view();
    const auto subviews = page->subviews();
    for (auto &v : subviews)
        if (v->tag() == kFlyingImageTag) v->removeFromSuperview();
    for (int i = 1; i <= 5; ++i)
        if (auto decoration = imageView(i)) decoration->setHidden(false);
    if (!page->clipsToBounds()) page->setClipsToBounds(true);
    if (insideScrollView_ && detailPageCtrl_) insideScrollView_->addSubview(detailPageCtrl_->view());
    if (insideScrollView_) page->bringSubviewToFront(insideScrollView_.get());
    if (closeButton_) {
        // Has to follow the scroll view's move to the front, or the button would end up beneath
        // it.
        page->bringSubviewToFront(closeButton_.get());
        closeButton_->setHidden(false);
    }
    currentAnimationType_ = kAnimationNone;
}

void ScrollPageViewController::animationDidStop(platform::Animation &, bool finished) {
    // An interrupted flight runs no end step and leaves currentAnimationType_ as it was.
    if (!finished) return;
    auto self = shared_from_this();
    // The group and, in the flips, its turn part both name this object as delegate. The end steps
    // set the type back to none, so a second report of the same flight falls through to default.
    switch (currentAnimationType_) {
    case kAnimationArrival:
        finishArrival();
        break;
    case kAnimationDeparture:
        currentAnimationType_ = kAnimationNone;
        if (isViewLoaded()) view()->removeFromSuperview();
        break;
    default:
        break;
    }
}

// ---- the flight back ----

void ScrollPageViewController::animatToSmall(const std::shared_ptr<platform::View> &pageView) {
    if (!pageView) return;
    if (!zoomOutLayerInfo_) zoomOutLayerInfo_ = std::make_shared<LayerInfo>();
    const Rect frame = pageView->frame();
    zoomOutLayerInfo_->startX = frame.origin.x;
    zoomOutLayerInfo_->startY = frame.origin.y;
    zoomOutLayerInfo_->startSize = frame.size;
    zoomOutLayerInfo_->startCenter = pageView->center();
    // Without a record of the flight in there is no thumbnail size; the empty size gives scale 0,
    // and the page shrinks to nothing.
    zoomOutLayerInfo_->destSize = zoomInLayerInfo_ ? zoomInLayerInfo_->startSize : platform::Size{};
    // Takes its scales from the record filled above, so it cannot come earlier.
    start3DOutFlipAnimation(pageView);
    if (auto superview = pageView->superview()) superview->setClipsToBounds(false);
    auto self = shared_from_this();
    // The poster joins 0.25 s into the flight, and closeView is timed for its end at 0.8 s.
    platform::performAfterDelay(self, Selector("addMovieImage:"), Value(pageView), kPageFlightMirrorDelay);
    platform::performAfterDelay(self, Selector("closeView"), Value(), kPageFlightDuration);
}

void ScrollPageViewController::start3DOutFlipAnimation(const std::shared_ptr<platform::View> &pageView) {
    if (!pageView || !zoomOutLayerInfo_) return;
    // The way in reversed: stored values of 150 and 50 become -150 and -50. They come from the
    // last translation calculated, so a flight in has to precede this one.
    const double tx = std::trunc(-double(lastZoomInTranslationX_));
    const double ty = std::trunc(-double(lastZoomInTranslationY_));
    const Point centre{0, 0};

    auto turn = pageFlightPart("transform", kPageFlightDuration);
    // Starts almost face on, at 0.01 radians or about 0.6 degrees, and ends at a half turn in the
    // opposite sense to the flip in.
    turn->setFromValue(CATransform3DPerspect(Transform3D::rotation(0.01f, 0, 1, 0), centre, kPageFlightPerspectiveZ));
    turn->setToValue(CATransform3DPerspect(Transform3D::rotation(static_cast<platform::CGFloat>(std::numbers::pi), 0, 1, 0),
                                           centre, kPageFlightPerspectiveZ));
    turn->setTimingFunction(MediaTimingFunction(1.0f, 0.1f, 0.5f, 1.0f));
    turn->setDelegate(shared_from_this());
    turn->setValue("id", Value("move3D"));

    auto move = pageFlightPart("transform.translation", kPageFlightDuration);
    move->setToValue(Point{static_cast<platform::CGFloat>(tx), static_cast<platform::CGFloat>(ty)});
    move->setRepeatCount(1);

    // The flip in enlarges the bounds; here the layer is scaled, so the page's contents shrink
    // along with it.
    auto scaleX = pageFlightPart("transform.scale.x", kPageFlightDuration);
    scaleX->setFromValue(1.0);
    scaleX->setToValue(double(calculateXScaleByLayerInfo(*zoomOutLayerInfo_)));
    auto scaleY = pageFlightPart("transform.scale.y", kPageFlightDuration);
    scaleY->setFromValue(1.0);
    scaleY->setToValue(double(calculateYScaleByLayerInfo(*zoomOutLayerInfo_)));

    pageView->layer().setBackgroundColor(platform::Color::clearColor());
    pageView->layer().addAnimation(
        pageFlightGroup({turn, move, scaleX, scaleY}, kPageFlightDuration, shared_from_this()), "moveOut3D");
    currentAnimationType_ = kAnimationDeparture;
}

void ScrollPageViewController::addMovieImage(const Value &pageViewValue) {
    auto pageView = pageViewValue.objectAs<platform::View>();
    // The call comes 0.25 s after the flight began, so the view may have been unloaded meanwhile.
    if (!pageView || !isViewLoaded()) return;
    auto mirror = std::make_shared<platform::ImageView>(zoomInLayerInfo_ ? zoomInLayerInfo_->originalImage : nullptr);
    mirror->setFrame(pageView->frame());
    // In the plane, a half turn about the vertical axis turns x into -x. The poster is drawn
    // mirrored and so reads the right way round on a page seen from behind.
    mirror->setTransform(
        Transform3D::rotation(static_cast<platform::CGFloat>(std::numbers::pi), 0, 1, 0).affine());
    // Image views take no touches by default; with this on, the poster catches the taps that fall
    // on it during the rest of the flight.
    mirror->setUserInteractionEnabled(true);
    view()->addSubview(mirror);
}

// ---- the alternative zoom flights ----

void ScrollPageViewController::startZoomInAnimation() {
    if (!zoomInLayerInfo_) return;
    const auto subviews = view()->subviews();
    for (auto &image : subviews) {
        if (image->tag() != kFlyingImageTag) continue;
        // Unlike the flip in, this flight scales the card, by 800 / 120 = 6.67 for a thumbnail 120
        // wide, and its parts run the full 0.8 s with no late start.
        auto scaleX = pageFlightPart("transform.scale.x", kPageFlightDuration);
        scaleX->setFromValue(1.0);
        scaleX->setToValue(double(calculateXScaleByLayerInfo(*zoomInLayerInfo_)));
        scaleX->setTimingFunction(MediaTimingFunction::easeIn());
        auto scaleY = pageFlightPart("transform.scale.y", kPageFlightDuration);
        scaleY->setFromValue(1.0);
        scaleY->setToValue(double(calculateYScaleByLayerInfo(*zoomInLayerInfo_)));
        scaleY->setTimingFunction(MediaTimingFunction::easeIn());
        auto turn = pageFlightPart("transform.rotation.y", kPageFlightDuration);
        // Begins edge on and opens to the half turn, so the viewer sees just the back of the card.
        turn->setFromValue(std::numbers::pi / 2);
        turn->setToValue(std::numbers::pi);
        turn->setTimingFunction(MediaTimingFunction::easeOut());
        turn->setFillMode(platform::FillMode::Forwards);
        auto moveX = pageFlightPart("transform.translation.x", kPageFlightDuration);
        moveX->setToValue(std::trunc(double(calculateXTranslationByLayerInfo(*zoomInLayerInfo_))));
        moveX->setTimingFunction(MediaTimingFunction::easeIn());
        auto moveY = pageFlightPart("transform.translation.y", kPageFlightDuration);
        moveY->setToValue(std::trunc(double(calculateYTranslationByLayerInfo(*zoomInLayerInfo_))));
        moveY->setTimingFunction(MediaTimingFunction::easeIn());
        image->layer().addAnimation(
            pageFlightGroup({scaleX, scaleY, turn, moveX, moveY}, kPageFlightDuration, shared_from_this()),
            "myAnimationGroup");
    }
    currentAnimationType_ = kAnimationArrival;
}

void ScrollPageViewController::startZoomOutAnimation(const std::shared_ptr<platform::View> &target) {
    // This flight does not fill zoomOutLayerInfo_ as animatToSmall does; without a record nothing
    // moves and the animation type stays unchanged.
    if (!target || !zoomOutLayerInfo_) return;
    auto scaleX = pageFlightPart("transform.scale.x", kPageZoomOutDuration);
    scaleX->setFromValue(1.0);
    scaleX->setToValue(double(calculateXScaleByLayerInfo(*zoomOutLayerInfo_)));
    auto scaleY = pageFlightPart("transform.scale.y", kPageZoomOutDuration);
    scaleY->setFromValue(1.0);
    scaleY->setToValue(double(calculateYScaleByLayerInfo(*zoomOutLayerInfo_)));
    auto turn = pageFlightPart("transform.rotation.y", kPageZoomOutDuration);
    // Goes on from the half turn at which the zoom in ends to a full turn, which leaves the layer
    // face on.
    turn->setFromValue(std::numbers::pi);
    turn->setToValue(2 * std::numbers::pi);
    turn->setBeginTime(0);
    turn->setFillMode(platform::FillMode::Both);
    auto moveX = pageFlightPart("transform.translation.x", kPageZoomOutDuration);
    moveX->setFromValue(double(target->frame().origin.x));
    moveX->setToValue(-double(lastZoomInTranslationX_));
    auto moveY = pageFlightPart("transform.translation.y", kPageZoomOutDuration);
    moveY->setFromValue(double(target->frame().origin.y));
    moveY->setToValue(-double(lastZoomInTranslationY_));
    // The layer's picture turns into the poster.
    auto picture = pageFlightPart("contents", kPageZoomOutDuration);
    if (zoomInLayerInfo_ && zoomInLayerInfo_->originalImage) picture->setToValue(zoomInLayerInfo_->originalImage);
    picture->setTimingFunction(MediaTimingFunction::easeInEaseOut());
    target->layer().setBackgroundColor(platform::Color::clearColor());
    target->layer().addAnimation(
        pageFlightGroup({scaleX, scaleY, turn, moveX, moveY, picture}, kPageZoomOutDuration, shared_from_this()),
        "myZoomOutAnimationGroup");
    // With this type set, the stop callback takes the page's view off its parent.
    currentAnimationType_ = kAnimationDeparture;
}
