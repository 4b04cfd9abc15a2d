/*
 * Runs file operations on worker threads and brings the results back to the frame through two
 * completion queues. register_fs_event queues a message with the reactor that is_a_pending_op
 * selects; a worker wakes on that reactor's register notice, pops messages until none is left,
 * runs handle_msg and queues the result for get_complete_fs_msg. Both reactors, the threads and
 * the general threads' lock sit in one global object. Messages are accepted once init_fs_reactor
 * has succeeded; uninit_fs_reactor joins threads still running, so calling stop_fs_reactor before
 * it is optional.
 */
#include "common/asyn_frame/fs_reactor.h"

#include "common/asyn_frame/device_handler.h"
#include "common/asyn_frame/device_reactor.h"
#include "common/asyn_frame/notice.h"
#include "common/common/critical_error.h"
#include "common/common/errcode.h"
#include "common/interface/os_task.h"

namespace {

constexpr uint32_t kThreads = FS_REACTOR_GENERAL_THREADS + 1;
// General threads have indexes 0 to 2, so their count, 3, is also the index of the fourth thread.
constexpr uint32_t kPendingThread = FS_REACTOR_GENERAL_THREADS;

struct FsThread {
    TASK_ID id{};
    // The thread itself stores RUNNING and, on its way out, STOPPING; STOP_REQUESTED comes from
    // stop_threads.
    THREAD_STATE state{THREAD_STATE_STARTING};
    bool started = false;
    // Each thread waits on a container of its own; the general threads'
    // containers all watch the general reactor's register notice.
    SELECTOR *container = nullptr;
};

struct FsReactor {
    bool started = false;
    DEVICE_REACTOR general;  // threads 0 to 2
    DEVICE_REACTOR pending;  // thread 3: opens that pre-size their file
    TASK_LOCK shared_mutex;  // the general threads take and complete under it
    FsThread threads[kThreads];
};

FsReactor g_fs_reactor;

// False once the state holds a cancel or timeout reason, which is how fs_thread notices a
// withdrawal between two steps.
bool is_running_state(const MSG *msg)
{
    const uint8_t s = msg->state.load();
    return s == MSG_REGISTERED || s == MSG_RUNNING;
}

void *fs_thread(void *arg)
{
    const auto index = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(arg));
    FsReactor &fr = g_fs_reactor;
    FsThread &self = fr.threads[index];
    const bool general = index != kPendingThread;
    DEVICE_REACTOR *reactor = general ? &fr.general : &fr.pending;
    mw_ignore_signal();
    self.state.store(THREAD_STATE_RUNNING);

    int32_t rc = SUCCESS;
    for (;;) {
        // Waits without limit, so a stop request needs a raised notice besides the new state to be
        // seen.
        rc = selector_wait(self.container, -1);
        if (rc != SUCCESS || self.state.load() != THREAD_STATE_RUNNING)
            break;
        reset_notice(reactor->register_queue.notice_read);
        bool rearmed = general;  // the shared queue raises for every entry
        for (;;) {
            MSG *msg = nullptr;
            if (general) {
                // Held for the pop alone, so the general threads can run their operations side by
                // side.
                mw_task_lock(&fr.shared_mutex);
                rc = pop_register_event(reactor, &msg);
                mw_task_unlock(&fr.shared_mutex);
            } else {
                rc = pop_register_event_with_lock(reactor, &msg);
            }
            if (rc != SUCCESS)
                break;
            if (msg == nullptr) {
                // Before sleeping: later opens raise the notice again, and
                // one queued just before that is found by one more look.
                if (rearmed)
                    break;
                rearm_register_notice(reactor);
                rearmed = true;
                continue;
            }
            // A message taken after arming means the long-running thread must arm again before it
            // sleeps.
            rearmed = general;
            // Preset to 1: another round follows only when handle_msg has set it to 0.
            int32_t done = 1;
            int32_t result = handle_msg(msg, &done);
            // A withdrawal or a stop request takes effect between steps; the step already running
            // is finished first, and the message is still completed below.
            while (done == 0 && is_running_state(msg) && self.state.load() == THREAD_STATE_RUNNING)
                result = handle_msg(msg, &done);
            if (general)
                mw_task_lock(&fr.shared_mutex);
            rc = notice_complete_event(reactor, result, msg);
            if (general)
                mw_task_unlock(&fr.shared_mutex);
            if (rc != SUCCESS)
                break;
        }
        if (rc != SUCCESS)
            break;
    }
    // A requested stop leaves rc at SUCCESS; only a failed wait, pop or completion gets here with
    // an error.
    if (rc != SUCCESS)
        set_critical_error(rc);
    self.state.store(THREAD_STATE_STOPPING);
    finished_thread(&self.state);
    return nullptr;
}

int32_t start_thread(uint32_t index)
{
    FsReactor &fr = g_fs_reactor;
    FsThread &t = fr.threads[index];
    DEVICE_REACTOR *reactor = index == kPendingThread ? &fr.pending : &fr.general;
    // The container and its channel must exist before the thread does, because the thread waits on
    // them straight away.
    int32_t rc = create_waitable_container(&t.container);
    if (rc != SUCCESS)
        return rc;
    rc = add_notice_handle(t.container, reactor->register_queue.notice_read);
    if (rc == SUCCESS) {
        // Stored before the task is created; afterwards it could overwrite the RUNNING of a thread
        // that is already up.
        t.state.store(THREAD_STATE_STARTING);
        rc = mw_create_task(fs_thread, runtime_stack_size(FS_REACTOR_STACK),
                            reinterpret_cast<void *>(static_cast<uintptr_t>(index)), &t.id);
    }
    if (rc != SUCCESS) {
        destory_waitable_container(t.container);
        t.container = nullptr;
        return rc;
    }
    // Without this wait a stop request could be stored first and then be lost under the thread's
    // own RUNNING.
    while (t.state.load() == THREAD_STATE_STARTING)
        mw_sleep(1);
    t.started = true;
    return SUCCESS;
}

void stop_thread(FsThread &t, DEVICE_REACTOR *reactor)
{
    if (!t.started)
        return;
    // The thread has to be woken and joined before its container goes, since it may still be
    // waiting on it.
    wait_thread(&t.state, reactor->register_queue.notice_write);
    mw_finish_task(t.id);
    destory_waitable_container(t.container);
    t.container = nullptr;
    t.started = false;
}

// Collects whatever a reactor still holds, so that no thread stays blocked
// on a full completion queue; the messages remain the frame's.
void drain(DEVICE_REACTOR *reactor)
{
    MSG *msg = nullptr;
    do {
        pop_complete_event(reactor, &msg);
    } while (msg != nullptr);
}

// Stops and joins the four threads (those started); the queues stay.
void stop_threads()
{
    FsReactor &fr = g_fs_reactor;
    // The general threads share one notice, so any of them may wake first; all get the request
    // before the first join. A thread that sees it leaves before reset_notice, so the notice stays
    // raised for the others.
    for (uint32_t i = 0; i < FS_REACTOR_GENERAL_THREADS; ++i) {
        if (fr.threads[i].started)
            fr.threads[i].state.store(THREAD_STATE_STOP_REQUESTED);
    }
    drain(&fr.general);
    for (uint32_t i = 0; i < FS_REACTOR_GENERAL_THREADS; ++i)
        stop_thread(fr.threads[i], &fr.general);
    // Picks up what the threads completed between the first drain and their end.
    drain(&fr.general);

    FsThread &t = fr.threads[kPendingThread];
    if (t.started)
        t.state.store(THREAD_STATE_STOP_REQUESTED);
    drain(&fr.pending);
    stop_thread(t, &fr.pending);
    drain(&fr.pending);
}

void stop_all()
{
    FsReactor &fr = g_fs_reactor;
    // The threads use the lock and the queues, so they are joined before either is torn down.
    stop_threads();
    mw_uninit_task_lock(&fr.shared_mutex);
    device_reactor_uninit(&fr.general);
    device_reactor_uninit(&fr.pending);
}

}  // namespace

int32_t init_fs_reactor(int32_t *general_notice_read, int32_t *pending_notice_read)
{
    FsReactor &fr = g_fs_reactor;
    if (general_notice_read == nullptr || pending_notice_read == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    if (fr.started)
        return MW_ERR_FRAME_RUNNING;
    int32_t rc = device_reactor_init(&fr.general, true);
    if (rc != SUCCESS)
        return rc;
    rc = device_reactor_init(&fr.pending);
    if (rc != SUCCESS) {
        device_reactor_uninit(&fr.general);
        return rc;
    }
    mw_init_task_lock(&fr.shared_mutex);
    for (uint32_t i = 0; i < kThreads && rc == SUCCESS; ++i)
        rc = start_thread(i);
    // If thread 2 fails to start, threads 0 and 1 are joined, 3 is skipped as not started, and the
    // out arguments stay untouched.
    if (rc != SUCCESS) {
        stop_all();
        return rc;
    }
    fr.started = true;
    *general_notice_read = fr.general.complete_queue.notice_read;
    *pending_notice_read = fr.pending.complete_queue.notice_read;
    return SUCCESS;
}

int32_t stop_fs_reactor()
{
    // The reactor's own flag stays set, so that uninit_fs_reactor still frees the queues later.
    if (g_fs_reactor.started)
        stop_threads();
    return SUCCESS;
}

int32_t uninit_fs_reactor()
{
    FsReactor &fr = g_fs_reactor;
    if (!fr.started)
        return SUCCESS;
    stop_all();
    fr.started = false;
    return SUCCESS;
}

int32_t register_fs_event(MSG *msg)
{
    FsReactor &fr = g_fs_reactor;
    if (msg == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    if (!fr.started)
        return MW_ERR_INTERNAL;
    if (is_a_pending_op(msg)) {
        // The local slot is not read again; unregister_fs finds the slot through msg->link.
        QUEUE_NODE *slot = nullptr;
        return register_event(&fr.pending, msg, &slot);
    }
    return register_event(&fr.general, msg, nullptr);
}

int32_t unregister_fs(MSG *msg, uint8_t reason)
{
    FsReactor &fr = g_fs_reactor;
    if (msg == nullptr || (reason != MSG_CANCELLED && reason != MSG_TIMEOUT))
        return MW_ERR_INVALID_ARGUMENT;
    if (is_a_pending_op(msg))
        return unregister_event_immediately(&fr.pending, msg, reason, static_cast<QUEUE_NODE *>(msg->link));
    uint8_t s = msg->state.load();
    // A failed exchange reloads s: if the state moves from 1 to 2 in between, the next round
    // replaces the 2. Once a reason is stored, a second one is refused.
    while (s == MSG_REGISTERED || s == MSG_RUNNING) {
        if (msg->state.compare_exchange_weak(s, reason))
            return SUCCESS;
    }
    return MW_ERR_MSG_WRONG_STATE;
}

void rearm_fs_completions()
{
    FsReactor &fr = g_fs_reactor;
    if (!fr.started)
        return;
    rearm_complete_notice(&fr.pending);
    rearm_complete_notice(&fr.general);
}

int32_t get_complete_fs_msg(MSG **msg)
{
    FsReactor &fr = g_fs_reactor;
    if (msg == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    *msg = nullptr;
    if (!fr.started)
        return SUCCESS;
    int32_t rc = pop_complete_event(&fr.pending, msg);
    // An error of the long-running reactor is returned at once, without asking the general one.
    if (rc != SUCCESS || *msg != nullptr)
        return rc;
    return pop_complete_event(&fr.general, msg);
}
