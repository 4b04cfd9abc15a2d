/*
 * Keeps one entry for each id in a map whose key is the id in decimal text. Both setTimer forms
 * first kill what the id held, so an id has at most one timer. Each entry gets a new serial, by
 * which a finished one-shot tells its own entry from a later one under the same id.
 */
#include "player/control/LMCTimer.h"

#include <cstdio>

LMCTimer::~LMCTimer()
{
    // The loop's callbacks capture this, so they are cancelled before the object goes.
    for (auto &kv : timers_)
        Stop(kv.second);
    timers_.clear();
}

std::string LMCTimer::Key(unsigned long id)
{
    char key[32];
    std::snprintf(key, sizeof key, "%lu", id);
    return key;
}

void LMCTimer::Stop(Entry &e)
{
    if (e.timer)
        e.timer->invalidate();
    // Cancels on the loop that was current when the timer was set, whichever loop is current now.
    if (e.loopTimer != 0 && e.loop != nullptr)
        e.loop->cancelTimer(e.loopTimer);
    e.timer.reset();
    e.loopTimer = 0;
}

void LMCTimer::setTimer(unsigned long id, double interval, bool repeats, PlayerTimerFunc func, void *userData)
{
    killTimer(id);
    const std::string key = Key(id);
    Entry e;
    e.serial = nextSerial_++;
    e.loop = &platform::RunLoop::current();
    const uint64_t serial = e.serial;
    const uint32_t tid = static_cast<uint32_t>(id);
    e.loopTimer = e.loop->addTimer(platform::seconds(interval), repeats, [this, key, serial, tid, repeats, func,
                                                                         userData] {
        timerProc(key, serial, tid, repeats, func, userData);
    });
    timers_[key] = std::move(e);
}

void LMCTimer::setTimer(unsigned long id, double interval, const platform::ObjectPtr &target,
                        platform::Selector sel, const platform::Value &userInfo, bool repeats)
{
    killTimer(id);
    Entry e;
    e.serial = nextSerial_++;
    e.loop = &platform::RunLoop::current();
    e.timer = platform::Timer::scheduled(interval, target, sel, userInfo, repeats);
    timers_[Key(id)] = std::move(e);
}

void LMCTimer::killTimer(unsigned long id)
{
    auto it = timers_.find(Key(id));
    if (it == timers_.end())
        return;
    // The entry leaves the map before it is stopped, so code run by the stopping already finds the
    // id free.
    Entry e = std::move(it->second);
    timers_.erase(it);
    Stop(e);
}

bool LMCTimer::hasTimer(unsigned long id) const
{
    return timers_.count(Key(id)) != 0;
}

void LMCTimer::timerProc(const std::string &key, uint64_t serial, uint32_t id, bool repeats, PlayerTimerFunc func,
                         void *userData)
{
    // The call comes first and may set the same id again. If one-shot 7 has serial 3 and its
    // function sets 7 anew, the map then holds serial 4 and the new entry stays.
    if (func != nullptr)
        func(id, userData);
    if (repeats)
        return;
    // A one-shot timer forgets only itself: when the call set a new timer
    // under the same id, that one stays.
    auto it = timers_.find(key);
    if (it != timers_.end() && it->second.serial == serial) {
        Entry e = std::move(it->second);
        timers_.erase(it);
        Stop(e);
    }
}
