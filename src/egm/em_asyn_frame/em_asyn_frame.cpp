#include "egm/em_asyn_frame/em_asyn_frame.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <new>

#include "common/asyn_frame/device_handler.h"
#include "common/asyn_frame/notice.h"
#include "common/common/critical_error.h"
#include "common/common/errcode.h"
#include "common/common/list.h"
#include "common/common/queue.h"
#include "common/interface/os_mem.h"
#include "common/interface/os_task.h"
#include "common/interface/os_time.h"
#include "common/interface/sevent.h"
#include "egm/em_common/em_errcode.h"

namespace {

constexpr uint32_t MSG_SLAB_CHUNK = 64;
constexpr uint32_t NODE_SLAB_CHUNK = 8;
constexpr uint32_t LOCAL_QUEUE_SLOTS = 16;
constexpr uint32_t START_POLL_MS = 20;

// Low bits of a message's state; the high bit marks a cancel that found the
// message expired but not yet delivered.
constexpr uint8_t STATE_CANCELLED = 3;
constexpr uint8_t STATE_IMMEDIATE = 4;
constexpr uint8_t STATE_CANCEL_PENDING = 0x80;
constexpr uint8_t STATE_LOW_BITS = 0x7F;

// A node of a wheel slot: the messages due in one round, `delta` whole
// wheel turns after the previous node of the slot.
struct WheelNode {
    uint32_t delta;
    LIST msgs;
    WheelNode *next;
};

// A thread-message slot: a function handed over by another thread.
struct EmThreadMsg {
    EM_FRAME_FUNC fn;
    void *arg;
    EM_PARA_RELEASE release;
    int32_t next;  // free-list link, -1 at the end
};

struct EmFrame {
    std::atomic<int32_t> state{EM_FRAME_STARTING};
    std::atomic<int32_t> start_result{SUCCESS};
    std::mutex start_stop;
    TASK_ID thread{};
    bool joinable = false;

    EM_FRAME_FUNC init = nullptr;
    void *init_arg = nullptr;
    EM_FRAME_FUNC uninit = nullptr;
    void *uninit_arg = nullptr;

    SLAB *msg_slab = nullptr;
    SLAB *node_slab = nullptr;

    // Thread-message slots; `accepting` is true while the thread takes them.
    pthread_mutex_t slot_lock = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t slot_cond = PTHREAD_COND_INITIALIZER;
    EmThreadMsg slots[EM_THREAD_MSG_SLOTS];
    int32_t free_slot = -1;
    bool accepting = false;

    bool local_ready = false;
    NOTICE_QUEUE local;  // messages posted by the thread's own code
    bool cross_ready = false;
    QUEUE cross;         // EmThreadMsg pointers from other threads
    SELECTOR *container = nullptr;

    WheelNode *wheel[EM_WHEEL_SLOTS] = {};
    uint32_t current = 0;  // current slot
    uint32_t ticks = 0;    // 10 ms ticks since the wheel last advanced
    uint32_t clock_ms = 0;
    bool lists_ready = false;
    LIST never;
    LIST immediate;
    LIST expired;
};

EmFrame g_frame;
thread_local bool t_on_frame = false;
std::atomic<uint32_t> g_msgid_counter{0};
std::atomic<int32_t> g_critical{0};
std::atomic<EM_CLOCK_FN> g_clock{&mw_time_ms};

// The post gate: one waiting caller at a time, served in the order they
// came. A plain mutex lets the caller that just left take it again at once:
// the player's reader, whose reads wait for data one after the other, kept
// a status call of the main thread out for seconds and froze the window.
class FairGate {
public:
    void lock()
    {
        std::unique_lock hold(mutex_);
        const uint64_t mine = next_++;
        ++waiting_;
        turn_.wait(hold, [&] { return serving_ == mine; });
        --waiting_;
    }
    void unlock()
    {
        {
            std::lock_guard hold(mutex_);
            ++serving_;
        }
        turn_.notify_all();
    }
    uint32_t waiting()
    {
        std::lock_guard hold(mutex_);
        return waiting_;
    }

private:
    std::mutex mutex_;
    std::condition_variable turn_;
    uint64_t next_ = 0;
    uint64_t serving_ = 0;
    uint32_t waiting_ = 0;
};

// The call event and the pusher's event live for the whole process, so that
// a caller woken at the thread's end never touches a destroyed event.
FairGate g_gate;
std::atomic<EM_POST_PARA *> g_outstanding{nullptr};
SEVENT_HANDLE g_call_event;
SEVENT_HANDLE g_cross_event;  // a pusher that found the cross-thread queue full waits here
std::once_flag g_events_once;

void make_events()
{
    std::call_once(g_events_once, [] {
        init_simple_event(&g_call_event);
        init_simple_event(&g_cross_event);
    });
}

int32_t pass_on(int32_t rc) { return rc == MW_INTERNAL_ERROR_VALUE ? MW_ERR_INTERNAL : rc; }

int32_t answer_of_ended_thread()
{
    const int32_t critical = g_critical.load();
    return critical != 0 ? critical : MW_ERR_INTERNAL;
}

int32_t next_msgid()
{
    uint32_t id = g_msgid_counter.fetch_add(1) + 1;
    if (id == 0)
        id = g_msgid_counter.fetch_add(1) + 1;
    return static_cast<int32_t>(id);
}

// ---- Messages --------------------------------------------------------------------

int32_t new_msg(MSG **out)
{
    void *block = nullptr;
    const int32_t rc = mpool_get_slip(g_frame.msg_slab, &block);
    if (rc != SUCCESS)
        return pass_on(rc);
    if (block == nullptr)
        return MW_ERR_OUT_OF_MEMORY;
    MSG *msg = new (block) MSG{};
    msg->timer_slot = -1;
    *out = msg;
    return SUCCESS;
}

void free_msg(MSG *msg)
{
    if (msg->kind == MSG_KIND_NORMAL)
        dealloc_parameter(&msg->info);
    msg->~MSG();
    mpool_free_slip(g_frame.msg_slab, msg);
}

uint8_t low_state(const MSG *msg) { return msg->state.load() & STATE_LOW_BITS; }
void set_low_state(MSG *msg, uint8_t low)
{
    msg->state.store(static_cast<uint8_t>((msg->state.load() & STATE_CANCEL_PENDING) | low));
}

void free_list_msgs(LIST *list)
{
    void *item = nullptr;
    while (list_pop(list, &item) == SUCCESS && item != nullptr)
        free_msg(static_cast<MSG *>(item));
}

// ---- Clock and wheel -----------------------------------------------------------------

void refresh_clock()
{
    uint32_t now = 0;
    g_clock.load()(&now);
    const uint32_t old = g_frame.clock_ms;
    // A clock that went back adds nothing; counting resumes from the new reading.
    if (static_cast<int32_t>(now - old) >= 0)
        g_frame.ticks += (now - (old - old % EM_WHEEL_TICK_MS)) / EM_WHEEL_TICK_MS;
    g_frame.clock_ms = now;
}

int32_t new_node(uint32_t delta, WheelNode **out)
{
    void *block = nullptr;
    const int32_t rc = mpool_get_slip(g_frame.node_slab, &block);
    if (rc != SUCCESS)
        return pass_on(rc);
    if (block == nullptr)
        return MW_ERR_OUT_OF_MEMORY;
    auto *node = static_cast<WheelNode *>(block);
    node->delta = delta;
    list_init(&node->msgs);
    node->next = nullptr;
    *out = node;
    return SUCCESS;
}

void free_node(WheelNode *node)
{
    list_clear(&node->msgs);
    mpool_free_slip(g_frame.node_slab, node);
}

int32_t wheel_insert(MSG *msg)
{
    EmFrame &f = g_frame;
    if (msg->timeout_ms == MSG_TIMEOUT_NEVER) {
        msg->timer_slot = -1;
        return list_push(&f.never, msg);
    }
    const uint64_t ticks =
        f.ticks + (static_cast<uint64_t>(msg->timeout_ms) + f.clock_ms % EM_WHEEL_TICK_MS) / EM_WHEEL_TICK_MS;
    const auto slot = static_cast<uint32_t>((f.current + ticks) % EM_WHEEL_SLOTS);
    auto rounds = static_cast<uint32_t>(ticks / EM_WHEEL_SLOTS);
    WheelNode *prev = nullptr;
    WheelNode *node = f.wheel[slot];
    while (node != nullptr && node->delta < rounds) {
        rounds -= node->delta;
        prev = node;
        node = node->next;
    }
    WheelNode *target = node;
    const bool fresh = node == nullptr || node->delta != rounds;
    if (fresh) {
        const int32_t rc = new_node(rounds, &target);
        if (rc != SUCCESS)
            return rc;
    }
    const int32_t rc = list_push(&target->msgs, msg);
    if (rc != SUCCESS) {
        if (fresh)
            free_node(target);
        return rc;
    }
    if (fresh) {
        target->next = node;
        if (node != nullptr)
            node->delta -= rounds;
        if (prev != nullptr)
            prev->next = target;
        else
            f.wheel[slot] = target;
    }
    msg->timer_slot = static_cast<int16_t>(slot);
    return SUCCESS;
}

// Moves the messages of the slot's nodes that are due with r rounds to the
// expired list.
void expire_slot(uint32_t slot, uint32_t r)
{
    WheelNode *node = g_frame.wheel[slot];
    while (node != nullptr && (node->delta < r || (node->delta == r && r == 0))) {
        r -= node->delta;
        list_cat_and_clear(&g_frame.expired, &node->msgs);
        WheelNode *next = node->next;
        free_node(node);
        node = next;
    }
    if (node != nullptr)
        node->delta -= r;
    g_frame.wheel[slot] = node;
}

// How long the thread may sleep: until the tick at which the earliest armed
// timer falls due (0 when one is due already), at most EM_FRAME_IDLE_WAIT_MS.
// A message in the slot j places after the current one, d turns on, falls
// due after j + d * EM_WHEEL_SLOTS ticks counted from the wheel's last
// advance. Under a clock other than the system's (tests move a virtual one)
// the thread cannot know when time moves and looks every EM_FRAME_WAIT_MS.
// With nothing due, the thread sleeps until its next timer or a notice, at
// most this long.
constexpr int32_t EM_FRAME_IDLE_WAIT_MS = 1000;

int32_t wheel_wait_ms()
{
    EmFrame &f = g_frame;
    const bool own_clock = g_clock.load() == &mw_time_ms;
    const int64_t cap = own_clock ? EM_FRAME_IDLE_WAIT_MS : EM_FRAME_WAIT_MS;
    refresh_clock();
    int64_t due = -1;  // ticks from the wheel's last advance
    for (uint32_t j = 0; j < EM_WHEEL_SLOTS; ++j) {
        const WheelNode *node = f.wheel[(f.current + j) % EM_WHEEL_SLOTS];
        if (node == nullptr)
            continue;
        const int64_t at = j + static_cast<int64_t>(node->delta) * EM_WHEEL_SLOTS;
        if (due < 0 || at < due)
            due = at;
        if (node->delta == 0)
            break;  // no later slot can fall due sooner
    }
    if (due < 0)
        return static_cast<int32_t>(cap);
    const int64_t ticks = due - f.ticks;
    if (ticks <= 0)
        return 0;
    const int64_t ms = ticks * EM_WHEEL_TICK_MS - f.clock_ms % EM_WHEEL_TICK_MS;
    return static_cast<int32_t>(std::clamp<int64_t>(ms, 0, cap));
}

void advance_wheel()
{
    EmFrame &f = g_frame;
    const uint32_t t = f.ticks;
    const uint32_t c = f.current;
    const uint32_t n = (t - ((c + t) / EM_WHEEL_SLOTS) * EM_WHEEL_SLOTS + EM_WHEEL_SLOTS) % EM_WHEEL_SLOTS;
    for (uint32_t i = 0; i < n; ++i)
        expire_slot((c + i) % EM_WHEEL_SLOTS, t / EM_WHEEL_SLOTS + 1);
    const uint32_t landing = (c + t) % EM_WHEEL_SLOTS;
    if (t < EM_WHEEL_SLOTS) {
        expire_slot(landing, 0);
    } else {
        for (uint32_t j = 0; j + n < EM_WHEEL_SLOTS; ++j)
            expire_slot((landing + j) % EM_WHEEL_SLOTS, t / EM_WHEEL_SLOTS);
    }
    f.current = landing;
    f.ticks = 0;
}

// Unlinks the message with this id from the list; null when not there.
MSG *take_from_list(LIST *list, int32_t msgid)
{
    for (LIST_NODE *it = list->sentinel.next; it != &list->sentinel; it = it->next) {
        auto *msg = static_cast<MSG *>(it->data);
        if (msg->msgid == msgid) {
            list_erase(list, it);
            return msg;
        }
    }
    return nullptr;
}

MSG *find_in_list(LIST *list, int32_t msgid)
{
    for (LIST_NODE *it = list->sentinel.next; it != &list->sentinel; it = it->next) {
        auto *msg = static_cast<MSG *>(it->data);
        if (msg->msgid == msgid)
            return msg;
    }
    return nullptr;
}

// Erase by id: every slot's chain, then the never-expiring list. A node left
// empty is unlinked and its delta passes to the next node.
MSG *wheel_erase(int32_t msgid)
{
    for (WheelNode *&head : g_frame.wheel) {
        WheelNode *prev = nullptr;
        for (WheelNode *node = head; node != nullptr; prev = node, node = node->next) {
            MSG *msg = take_from_list(&node->msgs, msgid);
            if (msg == nullptr)
                continue;
            if (list_size(&node->msgs) == 0) {
                if (prev != nullptr)
                    prev->next = node->next;
                else
                    head = node->next;
                if (node->next != nullptr)
                    node->next->delta += node->delta;
                free_node(node);
            }
            return msg;
        }
    }
    return take_from_list(&g_frame.never, msgid);
}

// ---- Handling ----------------------------------------------------------------------

int32_t arm(MSG *msg)
{
    set_low_state(msg, 0);
    if (msg->timeout_ms == MSG_TIMEOUT_NOW) {
        msg->notice_count = 0;
        set_low_state(msg, STATE_IMMEDIATE);
        return list_push(&g_frame.immediate, msg);
    }
    msg->post_timestamp = g_frame.clock_ms;
    return wheel_insert(msg);
}

void handle_cancel(int32_t target_id)
{
    MSG *target = wheel_erase(target_id);
    if (target != nullptr) {
        target->notice_count = 0;
        set_low_state(target, STATE_CANCELLED);
        if (list_push(&g_frame.immediate, target) != SUCCESS)
            free_msg(target);
        return;
    }
    if (MSG *expired = find_in_list(&g_frame.expired, target_id)) {
        expired->notice_count = 1;
        expired->state.store(static_cast<uint8_t>(expired->state.load() | STATE_CANCEL_PENDING));
        return;
    }
    if (MSG *immediate = find_in_list(&g_frame.immediate, target_id))
        set_low_state(immediate, STATE_CANCELLED);
}

int32_t handle_local_queue()
{
    refresh_clock();
    for (;;) {
        void *item = nullptr;
        pop_notice_node(&g_frame.local, &item);
        if (item == nullptr)
            return SUCCESS;
        auto *msg = static_cast<MSG *>(item);
        if (msg->kind == MSG_KIND_CANCEL_BY_ID) {
            handle_cancel(msg->msgid);
            free_msg(msg);
            continue;
        }
        if (msg->notice_count <= 0 && msg->notice_count != MSG_NOTICE_FOREVER) {
            free_msg(msg);
            continue;
        }
        const int32_t rc = arm(msg);
        if (rc != SUCCESS) {
            free_msg(msg);
            return rc;
        }
    }
}

// Calls the handler, then re-arms the message (same id) while its count is
// not spent, else releases it; then takes the new local messages.
int32_t deliver(MSG *msg, int32_t errcode, uint32_t elapsed)
{
    if (msg->handler != nullptr)
        msg->handler(&msg->info, errcode, msg->notice_count, elapsed, msg->msgid);
    if (msg->notice_count != 0) {
        const int32_t rc = arm(msg);
        if (rc != SUCCESS) {
            free_msg(msg);
            return rc;
        }
    } else {
        free_msg(msg);
    }
    return handle_local_queue();
}

int32_t handle_expired()
{
    refresh_clock();
    advance_wheel();
    for (;;) {
        void *item = nullptr;
        list_pop(&g_frame.expired, &item);
        if (item == nullptr)
            return SUCCESS;
        auto *msg = static_cast<MSG *>(item);
        if (msg->notice_count > 0)
            --msg->notice_count;
        const bool cancelled = (msg->state.load() & STATE_CANCEL_PENDING) != 0;
        const int32_t rc =
            deliver(msg, cancelled ? MSG_RESULT_CANCELLED : MSG_RESULT_TIMEOUT, msg->timeout_ms);
        if (rc != SUCCESS)
            return rc;
    }
}

// Puts a slot back on the free list and wakes a poster waiting for one; the
// caller holds the slot lock.
void put_slot_back_locked(EmThreadMsg *slot)
{
    slot->fn = nullptr;
    slot->arg = nullptr;
    slot->release = nullptr;
    slot->next = g_frame.free_slot;
    g_frame.free_slot = static_cast<int32_t>(slot - g_frame.slots);
    pthread_cond_signal(&g_frame.slot_cond);
}

void return_slot(EmThreadMsg *slot)
{
    pthread_mutex_lock(&g_frame.slot_lock);
    put_slot_back_locked(slot);
    pthread_mutex_unlock(&g_frame.slot_lock);
}

int32_t handle_events()
{
    for (;;) {
        bool worked = false;
        for (uint32_t i = 0; i < EM_IMMEDIATE_PER_PASS; ++i) {
            void *item = nullptr;
            list_pop(&g_frame.immediate, &item);
            if (item == nullptr)
                break;
            worked = true;
            auto *msg = static_cast<MSG *>(item);
            int32_t rc = SUCCESS;
            if (low_state(msg) == STATE_CANCELLED) {
                const uint32_t now = g_frame.clock_ms;
                const uint32_t elapsed =
                    static_cast<int32_t>(now - msg->post_timestamp) >= 0 ? now - msg->post_timestamp : 0;
                rc = deliver(msg, MSG_RESULT_CANCELLED, elapsed);
            } else {
                rc = deliver(msg, MSG_RESULT_TIMEOUT, 0);
            }
            if (rc != SUCCESS)
                return rc;
        }
        for (uint32_t i = 0; i < EM_THREAD_MSG_PER_PASS; ++i) {
            void *item = nullptr;
            queue_pop(&g_frame.cross, &item);
            if (item == nullptr)
                break;
            worked = true;
            signal_sevent_handle(&g_cross_event);
            auto *slot = static_cast<EmThreadMsg *>(item);
            EM_FRAME_FUNC fn = slot->fn;
            void *arg = slot->arg;
            return_slot(slot);
            if (fn != nullptr)
                fn(arg);
            const int32_t rc = handle_local_queue();
            if (rc != SUCCESS)
                return rc;
            // A stop asked for meanwhile: what is still queued is answered
            // by the stop instead of running.
            if (g_frame.state.load() != EM_FRAME_RUNNING)
                return SUCCESS;
        }
        const int32_t rc = handle_expired();
        if (rc != SUCCESS)
            return rc;
        if (!worked)
            return SUCCESS;
    }
}

// ---- Thread ----------------------------------------------------------------------------

int32_t setup()
{
    EmFrame &f = g_frame;
    int32_t rc = mpool_create_slab(sizeof(MSG), MSG_SLAB_CHUNK, &f.msg_slab);
    if (rc != SUCCESS)
        return pass_on(rc);
    rc = mpool_create_slab(sizeof(WheelNode), NODE_SLAB_CHUNK, &f.node_slab);
    if (rc != SUCCESS)
        return pass_on(rc);
    pthread_mutex_lock(&f.slot_lock);
    for (uint32_t i = 0; i < EM_THREAD_MSG_SLOTS; ++i)
        f.slots[i] = EmThreadMsg{nullptr, nullptr, nullptr, i + 1 < EM_THREAD_MSG_SLOTS ? int32_t(i + 1) : -1};
    f.free_slot = 0;
    pthread_mutex_unlock(&f.slot_lock);
    rc = notice_queue_init(&f.local, LOCAL_QUEUE_SLOTS);
    if (rc != SUCCESS)
        return pass_on(rc);
    f.local_ready = true;
    rc = queue_init(&f.cross, EM_THREAD_MSG_SLOTS);
    if (rc == SUCCESS)
        rc = queue_reserved(&f.cross, EM_THREAD_MSG_SLOTS);
    if (rc != SUCCESS)
        return pass_on(rc);
    f.cross_ready = true;
    for (WheelNode *&head : f.wheel)
        head = nullptr;
    f.current = 0;
    f.ticks = 0;
    g_clock.load()(&f.clock_ms);
    list_init(&f.never);
    list_init(&f.immediate);
    list_init(&f.expired);
    f.lists_ready = true;
    rc = create_waitable_container(&f.container);
    if (rc != SUCCESS)
        return pass_on(rc);
    rc = add_notice_handle(f.container, f.local.notice_read);
    if (rc != SUCCESS)
        return pass_on(rc);
    pthread_mutex_lock(&f.slot_lock);
    f.accepting = true;
    pthread_mutex_unlock(&f.slot_lock);
    return SUCCESS;
}

// Stops taking thread messages and answers every one still queued: a
// waiting call gets the critical error (or -1), a posted block is released.
void refuse_pending_calls()
{
    EmFrame &f = g_frame;
    pthread_mutex_lock(&f.slot_lock);
    f.accepting = false;
    pthread_cond_broadcast(&f.slot_cond);
    pthread_mutex_unlock(&f.slot_lock);
    if (!f.cross_ready)
        return;
    for (;;) {
        void *item = nullptr;
        queue_pop(&f.cross, &item);
        if (item == nullptr)
            break;
        auto *slot = static_cast<EmThreadMsg *>(item);
        void *arg = slot->arg;
        EM_PARA_RELEASE release = slot->release;
        return_slot(slot);
        EM_POST_PARA *waiting = g_outstanding.load();
        if (waiting != nullptr && arg == waiting) {
            waiting->result = answer_of_ended_thread();
            waiting->refused = true;
            signal_sevent_handle(&g_call_event);
        } else if (release != nullptr) {
            release(arg);
        }
    }
    signal_sevent_handle(&g_cross_event);
}

void teardown()
{
    EmFrame &f = g_frame;
    if (f.container != nullptr) {
        destory_waitable_container(f.container);
        f.container = nullptr;
    }
    if (f.lists_ready) {
        if (f.node_slab != nullptr) {
            for (WheelNode *&head : f.wheel) {
                while (head != nullptr) {
                    WheelNode *next = head->next;
                    free_list_msgs(&head->msgs);
                    free_node(head);
                    head = next;
                }
            }
        }
        free_list_msgs(&f.never);
        free_list_msgs(&f.immediate);
        free_list_msgs(&f.expired);
        f.lists_ready = false;
    }
    if (f.local_ready) {
        void *item = nullptr;
        while (pop_notice_node(&f.local, &item) == SUCCESS && item != nullptr)
            free_msg(static_cast<MSG *>(item));
        notice_queue_uninit(&f.local);
        f.local_ready = false;
    }
    if (f.cross_ready) {
        queue_uninit(&f.cross);
        f.cross_ready = false;
    }
    if (f.node_slab != nullptr) {
        mpool_destory_slab(f.node_slab);
        f.node_slab = nullptr;
    }
    if (f.msg_slab != nullptr) {
        mpool_destory_slab(f.msg_slab);
        f.msg_slab = nullptr;
    }
}

void fail_start(int32_t rc)
{
    g_frame.start_result.store(rc);
    em_set_critical_error(rc);
    refuse_pending_calls();
    teardown();
    g_frame.state.store(EM_FRAME_STOPPED);
}

void *frame_thread(void *)
{
    EmFrame &f = g_frame;
    t_on_frame = true;
    mw_ignore_signal();
    int32_t rc = setup();
    if (rc != SUCCESS) {
        fail_start(rc);
        return nullptr;
    }
    if (f.init != nullptr) {
        rc = f.init(f.init_arg);
        if (rc != SUCCESS) {
            fail_start(rc);
            return nullptr;
        }
    }
    free_list_msgs(&f.immediate);
    free_list_msgs(&f.expired);
    refresh_clock();
    f.start_result.store(SUCCESS);
    f.state.store(EM_FRAME_RUNNING);

    while (f.state.load() == EM_FRAME_RUNNING) {
        rc = handle_local_queue();
        if (rc == SUCCESS)
            rc = handle_expired();
        if (rc == SUCCESS)
            rc = handle_events();
        if (rc == SUCCESS) {
            int32_t ready[1] = {-1};
            uint32_t count = 0;
            rc = pass_on(wait_for_notice(f.container, 1, ready, &count, wheel_wait_ms()));
            reset_notice(f.local.notice_read);
        }
        if (rc != SUCCESS) {
            // A failed loop step ends the thread; the error stays as the
            // critical error, which every gated operation then answers.
            f.start_result.store(rc);
            em_set_critical_error(rc);
            break;
        }
    }
    // No caller may wait on a thread that is going away, nor a posted block
    // be lost: answer them before the modules stop.
    refuse_pending_calls();
    f.state.store(EM_FRAME_STOPPING);
    if (f.uninit != nullptr)
        f.uninit(f.uninit_arg);
    teardown();
    f.state.store(EM_FRAME_STOPPED);
    return nullptr;
}

// Hands a message of the thread's own code to the local queue (released
// when that fails).
int32_t queue_local(MSG *msg)
{
    const int32_t rc = push_notice_node(&g_frame.local, msg);
    if (rc != SUCCESS) {
        free_msg(msg);
        return pass_on(rc);
    }
    return SUCCESS;
}

}  // namespace

// ---- Start and stop ------------------------------------------------------------------

int32_t em_start_asyn_frame(EM_FRAME_FUNC init, void *init_arg, EM_FRAME_FUNC uninit, void *uninit_arg)
{
    EmFrame &f = g_frame;
    std::lock_guard guard(f.start_stop);
    const int32_t state = f.state.load();
    if ((state != EM_FRAME_STARTING && state != EM_FRAME_STOPPED) || f.joinable)
        return EGM_ERR_ALREADY_INIT;
    make_events();
    f.init = init;
    f.init_arg = init_arg;
    f.uninit = uninit;
    f.uninit_arg = uninit_arg;
    f.start_result.store(SUCCESS);
    f.state.store(EM_FRAME_STARTING);
    int32_t rc = mw_create_task(frame_thread, EM_FRAME_STACK, nullptr, &f.thread);
    if (rc != SUCCESS) {
        f.state.store(EM_FRAME_STOPPED);
        return pass_on(rc);
    }
    f.joinable = true;
    while (f.state.load() == EM_FRAME_STARTING)
        mw_sleep(START_POLL_MS);
    rc = f.start_result.load();
    if (rc != SUCCESS) {
        mw_finish_task(f.thread);
        f.joinable = false;
    }
    return rc;
}

int32_t em_stop_asyn_frame()
{
    EmFrame &f = g_frame;
    std::lock_guard guard(f.start_stop);
    if (!f.joinable)
        return SUCCESS;
    int32_t expected = EM_FRAME_RUNNING;
    f.state.compare_exchange_strong(expected, EM_FRAME_STOP_REQUESTED);
    // The thread may be asleep until its next timer: wake it to see the
    // request. The join below waits for the uninit callback however long it
    // takes.
    pthread_mutex_lock(&f.slot_lock);
    if (f.accepting)
        notice_impl(f.local.notice_write);
    pthread_mutex_unlock(&f.slot_lock);
    mw_finish_task(f.thread);
    f.joinable = false;
    return SUCCESS;
}

int32_t em_get_asyn_frame_state() { return g_frame.state.load(); }

bool em_is_frame_thread() { return t_on_frame; }

// ---- On the thread ---------------------------------------------------------------------

int32_t em_post_message(const MSG_INFO *info, msg_handler handler, int16_t count, uint32_t timeout_ms,
                        int32_t *msgid)
{
    if (handler == nullptr)
        return EGM_ERR_NULL_HANDLER;
    if (info == nullptr)
        return EGM_ERR_INVALID_ARGUMENT;
    if (!t_on_frame || !g_frame.local_ready)
        return MW_ERR_INTERNAL;
    if (info->device_type != 0 && info->operation_type != 0 && (info->device_type & info->operation_type) == 0)
        return EGM_ERR_BAD_OPERATION_TYPE;
    MSG *msg = nullptr;
    int32_t rc = new_msg(&msg);
    if (rc != SUCCESS)
        return rc;
    msg->kind = MSG_KIND_NORMAL;
    msg->handler = handler;
    msg->notice_count = count;
    msg->timeout_ms = timeout_ms;
    msg->info = *info;
    rc = alloc_and_copy_para(&msg->info, info);
    if (rc != SUCCESS) {
        msg->info.operation_parameter = nullptr;
        free_msg(msg);
        return pass_on(rc);
    }
    msg->state.store(0);
    msg->msgid = next_msgid();
    if (msgid != nullptr)
        *msgid = msg->msgid;
    return queue_local(msg);
}

int32_t em_start_timer(msg_handler handler, int16_t count, uint32_t timeout_ms, uint32_t user, void *data,
                       int32_t *msgid)
{
    MSG_INFO info{};
    info.device_id = user;
    info.reserved = 2;
    info.user_data = data;
    return em_post_message(&info, handler, count, timeout_ms, msgid);
}

int32_t em_cancel_message_by_msgid(int32_t msgid)
{
    if (!t_on_frame || !g_frame.local_ready)
        return MW_ERR_INTERNAL;
    MSG *msg = nullptr;
    int32_t rc = new_msg(&msg);
    if (rc != SUCCESS)
        return rc;
    msg->kind = MSG_KIND_CANCEL_BY_ID;
    msg->handler = nullptr;
    msg->msgid = msgid;
    return queue_local(msg);
}

int32_t em_cancel_timer(int32_t msgid) { return em_cancel_message_by_msgid(msgid); }

uint32_t em_get_current_timestamp() { return g_frame.clock_ms; }

// ---- From other threads -------------------------------------------------------------------

namespace {

int32_t post_slot(EM_FRAME_FUNC fn, void *arg, EM_PARA_RELEASE release)
{
    if (fn == nullptr)
        return EGM_ERR_NULL_HANDLER;
    EmFrame &f = g_frame;
    pthread_mutex_lock(&f.slot_lock);
    while (f.accepting && f.free_slot < 0)
        pthread_cond_wait(&f.slot_cond, &f.slot_lock);
    if (!f.accepting) {
        pthread_mutex_unlock(&f.slot_lock);
        return answer_of_ended_thread();
    }
    EmThreadMsg *slot = &f.slots[f.free_slot];
    f.free_slot = slot->next;
    slot->fn = fn;
    slot->arg = arg;
    slot->release = release;
    slot->next = -1;
    // The queue holds at most as many entries as there are slots; should it
    // still report full, wait for the thread's next pop.
    int32_t rc = queue_push_without_alloc(&f.cross, slot);
    while (rc == MW_ERR_QUEUE_FULL && f.accepting) {
        pthread_mutex_unlock(&f.slot_lock);
        wait_sevent_handle(&g_cross_event);
        pthread_mutex_lock(&f.slot_lock);
        rc = f.accepting ? queue_push_without_alloc(&f.cross, slot) : rc;
    }
    if (rc != SUCCESS || !f.accepting) {
        put_slot_back_locked(slot);
        pthread_mutex_unlock(&f.slot_lock);
        return rc != SUCCESS ? pass_on(rc) : answer_of_ended_thread();
    }
    queue_check_full(&f.cross);
    notice_impl(f.local.notice_write);
    pthread_mutex_unlock(&f.slot_lock);
    return SUCCESS;
}

}  // namespace

int32_t em_post_message_from_other_thread(EM_FRAME_FUNC fn, void *arg) { return post_slot(fn, arg, nullptr); }

int32_t em_post_function(EM_FRAME_FUNC fn, EM_POST_PARA *block)
{
    if (block == nullptr)
        return EGM_ERR_INVALID_ARGUMENT;
    // A handler of the thread that waited for the thread would wait forever.
    block->refused = true;
    if (t_on_frame)
        return MW_ERR_INTERNAL;
    make_events();
    std::lock_guard gate(g_gate);
    if (g_outstanding.load() != nullptr)
        return EGM_ERR_BUSY;
    block->event = &g_call_event;
    block->refused = false;
    g_outstanding.store(block);
    const int32_t rc = post_slot(fn, block, nullptr);
    if (rc != SUCCESS) {
        block->refused = true;
        block->event = nullptr;
        g_outstanding.store(nullptr);
        return rc;
    }
    wait_sevent_handle(&g_call_event);
    block->event = nullptr;
    g_outstanding.store(nullptr);
    return block->result;
}

uint32_t em_post_gate_waiting()
{
    return g_gate.waiting();
}

int32_t em_post_function_unlock(EM_FRAME_FUNC fn, void *block, EM_PARA_RELEASE release)
{
    return post_slot(fn, block, release);
}

void em_post_para_signal(EM_POST_PARA *block)
{
    if (block != nullptr && block->event != nullptr)
        signal_sevent_handle(static_cast<SEVENT_HANDLE *>(block->event));
}

int32_t em_post_para_answer(void *block, int32_t result)
{
    auto *para = static_cast<EM_POST_PARA *>(block);
    para->result = result;
    em_post_para_signal(para);
    return 0;
}

// ---- Critical error ---------------------------------------------------------------------------

int32_t em_set_critical_error(int32_t code)
{
    g_critical.store(code);
    if (code != 0)
        print_strace_to_file();
    return SUCCESS;
}

int32_t em_get_critical_error() { return g_critical.load(); }

// ---- Clock ---------------------------------------------------------------------------------------

void em_set_asyn_frame_clock(EM_CLOCK_FN clock) { g_clock.store(clock != nullptr ? clock : &mw_time_ms); }

uint32_t em_clock_now_ms()
{
    uint32_t now = 0;
    g_clock.load()(&now);
    return now;
}
