/*
 * Provides two kinds of message box. The first wraps the platform alert: it makes itself the
 * platform's delegate, passes the callbacks on to a weakly held delegate of its own, and adds a
 * veto on dismissal, a timed dismissal and a custom background. The second is a plain description
 * of a message, its buttons and a closing block, which a shared manager draws. That manager keeps
 * its alerts in a stack whose last entry is the one on display; showing pushes, dismissing the top
 * pops and redraws the alert below.
 */
#include "player/panels/LumoAlertView.h"

#include <algorithm>

#include "platform/ui/label.h"
#include "platform/ui/screen.h"
#include "player/panels/LumoBundleImage.h"
#include "player/panels/UIImage+Extension.h"

PLATFORM_DEFINE_CLASS(LumoAlertView, platform::AlertView)
PLATFORM_DEFINE_CLASS(LumoAlertView2, platform::Object)
PLATFORM_DEFINE_CLASS(LumoAlertViewManager, platform::Object)

using platform::Rect;
using platform::Selector;
using platform::Value;

namespace {

// The dismiss timer and the drawn buttons call their targets by selector name, so the constructors
// of both classes run this before either can be used.
void lumoAlertViewRegister() {
    static const bool once = [] {
        auto &c = LumoAlertView::staticClass();
        c.add("timerProc:", &LumoAlertView::timerProc);
        for (const char *s : {"alertView:clickedButtonAtIndex:", "alertViewCancel:", "willPresentAlertView:",
                              "didPresentAlertView:", "alertView:willDismissWithButtonIndex:",
                              "alertView:didDismissWithButtonIndex:", "alertViewShouldEnableFirstOtherButton:"})
            c.declare(s);
        LumoAlertViewManager::staticClass().add("onButtonTapped:", &LumoAlertViewManager::onButtonTapped);
        return true;
    }();
    (void)once;
}

// Guards the shared pointer alone, not the state of the manager behind it.
std::mutex &lumoAlertManagerLock() {
    static std::mutex m;
    return m;
}

std::shared_ptr<LumoAlertViewManager> &lumoAlertManagerShared() {
    static std::shared_ptr<LumoAlertViewManager> shared;
    return shared;
}

} // namespace

// ---- LumoAlertView ----

std::shared_ptr<LumoAlertView> LumoAlertView::make(std::string title, std::string message,
                                                   const platform::ObjectPtr &delegate, const std::string *cancelTitle,
                                                   const std::vector<std::string> &otherTitles) {
    auto alert = std::make_shared<LumoAlertView>(std::move(title), std::move(message), cancelTitle, otherTitles);
    // setDelegate needs shared_from_this, which does not work inside a constructor; hence this
    // factory, and the null delegate the constructor hands to the base class.
    alert->setDelegate(delegate);
    return alert;
}

LumoAlertView::LumoAlertView(std::string title, std::string message, const std::string *cancelTitle,
                             const std::vector<std::string> &otherTitles)
    : platform::AlertView(std::move(title), std::move(message), nullptr, cancelTitle, otherTitles) {
    lumoAlertViewRegister();
}

LumoAlertView::~LumoAlertView() { stopTimer(); }

// The caller's delegate is kept aside and the platform is given the alert itself, so that
// callbacks pass through here first. A null delegate clears both.
void LumoAlertView::setDelegate(const platform::ObjectPtr &d) {
    internalDelegate_ = d;
    platform::AlertView::setDelegate(d ? shared_from_this() : nullptr);
}

void LumoAlertView::setBKImage(platform::ImagePtr image, platform::EdgeInsets insets) {
    _imgBK = std::move(image);
    _bkImgInsets = insets;
    setNeedsLayout();
}

// Passes one callback on, if the delegate is still alive and answers the selector. A delegate of
// the C++ interface gets the typed call through fn; another object gets the selector with arg,
// which is the alert alone or an array of the alert and the button index.
template <class Fn> void LumoAlertView::forward(const char *selector, const Value &arg, Fn &&fn) {
    auto d = internalDelegate_.lock();
    const Selector sel(selector);
    if (!d || !d->respondsTo(sel)) return;
    if (auto *p = dynamic_cast<platform::AlertViewDelegate *>(d.get())) fn(*p);
    else d->perform(sel, arg);
}

// The platform's show sets the visibility flag and tells the presentation.
void LumoAlertView::show() { platform::AlertView::show(); }

void LumoAlertView::stopTimer() {
    if (timerDismiss_) timerDismiss_->invalidate();
    timerDismiss_.reset();
}

void LumoAlertView::showWithDismissTimeout(double seconds) {
    // With 0 or less the alert is shown without a new timer, and one already running is left as it
    // is.
    if (seconds > 0) {
        stopTimer();
        timerDismiss_ = platform::Timer::scheduled(seconds, shared_from_this(), Selector("timerProc:"), Value(), false);
        _bIsTimingDismiss = true;
    }
    show();
}

void LumoAlertView::timerProc(const Value &) {
    // Holds the alert until the flags below are written, as the dismissal may release its other
    // holders.
    auto self = shared_from_this();
    // Goes through the same veto as a button press, with the cancel button's index. The timer does
    // not repeat, so a refusal leaves the alert up with no second attempt.
    if (bIsVisible) dismissWithClickedButtonIndex(cancelButtonIndex(), true);
    timerDismiss_.reset();
    _bIsTimingDismiss = false;
}

void LumoAlertView::dismissWithClickedButtonIndex(int64_t index, bool animated) {
    auto self = std::static_pointer_cast<LumoAlertView>(shared_from_this());
    if (auto d = internalDelegate_.lock()) {
        const Selector sel("alertView:shouldDismissWithButtonIndex:");
        if (d->respondsTo(sel)) {
            // Dismissal is the default when the delegate is gone or does not answer the selector.
            bool dismiss = true;
            if (auto *p = dynamic_cast<LumoAlertViewDelegate *>(d.get()))
                dismiss = p->alertView_shouldDismissWithButtonIndex(*self, index);
            else
                dismiss = d->perform(sel, Value(platform::Array{Value(self), Value(index)})).boolValue();
            // A refusal returns before any state changes, so a pending dismiss timer keeps
            // running.
            if (!dismiss) return;
        }
    }
    platform::AlertView::dismissWithClickedButtonIndex(index, animated);
    // Clearing the flag and the timer here keeps a later timerProc from dismissing the alert a
    // second time.
    bIsVisible = false;
    _bDismissByButton = true;
    stopTimer();
}

void LumoAlertView::layoutSubviews() {
    // The platform lays out first, because the image sizes below come from the frames it sets.
    platform::AlertView::layoutSubviews();
    // The bundled picture is the fallback when setBKImage gave none. If it cannot be loaded
    // either, the platform's own look stays.
    if (!_imgBK) _imgBK = lumoBundleImage("msg_wnd_bg");
    if (!_imgBK) return;
    for (const auto &v : subviews()) {
        // Only plain image views are restyled; isMemberOf leaves out subclasses.
        if (!v->isMemberOf(platform::ImageView::staticClass())) continue;
        auto imageView = std::static_pointer_cast<platform::ImageView>(v);
        const Rect f = imageView->frame();
        // A 280 x 140 image view asks for a picture of 2 * 280 - 8 = 552 by 280.
        imageView->setImage(
            lumo_stretchToImageWithCapInsets(_imgBK, _bkImgInsets, {2 * f.size.width - 8, 2 * f.size.height}));
        imageView->setBackgroundColor(platform::Color::clearColor());
    }
}

void LumoAlertView::alertView_clickedButtonAtIndex(platform::AlertView &, int64_t index) {
    // The will- and did-dismiss callbacks are passed on only while this flag is set. A click or
    // dismissWithClickedButtonIndex sets it; a new presentation and the end of a dismissal clear
    // it.
    _bDismissByButton = true;
    auto self = shared_from_this();
    forward("alertView:clickedButtonAtIndex:", Value(platform::Array{Value(self), Value(index)}),
            [&](platform::AlertViewDelegate &d) { d.alertView_clickedButtonAtIndex(*this, index); });
}

void LumoAlertView::alertViewCancel(platform::AlertView &) {
    forward("alertViewCancel:", Value(shared_from_this()), [&](platform::AlertViewDelegate &d) { d.alertViewCancel(*this); });
}

void LumoAlertView::willPresentAlertView(platform::AlertView &) {
    _bDismissByButton = false;
    forward("willPresentAlertView:", Value(shared_from_this()),
            [&](platform::AlertViewDelegate &d) { d.willPresentAlertView(*this); });
}

void LumoAlertView::didPresentAlertView(platform::AlertView &) {
    forward("didPresentAlertView:", Value(shared_from_this()),
            [&](platform::AlertViewDelegate &d) { d.didPresentAlertView(*this); });
}

void LumoAlertView::alertView_willDismissWithButtonIndex(platform::AlertView &, int64_t index) {
    if (!_bDismissByButton) return;
    forward("alertView:willDismissWithButtonIndex:", Value(platform::Array{Value(shared_from_this()), Value(index)}),
            [&](platform::AlertViewDelegate &d) { d.alertView_willDismissWithButtonIndex(*this, index); });
}

void LumoAlertView::alertView_didDismissWithButtonIndex(platform::AlertView &, int64_t index) {
    if (!_bDismissByButton) return;
    // The delegate may drop its reference to the alert in this callback, and the flags are still
    // written afterwards.
    auto self = shared_from_this();
    forward("alertView:didDismissWithButtonIndex:", Value(platform::Array{Value(self), Value(index)}),
            [&](platform::AlertViewDelegate &d) { d.alertView_didDismissWithButtonIndex(*this, index); });
    _bDismissByButton = false;
    bIsVisible = false;
    _bIsTimingDismiss = false;
}

bool LumoAlertView::alertViewShouldEnableFirstOtherButton(platform::AlertView &) {
    // Does not use forward, because the answer has to be returned. Without a delegate that
    // answers, the button stays enabled.
    auto d = internalDelegate_.lock();
    const Selector sel("alertViewShouldEnableFirstOtherButton:");
    if (!d || !d->respondsTo(sel)) return true;
    if (auto *p = dynamic_cast<platform::AlertViewDelegate *>(d.get()))
        return p->alertViewShouldEnableFirstOtherButton(*this);
    return d->perform(sel, Value(shared_from_this())).boolValue();
}

// ---- LumoAlertView2 ----

std::shared_ptr<LumoAlertView2> LumoAlertView2::alertViewWithTitle(std::string title, std::string message,
                                                                   std::vector<std::string> buttons, Block afterDismiss) {
    return std::make_shared<LumoAlertView2>(std::move(title), std::move(message), std::move(buttons),
                                            std::move(afterDismiss));
}

LumoAlertView2::LumoAlertView2(std::string t, std::string m, std::vector<std::string> buttons, Block afterDismiss)
    : title(std::move(t)), message(std::move(m)), blockAfterDismiss(std::move(afterDismiss)) {
    setButtons(std::move(buttons));
}

// Replaces the styles along with the titles, so that both lists have the same length and each
// button starts with style 2. Styles set earlier are lost; call setButtonStyle afterwards.
void LumoAlertView2::setButtons(std::vector<std::string> buttons) {
    buttons_ = std::move(buttons);
    buttonsStyle_.assign(buttons_.size(), 2);
}

void LumoAlertView2::setButtonStyle(int style, size_t index) {
    // An index past the last button is ignored.
    if (index < buttonsStyle_.size()) buttonsStyle_[index] = style;
}

void LumoAlertView2::show(const std::shared_ptr<platform::View> &inView) {
    // shared_from_this requires the alert to be held by a shared_ptr, as alertViewWithTitle
    // returns it.
    LumoAlertViewManager::sharedAlertViewManager()->show(inView,
                                                          std::static_pointer_cast<LumoAlertView2>(shared_from_this()));
}

void LumoAlertView2::dismiss(int64_t buttonIndex) {
    LumoAlertViewManager::sharedAlertViewManager()->dismiss(
        std::static_pointer_cast<LumoAlertView2>(shared_from_this()), buttonIndex);
}

// ---- LumoAlertViewManager ----

Rect LumoScreenBounds() {
    Rect b = platform::Screen::mainScreen()->bounds();
    // Gives the bounds in landscape whatever way the screen reports them: 375 x 667 becomes 667 x
    // 375.
    if (b.size.height > b.size.width) std::swap(b.size.width, b.size.height);
    return b;
}

LumoAlertViewManager::LumoAlertViewManager() { lumoAlertViewRegister(); }

LumoAlertViewManager::~LumoAlertViewManager() { _alertViewQueue.clear(); }

// Makes the manager on first use, and again on the first use after deleteAlertViewManager.
std::shared_ptr<LumoAlertViewManager> LumoAlertViewManager::sharedAlertViewManager() {
    std::lock_guard<std::mutex> g(lumoAlertManagerLock());
    auto &shared = lumoAlertManagerShared();
    if (!shared) shared = std::make_shared<LumoAlertViewManager>();
    return shared;
}

void LumoAlertViewManager::deleteAlertViewManager() {
    // Declared outside the locked block so that the manager is destroyed after the unlock. The
    // mutex is not recursive, and a destructor that asked for the shared manager would otherwise
    // block on it.
    std::shared_ptr<LumoAlertViewManager> gone;
    {
        std::lock_guard<std::mutex> g(lumoAlertManagerLock());
        gone = std::move(lumoAlertManagerShared());
        lumoAlertManagerShared().reset();
    }
    // Released outside the lock: its views may go with it.
}

platform::ImagePtr LumoAlertViewManager::buttonImageByStyle(int style, int state) {
    // Style 2 is green and the others are grey; state 0 is the normal picture and another value
    // the pressed one.
    if (style == 2) return lumoBundleImage(state == 0 ? "msg_wnd_green_nomarl" : "msg_wnd_green_hover");
    return lumoBundleImage(state == 0 ? "msg_wnd_gray_nomarl" : "msg_wnd_gray_hover");
}

// Takes the views off screen but keeps both pointers, so the backdrop can be used again.
void LumoAlertViewManager::removeDisplay() {
    if (_alertView) _alertView->removeFromSuperview();
    if (_blackBG) _blackBG->removeFromSuperview();
}

// Builds a new panel for each display, while the backdrop is made once and keeps the screen size
// of that moment. Nothing appears until showAlertViewWithAnimation adds the two to the host view.
void LumoAlertViewManager::prepareAlertToDisplay(const std::shared_ptr<LumoAlertView2> &alert) {
    const Rect S = LumoScreenBounds();
    if (!_blackBG) {
        _blackBG = std::make_shared<platform::View>(Rect{0, 0, S.size.width, S.size.height});
        _blackBG->setBackgroundColor(platform::Color::clearColor());
        _blackBG->setOpaque(false);
        // The backdrop is transparent but covers the screen, so it takes the touches that would
        // otherwise reach the views below.
        _blackBG->setUserInteractionEnabled(true);
    }
    if (_alertView) _alertView->removeFromSuperview();
    auto picture = lumoBundleImage("msg_wnd_bg2");
    _alertView = std::make_shared<platform::ImageView>(picture);
    _alertView->setUserInteractionEnabled(true);
    // The panel is half the picture's size: a 600 x 400 picture gives 300 x 200. Without a picture
    // the size is zero.
    const platform::Size half = picture ? platform::Size{picture->size().width / 2, picture->size().height / 2}
                                        : platform::Size{0, 0};
    _alertView->setFrame({0, 0, half.width, half.height});
    _alertView->setCenter({S.size.width / 2, S.size.height / 2});
    const float W = half.width;
    // The margins are 34 on each side, so a panel 300 wide leaves 232 for the text.
    auto label = std::make_shared<platform::Label>(Rect{34, 30, W - 68, 60});
    label->setTextAlignment(platform::TextAlignment::Center);
    label->setBackgroundColor(platform::Color::clearColor());
    label->setTextColor(platform::Color::rgba(0.8588f, 0.8588f, 0.8588f, 1));
    label->setFont(platform::Font::boldSystemFont(20));
    label->setLineBreakMode(platform::LineBreakMode::WordWrap);
    label->setNumberOfLines(2);
    label->setText(alert ? alert->message : std::string());
    _alertView->addSubview(label);
    if (!alert) return;
    const auto &titles = alert->buttons();
    const size_t n = titles.size();
    auto self = shared_from_this();
    for (size_t i = 0; i < n; ++i) {
        // Style 2 also stands in when the style list is shorter than the titles.
        const int style = i < alert->buttonsStyle().size() ? alert->buttonsStyle()[i] : 2;
        auto normal = buttonImageByStyle(style, 0);
        auto button = std::make_shared<platform::Button>();
        button->setTitle(titles[i], platform::kControlStateNormal);
        button->titleLabel()->setFont(platform::Font::boldSystemFont(18));
        button->setTitleColor(platform::Color::whiteColor(), platform::kControlStateNormal);
        button->setBackgroundImage(normal, platform::kControlStateNormal);
        button->setBackgroundImage(buttonImageByStyle(style, 1), platform::kControlStateHighlighted);
        const float bw = normal ? normal->size().width / 2 : 0, bh = normal ? normal->size().height / 2 : 0;
        const float fi = static_cast<float>(i);
        // Each button sits in the middle of an equal column. With W = 300, two buttons and bw =
        // 100, g is (150 - 100) / 2 = 25 and the centres fall at 75 and 225.
        const float g = (W / static_cast<float>(n) - bw) / 2;
        button->setFrame({0, 0, bw, bh});
        // Adding bh / 2 puts the top edge of every button at 107, whatever its height.
        button->setCenter({g + bw * fi + 2 * g * fi + bw / 2, bh / 2 + 107});
        // The tag carries the button's index to onButtonTapped, which passes it to the closing
        // block.
        button->setTag(static_cast<int64_t>(i));
        button->addTarget(self, Selector("onButtonTapped:"), platform::kControlEventTouchUpInside);
        _alertView->addSubview(button);
    }
}

void LumoAlertViewManager::showAlertViewWithAnimation(const std::shared_ptr<platform::View> &inView,
                                                      const std::shared_ptr<LumoAlertView2> &) {
    // The first host view is kept, so later alerts appear in it even when they name another. With
    // none at all, nothing is drawn.
    if (!_inView) _inView = inView;
    if (!_inView) return;
    // The backdrop goes in first so that the panel lies above it and receives its own touches.
    if (_blackBG) _inView->addSubview(_blackBG);
    if (_alertView) _inView->addSubview(_alertView);
}

void LumoAlertViewManager::show(const std::shared_ptr<platform::View> &inView,
                                const std::shared_ptr<LumoAlertView2> &alert) {
    if (!alert) return;
    if (_isDismissing && !_alertViewQueue.empty()) {
        // While a dismissal is under way the new alert goes just under the top and is not drawn:
        // showing C over [A, B] gives [A, C, B]. B stays on display, and C appears once B is
        // popped.
        _alertViewQueue.insert(_alertViewQueue.end() - 1, alert);
        return;
    }
    _alertViewQueue.push_back(alert);
    // The alert shown until now leaves the screen but stays in the stack, to be drawn again when
    // it is back on top.
    removeDisplay();
    prepareAlertToDisplay(alert);
    showAlertViewWithAnimation(inView, alert);
}

// Shortcut for a notice with a single button and no closing block; the alert is returned so that
// the caller can dismiss it.
std::shared_ptr<LumoAlertView2> LumoAlertViewManager::showAlertView(const std::shared_ptr<platform::View> &inView,
                                                                    const std::string &msg) {
    auto alert = LumoAlertView2::alertViewWithTitle("注意", msg, {"确定"}, nullptr);
    show(inView, alert);
    return alert;
}

// Draws whatever alert is now last in the stack, or leaves the screen empty when there is none.
void LumoAlertViewManager::checkoutInStackAlertView() {
    removeDisplay();
    if (_alertViewQueue.empty()) return;
    auto top = _alertViewQueue.back();
    prepareAlertToDisplay(top);
    showAlertViewWithAnimation(_inView, top);
}

void LumoAlertViewManager::dismissAlertViewWithAnimation(const std::shared_ptr<LumoAlertView2> &alert,
                                                         int64_t buttonIndex) {
    auto self = shared_from_this(); // a block may delete the shared manager
    removeDisplay();
    _alertViewQueue.pop_back();
    // Cleared before the block runs, so that an alert shown from the block is pushed and drawn at
    // once instead of being slipped under the top.
    _isDismissing = false;
    if (alert && alert->blockAfterDismiss) alert->blockAfterDismiss(buttonIndex);
    // Redraws the top as the block left it: after B is popped from [A, B], this is A, or C if the
    // block showed C.
    if (!_alertViewQueue.empty()) checkoutInStackAlertView();
}

void LumoAlertViewManager::dismiss(const std::shared_ptr<LumoAlertView2> &alert, int64_t buttonIndex) {
    if (_alertViewQueue.empty()) return;
    auto self = shared_from_this();
    _isDismissing = true;
    // Only the top alert is on display, so only its dismissal has to change the screen.
    if (alert == _alertViewQueue.back()) {
        dismissAlertViewWithAnimation(alert, buttonIndex);
        return;
    }
    // An alert further down goes without a redraw, and each of its entries is erased if it was
    // shown more than once.
    _alertViewQueue.erase(std::remove(_alertViewQueue.begin(), _alertViewQueue.end(), alert), _alertViewQueue.end());
    if (alert && alert->blockAfterDismiss) alert->blockAfterDismiss(buttonIndex);
}

void LumoAlertViewManager::onButtonTapped(const Value &sender) {
    auto button = sender.objectAs<platform::View>();
    // A sender that is not a view, or a tap with no alert left in the stack, is ignored.
    if (!button || _alertViewQueue.empty()) return;
    dismiss(_alertViewQueue.back(), button->tag());
}

// Empties the stack without running the closing blocks. The backdrop object is kept for the next
// alert, while the panel is dropped.
void LumoAlertViewManager::cleanupAllViews() {
    if (_alertView) _alertView->removeFromSuperview();
    _alertView.reset();
    if (_blackBG) _blackBG->removeFromSuperview();
    _alertViewQueue.clear();
}
