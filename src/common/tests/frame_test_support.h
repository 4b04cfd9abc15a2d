// Helpers for tests that drive the asynchronous frame: a virtual clock, a
// way to run code on the frame thread and wait for it, and a recorder of
// handler callbacks with bounded waits.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "common/asyn_frame/asyn_frame.h"
#include "common/asyn_frame/device_handler.h"
#include "common/asyn_frame/socket_reactor.h"
#include "common/common/critical_error.h"

namespace frame_test {

// ---- Virtual clock ----

inline std::atomic<uint32_t> g_virtual_ms{0};

inline int32_t virtual_clock(uint32_t *ms)
{
    *ms = g_virtual_ms.load();
    return 0;
}

inline void set_clock(uint32_t ms) { g_virtual_ms.store(ms); }
inline void advance_clock(uint32_t ms) { g_virtual_ms.fetch_add(ms); }

// ---- Running code on the frame thread ----

struct FrameCall {
    std::function<void()> body;
    std::mutex lock;
    std::condition_variable cv;
    bool done = false;
};

inline void finish_frame_call(FrameCall *call)
{
    std::lock_guard guard(call->lock);
    call->done = true;
    call->cv.notify_all();
}

inline int32_t frame_call_done(const MSG_INFO *info, int32_t, int16_t, uint32_t, int32_t)
{
    finish_frame_call(static_cast<FrameCall *>(info->user_data));
    return 0;
}

// Runs the body, then reports through a timeout-0 timer: that one is handled
// only after everything the body posted was armed, and after the frame
// handled the timers due at the current clock.
inline int32_t run_frame_call(void *arg)
{
    auto *call = static_cast<FrameCall *>(arg);
    call->body();
    int32_t id = 0;
    if (start_timer(frame_call_done, 1, 0, 0, call, &id) != 0)
        finish_frame_call(call);
    return 0;
}

// Runs `body` on the frame thread and waits until it has run and what it
// posted has been armed; false when that took over 30 s (a bound against a
// hung frame only: a loaded machine may take seconds).
inline bool on_frame(std::function<void()> body)
{
    FrameCall call;
    call.body = std::move(body);
    if (post_message_from_other_thread(run_frame_call, &call) != 0)
        return false;
    std::unique_lock guard(call.lock);
    // The call must not outlive this frame of the stack: wait until it ran.
    if (!call.cv.wait_for(guard, std::chrono::seconds(30), [&] { return call.done; })) {
        call.cv.wait(guard, [&] { return call.done; });
        return false;
    }
    return true;
}

// Runs frame passes until no socket operation is left in the socket reactor
// (the cancelled operations of what a test closed have come back and been
// reported), so that modules may stop; false after 30 s (a hung frame).
inline bool drain_frame()
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
        bool busy = true;
        if (!on_frame([&] { busy = socket_reactor_busy(); }))
            return false;
        if (!busy)
            return true;
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::yield();
    }
}

// Polls cond on the frame thread until it holds, for at most limit_ms.
inline bool eventually(const std::function<bool()> &cond, int limit_ms = 10000)
{
    for (int i = 0; i < limit_ms / 10; ++i) {
        bool ok = false;
        on_frame([&] { ok = cond(); });
        if (ok)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// ---- Recording callbacks ----

struct Callback {
    int32_t result;
    int16_t remaining;
    uint32_t elapsed;
    int32_t msgid;
    uint32_t device_id;
    uint16_t pending_op_count;
    void *user_data;
    uint32_t done_length;  // of the operation's record, where it has one
};

// The bytes an operation moved, as its record (the frame's copy) says.
inline uint32_t done_length_of(const MSG_INFO *info)
{
    if (info->operation_parameter == nullptr)
        return 0;
    switch (info->operation_type) {
    case OP_TYPE_RECV:
    case OP_TYPE_SEND: return static_cast<const OP_PARA_CONN_SOCKET_RW *>(info->operation_parameter)->done_length;
    case OP_TYPE_RECVFROM:
    case OP_TYPE_SENDTO: return static_cast<const OP_PARA_NOCONN_SOCKET_RW *>(info->operation_parameter)->done_length;
    case OP_TYPE_FS_READ:
    case OP_TYPE_FS_WRITE: return static_cast<const OP_PARA_FS_RW *>(info->operation_parameter)->done_length;
    case OP_TYPE_DNS: return static_cast<const OP_PARA_DNS *>(info->operation_parameter)->address_count;
    default: return 0;
    }
}

class Recorder {
public:
    void add(const Callback &cb)
    {
        std::lock_guard guard(lock_);
        calls_.push_back(cb);
        cv_.notify_all();
    }
    // Waits until at least n callbacks arrived; false after 30 s (hung).
    bool wait_for(size_t n)
    {
        std::unique_lock guard(lock_);
        return cv_.wait_for(guard, std::chrono::seconds(30), [&] { return calls_.size() >= n; });
    }
    std::vector<Callback> calls()
    {
        std::lock_guard guard(lock_);
        return calls_;
    }
    size_t size()
    {
        std::lock_guard guard(lock_);
        return calls_.size();
    }

private:
    std::mutex lock_;
    std::condition_variable cv_;
    std::vector<Callback> calls_;
};

// A handler whose user data is a Recorder.
inline int32_t record_handler(const MSG_INFO *info, int32_t result, int16_t remaining, uint32_t elapsed,
                              int32_t msgid)
{
    auto *rec = static_cast<Recorder *>(info->user_data);
    rec->add(Callback{result, remaining, elapsed, msgid, info->device_id, info->pending_op_count, info->user_data,
                      done_length_of(info)});
    return 0;
}

// Lets the frame finish a pass: every timer due at the current clock has
// been handled when this returns.
inline bool sync_frame()
{
    return on_frame([] {});
}

// Starts the frame on the virtual clock; stops it and restores the clock at
// the end.
class FrameFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        set_clock(100000);
        set_asyn_frame_clock(virtual_clock);
        set_critical_error(0);
        ASSERT_EQ(start_asyn_frame(nullptr, nullptr, nullptr, nullptr), 0);
    }
    void TearDown() override
    {
        stop_asyn_frame();
        set_asyn_frame_clock(nullptr);
        set_critical_error(0);
    }
};

}  // namespace frame_test
