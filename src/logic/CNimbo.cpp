/*
 * Keeps two cached lists, the tasks and the files of one task, and obtains screenshots and play
 * addresses for their entries. A request on the main thread hands the task manager a static
 * callback; that callback runs on the task manager's thread, updates the cache or builds an
 * answer, and posts a record by selector name. Both lists are guarded by m_nimboLock. Screenshot
 * and address requests look the id up in the cache, so a list holding it must have arrived before.
 * When the task list request is busy, the list is rebuilt task by task through direct calls, with
 * a timer for retries.
 */
#include "logic/CNimbo.h"

#include <sys/stat.h>

#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "egm/build_em/egm_interface.h"
#include "egm/nimbo/nimbo.h"
#include "framework/CV/CVProtoCenter.h"
#include "framework/CVLogic/CVLogicKits.h"

// Guards both lists below, which the callbacks rewrite on the task manager's thread while the
// getters copy them on the main thread.
CVWX::CLock CNimbo::m_nimboLock;
NimboFileInfoType CNimbo::m_taskInfo;
NimboFileInfoType CNimbo::m_fileInfo;

namespace {

// The action id of every request (the module keeps none of them).
uint32_t g_actionId = 0;

// The result that gets special treatment: reqNimboTaskList then turns to the direct rebuild, and
// the rebuild in turn waits on the timer.
constexpr int32_t kBusy = 102403;

// The screenshot requests that are out, owned here until their callback:
// the task manager cancels the actions still out at a logout without a
// callback, and their records stay here instead of being lost.
std::mutex g_shotsMutex;
// The map is allocated once and never destroyed, so a callback arriving while the program's
// statics are torn down still finds it.
std::map<const void *, std::unique_ptr<_RequestNimboScreenshotType>> &outstandingShots() {
    static auto *shots = new std::map<const void *, std::unique_ptr<_RequestNimboScreenshotType>>;
    return *shots;
}
void keepShot(std::unique_ptr<_RequestNimboScreenshotType> record) {
    std::lock_guard<std::mutex> lock(g_shotsMutex);
    // Read before the move, which leaves the pointer null.
    const void *key = record.get();
    outstandingShots()[key] = std::move(record);
}
// The key is only compared, never dereferenced, so an address whose record has already gone is
// harmless and gives null. Whoever takes the record owns it, which lets only one of the callback
// and the failed request free it.
std::unique_ptr<_RequestNimboScreenshotType> takeShot(const void *key) {
    std::lock_guard<std::mutex> lock(g_shotsMutex);
    auto it = outstandingShots().find(key);
    if (it == outstandingShots().end()) return nullptr;
    auto record = std::move(it->second);
    outstandingShots().erase(it);
    return record;
}

// Hands a record to its answer method; the record is freed at once when
// the centre has no method of that name.
template <class T> void nimboPost(const char *selector, T *record) {
    // A nonzero return means the record has been passed on and must not be touched here again.
    if (cv_protoCallRspRecord_C(selector, record) == 0) delete record;
}

void postList(const char *selector, int32_t result, uint64_t taskId) {
    auto *record = new _RequestNimboListType{};
    record->result = result;
    record->taskId = taskId;
    nimboPost(selector, record);
}

// Copies at most size - 1 bytes of a text that need not end inside its
// field, and always ends the copy.
void nimboCopyText(char *to, size_t size, const char *from, size_t fromSize) {
    std::memset(to, 0, size);
    if (!from) return;
    // The size must be at least 1, since size - 1 would wrap at 0. With size 8 and a ten-letter
    // text in a larger field, n is 7 and the eighth byte keeps the zero from the memset.
    const size_t n = strnlen(from, std::min(fromSize, size - 1));
    std::memcpy(to, from, n);
}

// Gives the request a callback without a return value; the status of reqNimboUrlCallback is
// dropped.
void nimboUrlCallback(const t_enb_get_vod_result *result) { CNimbo::reqNimboUrlCallback(result); }

} // namespace

// ---- items ----

_NimboFileListItemType CNimbo::itemOf(uint64_t parentId, uint64_t id, int32_t type, int32_t state, const char *name,
                                       uint64_t size, const uint8_t *cid, const uint8_t *gcid) {
    _NimboFileListItemType item;
    // Clears the whole record, padding included, before the fields are set. Both cid and gcid must
    // point at NB_ID_SIZE readable bytes, as they are copied without a null check.
    std::memset(&item, 0, sizeof item);
    item.parentId = parentId;
    item.id = id;
    item.type = type;
    item.state = state;
    nimboCopyText(item.name, sizeof item.name, name, NB_NAME_SIZE);
    item.size = size;
    std::memcpy(item.cid, cid, NB_ID_SIZE);
    std::memcpy(item.gcid, gcid, NB_ID_SIZE);
    return item;
}

_NimboFileListItemType CNimbo::itemOf(const t_egm_nimbo_task_info &t) {
    // Tasks get parent 0, while the entries of a file list carry their task's id.
    return itemOf(0, t.id, static_cast<int32_t>(t.type), static_cast<int32_t>(t.state), t.name, t.size, t.cid,
                  t.gcid);
}

bool CNimbo::getNimboTaskInfo(uint64_t id, _NimboFileListItemType *out) {
    std::lock_guard<CVWX::CLock> lock(m_nimboLock);
    // Tasks are searched before files, so a task wins if both lists hold the id. The entry is
    // copied out under the lock because a callback may clear the list right afterwards; a null out
    // merely asks whether the id is known.
    for (const NimboFileInfoType *list : {&m_taskInfo, &m_fileInfo})
        for (const _NimboFileListItemType &item : *list)
            if (item.id == id) {
                if (out) *out = item;
                return true;
            }
    return false;
}

std::string CNimbo::pictureFolder() {
    const char *tmp = cv_get_temporary_path();
    // No separator is added, so the temporary path has to end with a slash. An empty result tells
    // the caller that there is no such path.
    return tmp ? std::string(tmp) + "CLOUD_Poster/" : std::string();
}

std::string CNimbo::picturePath(const uint8_t gcid[20]) {
    // Twenty bytes give 40 hex digits, and the zeroed 41st char ends the text.
    char hex[41] = {};
    cv_str2hex(gcid, NB_ID_SIZE, hex, 40);
    return pictureFolder() + hex + ".jpg";
}

// ---- requests and getters (main thread) ----

int32_t CNimbo::reqNimboTaskList() {
    t_enb_task_list_req req{};
    req.fileattribute = 1;
    req.type = 2;
    req.offset = 0;
    req.num = kMaxListCount;
    req.user_data = nullptr;
    req.callback = &CNimbo::getNimboTaskListCallback;
    // The rebuild posts the same selector as the callback, so the receiver need not know which way
    // the list came.
    if (egm_nimbo_get_task_list(&req, &g_actionId) == kBusy) getNimboAllTaskInfo();
    return 0;
}

NimboFileInfoType CNimbo::getNimboTaskList() {
    std::lock_guard<CVWX::CLock> lock(m_nimboLock);
    return m_taskInfo;
}

int32_t CNimbo::reqNimboFileList(uint64_t taskId) {
    auto userData = std::make_unique<uint64_t>(taskId);
    t_enb_file_list_req req{};
    req.task_id = taskId;
    req.fileattribute = 1;
    req.type = 2;
    req.offset = 0;
    req.num = kMaxListCount;
    req.user_data = userData.get();
    req.callback = &CNimbo::getNimboBTFileListCallback;
    const int32_t r = egm_nimbo_get_bt_task_file_list(&req, &g_actionId);
    // Ownership passes only on success; otherwise the unique_ptr frees the id on return. Releasing
    // is correct even if the callback has already run and freed it, as the pointer is not read.
    if (r == 0) userData.release(); // the callback frees it
    return r;
}

// The task id is not used: the result is whatever the latest file list answer left, and each
// entry's parentId tells which task it belongs to.
NimboFileInfoType CNimbo::getNimboFileList(uint64_t) {
    std::lock_guard<CVWX::CLock> lock(m_nimboLock);
    return m_fileInfo;
}

int32_t CNimbo::reqNimboDownloadFilePicture(uint64_t id, int32_t tag) {
    auto record = std::make_unique<_RequestNimboScreenshotType>();
    std::memset(record.get(), 0, sizeof *record);
    record->id = id;
    record->tag = tag;
    _NimboFileListItemType item;
    // An id in neither list ends the request quietly with 0, and no answer is posted.
    if (!getNimboTaskInfo(id, &item)) return 0;
    const std::string folder = pictureFolder();
    if (folder.empty()) return 0;
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) ::mkdir(folder.c_str(), 0755);
    t_enb_screenshot_req req{};
    req.gcid_count = 1;
    req.gcids = item.gcid;
    req.picture_kind = 0;
    req.folder = folder.c_str();
    req.overwrite = 1;
    req.user_data = record.get();
    req.callback = &CNimbo::reqNimboDownloadPictureCallBack;
    const void *key = record.get();
    // Stored before the request goes out, because the callback may run on the other thread before
    // the call returns. If the call fails, takeShot removes the record and its discarded result
    // frees it.
    keepShot(std::move(record)); // the callback takes it back
    if (egm_nimbo_get_screenshot(&req, &g_actionId) != 0) takeShot(key);
    return 0;
}

int32_t CNimbo::reqNimboUrl(uint64_t id) {
    _NimboFileListItemType item;
    if (!getNimboTaskInfo(id, &item)) return 0;
    auto userData = std::make_unique<uint64_t>(id);
    t_enb_get_vod_req req{};
    req.dev_width = 1024;
    req.dev_hight = 768;
    req.video_type = 0;
    req.file_size = item.size;
    std::memcpy(req.cid, item.cid, NB_ID_SIZE);
    std::memcpy(req.gcid, item.gcid, NB_ID_SIZE);
    req.max_fpfile_num = 0;
    req.user_data = userData.get();
    req.callback = &nimboUrlCallback;
    if (egm_nimbo_get_vod_url(&req, &g_actionId) == 0) userData.release(); // the callback frees it
    return 0;
}

// ---- callbacks (task manager's thread) ----

void CNimbo::getNimboTaskListCallback(const t_enb_task_list *list) {
    if (!list) return;
    {
        // The lock covers only the update. The post comes after it, so the new list is in place
        // before the receiver is told, and a failed request leaves the list empty.
        std::lock_guard<CVWX::CLock> lock(m_nimboLock);
        m_taskInfo.clear();
        // The list keeps the tasks in the reverse of the task manager's order.
        if (list->result == 0 && list->tasks)
            for (uint32_t i = list->list_num; i-- > 0;) m_taskInfo.push_back(itemOf(list->tasks[i]));
    }
    postList("rspRequestNimboTaskList:", list->result, 0);
}

void CNimbo::getNimboBTFileListCallback(const t_enb_file_list *list) {
    if (!list) return;
    // Takes back the id that reqNimboFileList released, so it is freed on every path from here.
    std::unique_ptr<uint64_t> userData(static_cast<uint64_t *>(list->user_data));
    const uint64_t taskId = userData ? *userData : 0;
    {
        std::lock_guard<CVWX::CLock> lock(m_nimboLock);
        m_fileInfo.clear();
        if (list->result == 0 && list->files)
            for (uint32_t i = 0; i < list->list_num; ++i) {
                const t_egm_nimbo_bt_file &f = list->files[i];
                m_fileInfo.push_back(
                    itemOf(taskId, f.id, 0, static_cast<int32_t>(f.state), f.name, f.size, f.cid, f.gcid));
            }
    }
    postList("rspRequestNimboFileList:", list->result, list->result == 0 ? taskId : 0);
}

void CNimbo::reqNimboDownloadPictureCallBack(const t_enb_screenshot_result *result) {
    if (!result) return;
    std::unique_ptr<_RequestNimboScreenshotType> request = takeShot(result->user_data);
    // One gcid was requested, so only the first result counts. A failed screenshot, or one whose
    // record is no longer kept, ends here without an answer; the record is freed on return.
    if (!request || !result->results || !result->gcids || result->gcid_count == 0 || result->results[0] != 0) return;
    auto *answer = new _RequestNimboScreenshotType;
    std::memset(answer, 0, sizeof *answer);
    answer->id = request->id;
    answer->tag = request->tag;
    std::memcpy(answer->gcid, result->gcids, NB_ID_SIZE);
    const std::string path = picturePath(answer->gcid);
    nimboCopyText(answer->path, sizeof answer->path, path.c_str(), path.size());
    nimboPost("rspGetNimboFilePoster:", answer);
}

int32_t CNimbo::reqNimboUrlCallback(const t_enb_get_vod_result *result) {
    if (!result) return -1;
    std::unique_ptr<uint64_t> userData(static_cast<uint64_t *>(result->user_data));
    auto *answer = new _RequestNimboUrlType;
    std::memset(answer, 0, sizeof *answer);
    answer->id = userData ? *userData : 0;
    // Unlike a screenshot, a failed address request is still answered, with its result code in the
    // record.
    answer->result = result->result;
    std::memcpy(answer->cid, result->cid, NB_ID_SIZE);
    nimboCopyText(answer->normalUrl, sizeof answer->normalUrl, result->normal_url, sizeof result->normal_url);
    nimboCopyText(answer->highUrl, sizeof answer->highUrl, result->high_url, sizeof result->high_url);
    answer->normalSize = result->normal_file_size;
    answer->highSize = result->high_file_size;
    _NimboFileListItemType item;
    // The lists may have been replaced since the request; the file name then stays empty.
    if (getNimboTaskInfo(answer->id, &item))
        nimboCopyText(answer->fileName, sizeof answer->fileName, item.name, sizeof item.name);
    nimboPost("rspReqNimboUrl:", answer);
    return 0;
}

// ---- the cached rebuild (main thread) ----

void CNimbo::rebuildFromCache(uint32_t count) {
    {
        std::lock_guard<CVWX::CLock> lock(m_nimboLock);
        m_taskInfo.clear();
    }
    if (count > 0) {
        std::vector<uint64_t> ids(count);
        // The count goes in as the room in ids and comes back as the number of ids. It is clamped
        // next, so a larger answer cannot lead the loop past the vector.
        if (egm_nimbo_get_task_ids_by_state(2, ids.data(), &count) != 0) count = 0;
        if (count > ids.size()) count = static_cast<uint32_t>(ids.size());
        // Walks backwards, like the list callback: ids 5, 6, 7 are stored as 7, 6, 5. A task whose
        // details cannot be read is skipped.
        for (uint32_t i = count; i-- > 0;) {
            t_egm_nimbo_task_info info;
            std::memset(&info, 0, sizeof info);
            if (egm_nimbo_get_task_info(ids[i], &info) != 0) continue;
            std::lock_guard<CVWX::CLock> lock(m_nimboLock);
            m_taskInfo.push_back(itemOf(info));
        }
    }
    postList("rspRequestNimboTaskList:", 0, 0);
}

void CNimbo::getNimboAllTaskInfo() {
    uint32_t count = 0;
    // With no array given, the call only asks how many ids there are, and rebuildFromCache sizes
    // its vector by that.
    if (egm_nimbo_get_task_ids_by_state(2, nullptr, &count) == kBusy) {
        cv_set_timer(kRefreshTimerId, kRefreshSeconds, true, &CNimbo::nimboTimerProc, nullptr);
        return;
    }
    rebuildFromCache(count);
}

void CNimbo::getNimboAllTaskInfo2() {
    uint32_t count = 0;
    if (egm_nimbo_get_task_ids_by_state(2, nullptr, &count) == kBusy) return; // the timer keeps running
    // Stopped before the rebuild, since the timer was set to repeat and would otherwise rebuild
    // and post again at each tick.
    cv_kill_timer(kRefreshTimerId);
    rebuildFromCache(count);
}

void CNimbo::nimboTimerProc(uint32_t, void *) { getNimboAllTaskInfo2(); }
