// CPlayerControl: the player's logic core. The player adapter owns one per
// player screen and forwards the screen's requests to it; the controller
// owns the media player (one engine object at a time), turns a play request
// into a play item with its addresses per part and display level, asks the
// logic modules for what the item needs through IMovieInfoHost, and relays
// the engine's events to the adapter on the main thread.
//
// Requests from the adapter run on the main thread. The engine-event
// handlers run on engine threads: they only read the owner and the kind of
// item on the engine and post a response record to the adapter.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "logic/IMovieInfoHost.h"
#include "logic/IReportHost.h"
#include "player/control/PlayerDataPump.h"
#include "player/control/PlayerRecords.h"
#include "player/engine/elm_sub/elm_subtitle.h"

class CMediaPlayer;

// The load time-out timer: 10 s, one shot.
constexpr uint32_t kLoadMovieTimeoutTimerId = 6100002;
constexpr int kLoadMovieTimeoutMs = 10000;
// How long a controller that goes waits for its engine objects to close.
constexpr int kEngineReleaseWaitMs = 60000;

// Converts a module's list of (level, address) pairs, part after part, into
// addresses per part: a pair whose level the current part already has
// begins the next part.
PlayUrls PlayUrlsFromList(const PlayUrlList &list);

// Fills list (zero-filled first) with at most ten usable online items of
// the match answer; answers their count.
int BuildOnlineSubtitleList(const ONLINE_SUBTITLE_CONTEXT_S &context, const std::string &folder,
                            subtitle_match_context_tag *list);

class CPlayerControl : public IMovieInfoGuest {
public:
    CPlayerControl();
    virtual ~CPlayerControl();
    CPlayerControl(const CPlayerControl &) = delete;
    CPlayerControl &operator=(const CPlayerControl &) = delete;

    // ---- IMovieInfoGuest --------------------------------------------------------------------------
    bool IsValid(int id) override { return id == m_playerControllerId; }
    void RspVodMovieInfoFromDetail(const ReqVodMovieInfoParams &params, bool vip) override;
    void RspEpisodePosterFromDetail(void *answer) override;
    void RspRelativePosterFromDetail(void *answer) override;
    void RspBeforeBatchAds(const ReqBeforeBatchAdsParams &params) override;

    // ---- Engine events (engine threads) ---------------------------------------------------------
    virtual int PlayerPerformOpenCmdHandler(int handle, long value);
    virtual int PlayerPerformPlayCmdHandler(int handle, long value);
    virtual int PlayerPerformPauseCmdHandler(int handle, long value);
    virtual int PlayerPerformSeekCmdHandler(int handle, long value);
    virtual int PlayerPerformStopCmdHandler(int handle, long value);
    virtual int PlayerPerformCloseCmdHandler(int handle, long value);
    virtual int PlayerPerformEffectCmdHandler(int handle, long value);
    virtual int PlayerNotifyPlayFileEofCmdHandler(int handle, long value);
    virtual int PlayerNotifyIoTaskFailedCmdHandler(int handle, long value);
    virtual int PlayerNotifyBufferringStateHandler(int handle, long value);
    virtual int PlayerPerformSubtitleHandler(int handle, subtitle_match_context_tag *list);

    // ---- Life cycle ------------------------------------------------------------------------------
    static int GeneratePlayerControllerId();
    int Init(int owner);
    void UnInit();
    int getOwner() const { return m_owner; }
    int GetPlayerControllerId() const { return m_playerControllerId; }
    int SetVideoRenderHandle(void *view);
    bool CheckResponseAvailable(int handle) const;
    int GetCurrentElmObject() const;
    void InvalidateElmObject();
    void SetPlayerClosing(bool closing);
    bool GetPlayerClosing() const;
    void SetForcingClose(bool forcing);
    bool GetForcingClose() const;
    _PlayerMovieInfo *GetMovieInfo() { return m_pMovieInfo.get(); }
    CMediaPlayer *GetMediaPlayer() { return m_pMediaPlayer.get(); }

    // The module hosts (not owned). The logic layer outlives the controllers
    // but at the application's end, where a player still held (a closing
    // screen's last reference) goes after the modules: ForgetHostsOfAll,
    // called before the modules are destroyed, leaves no controller pointing
    // at them.
    static void ForgetHostsOfAll();
    void SetDetailHost(IMovieInfoHost *host) { m_pDetailHost = host; }
    void SetAdsHost(IMovieInfoHost *host) { m_pAdsHost = host; }
    void SetLocalHost(IMovieInfoHost *host) { m_pLocalHost = host; }
    void SetHistoryHost(IMovieInfoHost *host) { m_pHistoryHost = host; }
    void SetReportHost(IReportHost *host) { m_pReportHost = host; }
    IMovieInfoHost *GetDetailHost() const { return m_pDetailHost; }
    IMovieInfoHost *GetAdsHost() const { return m_pAdsHost; }
    IMovieInfoHost *GetLocalHost() const { return m_pLocalHost; }
    IMovieInfoHost *GetHistoryHost() const { return m_pHistoryHost; }
    IReportHost *GetReportHost() const { return m_pReportHost; }

    // ---- Loading by play type --------------------------------------------------------------------
    int Load(const _PlayerParams *params);
    int ResetPlayer();
    int GetVodMovieInfo();
    int ReqVodMovieInfo();
    int ReqVipMoviePlayUrl();
    int GetVodLocalMovieInfo();
    int GetFileLocalMovieInfo();
    int GetTaskLocalMovieInfo();
    int GetLibRemoteMovieInfo();
    int GetCarouselChartMovieInfo();
    int GetNimboMovieInfo();
    int GetNimboHelpMovieInfo();
    int GetWebMovieInfo();
    int GetWebLocalMovieInfo();
    int PlayMovie(_PlayerMovieInfo info);
    int PlayMovie();
    std::string PreparePlayMovie(_PlayerMovieInfo info);
    int FinishPlayMovie();
    int AdjustPositionAfterLoad();
    bool SetAudioCodec();
    bool SetVideoRect();
    static void HandleLoadMovieTimeoutTimer(uint32_t timerId, void *controller);
    void HandleLoadMovieTimeoutProc(uint32_t timerId);
    std::string TranslateErrorCode(int code) const;
    bool GetRequestDetailFailed() const { return m_bRequestDetailFailed; }
    bool AwaitingDetail() const;

    // ---- Close, exit, user actions ------------------------------------------------------------------
    int Close(bool noAdReport);
    int ExitPlayer(bool withoutClose);
    bool CkeckExitPlayer(int handle) const { return handle == m_closingEngineHandle; }
    int doUserAction();
    bool CheckUserActionAvailable() const { return m_userAction != 2; }
    int Play();
    int Pause();
    int SetSeek(int64_t second);
    int SetSeekByPeekTime(int64_t second);
    int SetVolume(float volume);
    int GetVolume(float *volume);
    void lmApplicationWillResignActive();
    void lmApplicationDidBecomeActive();
    void lmApplicationDidEnterBackground();
    void lmApplicationWillEnterForeground();

    // ---- Getters and pass-throughs ------------------------------------------------------------------
    int GetCurrentTime(int64_t *second);
    int GetTotalTime(int64_t *second);
    int GetTimestampWhenPlayerClose(int64_t *position, int64_t *total);
    int GetMovieSize(int *width, int *height);
    int GetBufferedSize(uint64_t *seconds);
    int GetBufferedPersent(int *percent);
    int GetDownloadRate(int *rate);
    bool GetMovieIsDownloaded();
    int SetPlayerMovieMode(int mode);
    int GetPlayerMovieMode(int *mode);
    void SetDisableVideoRender(bool disable);
    bool GetDisableVideoRender();
    void ClearVideoView();
    bool DetectHmdi();
    void OpenHMDI();
    void CloseHMDI();
    void OpenMirror();
    void CloseMirror();
    int GetCurrentPlayMovieType() const { return m_playMovieType.load(); }
    int GetCurrentMoviePlayType() const { return m_backupMovieInfo.PlayType; }
    int GetCurrentMovieId() const;
    int GetTrailerTime() const;
    int GetCurrentDisplayLevel() const;
    int getMovieTitile(std::string &title, std::string &episodeTitle) const;
    bool GetCopyRight() const;
    int DownloadPlayingMovie() { return 0; }
    int GetUserAction() const { return m_userAction; }
    void BackUpMovieInfoForHistory();
    const _PlayerMovieInfo &GetBackupMovieInfo() const { return m_backupMovieInfo; }

    // ---- Display levels, episodes, records and favourites, ads, preloading, subtitles -------------------
    int SelectBestDisplayLevel(_PlayerMovieInfo info);
    int SetMovieDisplayLevel(int level);
    int GetMovieDisplayInfo(int *levels);
    int PlayMovieIndex(bool next, int index);
    int GetEpisodePriv();
    int GetEpisodeNext();
    bool IsAdvanceEpisode(bool fromBackup);
    void ResetAdvanceEpisode() { m_advanceEpisode = -1; }
    bool GetMovieEpisodesInfo(std::string &title, std::string &intro);
    void ReqDetailEpisodePoster(int index);
    void ReqDetailRelativePoster(int index);
    int DestoryDetailSession();
    void CheckFileDownloaded();
    int GetCurrentMovieCanBeDownload();
    DownloadParams GetDownloadParams() const;
    int StartVodTask(bool start);
    bool GetSequencePlay() const { return m_bSequencePlay; }
    int SequencePlay(bool on) { return m_bSequencePlay = on, 0; }
    int SkipMovieHeader(bool skip) { return m_bSkipMovieHeader = skip, 0; }
    bool GetSkipMovieHeader() const { return m_bSkipMovieHeader; }

    int GetVodMoviePlayRecordInfo();
    int GetVodLocalMoviePlayRecordInfo();
    int GetMovieInfoFromHistory(_PlayerMovieInfo *info);
    int HaveFavariteInfoFromHistory(uint32_t movieId);
    int UpdateFavariteInfoFromHistory(int64_t position, bool finished);
    int DeleteFavariteInfoFromHistory(uint32_t movieId);
    VodFavoriteEnum GetCurrrentVodFavoriteStatus() const { return m_favoriteStatus; }
    void SetCurrrentVodFavoriteStatus(VodFavoriteEnum status) { m_favoriteStatus = status; }

    int ReqBeforeBatchAds();
    int PlayBeforeBatchAds();
    int PlayMovieAfterBeforeBatch();
    bool ReportWhenBeginPlayingAds(int);
    bool ReportWhenClickAds(int);
    int ReportBeforeBatchAds(_PlayerMovieInfo info);
    GetAdsRelatedParams GetAdRelatedUrl();
    int SkipAdvertisement(bool skip) { return m_bSkipAdvertisement = skip, 0; }
    int GetAdsTotalTime();
    int GetCurAdsTime();
    int GetRemainingAdsTotalTime();
    int GetRemainingAdsCount();
    const ReqBeforeBatchAdsParams *GetBatchAds() const { return m_pBatchAds.get(); }

    int PreLoadMovie();
    // Pauses a running preload; always 1.
    int StopPreLoad();
    void SetPreLoadMovie(bool allowed) { m_bPreLoadMovie = allowed; }
    bool GetPreLoadMovie() const { return m_bPreLoadMovie; }
    int GetVODMovieDownloadedPercent();
    uint32_t GetPreloadTaskId() const { return m_preloadTaskId; }

    bool NeedSubtitle() const;
    int UseOnlineSubtitle(bool use) { return m_bUseOnlineSubtitle = use, 0; }
    bool GetUseOnlineSubtitle() const { return m_bUseOnlineSubtitle; }
    int ReqOnlineSubtitle();
    void OnGotOnlineSubtilte(ONLINE_SUBTITLE_CONTEXT_S *context);
    // The pump's answer, on the data proxy's thread: handed to the main
    // thread, where OnGotOnlineSubtilte takes it while the controller lives.
    void HandOnlineSubtitles(ONLINE_SUBTITLE_CONTEXT_S context);
    int SelectPlayerMovieSubtitle(int index);
    // The subtitle to load when the screen has not picked one.
    int AutomaticSubtitleChoice(subtitle_match_context_tag *list);
    int FixLocalSubtitle(subtitle_match_context_tag *list);
    subtitle_match_context_tag *GetSubtitleMatchContext();

    // The millisecond clock of the seek throttle (tests drive their own).
    using MsClock = uint32_t (*)();
    static void SetSeekClock(MsClock clock);

    // The ads span a request gives: its value, 0 when above 30 (taken as
    // unsigned), plus 1.
    static int AdsSpanOf(int requested) { return (static_cast<uint32_t>(requested) > 30 ? 0 : requested) + 1; }
    // Process-wide values (tests read them).
    static int PlayAdsSpan() { return m_playAdsSpan; }
    static int PlayAdsSpanCount() { return m_playAdsSpanCount; }
    static const std::string &OnlineSubHomePath() { return m_pOnlineSubHomePath; }
    bool DownloadLimitSet() const { return m_bDownloadLimitSet; }

protected:
    // Hands the online list to the media player (the engine copies it).
    virtual void GiveOnlineSubtitles(subtitle_match_context_tag *list);
    // Hands an ad report (the current ad's position and provider) to the report host.
    bool ReportAd(const std::string &url, const std::string &url2);
    // Posts a response record (handle, value) to the adapter without waiting.
    int Post(const char *selector, int handle, long value);
    // True when the screen was told already that this engine object's load
    // failed; otherwise records that it is being told now.
    bool LoadFailureTold(int handle);
    int CurrentHandle() const;
    void DiscardHostRequests();
    void ReleaseMediaPlayer();

    std::unique_ptr<_PlayerMovieInfo> m_pMovieInfo;
    _PlayerMovieInfo m_backupMovieInfo;
    IMovieInfoHost *m_pDetailHost = nullptr;
    IMovieInfoHost *m_pAdsHost = nullptr;
    IMovieInfoHost *m_pLocalHost = nullptr;
    IMovieInfoHost *m_pHistoryHost = nullptr;
    IReportHost *m_pReportHost = nullptr;
    std::unique_ptr<CMediaPlayer> m_pMediaPlayer;
    int m_closingEngineHandle = 0;
    int m_userAction = 2;
    std::atomic<int> m_playMovieType{2};
    bool m_bDetailSessionOwned = false;
    bool m_bHighDisplayCapacity = false;
    bool m_bPreLoadMovie = true;
    bool m_bSkipMovieHeader = false;
    bool m_bUseOnlineSubtitle = true;
    bool m_bSequencePlay = false;
    bool m_bSkipAdvertisement = true;
    bool m_bDownloadLimitSet = false;
    uint32_t m_preloadTaskId = 0;
    int m_advanceEpisode = -1;
    bool m_bRequestDetailFailed = false;
    // The controller's own request for the title's detail while its answer
    // has not come: the session and the episode it asked for (session 0:
    // none). Until then the session holds no episodes to read.
    uint32_t m_awaitedDetailSession = 0;
    uint32_t m_awaitedDetailEpisode = 0;
    VodFavoriteEnum m_favoriteStatus = VodFavoriteUnknown;
    std::atomic<int> m_owner{0};
    int m_playerControllerId;
    std::unique_ptr<ReqBeforeBatchAdsParams> m_pBatchAds;
    // Lives as long as the controller: answers posted from other threads
    // check it on the main thread.
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
    std::unique_ptr<CPlayerDataPump> m_dataPump;
    // The engine object whose load failure the screen was last told.
    std::atomic<int> m_loadFailedHandle{0};

    static int m_playerControllerIdPools;
    static int m_playAdsSpan;
    static int m_playAdsSpanCount;
    static std::string m_pOnlineSubHomePath;
};
