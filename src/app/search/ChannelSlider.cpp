/*
 * Lays out the marks, thumb and pop-up and converts between finger positions and zero-based step
 * values. The owner sets the delegate, limits and gap first, then calls resize(), which computes
 * leftPosition_ and fact_, the points per step. setCurrentValue() uses the two to turn a value
 * into an x, and stepMarkerXCloseToX() uses them the other way round. The touch handlers get their
 * step through snap() and report it to the delegate, with validTouch_ carrying the decision made
 * at touch-down through the rest of the drag.
 */
#include "app/search/ChannelSlider.h"

#include <cmath>

#include "platform/foundation/perform.h"

PLATFORM_DEFINE_CLASS(ChannelSlider, platform::View)

using platform::Point;
using platform::Rect;
using platform::Selector;

namespace {

// Gives a strong pointer, so the delegate stays alive during the call made on it. Null when the
// delegate is gone, does not answer sel or is not a ChannelSliderDelegate; callers then skip the
// step.
std::shared_ptr<ChannelSliderDelegate> channelSliderDelegate(const std::weak_ptr<platform::Object> &weak,
                                                             const char *sel) {
    auto d = weak.lock();
    if (!d || !d->respondsTo(Selector(sel))) return nullptr;
    return std::dynamic_pointer_cast<ChannelSliderDelegate>(d);
}

// Values count from 0 and titles from 1, so 2 gives "3".
std::string channelSliderTitle(float value) { return std::to_string(static_cast<int>(value) + 1); }

} // namespace

void ChannelSlider::registerMethods() {
    static const bool once = [] {
        // touchesEnded() schedules this method by its selector name, so the two strings must stay
        // equal.
        ChannelSlider::staticClass().add("hideSliderPopoverButton", &ChannelSlider::hideSliderPopoverButton);
        return true;
    }();
    (void)once;
}

ChannelSlider::ChannelSlider() : rectValidTouch_(Rect::null()) {
    registerMethods();
    setBackgroundColor(platform::Color::clearColor());
}

ChannelSlider::ChannelSlider(const Rect &frame) : platform::View(frame), rectValidTouch_(Rect{}) { registerMethods(); }

// Rebuilds everything and puts the thumb back on step 0 without writing its title; call
// setCurrentValue() afterwards to restore position and number.
void ChannelSlider::resize() {
    leftPosition_ = rightPosition_ = currentValue_ = 0;
    // Loops over a copy because each removal changes the view's own list.
    for (const auto &v : std::vector<platform::ViewPtr>(subviews())) v->removeFromSuperview();
    marks_.clear();
    std::shared_ptr<platform::ImageView> mark;
    // Without an answer the button from an earlier resize() is kept and added again below.
    if (auto d = channelSliderDelegate(delegate_, "sliderButton:")) sliderButton_ = d->sliderButton(*this);
    if (auto d = channelSliderDelegate(delegate_, "sliderPopoverButton:"))
        sliderPopoverButton_ = d->sliderPopoverButton(*this);
    if (auto d = channelSliderDelegate(delegate_, "sliderBackgroundImageView:")) mark = d->sliderBackgroundImageView(*this);

    const int n = maximumValue_ > kMaxMarks ? kMaxMarks : static_cast<int>(maximumValue_);
    const Rect box = bounds();
    const platform::Size markSize = mark ? mark->bounds().size : platform::Size{0, 0};
    leftPosition_ = (box.size.width - gap_ * static_cast<float>(n - 1)) / 2;
    rightPosition_ = leftPosition_ + gap_ * static_cast<float>(n - 1);
    const float middle = (box.size.height - markSize.height) / 2;
    if (sliderPopoverButton_) {
        // For a pop-up 40 high the centre lies 32 above the slider's top edge, which leaves a
        // space of 12 under it.
        sliderPopoverButton_->setCenter(
            Point{leftPosition_, box.origin.y - 0.8f * sliderPopoverButton_->frame().size.height});
        addSubview(sliderPopoverButton_);
        sliderPopoverButton_->setHidden(true);
    }
    for (int i = 0; i < n; ++i) {
        // The delegate's view only lends its image and size; each mark needs a view of its own.
        auto v = std::make_shared<platform::ImageView>(mark ? mark->image() : nullptr);
        v->setBounds(Rect{0, 0, markSize.width, markSize.height});
        v->setCenter(Point{leftPosition_ + static_cast<float>(i) * gap_, middle});
        addSubview(v);
        marks_.push_back(v);
    }
    if (sliderButton_) {
        sliderButton_->setCenter(Point{leftPosition_, middle});
        addSubview(sliderButton_);
    }
    rectValidTouch_ = Rect{leftPosition_ - markSize.width / 2 - kTouchSlack, middle - markSize.height / 2,
                           gap_ * static_cast<float>(n - 1) + markSize.width + 2 * kTouchSlack, box.size.height};
    const float steps = maximumValue_ - 1 - minimumValue_;
    // A single page has no steps, and 0 avoids the division by zero. Five pages with gap 30 give
    // 120 / 4 = 30. Above 20 pages the marks stop growing but the steps do not: 25 pages with gap
    // 12 give 228 / 24 = 9.5, so the last page can still be reached.
    fact_ = maximumValue_ - minimumValue_ - 1 == 0 ? 0 : (rightPosition_ - leftPosition_) / steps;
}

// Does not clamp the value or tell the delegate. With leftPosition_ 100 and fact_ 30, value 2 puts
// the thumb at 160 with title "3".
void ChannelSlider::setCurrentValue(float value) {
    currentValue_ = value;
    if (!sliderButton_) return;
    Point c = sliderButton_->center();
    c.x = value * fact_ + leftPosition_;
    sliderButton_->setCenter(c);
    sliderButton_->setTitle(channelSliderTitle(value), platform::kControlStateNormal);
}

float ChannelSlider::stepMarkerXCloseToX(float x, float *index) const {
    x = std::clamp(x, leftPosition_, rightPosition_);
    if (fact_ == 0) return 0;
    const float q = (x - leftPosition_) / fact_;
    float whole = std::floor(q);
    // With leftPosition_ 100 and fact_ 30, x 159 gives q 1.967 and stays on step 1, while 159.5
    // gives 1.983 and moves to step 2. This also catches a quotient that rounding left just below
    // a whole step.
    if (q - whole > 0.98f) whole += 1;
    if (index) *index = whole;
    return whole * fact_;
}

void ChannelSlider::hideSliderPopoverButton() {
    if (sliderPopoverButton_) sliderPopoverButton_->setHidden(true);
}

void ChannelSlider::resetSlider() {
    hideSliderPopoverButton();
    if (sliderButton_) sliderButton_->setSelected(false);
}

// Stores the step in currentValue_ as a side effect and returns the thumb's x in slider
// coordinates. The touches must not be empty; callers check this first.
float ChannelSlider::snap(const platform::TouchSet &touches) {
    const Point at = touches.front()->locationInView(this);
    const float offset = stepMarkerXCloseToX(at.x, &currentValue_);
    return leftPosition_ + offset;
}

void ChannelSlider::touchesBegan(const platform::TouchSet &touches, platform::Event *) {
    if (touches.empty()) return;
    validTouch_ = rectValidTouch_.contains(touches.front()->locationInView(this));
    if (!validTouch_) return;
    const float x = snap(touches);
    if (sliderButton_) {
        sliderButton_->setSelected(true);
        sliderButton_->setCenter(Point{x, sliderButton_->center().y});
        // The pop-up shows the number during the drag; only setCurrentValue() writes it back on
        // the thumb.
        sliderButton_->setTitle(std::string(), platform::kControlStateNormal);
    }
    if (sliderPopoverButton_) {
        sliderPopoverButton_->setHidden(false);
        sliderPopoverButton_->setCenter(Point{x, sliderPopoverButton_->center().y});
        sliderPopoverButton_->setTitle(channelSliderTitle(currentValue_), platform::kControlStateNormal);
    }
    if (auto d = channelSliderDelegate(delegate_, "sliderBeginValueChange:value:"))
        d->sliderBeginValueChange_value(*this, currentValue_);
}

void ChannelSlider::touchesMoved(const platform::TouchSet &touches, platform::Event *) {
    if (touches.empty() || !validTouch_) return;
    const float x = snap(touches);
    if (sliderButton_) sliderButton_->setCenter(Point{x, sliderButton_->center().y});
    if (sliderPopoverButton_) {
        sliderPopoverButton_->setCenter(Point{x, sliderPopoverButton_->center().y});
        sliderPopoverButton_->setTitle(channelSliderTitle(currentValue_), platform::kControlStateNormal);
    }
    if (auto d = channelSliderDelegate(delegate_, "sliderValueChanging:value:"))
        d->sliderValueChanging_value(*this, currentValue_);
}

void ChannelSlider::touchesEnded(const platform::TouchSet &touches, platform::Event *) {
    if (touches.empty() || !validTouch_) return;
    // Snaps once more, since the finger may have lifted away from the last reported move.
    const float x = snap(touches);
    if (sliderButton_) sliderButton_->setSelected(false);
    if (sliderPopoverButton_) {
        sliderPopoverButton_->setCenter(Point{x, sliderPopoverButton_->center().y});
        sliderPopoverButton_->setTitle(channelSliderTitle(currentValue_), platform::kControlStateNormal);
    }
    // The delegate may drop its slider inside the callback; this reference keeps the object alive
    // for the lines after it.
    auto keep = shared_from_this();
    if (auto d = channelSliderDelegate(delegate_, "sliderFinishValueChanged:value:"))
        d->sliderFinishValueChanged_value(*this, currentValue_);
    validTouch_ = false;
    platform::performAfterDelay(keep, Selector("hideSliderPopoverButton"), platform::Value(), kPopoverHideDelay);
}

// The thumb's place and currentValue_ keep the last snapped step.
void ChannelSlider::touchesCancelled(const platform::TouchSet &, platform::Event *) {
    if (!validTouch_) return;
    validTouch_ = false;
    resetSlider();
}
