/*
 * Searches the local network for hosts that share videos, fetches their file lists with a
 * password, and ties the files to download tasks, play addresses and posters. Search callbacks
 * fill one host list guarded by hostLock, and later requests look their host up there by address.
 * A file list request is tracked until it ends: the XML callbacks write the files into the host
 * and XmlDoneProc answers a good document, while RDDoneProc leads a failed download to
 * fileListDone. A new search raises the generation, which makes requests of the earlier search
 * outdated.
 */
#include "logic/CShare.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "common/common/mw_string.h"
#include "common/interface/os_fs.h"
#include "download_engine/http_server/lan_search.h"
#include "egm/build_em/egm_interface.h"
#include "egm/download_manager/download_manager.h"
#include "framework/CV/CVProtoCenter.h"
#include "framework/CVDataPump/CDataProxy.h"
#include "framework/CVLogic/CVLogicKits.h"
#include "logic/CPoster.h"
#include "logic/LMAnswer.h"
#include "logic/LMUrlKit.h"

namespace {

// The host list and every host's files.
std::recursive_mutex &hostLock() {
    static std::recursive_mutex lock;
    return lock;
}
std::vector<_ShareHostType> &hostList() {
    static std::vector<_ShareHostType> list;
    return list;
}

// What the running search is for: 0 the network, 3 one added address, 4 nothing.
std::atomic<int32_t> s_search_action{4};
// Set when an added address has answered with a readable reply; the finish callback then leaves
// out its own message.
std::atomic<bool> s_add_host_result{false};
std::atomic<bool> s_first_search{true};
// Static storage keeps the structure alive after the request that passes its address to the search
// has returned.
SEARCH_SERVER_PARA s_search_para{};

enum ListTag : int { L_OTHER = 0, L_TOTAL = 1, L_NAME, L_CID, L_SIZE, L_URL, L_PIC };

// Call with hostLock held and drop the pointer before unlocking: adding a host can move the
// entries and a new search clears them. If several entries match, the first is returned.
_ShareHostType *findHost(const std::string &address) {
    for (_ShareHostType &h : hostList())
        if (h == address) return &h;
    return nullptr;
}

// Cuts the text to size - 1 bytes, and the zero fill supplies the terminator: a 16-byte field
// keeps at most 15 characters. A size of 0 would underflow, so callers pass the sizeof of a real
// array.
void copyCut(char *field, size_t size, const std::string &text) {
    std::memset(field, 0, size);
    std::memcpy(field, text.data(), std::min(text.size(), size - 1));
}

// Finds key from pos; its value runs to the next ";" (or, for the last
// key, to the end). False when the key or the ";" is missing.
bool takeValue(const std::string &text, size_t &pos, const char *key, bool toEnd, std::string *value) {
    const size_t k = text.find(key, pos);
    if (k == std::string::npos) return false;
    const size_t start = k + std::strlen(key);
    if (toEnd) {
        *value = text.substr(start);
        return true;
    }
    const size_t end = text.find(';', start);
    if (end == std::string::npos) return false;
    *value = text.substr(start, end - start);
    // The next search starts at this ";", so the keys have to be asked for in the order in which
    // the text holds them.
    pos = end;
    return true;
}

} // namespace

// The copy writes no terminator, so the record depends on its fields starting out zeroed.
// getRecordPassword also relies on that when it tests for an empty password.
_CheckPassRecord::_CheckPassRecord(const std::string &peer) {
    std::memcpy(peer_id, peer.data(), std::min(peer.size(), sizeof peer_id - 1));
}

_CheckPassRecord::_CheckPassRecord(const std::string &peer, const std::string &pass) : _CheckPassRecord(peer) {
    std::memcpy(password, pass.data(), std::min(pass.size(), sizeof password - 1));
}

CVWX::CRecord<_CheckPassRecord> &CShare::passwordRecords() {
    static CVWX::CRecord<_CheckPassRecord> records;
    return records;
}

// Appends the entries of the old password tree to out. The node name becomes the host and the node
// data the password. A tree without nodes gives 0 and leaves out unchanged; a missing home path or
// a tree that does not open gives a nonzero result.
int32_t ConvertOldPassword(std::vector<tagHOST_PASSWORD> &out) {
    const char *home = cv_get_home_path();
    if (!home) return -1;
    const std::string path = std::string(home) + "host_password";
    uint32_t tree = 0;
    int32_t rc = egm_open_tree(path.c_str(), 1, &tree);
    if (rc != 0) return rc;
    uint32_t count = 0;
    // Called without a buffer to learn the count alone; the second call fills an array of that
    // size.
    egm_get_node_children(tree, tree, nullptr, &count);
    if (count == 0) {
        egm_close_tree(tree);
        return 0;
    }
    std::vector<uint32_t> ids(count);
    rc = egm_get_node_children(tree, tree, ids.data(), &count);
    if (rc != 0) {
        egm_close_tree(tree);
        return rc;
    }
    // Every readable node is converted; an unreadable one is skipped.
    for (uint32_t i = 0; i < count; ++i) {
        tagHOST_PASSWORD entry;
        entry.node_id = ids[i];
        const char *name = egm_get_node_name(tree, ids[i]);
        if (!name) continue;
        copyCut(entry.host, sizeof entry.host, name);
        // One byte longer than the length offered to the reader and zeroed, so data that fills the
        // whole field is still terminated.
        char data[sizeof entry.password + 1] = {};
        uint32_t len = sizeof entry.password;
        if (egm_get_node_data(tree, ids[i], data, &len) != 0) continue;
        copyCut(entry.password, sizeof entry.password, std::string(data, strnlen(data, len)));
        out.push_back(entry);
    }
    egm_close_tree(tree);
    return 0;
}

CShare::~CShare() {
    // Comes before the deletes, so that the pump no longer holds requests that point at this
    // object and at the memory freed below.
    if (CVWX::CDataProxy *pump = CVWX::CDataProxy::existingInstance()) pump->discardRequestsByCBTarget(this);
    std::lock_guard<std::mutex> lock(m_outstandingLock);
    for (void *r : m_fileRequests) delete static_cast<_RequestFileList *>(r);
    for (void *r : m_posterRequests) delete static_cast<_RequestPosterType *>(r);
}

int32_t CShare::initModule() {
    const char *home = cv_get_home_path();
    // The record file has to be set before the conversion, whose additions are meant to end up in
    // it.
    if (home) passwordRecords().setRecordFile(std::string(home) + "ShareRecord.dat");
    std::vector<tagHOST_PASSWORD> old;
    if (ConvertOldPassword(old) == 0 && home) {
        // In the loop the add call stands to the left of "&& all", so one failed entry does not
        // keep the later ones from being tried, yet still keeps the old store.
        bool all = true;
        for (const tagHOST_PASSWORD &e : old)
            all = passwordRecords().addUniqueRecordLast(_CheckPassRecord(e.host, e.password)) == 0 && all;
        // The old store goes only once everything it held is written.
        if (all) egm_destroy_tree((std::string(home) + "host_password").c_str());
    }
    const std::string posters = getPosterSavePath();
    // Posters last for one run only; reqShareHostFileList creates the folder again when it is
    // missing.
    if (!posters.empty()) mw_delete_dir(posters.c_str());
    return 0;
}

// ---- search ----

int32_t CShare::reqSearchShareHosts() {
    // Starting from a fresh structure also removes the single-address range that reqAddShareHost
    // leaves behind.
    s_search_para = SEARCH_SERVER_PARA{};
    s_search_para.first_ip = 0;
    s_search_para.last_ip = 0;
    s_search_para.first_port = 1562;
    s_search_para.last_port = 1564;
    s_search_para.found = &CShare::video_host_find_server_callback;
    s_search_para.finished = &CShare::video_host_search_finish_callback;
    // Raised before the list is emptied, so that a file list still under way counts as outdated
    // before the new search adds hosts.
    ++m_generation;
    clearShareHost();
    s_search_action = 0;
    // exchange lets just one call take the start path; later calls restart. reqAddShareHost does
    // not touch this flag, so the first network search after an added address still uses start.
    if (s_first_search.exchange(false)) return egm_start_search_server(&s_search_para);
    return egm_restart_search_server();
}

int32_t CShare::stopSearchShareHosts() {
    s_search_action = 4;
    egm_stop_search_server();
    return 0;
}

// Searches for one host and adds it to the present list. Unlike a network search it neither clears
// the hosts nor raises the generation, so loaded file lists and running requests stay valid.
void CShare::reqAddShareHost(const std::string &address) {
    uint32_t ip = 0;
    if (mw_inet_aton(address.c_str(), &ip) != 0) {
        // Not an address: nothing is searched, and the search is over.
        cv_protoCallRsp_C("rspSearchShareFinished:", nullptr, 0);
        return;
    }
    // No callback means that no search has filled in the parameters yet, so the ports and
    // callbacks are set here.
    if (!s_search_para.found) {
        s_search_para.first_port = 1562;
        s_search_para.last_port = 1564;
        s_search_para.found = &CShare::video_host_find_server_callback;
        s_search_para.finished = &CShare::video_host_search_finish_callback;
    }
    // The parsed address is in network byte order and the range is given in host order. Equal ends
    // limit the search to this one address.
    s_search_para.first_ip = mw_ntohl(ip);
    s_search_para.last_ip = mw_ntohl(ip);
    // Reset before the start, or the success of an earlier added address would suppress the finish
    // message of this one.
    s_add_host_result = false;
    s_search_action = 3;
    egm_start_search_server(&s_search_para);
}

void CShare::clearShareHost() {
    std::lock_guard<std::recursive_mutex> lock(hostLock());
    hostList().clear();
}

bool CShare::parseHostReply(const char *cookie, uint32_t answeringAddress, _ShareHostType *out) {
    if (!cookie || !out) return false;
    const std::string text(cookie);
    const size_t amp = text.find('&');
    if (amp == std::string::npos) return false;
    const size_t nameEnd = text.find(';', amp + 1);
    if (nameEnd == std::string::npos) return false;
    _ShareHostType h;
    h.name = text.substr(amp + 1, nameEnd - amp - 1);
    size_t pos = nameEnd;
    std::string fileNum, tcp, udp, password;
    if (!takeValue(text, pos, "file_num=", false, &fileNum) || !takeValue(text, pos, "peer_id=", false, &h.peer_id) ||
        !takeValue(text, pos, "ip=", false, &h.ip) || !takeValue(text, pos, "tcp_port=", false, &tcp) ||
        !takeValue(text, pos, "udp_port=", false, &udp) ||
        !takeValue(text, pos, "peer_capability=", false, &h.capability) ||
        !takeValue(text, pos, "password=", true, &password))
        return false;
    // Every value fits its field, and the host is the computer that answered.
    if (h.name.size() > 255 || h.ip.size() > 15 || h.peer_id.size() > 23 || h.capability.size() > 23 ||
        fileNum.size() > 23 || tcp.size() > 23 || udp.size() > 23 || password.size() > 23)
        return false;
    uint32_t ip = 0;
    if (mw_inet_aton(h.ip.c_str(), &ip) != 0 || ip != answeringAddress) return false;
    // The address as every other part names the host, whichever of the
    // spellings the reader takes ("192.168.01.2", one 32-bit number) the
    // computer wrote.
    char dotted[16];
    if (mw_inet_ntoa(ip, dotted, sizeof dotted) != 0) return false;
    h.ip = dotted;
    h.file_num = mw_atoi(fileNum.c_str());
    h.tcp_port = static_cast<uint16_t>(mw_atoi(tcp.c_str()));
    h.udp_port = static_cast<uint16_t>(mw_atoi(udp.c_str()));
    h.password_state = password == "1" ? 1 : 0;
    *out = std::move(h);
    return true;
}

int32_t CShare::video_host_find_server_callback(t_egm_server *server) {
    _ShareHostType host;
    if (!server || !parseHostReply(server->cookie, server->address, &host)) return -1;
    {
        std::lock_guard<std::recursive_mutex> lock(hostLock());
        hostList().push_back(host);
    }
    if (s_search_action == 3) s_add_host_result = true;
    // The receiver gets its own copy, since the list entry can vanish with the next search. A
    // nonzero return means that the receiver has taken the record over; on 0 it is freed here.
    auto *record = new _ShareHostType(host);
    if (cv_protoCallRspRecord_C("rspSearchShareHosts:", record) == 0) delete record;
    return 0;
}

int32_t CShare::video_host_search_finish_callback(int32_t) {
    // A network search reports its end in any case. After an added address the message goes out
    // only if no host was accepted, because an accepted one has already been announced by the find
    // callback.
    if (s_search_action == 0 || !s_add_host_result) cv_protoCallRsp_C("rspSearchShareFinished:", nullptr, 0);
    s_search_action = 4;
    return 0;
}

bool CShare::getShareHostInfo(const std::string &address, _ShareHostType *out) const {
    std::lock_guard<std::recursive_mutex> lock(hostLock());
    const _ShareHostType *h = findHost(address);
    if (h && out) *out = *h;
    return h != nullptr;
}

// Returns a copy, so the caller can walk the hosts without holding the lock.
std::vector<_ShareHostType> CShare::getShareHosts() const {
    std::lock_guard<std::recursive_mutex> lock(hostLock());
    return hostList();
}

// ---- file lists ----

std::string CShare::authorityPrefix(const std::string &password) {
    return "http://ipadlumo:" + lm_percent_encode(password) + "@";
}

// Ends the tracking of a request without freeing it; the caller then owns it. A pointer in neither
// list is ignored.
void CShare::forget(void *req) {
    std::lock_guard<std::mutex> lock(m_outstandingLock);
    for (auto *v : {&m_fileRequests, &m_posterRequests})
        for (auto it = v->begin(); it != v->end(); ++it)
            if (*it == req) {
                v->erase(it);
                return;
            }
}

// Compares addresses without looking into the request, so it can be asked about a pointer whose
// request has already been freed.
bool CShare::owns(void *req) {
    std::lock_guard<std::mutex> lock(m_outstandingLock);
    for (auto *v : {&m_fileRequests, &m_posterRequests})
        for (void *r : *v)
            if (r == req) return true;
    return false;
}

// Kind 2 loads the list for display and is answered with "rspShareHostFileList:"; other kinds use
// the same document to test the password and are answered with "rspCheckSharePass:". A return of
// -1 means that no request is under way and no answer will follow.
int32_t CShare::reqShareHostFileList(const std::string &address, const std::string &password, int32_t kind) {
    uint16_t port = 0;
    {
        std::lock_guard<std::recursive_mutex> lock(hostLock());
        _ShareHostType *h = findHost(address);
        if (!h) return -1;
        h->file_info.files.clear();
        port = h->tcp_port;
    }
    const std::string folder = getPosterSavePath();
    if (folder.empty()) return -1;
    if (!mw_file_exist(folder.c_str())) mw_mkdir(folder.c_str());
    auto *req = new _RequestFileList;
    req->kind = kind;
    copyCut(req->ip, sizeof req->ip, address);
    copyCut(req->password, sizeof req->password, password);
    req->generation = m_generation.load();
    {
        // Tracked before it is handed to the pump, because a completion is dropped when owns does
        // not find its request.
        std::lock_guard<std::mutex> lock(m_outstandingLock);
        m_fileRequests.push_back(req);
    }
    CVWX::RFParams rf;
    // Uses the password as cut to the request's field, so the one XmlDoneProc later stores is
    // exactly the one that was sent.
    rf.url = authorityPrefix(req->password) + address + ":" + std::to_string(port) + "/filelist.xml";
    rf.folder = folder;
    rf.fileName = "video_lib_filelist.xml";
    rf.reqId = SHARE_KIND_FILE_LIST;
    rf.context = req;
    rf.rdTarget = this;
    // The same request serves the download and the parser, so RDDoneProc and XmlDoneProc both
    // receive this pointer and the tracking decides which of them ends it.
    rf.xmlParams = {SHARE_KIND_FILE_LIST, this, req};
    if (CVWX::CDataProxy::getInstance()->requestFileData(rf) != 0) {
        forget(req);
        delete req;
        return -1;
    }
    return 0;
}

bool CShare::getShareHostFileList(const std::string &address, std::vector<_FileListItemType> *out) const {
    std::lock_guard<std::recursive_mutex> lock(hostLock());
    const _ShareHostType *h = findHost(address);
    if (h && out) *out = h->file_info.files;
    return h != nullptr;
}

// Handles the end of the download. On success it only empties the host's files and leaves the
// request tracked, for XmlDoneProc to answer and free. A failure is answered here, unless a newer
// search has begun, in which case the request is freed silently.
void CShare::fileListDone(_RequestFileList *req, int result) {
    const bool isCurrent = current(req);
    std::string peer;
    {
        std::lock_guard<std::recursive_mutex> lock(hostLock());
        _ShareHostType *h = findHost(req->ip);
        // A completion of an earlier search changes no host.
        if (h && isCurrent) h->file_info.files.clear();
        // Copied under the lock because the record removal below runs after h may have become
        // invalid.
        if (h) peer = h->peer_id;
        if (answerSucceeded(result)) return; // a good document is handled by its parse
        if (!isCurrent) {
            forget(req);
            delete req;
            return;
        }
        req->result = result;
        if (req->kind == 2) {
            req->error = 9;
            if (h) {
                // State 1 is also what parseHostReply gives a host that announces a password;
                // XmlDoneProc sets 2 once a password has been accepted.
                h->password_state = 1;
                h->password.clear();
            }
        } else {
            req->error = 8;
        }
    }
    // The host refused the password, so the saved one is dropped and getRecordPassword will not
    // offer it again.
    if (result == 403 && !peer.empty()) passwordRecords().removeUniqueRecord(_CheckPassRecord(peer));
    forget(req);
    const char *answer = req->kind == 2 ? "rspShareHostFileList:" : "rspCheckSharePass:";
    if (cv_protoCallRspRecord_C(answer, req) == 0) delete req;
}

int CShare::XmlNodeProc(int kind, void *param, void *, int, int, const char *name, void **, int *tag) {
    auto *req = static_cast<_RequestFileList *>(param);
    if (kind != SHARE_KIND_FILE_LIST || !current(req)) return -1;
    std::lock_guard<std::recursive_mutex> lock(hostLock());
    _ShareHostType *h = findHost(req->ip);
    if (!h) return -1;
    const std::string n = name ? name : "";
    *tag = n == "total" ? L_TOTAL : n == "name" ? L_NAME : n == "cid" ? L_CID : n == "size" ? L_SIZE
           : n == "url" ? L_URL : n == "pic" ? L_PIC : L_OTHER;
    // A "name" element opens a new file, and the values that follow go to it: name A, cid 1, name
    // B, cid 2 yields A with 1 and B with 2. The request keeps an index because a pointer would
    // not survive the growth of the vector.
    if (*tag == L_NAME) {
        h->file_info.files.emplace_back();
        req->fileIndex = static_cast<int32_t>(h->file_info.files.size()) - 1;
    }
    return 0;
}

int CShare::XmlValueProc(int kind, void *param, void *, int tag, int, const char *text) {
    auto *req = static_cast<_RequestFileList *>(param);
    if (kind != SHARE_KIND_FILE_LIST || !current(req)) return -1;
    std::lock_guard<std::recursive_mutex> lock(hostLock());
    _ShareHostType *h = findHost(req->ip);
    if (!h) return -1;
    if (!text) return 0;
    if (tag == L_TOTAL) {
        h->file_info.total = text;
        return 0;
    }
    // Before the first "name" there is no file to fill.
    if (req->fileIndex < 0 || static_cast<size_t>(req->fileIndex) >= h->file_info.files.size()) return 0;
    // The index is checked against the present size because another request for this host can
    // empty the list between two callbacks.
    _FileListItemType &f = h->file_info.files[static_cast<size_t>(req->fileIndex)];
    switch (tag) {
    case L_NAME: f.name = text; break;
    case L_CID: f.cid = text; break;
    case L_SIZE: {
        // A size that is not a number, or one past 64 bits, stays unknown.
        uint64_t v = 0;
        if (mw_str_to_u64_checked(text, static_cast<uint32_t>(std::strlen(text)), &v) == 0) f.size = v;
        break;
    }
    case L_URL: f.url = text; break;
    case L_PIC: f.pic = text; break;
    default: break;
    }
    return 0;
}

int CShare::XmlDoneProc(int kind, void *param, int result) {
    auto *req = static_cast<_RequestFileList *>(param);
    if (kind != SHARE_KIND_FILE_LIST || !req || !owns(req)) return -1;
    forget(req);
    // From here on every return frees the request, except after the release at the end, when the
    // receiver has taken it.
    std::unique_ptr<_RequestFileList> owned(req);
    if (!current(req) || result != 0) return -1;
    std::string peer, password;
    std::vector<_FileListItemType> files;
    {
        std::lock_guard<std::recursive_mutex> lock(hostLock());
        _ShareHostType *h = findHost(req->ip);
        if (!h) return 0;
        if (req->kind == 2) {
            // Must be set before updateFileStatusByList, since resetFileTaskUrl builds the task
            // addresses with this password.
            m_listPassword = h->password;
            files = h->file_info.files;
        } else {
            // The list could be read with this password, which proves it right, so it is kept in
            // the host and, below, in the record file under the peer id.
            h->password_state = 2;
            h->password = req->password;
            peer = h->peer_id;
            password = h->password;
        }
    }
    if (req->kind == 2) {
        // Statuses and task addresses are worked out without the lock (they
        // are task-manager round trips), then written back by content id.
        updateFileStatusByList(&files);
        // The host is looked up again because the lock was free in between and the list may have
        // changed. Files no longer present are simply not matched.
        std::lock_guard<std::recursive_mutex> lock(hostLock());
        if (_ShareHostType *h = findHost(req->ip))
            for (_FileListItemType &f : h->file_info.files)
                for (const _FileListItemType &g : files)
                    if (f.cid == g.cid && f.name == g.name) f.status = g.status;
    } else {
        passwordRecords().addUniqueRecordLast(_CheckPassRecord(peer, password));
    }
    // Checked a second time, as a new search may have begun while the statuses were gathered.
    if (!current(req)) return 0;
    const char *answer = req->kind == 2 ? "rspShareHostFileList:" : "rspCheckSharePass:";
    if (cv_protoCallRspRecord_C(answer, owned.get()) != 0) owned.release();
    return 0;
}

// ---- files, tasks and play addresses ----

const _FileListItemType *CShare::getHostFileByCID(const _ShareHostType *host, const std::string &cid) {
    // The pointer leads into the host's own list, so it is valid only while the caller holds
    // hostLock.
    if (!host) return nullptr;
    for (const _FileListItemType &f : host->file_info.files)
        if (f == cid) return &f;
    return nullptr;
}

const _FileListItemType *CShare::getHostFileByCIDandFileName(const _ShareHostType *host, const std::string &cid,
                                                             const std::string &name) {
    if (!host) return nullptr;
    // The loop runs to the end, so of several equal files the last is returned, whereas
    // getHostFileByCID returns the first.
    const _FileListItemType *found = nullptr;
    for (const _FileListItemType &f : host->file_info.files)
        if (f.cid == cid && f.name == name) found = &f;
    return found;
}

bool CShare::getShareHostFileByIpAndCID(const std::string &address, const std::string &cid,
                                        _FileListItemType *out) const {
    std::lock_guard<std::recursive_mutex> lock(hostLock());
    const _FileListItemType *f = getHostFileByCID(findHost(address), cid);
    if (f && out) *out = *f;
    return f != nullptr;
}

// Looks the saved password up by peer id, so it is still found when the host has a new address. It
// returns 0 once a nonempty password is found, even if the host has left the list by then.
int32_t CShare::getRecordPassword(const std::string &address) {
    std::string peer;
    {
        std::lock_guard<std::recursive_mutex> lock(hostLock());
        const _ShareHostType *h = findHost(address);
        if (!h) return -1;
        peer = h->peer_id;
    }
    _CheckPassRecord rec(peer);
    if (passwordRecords().getUniqueRecord(rec) <= 0 || rec.password[0] == '\0') return -1;
    std::lock_guard<std::recursive_mutex> lock(hostLock());
    if (_ShareHostType *h = findHost(address)) h->password = rec.password;
    return 0;
}

std::string CShare::getSharePlayUrl(const std::string &address, const std::string &cid) const {
    std::string password, url;
    {
        std::lock_guard<std::recursive_mutex> lock(hostLock());
        const _ShareHostType *h = findHost(address);
        const _FileListItemType *f = getHostFileByCID(h, cid);
        if (!h || !f) return "http://ipadlumo:";
        password = h->password;
        url = f->url;
    }
    if (url.rfind("http://", 0) == 0) url = url.substr(7);
    return checkBestPlayUrl(authorityPrefix(password) + url);
}

// Looks for a download task with this very address. If the task is in state 3, the path of its
// local file is returned, for example "/v/" and "a.mp4" as "/v/a.mp4"; in every other case the
// address comes back unchanged.
std::string CShare::checkBestPlayUrl(const std::string &url) {
    t_egm_eigenvalue key{};
    key.type = 0;
    key.url = url.c_str();
    key.url_len = static_cast<uint32_t>(url.size());
    uint32_t task = 0;
    if (egm_get_task_id_by_eigenvalue(&key, &task) != 0 || task == 0) return url;
    t_egm_task_info info{};
    if (egm_get_task_info(task, &info) != 0 || info.state != 3) return url;
    std::string path(info.file_path, strnlen(info.file_path, sizeof info.file_path));
    if (!path.empty() && path.back() != '/') path += '/';
    return path + std::string(info.file_name, strnlen(info.file_name, sizeof info.file_name));
}

namespace {
uint32_t taskOfContentId(const std::string &cid) {
    // Exactly 40 bytes are copied below, so a shorter id would be read past its end. The result 0
    // stands for no task.
    if (cid.size() != 40) return 0;
    t_egm_eigenvalue key{};
    key.type = 6;
    std::memcpy(key.id, cid.data(), 40);
    uint32_t task = 0;
    if (egm_get_task_id_by_eigenvalue(&key, &task) != 0) return 0;
    return task;
}
} // namespace

// Gives 1 for a task whose state is at most 4, and 0 for a higher state, an unknown id or a failed
// query.
int32_t CShare::getFileStatusByFileCID(const std::string &cid) {
    const uint32_t task = taskOfContentId(cid);
    if (task == 0) return 0;
    t_egm_task_info info{};
    if (egm_get_task_download_info(task, &info) != 0) return 0;
    return info.state <= 4 ? 1 : 0;
}

void CShare::updateFileStatusByList(std::vector<_FileListItemType> *files) const {
    if (!files) return;
    for (_FileListItemType &f : *files) {
        // Read before resetFileTaskUrl, which may resume the task and so change its state.
        f.status = getFileStatusByFileCID(f.cid);
        resetFileTaskUrl(f);
    }
}

// Gives an existing task the file's present address with the password of the list just loaded, so
// that the task does not go on with an outdated one. Files without a task are left alone.
void CShare::resetFileTaskUrl(const _FileListItemType &file) const {
    const uint32_t task = taskOfContentId(file.cid);
    if (task == 0) return;
    t_egm_task_info info{};
    if (egm_get_task_download_info(task, &info) != 0) return;
    const std::string url = authorityPrefix(m_listPassword) + (file.url.size() > 7 ? file.url.substr(7) : "");
    const int32_t r = egm_set_task_url(task, url.c_str());
    if (info.state != 2 && r != 102439) egm_resume_task(task);
}

// ---- posters ----

std::string CShare::getPosterSavePath() {
    // Without a temporary path the result is empty, which initModule and reqShareHostFileList take
    // as having no folder.
    const char *tmp = cv_get_temporary_path();
    return tmp ? std::string(tmp) + "GDVideo/" : std::string();
}

std::string CShare::getPosterNameByUrl(std::string url) { return CPoster::getFileNameFromUrl(url); }

int32_t CShare::reqDownloadShareHostFilePicture(const std::string &address, const std::string &cid) {
    _FileListItemType file;
    if (!getShareHostFileByIpAndCID(address, cid, &file)) return -1;
    const std::string name = getPosterNameByUrl(file.pic);
    const std::string path = getPosterSavePath() + name;
    auto *req = new _RequestPosterType;
    copyCut(req->path, sizeof req->path, path);
    copyCut(req->ip, sizeof req->ip, address);
    copyCut(req->cid, sizeof req->cid, cid);
    // A poster already on disk is answered before this method returns. The request was never
    // tracked, which posterDone allows because forget ignores unknown pointers.
    if (mw_file_exist(path.c_str())) {
        posterDone(req, 0);
        return 0;
    }
    {
        std::lock_guard<std::mutex> lock(m_outstandingLock);
        m_posterRequests.push_back(req);
    }
    CVWX::RFParams rf;
    rf.url = file.pic;
    rf.folder = getPosterSavePath();
    rf.fileName = name;
    rf.reqId = SHARE_KIND_POSTER;
    rf.context = req;
    rf.rdTarget = this;
    // The test above takes any file at this path for a finished poster, so a partial download must
    // not appear under the final name.
    rf.useTempFile = true;
    if (CVWX::CDataProxy::getInstance()->requestFileData(rf) != 0) {
        forget(req);
        delete req;
    }
    return 0;
}

// Frees the request or passes it to the receiver. A failed download gets no answer; after a good
// one the path is stored in the first file with this content id, and the answer goes out even if
// the host has left the list.
void CShare::posterDone(_RequestPosterType *req, int result) {
    forget(req);
    if (!answerSucceeded(result)) {
        delete req;
        return;
    }
    {
        std::lock_guard<std::recursive_mutex> lock(hostLock());
        if (_ShareHostType *h = findHost(req->ip))
            for (_FileListItemType &f : h->file_info.files)
                if (f == std::string(req->cid)) {
                    f.poster_path = req->path;
                    break;
                }
    }
    if (cv_protoCallRspRecord_C("rspGotShareFilePoster:", req) == 0) delete req;
}

void CShare::RDDoneProc(int kind, void *context, int result) {
    // The parser may already have ended and freed this request, so the tracking is asked before
    // the pointer is cast and used.
    if (!context || !owns(context)) return;
    if (kind == SHARE_KIND_FILE_LIST) fileListDone(static_cast<_RequestFileList *>(context), result);
    else if (kind == SHARE_KIND_POSTER) posterDone(static_cast<_RequestPosterType *>(context), result);
}
