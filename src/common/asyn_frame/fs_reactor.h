// The file reactor: three general threads sharing one queue of file
// operations (open, read, write, close), and one long-running thread for the
// opens that pre-size their file (is_a_pending_op), which may take long.
#pragma once

#include <cstdint>

#include "common/asyn_frame/msg.h"

constexpr uint32_t FS_REACTOR_GENERAL_THREADS = 3;
constexpr uint32_t FS_REACTOR_STACK = 32 * 1024;

// Starts the four threads; the read ends of the completion notices of the
// general and the long-running reactor go to the out arguments.
int32_t init_fs_reactor(int32_t *general_notice_read, int32_t *pending_notice_read);
// Stops and joins the threads (a running operation finishes first); the
// queues stay until uninit_fs_reactor. Withdrawing a read or write does not
// stop it: its buffer is the reactor's until the frame reports it.
int32_t stop_fs_reactor();
int32_t uninit_fs_reactor();

// Frame side (frame thread only).
int32_t register_fs_event(MSG *msg);
// A pre-sizing open is withdrawn at once when no thread has taken it yet
// (or stopped between its steps); any other operation only takes the reason
// as its state: it still runs, and the frame reports it by that state.
int32_t unregister_fs(MSG *msg, uint8_t reason);
// The next completion, the long-running reactor's first; null when none.
int32_t get_complete_fs_msg(MSG **msg);
// Right before the frame sleeps: later completions wake it again (it then
// collects once more).
void rearm_fs_completions();
