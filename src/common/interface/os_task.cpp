// Threads, locks, condition variables and sleeping on POSIX threads.
#include "common/interface/os_task.h"

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <ctime>

#include "common/common/errcode.h"

int32_t mw_create_task(TASK_ENTRY entry, uint32_t stack_size, void *arg, TASK_ID *task_id)
{
    if (entry == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    pthread_attr_t attr;
    int rc = pthread_attr_init(&attr);
    if (rc != 0)
        return rc;
    // Each step runs only if the one before succeeded, so the first error is the one returned, and
    // the attributes are destroyed either way.
    rc = pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_JOINABLE);
    // The system refuses a size below its minimum with EINVAL, and no thread is started.
    if (rc == 0)
        rc = pthread_attr_setstacksize(&attr, stack_size == 0 ? MW_DEFAULT_STACK_SIZE : stack_size);
    pthread_t tid{};
    if (rc == 0)
        rc = pthread_create(&tid, &attr, entry, arg);
    pthread_attr_destroy(&attr);
    // The new thread may run before its id is stored here, so it should get its own id from
    // mw_get_self_taskid.
    if (rc == 0 && task_id != nullptr)
        *task_id = tid;
    return rc;
}

// The thread's return value is dropped. A thread must be either joined once or detached, not both;
// one that is neither keeps its resources after it ends.
int32_t mw_finish_task(TASK_ID task_id) { return pthread_join(task_id, nullptr); }

TASK_ID mw_get_self_taskid() { return pthread_self(); }

int32_t mw_ignore_signal()
{
    struct sigaction sa {};
    sa.sa_handler = SIG_IGN;
    sigemptyset(&sa.sa_mask);
    return sigaction(SIGPIPE, &sa, nullptr) == 0 ? SUCCESS : errno;
}

int32_t mw_pthread_detach() { return pthread_detach(pthread_self()); }

int32_t mw_init_task_lock(TASK_LOCK *lock)
{
    return lock ? pthread_mutex_init(lock, nullptr) : MW_ERR_INVALID_ARGUMENT;
}

int32_t mw_uninit_task_lock(TASK_LOCK *lock)
{
    return lock ? pthread_mutex_destroy(lock) : MW_ERR_INVALID_ARGUMENT;
}

int32_t mw_task_lock(TASK_LOCK *lock) { return lock ? pthread_mutex_lock(lock) : MW_ERR_INVALID_ARGUMENT; }

int32_t mw_task_unlock(TASK_LOCK *lock) { return lock ? pthread_mutex_unlock(lock) : MW_ERR_INVALID_ARGUMENT; }

int32_t mw_init_task_cond(TASK_COND *cond)
{
    return cond ? pthread_cond_init(cond, nullptr) : MW_ERR_INVALID_ARGUMENT;
}

int32_t mw_uninit_task_cond(TASK_COND *cond)
{
    return cond ? pthread_cond_destroy(cond) : MW_ERR_INVALID_ARGUMENT;
}

int32_t mw_task_cond_signal(TASK_COND *cond)
{
    return cond ? pthread_cond_signal(cond) : MW_ERR_INVALID_ARGUMENT;
}

int32_t mw_task_cond_wait(TASK_COND *cond, TASK_LOCK *lock)
{
    // The caller must hold the lock, which is released during the wait and held again on return.
    // Wake-ups can be spurious, so the condition has to be tested in a loop.
    return cond && lock ? pthread_cond_wait(cond, lock) : MW_ERR_INVALID_ARGUMENT;
}

int32_t mw_sleep(uint32_t ms)
{
    // nanosleep needs the nanoseconds below one billion: 1500 ms becomes 1 s and 500000000 ns. It
    // writes the time still to sleep back into `left` when interrupted.
    timespec left{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    // Sleep the whole time even when a signal interrupts.
    while (nanosleep(&left, &left) != 0) {
        if (errno != EINTR)
            return errno;
    }
    return SUCCESS;
}

int32_t finished_thread(THREAD_STATE *state)
{
    if (state == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    state->store(THREAD_STATE_FINISHED);
    return SUCCESS;
}

int32_t wait_thread_for(THREAD_STATE *state, int notice_fd, uint32_t checks, uint32_t interval_ms)
{
    if (state == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    for (uint32_t i = 0; i < checks; ++i) {
        int32_t s = state->load();
        if (s == THREAD_STATE_FINISHED)
            break;
        // Raised again on each round while the state stays at STOP_REQUESTED, in case an earlier
        // wake-up was used up before the thread saw the request. Once it reports STOPPING, it is
        // left alone.
        if (s == THREAD_STATE_STOP_REQUESTED && notice_fd != 0) {
            // Wake the thread from its wait on its notice: one raise of an
            // eventfd (in a pipe, eight bytes). A notice that is full already
            // holds a wake-up, so a failed write is of no concern.
            const uint64_t wake = 1;
            while (write(notice_fd, &wake, sizeof wake) < 0 && errno == EINTR) {
            }
        }
        mw_sleep(interval_ms);
    }
    return SUCCESS;
}

int32_t wait_thread(THREAD_STATE *state, int notice_fd) { return wait_thread_for(state, notice_fd, 500, 20); }

int32_t test_cpu_frq(int32_t value) { return value; }
