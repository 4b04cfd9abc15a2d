/*
 * Turns touches into control events and delivers them to registered target and action pairs, while
 * keeping the enabled, selected and highlighted flags. The touch methods call the tracking hooks,
 * update the highlight and then call send, which goes through sendAction for each matching entry.
 * Sending needs the control to be owned by a shared_ptr.
 */
#include "platform/ui/control.h"

#include <algorithm>

namespace platform {

PLATFORM_DEFINE_CLASS_NAMED(Control, "UIControl", View)

Control::Control() : Control(Rect{}) {}
Control::Control(const Rect &frame) : View(frame) {}

void Control::setEnabled(bool e) {
    // An unchanged value stops here, so stateChanged runs just for real changes; touchesMoved
    // relies on this, as it sets the highlight on every move.
    if (e == enabled_) return;
    enabled_ = e;
    stateChanged();
}

void Control::setSelected(bool s) {
    if (s == selected_) return;
    selected_ = s;
    stateChanged();
}

void Control::setHighlighted(bool h) {
    if (h == highlighted_) return;
    highlighted_ = h;
    stateChanged();
}

// Combines the flags as bits, with 0 as the normal state: highlighted and selected together give 1
// | 4 = 5.
unsigned Control::state() const {
    return (highlighted_ ? kControlStateHighlighted : 0u) | (enabled_ ? 0u : kControlStateDisabled) |
           (selected_ ? kControlStateSelected : 0u);
}

// ---- target-action ----------------------------------------------------------------------

void Control::addTarget(const ObjectPtr &target, Selector action, unsigned events) {
    if (!target || !action || !events) return;
    // Keeps one entry per target and action by merging the event bits, so adding a pair twice
    // doesn't call it twice.
    for (Entry &e : targets_)
        if (e.action == action && e.target.lock() == target) {
            e.events |= events;
            return;
        }
    // The entry holds the target weakly, so registering doesn't keep it alive.
    targets_.push_back({target, action, events});
}

void Control::removeTarget(const Object *target, Selector action, unsigned events) {
    // A null target or action matches every entry, so passing null for both takes the events off
    // all of them.
    for (Entry &e : targets_)
        if ((!target || e.target.lock().get() == target) && (!action || e.action == action)) e.events &= ~events;
    // Also sweeps out entries whose target has died, whatever was asked to be removed.
    targets_.erase(std::remove_if(targets_.begin(), targets_.end(), [](const Entry &e) { return e.events == 0 || e.target.expired(); }),
                   targets_.end());
}

std::vector<ObjectPtr> Control::allTargets() const {
    std::vector<ObjectPtr> out;
    for (const Entry &e : targets_)
        if (auto t = e.target.lock(); t && std::find(out.begin(), out.end(), t) == out.end()) out.push_back(t);
    return out;
}

unsigned Control::allControlEvents() const {
    unsigned all = 0;
    for (const Entry &e : targets_)
        if (!e.target.expired()) all |= e.events;
    return all;
}

std::vector<Selector> Control::actionsForTarget(const Object *target, unsigned event) const {
    std::vector<Selector> out;
    for (const Entry &e : targets_)
        if (e.target.lock().get() == target && (e.events & event)) out.push_back(e.action);
    return out;
}

void Control::sendAction(Selector action, const ObjectPtr &target, Event *) {
    if (target) target->perform(action, Value(shared_from_this()));
}

void Control::sendActionsForControlEvents(unsigned events) { send(events, nullptr); }

void Control::send(unsigned events, Event *event) {
    // The control and each target stay alive for their call: an action may
    // release the control that sent it.
    auto self = shared_from_this();
    // Works on a copy because an action may add or remove targets. An entry removed during the
    // loop is still called this time, if its target lives, and an added one waits for the next
    // event.
    for (const Entry &e : std::vector<Entry>(targets_)) {
        // An entry that matches several bits is called once: touch down sent together with its
        // repeat makes a single call.
        if (!(e.events & events)) continue;
        if (auto target = e.target.lock()) sendAction(e.action, target, event);
    }
}

// ---- tracking ------------------------------------------------------------------------------

bool Control::beginTrackingWithTouch(Touch &, Event *) { return true; }
bool Control::continueTrackingWithTouch(Touch &, Event *) { return true; }
void Control::endTrackingWithTouch(Touch *, Event *) {}
void Control::cancelTrackingWithEvent(Event *) {}

bool Control::inside(const Touch &touch) const {
    // The negative inset grows the bounds, so a finger may stray a little outside and still count
    // as inside.
    return bounds().insetBy(-kControlTouchSlop, -kControlTouchSlop).contains(touch.locationInView(this));
}

void Control::touchesBegan(const TouchSet &touches, Event *event) {
    auto self = shared_from_this();
    // Decided once per touch and kept for its later phases, so disabling the control halfway
    // doesn't send the rest of the touch elsewhere.
    passing_ = !enabled_;
    if (passing_) return View::touchesBegan(touches, event);
    Touch &touch = *touches.front();
    touchInside_ = true;
    // A false result just silences the tracking hooks; the highlight and the events go on.
    tracking_ = beginTrackingWithTouch(touch, event);
    setHighlighted(true);
    send(kControlEventTouchDown | (touch.tapCount() > 1 ? kControlEventTouchDownRepeat : 0u), event);
}

void Control::touchesMoved(const TouchSet &touches, Event *event) {
    if (passing_) return View::touchesMoved(touches, event);
    auto self = shared_from_this();
    Touch &touch = *touches.front();
    const bool in = inside(touch);
    // Once the hook returns false it isn't asked again until a new touch begins.
    if (tracking_) tracking_ = continueTrackingWithTouch(touch, event);
    setHighlighted(in);
    unsigned ev = in ? kControlEventTouchDragInside : kControlEventTouchDragOutside;
    // Compares with the previous position, so crossing the edge adds enter or exit to the drag
    // event; touchInside_ must be updated after this.
    if (in != touchInside_) ev |= in ? kControlEventTouchDragEnter : kControlEventTouchDragExit;
    touchInside_ = in;
    send(ev, event);
}

void Control::touchesEnded(const TouchSet &touches, Event *event) {
    if (passing_) return View::touchesEnded(touches, event);
    auto self = shared_from_this();
    Touch &touch = *touches.front();
    touchInside_ = inside(touch);
    if (tracking_) endTrackingWithTouch(&touch, event);
    tracking_ = false;
    // Cleared before sending, so an action that reads the state no longer finds the control
    // highlighted.
    setHighlighted(false);
    send(touchInside_ ? kControlEventTouchUpInside : kControlEventTouchUpOutside, event);
}

void Control::touchesCancelled(const TouchSet &touches, Event *event) {
    if (passing_) return View::touchesCancelled(touches, event);
    auto self = shared_from_this();
    if (tracking_) cancelTrackingWithEvent(event);
    tracking_ = false;
    setHighlighted(false);
    send(kControlEventTouchCancel, event);
}

} // namespace platform
