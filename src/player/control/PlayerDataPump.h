// CPlayerDataPump: the controller's client of the online subtitle match
// service. It asks the service, through the player's HTTP data proxy, for
// the subtitles of a media file (its content id and title) and reads the
// JSON answer into a list of online subtitles for the controller.
//
// The answers of the match requests (data-module kind 19) reach the pump
// that asked, through one observer of the kind for the whole process: a
// second controller's pump neither takes them nor ends that observer.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "framework/DataProxy/DataProxy.h"

class CPlayerControl;

// The data-module kind of the online subtitle answers.
constexpr RHttpRequest::_tagDataModuleEnum kOnlineSubtitleDataModule =
    static_cast<RHttpRequest::_tagDataModuleEnum>(19);

// One subtitle of the match answer.
struct ONLINE_SUBTITLE_ITEM_S {
    std::string Scid;
    std::string Sname;
    std::string Language;
    std::string Display;
    std::string Surl;
    int Svote = 0;
    int64_t Roffset = 0;
};

struct ONLINE_SUBTITLE_CONTEXT_S {
    bool AutoLoad = false;
    std::vector<ONLINE_SUBTITLE_ITEM_S> Items;
};

// The caller's object of a match request (owned by the data proxy).
struct REQ_SUB_PARAMS_T : public RHttpRequest::Destructable {
    std::string Key;
    std::string Key2;
};

// Reads a match answer into context: "autoload" and the usable "sublist"
// items in order. False when the text is not JSON; a member of an
// unexpected type ends the reading with the items read so far kept.
bool ParseOnlineSubtitleAnswer(const char *text, size_t length, ONLINE_SUBTITLE_CONTEXT_S &context);

class CPlayerDataPump : public RHttpRequest::IDataProxyCallBackTarget {
public:
    explicit CPlayerDataPump(CPlayerControl *owner);
    ~CPlayerDataPump() override;
    CPlayerDataPump(const CPlayerDataPump &) = delete;
    CPlayerDataPump &operator=(const CPlayerDataPump &) = delete;

    // 0 when the request was handed to the data proxy, else -1.
    int ReqOnlineSubtitle(const std::string &name, const std::string &homePath, const std::string &key);
    // The match address, empty when none can be built.
    static std::string ConstructRequestUrl(const std::string &name, const std::string &key);
    void cleanOnlineSubtitleArray();

    void ReqDownloadDoneProc(uint32_t reqId, int tag, RHttpRequest::ReqActionParamsType *action,
                             int result) override;

    size_t PendingCount()
    {
        std::lock_guard<std::mutex> g(m_lock);
        return m_pendingIds.size();
    }
    ONLINE_SUBTITLE_CONTEXT_S &Context() { return m_context; }

private:
    std::mutex m_lock;  // the pending ids: the answers arrive on the data proxy's thread
    std::vector<uint32_t> m_pendingIds;
    ONLINE_SUBTITLE_CONTEXT_S m_context;
    CPlayerControl *m_owner;
};
