// The spinning activity indicator: 37 x 37 points in the large white style,
// 20 x 20 in the white and grey ones. Hidden while stopped unless told
// otherwise; its spokes turn on the main loop's clock.
#pragma once

#include <optional>

#include "platform/foundation/run_loop.h"
#include "platform/ui/view.h"

namespace platform {

enum class ActivityIndicatorStyle { WhiteLarge = 0, White = 1, Gray = 2 };

class ActivityIndicatorView : public View {
    PLATFORM_DECLARE_CLASS(ActivityIndicatorView)
public:
    explicit ActivityIndicatorView(ActivityIndicatorStyle style = ActivityIndicatorStyle::White);

    ActivityIndicatorStyle style() const { return style_; }
    void setStyle(ActivityIndicatorStyle s); // resizes the view to the style's size
    const std::optional<Color> &color() const { return color_; }
    void setColor(std::optional<Color> c);
    bool hidesWhenStopped() const { return hidesWhenStopped_; }
    void setHidesWhenStopped(bool h);

    virtual void startAnimating();
    virtual void stopAnimating();
    bool isAnimating() const { return animating_; }

    void drawLayer(Layer &layer, GraphicsContext &ctx) override;

private:
    ActivityIndicatorStyle style_;
    std::optional<Color> color_;
    bool hidesWhenStopped_ = true;
    bool animating_ = false;
    TimePoint started_{};
};

} // namespace platform
