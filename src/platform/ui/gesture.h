// Gesture recognisers: tap, pan, pinch, swipe and long press.
//
// A recogniser attached to a view sees every touch that lands on the view
// or its subviews before the views do (when its delegate lets it receive the
// touch; the touch's view is then the hit view). Recognisers are asked from
// the hit view upwards, and the first that recognises wins: the others that
// share its touches fail, unless a delegate lets the two recognise
// simultaneously; a recogniser that must wait for another to fail holds its
// recognition until then (and fails when the other recognises). When a
// recogniser that cancels touches in view recognises, the views get
// touches-cancelled for its touches and nothing more of them. A tap
// recogniser (one tap, one finger) above an enabled control lets the control
// have the tap.
//
// Fixed numbers: a tap moves at most 10 pt and the next tap of a multiple
// tap comes within 0.35 s; a pan begins after 10 pt, its velocity is taken
// over the last 100 ms; a pinch begins when the distance between the two
// fingers changed by 10 pt; a swipe covers 50 pt within 0.5 s of the first
// touch-down and within 30 degrees of an allowed direction; a long press
// begins after 0.5 s (settable) unless the finger moved 10 pt (settable)
// before.
//
// States: possible 0, began 1, changed 2, ended (recognised) 3, cancelled 4,
// failed 5. The state is observable by key-value observation ("state").
// Targets get the action with the recogniser as argument at every change
// but to failed. Main-thread objects.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "platform/foundation/object.h"
#include "platform/foundation/run_loop.h"
#include "platform/gfx/geometry.h"
#include "platform/ui/responder.h"

namespace platform {

class View;

enum class GestureState { Possible = 0, Began = 1, Changed = 2, Ended = 3, Cancelled = 4, Failed = 5 };
inline constexpr GestureState kGestureRecognized = GestureState::Ended;

class GestureRecognizer;

// The delegate's optional methods, with the platform's defaults; an object
// declares those it implements ("gestureRecognizerShouldBegin:",
// "gestureRecognizer:shouldReceiveTouch:",
// "gestureRecognizer:shouldRecognizeSimultaneouslyWithGestureRecognizer:").
class GestureRecognizerDelegate {
public:
    virtual ~GestureRecognizerDelegate() = default;
    virtual bool gestureRecognizerShouldBegin(GestureRecognizer &) { return true; }
    virtual bool gestureRecognizer_shouldReceiveTouch(GestureRecognizer &, Touch &) { return true; }
    virtual bool gestureRecognizer_shouldRecognizeSimultaneouslyWithGestureRecognizer(GestureRecognizer &,
                                                                                       GestureRecognizer &) {
        return false;
    }
};

class GestureRecognizer : public Object {
    PLATFORM_DECLARE_CLASS(GestureRecognizer)
public:
    GestureRecognizer() = default;
    GestureRecognizer(const ObjectPtr &target, Selector action);
    ~GestureRecognizer() override;

    // Targets are not held; a pair is added once.
    void addTarget(const ObjectPtr &target, Selector action);
    // A null target or selector matches every one.
    void removeTarget(const Object *target, Selector action);

    GestureState state() const { return state_; }
    std::shared_ptr<View> view() const { return view_.lock(); }
    bool isEnabled() const { return enabled_; }
    // Disabling a recogniser at work cancels (or fails) it.
    void setEnabled(bool enabled);
    std::shared_ptr<Object> delegate() const { return delegate_.lock(); }
    void setDelegate(const ObjectPtr &d) { delegate_ = d; }
    bool cancelsTouchesInView() const { return cancelsTouches_; }
    void setCancelsTouchesInView(bool c) { cancelsTouches_ = c; }
    bool delaysTouchesBegan() const { return delaysBegan_; }
    void setDelaysTouchesBegan(bool d) { delaysBegan_ = d; }
    // This recogniser recognises only once other has failed.
    void requireGestureRecognizerToFail(const std::shared_ptr<GestureRecognizer> &other);

    // The centre of the touches (where they were last, once lifted), in
    // view's coordinates (nullptr: the window's).
    virtual Point locationInView(const View *view) const;
    size_t numberOfTouches() const { return touches_.size(); }
    Point locationOfTouch(size_t index, const View *view) const;

    // For unit tests of screens: puts the recogniser in state, as if seen
    // at location (window coordinates), and sends the action. Subclasses'
    // values (translation, velocity, scale) are set before with their
    // setters.
    void simulate(GestureState state, std::optional<Point> locationInWindow = std::nullopt);

protected:
    // Touches the recogniser receives. In touchesEnded and touchesCancelled
    // the given touches are no longer among activeTouches().
    virtual void touchesBegan(const TouchSet &touches, Event &event);
    virtual void touchesMoved(const TouchSet &touches, Event &event);
    virtual void touchesEnded(const TouchSet &touches, Event &event);
    virtual void touchesCancelled(const TouchSet &touches, Event &event);
    // Back to possible after an end, a cancel or a failure.
    virtual void reset();

    // Asks for a state change; recognition goes through the rules above.
    void setState(GestureState s);
    const TouchSet &activeTouches() const { return touches_; }
    // The centre of the active touches, in window coordinates.
    Point centroid() const;
    // Runs fn after s seconds of the main loop's clock, unless the
    // recogniser resets first (one timer at a time).
    void startTimer(double s, std::function<void()> fn);
    void stopTimer();

private:
    friend class View;
    friend class TouchDispatcher;
    friend class GestureArena;
    void detached();
    void applyState(GestureState s);
    void resetAll();

    GestureState state_ = GestureState::Possible;
    std::optional<GestureState> pending_; // recognised, waiting for others to fail
    bool enabled_ = true;
    bool cancelsTouches_ = true;
    bool delaysBegan_ = false;
    std::vector<std::pair<WeakObjectPtr, Selector>> targets_;
    std::weak_ptr<Object> delegate_;
    std::vector<std::weak_ptr<GestureRecognizer>> required_;
    std::weak_ptr<View> view_;
    TouchSet touches_;  // down now
    TouchSet seen_;     // every touch since the last reset
    Point last_;        // window coordinates of the latest centre
    TimerId timer_ = 0;
    bool inArena_ = false;
};

// The touch handlers and the reset that each kind of recogniser below
// overrides.
#define PLATFORM_GESTURE_RECOGNIZER_OVERRIDES                                                                         \
    void touchesBegan(const TouchSet &touches, Event &event) override;                                                \
    void touchesMoved(const TouchSet &touches, Event &event) override;                                                \
    void touchesEnded(const TouchSet &touches, Event &event) override;                                                \
    void touchesCancelled(const TouchSet &touches, Event &event) override;                                            \
    void reset() override;

// The number of fingers a tap, a swipe or a long press asks for (at least 1).
class TouchesRequired {
public:
    size_t numberOfTouchesRequired() const { return fingers_; }
    void setNumberOfTouchesRequired(size_t n) { fingers_ = n > 0 ? n : 1; }

protected:
    size_t fingers_ = 1;
};

class TapGestureRecognizer : public GestureRecognizer, public TouchesRequired {
    PLATFORM_DECLARE_CLASS(TapGestureRecognizer)
public:
    using GestureRecognizer::GestureRecognizer;
    int numberOfTapsRequired() const { return taps_; }
    void setNumberOfTapsRequired(int n) { taps_ = n > 0 ? n : 1; }

protected:
    PLATFORM_GESTURE_RECOGNIZER_OVERRIDES

private:
    int taps_ = 1;
    int done_ = 0;        // taps completed
    size_t mostDown_ = 0; // fingers down at once in this tap
    std::vector<std::pair<const Touch *, Point>> starts_;
};

class PanGestureRecognizer : public GestureRecognizer {
    PLATFORM_DECLARE_CLASS(PanGestureRecognizer)
public:
    using GestureRecognizer::GestureRecognizer;
    size_t minimumNumberOfTouches() const { return min_; }
    void setMinimumNumberOfTouches(size_t n) { min_ = n > 0 ? n : 1; }
    size_t maximumNumberOfTouches() const { return max_; }
    void setMaximumNumberOfTouches(size_t n) { max_ = n; }
    // The movement since the touch-down (or since setTranslation), in
    // view's coordinates.
    Point translationInView(const View *view) const;
    void setTranslation(Point translation, const View *view);
    // Points per second over the last 100 ms.
    Point velocityInView(const View *view) const;
    // For unit tests (with simulate).
    void setSimulatedVelocity(Point windowVelocity) { simulatedVelocity_ = windowVelocity; }

protected:
    PLATFORM_GESTURE_RECOGNIZER_OVERRIDES
    // Whether the movement since the touch-down (window coordinates) begins
    // the pan: beyond kPanThreshold by default.
    virtual bool beginsAfter(Point movement) const;

private:
    void follow(double time);
    size_t min_ = 1, max_ = ~size_t(0);
    Point start_, offset_, lastCentre_;
    size_t lastCount_ = 0;
    std::deque<std::pair<double, Point>> samples_; // time, centre - start
    std::optional<Point> simulatedVelocity_;
};

class PinchGestureRecognizer : public GestureRecognizer {
    PLATFORM_DECLARE_CLASS(PinchGestureRecognizer)
public:
    using GestureRecognizer::GestureRecognizer;
    // The distance between the fingers over the distance at the touch-down.
    CGFloat scale() const { return scale_; }
    void setScale(CGFloat s);
    // Scale per second over the last 100 ms.
    CGFloat velocity() const;
    void setSimulatedVelocity(CGFloat v) { simulatedVelocity_ = v; }

protected:
    PLATFORM_GESTURE_RECOGNIZER_OVERRIDES

private:
    double distance() const;
    double start_ = 0, base_ = 0;
    CGFloat scale_ = 1;
    std::deque<std::pair<double, double>> samples_;
    std::optional<CGFloat> simulatedVelocity_;
};

enum SwipeDirection : unsigned {
    kSwipeDirectionRight = 1,
    kSwipeDirectionLeft = 2,
    kSwipeDirectionUp = 4,
    kSwipeDirectionDown = 8,
};

class SwipeGestureRecognizer : public GestureRecognizer, public TouchesRequired {
    PLATFORM_DECLARE_CLASS(SwipeGestureRecognizer)
public:
    using GestureRecognizer::GestureRecognizer;
    // The allowed directions (right by default).
    unsigned direction() const { return direction_; }
    void setDirection(unsigned d) { direction_ = d; }

protected:
    PLATFORM_GESTURE_RECOGNIZER_OVERRIDES

private:
    unsigned direction_ = kSwipeDirectionRight;
    double began_ = -1;
    Point start_;
};

class LongPressGestureRecognizer : public GestureRecognizer, public TouchesRequired {
    PLATFORM_DECLARE_CLASS(LongPressGestureRecognizer)
public:
    using GestureRecognizer::GestureRecognizer;
    double minimumPressDuration() const { return duration_; }
    void setMinimumPressDuration(double s) { duration_ = s; }
    CGFloat allowableMovement() const { return movement_; }
    void setAllowableMovement(CGFloat m) { movement_ = m; }

protected:
    PLATFORM_GESTURE_RECOGNIZER_OVERRIDES

private:
    double duration_ = 0.5;
    CGFloat movement_ = 10;
    Point start_;
};

// Fixed numbers of the recognisers and controls, for the screens that rely on them.
inline constexpr CGFloat kTapSlop = 10;
inline constexpr double kMultipleTapInterval = 0.35;
inline constexpr CGFloat kPanThreshold = 10;
inline constexpr double kVelocityWindow = 0.1;
inline constexpr CGFloat kPinchThreshold = 10;
inline constexpr CGFloat kSwipeDistance = 50;
inline constexpr double kSwipeDuration = 0.5;
inline constexpr double kSwipeAngle = 30; // degrees

} // namespace platform
