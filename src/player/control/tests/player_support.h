// A recording player adapter for the control tests: it answers "setTimer:"
// and "killTimer:" with an LMCTimer, as the real adapter does, and records
// every other call it gets.
#pragma once

#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/object.h"
#include "player/control/LMCTimer.h"
#include "player/control/PlayerUtil.h"

class RecordingAdapter : public platform::Object {
    PLATFORM_DECLARE_CLASS(RecordingAdapter)
public:
    struct Call {
        std::string selector;
        platform::Value arg;
        std::thread::id thread;
    };

    static void Register()
    {
        static bool done = false;
        if (done)
            return;
        done = true;
        platform::Class &c = staticClass();
        c.add("setTimer:", &RecordingAdapter::setTimer);
        c.add("killTimer:", &RecordingAdapter::killTimer);
        c.add("rspPlayResult:", &RecordingAdapter::rspPlayResult);
    }

    void setTimer(const platform::Value &arg)
    {
        PlayerTimerRequest req;
        if (arg.bytesValue().size() != sizeof req)
            return;
        std::memcpy(&req, arg.bytesValue().data(), sizeof req);
        record("setTimer:", arg);
        timer.setTimer(req.TimerId, req.Interval, req.Repeat != 0, req.Func, req.UserData);
    }
    void killTimer(const platform::Value &arg)
    {
        uint32_t id = 0;
        if (arg.bytesValue().size() != sizeof id)
            return;
        std::memcpy(&id, arg.bytesValue().data(), sizeof id);
        record("killTimer:", arg);
        timer.killTimer(id);
    }
    void rspPlayResult(const platform::Value &arg) { record("rspPlayResult:", arg); }

    std::vector<Call> calls()
    {
        std::lock_guard<std::mutex> g(lock_);
        return calls_;
    }

    LMCTimer timer;

private:
    void record(const char *sel, const platform::Value &arg)
    {
        std::lock_guard<std::mutex> g(lock_);
        calls_.push_back({sel, arg, std::this_thread::get_id()});
    }
    std::mutex lock_;
    std::vector<Call> calls_;
};

inline PlayerResponse response_of(const platform::Value &v)
{
    PlayerResponse r;
    if (v.bytesValue().size() == sizeof r)
        std::memcpy(&r, v.bytesValue().data(), sizeof r);
    return r;
}
