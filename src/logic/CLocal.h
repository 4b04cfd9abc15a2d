// Logic module 6 (local media and tasks): the one door to what lies on the
// device. It owns a list keeper per kind of list (the three transfer-folder
// lists, the single-file download lists, the VOD episode collection) and the
// global pause control, routes every request by its list type, restores the
// stored download tasks from the local task tree at start, and answers the
// player's local questions as its movie-info host.
//
// List types: 0 USB, 1 Wi-Fi, 2 subtitles, 3 VOD folders, 4 the episodes of
// one VOD folder, 5 VOD movies (and new episode downloads), 6 PC-share
// downloads, 7 cloud downloads, 9 desktop-player downloads; 8 names no list.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "framework/CVLogic/CVModuleManager.h"
#include "logic/DownloadLocal.h"
#include "logic/GlobalTaskControl.h"
#include "logic/IMovieInfoHost.h"
#include "logic/TaskUtil.h"
#include "logic/TransferLocal.h"
#include "logic/VodLocal.h"

// What GetFolderInfoByMovieId answers of one VOD folder.
struct _GET_MOVIE_FOLDER_INFO {
    uint32_t episodeCount = 0;
    int32_t status = LOCAL_STATUS_NONE; // 1 while an episode downloads, else 6
    std::string posterPath;
    std::string name;
};

class CLocal : public CVWX::ICVModule, public IMovieInfoHost {
public:
    // The module's trace lines carry this mask.
    static constexpr int kLogMask = 0x20;

    CLocal() = default;
    ~CLocal() override;
    CLocal(const CLocal &) = delete;
    CLocal &operator=(const CLocal &) = delete;

    int32_t initModule() override;
    int32_t uninitModule() override;

    // The player's local questions.
    std::vector<_LUMO_LOCAL_DOWNLOAD_TASK_INFO> *GetLocalVodTaskFolderMovieListWhenSuccess(uint32_t movieId,
                                                                                         int *active) override;
    int GetLocalVodTaskFolderMovieListCountWhenSuccess(uint32_t movieId) override;
    // 0 to 100; 0 for an episode without a task or of unknown size.
    int GetDownloadedPercent(int movieId, int episodeIndex) override;
    // 0, or -1 when the task is no VOD episode (the record is left as it was).
    int GetVodLocalMovieInfo(GetVodLocalMovieInfoParams *params) override;
    // 0, or the task manager's error.
    int GetTaskLocalMovieInfo(GetTaskLocalMovieInfoParams *params) override;
    // 0 no task (it can be downloaded), 2 waiting or running, 3 finished,
    // 4 failed, 5 paused; url receives the task's address when there is one.
    int GetCanBeDownload(int movieId, int episodeIndex, std::string *url) override;

    // Lists.
    int32_t SynchronizeFile(int32_t listType);
    std::vector<_tagLOCAL_TRANSFER_INFO> GetLocalUSBTransferTaskList() const;
    std::vector<_tagLOCAL_TRANSFER_INFO> GetLocalWifiTransferTaskList() const;
    std::vector<_tagLOCAL_TRANSFER_INFO> GetLocalSubtitleTransferTaskList() const;
    std::vector<_LOCAL_DOWNLOAD_FOLDER_INFO> GetLocalVodTaskFolderList() const;
    std::vector<_LOCAL_DOWNLOAD_FOLDER_INFO> GetLocalVodTaskMovieList() const;
    std::vector<_LOCAL_DOWNLOAD_TASK_INFO> GetLocalVodTaskFolderMovieList(uint32_t movieId) const;
    std::vector<_LOCAL_DOWNLOAD_TASK_INFO> GetLocalDownloadTaskList(int32_t listType) const;

    // One entry: lists 0 to 2 by entry id, 4 and 5 by movie id and episode
    // index, 6, 7 and 9 by node id; false when not found or for another list.
    bool GetLocalMovieInfo(int32_t listType, uint32_t id, uint32_t episodeIndex, _GET_TASK_INFO *out);
    // Each sends the task number afterwards, whatever its result.
    int32_t RemoveLocalTask(int32_t listType, uint32_t id, uint32_t episodeIndex);
    int32_t AddLocalTask(int32_t listType, const _ADD_VOD_DOWNLOAD_INFO *add);      // list 5
    int32_t AddLocalTask(int32_t listType, const _ADD_DOWNLOAD_TASK_INFO *add);     // lists 6, 7, 9
    int32_t AddLocalTask(int32_t listType, const _tagADD_TASK_TRANSFER_INFO *add);  // lists 0 to 2
    // Toggles a task as the caller sees it: 0 or 1 pauses, 2 or 4 resumes,
    // 3 changes nothing; the new status, 6 for no task, 3173 for a full disk.
    int32_t SetMovieStatus(int32_t listType, uint32_t id, uint32_t episodeIndex, int32_t status);
    // List 9 only: pauses a waiting or running task; 0 for other lists.
    int32_t PauseMovie(int32_t listType, uint32_t id, uint32_t episodeIndex, int32_t status);
    // List 9 by file name.
    bool DeleteLocalMovieByFileName(int32_t listType, std::string fileName);
    void changeFileDownloadingStatusByFileName(int32_t listType, std::string fileName);
    void PauseTaskByFileName(int32_t listType, std::string fileName);
    // Posts "rspUpdateLocalTaskNumber:" with the address of a new integer
    // holding GetTaskNumber().
    void UpdateTaskNumberToUI();
    // 0, or -1 when no folder has the movie id (the list type is not used).
    int32_t GetFolderInfoByMovieId(int32_t listType, uint32_t movieId, _GET_MOVIE_FOLDER_INFO *out);

    uint64_t GetTotalFilesSize();
    uint64_t GetTotalFilesSizeByType(int32_t listType);
    int32_t GetDownloadingTaskNumber();
    int32_t GetRunningTaskNumber();
    int32_t GetTaskNumber() const;
    void returnFromLocalFolder(uint32_t folderId);
    int32_t PauseAllTasks();
    void ResumeAllTasks();
    void AbandonResumeAllTasks();

    void SetWifiFileSizeByNodeId(uint32_t id, uint64_t size);
    // The empty text: the Wi-Fi entries carry their own path.
    std::string GetWifiTaskFilePath() const { return std::string(); }
    bool IsTheSeachingFilePathChanged();
    int32_t OpenTransferFolder(int32_t listType, uint32_t folderId);
    int32_t LeaveTransferFolder(int32_t listType);
    int32_t RemoveTransferFolderTask(int32_t listType, uint32_t folderId);

private:
    CTransferLocal *transferList(int32_t listType) const;
    static bool isDownloadList(int32_t listType) { return listType == 6 || listType == 7 || listType == 9; }
    // The start with a tree of the current layout, and the one-time
    // conversion of a tree written by an older version.
    int32_t restoreTasks(const std::string &treePath);
    int32_t convertOldTree(const std::string &treePath);
    void pauseDesktopPlayerDownloads();
    void deleteLists();

    CTransferLocal *m_transfer[3] = {nullptr, nullptr, nullptr};
    CDownloadLocal *m_download = nullptr;
    CVodLocal *m_vod = nullptr;
    CGlobalTaskControl *m_global = nullptr;
};
