// Simple events on a process-private mutex and condition variable, so that
// no other process can see, share or pre-empt an event.
#include "common/interface/sevent.h"

#include <atomic>

#include "common/common/errcode.h"

namespace {

// Creation numbers of the process's events.
std::atomic<uint32_t> g_sevent_count{0};

}  // namespace

// Event creation needs no shared lock: the creation counter is atomic. The
// calls stay so that start-up and shut-down read as they always did.
int32_t init_event_module() { return SUCCESS; }

int32_t uninit_event_module() { return SUCCESS; }

int32_t init_simple_event(SEVENT_HANDLE *event)
{
    if (event == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    int rc = pthread_mutex_init(&event->lock, nullptr);
    if (rc != 0)
        return rc;
    rc = pthread_cond_init(&event->cond, nullptr);
    if (rc != 0) {
        pthread_mutex_destroy(&event->lock);
        return rc;
    }
    event->pending = 0;
    event->creation_number = g_sevent_count.fetch_add(1);
    return SUCCESS;
}

int32_t wait_sevent_handle(SEVENT_HANDLE *event)
{
    if (event == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    pthread_mutex_lock(&event->lock);
    while (event->pending == 0)
        pthread_cond_wait(&event->cond, &event->lock);
    event->pending = 0;
    pthread_mutex_unlock(&event->lock);
    return SUCCESS;
}

int32_t signal_sevent_handle(SEVENT_HANDLE *event)
{
    if (event == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    pthread_mutex_lock(&event->lock);
    int rc = SUCCESS;
    if (event->pending == 0) {
        event->pending = 1;
        rc = pthread_cond_signal(&event->cond);
        if (rc != 0)
            event->pending = 0;
    }
    pthread_mutex_unlock(&event->lock);
    return rc;
}

int32_t uninit_simple_event(SEVENT_HANDLE *event)
{
    if (event == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    int rc = pthread_cond_destroy(&event->cond);
    int rc2 = pthread_mutex_destroy(&event->lock);
    return rc != 0 ? rc : rc2;
}
