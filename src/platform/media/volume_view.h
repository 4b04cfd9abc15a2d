// The system volume view. Its slider is the system's and is never drawn
// here; what the application uses is its one route button, whose alpha
// tells whether a route to another device is available (0: none, 1: some).
// The alpha is observable ("alpha"); the test driver or the host sets it
// for every volume view at once.
//
// The platform's private route classes ("MPAudioDeviceController",
// "MPAudioVideoRoutingPopoverController") do not exist here: looking them up
// by name gives nil, and tests may register fakes under those names.
#pragma once

#include <memory>

#include "platform/ui/button.h"
#include "platform/ui/view.h"

namespace platform {

class VolumeView : public View {
    PLATFORM_DECLARE_CLASS(VolumeView)
public:
    VolumeView();
    explicit VolumeView(const Rect &frame);

    bool showsVolumeSlider() const { return showsSlider_; }
    void setShowsVolumeSlider(bool s);
    bool showsRouteButton() const { return !routeButton_->isHidden(); }
    void setShowsRouteButton(bool s);
    // The route button, a subview from the first setting or the first move
    // into a window (subviews join a view that is already owned).
    const std::shared_ptr<Button> &routeButton();
    void didMoveToWindow() override;

    // For the driver and the host: whether routes are available, shown on
    // the route button of every volume view (and of those made later).
    static void setRoutesAvailable(bool available);
    static bool routesAvailable();

private:
    void build();
    void ensureButton();
    bool showsSlider_ = true;
    std::shared_ptr<Button> routeButton_;
};

} // namespace platform
