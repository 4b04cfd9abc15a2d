// CAds, logic module 17: the two advertising lists.
//
// The recommend list "rcmmd_ads.xml" is fetched for the recommend module,
// which merges its entries into the recommend rows: at its own hand-over
// when the list came first, through CRcmmd::addAdsRcmmdDate when the list
// comes later (unless the recommend page has marked the advertising as
// finished). The list is parsed aside and published whole under a lock.
//
// The before-movie list (advertising position 1448) is asked for by player
// control through IMovieInfoHost::ReqBeforeBatchAds and answered once per
// request on the main thread with "rspGotBeforeBatchAds:". A player request
// arms a 5-second time-out on the main run loop and clears the answered
// flag; whichever comes first, the end of the list on the pump's worker or
// the time-out on the main thread, takes it with an atomic exchange and
// answers, and the other is dropped. A detail page's request (player id -1,
// ReqDetailBatchAds) is a path of its own: no guest, no time-out, answered
// with "rspGotBeforeBatchAdsInDetail:", and it touches neither the player's
// guest nor its request, so a page asking while a player waits leaves the
// player its answer.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "framework/CVDataPump/CVDataPumpDef.h"
#include "framework/CVLogic/CVModuleManager.h"
#include "logic/IMovieInfoHost.h"

// One advertisement of the recommend page.
struct RcmmdAds {
    int32_t index = 0;
    int64_t ad_id = 0;
    int32_t ad_pos = 0;
    int32_t action = 0;
    int32_t sdk_company = 0;
    std::string ad_url;
    std::string title;
    std::string short_intro;
    std::string poster_url;
    std::string ad_click_tj_url;
    std::string ad_other_tj_url;
    std::string ad_other_tj_click_url;
    bool is_ad_info = true;
};

// The recommend module's side of the recommend list.
class IAdsTarget {
public:
    virtual void rspRcmmdAds(int32_t result, const std::vector<RcmmdAds> *ads) = 0;

protected:
    ~IAdsTarget() = default;
};

// One before-movie request: the answer record and its parse state. It is
// posted with the answer; the category's answer method frees it.
struct BatchAdsRequest {
    ReqBeforeBatchAdsParams params;
    int32_t slot = 0;          // the entry "ad_info" fills
    bool inEntry = false;      // inside an "ad_info"
};

enum {
    ADS_KIND_RCMMD = 0,
    ADS_KIND_BATCH = 1,
};

class CAds : public IMovieInfoHost, public CVWX::IXmlCBTarget, public CVWX::IRDCBTarget, public CVWX::ICVModule {
public:
    static constexpr const char *kBatchOwner = "playerControlerBeforeBacthAds";
    static constexpr const char *kDetailOwner = "detailBeforeBatchAds";
    static constexpr uint32_t kTimeOutTimerId = 0x4164; // the time-out's timer on the main run loop
    static constexpr double kTimeOutSeconds = 5.0;

    CAds() = default;
    ~CAds() override;
    CAds(const CAds &) = delete;
    CAds &operator=(const CAds &) = delete;

    int32_t initModule() override { return 0; }
    int32_t uninitModule() override { return 0; }

    int ReqBeforeBatchAds(const ReqBeforeBatchAdsParams &params, IMovieInfoGuest *guest) override;
    void discardRequestBatchAds() override;
    // The detail page's before-movie list.
    int ReqDetailBatchAds(const ReqBeforeBatchAdsParams &params);

    void RDDoneProc(int kind, void *context, int result) override;
    int XmlNodeProc(int kind, void *param, void *parentContext, int parentTag, int depth, const char *name,
                    void **context, int *tag) override;
    int XmlAttrProc(int kind, void *param, void *context, int tag, int depth, const char *name,
                    const char *value) override;
    int XmlValueProc(int kind, void *param, void *context, int tag, int depth, const char *text) override;
    int XmlNodeEndProc(int kind, void *param, void *context, int tag, int depth, const char *name) override;
    int XmlDoneProc(int kind, void *param, int result) override;

    void reqRcmmdAds(IAdsTarget *target);
    // A copy of the recommend list of the last fetch.
    std::vector<RcmmdAds> getRcmmdAds() const;
    void rspRcmmdAds(int32_t) {}
    bool isRcmmdAdsFinished() const { return m_rcmmdAdsFinished.load(); }
    void setRcmmdAdsFinished() { m_rcmmdAdsFinished.store(true); }

    // The before-movie address of a request (no side effects).
    static std::string batchAdsAddress(const ReqBeforeBatchAdsParams &params);

    // Main thread: hands an answer to the guest when it accepts the player id.
    void GotBeforeBatchAdsInMainThread(ReqBeforeBatchAdsParams *params);
    void playerAdTimeOut(int32_t);
    void addTimer();

private:
    void requestBatch(const ReqBeforeBatchAdsParams &params, const char *owner);
    void answerBatch(BatchAdsRequest *req, int32_t result);
    bool untrack(BatchAdsRequest *req);

    mutable std::mutex m_adsLock;
    std::vector<RcmmdAds> m_rcmmdAds;     // published list
    std::vector<RcmmdAds> m_parsingAds;   // list being parsed (worker only)
    bool m_parsingEntry = false;
    IAdsTarget *m_adsTarget = nullptr;
    std::atomic<bool> m_rcmmdAdsFinished{false};

    IMovieInfoGuest *m_batchGuest = nullptr; // main thread
    int32_t m_playerControllerId = 0;
    std::atomic<bool> m_isFinishPlayerAds{true}; // the current before-movie request has been answered

    std::mutex m_outstandingLock;
    std::set<BatchAdsRequest *> m_outstanding; // handed to the pump, not yet answered
};
