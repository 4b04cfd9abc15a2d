// Scroll views through the driver: the drag model (when a drag starts, who
// gets touches-cancelled or touches-ended), the delegate's events in order,
// re-entrant offsets, inset ranges, paging, rectangles made visible,
// animated offsets, the observed keys and the wheel.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/environment.h"
#include "platform/ui/driver.h"
#include "platform/ui/scroll_view.h"

using namespace platform;

namespace {

// Records the delegate's events.
class ScrollLog : public Object, public ScrollViewDelegate {
    PLATFORM_DECLARE_CLASS(ScrollLog)
public:
    std::vector<std::string> events;
    std::vector<Point> offsets;
    std::function<void(ScrollView &)> onScroll;
    void note(const std::string &e) { events.push_back(e); }
    void scrollViewDidScroll(ScrollView &sv) override {
        offsets.push_back(sv.contentOffset());
        note("scroll");
        if (onScroll) onScroll(sv);
    }
    void scrollViewWillBeginDragging(ScrollView &) override { note("willBeginDragging"); }
    void scrollViewDidEndDragging_willDecelerate(ScrollView &, bool d) override {
        note(std::string("didEndDragging ") + (d ? "1" : "0"));
    }
    void scrollViewWillBeginDecelerating(ScrollView &) override { note("willBeginDecelerating"); }
    void scrollViewDidEndDecelerating(ScrollView &) override { note("didEndDecelerating"); }
    void scrollViewDidEndScrollingAnimation(ScrollView &) override { note("didEndScrollingAnimation"); }
    // The events with each run of did-scroll calls as one "scroll".
    std::vector<std::string> order() const {
        std::vector<std::string> out;
        for (const auto &e : events)
            if (e != "scroll" || out.empty() || out.back() != "scroll") out.push_back(e);
        return out;
    }
};
PLATFORM_DEFINE_CLASS(ScrollLog, Object)

struct Declare {
    Declare() {
        for (const char *s : {"scrollViewDidScroll:", "scrollViewWillBeginDragging:",
                              "scrollViewDidEndDragging:willDecelerate:", "scrollViewWillBeginDecelerating:",
                              "scrollViewDidEndDecelerating:", "scrollViewDidEndScrollingAnimation:"})
            ScrollLog::staticClass().declare(s);
    }
} declareOnce;

// A view and a scroll view that log their touch methods; the scroll view's
// overrides pass touches on like a subclass that calls its superclass.
class TouchLogView : public View {
public:
    using View::View;
    std::vector<std::string> *log = nullptr;
    std::string name;
    void touchesBegan(const TouchSet &t, Event *e) override {
        log->push_back(name + " began");
        View::touchesBegan(t, e);
    }
    void touchesEnded(const TouchSet &t, Event *e) override {
        log->push_back(name + " ended");
        View::touchesEnded(t, e);
    }
    void touchesCancelled(const TouchSet &t, Event *e) override {
        log->push_back(name + " cancelled");
        View::touchesCancelled(t, e);
    }
};

class LoggingScrollView : public ScrollView {
public:
    using ScrollView::ScrollView;
    std::vector<std::string> *log = nullptr;
    void touchesBegan(const TouchSet &t, Event *e) override {
        log->push_back("scroll view began");
        ScrollView::touchesBegan(t, e);
    }
    void touchesEnded(const TouchSet &t, Event *e) override {
        log->push_back("scroll view ended");
        ScrollView::touchesEnded(t, e);
    }
    void touchesCancelled(const TouchSet &t, Event *e) override {
        log->push_back("scroll view cancelled");
        ScrollView::touchesCancelled(t, e);
    }
};

struct ScrollFixture {
    Driver driver;
    std::vector<std::string> touches;
    std::shared_ptr<LoggingScrollView> sv;
    std::shared_ptr<TouchLogView> child;
    std::shared_ptr<ScrollLog> log = std::make_shared<ScrollLog>();

    // A 400 x 300 scroll view at (100, 100) with content of the given size
    // and a child covering the top of the content.
    explicit ScrollFixture(Size content) {
        sv = std::make_shared<LoggingScrollView>(Rect{100, 100, 400, 300});
        sv->log = &touches;
        sv->setContentSize(content);
        sv->setDelegate(log);
        child = std::make_shared<TouchLogView>(Rect{0, 0, 400, 200});
        child->log = &touches;
        child->name = "child";
        sv->addSubview(child);
        driver.window()->addSubview(sv);
    }
    void settle() { driver.advance(3); }
};

} // namespace

TEST(ScrollViewDrag, StartsBeyondTenPointsAlongAScrollableAxisOnly) {
    struct Case {
        const char *name;
        Size content;
        Point move;
        bool drags;
    } cases[] = {
        {"vertical 9", {400, 1000}, {0, -9}, false},
        {"vertical 11", {400, 1000}, {0, -11}, true},
        {"across a vertical scroller 11", {400, 1000}, {-11, 0}, false},
        {"across a vertical scroller 19.9", {400, 1000}, {-19.9f, 0}, false},
        {"horizontal 11", {1000, 300}, {-11, 0}, true},
        {"nothing to scroll 30", {400, 300}, {0, -30}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScrollFixture f(c.content);
        const Point from{300, 200};
        f.driver.drag(from, {from.x + c.move.x, from.y + c.move.y}, 0.3, 10, false);
        f.driver.advance(0.2); // held still: no release velocity
        f.driver.touchUp(1000, {from.x + c.move.x, from.y + c.move.y});
        if (c.drags) {
            EXPECT_EQ(f.touches, (std::vector<std::string>{"child began", "scroll view began", "child cancelled",
                                                           "scroll view cancelled"}));
            // Begun at 11 pt, the offset starts there: nothing moved yet.
            EXPECT_EQ(f.log->order(), (std::vector<std::string>{"willBeginDragging", "didEndDragging 0"}));
        } else {
            EXPECT_EQ(f.touches, (std::vector<std::string>{"child began", "scroll view began", "child ended",
                                                           "scroll view ended"}));
            EXPECT_TRUE(f.log->events.empty());
            EXPECT_EQ(f.sv->contentOffset(), (Point{0, 0}));
        }
    }
}

TEST(ScrollViewDrag, OffsetFollowsTheFingerAndHalvesPastTheEnds) {
    ScrollFixture f({400, 1000});
    const int id = 1000;
    f.driver.touchDown(id, {300, 350});
    f.driver.advance(0.05);
    f.driver.touchMove(id, {300, 330}); // begins the drag; the offset starts here
    EXPECT_TRUE(f.sv->isDragging());
    EXPECT_TRUE(f.sv->isTracking());
    f.driver.advance(0.05);
    f.driver.touchMove(id, {300, 230});
    EXPECT_EQ(f.sv->contentOffset(), (Point{0, 100}));
    // Down past the top: 100 pt back to 0, then 40 pt beyond at half rate.
    f.driver.advance(0.05);
    f.driver.touchMove(id, {300, 370});
    EXPECT_EQ(f.sv->contentOffset(), (Point{0, -20}));
    // Without bounces the offset stops at the end.
    f.sv->setBounces(false);
    f.driver.advance(0.05);
    f.driver.touchMove(id, {300, 380});
    EXPECT_EQ(f.sv->contentOffset(), (Point{0, 0}));
    f.sv->setBounces(true);
    f.driver.touchMove(id, {300, 410});
    EXPECT_EQ(f.sv->contentOffset(), (Point{0, -40}));
    // Released past the end: it springs back and ends at the end.
    f.driver.advance(0.2);
    f.driver.touchUp(id, {300, 410});
    EXPECT_TRUE(f.sv->isDecelerating());
    f.settle();
    EXPECT_EQ(f.sv->contentOffset(), (Point{0, 0}));
    EXPECT_FALSE(f.sv->isDecelerating());
    EXPECT_EQ(f.log->order().back(), "didEndDecelerating");
}

TEST(ScrollViewDrag, DelegateEventsInOrderWithAndWithoutDeceleration) {
    {
        ScrollFixture f({400, 3000});
        f.driver.drag({300, 380}, {300, 180}, 0.2, 10, true); // 1000 pt/s at the lift
        EXPECT_EQ(f.log->order(), (std::vector<std::string>{"willBeginDragging", "scroll", "didEndDragging 1",
                                                             "willBeginDecelerating"}));
        const Point atLift = f.sv->contentOffset();
        f.driver.advance(1.0 / 60);
        EXPECT_GT(f.sv->contentOffset().y, atLift.y); // moving on, one step per frame
        f.settle();
        EXPECT_EQ(f.log->order(), (std::vector<std::string>{"willBeginDragging", "scroll", "didEndDragging 1",
                                                             "willBeginDecelerating", "scroll", "didEndDecelerating"}));
        const Point end = f.sv->contentOffset();
        EXPECT_GT(end.y, atLift.y + 100);
        EXPECT_LE(end.y, 3000 - 300);
    }
    {
        ScrollFixture f({400, 3000});
        f.driver.drag({300, 380}, {300, 180}, 0.2, 10, false);
        f.driver.advance(0.15); // still for longer than the velocity window
        f.driver.touchUp(1000, {300, 180});
        f.settle();
        EXPECT_EQ(f.log->order(), (std::vector<std::string>{"willBeginDragging", "scroll", "didEndDragging 0"}));
        EXPECT_FALSE(f.sv->isDragging());
    }
    {
        // A fling that reaches the end stops there.
        ScrollFixture f({400, 700});
        f.driver.drag({300, 380}, {300, 180}, 0.05, 5, true);
        f.settle();
        EXPECT_EQ(f.sv->contentOffset(), (Point{0, 400}));
        EXPECT_EQ(f.log->order().back(), "didEndDecelerating");
    }
}

// A delegate that sets the offset in will-begin-decelerating (even to the
// offset the view has) stops the motion the release would start: the
// content rests where it was put, also past an end, and no did-end follows.
namespace {
class StoppingScrollLog : public ScrollLog {
    PLATFORM_DECLARE_CLASS(StoppingScrollLog)
public:
    std::optional<Point> setTo; // nullopt: the offset the view has
    void scrollViewWillBeginDecelerating(ScrollView &sv) override {
        ScrollLog::scrollViewWillBeginDecelerating(sv);
        sv.setContentOffset(setTo ? *setTo : sv.contentOffset());
    }
};
PLATFORM_DEFINE_CLASS(StoppingScrollLog, ScrollLog)
} // namespace

TEST(ScrollViewDrag, AnOffsetSetInsideWillBeginDeceleratingStopsTheMotion) {
    struct Case {
        const char *name;
        Point from, to;
        std::optional<Point> setTo;
    } cases[] = {
        {"fling, the same offset", {300, 380}, {300, 180}, std::nullopt},
        {"pulled past the top, the same offset", {300, 200}, {300, 380}, std::nullopt},
        {"pulled past the top, another offset", {300, 200}, {300, 380}, Point{0, -25}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScrollFixture f({400, 3000});
        auto stopping = std::make_shared<StoppingScrollLog>();
        stopping->setTo = c.setTo;
        f.sv->setDelegate(stopping);
        f.driver.drag(c.from, c.to, 0.2, 10, true);
        const Point atRelease = f.sv->contentOffset();
        f.settle();
        EXPECT_EQ(f.sv->contentOffset(), c.setTo ? *c.setTo : atRelease);
        EXPECT_FALSE(f.sv->isDecelerating());
        const auto order = stopping->order();
        EXPECT_NE(std::find(order.begin(), order.end(), "willBeginDecelerating"), order.end());
        EXPECT_EQ(std::find(order.begin(), order.end(), "didEndDecelerating"), order.end());
    }
}

// While a fling decelerates, the content is shown at whole pixels of the
// screen (a picture moved by a fraction of a pixel is resampled at every
// frame), and the motion itself is not shortened by the rounding.
TEST(ScrollViewDrag, DeceleratingOffsetsAreWholePixels) {
    const ScreenFacts was = Device::current().screen();
    std::vector<CGFloat> travel;
    for (const double scale : {1.0, 2.0}) {
        SCOPED_TRACE(scale);
        ScreenFacts facts = was;
        facts.scale = scale;
        Device::current().setScreen(facts);
        ScrollFixture f({400, 30000});
        f.driver.drag({300, 380}, {300, 183.3f}, 0.2, 7, true);
        ASSERT_TRUE(f.sv->isDecelerating());
        const Point atLift = f.sv->contentOffset();
        const size_t first = f.log->offsets.size();
        f.settle();
        ASSERT_FALSE(f.sv->isDecelerating());
        ASSERT_GT(f.log->offsets.size(), first + 10);
        for (size_t i = first; i < f.log->offsets.size(); ++i) {
            const double y = f.log->offsets[i].y * scale;
            EXPECT_EQ(y, std::round(y)) << "step " << i - first;
        }
        EXPECT_GT(f.sv->contentOffset().y, atLift.y + 300);
        travel.push_back(f.sv->contentOffset().y - atLift.y);
        // An offset set by code while it moves is where the motion goes on from.
        f.driver.drag({300, 380}, {300, 183.3f}, 0.2, 7, true);
        f.driver.advance(0.1);
        const Point jumped{0, f.sv->contentOffset().y + 0.25f};
        f.sv->setContentOffset(jumped);
        f.driver.advance(1.0 / 60);
        EXPECT_GT(f.sv->contentOffset().y, jumped.y);
        EXPECT_EQ(f.sv->contentOffset().y * scale, std::round(f.sv->contentOffset().y * scale));
    }
    Device::current().setScreen(was);
    // Steps shorter than half a pixel still add up: both scales travel as
    // far as the exact motion, which no rounding cuts short at its slow end.
    ASSERT_EQ(travel.size(), 2u);
    EXPECT_NEAR(travel[0], travel[1], 1);
}

TEST(ScrollView, OffsetSetInsideDidScrollReentersIt) {
    ScrollFixture f({3000, 300});
    // A circular row jumping back by one page whenever it passes 1000.
    int depth = 0, deepest = 0;
    f.log->onScroll = [&](ScrollView &sv) {
        ++depth;
        deepest = std::max(deepest, depth);
        if (sv.contentOffset().x >= 1000) sv.setContentOffset({sv.contentOffset().x - 400, 0});
        --depth;
    };
    f.sv->setContentOffset({1200, 0});
    EXPECT_EQ(f.log->offsets, (std::vector<Point>{{1200, 0}, {800, 0}}));
    EXPECT_EQ(deepest, 2);
    EXPECT_EQ(f.sv->contentOffset(), (Point{800, 0}));
    // The same offset again tells nothing.
    f.sv->setContentOffset({800, 0});
    EXPECT_EQ(f.log->offsets.size(), 2u);
}

TEST(ScrollView, InsetsWidenTheRange) {
    struct Case {
        Size content;
        EdgeInsets inset;
        Point min, max;
        bool vertical;
    } cases[] = {
        {{400, 1000}, {0, 0, 0, 0}, {0, 0}, {0, 700}, true},
        {{400, 1000}, {60, 0, 40, 0}, {0, -60}, {0, 740}, true},
        {{400, 100}, {60, 0, 0, 0}, {0, -60}, {0, -60}, false},  // short content: the range is one point
        {{400, 250}, {60, 0, 0, 0}, {0, -60}, {0, -50}, true},   // content + insets exceed the height
        {{1000, 300}, {0, 20, 0, 30}, {-20, 0}, {630, 0}, false},
    };
    for (const Case &c : cases) {
        ScrollView sv(Rect{0, 0, 400, 300});
        sv.setContentSize(c.content);
        sv.setContentInset(c.inset);
        EXPECT_EQ(sv.minimumContentOffset(), c.min);
        EXPECT_EQ(sv.maximumContentOffset(), c.max);
        EXPECT_EQ(sv.scrollsVertically(), c.vertical);
    }
    // A drag down from the widened top rests at -top, not 0.
    ScrollFixture f({400, 1000});
    f.sv->setContentInset({60, 0, 0, 0});
    f.driver.drag({300, 150}, {300, 350}, 0.3, 10, true);
    f.settle();
    EXPECT_EQ(f.sv->contentOffset(), (Point{0, -60}));
}

// An inset that lets go of the content it held open (a refresh view
// closing) brings the offset back inside: animated over the block's time
// inside a view animation, at once outside one; a growing inset moves
// nothing, and neither does one changed under the finger.
TEST(ScrollView, AShrinkingInsetBringsTheOffsetBackAnimatedInsideAViewAnimation) {
    const Image::Pixel red{255, 0, 0, 255}, white{255, 255, 255, 255};
    struct Case {
        const char *name;
        EdgeInsets open, closed;
        Point held, rest;
        bool animated;
    } cases[] = {
        {"top, in a block", {60, 0, 0, 0}, {}, {0, -60}, {0, 0}, true},
        {"top, at once", {60, 0, 0, 0}, {}, {0, -60}, {0, 0}, false},
        {"bottom, in a block", {0, 0, 60, 0}, {}, {0, 760}, {0, 700}, true},
        {"to a smaller top", {60, 0, 0, 0}, {20, 0, 0, 0}, {0, -60}, {0, -20}, true},
        {"growing", {}, {60, 0, 0, 0}, {0, 0}, {0, 0}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // White above the content, the content red.
        ScrollFixture f({400, 1000});
        f.sv->setBackgroundColor(Color::whiteColor());
        f.child->setBackgroundColor(Color::rgba(1, 0, 0, 1));
        f.child->setFrame({0, 0, 400, 1000});
        f.sv->setContentInset(c.open);
        f.sv->setContentOffset(c.held);
        f.log->offsets.clear();
        if (c.animated) View::animateWithDuration(0.3, [&] { f.sv->setContentInset(c.closed); });
        else f.sv->setContentInset(c.closed);
        // The model offset moves at once, told once.
        EXPECT_EQ(f.sv->contentOffset(), c.rest);
        EXPECT_EQ(f.log->offsets, c.held == c.rest ? std::vector<Point>{} : std::vector<Point>{c.rest});
        if (c.held == c.rest) continue;
        const CGFloat from = c.held.y, to = c.rest.y;
        f.driver.advance(0.15);
        const CGFloat shown = f.sv->layer().presentationState().bounds.origin.y;
        if (c.animated) {
            EXPECT_GT(std::fabs(shown - to), 5) << "still on its way at half time";
            EXPECT_GT(std::fabs(shown - from), 5) << "already moving at half time";
        } else {
            EXPECT_EQ(shown, to);
        }
        if (c.animated && c.held.y < 0 && c.rest.y == 0) {
            // On screen: half-way the band above the content still shows.
            const ImagePtr shot = f.driver.snapshot();
            EXPECT_EQ(Driver::pixelAt(*shot, {300, 105}), white);
            EXPECT_EQ(Driver::pixelAt(*shot, {300, 165}), red);
        }
        f.driver.advance(0.2);
        EXPECT_EQ(f.sv->layer().presentationState().bounds.origin.y, to);
        if (c.rest.y == 0) EXPECT_EQ(Driver::pixelAt(*f.driver.snapshot(), {300, 105}), red);
    }

    // Under the finger the inset changes alone; the drag's end springs back.
    ScrollFixture f({400, 1000});
    f.sv->setContentInset({60, 0, 0, 0});
    f.driver.touchDown(1, {300, 150});
    for (int y = 170; y <= 350; y += 20) {
        f.driver.advance(0.03);
        f.driver.touchMove(1, {300, static_cast<CGFloat>(y)});
    }
    const Point pulled = f.sv->contentOffset();
    ASSERT_LT(pulled.y, -60);
    f.sv->setContentInset({});
    EXPECT_EQ(f.sv->contentOffset(), pulled);
    f.driver.touchUp(1, {300, 350});
    f.settle();
    EXPECT_EQ(f.sv->contentOffset(), (Point{0, 0}));
}

// The content shows only inside the scroll view's bounds, also for one made
// without a frame (as a layout file makes it); a scroll view told not to
// clip shows all of it.
TEST(ScrollView, ClipsItsContentToItsBoundsByDefault) {
    const Image::Pixel red{255, 0, 0, 255};
    for (const bool clips : {true, false}) {
        SCOPED_TRACE(clips ? "default" : "clipping turned off");
        ScrollFixture f({400, 1000});
        EXPECT_TRUE(f.sv->clipsToBounds());
        EXPECT_TRUE(ScrollView().clipsToBounds());
        if (!clips) f.sv->setClipsToBounds(false);
        f.child->setBackgroundColor(Color::rgba(1, 0, 0, 1));
        f.child->setFrame({-50, -50, 500, 1000});
        f.sv->setContentOffset({0, 100});
        auto shot = f.driver.snapshot();
        EXPECT_EQ(Driver::pixelAt(*shot, {300, 150}), red);
        EXPECT_EQ(Driver::pixelAt(*shot, {300, 50}) == red, !clips) << "above the scroll view";
        EXPECT_EQ(Driver::pixelAt(*shot, {75, 150}) == red, !clips) << "left of the scroll view";
    }
}

TEST(ScrollView, PagingGoesToTheNearestPageOrOneFurtherOnAFastSwipe) {
    struct Case {
        const char *name;
        CGFloat startPage;
        CGFloat move;   // finger movement, points
        double seconds; // of the move; held still after it when hold
        bool hold;
        CGFloat endPage;
    } cases[] = {
        {"slow, less than half", 0, -400, 0.5, true, 0},
        {"slow, more than half", 0, -500, 0.5, true, 1},
        {"fast, short", 0, -100, 0.1, false, 1},
        {"fast back, short", 2, 100, 0.1, false, 1},
        {"fast past the last page", 3, -100, 0.1, false, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Driver driver;
        auto sv = std::make_shared<ScrollView>(Rect{0, 0, 877, 400});
        sv->setPagingEnabled(true);
        sv->setContentSize({877 * 4, 400});
        sv->setContentOffset({877 * c.startPage, 0});
        auto log = std::make_shared<ScrollLog>();
        sv->setDelegate(log);
        driver.window()->addSubview(sv);
        driver.drag({600, 200}, {600 + c.move, 200}, c.seconds, 10, !c.hold);
        if (c.hold) {
            driver.advance(0.2);
            driver.touchUp(1000, {600 + c.move, 200});
        }
        driver.advance(2);
        EXPECT_EQ(sv->contentOffset(), (Point{877 * c.endPage, 0}));
        const bool moved = c.startPage != c.endPage || c.hold;
        if (moved) {
            EXPECT_EQ(log->order().back(), "didEndDecelerating");
        }
    }
}

TEST(ScrollView, ScrollRectToVisibleMakesTheSmallestMoveInsideTheRange) {
    struct Case {
        Point from;
        Rect rect;
        Point to;
    } cases[] = {
        {{0, 0}, {0, 100, 400, 50}, {0, 0}},         // already visible
        {{0, 0}, {0, 400, 400, 44}, {0, 144}},       // below: bottom edges meet
        {{0, 500}, {0, 300, 400, 44}, {0, 300}},     // above: top edges meet
        {{0, 0}, {0, 950, 400, 200}, {0, 700}},      // past the content: clamped
        {{0, 0}, {0, 200, 400, 600}, {0, 200}},      // taller than the view: its top
        {{0, 0}, {500, 0, 100, 10}, {0, 0}},         // across a column that cannot scroll
    };
    for (const Case &c : cases) {
        auto sv = std::make_shared<ScrollView>(Rect{0, 0, 400, 300});
        sv->setContentSize({400, 1000});
        sv->setContentOffset(c.from);
        sv->scrollRectToVisible(c.rect, false);
        EXPECT_EQ(sv->contentOffset(), c.to);
    }
}

TEST(ScrollView, AnimatedOffsetTakesPointThreeSecondsFrameByFrame) {
    ScrollFixture f({400, 2000});
    f.sv->setContentOffset({0, 600}, true);
    EXPECT_EQ(f.sv->contentOffset(), (Point{0, 0}));
    f.driver.advance(0.15);
    const CGFloat half = f.sv->contentOffset().y;
    EXPECT_GT(half, 200);
    EXPECT_LT(half, 400);
    f.driver.advance(0.1);
    EXPECT_TRUE(f.log->events.back() != "didEndScrollingAnimation");
    f.driver.advance(0.06);
    EXPECT_EQ(f.sv->contentOffset(), (Point{0, 600}));
    EXPECT_EQ(f.log->order(), (std::vector<std::string>{"scroll", "didEndScrollingAnimation"}));
    EXPECT_GE(f.log->offsets.size(), 17u); // one per 1/60 s frame
    // A plain offset set during an animation ends it without the end call.
    f.log->events.clear();
    f.sv->setContentOffset({0, 0}, true);
    f.driver.advance(0.1);
    f.sv->setContentOffset({0, 50});
    f.driver.advance(1);
    EXPECT_EQ(f.sv->contentOffset(), (Point{0, 50}));
    EXPECT_EQ(f.log->order(), (std::vector<std::string>{"scroll"}));
}

TEST(ScrollView, ObservedKeys) {
    ScrollFixture f({400, 1000});
    auto observer = std::make_shared<Object>();
    std::vector<std::string> seen;
    for (const char *key : {"contentOffset", "contentSize", "pan.state"})
        f.sv->addObserver(observer, key, [&](const std::string &k, const Value &v) {
            if (k == "pan.state") seen.push_back(k + " " + std::to_string(v.intValue()));
            else
                seen.push_back(k + " " + std::to_string(int(v.arrayValue()[0].doubleValue())) + "," +
                               std::to_string(int(v.arrayValue()[1].doubleValue())));
        });
    f.sv->setContentSize({400, 1200});
    f.sv->setContentOffset({0, 30});
    // Moves of 10, 20 and 30 pt: the drag begins at the second (where the
    // offset starts following) and moves the content at the third.
    f.driver.drag({300, 300}, {300, 270}, 0.3, 3, false);
    f.driver.advance(0.2);
    f.driver.touchUp(1000, {300, 270});
    EXPECT_EQ(seen, (std::vector<std::string>{"contentSize 400,1200", "contentOffset 0,30", "pan.state 1",
                                              "pan.state 2", "contentOffset 0,40", "pan.state 3"}));
}

TEST(ScrollView, WheelScrollsTheScrollViewUnderThePointThroughDragEvents) {
    ScrollFixture f({400, 3000});
    EXPECT_TRUE(f.driver.wheel({300, 200}, 0, 40));
    EXPECT_EQ(f.log->order(), (std::vector<std::string>{"willBeginDragging", "scroll", "didEndDragging 1",
                                                         "willBeginDecelerating"}));
    EXPECT_EQ(f.log->offsets.front(), (Point{0, 40}));
    f.settle();
    EXPECT_EQ(f.log->order().back(), "didEndDecelerating");
    EXPECT_GT(f.sv->contentOffset().y, 40);
    EXPECT_TRUE(f.touches.empty()); // never touches
    EXPECT_FALSE(f.driver.wheel({300, 200}, 40, 0)); // nothing scrolls across
    EXPECT_FALSE(f.driver.wheel({20, 20}, 0, 40));   // outside any scroll view
}
