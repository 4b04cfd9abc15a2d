/*
 * Runs the download pump: callers queue file, stream and commit requests, and one worker thread
 * starts them at the HTTP client, stores last-modify rows and delivers the results. A record moves
 * from the request queue through the client's events to the return queue, where returnTurn calls
 * its targets and frees it; a plain file that is still fresh goes to the return queue directly. A
 * started record stays listed in the request queue so that discarding can find it. Delivery and
 * discarding exclude each other through m_deliverLock, and each queue has its own lock.
 */
#include "framework/CVDataPump/CDataProxy.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "common/interface/os_fs.h"
#include "common/interface/os_mem.h"
#include "common/interface/os_time.h"
#include "framework/CVDataPump/CXMLParser.h"
#include "framework/CVLogic/CVLogicKits.h"
#include "framework/gale_gz/gale_gz.h"
#include "platform/foundation/json_reader.h"

namespace CVWX {

CDataProxy *CDataProxy::m_pDataProxyInstance = nullptr;
CLock CDataProxy::m_instanceAssister;
std::mutex CDataProxy::m_preParseLock;
std::shared_ptr<const XMLParams> CDataProxy::m_pPreParseParams;

namespace {

constexpr const char *kStoreFile = "lastModifyRecord.db";
constexpr const char *kTmpSuffix = ".cvtmp";
constexpr const char *kUncompressSuffix = ".uncompress";
constexpr const char *kModifySuffix = ".modify.dat";
constexpr size_t kExtraHeadersMax = 511;

// 304 is HTTP's Not Modified: there is no new body, but the copy on the device can be used.
bool isResultUsable(int result) { return result == 0 || result == 304; }

// A Last-Modified text goes back to the server in a header line: one with a
// control byte (a folded or forged value) is not kept.
bool isCleanHeaderValue(const char *text) {
    for (const char *p = text; *p; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        // The unsigned cast matters where char is signed: a byte such as 0xC3 would be negative
        // there and wrongly count as below 0x20. Tab is the one control byte let through.
        if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
    }
    return true;
}

uint32_t now() {
    uint32_t seconds = 0;
    mw_time(&seconds);
    return seconds;
}

bool fileSize(const std::string &path, uint64_t *size) {
    return mw_get_file_size_and_modified_time(path.c_str(), size, nullptr) == 0;
}

// Null text gives an all-zero field; longer text is cut to size - 1 bytes so that a terminator
// remains.
void copyText(char *out, size_t size, const char *text) {
    const size_t n = text ? strnlen(text, size - 1) : 0;
    if (n) std::memcpy(out, text, n);
    std::memset(out + n, 0, size - n);
}

// Notes a target as given and as the object it belongs to.
template <typename T> void noteTarget(const void **slot, const T *target) {
    // The cast to void gives the start of the complete object, which can differ from the interface
    // pointer when a class has several bases. Keeping both lets a discard name the target by
    // either address.
    slot[0] = target;
    slot[1] = target ? dynamic_cast<const void *>(target) : nullptr;
}

// Each target takes two slots: 0 and 1 for the done target, 2 and 3 for XML, 4 and 5 for JSON. A
// stream request has no JSON target.
void noteTargets(_RAParamsType &r) {
    if (r.rf) {
        noteTarget(r.targets, r.rf->rdTarget);
        noteTarget(r.targets + 2, r.rf->xmlParams.target);
        noteTarget(r.targets + 4, r.rf->jsonParams.target);
    } else if (r.rs) {
        noteTarget(r.targets, r.rs->rdTarget);
        noteTarget(r.targets + 2, r.rs->xmlParams.target);
    } else if (r.rc) {
        noteTarget(r.targets, r.rc->rcTarget);
        noteTarget(r.targets + 2, r.rc->xmlParams.target);
        noteTarget(r.targets + 4, r.rc->jsonParams.target);
    }
}

// Compares stored addresses only and never follows them, so it also works for a target that is
// being destroyed.
bool holdsTarget(const _RAParamsType &r, const void *target) {
    for (const void *t : r.targets)
        if (t == target) return true;
    return false;
}

// ---- XML forwarding ----

// The user data of one parse: the request's parameters and the pre-parse
// parameters as they were when the parse began (held for its whole length).
struct ParseContext {
    const XMLParams *request;
    std::shared_ptr<const XMLParams> pre; // null, or with a target
};

// Here the request's target is asked first and the pre-parse target only if the answer is 0, the
// reverse of forward(). Both work on the same ctx and tagValue, so the second sees what the first
// wrote. The integer tag travels through the parser inside a pointer-sized value.
int xml_node_proc(void *user, void *parentContext, void *parentTag, int32_t depth, const char *name,
                  void **context, void **tag) {
    const auto *c = static_cast<const ParseContext *>(user);
    void *ctx = *context;
    int tagValue = static_cast<int>(reinterpret_cast<intptr_t>(*tag));
    const int parentTagValue = static_cast<int>(reinterpret_cast<intptr_t>(parentTag));
    int value = 0;
    if (c->request->target)
        value = c->request->target->XmlNodeProc(c->request->kind, c->request->param, parentContext, parentTagValue,
                                                depth, name, &ctx, &tagValue);
    if (value == 0 && c->pre)
        value = c->pre->target->XmlNodeProc(c->pre->kind, c->pre->param, parentContext, parentTagValue, depth, name,
                                            &ctx, &tagValue);
    *context = ctx;
    *tag = reinterpret_cast<void *>(static_cast<intptr_t>(tagValue));
    return value;
}

// End, attribute and text: the pre-parse target first; a nonzero value of
// it is the answer and the request's target is not called.
template <typename Call> int forward(void *user, Call call) {
    const auto *c = static_cast<const ParseContext *>(user);
    if (c->pre) {
        const int value = call(*c->pre);
        if (value != 0) return value;
    }
    // Without a request target the answer is -1, even after the pre-parse target answered 0.
    return c->request->target ? call(*c->request) : -1;
}

int xml_node_end_proc(void *user, void *context, void *tag, int32_t depth, const char *name) {
    const int t = static_cast<int>(reinterpret_cast<intptr_t>(tag));
    return forward(user, [&](const XMLParams &p) {
        return p.target->XmlNodeEndProc(p.kind, p.param, context, t, depth, name);
    });
}

int xml_attr_proc(void *user, void *context, void *tag, int32_t depth, const char *name, const char *value) {
    const int t = static_cast<int>(reinterpret_cast<intptr_t>(tag));
    return forward(user, [&](const XMLParams &p) {
        return p.target->XmlAttrProc(p.kind, p.param, context, t, depth, name, value);
    });
}

int xml_value_proc(void *user, void *context, void *tag, int32_t depth, const char *text) {
    const int t = static_cast<int>(reinterpret_cast<intptr_t>(tag));
    return forward(user,
                   [&](const XMLParams &p) { return p.target->XmlValueProc(p.kind, p.param, context, t, depth, text); });
}

CXMLParser makeParser() {
    CXMLParser parser;
    parser.setXMLParserCallBackFunction(xml_node_proc, xml_node_end_proc, xml_attr_proc, xml_value_proc);
    return parser;
}

} // namespace

// ---- Records ----

SBBuffers::~SBBuffers() {
    freeNodes();
    if (data) mw_free(data);
}

// Makes a zeroed buffer and notes it as curNode, the one now lent to the HTTP client. m_made owns
// the node from here on, whether or not it is ever filled. Null is returned when either allocation
// fails, with nothing left behind.
SB_NODE *SBBuffers::createBufferNode(unsigned size) {
    void *block = nullptr;
    // At least one byte is requested, so a size of 0 still gives a real block.
    if (mw_malloc(size ? size : 1, &block) != 0 || !block) return nullptr;
    auto *node = new (std::nothrow) SB_NODE;
    if (!node) {
        mw_free(block);
        return nullptr;
    }
    std::memset(block, 0, size ? size : 1);
    node->buf = static_cast<uint8_t *>(block);
    node->size = size;
    node->len = 0;
    m_made.push_back(node);
    curNode = node;
    return node;
}

// Lists a filled node in arrival order; ownership stays with m_made.
void SBBuffers::setSBListNode(SB_NODE *node) {
    if (node) nodes.push_back(node);
}

// Joins the filled nodes into one block and frees them all. Nodes of 4096 and 100 bytes with a
// dataLen of 4196 land at offsets 0 and 4096. No terminator is added, so readers must go by
// dataLen. If the allocation fails the result is null and the received bytes are gone, which is
// why the callers pass a length of 0 then.
uint8_t *SBBuffers::collectBuffers() {
    if (data) mw_free(data);
    data = nullptr;
    void *block = nullptr;
    if (mw_malloc(dataLen ? dataLen : 1, &block) == 0 && block) {
        data = static_cast<uint8_t *>(block);
        std::memset(data, 0, dataLen ? dataLen : 1);
        unsigned at = 0;
        for (const SB_NODE *node : nodes) {
            // Bounded by the room left, so the copy stays inside the block even if the node
            // lengths add up to more than dataLen.
            const unsigned n = std::min(node->len, dataLen - at);
            std::memcpy(data + at, node->buf, n);
            at += n;
        }
    }
    freeNodes();
    return data;
}

// Walks m_made rather than nodes, because a buffer that was lent but never filled is listed only
// there.
void SBBuffers::freeNodes() {
    for (SB_NODE *node : m_made) {
        mw_free(node->buf);
        delete node;
    }
    m_made.clear();
    nodes.clear();
    curNode = nullptr;
}

_RAParamsType::~_RAParamsType() {
    delete rf;
    delete rs;
    delete rc;
}

// Compares the parameter objects by address, not by content: each request gets its own copy, so
// two requests for the same URL remain different.
bool _RAParamsType::operator==(const _RAParamsType &o) const {
    if (rf) return rf == o.rf;
    if (rs) return rs == o.rs;
    if (rc) return rc == o.rc;
    return true;
}

IRCCBTarget::~IRCCBTarget() {
    // Without a pump there is nothing of this target to drop.
    if (CDataProxy *pump = CDataProxy::existingInstance()) pump->discardRequestsByCBTarget(this);
}

// ---- Instance and worker ----

CDataProxy::CDataProxy() = default;

// The order matters: the worker is stopped, woken from its rest and joined before the queues it
// uses are freed.
CDataProxy::~CDataProxy() {
    m_running = false;
    noteWork();
    // A thread cannot join itself, so the join is skipped if the worker is the one destroying the
    // pump.
    if (m_threadStarted && !pthread_equal(m_thread, pthread_self())) pthread_join(m_thread, nullptr);
    {
        std::lock_guard<std::mutex> lock(m_preParseLock);
        m_pPreParseParams.reset();
    }
    m_dbHelper.Close();
    // Started records are passed over because a finished one is also in the return queue, which
    // the next loop frees; freeing it here too would free it twice.
    for (auto &entry : m_reqQueue)
        if (!entry.second->started) cleanUpMemory(entry.second);
    for (auto &entry : m_retQueue) cleanUpMemory(entry.second);
    for (_LAST_MODIFY_RECORD *r : m_writeQueue) delete r;
}

// The lock is held until initInstance returns, so no other caller gets a half-built pump. The
// process exits if the worker thread cannot be created.
CDataProxy *CDataProxy::getInstance() {
    std::lock_guard<CLock> lock(m_instanceAssister);
    if (!m_pDataProxyInstance) {
        m_pDataProxyInstance = new CDataProxy;
        if (m_pDataProxyInstance->initInstance() != 0) std::exit(1);
    }
    return m_pDataProxyInstance;
}

CDataProxy *CDataProxy::existingInstance() {
    std::lock_guard<CLock> lock(m_instanceAssister);
    return m_pDataProxyInstance;
}

int CDataProxy::initInstance() {
    // Set before the thread is made, since doThread leaves its loop as soon as it reads false.
    m_running = true;
    const int rc = pthread_create(&m_thread, nullptr, threadCallBack, nullptr);
    if (rc != 0) {
        m_running = false;
        return rc;
    }
    m_threadStarted = true;
    // Without a store the pump works on, without conditional requests.
    if (const char *tmp = cv_get_temporary_path()) m_dbHelper.Open((std::string(tmp) + kStoreFile).c_str());
    return 0;
}

void *CDataProxy::threadCallBack(void *) {
    // Waits for the creating thread to finish the instance.
    getInstance()->doThread();
    return nullptr;
}

// Rotates through three turns, starting a request, writing a row and delivering a result, with at
// most one item per turn, so that a long queue does not hold up the other two.
void CDataProxy::doThread() {
    // Requests started and not yet returned. Only the worker touches this count; other threads
    // report slots they free through m_discardedCount.
    int outstanding = 0;
    int turn = 0;
    while (m_running) {
        bool acted = false;
        bool idle = false;
        switch (turn) {
        case 0:
            acted = requestTurn(outstanding);
            // Every waiting request already started: nothing to do, no sleep.
            idle = !acted && (outstanding >= kMaxOutstanding || [&] {
                std::lock_guard<CLock> lock(m_reqLock);
                return m_reqQueue.empty();
            }());
            break;
        case 1:
            idle = !writeTurn();
            break;
        default:
            idle = !returnTurn(outstanding);
            break;
        }
        if (idle) {
            {
                // Takes over the slots of in-flight records that discardWhere freed from the
                // return queue, which never reach returnTurn.
                std::lock_guard<CLock> lock(m_retLock);
                outstanding -= m_discardedCount;
                m_discardedCount = 0;
            }
            {
                std::lock_guard<std::mutex> lock(m_restLock);
                // Cleared before the queues are looked at. A push after this point sets it again
                // and the wait below ends at once; clearing it after the look could lose that push
                // and leave the worker asleep with work queued.
                m_work = false;
            }
            // Nothing queued and nothing in flight: no turn can find work
            // before a push, so the worker rests until one comes rather than
            // looking again every few milliseconds.
            if (outstanding == 0 && queuesEmpty()) {
                std::unique_lock<std::mutex> lock(m_restLock);
                m_resting = !m_work && m_running;
                m_restCond.wait(lock, [this] { return m_work || !m_running; });
                m_resting = false;
            } else {
                // Something is still queued or in flight, so the worker only pauses; usleep takes
                // microseconds.
                usleep(kIdleSleepMs * 1000);
            }
        }
        ++m_turns;
        turn = (turn + 1) % 3;
    }
}

// Starts one waiting request and answers false if the limit is reached or none is waiting. A
// request that is refused still counts as a turn that acted.
bool CDataProxy::requestTurn(int &outstanding) {
    if (outstanding >= kMaxOutstanding) return false;
    _RAParamsType *record = nullptr;
    if (!getRequestQueueItem(&record)) return false;
    // Set before the start call, because once the HTTP client has the record its events may finish
    // it and another thread may discard it. After a successful start the record must not be
    // touched here.
    record->inFlight = true;
    ++outstanding;
    ++m_started;
    bool started = false;
    switch (record->type) {
    case CV_REQ_PARSED_FILE:
    case CV_REQ_PLAIN_FILE:
        started = startFileRequest(record);
        break;
    case CV_REQ_STREAM:
        started = startStreamRequest(record);
        break;
    case CV_REQ_COMMIT:
        started = startCommitRequest(record);
        break;
    // An unknown type is never started, so it is answered with -1 below.
    default:
        break;
    }
    // A request the HTTP client refused is answered at once, freeing its
    // slot. A started one belongs to the HTTP client's events from here on.
    if (!started) {
        record->result = -1;
        pushBackReturnQueue(record);
    }
    return true;
}

bool CDataProxy::writeTurn() {
    _LAST_MODIFY_RECORD *record = removeFrontWriteQueue();
    if (!record) return false;
    writeRecord(*record);
    delete record;
    return true;
}

// The Read has to decide, because Update answers 0 even when no row matched and so cannot tell
// that an insert is needed.
void CDataProxy::writeRecord(const _LAST_MODIFY_RECORD &record) {
    // One row per key: an existing row is updated.
    if (m_dbHelper.Read(record.key, nullptr) == 0)
        m_dbHelper.Update(record);
    else
        m_dbHelper.Write(record);
}

bool CDataProxy::returnTurn(int &outstanding) {
    // Held through the callbacks and the freeing, so a discard on another thread waits until the
    // delivery in progress is over.
    std::lock_guard<CLock> deliver(m_deliverLock);
    _RAParamsType *record = popFrontReturnQueue();
    if (!record) return false;
    if (!record->discarded) {
        switch (record->type) {
        case CV_REQ_PARSED_FILE:
        case CV_REQ_PLAIN_FILE:
            deliverFile(record);
            break;
        case CV_REQ_STREAM:
            deliverStream(record);
            break;
        case CV_REQ_COMMIT:
            deliverCommit(record);
            break;
        default:
            break;
        }
        // Must come before cleanUpMemory, or the request queue would keep a pointer to a freed
        // record. A discarded record was taken off that queue when it was marked, and its targets
        // may be gone, so it skips this whole block.
        removeFromRequestQueue(record);
    }
    // A fresh file answered from the device never took a slot, so it gives none back.
    if (record->inFlight) --outstanding;
    cleanUpMemory(record);
    return true;
}

// ---- Queues ----

void CDataProxy::noteWork() {
    {
        // Changing the flag under the lock keeps the wake-up from falling between the worker's
        // test of m_work and its wait.
        std::lock_guard<std::mutex> lock(m_restLock);
        m_work = true;
        m_resting = false;
    }
    m_restCond.notify_one();
}

// Locks the queues one after another, so the answer is not a snapshot of all three. A push in
// between is caught by m_work, which doThread tests before it rests.
bool CDataProxy::queuesEmpty() {
    {
        std::lock_guard<CLock> lock(m_reqLock);
        if (!m_reqQueue.empty()) return false;
    }
    {
        std::lock_guard<CLock> lock(m_retLock);
        if (!m_retQueue.empty()) return false;
    }
    std::lock_guard<CLock> lock(m_writeLock);
    return m_writeQueue.empty();
}

bool CDataProxy::isResting() {
    std::lock_guard<std::mutex> lock(m_restLock);
    return m_resting;
}

void CDataProxy::pushBackRequestQueue(_RAParamsType *record) {
    {
        std::lock_guard<CLock> lock(m_reqLock);
        m_reqQueue.emplace(record->priority, record); // after the equal keys: acceptance order
    }
    // Called after the queue's lock is released, so the queue lock and m_restLock are not held
    // together.
    noteWork();
}

// Marks the record started but leaves it in the queue, where discardWhere can still find it.
// Marking under the lock makes sure that a discard either frees a waiting record or sees that it
// has started.
bool CDataProxy::getRequestQueueItem(_RAParamsType **record) {
    std::lock_guard<CLock> lock(m_reqLock);
    for (auto &entry : m_reqQueue) {
        if (entry.second->started) continue;
        entry.second->started = true;
        *record = entry.second;
        return true;
    }
    return false;
}

// Does nothing for a record that is not listed, such as a fresh file that went straight to the
// return queue.
void CDataProxy::removeFromRequestQueue(const _RAParamsType *record) {
    std::lock_guard<CLock> lock(m_reqLock);
    for (auto it = m_reqQueue.begin(); it != m_reqQueue.end(); ++it) {
        if (*it->second == *record) {
            m_reqQueue.erase(it);
            return;
        }
    }
}

void CDataProxy::pushBackReturnQueue(_RAParamsType *record) {
    {
        std::lock_guard<CLock> lock(m_retLock);
        m_retQueue.emplace(record->priority, record);
    }
    noteWork();
}

// The caller takes over the record and has to free it.
_RAParamsType *CDataProxy::popFrontReturnQueue() {
    std::lock_guard<CLock> lock(m_retLock);
    if (m_retQueue.empty()) return nullptr;
    _RAParamsType *record = m_retQueue.begin()->second;
    m_retQueue.erase(m_retQueue.begin());
    return record;
}

void CDataProxy::pushBackWriteQueue(_LAST_MODIFY_RECORD *record) {
    {
        std::lock_guard<CLock> lock(m_writeLock);
        m_writeQueue.push_back(record);
    }
    noteWork();
}

_LAST_MODIFY_RECORD *CDataProxy::removeFrontWriteQueue() {
    std::lock_guard<CLock> lock(m_writeLock);
    if (m_writeQueue.empty()) return nullptr;
    _LAST_MODIFY_RECORD *record = m_writeQueue.front();
    m_writeQueue.pop_front();
    return record;
}

// ---- Owners and discarding ----

void CDataProxy::setReqOwner(const char *owner, bool once) {
    // The owner is one value shared by all callers of the pump. It is stamped on requests accepted
    // from now on, or on just the next one when once is set; null clears it.
    std::lock_guard<std::mutex> lock(m_ownerLock);
    m_owner = owner ? owner : "";
    m_ownerOnce = once || m_owner.empty();
}

void CDataProxy::acceptRequest(_RAParamsType *record, bool toReturnQueue) {
    // Targets and owner are filled in before the push, because after it the worker may already
    // deliver and free the record.
    noteTargets(*record);
    {
        std::lock_guard<std::mutex> lock(m_ownerLock);
        record->owner = m_owner;
        if (m_ownerOnce) m_owner.clear();
    }
    if (toReturnQueue)
        pushBackReturnQueue(record);
    else
        pushBackRequestQueue(record);
}

void CDataProxy::discardWhere(bool (*match)(const _RAParamsType &, const void *), const void *what) {
    // Taken first, so that a delivery in progress ends before anything is dropped. When this
    // method returns, no record that matched will call its targets any more.
    std::lock_guard<CLock> deliver(m_deliverLock);
    {
        // Waiting requests go; running ones are marked and left to the HTTP
        // client, whose end brings them to the return queue once more.
        std::lock_guard<CLock> lock(m_reqLock);
        for (auto it = m_reqQueue.begin(); it != m_reqQueue.end();) {
            _RAParamsType *record = it->second;
            if (!match(*record, what)) {
                ++it;
                continue;
            }
            it = m_reqQueue.erase(it);
            if (record->started)
                record->discarded = true;
            else
                cleanUpMemory(record);
        }
    }
    // The second pass covers answers that are ready but not delivered. It frees records the first
    // pass marked and fresh-file answers, which were never in the request queue.
    std::lock_guard<CLock> lock(m_retLock);
    for (auto it = m_retQueue.begin(); it != m_retQueue.end();) {
        _RAParamsType *record = it->second;
        if (!record->discarded && !match(*record, what)) {
            ++it;
            continue;
        }
        it = m_retQueue.erase(it);
        // The worker's count of used slots is local to doThread, so the freed slot is reported
        // through this counter, guarded by m_retLock.
        if (record->inFlight) ++m_discardedCount;
        cleanUpMemory(record);
    }
}

void CDataProxy::discardRequestsByOwner(const char *owner) {
    // An empty owner is refused because it would match the requests that were made without an
    // owner.
    if (!owner || !*owner) return;
    discardWhere([](const _RAParamsType &r, const void *o) { return r.owner == static_cast<const char *>(o); },
                 owner);
}

void CDataProxy::discardRequestsByCBTarget(void *target) {
    // Null is refused because it would match the unused target slots of unrelated requests.
    if (!target) return;
    discardWhere([](const _RAParamsType &r, const void *t) { return holdsTarget(r, t); }, target);
}

// ---- File requests ----

std::string CDataProxy::getFullPathInParam(const RFParams &p) {
    // Adds the slash only where it is missing: folders "docs" and "docs/" both give "docs/a.xml"
    // for the file a.xml.
    std::string path = p.folder;
    if (path.empty() || path.back() != '/') path += '/';
    return path + p.fileName;
}

std::string CDataProxy::getTmpFileName(const RFParams &p) { return getFullPathInParam(p) + kTmpSuffix; }

// Reading, writing and deleting rows all go through this key, so they agree on it. It is cut to
// 255 characters because the record's 256-byte field needs its terminator; a relative path of 300
// characters keeps its first 255.
std::string CDataProxy::storeKey(const std::string &path) {
    std::string key = cv_get_relative_path_name(path.c_str());
    if (key.size() >= LAST_MODIFY_KEY_LEN) key.resize(LAST_MODIFY_KEY_LEN - 1);
    return key;
}

// Answers 0 once the request is queued; the outcome comes later through the targets. With an empty
// URL it answers -1 and no target is called.
int CDataProxy::requestFileData(RFParams &params) {
    if (!params.folder.empty()) mw_ensure_path_exist(params.folder.c_str());
    if (params.url.empty()) return -1;

    const std::string key = storeKey(getFullPathInParam(params));
    _LAST_MODIFY_RECORD stored{};
    const bool found = m_dbHelper.Read(key.c_str(), &stored) == 0;
    if (found && stored.serverUpdateTime[0] && params.useLastModified) {
        char line[kExtraHeadersMax + 1];
        // This fits easily: 19 characters of header name, at most 63 of stored time and 2 for the
        // line end make 84 of the 511 available.
        std::snprintf(line, sizeof line, "%s%s\r\n", "If-Modified-Since: ", stored.serverUpdateTime);
        // Replaces the extra headers rather than adding to them, and does so in the caller's
        // params too, as these are passed by reference.
        params.extraHeaders = line;
    }

    auto *record = new _RAParamsType;
    record->rf = new RFParams(params);
    // Plain means that nothing is to be parsed. Only such a file can be answered from the device
    // without asking the server.
    const bool plain = !params.xmlParams.target && !params.jsonParams.target;
    record->type = plain ? CV_REQ_PLAIN_FILE : CV_REQ_PARSED_FILE;
    // The queues sort by this key; the request kinds use 0 for a commit, 1 for a parsed file, 2
    // for a stream and 3 for a plain file.
    record->priority = plain ? 3 : 1;
    if (plain && found && !params.force) {
        // Computed in 64 bits so that a row stamped later than the clock gives a negative age
        // instead of wrapping: now 1000 and stored 1300 give -300. The lower bound stops a row
        // stamped far in the future, after the clock was set back, from counting as fresh.
        const int64_t age = int64_t{now()} - stored.localUpdateTimeStamps;
        if (age > -kFreshSeconds && age < kFreshSeconds) {
            // Fresh: answered from the file on the device.
            record->result = 0;
            record->started = true;
            // With both flags off, deliverFile finds the download path equal to the final path and
            // neither inflates nor moves anything.
            record->rf->gzip = false;
            record->rf->useTempFile = false;
            acceptRequest(record, true);
            return 0;
        }
    }
    acceptRequest(record, false);
    return 0;
}

bool CDataProxy::startFileRequest(_RAParamsType *record) {
    const RFParams &p = *record->rf;
    // Must build the same name as getTmpFileName, which the later steps use to find the download.
    const std::string name = p.useTempFile ? p.fileName + kTmpSuffix : p.fileName;
    t_egm_http_get_file get{};
    // A folder or name the request record cannot hold whole is not cut
    // into another path.
    if (p.folder.size() >= sizeof get.folder || name.size() >= sizeof get.file_name) return false;
    // The URL and headers are passed as pointers into the record's own parameters, so these must
    // stay alive and unchanged while the request runs.
    get.url = p.url.c_str();
    get.url_len = static_cast<uint32_t>(p.url.size());
    if (!p.extraHeaders.empty()) {
        get.extra_header = p.extraHeaders.c_str();
        get.extra_header_len = static_cast<uint32_t>(p.extraHeaders.size());
    }
    get.accept_gzip = p.gzip ? 1 : 0;
    // The copy brings no terminator; the zero-initialised struct and the size check above, which
    // leaves at least one byte over, provide it.
    std::memcpy(get.folder, p.folder.c_str(), p.folder.size());
    get.folder_len = static_cast<uint32_t>(p.folder.size());
    std::memcpy(get.file_name, name.c_str(), name.size());
    get.file_name_len = static_cast<uint32_t>(name.size());
    get.callback = downloadCallBack;
    get.user_data = record;
    get.timeout = kFileTimeoutS;
    uint32_t id = 0;
    return egm_http_get_file(&get, &id) == 0;
}

// Handles the header event, which notes what the answer claims to be, and the finished event,
// which checks the file against it and queues the record for delivery. Other events are ignored.
void CDataProxy::onFileEvent(_RAParamsType *record, t_egm_http_call_back *event) {
    RFParams &p = *record->rf;
    if (event->type == MINI_HTTP_EVENT_HEADER && event->header) {
        const char *encoding = egm_get_http_header_value(event->header, 3);
        // Changes the meaning of the flag: until now it said that gzip is accepted, from here on
        // it says that the body is gzip and deliverFile has to inflate it.
        p.gzip = encoding && std::strcmp(encoding, "gzip") == 0;
        // Built digit by digit: "120" gives 1, then 12, then 120. It stays 0 when no length is
        // announced.
        record->contentLength = 0;
        if (const char *length = egm_get_http_header_value(event->header, 4))
            for (const char *c = length; *c; ++c) record->contentLength = record->contentLength * 10 + (*c - '0');
        copyText(record->lastModified, sizeof record->lastModified, egm_get_http_header_value(event->header, 1));
        return;
    }
    if (event->type != MINI_HTTP_EVENT_FINISHED) return;
    record->result = event->result;
    const std::string download = p.useTempFile ? getTmpFileName(p) : getFullPathInParam(p);
    uint64_t size = 0;
    const bool sized = fileSize(download, &size);
    // The Last-Modified time is kept only for a complete answer; it is
    // stored once the file is in place.
    const bool complete = record->result == 0 && record->contentLength != 0 && sized && size == record->contentLength;
    if (!complete || !p.useLastModified || !isCleanHeaderValue(record->lastModified)) record->lastModified[0] = 0;
    // A usable answer shorter than announced is turned into a failure: 300 bytes of 500 are
    // deleted and the result becomes -1. With no announced length the size is not judged. A file
    // longer than announced passes here but has lost its Last-Modified text above.
    if (isResultUsable(record->result) && record->contentLength != 0 && (!sized || size < record->contentLength)) {
        deleteBothFileAndRecord(download.c_str());
        record->result = -1;
    }
    // The last use of the record here, since the worker may deliver and free it at once.
    pushBackReturnQueue(record);
}

// Puts the download in its final place, queues its last-modify row, reports to the done target and
// only then parses. It runs on the worker with m_deliverLock held, so a slow target holds up the
// pump.
void CDataProxy::deliverFile(_RAParamsType *record) {
    RFParams &p = *record->rf;
    const std::string full = getFullPathInParam(p);
    const std::string download = p.useTempFile ? getTmpFileName(p) : full;
    // A 304 has no body: the file already on the device is the answer.
    if (record->result == 0) {
        bool inPlace;
        if (!p.gzip) {
            inPlace = download == full || mw_move_file(download.c_str(), full.c_str()) == 0;
        } else {
            // Inflated under a name of its own and then moved, so a failed inflation does not
            // leave a partial file under the final name.
            const std::string inflated = download + kUncompressSuffix;
            inPlace = mw_uncompress_file(download.c_str(), inflated.c_str()) == 0 &&
                      mw_move_file(inflated.c_str(), full.c_str()) == 0;
            mw_delete_file(inflated.c_str());
            // Without a temporary file the download path is the final path, and deleting it would
            // remove the file just put in place.
            if (p.useTempFile) mw_delete_file(download.c_str());
        }
        if (!inPlace) {
            // Nothing that is not on the device keeps a row.
            record->result = -1;
            deleteBothFileAndRecord(download.c_str());
        } else if (record->lastModified[0]) {
            storeLastModified(storeKey(full), record->lastModified);
        }
    }
    // Called for failures as well, and before any parsing, so a target hears of a failed download
    // only here.
    if (p.rdTarget) p.rdTarget->RDDoneProc(p.reqId, p.context, record->result);
    if (record->type != CV_REQ_PARSED_FILE || !isResultUsable(record->result)) return;

    if (!p.isJson) {
        // A file that does not parse is removed together with its row. If the row stayed, the next
        // request would be conditional and could be answered with 304, for a file that is no use.
        if (parseXML(full.c_str(), p.xmlParams) != 0) deleteBothFileAndRecord(full.c_str());
        return;
    }
    std::ifstream in(full, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    bool ok = false;
    parseJSON(text.data(), text.size(), p.reqId, p.jsonParams.target, &ok);
    if (!ok) deleteBothFileAndRecord(full.c_str());
}

void CDataProxy::storeLastModified(const std::string &key, const char *lastModified) {
    auto *row = new _LAST_MODIFY_RECORD{};
    copyText(row->key, sizeof row->key, key.c_str());
    copyText(row->serverUpdateTime, sizeof row->serverUpdateTime, lastModified);
    // The time of storing on the device, which requestFileData later compares with the clock; it
    // is not the server's time.
    row->localUpdateTimeStamps = static_cast<int>(now());
    // The queue owns the row until writeTurn has written and deleted it.
    pushBackWriteQueue(row);
}

void CDataProxy::deleteBothFileAndRecord(const char *path) {
    if (!path) return;
    mw_delete_file(path);
    const std::string key = storeKey(path);
    {
        // A row still waiting to be written would bring the record back.
        std::lock_guard<CLock> lock(m_writeLock);
        for (auto it = m_writeQueue.begin(); it != m_writeQueue.end();) {
            if (std::strncmp((*it)->key, key.c_str(), LAST_MODIFY_KEY_LEN) == 0) {
                delete *it;
                it = m_writeQueue.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Comes after the waiting rows are dropped. An absent key does no harm, and a closed store
    // just answers -1.
    m_dbHelper.Delete(key.c_str());
}

// Acts only when the file, its temporary download and its modify file all exist, and answers 0
// otherwise. With finish 0 it drops the file and the modify file and keeps the download; otherwise
// it inflates the download into the file. An answer of 1 means that the state was found, not that
// inflating worked.
int CDataProxy::checkAndContinueDecompress(const char *path, int finish) {
    if (!path) return 0;
    const std::string file = path;
    const std::string tmp = file + kTmpSuffix;
    const std::string modify = file + kModifySuffix;
    if (!mw_file_exist(file.c_str()) || !mw_file_exist(tmp.c_str()) || !mw_file_exist(modify.c_str())) return 0;
    if (finish == 0) {
        // Only the temporary download is left after this, so a second call finds the set
        // incomplete and answers 0.
        mw_delete_file(file.c_str());
        mw_delete_file(modify.c_str());
        return 1;
    }
    if (mw_uncompress_file(tmp.c_str(), file.c_str()) == 0)
        mw_delete_file(tmp.c_str());
    else
        mw_delete_file(file.c_str());
    return 1;
}

// ---- Stream and commit requests ----

int CDataProxy::requestStreamData(const RSParams &params) {
    auto *record = new _RAParamsType;
    // The record keeps its own copy, so the caller's params need not outlive this call.
    record->rs = new RSParams(params);
    record->type = CV_REQ_STREAM;
    record->priority = 2;
    acceptRequest(record, false);
    return 0;
}

int CDataProxy::requestCommitData(const RCParams &params) {
    auto *record = new _RAParamsType;
    record->rc = new RCParams(params);
    record->type = CV_REQ_COMMIT;
    record->priority = 0;
    acceptRequest(record, false);
    return 0;
}

bool CDataProxy::startStreamRequest(_RAParamsType *record) {
    RSParams &p = *record->rs;
    // The first buffer is lent with the request itself; further ones are handed out when the
    // client asks for them in onBufferEvent.
    SB_NODE *node = p.createBufferNode(kBufferNodeSize);
    if (!node) return false;
    t_egm_http_get get{};
    get.url = p.url.c_str();
    get.url_len = static_cast<uint32_t>(p.url.size());
    get.recv_buffer = reinterpret_cast<char *>(node->buf);
    get.recv_buffer_size = node->size;
    get.callback = downloadCallBack;
    get.user_data = record;
    // A negative timeout becomes 0; cast directly, -1 would turn into 4294967295.
    get.timeout = p.timeout > 0 ? static_cast<uint32_t>(p.timeout) : 0;
    uint32_t id = 0;
    return egm_http_get(&get, &id) == 0;
}

bool CDataProxy::startCommitRequest(_RAParamsType *record) {
    RCParams &p = *record->rc;
    SB_NODE *node = p.createBufferNode(kBufferNodeSize);
    if (!node) return false;
    t_egm_http_post post{};
    post.url = p.url.c_str();
    post.url_len = static_cast<uint32_t>(p.url.size());
    if (!p.extraHeaders.empty()) {
        post.extra_header = p.extraHeaders.c_str();
        post.extra_header_len = static_cast<uint32_t>(p.extraHeaders.size());
    }
    post.content_len = p.body.size();
    // The body is lent, not copied, so it has to stay in the record until the request has
    // finished.
    post.body = p.body.data();
    post.body_len = static_cast<uint32_t>(p.body.size());
    post.recv_buffer = reinterpret_cast<char *>(node->buf);
    post.recv_buffer_size = node->size;
    post.callback = downloadCallBack;
    post.user_data = record;
    uint32_t id = 0;
    return egm_http_post(&post, &id) == 0;
}

// Collects a body in memory: a buffer is lent when wanted, counted and listed when its data
// arrives, and the record is queued for delivery at the finish.
void CDataProxy::onBufferEvent(_RAParamsType *record, SBBuffers &buffers, t_egm_http_call_back *event) {
    switch (event->type) {
    case MINI_HTTP_EVENT_HEADER:
        record->contentLength = 0;
        if (const char *length = event->header ? egm_get_http_header_value(event->header, 4) : nullptr)
            for (const char *c = length; *c; ++c) record->contentLength = record->contentLength * 10 + (*c - '0');
        break;
    case MINI_HTTP_EVENT_BUFFER_WANTED:
        if (SB_NODE *node = buffers.createBufferNode(kBufferNodeSize)) {
            *event->recv_buffer = reinterpret_cast<char *>(node->buf);
            *event->recv_buffer_len = node->size;
        }
        break;
    case MINI_HTTP_EVENT_DATA:
        // Only the buffer lent last counts, and only once.
        if (buffers.curNode && event->data == reinterpret_cast<char *>(buffers.curNode->buf)) {
            SB_NODE *node = buffers.curNode;
            // The length is capped at the buffer's size, so collectBuffers cannot read past the
            // node.
            node->len = std::min(event->data_len, node->size);
            buffers.dataLen += node->len;
            buffers.setSBListNode(node);
            // Nulled so that a repeated data event for the same buffer is not counted again.
            buffers.curNode = nullptr;
        }
        break;
    case MINI_HTTP_EVENT_FINISHED:
        record->result = event->result;
        pushBackReturnQueue(record);
        break;
    default:
        break;
    }
}

void CDataProxy::deliverStream(_RAParamsType *record) {
    RSParams &p = *record->rs;
    // The only call a target gets for a failed stream; the XML target is not told, as the method
    // returns before parsing.
    if (p.rdTarget) p.rdTarget->RDDoneProc(p.reqId, p.context, record->result);
    if (!isResultUsable(record->result)) return;
    uint8_t *data = p.collectBuffers();
    // A failed collection is parsed as empty input, so the XML target still gets its closing call.
    parseXML(reinterpret_cast<char *>(data), data ? p.dataLen : 0, p.xmlParams);
}

void CDataProxy::deliverCommit(_RAParamsType *record) {
    RCParams &p = *record->rc;
    // As for a stream, a failure is reported only here, and the body is collected and parsed
    // afterwards.
    if (p.rcTarget) p.rcTarget->RCDoneProc(p.reqId, p.context, record->result);
    if (!isResultUsable(record->result)) return;
    uint8_t *data = p.collectBuffers();
    const unsigned length = data ? p.dataLen : 0;
    if (!p.isJson) {
        parseXML(reinterpret_cast<char *>(data), length, p.xmlParams);
        return;
    }
    bool ok = false;
    parseJSON(reinterpret_cast<const char *>(data), length, p.reqId, p.jsonParams.target, &ok);
}

void CDataProxy::parseJSON(const char *text, size_t length, int reqId, IJSONCBTarget *target, bool *ok) {
    Json::CharReaderBuilder builder;
    builder["collectComments"] = true;
    Json::Value value;
    *ok = platform::readJSON(std::string_view(text ? text : "", text ? length : 0), builder, &value);
    // Called whether or not the text could be read, so the target has to check the flag before
    // using the value.
    if (target) target->JSONParseDone(reqId, *ok, value);
}

// ---- Events ----

int32_t CDataProxy::downloadCallBack(t_egm_http_call_back *event) {
    return event ? getInstance()->doDownLoad(event) : 0;
}

int CDataProxy::doDownLoad(t_egm_http_call_back *event) {
    // The record given as user_data at the start. Which of its parameter sets is present decides
    // how the event is handled.
    auto *record = static_cast<_RAParamsType *>(event->user_data);
    if (!record) return 0;
    if (record->rf)
        onFileEvent(record, event);
    else if (record->rs)
        onBufferEvent(record, *record->rs, event);
    else if (record->rc)
        onBufferEvent(record, *record->rc, event);
    return 0;
}

// ---- XML ----

void CDataProxy::setAppPreParseParams(const XMLParams &params) {
    std::shared_ptr<const XMLParams> next;
    // Parameters without a target are stored as null, which switches pre-parsing off. The
    // callbacks above rely on this: they use pre->target without testing it.
    if (params.target) next = std::make_shared<const XMLParams>(params);
    std::lock_guard<std::mutex> lock(m_preParseLock);
    m_pPreParseParams = std::move(next); // a parse under way keeps its own reference
}

namespace {
// The pointer comes in by reference so that it is copied under the lock; passed by value, it would
// be read before the lock is taken.
std::shared_ptr<const XMLParams> currentPreParse(std::mutex &lock, const std::shared_ptr<const XMLParams> &p) {
    std::lock_guard<std::mutex> guard(lock);
    return p;
}
} // namespace

// The pre-parse target judges a finished parse first. If its verdict is nonzero, the file and its
// row are deleted, the verdict is returned and the request's target gets no closing call. For a
// missing file only the request's target is told, with -1.
int CDataProxy::parseXML(const char *fullPath, const XMLParams &params) {
    int outcome = -1;
    if (fullPath && mw_file_exist(fullPath)) {
        ParseContext context{&params, currentPreParse(m_preParseLock, m_pPreParseParams)};
        CXMLParser parser = makeParser();
        outcome = parser.parse(fullPath, static_cast<int>(std::strlen(fullPath)), &context);
        if (context.pre) {
            const int verdict = context.pre->target->XmlDoneProc(context.pre->kind, context.pre->param, outcome);
            if (verdict != 0) {
                deleteBothFileAndRecord(fullPath);
                return verdict;
            }
        }
    }
    if (params.target) params.target->XmlDoneProc(params.kind, params.param, outcome);
    return outcome;
}

// Differs from the file form in two ways: a nonzero pre-parse verdict deletes nothing, and the
// value returned by the request's target becomes the result instead of being dropped.
int CDataProxy::parseXML(char *buffer, unsigned length, const XMLParams &params) {
    ParseContext context{&params, currentPreParse(m_preParseLock, m_pPreParseParams)};
    CXMLParser parser = makeParser();
    // Stands in for a null buffer, so the parser is given a valid pointer with length 0.
    static char empty[1] = {0};
    const int outcome = parser.parse(buffer ? buffer : empty, buffer ? length : 0, &context);
    if (context.pre) {
        const int verdict = context.pre->target->XmlDoneProc(context.pre->kind, context.pre->param, outcome);
        if (verdict != 0) return verdict;
    }
    if (params.target) return params.target->XmlDoneProc(params.kind, params.param, outcome);
    return outcome;
}

} // namespace CVWX
