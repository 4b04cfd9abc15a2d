// A progress bar: a track and the done part from the left, in tint colours
// or stretched pictures. Progress is clamped to 0...1.
#pragma once

#include <optional>

#include "platform/ui/view.h"

namespace platform {

enum class ProgressViewStyle { Default = 0, Bar = 1 };

class ProgressView : public View {
    PLATFORM_DECLARE_CLASS(ProgressView)
public:
    explicit ProgressView(ProgressViewStyle style = ProgressViewStyle::Default);

    float progress() const { return progress_; }
    virtual void setProgress(float p, bool animated = false);
    ProgressViewStyle style() const { return style_; }
    const std::optional<Color> &progressTintColor() const { return progressTint_; }
    void setProgressTintColor(std::optional<Color> c);
    const std::optional<Color> &trackTintColor() const { return trackTint_; }
    void setTrackTintColor(std::optional<Color> c);
    const ImagePtr &progressImage() const { return progressImage_; }
    void setProgressImage(ImagePtr i);
    const ImagePtr &trackImage() const { return trackImage_; }
    void setTrackImage(ImagePtr i);

    void drawRect(const Rect &rect) override;

private:
    ProgressViewStyle style_;
    float progress_ = 0;
    std::optional<Color> progressTint_, trackTint_;
    ImagePtr progressImage_, trackImage_;
};

} // namespace platform
