/*
 * Runs HTTP requests and delivers each result to the observer registered for its kind. A request
 * becomes an action, which is stored in the dictionary under its id together with the HTTP
 * request, and then started. The completion handler, the failure handler or a cancellation pops
 * that entry, and only the one that gets it handles the action. Finished actions pass to the
 * proxy, which parses XML kinds through the observer and then reports the result. The proxy and
 * the request context are created together on the first getInstance call.
 */
#include "framework/DataProxy/DataProxy.h"

#include <cstdint>

#include "common/interface/os_fs.h"
#include "platform/net/http_request.h"

namespace RHttpRequest {

HttpRequestContext *g_reqContext = nullptr;
CDataProxy *CDataProxy::m_pDataProxyInstance = nullptr;

CLock::CLock() {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    // Recursive, because observers are called with the observers' lock held and may register or
    // unregister from inside a callback on the same thread.
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&mutex_, &attr);
    pthread_mutexattr_destroy(&attr);
}
CLock::~CLock() { pthread_mutex_destroy(&mutex_); }

// ---- XML ----

int CXMLParser::parse(const char *path, uint32_t len, void *userData) {
    XML_SERVICE *service = create_xml_service();
    if (!service) return XML_SERVICE_ERR_NO_PARSER;
    const int rc = read_xml_file(service, path, len, userData, nodeProc, nodeEndProc, attrProc, valueProc);
    destroy_xml_service(service);
    return rc;
}

int CXMLParser::parseBuffer(const char *buffer, uint32_t len, void *userData) {
    XML_SERVICE *service = create_xml_service();
    if (!service) return XML_SERVICE_ERR_NO_PARSER;
    const int rc = read_xml_buffer(service, buffer, len, userData, nodeProc, nodeEndProc, attrProc, valueProc);
    destroy_xml_service(service);
    return rc;
}

namespace {
// The XML service keeps two handles per element; the first carries the
// observer's context and the second its tag.
int tagOf(void *handle) { return static_cast<int>(reinterpret_cast<intptr_t>(handle)); }
// Widening through intptr_t keeps the sign, so a tag of -1 comes back from tagOf as -1.
void *handleOf(int tag) { return reinterpret_cast<void *>(static_cast<intptr_t>(tag)); }

int32_t r_xml_node_proc(void *user, void *parentFirst, void *parentSecond, int32_t depth, const char *name,
                        void **first, void **second) {
    auto *a = static_cast<ReqActionParamsType *>(user);
    if (!a || !a->target) return 0;
    void *context = nullptr;
    int tag = 0;
    // The observer writes into locals that start as null and 0, so an element it leaves unset gets
    // a null context and tag 0. What is stored here returns as the parent handles of child
    // elements and as the handles of this element's attribute, text and end callbacks.
    const int rc = a->target->XmlNodeProc(a->tag, a->userObject, parentFirst, tagOf(parentSecond), depth, name,
                                          &context, &tag);
    *first = context;
    *second = handleOf(tag);
    return rc;
}
int32_t r_xml_node_end_proc(void *user, void *first, void *second, int32_t depth, const char *name) {
    auto *a = static_cast<ReqActionParamsType *>(user);
    if (!a || !a->target) return 0;
    return a->target->XmlNodeEndProc(a->tag, a->userObject, first, tagOf(second), depth, name);
}
int32_t r_xml_attr_proc(void *user, void *first, void *second, int32_t depth, const char *name, const char *value) {
    auto *a = static_cast<ReqActionParamsType *>(user);
    if (!a || !a->target) return 0;
    return a->target->XmlAttrProc(a->tag, a->userObject, first, tagOf(second), depth, name, value);
}
int32_t r_xml_value_proc(void *user, void *first, void *second, int32_t depth, const char *text) {
    auto *a = static_cast<ReqActionParamsType *>(user);
    if (!a || !a->target) return 0;
    return a->target->XmlValueProc(a->tag, a->userObject, first, tagOf(second), depth, text);
}
} // namespace

CXMLParser CDataProxy::forwardingParser() {
    CXMLParser p;
    p.nodeProc = r_xml_node_proc;
    p.nodeEndProc = r_xml_node_end_proc;
    p.attrProc = r_xml_attr_proc;
    p.valueProc = r_xml_value_proc;
    return p;
}

int CDataProxy::parseXML(const char *path, ReqActionParamsType *action) {
    if (!path) return -1;
    return forwardingParser().parse(path, 0, action);
}

int CDataProxy::parseXMLBuffer(const char *buffer, uint32_t len, ReqActionParamsType *action) {
    return forwardingParser().parseBuffer(buffer, len, action);
}

// ---- the dictionary of running requests ----

void ThreadSafeMutableDictionary::setObject(Entry entry, uint32_t key) {
    CLockGuard g(lock);
    _dicRequests[key] = std::move(entry);
}

void ThreadSafeMutableDictionary::removeObjectForKey(uint32_t key) {
    // Declared outside the locked block so that the request and action are destroyed after the
    // lock is released, and their destructors do not run under it.
    Entry gone;
    {
        CLockGuard g(lock);
        auto it = _dicRequests.find(key);
        if (it == _dicRequests.end()) return;
        gone = std::move(it->second);
        _dicRequests.erase(it);
    }
}

bool ThreadSafeMutableDictionary::objectForKey(uint32_t key) const {
    CLockGuard g(lock);
    return _dicRequests.count(key) != 0;
}

ThreadSafeMutableDictionary::Entry ThreadSafeMutableDictionary::popObjectForKey(uint32_t key) {
    CLockGuard g(lock);
    auto it = _dicRequests.find(key);
    // An empty entry has a null action, which is how a handler or a cancellation learns that
    // another one took the request first.
    if (it == _dicRequests.end()) return {};
    Entry e = std::move(it->second);
    _dicRequests.erase(it);
    return e;
}

uint32_t ThreadSafeMutableDictionary::requestExist(const std::string &url) const {
    CLockGuard g(lock);
    for (const auto &[id, e] : _dicRequests)
        if (e.action && e.action->url == url) return id;
    return 0;
}

// ---- the request context ----

namespace {
// The text in ASCII: each character outside it (a UTF-8 sequence) becomes
// one "?".
std::string asciiBody(const std::string &text) {
    std::string out;
    out.reserve(text.size());
    bool inSequence = false;
    // For example, "é" arrives as the bytes C3 A9: C3 writes one "?" and opens a sequence, and A9
    // is then skipped. A lone A9 with no lead byte before it writes its own "?" and opens nothing,
    // so a second lone one writes another.
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x80) {
            out += ch;
            inSequence = false;
        } else if ((c & 0xC0) == 0x80 && inSequence) {
            continue; // the rest of a character already replaced
        } else {
            out += '?';
            inSequence = c >= 0xC0;
        }
    }
    return out;
}
} // namespace

void HttpRequestContext::addHttpFileRequest(std::unique_ptr<ReqActionParamsType> action) {
    start(std::move(action), false);
}

void HttpRequestContext::addHttpCommitRequest(std::unique_ptr<ReqActionParamsType> action) {
    start(std::move(action), true);
}

void HttpRequestContext::start(std::unique_ptr<ReqActionParamsType> action, bool commit) {
    auto request = platform::HttpRequest::make(action->url);
    // A commit never gets a destination path, so its answer stays in memory even when the action
    // names a folder and file.
    if (!commit && !action->folder.empty() && !action->fileName.empty())
        request->setDestinationPath(action->folder + action->fileName);
    request->setTimeout(action->timeout);
    if (commit) {
        const std::string body = asciiBody(action->postBody);
        request->setMethod("POST");
        // Counted after the ASCII conversion, which can shorten the text: "é" is two bytes in
        // postBody but one in the body sent.
        request->addHeader("Content-Length", std::to_string(static_cast<int>(body.size())));
        request->appendBody(body);
    } else {
        // Sent as written: the name is not the standard one, so the answer
        // is never decoded on its way in.
        request->addHeader("Accepts-Encoding", "gzip");
    }
    // Copied now because the action is moved into the dictionary below. The handlers carry only
    // this id and look the action up by it.
    const uint32_t reqId = action->reqId;
    request->setUserInfo({{"USER_DATA", platform::Value(static_cast<int64_t>(reqId))}});
    // The answer and a cancellation race for the entry: whoever takes it
    // out of the dictionary owns the action.
    HttpRequestContext *self = this;
    request->onCompletion([self, commit](platform::HttpRequest &r) {
        auto id = static_cast<uint32_t>(r.userInfo().at("USER_DATA").intValue());
        ThreadSafeMutableDictionary::Entry e = self->tsRequestDictionary.popObjectForKey(id);
        if (!e.action) return;
        const int status = r.statusCode();
        // A GET also accepts 304. With any other status the data stays empty and the result is -1.
        const bool answered = commit ? status == 200 : (status == 200 || status == 304);
        if (answered) {
            const platform::Bytes &bytes = r.responseData();
            e.action->data.assign(bytes.begin(), bytes.end());
            // A five-byte answer gives a data size of 6 and a dataLen of 5. Even an empty answer
            // leaves a valid pointer to an empty string.
            e.action->data.push_back('\0');
            e.action->dataLen = static_cast<int>(bytes.size());
        }
        // Ownership leaves the entry here; the proxy's ReqDownloadDoneProc takes the raw pointer
        // and deletes it.
        CDataProxy::getInstance()->ReqDownloadDoneProc(e.action.release(), answered ? 0 : -1);
    });
    request->onFailure([self](platform::HttpRequest &r) {
        auto id = static_cast<uint32_t>(r.userInfo().at("USER_DATA").intValue());
        ThreadSafeMutableDictionary::Entry e = self->tsRequestDictionary.popObjectForKey(id);
        if (!e.action) return;
        CDataProxy::getInstance()->ReqDownloadDoneProc(e.action.release(), -1);
    });
    // Stored before the start, because a handler that ran first would find no entry and drop the
    // answer.
    tsRequestDictionary.setObject({request, std::move(action)}, reqId);
    request->start();
}

void HttpRequestContext::cancelRequest(uint32_t reqId) {
    ThreadSafeMutableDictionary::Entry e = tsRequestDictionary.popObjectForKey(reqId);
    // An id that is unknown, already finished or already cancelled ends here with no effect.
    if (!e.action) return;
    e.action->cancelled = true;
    // The entry is already out of the dictionary, so a handler that this call sets off finds
    // nothing and returns without touching the action.
    e.request->cancel();
    // Destroys only the user object. The action and this reference to the request go when the
    // entry leaves scope.
    CDataProxy::DestoryRequestParams(e.action.get());
}

// ---- the proxy ----

CLock &CDataProxy::m_instanceAssister() {
    static CLock *lock = new CLock; // lives to the end of the process
    return *lock;
}

CDataProxy *CDataProxy::getInstance() {
    CLockGuard g(m_instanceAssister());
    // The check and the creation share one lock, so two threads making the first call cannot build
    // two proxies, and no caller gets the proxy before its context exists.
    if (!m_pDataProxyInstance) {
        m_pDataProxyInstance = new CDataProxy;
        g_reqContext = new HttpRequestContext;
        m_pDataProxyInstance->Init();
    }
    return m_pDataProxyInstance;
}

int CDataProxy::RegisterDataProxyObserver(_tagDataModuleEnum kind, IDataProxyCallBackTarget *observer) {
    CLockGuard g(observersLock_);
    m_observers.emplace(kind, observer); // a kind that has one keeps it
    return 0;
}

void CDataProxy::UnregisterDataProxyObserver(_tagDataModuleEnum kind) {
    // Called from inside a callback on the same thread, this returns at once, and the delivery in
    // progress still finishes with the old observer.
    CLockGuard g(observersLock_);
    m_observers.erase(kind);
}

uint32_t CDataProxy::requestFileData(const ReqFileParams &params) {
    if (params.url.empty()) return 0;
    // Each return of 0 leaves the user object untouched, so it remains the caller's to destroy.
    if (g_reqContext->requestExist(params.url) != 0) return 0;
    auto action = std::make_unique<ReqActionParamsType>();
    // isParse counts only for files: isFile and isParse give 3, isFile alone gives 1, and isFile
    // false gives 2 whatever isParse says.
    action->type = !params.isFile ? 2 : (params.isParse ? 3 : 1);
    if (params.hasFolder) {
        std::string folder = params.folder;
        // The slash is needed because the path is later built by joining folder and file name
        // directly: "subs" and "a.xml" become "subs/a.xml".
        if (!folder.empty() && folder.back() != '/') folder += '/';
        if (!folder.empty() && mw_ensure_path_exist(folder.c_str()) != 0) return 0;
        action->folder = folder;
        action->fileName = params.fileName;
    }
    action->url = params.url;
    action->userObject = params.userObject;
    action->tag = params.tag;
    action->moduleKind = params.moduleKind;
    // Incremented before use, so the first id is 1 and 0 stays free to mean that nothing was
    // started.
    action->reqId = ++m_lastReqId;
    const uint32_t reqId = action->reqId;
    g_reqContext->addHttpFileRequest(std::move(action));
    return reqId;
}

void CDataProxy::CannelRequest(uint32_t reqId) { g_reqContext->cancelRequest(reqId); }

void CDataProxy::DestoryRequestParams(ReqActionParamsType *action) {
    if (action && action->userObject) {
        action->userObject->Destruct();
        action->userObject = nullptr;
    }
}

void CDataProxy::ReqDownloadDoneProc(ReqActionParamsType *action, int result) {
    // Deletes the action on every way out, so observers may use the action pointer only during
    // their callbacks.
    std::unique_ptr<ReqActionParamsType> owned(action);
    if (!owned) return;
    // Held through all the callbacks below, so one slow observer delays deliveries of every kind,
    // as well as registration from other threads.
    CLockGuard g(observersLock_);
    auto it = m_observers.find(owned->moduleKind);
    if (it == m_observers.end() || !it->second) {
        DestoryRequestParams(owned.get());
        return;
    }
    // Copied out of the map because a callback may unregister this kind, which would invalidate
    // the iterator.
    IDataProxyCallBackTarget *observer = it->second;
    // Must be set before parsing, since the XML callbacks return 0 without forwarding anything
    // while the target is null.
    owned->target = observer;
    // Answers meant to be parsed go through the observer's XML callbacks
    // first, while its user object is still the request's: the saved file
    // when the answer went to one, else the answer bytes.
    if (result == 0 && (owned->type == 3 || owned->type == 4)) {
        const int outcome =
            !owned->folder.empty() && !owned->fileName.empty()
                ? parseXML((owned->folder + owned->fileName).c_str(), owned.get())
                : parseXMLBuffer(owned->data.data(), static_cast<uint32_t>(owned->dataLen), owned.get());
        observer->XmlDoneProc(owned->tag, owned->userObject, outcome);
    }
    // The result is that of the download: a failed parse is reported only through XmlDoneProc, and
    // 0 still arrives here. The proxy does not destroy the user object after a delivery, so that
    // falls to the observer's side.
    observer->ReqDownloadDoneProc(owned->reqId, owned->tag, owned.get(), result);
    if (result != 0 && owned->cancelled) observer->ReqCancelledProc(owned->reqId, owned->tag, owned->userObject);
}

} // namespace RHttpRequest
