/*
 * Moves the bounds origin over the content, driven by code, by a pan or by a repeating frame
 * timer. A drag runs through beginDrag, dragTo and endDrag; endDrag then picks paging, spring,
 * deceleration or no motion, and stepMotion advances the choice frame by frame. Offset changes
 * meet in the one-argument setContentOffset, where settingFromMotion_ separates the view's own
 * steps from jumps made by other code. Delegate calls can re-enter the view at nearly any point,
 * so state is settled before them or checked again after them.
 */
#include "platform/ui/scroll_view.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "platform/ui/animation.h"
#include "platform/ui/screen.h"

namespace platform {

PLATFORM_DEFINE_CLASS_NAMED(ScrollView, "UIScrollView", View)

// The scroll view's own pan: it begins only when the finger moved more than
// the pan threshold along an axis the scroll view can scroll.
class ScrollView::Pan : public PanGestureRecognizer {
    PLATFORM_DECLARE_CLASS(Pan)
public:
    using PanGestureRecognizer::PanGestureRecognizer;

protected:
    // The threshold is tested on each axis by itself, so a long sideways movement does not begin a
    // scroll view that scrolls only vertically.
    bool beginsAfter(Point movement) const override {
        auto sv = std::dynamic_pointer_cast<ScrollView>(view());
        if (!sv) return false;
        // Converting a point also adds the view's position and content offset. Subtracting the
        // converted zero point cancels both and leaves the pure movement in the view's own
        // coordinates.
        const Point a = sv->convertPointFrom(movement, nullptr), o = sv->convertPointFrom({0, 0}, nullptr);
        const Point m{a.x - o.x, a.y - o.y};
        return (sv->scrollsHorizontally() && std::fabs(m.x) > kPanThreshold) ||
               (sv->scrollsVertically() && std::fabs(m.y) > kPanThreshold);
    }
};
PLATFORM_DEFINE_CLASS_NAMED(ScrollView::Pan, "UIScrollViewPanGestureRecognizer", PanGestureRecognizer)

namespace {

const Selector kDidScroll("scrollViewDidScroll:");
const Selector kWillBeginDragging("scrollViewWillBeginDragging:");
const Selector kDidEndDragging("scrollViewDidEndDragging:willDecelerate:");
const Selector kWillBeginDecelerating("scrollViewWillBeginDecelerating:");
const Selector kDidEndDecelerating("scrollViewDidEndDecelerating:");
const Selector kDidEndScrollingAnimation("scrollViewDidEndScrollingAnimation:");

Value pair(CGFloat a, CGFloat b) { return Value(Array{Value(a), Value(b)}); }

CGFloat clampAxis(CGFloat v, CGFloat lo, CGFloat hi) { return std::min(std::max(v, lo), hi); }

} // namespace

ScrollView::ScrollView() : ScrollView(Rect{}) {}

// The content shows only inside the scroll view's bounds unless told otherwise.
ScrollView::ScrollView(const Rect &frame) : View(frame) { setClipsToBounds(true); }

ScrollView::~ScrollView() {
    // The timer callback holds only a weak pointer, so it would do nothing after this, but the
    // repeating timer itself would go on firing.
    if (frameTimer_) RunLoop::main().cancelTimer(frameTimer_);
}

// Cannot run in the constructor, because shared_from_this needs an owning shared_ptr. The entry
// points that need the recogniser call it instead, and later calls return at once.
void ScrollView::installPan() {
    if (pan_) return;
    static std::once_flag once;
    // The action is registered on the class, so once serves all instances.
    std::call_once(once, [] { ScrollView::staticClass().add("handlePan:", &ScrollView::handlePan); });
    auto self = std::static_pointer_cast<ScrollView>(shared_from_this());
    pan_ = std::make_shared<Pan>();
    pan_->addTarget(self, Selector("handlePan:"));
    // Takes over a setScrollEnabled call made before the recogniser existed.
    pan_->setEnabled(scrollEnabled_);
    addGestureRecognizer(pan_);
    // The view owns the recogniser and the recogniser holds this observer; a strong capture would
    // close a cycle and keep the view alive.
    std::weak_ptr<ScrollView> weak = self;
    pan_->addObserver(self, "state", [weak](const std::string &, const Value &v) {
        if (auto sv = weak.lock()) sv->didChangeValueForKey("pan.state", v);
    });
}

std::shared_ptr<PanGestureRecognizer> ScrollView::panGestureRecognizer() {
    installPan();
    return pan_;
}

std::shared_ptr<View> ScrollView::hitTest(Point point, Event *event) {
    installPan();
    return View::hitTest(point, event);
}

void ScrollView::didMoveToWindow() {
    installPan();
    View::didMoveToWindow();
}

void ScrollView::setScrollEnabled(bool e) {
    scrollEnabled_ = e;
    if (pan_) pan_->setEnabled(e);
}

bool ScrollView::isTracking() const { return pan_ && pan_->numberOfTouches() > 0; }

bool ScrollView::scrollsHorizontally() const {
    // Content that exactly fills the bounds does not scroll: 320 wide in 320 without insets gives
    // false.
    return alwaysBounceHorizontal_ || contentSize_.width + contentInset_.left + contentInset_.right > bounds().size.width;
}

bool ScrollView::scrollsVertically() const {
    return alwaysBounceVertical_ || contentSize_.height + contentInset_.top + contentInset_.bottom > bounds().size.height;
}

Point ScrollView::minimumContentOffset() const { return {-contentInset_.left, -contentInset_.top}; }

Point ScrollView::maximumContentOffset() const {
    const Size s = bounds().size;
    // The outer max keeps the upper end from falling below the lower one. Content 1000 high with a
    // bottom inset of 50 in a height of 480 gives 570; content 100 high with a top inset of 64
    // gives -64, the same as the minimum.
    return {std::max(contentSize_.width + contentInset_.right - s.width, -contentInset_.left),
            std::max(contentSize_.height + contentInset_.bottom - s.height, -contentInset_.top)};
}

Point ScrollView::clamp(Point p) const {
    const Point lo = minimumContentOffset(), hi = maximumContentOffset();
    return {clampAxis(p.x, lo.x, hi.x), clampAxis(p.y, lo.y, hi.y)};
}

// ---- content ----------------------------------------------------------------------------

void ScrollView::setContentSize(Size size) {
    if (size == contentSize_) return;
    contentSize_ = size;
    didChangeValueForKey("contentSize", pair(size.width, size.height));
}

void ScrollView::setContentInset(EdgeInsets inset) {
    const EdgeInsets old = contentInset_;
    contentInset_ = inset;
    // A finger or a running motion brings the content inside by itself.
    if (dragging_ || motion_ != Motion::None) return;
    const Point off = contentOffset(), lo = minimumContentOffset(), hi = maximumContentOffset();
    Point to = off;
    // Only an inset that shrank moves the content. With the offset at -60 and the top inset going
    // from 60 to 0, the new minimum is 0 and the offset goes there; a growing inset leaves the
    // offset alone.
    if (inset.top < old.top && off.y < lo.y) to.y = lo.y;
    else if (inset.bottom < old.bottom && off.y > hi.y) to.y = hi.y;
    if (inset.left < old.left && off.x < lo.x) to.x = lo.x;
    else if (inset.right < old.right && off.x > hi.x) to.x = hi.x;
    if (to != off) setContentOffset(to);
}

void ScrollView::tellDidScroll() {
    tell<ScrollViewDelegate>(delegate_, kDidScroll, [&](ScrollViewDelegate &d) { d.scrollViewDidScroll(*this); });
}

void ScrollView::setContentOffset(Point offset) {
    const bool fromMotion = settingFromMotion_;
    // The flag is used up at entry, so an offset set by an observer or the delegate during this
    // call counts as set by code.
    settingFromMotion_ = false;
    // Counted before the equality test, because endDrag must also notice a set to the offset the
    // view already has.
    if (!fromMotion) ++codeOffsetSets_;
    const Point old = contentOffset();
    if (offset == old) return;
    if (!fromMotion) {
        // A jump made by code while the content moves: an animation stops;
        // a drag, paging or spring keeps its course relative to the jump.
        const Point delta{offset.x - old.x, offset.y - old.y};
        if (motion_ == Motion::Animation) stopMotion();
        if (motion_ == Motion::Paging || motion_ == Motion::Spring) animTo_ = {animTo_.x + delta.x, animTo_.y + delta.y};
        // Example: a drag from 100 has reached 120 when code sets 150. The start becomes 130, so
        // the same finger position again gives 150 and the content does not jump back.
        if (dragging_) dragStart_ = {dragStart_.x + delta.x, dragStart_.y + delta.y};
    }
    // An observer or the delegate may drop the last outside reference; this keeps the view alive
    // until the call returns.
    auto keep = shared_from_this();
    Rect b = bounds();
    b.origin = offset;
    setBounds(b);
    // The subclass hook runs once the bounds are new but before anyone is told, so listeners find
    // the content already placed.
    contentOffsetChanged();
    didChangeValueForKey("contentOffset", pair(offset.x, offset.y));
    tellDidScroll();
}

void ScrollView::setContentOffset(Point offset, bool animated) {
    if (!animated) return setContentOffset(offset);
    // Nothing starts here, so no end-of-animation call follows and a motion already running
    // continues.
    if (offset == contentOffset()) return;
    stopMotion();
    animFrom_ = contentOffset();
    animTo_ = offset;
    animStart_ = currentMediaTime();
    startMotion(Motion::Animation);
}

void ScrollView::scrollRectToVisible(const Rect &rect, bool animated) {
    const Size s = bounds().size;
    Point o = contentOffset();
    // Returns the nearest offset that shows the span; one at least as long as the view is aligned
    // to its start. With offset 100 and size 480, a span from 700 to 750 gives 270.
    auto axis = [](CGFloat off, CGFloat size, CGFloat lo, CGFloat len) {
        if (len >= size || lo < off) return lo;
        if (lo + len > off + size) return lo + len - size;
        return off;
    };
    o.x = axis(o.x, s.width, rect.origin.x, rect.size.width);
    o.y = axis(o.y, s.height, rect.origin.y, rect.size.height);
    setContentOffset(clamp(o), animated);
}

// ---- dragging ---------------------------------------------------------------------------

void ScrollView::handlePan(const Value &) {
    if (!pan_) return;
    auto keep = shared_from_this();
    switch (pan_->state()) {
    case GestureState::Began:
        beginDrag();
        lastMove_ = currentMediaTime();
        // Zeroing the translation drops the movement spent on reaching the threshold, so the
        // content starts from where it is without a jump.
        pan_->setTranslation({0, 0}, this);
        break;
    case GestureState::Changed: {
        lastMove_ = currentMediaTime();
        const Point t = pan_->translationInView(this);
        // The offset runs against the finger: moving up by 30 gives a translation of -30 and an
        // offset 30 larger.
        dragTo({dragStart_.x - t.x, dragStart_.y - t.y});
        break;
    }
    case GestureState::Ended: {
        // A finger held still for the velocity window before the lift
        // releases without speed.
        const Point v = currentMediaTime() - lastMove_ > kVelocityWindow + 1e-6 ? Point{0, 0}
                                                                                : pan_->velocityInView(this);
        endDrag({-v.x, -v.y});
        break;
    }
    // Without speed a cancelled pan can still page to the nearest page or spring back from beyond
    // an end.
    case GestureState::Cancelled: endDrag({0, 0}); break;
    default: break;
    }
}

void ScrollView::beginDrag() {
    // A new drag catches moving content where it is; dragStart_ is read after the motion has
    // stopped.
    stopMotion();
    dragging_ = true;
    dragStart_ = contentOffset();
    tell<ScrollViewDelegate>(delegate_, kWillBeginDragging,
                             [&](ScrollViewDelegate &d) { d.scrollViewWillBeginDragging(*this); });
}

Point ScrollView::rubberBand(Point raw) const {
    const Point lo = minimumContentOffset(), hi = maximumContentOffset();
    auto axis = [this](CGFloat v, CGFloat l, CGFloat h) {
        if (!bounces_) return clampAxis(v, l, h);
        // With a lower end of 0, a raw offset of -40 shows as -20.
        if (v < l) return l - (l - v) / 2;
        if (v > h) return h + (v - h) / 2;
        return v;
    };
    return {axis(raw.x, lo.x, hi.x), axis(raw.y, lo.y, hi.y)};
}

void ScrollView::dragTo(Point raw) {
    const Point now = contentOffset();
    if (!scrollsHorizontally()) raw.x = now.x;
    if (!scrollsVertically()) raw.y = now.y;
    // Half rate past the ends: the overshoot is halved from the end it passes.
    Point p = rubberBand(raw);
    // Fixed again because the banding may have halved an offset that rests beyond an end on an
    // axis that cannot scroll.
    if (!scrollsHorizontally()) p.x = now.x;
    if (!scrollsVertically()) p.y = now.y;
    settingFromMotion_ = true;
    setContentOffset(p);
}

void ScrollView::endDrag(Point v) {
    if (!dragging_) return;
    if (!scrollsHorizontally()) v.x = 0;
    if (!scrollsVertically()) v.y = 0;
    const Point off = contentOffset();
    const Point inside = clamp(off);
    Motion next = Motion::None;
    if (paging_) {
        const Size s = bounds().size;
        // Page 320, offset 400, so p is 1.25: a slow release rounds to page 1 at 320, a fast
        // forward one takes page 2 at 640, a fast backward one page 1. From exactly page 1 a fast
        // backward release goes to page 0.
        auto axis = [](CGFloat o, CGFloat page, CGFloat speed) -> CGFloat {
            if (page <= 0) return o;
            const CGFloat p = o / page;
            CGFloat target = std::round(p);
            if (speed >= kScrollPagingSwipeSpeed) target = std::floor(p) + 1;
            else if (speed <= -kScrollPagingSwipeSpeed) target = std::ceil(p) - 1;
            return target * page;
        };
        // The clamp matters when the content is not a whole number of pages: the last stop is then
        // the end of the range.
        animTo_ = clamp({axis(off.x, s.width, v.x), axis(off.y, s.height, v.y)});
        if (animTo_ != off) next = Motion::Paging;
    } else if (inside != off) {
        animTo_ = inside;
        next = Motion::Spring;
    } else if (std::hypot(v.x, v.y) >= kScrollMinimumReleaseSpeed) {
        velocity_ = v;
        next = Motion::Deceleration;
    }
    auto keep = shared_from_this();
    const bool decelerate = next != Motion::None;
    // dragging_ is still true during this call, so an inset the delegate changes here does not
    // move the offset.
    tell<ScrollViewDelegate>(delegate_, kDidEndDragging, [&](ScrollViewDelegate &d) {
        d.scrollViewDidEndDragging_willDecelerate(*this, decelerate);
    });
    dragging_ = false;
    if (!decelerate) return;
    decelerating_ = true;
    // Sampled after the did-end-dragging call, so only offsets set inside the next call cancel the
    // motion.
    const unsigned setsBefore = codeOffsetSets_;
    tell<ScrollViewDelegate>(delegate_, kWillBeginDecelerating,
                             [&](ScrollViewDelegate &d) { d.scrollViewWillBeginDecelerating(*this); });
    // The delegate may have started something else meanwhile.
    if (dragging_ || motion_ != Motion::None) return;
    // An offset it set (even the one the view has) stops the motion before
    // it starts: the content rests where the delegate put it.
    if (codeOffsetSets_ != setsBefore) {
        decelerating_ = false;
        return;
    }
    // A spring rests inside the range the delegate left: an inset it opened
    // at the end of the drag (a refresh view showing itself) holds the content.
    if (next == Motion::Spring) animTo_ = clamp(contentOffset());
    startMotion(next);
}

// Positive values raise the offset, the reverse of a finger's translation. A step of 5 points
// releases at about 50 points per second, enough to decelerate.
void ScrollView::wheel(CGFloat dx, CGFloat dy) {
    if (!scrollEnabled_ || dragging_) return;
    auto keep = shared_from_this();
    beginDrag();
    dragTo({dragStart_.x + dx, dragStart_.y + dy});
    endDrag({dx / 0.1f, dy / 0.1f});
}

// ---- motion ---------------------------------------------------------------------------------

void ScrollView::startMotion(Motion m) {
    motion_ = m;
    // Both positions restart from the real offset, so no remainder of an earlier deceleration
    // carries over.
    motionExact_ = motionShown_ = contentOffset();
    // A timer already running is reused; stepMotion reads motion_ at each tick and so picks up the
    // new motion.
    if (frameTimer_) return;
    std::weak_ptr<Object> weak = weak_from_this();
    frameTimer_ = RunLoop::main().addTimer(seconds(kScrollFrameInterval), true, [weak] {
        if (auto self = std::static_pointer_cast<ScrollView>(weak.lock())) self->stepMotion();
    });
}

void ScrollView::stopMotion() {
    if (motion_ == Motion::Deceleration || motion_ == Motion::Paging || motion_ == Motion::Spring) decelerating_ = false;
    motion_ = Motion::None;
    if (frameTimer_) RunLoop::main().cancelTimer(frameTimer_);
    frameTimer_ = 0;
}

void ScrollView::finishDeceleration() {
    // Stopped before the delegate hears of it, so a motion the delegate starts in that call is not
    // cancelled afterwards.
    stopMotion();
    tell<ScrollViewDelegate>(delegate_, kDidEndDecelerating,
                             [&](ScrollViewDelegate &d) { d.scrollViewDidEndDecelerating(*this); });
}

void ScrollView::stepMotion() {
    auto keep = shared_from_this();
    const Point off = contentOffset();
    switch (motion_) {
    case Motion::None: stopMotion(); return;
    case Motion::Animation: {
        const double t = (currentMediaTime() - animStart_) / kScrollAnimationDuration;
        if (t >= 1 - 1e-6) { // frame times are whole nanoseconds
            // The last step is no longer a jump into a running animation.
            motion_ = Motion::None;
            settingFromMotion_ = true;
            setContentOffset(animTo_);
            // setContentOffset is virtual; an override that does not reach the base version would
            // leave the flag set for the next caller.
            settingFromMotion_ = false;
            // The scroll callbacks may have started a new motion, whose timer must survive.
            if (motion_ == Motion::None) stopMotion();
            tell<ScrollViewDelegate>(delegate_, kDidEndScrollingAnimation,
                                     [&](ScrollViewDelegate &d) { d.scrollViewDidEndScrollingAnimation(*this); });
            return;
        }
        const double p = MediaTimingFunction::easeInEaseOut().evaluate(t);
        settingFromMotion_ = true;
        setContentOffset({static_cast<CGFloat>(animFrom_.x + (animTo_.x - animFrom_.x) * p),
                          static_cast<CGFloat>(animFrom_.y + (animTo_.y - animFrom_.y) * p)});
        return;
    }
    case Motion::Deceleration: {
        // The motion runs on exact positions, while the content is shown at
        // whole pixels of the screen: a picture moved by a fraction of a
        // pixel would be resampled at every frame. An offset set by code
        // meanwhile is where the motion goes on from.
        const Point from = off == motionShown_ ? motionExact_ : off;
        const double dt = kScrollFrameInterval;
        // The rate is per millisecond and a frame has about 16.7 of them: 0.998 keeps about 0.967
        // of the speed, so 600 points per second falls to about 580 and the content moves about
        // 9.7 points. The step uses the nominal frame time, not the measured one.
        const double keepRate = std::pow(static_cast<double>(decelerationRate_), 1000 * dt);
        velocity_ = {static_cast<CGFloat>(velocity_.x * keepRate), static_cast<CGFloat>(velocity_.y * keepRate)};
        Point next{static_cast<CGFloat>(from.x + velocity_.x * dt), static_cast<CGFloat>(from.y + velocity_.y * dt)};
        const Point inside = clamp(next);
        // The motion stops at an end.
        if (inside.x != next.x) velocity_.x = 0;
        if (inside.y != next.y) velocity_.y = 0;
        const bool done = std::hypot(velocity_.x, velocity_.y) < kScrollStopSpeed;
        const double scale = std::max<double>(1, Screen::mainScreen()->scale());
        // At scale 2 the position 10.3 is shown at 10.5. Rounding can pass an end that lies
        // between pixels, so the result is clamped again below.
        auto pixel = [scale](CGFloat v) { return static_cast<CGFloat>(std::round(v * scale) / scale); };
        motionExact_ = inside;
        motionShown_ = clamp({pixel(inside.x), pixel(inside.y)});
        settingFromMotion_ = true;
        setContentOffset(motionShown_);
        settingFromMotion_ = false;
        // The delegate may have stopped or replaced the motion during the set; finishing then
        // would cancel the new one.
        if (done && motion_ == Motion::Deceleration) finishDeceleration();
        return;
    }
    case Motion::Paging:
    case Motion::Spring: {
        // Each frame covers a quarter of the remaining distance: 100 points away becomes 75, then
        // 56.25. When under half a point would remain on both axes, the offset is set exactly to
        // the target, since the approach alone would not reach it.
        const Point rest{(animTo_.x - off.x) * 0.75f, (animTo_.y - off.y) * 0.75f};
        const bool done = std::fabs(rest.x) < 0.5f && std::fabs(rest.y) < 0.5f;
        const Point to = done ? animTo_ : Point{animTo_.x - rest.x, animTo_.y - rest.y};
        const Motion was = motion_;
        settingFromMotion_ = true;
        setContentOffset(to);
        settingFromMotion_ = false;
        if (done && motion_ == was) finishDeceleration();
        return;
    }
    }
}

} // namespace platform
