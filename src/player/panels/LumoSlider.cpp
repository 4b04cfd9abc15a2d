/*
 * Draws a horizontal slider from pictures and turns touches into a 64-bit value kept between two
 * limits. A touch-down sets the low bit of thumbState_ and moves the value to the finger, drags
 * change it only while that bit is set, and the end or cancelling of the touch clears the bit.
 * Drawing and touches share one scale, the slider's width less the thumb's. The delegate hears of
 * the touches and of value changes they cause; setValue tells it nothing.
 */
#include "player/panels/LumoSlider.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/gfx/context.h"

PLATFORM_DEFINE_CLASS(LumoSlider, platform::Control)

using platform::Rect;
using platform::Selector;
using platform::Value;

namespace {

// Toward zero into a signed 32-bit number, as the position of a touch-down
// is converted; values beyond the type saturate.
int32_t lumoSliderTruncate32(double v) {
    // NaN must go first, as it fails both comparisons below, and converting NaN or an out-of-range
    // double to an integer is undefined. So -2.7 gives -2 and 1e10 gives 2147483647.
    if (std::isnan(v)) return 0;
    if (v >= static_cast<double>(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
    if (v <= static_cast<double>(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(v);
}

int64_t lumoSliderTruncate64(double v) {
    if (std::isnan(v)) return 0;
    if (v >= 9.2e18) return std::numeric_limits<int64_t>::max();
    if (v <= -9.2e18) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(v);
}

} // namespace

LumoSlider::LumoSlider() { initLumoSlider(); }

LumoSlider::LumoSlider(const Rect &frame) : platform::Control(frame) { initLumoSlider(); }

LumoSlider::~LumoSlider() { deallocLumoSlider(); }

void LumoSlider::initLumoSlider() {
    minimumValue_ = maximumValue_ = value_ = 0;
    thumbState_ = 0;
    continuous_ = true;
    bVSliderCtrl_ = false;
    widthThumb_ = heightThumb_ = 0;
    thumbRect_ = Rect{};
    setBackgroundColor(platform::Color::clearColor());
    setOpaque(false);
    setUserInteractionEnabled(true);
    setMultipleTouchEnabled(false);
}

void LumoSlider::deallocLumoSlider() {
    imageBg_.reset();
    imageTrackBg_.reset();
    imageThumbNormal_.reset();
    imageThumbHighlighted_.reset();
    imageThumbDisable_.reset();
}

// Clamps into the limits: with 0 to 100, 150 is stored as 100. The limits have to be set first, as
// both start at 0 and any value would then become 0.
void LumoSlider::setValue(int64_t v) {
    if (v == value_) return;
    if (v > maximumValue_) v = maximumValue_;
    else if (v < minimumValue_) v = minimumValue_;
    value_ = v;
    setNeedsDisplay();
}

// The normal picture alone sets the thumb's size for all states, at half its own size in whole
// points: 45 wide gives 22.
void LumoSlider::setImageThumbNormal(platform::ImagePtr i) {
    imageThumbNormal_ = std::move(i);
    widthThumb_ = imageThumbNormal_ ? static_cast<uint32_t>(imageThumbNormal_->size().width / 2) : 0;
    heightThumb_ = imageThumbNormal_ ? static_cast<uint32_t>(imageThumbNormal_->size().height / 2) : 0;
}

// Guards the divisions in thumbOffset and the touch methods: both the range and the width left for
// the thumb to move in must be above zero.
bool LumoSlider::isEmptyRange() const {
    return maximumValue_ <= minimumValue_ || bounds().size.width <= static_cast<float>(widthThumb_);
}

// With limits 0 and 100, value 25, width 220 and a thumb of 20, the offset is 0.25 * 200 = 50, cut
// to whole points.
float LumoSlider::thumbOffset() const {
    if (isEmptyRange()) return 0;
    const float ratio = static_cast<float>(value_ - minimumValue_) / static_cast<float>(maximumValue_ - minimumValue_);
    return std::trunc(ratio * (bounds().size.width - static_cast<float>(widthThumb_)));
}

Rect LumoSlider::thumbRect() {
    Rect r{};
    if (imageThumbNormal_ || imageThumbHighlighted_ || imageThumbDisable_) {
        const Rect b = bounds();
        // The margin above and below is whole, so a 23-point thumb in a height of 40 gets 8 on
        // each side and is drawn 24 high. A thumb taller than the slider is squeezed to its
        // height.
        const float n = std::max(0.0f, std::trunc((b.size.height - static_cast<float>(heightThumb_)) / 2));
        r = Rect{b.origin.x + thumbOffset(), b.origin.y + n, static_cast<float>(widthThumb_), b.size.height - 2 * n};
    }
    thumbRect_ = r;
    return r;
}

void LumoSlider::drawStretched(platform::GraphicsContext &ctx, const platform::ImagePtr &image, const Rect &r) {
    if (!image || r.size.width <= 0 || r.size.height <= 0) return;
    if (auto s = image->stretchableImage(6, 0)) s->drawInRect(ctx, r);
}

void LumoSlider::drawThumb(platform::GraphicsContext &ctx) {
    if (!imageThumbNormal_ && !imageThumbHighlighted_ && !imageThumbDisable_) return;
    const Rect r = thumbRect();
    platform::ImagePtr picture;
    if (!isUserInteractionEnabled() || !isEnabled()) {
        if (!imageThumbDisable_) imageThumbDisable_ = imageThumbNormal_;
        picture = imageThumbDisable_;
    } else {
        picture = (thumbState_ & 1) ? imageThumbHighlighted_ : imageThumbNormal_;
    }
    if (picture) picture->drawInRect(ctx, r);
}

void LumoSlider::drawRect(const Rect &) {
    platform::GraphicsContext *ctx = platform::currentContext();
    if (!ctx) return;
    const Rect b = bounds();
    const float half = static_cast<float>(widthThumb_ / 2);
    if (imageBg_) {
        const float n = std::max(0.0f, std::trunc((b.size.height - imageBg_->size().height / 2) / 2));
        drawStretched(*ctx, imageBg_, {b.origin.x, b.origin.y + n, b.size.width, b.size.height - 2 * n});
    }
    const float off = thumbOffset();
    // The filled part ends under the middle of the thumb, which is drawn last and covers that
    // edge; at the minimum it is left out.
    if (imageTrackBg_ && off != 0) {
        const float n = std::max(0.0f, std::trunc((b.size.height - imageTrackBg_->size().height / 2) / 2));
        drawStretched(*ctx, imageTrackBg_, {b.origin.x, b.origin.y + n, off + half, b.size.height - 2 * n});
    }
    drawThumb(*ctx);
}

float LumoSlider::touchX(const platform::TouchSet &touches) const {
    return touches.empty() || !touches.front() ? 0 : touches.front()->locationInView(this).x;
}

void LumoSlider::tellValueChanged() {
    // The delegate gets the low 32 bits as an unsigned number: -1 arrives as 4294967295.
    const Value v(static_cast<long long>(static_cast<uint32_t>(static_cast<uint64_t>(value_))));
    auto self = std::static_pointer_cast<LumoSlider>(shared_from_this());
    platform::tell<LumoSliderDelegate>(delegate_, Selector("lumoSliderValueChanged:value:"),
                                       [&](LumoSliderDelegate &d) { d.lumoSliderValueChanged(*self, v); });
}

void LumoSlider::touchesBegan(const platform::TouchSet &touches, platform::Event *) {
    if (isEmptyRange()) return;
    auto self = std::static_pointer_cast<LumoSlider>(shared_from_this());
    const Rect b = bounds();
    const double px = touchX(touches);
    const double half = static_cast<double>(widthThumb_ / 2);
    const double track = static_cast<double>(b.size.width) - widthThumb_;
    thumbState_ |= 1;
    const double span = static_cast<double>(maximumValue_ - minimumValue_);
    // With limits 0 and 100, width 220 and a thumb of 20, a touch at 60 gives (60 - 10) / 200 *
    // 100 = 25. A touch at 5 gives -2.5, cut to -2, which the clamp brings back to 0.
    int64_t v = minimumValue_ + static_cast<int64_t>(lumoSliderTruncate32((px - b.origin.x - half) / track * span));
    v = std::clamp(v, minimumValue_, maximumValue_);
    const bool changed = v != value_;
    if (changed) value_ = v;
    // The value is stored first, so it has already moved when the delegate hears of the touch; the
    // value change follows, whatever continuous_ says.
    platform::tell<LumoSliderDelegate>(delegate_, Selector("lumoSliderTouchesBegan:"),
                                       [&](LumoSliderDelegate &d) { d.lumoSliderTouchesBegan(*self); });
    if (changed) tellValueChanged();
    setNeedsDisplay();
}

void LumoSlider::touchesMoved(const platform::TouchSet &touches, platform::Event *) {
    if (isEmptyRange()) return;
    auto self = std::static_pointer_cast<LumoSlider>(shared_from_this());
    platform::tell<LumoSliderDelegate>(delegate_, Selector("lumoSliderTouchesMoved:"),
                                       [&](LumoSliderDelegate &d) { d.lumoSliderTouchesMoved(*self); });
    // Checked again because the delegate just called may have changed the limits or the size.
    if (!(thumbState_ & 1) || isEmptyRange()) return;
    const Rect b = bounds();
    const double px = touchX(touches);
    const double x = b.origin.x, w = b.size.width, tw = widthThumb_;
    const double half = static_cast<double>(widthThumb_ / 2);
    int64_t v;
    if (px <= x + half) v = minimumValue_;
    else if (px >= x + w - half) v = maximumValue_;
    else
        v = minimumValue_ +
            lumoSliderTruncate64(((px - tw / 2 - x) * static_cast<double>(maximumValue_ - minimumValue_)) / (w - tw));
    v = std::clamp(v, minimumValue_, maximumValue_);
    if (v == value_) return;
    value_ = v;
    // Without continuous_ the thumb still follows the finger, but the delegate is not told of each
    // step.
    if (continuous_) tellValueChanged();
    setNeedsDisplay();
}

// Has no empty-range check, so the tracking bit is cleared even if the range became empty during
// the drag.
void LumoSlider::touchesEnded(const platform::TouchSet &, platform::Event *) {
    auto self = std::static_pointer_cast<LumoSlider>(shared_from_this());
    platform::tell<LumoSliderDelegate>(delegate_, Selector("lumoSliderTouchesEnded:"),
                                       [&](LumoSliderDelegate &d) { d.lumoSliderTouchesEnded(*self); });
    thumbState_ &= ~1u;
    setNeedsDisplay();
}

// The delegate hears a cancelled touch; the value stays, and the thumb stops
// tracking (it would otherwise stay highlighted with no finger on it).
void LumoSlider::touchesCancelled(const platform::TouchSet &, platform::Event *) {
    auto self = std::static_pointer_cast<LumoSlider>(shared_from_this());
    platform::tell<LumoSliderDelegate>(delegate_, Selector("lumoSliderTouchesCancelled:"),
                                       [&](LumoSliderDelegate &d) { d.lumoSliderTouchesCancelled(*self); });
    // Redraws only if the thumb was tracking, since otherwise its state does not change.
    if (thumbState_ & 1) {
        thumbState_ &= ~1u;
        setNeedsDisplay();
    }
}
