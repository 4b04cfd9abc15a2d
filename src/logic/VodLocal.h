// The episodes of catalogue titles downloaded for offline viewing (list
// types 3, 4 and 5), grouped by title into folders. Each episode is one
// local download task record whose parts are task-manager tasks, one per
// part address. Not locked: the callers are the local module's start, the
// screens' requests on the main thread and the player's queries.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "logic/TaskUtil.h"

// One title's folder.
struct _LOCAL_DOWNLOAD_FOLDER_INFO {
    uint32_t movieId = 0;
    int32_t status = LOCAL_STATUS_NONE; // 1 while an episode downloads, else 6
    std::string name;
    std::string posterPath;
    std::vector<_LOCAL_DOWNLOAD_TASK_INFO> episodes; // ascending episode index
};

// The request of a new episode download.
struct _ADD_VOD_DOWNLOAD_INFO {
    uint32_t movieId = 0;
    uint32_t episodeIndex = 0;
    uint32_t partCount = 0; // never more than the addresses
    std::string name;
    std::string subName;
    std::vector<std::string> urls; // one per part
    std::string posterPath;
};

// One finished episode handed to the player.
struct _LUMO_LOCAL_DOWNLOAD_TASK_INFO {
    uint32_t movieId = 0;
    uint32_t episodeIndex = 0;
    uint32_t taskId = 0;
    uint32_t partCount = 0;
    std::string name;
    std::string subName;
    std::string posterPath;
};

// The episode the player plays and its finished neighbours.
struct _GET_EPISODE_PARAMS {
    uint32_t movieId = 0;
    uint32_t episodeIndex = 0;
    uint32_t prevTaskId = 0; // 0 when there is none
    uint32_t nextTaskId = 0;
    std::string name;
    std::string subName;
    std::vector<uint32_t> taskIds;
};

class CVodLocal {
public:
    CVodLocal();
    virtual ~CVodLocal() = default;

    // 0; -1 for no parts or a failed create; -2 when a part's address is
    // already downloading; 3173 for a full disk; or the tree store's error.
    // Nothing is left behind on an error.
    int AddDownloadTask(const _ADD_VOD_DOWNLOAD_INFO &request);
    int AddDownloadTaskListItem(_LOCAL_DOWNLOAD_TASK_INFO info);
    std::vector<_LOCAL_DOWNLOAD_FOLDER_INFO> GetLocalVodTaskFolderList() const; // more than one episode
    std::vector<_LOCAL_DOWNLOAD_FOLDER_INFO> GetLocalVodTaskMovieList() const;  // exactly one
    std::vector<_LOCAL_DOWNLOAD_TASK_INFO> GetLocalVodTaskFolderMovieList(uint32_t movieId) const;
    int GetLocalVodTaskFolderMovieListCountWhenSuccess(uint32_t movieId);
    // A new list the caller owns, or null when nothing is finished; active
    // is 1 when an episode waits or downloads.
    std::vector<_LUMO_LOCAL_DOWNLOAD_TASK_INFO> *GetLocalVodTaskFolderMovieListWhenSuccess(uint32_t movieId,
                                                                                         int *active);
    bool GetVodMovieInfoByMovieIdAndEpisodeIndex(uint32_t movieId, uint32_t episodeIndex, _GET_TASK_INFO *out);
    int GetDownloadTaskStatus(_LOCAL_DOWNLOAD_TASK_INFO *info);
    int SetVodMovieStatusByMovieIdAndEpisodeIndex(uint32_t movieId, uint32_t episodeIndex, int32_t currentStatus);
    uint64_t GetTotalFileSize();
    void RemoveVodFolder(uint32_t movieId);
    void RemoveVodMovie(uint32_t movieId, uint32_t episodeIndex);
    void DeleteDownloadTaskInfo(const _LOCAL_DOWNLOAD_TASK_INFO &episode, uint32_t treeId);
    bool GetVodPlayerParamByTaskId(uint32_t taskId, _GET_EPISODE_PARAMS *out);
    bool GetFolderInfoByMovieId(uint32_t movieId, _LOCAL_DOWNLOAD_FOLDER_INFO *out);
    int GetPausedTaskNumber() const;

    const std::string &DownloadFolder() const { return m_downloadFolder; }

private:
    std::vector<_LOCAL_DOWNLOAD_FOLDER_INFO>::iterator findFolderTaskByMovieId(uint32_t movieId);
    static std::vector<_LOCAL_DOWNLOAD_TASK_INFO>::iterator
    findMovieTaskByEpisodeIndex(_LOCAL_DOWNLOAD_FOLDER_INFO &folder, uint32_t episodeIndex);
    static bool InsertMovieInfoCompare(const _LOCAL_DOWNLOAD_TASK_INFO &a, const _LOCAL_DOWNLOAD_TASK_INFO &b) {
        return a.episodeIndex < b.episodeIndex;
    }

    std::vector<_LOCAL_DOWNLOAD_FOLDER_INFO> m_folders; // in order of first appearance
    std::string m_downloadFolder;
};
