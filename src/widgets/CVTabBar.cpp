/*
 * Draws the tab bar's configured background and reports a configured height. The picture is
 * fetched and made stretchable when a bar is constructed, and again when a layout file fills it;
 * drawRect only paints what was kept. The height, by contrast, is read from the configuration at
 * each call.
 */
#include "widgets/CVTabBar.h"

#include "framework/CV/CVFramework.h"
#include "widgets/CVBarWidgets.h"
#include "widgets/CVTabBarController.h"

PLATFORM_DEFINE_CLASS(CVTabBar, platform::TabBar)

CVTabBar::CVTabBar() { loadBackground(); }

CVTabBar::CVTabBar(const platform::Rect &frame) : TabBar(frame) { loadBackground(); }

void CVTabBar::initWithCoder(const platform::LayoutNode &node) {
    TabBar::initWithCoder(node);
    loadBackground();
}

void CVTabBar::loadBackground() {
    const CVFrameworkConfig &config = *CVFramework::getConfig();
    const _tagSCVValueConfig v = config.CVVC();
    // An unset name, an empty one and a picture that is not found all end the same way: imgBK_ is
    // null.
    platform::ImagePtr picture =
        config.imgTabBarBK() && !config.imgTabBarBK()->empty() ? platform::Image::named(*config.imgTabBarBK()) : nullptr;
    imgBK_ = picture ? picture->stretchableImage(static_cast<int>(v.fTabBarBKLeftCap), static_cast<int>(v.fTabBarBKTopCap))
                     : nullptr;
}

void CVTabBar::drawRect(const platform::Rect &rect) {
    lumo_widgets::drawBarBackgroundFlipped(rect, imgBK_, CVFramework::getConfig()->CVVC().fTabBarDefHeight);
}

platform::Size CVTabBar::sizeThatFits(platform::Size) const {
    return {frame().width(), CVFramework::getConfig()->CVVC().fTabBarDefHeight};
}

std::shared_ptr<CVTabBarController> CVTabBar::createControllerForMe() {
    return std::dynamic_pointer_cast<CVTabBarController>(lumo_widgets::firstObjectOfResourceFile("CVTabBar"));
}

void CVTabBar::installItemSetterHooks() {
    platform::TabBarItem::setSetterHooks({[](platform::TabBarItem &, const std::string &) {},
                                          [](platform::TabBarItem &, const platform::ImagePtr &) {}});
}
