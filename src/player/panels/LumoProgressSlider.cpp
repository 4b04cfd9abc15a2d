/*
 * Draws the track in layers, background, buffered bar, played bar and thumb, and keeps a time
 * pop-up above the thumb. The pop-up is made during construction but joins the view tree later,
 * through attachPopup, on layout, on a window change or on first use. Placing it and filling in
 * its time is one call and fading it another, so a caller needs both to show it correctly.
 */
#include "player/panels/LumoProgressSlider.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "platform/gfx/context.h"

PLATFORM_DEFINE_CLASS(LumoProgressSlider, LumoSlider)

using platform::Rect;

LumoProgressSlider::LumoProgressSlider() { initLumoProgressSlider(); }

LumoProgressSlider::LumoProgressSlider(const Rect &frame) : LumoSlider(frame) { initLumoProgressSlider(); }

LumoProgressSlider::~LumoProgressSlider() {
    imageBufferBg_.reset();
    _scrubTimeView.reset();
}

// The pop-up is a subview, added once the slider is held (subviews keep a
// reference to their superview, which needs the slider's own).
void LumoProgressSlider::initLumoProgressSlider() {
    bufferValue_ = 0;
    imageBufferBg_.reset();
    if (!_scrubTimeView) {
        _scrubTimeView = std::make_shared<LumoPopoverView>(Rect{});
        // Starts invisible; fadePopupTimeViewInAndOut is what brings it up.
        _scrubTimeView->setAlpha(0);
        _scrubTimeView->setBackgroundColor(platform::Color::clearColor());
        _scrubTimeView->setUserInteractionEnabled(false);
    }
}

void LumoProgressSlider::attachPopup() {
    // The superview test makes repeated calls harmless and brings the pop-up back if it was moved
    // to another view.
    if (_scrubTimeView && _scrubTimeView->superview().get() != this) addSubview(_scrubTimeView);
}

const std::shared_ptr<LumoPopoverView> &LumoProgressSlider::popupTimeView() {
    attachPopup();
    return _scrubTimeView;
}

void LumoProgressSlider::layoutSubviews() {
    LumoSlider::layoutSubviews();
    attachPopup();
}

void LumoProgressSlider::didMoveToWindow() {
    LumoSlider::didMoveToWindow();
    attachPopup();
}

void LumoProgressSlider::setBufferValue(int64_t v) {
    // Compares the value before clamping: with a maximum and buffer of 100, a call with 120 passes
    // this test, is cut to 100 and still redraws.
    if (v == bufferValue_) return;
    if (v > maximumValue_) v = maximumValue_;
    else if (v < minimumValue_) v = minimumValue_;
    bufferValue_ = v;
    setNeedsDisplay();
}

std::string LumoProgressSlider::formatTime(double seconds) {
    // Fractions are cut, not rounded: 3725.9 becomes 3725 and prints as 01:02:05.
    const long long t = static_cast<long long>(seconds);
    char text[48];
    std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld", t / 3600, (t % 3600) / 60, (t % 3600) % 60);
    return text;
}

void LumoProgressSlider::positionAndUpdatePopupTimeView() {
    if (!_scrubTimeView) return;
    attachPopup();
    const Rect r = thumbRect();
    // A 20 by 20 thumb at (100, 30) gives a pop-up at (80, -10), 60 wide and 40 high, whose bottom
    // edge is at 30.
    _scrubTimeView->setFrame({r.origin.x - 20, r.origin.y - r.size.height - 20, r.size.width + 40, r.size.height + 20});
    _scrubTimeView->setText(formatTime(static_cast<double>(value_)));
}

void LumoProgressSlider::fadePopupTimeViewInAndOut(bool fadeIn) {
    if (!_scrubTimeView) return;
    attachPopup();
    auto popup = _scrubTimeView;
    platform::View::animateWithDuration(0.5, [popup, fadeIn] { popup->setAlpha(fadeIn ? 1 : 0); });
}

void LumoProgressSlider::drawRect(const Rect &) {
    platform::GraphicsContext *ctx = platform::currentContext();
    if (!ctx) return;
    const Rect b = bounds();
    const float w = b.size.width, h = b.size.height, tw = static_cast<float>(widthThumb_);
    const float half = static_cast<float>(widthThumb_ / 2);
    if (imageBg_) {
        // Centres the bar at the picture's own height: 30 high with a picture of 10 gives n = 10.
        // The lower limit of 0 stops a taller picture from reaching outside the bounds.
        const float n = std::max(0.0f, std::trunc((h - imageBg_->size().height) / 2));
        drawStretched(*ctx, imageBg_, {b.origin.x, b.origin.y + n, w, h - 2 * n});
    }
    float played = 0, buffered = 0;
    // An empty range would mean dividing by zero; both lengths then stay 0 and no bar is drawn.
    if (!isEmptyRange()) {
        const float span = static_cast<float>(maximumValue_ - minimumValue_);
        // Lengths follow the thumb's travel, w - tw, and half a thumb is added when drawing, so
        // the bar ends under the thumb's middle. At width 220 with a thumb of 20, value 50 of 0 to
        // 100 gives 100, drawn 110 wide.
        played = std::trunc(static_cast<float>(value_ - minimumValue_) / span * (w - tw));
        // A full buffer must reach the right end: 220 - 10 = 210, plus half a thumb, is 220, where
        // the general formula would stop at 210.
        buffered = bufferValue_ == maximumValue_
                       ? std::trunc(w - half)
                       : std::trunc(static_cast<float>(bufferValue_ - minimumValue_) / span * (w - tw));
    }
    if (imageBufferBg_ && buffered != 0) {
        // Half the picture's height counts here, so a picture 20 high makes a bar of 10.
        const float n = std::max(0.0f, std::trunc((h - imageBufferBg_->size().height / 2) / 2));
        drawStretched(*ctx, imageBufferBg_, {b.origin.x, b.origin.y + n, buffered + half, h - 2 * n});
    }
    if (imageTrackBg_ && played != 0) {
        const float n = std::max(0.0f, std::trunc((h - imageTrackBg_->size().height / 2) / 2));
        drawStretched(*ctx, imageTrackBg_, {b.origin.x, b.origin.y + n, played + half, h - 2 * n});
    }
    drawThumb(*ctx);
}
