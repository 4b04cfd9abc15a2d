// CRcmmd, logic module 2: the recommendation home page. It fetches
// "index.xml" (the recommend rows with their movies and the carousel of big
// posters), hands the big posters to their rows, merges the advertising
// module's recommend advertisements into the rows' movie lists, and fetches
// posters and big posters. Answers: "rspRefreshRcmmd:" (a bare number),
// "rspAddAdsToRcmmd:", "rspRcmmdGotAds:", "rspRcmmdPoster:" and
// "rspRcmmdBigPoster:".
//
// Threads: requests and getters run on the main thread; parsing, the
// hand-over and the merge on the pump's worker. "index.xml" is parsed into
// the record of its own refresh; the rows are written only under rowsLock(),
// which the readers hold while they read. A refresh empties the rows at
// once; only the newest refresh's document is handed over.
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
#include "logic/CAds.h"
#include "logic/LMAppTypes.h"

struct RcmmdMovie {
    int64_t movie_id = 0;
    int32_t movie_type = 0;
    int32_t total_episode = 0;
    bool finished = false;
    std::string title;
    std::string intro;
    std::string detail_url;
    int32_t action = 0;
    std::string big_poster_url;
    std::string big_poster_url_retina;
    std::string poster_url;
    std::string poster_url_retina;
    int32_t pay_type = 0;
    float score = 0;
    std::string version;
    std::string corner_info;
    int32_t rmd_index = 0;
    bool big_poster = false;
    bool is_ad = false;
    std::string click_tj_url;
    std::string other_tj_url;
    std::string other_tj_click_url;
    int32_t autoplay = 0;
    int32_t soukan_flag = 0;
    int32_t sdk_company = 0;
};

struct RcmmdTab {
    std::string title;
    std::string url;
    std::string value;
    int32_t action = 0;
    int32_t title_extra_info = 0;
    int32_t selected = 0;
    bool has_ads = false;
    int32_t template_type = 0;
    std::string more_name;
    int32_t more_index = 0;
    int32_t hidden = 0;
    std::vector<std::unique_ptr<RcmmdMovie>> big_posters;
    std::vector<std::unique_ptr<RcmmdMovie>> movies;

    void clean() {
        big_posters.clear();
        movies.clear();
    }
};

// A poster or big poster; the category's answer method frees it.
struct RcmmdPosterReq {
    int32_t row_index = 0;
    int64_t movie_id = 0;
    std::string saved_path;
    int32_t result = 0;
};

// One refresh: "index.xml" parsed into rows of its own.
struct RcmmdRefresh {
    int32_t serial = 0;
    std::vector<std::unique_ptr<RcmmdTab>> rows;
    std::vector<std::unique_ptr<RcmmdMovie>> pending; // big posters
    RcmmdMovie *movie = nullptr;                       // being filled
    RcmmdTab *row = nullptr;
    std::unique_ptr<RcmmdTab> openRow;
    std::unique_ptr<RcmmdMovie> openMovie;
};

enum {
    RCMMD_KIND_INDEX = 0,
    RCMMD_KIND_POSTER = 1,
    RCMMD_KIND_BIG_POSTER = 2,
};

class CRcmmd : public CVWX::IXmlCBTarget, public CVWX::IRDCBTarget, public CVWX::ICVModule, public IAdsTarget {
public:
    CRcmmd();
    ~CRcmmd() override;
    CRcmmd(const CRcmmd &) = delete;
    CRcmmd &operator=(const CRcmmd &) = delete;

    int XmlNodeProc(int kind, void *param, void *parentContext, int parentTag, int depth, const char *name,
                    void **context, int *tag) override;
    int XmlNodeEndProc(int kind, void *param, void *context, int tag, int depth, const char *name) override;
    int XmlAttrProc(int kind, void *param, void *context, int tag, int depth, const char *name,
                    const char *value) override;
    int XmlValueProc(int kind, void *param, void *context, int tag, int depth, const char *text) override;
    int XmlDoneProc(int kind, void *param, int result) override;
    int32_t initModule() override { return 0; }
    int32_t uninitModule() override;
    void RDDoneProc(int kind, void *context, int result) override;
    void rspRcmmdAds(int32_t result, const std::vector<RcmmdAds> *ads) override;

    // Called by the module centre with the recommend tab of the main frame.
    virtual void initWithFrameTab(const _MOVIE_DATA_MAIN_FRAME_TAB *tab);

    const std::string &getTitle() const { return m_title; }
    const std::string &getRootUrl() const { return m_rootUrl; }
    // The rows; read them holding rowsLock().
    const std::vector<std::unique_ptr<RcmmdTab>> &getRcmmdTabs() const { return m_rows; }
    std::recursive_mutex &rowsLock() const { return m_rowsLock; }
    // A copy of the advertising module's recommend list; empty without module 17.
    static std::vector<RcmmdAds> getRcmmdAds();
    static RcmmdAds getRcmmdAdsByIndex(int32_t row, int32_t position, bool *found);

    void reqRcmmdInfos();
    void reqRcmmdPoster(int32_t row, int64_t movieId, const std::string &url);
    void reqRcmmdBigPoster(int32_t row, int64_t movieId, const std::string &url);
    void HandleRcmmdDate();
    void addAdsRcmmdDate();
    void clean();
    void cleanTab(int64_t index);

    // The address of a refresh without its "&t=" number (no side effects).
    std::string refreshAddress() const;
    bool isDocumentHandled() const { return m_handled.load() == 1; }
    bool isGetRcmmdInfos() const { return m_infos.load(); }
    int32_t lastResult() const { return m_lastResult.load(); }

    // Merges a recommend list into rows (no answer).
    static void mergeAds(std::vector<std::unique_ptr<RcmmdTab>> &rows, const std::vector<RcmmdAds> &ads);
    // Hands pending big posters to the rows whose index they name; the rest go.
    static void handOverBigPosters(std::vector<std::unique_ptr<RcmmdTab>> &rows,
                                   std::vector<std::unique_ptr<RcmmdMovie>> &pending);

private:
    void rspRcmmdInfosResult(int32_t result);
    void postPoster(const char *selector, RcmmdPosterReq *req, int32_t result);
    void requestPicture(int kind, RcmmdPosterReq *req, const std::string &url, const std::string &folder,
                        const std::string &name);
    bool isCurrent(const RcmmdRefresh *r) const { return r && r->serial == m_serial.load(); }

    std::string m_title;
    std::string m_rootUrl;
    mutable std::recursive_mutex m_rowsLock;
    std::vector<std::unique_ptr<RcmmdTab>> m_rows;
    std::vector<std::unique_ptr<RcmmdMovie>> m_pending;
    std::atomic<int32_t> m_lastResult{0};
    std::atomic<bool> m_infos{false};
    std::atomic<int32_t> m_handled{0};
    std::atomic<int32_t> m_serial{0};

    std::mutex m_outstandingLock;
    std::set<RcmmdRefresh *> m_refreshes;     // handed to the pump, not yet done
    std::set<RcmmdPosterReq *> m_posters;
};
