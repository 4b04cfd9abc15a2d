/*
 * Loads what the channel tabs show: the channel document with its orders and filters, the
 * movie-list pages and the posters. Each request has a heap record that goes to the data proxy as
 * context and, for the two XML kinds, also as parse parameter. Worker-thread callbacks fill the
 * document inside that record, not the tab, and the completion hands the record to the message
 * centre. The main thread then moves the content into the tab with the take methods, which drop
 * outdated answers. Orders and filters must be taken before a list address can include them.
 */
#include "logic/CChannel.h"

#include <cstdlib>
#include <cstring>
#include <string_view>
#include <unordered_map>

#include "common/interface/os_time.h"
#include "egm/build_em/egm_interface.h"
#include "egm/member/member.h"
#include "framework/CV/CVProtoCenter.h"
#include "framework/CVDataPump/CDataProxy.h"
#include "framework/CVLogic/CVLogicKits.h"
#include "logic/LMAnswer.h"
#include "logic/LMUrlKit.h"

namespace {

// Node types the tab reports for the elements it knows.
enum ChannelTag : int {
    // Given to elements the tables do not know; the callbacks below have no case for it, so their
    // content is skipped.
    CH_NONE = 0,
    // channel-info document
    CH_ERRORINFO = 1,
    CH_DISPLAYINFO,
    CH_ORDER,
    // This tag and the other field and text variants are absent from the name table; XmlNodeProc
    // assigns them once it has seen the parent.
    CH_ORDER_FIELD,
    CH_ORDER_TEXT,
    CH_FILTERBTN,
    CH_FILTER,
    CH_FILTER_TEXT,
    CH_FILTER_TEXT_EN,
    CH_FILTER_FIELD,
    CH_FIELD_TEXT,
    CH_URL_QUERY,
    CH_FIELD, // "field" and "text": their meaning depends on the parent
    CH_TEXT,
    // movie-list page
    CH_MOVIE_LIST = 100,
    CH_MOVIE_INFO,
    CH_M_TITLE,
    CH_M_VERSION_INFO,
    CH_M_PAY_TYPE,
    CH_M_UPDATE_INFO,
    CH_M_SINGLE_INTRO,
    CH_M_URL_POSTER,
    CH_M_URL_POSTER_RETINA,
    CH_M_URL_MOVIE_DETAIL,
    CH_M_URL_COMMENT,
    CH_M_DIRECTOR,
    CH_M_ARTIST,
    CH_M_YEAR,
    CH_M_SHORT_INTRO,
    CH_M_AREA,
    CH_M_SCORE,
    CH_M_PLAY_TIME,
    CH_M_VERSION_TAG,
    CH_M_SOUKAN_FLAG,
    CH_M_SOUKAN_VERSION_FLAG,
    CH_M_URL_ACTION,
    CH_M_AUTOPLAY,
};

using ChannelNameTable = std::unordered_map<std::string_view, int>;

// Built on first use, which the language makes safe across threads. The string_view keys refer to
// literals and so stay valid for the whole run.
const ChannelNameTable &infoNames() {
    static const ChannelNameTable t = {
        {"errorinfo", CH_ERRORINFO}, {"displayinfo", CH_DISPLAYINFO}, {"order", CH_ORDER},
        {"filterbtn", CH_FILTERBTN}, {"filter", CH_FILTER},           {"filter_text", CH_FILTER_TEXT},
        {"filter_text_en", CH_FILTER_TEXT_EN}, {"url_query", CH_URL_QUERY}, {"field", CH_FIELD},
        {"text", CH_TEXT},
    };
    return t;
}

// The table ignores nesting: "title" gets its tag wherever it occurs, and XmlValueProc discards
// the text when no movie is open.
const ChannelNameTable &pageNames() {
    static const ChannelNameTable t = {
        {"movie_list", CH_MOVIE_LIST},
        {"movie_info", CH_MOVIE_INFO},
        {"title", CH_M_TITLE},
        {"version_info", CH_M_VERSION_INFO},
        {"pay_type", CH_M_PAY_TYPE},
        {"update_info", CH_M_UPDATE_INFO},
        {"single_intro", CH_M_SINGLE_INTRO},
        {"url_poster", CH_M_URL_POSTER},
        {"url_poster_retina", CH_M_URL_POSTER_RETINA},
        {"url_movie_detail", CH_M_URL_MOVIE_DETAIL},
        {"url_comment", CH_M_URL_COMMENT},
        {"director", CH_M_DIRECTOR},
        {"artist", CH_M_ARTIST},
        {"year", CH_M_YEAR},
        {"short_intro", CH_M_SHORT_INTRO},
        {"area", CH_M_AREA},
        {"score", CH_M_SCORE},
        {"play_time", CH_M_PLAY_TIME},
        {"version_tag", CH_M_VERSION_TAG},
        {"soukan_flag", CH_M_SOUKAN_FLAG},
        {"soukan_version_flag", CH_M_SOUKAN_VERSION_FLAG},
        {"url_action", CH_M_URL_ACTION},
        {"autoplay", CH_M_AUTOPLAY},
    };
    return t;
}

int channelLookup(const ChannelNameTable &t, const char *name) {
    // A null name is looked up as an empty one, which neither table contains, and ends as CH_NONE.
    auto it = t.find(name ? std::string_view(name) : std::string_view());
    return it == t.end() ? CH_NONE : it->second;
}

// Callers append "channel" directly, so the temporary path has to end in a slash.
std::string channelTemporaryFolder() {
    const char *tmp = cv_get_temporary_path();
    return tmp ? tmp : "";
}

} // namespace

// ---- ChannelTab ----

ChannelTab::ChannelTab(int32_t index) : m_index(index) {}

// Requests are discarded before the records are freed, because a running callback would still use
// its record. existingInstance avoids creating the proxy just for this. Records already handed to
// the message centre have left the sets and are not touched here.
ChannelTab::~ChannelTab() {
    // No callback of this tab runs after this; records never answered go with it.
    if (CVWX::CDataProxy *pump = CVWX::CDataProxy::existingInstance()) pump->discardRequestsByCBTarget(this);
    std::lock_guard<std::mutex> lock(m_outstandingLock);
    // The sets hold untyped pointers, so each kind needs its own set to be deleted as the right
    // type, with its destructor run.
    for (void *r : m_refreshOutstanding) delete static_cast<ChannelRefreshReq *>(r);
    for (void *r : m_posterOutstanding) delete static_cast<ChannelPosterReq *>(r);
}

void ChannelTab::initWithFrameTab(const _MOVIE_DATA_MAIN_FRAME_TAB *tab) {
    // Without a frame tab the texts keep their initial state; texts missing from a given tab
    // become empty strings through lm_tab_text.
    if (!tab) return;
    m_title = lm_tab_text(tab->title);
    m_pageUrl = lm_tab_text(tab->page_url);
    m_value = lm_tab_text(tab->value);
    m_normalIcon = lm_tab_text(tab->icon_url);
    m_selectedIcon = lm_tab_text(tab->icon_url_selected);
}

std::string ChannelTab::getUserId() {
    tagEGM_MEMBER_INFO info;
    // Zeroed first, so the result is "0" when the member service fills nothing in.
    std::memset(&info, 0, sizeof info);
    egm_member_get_info(&info);
    return std::to_string(info.user_id);
}

std::string ChannelTab::getRandomString() {
    uint32_t now = 0;
    mw_time(&now);
    // Reseeds the generator shared by the whole process; equal time values therefore give equal
    // numbers, which lie between 0 and 2012.
    srand(now);
    return std::to_string(rand() % 2013);
}

// Must come before the request is started: the completion may run on a worker at once, and a
// record it cannot find in the sets is not answered.
void ChannelTab::track(void *req) {
    std::lock_guard<std::mutex> lock(m_outstandingLock);
    m_refreshOutstanding.insert(req);
}

// Decides who may answer a record. The first completion removes it and gets true; a second one for
// the same request gets false and must not touch it, since the record may already be freed. The
// pointer is only compared here, not followed.
bool ChannelTab::untrack(void *req) {
    std::lock_guard<std::mutex> lock(m_outstandingLock);
    return m_refreshOutstanding.erase(req) + m_posterOutstanding.erase(req) > 0;
}

// The display type and the filter button are left alone, so they keep their values until a new
// document sets them.
void ChannelTab::cleanFilters() {
    m_orders.clear();
    m_filters.clear();
    m_urlQuery.clear();
    m_errorInfo.reset();
}

// The total count and the picture mode stay until a new page delivers them.
void ChannelTab::cleanMovieList() {
    m_movies.clear();
    m_currentPage = 0;
    m_pageCount = 0;
}

void ChannelTab::reqChannelInfos() {
    cleanFilters();
    // Makes answers to earlier channel requests outdated; takeRefreshAnswer compares this number
    // with the one stored in the record.
    ++m_infoSerial;
    std::string url = m_pageUrl;
    // The parts are appended without a leading slash, so the page address should end in one: "a/"
    // becomes "a/uid,42/random,7/" for user 42 and random number 7.
    if (isVipChannel()) url += "uid," + getUserId() + "/" + "random" + "," + getRandomString() + "/";
    auto *req = new ChannelRefreshReq;
    req->channel_index = m_index;
    req->infoSerial = m_infoSerial;
    req->info = std::make_unique<ChannelInfoDocument>();
    CVWX::RFParams rf;
    rf.url = getChannelFullURL(url);
    rf.folder = channelTemporaryFolder() + "channel";
    rf.fileName = "channel_" + m_value + ".xml";
    rf.reqId = CHANNEL_KIND_INFO;
    rf.context = req;
    rf.rdTarget = this;
    // The record is also the parse parameter, which is how the XML callbacks reach the document
    // they fill.
    rf.xmlParams = {CHANNEL_KIND_INFO, this, req};
    track(req);
    // A request that cannot start is answered with -1 along the usual path, so the receiver gets
    // its reply; untrack stops a double answer should a completion have been reported already.
    if (CVWX::CDataProxy::getInstance()->requestFileData(rf) != 0) rspChannelInfos(-1, req);
}

void ChannelTab::movieListAddress(int32_t page, int32_t orderIndex, const std::vector<int32_t> &filters,
                                  std::string *url, std::string *fileName) const {
    // Builds the address from "tag,value/" pairs: filters first, then the order, the page and, on
    // a VIP channel, the user. A query "list" with filter area 3, order sort hot and page 2 gives
    // "list/area,3/sort,hot/page,2/".
    std::string address = m_urlQuery;
    if (address.empty() || address.back() != '/') address += '/';
    std::string name = m_value + "_";
    bool wantRandom = false;
    // Selections match the filter groups by position; surplus entries on either side are ignored.
    for (size_t i = 0; i < filters.size() && i < m_filters.size(); ++i) {
        const ChannelFilter &group = *m_filters[i];
        const int32_t sel = filters[i];
        // An index outside the group, such as -1, means no choice there and adds nothing to the
        // address.
        if (sel < 0 || static_cast<size_t>(sel) >= group.fields.size()) continue;
        const ChannelFilterField &f = *group.fields[sel];
        address += f.tag + "," + f.value + "/";
        name += f.tag + "-";
        // Only this filter choice on a VIP channel asks for the random part, which is added at the
        // very end, after the user id.
        if (f.tag == "charge" && f.value == "dpgm" && isVipChannel()) wantRandom = true;
    }
    if (orderIndex >= 0 && static_cast<size_t>(orderIndex) < m_orders.size()) {
        const ChannelOrder &o = *m_orders[orderIndex];
        address += o.tag + "," + o.value + "/";
        name += o.value + "_";
    }
    address += "page," + std::to_string(page) + "/";
    if (isVipChannel()) {
        address += "uid," + getUserId() + "/";
        if (wantRandom) address += "random," + getRandomString() + "/";
    }
    *url = getChannelFullURL(address);
    *fileName = name + std::to_string(page) + ".xml";
}

void ChannelTab::reqChannelMovieList(int32_t page, int32_t orderIndex, const std::vector<int32_t> &filters) {
    // Load and store are two separate steps, which is enough only while list requests are started
    // from a single thread; the value is atomic because workers may read it meanwhile.
    const int32_t serial = m_serial.load() + 1;
    m_serial.store(serial);
    cleanMovieList();
    auto *req = new ChannelRefreshReq;
    req->channel_index = m_index;
    req->page = page;
    req->serial = serial;
    // Only the document that fits the request is created; the callbacks check for it as well as
    // for the kind.
    req->list = std::make_unique<ChannelPageDocument>();
    CVWX::RFParams rf;
    movieListAddress(page, orderIndex, filters, &rf.url, &rf.fileName);
    rf.folder = channelTemporaryFolder() + "channel";
    rf.reqId = CHANNEL_KIND_MOVIE_LIST;
    rf.context = req;
    rf.rdTarget = this;
    rf.xmlParams = {CHANNEL_KIND_MOVIE_LIST, this, req};
    track(req);
    if (CVWX::CDataProxy::getInstance()->requestFileData(rf) != 0) rspChannelMovieList(-1, req);
}

void ChannelTab::reqChannelPoster(int32_t movieId, int32_t pageTag, const char *address) {
    auto *req = new ChannelPosterReq;
    req->channel_index = m_index;
    req->movie_id = movieId;
    req->page_tag = pageTag;
    CVWX::RFParams rf;
    rf.url = address ? address : "";
    // Widened with its sign before becoming unsigned, so a movie id of -1 turns into
    // 18446744073709551615 rather than 4294967295.
    rf.folder = getPosterSavedPath(static_cast<uint64_t>(static_cast<int64_t>(movieId)));
    rf.fileName = "poster.jpg";
    // Recorded before the request starts, so the receiver can find the file from the record alone.
    req->saved_path = rf.folder + "/" + rf.fileName;
    rf.useTempFile = true;
    rf.reqId = CHANNEL_KIND_POSTER;
    rf.context = req;
    rf.rdTarget = this;
    {
        std::lock_guard<std::mutex> lock(m_outstandingLock);
        m_posterOutstanding.insert(req);
    }
    if (CVWX::CDataProxy::getInstance()->requestFileData(rf) != 0) rspChannelPoster(-1, req);
}

// ---- parsing (worker thread) ----

int ChannelTab::XmlNodeProc(int kind, void *param, void *, int parentTag, int, const char *name, void **,
                            int *tag) {
    // Opens the object an element stands for and reports its tag. The reported tag comes back as
    // parentTag for the children, so it has to be the resolved one: "text" below an order's
    // "field" is recognised only because that field was reported as CH_ORDER_FIELD.
    auto *req = static_cast<ChannelRefreshReq *>(param);
    if (!req) return 0;
    if (kind == CHANNEL_KIND_INFO && req->info) {
        ChannelInfoDocument &d = *req->info;
        int t = channelLookup(infoNames(), name);
        switch (t) {
        case CH_ERRORINFO:
            d.errorInfo = std::make_unique<ChannelErrorInfo>();
            break;
        case CH_FIELD:
            // Every "field" below "order" starts an order of its own, whereas one below "filter"
            // becomes a choice within the open filter. Anywhere else it is ignored.
            if (parentTag == CH_ORDER) {
                d.order = std::make_unique<ChannelOrder>();
                t = CH_ORDER_FIELD;
            } else if (parentTag == CH_FILTER && d.filter) {
                d.field = std::make_unique<ChannelFilterField>();
                t = CH_FILTER_FIELD;
            } else {
                t = CH_NONE;
            }
            break;
        case CH_TEXT:
            t = parentTag == CH_ORDER_FIELD ? CH_ORDER_TEXT : parentTag == CH_FILTER_FIELD ? CH_FIELD_TEXT : CH_NONE;
            break;
        case CH_FILTER:
            d.filter = std::make_unique<ChannelFilter>();
            break;
        default:
            break;
        }
        *tag = t;
    } else if (kind == CHANNEL_KIND_MOVIE_LIST && req->list && isCurrent(req)) {
        const int t = channelLookup(pageNames(), name);
        // Starting a new movie drops one that was still open, so fields of two movies do not mix.
        if (t == CH_MOVIE_INFO) req->list->movie = std::make_unique<ChannelMovie>();
        *tag = t;
    }
    return 0;
}

int ChannelTab::XmlAttrProc(int kind, void *param, void *, int tag, int, const char *name, const char *value) {
    auto *req = static_cast<ChannelRefreshReq *>(param);
    // Null names and values stop here, because string_view and atoi below cannot take them.
    // Numbers go through atoi, so text without leading digits counts as 0.
    if (!req || !name || !value) return 0;
    const std::string_view n(name);
    if (kind == CHANNEL_KIND_INFO && req->info) {
        ChannelInfoDocument &d = *req->info;
        switch (tag) {
        case CH_ERRORINFO:
            if (n == "value" && d.errorInfo) d.errorInfo->value = atoi(value);
            break;
        case CH_DISPLAYINFO:
            if (n == "displaytype") {
                d.displayType = atoi(value);
                // Notes that the attribute was present, so that takeRefreshAnswer can tell a sent
                // 0 from a missing value and keep the tab's earlier setting in the second case.
                d.displaySet = true;
            }
            break;
        case CH_ORDER_FIELD:
            if (!d.order) break;
            if (n == "tag") d.order->tag = value;
            else if (n == "value") d.order->value = value;
            else if (n == "text") d.order->text = value;
            else if (n == "selected") d.order->selected = atoi(value);
            break;
        case CH_FILTERBTN:
            if (n == "value") {
                d.button.value = value;
                d.btnValueSet = true;
            } else if (n == "visible") {
                d.button.visible = atoi(value);
                d.btnVisibleSet = true;
            }
            break;
        case CH_FILTER:
            if (n == "value" && d.filter) d.filter->value = value;
            break;
        case CH_FILTER_FIELD:
            if (!d.field) break;
            if (n == "tag") d.field->tag = value;
            else if (n == "value") d.field->value = value;
            else if (n == "text") d.field->text = value;
            else if (n == "selected") d.field->selected = atoi(value);
            else if (n == "quick") d.field->quick = atoi(value);
            break;
        default:
            break;
        }
    } else if (kind == CHANNEL_KIND_MOVIE_LIST && req->list && isCurrent(req)) {
        ChannelPageDocument &p = *req->list;
        if (tag == CH_MOVIE_LIST) {
            // The comma operator puts value and flag under the same condition; splitting them into
            // two statements without braces would set the flag for every attribute.
            if (n == "total_count") p.total = atoi(value), p.totalSet = true;
            else if (n == "total_page") p.pages = atoi(value), p.pagesSet = true;
            else if (n == "current_page") p.current = atoi(value), p.currentSet = true;
            else if (n == "pic_mode") p.picMode = atoi(value), p.picSet = true;
        } else if (tag == CH_MOVIE_INFO && p.movie) {
            if (n == "movie_id") p.movie->movie_id = atoi(value);
            else if (n == "movie_type") p.movie->movie_type = atoi(value);
            else if (n == "is_finished") p.movie->is_finished = atoi(value);
            else if (n == "action") p.movie->action = atoi(value);
        }
    }
    return 0;
}

int ChannelTab::XmlValueProc(int kind, void *param, void *, int tag, int, const char *text) {
    auto *req = static_cast<ChannelRefreshReq *>(param);
    if (!req || !text) return 0;
    if (kind == CHANNEL_KIND_INFO && req->info) {
        ChannelInfoDocument &d = *req->info;
        switch (tag) {
        case CH_ERRORINFO:
            if (d.errorInfo) d.errorInfo->text = text;
            break;
        case CH_ORDER_TEXT:
            // Replaces a text given earlier as an attribute of the same field.
            if (d.order) d.order->text = text;
            break;
        case CH_FILTER_TEXT:
            if (d.filter) d.filter->filter_text = text;
            break;
        case CH_FILTER_TEXT_EN:
            if (d.filter) d.filter->filter_text_en = text;
            break;
        case CH_FIELD_TEXT:
            if (d.field) d.field->text = text;
            break;
        case CH_URL_QUERY:
            d.urlQuery = text;
            break;
        default:
            break;
        }
        return 0;
    }
    // Text outside an open movie, or for a list that has since been requested anew, is dropped
    // here, so the cases below can use the movie without checks.
    if (kind != CHANNEL_KIND_MOVIE_LIST || !req->list || !isCurrent(req) || !req->list->movie) return 0;
    ChannelMovie &m = *req->list->movie;
    switch (tag) {
    case CH_M_TITLE: m.title = text; break;
    case CH_M_VERSION_INFO: m.version_info = text; break;
    case CH_M_PAY_TYPE: m.pay_type = atoi(text); break;
    case CH_M_UPDATE_INFO: m.update_info = text; break;
    case CH_M_SINGLE_INTRO: m.single_intro = text; break;
    case CH_M_URL_POSTER: m.url_poster = text; break;
    case CH_M_URL_POSTER_RETINA: m.url_poster_retina = text; break;
    case CH_M_URL_MOVIE_DETAIL: m.url_movie_detail = text; break;
    case CH_M_URL_COMMENT: m.url_comment = text; break;
    case CH_M_DIRECTOR: m.director = text; break;
    case CH_M_ARTIST: m.artist = text; break;
    case CH_M_YEAR: m.year = text; break;
    case CH_M_SHORT_INTRO: m.short_intro = text; break;
    case CH_M_AREA: m.area = text; break;
    case CH_M_SCORE: m.score = static_cast<float>(atof(text)); break;
    case CH_M_PLAY_TIME: m.play_time = text; break;
    case CH_M_VERSION_TAG: m.version_tag = text; break;
    case CH_M_SOUKAN_FLAG: m.soukan_flag = atoi(text); break;
    case CH_M_SOUKAN_VERSION_FLAG: m.soukan_version_flag = atoi(text); break;
    case CH_M_URL_ACTION: m.url_action = text; break;
    case CH_M_AUTOPLAY: m.autoplay = atoi(text); break;
    default: break;
    }
    return 0;
}

int ChannelTab::XmlNodeEndProc(int kind, void *param, void *, int tag, int, const char *) {
    auto *req = static_cast<ChannelRefreshReq *>(param);
    if (!req) return 0;
    if (kind == CHANNEL_KIND_INFO && req->info) {
        ChannelInfoDocument &d = *req->info;
        // Moving the finished object out leaves the pointer null, so stray content after the
        // closing element finds nothing to write to. A field goes into its filter first, and the
        // filter joins the document when it closes itself.
        if (tag == CH_ORDER_FIELD && d.order) d.orders.push_back(std::move(d.order));
        else if (tag == CH_FILTER_FIELD && d.field && d.filter) d.filter->fields.push_back(std::move(d.field));
        else if (tag == CH_FILTER && d.filter) d.filters.push_back(std::move(d.filter));
    } else if (kind == CHANNEL_KIND_MOVIE_LIST && req->list && isCurrent(req)) {
        if (tag == CH_MOVIE_INFO && req->list->movie) req->list->movies.push_back(std::move(req->list->movie));
    }
    return 0;
}

// ---- completions (worker thread) ----

void ChannelTab::RDDoneProc(int kind, void *context, int result) {
    // For the XML kinds a successful download is only half the work, and XmlDoneProc answers after
    // the parse. A poster has no parse and is answered here, as are failed downloads of all three
    // kinds.
    if (answerSucceeded(result) && kind != CHANNEL_KIND_POSTER) return; // the parse answers
    switch (kind) {
    case CHANNEL_KIND_INFO:
        rspChannelInfos(result, static_cast<ChannelRefreshReq *>(context));
        break;
    case CHANNEL_KIND_MOVIE_LIST:
        rspChannelMovieList(result, static_cast<ChannelRefreshReq *>(context));
        break;
    case CHANNEL_KIND_POSTER:
        // The different success codes are folded into 0, so the receiver has one value to test
        // for.
        rspChannelPoster(answerSucceeded(result) ? 0 : result, static_cast<ChannelPosterReq *>(context));
        break;
    default:
        break;
    }
}

int ChannelTab::XmlDoneProc(int kind, void *param, int result) {
    // Success is folded into 0 here too; a parse failure keeps its code and is still answered.
    const int r = answerSucceeded(result) ? 0 : result;
    if (kind == CHANNEL_KIND_INFO) rspChannelInfos(r, static_cast<ChannelRefreshReq *>(param));
    else if (kind == CHANNEL_KIND_MOVIE_LIST) rspChannelMovieList(r, static_cast<ChannelRefreshReq *>(param));
    return 0;
}

void ChannelTab::rspChannelInfos(int result, ChannelRefreshReq *req) {
    // untrack comes before any access to the record, since a false answer means another completion
    // has already dealt with it.
    if (!req || !untrack(req)) return;
    req->result = result;
    // Once the message centre accepts the record it is no longer freed here; if it refuses, this
    // is the last owner and must delete it.
    if (!cv_protoCallRspRecord_C("rspRefreshChannel:", req)) delete req;
}

void ChannelTab::rspChannelMovieList(int result, ChannelRefreshReq *req) {
    if (!req || !untrack(req)) return;
    // Checked again at the end because a newer list request may have been made during the download
    // or the parse.
    if (!isCurrent(req)) { // superseded: neither parsed nor answered
        delete req;
        return;
    }
    req->result = result;
    if (!cv_protoCallRspRecord_C("rspChannelMovieList:", req)) delete req;
}

void ChannelTab::rspChannelPoster(int result, ChannelPosterReq *req) {
    if (!req || !untrack(req)) return;
    req->result = result;
    if (!cv_protoCallRspRecord_C("rspChannelPoster:", req)) delete req;
}

// ---- taking answers over (main thread) ----

void ChannelTab::takeRefreshAnswer(ChannelRefreshReq *req) {
    // A record is taken once: the document is reset at the end, so a second call returns here. An
    // answer to an earlier request fails the serial test and leaves the tab as it is.
    if (!req || !req->info || req->infoSerial != m_infoSerial) return;
    ChannelInfoDocument &d = *req->info;
    m_orders = std::move(d.orders);
    m_filters = std::move(d.filters);
    m_urlQuery = std::move(d.urlQuery);
    // Replaced only when the document carried an error element; an older one was already cleared
    // by cleanFilters when the request was made.
    if (d.errorInfo) m_errorInfo = std::move(d.errorInfo);
    if (d.displaySet) m_displayType = d.displayType;
    if (d.btnValueSet) m_button.value = d.button.value;
    if (d.btnVisibleSet) m_button.visible = d.button.visible;
    req->info.reset();
}

void ChannelTab::takeMovieListAnswer(ChannelRefreshReq *req) {
    // The check is repeated on the main thread, because the list may have been requested again
    // while the answer was waiting for delivery.
    if (!req || !req->list || !isCurrent(req)) return;
    ChannelPageDocument &p = *req->list;
    m_movies = std::move(p.movies);
    // Counters the page did not send keep the tab's present values, which for page and page count
    // are the zeros from cleanMovieList.
    if (p.totalSet) m_totalCount = p.total;
    if (p.pagesSet) m_pageCount = p.pages;
    if (p.currentSet) m_currentPage = p.current;
    if (p.picSet) m_picMode = p.picMode;
    req->list.reset();
}

// ---- CChannel ----

CChannel::~CChannel() { clear(); }

// Destroys the tabs, and with them their open requests and unanswered records.
void CChannel::clear() { m_channels.clear(); }

void CChannel::addChannelWithFrameTab(const _MOVIE_DATA_MAIN_FRAME_TAB *tab) {
    // The size before the append becomes the tab's index, so the first tab gets 0 and tabAt finds
    // each tab under its own number.
    auto t = std::make_unique<ChannelTab>(static_cast<int32_t>(m_channels.size()));
    t->initWithFrameTab(tab);
    m_channels.push_back(std::move(t));
}

ChannelTab *CChannel::tabAt(int64_t index) const {
    // The sign is tested before the unsigned comparison, and an index out of range yields null.
    // The returned tab still belongs to the list and is gone after clear.
    if (index < 0 || static_cast<uint64_t>(index) >= m_channels.size()) return nullptr;
    return m_channels[static_cast<size_t>(index)].get();
}
