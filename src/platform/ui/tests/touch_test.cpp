// Touches through the driver: hit-testing, the responder chain, exclusive
// and multiple touches, the first responder, and the gesture recognisers
// with the rules between them.
#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/ui/button.h"
#include "platform/ui/driver.h"
#include "platform/ui/gesture.h"
#include "platform/ui/ui_models.h"

using namespace platform;

namespace {

// Logs the touch methods that reach it, then passes them on.
class TouchLog : public View {
public:
    using View::View;
    // Not owned. The vector has to outlive the view, and a null pointer turns logging off while
    // the last-touch fields below are still filled.
    std::vector<std::string> *log = nullptr;
    std::string name;
    // The last touch seen (not the touch itself: it holds its view).
    View *lastView = nullptr;
    // The first point is in this view's own coordinates, the second in the window's.
    Point lastHere, lastPreviousInWindow;
    TouchPhase lastPhase = TouchPhase::Began;
    // Records only the first touch of the set and adds the count to the log line when there are
    // more, as in "v began x2".
    void note(const char *what, const TouchSet &t) {
        // Kept as a raw pointer for comparison only; it does not keep the view alive.
        lastView = t.front()->view().get();
        lastHere = t.front()->locationInView(this);
        lastPreviousInWindow = t.front()->previousLocationInView(nullptr);
        lastPhase = t.front()->phase();
        if (log) log->push_back(name + " " + what + (t.size() > 1 ? " x" + std::to_string(t.size()) : ""));
    }
    // The entry is written before the touch is passed on, so the log lists views from the
    // innermost outwards. Without the call to View the touch would stop here, and nothing further
    // up the chain would hear of it.
    void touchesBegan(const TouchSet &t, Event *e) override {
        note("began", t);
        View::touchesBegan(t, e);
    }
    void touchesMoved(const TouchSet &t, Event *e) override {
        note("moved", t);
        View::touchesMoved(t, e);
    }
    void touchesEnded(const TouchSet &t, Event *e) override {
        note("ended", t);
        View::touchesEnded(t, e);
    }
    void touchesCancelled(const TouchSet &t, Event *e) override {
        note("cancelled", t);
        View::touchesCancelled(t, e);
    }
};

// Stores the address of the caller's vector. Several views can share one vector, which then shows
// the order of touches between them.
std::shared_ptr<TouchLog> logView(std::vector<std::string> &log, const std::string &name, Rect frame) {
    auto v = std::make_shared<TouchLog>(frame);
    v->log = &log;
    v->name = name;
    return v;
}

// Lets touches inside one view through the area it covers.
class Catcher : public View {
public:
    using View::View;
    // Weak, so the catcher does not keep the view alive. Once the view is gone, the ordinary
    // hit-test result stands.
    std::weak_ptr<View> ignoreView;
    std::shared_ptr<View> hitTest(Point p, Event *e) override {
        auto hit = View::hitTest(p, e);
        if (auto ignore = ignoreView.lock()) {
            // The point arrives in the catcher's coordinates, and the other view may sit elsewhere
            // in the tree, so it is converted before the view is asked.
            const Point q = ignore->convertPointFrom(p, this);
            // Wins over whatever the ordinary hit-test found, including the catcher's own
            // subviews.
            if (ignore->pointInside(q, e)) return ignore;
        }
        return hit;
    }
};

// Takes the actions of recognisers and records their states.
class Handler : public Object, public GestureRecognizerDelegate {
    PLATFORM_DECLARE_CLASS(Handler)
public:
    std::vector<std::string> log;
    // An empty function accepts every touch; the same goes for begin below. Tests set them to
    // nullptr to return to that state.
    std::function<bool(GestureRecognizer &, Touch &)> receive;
    std::function<bool(GestureRecognizer &)> begin;
    // Answers the recognise-together question for any pair of recognisers that have this handler
    // as their delegate.
    bool together = false;
    void tapped(const Value &v) { record("tap", v); }
    void doubled(const Value &v) { record("double", v); }
    void panned(const Value &v) { record("pan", v); }
    void swiped(const Value &v) { record("swipe", v); }
    void pressed(const Value &v) { record("press", v); }
    void pinched(const Value &v) { record("pinch", v); }
    // Sent by a button rather than a recogniser, so it must not go through record, which needs a
    // recogniser as the sender.
    void clicked(const Value &) { log.push_back("click"); }
    // Logs the action with the sender's state as a number: 1 for began, 2 for changed, 3 for
    // ended. Taps and swipes fire once with 3, while a pan runs through 1, 2 and 3.
    void record(const std::string &what, const Value &v) {
        auto g = v.objectAs<GestureRecognizer>();
        log.push_back(what + " " + std::to_string(static_cast<int>(g->state())));
    }
    bool gestureRecognizer_shouldReceiveTouch(GestureRecognizer &g, Touch &t) override {
        return receive ? receive(g, t) : true;
    }
    bool gestureRecognizerShouldBegin(GestureRecognizer &g) override { return begin ? begin(g) : true; }
    bool gestureRecognizer_shouldRecognizeSimultaneouslyWithGestureRecognizer(GestureRecognizer &,
                                                                               GestureRecognizer &) override {
        return together;
    }
};
PLATFORM_DEFINE_CLASS(Handler, Object)

void registerHandler() {
    // Many tests call this function, but the class object is shared, so the registration runs once
    // in the process.
    static std::once_flag once;
    std::call_once(once, [] {
        Class &c = Handler::staticClass();
        // The names must match the Selector strings given to recognisers and buttons in the tests.
        c.add("tapped:", &Handler::tapped);
        c.add("doubled:", &Handler::doubled);
        c.add("panned:", &Handler::panned);
        c.add("swiped:", &Handler::swiped);
        c.add("pressed:", &Handler::pressed);
        c.add("pinched:", &Handler::pinched);
        c.add("clicked:", &Handler::clicked);
        // Delegate methods are declared by name only; the calls themselves go to the virtual
        // overrides above.
        c.declare("gestureRecognizer:shouldReceiveTouch:");
        c.declare("gestureRecognizerShouldBegin:");
        c.declare("gestureRecognizer:shouldRecognizeSimultaneouslyWithGestureRecognizer:");
    });
}

// Takes the first responder when it is in a window.
class Field : public View {
public:
    using View::View;
    // Only states willingness. The condition that the view is in a window comes from the base
    // class.
    bool canBecomeFirstResponder() const override { return true; }
};

// Logs touches that travel past the views to a controller or the application.
class ResponderLog : public ViewController {
public:
    // Has to be set before the first touch arrives, since it is used without a null check, unlike
    // the one in TouchLog.
    std::vector<std::string> *log = nullptr;
    std::string name;
    void touchesBegan(const TouchSet &t, Event *e) override {
        log->push_back(name + " began");
        // Hands the touch on to the next responder, which lets the grid hear of it after the
        // controller.
        ViewController::touchesBegan(t, e);
    }
};

class AppLog : public Responder {
public:
    std::vector<std::string> *log = nullptr;
    // Overrides the ended call alone, so a complete tap leaves a single line from the application.
    void touchesEnded(const TouchSet &, Event *) override { log->push_back("application ended"); }
};

} // namespace

// ---- hit-testing --------------------------------------------------------------------

TEST(HitTest, DeepestViewThatTakesTouches) {
    struct Case {
        const char *name;
        std::function<void(View &window, View &target)> tweak;
        Point at;
        const char *expect; // "target", "container", "window", or "" for none
    };
    // The target covers 100 to 200 on both axes inside a container of 400. Turned by 45 degrees
    // about its centre (150, 150), it reaches 50 * 1.414 = 70.7 pt along each axis. (150, 85) is
    // 65 pt above the centre and so inside, though the unturned square would miss it. (105, 105)
    // has offsets of 45 + 45 = 90, beyond 70.7, and so falls outside. The two alpha cases show
    // that 0.01 itself still takes touches.
    const Case cases[] = {
        {"plain", [](View &, View &) {}, {150, 150}, "target"},
        {"outside", [](View &, View &) {}, {250, 150}, "container"},
        {"hidden", [](View &, View &t) { t.setHidden(true); }, {150, 150}, "container"},
        {"alpha 0.005", [](View &, View &t) { t.setAlpha(0.005f); }, {150, 150}, "container"},
        {"alpha 0.01", [](View &, View &t) { t.setAlpha(0.01f); }, {150, 150}, "target"},
        {"interaction off", [](View &, View &t) { t.setUserInteractionEnabled(false); }, {150, 150}, "container"},
        {"window interaction off", [](View &w, View &) { w.setUserInteractionEnabled(false); }, {150, 150}, ""},
        {"turned: inside the diamond", [](View &, View &t) { t.setTransform(AffineTransform::rotation(0.785398f)); },
         {150, 85},
         "target"},
        {"turned: the old corner", [](View &, View &t) { t.setTransform(AffineTransform::rotation(0.785398f)); },
         {105, 105},
         "container"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new window for each case, so a change such as switching off the window's interaction
        // does not carry over.
        Driver d;
        auto container = std::make_shared<View>(Rect{0, 0, 400, 400});
        auto target = std::make_shared<View>(Rect{100, 100, 100, 100});
        container->addSubview(target);
        d.window()->addSubview(container);
        // Applied after the views are in the window, so the cases test changes made to a live
        // tree.
        c.tweak(*d.window(), *target);
        auto hit = d.window()->hitTest(c.at, nullptr);
        const std::string expect = c.expect;
        // With its interaction switched off, the window gives no view at all, not even itself.
        if (expect.empty()) EXPECT_EQ(hit, nullptr);
        else if (expect == "target") EXPECT_EQ(hit, target);
        else EXPECT_EQ(hit, container);
    }
}

TEST(HitTest, AnOverriddenHitTestLetsOneViewThrough) {
    Driver d;
    std::vector<std::string> log;
    auto page = std::make_shared<View>(Rect{0, 0, 600, 600});
    auto del = logView(log, "delete", {400, 100, 80, 40});
    page->addSubview(del);
    d.window()->addSubview(page);
    auto catcher = std::make_shared<Catcher>(page->frame());
    // Fills the whole catcher, so without the override it would take both taps.
    auto catcherLog = logView(log, "catcher", catcher->bounds());
    catcher->addSubview(catcherLog);
    catcher->ignoreView = del;
    // Added after the delete view and therefore above it, covering it completely.
    page->addSubview(catcher);

    // This point lies in the delete view's frame, so the tap goes through the catcher. The next
    // tap lies outside that frame and stays with the catcher's own subview.
    d.tap(Point{440, 120});
    d.tap(Point{100, 300});
    EXPECT_EQ(log, (std::vector<std::string>{"delete began", "delete ended", "catcher began", "catcher ended"}));
    // Front to back: the later of two overlapping siblings wins.
    auto front = std::make_shared<View>(Rect{0, 0, 50, 50});
    d.window()->addSubview(front);
    EXPECT_EQ(d.window()->hitTest({10, 10}, nullptr), front);
}

// ---- the responder chain ------------------------------------------------------------

TEST(Responders, CellTouchesReachTheGridThroughTheChain) {
    registerHandler();
    Driver d;
    std::vector<std::string> log;
    auto grid = logView(log, "grid", {100, 100, 600, 400});
    auto cell = std::make_shared<View>(Rect{200, 0, 200, 200}); // a plain cell: it passes touches on
    auto poster = std::make_shared<View>(Rect{10, 10, 100, 100});
    cell->addSubview(poster);
    grid->addSubview(cell);
    d.window()->addSubview(grid);

    // The start point is (250, 50) in the grid, (50, 50) in the cell and (40, 40) in the poster,
    // so the poster is hit. Neither the poster nor the cell handles touches, and they travel up to
    // the grid.
    d.drag({350, 150}, {360, 160}, 0.1, 2);
    EXPECT_EQ(log, (std::vector<std::string>{"grid began", "grid moved", "grid moved", "grid ended"}));
    // The touch still belongs to the view that was hit, even though the grid is the one handling
    // it.
    EXPECT_EQ(grid->lastView, poster.get());
    // The end point (360, 160) less the grid's origin (100, 100).
    EXPECT_EQ(grid->lastHere, (Point{260, 60}));
    // Equal to the end point itself: the last move had already brought the finger there before it
    // was lifted.
    EXPECT_EQ(grid->lastPreviousInWindow, (Point{360, 160}));
    EXPECT_EQ(grid->lastPhase, TouchPhase::Ended);

    // A controller's view passes touches to the controller, then on to the
    // superview; the window passes them to the application.
    log.clear();
    auto controller = std::make_shared<ResponderLog>();
    controller->log = &log;
    controller->name = "controller";
    auto page = std::make_shared<View>(Rect{0, 0, 100, 100});
    // Links the page to the controller, which puts the controller between the page and the grid in
    // the responder chain.
    controller->setView(page);
    grid->addSubview(page);
    auto app = std::make_shared<AppLog>();
    app->log = &log;
    setApplicationResponder(app);
    d.tap(Point{150, 150});
    // The application responder is global state. It is reset before the local log goes away, so
    // later tests do not write into it.
    setApplicationResponder(nullptr);
    // The controller logs only began and the application only ended, so the gaps come from the
    // loggers and not from the chain.
    EXPECT_EQ(log, (std::vector<std::string>{"controller began", "grid began", "grid ended", "application ended"}));
}

TEST(Responders, ExclusiveTouchKeepsOtherFingersOut) {
    Driver d;
    std::vector<std::string> log;
    auto a = logView(log, "a", {0, 0, 100, 100});
    auto b = logView(log, "b", {200, 0, 100, 100});
    d.window()->addSubview(a);
    d.window()->addSubview(b);
    a->setExclusiveTouch(true);
    // The exclusive view is touched: the other takes nothing.
    d.touchDown(1, {50, 50});
    // This finger lies over b, yet b hears nothing because a holds a touch.
    d.touchDown(2, {250, 50});
    d.touchUp(2, {250, 50});
    d.touchUp(1, {50, 50});
    // Another view is touched: the exclusive one takes nothing.
    d.touchDown(3, {250, 50});
    d.touchDown(4, {50, 50});
    d.touchUp(4, {50, 50});
    d.touchUp(3, {250, 50});
    // Only a has the exclusive flag, but it works in both directions: b is kept out while a is
    // touched, and a is kept out while b is touched.
    EXPECT_EQ(log, (std::vector<std::string>{"a began", "a ended", "b began", "b ended"}));
}

TEST(Responders, MultipleTouchesOnlyWhereTheViewTakesThem) {
    for (bool multiple : {false, true}) {
        SCOPED_TRACE(multiple);
        Driver d;
        std::vector<std::string> log;
        auto v = logView(log, "v", {0, 0, 400, 400});
        // Set before the fingers come down, because it decides whether the second finger is
        // delivered at all.
        v->setMultipleTouchEnabled(multiple);
        d.window()->addSubview(v);
        // Both fingers change in the same moment and arrive as one set, hence a single "x2" line
        // per step. The six moves below are the steps this driver call makes, so the lists must
        // change along with it.
        d.pinch({200, 200}, 100, 200);
        if (multiple)
            EXPECT_EQ(log, (std::vector<std::string>{"v began x2", "v moved x2", "v moved x2", "v moved x2", "v moved x2",
                                                     "v moved x2", "v moved x2", "v ended x2"}));
        else
            EXPECT_EQ(log, (std::vector<std::string>{"v began", "v moved", "v moved", "v moved", "v moved", "v moved",
                                                     "v moved", "v ended"}));
    }
}

TEST(Responders, OnlyAViewInAWindowBecomesFirstResponder) {
    Driver d;
    auto field = std::make_shared<Field>(Rect{0, 0, 100, 30});
    auto other = std::make_shared<Field>(Rect{0, 40, 100, 30});
    // Refused because the view is not in a window yet; the same call succeeds once it has been
    // added.
    EXPECT_FALSE(field->becomeFirstResponder());
    d.window()->addSubview(field);
    d.window()->addSubview(other);
    EXPECT_FALSE(std::make_shared<View>()->becomeFirstResponder()); // a plain view never
    EXPECT_TRUE(field->becomeFirstResponder());
    EXPECT_TRUE(field->isFirstResponder());
    EXPECT_EQ(Responder::firstResponder(), field);
    // There is one first responder at a time, so this takes the role away from field.
    EXPECT_TRUE(other->becomeFirstResponder());
    EXPECT_FALSE(field->isFirstResponder());
    // Leaving the window gives up the role, and it does not go back to the view that held it
    // before.
    other->removeFromSuperview();
    EXPECT_FALSE(other->isFirstResponder());
    EXPECT_EQ(Responder::firstResponder(), nullptr);
    EXPECT_TRUE(field->becomeFirstResponder());
    EXPECT_TRUE(field->resignFirstResponder());
    EXPECT_FALSE(field->isFirstResponder());
}

// ---- gesture recognisers ---------------------------------------------------------------

TEST(Gestures, ASingleTapWaitsForTheDoubleTapToFail) {
    registerHandler();
    Driver d;
    auto handler = std::make_shared<Handler>();
    auto area = std::make_shared<View>(Rect{0, 0, 500, 500});
    d.window()->addSubview(area);
    auto single = std::make_shared<TapGestureRecognizer>(handler, Selector("tapped:"));
    auto twice = std::make_shared<TapGestureRecognizer>(handler, Selector("doubled:"));
    twice->setNumberOfTapsRequired(2);
    // Makes the single tap hold its action until the double tap has failed. Without this a double
    // tap would also report a single one.
    single->requireGestureRecognizerToFail(twice);
    area->addGestureRecognizer(single);
    area->addGestureRecognizer(twice);

    d.tap(Point{100, 100});
    // The double tap waits 0.35 s for a second tap. After 0.34 s the single tap is still held
    // back, and the next 0.01 s releases it.
    d.advance(0.34);
    EXPECT_TRUE(handler->log.empty());
    d.advance(0.01);
    EXPECT_EQ(handler->log, (std::vector<std::string>{"tap 3"}));
    EXPECT_EQ(single->state(), GestureState::Possible); // reset once done

    handler->log.clear();
    // No "tap 3" appears, not even a second later: once the double tap succeeds, the single one is
    // dropped and not merely delayed.
    d.doubleTap(Point{100, 100});
    d.advance(1);
    EXPECT_EQ(handler->log, (std::vector<std::string>{"double 3"}));

    // A double tap that never sees the touches (its delegate refuses them)
    // keeps nobody waiting.
    handler->log.clear();
    twice->setDelegate(handler);
    // Refuses by identity, so only the double tap loses its touches. The next tap is therefore
    // reported at once, with no clock advance before the check.
    handler->receive = [&](GestureRecognizer &g, Touch &) { return &g != twice.get(); };
    d.tap(Point{100, 100});
    EXPECT_EQ(handler->log, (std::vector<std::string>{"tap 3"}));
    handler->receive = nullptr;

    // A tap that moves more than 10 pt is no tap.
    handler->log.clear();
    // One step of 11 pt, just past the limit.
    d.drag({100, 100}, {111, 100}, 0.1, 1);
    d.advance(1);
    EXPECT_TRUE(handler->log.empty());
}

TEST(Gestures, APanCancelsTheViewsTouchesWhenItBegins) {
    registerHandler();
    for (bool cancels : {true, false}) {
        SCOPED_TRACE(cancels);
        Driver d;
        std::vector<std::string> log;
        auto handler = std::make_shared<Handler>();
        auto parent = std::make_shared<View>(Rect{0, 0, 600, 600});
        auto child = logView(log, "child", {100, 100, 300, 300});
        parent->addSubview(child);
        d.window()->addSubview(parent);
        auto pan = std::make_shared<PanGestureRecognizer>(handler, Selector("panned:"));
        pan->setCancelsTouchesInView(cancels);
        parent->addGestureRecognizer(pan);
        std::vector<int> states;
        Point atEnd;
        auto watcher = std::make_shared<Object>();
        // The observer sees each state as it is set. The translation has to be read inside the
        // callback, since the recogniser starts afresh once the gesture is over.
        pan->addObserver(watcher, "state", [&](const std::string &, const Value &v) {
            states.push_back(int(v.intValue()));
            if (v.intValue() == 3) atEnd = pan->translationInView(nullptr);
        });

        d.touchDown(1, {200, 200});
        d.advance(0.05);
        d.touchMove(1, {205, 200}); // within 10 pt: the view sees it
        d.advance(0.05);
        d.touchMove(1, {220, 200}); // the pan begins
        d.advance(0.05);
        d.touchMove(1, {240, 210});
        // Measured from the touch-down point (200, 200) to (240, 210), so the distance covered
        // before the pan began is included.
        EXPECT_EQ(pan->translationInView(child.get()), (Point{40, 10}));
        EXPECT_NEAR(pan->velocityInView(nullptr).x, 350, 1); // 35 pt over the last 0.1 s
        // Restarts the count at the current position. The lift at (250, 210) then gives (10, 0)
        // instead of (50, 10).
        pan->setTranslation({0, 0}, child.get());
        d.advance(0.05);
        d.touchUp(1, {250, 210});
        EXPECT_EQ(atEnd, (Point{10, 0}));
        // The move to 205 reaches the child in both rounds. When the pan begins at 220, a
        // cancelling pan ends the child's touch there and then; otherwise the child goes on to see
        // the moves to 220, 240 and 250 and the end.
        if (cancels)
            EXPECT_EQ(log, (std::vector<std::string>{"child began", "child moved", "child cancelled"}));
        else
            EXPECT_EQ(log, (std::vector<std::string>{"child began", "child moved", "child moved", "child moved",
                                                     "child moved", "child ended"}));
        // Lifting the finger at a new place counts as a move followed by an end, which gives the
        // second "pan 2" just before "pan 3".
        EXPECT_EQ(handler->log, (std::vector<std::string>{"pan 1", "pan 2", "pan 2", "pan 3"}));
        // The return to the possible state afterwards is not reported to observers, so no 0
        // follows the 3.
        EXPECT_EQ(states, (std::vector<int>{1, 2, 2, 3}));
    }
}

TEST(Gestures, SwipesByDirectionAndFingers) {
    registerHandler();
    Driver d;
    auto handler = std::make_shared<Handler>();
    auto area = std::make_shared<View>(Rect{0, 0, 1024, 768});
    d.window()->addSubview(area);
    std::vector<std::shared_ptr<SwipeGestureRecognizer>> swipes;
    // Two recognisers on one view that differ only in direction, so a swipe must pick the right
    // one by its movement.
    for (unsigned dir : {kSwipeDirectionUp, kSwipeDirectionDown}) {
        auto s = std::make_shared<SwipeGestureRecognizer>(handler, Selector("swiped:"));
        s->setNumberOfTouchesRequired(4);
        s->setDirection(dir);
        s->setDelegate(handler);
        area->addGestureRecognizer(s);
        swipes.push_back(s);
    }
    // Lets the two recognise side by side, so neither shuts the other out.
    handler->together = true;
    std::vector<unsigned> seen;
    // Starts from an empty log and lets a second pass after the swipe, so a late action would
    // still be caught. The log is returned as a copy, and the next probe can clear it.
    auto probe = [&](unsigned direction, int fingers) {
        handler->log.clear();
        d.swipe({512, 400}, direction, fingers);
        d.advance(1);
        return handler->log;
    };
    EXPECT_EQ(probe(kSwipeDirectionUp, 4), (std::vector<std::string>{"swipe 3"}));
    EXPECT_EQ(probe(kSwipeDirectionDown, 4), (std::vector<std::string>{"swipe 3"}));
    // The finger count is right, but no recogniser has this direction. The next probe has the
    // right direction and too few fingers.
    EXPECT_TRUE(probe(kSwipeDirectionLeft, 4).empty());
    EXPECT_TRUE(probe(kSwipeDirectionUp, 1).empty());
    // Each recogniser sees all four fingers.
    handler->log.clear();
    // The delegate is asked once for each pair of recogniser and finger, so counting the calls
    // shows how many touches each one is offered.
    handler->receive = [&](GestureRecognizer &g, Touch &) {
        if (auto *s = dynamic_cast<SwipeGestureRecognizer *>(&g)) seen.push_back(s->direction());
        return true;
    };
    d.swipe({512, 400}, kSwipeDirectionDown, 4);
    EXPECT_EQ(seen.size(), 8u); // both recognisers, four fingers
    // Too slow: 100 pt in 1 s.
    handler->log.clear();
    d.drag({512, 400}, {512, 300}, 1, 10);
    EXPECT_TRUE(handler->log.empty());
}

TEST(Gestures, ALongPressMayMoveOnlyBeforeItBegins) {
    registerHandler();
    struct Case {
        const char *name;
        CGFloat moveBefore;
        std::vector<std::string> expect;
    };
    // The first case does not move at all before the press begins. The allowed movement lies
    // between the 5 pt and the 11 pt of the others, and going beyond it fails the press for good,
    // so its expected list is empty.
    const Case cases[] = {
        {"still, released 9 pt away", 0, {"press 1", "press 2", "press 3"}},
        {"5 pt before it begins", 5, {"press 1", "press 2", "press 3"}},
        {"11 pt before it begins", 11, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Driver d;
        auto handler = std::make_shared<Handler>();
        auto cell = std::make_shared<View>(Rect{100, 100, 150, 50});
        d.window()->addSubview(cell);
        auto press = std::make_shared<LongPressGestureRecognizer>(handler, Selector("pressed:"));
        press->setMinimumPressDuration(0.05);
        cell->addGestureRecognizer(press);
        d.touchDown(1, {150, 125});
        if (c.moveBefore > 0) d.touchMove(1, {150 + c.moveBefore, 125});
        // One millisecond short of the 0.05 s set above, so nothing may have fired yet. The
        // following step completes the time.
        d.advance(0.049);
        EXPECT_TRUE(handler->log.empty());
        d.advance(0.001);
        // Released 9 pt beyond the cell's right edge.
        d.touchUp(1, {259, 125});
        // The lift is 109 pt from the touch-down point in the first case, yet the press goes on:
        // the movement limit no longer applies once it has begun. "press 2" is the move to the
        // release point and "press 3" the lift.
        EXPECT_EQ(handler->log, c.expect);
        if (!c.expect.empty()) {
            // Locations are not clamped to the view: 259 - 100 = 159, although the cell is only
            // 150 wide.
            EXPECT_EQ(press->locationInView(cell.get()), (Point{159, 25}));
        }
    }
}

TEST(Gestures, TheDeepestOfTwoLongPressesWins) {
    registerHandler();
    Driver d;
    // Separate handlers, so that the logs show which of the two recognisers fired.
    auto gridHandler = std::make_shared<Handler>(), captionHandler = std::make_shared<Handler>();
    auto grid = std::make_shared<View>(Rect{0, 0, 800, 600});
    auto caption = std::make_shared<View>(Rect{100, 100, 200, 30});
    grid->addSubview(caption);
    d.window()->addSubview(grid);
    grid->addGestureRecognizer(std::make_shared<LongPressGestureRecognizer>(gridHandler, Selector("pressed:")));
    caption->addGestureRecognizer(std::make_shared<LongPressGestureRecognizer>(captionHandler, Selector("pressed:")));
    d.longPress(Point{150, 110}, 1);
    // The finger lifts where it came down, so there is no "press 2" between the two entries.
    EXPECT_EQ(captionHandler->log, (std::vector<std::string>{"press 1", "press 3"}));
    EXPECT_TRUE(gridHandler->log.empty());
    // Off the caption the grid's own press works.
    d.longPress(Point{500, 400}, 1);
    EXPECT_EQ(gridHandler->log, (std::vector<std::string>{"press 1", "press 3"}));
}

TEST(Gestures, TheDelegateDecidesWhatARecogniserSees) {
    registerHandler();
    Driver d;
    auto handler = std::make_shared<Handler>();
    auto area = std::make_shared<View>(Rect{0, 0, 600, 600});
    auto bar = std::make_shared<View>(Rect{0, 500, 600, 100});
    area->addSubview(bar);
    d.window()->addSubview(area);
    auto tap = std::make_shared<TapGestureRecognizer>(handler, Selector("tapped:"));
    tap->setDelegate(handler);
    area->addGestureRecognizer(tap);
    std::vector<View *> views;
    // The recogniser belongs to the area, but the touch carries the deepest view that was hit,
    // which may be the bar.
    handler->receive = [&](GestureRecognizer &, Touch &t) {
        views.push_back(t.view().get());
        return t.view() != bar; // the bar's touches go to the bar alone
    };
    d.tap(Point{100, 100});
    d.tap(Point{100, 550});
    // The delegate is asked about both taps. Refusing the second one is what leaves a single
    // action in the log.
    EXPECT_EQ(views, (std::vector<View *>{area.get(), bar.get()}));
    EXPECT_EQ(handler->log, (std::vector<std::string>{"tap 3"}));

    // Should-begin NO fails it.
    handler->log.clear();
    handler->begin = [](GestureRecognizer &) { return false; };
    d.tap(Point{100, 100});
    EXPECT_TRUE(handler->log.empty());
    // The pan and the pinch below share this delegate, and the refusal would stop them as well.
    handler->begin = nullptr;

    // A pan and a pinch on the same touches: the first to recognise wins,
    // unless the delegate lets them recognise together.
    area->removeGestureRecognizer(tap.get());
    for (bool together : {false, true}) {
        SCOPED_TRACE(together);
        handler->together = together;
        handler->log.clear();
        auto pan = std::make_shared<PanGestureRecognizer>(handler, Selector("panned:"));
        auto pinch = std::make_shared<PinchGestureRecognizer>(handler, Selector("pinched:"));
        pan->setDelegate(handler);
        pinch->setDelegate(handler);
        // The order of adding matters: the pan is asked before the pinch, and so it is the pan
        // that wins when they may not run together.
        area->addGestureRecognizer(pan);
        area->addGestureRecognizer(pinch);
        // The second finger moves 30 pt out: the centre moves 15 pt and the
        // distance grows by 30, in the same moment; the pan is asked first.
        d.touchDown(1, {250, 300});
        d.touchDown(2, {350, 300});
        d.touchMove(2, {380, 300});
        d.touchUp(1, {250, 300});
        d.touchUp(2, {380, 300});
        // The pinch ends before the pan although it was added after it: it finishes when the first
        // finger lifts, while the pan goes on until the second one does.
        if (together)
            EXPECT_EQ(handler->log, (std::vector<std::string>{"pan 1", "pinch 1", "pinch 3", "pan 3"}));
        else
            EXPECT_EQ(handler->log, (std::vector<std::string>{"pan 1", "pan 3"}));
        // Both are taken off so that the next round runs with its own new pair only.
        area->removeGestureRecognizer(pan.get());
        area->removeGestureRecognizer(pinch.get());
    }
}

TEST(Gestures, APinchReportsTheScale) {
    registerHandler();
    Driver d;
    auto handler = std::make_shared<Handler>();
    auto area = std::make_shared<View>(Rect{0, 0, 600, 600});
    d.window()->addSubview(area);
    auto pinch = std::make_shared<PinchGestureRecognizer>(handler, Selector("pinched:"));
    area->addGestureRecognizer(pinch);
    CGFloat lastScale = 0;
    auto watcher = std::make_shared<Object>();
    // Copies the scale at each state change, because after the end it is back at 1 and the final
    // value could no longer be read.
    pinch->addObserver(watcher, "state", [&](const std::string &, const Value &) { lastScale = pinch->scale(); });
    // The fingers go from 200 pt apart to 80 pt, so the scale ends at 80 / 200 = 0.4.
    d.pinch({300, 300}, 200, 80);
    EXPECT_NEAR(lastScale, 0.4f, 1e-4); // the last callback's scale
    // Only the first and last entries are checked, so the number of steps in between may change
    // freely.
    EXPECT_EQ(handler->log.front(), "pinch 1");
    EXPECT_EQ(handler->log.back(), "pinch 3");
    EXPECT_NEAR(pinch->scale(), 1, 1e-6); // reset for the next pinch
}

TEST(Gestures, DelayedTouchesBeganReachTheViewOnlyWhenTheRecogniserFails) {
    registerHandler();
    Driver d;
    std::vector<std::string> log;
    auto handler = std::make_shared<Handler>();
    auto v = logView(log, "v", {0, 0, 400, 400});
    d.window()->addSubview(v);
    auto pan = std::make_shared<PanGestureRecognizer>(handler, Selector("panned:"));
    pan->setDelaysTouchesBegan(true);
    v->addGestureRecognizer(pan);
    d.touchDown(1, {100, 100});
    // The touch is held back as long as the pan might still begin.
    EXPECT_TRUE(log.empty());
    d.touchUp(1, {100, 100}); // no pan: the view gets the whole touch
    EXPECT_EQ(log, (std::vector<std::string>{"v began", "v ended"}));
    log.clear();
    d.drag({100, 100}, {200, 100}, 0.2, 4); // a pan: the view never hears of it
    EXPECT_TRUE(log.empty());
    // Shows that the pan did run, so the empty view log above is due to the recogniser and not to
    // a drag that never arrived.
    EXPECT_EQ(handler->log.back(), "pan 3");
}

TEST(Gestures, ATapAboveAControlLeavesTheTapToTheControl) {
    registerHandler();
    Driver d;
    auto handler = std::make_shared<Handler>();
    auto cell = std::make_shared<View>(Rect{0, 0, 300, 300});
    auto button = std::make_shared<Button>(Rect{100, 100, 80, 40});
    cell->addSubview(button);
    d.window()->addSubview(cell);
    cell->addGestureRecognizer(std::make_shared<TapGestureRecognizer>(handler, Selector("tapped:")));
    button->addTarget(handler, Selector("clicked:"), kControlEventTouchUpInside);
    // The button lies inside the cell, so the cell's recogniser could claim this tap too. The
    // missing "tap 3" shows that an enabled control with a touch-up action keeps it.
    d.tap(*button);
    d.tap(Point{20, 20});
    EXPECT_EQ(handler->log, (std::vector<std::string>{"click", "tap 3"}));
    // A disabled control lets the tap go to the recogniser.
    button->setEnabled(false);
    // Adds a "tap 3" and no further "click": the disabled button no longer holds the recogniser
    // back.
    d.tap(*button);
    EXPECT_EQ(handler->log, (std::vector<std::string>{"click", "tap 3", "tap 3"}));
}

TEST(Gestures, TheLowLevelPathSetsValuesAndFires) {
    registerHandler();
    Driver d;
    auto handler = std::make_shared<Handler>();
    auto area = std::make_shared<View>(Rect{100, 100, 400, 400});
    d.window()->addSubview(area);
    auto pan = std::make_shared<PanGestureRecognizer>(handler, Selector("panned:"));
    area->addGestureRecognizer(pan);
    Point seenTranslation, seenVelocity, seenLocation;
    handler->receive = nullptr;
    auto watcher = std::make_shared<Object>();
    // Reads the three values during the callback, which is when a real handler would look at them.
    pan->addObserver(watcher, "state", [&](const std::string &, const Value &) {
        seenTranslation = pan->translationInView(area.get());
        seenVelocity = pan->velocityInView(area.get());
        seenLocation = pan->locationInView(area.get());
    });
    // The values are set before simulate, since observers and targets run inside that call and
    // would otherwise see the old ones.
    pan->setTranslation({120, -4}, area.get());
    pan->setSimulatedVelocity({600, 0});
    // Goes straight to the changed state without a began before it, and the action fires just the
    // same. The point is in window coordinates, so the area with its origin at (100, 100) sees
    // (200, 100).
    pan->simulate(GestureState::Changed, Point{300, 200});
    EXPECT_EQ(handler->log, (std::vector<std::string>{"pan 2"}));
    EXPECT_EQ(seenTranslation, (Point{120, -4}));
    EXPECT_EQ(seenVelocity, (Point{600, 0}));
    EXPECT_EQ(seenLocation, (Point{200, 100}));

    auto pinch = std::make_shared<PinchGestureRecognizer>(handler, Selector("pinched:"));
    pinch->setScale(0.4f);
    // This pinch was never added to a view, so simulate needs neither a view nor touches to reach
    // the target.
    pinch->simulate(GestureState::Began);
    EXPECT_EQ(handler->log.back(), "pinch 1");
    // The gesture has begun but not ended, so the scale that was set is still there.
    EXPECT_FLOAT_EQ(pinch->scale(), 0.4f);
}
