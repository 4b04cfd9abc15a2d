// Touch delivery's insides: the dispatcher that turns a window's raw
// touches into touches, events, recogniser input and responder calls, and
// the rules by which recognisers win, wait and fail (not for the library's
// users).
#pragma once

#include <map>
#include <memory>
#include <vector>

#include "platform/ui/gesture.h"
#include "platform/ui/window.h"

namespace platform {

// The recognisers at work in the current touch sequences.
class GestureArena {
public:
    // Through the rules: recognition, the state changes after it, failure.
    static void request(GestureRecognizer &g, GestureState s);
    static void fail(GestureRecognizer &g);
    static void join(GestureRecognizer &g);
    // Resets the recognisers that are done and have no touches left.
    static void cleanup();
    static void clear();

private:
    static void tryRecognize(GestureRecognizer &g, GestureState s);
    static bool simultaneous(GestureRecognizer &a, GestureRecognizer &b);
};

class TouchDispatcher {
public:
    static TouchDispatcher &shared();
    void handle(Window &window, const std::vector<TouchInput> &inputs);
    // The views get touches-cancelled for the touches of a recogniser that
    // recognised, and nothing more of them.
    void cancelViewTouches(GestureRecognizer &g);
    // Touch-began held back for recognisers that delay it: delivered once
    // they all failed, dropped when one recognised.
    void releaseHeld();
    size_t activeTouchCount() const { return active_.size(); }
    // Forgets every touch (the test driver, when it goes).
    void reset();

private:
    void deliver(TouchPhase phase, const TouchSet &touches, Event &event);
    std::map<int, TouchPtr> active_;
    std::vector<int> ignored_;
    TouchSet held_;
    struct LastTap {
        std::weak_ptr<View> view;
        Point at;
        double time = -1;
        int count = 0;
    } lastTap_;
};

} // namespace platform
