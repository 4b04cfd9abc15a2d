/*
 * Keeps the downloaded episodes of catalogue titles in memory, grouped by title, and carries
 * changes through to the task manager and the stored node tree. Adding an episode creates one task
 * per part, stores the record as a tree node, and only then files it in the folder list that the
 * other methods read. Removal takes the tasks and the node first and the list entry last. Status
 * is not pushed in: some queries refresh the record through CTaskUtil before reading it, others
 * report the last stored value.
 */
#include "logic/VodLocal.h"

#include <algorithm>
#include <cstring>

#include "common/interface/os_task.h"
#include "egm/build_em/egm_interface.h"
#include "framework/CVLogic/CVLogicKits.h"
#include "framework/CVLogic/CVModuleManager.h"
#include "logic/CHistory.h"

namespace {

// The user data every episode part carries: a block of zeros of this size.
constexpr uint32_t kPartUserDataSize = 4120;

// The history is a module that may not be loaded, so DeleteDownloadTaskInfo asks here before it
// removes a play record.
bool VodLocalHistoryLoaded() { return CVWX::cv_getModule<CHistory>(7) != nullptr; }

} // namespace

CVodLocal::CVodLocal() {
    // A null home path counts as an empty one, because building a std::string from null is
    // undefined. No separator is added, so the home path has to end in a slash for the folder to
    // lie inside it.
    const char *home = cv_get_home_path();
    m_downloadFolder = std::string(home ? home : "") + "GDDownload/";
}

// An unknown title gives m_folders.end(). The iterator is good only until m_folders next grows or
// loses an element.
std::vector<_LOCAL_DOWNLOAD_FOLDER_INFO>::iterator CVodLocal::findFolderTaskByMovieId(uint32_t movieId) {
    return std::find_if(m_folders.begin(), m_folders.end(), [movieId](const auto &f) { return f.movieId == movieId; });
}

std::vector<_LOCAL_DOWNLOAD_TASK_INFO>::iterator
CVodLocal::findMovieTaskByEpisodeIndex(_LOCAL_DOWNLOAD_FOLDER_INFO &folder, uint32_t episodeIndex) {
    // Takes the first match. Of two episodes with the same index that is the one added last, as
    // AddDownloadTaskListItem puts an equal index in front.
    return std::find_if(folder.episodes.begin(), folder.episodes.end(),
                        [episodeIndex](const auto &e) { return e.episodeIndex == episodeIndex; });
}

int CVodLocal::AddDownloadTask(const _ADD_VOD_DOWNLOAD_INFO &request) {
    // Checked before any task exists. The second test keeps urls[part] in range: 3 parts with 2
    // addresses are refused, while 2 parts with 3 addresses use the first two.
    if (request.partCount < 1 || request.partCount > request.urls.size()) return -1;
    _LOCAL_DOWNLOAD_TASK_INFO info;
    info.name = request.name;
    info.subName = request.subName;
    info.posterPath = request.posterPath;
    info.movieId = request.movieId;
    info.episodeIndex = request.episodeIndex;
    info.taskCount = request.partCount;

    // One zeroed block serves all the parts. The create request only points to it, so it has to
    // outlive the loop.
    const std::vector<uint8_t> userData(kPartUserDataSize, 0);
    for (uint32_t part = 0; part < request.partCount; ++part) {
        const std::string &url = request.urls[part];
        t_egm_eigenvalue key{};
        key.type = 0;
        key.url = url.c_str();
        key.url_len = static_cast<uint32_t>(url.size());
        // Zero means that no task has this address. Only this value is looked at, not the return
        // code of the lookup.
        uint32_t existing = 0;
        egm_get_task_id_by_eigenvalue(&key, &existing);
        if (existing != 0) {
            // A task that only caches playback becomes this part's download;
            // one that downloads already refuses the episode.
            uint32_t mode = 1, keep = 0;
            // Because mode starts at 1, a query that leaves it untouched counts as a running
            // download and refuses the episode.
            egm_vod_get_download_mode(existing, &mode, &keep);
            if (mode != 0) {
                // Undoes the parts this call has gathered so far; at the first part the list is
                // still empty.
                CTaskUtil::DestroyTasksBackwards(info.taskIds);
                return LOCAL_ERR_ALREADY_DOWNLOADING;
            }
        }
        t_egm_create_task create{};
        create.type = EGM_TASK_URL;
        create.url = url.c_str();
        create.url_len = static_cast<uint32_t>(url.size());
        create.user_data = userData.data();
        create.user_data_len = kPartUserDataSize;
        uint32_t taskId = 0;
        const int32_t rc = egm_create_task(&create, &taskId);
        if (rc != 0) {
            CTaskUtil::DestroyTasksBackwards(info.taskIds);
            // A full disk keeps its own code so the caller can tell it apart; any other create
            // error becomes -1.
            return rc == LOCAL_ERR_DISK_FULL ? LOCAL_ERR_DISK_FULL : -1;
        }
        // The first part's id stands for the whole episode: GetVodPlayerParamByTaskId finds an
        // episode by it.
        if (part == 0) info.taskId = taskId;
        info.taskIds.push_back(taskId);
    }
    // The status is read before the record is turned into bytes below, so the node and the list
    // entry start from the same record.
    CTaskUtil::GetDownloadTaskStatus(&info);

    // Parts without their node would download unseen and could not be
    // removed: a store error takes them back.
    uint32_t tree = 0;
    int32_t rc = egm_open_tree(CTaskUtil::TreePath().c_str(), 1, &tree);
    if (rc != 0) {
        CTaskUtil::DestroyTasksBackwards(info.taskIds);
        return rc;
    }
    // TranslateDownloadTaskInfoToData is given no length, so it must write no more than
    // CalcDownloadTaskInfoSize counted. A change to the record's layout has to reach both.
    std::vector<uint8_t> data(static_cast<size_t>(CTaskUtil::CalcDownloadTaskInfoSize(info)), 0);
    CTaskUtil::TranslateDownloadTaskInfoToData(info, data.data());
    uint32_t nodeId = 0;
    rc = egm_create_node(tree, tree, LOCAL_NODE_VOD, static_cast<uint32_t>(std::strlen(LOCAL_NODE_VOD)), data.data(),
                         static_cast<uint32_t>(data.size()), &nodeId);
    // Closed before the node's result is tested, so that both outcomes release the tree.
    const int32_t closed = egm_close_tree(tree);
    if (rc != 0) {
        CTaskUtil::DestroyTasksBackwards(info.taskIds);
        return rc;
    }
    // The id is known only now, after the bytes were written. DeleteDownloadTaskInfo needs it to
    // remove the node.
    info.nodeId = nodeId;
    AddDownloadTaskListItem(std::move(info));
    return closed;
}

// Files a record in memory only and touches neither the tasks nor the tree, so the record has to
// be complete when it comes in.
int CVodLocal::AddDownloadTaskListItem(_LOCAL_DOWNLOAD_TASK_INFO info) {
    auto folder = findFolderTaskByMovieId(info.movieId);
    if (folder != m_folders.end()) {
        // Before the first episode whose index is not less: an equal index
        // goes before the one already there.
        auto at = std::lower_bound(folder->episodes.begin(), folder->episodes.end(), info, InsertMovieInfoCompare);
        folder->episodes.insert(at, std::move(info));
        return 0;
    }
    // The first episode gives the folder its name and poster, and later ones do not change them.
    // Both are copied before info is moved away below.
    _LOCAL_DOWNLOAD_FOLDER_INFO added;
    added.movieId = info.movieId;
    added.name = info.name;
    added.posterPath = info.posterPath;
    added.episodes.push_back(std::move(info));
    m_folders.push_back(std::move(added));
    return 0;
}

// Only the number of episodes held decides between this list and GetLocalVodTaskMovieList. A title
// with two episodes is listed here; once one of them is removed it appears in the other list. The
// folders are copies with the statuses last stored.
std::vector<_LOCAL_DOWNLOAD_FOLDER_INFO> CVodLocal::GetLocalVodTaskFolderList() const {
    std::vector<_LOCAL_DOWNLOAD_FOLDER_INFO> out;
    for (const auto &f : m_folders)
        if (f.episodes.size() > 1) out.push_back(f);
    return out;
}

// RemoveVodMovie drops a folder that has become empty, so a title is always in exactly one of the
// two lists.
std::vector<_LOCAL_DOWNLOAD_FOLDER_INFO> CVodLocal::GetLocalVodTaskMovieList() const {
    std::vector<_LOCAL_DOWNLOAD_FOLDER_INFO> out;
    for (const auto &f : m_folders)
        if (f.episodes.size() == 1) out.push_back(f);
    return out;
}

std::vector<_LOCAL_DOWNLOAD_TASK_INFO> CVodLocal::GetLocalVodTaskFolderMovieList(uint32_t movieId) const {
    for (const auto &f : m_folders)
        if (f.movieId == movieId) return f.episodes;
    return {};
}

// Refreshes every episode of the title before counting, so the call also updates the stored
// records.
int CVodLocal::GetLocalVodTaskFolderMovieListCountWhenSuccess(uint32_t movieId) {
    auto folder = findFolderTaskByMovieId(movieId);
    if (folder == m_folders.end()) return 0;
    int n = 0;
    for (auto &episode : folder->episodes) {
        CTaskUtil::GetDownloadTaskStatus(&episode);
        if (episode.status == LOCAL_STATUS_FINISHED) ++n;
    }
    return n;
}

std::vector<_LUMO_LOCAL_DOWNLOAD_TASK_INFO> *CVodLocal::GetLocalVodTaskFolderMovieListWhenSuccess(uint32_t movieId,
                                                                                                int *active) {
    // Cleared before the lookup, so the caller gets a defined value for an unknown title too. Two
    // finished episodes and one waiting give a list of two and active 1.
    if (active) *active = 0;
    auto folder = findFolderTaskByMovieId(movieId);
    if (folder == m_folders.end()) return nullptr;
    auto list = std::make_unique<std::vector<_LUMO_LOCAL_DOWNLOAD_TASK_INFO>>();
    for (auto &episode : folder->episodes) {
        CTaskUtil::GetDownloadTaskStatus(&episode);
        if (episode.status == LOCAL_STATUS_FINISHED) {
            _LUMO_LOCAL_DOWNLOAD_TASK_INFO item;
            item.movieId = episode.movieId;
            item.episodeIndex = episode.episodeIndex;
            item.taskId = episode.taskId;
            item.partCount = episode.taskCount;
            item.name = episode.name;
            item.subName = episode.subName;
            item.posterPath = episode.posterPath;
            list->push_back(std::move(item));
        } else if (episode.status == LOCAL_STATUS_WAITING || episode.status == LOCAL_STATUS_DOWNLOADING) {
            if (active) *active = 1;
        }
    }
    // Ownership leaves the smart pointer only for a list with entries; an empty one is freed here.
    return list->empty() ? nullptr : list.release();
}

bool CVodLocal::GetVodMovieInfoByMovieIdAndEpisodeIndex(uint32_t movieId, uint32_t episodeIndex, _GET_TASK_INFO *out) {
    auto folder = findFolderTaskByMovieId(movieId);
    if (folder == m_folders.end()) return false;
    auto episode = findMovieTaskByEpisodeIndex(*folder, episodeIndex);
    if (episode == folder->episodes.end()) return false;
    _GET_TASK_INFO answer;
    answer.name = episode->subName.empty() ? episode->name : episode->name + " " + episode->subName;
    CTaskUtil::GetTotalSizeDownloadedSize(*episode, &answer.fileSize, &answer.downloadedSize);
    // The old status is kept so that the node is rewritten only on a change. An episode that went
    // from downloading to finished costs one write, and asking again costs none.
    const int32_t stored = episode->status;
    answer.status = GetDownloadTaskStatus(&*episode);
    if (episode->status != stored) CTaskUtil::UpdateNodeData(*episode);
    // Built from the name alone, without the subName that answer.name may carry.
    answer.path = m_downloadFolder + episode->name;
    answer.taskId = episode->taskId;
    answer.posterPath = episode->posterPath;
    if (out) *out = std::move(answer);
    return true;
}

int CVodLocal::GetDownloadTaskStatus(_LOCAL_DOWNLOAD_TASK_INFO *info) {
    if (info == nullptr) return -1;
    CTaskUtil::UpdateDownloadStatus(info, false);
    return info->status;
}

// Works as a toggle on the status the caller passes, not on the stored one: waiting or downloading
// pauses, paused or failed resumes, and any other value only refreshes. The result is the new
// status, LOCAL_STATUS_NONE for an unknown episode, or the disk-full code.
int CVodLocal::SetVodMovieStatusByMovieIdAndEpisodeIndex(uint32_t movieId, uint32_t episodeIndex,
                                                         int32_t currentStatus) {
    auto folder = findFolderTaskByMovieId(movieId);
    if (folder == m_folders.end()) return LOCAL_STATUS_NONE;
    auto episode = findMovieTaskByEpisodeIndex(*folder, episodeIndex);
    if (episode == folder->episodes.end()) return LOCAL_STATUS_NONE;
    if (currentStatus == LOCAL_STATUS_WAITING || currentStatus == LOCAL_STATUS_DOWNLOADING) {
        CTaskUtil::PauseDownloadTask(&*episode);
    } else if (currentStatus == LOCAL_STATUS_PAUSED || currentStatus == LOCAL_STATUS_FAILED) {
        // Only a full disk ends the call early. After any other resume error the caller simply
        // gets the status read below.
        if (CTaskUtil::ResumeDownloadTask(&*episode) == LOCAL_ERR_DISK_FULL) return LOCAL_ERR_DISK_FULL;
    }
    // Gives the pause or resume a moment before the status is read back; the calling thread blocks
    // for that long.
    mw_sleep(1);
    CTaskUtil::GetDownloadTaskStatus(&*episode);
    return episode->status;
}

uint64_t CVodLocal::GetTotalFileSize() {
    uint64_t sum = 0;
    for (const auto &folder : m_folders) {
        for (const auto &episode : folder.episodes) {
            // Reset for each episode, so one whose size is not filled in adds nothing to the sum.
            uint64_t size = 0;
            CTaskUtil::GetTotalSizeDownloadedSize(episode, &size, nullptr);
            sum += size;
        }
    }
    return sum;
}

void CVodLocal::RemoveVodFolder(uint32_t movieId) {
    auto folder = findFolderTaskByMovieId(movieId);
    if (folder == m_folders.end()) return;
    // The bare name: the task manager finds the store in its own folder.
    uint32_t tree = 0;
    // Without the tree nothing is removed: tasks, nodes and folder stay as they were, and the call
    // can be repeated.
    if (egm_open_tree(LOCAL_TASK_TREE_NAME, 1, &tree) != 0) return;
    for (const auto &episode : folder->episodes) DeleteDownloadTaskInfo(episode, tree);
    egm_close_tree(tree);
    // Has to come last, since the loop above reads the folder that this destroys.
    m_folders.erase(folder);
}

void CVodLocal::RemoveVodMovie(uint32_t movieId, uint32_t episodeIndex) {
    auto folder = findFolderTaskByMovieId(movieId);
    if (folder == m_folders.end()) return;
    uint32_t tree = 0;
    if (egm_open_tree(LOCAL_TASK_TREE_NAME, 1, &tree) != 0) return;
    auto episode = findMovieTaskByEpisodeIndex(*folder, episodeIndex);
    if (episode != folder->episodes.end()) {
        DeleteDownloadTaskInfo(*episode, tree);
        folder->episodes.erase(episode);
        // Erasing the folder destroys its episodes as well, so neither iterator may be used after
        // this line.
        if (folder->episodes.empty()) m_folders.erase(folder);
    }
    egm_close_tree(tree);
}

// The caller opens the tree, closes it and erases the list entry, which lets RemoveVodFolder
// delete all its episodes under a single open.
void CVodLocal::DeleteDownloadTaskInfo(const _LOCAL_DOWNLOAD_TASK_INFO &episode, uint32_t treeId) {
    // All parts are paused before the first is destroyed, so none goes on downloading while the
    // others are taken down.
    for (uint32_t id : episode.taskIds) egm_pause_task(id);
    for (uint32_t id : episode.taskIds) egm_destroy_task(id, 1);
    egm_delete_node(treeId, episode.nodeId);
    if (VodLocalHistoryLoaded())
        removeLocalVodPlayRecordWithMovieID(static_cast<int32_t>(episode.movieId),
                                            static_cast<int32_t>(episode.episodeIndex));
}

bool CVodLocal::GetVodPlayerParamByTaskId(uint32_t taskId, _GET_EPISODE_PARAMS *out) {
    bool found = false;
    for (auto &folder : m_folders) {
        auto &episodes = folder.episodes;
        // With episodes 1 to 5, of which only 1 and 5 are finished, asking for episode 3 gives 1
        // as the previous and 5 as the next. The episodes passed on the way get their status
        // refreshed.
        for (size_t i = 0; i < episodes.size(); ++i) {
            if (episodes[i].taskId != taskId) continue;
            _GET_EPISODE_PARAMS params;
            params.movieId = episodes[i].movieId;
            params.episodeIndex = episodes[i].episodeIndex;
            params.name = episodes[i].name;
            params.subName = episodes[i].subName;
            params.taskIds = episodes[i].taskIds;
            // The nearest finished episode on each side, if any.
            size_t prev = i;
            while (prev > 0) {
                --prev;
                CTaskUtil::GetDownloadTaskStatus(&episodes[prev]);
                if (episodes[prev].status == LOCAL_STATUS_FINISHED) break;
            }
            // The loop can also stop at index 0 without a finished episode, so the status is
            // tested again. The test of i keeps the first episode from becoming its own neighbour.
            if (i != 0 && episodes[prev].status == LOCAL_STATUS_FINISHED) params.prevTaskId = episodes[prev].taskId;
            size_t next = i;
            while (next + 1 < episodes.size()) {
                ++next;
                CTaskUtil::GetDownloadTaskStatus(&episodes[next]);
                if (episodes[next].status == LOCAL_STATUS_FINISHED) break;
            }
            // The same two tests for the other end of the list.
            if (i + 1 != episodes.size() && episodes[next].status == LOCAL_STATUS_FINISHED)
                params.nextTaskId = episodes[next].taskId;
            if (out) *out = std::move(params);
            found = true;
        }
    }
    return found;
}

bool CVodLocal::GetFolderInfoByMovieId(uint32_t movieId, _LOCAL_DOWNLOAD_FOLDER_INFO *out) {
    auto folder = findFolderTaskByMovieId(movieId);
    if (folder == m_folders.end()) return false;
    // The folder's status is worked out afresh on each call. The loop stops at the first
    // downloading episode, so those behind it go into the copy with their older status.
    for (auto &episode : folder->episodes) {
        CTaskUtil::UpdateDownloadStatus(&episode, false);
        if (episode.status == LOCAL_STATUS_DOWNLOADING) {
            folder->status = LOCAL_STATUS_DOWNLOADING;
            break;
        }
        folder->status = LOCAL_STATUS_NONE;
    }
    if (out) *out = *folder;
    return true;
}

// Counts the stored statuses without asking the task manager, so the number is only as fresh as
// the last refresh.
int CVodLocal::GetPausedTaskNumber() const {
    int n = 0;
    for (const auto &folder : m_folders)
        n += static_cast<int>(std::count_if(folder.episodes.begin(), folder.episodes.end(),
                                            [](const auto &e) { return e.status == LOCAL_STATUS_PAUSED; }));
    return n;
}
