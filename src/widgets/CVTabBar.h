// The kit's tab bar: draws the configured background (imgTabBarBK, made
// stretchable by fTabBarBKLeftCap and fTabBarBKTopCap in whole points)
// flipped about fTabBarDefHeight, measures fTabBarDefHeight high; and the
// replacement of every tab bar item's title and image setters, which keep
// what the items have, so that only the controller's own views show.
#pragma once

#include <memory>

#include "platform/ui/tab_bar_controller.h"

class CVTabBarController;

class CVTabBar : public platform::TabBar {
    PLATFORM_DECLARE_CLASS(CVTabBar)
public:
    CVTabBar();
    explicit CVTabBar(const platform::Rect &frame);
    void initWithCoder(const platform::LayoutNode &node) override;

    const platform::ImagePtr &imgBK() const { return imgBK_; }
    // Moves the origin down by fTabBarDefHeight, flips, and draws the
    // background's bitmap into rect: upright when the bar is that high.
    void drawRect(const platform::Rect &rect) override;
    // (own width, fTabBarDefHeight) whatever is asked.
    platform::Size sizeThatFits(platform::Size size) const override;

    // The first object of the resource bundle's layout file "CVTabBar";
    // nullptr when missing or of another class.
    static std::shared_ptr<CVTabBarController> createControllerForMe();

    // Every tab bar item's setTitle and setImage accept and do nothing.
    static void installItemSetterHooks();

private:
    void loadBackground();
    platform::ImagePtr imgBK_;
};
