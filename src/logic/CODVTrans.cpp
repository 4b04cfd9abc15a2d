/*
 * Runs a small HTTP server through which another host of the network offers files, and turns the
 * offered files into download tasks of the local module. Requests arrive on the engine's thread
 * and go through dispatch, which updates the shared file list and posts heap-allocated records to
 * the main thread; there tasks are started, paused, deleted or queried and replies are sent. Both
 * threads share the list, the host name, the time text and the server address, all under m_lock.
 * The server has to run before the multicast announcement starts, because the announcement carries
 * the address the server reports.
 */
#include "logic/CODVTrans.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "common/common/mw_string.h"
#include "common/interface/device_info.h"
#include "download_engine/build/eg_interface.h"
#include "egm/build_em/egm_interface.h"
#include "egm/download_manager/download_manager.h"
#include "framework/CV/CVProtoCenter.h"
#include "framework/CVLogic/CVLogicKits.h"
#include "logic/CLocal.h"

TransFileInfoType CODVTrans::m_fileList;
std::string CODVTrans::m_hostName;
std::string CODVTrans::m_nowTime;
char CODVTrans::m_serverURL[1024] = {};
// This lock must be recursive: addFileToList holds it while calling removeItemByCid, and dispatch
// holds it across three getters, each of which takes it again. With a plain mutex both would
// deadlock.
CVWX::CLock CODVTrans::m_lock;
const ODVCallbackTable CODVTrans::m_callbackFuncTable = {
    &CODVTrans::proxy_http_server_notify_io_error,   &CODVTrans::proxy_http_server_notify_create_task,
    &CODVTrans::proxy_http_server_session_recv_data, &CODVTrans::proxy_http_server_session_send_data,
    &CODVTrans::proxy_http_server_session_io_error,  &CODVTrans::proxy_http_server_notify_stop_task,
};

namespace {

// The list number given to the local module with each task call here; names are looked up within
// this list, so a wrong number would address other tasks.
constexpr int32_t kListOdv = 9;
// The one result that makes addDownloadFileToLocal try another name; kErrTaskExists instead makes
// the caller join the task already there.
constexpr int32_t kErrFileExists = 102416;
constexpr int32_t kErrTaskExists = 102409;
constexpr int32_t kErrBadFileName = 102444;

// 0 means no override, so proxyPort falls back to kProxyPort. It is atomic because dispatch reads
// the port on the engine's thread.
std::atomic<uint16_t> g_proxyPort{0};

// The device's name as the proxy and the announcement give it (at most 63
// bytes, read once).
const char *deviceName() {
    // The static string is built once, even with two threads calling, and lives until the process
    // ends, so the returned pointer may be stored in the parameter structs. A failed read gives an
    // empty name.
    static const std::string name = [] {
        char buf[64] = {};
        if (mw_get_device_name(buf, sizeof buf) != 0) buf[0] = '\0';
        return std::string(buf);
    }();
    return name.c_str();
}

// The engine's table: its first slot is never called, so the module's
// server-level error callback is not in it.
const PROXY_HTTP_SERVER_NOTIFY kEngineTable = {
    nullptr,
    &CODVTrans::proxy_http_server_notify_create_task,
    &CODVTrans::proxy_http_server_session_recv_data,
    &CODVTrans::proxy_http_server_session_send_data,
    &CODVTrans::proxy_http_server_session_io_error,
    &CODVTrans::proxy_http_server_notify_stop_task,
};

// The result can be null, so each caller tests it before use.
CLocal *odvTransLocalModule() { return CVWX::cv_getModule<CLocal>(6); }

// The download task of a content id, 0 when none.
uint32_t taskOfCid(const std::string &cid) {
    // The key's id is a fixed-size field: a cid of any other length cannot name a task, and the
    // test also keeps the memcpy below inside key.id.
    if (cid.size() != sizeof(t_egm_eigenvalue{}.id)) return 0;
    t_egm_eigenvalue key{};
    key.type = EGM_TASK_LAN;
    std::memcpy(key.id, cid.data(), cid.size());
    uint32_t task = 0;
    if (egm_get_task_id_by_eigenvalue(&key, &task) != 0) return 0;
    return task;
}

// An unsigned 64-bit decimal; anything else is 0 (unknown size).
uint64_t sizeOf(const std::string &text) {
    uint64_t v = 0;
    if (mw_str_to_u64_checked(text.c_str(), static_cast<uint32_t>(text.size()), &v) != 0) return 0;
    return v;
}

} // namespace

CODVTrans::~CODVTrans() = default;

// Hands a heap record to the main thread. A result of 0 means nobody took it, so it is freed here;
// otherwise the receiver owns it and the record must not be touched after this call.
template <class T> void CODVTrans::post(const char *selector, T *record) {
    if (cv_protoCallRspRecord_C(selector, record) == 0) delete record;
}

// ---- Server and announcement ----

void CODVTrans::setProxyPortForTesting(uint16_t port) { g_proxyPort = port; }

uint16_t CODVTrans::proxyPort() {
    const uint16_t p = g_proxyPort.load();
    return p ? p : kProxyPort;
}

PROXY_HTTP_SERVER_PARA CODVTrans::serverParams() {
    return PROXY_HTTP_SERVER_PARA{proxyPort(), kServiceType, deviceName(), &kEngineTable};
}

int32_t CODVTrans::startODVServer() {
    const PROXY_HTTP_SERVER_PARA para = serverParams();
    return egm_proxy_http_server_start(&para, &m_server);
}

int32_t CODVTrans::stopODVServer() { return egm_proxy_http_server_stop(m_server); }

// Returns a copy, so the caller never reads the shared buffer while getServerURL rewrites it.
std::string CODVTrans::serverURL() {
    std::lock_guard<CVWX::CLock> guard(m_lock);
    return std::string(m_serverURL, strnlen(m_serverURL, sizeof m_serverURL));
}

// The engine fills a local buffer before the lock is taken, so the lock covers only the copy. The
// buffer starts zeroed and the engine is offered one byte less than its size, which keeps the last
// byte a terminator. On failure the stored address becomes empty rather than staying stale.
void CODVTrans::getServerURL() {
    char url[sizeof m_serverURL] = {};
    if (egm_proxy_http_server_get_url(m_server, url, sizeof url - 1) != 0) url[0] = '\0';
    std::lock_guard<CVWX::CLock> guard(m_lock);
    std::memcpy(m_serverURL, url, sizeof m_serverURL);
}

int32_t CODVTrans::startMulticastClient() {
    // Refreshed first, so that the announced location is that of the server now running; location
    // then keeps the text alive while the client is started.
    getServerURL();
    const std::string location = serverURL();
    const MULTICAST_CLIENT_PARA para{kMulticastGroup, kMulticastPort, location.c_str(), kServiceType, deviceName()};
    return egm_multicast_client_start(&para, &m_client);
}

int32_t CODVTrans::stopMulticastClient() { return egm_multicast_client_stop(m_client); }

void CODVTrans::closeODVServer(uint32_t session) { egm_proxy_http_server_close(session); }

// Nothing is put between the two parts, so the home path has to end with "/": "/a/" gives
// "/a/GDDownload/". An unknown home gives an empty string.
std::string CODVTrans::getODVTransFilePath() {
    const char *home = cv_get_home_path();
    if (home == nullptr || *home == '\0') return std::string();
    return std::string(home) + "GDDownload/";
}

// ---- File list ----

int32_t CODVTrans::addFileToList(std::string fileName, std::string fileSize, std::string cid, std::string fileId) {
    // Held over both the removal and the insertion, so no other thread sees the list without a
    // file that is merely being announced again. The replacement goes to the end of the list with
    // fresh status fields.
    std::lock_guard<CVWX::CLock> guard(m_lock);
    // A file announced again keeps the name it is stored under.
    const std::string kept = removeItemByCid(cid);
    auto item = std::make_unique<_TransFileListItemType>();
    // A file stored as "film(1).mp4" after a name clash keeps that name when announced again as
    // "film.mp4". Pausing and deleting go by name, so taking the announced name would hit the
    // other file's task.
    item->fileName = kept.empty() ? std::move(fileName) : kept;
    item->cid = cid;
    item->fileSize = std::move(fileSize);
    // The session id is the cid itself, which is why resumeDownloadFile can look up a task by
    // session id. The move must come after the removal and the copy above, since both still read
    // cid.
    item->sessionId = std::move(cid);
    item->savePath = getODVTransFilePath();
    item->fileId = std::move(fileId);
    m_fileList.items.push_back(std::move(item));
    return 0;
}

std::string CODVTrans::removeItemByCid(const std::string &cid) {
    std::lock_guard<CVWX::CLock> guard(m_lock);
    auto &items = m_fileList.items;
    for (auto it = items.begin(); it != items.end(); ++it) {
        if ((*it)->cid != cid) continue;
        // Copied before the erase, which destroys the item and its strings.
        std::string name = (*it)->fileName;
        items.erase(it);
        return name;
    }
    return std::string();
}

// Removes the first entry of that name and leaves its download task alone; an unknown name changes
// nothing.
void CODVTrans::removeFile(const std::string &fileName) {
    std::lock_guard<CVWX::CLock> guard(m_lock);
    auto &items = m_fileList.items;
    for (auto it = items.begin(); it != items.end(); ++it)
        if ((*it)->fileName == fileName) {
            items.erase(it);
            return;
        }
}

// Marks the entries instead of erasing them: they no longer count as active, where only status 0
// does, but lookups still find them and getFileListCount still includes them.
void CODVTrans::clearFileList() {
    std::lock_guard<CVWX::CLock> guard(m_lock);
    for (auto &item : m_fileList.items) item->listStatus = 3;
}

uint32_t CODVTrans::getFileListCount() {
    std::lock_guard<CVWX::CLock> guard(m_lock);
    return static_cast<uint32_t>(m_fileList.items.size());
}

namespace {
// The caller must hold m_lock, since the list is walked without taking it. The first entry with
// the cid decides; without one the result is empty, which looks the same as an empty field.
template <class F> std::string fieldOfCid(const TransFileInfoType &list, const std::string &cid, F field) {
    for (const auto &item : list.items)
        if (item->cid == cid) return field(*item);
    return std::string();
}
} // namespace

std::string CODVTrans::getSessionIDByCid(const std::string &cid) {
    std::lock_guard<CVWX::CLock> guard(m_lock);
    return fieldOfCid(m_fileList, cid, [](const _TransFileListItemType &i) { return i.sessionId; });
}

std::string CODVTrans::getFileNameByCid(const std::string &cid) {
    std::lock_guard<CVWX::CLock> guard(m_lock);
    return fieldOfCid(m_fileList, cid, [](const _TransFileListItemType &i) { return i.fileName; });
}

std::string CODVTrans::getFileIDByCid(const std::string &cid) {
    std::lock_guard<CVWX::CLock> guard(m_lock);
    return fieldOfCid(m_fileList, cid, [](const _TransFileListItemType &i) { return i.fileId; });
}

// An entry with state 3 is left out of the pending count that proxy_http_server_notify_stop_task
// posts.
void CODVTrans::changeItemStatusByCid(const std::string &cid) {
    std::lock_guard<CVWX::CLock> guard(m_lock);
    for (auto &item : m_fileList.items)
        if (item->cid == cid) item->downloadState = 3;
}

int32_t CODVTrans::cancelAllDownloadFile() {
    // Names are gathered under the lock and deleted after its release, so the list is neither
    // locked nor being walked while the local module works.
    std::vector<std::string> names;
    {
        std::lock_guard<CVWX::CLock> guard(m_lock);
        for (const auto &item : m_fileList.items)
            if (item->listStatus == 0) names.push_back(item->fileName);
    }
    if (CLocal *local = odvTransLocalModule())
        for (const std::string &name : names) local->DeleteLocalMovieByFileName(kListOdv, name);
    return 0;
}

std::string CODVTrans::printFileList(const std::string &) {
    std::lock_guard<CVWX::CLock> guard(m_lock);
    for (const auto &item : m_fileList.items)
        std::printf("-~~~~~~~~~~fileID=%s,CID=%s\n", item->fileId.c_str(), item->cid.c_str());
    return std::string();
}

// Copies the items themselves, not their pointers, so the result stays valid when entries are
// replaced or erased later.
std::vector<_TransFileListItemType> CODVTrans::fileListSnapshot() {
    std::lock_guard<CVWX::CLock> guard(m_lock);
    std::vector<_TransFileListItemType> out;
    for (const auto &item : m_fileList.items) out.push_back(*item);
    return out;
}

ODVFileDownloadStaues CODVTrans::lastStatus() {
    std::lock_guard<CVWX::CLock> guard(m_lock);
    return m_fileList.lastStatus;
}

std::string CODVTrans::hostName() {
    std::lock_guard<CVWX::CLock> guard(m_lock);
    return m_hostName;
}

std::string CODVTrans::nowTime() {
    std::lock_guard<CVWX::CLock> guard(m_lock);
    return m_nowTime;
}

// The port override and the server and client handles keep their values.
void CODVTrans::resetForTesting() {
    std::lock_guard<CVWX::CLock> guard(m_lock);
    m_fileList.items.clear();
    m_fileList.lastStatus = ODVFileDownloadStaues();
    m_hostName.clear();
    m_nowTime.clear();
    std::memset(m_serverURL, 0, sizeof m_serverURL);
}

// ---- Downloads and status (main thread) ----

std::string CODVTrans::startDownloadFile(const ODVStarDownloadParam &param) {
    return startDownloadFileBySessionID(param.sessionId, param.downloadUrl);
}

// Returns the name of the task the caller may go on to pause, or an empty string when there is
// none to pause, as for an unknown session id.
std::string CODVTrans::startDownloadFileBySessionID(const std::string &sessionId, const std::string &url) {
    // The item is worked on as a copy: the engine's thread may replace the
    // list's item meanwhile. Its new name goes back under the lock.
    _TransFileListItemType item;
    {
        std::lock_guard<CVWX::CLock> guard(m_lock);
        _TransFileListItemType *found = nullptr;
        for (auto &i : m_fileList.items)
            if (i->sessionId == sessionId) {
                found = i.get();
                break;
            }
        if (found == nullptr) return std::string();
        // Stored before the copy is made, because addDownloadFileToLocal reads the address from
        // the copy. The found pointer must not be used once this block releases the lock.
        found->downloadUrl = url;
        item = *found;
    }
    const std::string announced = item.fileName;
    const int32_t result = addDownloadFileToLocal(&item);
    // A clash may have turned "film.mp4" into "film(1).mp4". The entry is searched again by
    // session and old name: one announced again meanwhile kept the old name and still matches,
    // while a removed one is simply not found.
    if (item.fileName != announced) {
        std::lock_guard<CVWX::CLock> guard(m_lock);
        for (auto &i : m_fileList.items)
            if (i->sessionId == sessionId && i->fileName == announced) {
                i->fileName = item.fileName;
                break;
            }
    }
    switch (result) {
    case 0:
        cv_protoCallRsp_C("rspRefreshLocal:", nullptr, 0);
        return item.fileName;
    case kErrBadFileName:
        std::printf("文件名过长，下载任务添加失败\n");
        // No task was added: an empty name pauses nothing.
        return std::string();
    case kErrTaskExists: {
        std::printf("任务已经存在\n");
        // State -1, for a task that is not found or cannot be read, passes the test below like any
        // state other than 1 and 3; those two return an empty name and leave the task as it is.
        const int32_t state = getTaskDownloadStateByCid(item.cid);
        if (state == 1 || state == 3) return std::string();
        if (CLocal *local = odvTransLocalModule()) local->changeFileDownloadingStatusByFileName(kListOdv, item.fileName);
        // The existing task gets the new address as a further source instead of a second task
        // being created for the same content.
        if (const uint32_t task = taskOfCid(item.cid)) {
            EG_TASK_RESOURCE resource{};
            resource.server.url = url.c_str();
            resource.server.url_len = static_cast<uint32_t>(url.size());
            egm_add_server_resource(task, &resource);
        }
        return item.fileName;
    }
    default:
        // After 99 name clashes, or any other refusal, no task owns a name
        // here: an empty name keeps the pause that follows off other tasks.
        return std::string();
    }
}

// Adds the item as a task and settles name clashes by numbering. Returns the module's last result,
// or -1 without an item or module, which the caller treats as a refusal.
int32_t CODVTrans::addDownloadFileToLocal(_TransFileListItemType *item) {
    CLocal *local = odvTransLocalModule();
    if (item == nullptr || local == nullptr) return -1;
    _ADD_DOWNLOAD_TASK_INFO add;
    add.fileName = item->fileName;
    add.fileSize = sizeOf(item->fileSize);
    add.cid = item->cid;
    add.url = item->downloadUrl;
    add.posterPath = item->savePath;
    int32_t result = local->AddLocalTask(kListOdv, &add);
    if (result != kErrFileExists) return result;

    // Split at the last "." that is not the name's first character.
    const std::string &name = item->fileName;
    // "a.tar.gz" splits into "a.tar" and ".gz", so the first retry is "a.tar(1).gz"; ".hidden" has
    // no extension and becomes ".hidden(1)".
    const size_t dot = name.rfind('.');
    const bool hasExt = dot != std::string::npos && dot != 0;
    const std::string base = hasExt ? name.substr(0, dot) : name;
    const std::string ext = hasExt ? name.substr(dot) : std::string();
    for (int n = 1; n <= 99; ++n) {
        add.fileName = base + "(" + std::to_string(n) + ")" + ext;
        result = local->AddLocalTask(kListOdv, &add);
        // Any result but a name clash ends the tries, and the item takes the name just tried.
        // After 99 clashes the item keeps its first name and the clash result is returned.
        if (result != kErrFileExists) {
            item->fileName = add.fileName;
            break;
        }
    }
    return result;
}

int32_t CODVTrans::resumeDownloadFile(const std::string &sessionId) {
    // Works because addFileToList sets the session id to the cid. Without a task the request is
    // ignored.
    if (const uint32_t task = taskOfCid(sessionId)) egm_resume_task(task);
    return 0;
}

int32_t CODVTrans::stopDownloadFile(const std::string &fileName) {
    if (CLocal *local = odvTransLocalModule()) local->PauseTaskByFileName(kListOdv, fileName);
    return 0;
}

// The first record whose name matches exactly decides: it is deleted only if unfinished. A record
// that cannot be read ends the search with nothing deleted.
int32_t CODVTrans::deleteLocalMovie(const std::string &fileName) {
    CLocal *local = odvTransLocalModule();
    if (local == nullptr) return 0;
    // Any host of the network may cancel: a file already received stays.
    for (const auto &record : local->GetLocalDownloadTaskList(kListOdv)) {
        _GET_TASK_INFO info;
        if (!local->GetLocalMovieInfo(kListOdv, record.nodeId, 0, &info)) return 0;
        if (info.name != fileName) continue;
        if (info.status != LOCAL_STATUS_FINISHED) local->DeleteLocalMovieByFileName(kListOdv, fileName);
        return 0;
    }
    return 0;
}

int32_t CODVTrans::getTaskDownloadStateByCid(const std::string &cid) {
    const uint32_t task = taskOfCid(cid);
    if (task == 0) return -1;
    t_egm_task_info info{};
    if (egm_get_task_download_info(task, &info) != 0) return -1;
    return static_cast<int32_t>(info.state);
}

// Sends the progress of one file as the reply to a session. Without a task the default status is
// sent and lastStatus stays as it was.
void CODVTrans::getFileDownloadStaues(const std::string &cid, uint32_t session) {
    ODVFileDownloadStaues status;
    if (const uint32_t task = taskOfCid(cid)) {
        // Zeroed, so that if the query fails the fallback below reports 0 bytes instead of stray
        // memory.
        t_egm_task_info info{};
        if (egm_get_task_download_info(task, &info) == 0) status.transferStatus = static_cast<int32_t>(info.state);
        t_egm_running_status running{};
        if (egm_get_task_running_status(task, &running) == 0) {
            status.currentSpeed = static_cast<int32_t>(running.download_speed);
            status.limitSpeed = static_cast<int32_t>(running.upload_speed);
            status.downloadSize = static_cast<int64_t>(running.downloaded_size);
        } else {
            // Only a running task has a running status: a paused or finished
            // one reports what its record holds, not 0 bytes.
            status.downloadSize = static_cast<int64_t>(info.downloaded_size);
        }
        // The guard ends with this block, so the reply below is sent without holding the lock.
        std::lock_guard<CVWX::CLock> guard(m_lock);
        m_fileList.lastStatus = status;
    }
    if (status.transferStatus == 3) changeItemStatusByCid(cid);
    if (sendHttpResWithJsonInMainThread(session, statusBody(status)) != 0)
        std::printf("sendHttpResWithJsonInMainThread Failed\n");
}

int32_t CODVTrans::getAllTaskNeedSpace(uint32_t session) {
    const uint64_t total = cv_getTotalDiskSpace();
    const uint64_t free = reportedFree(cv_getFreeDiskSpace(), egm_get_all_task_need_space());
    if (sendHttpResWithJsonInMainThread(session, spaceBody(free, total)) != 0)
        std::printf("sendHttpResWithJson Failed\n");
    return 0;
}

// The response has to be a finished frame, as sendHttpResWithJson builds it: it goes out byte for
// byte, without another pass through httpFrame.
void CODVTrans::sendHttpRespones(const ODVResponesParam &param) {
    std::printf("%s size = %zu\n", param.response.c_str(), param.response.size());
    egm_proxy_http_server_send_data(param.session, param.response.data(),
                                    static_cast<uint32_t>(param.response.size()));
}

// Frames and sends at once, so it belongs on the main thread; code on the engine's thread uses
// sendHttpResWithJson, which posts the frame instead.
int32_t CODVTrans::sendHttpResWithJsonInMainThread(uint32_t session, const std::string &body) {
    const std::string frame = httpFrame(body);
    return egm_proxy_http_server_send_data(session, frame.data(), static_cast<uint32_t>(frame.size()));
}

// ---- Engine thread ----

int32_t CODVTrans::sendHttpResWithJson(uint32_t session, const std::string &body) {
    post("rspResponseToODV:", new ODVResponesParam{session, httpFrame(body)});
    return 0;
}

int32_t CODVTrans::closeSessionInMainThread(uint32_t session) {
    post("rspCloseSession:", new ODVResponesParam{session, std::string()});
    return 0;
}

int32_t CODVTrans::getAllTaskNeedSpaceInMainThread(uint32_t session) {
    post("rspUsedSpace:", new ODVFileCidStaues{std::string(), std::string(), session});
    return 0;
}

// Only the cid is looked up here; the task is queried on the main thread. An unknown session is
// answered straight away with a default status, so the peer is not left waiting.
int32_t CODVTrans::getFileDownloadStauesBySession(const std::string &sessionId, uint32_t session) {
    std::string cid;
    bool found = false;
    {
        std::lock_guard<CVWX::CLock> guard(m_lock);
        for (const auto &item : m_fileList.items)
            if (item->sessionId == sessionId) {
                cid = item->cid;
                found = true;
                break;
            }
    }
    if (found)
        post("rspGetDownloadStaues:", new ODVFileCidStaues{cid, std::string(), session});
    else
        sendHttpResWithJson(session, statusBody(ODVFileDownloadStaues()));
    return 0;
}

// The entry stays in the list with status 2, which takes it out of the active counts. The record
// carries copies of name and cid, so it does not depend on the entry still existing when the main
// thread handles it.
int32_t CODVTrans::cancelFileTranBySessionID(const std::string &sessionId) {
    std::lock_guard<CVWX::CLock> guard(m_lock);
    for (auto &item : m_fileList.items) {
        if (item->sessionId != sessionId) continue;
        item->listStatus = 2;
        auto *info = new ODVFIleInfo;
        info->fileName = item->fileName;
        info->cid = item->cid;
        post("rspDeleteDownloadTask:", info);
        break;
    }
    return 0;
}

int32_t CODVTrans::stopFileTransBySessionID(const std::string &) { return 0; }

// Runs one request, chosen by its command. Both texts are kept because some fields are read from
// the decoded request and others from the raw one.
void CODVTrans::dispatch(uint32_t session, const std::string &raw) {
    const std::string decoded = URLDecode(raw);
    const std::string cmd = findCmdStr(decoded);
    const std::string path = findURLStr(decoded);
    if (cmd == "stop") {
        std::printf("ODV stop transport\n");
        stopFileTransBySessionID(findHttpInfoStr(decoded, "sessionid"));
        sendHttpResWithJson(session, std::string());
    } else if (cmd == "cancel") {
        std::printf("ODV cancel transport\n");
        cancelFileTranBySessionID(findHttpInfoStr(decoded, "sessionid"));
        sendHttpResWithJson(session, std::string());
    } else if (cmd == "freespace") {
        std::printf("ODV freespace\n");
        getAllTaskNeedSpaceInMainThread(session);
    } else if (cmd == "readydownload") {
        std::printf("ODV readydownload\n");
        const std::vector<ODVFIleInfo> files = parseFileList(findHttpFileList(raw, "filelist"));
        // Decoded only after it has been cut out, so that an encoded separator inside the host
        // name cannot end the field early.
        const std::string host = URLDecode(findHttpInfoStrFilename(raw, "hostname"));
        {
            std::lock_guard<CVWX::CLock> guard(m_lock);
            m_hostName = host;
        }
        // The list is filled before the reply is posted, so a later upload or status request from
        // the peer finds its entry.
        for (const ODVFIleInfo &f : files) addFileToList(f.fileName, f.fileSize, f.cid, f.fileId);
        sendHttpResWithJson(session, readyDownloadBody(files));
        // Counts the whole list, not just this request: two active entries from before plus three
        // new ones give 5.
        int32_t active = 0;
        {
            std::lock_guard<CVWX::CLock> guard(m_lock);
            for (const auto &item : m_fileList.items)
                if (item->listStatus == 0) ++active;
        }
        post("rspStartDownloadFileList:", new ODVPCInfoReq{host, active, true});
        printFileList(std::string());
    } else if (cmd == "uploadstat") {
        std::printf("ODV uploadstat\n");
        {
            std::lock_guard<CVWX::CLock> guard(m_lock);
            m_nowTime = findHttpInfoStr(decoded, "nowtime");
        }
        getFileDownloadStauesBySession(findHttpInfoStr(decoded, "sessionid"), session);
    } else if (cmd == "upload") {
        std::printf("ODV create\n");
        const std::string cid = findKeyInfoStrWithDot(findHttpInfoStr(raw, "file1="), "cid:");
        std::string sessionId, fileName, fileId;
        {
            // One lock over the three getters makes the fields come from the same entry; between
            // separate locks an announcement could replace it. An unknown cid leaves all three
            // empty.
            std::lock_guard<CVWX::CLock> guard(m_lock);
            sessionId = getSessionIDByCid(cid);
            fileName = getFileNameByCid(cid);
            fileId = getFileIDByCid(cid);
        }
        const std::string format = formatOf(fileName);
        // Two addresses are built: the peer gets this one to upload to, while the download task
        // reads from this device's own proxy over loopback. Both contain the cid.
        const std::string uploadUrl = serverURL() + path + "?request=start&sessionid=" + sessionId + "&cid=" + cid +
                                      "&format=" + format;
        sendHttpResWithJson(session, uploadUrlBody(fileId, sessionId, uploadUrl));
        const std::string local =
            "http://127.0.0.1:" + std::to_string(proxyPort()) + "/ipadsessionid/" + cid + format;
        post("rspStartDownloadBySessionID:", new ODVStarDownloadParam{sessionId, local, fileName});
    }
}

int32_t CODVTrans::proxy_http_server_notify_io_error(void *, int32_t code) {
    std::printf("proxy_http_server_notify_io_error ----- callback %d\n", code);
    cv_protoCallRsp_C("rspRestartServer:", nullptr, 0);
    return 0;
}

int32_t CODVTrans::proxy_http_server_notify_create_task(const char *request, uint32_t length, const char *,
                                                        uint32_t, const char *url, uint32_t urlLength) {
    // The engine passes a length, so no terminator is relied on, and the tests matter because
    // building a string from a null pointer is undefined. The url below is handled the same way.
    const std::string head(request ? request : "", request ? length : 0);
    std::printf("proxy_http_server_notify_create_task %s\n", head.c_str());
    post("rspResumeDownloadBySessionID:",
         new ODVStarDownloadParam{findHttpInfoStr(head, "sessionid"), std::string(url ? url : "", url ? urlLength : 0),
                                  std::string()});
    return 0;
}

int32_t CODVTrans::proxy_http_server_session_recv_data(uint32_t session, const char *request, uint32_t length) {
    // The request is copied first, and the records dispatch posts own their strings, so nothing
    // refers to the engine's buffer after this callback returns.
    const std::string raw(request ? request : "", request ? length : 0);
    std::printf("proxy_http_server_session_recv_data %s\n", raw.c_str());
    dispatch(session, raw);
    return 0;
}

int32_t CODVTrans::proxy_http_server_session_send_data(uint32_t session, const char *data, uint32_t length) {
    std::printf("proxy_http_server_session_send_data ------ callback %s\n",
                std::string(data ? data : "", data ? length : 0).c_str());
    // A session carries one reply: once data has been sent, its closing is posted to the main
    // thread. A session error posts the same record.
    closeSessionInMainThread(session);
    return 0;
}

int32_t CODVTrans::proxy_http_server_session_io_error(uint32_t session, int32_t code) {
    std::printf("proxy_http_server_session_io_error ----- callback %d\n", code);
    post("rspCloseSession:", new ODVResponesParam{session, std::string()});
    return 0;
}

int32_t CODVTrans::proxy_http_server_notify_stop_task(const char *cid, uint32_t length) {
    std::printf("proxy_http_server_notify_stop_task ----- stop task.\n");
    const std::string id(cid ? cid : "", cid ? length : 0);
    // The name is looked up now and travels with the cid; it is empty when the file is not in the
    // list.
    post("rspStopDownloadTask:", new ODVFileCidStaues{id, getFileNameByCid(id), 0});
    int32_t pending = 0;
    std::string host;
    {
        std::lock_guard<CVWX::CLock> guard(m_lock);
        // Of three entries, one cancelled and one with download state 3, only the third is
        // pending, so 1 is posted. The last field is false here and true when files have just been
        // announced.
        for (const auto &item : m_fileList.items)
            if (item->listStatus == 0 && item->downloadState != 3) ++pending;
        host = m_hostName;
    }
    post("rspStartDownloadFileList:", new ODVPCInfoReq{host, pending, false});
    return 0;
}
