// Scroll views: a view whose bounds origin (the content offset) moves over
// content of a given size, by code or by a finger. The content is clipped to
// the bounds unless clipsToBounds is turned off.
//
// The offset's range is [-inset.top, max(content.height + inset.bottom -
// height, -inset.top)] vertically, and the same across with left and right.
// An inset that shrinks while the content rests beyond the edge it held
// open (a refresh view closing) brings the offset back to that edge, as a
// change of the offset: animated inside a view animation, at once outside.
// Every change of the offset tells the delegate scrollViewDidScroll, also a
// change made inside that call (which re-enters it). An animated offset
// moves over 0.3 s, one step per 1/60 s frame, and ends with
// did-end-scrolling-animation.
//
// Dragging: a touch on the content reaches the views at once. When the
// finger moves more than 10 pt along a scrollable axis (content plus insets
// larger than the bounds, or always-bounce on that axis), the scroll view's
// pan recogniser begins: the views get touches-cancelled (passed up the
// responder chain to the scroll view itself), the delegate hears
// will-begin-dragging, and the offset follows the finger, at half the rate
// past the ends of the range (not past them without bounces). A touch that
// never moves that far ends as touches-ended. At the lift the release
// velocity (over the last 100 ms) decides: did-end-dragging with whether the
// view will decelerate, then will-begin-decelerating, one step per frame
// (the velocity falls by the deceleration rate per millisecond; paging runs
// to the nearest page, or to the next one in the swipe's direction when it
// was fast; an offset past an end springs back), did-scroll per frame and
// did-end-decelerating. Every motion ends inside the range, except that an
// offset set by code inside will-begin-decelerating (even the offset the
// view has) stops the motion before it starts, with no further events.
//
// Observable keys: "contentOffset" and "contentSize" ([x, y] and [width,
// height]) and "pan.state" (the pan recogniser's state). Main-thread objects.
#pragma once

#include <memory>
#include <optional>

#include "platform/foundation/run_loop.h"
#include "platform/ui/gesture.h"
#include "platform/ui/view.h"

namespace platform {

class ScrollView;

// The delegate's methods, all optional (declared by the implementing class:
// "scrollViewDidScroll:", "scrollViewWillBeginDragging:",
// "scrollViewDidEndDragging:willDecelerate:",
// "scrollViewWillBeginDecelerating:", "scrollViewDidEndDecelerating:",
// "scrollViewDidEndScrollingAnimation:").
class ScrollViewDelegate {
public:
    virtual ~ScrollViewDelegate() = default;
    virtual void scrollViewDidScroll(ScrollView &) {}
    virtual void scrollViewWillBeginDragging(ScrollView &) {}
    virtual void scrollViewDidEndDragging_willDecelerate(ScrollView &, bool /*decelerate*/) {}
    virtual void scrollViewWillBeginDecelerating(ScrollView &) {}
    virtual void scrollViewDidEndDecelerating(ScrollView &) {}
    virtual void scrollViewDidEndScrollingAnimation(ScrollView &) {}
};

// The scroll indicators' look (stored: the layer draws no indicators).
enum class ScrollViewIndicatorStyle { Default = 0, Black = 1, White = 2 };

// The platform's deceleration rates (the velocity kept per millisecond).
inline constexpr CGFloat kScrollViewDecelerationRateNormal = 0.998f;
inline constexpr CGFloat kScrollViewDecelerationRateFast = 0.99f;
// Fixed numbers of the motion.
inline constexpr double kScrollAnimationDuration = 0.3;
inline constexpr double kScrollFrameInterval = 1.0 / 60;
// Slower releases do not decelerate.
inline constexpr CGFloat kScrollMinimumReleaseSpeed = 10;
// A paging release at least this fast goes to the next page.
inline constexpr CGFloat kScrollPagingSwipeSpeed = 300;
// Deceleration stops below this speed (points per second).
inline constexpr CGFloat kScrollStopSpeed = 5;

class ScrollView : public View {
    PLATFORM_DECLARE_CLASS(ScrollView)
public:
    ScrollView();
    explicit ScrollView(const Rect &frame);
    ~ScrollView() override;

    // ---- content ----
    Size contentSize() const { return contentSize_; }
    virtual void setContentSize(Size size); // observable as "contentSize"
    Point contentOffset() const { return bounds().origin; }
    // Observable as "contentOffset"; tells scrollViewDidScroll. Not clamped.
    virtual void setContentOffset(Point offset);
    virtual void setContentOffset(Point offset, bool animated);
    EdgeInsets contentInset() const { return contentInset_; }
    virtual void setContentInset(EdgeInsets inset);
    // Scrolls the least distance that shows rect (content coordinates),
    // inside the offset's range.
    virtual void scrollRectToVisible(const Rect &rect, bool animated);
    // The offset's range: the smallest and largest offsets.
    Point minimumContentOffset() const;
    Point maximumContentOffset() const;

    // ---- behaviour ----
    bool bounces() const { return bounces_; }
    void setBounces(bool b) { bounces_ = b; }
    bool alwaysBounceVertical() const { return alwaysBounceVertical_; }
    void setAlwaysBounceVertical(bool b) { alwaysBounceVertical_ = b; }
    bool alwaysBounceHorizontal() const { return alwaysBounceHorizontal_; }
    void setAlwaysBounceHorizontal(bool b) { alwaysBounceHorizontal_ = b; }
    bool isPagingEnabled() const { return paging_; }
    void setPagingEnabled(bool p) { paging_ = p; }
    bool isScrollEnabled() const { return scrollEnabled_; }
    void setScrollEnabled(bool e);
    bool showsHorizontalScrollIndicator() const { return showsHorizontal_; }
    void setShowsHorizontalScrollIndicator(bool s) { showsHorizontal_ = s; }
    bool showsVerticalScrollIndicator() const { return showsVertical_; }
    void setShowsVerticalScrollIndicator(bool s) { showsVertical_ = s; }
    ScrollViewIndicatorStyle indicatorStyle() const { return indicatorStyle_; }
    void setIndicatorStyle(ScrollViewIndicatorStyle s) { indicatorStyle_ = s; }
    CGFloat decelerationRate() const { return decelerationRate_; }
    void setDecelerationRate(CGFloat r) { decelerationRate_ = r; }
    bool scrollsToTop() const { return scrollsToTop_; }
    void setScrollsToTop(bool s) { scrollsToTop_ = s; }

    // ---- state ----
    // The finger is down on the content.
    bool isTracking() const;
    // The offset follows a finger (from the drag's start to its lift).
    bool isDragging() const { return dragging_; }
    bool isDecelerating() const { return decelerating_; }
    // Whether an axis can scroll by a drag.
    bool scrollsHorizontally() const;
    bool scrollsVertically() const;

    // The recogniser that drags the content (made with the view's first use).
    std::shared_ptr<PanGestureRecognizer> panGestureRecognizer();

    // ---- delegate (not retained) ----
    ObjectPtr delegate() const { return delegate_.lock(); }
    virtual void setDelegate(const ObjectPtr &delegate) { delegate_ = delegate; }

    // A drag of the content by (dx, dy) points with a release velocity of
    // that much per 0.1 s, through the drag events (never through touches): the
    // mouse wheel of the window and the driver.
    void wheel(CGFloat dx, CGFloat dy);

    std::shared_ptr<View> hitTest(Point point, Event *event) override;
    void didMoveToWindow() override;

    // The pan's action (registered as "handlePan:").
    void handlePan(const Value &recognizer);

    // Tells the observers of keyPath that a value kept for the scroll view
    // elsewhere (by a category) changed to newValue.
    void announceChange(const std::string &keyPath, const Value &newValue) { didChangeValueForKey(keyPath, newValue); }

protected:
    void tellDidScroll();
    // Runs after each change of the offset, before the observers and the
    // delegate hear of it (a table places its rows here).
    virtual void contentOffsetChanged() {}

private:
    class Pan;
    enum class Motion { None, Animation, Deceleration, Paging, Spring };
    void installPan();
    void beginDrag();
    void dragTo(Point raw);
    void endDrag(Point velocity);
    void startMotion(Motion m);
    void stopMotion();
    void stepMotion();
    void finishDeceleration();
    Point clamp(Point p) const;
    Point rubberBand(Point raw) const;

    Size contentSize_;
    EdgeInsets contentInset_;
    bool bounces_ = true, alwaysBounceVertical_ = false, alwaysBounceHorizontal_ = false;
    bool paging_ = false, scrollEnabled_ = true, showsHorizontal_ = true, showsVertical_ = true;
    bool scrollsToTop_ = true;
    ScrollViewIndicatorStyle indicatorStyle_ = ScrollViewIndicatorStyle::Default;
    CGFloat decelerationRate_ = kScrollViewDecelerationRateNormal;
    bool dragging_ = false, decelerating_ = false;
    WeakObjectPtr delegate_;
    std::shared_ptr<Pan> pan_;
    Point dragStart_;
    double lastMove_ = 0;

    Motion motion_ = Motion::None;
    TimerId frameTimer_ = 0;
    Point velocity_;             // content points per second (deceleration)
    Point animFrom_, animTo_;    // animation and paging/spring target
    Point motionExact_, motionShown_; // deceleration: where the motion is, and the offset shown for it
    double animStart_ = 0;
    bool settingFromMotion_ = false;
    unsigned codeOffsetSets_ = 0; // offsets set by code, to see one set inside will-begin-decelerating
};

} // namespace platform
