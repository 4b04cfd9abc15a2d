/*
 * Draws and sizes the bar from the framework's look configuration and builds the bar button items
 * that go on it. The two titled factories share one path: a button gets its font, title and
 * pictures, then its action, is wrapped as an item's custom view, and goes to the matching adjust
 * function, which measures the title and sets width and insets. The title setters enter the same
 * path at the adjust step, so the width follows a changed title. The configuration is read again
 * at each call, except for the background picture, which is kept in imgBK_.
 */
#include "widgets/CVNavigationBar.h"

#include <cmath>

#include "framework/CV/CVFramework.h"
#include "platform/gfx/text.h"
#include "widgets/CVBarWidgets.h"
#include "widgets/CVNavigationController.h"
#include "widgets/UIView+x.h"

using platform::BarButtonItem;
using platform::Button;
using platform::CGFloat;
using platform::ImagePtr;
using platform::Rect;

PLATFORM_DEFINE_CLASS(CVNavigationBar, platform::NavigationBar)

namespace {

// An absent name and an empty one both give a null picture, so an unset configuration entry means
// no picture rather than a lookup under an empty name.
ImagePtr naviImageNamed(const std::optional<std::string> &name) {
    return name && !name->empty() ? platform::Image::named(*name) : nullptr;
}

// The casts drop the fraction of a cap: 10.7 becomes 10. A null image passes through as null.
ImagePtr naviStretchable(const ImagePtr &image, float leftCap, float topCap) {
    return image ? image->stretchableImage(static_cast<int>(leftCap), static_cast<int>(topCap)) : nullptr;
}

// Null for a missing item, an item without a custom view, and a custom view that is no button,
// such as the container made by createImgButtonForMe. The setters and adjusters below return early
// on it.
std::shared_ptr<Button> naviButtonOf(const std::shared_ptr<BarButtonItem> &item) {
    return item ? std::dynamic_pointer_cast<Button>(item->customView) : nullptr;
}

// The title measured on one line in the title label's font; 0 without text.
CGFloat naviTitleWidth(Button &button) {
    // The text of the normal state stands for the others, so the title has to be set before a
    // width is adjusted.
    const std::string title = button.titleForState(platform::kControlStateNormal);
    return title.empty() ? 0 : platform::measureText(title, button.titleLabel()->font()).width;
}

// The shrink flag is written in both directions because the same button comes through again with a
// new title: after a long one, a short title must switch the shrinking off.
void naviOneLine(Button &button, bool shrink) {
    button.titleLabel()->setNumberOfLines(1);
    button.titleLabel()->setAdjustsFontSizeToFitWidth(shrink);
}

// A bar button of the configured font and title colour with the title, and
// the two background pictures (normal, pressed) made stretchable by the caps.
std::shared_ptr<Button> naviTitledButton(const std::string &title, CGFloat height,
                                         const std::optional<std::string> &normal,
                                         const std::optional<std::string> &down, float leftCap, float topCap) {
    const CVFrameworkConfig &config = *CVFramework::getConfig();
    // The width of 50 is provisional; both callers replace it through their adjust function.
    auto button = std::make_shared<Button>(Rect{0, 0, 50, height});
    // The font must be in place before the adjustment, since the title is measured in the label's
    // font. Without a configured font the label keeps its own.
    if (config.fontNaviButton()) button->titleLabel()->setFont(*config.fontNaviButton());
    button->setTitle(title, platform::kControlStateNormal);
    if (config.clrNaviBtnText()) button->setTitleColor(*config.clrNaviBtnText(), platform::kControlStateNormal);
    button->setBackgroundImage(naviStretchable(naviImageNamed(normal), leftCap, topCap), platform::kControlStateNormal);
    button->setBackgroundImage(naviStretchable(naviImageNamed(down), leftCap, topCap),
                               platform::kControlStateHighlighted);
    return button;
}

// The view ends up in customView, which is where naviButtonOf looks for the button later.
std::shared_ptr<BarButtonItem> naviItemWith(const std::shared_ptr<platform::View> &view) {
    auto item = std::make_shared<BarButtonItem>();
    item->customView = view;
    return item;
}

} // namespace

CVNavigationBar::CVNavigationBar() {
    const CVFrameworkConfig &config = *CVFramework::getConfig();
    const _tagSCVValueConfig v = config.CVVC();
    imgBK_ = naviStretchable(naviImageNamed(config.imgNaviBK()), v.fNaviBKLeftCap, v.fNaviBKTopCap);
}

// Takes the background picture again once the base class has read the node, replacing the one from
// the constructor with what the configuration names at this moment.
void CVNavigationBar::initWithCoder(const platform::LayoutNode &node) {
    NavigationBar::initWithCoder(node);
    const CVFrameworkConfig &config = *CVFramework::getConfig();
    const _tagSCVValueConfig v = config.CVVC();
    imgBK_ = naviStretchable(naviImageNamed(config.imgNaviBK()), v.fNaviBKLeftCap, v.fNaviBKTopCap);
}

void CVNavigationBar::drawRect(const Rect &rect) {
    // The flip height is the configured one, read at each drawing, not the bar's actual height.
    lumo_widgets::drawBarBackgroundFlipped(rect, imgBK_, CVFramework::getConfig()->CVVC().fNaviDefHeight);
}

platform::Size CVNavigationBar::sizeThatFits(platform::Size) const {
    return {frame().width(), CVFramework::getConfig()->CVVC().fNaviDefHeight};
}

std::shared_ptr<CVNavigationController> CVNavigationBar::createControllerForMe() {
    return std::dynamic_pointer_cast<CVNavigationController>(lumo_widgets::firstObjectOfResourceFile("CVNavigationBar"));
}

std::shared_ptr<BarButtonItem> CVNavigationBar::createBackButtonForMe(const std::string &title,
                                                                      const platform::ObjectPtr &target,
                                                                      platform::Selector action) {
    if (title.empty()) return nullptr;
    const CVFrameworkConfig &config = *CVFramework::getConfig();
    const _tagSCVValueConfig v = config.CVVC();
    auto button = naviTitledButton(title, v.fNaviBtnDefHeight, config.imgNaviBackBtnNormal(), config.imgNaviBackBtnDown(),
                                   v.fNaviBackBtnLeftCap, v.fNaviBackBtnTopCap);
    button->addTarget(target, action, platform::kControlEventTouchUpInside);
    auto item = naviItemWith(button);
    // The adjustment finds the button through the item, so it has to follow the wrapping.
    adjustBackItemWidth(item);
    return item;
}

std::shared_ptr<BarButtonItem> CVNavigationBar::createBarButtonForMe(const std::string &title, const Name &iconNor,
                                                                     const Name &iconDown, const Name &iconDisabled,
                                                                     const platform::ObjectPtr &target,
                                                                     platform::Selector action) {
    if (title.empty()) return nullptr;
    const CVFrameworkConfig &config = *CVFramework::getConfig();
    const _tagSCVValueConfig v = config.CVVC();
    auto button = naviTitledButton(title, v.fNaviBtnDefHeight, config.imgNaviBtnNormal(), config.imgNaviBtnDown(),
                                   v.fNaviBtnLeftCap, v.fNaviBtnTopCap);
    // The icons go on before the adjustment, which chooses between its icon and text-only layouts
    // by the button's current image. A pressed or disabled icon that is not named leaves that
    // state unset.
    if (iconNor) {
        button->setImage(naviImageNamed(iconNor), platform::kControlStateNormal);
        if (iconDown) button->setImage(naviImageNamed(iconDown), platform::kControlStateHighlighted);
        if (iconDisabled) button->setImage(naviImageNamed(iconDisabled), platform::kControlStateDisabled);
    }
    button->addTarget(target, action, platform::kControlEventTouchUpInside);
    auto item = naviItemWith(button);
    adjustBarItemWidth(item);
    return item;
}

std::shared_ptr<BarButtonItem> CVNavigationBar::createImgButtonForMe(const Name &img, const Name &imgDown,
                                                                     const Name &imgDisabled, platform::Size imgSize,
                                                                     platform::Size btnSize,
                                                                     const platform::ObjectPtr &target,
                                                                     platform::Selector action) {
    const CGFloat iw = imgSize.width, ih = imgSize.height, bw = btnSize.width, bh = btnSize.height;
    // Half the difference on each side centres the button: a 30 x 30 image in a 44 x 44 container
    // starts at (7, 7).
    auto button = std::make_shared<Button>(Rect{(bw - iw) / 2, (bh - ih) / 2, iw, ih});
    button->setBackgroundImage(naviImageNamed(img), platform::kControlStateNormal);
    if (imgDown) button->setBackgroundImage(naviImageNamed(imgDown), platform::kControlStateHighlighted);
    if (imgDisabled) button->setBackgroundImage(naviImageNamed(imgDisabled), platform::kControlStateDisabled);
    button->addTarget(target, action, platform::kControlEventTouchUpInside);
    // With the container as custom view, the item is ignored by the title setters and width
    // adjusters, which look for a button there.
    auto container = std::make_shared<platform::View>(Rect{0, 0, bw, bh});
    container->addSubview(button);
    return naviItemWith(container);
}

void CVNavigationBar::setBackButtonTitle(const std::string &title, const std::shared_ptr<BarButtonItem> &item) {
    auto button = naviButtonOf(item);
    if (!button) return;
    // The measured width comes from the normal title, so giving the other states the same text
    // keeps the width right whichever state shows.
    for (unsigned state : {platform::kControlStateNormal, platform::kControlStateHighlighted,
                           platform::kControlStateDisabled, platform::kControlStateSelected})
        button->setTitle(title, state);
    adjustBackItemWidth(item);
}

void CVNavigationBar::setBarButtonTitle(const std::string &title, const Name &iconNor, const Name &iconDown,
                                        const std::shared_ptr<BarButtonItem> &item) {
    auto button = naviButtonOf(item);
    if (!button) return;
    for (unsigned state : {platform::kControlStateNormal, platform::kControlStateHighlighted,
                           platform::kControlStateDisabled, platform::kControlStateSelected})
        button->setTitle(title, state);
    // Without a normal icon the present pictures stay. With one, it also replaces the disabled and
    // selected pictures, and the highlighted one unless iconDown is given, so no state keeps an
    // old icon.
    if (iconNor) {
        const ImagePtr normal = naviImageNamed(iconNor);
        button->setImage(normal, platform::kControlStateNormal);
        button->setImage(normal, platform::kControlStateDisabled);
        button->setImage(normal, platform::kControlStateSelected);
        button->setImage(iconDown ? naviImageNamed(iconDown) : normal, platform::kControlStateHighlighted);
    }
    adjustBarItemWidth(item);
}

void CVNavigationBar::adjustBackItemWidth(const std::shared_ptr<BarButtonItem> &item) {
    auto button = naviButtonOf(item);
    if (!button) return;
    const _tagSCVValueConfig v = CVFramework::getConfig()->CVVC();
    const CGFloat t = naviTitleWidth(*button);
    const CGFloat P = v.fNaviBackBtnLeftCap, M = v.fNaviBackBtnMaxWidth;
    // The title plus four fifths of the cap. With P = 15 and M = 100, a title of 40 gives 52 and a
    // left inset of 3 + 1.56 = 4.56; a title of 120 gives 132, is cut to 100, shrinks its font and
    // starts at 12.
    CGFloat w = t + 4 * P / 5;
    if (w > M) {
        w = M;
        naviOneLine(*button, true);
        button->setTitleEdgeInsets({0, P - 3, 0, 0});
    } else {
        // Below half the maximum the last fifth of the cap is added too: with the same P and M, a
        // title of 30 gives 42, then 45.
        if (w < M / 2) w += P / 5;
        naviOneLine(*button, false);
        // A maximum of 0 is reached here only by an empty title with a cap
        // of 0: no inset rather than a division by zero.
        button->setTitleEdgeInsets({0, M != 0 ? P / 5 + 3 * w / M : 0, 0, 0});
    }
    setWidth(*button, w);
}

void CVNavigationBar::adjustBarItemWidth(const std::shared_ptr<BarButtonItem> &item) {
    auto button = naviButtonOf(item);
    if (!button) return;
    const _tagSCVValueConfig v = CVFramework::getConfig()->CVVC();
    const CGFloat t = naviTitleWidth(*button);
    const CGFloat H = v.fNaviBtnDefHeight, P = v.fNaviBtnLeftCap, M = v.fNaviBtnMaxWidth;
    const bool icon = button->currentImage() != nullptr;
    // The icon is a square that leaves 8 points above and below it: a button 30 high has a
    // 14-point icon.
    const CGFloat i = icon ? H - 16 : 0;
    // A title that measures 0 takes the cap as its allowance instead of a
    // division by zero.
    const CGFloat e = icon ? 20 : (t != 0 ? (M / t) * P / 2 : P);
    // Without an icon the allowance shrinks as the title grows: with M = 100 and P = 10, a title
    // of 40 gets 2.5 * 5 = 12.5 and makes the button 52.5 wide, while a title of 10 gets 50 and
    // makes it 60.
    CGFloat w = i + t + e;
    if (w > M) {
        w = M;
        naviOneLine(*button, true);
        if (icon) {
            // The right inset takes what the left 12 and the icon leave over, so the icon keeps
            // its width i: 100 - 12 - 74 = 14 for a button 100 wide.
            button->setImageEdgeInsets({8, 12, 8, w - 12 - i});
            button->setTitleEdgeInsets({0, -5, 0, 3});
        } else {
            button->setTitleEdgeInsets({0, P, 0, P});
        }
    } else {
        naviOneLine(*button, false);
        if (icon) {
            // Here w is i + t + 20, and the insets take 8 + t + 12 of it, which again leaves
            // exactly i for the icon.
            button->setImageEdgeInsets({8, 8, 8, t + 12});
            button->setTitleEdgeInsets({0, -6, 0, 6});
        }
    }
    setWidth(*button, w);
}
