/*
 * Builds a button by any of three init paths, each ending with the press action attached and the
 * button hidden. Visibility is then decided in one place, scrollViewDidScroll, which setScroller
 * also calls, while a tap travels by selector to onButtonPressed. Both lock the weak scroller_
 * afresh, so a scroll view that has gone counts as none.
 */
#include "widgets/CVGoTopButton.h"

#include <mutex>

#include "framework/CV/CVFramework.h"
#include "widgets/UIImage+CVUI.h"
#include "widgets/UIView+CVUI.h"

PLATFORM_DEFINE_CLASS(CVGoTopButton, platform::Button)

namespace {

void declareGoTopButtonMethods() {
    static std::once_flag once;
    std::call_once(once, [] { CVGoTopButton::staticClass().add("onButtonPressed:", &CVGoTopButton::onButtonPressed); });
}

} // namespace

CVGoTopButton::CVGoTopButton() { declareGoTopButtonMethods(); }
CVGoTopButton::CVGoTopButton(const platform::Rect &frame) : Button(frame) { declareGoTopButtonMethods(); }

std::shared_ptr<CVGoTopButton> CVGoTopButton::init() {
    auto button = std::make_shared<CVGoTopButton>();
    button->_init();
    return button;
}

std::shared_ptr<CVGoTopButton> CVGoTopButton::initWithFrame(const platform::Rect &frame) {
    auto button = std::make_shared<CVGoTopButton>(frame);
    button->_init();
    return button;
}

void CVGoTopButton::initWithCoder(const platform::LayoutNode &node) {
    Button::initWithCoder(node);
    addPressAction();
    setHidden(true);
}

void CVGoTopButton::_init() {
    const auto &name = CVFramework::getConfig()->imgBtnGoTop();
    setImage(name ? cv_imageNamed(*name) : nullptr, platform::kControlStateNormal);
    addPressAction();
    setAlpha(0.5f);
    setHidden(true);
}

void CVGoTopButton::addPressAction() {
    // shared_from_this needs a shared_ptr that already owns the button, so this can't be called
    // from a constructor.
    addTarget(shared_from_this(), platform::Selector("onButtonPressed:"), platform::kControlEventTouchUpInside);
}

void CVGoTopButton::setScroller(const std::shared_ptr<platform::ScrollView> &scroller) {
    scroller_ = scroller;
    scrollViewDidScroll(scroller.get());
}

void CVGoTopButton::scrollViewDidScroll(platform::ScrollView *scrollView) {
    auto bound = scroller_.lock();
    // Once the bound view is gone, bound is null: events of other views stop here, while a null
    // argument, as from setScroller(nullptr), goes on and hides the button.
    if (scrollView != bound.get()) return;
    // No scroll view counts as offset 0.
    setHidden(!bound || bound->contentOffset().y <= 0);
}

void CVGoTopButton::onButtonPressed(const platform::Value &) {
    if (auto bound = scroller_.lock()) cv_scrollToTopAnimated(bound.get(), true);
}
