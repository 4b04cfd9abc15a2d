/*
 * Gives a timer a small separate target that forwards each tick to a function. The timer holds the
 * target and the target its function, so the function must capture its owner weakly.
 */
#include "player/panels/LumoWeakTimerTarget.h"

PLATFORM_DEFINE_CLASS(LumoWeakTimerTarget, platform::Object)

LumoWeakTimerTarget::LumoWeakTimerTarget(std::function<void()> action) : action_(std::move(action)) {
    static const bool once = [] {
        staticClass().add("tick:", &LumoWeakTimerTarget::tick);
        return true;
    }();
    (void)once;
}

void LumoWeakTimerTarget::tick(const platform::Value &) {
    // A copy: the action may invalidate the timer that holds this target.
    auto action = action_;
    // An empty function, the constructor's default, makes the tick do nothing.
    if (action) action();
}

std::shared_ptr<platform::Timer> LumoWeakTimerTarget::schedule(double interval, bool repeats,
                                                               std::function<void()> action) {
    return platform::Timer::scheduled(interval, std::make_shared<LumoWeakTimerTarget>(std::move(action)),
                                      platform::Selector("tick:"), platform::Value(), repeats);
}
