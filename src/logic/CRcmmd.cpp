/*
 * Builds the recommendation rows from a downloaded "index.xml", merges the advertisements of
 * module 17 into them and fetches their pictures. Each refresh parses into its own RcmmdRefresh
 * record on the worker thread; at the end its rows and big posters move into m_rows and m_pending
 * under m_rowsLock, are merged and answered. initWithFrameTab() has to come before a refresh, as
 * it supplies the root address. Requests in flight sit in m_refreshes and m_posters under
 * m_outstandingLock, and the completion that erases a record from its set becomes the record's
 * owner.
 */
#include "logic/CRcmmd.h"

#include <cstdlib>
#include <random>
#include <string_view>
#include <unordered_map>

#include "framework/CV/CVProtoCenter.h"
#include "framework/CVDataPump/CDataProxy.h"
#include "framework/CVLogic/CVLogicKits.h"
#include "logic/LMAnswer.h"
#include "logic/LMUrlKit.h"

namespace {

// XmlNodeProc stores one of these in *tag, and the attribute, value and end callbacks receive it
// back. An unknown element gets RC_NONE, on which none of them acts.
enum RcmmdTag : int {
    RC_NONE = 0,
    RC_RECOMMEND_INFO,
    RC_RECOMMEND_TITLE,
    RC_URL,
    RC_MOVIE_INFO,
    RC_BIG_POSTER_INFO,
    RC_TITLE,
    RC_INTRO,
    RC_DETAIL,
    RC_BIG_POSTER,
    RC_BIG_POSTER_RETINA,
    RC_POSTER,
    RC_POSTER_RETINA,
    RC_PAY_TYPE,
    RC_SCORE,
    RC_VERSION,
    RC_CORNER_INFO,
    RC_AUTOPLAY,
    RC_SOUKAN_FLAG,
};

// Two pairs of names share a code: "short_intro" with "single_intro", and "url_movie_poster" with
// "url_poster". Values are assigned, not appended, so within one movie the later element of a pair
// wins. A null name is looked up as an empty view and gives RC_NONE.
int rcmmdLookup(const char *name) {
    static const std::unordered_map<std::string_view, int> t = {
        {"recommend_info", RC_RECOMMEND_INFO},
        {"recommend_title", RC_RECOMMEND_TITLE},
        {"url", RC_URL},
        {"recommend_movie_info", RC_MOVIE_INFO},
        {"big_poster_movie_info", RC_BIG_POSTER_INFO},
        {"title", RC_TITLE},
        {"short_intro", RC_INTRO},
        {"single_intro", RC_INTRO},
        {"url_movie_detail", RC_DETAIL},
        {"url_big_poster", RC_BIG_POSTER},
        {"url_big_poster_retina", RC_BIG_POSTER_RETINA},
        {"url_movie_poster", RC_POSTER},
        {"url_poster", RC_POSTER},
        {"url_poster_retina", RC_POSTER_RETINA},
        {"pay_type", RC_PAY_TYPE},
        {"score", RC_SCORE},
        {"version", RC_VERSION},
        {"corner_info", RC_CORNER_INFO},
        {"autoplay", RC_AUTOPLAY},
        {"soukan_flag", RC_SOUKAN_FLAG},
    };
    auto it = t.find(name ? std::string_view(name) : std::string_view());
    return it == t.end() ? RC_NONE : it->second;
}

// The value must not be null; XmlAttrProc checks that first. "4" gives 4, while "-3" and a text
// without digits both give 0.
int32_t notNegative(const char *value) {
    const int32_t v = atoi(value);
    return v < 0 ? 0 : v;
}

} // namespace

// getRcmmdAds() asks the module centre for module 17, so it is loaded before a merge can need it.
CRcmmd::CRcmmd() { CVWX::cv_loadModule(17); }

CRcmmd::~CRcmmd() {
    // The pump has to drop this object's requests before the records are deleted, because those
    // records are the requests' contexts. What is still in the two sets was taken by no completion
    // and therefore belongs to this object.
    if (CVWX::CDataProxy *pump = CVWX::CDataProxy::existingInstance()) pump->discardRequestsByCBTarget(this);
    std::lock_guard<std::mutex> lock(m_outstandingLock);
    for (RcmmdRefresh *r : m_refreshes) delete r;
    for (RcmmdPosterReq *r : m_posters) delete r;
}

int32_t CRcmmd::uninitModule() {
    clean();
    return 0;
}

// A null tab leaves the earlier title and address as they were.
void CRcmmd::initWithFrameTab(const _MOVIE_DATA_MAIN_FRAME_TAB *tab) {
    if (!tab) return;
    m_title = lm_tab_text(tab->title);
    m_rootUrl = lm_tab_text(tab->page_url);
}

// Refreshes in flight are not touched: they fill their own records, and XmlDoneProc decides later
// whether their rows may still be published.
void CRcmmd::clean() {
    std::lock_guard<std::recursive_mutex> lock(m_rowsLock);
    m_rows.clear();
    m_pending.clear();
}

// The row is emptied in place and stays in the list, so the indexes of the other rows keep their
// meaning. An index outside the list is ignored.
void CRcmmd::cleanTab(int64_t index) {
    std::lock_guard<std::recursive_mutex> lock(m_rowsLock);
    if (index >= 0 && static_cast<uint64_t>(index) < m_rows.size()) m_rows[static_cast<size_t>(index)]->clean();
}

std::vector<RcmmdAds> CRcmmd::getRcmmdAds() {
    CAds *ads = CVWX::cv_getModule<CAds>(17);
    return ads ? ads->getRcmmdAds() : std::vector<RcmmdAds>();
}

// The first advertisement matching both numbers wins. Without a match the result is a default
// record, which a caller can tell from a real one by *found; found itself may be null.
RcmmdAds CRcmmd::getRcmmdAdsByIndex(int32_t row, int32_t position, bool *found) {
    if (found) *found = false;
    for (const RcmmdAds &ad : getRcmmdAds())
        if (ad.index == row && ad.ad_pos == position) {
            if (found) *found = true;
            return ad;
        }
    return RcmmdAds();
}

// ---- refresh ----

std::string CRcmmd::refreshAddress() const { return get_fullfilled_URL(m_rootUrl); }

void CRcmmd::reqRcmmdInfos() {
    clean();
    auto *refresh = new RcmmdRefresh;
    // The record and the module get the same serial, for example 5 after 4, so the record of an
    // earlier refresh no longer matches m_serial.
    refresh->serial = m_serial.load() + 1;
    m_serial.store(refresh->serial);
    m_infos.store(false);
    std::random_device random;
    const char *tmp = cv_get_temporary_path();
    CVWX::RFParams rf;
    // The number is joined with "&", so the completed address is expected to hold a query already.
    // A fresh random value makes the address differ between refreshes, so a cache keyed by the
    // full address would not match.
    rf.url = refreshAddress() + "&t=" + std::to_string(static_cast<uint32_t>(random()));
    rf.folder = std::string(tmp ? tmp : "") + "rcmmd";
    rf.fileName = "index.xml";
    rf.useTempFile = true;
    rf.reqId = RCMMD_KIND_INDEX;
    rf.context = refresh;
    rf.rdTarget = this;
    // The download and the parse share one record as their context, which lets either completion
    // find and release it.
    rf.xmlParams = {RCMMD_KIND_INDEX, this, refresh};
    // Rearmed before queuing, because the worker may complete the request before requestFileData()
    // returns.
    m_handled.store(0);
    {
        std::lock_guard<std::mutex> lock(m_outstandingLock);
        // The record must be in the set before the request is queued; a completion that does not
        // find it there returns without answering.
        m_refreshes.insert(refresh);
    }
    // A request that could not be queued takes the normal failure path on the calling thread,
    // which frees the record and answers -1.
    if (CVWX::CDataProxy::getInstance()->requestFileData(rf) != 0) RDDoneProc(RCMMD_KIND_INDEX, refresh, -1);
}

// ---- parsing "index.xml" (worker thread) ----

int CRcmmd::XmlNodeProc(int kind, void *param, void *, int, int, const char *name, void **, int *tag) {
    auto *r = static_cast<RcmmdRefresh *>(param);
    if (kind != RCMMD_KIND_INDEX || !r) return 0;
    const int t = rcmmdLookup(name);
    *tag = t;
    if (t == RC_RECOMMEND_INFO) {
        r->openRow = std::make_unique<RcmmdTab>();
        // The plain pointer outlives the move of openRow into rows, since moving a unique_ptr
        // leaves the object where it is. It therefore still names the latest row after that row's
        // element has closed.
        r->row = r->openRow.get();
    } else if (t == RC_MOVIE_INFO || t == RC_BIG_POSTER_INFO) {
        r->openMovie = std::make_unique<RcmmdMovie>();
        r->openMovie->big_poster = t == RC_BIG_POSTER_INFO;
        r->movie = r->openMovie.get();
    }
    return 0;
}

int CRcmmd::XmlAttrProc(int kind, void *param, void *, int tag, int, const char *name, const char *value) {
    auto *r = static_cast<RcmmdRefresh *>(param);
    if (kind != RCMMD_KIND_INDEX || !r || !name || !value) return 0;
    const std::string_view n(name);
    switch (tag) {
    case RC_RECOMMEND_INFO:
        if (!r->row) break;
        if (n == "selected") r->row->selected = atoi(value);
        else if (n == "value") r->row->value = value;
        else if (n == "template_type") r->row->template_type = notNegative(value);
        else if (n == "moreindex") r->row->more_index = notNegative(value);
        else if (n == "morename") r->row->more_name = value;
        else if (n == "ishidden") r->row->hidden = notNegative(value);
        break;
    case RC_URL:
        if (!r->row) break;
        if (n == "action") r->row->action = atoi(value);
        else if (n == "title_extra_info") r->row->title_extra_info = atoi(value);
        break;
    case RC_MOVIE_INFO:
    case RC_BIG_POSTER_INFO:
        if (!r->movie) break;
        // The id is read as a 32-bit number and then widened to the 64-bit field.
        if (n == "movie_id") r->movie->movie_id = static_cast<int64_t>(static_cast<int32_t>(atoi(value)));
        else if (n == "rmd_index") r->movie->rmd_index = atoi(value);
        else if (n == "movie_type") r->movie->movie_type = atoi(value);
        else if (n == "total_episode_num") r->movie->total_episode = atoi(value);
        else if (n == "is_finished") r->movie->finished = atoi(value) != 0;
        break;
    case RC_DETAIL:
        if (r->movie && n == "action") r->movie->action = atoi(value);
        break;
    default:
        break;
    }
    return 0;
}

int CRcmmd::XmlValueProc(int kind, void *param, void *, int tag, int, const char *text) {
    auto *r = static_cast<RcmmdRefresh *>(param);
    if (kind != RCMMD_KIND_INDEX || !r || !text) return 0;
    // These two belong to the row, even while a movie is open; the remaining tags need an open
    // movie and are dropped without one.
    if (tag == RC_RECOMMEND_TITLE || tag == RC_URL) {
        if (r->row) (tag == RC_URL ? r->row->url : r->row->title) = text;
        return 0;
    }
    RcmmdMovie *m = r->movie;
    if (!m) return 0;
    switch (tag) {
    case RC_TITLE: m->title = text; break;
    case RC_INTRO: m->intro = text; break;
    case RC_DETAIL: m->detail_url = text; break;
    case RC_BIG_POSTER: m->big_poster_url = text; break;
    case RC_BIG_POSTER_RETINA: m->big_poster_url_retina = text; break;
    case RC_POSTER: m->poster_url = text; break;
    case RC_POSTER_RETINA: m->poster_url_retina = text; break;
    case RC_PAY_TYPE: m->pay_type = atoi(text); break;
    case RC_SCORE: m->score = static_cast<float>(atof(text)); break;
    case RC_VERSION: m->version = text; break;
    case RC_CORNER_INFO: m->corner_info = text; break;
    case RC_AUTOPLAY: m->autoplay = atoi(text); break;
    case RC_SOUKAN_FLAG: m->soukan_flag = atoi(text); break;
    default: break;
    }
    return 0;
}

int CRcmmd::XmlNodeEndProc(int kind, void *param, void *, int tag, int, const char *) {
    auto *r = static_cast<RcmmdRefresh *>(param);
    if (kind != RCMMD_KIND_INDEX || !r) return 0;
    if (tag == RC_RECOMMEND_INFO && r->openRow) {
        r->rows.push_back(std::move(r->openRow));
    } else if (tag == RC_MOVIE_INFO && r->openMovie) {
        // A movie outside any row has no list to join.
        if (r->row) r->row->movies.push_back(std::move(r->openMovie));
        r->openMovie.reset();
        r->movie = nullptr;
    } else if (tag == RC_BIG_POSTER_INFO && r->openMovie) {
        // Big posters wait in a list of their own because rmd_index names their row, which may
        // come later in the document than the poster.
        r->pending.push_back(std::move(r->openMovie));
        r->movie = nullptr;
    }
    return 0;
}

// ---- completions (worker thread) ----

void CRcmmd::RDDoneProc(int kind, void *context, int result) {
    if (kind == RCMMD_KIND_INDEX) {
        if (answerSucceeded(result)) return; // the parse follows
        auto *r = static_cast<RcmmdRefresh *>(context);
        {
            std::lock_guard<std::mutex> lock(m_outstandingLock);
            // The set is searched by address alone, so the record is not read until this thread is
            // known to own it.
            if (!m_refreshes.erase(r)) return;
        }
        // Has to be evaluated before the delete, as it reads the record. The failure of an
        // outdated refresh is not answered.
        const bool current = isCurrent(r);
        delete r;
        int32_t idle = 0;
        // The exchange from 0 to 1 succeeds for one caller per rearming, so this failure and a
        // successful parse cannot both answer.
        if (current && m_handled.compare_exchange_strong(idle, 1)) {
            m_infos.store(false);
            rspRcmmdInfosResult(-1);
        }
        return;
    }
    auto *req = static_cast<RcmmdPosterReq *>(context);
    if (kind == RCMMD_KIND_POSTER) postPoster("rspRcmmdPoster:", req, answerSucceeded(result) ? 0 : -1);
    else if (kind == RCMMD_KIND_BIG_POSTER) postPoster("rspRcmmdBigPoster:", req, answerSucceeded(result) ? 0 : -1);
}

int CRcmmd::XmlDoneProc(int kind, void *param, int result) {
    auto *r = static_cast<RcmmdRefresh *>(param);
    if (kind != RCMMD_KIND_INDEX || !r) return 0;
    {
        std::lock_guard<std::mutex> lock(m_outstandingLock);
        if (!m_refreshes.erase(r)) return 0;
    }
    std::unique_ptr<RcmmdRefresh> owned(r);
    if (!isCurrent(r)) return 0; // a newer refresh has emptied the rows
    // A row or movie whose end element was not reached is discarded here, so rows published after
    // a parse error are complete ones.
    r->openRow.reset();
    r->openMovie.reset();
    if (!answerSucceeded(result)) {
        // The rows read before the error stay; the big posters stay pending.
        {
            std::lock_guard<std::recursive_mutex> lock(m_rowsLock);
            m_rows = std::move(r->rows);
            m_pending = std::move(r->pending);
        }
        rspRcmmdInfosResult(result);
        return 0;
    }
    int32_t idle = 0;
    if (!m_handled.compare_exchange_strong(idle, 1)) return 0;
    {
        std::lock_guard<std::recursive_mutex> lock(m_rowsLock);
        m_rows = std::move(r->rows);
        m_pending = std::move(r->pending);
    }
    // Works on m_rows and m_pending, so both must be filled first. m_infos turns true after the
    // merge and stays false on the failure paths.
    HandleRcmmdDate();
    m_infos.store(true);
    return 0;
}

// ---- hand-over and merge ----

void CRcmmd::handOverBigPosters(std::vector<std::unique_ptr<RcmmdTab>> &rows,
                                std::vector<std::unique_ptr<RcmmdMovie>> &pending) {
    // The unsigned cast lets one comparison reject negative indexes too: -1 becomes 4294967295.
    // With three rows, rmd_index 2 goes to the last row, while a poster with 3 joins none and is
    // freed by the clear().
    for (auto &m : pending) {
        const uint32_t index = static_cast<uint32_t>(m->rmd_index);
        if (index < rows.size()) rows[index]->big_posters.push_back(std::move(m));
    }
    pending.clear();
}

void CRcmmd::mergeAds(std::vector<std::unique_ptr<RcmmdTab>> &rows, const std::vector<RcmmdAds> &ads) {
    for (const RcmmdAds &ad : ads) {
        const uint32_t index = static_cast<uint32_t>(ad.index);
        if (index >= rows.size()) continue;
        RcmmdTab &row = *rows[index];
        // Set before the placement checks, so a row counts as having advertisements even when the
        // one at hand is not placed in it.
        row.has_ads = true;
        // A big-poster advertisement is placed nowhere; one of an empty row neither.
        if (ad.is_ad_info || row.movies.empty()) continue;
        auto movie = std::make_unique<RcmmdMovie>();
        movie->is_ad = true;
        movie->movie_id = ad.ad_id;
        movie->title = ad.title;
        movie->intro = ad.short_intro;
        movie->detail_url = ad.ad_url;
        movie->action = ad.action;
        movie->click_tj_url = ad.ad_click_tj_url;
        movie->other_tj_url = ad.ad_other_tj_url;
        movie->other_tj_click_url = ad.ad_other_tj_click_url;
        movie->sdk_company = ad.sdk_company;
        movie->poster_url = ad.poster_url;
        const size_t last = row.movies.size() - 1;
        // An advertisement replaces an entry and does not lengthen the row. With four movies last
        // is 3: ad_pos 1 replaces the second, while 7 and -1 both replace the fourth. Of two
        // advertisements for one position, the later in the list stays.
        const size_t position = ad.ad_pos < 0 || static_cast<size_t>(ad.ad_pos) > last ? last : ad.ad_pos;
        row.movies[position] = std::move(movie); // the replaced movie is freed
    }
}

void CRcmmd::rspRcmmdAds(int32_t result, const std::vector<RcmmdAds> *ads) {
    if (result == 0 && ads) {
        std::lock_guard<std::recursive_mutex> lock(m_rowsLock);
        mergeAds(m_rows, *ads);
    }
    // Posted after the lock is released, and also when nothing was merged.
    cv_protoCallRsp_C("rspRcmmdGotAds:", nullptr, 0);
}

void CRcmmd::HandleRcmmdDate() {
    {
        std::lock_guard<std::recursive_mutex> lock(m_rowsLock);
        handOverBigPosters(m_rows, m_pending);
    }
    // Fetched without holding m_rowsLock, so the other module is not called under it. The answers
    // follow in a fixed order: "rspRcmmdGotAds:" first, then "rspRefreshRcmmd:".
    const std::vector<RcmmdAds> ads = getRcmmdAds();
    rspRcmmdAds(0, &ads);
    rspRcmmdInfosResult(0);
}

// Merges the current advertisements into the rows already held, without a new download. Repeating
// it keeps the row lengths, because entries are replaced.
void CRcmmd::addAdsRcmmdDate() {
    const std::vector<RcmmdAds> ads = getRcmmdAds();
    rspRcmmdAds(0, &ads);
    const int32_t result = 0;
    m_lastResult.store(result);
    cv_protoCallRsp_C("rspAddAdsToRcmmd:", &result, sizeof result);
}

void CRcmmd::rspRcmmdInfosResult(int32_t result) {
    m_lastResult.store(result);
    // The number lives on the heap because the receiving side takes it over; it is freed here just
    // when the hand-over is refused.
    auto *value = new int32_t(result);
    if (!cv_protoCallRspRecord_C("rspRefreshRcmmd:", value)) delete value;
}

// ---- pictures ----

void CRcmmd::requestPicture(int kind, RcmmdPosterReq *req, const std::string &url, const std::string &folder,
                            const std::string &name) {
    req->saved_path = folder + "/" + name;
    if (kind == RCMMD_KIND_BIG_POSTER)
        CVWX::CDataProxy::getInstance()->checkAndContinueDecompress(req->saved_path.c_str(), 1);
    CVWX::RFParams rf;
    rf.url = url;
    rf.folder = folder;
    rf.fileName = name;
    rf.useTempFile = true;
    rf.reqId = kind;
    rf.context = req;
    rf.rdTarget = this;
    {
        std::lock_guard<std::mutex> lock(m_outstandingLock);
        // As with a refresh, registered before queuing so that a quick completion finds the
        // record.
        m_posters.insert(req);
    }
    if (CVWX::CDataProxy::getInstance()->requestFileData(rf) != 0) RDDoneProc(kind, req, -1);
}

void CRcmmd::reqRcmmdPoster(int32_t row, int64_t movieId, const std::string &url) {
    auto *req = new RcmmdPosterReq;
    req->row_index = row;
    req->movie_id = movieId;
    // The file name comes from the address, so a changed picture address gives another file in the
    // movie's folder.
    std::string name = getHashByUrl(url);
    if (name.empty()) name = "poster.jpg";
    requestPicture(RCMMD_KIND_POSTER, req, url, getRcmmdSavedPath(static_cast<uint64_t>(movieId)), name);
}

void CRcmmd::reqRcmmdBigPoster(int32_t row, int64_t movieId, const std::string &url) {
    auto *req = new RcmmdPosterReq;
    req->row_index = row;
    req->movie_id = movieId;
    const char *tmp = cv_get_temporary_path();
    // Big posters share one folder and are named by movie id alone, so a new address for the same
    // movie leads to the same file. The id is printed unsigned: -1 would give
    // "18446744073709551615.jpg".
    requestPicture(RCMMD_KIND_BIG_POSTER, req, url, std::string(tmp ? tmp : "") + "big_poster",
                   std::to_string(static_cast<uint64_t>(movieId)) + ".jpg");
}

void CRcmmd::postPoster(const char *selector, RcmmdPosterReq *req, int32_t result) {
    {
        std::lock_guard<std::mutex> lock(m_outstandingLock);
        // A null record, or one already taken by another completion, ends here without an answer.
        // After the erase this call owns the record until the receiver accepts it.
        if (!req || !m_posters.erase(req)) return;
    }
    req->result = result;
    if (!cv_protoCallRspRecord_C(selector, req)) delete req;
}
