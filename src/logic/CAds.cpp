/*
 * Fetches two XML advertising lists through the data pump and parses them in callbacks that tell
 * the lists apart by kind. A node callback turns an element name into a tag, and the attribute,
 * text and end callbacks act on that tag. The recommend list builds up in members and is swapped
 * in under a lock when parsing ends. A before-movie request carries its own record, tracked in a
 * set from before the pump gets it until it is answered or discarded, and removal from that set
 * decides who may touch it.
 */
#include "logic/CAds.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string_view>

#include "egm/build_em/egm_interface.h"
#include "framework/CV/CVProtoCenter.h"
#include "framework/CVDataPump/CDataProxy.h"
#include "framework/CVLogic/CVLogicKits.h"
#include "logic/CRcmmd.h"
#include "logic/LMAnswer.h"
#include "logic/LMUrlKit.h"

namespace {

// The two lists use separate ranges, so a tag of one never equals a tag of the other. Unknown
// elements get AD_NONE, which the attribute, text and end callbacks ignore.
enum AdsTag : int {
    AD_NONE = 0,
    // "rcmmd_ads.xml"
    AD_ENTRY,
    AD_AD_URL,
    AD_TITLE,
    AD_SHORT_INTRO,
    AD_POSTER,
    AD_CLICK_TJ,
    AD_OTHER_TJ,
    AD_OTHER_TJ_CLICK,
    // the before-movie list
    AD_B_AD_INFO = 100,
    AD_B_AD_URL,
    AD_B_PLAY_URL,
    AD_B_CLICK_TJ,
    AD_B_CLICK_OUT_TJ,
    AD_B_OTHER_TJ,
    AD_B_START_PV,
    AD_B_START_PV3,
    AD_B_START_LINK,
    AD_B_THIRD_CLICK,
};

// An element of "rcmmd_ads.xml": each field has a plain and an "rmd_" name.
int rcmmdTag(std::string_view n) {
    // Matched before the prefix is cut because this pair differs by more than "rmd_":
    // "rmd_url_poster" would become "url_poster", which no later test knows.
    if (n == "url_big_poster" || n == "rmd_url_poster") return AD_POSTER;
    if (n.substr(0, 4) == "rmd_") n.remove_prefix(4);
    if (n == "ad_info") return AD_ENTRY;
    if (n == "ad_url") return AD_AD_URL;
    if (n == "title") return AD_TITLE;
    if (n == "short_intro") return AD_SHORT_INTRO;
    if (n == "ad_click_tj_url") return AD_CLICK_TJ;
    if (n == "ad_other_tj_url") return AD_OTHER_TJ;
    if (n == "ad_other_tj_click_url") return AD_OTHER_TJ_CLICK;
    return AD_NONE;
}

int batchTag(std::string_view n) {
    if (n == "ad_info") return AD_B_AD_INFO;
    if (n == "ad_url") return AD_B_AD_URL;
    if (n == "ad_play_url") return AD_B_PLAY_URL;
    if (n == "ad_click_tj_url") return AD_B_CLICK_TJ;
    if (n == "ad_click_out_tj_url") return AD_B_CLICK_OUT_TJ;
    if (n == "ad_other_tj_url") return AD_B_OTHER_TJ;
    if (n == "startPv") return AD_B_START_PV;
    if (n == "startpv3") return AD_B_START_PV3;
    if (n == "startLink") return AD_B_START_LINK;
    if (n == "thirdClickMonitorUrl") return AD_B_THIRD_CLICK;
    return AD_NONE;
}

// A decimal number truncated to an unsigned 32-bit integer (0 when it does
// not fit a 64-bit one).
uint32_t truncatedNumber(const char *text) {
    const double v = strtod(text, nullptr);
    // Written as a negated comparison so that NaN also ends here. The bound keeps the cast to
    // int64_t defined; the second cast then wraps modulo 2^32, so "12.9" gives 12, "-1" gives
    // 4294967295 and "4294967301" gives 5.
    if (!(std::fabs(v) < 9.0e18)) return 0;
    return static_cast<uint32_t>(static_cast<int64_t>(v));
}

void onTimeOut(uint32_t, void *user) { static_cast<CAds *>(user)->playerAdTimeOut(0); }

// Returns null outside an "ad_info" or when the slot is out of range. The slot can come straight
// from an attribute, so writes into Ads must go through this check.
AdsInfo *entryOf(BatchAdsRequest *req) {
    if (!req->inEntry || req->slot < 0 || req->slot >= ReqBeforeBatchAdsParams::kMaxAds) return nullptr;
    return &req->params.Ads[req->slot];
}

} // namespace

CAds::~CAds() {
    // The timer and the pump both hold a raw pointer to this object, and pump requests also point
    // at the tracked records. Both are detached before the records are deleted.
    cv_kill_timer(kTimeOutTimerId);
    if (CVWX::CDataProxy *pump = CVWX::CDataProxy::existingInstance()) pump->discardRequestsByCBTarget(this);
    std::lock_guard<std::mutex> lock(m_outstandingLock);
    for (BatchAdsRequest *r : m_outstanding) delete r;
}

// ---- the recommend list ----

void CAds::reqRcmmdAds(IAdsTarget *target) {
    m_adsTarget = target;
    {
        std::lock_guard<std::mutex> lock(m_adsLock);
        m_rcmmdAds.clear();
    }
    // Cleared before the request goes out, because XmlDoneProc merges nothing when it finds the
    // flag already set.
    m_rcmmdAdsFinished.store(false);
    const char *tmp = cv_get_temporary_path();
    CVWX::RFParams rf;
    rf.url = get_fullfilled_URL(platform::serviceBaseAddress(platform::ServiceHostKind::RecommendAds) +
                                "/ad/ipad4/show/ipadadtask.xml");
    rf.folder = std::string(tmp ? tmp : "") + "ads";
    rf.fileName = "rcmmd_ads.xml";
    rf.useTempFile = true;
    rf.reqId = ADS_KIND_RCMMD;
    rf.rdTarget = this;
    // The null third value arrives as the param of the XML callbacks. This list has no record of
    // its own and is parsed into m_parsingAds.
    rf.xmlParams = {ADS_KIND_RCMMD, this, nullptr};
    CVWX::CDataProxy::getInstance()->requestFileData(rf);
}

// Returns a copy made under the lock, so a caller can walk it while another fetch clears or
// replaces the list.
std::vector<RcmmdAds> CAds::getRcmmdAds() const {
    std::lock_guard<std::mutex> lock(m_adsLock);
    return m_rcmmdAds;
}

// ---- the before-movie list ----

std::string CAds::batchAdsAddress(const ReqBeforeBatchAdsParams &params) {
    const time_t now = time(nullptr);
    struct tm local {};
    localtime_r(&now, &local);
    char date[40];
    // tm_year counts from 1900 and tm_mon from 0, hence the two corrections. The local date
    // becomes the first label of the host name.
    std::snprintf(date, sizeof date, "%04d%02d%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
    const int32_t type = static_cast<int32_t>(params.MovieType);
    // Types 1 to 99 give shortVideo=0; anything else, such as 0, 100 or a value that turns
    // negative in the cast, gives 1.
    const int shortVideo = type >= 1 && type <= 99 ? 0 : 1;
    const char *peerid = egm_get_peerid();
    char query[512];
    std::snprintf(query, sizeof query,
                  "/adlistrequest?positionid=1448&pid=%s&movieid=%d&ml=%d&shortVideo=%d&maxtime=%d&label=",
                  peerid ? peerid : "", static_cast<int32_t>(params.MovieId), params.Extra, shortVideo,
                  params.MaxAdsTime);
    return "http://" + std::string(date) + "." + platform::serviceHost(platform::ServiceHostKind::AdList) + query;
}

int CAds::ReqBeforeBatchAds(const ReqBeforeBatchAdsParams &params, IMovieInfoGuest *guest) {
    if (params.PlayerControllerId == -1) return ReqDetailBatchAds(params);
    // The guest, the player id and the cleared flag must be in place before the request starts. If
    // the flag were still true, answerBatch would take the list for a late one and drop it.
    m_batchGuest = guest;
    m_playerControllerId = params.PlayerControllerId;
    m_isFinishPlayerAds.store(false);
    addTimer();
    requestBatch(params, kBatchOwner);
    return 0;
}

int CAds::ReqDetailBatchAds(const ReqBeforeBatchAdsParams &params) {
    // The detail page's own list: answered to the category on its own, it
    // leaves the player's guest, its request and its time-out alone.
    ReqBeforeBatchAdsParams detail = params;
    // This id travels in the record and is what answerBatch and discardRequestBatchAds later use
    // to recognise a detail request.
    detail.PlayerControllerId = -1;
    requestBatch(detail, kDetailOwner);
    return 0;
}

void CAds::requestBatch(const ReqBeforeBatchAdsParams &params, const char *owner) {
    auto *req = new BatchAdsRequest;
    // The record keeps just the two ids from the caller; the other inputs are needed only for the
    // address, which is built from the full params below.
    req->params.PlayerControllerId = params.PlayerControllerId;
    req->params.MovieId = params.MovieId;
    CVWX::RSParams rs;
    rs.url = batchAdsAddress(params);
    rs.reqId = ADS_KIND_BATCH;
    rs.context = req;
    rs.rdTarget = this;
    rs.xmlParams = {ADS_KIND_BATCH, this, req};
    {
        // Tracked before the pump sees it: a completion may run on the worker before
        // requestStreamData returns, and answerBatch ignores a record that is not in the set.
        std::lock_guard<std::mutex> lock(m_outstandingLock);
        m_outstanding.insert(req);
    }
    CVWX::CDataProxy *pump = CVWX::CDataProxy::getInstance();
    pump->setReqOwner(owner, true);
    // A request the pump refuses is answered at once with -1, through the same path as a failed
    // download.
    if (pump->requestStreamData(rs) != 0) answerBatch(req, -1);
}

void CAds::discardRequestBatchAds() {
    m_batchGuest = nullptr;
    // Must come before the deletions below, since a running callback could still be writing into a
    // record.
    CVWX::CDataProxy::getInstance()->discardRequestsByOwner(kBatchOwner);
    // No callback of a player's request runs any more: their records go (a
    // detail page's request goes on).
    std::lock_guard<std::mutex> lock(m_outstandingLock);
    for (auto it = m_outstanding.begin(); it != m_outstanding.end();) {
        if ((*it)->params.PlayerControllerId == -1) {
            ++it;
            continue;
        }
        delete *it;
        it = m_outstanding.erase(it);
    }
}

void CAds::addTimer() { cv_set_timer(kTimeOutTimerId, kTimeOutSeconds, false, &onTimeOut, this); }

void CAds::playerAdTimeOut(int32_t) {
    // The exchange returns the old value, so of the time-out and the list only the one that finds
    // false goes on to answer.
    if (m_isFinishPlayerAds.exchange(true)) return;
    // The time-out answers with a fresh record, because the request's own one may still be in use
    // by the parser on the worker. It is never tracked.
    auto *req = new BatchAdsRequest;
    req->params.Result = -1;
    req->params.PlayerControllerId = m_playerControllerId;
    // Posting passes ownership on; when it fails the record is still ours and is freed here.
    if (!cv_protoCallRspRecord_C("rspGotBeforeBatchAds:", req)) delete req;
}

// Looks the pointer up by value without reading through it, so it may be called with a record that
// is already gone. True means the caller now owns the record.
bool CAds::untrack(BatchAdsRequest *req) {
    std::lock_guard<std::mutex> lock(m_outstandingLock);
    return m_outstanding.erase(req) > 0;
}

void CAds::answerBatch(BatchAdsRequest *req, int32_t result) {
    // Untracking comes before any read of the record. A second completion for the same pointer, or
    // one after a discard, finds nothing and stops here.
    if (!req || !untrack(req)) return;
    const bool detail = req->params.PlayerControllerId == -1;
    // A player's request: answered already when the time-out came first.
    if (!detail && m_isFinishPlayerAds.exchange(true)) {
        delete req;
        return;
    }
    req->params.Result = result;
    const char *sel = detail ? "rspGotBeforeBatchAdsInDetail:" : "rspGotBeforeBatchAds:";
    if (!cv_protoCallRspRecord_C(sel, req)) delete req;
}

void CAds::GotBeforeBatchAdsInMainThread(ReqBeforeBatchAdsParams *params) {
    if (params && m_batchGuest && m_batchGuest->IsValid(params->PlayerControllerId))
        m_batchGuest->RspBeforeBatchAds(*params);
}

// ---- parsing and completion (worker thread) ----

void CAds::RDDoneProc(int kind, void *context, int result) {
    if (kind == ADS_KIND_RCMMD) {
        if (answerSucceeded(result)) {
            m_parsingAds.clear();
            m_parsingEntry = false;
        } else {
            m_rcmmdAdsFinished.exchange(true);
        }
    } else if (kind == ADS_KIND_BATCH && !answerSucceeded(result)) {
        answerBatch(static_cast<BatchAdsRequest *>(context), result);
    }
}

int CAds::XmlNodeProc(int kind, void *param, void *, int, int, const char *name, void **, int *tag) {
    if (!name) return 0;
    if (kind == ADS_KIND_RCMMD) {
        const int t = rcmmdTag(name);
        *tag = t;
        if (t == AD_ENTRY) {
            m_parsingAds.emplace_back();
            // False for "rmd_ad_info", which rcmmdTag maps to the same tag.
            m_parsingAds.back().is_ad_info = std::string_view(name) == "ad_info";
            m_parsingEntry = true;
        }
    } else if (kind == ADS_KIND_BATCH && param) {
        auto *req = static_cast<BatchAdsRequest *>(param);
        const int t = batchTag(name);
        *tag = t;
        if (t == AD_B_AD_INFO) req->inEntry = true;
    }
    return 0;
}

int CAds::XmlAttrProc(int kind, void *param, void *, int tag, int, const char *name, const char *value) {
    if (!name || !value) return 0;
    const std::string_view n(name);
    if (kind == ADS_KIND_RCMMD) {
        if (!m_parsingEntry || m_parsingAds.empty()) return 0;
        RcmmdAds &ad = m_parsingAds.back();
        if (tag == AD_ENTRY) {
            if (n == "rmd_index") ad.index = atoi(value);
            else if (n == "ad_page") ad.index = atoi(value) - 1;
            else if (n == "ad_id") ad.ad_id = strtoll(value, nullptr, 10);
            else if (n == "ad_pos") ad.ad_pos = atoi(value);
            else if (n == "sdkCompany") ad.sdk_company = atoi(value);
        } else if (tag == AD_AD_URL && n == "action") {
            ad.action = atoi(value);
        }
    } else if (kind == ADS_KIND_BATCH && param) {
        auto *req = static_cast<BatchAdsRequest *>(param);
        // Handled ahead of entryOf because it chooses the slot. Attributes read after it go to the
        // new slot, and an index outside the array makes entryOf return null, so the rest of the
        // entry is skipped.
        if (tag == AD_B_AD_INFO && n == "index") {
            req->slot = atoi(value);
            return 0;
        }
        AdsInfo *ad = entryOf(req);
        if (!ad) return 0;
        if (tag == AD_B_AD_INFO) {
            if (n == "ad_id") ad->AdId = static_cast<uint32_t>(atoi(value));
            else if (n == "ad_len") ad->AdLen = static_cast<uint32_t>(atoi(value));
            else if (n == "sdkProvider") ad->AdSdkProvider = static_cast<uint32_t>(atoi(value));
            else if (n == "sdkCompany") ad->AdSdkCompany = static_cast<uint32_t>(atoi(value));
        } else if (tag == AD_B_AD_URL) {
            ad->AdNumber = truncatedNumber(value);
        }
    }
    return 0;
}

int CAds::XmlValueProc(int kind, void *param, void *, int tag, int, const char *text) {
    if (!text) return 0;
    if (kind == ADS_KIND_RCMMD) {
        if (!m_parsingEntry || m_parsingAds.empty()) return 0;
        RcmmdAds &ad = m_parsingAds.back();
        switch (tag) {
        case AD_AD_URL: ad.ad_url = text; break;
        case AD_TITLE: ad.title = text; break;
        case AD_SHORT_INTRO: ad.short_intro = text; break;
        case AD_POSTER: ad.poster_url = text; break;
        case AD_CLICK_TJ: ad.ad_click_tj_url = text; break;
        case AD_OTHER_TJ: ad.ad_other_tj_url = text; break;
        case AD_OTHER_TJ_CLICK: ad.ad_other_tj_click_url = text; break;
        default: break;
        }
    } else if (kind == ADS_KIND_BATCH && param) {
        AdsInfo *ad = entryOf(static_cast<BatchAdsRequest *>(param));
        if (!ad) return 0;
        switch (tag) {
        case AD_B_AD_URL: ad->AdUrl = text; break;
        case AD_B_PLAY_URL: ad->AdPlayUrl = text; break;
        case AD_B_CLICK_TJ: ad->AdClickTjUrl = text; break;
        case AD_B_CLICK_OUT_TJ: ad->AdClickOutTjUrl = text; break;
        case AD_B_OTHER_TJ: ad->AdOtherTjUrl = text; break;
        case AD_B_START_PV: ad->AdStartPv = text; break;
        case AD_B_START_PV3: ad->AdStartPv3 = text; break;
        case AD_B_START_LINK: ad->AdStartLink = text; break;
        case AD_B_THIRD_CLICK: ad->AdThirdClickMonitorUrl = text; break;
        default: break;
        }
    }
    return 0;
}

int CAds::XmlNodeEndProc(int kind, void *param, void *, int tag, int, const char *) {
    if (kind == ADS_KIND_RCMMD) {
        if (tag == AD_ENTRY) m_parsingEntry = false;
    } else if (kind == ADS_KIND_BATCH && param && tag == AD_B_AD_INFO) {
        // Only the ten slots of the answer exist: an entry elsewhere is not written or counted.
        auto *req = static_cast<BatchAdsRequest *>(param);
        if (entryOf(req)) ++req->params.AdCount;
        // Reset only after entryOf has run, since that check needs inEntry to count the entry.
        req->inEntry = false;
        // Entries without an "index" fill consecutive slots from 0. After one with index 4, the
        // next unnumbered entry goes to slot 5.
        ++req->slot;
    }
    return 0;
}

int CAds::XmlDoneProc(int kind, void *param, int result) {
    if (kind == ADS_KIND_BATCH) {
        answerBatch(static_cast<BatchAdsRequest *>(param), result);
        return 0;
    }
    if (kind != ADS_KIND_RCMMD) return 0;
    {
        std::lock_guard<std::mutex> lock(m_adsLock);
        m_rcmmdAds = std::move(m_parsingAds);
    }
    // A moved-from vector has an unspecified content, so it is emptied explicitly for the next
    // parse.
    m_parsingAds.clear();
    // The exchange stands first so that the flag is set even for a failed result. If it was
    // already set, for example through setRcmmdAdsFinished, the list stays published but is not
    // merged into the rows.
    if (m_rcmmdAdsFinished.exchange(true) || !answerSucceeded(result)) return 0;
    CRcmmd *rcmmd = CVWX::cv_getModule<CRcmmd>(2);
    if (rcmmd && rcmmd->isDocumentHandled()) rcmmd->addAdsRcmmdDate();
    return 0;
}
