/*
 * Turns a thread into an event loop and runs a small thread pool beside the main one. A pass runs
 * posted work, then due timers, then polls an eventfd together with the watched descriptors;
 * writing to that eventfd from another thread ends the sleep. Posted work, timers and watches each
 * have their own mutex, and callbacks are called with it released, so a callback may post, add or
 * cancel without deadlock. Pool threads take blocks by priority and post an empty block to the
 * main loop once the queues have drained.
 */
#include "platform/foundation/run_loop.h"
#include "platform/foundation/run_loop_wait.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <vector>

namespace platform {

namespace {
// Static initialisation runs on the process's initial thread: that is the
// main thread.
const std::thread::id g_mainThreadId = std::this_thread::get_id();
thread_local std::shared_ptr<RunLoop> t_loop;

// The main thread's loop lives until the process ends.
const std::shared_ptr<RunLoop> &mainLoop() {
    // Allocated and not deleted, so code that runs during process exit, such as pool threads
    // finishing their last blocks, can still reach the main loop.
    static auto *loop = new std::shared_ptr<RunLoop>(std::make_shared<RunLoop>());
    return *loop;
}
} // namespace

RunLoop::RunLoop(Clock &clock) : clock_(&clock) {
    wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    clockToken_ = clock_->addListener([this] { wake(); });
}

RunLoop::~RunLoop() {
    // The listener captures this and writes to wakeFd_, so it is unregistered before the
    // descriptor closes.
    clock_->removeListener(clockToken_);
    if (wakeFd_ >= 0) close(wakeFd_);
}

RunLoop &RunLoop::main() { return *mainLoop(); }

bool RunLoop::isMainThread() { return std::this_thread::get_id() == g_mainThreadId; }

RunLoop &RunLoop::current() {
    if (isMainThread()) return main();
    if (!t_loop) t_loop = std::make_shared<RunLoop>();
    return *t_loop;
}

std::weak_ptr<RunLoop> RunLoop::currentHandle() {
    if (isMainThread()) return mainLoop();
    current();
    return t_loop;
}

void RunLoop::setClock(Clock &clock) {
    // The token belongs to the old clock, so it is given back before clock_ changes.
    clock_->removeListener(clockToken_);
    clock_ = &clock;
    clockToken_ = clock_->addListener([this] { wake(); });
    wake();
}

void RunLoop::wake() {
    uint64_t one = 1;
    ssize_t r = write(wakeFd_, &one, sizeof one);
    (void)r;
}

void RunLoop::post(std::function<void()> fn) {
    if (!fn) return;
    {
        std::lock_guard<std::mutex> lock(postMutex_);
        posted_.push_back(std::move(fn));
    }
    // Queue first, then wake: a pass that saw the queue empty still finds the eventfd readable and
    // does not sleep through the new work.
    wake();
}

TimerId RunLoop::addTimer(Duration interval, bool repeats, std::function<void()> fn) {
    if (interval < Duration::zero()) interval = Duration::zero();
    TimerId id;
    {
        std::lock_guard<std::mutex> lock(timerMutex_);
        id = nextTimer_++;
        timers_[id] = Timer{clock_->now() + interval, interval, repeats,
                            std::make_shared<std::function<void()>>(std::move(fn))};
    }
    wake();
    return id;
}

// A one-shot timer leaves the table before its callback runs, so cancelling it from inside that
// callback returns false; a repeating one is still there and returns true.
bool RunLoop::cancelTimer(TimerId id) {
    std::lock_guard<std::mutex> lock(timerMutex_);
    return timers_.erase(id) > 0;
}

void RunLoop::cancelAllTimers() {
    std::map<TimerId, Timer> gone;
    {
        std::lock_guard<std::mutex> lock(timerMutex_);
        gone.swap(timers_);
    }
    // The callbacks (and what they hold) go outside the lock.
}

bool RunLoop::hasTimer(TimerId id) const {
    std::lock_guard<std::mutex> lock(timerMutex_);
    return timers_.count(id) > 0;
}

size_t RunLoop::timerCount() const {
    std::lock_guard<std::mutex> lock(timerMutex_);
    return timers_.size();
}

bool RunLoop::nextTimerDeadline(TimePoint &out) const {
    std::lock_guard<std::mutex> lock(timerMutex_);
    bool any = false;
    for (auto &[id, t] : timers_) {
        if (!any || t.deadline < out) out = t.deadline;
        any = true;
    }
    return any;
}

WatchId RunLoop::watchFd(int fd, unsigned events, std::function<void(unsigned)> fn) {
    WatchId id;
    {
        std::lock_guard<std::mutex> lock(watchMutex_);
        id = nextWatch_++;
        watches_[id] = Watch{fd, events, std::make_shared<std::function<void(unsigned)>>(std::move(fn))};
    }
    wake();
    return id;
}

void RunLoop::unwatchFd(WatchId id) {
    std::lock_guard<std::mutex> lock(watchMutex_);
    watches_.erase(id);
}

bool RunLoop::runPosted() {
    // Only the work queued before this pass: work posted by the work itself
    // waits for the next pass, so a pass always ends.
    std::deque<std::function<void()>> batch;
    {
        std::lock_guard<std::mutex> lock(postMutex_);
        batch.swap(posted_);
    }
    for (auto &fn : batch) fn();
    return !batch.empty();
}

bool RunLoop::runDueTimers() {
    const TimePoint now = clock_->now();
    std::vector<std::pair<TimePoint, TimerId>> due;
    {
        std::lock_guard<std::mutex> lock(timerMutex_);
        for (auto &[id, t] : timers_)
            if (t.deadline <= now) due.emplace_back(t.deadline, id);
    }
    // Earliest deadline first, and for equal deadlines the lower id, which is the timer added
    // first.
    std::sort(due.begin(), due.end());
    bool ran = false;
    for (auto &[deadline, id] : due) {
        std::shared_ptr<std::function<void()>> fn;
        {
            std::lock_guard<std::mutex> lock(timerMutex_);
            auto it = timers_.find(id);
            if (it == timers_.end()) continue; // cancelled by an earlier callback
            fn = it->second.fn;
            if (it->second.repeats) {
                // Missed firings are coalesced into one, as the platform does.
                Timer &t = it->second;
                // With an interval of 100 ms, a deadline of 1000 and now at 1040, the next
                // deadline is 1100, on the original beat. With now at 1250 that would already be
                // past, so it becomes 1350 and the missed beats are dropped.
                t.deadline += t.interval;
                if (t.deadline <= now) t.deadline = now + t.interval;
                // A zero interval would leave the timer due in every pass, and runUntilIdle()
                // would never return.
                if (t.interval == Duration::zero()) t.deadline = now + std::chrono::milliseconds(1);
            } else {
                timers_.erase(it);
            }
        }
        (*fn)();
        ran = true;
    }
    return ran;
}

bool RunLoop::pollOnce(std::chrono::milliseconds maxWait) {
    std::vector<pollfd> fds;
    std::vector<WatchId> ids;
    fds.push_back({wakeFd_, POLLIN, 0});
    {
        std::lock_guard<std::mutex> lock(watchMutex_);
        for (auto &[id, w] : watches_) {
            short ev = 0;
            if (w.events & kFdRead) ev |= POLLIN;
            if (w.events & kFdWrite) ev |= POLLOUT;
            fds.push_back({w.fd, ev, 0});
            ids.push_back(id);
        }
    }
    auto wait = maxWait;
    if (wait.count() > 0) {
        {
            std::lock_guard<std::mutex> lock(postMutex_);
            if (!posted_.empty()) wait = std::chrono::milliseconds(0);
        }
        // Real time does not bring a manual clock's deadlines closer; moving that clock calls
        // wake() through the listener instead.
        if (!clock_->isManual()) {
            std::lock_guard<std::mutex> lock(timerMutex_);
            const TimePoint now = clock_->now();
            for (auto &[id, t] : timers_) {
                // Rounded up: with 2.3 ms left, a 2 ms sleep would end before the deadline with
                // nothing due, while 3 ms reaches it. An overdue timer gives a negative value,
                // raised to 0 below.
                auto left = std::chrono::ceil<std::chrono::milliseconds>(t.deadline - now);
                if (left < wait) wait = std::max(left, std::chrono::milliseconds(0));
            }
        }
    }
    int n = poll(fds.data(), fds.size(), static_cast<int>(wait.count()));
    if (n <= 0) return false;
    // Reading resets the counter; left set, it would make each later poll return at once. A wake
    // alone does not count as something run.
    if (fds[0].revents & POLLIN) {
        uint64_t v;
        ssize_t r = read(wakeFd_, &v, sizeof v);
        (void)r;
    }
    bool ran = false;
    for (size_t i = 1; i < fds.size(); ++i) {
        if (!fds[i].revents) continue;
        unsigned ev = 0;
        if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) ev |= kFdRead;
        if (fds[i].revents & (POLLOUT | POLLERR)) ev |= kFdWrite;
        std::shared_ptr<std::function<void(unsigned)>> fn;
        {
            std::lock_guard<std::mutex> lock(watchMutex_);
            auto it = watches_.find(ids[i - 1]);
            if (it == watches_.end()) continue; // unwatched by an earlier callback
            fn = it->second.fn;
        }
        (*fn)(ev);
        ran = true;
    }
    return ran;
}

namespace {
// The one loop that runs a hook before it sleeps (the window's), and the hook.
struct BeforeWait {
    RunLoop *loop = nullptr;
    std::function<void()> fn;
} g_beforeWait;
} // namespace

void setBeforeWait(RunLoop &loop, std::function<void()> fn) {
    g_beforeWait.loop = fn ? &loop : nullptr;
    g_beforeWait.fn = std::move(fn);
}

bool RunLoop::runOnce(std::chrono::milliseconds maxWait) {
    bool did = runPosted();
    // The call stands left of || so that timers run even when posted work did.
    did = runDueTimers() || did;
    // A pass with maxWait 0 cannot sleep and skips the hook, so runUntilIdle() does not call it.
    if (!did && maxWait.count() > 0 && g_beforeWait.loop == this && g_beforeWait.fn) {
        auto hook = g_beforeWait.fn; // the hook may replace itself
        hook();
    }
    // After work has run, descriptors are still checked but without waiting, since that work may
    // have queued more.
    did = pollOnce(did ? std::chrono::milliseconds(0) : maxWait) || did;
    // What ended the sleep, a post or a timer, runs in this same pass, so the caller gets true for
    // it.
    if (!did) {
        did = runPosted();
        did = runDueTimers() || did;
    }
    return did;
}

void RunLoop::runUntilIdle() {
    while (runOnce()) {
    }
}

bool RunLoop::runNestedPass(std::chrono::milliseconds maxWait) {
    ++nestedPasses_;
    return runOnce(maxWait);
}

bool RunLoop::runUntil(const std::function<bool()> &pred, std::chrono::milliseconds limit) {
    // Real time rather than clock_, so the limit also runs out under a manual clock that stands
    // still.
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) return pred();
        // Slices of at most 50 ms, so pred is asked again even when what it depends on does not
        // wake the loop.
        runOnce(std::min(left, std::chrono::milliseconds(50)));
    }
    return true;
}

void RunLoop::run() {
    stopped_ = false;
    while (!stopped_) runOnce(std::chrono::milliseconds(1000));
}

void RunLoop::stop() {
    stopped_ = true;
    wake();
}

namespace {
// The shared pool behind the global dispatch queues.
class DispatchPool {
public:
    static DispatchPool &get() {
        static DispatchPool pool;
        return pool;
    }
    ~DispatchPool() {
        {
            // Set under the lock so that a worker between its check and its wait cannot miss the
            // notification. Workers still empty the queues before they leave, and join() waits for
            // that outside the lock they need.
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        cv_.notify_all();
        for (auto &t : threads_) t.join();
    }
    size_t pending() {
        std::lock_guard<std::mutex> lock(mutex_);
        // Taking a block and raising running_ happen under one lock, so a block on its way to a
        // thread is not missed here.
        size_t n = running_;
        for (auto &q : queues_) n += q.size();
        return n;
    }
    void push(DispatchPriority p, std::function<void()> fn) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (threads_.empty())
                for (int i = 0; i < kThreads; ++i) threads_.emplace_back([this] { work(); });
            queues_[static_cast<int>(p)].push_back(std::move(fn));
        }
        cv_.notify_one();
    }

private:
    static constexpr int kThreads = 4;
    void work() {
        for (;;) {
            std::function<void()> fn;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                cv_.wait(lock, [this] {
                    if (stopping_) return true;
                    for (auto &q : queues_)
                        if (!q.empty()) return true;
                    return false;
                });
                // Scanned from High, index 0, to Background, index 3, so a High block queued last
                // still goes before waiting Low ones.
                for (auto &q : queues_) {
                    if (!q.empty()) {
                        fn = std::move(q.front());
                        q.pop_front();
                        break;
                    }
                }
                // An empty function means the end, which is why dispatchAsync() lets none into the
                // queues.
                if (!fn) return; // stopping and nothing left
                ++running_;
            }
            fn();
            fn = nullptr; // captured objects go before the block counts as done
            bool drained = false;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                --running_;
                drained = running_ == 0 && !stopping_ &&
                          std::all_of(std::begin(queues_), std::end(queues_), [](const auto &q) { return q.empty(); });
            }
            // A main loop waiting for the queues to drain (a driver running
            // until idle) hears of it now, not at the end of its wait.
            if (drained) RunLoop::main().post([] {});
        }
    }
    std::mutex mutex_;
    std::condition_variable cv_;
    bool stopping_ = false;
    size_t running_ = 0;
    std::deque<std::function<void()>> queues_[4];
    std::vector<std::thread> threads_;
};
} // namespace

void dispatchAsync(DispatchPriority priority, std::function<void()> fn) {
    if (fn) DispatchPool::get().push(priority, std::move(fn));
}

void dispatchMain(std::function<void()> fn) { RunLoop::main().post(std::move(fn)); }

void dispatchMainSync(const std::function<void()> &fn) {
    if (!fn) return;
    if (RunLoop::isMainThread()) {
        fn();
        return;
    }
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    RunLoop::main().post([&] {
        fn();
        // Notified with m held, so the waiter cannot return and destroy cv, which lives on its
        // stack, before notify_one() is done.
        std::lock_guard<std::mutex> lock(m);
        done = true;
        cv.notify_one();
    });
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [&] { return done; });
}

size_t dispatchPendingCount() { return DispatchPool::get().pending(); }

} // namespace platform
