// The data pump: the one object through which the logic modules fetch
// service files and post data to the service.
//
// It accepts file, stream and commit requests, keeps them in a request queue
// ordered by priority (commit 0, parsed file 1, stream 2, plain file 3; in
// order of acceptance within one priority), starts at most 20 at a time on
// the task manager's mini HTTP client, collects finished requests in a return
// queue and delivers them to the modules' callbacks on its single worker
// thread. Last-Modified times travel through a write queue into the
// last-modify store, so that the next request for a file is conditional.
// Requests can be tagged with an owner text and dropped by owner or by
// callback target: a dropped request's callbacks never run, also when it had
// already started.
//
// The worker turns in rotation to the request queue, the write queue and the
// return queue, one item per turn, sleeping 20 ms in a turn with nothing to
// do. All module callbacks of queued requests run on it.
#pragma once

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "egm/build_em/egm_interface.h"
#include "framework/CVDataPump/CDBHelper.h"
#include "framework/CVDataPump/CVDataPumpDef.h"
#include "framework/CVLMCommon/CLock.h"

namespace CVWX {

class CDataProxy {
public:
    static constexpr int kMaxOutstanding = 20;      // requests started and not yet delivered
    static constexpr unsigned kIdleSleepMs = 20;    // a turn with nothing to do sleeps this long
    static constexpr unsigned kFileTimeoutS = 30;   // file requests, whatever the record says
    static constexpr unsigned kBufferNodeSize = 16384;
    static constexpr int kFreshSeconds = 600;       // a plain file stored this recently is answered from disk

    // The single instance, made (worker started, store opened) on first use.
    static CDataProxy *getInstance();
    // The instance when it has been made, else null (makes nothing).
    static CDataProxy *existingInstance();
    virtual ~CDataProxy();

    // Owner text for the next accepted request (null or empty: none); with
    // once, or an empty owner, it tags one request only.
    void setReqOwner(const char *owner, bool once);

    // 0 when accepted, -1 for an empty address. Writes the If-Modified-Since
    // line it sends into params.extraHeaders.
    int requestFileData(RFParams &params);
    int requestStreamData(const RSParams &params); // 0
    int requestCommitData(const RCParams &params); // 0

    // Drops the owner's (the target's) requests: waiting ones are never
    // started, finished ones never delivered, running ones freed at their end
    // without delivery. Returns once no callback of theirs runs any more. A
    // target is any of a request's completion, XML or JSON targets, given as
    // that interface or as the whole object (a logic module).
    void discardRequestsByOwner(const char *owner);
    void discardRequestsByCBTarget(void *target);

    // The application-wide pre-parse target that sees every XML document the
    // pump parses and may reject it; a null target removes it. May be called
    // from any thread, also from the pre-parse target's own XmlDoneProc.
    void setAppPreParseParams(const XMLParams &params);
    // Parses a file (a buffer) at once on the calling thread into the
    // target's callbacks, ending with its XmlDoneProc. A file that is
    // missing gives -1; one that the pre-parse target rejects is deleted with
    // its store row.
    int parseXML(const char *fullPath, const XMLParams &params);
    int parseXML(char *buffer, unsigned length, const XMLParams &params);

    // Completes (finish 1) or undoes (finish 0) an interrupted decompression
    // of path from "<path>.cvtmp", when both files and "<path>.modify.dat"
    // exist. 1 when it acted, else 0.
    int checkAndContinueDecompress(const char *path, int finish);
    // Deletes the file and the store row of its key, so that the next
    // request for it is unconditional.
    void deleteBothFileAndRecord(const char *path);

    // The HTTP client's event callback (user data: the queued request).
    static int32_t downloadCallBack(t_egm_http_call_back *event);

    static std::string getFullPathInParam(const RFParams &params);
    static std::string getTmpFileName(const RFParams &params);
    // The store key of a path: its part below the application's home.
    static std::string storeKey(const std::string &path);

    bool storeIsOpen() const { return m_dbHelper.isOpen(); }
    // Requests the worker has started, and turns it has made (for
    // diagnostics and tests).
    uint64_t startedCount() const { return m_started.load(); }
    uint64_t turnCount() const { return m_turns.load(); }
    // True while the worker sleeps with nothing queued and no request in
    // flight, until a request, an answer or a write arrives.
    bool isResting();

private:
    using Queue = std::multimap<int, _RAParamsType *>;

    CDataProxy();
    int initInstance();
    static void *threadCallBack(void *arg);
    void doThread();

    void acceptRequest(_RAParamsType *record, bool toReturnQueue);
    void pushBackRequestQueue(_RAParamsType *record);
    bool getRequestQueueItem(_RAParamsType **record);
    void removeFromRequestQueue(const _RAParamsType *record);
    void pushBackReturnQueue(_RAParamsType *record);
    _RAParamsType *popFrontReturnQueue();
    void pushBackWriteQueue(_LAST_MODIFY_RECORD *record);
    _LAST_MODIFY_RECORD *removeFrontWriteQueue();
    static void cleanUpMemory(_RAParamsType *record) { delete record; }
    void discardWhere(bool (*match)(const _RAParamsType &, const void *), const void *what);

    // Worker turns.
    bool requestTurn(int &outstanding);
    bool writeTurn();
    bool returnTurn(int &outstanding);

    // Starting; false when the HTTP client refused the request.
    bool startFileRequest(_RAParamsType *record);
    bool startStreamRequest(_RAParamsType *record);
    bool startCommitRequest(_RAParamsType *record);

    int doDownLoad(t_egm_http_call_back *event);
    void onFileEvent(_RAParamsType *record, t_egm_http_call_back *event);
    void onBufferEvent(_RAParamsType *record, SBBuffers &buffers, t_egm_http_call_back *event);

    void deliverFile(_RAParamsType *record);
    void deliverStream(_RAParamsType *record);
    void deliverCommit(_RAParamsType *record);
    void parseJSON(const char *text, size_t length, int reqId, IJSONCBTarget *target, bool *ok);
    void storeLastModified(const std::string &key, const char *lastModified);
    void writeRecord(const _LAST_MODIFY_RECORD &record);

    std::string m_owner;
    bool m_ownerOnce = true;
    std::mutex m_ownerLock;
    pthread_t m_thread{};
    bool m_threadStarted = false;
    Queue m_reqQueue;
    CLock m_reqLock;
    Queue m_retQueue;
    CLock m_retLock;
    std::deque<_LAST_MODIFY_RECORD *> m_writeQueue;
    CLock m_writeLock;
    // Held while an answer is delivered and while requests are discarded, so
    // that a discard returns only when no callback of the dropped requests
    // runs any more. Taken before (never inside) the three queue locks.
    CLock m_deliverLock;
    std::atomic<bool> m_running{false};
    int m_discardedCount = 0;
    CDBHelper m_dbHelper;
    std::atomic<uint64_t> m_started{0};
    std::atomic<uint64_t> m_turns{0};
    // The worker's rest: every push into a queue (and the stop) notes work
    // and wakes it.
    void noteWork();
    bool queuesEmpty();
    std::mutex m_restLock;
    std::condition_variable m_restCond;
    bool m_work = false;
    bool m_resting = false;

    static CDataProxy *m_pDataProxyInstance;
    static CLock m_instanceAssister;
    static std::mutex m_preParseLock;
    static std::shared_ptr<const XMLParams> m_pPreParseParams;
};

} // namespace CVWX
