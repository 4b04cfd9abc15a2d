// CSearch, logic module 8: the search tabs of the main frame, the
// hot-keyword document "search_page_info.xml" (the hot keywords in sections
// and the search address), the keyword search "search_page_result.xml"
// (result movies and recommended movies), the keyword suggestions of the
// association service and the posters of result movies. Each completion is
// announced with "rspSearchHotKeywords:", "rspSearchMovieResult:",
// "rspSearchAssociationResult:" or "rspSearchResultPoster:".
//
// Threads: requests, getters and the answers' hand-over run on the main
// thread; the pump's worker downloads and parses. The hot-keyword and search
// documents are parsed into the record of their own request and become the
// module's current records on the main thread when their answer arrives
// (takeHotKeywordsAnswer, takeSearchAnswer); a poster's path is set there
// too (takePosterAnswer). The suggestion list is the one record filled on
// the worker: it is replaced and filled under association_lock, and its
// getter answers an empty list while a parse runs.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "framework/CVDataPump/CVDataPumpDef.h"
#include "framework/CVLogic/CVModuleManager.h"
#include "logic/LMAppTypes.h"

struct SearchKeyTypeInfoType {
    std::string code;
    std::string url_value;
};
using SearchKeySupportType = std::vector<SearchKeyTypeInfoType>;

struct SearchKeyType {
    std::string movie_id, movie_type, total_episode_num, is_finished, title, url_movie_detail;
};

struct SearchKeySecType {
    std::string sec_title;
    std::vector<SearchKeyType> movies;
};

struct SearchKeyFilterType {
    std::string value, total_count, start_index, return_count, total_page, current_page, filter_text;
    std::vector<SearchKeySecType> sections;
};

// The hot-keyword document.
struct SearchKeyInfoType {
    std::string page_value;
    std::string url_query;
    SearchKeySupportType supporting;
    SearchKeyFilterType filter;
};

struct QueryResultMovieType {
    int32_t movie_id = 0;
    int32_t movie_type = 0;
    std::string total_episode_num;
    std::string is_finished;
    std::string title;
    std::string single_intro;
    std::string url_poster;
    std::string url_poster_retina;
    std::string version_info;
    std::string version_tag;
    std::string url_movie_detail;
    std::string url_comment;
    std::string director;
    std::string artist;
    std::string year;
    std::string short_intro;
    std::string area;
    float score = 0;
    int32_t pay_type = 0;
    std::string play_time;
    int32_t soukan_flag = 0;
    int32_t action = 0;
    std::string url_action;
    int32_t autoplay = 0;
    std::string local_poster;

    bool operator==(int32_t id) const { return movie_id == id; }
};

struct QueryResultType {
    std::string total_count, start_index, return_count, total_page, current_page;
    int32_t max_movie_type = 0;
    std::vector<QueryResultMovieType> movies;
};

struct QueryResultRcmmdType {
    std::string total_count, start_index, return_count, total_page, current_page;
    std::vector<QueryResultMovieType> movies;
};

// The search document.
struct QueryResultInfoType {
    std::string page;
    QueryResultType results;
    QueryResultRcmmdType recommends;
};

struct AssociateItemType {
    std::string key;
    std::string title;
    std::string vip;
};

// The suggestion document.
struct AssociateType {
    std::string page;
    int32_t res = 0;
    std::vector<AssociateItemType> items;
};

class CSearch;

// Answer records; the category's answer method frees them.
struct ResponeSearchUseKey {
    int32_t result = 0;
    std::string keyword;
    int32_t error = 0; // ErrorCodeType
    CSearch *owner = nullptr;
    std::unique_ptr<QueryResultInfoType> document; // filled on the worker
};

struct ResponeAssociationUseKey {
    int32_t result = 0;
    std::string keyword;
    int32_t error = 0;
};

struct RequestSearchPosterType {
    int32_t movie_id = 0;
    std::string path;
    int32_t result = 0;
    CSearch *owner = nullptr;
};

struct SearchHotKeywordsRsp {
    int32_t code = 0;
    CSearch *owner = nullptr;
    std::unique_ptr<SearchKeyInfoType> document; // filled on the worker
};

enum {
    SEARCH_KIND_HOT = 0,
    SEARCH_KIND_RESULT = 1,
    SEARCH_KIND_POSTER = 2,
    SEARCH_KIND_ASSOCIATION = 3,
};

class CSearch : public CVWX::IXmlCBTarget, public CVWX::IRDCBTarget, public CVWX::ICVModule {
public:
    struct SearchTabInfoType {
        int32_t tab_type = 0;
        int32_t selected = 0;
        std::string title;
        std::string page_url;
        std::string value;
    };

    CSearch();
    ~CSearch() override;
    CSearch(const CSearch &) = delete;
    CSearch &operator=(const CSearch &) = delete;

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

    // Called by the module centre once per search tab of the main frame.
    virtual int32_t putVectorSearchTabInfo(const _MOVIE_DATA_MAIN_FRAME_TAB *tab);

    int32_t reqSearchHotKeywords();
    int32_t reqSearchByKeyword(const char *keyword);
    int32_t reqKeywordAssociationList(const char *text);
    std::string requestPoster(int32_t movieId, bool retina);

    // The address a keyword search asks for (no side effects).
    std::string searchAddress(const char *keyword) const;
    // The address the suggestions of a text are asked at (no side effects).
    std::string associationAddress(const char *text) const;

    const std::vector<SearchKeySecType> &getSearchHotList() const { return m_hotKeywords->filter.sections; }
    const SearchKeyInfoType &getHotKeywords() const { return *m_hotKeywords; }
    const std::vector<QueryResultMovieType> *getSearchResultList() const;
    const std::vector<QueryResultMovieType> *getSearchRecommendList() const;
    int32_t getSearchResultListCount() const;
    const QueryResultMovieType *getSearchResultMovie(int32_t movieId) const;
    std::vector<std::pair<int32_t, int32_t>> getSearchResultCountsPerMovieType() const;
    std::vector<int32_t> getMoviesIdByType(int32_t type) const;
    std::vector<int32_t> getAllMovies() const;
    std::vector<AssociateItemType> getAssociationList();
    const std::vector<SearchTabInfoType> &getSearchTabs() const { return m_searchTabs; }
    const QueryResultInfoType *getSearchResult() const { return m_searchResult.get(); }

    // Main thread: an answer takes over what its document said.
    void takeHotKeywordsAnswer(SearchHotKeywordsRsp *rsp);
    void takeSearchAnswer(ResponeSearchUseKey *rsp);
    void takePosterAnswer(RequestSearchPosterType *rsp);

private:
    const SearchTabInfoType *tabByValue(const char *value) const;
    QueryResultMovieType *findMovie(int32_t movieId);
    bool untrack(void *record);
    void answerHot(SearchHotKeywordsRsp *rsp, int32_t code, bool parsed);
    void answerSearch(ResponeSearchUseKey *rsp, int32_t result, int32_t error);
    void answerPoster(RequestSearchPosterType *rsp, int32_t result);

    std::unique_ptr<SearchKeyInfoType> m_hotKeywords;
    std::unique_ptr<QueryResultInfoType> m_searchResult;
    std::unique_ptr<AssociateType> m_association;
    std::recursive_mutex m_associationLock;
    bool m_associationParsing = false;
    std::vector<SearchTabInfoType> m_searchTabs;

    // Parse positions of the document being parsed (one at a time on the worker).
    int32_t m_supportIndex = -1, m_secAreaIndex = -1, m_movieInfoIndex = -1;
    int32_t m_queryResultIndex = -1, m_queryRecmmdIndex = -1, m_associationWordIndex = -1;

    // Records handed to the pump and not yet answered: freed with the module
    // when their answer never comes.
    std::mutex m_outstandingLock;
    std::set<void *> m_hotOutstanding, m_searchOutstanding, m_posterOutstanding, m_associationOutstanding;
};
