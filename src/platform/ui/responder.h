// Responders, touches and touch events.
//
// A responder handles touches and may be the first responder. The default
// touch methods pass the touches on to the next responder, so touches on a
// cell reach the grid or table that holds it: view -> its controller ->
// superview -> ... -> window -> application. Only one responder at a time is
// the first responder.
//
// A touch is one finger from touch-down to lift: its phase, tap count, time
// stamp (seconds of the run loop's clock), the view it landed on (the hit
// view, kept for its whole life) and its place in window coordinates. An
// event carries the touches that changed and all the touches down at once.
// Main-thread objects.
#pragma once

#include <memory>
#include <vector>

#include "platform/foundation/object.h"
#include "platform/gfx/geometry.h"

namespace platform {

class View;
class Window;
class GestureRecognizer;
class TouchDispatcher;

enum class TouchPhase { Began = 0, Moved = 1, Stationary = 2, Ended = 3, Cancelled = 4 };

class Touch : public Object {
    PLATFORM_DECLARE_CLASS(Touch)
public:
    TouchPhase phase() const { return phase_; }
    int tapCount() const { return tapCount_; }
    double timestamp() const { return timestamp_; }
    // The hit view, also after it left the window.
    const std::shared_ptr<View> &view() const { return view_; }
    Window *window() const { return window_; }
    // The touch's place in view's coordinates (nullptr: the window's).
    Point locationInView(const View *view) const;
    Point previousLocationInView(const View *view) const;
    // The recognisers that receive this touch.
    const std::vector<std::shared_ptr<GestureRecognizer>> &gestureRecognizers() const { return recognizers_; }

private:
    friend class TouchDispatcher;
    friend class GestureRecognizer;
    enum class Delivery { Pending, Held, Delivered, Finished, Cancelled, Ignored };
    int id_ = 0;
    TouchPhase phase_ = TouchPhase::Began;
    int tapCount_ = 1;
    double timestamp_ = 0;
    std::shared_ptr<View> view_;
    Window *window_ = nullptr;
    Point location_, previous_; // window coordinates
    std::vector<std::shared_ptr<GestureRecognizer>> recognizers_;
    Delivery delivery_ = Delivery::Pending; // how the view gets this touch
};

using TouchPtr = std::shared_ptr<Touch>;
// A set of touches as the touch methods receive it ("any one touch" is the first).
using TouchSet = std::vector<TouchPtr>;

class Event : public Object {
    PLATFORM_DECLARE_CLASS(Event)
public:
    Event(double timestamp, TouchSet all) : timestamp_(timestamp), all_(std::move(all)) {}
    double timestamp() const { return timestamp_; }
    const TouchSet &allTouches() const { return all_; }
    TouchSet touchesForView(const View *view) const;
    TouchSet touchesForWindow(const Window *window) const;
    TouchSet touchesForGestureRecognizer(const GestureRecognizer *recognizer) const;

private:
    double timestamp_;
    TouchSet all_;
};

class Responder : public Object {
    PLATFORM_DECLARE_CLASS(Responder)
public:
    // The responder that gets what this one passes on (nullptr at the end).
    virtual std::shared_ptr<Responder> nextResponder() const { return nullptr; }

    // The defaults pass the touches on to the next responder.
    virtual void touchesBegan(const TouchSet &touches, Event *event);
    virtual void touchesMoved(const TouchSet &touches, Event *event);
    virtual void touchesEnded(const TouchSet &touches, Event *event);
    virtual void touchesCancelled(const TouchSet &touches, Event *event);

    // ---- the first responder ----
    virtual bool canBecomeFirstResponder() const { return false; }
    // Makes this the first responder when it may be one and the present one
    // resigns; true when it is the first responder afterwards.
    virtual bool becomeFirstResponder();
    virtual bool canResignFirstResponder() const { return true; }
    virtual bool resignFirstResponder();
    bool isFirstResponder() const;
    static std::shared_ptr<Responder> firstResponder();
};

// The responder after the windows (the application object, once it
// exists); held weakly.
void setApplicationResponder(const std::shared_ptr<Responder> &responder);
std::shared_ptr<Responder> applicationResponder();

} // namespace platform
