/*
 * Puts one front on the device's local media: three transfer lists, a download list, a list of
 * downloaded episodes and a global pause and resume control, with calls routed by list type.
 * initModule builds the lists and then fills the download and episode lists from the task tree,
 * converting an older tree first where needed. List types 0 to 2 are indexes into m_transfer; the
 * others lead to m_vod or m_download. Adding and removing tasks ends in UpdateTaskNumberToUI,
 * which posts the new count to the screens. Outside the start-up code the methods test for missing
 * lists, so they also answer after uninitModule.
 */
#include "logic/CLocal.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "egm/build_em/egm_interface.h"
#include "framework/CV/CVProtoCenter.h"
#include "framework/CVLMCommon/CVLMLog.h"
#include "framework/CVLogic/CVLogicKits.h"

namespace {

// One child of the tree root: its name and data, or false when either
// cannot be read.
bool readNode(uint32_t tree, uint32_t node, std::string &name, std::vector<uint8_t> &data) {
    // A node without a name is refused, because both tree walks choose the task's list by the
    // name.
    const char *n = egm_get_node_name(tree, node);
    if (n == nullptr || *n == '\0') return false;
    name = n;
    // Asked without a buffer, the store gives the length (and answers that
    // the buffer is too small when there is data).
    uint32_t length = 0;
    // Only an error that also leaves the length at 0 is a failure. A probe that answers with an
    // error and length 120 goes on to the read, while one that succeeds with length 0 ends in true
    // with empty data.
    if (egm_get_node_data(tree, node, nullptr, &length) != 0 && length == 0) return false;
    data.assign(length, 0);
    if (length != 0 && egm_get_node_data(tree, node, data.data(), &length) != 0) return false;
    // The second call can write a smaller length back, and the vector is cut to it.
    data.resize(length);
    return true;
}

// The root's children: 0 with the ids (none is fine), or the error.
int32_t rootChildren(uint32_t tree, std::vector<uint32_t> &ids) {
    uint32_t count = 0;
    // The tree handle doubles as the id of the root node, which is why it is passed twice. As in
    // readNode, an error counts only if the count stayed at 0.
    int32_t rc = egm_get_node_children(tree, tree, nullptr, &count);
    if (rc != 0 && count == 0) return rc;
    ids.assign(count, 0);
    if (count == 0) return 0;
    rc = egm_get_node_children(tree, tree, ids.data(), &count);
    if (rc != 0) return rc;
    ids.resize(count);
    return 0;
}

// Opens the tree and lists the root's children: 0 with the tree open, or
// the error with the tree closed again.
int32_t openTreeChildren(const std::string &treePath, uint32_t &tree, std::vector<uint32_t> &ids) {
    int32_t rc = egm_open_tree(treePath.c_str(), 1, &tree);
    if (rc != 0) return rc;
    rc = rootChildren(tree, ids);
    // Callers return at once on an error, so the tree has to be closed here; after a success
    // closing it is their duty.
    if (rc != 0) egm_close_tree(tree);
    return rc;
}

int32_t countByState(uint32_t state) {
    // Without a buffer the task manager gives the count (and answers that
    // the buffer is too small when there are tasks).
    uint32_t count = 0;
    // The return code is ignored, so a call that fails without touching the count reads as no
    // tasks.
    egm_get_task_id_by_state(state, nullptr, &count);
    return static_cast<int32_t>(count);
}

} // namespace

CLocal::~CLocal() { deleteLists(); }

// Each pointer is cleared after its delete, through a reference in the array's case. The
// destructor can therefore run this again after uninitModule and meet only nulls, and the other
// methods can see that a list is gone.
void CLocal::deleteLists() {
    for (auto *&list : m_transfer) {
        delete list;
        list = nullptr;
    }
    delete m_download;
    m_download = nullptr;
    delete m_vod;
    m_vod = nullptr;
    delete m_global;
    m_global = nullptr;
}

int32_t CLocal::initModule() {
    CVLM_logTrace(kLogMask, "init Local");
    // The Wi-Fi list first, then USB and subtitles; each starts watching its
    // folders as it is built.
    static const t_local_task_type kOrder[3] = {LOCAL_TASK_TYPE_WIFI, LOCAL_TASK_TYPE_USB, LOCAL_TASK_TYPE_SUBTITLE};
    // The kind is also the slot in m_transfer, so the building order does not affect where
    // transferList finds a list.
    for (t_local_task_type kind : kOrder) {
        m_transfer[kind] = new (std::nothrow) CTransferLocal(kind);
        // The lists built so far stay in place after a failed allocation; uninitModule or the
        // destructor frees them.
        if (m_transfer[kind] == nullptr) return -1;
    }
    m_download = new (std::nothrow) CDownloadLocal();
    if (m_download == nullptr) return -1;
    m_vod = new (std::nothrow) CVodLocal();
    if (m_vod == nullptr) return -1;
    m_global = new (std::nothrow) CGlobalTaskControl();
    if (m_global == nullptr) return -1;

    const std::string treePath = CTaskUtil::TreePath();
    // An older tree has other node names and another data layout, so it goes through
    // convertOldTree in place of restoreTasks, and that result ends the start.
    if (CTaskUtil::BeginStoreConversion()) {
        CVLM_logTrace(kLogMask, "兼容之前的版本");
        return convertOldTree(treePath);
    }
    const int32_t rc = restoreTasks(treePath);
    if (rc != 0) return rc;
    // Reached only when the tree could be read: a failed restore has already returned its error,
    // without synchronizing the folders.
    for (int32_t list : {0, 1, 2}) SynchronizeFile(list);
    pauseDesktopPlayerDownloads();
    return 0;
}

// Takes each child of the root as a stored task and adds it to the list that its node name
// selects. Only a tree that cannot be opened or listed gives an error; a single unreadable node is
// passed over and stays in the tree.
int32_t CLocal::restoreTasks(const std::string &treePath) {
    uint32_t tree = 0;
    std::vector<uint32_t> ids;
    if (const int32_t rc = openTreeChildren(treePath, tree, ids); rc != 0) return rc;
    // Tasks stored as running are set going at once; the others wait for
    // the end of the walk, so that the running ones get the engine first.
    std::vector<_LOCAL_DOWNLOAD_TASK_INFO> later;
    for (uint32_t node : ids) {
        std::string name;
        std::vector<uint8_t> data;
        if (!readNode(tree, node, name, data)) continue;
        const int32_t listType = LocalListTypeOfNodeName(name);
        if (listType < 0) continue; // not a task of this module: left in the tree
        _LOCAL_DOWNLOAD_TASK_INFO info;
        // The node id is the key by which the download list finds the task again, as in
        // GetDownloadTaskListItemByNodeId.
        info.nodeId = node;
        if (!CTaskUtil::TransferDataToDownloadTaskInfo(data.data(), static_cast<uint32_t>(data.size()), info)) {
            // A half-read record would name tasks it does not own.
            CVLM_logTrace(kLogMask, "local task node %u (%s) cannot be read, skipped", node, name.c_str());
            continue;
        }
        // A running task is updated before it enters its list, so whatever the call changes in
        // info goes into the list as well.
        if (info.status == LOCAL_STATUS_DOWNLOADING)
            CTaskUtil::UpdateDownloadStatus(&info, true);
        else
            later.push_back(info);
        if (listType == LOCAL_LIST_VOD_MOVIE)
            m_vod->AddDownloadTaskListItem(info);
        else
            m_download->AddDownloadTaskListItem(listType, info);
    }
    // The walk is over and the waiting tasks are held as copies, so the updates below do not need
    // the tree handle.
    egm_close_tree(tree);
    for (auto &info : later) CTaskUtil::UpdateDownloadStatus(&info, true);
    return 0;
}

// Walks an older tree once, rewriting the nodes it knows in the new form and adding their tasks to
// the lists. Unlike restoreTasks it updates the statuses in node order, without holding back the
// tasks that are not running.
int32_t CLocal::convertOldTree(const std::string &treePath) {
    uint32_t tree = 0;
    std::vector<uint32_t> ids;
    if (const int32_t rc = openTreeChildren(treePath, tree, ids); rc != 0) return rc;
    for (uint32_t node : ids) {
        std::string name;
        std::vector<uint8_t> data;
        if (!readNode(tree, node, name, data)) continue;
        // Nodes of these two names are dropped, and no task of theirs enters a list here. The ids
        // were collected before the walk, so deleting a node does not disturb the loop.
        if (name == LOCAL_NODE_OLD_WIFI || name == LOCAL_NODE_OLD_USB) {
            egm_delete_node(tree, node);
            continue;
        }
        const bool vod = name == LOCAL_NODE_VOD;
        const int32_t listType = name == LOCAL_NODE_VIDEO_LIB    ? LOCAL_LIST_VIDEO_LIB
                                 : name == LOCAL_NODE_ODV_TRANS ? LOCAL_LIST_ODV_TRANS
                                 : vod                          ? LOCAL_LIST_VOD_MOVIE
                                                                : -1;
        // Nodes with any other name stay in the tree untouched.
        if (listType < 0) continue;
        _LOCAL_DOWNLOAD_TASK_INFO info;
        info.nodeId = node;
        if (!CTaskUtil::TranslateOldVersionDataToDownloadToTaskInfo(data.data(), static_cast<uint32_t>(data.size()),
                                                                    info)) {
            CVLM_logTrace(kLogMask, "local task node %u (%s) cannot be read, skipped", node, name.c_str());
            continue;
        }
        // Works on the open tree, so the tree may be closed only after the loop. A movie whose
        // node could not be rewritten is kept out of m_vod, while the two download lists take
        // their task either way.
        const bool rewritten = CTaskUtil::TranslateNodeDataOldVersionToNewVersion(name.c_str(), info, tree);
        if (vod) {
            if (!rewritten) continue;
            CTaskUtil::UpdateDownloadStatus(&info, true);
            m_vod->AddDownloadTaskListItem(info);
        } else {
            CTaskUtil::UpdateDownloadStatus(&info, true);
            m_download->AddDownloadTaskListItem(listType, info);
        }
    }
    egm_close_tree(tree);
    return 0;
}

void CLocal::pauseDesktopPlayerDownloads() {
    for (const auto &record : m_download->GetDownloadTaskList(LOCAL_LIST_ODV_TRANS)) {
        _GET_TASK_INFO info;
        if (!m_download->GetDownloadTaskListItemByNodeId(LOCAL_LIST_ODV_TRANS, record.nodeId, &info)) break;
        if (info.status == LOCAL_STATUS_FINISHED) break;
        PauseMovie(LOCAL_LIST_ODV_TRANS, record.nodeId, 0, info.status);
    }
}

int32_t CLocal::uninitModule() {
    CVLM_logTrace(kLogMask, "uninit local");
    deleteLists();
    return 0;
}

// Serves also as the test for a transfer type: the routing methods ask it first and take null as
// the sign to try the other lists. A list that has not been built gives null too.
CTransferLocal *CLocal::transferList(int32_t listType) const {
    if (listType < 0 || listType > 2) return nullptr;
    return m_transfer[listType];
}

// ---- the player's questions ----

std::vector<_LUMO_LOCAL_DOWNLOAD_TASK_INFO> *CLocal::GetLocalVodTaskFolderMovieListWhenSuccess(uint32_t movieId,
                                                                                             int *active) {
    return m_vod ? m_vod->GetLocalVodTaskFolderMovieListWhenSuccess(movieId, active) : nullptr;
}

int CLocal::GetLocalVodTaskFolderMovieListCountWhenSuccess(uint32_t movieId) {
    return m_vod ? m_vod->GetLocalVodTaskFolderMovieListCountWhenSuccess(movieId) : 0;
}

// The result lies between 0 and 100. An episode without a task and a task whose size is still 0
// both give 0, the latter to avoid a division by zero.
int CLocal::GetDownloadedPercent(int movieId, int episodeIndex) {
    _GET_TASK_INFO info;
    if (!m_vod || !m_vod->GetVodMovieInfoByMovieIdAndEpisodeIndex(static_cast<uint32_t>(movieId),
                                                                  static_cast<uint32_t>(episodeIndex), &info))
        return 0;
    if (info.status == LOCAL_STATUS_FINISHED) return 100;
    if (info.fileSize == 0) return 0;
    // Multiplied before dividing, because integer division first would give 0 for an unfinished
    // file: 350 of 700 is 35000 / 700 = 50, and 199 of 200 is 19900 / 200 = 99. The cap holds the
    // result at 100 if more was loaded than the stated size.
    return static_cast<int>(std::min<uint64_t>(100, info.downloadedSize * 100 / info.fileSize));
}

// Answers with a code for the episode's task: 0 when there is none, 3 finished, 4 failed, 5
// paused, and 2 for every other status.
int CLocal::GetCanBeDownload(int movieId, int episodeIndex, std::string *url) {
    _GET_TASK_INFO info;
    if (!m_vod || !m_vod->GetVodMovieInfoByMovieIdAndEpisodeIndex(static_cast<uint32_t>(movieId),
                                                                  static_cast<uint32_t>(episodeIndex), &info))
        return 0;
    // Filled in for any task that was found, whatever its status. When no address comes back, the
    // caller's string keeps its old content.
    if (url) {
        if (const char *address = CTaskUtil::GetUrlByTaskId(info.taskId)) *url = address;
    }
    switch (info.status) {
    case LOCAL_STATUS_FINISHED: return 3;
    case LOCAL_STATUS_FAILED: return 4;
    case LOCAL_STATUS_PAUSED: return 5;
    default: return 2;
    }
}

int CLocal::GetVodLocalMovieInfo(GetVodLocalMovieInfoParams *params) {
    if (params == nullptr || m_vod == nullptr) return -1;
    _GET_EPISODE_PARAMS episode;
    if (!m_vod->GetVodPlayerParamByTaskId(params->TaskId, &episode)) return -1;
    params->MovieId = static_cast<int>(episode.movieId);
    params->EpisodeIndex = static_cast<int>(episode.episodeIndex);
    params->PrevTaskId = static_cast<int>(episode.prevTaskId);
    params->NextTaskId = static_cast<int>(episode.nextTaskId);
    params->Title = episode.name + " " + episode.subName;
    // An episode can consist of several tasks. Their addresses are appended in order behind
    // whatever PlayUrls already holds, and a part without an address is left out, so there can be
    // fewer addresses than parts.
    for (uint32_t part : episode.taskIds) {
        if (const char *address = egm_get_task_url(part)) params->PlayUrls.emplace_back(2, address);
    }
    return 0;
}

// Asks the task manager directly, not the module's lists, and passes its error code through;
// params is filled only on success.
int CLocal::GetTaskLocalMovieInfo(GetTaskLocalMovieInfoParams *params) {
    if (params == nullptr) return -1;
    t_egm_task_info task{};
    const int32_t rc = egm_get_task_info(params->TaskId, &task);
    if (rc != 0) return rc;
    // Both fields are fixed-size arrays; strnlen stops at the array's end when the text fills it
    // without a terminating zero.
    const std::string folder(task.file_path, strnlen(task.file_path, sizeof task.file_path));
    const std::string name(task.file_name, strnlen(task.file_name, sizeof task.file_name));
    // No separator is put in between, so the folder text has to bring its own trailing slash.
    params->FilePath = folder + name;
    params->FileName = name;
    params->PlayUrls.emplace_back(2, params->FilePath);
    return 0;
}

// ---- lists ----

int32_t CLocal::SynchronizeFile(int32_t listType) {
    CTransferLocal *list = transferList(listType);
    if (list == nullptr) return -1;
    list->SynchronizeAllFile();
    return 0;
}

// The slots are fixed: 0 holds USB, 1 Wi-Fi and 2 subtitles. A missing list gives an empty vector,
// so callers cannot tell it from a list without tasks.
std::vector<_tagLOCAL_TRANSFER_INFO> CLocal::GetLocalUSBTransferTaskList() const {
    return m_transfer[0] ? m_transfer[0]->GetTransferTaskList() : std::vector<_tagLOCAL_TRANSFER_INFO>();
}
std::vector<_tagLOCAL_TRANSFER_INFO> CLocal::GetLocalWifiTransferTaskList() const {
    return m_transfer[1] ? m_transfer[1]->GetTransferTaskList() : std::vector<_tagLOCAL_TRANSFER_INFO>();
}
std::vector<_tagLOCAL_TRANSFER_INFO> CLocal::GetLocalSubtitleTransferTaskList() const {
    return m_transfer[2] ? m_transfer[2]->GetTransferTaskList() : std::vector<_tagLOCAL_TRANSFER_INFO>();
}
std::vector<_LOCAL_DOWNLOAD_FOLDER_INFO> CLocal::GetLocalVodTaskFolderList() const {
    return m_vod ? m_vod->GetLocalVodTaskFolderList() : std::vector<_LOCAL_DOWNLOAD_FOLDER_INFO>();
}
std::vector<_LOCAL_DOWNLOAD_FOLDER_INFO> CLocal::GetLocalVodTaskMovieList() const {
    return m_vod ? m_vod->GetLocalVodTaskMovieList() : std::vector<_LOCAL_DOWNLOAD_FOLDER_INFO>();
}
std::vector<_LOCAL_DOWNLOAD_TASK_INFO> CLocal::GetLocalVodTaskFolderMovieList(uint32_t movieId) const {
    return m_vod ? m_vod->GetLocalVodTaskFolderMovieList(movieId) : std::vector<_LOCAL_DOWNLOAD_TASK_INFO>();
}
std::vector<_LOCAL_DOWNLOAD_TASK_INFO> CLocal::GetLocalDownloadTaskList(int32_t listType) const {
    if (!m_download || !isDownloadList(listType)) return {};
    return m_download->GetDownloadTaskList(listType);
}

// What id means depends on the list type: a node id for the transfer and download lists, a movie
// id for the two episode types. episodeIndex matters only for the latter. An unknown type or a
// missing list gives false.
bool CLocal::GetLocalMovieInfo(int32_t listType, uint32_t id, uint32_t episodeIndex, _GET_TASK_INFO *out) {
    if (CTransferLocal *list = transferList(listType)) return list->GetMovieInfoByNodeId(id, out);
    if (listType == LOCAL_LIST_VOD_EPISODES || listType == LOCAL_LIST_VOD_MOVIE)
        return m_vod && m_vod->GetVodMovieInfoByMovieIdAndEpisodeIndex(id, episodeIndex, out);
    if (isDownloadList(listType)) return m_download && m_download->GetDownloadTaskListItemByNodeId(listType, id, out);
    return false;
}

// Only the download list reports a result of its own; the other branches return 0, as does a type
// that no branch takes. For LOCAL_LIST_VOD_FOLDER the id selects a whole folder and episodeIndex
// is ignored. The count is posted in each case, even if nothing was removed.
int32_t CLocal::RemoveLocalTask(int32_t listType, uint32_t id, uint32_t episodeIndex) {
    int32_t result = 0;
    if (CTransferLocal *list = transferList(listType)) {
        list->RemoveTask(id);
    } else if (listType == LOCAL_LIST_VOD_FOLDER) {
        if (m_vod) m_vod->RemoveVodFolder(id);
    } else if (listType == LOCAL_LIST_VOD_EPISODES || listType == LOCAL_LIST_VOD_MOVIE) {
        if (m_vod) m_vod->RemoveVodMovie(id, episodeIndex);
    } else if (isDownloadList(listType) && m_download) {
        result = m_download->RemoveDownloadTask(listType, id);
    }
    UpdateTaskNumberToUI();
    return result;
}

// A null add gives -1. A result of 0 can also mean that the list type was another one or the list
// is missing, and then nothing was added.
int32_t CLocal::AddLocalTask(int32_t listType, const _ADD_VOD_DOWNLOAD_INFO *add) {
    int32_t result = 0;
    if (listType == LOCAL_LIST_VOD_MOVIE && m_vod) result = add ? m_vod->AddDownloadTask(*add) : -1;
    UpdateTaskNumberToUI();
    return result;
}

int32_t CLocal::AddLocalTask(int32_t listType, const _ADD_DOWNLOAD_TASK_INFO *add) {
    int32_t result = 0;
    // Unlike in the other two overloads, a null add is passed on, so the list decides what to
    // answer.
    if (isDownloadList(listType) && m_download) result = m_download->AddDownloadTask(listType, add);
    UpdateTaskNumberToUI();
    return result;
}

int32_t CLocal::AddLocalTask(int32_t listType, const _tagADD_TASK_TRANSFER_INFO *add) {
    int32_t result = 0;
    if (CTransferLocal *list = transferList(listType)) result = add ? list->AddTask(*add) : -1;
    UpdateTaskNumberToUI();
    return result;
}

// Every type that is not a download list goes to m_vod, where id is taken as a movie id.
// LOCAL_STATUS_NONE comes back when the list concerned is missing.
int32_t CLocal::SetMovieStatus(int32_t listType, uint32_t id, uint32_t episodeIndex, int32_t status) {
    if (isDownloadList(listType))
        return m_download ? m_download->SetMovieDownloadStatus(listType, id, status) : LOCAL_STATUS_NONE;
    return m_vod ? m_vod->SetVodMovieStatusByMovieIdAndEpisodeIndex(id, episodeIndex, status) : LOCAL_STATUS_NONE;
}

// Acts on LOCAL_LIST_ODV_TRANS alone and returns 0 for other types without doing anything. The
// episode argument is unused; it keeps the signature in line with SetMovieStatus.
int32_t CLocal::PauseMovie(int32_t listType, uint32_t id, uint32_t, int32_t status) {
    if (listType != LOCAL_LIST_ODV_TRANS || !m_download) return 0;
    return m_download->PauseDownload(LOCAL_LIST_ODV_TRANS, id, status);
}

// False means another list type, a missing list or an entry that could not be read. True does not
// prove a removal: it also comes back when no entry has the name.
bool CLocal::DeleteLocalMovieByFileName(int32_t listType, std::string fileName) {
    if (listType != LOCAL_LIST_ODV_TRANS || !m_download) return false;
    for (const auto &record : m_download->GetDownloadTaskList(LOCAL_LIST_ODV_TRANS)) {
        _GET_TASK_INFO info;
        if (!m_download->GetDownloadTaskListItemByNodeId(LOCAL_LIST_ODV_TRANS, record.nodeId, &info)) {
            CVLM_logTrace(kLogMask, "GetLocalMovieInfo Failed");
            return false;
        }
        if (info.name == fileName) {
            // RemoveLocalTask also posts the new task count. Returning right after it keeps the
            // loop from going on over a list that has just changed.
            RemoveLocalTask(LOCAL_LIST_ODV_TRANS, record.nodeId, 0);
            return true;
        }
    }
    return true;
}

// Hands the task's current status to SetMovieStatus, which passes it on to the download list. An
// entry that cannot be read ends the search, even if a later one would match.
void CLocal::changeFileDownloadingStatusByFileName(int32_t listType, std::string fileName) {
    if (listType != LOCAL_LIST_ODV_TRANS || !m_download) return;
    for (const auto &record : m_download->GetDownloadTaskList(LOCAL_LIST_ODV_TRANS)) {
        _GET_TASK_INFO info;
        if (!m_download->GetDownloadTaskListItemByNodeId(LOCAL_LIST_ODV_TRANS, record.nodeId, &info)) return;
        // Only the first entry with the name is handled, since the return below ends the search; a
        // finished one is left alone.
        if (info.name != fileName) continue;
        if (info.status != LOCAL_STATUS_FINISHED) SetMovieStatus(LOCAL_LIST_ODV_TRANS, record.nodeId, 0, info.status);
        return;
    }
}

// The same search as in changeFileDownloadingStatusByFileName, but the match goes to PauseMovie.
void CLocal::PauseTaskByFileName(int32_t listType, std::string fileName) {
    if (listType != LOCAL_LIST_ODV_TRANS || !m_download) return;
    for (const auto &record : m_download->GetDownloadTaskList(LOCAL_LIST_ODV_TRANS)) {
        _GET_TASK_INFO info;
        if (!m_download->GetDownloadTaskListItemByNodeId(LOCAL_LIST_ODV_TRANS, record.nodeId, &info)) return;
        if (info.name != fileName) continue;
        if (info.status != LOCAL_STATUS_FINISHED) PauseMovie(LOCAL_LIST_ODV_TRANS, record.nodeId, 0, info.status);
        return;
    }
}

void CLocal::UpdateTaskNumberToUI() {
    auto *count = new int32_t(GetTaskNumber());
    // The answer's method takes the integer over; a refused post leaves it here.
    if (cv_protoCallRspRecord_C("rspUpdateLocalTaskNumber:", count) == 0) delete count;
}

// The first argument is unused. A null out is allowed, which turns the call into a test for
// whether the movie has a folder.
int32_t CLocal::GetFolderInfoByMovieId(int32_t, uint32_t movieId, _GET_MOVIE_FOLDER_INFO *out) {
    _LOCAL_DOWNLOAD_FOLDER_INFO folder;
    if (!m_vod || !m_vod->GetFolderInfoByMovieId(movieId, &folder)) return -1;
    if (out) {
        out->episodeCount = static_cast<uint32_t>(folder.episodes.size());
        out->status = folder.status;
        out->posterPath = folder.posterPath;
        out->name = folder.name;
    }
    return 0;
}

// ---- counts and sizes ----

uint64_t CLocal::GetTotalFilesSize() {
    uint64_t total = m_vod ? m_vod->GetTotalFileSize() : 0;
    for (auto *list : m_transfer)
        if (list) total += list->GetTotalFilesSize();
    if (m_download) total += m_download->GetTotalFileSize();
    return total;
}

// For the episodes the whole total is given under LOCAL_LIST_VOD_FOLDER. A type that no branch
// takes, like a missing list, gives 0.
uint64_t CLocal::GetTotalFilesSizeByType(int32_t listType) {
    if (CTransferLocal *list = transferList(listType)) return list->GetTotalFilesSize();
    if (listType == LOCAL_LIST_VOD_FOLDER) return m_vod ? m_vod->GetTotalFileSize() : 0;
    if (isDownloadList(listType)) return m_download ? m_download->GetTotalFilesSizeByType(listType) : 0;
    return 0;
}

// Adds two sources: the paused tasks as the two lists count them, and the task manager's counts
// for three of its states, which cover all its tasks and not one list alone.
int32_t CLocal::GetDownloadingTaskNumber() {
    int32_t count = 0;
    if (m_download) count += m_download->GetPausedTaskNumber();
    if (m_vod) count += m_vod->GetPausedTaskNumber();
    return count + countByState(1) + countByState(0) + countByState(4);
}

int32_t CLocal::GetRunningTaskNumber() { return countByState(1); }

// Sums the transfer lists and the download list; m_vod is not asked. This is the number that
// UpdateTaskNumberToUI posts.
int32_t CLocal::GetTaskNumber() const {
    int32_t count = 0;
    for (auto *list : m_transfer)
        if (list) count += static_cast<int32_t>(list->GetTransferTaskList().size());
    if (m_download) count += m_download->GetTotalTaskNumber();
    return count;
}

void CLocal::returnFromLocalFolder(uint32_t) {}

// Returns -1 when the global control does not exist; the two resume calls below then do nothing.
int32_t CLocal::PauseAllTasks() { return m_global ? m_global->PauseAllTasks() : -1; }

void CLocal::ResumeAllTasks() {
    if (m_global) m_global->ResumeAllTasks();
}

void CLocal::AbandonResumeAllTasks() {
    if (m_global) m_global->AbandonResumeAllTasks();
}

// ---- transfer folders ----

void CLocal::SetWifiFileSizeByNodeId(uint32_t id, uint64_t size) {
    if (m_transfer[1]) m_transfer[1]->SetFileSizeByNodeId(id, size);
}

bool CLocal::IsTheSeachingFilePathChanged() {
    for (auto *list : m_transfer) {
        if (!list) continue;
        // Starts as false for each list, so a list that leaves it untouched counts as unchanged.
        // The first changed list ends the loop, and those after it are not asked.
        bool changed = false;
        list->IsAllTheSeachingFilePathChanged(changed);
        if (changed) return true;
    }
    return false;
}

// Returns -1 only for a type outside 0 to 2 or a missing list. What the list itself makes of
// folderId is not reported.
int32_t CLocal::OpenTransferFolder(int32_t listType, uint32_t folderId) {
    CTransferLocal *list = transferList(listType);
    if (list == nullptr) return -1;
    list->OpenTransferFolder(folderId);
    return 0;
}

int32_t CLocal::LeaveTransferFolder(int32_t listType) {
    CTransferLocal *list = transferList(listType);
    if (list == nullptr) return -1;
    list->LeaveTransferFolder();
    return 0;
}

int32_t CLocal::RemoveTransferFolderTask(int32_t listType, uint32_t) {
    CTransferLocal *list = transferList(listType);
    if (list == nullptr) return -1;
    // The folder argument is ignored, so the list alone determines what goes. The count is posted
    // afterwards, because GetTaskNumber has to see the shortened list.
    list->RemoveAllTask();
    UpdateTaskNumberToUI();
    return 0;
}
