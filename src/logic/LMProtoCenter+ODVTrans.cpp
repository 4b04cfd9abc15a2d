// The desktop-player transfer requests: the transfer page starts and stops
// the proxy server and the announcement, counts the announced files and
// clears or cancels the list; the answers do the module's main-thread work
// for records it posted from the download engine's thread (replies to the
// player, starting, resuming and pausing downloads, closing sessions) and
// free each record.
#include <chrono>
#include <memory>

#include "framework/CV/CVProtoCenter.h"
#include "framework/CVLogic/CVModuleManager.h"
#include "logic/CODVTrans.h"
#include "logic/LMProtoCenter.h"
#include "platform/foundation/run_loop.h"
#include "platform/foundation/strings.h"

using platform::Array;
using platform::Value;

namespace {

CODVTrans *odv() { return CVWX::cv_getModule<CODVTrans>(CODVTrans::kModuleId); }

// The record an answer carries, taken over by the answer method.
template <class T> std::unique_ptr<T> pcODVTransRecordOf(const Value &param) {
    return std::unique_ptr<T>(static_cast<T *>(const_cast<void *>(cv_recordAddressOf(param))));
}

Value startODVTransServer(platform::Object &, const Value &) {
    CODVTrans *m = odv();
    return Value(m ? m->startODVServer() : 0);
}

Value startMuticastClient(platform::Object &, const Value &) {
    CODVTrans *m = odv();
    return Value(m ? m->startMulticastClient() : 0);
}

Value stopMuticastClient(platform::Object &, const Value &) {
    CODVTrans *m = odv();
    return Value(m ? m->stopMulticastClient() : 0);
}

Value stopODVTransServer(platform::Object &, const Value &) {
    CODVTrans *m = odv();
    return Value(m ? m->stopODVServer() : 0);
}

Value getODVFileCount(platform::Object &, const Value &) {
    return Value(odv() ? CODVTrans::getFileListCount() : 0u);
}

// The page only asks whether an index exists: an empty array, or nil.
Value getODVFileByIndex(platform::Object &, const Value &param) {
    if (!odv() || !param.isNumber() || param.intValue() < 0) return Value();
    if (static_cast<uint64_t>(param.intValue()) >= CODVTrans::getFileListCount()) return Value();
    return Value(Array{});
}

Value cancelODVFileList(platform::Object &, const Value &) {
    if (CODVTrans *m = odv()) {
        m->cancelAllDownloadFile();
        CODVTrans::clearFileList();
    }
    return Value();
}

Value clearODVFileList(platform::Object &, const Value &) {
    if (odv()) CODVTrans::clearFileList();
    return Value();
}

Value rspStartDownloadFileList(platform::Object &, const Value &param) {
    auto r = pcODVTransRecordOf<ODVPCInfoReq>(param);
    if (!r) return Value();
    const std::string host = platform::isValidUtf8(r->hostName) ? r->hostName : std::string();
    return Value(Array{Value(r->fileCount), Value(host), Value(r->isStart)});
}

Value rspResponseToODV(platform::Object &, const Value &param) {
    auto r = pcODVTransRecordOf<ODVResponesParam>(param);
    if (r)
        if (CODVTrans *m = odv()) m->sendHttpRespones(*r);
    return Value();
}

Value rspStartDownloadBySessionID(platform::Object &, const Value &param) {
    auto r = pcODVTransRecordOf<ODVStarDownloadParam>(param);
    if (r)
        if (CODVTrans *m = odv()) {
            // The new task waits paused until the player's upload begins.
            const std::string name = m->startDownloadFile(*r);
            m->stopDownloadFile(name);
        }
    return Value();
}

Value rspResumeDownloadBySessionID(platform::Object &, const Value &param) {
    auto r = pcODVTransRecordOf<ODVStarDownloadParam>(param);
    if (r)
        if (CODVTrans *m = odv()) m->resumeDownloadFile(r->sessionId);
    return Value();
}

Value rspGetDownloadStaues(platform::Object &, const Value &param) {
    auto r = pcODVTransRecordOf<ODVFileCidStaues>(param);
    if (r)
        if (CODVTrans *m = odv()) m->getFileDownloadStaues(r->cid, r->session);
    return Value();
}

Value rspStopDownloadTask(platform::Object &, const Value &param) {
    auto r = pcODVTransRecordOf<ODVFileCidStaues>(param);
    if (r)
        if (CODVTrans *m = odv()) m->stopDownloadFile(r->fileName);
    return Value();
}

Value rspDeleteDownloadTask(platform::Object &, const Value &param) {
    auto r = pcODVTransRecordOf<ODVFIleInfo>(param);
    if (r)
        if (CODVTrans *m = odv()) m->deleteLocalMovie(r->fileName);
    return Value();
}

Value rspCloseSession(platform::Object &, const Value &param) {
    auto r = pcODVTransRecordOf<ODVResponesParam>(param);
    if (r)
        if (CODVTrans *m = odv()) m->closeODVServer(r->session);
    return Value();
}

// The stopped server lets its port go once the engine has cancelled its
// listening socket; until then a start is refused. The start is tried again
// every 100 ms, for at most 5 s.
constexpr int kRestartTries = 50;

void startServerAgain(int tries) {
    CODVTrans *m = odv();
    if (m == nullptr || m->startODVServer() == 0 || tries >= kRestartTries) return;
    platform::RunLoop::main().addTimer(std::chrono::milliseconds(100), false,
                                       [tries] { startServerAgain(tries + 1); });
}

Value rspRestartServer(platform::Object &, const Value &) {
    if (CODVTrans *m = odv()) {
        m->stopODVServer();
        startServerAgain(1);
    }
    return Value();
}

Value rspRefreshLocal(platform::Object &, const Value &) { return Value(); }

Value rspUsedSpace(platform::Object &, const Value &param) {
    auto r = pcODVTransRecordOf<ODVFileCidStaues>(param);
    if (r)
        if (CODVTrans *m = odv()) m->getAllTaskNeedSpace(r->session);
    return Value();
}

} // namespace

void LMProtoCenter_registerODVTrans(platform::Class &c) {
    struct Entry {
        const char *sel;
        Value (*fn)(platform::Object &, const Value &);
        bool returnsValue;
    };
    static const Entry entries[] = {
        {"startODVTransServer", &startODVTransServer, true},
        {"startMuticastClient", &startMuticastClient, true},
        {"stopMuticastClient", &stopMuticastClient, true},
        {"stopODVTransServer", &stopODVTransServer, true},
        {"getODVFileCount", &getODVFileCount, true},
        {"getODVFileByIndex:", &getODVFileByIndex, true},
        {"cancelODVFileList:", &cancelODVFileList, false},
        {"clearODVFileList:", &clearODVFileList, false},
        {"rspStartDownloadFileList:", &rspStartDownloadFileList, true},
        {"rspResponseToODV:", &rspResponseToODV, true},
        {"rspStartDownloadBySessionID:", &rspStartDownloadBySessionID, true},
        {"rspResumeDownloadBySessionID:", &rspResumeDownloadBySessionID, true},
        {"rspGetDownloadStaues:", &rspGetDownloadStaues, true},
        {"rspStopDownloadTask:", &rspStopDownloadTask, true},
        {"rspDeleteDownloadTask:", &rspDeleteDownloadTask, true},
        {"rspCloseSession:", &rspCloseSession, true},
        {"rspRestartServer:", &rspRestartServer, true},
        {"rspRefreshLocal:", &rspRefreshLocal, true},
        {"rspUsedSpace:", &rspUsedSpace, true},
    };
    for (const Entry &e : entries) c.addMethod(platform::Selector(e.sel), {e.fn, e.returnsValue});
}
