// The clock that run-loop timers read. The system clock is steady time; a
// ManualClock moves only when told to, so tests drive seconds and minutes of
// timers without sleeping.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <mutex>

namespace platform {

using Duration = std::chrono::steady_clock::duration;
using TimePoint = std::chrono::steady_clock::time_point;

inline Duration seconds(double s) {
    return std::chrono::duration_cast<Duration>(std::chrono::duration<double>(s));
}

class Clock {
public:
    virtual ~Clock() = default;
    virtual TimePoint now() const = 0;
    // Whether time passes on its own (a waiting run loop may sleep until a
    // deadline); a manual clock wakes its listeners when it is advanced.
    virtual bool isManual() const { return false; }

    // Listeners are told when a manual clock moves. Returns a token.
    int addListener(std::function<void()> fn);
    void removeListener(int token);

    static Clock &system();

protected:
    void notifyListeners();

private:
    std::mutex mutex_;
    int next_ = 0;
    std::map<int, std::function<void()>> listeners_;
};

class ManualClock : public Clock {
public:
    TimePoint now() const override;
    bool isManual() const override { return true; }
    void advance(Duration d);
    void advanceSeconds(double s) { advance(seconds(s)); }

private:
    mutable std::mutex timeMutex_;
    TimePoint now_{};
};

} // namespace platform
