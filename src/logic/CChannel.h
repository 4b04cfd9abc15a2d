// CChannel, logic module 3: one ChannelTab per channel of the main frame.
// A tab fetches its channel-info document (orders, filter groups, the
// quick-filter button, the display type, an error text and the address of
// the movie-list pages), one page of its movie list at a time, and movie
// posters, through the data pump, and answers each with
// "rspRefreshChannel:", "rspChannelMovieList:" or "rspChannelPoster:".
//
// Threads: requests, getters and the answers' hand-over run on the main
// thread; the pump's worker downloads and parses. A document is parsed into
// the record of its own request, never into the tab's lists; the tab takes
// the parsed content over on the main thread when the answer arrives
// (takeRefreshAnswer, takeMovieListAnswer), so the lists the getters return
// are only ever written on the main thread. The serial makes the newest
// movie-list request the only one that is parsed, answered and taken over.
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
#include "logic/LMAppTypes.h"

// One sort order of a channel.
struct ChannelOrder {
    std::string tag;
    std::string value;
    std::string text;
    int32_t selected = 0;
};

// One value of a filter group.
struct ChannelFilterField {
    std::string tag;
    std::string value;
    std::string text;
    int32_t selected = 0;
    int32_t quick = 0;
};

// One filter group; it owns its values.
struct ChannelFilter {
    std::string value;
    std::string filter_text;
    std::string filter_text_en;
    std::vector<std::unique_ptr<ChannelFilterField>> fields;
};

struct ChannelFilterBtn {
    std::string value;
    int32_t visible = 0;
};

struct ChannelErrorInfo {
    int32_t value = 0;
    std::string text;
};

// One movie of a movie-list page (also the movie record of the second
// search module).
struct ChannelMovie {
    int32_t movie_id = 0;
    int32_t movie_type = 0;
    int32_t is_finished = 0;
    int32_t action = 0;
    std::string title;
    std::string version_info;
    int32_t pay_type = 0;
    std::string update_info;
    std::string single_intro;
    std::string url_poster;
    std::string url_poster_retina;
    std::string url_movie_detail;
    std::string url_comment;
    std::string director;
    std::string artist;
    std::string year;
    std::string short_intro;
    std::string area;
    float score = 0;
    std::string play_time;
    std::string version_tag;
    int32_t soukan_flag = 0;
    int32_t soukan_version_flag = 0;
    std::string url_action;
    int32_t autoplay = 0;
};

// What one channel-info document says; filled on the worker, taken over by
// the tab on the main thread.
struct ChannelInfoDocument {
    std::vector<std::unique_ptr<ChannelOrder>> orders;
    std::vector<std::unique_ptr<ChannelFilter>> filters;
    std::unique_ptr<ChannelErrorInfo> errorInfo;
    std::string urlQuery;
    bool displaySet = false, btnValueSet = false, btnVisibleSet = false;
    int32_t displayType = 0;
    ChannelFilterBtn button;
    // Parser state.
    std::unique_ptr<ChannelOrder> order;
    std::unique_ptr<ChannelFilter> filter;
    std::unique_ptr<ChannelFilterField> field;
};

// What one movie-list page says.
struct ChannelPageDocument {
    std::vector<std::unique_ptr<ChannelMovie>> movies;
    bool totalSet = false, pagesSet = false, currentSet = false, picSet = false;
    int32_t total = 0, pages = 0, current = 0, picMode = 0;
    std::unique_ptr<ChannelMovie> movie; // parser state
};

// Record of a channel refresh and of a movie-list page; the answer method
// frees it.
struct ChannelRefreshReq {
    int32_t result = 0;
    int32_t channel_index = 0;
    int32_t page = 0;
    int32_t serial = 0;
    int32_t infoSerial = 0; // the tab's refresh number when it was asked for
    std::unique_ptr<ChannelInfoDocument> info;
    std::unique_ptr<ChannelPageDocument> list;
};

// Record of a poster; the answer method frees it.
struct ChannelPosterReq {
    int32_t result = 0;
    int32_t channel_index = 0;
    int32_t movie_id = 0;
    int32_t page_tag = 0;
    std::string saved_path;
};

enum {
    CHANNEL_KIND_INFO = 0,
    CHANNEL_KIND_MOVIE_LIST = 1,
    CHANNEL_KIND_POSTER = 2,
};

class ChannelTab final : public CVWX::IXmlCBTarget, public CVWX::IRDCBTarget {
public:
    explicit ChannelTab(int32_t index);
    ~ChannelTab();
    ChannelTab(const ChannelTab &) = delete;
    ChannelTab &operator=(const ChannelTab &) = delete;

    int XmlNodeProc(int kind, void *param, void *parentContext, int parentTag, int depth, const char *name,
                    void **context, int *tag) override;
    int XmlNodeEndProc(int kind, void *param, void *context, int tag, int depth, const char *name) override;
    int XmlAttrProc(int kind, void *param, void *context, int tag, int depth, const char *name,
                    const char *value) override;
    int XmlValueProc(int kind, void *param, void *context, int tag, int depth, const char *text) override;
    int XmlDoneProc(int kind, void *param, int result) override;
    void RDDoneProc(int kind, void *context, int result) override;

    void initWithFrameTab(const _MOVIE_DATA_MAIN_FRAME_TAB *tab);
    std::string getTitle() const { return m_title; }
    std::string getNormalIcon() const { return m_normalIcon; }
    std::string getSelectedIcon() const { return m_selectedIcon; }
    std::string getValue() const { return m_value; }
    int32_t getIndex() const { return m_index; }
    bool isVipChannel() const { return m_value == "vip"; }
    // The logged-in member's user id in decimal, "0" without one.
    static std::string getUserId();
    // A number 0 to 2012 from the C library's generator seeded with the time
    // in seconds: the same text within one second.
    static std::string getRandomString();

    void reqChannelInfos();
    void cleanFilters();
    void reqChannelMovieList(int32_t page, int32_t orderIndex, const std::vector<int32_t> &filters);
    void cleanMovieList();
    void reqChannelPoster(int32_t movieId, int32_t pageTag, const char *address);

    // The address and file name of a movie-list page (no side effects).
    void movieListAddress(int32_t page, int32_t orderIndex, const std::vector<int32_t> &filters, std::string *url,
                          std::string *fileName) const;

    // Main thread: the answer of a request takes over what its document said.
    void takeRefreshAnswer(ChannelRefreshReq *req);
    void takeMovieListAnswer(ChannelRefreshReq *req);

    const std::vector<std::unique_ptr<ChannelOrder>> &getChannelOrders() const { return m_orders; }
    const std::vector<std::unique_ptr<ChannelFilter>> &getChannelFilters() const { return m_filters; }
    const std::vector<std::unique_ptr<ChannelMovie>> &getChannelMovies() const { return m_movies; }
    int32_t getTotalMovieCount() const { return m_totalCount; }
    int32_t getPageIndex() const { return m_currentPage; }
    int32_t getPageCount() const { return m_pageCount; }
    int32_t getDisplayType() const { return m_displayType; }
    int32_t getPicMode() const { return m_picMode; }
    const ChannelErrorInfo *getErrorInfo() const { return m_errorInfo.get(); }
    const ChannelFilterBtn &getButtonInfo() const { return m_button; }
    const std::string &getMovieListAddress() const { return m_urlQuery; }

private:
    void rspChannelInfos(int result, ChannelRefreshReq *req);
    void rspChannelMovieList(int result, ChannelRefreshReq *req);
    void rspChannelPoster(int result, ChannelPosterReq *req);
    void track(void *req);
    bool untrack(void *req);
    bool isCurrent(const ChannelRefreshReq *req) const { return req->serial == m_serial.load(); }

    int32_t m_index;
    std::string m_pageUrl;
    std::string m_title;
    std::string m_value;
    std::string m_normalIcon;
    std::string m_selectedIcon;
    std::string m_urlQuery;
    int32_t m_totalCount = 0;
    int32_t m_currentPage = 1;
    int32_t m_pageCount = 0;
    int32_t m_picMode = 0;
    std::atomic<int32_t> m_serial{0};
    int32_t m_infoSerial = 0;
    int32_t m_displayType = 0;
    ChannelFilterBtn m_button;
    std::unique_ptr<ChannelErrorInfo> m_errorInfo;
    std::vector<std::unique_ptr<ChannelOrder>> m_orders;
    std::vector<std::unique_ptr<ChannelFilter>> m_filters;
    std::vector<std::unique_ptr<ChannelMovie>> m_movies;

    // Records handed to the pump and not yet answered: freed with the tab
    // when their answer never comes (dropped by owner, turned away).
    std::mutex m_outstandingLock;
    std::set<void *> m_refreshOutstanding;
    std::set<void *> m_posterOutstanding;
};

class CChannel : public CVWX::ICVModule {
public:
    CChannel() = default;
    ~CChannel() override;

    int32_t initModule() override { return 0; }
    int32_t uninitModule() override { return 0; }

    // Called by the module centre when the main frame is taken.
    virtual void clear();
    virtual void addChannelWithFrameTab(const _MOVIE_DATA_MAIN_FRAME_TAB *tab);

    const std::vector<std::unique_ptr<ChannelTab>> &getChannels() const { return m_channels; }
    // The tab of an index, or null.
    ChannelTab *tabAt(int64_t index) const;

private:
    std::vector<std::unique_ptr<ChannelTab>> m_channels;
};
