// CSearch2, logic module 16: a second, self-contained search service. From
// one root address it fetches the search recommendations (sections of hot
// keywords and the search address), word prompts for typed text from the
// pad content server's word-relation service, a keyword search into a
// result list and a hot list, and posters from given addresses. Each
// completion is answered with "rspSearchRcmmds:", "rspSearchPrompts:",
// "rspSearchMovies:" or "rspSearchPoster:" carrying a SearchReq.
//
// Threads: requests and getters run on the main thread, the pump's worker
// parses. A request empties its list at once; its document is parsed into
// its own SearchReq and the list takes it over on the main thread when the
// answer arrives (takeAnswer), so the lists are written on the main thread
// only. Only the newest prompt request is parsed and answered.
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
#include "logic/CChannel.h"

struct SearchRcmmd {
    std::string sec_title;
    std::vector<std::string> titles;
};

struct SearchMovie : ChannelMovie {};

class CSearch2;

// One request of module 16; the category's answer method frees it.
struct SearchReq {
    int32_t result = 0;
    int32_t seq = 0;
    int32_t movie_id = 0;
    std::string path;
    // What the document said, taken over by the module when answered.
    int kind = -1;
    CSearch2 *owner = nullptr;
    int32_t serial = 0;
    std::string searchUrl;
    bool searchUrlSet = false;
    std::vector<std::unique_ptr<SearchRcmmd>> rcmmds;
    std::vector<std::unique_ptr<SearchMovie>> movies, hotMovies;
    std::vector<std::string> prompts;
    std::unique_ptr<SearchRcmmd> currentRcmmd; // parser state
    std::unique_ptr<SearchMovie> currentMovie;
    bool currentMovieIsResult = false;
};

enum {
    SEARCH2_KIND_RCMMDS = 0,
    SEARCH2_KIND_PROMPTS = 1,
    SEARCH2_KIND_MOVIES = 2,
    SEARCH2_KIND_POSTER = 3,
};

class CSearch2 : public CVWX::IXmlCBTarget, public CVWX::IRDCBTarget, public CVWX::ICVModule {
public:
    CSearch2() = default;
    ~CSearch2() override;
    CSearch2(const CSearch2 &) = delete;
    CSearch2 &operator=(const CSearch2 &) = delete;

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

    // Called by the module centre when the module is loaded.
    virtual void initWithRootUrl(const char *url);

    void reqSearchRcmmds();
    void reqSearchPrompts(const char *text);
    void reqSearchMovies(const char *keyword);
    void reqSearchPoster(int32_t movieId, const char *address);

    const std::vector<std::unique_ptr<SearchRcmmd>> &gerSearchRcmmds() const { return m_rcmmds; }
    const std::vector<std::string> &gerSearchPrompts() const { return m_prompts; }
    const std::vector<std::unique_ptr<SearchMovie>> &gerSearchMovies() const { return m_movies; }
    const std::vector<std::unique_ptr<SearchMovie>> &gerSearchHotMovies() const { return m_hotMovies; }
    const std::string &getRootUrl() const { return m_rootUrl; }
    const std::string &getSearchUrl() const { return m_searchUrl; }

    // The addresses of the prompt and movie requests (no side effects).
    std::string promptsAddress(const char *text) const;
    std::string moviesAddress(const char *keyword) const;

    // Main thread: an answer takes over what its document said.
    void takeAnswer(SearchReq *req);

    void rspSearchRcmmds(SearchReq *req, int32_t result);
    void rspSearchPrompts(SearchReq *req, int32_t result);
    void rspSearchMovies(SearchReq *req, int32_t result);
    void rspSearchPoster(SearchReq *req, int32_t result);

private:
    void send(const char *selector, SearchReq *req, int32_t result);
    bool isCurrent(const SearchReq *req) const;
    void track(SearchReq *req);
    bool untrack(SearchReq *req);

    std::string m_rootUrl;
    std::string m_searchUrl;
    std::vector<std::unique_ptr<SearchRcmmd>> m_rcmmds;
    std::vector<std::unique_ptr<SearchMovie>> m_movies;
    std::vector<std::unique_ptr<SearchMovie>> m_hotMovies;
    std::vector<std::string> m_prompts;
    std::atomic<int32_t> m_promptSeq{0};
    // Serial of the newest recommendation and movie request: an older one
    // does not empty or replace the newer one's list.
    int32_t m_rcmmdSerial = 0, m_movieSerial = 0;

    std::mutex m_outstandingLock;
    std::set<SearchReq *> m_outstanding;
};
