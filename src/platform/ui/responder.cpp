/*
 * Touch places are stored in window coordinates and converted for a view on request; an event
 * picks out its touches by view, window or recogniser. A responder that does not handle touches
 * hands them along its nextResponder chain. The first responder is one shared weak pointer, which
 * becomeFirstResponder moves only after the present holder has agreed and let go.
 */
#include "platform/ui/responder.h"

#include <algorithm>

#include "platform/ui/gesture.h"
#include "platform/ui/view.h"
#include "platform/ui/window.h"

namespace platform {

PLATFORM_DEFINE_CLASS_NAMED(Responder, "UIResponder", Object)
PLATFORM_DEFINE_CLASS_NAMED(Touch, "UITouch", Object)
PLATFORM_DEFINE_CLASS_NAMED(Event, "UIEvent", Object)

// ---- touches and events -----------------------------------------------------------

Point Touch::locationInView(const View *view) const {
    if (!view) return location_;
    // A nullptr source view means window coordinates, the space location_ is in.
    return view->convertPointFrom(location_, nullptr);
}

Point Touch::previousLocationInView(const View *view) const {
    if (!view) return previous_;
    return view->convertPointFrom(previous_, nullptr);
}

TouchSet Event::touchesForView(const View *view) const {
    TouchSet out;
    for (const auto &t : all_)
        if (t->view().get() == view) out.push_back(t);
    return out;
}

TouchSet Event::touchesForWindow(const Window *window) const {
    TouchSet out;
    for (const auto &t : all_)
        if (t->window() == window) out.push_back(t);
    return out;
}

TouchSet Event::touchesForGestureRecognizer(const GestureRecognizer *recognizer) const {
    TouchSet out;
    for (const auto &t : all_) {
        // Several recognisers can receive one touch, so the list is searched by identity and the
        // touch is added once at most.
        const auto &g = t->gestureRecognizers();
        if (std::any_of(g.begin(), g.end(), [&](const auto &r) { return r.get() == recognizer; })) out.push_back(t);
    }
    return out;
}

// ---- responders -----------------------------------------------------------------------

void Responder::touchesBegan(const TouchSet &touches, Event *event) {
    // Where the chain ends the touches are dropped; an override that does not call this stops
    // them.
    if (auto next = nextResponder()) next->touchesBegan(touches, event);
}

void Responder::touchesMoved(const TouchSet &touches, Event *event) {
    if (auto next = nextResponder()) next->touchesMoved(touches, event);
}

void Responder::touchesEnded(const TouchSet &touches, Event *event) {
    if (auto next = nextResponder()) next->touchesEnded(touches, event);
}

void Responder::touchesCancelled(const TouchSet &touches, Event *event) {
    if (auto next = nextResponder()) next->touchesCancelled(touches, event);
}

namespace {
// Weak, so a destroyed first responder simply leaves none.
std::weak_ptr<Responder> g_firstResponder;
std::weak_ptr<Responder> g_application;
} // namespace

std::shared_ptr<Responder> Responder::firstResponder() { return g_firstResponder.lock(); }

bool Responder::isFirstResponder() const { return g_firstResponder.lock().get() == this; }

bool Responder::becomeFirstResponder() {
    if (isFirstResponder()) return true;
    if (!canBecomeFirstResponder()) return false;
    if (auto current = g_firstResponder.lock()) {
        if (!current->canResignFirstResponder() || !current->resignFirstResponder()) return false;
        // An overridden resignFirstResponder may return true without giving up the role; the
        // pointer is then left alone.
        if (current->isFirstResponder()) return false;
    }
    g_firstResponder = std::static_pointer_cast<Responder>(shared_from_this());
    return true;
}

bool Responder::resignFirstResponder() {
    // Only the holder clears the pointer; on another responder the call succeeds and changes
    // nothing.
    if (isFirstResponder()) g_firstResponder.reset();
    return true;
}

void setApplicationResponder(const std::shared_ptr<Responder> &r) { g_application = r; }
std::shared_ptr<Responder> applicationResponder() { return g_application.lock(); }

} // namespace platform
