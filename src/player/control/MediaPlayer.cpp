/*
 * Runs playback for a CPlayerControl by making an engine object for each load and sending it the
 * controller's commands. Answers come back through static callbacks whose context is the player,
 * and most of them pass on to the controller. Frames go to the video view, sound to the audio
 * service, and a timer polls the engine for subtitles. m_engineObjects remembers each handle until
 * the engine has dropped it, because closing is not finished when the close call returns. Setting
 * m_pControl to null cuts the way back to the controller.
 */
#include "player/control/MediaPlayer.h"

#include <chrono>
#include <cstring>

#include "platform/foundation/run_loop.h"
#include "player/control/PlayerUtil.h"
#include "player/control/UserPropertyList.h"
#include "player/engine/elm_base/elm_base.h"
#include "player/engine/elm_player/elm_obj.h"
#include "player/engine/elm_player/elm_status.h"

namespace {

// Shared by all players of the process: the engine's own setup runs in the first Init only.
bool g_engine_first_time = true;

CMediaPlayer *player_of(void *ctx)
{
    return static_cast<CMediaPlayer *>(ctx);
}

} // namespace

CMediaPlayer::CMediaPlayer(CPlayerControl *control) : m_pControl(control) {}

CMediaPlayer::~CMediaPlayer()
{
    CloseAndWaitForEngine(kEngineReleaseWaitMs);
}

int CMediaPlayer::Init()
{
    if (g_engine_first_time) {
        elm_set_video_frame_type(8);  // not supported: the engine keeps its own frame type
        char path[1024] = {};
        CPlayerUtil::GetTemporaryPath(path, sizeof path);
        elm_obj_init(path);
        g_engine_first_time = false;
    }
    // Switched on at each Init, since the render handler, SetVideoRect and ClearVideoView do
    // nothing while refresh is off, and the open handler waits for it.
    elm_global_video_refresh_enabled(1);
    initMiscParams();
    return 0;
}

// Resets what belongs to one movie, including the closing flag that Close sets. The handle and the
// list of engine objects stay, as older objects may still be closing.
void CMediaPlayer::initMiscParams()
{
    m_bPlayerClosing = false;
    m_bForcingClose = false;
    m_llPlayPos = 0;
    m_llDuration = 0;
    m_bVideoRendered = 0;
    m_nMovieWidth = 0;
    m_nMovieHeight = 0;
}

void CMediaPlayer::ForgetGoneObjects()
{
    // A handle the engine no longer finds is finished. The others stay listed, since they may
    // still call back.
    std::erase_if(m_engineObjects, [](const EngineObject &o) { return elm_find_obj(o.handle) == nullptr; });
}

void CMediaPlayer::CloseLeftObjects(bool detach)
{
    ForgetGoneObjects();
    for (EngineObject &o : m_engineObjects) {
        // An object is asked to close once only. One that was asked earlier is skipped before the
        // detach step too, so it keeps its callbacks and its close is still answered.
        if (o.closeAsked)
            continue;
        // The callbacks go before the close is asked for, so that the close answer of a given-up
        // object does not reach the controller.
        if (detach)
            SetElmCallBackHandle(nullptr, o.handle);
        elm_obj_close(o.handle);
        o.closeAsked = true;
    }
}

// A refused creation leaves no handle: the open is answered to the
// controller as failed ("call again later"), so that no command goes to
// the previous object, which may still be closing.
//
// An object the player made before and never closed goes first: only one
// object lives at a time, and one whose open failed stays until it is
// closed (an advertisement that would not open, replaced by the movie).
// It is given up silently: the controller has moved on from it.
int CMediaPlayer::CreateEngineObject()
{
    CloseLeftObjects(true);
    initMiscParams();
    int handle = 0;
    // Success needs both a zero result and a positive handle. On a refusal the controller is told
    // from inside this call, with handle -1 and result 2, and Load then returns the same 2.
    if (elm_obj_creat(&handle) != 0 || handle <= 0) {
        m_nElmHandle = -1;
        if (CPlayerControl *control = m_pControl)
            control->PlayerPerformOpenCmdHandler(-1, 2);
        return 2;
    }
    m_nElmHandle = handle;
    m_engineObjects.push_back({handle, false});
    // The callbacks are in place before Load sends the load command, so an early open answer is
    // not missed.
    SetElmCallBackHandle(this);
    return 0;
}

// Asks every remaining object to close and waits up to limitMs for the engine to drop them.
// Answers true when all are gone; otherwise it cuts the remaining ones off from this player and
// answers false.
bool CMediaPlayer::CloseAndWaitForEngine(int limitMs)
{
    // The player ends here: it opens nothing more, and every object it made
    // is closed (the current one, and any left behind without a close).
    m_bPlayerClosing = true;
    // Without detaching: during the wait the close handler still runs, stops the subtitle timer,
    // frees the subtitle data and tells the controller.
    CloseLeftObjects(false);
    auto open = [this] {
        // Each check first drops the finished handles, so an empty list means that the engine
        // holds nothing of this player's any more.
        ForgetGoneObjects();
        return !m_engineObjects.empty();
    };
    const bool mainThread = platform::RunLoop::isMainThread();
    // The limit is turned from milliseconds into microseconds, the clock's unit: 2000 becomes
    // 2,000,000. The cast to 64 bits comes before the multiplication so that a long limit does not
    // overflow int.
    const int64_t until = elm_get_time_in_microsecond() + static_cast<int64_t>(limitMs) * 1000;
    while (open() && elm_get_time_in_microsecond() < until) {
        // A callback may be waiting for the main thread (a timer request).
        if (mainThread)
            platform::RunLoop::main().runNestedPass(std::chrono::milliseconds(10));
        else
            elm_sleep(5000);
    }
    // Looked at once more, because the last object may have gone just as the time ran out.
    if (!open())
        return true;
    // The controller is cleared before the callbacks are removed, so a callback that starts in
    // between finds none and returns.
    m_pControl = nullptr;
    for (const EngineObject &o : m_engineObjects)
        SetElmCallBackHandle(nullptr, o.handle);
    return false;
}

int CMediaPlayer::Load(const std::string &url)
{
    if (Closing())
        return -1;
    if (int ret = CreateEngineObject())
        return ret;
    return elm_obj_load(m_nElmHandle, url.c_str());
}

// Fills the engine's fixed-size record in one of three ways. With sourceExtra it stores the
// address, the extra text as cookie and the no-disk mark, and the task numbers are ignored.
// Otherwise an address with openByTaskId 0 is stored alone. What is left, an empty address or a
// non-zero openByTaskId, stores only taskId: address "a" with openByTaskId 1 and taskId 7 records
// 7 and no address.
bool CMediaPlayer::BuildMovieInfo(uint8_t *record, const std::string &url, const std::string &fileName,
                                  const std::string &sourceExtra, uint32_t taskId, uint32_t openByTaskId)
{
    // A text as long as its field is refused too, which leaves room for the closing zero: a field
    // of 8 bytes takes at most 7.
    if (url.size() >= ELM_MI_URL_LEN || fileName.size() >= ELM_MI_FILE_NAME_LEN ||
        sourceExtra.size() >= ELM_MI_COOKIE_LEN)
        return false;
    // The copies below write no closing zero; it comes from this clearing, as do the zeros in the
    // fields a case leaves out.
    std::memset(record, 0, ELM_MOVIE_INFO_SIZE);
    std::memcpy(record + ELM_MI_FILE_NAME, fileName.data(), fileName.size());
    if (!sourceExtra.empty()) {
        std::memcpy(record + ELM_MI_URL, url.data(), url.size());
        std::memcpy(record + ELM_MI_COOKIE, sourceExtra.data(), sourceExtra.size());
        elm_mi_set_u32(record, ELM_MI_NO_DISK, 1);
    } else if (!url.empty() && openByTaskId == 0) {
        std::memcpy(record + ELM_MI_URL, url.data(), url.size());
    } else {
        elm_mi_set_u32(record, ELM_MI_TASK_ID, taskId);
    }
    return true;
}

int CMediaPlayer::Load(const std::string &url, const std::string &fileName, const std::string &sourceExtra,
                       uint32_t taskId, uint32_t openByTaskId)
{
    if (Closing())
        return -1;
    uint8_t record[ELM_MOVIE_INFO_SIZE];
    // Built before the engine object is made, so a text that is too long returns -1 while the
    // previous object is left alone and the controller hears nothing.
    if (!BuildMovieInfo(record, url, fileName, sourceExtra, taskId, openByTaskId))
        return -1;
    if (int ret = CreateEngineObject())
        return ret;
    return elm_obj_load_by_movie_info(m_nElmHandle, record);
}

int CMediaPlayer::Play()
{
    return Closing() ? -1 : elm_obj_play(m_nElmHandle);
}

int CMediaPlayer::Pause()
{
    return Closing() ? -1 : elm_obj_pause(m_nElmHandle);
}

int CMediaPlayer::Close()
{
    // Stopped before the check below, so a second Close still ends a running subtitle timer.
    CPlayerUtil::KillTimer(owner(), kSubtitleTimerId);
    if (Closing())
        return -1;
    // Set before the engine is asked, since an open handler waiting for video refresh leaves its
    // loop only when it sees this flag.
    m_bPlayerClosing = true;
    // Marks the object as asked, so that CloseLeftObjects does not close it a second time.
    for (EngineObject &o : m_engineObjects)
        if (o.handle == m_nElmHandle)
            o.closeAsked = true;
    return elm_obj_close(m_nElmHandle);
}

int CMediaPlayer::SetSeek(int64_t second)
{
    if (Closing())
        return -1;
    // The engine takes whole seconds as int, so the 64-bit position is narrowed here. The subtitle
    // view is hidden whether or not the seek was accepted.
    const int ret = elm_obj_seek(m_nElmHandle, static_cast<int>(second));
    hide_video_subtitle_view(m_pVideoView);
    return ret;
}

int CMediaPlayer::GetCurrentPos(int64_t *pos)
{
    return Closing() ? -1 : elm_obj_get_play_pos_by_second(m_nElmHandle, pos);
}

int CMediaPlayer::GetTotalTime(int64_t *len)
{
    if (Closing())
        return -1;
    int state = 0;
    // The length is asked for only from the opened state on; before that the answer is -1 and len
    // is not written.
    if (elm_obj_get_state(m_nElmHandle, &state) != 0 || state < ELM_STATE_OPENED)
        return -1;
    return elm_obj_get_file_len_by_second(m_nElmHandle, len);
}

int CMediaPlayer::GetBufferedSize(uint64_t *seconds)
{
    if (Closing())
        return -1;
    // Starts at 0 and is handed on even when the engine reports an error, so the caller must look
    // at the result before using the number.
    int64_t s = 0;
    const int ret = elm_obj_get_downloaded_keytimes_by_sec(m_nElmHandle, &s);
    if (seconds != nullptr)
        *seconds = static_cast<uint64_t>(s);
    return ret;
}

int CMediaPlayer::GetBufferedPersent(int *percent)
{
    return Closing() ? -1 : elm_obj_get_buffered_percents(m_nElmHandle, percent);
}

int CMediaPlayer::GetDownloadRate(int *rate)
{
    return Closing() ? -1 : elm_obj_get_download_rate_by_kbits_per_sec(m_nElmHandle, rate);
}

int CMediaPlayer::GetCurPlayState(int *state)
{
    // Asked even while closing, unlike the position and length calls, so the state can be followed
    // until the object is gone.
    return elm_obj_get_state(m_nElmHandle, state);
}

bool CMediaPlayer::GetMovieIsDownloaded()
{
    if (Closing())
        return false;
    int finished = 0;
    // A failed query counts as not downloaded.
    return elm_obj_is_download_finished(m_nElmHandle, &finished) == 0 && finished != 0;
}

// The argument is not used. Answers the id the engine reports for the current object, or 0 when it
// reports none, so 0 must not be taken for a task.
uint32_t CMediaPlayer::StartVodTask(bool)
{
    uint32_t id = 0;
    if (elm_get_vod_task_id(m_nElmHandle, &id) != 0)
        return 0;
    return id;
}

int CMediaPlayer::SetVolume(float volume)
{
    set_audio_volume(m_pAudioService, volume);
    return 0;
}

int CMediaPlayer::GetVolume(float *volume)
{
    if (volume != nullptr)
        *volume = get_audio_volume(m_pAudioService);
    return 0;
}

int CMediaPlayer::SetPlayerMovieMode(int mode)
{
    // The view is checked here because the wrapper answers 0 for a null view, which would not show
    // as an error.
    return m_pVideoView ? set_video_size_mode(m_pVideoView, mode) : -1;
}

int CMediaPlayer::GetPlayerMovieMode(int *mode)
{
    if (m_pVideoView == nullptr)
        return -1;
    if (mode != nullptr)
        *mode = get_video_size_mode(m_pVideoView);
    return 0;
}

int CMediaPlayer::GetMovieWidth(int *width)
{
    if (Closing())
        return -1;
    if (width != nullptr)
        *width = m_nMovieWidth;
    return 0;
}

int CMediaPlayer::GetMovieHeight(int *height)
{
    if (Closing())
        return -1;
    if (height != nullptr)
        *height = m_nMovieHeight;
    // The height stored at open is written first and then the engine is asked with the same
    // pointer; its result is the answer. GetMovieWidth uses the stored value alone.
    return elm_obj_get_video_height(m_nElmHandle, height);
}

bool CMediaPlayer::SetVideoRect()
{
    if (elm_is_global_video_refresh_enabled() == 1) {
        // Both stay 0 when the getters refuse because the player is closing. A movie of 1280 by
        // 720 gives the rectangle 0, 0, 1280, 720.
        int width = 0, height = 0;
        GetMovieWidth(&width);
        GetMovieHeight(&height);
        set_video_rect(m_pVideoView, MW_RECT{0, 0, width, height}, 0);
    }
    return true;
}

bool CMediaPlayer::ClearVideoView()
{
    if (elm_is_global_video_refresh_enabled() != 1)
        return false;
    // False has several causes: refresh is off, there is no view, or the view itself answered 0.
    return clear_video_view(m_pVideoView) != 0;
}

bool CMediaPlayer::DetectHmdi()
{
    return detect_hdmi(m_pVideoView) == 1;
}

int CMediaPlayer::OpenHMDI()
{
    const int ret = m_pVideoView ? setup_hdmi(m_pVideoView, 1) : -1;
    // The engine's audio is restarted even without a view; the returned value speaks only for the
    // view. OpenMirror does the same, while the two closing calls leave the audio alone.
    elm_obj_restart_audio_service(m_nElmHandle);
    return ret;
}

int CMediaPlayer::OpenMirror()
{
    const int ret = m_pVideoView ? setup_mirror(m_pVideoView, 1) : -1;
    elm_obj_restart_audio_service(m_nElmHandle);
    return ret;
}

int CMediaPlayer::CloseHMDI()
{
    return m_pVideoView ? setup_hdmi(m_pVideoView, 0) : -1;
}

int CMediaPlayer::CloseMirror()
{
    return m_pVideoView ? setup_mirror(m_pVideoView, 0) : -1;
}

// Gives a newly acquired audio output its format from the current engine object. A rate or channel
// count the engine cannot tell is passed as 0, and the answer is true in either case.
bool CMediaPlayer::SetAudioCodec()
{
    int rate = 0, channels = 0;
    if (elm_obj_get_audio_sample_rate(m_nElmHandle, &rate) != 0)
        rate = 0;
    if (elm_obj_get_audio_num_of_channels(m_nElmHandle, &channels) != 0)
        channels = 0;
    set_audio_service_samplerate(m_pAudioService, rate);
    set_audio_service_channels(m_pAudioService, channels);
    set_audio_service_volume(m_pAudioService, m_nVolume);
    return true;
}

int CMediaPlayer::GetCurrentElmHandle() const
{
    // Gives -1 while closing, and also after a refused creation, which stores -1 as the handle.
    return Closing() ? -1 : m_nElmHandle.load();
}

// ---- Subtitles ---------------------------------------------------------------------------------------

int CMediaPlayer::SetOnlineSubtitles(subtitle_match_context_tag *list)
{
    return elm_obj_set_online_subtitle(m_nElmHandle, list);
}

subtitle_match_context_tag *CMediaPlayer::GetSubtitleMatchContext()
{
    return Closing() ? nullptr : elm_obj_get_subtitles(m_nElmHandle);
}

int CMediaPlayer::FoundSubtitleFiles(int flag)
{
    return elm_obj_found_subtitle_files(m_nElmHandle, flag);
}

int CMediaPlayer::UnloadSubtitle()
{
    return elm_obj_unload_subtitle(m_nElmHandle);
}

int CMediaPlayer::GetSubtitleExistType()
{
    return elm_obj_get_subtitle_exist_type(m_nElmHandle);
}

int CMediaPlayer::GetSubtitleInfo(subtitle_info_tag *info)
{
    return elm_obj_get_subtitle_info(m_nElmHandle, info);
}

void CMediaPlayer::FreeSubtitlePicture()
{
    // The engine allocated the picture, so elm_free releases it. Clearing the pointer lets the
    // open, close and load paths each call this without freeing twice.
    if (m_subtitleInfo.picture != nullptr) {
        elm_free(m_subtitleInfo.picture);
        m_subtitleInfo.picture = nullptr;
    }
}

// Picks a subtitle by a number counted from 1; 0 unloads. Inner ones come first, then online ones,
// then names. With 2 inner, 3 online, 4 names and useOnline set, index 2 is inner 1, index 4 is
// online number 2, and index 6 gives i - D = 5 - 3 = 2, which is below 4, so number 3 and
// names[2]. Index 8 gives 4 and is refused with -1.
int CMediaPlayer::LoadSubtitle(int index, int *localNumber, unsigned *onlineNumber, std::string &path, bool useOnline)
{
    // The old subtitle goes first: the timer stops, then its picture and view are removed. This
    // has already happened when a later step returns -1.
    CPlayerUtil::KillTimer(owner(), kSubtitleTimerId);
    FreeSubtitlePicture();
    destory_video_subtitle(m_pVideoView);
    m_nSubtitleIndex = index;
    auto list = std::make_unique<subtitle_match_context_tag>();
    {
        // The lock covers only the copy. The engine can then report a new list while this one is
        // being used, and no engine call is made with the lock held.
        std::lock_guard<std::mutex> guard(m_subtitleContextLock);
        if (!m_pSubtitleContext)
            return -1;
        std::memcpy(list.get(), m_pSubtitleContext.get(), sizeof *list);
    }
    // Counts from the list, kept inside its arrays.
    auto clamp = [](int v, int hi) { return v < 0 ? 0 : v > hi ? hi : v; };
    const int A = clamp(list->inner_count, 100);
    const int B = clamp(list->online_count, 10);
    const int C = clamp(list->name_count, 100);
    const int D = useOnline ? B : 0;
    const int i = index - 1;
    subtitle_load_request req{};
    if (i < A) {
        req.from_file = 0;
        req.inner_index = i;
        req.kind = 0;
        if (localNumber != nullptr)
            *localNumber = index;
    } else if (i < A + B) {
        const int number = index - A;
        req.from_file = number;
        req.kind = 1;
        const char *id = list->online[number - 1].id;
        // The precision stops the read at the end of the id field, even if no zero byte ends it
        // there.
        std::snprintf(req.path, sizeof req.path, "%.*s", static_cast<int>(sizeof list->online[0].id), id);
        if (onlineNumber != nullptr)
            *onlineNumber = static_cast<unsigned>(number);
        path = req.path;
    } else {
        if (i - D >= C)
            return -1;
        const int number = index - D;
        req.from_file = number;
        req.kind = 0;
        std::snprintf(req.path, sizeof req.path, "%.*s", static_cast<int>(sizeof list->names[0]) - 1,
                      list->names[number - 1]);
        if (localNumber != nullptr)
            *localNumber = number;
        path = req.path;
    }
    // Index 0 has gone through the first branch, as i is -1 and A is at least 0, so localNumber is
    // set to 0 before the unload.
    if (index == 0)
        return UnloadSubtitle();
    // A successful load is reported later through the load handler, which starts the timer again.
    return elm_obj_load_subtitle(m_nElmHandle, &req);
}

// The timer calls a plain function, so the player travels as its user data.
void CMediaPlayer::HandleSubtitleTimer(uint32_t, void *data)
{
    if (data != nullptr)
        player_of(data)->HandleSubtitleTimerProc();
}

// One tick of the subtitle timer. After a load it first rebuilds the subtitle view once; then, on
// each tick, it asks the engine for the current subtitle and draws or clears it.
void CMediaPlayer::HandleSubtitleTimerProc()
{
    if (m_nSubtitleChanged == 1) {
        m_nSubtitleChanged = 0;
        // The old view is removed before a new one is made, because the new subtitle may need the
        // other kind: 0 for text, 1 for pictures.
        destory_video_subtitle(m_pVideoView);
        MW_RECT rect{m_subtitleInfo.left, m_subtitleInfo.top, m_subtitleInfo.right, m_subtitleInfo.bottom};
        switch (GetSubtitleExistType()) {
        case 1:
        case 3:
            create_video_subtitle(m_pVideoView, 0);
            SetSubtitleTextAttribute();
            // Read again, because SetSubtitleTextAttribute has just written a new place into
            // m_subtitleInfo.
            rect = {m_subtitleInfo.left, m_subtitleInfo.top, m_subtitleInfo.right, m_subtitleInfo.bottom};
            set_video_subtitle_attribute(m_pVideoView, &rect, m_subtitleInfo.font_type,
                                         static_cast<unsigned>(m_subtitleInfo.font_size), m_subtitleInfo.color);
            break;
        case 2:
        case 4:
            SetSubtitleTextAttribute();
            create_video_subtitle(m_pVideoView, 1);
            rect = {m_subtitleInfo.left, m_subtitleInfo.top, m_subtitleInfo.right, m_subtitleInfo.bottom};
            set_video_subtitle_attribute(m_pVideoView, &rect, m_subtitleInfo.font_type,
                                         static_cast<unsigned>(m_subtitleInfo.font_size), m_subtitleInfo.color);
            break;
        default:
            break;
        }
    }
    // A zero answer ends the tick unless the state is 1, which still has to clear the view. After
    // a non-zero answer the state decides: 2 draws, 1 clears, and other values do nothing.
    if (GetSubtitleInfo(&m_subtitleInfo) == 0 && m_subtitleInfo.state != 1)
        return;
    const MW_RECT rect{m_subtitleInfo.left, m_subtitleInfo.top, m_subtitleInfo.right, m_subtitleInfo.bottom};
    if (m_subtitleInfo.state == 2) {
        if (m_subtitleInfo.kind == 0)
            render_video_subtitle_text(m_pVideoView, static_cast<const char *>(m_subtitleInfo.data), &rect);
        else
            render_video_subtitle_image(m_pVideoView, m_subtitleInfo.data, m_subtitleInfo.picture_width,
                                        m_subtitleInfo.picture_height, &rect);
    } else if (m_subtitleInfo.state == 1) {
        // Null data and a null place tell the view to show nothing; the kind still chooses which
        // of the two calls is made.
        if (m_subtitleInfo.kind == 0)
            render_video_subtitle_text(m_pVideoView, nullptr, nullptr);
        else
            render_video_subtitle_image(m_pVideoView, nullptr, m_subtitleInfo.picture_width,
                                        m_subtitleInfo.picture_height, nullptr);
    }
}

// Reads the user's font and place settings, gives them to the engine for its text and stores them
// in m_subtitleInfo for the view. The engine gets the scaled font size, the view the plain one. On
// a screen of 320 by 480 with nothing set, L is 480 and S is 320, size 32 becomes 32 * 480 / 2 =
// 7680, and the band runs from y = 120 to 320.
void CMediaPlayer::SetSubtitleTextAttribute()
{
    const char *file = UserPropertyList::kSettingFile;
    int L = 0, S = 0;
    pu_get_screen_size(&L, &S);
    // L must be the longer side whichever way the screen is reported, since the widths below are
    // built from it.
    if (S > L)
        std::swap(L, S);
    int size = setting_get_int_value("UIFontSizeKey", file);
    int type = setting_get_int_value("UIFontTypeKey", file);
    int colour = setting_get_int_value("UIFontColorKey", file);
    int y = setting_get_int_value("UISubtitleYPositionKey", file);
    // -1 stands for a setting that is not there, so it cannot serve as a stored choice.
    if (size == -1)
        size = 32;
    if (type == -1)
        type = 0;
    if (colour == -1)
        colour = 1;
    // By default the band, 200 high, ends exactly at the lower edge S.
    if (y == -1)
        y = S - 200;

    subtitle_text_attribute attr{};
    attr.bitmap_width = 480 * L;
    attr.bitmap_height = 100 * S;
    attr.color = EnumType2RGBA(colour);
    FontType2KeyType(type, attr.font_name, sizeof attr.font_name);
    attr.font_size = size * L / 2;
    elm_obj_set_subtitle_attribute(m_nElmHandle, &attr);

    m_subtitleInfo.left = 0;
    m_subtitleInfo.right = L;
    m_subtitleInfo.top = y;
    m_subtitleInfo.bottom = y + 200;
    m_subtitleInfo.screen_width = L;
    m_subtitleInfo.screen_height = S;
    m_subtitleInfo.font_type = type;
    m_subtitleInfo.font_size = size;
    m_subtitleInfo.color = EnumType2RGBA(colour);
}

std::string CMediaPlayer::TranslateErrorCode(int code)
{
    const char *text = elm_obj_error(code);
    // A std::string must not be built from a null pointer, so an unknown code gives an empty text.
    return text != nullptr ? text : "";
}

// ---- Engine callbacks ---------------------------------------------------------------------------------

int CMediaPlayer::SetElmCallBackHandle(CMediaPlayer *player)
{
    return SetElmCallBackHandle(player, m_nElmHandle);
}

// Installs the full set of callbacks on object h, or with a null player takes the same set off
// again. Both go through one list, so a callback added here is also removed on detaching. The
// handle is a parameter because the object to detach is often no longer the current one.
int CMediaPlayer::SetElmCallBackHandle(CMediaPlayer *player, int h)
{
    void *ctx = player;
    auto cmd = [&](int id, elm_cmd_callback_func f) {
        elm_obj_set_perform_cmd_callback_function(h, id, player ? f : nullptr, ctx);
    };
    cmd(ELM_CB_OPEN, MediaPlayerPerformOpenCmdHandler);
    cmd(ELM_CB_CLOSE, MediaPlayerPerformCloseCmdHandler);
    cmd(ELM_CB_PLAY, MediaPlayerPerformPlayCmdHandler);
    cmd(ELM_CB_PAUSE, MediaPlayerPerformPauseCmdHandler);
    cmd(ELM_CB_SEEK, MediaPlayerPerformSeekCmdHandler);
    cmd(ELM_CB_STOP, MediaPlayerPerformStopCmdHandler);
    cmd(ELM_CB_EFFECT, MediaPlayerPerformEffectCmdHandler);
    cmd(ELM_CB_WILL_CLOSE, MediaPlayerPerformWillCloseCmdHandler);
    cmd(ELM_CB_EOF, MediaPlayerNotifyPlayFileEofHandler);
    cmd(ELM_CB_FILE_ERROR, MediaPlayerNotifyPlayingFileErrorHandler);
    cmd(ELM_CB_IO_TASK_FAILED, MediaPlayerNotifyIoTaskFailedHandler);
    elm_obj_set_notify_bufferring_state_callback_function(h, player ? MediaPlayerNotifyBufferringStateHandler : nullptr,
                                                          ctx);
    auto rdr = [&](int id, elm_render_callback_func f) {
        elm_obj_set_render_callback_function(h, id, player ? f : nullptr, ctx);
    };
    rdr(ELM_RDR_VIDEO, MediaPlayerVideoRenderHandler);
    rdr(ELM_RDR_AUDIO_OPEN, MediaPlayerAudioOpenedHandler);
    rdr(ELM_RDR_AUDIO_CLOSE, MediaPlayerAudioClosedHandler);
    rdr(ELM_RDR_AUDIO_PLAY, MediaPlayerAudioRenderHandler);
    rdr(ELM_RDR_AUDIO_FLUSH, MediaPlayerAudioFlushHandler);
    rdr(ELM_RDR_AUDIO_REPLAY, MediaPlayerAudioReplayHandler);
    rdr(ELM_RDR_AUDIO_PAUSE, MediaPlayerAudioPauseHandler);
    rdr(ELM_RDR_AUDIO_GET_TS, MediaPlayerAudioGetTimeStampHandler);
    rdr(ELM_RDR_AUDIO_GET_FRAME_COUNT, MediaPlayerAudioGetFrameCountHandler);
    rdr(ELM_RDR_AUDIO_GET_PLAY_STATE, MediaPlayerAudioGetPlayStateHandler);
    auto sub = [&](int id, elm_subtitle_callback_func f) {
        elm_obj_set_perform_subtitle_callback_function(h, id, player ? f : nullptr, ctx);
    };
    // The numbers are the engine's subtitle events in order: found, loaded, unloaded.
    sub(0, MediaPlayerPerformSubtitleFoundHandler);
    sub(1, MediaPlayerPerformSubtitleLoadHandler);
    sub(2, MediaPlayerPerformSubtitleUnloadHandler);
    return 0;
}

void CMediaPlayer::MediaPlayerPerformOpenCmdHandler(void *ctx, int handle, int result)
{
    CMediaPlayer *p = player_of(ctx);
    // Loaded once into a local: m_pControl can be cleared by another thread between a check and a
    // second read.
    CPlayerControl *control = p != nullptr ? p->m_pControl.load() : nullptr;
    if (control == nullptr)
        return;
    // In the background the answer waits until video refresh is on again;
    // a close ends the wait without an answer.
    while (elm_is_global_video_refresh_enabled() != 1) {
        if (p->m_bPlayerClosing)
            return;
        // Waits in longer steps in background mode, where refresh may stay off for a long time.
        elm_sleep(p->m_bBackgroundMode ? 500000 : 20000);
    }
    // The size is stored before the controller hears of the open, so that it can already ask for
    // the width or set the video rectangle.
    elm_obj_get_video_width(handle, &p->m_nMovieWidth);
    elm_obj_get_video_height(handle, &p->m_nMovieHeight);
    control->PlayerPerformOpenCmdHandler(handle, result);
    p->FreeSubtitlePicture();
    // Subtitles are looked for only when there is a picture, and after the controller has its
    // answer.
    if (p->m_nMovieWidth != 0 && p->m_nMovieHeight != 0)
        p->FoundSubtitleFiles(0);
}

void CMediaPlayer::MediaPlayerPerformCloseCmdHandler(void *ctx, int handle, int result)
{
    CMediaPlayer *p = player_of(ctx);
    CPlayerControl *control = p != nullptr ? p->m_pControl.load() : nullptr;
    if (control == nullptr)
        return;
    // The closed object's callbacks: a new object may be the current one by
    // now (a load right after a close), and keeps its own.
    p->SetElmCallBackHandle(nullptr, handle);
    CPlayerUtil::KillTimer(p->owner(), kSubtitleTimerId);
    p->FreeSubtitlePicture();
    {
        // The list belonged to the closed movie. Without it LoadSubtitle returns -1 until the
        // engine reports a new one.
        std::lock_guard<std::mutex> guard(p->m_subtitleContextLock);
        p->m_pSubtitleContext.reset();
    }
    // The controller hears last, when the timer, picture and list of the closed movie are gone and
    // can no longer clear those of a load it starts now.
    control->PlayerPerformCloseCmdHandler(handle, result);
}

// Makes a handler that does nothing but pass the handle and the result to one controller method.
// An answer that arrives after the controller was cleared is dropped.
#define MEDIA_PLAYER_FORWARD(Handler, Target)                           \
    void CMediaPlayer::Handler(void *ctx, int handle, int result)       \
    {                                                                   \
        CMediaPlayer *p = player_of(ctx);                               \
        if (CPlayerControl *c = p != nullptr ? p->m_pControl.load() : nullptr) \
            c->Target(handle, result);                                  \
    }

// A file error and a failed download reach the same controller method, which therefore cannot tell
// them apart.
MEDIA_PLAYER_FORWARD(MediaPlayerPerformPlayCmdHandler, PlayerPerformPlayCmdHandler)
MEDIA_PLAYER_FORWARD(MediaPlayerPerformPauseCmdHandler, PlayerPerformPauseCmdHandler)
MEDIA_PLAYER_FORWARD(MediaPlayerPerformSeekCmdHandler, PlayerPerformSeekCmdHandler)
MEDIA_PLAYER_FORWARD(MediaPlayerPerformStopCmdHandler, PlayerPerformStopCmdHandler)
MEDIA_PLAYER_FORWARD(MediaPlayerPerformEffectCmdHandler, PlayerPerformEffectCmdHandler)
MEDIA_PLAYER_FORWARD(MediaPlayerNotifyPlayFileEofHandler, PlayerNotifyPlayFileEofCmdHandler)
MEDIA_PLAYER_FORWARD(MediaPlayerNotifyPlayingFileErrorHandler, PlayerNotifyIoTaskFailedCmdHandler)
// The download behind a network medium failed: the controller turns it
// into a load failure for the screen (the screen would buffer for ever).
MEDIA_PLAYER_FORWARD(MediaPlayerNotifyIoTaskFailedHandler, PlayerNotifyIoTaskFailedCmdHandler)
MEDIA_PLAYER_FORWARD(MediaPlayerNotifyBufferringStateHandler, PlayerNotifyBufferringStateHandler)
#undef MEDIA_PLAYER_FORWARD

void CMediaPlayer::MediaPlayerPerformWillCloseCmdHandler(void *ctx, int handle, int)
{
    CMediaPlayer *p = player_of(ctx);
    if (p == nullptr || p->m_pControl == nullptr)
        return;
    // The last chance to read the position and length, while the object still answers. The length
    // is asked for only from the opened state on; otherwise m_llDuration keeps its value.
    elm_obj_get_play_pos_by_second(handle, &p->m_llPlayPos);
    int state = 0;
    if (elm_obj_get_state(handle, &state) == 0 && state >= ELM_STATE_OPENED)
        elm_obj_get_file_len_by_second(handle, &p->m_llDuration);
}

void CMediaPlayer::MediaPlayerVideoRenderHandler(void *ctx, tag_elm_render_info *info)
{
    CMediaPlayer *p = player_of(ctx);
    // Frames that arrive while refresh is off, without a view or with rendering disabled are
    // dropped, not kept for later.
    if (p == nullptr || elm_is_global_video_refresh_enabled() != 1 || p->m_pVideoView == nullptr ||
        p->m_bDisableVideoRender)
        return;
    if (info != nullptr && info->len != 0 && info->data != nullptr) {
        elm_video_plane plane{};
        // The frame comes as one block of data, so the size and the pitch of each of its three
        // planes are asked for separately.
        elm_obj_get_video_linesize(p->m_nElmHandle, &plane);
        render_video(p->m_pVideoView, info->data, static_cast<int>(info->len), plane.width, plane.height,
                     plane.linesize[0], plane.linesize[1], plane.linesize[2]);
        p->m_bVideoRendered = 1;
    } else if (p->m_bVideoRendered) {
        // A call without data asks for the last picture again, which makes sense only after a
        // first frame has been drawn.
        refresh_video(p->m_pVideoView);
    }
}

void CMediaPlayer::AudioClosed()
{
    release_audio_service(this, &m_pAudioService);
}

void CMediaPlayer::MediaPlayerAudioOpenedHandler(void *ctx, tag_elm_render_info *info)
{
    CMediaPlayer *p = player_of(ctx);
    // A second open keeps the output the player already has.
    if (p == nullptr || p->m_pAudioService != nullptr)
        return;
    // While another player's output holds the device, this player has no
    // output of its own.
    int created = 0;
    p->m_pAudioService = acquire_audio_service(p, 0, 0, 16, &created);
    // The output was acquired with rate and channels 0, so a new one gets its real format here.
    if (created != 0)
        p->SetAudioCodec();
    // The data field carries the number itself, not an address: the engine reads back whether an
    // output was created.
    if (info != nullptr)
        info->data = reinterpret_cast<void *>(static_cast<intptr_t>(created));
}

void CMediaPlayer::MediaPlayerAudioClosedHandler(void *ctx, tag_elm_render_info *)
{
    if (CMediaPlayer *p = player_of(ctx))
        p->AudioClosed();
}

void CMediaPlayer::MediaPlayerAudioRenderHandler(void *ctx, tag_elm_render_info *info)
{
    CMediaPlayer *p = player_of(ctx);
    // Without an output or without data, info->result stays as the engine set it.
    if (p == nullptr || p->m_pAudioService == nullptr || info == nullptr || info->len == 0 || info->data == nullptr)
        return;
    info->result = play_audio_buffer(p->m_pAudioService, info->data, static_cast<int>(info->len), info->ts);
}

void CMediaPlayer::MediaPlayerAudioFlushHandler(void *ctx, tag_elm_render_info *)
{
    if (CMediaPlayer *p = player_of(ctx))
        empty_audio_buffer(p->m_pAudioService);
}

void CMediaPlayer::MediaPlayerAudioReplayHandler(void *ctx, tag_elm_render_info *)
{
    if (CMediaPlayer *p = player_of(ctx))
        replay_audio_service(p->m_pAudioService);
}

void CMediaPlayer::MediaPlayerAudioPauseHandler(void *ctx, tag_elm_render_info *)
{
    if (CMediaPlayer *p = player_of(ctx))
        pause_audio_service(p->m_pAudioService);
}

void CMediaPlayer::MediaPlayerAudioGetTimeStampHandler(void *ctx, tag_elm_render_info *info)
{
    CMediaPlayer *p = player_of(ctx);
    if (p == nullptr || info == nullptr)
        return;
    // Without an output the clock is unknown (all bits set): the engine
    // then plays against the wall clock instead of a frozen 0.
    info->ts = p->m_pAudioService != nullptr ? get_audio_service_ts(p->m_pAudioService) : kAudioTsUnknown;
}

void CMediaPlayer::MediaPlayerAudioGetFrameCountHandler(void *ctx, tag_elm_render_info *info)
{
    CMediaPlayer *p = player_of(ctx);
    if (p == nullptr || info == nullptr)
        return;
    // Unlike the time stamp, a missing output has no special value here: the frame count, and the
    // play state below, are simply 0.
    info->frame_count =
        p->m_pAudioService != nullptr ? static_cast<uint32_t>(get_audio_service_frame_count(p->m_pAudioService)) : 0;
}

void CMediaPlayer::MediaPlayerAudioGetPlayStateHandler(void *ctx, tag_elm_render_info *info)
{
    CMediaPlayer *p = player_of(ctx);
    if (p == nullptr || info == nullptr)
        return;
    info->play_state = p->m_pAudioService != nullptr ? get_audio_service_play_state(p->m_pAudioService) : 0;
}

void CMediaPlayer::MediaPlayerPerformSubtitleFoundHandler(void *ctx, int handle, void *list)
{
    CMediaPlayer *p = player_of(ctx);
    if (p == nullptr)
        return;
    {
        // The engine's list lives only while this call runs: keep a copy.
        std::lock_guard<std::mutex> guard(p->m_subtitleContextLock);
        if (list == nullptr) {
            p->m_pSubtitleContext.reset();
        } else {
            // The buffer is made once and then overwritten by later lists, until a close or a null
            // list drops it.
            if (!p->m_pSubtitleContext)
                p->m_pSubtitleContext = std::make_unique<subtitle_match_context_tag>();
            std::memcpy(p->m_pSubtitleContext.get(), list, sizeof(subtitle_match_context_tag));
        }
    }
    // Called after the lock is released, because the controller may go straight on to
    // LoadSubtitle, which takes the same lock, and a std::mutex cannot be taken twice by one
    // thread. It gets the engine's own list, so it must not keep the pointer.
    if (CPlayerControl *control = p->m_pControl)
        control->PlayerPerformSubtitleHandler(handle, static_cast<subtitle_match_context_tag *>(list));
}

void CMediaPlayer::MediaPlayerPerformSubtitleLoadHandler(void *ctx, int, void *)
{
    CMediaPlayer *p = player_of(ctx);
    if (p == nullptr)
        return;
    // Set before the timer starts, so that the first tick already builds the view for the new
    // subtitle.
    p->m_nSubtitleChanged = 1;
    // The timer repeats and holds the player as a bare pointer, so it must be killed before the
    // player goes; Close and the close handler both do this.
    CPlayerUtil::SetTimer(p->owner(), kSubtitleTimerId, 200, 1, HandleSubtitleTimer, p);
}

// Nothing to do here: LoadSubtitle, Close and the close handler stop the timer themselves.
void CMediaPlayer::MediaPlayerPerformSubtitleUnloadHandler(void *, int, void *) {}
