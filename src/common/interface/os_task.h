// Threads, locks, condition variables, sleeping and the thread-state word
// shared by the runtime's own threads. Every function returns 0 or an error
// code (the system's error number where the system reports one).
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

using TASK_ID = pthread_t;
using TASK_ENTRY = void *(*)(void *);
// A plain non-recursive mutex and a condition variable, default attributes.
using TASK_LOCK = pthread_mutex_t;
using TASK_COND = pthread_cond_t;

// Stack size a thread gets when mw_create_task is asked for 0.
constexpr uint32_t MW_DEFAULT_STACK_SIZE = 64 * 1024;

// Starts a joinable thread running entry(arg) with the given stack size
// (0 means 64 KB); its id goes to *task_id when task_id is not null.
int32_t mw_create_task(TASK_ENTRY entry, uint32_t stack_size, void *arg, TASK_ID *task_id);
// Joins the thread.
int32_t mw_finish_task(TASK_ID task_id);
TASK_ID mw_get_self_taskid();
// Ignores the broken-pipe signal for the process; each runtime thread calls
// it first.
int32_t mw_ignore_signal();
// Detaches the calling thread.
int32_t mw_pthread_detach();

int32_t mw_init_task_lock(TASK_LOCK *lock);
int32_t mw_uninit_task_lock(TASK_LOCK *lock);
int32_t mw_task_lock(TASK_LOCK *lock);
int32_t mw_task_unlock(TASK_LOCK *lock);

int32_t mw_init_task_cond(TASK_COND *cond);
int32_t mw_uninit_task_cond(TASK_COND *cond);
int32_t mw_task_cond_signal(TASK_COND *cond);
int32_t mw_task_cond_wait(TASK_COND *cond, TASK_LOCK *lock);

// Suspends the calling thread for the given milliseconds.
int32_t mw_sleep(uint32_t ms);

// Thread-state word of a runtime thread (the frame, the reactors): written by
// the thread and by the thread that starts and stops it.
using THREAD_STATE = std::atomic<int32_t>;
constexpr int32_t THREAD_STATE_STARTING = 0;
constexpr int32_t THREAD_STATE_RUNNING = 1;
constexpr int32_t THREAD_STATE_STOP_REQUESTED = 2;
constexpr int32_t THREAD_STATE_STOPPING = 3;
constexpr int32_t THREAD_STATE_FINISHED = 4;

// Marks the thread finished.
int32_t finished_thread(THREAD_STATE *state);
// Checks up to 500 times, 20 ms apart (10 s in all), whether the thread has
// finished; while a stop is requested and notice_fd (the thread's notice, an
// eventfd or a pipe's write end) is not 0, raises it once before each sleep.
// Returns 0 whether or not the thread finished.
int32_t wait_thread(THREAD_STATE *state, int notice_fd);
// wait_thread with the number of checks and the interval given.
int32_t wait_thread_for(THREAD_STATE *state, int notice_fd, uint32_t checks, uint32_t interval_ms);

// Returns its argument.
int32_t test_cpu_frq(int32_t value);
