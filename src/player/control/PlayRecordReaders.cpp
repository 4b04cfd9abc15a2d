/*
 * Looks up the stored play record behind an owner number and copies its fields into plain
 * parameter structs. Each reader finds the owner's adapter, has it set its player data, and only
 * then passes that data to LMAdapterPlayerToPlayRecord for the record. A missing adapter or record
 * raises no error: the caller gets the struct with its initial values. The wifi, task and web
 * readers share one lookup and differ only in the struct they return.
 */
#include "player/control/PlayRecordReaders.h"

#include "player/control/PlayerAdapter.h"
#include "player/control/PlayerUtil.h"
#include "service/MediaRecord/LMCDataRecord.h"
#include "service/Player/LMAdapterPlayerToPlayRecord.h"

namespace {

// Null both for an unknown owner and for one whose object is not a PlayerAdapter, so callers need
// a single check.
std::shared_ptr<PlayerAdapter> AdapterOf(int owner)
{
    return std::dynamic_pointer_cast<PlayerAdapter>(PlayerOwners::Find(owner));
}

// A value of another type reads as an empty string.
std::string TextOf(const platform::Value &v)
{
    return v.isString() ? v.stringValue() : std::string();
}

// The stored file record of the owner's play data, or null.
std::shared_ptr<LMCDataRecordWifi> WifiRecord(int owner)
{
    const auto adapter = AdapterOf(owner);
    if (!adapter)
        return nullptr;
    adapter->setPlayerDataForWifiLocalWithMovieInfo();
    return std::dynamic_pointer_cast<LMCDataRecordWifi>(
        LMAdapterPlayerToPlayRecord::playRecordLocalWifiWithPlayerData(adapter->playerData()));
}

template <class Record>
Record FileRecord(int owner)
{
    Record r;
    // Set before the lookup so that both options are -1 when there is no record; the online option
    // is not written again and stays -1 even when one is found.
    r.OnlineSubtitleOption = static_cast<decltype(r.OnlineSubtitleOption)>(-1);
    r.SubtitleOption = static_cast<decltype(r.SubtitleOption)>(-1);
    const auto record = WifiRecord(owner);
    if (!record)
        return r;
    r.PlaySecond = static_cast<int>(record->movieTiming().intValue());
    // Keeps only the low 16 bits: a stored -1 becomes 65535 before the cast to the field's type.
    r.SubtitleOption = static_cast<decltype(r.SubtitleOption)>(static_cast<uint16_t>(record->subtitleOption().intValue()));
    r.SubtitlePath = TextOf(record->subtitlePath());
    r.Finished = record->isFinished().boolValue();
    return r;
}

} // namespace

VodHistoryParams getOnlinePlayRecord(int owner)
{
    VodHistoryParams r;
    const auto adapter = AdapterOf(owner);
    if (!adapter)
        return r;
    // Must run before playerData() is read below, since the record is looked up from that data.
    adapter->setPlayDataVodInfoWithMovieInfo();
    const auto record = std::dynamic_pointer_cast<LMCDataRecordOnline>(
        LMAdapterPlayerToPlayRecord::playRecordOnlineWithPlayerData(adapter->playerData()));
    if (!record)
        return r;
    r.MovieId = static_cast<uint32_t>(record->movieID().intValue());
    r.EpisodeIndex = static_cast<int>(static_cast<uint32_t>(record->episodeIndex().intValue()));
    const int64_t part = record->partIndex().intValue();
    // A negative part reads as part 0, so a stored -1 gives 0; getLocalVodPlayRecord has no such
    // clamp.
    r.PartIndex = part < 0 ? 0 : static_cast<int>(part);
    r.PlaySecond = static_cast<int>(record->movieTiming().intValue());
    r.Finished = record->isFinished().boolValue();
    return r;
}

VodLocalHistoryParams getLocalVodPlayRecord(int owner)
{
    VodLocalHistoryParams r;
    const auto adapter = AdapterOf(owner);
    if (!adapter)
        return r;
    adapter->setPlayDataVodInfoWithMovieInfo();
    const auto record = std::dynamic_pointer_cast<LMCDataRecordVodLocal>(
        LMAdapterPlayerToPlayRecord::playRecordLocalVodWithPlayerData(adapter->playerData()));
    if (!record)
        return r;
    r.PartIndex = static_cast<int>(record->partIndex().intValue());
    r.PlaySecond = static_cast<int>(record->movieTiming().intValue());
    r.Finished = record->isFinished().boolValue();
    return r;
}

FileLocalHistoryParams getWifiLocalPlayRecord(int owner)
{
    return FileRecord<FileLocalHistoryParams>(owner);
}

TaskLocalHistoryParams getTaskLocalPlayRecord(int owner)
{
    return FileRecord<TaskLocalHistoryParams>(owner);
}

WebLocalHistoryParams getWebLocalPlayRecord(int owner)
{
    return FileRecord<WebLocalHistoryParams>(owner);
}
