// The player's door to the play history (LMAdapterPlayerToPlayRecord): it
// turns a playback request and a play position into the play record of the
// right kind and finds the stored record of a playback so that the player
// can resume. The local-media logic's door (LMAdapterLocalToPlayRecord)
// removes the record of a downloaded episode or of a received file when
// that task or file is removed.
//
// Play types: 0 an online title, 1 a downloaded episode, 2, 4 and 10 a file
// received over Wi-Fi; any other records nothing, and so does an online
// title whose movie type is above 100.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/foundation/object.h"
#include "platform/foundation/value.h"

class LMDataPlayer;

// What the player's door does behind its class methods: the play history's
// logic, or (in the player's tests) a door of their own.
class LMPlayRecordDoor {
public:
    virtual ~LMPlayRecordDoor() = default;
    virtual void addNewOrUpdatePlayRecord(const std::shared_ptr<LMDataPlayer> &player, uint32_t movieTiming) = 0;
    // The stored record (an LMCDataRecordOnline, LMCDataRecordVodLocal or
    // LMCDataRecordWifi), or null.
    virtual platform::ObjectPtr playRecordOnline(const std::shared_ptr<LMDataPlayer> &player) = 0;
    virtual platform::ObjectPtr playRecordLocalVod(const std::shared_ptr<LMDataPlayer> &player) = 0;
    virtual platform::ObjectPtr playRecordLocalWifi(const std::shared_ptr<LMDataPlayer> &player) = 0;
};

class LMAdapterPlayerToPlayRecord {
public:
    // Dispatches by play type (see above); nil player data records nothing.
    static void addNewOrUpdatePlayRecordWithPlayerData(const std::shared_ptr<LMDataPlayer> &player,
                                                       uint32_t movieTiming);
    static void addNewOrUpdateOnlinePlayRecordWithPlayerData(const std::shared_ptr<LMDataPlayer> &player,
                                                             uint32_t movieTiming);
    static void addNewOrUpdateLocalVodPlayRecordWithPlayerData(const std::shared_ptr<LMDataPlayer> &player,
                                                               uint32_t movieTiming);
    // The path is the local path followed directly by the title.
    static void addNewOrUpdateLocalWifiPlayRecordWithPlayerData(const std::shared_ptr<LMDataPlayer> &player,
                                                                uint32_t movieTiming);
    // The stored record of the playback, or null (also for nil player data).
    static platform::ObjectPtr playRecordOnlineWithPlayerData(const std::shared_ptr<LMDataPlayer> &player);
    static platform::ObjectPtr playRecordLocalVodWithPlayerData(const std::shared_ptr<LMDataPlayer> &player);
    static platform::ObjectPtr playRecordLocalWifiWithPlayerData(const std::shared_ptr<LMDataPlayer> &player);

    // Replaces the door (null: the play history's logic again).
    static void setDoor(std::shared_ptr<LMPlayRecordDoor> door);
};

class LMAdapterLocalToPlayRecord {
public:
    // Removals may arrive on any thread: off the main thread they are posted
    // to the main thread (not waited for), where the store is used.
    static void removeLocalVodPlayRecordWithMovieID(int32_t movieID, int32_t episodeIndex);
    // Only for a text of at least one character.
    static void removeLocalWifiPlayRecordWithMoviePath(const platform::Value &moviePath);
};
