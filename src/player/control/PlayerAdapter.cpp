/*
 * Stands between the player screen and the playback controller, turning untyped values and
 * selector names into controller calls and the controller's answers into screen calls. Requests
 * come in through playerAdapterCallFunc, which looks up the names entered by Register, and nearly
 * all of them do nothing or answer a default until InitPlayer has made the controller. Answers
 * come back in the rsp methods as byte payloads carrying an engine handle; many are dropped when
 * that handle is no longer current or the player is closing. The screen is held weakly and locked
 * for each call. Playback positions go to the play record from a repeating timer, on close, and
 * when the application enters the background, but not while an ad plays.
 */
#include "player/control/PlayerAdapter.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "logic/VodLocal.h"
#include "platform/foundation/log.h"
#include "platform/foundation/perform.h"
#include "player/control/DetailRecords.h"
#include "player/control/MediaPlayer.h"
#include "player/control/PlayerUtil.h"
#include "service/MediaRecord/LMCDataRecord.h"
#include "service/Player/LMAdapterPlayerToPlayRecord.h"
#include "service/Player/LMDataPlayer.h"

PLATFORM_DEFINE_CLASS(LumoPlayerPlugin, Object)
PLATFORM_DEFINE_CLASS(PlayerAdapter, Object)

namespace {

// Matters in rspLoadResult while the player is closing, where this code is not passed on to the
// screen. Outside closing it is reported like any other load error.
constexpr int kEngineOpenFailed = 518;

// Payloads are the raw bytes of a PlayerResponse, so the struct must stay trivially copyable. The
// size must match exactly: a value of another kind or length is not copied at all, and the caller
// gets the response as it was default-constructed.
PlayerResponse ResponseOf(const platform::Value &payload)
{
    PlayerResponse r;
    if (payload.isBytes() && payload.bytesValue().size() == sizeof r)
        std::memcpy(&r, payload.bytesValue().data(), sizeof r);
    return r;
}

// The accessors of the request parameters.
int32_t intValue(const platform::Value &v)
{
    // The stored integer is cut to its low 32 bits, so callers must not use this for values that
    // need 64 bits; seek times go through longLongValue instead.
    return static_cast<int32_t>(v.intValue());
}

// A negative number wraps around: -1 becomes 4294967295, the value reqPlayerLoad tests for when it
// looks up the stored episode.
uint32_t unsignedIntValue(const platform::Value &v)
{
    return static_cast<uint32_t>(v.intValue());
}

// A value that is nil or not a string gives an empty text, so a wrong element in a parameter array
// blanks its field instead of failing the load.
std::string textOf(const platform::Value &v)
{
    return v.isString() ? v.stringValue() : std::string();
}

// The array reference admits real character arrays and no bare pointers. The text is cut by
// FitText first, so a long UTF-8 text does not end in half a character.
template <size_t N>
void SetField(char (&field)[N], const platform::Value &v)
{
    PlayerSetText(field, PlayerAdapter::FitText(textOf(v)));
}

// A content id longer than 40 characters leaves the field empty: a cut id
// would name another file.
void SetContentId(char (&field)[41], const platform::Value &v)
{
    const std::string id = textOf(v);
    // The field has room for 40 characters and the terminator. An id of exactly 40 is kept whole;
    // one of 41 gives an empty key.
    PlayerSetText(field, id.size() <= 40 ? id : std::string());
}

// The elements each play type's array must hold.
size_t ElementsNeeded(int type)
{
    switch (type) {
    case 0:
        return 10;
    case 11:
        return 9;
    case 2:
    case 3:
    case 4:
    case 10:
        return 4;
    case 1:
    case 5:
    case 7:
    case 9:
        return 3;
    case 6:
        return 6;
    default:
        return 1;
    }
}

} // namespace

// ---- The screen's entry --------------------------------------------------------------------------------------

platform::Value playerAdapterCallFunc(const char *selector, const platform::Value &param,
                                      const std::shared_ptr<platform::Object> &owner)
{
    // Nil stands for several outcomes: no selector, no owner, a name the owner does not know, or a
    // method without a result. A caller cannot tell a misspelt selector from a void call.
    if (selector == nullptr || !owner)
        return platform::Value();
    const platform::Selector sel(selector);
    if (!owner->respondsTo(sel))
        return platform::Value();
    // Asked before the call, so that whatever perform hands back for a method without a result is
    // dropped and the screen sees nil.
    const bool returns = owner->methodReturnsValue(sel);
    platform::Value result = owner->perform(sel, param);
    return returns ? result : platform::Value();
}

// The answer is true even when there is no adapter to connect to, so it says nothing about whether
// a delegate was set.
bool connectToPlayerAdapter(const std::shared_ptr<platform::Object> &delegate,
                            const std::shared_ptr<PlayerAdapter> &owner)
{
    if (owner)
        owner->setDelegate(delegate);
    return true;
}

// After this the adapter finds no screen: Tell does nothing and Ask answers false, while the
// controller itself keeps running.
bool disconnectFromPlayerAdapter(const std::shared_ptr<PlayerAdapter> &owner)
{
    if (owner)
        owner->setDelegate(nullptr);
    return true;
}

// ---- Class and life cycle ---------------------------------------------------------------------------------------

void PlayerAdapter::Register()
{
    // A function-local static is initialised once, even with several threads, so every constructor
    // may call Register without adding the methods twice.
    static const bool done = [] {
        platform::Class &c = staticClass();
        c.add("InitPlayer:", &PlayerAdapter::InitPlayer);
        c.add("UnInitPlayer:", &PlayerAdapter::UnInitPlayer);
        c.add("loadPlugin:", &PlayerAdapter::loadPlugin);
        c.add("setVideoRenderHandle:", &PlayerAdapter::setVideoRenderHandle);
        c.add("reqPlayerLoad:", &PlayerAdapter::reqPlayerLoad);
        c.add("setPlayerClose:", &PlayerAdapter::setPlayerClose);
        c.add("reqPlayerClose:", &PlayerAdapter::reqPlayerClose);
        c.add("reqForceClose", &PlayerAdapter::reqForceClose);
        c.add("setPlayDataVodInfoWithMovieInfo", &PlayerAdapter::setPlayDataVodInfoWithMovieInfo);
        c.add("setPlayerDataForWifiLocalWithMovieInfo", &PlayerAdapter::setPlayerDataForWifiLocalWithMovieInfo);
        c.add("rspInitResult:", &PlayerAdapter::rspInitResult);
        c.add("rspLoadResult:", &PlayerAdapter::rspLoadResult);
        c.add("rspPlayResult:", &PlayerAdapter::rspPlayResult);
        c.add("rspPauseResult:", &PlayerAdapter::rspPauseResult);
        c.add("rspSeekResult:", &PlayerAdapter::rspSeekResult);
        c.add("rspStopResult:", &PlayerAdapter::rspStopResult);
        c.add("rspPlayerBufferringState:", &PlayerAdapter::rspPlayerBufferringState);
        c.add("rspPlayType:", &PlayerAdapter::rspPlayType);
        c.add("rspEOFResult:", &PlayerAdapter::rspEOFResult);
        c.add("rspCloseResult:", &PlayerAdapter::rspCloseResult);
        c.add("rspUpdateTitle:", &PlayerAdapter::rspUpdateTitle);
        c.add("RspEpisodePoster:", &PlayerAdapter::RspEpisodePoster);
        c.add("RspRelativePoster:", &PlayerAdapter::RspRelativePoster);
        c.add("setPlayerSubtitleInfo:", &PlayerAdapter::setPlayerSubtitleInfo);
        c.add("playerPerformSubtitleHandler:", &PlayerAdapter::playerPerformSubtitleHandler);
        c.add("loadMovieTimeoutProc:", &PlayerAdapter::loadMovieTimeoutProc);
        c.add("setTimer:", &PlayerAdapter::setTimer);
        c.add("killTimer:", &PlayerAdapter::killTimer);
        c.add("handleBackupHistory", &PlayerAdapter::handleBackupHistory);
        c.add("resetLastEpisodeIndexPlayRecord", &PlayerAdapter::resetLastEpisodeIndexPlayRecord);
        c.add("setPlayerVolume:", &PlayerAdapter::setPlayerVolume);
        c.add("getPlayerVolume:", &PlayerAdapter::getPlayerVolume);
        c.add("setPlayerSeek:", &PlayerAdapter::setPlayerSeek);
        c.add("setPlayerSeekByPeekTime:", &PlayerAdapter::setPlayerSeekByPeekTime);
        c.add("getPlayerCurrentTime:", &PlayerAdapter::getPlayerCurrentTime);
        c.add("setPlayerPlay:", &PlayerAdapter::setPlayerPlay);
        c.add("getPlayerMovieTotalTime:", &PlayerAdapter::getPlayerMovieTotalTime);
        c.add("setPlayerMovieLevel:", &PlayerAdapter::setPlayerMovieLevel);
        c.add("setPlayerMovieMode:", &PlayerAdapter::setPlayerMovieMode);
        c.add("getPlayerMovieMode:", &PlayerAdapter::getPlayerMovieMode);
        c.add("getPlayerMovieBufferedSize:", &PlayerAdapter::getPlayerMovieBufferedSize);
        c.add("setPlayerEspisode:", &PlayerAdapter::setPlayerEspisode);
        c.add("reqEpisodePoster:", &PlayerAdapter::reqEpisodePoster);
        c.add("reqRelativePoster:", &PlayerAdapter::reqRelativePoster);
        c.add("getPlayerBufferedPercent:", &PlayerAdapter::getPlayerBufferedPercent);
        c.add("getPlayerDownloadRate:", &PlayerAdapter::getPlayerDownloadRate);
        c.add("getCurrentAdjacentInfo:", &PlayerAdapter::getCurrentAdjacentInfo);
        c.add("getMovieDisplayLevelInfo:", &PlayerAdapter::getMovieDisplayLevelInfo);
        c.add("SelectPlayerMovieSubtitle:", &PlayerAdapter::SelectPlayerMovieSubtitle);
        c.add("getCurrentDisplayLevel:", &PlayerAdapter::getCurrentDisplayLevel);
        c.add("getMovieSize:", &PlayerAdapter::getMovieSize);
        c.add("downloadPlayingMovie:", &PlayerAdapter::downloadPlayingMovie);
        c.add("playerDetectHmdi:", &PlayerAdapter::playerDetectHmdi);
        c.add("setPlayerVideoLogo:", &PlayerAdapter::setPlayerVideoLogo);
        c.add("getDownloadParams:", &PlayerAdapter::getDownloadParams);
        c.add("skipAdvertisement:", &PlayerAdapter::skipAdvertisement);
        c.add("skipMovieHeader:", &PlayerAdapter::skipMovieHeader);
        c.add("useOnlineSubtitle:", &PlayerAdapter::useOnlineSubtitle);
        c.add("sequencePlay:", &PlayerAdapter::sequencePlay);
        c.add("getCurrentMovieCanBeDownload:", &PlayerAdapter::getCurrentMovieCanBeDownload);
        c.add("getCurrentFav:", &PlayerAdapter::getCurrentFav);
        c.add("clearVideoView:", &PlayerAdapter::clearVideoView);
        c.add("getAdsTotalTime:", &PlayerAdapter::getAdsTotalTime);
        c.add("getCurAdsTime:", &PlayerAdapter::getCurAdsTime);
        c.add("getRemainingAdsTotalTime:", &PlayerAdapter::getRemainingAdsTotalTime);
        c.add("getHasCopyRight:", &PlayerAdapter::getHasCopyRight);
        c.add("lmApplicationWillResignActive", &PlayerAdapter::lmApplicationWillResignActive);
        c.add("lmApplicationDidBecomeActive", &PlayerAdapter::lmApplicationDidBecomeActive);
        c.add("lmApplicationWillEnterForeground", &PlayerAdapter::lmApplicationWillEnterForeground);
        c.add("lmApplicationDidEnterBackground", &PlayerAdapter::lmApplicationDidEnterBackground);
        c.add("setDisableVideoRender:", &PlayerAdapter::setDisableVideoRender);
        c.add("getDisableVideoRender", &PlayerAdapter::getDisableVideoRender);
        c.add("updateFavState", &PlayerAdapter::updateFavState);
        c.add("playerCloseAds:", &PlayerAdapter::playerCloseAds);
        c.add("preLoadMovie:", &PlayerAdapter::preLoadMovie);
        c.add("stopPreLoad:", &PlayerAdapter::stopPreLoad);
        c.add("setPreLoadMovie:", &PlayerAdapter::setPreLoadMovie);
        c.add("getVODMovieDownloadedPercent:", &PlayerAdapter::getVODMovieDownloadedPercent);
        c.add("getMovieIsDownloaded:", &PlayerAdapter::getMovieIsDownloaded);
        c.add("getMovieEspisodeInfo:", &PlayerAdapter::getMovieEspisodeInfo);
        c.add("startVodTask:", &PlayerAdapter::startVodTask);
        c.add("reportWhenClickAds:", &PlayerAdapter::reportWhenClickAds);
        c.add("addOrDeleteVodFavoriteToHistory:", &PlayerAdapter::addOrDeleteVodFavoriteToHistory);
        c.add("setPlayerHMDI:", &PlayerAdapter::setPlayerHMDI);
        c.add("setPlayerMirror:", &PlayerAdapter::setPlayerMirror);
        c.add("getAdRelatedUrl:", &PlayerAdapter::getAdRelatedUrl);
        c.add("getPauseAdsParams:", &PlayerAdapter::getPauseAdsParams);
        c.add("getRemainingAdsCount:", &PlayerAdapter::getRemainingAdsCount);
        c.add("getPlayerMovieTrailerTime:", &PlayerAdapter::getPlayerMovieTrailerTime);
        return true;
    }();
    (void)done;
}

PlayerAdapter::PlayerAdapter()
{
    Register();
}

PlayerAdapter::~PlayerAdapter()
{
    // The callback of this timer holds the adapter as a bare address, so it has to be stopped
    // before any member it uses is torn down.
    cTimer_.killTimer(kBackupHistoryTimerId);
    if (_timerScanLocalVodNum)
        _timerScanLocalVodNum->invalidate();
    // The adapter leaves the owner registry first, so late answers to it
    // are dropped; the controller's timers then go with the timer object.
    if (owner_ != 0)
        PlayerOwners::Remove(owner_);
    cTimer_.killTimer(kSubtitleTimerId);
    cTimer_.killTimer(kLoadMovieTimeoutTimerId);
    m_pPlayerControl.reset();
    playerData_.reset();
}

// The controller is made on the first call; later calls change nothing. The answer is -1 in both
// cases, so it does not tell success from a repeated call.
platform::Value PlayerAdapter::InitPlayer(const platform::Value &)
{
    if (!m_pPlayerControl) {
        // The registry gets a weak reference, which exists only once a shared_ptr owns the
        // adapter. That is why this happens here and not in the constructor, where weak_from_this
        // would still be empty. The id is needed before Init, which receives it.
        if (owner_ == 0)
            owner_ = PlayerOwners::Add(weak_from_this());
        m_pPlayerControl = std::make_unique<CPlayerControl>();
        m_pPlayerControl->Init(owner_);
    }
    return platform::Value(-1);
}

// Runs the controller's own shutdown but keeps the controller object; it is destroyed with the
// adapter.
void PlayerAdapter::UnInitPlayer(const platform::Value &)
{
    if (m_pPlayerControl)
        m_pPlayerControl->UnInit();
}

void PlayerAdapter::loadPlugin(const platform::Value &plugin)
{
    // A value that holds no LumoPlayerPlugin object is ignored, as is a plugin that arrives before
    // InitPlayer, so InitPlayer has to come first.
    const auto p = plugin.objectAs<LumoPlayerPlugin>();
    if (!p || !m_pPlayerControl)
        return;
    // A handle is an address carried as an integer. It must have been made from an IMovieInfoHost
    // pointer, not from a pointer to a derived type whose address may differ, since the cast back
    // adjusts nothing.
    auto host = [](const platform::Value &v) {
        return reinterpret_cast<IMovieInfoHost *>(static_cast<uintptr_t>(v.intValue()));
    };
    // A nil handle leaves the host set earlier in place, so a plugin may bring some of the hosts
    // and be followed by another with the rest.
    if (!p->detailHandle.isNil())
        m_pPlayerControl->SetDetailHost(host(p->detailHandle));
    if (!p->adsHandle.isNil())
        m_pPlayerControl->SetAdsHost(host(p->adsHandle));
    if (!p->historyHandle.isNil())
        m_pPlayerControl->SetHistoryHost(host(p->historyHandle));
    if (!p->localHandle.isNil())
        m_pPlayerControl->SetLocalHost(host(p->localHandle));
    if (!p->reportHandle.isNil())
        m_pPlayerControl->SetReportHost(ReportHostFromHandle(static_cast<uint64_t>(p->reportHandle.intValue())));
}

// The handle is a pointer carried as an integer, and nil is ignored, so this call cannot be used
// to clear the render target.
void PlayerAdapter::setVideoRenderHandle(const platform::Value &handle)
{
    if (handle.isNil() || !m_pPlayerControl)
        return;
    m_pPlayerControl->SetVideoRenderHandle(reinterpret_cast<void *>(static_cast<uintptr_t>(handle.intValue())));
}

// Cuts a text to at most 1023 bytes without splitting a UTF-8 character. Texts that already fit
// come back unchanged.
std::string PlayerAdapter::FitText(const std::string &text)
{
    if (text.size() <= 1023)
        return text;
    // text[n] is the first byte left out. If it is a continuation byte, the cut lies inside a
    // character and moves back to its lead byte. With a three-byte character starting at 1022,
    // text[1023] is a continuation byte, n becomes 1022 and the whole character is dropped. If a
    // new character starts at 1023, all 1023 bytes stay.
    size_t n = 1023;
    // Back to the first byte of the character that does not fit.
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
        --n;
    return text.substr(0, n);
}

// Translates the screen's positional array into the parameter struct. Element 0 is the play type
// and decides what the other positions mean. On false the struct is untouched and must not be
// loaded; on true, fields the type does not use keep their initial values.
bool PlayerAdapter::FillPlayParams(const platform::Value &a, _PlayerParams &p)
{
    const int type = intValue(a.at(0));
    // Checked before any field is read, so the cases below can index the array without testing
    // each position.
    if (a.count() < ElementsNeeded(type))
        return false;
    p.PlayType = type;
    switch (type) {
    case 0: {
        // Going through int32_t first and then to unsigned gives the same bits as
        // unsignedIntValue; the two spellings are interchangeable here.
        p.MovieId = static_cast<uint32_t>(intValue(a.at(1)));
        p.EpisodeIndex = unsignedIntValue(a.at(2));
        SetField(p.DetailUrl, a.at(3));
        SetField(p.Title, a.at(4));
        SetField(p.ShortIntro, a.at(5));
        SetField(p.PosterPath, a.at(6));
        p.DetailSessionId = static_cast<uint32_t>(intValue(a.at(7)));
        p.VipFlag = static_cast<uint32_t>(intValue(a.at(8)));
        p.RequestOption = static_cast<uint32_t>(intValue(a.at(9)));
        // The ad span is read when the array has exactly eleven elements. With ten the field keeps
        // its initial value.
        if (a.count() == 11)
            p.AdsSpan = static_cast<int>(unsignedIntValue(a.at(10)));
        break;
    }
    case 11:
        p.MovieId = static_cast<uint32_t>(intValue(a.at(1)));
        p.EpisodeIndex = static_cast<uint32_t>(intValue(a.at(2)));
        SetField(p.DetailUrl, a.at(3));
        SetField(p.Title, a.at(4));
        SetField(p.ShortIntro, a.at(5));
        SetField(p.PosterPath, a.at(6));
        p.DetailSessionId = static_cast<uint32_t>(intValue(a.at(7)));
        // Types 0 and 11 share the layout of elements 1 to 7, then differ: here element 8 is a
        // flag reduced to 0 or 1, and the request option is fixed at 1 instead of being element 9.
        // So this type needs nine elements where type 0 needs ten.
        p.VipFlag = a.at(8).boolValue() ? 1 : 0;
        p.RequestOption = 1;
        break;
    case 1:
        p.TaskId = unsignedIntValue(a.at(1));
        SetField(p.Title, a.at(2));
        break;
    case 2:
        SetField(p.FilePath, a.at(1));
        SetField(p.FileName, a.at(2));
        SetContentId(p.SubtitleKey, a.at(3));
        break;
    case 3:
        SetField(p.SourceUrl, a.at(1));
        SetField(p.Title, a.at(2));
        SetContentId(p.SubtitleKey, a.at(3));
        break;
    case 4:
    // Types 4 and 10 differ from type 1 by the subtitle key: all take a task id and a title, but
    // these two bring the content id as element 3.
    case 10:
        p.TaskId = static_cast<uint32_t>(intValue(a.at(1)));
        SetField(p.Title, a.at(2));
        SetContentId(p.SubtitleKey, a.at(3));
        break;
    case 5:
    case 7:
    case 9:
        SetField(p.SourceUrl, a.at(1));
        SetField(p.Title, a.at(2));
        break;
    case 6:
        SetField(p.SourceUrl, a.at(1));
        // The second address sits between the first one and the title, so the title is element 3
        // here and element 2 in types 3, 5, 7 and 9.
        SetField(p.SourceUrlHigh, a.at(2));
        SetField(p.Title, a.at(3));
        SetField(p.SourceExtra, a.at(4));
        SetContentId(p.SubtitleKey, a.at(5));
        break;
    // An unlisted type is accepted with nothing but its number filled in, and reqPlayerLoad hands
    // it on to the controller.
    default:
        break;
    }
    return true;
}

// Starts a new medium. The request is dropped without an answer to the screen when it is no array,
// when there is no controller, when a forced close is still under way, or when the array is too
// short for its play type.
void PlayerAdapter::reqPlayerLoad(const platform::Value &array)
{
    if (!array.isArray())
        return;
    platform::cancelPreviousPerformRequests(this);
    // A load normally overrides a pending close by clearing the closing flag. After reqForceClose
    // the flag stays, so the test below refuses the load.
    if (m_pPlayerControl && !m_pPlayerControl->GetForcingClose())
        m_pPlayerControl->SetPlayerClosing(false);
    if (!m_pPlayerControl || m_pPlayerControl->GetPlayerClosing())
        return;
    // The struct is destroyed when this method returns, so the pointer given to Load is good for
    // the length of that call.
    auto params = std::make_unique<_PlayerParams>();
    _PlayerParams &p = *params;
    if (!FillPlayParams(array, p)) {
        platform::appLog("reqPlayerLoad: play type %d needs %zu elements, got %zu: ignored\n",
                         intValue(array.at(0)), ElementsNeeded(intValue(array.at(0))), array.count());
        return;
    }
    // Marks the details of the new movie as owed to the screen.
    // handleDetailEpisodesAndRelativesInfo sends the full lists while this is set and clears it
    // once they went out for an online movie.
    _bGetDetailInfo = true;
    // Episode -1 of an online movie: the episode of its stored play record.
    if (p.PlayType == 0 && p.EpisodeIndex == 0xFFFFFFFFu && m_pPlayerControl->GetHistoryHost() != nullptr) {
        const auto record = std::dynamic_pointer_cast<LMCDataRecordOnline>(
            LMAdapterPlayerToPlayRecord::playRecordOnlineWithPlayerData(playerData_));
        // Without a stored online record playback starts at episode 0. Without a history host this
        // block is skipped and the value 4294967295 goes to Load as it is.
        p.EpisodeIndex = record ? unsignedIntValue(record->episodeIndex()) : 0;
    }
    m_pPlayerControl->Load(&p);
}

// Answers the screen here when nothing is left to wait for, and otherwise leaves the answer to
// rspCloseResult.
void PlayerAdapter::setPlayerClose(const platform::Value &)
{
    if (!m_pPlayerControl) {
        Tell(&Logic2UI::rspCloseResult, platform::Value(0));
        return;
    }
    m_pPlayerControl->BackUpMovieInfoForHistory();
    // A handle other than -1 means a medium is open. Its close result arrives later and is passed
    // to the screen from there, so answering here as well would report the close twice.
    if (m_pPlayerControl->GetCurrentElmObject() != -1) {
        m_pPlayerControl->ExitPlayer(false);
        return;
    }
    // Nothing is open and no close is running, so no engine answer can be expected and the screen
    // is told at once.
    if (!m_pPlayerControl->GetPlayerClosing()) {
        m_pPlayerControl->ExitPlayer(true);
        Tell(&Logic2UI::rspCloseResult, platform::Value(0));
    } else if (m_pPlayerControl->GetRequestDetailFailed()) {
        Tell(&Logic2UI::rspCloseResult, platform::Value(0));
    }
}

void PlayerAdapter::reqPlayerClose(const platform::Value &)
{
    if (!m_pPlayerControl)
        return;
    // The movie info is backed up before closing, because the record written in rspCloseResult
    // comes after the medium has gone.
    m_pPlayerControl->BackUpMovieInfoForHistory();
    m_pPlayerControl->Close(false);
}

// The flag is set after setPlayerClose, so that call runs as an ordinary close. From then on
// reqPlayerLoad and rspCloseResult leave the closing flag alone, which keeps a following load from
// reviving the player.
void PlayerAdapter::reqForceClose()
{
    setPlayerClose(platform::Value());
    if (m_pPlayerControl)
        m_pPlayerControl->SetForcingClose(true);
}

// Copies the controller's current item into the play data from which the play record is written.
// It must run after the item changed and before a record is stored, or the record would describe
// the previous episode. Without a controller, play data or current item the old content stays.
void PlayerAdapter::setPlayDataVodInfoWithMovieInfo()
{
    if (!m_pPlayerControl || !playerData_ || m_pPlayerControl->GetMovieInfo() == nullptr)
        return;
    const _PlayerMovieInfo &item = *m_pPlayerControl->GetMovieInfo();
    const auto &vod = playerData_->playVodInfo();
    vod->setMovieID(item.MovieId);
    vod->setTitle(item.Title);
    vod->setPlayURL(item.PlayUrl);
    vod->setEpisodeIndex(item.EpisodeIndex);
    vod->setEpisodeTitle(item.EpisodeTitle);
    vod->setPartIndex(item.PartIndex);
    vod->setPlayLength(item.PlayLength);
}

// The counterpart for local files: it fills the local part of the play data and leaves the online
// part alone. The two subtitle options are copied as separate numbers.
void PlayerAdapter::setPlayerDataForWifiLocalWithMovieInfo()
{
    if (!m_pPlayerControl || !playerData_ || m_pPlayerControl->GetMovieInfo() == nullptr)
        return;
    const _PlayerMovieInfo &item = *m_pPlayerControl->GetMovieInfo();
    const auto &local = playerData_->playLocalInfo();
    local->setTaskID(item.TaskId);
    local->setSubtitlePath(item.SubtitlePath);
    local->setOnlineSubtitleOption(item.OnlineSubtitleOption);
    local->setSubtitleOption(item.SubtitleOption);
    local->setPlayLength(item.PlayLength);
}

// ---- The screen ----------------------------------------------------------------------------------------------

Logic2UI *PlayerAdapter::Screen(std::shared_ptr<platform::Object> &held) const
{
    // The returned pointer is good only while the caller keeps held alive, which is why it is an
    // output parameter. If the delegate exists but is no Logic2UI, held is set and the result is
    // still null, so callers must test the pointer and not held.
    held = delegate_.lock();
    return held ? dynamic_cast<Logic2UI *>(held.get()) : nullptr;
}

void PlayerAdapter::Tell(void (Logic2UI::*method)(const platform::Value &), const platform::Value &arg)
{
    // Keeps the screen alive until its method returns, even if that method makes others let go of
    // it. If the screen is gone, the message is dropped.
    std::shared_ptr<platform::Object> held;
    if (Logic2UI *screen = Screen(held))
        (screen->*method)(arg);
}

// Asks the screen an optional question. A missing screen and a screen that does not implement the
// selector both answer false, so false must be the harmless reply at each call. The selector text
// and the method pointer have to name the same method, since the first is tested and the second is
// called.
bool PlayerAdapter::Ask(const char *selector, bool (Logic2UI::*method)())
{
    std::shared_ptr<platform::Object> held;
    Logic2UI *screen = Screen(held);
    if (screen == nullptr || !held->respondsTo(platform::Selector(selector)))
        return false;
    return (screen->*method)();
}

// Decides whether an answer belongs to the medium the controller works with now. Without a
// controller no handle is current.
bool PlayerAdapter::IsCurrent(int handle) const
{
    return m_pPlayerControl && m_pPlayerControl->CheckResponseAvailable(handle);
}

// False also when there is no controller, so callers that go on to use the controller have to test
// it separately, as Forward does.
bool PlayerAdapter::Closing() const
{
    return m_pPlayerControl && m_pPlayerControl->GetPlayerClosing();
}

// The common path of the simple engine answers: they pass if the handle is current and the player
// is not closing, or if the caller allows them while closing. Of the response only Value reaches
// the screen.
void PlayerAdapter::Forward(const platform::Value &payload, bool alsoWhileClosing,
                            void (Logic2UI::*method)(const platform::Value &))
{
    const PlayerResponse r = ResponseOf(payload);
    if (!m_pPlayerControl || (!alsoWhileClosing && Closing()) || !IsCurrent(r.ElmHandle))
        return;
    Tell(method, platform::Value(r.Value));
}

void PlayerAdapter::rspPlayResult(const platform::Value &payload)
{
    Forward(payload, false, &Logic2UI::rspPlayResult);
}

void PlayerAdapter::rspPauseResult(const platform::Value &payload)
{
    Forward(payload, false, &Logic2UI::rspPauseResult);
}

void PlayerAdapter::rspSeekResult(const platform::Value &payload)
{
    Forward(payload, false, &Logic2UI::rspSeekResult);
}

void PlayerAdapter::rspStopResult(const platform::Value &payload)
{
    Forward(payload, false, &Logic2UI::rspStopResult);
}

void PlayerAdapter::rspPlayerBufferringState(const platform::Value &payload)
{
    // Buffering states, like the play type below, still go out while closing; the play, pause,
    // seek and stop results above do not.
    Forward(payload, true, &Logic2UI::rspPlayerBufferringState);
}

void PlayerAdapter::rspPlayType(const platform::Value &payload)
{
    Forward(payload, true, &Logic2UI::rspPlayType);
}

// ---- Load, end of file and close -----------------------------------------------------------------------------

void PlayerAdapter::KillLoadTimeout()
{
    CPlayerUtil::KillTimer(owner_, kLoadMovieTimeoutTimerId);
}

// The user data is the adapter address given in StartBackupTimer; the timer id is not needed
// because this procedure serves one timer.
void PlayerAdapter::BackupTimerProc(uint32_t, void *adapter)
{
    static_cast<PlayerAdapter *>(adapter)->handleBackupHistory();
}

// Called after each successful load and repeating until an end of file, a close result or the
// destructor stops it. All calls use the same timer id.
void PlayerAdapter::StartBackupTimer()
{
    // The timer object belongs to the adapter and stops with it, so the
    // timer reaches the adapter through its address without holding it.
    cTimer_.setTimer(kBackupHistoryTimerId, 60.0, true, BackupTimerProc, this);
}

// Decides what follows a load: report it, fall back from a failed ad to the movie, or set the
// medium up and start it. The early returns keep a closing player, or one whose failure alert is
// showing, from starting playback.
void PlayerAdapter::rspLoadResult(const platform::Value &payload)
{
    // The wait is over whatever the result is, so the timeout is stopped before any early return.
    // Left running, it could close an ad that has already loaded.
    KillLoadTimeout();
    if (!m_pPlayerControl)
        return;
    const PlayerResponse r = ResponseOf(payload);
    std::shared_ptr<platform::Object> held;
    Logic2UI *screen = Screen(held);
    const bool alertShown = screen != nullptr && screen->isOpenMovieFailedAlertViewShow();
    if (Closing()) {
        // While closing, success needs no message and neither does the engine's open failure.
        // Other errors are told with a fixed text, unless the alert is already on screen.
        if (r.Value != 0 && r.Value != kEngineOpenFailed && !alertShown)
            Tell(&Logic2UI::rspLoadResult, platform::Array{platform::Value(r.Value), platform::Value("拉去数据失败")});
        return;
    }
    if (alertShown)
        return;
    CPlayerControl &control = *m_pPlayerControl;
    control.ResetAdvanceEpisode();
    // With a user action waiting, the screen hears neither success nor failure of this load. A
    // successful medium is still set up below; a failed one ends at the next test.
    if (!control.CheckUserActionAvailable()) {
        if (r.Value == 0) {
            Tell(&Logic2UI::rspLoadResult, platform::Array{platform::Value(0), platform::Value("")});
        } else {
            // Type 1 is an ad. Its failure is not shown to the user, and the load result of the
            // movie will come through this method in turn.
            if (control.GetCurrentPlayMovieType() == 1) {
                control.PlayMovie();  // the movie replaces the failed ad
                return;
            }
            Tell(&Logic2UI::rspLoadResult,
                 platform::Array{platform::Value(r.Value), platform::Value(control.TranslateErrorCode(r.Value))});
        }
    }
    if (r.Value != 0)
        return;
    control.SetAudioCodec();
    control.SetVideoRect();
    control.AdjustPositionAfterLoad();
    // The screen decides whether the loaded medium runs. If it is gone or does not answer
    // playerState, the medium is paused.
    if (Ask("playerState", &Logic2UI::playerState))
        control.Play();
    else
        control.Pause();
    handleDetailEpisodesAndRelativesInfo();
    // The play data must hold the new item before the timer starts, because the timer writes its
    // record from that data.
    setPlayDataVodInfoWithMovieInfo();
    StartBackupTimer();
}

void PlayerAdapter::handleBackupHistory()
{
    if (!m_pPlayerControl || m_pPlayerControl->GetCurrentPlayMovieType() == 1)
        return;
    int64_t position = 0;
    m_pPlayerControl->GetCurrentTime(&position);
    // Position 0 is not stored, so a medium that has just opened does not overwrite the saved
    // position. resetLastEpisodeIndexPlayRecord is the way to store 0 on purpose.
    if (position != 0)
        LMAdapterPlayerToPlayRecord::addNewOrUpdatePlayRecordWithPlayerData(playerData_,
                                                                            static_cast<uint32_t>(position));
}

// The end of an ad closes it, and rspCloseResult then goes on to the movie. The end of a movie
// leads to the next episode, to a paused small window, or to leaving the player, tried in that
// order.
void PlayerAdapter::rspEOFResult(const platform::Value &payload)
{
    const PlayerResponse r = ResponseOf(payload);
    if (m_pPlayerControl && !Closing() && IsCurrent(r.ElmHandle)) {
        CPlayerControl &control = *m_pPlayerControl;
        if (control.GetCurrentPlayMovieType() == 1) {
            control.Close(true);
        } else {
            // Done while the finished episode is still the current one; the lines below may switch
            // to another.
            control.BackUpMovieInfoForHistory();
            control.CheckFileDownloaded();
            // Both are needed: a following episode, and the sequence setting switched on. Without
            // either, the end of this episode ends playback.
            if (control.GetEpisodeNext() == 1 && control.GetSequencePlay()) {
                control.PlayMovieIndex(true, -1);
                // Clears the closing flag for the episode just requested; with it set,
                // rspLoadResult would return before starting playback.
                control.SetPlayerClosing(false);
            } else {
                const bool small = Ask("isInSmallWidMode", &Logic2UI::isInSmallWidMode);
                const bool canSmall = Ask("canSmallWidMode", &Logic2UI::canSmallWidMode);
                // In or able to enter the small window, the player stays open and paused instead
                // of leaving. A screen without these two selectors answers false to both and gets
                // the normal exit.
                if (small || canSmall) {
                    control.Pause();
                    std::shared_ptr<platform::Object> held;
                    Logic2UI *screen = Screen(held);
                    if (screen != nullptr && held->respondsTo(platform::Selector("finishPlayAllEpisodesInSmallWidMode")))
                        screen->finishPlayAllEpisodesInSmallWidMode();
                } else {
                    control.ExitPlayer(false);
                }
            }
        }
    }
    // Stopped on every path, ad or movie, current handle or not. The next successful load starts
    // it again.
    cTimer_.killTimer(kBackupHistoryTimerId);
}

// Stores the final position, then chooses what the close means: the start of a waiting user
// action, the exit of the player, or the end of one medium. The screen hears rspCloseResult for
// the exit and rspEOFResult for the others.
void PlayerAdapter::rspCloseResult(const platform::Value &payload)
{
    const PlayerResponse r = ResponseOf(payload);
    if (m_pPlayerControl) {
        CPlayerControl &control = *m_pPlayerControl;
        // Taken once before anything below moves on to another item, so the later tests still
        // speak of the medium that closed.
        const bool ad = control.GetCurrentPlayMovieType() == 1;
        if (!ad) {
            int64_t position = 0, total = 0;
            control.GetTimestampWhenPlayerClose(&position, &total);
            // A movie watched to its end is stored at 0 so that it starts over next time: 5400 of
            // 5400 becomes 0, while 5399 of 5400 stays. A total of 0 means the length is not
            // known, and the position is kept.
            if (position == total && total != 0)
                position = 0;  // played to the end
            // A close that reports an error writes no record, which leaves the last position
            // stored by the backup timer in place.
            if (r.Value == 0)
                LMAdapterPlayerToPlayRecord::addNewOrUpdatePlayRecordWithPlayerData(playerData_,
                                                                                    static_cast<uint32_t>(position));
        }
        // Allows preloading again for what comes next; preLoadMovie switches it off after a start
        // that returned 0.
        control.SetPreLoadMovie(true);
        if (control.CheckUserActionAvailable()) {
            Tell(&Logic2UI::rspEOFResult, platform::Value(r.Value));
            // The flag is cleared before the action runs, because the action may load a medium and
            // rspLoadResult gives up while the player is closing. A forced close keeps it set.
            if (!control.GetForcingClose())
                control.SetPlayerClosing(false);
            control.doUserAction();
        } else if (IsCurrent(r.ElmHandle) && control.CkeckExitPlayer(r.ElmHandle)) {
            // The screen is told before the object is invalidated; both conditions above depend on
            // the handle still being known.
            Tell(&Logic2UI::rspCloseResult, platform::Value(r.Value));
            control.InvalidateElmObject();
        } else {
            if (ad) {
                if (!control.GetForcingClose())
                    control.SetPlayerClosing(false);
                // The ad has closed, so playback goes on to what follows it. The closing flag was
                // cleared first so that the coming load result is accepted.
                control.PlayMovieAfterBeforeBatch();
            }
            // The close of a medium the screen has already left (a newer
            // object is open, e.g. a load right after a failed one) is not
            // the end of the medium it shows now.
            const bool older = !ad && control.GetCurrentElmObject() != -1 && !IsCurrent(r.ElmHandle);
            if (!older)
                Tell(&Logic2UI::rspEOFResult, platform::Value(r.Value));
        }
    }
    cTimer_.killTimer(kBackupHistoryTimerId);
}

// Wraps a subtitle that pu_check_value accepts into the Chinese wording for an episode, so "12"
// would become "第12集". Any other text is a title of its own and comes back unchanged. The wrapped
// line holds at most 511 bytes.
std::string PlayerAdapter::EpisodeLine(const std::string &subTitle)
{
    if (!pu_check_value(subTitle.c_str()))
        return subTitle;
    char line[512];
    std::snprintf(line, sizeof line, "第%s集", subTitle.c_str());
    return line;
}

// The payload is not used: the titles are read from the controller at this moment, so a late
// notice still shows the current ones.
void PlayerAdapter::rspUpdateTitle(const platform::Value &)
{
    if (!m_pPlayerControl)
        return;
    std::string title, subTitle;
    m_pPlayerControl->getMovieTitile(title, subTitle);
    std::shared_ptr<platform::Object> held;
    Logic2UI *screen = Screen(held);
    if (screen == nullptr || !held->respondsTo(platform::Selector("updateMovieTitle:subTitle:")))
        return;
    screen->updateMovieTitle(title, EpisodeLine(subTitle));
}

// Serves both kinds of poster. They share one answer struct and differ in which status field is
// sent and which screen method receives it.
void PlayerAdapter::PosterAnswer(const platform::Value &payload, bool episode)
{
    const PlayerResponse r = ResponseOf(payload);
    // Data is an address carried inside the copied bytes, so the poster answer must still exist
    // when this method runs; copying the response does not copy it.
    const auto *poster = static_cast<const DetailPosterAnswer *>(r.Data);
    // Besides the handle, the detail session must match the current movie. A poster requested for
    // an earlier movie would otherwise land on an item of the new list, since items are told apart
    // by index alone.
    if (!m_pPlayerControl || poster == nullptr || !IsCurrent(r.ElmHandle) ||
        m_pPlayerControl->GetMovieInfo() == nullptr ||
        poster->DetailSessionId != m_pPlayerControl->GetMovieInfo()->DetailSessionId)
        return;
    platform::Array answer{platform::Value(static_cast<int>(poster->DetailSessionId)),
                           platform::Value(static_cast<int>(poster->ItemIndex)),
                           platform::Value(static_cast<int>(episode ? poster->EpisodeStatus : poster->RelativeStatus)),
                           platform::Value(poster->PosterPath)};
    Tell(episode ? &Logic2UI::RspEpisodePoster : &Logic2UI::RspRelativePoster, platform::Value(std::move(answer)));
}

void PlayerAdapter::RspEpisodePoster(const platform::Value &payload)
{
    PosterAnswer(payload, true);
}

void PlayerAdapter::RspRelativePoster(const platform::Value &payload)
{
    PosterAnswer(payload, false);
}

// ---- Subtitles and timers ---------------------------------------------------------------------------------------

namespace {

// A name of the subtitle tables (fixed, zero-terminated fields).
template <size_t N>
std::string NameOf(const char (&field)[N])
{
    // strnlen stops at the field size, so a name that fills its field without a terminator is read
    // to the end of the field and no further.
    return std::string(field, strnlen(field, N));
}

} // namespace

// Builds the subtitle menu from the match context. The screen reads it by position, so the order
// is fixed: two leading numbers, the entry for no subtitle, the inner names, the online names if
// they are in use, then the remaining names.
void PlayerAdapter::setPlayerSubtitleInfo(const platform::Value &payload)
{
    if (!m_pPlayerControl)
        return;
    const PlayerResponse r = ResponseOf(payload);
    const subtitle_match_context_tag *context = m_pPlayerControl->GetSubtitleMatchContext();
    if (context == nullptr || !IsCurrent(r.ElmHandle))
        return;
    // The counts are forced into the ranges the loops below may index: names 0 to 100, inner names
    // no more than names, online names 0 to 10. A name count of 5 with an inner count of 8 gives 5
    // inner names and no others.
    const int nameCount = std::min(std::max(context->name_count, 0), 100);
    const int innerCount = std::min(std::max(context->inner_count, 0), nameCount);
    const int onlineCount = std::min(std::max(context->online_count, 0), 10);
    platform::Array list;
    list.push_back(platform::Value(m_pPlayerControl->SelectPlayerMovieSubtitle(-1)));
    list.push_back(platform::Value(static_cast<unsigned>(context->online_count)));
    list.push_back(platform::Value("无字幕"));
    // With 5 names, 2 of them inner, and 3 online, the list has 2 numbers, the entry for no
    // subtitle, names 0 and 1, the 3 online names and names 2 to 4: 11 elements. With online
    // subtitles off it has 8.
    for (int i = 0; i < innerCount; ++i)
        list.push_back(platform::Value(NameOf(context->names[i])));
    if (m_pPlayerControl->GetUseOnlineSubtitle()) {
        for (int i = 0; i < onlineCount; ++i)
            list.push_back(platform::Value("在线字幕:" + NameOf(context->online[i].name)));
    }
    for (int i = innerCount; i < nameCount; ++i)
        list.push_back(platform::Value(NameOf(context->names[i])));
    Tell(&Logic2UI::setPlayerSubtitleInfo, platform::Value(std::move(list)));
}

void PlayerAdapter::playerPerformSubtitleHandler(const platform::Value &payload)
{
    const PlayerResponse r = ResponseOf(payload);
    if (!m_pPlayerControl || !IsCurrent(r.ElmHandle) || !m_pPlayerControl->NeedSubtitle())
        return;
    // An answer of -1 means there is no online request to wait for, so the menu is sent now with
    // the names at hand. The same payload goes on because setPlayerSubtitleInfo checks the handle
    // itself.
    if (m_pPlayerControl->ReqOnlineSubtitle() == -1)
        setPlayerSubtitleInfo(payload);
}

// Gives up on an ad that takes too long to load. A movie is left to go on loading, and a timeout
// for a handle that is no longer current does nothing.
void PlayerAdapter::loadMovieTimeoutProc(const platform::Value &payload)
{
    const PlayerResponse r = ResponseOf(payload);
    if (m_pPlayerControl && IsCurrent(r.ElmHandle) && m_pPlayerControl->GetCurrentPlayMovieType() == 1)
        m_pPlayerControl->Close(true);
}

// Starts a timer on behalf of the controller from the raw bytes of a request. Function and user
// data are plain pointers, so whatever they refer to must live until the timer is killed. A
// payload of the wrong size is ignored.
void PlayerAdapter::setTimer(const platform::Value &payload)
{
    PlayerTimerRequest req;
    if (!payload.isBytes() || payload.bytesValue().size() != sizeof req)
        return;
    std::memcpy(&req, payload.bytesValue().data(), sizeof req);
    cTimer_.setTimer(req.TimerId, req.Interval, req.Repeat != 0, req.Func, req.UserData);
}

// Takes the id as exactly four raw bytes; anything else is ignored and the timer keeps running.
void PlayerAdapter::killTimer(const platform::Value &payload)
{
    uint32_t id = 0;
    if (!payload.isBytes() || payload.bytesValue().size() != sizeof id)
        return;
    std::memcpy(&id, payload.bytesValue().data(), sizeof id);
    cTimer_.killTimer(id);
}

// Stores position 0 for the current episode, which handleBackupHistory would skip. The play data
// is refreshed first so that the record names this episode and not the one before it.
void PlayerAdapter::resetLastEpisodeIndexPlayRecord()
{
    setPlayDataVodInfoWithMovieInfo();
    LMAdapterPlayerToPlayRecord::addNewOrUpdatePlayRecordWithPlayerData(playerData_, 0);
}

// ---- Requests of the screen -------------------------------------------------------------------------------------

namespace {

float floatValue(const platform::Value &v)
{
    return static_cast<float>(v.doubleValue());
}

// Keeps all 64 bits for the seek calls, unlike intValue.
int64_t longLongValue(const platform::Value &v)
{
    return v.intValue();
}

} // namespace

void PlayerAdapter::setPlayerVolume(const platform::Value &v)
{
    if (m_pPlayerControl)
        m_pPlayerControl->SetVolume(floatValue(v));
}

platform::Value PlayerAdapter::getPlayerVolume(const platform::Value &)
{
    // The answer when there is no controller; the other getters below work in the same way, each
    // with its own starting value.
    float volume = 0.0f;
    if (m_pPlayerControl)
        m_pPlayerControl->GetVolume(&volume);
    return platform::Value(volume);
}

void PlayerAdapter::setPlayerSeek(const platform::Value &v)
{
    if (m_pPlayerControl)
        m_pPlayerControl->SetSeek(longLongValue(v));
}

void PlayerAdapter::setPlayerSeekByPeekTime(const platform::Value &v)
{
    if (m_pPlayerControl)
        m_pPlayerControl->SetSeekByPeekTime(longLongValue(v));
}

platform::Value PlayerAdapter::getPlayerCurrentTime(const platform::Value &)
{
    int64_t second = 0;
    if (m_pPlayerControl)
        m_pPlayerControl->GetCurrentTime(&second);
    return platform::Value(static_cast<long long>(second));
}

void PlayerAdapter::setPlayerPlay(const platform::Value &v)
{
    if (!m_pPlayerControl)
        return;
    if (v.boolValue())
        m_pPlayerControl->Play();
    else
        m_pPlayerControl->Pause();
}

platform::Value PlayerAdapter::getPlayerMovieTotalTime(const platform::Value &)
{
    int64_t second = 0;
    if (m_pPlayerControl)
        m_pPlayerControl->GetTotalTime(&second);
    return platform::Value(static_cast<long long>(second));
}

void PlayerAdapter::setPlayerMovieLevel(const platform::Value &v)
{
    if (m_pPlayerControl)
        m_pPlayerControl->SetMovieDisplayLevel(intValue(v));
}

void PlayerAdapter::setPlayerMovieMode(const platform::Value &v)
{
    if (m_pPlayerControl)
        m_pPlayerControl->SetPlayerMovieMode(intValue(v));
}

platform::Value PlayerAdapter::getPlayerMovieMode(const platform::Value &)
{
    // Without a controller the mode is -1, not 0, so the screen can tell an unknown mode from mode
    // 0.
    int mode = -1;
    if (m_pPlayerControl)
        m_pPlayerControl->GetPlayerMovieMode(&mode);
    return platform::Value(mode);
}

platform::Value PlayerAdapter::getPlayerMovieBufferedSize(const platform::Value &)
{
    uint64_t seconds = 0;
    if (m_pPlayerControl)
        m_pPlayerControl->GetBufferedSize(&seconds);
    return platform::Value(static_cast<unsigned long long>(seconds));
}

void PlayerAdapter::reqEpisodePoster(const platform::Value &v)
{
    if (m_pPlayerControl)
        m_pPlayerControl->ReqDetailEpisodePoster(intValue(v));
}

void PlayerAdapter::reqRelativePoster(const platform::Value &v)
{
    if (m_pPlayerControl)
        m_pPlayerControl->ReqDetailRelativePoster(intValue(v));
}

platform::Value PlayerAdapter::getPlayerBufferedPercent(const platform::Value &)
{
    int percent = 0;
    if (m_pPlayerControl)
        m_pPlayerControl->GetBufferedPersent(&percent);
    return platform::Value(percent);
}

platform::Value PlayerAdapter::getPlayerDownloadRate(const platform::Value &)
{
    int rate = 0;
    if (m_pPlayerControl)
        m_pPlayerControl->GetDownloadRate(&rate);
    return platform::Value(rate);
}

platform::Value PlayerAdapter::getMovieDisplayLevelInfo(const platform::Value &)
{
    // Nil, not four zeros, when there is no controller, so the screen has to test for nil before
    // reading elements.
    if (!m_pPlayerControl)
        return platform::Value();
    int levels[4] = {0, 0, 0, 0};
    m_pPlayerControl->GetMovieDisplayInfo(levels);
    // From level 4 down to level 1.
    return platform::Value(platform::Array{platform::Value(levels[3]), platform::Value(levels[2]),
                                           platform::Value(levels[1]), platform::Value(levels[0])});
}

void PlayerAdapter::SelectPlayerMovieSubtitle(const platform::Value &v)
{
    if (m_pPlayerControl)
        m_pPlayerControl->SelectPlayerMovieSubtitle(static_cast<int>(unsignedIntValue(v)));
}

platform::Value PlayerAdapter::getCurrentDisplayLevel(const platform::Value &)
{
    return platform::Value(
        static_cast<unsigned>(m_pPlayerControl ? m_pPlayerControl->GetCurrentDisplayLevel() : 0));
}

platform::Value PlayerAdapter::getMovieSize(const platform::Value &)
{
    int width = 0, height = 0;
    // A result other than 0 means the controller has no size to give. The screen then gets nil and
    // not a size of 0 by 0.
    if (!m_pPlayerControl || m_pPlayerControl->GetMovieSize(&width, &height) != 0)
        return platform::Value();
    return platform::Value(platform::Array{platform::Value(width), platform::Value(height)});
}

platform::Value PlayerAdapter::downloadPlayingMovie(const platform::Value &)
{
    return platform::Value(m_pPlayerControl ? m_pPlayerControl->DownloadPlayingMovie() : 0);
}

platform::Value PlayerAdapter::playerDetectHmdi(const platform::Value &)
{
    return platform::Value(m_pPlayerControl ? m_pPlayerControl->DetectHmdi() : false);
}

platform::Value PlayerAdapter::getDownloadParams(const platform::Value &)
{
    if (!m_pPlayerControl)
        return platform::Value();
    // The screen reads the array by position: detail session, movie, episode, display level,
    // poster path. The ids pass through int, so one above 2147483647 arrives negative and has to
    // be cast back.
    const DownloadParams d = m_pPlayerControl->GetDownloadParams();
    return platform::Value(platform::Array{
        platform::Value(static_cast<int>(d.DetailSessionId)), platform::Value(static_cast<int>(d.MovieId)),
        platform::Value(static_cast<int>(d.EpisodeIndex)), platform::Value(static_cast<int>(d.DisplayLevel)),
        platform::Value(d.PosterPath)});
}

void PlayerAdapter::skipAdvertisement(const platform::Value &v)
{
    if (m_pPlayerControl)
        m_pPlayerControl->SkipAdvertisement(v.boolValue());
}

void PlayerAdapter::skipMovieHeader(const platform::Value &v)
{
    if (m_pPlayerControl)
        m_pPlayerControl->SkipMovieHeader(v.boolValue());
}

void PlayerAdapter::useOnlineSubtitle(const platform::Value &v)
{
    if (m_pPlayerControl)
        m_pPlayerControl->UseOnlineSubtitle(v.boolValue());
}

void PlayerAdapter::sequencePlay(const platform::Value &v)
{
    if (m_pPlayerControl)
        m_pPlayerControl->SequencePlay(v.boolValue());
}

platform::Value PlayerAdapter::getCurrentMovieCanBeDownload(const platform::Value &)
{
    if (!m_pPlayerControl)
        return platform::Value(0);
    const int answer = m_pPlayerControl->GetCurrentMovieCanBeDownload();
    // An advance episode counts as downloadable whatever the controller answered: the result is
    // then 1.
    return platform::Value(m_pPlayerControl->IsAdvanceEpisode(false) ? 1 : answer);
}

platform::Value PlayerAdapter::getCurrentFav(const platform::Value &)
{
    // Without a controller the state is unknown, which is different from the state for a movie
    // that is not a favourite.
    return platform::Value(static_cast<int>(m_pPlayerControl ? m_pPlayerControl->GetCurrrentVodFavoriteStatus()
                                                              : VodFavoriteUnknown));
}

platform::Value PlayerAdapter::clearVideoView(const platform::Value &)
{
    if (m_pPlayerControl)
        m_pPlayerControl->ClearVideoView();
    // The result is false whether or not a view was cleared, so it carries no information.
    return platform::Value(false);
}

platform::Value PlayerAdapter::getAdsTotalTime(const platform::Value &)
{
    return platform::Value(m_pPlayerControl ? m_pPlayerControl->GetAdsTotalTime() : 0);
}

platform::Value PlayerAdapter::getCurAdsTime(const platform::Value &)
{
    return platform::Value(m_pPlayerControl ? m_pPlayerControl->GetCurAdsTime() : 0);
}

platform::Value PlayerAdapter::getRemainingAdsTotalTime(const platform::Value &)
{
    return platform::Value(m_pPlayerControl ? m_pPlayerControl->GetRemainingAdsTotalTime() : 0);
}

platform::Value PlayerAdapter::getHasCopyRight(const platform::Value &)
{
    return platform::Value(m_pPlayerControl ? m_pPlayerControl->GetCopyRight() : false);
}

void PlayerAdapter::lmApplicationWillResignActive()
{
    if (m_pPlayerControl)
        m_pPlayerControl->lmApplicationWillResignActive();
}

void PlayerAdapter::lmApplicationDidBecomeActive()
{
    if (m_pPlayerControl)
        m_pPlayerControl->lmApplicationDidBecomeActive();
}

void PlayerAdapter::lmApplicationWillEnterForeground()
{
    if (m_pPlayerControl)
        m_pPlayerControl->lmApplicationWillEnterForeground();
}

// Stores the position at once, since an application in the background may be ended without further
// notice. Unlike the backup timer it also stores position 0.
void PlayerAdapter::lmApplicationDidEnterBackground()
{
    if (!m_pPlayerControl)
        return;
    CPlayerControl &control = *m_pPlayerControl;
    control.lmApplicationDidEnterBackground();
    if (control.GetCurrentPlayMovieType() == 1)
        return;  // no play record during an ad
    int64_t position = 0, total = 0;
    control.GetTimestampWhenPlayerClose(&position, &total);
    if (position == total && total != 0)
        position = 0;  // played to the end
    LMAdapterPlayerToPlayRecord::addNewOrUpdatePlayRecordWithPlayerData(playerData_, static_cast<uint32_t>(position));
}

// ---- Favourites and episodes ------------------------------------------------------------------------------------

void PlayerAdapter::updateFavState()
{
    if (!m_pPlayerControl || m_pPlayerControl->GetMovieInfo() == nullptr)
        return;
    // The lookup in the history comes first, so that the status read in the next statement is that
    // of the current movie.
    m_pPlayerControl->HaveFavariteInfoFromHistory(m_pPlayerControl->GetMovieInfo()->MovieId);
    Tell(&Logic2UI::setVodFavoriteState,
         platform::Value(static_cast<unsigned>(m_pPlayerControl->GetCurrrentVodFavoriteStatus())));
}

// Takes an array of two: add or delete, and the movie id. The id is used for deleting; adding
// works on the movie that is playing now.
void PlayerAdapter::addOrDeleteVodFavoriteToHistory(const platform::Value &v)
{
    const bool add = v.at(0).boolValue();
    const uint32_t movieId = unsignedIntValue(v.at(1));
    if (!m_pPlayerControl)
        return;
    CPlayerControl &control = *m_pPlayerControl;
    if (add) {
        int64_t position = 0, total = 0;
        control.GetTimestampWhenPlayerClose(&position, &total);
        bool finished = false;
        // A movie played to its end is saved as finished with position 0. The flag keeps that
        // apart from a movie that has not been started, which would also have position 0.
        if (position == total && total != 0) {
            position = 0;
            finished = true;
        }
        // The status is set before the backup and the update, so both run with the movie already
        // marked as a favourite.
        control.SetCurrrentVodFavoriteStatus(VodFavoriteYes);
        control.BackUpMovieInfoForHistory();
        control.UpdateFavariteInfoFromHistory(position, finished);
    } else {
        control.DeleteFavariteInfoFromHistory(movieId);
        control.SetCurrrentVodFavoriteStatus(VodFavoriteNo);
    }
}

// Takes an array of two. If the first is true, the second is an episode index: {true, 7} plays
// episode 7. If it is false, the second gives the direction: {false, true} makes the same call as
// the step to the next episode in rspEOFResult, and {false, false} steps the other way.
void PlayerAdapter::setPlayerEspisode(const platform::Value &v)
{
    if (!m_pPlayerControl)
        return;
    CPlayerControl &control = *m_pPlayerControl;
    // The info of the episode being left is backed up before the switch replaces it.
    control.BackUpMovieInfoForHistory();
    if (v.at(0).boolValue())
        control.PlayMovieIndex(true, intValue(v.at(1)));
    else
        control.PlayMovieIndex(v.at(1).boolValue(), -1);
    control.SetPlayerClosing(false);
}

platform::Value PlayerAdapter::getCurrentAdjacentInfo(const platform::Value &)
{
    if (!m_pPlayerControl)
        return platform::Value();
    // Previous first, then next. For next, 1 means there is such an episode, as rspEOFResult
    // relies on.
    return platform::Value(platform::Array{platform::Value(m_pPlayerControl->GetEpisodePriv()),
                                           platform::Value(m_pPlayerControl->GetEpisodeNext())});
}

platform::Value PlayerAdapter::getMovieEspisodeInfo(const platform::Value &)
{
    if (!m_pPlayerControl)
        return platform::Value();
    std::string title, intro;
    m_pPlayerControl->GetMovieEpisodesInfo(title, intro);
    return platform::Value(platform::Array{platform::Value(title), platform::Value(intro)});
}

// Orders episodes by index. Both records are decoded on every comparison, which is one reason the
// caller checks whether sorting is needed before it starts. Equal indices compare as not less, as
// std::sort requires.
bool PlayerAdapter::less_episode(const DetailEpisode *a, const DetailEpisode *b)
{
    DetailEpisodeFields fa, fb;
    PlayerDetailRecordReaders().episode(a, &fa);
    PlayerDetailRecordReaders().episode(b, &fb);
    return fa.episode_index < fb.episode_index;
}

namespace {

// Nineteen elements that the screen reads by position, so new ones belong at the end. The last is
// true for movie types from 100 up: 99 gives false, 100 gives true. It is the same border that
// decides shortVideo in handleDetailEpisodesAndRelativesInfo.
platform::Value DetailArray(const DetailInfoFields &d)
{
    return platform::Value(platform::Array{
        platform::Value(d.movie_id), platform::Value(d.score), platform::Value(d.artist), platform::Value(d.director),
        platform::Value(d.year), platform::Value(d.tags), platform::Value(d.intro), platform::Value(d.title),
        platform::Value(d.version_info), platform::Value(d.intro2), platform::Value(d.pay_type),
        platform::Value(d.pid), platform::Value(d.update_info), platform::Value(d.can_be_downloaded),
        platform::Value(d.display_type), platform::Value(d.cp), platform::Value(d.is_finished),
        platform::Value(d.episode_count), platform::Value(d.movie_type >= 100)});
}

} // namespace

// Fills the side panel for the medium that has just loaded. There are three paths: a repeat for
// the same movie sends just the new episode index, a downloaded movie lists its finished episodes,
// and everything else sends the details, episodes and related movies, with nil for those it does
// not have.
void PlayerAdapter::handleDetailEpisodesAndRelativesInfo()
{
    if (_timerScanLocalVodNum) {
        _timerScanLocalVodNum->invalidate();
        _timerScanLocalVodNum.reset();
    }
    if (!m_pPlayerControl || m_pPlayerControl->GetMovieInfo() == nullptr)
        return;
    CPlayerControl &control = *m_pPlayerControl;
    const _PlayerMovieInfo &mi = *control.GetMovieInfo();
    const DetailRecordReaders &readers = PlayerDetailRecordReaders();
    // The largest 32-bit number stands for no episode to mark, since 0 may be a real index.
    constexpr unsigned kNone = 4294967295u;
    unsigned current = kNone;
    // True until the details prove otherwise, so a medium without details gets no favourite lookup
    // and is reported with state 0.
    bool shortVideo = true;
    int movieId = 0;
    const int kind = control.GetCurrentPlayMovieType();
    IMovieInfoHost *detail = control.GetDetailHost();

    // The lists went out with an earlier load, so nil is sent for both together with the new
    // episode index. These parameters have a fourth element, true, which the full answer at the
    // end does not have.
    if (kind == 0 && !_bGetDetailInfo) {
        platform::Array params{platform::Value(mi.EpisodeIndex), platform::Value(false), platform::Value(false),
                               platform::Value(true)};
        Tell3(platform::Value(), platform::Value(), platform::Value(std::move(params)));
        // Stays nil for play types other than 0 and 1.
        platform::Value favourite;
        if (mi.PlayType == 0)
            favourite = platform::Value(static_cast<unsigned>(control.GetCurrrentVodFavoriteStatus()));
        else if (mi.PlayType == 1)
            favourite = platform::Value(0u);
        Tell(&Logic2UI::setVodFavoriteState, favourite);
        return;
    }
    if (kind == 0 && mi.PlayType == 1) {
        // A downloaded online movie: the side panel lists the episodes of
        // the movie that finished downloading, marking the one playing.
        IMovieInfoHost *local = control.GetLocalHost();
        int pending = 0;
        // The host hands over a vector that belongs to the caller; the unique_ptr deletes it on
        // every way out. It may be null, as it is when there is no local host.
        std::unique_ptr<std::vector<_LUMO_LOCAL_DOWNLOAD_TASK_INFO>> finished(
            local ? local->GetLocalVodTaskFolderMovieListWhenSuccess(mi.MovieId, &pending) : nullptr);
        platform::Value downloaded;
        if (finished && !finished->empty()) {
            platform::Array entries;
            for (const _LUMO_LOCAL_DOWNLOAD_TASK_INFO &e : *finished) {
                entries.push_back(platform::Value(platform::Array{
                    platform::Value(e.movieId), platform::Value(e.episodeIndex), platform::Value(e.taskId),
                    platform::Value(e.partCount), platform::Value(e.name), platform::Value(e.subName),
                    platform::Value(e.posterPath)}));
                // The playing episode is found by its task id. If its task is not in the list, no
                // episode is marked.
                if (e.taskId == mi.TaskId)
                    current = e.episodeIndex;
            }
            downloaded = platform::Value(std::move(entries));
        }
        std::shared_ptr<platform::Object> held;
        if (Logic2UI *screen = Screen(held)) {
            screen->setLocalVodDetails(downloaded, current);
            screen->setVodFavoriteState(platform::Value(0u));
            screen->handleSideOptionViewForLocalPlaying();
        }
        // Episodes still downloading: the count is watched for changes.
        if (pending != 0 && finished && !finished->empty())
            _scanLocalVodNum = static_cast<uint32_t>(finished->size());
        // Returns without clearing _bGetDetailInfo, so another call for this movie comes down this
        // path again and rebuilds the list. handleScanLocalVodNum depends on that.
        return;
    }
    const DetailInfo *info = nullptr;
    std::vector<DetailEpisode *> *episodes = nullptr;
    std::vector<DetailRelative *> *relatives = nullptr;
    // The detail host is asked for an online movie and not for an ad. In other cases the three
    // pointers stay null and the screen gets nil for each part.
    if (kind == 0 && mi.PlayType == 0 && detail != nullptr) {
        const int session = static_cast<int>(mi.DetailSessionId);
        info = detail->GetDetailInfoByPlayer(session);
        episodes = detail->GetDetailEpisodesByPlayer(session);
        relatives = detail->GetDetailRelativesByPlayer(session);
    }
    DetailInfoFields fields;
    const bool haveInfo = info != nullptr && readers.info(info, &fields);
    platform::Value detailArray;
    if (haveInfo) {
        movieId = fields.movie_id;
        if (fields.movie_type < 100)
            shortVideo = false;
        detailArray = DetailArray(fields);
    }
    // Sent even when nil, so the screen hears that there are no details for this medium.
    Tell(&Logic2UI::setVodDetailInfo, detailArray);

    platform::Value episodeArray;
    if (episodes != nullptr && !episodes->empty()) {
        // The first two entries show the direction of the list: 30, 29, 28 is sorted to 28, 29,
        // 30, while 1, 2, 3 is left as it is. This applies to display type 1. The sort works on
        // the host's own vector, so the new order lasts beyond this call.
        if (haveInfo && fields.display_type == 1 && episodes->size() >= 2 && less_episode((*episodes)[1], (*episodes)[0]))
            std::sort(episodes->begin(), episodes->end(), less_episode);
        platform::Array list;
        for (const DetailEpisode *e : *episodes) {
            DetailEpisodeFields f;
            readers.episode(e, &f);
            const std::string name = !f.episode_title.empty() && pu_check_value(f.episode_title.c_str())
                                         ? EpisodeLine(f.episode_title)
                                         : f.episode_title;
            list.push_back(platform::Value(
                platform::Array{platform::Value(f.episode_index), platform::Value(name), platform::Value(f.short_intro)}));
            // Marks the playing episode if it is in the list; otherwise the value for no episode
            // goes to the screen.
            if (static_cast<uint32_t>(f.episode_index) == mi.EpisodeIndex)
                current = mi.EpisodeIndex;
        }
        episodeArray = platform::Value(std::move(list));
    }
    platform::Value relativeArray;
    if (relatives != nullptr && !relatives->empty()) {
        platform::Array list;
        for (const DetailRelative *r : *relatives) {
            DetailRelativeFields f;
            readers.relative(r, &f);
            list.push_back(platform::Value(platform::Array{platform::Value(f.movie_id), platform::Value(f.title),
                                                           platform::Value(f.single_intro),
                                                           platform::Value(f.url_movie_detail), platform::Value(f.score)}));
        }
        relativeArray = platform::Value(std::move(list));
    }
    // During an ad the details are still owed: the flag stays set, and the screen is told so by
    // the third parameter. The load of the movie itself then sends the lists and clears the flag.
    const bool due = _bGetDetailInfo && kind == 1;
    if (_bGetDetailInfo && kind == 0)
        _bGetDetailInfo = false;
    Tell3(episodeArray, relativeArray,
          platform::Value(platform::Array{platform::Value(current), platform::Value(kind == 1), platform::Value(due)}));
    unsigned favourite = 0;
    // Ads and short videos are reported with state 0 and cause no lookup in the history. For the
    // rest the lookup must come before the status is read.
    if (kind != 1 && !shortVideo) {
        control.HaveFavariteInfoFromHistory(static_cast<uint32_t>(movieId));
        favourite = static_cast<unsigned>(control.GetCurrrentVodFavoriteStatus());
    }
    Tell(&Logic2UI::setVodFavoriteState, platform::Value(favourite));
}

void PlayerAdapter::Tell3(const platform::Value &episodes, const platform::Value &relatives,
                          const platform::Value &params)
{
    std::shared_ptr<platform::Object> held;
    if (Logic2UI *screen = Screen(held))
        screen->setVodDetailsAndRelatives(episodes, relatives, params);
}

void PlayerAdapter::handleScanLocalVodNum()
{
    if (!m_pPlayerControl || m_pPlayerControl->GetMovieInfo() == nullptr || m_pPlayerControl->GetLocalHost() == nullptr)
        return;
    const auto count = static_cast<uint32_t>(m_pPlayerControl->GetLocalHost()->GetLocalVodTaskFolderMovieListCountWhenSuccess(
        m_pPlayerControl->GetMovieInfo()->MovieId));
    // The panel is rebuilt only when the number of finished downloads has changed. The new number
    // is stored first, because the rebuild does not store one once no download is pending, and the
    // same change would then be found again.
    if (count != _scanLocalVodNum) {
        _scanLocalVodNum = count;
        handleDetailEpisodesAndRelativesInfo();
    }
}

void PlayerAdapter::setDisableVideoRender(const platform::Value &v)
{
    if (m_pPlayerControl)
        m_pPlayerControl->SetDisableVideoRender(v.boolValue());
}

platform::Value PlayerAdapter::getDisableVideoRender()
{
    return platform::Value(m_pPlayerControl ? m_pPlayerControl->GetDisableVideoRender() : false);
}

// Closes an ad and leaves a movie alone, so a request that arrives after the ad has given way to
// the movie does nothing.
void PlayerAdapter::playerCloseAds(const platform::Value &)
{
    if (m_pPlayerControl && m_pPlayerControl->GetCurrentPlayMovieType() == 1)
        m_pPlayerControl->Close(false);
}

void PlayerAdapter::preLoadMovie(const platform::Value &)
{
    // A result of 0 switches further preloading off. stopPreLoad, setPreLoadMovie and
    // rspCloseResult can switch it on again.
    if (m_pPlayerControl && m_pPlayerControl->PreLoadMovie() == 0)
        m_pPlayerControl->SetPreLoadMovie(false);
}

void PlayerAdapter::stopPreLoad(const platform::Value &)
{
    if (!m_pPlayerControl)
        return;
    // Preloading is stopped before it is allowed again, so a new one can be asked for right away.
    m_pPlayerControl->StopPreLoad();
    m_pPlayerControl->SetPreLoadMovie(true);
}

void PlayerAdapter::setPreLoadMovie(const platform::Value &v)
{
    if (m_pPlayerControl)
        m_pPlayerControl->SetPreLoadMovie(v.boolValue());
}

platform::Value PlayerAdapter::getVODMovieDownloadedPercent(const platform::Value &)
{
    return platform::Value(m_pPlayerControl ? m_pPlayerControl->GetVODMovieDownloadedPercent() : 0);
}

platform::Value PlayerAdapter::getMovieIsDownloaded(const platform::Value &)
{
    return platform::Value(m_pPlayerControl ? m_pPlayerControl->GetMovieIsDownloaded() : false);
}

void PlayerAdapter::startVodTask(const platform::Value &v)
{
    if (m_pPlayerControl)
        m_pPlayerControl->StartVodTask(v.boolValue());
}

void PlayerAdapter::reportWhenClickAds(const platform::Value &)
{
    if (m_pPlayerControl)
        m_pPlayerControl->ReportWhenClickAds(0);
}

void PlayerAdapter::setPlayerHMDI(const platform::Value &v)
{
    if (!m_pPlayerControl)
        return;
    if (v.boolValue())
        m_pPlayerControl->OpenHMDI();
    else
        m_pPlayerControl->CloseHMDI();
}

void PlayerAdapter::setPlayerMirror(const platform::Value &v)
{
    if (!m_pPlayerControl)
        return;
    if (v.boolValue())
        m_pPlayerControl->OpenMirror();
    else
        m_pPlayerControl->CloseMirror();
}

platform::Value PlayerAdapter::getAdRelatedUrl(const platform::Value &)
{
    // Without a controller the array still has two elements, taken from the default values of this
    // struct, so the screen can read both positions without testing for nil.
    GetAdsRelatedParams related;
    if (m_pPlayerControl)
        related = m_pPlayerControl->GetAdRelatedUrl();
    return platform::Value(platform::Array{platform::Value(related.AdNumber), platform::Value(related.AdUrl)});
}

platform::Value PlayerAdapter::getPauseAdsParams(const platform::Value &)
{
    // The largest id, 4294967295, has ten digits, so sixteen characters hold any id with its
    // terminator. The id is sent as text, and as "0" when there is no controller.
    char movie[16];
    const uint32_t id = m_pPlayerControl ? static_cast<uint32_t>(m_pPlayerControl->GetCurrentMovieId()) : 0;
    std::snprintf(movie, sizeof movie, "%u", id);
    return platform::Value(platform::Array{platform::Value(CPlayerUtil::GetPeerId()), platform::Value(movie)});
}

platform::Value PlayerAdapter::getRemainingAdsCount(const platform::Value &)
{
    return platform::Value(m_pPlayerControl ? m_pPlayerControl->GetRemainingAdsCount() : 0);
}

platform::Value PlayerAdapter::getPlayerMovieTrailerTime(const platform::Value &)
{
    return platform::Value(m_pPlayerControl ? m_pPlayerControl->GetTrailerTime() : 0);
}
