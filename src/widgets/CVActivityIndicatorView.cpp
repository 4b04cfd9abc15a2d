/*
 * Builds, lays out, times and removes a translucent loading box. The show helpers create the view,
 * size it from its text, attach it to the host and configure it before calling start, because
 * start reads the frame, text, style and time-out as they then stand. A firing timer goes through
 * dismissIfTimeout to stop and then to the delegate, while cv_hideLoadingView reaches stop through
 * the host's tag. The start counter is shared by start and the end of a fade-out, so that an old
 * fade cannot remove a restarted box.
 */
#include "widgets/CVActivityIndicatorView.h"

#include <algorithm>

#include "framework/CV/CVFramework.h"
#include "platform/gfx/context.h"
#include "platform/gfx/text.h"
#include "platform/ui/activity_indicator_view.h"
#include "platform/ui/screen.h"
#include "platform/ui/scroll_view.h"

using platform::CGFloat;
using platform::Rect;

PLATFORM_DEFINE_CLASS(CVActivityIndicatorView, platform::View)

namespace {

constexpr double kActivityIndicatorFadeDuration = 0.3;

void registerActivityIndicatorMethods() {
    static const bool once = [] {
        // The time-out timer reaches the method by this name, so the string must match the
        // selector used in start.
        CVActivityIndicatorView::staticClass().add<CVActivityIndicatorView>(
            "dismissIfTimeout", &CVActivityIndicatorView::dismissIfTimeout);
        return true;
    }();
    (void)once;
}

// The text's font: the system font of the configured size.
platform::Font activityIndicatorTextFont() {
    return platform::Font::systemFont(CVFramework::getConfig()->CVVC().fCVActivityIndicatorViewFontSize);
}

// The widest box: the main screen's shorter side less 40.
CGFloat activityIndicatorMaxWidth() {
    const Rect screen = platform::Screen::mainScreen()->bounds();
    // A 320 by 480 screen gives 280, in either orientation.
    return std::min(screen.width(), screen.height()) - 40;
}

} // namespace

CVActivityIndicatorView::CVActivityIndicatorView() : View(Rect{}) {
    registerActivityIndicatorMethods();
    // Clear and not opaque, so that the corners outside the rounded shape filled by drawRect let
    // the host show through.
    setBackgroundColor(platform::Color::clearColor());
    setOpaque(false);
    textLabel_ = std::make_shared<platform::Label>();
    textLabel_->setBackgroundColor(platform::Color::clearColor());
    textLabel_->setTextColor(platform::Color::whiteColor());
    textLabel_->setTextAlignment(platform::TextAlignment::Center);
    textLabel_->setFont(activityIndicatorTextFont());
}

CVActivityIndicatorView::~CVActivityIndicatorView() {
    delegate_.reset();
    if (auto armed = timer_.lock()) armed->invalidate();
}

void CVActivityIndicatorView::setLoadingView(const std::shared_ptr<platform::View> &view) {
    // The old middle view and the label come off first, so a repeated call leaves no second
    // spinner and no label when the text has become empty.
    if (loadingView_) loadingView_->removeFromSuperview();
    textLabel_->removeFromSuperview();
    const Rect b = bounds();
    const CGFloat W = b.width(), H = b.height();
    if (text_.empty()) {
        if (view) view->setCenter({W / 2, H / 2});
    } else {
        // With a box 100 high and text 20 high, the label starts at 100 - 20 - 12 = 68 and the
        // middle view's centre moves up from 50 to 40.
        const platform::Size t = platform::measureText(text_, activityIndicatorTextFont());
        textLabel_->setText(text_);
        // The box was capped at the widest width: the label then keeps 5
        // points on the left and 15 on the right.
        const bool wide = t.width + 20 > activityIndicatorMaxWidth();
        textLabel_->setFrame({wide ? 5.0f : 0.0f, H - t.height - 12, wide ? W - 20 : W, t.height});
        if (view) view->setCenter({W / 2, H / 2 - t.height / 2});
        addSubview(textLabel_);
    }
    if (view) addSubview(view);
    loadingView_ = view;
}

void CVActivityIndicatorView::setFrozen(bool f) {
    frozen_ = f;
    // Without a superview this records the flag and nothing is frozen.
    if (auto host = superview()) host->setUserInteractionEnabled(!f);
}

void CVActivityIndicatorView::start() {
    ++starts_;
    // The style is read here, when the spinner is made; changing it later alters the box's colour
    // at the next drawing but not an existing spinner.
    if (!loadingView_) {
        setLoadingView(std::make_shared<platform::ActivityIndicatorView>(
            style_ == 1 ? platform::ActivityIndicatorStyle::WhiteLarge : platform::ActivityIndicatorStyle::Gray));
    }
    if (auto spinner = std::dynamic_pointer_cast<platform::ActivityIndicatorView>(loadingView_))
        spinner->startAnimating();
    if (transitionEnabled_) {
        // Set outside the animation so that the fade has 0 as its starting point. The block holds
        // a strong pointer, which keeps the view alive while the block exists; the view must
        // already be owned by a shared_ptr.
        setAlpha(0);
        auto self = std::static_pointer_cast<CVActivityIndicatorView>(shared_from_this());
        platform::View::animateWithDuration(kActivityIndicatorFadeDuration, [self] { self->setAlpha(1); });
    }
    // A repeated start drops the earlier timer, so the time-out counts from the latest start.
    if (auto armed = timer_.lock()) armed->invalidate();
    timer_.reset();
    if (timeout_ > 0)
        timer_ = platform::Timer::scheduled(timeout_, shared_from_this(), platform::Selector("dismissIfTimeout"),
                                            platform::Value(), false);
}

void CVActivityIndicatorView::stop() {
    if (frozen_) {
        // Done before the removal below, since superview() gives the host only while the view is
        // attached.
        if (auto host = superview()) host->setUserInteractionEnabled(true);
    }
    // A show that comes while this one fades out must not find it.
    if (tag() == kCVActivityIndicatorViewTag) setTag(0);
    if (transitionEnabled_) {
        auto self = std::static_pointer_cast<CVActivityIndicatorView>(shared_from_this());
        // The count is copied to compare later: stopped at 1 and started again during the fade,
        // the counter is 2, and the completion leaves the view in place.
        const uint64_t starts = starts_;
        platform::View::animateWithDuration(
            kActivityIndicatorFadeDuration, [self] { self->setAlpha(0); },
            [self, starts](bool) {
                if (starts != self->starts_) return; // started again while fading: it stays
                self->removeFromSuperview();
                // A start without transition does not set the alpha, so a view left at 0 would
                // stay invisible when used again.
                self->setAlpha(1);
            });
    } else {
        removeFromSuperview();
    }
    if (auto armed = timer_.lock()) armed->invalidate();
    timer_.reset();
}

void CVActivityIndicatorView::dismissIfTimeout() {
    // Held: the timer that calls this lets go of its target as it ends.
    auto self = std::static_pointer_cast<CVActivityIndicatorView>(shared_from_this());
    // Stopping first means the delegate can show a new indicator on the same host from its
    // callback: the tag is already gone, even if this box is still fading.
    stop();
    if (auto d = delegate_.lock()) d->activityIndicator_loadingTimeout(*this, timeout_);
}

void CVActivityIndicatorView::drawRect(const Rect &) {
    platform::GraphicsContext *ctx = platform::currentContext();
    if (!ctx) return;
    ctx->saveGState();
    // Applies to this fill alone, so the spinner and the label, being subviews, keep their full
    // strength.
    ctx->setAlpha(backgroundAlpha_);
    ctx->setFillColor(style_ == 1 ? platform::Color::blackColor() : platform::Color::whiteColor());
    ctx->beginPath();
    ctx->addPath(platform::Path::roundedRect(bounds(), backgroundRadius_));
    ctx->fillPath();
    ctx->restoreGState();
}

// ---- the view helpers ----

std::shared_ptr<CVActivityIndicatorView> cv_showLoadingViewWithTarget(
    platform::View *host, const std::weak_ptr<CVActivityIndicatorDelegate> &target, double timeout,
    const std::string &text) {
    if (!host) return nullptr;
    if (platform::ViewPtr shown = host->viewWithTag(kCVActivityIndicatorViewTag))
        return std::dynamic_pointer_cast<CVActivityIndicatorView>(shown);

    auto indicator = std::make_shared<CVActivityIndicatorView>();
    indicator->setTag(kCVActivityIndicatorViewTag);
    indicator->setBackgroundAlpha(0.5f);
    indicator->setText(text);

    CGFloat width = 100;
    if (!text.empty()) {
        const CGFloat w = platform::measureText(text, activityIndicatorTextFont()).width;
        const CGFloat m = activityIndicatorMaxWidth();
        // With a maximum of 280, a text 60 wide gives 100, one of 150 gives 170, and one of 270
        // gives 280, where setLoadingView then narrows the label to 260.
        if (w < 80) width = 100;
        else if (w < m - 20) width = w + 20;
        else width = m;
    }
    indicator->setFrame({0, 0, width, 100});

    const Rect hb = host->bounds();
    indicator->setCenter({hb.width() / 2, hb.height() / 2});
    // In a scroll view: the middle of what is visible.
    if (host->isKindOf(platform::ScrollView::staticClass())) {
        // The centre above ignores scrolling: in a host 480 high scrolled down by 200, the box's
        // centre moves from 240 to 440.
        const platform::Point offset = static_cast<platform::ScrollView *>(host)->contentOffset();
        const Rect f = indicator->frame();
        indicator->setFrame({f.x() + offset.x, f.y() + offset.y, f.width(), f.height()});
    }

    host->addSubview(indicator);
    indicator->setStyle(1);
    // Has to follow addSubview, because setFrozen acts on the current superview.
    indicator->setFrozen(true);
    indicator->setTimeout(timeout);
    if (!target.expired()) indicator->setDelegate(target);
    indicator->start();
    return indicator;
}

std::shared_ptr<CVActivityIndicatorView> cv_showLoadingViewWithTarget(
    platform::View *host, const std::weak_ptr<CVActivityIndicatorDelegate> &target, double timeout) {
    return cv_showLoadingViewWithTarget(host, target, timeout, std::string());
}

std::shared_ptr<CVActivityIndicatorView> cv_showLoadingViewWithText(platform::View *host, const std::string &text) {
    // A time-out of 0 arms no timer, so the box stays until it is stopped or hidden.
    return cv_showLoadingViewWithTarget(host, {}, 0, text);
}

std::shared_ptr<CVActivityIndicatorView> cv_showLoadingView(platform::View *host) {
    return cv_showLoadingViewWithTarget(host, {}, 0, std::string());
}

void cv_hideLoadingView(platform::View *host) {
    if (!host) return;
    // A second call during the fade does not find the same indicator again, as stop has already
    // cleared its tag.
    if (auto indicator = std::dynamic_pointer_cast<CVActivityIndicatorView>(
            host->viewWithTag(kCVActivityIndicatorViewTag)))
        indicator->stop();
}
