// Touch delivery: hit-testing, exclusive touch, tap counts, the recognisers
// first, then the views' touch methods; and the rules between recognisers.
#include <algorithm>
#include <cmath>

#include "platform/ui/animation.h"
#include "platform/ui/control.h"
#include "platform/ui/touch_internal.h"

namespace platform {

namespace {

// Straight-line distance: points 3 across and 4 down from each other are 5 apart.
CGFloat distance(Point a, Point b) { return std::hypot(a.x - b.x, a.y - b.y); }

// In these states handle() makes no more touch calls to a recogniser, and cleanup() may reset it
// once its touches are gone.
bool terminal(GestureState s) {
    return s == GestureState::Ended || s == GestureState::Cancelled || s == GestureState::Failed;
}

// Compares addresses, so two touches match only if they are the same object, whatever their ids or
// places.
bool contains(const TouchSet &set, const Touch *t) {
    return std::any_of(set.begin(), set.end(), [&](const auto &x) { return x.get() == t; });
}

// The one list of recognisers at work, which join() fills and cleanup() and clear() empty. It
// holds strong references, so a listed recogniser stays alive. Loops that can reach delegates or
// state changes walk a copy, since those calls may change the list under them.
std::vector<std::shared_ptr<GestureRecognizer>> &participants() {
    static std::vector<std::shared_ptr<GestureRecognizer>> list;
    return list;
}

// Whether a recogniser is at work on touches (a recogniser that has seen
// none of them cannot fail, and nobody waits for it).
bool involved(bool inArena, const TouchSet &seen) { return inArena || !seen.empty(); }

// Goes by the touches seen and not those still down, so a finger that has already lifted still
// makes two recognisers rivals.
bool shareTouches(const TouchSet &aSeen, const TouchSet &bSeen) {
    for (const auto &t : aSeen)
        if (contains(bSeen, t.get())) return true;
    return false;
}

} // namespace

// ---- the rules between recognisers --------------------------------------------------

void GestureArena::join(GestureRecognizer &g) {
    // The flag keeps a recogniser from being listed twice, so join() may be called again for each
    // new touch.
    if (g.inArena_) return;
    g.inArena_ = true;
    participants().push_back(std::static_pointer_cast<GestureRecognizer>(g.shared_from_this()));
}

// One yes is enough. The delegate of a is asked first, and that of b only if the first gave no
// yes; each gets its own recogniser as the first argument.
bool GestureArena::simultaneous(GestureRecognizer &a, GestureRecognizer &b) {
    static const Selector sel("gestureRecognizer:shouldRecognizeSimultaneouslyWithGestureRecognizer:");
    auto ask1 = ask<GestureRecognizerDelegate>(a.delegate_, sel, false, [&](GestureRecognizerDelegate &d) {
        return d.gestureRecognizer_shouldRecognizeSimultaneouslyWithGestureRecognizer(a, b);
    });
    if (ask1) return true;
    return ask<GestureRecognizerDelegate>(b.delegate_, sel, false, [&](GestureRecognizerDelegate &d) {
        return d.gestureRecognizer_shouldRecognizeSimultaneouslyWithGestureRecognizer(b, a);
    });
}

// Acts only where the present state allows the step: from Possible a recognition must pass
// tryRecognize(), from Began or Changed the new state is applied directly, and other requests are
// dropped. Asking for Changed while still Possible, for example, does nothing.
void GestureArena::request(GestureRecognizer &g, GestureState s) {
    // Keeps g alive to the end of the call, even if something run below lets go of the last other
    // reference.
    auto keep = g.shared_from_this();
    const GestureState now = g.state_;
    const bool active = now == GestureState::Began || now == GestureState::Changed;
    switch (s) {
    case GestureState::Began:
        if (now == GestureState::Possible) tryRecognize(g, s);
        break;
    case GestureState::Ended:
        // Ended straight from Possible is a gesture recognised in one step, so it must still win
        // against the others; one that is active has won already.
        if (now == GestureState::Possible) tryRecognize(g, s);
        else if (active) g.applyState(s);
        break;
    case GestureState::Changed:
        if (active) g.applyState(s);
        break;
    case GestureState::Cancelled:
        // A gesture that never began has nothing to cancel, so it fails, which also frees those
        // waiting for it.
        if (active) g.applyState(s);
        else if (now == GestureState::Possible) fail(g);
        break;
    case GestureState::Failed: fail(g); break;
    case GestureState::Possible: break;
    }
}

// The checks run in a fixed order: required failures, the control's claim on a tap, the delegate,
// then the rivals. A refusal ends in fail(g), while a wait parks the state in pending_. No other
// recogniser is touched until g has passed them all.
void GestureArena::tryRecognize(GestureRecognizer &g, GestureState s) {
    if (g.state_ != GestureState::Possible) return;
    // Others that must fail first.
    bool waiting = false;
    for (const auto &weak : g.required_) {
        auto o = weak.lock();
        if (!o || o.get() == &g) continue;
        // The required one has recognised and so will not fail for these touches; waiting would be
        // pointless.
        if (o->state_ == GestureState::Began || o->state_ == GestureState::Changed || o->state_ == GestureState::Ended)
            return fail(g);
        // The loop goes on after finding one to wait for, because a later entry may have
        // recognised already, and that settles it as a failure.
        if (o->state_ == GestureState::Possible && involved(o->inArena_, o->seen_)) waiting = true;
    }
    if (waiting) {
        // g stays Possible and gets no touch calls from handle() meanwhile. When the one it waits
        // for fails, fail() searches the participants for parked states and comes back here with
        // s, so g must be in that list.
        g.pending_ = s;
        join(g);
        return;
    }
    // A one-finger single tap above an enabled control leaves the tap to the control.
    if (auto *tap = dynamic_cast<TapGestureRecognizer *>(&g);
        tap && tap->numberOfTapsRequired() == 1 && tap->numberOfTouchesRequired() == 1) {
        // The climb stops below the recogniser's own view. A tap recogniser on a panel therefore
        // fails for a touch on an enabled button inside it, while one attached to the button
        // itself meets its owner first and goes on.
        const auto owner = g.view();
        for (const auto &t : g.seen_)
            for (auto v = t->view(); v && v != owner; v = v->superview())
                if (auto *c = dynamic_cast<Control *>(v.get()); c && c->isEnabled()) return fail(g);
    }
    // Asked only when no wait is left, so a parked recogniser puts the question to its delegate
    // when it is tried again, not when it is parked.
    static const Selector shouldBegin("gestureRecognizerShouldBegin:");
    if (!ask<GestureRecognizerDelegate>(g.delegate_, shouldBegin, true,
                                        [&](GestureRecognizerDelegate &d) { return d.gestureRecognizerShouldBegin(g); }))
        return fail(g);
    // The first to recognise wins over the others on the same touches.
    std::vector<std::shared_ptr<GestureRecognizer>> losers;
    // Losers are only collected here. If one rival is Possible and a later one has Began, g fails
    // and the first rival is left as it was; failing rivals on the spot would have cost it its
    // chance.
    for (const auto &o : std::vector<std::shared_ptr<GestureRecognizer>>(participants())) {
        if (o.get() == &g || !shareTouches(g.seen_, o->seen_)) continue;
        const GestureState os = o->state_;
        if (os == GestureState::Failed || os == GestureState::Cancelled) continue;
        if (simultaneous(g, *o)) continue;
        if (os == GestureState::Possible) losers.push_back(o);
        else return fail(g); // one already recognised
    }
    for (const auto &o : losers) fail(*o);
    // cleanup() passes over a recogniser that has a parked state or a timer, so both are cleared
    // before the new state is applied.
    g.pending_.reset();
    g.stopTimer();
    g.applyState(s);
    // Those waiting for this one to fail fail.
    for (const auto &o : std::vector<std::shared_ptr<GestureRecognizer>>(participants()))
        for (const auto &weak : o->required_)
            if (weak.lock().get() == &g) {
                // fail() does nothing to one that has left Possible, so there is no need to check
                // the state here.
                fail(*o);
                break;
            }
    // Comes after the state change, because releaseHeld() reads the states to choose between
    // dropping and delivering. The cancelling goes first and marks this recogniser's held touches,
    // which releaseHeld() then merely takes off its list.
    if (g.cancelsTouches_) TouchDispatcher::shared().cancelViewTouches(g);
    TouchDispatcher::shared().releaseHeld();
}

// fail() and tryRecognize() call each other for the waiting recognisers. The test for Possible
// ends that chain, as g is put in Failed before the others are looked at, and it makes a second
// call harmless.
void GestureArena::fail(GestureRecognizer &g) {
    if (g.state_ != GestureState::Possible) return;
    auto keep = g.shared_from_this();
    g.pending_.reset();
    g.stopTimer();
    g.applyState(GestureState::Failed);
    // Those that waited for this one may recognise now.
    for (const auto &o : std::vector<std::shared_ptr<GestureRecognizer>>(participants())) {
        if (!o->pending_) continue;
        // One failure may not be enough: a recogniser that requires two others to fail stays
        // parked while the second is still Possible and at work.
        const bool waits = std::any_of(o->required_.begin(), o->required_.end(), [](const auto &w) {
            auto r = w.lock();
            return r && r->state_ == GestureState::Possible && involved(r->inArena_, r->seen_);
        });
        if (!waits) {
            // The state is copied out and pending_ emptied first, since tryRecognize() may park
            // the recogniser again.
            const GestureState s = *o->pending_;
            o->pending_.reset();
            tryRecognize(*o, s);
        }
    }
    // This failure may be the last thing a held touch-began was waiting for.
    TouchDispatcher::shared().releaseHeld();
}

// Runs at the end of each handle(). A recogniser stays listed while it has fingers down, a parked
// state or a timer, so one with a timer can live on between touches.
void GestureArena::cleanup() {
    auto &list = participants();
    for (const auto &g : std::vector<std::shared_ptr<GestureRecognizer>>(list)) {
        if (!g->touches_.empty() || g->pending_ || g->timer_) continue;
        // One still in Began or Changed is left alone even with no touches.
        if (!terminal(g->state_) && g->state_ != GestureState::Possible) continue;
        // One that saw its touches end without recognising has failed, for
        // those waiting on it.
        if (g->state_ == GestureState::Possible) fail(*g);
        // Resetting comes after fail(), so that waiting recognisers and held touches are settled
        // while the failure can still be seen.
        g->resetAll();
        g->inArena_ = false;
        list.erase(std::remove(list.begin(), list.end(), g), list.end());
    }
}

// Skips the rules on purpose: nothing is failed, so parked recognisers are reset and not started.
void GestureArena::clear() {
    for (const auto &g : participants()) {
        g->inArena_ = false;
        g->touches_.clear();
        g->resetAll();
    }
    participants().clear();
}

// ---- the dispatcher ----------------------------------------------------------------

TouchDispatcher &TouchDispatcher::shared() {
    static TouchDispatcher *d = new TouchDispatcher; // lives as long as the process
    return *d;
}

// The views get no touches-cancelled from this. The emptied last tap has no view and so matches no
// hit view, which makes the next touch start a new count.
void TouchDispatcher::reset() {
    active_.clear();
    ignored_.clear();
    held_.clear();
    lastTap_ = {};
    GestureArena::clear();
}

// Only groups and calls; callers set each touch's delivery state beforehand. Touches a and b on
// one view and c on another give two calls, {a, b} and {c}. The list holds the views strongly, so
// one removed during a call stays alive until the end.
void TouchDispatcher::deliver(TouchPhase phase, const TouchSet &touches, Event &event) {
    // One call per view with that view's touches, in the order they came.
    std::vector<std::pair<std::shared_ptr<View>, TouchSet>> byView;
    for (const auto &t : touches) {
        auto it = std::find_if(byView.begin(), byView.end(), [&](const auto &p) { return p.first == t->view(); });
        if (it == byView.end()) byView.push_back({t->view(), {t}});
        else it->second.push_back(t);
    }
    for (auto &[view, set] : byView) {
        switch (phase) {
        case TouchPhase::Began: view->touchesBegan(set, &event); break;
        case TouchPhase::Moved: view->touchesMoved(set, &event); break;
        case TouchPhase::Ended: view->touchesEnded(set, &event); break;
        case TouchPhase::Cancelled: view->touchesCancelled(set, &event); break;
        default: break;
        }
    }
}

// Takes one batch of raw input through fixed stages: update the touches, feed the recognisers,
// call the views, settle the held touches, then forget the finished ones. The recognisers come
// before the views so that a recognition can cancel a Pending touch before its view has heard of
// it.
void TouchDispatcher::handle(Window &window, const std::vector<TouchInput> &inputs) {
    const double now = currentMediaTime();
    TouchSet changed;
    for (const TouchInput &in : inputs) {
        auto found = active_.find(in.id);
        if (in.phase == TouchPhase::Began) {
            // A second Began for an id already tracked is dropped, and the first touch carries on.
            if (found != active_.end()) continue;
            ignored_.erase(std::remove(ignored_.begin(), ignored_.end(), in.id), ignored_.end());
            std::shared_ptr<View> hit = window.hitTest(in.location, nullptr);
            // An exclusive-touch view takes touches alone.
            const bool blocked = hit && std::any_of(active_.begin(), active_.end(), [&](const auto &p) {
                                     return p.second->view_ != hit &&
                                            (p.second->view_->isExclusiveTouch() || hit->isExclusiveTouch());
                                 });
            if (!hit || blocked) {
                ignored_.push_back(in.id);
                continue;
            }
            auto t = std::make_shared<Touch>();
            t->id_ = in.id;
            t->phase_ = TouchPhase::Began;
            t->timestamp_ = now;
            t->view_ = hit;
            t->window_ = &window;
            t->location_ = t->previous_ = in.location;
            // The time runs from the end of the last touch to the start of this one, and the place
            // is where that touch ended. After a touch with count 1 this one gets 2, and the next
            // 3.
            if (lastTap_.view.lock() == hit && now - lastTap_.time <= kMultipleTapInterval &&
                distance(lastTap_.at, in.location) <= kTapSlop)
                t->tapCount_ = lastTap_.count + 1;
            bool delays = false;
            // Goes from the hit view to the root, so superviews' recognisers see the touch too.
            // The inner ones come first, and that order carries over to the calls below, where the
            // first to recognise wins.
            for (auto v = hit; v; v = v->superview()) {
                for (const auto &g : std::vector<std::shared_ptr<GestureRecognizer>>(v->gestureRecognizers())) {
                    // One that is done or parked takes no new fingers until it has been reset or
                    // tried again.
                    if (!g->enabled_ || g->pending_ || terminal(g->state_)) continue;
                    static const Selector sel("gestureRecognizer:shouldReceiveTouch:");
                    if (!ask<GestureRecognizerDelegate>(g->delegate_, sel, true, [&](GestureRecognizerDelegate &d) {
                            return d.gestureRecognizer_shouldReceiveTouch(*g, *t);
                        }))
                        continue;
                    t->recognizers_.push_back(g);
                    delays = delays || g->delaysBegan_;
                }
            }
            // A view that takes one touch at a time gets only its first.
            const bool second = !hit->isMultipleTouchEnabled() && std::any_of(active_.begin(), active_.end(), [&](const auto &p) {
                                    return p.second->view_ == hit && p.second->delivery_ != Touch::Delivery::Ignored;
                                });
            // Pending touches reach their view further down in this same call, while Held ones
            // stay in held_ until releaseHeld() settles them.
            t->delivery_ = second ? Touch::Delivery::Ignored : delays ? Touch::Delivery::Held : Touch::Delivery::Pending;
            if (t->delivery_ == Touch::Delivery::Held) held_.push_back(t);
            active_[in.id] = t;
            changed.push_back(t);
            continue;
        }
        // This id has no touch, for instance because its start was refused, so its moves are
        // dropped and the finger cannot join midway.
        if (found == active_.end()) {
            if (in.phase == TouchPhase::Ended || in.phase == TouchPhase::Cancelled)
                ignored_.erase(std::remove(ignored_.begin(), ignored_.end(), in.id), ignored_.end());
            continue;
        }
        const TouchPtr &t = found->second;
        t->previous_ = t->location_;
        t->location_ = in.location;
        t->phase_ = in.phase;
        t->timestamp_ = now;
        changed.push_back(t);
    }
    if (changed.empty()) return;

    TouchSet all;
    // Touches ending in this batch are still in active_ here, so the event includes them.
    for (const auto &[id, t] : active_) all.push_back(t);
    auto event = std::make_shared<Event>(now, all);

    // The recognisers first, from the hit view upwards.
    std::vector<std::shared_ptr<GestureRecognizer>> grs;
    for (const auto &t : changed)
        for (const auto &g : t->recognizers_)
            if (std::find(grs.begin(), grs.end(), g) == grs.end()) grs.push_back(g);
    for (const auto &g : grs) {
        TouchSet began, moved, ended, cancelled;
        for (const auto &t : changed) {
            if (std::find(t->recognizers_.begin(), t->recognizers_.end(), g) == t->recognizers_.end()) continue;
            switch (t->phase_) {
            case TouchPhase::Began: began.push_back(t); break;
            case TouchPhase::Ended: ended.push_back(t); break;
            case TouchPhase::Cancelled: cancelled.push_back(t); break;
            default: moved.push_back(t); break;
            }
        }
        // touches_ holds the fingers now down, while seen_ also keeps those that have lifted, for
        // the rules between recognisers.
        for (const auto &t : began) {
            g->touches_.push_back(t);
            g->seen_.push_back(t);
        }
        if (!began.empty()) GestureArena::join(*g);
        // The centre, lifting fingers included.
        TouchSet now = g->touches_;
        now.insert(now.end(), ended.begin(), ended.end());
        now.insert(now.end(), cancelled.begin(), cancelled.end());
        if (!now.empty()) {
            Point c;
            for (const auto &t : now) c.x += t->location_.x, c.y += t->location_.y;
            g->last_ = {c.x / now.size(), c.y / now.size()};
        }
        auto drop = [&](const TouchSet &gone) {
            auto &ts = g->touches_;
            ts.erase(std::remove_if(ts.begin(), ts.end(), [&](const auto &t) { return contains(gone, t.get()); }), ts.end());
        };
        const bool working = !terminal(g->state_) && !g->pending_ && g->enabled_;
        if (working && !began.empty()) g->touchesBegan(began, *event);
        // The state is tested again before each call, since the call before it may have made the
        // recogniser recognise, fail or wait.
        if (!terminal(g->state_) && !g->pending_ && !moved.empty()) g->touchesMoved(moved, *event);
        // Lifted fingers leave touches_ before the ended call: when one of two lifts, the
        // recogniser finds one left.
        drop(ended);
        drop(cancelled);
        if (!terminal(g->state_) && !g->pending_ && !ended.empty()) g->touchesEnded(ended, *event);
        if (!terminal(g->state_) && !g->pending_ && !cancelled.empty()) g->touchesCancelled(cancelled, *event);
    }

    // Then the views, phase by phase.
    for (TouchPhase phase : {TouchPhase::Began, TouchPhase::Moved, TouchPhase::Ended, TouchPhase::Cancelled}) {
        TouchSet set;
        for (const auto &t : changed) {
            const bool samePhase = phase == TouchPhase::Moved
                                       ? (t->phase_ == TouchPhase::Moved || t->phase_ == TouchPhase::Stationary)
                                       : t->phase_ == phase;
            if (!samePhase) continue;
            // A began needs a Pending touch, and the later phases need one whose began was
            // delivered. A view thus gets no move or end here for a touch that was held, cancelled
            // or ignored.
            if (phase == TouchPhase::Began ? t->delivery_ == Touch::Delivery::Pending
                                           : t->delivery_ == Touch::Delivery::Delivered)
                set.push_back(t);
        }
        if (set.empty()) continue;
        // Marked before the views are called, so that a recognition set off from inside a view's
        // method finds the right delivery state.
        for (const auto &t : set)
            t->delivery_ = phase == TouchPhase::Ended || phase == TouchPhase::Cancelled ? Touch::Delivery::Finished
                                                                                        : Touch::Delivery::Delivered;
        deliver(phase, set, *event);
    }
    releaseHeld();

    for (const auto &t : changed) {
        if (t->phase_ != TouchPhase::Ended && t->phase_ != TouchPhase::Cancelled) continue;
        // Forgotten only now, after recognisers and views have had their calls; the changed set
        // keeps the touch alive until the end.
        active_.erase(t->id_);
        // A cancelled touch does not count towards a double tap.
        if (t->phase_ == TouchPhase::Ended) lastTap_ = {t->view_, t->location_, now, t->tapCount_};
    }
    GestureArena::cleanup();
}

// Views that already had touches-began get touches-cancelled. Pending and Held touches never
// reached a view, so they are marked without a call; Ignored and Finished ones stay as they are.
void TouchDispatcher::cancelViewTouches(GestureRecognizer &g) {
    TouchSet set;
    for (const auto &t : g.seen_) {
        if (t->delivery_ == Touch::Delivery::Delivered) set.push_back(t);
        else if (t->delivery_ == Touch::Delivery::Pending || t->delivery_ == Touch::Delivery::Held)
            t->delivery_ = Touch::Delivery::Cancelled;
    }
    if (set.empty()) return;
    // Marked before delivery, so a nested call cannot cancel the same touch twice, and handle()
    // sends nothing more of it.
    for (const auto &t : set) t->delivery_ = Touch::Delivery::Cancelled;
    TouchSet all;
    for (const auto &[id, t] : active_) all.push_back(t);
    Event event(currentMediaTime(), all);
    deliver(TouchPhase::Cancelled, set, event);
}

void TouchDispatcher::releaseHeld() {
    // Walks a copy, because delivering can lead back here and change held_.
    for (const auto &t : TouchSet(held_)) {
        // Settled elsewhere, such as by cancelViewTouches(), so it only has to leave the list.
        if (t->delivery_ != Touch::Delivery::Held) {
            held_.erase(std::remove(held_.begin(), held_.end(), t), held_.end());
            continue;
        }
        bool waiting = false, recognised = false;
        for (const auto &g : t->recognizers_) {
            // Only recognisers that delay touches have a say in this.
            if (!g->delaysBegan_) continue;
            const GestureState s = g->state_;
            if (s == GestureState::Possible) waiting = true;
            if (s == GestureState::Began || s == GestureState::Changed || s == GestureState::Ended) recognised = true;
        }
        // A recognition outweighs a wait: with one recogniser Possible and another in Began, the
        // touch is dropped at once.
        if (waiting && !recognised) continue;
        held_.erase(std::remove(held_.begin(), held_.end(), t), held_.end());
        if (recognised) {
            t->delivery_ = Touch::Delivery::Cancelled;
            continue;
        }
        TouchSet all;
        for (const auto &[id, a] : active_) all.push_back(a);
        Event event(currentMediaTime(), all);
        t->delivery_ = Touch::Delivery::Delivered;
        deliver(TouchPhase::Began, {t}, event);
        // The finger lifted while its began was held back, so the view gets the end right after
        // the began and a quick tap is not lost.
        if (t->phase_ == TouchPhase::Ended || t->phase_ == TouchPhase::Cancelled) {
            t->delivery_ = Touch::Delivery::Finished;
            deliver(t->phase_, {t}, event);
        }
    }
}

} // namespace platform
