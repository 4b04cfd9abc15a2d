// The test driver: runs the UI layer headless on a virtual clock. It installs
// a ManualClock on the main loop and a 1024 x 768 window, moves time, drains
// the main loop and the global queues, finds views, dumps the tree and takes
// pictures of views and of the window. One driver at a time, on the main
// thread.
#pragma once

#include <algorithm>

#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/clock.h"
#include "platform/foundation/date.h"
#include "platform/gfx/image.h"
#include "platform/ui/animation.h"
#include "platform/ui/compositor.h"
#include "platform/ui/view_controller.h"
#include "platform/ui/window.h"

namespace platform {

class AlertView;

class Driver {
public:
    Driver();
    ~Driver();
    Driver(const Driver &) = delete;
    Driver &operator=(const Driver &) = delete;

    ManualClock &clock() { return clock_; }
    const std::shared_ptr<Window> &window() const { return window_; }
    // From now on input, queries and snapshots go to w (the application
    // host hands over the window its delegate made key).
    void useWindow(std::shared_ptr<Window> w);

    // ---- time ----
    // Moves the clock by s seconds, firing timers in deadline order at their
    // own times, and drains what they start.
    void advance(double s);
    // Moves the clock by the real time that passed (as a host or a test
    // keeps the clock in step with real time), by at most kMaxFollowStep at
    // once. On a machine too busy for the clock's work (an animation's
    // frames each costing more real time than the frame lasts) the clock
    // falls behind instead: moving it by all the real time a step took would
    // fire more work each step than the last, and the steps would grow
    // without end.
    static constexpr double kMaxFollowStep = 0.25;
    void followRealTime(double elapsedSeconds) { advance(std::min(elapsedSeconds, kMaxFollowStep)); }
    // Runs the main loop, the global queues and the main-loop work they post
    // until nothing is left, then lays the window out. False when work was
    // still coming after limit seconds of real time.
    bool runUntilIdle(double limit = 10);
    void setDate(Date d) { Date::setNow(d); }

    // ---- finding views (from the window unless from is given) ----
    // Each tag is looked up (viewWithTag) in the result of the one before.
    ViewPtr viewWithTagPath(std::initializer_list<int64_t> tags, const ViewPtr &from = nullptr) const;
    // Views whose class has the platform name (exact), depth-first in subview order.
    std::vector<ViewPtr> viewsOfClass(const std::string &platformName, const ViewPtr &from = nullptr) const;
    // Views of the class or a subclass.
    std::vector<ViewPtr> viewsKindOf(const Class &cls, const ViewPtr &from = nullptr) const;
    Rect frameInWindow(const View &view) const;
    // One line per view: indentation, class name, frame in its superview,
    // tag, and hidden/alpha/text where they say something.
    std::string dumpTree(const View *from = nullptr) const;
    // The window's root controller, then each controller presented by the one before.
    std::vector<std::shared_ptr<ViewController>> presentationChain() const;
    // The stack of every navigation controller on screen: along the
    // presentation chain, through tab pages and child controllers, in that
    // order, each stack bottom first.
    std::vector<std::vector<std::shared_ptr<ViewController>>> navigationStacks() const;

    // ---- alerts ----
    // The topmost alert on screen, or nullptr.
    std::shared_ptr<AlertView> alertVisible() const;
    // Taps button index of the topmost alert (a real tap on the button,
    // then the alert's 0.2 s dismissal played out); false without such a button.
    bool tapAlertButton(int64_t index);

    // ---- popovers ----
    // A tap in the window outside the topmost popover (near a corner it
    // does not cover); false when no popover shows.
    bool tapOutsidePopover();

    // ---- system events ----
    // Through the application object, each followed by runUntilIdle.
    // A memory warning: the application's delegate and notification, then
    // every live controller.
    void memoryWarning();
    void resignActive();
    void enterBackground();
    void enterForeground();
    void becomeActive();
    void terminate();
    // The system's time for background tasks runs out: their handlers run.
    void expireBackgroundTasks();

    // ---- touches ----
    // Points are in window coordinates; a view stands for its centre. Time
    // stamps come from the virtual clock, and every change is followed by
    // runUntilIdle. A finger is named by its id.
    void touchDown(int id, Point p);
    void touchMove(int id, Point p);
    // Lifted at p (moved there first when it was elsewhere).
    void touchUp(int id, Point p);
    void touchCancel(int id);
    // Down and up at p, the finger held 0.1 s.
    void tap(Point p);
    void tap(const View &view) { tap(centerOf(view)); }
    // Two taps, 0.1 s apart.
    void doubleTap(Point p);
    void doubleTap(const View &view) { doubleTap(centerOf(view)); }
    // Held for seconds, then lifted at release (at p when not given).
    void longPress(Point p, double seconds, std::optional<Point> release = std::nullopt);
    void longPress(const View &view, double seconds, std::optional<Point> release = std::nullopt) {
        longPress(centerOf(view), seconds, release);
    }
    // From from to to in seconds, in steps even moves; lifted at to when release.
    void drag(Point from, Point to, double seconds = 0.3, int steps = 10, bool release = true);
    // fingers (up to 4, 20 pt apart across the direction) moving 100 pt in
    // direction (a SwipeDirection bit) within 0.1 s.
    void swipe(Point p, unsigned direction, int fingers = 1);
    // Two fingers on a level line through centre, moving from one distance
    // apart to the other within 0.3 s.
    void pinch(Point centre, CGFloat fromDistance, CGFloat toDistance);
    Point centerOf(const View &view) const;
    // The mouse wheel: the nearest scroll view under p (or above the view
    // there) that scrolls along the wheel's axis moves its content by (dx,
    // dy) through its drag events, never touches; false when there is none.
    bool wheel(Point p, CGFloat dx, CGFloat dy);

    // ---- the keyboard: to the first responder when it takes text ----
    // Each character typed on its own (one should-change question each).
    bool type(const std::string &text);
    // Pasted: one question for the whole text.
    bool paste(const std::string &text);
    // An input method composing: the marked text shown so far.
    bool compose(const std::string &marked);
    // The composition committed as text (one question).
    bool commitComposition(const std::string &text);
    bool pressReturn();
    bool backspace();
    // The clear button of the first responder (a text field).
    bool clearText();

    // ---- animations ----
    std::vector<RunningAnimation> runningAnimations() const { return platform::runningAnimations(); }

    // ---- pictures ----
    // The window as the screen shows it (black behind), at the screen's scale.
    ImagePtr snapshot(SnapshotState state = SnapshotState::Presentation);
    ImagePtr snapshot(View &view, SnapshotState state = SnapshotState::Presentation);
    static bool writePng(const Image &image, const std::string &path);
    // The pixel at a point (in points) of a picture.
    static Image::Pixel pixelAt(const Image &image, Point p);

private:
    void send(const std::vector<TouchInput> &inputs);
    ManualClock clock_;
    std::shared_ptr<Window> window_;
    std::map<int, Point> fingers_; // where each finger down is
    int nextFinger_ = 1000;
};

// Enters the view library's classes in the registry under their platform
// names, with the graphics and foundation ones (once; later calls do nothing).
void registerUiClasses();

} // namespace platform
