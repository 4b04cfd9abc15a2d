#include "service/Player/LMAdapterPlayerToPlayRecord.h"

#include <mutex>

namespace {

// Stores nothing and finds no record.
class EmptyDoor : public LMPlayRecordDoor {
public:
    void addNewOrUpdatePlayRecord(const std::shared_ptr<LMDataPlayer> &, uint32_t) override {}
    platform::ObjectPtr playRecordOnline(const std::shared_ptr<LMDataPlayer> &) override { return nullptr; }
    platform::ObjectPtr playRecordLocalVod(const std::shared_ptr<LMDataPlayer> &) override { return nullptr; }
    platform::ObjectPtr playRecordLocalWifi(const std::shared_ptr<LMDataPlayer> &) override { return nullptr; }
};

std::mutex g_lock;
std::shared_ptr<LMPlayRecordDoor> g_door;

std::shared_ptr<LMPlayRecordDoor> door()
{
    std::lock_guard<std::mutex> guard(g_lock);
    if (!g_door)
        g_door = std::make_shared<EmptyDoor>();
    return g_door;
}

} // namespace

void LMAdapterPlayerToPlayRecord::setDoor(std::shared_ptr<LMPlayRecordDoor> d)
{
    std::lock_guard<std::mutex> guard(g_lock);
    g_door = std::move(d);
}

void LMAdapterPlayerToPlayRecord::addNewOrUpdatePlayRecordWithPlayerData(const std::shared_ptr<LMDataPlayer> &player,
                                                                         uint32_t movieTiming)
{
    door()->addNewOrUpdatePlayRecord(player, movieTiming);
}

platform::ObjectPtr LMAdapterPlayerToPlayRecord::playRecordOnlineWithPlayerData(
    const std::shared_ptr<LMDataPlayer> &player)
{
    return player ? door()->playRecordOnline(player) : nullptr;
}

platform::ObjectPtr LMAdapterPlayerToPlayRecord::playRecordLocalVodWithPlayerData(
    const std::shared_ptr<LMDataPlayer> &player)
{
    return player ? door()->playRecordLocalVod(player) : nullptr;
}

platform::ObjectPtr LMAdapterPlayerToPlayRecord::playRecordLocalWifiWithPlayerData(
    const std::shared_ptr<LMDataPlayer> &player)
{
    return player ? door()->playRecordLocalWifi(player) : nullptr;
}
