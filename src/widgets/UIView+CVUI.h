// The widget kit's view helpers: the bar shadow and a default drop shadow,
// keyed cross-fades on a view's layer, scrolling a scroll view back to its
// top, and the scroll view inside a web view. Each acts on the receiver at
// once and keeps nothing; a nil receiver does nothing (or answers nil).
// Main thread.
#pragma once

#include <memory>
#include <string>

// cv_applyBarShadow is the framework's (the table footer of its kits uses it).
#include "framework/CVCommonKits/CVWidgetSeams.h"
#include "platform/ui/scroll_view.h"
#include "platform/ui/view.h"
#include "platform/ui/web_view.h"
// The loading-view helpers (cv_showLoadingView, cv_hideLoadingView, ...).
#include "widgets/CVActivityIndicatorView.h"

// No shadow: offset (0, 0) and opacity 0; the shadow colour stays as it was.
void cv_removeBarShadow(platform::View *view);
// A black shadow offset (1, 1) at opacity 0.2.
void cv_applyDefaultShadow(platform::View *view);

// Installs a fade transition (default timing, the duration widened to the
// animation's double) under key on the view's layer, replacing whatever
// animation the key held: the next change of what the layer shows
// cross-fades instead of switching at once.
void cv_applyFadeAnimationWithKey(platform::View *view, const std::string &key, float duration);
// The same over 0.3 s.
void cv_applyFadeAnimationWithKey(platform::View *view, const std::string &key);
// Removes the layer animation under key.
void cv_removeFadeAnimationWithKey(platform::View *view, const std::string &key);

// Shows the content's rectangle (0, 0, 10, 10).
void cv_scrollToTopAnimated(platform::ScrollView *scrollView, bool animated);

// The first direct subview of the web view that is a scroll view (of that
// class or a subclass), or nullptr.
std::shared_ptr<platform::ScrollView> cv_getScrollView(platform::WebView *webView);
