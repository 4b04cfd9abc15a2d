// The test driver: runs the UI layer headless on a virtual clock. It installs
// a ManualClock on the main loop and a 1024 x 768 window, moves time, drains
// the main loop and the global queues, finds views, dumps the tree and takes
// pictures of views and of the window. One driver at a time, on the main
// thread.
#pragma once

#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/clock.h"
#include "platform/foundation/date.h"
#include "platform/gfx/image.h"
#include "platform/ui/compositor.h"
#include "platform/ui/window.h"

namespace platform {

class Driver {
public:
    Driver();
    ~Driver();
    Driver(const Driver &) = delete;
    Driver &operator=(const Driver &) = delete;

    ManualClock &clock() { return clock_; }
    const std::shared_ptr<Window> &window() const { return window_; }

    // ---- time ----
    // Moves the clock by s seconds, firing timers in deadline order at their
    // own times, and drains what they start.
    void advance(double s);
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

    // ---- pictures ----
    // The window as the screen shows it (black behind), at the screen's scale.
    ImagePtr snapshot(SnapshotState state = SnapshotState::Presentation);
    ImagePtr snapshot(View &view, SnapshotState state = SnapshotState::Presentation);
    static bool writePng(const Image &image, const std::string &path);
    // The pixel at a point (in points) of a picture.
    static Image::Pixel pixelAt(const Image &image, Point p);

private:
    ManualClock clock_;
    std::shared_ptr<Window> window_;
};

// Enters the view library's classes in the registry under their platform
// names, with the graphics and foundation ones (once; later calls do nothing).
void registerUiClasses();

} // namespace platform
