// The alert: a box with a title, a message and buttons, shown centred in
// the key window above the pages and popovers, a newer alert above older
// ones. Its subviews are, in order, a background of the exact class
// ImageView, the title and message labels (each only when the alert has
// that text), then one button per title; the box is 284 pt wide.
//
// A tap on a button: the delegate's clicked call, then the overridable
// dismissWithClickedButtonIndex (animated): will-dismiss at once, the box
// fades for 0.2 s and leaves the window, then did-dismiss (at once when not
// animated). Showing sends will-present, then did-present.
#pragma once

#include <string>
#include <vector>

#include "platform/foundation/object.h"
#include "platform/foundation/run_loop.h"
#include "platform/ui/button.h"
#include "platform/ui/image_view.h"
#include "platform/ui/label.h"
#include "platform/ui/view.h"

namespace platform {

class AlertView;

constexpr CGFloat kAlertWidth = 284;
constexpr double kAlertDismissDuration = 0.2;

// What the delegate hears; a class declares the calls it implements
// ("alertView:clickedButtonAtIndex:", "willPresentAlertView:", ...). A
// delegate that does not derive from this interface hears the same
// selectors through its method table, with the argument [alert, index] (or
// the alert alone).
class AlertViewDelegate {
public:
    virtual ~AlertViewDelegate() = default;
    virtual void alertView_clickedButtonAtIndex(AlertView &, int64_t) {}
    virtual void alertViewCancel(AlertView &) {}
    virtual void willPresentAlertView(AlertView &) {}
    virtual void didPresentAlertView(AlertView &) {}
    virtual void alertView_willDismissWithButtonIndex(AlertView &, int64_t) {}
    virtual void alertView_didDismissWithButtonIndex(AlertView &, int64_t) {}
    virtual bool alertViewShouldEnableFirstOtherButton(AlertView &) { return true; }
};

class AlertView : public View {
    PLATFORM_DECLARE_CLASS(AlertView)
public:
    // Button 0 is the cancel button when one is given; the other titles follow.
    AlertView(std::string title, std::string message, const ObjectPtr &delegate, const std::string *cancelTitle,
              const std::vector<std::string> &otherTitles);
    ~AlertView() override;

    // The texts, read at every layout; absent texts differ from empty ones.
    std::string title, message;
    bool hasTitle = true, hasMessage = true;
    // The delegate the alert tells; virtual so that a subclass that is its
    // own platform delegate answers with its caller's delegate.
    virtual ObjectPtr delegate() const { return delegate_.lock(); }
    virtual void setDelegate(const ObjectPtr &d) { delegate_ = d; }
    int64_t addButtonWithTitle(const std::string &t);
    int64_t numberOfButtons() const { return static_cast<int64_t>(titles_.size()); }
    std::string buttonTitleAtIndex(int64_t i) const;
    int64_t cancelButtonIndex() const { return cancelIndex_; }
    // The first button after the cancel one, or -1.
    int64_t firstOtherButtonIndex() const;

    // True from show until a dismissal.
    bool bIsVisible = false;
    bool isVisible() const { return bIsVisible; }
    // Builds the subviews, sizes the box to its texts and buttons, centres
    // it in the key window above older alerts; will-present, did-present.
    virtual void show();
    // A time-out above 0 replaces any pending dismissal timer with a one-shot
    // timer that dismisses the box with its cancel button index if it is
    // still visible; then shows the box.
    virtual void showWithDismissTimeout(double seconds);
    // Will-dismiss, then the box leaves (after 0.2 s when animated) and
    // did-dismiss follows. Nothing for a box that is not visible.
    virtual void dismissWithClickedButtonIndex(int64_t index, bool animated);
    // A user's press of a button: clicked, then the dismissal (animated).
    void clickButton(int64_t index);

    // The background, labels and buttons (made by show, or at the first use).
    const std::shared_ptr<ImageView> &backgroundView();
    const std::shared_ptr<Label> &titleLabel();
    const std::shared_ptr<Label> &messageLabel();
    const std::vector<std::shared_ptr<Button>> &buttons() const { return buttons_; }

    // The box's own layout (layoutBox), run by the layout pass; a subclass
    // that replaces this pass keeps the box laid out, since show and a new
    // button lay the box out themselves.
    void layoutSubviews() override;
    // Places the background over the whole box, the labels from the top and
    // the buttons along the bottom (side by side for two, else one a row).
    void layoutBox();
    // The height the texts and buttons need at the box's width.
    CGFloat preferredHeight() const;

    void buttonPressed(const Value &sender);

private:
    void buildSubviews();
    void stopDismissTimer();
    void finishDismissal(int64_t index);
    WeakObjectPtr delegate_;
    std::vector<std::string> titles_;
    std::vector<std::shared_ptr<Button>> buttons_;
    std::shared_ptr<ImageView> background_;
    std::shared_ptr<Label> titleLabel_, messageLabel_;
    int64_t cancelIndex_ = -1;
    bool built_ = false;
    RunLoop *timerLoop_ = nullptr;
    TimerId dismissTimer_ = 0;
};

// The alerts on screen in the key window, oldest first.
std::vector<std::shared_ptr<AlertView>> visibleAlerts();

} // namespace platform
