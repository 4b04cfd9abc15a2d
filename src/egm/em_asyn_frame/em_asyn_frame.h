// The task-manager thread: everything the task manager does runs on this one
// thread. It is a frame of the same design as the runtime's frame under the
// download engine, but a separate instance that shares nothing with it: its
// own thread (256 KiB stack), message slab, local notice queue, cross-thread
// queue with 16 slots, 100-slot timer wheel of 10 ms ticks, locks and
// millisecond clock. It has no socket or file reactors: only messages,
// timers and functions handed over by other threads.
//
// Other threads have a function run on it in two ways: em_post_function
// (one caller at a time through the post gate, waiting for the handler's
// answer) and em_post_function_unlock (posted, not waited for).
#pragma once

#include <cstdint>

#include "common/asyn_frame/msg.h"

typedef int32_t (*EM_FRAME_FUNC)(void *arg);
typedef int32_t (*EM_CLOCK_FN)(uint32_t *ms);

// Thread states.
constexpr int32_t EM_FRAME_STARTING = 0;  // starting, or never started
constexpr int32_t EM_FRAME_RUNNING = 1;
constexpr int32_t EM_FRAME_STOP_REQUESTED = 2;
constexpr int32_t EM_FRAME_STOPPING = 3;
constexpr int32_t EM_FRAME_STOPPED = 4;

constexpr uint32_t EM_FRAME_STACK = 256 * 1024;
constexpr uint32_t EM_THREAD_MSG_SLOTS = 16;
constexpr uint32_t EM_WHEEL_SLOTS = 100;
constexpr uint32_t EM_WHEEL_TICK_MS = 10;
constexpr uint32_t EM_IMMEDIATE_PER_PASS = 10;
constexpr uint32_t EM_THREAD_MSG_PER_PASS = 10;
constexpr int32_t EM_FRAME_WAIT_MS = 10;

// One argument word of a call block: a full pointer, or a 64-bit value.
union EM_PARA_WORD {
    void *ptr;
    const void *cptr;
    int64_t i64;
    uint64_t u64;
};

// The word of a pointer argument, and of a number.
inline EM_PARA_WORD em_para_ptr(const void *p)
{
    EM_PARA_WORD w{};
    w.cptr = p;
    return w;
}
inline EM_PARA_WORD em_para_num(int64_t v)
{
    EM_PARA_WORD w{};
    w.i64 = v;
    return w;
}

constexpr uint32_t EM_POST_PARA_WORDS = 10;

// The call block of a function handed to the thread. A waiting caller owns
// it on its stack; a posted one allocates it and its handler frees it.
// The handler reads the arguments, writes `result` and, for a waiting call,
// signals the caller (em_post_para_signal) on every path.
struct EM_POST_PARA {
    void *event;     // the gate's call event while the call is outstanding, else null
    int32_t result;
    bool refused;    // set when no handler took the call (posting failed, or the thread ended first)
    EM_PARA_WORD arg[EM_POST_PARA_WORDS];
};

// Releases a posted block that the thread will never run (it stopped first).
typedef void (*EM_PARA_RELEASE)(void *arg);

// ---- Start and stop ------------------------------------------------------------

// Starts the thread and polls its state every 20 ms until start-up is over;
// returns the start result (0, or the error of start-up or of init). 3672
// when the thread is neither unstarted nor stopped.
int32_t em_start_asyn_frame(EM_FRAME_FUNC init, void *init_arg, EM_FRAME_FUNC uninit, void *uninit_arg);
// Asks the thread to stop, waits for it (the uninit callback runs on it) and
// joins it. Every call still queued or waiting is answered with the critical
// error (-1 when none is set). Returns 0.
int32_t em_stop_asyn_frame();
int32_t em_get_asyn_frame_state();
// True on the task-manager thread.
bool em_is_frame_thread();

// ---- On the task-manager thread ------------------------------------------------

// Posts a copy of `info` (its parameter record deep-copied). timeout 0: the
// handler is called once on the next pass; 0xFFFFFFFF: never expires (only a
// cancel reports it). count -1 repeats until cancelled. 2050 without a
// handler; 2049 when the device type and operation code share no bit.
int32_t em_post_message(const MSG_INFO *info, msg_handler handler, int16_t count, uint32_t timeout_ms,
                        int32_t *msgid);
int32_t em_start_timer(msg_handler handler, int16_t count, uint32_t timeout_ms, uint32_t user, void *data,
                       int32_t *msgid);
// The message's handler is called once more with -2 and the message is
// released; an id no longer known does nothing.
int32_t em_cancel_message_by_msgid(int32_t msgid);
int32_t em_cancel_timer(int32_t msgid);
// The cached clock of the thread, in ms.
uint32_t em_get_current_timestamp();

// ---- From other threads ----------------------------------------------------------

// Has fn(arg) run on the thread; waits while all 16 slots are taken. 2050
// for a null fn; the critical error (or -1) when the thread does not run.
int32_t em_post_message_from_other_thread(EM_FRAME_FUNC fn, void *arg);
// Runs fn(block) on the thread and waits for its answer. Callers are served
// one at a time, in the order in which they came to the gate; the result is
// the block's result, or the gate's own error (102403 for a block still
// marked outstanding, a posting error, or the critical error / -1 when the
// thread ended before answering). On the task-manager thread itself: -1 at
// once (it would wait for itself).
int32_t em_post_function(EM_FRAME_FUNC fn, EM_POST_PARA *block);
// The callers waiting at that gate for their turn now.
uint32_t em_post_gate_waiting();
// Posts fn(block) without the gate and without waiting. release(block) is
// called instead when the thread stops before running it.
int32_t em_post_function_unlock(EM_FRAME_FUNC fn, void *block, EM_PARA_RELEASE release);
// Signals the waiting caller of a block (nothing for a posted block).
void em_post_para_signal(EM_POST_PARA *block);
// A handler's answer: stores the result in the block (an EM_POST_PARA)
// and signals its caller; 0.
int32_t em_post_para_answer(void *block, int32_t result);

// ---- Critical error ---------------------------------------------------------------

// Stores the code; a non-zero code also has the runtime write the current
// stack trace to its trace file.
int32_t em_set_critical_error(int32_t code);
int32_t em_get_critical_error();

// ---- Clock -------------------------------------------------------------------------

// Replaces the millisecond clock of the thread (tests drive a virtual one);
// null restores mw_time_ms.
void em_set_asyn_frame_clock(EM_CLOCK_FN clock);
// A fresh reading of that clock.
uint32_t em_clock_now_ms();
