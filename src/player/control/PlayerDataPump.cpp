#include "player/control/PlayerDataPump.h"

#include <json/json.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>

#include "common/common/url.h"
#include "platform/foundation/json_reader.h"
#include "platform/foundation/service_hosts.h"
#include "player/control/PlayerControl.h"

namespace {

// Reads one element of "sublist"; throws (through jsoncpp) on a member of
// an unexpected type.
ONLINE_SUBTITLE_ITEM_S ReadItem(const Json::Value &e)
{
    ONLINE_SUBTITLE_ITEM_S item;
    item.Scid = e["scid"].asString();
    item.Sname = e["sname"][0].asString();
    item.Language = e["language"][0].asString();
    item.Display = e["display"].asString();
    item.Surl = e["surl"][0].asString();
    item.Svote = e["svote"].asInt();
    item.Roffset = static_cast<int64_t>(std::trunc(e["roffset"][0].asDouble()));
    return item;
}

} // namespace

bool ParseOnlineSubtitleAnswer(const char *text, size_t length, ONLINE_SUBTITLE_CONTEXT_S &context)
{
    Json::CharReaderBuilder builder;
    builder["allowComments"] = true;
    builder["collectComments"] = true;
    Json::Value root;
    if (text == nullptr || !platform::readJSON(std::string_view(text, length), builder, &root))
        return false;
    try {
        const Json::Value &autoload = root["autoload"];
        context.AutoLoad = !autoload.isNull() && autoload.asBool();
        const Json::Value &list = root["sublist"];
        if (list.isNull())
            return true;
        for (Json::ArrayIndex i = 0; i < list.size(); ++i) {
            const Json::Value &e = list[i];
            if (e["scid"].isNull())
                continue;
            if (e["sname"].size() > 1)
                continue;
            context.Items.push_back(ReadItem(e));
        }
    } catch (const Json::Exception &) {
        // A member of an unexpected type: the items read so far stay.
    }
    return true;
}

namespace {

// The data proxy keeps one observer per data-module kind, and a second
// controller's pump must neither take the first one's answers nor end its
// registration. So one router observes the kind for the whole process and
// hands each answer to the pump whose request it is.
class SubtitleAnswerRouter : public RHttpRequest::IDataProxyCallBackTarget {
public:
    static SubtitleAnswerRouter &instance()
    {
        static SubtitleAnswerRouter *router = [] {
            auto *r = new SubtitleAnswerRouter;  // lives as long as the process
            RHttpRequest::CDataProxy::getInstance()->RegisterDataProxyObserver(kOnlineSubtitleDataModule, r);
            return r;
        }();
        return *router;
    }
    // Starts the request for the pump; 0 when the proxy refused it. The
    // answer cannot be handed on before the pump is known for it.
    template <class Started>
    uint32_t request(const RHttpRequest::ReqFileParams &params, CPlayerDataPump *pump, Started started)
    {
        std::lock_guard<std::recursive_mutex> g(lock_);
        const uint32_t id = RHttpRequest::CDataProxy::getInstance()->requestFileData(params);
        if (id != 0) {
            pumps_[id] = pump;
            started(id);
        }
        return id;
    }
    // Forgets the pump's requests; waits for an answer being handed to it.
    void remove(CPlayerDataPump *pump)
    {
        std::lock_guard<std::recursive_mutex> g(lock_);
        for (auto it = pumps_.begin(); it != pumps_.end();)
            it = it->second == pump ? pumps_.erase(it) : std::next(it);
    }
    void ReqDownloadDoneProc(uint32_t reqId, int tag, RHttpRequest::ReqActionParamsType *action, int result) override
    {
        std::lock_guard<std::recursive_mutex> g(lock_);
        const auto it = pumps_.find(reqId);
        if (it == pumps_.end()) {
            if (action != nullptr)
                RHttpRequest::CDataProxy::DestoryRequestParams(action);
            return;
        }
        CPlayerDataPump *pump = it->second;
        pumps_.erase(it);
        pump->ReqDownloadDoneProc(reqId, tag, action, result);
    }

private:
    std::recursive_mutex lock_;
    std::map<uint32_t, CPlayerDataPump *> pumps_;
};

} // namespace

CPlayerDataPump::CPlayerDataPump(CPlayerControl *owner) : m_owner(owner)
{
    SubtitleAnswerRouter::instance();
    m_context.AutoLoad = false;
}

CPlayerDataPump::~CPlayerDataPump()
{
    SubtitleAnswerRouter::instance().remove(this);
    std::vector<uint32_t> pending;
    {
        std::lock_guard<std::mutex> g(m_lock);
        pending = m_pendingIds;
    }
    for (uint32_t id : pending)
        RHttpRequest::CDataProxy::getInstance()->CannelRequest(id);
}

std::string CPlayerDataPump::ConstructRequestUrl(const std::string &name, const std::string &key)
{
    if (name.size() > 256 || key.size() < 2)
        return std::string();
    std::string host = platform::serviceHost(platform::ServiceHostKind::SubtitleMatch);
    if (host.find(':') == std::string::npos)
        host += ":8000";
    char encoded[1024] = {};
    url_object_encode_ex(name.c_str(), encoded, sizeof encoded);
    std::string url = "http://" + host + "/submatch/";
    url += key.substr(0, 2) + "/" + key.substr(key.size() - 2) + "/" + key + ".js";
    url += "?name=";
    url += encoded;
    url += "&odvver=10000";
    return url;
}

int CPlayerDataPump::ReqOnlineSubtitle(const std::string &name, const std::string &, const std::string &key)
{
    const std::string url = ConstructRequestUrl(name, key);
    if (url.empty())
        return -1;
    auto *user = new REQ_SUB_PARAMS_T;
    user->Key = key;
    user->Key2 = key;
    RHttpRequest::ReqFileParams params;
    params.timeout = 5;
    params.moduleKind = kOnlineSubtitleDataModule;
    params.userObject = user;
    params.tag = 0;
    params.url = url;
    // The proxy owns the user object once it has taken the request. The id
    // is recorded before its answer can arrive (same lock order as the answer:
    // the router's, then the pump's).
    const uint32_t id = SubtitleAnswerRouter::instance().request(params, this, [this](uint32_t started) {
        std::lock_guard<std::mutex> g(m_lock);
        m_pendingIds.push_back(started);
    });
    if (id == 0) {
        user->Destruct();
        return -1;
    }
    m_context.Items.clear();
    return 0;
}

void CPlayerDataPump::cleanOnlineSubtitleArray()
{
    m_context.AutoLoad = false;
    m_context.Items.clear();
}

void CPlayerDataPump::ReqDownloadDoneProc(uint32_t reqId, int tag, RHttpRequest::ReqActionParamsType *action,
                                          int result)
{
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_pendingIds.erase(std::remove(m_pendingIds.begin(), m_pendingIds.end(), reqId), m_pendingIds.end());
    }
    // The request's object is not read back; the proxy leaves a delivered
    // one to its observer, so it ends here.
    if (action != nullptr && action->userObject != nullptr) {
        action->userObject->Destruct();
        action->userObject = nullptr;
    }
    if (tag != 0)
        return;
    // The answer is read here, on the data proxy's thread, into a context of
    // its own; the controller takes it on the main thread.
    ONLINE_SUBTITLE_CONTEXT_S context;
    if (result == 0 && action != nullptr && !action->data.empty())
        ParseOnlineSubtitleAnswer(action->data.data(), static_cast<size_t>(std::max(action->dataLen, 0)), context);
    m_owner->HandOnlineSubtitles(std::move(context));
}
