// The episode a detail page starts with, from the play history kept by the
// play-record store: a finished bookmark, a bookmark beyond the episode
// list resolved by its sub id (a trailer, or episode 0), a television show
// opened from the history by its record's sub id; and the player's reports.
#include <gtest/gtest.h>

#include "detail_world.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/PlayerLayer.h"
#include "service/MediaRecord/LMCDataRecord.h"
#include "service/MediaRecord/LMLogicPlayRecord.h"
#include "service/Player/LMAdapterPlayerToPlayRecord.h"
#include "service/Player/LMDataPlayer.h"
#include "service/Player/LMLogicPlayer.h"

using namespace detail_test;
using platform::Value;

namespace {

class DetailBookmark : public DetailSuite {
protected:
    // A play record of the series 3004 at an episode index and sub id.
    static void seed(uint32_t episodeIndex, uint32_t subId, bool finished) {
        auto player = std::make_shared<LMDataPlayer>();
        player->setPlayType(0);
        auto vod = player->playVodInfo();
        vod->setMovieID(3004);
        vod->setMovieType(2);
        vod->setTitle("长街往事");
        vod->setEpisodeID(subId);
        vod->setEpisodeIndex(episodeIndex);
        vod->setPlayLength(100);
        LMAdapterPlayerToPlayRecord::addNewOrUpdatePlayRecordWithPlayerData(player, finished ? 100 : 10);
        auto record = std::dynamic_pointer_cast<LMCDataRecordOnline>(
            LMAdapterPlayerToPlayRecord::playRecordOnlineWithPlayerData(player));
        ASSERT_TRUE(record);
        record->setIsFinished(Value(finished ? 1 : 0));
    }
    static std::shared_ptr<LMDataPlayer> runningRequest() {
        auto layer = AppDelegate::shared()->objPlayerLayer();
        return layer && layer->playerLogic() ? layer->playerLogic()->playerData() : nullptr;
    }
};

TEST_F(DetailBookmark, ThePageStartsWithTheBookmarkedEpisode) {
    struct Row {
        const char *name;
        uint32_t index, subId;
        bool finished;
        int expected;
    } rows[] = {
        {"episode 5, finished", 5, 30045, true, 5},
        {"beyond the list, a trailer's sub id", 20, 30053, false, 13},
        {"beyond the list, an unknown sub id", 20, 99999, false, 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        LMLogicPlayRecord::sharedInstance()->deleteAllPlayRecords();
        seed(r.index, r.subId, r.finished);
        auto page = open(3004, 2);
        ASSERT_TRUE(page);
        EXPECT_EQ(page->playingEpisodeIndex(), r.expected);
        EXPECT_EQ(page->episodePlayFinished(), r.finished);
        auto request = runningRequest();
        ASSERT_TRUE(request);
        EXPECT_EQ(request->playVodInfo()->episodeIndex(), static_cast<uint32_t>(r.expected));
        close(presenter_);
    }
    LMLogicPlayRecord::sharedInstance()->deleteAllPlayRecords();
}

TEST_F(DetailBookmark, ATelevisionShowFromTheHistoryStartsWithItsRecordsEpisode) {
    auto presenter = VideoDetail::create();
    presenter->setSource(6);
    presenter->setSubIDForHistory(30375); // the variety show's position 5
    presenter->showVideoDetailWithMovieData(record(3007, 3), nullptr);
    presenter_ = presenter;
    auto page = presenter->page();
    ASSERT_TRUE(page);
    ASSERT_TRUE(waitFor([&] { return page->episodeCount() > 0; }));
    settle();
    EXPECT_EQ(page->playingEpisodeIndex(), 5);
}

TEST_F(DetailBookmark, ThePlayersReportsMoveTheMarkUnlessTheyRepeatItOrAnAdvertisementPlays) {
    auto page = open(3007, 3);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->playingEpisodeIndex(), 17);
    struct Row {
        int reported, ad, expected;
    } rows[] = {{3, 0, 3}, {3, 0, 3}, {8, 1, 3}, {0, 0, 17}, {6, 0, 6}};
    for (const Row &r : rows) {
        page->onPlayerUpdateCurrentPlayInfo(Value(platform::Array{Value(r.reported), Value(r.ad)}));
        EXPECT_EQ(page->playingEpisodeIndex(), r.expected) << r.reported << " " << r.ad;
    }
    // The year tab follows the playing issue.
    EXPECT_EQ(page->episodeSegment->selectedSegmentIndex(), 1);
}

} // namespace
