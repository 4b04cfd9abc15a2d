/*
 * Turns raw touches into gesture states and tells the registered targets about them. The base
 * class holds the touches, the targets and one timer, while the subclasses measure movement in
 * window coordinates and ask for a state through setState. That request goes to GestureArena, and
 * applyState is where a state is stored and the actions are sent. Handlers therefore update their
 * measurements before they ask, since an action may read them straight away. resetAll clears the
 * base's bookkeeping and then calls the subclass's reset, so that the next touch starts from fresh
 * values.
 */
#include "platform/ui/gesture.h"

#include <algorithm>
#include <cmath>

#include "platform/ui/animation.h"
#include "platform/ui/touch_internal.h"
#include "platform/ui/view.h"

namespace platform {

PLATFORM_DEFINE_CLASS_NAMED(GestureRecognizer, "UIGestureRecognizer", Object)
PLATFORM_DEFINE_CLASS_NAMED(TapGestureRecognizer, "UITapGestureRecognizer", GestureRecognizer)
PLATFORM_DEFINE_CLASS_NAMED(PanGestureRecognizer, "UIPanGestureRecognizer", GestureRecognizer)
PLATFORM_DEFINE_CLASS_NAMED(PinchGestureRecognizer, "UIPinchGestureRecognizer", GestureRecognizer)
PLATFORM_DEFINE_CLASS_NAMED(SwipeGestureRecognizer, "UISwipeGestureRecognizer", GestureRecognizer)
PLATFORM_DEFINE_CLASS_NAMED(LongPressGestureRecognizer, "UILongPressGestureRecognizer", GestureRecognizer)

namespace {

CGFloat length(Point v) { return std::hypot(v.x, v.y); }
Point minus(Point a, Point b) { return {a.x - b.x, a.y - b.y}; }
Point plus(Point a, Point b) { return {a.x + b.x, a.y + b.y}; }

// A window-space vector in view's coordinates.
Point vectorToView(Point v, const View *view) {
    // Converting a point also adds the view's offset, so the converted origin is subtracted to
    // leave scale and rotation. For an unscaled view at (100, 50), the vector (10, 0) becomes
    // (-90, -50) minus (-100, -50), which is (10, 0) again.
    if (!view) return v;
    return minus(view->convertPointFrom(v, nullptr), view->convertPointFrom({0, 0}, nullptr));
}

Point vectorFromView(Point v, const View *view) {
    if (!view) return v;
    return minus(view->convertPointTo(v, nullptr), view->convertPointTo({0, 0}, nullptr));
}

// Change per second over the samples of the last kVelocityWindow seconds.
template <class T, class Sub, class Div>
T rate(const std::deque<std::pair<double, T>> &samples, T zero, Sub sub, Div div) {
    // One sample gives no time span to divide by.
    if (samples.size() < 2) return zero;
    const auto &last = samples.back();
    // Skips samples older than the window; the tiny tolerance keeps one that lies on the edge in
    // spite of rounding. With times 0.00, 0.05, 0.12 and 0.20 the rate runs from 0.12 to 0.20,
    // thus over 0.08 s.
    auto first = samples.begin();
    while (first != samples.end() && first->first < last.first - kVelocityWindow - 1e-9) ++first;
    // When just the last sample lies in the window, or all there share one time, the span is 0 and
    // the division below must not happen.
    if (first == samples.end() || last.first - first->first <= 0) return zero;
    return div(sub(last.second, first->second), last.first - first->first);
}

// Drops the front sample while the one after it is too old as well, so at least two stay once two
// have been added. The front one may thus be older than the window, which is why rate filters
// again.
template <class T> void keepRecent(std::deque<std::pair<double, T>> &samples, double now, T value) {
    samples.emplace_back(now, value);
    while (samples.size() > 2 && samples[1].first < now - kVelocityWindow - 1e-9) samples.pop_front();
}

} // namespace

// ---- the base -------------------------------------------------------------------------

GestureRecognizer::GestureRecognizer(const ObjectPtr &target, Selector action) { addTarget(target, action); }

GestureRecognizer::~GestureRecognizer() {
    if (timer_) RunLoop::main().cancelTimer(timer_);
}

void GestureRecognizer::addTarget(const ObjectPtr &target, Selector action) {
    if (!target || !action) return;
    // An expired target locks to null and so cannot equal the new one, which is known to be
    // non-null here.
    for (const auto &[t, a] : targets_)
        if (a == action && t.lock() == target) return;
    targets_.emplace_back(target, action);
}

void GestureRecognizer::removeTarget(const Object *target, Selector action) {
    // Entries whose target has died match no given target; they go when target is null and the
    // selector matches.
    targets_.erase(std::remove_if(targets_.begin(), targets_.end(),
                                  [&](const auto &p) {
                                      return (!target || p.first.lock().get() == target) && (!action || p.second == action);
                                  }),
                   targets_.end());
}

void GestureRecognizer::setEnabled(bool e) {
    if (e == enabled_) return;
    enabled_ = e;
    if (!e) detached();
}

// Takes the recogniser out of a gesture in progress: one that has begun is cancelled, so its
// targets hear of it, and one still undecided fails silently. The touches are cleared after the
// request, so that code run by it can still read their positions.
void GestureRecognizer::detached() {
    if (state_ == GestureState::Began || state_ == GestureState::Changed) GestureArena::request(*this, GestureState::Cancelled);
    else if (inArena_ && state_ == GestureState::Possible) GestureArena::fail(*this);
    touches_.clear();
    GestureArena::cleanup();
}

void GestureRecognizer::requireGestureRecognizerToFail(const std::shared_ptr<GestureRecognizer> &other) {
    // Waiting for itself could never be resolved, so that case is ignored. The other recogniser is
    // held weakly, so this keeps nothing alive.
    if (other && other.get() != this) required_.push_back(other);
}

Point GestureRecognizer::centroid() const {
    // Also keeps the division below from dividing by zero.
    if (touches_.empty()) return last_;
    Point c;
    for (const auto &t : touches_) c = plus(c, t->locationInView(nullptr));
    return {c.x / touches_.size(), c.y / touches_.size()};
}

Point GestureRecognizer::locationInView(const View *view) const {
    const Point p = touches_.empty() ? last_ : centroid();
    return view ? view->convertPointFrom(p, nullptr) : p;
}

Point GestureRecognizer::locationOfTouch(size_t index, const View *view) const {
    // An index past the end falls back to the common centre, so callers may ask for a finger that
    // has already lifted.
    if (index >= touches_.size()) return locationInView(view);
    return touches_[index]->locationInView(view);
}

void GestureRecognizer::touchesBegan(const TouchSet &, Event &) {}
void GestureRecognizer::touchesMoved(const TouchSet &, Event &) {}
void GestureRecognizer::touchesEnded(const TouchSet &, Event &) {}
void GestureRecognizer::touchesCancelled(const TouchSet &, Event &) {}
void GestureRecognizer::reset() {}

// This is a request, not an assignment: code that goes on afterwards has to read state() again to
// learn what became of it.
void GestureRecognizer::setState(GestureState s) { GestureArena::request(*this, s); }

// Stores the state before anyone is told, so observers and targets read the new value. The local
// shared pointer keeps the recogniser alive if an action drops the last outside reference, and is
// also the action's argument.
void GestureRecognizer::applyState(GestureState s) {
    auto keep = shared_from_this();
    state_ = s;
    didChangeValueForKey("state", Value(static_cast<int>(s)));
    if (s == GestureState::Possible || s == GestureState::Failed) return;
    // Loops over a copy because an action may add or remove targets, which would invalidate the
    // iteration.
    for (const auto &[weak, action] : std::vector<std::pair<WeakObjectPtr, Selector>>(targets_))
        if (auto target = weak.lock()) target->perform(action, Value(keep));
}

// Sets the state directly, so neither observers nor targets hear about the return to possible. The
// timer is stopped first so that a late callback cannot act on the next gesture.
void GestureRecognizer::resetAll() {
    stopTimer();
    state_ = GestureState::Possible;
    pending_.reset();
    seen_.clear();
    reset();
}

// Goes straight to applyState, past the arena's rules. The location shows up in locationInView
// while no touches are active, since active touches take precedence over last_.
void GestureRecognizer::simulate(GestureState s, std::optional<Point> location) {
    if (location) last_ = *location;
    applyState(s);
}

void GestureRecognizer::startTimer(double s, std::function<void()> fn) {
    stopTimer();
    std::weak_ptr<Object> weak = shared_from_this();
    timer_ = RunLoop::main().addTimer(seconds(s), false, [weak, fn = std::move(fn)] {
        // The locked pointer keeps the recogniser alive while fn runs; the callbacks passed in
        // below capture a bare this and depend on it.
        auto self = std::static_pointer_cast<GestureRecognizer>(weak.lock());
        if (!self) return;
        // Cleared before fn runs, so that fn can start a new timer without cancelling the one that
        // is firing.
        self->timer_ = 0;
        fn();
        GestureArena::cleanup();
    });
}

void GestureRecognizer::stopTimer() {
    if (timer_) RunLoop::main().cancelTimer(timer_);
    timer_ = 0;
}

// ---- tap ---------------------------------------------------------------------------------

void TapGestureRecognizer::touchesBegan(const TouchSet &touches, Event &) {
    // A new finger ends the wait for the next tap of a multiple tap.
    stopTimer();
    for (const auto &t : touches) starts_.emplace_back(t.get(), t->locationInView(nullptr));
    // Fingers rarely lift together, so the peak count is kept to compare with the required number
    // at the end.
    mostDown_ = std::max(mostDown_, activeTouches().size());
    if (activeTouches().size() > fingers_) setState(GestureState::Failed);
}

// Compares each finger with its own starting point. The centre would not do: two fingers moving
// apart equally leave it in place.
void TapGestureRecognizer::touchesMoved(const TouchSet &touches, Event &) {
    for (const auto &t : touches)
        for (const auto &[touch, start] : starts_)
            if (touch == t.get() && length(minus(t->locationInView(nullptr), start)) > kTapSlop)
                return setState(GestureState::Failed);
}

void TapGestureRecognizer::touchesEnded(const TouchSet &touches, Event &event) {
    // The lift may carry a new position, so the slop is checked once more; this can fail the tap,
    // hence the state test that follows.
    touchesMoved(touches, event);
    if (state() != GestureState::Possible || !activeTouches().empty()) return;
    if (mostDown_ != fingers_) return setState(GestureState::Failed);
    ++done_;
    mostDown_ = 0;
    starts_.clear();
    // For a double tap the first lift makes done_ 1 and starts the 0.35 s wait, a new touch stops
    // that timer, and the second lift makes done_ 2 and recognises.
    if (done_ >= taps_) setState(GestureState::Ended);
    else startTimer(kMultipleTapInterval, [this] { setState(GestureState::Failed); });
}

void TapGestureRecognizer::touchesCancelled(const TouchSet &, Event &) { setState(GestureState::Failed); }

void TapGestureRecognizer::reset() {
    done_ = 0;
    mostDown_ = 0;
    starts_.clear();
}

// ---- pan -----------------------------------------------------------------------------------

void PanGestureRecognizer::follow(double time) { keepRecent(samples_, time, minus(lastCentre_, start_)); }

void PanGestureRecognizer::touchesBegan(const TouchSet &, Event &event) {
    const size_t n = activeTouches().size();
    // Too many fingers fail the pan just while it is undecided; once begun, further fingers merely
    // shift the start.
    const bool possible = state() == GestureState::Possible;
    if (possible && n > max_) return setState(GestureState::Failed);
    const Point c = centroid();
    // A finger added keeps the translation where it was.
    if (lastCount_ == 0) start_ = c;
    else start_ = plus(start_, minus(c, lastCentre_));
    lastCentre_ = c;
    // Zero marks a pan without touches yet, which makes the next touchesBegan take its centre as
    // the start.
    lastCount_ = n;
    follow(event.timestamp());
}

void PanGestureRecognizer::touchesMoved(const TouchSet &, Event &event) {
    const size_t n = activeTouches().size();
    // Centre and sample are updated before the state request, so the action reads current values.
    // The start is not moved when the pan begins, so the first translation already contains the
    // threshold distance.
    lastCentre_ = centroid();
    follow(event.timestamp());
    if (state() == GestureState::Possible) {
        if (n >= min_ && n <= max_ && beginsAfter(minus(lastCentre_, start_))) setState(GestureState::Began);
    } else {
        setState(GestureState::Changed);
    }
}

bool PanGestureRecognizer::beginsAfter(Point movement) const { return length(movement) > kPanThreshold; }

void PanGestureRecognizer::touchesEnded(const TouchSet &, Event &) {
    const size_t n = activeTouches().size();
    const bool active = state() == GestureState::Began || state() == GestureState::Changed;
    // Returns before the centre is touched, so the action for the end sees the translation and
    // velocity of the last recorded movement.
    if (active && n < min_) return setState(GestureState::Ended);
    if (!active && n == 0) return setState(GestureState::Failed);
    const Point c = centroid();
    // Shifts the start along with the centre, so lifting a finger causes no jump. With start (30,
    // 0) and centre (50, 0), a lift that moves the centre to (20, 0) moves the start to (0, 0),
    // and the translation stays 20.
    start_ = plus(start_, minus(c, lastCentre_));
    lastCentre_ = c;
    lastCount_ = n;
}

void PanGestureRecognizer::touchesCancelled(const TouchSet &, Event &) {
    // An undecided pan fails without an action, while one already reported to targets must be
    // cancelled so that they can undo it.
    if (state() == GestureState::Possible) setState(GestureState::Failed);
    else setState(GestureState::Cancelled);
}

void PanGestureRecognizer::reset() {
    start_ = offset_ = lastCentre_ = {};
    lastCount_ = 0;
    samples_.clear();
    simulatedVelocity_.reset();
}

Point PanGestureRecognizer::translationInView(const View *view) const {
    return vectorToView(plus(minus(lastCentre_, start_), offset_), view);
}

// Chooses the offset that makes translationInView return t. After a movement of 30, setting 0
// gives an offset of -30, and a movement of 45 then reads as 15. The samples leave the offset out,
// so the velocity does not jump.
void PanGestureRecognizer::setTranslation(Point t, const View *view) {
    offset_ = minus(vectorFromView(t, view), minus(lastCentre_, start_));
}

Point PanGestureRecognizer::velocityInView(const View *view) const {
    if (simulatedVelocity_) return vectorToView(*simulatedVelocity_, view);
    const Point v = rate<Point>(
        samples_, Point{}, [](Point a, Point b) { return minus(a, b); },
        [](Point d, double dt) { return Point{static_cast<CGFloat>(d.x / dt), static_cast<CGFloat>(d.y / dt)}; });
    return vectorToView(v, view);
}

// ---- pinch ----------------------------------------------------------------------------------

double PinchGestureRecognizer::distance() const {
    // Measures the first two touches; 0 means there is no distance to work with.
    const TouchSet &ts = activeTouches();
    if (ts.size() < 2) return 0;
    return length(minus(ts[0]->locationInView(nullptr), ts[1]->locationInView(nullptr)));
}

void PinchGestureRecognizer::touchesBegan(const TouchSet &, Event &) {
    if (state() == GestureState::Possible && activeTouches().size() == 2) {
        // start_ serves the threshold and base_ the scale; they are separate because setScale
        // moves base_ alone.
        start_ = base_ = distance();
        samples_.clear();
    }
}

void PinchGestureRecognizer::touchesMoved(const TouchSet &, Event &event) {
    const double d = distance();
    // Guards the division, and ignores moves while no starting distance has been measured.
    if (d <= 0 || base_ <= 0) return;
    const bool possible = state() == GestureState::Possible;
    // The absolute difference lets fingers moving together begin a pinch as well as fingers moving
    // apart.
    if (possible && std::fabs(d - start_) <= kPinchThreshold) return;
    // From 100 pt to 150 pt the scale is 1.5. It is set before the request so that the action
    // reads it.
    scale_ = static_cast<CGFloat>(d / base_);
    keepRecent(samples_, event.timestamp(), static_cast<double>(scale_));
    setState(possible ? GestureState::Began : GestureState::Changed);
}

void PinchGestureRecognizer::touchesEnded(const TouchSet &, Event &) {
    const size_t n = activeTouches().size();
    if (state() != GestureState::Possible) {
        if (n < 2) setState(GestureState::Ended);
        return;
    }
    if (n == 0) setState(GestureState::Failed);
    else start_ = base_ = 0;
}

void PinchGestureRecognizer::touchesCancelled(const TouchSet &, Event &) {
    if (state() == GestureState::Possible) setState(GestureState::Failed);
    else setState(GestureState::Cancelled);
}

void PinchGestureRecognizer::reset() {
    start_ = base_ = 0;
    scale_ = 1;
    samples_.clear();
    simulatedVelocity_.reset();
}

// Rebases so that later moves continue from s: at 150 pt, setting 1 makes base_ 150, and 300 pt
// then gives 2. Without two fingers down just the value is stored, which is enough for simulate.
void PinchGestureRecognizer::setScale(CGFloat s) {
    scale_ = s;
    const double d = distance();
    if (d > 0 && s > 0) base_ = d / s;
}

CGFloat PinchGestureRecognizer::velocity() const {
    if (simulatedVelocity_) return *simulatedVelocity_;
    return static_cast<CGFloat>(rate<double>(
        samples_, 0.0, [](double a, double b) { return a - b; }, [](double d, double dt) { return d / dt; }));
}

// ---- swipe ---------------------------------------------------------------------------------

void SwipeGestureRecognizer::touchesBegan(const TouchSet &, Event &event) {
    // A negative began_ means no finger has landed yet, so later fingers do not extend the time
    // limit. The timer fails a swipe whose finger rests and sends no more moves.
    if (began_ < 0) {
        began_ = event.timestamp();
        startTimer(kSwipeDuration, [this] { setState(GestureState::Failed); });
    }
    if (activeTouches().size() > fingers_) return setState(GestureState::Failed);
    // Taken again for every added finger, so the jump of the centre does not count as movement.
    start_ = centroid();
}

void SwipeGestureRecognizer::touchesMoved(const TouchSet &, Event &event) {
    if (activeTouches().size() != fingers_) return;
    const Point d = minus(centroid(), start_);
    if (length(d) < kSwipeDistance) return;
    if (event.timestamp() - began_ > kSwipeDuration) return setState(GestureState::Failed);
    const double angle = std::atan2(d.y, d.x) * 180 / M_PI; // y grows downwards
    auto near = [&](double a) {
        double diff = std::fabs(angle - a);
        // Angles wrap at 180: -170 differs from 180 by 350, which is really 10.
        if (diff > 180) diff = 360 - diff;
        return diff <= kSwipeAngle;
    };
    // The first move to reach the distance decides. With right allowed, (60, 20) lies at about 18
    // degrees and passes, while (40, 40) at 45 degrees fails, even if down is allowed too.
    const bool ok = ((direction_ & kSwipeDirectionRight) && near(0)) || ((direction_ & kSwipeDirectionLeft) && near(180)) ||
                    ((direction_ & kSwipeDirectionDown) && near(90)) || ((direction_ & kSwipeDirectionUp) && near(-90));
    setState(ok ? GestureState::Ended : GestureState::Failed);
}

void SwipeGestureRecognizer::touchesEnded(const TouchSet &, Event &) { setState(GestureState::Failed); }
void SwipeGestureRecognizer::touchesCancelled(const TouchSet &, Event &) { setState(GestureState::Failed); }

// start_ needs no clearing, as touchesBegan sets it before a move is measured.
void SwipeGestureRecognizer::reset() { began_ = -1; }

// ---- long press ---------------------------------------------------------------------------

void LongPressGestureRecognizer::touchesBegan(const TouchSet &, Event &) {
    if (state() != GestureState::Possible) return;
    const size_t n = activeTouches().size();
    if (n > fingers_) return setState(GestureState::Failed);
    // The clock starts when the last required finger lands, not the first.
    if (n < fingers_) return;
    start_ = centroid();
    startTimer(duration_, [this] {
        if (state() == GestureState::Possible) setState(GestureState::Began);
    });
}

void LongPressGestureRecognizer::touchesMoved(const TouchSet &, Event &) {
    if (state() == GestureState::Possible) {
        if (length(minus(centroid(), start_)) > movement_) setState(GestureState::Failed);
    } else {
        // Once the press has begun, movement no longer fails it but is reported as a change, so a
        // drag can follow.
        setState(GestureState::Changed);
    }
}

void LongPressGestureRecognizer::touchesEnded(const TouchSet &, Event &) {
    // Any lift before the duration has passed fails the press; afterwards it lasts as long as
    // enough fingers stay down.
    if (state() == GestureState::Possible) setState(GestureState::Failed);
    else if (activeTouches().size() < fingers_) setState(GestureState::Ended);
}

void LongPressGestureRecognizer::touchesCancelled(const TouchSet &, Event &) {
    if (state() == GestureState::Possible) setState(GestureState::Failed);
    else setState(GestureState::Cancelled);
}

void LongPressGestureRecognizer::reset() { start_ = {}; }

} // namespace platform
