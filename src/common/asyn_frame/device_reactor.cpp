#include "common/asyn_frame/device_reactor.h"

#include <chrono>

#include "common/common/errcode.h"

namespace {

// Written over the register-queue slot of a withdrawn message; reactor
// threads skip it. (A queue element is never null: null means "empty".)
char g_withdrawn_mark;
void *const kWithdrawn = &g_withdrawn_mark;

// Wakes the reactor for a new register entry: a shared queue's counting
// notice for every entry, a one-thread reactor's only when it is not already
// known to look at the queue again.
int32_t raise_register(DEVICE_REACTOR *reactor)
{
    reactor->register_pushes.fetch_add(1);
    if (!reactor->shared_register && reactor->register_raised.exchange(true))
        return SUCCESS;
    return notice_impl(reactor->register_queue.notice_write);
}

}  // namespace

int32_t device_reactor_init(DEVICE_REACTOR *reactor, bool shared)
{
    if (reactor == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    reactor->shared_register = shared;
    reactor->register_raised.store(false);
    reactor->complete_raised.store(false);
    int32_t rc = notice_queue_init(&reactor->register_queue, DEVICE_REACTOR_QUEUE_ENTRIES, shared);
    if (rc != SUCCESS)
        return rc;
    rc = notice_queue_init(&reactor->complete_queue, DEVICE_REACTOR_QUEUE_ENTRIES);
    if (rc == SUCCESS) {
        rc = queue_reserved(&reactor->complete_queue.queue, DEVICE_REACTOR_QUEUE_ENTRIES);
        if (rc != SUCCESS)
            notice_queue_uninit(&reactor->complete_queue);
    }
    if (rc != SUCCESS) {
        notice_queue_uninit(&reactor->register_queue);
        return rc;
    }
    rc = init_simple_event(&reactor->room_event);
    if (rc != SUCCESS) {
        notice_queue_uninit(&reactor->complete_queue);
        notice_queue_uninit(&reactor->register_queue);
        return rc;
    }
    list_init(&reactor->unregistered_list);
    mw_init_task_lock(&reactor->mutex);
    return SUCCESS;
}

int32_t device_reactor_uninit(DEVICE_REACTOR *reactor)
{
    if (reactor == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    list_clear(&reactor->unregistered_list);
    mw_uninit_task_lock(&reactor->mutex);
    uninit_simple_event(&reactor->room_event);
    notice_queue_uninit(&reactor->complete_queue);
    notice_queue_uninit(&reactor->register_queue);
    return SUCCESS;
}

int32_t register_event(DEVICE_REACTOR *reactor, MSG *msg, QUEUE_NODE **slot)
{
    if (reactor == nullptr || msg == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    if (msg->state.load() != MSG_IDLE || msg->reactor_refs != 0)
        return MW_ERR_MSG_WRONG_STATE;
    msg->state.store(MSG_REGISTERED);
    msg->reactor_refs = 1;
    // Only the frame thread pushes here, so the tail is still this message's
    // slot right after the push. The link is written before the push so that
    // the reactor thread sees it.
    int32_t rc;
    if (slot != nullptr) {
        // Reserve the slot first: the element is written in place by the push.
        mw_task_lock(&reactor->mutex);
        rc = queue_push(&reactor->register_queue.queue, msg);
        if (rc == SUCCESS) {
            QUEUE_NODE *node = nullptr;
            queue_get_tail_ptr(&reactor->register_queue.queue, &node);
            *slot = node;
            msg->link = node;
        }
        mw_task_unlock(&reactor->mutex);
        if (rc == SUCCESS)
            queue_check_empty(&reactor->register_queue.queue);
    } else {
        rc = queue_push(&reactor->register_queue.queue, msg);
        if (rc == SUCCESS)
            queue_check_empty(&reactor->register_queue.queue);
    }
    if (rc == SUCCESS)
        rc = raise_register(reactor);
    if (rc != SUCCESS) {
        msg->state.store(MSG_IDLE);
        msg->reactor_refs = 0;
    }
    return rc;
}

int32_t unregister_event(DEVICE_REACTOR *reactor, MSG *msg, uint8_t reason)
{
    if (reactor == nullptr || msg == nullptr || (reason != MSG_CANCELLED && reason != MSG_TIMEOUT))
        return MW_ERR_INVALID_ARGUMENT;
    const uint8_t s = msg->state.load();
    if (s != MSG_REGISTERED && s != MSG_RUNNING)
        return MW_ERR_MSG_WRONG_STATE;
    msg->state.store(reason);
    ++msg->reactor_refs;
    int32_t rc = queue_push(&reactor->register_queue.queue, msg);
    if (rc == SUCCESS) {
        queue_check_empty(&reactor->register_queue.queue);
        rc = raise_register(reactor);
    } else {
        --msg->reactor_refs;
    }
    return rc;
}

int32_t unregister_event_immediately(DEVICE_REACTOR *reactor, MSG *msg, uint8_t reason, QUEUE_NODE *slot)
{
    if (reactor == nullptr || msg == nullptr || (reason != MSG_CANCELLED && reason != MSG_TIMEOUT))
        return MW_ERR_INVALID_ARGUMENT;
    int32_t rc = SUCCESS;
    mw_task_lock(&reactor->mutex);
    const uint8_t s = msg->state.load();
    if (s == MSG_REGISTERED) {
        // Not yet taken: under the mutex no reactor thread can pop it now.
        if (slot == nullptr || slot->data != msg) {
            rc = MW_ERR_MSG_WRONG_STATE;
        } else {
            rc = list_push(&reactor->unregistered_list, msg);
            if (rc == SUCCESS) {
                slot->data = kWithdrawn;
                msg->state.store(reason);
            }
        }
    } else if (s == MSG_RUNNING) {
        msg->state.store(reason);
    } else {
        rc = MW_ERR_MSG_WRONG_STATE;
    }
    mw_task_unlock(&reactor->mutex);
    return rc;
}

int32_t pop_register_event(DEVICE_REACTOR *reactor, MSG **msg)
{
    if (reactor == nullptr || msg == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    for (;;) {
        void *data = nullptr;
        int32_t rc = pop_notice_node(&reactor->register_queue, &data);
        if (rc != SUCCESS)
            return rc;
        if (data == kWithdrawn)
            continue;
        *msg = static_cast<MSG *>(data);
        return SUCCESS;
    }
}

int32_t pop_register_event_with_lock(DEVICE_REACTOR *reactor, MSG **msg)
{
    if (reactor == nullptr || msg == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    mw_task_lock(&reactor->mutex);
    int32_t rc = pop_register_event(reactor, msg);
    if (rc == SUCCESS && *msg != nullptr) {
        uint8_t expected = MSG_REGISTERED;
        (*msg)->state.compare_exchange_strong(expected, MSG_RUNNING);
    }
    mw_task_unlock(&reactor->mutex);
    return rc;
}

int32_t notice_complete_event(DEVICE_REACTOR *reactor, int32_t result, MSG *msg)
{
    if (reactor == nullptr || msg == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    msg->reactor_result = result;
    for (;;) {
        int32_t rc = queue_push_without_alloc(&reactor->complete_queue.queue, msg);
        if (rc == MW_ERR_QUEUE_FULL) {
            wait_sevent_handle(&reactor->room_event);
            continue;
        }
        if (rc != SUCCESS)
            return rc;
        // One wake-up per sleep of the frame: it clears the flag right
        // before it sleeps and then looks once more, so a completion pushed
        // while the flag is set is always collected.
        reactor->complete_pushes.fetch_add(1);
        if (reactor->complete_raised.exchange(true))
            return SUCCESS;
        return notice_impl(reactor->complete_queue.notice_write);
    }
}

int32_t pop_complete_event(DEVICE_REACTOR *reactor, MSG **msg)
{
    if (reactor == nullptr || msg == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    *msg = nullptr;
    void *data = nullptr;
    if (list_size(&reactor->unregistered_list) != 0) {
        list_pop(&reactor->unregistered_list, &data);
    } else {
        int32_t rc = queue_pop_without_dealloc(&reactor->complete_queue.queue, &data);
        if (rc != SUCCESS)
            return rc;
        if (data != nullptr) {
            // Let the ring grow while reactor threads fill it faster than the
            // frame empties it, then make room for a waiting producer.
            queue_check_full(&reactor->complete_queue.queue);
            signal_sevent_handle(&reactor->room_event);
        }
    }
    if (data == nullptr)
        return SUCCESS;
    MSG *m = static_cast<MSG *>(data);
    if (m->reactor_refs > 0)
        --m->reactor_refs;
    *msg = m;
    return SUCCESS;
}

void rearm_register_notice(DEVICE_REACTOR *reactor)
{
    if (reactor != nullptr)
        reactor->register_raised.store(false);
}

void rearm_complete_notice(DEVICE_REACTOR *reactor)
{
    if (reactor != nullptr)
        reactor->complete_raised.store(false);
}

bool spin_for_change(const std::atomic<uint32_t> &counter, uint32_t seen, uint32_t us)
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point end = Clock::now() + std::chrono::microseconds(us);
    for (;;) {
        for (int i = 0; i < 32; ++i) {
            if (counter.load(std::memory_order_acquire) != seen)
                return true;
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();
#endif
        }
        if (Clock::now() >= end)
            return counter.load(std::memory_order_acquire) != seen;
    }
}

void wait_reactor_thread(DEVICE_REACTOR *reactor, THREAD_STATE *state)
{
    if (reactor == nullptr || state == nullptr)
        return;
    MSG *msg = nullptr;
    for (uint32_t i = 0; i < 500 && state->load() != THREAD_STATE_FINISHED; ++i) {
        do {
            pop_complete_event(reactor, &msg);
        } while (msg != nullptr);
        wait_thread_for(state, reactor->register_queue.notice_write, 1, 20);
    }
}
