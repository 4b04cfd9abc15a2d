// CDetail, logic module 10: one DetailSession per detail page that a screen
// has open and per online title that the player loads without one. A
// session fetches the title's detail document, its episode list, related
// titles, comments and pictures through the data pump and answers each
// request once ("rspDetailInfos:", "rspDetailComments:", ...). The module is
// also the player's movie-info host for online titles (IMovieInfoHost).
//
// Threads: requests, removal, getters and the host operations run on the
// main thread; the pump's worker downloads, parses and completes. A document
// is parsed into the record of its own request; the session takes it over
// in one step, under its lock, when the request completes, so that a getter
// (which takes the same lock) never sees a list half written. The pending
// count and the removed flag change under that lock too: a session removed
// while requests are outstanding is freed by the last of them, or when the
// requests it waits for are dropped by their owner.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "framework/CVDataPump/CVDataPumpDef.h"
#include "framework/CVLogic/CVModuleManager.h"
#include "logic/IMovieInfoHost.h"

// What a detail document says of a title.
struct DetailInfo {
    int32_t display_type = 0;
    int32_t movie_id = 0;
    std::string product_id;
    int32_t is_finished = 0;
    int32_t movie_type = 0;
    int32_t is_trailer = 0;
    int32_t total_episode_count = 0;
    int32_t episode_count = 0;
    std::string title;
    std::string version_info;
    std::string update_info;
    std::string tags;
    std::string director_label;
    std::string director;
    std::string artist_label;
    std::string artist;
    std::string year;
    std::string url_poster;
    std::string corner_info;
    std::string url_poster_retina;
    std::string intro;
    std::string intro2;
    std::string area;
    float score = 0;
    std::string pid;
    int32_t cp = 0;        // the title may be played on this client
    int32_t cp_mobile = 1;
    int32_t pay_type = 0;
    int32_t paid_movie = 0; // nonzero: a title for VIP members only
    int32_t can_be_downloaded = 0;
    std::string url_comment;
    std::string url_episodes;
    int32_t advance_episode_count = 0;
    std::string url_related;
    int32_t definition[4] = {0, 0, 0, 0}; // [n-1]: some part plays at level n
};

// One file of an episode: addresses by definition level.
struct DetailEpisodePart {
    int32_t sub_id = -1;
    std::map<int32_t, std::string> download_urls;
    std::map<int32_t, std::string> play_urls;
};

struct DetailEpisode {
    DetailEpisode() = default;
    DetailEpisode(const DetailEpisode &) = delete;
    DetailEpisode &operator=(const DetailEpisode &) = delete;
    ~DetailEpisode();

    int32_t episode_index = 0;
    uint64_t trailer_time = 0; // where the opening titles end
    std::string title;
    std::string short_intro;
    int32_t play_length = 0;
    int32_t year = 0;
    int32_t month = 0;
    uint16_t advance = 0; // not 0 for a preview or trailer
    std::string url_poster;
    std::string url_poster_retina;
    std::vector<DetailEpisodePart *> parts; // owned
};

struct DetailRelative {
    int32_t movie_id = 0;
    int32_t movie_type = 0;
    int32_t is_finished = 0;
    std::string title;
    std::string intro;
    std::string url_poster;
    std::string url_poster_retina;
    std::string url_detail;
    float score = 0;
};

struct DetailComment {
    std::string reserved;
    std::string content;
    std::string nickname;
    std::string pub_time;
    float score = 0;
};

struct EpisodeMonthInfo {
    int32_t first_index = -1;
    int32_t count = 0;
};

struct EpisodeYearInfo {
    int32_t year = 0;
    EpisodeMonthInfo months[12];
};

// Request kinds of a session.
enum {
    DETAIL_KIND_INFO = 0,
    DETAIL_KIND_COMMENTS = 1,
    DETAIL_KIND_EPISODES = 2,
    DETAIL_KIND_VIP_URLS = 3,
    DETAIL_KIND_POSTER = 4,
    DETAIL_KIND_EPISODE_POSTER = 5,
    DETAIL_KIND_RELATIVES = 6,
    DETAIL_KIND_RELATIVE_POSTER = 7,
};

struct DetailDocument;

// Record of a document request; the answer method frees it.
struct DetailReq {
    DetailReq(); // with an empty document
    ~DetailReq();
    int32_t result = 0;
    int32_t session_id = 0;
    int32_t kind = 0;
    std::unique_ptr<DetailDocument> doc; // what the document said, until the session takes it
};

// Record of a picture request; the answer method frees it.
struct DetailPosterReq {
    int32_t result = 0;
    int32_t session_id = 0;
    int32_t movie_id = 0;         // related posters
    int32_t episode_position = 0; // episode posters
    std::string local_path;
};

// The player answer of "rspDetailGetMovieInfo:".
struct DetailPlayerRsp {
    uint8_t vip = 0;
    int32_t session_id = 0;
};

class CDetail;

class DetailSession final : public CVWX::IXmlCBTarget, public CVWX::IRDCBTarget {
public:
    DetailSession(CDetail *owner, const std::string &detailUrl, int32_t sessionId);
    ~DetailSession();
    DetailSession(const DetailSession &) = delete;
    DetailSession &operator=(const DetailSession &) = delete;

    int XmlNodeProc(int kind, void *param, void *parentContext, int parentTag, int depth, const char *name,
                    void **context, int *tag) override;
    int XmlNodeEndProc(int kind, void *param, void *context, int tag, int depth, const char *name) override;
    int XmlAttrProc(int kind, void *param, void *context, int tag, int depth, const char *name,
                    const char *value) override;
    int XmlValueProc(int kind, void *param, void *context, int tag, int depth, const char *text) override;
    int XmlDoneProc(int kind, void *param, int result) override;
    void RDDoneProc(int kind, void *context, int result) override;

    int32_t getSessionId() const { return m_sessionId; }
    const std::string &getDetailUrl() const { return m_detailUrl; }
    // The records; read them under lock() while requests may be outstanding.
    DetailInfo *getDetailInfo() const { return m_info.get(); }
    const std::vector<DetailComment *> &getDetailComments() const { return m_comments; }
    std::vector<DetailEpisode *> &getDetailEpisodes() { return m_episodes; }
    const std::vector<DetailEpisode *> &getDetailNormalEpisodes() const { return m_normal; }
    const std::vector<DetailEpisode *> &getDetailAdvaceEpisodes() const { return m_advance; }
    std::vector<DetailRelative *> &getDetailRelatives() { return m_relatives; }
    const std::vector<EpisodeYearInfo> &GetEpisodeDateStruct() const { return m_years; }
    std::recursive_mutex &lock() const { return m_lock; }

    // The movie id text: the detail address between its last "/" and last ".".
    std::string movieIdText() const;

    void reqDetailInfos(bool forPlayer = false);
    void reqDetailComments();
    void reqDetailEpisodes();
    void reqDetailEpisodesUrl();
    void reqDetailRelatives();
    void reqDetailPoster();
    void reqDetailEpisodePoster(int32_t position);
    void reqDetailRelativePoster(int32_t movieId);

    int32_t buildEpisodeDateStruct();
    DetailEpisodePart *FindEpisodePartWithSubid(int32_t subId) const;
    // Removal: freed now when nothing is pending, else by its last answer.
    void destroy();

    // The player's waiting request (owned), or null.
    ReqVodMovieInfoParams *playerRequest() const { return m_playerReq.get(); }
    void setPlayerRequest(const ReqVodMovieInfoParams &req);
    std::unique_ptr<ReqVodMovieInfoParams> takePlayerRequest() { return std::move(m_playerReq); }
    // Fills the player's request from the records (episode list or VIP
    // answer completed).
    void fillPlayerRequest(ReqVodMovieInfoParams &req);

    // Counts down the requests that were dropped with the player's owner
    // text; true when the session must be freed now.
    bool dropPlayerRequests();
    int32_t pendingCount() const;
    bool isRemoved() const;

private:
    friend class CDetail;
    struct Outstanding {
        bool poster = false;
        bool forPlayer = false; // tagged with the player's owner text
        int kind = 0;
    };
    void begin(void *record, int kind, bool forPlayer = false);
    void reqListDocument(int kind);
    bool claim(void *record, Outstanding *out = nullptr);
    bool startRequest(int kind, DetailReq *req, const std::string &url, const std::string &folder,
                      const std::string &file, const std::string &header = "");
    void complete(DetailReq *req, int screenResult, int codeResult, bool parsed);
    void completePoster(DetailPosterReq *req, int result);
    void fetchPoster(DetailPosterReq *req, int kind, const std::string &address, const std::string &dir,
                     const std::string &fileName);
    void takeDocument(DetailReq *req);
    std::string folder(const char *leaf) const;
    std::string retinaChoice(const std::string &normal, const std::string &retina) const;
    void freeLists(bool episodes, bool comments, bool relatives);

    CDetail *m_owner;
    int32_t m_sessionId;
    std::string m_detailUrl;
    std::unique_ptr<DetailInfo> m_info;
    std::vector<DetailComment *> m_comments;
    std::vector<DetailEpisode *> m_episodes;
    std::vector<DetailEpisode *> m_normal;
    std::vector<DetailEpisode *> m_advance;
    std::vector<DetailRelative *> m_relatives;
    std::vector<EpisodeYearInfo> m_years;
    int32_t m_pending = 0;
    bool m_removed = false;
    std::unique_ptr<ReqVodMovieInfoParams> m_playerReq;
    std::map<void *, Outstanding> m_outstanding; // records handed out and not completed
    mutable std::recursive_mutex m_lock;
};

class CDetail : public IMovieInfoHost, public CVWX::ICVModule {
public:
    static constexpr const char *kPlayerOwner = "PlayerControlerRequestDetailInfo";
    static constexpr const char *kPlayerEpisodeOwner = "PlayerControlerRequestEpisodeInfo";

    CDetail() = default;
    ~CDetail() override;

    // ---- IMovieInfoHost (detail group) ----
    int GetVodMovieInfo(GetVodMovieInfoParams *params) override;
    int ReqVipMoviePlayUrl(const ReqVodMovieInfoParams &params, IMovieInfoGuest *guest) override;
    int ReqVodMovieInfo(const ReqVodMovieInfoParams &params, IMovieInfoGuest *guest) override;
    int GenerateDetailSessionId(int *id) override;
    int DestoryDetialSession(int sessionId) override;
    int GetMovieEpisodesInfo(int sessionId, int position, std::string &title, std::string &intro) override;
    DetailInfo *GetDetailInfoByPlayer(int sessionId) override;
    std::vector<DetailEpisode *> *GetDetailEpisodesByPlayer(int sessionId) override;
    void ReqDetailEpisodePosterByPlayer(int sessionId, int position, IMovieInfoGuest *guest) override;
    std::vector<DetailRelative *> *GetDetailRelativesByPlayer(int sessionId) override;
    void ReqDetailRelativePosterByPlayer(int sessionId, int movieId, IMovieInfoGuest *guest) override;
    void discardRequestBatchAds() override;

    int32_t initModule() override;
    int32_t uninitModule() override { return 0; }
    virtual int GetEpisodeIndexBySubid(int sessionId, int value);

    int32_t generateSessionId();
    DetailSession *createDetailSession(const std::string &detailUrl, int32_t sessionId);
    void addDetailSession(DetailSession *session);
    DetailSession *getDetailSession(int32_t sessionId) const;
    void removeDetailSession(int32_t sessionId);
    const std::vector<DetailSession *> &sessions() const { return m_sessions; }

    // Main thread: the answers that reach the player.
    void RspGetMovieInfoForPlayer(int32_t sessionId, bool vip);
    void RspDetailRelativePosterForPlayer(DetailPosterReq *req);

    IMovieInfoGuest *guest() const { return m_guest; }
    // Sessions removed and still waiting for answers (tests).
    size_t removedSessionCount() const;

private:
    friend class DetailSession;
    // Drops the pump's requests of the owner texts and counts their sessions down.
    void dropOwners(std::initializer_list<const char *> owners);
    void keepRemoved(DetailSession *s);
    void freeRemoved(DetailSession *s);

    std::vector<DetailSession *> m_sessions; // main thread
    IMovieInfoGuest *m_guest = nullptr;
    int32_t m_counter = 0;
    mutable std::mutex m_removedLock;
    std::set<DetailSession *> m_removed;
};
