// A timer target that holds its owner weakly: a repeating or pending timer
// holds its target until it is invalidated, so a view or screen whose timer
// aimed at itself could never go while the timer runs. The action runs only
// while the owner lives.
#pragma once

#include <functional>
#include <memory>

#include "platform/foundation/perform.h"

class LumoWeakTimerTarget : public platform::Object {
    PLATFORM_DECLARE_CLASS(LumoWeakTimerTarget)
public:
    explicit LumoWeakTimerTarget(std::function<void()> action = {});
    void tick(const platform::Value &);
    // A timer on the current run loop whose ticks call action.
    static std::shared_ptr<platform::Timer> schedule(double interval, bool repeats, std::function<void()> action);

private:
    std::function<void()> action_;
};
