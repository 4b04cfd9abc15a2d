// CMediaPlayer drives one engine object at a time for its controller: each
// load creates a new engine object and registers this player for every
// engine callback; command results go to the controller's handlers, frames
// to the video view, PCM to the audio output, and a 200 ms timer keeps the
// subtitle overlay up to date. It starts no threads and takes no locks: the
// words the engine's threads read are atomic.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "player/control/LumoVideoViewWrapper.h"
#include "player/control/PlayerControl.h"
#include "player/control/audio_service.h"
#include "player/engine/elm_player/elm_types.h"
#include "player/engine/elm_sub/elm_subtitle.h"

constexpr uint32_t kSubtitleTimerId = 6100000;

class CMediaPlayer {
public:
    explicit CMediaPlayer(CPlayerControl *control);
    // Waits for the engine objects the player made (CloseAndWaitForEngine).
    ~CMediaPlayer();
    CMediaPlayer(const CMediaPlayer &) = delete;
    CMediaPlayer &operator=(const CMediaPlayer &) = delete;

    int Init();
    void UnInit() {}
    // Closes every engine object this player made that was not closed yet
    // (the open one, and one left behind, such as an advertisement whose
    // open failed) and waits until all are gone: their threads call the
    // player back until then. The player opens nothing afterwards.
    // The caller's thread must not be one of theirs; on the main thread the
    // main loop turns meanwhile. False when one is still there after limitMs
    // (its callbacks are then detached; the player must not be freed).
    bool CloseAndWaitForEngine(int limitMs);
    void initMiscParams();

    // Opens an address directly (pre-roll ads).
    int Load(const std::string &url);
    // Opens a movie through the movie-info record. Texts longer than their
    // record fields (address 2,047 bytes, the others 1,023) are refused
    // with -1, never cut.
    int Load(const std::string &url, const std::string &fileName, const std::string &sourceExtra, uint32_t taskId,
             uint32_t openByTaskId);
    int Play();
    int Pause();
    int Close();
    int SetSeek(int64_t second);

    int GetCurrentPos(int64_t *pos);
    int GetTotalTime(int64_t *len);
    int GetBufferedSize(uint64_t *seconds);
    int GetBufferedPersent(int *percent);
    int GetDownloadRate(int *rate);
    int GetCurPlayState(int *state);
    bool GetMovieIsDownloaded();
    uint32_t StartVodTask(bool start);
    int SetVolume(float volume);
    int GetVolume(float *volume);

    void SetPlayerClosing(bool v) { m_bPlayerClosing = v; }
    bool GetPlayerClosing() const { return m_bPlayerClosing; }
    void SetForcingClose(bool v) { m_bForcingClose = v; }
    bool GetForcingClose() const { return m_bForcingClose; }
    void SetBackgroundMode(bool v) { m_bBackgroundMode = v; }
    void SetDisableVideoRender(bool v) { m_bDisableVideoRender = v; }
    bool GetDisableVideoRender() const { return m_bDisableVideoRender; }
    void SetVideoRenderObject(void *view) { m_pVideoView = view; }
    int SetPlayerMovieMode(int mode);
    int GetPlayerMovieMode(int *mode);
    int GetMovieWidth(int *width);
    int GetMovieHeight(int *height);
    bool SetVideoRect();
    bool ClearVideoView();
    bool DetectHmdi();
    int OpenHMDI();
    int OpenMirror();
    int CloseHMDI();
    int CloseMirror();
    bool SetAudioCodec();

    int GetCurrentElmHandle() const;
    bool CheckResponseAvailable(int handle) const { return handle == m_nElmHandle; }
    void InvalidateElmObject() { m_nElmHandle = -1; }

    int SetOnlineSubtitles(subtitle_match_context_tag *list);
    subtitle_match_context_tag *GetSubtitleMatchContext();
    int FoundSubtitleFiles(int flag);
    int LoadSubtitle(int index, int *localNumber, unsigned *onlineNumber, std::string &path, bool useOnline);
    int UnloadSubtitle();
    int GetSubtitleExistType();
    int GetSubtitleInfo(subtitle_info_tag *info);
    static void HandleSubtitleTimer(uint32_t timerId, void *data);
    void HandleSubtitleTimerProc();
    void SetSubtitleTextAttribute();
    static std::string TranslateErrorCode(int code);
    int SetElmCallBackHandle(CMediaPlayer *player);
    // The same for the engine object of handle (one that closes may no
    // longer be the current one).
    int SetElmCallBackHandle(CMediaPlayer *player, int handle);

    // Sampled when the engine announces the close (read by the controller).
    int64_t m_llPlayPos = 0;
    int64_t m_llDuration = 0;

    // The engine's callbacks (context: the CMediaPlayer).
    static void MediaPlayerPerformOpenCmdHandler(void *ctx, int handle, int result);
    static void MediaPlayerPerformCloseCmdHandler(void *ctx, int handle, int result);
    static void MediaPlayerPerformPlayCmdHandler(void *ctx, int handle, int result);
    static void MediaPlayerPerformPauseCmdHandler(void *ctx, int handle, int result);
    static void MediaPlayerPerformSeekCmdHandler(void *ctx, int handle, int result);
    static void MediaPlayerPerformStopCmdHandler(void *ctx, int handle, int result);
    static void MediaPlayerPerformEffectCmdHandler(void *ctx, int handle, int result);
    static void MediaPlayerPerformWillCloseCmdHandler(void *ctx, int handle, int result);
    static void MediaPlayerNotifyPlayFileEofHandler(void *ctx, int handle, int result);
    static void MediaPlayerNotifyPlayingFileErrorHandler(void *ctx, int handle, int result);
    static void MediaPlayerNotifyIoTaskFailedHandler(void *ctx, int handle, int result);
    static void MediaPlayerNotifyBufferringStateHandler(void *ctx, int handle, int state);
    static void MediaPlayerVideoRenderHandler(void *ctx, tag_elm_render_info *info);
    static void MediaPlayerAudioOpenedHandler(void *ctx, tag_elm_render_info *info);
    static void MediaPlayerAudioClosedHandler(void *ctx, tag_elm_render_info *info);
    static void MediaPlayerAudioRenderHandler(void *ctx, tag_elm_render_info *info);
    static void MediaPlayerAudioFlushHandler(void *ctx, tag_elm_render_info *info);
    static void MediaPlayerAudioReplayHandler(void *ctx, tag_elm_render_info *info);
    static void MediaPlayerAudioPauseHandler(void *ctx, tag_elm_render_info *info);
    static void MediaPlayerAudioGetTimeStampHandler(void *ctx, tag_elm_render_info *info);
    static void MediaPlayerAudioGetFrameCountHandler(void *ctx, tag_elm_render_info *info);
    static void MediaPlayerAudioGetPlayStateHandler(void *ctx, tag_elm_render_info *info);
    static void MediaPlayerPerformSubtitleFoundHandler(void *ctx, int handle, void *list);
    static void MediaPlayerPerformSubtitleLoadHandler(void *ctx, int handle, void *data);
    static void MediaPlayerPerformSubtitleUnloadHandler(void *ctx, int handle, void *data);

    // Fills the movie-info record of the five-argument Load (4120 bytes);
    // false when a text does not fit its field.
    static bool BuildMovieInfo(uint8_t *record, const std::string &url, const std::string &fileName,
                               const std::string &sourceExtra, uint32_t taskId, uint32_t openByTaskId);
    // The overlay layout the last SetSubtitleTextAttribute stored.
    const subtitle_info_tag &SubtitleInfo() const { return m_subtitleInfo; }
    audio_service *AudioService() const { return m_pAudioService; }

private:
    int owner() const
    {
        CPlayerControl *control = m_pControl;
        return control ? control->getOwner() : 0;
    }
    bool Closing() const { return m_bPlayerClosing; }
    int CreateEngineObject();
    void AudioClosed();
    void FreeSubtitlePicture();

    // Every engine object made by this player that may still be there, and
    // whether its close was asked for (main thread only).
    struct EngineObject {
        int handle;
        bool closeAsked;
    };
    void ForgetGoneObjects();
    // Asks every object of the player that is still there and was never
    // asked to close to close now; with detach, its callbacks are cleared
    // first, so that nothing of it reaches the controller any more.
    void CloseLeftObjects(bool detach);

    // Cleared when the player gives its objects up (their threads may still
    // hold the player, never the controller any more).
    std::atomic<CPlayerControl *> m_pControl;
    std::atomic<int> m_nElmHandle{-1};
    std::vector<EngineObject> m_engineObjects;
    void *m_pVideoView = nullptr;
    audio_service *m_pAudioService = nullptr;
    subtitle_info_tag m_subtitleInfo{};
    std::atomic<int> m_nSubtitleChanged{0};
    // The found list of the last search, the player's own copy (taken while
    // the search's callback runs); null until a search has answered.
    std::mutex m_subtitleContextLock;
    std::unique_ptr<subtitle_match_context_tag> m_pSubtitleContext;
    int m_nSubtitleIndex = 0;
    std::atomic<int> m_bVideoRendered{0};
    int m_nMovieWidth = 0;
    int m_nMovieHeight = 0;
    int m_nVolume = 100;
    std::atomic<bool> m_bPlayerClosing{false};
    std::atomic<bool> m_bForcingClose{false};
    std::atomic<bool> m_bDisableVideoRender{false};
    std::atomic<bool> m_bBackgroundMode{false};
};
