// Placeholders of the resource query orchestration until it is built.
#include "download_engine/p2sp_download/pt_query_seam.h"

#include <initializer_list>

#include "download_engine/p2sp_download/p2sp_task.h"

namespace {

void mark_all_slots_unused(P2SP_TASK *task)
{
    task->shub_state = PT_QUERY_STOPPED;
    task->phub_state = PT_QUERY_STOPPED;
    task->tracker_state = PT_QUERY_STOPPED;
    task->cdn_state = PT_QUERY_STOPPED;
    task->lumo_cdn_state = PT_QUERY_STOPPED;
    task->lumo_p2s_cdn_state = PT_QUERY_STOPPED;
    task->partner_cdn_state = PT_QUERY_STOPPED;
}

}  // namespace

int32_t pt_start_query(P2SP_TASK *task)
{
    if (task == nullptr)
        return EG_ERR_INVALID_INTERNAL_ARG;
    if (task->shub_state == PT_QUERY_RUNNING)
        return 0;
    // A LAN task never queries: all its slots are unused.
    if (task->is_lan_task != 0) {
        mark_all_slots_unused(task);
        return 0;
    }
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
