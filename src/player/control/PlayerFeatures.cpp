// The controller's feature set: display levels, episodes and parts, play
// records and favourites, pre-roll ads, preloading and subtitles.
#include <cstdio>
#include <cstring>

#include "egm/build_em/egm_interface.h"
#include "platform/foundation/run_loop.h"
#include "player/control/DetailRecords.h"
#include "player/control/MediaPlayer.h"
#include "player/control/PlayRecordReaders.h"
#include "player/control/PlayerControl.h"
#include "player/control/PlayerDataPump.h"
#include "player/control/PlayerUtil.h"
#include "player/control/UserPropertyList.h"

namespace {

// The address without its extension: cut before the last ".", the whole
// address when it has none.
std::string WithoutExtension(const std::string &address)
{
    const size_t dot = address.rfind('.');
    return dot == std::string::npos ? address : address.substr(0, dot);
}

bool StartsWithHttp(const std::string &address)
{
    return address.rfind("http://", 0) == 0;
}

} // namespace

// ---- Display levels ----------------------------------------------------------------------------------------

// Visits the map's levels from the highest down: the first high level
// (above 2) the device can play, or the first ordinary one. A map with
// only unplayable high levels leaves the result as it was.
static int FallbackLevel(const std::map<int, std::string> &levels, bool highCapacity, int result)
{
    // The map is sorted by level, so walking it backwards gives the highest level first. With
    // levels 1, 2 and 4 the answer is 4 when highCapacity is set and the device check passes for
    // 4, otherwise 2.
    for (auto it = levels.rbegin(); it != levels.rend(); ++it) {
        const int level = it->first;
        if ((level > 2 && highCapacity && CPlayerUtil::GetSystemDisplayLevelCapacity(level)) || level < 3)
            return level;
    }
    return result;
}

// Works on a copy of the item and only answers a level; the callers here store it in DisplayLevel
// before PlayMovie. Later steps override earlier ones: the default, the level of a downloaded
// copy, the level from the play record, then the configured level, which is skipped when a
// downloaded copy was matched. The last step makes sure that the part has an address for the
// result.
int CPlayerControl::SelectBestDisplayLevel(_PlayerMovieInfo info)
{
    // Level 2 is the answer for an item without addresses and for play types other than 0 and 6.
    int result = 2;
    if (info.PlayUrls.empty() || (info.PlayType != 0 && info.PlayType != 6))
        return result;
    // A shared empty map gives partMap something to refer to when the part is out of range, so it
    // can return a reference and the callers need no bounds check of their own.
    static const std::map<int, std::string> none;
    auto partMap = [&](uint32_t part) -> const std::map<int, std::string> & {
        return part < info.PlayUrls.size() ? info.PlayUrls[part] : none;
    };
    // Type 6 ignores records, configuration and downloads and takes the best level its part
    // offers.
    if (info.PlayType == 6)
        return FallbackLevel(partMap(info.PartIndex), m_bHighDisplayCapacity, result);

    bool downloaded = false;
    if (m_pLocalHost != nullptr) {
        std::string taskAddress;
        const int state = m_pLocalHost->GetCanBeDownload(static_cast<int>(info.MovieId),
                                                         static_cast<int>(info.EpisodeIndex), &taskAddress);
        // In these states the module's address is used to find out which level the local copy was
        // made from.
        if (state >= 2 && state <= 5) {
            const std::string wanted = WithoutExtension(taskAddress);
            for (const auto &[level, address] : partMap(info.PartIndex)) {
                // The extension is left out on both sides, so a copy stored as "a.rmvb" still
                // matches the part's address "a.mp4". The level must also be one the device can
                // play.
                if (WithoutExtension(address) == wanted && CPlayerUtil::GetSystemDisplayLevelCapacity(level)) {
                    result = level;
                    downloaded = true;
                    break;
                }
            }
        }
    }
    // A level of 0 means that none was recorded. A recorded level replaces the downloaded copy's
    // level too, unlike the configured one below.
    if (info.RecordDisplayLevel != 0 &&
        CPlayerUtil::GetSystemDisplayLevelCapacity(static_cast<int>(info.RecordDisplayLevel)))
        result = static_cast<int>(info.RecordDisplayLevel);
    if (info.ConfigDisplayLevel != 0 && !downloaded &&
        CPlayerUtil::GetSystemDisplayLevelCapacity(static_cast<int>(info.ConfigDisplayLevel)))
        result = static_cast<int>(info.ConfigDisplayLevel);
    // A part index of 0xFFFFFFFF is read as part 0 here, so that the check below has a list of
    // levels to work on.
    const auto &levels = partMap(info.PartIndex == 0xFFFFFFFFu ? 0 : info.PartIndex);
    // Records and configuration may name a level this part lacks. With a result of 4 and addresses
    // for 1 and 2 only, the fallback gives 2; an empty map leaves the result as it is.
    if (levels.count(result) == 0)
        result = FallbackLevel(levels, m_bHighDisplayCapacity, result);
    return result;
}

// Switches level by preparing the play item and then closing the engine object. Everything the
// next opening needs (level, position, user action) is written before Close, so nothing that runs
// during the close sees the old choice.
int CPlayerControl::SetMovieDisplayLevel(int level)
{
    if (!m_pMovieInfo)
        return -1;
    _PlayerMovieInfo &item = *m_pMovieInfo;
    // Refused with nothing changed when the level is already the current one, the part is out of
    // range, or the part has no address for the level.
    if (static_cast<uint32_t>(level) == item.DisplayLevel || item.PartIndex >= item.PlayUrls.size() ||
        item.PlayUrls[item.PartIndex].count(level) == 0)
        return -1;
    // A value other than 2 makes CheckUserActionAvailable answer true, and it keeps
    // GetMovieInfoFromHistory from resetting the start position and subtitle choice.
    m_userAction = 1;
    item.ConfigDisplayLevel = static_cast<uint32_t>(level);
    int state = 0;
    // The position is taken over only when the state can be read and is above 3; before that
    // StartPosition keeps its earlier value, so a switch during loading does not lose the resume
    // point.
    if (m_pMediaPlayer && m_pMediaPlayer->GetCurPlayState(&state) == 0 && state > 3) {
        int64_t position = 0;
        m_pMediaPlayer->GetCurrentPos(&position);
        item.StartPosition = static_cast<uint32_t>(position);
    }
    if (m_pHistoryHost != nullptr) {
        // The choice is also stored as configuration, with kind 1 carrying the level, so it
        // outlasts this play item.
        _PLayerConfigRecord config;
        config.ConfigKind = 1;
        config.ConfigValue = level;
        m_pHistoryHost->UpdatePlayerConfigInfo(&config);
    }
    item.DisplayLevel = static_cast<uint32_t>(level);
    Close(false);
    return 0;
}

// The caller's array needs room for four entries and should be cleared beforehand, since only the
// slots of levels present in the current part are written. With levels 2 and 4, levels[1] becomes
// 1, levels[3] becomes 1 or 0 by the device's ability, and levels[0] and levels[2] stay untouched.
int CPlayerControl::GetMovieDisplayInfo(int *levels)
{
    if (levels == nullptr || !m_pMovieInfo || m_pMovieInfo->PartIndex >= m_pMovieInfo->PlayUrls.size())
        return 0;
    for (const auto &entry : m_pMovieInfo->PlayUrls[m_pMovieInfo->PartIndex]) {
        const int k = entry.first;
        if (k < 1 || k > 4)
            continue;
        if (k <= 2)
            levels[k - 1] = 1;
        else
            levels[k - 1] = m_bHighDisplayCapacity && CPlayerUtil::GetSystemDisplayLevelCapacity(k) ? 1 : 0;
    }
    return 0;
}

// ---- Episodes, posters and downloads -----------------------------------------------------------------------

int CPlayerControl::PlayMovieIndex(bool next, int index)
{
    // An index of -1 means one step forward or back as next says. Any other index names the target
    // itself, an episode for play type 0 or a task id for type 1, and next is then ignored.
    if (!m_pMovieInfo)
        return 0;
    {
        _PlayerMovieInfo &item = *m_pMovieInfo;
        // The index is compared with the episode or the task according to play type. A step (-1)
        // is excluded first, as it would otherwise equal an id of 0xFFFFFFFF once cast.
        const bool same = index != -1 && ((item.PlayType == 0 && static_cast<uint32_t>(index) == item.EpisodeIndex) ||
                                          (item.PlayType == 1 && static_cast<uint32_t>(index) == item.TaskId));
        if (same) {
            // The episode playing is only restarted: from its start, and
            // playing, also when it stood paused (as at its end in the small
            // window); the engine's play answer tells the screen.
            if (m_pMediaPlayer && m_playMovieType == 0) {
                m_pMediaPlayer->SetSeek(0);
                m_pMediaPlayer->Play();
            }
            return 0;
        }
    }
    // The old playback is reset before the item is changed to its new target, and user action 0 is
    // set before the close or doUserAction at the end.
    ResetPlayer();
    m_userAction = 0;
    _PlayerMovieInfo &item = *m_pMovieInfo;
    // Counted before any reload, so it is the number of parts of the episode or task being left.
    const auto parts = static_cast<uint32_t>(item.PlayUrls.size());
    // Both 0 and 0xFFFFFFFF stand for no neighbouring task.
    auto hasTask = [](uint32_t id) { return id != 0 && id != 0xFFFFFFFFu; };
    if (item.PlayType == 1) {
        if (index == -1) {
            if (next) {
                // Parts come before tasks. With three parts, part 1 steps to 2, and part 2 steps
                // to part 0 of the next task. When there is no next task either, the item stays
                // where it is and starts again from 0.
                if (item.PartIndex + 1 < parts) {
                    ++item.PartIndex;
                } else if (hasTask(item.NextTaskId)) {
                    item.TaskId = item.NextTaskId;
                    item.PartIndex = 0;
                    item.CanBeDownloaded = 0;
                    GetVodLocalMovieInfo();
                }
            } else {
                if (item.PartIndex > 0) {
                    --item.PartIndex;
                } else if (hasTask(item.PrevTaskId)) {
                    item.TaskId = item.PrevTaskId;
                    item.PartIndex = 0;
                    item.CanBeDownloaded = 0;
                    GetVodLocalMovieInfo();
                    // Going back enters the previous task at its end, so with three parts
                    // PartIndex becomes 2. The size has to be read after GetVodLocalMovieInfo,
                    // because the earlier count belongs to the task just left.
                    if (item.PlayUrls.size() > 1)
                        item.PartIndex = static_cast<uint32_t>(item.PlayUrls.size() - 1);
                }
            }
            item.StartPosition = 0;
        } else {
            item.TaskId = static_cast<uint32_t>(index);
            item.PartIndex = 0;
            item.CanBeDownloaded = 0;
            GetVodLocalMovieInfo();
            // A picked task resumes where it was left, while a step starts at 0. The record may
            // set PartIndex and StartPosition, so it is read after PartIndex was cleared.
            GetVodLocalMoviePlayRecordInfo();
        }
    } else if (item.PlayType == 0) {
        if (index == -1) {
            if (next) {
                if (item.PartIndex + 1 < parts) {
                    // The same order as for tasks, with neighbours found by counting. Episodes run
                    // from 0, so of 12 episodes index 11 is the last and has no next.
                    ++item.PartIndex;
                } else if (item.EpisodeIndex + 1 < item.EpisodeCount) {
                    ++item.EpisodeIndex;
                    item.PartIndex = 0;
                    item.CanBeDownloaded = 0;
                    GetVodMovieInfo();
                }
            } else {
                if (item.PartIndex > 0) {
                    --item.PartIndex;
                } else if (item.EpisodeIndex > 0) {
                    --item.EpisodeIndex;
                    item.PartIndex = 0;
                    item.CanBeDownloaded = 0;
                    GetVodMovieInfo();
                    // As with tasks, stepping back lands on the last part, judged by the addresses
                    // present after the reload.
                    if (item.PlayUrls.size() > 1)
                        item.PartIndex = static_cast<uint32_t>(item.PlayUrls.size() - 1);
                }
            }
            item.StartPosition = 0;
        } else {
            item.EpisodeIndex = static_cast<uint32_t>(index);
            item.PartIndex = 0;
            item.CanBeDownloaded = 0;
            GetVodMovieInfo();
            // This may change more than the position: when the record says the episode was
            // finished, it can move EpisodeIndex on to the following one.
            GetVodMoviePlayRecordInfo();
        }
    }
    if (m_pMediaPlayer) {
        // A handle of -1 means there is no engine object to close, so the pending action runs at
        // once; otherwise the object is closed first.
        if (m_pMediaPlayer->GetCurrentElmHandle() == -1)
            doUserAction();
        else
            Close(false);
    }
    CPlayerUtil::CallMainThreadFunc(m_owner, "rspUpdateTitle:", nullptr, 0, false);
    return 0;
}

int CPlayerControl::GetEpisodePriv()
{
    // Answers 1 under the same conditions in which PlayMovieIndex(false, -1) finds an earlier
    // part, episode or task, so the two must be changed together. Play types other than 0 and 1
    // have no neighbours.
    if (!m_pMovieInfo)
        return 0;
    const _PlayerMovieInfo &item = *m_pMovieInfo;
    if (item.PlayType == 0)
        return item.PartIndex != 0 || item.EpisodeIndex != 0 ? 1 : 0;
    if (item.PlayType == 1)
        return item.PartIndex != 0 || (item.PrevTaskId != 0 && item.PrevTaskId != 0xFFFFFFFFu) ? 1 : 0;
    return 0;
}

int CPlayerControl::GetEpisodeNext()
{
    if (!m_pMovieInfo)
        return 0;
    const _PlayerMovieInfo &item = *m_pMovieInfo;
    // The addition is on the left so that an item without addresses gives false; subtracting 1
    // from a size of 0 would wrap to a huge number.
    const bool nextPart = item.PartIndex + 1 < item.PlayUrls.size();
    if (item.PlayType == 0)
        return nextPart || item.EpisodeIndex + 1 < item.EpisodeCount ? 1 : 0;
    if (item.PlayType == 1)
        return nextPart || (item.NextTaskId != 0 && item.NextTaskId != 0xFFFFFFFFu) ? 1 : 0;
    return 0;
}

bool CPlayerControl::IsAdvanceEpisode(bool fromBackup)
{
    // The answer is cached: -1 means not looked up yet, and fromBackup matters only then. After
    // the episode changes, ResetAdvanceEpisode has to be called or the earlier episode's answer
    // stands. An episode that is not found leaves -1, which also answers true.
    if (m_advanceEpisode == -1) {
        const _PlayerMovieInfo *item = fromBackup ? &m_backupMovieInfo : m_pMovieInfo.get();
        if (item != nullptr && m_pDetailHost != nullptr) {
            if (const auto *episodes = m_pDetailHost->GetDetailEpisodesByPlayer(static_cast<int>(item->DetailSessionId))) {
                for (const DetailEpisode *e : *episodes) {
                    DetailEpisodeFields f;
                    if (e != nullptr && PlayerDetailRecordReaders().episode(e, &f) &&
                        static_cast<uint32_t>(f.episode_index) == item->EpisodeIndex) {
                        // Stores the record's own value and not a bool; any value but 0 or -1 is a
                        // settled "advance".
                        m_advanceEpisode = f.advance;
                        break;
                    }
                }
            }
        }
    }
    return m_advanceEpisode != 0;
}

bool CPlayerControl::GetMovieEpisodesInfo(std::string &title, std::string &intro)
{
    if (m_pDetailHost == nullptr)
        return false;
    const _PlayerMovieInfo empty;
    const _PlayerMovieInfo &item = m_pMovieInfo ? *m_pMovieInfo : empty;
    // The detail module fills both texts first and the item's own texts then replace them where
    // present. A title "Show" with episode title "Part 2" gives "Show Part 2"; an empty item title
    // leaves the module's title, and EpisodeTitle is then not used.
    m_pDetailHost->GetMovieEpisodesInfo(static_cast<int>(item.DetailSessionId), static_cast<int>(item.EpisodeIndex),
                                        title, intro);
    if (!item.Title.empty()) {
        title = item.Title;
        if (!item.EpisodeTitle.empty())
            title += " " + item.EpisodeTitle;
    }
    if (!item.ShortIntro.empty())
        intro = item.ShortIntro;
    return true;
}

void CPlayerControl::ReqDetailEpisodePoster(int index)
{
    // The controller passes itself as the guest, and the answer comes back through
    // RspEpisodePosterFromDetail.
    if (m_pDetailHost != nullptr && m_pMovieInfo)
        m_pDetailHost->ReqDetailEpisodePosterByPlayer(static_cast<int>(m_pMovieInfo->DetailSessionId), index, this);
}

void CPlayerControl::ReqDetailRelativePoster(int index)
{
    if (m_pDetailHost != nullptr && m_pMovieInfo)
        m_pDetailHost->ReqDetailRelativePosterByPlayer(static_cast<int>(m_pMovieInfo->DetailSessionId), index, this);
}

namespace {

// A poster answer goes straight to the adapter with the answer's address.
void PassPoster(int owner, int handle, const char *selector, void *answer)
{
    // Only the answer's address goes into the record; the poster data is not copied here. A null
    // answer is dropped and the screen hears nothing.
    if (answer == nullptr)
        return;
    PlayerResponse response;
    response.ElmHandle = handle;
    response.Value = 0;
    response.Data = answer;
    CPlayerUtil::DirectCallFunc(owner, selector, &response, sizeof response);
}

} // namespace

void CPlayerControl::RspEpisodePosterFromDetail(void *answer)
{
    PassPoster(m_owner, CurrentHandle(), "RspEpisodePoster:", answer);
}

void CPlayerControl::RspRelativePosterFromDetail(void *answer)
{
    PassPoster(m_owner, CurrentHandle(), "RspRelativePoster:", answer);
}

int CPlayerControl::DestoryDetailSession()
{
    // Only a session this controller owns is ended. Clearing the flag makes a second call do
    // nothing, and clearing the awaited session ends the wait for an answer that belonged to it.
    if (m_pDetailHost != nullptr && m_pMovieInfo && m_bDetailSessionOwned) {
        m_pDetailHost->DestoryDetialSession(static_cast<int>(m_pMovieInfo->DetailSessionId));
        m_bDetailSessionOwned = false;
        m_awaitedDetailSession = 0;
    }
    return 0;
}

void CPlayerControl::CheckFileDownloaded()
{
    // A downloaded copy is read again from the local module.
    if (m_pMovieInfo && m_pMovieInfo->PlayType == 1)
        GetVodLocalMovieInfo();
}

int CPlayerControl::GetCurrentMovieCanBeDownload()
{
    // Without a local module, for play types other than 0, or when the item is not marked as
    // downloadable, the answer is 1 without asking. Otherwise the module's state is passed on; the
    // null address says that only the state is wanted.
    if (m_pLocalHost == nullptr || !m_pMovieInfo || m_pMovieInfo->PlayType != 0 || m_pMovieInfo->CanBeDownloaded != 1)
        return 1;
    return m_pLocalHost->GetCanBeDownload(static_cast<int>(m_pMovieInfo->MovieId),
                                          static_cast<int>(m_pMovieInfo->EpisodeIndex), nullptr);
}

DownloadParams CPlayerControl::GetDownloadParams() const
{
    // Without a play item the record goes out with its default values.
    DownloadParams d;
    if (m_pMovieInfo) {
        d.DetailSessionId = m_pMovieInfo->DetailSessionId;
        d.MovieId = m_pMovieInfo->MovieId;
        d.EpisodeIndex = m_pMovieInfo->EpisodeIndex;
        d.DisplayLevel = m_pMovieInfo->DisplayLevel;
        d.PosterPath = m_pMovieInfo->PosterPath;
    }
    return d;
}

int CPlayerControl::StartVodTask(bool start)
{
    if (!m_pMediaPlayer)
        return 0;
    // The media player names the task, and that same id is then resumed or stopped in the engine,
    // so this call has to come first.
    const uint32_t task = m_pMediaPlayer->StartVodTask(start);
    if (start)
        egm_resume_task(task);
    else
        egm_stop_vod_task(task);
    return 0;
}

// ---- Play records and favourites ------------------------------------------------------------------------------

int CPlayerControl::GetVodMoviePlayRecordInfo()
{
    if (!m_pMovieInfo)
        return 0;
    _PlayerMovieInfo &item = *m_pMovieInfo;
    const VodHistoryParams record = getOnlinePlayRecord(m_owner);
    // An unfinished record sends the item back to its part, level and second. RecordDisplayLevel
    // is only a wish that SelectBestDisplayLevel weighs later. A finished record goes on to the
    // next episode instead, if there is one and it is not an advance episode; otherwise the item
    // stays unchanged.
    if (!record.Finished) {
        item.PartIndex = static_cast<uint32_t>(record.PartIndex);
        item.SkipHeader = static_cast<uint32_t>(record.SkipHeader);
        item.RecordDisplayLevel = static_cast<uint32_t>(record.DisplayLevel);
        item.StartPosition = static_cast<uint32_t>(record.PlaySecond);
    } else if (item.EpisodeIndex + 1 < item.EpisodeCount && item.NextEpisodeIsAdvance == 0) {
        ++item.EpisodeIndex;
        // The addresses still belong to the finished episode and must be fetched again once
        // EpisodeIndex has moved.
        GetVodMovieInfo();
        item.StartPosition = 0;
    }
    return 0;
}

int CPlayerControl::GetVodLocalMoviePlayRecordInfo()
{
    if (!m_pMovieInfo)
        return 0;
    const VodLocalHistoryParams record = getLocalVodPlayRecord(m_owner);
    // Unlike the online record, a finished local one does not move on to the next task; the item
    // keeps the part and position it had.
    if (!record.Finished) {
        m_pMovieInfo->PartIndex = static_cast<uint32_t>(record.PartIndex);
        m_pMovieInfo->StartPosition = static_cast<uint32_t>(record.PlaySecond);
    }
    return 0;
}

namespace {

// A template, so that any record type with these field names can be used.
template <class Record>
void CopyFileRecord(const Record &record, _PlayerMovieInfo &item)
{
    // A finished record copies nothing, so the defaults set by GetMovieInfoFromHistory stand:
    // start at 0 and choose the subtitle afresh.
    if (record.Finished)
        return;
    item.StartPosition = static_cast<uint32_t>(record.PlaySecond);
    item.OnlineSubtitleOption = static_cast<int16_t>(record.OnlineSubtitleOption);
    item.SubtitleOption = static_cast<int16_t>(record.SubtitleOption);
    item.SubtitlePath = record.SubtitlePath;
}

} // namespace

int CPlayerControl::GetMovieInfoFromHistory(_PlayerMovieInfo *info)
{
    // While a user action is under way (any value but 2) the item keeps its own position and
    // subtitle, such as the position SetMovieDisplayLevel has just stored.
    if (info == nullptr || m_userAction != 2)
        return 0;
    if (info->PlayType != 2 && info->PlayType != 4 && info->PlayType != 10)
        return 0;
    // Cleared before the history is consulted, so a missing module or a finished record leaves a
    // fresh start. Two options of -1 are what makes AutomaticSubtitleChoice pick by itself.
    info->OnlineSubtitleOption = -1;
    info->SubtitleOption = -1;
    info->SubtitlePath.clear();
    info->StartPosition = 0;
    if (m_pHistoryHost == nullptr)
        return 0;
    if (info->PlayType == 2)
        CopyFileRecord(getWifiLocalPlayRecord(m_owner), *info);
    else if (info->PlayType == 4)
        CopyFileRecord(getTaskLocalPlayRecord(m_owner), *info);
    else
        CopyFileRecord(getWebLocalPlayRecord(m_owner), *info);
    return 0;
}

int CPlayerControl::HaveFavariteInfoFromHistory(uint32_t movieId)
{
    // The status goes back to unknown first and stays so during ads, for play types other than 0
    // and without a history module. That matters because updating and deleting both require
    // VodFavoriteYes.
    m_favoriteStatus = VodFavoriteUnknown;
    if (m_playMovieType != 1 && m_pMovieInfo && m_pMovieInfo->PlayType == 0 && m_pHistoryHost != nullptr) {
        FavoriteHistoryParams q;
        q.MovieId = movieId;
        q.EpisodeIndex = -1;
        // The history module answers 0 when it has a favourite for the movie.
        m_favoriteStatus = m_pHistoryHost->GetFavoriteHistoryMovieInfo(&q) == 0 ? VodFavoriteYes : VodFavoriteNo;
    }
    return 0;
}

int CPlayerControl::UpdateFavariteInfoFromHistory(int64_t position, bool)
{
    // Only a movie known to be a favourite is updated, and not while an ad is on the engine, whose
    // position would otherwise be stored as the movie's.
    if (m_playMovieType == 1 || !m_pMovieInfo || m_favoriteStatus != VodFavoriteYes || m_backupMovieInfo.PlayType != 0)
        return 0;
    // The record is written from the backup, because m_pMovieInfo may already describe the next
    // target: PlayMovieIndex changes it before it closes the engine object.
    const _PlayerMovieInfo &b = m_backupMovieInfo;
    FavoriteHistoryParams f;
    f.MovieId = b.MovieId;
    f.EpisodeIndex = static_cast<int>(b.EpisodeIndex);
    f.TotalEpisodeCount = static_cast<int>(b.TotalEpisodeCount);
    f.EpisodeCount = static_cast<int>(b.EpisodeCount);
    f.DisplayType = static_cast<int>(b.DisplayType);
    f.PartIndex = static_cast<int>(b.PartIndex);
    f.PlaySecond = static_cast<int>(static_cast<uint32_t>(position));
    f.Finished = false;
    f.DisplayLevel = static_cast<int>(b.DisplayLevel);
    f.SkipHeader = static_cast<int>(b.SkipHeader);
    f.Title = b.Title;
    f.DetailUrl = b.DetailUrl;
    f.ShortIntro = b.ShortIntro;
    f.PosterPath = b.PosterPath;
    f.Time = 0;
    f.VipOrNoHistory = b.VipFlag == 1 || b.RequestOption == 0;
    if (m_pHistoryHost != nullptr)
        m_pHistoryHost->UpdateFavoriteHistoryMovieInfo(&f);
    return 0;
}

int CPlayerControl::DeleteFavariteInfoFromHistory(uint32_t movieId)
{
    // Nothing is asked of the module unless the movie is known to be a favourite. The cached
    // status is left as it is, so a caller that wants it changed sets it through
    // SetCurrrentVodFavoriteStatus.
    if (m_favoriteStatus != VodFavoriteYes || m_pHistoryHost == nullptr)
        return -1;
    FavoriteHistoryParams f;
    f.MovieId = movieId;
    return m_pHistoryHost->DeleteFavoriteHistoryMovieInfo(&f);
}

// ---- Pre-roll ads ---------------------------------------------------------------------------------------------

namespace {

// The ad being played lives in the play item: loading, the reports and the ad getters read it from
// there. So this copy has to be made before PlayBeforeBatchAds.
void CopyAdIntoItem(const AdsInfo &ad, _PlayerMovieInfo &item)
{
    item.AdId = ad.AdId;
    item.AdNumber = ad.AdNumber;
    item.AdLen = ad.AdLen;
    item.AdPlayUrl = ad.AdPlayUrl;
    item.AdUrl = ad.AdUrl;
    item.AdClickTjUrl = ad.AdClickTjUrl;
    item.AdClickOutTjUrl = ad.AdClickOutTjUrl;
    item.AdOtherTjUrl = ad.AdOtherTjUrl;
    item.AdStartPv = ad.AdStartPv;
    item.AdStartLink = ad.AdStartLink;
    item.AdThirdClickMonitorUrl = ad.AdThirdClickMonitorUrl;
    item.AdSdkProvider = ad.AdSdkProvider;
}

bool SpacingAllows(int span, int count)
{
    // Ads are due when the count is a multiple of the span: a span of 3 allows them at counts 0, 3
    // and 6, a span of 1 at each count. The test for 0 comes first because the remainder by zero
    // is undefined. The count is read as unsigned.
    return span != 0 && static_cast<uint32_t>(count) % static_cast<uint32_t>(span) == 0;
}

} // namespace

int CPlayerControl::ReqBeforeBatchAds()
{
    if (!m_pMovieInfo)
        return 0;
    if (m_pAdsHost == nullptr) {
        // No ads module to ask: answered as at its time-out (no ads), so the
        // movie follows.
        ReqBeforeBatchAdsParams none;
        // Any result but 0 makes RspBeforeBatchAds take the path without ads.
        none.Result = -1;
        none.PlayerControllerId = m_playerControllerId;
        RspBeforeBatchAds(none);
        return 0;
    }
    const _PlayerMovieInfo &item = *m_pMovieInfo;
    ReqBeforeBatchAdsParams request;
    request.Result = 0;
    request.PlayerControllerId = m_playerControllerId;
    request.MovieId = item.MovieId;
    request.MovieType = item.MovieType;
    // The limit of 20 applies when this movie is also the previous one and its play count is above
    // 1: a count of 2 sends 20, a count of 1 sends 0.
    request.MaxAdsTime = item.MovieId == item.PrivMovieId && item.PrivMovieIdPlayTimes > 1 ? 20 : 0;
    request.TotalAdsTime = 0;
    m_pAdsHost->ReqBeforeBatchAds(request, this);
    return 0;
}

void CPlayerControl::RspBeforeBatchAds(const ReqBeforeBatchAdsParams &answer)
{
    if (!m_pMovieInfo)
        return;
    _PlayerMovieInfo &item = *m_pMovieInfo;
    // A count above the record's ten ads keeps the first ten.
    const int count = answer.AdCount > ReqBeforeBatchAdsParams::kMaxAds ? ReqBeforeBatchAdsParams::kMaxAds
                                                                        : answer.AdCount;
    // Both a failed request and an empty or negative count mean no ads. The batch is then not
    // touched.
    const bool haveAds = answer.Result == 0 && count > 0;
    if (haveAds) {
        if (!m_pBatchAds)
            m_pBatchAds = std::make_unique<ReqBeforeBatchAdsParams>();
        ReqBeforeBatchAdsParams &batch = *m_pBatchAds;
        batch.Result = answer.Result;
        batch.PlayerControllerId = answer.PlayerControllerId;
        batch.AdCount = count;
        batch.MovieId = answer.MovieId;
        // CurrentAd is the index of the next ad to play, so it is also the number of ads started
        // so far.
        batch.CurrentAd = 0;
        batch.TotalAdsTime = answer.TotalAdsTime;
        batch.RemainingAdsTime = answer.TotalAdsTime;
        for (int i = 0; i < count; ++i) {
            AdsInfo ad = answer.Ads[i];
            // These two fields are blanked in the stored copies only, which is why the SDK test
            // further down reads the first ad from the answer and not from the batch.
            ad.AdSdkCompany = 0;
            ad.AdStartPv3.clear();
            batch.Ads[i] = ad;
        }
    }
    const AdsInfo &first = answer.Ads[0];
    // All conditions must hold for an ad to run: an online movie at its first part, not flagged
    // VIP 1, a plain http address, the spacing, and skipping switched off. m_bSkipAdvertisement
    // starts as true, so no ads run until SkipAdvertisement(false) has been called.
    if (haveAds && item.PlayType == 0 && item.PartIndex == 0 && item.VipFlag != 1 && StartsWithHttp(first.AdPlayUrl) &&
        SpacingAllows(m_playAdsSpan, m_playAdsSpanCount) && !m_bSkipAdvertisement && first.AdSdkCompany != 1) {
        CopyAdIntoItem(m_pBatchAds->Ads[0], item);
        // The first ad is now in the item, so the next one to play is index 1.
        m_pBatchAds->CurrentAd = 1;
        PlayBeforeBatchAds();
        return;
    }
    // A movie with a VIP flag needs its address requested first, so nothing is played here and the
    // spacing count does not move.
    if (item.VipFlag != 0) {
        ReqVipMoviePlayUrl();
        return;
    }
    // The level is stored before the call because PlayMovie receives a copy of the item.
    item.DisplayLevel = static_cast<uint32_t>(SelectBestDisplayLevel(item));
    PlayMovie(item);
    // A movie started without ads moves the spacing on by one. Where ads ran, ReportBeforeBatchAds
    // does the counting instead.
    ++m_playAdsSpanCount;
}

int CPlayerControl::PlayBeforeBatchAds()
{
    if (!m_pMovieInfo)
        return 0;
    const _PlayerMovieInfo &item = *m_pMovieInfo;
    uint32_t task = 0;
    // The task is created before the load so that its id can be stored with the ad's id in the
    // history record.
    CPlayerUtil::CreateAdTask(item.AdPlayUrl, &task);
    if (m_pHistoryHost != nullptr) {
        _AdRecord record;
        record.AdId = item.AdId;
        record.AdType = 3;
        record.TaskId = task;
        m_pHistoryHost->AddAdsRecord(record);
    }
    if (m_pMediaPlayer)
        m_pMediaPlayer->Load(item.AdPlayUrl);
    // Type 1 marks an ad on the engine. The favourite methods then leave the history alone, and
    // PreLoadMovie aims at the movie part that follows.
    m_playMovieType = 1;
    CPlayerUtil::SetTimer(m_owner, kLoadMovieTimeoutTimerId, kLoadMovieTimeoutMs, 0, HandleLoadMovieTimeoutTimer,
                          this);
    Post("rspPlayType:", CurrentHandle(), 1);
    return 0;
}

int CPlayerControl::PlayMovieAfterBeforeBatch()
{
    if (!m_pMovieInfo)
        return 0;
    _PlayerMovieInfo &item = *m_pMovieInfo;
    // Continues the batch one ad at a time. With three ads, CurrentAd 1 plays Ads[1] and becomes
    // 2, then plays Ads[2] and becomes 3; 3 is no longer below AdCount, so the movie follows. The
    // bounds are tested before Ads is indexed, and the conditions on play type, part, spacing and
    // skipping are checked again for each ad.
    if (m_pBatchAds && m_pBatchAds->AdCount > 1 && m_pBatchAds->CurrentAd > 0 &&
        m_pBatchAds->CurrentAd < m_pBatchAds->AdCount && item.PlayType == 0 && item.PartIndex == 0 &&
        StartsWithHttp(m_pBatchAds->Ads[m_pBatchAds->CurrentAd].AdPlayUrl) &&
        SpacingAllows(m_playAdsSpan, m_playAdsSpanCount) && !m_bSkipAdvertisement) {
        CopyAdIntoItem(m_pBatchAds->Ads[m_pBatchAds->CurrentAd], item);
        ++m_pBatchAds->CurrentAd;
        return PlayBeforeBatchAds();
    }
    item.DisplayLevel = static_cast<uint32_t>(SelectBestDisplayLevel(item));
    return PlayMovie(item);
}

namespace {

// The ad's close position: its length when it closed at 0.
int AdPosition(CPlayerControl &control)
{
    int64_t position = 0, total = 0;
    control.GetTimestampWhenPlayerClose(&position, &total);
    return static_cast<int>(static_cast<uint32_t>(position == 0 ? total : position));
}

} // namespace

int CPlayerControl::ReportBeforeBatchAds(_PlayerMovieInfo info)
{
    if (m_pReportHost == nullptr)
        return -1;
    int64_t position = 0, total = 0;
    GetTimestampWhenPlayerClose(&position, &total);
    // A close at 0 is taken as an ad that ran to its end. With a length of 15, closing at 0
    // reports 15, and closing at 7 reports 7.
    if (position == 0)
        position = total;
    ReportBeforeBatchAdsParams report;
    report.ReportFlag = 1;
    report.PlaySeconds = static_cast<int>(static_cast<uint32_t>(position));
    report.SdkProvider = static_cast<int>(info.AdSdkProvider);
    report.ReportUrl = info.AdClickTjUrl;
    report.ReportUrl2 = info.AdOtherTjUrl;
    m_pReportHost->ReportBeforeBatchAds(&report);
    // Only an ad that ran to its end moves the spacing on; one left early does not, so ads are
    // still due at the same count.
    if (position == total)
        ++m_playAdsSpanCount;
    return 0;
}

bool CPlayerControl::ReportAd(const std::string &url, const std::string &url2)
{
    // Shared by the begin and click reports, which differ only in their two addresses. Position
    // and provider come from the current state, so the item must still hold the ad being reported.
    if (m_pReportHost == nullptr || !m_pMovieInfo)
        return false;
    ReportBeforeBatchAdsParams report;
    report.ReportFlag = 1;
    report.PlaySeconds = AdPosition(*this);
    report.SdkProvider = static_cast<int>(m_pMovieInfo->AdSdkProvider);
    report.ReportUrl = url;
    report.ReportUrl2 = url2;
    m_pReportHost->ReportBeforeBatchAds(&report);
    return true;
}

bool CPlayerControl::ReportWhenBeginPlayingAds(int)
{
    // The item is tested here although ReportAd tests it as well, because the arguments are read
    // from it before ReportAd runs.
    return m_pMovieInfo && ReportAd(m_pMovieInfo->AdStartPv, m_pMovieInfo->AdStartLink);
}

bool CPlayerControl::ReportWhenClickAds(int)
{
    return m_pMovieInfo && ReportAd(m_pMovieInfo->AdClickOutTjUrl, m_pMovieInfo->AdThirdClickMonitorUrl);
}

GetAdsRelatedParams CPlayerControl::GetAdRelatedUrl()
{
    GetAdsRelatedParams p;
    if (m_pMovieInfo) {
        p.AdNumber = m_pMovieInfo->AdNumber;
        p.AdUrl = m_pMovieInfo->AdUrl;
    }
    return p;
}

int CPlayerControl::GetAdsTotalTime()
{
    return m_pBatchAds ? m_pBatchAds->TotalAdsTime : 0;
}

int CPlayerControl::GetCurAdsTime()
{
    return m_pMovieInfo ? static_cast<int>(m_pMovieInfo->AdLen) : 0;
}

int CPlayerControl::GetRemainingAdsTotalTime()
{
    if (!m_pBatchAds)
        return 0;
    // The total less the lengths of the ads before the one on the engine,
    // worked out from the batch each time (asking twice answers the same).
    const ReqBeforeBatchAdsParams &batch = *m_pBatchAds;
    int remaining = batch.TotalAdsTime;
    // CurrentAd already points past the ad on the engine. With three ads of 15 and a total of 45,
    // CurrentAd 2 gives onEngine 1 and 45 - 15 = 30: the running ad counts in full. Before the
    // first ad the value is -1 and nothing is subtracted.
    const int onEngine = batch.CurrentAd - 1;
    for (int k = 0; k < onEngine && k < ReqBeforeBatchAdsParams::kMaxAds; ++k)
        remaining -= static_cast<int>(batch.Ads[k].AdLen);
    m_pBatchAds->RemainingAdsTime = remaining;
    return remaining;
}

int CPlayerControl::GetRemainingAdsCount()
{
    // The ad on the engine is included: of three ads, 3 remain during the first (CurrentAd 1) and
    // 1 during the last (CurrentAd 3).
    return m_pBatchAds ? m_pBatchAds->AdCount - m_pBatchAds->CurrentAd + 1 : 0;
}

// ---- Preloading ----------------------------------------------------------------------------------------------------

int CPlayerControl::PreLoadMovie()
{
    // Chooses what is likely to play next, checks the local module, then starts or resumes a task.
    // 0 means that a preload was started or none was needed; -1 means that nothing was started for
    // the target, which includes the case where an existing task was resumed.
    if (!m_bPreLoadMovie || !m_pMovieInfo || m_pMovieInfo->PlayType != 0)
        return -1;
    const _PlayerMovieInfo &item = *m_pMovieInfo;
    const uint32_t e = item.EpisodeIndex;
    uint32_t target = item.PartIndex;
    ::PlayUrls urls = item.PlayUrls;
    // urls is a copy, so the next episode's addresses can replace it below without disturbing the
    // play item. The lambda reads the size at each call and so follows that replacement.
    auto n = [&] { return static_cast<uint32_t>(urls.size()); };
    // Without a local module the state is 0, which matches none of the tests below and lets the
    // preload go ahead.
    auto state = [&](uint32_t episode, std::string *address) {
        return m_pLocalHost != nullptr
                   ? m_pLocalHost->GetCanBeDownload(static_cast<int>(item.MovieId), static_cast<int>(episode), address)
                   : 0;
    };
    if (m_playMovieType == 1) {
        // The movie part that follows the ads.
    } else if (item.PartIndex < n() - 1) {
        // The module answers per episode and not per part, so the next part is judged by the state
        // of the current episode.
        if (state(e, nullptr) == 3)
            return 0;
        target = item.PartIndex + 1;
    } else if (e < item.EpisodeCount - 1) {
        if (state(e + 1, nullptr) == 3)
            return 0;
        if (m_pDetailHost != nullptr) {
            GetVodMovieInfoParams q;
            q.DetailSessionId = static_cast<int>(item.DetailSessionId);
            q.EpisodeIndex = static_cast<int>(e + 1);
            // The module's flat list has to be converted into addresses per part, the form the
            // lookup by target and level needs.
            if (m_pDetailHost->GetVodMovieInfo(&q) == 0)
                urls = PlayUrlsFromList(q.PlayUrls);
        }
        target = 0;
    }
    // Guards the index into urls below. An item without addresses ends here too, since n() is then
    // 0.
    if (target >= n())
        return -1;
    std::string taskAddress;
    // The current episode's task is consulted whichever target was chosen. States 2 and 3 start
    // nothing; state 5 resumes the task found at its address and keeps its id for StopPreLoad.
    const int current = state(e, &taskAddress);
    if (current == 2 || current == 3)
        return 0;
    if (current == 5) {
        CPlayerUtil::ResumeLocalTask(taskAddress, &m_preloadTaskId);
        return -1;
    }
    // The preload uses the level now playing. A part without that level gives -1, while an empty
    // address gives 0 and starts nothing.
    const auto found = urls[target].find(static_cast<int>(item.DisplayLevel));
    if (found == urls[target].end())
        return -1;
    if (found->second.empty())
        return 0;
    CPlayerUtil::PreLoad(found->second, &m_preloadTaskId);
    return 0;
}

int CPlayerControl::StopPreLoad()
{
    // The task is paused; its id is kept until the next load.
    if (m_preloadTaskId != 0)
        CPlayerUtil::StopPreLoad(m_preloadTaskId);
    return 1;
}

int CPlayerControl::GetVODMovieDownloadedPercent()
{
    if (m_pLocalHost == nullptr || !m_pMovieInfo || m_pMovieInfo->PlayType != 0 || m_pMovieInfo->CanBeDownloaded != 1)
        return 0;
    return m_pLocalHost->GetDownloadedPercent(static_cast<int>(m_pMovieInfo->MovieId),
                                              static_cast<int>(m_pMovieInfo->EpisodeIndex));
}

// ---- Subtitles -------------------------------------------------------------------------------------------------------

bool CPlayerControl::NeedSubtitle() const
{
    return m_pMovieInfo && m_pMovieInfo->PlayType != 0 && m_pMovieInfo->PlayType != 1 && m_pMovieInfo->PlayType != 11;
}

int CPlayerControl::ReqOnlineSubtitle()
{
    // The answer here only tells whether the request was accepted; the subtitles come later
    // through HandOnlineSubtitles. The pump itself refuses a key shorter than two characters or a
    // title longer than 256.
    if (!m_bUseOnlineSubtitle || !m_pMovieInfo || !m_dataPump)
        return -1;
    return m_dataPump->ReqOnlineSubtitle(m_pMovieInfo->Title, m_pOnlineSubHomePath, m_pMovieInfo->SubtitleKey);
}

int CPlayerControl::PlayerPerformSubtitleHandler(int handle, subtitle_match_context_tag *)
{
    // The list is not passed on, only the handle. The main thread reads the list from the media
    // player through GetSubtitleMatchContext.
    return Post("playerPerformSubtitleHandler:", handle, 0);
}

void CPlayerControl::HandOnlineSubtitles(ONLINE_SUBTITLE_CONTEXT_S context)
{
    // Called on the data proxy's thread: the play item and the media player
    // belong to the main thread, so the answer is taken there, and dropped
    // when the controller has gone meanwhile.
    std::weak_ptr<int> alive = m_alive;
    // The context is moved into shared storage, so the posted lambda can be copied without copying
    // the subtitle texts again.
    auto shared = std::make_shared<ONLINE_SUBTITLE_CONTEXT_S>(std::move(context));
    // The lambda holds a weak reference, because a shared one would itself keep m_alive in
    // existence and the test would pass even after the controller was gone. The raw this is used
    // only after that test.
    platform::RunLoop::main().post([this, alive, shared] {
        if (alive.lock())
            OnGotOnlineSubtilte(shared.get());
    });
}

namespace {

// Copies text whole with its zero into a field; false when it does not fit,
// or holds a zero of its own (the field would end there).
template <size_t N>
bool FitWhole(char (&field)[N], const std::string &text)
{
    // One byte is kept for the closing zero, so a field of 16 takes at most 15 characters. Text is
    // refused, not cut, since a shortened address or id would name something else.
    if (text.size() >= N || text.find('\0') != std::string::npos)
        return false;
    std::memcpy(field, text.c_str(), text.size() + 1);
    return true;
}

} // namespace

int BuildOnlineSubtitleList(const ONLINE_SUBTITLE_CONTEXT_S &context, const std::string &folder,
                            subtitle_match_context_tag *list)
{
    std::memset(list, 0, sizeof *list);
    int count = 0;
    for (const ONLINE_SUBTITLE_ITEM_S &it : context.Items) {
        if (count == 10)
            break;
        // An item whose texts do not fit (or hold a zero), or whose address
        // is too short to give an extension, names nothing usable and is
        // left out.
        if (it.Surl.size() < 4)
            continue;
        // The slot is filled in place, but count moves on only when all texts fit, so the usable
        // items stay next to each other without gaps.
        subtitle_online_item &o = list->online[count];
        if (!FitWhole(o.id, it.Scid) || !FitWhole(o.url, it.Surl) ||
            !FitWhole(o.ext, it.Surl.substr(it.Surl.size() - 3)) || !FitWhole(o.name, it.Display) ||
            !FitWhole(o.folder, folder) || !FitWhole(o.id_copy, it.Scid)) {
            // Some fields may already be filled when a later one fails. Clearing the slot keeps
            // them from showing through in the next item or in an unused slot.
            std::memset(&o, 0, sizeof o);
            continue;
        }
        ++count;
    }
    list->online_count = count;
    return count;
}

void CPlayerControl::OnGotOnlineSubtilte(ONLINE_SUBTITLE_CONTEXT_S *context)
{
    if (context == nullptr)
        return;
    // The list ends with this call, which relies on the engine copying it in GiveOnlineSubtitles.
    auto list = std::make_unique<subtitle_match_context_tag>();
    BuildOnlineSubtitleList(*context, m_pOnlineSubHomePath, list.get());
    // HasOnlineSubtitle takes the service's autoload flag, not whether there are items.
    // AutomaticSubtitleChoice uses it to decide on the first online subtitle.
    if (m_pMovieInfo)
        m_pMovieInfo->HasOnlineSubtitle = context->AutoLoad;
    GiveOnlineSubtitles(list.get());
    if (m_dataPump)
        m_dataPump->cleanOnlineSubtitleArray();
    // Posted last, so the list is already with the media player when the screen reacts and asks
    // for it.
    Post("setPlayerSubtitleInfo:", CurrentHandle(), 0);
}

void CPlayerControl::GiveOnlineSubtitles(subtitle_match_context_tag *list)
{
    if (m_pMediaPlayer)
        m_pMediaPlayer->SetOnlineSubtitles(list);
}

int CPlayerControl::AutomaticSubtitleChoice(subtitle_match_context_tag *list)
{
    if (list == nullptr || !m_pMovieInfo)
        return 0;
    const _PlayerMovieInfo &item = *m_pMovieInfo;
    // Choices form one numbering: 0 is none, 1 to A the inner subtitles, A+1 to A+B the online
    // ones, and files follow. With A = 2 and B = 3, choices 1 and 2 are inner, 3 to 5 online, and
    // 6 is the first file.
    const int A = list->inner_count, B = list->online_count, C = list->name_count;
    if (A <= 0 && B <= 0 && C <= 0)
        return 0;
    int choice = 0;
    // Nothing is remembered, so the order of preference is the first inner subtitle, a file
    // matching the title, then the first online one if the service asked for autoload.
    if (item.OnlineSubtitleOption == -1 && item.SubtitleOption == -1) {
        if (A > 0) {
            choice = 1;
        } else if (C > 0) {
            choice = FixLocalSubtitle(list);
            // A setting of 0 or -1 discards the matched file, and the online subtitle may still be
            // taken below.
            const int setting = setting_get_int_value("SubTitleLoadThroughLocalKey", "iLumoSetting.xml");
            if (setting == -1 || setting == 0)
                choice = 0;
        }
        if (choice == 0 && item.HasOnlineSubtitle)
            choice = A + 1;
        return choice;
    }
    if (item.OnlineSubtitleOption != -1) {
        // A remembered online subtitle counts for nothing while online subtitles are switched off.
        // Otherwise it is numbered within its block: with A = 2, option 1 gives choice 3.
        if (!m_bUseOnlineSubtitle)
            return 0;
        choice = A + item.OnlineSubtitleOption;
    } else if (item.SubtitleOption <= A) {
        choice = item.SubtitleOption;
    } else {
        // A remembered file number does not count the online block, whose size can differ each
        // time, so B is added back. With A = 2 and B = 3, option 3 becomes choice 6.
        choice = item.SubtitleOption + (m_bUseOnlineSubtitle ? B : 0);
    }
    // A choice outside the inner and online blocks names a file: a
    // remembered file that can no longer be read gives way to the title match.
    if (choice >= 1 && choice <= A + B)
        return choice;
    if (!item.SubtitlePath.empty()) {
        // The file is opened only to learn whether it can be read and is closed at once; the media
        // player does the loading.
        if (FILE *f = std::fopen(item.SubtitlePath.c_str(), "r"))
            std::fclose(f);
        else
            choice = FixLocalSubtitle(list);
    }
    return choice;
}

int CPlayerControl::SelectPlayerMovieSubtitle(int index)
{
    if (!m_pMediaPlayer)
        return 0;
    // An index of -1 leaves the choice to the program; any other value is the screen's own pick in
    // the same numbering.
    const int choice = index == -1 ? AutomaticSubtitleChoice(GetSubtitleMatchContext()) : index;
    // Both start as -1, the mark for nothing remembered. If the media player sets neither, the
    // item goes back to automatic choice next time.
    int local = -1;
    unsigned online = static_cast<unsigned>(-1);
    std::string path;
    m_pMediaPlayer->LoadSubtitle(choice, &local, &online, path, m_bUseOnlineSubtitle);
    // What was loaded is remembered on the item, so that a later automatic choice returns to the
    // same subtitle.
    if (m_pMovieInfo) {
        m_pMovieInfo->SubtitleOption = static_cast<int16_t>(local);
        m_pMovieInfo->OnlineSubtitleOption = static_cast<int16_t>(online);
        m_pMovieInfo->SubtitlePath = path;
    }
    return choice;
}

int CPlayerControl::FixLocalSubtitle(subtitle_match_context_tag *list)
{
    if (list == nullptr || !m_pMovieInfo)
        return 0;
    const std::string &title = m_pMovieInfo->Title;
    // Only the title up to its last dot is compared: "Film.mkv" gives d = 4. A title with no dot,
    // or with its only dot at the front, is compared whole.
    size_t d = title.rfind('.');
    if (d == std::string::npos || d == 0)
        d = title.size();
    // The count is brought into 0 to 100 before it is used to index the names.
    const int C = list->name_count < 0 ? 0 : list->name_count > 100 ? 100 : list->name_count;
    for (int n = 0; n < C; ++n) {
        const char *whole = list->names[n];
        // The length is bounded by the field's size, so a name that fills its field without a
        // closing zero is not read past its end.
        const size_t length = strnlen(whole, sizeof list->names[n]);
        const char *slash = static_cast<const char *>(memrchr(whole, '/', length));
        // The comparison uses the part after the last slash. A slash in first position with no
        // other after it stays in the name.
        const char *name = slash != nullptr && slash != whole ? slash + 1 : whole;
        const size_t available = length - static_cast<size_t>(name - whole);
        // At most (the whole name's length - 4) characters; a short name copies nothing.
        size_t copy = length >= 4 ? length - 4 : 0;
        // The length minus 4 is counted from the whole path, folder included, so it can exceed
        // what follows the slash. "/sub/Film.srt" has 13 characters and asks for 9, but only 8
        // follow the slash; without a folder, "Film.srt" copies just "Film".
        if (copy > available)
            copy = available;
        // Leaves the last byte of the zero-filled buffer untouched, so strncmp finds an end.
        if (copy > 1023)
            copy = 1023;
        char buffer[1024] = {};
        std::memcpy(buffer, name, copy);
        // A prefix match, and the first hit wins: title "Film.mkv" accepts "Film.srt" as well as
        // "Film.en.srt". The number returned starts at 1 and comes after the online block when
        // that is in use: the first name with three online items gives 4.
        if (std::strncmp(buffer, title.c_str(), d) == 0)
            return n + 1 + (m_bUseOnlineSubtitle ? list->online_count : 0);
    }
    return 0;
}

subtitle_match_context_tag *CPlayerControl::GetSubtitleMatchContext()
{
    // The result is null without a media player; AutomaticSubtitleChoice and FixLocalSubtitle both
    // accept null and answer 0.
    return m_pMediaPlayer ? m_pMediaPlayer->GetSubtitleMatchContext() : nullptr;
}
