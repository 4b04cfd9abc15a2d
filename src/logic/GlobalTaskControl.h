#pragma once

#include <cstdint>

// Pauses every waiting and running task of the task manager at once and
// later resumes exactly those, or forgets them.
class CGlobalTaskControl {
public:
    virtual ~CGlobalTaskControl() { FreeMemories(); }
    // The number paused, less the running ones whose data was complete; -1
    // when the ids cannot be held.
    int PauseAllTasks();
    int ResumeAllTasks();
    int AbandonResumeAllTasks();
    int FreeMemories();

private:
    uint32_t *m_waitingIds = nullptr;
    uint32_t m_waitingCount = 0;
    uint32_t *m_runningIds = nullptr;
    uint32_t m_runningCount = 0;
};
