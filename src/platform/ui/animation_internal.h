// The animation engine's insides, shared by layers, views and the
// compositor (not for the library's users).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/run_loop.h"
#include "platform/ui/animation.h"

namespace platform {

// The records one view animation (a block, or a begin/commit pair) made.
// Its completion runs once every record has stopped, with finished YES only
// when all of them ran to their end; a block that animated nothing completes
// at the next turn of the run loop.
class ViewAnimationGroup : public std::enable_shared_from_this<ViewAnimationGroup> {
public:
    // The block form's completion.
    std::function<void(bool)> completion;
    // The begin/commit form's delegate and did-stop selector, with the
    // animation's name and context.
    ObjectPtr delegate;
    Selector didStopSelector;
    std::string name;
    Value context;

    void recordAdded() { ++pending_; }
    // A record replaced by a later one of the same group counts for nothing.
    void recordDropped() { --pending_; }
    void recordStopped(bool finished);
    // The block has run: no more records come.
    void commit();

private:
    void finish();
    int pending_ = 0;
    bool allFinished_ = true;
    bool committed_ = false;
    bool done_ = false;
};

// Steps every layer with animations: tells delegates of starts and stops at
// their times, removes completed animations, and keeps a 1/60 s frame tick
// going while something changes on screen. One for the main thread.
class AnimationEngine {
public:
    static AnimationEngine &shared();

    // The layer has animations to step.
    void watch(Layer &layer);
    // Makes the engine step no later than media time t.
    void wakeAt(double t);
    // Adds a transition whose starting picture is given (a view transition
    // takes its picture before the block changes the view).
    static void addTransition(Layer &layer, const std::shared_ptr<Transition> &t, const std::string &key,
                              ImagePtr before);
    // Tells the stop of a removed animation at the next turn of the run loop.
    static void tellStopLater(const AnimationPtr &anim);
    static void tellStart(const AnimationPtr &anim);
    static void tellStop(const AnimationPtr &anim, bool finished);

    // Turns of the main run loop, counted when layers enter superlayers (a
    // transition on a layer that entered in this turn starts from nothing).
    static uint64_t currentTurn();
    static void noteInsertion();

    std::vector<RunningAnimation> running() const;
    void dropAll();

private:
    void tick();
    std::vector<std::weak_ptr<Layer>> layers_;
    TimerId timer_ = 0;
    double timerAt_ = 0;
};

// The picture of a layer's own drawing and sublayers in its bounds space
// (without its opacity, shadow and mask), as the presentation shows it.
ImagePtr renderLayerPicture(const Layer &layer, CGFloat scale);

} // namespace platform
