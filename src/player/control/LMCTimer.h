// The player's timers under numeric ids, on the run loop of the thread that
// sets them (the main thread). A timer either calls a C function with its id
// and user data, or sends a selector to a target object, which it holds
// until it stops. Setting an id again replaces its timer; everything still
// set stops, without firing, when the object goes.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "platform/foundation/perform.h"
#include "player/control/PlayerUtil.h"

class LMCTimer {
public:
    LMCTimer() = default;
    ~LMCTimer();
    LMCTimer(const LMCTimer &) = delete;
    LMCTimer &operator=(const LMCTimer &) = delete;

    void setTimer(unsigned long id, double interval, bool repeats, PlayerTimerFunc func, void *userData);
    void setTimer(unsigned long id, double interval, const platform::ObjectPtr &target, platform::Selector sel,
                  const platform::Value &userInfo, bool repeats);
    void killTimer(unsigned long id);

    bool hasTimer(unsigned long id) const;
    size_t count() const { return timers_.size(); }

private:
    struct Entry {
        uint64_t serial = 0;
        platform::RunLoop *loop = nullptr;
        platform::TimerId loopTimer = 0;          // C-function form
        std::shared_ptr<platform::Timer> timer;  // target form
    };
    static std::string Key(unsigned long id);
    void timerProc(const std::string &key, uint64_t serial, uint32_t id, bool repeats, PlayerTimerFunc func,
                   void *userData);
    static void Stop(Entry &e);

    std::map<std::string, Entry> timers_;
    uint64_t nextSerial_ = 1;
};
