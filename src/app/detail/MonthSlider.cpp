/*
 * Maps the horizontal position of a touch to a slot number and passes it to the delegate at the
 * start, during and at the end of a drag. decorateViews takes the touch range and the slot width
 * from the bounds, so it has to run before touches arrive and again after a resize. A touch that
 * begins outside the bounds clears validTouch_ and is then ignored up to its end.
 */
#include "app/detail/MonthSlider.h"

#include <algorithm>
#include <cmath>

#include "platform/ui/responder.h"

PLATFORM_DEFINE_CLASS(MonthSlider, platform::View)

using platform::Selector;

MonthSlider::MonthSlider() { commonInit(); }

MonthSlider::MonthSlider(const platform::Rect &frame) : platform::View(frame) { commonInit(); }

void MonthSlider::initWithCoder(const platform::LayoutNode &node) {
    platform::View::initWithCoder(node);
    // Zeroes the limits again after decoding, so they have to be set after this call.
    commonInit();
}

void MonthSlider::commonInit() {
    validTouch_ = false;
    bStep_ = true;
    minimumValue_ = maximumValue_ = 0;
    leftPosition_ = rightPosition_ = 0;
    setBackgroundColor(platform::Color::clearColor());
}

void MonthSlider::decorateViews() {
    platform::tell<CVSliderDelegate>(delegate_, Selector("cvSliderDecorateBackground:"),
                                     [&](CVSliderDelegate &d) { d.cvSliderDecorateBackground(*this); });
    leftPosition_ = 0;
    rightPosition_ = bounds().size.width;
    // Equal minimum and maximum give an infinite factor: every index is 0.
    fact_ = (rightPosition_ - leftPosition_) / (maximumValue_ - minimumValue_);
    subFact_ = fact_ / 2;
}

float MonthSlider::stepMarkerXCloseToX_xIndex(float x, float *index) const {
    if (!bStep_) {
        if (index) *index = x;
        return x;
    }
    x = std::clamp(x, leftPosition_, rightPosition_);
    // With a width of 600 and limits 0 and 12, fact_ is 50 and x = 130 gives 2.6, truncated to 2.
    // The minimum is not added: the index counts from the left edge.
    if (index) *index = std::trunc(x / fact_);
    return 0;
}

float MonthSlider::indexAt(const platform::TouchSet &touches) const {
    float index = 0;
    if (!touches.empty()) stepMarkerXCloseToX_xIndex(touches.front()->locationInView(this).x, &index);
    return index;
}

void MonthSlider::touchesBegan(const platform::TouchSet &touches, platform::Event *) {
    if (touches.empty()) return;
    const platform::Point p = touches.front()->locationInView(this);
    validTouch_ = bounds().contains(p);
    if (!validTouch_) return;
    const float value = indexAt(touches);
    platform::tell<CVSliderDelegate>(delegate_, Selector("cvSliderBeginValueChange:value:"),
                                     [&](CVSliderDelegate &d) { d.cvSliderBeginValueChange_value(*this, value); });
}

void MonthSlider::touchesMoved(const platform::TouchSet &touches, platform::Event *) {
    if (!validTouch_) return;
    // No bounds check here: a finger that slides out of the strip still reports, clamped to the
    // nearer edge when stepped.
    const float value = indexAt(touches);
    platform::tell<CVSliderDelegate>(delegate_, Selector("cvSliderValueChanging:value:"),
                                     [&](CVSliderDelegate &d) { d.cvSliderValueChanging_value(*this, value); });
}

void MonthSlider::touchesEnded(const platform::TouchSet &touches, platform::Event *) {
    if (!validTouch_) return;
    const float value = indexAt(touches);
    platform::tell<CVSliderDelegate>(delegate_, Selector("cvSliderFinishValueChanged:value:"),
                                     [&](CVSliderDelegate &d) { d.cvSliderFinishValueChanged_value(*this, value); });
    // Cleared after the report, so the delegate still reads validTouch() as true during it.
    validTouch_ = false;
}
