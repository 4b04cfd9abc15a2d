#include "logic/TaskUtil.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>

#include "common/interface/os_fs.h"
#include "common/interface/os_task.h"
#include "egm/build_em/egm_interface.h"
#include "framework/CVLogic/CVLogicKits.h"

namespace {

// Set by tests only.
void (*g_taskUtilAfterStatusRead)() = nullptr;

void taskUtilPutU32(uint8_t *&at, uint32_t v) {
    at[0] = static_cast<uint8_t>(v);
    at[1] = static_cast<uint8_t>(v >> 8);
    at[2] = static_cast<uint8_t>(v >> 16);
    at[3] = static_cast<uint8_t>(v >> 24);
    at += 4;
}

void putBytes(uint8_t *&at, const std::string &s) {
    if (!s.empty()) std::memcpy(at, s.data(), s.size());
    at += s.size();
}

// A bounded reader: every field is checked against the bytes left, in 64
// bits, so a damaged length or count stops the read instead of running past
// the data.
class Reader {
public:
    Reader(const uint8_t *data, uint32_t length) : data_(data), length_(data ? length : 0) {}
    bool u32(uint32_t &v) {
        if (left() < 4) return false;
        const uint8_t *p = data_ + at_;
        v = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
            static_cast<uint32_t>(p[3]) << 24;
        at_ += 4;
        return true;
    }
    bool bytes(uint64_t n, std::string &out) {
        if (left() < n) return false;
        out.assign(reinterpret_cast<const char *>(data_ + at_), static_cast<size_t>(n));
        at_ += n;
        return true;
    }
    bool ids(uint32_t count, std::vector<uint32_t> &out) {
        if (left() < 4ull * count) return false;
        std::vector<uint32_t> read(count);
        for (uint32_t &id : read) u32(id);
        out = std::move(read);
        return true;
    }

private:
    uint64_t left() const { return static_cast<uint64_t>(length_) - at_; }
    const uint8_t *data_;
    uint64_t length_;
    uint64_t at_ = 0;
};

} // namespace

int32_t LocalListTypeOfNodeName(const std::string &nodeName) {
    if (nodeName == LOCAL_NODE_VOD || nodeName == LOCAL_NODE_VOD_IN_FOLDER) return LOCAL_LIST_VOD_MOVIE;
    if (nodeName == LOCAL_NODE_VIDEO_LIB) return LOCAL_LIST_VIDEO_LIB;
    if (nodeName == LOCAL_NODE_OFF_LINE) return LOCAL_LIST_OFF_LINE;
    if (nodeName == LOCAL_NODE_ODV_TRANS) return LOCAL_LIST_ODV_TRANS;
    return -1;
}

std::string CTaskUtil::TreePath() {
    const char *home = cv_get_home_path();
    return std::string(home ? home : "") + LOCAL_TASK_TREE_NAME;
}

const char *CTaskUtil::GetUrlByTaskId(uint32_t taskId) { return egm_get_task_url(taskId); }

namespace {

// One size probe on the task manager's HTTP client: the answer's header
// gives the length; the request then ends by itself, since it is given no
// room for the body beyond a few bytes.
struct SizeProbe {
    std::mutex lock;
    std::condition_variable done;
    bool finished = false;
    int32_t status = 0;
    uint64_t length = 0;
    char buffer[64] = {};
};

int32_t sizeProbeEvent(t_egm_http_call_back *event) {
    auto *holder = static_cast<std::shared_ptr<SizeProbe> *>(event->user_data);
    if (!holder) return 0;
    SizeProbe &probe = **holder;
    if (event->type == MINI_HTTP_EVENT_HEADER && event->header) {
        std::lock_guard<std::mutex> guard(probe.lock);
        probe.status = event->header->status;
        probe.length = event->header->content_length;
    } else if (event->type == MINI_HTTP_EVENT_FINISHED) {
        {
            std::lock_guard<std::mutex> guard(probe.lock);
            probe.finished = true;
        }
        probe.done.notify_all();
        delete holder;
    }
    return 0;
}

// The size of a plain address that names none, as its server announces it
// (Content-Length); 0 when unknown or after ten seconds without an answer.
uint64_t probeSizeOfAddress(const std::string &url) {
    if (url.rfind("http://", 0) != 0) return 0;
    auto probe = std::make_shared<SizeProbe>();
    t_egm_http_get get{};
    get.url = url.c_str();
    get.url_len = static_cast<uint32_t>(url.size());
    get.recv_buffer = probe->buffer;
    get.recv_buffer_size = sizeof probe->buffer;
    get.callback = sizeProbeEvent;
    get.user_data = new std::shared_ptr<SizeProbe>(probe);
    get.timeout = 10;
    uint32_t id = 0;
    if (egm_http_get(&get, &id) != 0) {
        delete static_cast<std::shared_ptr<SizeProbe> *>(get.user_data);
        return 0;
    }
    std::unique_lock<std::mutex> guard(probe->lock);
    probe->done.wait_for(guard, std::chrono::seconds(12), [&] { return probe->finished; });
    return probe->status == 200 || probe->status == 206 ? probe->length : 0;
}

} // namespace

void CTaskUtil::GetFileSizeByUrls(const std::vector<std::string> &urls, uint64_t &total, uint64_t &existing) {
    for (const std::string &url : urls) {
        uint64_t size = 0;
        // A service address carries its size; any other is asked.
        if (egm_get_file_name_and_size_from_url(url.c_str(), static_cast<uint32_t>(url.size()), nullptr, nullptr,
                                                &size) != 0 ||
            size == 0)
            size = probeSizeOfAddress(url);
        total += size;
        t_egm_eigenvalue key{};
        key.type = 0;
        key.url = url.c_str();
        key.url_len = static_cast<uint32_t>(url.size());
        uint32_t taskId = 0;
        if (egm_get_task_id_by_eigenvalue(&key, &taskId) == 0 && taskId != 0) existing += size;
    }
}

int CTaskUtil::CalcDownloadTaskInfoSize(const _LOCAL_DOWNLOAD_TASK_INFO &info) {
    return static_cast<int>(32 + info.name.size() + info.subName.size() + 4 * info.taskIds.size() +
                            info.posterPath.size());
}

void CTaskUtil::TranslateDownloadTaskInfoToData(_LOCAL_DOWNLOAD_TASK_INFO &info, uint8_t *buffer) {
    info.taskCount = static_cast<uint32_t>(info.taskIds.size());
    uint8_t *at = buffer;
    taskUtilPutU32(at, info.taskId);
    taskUtilPutU32(at, static_cast<uint32_t>(info.name.size()));
    putBytes(at, info.name);
    taskUtilPutU32(at, static_cast<uint32_t>(info.subName.size()));
    putBytes(at, info.subName);
    taskUtilPutU32(at, info.movieId);
    taskUtilPutU32(at, info.episodeIndex);
    taskUtilPutU32(at, static_cast<uint32_t>(info.status));
    taskUtilPutU32(at, info.taskCount);
    for (uint32_t id : info.taskIds) taskUtilPutU32(at, id);
    taskUtilPutU32(at, static_cast<uint32_t>(info.posterPath.size()));
    putBytes(at, info.posterPath);
}

int CTaskUtil::TransferDataToDownloadTaskInfo(const uint8_t *data, uint32_t length, _LOCAL_DOWNLOAD_TASK_INFO &info) {
    Reader r(data, length);
    uint32_t n = 0, status = 0, count = 0;
    if (!r.u32(info.taskId)) return 0;
    if (!r.u32(n) || !r.bytes(n, info.name)) return 0;
    info.nameLength = n;
    if (!r.u32(n) || !r.bytes(n, info.subName)) return 0;
    info.subNameLength = n;
    if (!r.u32(info.movieId) || !r.u32(info.episodeIndex)) return 0;
    if (!r.u32(status)) return 0;
    info.status = static_cast<int32_t>(status);
    if (!r.u32(count) || !r.ids(count, info.taskIds)) return 0;
    info.taskCount = count;
    if (!r.u32(n) || !r.bytes(n, info.posterPath)) return 0;
    info.posterLength = n;
    return 1;
}

int CTaskUtil::TranslateOldVersionDataToDownloadToTaskInfo(const uint8_t *data, uint32_t length,
                                                           _LOCAL_DOWNLOAD_TASK_INFO &info) {
    Reader r(data, length);
    uint32_t n = 0, status = 0, count = 0;
    std::string title;
    if (!r.u32(info.taskId)) return 0;
    if (!r.u32(n) || !r.bytes(n, title)) return 0;
    info.nameLength = n;
    // The name is the part before the first space; the episode title the
    // rest, the space included.
    const size_t space = title.find(' ');
    info.name = title.substr(0, space);
    info.subName = space == std::string::npos ? std::string() : title.substr(space);
    info.subNameLength = static_cast<uint32_t>(info.subName.size());
    if (!r.u32(info.movieId) || !r.u32(info.episodeIndex)) return 0;
    if (!r.u32(status)) return 0;
    info.status = static_cast<int32_t>(status);
    if (!r.u32(count) || !r.ids(count, info.taskIds)) return 0;
    info.taskCount = count;
    return 1;
}

bool CTaskUtil::TranslateNodeDataOldVersionToNewVersion(const char *nodeName, _LOCAL_DOWNLOAD_TASK_INFO &info,
                                                        uint32_t treeId) {
    const char *tmp = cv_get_temporary_path();
    if (tmp == nullptr || nodeName == nullptr) return false;
    const std::string folder = std::string(tmp) + "movie/" + std::to_string(info.movieId) + "/pic/";
    const std::string poster = folder + "poster.jpg";
    std::string posterPath = mw_file_exist(poster.c_str()) ? poster : folder + "poster_detail.jpg";

    _LOCAL_DOWNLOAD_TASK_INFO converted = info;
    converted.posterPath = posterPath;
    converted.posterLength = static_cast<uint32_t>(posterPath.size());
    std::vector<uint8_t> data(static_cast<size_t>(CalcDownloadTaskInfoSize(converted)), 0);
    TranslateDownloadTaskInfoToData(converted, data.data());
    uint32_t newNode = 0;
    // The new node first: a record whose new node cannot be made keeps its
    // old one.
    if (egm_create_node(treeId, treeId, nodeName, static_cast<uint32_t>(std::strlen(nodeName)), data.data(),
                        static_cast<uint32_t>(data.size()), &newNode) != 0)
        return false;
    egm_delete_node(treeId, info.nodeId);
    converted.nodeId = newNode;
    info = std::move(converted);
    return true;
}

bool CTaskUtil::BeginStoreConversion() {
    int32_t updated = 0;
    egm_settings_get_bool_item(LOCAL_SETTING_STORE_UPDATED, &updated);
    if (updated != 0) return false;
    egm_settings_set_bool_item(LOCAL_SETTING_STORE_UPDATED, 1);
    return true;
}

namespace {

// One read of a task of the manager: its answer code and, where it answered,
// its state.
struct TaskRead {
    int32_t rc = 0;
    int32_t state = 0;
};

TaskRead readTask(uint32_t id) {
    t_egm_task_info task{};
    TaskRead read;
    read.rc = egm_get_task_download_info(id, &task);
    read.state = task.state;
    return read;
}

// The record's status from its tasks' reads, in the record's order: the first
// task paused, downloading or failed decides; finished when all are; else
// waiting. A read that failed stops there with its code, the stored status
// kept. next(i) gives the read of task i, so that a caller can read no
// further than the rule needs or hand over the reads it has made.
template <class Next> int statusFromReads(_LOCAL_DOWNLOAD_TASK_INFO &info, Next next) {
    bool allFinished = true;
    for (size_t i = 0; i < info.taskIds.size(); ++i) {
        const TaskRead task = next(i);
        if (task.rc != 0) return task.rc;
        switch (task.state) {
        case 2: info.status = LOCAL_STATUS_PAUSED; return 0;
        case 1: info.status = LOCAL_STATUS_DOWNLOADING; return 0;
        case 4: info.status = LOCAL_STATUS_FAILED; return 0;
        case 3: break;
        default: allFinished = false; break;
        }
    }
    info.status = allFinished ? LOCAL_STATUS_FINISHED : LOCAL_STATUS_WAITING;
    return 0;
}

} // namespace

int CTaskUtil::GetDownloadTaskStatus(_LOCAL_DOWNLOAD_TASK_INFO *info) {
    if (info == nullptr) return -1;
    return statusFromReads(*info, [info](size_t i) { return readTask(info->taskIds[i]); });
}

void CTaskUtil::setAfterStatusReadForTesting(void (*hook)()) { g_taskUtilAfterStatusRead = hook; }

void CTaskUtil::UpdateDownloadStatus(_LOCAL_DOWNLOAD_TASK_INFO *info, bool statusKnown) {
    if (info == nullptr) return;
    const auto toResume = [info] {
        return info->status == LOCAL_STATUS_WAITING || info->status == LOCAL_STATUS_DOWNLOADING;
    };
    if (statusKnown && !toResume()) return;
    // Each task is read once, and the status comes from the same reads: a
    // task read as running is left alone, for the resume of a running task
    // whose pause the manager's next pass has yet to carry out would withdraw
    // that pause, and a mere refresh of the status must not. A second read
    // could find the pause carried out meanwhile and take it for one to undo.
    std::vector<TaskRead> reads;
    reads.reserve(info->taskIds.size());
    for (uint32_t id : info->taskIds) reads.push_back(readTask(id));
    if (!statusKnown) statusFromReads(*info, [&reads](size_t i) { return reads[i]; });
    if (g_taskUtilAfterStatusRead != nullptr) g_taskUtilAfterStatusRead();
    if (!toResume()) return;
    for (size_t i = 0; i < info->taskIds.size(); ++i) {
        if (reads[i].rc != 0 || reads[i].state != 1) egm_resume_task(info->taskIds[i]);
    }
    GetDownloadTaskStatus(info);
    if (info->status == LOCAL_STATUS_PAUSED) {
        for (uint32_t id : info->taskIds) egm_pause_task(id);
        GetDownloadTaskStatus(info);
    }
}

int CTaskUtil::ResumeDownloadTask(_LOCAL_DOWNLOAD_TASK_INFO *info) {
    if (info == nullptr) return -1;
    for (size_t i = 0; i < info->taskIds.size(); ++i) {
        if (egm_resume_task(info->taskIds[i]) == LOCAL_ERR_DISK_FULL) {
            for (size_t j = i; j-- > 0;) egm_pause_task(info->taskIds[j]);
            return LOCAL_ERR_DISK_FULL;
        }
    }
    GetDownloadTaskStatus(info);
    UpdateNodeData(*info);
    return 0;
}

int CTaskUtil::PauseDownloadTask(_LOCAL_DOWNLOAD_TASK_INFO *info) {
    if (info == nullptr) return -1;
    for (uint32_t id : info->taskIds) egm_pause_task(id);
    mw_sleep(1);
    GetDownloadTaskStatus(info);
    UpdateNodeData(*info);
    return 0;
}

int CTaskUtil::UpdateNodeData(_LOCAL_DOWNLOAD_TASK_INFO &info) {
    uint32_t tree = 0;
    int32_t rc = egm_open_tree(TreePath().c_str(), 1, &tree);
    if (rc != 0) return rc;
    std::vector<uint8_t> data(static_cast<size_t>(CalcDownloadTaskInfoSize(info)), 0);
    TranslateDownloadTaskInfoToData(info, data.data());
    rc = egm_set_node_data(tree, info.nodeId, data.data(), static_cast<uint32_t>(data.size()));
    egm_close_tree(tree);
    return rc;
}

void CTaskUtil::GetTotalSizeDownloadedSize(_LOCAL_DOWNLOAD_TASK_INFO info, uint64_t *total, uint64_t *downloaded) {
    uint64_t sumTotal = 0, sumDownloaded = 0;
    for (uint32_t id : info.taskIds) {
        t_egm_task_info task{};
        if (egm_get_task_download_info(id, &task) != 0) continue;
        sumTotal += task.file_size;
        sumDownloaded += task.downloaded_size;
    }
    if (total) *total = sumTotal;
    if (downloaded) *downloaded = sumDownloaded;
}

void CTaskUtil::DestroyTasksBackwards(const std::vector<uint32_t> &taskIds) {
    for (size_t i = taskIds.size(); i-- > 0;) egm_destroy_task(taskIds[i], 1);
}
