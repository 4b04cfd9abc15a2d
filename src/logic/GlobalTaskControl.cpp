/*
 * Takes a snapshot of the waiting and running task ids, pauses those tasks and replays the same
 * ids on resume. The id blocks are held from a pause until a resume, an abandon, the next pause or
 * destruction.
 */
#include "logic/GlobalTaskControl.h"

#include "common/interface/os_mem.h"
#include "egm/build_em/egm_interface.h"

namespace {

// The ids of the tasks in a state, in a block of the runtime pool; false
// when the block cannot be had.
bool FetchIds(uint32_t state, uint32_t *&ids, uint32_t &count) {
    count = 0;
    egm_get_task_id_by_state(state, nullptr, &count);
    if (count == 0) return true;
    void *block = nullptr;
    if (mw_malloc(count * static_cast<uint32_t>(sizeof(uint32_t)), &block) != 0 || block == nullptr) {
        count = 0;
        return false;
    }
    ids = static_cast<uint32_t *>(block);
    uint32_t filled = count;
    if (egm_get_task_id_by_state(state, ids, &filled) != 0) filled = 0;
    // The count can only shrink: 5 expected but 3 filled keeps 3, and a failed fill keeps 0 while
    // the block stays held for FreeMemories.
    if (filled < count) count = filled;
    return true;
}

} // namespace

int CGlobalTaskControl::PauseAllTasks() {
    FreeMemories();
    // Both lists are fetched before the first pause, so -1 means no task was touched.
    if (!FetchIds(1, m_runningIds, m_runningCount) || !FetchIds(0, m_waitingIds, m_waitingCount)) {
        FreeMemories();
        return -1;
    }
    for (uint32_t i = 0; i < m_waitingCount; ++i) egm_pause_task(m_waitingIds[i]);
    uint32_t finished = 0;
    for (uint32_t i = 0; i < m_runningCount; ++i) {
        int32_t complete = 0;
        // A complete task is still paused and later resumed, but not counted: 2 waiting and 3
        // running, one complete, return 4.
        if (egm_vod_is_download_finished(m_runningIds[i], &complete) == 0 && complete != 0) ++finished;
        egm_pause_task(m_runningIds[i]);
    }
    return static_cast<int>(m_waitingCount + m_runningCount - finished);
}

int CGlobalTaskControl::ResumeAllTasks() {
    for (uint32_t i = 0; i < m_runningCount; ++i) egm_resume_task(m_runningIds[i]);
    for (uint32_t i = 0; i < m_waitingCount; ++i) egm_resume_task(m_waitingIds[i]);
    FreeMemories();
    return 0;
}

int CGlobalTaskControl::AbandonResumeAllTasks() {
    FreeMemories();
    return 0;
}

int CGlobalTaskControl::FreeMemories() {
    mw_free(m_waitingIds);
    mw_free(m_runningIds);
    // Zeroed counts turn a repeated resume into a no-op.
    m_waitingIds = m_runningIds = nullptr;
    m_waitingCount = m_runningCount = 0;
    return 0;
}
