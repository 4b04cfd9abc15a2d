// The slider and the switch.
//
// A slider shows its track as two image views (the filled part up to the
// thumb's centre, and the rest) and its thumb as a third (made at the first
// layout or image), each with an image
// per state (falling back to the normal state's; plain drawn ones when none
// is set). A touch that begins on the thumb (or within 10 pt beside it)
// drags it, keeping where it was grabbed; value-changed goes out with every
// change while continuous, or once at the lift otherwise. The rectangle
// methods are for subclasses to move the parts.
//
// A switch is 51 x 31 whatever frame it is given; a tap toggles it and sends
// value-changed.
#pragma once

#include <map>
#include <memory>
#include <optional>

#include "platform/ui/control.h"
#include "platform/ui/image_view.h"

namespace platform {

class Slider : public Control {
    PLATFORM_DECLARE_CLASS(Slider)
public:
    Slider();
    explicit Slider(const Rect &frame);

    float value() const { return value_; }
    // Kept within the range.
    virtual void setValue(float v, bool animated = false);
    float minimumValue() const { return min_; }
    void setMinimumValue(float v);
    float maximumValue() const { return max_; }
    void setMaximumValue(float v);
    bool isContinuous() const { return continuous_; }
    void setContinuous(bool c) { continuous_ = c; }

    void setMinimumTrackImage(ImagePtr image, unsigned state);
    ImagePtr minimumTrackImageForState(unsigned state) const;
    void setMaximumTrackImage(ImagePtr image, unsigned state);
    ImagePtr maximumTrackImageForState(unsigned state) const;
    void setThumbImage(ImagePtr image, unsigned state);
    ImagePtr thumbImageForState(unsigned state) const;
    // What shows for the state now (the plain ones when none is set).
    ImagePtr currentMinimumTrackImage() const;
    ImagePtr currentMaximumTrackImage() const;
    ImagePtr currentThumbImage() const;

    virtual Rect minimumValueImageRectForBounds(const Rect &bounds) const;
    virtual Rect maximumValueImageRectForBounds(const Rect &bounds) const;
    virtual Rect trackRectForBounds(const Rect &bounds) const;
    virtual Rect thumbRectForBounds(const Rect &bounds, const Rect &trackRect, float value) const;

    void layoutSubviews() override;
    Size sizeThatFits(Size size) const override;
    bool beginTrackingWithTouch(Touch &touch, Event *event) override;
    bool continueTrackingWithTouch(Touch &touch, Event *event) override;
    void endTrackingWithTouch(Touch *touch, Event *event) override;

protected:
    void stateChanged() override;

private:
    void refresh();
    // The three image views, made once the slider is owned.
    bool ensureParts();

    float value_ = 0, min_ = 0, max_ = 1;
    bool continuous_ = true;
    std::map<unsigned, ImagePtr> minTrack_, maxTrack_, thumb_;
    std::shared_ptr<ImageView> minView_, maxView_, thumbView_;
    CGFloat grab_ = 0;     // where the thumb was grabbed, from its centre
    float startValue_ = 0; // the value when the touch began
};

class Switch : public Control {
    PLATFORM_DECLARE_CLASS(Switch)
public:
    Switch();
    explicit Switch(const Rect &frame);

    bool isOn() const { return on_; }
    virtual void setOn(bool on, bool animated = false);
    const std::optional<Color> &onTintColor() const { return onTint_; }
    void setOnTintColor(std::optional<Color> c);
    const std::optional<Color> &tintColor() const { return tint_; }
    void setTintColor(std::optional<Color> c);
    const std::optional<Color> &thumbTintColor() const { return thumbTint_; }
    void setThumbTintColor(std::optional<Color> c);

    // The size stays 51 x 31.
    void setFrame(const Rect &frame) override;
    Size sizeThatFits(Size) const override { return {51, 31}; }
    void endTrackingWithTouch(Touch *touch, Event *event) override;
    void drawRect(const Rect &rect) override;

private:
    bool on_ = false;
    std::optional<Color> onTint_, tint_, thumbTint_;
};

} // namespace platform
