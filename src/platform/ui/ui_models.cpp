#include "platform/ui/ui_models.h"

#include <algorithm>

namespace platform {

PLATFORM_DEFINE_CLASS_NAMED(AlertView, "UIAlertView", View)
PLATFORM_DEFINE_CLASS_NAMED(TableView, "UITableView", View)

namespace {
std::atomic<UiPresenter *> g_presenter{nullptr};
}
void setUiPresenter(UiPresenter *presenter) { g_presenter = presenter; }
UiPresenter *uiPresenter() { return g_presenter; }

AlertView::AlertView(std::string t, std::string m, const ObjectPtr &delegate, const std::string *cancelTitle,
                     const std::vector<std::string> &otherTitles)
    : title(std::move(t)), message(std::move(m)), delegate_(delegate) {
    setFrame({0, 0, 284, 141});
    if (cancelTitle) {
        buttons_.push_back(*cancelTitle);
        cancelIndex_ = 0;
    }
    for (auto &b : otherTitles) buttons_.push_back(b);
}

AlertView::~AlertView() { stopDismissTimer(); }

int64_t AlertView::addButtonWithTitle(const std::string &t) {
    buttons_.push_back(t);
    return numberOfButtons() - 1;
}

std::string AlertView::buttonTitleAtIndex(int64_t i) const {
    return i >= 0 && i < numberOfButtons() ? buttons_[static_cast<size_t>(i)] : std::string();
}

void AlertView::show() {
    bIsVisible = true;
    if (auto p = uiPresenter()) p->alertShown(*this);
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
    bool was = bIsVisible;
    bIsVisible = false;
    if (!was) return;
    auto self = shared_from_this();
    if (auto p = uiPresenter()) p->alertDismissed(*this, index, animated);
    if (auto d = delegate()) d->perform(Selector("alertView:didDismissWithButtonIndex:"), Value(Array{Value(self), Value(index)}));
}

void AlertView::clickButton(int64_t index) {
    if (!bIsVisible) return;
    auto self = shared_from_this();
    if (auto d = delegate()) d->perform(Selector("alertView:clickedButtonAtIndex:"), Value(Array{Value(self), Value(index)}));
    dismissWithClickedButtonIndex(index, true);
}

void TableView::setTableFooterView(const std::shared_ptr<View> &footer) {
    if (footer_ == footer) return;
    if (footer_ && footer_->superview().get() == this) footer_->removeFromSuperview();
    footer_ = footer;
    if (footer_) addSubview(footer_);
}

} // namespace platform
