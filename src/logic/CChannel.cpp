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
#include "logic/LMUrlKit.h"

namespace {

// Node types the tab reports for the elements it knows.
enum Tag : int {
    T_NONE = 0,
    // channel-info document
    T_ERRORINFO = 1,
    T_DISPLAYINFO,
    T_ORDER,
    T_ORDER_FIELD,
    T_ORDER_TEXT,
    T_FILTERBTN,
    T_FILTER,
    T_FILTER_TEXT,
    T_FILTER_TEXT_EN,
    T_FILTER_FIELD,
    T_FIELD_TEXT,
    T_URL_QUERY,
    T_FIELD, // "field" and "text": their meaning depends on the parent
    T_TEXT,
    // movie-list page
    T_MOVIE_LIST = 100,
    T_MOVIE_INFO,
    T_M_TITLE,
    T_M_VERSION_INFO,
    T_M_PAY_TYPE,
    T_M_UPDATE_INFO,
    T_M_SINGLE_INTRO,
    T_M_URL_POSTER,
    T_M_URL_POSTER_RETINA,
    T_M_URL_MOVIE_DETAIL,
    T_M_URL_COMMENT,
    T_M_DIRECTOR,
    T_M_ARTIST,
    T_M_YEAR,
    T_M_SHORT_INTRO,
    T_M_AREA,
    T_M_SCORE,
    T_M_PLAY_TIME,
    T_M_VERSION_TAG,
    T_M_SOUKAN_FLAG,
    T_M_SOUKAN_VERSION_FLAG,
    T_M_URL_ACTION,
    T_M_AUTOPLAY,
};

using NameTable = std::unordered_map<std::string_view, int>;

const NameTable &infoNames() {
    static const NameTable t = {
        {"errorinfo", T_ERRORINFO}, {"displayinfo", T_DISPLAYINFO}, {"order", T_ORDER},
        {"filterbtn", T_FILTERBTN}, {"filter", T_FILTER},           {"filter_text", T_FILTER_TEXT},
        {"filter_text_en", T_FILTER_TEXT_EN}, {"url_query", T_URL_QUERY}, {"field", T_FIELD},
        {"text", T_TEXT},
    };
    return t;
}

const NameTable &pageNames() {
    static const NameTable t = {
        {"movie_list", T_MOVIE_LIST},
        {"movie_info", T_MOVIE_INFO},
        {"title", T_M_TITLE},
        {"version_info", T_M_VERSION_INFO},
        {"pay_type", T_M_PAY_TYPE},
        {"update_info", T_M_UPDATE_INFO},
        {"single_intro", T_M_SINGLE_INTRO},
        {"url_poster", T_M_URL_POSTER},
        {"url_poster_retina", T_M_URL_POSTER_RETINA},
        {"url_movie_detail", T_M_URL_MOVIE_DETAIL},
        {"url_comment", T_M_URL_COMMENT},
        {"director", T_M_DIRECTOR},
        {"artist", T_M_ARTIST},
        {"year", T_M_YEAR},
        {"short_intro", T_M_SHORT_INTRO},
        {"area", T_M_AREA},
        {"score", T_M_SCORE},
        {"play_time", T_M_PLAY_TIME},
        {"version_tag", T_M_VERSION_TAG},
        {"soukan_flag", T_M_SOUKAN_FLAG},
        {"soukan_version_flag", T_M_SOUKAN_VERSION_FLAG},
        {"url_action", T_M_URL_ACTION},
        {"autoplay", T_M_AUTOPLAY},
    };
    return t;
}

int lookup(const NameTable &t, const char *name) {
    auto it = t.find(name ? std::string_view(name) : std::string_view());
    return it == t.end() ? T_NONE : it->second;
}

bool succeeded(int result) { return result == 0 || result == 304; }

std::string temporaryFolder() {
    const char *tmp = cv_get_temporary_path();
    return tmp ? tmp : "";
}

} // namespace

// ---- ChannelTab ----

ChannelTab::ChannelTab(int32_t index) : m_index(index) {}

ChannelTab::~ChannelTab() {
    // No callback of this tab runs after this; records never answered go with it.
    if (CVWX::CDataProxy *pump = CVWX::CDataProxy::existingInstance()) pump->discardRequestsByCBTarget(this);
    std::lock_guard<std::mutex> lock(m_outstandingLock);
    for (void *r : m_refreshOutstanding) delete static_cast<ChannelRefreshReq *>(r);
    for (void *r : m_posterOutstanding) delete static_cast<ChannelPosterReq *>(r);
}

void ChannelTab::initWithFrameTab(const _MOVIE_DATA_MAIN_FRAME_TAB *tab) {
    if (!tab) return;
    m_title = lm_tab_text(tab->title);
    m_pageUrl = lm_tab_text(tab->page_url);
    m_value = lm_tab_text(tab->value);
    m_normalIcon = lm_tab_text(tab->icon_url);
    m_selectedIcon = lm_tab_text(tab->icon_url_selected);
}

std::string ChannelTab::getUserId() {
    tagEGM_MEMBER_INFO info;
    std::memset(&info, 0, sizeof info);
    egm_member_get_info(&info);
    return std::to_string(info.user_id);
}

std::string ChannelTab::getRandomString() {
    uint32_t now = 0;
    mw_time(&now);
    srand(now);
    return std::to_string(rand() % 2013);
}

void ChannelTab::track(void *req) {
    std::lock_guard<std::mutex> lock(m_outstandingLock);
    m_refreshOutstanding.insert(req);
}

bool ChannelTab::untrack(void *req) {
    std::lock_guard<std::mutex> lock(m_outstandingLock);
    return m_refreshOutstanding.erase(req) + m_posterOutstanding.erase(req) > 0;
}

void ChannelTab::cleanFilters() {
    m_orders.clear();
    m_filters.clear();
    m_urlQuery.clear();
    m_errorInfo.reset();
}

void ChannelTab::cleanMovieList() {
    m_movies.clear();
    m_currentPage = 0;
    m_pageCount = 0;
}

void ChannelTab::reqChannelInfos() {
    cleanFilters();
    ++m_infoSerial;
    std::string url = m_pageUrl;
    if (isVipChannel()) url += "uid," + getUserId() + "/" + "random" + "," + getRandomString() + "/";
    auto *req = new ChannelRefreshReq;
    req->channel_index = m_index;
    req->infoSerial = m_infoSerial;
    req->info = std::make_unique<ChannelInfoDocument>();
    CVWX::RFParams rf;
    rf.url = getChannelFullURL(url);
    rf.folder = temporaryFolder() + "channel";
    rf.fileName = "channel_" + m_value + ".xml";
    rf.reqId = CHANNEL_KIND_INFO;
    rf.context = req;
    rf.rdTarget = this;
    rf.xmlParams = {CHANNEL_KIND_INFO, this, req};
    track(req);
    if (CVWX::CDataProxy::getInstance()->requestFileData(rf) != 0) rspChannelInfos(-1, req);
}

void ChannelTab::movieListAddress(int32_t page, int32_t orderIndex, const std::vector<int32_t> &filters,
                                  std::string *url, std::string *fileName) const {
    std::string address = m_urlQuery;
    if (address.empty() || address.back() != '/') address += '/';
    std::string name = m_value + "_";
    bool wantRandom = false;
    for (size_t i = 0; i < filters.size() && i < m_filters.size(); ++i) {
        const ChannelFilter &group = *m_filters[i];
        const int32_t sel = filters[i];
        if (sel < 0 || static_cast<size_t>(sel) >= group.fields.size()) continue;
        const ChannelFilterField &f = *group.fields[sel];
        address += f.tag + "," + f.value + "/";
        name += f.tag + "-";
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
    const int32_t serial = m_serial.load() + 1;
    m_serial.store(serial);
    cleanMovieList();
    auto *req = new ChannelRefreshReq;
    req->channel_index = m_index;
    req->page = page;
    req->serial = serial;
    req->list = std::make_unique<ChannelPageDocument>();
    CVWX::RFParams rf;
    movieListAddress(page, orderIndex, filters, &rf.url, &rf.fileName);
    rf.folder = temporaryFolder() + "channel";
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
    rf.folder = getPosterSavedPath(static_cast<uint64_t>(static_cast<int64_t>(movieId)));
    rf.fileName = "poster.jpg";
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
    auto *req = static_cast<ChannelRefreshReq *>(param);
    if (!req) return 0;
    if (kind == CHANNEL_KIND_INFO && req->info) {
        ChannelInfoDocument &d = *req->info;
        int t = lookup(infoNames(), name);
        switch (t) {
        case T_ERRORINFO:
            d.errorInfo = std::make_unique<ChannelErrorInfo>();
            break;
        case T_FIELD:
            if (parentTag == T_ORDER) {
                d.order = std::make_unique<ChannelOrder>();
                t = T_ORDER_FIELD;
            } else if (parentTag == T_FILTER && d.filter) {
                d.field = std::make_unique<ChannelFilterField>();
                t = T_FILTER_FIELD;
            } else {
                t = T_NONE;
            }
            break;
        case T_TEXT:
            t = parentTag == T_ORDER_FIELD ? T_ORDER_TEXT : parentTag == T_FILTER_FIELD ? T_FIELD_TEXT : T_NONE;
            break;
        case T_FILTER:
            d.filter = std::make_unique<ChannelFilter>();
            break;
        default:
            break;
        }
        *tag = t;
    } else if (kind == CHANNEL_KIND_MOVIE_LIST && req->list && isCurrent(req)) {
        const int t = lookup(pageNames(), name);
        if (t == T_MOVIE_INFO) req->list->movie = std::make_unique<ChannelMovie>();
        *tag = t;
    }
    return 0;
}

int ChannelTab::XmlAttrProc(int kind, void *param, void *, int tag, int, const char *name, const char *value) {
    auto *req = static_cast<ChannelRefreshReq *>(param);
    if (!req || !name || !value) return 0;
    const std::string_view n(name);
    if (kind == CHANNEL_KIND_INFO && req->info) {
        ChannelInfoDocument &d = *req->info;
        switch (tag) {
        case T_ERRORINFO:
            if (n == "value" && d.errorInfo) d.errorInfo->value = atoi(value);
            break;
        case T_DISPLAYINFO:
            if (n == "displaytype") {
                d.displayType = atoi(value);
                d.displaySet = true;
            }
            break;
        case T_ORDER_FIELD:
            if (!d.order) break;
            if (n == "tag") d.order->tag = value;
            else if (n == "value") d.order->value = value;
            else if (n == "text") d.order->text = value;
            else if (n == "selected") d.order->selected = atoi(value);
            break;
        case T_FILTERBTN:
            if (n == "value") {
                d.button.value = value;
                d.btnValueSet = true;
            } else if (n == "visible") {
                d.button.visible = atoi(value);
                d.btnVisibleSet = true;
            }
            break;
        case T_FILTER:
            if (n == "value" && d.filter) d.filter->value = value;
            break;
        case T_FILTER_FIELD:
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
        if (tag == T_MOVIE_LIST) {
            if (n == "total_count") p.total = atoi(value), p.totalSet = true;
            else if (n == "total_page") p.pages = atoi(value), p.pagesSet = true;
            else if (n == "current_page") p.current = atoi(value), p.currentSet = true;
            else if (n == "pic_mode") p.picMode = atoi(value), p.picSet = true;
        } else if (tag == T_MOVIE_INFO && p.movie) {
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
        case T_ERRORINFO:
            if (d.errorInfo) d.errorInfo->text = text;
            break;
        case T_ORDER_TEXT:
            if (d.order) d.order->text = text;
            break;
        case T_FILTER_TEXT:
            if (d.filter) d.filter->filter_text = text;
            break;
        case T_FILTER_TEXT_EN:
            if (d.filter) d.filter->filter_text_en = text;
            break;
        case T_FIELD_TEXT:
            if (d.field) d.field->text = text;
            break;
        case T_URL_QUERY:
            d.urlQuery = text;
            break;
        default:
            break;
        }
        return 0;
    }
    if (kind != CHANNEL_KIND_MOVIE_LIST || !req->list || !isCurrent(req) || !req->list->movie) return 0;
    ChannelMovie &m = *req->list->movie;
    switch (tag) {
    case T_M_TITLE: m.title = text; break;
    case T_M_VERSION_INFO: m.version_info = text; break;
    case T_M_PAY_TYPE: m.pay_type = atoi(text); break;
    case T_M_UPDATE_INFO: m.update_info = text; break;
    case T_M_SINGLE_INTRO: m.single_intro = text; break;
    case T_M_URL_POSTER: m.url_poster = text; break;
    case T_M_URL_POSTER_RETINA: m.url_poster_retina = text; break;
    case T_M_URL_MOVIE_DETAIL: m.url_movie_detail = text; break;
    case T_M_URL_COMMENT: m.url_comment = text; break;
    case T_M_DIRECTOR: m.director = text; break;
    case T_M_ARTIST: m.artist = text; break;
    case T_M_YEAR: m.year = text; break;
    case T_M_SHORT_INTRO: m.short_intro = text; break;
    case T_M_AREA: m.area = text; break;
    case T_M_SCORE: m.score = static_cast<float>(atof(text)); break;
    case T_M_PLAY_TIME: m.play_time = text; break;
    case T_M_VERSION_TAG: m.version_tag = text; break;
    case T_M_SOUKAN_FLAG: m.soukan_flag = atoi(text); break;
    case T_M_SOUKAN_VERSION_FLAG: m.soukan_version_flag = atoi(text); break;
    case T_M_URL_ACTION: m.url_action = text; break;
    case T_M_AUTOPLAY: m.autoplay = atoi(text); break;
    default: break;
    }
    return 0;
}

int ChannelTab::XmlNodeEndProc(int kind, void *param, void *, int tag, int, const char *) {
    auto *req = static_cast<ChannelRefreshReq *>(param);
    if (!req) return 0;
    if (kind == CHANNEL_KIND_INFO && req->info) {
        ChannelInfoDocument &d = *req->info;
        if (tag == T_ORDER_FIELD && d.order) d.orders.push_back(std::move(d.order));
        else if (tag == T_FILTER_FIELD && d.field && d.filter) d.filter->fields.push_back(std::move(d.field));
        else if (tag == T_FILTER && d.filter) d.filters.push_back(std::move(d.filter));
    } else if (kind == CHANNEL_KIND_MOVIE_LIST && req->list && isCurrent(req)) {
        if (tag == T_MOVIE_INFO && req->list->movie) req->list->movies.push_back(std::move(req->list->movie));
    }
    return 0;
}

// ---- completions (worker thread) ----

void ChannelTab::RDDoneProc(int kind, void *context, int result) {
    if (succeeded(result) && kind != CHANNEL_KIND_POSTER) return; // the parse answers
    switch (kind) {
    case CHANNEL_KIND_INFO:
        rspChannelInfos(result, static_cast<ChannelRefreshReq *>(context));
        break;
    case CHANNEL_KIND_MOVIE_LIST:
        rspChannelMovieList(result, static_cast<ChannelRefreshReq *>(context));
        break;
    case CHANNEL_KIND_POSTER:
        rspChannelPoster(succeeded(result) ? 0 : result, static_cast<ChannelPosterReq *>(context));
        break;
    default:
        break;
    }
}

int ChannelTab::XmlDoneProc(int kind, void *param, int result) {
    const int r = succeeded(result) ? 0 : result;
    if (kind == CHANNEL_KIND_INFO) rspChannelInfos(r, static_cast<ChannelRefreshReq *>(param));
    else if (kind == CHANNEL_KIND_MOVIE_LIST) rspChannelMovieList(r, static_cast<ChannelRefreshReq *>(param));
    return 0;
}

void ChannelTab::rspChannelInfos(int result, ChannelRefreshReq *req) {
    if (!req || !untrack(req)) return;
    req->result = result;
    if (!cv_protoCallRspRecord_C("rspRefreshChannel:", req)) delete req;
}

void ChannelTab::rspChannelMovieList(int result, ChannelRefreshReq *req) {
    if (!req || !untrack(req)) return;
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
    if (!req || !req->info || req->infoSerial != m_infoSerial) return;
    ChannelInfoDocument &d = *req->info;
    m_orders = std::move(d.orders);
    m_filters = std::move(d.filters);
    m_urlQuery = std::move(d.urlQuery);
    if (d.errorInfo) m_errorInfo = std::move(d.errorInfo);
    if (d.displaySet) m_displayType = d.displayType;
    if (d.btnValueSet) m_button.value = d.button.value;
    if (d.btnVisibleSet) m_button.visible = d.button.visible;
    req->info.reset();
}

void ChannelTab::takeMovieListAnswer(ChannelRefreshReq *req) {
    if (!req || !req->list || !isCurrent(req)) return;
    ChannelPageDocument &p = *req->list;
    m_movies = std::move(p.movies);
    if (p.totalSet) m_totalCount = p.total;
    if (p.pagesSet) m_pageCount = p.pages;
    if (p.currentSet) m_currentPage = p.current;
    if (p.picSet) m_picMode = p.picMode;
    req->list.reset();
}

// ---- CChannel ----

CChannel::~CChannel() { clear(); }

void CChannel::clear() { m_channels.clear(); }

void CChannel::addChannelWithFrameTab(const _MOVIE_DATA_MAIN_FRAME_TAB *tab) {
    auto t = std::make_unique<ChannelTab>(static_cast<int32_t>(m_channels.size()));
    t->initWithFrameTab(tab);
    m_channels.push_back(std::move(t));
}

ChannelTab *CChannel::tabAt(int64_t index) const {
    if (index < 0 || static_cast<uint64_t>(index) >= m_channels.size()) return nullptr;
    return m_channels[static_cast<size_t>(index)].get();
}
