// The player's image-skinned horizontal slider: a control with a signed
// 64-bit range and value, drawn from pictures only (an optional background,
// a track that fills up to the thumb's centre, and a thumb per state), that
// follows one finger and tells a delegate (LumoSliderDelegate). The screen
// uses it for the horizontal volume slider and, through LumoProgressSlider,
// for the playing position; the local music player for both.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/ui/control.h"

class LumoSlider;

// What a slider tells; each call only when the delegate declares it
// ("lumoSliderValueChanged:value:", "lumoSliderTouchesBegan:",
// "lumoSliderTouchesMoved:", "lumoSliderTouchesEnded:",
// "lumoSliderTouchesCancelled:"). The value is an unsigned 32-bit number made
// of the low 32 bits of the slider's value.
class LumoSliderDelegate {
public:
    virtual ~LumoSliderDelegate() = default;
    virtual void lumoSliderValueChanged(LumoSlider &slider, const platform::Value &value) = 0;
    virtual void lumoSliderTouchesBegan(LumoSlider &) {}
    virtual void lumoSliderTouchesMoved(LumoSlider &) {}
    virtual void lumoSliderTouchesEnded(LumoSlider &) {}
    virtual void lumoSliderTouchesCancelled(LumoSlider &) {}
};

class LumoSlider : public platform::Control {
    PLATFORM_DECLARE_CLASS(LumoSlider)
public:
    LumoSlider();
    explicit LumoSlider(const platform::Rect &frame);
    ~LumoSlider() override;

    int64_t minimumValue() const { return minimumValue_; }
    int64_t maximumValue() const { return maximumValue_; }
    int64_t value() const { return value_; }
    // Store only: neither clamps the value nor redraws.
    void setMinimumValue(int64_t v) { minimumValue_ = v; }
    void setMaximumValue(int64_t v) { maximumValue_ = v; }
    // A different value is stored clamped to the range, and the slider redraws.
    void setValue(int64_t v);

    uint32_t thumbState() const { return thumbState_; }
    void setThumbState(uint32_t s) { thumbState_ = s; }
    bool isContinuous() const { return continuous_; }
    void setContinuous(bool c) { continuous_ = c; }
    bool bVSliderCtrl() const { return bVSliderCtrl_; }
    void setBVSliderCtrl(bool b) { bVSliderCtrl_ = b; }
    uint32_t widthThumb() const { return widthThumb_; }
    uint32_t heightThumb() const { return heightThumb_; }
    void setWidthThumb(uint32_t w) { widthThumb_ = w; }
    void setHeightThumb(uint32_t h) { heightThumb_ = h; }
    // Recomputed, stored and returned: the zero rectangle while no thumb
    // picture is set.
    platform::Rect thumbRect();
    void setThumbRect(const platform::Rect &r) { thumbRect_ = r; }

    const platform::ImagePtr &imageBg() const { return imageBg_; }
    const platform::ImagePtr &imageTrackBg() const { return imageTrackBg_; }
    const platform::ImagePtr &imageThumbNormal() const { return imageThumbNormal_; }
    const platform::ImagePtr &imageThumbHighlighted() const { return imageThumbHighlighted_; }
    const platform::ImagePtr &imageThumbDisable() const { return imageThumbDisable_; }
    void setImageBg(platform::ImagePtr i) { imageBg_ = std::move(i); }
    void setImageTrackBg(platform::ImagePtr i) { imageTrackBg_ = std::move(i); }
    // Also sets the thumb's size: half the picture's, truncated.
    void setImageThumbNormal(platform::ImagePtr i);
    void setImageThumbHighlighted(platform::ImagePtr i) { imageThumbHighlighted_ = std::move(i); }
    void setImageThumbDisable(platform::ImagePtr i) { imageThumbDisable_ = std::move(i); }

    // Held weakly.
    void setDelegate(const std::weak_ptr<platform::Object> &d) { delegate_ = d; }
    std::shared_ptr<platform::Object> delegate() const { return delegate_.lock(); }

    void drawRect(const platform::Rect &rect) override;
    void touchesBegan(const platform::TouchSet &touches, platform::Event *event) override;
    void touchesMoved(const platform::TouchSet &touches, platform::Event *event) override;
    void touchesEnded(const platform::TouchSet &touches, platform::Event *event) override;
    void touchesCancelled(const platform::TouchSet &touches, platform::Event *event) override;

    // The thumb's offset from the left for the value: single precision,
    // truncated; 0 for an empty range. A slider no wider than its thumb
    // counts as an empty range (its track has no length to divide).
    float thumbOffset() const;
    bool isEmptyRange() const;

protected:
    void initLumoSlider();
    void deallocLumoSlider();
    // Draws the thumb for the state into thumbRect (the last drawing step).
    void drawThumb(platform::GraphicsContext &ctx);
    // A stretchable picture (left cap 6, top cap 0) drawn into r.
    static void drawStretched(platform::GraphicsContext &ctx, const platform::ImagePtr &image, const platform::Rect &r);
    // The touch's x in the slider's coordinates.
    float touchX(const platform::TouchSet &touches) const;
    void tellValueChanged();

    int64_t minimumValue_ = 0, maximumValue_ = 0, value_ = 0;
    uint32_t thumbState_ = 0;
    bool continuous_ = true, bVSliderCtrl_ = false;
    uint32_t widthThumb_ = 0, heightThumb_ = 0;
    platform::Rect thumbRect_;
    platform::ImagePtr imageBg_, imageTrackBg_, imageThumbNormal_, imageThumbHighlighted_, imageThumbDisable_;
    std::weak_ptr<platform::Object> delegate_;
};
