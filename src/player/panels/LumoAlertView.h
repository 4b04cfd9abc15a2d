// The player's own alerts.
//
// LumoAlertView is the platform's alert with a skinned background, a
// visibility flag, an optional timed dismissal and a second-hand delegate:
// the alert is its own platform delegate and passes each call on to the
// caller's delegate (internalDelegate), which may refuse a dismissal
// (LumoAlertViewDelegate).
//
// LumoAlertView2 describes a drawn alert (message, buttons with a style
// each, a block run after it closes); LumoAlertViewManager keeps such alerts
// on a stack and draws the top one as a panel over a transparent cover in a
// host view.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/foundation/perform.h"
#include "platform/ui/alert_view.h"
#include "platform/ui/button.h"
#include "platform/ui/image_view.h"
#include "widgets/CVAlertView.h"

// The platform's alert delegate with one more optional question
// ("alertView:shouldDismissWithButtonIndex:"): NO keeps the alert open. It
// is the widget kit's interface for the same question, so one delegate
// answers the kit's alerts and the player's alike.
using LumoAlertViewDelegate = CVAlertViewDelegate;

class LumoAlertView : public platform::AlertView, public platform::AlertViewDelegate {
    PLATFORM_DECLARE_CLASS(LumoAlertView)
public:
    // Button 0 is the cancel button when one is given. The delegate is set
    // after construction (the alert must be held to be its own delegate).
    static std::shared_ptr<LumoAlertView> make(std::string title, std::string message,
                                               const platform::ObjectPtr &delegate, const std::string *cancelTitle,
                                               const std::vector<std::string> &otherTitles);
    LumoAlertView(std::string title, std::string message, const std::string *cancelTitle,
                  const std::vector<std::string> &otherTitles);
    ~LumoAlertView() override;

    // The caller's delegate (held weakly); the alert itself becomes the
    // platform's delegate, or none for nil.
    void setDelegate(const platform::ObjectPtr &d) override;
    platform::ObjectPtr delegate() const override { return internalDelegate_.lock(); }
    const std::weak_ptr<platform::Object> &internalDelegate() const { return internalDelegate_; }
    void setInternalDelegate(const std::weak_ptr<platform::Object> &d) { internalDelegate_ = d; }

    // The background, stretched with insets at the next layout.
    void setBKImage(platform::ImagePtr image, platform::EdgeInsets insets);

    void show() override;
    // Above 0: replaces a pending timed dismissal with a one-shot timerProc:.
    // Then shows the alert in every case.
    void showWithDismissTimeout(double seconds) override;
    void timerProc(const platform::Value &timer);
    // The delegate may refuse; otherwise the platform dismissal, the flags,
    // and the pending timer stopped.
    void dismissWithClickedButtonIndex(int64_t index, bool animated) override;
    // Every direct subview of the exact class ImageView gets the background
    // stretched to (2 w - 8, 2 h).
    void layoutSubviews() override;

    bool bIsTimingDismiss() const { return _bIsTimingDismiss; }
    void setBIsTimingDismiss(bool b) { _bIsTimingDismiss = b; }
    void setBIsVisible(bool b) { bIsVisible = b; }
    const platform::Value &userData() const { return _userData; }
    void setUserData(const platform::Value &v) { _userData = v; }
    bool dismissByButton() const { return _bDismissByButton; }
    const std::shared_ptr<platform::Timer> &timerDismiss() const { return timerDismiss_; }

    // ---- as its own platform delegate ----
    void alertView_clickedButtonAtIndex(platform::AlertView &, int64_t index) override;
    void alertViewCancel(platform::AlertView &) override;
    void willPresentAlertView(platform::AlertView &) override;
    void didPresentAlertView(platform::AlertView &) override;
    void alertView_willDismissWithButtonIndex(platform::AlertView &, int64_t index) override;
    void alertView_didDismissWithButtonIndex(platform::AlertView &, int64_t index) override;
    bool alertViewShouldEnableFirstOtherButton(platform::AlertView &) override;

private:
    void stopTimer();
    // The same call on the caller's delegate when it is alive and answers it.
    template <class Fn> void forward(const char *selector, const platform::Value &arg, Fn &&fn);

    platform::ImagePtr _imgBK;
    platform::EdgeInsets _bkImgInsets{};
    bool _bDismissByButton = false;
    bool _bIsTimingDismiss = false;
    std::shared_ptr<platform::Timer> timerDismiss_;
    platform::Value _userData;
    std::weak_ptr<platform::Object> internalDelegate_;
};

// One drawn alert of the manager.
class LumoAlertView2 : public platform::Object {
    PLATFORM_DECLARE_CLASS(LumoAlertView2)
public:
    using Block = std::function<void(int64_t buttonIndex)>;
    static std::shared_ptr<LumoAlertView2> alertViewWithTitle(std::string title, std::string message,
                                                              std::vector<std::string> buttons, Block afterDismiss);
    LumoAlertView2(std::string title, std::string message, std::vector<std::string> buttons, Block afterDismiss);

    std::string title, message;
    Block blockAfterDismiss;
    const std::vector<std::string> &buttons() const { return buttons_; }
    // Resets every style to 2 (green).
    void setButtons(std::vector<std::string> buttons);
    const std::vector<int> &buttonsStyle() const { return buttonsStyle_; }
    // Ignored for an index outside the buttons.
    void setButtonStyle(int style, size_t index);

    // Through the shared manager.
    void show(const std::shared_ptr<platform::View> &inView);
    void dismiss(int64_t buttonIndex);

private:
    std::vector<std::string> buttons_;
    std::vector<int> buttonsStyle_;
};

// The main screen's bounds held landscape (the larger side as the width).
platform::Rect LumoScreenBounds();

class LumoAlertViewManager : public platform::Object {
    PLATFORM_DECLARE_CLASS(LumoAlertViewManager)
public:
    LumoAlertViewManager();
    ~LumoAlertViewManager() override;

    // The shared manager, made at the first call (under a lock).
    static std::shared_ptr<LumoAlertViewManager> sharedAlertViewManager();
    // Releases the shared manager; the next call makes a new one.
    static void deleteAlertViewManager();

    // Pushes and displays the alert, or, while a dismissal is under way,
    // puts it just under the top.
    void show(const std::shared_ptr<platform::View> &inView, const std::shared_ptr<LumoAlertView2> &alert);
    // Title "注意" (not drawn), the message, one "确定", no block.
    std::shared_ptr<LumoAlertView2> showAlertView(const std::shared_ptr<platform::View> &inView,
                                                  const std::string &msg);
    void dismiss(const std::shared_ptr<LumoAlertView2> &alert) { dismiss(alert, 0); }
    void dismiss(const std::shared_ptr<LumoAlertView2> &alert, int64_t buttonIndex);
    void onButtonTapped(const platform::Value &sender);
    static platform::ImagePtr buttonImageByStyle(int style, int state);
    void prepareAlertToDisplay(const std::shared_ptr<LumoAlertView2> &alert);
    void showAlertViewWithAnimation(const std::shared_ptr<platform::View> &inView,
                                    const std::shared_ptr<LumoAlertView2> &alert);
    void dismissAlertViewWithAnimation(const std::shared_ptr<LumoAlertView2> &alert, int64_t buttonIndex);
    void checkoutInStackAlertView();
    // Removes the panel and the cover and empties the stack; no block runs.
    void cleanupAllViews();

    const std::vector<std::shared_ptr<LumoAlertView2>> &alertViewQueue() const { return _alertViewQueue; }
    const std::shared_ptr<platform::ImageView> &panel() const { return _alertView; }
    const std::shared_ptr<platform::View> &cover() const { return _blackBG; }
    std::shared_ptr<platform::View> inView() const { return _inView; }
    bool isDismissing() const { return _isDismissing; }

private:
    void removeDisplay();
    std::vector<std::shared_ptr<LumoAlertView2>> _alertViewQueue;
    std::shared_ptr<platform::ImageView> _alertView;
    std::shared_ptr<platform::View> _blackBG;
    std::shared_ptr<platform::View> _inView;
    bool _isDismissing = false;
};
