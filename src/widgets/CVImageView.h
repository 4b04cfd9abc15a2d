// One picture shown aspect-fitted and centred: the inner image view gets
// half the picture's size scaled to the view's width or height, whichever
// it reaches first. Laid out only when a picture is set; a later change of
// the view's size leaves the inner view as it was. A missing or empty
// picture hides the inner view. Main thread.
#pragma once

#include <memory>

#include "platform/ui/image_view.h"

class CVImageView : public platform::View {
    PLATFORM_DECLARE_CLASS(CVImageView)
public:
    CVImageView();
    explicit CVImageView(const platform::Rect &frame);

    // The inner image view, made on first use (clear, added as subview).
    const std::shared_ptr<platform::ImageView> &imageView();
    // The inner view's picture (nullptr before any).
    platform::ImagePtr image() const { return imageView_ ? imageView_->image() : nullptr; }
    void setImage(platform::ImagePtr image);

private:
    std::shared_ptr<platform::ImageView> imageView_;
};
