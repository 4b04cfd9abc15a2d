// Performing selectors later or elsewhere, and timers.
//
// A delayed perform runs on the run loop of the thread that asked for it and
// holds its target and argument until it runs or is cancelled. Cancelling
// works on the requests of the calling thread's loop, by target alone or by
// target, selector and argument (arguments compared as values; nil matches
// nil only).
#pragma once

#include <memory>

#include "platform/foundation/object.h"
#include "platform/foundation/run_loop.h"

namespace platform {

void performAfterDelay(const ObjectPtr &target, Selector sel, const Value &arg, double seconds);
void cancelPreviousPerformRequests(const Object *target);
void cancelPreviousPerformRequests(const Object *target, Selector sel, const Value &arg);
// Requests of the calling thread's loop still waiting (tests and the driver).
size_t pendingPerformCount();
// Drops every waiting request of the calling thread's loop (the test driver,
// when its virtual clock goes).
void cancelAllPerformRequests();

// Runs sel on target on the main thread; with wait, returns after it ran (at
// once, inline, when called on the main thread). Target and argument are held
// until then.
void performOnMainThread(const ObjectPtr &target, Selector sel, const Value &arg, bool wait);
// Runs sel on target on a global queue of default priority.
void performInBackground(const ObjectPtr &target, Selector sel, const Value &arg);

// A timer on the run loop of the thread that schedules it. It holds its
// target until invalidated (a one-shot timer invalidates itself after firing)
// and passes itself as the argument of the selector.
class Timer : public Object {
    PLATFORM_DECLARE_CLASS(Timer)
public:
    static std::shared_ptr<Timer> scheduled(double interval, const ObjectPtr &target, Selector sel,
                                            const Value &userInfo, bool repeats);
    ~Timer() override;

    // Runs the action now. A repeating timer keeps its schedule; a one-shot
    // one becomes invalid.
    void fire();
    void invalidate();
    bool isValid() const { return valid_; }
    double timeInterval() const { return interval_; }
    const Value &userInfo() const { return userInfo_; }

private:
    RunLoop *loop_ = nullptr;
    TimerId id_ = 0;
    double interval_ = 0;
    bool repeats_ = false;
    bool valid_ = false;
    ObjectPtr target_;
    Selector sel_;
    Value userInfo_;
};

} // namespace platform
