// A container whose background looks frosted. Layout files place it: after
// loading it puts the platform's translucent toolbar (from system version
// 7.0 on; its layer, clipped with 2-point rounded corners, lowest of the
// view's own layer) or, on older systems, an image view of the picture
// "channel_type_background.png" (the lowest subview) behind its content,
// and clears its own background colour. Made in code it has no background. Main thread.
#pragma once

#include <memory>
#include <string>

#include "platform/ui/view.h"

class CVBlurView : public platform::View {
    PLATFORM_DECLARE_CLASS(CVBlurView)
public:
    CVBlurView();
    explicit CVBlurView(const platform::Rect &frame);

    // After loading from a layout file: builds the background.
    void awakeFromNib() override;

    // The view that draws the background (nullptr until built).
    const std::shared_ptr<platform::View> &backgroundView() const { return backgroundView_; }
    // Stored only; the background does not use it.
    const std::string &backgroundImageName() const { return backgroundImageName_; }
    void setBackgroundImageName(const std::string &name) { backgroundImageName_ = name; }

private:
    void _init();

    std::shared_ptr<platform::View> backgroundView_;
    std::string backgroundImageName_;
};
