/*
 * Turns a player's current state into play-history records and finds the stored record for a
 * player again. The general add call and the three lookups go through a replaceable door. The
 * default door picks a builder by play type, and that builder fills a record and hands it to
 * LMLogicPlayRecord. Calling a builder directly skips the door. Removals also bypass it and are
 * moved to the main thread, whereas adds and lookups run on the caller's thread, so callers must
 * already be on the main one.
 */
#include "service/Player/LMAdapterPlayerToPlayRecord.h"

#include <mutex>

#include "platform/foundation/run_loop.h"
#include "service/Basic/LMDefinePublicDataDefModule.h"
#include "service/Basic/NSString+Utilities.h"
#include "service/MediaRecord/LMCDataRecord.h"
#include "service/MediaRecord/LMLogicPlayRecord.h"
#include "service/Player/LMDataPlayer.h"

using platform::ObjectPtr;
using platform::Value;

namespace {

// Missing text becomes an empty Value, which keeps it distinct from a present but empty string.
Value textValue(const std::optional<std::string> &text) { return text ? Value(*text) : Value(); }

// Key of a Wi-Fi record, used both for storing and for finding, so the two must keep building it
// here. The parts are joined without a separator: "/a/" and "b.mp4" give "/a/b.mp4", while "/a"
// would give "/ab.mp4". A missing part counts as empty.
std::string wifiPathOf(const LMDataPlayLocalInfo &info) {
    return info.localPath().value_or("") + info.title().value_or("");
}

// The play history's logic.
class StoreDoor : public LMPlayRecordDoor {
public:
    // The player is dereferenced unchecked here and in the lookups below; the public functions
    // drop null players before they reach the door.
    void addNewOrUpdatePlayRecord(const std::shared_ptr<LMDataPlayer> &player, uint32_t movieTiming) override {
        switch (player->playType()) {
        case 0: LMAdapterPlayerToPlayRecord::addNewOrUpdateOnlinePlayRecordWithPlayerData(player, movieTiming); break;
        case 1: LMAdapterPlayerToPlayRecord::addNewOrUpdateLocalVodPlayRecordWithPlayerData(player, movieTiming); break;
        case 2:
        case 4:
        case 10: LMAdapterPlayerToPlayRecord::addNewOrUpdateLocalWifiPlayRecordWithPlayerData(player, movieTiming); break;
        // Any other play type leaves no history.
        default: break;
        }
    }
    ObjectPtr playRecordOnline(const std::shared_ptr<LMDataPlayer> &player) override {
        return LMLogicPlayRecord::sharedInstance()->queryOnlineMovieInfoByMovieID(
            Value(player->playVodInfo()->movieID()));
    }
    // Downloads are keyed by movie ID and episode index together, so each episode has its own
    // record, unlike the online lookup, which uses the movie ID alone.
    ObjectPtr playRecordLocalVod(const std::shared_ptr<LMDataPlayer> &player) override {
        const auto &vod = player->playVodInfo();
        return LMLogicPlayRecord::sharedInstance()->queryVodLocalMovieInfoByMovieID(Value(vod->movieID()),
                                                                                    Value(vod->episodeIndex()));
    }
    ObjectPtr playRecordLocalWifi(const std::shared_ptr<LMDataPlayer> &player) override {
        return LMLogicPlayRecord::sharedInstance()->queryWifiMovieInfoByMoviePath(
            Value(wifiPathOf(*player->playLocalInfo())));
    }
};

// Guards the g_door pointer only; calls on the door itself run after the lock is released.
std::mutex g_lock;
std::shared_ptr<LMPlayRecordDoor> g_door;

// Creates the default door on first use, and again after setDoor was given null. Returning a
// shared_ptr copy keeps a door alive through a running call even if setDoor replaces it meanwhile.
std::shared_ptr<LMPlayRecordDoor> door() {
    std::lock_guard<std::mutex> guard(g_lock);
    if (!g_door) g_door = std::make_shared<StoreDoor>();
    return g_door;
}

} // namespace

void LMAdapterPlayerToPlayRecord::setDoor(std::shared_ptr<LMPlayRecordDoor> d) {
    std::lock_guard<std::mutex> guard(g_lock);
    g_door = std::move(d);
}

void LMAdapterPlayerToPlayRecord::addNewOrUpdatePlayRecordWithPlayerData(const std::shared_ptr<LMDataPlayer> &player,
                                                                         uint32_t movieTiming) {
    if (player) door()->addNewOrUpdatePlayRecord(player, movieTiming);
}

void LMAdapterPlayerToPlayRecord::addNewOrUpdateOnlinePlayRecordWithPlayerData(
    const std::shared_ptr<LMDataPlayer> &player, uint32_t movieTiming) {
    if (!player) return;
    const auto &vod = player->playVodInfo();
    // Type 100 is still recorded, 101 and above are not.
    if (vod->movieType() > 100) return;
    auto record = LMCDataRecordOnline::newEntityWith(Value(vod->movieID()));
    if (!record) return;
    record->setMovieID(Value(vod->movieID()));
    record->setMovieType(textValue(LMDefinePublicDataDefModule::convertToModuleNameWithMovieType(vod->movieType())));
    record->setViewType(textValue(LMDefinePublicDataDefModule::convertToVideoTypeWithMovieType(vod->movieType())));
    // Episode and part are data of the record, not part of its key, so they have to be set on
    // every update to follow the playback.
    record->setSubMovieID(Value(vod->episodeID()));
    record->setEpisodeIndex(Value(vod->episodeIndex()));
    record->setPartIndex(Value(vod->partIndex()));
    record->setMovieTiming(Value(movieTiming));
    record->setMovieTitle(textValue(vod->title()));
    record->setPlayURL(textValue(vod->playURL()));
    record->setMovieLength(Value(vod->playLength()));
    // Receives the episode's title text unchanged, so the content need not be a date.
    record->setDateOnShow(textValue(vod->episodeTitle()));
    record->setPosterURL(textValue(vod->postURL()));
    record->setCharge(Value(vod->isVIP() ? 1 : 0));
    // False asks for no notification; the other two builders pass the same.
    LMLogicPlayRecord::sharedInstance()->addOnlineRecordToPlayRecord(record, false);
}

void LMAdapterPlayerToPlayRecord::addNewOrUpdateLocalVodPlayRecordWithPlayerData(
    const std::shared_ptr<LMDataPlayer> &player, uint32_t movieTiming) {
    if (!player) return;
    const auto &vod = player->playVodInfo();
    auto record = LMCDataRecordVodLocal::newEntityWith(Value(vod->movieID()), Value(vod->episodeIndex()));
    if (!record) return;
    record->setMovieID(Value(vod->movieID()));
    record->setEpisodeIndex(Value(vod->episodeIndex()));
    record->setPartIndex(Value(vod->partIndex()));
    record->setMovieTiming(Value(movieTiming));
    record->setMovieTitle(textValue(vod->title()));
    record->setMovieLength(Value(vod->playLength()));
    LMLogicPlayRecord::sharedInstance()->addLocalRecordToPlayRecord(record, false);
}

void LMAdapterPlayerToPlayRecord::addNewOrUpdateLocalWifiPlayRecordWithPlayerData(
    const std::shared_ptr<LMDataPlayer> &player, uint32_t movieTiming) {
    if (!player) return;
    const auto &local = player->playLocalInfo();
    const std::string path = wifiPathOf(*local);
    auto record = LMCDataRecordWifi::newEntityWith(Value(path));
    if (!record) return;
    record->setMoviePath(Value(path));
    record->setMovieTiming(Value(movieTiming));
    record->setMovieTitle(textValue(local->title()));
    // Packs two options into one number: the online one in the upper 16 bits, the other in the
    // lower. Online 2 and local 3 give 0x00020003, or 131075. The mask cuts the online value to 16
    // bits before the shift; the lower value is not masked, so it must fit 16 bits for both to be
    // read back.
    const uint32_t option = ((static_cast<uint32_t>(local->onlineSubtitleOption()) & 0xFFFFu) << 16) |
                            static_cast<uint32_t>(local->subtitleOption());
    record->setSubtitleOption(Value(option));
    record->setSubtitlePath(textValue(local->subtitlePath()));
    record->setMovieLength(Value(local->playLength()));
    LMLogicPlayRecord::sharedInstance()->addWifiRecordToPlayRecord(record, false);
}

ObjectPtr LMAdapterPlayerToPlayRecord::playRecordOnlineWithPlayerData(const std::shared_ptr<LMDataPlayer> &player) {
    return player ? door()->playRecordOnline(player) : nullptr;
}

ObjectPtr LMAdapterPlayerToPlayRecord::playRecordLocalVodWithPlayerData(const std::shared_ptr<LMDataPlayer> &player) {
    return player ? door()->playRecordLocalVod(player) : nullptr;
}

ObjectPtr LMAdapterPlayerToPlayRecord::playRecordLocalWifiWithPlayerData(const std::shared_ptr<LMDataPlayer> &player) {
    return player ? door()->playRecordLocalWifi(player) : nullptr;
}

namespace {
// Runs fn at once on the main thread, otherwise queues it there and returns before it has run.
// Callers on other threads therefore can't count on the record being gone when the removal
// returns.
void onMainThread(std::function<void()> fn) {
    if (platform::RunLoop::isMainThread()) fn();
    else platform::RunLoop::main().post(std::move(fn));
}
} // namespace

void LMAdapterLocalToPlayRecord::removeLocalVodPlayRecordWithMovieID(int32_t movieID, int32_t episodeIndex) {
    onMainThread([movieID, episodeIndex] {
        LMLogicPlayRecord::sharedInstance()->deleteVodLocalRecordByMovieID(Value(movieID), Value(episodeIndex));
    });
}

void LMAdapterLocalToPlayRecord::removeLocalWifiPlayRecordWithMoviePath(const Value &moviePath) {
    // Rejected values are dropped here, before anything is queued.
    if (!isStringWithObject(moviePath)) return;
    // The path is captured by copy because the caller's reference may have ended when a queued
    // block runs. It must equal the joined path and title under which the record was stored.
    onMainThread([moviePath] { LMLogicPlayRecord::sharedInstance()->deleteWifiRecordByMoviePath(moviePath); });
}
