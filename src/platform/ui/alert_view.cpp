#include "platform/ui/alert_view.h"

#include <algorithm>
#include <cmath>

#include "platform/gfx/text.h"
#include "platform/ui/window.h"

namespace platform {

PLATFORM_DEFINE_CLASS_NAMED(AlertView, "UIAlertView", View)

namespace {

constexpr CGFloat kPadding = 16, kInset = 12, kGap = 8, kButtonHeight = 44;
const Font &titleFont() {
    static const Font f = Font::boldSystemFont(17);
    return f;
}
const Font &messageFont() {
    static const Font f = Font::systemFont(15);
    return f;
}

CGFloat textHeight(const std::string &text, const Font &font) {
    return measureText(text, font, Size{kAlertWidth - 2 * kInset, 10000}, LineBreakMode::WordWrap).height;
}

void registerAlertMethods() {
    static const bool once = [] {
        AlertView::staticClass().add<AlertView>("buttonPressed:", &AlertView::buttonPressed);
        return true;
    }();
    (void)once;
}

// Tells the delegate sel: through the interface when it has it, else
// through its method table with arg.
template <class Fn> void tellDelegate(const WeakObjectPtr &weak, const char *name, const Value &arg, Fn &&fn) {
    auto d = weak.lock();
    const Selector sel(name);
    if (!d || !d->respondsTo(sel)) return;
    if (auto *p = dynamic_cast<AlertViewDelegate *>(d.get())) fn(*p);
    else d->perform(sel, arg);
}

} // namespace

AlertView::AlertView(std::string t, std::string m, const ObjectPtr &delegate, const std::string *cancelTitle,
                     const std::vector<std::string> &otherTitles)
    : title(std::move(t)), message(std::move(m)), delegate_(delegate) {
    registerAlertMethods();
    setFrame({0, 0, kAlertWidth, 141});
    if (cancelTitle) {
        titles_.push_back(*cancelTitle);
        cancelIndex_ = 0;
    }
    for (auto &b : otherTitles) titles_.push_back(b);
}

AlertView::~AlertView() { stopDismissTimer(); }

int64_t AlertView::addButtonWithTitle(const std::string &t) {
    titles_.push_back(t);
    if (built_) {
        buildSubviews();
        layoutBox();
        setNeedsLayout();
    }
    return numberOfButtons() - 1;
}

std::string AlertView::buttonTitleAtIndex(int64_t i) const {
    return i >= 0 && i < numberOfButtons() ? titles_[static_cast<size_t>(i)] : std::string();
}

int64_t AlertView::firstOtherButtonIndex() const {
    const int64_t first = cancelIndex_ == 0 ? 1 : 0;
    return first < numberOfButtons() ? first : -1;
}

const std::shared_ptr<ImageView> &AlertView::backgroundView() {
    if (!built_) buildSubviews();
    return background_;
}
const std::shared_ptr<Label> &AlertView::titleLabel() {
    if (!built_) buildSubviews();
    return titleLabel_;
}
const std::shared_ptr<Label> &AlertView::messageLabel() {
    if (!built_) buildSubviews();
    return messageLabel_;
}

// The structure, in order: background, title, message, buttons. Views the
// owner added stay above them.
void AlertView::buildSubviews() {
    built_ = true;
    if (!background_) {
        background_ = std::make_shared<ImageView>();
        background_->setBackgroundColor(Color::white(0.96f, 0.96f));
        background_->layer().setCornerRadius(8);
        insertSubview(background_, 0);
    }
    size_t at = 1;
    if (hasTitle) {
        if (!titleLabel_) {
            titleLabel_ = std::make_shared<Label>();
            titleLabel_->setFont(titleFont());
            titleLabel_->setTextAlignment(TextAlignment::Center);
            titleLabel_->setNumberOfLines(0);
            titleLabel_->setBackgroundColor(Color::clearColor());
        }
        insertSubview(titleLabel_, at++);
    }
    if (hasMessage) {
        if (!messageLabel_) {
            messageLabel_ = std::make_shared<Label>();
            messageLabel_->setFont(messageFont());
            messageLabel_->setTextAlignment(TextAlignment::Center);
            messageLabel_->setNumberOfLines(0);
            messageLabel_->setBackgroundColor(Color::clearColor());
        }
        insertSubview(messageLabel_, at++);
    }
    auto self = shared_from_this();
    for (size_t i = buttons_.size(); i < titles_.size(); ++i) {
        auto b = std::make_shared<Button>();
        b->setTitle(titles_[i], kControlStateNormal);
        b->setTitleColor(Color::rgba(0, 0.48f, 1), kControlStateNormal);
        b->setTitleColor(Color::lightGrayColor(), kControlStateDisabled);
        if (static_cast<int64_t>(i) == cancelIndex_) b->titleLabel()->setFont(Font::boldSystemFont(17));
        b->addTarget(self, Selector("buttonPressed:"), kControlEventTouchUpInside);
        buttons_.push_back(b);
    }
    for (const auto &b : buttons_) insertSubview(b, at++);
}

CGFloat AlertView::preferredHeight() const {
    CGFloat h = kPadding;
    if (hasTitle) h += textHeight(title, titleFont());
    if (hasTitle && hasMessage) h += kGap;
    if (hasMessage) h += textHeight(message, messageFont());
    h += kPadding;
    const size_t n = titles_.size();
    h += kButtonHeight * static_cast<CGFloat>(n == 2 ? 1 : n);
    return std::ceil(h);
}

void AlertView::layoutSubviews() {
    View::layoutSubviews();
    layoutBox();
}

void AlertView::layoutBox() {
    if (!built_) buildSubviews();
    const Rect b = bounds();
    background_->setFrame(b);
    CGFloat y = kPadding;
    const CGFloat w = b.size.width - 2 * kInset;
    if (titleLabel_ && titleLabel_->superview().get() == this) {
        titleLabel_->setText(title);
        const CGFloat h = textHeight(title, titleFont());
        titleLabel_->setFrame({kInset, y, w, h});
        y += h + kGap;
    }
    if (messageLabel_ && messageLabel_->superview().get() == this) {
        messageLabel_->setText(message);
        messageLabel_->setFrame({kInset, y, w, textHeight(message, messageFont())});
    }
    const size_t n = buttons_.size();
    if (n == 2) {
        const CGFloat half = std::floor(b.size.width / 2);
        buttons_[0]->setFrame({0, b.size.height - kButtonHeight, half, kButtonHeight});
        buttons_[1]->setFrame({half, b.size.height - kButtonHeight, b.size.width - half, kButtonHeight});
    } else {
        for (size_t i = 0; i < n; ++i)
            buttons_[i]->setFrame(
                {0, b.size.height - kButtonHeight * static_cast<CGFloat>(n - i), b.size.width, kButtonHeight});
    }
    const int64_t other = firstOtherButtonIndex();
    if (other >= 0) {
        bool enable = true;
        auto d = delegate_.lock();
        const Selector sel("alertViewShouldEnableFirstOtherButton:");
        if (d && d->respondsTo(sel)) {
            if (auto *p = dynamic_cast<AlertViewDelegate *>(d.get())) enable = p->alertViewShouldEnableFirstOtherButton(*this);
            else enable = d->perform(sel, Value(shared_from_this())).boolValue();
        }
        buttons_[static_cast<size_t>(other)]->setEnabled(enable);
    }
}

void AlertView::show() {
    checkMainThread("AlertView::show");
    auto self = std::static_pointer_cast<AlertView>(shared_from_this());
    if (!built_) buildSubviews();
    const bool was = bIsVisible;
    bIsVisible = true;
    setAlpha(1);
    const CGFloat h = preferredHeight();
    if (Window *win = Window::keyWindow()) {
        const Rect wb = win->bounds();
        setFrame({std::floor((wb.size.width - kAlertWidth) / 2), std::floor((wb.size.height - h) / 2), kAlertWidth, h});
        const auto &level = win->level(Window::Level::Alerts);
        level->setBackgroundColor(Color::white(0, 0.4f));
        level->addSubview(self); // a newer alert above the older ones
        win->updateLevel(Window::Level::Alerts);
    } else {
        setFrame({frame().origin, Size{kAlertWidth, h}});
    }
    if (was) return;
    tellDelegate(delegate_, "willPresentAlertView:", Value(self), [&](AlertViewDelegate &d) { d.willPresentAlertView(*self); });
    layoutBox();
    setNeedsLayout(); // the texts and the first other button's state are read afresh
    layoutIfNeeded();
    tellDelegate(delegate_, "didPresentAlertView:", Value(self), [&](AlertViewDelegate &d) { d.didPresentAlertView(*self); });
}

void AlertView::stopDismissTimer() {
    if (dismissTimer_ && timerLoop_) timerLoop_->cancelTimer(dismissTimer_);
    dismissTimer_ = 0;
    timerLoop_ = nullptr;
}

void AlertView::showWithDismissTimeout(double secs) {
    if (secs > 0) {
        stopDismissTimer();
        timerLoop_ = &RunLoop::current();
        std::weak_ptr<Object> weak = shared_from_this();
        dismissTimer_ = timerLoop_->addTimer(seconds(secs), false, [weak] {
            auto self = std::static_pointer_cast<AlertView>(weak.lock());
            if (!self) return;
            self->dismissTimer_ = 0;
            self->timerLoop_ = nullptr;
            if (self->bIsVisible) self->dismissWithClickedButtonIndex(self->cancelButtonIndex(), true);
        });
    }
    show();
}

void AlertView::dismissWithClickedButtonIndex(int64_t index, bool animated) {
    stopDismissTimer();
    if (!bIsVisible) return;
    bIsVisible = false;
    auto self = std::static_pointer_cast<AlertView>(shared_from_this());
    tellDelegate(delegate_, "alertView:willDismissWithButtonIndex:", Value(Array{Value(self), Value(index)}),
                 [&](AlertViewDelegate &d) { d.alertView_willDismissWithButtonIndex(*self, index); });
    if (!animated || !superview()) {
        finishDismissal(index);
        return;
    }
    View::animateWithDuration(kAlertDismissDuration, [self] { self->setAlpha(0); });
    // The box stays alive until it has gone.
    RunLoop::current().addTimer(seconds(kAlertDismissDuration), false, [self, index] {
        if (!self->bIsVisible) self->finishDismissal(index);
    });
}

void AlertView::finishDismissal(int64_t index) {
    auto self = std::static_pointer_cast<AlertView>(shared_from_this());
    auto level = superview();
    removeFromSuperview();
    setAlpha(1);
    if (Window *win = level ? level->window() : nullptr) win->updateLevel(Window::Level::Alerts);
    tellDelegate(delegate_, "alertView:didDismissWithButtonIndex:", Value(Array{Value(self), Value(index)}),
                 [&](AlertViewDelegate &d) { d.alertView_didDismissWithButtonIndex(*self, index); });
}

void AlertView::clickButton(int64_t index) {
    if (!bIsVisible) return;
    auto self = std::static_pointer_cast<AlertView>(shared_from_this());
    tellDelegate(delegate_, "alertView:clickedButtonAtIndex:", Value(Array{Value(self), Value(index)}),
                 [&](AlertViewDelegate &d) { d.alertView_clickedButtonAtIndex(*self, index); });
    dismissWithClickedButtonIndex(index, true);
}

void AlertView::buttonPressed(const Value &sender) {
    auto b = sender.objectAs<Button>();
    auto it = std::find(buttons_.begin(), buttons_.end(), b);
    if (it != buttons_.end()) clickButton(static_cast<int64_t>(it - buttons_.begin()));
}

std::vector<std::shared_ptr<AlertView>> visibleAlerts() {
    std::vector<std::shared_ptr<AlertView>> out;
    Window *win = Window::keyWindow();
    if (!win) return out;
    for (const auto &v : win->level(Window::Level::Alerts)->subviews())
        if (auto a = std::dynamic_pointer_cast<AlertView>(v); a && a->bIsVisible) out.push_back(a);
    return out;
}

} // namespace platform
