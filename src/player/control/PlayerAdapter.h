// PlayerAdapter: the one object through which a player screen talks to its
// player controller. It lives on the main thread, owns one CPlayerControl,
// answers the screen's requests (by selector, one Value argument each) and
// calls the screen back through Logic2UI. The controller's answers reach it
// as calls of its own methods with a byte payload (a PlayerResponse).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/foundation/object.h"
#include "platform/foundation/perform.h"
#include "player/control/LMCTimer.h"
#include "player/control/PlayerControl.h"

class LMDataPlayer;

// The poster answer the detail module hands over by address.
struct DetailPosterAnswer {
    uint32_t ItemIndex = 0;
    uint32_t DetailSessionId = 0;
    uint32_t RelativeStatus = 0;  // 0: the relative's poster is ready
    uint32_t EpisodeStatus = 0;   // 0: the episode's poster is ready
    std::string PosterPath;
};

// The timer of the play-record backup: 60 s, repeating.
constexpr uint32_t kBackupHistoryTimerId = 6100001;

// What the player screen implements to hear from the adapter. Every method
// is optional: its body does nothing, and a screen declares the ones it
// implements (Class::declare), so that "responds to" answers for them.
class Logic2UI {
public:
    virtual void rspInitResult(const platform::Value &) {}
    virtual void rspLoadResult(const platform::Value &) {}  // [code, message]
    virtual void rspPlayResult(const platform::Value &) {}
    virtual void rspPauseResult(const platform::Value &) {}
    virtual void rspSeekResult(const platform::Value &) {}
    virtual void rspStopResult(const platform::Value &) {}
    virtual void rspEOFResult(const platform::Value &) {}
    virtual void rspCloseResult(const platform::Value &) {}
    virtual void rspPlayerBufferringState(const platform::Value &) {}
    virtual void rspPlayType(const platform::Value &) {}
    virtual void updateMovieTitle(const std::string &, const std::string &) {}  // updateMovieTitle:subTitle:
    virtual void RspEpisodePoster(const platform::Value &) {}
    virtual void RspRelativePoster(const platform::Value &) {}
    virtual void setPlayerSubtitleInfo(const platform::Value &) {}
    virtual void setVodDetailInfo(const platform::Value &) {}
    virtual void setVodDetailsAndRelatives(const platform::Value &, const platform::Value &, const platform::Value &) {}
    virtual void setLocalVodDetails(const platform::Value &, uint32_t) {}
    virtual void setVodFavoriteState(const platform::Value &) {}
    virtual bool isOpenMovieFailedAlertViewShow() { return false; }
    virtual void handleSideOptionViewForLocalPlaying() {}
    // Asked only when the screen answers them (no answer counts as NO).
    virtual bool playerState() { return false; }
    virtual bool isInSmallWidMode() { return false; }
    virtual bool canSmallWidMode() { return false; }
    virtual void finishPlayAllEpisodesInSmallWidMode() {}

protected:
    ~Logic2UI() = default;
};

// The module handles for loadPlugin: (each a full-width address; nil leaves
// the host as it is).
class LumoPlayerPlugin : public platform::Object {
    PLATFORM_DECLARE_CLASS(LumoPlayerPlugin)
public:
    platform::Value localHandle, historyHandle, adsHandle, detailHandle, reportHandle;
};

class PlayerAdapter : public platform::Object {
    PLATFORM_DECLARE_CLASS(PlayerAdapter)
public:
    // Enters the adapter's methods in its class (once).
    static void Register();

    PlayerAdapter();
    ~PlayerAdapter() override;

    // ---- Connection, life cycle and the load request --------------------------------------------
    platform::Value InitPlayer(const platform::Value &);
    void UnInitPlayer(const platform::Value &);
    void loadPlugin(const platform::Value &plugin);
    void setVideoRenderHandle(const platform::Value &handle);
    void reqPlayerLoad(const platform::Value &array);
    void setPlayerClose(const platform::Value &);
    void reqPlayerClose(const platform::Value &);
    void reqForceClose();
    void setPlayDataVodInfoWithMovieInfo();
    void setPlayerDataForWifiLocalWithMovieInfo();

    void setDelegate(const std::shared_ptr<platform::Object> &delegate) { delegate_ = delegate; }
    std::shared_ptr<platform::Object> delegate() const { return delegate_.lock(); }
    void setPlayerData(const std::shared_ptr<LMDataPlayer> &data) { playerData_ = data; }
    const std::shared_ptr<LMDataPlayer> &playerData() const { return playerData_; }
    LMCTimer &cTimer() { return cTimer_; }
    CPlayerControl *playerControl() { return m_pPlayerControl.get(); }
    int ownerId() const { return owner_; }

    // ---- Requests of the screen (getters answer their default without a controller) ---------------
    void setPlayerVolume(const platform::Value &v);
    platform::Value getPlayerVolume(const platform::Value &);
    void setPlayerSeek(const platform::Value &v);
    void setPlayerSeekByPeekTime(const platform::Value &v);
    platform::Value getPlayerCurrentTime(const platform::Value &);
    void setPlayerPlay(const platform::Value &v);
    platform::Value getPlayerMovieTotalTime(const platform::Value &);
    void setPlayerMovieLevel(const platform::Value &v);
    void setPlayerMovieMode(const platform::Value &v);
    platform::Value getPlayerMovieMode(const platform::Value &);
    platform::Value getPlayerMovieBufferedSize(const platform::Value &);
    void setPlayerEspisode(const platform::Value &v);
    void reqEpisodePoster(const platform::Value &v);
    void reqRelativePoster(const platform::Value &v);
    platform::Value getPlayerBufferedPercent(const platform::Value &);
    platform::Value getPlayerDownloadRate(const platform::Value &);
    platform::Value getCurrentAdjacentInfo(const platform::Value &);
    platform::Value getMovieDisplayLevelInfo(const platform::Value &);
    void SelectPlayerMovieSubtitle(const platform::Value &v);
    platform::Value getCurrentDisplayLevel(const platform::Value &);
    platform::Value getMovieSize(const platform::Value &);
    platform::Value downloadPlayingMovie(const platform::Value &);
    platform::Value playerDetectHmdi(const platform::Value &);
    void setPlayerVideoLogo(const platform::Value &) {}
    platform::Value getDownloadParams(const platform::Value &);
    void skipAdvertisement(const platform::Value &v);
    void skipMovieHeader(const platform::Value &v);
    void useOnlineSubtitle(const platform::Value &v);
    void sequencePlay(const platform::Value &v);
    platform::Value getCurrentMovieCanBeDownload(const platform::Value &);
    platform::Value getCurrentFav(const platform::Value &);
    platform::Value clearVideoView(const platform::Value &);
    platform::Value getAdsTotalTime(const platform::Value &);
    platform::Value getCurAdsTime(const platform::Value &);
    platform::Value getRemainingAdsTotalTime(const platform::Value &);
    platform::Value getHasCopyRight(const platform::Value &);
    void lmApplicationWillResignActive();
    void lmApplicationDidBecomeActive();
    void lmApplicationWillEnterForeground();
    void lmApplicationDidEnterBackground();
    void setDisableVideoRender(const platform::Value &v);
    platform::Value getDisableVideoRender();
    void updateFavState();
    void playerCloseAds(const platform::Value &);
    void preLoadMovie(const platform::Value &);
    void stopPreLoad(const platform::Value &);
    void setPreLoadMovie(const platform::Value &v);
    platform::Value getVODMovieDownloadedPercent(const platform::Value &);
    platform::Value getMovieIsDownloaded(const platform::Value &);
    platform::Value getMovieEspisodeInfo(const platform::Value &);
    void startVodTask(const platform::Value &v);
    void reportWhenClickAds(const platform::Value &);
    void addOrDeleteVodFavoriteToHistory(const platform::Value &v);
    void setPlayerHMDI(const platform::Value &v);
    void setPlayerMirror(const platform::Value &v);
    platform::Value getAdRelatedUrl(const platform::Value &);
    platform::Value getPauseAdsParams(const platform::Value &);
    platform::Value getRemainingAdsCount(const platform::Value &);
    platform::Value getPlayerMovieTrailerTime(const platform::Value &);

    // ---- Answers of the controller (main thread, PlayerResponse payloads) ----------------------
    void rspInitResult(const platform::Value &) {}
    void rspLoadResult(const platform::Value &payload);
    void rspPlayResult(const platform::Value &payload);
    void rspPauseResult(const platform::Value &payload);
    void rspSeekResult(const platform::Value &payload);
    void rspStopResult(const platform::Value &payload);
    void rspPlayerBufferringState(const platform::Value &payload);
    void rspPlayType(const platform::Value &payload);
    void rspEOFResult(const platform::Value &payload);
    void rspCloseResult(const platform::Value &payload);
    void rspUpdateTitle(const platform::Value &payload);
    void RspEpisodePoster(const platform::Value &payload);
    void RspRelativePoster(const platform::Value &payload);
    void setPlayerSubtitleInfo(const platform::Value &payload);
    void playerPerformSubtitleHandler(const platform::Value &payload);
    void loadMovieTimeoutProc(const platform::Value &payload);
    void setTimer(const platform::Value &payload);
    void killTimer(const platform::Value &payload);
    void handleBackupHistory();
    void resetLastEpisodeIndexPlayRecord();
    // What is playing, for the screen's side panel: detail, episodes and
    // related titles, downloaded episodes, favourite state.
    void handleDetailEpisodesAndRelativesInfo();
    void handleScanLocalVodNum();
    // The episode order of the hand-over: by episode index, signed.
    static bool less_episode(const DetailEpisode *a, const DetailEpisode *b);

    // Fills a play request from the screen's play-parameter array by
    // position (the episode rule of an online movie aside); false, with
    // nothing filled, for an array shorter than its play type needs.
    static bool FillPlayParams(const platform::Value &array, _PlayerParams &params);
    // The "第%s集" line of a numeric subtitle line (511 bytes at most); any
    // other line as it is.
    static std::string EpisodeLine(const std::string &subTitle);
    // A text for a 1,024-byte record field: cut at a UTF-8 character
    // boundary to at most 1,023 bytes.
    static std::string FitText(const std::string &text);

private:
    bool IsCurrent(int handle) const;
    bool Closing() const;
    Logic2UI *Screen(std::shared_ptr<platform::Object> &held) const;
    void Tell(void (Logic2UI::*method)(const platform::Value &), const platform::Value &arg);
    void Tell3(const platform::Value &episodes, const platform::Value &relatives, const platform::Value &params);
    bool Ask(const char *selector, bool (Logic2UI::*method)());
    void Forward(const platform::Value &payload, bool alsoWhileClosing,
                 void (Logic2UI::*method)(const platform::Value &));
    void KillLoadTimeout();
    void StartBackupTimer();
    static void BackupTimerProc(uint32_t timerId, void *adapter);
    void PosterAnswer(const platform::Value &payload, bool episode);

    std::unique_ptr<CPlayerControl> m_pPlayerControl;
    uint32_t _scanLocalVodNum = 0;
    // Never started (no operation re-checks the downloaded episodes); the
    // hand-over stops whatever timer is in it.
    std::shared_ptr<platform::Timer> _timerScanLocalVodNum;
    bool _bGetDetailInfo = false;
    std::weak_ptr<platform::Object> delegate_;
    LMCTimer cTimer_;
    std::shared_ptr<LMDataPlayer> playerData_;
    int owner_ = 0;
};

// The screen's side of the adapter (the platform's category of every
// object): the single entry of every request, and the delegate's connection.
// Requests with a selector the adapter lacks answer nil and send nothing.
platform::Value playerAdapterCallFunc(const char *selector, const platform::Value &param,
                                      const std::shared_ptr<platform::Object> &owner);
bool connectToPlayerAdapter(const std::shared_ptr<platform::Object> &delegate,
                            const std::shared_ptr<PlayerAdapter> &owner);
bool disconnectFromPlayerAdapter(const std::shared_ptr<PlayerAdapter> &owner);
