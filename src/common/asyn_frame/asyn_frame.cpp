#include "common/asyn_frame/asyn_frame.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <new>
#include <unordered_map>

#include "common/asyn_frame/device_handler.h"
#include "common/asyn_frame/device_reactor.h"
#include "common/asyn_frame/dns_reactor.h"
#include "common/asyn_frame/fs_reactor.h"
#include "common/asyn_frame/notice.h"
#include "common/asyn_frame/socket_reactor.h"
#include "common/common/critical_error.h"
#include "common/common/errcode.h"
#include "common/common/list.h"
#include "common/common/pass_on.h"
#include "common/common/queue.h"
#include "common/interface/os_mem.h"
#include "common/interface/os_task.h"
#include "common/interface/os_time.h"
#include "common/interface/sevent.h"

// A node of a timer-wheel slot: messages with the same number of revolutions,
// which are kept as a difference to the node before.
struct WHEEL_NODE {
    uint32_t revolutions;  // difference to the previous node of the slot
    LIST msgs;             // in arming order
    WHEEL_NODE *next;
};

namespace {

// Which of the frame's lists holds a message.
enum Where : uint8_t {
    WHERE_NONE = 0,
    WHERE_SLOT,        // a wheel slot
    WHERE_NEVER,       // the never-expiring list
    WHERE_EXPIRED,     // taken from the wheel, not yet reported
    WHERE_IMMEDIATE,   // reported without a reactor
    WHERE_IN_REACTOR,  // timed out while a reactor holds it
};

struct TimerWheel {
    WHEEL_NODE *slots[TIMER_WHEEL_SLOTS];
    uint32_t cursor;
    uint32_t elapsed;  // ticks since the cursor last moved
    uint32_t last_ms;  // clock at the last refresh
    LIST never;
};

struct CrossSlot {
    ASYN_FRAME_FUNC function;
    void *arg;
    int32_t next;  // free-list link, -1 at the end
};

struct Frame {
    std::atomic<int32_t> run_state{ASYN_FRAME_STARTING};
    std::atomic<int32_t> start_result{SUCCESS};
    std::mutex start_stop;  // serialises start_asyn_frame and stop_asyn_frame
    TASK_ID thread{};
    bool joinable = false;

    ASYN_FRAME_FUNC init = nullptr;
    void *init_arg = nullptr;
    ASYN_FRAME_FUNC uninit = nullptr;
    void *uninit_arg = nullptr;

    // Pools.
    SLAB *msg_slab = nullptr;
    SLAB *wheel_slab = nullptr;
    bool para_pools = false;

    // Cross-thread call slots; `accepting` is true while calls can be queued.
    pthread_mutex_t slot_lock = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t slot_cond = PTHREAD_COND_INITIALIZER;
    CrossSlot slots[ASYN_FRAME_CROSS_SLOTS];
    int32_t free_slot = -1;
    bool accepting = false;

    // Queues.
    bool new_queue_ready = false;
    NOTICE_QUEUE new_queue;
    bool cross_ready = false;
    QUEUE cross_queue;
    TASK_LOCK cross_lock;
    SEVENT_HANDLE cross_event;

    // Reactors and the wait.
    bool socket_reactor = false;
    bool fs_reactor = false;
    bool dns_reactor = false;
    // The reactor threads run: from start-up until the loop has ended. After
    // that (the uninit callback) no operation runs and cancels do nothing.
    bool reactors_live = false;
    // Cancel requests asked for but not yet handled, by message id and by
    // socket: an operation they name that is armed meanwhile (posted before
    // the cancel, or re-armed after its callback) is never handed to a
    // reactor, so that its buffer is its poster's again once it cancelled.
    std::unordered_map<int32_t, uint32_t> pending_id_cancels;
    std::unordered_map<uint32_t, uint32_t> pending_device_cancels;
    int32_t notices[5] = {-1, -1, -1, -1, -1};
    SELECTOR *container = nullptr;

    TimerWheel wheel;
    bool wheel_ready = false;
    LIST expired;
    LIST immediate;
    LIST cancelled_ids;
    LIST in_reactor;  // timed-out operations a reactor still holds
    bool lists_ready = false;

    MSG *all = nullptr;  // every live message, for shutdown
    int32_t fatal = SUCCESS;
};

Frame g_frame;
thread_local bool t_on_frame_thread = false;
std::atomic<uint32_t> g_msgid_counter{0};
std::atomic<MW_CLOCK_FN> g_clock{&mw_time_ms};

int32_t next_msgid()
{
    uint32_t id = g_msgid_counter.fetch_add(1) + 1;
    if (id == 0)
        id = g_msgid_counter.fetch_add(1) + 1;
    return static_cast<int32_t>(id);
}

// ---- Messages ----

int32_t new_msg(MSG **out)
{
    void *block = nullptr;
    int32_t rc = g_frame.msg_slab != nullptr ? mpool_get_slip(g_frame.msg_slab, &block) : MW_ERR_INTERNAL;
    if (rc != SUCCESS)
        return mw_pass_on(rc);
    if (block == nullptr)
        return MW_ERR_OUT_OF_MEMORY;
    MSG *msg = new (block) MSG{};
    msg->timer_slot = -1;
    msg->all_next = g_frame.all;
    if (g_frame.all != nullptr)
        g_frame.all->all_prev = msg;
    g_frame.all = msg;
    *out = msg;
    return SUCCESS;
}

void release_msg(MSG *msg)
{
    if (msg->kind == MSG_KIND_NORMAL)
        dealloc_parameter(&msg->info);
    if (msg->all_prev != nullptr)
        msg->all_prev->all_next = msg->all_next;
    else
        g_frame.all = msg->all_next;
    if (msg->all_next != nullptr)
        msg->all_next->all_prev = msg->all_prev;
    msg->~MSG();
    mpool_free_slip(g_frame.msg_slab, msg);
}

// ---- Timer wheel ----

void wheel_refresh()
{
    TimerWheel &w = g_frame.wheel;
    const uint32_t now = asyn_frame_now_ms();
    const uint32_t delta = now - w.last_ms;
    // A clock that went back adds nothing.
    if (static_cast<int32_t>(delta) >= 0)
        w.elapsed += (w.last_ms % TIMER_WHEEL_TICK_MS + delta) / TIMER_WHEEL_TICK_MS;
    w.last_ms = now;
}

int32_t new_wheel_node(uint32_t revolutions, WHEEL_NODE **out)
{
    void *block = nullptr;
    int32_t rc = mpool_get_slip(g_frame.wheel_slab, &block);
    if (rc != SUCCESS)
        return mw_pass_on(rc);
    if (block == nullptr)
        return MW_ERR_OUT_OF_MEMORY;
    auto *node = static_cast<WHEEL_NODE *>(block);
    node->revolutions = revolutions;
    list_init(&node->msgs);
    node->next = nullptr;
    *out = node;
    return SUCCESS;
}

void free_wheel_node(WHEEL_NODE *node)
{
    list_clear(&node->msgs);
    mpool_free_slip(g_frame.wheel_slab, node);
}

// Puts a message into the wheel with its timeout counted from the last
// refresh, or into the never-expiring list.
int32_t wheel_arm(MSG *msg)
{
    TimerWheel &w = g_frame.wheel;
    if (msg->timeout_ms == MSG_TIMEOUT_NEVER) {
        int32_t rc = list_push(&w.never, msg);
        if (rc != SUCCESS)
            return rc;
        msg->timer_slot = -1;
        msg->where = WHERE_NEVER;
        msg->where_node = w.never.sentinel.prev;
        msg->wheel_node = nullptr;
        return SUCCESS;
    }
    const uint64_t ticks = w.elapsed + (static_cast<uint64_t>(msg->timeout_ms) + w.last_ms % TIMER_WHEEL_TICK_MS) /
                                           TIMER_WHEEL_TICK_MS;
    const auto slot = static_cast<uint32_t>((w.cursor + ticks) % TIMER_WHEEL_SLOTS);
    auto left = static_cast<uint32_t>(ticks / TIMER_WHEEL_SLOTS);

    WHEEL_NODE *prev = nullptr;
    WHEEL_NODE *node = w.slots[slot];
    while (node != nullptr && node->revolutions < left) {
        left -= node->revolutions;
        prev = node;
        node = node->next;
    }
    if (node == nullptr || node->revolutions != left) {
        WHEEL_NODE *fresh = nullptr;
        int32_t rc = new_wheel_node(left, &fresh);
        if (rc != SUCCESS)
            return rc;
        fresh->next = node;
        if (node != nullptr)
            node->revolutions -= left;
        if (prev != nullptr)
            prev->next = fresh;
        else
            w.slots[slot] = fresh;
        node = fresh;
    }
    int32_t rc = list_push(&node->msgs, msg);
    if (rc != SUCCESS) {
        if (list_size(&node->msgs) == 0) {
            // Undo the fresh node.
            if (prev != nullptr)
                prev->next = node->next;
            else
                w.slots[slot] = node->next;
            if (node->next != nullptr)
                node->next->revolutions += node->revolutions;
            free_wheel_node(node);
        }
        return rc;
    }
    msg->timer_slot = static_cast<int16_t>(slot);
    msg->where = WHERE_SLOT;
    msg->wheel_node = node;
    msg->where_node = node->msgs.sentinel.prev;
    return SUCCESS;
}

LIST *list_of(uint8_t where)
{
    switch (where) {
    case WHERE_NEVER: return &g_frame.wheel.never;
    case WHERE_EXPIRED: return &g_frame.expired;
    case WHERE_IMMEDIATE: return &g_frame.immediate;
    case WHERE_IN_REACTOR: return &g_frame.in_reactor;
    default: return nullptr;
    }
}

// Takes a message out of whichever of the frame's lists holds it (the wheel
// included); nothing when it is in none.
int32_t unlink_msg(MSG *msg)
{
    if (msg->where == WHERE_NONE)
        return SUCCESS;
    if (msg->where == WHERE_SLOT) {
        if (msg->timer_slot < 0 || msg->timer_slot >= static_cast<int16_t>(TIMER_WHEEL_SLOTS) ||
            msg->wheel_node == nullptr)
            return MW_ERR_WHEEL_BAD_SLOT;
        WHEEL_NODE *node = msg->wheel_node;
        list_erase(&node->msgs, msg->where_node);
        if (list_size(&node->msgs) == 0) {
            WHEEL_NODE **link = &g_frame.wheel.slots[msg->timer_slot];
            while (*link != nullptr && *link != node)
                link = &(*link)->next;
            if (*link == nullptr)
                return MW_ERR_WHEEL_BAD_SLOT;
            *link = node->next;
            if (node->next != nullptr)
                node->next->revolutions += node->revolutions;
            free_wheel_node(node);
        }
    } else {
        list_erase(list_of(msg->where), msg->where_node);
    }
    msg->where = WHERE_NONE;
    msg->where_node = nullptr;
    msg->wheel_node = nullptr;
    return SUCCESS;
}

int32_t unlink_cb(MSG *msg) { return unlink_msg(msg); }

int32_t push_to(uint8_t where, MSG *msg)
{
    LIST *list = list_of(where);
    int32_t rc = list_push(list, msg);
    if (rc != SUCCESS)
        return rc;
    msg->where = where;
    msg->where_node = list->sentinel.prev;
    msg->wheel_node = nullptr;
    return SUCCESS;
}

// Visits one slot with p passes. Nodes whose revolutions are below the
// passes expire; at the landing slot (the one the cursor moves to) also those
// equal to them, since their tick has been reached.
void wheel_visit(uint32_t slot, uint32_t passes, bool landing)
{
    WHEEL_NODE *node = g_frame.wheel.slots[slot];
    while (node != nullptr && (node->revolutions < passes || (landing && node->revolutions == passes))) {
        passes -= node->revolutions;
        for (LIST_NODE *it = node->msgs.sentinel.next; it != &node->msgs.sentinel; it = it->next) {
            MSG *msg = static_cast<MSG *>(it->data);
            msg->where = WHERE_EXPIRED;
            msg->wheel_node = nullptr;
        }
        // The list nodes move as they are, so the messages' positions stay.
        list_cat_and_clear(&g_frame.expired, &node->msgs);
        WHEEL_NODE *next = node->next;
        free_wheel_node(node);
        node = next;
    }
    g_frame.wheel.slots[slot] = node;
    if (node != nullptr)
        node->revolutions -= passes;
}

// How long the frame may sleep: until the tick at which the earliest armed
// timer falls due (0 when one is due already), at most
// ASYN_FRAME_IDLE_WAIT_MS. A message at slot offset j from the cursor with r
// revolutions left falls due after j + r * TIMER_WHEEL_SLOTS ticks counted
// from the cursor's last move. Under a clock other than the system's (tests
// move a virtual one) the frame cannot know when time moves and looks every
// ASYN_FRAME_WAIT_MS.
// With nothing due, the frame sleeps until its next timer or a notice, at
// most this long.
constexpr int32_t ASYN_FRAME_IDLE_WAIT_MS = 1000;

int32_t wheel_wait_ms()
{
    TimerWheel &w = g_frame.wheel;
    const bool own_clock = g_clock.load() == &mw_time_ms;
    const int64_t cap = own_clock ? ASYN_FRAME_IDLE_WAIT_MS : ASYN_FRAME_WAIT_MS;
    wheel_refresh();
    int64_t due = -1;  // ticks from the cursor's last move
    for (uint32_t j = 0; j < TIMER_WHEEL_SLOTS; ++j) {
        const WHEEL_NODE *node = w.slots[(w.cursor + j) % TIMER_WHEEL_SLOTS];
        if (node == nullptr)
            continue;
        const int64_t at = j + static_cast<int64_t>(node->revolutions) * TIMER_WHEEL_SLOTS;
        if (due < 0 || at < due)
            due = at;
        if (node->revolutions == 0)
            break;  // no later slot can fall due sooner
    }
    if (due < 0)
        return static_cast<int32_t>(cap);
    const int64_t ticks = due - w.elapsed;
    if (ticks <= 0)
        return 0;
    const int64_t ms = ticks * TIMER_WHEEL_TICK_MS - w.last_ms % TIMER_WHEEL_TICK_MS;
    return static_cast<int32_t>(std::clamp<int64_t>(ms, 0, cap));
}

void wheel_expire()
{
    TimerWheel &w = g_frame.wheel;
    wheel_refresh();
    const uint32_t n = w.elapsed;
    const uint32_t rounds = n / TIMER_WHEEL_SLOTS;
    const uint32_t rest = n % TIMER_WHEEL_SLOTS;
    for (uint32_t j = 0; j < rest; ++j)
        wheel_visit((w.cursor + j) % TIMER_WHEEL_SLOTS, rounds + 1, false);
    if (n >= TIMER_WHEEL_SLOTS) {
        for (uint32_t j = rest; j < TIMER_WHEEL_SLOTS; ++j)
            wheel_visit((w.cursor + j) % TIMER_WHEEL_SLOTS, rounds, j == rest);
    } else {
        wheel_visit((w.cursor + rest) % TIMER_WHEEL_SLOTS, 0, true);
    }
    w.cursor = (w.cursor + n) % TIMER_WHEEL_SLOTS;
    w.elapsed = 0;
}

// ---- Reactors ----

bool is_socket_type(uint16_t type) { return type == DEVICE_TYPE_TCP || type == DEVICE_TYPE_UDP; }

int32_t hand_to_reactor(MSG *msg)
{
    const uint16_t type = msg->info.device_type;
    if (type == DEVICE_TYPE_FILE)
        return register_fs_event(msg);
    if (is_socket_type(type))
        return register_socket_event(msg);
    if (type == DEVICE_TYPE_NONE && msg->info.operation_type == OP_TYPE_DNS)
        return register_dns_event(msg);
    return SUCCESS;  // a pure timer
}

int32_t withdraw_from_reactor(MSG *msg, uint8_t reason)
{
    const uint16_t type = msg->info.device_type;
    if (type == DEVICE_TYPE_FILE)
        return unregister_fs(msg, reason);
    if (is_socket_type(type))
        return unregister_socket(msg, reason);
    return unregister_dns(msg, reason);
}

// Waits until the reactor of a withdrawn operation is no longer inside it;
// from then on its buffer is its poster's. (A lookup's withdrawal is a fence
// of its own; a file read or write runs to its end whatever its state.)
int32_t fence_reactor_of(const MSG *msg)
{
    return is_socket_type(msg->info.device_type) ? fence_socket_reactor() : SUCCESS;
}

bool is_device_operation(const MSG *msg)
{
    return msg->info.device_type != DEVICE_TYPE_NONE || msg->info.operation_type == OP_TYPE_DNS;
}

template <typename Key>
void count_pending(std::unordered_map<Key, uint32_t> &table, Key key)
{
    ++table[key];
}

template <typename Key>
void uncount_pending(std::unordered_map<Key, uint32_t> &table, Key key)
{
    auto it = table.find(key);
    if (it != table.end() && --it->second == 0)
        table.erase(it);
}

// A device operation that a cancel asked for before this arming names.
bool cancel_is_pending(const MSG *msg)
{
    const Frame &f = g_frame;
    if (!is_device_operation(msg))
        return false;
    if (f.pending_id_cancels.count(msg->msgid) != 0)
        return true;
    return is_socket_type(msg->info.device_type) && f.pending_device_cancels.count(msg->info.device_id) != 0;
}

// ---- Handling ----

int32_t handle_new_messages();

int32_t arm(MSG *msg)
{
    msg->post_timestamp = g_frame.wheel.last_ms;
    msg->state.store(MSG_IDLE);
    msg->reactor_refs = 0;
    msg->reactor_result = 0;
    msg->attempted = false;
    if (cancel_is_pending(msg)) {
        // Cancelled before it could start: reported -2 once, as the cancel
        // request would when it finds it.
        msg->notice_count = 0;
        msg->state.store(MSG_CANCELLED);
        return push_to(WHERE_IMMEDIATE, msg);
    }
    if (msg->timeout_ms == MSG_TIMEOUT_NOW) {
        msg->notice_count = 0;
        msg->state.store(MSG_TIMEOUT);
        return push_to(WHERE_IMMEDIATE, msg);
    }
    int32_t rc = wheel_arm(msg);
    if (rc != SUCCESS)
        return rc;
    rc = hand_to_reactor(msg);
    if (rc != SUCCESS)
        unlink_msg(msg);
    return rc;
}

MSG *find_in_list(LIST *list, int32_t msgid)
{
    for (LIST_NODE *it = list->sentinel.next; it != &list->sentinel; it = it->next) {
        MSG *msg = static_cast<MSG *>(it->data);
        if (msg->msgid == msgid)
            return msg;
    }
    return nullptr;
}

MSG *find_in_wheel(int32_t msgid)
{
    for (WHEEL_NODE *slot_head : g_frame.wheel.slots) {
        for (WHEEL_NODE *node = slot_head; node != nullptr; node = node->next) {
            if (MSG *msg = find_in_list(&node->msgs, msgid))
                return msg;
        }
    }
    return find_in_list(&g_frame.wheel.never, msgid);
}

void *id_item(int32_t msgid) { return reinterpret_cast<void *>(static_cast<intptr_t>(msgid)); }

// Removes the id from the cancelled-id list; true when it was there.
bool take_cancelled_id(int32_t msgid)
{
    LIST &ids = g_frame.cancelled_ids;
    for (LIST_NODE *it = ids.sentinel.next; it != &ids.sentinel; it = it->next) {
        if (it->data == id_item(msgid)) {
            list_erase(&ids, it);
            return true;
        }
    }
    return false;
}

// The part of a cancel by id that cannot wait for the request to be
// handled: an operation with that id that a reactor holds (armed, expired
// but not yet reported, or timed out inside it) is withdrawn and fenced at
// once. Anything else is left to the request.
int32_t withdraw_at_request(int32_t msgid)
{
    MSG *target = find_in_wheel(msgid);
    if (target == nullptr)
        target = find_in_list(&g_frame.expired, msgid);
    if (target == nullptr)
        target = find_in_list(&g_frame.in_reactor, msgid);
    if (target == nullptr)
        return SUCCESS;
    const uint8_t s = target->state.load();
    if (s == MSG_REGISTERED || s == MSG_RUNNING) {
        const int32_t rc = withdraw_from_reactor(target, MSG_CANCELLED);
        if (rc != SUCCESS)
            return rc;
    } else if (target->reactor_refs == 0) {
        return SUCCESS;  // in no reactor
    }
    return fence_reactor_of(target);
}

int32_t cancel_by_id(int32_t msgid)
{
    if (MSG *msg = find_in_wheel(msgid)) {
        const uint8_t s = msg->state.load();
        if (s == MSG_REGISTERED || s == MSG_RUNNING)
            return withdraw_from_reactor(msg, MSG_CANCELLED);
        if (msg->reactor_refs != 0)
            return SUCCESS;
        int32_t rc = unlink_msg(msg);
        if (rc != SUCCESS)
            return rc;
        msg->notice_count = 0;
        msg->state.store(MSG_CANCELLED);
        return push_to(WHERE_IMMEDIATE, msg);
    }
    if (MSG *msg = find_in_list(&g_frame.expired, msgid)) {
        msg->notice_count = 1;
        msg->cancel_pending = true;
        return SUCCESS;
    }
    if (MSG *msg = find_in_list(&g_frame.immediate, msgid)) {
        msg->state.store(MSG_CANCELLED);
        return SUCCESS;
    }
    // An operation that timed out inside a reactor is reported when the
    // reactor hands it back; remember the cancel until then. Ids of no live
    // message are not kept: they would pile up and could hit a later message.
    if (find_in_list(&g_frame.in_reactor, msgid) == nullptr)
        return SUCCESS;
    for (LIST_NODE *it = g_frame.cancelled_ids.sentinel.next; it != &g_frame.cancelled_ids.sentinel; it = it->next) {
        if (it->data == id_item(msgid))
            return SUCCESS;
    }
    return list_push(&g_frame.cancelled_ids, id_item(msgid));
}

int32_t handle_new_messages()
{
    wheel_refresh();
    for (;;) {
        void *data = nullptr;
        // Only the frame thread pushes here, and it drains the queue after
        // every callback and at the start of every pass: its own pushes need
        // no wake-up byte. The pipe carries the cross-thread pushes' bytes,
        // which the loop drains after its wait.
        int32_t rc = queue_pop(&g_frame.new_queue.queue, &data);
        if (rc != SUCCESS)
            return rc;
        if (data == nullptr)
            return SUCCESS;
        MSG *msg = static_cast<MSG *>(data);
        switch (msg->kind) {
        case MSG_KIND_CANCEL_BY_ID:
            if (msg->withdrawn_at_request)
                uncount_pending(g_frame.pending_id_cancels, msg->msgid);
            rc = cancel_by_id(msg->msgid);
            release_msg(msg);
            break;
        case MSG_KIND_CANCEL_BY_DEVICE:
            if (msg->withdrawn_at_request)
                uncount_pending(g_frame.pending_device_cancels, msg->info.device_id);
            rc = is_socket_type(msg->info.device_type) ? cancel_socket(msg->info.device_id, unlink_cb)
                                                       : MW_ERR_BAD_DEVICE_TYPE;
            release_msg(msg);
            break;
        default:
            if (msg->notice_count == 0 || msg->notice_count < MSG_NOTICE_FOREVER)
                release_msg(msg);
            else
                rc = arm(msg);
            break;
        }
        if (rc != SUCCESS)
            return rc;
    }
}

// Calls the handler, then re-arms the message while callbacks remain or
// releases it, then lets what the handler posted take effect.
int32_t call_back(MSG *msg, int32_t code, uint32_t elapsed)
{
    if (code == MSG_RESULT_TIMEOUT) {
        const int32_t critical = get_critical_error();
        if (critical != SUCCESS)
            code = critical;
    }
    if (msg->handler != nullptr)
        msg->handler(&msg->info, code, msg->notice_count, elapsed, msg->msgid);
    else
        set_critical_error(MW_ERR_MSG_WITHOUT_HANDLER);
    int32_t rc = SUCCESS;
    if (msg->notice_count != 0)
        rc = arm(msg);
    else if (msg->reactor_refs == 0)
        release_msg(msg);
    if (rc != SUCCESS)
        return rc;
    return handle_new_messages();
}

int32_t handle_expired()
{
    wheel_expire();
    while (list_size(&g_frame.expired) != 0) {
        MSG *msg = static_cast<MSG *>(g_frame.expired.sentinel.next->data);
        int32_t rc = unlink_msg(msg);
        if (rc != SUCCESS)
            return rc;
        const uint8_t s = msg->state.load();
        if (s == MSG_REGISTERED || s == MSG_RUNNING) {
            // The report comes with the reactor's completion.
            rc = withdraw_from_reactor(msg, MSG_TIMEOUT);
            if (rc == SUCCESS && msg->reactor_refs != 0)
                rc = push_to(WHERE_IN_REACTOR, msg);
        } else if (msg->reactor_refs == 0) {
            if (msg->notice_count > 0)
                --msg->notice_count;
            rc = call_back(msg, msg->cancel_pending ? MSG_RESULT_CANCELLED : MSG_RESULT_TIMEOUT, msg->timeout_ms);
        }
        if (rc != SUCCESS)
            return rc;
    }
    return SUCCESS;
}

uint32_t elapsed_since(const MSG *msg)
{
    const uint32_t d = asyn_frame_now_ms() - msg->post_timestamp;
    return static_cast<int32_t>(d) > 0 ? d : 0;
}

int32_t handle_completion(MSG *msg)
{
    if (msg->reactor_refs != 0)
        return SUCCESS;
    int32_t rc = unlink_msg(msg);
    if (rc != SUCCESS)
        return rc;
    const bool cancel_remembered = take_cancelled_id(msg->msgid);
    int32_t code;
    switch (msg->state.load()) {
    case MSG_CANCELLED:
        msg->notice_count = 0;
        code = MSG_RESULT_CANCELLED;
        break;
    case MSG_REGISTERED:
    case MSG_RUNNING:
        if (msg->notice_count != MSG_NOTICE_FOREVER)
            --msg->notice_count;
        code = msg->reactor_result;
        break;
    case MSG_TIMEOUT:
        if (cancel_remembered || msg->cancel_pending) {
            // A cancelled message reports -2 once and ends.
            msg->notice_count = 0;
            code = MSG_RESULT_CANCELLED;
        } else {
            if (msg->notice_count != MSG_NOTICE_FOREVER)
                --msg->notice_count;
            code = MSG_RESULT_TIMEOUT;
        }
        break;
    default:
        msg->notice_count = 0;
        code = SUCCESS;
        break;
    }
    msg->state.store(MSG_IDLE);
    return call_back(msg, code, elapsed_since(msg));
}

int32_t handle_immediate(MSG *msg)
{
    int32_t rc = unlink_msg(msg);
    if (rc != SUCCESS)
        return rc;
    switch (msg->state.load()) {
    case MSG_TIMEOUT: return call_back(msg, MSG_RESULT_TIMEOUT, 0);
    case MSG_CANCELLED: return call_back(msg, MSG_RESULT_CANCELLED, elapsed_since(msg));
    default: return MW_ERR_BAD_DEVICE_TYPE;
    }
}

int32_t return_slot(CrossSlot *slot)
{
    Frame &f = g_frame;
    if (slot < f.slots || slot >= f.slots + ASYN_FRAME_CROSS_SLOTS)
        return MW_ERR_SLOT_NOT_IN_TABLE;
    pthread_mutex_lock(&f.slot_lock);
    slot->function = nullptr;
    slot->arg = nullptr;
    slot->next = f.free_slot;
    f.free_slot = static_cast<int32_t>(slot - f.slots);
    pthread_cond_signal(&f.slot_cond);
    pthread_mutex_unlock(&f.slot_lock);
    return SUCCESS;
}

// One cross-thread call; false when none was queued.
int32_t handle_cross_call(bool *handled)
{
    Frame &f = g_frame;
    *handled = false;
    void *data = nullptr;
    int32_t rc = queue_pop_without_dealloc(&f.cross_queue, &data);
    if (rc != SUCCESS || data == nullptr)
        return rc;
    *handled = true;
    queue_check_full(&f.cross_queue);
    signal_sevent_handle(&f.cross_event);
    auto *slot = static_cast<CrossSlot *>(data);
    if (slot >= f.slots && slot < f.slots + ASYN_FRAME_CROSS_SLOTS && slot->function != nullptr)
        slot->function(slot->arg);
    rc = return_slot(slot);
    if (rc != SUCCESS)
        return rc;
    return handle_new_messages();
}

// One sweep; *handled counts what it handled, *sockets the socket
// completions among them.
int32_t sweep(uint32_t *handled, uint32_t *sockets)
{
    *handled = 0;
    int32_t rc;
    for (uint32_t i = 0; i < ASYN_FRAME_SOCKET_PER_SWEEP; ++i) {
        MSG *msg = nullptr;
        if ((rc = get_complete_socket_msg(&msg)) != SUCCESS)
            return rc;
        if (msg == nullptr)
            break;
        ++*handled;
        ++*sockets;
        if ((rc = handle_completion(msg)) != SUCCESS)
            return rc;
    }
    for (uint32_t i = 0; i < ASYN_FRAME_FILE_PER_SWEEP; ++i) {
        MSG *msg = nullptr;
        if ((rc = get_complete_fs_msg(&msg)) != SUCCESS)
            return rc;
        if (msg == nullptr)
            break;
        ++*handled;
        if ((rc = handle_completion(msg)) != SUCCESS)
            return rc;
    }
    for (uint32_t i = 0; i < ASYN_FRAME_DNS_PER_SWEEP; ++i) {
        MSG *msg = nullptr;
        if ((rc = get_complete_dns_msg(&msg)) != SUCCESS)
            return rc;
        if (msg == nullptr)
            break;
        ++*handled;
        if ((rc = handle_completion(msg)) != SUCCESS)
            return rc;
    }
    for (uint32_t i = 0; i < ASYN_FRAME_IMMEDIATE_PER_SWEEP && list_size(&g_frame.immediate) != 0; ++i) {
        ++*handled;
        if ((rc = handle_immediate(static_cast<MSG *>(g_frame.immediate.sentinel.next->data))) != SUCCESS)
            return rc;
    }
    for (uint32_t i = 0; i < ASYN_FRAME_CROSS_PER_SWEEP; ++i) {
        bool one = false;
        if ((rc = handle_cross_call(&one)) != SUCCESS)
            return rc;
        if (!one)
            break;
        ++*handled;
    }
    return handle_expired();
}

// Before the frame sleeps: a frame that has just handled socket completions
// stays awake a moment while operations are in the socket reactor (the next
// completion usually follows within it); then the reactors' completions are
// let raise their notices again, and the frame looks once more. True when
// there is work, so the frame goes on without waiting.
int32_t work_before_sleeping(uint32_t socket_completions, bool *work)
{
    *work = false;
    const std::atomic<uint32_t> &pushes = socket_completion_pushes();
    if (socket_completions != 0 && socket_reactor_busy() &&
        spin_for_change(pushes, pushes.load(), ASYN_FRAME_SPIN_US)) {
        *work = true;
        return SUCCESS;
    }
    rearm_socket_completions();
    rearm_fs_completions();
    rearm_dns_completions();
    uint32_t handled = 0, sockets = 0;
    const int32_t rc = sweep(&handled, &sockets);
    *work = handled != 0;
    return rc;
}

int32_t run_loop()
{
    Frame &f = g_frame;
    while (f.run_state.load() == ASYN_FRAME_RUNNING) {
        int32_t rc = handle_new_messages();
        if (rc == SUCCESS)
            rc = handle_expired();
        uint32_t handled = 0, sockets = 0;
        do {
            if (rc == SUCCESS)
                rc = sweep(&handled, &sockets);
        } while (rc == SUCCESS && handled != 0);
        bool work = false;
        if (rc == SUCCESS)
            rc = work_before_sleeping(sockets, &work);
        if (rc == SUCCESS && f.fatal != SUCCESS)
            rc = f.fatal;
        if (rc != SUCCESS)
            return rc;
        if (work)
            continue;
        int32_t ready[5];
        uint32_t count = 0;
        rc = wait_for_notice(f.container, 5, ready, &count, wheel_wait_ms());
        if (rc != SUCCESS)
            return rc;
        // Consume the wake-ups of the pipes that woke the wait (a pipe that
        // did not is empty). Elements pushed meanwhile are found by the next
        // pass, which starts without waiting.
        for (uint32_t i = 0; i < count; ++i)
            drain_notice(ready[i]);
    }
    return SUCCESS;
}

// ---- Start-up and shutdown ----

int32_t startup()
{
    Frame &f = g_frame;
    mw_ignore_signal();
    int32_t rc = mpool_create_slab(sizeof(MSG), ASYN_FRAME_MSG_POOL, &f.msg_slab);
    if (rc == SUCCESS)
        rc = mpool_create_slab(sizeof(WHEEL_NODE), ASYN_FRAME_WHEEL_NODE_POOL, &f.wheel_slab);
    if (rc == SUCCESS) {
        rc = init_para_pools();
        f.para_pools = rc == SUCCESS;
    }
    if (rc != SUCCESS)
        return mw_pass_on(rc);

    pthread_mutex_lock(&f.slot_lock);
    for (uint32_t i = 0; i < ASYN_FRAME_CROSS_SLOTS; ++i)
        f.slots[i] = CrossSlot{nullptr, nullptr, i + 1 < ASYN_FRAME_CROSS_SLOTS ? static_cast<int32_t>(i + 1) : -1};
    f.free_slot = 0;
    pthread_mutex_unlock(&f.slot_lock);

    if ((rc = notice_queue_init(&f.new_queue, 16)) != SUCCESS)
        return rc;
    f.new_queue_ready = true;
    if ((rc = queue_init(&f.cross_queue, 16)) != SUCCESS)
        return rc;
    if ((rc = queue_reserved(&f.cross_queue, 16)) != SUCCESS) {
        queue_uninit(&f.cross_queue);
        return rc;
    }
    if ((rc = init_simple_event(&f.cross_event)) != SUCCESS) {
        queue_uninit(&f.cross_queue);
        return rc;
    }
    mw_init_task_lock(&f.cross_lock);
    f.cross_ready = true;

    if ((rc = init_socket_reactor(&f.notices[1])) != SUCCESS)
        return rc;
    f.socket_reactor = true;
    if ((rc = init_fs_reactor(&f.notices[3], &f.notices[2])) != SUCCESS)
        return rc;
    f.fs_reactor = true;
    if ((rc = init_dns_reactor(&f.notices[4])) != SUCCESS)
        return rc;
    f.dns_reactor = true;
    f.reactors_live = true;
    f.notices[0] = f.new_queue.notice_read;

    for (auto &slot : f.wheel.slots)
        slot = nullptr;
    f.wheel.cursor = 0;
    f.wheel.elapsed = 0;
    f.wheel.last_ms = asyn_frame_now_ms();
    list_init(&f.wheel.never);
    f.wheel_ready = true;

    if ((rc = create_waitable_container(&f.container)) != SUCCESS)
        return rc;
    for (int32_t fd : f.notices) {
        if ((rc = add_notice_handle(f.container, fd)) != SUCCESS)
            return rc;
    }

    list_init(&f.expired);
    list_init(&f.immediate);
    list_init(&f.cancelled_ids);
    list_init(&f.in_reactor);
    f.lists_ready = true;
    f.fatal = SUCCESS;

    pthread_mutex_lock(&f.slot_lock);
    f.accepting = true;
    pthread_mutex_unlock(&f.slot_lock);

    if (f.init != nullptr && (rc = f.init(f.init_arg)) != SUCCESS)
        return rc;
    wheel_refresh();
    return SUCCESS;
}

// Releases everything start-up created, whatever stage it reached. Reactors
// are stopped first, so that no thread still holds a message.
void teardown()
{
    Frame &f = g_frame;
    pthread_mutex_lock(&f.slot_lock);
    f.accepting = false;
    pthread_cond_broadcast(&f.slot_cond);
    pthread_mutex_unlock(&f.slot_lock);
    if (f.cross_ready)
        signal_sevent_handle(&f.cross_event);

    if (f.container != nullptr)
        destory_waitable_container(f.container);
    f.container = nullptr;

    f.reactors_live = false;
    if (f.dns_reactor)
        uninit_dns_reactor();
    if (f.fs_reactor)
        uninit_fs_reactor();
    if (f.socket_reactor)
        uninit_socket_reactor();
    f.dns_reactor = f.fs_reactor = f.socket_reactor = false;
    f.pending_id_cancels.clear();
    f.pending_device_cancels.clear();

    // The wheel's nodes and every list's nodes go back first; then every
    // message still alive, wherever it was.
    if (f.wheel_ready) {
        for (auto &slot : f.wheel.slots) {
            while (slot != nullptr) {
                WHEEL_NODE *next = slot->next;
                free_wheel_node(slot);
                slot = next;
            }
        }
        list_clear(&f.wheel.never);
        f.wheel_ready = false;
    }
    if (f.lists_ready) {
        list_clear(&f.expired);
        list_clear(&f.immediate);
        list_clear(&f.cancelled_ids);
        list_clear(&f.in_reactor);
        f.lists_ready = false;
    }
    while (f.all != nullptr)
        release_msg(f.all);

    if (f.cross_ready) {
        // Calls still queued are dropped with their slots.
        queue_uninit(&f.cross_queue);
        uninit_simple_event(&f.cross_event);
        mw_uninit_task_lock(&f.cross_lock);
        f.cross_ready = false;
    }
    if (f.new_queue_ready) {
        notice_queue_uninit(&f.new_queue);
        f.new_queue_ready = false;
    }
    for (int32_t &fd : f.notices)
        fd = -1;

    if (f.para_pools)
        uninit_para_pools();
    f.para_pools = false;
    if (f.wheel_slab != nullptr)
        mpool_destory_slab(f.wheel_slab);
    f.wheel_slab = nullptr;
    if (f.msg_slab != nullptr)
        mpool_destory_slab(f.msg_slab);
    f.msg_slab = nullptr;
}

// Stops and joins the reactor threads (name lookup, file, socket); their
// records and the messages stay until teardown.
void stop_reactor_threads()
{
    Frame &f = g_frame;
    f.reactors_live = false;
    if (f.dns_reactor)
        stop_dns_reactor();
    if (f.fs_reactor)
        stop_fs_reactor();
    if (f.socket_reactor)
        stop_socket_reactor();
}

void *frame_thread(void *)
{
    Frame &f = g_frame;
    t_on_frame_thread = true;
    int32_t rc = startup();
    if (rc != SUCCESS) {
        f.start_result.store(rc);
        set_critical_error(rc);
        teardown();
        t_on_frame_thread = false;
        f.run_state.store(ASYN_FRAME_FINISHED);
        return nullptr;
    }
    f.start_result.store(SUCCESS);
    int32_t expected = ASYN_FRAME_STARTING;
    f.run_state.compare_exchange_strong(expected, ASYN_FRAME_RUNNING);

    rc = run_loop();
    if (rc != SUCCESS) {
        // The loop ended on an error: the runtime is broken. No uninit
        // callback; the frame's records are still released.
        set_critical_error(rc);
    } else {
        f.run_state.store(ASYN_FRAME_STOPPING);
        // The reactor threads end before the engine's modules stop: a module
        // frees the buffers of its operations as it stops, and no thread may
        // still be sending from or receiving into them.
        stop_reactor_threads();
        if (f.uninit != nullptr)
            f.uninit(f.uninit_arg);
    }
    teardown();
    t_on_frame_thread = false;
    f.run_state.store(ASYN_FRAME_FINISHED);
    return nullptr;
}

bool on_frame_thread() { return t_on_frame_thread && g_frame.new_queue_ready; }

int32_t queue_request(MSG *msg)
{
    int32_t rc = queue_push(&g_frame.new_queue.queue, msg);
    if (rc == SUCCESS)
        queue_check_empty(&g_frame.new_queue.queue);
    if (rc != SUCCESS)
        release_msg(msg);
    return rc;
}

// Whether the operation is one its device's reactor serves: anything else
// would stop that reactor's thread.
bool operation_fits_device(uint16_t device_type, uint16_t operation_type)
{
    switch (device_type) {
    case DEVICE_TYPE_FILE:
        return operation_type >= OP_TYPE_FS_OPEN && operation_type <= OP_TYPE_FS_CLOSE;
    case DEVICE_TYPE_TCP:
        return operation_type == OP_TYPE_ACCEPT || operation_type == OP_TYPE_RECV ||
               operation_type == OP_TYPE_SEND || operation_type == OP_TYPE_CONNECT;
    case DEVICE_TYPE_UDP:
        return operation_type == OP_TYPE_RECVFROM || operation_type == OP_TYPE_SENDTO ||
               operation_type == OP_TYPE_CONNECT;
    default: return true;
    }
}

// Queues a cancel request whose withdrawal from the reactors was tried at
// once (withdraw_rc); the request stays pending under `key` until handled.
// A failed withdrawal ends the loop, as it would had the request failed there.
template <typename Key>
int32_t queue_withdrawn_cancel(MSG *msg, int32_t withdraw_rc, std::unordered_map<Key, uint32_t> &pending, Key key)
{
    Frame &f = g_frame;
    if (withdraw_rc != SUCCESS) {
        release_msg(msg);
        if (f.fatal == SUCCESS)
            f.fatal = withdraw_rc;
        return withdraw_rc;
    }
    msg->withdrawn_at_request = true;
    const int32_t rc = queue_request(msg);
    if (rc == SUCCESS)
        count_pending(pending, key);
    return rc;
}

}  // namespace

// ---- Interface ----

int32_t start_asyn_frame(ASYN_FRAME_FUNC init, void *init_arg, ASYN_FRAME_FUNC uninit, void *uninit_arg)
{
    Frame &f = g_frame;
    std::lock_guard guard(f.start_stop);
    const int32_t state = f.run_state.load();
    if (state != ASYN_FRAME_STARTING && state != ASYN_FRAME_FINISHED)
        return MW_ERR_FRAME_RUNNING;
    if (state == ASYN_FRAME_STARTING && f.joinable)
        return MW_ERR_FRAME_RUNNING;  // a start still under way
    if (f.joinable) {
        mw_finish_task(f.thread);
        f.joinable = false;
    }
    f.init = init;
    f.init_arg = init_arg;
    f.uninit = uninit;
    f.uninit_arg = uninit_arg;
    f.start_result.store(SUCCESS);
    f.run_state.store(ASYN_FRAME_STARTING);
    int32_t rc = mw_create_task(frame_thread, runtime_stack_size(ASYN_FRAME_STACK), nullptr, &f.thread);
    if (rc != SUCCESS) {
        f.run_state.store(ASYN_FRAME_FINISHED);
        return rc;
    }
    f.joinable = true;
    while (f.run_state.load() == ASYN_FRAME_STARTING)
        mw_sleep(20);
    if (f.run_state.load() == ASYN_FRAME_FINISHED) {
        mw_finish_task(f.thread);
        f.joinable = false;
    }
    return f.start_result.load();
}

int32_t is_asyn_frame_running() { return g_frame.run_state.load() == ASYN_FRAME_RUNNING ? 1 : 0; }

int32_t get_asyn_frame_state() { return g_frame.run_state.load(); }

int32_t stop_asyn_frame()
{
    Frame &f = g_frame;
    std::lock_guard guard(f.start_stop);
    int32_t expected = ASYN_FRAME_RUNNING;
    f.run_state.compare_exchange_strong(expected, ASYN_FRAME_STOP_REQUESTED);
    if (!f.joinable)
        return SUCCESS;
    // The frame may be asleep until its next timer: wake it to see the request.
    pthread_mutex_lock(&f.slot_lock);
    if (f.accepting)
        notice_impl(f.new_queue.notice_write);
    pthread_mutex_unlock(&f.slot_lock);
    wait_thread(&f.run_state, 0);
    mw_finish_task(f.thread);
    f.joinable = false;
    return SUCCESS;
}

int32_t post_message(const MSG_INFO *info, msg_handler handler, int16_t notice_count, uint32_t timeout_ms,
                     int32_t *msgid)
{
    if (info == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    if (handler == nullptr)
        return MW_ERR_NULL_HANDLER;
    if (!on_frame_thread())
        return MW_ERR_INTERNAL;
    const uint16_t device = info->device_type;
    const uint16_t op = info->operation_type;
    if ((device != 0 && op != 0 && (device & op) == 0) || op_number(op) > OP_NUMBER_MAX ||
        !operation_fits_device(device, op))
        return MW_ERR_BAD_OPERATION_TYPE;

    MSG *msg = nullptr;
    int32_t rc = new_msg(&msg);
    if (rc != SUCCESS)
        return rc;
    msg->kind = MSG_KIND_NORMAL;
    msg->handler = handler;
    msg->info = *info;
    msg->info.pending_op_count = 0;
    rc = alloc_and_copy_para(&msg->info, info);
    if (rc != SUCCESS) {
        msg->info.operation_parameter = nullptr;
        release_msg(msg);
        return rc;
    }
    msg->timeout_ms = timeout_ms;
    msg->notice_count = notice_count;
    msg->msgid = next_msgid();
    if (msgid != nullptr)
        *msgid = msg->msgid;
    return queue_request(msg);
}

int32_t start_timer(msg_handler handler, int16_t notice_count, uint32_t timeout_ms, uint32_t device_id,
                    void *user_data, int32_t *msgid)
{
    MSG_INFO info{};
    info.device_id = device_id;
    info.reserved = 2;
    info.device_type = DEVICE_TYPE_NONE;
    info.operation_type = OP_TYPE_TIMER;
    info.user_data = user_data;
    return post_message(&info, handler, notice_count, timeout_ms, msgid);
}

int32_t cancel_message_by_msgid(int32_t msgid)
{
    Frame &f = g_frame;
    if (!on_frame_thread())
        return MW_ERR_INTERNAL;
    // Once the frame is stopping no reactor runs and nothing is reported.
    if (!f.reactors_live)
        return SUCCESS;
    MSG *msg = nullptr;
    int32_t rc = new_msg(&msg);
    if (rc != SUCCESS)
        return rc;
    msg->kind = MSG_KIND_CANCEL_BY_ID;
    msg->msgid = msgid;
    // An operation inside a reactor is withdrawn now, before the caller goes
    // on (and frees its buffer); the request, handled after the callback,
    // reports it as usual.
    return queue_withdrawn_cancel(msg, withdraw_at_request(msgid), f.pending_id_cancels, msgid);
}

int32_t cancel_timer(int32_t msgid) { return cancel_message_by_msgid(msgid); }

int32_t cancel_message_by_device_id(uint32_t device_id, uint16_t device_type)
{
    if (!on_frame_thread())
        return MW_ERR_INTERNAL;
    // Refused here, to the caller: handled later it would end the frame.
    if (!is_socket_type(device_type))
        return MW_ERR_BAD_DEVICE_TYPE;
    Frame &f = g_frame;
    if (!f.reactors_live)
        return SUCCESS;
    MSG *msg = nullptr;
    int32_t rc = new_msg(&msg);
    if (rc != SUCCESS)
        return rc;
    msg->kind = MSG_KIND_CANCEL_BY_DEVICE;
    msg->info.device_id = device_id;
    msg->info.device_type = device_type;
    // The socket's operations are withdrawn now and the socket reactor is
    // past them when this returns: the caller may close the socket and free
    // the buffers at once. The request, handled after the callback, catches
    // what was armed meanwhile.
    rc = cancel_socket(device_id, unlink_cb);
    if (rc == SUCCESS)
        rc = fence_socket_reactor();
    return queue_withdrawn_cancel(msg, rc, f.pending_device_cancels, device_id);
}

int32_t peek_operation_count_by_device_id(uint32_t device_id, uint16_t device_type, uint32_t *count)
{
    if (count == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    *count = 0;
    if (!is_socket_type(device_type))
        return MW_ERR_BAD_DEVICE_TYPE;
    if (!on_frame_thread())
        return MW_ERR_INTERNAL;
    // While the frame stops nothing is armed any more: count what is there.
    if (!g_frame.reactors_live)
        return peek_op_count(device_id, count);
    int32_t rc = handle_new_messages();
    if (rc != SUCCESS) {
        // The loop ends on it, as for any failure of the message path.
        if (g_frame.fatal == SUCCESS)
            g_frame.fatal = rc;
        return rc;
    }
    return peek_op_count(device_id, count);
}

int32_t post_message_from_other_thread(ASYN_FRAME_FUNC function, void *arg)
{
    Frame &f = g_frame;
    if (function == nullptr)
        return MW_ERR_NULL_HANDLER;
    const bool frame_thread_caller = t_on_frame_thread;
    pthread_mutex_lock(&f.slot_lock);
    // The frame thread cannot wait for itself to return a slot.
    while (f.accepting && f.free_slot < 0 && !frame_thread_caller)
        pthread_cond_wait(&f.slot_cond, &f.slot_lock);
    if (!f.accepting || f.free_slot < 0) {
        const int32_t rc = f.accepting ? MW_ERR_QUEUE_FULL : MW_ERR_INTERNAL;
        pthread_mutex_unlock(&f.slot_lock);
        return rc;
    }
    CrossSlot *slot = &f.slots[f.free_slot];
    f.free_slot = slot->next;
    slot->function = function;
    slot->arg = arg;
    slot->next = -1;
    // Pushed under the slot lock, so the queue cannot go away under a
    // producer: shutdown clears `accepting` under the same lock first.
    int32_t rc;
    for (;;) {
        mw_task_lock(&f.cross_lock);
        rc = queue_push_without_alloc(&f.cross_queue, slot);
        mw_task_unlock(&f.cross_lock);
        if (rc != MW_ERR_QUEUE_FULL || frame_thread_caller)
            break;
        pthread_mutex_unlock(&f.slot_lock);
        wait_sevent_handle(&f.cross_event);
        pthread_mutex_lock(&f.slot_lock);
        if (!f.accepting) {
            rc = MW_ERR_INTERNAL;
            break;
        }
    }
    if (rc == SUCCESS) {
        notice_impl(f.new_queue.notice_write);
    } else if (f.accepting) {
        slot->function = nullptr;
        slot->next = f.free_slot;
        f.free_slot = static_cast<int32_t>(slot - f.slots);
        pthread_cond_signal(&f.slot_cond);
    }
    pthread_mutex_unlock(&f.slot_lock);
    return rc;
}

void set_asyn_frame_clock(MW_CLOCK_FN clock) { g_clock.store(clock != nullptr ? clock : &mw_time_ms); }

uint32_t asyn_frame_now_ms()
{
    uint32_t ms = 0;
    g_clock.load()(&ms);
    return ms;
}
