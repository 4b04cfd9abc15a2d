/*
 * Builds an alert box per request and remembers the newest one in _alertView, which every method
 * here works on. A request is first compared with that box by isDuplicate and dropped when nothing
 * differs. Otherwise the new box is stored, given its remaining buttons, tag and offset, and shown
 * last, when it is complete. The custom-view overload goes through the same path, then picks the
 * box up from _alertView and rearranges its subviews.
 */
#include "player/panels/LumoMessageBox.h"

#include "platform/ui/label.h"

PLATFORM_DEFINE_CLASS(LumoMessageBox, platform::Object)

using platform::Rect;

namespace {

bool lumoMessageBoxSameText(bool has, const std::string &text, const std::optional<std::string> &wanted) {
    // With either side absent, they match only if both are: an absent text differs from "".
    if (!has || !wanted) return !has && !wanted;
    return text == *wanted;
}

} // namespace

bool LumoMessageBox::isDuplicate(const std::optional<std::string> &message, const std::optional<std::string> &title,
                                 int64_t tag, const platform::ObjectPtr &delegate,
                                 const std::optional<std::vector<std::string>> &buttons) const {
    if (!_alertView || !_alertView->bIsVisible) return false;
    // A delegate that has gone locks to null, so its box matches a request made without a
    // delegate.
    if (_alertView->internalDelegate().lock() != delegate) return false;
    if (_alertView->tag() != tag) return false;
    if (!lumoMessageBoxSameText(_alertView->hasMessage, _alertView->message, message)) return false;
    if (!lumoMessageBoxSameText(_alertView->hasTitle, _alertView->title, title)) return false;
    const int64_t count = _alertView->numberOfButtons();
    if (!buttons) return count == 0;
    // The sizes must agree before the loop, which indexes the request's list by the box's count.
    if (static_cast<int64_t>(buttons->size()) != count) return false;
    for (int64_t i = 0; i < count; ++i)
        if (_alertView->buttonTitleAtIndex(i) != (*buttons)[static_cast<size_t>(i)]) return false;
    return true;
}

void LumoMessageBox::MessageBox(const std::optional<std::string> &message, const std::optional<std::string> &title,
                                int64_t tag, const platform::ObjectPtr &delegate,
                                const std::optional<std::vector<std::string>> &buttons, platform::Point offset,
                                double timeOut) {
    if (isDuplicate(message, title, tag, delegate, buttons)) return;
    // Lives until make returns, because make gets a pointer into it, or null for no cancel button.
    // Of {"OK", "Retry"}, "OK" goes in here and the loop below adds "Retry".
    std::optional<std::string> cancel;
    if (buttons && !buttons->empty()) cancel = buttons->front();
    auto box = LumoAlertView::make(title.value_or(std::string()), message.value_or(std::string()), delegate,
                                   cancel ? &*cancel : nullptr, {});
    // make received "" for an absent text, so these flags keep the difference that isDuplicate
    // tests.
    box->hasTitle = title.has_value();
    box->hasMessage = message.has_value();
    _alertView = box;
    if (buttons)
        for (size_t i = 1; i < buttons->size(); ++i) box->addButtonWithTitle((*buttons)[i]);
    box->setTag(tag);
    if (offset.x != 0 || offset.y != 0)
        box->setTransform(box->transform().translated(offset.x, offset.y));
    box->showWithDismissTimeout(timeOut);
}

void LumoMessageBox::MessageBox(const std::string &title, const std::shared_ptr<platform::View> &customView,
                                int64_t tag, const platform::ObjectPtr &delegate,
                                const std::optional<std::vector<std::string>> &buttons) {
    MessageBox(std::nullopt, title, tag, delegate, buttons, platform::Point{0, 0}, 0);
    auto box = _alertView;
    if (!box || !customView) return;
    const Rect cf = customView->frame();
    const float w = cf.size.width, h = cf.size.height, gap = 2;
    const float W = box->bounds().size.width;
    Rect bf = box->frame();
    // Room for the view and a gap on either side of it: a view 50 high makes the box 54 higher and
    // moves the buttons down by 54.
    bf.size.height += h + 2 * gap;
    box->setFrame(bf);
    float top = 0;
    // The last label in subview order decides top, which stays 0 without labels. Pictures keep
    // their place; whatever is neither label nor picture moves down.
    for (const auto &v : box->subviews()) {
        if (v->isKindOf(platform::Label::staticClass())) {
            top = v->frame().origin.y + v->frame().size.height + gap;
        } else if (!v->isKindOf(platform::ImageView::staticClass())) {
            Rect f = v->frame();
            f.origin.y += h + 2 * gap;
            v->setFrame(f);
        }
    }
    customView->setFrame({(W - w) / 2, top, w, h});
    box->addSubview(customView);
}

void LumoMessageBox::killCurrentMessageBox() {
    if (!_alertView) return;
    auto box = _alertView;
    // Must precede the dismissal, which would otherwise still find the delegate.
    box->setDelegate(nullptr);
    box->dismissWithClickedButtonIndex(0, false);
    _alertView.reset();
}

void LumoMessageBox::letCurrentMessageBoxResign() {
    if (_alertView) _alertView->resignFirstResponder();
}
