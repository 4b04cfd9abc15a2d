// Controls: views that turn touches into control events and send actions
// to targets.
//
// Targets are called synchronously, in the order they were added, with the
// control as the argument; adding the same target and action again only
// adds the events; targets are not held, but each is held during its call.
// A touch tracks the control: touch-down (with touch-down-repeat for a
// second tap), drags inside or outside (with enter and exit), and at the
// lift touch-up-inside when the finger is within the bounds grown by 70 pt
// on every side, else touch-up-outside; a cancelled touch sends
// touch-cancel. The control is highlighted while the finger is inside. A
// disabled control passes its touches on to the next responder.
#pragma once

#include <memory>
#include <vector>

#include "platform/ui/view.h"

namespace platform {

// The platform's event bits.
enum ControlEvents : unsigned {
    kControlEventTouchDown = 1u << 0,
    kControlEventTouchDownRepeat = 1u << 1,
    kControlEventTouchDragInside = 1u << 2,
    kControlEventTouchDragOutside = 1u << 3,
    kControlEventTouchDragEnter = 1u << 4,
    kControlEventTouchDragExit = 1u << 5,
    kControlEventTouchUpInside = 1u << 6,
    kControlEventTouchUpOutside = 1u << 7,
    kControlEventTouchCancel = 1u << 8,
    kControlEventValueChanged = 1u << 12,
    kControlEventEditingDidBegin = 1u << 16,
    kControlEventEditingChanged = 1u << 17,
    kControlEventEditingDidEnd = 1u << 18,
    kControlEventEditingDidEndOnExit = 1u << 19,
    kControlEventAllTouchEvents = 0x00000FFFu,
    kControlEventAllEditingEvents = 0x000F0000u,
    kControlEventAllEvents = 0xFFFFFFFFu,
};

// The platform's state bits (combinations are states of their own).
enum ControlState : unsigned {
    kControlStateNormal = 0,
    kControlStateHighlighted = 1,
    kControlStateDisabled = 2,
    kControlStateSelected = 4,
};

// How far outside its bounds a finger may be lifted and still count as inside.
inline constexpr CGFloat kControlTouchSlop = 70;

class Control : public View {
    PLATFORM_DECLARE_CLASS(Control)
public:
    Control();
    explicit Control(const Rect &frame);

    bool isEnabled() const { return enabled_; }
    virtual void setEnabled(bool e);
    bool isSelected() const { return selected_; }
    virtual void setSelected(bool s);
    bool isHighlighted() const { return highlighted_; }
    virtual void setHighlighted(bool h);
    // The state bits now.
    unsigned state() const;
    bool isTracking() const { return tracking_; }
    bool isTouchInside() const { return touchInside_; }

    // ---- target-action ----
    void addTarget(const ObjectPtr &target, Selector action, unsigned events);
    // A null target or action matches every one.
    void removeTarget(const Object *target, Selector action, unsigned events);
    std::vector<ObjectPtr> allTargets() const;
    unsigned allControlEvents() const;
    std::vector<Selector> actionsForTarget(const Object *target, unsigned event) const;
    virtual void sendAction(Selector action, const ObjectPtr &target, Event *event);
    // Sends the actions of every target registered for one of events.
    void sendActionsForControlEvents(unsigned events);

    // ---- tracking (false from begin or continue ends the tracking) ----
    virtual bool beginTrackingWithTouch(Touch &touch, Event *event);
    virtual bool continueTrackingWithTouch(Touch &touch, Event *event);
    virtual void endTrackingWithTouch(Touch *touch, Event *event);
    virtual void cancelTrackingWithEvent(Event *event);

    void touchesBegan(const TouchSet &touches, Event *event) override;
    void touchesMoved(const TouchSet &touches, Event *event) override;
    void touchesEnded(const TouchSet &touches, Event *event) override;
    void touchesCancelled(const TouchSet &touches, Event *event) override;

protected:
    // The highlighted, selected or enabled state changed: subclasses update their look.
    virtual void stateChanged() {}

private:
    void send(unsigned events, Event *event);
    bool inside(const Touch &touch) const;

    struct Entry {
        WeakObjectPtr target;
        Selector action;
        unsigned events;
    };
    std::vector<Entry> targets_;
    bool enabled_ = true, selected_ = false, highlighted_ = false;
    bool tracking_ = false, touchInside_ = false;
    bool passing_ = false; // the touches of this sequence go to the next responder
};

} // namespace platform
