// A stepped page picker: a row of equally spaced marks, one per page (at
// most 20, centred in the slider), a thumb on the mark of the current page
// titled with its page number, and a pop-up over the thumb while a finger
// drags. The thumb snaps to the mark at or before the finger (the next one
// only within 2 % of a step from it). The owner, its delegate, supplies the
// mark picture, the thumb and the pop-up, hears a drag begin, move and end,
// and moves the thumb itself with setCurrentValue afterwards. A touch that
// begins outside the marks' rectangle (30 points of slack at the ends) is
// ignored for its whole course; a cancelled touch hides the pop-up,
// deselects the thumb and reports nothing. Main thread.
#pragma once

#include <memory>

#include "platform/ui/button.h"
#include "platform/ui/image_view.h"
#include "platform/ui/view.h"

class ChannelSlider;

// Each method is asked with respondsTo first ("sliderBackgroundImageView:",
// "sliderButton:", "sliderPopoverButton:", "sliderBeginValueChange:value:",
// "sliderValueChanging:value:", "sliderFinishValueChanged:value:").
class ChannelSliderDelegate {
public:
    virtual ~ChannelSliderDelegate() = default;
    virtual std::shared_ptr<platform::ImageView> sliderBackgroundImageView(ChannelSlider &) = 0;
    virtual std::shared_ptr<platform::Button> sliderButton(ChannelSlider &) = 0;
    virtual std::shared_ptr<platform::Button> sliderPopoverButton(ChannelSlider &) = 0;
    virtual void sliderBeginValueChange_value(ChannelSlider &, float) = 0;
    virtual void sliderValueChanging_value(ChannelSlider &, float) = 0;
    virtual void sliderFinishValueChanged_value(ChannelSlider &, float) = 0;
};

class ChannelSlider : public platform::View {
    PLATFORM_DECLARE_CLASS(ChannelSlider)
public:
    static constexpr int kMaxMarks = 20;
    static constexpr platform::CGFloat kTouchSlack = 30;
    static constexpr double kPopoverHideDelay = 0.1;

    ChannelSlider();
    explicit ChannelSlider(const platform::Rect &frame);

    float minimumValue() const { return minimumValue_; }
    void setMinimumValue(float v) { minimumValue_ = v; }
    float maximumValue() const { return maximumValue_; }
    void setMaximumValue(float v) { maximumValue_ = v; }
    float gapOfBackgroundCircleImage() const { return gap_; }
    void setGapOfBackgroundCircleImage(float g) { gap_ = g; }
    // Held weakly: the delegate owns the slider.
    platform::ObjectPtr delegate() const { return delegate_.lock(); }
    void setDelegate(const platform::ObjectPtr &d) { delegate_ = d; }

    void resize();
    float currentValue() const { return currentValue_; }
    void setCurrentValue(float value);
    // The snapped offset from the first mark for x; the step index in *index
    // (unchanged when there is no step).
    float stepMarkerXCloseToX(float x, float *index) const;
    void hideSliderPopoverButton();
    void resetSlider();

    void touchesBegan(const platform::TouchSet &touches, platform::Event *event) override;
    void touchesMoved(const platform::TouchSet &touches, platform::Event *event) override;
    void touchesEnded(const platform::TouchSet &touches, platform::Event *event) override;
    void touchesCancelled(const platform::TouchSet &touches, platform::Event *event) override;

    float leftPosition() const { return leftPosition_; }
    float rightPosition() const { return rightPosition_; }
    float fact() const { return fact_; }
    const platform::Rect &rectValidTouch() const { return rectValidTouch_; }
    const std::shared_ptr<platform::Button> &sliderButton() const { return sliderButton_; }
    const std::shared_ptr<platform::Button> &sliderPopoverButton() const { return sliderPopoverButton_; }
    const std::vector<std::shared_ptr<platform::ImageView>> &marks() const { return marks_; }

private:
    static void registerMethods();
    float snap(const platform::TouchSet &touches);

    float minimumValue_ = 0, maximumValue_ = 0, gap_ = 0;
    std::weak_ptr<platform::Object> delegate_;
    float currentValue_ = 0;
    float leftPosition_ = 0, rightPosition_ = 0, fact_ = 0;
    platform::Rect rectValidTouch_;
    bool validTouch_ = false;
    std::shared_ptr<platform::Button> sliderButton_, sliderPopoverButton_;
    std::vector<std::shared_ptr<platform::ImageView>> marks_;
};
