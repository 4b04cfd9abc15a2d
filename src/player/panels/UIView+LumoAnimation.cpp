/*
 * Makes layer animations for a view and adds them under string keys, so that one can be replaced
 * or removed later by its key. The fade runs under a key the caller picks and has its own removal;
 * the flip and the flight use fixed keys and carry the caller's delegate. The flight takes the
 * bend of its path from lumoCurveControlPoint, which needs no view.
 */
#include "player/panels/UIView+LumoAnimation.h"

#include <cmath>
#include <limits>

#include "platform/gfx/context.h"
#include "platform/ui/animation.h"

using platform::Point;

int32_t lumo_indexOfView(const platform::View &view, const platform::View *subview) {
    const auto &subs = view.subviews();
    for (size_t i = 0; i < subs.size(); ++i)
        if (subs[i].get() == subview) return static_cast<int32_t>(i);
    return std::numeric_limits<int32_t>::max();
}

void lumo_applyFadeAnimationWithKey(platform::View &view, const char *key, double duration) {
    if (!key) return;
    auto fade = std::make_shared<platform::Transition>();
    fade->setType(platform::kTransitionFade);
    fade->setDuration(duration);
    fade->setTimingFunction(platform::MediaTimingFunction::defaultFunction());
    view.layer().removeAnimationForKey(key);
    view.layer().addAnimation(fade, key);
}

void lumo_removeFadeAnimationWithKey(platform::View &view, const char *key) {
    if (key) view.layer().removeAnimationForKey(key);
}

void startFlipAnimation(platform::View &view, const platform::ObjectPtr &delegate, double duration) {
    auto flip = std::make_shared<platform::BasicAnimation>("transform");
    // No start value is set, so the turn begins at the layer's present transform.
    flip->setToValue(platform::Transform3D::rotation(static_cast<platform::CGFloat>(M_PI), 0, 1, 0));
    flip->setDuration(duration);
    flip->setDelegate(delegate);
    view.layer().addAnimation(flip, "startFlipAnimation");
}

Point lumoCurveControlPoint(Point from, Point to) {
    // From x 100 to x 201 the middle is 150.5 and the control point (150, 0); trunc cuts towards
    // zero, so -150.5 would give -150.
    const double mid = from.x + (to.x - from.x) / 2.0;
    return {static_cast<platform::CGFloat>(std::trunc(mid)), 0};
}

void startCurveAnimation(platform::View &view, Point target, const platform::ObjectPtr &delegate, double duration) {
    // The centre lies in the superview's coordinates, so target must be given in them too.
    const Point from = view.center();
    platform::Path path;
    path.moveTo(from);
    path.quadCurveTo(lumoCurveControlPoint(from, target), target);
    auto flight = std::make_shared<platform::KeyframeAnimation>("position");
    flight->setPath(path);
    flight->setDuration(duration);
    flight->setDelegate(delegate);
    view.layer().addAnimation(flight, "startCurveAnimation");
}

std::shared_ptr<platform::ImageView> genImageView(const std::shared_ptr<platform::Image> &image,
                                                  const platform::Rect &frame) {
    auto v = std::make_shared<platform::ImageView>(image);
    v->setFrame(frame);
    return v;
}
