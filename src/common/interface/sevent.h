// Simple events: one waiter and one signaller at a time, at most one pending
// signal. A signal given while nobody waits wakes the next wait; two signals
// before one wait wake exactly that one wait.
#pragma once

#include <pthread.h>

#include <cstdint>

struct SEVENT_HANDLE {
    uint32_t creation_number;  // unique within the process, from 0
    pthread_mutex_t lock;
    pthread_cond_t cond;
    int32_t pending;  // pending signals, 0 or 1; guarded by lock
};

// Set up and tear down event creation (runtime start-up and shut-down).
int32_t init_event_module();
int32_t uninit_event_module();

int32_t init_simple_event(SEVENT_HANDLE *event);
// Waits until a signal is pending and consumes it.
int32_t wait_sevent_handle(SEVENT_HANDLE *event);
// Makes one signal pending unless one already is.
int32_t signal_sevent_handle(SEVENT_HANDLE *event);
int32_t uninit_simple_event(SEVENT_HANDLE *event);
