// The kit's alert: a platform alert whose background is the look
// configuration's stretchable picture, that carries a user object, can
// dismiss itself after a time-out and announces its showing and its
// dismissals to the protocol centre (cv_willShowAlertView: with the alert,
// cv_willDismissClickedAlertView: with [alert, index]).
//
// The alert is its own platform delegate; the caller's delegate is
// internalDelegate (what delegate() answers) and hears the platform's
// will-dismiss and did-dismiss only for a dismissal caused by a button or
// made through this class. The framework's message and progress boxes are
// made of it once the kit has registered.
#pragma once

#include <memory>

#include "platform/foundation/perform.h"
#include "platform/gfx/image.h"
#include "platform/ui/alert_view.h"

// The one optional call the platform's delegate interface lacks: a delegate
// that answers NO keeps the alert open.
class CVAlertViewDelegate : public platform::AlertViewDelegate {
public:
    virtual bool alertView_shouldDismissWithButtonIndex(platform::AlertView &, int64_t) { return true; }
};

class CVAlertView : public platform::AlertView, public platform::AlertViewDelegate {
    PLATFORM_DECLARE_CLASS(CVAlertView)
public:
    CVAlertView(std::string title, std::string message, const platform::ObjectPtr &delegate,
                const std::string *cancelTitle, const std::vector<std::string> &otherTitles);
    ~CVAlertView() override;

    // Stores the caller's delegate and keeps the alert its own platform delegate.
    void setDelegate(const platform::ObjectPtr &d) override;
    platform::ObjectPtr delegate() const override { return internalDelegate.lock(); }
    void setBKImage(const std::shared_ptr<platform::Image> &image, platform::EdgeInsets capInsets);

    // Announces, marks the alert visible, shows.
    void show() override;
    // T > 0: a new one-shot timer of T seconds replaces a pending one and
    // the alert is a timed one until it fires; then shows.
    void showWithDismissTimeout(double seconds) override;
    // Nothing when the caller's delegate refuses; otherwise the platform's
    // dismissal, the announcement, and the pending timer dropped.
    void dismissWithClickedButtonIndex(int64_t index, bool animated) override;
    // The timed dismissal: with the cancel button's index, animated, while visible.
    void timerProc(const platform::Value &timer);

    // The background: no call to the platform's layout pass (show lays the
    // box out); the configured picture when none is set, redrawn for every
    // direct subview of exactly the platform's image view class.
    void layoutSubviews() override;

    // ---- the platform's delegate calls, passed on to internalDelegate ----
    void alertView_clickedButtonAtIndex(platform::AlertView &, int64_t index) override;
    void alertViewCancel(platform::AlertView &) override;
    void willPresentAlertView(platform::AlertView &) override;
    void didPresentAlertView(platform::AlertView &) override;
    void alertView_willDismissWithButtonIndex(platform::AlertView &, int64_t index) override;
    void alertView_didDismissWithButtonIndex(platform::AlertView &, int64_t index) override;
    bool alertViewShouldEnableFirstOtherButton(platform::AlertView &) override;

    bool bIsTimingDismiss = false;
    platform::Value userData;
    platform::WeakObjectPtr internalDelegate;

    const std::shared_ptr<platform::Image> &imgBK() const { return imgBK_; }
    platform::EdgeInsets bkImgInsets() const { return bkImgInsets_; }
    bool bDismissByButton() const { return bDismissByButton_; }
    const std::shared_ptr<platform::Timer> &timerDismiss() const { return timerDismiss_; }

    // Enters the class by name and makes it the framework's alert.
    static void registerKitAlert();

private:
    void dropTimer();
    std::shared_ptr<platform::Image> imgBK_;
    platform::EdgeInsets bkImgInsets_{};
    bool bDismissByButton_ = false;
    std::shared_ptr<platform::Timer> timerDismiss_;
};
