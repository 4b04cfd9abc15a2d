// The asynchronous frame: the single-threaded event loop on which all work
// of the download engine runs. One frame thread owns every message, timer
// and device operation; handlers run only on that thread.
//
// Work reaches the frame as posted messages (device operations carried out
// by the socket, file and name-lookup reactors, or pure timers), as
// completions handed back by the reactors, and as calls from other threads
// (post_message_from_other_thread).
#pragma once

#include <cstdint>

#include "common/asyn_frame/msg.h"

// Init and uninit callbacks of the frame, and functions run on the frame
// thread for other threads.
typedef int32_t (*ASYN_FRAME_FUNC)(void *arg);

// Frame run states.
constexpr int32_t ASYN_FRAME_STARTING = 0;  // starting, or never started
constexpr int32_t ASYN_FRAME_RUNNING = 1;
constexpr int32_t ASYN_FRAME_STOP_REQUESTED = 2;
constexpr int32_t ASYN_FRAME_STOPPING = 3;
constexpr int32_t ASYN_FRAME_FINISHED = 4;

constexpr uint32_t ASYN_FRAME_STACK = 256 * 1024;
constexpr uint32_t ASYN_FRAME_CROSS_SLOTS = 16;
constexpr uint32_t ASYN_FRAME_MSG_POOL = 512;
constexpr uint32_t ASYN_FRAME_WHEEL_NODE_POOL = 256;
constexpr uint32_t TIMER_WHEEL_SLOTS = 100;
constexpr uint32_t TIMER_WHEEL_TICK_MS = 10;

// Per-sweep limits of the loop.
constexpr uint32_t ASYN_FRAME_SOCKET_PER_SWEEP = 100;
constexpr uint32_t ASYN_FRAME_FILE_PER_SWEEP = 10;
constexpr uint32_t ASYN_FRAME_DNS_PER_SWEEP = 100;
constexpr uint32_t ASYN_FRAME_IMMEDIATE_PER_SWEEP = 10;
constexpr uint32_t ASYN_FRAME_CROSS_PER_SWEEP = 10;
constexpr int32_t ASYN_FRAME_WAIT_MS = 10;
// After it handled socket completions, the frame stays awake this long
// (microseconds) for the next one before it sleeps.
constexpr uint32_t ASYN_FRAME_SPIN_US = 50;

// Starts the frame thread and waits until start-up has finished; returns its
// result (0, or the first error of start-up or of the init callback). 3672
// while the frame runs.
int32_t start_asyn_frame(ASYN_FRAME_FUNC init, void *init_arg, ASYN_FRAME_FUNC uninit, void *uninit_arg);
// 1 while the frame runs, else 0.
int32_t is_asyn_frame_running();
// Asks the frame to stop, waits up to 10 s for it and joins the thread. The
// reactor threads end before the uninit callback runs: it may free every
// buffer it handed to an operation. Nothing is reported any more then, and
// cancels do nothing.
int32_t stop_asyn_frame();
// The run state (ASYN_FRAME_*).
int32_t get_asyn_frame_state();

// ---- Frame thread only (-1 on any other thread) ----

// Posts a copy of `info` (with its own copy of the parameter record). The
// message id goes to *msgid before the message is queued. 2050 without a
// handler; 2049 when the device type and the operation type disagree or the
// operation is not one its device serves; 1624 when the operation's record
// is missing.
int32_t post_message(const MSG_INFO *info, msg_handler handler, int16_t notice_count, uint32_t timeout_ms,
                     int32_t *msgid);
// A pure timer: timeout 0 calls back once on the next pass (with -1).
int32_t start_timer(msg_handler handler, int16_t notice_count, uint32_t timeout_ms, uint32_t device_id,
                     void *user_data, int32_t *msgid);
// The message reports -2 once and is released. An id of no live message has
// no effect. A socket operation or a name lookup that is cancelled gives its
// buffer back when the call returns (no reactor thread touches it after
// that), though its -2 comes later; a file read or write runs to its end, and
// its buffer is the reactor's until it reports.
int32_t cancel_message_by_msgid(int32_t msgid);
int32_t cancel_timer(int32_t msgid);
// Cancels every operation of a socket (each reports -2 once); their buffers
// are the poster's again when the call returns, so the socket may be closed
// and the buffers freed at once. 2058 for a device type other than TCP or
// UDP.
int32_t cancel_message_by_device_id(uint32_t device_id, uint16_t device_type);
// The operations registered on a socket, after all queued new messages were
// handled; 2058 (count 0) for a device type other than TCP or UDP.
int32_t peek_operation_count_by_device_id(uint32_t device_id, uint16_t device_type, uint32_t *count);

// ---- Any other thread ----

// Has the frame call function(arg) on the frame thread. Waits while all 16
// cross-thread slots are taken; does not wait for the call. 2050 for a null
// function; -1 when the frame is not running.
int32_t post_message_from_other_thread(ASYN_FRAME_FUNC function, void *arg);

// ---- The millisecond clock of the frame and the name-lookup cache ----

typedef int32_t (*MW_CLOCK_FN)(uint32_t *ms);
// Replaces the clock (tests drive a virtual one); null restores mw_time_ms.
void set_asyn_frame_clock(MW_CLOCK_FN clock);
uint32_t asyn_frame_now_ms();
