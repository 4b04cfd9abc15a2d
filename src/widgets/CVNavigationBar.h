// The kit's navigation bar: draws the configured background picture
// (imgNaviBK) and measures fNaviDefHeight high; and the factories of the
// styled bar buttons (back button, titled button with an optional icon,
// image-only button) built from the framework's look configuration when
// they are made. Main thread.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/ui/button.h"
#include "platform/ui/navigation_controller.h"

class CVNavigationController;

class CVNavigationBar : public platform::NavigationBar {
    PLATFORM_DECLARE_CLASS(CVNavigationBar)
public:
    // Takes the configured background, made stretchable by fNaviBKLeftCap
    // and fNaviBKTopCap (whole points).
    CVNavigationBar();
    void initWithCoder(const platform::LayoutNode &node) override;

    const platform::ImagePtr &imgBK() const { return imgBK_; }
    // Flips the context about fNaviDefHeight and draws the whole bitmap
    // scaled into rect (the caps play no part): upright when the bar is
    // fNaviDefHeight high.
    void drawRect(const platform::Rect &rect) override;
    // (own width, fNaviDefHeight) whatever is asked.
    platform::Size sizeThatFits(platform::Size size) const override;

    // The first object of the resource bundle's layout file "CVNavigationBar"
    // (a CVNavigationController whose bar is a CVNavigationBar); nullptr
    // when the file is missing or holds something else.
    static std::shared_ptr<CVNavigationController> createControllerForMe();

    using Name = std::optional<std::string>;
    // A back button: nullptr for an empty title.
    static std::shared_ptr<platform::BarButtonItem> createBackButtonForMe(const std::string &title,
                                                                         const platform::ObjectPtr &target,
                                                                         platform::Selector action);
    // A titled button, with the icons only when the normal one is named;
    // nullptr for an empty title.
    static std::shared_ptr<platform::BarButtonItem> createBarButtonForMe(const std::string &title, const Name &iconNor,
                                                                        const Name &iconDown, const Name &iconDisabled,
                                                                        const platform::ObjectPtr &target,
                                                                        platform::Selector action);
    // A button of imgSize centred in a plain btnSize container; no
    // configuration read, no width adjustment.
    static std::shared_ptr<platform::BarButtonItem> createImgButtonForMe(const Name &img, const Name &imgDown,
                                                                        const Name &imgDisabled,
                                                                        platform::Size imgSize,
                                                                        platform::Size btnSize,
                                                                        const platform::ObjectPtr &target,
                                                                        platform::Selector action);
    // The title for the normal, highlighted, disabled and selected states,
    // then the width again.
    static void setBackButtonTitle(const std::string &title, const std::shared_ptr<platform::BarButtonItem> &item);
    static void setBarButtonTitle(const std::string &title, const Name &iconNor, const Name &iconDown,
                                  const std::shared_ptr<platform::BarButtonItem> &item);
    // Width and title insets of a back button from its title's width t,
    // P = fNaviBackBtnLeftCap and M = fNaviBackBtnMaxWidth.
    static void adjustBackItemWidth(const std::shared_ptr<platform::BarButtonItem> &item);
    // Width, image and title insets of a titled button from t, H =
    // fNaviBtnDefHeight, P = fNaviBtnLeftCap, M = fNaviBtnMaxWidth.
    static void adjustBarItemWidth(const std::shared_ptr<platform::BarButtonItem> &item);

private:
    platform::ImagePtr imgBK_;
};
