// A backdrop view that blurs what lies behind it: made from a layout file,
// it puts a translucent toolbar's layer under all its content where the
// device can blur (models that cannot, and systems before 7.0, get a plain
// clear view whose colour the panel sets instead). Main thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/ui/view.h"

class CPBlurView : public platform::View {
    PLATFORM_DECLARE_CLASS(CPBlurView)
public:
    CPBlurView() = default;
    explicit CPBlurView(const platform::Rect &frame) : View(frame) {}

    // NO on the model codes 10-13, 30-34 and 50-52; elsewhere YES from
    // system version 7.0.
    static bool isSupportBlur();

    // The set-up, only for a view from a layout file: with blur, a toolbar
    // of the bounds (bar style 0, clipping) whose layer becomes the lowest
    // sublayer, kept as backgroundView; in every case a clear background.
    void awakeFromNib() override;
    // The colour shows only where blur is not supported.
    void setBackgroundColorInNotSupportBlur(const platform::Color &color);
    // The other backdrop: an image view of the bounds with "blur_placeholder".
    void initBackgroundForIOS6();

    const std::shared_ptr<platform::View> &backgroundView() const { return backgroundView_; }
    // Stored only.
    int32_t barStyle() const { return barStyle_; }
    void setBarStyle(int32_t s) { barStyle_ = s; }
    const std::string &backgroundImageName() const { return backgroundImageName_; }
    void setBackgroundImageName(const std::string &n) { backgroundImageName_ = n; }

private:
    std::shared_ptr<platform::View> backgroundView_;
    int32_t barStyle_ = 0;
    std::string backgroundImageName_;
};
