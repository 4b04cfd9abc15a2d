// Pop-up presentation for any view controller: the pop-up's view slides up
// from below the screen to a place centred across the screen 64 points
// below its top, over a black mask that fades in behind it; a tap on the
// mask, the removal call or the notice "kRemovePopUpNotificationName" slides
// it out again. A presenter shows one pop-up at a time.
//
// The presenter keeps no fields for it: the four values a presenter needs
// (the pop-up, its mask, the mask variant and the offset) live in a side
// table of this file keyed by the presenter, which holds the presenter
// weakly; an entry goes when its presenter has gone. Main thread.
#pragma once

#include <functional>
#include <memory>

#include "platform/ui/view_controller.h"

inline constexpr const char *kRemovePopUpNotificationName = "kRemovePopUpNotificationName";

using PopupPresenter = std::shared_ptr<platform::ViewController>;

// Presents popup over presenter (the steps: the child controller, the final
// frame, the motion effects from system version 7.0, the mask, the
// appearance calls, a 0.5 s slide when animated, then the completion, and
// the removal notice observed). Ignored, without the completion, while the
// presenter shows a pop-up, which it does until a removal has finished.
void PopupViewController(const PopupPresenter &presenter, const std::shared_ptr<platform::ViewController> &popup,
                         bool animated, std::function<void()> completion);
// Takes the pop-up and its mask away (a 0.5 s slide when animated), then
// runs the completion, also when nothing was shown. The removal notice is
// no longer observed from the call on.
void removePopupViewControllerAnimated(const PopupPresenter &presenter, bool animated,
                                       std::function<void()> completion);
// With a pop-up shown: its animated removal without a completion; else nothing.
// The mask's tap and the removal notice call it; the presenter's class
// answers the selector "removePopup" too.
void removePopup(const PopupPresenter &presenter);

// The mask variant: NO (default) a full-screen mask fading in from alpha 0;
// YES a mask from 64 points down at alpha 0.3. YES below system version 7.0
// writes "ERROR: Blur unavailable prior to iOS 7" and keeps NO.
bool useSystemBlur(const PopupPresenter &presenter);
void setUseSystemBlur(const PopupPresenter &presenter, bool use);
// Added to the pop-up's computed origin; (0, 0) by default.
platform::Point popupOffset(const PopupPresenter &presenter);
void setPopupOffset(const PopupPresenter &presenter, platform::Point offset);
// The pop-up shown (nullptr when none).
std::shared_ptr<platform::ViewController> popupViewController(const PopupPresenter &presenter);
void setPopupViewController(const PopupPresenter &presenter, const std::shared_ptr<platform::ViewController> &popup);
// The mask of the last presentation; it stays after a removal, off the
// screen, until the next presentation replaces it.
std::shared_ptr<platform::View> popupMaskView(const PopupPresenter &presenter);

// The pop-up's final frame: its view's size, x = (screen width - view width)
// / 2 + offset.x, y = 64 + offset.y. In landscape the screen width is the
// main screen's bounds height below system version 8.0 (the bounds are
// reported portrait there) and its bounds width from 8.0.
platform::Rect getFrameForViewController(const PopupPresenter &presenter,
                                         const std::shared_ptr<platform::ViewController> &popup);
// Builds the mask that leaves the top 64 points free, at alpha 0.3.
void addMaskView(const PopupPresenter &presenter);

// Enters "removePopup" in the view controller's class (the registration calls it).
void registerPopUpCategory();
