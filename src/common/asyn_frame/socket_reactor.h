// The socket reactor: one thread that waits on a SELECTOR for socket
// readiness and runs socket operations (accept, receive, send, receive-from,
// send-to, connect) without blocking. Operations of one socket and side run
// strictly in posting order: only the head of each queue is attempted.
#pragma once

#include <atomic>
#include <cstdint>

#include "common/asyn_frame/msg.h"
#include "common/common/list.h"

constexpr uint32_t SOCKET_REACTOR_CHANNELS = 256;
constexpr uint32_t SOCKET_NODE_SLAB_COUNT = 64;
constexpr uint32_t SOCKET_REACTOR_STACK = 64 * 1024;
// After it handed back a completion, the reactor thread stays awake this
// long (microseconds) for the frame's next operation before it sleeps.
constexpr uint32_t SOCKET_REACTOR_SPIN_US = 50;
// While it stays awake that way, it asks for the other sockets' readiness
// every this many rounds.
constexpr uint32_t SOCKET_REACTOR_POLL_ROUNDS = 8;

// The reactor's record of one socket with operations. The frame thread owns
// in_flight and the message list; the reactor thread owns the two queues and
// the channel. The record is freed by the frame once nothing is in flight.
struct SOCKET_NODE {
    int32_t socket;
    uint32_t in_flight;  // reactor entries of this socket not yet collected by the frame
    MSG *write_head;     // send, send-to and connect, first in first out
    MSG *read_head;      // accept, receive and receive-from
    MSG *write_tail;
    MSG *read_tail;
    LIST msgs;           // every message registered on the socket and not yet reported
    int32_t channel;     // selector channel of the socket, -1 when it has none
    uint64_t identity;   // what the descriptor referred to when the reactor stopped (0: unknown)
};

// Starts the reactor thread; the read end of the completion notice goes to
// *notice_read.
int32_t init_socket_reactor(int32_t *notice_read);
// Stops and joins the thread; the records stay until uninit_socket_reactor.
// From then on no operation runs and no buffer is touched.
int32_t stop_socket_reactor();
// Stops the thread (when still running), closes every socket that still has
// operations and frees the reactor's records. Messages still inside are left
// to the frame.
int32_t uninit_socket_reactor();
// Frame side: returns once the reactor thread is inside no operation that
// was withdrawn (cancelled or timed out) before the call. Together with the
// withdrawal it hands the operation's buffer back to its poster at once: a
// withdrawn operation is never attempted again.
int32_t fence_socket_reactor();

// Frame side (frame thread only).
int32_t register_socket_event(MSG *msg);
int32_t unregister_socket(MSG *msg, uint8_t reason);
// The next completion (null when none), with its pending_op_count set to the
// operations still queued on its socket.
int32_t get_complete_socket_msg(MSG **msg);
// Withdraws every operation of the socket: one registered with the reactor
// is first taken out of the frame's timers by `withdraw` and unregistered as
// cancelled; any other is marked cancelled.
int32_t cancel_socket(uint32_t socket, int32_t (*withdraw)(MSG *msg));
// Operations registered on the socket (0 without any).
int32_t peek_op_count(uint32_t socket, uint32_t *count);
// Whether any socket has operations in the reactor.
bool socket_reactor_busy();
// Completions handed back so far (wrapping): the frame watches this while it
// stays awake a moment for the next one.
const std::atomic<uint32_t> &socket_completion_pushes();
// Right before the frame sleeps: later completions wake it again (it then
// collects once more).
void rearm_socket_completions();
