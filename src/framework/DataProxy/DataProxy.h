// The player library's HTTP data proxy: requests started at once over the
// platform's HTTP client (no queue), a second request for an address that
// is still running refused, each finished request handed to the one
// observer of its data-module kind, and running requests cancelled by id.
//
// Handlers, and so ReqDownloadDoneProc and the observers' callbacks, run on
// the HTTP client's loading thread. A request cancelled by id reaches
// nobody: the proxy frees its action and destroys its user object. Answers
// of the parsed kinds (3 and 4) go through the observer's XML callbacks,
// then XmlDoneProc with the outcome, before ReqDownloadDoneProc.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/xml/xml_service.h"

namespace platform {
class HttpRequest;
}

namespace RHttpRequest {

// Data-module kinds select the observer of an answer (19 the online
// subtitles, 20 the default kind).
enum _tagDataModuleEnum : int {};
constexpr _tagDataModuleEnum kDefaultDataModule = static_cast<_tagDataModuleEnum>(20);

// Base of a caller's object handed through a request; Destruct deletes it.
class Destructable {
public:
    virtual void Destruct() { delete this; }
    virtual ~Destructable() = default;
};

// A recursive mutex.
class CLock {
public:
    CLock();
    ~CLock();
    CLock(const CLock &) = delete;
    CLock &operator=(const CLock &) = delete;
    void Lock() { pthread_mutex_lock(&mutex_); }
    void Unlock() { pthread_mutex_unlock(&mutex_); }

private:
    pthread_mutex_t mutex_;
};

class CLockGuard {
public:
    explicit CLockGuard(CLock &l) : lock_(l) { lock_.Lock(); }
    ~CLockGuard() { lock_.Unlock(); }

private:
    CLock &lock_;
};

// XML parsing over the runtime's XML service with four callbacks.
class CXMLParser {
public:
    XML_NODE_START_HANDLER nodeProc = nullptr;
    XML_NODE_END_HANDLER nodeEndProc = nullptr;
    XML_ATTR_HANDLER attrProc = nullptr;
    XML_TEXT_HANDLER valueProc = nullptr;
    // The file at path; the XML service's outcome (0 for a whole document).
    int parse(const char *path, uint32_t len, void *userData);
    // len bytes of memory as a whole document.
    int parseBuffer(const char *buffer, uint32_t len, void *userData);
};

struct ReqFileParams {
    bool isFile = true;
    bool isParse = false;
    bool hasFolder = false;
    int timeout = 10; // not used: every request has the action's time-out
    _tagDataModuleEnum moduleKind = kDefaultDataModule;
    Destructable *userObject = nullptr;
    int tag = -1;
    std::string url;
    std::string folder;
    std::string fileName;
};

class IDataProxyCallBackTarget;

// One running request. data holds the answer bytes followed by a zero byte
// (dataLen does not count it), so a text answer reads as a C string.
struct ReqActionParamsType {
    int type = 0; // 1 file, 2 in memory, 3 file parsed as XML, 4 commit
    std::vector<char> data;
    int dataLen = 0;
    int tag = -1;
    Destructable *userObject = nullptr;
    _tagDataModuleEnum moduleKind = kDefaultDataModule;
    uint32_t reqId = 0;
    std::string postBody;
    bool cancelled = false;
    int timeout = 10;
    IDataProxyCallBackTarget *target = nullptr;
    std::string url;
    std::string folder; // ends with "/"
    std::string fileName;
};

// Observers. The XML operations get the action's tag and user object first.
class IDataProxyCallBackTarget {
public:
    virtual ~IDataProxyCallBackTarget() = default;
    virtual void ReqDownloadDoneProc(uint32_t /*reqId*/, int /*tag*/, ReqActionParamsType * /*action*/,
                                     int /*result*/) {}
    virtual void ReqCancelledProc(uint32_t /*reqId*/, int /*tag*/, Destructable * /*userObject*/) {}
    virtual int XmlNodeProc(int /*tag*/, Destructable * /*userObject*/, void * /*parentContext*/, int /*parentTag*/,
                            int /*depth*/, const char * /*name*/, void ** /*context*/, int * /*nodeTag*/) {
        return 0;
    }
    virtual int XmlNodeEndProc(int /*tag*/, Destructable * /*userObject*/, void * /*context*/, int /*nodeTag*/,
                               int /*depth*/, const char * /*name*/) {
        return 0;
    }
    virtual int XmlAttrProc(int /*tag*/, Destructable * /*userObject*/, void * /*context*/, int /*nodeTag*/,
                            int /*depth*/, const char * /*name*/, const char * /*value*/) {
        return 0;
    }
    virtual int XmlValueProc(int /*tag*/, Destructable * /*userObject*/, void * /*context*/, int /*nodeTag*/,
                             int /*depth*/, const char * /*text*/) {
        return 0;
    }
    virtual int XmlDoneProc(int /*tag*/, Destructable * /*userObject*/, int /*result*/) { return 0; }
};

// Running requests by id, each with its action; every access under the lock.
class ThreadSafeMutableDictionary {
public:
    struct Entry {
        std::shared_ptr<platform::HttpRequest> request;
        std::unique_ptr<ReqActionParamsType> action;
    };
    void setObject(Entry entry, uint32_t key);
    void removeObjectForKey(uint32_t key);
    bool objectForKey(uint32_t key) const;
    // Takes the entry out of the dictionary: whoever takes it (the answer
    // or a cancellation) owns the action.
    Entry popObjectForKey(uint32_t key);
    // The id of the first running request of that address, 0 for none.
    uint32_t requestExist(const std::string &url) const;

private:
    mutable CLock lock;
    std::map<uint32_t, Entry> _dicRequests;
};

class HttpRequestContext {
public:
    uint32_t requestExist(const std::string &url) const { return tsRequestDictionary.requestExist(url); }
    // A GET: to folder + fileName when both are set, else into memory; the
    // header "Accepts-Encoding: gzip"; 200 and 304 are answers (result 0).
    void addHttpFileRequest(std::unique_ptr<ReqActionParamsType> action);
    // A POST of postBody (ASCII; other characters become "?"), with its
    // "Content-Length"; only 200 is an answer.
    void addHttpCommitRequest(std::unique_ptr<ReqActionParamsType> action);
    // Ends a running request: it reaches no observer; its action is freed
    // and its user object destroyed.
    void cancelRequest(uint32_t reqId);
    size_t runningCount() const;

private:
    void start(std::unique_ptr<ReqActionParamsType> action, bool commit);
    ThreadSafeMutableDictionary tsRequestDictionary;
};

extern HttpRequestContext *g_reqContext;

class CDataProxy {
public:
    static CDataProxy *getInstance();
    virtual ~CDataProxy() = default;

    int Init() { return 0; }
    int RegisterDataProxyObserver(_tagDataModuleEnum kind, IDataProxyCallBackTarget *observer);
    // Waits for a delivery to that observer in progress on another thread.
    void UnregisterDataProxyObserver(_tagDataModuleEnum kind);
    // The request's id, or 0 when nothing was started (empty address, the
    // same address still running, a folder that cannot be made).
    uint32_t requestFileData(const ReqFileParams &params);
    void CannelRequest(uint32_t reqId);
    // A finished request: to the kind's observer, or dropped with its user
    // object destroyed. Frees the action.
    void ReqDownloadDoneProc(ReqActionParamsType *action, int result);

    // The element callbacks of an action's answer, forwarded to its target.
    static int parseXML(const char *path, ReqActionParamsType *action);
    static int parseXMLBuffer(const char *buffer, uint32_t len, ReqActionParamsType *action);
    static void DestoryRequestParams(ReqActionParamsType *action);

private:
    CDataProxy() = default;
    static CXMLParser forwardingParser();

    CLock observersLock_; // held while an observer is called
    std::map<_tagDataModuleEnum, IDataProxyCallBackTarget *> m_observers;
    std::atomic<uint32_t> m_lastReqId{0};

    static CDataProxy *m_pDataProxyInstance;
    static CLock &m_instanceAssister();
};

} // namespace RHttpRequest
