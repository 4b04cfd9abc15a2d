/*
 * Drives one play item from the request to load it to its close, between the screen, the host
 * modules and the media player. Load builds a fresh item, a reader chosen by play type fills in
 * the addresses, and PlayMovie picks one by part and display level for the media player; an online
 * title may first wait for its detail and go through the advertisement request. Engine results
 * come back through the command handlers and reach the owner as messages sent by Post. Init has to
 * run before playing, as it creates the media player that UnInit takes away. The awaited detail
 * session and the movie type (0 movie, 1 advertisement, 2 after a reset) decide how late answers
 * and a close are treated.
 */
#include "player/control/PlayerControl.h"

#include <cstdlib>
#include <mutex>
#include <set>

#include "common/interface/os_fs.h"
#include "common/interface/os_time.h"
#include "egm/build_em/egm_interface.h"
#include "framework/CVLogic/CVLogicKits.h"
#include "platform/foundation/log.h"
#include "player/control/MediaPlayer.h"
#include "player/control/PlayerUtil.h"
#include "player/engine/elm_player/elm_obj.h"
#include "player/engine/elm_player/elm_status.h"

// The last id handed out, shared by the controllers of the process.
int CPlayerControl::m_playerControllerIdPools = 0;
// Zero means not set yet: the first online load that finds it zero fills it in, and later loads
// keep a nonzero value.
int CPlayerControl::m_playAdsSpan = 0;
int CPlayerControl::m_playAdsSpanCount = 0;
// Stays empty until an Init finds a usable home path; from then on later calls leave it alone.
std::string CPlayerControl::m_pOnlineSubHomePath;

namespace {

// The count starts at 0, so a clock call that writes nothing yields 0 and not a random value.
uint32_t runtime_ms()
{
    uint32_t ms = 0;
    mw_time_ms(&ms);
    return ms;
}

// Replaceable through SetSeekClock, so that the seek interval can be measured against another time
// source.
CPlayerControl::MsClock g_seek_clock = runtime_ms;

// The last engine seek of the time bar (process-wide, main thread only).
bool g_seek_stored = false;
// Has a meaning only while g_seek_stored is true; 0 is a valid clock reading and cannot stand for
// "no seek yet".
uint32_t g_time_ms_old = 0;

} // namespace

// Splits a flat list of level and address pairs into parts: a level already present in the current
// part opens the next one. The list (1,a), (2,b), (1,c), (2,d) becomes two parts, {1:a, 2:b} and
// {1:c, 2:d}. The order of the list therefore matters, and an empty list gives no parts at all.
PlayUrls PlayUrlsFromList(const PlayUrlList &list)
{
    PlayUrls urls;
    for (const auto &[level, address] : list) {
        if (urls.empty() || urls.back().count(level) != 0)
            urls.emplace_back();
        urls.back()[level] = address;
    }
    return urls;
}

void CPlayerControl::SetSeekClock(MsClock clock)
{
    // Null goes back to the built-in clock. The stored seek is forgotten as well, because a time
    // read from one clock cannot be compared with a reading of another.
    g_seek_clock = clock != nullptr ? clock : runtime_ms;
    g_seek_stored = false;
}

// ---- Life cycle ----------------------------------------------------------------------------------------

namespace {

// The controllers alive, for ForgetHostsOfAll.
std::mutex g_live_controls_lock;
// Plain pointers without ownership: the constructor adds a controller, the destructor removes it,
// and g_live_controls_lock must be held for any access.
std::set<CPlayerControl *> g_live_controls;

}  // namespace

CPlayerControl::CPlayerControl() : m_playerControllerId(GeneratePlayerControllerId())
{
    m_dataPump = std::make_unique<CPlayerDataPump>(this);
    std::lock_guard guard(g_live_controls_lock);
    // Registered last, when the data pump already exists, so that the set holds finished
    // controllers. The media player comes later, in Init.
    g_live_controls.insert(this);
}

void CPlayerControl::ForgetHostsOfAll()
{
    // Held through the whole loop: a destructor on another thread waits at its erase, so no
    // controller in the set can go away while its pointers are cleared. Afterwards the methods
    // that test a host for null take their path without a host.
    std::lock_guard guard(g_live_controls_lock);
    for (CPlayerControl *control : g_live_controls) {
        control->m_pDetailHost = nullptr;
        control->m_pAdsHost = nullptr;
        control->m_pLocalHost = nullptr;
        control->m_pHistoryHost = nullptr;
        control->m_pReportHost = nullptr;
    }
}

CPlayerControl::~CPlayerControl()
{
    {
        // Leaves the set before anything is torn down, so ForgetHostsOfAll cannot meet a
        // half-destroyed controller. The inner block gives the lock back before the waits below,
        // which would otherwise hold up other controllers.
        std::lock_guard guard(g_live_controls_lock);
        g_live_controls.erase(this);
    }
    // The pump first: it cancels its requests and waits for an answer being
    // delivered, which still reaches this controller.
    m_dataPump.reset();
    ReleaseMediaPlayer();
}

int CPlayerControl::GeneratePlayerControllerId()
{
    // Counts up before returning, so the first controller gets 1 and the initial 0 is not handed
    // out.
    return ++m_playerControllerIdPools;
}

// May be called again: while a media player exists, a further call changes the owner, tries the
// subtitle folder again if it is still missing, and returns 0. After UnInit the player is built
// anew and the flags go back to their defaults.
int CPlayerControl::Init(int owner)
{
    int result = 0;
    if (!m_pMediaPlayer) {
        m_pMediaPlayer = std::make_unique<CMediaPlayer>(this);
        result = m_pMediaPlayer->Init();
        // Looks at the lowest bit alone: a capacity of 5 (binary 101) sets the flag, 4 (binary
        // 100) does not.
        m_bHighDisplayCapacity = (static_cast<int>(CPlayerUtil::GetDeviceCapacity()) & 1) != 0;
        m_bSkipMovieHeader = false;
        m_bUseOnlineSubtitle = true;
        m_bSkipAdvertisement = true;
        m_bPreLoadMovie = true;
        m_bDetailSessionOwned = false;
        m_closingEngineHandle = 0;
        m_bRequestDetailFailed = false;
    }
    m_owner = owner;
    if (m_pOnlineSubHomePath.empty()) {
        // A home path that is not set up yet leaves the folder to a later Init.
        const char *home = cv_get_home_path();
        if (home != nullptr && home[0] != '\0') {
            // No separator is put in between, so the home path must end with a slash: "/data/"
            // gives "/data/OnlineSubtitle/".
            m_pOnlineSubHomePath = std::string(home) + "OnlineSubtitle/";
            mw_ensure_path_exist(m_pOnlineSubHomePath.c_str());
        }
    }
    return result;
}

// The media player goes only once the engine has let go of its objects:
// their threads call it (and through it this controller) until then. The
// owner is cleared first, so that the closing object's callbacks neither
// post answers nor wait for the main thread.
void CPlayerControl::ReleaseMediaPlayer()
{
    if (!m_pMediaPlayer)
        return;
    // Must come before the close, whose wait still lets callbacks run. Post reads m_owner anew at
    // each call, so this takes effect at once.
    m_owner = 0;
    if (!m_pMediaPlayer->CloseAndWaitForEngine(kEngineReleaseWaitMs)) {
        // Still running after the wait: its callbacks are detached, and the
        // player is kept rather than freed under a thread that may use it.
        platform::appLog("player: an engine object did not close; its media player is kept\n");
        (void)m_pMediaPlayer.release();
        // The pointer is null by now, so the other methods behave as without a player and a later
        // Init creates a new one. The player's own UnInit is skipped along with the freeing.
        return;
    }
    m_pMediaPlayer->UnInit();
    m_pMediaPlayer.reset();
}

void CPlayerControl::UnInit()
{
    // The modules' answers go first: the release below turns the main loop
    // while it waits, and no late answer is to reach a controller whose
    // player is going.
    DiscardHostRequests();
    ReleaseMediaPlayer();
    // Needed although the release clears it too: ReleaseMediaPlayer returns early when there is no
    // player and then leaves the owner standing.
    m_owner = 0;
    // Called whether or not Load has put its limit of 500 in place.
    egm_set_download_limit_speed(-1);
}

// Returns 0 in either case. Without a player the view is not remembered for later, so Init has to
// come first.
int CPlayerControl::SetVideoRenderHandle(void *view)
{
    if (m_pMediaPlayer)
        m_pMediaPlayer->SetVideoRenderObject(view);
    return 0;
}

bool CPlayerControl::CheckResponseAvailable(int handle) const
{
    // The engine object's handle, also while it closes (its close answer
    // must still be recognised).
    return m_pMediaPlayer && m_pMediaPlayer->CheckResponseAvailable(handle);
}

// Gives -1 without a media player; code that compares handles must allow for that value.
int CPlayerControl::GetCurrentElmObject() const
{
    return m_pMediaPlayer ? m_pMediaPlayer->GetCurrentElmHandle() : -1;
}

int CPlayerControl::CurrentHandle() const
{
    return GetCurrentElmObject();
}

void CPlayerControl::InvalidateElmObject()
{
    if (m_pMediaPlayer)
        m_pMediaPlayer->InvalidateElmObject();
}

void CPlayerControl::SetPlayerClosing(bool closing)
{
    if (m_pMediaPlayer)
        m_pMediaPlayer->SetPlayerClosing(closing);
}

bool CPlayerControl::GetPlayerClosing() const
{
    // No player counts as closing, so that a caller asking late, after the release, sees a player
    // that is going and not one in use.
    return m_pMediaPlayer ? m_pMediaPlayer->GetPlayerClosing() : true;
}

void CPlayerControl::SetForcingClose(bool forcing)
{
    if (m_pMediaPlayer)
        m_pMediaPlayer->SetForcingClose(forcing);
}

bool CPlayerControl::GetForcingClose() const
{
    // Answers true without a player, in line with GetPlayerClosing.
    return m_pMediaPlayer ? m_pMediaPlayer->GetForcingClose() : true;
}

// Withdraws what the advertisement and detail hosts still have under way. Either host may be
// absent, as ForgetHostsOfAll can have cleared it.
void CPlayerControl::DiscardHostRequests()
{
    if (m_pAdsHost != nullptr)
        m_pAdsHost->discardRequestBatchAds();
    if (m_pDetailHost != nullptr)
        m_pDetailHost->discardRequestBatchAds();
}

// ---- Posts to the adapter -----------------------------------------------------------------------------------

int CPlayerControl::Post(const char *selector, int handle, long value)
{
    // Common way of the handlers to the owner: the handle tells the receiver which engine object
    // the answer belongs to, and the value is narrowed from long to int. The owner is read here,
    // so after a release the message goes out with owner 0.
    PlayerResponse response;
    response.ElmHandle = handle;
    response.Value = static_cast<int>(value);
    return CPlayerUtil::CallMainThreadFunc(m_owner, selector, &response, sizeof response, false);
}

// The screen is told one load failure per engine object. The download
// behind a network medium can fail while the object opens: the engine tells
// that first, and the open then fails on it; the open's failure is not told
// again (nor a download failure after a failed open).
bool CPlayerControl::LoadFailureTold(int handle)
{
    // Stores the handle and reads the previous one in a single step, so of two failures reported
    // at once just one is told. With handle 7, the first failure finds another value and returns
    // false, the second finds 7 and returns true. A handle of 0 or below is never stored, so such
    // failures are all told.
    return handle > 0 && m_loadFailedHandle.exchange(handle) == handle;
}

int CPlayerControl::PlayerPerformOpenCmdHandler(int handle, long value)
{
    // The value is tested first: a successful open neither consults nor changes the mark, and is
    // posted even for a handle whose failure was already told.
    const int result = value != 0 && LoadFailureTold(handle) ? 0 : Post("rspLoadResult:", handle, value);
    // Type 1 is an advertisement; its start is reported once the open has been answered, after the
    // screen's message.
    if (m_playMovieType == 1)
        ReportWhenBeginPlayingAds(1);
    return result;
}

// The play, pause, seek, stop and close answers take the same path and differ in the selector
// alone; they are not filtered for repeats as load failures are.
int CPlayerControl::PlayerPerformPlayCmdHandler(int handle, long value)
{
    return Post("rspPlayResult:", handle, value);
}

int CPlayerControl::PlayerPerformPauseCmdHandler(int handle, long value)
{
    return Post("rspPauseResult:", handle, value);
}

int CPlayerControl::PlayerPerformSeekCmdHandler(int handle, long value)
{
    return Post("rspSeekResult:", handle, value);
}

int CPlayerControl::PlayerPerformStopCmdHandler(int handle, long value)
{
    return Post("rspStopResult:", handle, value);
}

int CPlayerControl::PlayerPerformCloseCmdHandler(int handle, long value)
{
    return Post("rspCloseResult:", handle, value);
}

// Effect commands are answered with 0 and not passed on to the screen.
int CPlayerControl::PlayerPerformEffectCmdHandler(int, long)
{
    return 0;
}

int CPlayerControl::PlayerNotifyPlayFileEofCmdHandler(int handle, long value)
{
    return Post("rspEOFResult:", handle, value);
}

int CPlayerControl::PlayerNotifyIoTaskFailedCmdHandler(int handle, long value)
{
    // The download behind a network medium failed: the screen would wait for
    // ever, so it is told as a failed load, once per engine object.
    if (LoadFailureTold(handle))
        return 0;
    return Post("rspLoadResult:", handle, value);
}

int CPlayerControl::PlayerNotifyBufferringStateHandler(int handle, long value)
{
    return Post("rspPlayerBufferringState:", handle, value);
}

// ---- Loading ------------------------------------------------------------------------------------------------

int CPlayerControl::Load(const _PlayerParams *p)
{
    // Null is the one input answered with -1. Everything else returns 0, unknown play types too,
    // so 0 does not mean that a movie was found; the outcome arrives later as a message.
    if (p == nullptr)
        return -1;
    // A new item drops whatever the previous movie left behind, including its play counter.
    m_pMovieInfo = std::make_unique<_PlayerMovieInfo>();
    // An answer still on its way for the former item no longer counts as awaited.
    m_awaitedDetailSession = 0;
    // Has to run before the fields are copied: it clears the poster path and the subtitle key and
    // sets the display level back, which would wipe values taken from p.
    ResetPlayer();
    _PlayerMovieInfo &item = *m_pMovieInfo;
    // Type 11 is loaded like type 0; RequestedPlayType keeps the 11 for whoever needs to tell them
    // apart.
    item.PlayType = p->PlayType == 11 ? 0 : p->PlayType;
    item.RequestedPlayType = p->PlayType;
    // Set once per controller, at its first load of a type other than 3.
    if (item.PlayType != 3 && !m_bDownloadLimitSet) {
        m_bDownloadLimitSet = true;
        egm_set_download_limit_speed(500);
    }
    switch (item.PlayType) {
    // An online title has three ways in: a known detail session is read at once, a detail address
    // alone starts a request whose answer continues the work, and with neither the load fails.
    case 0: {
        item.MovieId = p->MovieId;
        item.EpisodeIndex = p->EpisodeIndex;
        item.DetailUrl = p->DetailUrl;
        item.Title = p->Title;
        item.ShortIntro = p->ShortIntro;
        item.PosterPath = p->PosterPath;
        item.DetailSessionId = p->DetailSessionId;
        item.VipFlag = p->VipFlag;
        item.RequestOption = p->RequestOption;
        if (m_playAdsSpan == 0)
            m_playAdsSpan = AdsSpanOf(p->AdsSpan);
        if (item.DetailSessionId != 0) {
            GetVodMovieInfo();
            GetVodMoviePlayRecordInfo();
            ReqBeforeBatchAds();
        } else if (item.DetailUrl.empty()) {
            // Sent through the normal answer path, so the screen gets the same load failure
            // message as after a real request, here with -1.
            ReqVodMovieInfoParams failed;
            failed.Result = -1;
            RspVodMovieInfoFromDetail(failed, false);
        } else {
            ReqVodMovieInfo();
        }
        break;
    }
    case 1:
        // The task id goes in first, because the local host is asked by it and may then replace
        // the title and the other fields.
        item.TaskId = p->TaskId;
        item.Title = p->Title;
        GetVodLocalMovieInfo();
        GetVodLocalMoviePlayRecordInfo();
        PlayMovie(*m_pMovieInfo);
        break;
    case 2:
        item.FilePath = p->FilePath;
        item.FileName = p->FileName;
        item.Title = p->FileName;
        item.SubtitleKey = p->SubtitleKey;
        GetFileLocalMovieInfo();
        PlayMovie(*m_pMovieInfo);
        break;
    case 3:
        item.SourceUrl = p->SourceUrl;
        item.Title = p->Title;
        item.SubtitleKey = p->SubtitleKey;
        GetLibRemoteMovieInfo();
        PlayMovie(*m_pMovieInfo);
        break;
    case 4:
        item.TaskId = p->TaskId;
        item.Title = p->Title;
        item.SubtitleKey = p->SubtitleKey;
        GetTaskLocalMovieInfo();
        PlayMovie(*m_pMovieInfo);
        break;
    case 5:
        item.SourceUrl = p->SourceUrl;
        item.Title = p->Title;
        GetCarouselChartMovieInfo();
        PlayMovie(*m_pMovieInfo);
        break;
    case 6:
        item.SourceUrl = p->SourceUrl;
        item.SourceUrlHigh = p->SourceUrlHigh;
        item.SourceExtra = p->SourceExtra;
        item.Title = p->Title;
        item.SubtitleKey = p->SubtitleKey;
        GetNimboMovieInfo();
        // The level is chosen after the addresses are known and before PlayMovie, which looks for
        // an address under exactly this level.
        item.DisplayLevel = static_cast<uint32_t>(SelectBestDisplayLevel(*m_pMovieInfo));
        PlayMovie(*m_pMovieInfo);
        break;
    case 7:
        item.SourceUrl = p->SourceUrl;
        item.Title = p->Title;
        GetNimboHelpMovieInfo();
        PlayMovie(*m_pMovieInfo);
        break;
    case 9:
        item.SourceUrl = p->SourceUrl;
        item.Title = p->Title;
        GetWebMovieInfo();
        PlayMovie(*m_pMovieInfo);
        break;
    case 10:
        item.TaskId = p->TaskId;
        item.Title = p->Title;
        item.SubtitleKey = p->SubtitleKey;
        // This flag, handed on to the media player's Load, is what separates this type from type
        // 4; the fields and the lookup are the same.
        item.OpenByTaskId = 1;
        GetWebLocalMovieInfo();
        PlayMovie(*m_pMovieInfo);
        break;
    default:  // 8 and above 11: nothing is loaded
        break;
    }
    return 0;
}

int CPlayerControl::ResetPlayer()
{
    // 2 stands for no pending action: doUserAction acts on 0 and 1 and puts 2 back afterwards.
    m_userAction = 2;
    // Neither movie (0) nor advertisement (1), so a Close from here on sends no advertisement
    // report.
    m_playMovieType = 2;
    m_advanceEpisode = -1;
    if (m_pMovieInfo) {
        _PlayerMovieInfo &item = *m_pMovieInfo;
        item.PosterPath.clear();
        item.SubtitleKey.clear();
        item.CopyRight = 1;
        item.StartPosition = 0;
        item.HasOnlineSubtitle = false;
        item.RecordDisplayLevel = 0;
        item.ConfigDisplayLevel = 0;
        // Starting level for the types that do not choose one themselves.
        item.DisplayLevel = 2;
    }
    StopPreLoad();
    m_preloadTaskId = 0;
    if (m_pHistoryHost != nullptr && m_pMovieInfo) {
        _PLayerConfigRecord config;
        config.ConfigKind = 1;
        // If the history host is absent or answers with an error, the configured level stays at
        // the 0 set above.
        if (m_pHistoryHost->GetPlayerConfigInfo(&config) == 0)
            m_pMovieInfo->ConfigDisplayLevel = static_cast<uint32_t>(config.ConfigValue);
    }
    return 0;
}

bool CPlayerControl::AwaitingDetail() const
{
    // 0 means that no request is running. The session must also be the item's own, so a request
    // left over from another session does not hold up the current title.
    return m_pMovieInfo && m_awaitedDetailSession != 0 && m_awaitedDetailSession == m_pMovieInfo->DetailSessionId;
}

int CPlayerControl::GetVodMovieInfo()
{
    // A session whose detail is still being fetched would read as a title
    // without episodes or addresses: the item keeps what it has, and the
    // answer reads the episode wanted by then.
    if (m_pDetailHost == nullptr || !m_pMovieInfo || AwaitingDetail())
        return 0;
    _PlayerMovieInfo &item = *m_pMovieInfo;
    GetVodMovieInfoParams q;
    q.DetailSessionId = static_cast<int>(item.DetailSessionId);
    q.EpisodeIndex = static_cast<int>(item.EpisodeIndex);
    // Session and episode go in as the key and come back with the rest, so the item follows the
    // host if it answers with other values. On an error the item keeps all its fields; the return
    // value is 0 all the same.
    if (m_pDetailHost->GetVodMovieInfo(&q) == 0) {
        item.DetailSessionId = static_cast<uint32_t>(q.DetailSessionId);
        item.MovieId = static_cast<uint32_t>(q.MovieId);
        item.MovieType = static_cast<uint32_t>(q.MovieType);
        item.EpisodeIndex = static_cast<uint32_t>(q.EpisodeIndex);
        item.EpisodeCount = static_cast<uint32_t>(q.EpisodeCount);
        item.TotalEpisodeCount = static_cast<uint32_t>(q.TotalEpisodeCount);
        item.DisplayType = static_cast<uint32_t>(q.DisplayType);
        item.PlayUrls = PlayUrlsFromList(q.PlayUrls);
        item.TrailerTime = static_cast<uint32_t>(q.TrailerTime);
        item.PlayLength = static_cast<uint32_t>(q.PlayLength);
        item.Title = q.Title;
        item.EpisodeTitle = q.EpisodeTitle;
        item.CopyRight = q.CopyRight;
        item.CanBeDownloaded = q.CanBeDownloaded;
        item.NextEpisodeIsAdvance = q.NextEpisodeIsAdvance;
    }
    return 0;
}

namespace {

// The movie type of a detail session's record. The detail module's record
// is not defined in this build yet: the type stays as it was.
uint32_t DetailMovieType(const DetailInfo *, uint32_t current)
{
    return current;
}

// The detail request built from the play item: the answer words preset.
ReqVodMovieInfoParams DetailRequest(const _PlayerMovieInfo &item, int controllerId)
{
    ReqVodMovieInfoParams r;
    r.Result = 0;
    r.PlayerControllerId = controllerId;
    r.DetailUrl = item.DetailUrl;
    r.DetailSessionId = static_cast<int>(item.DetailSessionId);
    r.MovieId = static_cast<int>(item.MovieId);
    r.EpisodeIndex = static_cast<int>(item.EpisodeIndex);
    r.EpisodeCount = 0;
    r.TotalEpisodeCount = 0;
    r.DisplayType = 0;
    r.TrailerTime = 0;
    r.Reserved = 0;
    r.CopyRight = 1;
    r.CanBeDownloaded = 0;
    return r;
}

} // namespace

int CPlayerControl::ReqVodMovieInfo()
{
    if (m_pDetailHost == nullptr || !m_pMovieInfo)
        return 0;
    m_bDetailSessionOwned = true;
    int session = 0;
    m_pDetailHost->GenerateDetailSessionId(&session);
    // Stored before the request is built, because DetailRequest copies the session out of the
    // item.
    m_pMovieInfo->DetailSessionId = static_cast<uint32_t>(session);
    m_awaitedDetailSession = static_cast<uint32_t>(session);
    // Remembers the episode asked for, as the item's own index can change while the request runs.
    // Session and episode are both noted before the request goes out, so even an answer delivered
    // during the call is recognised.
    m_awaitedDetailEpisode = m_pMovieInfo->EpisodeIndex;
    m_pDetailHost->ReqVodMovieInfo(DetailRequest(*m_pMovieInfo, m_playerControllerId), this);
    return 0;
}

// Stays in the item's present session and marks nothing as awaited; the answer is matched against
// the item's session and episode alone.
int CPlayerControl::ReqVipMoviePlayUrl()
{
    if (m_pDetailHost == nullptr || !m_pMovieInfo)
        return 0;
    m_bDetailSessionOwned = false;
    m_pDetailHost->ReqVipMoviePlayUrl(DetailRequest(*m_pMovieInfo, m_playerControllerId), this);
    return 0;
}

void CPlayerControl::RspVodMovieInfoFromDetail(const ReqVodMovieInfoParams &params, bool vip)
{
    // The answer to the controller's own detail request (an address answer
    // of a VIP title is another request in the same session).
    const bool awaited = !vip && m_awaitedDetailSession != 0 &&
                         static_cast<uint32_t>(params.DetailSessionId) == m_awaitedDetailSession &&
                         static_cast<uint32_t>(params.EpisodeIndex) == m_awaitedDetailEpisode;
    // Must be cleared before GetVodMovieInfo is called further down, which returns without reading
    // anything while the detail is awaited. It is cleared on a failure too, so that later user
    // actions do not wait for an answer that has already come.
    if (awaited)
        m_awaitedDetailSession = 0;
    if (params.Result != 0) {
        m_bRequestDetailFailed = true;
        // A failed answer is passed to the screen and changes no field of the item.
        Post("rspLoadResult:", CurrentHandle(), params.Result);
        return;
    }
    m_bRequestDetailFailed = false;
    if (!m_pMovieInfo)
        return;
    _PlayerMovieInfo &item = *m_pMovieInfo;
    if (static_cast<uint32_t>(params.DetailSessionId) != item.DetailSessionId)
        return;  // an answer to an earlier request
    if (static_cast<uint32_t>(params.EpisodeIndex) != item.EpisodeIndex) {
        // Say session 5 was asked for episode 3 and the user then chose 4: the answer carries 3,
        // the item says 4. As this is the awaited answer, episode 4 is read from the session
        // below; any other mismatch is dropped.
        if (!awaited)
            return;  // an answer to an earlier request
        // Another episode was chosen while the request ran: the session
        // holds every episode now, and the chosen one is read from it.
        GetVodMovieInfo();
        GetVodMoviePlayRecordInfo();
        if (m_pAdsHost != nullptr)
            ReqBeforeBatchAds();
        return;
    }
    if (m_pDetailHost != nullptr) {
        if (const DetailInfo *detail = m_pDetailHost->GetDetailInfoByPlayer(params.DetailSessionId))
            item.MovieType = DetailMovieType(detail, item.MovieType);
    }
    item.PlayUrls = PlayUrlsFromList(params.PlayUrls);
    item.Title = params.Title;
    item.EpisodeTitle = params.EpisodeTitle;
    item.EpisodeCount = static_cast<uint32_t>(params.EpisodeCount);
    item.TotalEpisodeCount = static_cast<uint32_t>(params.TotalEpisodeCount);
    item.DisplayType = static_cast<uint32_t>(params.DisplayType);
    item.TrailerTime = static_cast<uint32_t>(params.TrailerTime);
    item.CanBeDownloaded = params.CanBeDownloaded;
    item.NextEpisodeIsAdvance = params.NextEpisodeIsAdvance;
    // A detail answer goes on to the play record and the advertisements, and the movie itself
    // starts later. An address answer for a VIP title starts the movie right here and leaves the
    // play length as it was.
    if (!vip) {
        item.PlayLength = static_cast<uint32_t>(params.PlayLength);
        GetVodMoviePlayRecordInfo();
        if (m_pAdsHost != nullptr)
            ReqBeforeBatchAds();
    } else {
        // The addresses were replaced just above, so the level has to be chosen again from the new
        // ones.
        item.DisplayLevel = static_cast<uint32_t>(SelectBestDisplayLevel(item));
        PlayMovie(*m_pMovieInfo);
        ++m_playAdsSpanCount;
    }
}

int CPlayerControl::GetVodLocalMovieInfo()
{
    if (m_pLocalHost == nullptr || !m_pMovieInfo)
        return 0;
    _PlayerMovieInfo &item = *m_pMovieInfo;
    GetVodLocalMovieInfoParams q;
    q.TaskId = item.TaskId;
    // Preset to 0, so a host that leaves the neighbours untouched yields no previous and no next
    // task.
    q.PrevTaskId = 0;
    q.NextTaskId = 0;
    if (m_pLocalHost->GetVodLocalMovieInfo(&q) == 0) {
        item.TaskId = q.TaskId;
        item.MovieId = static_cast<uint32_t>(q.MovieId);
        item.EpisodeIndex = static_cast<uint32_t>(q.EpisodeIndex);
        item.PrevTaskId = static_cast<uint32_t>(q.PrevTaskId);
        item.NextTaskId = static_cast<uint32_t>(q.NextTaskId);
        item.Title = q.Title;
        item.PlayUrls = PlayUrlsFromList(q.PlayUrls);
    }
    return 0;
}

int CPlayerControl::GetTaskLocalMovieInfo()
{
    if (m_pLocalHost == nullptr || !m_pMovieInfo)
        return 0;
    _PlayerMovieInfo &item = *m_pMovieInfo;
    GetTaskLocalMovieInfoParams q;
    q.TaskId = item.TaskId;
    // The fields change on success alone. After an error the addresses stay as they were, and the
    // caller is not told, since 0 is returned either way.
    if (m_pLocalHost->GetTaskLocalMovieInfo(&q) == 0) {
        item.FilePath = q.FilePath;
        item.FileName = q.FileName;
        item.PlayUrls = PlayUrlsFromList(q.PlayUrls);
        item.OnlineSubtitleOption = -1;
        item.SubtitleOption = -1;
    }
    return 0;
}

int CPlayerControl::GetWebLocalMovieInfo()
{
    return GetTaskLocalMovieInfo();
}

// Needs an existing item, which Load has created before calling. This reader and the ones below
// for addresses given directly ask CPlayerUtil and not a host, and get the addresses already
// divided into parts, so PlayUrlsFromList is not used. When the lookup fails, the item's addresses
// stay unchanged.
int CPlayerControl::GetFileLocalMovieInfo()
{
    GetFileLocalMovieInfoParams q;
    q.FilePath = m_pMovieInfo->FilePath;
    q.FileName = m_pMovieInfo->FileName;
    if (CPlayerUtil::GetFileLocalMovieInfo(&q) == 0)
        m_pMovieInfo->PlayUrls = q.PlayUrls;
    return 0;
}

int CPlayerControl::GetLibRemoteMovieInfo()
{
    GetLibRemoteMovieInfoParams q;
    q.SourceUrl = m_pMovieInfo->SourceUrl;
    if (CPlayerUtil::GetLibRemoteMovieInfo(&q) == 0)
        m_pMovieInfo->PlayUrls = q.PlayUrls;
    return 0;
}

int CPlayerControl::GetCarouselChartMovieInfo()
{
    GetCarouselChartMovieInfoParams q;
    q.SourceUrl = m_pMovieInfo->SourceUrl;
    if (CPlayerUtil::GetCarouselChartMovieInfo(&q) == 0)
        m_pMovieInfo->PlayUrls = q.PlayUrls;
    return 0;
}

int CPlayerControl::GetNimboMovieInfo()
{
    GetNimboMovieInfoParams q;
    q.SourceUrl = m_pMovieInfo->SourceUrl;
    q.SourceUrlHigh = m_pMovieInfo->SourceUrlHigh;
    if (CPlayerUtil::GetNimboMovieInfo(&q) == 0)
        m_pMovieInfo->PlayUrls = q.PlayUrls;
    return 0;
}

int CPlayerControl::GetNimboHelpMovieInfo()
{
    GetNimboHelpMovieInfoParams q;
    q.SourceUrl = m_pMovieInfo->SourceUrl;
    if (CPlayerUtil::GetNimboHelpMovieInfo(&q) == 0)
        m_pMovieInfo->PlayUrls = q.PlayUrls;
    return 0;
}

int CPlayerControl::GetWebMovieInfo()
{
    GetWebMovieInfoParams q;
    q.SourceUrl = m_pMovieInfo->SourceUrl;
    if (CPlayerUtil::GetWebMoveMovieInfo(&q) == 0)
        m_pMovieInfo->PlayUrls = q.PlayUrls;
    return 0;
}

// Takes a copy of the item: what GetMovieInfoFromHistory writes into m_pMovieInfo afterwards does
// not alter the level or title used for this start.
int CPlayerControl::PlayMovie(_PlayerMovieInfo info)
{
    if (!m_pMovieInfo)
        return 0;
    _PlayerMovieInfo &item = *m_pMovieInfo;
    // Counts starts of the same movie in a row within one item: starting 42 three times after
    // another movie gives 1, 2, 3, and a change to 43 begins at 1 again.
    if (item.MovieId == item.PrivMovieId) {
        ++item.PrivMovieIdPlayTimes;
    } else {
        item.PrivMovieId = item.MovieId;
        item.PrivMovieIdPlayTimes = 1;
    }
    GetMovieInfoFromHistory(m_pMovieInfo.get());
    const std::string address = PreparePlayMovie(info);
    // An empty address, meaning that none was found, is handed over as well; this method does not
    // stop on it.
    if (m_pMediaPlayer)
        m_pMediaPlayer->Load(address, info.Title, info.SourceExtra, info.TaskId, info.OpenByTaskId);
    FinishPlayMovie();
    // The timer carries this controller as its argument, and its owner must be the one that
    // KillTimer is later called with.
    CPlayerUtil::SetTimer(m_owner, kLoadMovieTimeoutTimerId, kLoadMovieTimeoutMs, 0, HandleLoadMovieTimeoutTimer,
                          this);
    return 0;
}

int CPlayerControl::PlayMovie()
{
    if (!m_pMovieInfo)
        return 0;
    return PlayMovie(*m_pMovieInfo);
}

// Needs an exact match of part and level and does not fall back to a neighbouring level. With the
// part {1:a, 2:b}, level 2 gives b and level 3 an empty string. PlayUrl changes on a match and
// otherwise keeps the address of the last successful lookup.
std::string CPlayerControl::PreparePlayMovie(_PlayerMovieInfo info)
{
    if (info.PartIndex >= info.PlayUrls.size())
        return std::string();
    const auto &part = info.PlayUrls[info.PartIndex];
    const auto found = part.find(static_cast<int>(info.DisplayLevel));
    if (found == part.end())
        return std::string();
    if (m_pMovieInfo)
        m_pMovieInfo->PlayUrl = found->second;
    return found->second;
}

int CPlayerControl::FinishPlayMovie()
{
    if (m_pMovieInfo)
        m_pMovieInfo->RecordDisplayLevel = 0;
    // From here the running medium counts as the movie: its open is no longer reported as an
    // advertisement, and AdjustPositionAfterLoad may move it.
    m_playMovieType = 0;
    CPlayerUtil::CallMainThreadFunc(m_owner, "rspUpdateTitle:", nullptr, 0, false);
    Post("rspPlayType:", CurrentHandle(), 0);
    return 0;
}

void CPlayerControl::HandleLoadMovieTimeoutTimer(uint32_t timerId, void *controller)
{
    auto *self = static_cast<CPlayerControl *>(controller);
    if (self == nullptr)
        return;
    // The controller is used again after this call to stop the timer, so nothing done in the
    // handler may destroy it.
    self->HandleLoadMovieTimeoutProc(timerId);
    CPlayerUtil::KillTimer(self->m_owner, kLoadMovieTimeoutTimerId);
}

void CPlayerControl::HandleLoadMovieTimeoutProc(uint32_t)
{
    if (!m_pMediaPlayer)
        return;
    PlayerResponse response;
    response.ElmHandle = CurrentHandle();
    response.Value = 1;
    // Goes out through DirectCallFunc and not through Post, with the current handle so that the
    // receiver can match it to an engine object.
    CPlayerUtil::DirectCallFunc(m_owner, "loadMovieTimeoutProc:", &response, sizeof response);
}

// Moves a freshly opened movie to its starting point; advertisements start where they are. A total
// that stays at 0 leads to no seek, since both branches require the target to lie before the end.
int CPlayerControl::AdjustPositionAfterLoad()
{
    if (!m_pMovieInfo || m_playMovieType == 1 || !m_pMediaPlayer)
        return 0;
    const _PlayerMovieInfo &item = *m_pMovieInfo;
    int64_t total = 0;
    m_pMediaPlayer->GetTotalTime(&total);
    if (item.StartPosition == 0) {
        // The opening is skipped only inside the medium: a medium no longer
        // than its stated opening would end at once, unseen.
        if (m_bSkipMovieHeader && item.TrailerTime != 0 && item.PartIndex == 0 &&
            total > static_cast<int64_t>(item.TrailerTime))
            m_pMediaPlayer->SetSeek(item.TrailerTime);
        return 0;
    }
    // Strictly greater: a stored position of 1200 in a medium of 1200 seconds is ignored, and play
    // begins at the start instead of at the end.
    if (total > static_cast<int64_t>(item.StartPosition))
        m_pMediaPlayer->SetSeek(item.StartPosition);
    return 0;
}

bool CPlayerControl::SetAudioCodec()
{
    return m_pMediaPlayer ? m_pMediaPlayer->SetAudioCodec() : false;
}

bool CPlayerControl::SetVideoRect()
{
    return m_pMediaPlayer ? m_pMediaPlayer->SetVideoRect() : false;
}

std::string CPlayerControl::TranslateErrorCode(int code) const
{
    return CMediaPlayer::TranslateErrorCode(code);
}

// ---- Close, exit and user actions ------------------------------------------------------------------------------

int CPlayerControl::Close(bool noAdReport)
{
    // The report comes first, before the engine object is closed. noAdReport lets a caller
    // suppress it.
    if (m_playMovieType == 1 && !noAdReport && m_pMovieInfo)
        ReportBeforeBatchAds(*m_pMovieInfo);
    StopPreLoad();
    int result = -1;
    if (m_pMediaPlayer)
        result = m_pMediaPlayer->Close();
    // Done after the close and also without a player, so host requests are withdrawn whatever the
    // result. The result is the media player's, or -1 if there is none.
    DiscardHostRequests();
    return result;
}

int CPlayerControl::ExitPlayer(bool withoutClose)
{
    if (!m_pMediaPlayer)
        return -1;
    // Read before anything is closed, while the media player still names the object in use.
    m_closingEngineHandle = m_pMediaPlayer->GetCurrentElmHandle();
    DestoryDetailSession();
    if (!withoutClose)
        return Close(false);
    // When the caller leaves the object open, host requests are kept unless there is no engine
    // object at all; in the other case Close has dealt with them.
    if (m_closingEngineHandle == -1)
        DiscardHostRequests();
    return -1;
}

int CPlayerControl::doUserAction()
{
    // Comes first, so that the old engine object is out of use before the next start.
    InvalidateElmObject();
    if (m_pMovieInfo) {
        // Action 1 starts the same item again with its present position and level. Action 0 starts
        // a chosen episode: from the beginning, with a fresh choice of level and the
        // advertisements first.
        if (m_userAction == 1) {
            PlayMovie(*m_pMovieInfo);
        } else if (m_userAction == 0 && !AwaitingDetail()) {
            // (While the title's detail is fetched, its answer starts the
            // episode chosen.)
            m_pMovieInfo->StartPosition = 0;
            m_pMovieInfo->DisplayLevel = static_cast<uint32_t>(SelectBestDisplayLevel(*m_pMovieInfo));
            ReqBeforeBatchAds();
        }
    }
    // Consumed even if nothing was started, so a second call without a new action starts nothing.
    m_userAction = 2;
    return 0;
}

int CPlayerControl::Play()
{
    return m_pMediaPlayer ? m_pMediaPlayer->Play() : -1;
}

int CPlayerControl::Pause()
{
    return m_pMediaPlayer ? m_pMediaPlayer->Pause() : -1;
}

// Seeks at once: it neither obeys nor restarts the interval kept by SetSeekByPeekTime.
int CPlayerControl::SetSeek(int64_t second)
{
    if (m_pMediaPlayer)
        m_pMediaPlayer->SetSeek(second);
    return 0;
}

int CPlayerControl::SetSeekByPeekTime(int64_t second)
{
    if (!m_pMediaPlayer)
        return 0;
    const uint32_t now = g_seek_clock();
    // Seeks asked for at 1000, 1500 and 1501 ms pass, drop and pass, as 500 is still too soon.
    // Unsigned subtraction survives the wrap of the clock: from 4294967200 to 500 it gives 596.
    // The flag lets the first seek through even if the clock is still near 0.
    if (g_seek_stored && now - g_time_ms_old <= 500)
        return 0;  // dropped: the last seek is too recent
    g_seek_stored = true;
    // Updated for seeks that go through, not for dropped ones; otherwise a steady drag would push
    // the interval ahead of itself and never seek.
    g_time_ms_old = now;
    m_pMediaPlayer->SetSeek(second);
    return 0;
}

int CPlayerControl::SetVolume(float volume)
{
    if (m_pMediaPlayer)
        m_pMediaPlayer->SetVolume(volume);
    return 0;
}

int CPlayerControl::GetVolume(float *volume)
{
    if (m_pMediaPlayer)
        m_pMediaPlayer->GetVolume(volume);
    return 0;
}

namespace {

// A system version that cannot be read counts as a current system.
bool OldSystem()
{
    const char *version = pu_get_os_version();
    // Compares the leading number and not the text: "3.2" gives 3 and is old, "10.3" gives 10 and
    // is not, although as text it would sort before "4".
    return version != nullptr && std::atoi(version) < 4;
}

} // namespace

// Switches the reading off on systems before 4; lmApplicationDidBecomeActive switches it on again
// under the same conditions, so the two must stay in step.
void CPlayerControl::lmApplicationWillResignActive()
{
    if (OldSystem() && m_pMediaPlayer && m_pMediaPlayer->GetCurrentElmHandle() != 0)
        elm_enable_vod_read(m_pMediaPlayer->GetCurrentElmHandle(), 0);
}

void CPlayerControl::lmApplicationDidBecomeActive()
{
    // Entering the background turns audio and video refresh off together. Audio comes back here,
    // video in lmApplicationWillEnterForeground.
    elm_enable_audio_refresh(1);
    if (OldSystem() && m_pMediaPlayer && m_pMediaPlayer->GetCurrentElmHandle() != 0)
        elm_enable_vod_read(m_pMediaPlayer->GetCurrentElmHandle(), 1);
}

void CPlayerControl::lmApplicationDidEnterBackground()
{
    // A broken hardware decoder is asked for; the software decoder takes over
    // at the next open by itself, so nothing else is done here.
    int broken = 0;
    elm_is_hard_dec_broken(&broken);
    // An advertisement is left out, so the backup keeps the state of the movie.
    if (m_playMovieType != 1)
        BackUpMovieInfoForHistory();
    // Both refreshes are stopped before the engine objects are suspended; on the way back the
    // objects are resumed first and the video refresh follows last.
    elm_enable_video_refresh(0);
    elm_enable_audio_refresh(0);
    elm_obj_suspend_all(CurrentHandle());
    if (m_pMediaPlayer)
        m_pMediaPlayer->SetBackgroundMode(true);
    CPlayerUtil::KillTimer(m_owner, kSubtitleTimerId);
}

void CPlayerControl::lmApplicationWillEnterForeground()
{
    elm_obj_resume_all(CurrentHandle());
    if (m_pMediaPlayer)
        m_pMediaPlayer->SetBackgroundMode(false);
    elm_enable_video_refresh(1);
}

// ---- Getters and pass-throughs ------------------------------------------------------------------------------------

int CPlayerControl::GetCurrentTime(int64_t *second)
{
    // Without a player the output is left untouched and 0 is still returned, so callers should
    // preset it. The same holds for the total time, buffer, rate and mode getters below.
    if (m_pMediaPlayer)
        m_pMediaPlayer->GetCurrentPos(second);
    return 0;
}

int CPlayerControl::GetTotalTime(int64_t *second)
{
    if (m_pMediaPlayer)
        m_pMediaPlayer->GetTotalTime(second);
    return 0;
}

int CPlayerControl::GetTimestampWhenPlayerClose(int64_t *position, int64_t *total)
{
    if (!m_pMediaPlayer)
        return -1;
    // A nonzero kept duration means that the player holds a saved position and total, and both are
    // taken from there; with 0 both are asked from the running player. The pair always comes from
    // one source.
    if (m_pMediaPlayer->m_llDuration == 0) {
        m_pMediaPlayer->GetCurrentPos(position);
        m_pMediaPlayer->GetTotalTime(total);
    } else {
        *position = m_pMediaPlayer->m_llPlayPos;
        *total = m_pMediaPlayer->m_llDuration;
    }
    return 0;
}

int CPlayerControl::GetMovieSize(int *width, int *height)
{
    // Unlike the getters that return 0 regardless, this one reports a missing player with -1.
    if (!m_pMediaPlayer)
        return -1;
    m_pMediaPlayer->GetMovieWidth(width);
    m_pMediaPlayer->GetMovieHeight(height);
    return 0;
}

int CPlayerControl::GetBufferedSize(uint64_t *seconds)
{
    if (m_pMediaPlayer)
        m_pMediaPlayer->GetBufferedSize(seconds);
    return 0;
}

int CPlayerControl::GetBufferedPersent(int *percent)
{
    if (m_pMediaPlayer)
        m_pMediaPlayer->GetBufferedPersent(percent);
    return 0;
}

int CPlayerControl::GetDownloadRate(int *rate)
{
    if (m_pMediaPlayer)
        m_pMediaPlayer->GetDownloadRate(rate);
    return 0;
}

bool CPlayerControl::GetMovieIsDownloaded()
{
    return m_pMediaPlayer ? m_pMediaPlayer->GetMovieIsDownloaded() : false;
}

int CPlayerControl::SetPlayerMovieMode(int mode)
{
    if (m_pMediaPlayer)
        m_pMediaPlayer->SetPlayerMovieMode(mode);
    return 0;
}

int CPlayerControl::GetPlayerMovieMode(int *mode)
{
    if (m_pMediaPlayer)
        m_pMediaPlayer->GetPlayerMovieMode(mode);
    return 0;
}

void CPlayerControl::SetDisableVideoRender(bool disable)
{
    if (m_pMediaPlayer)
        m_pMediaPlayer->SetDisableVideoRender(disable);
}

bool CPlayerControl::GetDisableVideoRender()
{
    return m_pMediaPlayer ? m_pMediaPlayer->GetDisableVideoRender() : false;
}

void CPlayerControl::ClearVideoView()
{
    if (m_pMediaPlayer)
        m_pMediaPlayer->ClearVideoView();
}

bool CPlayerControl::DetectHmdi()
{
    return m_pMediaPlayer ? m_pMediaPlayer->DetectHmdi() : false;
}

void CPlayerControl::OpenHMDI()
{
    if (m_pMediaPlayer)
        m_pMediaPlayer->OpenHMDI();
}

void CPlayerControl::CloseHMDI()
{
    if (m_pMediaPlayer)
        m_pMediaPlayer->CloseHMDI();
}

void CPlayerControl::OpenMirror()
{
    if (m_pMediaPlayer)
        m_pMediaPlayer->OpenMirror();
}

void CPlayerControl::CloseMirror()
{
    if (m_pMediaPlayer)
        m_pMediaPlayer->CloseMirror();
}

// Returns -1 without an item, while the trailer time and the display level fall back to 0.
int CPlayerControl::GetCurrentMovieId() const
{
    return m_pMovieInfo ? static_cast<int>(m_pMovieInfo->MovieId) : -1;
}

int CPlayerControl::GetTrailerTime() const
{
    return m_pMovieInfo ? static_cast<int>(m_pMovieInfo->TrailerTime) : 0;
}

int CPlayerControl::GetCurrentDisplayLevel() const
{
    return m_pMovieInfo ? static_cast<int>(m_pMovieInfo->DisplayLevel) : 0;
}

// Without an item both strings keep what the caller had in them, and the result is still 0.
int CPlayerControl::getMovieTitile(std::string &title, std::string &episodeTitle) const
{
    if (m_pMovieInfo) {
        title = m_pMovieInfo->Title;
        episodeTitle = m_pMovieInfo->EpisodeTitle;
    }
    return 0;
}

bool CPlayerControl::GetCopyRight() const
{
    // Exactly 1 counts. ResetPlayer presets 1, so an item that no host has answered for reads as
    // true, and a missing item as false.
    return m_pMovieInfo && m_pMovieInfo->CopyRight == 1;
}

// Keeps a full copy, so later changes to the item do not reach it. Without an item the earlier
// backup stays.
void CPlayerControl::BackUpMovieInfoForHistory()
{
    if (m_pMovieInfo)
        m_backupMovieInfo = *m_pMovieInfo;
}
