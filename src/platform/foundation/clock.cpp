/*
 * Supplies steady or manually moved time and tells registered listeners when the manual time
 * moves.
 */
#include "platform/foundation/clock.h"

#include <vector>

namespace platform {

namespace {
class SystemClock : public Clock {
public:
    TimePoint now() const override { return std::chrono::steady_clock::now(); }
};
} // namespace

Clock &Clock::system() {
    static SystemClock *clock = new SystemClock; // used by loops alive at exit
    return *clock;
}

int Clock::addListener(std::function<void()> fn) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Tokens count up from 1 and are not reused after a removal.
    listeners_[++next_] = std::move(fn);
    return next_;
}

void Clock::removeListener(int token) {
    std::lock_guard<std::mutex> lock(mutex_);
    listeners_.erase(token);
}

void Clock::notifyListeners() {
    std::vector<std::function<void()>> fns;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Copied so that callbacks run without mutex_ held and may add or remove listeners
        // themselves.
        for (auto &[token, fn] : listeners_) fns.push_back(fn);
    }
    for (auto &fn : fns) fn();
}

TimePoint ManualClock::now() const {
    std::lock_guard<std::mutex> lock(timeMutex_);
    return now_;
}

void ManualClock::advance(Duration d) {
    {
        std::lock_guard<std::mutex> lock(timeMutex_);
        now_ += d;
    }
    // Called once timeMutex_ is free, since a listener that reads now() would otherwise deadlock.
    notifyListeners();
}

} // namespace platform
