// The loading indicator a screen lays over a view while a request is out: a
// rounded, translucent box with a spinner (or a view of the caller's choice)
// in the middle and an optional line of text under it. While frozen the
// view it covers takes no touches; it fades in and out, and with a time-out
// it stops by itself and tells its delegate. It has no tap handling of its
// own. Main thread; its timer runs on the main run loop.
//
// The view helpers at the end show at most one indicator per host view,
// found again by the view tag kCVActivityIndicatorViewTag, which nothing
// else uses. Stopping takes the tag off at once, so an indicator that is
// still fading out is never handed to a new request: the next show makes a
// new indicator that freezes the host again.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/foundation/perform.h"
#include "platform/ui/label.h"
#include "platform/ui/view.h"

class CVActivityIndicatorView;

// The tag of the indicator the view helpers show.
inline constexpr int64_t kCVActivityIndicatorViewTag = 1234321;

// "activityIndicator:loadingTimeout:" is required.
class CVActivityIndicatorDelegate {
public:
    virtual ~CVActivityIndicatorDelegate() = default;
    // The time-out (seconds) passed before the indicator was stopped; the
    // indicator has already stopped.
    virtual void activityIndicator_loadingTimeout(CVActivityIndicatorView &indicator, double timeout) = 0;
};

class CVActivityIndicatorView : public platform::View {
    PLATFORM_DECLARE_CLASS(CVActivityIndicatorView)
public:
    // Zero frame, clear background, the defaults below; the text label is
    // made (white, centred, the system font of the configuration's
    // fCVActivityIndicatorViewFontSize) but not yet added.
    CVActivityIndicatorView();
    ~CVActivityIndicatorView() override;

    // 1: a large white spinner on a black box; any other value: a grey
    // spinner on a white box.
    int style() const { return style_; }
    void setStyle(int s) { style_ = s; }
    // The view in the middle; start makes a spinner of the style's kind
    // when there is none.
    const std::shared_ptr<platform::View> &loadingView() const { return loadingView_; }
    // Replaces the middle view and lays it and the text label out for the
    // current bounds and text (see the source).
    void setLoadingView(const std::shared_ptr<platform::View> &view);
    // The line under the middle view; empty: none. A change shows only at
    // the next setLoadingView.
    const std::string &text() const { return text_; }
    void setText(const std::string &t) { text_ = t; }
    platform::CGFloat backgroundRadius() const { return backgroundRadius_; }
    void setBackgroundRadius(platform::CGFloat r) { backgroundRadius_ = r; }
    platform::CGFloat backgroundAlpha() const { return backgroundAlpha_; }
    void setBackgroundAlpha(platform::CGFloat a) { backgroundAlpha_ = a; }
    // YES turns the current superview's touches off, NO back on (also when
    // they were off before the indicator came). Set it after adding the
    // indicator.
    bool frozen() const { return frozen_; }
    void setFrozen(bool f);
    // Seconds; above 0, start arms a one-shot time-out.
    double timeout() const { return timeout_; }
    void setTimeout(double t) { timeout_ = t; }
    // Fade in at start and out at stop (0.3 s each).
    bool transitionEnabled() const { return transitionEnabled_; }
    void setTransitionEnabled(bool e) { transitionEnabled_ = e; }
    // Held weakly; told of a time-out.
    std::weak_ptr<CVActivityIndicatorDelegate> delegate() const { return delegate_; }
    void setDelegate(const std::weak_ptr<CVActivityIndicatorDelegate> &d) { delegate_ = d; }

    // The text label (added by setLoadingView when there is text).
    const std::shared_ptr<platform::Label> &textLabel() const { return textLabel_; }
    // The armed time-out, or nullptr.
    std::shared_ptr<platform::Timer> timer() const { return timer_.lock(); }

    // Makes the middle view when there is none, starts a spinner, fades in
    // and arms the time-out.
    void start();
    // Gives the superview its touches back at once when frozen, takes the
    // view helpers' tag off, fades out (or not) and removes the indicator
    // (its alpha back to 1), and disarms the time-out. A start during the
    // fade keeps the indicator where it is.
    void stop();
    // The time-out: stop, then the delegate's activityIndicator:loadingTimeout:.
    void dismissIfTimeout();

    // The box: the bounds as a rounded rectangle of backgroundRadius,
    // black for style 1 and white otherwise, at backgroundAlpha.
    void drawRect(const platform::Rect &rect) override;

private:
    int style_ = 1;
    std::shared_ptr<platform::View> loadingView_;
    std::string text_;
    platform::CGFloat backgroundRadius_ = 10;
    platform::CGFloat backgroundAlpha_ = 0.5f;
    bool frozen_ = false;
    double timeout_ = 0;
    bool transitionEnabled_ = true;
    std::weak_ptr<CVActivityIndicatorDelegate> delegate_;
    std::shared_ptr<platform::Label> textLabel_;
    // The run loop holds the armed timer, and the timer holds this view (its
    // target) until it fires or is invalidated: held here weakly, so that
    // the two never hold each other alone (as at the process's end, when
    // the loop lets go of a timer still armed).
    std::weak_ptr<platform::Timer> timer_;
    // Counts starts: a fade-out's completion that sees a later start leaves
    // the indicator in place.
    uint64_t starts_ = 0;
};

// ---- the view helpers (the host is the receiver; nullptr: nothing, nil) ----

// Returns the host's indicator (the host or a descendant with the tag)
// unchanged when it has one; otherwise adds a new one with the tag, backing
// alpha 0.5 and the text, 100 high and 100, the text's width + 20 or the
// screen's shorter side - 40 wide, centred on the host (for a scroll view, in
// the middle of what is visible), style 1, frozen, with the time-out and the
// target as delegate, started.
std::shared_ptr<CVActivityIndicatorView> cv_showLoadingViewWithTarget(
    platform::View *host, const std::weak_ptr<CVActivityIndicatorDelegate> &target, double timeout,
    const std::string &text);
// The same without text.
std::shared_ptr<CVActivityIndicatorView> cv_showLoadingViewWithTarget(
    platform::View *host, const std::weak_ptr<CVActivityIndicatorDelegate> &target, double timeout);
// The same without target and time-out.
std::shared_ptr<CVActivityIndicatorView> cv_showLoadingViewWithText(platform::View *host, const std::string &text);
// The same without target, time-out or text.
std::shared_ptr<CVActivityIndicatorView> cv_showLoadingView(platform::View *host);
// Stops the host's indicator (found by its tag); nothing when it has none.
void cv_hideLoadingView(platform::View *host);
