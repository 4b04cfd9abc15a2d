#include "platform/foundation/perform.h"

#include <algorithm>
#include <vector>

namespace platform {

PLATFORM_DEFINE_CLASS_NAMED(Timer, "NSTimer", Object)

void registerFoundationClasses() {
    static std::once_flag once;
    std::call_once(once, [] {
        Class::registerClass<Object>();
        Class::registerClass(Timer::staticClass()); // timers are made scheduled, not by name
    });
}

namespace {
struct PerformRequest {
    uint64_t id;
    RunLoop *loop;
    TimerId timer;
    ObjectPtr target;
    Selector sel;
    Value arg;
};
struct PerformTable {
    std::mutex mutex;
    uint64_t next = 1;
    std::vector<PerformRequest> requests;
};
PerformTable &performTable() {
    static PerformTable *t = new PerformTable;
    return *t;
}

// Takes the matching requests of loop out of the table; the caller cancels
// their timers and drops them outside the lock (a target's destructor may
// schedule again).
template <class Pred> std::vector<PerformRequest> takeRequests(RunLoop *loop, Pred pred) {
    PerformTable &t = performTable();
    std::vector<PerformRequest> out;
    std::lock_guard<std::mutex> lock(t.mutex);
    auto keep = std::stable_partition(t.requests.begin(), t.requests.end(),
                                      [&](const PerformRequest &r) { return !(r.loop == loop && pred(r)); });
    std::move(keep, t.requests.end(), std::back_inserter(out));
    t.requests.erase(keep, t.requests.end());
    return out;
}

void cancelTaken(std::vector<PerformRequest> &taken) {
    for (auto &r : taken) r.loop->cancelTimer(r.timer);
    taken.clear();
}
} // namespace

void performAfterDelay(const ObjectPtr &target, Selector sel, const Value &arg, double secs) {
    if (!target || !sel) return;
    RunLoop *loop = &RunLoop::current();
    PerformTable &t = performTable();
    std::lock_guard<std::mutex> lock(t.mutex);
    const uint64_t id = t.next++;
    // The timer is added under the table's lock, so its callback (which takes
    // the lock first) always finds the request in place.
    TimerId timer = loop->addTimer(seconds(std::max(secs, 0.0)), false, [id] {
        PerformRequest req;
        {
            PerformTable &tt = performTable();
            std::lock_guard<std::mutex> l(tt.mutex);
            auto it = std::find_if(tt.requests.begin(), tt.requests.end(),
                                   [id](const PerformRequest &r) { return r.id == id; });
            if (it == tt.requests.end()) return; // cancelled meanwhile
            req = std::move(*it);
            tt.requests.erase(it);
        }
        req.target->perform(req.sel, req.arg);
    });
    t.requests.push_back({id, loop, timer, target, sel, arg});
}

void cancelPreviousPerformRequests(const Object *target) {
    auto taken = takeRequests(&RunLoop::current(), [&](const PerformRequest &r) { return r.target.get() == target; });
    cancelTaken(taken);
}

void cancelPreviousPerformRequests(const Object *target, Selector sel, const Value &arg) {
    auto taken = takeRequests(&RunLoop::current(), [&](const PerformRequest &r) {
        return r.target.get() == target && r.sel == sel && r.arg == arg;
    });
    cancelTaken(taken);
}

void cancelAllPerformRequests() {
    auto taken = takeRequests(&RunLoop::current(), [](const PerformRequest &) { return true; });
    cancelTaken(taken);
}

size_t pendingPerformCount() {
    RunLoop *loop = &RunLoop::current();
    PerformTable &t = performTable();
    std::lock_guard<std::mutex> lock(t.mutex);
    return static_cast<size_t>(
        std::count_if(t.requests.begin(), t.requests.end(), [&](const PerformRequest &r) { return r.loop == loop; }));
}

void performOnMainThread(const ObjectPtr &target, Selector sel, const Value &arg, bool wait) {
    if (!target || !sel) return;
    if (wait) {
        dispatchMainSync([&] { target->perform(sel, arg); });
        return;
    }
    dispatchMain([target, sel, arg] { target->perform(sel, arg); });
}

void performInBackground(const ObjectPtr &target, Selector sel, const Value &arg) {
    if (!target || !sel) return;
    dispatchAsync(DispatchPriority::Default, [target, sel, arg] { target->perform(sel, arg); });
}

std::shared_ptr<Timer> Timer::scheduled(double interval, const ObjectPtr &target, Selector sel,
                                        const Value &userInfo, bool repeats) {
    auto timer = std::make_shared<Timer>();
    // The platform runs a timer of 0 or less after 0.1 ms; a repeating one
    // would spin the loop, so the interval is at least that.
    timer->interval_ = interval > 0.0001 ? interval : 0.0001;
    timer->repeats_ = repeats;
    timer->target_ = target;
    timer->sel_ = sel;
    timer->userInfo_ = userInfo;
    timer->valid_ = true;
    timer->loop_ = &RunLoop::current();
    // The loop holds the timer while it is valid, as the platform's run loop does.
    std::shared_ptr<Timer> held = timer;
    timer->id_ = timer->loop_->addTimer(seconds(timer->interval_), repeats, [held] {
        if (!held->valid_) return;
        held->fire();
    });
    return timer;
}

Timer::~Timer() {
    if (valid_ && loop_) loop_->cancelTimer(id_);
}

void Timer::fire() {
    if (!valid_) return;
    auto self = std::static_pointer_cast<Timer>(shared_from_this());
    ObjectPtr target = target_; // held for the call even if the action invalidates
    if (!repeats_) invalidate();
    if (target) target->perform(sel_, Value(self));
}

void Timer::invalidate() {
    if (!valid_) return;
    valid_ = false;
    ObjectPtr target = std::move(target_);
    target_.reset();
    // Cancelling drops the loop's hold on this timer: keep it alive until the
    // call returns.
    auto self = shared_from_this();
    if (loop_) loop_->cancelTimer(id_);
}

} // namespace platform
