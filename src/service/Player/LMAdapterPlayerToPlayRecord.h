// The play-record door of the player: it stores the play position of a
// playback and finds the stored record of one. The stored records are the
// play-record service's; until that service is wired to this door the door
// stores nothing and finds no record. Tests put a door of their own in.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/foundation/object.h"

class LMDataPlayer;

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
    static void addNewOrUpdatePlayRecordWithPlayerData(const std::shared_ptr<LMDataPlayer> &player,
                                                       uint32_t movieTiming);
    static platform::ObjectPtr playRecordOnlineWithPlayerData(const std::shared_ptr<LMDataPlayer> &player);
    static platform::ObjectPtr playRecordLocalVodWithPlayerData(const std::shared_ptr<LMDataPlayer> &player);
    static platform::ObjectPtr playRecordLocalWifiWithPlayerData(const std::shared_ptr<LMDataPlayer> &player);

    // Replaces the door (null: the one that stores nothing).
    static void setDoor(std::shared_ptr<LMPlayRecordDoor> door);
};
