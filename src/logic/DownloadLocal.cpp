/*
 * Manages the downloads in three lists, for offline, video library and transfer tasks. A download
 * exists in three places: as a task of the download engine, as a node in the task tree on disk,
 * and as a record in its list; adding and removing go through all three. Methods that take a list
 * type first set m_slot from it, and Find searches only that list, so m_slot must be set before
 * Find is called. A record's status is a stored copy that is renewed from the engine when a method
 * asks for it.
 */
#include "logic/DownloadLocal.h"

#include <algorithm>
#include <cstring>

#include "common/common/url.h"
#include "egm/build_em/egm_interface.h"
#include "framework/CVLogic/CVLogicKits.h"
#include "framework/CVLogic/CVModuleManager.h"
#include "logic/CHistory.h"

namespace {

// The order must match the numbers that SlotOf returns, since m_slot is the index.
const char *const kNodeNames[3] = {LOCAL_NODE_OFF_LINE, LOCAL_NODE_VIDEO_LIB, LOCAL_NODE_ODV_TRANS};

// The file name as one plain path component, cleaned with the runtime's
// own name rule (the characters a file name cannot hold, "/" and "\"
// among them, become "_"); empty when no file name can be made of it.
std::string PlainFileName(const std::string &name) {
    if (name.empty() || name == "." || name == "..") return {};
    // The cleaning works in place on a C string, so it gets a writable, terminated copy.
    std::vector<char> buffer(name.begin(), name.end());
    buffer.push_back('\0');
    if (mw_get_valid_name(buffer.data(), static_cast<uint32_t>(buffer.size()), nullptr) < 0) return {};
    std::string clean(buffer.data());
    // The name is checked again because cleaning may have changed it, and "." or ".." would name a
    // folder.
    if (clean.empty() || clean == "." || clean == "..") return {};
    return clean;
}

} // namespace

CDownloadLocal::CDownloadLocal() {
    const char *home = cv_get_home_path();
    std::string folder = std::string(home ? home : "") + "GDDownload/";
    std::vector<char> buffer(folder.begin(), folder.end());
    // The two extra bytes hold the terminator and leave room for one more character, as the path
    // call edits the buffer in place.
    buffer.resize(folder.size() + 2, '\0');
    cv_check_and_fix_path(buffer.data(), buffer.size());
    m_downloadFolder = buffer.data();
}

int CDownloadLocal::SlotOf(int32_t listType) {
    if (listType == LOCAL_LIST_OFF_LINE) return 0;
    if (listType == LOCAL_LIST_VIDEO_LIB) return 1;
    // Any type other than the first two, including an unknown one, lands in the third list.
    return 2;
}

// Returns the end of the current list when the node is not there. Adding to or erasing from that
// list makes the iterator invalid.
std::vector<_LOCAL_DOWNLOAD_TASK_INFO>::iterator CDownloadLocal::Find(uint32_t nodeId) {
    auto &list = m_lists[m_slot];
    return std::find_if(list.begin(), list.end(), [nodeId](const auto &r) { return r.nodeId == nodeId; });
}

int CDownloadLocal::AddDownloadTask(int32_t listType, const _ADD_DOWNLOAD_TASK_INFO *request) {
    m_slot = SlotOf(listType);
    if (request == nullptr) return -1;
    // The name is checked before anything is created, so a bad one leaves no task or node to undo.
    const std::string name = PlainFileName(request->fileName);
    if (name.empty()) return LOCAL_ERR_BAD_FILE_NAME;

    _LOCAL_DOWNLOAD_TASK_INFO info;
    info.name = name;
    info.posterPath = request->posterPath;
    info.taskCount = 1;

    t_egm_create_task create{};
    if (m_slot == 0) {
        create.type = EGM_TASK_URL;
        // The structure only points into the request and the local name, so both must stay
        // unchanged until egm_create_task returns.
        create.user_data = request->userData.c_str();
        create.user_data_len = static_cast<uint32_t>(request->userData.size());
    } else {
        create.type = EGM_TASK_LAN;
    }
    create.url = request->url.c_str();
    create.url_len = static_cast<uint32_t>(request->url.size());
    create.file_size = request->fileSize;
    create.file_name = name.c_str();
    // This length includes the terminator, unlike the lengths of the URL and the user data.
    create.file_name_len = static_cast<uint32_t>(name.size() + 1);
    create.tcid = request->cid.c_str();
    uint32_t taskId = 0;
    int32_t rc = egm_create_task(&create, &taskId);
    if (rc != 0) return rc;
    info.taskId = taskId;
    info.taskIds = {taskId};
    // The status is read before the record is turned into node data, so the node starts with the
    // task's real state.
    CTaskUtil::GetDownloadTaskStatus(&info);

    // A task without its node would download unseen, listed nowhere and
    // removable by nothing: a store error takes the task back.
    uint32_t tree = 0;
    rc = egm_open_tree(CTaskUtil::TreePath().c_str(), 1, &tree);
    if (rc != 0) {
        CTaskUtil::DestroyTasksBackwards(info.taskIds);
        return rc;
    }
    // The buffer gets exactly the calculated size, so CalcDownloadTaskInfoSize and
    // TranslateDownloadTaskInfoToData must agree on the layout.
    std::vector<uint8_t> data(static_cast<size_t>(CTaskUtil::CalcDownloadTaskInfoSize(info)), 0);
    CTaskUtil::TranslateDownloadTaskInfoToData(info, data.data());
    const char *nodeName = kNodeNames[m_slot];
    uint32_t nodeId = 0;
    rc = egm_create_node(tree, tree, nodeName, static_cast<uint32_t>(std::strlen(nodeName)), data.data(),
                         static_cast<uint32_t>(data.size()), &nodeId);
    // The tree is closed before the result of the node's creation is looked at, so both outcomes
    // leave it closed.
    const int32_t closed = egm_close_tree(tree);
    if (rc != 0) {
        CTaskUtil::DestroyTasksBackwards(info.taskIds);
        return rc;
    }
    // The node's id is known only after its data has been written, so it is kept in the list
    // record, where Find looks for it.
    info.nodeId = nodeId;
    AddDownloadTaskListItem(listType, info);
    // By now the task, its node and its list entry exist, so a close error returned here does not
    // mean that nothing was added.
    return closed;
}

int CDownloadLocal::AddDownloadTaskListItem(int32_t listType, _LOCAL_DOWNLOAD_TASK_INFO info) {
    m_slot = SlotOf(listType);
    // The engine's id replaces the record's own only when the engine has one to give.
    if (const char *cid = egm_get_task_tcid(info.taskId)) info.cid = cid;
    m_lists[m_slot].push_back(std::move(info));
    return 1;
}

int CDownloadLocal::RemoveDownloadTask(int32_t listType, uint32_t nodeId) {
    m_slot = SlotOf(listType);
    auto it = Find(nodeId);
    if (it == m_lists[m_slot].end()) return -1;
    const std::vector<uint32_t> &ids = it->taskIds;
    // Counting down with an unsigned index: three ids are visited as 2, 1, 0, and an empty list is
    // not entered. All the tasks are paused before the first one is destroyed.
    for (size_t i = ids.size(); i-- > 0;) egm_pause_task(ids[i]);
    for (size_t i = ids.size(); i-- > 0;) egm_destroy_task(ids[i], 1);
    uint32_t tree = 0;
    const int32_t rc = egm_open_tree(CTaskUtil::TreePath().c_str(), 1, &tree);
    if (rc != 0) return rc;
    egm_delete_node(tree, it->nodeId);
    egm_close_tree(tree);
    if (CVWX::cv_getModule<CHistory>(7) != nullptr)
        removeLocalWifiPlayRecordWithMoviePath((m_downloadFolder + it->name).c_str());
    // The erase comes last because the ids, the node id and the name used above are all read from
    // this record.
    m_lists[m_slot].erase(it);
    return 0;
}

// Switches a download between running and halted according to the status the caller passes in, not
// the stored one: waiting or downloading pauses it, paused or failed resumes it, and any other
// status only renews the record. The result is the new status, LOCAL_STATUS_NONE for an unknown
// node, or LOCAL_ERR_DISK_FULL, so callers must tell that error from a status.
int CDownloadLocal::SetMovieDownloadStatus(int32_t listType, uint32_t nodeId, int32_t currentStatus) {
    m_slot = SlotOf(listType);
    auto it = Find(nodeId);
    if (it == m_lists[m_slot].end()) return LOCAL_STATUS_NONE;
    if (currentStatus == LOCAL_STATUS_WAITING || currentStatus == LOCAL_STATUS_DOWNLOADING) {
        CTaskUtil::PauseDownloadTask(&*it);
    } else if (currentStatus == LOCAL_STATUS_PAUSED || currentStatus == LOCAL_STATUS_FAILED) {
        if (CTaskUtil::ResumeDownloadTask(&*it) == LOCAL_ERR_DISK_FULL) return LOCAL_ERR_DISK_FULL;
    }
    CTaskUtil::GetDownloadTaskStatus(&*it);
    return it->status;
}

// Works in one direction only: a paused or failed download stays as it is, so repeating the call
// does not resume it.
int CDownloadLocal::PauseDownload(int32_t listType, uint32_t nodeId, int32_t currentStatus) {
    m_slot = SlotOf(listType);
    auto it = Find(nodeId);
    if (it == m_lists[m_slot].end()) return LOCAL_STATUS_NONE;
    if (currentStatus == LOCAL_STATUS_WAITING || currentStatus == LOCAL_STATUS_DOWNLOADING)
        CTaskUtil::PauseDownloadTask(&*it);
    CTaskUtil::GetDownloadTaskStatus(&*it);
    return it->status;
}

bool CDownloadLocal::GetDownloadTaskListItemByNodeId(int32_t listType, uint32_t nodeId, _GET_TASK_INFO *out) {
    m_slot = SlotOf(listType);
    auto it = Find(nodeId);
    if (it == m_lists[m_slot].end()) return false;
    _GET_TASK_INFO answer;
    CTaskUtil::GetTotalSizeDownloadedSize(*it, &answer.fileSize, &answer.downloadedSize);
    const int32_t stored = it->status;
    CTaskUtil::GetDownloadTaskStatus(&*it);
    // The node is rewritten only when the status has changed, so repeated queries do not write to
    // the tree each time.
    if (it->status != stored) CTaskUtil::UpdateNodeData(*it);
    answer.status = it->status;
    answer.taskId = it->taskId;
    answer.name = it->name;
    answer.path = m_downloadFolder + it->name;
    answer.posterPath = it->posterPath;
    // A null out is allowed; the status is still renewed and stored.
    if (out) *out = std::move(answer);
    return true;
}

std::vector<_LOCAL_DOWNLOAD_TASK_INFO> CDownloadLocal::GetDownloadTaskList(int32_t listType) {
    m_slot = SlotOf(listType);
    // The caller gets a copy, so later changes to the list do not reach it, and its statuses are
    // those of the last renewal.
    return m_lists[m_slot];
}

uint64_t CDownloadLocal::GetTotalFilesSizeByType(int32_t listType) {
    m_slot = SlotOf(listType);
    uint64_t sum = 0;
    for (const auto &record : m_lists[m_slot]) {
        // Starts at 0 for each record, so a size that is not filled in adds nothing to the sum.
        uint64_t size = 0;
        CTaskUtil::GetTotalSizeDownloadedSize(record, &size, nullptr);
        sum += size;
    }
    return sum;
}

uint64_t CDownloadLocal::GetTotalFileSize() {
    // C++ does not fix the order of these three calls, so m_slot may end on any of the lists; the
    // methods that use it set it anew.
    return GetTotalFilesSizeByType(LOCAL_LIST_OFF_LINE) + GetTotalFilesSizeByType(LOCAL_LIST_VIDEO_LIB) +
           GetTotalFilesSizeByType(LOCAL_LIST_ODV_TRANS);
}

int CDownloadLocal::GetTotalTaskNumber() const {
    return static_cast<int>(m_lists[0].size() + m_lists[1].size() + m_lists[2].size());
}

// Counts the stored statuses without asking the engine, so a task that changed since its last
// renewal is counted under its old status.
int CDownloadLocal::GetPausedTaskNumber() const {
    int n = 0;
    for (const auto &list : m_lists)
        n += static_cast<int>(std::count_if(list.begin(), list.end(),
                                            [](const auto &r) { return r.status == LOCAL_STATUS_PAUSED; }));
    return n;
}
