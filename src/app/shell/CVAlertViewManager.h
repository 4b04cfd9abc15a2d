// The application's alert queue: one manager for the process keeps the
// alerts asked for in a stack whose top is on screen, drawn as a
// picture-backed box with the message and a row of buttons over a clear
// background that takes every touch. The box goes over the root
// controller's view, or over the player's while a video plays, which the
// manager pauses then and resumes when an alert is dismissed; dismissing
// the top alert brings the one under it back. Main thread; only making and
// dropping the manager take its lock.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/shell/CVAlertView2.h"
#include "platform/foundation/object.h"
#include "platform/gfx/geometry.h"

namespace platform {
class Button;
class Image;
class ImageView;
class View;
} // namespace platform

// The main screen's bounds held landscape: the larger side is the width.
platform::Rect CVScreenBounds();

class CVAlertViewManager : public platform::Object {
    PLATFORM_DECLARE_CLASS(CVAlertViewManager)
public:
    CVAlertViewManager();
    // Empties the stack (no block runs).
    ~CVAlertViewManager() override;

    // The manager, made at the first call.
    static std::shared_ptr<CVAlertViewManager> sharedAlertViewManager();
    // Drops the manager (the next call makes a new, empty one); an alert on
    // screen is taken off the screen first, so no box is left whose buttons
    // no manager answers.
    static void deleteAlertViewManager();

    // Puts the alert on top and on screen, over the one before; while a
    // dismissal runs it goes just under the top instead.
    void show(const std::shared_ptr<CVAlertView2> &alert);
    // An alert titled "注意" with the message and the one button "确定".
    std::shared_ptr<CVAlertView2> showAlertView(const std::string &message);
    // dismiss(alert, 0).
    void dismiss(const std::shared_ptr<CVAlertView2> &alert);
    // The top alert: off the screen, its block, the next one back on
    // screen. Another one: out of the stack and its block, the screen left
    // as it is. Then the player resumes when the manager paused it.
    void dismiss(const std::shared_ptr<CVAlertView2> &alert, int64_t buttonIndex);
    // The buttons' action: the top alert dismissed with the button's tag.
    void onButtonTapped(const platform::Value &sender);
    // "msg_wnd_green_nomarl" / "msg_wnd_green_hover" for style 2,
    // "msg_wnd_gray_nomarl" / "msg_wnd_gray_hover" otherwise (state 0
    // normal, 1 pressed).
    static std::shared_ptr<platform::Image> buttonImageByStyle(int64_t style, int state);
    // Box and background off the screen, the stack emptied; no block runs
    // and the player is not resumed.
    void cleanupAllViews();

    // The steps.
    void prepareAlertToDisplay(const std::shared_ptr<CVAlertView2> &alert);
    void showAlertViewWithAnimation(const std::shared_ptr<CVAlertView2> &alert);
    void dismissAlertViewWithAnimation(const std::shared_ptr<CVAlertView2> &alert, int64_t buttonIndex);
    void checkoutInStackAlertView();

    const std::vector<std::shared_ptr<CVAlertView2>> &alertViewQueue() const { return alertViewQueue_; }
    // The box of the alert on screen, and the background behind it.
    const std::shared_ptr<platform::ImageView> &alertView() const { return alertView_; }
    const std::shared_ptr<platform::View> &blackBG() const { return blackBG_; }
    bool isDismissing() const { return isDismissing_; }
    bool bIsPausedSuccess() const { return bIsPausedSuccess_; }

private:
    void takeViewsOffScreen();

    std::vector<std::shared_ptr<CVAlertView2>> alertViewQueue_;
    std::shared_ptr<platform::ImageView> alertView_;
    std::shared_ptr<platform::View> blackBG_;
    bool isDismissing_ = false;
    bool bIsPausedSuccess_ = false;
};
