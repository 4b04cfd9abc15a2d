// The player screen's gestures: a tap shows or hides the controls (or opens
// an advertisement's link), a double tap switches fit and fill, a pinch
// shrinks the player into the small window or enlarges it, a four-finger
// swipe pauses (up) or plays (down), and a one-finger drag seeks
// (horizontally, with the seek pop-up) or changes the volume (vertically).
#include "player/screen/LumoPlayerViewController.h"

#include <algorithm>
#include <cmath>

#include "platform/ui/gesture.h"
#include "player/panels/LumoToolbar.h"
#include "player/panels/LumoWeakTimerTarget.h"
#include "player/panels/PanPopupViewController.h"

using platform::Point;
using platform::Rect;
using platform::Selector;
using platform::Value;

namespace {

// A drag gets a direction only when one axis exceeds 1.73 times the other, that is, within about
// 30 degrees of an axis. A move of (100, 50) is horizontal, since 100 > 86.5; (100, 70) is not
// decided yet.
constexpr float kPanDirectionFactor = 1.73f;
constexpr float kPanFastVelocity = 500;
// In seconds: the most that a slow drag of 1024 points can move the position, however long the
// title is.
constexpr float kPanSlowLengthCap = 480;
constexpr double kPanPopupRemovalDelay = 2.0;

void playerGesturesReportAction(const char *name) {
    // The action hook is optional; without it the action goes unreported.
    if (g_PlayerReportFunc.action) g_PlayerReportFunc.action(Value(std::string(name)), Value());
}

} // namespace

// ---- the recognisers ----

void LumoPlayerViewController::addGestureRecoginzer() {
    // The view that carries the recognisers must exist by now; without it the screen has no
    // gestures.
    if (!lumoSwipableView) return;
    auto self = shared_from_this();
    auto singleTap = std::make_shared<platform::TapGestureRecognizer>(self, Selector("handleSingleTap:"));
    auto doubleTap = std::make_shared<platform::TapGestureRecognizer>(self, Selector("handleDoubleTap:"));
    doubleTap->setNumberOfTapsRequired(2);
    // Without this the first tap of a double tap would already toggle the bars. The price is that
    // a single tap acts only after the double tap has failed.
    singleTap->requireGestureRecognizerToFail(doubleTap);
    auto pinch = std::make_shared<platform::PinchGestureRecognizer>(self, Selector("handlePinch:"));
    auto swipeUp = std::make_shared<platform::SwipeGestureRecognizer>(self, Selector("handleSwipe:"));
    swipeUp->setNumberOfTouchesRequired(4);
    swipeUp->setDirection(platform::kSwipeDirectionUp);
    auto swipeDown = std::make_shared<platform::SwipeGestureRecognizer>(self, Selector("handleSwipe:"));
    swipeDown->setNumberOfTouchesRequired(4);
    swipeDown->setDirection(platform::kSwipeDirectionDown);
    auto pan = std::make_shared<platform::PanGestureRecognizer>(self, Selector("handlePan:"));
    // With a second finger down the pan does not start, which leaves pinches and four-finger
    // swipes to their own recognisers.
    pan->setMaximumNumberOfTouches(1);
    for (const std::shared_ptr<platform::GestureRecognizer> &g :
         {std::static_pointer_cast<platform::GestureRecognizer>(singleTap),
          std::static_pointer_cast<platform::GestureRecognizer>(doubleTap),
          std::static_pointer_cast<platform::GestureRecognizer>(pinch),
          std::static_pointer_cast<platform::GestureRecognizer>(swipeUp),
          std::static_pointer_cast<platform::GestureRecognizer>(swipeDown),
          std::static_pointer_cast<platform::GestureRecognizer>(pan)}) {
        // As the delegate the screen decides in gestureRecognizer_shouldReceiveTouch which touches
        // each recogniser gets to see.
        g->setDelegate(self);
        lumoSwipableView->addGestureRecognizer(g);
    }
}

bool LumoPlayerViewController::gestureRecognizer_shouldReceiveTouch(platform::GestureRecognizer &g,
                                                                    platform::Touch &touch) {
    // Used for comparing identity and kind. Touches on the three video views may reach the
    // recognisers; those on any other view are refused at the end, after their effect on the bars.
    platform::View *v = touch.view().get();
    if (v != nullptr && (v == lumoBackgroundView.get() || v == lumoVideoView.get() || v == lumoSwipableView.get())) {
        // A touch on the side panel while it slides with the bars (when it
        // takes no touches) falls through to the video: it neither seeks
        // nor toggles the bars.
        if (!sideOptionsViewHidden()) {
            // The panel's frame is in its superview's coordinates, so the touch is measured in
            // that same view.
            const auto &panel = _sideOptionsViewController->view();
            if (auto host = panel->superview(); host && panel->frame().contains(touch.locationInView(host.get())))
                return false;
        }
        if (v == lumoSwipableView.get()) {
            if (auto *pan = dynamic_cast<platform::PanGestureRecognizer *>(&g)) {
                const Point t = pan->translationInView(lumoSwipableView.get());
                pan->setTranslation({0, 0}, lumoSwipableView.get());
                if (std::fabs(t.x) < 100 && std::fabs(t.y) < 100) return false;
            }
        }
        return true;
    }
    // Every recogniser asks about the same touch: what a touch on the bars
    // does to the controls happens once for it.
    const std::weak_ptr<platform::Object> seen = touch.weak_from_this();
    // A touch whose weak reference is empty cannot be recognised again, so each question about it
    // counts as the first.
    const bool firstAsk = seen.expired() || !platform::sameObject(seen, lastFilteredTouch_);
    lastFilteredTouch_ = seen;
    if (firstAsk && !_switchedHMDI) {
        cancelControlAutoHide();
        // Visible bars get a new countdown from this touch, so they do not vanish while being
        // used. Hidden ones come back only for a LumoTouchView or a view tagged 999.
        if (!_controlHidden) requestControlAutoHide();
        if (_controlHidden && v != nullptr && (v->isKindOf(LumoTouchView::staticClass()) || v->tag() == 999))
            setControlHidden(false);
    }
    return false;
}

// ---- the actions ----

void LumoPlayerViewController::handleSingleTap(const Value &) {
    // While buffering, the tap may bring the bars out but not hide them; the _switchedHMDI test
    // below keeps to the same rule.
    if (_isBuffering && !_controlHidden) return;
    if (_switchedHMDI && !_controlHidden) return;
    if (!_isFirstLoading) return;
    auto self = shared_from_this();
    // Stopped before the toggle, so that an old countdown cannot hide bars that this tap has just
    // shown.
    cancelControlAutoHide();
    // While an advertisement plays the tap opens its link; an advertiser's
    // page over the video leaves the controls as they are.
    const bool toggle = !handleSingleTapOnAdvertisement();
    if (toggle) {
        setControlHidden(!_controlHidden);
        if (!_controlHidden) requestControlAutoHide();
    }
    playerGesturesReportAction("player_single_tap");
}

void LumoPlayerViewController::handleDoubleTap(const Value &) {
    if (isInSmallMode || !_enableGesture) return;
    // Only modes 1 and 2 change places. Mode 0 stays 0, and for it the completion below reports
    // nothing.
    if (_movieMode == 1) _movieMode = 2;
    else if (_movieMode == 2) _movieMode = 1;
    // The mode button reads the mode player control keeps: it is told the
    // new one, so that the button names the picture shown (also after the
    // next load).
    call("setPlayerMovieMode:", Value(static_cast<long long>(_movieMode)));
    updateMovieModeButton();
    // The animation's blocks may run after the screen has closed; held weakly, it is not kept
    // alive by them.
    std::weak_ptr<platform::Object> weak = weak_from_this();
    platform::View::animateWithDuration(
        0.3,
        [weak] {
            if (auto self = std::static_pointer_cast<LumoPlayerViewController>(weak.lock())) self->setLumoVideoViewSize();
        },
        [weak](bool) {
            auto self = std::static_pointer_cast<LumoPlayerViewController>(weak.lock());
            if (!self) return;
            if (self->_movieMode == 1) playerGesturesReportAction("player_double_tap_zoom_in");
            else if (self->_movieMode == 2) playerGesturesReportAction("player_double_tap_zoom_out");
        });
}

void LumoPlayerViewController::handlePinch(const Value &sender) {
    // Only titles of _movieType 0 can change windows by pinching, and not while the AirPlay
    // picture covers the video.
    if (!_enableGesture || _movieType != 0) return;
    if (airplayImageView && !airplayImageView->isHidden()) return;
    auto pinch = sender.objectAs<platform::PinchGestureRecognizer>();
    if (!pinch) return;
    const float scale = pinch->scale();
    // The wide gap between the limits keeps one pinch from switching back and forth: a scale of
    // 0.4 shrinks the player, and in the small window the same fingers would have to pass 1.7 to
    // enlarge it.
    if (!isInSmallMode && scale < 0.5f) toSmallWindow(Value());
    else if (isInSmallMode && scale > 1.7f) enlagerWindow(Value());
}

void LumoPlayerViewController::handleSwipe(const Value &sender) {
    if (!_enableGesture) return;
    auto swipe = sender.objectAs<platform::SwipeGestureRecognizer>();
    if (!swipe) return;
    // Goes to doPause and doPlay directly, so the click reports of the pause and play buttons are
    // not sent for a swipe.
    if (swipe->direction() == platform::kSwipeDirectionUp) doPause();
    else if (swipe->direction() == platform::kSwipeDirectionDown) doPlay();
}

void LumoPlayerViewController::handlePan(const Value &sender) {
    if (!_enableGesture) return;
    auto pan = sender.objectAs<platform::PanGestureRecognizer>();
    if (!pan) return;
    if (pan->state() == platform::GestureState::Changed) {
        panChanged(pan.get(), pan->translationInView(lumoSwipableView.get()),
                   pan->velocityInView(lumoSwipableView.get()));
    } else if (pan->state() == platform::GestureState::Ended) {
        panEnded();
    }
}

// Callers use both progress bars without testing them, so this must hold before they do. A maximum
// of 0 means that no length is known yet. With a non-zero _payType, dragging is refused while
// advertisements play.
bool LumoPlayerViewController::dragSeekAllowed() const {
    const bool sliders = lumoProgressSlider && lumoProgressSliderSW && lumoProgressSlider->maximumValue() > 0 &&
                         lumoProgressSliderSW->maximumValue() > 0;
    return sliders && (_payType == 0 || !isPlayingAds());
}

void LumoPlayerViewController::panChanged(platform::PanGestureRecognizer *pan, Point translation, Point velocity) {
    const float tx = translation.x, ty = translation.y;
    // Chosen once and then kept until panEnded, so a seek that drifts downwards does not start
    // changing the volume. Until one axis is clearly ahead nothing happens.
    if (panDirection == 0) {
        if (std::fabs(tx) > kPanDirectionFactor * std::fabs(ty)) panDirection = 1;
        else if (std::fabs(ty) > kPanDirectionFactor * std::fabs(tx)) panDirection = 2;
    }
    if (panDirection == 1) {
        if (!dragSeekAllowed()) return;
        if (!_panPopupViewController) {
            // Without a length there is no range to seek in, and nothing has been changed yet.
            if (_duration == 0) return;
            _panPopupViewController = std::make_shared<PanPopupViewController>();
            _panPopupViewController->setMaximumValue(static_cast<uint64_t>(_duration));
            addPopupView();
        } else {
            // The pop-up of the last drag may still be waiting for its removal; this drag takes it
            // over.
            cancelPopupRemoval();
        }
        const auto &slider = isInSmallMode ? lumoProgressSliderSW : lumoProgressSlider;
        // -1 marks "no drag yet". The start is read once, because the bar itself is moved below
        // and would otherwise add up its own changes.
        if (_beginDuration < 0) _beginDuration = slider->value();
        // The scrubber's tick would pull the bar back to the playing position; endScrubbing starts
        // the timer again.
        removePlayerTimeObserver();
        // The first horizontal move settles the kind for the whole drag: 1 above 500 points per
        // second, otherwise 2.
        if (panType == 0) panType = std::fabs(velocity.x) > kPanFastVelocity ? 1 : 2;
        if (panType == 1) {
            // A fast drag counts events and not distance: 40 moves to the right add 40 seconds.
            _changedDuration += velocity.x > 0 ? 1 : -1;
        } else {
            const float length = std::min(static_cast<float>(_duration), kPanSlowLengthCap);
            // A slow drag follows the distance from its start: 128 points in a two-hour title give
            // 128 * 480 / 1024 = 60 s, in a 300 s title 37.5 s. Rounding away from zero makes that
            // 38, so even the shortest drag moves a whole second.
            const float v = tx * length / 1024.0f;
            if (v > 0) _changedDuration = static_cast<int64_t>(std::ceil(v));
            else if (v < 0) _changedDuration = static_cast<int64_t>(std::floor(v));
        }
        // Starting at 20, a change of -45 stops at 0; at the other end the title's length is the
        // limit.
        const int64_t target = std::clamp<int64_t>(_beginDuration + _changedDuration, 0, _duration);
        slider->setValue(target);
        _panPopupViewController->setValue(static_cast<uint64_t>(target));
        call("setPlayerSeek:", Value(static_cast<long long>(target)));
        if (!isLocalType() && target > lumoProgressSlider->bufferValue()) isWillBufferAfterSeek = true;
        ++seekCount;
        _previousTimeWhenBuffering = 0;
    } else if (panDirection == 2) {
        if (ty != 0) {
            doChangeVolume(std::round(ty) / 1000.0f);
            // Cleared after each step, so ty is the move since the last one: 50 points pass 0.05
            // to doChangeVolume, and the next event does not count them again.
            if (pan) pan->setTranslation({0, 0}, lumoSwipableView.get());
        }
    }
}

void LumoPlayerViewController::panEnded() {
    if (panDirection == 1 && dragSeekAllowed()) {
        // The next drag then reads its own start and picks its own kind. These three must be reset
        // together, or it would go on from this one's offset.
        _beginDuration = -1;
        _changedDuration = 0;
        panType = 0;
        cancelPopupRemoval();
        std::weak_ptr<platform::Object> weak = weak_from_this();
        // The pop-up stays for two more seconds. A drag begun in that time cancels this timer and
        // goes on with the same pop-up.
        _panPopupRemovalTimer = LumoWeakTimerTarget::schedule(kPanPopupRemovalDelay, false, [weak] {
            if (auto self = std::static_pointer_cast<LumoPlayerViewController>(weak.lock())) self->removePopupView();
        });
        auto slider = isInSmallMode ? lumoProgressSliderSW : lumoProgressSlider;
        // The bar is not null here, as dragSeekAllowed has checked both.
        endScrubbing(*slider);
    }
    // Cleared for every kind of drag, also when seeking was refused, so the next one decides its
    // direction anew.
    panDirection = 0;
}

// ---- the seek pop-up ----

void LumoPlayerViewController::addPopupView() {
    if (!_panPopupViewController || !isViewLoaded()) return;
    const auto &popup = _panPopupViewController->view();
    Rect f = popup->frame();
    if (isInSmallMode) {
        // Centred in the small window: a pop-up 100 wide in a window 400 wide starts at 150. Full
        // screen uses a fixed place instead.
        f.origin.x = smallWindowWidth / 2 - f.size.width / 2;
        f.origin.y = smallWindowHeight / 2 - f.size.height / 2;
    } else {
        f.origin.x = 427;
        f.origin.y = 304;
    }
    popup->setFrame(f);
    view()->addSubview(popup);
}

void LumoPlayerViewController::cancelPopupRemoval() {
    if (_panPopupRemovalTimer && _panPopupRemovalTimer->isValid()) _panPopupRemovalTimer->invalidate();
    _panPopupRemovalTimer.reset();
}

void LumoPlayerViewController::removePopupView() {
    cancelPopupRemoval();
    if (!_panPopupViewController) return;
    // The move empties the field before the view goes, so the next drag builds a new pop-up with
    // the range of the title then playing.
    auto popup = std::move(_panPopupViewController);
    if (popup->isViewLoaded()) popup->view()->removeFromSuperview();
}
