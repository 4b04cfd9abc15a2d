// The player's own view helpers beside the widget kit's frame and subview
// helpers (widgets/UIView+x.h, which the panels use as they are): ready-made
// layer animations (a cross-fade under a key, a half-turn flip, a curved
// flight to a point), the subview index as a signed 32-bit number and an
// image view maker. The animations never change the view's model values.
// Main thread.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/foundation/object.h"
#include "platform/gfx/image.h"
#include "platform/ui/image_view.h"
#include "platform/ui/view.h"

// The subview's position, or 2147483647 (the platform's not-found value as
// a signed 32-bit number) when it is not a subview.
int32_t lumo_indexOfView(const platform::View &view, const platform::View *subview);

// With a nil key nothing; otherwise a fade transition of the given length
// and the default timing replaces whatever animation the layer holds under
// the key, so the next change of the view's content is cross-faded.
inline constexpr double kLumoFadeDuration = 0.3;
void lumo_applyFadeAnimationWithKey(platform::View &view, const char *key, double duration = kLumoFadeDuration);
void lumo_removeFadeAnimationWithKey(platform::View &view, const char *key);

// A half turn about the vertical axis, under the key "startFlipAnimation".
void startFlipAnimation(platform::View &view, const platform::ObjectPtr &delegate, double duration);
// A flight of the layer's position from the view's centre to target along a
// quadratic curve whose control point is (the whole part of the horizontal
// midpoint, 0), under the key "startCurveAnimation".
void startCurveAnimation(platform::View &view, platform::Point target, const platform::ObjectPtr &delegate,
                         double duration);
// The control point of that curve.
platform::Point lumoCurveControlPoint(platform::Point from, platform::Point to);

std::shared_ptr<platform::ImageView> genImageView(const std::shared_ptr<platform::Image> &image,
                                                  const platform::Rect &frame);
