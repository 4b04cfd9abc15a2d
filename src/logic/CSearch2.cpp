/*
 * Fetches search recommendations, text prompts, movie results and posters, each request travelling
 * as one SearchReq record. The record is tracked when it is handed to the pump, filled by the XML
 * callbacks on the worker, and announced through send, after which takeAnswer moves its lists into
 * the module on the main thread. Because parsing touches the record and not the module's lists,
 * those lists need no lock. Keyword searches are built on the address that a recommendation answer
 * delivers, so that answer has to be taken over first. Counters tell answers of superseded
 * requests from current ones.
 */
#include "logic/CSearch2.h"

#include <cstdlib>
#include <string_view>
#include <unordered_map>

#include "framework/CV/CVProtoCenter.h"
#include "framework/CVDataPump/CDataProxy.h"
#include "framework/CVLogic/CVLogicKits.h"
#include "logic/LMAnswer.h"
#include "logic/LMUrlKit.h"

namespace {

// Element ids.
enum Search2Tag : int {
    SE_URL_QUERY = 1,
    SE_SEC_AREA,
    SE_SEC_TITLE,
    SE_RESULT_LIST,
    SE_RCMMD_LIST,
    SE_RESULT_MOVIE,
    // No element name maps to this id: XmlNodeProc assigns it to a movie_info whose parent is not
    // the result list.
    SE_HOT_MOVIE,
    SE_TITLE,
    SE_VERSION_INFO,
    SE_PAY_TYPE,
    SE_UPDATE_INFO,
    SE_SINGLE_INTRO,
    SE_URL_POSTER,
    SE_URL_POSTER_RETINA,
    SE_URL_MOVIE_DETAIL,
    SE_URL_COMMENT,
    SE_DIRECTOR,
    SE_ARTIST,
    SE_YEAR,
    SE_SHORT_INTRO,
    SE_AREA,
    SE_SCORE,
    SE_PLAY_TIME,
    SE_VERSION_TAG,
    SE_SOUKAN_FLAG,
    SE_SOUKAN_VERSION_FLAG,
    SE_URL_ACTION,
    SE_AUTOPLAY,
    SE_OTHER,
};

// The keys are views of string literals, which live as long as the program; a key built from a
// temporary string would dangle.
const std::unordered_map<std::string_view, int> &names() {
    static const std::unordered_map<std::string_view, int> t = {
        {"url_query", SE_URL_QUERY},
        {"sec_area", SE_SEC_AREA},
        {"sec_title", SE_SEC_TITLE},
        {"query_result_movie_list", SE_RESULT_LIST},
        {"recommend_movie_list", SE_RCMMD_LIST},
        {"movie_info", SE_RESULT_MOVIE},
        {"title", SE_TITLE},
        {"version_info", SE_VERSION_INFO},
        {"pay_type", SE_PAY_TYPE},
        {"update_info", SE_UPDATE_INFO},
        {"single_intro", SE_SINGLE_INTRO},
        {"url_poster", SE_URL_POSTER},
        {"url_poster_retina", SE_URL_POSTER_RETINA},
        {"url_movie_detail", SE_URL_MOVIE_DETAIL},
        {"url_comment", SE_URL_COMMENT},
        {"director", SE_DIRECTOR},
        {"artist", SE_ARTIST},
        {"year", SE_YEAR},
        {"short_intro", SE_SHORT_INTRO},
        {"area", SE_AREA},
        {"score", SE_SCORE},
        {"play_time", SE_PLAY_TIME},
        {"version_tag", SE_VERSION_TAG},
        {"soukan_flag", SE_SOUKAN_FLAG},
        {"soukan_version_flag", SE_SOUKAN_VERSION_FLAG},
        {"url_action", SE_URL_ACTION},
        {"autoplay", SE_AUTOPLAY},
    };
    return t;
}

// A null name is looked up as an empty view, which is not in the table, so it yields SE_OTHER like
// an unknown element.
int search2Lookup(const char *name) {
    auto it = names().find(name ? std::string_view(name) : std::string_view());
    return it == names().end() ? SE_OTHER : it->second;
}

// The movie being filled: the open one, else the last one closed.
SearchMovie *currentMovie(SearchReq &r) {
    if (r.currentMovie) return r.currentMovie.get();
    auto &list = r.currentMovieIsResult ? r.movies : r.hotMovies;
    return list.empty() ? nullptr : list.back().get();
}

} // namespace

CSearch2::~CSearch2() {
    // The pump holds raw pointers to this module and to the records, so its requests are discarded
    // before the records are deleted. existingInstance may give null, in which case there is
    // nothing to discard.
    if (CVWX::CDataProxy *pump = CVWX::CDataProxy::existingInstance()) pump->discardRequestsByCBTarget(this);
    std::lock_guard<std::mutex> lock(m_outstandingLock);
    for (SearchReq *r : m_outstanding) delete r;
}

void CSearch2::initWithRootUrl(const char *url) { m_rootUrl = url ? url : ""; }

void CSearch2::track(SearchReq *req) {
    std::lock_guard<std::mutex> lock(m_outstandingLock);
    m_outstanding.insert(req);
}

// Doubles as the claim on a record: erase returns 1 for the first caller and 0 for a later one, so
// one completion at most goes on to answer or free it.
bool CSearch2::untrack(SearchReq *req) {
    std::lock_guard<std::mutex> lock(m_outstandingLock);
    return m_outstanding.erase(req) > 0;
}

// Just prompts can be overtaken while still on the worker: with m_promptSeq at 5, a record with
// seq 4 is stale. The other kinds pass here and are compared by serial in takeAnswer.
bool CSearch2::isCurrent(const SearchReq *req) const {
    return req->kind != SEARCH2_KIND_PROMPTS || req->seq == m_promptSeq.load();
}

// ---- requests (main thread) ----

void CSearch2::reqSearchRcmmds() {
    // Emptied before the temporary path is checked, so without a path the old list is gone, no
    // record is made and no answer follows.
    m_rcmmds.clear();
    const char *tmp = cv_get_temporary_path();
    if (!tmp) return;
    auto *req = new SearchReq;
    req->kind = SEARCH2_KIND_RCMMDS;
    req->owner = this;
    req->serial = ++m_rcmmdSerial;
    CVWX::RFParams rf;
    rf.url = get_fullfilled_URL(m_rootUrl);
    rf.folder = tmp;
    rf.fileName = "search_page_info.xml";
    rf.reqId = SEARCH2_KIND_RCMMDS;
    rf.context = req;
    rf.rdTarget = this;
    rf.xmlParams = {SEARCH2_KIND_RCMMDS, this, req};
    // Tracking has to precede the hand-over. The worker may finish at once, and send ignores a
    // record it cannot untrack.
    track(req);
    // A refused request is answered right here on the calling thread, with -1, so the caller still
    // gets its announcement.
    if (CVWX::CDataProxy::getInstance()->requestFileData(rf) != 0) rspSearchRcmmds(req, -1);
}

std::string CSearch2::promptsAddress(const char *text) const {
    return get_fullfilled_URL(platform::serviceBaseAddress(platform::ServiceHostKind::PadContent) +
                              "/Ipad_word_relate?key=" + cv_str_utf_encode(text ? text : "", 256));
}

void CSearch2::reqSearchPrompts(const char *text) {
    // The worker reads this counter in isCurrent while the main thread changes it, hence load and
    // store. The two separate steps do not lose a count as long as requests come from one thread.
    const int32_t seq = m_promptSeq.load() + 1;
    m_promptSeq.store(seq);
    m_prompts.clear();
    auto *req = new SearchReq;
    req->kind = SEARCH2_KIND_PROMPTS;
    req->owner = this;
    req->seq = seq;
    CVWX::RSParams rs;
    rs.url = promptsAddress(text);
    rs.reqId = SEARCH2_KIND_PROMPTS;
    rs.context = req;
    rs.rdTarget = this;
    rs.xmlParams = {SEARCH2_KIND_PROMPTS, this, req};
    track(req);
    if (CVWX::CDataProxy::getInstance()->requestStreamData(rs) != 0) rspSearchPrompts(req, -1);
}

// The encoded keyword is appended directly, so m_searchUrl must end where the keyword belongs: an
// address ending in "key=" and the keyword abc give "key=abc&x=2" before get_fullfilled_URL is
// applied.
std::string CSearch2::moviesAddress(const char *keyword) const {
    return get_fullfilled_URL(m_searchUrl + cv_str_utf_encode(keyword ? keyword : "", 256) + "&x=2");
}

void CSearch2::reqSearchMovies(const char *keyword) {
    m_movies.clear();
    m_hotMovies.clear();
    const char *tmp = cv_get_temporary_path();
    if (!tmp) return;
    auto *req = new SearchReq;
    req->kind = SEARCH2_KIND_MOVIES;
    req->owner = this;
    req->serial = ++m_movieSerial;
    CVWX::RFParams rf;
    rf.url = moviesAddress(keyword);
    rf.folder = tmp;
    rf.fileName = "search_page_result.xml";
    rf.reqId = SEARCH2_KIND_MOVIES;
    rf.context = req;
    rf.rdTarget = this;
    rf.xmlParams = {SEARCH2_KIND_MOVIES, this, req};
    track(req);
    if (CVWX::CDataProxy::getInstance()->requestFileData(rf) != 0) rspSearchMovies(req, -1);
}

// Posters carry neither seq nor serial: several may be under way together, told apart by movie_id.
// No xmlParams are set, as there is nothing to parse, so RDDoneProc gives the answer.
void CSearch2::reqSearchPoster(int32_t movieId, const char *address) {
    auto *req = new SearchReq;
    req->kind = SEARCH2_KIND_POSTER;
    req->owner = this;
    req->movie_id = movieId;
    CVWX::RFParams rf;
    rf.url = address ? address : "";
    // The cast through int64_t spells out sign extension: an id of -1 becomes
    // 18446744073709551615, not 4294967295.
    rf.folder = getPosterSavedPath(static_cast<uint64_t>(static_cast<int64_t>(movieId)));
    rf.fileName = "poster.jpg";
    req->path = rf.folder + "/" + rf.fileName;
    rf.useTempFile = true;
    rf.reqId = SEARCH2_KIND_POSTER;
    rf.context = req;
    rf.rdTarget = this;
    track(req);
    if (CVWX::CDataProxy::getInstance()->requestFileData(rf) != 0) rspSearchPoster(req, -1);
}

// ---- parsing (worker thread) ----

int CSearch2::XmlNodeProc(int kind, void *param, void *, int parentTag, int, const char *name, void **, int *tag) {
    auto *req = static_cast<SearchReq *>(param);
    // For an overtaken prompt request the callbacks do nothing, so the rest of its document is
    // passed over without filling the record.
    if (!req || !isCurrent(req)) return 0;
    int t = search2Lookup(name);
    if (kind == SEARCH2_KIND_RCMMDS) {
        if (t == SE_SEC_AREA) req->currentRcmmd = std::make_unique<SearchRcmmd>();
    } else if (kind == SEARCH2_KIND_MOVIES) {
        if (t == SE_RESULT_MOVIE) {
            // A movie_info directly under query_result_movie_list stays a result; under
            // recommend_movie_list or any other parent it becomes a hot movie. The changed tag is
            // handed out through *tag, and the attribute and end callbacks rely on it.
            if (parentTag != SE_RESULT_LIST) t = SE_HOT_MOVIE;
            req->currentMovie = std::make_unique<SearchMovie>();
            req->currentMovieIsResult = t == SE_RESULT_MOVIE;
        }
    }
    *tag = t;
    return 0;
}

int CSearch2::XmlAttrProc(int kind, void *param, void *, int tag, int, const char *name, const char *value) {
    auto *req = static_cast<SearchReq *>(param);
    if (!req || !name || !value || kind != SEARCH2_KIND_MOVIES || !req->currentMovie) return 0;
    // Attributes of elements nested inside a movie are ignored, even if they share a name such as
    // action. For the accepted ones atoi turns text without a leading number into 0.
    if (tag != SE_RESULT_MOVIE && tag != SE_HOT_MOVIE) return 0;
    const std::string_view n(name);
    SearchMovie &m = *req->currentMovie;
    if (n == "movie_id") m.movie_id = atoi(value);
    else if (n == "movie_type") m.movie_type = atoi(value);
    else if (n == "is_finished") m.is_finished = atoi(value);
    else if (n == "action") m.action = atoi(value);
    return 0;
}

int CSearch2::XmlValueProc(int kind, void *param, void *, int tag, int, const char *text) {
    auto *req = static_cast<SearchReq *>(param);
    if (!req || !text || !isCurrent(req)) return 0;
    if (kind == SEARCH2_KIND_RCMMDS) {
        if (tag == SE_URL_QUERY) {
            req->searchUrl = text;
            // Records that the document carried an address, so that takeAnswer can keep the
            // previous one otherwise.
            req->searchUrlSet = true;
        } else if (tag == SE_SEC_TITLE && req->currentRcmmd) {
            // Titles are collected while a sec_area is open; outside one currentRcmmd is null and
            // the text is dropped.
            req->currentRcmmd->sec_title = text;
        } else if (tag == SE_TITLE && req->currentRcmmd) {
            req->currentRcmmd->titles.emplace_back(text);
        }
        return 0;
    }
    if (kind == SEARCH2_KIND_PROMPTS) {
        if (tag == SE_TITLE) req->prompts.emplace_back(text);
        return 0;
    }
    if (kind != SEARCH2_KIND_MOVIES) return 0;
    SearchMovie *mp = currentMovie(*req);
    if (!mp) return 0;
    SearchMovie &m = *mp;
    // Each case overwrites, so a repeated element leaves its last text. Numbers go through atoi or
    // atof: a score of "8.5" is stored as 8.5, and text that is no number as 0.
    switch (tag) {
    case SE_TITLE: m.title = text; break;
    case SE_VERSION_INFO: m.version_info = text; break;
    case SE_PAY_TYPE: m.pay_type = atoi(text); break;
    case SE_UPDATE_INFO: m.update_info = text; break;
    case SE_SINGLE_INTRO: m.single_intro = text; break;
    case SE_URL_POSTER: m.url_poster = text; break;
    case SE_URL_POSTER_RETINA: m.url_poster_retina = text; break;
    case SE_URL_MOVIE_DETAIL: m.url_movie_detail = text; break;
    case SE_URL_COMMENT: m.url_comment = text; break;
    case SE_DIRECTOR: m.director = text; break;
    case SE_ARTIST: m.artist = text; break;
    case SE_YEAR: m.year = text; break;
    case SE_SHORT_INTRO: m.short_intro = text; break;
    case SE_AREA: m.area = text; break;
    case SE_SCORE: m.score = static_cast<float>(atof(text)); break;
    case SE_PLAY_TIME: m.play_time = text; break;
    case SE_VERSION_TAG: m.version_tag = text; break;
    case SE_SOUKAN_FLAG: m.soukan_flag = atoi(text); break;
    case SE_SOUKAN_VERSION_FLAG: m.soukan_version_flag = atoi(text); break;
    case SE_URL_ACTION: m.url_action = text; break;
    case SE_AUTOPLAY: m.autoplay = atoi(text); break;
    default: break;
    }
    return 0;
}

int CSearch2::XmlNodeEndProc(int kind, void *param, void *, int tag, int, const char *) {
    auto *req = static_cast<SearchReq *>(param);
    if (!req || !isCurrent(req)) return 0;
    if (kind == SEARCH2_KIND_RCMMDS && tag == SE_SEC_AREA && req->currentRcmmd) {
        req->rcmmds.push_back(std::move(req->currentRcmmd));
    } else if (kind == SEARCH2_KIND_MOVIES && (tag == SE_RESULT_MOVIE || tag == SE_HOT_MOVIE) && req->currentMovie) {
        // Set again on closing because currentMovie uses it to pick the list once the move below
        // has left req->currentMovie null.
        req->currentMovieIsResult = tag == SE_RESULT_MOVIE;
        (req->currentMovieIsResult ? req->movies : req->hotMovies).push_back(std::move(req->currentMovie));
    }
    return 0;
}

// ---- completions (worker thread) ----

void CSearch2::RDDoneProc(int kind, void *context, int result) {
    auto *req = static_cast<SearchReq *>(context);
    if (!req) return;
    if (kind == SEARCH2_KIND_POSTER) {
        rspSearchPoster(req, result);
        return;
    }
    // On success the record is still needed by the parse, and XmlDoneProc answers when that ends.
    // Answering here as well would release the record too early.
    if (answerSucceeded(result)) return; // the parse answers
    if (kind == SEARCH2_KIND_RCMMDS) rspSearchRcmmds(req, result);
    else if (kind == SEARCH2_KIND_PROMPTS) rspSearchPrompts(req, result);
    else if (kind == SEARCH2_KIND_MOVIES) rspSearchMovies(req, result);
}

int CSearch2::XmlDoneProc(int kind, void *param, int result) {
    auto *req = static_cast<SearchReq *>(param);
    if (!req) return 0;
    if (kind == SEARCH2_KIND_RCMMDS) rspSearchRcmmds(req, result);
    else if (kind == SEARCH2_KIND_PROMPTS) rspSearchPrompts(req, result);
    else if (kind == SEARCH2_KIND_MOVIES) rspSearchMovies(req, result);
    return 0;
}

// The common end of every request. The pointer is not dereferenced until untrack has confirmed the
// record is still outstanding, so a second completion of the same record returns without touching
// it.
void CSearch2::send(const char *selector, SearchReq *req, int32_t result) {
    if (!req || !untrack(req)) return;
    if (!isCurrent(req)) { // an overtaken prompt request: no answer
        delete req;
        return;
    }
    req->result = result;
    // An element left open when parsing stopped early is dropped, so the lists hold closed movies
    // and sections alone.
    req->currentRcmmd.reset();
    req->currentMovie.reset();
    // A false return leaves the record with this method, which frees it; otherwise it now belongs
    // to the receiving side.
    if (!cv_protoCallRspRecord_C(selector, req)) delete req;
}

void CSearch2::rspSearchRcmmds(SearchReq *req, int32_t result) { send("rspSearchRcmmds:", req, result); }
void CSearch2::rspSearchPrompts(SearchReq *req, int32_t result) { send("rspSearchPrompts:", req, result); }
void CSearch2::rspSearchMovies(SearchReq *req, int32_t result) { send("rspSearchMovies:", req, result); }
void CSearch2::rspSearchPoster(SearchReq *req, int32_t result) { send("rspSearchPoster:", req, result); }

// ---- taking answers over (main thread) ----

void CSearch2::takeAnswer(SearchReq *req) {
    if (!req || req->owner != this) return;
    switch (req->kind) {
    case SEARCH2_KIND_RCMMDS:
        // With requests 1 and 2 both sent, m_rcmmdSerial is 2 and the answer to 1 changes nothing,
        // whichever arrives first.
        if (req->serial != m_rcmmdSerial) return;
        if (req->searchUrlSet) m_searchUrl = req->searchUrl;
        m_rcmmds = std::move(req->rcmmds);
        break;
    case SEARCH2_KIND_PROMPTS:
        // Compared again although send already did so: a newer text may have been requested
        // between the announcement and this call.
        if (req->seq == m_promptSeq.load()) m_prompts = std::move(req->prompts);
        break;
    case SEARCH2_KIND_MOVIES:
        if (req->serial != m_movieSerial) return;
        m_movies = std::move(req->movies);
        m_hotMovies = std::move(req->hotMovies);
        break;
    default:
        break;
    }
}
