/*
 * Loads what a movie's detail screen and the player need: the detail document, comments, episodes,
 * related titles, VIP play addresses and posters. A DetailSession enters a record with begin() and
 * hands it to the pump, whose worker parses into the record's own DetailDocument. complete()
 * claims the record, moves the document into the session under the session lock and sends the
 * record on by selector; completePoster() does the same for posters, without a document. Comments,
 * episodes and related titles can be asked for only once the detail info is there. CDetail finds
 * sessions by id and keeps removed ones until their last request has ended.
 */
#include "logic/CDetail.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <unordered_map>

#include "common/interface/os_fs.h"
#include "egm/build_em/egm_interface.h"
#include "egm/member/member.h"
#include "framework/CV/CVProtoCenter.h"
#include "framework/CVDataPump/CDataProxy.h"
#include "framework/CVLogic/CVLogicKits.h"
#include "logic/LMAnswer.h"
#include "logic/LMUrlKit.h"

namespace {

// A null path becomes an empty text, because a std::string must not be built from null; the paths
// made from it are then relative ones.
std::string detailTemporaryFolder() {
    const char *tmp = cv_get_temporary_path();
    return tmp ? tmp : "";
}

// Integer texts: an optional sign and the leading digits; none give 0.
int32_t intOf(const char *text) { return static_cast<int32_t>(strtol(text, nullptr, 10)); }
uint64_t detailU64Of(const char *text) { return strtoull(text, nullptr, 10); }
float floatOf(const char *text) { return static_cast<float>(atof(text)); }

// Node types of the documents' elements.
enum DetailTag : int {
    // Given to elements with an unknown name, so that their attributes and texts match no case
    // further down. The values of the different documents must not overlap, because XmlNodeEndProc
    // switches on the type alone. The first block runs from 1 to 27, which leaves 28 to 39 free
    // before DE_ITEM.
    DE_NONE = 0,
    // detail document
    DE_PAGE = 1,
    DE_EPISODE_COUNT,
    DE_TOTAL_EPISODE_COUNT,
    DE_TITLE,
    DE_VERSION_INFO,
    DE_UPDATE_INFO,
    DE_TAGS,
    DE_DIRECTOR,
    DE_ARTIST,
    DE_YEAR,
    DE_URL_POSTER,
    DE_URL_POSTER_RETINA,
    DE_CORNER_INFO,
    DE_INTRO,
    DE_INTRO2,
    DE_AREA,
    DE_SCORE,
    DE_PID,
    DE_CP,
    DE_CP_MOBILE,
    DE_PAY_TYPE,
    DE_PAID_MOVIE,
    DE_CAN_BE_DOWNLOADED,
    DE_URL_COMMENT,
    DE_MULTI_EPISODE_URL,
    DE_RELATED_MOVIE_URL,
    DE_IS_TRAILER,
    // comments
    DE_ITEM = 40,
    DE_CONTENT,
    DE_NICKNAME,
    DE_PUB_TIME,
    // episode list
    DE_EPISODE_INFO = 50,
    DE_EPISODE_TITLE,
    DE_PLAY_LENGTH,
    DE_SHORT_INTRO,
    DE_TRAILERTIME,
    DE_EP_URL_POSTER,
    DE_EP_URL_POSTER_RETINA,
    DE_PART_INFO,
    DE_URL_DOWNLOAD,
    DE_URL_PLAY,
    // related titles
    DE_MOVIE_INFO = 70,
    DE_REL_TITLE,
    DE_REL_INTRO,
    DE_REL_URL_POSTER,
    DE_REL_URL_POSTER_RETINA,
    DE_REL_SCORE,
    DE_REL_URL_DETAIL,
    // VIP play addresses
    DE_MOVIE_URL = 90,
};

using DetailNameTable = std::unordered_map<std::string_view, int>;

// The keys are views of string literals, which live as long as the program, so the table owns no
// text. Being a local static, it is built once on first use, even if two threads get here
// together. "intro2" and "single_intro" share one type: if a document has both, the later text
// stays.
const DetailNameTable &detailNames() {
    static const DetailNameTable t = {
        {"page", DE_PAGE},
        {"episode_count", DE_EPISODE_COUNT},
        {"total_episode_count", DE_TOTAL_EPISODE_COUNT},
        {"title", DE_TITLE},
        {"version_info", DE_VERSION_INFO},
        {"update_info", DE_UPDATE_INFO},
        {"tags", DE_TAGS},
        {"director", DE_DIRECTOR},
        {"artist", DE_ARTIST},
        {"year", DE_YEAR},
        {"url_poster", DE_URL_POSTER},
        {"url_poster_retina", DE_URL_POSTER_RETINA},
        {"poster_corner_info", DE_CORNER_INFO},
        {"intro", DE_INTRO},
        {"intro2", DE_INTRO2},
        {"single_intro", DE_INTRO2},
        {"area", DE_AREA},
        {"score", DE_SCORE},
        {"pid", DE_PID},
        {"cp", DE_CP},
        {"cp_mobile", DE_CP_MOBILE},
        {"pay_type", DE_PAY_TYPE},
        {"paid_movie", DE_PAID_MOVIE},
        {"can_be_downloaded", DE_CAN_BE_DOWNLOADED},
        {"url_comment", DE_URL_COMMENT},
        {"multi_episode_url", DE_MULTI_EPISODE_URL},
        {"related_movie_url", DE_RELATED_MOVIE_URL},
        {"isTrailer", DE_IS_TRAILER},
    };
    return t;
}

const DetailNameTable &commentNames() {
    static const DetailNameTable t = {{"item", DE_ITEM}, {"content", DE_CONTENT}, {"nickname", DE_NICKNAME}, {"pub_time", DE_PUB_TIME}};
    return t;
}

const DetailNameTable &episodeNames() {
    static const DetailNameTable t = {
        {"episode_info", DE_EPISODE_INFO}, {"episode_title", DE_EPISODE_TITLE},
        {"play_length", DE_PLAY_LENGTH},   {"short_intro", DE_SHORT_INTRO},
        {"trailertime", DE_TRAILERTIME},   {"url_poster", DE_EP_URL_POSTER},
        {"url_poster_retina", DE_EP_URL_POSTER_RETINA}, {"part_info", DE_PART_INFO},
        {"url_download", DE_URL_DOWNLOAD}, {"url_play", DE_URL_PLAY},
    };
    return t;
}

// "title", "url_poster" and "score" also occur in the detail document but have types of their own
// here. That is why each document kind needs its own table.
const DetailNameTable &relativeNames() {
    static const DetailNameTable t = {
        {"movie_info", DE_MOVIE_INFO},          {"title", DE_REL_TITLE},
        {"single_intro", DE_REL_INTRO},         {"url_poster", DE_REL_URL_POSTER},
        {"url_poster_retina", DE_REL_URL_POSTER_RETINA}, {"score", DE_REL_SCORE},
        {"url_movie_detail", DE_REL_URL_DETAIL},
    };
    return t;
}

// A null name is looked up as an empty text, which no table contains, so it ends as DE_NONE like
// an unknown one.
int detailLookup(const DetailNameTable &t, const char *name) {
    auto it = t.find(name ? std::string_view(name) : std::string_view());
    return it == t.end() ? DE_NONE : it->second;
}

// The definition level of a VIP answer's picture height.
int32_t levelOfHeight(int32_t height) {
    // A picture height of 720 gives level 3. Other heights, including the 0 that intOf makes of a
    // text without digits, count as level 2, the same level a VipUrl starts with when its element
    // has no "type".
    switch (height) {
    case 320: return 1;
    case 480: return 2;
    case 720: return 3;
    case 1080: return 4;
    default: return 2;
    }
}

// A cookie value may not carry a control byte (it would end the header line).
bool cookieSafe(const char *s) {
    for (; *s; ++s) {
        // Without the cast, bytes from 0x80 up would be negative where char is signed, and UTF-8
        // text would be refused as if it held control bytes.
        const auto c = static_cast<unsigned char>(*s);
        if (c < 0x20 || c == 0x7F) return false;
    }
    return true;
}

template <class T> void deleteAll(std::vector<T *> &v) {
    for (T *p : v) delete p;
    v.clear();
}

} // namespace

// What one document said, filled on the worker while it is parsed.
struct DetailDocument {
    // Frees what the session did not take over. takeDocument swaps the lists with emptied ones, so
    // after a takeover there is nothing left here to free twice.
    ~DetailDocument() {
        deleteAll(comments);
        deleteAll(episodes);
        deleteAll(relatives);
    }
    std::unique_ptr<DetailInfo> info;
    std::vector<DetailComment *> comments;
    std::vector<DetailEpisode *> episodes;
    std::vector<DetailRelative *> relatives;
    // One flag per display level, at index level - 1; takeDocument copies the raised ones into the
    // detail info.
    int32_t definition[4] = {0, 0, 0, 0};
    struct VipUrl {
        int32_t subId = 0;
        int32_t level = 2;
        std::string address;
    };
    std::vector<VipUrl> vipUrls;
    // Parser state.
    std::unique_ptr<DetailComment> comment;
    std::unique_ptr<DetailEpisode> episode;
    std::unique_ptr<DetailEpisodePart> part;
    std::unique_ptr<DetailRelative> relative;
    std::unique_ptr<VipUrl> vipUrl;
    // The display_level read last from a url_download or url_play element. Attributes arrive
    // before the text, so XmlValueProc can use it as the key for the address that follows.
    int32_t level = 0;
};

// An episode owns its parts, so freeing an episode list also ends every pointer that
// FindEpisodePartWithSubid returned from it.
DetailEpisode::~DetailEpisode() { deleteAll(parts); }
DetailReq::DetailReq() : doc(std::make_unique<DetailDocument>()) {}
// Defined here, below DetailDocument, because destroying the record's doc needs the complete type.
DetailReq::~DetailReq() = default;

// ---- DetailSession ----

DetailSession::DetailSession(CDetail *owner, const std::string &detailUrl, int32_t sessionId)
    : m_owner(owner), m_sessionId(sessionId), m_detailUrl(detailUrl) {}

// Records still in the map were never claimed, so nobody else will free them. The map holds plain
// void pointers, and the poster flag set by begin() tells which type to delete them as. No pump
// callback for this session may still be due when this runs.
DetailSession::~DetailSession() {
    freeLists(true, true, true);
    for (auto &[record, o] : m_outstanding) {
        if (o.poster) delete static_cast<DetailPosterReq *>(record);
        else delete static_cast<DetailReq *>(record);
    }
}

void DetailSession::freeLists(bool episodes, bool comments, bool relatives) {
    if (episodes) {
        // m_normal and m_advance hold the same pointers as m_episodes and own nothing. They are
        // emptied with it, or they would point at freed episodes.
        m_normal.clear();
        m_advance.clear();
        deleteAll(m_episodes);
    }
    if (comments) deleteAll(m_comments);
    if (relatives) deleteAll(m_relatives);
}

// Takes the last path part of the detail address without its extension: "a/b/51234.xml" gives
// "51234". A dot before the last slash belongs to a folder or host and is ignored: in "x.y/77" the
// dot is at 1 and the name starts at 4, so the result is "77".
std::string DetailSession::movieIdText() const {
    const size_t slash = m_detailUrl.rfind('/');
    const size_t start = slash == std::string::npos ? 0 : slash + 1;
    const size_t dot = m_detailUrl.rfind('.');
    std::string text = dot == std::string::npos || dot < start ? m_detailUrl.substr(start)
                                                                : m_detailUrl.substr(start, dot - start);
    // The text names a folder: it never climbs out of "movie/".
    if (text.empty() || text == "." || text == "..") text = "_";
    return text;
}

// All paths built here lie under "movie/" and the name from movieIdText. The temporary folder is
// joined without a slash, so it has to end in one.
std::string DetailSession::folder(const char *leaf) const {
    return detailTemporaryFolder() + "movie/" + movieIdText() + leaf;
}

std::string DetailSession::retinaChoice(const std::string &normal, const std::string &retina) const {
    if (cv_device_is_retina() && !retina.empty()) return retina;
    return normal;
}

// Must run before the record goes to the pump or to a completion: both completions ignore a record
// that is not in the map, and each lowers the count raised here. The kind is kept beside the
// record so that completePoster can choose the selector after the claim.
void DetailSession::begin(void *record, int kind, bool forPlayer) {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    ++m_pending;
    const bool poster =
        kind == DETAIL_KIND_POSTER || kind == DETAIL_KIND_EPISODE_POSTER || kind == DETAIL_KIND_RELATIVE_POSTER;
    m_outstanding[record] = Outstanding{poster, forPlayer, kind};
}

// Erasing the entry under the lock lets one completion win. A second one for the same record finds
// nothing and returns without reading the record, which may be freed by then. The pending count is
// lowered later by the caller, so the session stays alive while the claimed answer is being worked
// on.
bool DetailSession::claim(void *record, Outstanding *out) {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    auto it = m_outstanding.find(record);
    if (it == m_outstanding.end()) return false;
    if (out) *out = it->second;
    m_outstanding.erase(it);
    return true;
}

int32_t DetailSession::pendingCount() const {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    return m_pending;
}

bool DetailSession::isRemoved() const {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    return m_removed;
}

// Hands a document request to the pump; a refused one is answered at once.
bool DetailSession::startRequest(int kind, DetailReq *req, const std::string &url, const std::string &folderPath,
                                 const std::string &file, const std::string &header) {
    CVWX::RFParams rf;
    rf.url = url;
    rf.folder = folderPath;
    rf.fileName = file;
    rf.extraHeaders = header;
    rf.reqId = kind;
    rf.context = req;
    rf.rdTarget = this;
    // The same record is the context of both the download and the parse, so whichever of
    // RDDoneProc and XmlDoneProc ends the request can claim it.
    rf.xmlParams = {kind, this, req};
    if (kind == DETAIL_KIND_VIP_URLS) rf.useLastModified = false; // a member's own answer, deleted after use
    // Once the pump has accepted the request, the worker may complete it at any moment, and after
    // a refusal complete() has already given the record away or freed it. Callers must not touch
    // req after this method, whatever it returns.
    if (CVWX::CDataProxy::getInstance()->requestFileData(rf) == 0) return true;
    complete(req, -1, -1, false);
    return false;
}

// forPlayer is stored with the record, which lets dropPlayerRequests find it after the pump has
// dropped the player's requests.
void DetailSession::reqDetailInfos(bool forPlayer) {
    auto *req = new DetailReq;
    req->session_id = m_sessionId;
    req->kind = DETAIL_KIND_INFO;
    begin(req, DETAIL_KIND_INFO, forPlayer);
    if (!startRequest(DETAIL_KIND_INFO, req, get_fullfilled_URL(m_detailUrl), folder("/xml"), "detail.xml") &&
        forPlayer)
        CVWX::CDataProxy::getInstance()->setReqOwner("", true); // the refused request took no owner
}

void DetailSession::reqDetailComments() {
    std::string url;
    std::string folderPath;
    {
        std::lock_guard<std::recursive_mutex> lock(m_lock);
        // Without a detail info there is neither a movie id nor an address, so the call ends here
        // and no answer is sent.
        if (!m_info) return;
        freeLists(false, true, false);
        // A missing comment address is built once and kept in the info for later calls. Type 103
        // asks for "yinyue", types below 101 for "movie" and the rest for "video": 100 gives
        // "movie", 102 gives "video".
        if (m_info->url_comment.empty()) {
            const int32_t type = m_info->movie_type;
            m_info->url_comment = lm_service_url(platform::ServiceHostKind::Comments,
                                                 "/weibo_list_ios.json?id=" + std::to_string(m_info->movie_id) +
                                                     "&perpage=100&xml=1" +
                                                     (type == 103  ? "&channel=yinyue"
                                                      : type < 101 ? "&channel=movie"
                                                                   : "&channel=video"));
        }
        // Both texts are copied while the lock is held, because an arriving detail document can
        // replace m_info on the worker as soon as it is released. The folder is named after the
        // document's movie_id, whereas folder() uses the name in the detail address, and the two
        // may differ.
        url = m_info->url_comment;
        folderPath = detailTemporaryFolder() + "movie/" + std::to_string(m_info->movie_id) + "/xml";
    }
    auto *req = new DetailReq;
    req->session_id = m_sessionId;
    req->kind = DETAIL_KIND_COMMENTS;
    begin(req, DETAIL_KIND_COMMENTS);
    startRequest(DETAIL_KIND_COMMENTS, req, url, folderPath, "comments.xml");
}

void DetailSession::reqDetailEpisodes() { reqListDocument(DETAIL_KIND_EPISODES); }

void DetailSession::reqDetailRelatives() { reqListDocument(DETAIL_KIND_RELATIVES); }

// The episode list and the related titles: nothing without a detail info;
// the list is emptied first, and an address without "http://" is answered
// with -1 at once.
void DetailSession::reqListDocument(int kind) {
    const bool episodes = kind == DETAIL_KIND_EPISODES;
    std::string address;
    {
        std::lock_guard<std::recursive_mutex> lock(m_lock);
        if (!m_info) return;
        // Episode or title pointers that a caller kept from an earlier getter call are invalid
        // from here on, not just when the new answer arrives.
        freeLists(episodes, false, !episodes);
        address = episodes ? m_info->url_episodes : m_info->url_related;
    }
    auto *req = new DetailReq;
    req->session_id = m_sessionId;
    req->kind = kind;
    begin(req, kind);
    if (address.find("http://") == std::string::npos) {
        complete(req, -1, -1, false);
        return;
    }
    startRequest(kind, req, get_fullfilled_URL(address), folder("/xml"),
                 episodes ? "episode_list.xml" : "related_movie_list.xml");
}

// Unlike the other lists, this request goes out even without a detail info, with an empty product
// id. Its answer makes no list: takeDocument writes the addresses into the episode parts already
// loaded.
void DetailSession::reqDetailEpisodesUrl() {
    std::string productId;
    {
        std::lock_guard<std::recursive_mutex> lock(m_lock);
        if (m_info) productId = m_info->product_id;
    }
    auto *req = new DetailReq;
    req->session_id = m_sessionId;
    req->kind = DETAIL_KIND_VIP_URLS;
    begin(req, DETAIL_KIND_VIP_URLS);
    tagEGM_MEMBER_INFO member;
    // Clearing the structure first gives the fields defined values even if the call below fills
    // none of them. The session id is then read with a length limit, because a full array need not
    // end in a zero byte.
    std::memset(&member, 0, sizeof member);
    egm_member_get_info(&member);
    std::string sessionId(member.session_id, strnlen(member.session_id, sizeof member.session_id));
    if (!cookieSafe(sessionId.c_str())) {
        complete(req, -1, -1, false);
        return;
    }
    const char *peer = egm_get_peerid();
    const std::string url = lm_service_url(platform::ServiceHostKind::VipAuth,
                                           "/vod/auth?version=2&refid=ipad&rtnformat=2&productids=" + productId +
                                               "&peerid=" + (peer ? peer : "") + "&clientoperationid=9");
    // This is a complete header line with its own line end, which is why a control byte in the
    // session id has been refused above.
    const std::string header = "Cookie:;sessionid=" + sessionId + ";userid=" + std::to_string(member.user_id) +
                               ";clientoperationid=9;\r\n";
    // The file goes straight into the temporary folder, not into the session's own. complete()
    // builds the same path to delete it after use, so folder and file name must be changed in both
    // places together.
    startRequest(DETAIL_KIND_VIP_URLS, req, url, detailTemporaryFolder(), "episode_play_url.xml", header);
}

void DetailSession::reqDetailPoster() {
    auto *req = new DetailPosterReq;
    req->session_id = m_sessionId;
    std::string address;
    {
        std::lock_guard<std::recursive_mutex> lock(m_lock);
        if (m_info) address = retinaChoice(m_info->url_poster, m_info->url_poster_retina);
    }
    const std::string dir = folder("/pic");
    req->local_path = dir + "/poster.jpg";
    begin(req, DETAIL_KIND_POSTER);
    // The file is looked for before the address is judged, so a poster saved earlier is answered
    // with 0 even when there is no detail info or address. begin() comes first because this answer
    // also passes through the claim.
    if (mw_file_exist(req->local_path.c_str())) {
        completePoster(req, 0);
        return;
    }
    if (address.find("http://") == std::string::npos) {
        completePoster(req, -1);
        return;
    }
    fetchPoster(req, DETAIL_KIND_POSTER, address, dir, "poster.jpg");
}

// Asks the pump for a poster into folder/fileName (through a temporary name);
// a request it refuses ends at once.
void DetailSession::fetchPoster(DetailPosterReq *req, int kind, const std::string &address, const std::string &dir,
                                const std::string &fileName) {
    CVWX::RFParams rf;
    rf.url = address;
    rf.folder = dir;
    rf.fileName = fileName;
    // The final name appears only after the download, so the mw_file_exist checks do not take a
    // half-written picture for a finished one.
    rf.useTempFile = true;
    rf.reqId = kind;
    rf.context = req;
    rf.rdTarget = this;
    if (CVWX::CDataProxy::getInstance()->requestFileData(rf) != 0) completePoster(req, -1);
}

// The position counts in the list as loaded, but the file is named after the episode's index: the
// first entry of a falling list may have index 9 and is then saved as "9.jpg". There is no check
// for a saved file here, so each call with a usable address reaches the pump. A position outside
// the list is answered with -1.
void DetailSession::reqDetailEpisodePoster(int32_t position) {
    auto *req = new DetailPosterReq;
    req->session_id = m_sessionId;
    req->episode_position = position;
    std::string address;
    int32_t index = 0;
    bool found = false;
    {
        std::lock_guard<std::recursive_mutex> lock(m_lock);
        if (position >= 0 && static_cast<size_t>(position) < m_episodes.size()) {
            const DetailEpisode *e = m_episodes[position];
            address = retinaChoice(e->url_poster, e->url_poster_retina);
            index = e->episode_index;
            found = true;
        }
    }
    begin(req, DETAIL_KIND_EPISODE_POSTER);
    if (!found || address.find("http://") == std::string::npos) {
        completePoster(req, -1);
        return;
    }
    const std::string dir = folder("/episode"), name = std::to_string(index) + ".jpg";
    req->local_path = dir + "/" + name;
    fetchPoster(req, DETAIL_KIND_EPISODE_POSTER, address, dir, name);
}

void DetailSession::reqDetailRelativePoster(int32_t movieId) {
    auto *req = new DetailPosterReq;
    req->session_id = m_sessionId;
    req->movie_id = movieId;
    std::string address;
    bool found = false;
    {
        std::lock_guard<std::recursive_mutex> lock(m_lock);
        for (const DetailRelative *r : m_relatives)
            if (r->movie_id == movieId) {
                // The address is copied inside the lock, because the list and its entries can be
                // freed once it is released.
                address = retinaChoice(r->url_poster, r->url_poster_retina);
                found = true;
                break;
            }
    }
    begin(req, DETAIL_KIND_RELATIVE_POSTER);
    if (!found) {
        completePoster(req, -1);
        return;
    }
    // The folder depends on the movie id alone, not on this session. A title missing from the list
    // has already been answered with -1, even if its picture is on disk.
    const std::string dir = getPosterSavedPath(static_cast<uint64_t>(static_cast<int64_t>(movieId)));
    req->local_path = dir + "/poster.jpg";
    if (mw_file_exist(req->local_path.c_str())) {
        completePoster(req, 0);
        return;
    }
    if (address.find("http://") == std::string::npos) {
        completePoster(req, -1);
        return;
    }
    fetchPoster(req, DETAIL_KIND_RELATIVE_POSTER, address, dir, "poster.jpg");
}

// Groups the normal episodes by year and month, in list order, and returns the largest count of
// any month. Take the dates 2012/1, 2012/1, 2012/2, 2011/12: January 2012 starts at 0 with count
// 2, February at 2 with count 1, and the change to 2011 stores the 2012 group and starts December
// at 3. The result is 2. The positions refer to m_normal, not to the full episode list.
int32_t DetailSession::buildEpisodeDateStruct() {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    EpisodeYearInfo group;
    int32_t year = 0, month = 0;
    for (size_t p = 0; p < m_normal.size(); ++p) {
        const DetailEpisode *e = m_normal[p];
        const bool monthValid = e->month >= 1 && e->month <= 12;
        if (e->year == year) {
            if (e->month == month) {
                if (monthValid) ++group.months[month - 1].count;
            } else {
                month = e->month;
                if (monthValid) {
                    // Episodes of one month are expected to stand together. A month that comes
                    // back after another one gets a new first position while its count goes on
                    // from the old value.
                    group.months[month - 1].first_index = static_cast<int32_t>(p);
                    ++group.months[month - 1].count;
                }
            }
        } else {
            // Year 0 means that no group has been opened yet, so the first dated episode does not
            // store the empty starting group.
            if (year != 0) m_years.push_back(group);
            group = EpisodeYearInfo();
            group.year = year = e->year;
            month = e->month;
            if (monthValid) {
                group.months[month - 1].first_index = static_cast<int32_t>(p);
                group.months[month - 1].count = 1;
            }
        }
    }
    m_years.push_back(group);
    int32_t most = 0;
    for (const EpisodeYearInfo &y : m_years)
        for (const EpisodeMonthInfo &m : y.months) most = std::max(most, m.count);
    return most;
}

// Returns the first match or null. The part stays owned by its episode, and the lock ends with the
// call, so a caller that goes on using the part has to hold the session lock itself, as
// takeDocument does through complete().
DetailEpisodePart *DetailSession::FindEpisodePartWithSubid(int32_t subId) const {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    for (const DetailEpisode *e : m_episodes)
        for (DetailEpisodePart *p : e->parts)
            if (p->sub_id == subId) return p;
    return nullptr;
}

void DetailSession::destroy() {
    bool freeNow;
    {
        std::lock_guard<std::recursive_mutex> lock(m_lock);
        m_removed = true;
        freeNow = m_pending < 1;
        // The session enters the owner's set while its lock is still held. A last answer can see
        // m_removed only after that, so freeRemoved is sure to find the session; entered later, it
        // could be missed and never freed.
        if (!freeNow) m_owner->keepRemoved(this);
    }
    // The deletion waits until the lock guard is gone, because the mutex is a member of the
    // session.
    if (freeNow) delete this;
}

// Copies just the two fields that identify the request; fillPlayerRequest adds the rest. While the
// copy is kept, complete() also answers the player for info, episode and VIP requests. A new
// request replaces one that is still waiting.
void DetailSession::setPlayerRequest(const ReqVodMovieInfoParams &req) {
    auto copy = std::make_unique<ReqVodMovieInfoParams>();
    copy->PlayerControllerId = req.PlayerControllerId;
    copy->EpisodeIndex = req.EpisodeIndex;
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    m_playerReq = std::move(copy);
}

namespace {
// Next is advance: the advance flag of the episode after index e, looked for
// where an ascending and a falling list would hold it.
bool nextIsAdvance(const std::vector<DetailEpisode *> &all, int32_t e, int *out) {
    const int64_t n = static_cast<int64_t>(all.size());
    const int64_t next = static_cast<int64_t>(e) + 1;
    // The last episode has no successor, and then *out keeps its value, as it does whenever false
    // is returned.
    if (next >= n || next < 0) return false;
    if (all[next]->episode_index == next) {
        *out = all[next]->advance;
        return true;
    }
    // In a falling list index e stands at n - 1 - e, so its successor stands one place earlier.
    // With 10 episodes and e = 3, index 4 is looked for at position 4 first and then at 10 - 2 - 3
    // = 5. The index check at each place keeps a list with gaps from giving the flag of a wrong
    // episode.
    const int64_t mirror = n - 2 - e;
    if (mirror >= 0 && mirror < n && all[mirror]->episode_index == next) {
        *out = all[mirror]->advance;
        return true;
    }
    return false;
}

// Appends one pair per level and part, without merging: two parts with two levels each give four
// entries, those of the first part first.
void appendPlayUrls(const DetailEpisode &e, PlayUrlList &out) {
    for (const DetailEpisodePart *p : e.parts)
        for (const auto &[level, url] : p->play_urls) out.emplace_back(level, url);
}
} // namespace

void DetailSession::fillPlayerRequest(ReqVodMovieInfoParams &req) {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    if (m_info) m_info->advance_episode_count = static_cast<int32_t>(m_advance.size());
    // The loop does not stop at a match: if two episodes share the index, the addresses of both
    // are appended and the later one's title and times stay. If none matches, these fields are
    // left alone, and the result below is still 0.
    for (const DetailEpisode *e : m_episodes) {
        if (e->episode_index != req.EpisodeIndex) continue;
        appendPlayUrls(*e, req.PlayUrls);
        req.TrailerTime = static_cast<int>(e->trailer_time);
        req.EpisodeTitle = e->title;
        req.PlayLength = e->play_length;
        nextIsAdvance(m_episodes, e->episode_index, &req.NextEpisodeIsAdvance);
    }
    if (m_info) {
        req.CopyRight = m_info->cp;
        req.CanBeDownloaded = m_info->can_be_downloaded;
        req.TotalEpisodeCount = m_info->total_episode_count;
        req.DisplayType = m_info->display_type;
        req.Title = m_info->title;
    }
    req.DetailSessionId = m_sessionId;
    req.EpisodeCount = static_cast<int>(m_episodes.size());
    req.Result = 0;
}

// Frees the player's records without sending an answer. The pump must have dropped their requests
// before, or a callback would still use a freed record. True means that the session was removed
// and nothing is pending; it does not delete itself here, so the caller has to.
bool DetailSession::dropPlayerRequests() {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    for (auto it = m_outstanding.begin(); it != m_outstanding.end();) {
        if (!it->second.forPlayer) {
            ++it;
            continue;
        }
        if (it->second.poster) delete static_cast<DetailPosterReq *>(it->first);
        else delete static_cast<DetailReq *>(it->first);
        it = m_outstanding.erase(it);
        --m_pending;
    }
    return m_removed && m_pending < 1;
}

// ---- parsing (worker thread) ----

int DetailSession::XmlNodeProc(int kind, void *param, void *, int parentTag, int, const char *name, void **,
                               int *tag) {
    // The type written to *tag comes back as tag in the later callbacks for this element, and as
    // parentTag for its children. All parser state is in the request's own document, so requests
    // that overlap do not mix.
    auto *req = static_cast<DetailReq *>(param);
    if (!req || !req->doc) return 0;
    DetailDocument &d = *req->doc;
    int t = DE_NONE;
    switch (kind) {
    case DETAIL_KIND_INFO:
        t = detailLookup(detailNames(), name);
        if (t == DE_PAGE) d.info = std::make_unique<DetailInfo>();
        break;
    case DETAIL_KIND_COMMENTS:
        t = detailLookup(commentNames(), name);
        if (t == DE_ITEM) d.comment = std::make_unique<DetailComment>();
        break;
    case DETAIL_KIND_EPISODES:
        t = detailLookup(episodeNames(), name);
        if (t == DE_EPISODE_INFO) {
            d.episode = std::make_unique<DetailEpisode>();
            // A new episode must not inherit an unfinished part. A part_info outside an episode
            // gets DE_NONE below, so a part always has an episode to go to when it ends.
            d.part.reset();
        } else if (t == DE_PART_INFO) {
            if (d.episode) d.part = std::make_unique<DetailEpisodePart>();
            else t = DE_NONE;
        }
        break;
    case DETAIL_KIND_RELATIVES:
        t = detailLookup(relativeNames(), name);
        // A "title" counts only directly inside a movie_info; deeper ones are ignored and cannot
        // overwrite the movie's title.
        if (t == DE_MOVIE_INFO) d.relative = std::make_unique<DetailRelative>();
        else if (t == DE_REL_TITLE && parentTag != DE_MOVIE_INFO) t = DE_NONE;
        break;
    case DETAIL_KIND_VIP_URLS:
        if (name && std::strcmp(name, "movie_url") == 0) {
            t = DE_MOVIE_URL;
            d.vipUrl = std::make_unique<DetailDocument::VipUrl>();
        }
        break;
    default:
        break;
    }
    *tag = t;
    return 0;
}

int DetailSession::XmlAttrProc(int kind, void *param, void *, int tag, int, const char *name, const char *value) {
    auto *req = static_cast<DetailReq *>(param);
    if (!req || !req->doc || !name || !value) return 0;
    DetailDocument &d = *req->doc;
    const std::string_view n(name);
    switch (kind) {
    case DETAIL_KIND_INFO:
        if (!d.info) break;
        if (tag == DE_PAGE) {
            if (n == "display_type") d.info->display_type = intOf(value);
            else if (n == "movie_id") d.info->movie_id = intOf(value);
            else if (n == "product_id") d.info->product_id = value;
            else if (n == "is_finished") d.info->is_finished = intOf(value);
            else if (n == "movie_type") d.info->movie_type = intOf(value);
        } else if (tag == DE_DIRECTOR && n == "type_name") {
            d.info->director_label = value;
        } else if (tag == DE_ARTIST && n == "type_name") {
            d.info->artist_label = value;
        }
        break;
    case DETAIL_KIND_EPISODES:
        if (tag == DE_EPISODE_INFO && d.episode) {
            if (n == "episode_index") d.episode->episode_index = intOf(value);
            else if (n == "advance") d.episode->advance = static_cast<uint16_t>(intOf(value));
            else if (n == "year") d.episode->year = intOf(value);
            else if (n == "month") d.episode->month = intOf(value);
        } else if (tag == DE_PART_INFO && d.part) {
            if (n == "sub_id") d.part->sub_id = intOf(value);
        } else if (tag == DE_URL_DOWNLOAD) {
            if (n == "display_level") d.level = intOf(value);
        } else if (tag == DE_URL_PLAY) {
            if (n == "display_level") {
                d.level = intOf(value);
                // Level 3 raises definition[2]. A level such as 0 or 5 is still used as the key of
                // the address that follows, but raises no flag, because the array has four places.
                if (d.level >= 1 && d.level <= 4) d.definition[d.level - 1] = 1;
            } else if (n == "play_length" && d.episode) {
                d.episode->play_length = intOf(value);
            }
        }
        break;
    case DETAIL_KIND_RELATIVES:
        if (tag == DE_MOVIE_INFO && d.relative) {
            if (n == "movie_id") d.relative->movie_id = intOf(value);
            else if (n == "movie_type") d.relative->movie_type = intOf(value);
            else if (n == "is_finished") d.relative->is_finished = intOf(value);
        }
        break;
    case DETAIL_KIND_VIP_URLS:
        if (tag == DE_MOVIE_URL && d.vipUrl) {
            if (n == "subid") d.vipUrl->subId = intOf(value);
            else if (n == "type") d.vipUrl->level = levelOfHeight(intOf(value));
        }
        break;
    default:
        break;
    }
    return 0;
}

int DetailSession::XmlValueProc(int kind, void *param, void *, int tag, int, const char *text) {
    auto *req = static_cast<DetailReq *>(param);
    if (!req || !req->doc || !text) return 0;
    DetailDocument &d = *req->doc;
    switch (kind) {
    case DETAIL_KIND_INFO: {
        if (!d.info) break; // texts before "page"
        DetailInfo &i = *d.info;
        switch (tag) {
        case DE_EPISODE_COUNT: i.episode_count = intOf(text); break;
        case DE_TOTAL_EPISODE_COUNT: i.total_episode_count = intOf(text); break;
        case DE_TITLE: i.title = text; break;
        case DE_VERSION_INFO: i.version_info = text; break;
        // The corner text follows update_info unless poster_corner_info comes later in the
        // document. If that element came earlier, its text is replaced here.
        case DE_UPDATE_INFO: i.update_info = i.corner_info = text; break;
        case DE_TAGS: i.tags = text; break;
        case DE_DIRECTOR: i.director = text; break;
        case DE_ARTIST: i.artist = text; break;
        case DE_YEAR: i.year = text; break;
        case DE_URL_POSTER: i.url_poster = text; break;
        case DE_URL_POSTER_RETINA: i.url_poster_retina = text; break;
        case DE_CORNER_INFO: i.corner_info = text; break;
        case DE_INTRO: i.intro = text; break;
        case DE_INTRO2: i.intro2 = text; break;
        case DE_AREA: i.area = text; break;
        case DE_SCORE: i.score = floatOf(text); break;
        case DE_PID: i.pid = text; break;
        case DE_CP: i.cp = intOf(text); break;
        case DE_CP_MOBILE: i.cp_mobile = intOf(text); break;
        case DE_PAY_TYPE: i.pay_type = intOf(text); break;
        case DE_PAID_MOVIE: i.paid_movie = intOf(text); break;
        case DE_CAN_BE_DOWNLOADED: i.can_be_downloaded = intOf(text); break;
        case DE_URL_COMMENT: i.url_comment = text; break;
        case DE_MULTI_EPISODE_URL: i.url_episodes = text; break;
        case DE_RELATED_MOVIE_URL: i.url_related = text; break;
        case DE_IS_TRAILER: i.is_trailer = intOf(text); break;
        default: break;
        }
        break;
    }
    case DETAIL_KIND_COMMENTS:
        if (!d.comment) break;
        if (tag == DE_CONTENT) d.comment->content = text;
        else if (tag == DE_NICKNAME) d.comment->nickname = text;
        else if (tag == DE_PUB_TIME) d.comment->pub_time = text;
        break;
    case DETAIL_KIND_EPISODES:
        // One address serves both maps, but they can part later: a VIP answer overwrites play_urls
        // in takeDocument and leaves download_urls as they are.
        if (tag == DE_URL_PLAY) {
            if (d.part) {
                d.part->download_urls.emplace(d.level, text); // the first address of a level stays
                d.part->play_urls.emplace(d.level, text);
            }
            break;
        }
        if (!d.episode) break;
        switch (tag) {
        case DE_EPISODE_TITLE: d.episode->title = text; break;
        // The length can also come from the play_length attribute of a url_play element; whichever
        // is read last stays.
        case DE_PLAY_LENGTH: d.episode->play_length = intOf(text); break;
        case DE_SHORT_INTRO: d.episode->short_intro = text; break;
        case DE_TRAILERTIME: d.episode->trailer_time = detailU64Of(text); break;
        case DE_EP_URL_POSTER: d.episode->url_poster = text; break;
        case DE_EP_URL_POSTER_RETINA: d.episode->url_poster_retina = text; break;
        default: break;
        }
        break;
    case DETAIL_KIND_RELATIVES:
        if (!d.relative) break;
        switch (tag) {
        case DE_REL_TITLE: d.relative->title = text; break;
        case DE_REL_INTRO: d.relative->intro = text; break;
        case DE_REL_URL_POSTER: d.relative->url_poster = text; break;
        case DE_REL_URL_POSTER_RETINA: d.relative->url_poster_retina = text; break;
        case DE_REL_SCORE: d.relative->score = floatOf(text); break;
        case DE_REL_URL_DETAIL: d.relative->url_detail = text; break;
        default: break;
        }
        break;
    case DETAIL_KIND_VIP_URLS:
        if (tag == DE_MOVIE_URL && d.vipUrl) d.vipUrl->address = text;
        break;
    default:
        break;
    }
    return 0;
}

int DetailSession::XmlNodeEndProc(int kind, void *param, void *, int tag, int, const char *) {
    auto *req = static_cast<DetailReq *>(param);
    if (!req || !req->doc) return 0;
    DetailDocument &d = *req->doc;
    // Finished elements move from the parser state into their lists here. A part ends before the
    // episode around it, so it is attached before the episode is released. An element that is
    // never closed stays in the parser state and is freed with the document.
    switch (tag) {
    case DE_ITEM:
        if (kind == DETAIL_KIND_COMMENTS && d.comment) d.comments.push_back(d.comment.release());
        break;
    case DE_PART_INFO:
        if (kind == DETAIL_KIND_EPISODES && d.part && d.episode) d.episode->parts.push_back(d.part.release());
        break;
    case DE_EPISODE_INFO:
        if (kind == DETAIL_KIND_EPISODES && d.episode) d.episodes.push_back(d.episode.release());
        break;
    case DE_MOVIE_INFO:
        if (kind == DETAIL_KIND_RELATIVES && d.relative) d.relatives.push_back(d.relative.release());
        break;
    case DE_MOVIE_URL:
        if (kind == DETAIL_KIND_VIP_URLS && d.vipUrl) {
            d.vipUrls.push_back(std::move(*d.vipUrl));
            d.vipUrl.reset();
        }
        break;
    default:
        break;
    }
    return 0;
}

// ---- completions (worker thread, or at once for an immediate answer) ----

void DetailSession::RDDoneProc(int kind, void *context, int result) {
    if (kind == DETAIL_KIND_POSTER || kind == DETAIL_KIND_EPISODE_POSTER || kind == DETAIL_KIND_RELATIVE_POSTER) {
        // A poster has nothing to parse, so its download result completes it, with every kind of
        // success turned into 0.
        completePoster(static_cast<DetailPosterReq *>(context), answerSucceeded(result) ? 0 : result);
        return;
    }
    if (answerSucceeded(result)) return; // the parse completes it
    // The screen gets a plain -1 for a failed info or related-titles download and the real code
    // for the other kinds. The player gets the real code in each case, through the second
    // argument.
    const bool minusOne = kind == DETAIL_KIND_INFO || kind == DETAIL_KIND_RELATIVES;
    complete(static_cast<DetailReq *>(context), minusOne ? -1 : result, result, false);
}

int DetailSession::XmlDoneProc(int, void *param, int result) {
    const int r = answerSucceeded(result) ? 0 : result;
    // The parsed flag is set even when the parse failed, so elements completed before the error
    // are still taken over along with the error result.
    complete(static_cast<DetailReq *>(param), r, r, true);
    return 0;
}

// The session takes over what a completed document said.
void DetailSession::takeDocument(DetailReq *req) {
    if (!req->doc) return;
    DetailDocument &d = *req->doc;
    switch (req->kind) {
    case DETAIL_KIND_INFO:
        // A document without a "page" element leaves the earlier info in place.
        if (d.info) m_info = std::move(d.info);
        break;
    case DETAIL_KIND_COMMENTS:
        freeLists(false, true, false);
        m_comments.swap(d.comments);
        break;
    case DETAIL_KIND_EPISODES:
        // The list was emptied when the request was made, but an overlapping request may have
        // filled it since. Emptying it again before the swap also means the document gets back an
        // empty list.
        freeLists(true, false, false);
        m_episodes.swap(d.episodes);
        // Only the pointers are sorted into the two views, in list order; m_episodes remains the
        // owner.
        for (DetailEpisode *e : m_episodes) (e->advance == 0 ? m_normal : m_advance).push_back(e);
        // Flags are raised here but not cleared, so levels found by an earlier episode list stay
        // until a new detail document replaces the info.
        if (m_info)
            for (int i = 0; i < 4; ++i)
                if (d.definition[i]) m_info->definition[i] = 1;
        break;
    case DETAIL_KIND_RELATIVES:
        freeLists(false, false, true);
        m_relatives.swap(d.relatives);
        break;
    case DETAIL_KIND_VIP_URLS:
        // Addresses are matched to loaded parts by sub id, and one without a matching part is
        // dropped. Assignment replaces the address from the episode list for that level, where
        // parsing had kept the first.
        for (const DetailDocument::VipUrl &u : d.vipUrls)
            if (DetailEpisodePart *p = FindEpisodePartWithSubid(u.subId)) p->play_urls[u.level] = u.address;
        break;
    default:
        break;
    }
    req->doc.reset();
}

// Ends a document request exactly once, on the worker or within the asking call. With a player
// waiting, a good info leads on to the episode list, and that answer fills the player's request; a
// failure at any stage answers the player at once. Without one, the kind alone picks the selector
// for the record.
void DetailSession::complete(DetailReq *req, int screenResult, int codeResult, bool parsed) {
    if (!req || !claim(req)) return;
    // Once the count is down the session may go at any moment: what the
    // answers need is read before.
    const int32_t sessionId = m_sessionId;
    CDetail *const owner = m_owner;
    const char *screenAnswer = nullptr; // the selector that carries the record, if any
    bool playerAnswer = false;
    bool vip = false;
    bool freeSelf;
    {
        std::lock_guard<std::recursive_mutex> lock(m_lock);
        if (parsed) takeDocument(req);
        const int kind = req->kind;
        if (m_playerReq && (kind == DETAIL_KIND_INFO || kind == DETAIL_KIND_EPISODES || kind == DETAIL_KIND_VIP_URLS)) {
            const bool ok = screenResult == 0 && codeResult == 0;
            vip = kind == DETAIL_KIND_VIP_URLS;
            if (kind == DETAIL_KIND_INFO) {
                if (ok && m_info && !m_info->url_episodes.empty()) {
                    // Started under the lock and before this request's count is lowered, so the
                    // count cannot reach zero between the two requests. A refused request comes
                    // back into complete() from here, which works because the mutex is recursive.
                    reqDetailEpisodes();
                    screenAnswer = "rspDetailInfos:";
                } else {
                    // An info that loaded but names no episode list also ends the player's wait,
                    // with -1, since no further request would bring an answer.
                    m_playerReq->Result = ok ? -1 : codeResult;
                    playerAnswer = true;
                }
            } else if (ok) {
                if (kind == DETAIL_KIND_VIP_URLS)
                    CVWX::CDataProxy::getInstance()->deleteBothFileAndRecord(
                        (detailTemporaryFolder() + "episode_play_url.xml").c_str());
                fillPlayerRequest(*m_playerReq);
                playerAnswer = true;
                // A VIP answer reaches the screen under the episode selector as well, because it
                // changed the addresses inside the episodes.
                screenAnswer = "rspDetailEpisodes:";
            } else {
                // Here the player alone is told. screenAnswer stays null, so the record is freed
                // at the end.
                m_playerReq->Result = codeResult;
                playerAnswer = true;
            }
        } else {
            switch (kind) {
            case DETAIL_KIND_INFO: screenAnswer = "rspDetailInfos:"; break;
            case DETAIL_KIND_COMMENTS: screenAnswer = "rspDetailComments:"; break;
            case DETAIL_KIND_EPISODES: screenAnswer = "rspDetailEpisodes:"; break;
            case DETAIL_KIND_RELATIVES: screenAnswer = "rspDetailRelatives:"; break;
            default: break; // a VIP answer nobody waits for
            }
        }
        // Comes last under the lock: until now the count kept destroy() from deleting the session
        // while its lists were in use.
        --m_pending;
        freeSelf = m_removed && m_pending < 1;
    }
    if (playerAnswer) {
        auto *rsp = new DetailPlayerRsp;
        rsp->vip = vip ? 1 : 0;
        rsp->session_id = sessionId;
        // A false result means that nobody took the record, so it is still owned here; after true
        // it must not be touched. The same holds for the screen's record below.
        if (!cv_protoCallRspRecord_C("rspDetailGetMovieInfo:", rsp)) delete rsp;
    }
    if (screenAnswer) {
        req->result = screenResult;
        if (!cv_protoCallRspRecord_C(screenAnswer, req)) delete req;
    } else {
        delete req;
    }
    // The pointer serves only as a key: freeRemoved deletes the session if it is still in the set
    // and does nothing if another thread has already taken it out.
    if (freeSelf) owner->freeRemoved(this);
}

// The poster counterpart of complete(). It needs the entry copied out by claim(), because the kind
// decides the selector and the entry is gone from the map by then.
void DetailSession::completePoster(DetailPosterReq *req, int result) {
    Outstanding o;
    if (!req || !claim(req, &o)) return;
    CDetail *const owner = m_owner;
    bool freeSelf;
    {
        std::lock_guard<std::recursive_mutex> lock(m_lock);
        --m_pending;
        freeSelf = m_removed && m_pending < 1;
    }
    const char *selector = o.kind == DETAIL_KIND_EPISODE_POSTER    ? "rspDetailEpisodePoster:"
                           : o.kind == DETAIL_KIND_RELATIVE_POSTER ? "rspDetailRelativePoster:"
                                                                   : "rspDetailPoster:";
    req->result = result;
    if (!cv_protoCallRspRecord_C(selector, req)) delete req;
    if (freeSelf) owner->freeRemoved(this);
}

// ---- CDetail ----

CDetail::~CDetail() {
    CVWX::CDataProxy *pump = CVWX::CDataProxy::existingInstance();
    std::vector<DetailSession *> all = m_sessions;
    {
        std::lock_guard<std::mutex> lock(m_removedLock);
        all.insert(all.end(), m_removed.begin(), m_removed.end());
    }
    // The requests are discarded without holding m_removedLock, since a last answer on the worker
    // may need it in freeRemoved. Afterwards the lists themselves are freed and not the copy,
    // because a removed session in the copy may already be gone.
    if (pump)
        for (DetailSession *s : all) pump->discardRequestsByCBTarget(s);
    std::lock_guard<std::mutex> lock(m_removedLock);
    for (DetailSession *s : m_sessions) delete s;
    for (DetailSession *s : m_removed) delete s;
    m_sessions.clear();
    m_removed.clear();
}

int32_t CDetail::initModule() {
    m_guest = nullptr;
    m_counter = 0;
    return 0;
}

// Counts up before returning, so the first id after initModule is 1 and 0 is not handed out at the
// start.
int32_t CDetail::generateSessionId() { return ++m_counter; }

// The new session is not listed yet: until addDetailSession takes it, the caller owns it and no
// lookup by id finds it.
DetailSession *CDetail::createDetailSession(const std::string &detailUrl, int32_t sessionId) {
    return new DetailSession(this, detailUrl, sessionId);
}

void CDetail::addDetailSession(DetailSession *session) {
    if (session) m_sessions.push_back(session);
}

// Looks through listed sessions only, so a late answer for a removed session finds null here even
// while that session is still waiting for its last request.
DetailSession *CDetail::getDetailSession(int32_t sessionId) const {
    for (DetailSession *s : m_sessions)
        if (s->getSessionId() == sessionId) return s;
    return nullptr;
}

void CDetail::removeDetailSession(int32_t sessionId) {
    std::vector<DetailSession *> gone;
    for (auto it = m_sessions.begin(); it != m_sessions.end();) {
        if ((*it)->getSessionId() == sessionId) {
            gone.push_back(*it);
            it = m_sessions.erase(it);
        } else {
            ++it;
        }
    }
    // The sessions are out of the list before any is destroyed, so the list never holds a freed
    // pointer. destroy() either frees a session at once or leaves it to its last answer.
    for (DetailSession *s : gone) s->destroy();
}

void CDetail::keepRemoved(DetailSession *s) {
    std::lock_guard<std::mutex> lock(m_removedLock);
    m_removed.insert(s);
}

// Whoever takes a removed session out of the set frees it: the last answer on
// the worker or a drop on the main thread, never both.
void CDetail::freeRemoved(DetailSession *s) {
    {
        std::lock_guard<std::mutex> lock(m_removedLock);
        if (m_removed.erase(s) == 0) return;
    }
    delete s;
}

size_t CDetail::removedSessionCount() const {
    std::lock_guard<std::mutex> lock(m_removedLock);
    return m_removed.size();
}

void CDetail::dropOwners(std::initializer_list<const char *> owners) {
    CVWX::CDataProxy *pump = CVWX::CDataProxy::getInstance();
    for (const char *o : owners) pump->discardRequestsByOwner(o);
    // No callback of a dropped request runs any more: count them down. A
    // listed session is never freed here; a removed one is looked at under
    // the set's lock, so that its last answer cannot free it meanwhile.
    for (DetailSession *s : m_sessions) s->dropPlayerRequests();
    std::vector<DetailSession *> done;
    {
        std::lock_guard<std::mutex> lock(m_removedLock);
        for (auto it = m_removed.begin(); it != m_removed.end();) {
            if ((*it)->dropPlayerRequests()) {
                done.push_back(*it);
                it = m_removed.erase(it);
            } else {
                ++it;
            }
        }
    }
    // These sessions have left the set, so freeRemoved cannot free them a second time, and they
    // can be deleted without the lock.
    for (DetailSession *s : done) delete s;
}

int CDetail::GetVodMovieInfo(GetVodMovieInfoParams *params) {
    if (!params) return -1;
    DetailSession *s = getDetailSession(params->DetailSessionId);
    if (!s) return -1;
    std::lock_guard<std::recursive_mutex> lock(s->lock());
    const std::vector<DetailEpisode *> &all = s->getDetailEpisodes();
    const DetailInfo *info = s->getDetailInfo();
    // Movie fields are filled only along with a matching episode. Without a match the call still
    // returns 0 and sets just the episode count, so a caller cannot tell from the result whether
    // the episode exists.
    for (const DetailEpisode *e : all) {
        if (e->episode_index != params->EpisodeIndex) continue;
        appendPlayUrls(*e, params->PlayUrls);
        params->TrailerTime = e->trailer_time;
        params->EpisodeTitle = e->title;
        params->PlayLength = e->play_length;
        if (info) {
            params->MovieId = info->movie_id;
            params->MovieType = info->movie_type;
            params->Title = info->title;
            params->CopyRight = info->cp;
            params->CanBeDownloaded = info->can_be_downloaded;
            params->TotalEpisodeCount = info->total_episode_count;
            params->DisplayType = info->display_type;
        }
        nextIsAdvance(all, e->episode_index, &params->NextEpisodeIsAdvance);
    }
    params->EpisodeCount = static_cast<int>(all.size());
    return 0;
}

int CDetail::ReqVipMoviePlayUrl(const ReqVodMovieInfoParams &params, IMovieInfoGuest *guest) {
    m_guest = guest;
    DetailSession *s = getDetailSession(params.DetailSessionId);
    if (!s) return 0;
    // The request must be stored first: reqDetailEpisodesUrl can complete within the call, for
    // instance on a refused session id, and complete() answers the player only if it finds it.
    s->setPlayerRequest(params);
    s->reqDetailEpisodesUrl();
    return 0;
}

int CDetail::ReqVodMovieInfo(const ReqVodMovieInfoParams &params, IMovieInfoGuest *guest) {
    m_guest = guest;
    DetailSession *s = createDetailSession(params.DetailUrl, params.DetailSessionId);
    // Listed before anything is asked, because the answer carries just the session id and is
    // matched by lookup. The owner name set below has to precede the request it is meant for.
    addDetailSession(s);
    s->setPlayerRequest(params);
    CVWX::CDataProxy::getInstance()->setReqOwner(kPlayerOwner, true);
    s->reqDetailInfos(true);
    return 0;
}

int CDetail::GenerateDetailSessionId(int *id) {
    if (id) *id = generateSessionId();
    return 0;
}

int CDetail::DestoryDetialSession(int sessionId) {
    // Dropping first lowers the pending count, so the removal can often free the session at once.
    // It affects the player's requests of all sessions, not just this one.
    dropOwners({kPlayerOwner});
    removeDetailSession(sessionId);
    return 0;
}

// The position counts in the loaded list and is not the episode's index. The result is 1 with both
// texts set, or 0 with both left as they were.
int CDetail::GetMovieEpisodesInfo(int sessionId, int position, std::string &title, std::string &intro) {
    DetailSession *s = getDetailSession(sessionId);
    if (!s) return 0;
    std::lock_guard<std::recursive_mutex> lock(s->lock());
    const auto &all = s->getDetailEpisodes();
    if (position < 0 || static_cast<size_t>(position) >= all.size()) return 0;
    title = all[position]->title;
    intro = all[position]->short_intro;
    return 1;
}

// The session keeps the object, and the next detail document replaces it, so the pointer should
// not be kept across requests.
DetailInfo *CDetail::GetDetailInfoByPlayer(int sessionId) {
    DetailSession *s = getDetailSession(sessionId);
    return s ? s->getDetailInfo() : nullptr;
}

// This is the session's live list, not a copy: the next episode request empties it and frees its
// entries.
std::vector<DetailEpisode *> *CDetail::GetDetailEpisodesByPlayer(int sessionId) {
    DetailSession *s = getDetailSession(sessionId);
    return s ? &s->getDetailEpisodes() : nullptr;
}

void CDetail::ReqDetailEpisodePosterByPlayer(int sessionId, int position, IMovieInfoGuest *guest) {
    m_guest = guest;
    if (DetailSession *s = getDetailSession(sessionId)) s->reqDetailEpisodePoster(position);
}

std::vector<DetailRelative *> *CDetail::GetDetailRelativesByPlayer(int sessionId) {
    DetailSession *s = getDetailSession(sessionId);
    return s ? &s->getDetailRelatives() : nullptr;
}

void CDetail::ReqDetailRelativePosterByPlayer(int sessionId, int movieId, IMovieInfoGuest *guest) {
    m_guest = guest;
    if (DetailSession *s = getDetailSession(sessionId)) s->reqDetailRelativePoster(movieId);
}

void CDetail::discardRequestBatchAds() {
    // With no guest set, answers that are already on their way end in RspGetMovieInfoForPlayer
    // without reaching the player.
    m_guest = nullptr;
    dropOwners({kPlayerOwner, kPlayerEpisodeOwner});
}

int CDetail::GetEpisodeIndexBySubid(int sessionId, int value) {
    DetailSession *s = getDetailSession(sessionId);
    if (!s) return -1;
    std::lock_guard<std::recursive_mutex> lock(s->lock());
    for (const DetailEpisode *e : s->getDetailEpisodes())
        if (e->episode_index == value) return value;
    return -1;
}

void CDetail::RspGetMovieInfoForPlayer(int32_t sessionId, bool vip) {
    IMovieInfoGuest *guest = m_guest;
    DetailSession *s = getDetailSession(sessionId);
    if (!guest || !s) return;
    std::unique_ptr<ReqVodMovieInfoParams> copy;
    {
        std::lock_guard<std::recursive_mutex> lock(s->lock());
        if (!s->playerRequest() || !guest->IsValid(s->playerRequest()->PlayerControllerId)) return;
        // Taking the request out delivers it once and sends later info or episode answers down the
        // plain screen path. When the guest no longer knows the controller, the request stays in
        // the session.
        copy = s->takePlayerRequest();
    }
    // The related titles are asked for only now, so they do not hold up the player. The guest is
    // called last and without the session lock, with a copy that no longer depends on the session.
    s->reqDetailRelatives();
    guest->RspVodMovieInfoFromDetail(*copy, vip);
}

void CDetail::RspDetailRelativePosterForPlayer(DetailPosterReq *req) {
    // An answer is passed on only while a guest is set and its session is still listed.
    if (m_guest && req && getDetailSession(req->session_id)) m_guest->RspRelativePosterFromDetail(req);
}
