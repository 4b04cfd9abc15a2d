/*
 * Makes the label on demand, works out the toast's frame from the preferred size, the insets and
 * the measured text, and runs both fades. showAbove lays out again by itself, fades in, and its
 * completion schedules disappear by selector name. Each fade captures the value of shows_ and its
 * completion gives up when the number has changed. The blocks hold a strong reference to the
 * toast, so it has to be owned by a shared_ptr before it is shown.
 */
#include "widgets/CVToast.h"

#include <algorithm>

#include "platform/foundation/perform.h"
#include "widgets/UILabel+CVUI.h"

using platform::CGFloat;
using platform::Rect;

PLATFORM_DEFINE_CLASS(CVToast, platform::ImageView)

namespace {

constexpr double kToastFadeDuration = 0.5;

// The static's initializer runs once per process, so constructing more toasts does not add the
// method again.
void registerToastMethods() {
    static const bool once = [] {
        CVToast::staticClass().add<CVToast>("disappear", &CVToast::disappear);
        return true;
    }();
    (void)once;
}

} // namespace

CVToast::CVToast() : CVToast(Rect{}) {}

CVToast::CVToast(const Rect &frame) : ImageView(frame) { registerToastMethods(); }

void CVToast::setText(const std::string &text) {
    if (!textLabel_) {
        textLabel_ = std::make_shared<platform::Label>();
        textLabel_->setTextColor(platform::Color::whiteColor());
        textLabel_->setBackgroundColor(platform::Color::clearColor());
        textLabel_->setFont(platform::Font::systemFont(13));
        textLabel_->setNumberOfLines(0);
        textLabel_->setTextAlignment(platform::TextAlignment::Center);
        addSubview(textLabel_);
    }
    textLabel_->setText(text);
}

void CVToast::layoutText() {
    const CGFloat T = textInsets_.top, L = textInsets_.left, B = textInsets_.bottom, R = textInsets_.right;
    const CGFloat W = preferredSize_.width, H = preferredSize_.height;
    // A toast without a preferred size has no inside to stretch.
    if (W != 0 && H != 0)
        setContentStretch({L / W, T / H, (W - L - R) / W, (H - T - B) / H});
    else
        setContentStretch({0, 0, 1, 1});
    // Insets wider than the toast leave the text no width rather than a negative one.
    const CGFloat tw = std::max<CGFloat>(0, W - L - R);
    CGFloat labelHeight = 0;
    if (textLabel_) {
        cv_adjustsSizeToFitText(*textLabel_, tw);
        labelHeight = textLabel_->frame().height();
    }
    // With H 40 and insets of 8 above and below, a label 30 high gives max(40, 46) = 46 and keeps
    // its 30; a label 16 high gives 40 and is stretched to 24.
    const CGFloat h = std::max(H, labelHeight + T + B);
    setFrame({frame().origin, {W, h}});
    if (textLabel_) textLabel_->setFrame({L, T, tw, h - T - B});
}

void CVToast::showAbove(const std::shared_ptr<platform::View> &view, platform::Point point) {
    // Drops the hide an earlier show scheduled, which would otherwise cut this one short.
    platform::cancelPreviousPerformRequests(this);
    const uint64_t show = ++shows_;
    layoutText();
    setFrame({point, frame().size});
    setAlpha(0);
    if (view) view->addSubview(std::static_pointer_cast<View>(shared_from_this()));
    auto self = std::static_pointer_cast<CVToast>(shared_from_this());
    platform::View::animateWithDuration(
        kToastFadeDuration, [self] { self->setAlpha(1); },
        [self, show](bool) {
            if (show != self->shows_) return; // a newer show schedules its own hide
            platform::performAfterDelay(self, platform::Selector("disappear"), platform::Value(), self->duration_);
        });
}

void CVToast::disappear() {
    platform::cancelPreviousPerformRequests(this);
    // Read, not incremented: only a new show makes this fade-out out of date.
    const uint64_t shows = shows_;
    auto self = std::static_pointer_cast<CVToast>(shared_from_this());
    platform::View::animateWithDuration(
        kToastFadeDuration, [self] { self->setAlpha(0); },
        [self, shows](bool) {
            // A show that came while this hide faded keeps the toast.
            if (shows != self->shows_) return;
            // Removed before the opacity is restored, so the toast does not flash at full
            // strength.
            self->removeFromSuperview();
            self->setAlpha(1);
        });
}
