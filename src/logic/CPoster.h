// CPoster, logic module 1: the launch screen's pictures and advertisement.
// It keeps the loading-picture settings of the application configuration
// (taken once, when the module centre hands them over after the module is
// loaded), downloads the loading pictures into the home folder, fetches the
// launch advertisement (advertising position 1449) and its picture into the
// temporary folder's "ads/", reads the launch advertisement an earlier run
// stored, and answers a fetch with "rspGotLaunchPosterAds:". It also parses
// the big-poster and video-advertising documents and fetches the big-poster
// pictures of a parsed document ("rspGotBigPosterAds:" once all are done).
//
// Threads: the operations run on the main thread; the data pump's worker
// runs the download and parse callbacks. A fetch parses into the launch
// record it created, held by shared ownership, so a later fetch or a local
// read replacing the module's current record never frees a record that a
// parse still writes. The module's records are swapped under m_lock.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "framework/CVDataPump/CVDataPumpDef.h"
#include "framework/CVLogic/CVModuleManager.h"
#include "logic/LMAppTypes.h"

// The loading-picture settings.
struct tagPosterSettings {
    int32_t loading_max_timeout = 5;
    int32_t gif_visible = 0;
    int32_t gif_left = 93;
    int32_t gif_top = 429;
    std::string loading_url;
    std::string loading_retina_url;
    std::string gif_url;
    std::string loading_path;
    std::string gif_path;
};

// One launch advertisement ("launch_ads.xml").
struct _LaunchPosterAdsType {
    std::string ad_click_tj_url;
    std::string ad_other_tj_url;
    std::string ad_other_tj_click_url;
    std::string end_pv;
    std::string end_link;
    std::string third_click_monitor_url;
    int32_t hold_seconds = 0;
    int32_t is_valid_show_ads_internal = 0;
    int32_t show_ads_internal = 0;
    std::string material_del_time;
    std::string ad_url;
    std::string url_big_poster;
    int64_t ad_id = 0;
    int32_t action = 0;
    int32_t sdk_provider = 0;
    std::string title;
    int32_t result = -1;
};

// One entry of the big-poster document.
struct _BigPosterAdsInfoType {
    int32_t index = 0;
    int32_t rmd_index = 0;
    int64_t ad_id = 0;
    int32_t ad_pos = 0;
    int32_t action = 0;
    std::string ch_title;
    std::string en_title;
    std::string ad_url;
    std::string title;
    std::string short_intro;
    std::string url_big_poster;
    std::string ad_click_tj_url;
    std::string ad_other_tj_url;
    std::string ad_other_tj_click_url;
    std::string end_pv;
    std::string end_link;
    int32_t hold_seconds = 0;
    std::string local_path; // set when its picture was fetched
};

struct BigPosterAdsPageType {
    std::string page;
    int32_t ads = 0;
    std::vector<_BigPosterAdsInfoType> list;
};

// One entry of the video-advertising document.
struct _VideoAdsInfoType {
    int32_t index = 0;
    int64_t ad_id = 0;
    int32_t ad_len = 0;
    std::string ad_play_url;
    std::string ad_click_tj_url;
    std::string ad_other_tj_url;
};

struct VideoAdsPageType {
    std::string page;
    int32_t count = 0;
    int32_t total_len = 0;
    int32_t play_len = 0;
    std::vector<_VideoAdsInfoType> list;
};

// One big-poster picture request.
struct RequestBigPosterAds {
    int32_t index = 0;
    std::string local_path;
    int32_t *done_total = nullptr; // {done, total} of the module
};

enum {
    POSTER_KIND_BIG_POSTER = 0,
    POSTER_KIND_VIDEO_ADS = 1,
    POSTER_KIND_BIG_POSTER_PIC = 2,
    POSTER_KIND_LAUNCH_ADS = 4,
    POSTER_KIND_LAUNCH_PIC = 5,
};

class CPoster : public CVWX::IXmlCBTarget, public CVWX::IRDCBTarget, public CVWX::ICVModule {
public:
    CPoster() = default;
    ~CPoster() override;

    int XmlNodeProc(int kind, void *param, void *parentContext, int parentTag, int depth, const char *name,
                    void **context, int *tag) override;
    int XmlNodeEndProc(int kind, void *param, void *context, int tag, int depth, const char *name) override;
    int XmlAttrProc(int kind, void *param, void *context, int tag, int depth, const char *name,
                    const char *value) override;
    int XmlValueProc(int kind, void *param, void *context, int tag, int depth, const char *text) override;
    int XmlDoneProc(int kind, void *param, int result) override;
    int32_t initModule() override { return 0; }
    int32_t uninitModule() override { return 0; }
    void RDDoneProc(int kind, void *context, int result) override;

    // Called by the module centre once the module is loaded.
    virtual void onGotPosterSettings(const tagAppConfigSettings &settings);
    tagPosterSettings getPosterSettings() const;

    void requestLoadingPics();
    // The pump's result of queuing; -1 without a temporary folder.
    int32_t requestLaunchPosterAds();
    // Parses the stored document at once: the new record, or null.
    std::shared_ptr<_LaunchPosterAdsType> getLocalLaunchPosterAdsInfo();
    std::shared_ptr<_LaunchPosterAdsType> getLaunchPosterAds() const;
    void requestLaunchAdsPoster();
    void cleanLocalLaunchPoster();
    std::string getStoredLaunchPictureUrl() const;

    // Temporary folder + "ads/" + the address's file name.
    static std::string getLaunchPosterPath(const std::string &url);
    // The text after the address's last "/"; an empty, ".", ".." or a name
    // holding a control byte gives the address's hash name instead.
    static std::string getFileNameFromUrl(const std::string &url);
    // The address of the launch advertisement for a local date (YYYYMMDD).
    static std::string launchAdsAddress(const std::string &dateLabel);

    // Big-poster and video-advertising documents.
    std::vector<_BigPosterAdsInfoType> getBigPosterAdsInfoList(bool *hasPage = nullptr) const;
    bool getBigPosterAdsInfo(int32_t index, _BigPosterAdsInfoType *out) const;
    void requestBigPosterAdsPicture();
    std::unique_ptr<VideoAdsPageType> copyVideoAdsPage() const;

private:
    int LaunchPosterAdsXmlNodeProc(const char *name, int *tag);
    int LaunchPosterAdsXmlAttrProc(_LaunchPosterAdsType *rec, int tag, const char *name, const char *value);
    int LaunchPosterAdsXmlValueProc(_LaunchPosterAdsType *rec, int tag, const char *text);
    int LaunchPosterAdsXmlDoneProc(void *param, int result);
    void LaunchPosterAdsRDDoneProc(void *context, int result);
    int BigPosterAdsXmlNodeProc(const char *name, int *tag);
    int BigPosterAdsXmlAttrProc(int tag, const char *name, const char *value);
    int BigPosterAdsXmlValueProc(int tag, const char *text);
    void BigPosterAdsRDDoneProc(int kind, void *context, int result);
    int VideoAdsXmlNodeProc(const char *name, int *tag);
    int VideoAdsXmlAttrProc(int tag, const char *name, const char *value);
    int VideoAdsXmlValueProc(int tag, const char *text);
    void requestLaunchAdsPoster(const std::shared_ptr<_LaunchPosterAdsType> &rec);
    _LaunchPosterAdsType *launchRecordOf(void *param);
    std::shared_ptr<_LaunchPosterAdsType> takeFetch(void *param);

    mutable std::mutex m_lock;
    std::unique_ptr<BigPosterAdsPageType> big_poster_page;
    std::unique_ptr<VideoAdsPageType> video_ads_page;
    int32_t m_bigPosterCount[2] = {0, 0}; // done, total of the current batch
    std::shared_ptr<_LaunchPosterAdsType> launch_ads;
    std::string stored_launch_picture_url;
    tagPosterSettings poster_settings;
    // Fetches in flight, by the record they parse into.
    std::map<void *, std::shared_ptr<_LaunchPosterAdsType>> m_fetches;
    std::vector<RequestBigPosterAds *> m_picRequests;
};
