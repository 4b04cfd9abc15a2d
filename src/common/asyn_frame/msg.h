// Messages of the asynchronous frame: the poster's description of one
// operation (MSG_INFO), the frame's pooled message (MSG), the message states,
// the operation types and the error codes of the frame and its reactors.
#pragma once

#include <atomic>
#include <cstdint>

struct LIST_NODE;

// ---- Operation description ------------------------------------------------

struct MSG_INFO {
    // The socket or open file the operation works on; 0 for a name lookup and
    // for a file open (which writes the new handle here); for a timer, the
    // value given to start_timer.
    uint32_t device_id;
    uint16_t reserved;        // carried unchanged; device posters set it to 2
    uint16_t device_type;     // DEVICE_TYPE_*
    uint16_t operation_type;  // device bits + operation number (OP_TYPE_*)
    uint16_t pending_op_count;  // socket completions: operations still queued on the socket
    void *operation_parameter;  // the operation's parameter record, or null
    void *user_data;            // the poster's, carried unchanged
};

// Completion callback: (description, result, remaining notice count, elapsed
// milliseconds, message id). The description is valid only during the call.
// result: 0 or the operation's error code when it completed, -1 timed out,
// -2 cancelled; while a critical error is set its code replaces -1.
typedef int32_t (*msg_handler)(const MSG_INFO *info, int32_t result, int16_t remaining_notices,
                               uint32_t elapsed_ms, int32_t msgid);

constexpr uint16_t DEVICE_TYPE_NONE = 0;
constexpr uint16_t DEVICE_TYPE_FILE = 512;
constexpr uint16_t DEVICE_TYPE_TCP = 1024;
constexpr uint16_t DEVICE_TYPE_UDP = 2048;

// Operation types: the device bits plus the operation number in the low byte.
constexpr uint16_t OP_TYPE_TIMER = 0;
constexpr uint16_t OP_TYPE_DNS = 1;
constexpr uint16_t OP_TYPE_ACCEPT = 1026;
constexpr uint16_t OP_TYPE_RECV = 1027;
constexpr uint16_t OP_TYPE_SEND = 1028;
constexpr uint16_t OP_TYPE_RECVFROM = 2053;
constexpr uint16_t OP_TYPE_SENDTO = 2054;
constexpr uint16_t OP_TYPE_CONNECT = 3079;
constexpr uint16_t OP_TYPE_FS_OPEN = 520;
constexpr uint16_t OP_TYPE_FS_READ = 521;
constexpr uint16_t OP_TYPE_FS_WRITE = 522;
constexpr uint16_t OP_TYPE_FS_CLOSE = 523;

constexpr uint32_t OP_NUMBER_MAX = 11;
inline uint32_t op_number(uint16_t operation_type) { return operation_type & 0xFFu; }

// Timeouts of post_message.
constexpr uint32_t MSG_TIMEOUT_NOW = 0;
constexpr uint32_t MSG_TIMEOUT_NEVER = 0xFFFFFFFFu;

// Notice count that repeats until cancelled.
constexpr int16_t MSG_NOTICE_FOREVER = -1;

// Results delivered to handlers besides 0 and error codes.
constexpr int32_t MSG_RESULT_TIMEOUT = -1;
constexpr int32_t MSG_RESULT_CANCELLED = -2;

// ---- Message states -------------------------------------------------------

constexpr uint8_t MSG_IDLE = 0;        // armed or waiting; a pure timer stays here
constexpr uint8_t MSG_REGISTERED = 1;  // handed to a reactor
constexpr uint8_t MSG_RUNNING = 2;     // taken by a one-at-a-time reactor thread
constexpr uint8_t MSG_CANCELLED = 3;
constexpr uint8_t MSG_TIMEOUT = 4;

// What a pooled message is: a posted operation or timer, or one of the two
// cancel requests that travel through the new-message queue.
constexpr uint8_t MSG_KIND_NORMAL = 0;
constexpr uint8_t MSG_KIND_CANCEL_BY_ID = 1;
constexpr uint8_t MSG_KIND_CANCEL_BY_DEVICE = 2;

struct WHEEL_NODE;

// The frame's pooled message, one per posted operation or timer.
struct MSG {
    msg_handler handler;
    MSG_INFO info;  // the frame's copy; operation_parameter points to its own record copy
    int32_t msgid;  // for a cancel-by-id request, the id to cancel
    uint32_t timeout_ms;
    int16_t notice_count;  // callbacks still to come, -1 without end
    int16_t timer_slot;    // wheel slot 0..99, -1 for the never-expiring list
    // Entries of this message still travelling through a reactor's queues;
    // written by the frame thread only.
    uint8_t reactor_refs;
    // State, written by the frame and (1 -> 2) by a one-at-a-time reactor
    // thread under its reactor's mutex; read by reactor threads.
    std::atomic<uint8_t> state;
    bool cancel_pending;  // a cancel found the message expired but not yet reported
    uint8_t kind;         // MSG_KIND_*
    // A cancel request whose withdrawal from the reactors already took effect
    // when it was asked for; the frame counts it as pending until handled.
    bool withdrawn_at_request;
    int32_t reactor_result;  // the reactor's result for the operation (0 or an error)
    // Used by the reactor holding the message: the socket record, or the
    // register-queue slot holding it.
    void *link;
    uint32_t post_timestamp;  // wheel clock when last armed

    // ---- bookkeeping of the frame and the reactors ----
    MSG *reactor_next;     // chain of a socket's read or write queue
    bool attempted;        // the operation routine has run at least once since arming
    uint8_t where;         // which frame list holds the message (frame internal)
    WHEEL_NODE *wheel_node;  // wheel node holding the message, when in a slot
    LIST_NODE *where_node;   // list position inside that list
    MSG *all_prev;         // every live message of the frame, for shutdown
    MSG *all_next;
};

// ---- Error codes of the frame and the reactors ----------------------------

constexpr int32_t MW_ERR_SLOT_NOT_IN_TABLE = 1026;    // a cross-thread slot outside the table
constexpr int32_t MW_ERR_MSG_WITHOUT_HANDLER = 1029;  // a message reached its callback without a handler
constexpr int32_t MW_ERR_BAD_OPERATION_TYPE = 2049;   // device and operation type disagree
constexpr int32_t MW_ERR_NULL_HANDLER = 2050;         // no handler or function given
constexpr int32_t MW_ERR_BAD_DEVICE_TYPE = 2058;      // not a socket type / immediate message in a bad state
constexpr int32_t MW_ERR_MSG_WRONG_STATE = 2148;      // registration or unregistration in a wrong state
constexpr int32_t MW_ERR_SOCKET_NO_OPERATION = 2150;  // a ready channel whose socket has nothing queued
constexpr int32_t MW_ERR_SOCKET_BAD_ENTRY = 2151;     // a register entry in an unexpected state
constexpr int32_t MW_ERR_SOCKET_BAD_OPERATION = 2152; // an operation the socket reactor does not serve
constexpr int32_t MW_ERR_PEER_CLOSED = 2249;          // the peer closed the connection
constexpr int32_t MW_ERR_END_OF_FILE = 2298;          // a read reached the end of the file
constexpr int32_t MW_ERR_SELECTOR_FULL = 2349;
constexpr int32_t MW_ERR_SELECTOR_NO_CHANNEL = 2350;
constexpr int32_t MW_ERR_SELECTOR_NO_READY = 2351;
constexpr int32_t MW_ERR_WHEEL_BAD_SLOT = 2548;
constexpr int32_t MW_ERR_DNS_FAILED = 2750;
constexpr int32_t MW_ERR_FILE_TOO_LARGE = 3172;  // existing file over the wanted size by more than 2 MB
constexpr int32_t MW_ERR_FRAME_RUNNING = 3672;
