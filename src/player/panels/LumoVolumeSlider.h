// The player's two volume sliders: the platform slider with the player's
// pictures and thumb geometry. LumoVolumeSlider stands upright (turned three
// quarters of a turn, so the minimum is at the bottom and the value grows
// upwards); LumoVolumeSliderH lies flat with its own track and thumb
// pictures. Range, value and events are the platform slider's.
//
// After every layout the slider's own image views are 9 points high and
// image views one level deeper 8, whatever the slider's height.
#pragma once

#include "platform/ui/image_view.h"
#include "platform/ui/slider.h"

// Made by code with a frame, or by the interface file (the set-up then runs
// once the file has given the frame, before the turn is applied).
class LumoVolumeSlider : public platform::Slider {
    PLATFORM_DECLARE_CLASS(LumoVolumeSlider)
public:
    LumoVolumeSlider();
    explicit LumoVolumeSlider(const platform::Rect &frame);
    void initWithCoder(const platform::LayoutNode &node) override;

    platform::Rect thumbRectForBounds(const platform::Rect &bounds, const platform::Rect &trackRect,
                                      float value) const override;
    platform::Rect maximumValueImageRectForBounds(const platform::Rect &bounds) const override;
    void layoutSubviews() override;
    // Image views only: origin and width kept, height 9 (NO) or 8 (YES).
    static void resizeImageView(platform::View &view, bool bSubView);
    // The heights after a layout, for both sliders.
    static void resizeVolumeSliderParts(platform::View &slider);

private:
    void _init();
    bool inited_ = false;
};

class LumoVolumeSliderH : public platform::Slider {
    PLATFORM_DECLARE_CLASS(LumoVolumeSliderH)
public:
    LumoVolumeSliderH();
    explicit LumoVolumeSliderH(const platform::Rect &frame);
    void initWithCoder(const platform::LayoutNode &node) override;

    platform::Rect thumbRectForBounds(const platform::Rect &bounds, const platform::Rect &trackRect,
                                      float value) const override;
    platform::Rect maximumValueImageRectForBounds(const platform::Rect &bounds) const override;
    void layoutSubviews() override;

private:
    void _init();
    bool inited_ = false;
};

namespace lumo_player_ui {
// The volume sliders, the loading views and the side panel's models.
void registerVolumeLoadingClasses();
} // namespace lumo_player_ui
