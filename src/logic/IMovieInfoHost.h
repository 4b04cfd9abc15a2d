// The interface through which the player controller reaches the logic
// modules (detail, advertising, local media, history), the callback
// interface through which the modules answer its asynchronous requests, and
// every record exchanged through the two.
//
// The host keeps its operations in a fixed order; each module overrides only
// its own group and keeps the defaults of this class for the rest (0, null or
// nothing; 1 for GetCanBeDownload). The interface has no virtual destructor:
// a host is never deleted through it.
//
// A module hands the player its host as a handle: the address of the
// module's IMovieInfoHost part (not of the module object, since the interface
// is not every module's first base), carried as a 64-bit number.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// Records owned by the modules that answer through the host; the player
// reads them through the pointers the host returns.
struct DetailInfo;                     // a detail session's title record
struct DetailEpisode;                  // one episode of a detail session
struct DetailRelative;                 // one related title of a detail session
struct _LUMO_LOCAL_DOWNLOAD_TASK_INFO; // one finished episode of a local VOD folder

// Play addresses: (display level, address) pairs in order. The detail module
// gives level 1 for a 320 stream, 3 for 720, 4 for 1080 and 2 for any other;
// local files always use 2.
using PlayUrlList = std::vector<std::pair<int, std::string>>;

// Request of ReqVodMovieInfo and ReqVipMoviePlayUrl; the detail module fills
// the answer fields and hands it back through RspVodMovieInfoFromDetail.
struct ReqVodMovieInfoParams {
    int Result = 0;             // 0 when the detail information arrived, else -1 or the pump's error
    int PlayerControllerId = 0; // the player's request id, checked with IsValid
    std::string DetailUrl;      // the title's reference text; the detail session is made for it
    int DetailSessionId = 0;
    int MovieId = 0;
    int EpisodeIndex = 0;
    int EpisodeCount = 0;       // answer: episodes in the session's list
    int TotalEpisodeCount = 0;  // answer: the title's total episode count
    int DisplayType = 0;        // answer
    int TrailerTime = 0;        // answer: the episode's trailer time (low word)
    int Reserved = 0;           // the player sets 0
    int CopyRight = 1;          // answer: the title's cp value
    int CanBeDownloaded = 0;    // answer
    int NextEpisodeIsAdvance = 0; // answer: the following episode is an advance episode
    int Reserved2 = 0;          // read by neither side
    std::string Title;          // answer
    int PlayLength = 0;         // answer: the episode's play length
    std::string EpisodeTitle;   // answer
    PlayUrlList PlayUrls;       // answer: the addresses of the episode's parts
};

// In/out record of GetVodMovieInfo.
struct GetVodMovieInfoParams {
    int DetailSessionId = 0;    // in
    int MovieId = 0;
    int MovieType = 0;
    int EpisodeIndex = 0;       // in: the episode whose own index equals it
    uint64_t TrailerTime = 0;
    int EpisodeCount = 0;
    int TotalEpisodeCount = 0;
    int DisplayType = 0;
    int CopyRight = 1;
    int CanBeDownloaded = 0;
    int NextEpisodeIsAdvance = 0;
    std::string Title;
    std::string EpisodeTitle;
    int PlayLength = 0;
    PlayUrlList PlayUrls;       // every part of the episode, part after part
};

// One advertising item of a pre-roll batch.
struct AdsInfo {
    uint32_t AdId = 0;
    uint32_t AdLen = 0;         // seconds
    uint32_t AdSdkProvider = 0;
    uint32_t AdNumber = 0;
    uint32_t AdSdkCompany = 0;
    std::string AdPlayUrl;      // the advertising video
    std::string AdUrl;          // click-through address
    std::string AdClickTjUrl;
    std::string AdClickOutTjUrl;
    std::string AdOtherTjUrl;
    std::string AdStartPv;
    std::string AdStartPv3;
    std::string AdStartLink;
    std::string AdThirdClickMonitorUrl;
};

// Request of ReqBeforeBatchAds and answer of RspBeforeBatchAds: the
// advertising module fills the count and the first AdCount items.
struct ReqBeforeBatchAdsParams {
    static constexpr int kMaxAds = 10;

    int Result = 0;
    int PlayerControllerId = 0; // -1: the request belongs to no playback (no advertising timer)
    int AdCount = 0;            // 0 to 10
    int CurrentAd = 0;
    uint32_t MovieId = 0;
    uint32_t MovieType = 0;     // the movie's length class; decides the short-video flag
    int TotalAdsTime = 0;
    int RemainingAdsTime = 0;
    int MaxAdsTime = 0;
    AdsInfo Ads[kMaxAds];
    int Extra = 0;              // sent with the request; the advertising module's own
};

// Slot 13; declared by the interface, filled by no module.
struct GetBeforeBatchAdsParams {
    int Result = 0;
};

// In/out record of GetVodLocalMovieInfo.
struct GetVodLocalMovieInfoParams {
    uint32_t TaskId = 0;        // in: the local task
    int MovieId = 0;
    int EpisodeIndex = 0;
    int PrevTaskId = 0;         // the episode's local parameters, kept by the player
    int NextTaskId = 0;
    std::string Title;          // title and episode text joined by one blank
    PlayUrlList PlayUrls;       // one pair per download task of the episode: level 2 and its address
};

// In/out record of GetTaskLocalMovieInfo.
struct GetTaskLocalMovieInfoParams {
    uint32_t TaskId = 0;        // in
    std::string FilePath;       // the task's folder and file name
    std::string FileName;
    PlayUrlList PlayUrls;       // one pair: level 2 and FilePath
};

// A row of the history module's VOD history table.
struct VodHistoryParams {
    uint32_t MovieId = 0;       // key
    int EpisodeIndex = 0;       // key; -1 asks for the title's latest record
    int PartIndex = 0;
    int PlaySecond = 0;
    bool Finished = false;      // play state: false stored as 1, true as 2
    bool HistoryFlag = false;   // bit 1 of the row's bookmark-removed value
    int DisplayLevel = 0;
    int SkipHeader = 0;
    std::string Title;
    std::string DetailUrl;      // the play address column
    std::string ShortIntro;
    std::string PosterPath;
};

// A row of the favourites table.
struct FavoriteHistoryParams {
    uint32_t MovieId = 0;       // key
    int EpisodeIndex = 0;       // key; -1 looks up by movie id alone
    int TotalEpisodeCount = 0;
    int EpisodeCount = 0;       // episodes available
    int DisplayType = 0;
    int PartIndex = 0;
    int PlaySecond = 0;
    bool Finished = false;
    int DisplayLevel = 0;
    int SkipHeader = 0;
    std::string Title;
    std::string DetailUrl;
    std::string ShortIntro;
    std::string PosterPath;
    double Time = 0;            // stored as the favourite's score
    bool VipOrNoHistory = false; // bit 1 of the bookmark-removed value
};

// A row of the local (downloaded episode) history table.
struct VodLocalHistoryParams {
    uint32_t MovieId = 0;       // key
    int EpisodeIndex = 0;       // key
    int PartIndex = 0;
    int PlaySecond = 0;
    bool Finished = false;
};

// Rows of the Wi-Fi history table, keyed by a path. The subtitle option is
// stored as one 32-bit value: the high half shifted left by 16, or-ed with
// the low half (a signed low half is widened with its sign first).
struct FileLocalHistoryParams {
    std::string FilePath;       // key: the file's relative path
    int PlaySecond = 0;
    uint16_t OnlineSubtitleOption = 0; // high half
    uint16_t SubtitleOption = 0;       // low half
    std::string SubtitlePath;
    bool Finished = false;
};

struct TaskLocalHistoryParams {
    std::string FilePath;       // key
    int PlaySecond = 0;
    uint16_t OnlineSubtitleOption = 0; // high half
    int16_t SubtitleOption = 0;        // low half, signed
    std::string SubtitlePath;
    bool Finished = false;
};

struct WebLocalHistoryParams {
    uint32_t TaskId = 0;        // the key is the task's address as the task manager reports it
    std::string FilePath;       // not used by the history module
    int PlaySecond = 0;
    uint16_t OnlineSubtitleOption = 0; // high half
    int16_t SubtitleOption = 0;        // low half, signed
    std::string SubtitlePath;
    bool Finished = false;
};

// One player setting; kind 1 is the display level the user chose last.
struct _PLayerConfigRecord {
    int ConfigKind = 0;
    int ConfigValue = 0;
};

// A played advertisement, as the history module keeps it. Two records are
// the same record when their advertisement id and kind are equal.
struct _AdRecord {
    uint32_t AdId = 0;
    uint32_t AdType = 0;        // the player writes 3 for pre-roll items
    uint32_t TaskId = 0;        // the download task that fetched the video
    uint32_t Reserved1 = 0;
    uint32_t Reserved2 = 0;

    friend bool operator==(const _AdRecord &a, const _AdRecord &b)
    {
        return a.AdId == b.AdId && a.AdType == b.AdType;
    }
};

// The player's side: the modules call it on the main thread with the
// answers of asynchronous requests.
class IMovieInfoGuest {
public:
    // True when id is the player's current request id; answers to an
    // earlier request are dropped.
    virtual bool IsValid(int id) = 0;
    virtual void RspVodMovieInfoFromDetail(const ReqVodMovieInfoParams &params, bool vip) = 0;
    // The poster answers point at the detail module's poster answer record.
    virtual void RspEpisodePosterFromDetail(void *answer) = 0;
    virtual void RspRelativePosterFromDetail(void *answer) = 0;
    virtual void RspBeforeBatchAds(const ReqBeforeBatchAdsParams &params) = 0;

protected:
    ~IMovieInfoGuest() = default;
};

class IMovieInfoHost {
public:
    // Detail group.
    virtual int GetVodMovieInfo(GetVodMovieInfoParams *) { return 0; }
    virtual int ReqVipMoviePlayUrl(const ReqVodMovieInfoParams &, IMovieInfoGuest *) { return 0; }
    virtual int ReqVodMovieInfo(const ReqVodMovieInfoParams &, IMovieInfoGuest *) { return 0; }
    virtual int GenerateDetailSessionId(int *) { return 0; }
    virtual int DestoryDetialSession(int) { return 0; }
    virtual int GetMovieEpisodesInfo(int, int, std::string &, std::string &) { return 0; }
    virtual DetailInfo *GetDetailInfoByPlayer(int) { return nullptr; }
    virtual std::vector<DetailEpisode *> *GetDetailEpisodesByPlayer(int) { return nullptr; }
    virtual void ReqDetailEpisodePosterByPlayer(int, int, IMovieInfoGuest *) {}
    virtual std::vector<DetailRelative *> *GetDetailRelativesByPlayer(int) { return nullptr; }
    virtual void ReqDetailRelativePosterByPlayer(int, int, IMovieInfoGuest *) {}
    // Advertising group.
    virtual int ReqBeforeBatchAds(const ReqBeforeBatchAdsParams &, IMovieInfoGuest *) { return 0; }
    virtual int GetBeforeBatchAds(GetBeforeBatchAdsParams *) { return 0; }
    // Local group.
    virtual int GetVodLocalMovieInfo(GetVodLocalMovieInfoParams *) { return 0; }
    // A new list the caller deletes, or null; *found (when given) says
    // whether the folder was found.
    virtual std::vector<_LUMO_LOCAL_DOWNLOAD_TASK_INFO> *
    GetLocalVodTaskFolderMovieListWhenSuccess(uint32_t, int *) { return nullptr; }
    virtual int GetLocalVodTaskFolderMovieListCountWhenSuccess(uint32_t) { return 0; }
    virtual int GetTaskLocalMovieInfo(GetTaskLocalMovieInfoParams *) { return 0; }
    virtual int GetCanBeDownload(int, int, std::string *) { return 1; }
    // History group.
    virtual int GetVodHistoryMovieInfo(VodHistoryParams *) { return 0; }
    virtual int UpdateVodHistoryMovieInfo(VodHistoryParams *) { return 0; }
    virtual int GetFavoriteHistoryMovieInfo(FavoriteHistoryParams *) { return 0; }
    virtual int UpdateFavoriteHistoryMovieInfo(FavoriteHistoryParams *) { return 0; }
    virtual int DeleteFavoriteHistoryMovieInfo(FavoriteHistoryParams *) { return 0; }
    virtual int GetVodLocalHistoryMovieInfo(VodLocalHistoryParams *) { return 0; }
    virtual int UpdateVodLocalHistoryMovieInfo(VodLocalHistoryParams *) { return 0; }
    virtual int GetFileLocalHistoryMovieInfo(FileLocalHistoryParams *) { return 0; }
    virtual int UpdateFileLocalHistoryMovieInfo(FileLocalHistoryParams *) { return 0; }
    virtual int GetTaskLocalHistoryMovieInfo(TaskLocalHistoryParams *) { return 0; }
    virtual int UpdateTaskLocalHistoryMovieInfo(TaskLocalHistoryParams *) { return 0; }
    virtual int GetWebLocalHistoryMovieInfo(WebLocalHistoryParams *) { return 0; }
    virtual int UpdateWebLocalHistoryMovieInfo(WebLocalHistoryParams *) { return 0; }
    virtual int GetPlayerConfigInfo(_PLayerConfigRecord *) { return 0; }
    virtual int UpdatePlayerConfigInfo(_PLayerConfigRecord *) { return 0; }
    virtual int AddAdsRecord(const _AdRecord &) { return 0; }
    // Local group.
    virtual int GetDownloadedPercent(int, int) { return 0; }
    // Detail and advertising groups: forget the guest and drop queued requests.
    virtual void discardRequestBatchAds() {}

protected:
    ~IMovieInfoHost() = default;
};

// A host as the 64-bit handle the player keeps, and back.
inline uint64_t MovieInfoHostHandle(IMovieInfoHost *host)
{
    return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(host));
}

inline IMovieInfoHost *MovieInfoHostFromHandle(uint64_t handle)
{
    return reinterpret_cast<IMovieInfoHost *>(static_cast<uintptr_t>(handle));
}
