/*
 * Sets shadows and keyed fades on a view's layer, scrolls to the top and finds a web view's scroll
 * view. The fades share the layer's animation table, so the key used to add one is the key needed
 * to remove it.
 */
#include "widgets/UIView+CVUI.h"

#include "platform/ui/animation.h"

using platform::View;

void cv_removeBarShadow(View *view) {
    if (!view) return;
    view->layer().setShadowOffset({0, 0});
    view->layer().setShadowOpacity(0);
}

void cv_applyDefaultShadow(View *view) {
    if (!view) return;
    platform::Layer &layer = view->layer();
    layer.setShadowColor(platform::Color::blackColor());
    layer.setShadowOffset({1, 1});
    layer.setShadowOpacity(0.2f);
}

void cv_applyFadeAnimationWithKey(View *view, const std::string &key, float duration) {
    if (!view) return;
    auto fade = std::make_shared<platform::Transition>();
    fade->setType(platform::kTransitionFade);
    fade->setTimingFunction(platform::MediaTimingFunction::defaultFunction());
    fade->setDuration(static_cast<double>(duration));
    // Whatever held the key goes first, so repeated calls leave one fade under it.
    view->layer().removeAnimationForKey(key);
    view->layer().addAnimation(fade, key);
}

void cv_applyFadeAnimationWithKey(View *view, const std::string &key) {
    cv_applyFadeAnimationWithKey(view, key, 0.3f);
}

void cv_removeFadeAnimationWithKey(View *view, const std::string &key) {
    if (view) view->layer().removeAnimationForKey(key);
}

void cv_scrollToTopAnimated(platform::ScrollView *scrollView, bool animated) {
    // A small rectangle at the content's origin is enough to aim the scroll at the top left
    // corner.
    if (scrollView) scrollView->scrollRectToVisible({0, 0, 10, 10}, animated);
}

std::shared_ptr<platform::ScrollView> cv_getScrollView(platform::WebView *webView) {
    if (!webView) return nullptr;
    // The class check comes before the cast, which is unchecked; scroll views nested deeper are
    // not searched.
    for (const auto &sub : webView->subviews())
        if (sub->isKindOf(platform::ScrollView::staticClass())) return std::static_pointer_cast<platform::ScrollView>(sub);
    return nullptr;
}
