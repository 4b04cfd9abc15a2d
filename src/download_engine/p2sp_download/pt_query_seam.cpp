// Placeholders of the resource query orchestration until it is built.
#include "download_engine/p2sp_download/pt_query_seam.h"

#include <initializer_list>

#include "download_engine/data_manager/data_manager.h"
#include "download_engine/p2sp_download/p2sp_task.h"

namespace {

void mark_all_slots(P2SP_TASK *task, uint32_t state)
{
    task->shub_state = state;
    task->phub_state = state;
    task->tracker_state = state;
    task->cdn_state = state;
    task->lumo_cdn_state = state;
    task->lumo_p2s_cdn_state = state;
    task->partner_cdn_state = state;
}

}  // namespace

int32_t pt_start_query(P2SP_TASK *task)
{
    if (task == nullptr)
        return EG_ERR_INVALID_INTERNAL_ARG;
    if (task->shub_state == PT_QUERY_RUNNING)
        return 0;
    // No resource hub will ever answer this task, so the data manager hears
    // at once that there is no result: it otherwise refuses a file size
    // below one data unit until the hub answered, and a small file would
    // never download.
    if (task->data_manager != nullptr) {
        const int32_t rc = dm_shub_no_result(task->data_manager);
        if (rc != 0)
            return rc;
    }
    // A LAN task never queries: all its slots are unused.
    if (task->is_lan_task != 0) {
        mark_all_slots(task, PT_QUERY_STOPPED);
        return 0;
    }
    // No query can run: every slot has failed, so nothing waits for an
    // answer (the origin's first block is not held back for the hub).
    mark_all_slots(task, PT_QUERY_FAILED);
    return PT_QUERY_ERR_NOT_AVAILABLE;
}

// No query ever runs, so every slot that was marked running is stopped.
int32_t pt_stop_query(P2SP_TASK *task)
{
    if (task == nullptr)
        return EG_ERR_INVALID_INTERNAL_ARG;
    for (uint32_t *slot : {&task->shub_state, &task->phub_state, &task->tracker_state, &task->cdn_state,
                           &task->lumo_cdn_state, &task->lumo_p2s_cdn_state, &task->partner_cdn_state}) {
        if (*slot == PT_QUERY_RUNNING)
            *slot = PT_QUERY_STOPPED;
    }
    return 0;
}
