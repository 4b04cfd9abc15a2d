/*
 * Runs the downloading side of one connection to a peer: connect, handshake, learn which ranges
 * the peer has, request data units and pass finished ones to the data manager. Transfer-layer
 * callbacks drive it: a receive callback advances the state in recv, handles a finished command or
 * data block, then starts the next receive. Commands go out one at a time, with the rest waiting
 * in priority queues. Raw pointers from outside are looked up in global sets of live pipes and
 * resources. A closed pipe lives on until its device has closed and no call on it is running.
 */
#include "download_engine/p2p_data_pipe/p2p_data_pipe.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <deque>
#include <set>
#include <strings.h>
#include <vector>

#include "common/asyn_frame/asyn_frame.h"
#include "common/asyn_frame/msg.h"
#include "common/common/mw_string.h"
#include "common/common/settings.h"
#include "common/common/speed_calculator.h"
#include "common/interface/device_info.h"
#include "common/interface/os_socket.h"
#include "download_engine/connect_manager/connect_manager.h"
#include "download_engine/connect_manager/pipe_interface.h"
#include "download_engine/p2p_data_pipe/p2p_cmd.h"
#include "download_engine/p2p_transfer_layer/ptl_interface.h"
#include "download_engine/p2p_transfer_layer/ptl_tcp_device.h"
#include "download_engine/res_query/p2p_transfer_layer_seam.h"
#include "download_engine/task_manager/task_manager.h"

namespace {

// Buffer errors of the data manager that are waited out.
constexpr int32_t DM_ERR_OUT_OF_MEMORY = 1025;
// Both codes make take_unit_buffer start a timer and try again, where another error from the data
// manager ends the pipe.
constexpr int32_t DM_ERR_BUFFER_LIMIT = 6146;
constexpr uint32_t CMD_BUFFER_SIZE = 256;
// Reported by p2p_get_from for a resource that was not made by p2p_resource_create.
constexpr uint32_t FROM_OTHER_KIND = 5;

// What the pipe is receiving now.
enum class Recv {
    // No receive is running: the state while the pipe waits for a unit buffer.
    NONE,
    HEAD,         // the 9-byte head
    REST,         // the rest of a command
    RESP_RESULT,  // a request answer's result byte
    RESP_FIXED,   // its position and data length (version 54 and more)
    DATA,         // data bytes into the unit buffer
    DISCARD,      // data bytes thrown away
    TAIL,         // the 25 bytes after data (version 58 and more)
};

// A built command and its type. While it waits in a queue the pipe owns the buffer; after a
// successful ptl_send the device does, and the copy in in_flight only marks the device as busy.
struct SEND_RECORD {
    char *buffer;
    uint32_t size;
    uint8_t type;
};

// Sending priorities, first sent first.
enum Priority { PRI_CANCEL, PRI_REQUEST, PRI_INTERESTED, PRI_CANCEL_RESP, PRI_INTERESTED_RESP, PRI_KEEPALIVE,
                // PRI_COUNT sizes the queue array, and cb_send walks that array from the front, so
                // reordering these names changes what is sent first.
                PRI_COUNT };

// One peer connection. head must stay the first member: the outside world holds a DATA_PIPE
// pointer, and p2p_data_pipe_pipe_of casts it back to the whole record.
struct PEER_PIPE {
    DATA_PIPE head;
    PTL_DEVICE *device = nullptr;
    uint32_t conn_id = 0;
    uint8_t peer_public = 0;
    // Taken from each head received; it decides whether a request answer has a position and
    // whether a tail follows its data.
    uint32_t peer_version = 0;
    // True from sending a cancel until the peer's cancel answer. Meanwhile no request goes out and
    // newly announced data are thrown away.
    bool cancelling = false;
    bool ever_unchoked = false;
    // Matches download_range: a sent request is added here and at the range's end, a finished unit
    // leaves both at the front.
    std::deque<RANGE> requests;  // outstanding one-unit requests, oldest first
    // Tells p2p_pipe_handle_error that the connection died with the handshake as the last command
    // sent.
    bool handshake_last_sent = false;
    bool encapsulated = false;  // its TCP connection tunnels through HTTP
    bool udt_retried = false;   // a failed TCP connect was retried over reliable UDP

    // Receiving.
    std::vector<char> cmd;  // command bytes; 256 at first, grown for a larger command
    uint32_t cmd_count = 0;
    uint32_t cmd_total = 0;  // announced size of the command being read
    Recv recv = Recv::NONE;
    // Cleared together with the start of a cancel and set again by the cancel answer; start_data
    // discards data while it is false.
    bool data_valid = true;
    char *unit_buffer = nullptr;
    uint32_t unit_buffer_len = 0;
    // The table the unit buffer came from (null: the pool): a closed pipe
    // gives it back there once its device has closed.
    PIPE_FUNCTION_TABLE *unit_buffer_table = nullptr;
    // Fixed when the buffer is taken, so that the unit is stored under the right index even if
    // download_range changes in the meantime.
    uint32_t unit_index = 0;
    // Counted bytes of the unit so far, and also where the next answer's data are placed.
    uint32_t unit_received = 0;
    uint32_t unit_length = 0;
    uint32_t data_left = 0;       // bytes of the current data answer still to come
    // Kept apart from unit_received because p2p_pipe_change_ranges zeroes that one while a receive
    // may still be running, and because uncounted data do not move it.
    uint32_t data_offset = 0;     // where in the unit buffer they go
    bool data_counted = false;    // they count towards the unit
    std::vector<char> discard;    // room for discarded bytes

    // Sending.
    std::array<std::deque<SEND_RECORD>, PRI_COUNT> queue;
    // A null buffer here means the device is free to take the next command.
    SEND_RECORD in_flight{};

    SPEED_CALCULATOR speed{};
    int32_t buffer_timer = -1;
    int32_t keepalive_timer = -1;

    // Lifetime.
    bool closed = false;       // p2p_pipe_close was called
    bool released = false;     // the record waits only for the call depth
    // Number of Scope objects alive on this pipe; the record is not deleted while it is above 0.
    int call_depth = 0;
};

// Live pipes, including closed ones whose device is still closing. Callbacks and timers look their
// pointer up here before they touch the record.
std::set<PEER_PIPE *> g_p2p_data_pipe_pipes;
// Peer resources made here: only these carry the peer fields behind the head.
std::set<P2P_RESOURCE *> g_resources;
std::set<std::string> g_encap_lost_peers;  // peers whose connection was lost after a handshake
bool g_encap_trial = false;                // state 2 set by losses, not yet confirmed

// Drops the second parameter question: cm_is_pause_pipes is called with the manager alone, in the
// shape the finder table needs.
int32_t default_pause(CONNECT_MANAGER *manager) { return cm_is_pause_pipes(manager); }

const P2P_TASK_FINDER kDefaultFinder = {tm_is_task_exist, tm_get_task_connect_manager, default_pause,
                                        cm_add_passive_peer};
P2P_TASK_FINDER g_finder = kDefaultFinder;

// Gives the peer record behind a generic resource, or null. The type test alone would not do,
// since a resource of the same type made elsewhere may lack the peer fields.
P2P_RESOURCE *peer_of(RESOURCE *resource)
{
    if (resource == nullptr || resource->type != PEER_RESOURCE)
        return nullptr;
    auto *res = reinterpret_cast<P2P_RESOURCE *>(resource);
    return g_resources.count(res) != 0 ? res : nullptr;
}

// Reads the type before the set lookup, so the argument must be null or point at a readable
// DATA_PIPE.
PEER_PIPE *p2p_data_pipe_pipe_of(DATA_PIPE *pipe)
{
    if (pipe == nullptr || pipe->type != P2P_PIPE)
        return nullptr;
    auto *p = reinterpret_cast<PEER_PIPE *>(pipe);
    return g_p2p_data_pipe_pipes.count(p) != 0 ? p : nullptr;
}

// Compares the device's user_data with the set as a bare pointer value and does not read through
// it, so a pointer to a deleted pipe gives null.
PEER_PIPE *owner_of(PTL_DEVICE *device)
{
    if (device == nullptr)
        return nullptr;
    auto *p = static_cast<PEER_PIPE *>(device->user_data);
    return g_p2p_data_pipe_pipes.count(p) != 0 ? p : nullptr;
}

P2P_RESOURCE *resource_of(PEER_PIPE *pipe) { return peer_of(pipe->head.resource); }

// True once the pipe failed or was closed. Handlers test it again after calls that can end the
// pipe, because no new receive or send may start then.
bool dead(PEER_PIPE *pipe) { return pipe->closed || pipe->head.state == PIPE_FAILURE; }

void set_state(PEER_PIPE *pipe, uint32_t state)
{
    // The times are taken on a real change only, so the comparison has to come before the new
    // state is stored.
    if (pipe->head.state != state && (state == PIPE_CONNECTING || state == PIPE_CHOKED || state == PIPE_DOWNLOADING))
        pipe->head.state_change_time = asyn_frame_now_ms();
    if (pipe->head.state != state && state == PIPE_DOWNLOADING)
        pipe->head.downloading_since_time = asyn_frame_now_ms();
    pipe->head.state = state;
}

// ---- Record lifetime ----

void drop_queue(PEER_PIPE *pipe)
{
    // The buffers here were not yet given to ptl_send and so still belong to the pipe; the one in
    // flight is not in these lists.
    for (auto &list : pipe->queue) {
        for (SEND_RECORD &r : list)
            ptl_free_cmd_buffer(r.buffer);
        list.clear();
    }
}

void give_back_unit_buffer(PEER_PIPE *pipe)
{
    if (pipe->unit_buffer != nullptr) {
        // p2p_pipe_close has already cleared pipe_interface when a closed pipe gets here, so the
        // table remembered by take_unit_buffer is used to return the buffer to its source.
        PIPE_FUNCTION_TABLE *table = pipe->unit_buffer_table;
        if (pipe->head.pipe_interface == nullptr && table != nullptr && table->free_data_buffer != nullptr)
            table->free_data_buffer(&pipe->head, &pipe->unit_buffer, pipe->unit_buffer_len);
        else
            pi_free_data_buffer(&pipe->head, &pipe->unit_buffer, pipe->unit_buffer_len);
    }
    pipe->unit_buffer = nullptr;
    pipe->unit_buffer_table = nullptr;
    pipe->unit_buffer_len = 0;
    pipe->unit_received = 0;
}

void p2p_data_pipe_free_record(PEER_PIPE *pipe)
{
    // Leaves the set first, so that lookups no longer find the record while it is taken apart.
    g_p2p_data_pipe_pipes.erase(pipe);
    uninit_speed_calculator(&pipe->speed);
    uninit_pipe_info(&pipe->head);
    delete pipe;
}

// Releases everything once the device is gone; the record itself goes when
// no callback of this pipe is running any more.
void release(PEER_PIPE *pipe)
{
    // Makes a second release harmless, for example one from uninit_p2p_module after cb_closed.
    if (pipe->released)
        return;
    pipe->released = true;
    give_back_unit_buffer(pipe);
    drop_queue(pipe);
    pipe->in_flight = SEND_RECORD{};  // its buffer belonged to the device
    pipe->requests.clear();
    if (pipe->device != nullptr) {
        // Comes after the unit buffer and the queued commands are given back; by now the device
        // has closed and no longer writes into the buffer.
        ptl_destroy_device(pipe->device);
        pipe->device = nullptr;
    }
    // Inside a callback the depth is above 0, and the Scope of the outermost call deletes the
    // record instead.
    if (pipe->call_depth == 0)
        p2p_data_pipe_free_record(pipe);
}

// Keeps the pipe record alive for the length of a call. Code that can run transfer-layer or data
// manager calls holds one, since the pipe may be closed and released from within them.
class Scope {
public:
    explicit Scope(PEER_PIPE *pipe) : pipe_(pipe) { ++pipe_->call_depth; }
    ~Scope()
    {
        // Nested scopes count up and down; the last one to end deletes a record that was released
        // meanwhile. The pipe must not be used after that.
        if (--pipe_->call_depth == 0 && pipe_->released)
            p2p_data_pipe_free_record(pipe_);
    }
    Scope(const Scope &) = delete;
    Scope &operator=(const Scope &) = delete;

private:
    PEER_PIPE *pipe_;
};

void cancel_timers(PEER_PIPE *pipe)
{
    // The ids are forgotten below at once, since the cancelled callbacks do not reset them.
    if (pipe->keepalive_timer >= 0)
        cancel_timer(pipe->keepalive_timer);
    if (pipe->buffer_timer >= 0)
        cancel_timer(pipe->buffer_timer);
    pipe->keepalive_timer = -1;
    pipe->buffer_timer = -1;
}

// ---- HTTP encapsulation of TCP connections ----

// A connection lost right after this side's handshake counts once per peer
// while no peer has answered a handshake. After the limit, new TCP
// connections tunnel through HTTP for a trial; the switch stays only when an
// encapsulated exchange then works.
void encap_count_loss(PEER_PIPE *pipe)
{
    // State 0 means undecided and is the only one in which losses are counted. State 1 is set by a
    // first answer, state 2 by too many losses.
    int32_t state = 0;
    settings_get_int_item("p2p.http_encap_state", &state);
    if (state == 2 && g_encap_trial && pipe->encapsulated) {
        // The trial failed too: plain TCP again, counting afresh.
        g_encap_trial = false;
        g_encap_lost_peers.clear();
        settings_set_int_item("p2p.http_encap_state", 0);
        settings_set_int_item("p2p.http_encap_test_count", 0);
        return;
    }
    if (state != 0)
        return;
    P2P_RESOURCE *res = resource_of(pipe);
    // A peer id may fill all 16 bytes without a terminator, hence strnlen. Pipes without a known
    // resource share the empty key and count as one peer.
    const std::string peer = res != nullptr ? std::string(res->peerid, strnlen(res->peerid, 16)) : std::string();
    if (!g_encap_lost_peers.insert(peer).second)
        return;  // this peer's losses were counted already
    int32_t count = 0;
    settings_get_int_item("p2p.http_encap_test_count", &count);
    // The switch comes with the loss after the limit: if the limit were 3, the losses of three
    // different peers raise the count from 0 to 3, and a fourth peer's loss sets state 2.
    if (count < P2P_HTTP_ENCAP_LOSS_LIMIT) {
        settings_set_int_item("p2p.http_encap_test_count", count + 1);
        return;
    }
    settings_set_int_item("p2p.http_encap_state", 2);
    settings_set_int_item("p2p.http_encap_test_count", 0);
    g_encap_trial = true;
}

void encap_note_answer(PEER_PIPE *pipe)
{
    // Runs for every handshake answer, even a refusal or a malformed one: that bytes came back at
    // all shows that the route works.
    int32_t state = 0;
    settings_get_int_item("p2p.http_encap_state", &state);
    if (state == 0) {
        settings_set_int_item("p2p.http_encap_state", 1);
        settings_set_int_item("p2p.http_encap_test_count", 0);
        g_encap_lost_peers.clear();
    } else if (state == 2 && g_encap_trial && pipe->encapsulated) {
        g_encap_trial = false;  // an encapsulated exchange worked: keep it
    }
}

// ---- Failing ----

void p2p_pipe_handle_error(PEER_PIPE *pipe, int32_t code)
{
    // The first error wins: later ones neither replace the resource's error code nor count another
    // loss.
    if (dead(pipe))
        return;
    // A tunnelled connection reports the peer's hang-up through the HTTP
    // client (a reset rather than 2249): any loss there ends a trial.
    if (pipe->head.state == PIPE_CHOKED && pipe->handshake_last_sent &&
        (code == 2249 || (g_encap_trial && pipe->encapsulated)))
        encap_count_loss(pipe);
    // Follows the loss check above, which needs the old state. The device stays open here; the
    // owner sees PIPE_FAILURE and closes the pipe with p2p_pipe_close.
    set_state(pipe, PIPE_FAILURE);
    if (pipe->head.resource != nullptr)
        set_resource_err_code(pipe->head.resource, code);
    if (pipe->keepalive_timer >= 0)
        cancel_timer(pipe->keepalive_timer);
    pipe->keepalive_timer = -1;
}

void p2p_data_pipe_check(PEER_PIPE *pipe, int32_t rc)
{
    if (rc != 0)
        p2p_pipe_handle_error(pipe, rc);
}

// ---- Sending ----

int32_t send_now(PEER_PIPE *pipe, const SEND_RECORD &record)
{
    // Takes over the buffer in both outcomes: the device has it on success, and it is freed here
    // on failure, so callers must not free it again.
    const int32_t rc = ptl_send(pipe->device, record.buffer, record.size);
    if (rc != 0) {
        ptl_free_cmd_buffer(record.buffer);
        return rc;
    }
    pipe->in_flight = record;
    pipe->handshake_last_sent = record.type == P2P_CMD_HANDSHAKE;
    return 0;
}

// Maps a command type to its queue. Handshakes and handshake answers have none and give -1, so
// they can go out only while the device is free. A fin answer shares the queue of the requests and
// keeps its order among them.
int32_t priority_of(uint8_t type)
{
    switch (type) {
    case P2P_CMD_CANCEL:
        return PRI_CANCEL;
    case P2P_CMD_REQUEST:
    case P2P_CMD_FIN_RESP:
        return PRI_REQUEST;
    case P2P_CMD_INTERESTED:
        return PRI_INTERESTED;
    case P2P_CMD_CANCEL_RESP:
        return PRI_CANCEL_RESP;
    case P2P_CMD_INTERESTED_RESP:
        return PRI_INTERESTED_RESP;
    case P2P_CMD_KEEPALIVE:
        return PRI_KEEPALIVE;
    default:
        return -1;
    }
}

// Frees and removes the waiting commands of one type; a command already in flight is not affected.
void drop_waiting(std::deque<SEND_RECORD> &list, uint8_t type)
{
    for (auto it = list.begin(); it != list.end();) {
        if (it->type == type) {
            ptl_free_cmd_buffer(it->buffer);
            it = list.erase(it);
        } else {
            ++it;
        }
    }
}

// Hands a built command to the device, or queues it by its priority.
int32_t send_cmd(PEER_PIPE *pipe, uint8_t type, char *buffer, uint32_t size)
{
    const SEND_RECORD record{buffer, size, type};
    // With nothing in flight the command skips the queues. Otherwise cb_send picks it up when the
    // current one has been sent.
    if (pipe->in_flight.buffer == nullptr)
        return send_now(pipe, record);
    const int32_t priority = priority_of(type);
    if (priority < 0) {
        ptl_free_cmd_buffer(buffer);
        return -1;
    }
    // At most one keepalive waits, and any other command drops it.
    drop_waiting(pipe->queue[PRI_KEEPALIVE], P2P_CMD_KEEPALIVE);
    switch (type) {
    case P2P_CMD_CANCEL:
        // The cancel overtakes the request queue, so requests left there would reach the peer
        // after it and be answered with data that nobody wants.
        drop_waiting(pipe->queue[PRI_REQUEST], P2P_CMD_REQUEST);
        drop_waiting(pipe->queue[PRI_REQUEST], P2P_CMD_FIN_RESP);
        break;
    case P2P_CMD_INTERESTED:
    case P2P_CMD_INTERESTED_RESP:
        // Only the newest of these is worth sending, so the new one replaces a waiting one.
        drop_waiting(pipe->queue[priority], type);
        break;
    default:
        break;
    }
    pipe->queue[priority].push_back(record);
    return 0;
}

// Builds and sends a command that has no field record. An error comes from the builder or from
// send_cmd, and the buffer is dealt with in either case.
int32_t send_simple(PEER_PIPE *pipe, uint8_t type, int32_t (*builder)(PTL_DEVICE *, char **, uint32_t *))
{
    char *buffer = nullptr;
    uint32_t size = 0;
    const int32_t rc = builder(pipe->device, &buffer, &size);
    if (rc != 0)
        return rc;
    return send_cmd(pipe, type, buffer, size);
}

int32_t send_handshake(PEER_PIPE *pipe)
{
    // The resource gives the file's identity and size; the rest describes this side. The pipe must
    // still have its resource, which p2p_pipe_close takes away.
    P2P_RESOURCE *res = resource_of(pipe);
    if (res == nullptr)
        return P2P_ERR_NOT_P2P_PIPE;
    HANDSHAKE_CMD cmd{};
    cmd.conn_id = pipe->conn_id;
    std::memcpy(cmd.gcid, res->gcid, sizeof cmd.gcid);
    cmd.file_size = res->file_size;
    // Fills 16 of the 17 bytes; the last one stays 0 from the initialisation and ends the text.
    get_peerid(cmd.peerid, 16);
    const uint32_t local_ip = mw_get_local_ip();
    mw_inet_ntoa(local_ip, cmd.local_ip, sizeof cmd.local_ip);
    cmd.tcp_port = ptl_get_local_tcp_port();
    cmd.product_id = get_product_id();
    // The peer is told 1 when the local address is not behind a NAT.
    cmd.is_public = mw_is_in_nat(local_ip) == 0 ? 1 : 0;
    cmd.capability = get_p2p_capability();
    char *buffer = nullptr;
    uint32_t size = 0;
    const int32_t rc = build_handshake_cmd(&cmd, pipe->device, &buffer, &size);
    if (rc != 0)
        return rc;
    return send_cmd(pipe, P2P_CMD_HANDSHAKE, buffer, size);
}

int32_t send_handshake_resp(PEER_PIPE *pipe, uint8_t result)
{
    HANDSHAKE_RESP_CMD cmd{};
    cmd.result = result;
    get_peerid(cmd.peerid, 16);
    cmd.product_id = get_product_id();
    cmd.is_public = mw_is_in_nat(mw_get_local_ip()) == 0 ? 1 : 0;
    cmd.capability = get_p2p_capability();
    char *buffer = nullptr;
    uint32_t size = 0;
    const int32_t rc = build_handshake_resp_cmd(&cmd, pipe->device, &buffer, &size);
    if (rc != 0)
        return rc;
    return send_cmd(pipe, P2P_CMD_HANDSHAKE_RESP, buffer, size);
}

// ---- Receiving ----

int32_t await_head(PEER_PIPE *pipe)
{
    // Starts a new command at the front of cmd and overwrites the last one, so a handler must be
    // finished with its bytes before this is called.
    pipe->cmd_count = 0;
    pipe->cmd_total = 0;
    pipe->recv = Recv::HEAD;
    return ptl_recv_cmd(pipe->device, pipe->cmd.data(), P2P_CMD_HEAD_LEN);
}

int32_t recv_cmd_bytes(PEER_PIPE *pipe, Recv what, uint32_t count)
{
    // Growing may move the bytes, so it happens before the address for the receive is taken and
    // while no receive is running.
    if (pipe->cmd.size() < pipe->cmd_count + count)
        pipe->cmd.resize(pipe->cmd_count + count);
    pipe->recv = what;
    return ptl_recv_cmd(pipe->device, pipe->cmd.data() + pipe->cmd_count, count);
}

// Receives bytes that nobody will read into a scratch buffer, which grows to the largest count
// seen and is then reused.
int32_t discard_bytes(PEER_PIPE *pipe, Recv what, uint32_t count)
{
    if (pipe->discard.size() < count)
        pipe->discard.resize(count);
    pipe->recv = what;
    return ptl_recv_discard_data(pipe->device, pipe->discard.data(), count);
}

// After a data answer: the tail of a version-58 peer, then the next head.
int32_t after_data(PEER_PIPE *pipe)
{
    pipe->cmd_count = 0;
    // The tail is not part of the answer's data length. Left unread, its 25 bytes would be taken
    // for the next command's head.
    if (pipe->peer_version >= 58)
        return discard_bytes(pipe, Recv::TAIL, P2P_DATA_TAIL_LEN);
    return await_head(pipe);
}

int32_t p2p_pipe_request_data(PEER_PIPE *pipe);
int32_t send_simple(PEER_PIPE *pipe, uint8_t type, int32_t (*builder)(PTL_DEVICE *, char **, uint32_t *));

// Every 120 s a keepalive; a cancelled timer does nothing.
int32_t on_keepalive_timer(const MSG_INFO *info, int32_t result, int16_t, uint32_t, int32_t)
{
    auto *pipe = static_cast<PEER_PIPE *>(info->user_data);
    // The set is asked with the pointer value alone, before anything is read through it.
    if (result == MSG_RESULT_CANCELLED || g_p2p_data_pipe_pipes.count(pipe) == 0)
        return 0;
    Scope scope(pipe);
    if (dead(pipe))
        return 0;
    p2p_data_pipe_check(pipe, send_simple(pipe, P2P_CMD_KEEPALIVE, build_keepalive_cmd));
    return 0;
}

// The default argument stands on this declaration and must not be repeated at the definition
// below.
int32_t start_data(PEER_PIPE *pipe, bool retry = false);

// The one-shot retry of a refused data buffer. Whoever cancels it has
// forgotten its id already, and the pipe may be gone: a cancelled timer
// touches nothing.
int32_t p2p_data_pipe_on_buffer_timer(const MSG_INFO *info, int32_t result, int16_t, uint32_t, int32_t)
{
    auto *pipe = static_cast<PEER_PIPE *>(info->user_data);
    if (result == MSG_RESULT_CANCELLED || g_p2p_data_pipe_pipes.count(pipe) == 0)
        return 0;
    Scope scope(pipe);
    // The timer fires once, so its id is used up; keeping it would make cancel_timers cancel an id
    // that is no longer this pipe's.
    pipe->buffer_timer = -1;
    if (dead(pipe))
        return 0;
    p2p_data_pipe_check(pipe, start_data(pipe, true));
    return 0;
}

// Takes the unit buffer for the first unit of the download range. When the
// data manager is out of buffers, *wait is set and a retry follows in
// 1000 ms; a retry that is refused again marks the pipe as waiting for a
// buffer, one that succeeds clears the mark.
int32_t take_unit_buffer(PEER_PIPE *pipe, bool retry, bool *wait)
{
    *wait = false;
    const RANGE unit{pipe->head.download_range.index, 1};
    pipe->unit_index = unit.index;
    // The file size lets the last unit come out shorter than the others, and unit_done compares
    // against this length.
    pipe->unit_length = static_cast<uint32_t>(range_to_length(&unit, pi_get_file_size(&pipe->head)));
    pipe->unit_received = 0;
    char *buffer = nullptr;
    uint32_t length = pipe->unit_length;
    const int32_t rc = pi_get_data_buffer(&pipe->head, &buffer, &length);
    if (rc == DM_ERR_OUT_OF_MEMORY || rc == DM_ERR_BUFFER_LIMIT) {
        if (retry)
            pipe_set_err_get_buffer(&pipe->head, 1);
        *wait = true;
        // A timer that cannot be started is returned as an error and ends the pipe; without it
        // nothing would wake the waiting receive.
        return start_timer(p2p_data_pipe_on_buffer_timer, 1, P2P_BUFFER_RETRY_MS, 0, pipe, &pipe->buffer_timer);
    }
    if (rc != 0)
        return rc;
    // Data are received directly into this buffer up to unit_length, so a shorter one is given
    // back and treated as an error.
    if (buffer == nullptr || length < pipe->unit_length) {
        if (buffer != nullptr)
            pi_free_data_buffer(&pipe->head, &buffer, length);
        return -1;
    }
    pipe_set_err_get_buffer(&pipe->head, 0);
    pipe->unit_buffer = buffer;
    pipe->unit_buffer_len = length;
    // Remembered now because p2p_pipe_close clears pipe_interface before the buffer can be
    // returned.
    pipe->unit_buffer_table = pipe->head.pipe_interface != nullptr ? pipe->head.pipe_interface->func_table : nullptr;
    return 0;
}

// Receives the data of the request answer just read (data_left bytes);
// retry: called by the buffer retry timer.
int32_t start_data(PEER_PIPE *pipe, bool retry)
{
    const uint32_t d = pipe->data_left;
    // The peer sends the announced bytes whether or not they are wanted, so they must be read off
    // the connection to find the next head. A range of 0 units is what a choke leaves behind.
    if (pipe->cancelling || !pipe->data_valid || pipe->head.download_range.num == 0)
        return discard_bytes(pipe, Recv::DISCARD, d);
    if (pipe->unit_buffer == nullptr) {
        bool wait = false;
        const int32_t rc = take_unit_buffer(pipe, retry, &wait);
        if (rc != 0 || wait) {
            // No receive is started, so the data wait in the connection. data_left keeps the size,
            // and the timer comes back here with the same answer.
            pipe->recv = Recv::NONE;
            return rc;
        }
    }
    // Counted data may not run past the unit: with a unit of 16384 bytes and 16000 received, an
    // answer of 384 fits and one of 385 is an error. unit_received does not exceed unit_length, so
    // the subtraction cannot wrap.
    if (pipe->data_counted && d > pipe->unit_length - pipe->unit_received)
        return -1;
    // Uncounted data go to the same place but do not advance unit_received, so the expected answer
    // later overwrites them. They still must fit in the buffer.
    if (d > pipe->unit_buffer_len - pipe->unit_received)
        return -1;
    pipe->recv = Recv::DATA;
    pipe->data_offset = pipe->unit_received;
    return ptl_recv_data(pipe->device, pipe->unit_buffer + pipe->data_offset, d);
}

// The request answer's fixed part is in.
int32_t begin_request_answer(PEER_PIPE *pipe)
{
    REQUEST_RESP_CMD resp{};
    const int32_t rc = extract_request_resp_cmd(pipe->cmd.data(), pipe->cmd_count, &resp);
    if (rc != 0)
        return rc;
    pipe->data_left = resp.data_len;
    // Widened before multiplying, since a byte position can pass 32 bits: unit 70000 of 65536
    // bytes starts at 4587520000.
    const uint64_t unit_start = static_cast<uint64_t>(pipe->head.download_range.index) * get_data_unit_size();
    // Data count only if they continue the current unit. With units of 16384 bytes, index 3 and
    // 1000 bytes received, the answer must start at 49152 + 1000 = 50152. Answers before version
    // 54 have no position and are taken as being in order.
    pipe->data_counted =
        resp.version < 54 || resp.position == unit_start + (pipe->unit_buffer != nullptr ? pipe->unit_received : 0);
    return start_data(pipe);
}

// A whole unit is in.
int32_t unit_done(PEER_PIPE *pipe)
{
    // The unit belongs to the range being cancelled, so its data are dropped and no request
    // follows; on_cancel_resp starts again.
    if (pipe->cancelling) {
        give_back_unit_buffer(pipe);
        return 0;
    }
    const RANGE unit{pipe->unit_index, 1};
    char *buffer = pipe->unit_buffer;
    const uint32_t length = pipe->unit_length;
    const uint32_t buffer_len = pipe->unit_buffer_len;
    // The pipe lets go of the buffer before pi_put_data. If the pipe is closed during that call,
    // release finds nothing to give back and the buffer is not freed twice.
    pipe->unit_buffer = nullptr;
    pipe->unit_buffer_len = 0;
    pipe->unit_buffer_table = nullptr;
    pipe->unit_received = 0;
    const int32_t rc = pi_put_data(&pipe->head, &unit, &buffer, length, buffer_len, pipe->head.resource);
    // A pointer still set here was not taken over by the data manager, so it is returned, also
    // after an error.
    if (buffer != nullptr)
        pi_free_data_buffer(&pipe->head, &buffer, buffer_len);
    // Storing the unit can lead to the pipe being closed; requesting more would then use a pipe
    // that is finished.
    if (dead(pipe))
        return 0;
    if (rc != 0)
        return rc;
    // The finished unit is the oldest request. If download_range was index 5 with 3 units, it
    // becomes index 6 with 2, and p2p_pipe_request_data can fill the free place.
    if (!pipe->requests.empty())
        pipe->requests.pop_front();
    if (pipe->head.download_range.num > 0) {
        ++pipe->head.download_range.index;
        --pipe->head.download_range.num;
    }
    return p2p_pipe_request_data(pipe);
}

// ---- Commands ----

int32_t on_handshake_resp(PEER_PIPE *pipe)
{
    // Noted before the answer is read, so a busy or refusing peer also settles the encapsulation
    // question.
    encap_note_answer(pipe);
    HANDSHAKE_RESP_CMD resp{};
    if (extract_handshake_resp_cmd(pipe->cmd.data(), pipe->cmd_total, &resp) != 0)
        return P2P_ERR_CMD_MALFORMED;
    if (resp.result == P2P_HANDSHAKE_BUSY)
        return P2P_ERR_HANDSHAKE_BUSY;
    if (resp.result != P2P_HANDSHAKE_OK)
        return P2P_ERR_HANDSHAKE_REFUSED;
    P2P_RESOURCE *res = resource_of(pipe);
    if (res == nullptr)
        return -1;
    // Another peer answering at this address is not the resource's peer (CDN
    // nodes are listed under a placeholder id).
    if (!is_cdn(res->capability) && strncasecmp(resp.peerid, res->peerid, 16) != 0)
        return P2P_ERR_PEER_ID_MISMATCH;
    pipe->peer_public = resp.is_public;
    // A repeated handshake answer must not start a second timer, because there is room for one id
    // only.
    if (pipe->keepalive_timer < 0) {
        const int32_t rc =
            start_timer(on_keepalive_timer, MSG_NOTICE_FOREVER, P2P_KEEPALIVE_MS, 0, pipe, &pipe->keepalive_timer);
        if (rc != 0)
            return rc;
    }
    // The task may have ended while the connection was being made.
    if (g_finder.is_task_exist(res->gcid) == 0)
        return -1;
    return send_simple(pipe, P2P_CMD_INTERESTED, build_interested_cmd);
}

int32_t on_unchoke(PEER_PIPE *pipe)
{
    pipe->ever_unchoked = true;
    set_state(pipe, PIPE_DOWNLOADING);
    // An unchoke can arrive before the peer's ranges are known. Then nothing is requested yet, and
    // on_interested_resp does so when they come.
    if (range_list_size(&pipe->head.can_download_ranges) != 0)
        return p2p_pipe_request_data(pipe);
    return 0;
}

int32_t on_interested_resp(PEER_PIPE *pipe)
{
    P2P_RESOURCE *res = resource_of(pipe);
    // The data manager may not know the size yet; the resource's own value then serves to clip the
    // peer's ranges.
    uint64_t file_size = pi_get_file_size(&pipe->head);
    if (file_size == 0 && res != nullptr)
        file_size = res->file_size;
    const int32_t rc =
        extract_interested_resp_cmd(pipe->cmd.data(), pipe->cmd_total, file_size, &pipe->head.can_download_ranges);
    if (rc != 0)
        return rc;
    // Has to precede the request below, which takes its units from uncomplete_ranges.
    range_list_adjust(&pipe->head.uncomplete_ranges, &pipe->head.can_download_ranges);
    // For peers up to version 57 this answer itself counts as the unchoke.
    if (pipe->peer_version <= 57)
        return on_unchoke(pipe);
    // With requests outstanding nothing is needed here, because unit_done asks for more as each
    // unit finishes.
    if (pipe->head.state == PIPE_DOWNLOADING && pipe->requests.empty())
        return p2p_pipe_request_data(pipe);
    return 0;
}

int32_t on_choke(PEER_PIPE *pipe)
{
    set_state(pipe, PIPE_CHOKED);
    pipe->head.download_range = RANGE{0, 0};
    // The requests are given up. Should data for them still arrive, the empty download_range makes
    // start_data throw them away.
    pipe->requests.clear();
    // Commands are handled between two receives, so nothing is writing into the buffer at this
    // point.
    give_back_unit_buffer(pipe);
    return 0;
}

int32_t on_cancel_resp(PEER_PIPE *pipe)
{
    if (extract_cancel_resp_cmd(pipe->cmd.data(), pipe->cmd_total) != 0)
        return P2P_ERR_CMD_MALFORMED;
    // What the buffer holds belongs to the cancelled range. Both flags are then reset before the
    // request, which would do nothing while cancelling is set.
    give_back_unit_buffer(pipe);
    pipe->cancelling = false;
    pipe->data_valid = true;
    return p2p_pipe_request_data(pipe);
}

// A whole command other than a request answer.
int32_t handle_recv_cmd(PEER_PIPE *pipe, uint8_t type)
{
    // Each case returns 0 or an error that ends the pipe through p2p_data_pipe_check; the callers
    // start the next receive.
    switch (type) {
    case P2P_CMD_HANDSHAKE:
        return send_handshake_resp(pipe, P2P_HANDSHAKE_ALREADY_DONE);
    case P2P_CMD_HANDSHAKE_RESP:
        return on_handshake_resp(pipe);
    case P2P_CMD_INTERESTED:
        return send_simple(pipe, P2P_CMD_INTERESTED_RESP, build_interested_resp_cmd);
    case P2P_CMD_INTERESTED_RESP:
        return on_interested_resp(pipe);
    case P2P_CMD_CANCEL:
        return send_simple(pipe, P2P_CMD_CANCEL_RESP, build_cancel_resp_cmd);
    case P2P_CMD_CANCEL_RESP:
        return on_cancel_resp(pipe);
    case P2P_CMD_112:
        return P2P_ERR_PEER_CMD_112;
    case P2P_CMD_CHOKE:
        return on_choke(pipe);
    case P2P_CMD_UNCHOKE:
        return on_unchoke(pipe);
    case P2P_CMD_FIN:
        return send_simple(pipe, P2P_CMD_FIN_RESP, build_fin_resp_cmd);
    default:
        return 0;  // keepalive, a peer's request, fin answer and unknown types
    }
}

// The head is in: read the rest of the command.
int32_t on_head(PEER_PIPE *pipe)
{
    P2P_CMD_HEAD head{};
    const int32_t rc = p2p_read_cmd_head(pipe->cmd.data(), pipe->cmd_count, &head);
    pipe->peer_version = head.version;
    if (rc != 0)
        return -1;
    // length counts from the type byte, which is byte 8. A bare command has length 1 and a total
    // of 9, the head alone; length 5 gives 13, so 4 bytes remain to be read.
    pipe->cmd_total = head.length + 8;
    // Its data are to land in the unit buffer and not in cmd, so the fixed part is read in small
    // steps instead of the whole command.
    if (head.type == P2P_CMD_REQUEST_RESP)
        return recv_cmd_bytes(pipe, Recv::RESP_RESULT, 1);
    if (pipe->cmd_total < pipe->cmd_count)
        return -1;
    if (pipe->cmd_total == pipe->cmd_count) {
        const int32_t handled = handle_recv_cmd(pipe, head.type);
        // A handler can end the pipe and still return 0, and no receive may be started on it then.
        if (handled != 0 || dead(pipe))
            return handled;
        return await_head(pipe);
    }
    return recv_cmd_bytes(pipe, Recv::REST, pipe->cmd_total - pipe->cmd_count);
}

int32_t on_cmd_bytes(PEER_PIPE *pipe, uint32_t had)
{
    // A receive may deliver less than was asked for. Each state below therefore checks the running
    // count and asks for the missing rest under the same state.
    pipe->cmd_count += had;
    switch (pipe->recv) {
    case Recv::HEAD:
        if (pipe->cmd_count < P2P_CMD_HEAD_LEN)
            return recv_cmd_bytes(pipe, Recv::HEAD, P2P_CMD_HEAD_LEN - pipe->cmd_count);
        return on_head(pipe);
    case Recv::REST: {
        if (pipe->cmd_count < pipe->cmd_total)
            return recv_cmd_bytes(pipe, Recv::REST, pipe->cmd_total - pipe->cmd_count);
        // Byte 8 is the type, still in place from the head.
        const int32_t handled = handle_recv_cmd(pipe, static_cast<uint8_t>(pipe->cmd[8]));
        if (handled != 0 || dead(pipe))
            return handled;
        return await_head(pipe);
    }
    case Recv::RESP_RESULT:
        // The byte just after the head is the result; with a failed answer the fixed fields and
        // data are not read.
        if (pipe->cmd[P2P_CMD_HEAD_LEN] != 0)
            return P2P_ERR_REQUEST_RESP_FAILED;
        // The 12 bytes are an 8-byte position and a 4-byte data length. Older peers send neither,
        // so their data start right here.
        if (pipe->peer_version >= 54)
            return recv_cmd_bytes(pipe, Recv::RESP_FIXED, 12);
        return begin_request_answer(pipe);
    case Recv::RESP_FIXED:
        // The complete fixed part is 9 + 1 + 12 = 22 bytes.
        if (pipe->cmd_count < P2P_CMD_HEAD_LEN + 13)
            return recv_cmd_bytes(pipe, Recv::RESP_FIXED, P2P_CMD_HEAD_LEN + 13 - pipe->cmd_count);
        return begin_request_answer(pipe);
    default:
        return -1;
    }
}

int32_t on_data_bytes(PEER_PIPE *pipe, uint32_t had)
{
    // Keeps data_left from wrapping below 0 if more is reported than was asked for.
    had = std::min(had, pipe->data_left);
    pipe->data_left -= had;
    pipe->data_offset += had;
    // Speed covers uncounted and discarded bytes too, as it measures the connection and not the
    // progress of the file.
    add_speed_record_at(&pipe->speed, had, asyn_frame_now_ms());
    if (pipe->data_counted) {
        // Moved forward with each useful delivery, so it holds the time of the latest progress and
        // not just the start of the state.
        pipe->head.downloading_since_time = asyn_frame_now_ms();
        pipe->unit_received += had;
    }
    if (pipe->data_left > 0) {
        // A short delivery: the rest follows at the same place.
        pipe->recv = Recv::DATA;
        // For example, of 1000 bytes at offset 0 a delivery of 400 leaves 600 to be received at
        // offset 400.
        return ptl_recv_data(pipe->device, pipe->unit_buffer + pipe->data_offset, pipe->data_left);
    }
    // A unit may be made up of several answers; after one that leaves it unfinished the buffer
    // stays and the next answer continues it.
    if (pipe->data_counted && pipe->unit_received == pipe->unit_length) {
        const int32_t rc = unit_done(pipe);
        if (rc != 0 || dead(pipe))
            return rc;
    }
    return after_data(pipe);
}

int32_t on_discard_bytes(PEER_PIPE *pipe, uint32_t had)
{
    if (pipe->recv == Recv::TAIL)
        return await_head(pipe);
    had = std::min(had, pipe->data_left);
    pipe->data_left -= had;
    add_speed_record_at(&pipe->speed, had, asyn_frame_now_ms());
    if (pipe->data_left > 0)
        return discard_bytes(pipe, Recv::DISCARD, pipe->data_left);
    return after_data(pipe);
}

// ---- Requesting ----

int32_t p2p_pipe_request_data(PEER_PIPE *pipe)
{
    // Callers need not check these states themselves: in each of them the call does nothing and
    // reports success.
    if (pipe->cancelling || pipe->head.state == PIPE_CHOKED || dead(pipe))
        return 0;
    RANGE_NODE *node = nullptr;
    range_list_get_head_node(&pipe->head.uncomplete_ranges, &node);
    // Nothing is left to ask for, though earlier requests may still be unanswered; the data
    // manager is told so that it can assign more.
    if (node == nullptr || node->range.num == 0)
        return pi_notify_dispatch_data_finish(&pipe->head);
    RANGE head_range = node->range;
    RANGE &download = pipe->head.download_range;
    // download_range can describe one unbroken run only. With units 5 to 7 outstanding, unit 8 can
    // be added but unit 20 has to wait until the earlier requests are done.
    if (!pipe->requests.empty() && download.index + download.num != head_range.index)
        return 0;  // requests stay contiguous
    if (download.num == 0)
        download = RANGE{head_range.index, 0};
    const uint64_t file_size = pi_get_file_size(&pipe->head);
    const uint32_t unit_size = get_data_unit_size();
    RANGE taken{head_range.index, 0};
    // Fills up to the limit, one unit per request, so that the peer has the next request at hand
    // while it answers the current one.
    while (pipe->requests.size() < P2P_MAX_OUTSTANDING_REQUESTS && head_range.num > 0) {
        const RANGE unit{head_range.index, 1};
        REQUEST_CMD cmd{static_cast<uint64_t>(unit.index) * unit_size, range_to_length(&unit, file_size)};
        char *buffer = nullptr;
        uint32_t size = 0;
        int32_t rc = build_request_cmd(&cmd, pipe->device, &buffer, &size);
        if (rc == 0)
            rc = send_cmd(pipe, P2P_CMD_REQUEST, buffer, size);
        if (rc != 0) {
            // Units whose requests went out before the failure leave the list all the same, so
            // that they are not listed as still to be requested.
            if (taken.num > 0)
                range_list_delete_range(&pipe->head.uncomplete_ranges, &taken, nullptr, nullptr);
            return rc;
        }
        pipe->head.downloading_since_time = asyn_frame_now_ms();
        // The request list and download_range grow together; unit_done shortens them together from
        // the front.
        pipe->requests.push_back(unit);
        ++download.num;
        ++taken.num;
        ++head_range.index;
        --head_range.num;
    }
    if (taken.num > 0)
        range_list_delete_range(&pipe->head.uncomplete_ranges, &taken, nullptr, nullptr);
    return 0;
}

// ---- Transfer-layer callbacks ----

int32_t cb_connect(PTL_DEVICE *device, int32_t errcode)
{
    PEER_PIPE *pipe = owner_of(device);
    if (pipe == nullptr)
        return 0;
    Scope scope(pipe);
    if (dead(pipe))
        return 0;
    if (errcode == PTL_ERR_TCP_CONNECT_FAILED && !pipe->udt_retried) {
        // The peer cannot be reached over TCP: once, try its UDP port over
        // reliable UDP; the outcome comes back here.
        pipe->udt_retried = true;
        P2P_RESOURCE *res = resource_of(pipe);
        const int32_t rc = res != nullptr ? ptl_reconnect_over_udt(device, res->peerid, res->ip,
                                                                   static_cast<uint16_t>(res->udp_port))
                                          : P2P_ERR_NOT_P2P_PIPE;
        p2p_data_pipe_check(pipe, rc);
        return 0;
    }
    if (errcode != 0) {
        p2p_pipe_handle_error(pipe, errcode);
        return 0;
    }
    // Known only once connected. It decides whether a later loss or answer counts for the HTTP
    // trial.
    pipe->encapsulated = device->kind == PTL_DEVICE_KIND_TCP && device->device != nullptr &&
                         static_cast<TCP_DEVICE *>(device->device)->encapsulated;
    set_state(pipe, PIPE_CHOKED);
    // The receive for the answer is in place before the handshake goes out. The pipe stays choked
    // until the peer allows requests.
    int32_t rc = await_head(pipe);
    if (rc == 0)
        rc = send_handshake(pipe);
    p2p_data_pipe_check(pipe, rc);
    return 0;
}

int32_t cb_send(PTL_DEVICE *device, int32_t errcode, uint32_t)
{
    PEER_PIPE *pipe = owner_of(device);
    if (pipe == nullptr)
        return 0;
    Scope scope(pipe);
    // Cleared even for a pipe that is dead, because the buffer no longer belongs to anyone here.
    pipe->in_flight = SEND_RECORD{};  // the device freed the buffer
    if (dead(pipe))
        return 0;
    if (errcode != 0) {
        p2p_pipe_handle_error(pipe, errcode);
        return 0;
    }
    // One command per completed send, from the first queue that has any; its own completion brings
    // the next.
    for (auto &list : pipe->queue) {
        if (list.empty())
            continue;
        const SEND_RECORD next = list.front();
        list.pop_front();
        p2p_data_pipe_check(pipe, send_now(pipe, next));
        break;
    }
    return 0;
}

// Wraps the three receive steps in the same checks. Step returns 0 or an error code, and an error
// ends the pipe.
template <int32_t (*Step)(PEER_PIPE *, uint32_t)> int32_t cb_recv(PTL_DEVICE *device, int32_t errcode, uint32_t had)
{
    PEER_PIPE *pipe = owner_of(device);
    if (pipe == nullptr)
        return 0;
    Scope scope(pipe);
    if (dead(pipe))
        return 0;
    if (errcode != 0) {
        p2p_pipe_handle_error(pipe, errcode);
        return 0;
    }
    p2p_data_pipe_check(pipe, Step(pipe, had));
    return 0;
}

int32_t cb_closed(PTL_DEVICE *device)
{
    PEER_PIPE *pipe = owner_of(device);
    if (pipe == nullptr)
        return 0;
    Scope scope(pipe);
    // The Scope above is still counted, so release leaves the record alone and the destructor of
    // the Scope deletes it.
    release(pipe);
    return 0;
}

const PTL_CALLBACK_TABLE kCallbacks = {cb_connect,
                                       cb_send,
                                       cb_recv<on_cmd_bytes>,
                                       cb_recv<on_data_bytes>,
                                       cb_recv<on_discard_bytes>,
                                       cb_closed};

// Answers the resource query module's question about this side's ports and capability.
int32_t transfer_facts(RES_QUERY_TRANSFER_FACTS *facts)
{
    facts->p2p_capability = get_p2p_capability();
    facts->tcp_port = ptl_get_local_tcp_port();
    facts->udp_port = ptl_get_local_udp_port();
    return 0;
}

int32_t create_pipe(void *data_manager, RESOURCE *resource, DATA_PIPE **out, PTL_DEVICE *device)
{
    // With a null device a new one is made for an outgoing connection; otherwise the given one is
    // adopted. If init_pipe_info fails, a given device is untouched and stays with the caller.
    if (out == nullptr || peer_of(resource) == nullptr)
        return P2P_ERR_NOT_P2P_PIPE;
    *out = nullptr;
    auto *pipe = new PEER_PIPE();
    int32_t rc = init_pipe_info(&pipe->head, P2P_PIPE, resource, data_manager);
    if (rc != 0) {
        delete pipe;
        return rc;
    }
    // Must come before the device is made or adopted, because owner_of ignores callbacks for a
    // pipe that is not in the set.
    g_p2p_data_pipe_pipes.insert(pipe);
    if (device == nullptr) {
        rc = ptl_create_device(&device, pipe, &kCallbacks);
        if (rc != 0) {
            p2p_data_pipe_free_record(pipe);
            return rc;
        }
    } else {
        ptl_device_set_owner(device, pipe, &kCallbacks);
    }
    pipe->device = device;
    pipe->cmd.resize(CMD_BUFFER_SIZE);
    init_speed_calculator_at(&pipe->speed, asyn_frame_now_ms());
    // The top bit is always set, so the id lies between 0x80000000 and 0xFFFFFFFF and is never 0.
    pipe->conn_id = static_cast<uint32_t>(mw_rand()) | 0x80000000u;
    *out = &pipe->head;
    return 0;
}

}  // namespace

// ---- Module ----------------------------------------------------------------------

int32_t init_p2p_module()
{
    g_encap_lost_peers.clear();
    g_encap_trial = false;
    ptl_regiest_p2p_accept_func(p2p_handle_passive_accept);
    res_query_set_transfer_facts_source(transfer_facts);
    return 0;
}

int32_t uninit_p2p_module()
{
    // Pipes their owners closed that still wait for their connection to
    // close: the transfer layer stops before this module and has closed the
    // connections by now; the device records and the pipes are left to free.
    const std::vector<PEER_PIPE *> left(g_p2p_data_pipe_pipes.begin(), g_p2p_data_pipe_pipes.end());
    // Walks a copy, since release takes pipes out of the set. Pipes that were not closed remain
    // with their owners.
    for (PEER_PIPE *pipe : left) {
        if (pipe->closed)
            release(pipe);
    }
    res_query_set_transfer_facts_source(nullptr);
    ptl_regiest_p2p_accept_func(nullptr);
    g_encap_lost_peers.clear();
    g_encap_trial = false;
    return 0;
}

// Replaces the whole table by value, so the caller's record need not outlive the call; null brings
// the default functions back.
void p2p_set_task_finder(const P2P_TASK_FINDER *finder) { g_finder = finder != nullptr ? *finder : kDefaultFinder; }

// ---- Resources ---------------------------------------------------------------------

int32_t p2p_resource_create(RESOURCE **resource, const char *peer_id, const uint8_t *gcid, uint64_t file_size,
                            uint8_t capability, uint32_t ip, uint16_t tcp_port, uint16_t udp_port, uint8_t level,
                            uint32_t from)
{
    if (resource == nullptr)
        return P2P_ERR_NOT_P2P_PIPE;
    *resource = nullptr;
    if (peer_id == nullptr)
        return P2P_ERR_NOT_P2P_PIPE;
    auto *res = new P2P_RESOURCE();
    init_resource_info(&res->head, PEER_RESOURCE);
    // From here on peer_of accepts the resource; p2p_resource_destroy takes it out again.
    g_resources.insert(res);
    // Copies at most 16 bytes and no terminator, so readers of peerid must limit themselves to 16.
    std::memcpy(res->peerid, peer_id, strnlen(peer_id, 16));
    if (gcid != nullptr)
        std::memcpy(res->gcid, gcid, sizeof res->gcid);
    res->file_size = file_size;
    res->capability = capability;
    res->ip = ip;
    res->tcp_port = tcp_port;
    res->udp_port = udp_port;
    res->level = level;
    res->from = static_cast<uint8_t>(from);
    set_resource_level(&res->head, level);
    *resource = &res->head;
    return 0;
}

int32_t p2p_resource_destroy(RESOURCE *resource)
{
    P2P_RESOURCE *res = peer_of(resource);
    if (res == nullptr)
        return -1;
    // Taken out of the set before the delete, so a later lookup of this address does not find a
    // deleted record. Pipes must have let go of the resource by then.
    g_resources.erase(res);
    uninit_resource_info(&res->head);
    delete res;
    return 0;
}

int32_t p2p_get_ip_port(RESOURCE *resource, uint32_t *ip, uint16_t *tcp_port)
{
    P2P_RESOURCE *res = peer_of(resource);
    if (res == nullptr || ip == nullptr || tcp_port == nullptr)
        return P2P_ERR_NOT_P2P_PIPE;
    *ip = res->ip;
    *tcp_port = static_cast<uint16_t>(res->tcp_port);
    return 0;
}

uint32_t p2p_get_res_level(RESOURCE *resource)
{
    P2P_RESOURCE *res = peer_of(resource);
    return res != nullptr ? res->level : 0;
}

int32_t is_peer_res_equal(RESOURCE *a, RESOURCE *b)
{
    P2P_RESOURCE *x = peer_of(a);
    P2P_RESOURCE *y = peer_of(b);
    // Two resources are equal when content id, file size and peer id match, the peer id without
    // regard to case. Address and ports do not count, so one peer seen at two addresses is the
    // same.
    if (x == nullptr || y == nullptr)
        return 0;
    return std::memcmp(x->gcid, y->gcid, sizeof x->gcid) == 0 && x->file_size == y->file_size &&
                   strncasecmp(x->peerid, y->peerid, 16) == 0
               ? 1
               : 0;
}

int32_t p2p_resource_copy_lack_info(RESOURCE *dst, RESOURCE *src)
{
    P2P_RESOURCE *to = peer_of(dst);
    P2P_RESOURCE *from = peer_of(src);
    if (to == nullptr || from == nullptr)
        return 0;
    // Refreshes what can change about a peer. The identifying fields and the origin of the target
    // stay as they are; the result is 1 when copied, 0 when either side is no peer.
    to->capability = from->capability;
    to->level = from->level;
    set_resource_level(&to->head, from->level);
    to->ip = from->ip;
    to->tcp_port = from->tcp_port;
    to->udp_port = from->udp_port;
    return 1;
}

int32_t get_peer_hash_value(const char *peer_id, uint32_t ip, uint16_t tcp_port, uint32_t *hash)
{
    // The key has a fixed layout of 16 id bytes, 4 address bytes and 2 port bytes, so a shorter id
    // is refused.
    if (peer_id == nullptr || hash == nullptr || strnlen(peer_id, 16) != 16)
        return -1;
    uint8_t key[22];
    std::memcpy(key, peer_id, 16);
    std::memcpy(key + 16, &ip, 4);  // network order as held
    // Low byte first: port 8080 is 0x1F90 and gives 0x90, then 0x1F.
    key[20] = static_cast<uint8_t>(tcp_port & 0xFF);
    key[21] = static_cast<uint8_t>(tcp_port >> 8);
    uint32_t h = 0;
    for (uint8_t byte : key) {
        // Each byte counts as a signed 8-bit value.
        h = (h << 4) + static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(byte)));
        // The top four bits are folded into bits 4 to 7 and cleared, so the next shift loses
        // nothing. For h = 0x12345678, g is 0x10000000, and h becomes 0x02345668.
        const uint32_t g = h & 0xF0000000u;
        if (g != 0)
            h = (h ^ (g >> 24)) & ~g;
    }
    *hash = h & 0x7FFFFFFFu;
    return 0;
}

int32_t get_peer_res_hash_value(RESOURCE *resource, uint32_t *hash)
{
    P2P_RESOURCE *res = peer_of(resource);
    if (res == nullptr)
        return -1;
    return get_peer_hash_value(res->peerid, res->ip, static_cast<uint16_t>(res->tcp_port), hash);
}

int32_t p2p_get_from(RESOURCE *resource, uint32_t *from)
{
    if (from == nullptr)
        return P2P_ERR_NOT_P2P_PIPE;
    P2P_RESOURCE *res = peer_of(resource);
    *from = res != nullptr ? res->from : FROM_OTHER_KIND;
    return 0;
}

int32_t p2p_get_capability(RESOURCE *resource, uint8_t *capability)
{
    if (capability == nullptr)
        return P2P_ERR_NOT_P2P_PIPE;
    P2P_RESOURCE *res = peer_of(resource);
    *capability = res != nullptr ? res->capability : 0;
    return 0;
}

int32_t p2p_is_cdn_resource(RESOURCE *resource)
{
    P2P_RESOURCE *res = peer_of(resource);
    return res != nullptr && is_cdn(res->capability) != 0 ? 1 : 0;
}

// ---- Pipes -------------------------------------------------------------------------

int32_t p2p_pipe_create(void *data_manager, RESOURCE *resource, DATA_PIPE **pipe)
{
    return create_pipe(data_manager, resource, pipe, nullptr);
}

int32_t p2p_pipe_create_on_device(void *data_manager, RESOURCE *resource, DATA_PIPE **pipe, PTL_DEVICE *device)
{
    // Without this check create_pipe would take the null as a wish for a new outgoing device.
    if (device == nullptr)
        return P2P_ERR_NOT_P2P_PIPE;
    return create_pipe(data_manager, resource, pipe, device);
}

int32_t p2p_pipe_open(DATA_PIPE *pipe)
{
    PEER_PIPE *p = p2p_data_pipe_pipe_of(pipe);
    if (p == nullptr)
        return P2P_ERR_NOT_P2P_PIPE;
    if (p->closed)
        return P2P_ERR_PIPE_CLOSED;
    P2P_RESOURCE *res = resource_of(p);
    if (res == nullptr)
        return P2P_ERR_NOT_P2P_PIPE;
    // Covers callbacks that run during ptl_connect; p is still used after it returns.
    Scope scope(p);
    set_state(p, PIPE_CONNECTING);
    // Success only means that the attempt has started; its outcome arrives in cb_connect. A
    // failure is both returned and recorded as PIPE_FAILURE.
    const int32_t rc = ptl_connect(p->device, res->capability, res->gcid, res->file_size, res->peerid, res->ip,
                                   static_cast<uint16_t>(res->tcp_port), static_cast<uint16_t>(res->udp_port));
    if (rc != 0)
        p2p_pipe_handle_error(p, rc);
    return rc;
}

int32_t p2p_pipe_close(DATA_PIPE *pipe)
{
    PEER_PIPE *p = p2p_data_pipe_pipe_of(pipe);
    if (p == nullptr)
        return P2P_ERR_NOT_P2P_PIPE;
    if (p->closed)
        return P2P_ERR_PIPE_CLOSED;
    Scope scope(p);
    // Set before anything else, so a callback arriving during the close finds a dead pipe and does
    // no work.
    p->closed = true;
    // The caller may destroy the resource as soon as this returns, while the pipe may still be
    // waiting for its device.
    p->head.resource = nullptr;
    p->head.state = PIPE_FAILURE;
    dp_set_pipe_interface(&p->head, nullptr);
    cancel_timers(p);
    // The device can go on receiving into the unit buffer until its cancelled
    // operations have reported: the buffer stays with the pipe until the
    // device has closed (release gives it back to the table it came from).
    if (p->device == nullptr || ptl_close_device(p->device) != PTL_ERR_CLOSE_PENDING)
        release(p);
    return 0;
}

int32_t p2p_pipe_change_ranges(DATA_PIPE *pipe, const RANGE *range, uint32_t cancel_flag)
{
    PEER_PIPE *p = p2p_data_pipe_pipe_of(pipe);
    if (p == nullptr || range == nullptr)
        return P2P_ERR_NOT_P2P_PIPE;
    if (p->head.state != PIPE_DOWNLOADING || dead(p))
        return 0;
    Scope scope(p);
    const RANGE &download = p->head.download_range;
    // The current download is kept if it starts at the same unit and reaches at most 2 units
    // further. With 5 units outstanding from index 10, a new range of 3 units from 10 changes
    // nothing, while one of 2 units does.
    if (download.num != 0 && download.index == range->index && download.num <= range->num + 2)
        return 0;
    range_list_clear(&p->head.uncomplete_ranges);
    range_list_add_range(&p->head.uncomplete_ranges, range, nullptr, nullptr);
    // The new range is already stored, and on_cancel_resp requests it when the running cancel is
    // answered.
    if (p->cancelling)
        return 0;
    int32_t rc = 0;
    if (cancel_flag == 0) {
        // Outstanding requests stay valid here, and a range that does not continue them waits
        // until they are finished.
        rc = p2p_pipe_request_data(p);
    } else {
        rc = send_simple(p, P2P_CMD_CANCEL, build_cancel_cmd);
        p->requests.clear();
        p->cancelling = true;
        p->head.download_range = RANGE{0, 0};
        // Only the count is reset. The device may still be writing the current answer into the
        // buffer, so it is given back later, by unit_done or on_cancel_resp.
        p->unit_received = 0;
        p->data_valid = false;
    }
    if (rc != 0)
        p2p_pipe_handle_error(p, rc);
    return rc;
}

int32_t p2p_pipe_get_speed(DATA_PIPE *pipe)
{
    PEER_PIPE *p = p2p_data_pipe_pipe_of(pipe);
    if (p == nullptr)
        return P2P_ERR_NOT_P2P_PIPE;
    uint32_t speed = 0;
    calculate_speed_at(&p->speed, &speed, asyn_frame_now_ms());
    pipe->speed = speed;
    // max_speed keeps the highest value measured by these calls, so peaks between two calls are
    // not seen.
    pipe->max_speed = std::max(pipe->max_speed, speed);
    return 0;
}

PTL_DEVICE *p2p_pipe_get_device(DATA_PIPE *pipe)
{
    PEER_PIPE *p = p2p_data_pipe_pipe_of(pipe);
    return p != nullptr ? p->device : nullptr;
}

int32_t p2p_is_ever_unchoke(DATA_PIPE *pipe)
{
    PEER_PIPE *p = p2p_data_pipe_pipe_of(pipe);
    return p != nullptr && p->ever_unchoked ? 1 : 0;
}

uint32_t p2p_pipe_live_count() { return static_cast<uint32_t>(g_p2p_data_pipe_pipes.size()); }

// ---- Incoming connections ---------------------------------------------------------------

int32_t p2p_handle_passive_accept(PTL_ACCEPT_DATA *accept_data, char *cmd, uint32_t cmd_len)
{
    HANDSHAKE_CMD hs{};
    int32_t rc = extract_handshake_cmd(cmd, cmd_len, &hs);
    if (rc != 0)
        return rc;
    // The type is checked here because extracting the handshake fields does not stand in for it.
    if (cmd_len < P2P_CMD_HEAD_LEN || static_cast<uint8_t>(cmd[8]) != P2P_CMD_HANDSHAKE)
        return P2P_ERR_CMD_MALFORMED;
    if (g_finder.is_task_exist(hs.gcid) == 0)
        return 0;
    int32_t file_index = -1;
    CONNECT_MANAGER *manager = g_finder.get_connect_manager(hs.gcid, &file_index);
    // An unknown task or a paused one is not an error: the function returns 0 without taking the
    // device out of accept_data.
    if (manager == nullptr || g_finder.is_pause_pipes(manager) != 0)
        return 0;
    RESOURCE *resource = nullptr;
    // Address, ports and capability are left at 0; the peer is identified by its id, the content
    // id and the file size.
    rc = p2p_resource_create(&resource, hs.peerid, hs.gcid, hs.file_size, 0, 0, 0, 0, 0, P2P_FROM_PASSIVE);
    if (rc != 0)
        return rc;
    resource->retry_times = 0;
    // From here on this function must dispose of the connection on each failing path. The resource
    // is made first, so a failure there leaves the connection where it was.
    PTL_DEVICE *device = ptl_accept_take_device(accept_data);
    if (device == nullptr) {
        p2p_resource_destroy(resource);
        return P2P_ERR_NOT_P2P_PIPE;
    }
    DATA_PIPE *pipe = nullptr;
    rc = create_pipe(nullptr, resource, &pipe, device);
    if (rc != 0) {
        // Nobody owns the connection any more: close it without callbacks.
        ptl_device_set_owner(device, nullptr, nullptr);
        if (ptl_close_device(device) == 0)
            ptl_destroy_device(device);
        p2p_resource_destroy(resource);
        return rc;
    }
    PEER_PIPE *p = p2p_data_pipe_pipe_of(pipe);
    if (g_finder.add_passive_peer(manager, file_index, resource, pipe) != 0) {
        // The pipe goes before the resource it points to. When the manager accepts the peer, both
        // belong to the manager instead.
        p2p_pipe_close(pipe);
        p2p_resource_destroy(resource);
        return 0;
    }
    Scope scope(p);
    // The handshake was read before this pipe existed, so on_head did not see its version.
    p->peer_version = hs.version;
    set_state(p, PIPE_CHOKED);
    rc = await_head(p);
    if (rc == 0)
        rc = send_handshake_resp(p, P2P_HANDSHAKE_OK);
    if (rc == 0)
        rc = send_simple(p, P2P_CMD_INTERESTED, build_interested_cmd);
    p2p_data_pipe_check(p, rc);
    return 0;
}
