/*
 * Puts an alert between the platform and the caller's delegate, so that it can filter, veto and
 * announce dismissals. The platform's delegate calls arrive at the alert itself, which forwards
 * them to internalDelegate through cvAlertTell, or directly where an answer is needed. The timer
 * leads to dismissWithClickedButtonIndex, where the caller's delegate may refuse. The mark
 * bDismissByButton_ links these paths: a click or a dismissal through this class sets it, and the
 * will-dismiss and did-dismiss calls are passed on while it is set.
 */
#include "widgets/CVAlertView.h"

#include "framework/CV/CVFramework.h"
#include "framework/CV/CVProtoCenter.h"
#include "framework/CVCommonKits/CVWidgetSeams.h"
#include "widgets/UIImage+CVUI.h"

PLATFORM_DEFINE_CLASS(CVAlertView, platform::AlertView)

using platform::AlertView;
using platform::AlertViewDelegate;
using platform::Selector;
using platform::Value;

namespace {

void registerCVAlertViewMethods() {
    static const bool once = [] {
        platform::Class &c = CVAlertView::staticClass();
        // The dismissal timer calls by this name, so it must match the selector in
        // showWithDismissTimeout.
        c.add<CVAlertView>("timerProc:", &CVAlertView::timerProc);
        // The alert answers every platform delegate call itself and passes
        // each on to the caller's delegate.
        for (const char *sel : {"alertView:clickedButtonAtIndex:", "alertViewCancel:", "willPresentAlertView:",
                                "didPresentAlertView:", "alertView:willDismissWithButtonIndex:",
                                "alertView:didDismissWithButtonIndex:", "alertViewShouldEnableFirstOtherButton:"})
            c.declare(sel);
        return true;
    }();
    (void)once;
}

// Tells the caller's delegate sel when it responds to it: through the
// interface when it has it, else through its method table with arg.
template <class Fn>
bool cvAlertTell(const platform::WeakObjectPtr &weak, const char *name, const Value &arg, Fn &&fn) {
    // The strong pointer keeps the delegate alive for the whole call, even if its owner lets go of
    // it meanwhile.
    auto d = weak.lock();
    const Selector sel(name);
    // Asked even of a delegate that implements the interface: one that does not respond to the
    // name is skipped, and its override is not called.
    if (!d || !d->respondsTo(sel)) return false;
    if (auto *p = dynamic_cast<AlertViewDelegate *>(d.get())) fn(*p);
    else d->perform(sel, arg);
    return true;
}

} // namespace

CVAlertView::CVAlertView(std::string title, std::string message, const platform::ObjectPtr &delegate,
                         const std::string *cancelTitle, const std::vector<std::string> &otherTitles)
    : AlertView(std::move(title), std::move(message), nullptr, cancelTitle, otherTitles), internalDelegate(delegate) {
    registerCVAlertViewMethods();
}

CVAlertView::~CVAlertView() {
    if (timerDismiss_) timerDismiss_->invalidate();
}

void CVAlertView::setDelegate(const platform::ObjectPtr &d) {
    // Held weakly, so the caller must keep its delegate alive; once it is gone, calls are dropped
    // and questions get their default answer.
    internalDelegate = d;
    AlertView::setDelegate(shared_from_this());
}

void CVAlertView::setBKImage(const std::shared_ptr<platform::Image> &image, platform::EdgeInsets capInsets) {
    // Takes effect at the next layoutSubviews; a null image makes that pass fetch the configured
    // picture and its insets instead.
    imgBK_ = image;
    bkImgInsets_ = capInsets;
}

void CVAlertView::dropTimer() {
    // Resetting the pointer alone would not cancel the time-out, as the run loop also holds an
    // armed timer.
    if (timerDismiss_) timerDismiss_->invalidate();
    timerDismiss_.reset();
}

void CVAlertView::show() {
    // Made by the registry or before it was shared, the alert becomes its
    // own platform delegate here at the latest.
    if (AlertView::delegate().get() != this) AlertView::setDelegate(shared_from_this());
    cv_protoCallRspDirectly(Selector("cv_willShowAlertView:"), Value(shared_from_this()));
    // The platform's show marks the alert visible (the one flag both share)
    // before it tells the delegate anything.
    AlertView::show();
}

void CVAlertView::showWithDismissTimeout(double seconds) {
    // Zero or less shows the alert without arming a timer, and a timer already pending keeps
    // running.
    if (seconds > 0) {
        dropTimer();
        timerDismiss_ = platform::Timer::scheduled(seconds, shared_from_this(), Selector("timerProc:"), Value(), false);
        bIsTimingDismiss = true;
    }
    show();
}

void CVAlertView::timerProc(const Value &) {
    // The timer may be the last holder of the alert.
    auto self = shared_from_this();
    // This takes the ordinary dismissal path, so the caller's delegate can refuse. The timer is
    // one-shot: after a refusal the alert stays open and is no longer a timed one.
    if (bIsVisible) dismissWithClickedButtonIndex(cancelButtonIndex(), true);
    timerDismiss_.reset();
    bIsTimingDismiss = false;
}

void CVAlertView::dismissWithClickedButtonIndex(int64_t index, bool animated) {
    auto self = std::static_pointer_cast<CVAlertView>(shared_from_this());
    auto d = internalDelegate.lock();
    const Selector should("alertView:shouldDismissWithButtonIndex:");
    // A delegate without the interface is asked through its method table with [alert, index]; one
    // that does not respond counts as agreeing.
    if (d && d->respondsTo(should)) {
        bool answer;
        if (auto *p = dynamic_cast<CVAlertViewDelegate *>(d.get()))
            answer = p->alertView_shouldDismissWithButtonIndex(*this, index);
        else
            answer = d->perform(should, Value(platform::Array{Value(self), Value(index)})).boolValue();
        // A refusal leaves everything as it was: still visible, a pending timer still running,
        // nothing announced.
        if (!answer) return;
    }
    // Marked before the platform's dismissal: an unanimated one reports
    // will-dismiss and did-dismiss from inside it, and a dismissal through
    // this class is passed on like a button's.
    const bool wasVisible = bIsVisible;
    if (wasVisible) bDismissByButton_ = true;
    AlertView::dismissWithClickedButtonIndex(index, animated);
    // Sent after the platform's call has returned, so for an unanimated dismissal the caller's
    // delegate has already heard did-dismiss.
    cv_protoCallRspDirectly(Selector("cv_willDismissClickedAlertView:"),
                            Value(platform::Array{Value(self), Value(index)}));
    // Cleared without waiting for an animation to end, so a timed dismissal does not follow this
    // one.
    bIsVisible = false;
    dropTimer();
}

void CVAlertView::layoutSubviews() {
    if (!imgBK_) {
        CVFrameworkConfig *config = CVFramework::getConfig();
        std::shared_ptr<platform::Image> image;
        if (config->imgAlertBK()) image = cv_imageNamed(*config->imgAlertBK());
        const CVInsets in = config->CVVC().sAlertInsets;
        setBKImage(image, platform::EdgeInsets{in.top, in.left, in.bottom, in.right});
        // With no configured picture the platform's look stays, and the next layout pass asks the
        // configuration again.
        if (!imgBK_) return;
    }
    for (const auto &sub : subviews()) {
        // An exact class test: image views of a subclass keep their own picture.
        if (!sub->isMemberOf(platform::ImageView::staticClass())) continue;
        // An image view of 284 by 141 gets a picture stretched to 560 by 282.
        const platform::Size size{2 * sub->frame().width() - 8, 2 * sub->frame().height()};
        std::static_pointer_cast<platform::ImageView>(sub)->setImage(
            cv_stretchToImageWithCapInsets(imgBK_, bkImgInsets_, size));
    }
}

// ---- the platform's delegate calls ----

void CVAlertView::alertView_clickedButtonAtIndex(AlertView &, int64_t index) {
    // Set before the delegate is told, and also when there is none, so that the dismissal
    // following the click counts as one made by a button.
    bDismissByButton_ = true;
    cvAlertTell(internalDelegate, "alertView:clickedButtonAtIndex:",
                Value(platform::Array{Value(shared_from_this()), Value(index)}),
                [&](AlertViewDelegate &d) { d.alertView_clickedButtonAtIndex(*this, index); });
}

void CVAlertView::alertViewCancel(AlertView &) {
    // Passed on without setting the mark, so a cancellation with no click or call through this
    // class does not bring will-dismiss or did-dismiss to the caller.
    cvAlertTell(internalDelegate, "alertViewCancel:", Value(shared_from_this()),
                [&](AlertViewDelegate &d) { d.alertViewCancel(*this); });
}

void CVAlertView::willPresentAlertView(AlertView &) {
    // Clears a mark left from an earlier showing, which would otherwise let an unrelated dismissal
    // through.
    bDismissByButton_ = false;
    cvAlertTell(internalDelegate, "willPresentAlertView:", Value(shared_from_this()),
                [&](AlertViewDelegate &d) { d.willPresentAlertView(*this); });
}

void CVAlertView::didPresentAlertView(AlertView &) {
    cvAlertTell(internalDelegate, "didPresentAlertView:", Value(shared_from_this()),
                [&](AlertViewDelegate &d) { d.didPresentAlertView(*this); });
}

void CVAlertView::alertView_willDismissWithButtonIndex(AlertView &, int64_t index) {
    if (!bDismissByButton_) return;
    cvAlertTell(internalDelegate, "alertView:willDismissWithButtonIndex:",
                Value(platform::Array{Value(shared_from_this()), Value(index)}),
                [&](AlertViewDelegate &d) { d.alertView_willDismissWithButtonIndex(*this, index); });
}

void CVAlertView::alertView_didDismissWithButtonIndex(AlertView &, int64_t index) {
    if (!bDismissByButton_) return;
    // The caller may let go of the alert in its callback, and the fields below are still written
    // after it.
    auto self = shared_from_this();
    cvAlertTell(internalDelegate, "alertView:didDismissWithButtonIndex:",
                Value(platform::Array{Value(self), Value(index)}),
                [&](AlertViewDelegate &d) { d.alertView_didDismissWithButtonIndex(*this, index); });
    bDismissByButton_ = false;
    bIsVisible = false;
    bIsTimingDismiss = false;
}

bool CVAlertView::alertViewShouldEnableFirstOtherButton(AlertView &) {
    auto d = internalDelegate.lock();
    const Selector sel("alertViewShouldEnableFirstOtherButton:");
    // Without an answer from the caller the button stays enabled. The call does not go through
    // cvAlertTell, which reports whether the delegate was told and not what it answered.
    if (!d || !d->respondsTo(sel)) return true;
    if (auto *p = dynamic_cast<AlertViewDelegate *>(d.get())) return p->alertViewShouldEnableFirstOtherButton(*this);
    return d->perform(sel, Value(shared_from_this())).boolValue();
}

void CVAlertView::registerKitAlert() {
    platform::Class::registerClass(CVAlertView::staticClass(), [] {
        // An alert made by name starts empty and without a delegate; show makes it its own
        // platform delegate.
        return std::static_pointer_cast<platform::Object>(
            std::make_shared<CVAlertView>(std::string(), std::string(), nullptr, nullptr, std::vector<std::string>{}));
    });
    cv_setAlertViewHook([](const std::string &title, const std::string &message, const platform::ObjectPtr &delegate,
                           const std::string *cancelTitle, const std::vector<std::string> &otherTitles) {
        auto alert = std::make_shared<CVAlertView>(title, message, delegate, cancelTitle, otherTitles);
        // The constructor has stored the caller's delegate already; this call, possible now that a
        // shared_ptr owns the alert, also makes the alert its own platform delegate.
        alert->setDelegate(delegate);
        return std::static_pointer_cast<platform::AlertView>(alert);
    });
}
