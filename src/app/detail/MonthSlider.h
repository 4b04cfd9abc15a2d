// A horizontal strip that turns touches into whole slot indexes and reports
// them to its delegate. It draws nothing itself: the delegate adds the
// background and the thumb when asked to decorate, and moves them in answer
// to the indexes it hears. The episode chooser uses it with twelve slots to
// pick a month of the selected year. Main thread.
#pragma once

#include <memory>

#include "platform/ui/view.h"

class MonthSlider;

// What the slider tells its delegate; every method is optional (an object
// declares the ones it implements).
class CVSliderDelegate {
public:
    virtual ~CVSliderDelegate() = default;
    virtual void cvSliderDecorateBackground(MonthSlider &) {}
    virtual void cvSliderBeginValueChange_value(MonthSlider &, float) {}
    virtual void cvSliderValueChanging_value(MonthSlider &, float) {}
    virtual void cvSliderFinishValueChanged_value(MonthSlider &, float) {}
};

class MonthSlider : public platform::View {
    PLATFORM_DECLARE_CLASS(MonthSlider)
public:
    MonthSlider();
    explicit MonthSlider(const platform::Rect &frame);
    void initWithCoder(const platform::LayoutNode &node) override;

    float minimumValue() const { return minimumValue_; }
    void setMinimumValue(float v) { minimumValue_ = v; }
    float maximumValue() const { return maximumValue_; }
    void setMaximumValue(float v) { maximumValue_ = v; }
    bool bStep() const { return bStep_; }
    void setBStep(bool b) { bStep_ = b; }
    platform::ObjectPtr delegate() const { return delegate_.lock(); }
    void setDelegate(const platform::ObjectPtr &d) { delegate_ = d; }

    // Asks the delegate to decorate, then takes the touch range from the
    // bounds and the points per value unit from minimum and maximum; call
    // it once both are set.
    void decorateViews();
    // Stepped: x clamped into the touch range and *index = x / fact
    // truncated, result 0. Otherwise *index = x and the result is x.
    float stepMarkerXCloseToX_xIndex(float x, float *index) const;
    // The slider keeps no value of its own.
    void setCurrentValue(float) {}

    bool validTouch() const { return validTouch_; }
    float leftPosition() const { return leftPosition_; }
    float rightPosition() const { return rightPosition_; }
    float fact() const { return fact_; }
    float subFact() const { return subFact_; }

    void touchesBegan(const platform::TouchSet &touches, platform::Event *event) override;
    void touchesMoved(const platform::TouchSet &touches, platform::Event *event) override;
    void touchesEnded(const platform::TouchSet &touches, platform::Event *event) override;

private:
    void commonInit();
    float indexAt(const platform::TouchSet &touches) const;

    float minimumValue_ = 0, maximumValue_ = 0;
    bool bStep_ = true;
    bool validTouch_ = false;
    float leftPosition_ = 0, rightPosition_ = 0;
    float fact_ = 0, subFact_ = 0;
    std::weak_ptr<platform::Object> delegate_;
};
