/*
 * Fetches hot keywords, search results, posters and word suggestions, and keeps the current ones.
 * Each request creates a record, enters it in an outstanding set and hands it to the data pump,
 * whose callbacks fill it and post it as an answer. Hot-keyword and search documents become
 * current when the main thread calls the take methods, while suggestions are parsed straight into
 * m_association under m_associationLock. A search needs the url_query of a hot-keyword document
 * taken over before, and a poster needs a movie from the current search result.
 */
#include "logic/CSearch.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <string_view>
#include <unordered_map>

#include "common/common/url.h"
#include "framework/CV/CVProtoCenter.h"
#include "framework/CVDataPump/CDataProxy.h"
#include "framework/CVDataPump/vstring.h"
#include "framework/CVLogic/CVLogicKits.h"
#include "logic/LMAnswer.h"
#include "logic/LMUrlKit.h"

namespace {

// Element ids of the hot-keyword document.
enum HotTag : int {
    // Has to stay 0, because searchLookup gives 0 for a name it does not know and the callbacks
    // ignore that id.
    H_NONE = 0,
    H_PAGE,
    H_URL_QUERY,
    H_SUPPORTING_TYPE,
    H_TYPE_INFO,
    H_FILTER,
    H_FILTER_TEXT,
    H_SEC_AREA,
    H_SEC_TITLE,
    H_MOVIE_INFO,
    H_TITLE,
    H_URL_MOVIE_DETAIL,
};

// Element ids of the search document: a movie field's id is its position in
// movieFields() plus R_FIELD (result movie) or C_FIELD (recommended movie).
enum ResultTag : int {
    R_NONE = 0,
    R_PAGE = 1,
    R_RESULT_LIST = 2,
    R_RESULT_MOVIE = 3,
    R_FIELD = 4, // 4 to 22
    C_LIST = 23,
    C_MOVIE = 24,
    C_FIELD = 25, // 25 to 43
};

// The order fixes the ids of both movie kinds. F_SCORE is 12, so a score element gets id 4 + 12 =
// 16 in a result movie and 25 + 12 = 37 in a recommended one.
enum MovieField : int {
    F_TITLE,
    F_SINGLE_INTRO,
    F_URL_POSTER,
    F_URL_POSTER_RETINA,
    F_VERSION_INFO,
    F_URL_MOVIE_DETAIL,
    F_URL_COMMENT,
    F_DIRECTOR,
    F_ARTIST,
    F_YEAR,
    F_SHORT_INTRO,
    F_AREA,
    F_SCORE,
    F_PAY_TYPE,
    F_PLAY_TIME,
    F_SOUKAN_FLAG,
    F_URL_ACTION,
    F_AUTOPLAY,
    F_VERSION_TAG,
};
// Holds as long as F_VERSION_TAG is the last field: 18 + 1 = 19, so result fields end at id 22,
// just below C_LIST at 23. With one more field, id 23 would mean two things, so C_LIST and the ids
// after it have to move up when a field is added.
constexpr int kMovieFieldCount = F_VERSION_TAG + 1;

// Element ids of the suggestion document.
enum AssociationTag : int { A_NONE = 0, A_PAGE, A_RES, A_ITEM, A_TITLE, A_VIP };

using SearchNameTable = std::unordered_map<std::string_view, int>;

// A null name is looked up as the empty string, which no table holds, and so gives 0 like an
// unknown name.
int searchLookup(const SearchNameTable &t, const char *name) {
    auto it = t.find(name ? std::string_view(name) : std::string_view());
    return it == t.end() ? 0 : it->second;
}

// The keys are views of string literals, which live as long as the program, so a lookup needs no
// string copy.
const SearchNameTable &hotNames() {
    static const SearchNameTable t = {
        {"page", H_PAGE},           {"url_query", H_URL_QUERY}, {"supporting_type", H_SUPPORTING_TYPE},
        {"type_info", H_TYPE_INFO}, {"filter", H_FILTER},       {"filter_text", H_FILTER_TEXT},
        {"sec_area", H_SEC_AREA},   {"sec_title", H_SEC_TITLE}, {"movie_info", H_MOVIE_INFO},
        {"title", H_TITLE},         {"url_movie_detail", H_URL_MOVIE_DETAIL},
    };
    return t;
}

// F_TITLE is 0, the same number searchLookup gives for a miss. XmlNodeProc therefore searches this
// table with find() and compares with end().
const SearchNameTable &movieFields() {
    static const SearchNameTable t = {
        {"title", F_TITLE},
        {"single_intro", F_SINGLE_INTRO},
        {"url_poster", F_URL_POSTER},
        {"url_poster_retina", F_URL_POSTER_RETINA},
        {"version_info", F_VERSION_INFO},
        {"url_movie_detail", F_URL_MOVIE_DETAIL},
        {"url_comment", F_URL_COMMENT},
        {"director", F_DIRECTOR},
        {"artist", F_ARTIST},
        {"year", F_YEAR},
        {"short_intro", F_SHORT_INTRO},
        {"area", F_AREA},
        {"score", F_SCORE},
        {"pay_type", F_PAY_TYPE},
        {"play_time", F_PLAY_TIME},
        {"soukan_flag", F_SOUKAN_FLAG},
        {"url_action", F_URL_ACTION},
        {"autoplay", F_AUTOPLAY},
        {"version_tag", F_VERSION_TAG},
    };
    return t;
}

const SearchNameTable &associationNames() {
    static const SearchNameTable t = {{"page", A_PAGE}, {"res", A_RES}, {"item", A_ITEM}, {"title", A_TITLE}, {"vip", A_VIP}};
    return t;
}

// The element at index i of v, or null.
template <class T> T *at(std::vector<T> &v, int32_t i) {
    // The sign is tested before the cast, so the index -1, meaning that no element has begun,
    // gives null. The pointer holds until the vector grows, which is why the parser keeps indexes
    // between callbacks and not pointers.
    return i >= 0 && static_cast<size_t>(i) < v.size() ? &v[static_cast<size_t>(i)] : nullptr;
}

// text must not be null; XmlValueProc checks that. Number fields become 0 when the text does not
// start with a number, and an unknown field changes nothing.
void setMovieField(QueryResultMovieType &m, int field, const char *text) {
    switch (field) {
    case F_TITLE: m.title = text; break;
    case F_SINGLE_INTRO: m.single_intro = text; break;
    case F_URL_POSTER: m.url_poster = text; break;
    case F_URL_POSTER_RETINA: m.url_poster_retina = text; break;
    case F_VERSION_INFO: m.version_info = text; break;
    case F_URL_MOVIE_DETAIL: m.url_movie_detail = text; break;
    case F_URL_COMMENT: m.url_comment = text; break;
    case F_DIRECTOR: m.director = text; break;
    case F_ARTIST: m.artist = text; break;
    case F_YEAR: m.year = text; break;
    case F_SHORT_INTRO: m.short_intro = text; break;
    case F_AREA: m.area = text; break;
    case F_SCORE: m.score = static_cast<float>(atof(text)); break;
    case F_PAY_TYPE: m.pay_type = atoi(text); break;
    case F_PLAY_TIME: m.play_time = text; break;
    case F_SOUKAN_FLAG: m.soukan_flag = atoi(text); break;
    case F_URL_ACTION: m.url_action = text; break;
    case F_AUTOPLAY: m.autoplay = atoi(text); break;
    case F_VERSION_TAG: m.version_tag = text; break;
    default: break;
    }
}

// The five paging attributes both movie lists carry.
template <class L> void setPaging(L &list, std::string_view n, const char *value) {
    // Values stay text as received and other names are ignored. The filter element of the
    // hot-keyword document is filled through this as well.
    if (n == "total_count") list.total_count = value;
    else if (n == "start_index") list.start_index = value;
    else if (n == "return_count") list.return_count = value;
    else if (n == "total_page") list.total_page = value;
    else if (n == "current_page") list.current_page = value;
}

} // namespace

// Starting with an empty record lets searchAddress and reqSearchByKeyword read url_query without a
// null test before the first answer has been taken over.
CSearch::CSearch() : m_hotKeywords(std::make_unique<SearchKeyInfoType>()) {}

CSearch::~CSearch() {
    // No callback reaches the module after this; records never answered go with it.
    if (CVWX::CDataProxy *pump = CVWX::CDataProxy::existingInstance()) pump->discardRequestsByCBTarget(this);
    std::lock_guard<std::mutex> lock(m_outstandingLock);
    // The sets hold untyped pointers, so each record is cast back to the type its request method
    // created; deleting through void* would run no destructor.
    for (void *r : m_hotOutstanding) delete static_cast<SearchHotKeywordsRsp *>(r);
    for (void *r : m_searchOutstanding) delete static_cast<ResponeSearchUseKey *>(r);
    for (void *r : m_posterOutstanding) delete static_cast<RequestSearchPosterType *>(r);
    for (void *r : m_associationOutstanding) delete static_cast<ResponeAssociationUseKey *>(r);
}

// Empties the lists but keeps the records around them, so a pointer from getSearchResultList stays
// valid and shows an empty list. The suggestions need the lock because the worker writes them.
int32_t CSearch::uninitModule() {
    if (m_searchResult) m_searchResult->results.movies.clear();
    std::lock_guard<std::recursive_mutex> lock(m_associationLock);
    if (m_association) m_association->items.clear();
    return 0;
}

int32_t CSearch::putVectorSearchTabInfo(const _MOVIE_DATA_MAIN_FRAME_TAB *tab) {
    if (!tab) return 0;
    SearchTabInfoType t;
    t.tab_type = tab->tab_type;
    t.selected = tab->selected;
    t.title = lm_tab_text(tab->title);
    t.page_url = lm_tab_text(tab->page_url);
    t.value = lm_tab_text(tab->value);
    m_searchTabs.push_back(std::move(t));
    return 0;
}

// The first tab with the value wins over later duplicates. value must not be null, and the pointer
// holds until putVectorSearchTabInfo adds a tab, since that may move the others.
const CSearch::SearchTabInfoType *CSearch::tabByValue(const char *value) const {
    for (const SearchTabInfoType &t : m_searchTabs)
        if (t.value == value) return &t;
    return nullptr;
}

// Decides who owns a record. A record sits in one set, so the sum is 1 for the first caller and 0
// for a later one; whoever gets true has to answer or delete it, and whoever gets false must not
// touch it. This keeps two completion paths from freeing the same record.
bool CSearch::untrack(void *record) {
    std::lock_guard<std::mutex> lock(m_outstandingLock);
    return m_hotOutstanding.erase(record) + m_searchOutstanding.erase(record) + m_posterOutstanding.erase(record) +
               m_associationOutstanding.erase(record) >
           0;
}

// ---- requests (main thread) ----

int32_t CSearch::reqSearchHotKeywords() {
    // The only failure reported to the caller is a missing temporary path, with -1. A refused
    // request still returns 0 and brings no answer.
    const SearchTabInfoType *tab = tabByValue("search_hot");
    const std::string url = get_fullfilled_URL(tab ? tab->page_url : std::string());
    const char *tmp = cv_get_temporary_path();
    if (!tmp) return -1;
    auto *rsp = new SearchHotKeywordsRsp;
    rsp->owner = this;
    rsp->document = std::make_unique<SearchKeyInfoType>();
    CVWX::RFParams rf;
    rf.url = url;
    rf.folder = tmp;
    rf.fileName = "search_page_info.xml";
    rf.reqId = SEARCH_KIND_HOT;
    rf.context = rsp;
    rf.rdTarget = this;
    // The record is both the download context and the XML parameter, so RDDoneProc and the XML
    // callbacks work on the same object.
    rf.xmlParams = {SEARCH_KIND_HOT, this, rsp};
    {
        // Tracking comes before the hand-over because the worker may finish first. An untracked
        // record would be dropped by answerHot without answer or deletion. For the same reason rsp
        // is not touched again once the request was accepted.
        std::lock_guard<std::mutex> lock(m_outstandingLock);
        m_hotOutstanding.insert(rsp);
    }
    if (CVWX::CDataProxy::getInstance()->requestFileData(rf) != 0) { // refused (no address): no answer
        untrack(rsp);
        delete rsp;
    }
    return 0;
}

std::string CSearch::searchAddress(const char *keyword) const {
    // Zero filling and the terminator set below keep this a valid C string whatever the encoder
    // leaves in it.
    char encoded[1024];
    std::memset(encoded, 0, sizeof encoded);
    url_object_encode(keyword ? keyword : "", encoded, sizeof encoded);
    encoded[sizeof encoded - 1] = '\0';
    // The keyword is appended directly, so url_query has to end where the keyword belongs:
    // "...?k=" and "abc" become "...?k=abc" before get_fullfilled_URL works on the address.
    return get_fullfilled_URL(m_hotKeywords->url_query + encoded);
}

int32_t CSearch::reqSearchByKeyword(const char *keyword) {
    const std::string url = searchAddress(keyword);
    const char *tmp = cv_get_temporary_path();
    if (!tmp) return -1;
    auto *rsp = new ResponeSearchUseKey;
    rsp->keyword = keyword ? keyword : "";
    rsp->owner = this;
    {
        // Has to precede the early answer below as well, since answerSearch ignores a record that
        // is not tracked.
        std::lock_guard<std::mutex> lock(m_outstandingLock);
        m_searchOutstanding.insert(rsp);
    }
    // Without url_query there is no address to search at. The caller gets the ordinary failed
    // answer, -1 with error 7, and the method still returns 0, so a listener handles this like a
    // failed download.
    if (m_hotKeywords->url_query.empty()) {
        answerSearch(rsp, -1, 7);
        return 0;
    }
    rsp->document = std::make_unique<QueryResultInfoType>();
    CVWX::RFParams rf;
    rf.url = url;
    rf.folder = tmp;
    rf.fileName = "search_page_result.xml";
    rf.reqId = SEARCH_KIND_RESULT;
    rf.context = rsp;
    rf.rdTarget = this;
    rf.xmlParams = {SEARCH_KIND_RESULT, this, rsp};
    // Unlike a refused hot-keyword request, a refused search is answered, so that whoever waits
    // for this keyword learns that it failed.
    if (CVWX::CDataProxy::getInstance()->requestFileData(rf) != 0) answerSearch(rsp, -1, 7);
    return 0;
}

std::string CSearch::associationAddress(const char *text) const {
    char encoded[1024];
    std::memset(encoded, 0, sizeof encoded);
    ui_url_object_encode(text ? text : "", encoded, sizeof encoded);
    encoded[sizeof encoded - 1] = '\0';
    const SearchTabInfoType *tab = tabByValue("search_associate");
    // The tab's address takes precedence; the service address is used when the tab is missing or
    // has an empty page_url. Either one has to end where the encoded text is to follow.
    std::string url = tab && !tab->page_url.empty()
                          ? tab->page_url
                          : platform::serviceBaseAddress(platform::ServiceHostKind::KeywordAssociation) +
                                "/ac4pad.php?k=";
    return get_fullfilled_URL(url + encoded);
}

int32_t CSearch::reqKeywordAssociationList(const char *text) {
    // Carries the keyword to the listener but gets no document here: the suggestions themselves go
    // into m_association and are read with getAssociationList.
    auto *rsp = new ResponeAssociationUseKey;
    rsp->keyword = text ? text : "";
    CVWX::RSParams rs;
    rs.url = associationAddress(text);
    rs.reqId = SEARCH_KIND_ASSOCIATION;
    rs.context = rsp;
    rs.rdTarget = this;
    rs.xmlParams = {SEARCH_KIND_ASSOCIATION, this, rsp};
    {
        std::lock_guard<std::mutex> lock(m_outstandingLock);
        m_associationOutstanding.insert(rsp);
    }
    // A refused suggestion request ends silently, just like one whose download fails in
    // RDDoneProc.
    if (CVWX::CDataProxy::getInstance()->requestStreamData(rs) != 0) {
        untrack(rsp);
        delete rsp;
    }
    return 0;
}

// The returned string is empty on every path; the file's path reaches the caller through the
// poster answer. Without a temporary path, a matching movie or a poster address nothing is
// requested and no answer follows.
std::string CSearch::requestPoster(int32_t movieId, bool retina) {
    const char *tmp = cv_get_temporary_path();
    const QueryResultMovieType *movie = getSearchResultMovie(movieId);
    if (!tmp || !movie) return std::string();
    // A retina request falls back to the normal address when the movie has no retina one. Both are
    // saved under the same file name.
    const std::string &url =
        retina && !movie->url_poster_retina.empty() ? movie->url_poster_retina : movie->url_poster;
    if (url.empty()) return std::string();
    auto *rsp = new RequestSearchPosterType;
    rsp->movie_id = movieId;
    rsp->owner = this;
    CVWX::RFParams rf;
    rf.url = url;
    // The temporary path is joined without a separator, so it has to end with one. For movie 42
    // the file is "movie/42/pic/poster.jpg" below it.
    rf.folder = std::string(tmp) + "movie/" + std::to_string(movieId) + "/pic/";
    rf.fileName = "poster.jpg";
    rsp->path = rf.folder + rf.fileName;
    rf.useTempFile = true;
    rf.reqId = SEARCH_KIND_POSTER;
    rf.context = rsp;
    rf.rdTarget = this;
    {
        std::lock_guard<std::mutex> lock(m_outstandingLock);
        m_posterOutstanding.insert(rsp);
    }
    if (CVWX::CDataProxy::getInstance()->requestFileData(rf) != 0) answerPoster(rsp, -1);
    return std::string();
}

// ---- getters (main thread) ----

const std::vector<QueryResultMovieType> *CSearch::getSearchResultList() const {
    // Null until a successful search has been taken over. The next takeSearchAnswer frees the
    // record behind this pointer, so it must not be kept across answers.
    return m_searchResult ? &m_searchResult->results.movies : nullptr;
}

const std::vector<QueryResultMovieType> *CSearch::getSearchRecommendList() const {
    return m_searchResult ? &m_searchResult->recommends.movies : nullptr;
}

int32_t CSearch::getSearchResultListCount() const {
    return m_searchResult ? static_cast<int32_t>(m_searchResult->results.movies.size()) : 0;
}

const QueryResultMovieType *CSearch::getSearchResultMovie(int32_t movieId) const {
    // The cast only lets both versions share one search; findMovie itself changes nothing.
    return const_cast<CSearch *>(this)->findMovie(movieId);
}

// Results are searched before recommendations, so for a movie in both lists the result entry is
// found, and takePosterAnswer stores the local poster there alone.
QueryResultMovieType *CSearch::findMovie(int32_t movieId) {
    if (!m_searchResult) return nullptr;
    for (QueryResultMovieType &m : m_searchResult->results.movies)
        if (m == movieId) return &m;
    for (QueryResultMovieType &m : m_searchResult->recommends.movies)
        if (m == movieId) return &m;
    return nullptr;
}

// Pairs of type and count in ascending type order, because the map is sorted. Result movies of
// types 4, 2, 1 and 2 give (1,1), (2,2), (4,1); type 3 is left out.
std::vector<std::pair<int32_t, int32_t>> CSearch::getSearchResultCountsPerMovieType() const {
    // Types from 0 to the highest type of the list count; a negative type
    // does not. The map holds only the types that occur.
    std::map<int32_t, int32_t> counts;
    if (m_searchResult) {
        const int32_t max = m_searchResult->results.max_movie_type;
        for (const QueryResultMovieType &m : m_searchResult->results.movies)
            if (m.movie_type >= 0 && m.movie_type <= max) ++counts[m.movie_type];
    }
    return {counts.begin(), counts.end()};
}

std::vector<int32_t> CSearch::getMoviesIdByType(int32_t type) const {
    std::vector<int32_t> out;
    if (m_searchResult)
        for (const QueryResultMovieType &m : m_searchResult->results.movies)
            if (m.movie_type == type) out.push_back(m.movie_id);
    return out;
}

std::vector<int32_t> CSearch::getAllMovies() const {
    std::vector<int32_t> out;
    if (m_searchResult)
        for (const QueryResultMovieType &m : m_searchResult->results.movies) out.push_back(m.movie_id);
    return out;
}

// Returns a copy, since the worker may replace or extend the list once the lock is released. While
// a document is being parsed the answer is empty, so a half-filled list is not shown.
std::vector<AssociateItemType> CSearch::getAssociationList() {
    std::lock_guard<std::recursive_mutex> lock(m_associationLock);
    if (m_associationParsing || !m_association) return {};
    return m_association->items;
}

// ---- parsing (worker thread) ----

int CSearch::XmlNodeProc(int kind, void *param, void *, int parentTag, int, const char *name, void **, int *tag) {
    // kind tells which record type param points to. The id stored in *tag is what the later
    // callbacks rely on: as parentTag for child elements and as tag for attributes and text.
    if (!param) return 0;
    if (kind == SEARCH_KIND_HOT) {
        SearchKeyInfoType *d = static_cast<SearchHotKeywordsRsp *>(param)->document.get();
        if (!d) return 0;
        // The id depends on the name alone, not on the parent, so a title or detail address
        // belongs to the movie begun last.
        const int t = searchLookup(hotNames(), name);
        *tag = t;
        if (t == H_TYPE_INFO) {
            d->supporting.emplace_back();
            m_supportIndex = static_cast<int32_t>(d->supporting.size() - 1);
        } else if (t == H_SEC_AREA) {
            d->filter.sections.emplace_back();
            m_secAreaIndex = static_cast<int32_t>(d->filter.sections.size() - 1);
            // The index counts within one section. If section 0 ended at movie 2, keeping that 2
            // would make text in section 1 refer to a movie of another list, so no movie is
            // current until the new section begins one.
            m_movieInfoIndex = -1;
        } else if (t == H_MOVIE_INFO) {
            if (SearchKeySecType *sec = at(d->filter.sections, m_secAreaIndex)) {
                sec->movies.emplace_back();
                m_movieInfoIndex = static_cast<int32_t>(sec->movies.size() - 1);
            }
        }
    } else if (kind == SEARCH_KIND_RESULT) {
        QueryResultInfoType *d = static_cast<ResponeSearchUseKey *>(param)->document.get();
        if (!d || !name) return 0;
        const std::string_view n(name);
        int t = R_NONE;
        if (n == "page") {
            t = R_PAGE;
        } else if (n == "query_result_movie_list") {
            t = R_RESULT_LIST;
        } else if (n == "recommend_movie_list") {
            // Both lists call their entries "movie_info", so the parent's id decides which list
            // grows. An entry under another parent keeps R_NONE and adds no movie.
            t = C_LIST;
        } else if (n == "movie_info" && parentTag == R_RESULT_LIST) {
            t = R_RESULT_MOVIE;
            d->results.movies.emplace_back();
            m_queryResultIndex = static_cast<int32_t>(d->results.movies.size() - 1);
        } else if (n == "movie_info" && parentTag == C_LIST) {
            t = C_MOVIE;
            d->recommends.movies.emplace_back();
            m_queryRecmmdIndex = static_cast<int32_t>(d->recommends.movies.size() - 1);
        } else if (parentTag == R_RESULT_MOVIE || parentTag == C_MOVIE) {
            // The field's position is shifted by the parent's base: "year" is 9, hence 13 under a
            // result movie and 34 under a recommended one. An unknown name leaves R_NONE, whose
            // text XmlValueProc ignores.
            auto it = movieFields().find(n);
            if (it != movieFields().end()) t = (parentTag == R_RESULT_MOVIE ? R_FIELD : C_FIELD) + it->second;
        }
        *tag = t;
    } else if (kind == SEARCH_KIND_ASSOCIATION) {
        const int t = searchLookup(associationNames(), name);
        *tag = t;
        if (t == A_ITEM) {
            std::lock_guard<std::recursive_mutex> lock(m_associationLock);
            // RDDoneProc creates this list before parsing starts; without it the item is skipped.
            if (m_association) {
                m_association->items.emplace_back();
                m_associationWordIndex = static_cast<int32_t>(m_association->items.size() - 1);
            }
        }
    }
    return 0;
}

int CSearch::XmlAttrProc(int kind, void *param, void *, int tag, int, const char *name, const char *value) {
    if (!param || !name || !value) return 0;
    const std::string_view n(name);
    if (kind == SEARCH_KIND_HOT) {
        SearchKeyInfoType *d = static_cast<SearchHotKeywordsRsp *>(param)->document.get();
        if (!d) return 0;
        switch (tag) {
        case H_PAGE:
            if (n == "value") d->page_value = value;
            break;
        case H_TYPE_INFO:
            if (SearchKeyTypeInfoType *ti = at(d->supporting, m_supportIndex)) {
                if (n == "code") ti->code = value;
                else if (n == "url_value") ti->url_value = value;
            }
            break;
        case H_FILTER:
            if (n == "value") d->filter.value = value;
            else setPaging(d->filter, n, value);
            break;
        case H_MOVIE_INFO:
            if (SearchKeySecType *sec = at(d->filter.sections, m_secAreaIndex))
                if (SearchKeyType *m = at(sec->movies, m_movieInfoIndex)) {
                    if (n == "movie_id") m->movie_id = value;
                    else if (n == "movie_type") m->movie_type = value;
                    else if (n == "total_episode_num") m->total_episode_num = value;
                    else if (n == "is_finished") m->is_finished = value;
                }
            break;
        default:
            break;
        }
    } else if (kind == SEARCH_KIND_RESULT) {
        QueryResultInfoType *d = static_cast<ResponeSearchUseKey *>(param)->document.get();
        if (!d) return 0;
        if (tag == R_PAGE) {
            // The attribute's name is not looked at, so with several attributes the last one
            // stays.
            d->page = value;
        } else if (tag == R_RESULT_LIST) {
            setPaging(d->results, n, value);
        } else if (tag == C_LIST) {
            setPaging(d->recommends, n, value);
        } else if (tag == R_RESULT_MOVIE || tag == C_MOVIE) {
            const bool result = tag == R_RESULT_MOVIE;
            QueryResultMovieType *m =
                result ? at(d->results.movies, m_queryResultIndex) : at(d->recommends.movies, m_queryRecmmdIndex);
            if (!m) return 0;
            if (n == "movie_id") {
                m->movie_id = atoi(value);
            } else if (n == "movie_type") {
                m->movie_type = atoi(value);
                // Raised by result movies only, because getSearchResultCountsPerMovieType uses it
                // as the upper bound for the types of that list.
                if (result && m->movie_type > d->results.max_movie_type) d->results.max_movie_type = m->movie_type;
            } else if (n == "total_episode_num") {
                m->total_episode_num = value;
            } else if (n == "is_finished") {
                m->is_finished = value;
            } else if (n == "action" && result) {
                m->action = atoi(value);
            }
        }
    } else if (kind == SEARCH_KIND_ASSOCIATION) {
        std::lock_guard<std::recursive_mutex> lock(m_associationLock);
        if (!m_association) return 0;
        if (tag == A_PAGE) m_association->page = value;
        else if (tag == A_RES) m_association->res = atoi(value);
        else if (tag == A_ITEM)
            if (AssociateItemType *item = at(m_association->items, m_associationWordIndex)) item->key = value;
    }
    return 0;
}

int CSearch::XmlValueProc(int kind, void *param, void *, int tag, int, const char *text) {
    if (!param || !text) return 0;
    if (kind == SEARCH_KIND_HOT) {
        SearchKeyInfoType *d = static_cast<SearchHotKeywordsRsp *>(param)->document.get();
        if (!d) return 0;
        // Both are looked up anew for each text, and are null before the first section or movie
        // has begun; the cases below then drop the text.
        SearchKeySecType *sec = at(d->filter.sections, m_secAreaIndex);
        SearchKeyType *movie = sec ? at(sec->movies, m_movieInfoIndex) : nullptr;
        switch (tag) {
        case H_URL_QUERY: d->url_query = text; break;
        case H_TYPE_INFO:
            // Writes the same field as the "code" attribute, so text arriving after the attribute
            // replaces it.
            if (SearchKeyTypeInfoType *ti = at(d->supporting, m_supportIndex)) ti->code = text;
            break;
        case H_FILTER_TEXT: d->filter.filter_text = text; break;
        case H_SEC_TITLE:
            if (sec) sec->sec_title = text;
            break;
        case H_TITLE:
            if (movie) movie->title = text;
            break;
        case H_URL_MOVIE_DETAIL:
            if (movie) movie->url_movie_detail = text;
            break;
        default: break;
        }
    } else if (kind == SEARCH_KIND_RESULT) {
        QueryResultInfoType *d = static_cast<ResponeSearchUseKey *>(param)->document.get();
        if (!d) return 0;
        // Takes the base off again: tag 16 gives field 12, the score. The upper bound keeps out 23
        // and 24, the ids of the recommended list and its movies.
        if (tag >= R_FIELD && tag < R_FIELD + kMovieFieldCount) {
            if (QueryResultMovieType *m = at(d->results.movies, m_queryResultIndex)) setMovieField(*m, tag - R_FIELD, text);
        } else if (tag >= C_FIELD && tag < C_FIELD + kMovieFieldCount) {
            if (QueryResultMovieType *m = at(d->recommends.movies, m_queryRecmmdIndex))
                setMovieField(*m, tag - C_FIELD, text);
        }
    } else if (kind == SEARCH_KIND_ASSOCIATION) {
        std::lock_guard<std::recursive_mutex> lock(m_associationLock);
        AssociateItemType *item = m_association ? at(m_association->items, m_associationWordIndex) : nullptr;
        if (!item) return 0;
        if (tag == A_TITLE) item->title = text;
        else if (tag == A_VIP) item->vip = text;
    }
    return 0;
}

// Nothing to close: the indexes stay on the element begun last until another begins or RDDoneProc
// resets them.
int CSearch::XmlNodeEndProc(int, void *, void *, int, int, const char *) { return 0; }

// ---- completions (worker thread) ----

void CSearch::RDDoneProc(int kind, void *context, int result) {
    // For the three document kinds a successful download only prepares the parse, and XmlDoneProc
    // answers later. Posters have no document, so success and failure are both answered here.
    switch (kind) {
    case SEARCH_KIND_HOT:
        // The reset to -1 keeps positions from the previous document from being applied to the new
        // one.
        if (!answerSucceeded(result)) answerHot(static_cast<SearchHotKeywordsRsp *>(context), result, false);
        else m_supportIndex = m_secAreaIndex = m_movieInfoIndex = -1;
        break;
    case SEARCH_KIND_RESULT:
        if (!answerSucceeded(result)) answerSearch(static_cast<ResponeSearchUseKey *>(context), result, 7);
        else m_queryResultIndex = m_queryRecmmdIndex = -1;
        break;
    case SEARCH_KIND_POSTER:
        answerPoster(static_cast<RequestSearchPosterType *>(context), result);
        break;
    case SEARCH_KIND_ASSOCIATION: {
        auto *rsp = static_cast<ResponeAssociationUseKey *>(context);
        if (!answerSucceeded(result)) { // no answer
            // The earlier suggestions stay readable, since m_association is replaced only after a
            // successful download.
            if (rsp && untrack(rsp)) delete rsp;
            break;
        }
        std::lock_guard<std::recursive_mutex> lock(m_associationLock);
        // The old list goes before the new one is parsed. The flag set next makes
        // getAssociationList return nothing until XmlDoneProc clears it.
        m_association = std::make_unique<AssociateType>();
        m_associationParsing = true;
        m_associationWordIndex = -1;
        break;
    }
    default:
        break;
    }
}

int CSearch::XmlDoneProc(int kind, void *param, int result) {
    if (!param) return 0;
    if (kind == SEARCH_KIND_HOT) {
        auto *rsp = static_cast<SearchHotKeywordsRsp *>(param);
        // The parse result is not consulted: the code is 0 when the document yielded a url_query,
        // which searching depends on, and -1 otherwise. The document travels with the answer in
        // both cases.
        answerHot(rsp, rsp->document && !rsp->document->url_query.empty() ? 0 : -1, true);
    } else if (kind == SEARCH_KIND_RESULT) {
        // A document that did not parse (or is gone after a 304) is a failed search.
        if (result == 0) answerSearch(static_cast<ResponeSearchUseKey *>(param), 0, 0);
        else answerSearch(static_cast<ResponeSearchUseKey *>(param), result, 7);
    } else if (kind == SEARCH_KIND_ASSOCIATION) {
        auto *rsp = static_cast<ResponeAssociationUseKey *>(param);
        {
            std::lock_guard<std::recursive_mutex> lock(m_associationLock);
            // Cleared whatever the parse result, and before the answer is posted, so that a
            // listener reading the list on that answer is not given an empty one because of the
            // flag.
            m_associationParsing = false;
        }
        if (!untrack(rsp)) return 0;
        // A false return means that nobody took the record over, so it is freed here; otherwise it
        // belongs to the receiver.
        if (!cv_protoCallRspRecord_C("rspSearchAssociationResult:", rsp)) delete rsp;
    }
    return 0;
}

void CSearch::answerHot(SearchHotKeywordsRsp *rsp, int32_t code, bool parsed) {
    // A record that is no longer tracked was already claimed, so it is left alone without being
    // read.
    if (!rsp || !untrack(rsp)) return;
    rsp->code = code;
    if (!parsed) rsp->document.reset(); // a failed download keeps the current record
    if (!cv_protoCallRspRecord_C("rspSearchHotKeywords:", rsp)) delete rsp;
}

void CSearch::answerSearch(ResponeSearchUseKey *rsp, int32_t result, int32_t error) {
    if (!rsp || !untrack(rsp)) return;
    // Filled in before posting, because afterwards the receiver may already have freed the record.
    rsp->result = result;
    rsp->error = error;
    if (result != 0) rsp->document.reset(); // the previous results stay
    if (!cv_protoCallRspRecord_C("rspSearchMovieResult:", rsp)) delete rsp;
}

void CSearch::answerPoster(RequestSearchPosterType *rsp, int32_t result) {
    if (!rsp || !untrack(rsp)) return;
    // A failed poster is answered too, with its path still set, so a receiver has to look at
    // result before using the path.
    rsp->result = result;
    if (!cv_protoCallRspRecord_C("rspSearchResultPoster:", rsp)) delete rsp;
}

// ---- taking answers over (main thread) ----

void CSearch::takeHotKeywordsAnswer(SearchHotKeywordsRsp *rsp) {
    // A record from another CSearch object is ignored. Moving the document out leaves the answer's
    // pointer null, so taking the same answer twice changes nothing the second time.
    if (rsp && rsp->owner == this && rsp->document) m_hotKeywords = std::move(rsp->document);
}

void CSearch::takeSearchAnswer(ResponeSearchUseKey *rsp) {
    // Replacing the record invalidates the list and movie pointers handed out by the getters. A
    // failed answer has no document and leaves the current results in place.
    if (rsp && rsp->owner == this && rsp->result == 0 && rsp->document) m_searchResult = std::move(rsp->document);
}

void CSearch::takePosterAnswer(RequestSearchPosterType *rsp) {
    if (!rsp || rsp->owner != this || !answerSucceeded(rsp->result)) return;
    // The movie is looked up again by id because another search may have been taken over since the
    // request; if it is no longer listed, the path is not stored.
    if (QueryResultMovieType *m = findMovie(rsp->movie_id)) m->local_poster = rsp->path;
}
