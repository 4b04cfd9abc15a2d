/*
 * Keeps a spinner and a line of text on screen while something loads, with an optional fade at
 * both ends and an optional time limit. start attaches the parts, makes a spinner if none is set
 * and arms a timer; stop takes the view off its superview and cancels the timer; an expired timer
 * goes through the same stop before the delegate hears of it. A count of starts links the two, so
 * that a fade-out ending late does not remove a view that was started again. The second class
 * overrides the spinner and text setters to lay both out in a row.
 */
#include "player/panels/LumoActivityIndicatorView.h"

#include "platform/gfx/text.h"
#include "platform/ui/activity_indicator_view.h"
#include "player/panels/LumoWeakTimerTarget.h"

PLATFORM_DEFINE_CLASS(LumoActivityIndicatorView, platform::View)
PLATFORM_DEFINE_CLASS(LumoActivityIndicatorView2, platform::View)

using platform::Point;
using platform::Rect;

LumoActivityIndicatorView::LumoActivityIndicatorView() { _init(); }

LumoActivityIndicatorView::LumoActivityIndicatorView(const std::weak_ptr<LumoActivityIndicatorDelegate> &target,
                                                     double timeout) {
    // _init sets the timeout to 0 and clears the delegate, so both are stored after it.
    _init();
    _delegate = target;
    _timeout = timeout;
}

LumoActivityIndicatorView::LumoActivityIndicatorView(const Rect &frame,
                                                     const std::weak_ptr<LumoActivityIndicatorDelegate> &target,
                                                     double timeout, const std::string &)
    : platform::View(frame) {
    _init();
    _delegate = target;
    _timeout = timeout;
}

LumoActivityIndicatorView::~LumoActivityIndicatorView() {
    _delegate.reset();
    // The timer's block holds the view only weakly, so the view can be destroyed while a timer is
    // still pending.
    if (_timer) _timer->invalidate();
}

void LumoActivityIndicatorView::_init() {
    setBackgroundColor(platform::Color::clearColor());
    _style = 1;
    _backgroundRadius = 10.0f;
    _backgroundAlpha = 1.0f;
    _transitionEnabled = true;
    _timeout = 0;
    _delegate.reset();
    // A zero width or height replaces the whole frame, origin included: 200 x 0 becomes 110 x 111
    // at the origin. This comes before the parts are made because they take their sizes from it.
    if (frame().size.width == 0 || frame().size.height == 0) setFrame(Rect{0, 0, 110, 111});
    _backgroundImageView = std::make_shared<platform::ImageView>(frame());
    const Rect b = bounds();
    _progressLabel = std::make_shared<platform::Label>(b);
    _progressLabel->setBackgroundColor(platform::Color::clearColor());
    _progressLabel->setTextAlignment(platform::TextAlignment::Center);
    _progressLabel->setTextColor(platform::Color::whiteColor());
    _progressLabel->setCenter(Point{b.size.width / 2, b.size.height / 2});
}

// The parts join the view once it is owned (a view cannot take subviews
// while it is being made): the background lowest, the label above it.
void LumoActivityIndicatorView::attachParts() {
    if (partsAttached_) return;
    partsAttached_ = true;
    insertSubview(_backgroundImageView, 0);
    insertSubview(_progressLabel, 1);
}

void LumoActivityIndicatorView::start() {
    attachParts();
    // The style counts when the spinner is made; a later setStyle leaves an existing spinner as it
    // is.
    if (!_loadingView) {
        auto spinner = std::make_shared<platform::ActivityIndicatorView>(
            _style == 1 ? platform::ActivityIndicatorStyle::WhiteLarge : platform::ActivityIndicatorStyle::Gray);
        setLoadingView(spinner);
    }
    // A loading view of another kind is shown without being animated.
    if (auto spinner = std::dynamic_pointer_cast<platform::ActivityIndicatorView>(_loadingView))
        spinner->startAnimating();
    ++startCount_;
    if (_transitionEnabled) {
        setAlpha(0);
        auto self = std::static_pointer_cast<LumoActivityIndicatorView>(shared_from_this());
        platform::View::animateWithDuration(0.3, [self] { self->setAlpha(1.0f); });
    }
    // A restart drops the pending timer first, and a timeout of 0 or less arms no new one.
    if (_timer) _timer->invalidate();
    _timer.reset();
    if (_timeout > 0) {
        std::weak_ptr<platform::Object> weak = weak_from_this();
        _timer = LumoWeakTimerTarget::schedule(_timeout, false, [weak] {
            if (auto self = std::static_pointer_cast<LumoActivityIndicatorView>(weak.lock())) self->dismissIfTimeout();
        });
    }
}

void LumoActivityIndicatorView::stop() {
    // Done before the removal, after which superview() would no longer give the frozen parent.
    if (_frozen)
        if (auto parent = superview()) parent->setUserInteractionEnabled(true);
    if (_transitionEnabled) {
        auto self = std::static_pointer_cast<LumoActivityIndicatorView>(shared_from_this());
        // After one start the count is 1 here; a start during the 0.3 s fade makes it 2, and the
        // completion block then leaves the view in place.
        const unsigned startsAtStop = startCount_;
        platform::View::animateWithDuration(
            0.3, [self] { self->setAlpha(0); },
            [self, startsAtStop](bool) {
                // A start after this stop keeps the view where it is.
                if (self->startCount_ != startsAtStop) return;
                self->removeFromSuperview();
                self->setAlpha(1.0f);
            });
    } else {
        removeFromSuperview();
    }
    if (_timer) _timer->invalidate();
    _timer.reset();
}

void LumoActivityIndicatorView::dismissIfTimeout() {
    // Without the transition, stop takes the view off its superview at once, which may be its last
    // holder; this reference keeps it alive for the delegate call.
    auto self = shared_from_this();
    stop();
    if (auto d = _delegate.lock()) d->activityIndicator_loadingTimeout(*this, _timeout);
}

void LumoActivityIndicatorView::installLoadingView(const std::shared_ptr<platform::View> &view, Point centre) {
    attachParts();
    // Setting the same view again skips the removal. A null view takes the old one away, and the
    // next start then makes a new spinner.
    if (_loadingView && _loadingView != view) _loadingView->removeFromSuperview();
    _loadingView = view;
    if (!view) return;
    view->setCenter(centre);
    insertSubview(view, 0);
    bringSubviewToFront(view.get());
}

void LumoActivityIndicatorView::setLoadingView(const std::shared_ptr<platform::View> &view) {
    installLoadingView(view, Point{frame().size.width / 2, frame().size.height / 2});
}

// Acts on the superview of the moment, so the view has to be added before it is frozen for the
// touches to be blocked.
void LumoActivityIndicatorView::setFrozen(bool frozen) {
    _frozen = frozen;
    if (auto parent = superview()) parent->setUserInteractionEnabled(!frozen);
}

void LumoActivityIndicatorView::updateActivityViewText(const std::string &text) {
    attachParts();
    _progressLabel->setText(text);
}

std::string LumoActivityIndicatorView::getTitle() const { return _progressLabel->text(); }

void LumoActivityIndicatorView::setFont(const platform::Font &font) { _progressLabel->setFont(font); }

void LumoActivityIndicatorView::setBackgroundWithImage(const platform::ImagePtr &image) {
    attachParts();
    _backgroundImageView->setImage(image);
}

// ---- LumoActivityIndicatorView2 ----

void LumoActivityIndicatorView2::setLoadingView(const std::shared_ptr<platform::View> &view) {
    // These x positions hold until updateActivityViewText centres the pair, which needs the
    // spinner in place to count its width.
    installLoadingView(view, Point{0, frame().size.height / 2});
    if (!view) return;
    Rect f = _progressLabel->frame();
    f.origin.x = view->frame().size.width + 4;
    _progressLabel->setFrame(f);
    _progressLabel->setTextAlignment(platform::TextAlignment::Left);
}

void LumoActivityIndicatorView2::updateActivityViewText(const std::string &text) {
    const float textWidth = platform::measureText(text, _progressLabel->font()).width;
    const float spinnerWidth = _loadingView ? _loadingView->frame().size.width : 0;
    // In a view 200 wide, text of 80 and a spinner of 20 give x = (200 - 106) / 2 = 47, so the
    // text begins at 47 + 20 + 6 = 73 and ends 47 short of the right edge.
    const float x = (frame().size.width - (textWidth + spinnerWidth + 6)) / 2;
    if (_loadingView) {
        Rect f = _loadingView->frame();
        f.origin.x = x;
        _loadingView->setFrame(f);
    }
    Rect f = _progressLabel->frame();
    f.origin.x = x + spinnerWidth + 6;
    _progressLabel->setFrame(f);
    LumoActivityIndicatorView::updateActivityViewText(text);
}
