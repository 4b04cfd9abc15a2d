// A loading indicator with a line of text attached to any view, found again
// by its view tag; optionally a transparent overlay over the view whose tap
// calls an action (to cancel what is loading).
#pragma once

#include <string>

#include "platform/foundation/object.h"
#include "platform/ui/view.h"

inline constexpr int64_t kViewActivityIndicatorTag = 5555;
inline constexpr int64_t kViewActivityOverlayTag = 9999;

// Shows the indicator with the text centred in the view (a scroll view: in
// its visible part) and turns the view's touches off until
// hideActivityIndicator. A view that already shows one only gets the new text.
void showActivityIndicatorWithText(platform::View &view, const std::string &text);
// The same; then, when target implements action, a transparent overlay of the
// view's bounds (tag 9999) whose tap sends action to target, and the view's
// touches back on so that the tap arrives.
void showActivityIndicatorWithText(platform::View &view, const std::string &text, platform::Selector action,
                                   const platform::ObjectPtr &target);
// Touches back on, the overlay removed, the indicator stopped and removed.
void hideActivityIndicator(platform::View &view);

// The indicator's size for a text: 100 x 100 without text or for a text
// narrower than 80 points (the system font of 13); (width + 20) x 100 below
// the limit - 20; else limit x 100, the limit being the main screen's
// shorter side - 40.
platform::Size activityIndicatorSizeForText(const std::string &text);
