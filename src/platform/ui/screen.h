// Screens. The main screen is 1024 x 768 points at scale 1 (scale settable).
// Its bounds are reported portrait (768 x 1024) below system version 8.0, as
// the platform did; callers take the larger side as the width. The
// application frame equals the bounds: the status bar takes no space.
// External screens come and go only through the test driver, with the
// "UIScreenDidConnectNotification" and "UIScreenDidDisconnectNotification"
// notifications (the screen as their object and their value). An external
// screen offers its modes (pixel sizes); its bounds follow the current one.
#pragma once

#include <memory>
#include <vector>

#include "platform/foundation/object.h"
#include "platform/gfx/geometry.h"

namespace platform {

class ScreenMode : public Object {
    PLATFORM_DECLARE_CLASS(ScreenMode)
public:
    explicit ScreenMode(Size size = {}) : size_(size) {}
    Size size() const { return size_; } // in pixels

private:
    Size size_;
};

class Screen : public Object {
    PLATFORM_DECLARE_CLASS(Screen)
public:
    static std::shared_ptr<Screen> mainScreen();
    static std::vector<std::shared_ptr<Screen>> screens(); // the main screen first

    Rect bounds() const;
    Rect applicationFrame() const { return bounds(); }
    CGFloat scale() const;
    // The size of the current mode in pixels: the bounds times the scale.
    Size currentModeSize() const;
    bool isMain() const { return main_; }

    // The modes the screen offers, and the current one (the main screen
    // offers its one mode).
    std::vector<std::shared_ptr<ScreenMode>> availableModes() const;
    std::shared_ptr<ScreenMode> currentMode() const;
    // A mode of availableModes becomes current (others are ignored).
    void setCurrentMode(const std::shared_ptr<ScreenMode> &mode);

    // For the driver: an external screen of size points at scale, offering
    // the modes (pixel sizes; none: the one of size x scale), the first
    // current; and its removal.
    static std::shared_ptr<Screen> connectExternal(Size size, CGFloat scale, const std::vector<Size> &modes = {});
    static void disconnect(const std::shared_ptr<Screen> &screen);

    Screen(bool main, Size size, CGFloat scale) : main_(main), size_(size), scale_(scale) {}

private:
    bool main_;
    Size size_;      // external screens only; the main one reads the device's facts
    CGFloat scale_;
    std::vector<std::shared_ptr<ScreenMode>> modes_; // external screens only
    std::shared_ptr<ScreenMode> current_;
};

} // namespace platform
