// The playing-position slider: a LumoSlider that also draws how far the
// medium is buffered (a second bar under the played part) and carries the
// time pop-up its owner shows over the thumb while the user drags it.
// Range and value are seconds of the medium.
#pragma once

#include <string>

#include "player/panels/LumoPopoverView.h"
#include "player/panels/LumoSlider.h"

class LumoProgressSlider : public LumoSlider {
    PLATFORM_DECLARE_CLASS(LumoProgressSlider)
public:
    LumoProgressSlider();
    explicit LumoProgressSlider(const platform::Rect &frame);
    ~LumoProgressSlider() override;

    int64_t bufferValue() const { return bufferValue_; }
    // A different value is stored clamped to the range, and the slider redraws.
    void setBufferValue(int64_t v);
    const platform::ImagePtr &imageBufferBg() const { return imageBufferBg_; }
    void setImageBufferBg(platform::ImagePtr i) { imageBufferBg_ = std::move(i); }

    // The pop-up: its bottom edge on the thumb's top edge, 20 points wider on
    // each side, showing the value as "hh:mm:ss".
    void positionAndUpdatePopupTimeView();
    // Alpha to 1 (in) or 0 (out) over 0.5 s.
    void fadePopupTimeViewInAndOut(bool fadeIn);
    // The pop-up (a subview from the slider's first layout or use).
    const std::shared_ptr<LumoPopoverView> &popupTimeView();

    // "%02d:%02d:%02d" of whole seconds (hours not limited to two digits).
    static std::string formatTime(double seconds);

    void drawRect(const platform::Rect &rect) override;
    void layoutSubviews() override;
    void didMoveToWindow() override;

private:
    void attachPopup();
    void initLumoProgressSlider();
    int64_t bufferValue_ = 0;
    platform::ImagePtr imageBufferBg_;
    std::shared_ptr<LumoPopoverView> _scrubTimeView;
};
