/*
 * Turns launch, big-poster and video advertisement XML documents into records, and fetches the
 * pictures of the first two as well as the loading pictures named by the app settings. CDataProxy
 * drives it through the kind passed to each callback: RDDoneProc hears the end of a download, the
 * Xml procs then fill a record during the parse, and XmlDoneProc starts what follows. A launch
 * record exists before its request and travels along as the callback context, while a big-poster
 * or video page is made when its document has arrived and is filled in place. m_lock guards the
 * settings, the current records and the lists of outstanding requests, and is released before the
 * data proxy or the answer centre is called.
 */
#include "logic/CPoster.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string_view>
#include <unordered_map>

#include "common/interface/os_fs.h"
#include "egm/build_em/egm_interface.h"
#include "framework/CV/CVProtoCenter.h"
#include "framework/CVDataPump/CDataProxy.h"
#include "framework/CVLogic/CVLogicKits.h"
#include "logic/LMAnswer.h"
#include "logic/LMUrlKit.h"
#include "platform/foundation/service_hosts.h"

namespace {

// Element tags that the node procs hand to the parser and get back with attributes and text. The
// documents share names such as "ad_url", so each has its own range (from 1, 100 and 200) and a
// tag also tells which document it belongs to.
enum PosterTag : int {
    // Given to an element the document's table does not list; the attribute and value procs let it
    // fall through.
    PO_NONE = 0,
    // launch advertisement
    PO_L_PAGE = 1,
    PO_L_ADS,
    PO_L_AD_INFO,
    PO_L_AD_URL,
    PO_L_TITLE,
    PO_L_SHORT_INTRO,
    PO_L_URL_BIG_POSTER,
    PO_L_AD_CLICK_TJ_URL,
    PO_L_AD_OTHER_TJ_URL,
    PO_L_AD_OTHER_TJ_CLICK_URL,
    PO_L_END_PV,
    PO_L_END_LINK,
    PO_L_THIRD_CLICK_MONITOR_URL,
    PO_L_HOLD_SECONDS,
    PO_L_IS_VALID_SHOW,
    PO_L_SHOW_INTERNAL,
    PO_L_MATERIAL_DEL_TIME,
    // big-poster document
    PO_B_PAGE = 100,
    PO_B_ADS,
    PO_B_AD_INFO,
    PO_B_AD_URL,
    PO_B_TITLE,
    PO_B_SHORT_INTRO,
    PO_B_URL_BIG_POSTER,
    PO_B_AD_CLICK_TJ_URL,
    PO_B_AD_OTHER_TJ_URL,
    PO_B_AD_OTHER_TJ_CLICK_URL,
    PO_B_END_PV,
    PO_B_END_LINK,
    PO_B_HOLD_SECONDS,
    // video-advertising document
    PO_V_PAGE = 200,
    PO_V_ADS,
    PO_V_AD_INFO,
    PO_V_AD_PLAY_URL,
    PO_V_AD_CLICK_TJ_URL,
    PO_V_AD_OTHER_TJ_URL,
};

using PosterNameTable = std::unordered_map<std::string_view, int>;

// A null name is looked up as an empty one, which no table holds, so it yields PO_NONE like an
// unknown element.
int posterLookup(const PosterNameTable &t, const char *name) {
    auto it = t.find(name ? std::string_view(name) : std::string_view());
    return it == t.end() ? PO_NONE : it->second;
}

// Built at the first call and kept for the life of the program. The keys are views of string
// literals, so they stay valid; a key made from a temporary string would dangle.
const PosterNameTable &launchNames() {
    static const PosterNameTable t = {
        {"page", PO_L_PAGE},
        {"ads", PO_L_ADS},
        {"ad_info", PO_L_AD_INFO},
        {"ad_url", PO_L_AD_URL},
        {"title", PO_L_TITLE},
        {"short_intro", PO_L_SHORT_INTRO},
        {"url_big_poster", PO_L_URL_BIG_POSTER},
        {"ad_click_tj_url", PO_L_AD_CLICK_TJ_URL},
        {"ad_other_tj_url", PO_L_AD_OTHER_TJ_URL},
        {"ad_other_tj_click_url", PO_L_AD_OTHER_TJ_CLICK_URL},
        {"endPv", PO_L_END_PV},
        {"endLink", PO_L_END_LINK},
        {"thirdClickMonitorUrl", PO_L_THIRD_CLICK_MONITOR_URL},
        {"holdSeconds", PO_L_HOLD_SECONDS},
        {"isValidShowAdsInternalWhenActiveApp", PO_L_IS_VALID_SHOW},
        {"showAdsInternalWhenActiveApp", PO_L_SHOW_INTERNAL},
        {"materialDelTime", PO_L_MATERIAL_DEL_TIME},
    };
    return t;
}

const PosterNameTable &bigPosterNames() {
    static const PosterNameTable t = {
        {"page", PO_B_PAGE},
        {"ads", PO_B_ADS},
        {"ad_info", PO_B_AD_INFO},
        {"ad_url", PO_B_AD_URL},
        {"title", PO_B_TITLE},
        {"short_intro", PO_B_SHORT_INTRO},
        {"url_big_poster", PO_B_URL_BIG_POSTER},
        {"ad_click_tj_url", PO_B_AD_CLICK_TJ_URL},
        {"ad_other_tj_url", PO_B_AD_OTHER_TJ_URL},
        {"ad_other_tj_click_url", PO_B_AD_OTHER_TJ_CLICK_URL},
        {"endPv", PO_B_END_PV},
        {"endLink", PO_B_END_LINK},
        {"holdSeconds", PO_B_HOLD_SECONDS},
    };
    return t;
}

const PosterNameTable &videoAdsNames() {
    static const PosterNameTable t = {
        {"page", PO_V_PAGE},
        {"ads", PO_V_ADS},
        {"ad_info", PO_V_AD_INFO},
        {"ad_play_url", PO_V_AD_PLAY_URL},
        {"ad_click_tj_url", PO_V_AD_CLICK_TJ_URL},
        {"ad_other_tj_url", PO_V_AD_OTHER_TJ_URL},
    };
    return t;
}

// Lenient decimal reading: null, empty or non-numeric text gives 0, and trailing characters are
// dropped, so "5s" gives 5. A missing number therefore cannot be told from a written 0.
int32_t number(const char *text) { return static_cast<int32_t>(std::strtol(text ? text : "", nullptr, 10)); }
int64_t number64(const char *text) { return std::strtoll(text ? text : "", nullptr, 10); }

// Lets a null folder be joined to a string as an empty one; building a std::string from a null
// pointer is undefined.
std::string folderOf(const char *path) { return path ? path : ""; }

} // namespace

// Requests are discarded before the records are freed, because a pending callback holds this
// module and a raw record pointer as its context.
CPoster::~CPoster() {
    // No callback of the module runs after this; records never answered go with it.
    if (CVWX::CDataProxy *pump = CVWX::CDataProxy::existingInstance()) pump->discardRequestsByCBTarget(this);
    std::lock_guard<std::mutex> lock(m_lock);
    m_fetches.clear();
    // m_picRequests owns its records through raw pointers: one is deleted either here or when its
    // picture completes, after it has left the list.
    for (RequestBigPosterAds *r : m_picRequests) delete r;
    m_picRequests.clear();
}

// ---- names and paths ----

std::string CPoster::getFileNameFromUrl(const std::string &url) {
    const size_t slash = url.rfind('/');
    std::string name = slash == std::string::npos ? url : url.substr(slash + 1);
    // An address ending in a slash leaves an empty name, and "." or ".." would name a folder
    // instead of a file. These cases take the address's hash as the name, so the same address
    // still maps to the same file.
    bool bad = name.empty() || name == "." || name == "..";
    // Read as unsigned so that the bytes of a UTF-8 name, which are 0x80 and above, do not count
    // as negative and so as control characters.
    for (unsigned char c : name)
        if (c < 0x20) bad = true;
    return bad ? getHashByUrl(url) : name;
}

// Must give the same path as the folder and file name set in requestLaunchAdsPoster, or the stored
// picture would not be found. The temporary path is joined without a separator, so it has to end
// in a slash.
std::string CPoster::getLaunchPosterPath(const std::string &url) {
    return folderOf(cv_get_temporary_path()) + "ads/" + getFileNameFromUrl(url);
}

// The date becomes the first label of the host name, as in "20240305." before the service host. A
// missing peer id leaves "pid=" empty.
std::string CPoster::launchAdsAddress(const std::string &dateLabel) {
    const char *peer = egm_get_peerid();
    const std::string address = "http://" + dateLabel + "." + platform::serviceHost(platform::ServiceHostKind::AdList) +
                                "/adlistrequest?positionid=1449&pid=" + (peer ? peer : "");
    return get_fullfilled_URL(address);
}

// ---- settings and loading pictures ----

void CPoster::onGotPosterSettings(const tagAppConfigSettings &settings) {
    // Filled as a local copy and moved into place under the lock at the end, so a reader gets
    // either the old settings or the new ones and no mixture.
    tagPosterSettings s;
    s.loading_max_timeout = settings.loading_max_timeout;
    s.gif_visible = settings.loading_gif_visible;
    s.gif_left = settings.loading_gif_left;
    s.gif_top = settings.loading_gif_top;
    // The settings hold fixed-size character arrays; strnlen stops at the array's end when the
    // text fills it without a terminating zero.
    s.loading_url = std::string(settings.loading_bg, strnlen(settings.loading_bg, sizeof settings.loading_bg));
    s.loading_retina_url =
        std::string(settings.loading_bg_640, strnlen(settings.loading_bg_640, sizeof settings.loading_bg_640));
    s.gif_url = std::string(settings.loading_gif, strnlen(settings.loading_gif, sizeof settings.loading_gif));
    if (const char *home = cv_get_home_path()) {
        // The choice between the two pictures has to match the one in requestLoadingPics, since
        // loading_path must name the file that is downloaded there.
        const std::string &url = cv_device_is_retina() ? s.loading_retina_url : s.loading_url;
        // Without an address there is no picture: the path stays empty
        // rather than naming the home folder itself.
        if (!url.empty()) {
            s.loading_path = std::string(home) + getFileNameFromUrl(url);
            CVWX::CDataProxy::getInstance()->checkAndContinueDecompress(s.loading_path.c_str(), 1);
        }
        if (!s.gif_url.empty()) s.gif_path = std::string(home) + getFileNameFromUrl(s.gif_url);
    }
    std::lock_guard<std::mutex> lock(m_lock);
    poster_settings = std::move(s);
}

tagPosterSettings CPoster::getPosterSettings() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return poster_settings;
}

// Works on a copy of the settings, so the lock is not held while requests are made. The files go
// to the home folder under the names onGotPosterSettings put into the paths. No callback target is
// given, so this module does not follow their completion.
void CPoster::requestLoadingPics() {
    const char *home = cv_get_home_path();
    if (!home) return;
    const tagPosterSettings s = getPosterSettings();
    auto request = [&](const std::string &url) {
        CVWX::RFParams rf;
        rf.url = url;
        rf.folder = home;
        rf.fileName = getFileNameFromUrl(url);
        rf.useTempFile = true;
        CVWX::CDataProxy::getInstance()->requestFileData(rf);
    };
    request(cv_device_is_retina() ? s.loading_retina_url : s.loading_url);
    if (s.gif_visible != 0) request(s.gif_url);
}

// ---- launch advertisement ----

int32_t CPoster::requestLaunchPosterAds() {
    const char *tmp = cv_get_temporary_path();
    if (!tmp) return -1;
    auto rec = std::make_shared<_LaunchPosterAdsType>();
    {
        std::lock_guard<std::mutex> lock(m_lock);
        launch_ads = rec;
        // The callbacks carry the record as a bare pointer, so this entry keeps it alive even if a
        // later request replaces launch_ads. It is entered before the request is made, because a
        // callback that finds no entry is ignored.
        m_fetches[rec.get()] = rec;
    }
    const time_t now = time(nullptr);
    struct tm local {};
    localtime_r(&now, &local);
    char date[48];
    // tm_year counts from 1900 and tm_mon from 0, so 5 March 2024 (124, 2, 5) gives "20240305".
    // The buffer also fits three ints of 11 characters each.
    snprintf(date, sizeof date, "%04d%02d%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);

    CVWX::RFParams rf;
    rf.url = launchAdsAddress(date);
    rf.folder = std::string(tmp) + "ads/";
    rf.fileName = "launch_ads.xml";
    rf.useTempFile = true;
    rf.reqId = POSTER_KIND_LAUNCH_ADS;
    rf.context = rec.get();
    rf.rdTarget = this;
    // The parse gets the same record as the download, so whichever of the two ends the fetch finds
    // the same entry in m_fetches.
    rf.xmlParams = {POSTER_KIND_LAUNCH_ADS, this, rec.get()};
    const int r = CVWX::CDataProxy::getInstance()->requestFileData(rf);
    if (r != 0) {
        std::lock_guard<std::mutex> lock(m_lock);
        m_fetches.erase(rec.get());
    }
    return r;
}

// Finds and removes the entry in one locked step, so a fetch is answered by the first callback to
// claim it and a later one gets null. The pointer serves just as a key here and is not followed.
std::shared_ptr<_LaunchPosterAdsType> CPoster::takeFetch(void *param) {
    std::lock_guard<std::mutex> lock(m_lock);
    auto it = m_fetches.find(param);
    if (it == m_fetches.end()) return nullptr;
    std::shared_ptr<_LaunchPosterAdsType> rec = std::move(it->second);
    m_fetches.erase(it);
    return rec;
}

// A parse with user data writes into that fetch's own record, which m_fetches keeps alive; one
// without writes into the current record. The result carries no ownership.
_LaunchPosterAdsType *CPoster::launchRecordOf(void *param) {
    if (param) return static_cast<_LaunchPosterAdsType *>(param);
    std::lock_guard<std::mutex> lock(m_lock);
    return launch_ads.get();
}

// Answers a failed download. After a success the entry must stay in m_fetches, because
// LaunchPosterAdsXmlDoneProc claims it when the parse ends.
void CPoster::LaunchPosterAdsRDDoneProc(void *context, int result) {
    if (answerSucceeded(result)) return; // the parse follows
    std::shared_ptr<_LaunchPosterAdsType> rec = takeFetch(context);
    if (!rec) return;
    rec->result = result;
    cv_protoCallRspRecord_C("rspGotLaunchPosterAds:", rec.get());
}

// Ends a fetched document: after a good parse the picture is requested first and then the answer
// goes out, so the answer does not wait for the picture. After a failed parse the answer carries
// the error code and no picture is requested.
int CPoster::LaunchPosterAdsXmlDoneProc(void *param, int result) {
    if (!param) return 0; // a local read: neither an answer nor a picture
    std::shared_ptr<_LaunchPosterAdsType> rec = takeFetch(param);
    if (!rec) return 0;
    if (answerSucceeded(result)) {
        rec->result = 0;
        // Passes this fetch's record instead of using launch_ads, which a newer request may have
        // replaced in the meantime.
        requestLaunchAdsPoster(rec);
    } else {
        rec->result = result;
    }
    cv_protoCallRspRecord_C("rspGotLaunchPosterAds:", rec.get());
    return 0;
}

int CPoster::LaunchPosterAdsXmlNodeProc(const char *name, int *tag) {
    *tag = posterLookup(launchNames(), name);
    return 0;
}

// Only the attributes of "ad_url" are kept. A null value reads as 0, while a null name is turned
// away because strcmp cannot take it.
int CPoster::LaunchPosterAdsXmlAttrProc(_LaunchPosterAdsType *rec, int tag, const char *name, const char *value) {
    if (!rec || tag != PO_L_AD_URL || !name) return 0;
    if (std::strcmp(name, "action") == 0) rec->action = number(value);
    else if (std::strcmp(name, "ad_id") == 0) rec->ad_id = number64(value);
    else if (std::strcmp(name, "sdkProvider") == 0) rec->sdk_provider = number(value);
    return 0;
}

// There is one record for the whole document, so an element that occurs again overwrites the
// earlier text. Elements without a case, such as "short_intro", are skipped.
int CPoster::LaunchPosterAdsXmlValueProc(_LaunchPosterAdsType *rec, int tag, const char *text) {
    if (!rec || !text) return 0;
    switch (tag) {
    case PO_L_AD_URL: rec->ad_url = text; break;
    case PO_L_TITLE: rec->title = text; break;
    case PO_L_URL_BIG_POSTER: rec->url_big_poster = text; break;
    case PO_L_AD_CLICK_TJ_URL: rec->ad_click_tj_url = text; break;
    case PO_L_AD_OTHER_TJ_URL: rec->ad_other_tj_url = text; break;
    case PO_L_AD_OTHER_TJ_CLICK_URL: rec->ad_other_tj_click_url = text; break;
    case PO_L_END_PV: rec->end_pv = text; break;
    case PO_L_END_LINK: rec->end_link = text; break;
    case PO_L_THIRD_CLICK_MONITOR_URL: rec->third_click_monitor_url = text; break;
    case PO_L_HOLD_SECONDS: rec->hold_seconds = number(text); break;
    // Reduced to a strict flag: "1" gives 1, and any other number or unreadable text gives 0.
    case PO_L_IS_VALID_SHOW: rec->is_valid_show_ads_internal = number(text) == 1 ? 1 : 0; break;
    case PO_L_SHOW_INTERNAL: rec->show_ads_internal = number(text); break;
    case PO_L_MATERIAL_DEL_TIME: rec->material_del_time = text; break;
    default: break;
    }
    return 0;
}

// Reads the launch document saved by an earlier download, without using the network. Null means
// that there is no temporary folder or that the parse failed; the new record has replaced the
// current one by then.
std::shared_ptr<_LaunchPosterAdsType> CPoster::getLocalLaunchPosterAdsInfo() {
    auto rec = std::make_shared<_LaunchPosterAdsType>();
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // Has to come before the parse: with null user data launchRecordOf resolves to launch_ads,
        // so the values would otherwise land in the previous record.
        launch_ads = rec;
    }
    const char *tmp = cv_get_temporary_path();
    if (!tmp) return nullptr;
    // The same folder and file name that requestLaunchPosterAds downloads to.
    const std::string path = std::string(tmp) + "ads/launch_ads.xml";
    // No user data: the values go into the current record (the one just
    // made), and the end of the parse neither answers nor fetches a picture.
    const int r = CVWX::CDataProxy::getInstance()->parseXML(path.c_str(), {POSTER_KIND_LAUNCH_ADS, this, nullptr});
    if (r != 0) return nullptr;
    // Set here because the parse's end callback returns early for null user data and leaves the
    // result alone.
    rec->result = 0;
    std::lock_guard<std::mutex> lock(m_lock);
    // Remembers which picture the saved document names. requestLaunchAdsPoster compares a new
    // address with it to decide whether the old file has to go.
    stored_launch_picture_url = rec->url_big_poster;
    return rec;
}

std::shared_ptr<_LaunchPosterAdsType> CPoster::getLaunchPosterAds() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return launch_ads;
}

std::string CPoster::getStoredLaunchPictureUrl() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return stored_launch_picture_url;
}

void CPoster::requestLaunchAdsPoster() { requestLaunchAdsPoster(getLaunchPosterAds()); }

// Does nothing for a null record or one without a picture address.
void CPoster::requestLaunchAdsPoster(const std::shared_ptr<_LaunchPosterAdsType> &rec) {
    if (!rec || rec->url_big_poster.empty()) return;
    const char *tmp = cv_get_temporary_path();
    if (!tmp) return;
    // With a stored address ending in "a.png" and a new one ending in "b.png", the old file is
    // deleted before the new one is requested; with equal addresses it stays. The stored address
    // itself is not changed here.
    if (rec->url_big_poster != getStoredLaunchPictureUrl()) cleanLocalLaunchPoster();
    CVWX::RFParams rf;
    rf.url = rec->url_big_poster;
    rf.folder = std::string(tmp) + "ads/";
    rf.fileName = getFileNameFromUrl(rec->url_big_poster);
    rf.useTempFile = true;
    rf.force = true;
    rf.reqId = POSTER_KIND_LAUNCH_PIC;
    rf.rdTarget = this;
    CVWX::CDataProxy::getInstance()->requestFileData(rf);
}

// Deletes the stored picture and the ".modify.dat" file of the same name beside it. The empty
// check matters because an empty address would still be given a hashed file name.
void CPoster::cleanLocalLaunchPoster() {
    const std::string stored = getStoredLaunchPictureUrl();
    if (stored.empty() || !cv_get_temporary_path()) return;
    const std::string path = getLaunchPosterPath(stored);
    mw_delete_file(path.c_str());
    mw_delete_file((path + ".modify.dat").c_str());
}

// ---- big-poster and video-advertising documents ----

int CPoster::BigPosterAdsXmlNodeProc(const char *name, int *tag) {
    *tag = posterLookup(bigPosterNames(), name);
    // The opening of an "ad_info" element appends an entry, and the attributes and texts that
    // follow go to the last entry. The page has to exist already, which is why
    // BigPosterAdsRDDoneProc makes it before the parse.
    if (*tag == PO_B_AD_INFO) {
        std::lock_guard<std::mutex> lock(m_lock);
        if (big_poster_page) big_poster_page->list.emplace_back();
    }
    return 0;
}

int CPoster::BigPosterAdsXmlAttrProc(int tag, const char *name, const char *value) {
    if (!name) return 0;
    std::lock_guard<std::mutex> lock(m_lock);
    BigPosterAdsPageType *page = big_poster_page.get();
    if (!page) return 0;
    // Page and list attributes are handled before the check for an empty list, since they arrive
    // before the first entry exists. Their names are not looked at, so with several attributes the
    // last one stays.
    if (tag == PO_B_PAGE) {
        page->page = value ? value : "";
        return 0;
    }
    if (tag == PO_B_ADS) {
        page->ads = number(value);
        return 0;
    }
    if (page->list.empty()) return 0;
    _BigPosterAdsInfoType &e = page->list.back();
    if (tag == PO_B_AD_INFO) {
        if (std::strcmp(name, "index") == 0) e.index = number(value);
        else if (std::strcmp(name, "rmd_index") == 0) e.rmd_index = number(value);
        else if (std::strcmp(name, "ad_id") == 0) e.ad_id = number64(value);
        else if (std::strcmp(name, "ad_pos") == 0) e.ad_pos = number(value);
    } else if (tag == PO_B_AD_URL) {
        if (std::strcmp(name, "action") == 0) e.action = number(value);
        else if (std::strcmp(name, "ch_title") == 0) e.ch_title = value ? value : "";
        else if (std::strcmp(name, "en_title") == 0) e.en_title = value ? value : "";
    }
    return 0;
}

int CPoster::BigPosterAdsXmlValueProc(int tag, const char *text) {
    if (!text) return 0;
    std::lock_guard<std::mutex> lock(m_lock);
    if (!big_poster_page || big_poster_page->list.empty()) return 0;
    // The reference holds only under the lock: another entry appended to the vector may move its
    // elements.
    _BigPosterAdsInfoType &e = big_poster_page->list.back();
    switch (tag) {
    case PO_B_AD_URL: e.ad_url = text; break;
    case PO_B_TITLE: e.title = text; break;
    case PO_B_SHORT_INTRO: e.short_intro = text; break;
    case PO_B_URL_BIG_POSTER: e.url_big_poster = text; break;
    case PO_B_AD_CLICK_TJ_URL: e.ad_click_tj_url = text; break;
    case PO_B_AD_OTHER_TJ_URL: e.ad_other_tj_url = text; break;
    case PO_B_AD_OTHER_TJ_CLICK_URL: e.ad_other_tj_click_url = text; break;
    case PO_B_END_PV: e.end_pv = text; break;
    case PO_B_END_LINK: e.end_link = text; break;
    case PO_B_HOLD_SECONDS: e.hold_seconds = number(text); break;
    default: break;
    }
    return 0;
}

int CPoster::VideoAdsXmlNodeProc(const char *name, int *tag) {
    *tag = posterLookup(videoAdsNames(), name);
    if (*tag == PO_V_AD_INFO) {
        std::lock_guard<std::mutex> lock(m_lock);
        if (video_ads_page) video_ads_page->list.emplace_back();
    }
    return 0;
}

int CPoster::VideoAdsXmlAttrProc(int tag, const char *name, const char *value) {
    if (!name) return 0;
    std::lock_guard<std::mutex> lock(m_lock);
    VideoAdsPageType *page = video_ads_page.get();
    if (!page) return 0;
    if (tag == PO_V_PAGE) {
        page->page = value ? value : "";
    } else if (tag == PO_V_ADS) {
        // Unlike the big-poster list, this element has several attributes that are kept, so they
        // are told apart by name.
        if (std::strcmp(name, "count") == 0) page->count = number(value);
        else if (std::strcmp(name, "total_len") == 0) page->total_len = number(value);
        else if (std::strcmp(name, "play_len") == 0) page->play_len = number(value);
    } else if (tag == PO_V_AD_INFO && !page->list.empty()) {
        _VideoAdsInfoType &e = page->list.back();
        if (std::strcmp(name, "index") == 0) e.index = number(value);
        else if (std::strcmp(name, "ad_id") == 0) e.ad_id = number64(value);
        else if (std::strcmp(name, "ad_len") == 0) e.ad_len = number(value);
    }
    return 0;
}

int CPoster::VideoAdsXmlValueProc(int tag, const char *text) {
    if (!text) return 0;
    std::lock_guard<std::mutex> lock(m_lock);
    if (!video_ads_page || video_ads_page->list.empty()) return 0;
    _VideoAdsInfoType &e = video_ads_page->list.back();
    if (tag == PO_V_AD_PLAY_URL) e.ad_play_url = text;
    else if (tag == PO_V_AD_CLICK_TJ_URL) e.ad_click_tj_url = text;
    else if (tag == PO_V_AD_OTHER_TJ_URL) e.ad_other_tj_url = text;
    return 0;
}

// Handles two kinds of completion. An arrived document gets a fresh page for the parse to fill,
// while a failed one leaves the old page in use; a finished picture is entered in the page and
// counted.
void CPoster::BigPosterAdsRDDoneProc(int kind, void *context, int result) {
    if (kind == POSTER_KIND_BIG_POSTER || kind == POSTER_KIND_VIDEO_ADS) {
        if (!answerSucceeded(result)) return;
        std::lock_guard<std::mutex> lock(m_lock);
        if (kind == POSTER_KIND_BIG_POSTER) big_poster_page = std::make_unique<BigPosterAdsPageType>();
        else video_ads_page = std::make_unique<VideoAdsPageType>();
        return;
    }
    // One big-poster picture.
    auto *req = static_cast<RequestBigPosterAds *>(context);
    bool allDone = false;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        bool known = false;
        // The context is looked up among the outstanding requests before it is followed, so a
        // record that is no longer listed is ignored. Removing it from the list makes this call
        // its owner.
        for (auto it = m_picRequests.begin(); it != m_picRequests.end(); ++it)
            if (*it == req) {
                m_picRequests.erase(it);
                known = true;
                break;
            }
        if (!known) return;
        if (answerSucceeded(result) && big_poster_page)
            for (_BigPosterAdsInfoType &e : big_poster_page->list)
                if (e.index == req->index) {
                    e.local_path = req->local_path;
                    break;
                }
        // done_total points to the module's pair of finished and requested pictures. Failures
        // count too: with three pictures of which one fails, the pair still runs 1/3, 2/3, 3/3,
        // and the last step triggers the answer.
        req->done_total[0] += 1;
        allDone = req->done_total[0] == req->done_total[1];
    }
    delete req;
    // Sent after the lock is released: std::mutex is not recursive, so a receiver calling one of
    // the locking getters on this thread would block itself.
    if (allDone) cv_protoCallRsp_C("rspGotBigPosterAds:", nullptr, 0);
}

// Returns a copy that stays valid when the page is replaced. hasPage, which may be null, tells a
// page without entries from no page at all, as both give an empty list.
std::vector<_BigPosterAdsInfoType> CPoster::getBigPosterAdsInfoList(bool *hasPage) const {
    std::lock_guard<std::mutex> lock(m_lock);
    if (hasPage) *hasPage = big_poster_page != nullptr;
    return big_poster_page ? big_poster_page->list : std::vector<_BigPosterAdsInfoType>();
}

// out may be null to ask merely whether the index exists; it is left untouched when false is
// returned. The index is the document's own number, not the position in the list.
bool CPoster::getBigPosterAdsInfo(int32_t index, _BigPosterAdsInfoType *out) const {
    std::lock_guard<std::mutex> lock(m_lock);
    if (!big_poster_page) return false;
    for (const _BigPosterAdsInfoType &e : big_poster_page->list)
        if (e.index == index) {
            if (out) *out = e;
            return true;
        }
    return false;
}

// Copies the page with its list, so the caller owns the result and can read it without the lock.
// Null means that no video document has arrived.
std::unique_ptr<VideoAdsPageType> CPoster::copyVideoAdsPage() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return video_ads_page ? std::make_unique<VideoAdsPageType>(*video_ads_page) : nullptr;
}

void CPoster::requestBigPosterAdsPicture() {
    const char *tmp = cv_get_temporary_path();
    if (!tmp) return;
    std::vector<std::pair<RequestBigPosterAds *, std::string>> requests;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (!big_poster_page) return;
        m_bigPosterCount[0] = 0;
        // The total is fixed and the records are listed before the first request starts. Counting
        // while requesting would let an early completion see 1 of 1 and answer too soon.
        m_bigPosterCount[1] = static_cast<int32_t>(big_poster_page->list.size());
        for (const _BigPosterAdsInfoType &e : big_poster_page->list) {
            auto *req = new RequestBigPosterAds;
            req->index = e.index;
            req->local_path = std::string(tmp) + "big_poster/" + getFileNameFromUrl(e.url_big_poster);
            req->done_total = m_bigPosterCount;
            m_picRequests.push_back(req);
            requests.emplace_back(req, e.url_big_poster);
        }
    }
    // Runs without the lock, because a refused request calls BigPosterAdsRDDoneProc directly and
    // that takes m_lock. The addresses were copied along, so the page may change meanwhile.
    for (const auto &[req, url] : requests) {
        CVWX::RFParams rf;
        rf.url = url;
        rf.folder = std::string(tmp) + "big_poster/";
        rf.fileName = getFileNameFromUrl(url);
        rf.useTempFile = true;
        rf.reqId = POSTER_KIND_BIG_POSTER_PIC;
        rf.context = req;
        rf.rdTarget = this;
        // A refused request (no address) counts as a failed picture.
        if (CVWX::CDataProxy::getInstance()->requestFileData(rf) != 0)
            BigPosterAdsRDDoneProc(POSTER_KIND_BIG_POSTER_PIC, req, -1);
    }
}

// ---- dispatch ----

int CPoster::XmlNodeProc(int kind, void *, void *, int, int, const char *name, void **, int *tag) {
    switch (kind) {
    case POSTER_KIND_BIG_POSTER: return BigPosterAdsXmlNodeProc(name, tag);
    case POSTER_KIND_VIDEO_ADS: return VideoAdsXmlNodeProc(name, tag);
    case POSTER_KIND_LAUNCH_ADS: return LaunchPosterAdsXmlNodeProc(name, tag);
    default: return 0;
    }
}

// Nothing closes an entry: it begins with its opening element and is complete when the next one
// begins or the document ends.
int CPoster::XmlNodeEndProc(int, void *, void *, int, int, const char *) { return 0; }

// Only the launch kind uses the user data, to find its record; the other two write to the module's
// current page.
int CPoster::XmlAttrProc(int kind, void *param, void *, int tag, int, const char *name, const char *value) {
    switch (kind) {
    case POSTER_KIND_BIG_POSTER: return BigPosterAdsXmlAttrProc(tag, name, value);
    case POSTER_KIND_VIDEO_ADS: return VideoAdsXmlAttrProc(tag, name, value);
    case POSTER_KIND_LAUNCH_ADS: return LaunchPosterAdsXmlAttrProc(launchRecordOf(param), tag, name, value);
    default: return 0;
    }
}

int CPoster::XmlValueProc(int kind, void *param, void *, int tag, int, const char *text) {
    switch (kind) {
    case POSTER_KIND_BIG_POSTER: return BigPosterAdsXmlValueProc(tag, text);
    case POSTER_KIND_VIDEO_ADS: return VideoAdsXmlValueProc(tag, text);
    case POSTER_KIND_LAUNCH_ADS: return LaunchPosterAdsXmlValueProc(launchRecordOf(param), tag, text);
    default: return 0;
    }
}

int CPoster::XmlDoneProc(int kind, void *param, int result) {
    switch (kind) {
    case POSTER_KIND_BIG_POSTER:
        // The pictures can be requested once the parse is over, since the number of entries is the
        // total to wait for. A failed parse requests none.
        if (result == 0) requestBigPosterAdsPicture();
        return 0;
    case POSTER_KIND_LAUNCH_ADS: return LaunchPosterAdsXmlDoneProc(param, result);
    default: return 0;
    }
}

// For the big-poster and video kinds this has to run before the parse of the same document, as it
// makes the page that the Xml procs fill.
void CPoster::RDDoneProc(int kind, void *context, int result) {
    switch (kind) {
    case POSTER_KIND_BIG_POSTER:
    case POSTER_KIND_VIDEO_ADS:
    case POSTER_KIND_BIG_POSTER_PIC: BigPosterAdsRDDoneProc(kind, context, result); break;
    case POSTER_KIND_LAUNCH_ADS: LaunchPosterAdsRDDoneProc(context, result); break;
    default: break; // the launch picture's completion does nothing
    }
}
