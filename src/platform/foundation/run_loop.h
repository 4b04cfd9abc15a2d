// The run loop of a thread. Work posted from any thread runs on the loop's
// thread in posting order (never inline in the poster); timers fire by
// deadline on the loop's clock; file descriptors are watched for reading or
// writing. The main thread is the process's initial thread; RunLoop::main()
// is its loop, and every other thread gets its own loop from current().
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/foundation/clock.h"

namespace platform {

using TimerId = uint64_t;  // 0 is never a timer
using WatchId = uint64_t;  // 0 is never a watch

enum FdEvents : unsigned { kFdRead = 1, kFdWrite = 2 };

class RunLoop {
public:
    explicit RunLoop(Clock &clock = Clock::system());
    ~RunLoop();
    RunLoop(const RunLoop &) = delete;
    RunLoop &operator=(const RunLoop &) = delete;

    static RunLoop &main();
    static RunLoop &current();     // the calling thread's loop (main() on the main thread)
    // The calling thread's loop as a handle that tells when the loop has
    // gone: another thread's loop ends with its thread, and a handle then
    // locks to null.
    static std::weak_ptr<RunLoop> currentHandle();
    static bool isMainThread();

    // Timers and run limits of this loop read this clock (tests install a ManualClock).
    void setClock(Clock &clock);
    Clock &clock() const { return *clock_; }

    // Queues fn to run on this loop's thread; safe from any thread.
    void post(std::function<void()> fn);

    // A timer firing after interval, once or every interval until cancelled.
    TimerId addTimer(Duration interval, bool repeats, std::function<void()> fn);
    bool cancelTimer(TimerId id); // false when no such timer
    void cancelAllTimers();
    bool hasTimer(TimerId id) const;
    size_t timerCount() const;
    // The earliest timer deadline, or nothing without timers.
    bool nextTimerDeadline(TimePoint &out) const;

    // Watches fd; fn gets the ready events. Runs on this loop's thread.
    WatchId watchFd(int fd, unsigned events, std::function<void(unsigned)> fn);
    void unwatchFd(WatchId id);

    // One pass: posted work queued before the pass, due timers, ready
    // descriptors. Waits up to maxWait (real time) when there is nothing to
    // do. Returns whether anything ran.
    bool runOnce(std::chrono::milliseconds maxWait = std::chrono::milliseconds(0));
    // Passes without waiting until nothing is pending or due.
    void runUntilIdle();
    // One pass of a nested wait loop (a caller that turns the loop until a
    // flag changes): runs what is pending; when nothing is, sleeps on the
    // loop's wake-up (posted work, a watched descriptor, a due timer or a
    // moved manual clock), at most maxWait, and runs what arrived. Such a
    // loop thus blocks instead of spinning. Returns whether anything ran.
    bool runNestedPass(std::chrono::milliseconds maxWait = std::chrono::milliseconds(100));
    // Passes made by runNestedPass (tests check that a wait does not spin).
    uint64_t nestedPassCount() const { return nestedPasses_; }
    // Passes until pred() holds or limit (real time) has passed; returns pred().
    bool runUntil(const std::function<bool()> &pred, std::chrono::milliseconds limit);
    // Runs until stop() (from any thread).
    void run();
    void stop();

private:
    struct Timer {
        TimePoint deadline;
        Duration interval;
        bool repeats;
        std::shared_ptr<std::function<void()>> fn;
    };
    struct Watch {
        int fd;
        unsigned events;
        std::shared_ptr<std::function<void(unsigned)>> fn;
    };

    bool runPosted();
    bool runDueTimers();
    bool pollOnce(std::chrono::milliseconds maxWait);
    void wake();

    Clock *clock_;
    int clockToken_ = -1;
    int wakeFd_ = -1;
    std::atomic<bool> stopped_{false};
    std::atomic<uint64_t> nestedPasses_{0};

    std::mutex postMutex_;
    std::deque<std::function<void()>> posted_;

    mutable std::mutex timerMutex_;
    std::map<TimerId, Timer> timers_;
    TimerId nextTimer_ = 1;

    std::mutex watchMutex_;
    std::map<WatchId, Watch> watches_;
    WatchId nextWatch_ = 1;
};

// Global dispatch queues: work runs on a small shared pool of threads, higher
// priority first, in order within a priority.
enum class DispatchPriority { High = 0, Default = 1, Low = 2, Background = 3 };
void dispatchAsync(DispatchPriority priority, std::function<void()> fn);
// Runs fn on the main thread's loop (queued, never inline).
void dispatchMain(std::function<void()> fn);
// Runs fn on the main thread and returns when it has run: inline when called
// on the main thread, otherwise queued on the main loop while the caller waits.
void dispatchMainSync(const std::function<void()> &fn);
// Blocks queued or running on the global queues (tests wait for them to drain).
size_t dispatchPendingCount();

// Runs fn once per flag for the process, safe from any thread.
using OnceFlag = std::once_flag;
template <class F> void dispatchOnce(OnceFlag &flag, F &&fn) { std::call_once(flag, std::forward<F>(fn)); }

} // namespace platform
