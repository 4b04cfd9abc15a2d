// The three lists of single-file downloads of the local module: files from
// PC shares (list type 6), from the user's cloud (7) and from the desktop
// player (9). Each record has exactly one task-manager task and one node in
// the tree store. Not locked: calls must not interleave.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "logic/TaskUtil.h"

// The request of a new download.
struct _ADD_DOWNLOAD_TASK_INFO {
    std::string fileName;
    uint64_t fileSize = 0;
    std::string cid;        // 40 hexadecimal characters
    std::string url;
    std::string userData;   // passed on with cloud downloads only
    std::string posterPath; // stored as the record's poster path
};

class CDownloadLocal {
public:
    CDownloadLocal();
    virtual ~CDownloadLocal() = default;

    // 0, -1 for a missing request, 102444 for a name that is no file name,
    // or the task manager's or tree store's error (nothing is left behind).
    int AddDownloadTask(int32_t listType, const _ADD_DOWNLOAD_TASK_INFO *request);
    // Fills the record's content id and appends it; 1.
    int AddDownloadTaskListItem(int32_t listType, _LOCAL_DOWNLOAD_TASK_INFO info);
    // 0, -1 when no record has the node id, or the tree store's error (the
    // task and its file are gone, the record stays listed).
    int RemoveDownloadTask(int32_t listType, uint32_t nodeId);
    // Pauses a waiting or downloading record, resumes a paused or failed
    // one; the new status, 3173 for a full disk, 6 when nothing matches.
    int SetMovieDownloadStatus(int32_t listType, uint32_t nodeId, int32_t currentStatus);
    int PauseDownload(int32_t listType, uint32_t nodeId, int32_t currentStatus);
    bool GetDownloadTaskListItemByNodeId(int32_t listType, uint32_t nodeId, _GET_TASK_INFO *out);
    std::vector<_LOCAL_DOWNLOAD_TASK_INFO> GetDownloadTaskList(int32_t listType);
    uint64_t GetTotalFilesSizeByType(int32_t listType);
    uint64_t GetTotalFileSize();
    int GetTotalTaskNumber() const;
    int GetPausedTaskNumber() const;

    const std::string &DownloadFolder() const { return m_downloadFolder; }

private:
    static int SlotOf(int32_t listType);
    std::vector<_LOCAL_DOWNLOAD_TASK_INFO>::iterator Find(uint32_t nodeId);

    std::vector<_LOCAL_DOWNLOAD_TASK_INFO> m_lists[3]; // cloud, PC share, desktop player
    std::string m_downloadFolder;
    int m_slot = 2;
};
