#include "common/asyn_frame/socket_reactor.h"

#include <cstdio>

#include "common/asyn_frame/device_handler.h"
#include "common/asyn_frame/device_reactor.h"
#include "common/asyn_frame/selector.h"
#include "common/common/critical_error.h"
#include "common/common/errcode.h"
#include "common/common/set.h"
#include "common/interface/os_mem.h"
#include "common/interface/os_socket.h"
#include "common/interface/os_task.h"

namespace {

struct SocketReactor {
    bool started = false;
    DEVICE_REACTOR reactor;
    SELECTOR *selector = nullptr;
    SET nodes;  // SOCKET_NODE records by socket number (frame thread only)
    SLAB *node_slab = nullptr;
    TASK_ID thread{};
    THREAD_STATE state{THREAD_STATE_STARTING};
    bool thread_live = false;  // the thread runs (frame thread's view)
    // Held by the reactor thread while it decides to run an operation and
    // runs it: once the frame has marked an operation withdrawn and passed
    // through this lock, the thread never touches that operation's buffer
    // again (fence_socket_reactor).
    TASK_LOCK run_lock;
    uint32_t completed = 0;  // completions handed back (reactor thread)
};

SocketReactor g_socket_reactor;

enum class Side { kNone, kRead, kWrite };

Side side_of(const MSG *msg)
{
    switch (msg->info.operation_type) {
    case OP_TYPE_ACCEPT:
    case OP_TYPE_RECV:
    case OP_TYPE_RECVFROM: return Side::kRead;
    case OP_TYPE_SEND:
    case OP_TYPE_SENDTO:
    case OP_TYPE_CONNECT: return Side::kWrite;
    default: return Side::kNone;
    }
}

int32_t compare_nodes(void *a, void *b)
{
    const int32_t x = static_cast<SOCKET_NODE *>(a)->socket;
    const int32_t y = static_cast<SOCKET_NODE *>(b)->socket;
    return x < y ? -1 : (x > y ? 1 : 0);
}

// ---- Queues of a socket (reactor thread) ----

MSG *&head_of(SOCKET_NODE *node, Side side) { return side == Side::kRead ? node->read_head : node->write_head; }
MSG *&tail_of(SOCKET_NODE *node, Side side) { return side == Side::kRead ? node->read_tail : node->write_tail; }

void queue_append(SOCKET_NODE *node, Side side, MSG *msg)
{
    msg->reactor_next = nullptr;
    if (tail_of(node, side) != nullptr)
        tail_of(node, side)->reactor_next = msg;
    else
        head_of(node, side) = msg;
    tail_of(node, side) = msg;
}

MSG *queue_take_head(SOCKET_NODE *node, Side side)
{
    MSG *msg = head_of(node, side);
    if (msg == nullptr)
        return nullptr;
    head_of(node, side) = msg->reactor_next;
    if (head_of(node, side) == nullptr)
        tail_of(node, side) = nullptr;
    msg->reactor_next = nullptr;
    return msg;
}

bool queue_remove(SOCKET_NODE *node, Side side, MSG *msg)
{
    MSG *prev = nullptr;
    for (MSG *m = head_of(node, side); m != nullptr; prev = m, m = m->reactor_next) {
        if (m != msg)
            continue;
        if (prev == nullptr)
            head_of(node, side) = m->reactor_next;
        else
            prev->reactor_next = m->reactor_next;
        if (tail_of(node, side) == m)
            tail_of(node, side) = prev;
        m->reactor_next = nullptr;
        return true;
    }
    return false;
}

int32_t socket_reactor_complete(int32_t result, MSG *msg)
{
    ++g_socket_reactor.completed;
    return notice_complete_event(&g_socket_reactor.reactor, result, msg);
}

// Makes the socket's channel ask for what its queues wait for: reading while
// the read queue is not empty, writing while the write queue is not empty.
int32_t update_channel(SOCKET_NODE *node)
{
    SELECTOR *sel = g_socket_reactor.selector;
    const uint32_t interest =
        (node->read_head != nullptr ? SELECTOR_READ : 0u) | (node->write_head != nullptr ? SELECTOR_WRITE : 0u);
    if (interest == 0) {
        if (node->channel >= 0) {
            const int32_t rc = del_a_channel(sel, node->channel, node->socket);
            node->channel = -1;
            return rc;
        }
        return SUCCESS;
    }
    if (node->channel >= 0)
        return modify_a_channel(sel, node->channel, node->socket, interest, node);
    return add_a_channel(sel, node->socket, interest, node, &node->channel);
}

// A socket the kernel will not watch (not a socket, closed meanwhile): its
// queued operations fail with that error rather than the reactor.
int32_t fail_queued(SOCKET_NODE *node, int32_t error)
{
    for (;;) {
        MSG *msg = queue_take_head(node, Side::kRead);
        if (msg == nullptr)
            msg = queue_take_head(node, Side::kWrite);
        if (msg == nullptr)
            return SUCCESS;
        const bool last = node->read_head == nullptr && node->write_head == nullptr;
        if (last && node->channel >= 0) {
            del_a_channel(g_socket_reactor.selector, node->channel, node->socket);
            node->channel = -1;
        }
        // Once its last operation is handed back the node is the frame's
        // again (it may free it at once): touch it no more.
        const int32_t rc = socket_reactor_complete(error, msg);
        if (rc != SUCCESS || last)
            return rc;
    }
}

int32_t channel_changed(SOCKET_NODE *node)
{
    const int32_t rc = update_channel(node);
    if (rc == SUCCESS || rc == MW_ERR_SELECTOR_FULL)
        return rc;
    return fail_queued(node, rc);
}

bool withdrawn(const MSG *msg)
{
    const uint8_t s = msg->state.load();
    return s == MSG_CANCELLED || s == MSG_TIMEOUT;
}

// Runs one attempt of an operation unless it has been withdrawn; the first
// attempt since arming is told so. False (nothing run) for a withdrawn one.
// The check and the attempt hold the run lock together, so a withdrawal
// followed by a fence is never overtaken by an attempt that saw the old
// state.
bool try_attempt(MSG *msg, int32_t *finished, int32_t *result)
{
    mw_task_lock(&g_socket_reactor.run_lock);
    const bool run = !withdrawn(msg);
    if (run) {
        *finished = msg->attempted ? 0 : 1;
        msg->attempted = true;
        *result = handle_msg(msg, finished);
    }
    mw_task_unlock(&g_socket_reactor.run_lock);
    return run;
}

// A ready side of a socket: run its head; a finished (or withdrawn) head
// leaves the queue and completes.
int32_t run_head(SOCKET_NODE *node, Side side)
{
    MSG *msg = head_of(node, side);
    if (msg == nullptr)
        return MW_ERR_SOCKET_NO_OPERATION;
    int32_t finished = 1;
    int32_t result = MSG_RESULT_TIMEOUT;
    // A withdrawn operation is not run again: a receive would swallow data
    // its caller never sees, and its buffer may be gone.
    if (!try_attempt(msg, &finished, &result))
        finished = 1;
    if (!finished && !withdrawn(msg))
        return SUCCESS;
    queue_take_head(node, side);
    int32_t rc = channel_changed(node);
    if (rc != SUCCESS)
        return rc;
    return socket_reactor_complete(result, msg);
}

// End of file or an error on read readiness: both heads end.
int32_t handle_error_channel(SOCKET_NODE *node)
{
    MSG *r = queue_take_head(node, Side::kRead);
    MSG *w = queue_take_head(node, Side::kWrite);
    int32_t read_result = get_socket_error(node->socket);
    if (read_result == SUCCESS && r != nullptr) {
        int32_t finished = 0;
        int32_t res = SUCCESS;
        if (!try_attempt(r, &finished, &res))
            read_result = MSG_RESULT_TIMEOUT;
        else
            read_result = finished ? res : MW_ERR_PEER_CLOSED;
    }
    int32_t write_result = read_result;
    if (w != nullptr && (write_result == SUCCESS || r == nullptr || withdrawn(r))) {
        write_result = get_socket_error(node->socket);
        if (write_result == SUCCESS)
            write_result = MW_ERR_PEER_CLOSED;
    }
    int32_t rc = channel_changed(node);
    if (rc != SUCCESS)
        return rc;
    if (r != nullptr && (rc = socket_reactor_complete(read_result, r)) != SUCCESS)
        return rc;
    if (w != nullptr)
        rc = socket_reactor_complete(write_result, w);
    return rc;
}

int32_t handle_ready_channels()
{
    SocketReactor &sr = g_socket_reactor;
    int32_t pos = 0;
    while (get_next_channel(sr.selector, &pos) == SUCCESS) {
        const int32_t index = pos++;
        if (get_channel_fd(sr.selector, index) == sr.reactor.register_queue.notice_read) {
            reset_notice(sr.reactor.register_queue.notice_read);
            continue;
        }
        auto *node = static_cast<SOCKET_NODE *>(get_channel_data(sr.selector, index));
        if (node == nullptr)
            return MW_ERR_SOCKET_NO_OPERATION;
        int32_t rc = SUCCESS;
        if (is_channel_error(sr.selector, index)) {
            rc = handle_error_channel(node);
        } else {
            const bool writable = is_channel_writable(sr.selector, index);
            if (is_channel_readable(sr.selector, index))
                rc = run_head(node, Side::kRead);
            // The channel goes away with the socket's last operation, and
            // then the node may no longer be the reactor's to touch.
            if (rc == SUCCESS && writable && get_channel_data(sr.selector, index) == node &&
                node->write_head != nullptr)
                rc = run_head(node, Side::kWrite);
        }
        if (rc != SUCCESS)
            return rc;
    }
    return SUCCESS;
}

// Takes registrations while a channel is free; *taken counts them.
int32_t take_registrations(uint32_t *taken)
{
    SocketReactor &sr = g_socket_reactor;
    while (!is_channel_full(sr.selector)) {
        MSG *msg = nullptr;
        int32_t rc = pop_register_event(&sr.reactor, &msg);
        if (rc != SUCCESS)
            return rc;
        if (msg == nullptr)
            return SUCCESS;
        ++*taken;
        auto *node = static_cast<SOCKET_NODE *>(msg->link);
        const Side side = side_of(msg);
        if (node == nullptr)
            return MW_ERR_SOCKET_BAD_ENTRY;
        if (side == Side::kNone)
            return MW_ERR_SOCKET_BAD_OPERATION;
        const uint8_t state = msg->state.load();
        if (state == MSG_CANCELLED || state == MSG_TIMEOUT) {
            // An unregistration: once for the registration when the message
            // is still queued, and once for the unregistration itself.
            if (queue_remove(node, side, msg)) {
                if ((rc = channel_changed(node)) != SUCCESS)
                    return rc;
                if ((rc = socket_reactor_complete(MSG_RESULT_TIMEOUT, msg)) != SUCCESS)
                    return rc;
            }
            if ((rc = socket_reactor_complete(MSG_RESULT_TIMEOUT, msg)) != SUCCESS)
                return rc;
            continue;
        }
        if (state != MSG_REGISTERED)
            return MW_ERR_SOCKET_BAD_ENTRY;
        int32_t result = MSG_RESULT_TIMEOUT;
        if (head_of(node, side) == nullptr) {
            int32_t finished = 0;
            // Withdrawn meanwhile: not run, and completed below.
            if (try_attempt(msg, &finished, &result) && finished) {
                if ((rc = socket_reactor_complete(result, msg)) != SUCCESS)
                    return rc;
                continue;
            }
        }
        if (withdrawn(msg)) {
            rc = socket_reactor_complete(result, msg);
        } else {
            queue_append(node, side, msg);
            rc = channel_changed(node);
        }
        if (rc != SUCCESS)
            return rc;
    }
    return SUCCESS;
}

void *socket_reactor_thread(void *)
{
    SocketReactor &sr = g_socket_reactor;
    mw_ignore_signal();
    sr.state.store(THREAD_STATE_RUNNING);
    int32_t rc = SUCCESS;
    int32_t timeout = -1;
    uint32_t unpolled = 0;  // rounds since the sockets' readiness was last asked for
    while (sr.state.load() == THREAD_STATE_RUNNING) {
        const uint32_t completed = sr.completed;
        uint32_t taken = 0;
        // A round that only takes what the frame posted (see below) asks the
        // kernel for the sockets' readiness only every few rounds.
        if (timeout != 0 || ++unpolled >= SOCKET_REACTOR_POLL_ROUNDS) {
            unpolled = 0;
            rc = selector_wait(sr.selector, timeout);
            if (rc == SUCCESS)
                rc = handle_ready_channels();
            if (rc != SUCCESS)
                break;
        }
        if ((rc = take_registrations(&taken)) != SUCCESS)
            break;
        // Having just handed back a completion, stay awake a moment for the
        // frame's next operation (it usually follows at once), and take it
        // without sleeping; before sleeping, let later registrations raise
        // the notice again, and look once more.
        timeout = 0;
        const uint32_t pushes = sr.reactor.register_pushes.load();
        if (sr.completed != completed && spin_for_change(sr.reactor.register_pushes, pushes, SOCKET_REACTOR_SPIN_US))
            continue;
        unpolled = SOCKET_REACTOR_POLL_ROUNDS;
        rearm_register_notice(&sr.reactor);
        taken = 0;
        if ((rc = take_registrations(&taken)) != SUCCESS)
            break;
        if (taken == 0)
            timeout = -1;
    }
    // Operations still held are reported by their timeouts.
    if (rc != SUCCESS)
        set_critical_error(rc);
    sr.state.store(THREAD_STATE_STOPPING);
    finished_thread(&sr.state);
    return nullptr;
}

SOCKET_NODE *find_node(uint32_t socket)
{
    SOCKET_NODE probe{};
    probe.socket = static_cast<int32_t>(socket);
    void *found = nullptr;
    set_find_node(&g_socket_reactor.nodes, &probe, &found);
    return static_cast<SOCKET_NODE *>(found);
}

void free_node(SOCKET_NODE *node)
{
    set_erase_node(&g_socket_reactor.nodes, node);
    list_clear(&node->msgs);
    mpool_free_slip(g_socket_reactor.node_slab, node);
}

void free_node_if_idle(SOCKET_NODE *node)
{
    if (node->in_flight == 0 && list_size(&node->msgs) == 0)
        free_node(node);
}

bool erase_from_list(LIST *list, MSG *msg)
{
    for (LIST_NODE *it = list->sentinel.next; it != &list->sentinel; it = it->next) {
        if (it->data == msg) {
            list_erase(list, it);
            return true;
        }
    }
    return false;
}

}  // namespace

int32_t init_socket_reactor(int32_t *notice_read)
{
    SocketReactor &sr = g_socket_reactor;
    if (notice_read == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    if (sr.started)
        return MW_ERR_FRAME_RUNNING;
    int32_t rc = device_reactor_init(&sr.reactor);
    if (rc != SUCCESS)
        return rc;
    rc = create_selector(SOCKET_REACTOR_CHANNELS, &sr.selector);
    if (rc == SUCCESS)
        rc = add_a_channel(sr.selector, sr.reactor.register_queue.notice_read, SELECTOR_READ, nullptr);
    if (rc == SUCCESS)
        rc = mpool_create_slab(sizeof(SOCKET_NODE), SOCKET_NODE_SLAB_COUNT, &sr.node_slab);
    if (rc == SUCCESS) {
        set_init(&sr.nodes, compare_nodes);
        mw_init_task_lock(&sr.run_lock);
        sr.state.store(THREAD_STATE_STARTING);
        rc = mw_create_task(socket_reactor_thread, runtime_stack_size(SOCKET_REACTOR_STACK), nullptr, &sr.thread);
        if (rc != SUCCESS)
            mw_uninit_task_lock(&sr.run_lock);
    }
    if (rc != SUCCESS) {
        if (sr.node_slab != nullptr)
            mpool_destory_slab(sr.node_slab);
        sr.node_slab = nullptr;
        if (sr.selector != nullptr)
            destory_selector(sr.selector);
        sr.selector = nullptr;
        device_reactor_uninit(&sr.reactor);
        return rc;
    }
    while (sr.state.load() == THREAD_STATE_STARTING)
        mw_sleep(1);
    sr.started = true;
    sr.thread_live = true;
    *notice_read = sr.reactor.complete_queue.notice_read;
    return SUCCESS;
}

int32_t stop_socket_reactor()
{
    SocketReactor &sr = g_socket_reactor;
    if (!sr.started || !sr.thread_live)
        return SUCCESS;
    sr.state.store(THREAD_STATE_STOP_REQUESTED);
    // Room is made for a thread waiting to hand back a completion until it
    // has ended; the messages themselves stay the frame's.
    wait_reactor_thread(&sr.reactor, &sr.state);
    mw_finish_task(sr.thread);
    MSG *msg = nullptr;
    sr.thread_live = false;
    do {
        pop_complete_event(&sr.reactor, &msg);
    } while (msg != nullptr);
    // What each registered descriptor refers to before the modules stop (and
    // may close their sockets), for the closing sweep of the teardown.
    for (SET_ITERATOR it = sr.nodes.header.left; it != &sr.nodes.header; it = successor(&sr.nodes, it)) {
        auto *node = static_cast<SOCKET_NODE *>(it->data);
        node->identity = mw_socket_identity(node->socket);
    }
    return SUCCESS;
}

int32_t fence_socket_reactor()
{
    SocketReactor &sr = g_socket_reactor;
    if (!sr.started || !sr.thread_live)
        return SUCCESS;
    mw_task_lock(&sr.run_lock);
    mw_task_unlock(&sr.run_lock);
    return SUCCESS;
}

int32_t uninit_socket_reactor()
{
    SocketReactor &sr = g_socket_reactor;
    if (!sr.started)
        return SUCCESS;
    stop_socket_reactor();

    // Sockets that still have a record are closed here, unless their owner
    // closed them already (in the stop callback, say): that descriptor
    // number may belong to another socket or file by now.
    while (set_size(&sr.nodes) != 0) {
        auto *node = static_cast<SOCKET_NODE *>(sr.nodes.header.left->data);
        if (node->identity != 0 && mw_socket_identity(node->socket) == node->identity)
            mw_close_socket(node->socket);
        free_node(node);
    }
    set_clear(&sr.nodes);
    destory_selector(sr.selector);
    sr.selector = nullptr;
    mpool_destory_slab(sr.node_slab);
    sr.node_slab = nullptr;
    mw_uninit_task_lock(&sr.run_lock);
    device_reactor_uninit(&sr.reactor);
    sr.started = false;
    return SUCCESS;
}

int32_t register_socket_event(MSG *msg)
{
    SocketReactor &sr = g_socket_reactor;
    if (msg == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    if (!sr.started)
        return MW_ERR_INTERNAL;
    if (msg->state.load() != MSG_IDLE || msg->reactor_refs != 0)
        return MW_ERR_MSG_WRONG_STATE;
    SOCKET_NODE *node = find_node(msg->info.device_id);
    if (node == nullptr) {
        void *block = nullptr;
        int32_t rc = mpool_get_slip(sr.node_slab, &block);
        if (rc != SUCCESS)
            return rc;
        if (block == nullptr)
            return MW_ERR_OUT_OF_MEMORY;
        node = static_cast<SOCKET_NODE *>(block);
        node->socket = static_cast<int32_t>(msg->info.device_id);
        node->in_flight = 0;
        node->write_head = node->read_head = node->write_tail = node->read_tail = nullptr;
        node->channel = -1;
        // Taken when the thread stops; a record made after that takes it now.
        node->identity = sr.thread_live ? 0 : mw_socket_identity(node->socket);
        list_init(&node->msgs);
        rc = set_insert_node(&sr.nodes, node);
        if (rc != SUCCESS) {
            mpool_free_slip(sr.node_slab, node);
            return rc;
        }
    }
    int32_t rc = list_push(&node->msgs, msg);
    if (rc != SUCCESS) {
        free_node_if_idle(node);
        return rc;
    }
    ++node->in_flight;
    msg->link = node;
    msg->reactor_next = nullptr;
    rc = register_event(&sr.reactor, msg, nullptr);
    if (rc != SUCCESS) {
        --node->in_flight;
        erase_from_list(&node->msgs, msg);
        free_node_if_idle(node);
    }
    return rc;
}

int32_t unregister_socket(MSG *msg, uint8_t reason)
{
    SocketReactor &sr = g_socket_reactor;
    if (msg == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    const uint8_t s = msg->state.load();
    if (s != MSG_REGISTERED && s != MSG_RUNNING)
        return MW_ERR_MSG_WRONG_STATE;
    SOCKET_NODE *node = find_node(msg->info.device_id);
    if (node == nullptr) {
        write_urgent_to_file(
            "unregister_socket:REACTOR_LOGIC_ERROR_1,device_id=%u,device_type=0x%X,operation_type=0x%X,"
            "pending_op_count=%u",
            msg->info.device_id, msg->info.device_type, msg->info.operation_type, msg->info.pending_op_count);
        print_strace_to_file();
        return SUCCESS;
    }
    ++node->in_flight;
    const int32_t rc = unregister_event(&sr.reactor, msg, reason);
    if (rc != SUCCESS)
        --node->in_flight;
    return rc;
}

int32_t get_complete_socket_msg(MSG **out)
{
    SocketReactor &sr = g_socket_reactor;
    if (out == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    *out = nullptr;
    MSG *msg = nullptr;
    int32_t rc = pop_complete_event(&sr.reactor, &msg);
    if (rc != SUCCESS || msg == nullptr)
        return rc;
    SOCKET_NODE *node = find_node(msg->info.device_id);
    if (node == nullptr) {
        std::printf("get_complete_socket_msg: no record of socket %u\n", msg->info.device_id);
        msg->info.pending_op_count = 0;
        *out = msg;
        return SUCCESS;
    }
    if (node->in_flight > 0)
        --node->in_flight;
    if (msg->reactor_refs == 0)
        erase_from_list(&node->msgs, msg);
    msg->info.pending_op_count = static_cast<uint16_t>(list_size(&node->msgs));
    free_node_if_idle(node);
    *out = msg;
    return SUCCESS;
}

int32_t cancel_socket(uint32_t socket, int32_t (*withdraw)(MSG *msg))
{
    SOCKET_NODE *node = find_node(socket);
    if (node == nullptr)
        return SUCCESS;
    for (LIST_NODE *it = node->msgs.sentinel.next; it != &node->msgs.sentinel; it = it->next) {
        MSG *msg = static_cast<MSG *>(it->data);
        const uint8_t s = msg->state.load();
        if (s == MSG_REGISTERED || s == MSG_RUNNING) {
            int32_t rc = withdraw != nullptr ? withdraw(msg) : SUCCESS;
            if (rc == SUCCESS)
                rc = unregister_socket(msg, MSG_CANCELLED);
            if (rc != SUCCESS)
                return rc;
        } else {
            msg->state.store(MSG_CANCELLED);
        }
    }
    return SUCCESS;
}

int32_t peek_op_count(uint32_t socket, uint32_t *count)
{
    if (count == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    SOCKET_NODE *node = g_socket_reactor.started ? find_node(socket) : nullptr;
    *count = node != nullptr ? list_size(&node->msgs) : 0;
    return SUCCESS;
}

bool socket_reactor_busy() { return g_socket_reactor.started && set_size(&g_socket_reactor.nodes) != 0; }

const std::atomic<uint32_t> &socket_completion_pushes() { return g_socket_reactor.reactor.complete_pushes; }

void rearm_socket_completions()
{
    if (g_socket_reactor.started)
        rearm_complete_notice(&g_socket_reactor.reactor);
}
