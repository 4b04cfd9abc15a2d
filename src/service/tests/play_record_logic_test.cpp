// The play-record logic, its adapters and the cloud synchronisation, end to
// end: the real store in the sandbox and the fake cloud service.
#include <gtest/gtest.h>

#include <thread>

#include "cloud_fixture.h"
#include "service/MediaRecord/LMLogicPlayRecord.h"
#include "service/Player/LMAdapterPlayerToPlayRecord.h"
#include "service/Player/LMDataPlayer.h"

using namespace platform;
using namespace service_test;

namespace {

// Sends made-up player data through the player adapter, or calls the play-record logic directly,
// and checks what ends up in the store, which requests reach the fake cloud service and which
// notifications are posted. The builders make data for online titles, received files and
// downloaded episodes, while stored() puts a record straight into the master context. Store, list
// state, login and cloud scenario are shared, so a test sets them up before the call it checks.
// Cloud answers are handled while the main run loop turns, so tests wait with turnUntil for a
// notification before they read the outcome.
std::shared_ptr<LMDataPlayer> onlinePlayer(uint32_t movieID, uint32_t movieType = 2, uint32_t length = 100) {
    auto player = std::make_shared<LMDataPlayer>();
    player->setPlayType(0);
    auto vod = player->playVodInfo();
    vod->setMovieID(movieID);
    vod->setMovieType(movieType);
    vod->setTitle("Title " + std::to_string(movieID));
    // The episode id is ten times the movie id, so for movie 5 a record must show 50 as
    // subMovieID, a value that cannot be mistaken for the movie id.
    vod->setEpisodeID(movieID * 10);
    vod->setEpisodeIndex(3);
    vod->setPartIndex(1);
    vod->setPlayLength(length);
    vod->setEpisodeTitle("12");
    vod->setPlayURL("http://play/" + std::to_string(movieID));
    vod->setPostURL("http://poster/" + std::to_string(movieID));
    vod->setVIP(true);
    return player;
}

// The record's path is localPath and title joined with no separator added, so "/a/b/" and "/a/b"
// lead to different records. Play types 2, 4 and 10 are tested with this builder.
std::shared_ptr<LMDataPlayer> wifiPlayer(const std::string &localPath, const std::string &title, uint32_t playType = 2) {
    auto player = std::make_shared<LMDataPlayer>();
    player->setPlayType(playType);
    auto local = player->playLocalInfo();
    local->setLocalPath(localPath);
    local->setTitle(title);
    local->setPlayLength(50);
    // Both subtitle options end up in one number of the record: the online option 1 in the upper
    // half and this 2 in the lower, 1 * 65536 + 2 = 65538.
    local->setSubtitleOption(2);
    local->setOnlineSubtitleOption(1);
    local->setSubtitlePath("/subs/a.srt");
    return player;
}

// A downloaded episode is found by its movie id together with its episode index, so both are
// parameters here.
std::shared_ptr<LMDataPlayer> vodPlayer(uint32_t movieID, uint32_t episodeIndex) {
    auto player = std::make_shared<LMDataPlayer>();
    player->setPlayType(1);
    auto vod = player->playVodInfo();
    vod->setMovieID(movieID);
    vod->setEpisodeIndex(episodeIndex);
    vod->setTitle("Local");
    vod->setPlayLength(80);
    return player;
}

class PlayRecordLogic : public PlayRecordWorld {
protected:
    void SetUp() override {
        PlayRecordWorld::SetUp();
        // The door is static state of the adapter and would outlive a test, so each test starts
        // with none set.
        LMAdapterPlayerToPlayRecord::setDoor(nullptr);
        logic = LMLogicPlayRecord::sharedInstance();
    }
    // An online record stored directly (as a merged or waiting record).
    std::shared_ptr<LMCDataRecordOnline> stored(int64_t movieID, bool uploaded, const char *viewType = "long",
                                                int64_t playTime = 1000) {
        // The insert goes past the logic, so it sends no report and posts none of the
        // notifications that the tests count.
        auto r = master->insertNewObject<LMCDataRecordOnline>("LMCDataRecordOnline");
        r->setMovieID(Value(movieID));
        r->setMovieTitle(Value("T" + std::to_string(movieID)));
        r->setViewType(Value(viewType));
        r->setLocation(Value(1));
        r->setPlayType(Value(0));
        r->setPlayTime(Value(playTime));
        r->setMovieTiming(Value(10));
        // This flag decides how the synchronisation treats the record: false means it still waits
        // for a report, true that the cloud already has it.
        r->setUpload(Value(uploaded));
        helper->saveMasterContext();
        return r;
    }
    std::shared_ptr<LMLogicPlayRecord> logic;
};

} // namespace

// Both calls carry movie id 5, so the second finds the first one's record and only moves its
// position from 30 to 45.
TEST_F(PlayRecordLogic, PlayingATitleTwiceKeepsOneRecord) {
    NotificationRecorder added(kLMLogicPlayRecordDidFinishAddMediaRecord);
    LMAdapterPlayerToPlayRecord::addNewOrUpdatePlayRecordWithPlayerData(onlinePlayer(5), 30);
    LMAdapterPlayerToPlayRecord::addNewOrUpdatePlayRecordWithPlayerData(onlinePlayer(5), 45);
    const auto records = onlineRecords();
    ASSERT_EQ(records.size(), 1u);
    const auto &r = records[0];
    EXPECT_EQ(r->movieTiming(), Value(45));
    EXPECT_EQ(r->movieType(), Value("teleplay"));
    EXPECT_EQ(r->viewType(), Value("long"));
    EXPECT_EQ(r->subMovieID(), Value(50));
    EXPECT_EQ(r->charge(), Value(1));
    EXPECT_EQ(r->deviceType(), Value("iPad"));
    EXPECT_EQ(r->chapterName(), Value("第12集"));
    EXPECT_EQ(r->dateOnShow(), Value("1970-01-01"));
    // Without a member: waiting, flagged, announced with no object.
    EXPECT_EQ(r->upload().boolValue(), false);
    EXPECT_TRUE(state->uploadFailed());
    // One notification comes per call and not per record, so two are counted although a single
    // record remains.
    ASSERT_EQ(added.count(), 2u);
    EXPECT_EQ(added.objects[0], nullptr);
    EXPECT_TRUE(cloud.requests().empty());
    // The found record is what the player resumes from.
    auto found = LMAdapterPlayerToPlayRecord::playRecordOnlineWithPlayerData(onlinePlayer(5));
    // The very same object is expected, not an equal copy: the context hands out one object per
    // record.
    EXPECT_EQ(found, r);
    EXPECT_EQ(LMAdapterPlayerToPlayRecord::playRecordOnlineWithPlayerData(nullptr), nullptr);
}

TEST_F(PlayRecordLogic, EpisodeLabelAndFinishedTables) {
    // The episode title decides which fields are filled. A number gives a chapter and the date
    // 1970-01-01, a date fills only the date, other text only the chapter, and an empty or absent
    // title neither.
    struct Label {
        const char *episodeTitle; // nullptr: none
        Value chapter;
        Value date;
    } labels[] = {
        {"12", Value("第12集"), Value("1970-01-01")},
        {"2013-05-01", Value(), Value("2013-05-01")},
        {"Finale", Value("Finale"), Value()},
        {"", Value(), Value()},
        {nullptr, Value(), Value()},
    };
    // Each label gets a movie id of its own, 101 to 105, so a chapter or date left by an earlier
    // label cannot hide a field that was not set.
    uint32_t id = 100;
    for (const Label &l : labels) {
        auto player = onlinePlayer(++id);
        if (l.episodeTitle) player->playVodInfo()->setEpisodeTitle(std::string(l.episodeTitle));
        else player->playVodInfo()->setEpisodeTitle(std::nullopt);
        LMAdapterPlayerToPlayRecord::addNewOrUpdatePlayRecordWithPlayerData(player, 1);
        auto r = logic->queryOnlineMovieInfoByMovieID(Value(id));
        ASSERT_TRUE(r);
        EXPECT_EQ(r->chapterName(), l.chapter) << (l.episodeTitle ? l.episodeTitle : "nil");
        EXPECT_EQ(r->dateOnShow(), l.date) << (l.episodeTitle ? l.episodeTitle : "nil");
    }
    // With a length of 100, position 100 counts as finished and 99 does not. Both calls update the
    // record of movie 200, so this also shows the mark being taken back.
    for (uint32_t position : {100u, 99u}) {
        LMAdapterPlayerToPlayRecord::addNewOrUpdatePlayRecordWithPlayerData(onlinePlayer(200, 2, 100), position);
        EXPECT_EQ(logic->queryOnlineMovieInfoByMovieID(Value(200))->isFinished(), Value(position == 100 ? 1 : 0));
    }
}

TEST_F(PlayRecordLogic, DispatchByPlayTypeAndMovieType) {
    // The player data holds both a local path and a movie id, so it is the play type, and not a
    // missing key, that keeps these calls from making a record.
    for (uint32_t type : {3u, 5u, 6u, 7u, 8u, 9u, 11u}) {
        auto player = wifiPlayer("/a/", "x.mp4", type);
        player->playVodInfo()->setMovieID(9);
        LMAdapterPlayerToPlayRecord::addNewOrUpdatePlayRecordWithPlayerData(player, 5);
    }
    EXPECT_EQ(count("LMCDataRecord"), 0u) << "no record for the other play types";
    for (uint32_t movieType : {101u, 102u, 103u})
        LMAdapterPlayerToPlayRecord::addNewOrUpdatePlayRecordWithPlayerData(onlinePlayer(300 + movieType, movieType), 5);
    EXPECT_EQ(count("LMCDataRecord"), 0u) << "short videos, entertainment and music record nothing";
    // Movie type 100 under the same play type is recorded, which shows that the three types above
    // are left out one by one and not as a whole range from 100.
    LMAdapterPlayerToPlayRecord::addNewOrUpdatePlayRecordWithPlayerData(onlinePlayer(400, 100), 5);
    EXPECT_EQ(count("LMCDataRecordOnline"), 1u);

    NotificationRecorder wifi(kLMLogicPlayRecordDidFinishAddWifiRecord), local(kLMLogicPlayRecordDidFinishAddNimboRecord);
    // Play types 2, 4 and 10 all make Wi-Fi records. The first and third call share the path
    // /a/b/c.mp4, so three notifications are counted but only two records.
    LMAdapterPlayerToPlayRecord::addNewOrUpdatePlayRecordWithPlayerData(wifiPlayer("/a/b/", "c.mp4", 2), 7);
    LMAdapterPlayerToPlayRecord::addNewOrUpdatePlayRecordWithPlayerData(wifiPlayer("/a/b", "c.mp4", 4), 8);
    LMAdapterPlayerToPlayRecord::addNewOrUpdatePlayRecordWithPlayerData(wifiPlayer("/a/b/", "c.mp4", 10), 9);
    LMAdapterPlayerToPlayRecord::addNewOrUpdatePlayRecordWithPlayerData(vodPlayer(12, 4), 11);
    EXPECT_EQ(wifi.count(), 3u);
    EXPECT_EQ(local.count(), 1u);
    EXPECT_EQ(count("LMCDataRecordWifi"), 2u);
    auto first = std::dynamic_pointer_cast<LMCDataRecordWifi>(
        LMAdapterPlayerToPlayRecord::playRecordLocalWifiWithPlayerData(wifiPlayer("/a/b/", "c.mp4")));
    ASSERT_TRUE(first);
    EXPECT_EQ(first->moviePath(), Value("/a/b/c.mp4"));
    // The value of the third call, which replaced the 7 of the first.
    EXPECT_EQ(first->movieTiming(), Value(9));
    EXPECT_EQ(first->subtitleOption(), Value(65538));
    EXPECT_EQ(first->subtitlePath(), Value("/subs/a.srt"));
    // The last update of this record came with play type 10, yet 2 is what it holds.
    EXPECT_EQ(first->playType(), Value(2));
    auto second = std::dynamic_pointer_cast<LMCDataRecordWifi>(
        LMAdapterPlayerToPlayRecord::playRecordLocalWifiWithPlayerData(wifiPlayer("/a/b", "c.mp4")));
    ASSERT_TRUE(second);
    EXPECT_EQ(second->moviePath(), Value("/a/bc.mp4"));
    auto vod = std::dynamic_pointer_cast<LMCDataRecordVodLocal>(
        LMAdapterPlayerToPlayRecord::playRecordLocalVodWithPlayerData(vodPlayer(12, 4)));
    ASSERT_TRUE(vod);
    EXPECT_EQ(vod->movieTiming(), Value(11));
    EXPECT_EQ(vod->playType(), Value(1));
    // The movie id matches but the episode index does not, so nothing is found: both parts of the
    // key count.
    EXPECT_FALSE(LMAdapterPlayerToPlayRecord::playRecordLocalVodWithPlayerData(vodPlayer(12, 5)));

    // Both keys belong to records that exist, so the empty results come from play types 3 and 11
    // alone, which have no record kind behind them.
    EXPECT_FALSE(logic->queryMovieInfoByPlayType(3, Value(12), Value(4)));
    EXPECT_FALSE(logic->queryMovieInfoByPlayType(11, Value("/a/b/c.mp4"), Value()));
    EXPECT_EQ(logic->queryMovieInfoByPlayType(1, Value(12), Value(4)), vod);
    // Play type 10 leads to the same Wi-Fi record that was first stored under type 2.
    EXPECT_EQ(logic->queryMovieInfoByPlayType(10, Value("/a/b/c.mp4"), Value()), first);
}

TEST_F(PlayRecordLogic, LocalRemovalsAndTheirThread) {
    LMAdapterPlayerToPlayRecord::addNewOrUpdatePlayRecordWithPlayerData(vodPlayer(12, 4), 11);
    LMAdapterPlayerToPlayRecord::addNewOrUpdatePlayRecordWithPlayerData(wifiPlayer("/a/", "c.mp4"), 1);
    // An empty or nil path must remove nothing; it must not be taken as a request without a
    // filter, which would delete the other received files.
    LMAdapterLocalToPlayRecord::removeLocalWifiPlayRecordWithMoviePath(Value(""));
    LMAdapterLocalToPlayRecord::removeLocalWifiPlayRecordWithMoviePath(Value());
    EXPECT_EQ(count("LMCDataRecordWifi"), 1u);

    // From another thread the removal is posted to the main thread.
    std::thread([] { LMAdapterLocalToPlayRecord::removeLocalVodPlayRecordWithMovieID(12, 4); }).join();
    // join() has returned, so the removal has been asked for, and the main loop has not run since.
    // A count that is still 1 shows the work was posted and not done on the other thread.
    EXPECT_EQ(count("LMCDataRecordVodLocal"), 1u) << "not yet: the main loop has not turned";
    ASSERT_TRUE(turnUntil([&] { return count("LMCDataRecordVodLocal") == 0; }));
    // On the main thread the removal happens within the call, so the count is read at once without
    // turning the loop.
    LMAdapterLocalToPlayRecord::removeLocalWifiPlayRecordWithMoviePath(Value("/a/c.mp4"));
    EXPECT_EQ(count("LMCDataRecordWifi"), 0u);
}

TEST_F(PlayRecordLogic, ALoggedInAddIsReported) {
    login();
    NotificationRecorder added(kLMLogicPlayRecordDidFinishAddMediaRecord);
    // Raised by hand, so that the check below can show a successful report lowering it.
    state->setUploadFailed(true);
    LMAdapterPlayerToPlayRecord::addNewOrUpdatePlayRecordWithPlayerData(onlinePlayer(5), 30);
    ASSERT_TRUE(turnUntil([&] { return added.count() == 1; }));
    EXPECT_EQ(added.objects[0], nullptr);
    EXPECT_EQ(onlineRecords().at(0)->upload().boolValue(), true);
    EXPECT_FALSE(state->uploadFailed());
    ASSERT_EQ(cloud.requestsTo("/report").size(), 1u);
    // The values come from onlinePlayer(5): charge=1 from the VIP mark, type=long from movie type
    // 2, and subid=50 from the episode id 5 * 10.
    EXPECT_NE(cloud.requestsTo("/report")[0].target().find("&action=report&charge=1&type=long&movieid=5&subid=50"),
              std::string::npos);

    // Refused by the service: the record waits and the error is announced.
    cloud.setScenario(R"({"/report": {"status": 200, "body": "{\"code\": 9}"}})");
    // The service answers with status 200 and puts its refusal, code 9, in the body, so the HTTP
    // status alone does not tell whether a report was accepted.
    LMAdapterPlayerToPlayRecord::addNewOrUpdatePlayRecordWithPlayerData(onlinePlayer(5), 31);
    ASSERT_TRUE(turnUntil([&] { return added.count() == 2; }));
    // For an added record the error is the notification's object. The delete and list
    // notifications carry it as their parameter instead and have the logic as object.
    auto error = std::dynamic_pointer_cast<Error>(added.objects[1]);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), 9);
    // The record was uploaded a moment ago; the refused update puts it back among the waiting
    // ones.
    EXPECT_EQ(onlineRecords().at(0)->upload().boolValue(), false);
    EXPECT_TRUE(state->uploadFailed());
}

TEST_F(PlayRecordLogic, TheHistoryControllerListsThirtyNewestFirst) {
    // Movie ids 1 to 35 get the play times 1000 to 1034, so the highest id is the newest.
    for (int i = 0; i < 35; ++i) stored(i + 1, true, "long", 1000 + i);
    auto extra = stored(99, true, "long", 1034);
    extra->setPlayType(Value(1)); // same time as record 35, a higher play type: after it
    helper->saveMasterContext();
    auto controller = logic->fetchResultsContollerForPlayRecord();
    ASSERT_TRUE(controller->performFetch());
    const auto objects = controller->fetchedObjects();
    // 36 records are stored, and the plain controller stops at 30.
    ASSERT_EQ(objects.size(), 30u);
    EXPECT_EQ(objects[0]->value("movieID"), Value(35));
    // Records 35 and 99 share the play time 1034. The lower play type goes first, so the order is
    // 35, 99, 34.
    EXPECT_EQ(objects[1]->value("movieID"), Value(99));
    EXPECT_EQ(objects[2]->value("movieID"), Value(34));
    auto sectioned = logic->fetchResultsContollerForPlayRecordInSections();
    ASSERT_TRUE(sectioned->performFetch());
    ASSERT_EQ(sectioned->sections().size(), 1u);
    EXPECT_EQ(sectioned->sections()[0].name, "");
    // The sectioned controller has no such limit and shows all 36 in one section without a name;
    // the sectioned one for media records is limited to 30 again.
    EXPECT_EQ(sectioned->sections()[0].numberOfObjects(), 36u);
    EXPECT_EQ(logic->fetchResultsContollerForPlayMediaRecordInSections()->fetchRequest().fetchLimit, 30u);

    auto r = logic->queryOnlineMovieInfoByMovieID(Value(3));
    // This is the playing position, not the play time, and it is left unsaved. Record 3 has the
    // play time 1002, so it comes first below only because its 5000 is compared with the 10 of the
    // others.
    r->setMovieTiming(Value(5000));
    EXPECT_EQ(logic->lattestPlayRecordsWithCount(2).at(0), r);
    EXPECT_EQ(logic->lattestPlayRecordsWithCount(2).size(), 2u);
}

// Both conditions must hold: the type is "tv" and the index lies between 0 and 9999. The indexes
// -1 and 10000 fail on the range alone, and "movie" with index 3 on the type alone.
TEST_F(PlayRecordLogic, EpisodeIndexIsLegalOnlyForTvBelowTenThousand) {
    auto r = stored(1, true);
    struct Case {
        const char *type;
        int64_t index;
        bool legal;
    } cases[] = {{"tv", 0, true}, {"tv", 9999, true}, {"tv", 10000, false}, {"tv", -1, false}, {"movie", 3, false}};
    for (const Case &c : cases) {
        r->setMovieType(Value(c.type));
        r->setEpisodeIndex(Value(c.index));
        EXPECT_EQ(LMLogicPlayRecord::episodeIndexIsLeagle(*r), c.legal) << c.type << " " << c.index;
    }
}

TEST_F(PlayRecordLogic, DeletesWithAndWithoutAMember) {
    // These two records take no part in the deletions; they are here for the last checks, which
    // show what clearing the cache leaves alone.
    LMAdapterPlayerToPlayRecord::addNewOrUpdatePlayRecordWithPlayerData(vodPlayer(12, 4), 11);
    LMAdapterPlayerToPlayRecord::addNewOrUpdatePlayRecordWithPlayerData(wifiPlayer("/a/", "c.mp4"), 1);
    NotificationRecorder deleted(kLMLogicPlayRecordDidFinishDeleteRecord);
    NotificationRecorder deletedAll(kLMLogicPlayRecordDidFinishDeleteAllRecord);

    // Without a member: local only, the count unchanged.
    state->setPlayRecordTotalNum(10);
    // With nobody logged in there is no answer to wait for, so the deletion and its notification
    // are complete when the call returns.
    logic->deletePlayRecords({stored(1, true), stored(2, true)});
    EXPECT_EQ(count("LMCDataRecordOnline"), 0u);
    EXPECT_EQ(state->playRecordTotalNum(), 10);
    ASSERT_EQ(deleted.count(), 1u);
    EXPECT_TRUE(deleted.parameters[0].isNil());

    // With a member: one request per record, one notification, the count lowered by the list's length.
    login();
    // The total was set to 10, and three records leave it at 7.
    logic->deletePlayRecords({stored(3, true, "long"), stored(4, true, "short"), stored(5, true, "music")});
    ASSERT_TRUE(turnUntil([&] { return deleted.count() == 2; }));
    // Turning the loop until it is idle lets any further notification arrive, so the next check
    // would catch one posted per record.
    RunLoop::main().runUntilIdle();
    EXPECT_EQ(deleted.count(), 2u);
    EXPECT_EQ(cloud.requestsTo("/delete").size(), 3u);
    EXPECT_EQ(count("LMCDataRecordOnline"), 0u);
    EXPECT_EQ(state->playRecordTotalNum(), 7);
    EXPECT_EQ(deleted.objects[1], logic);

    // Refused: the records stay, the error is announced.
    cloud.setScenario(R"({"/delete": {"status": 200, "body": "{\"code\": 2}"}, "/clear": {"status": 500}})");
    logic->deletePlayRecords({stored(6, true)});
    ASSERT_TRUE(turnUntil([&] { return deleted.count() == 3; }));
    // The code 2 comes from the body of an answer with status 200. When the request itself fails,
    // as /clear does below, the error carries the HTTP status, 500.
    EXPECT_EQ(std::dynamic_pointer_cast<Error>(deleted.parameters[2].objectValue())->code(), 2);
    EXPECT_EQ(count("LMCDataRecordOnline"), 1u);

    logic->deleteAllPlayRecords();
    ASSERT_TRUE(turnUntil([&] { return deletedAll.count() == 1; }));
    EXPECT_EQ(std::dynamic_pointer_cast<Error>(deletedAll.parameters[0].objectValue())->code(), 500);
    // Record 6 is still there from the refused deletion, and the failed clear did not remove it
    // either.
    EXPECT_EQ(count("LMCDataRecordOnline"), 1u);
    // An empty scenario drops the two refusals, and the fake service accepts the clear that
    // follows.
    cloud.setScenario("{}");
    logic->deleteAllPlayRecords();
    ASSERT_TRUE(turnUntil([&] { return deletedAll.count() == 2; }));
    EXPECT_TRUE(deletedAll.parameters[1].isNil());
    EXPECT_EQ(count("LMCDataRecordOnline"), 0u);
    EXPECT_EQ(cloud.requestsTo("/clear").size(), 2u);

    // This record still waits for upload, and clearing the cache drops it all the same.
    stored(7, false);
    logic->clearPlayRecordsCache();
    EXPECT_EQ(count("LMCDataRecordOnline"), 0u);
    EXPECT_EQ(count("LMCDataRecordVodLocal"), 1u) << "downloaded episodes stay";
    EXPECT_EQ(count("LMCDataRecordWifi"), 1u) << "received files stay";
}

TEST_F(PlayRecordLogic, ABatchAddKeepsARefusedRecordWaiting) {
    login();
    // The text to match ends in an ampersand, so it fits movie id 2 only and not ids such as 20 or
    // 21.
    cloud.setScenario(R"({"/report": {"status": 200, "body": "{\"code\": 0}",
                                      "when": [{"contains": "movieid=2&", "body": "{\"code\": 8}"}]}})");
    // newEntityWith only uses its argument to look for a record. A new one comes back empty, so
    // the id has to be set by hand, as does the path of the Wi-Fi record below.
    auto a = LMCDataRecordOnline::newEntityWith(Value(1));
    a->setMovieID(Value(1));
    a->setViewType(Value("long"));
    auto b = LMCDataRecordOnline::newEntityWith(Value(2));
    b->setMovieID(Value(2));
    b->setViewType(Value("long"));
    auto wifi = LMCDataRecordWifi::newEntityWith(Value("/w/x.mp4"));
    wifi->setMoviePath(Value("/w/x.mp4"));
    NotificationRecorder added(kLMLogicPlayRecordDidFinishAddRecords);
    // The list mixes two online records, a Wi-Fi record and an object that is no record at all.
    // Only the online ones are reported, so two notifications are awaited.
    logic->addRecordsToPlayRecord({a, b, wifi, Error::make("not a record", 0)});
    ASSERT_TRUE(turnUntil([&] { return added.count() == 2; }));
    EXPECT_EQ(count("LMCDataRecordOnline"), 2u);
    EXPECT_EQ(count("LMCDataRecordWifi"), 1u) << "the batch's other records are kept";
    // Only the refused record waits, and one refusal is enough to raise the flag for the whole
    // batch.
    EXPECT_EQ(b->upload(), Value(false));
    EXPECT_TRUE(state->uploadFailed());
    // Nothing may be left unsaved, or the refused record's state would be lost on a restart. The
    // context is read on its own queue, hence performAndWait.
    master->performAndWait([&] { EXPECT_FALSE(master->hasChanges()); });
}

// ---- synchronisation ----

TEST_F(PlayRecordLogic, NothingWaitingAsksForTheListAtOnce) {
    login();
    // The flag is raised although no record waits, so the upload has nothing to report, lowers the
    // flag and goes on to ask for the list.
    state->setUploadFailed(true);
    NotificationRecorder list(kLMLogicPlayRecordDidFinishLoadRecordList);
    logic->uploadPlayRecordsCache();
    EXPECT_FALSE(state->uploadFailed());
    // The refresh mark is set within the call, before any answer can arrive, and is taken back
    // once the list has come in.
    EXPECT_TRUE(state->playRecordRefreshing());
    ASSERT_TRUE(turnUntil([&] { return list.count() == 1; }));
    EXPECT_FALSE(state->playRecordRefreshing());
    EXPECT_TRUE(cloud.requestsTo("/report").empty());
    ASSERT_EQ(cloud.requestsTo("/query").size(), 1u);
    EXPECT_NE(cloud.requestsTo("/query")[0].target().find("&size=150"), std::string::npos);
}

TEST_F(PlayRecordLogic, ThreeWaitingRecordsMakeThreeReportsAndThreeQueries) {
    login();
    stored(1, false);
    stored(2, false, "short");
    stored(3, false, "music");
    // Already uploaded, so it must not add a fourth report.
    stored(4, true);
    NotificationRecorder list(kLMLogicPlayRecordDidFinishLoadRecordList);
    logic->uploadPlayRecordsCache();
    // Each successful report is followed by a query of its own, which is why three list
    // notifications come and not one.
    ASSERT_TRUE(turnUntil([&] { return list.count() == 3; }));
    RunLoop::main().runUntilIdle();
    EXPECT_EQ(cloud.requestsTo("/report").size(), 3u);
    EXPECT_EQ(cloud.requestsTo("/query").size(), 3u);
    EXPECT_FALSE(state->uploadFailed());
}

TEST_F(PlayRecordLogic, AnUploadWhoseReportsAllFailEndsTheListRefreshOnce) {
    login();
    stored(1, false);
    stored(2, false);
    cloud.setScenario(R"({"/report": {"status": 503}})");
    NotificationRecorder list(kLMLogicPlayRecordDidFinishLoadRecordList);
    logic->uploadPlayRecordsCache();
    ASSERT_TRUE(turnUntil([&] { return list.count() == 1; }));
    // Two reports fail, so a second notification could still be on its way; the loop is emptied
    // before the count is checked again.
    RunLoop::main().runUntilIdle();
    EXPECT_EQ(list.count(), 1u);
    EXPECT_EQ(list.objects[0], logic);
    auto error = std::dynamic_pointer_cast<Error>(list.parameters[0].objectValue());
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), 503);
    // After failed reports the list is not asked for, and the refresh ends with the error of the
    // report.
    EXPECT_TRUE(cloud.requestsTo("/query").empty());
    // The flag is up because records 1 and 2 still wait for a later upload.
    EXPECT_TRUE(state->uploadFailed());
}

TEST_F(PlayRecordLogic, TheMembersListMergesByKind) {
    login();
    stored(50, true);                         // uploaded earlier, missing from the list: removed
    auto waitingOutside = stored(60, false);  // waiting, not in the list: kept
    auto waitingInside = stored(1, false);    // waiting, in the list: takes the list's values
    // The cloud record for movie 1 below has no poster key, so this value shows whether a merge
    // leaves such fields alone.
    waitingInside->setPosterURL(Value("http://kept/"));
    helper->saveMasterContext();
    // Each kind names the same fields in its own way: movieid, videoid or albumid give the movie
    // id, vodaddress or vodurl the play address, movielength or videolength the length. The last
    // two entries have an unknown kind and a missing id.
    const std::string body = R"({"code": 0, "records": [
        {"viewtype": "long", "movieid": 1, "subid": 11, "episodeid": 1, "partindex": 1, "vodaddress": "http://v/1",
         "movielength": 100, "movietiming": 100, "playtime": 1700000001, "movietitle": "天下", "devicetype": "iPhone",
         "charge": 1, "version": null, "movietype": "tv", "chaptername": "第1集", "dateonshow": "1970-01-01"},
        {"viewtype": "short", "videoid": 2, "vodurl": "http://v/2", "videolength": 30, "imgshot": "http://i/2",
         "movietiming": 10, "playtime": 1700000002, "movietitle": "s", "devicetype": "iPad", "charge": 0},
        {"viewtype": "music", "albumid": 3, "vodurl": "http://v/3", "movielength": 40, "imgshot": "http://i/3",
         "movietiming": 5, "playtime": 1700000003, "movietitle": "m", "devicetype": "iPad", "charge": 0},
        {"viewtype": "long", "movieid": 4, "episodeid": 0, "partindex": 0, "movietitle": "zero"},
        {"viewtype": "clip", "movietitle": "unknown kind", "playtime": 1},
        {"viewtype": "long", "movietitle": "no id"}]})";
    // The scenario holds the body as a JSON string, so the list has to be quoted and escaped once
    // more before it is put in.
    cloud.setScenario("{\"/query\": {\"status\": 200, \"body\": " + jsonString(body) + "}}");
    NotificationRecorder list(kLMLogicPlayRecordDidFinishLoadRecordList);
    logic->requestPlayRecordList(150);
    ASSERT_TRUE(turnUntil([&] { return list.count() == 1; }));
    EXPECT_TRUE(list.parameters[0].isNil());
    // The total counts the entries received, so it includes the two that are skipped in the merge.
    EXPECT_EQ(state->playRecordTotalNum(), 6);
    EXPECT_FALSE(state->playRecordFailed());

    const auto records = onlineRecords();
    std::vector<int64_t> ids;
    for (auto &r : records) ids.push_back(r->movieID().intValue());
    EXPECT_EQ(ids, (std::vector<int64_t>{1, 2, 3, 4, 60})) << "unknown kinds and records without an id are skipped";
    const auto &lng = records[0];
    // The waiting record is updated in place, so objects already held elsewhere show the merged
    // values.
    EXPECT_EQ(lng, waitingInside);
    EXPECT_EQ(lng->movieTitle(), Value("天下"));
    // The cloud sent episodeid 1 and partindex 1, which are stored as 0. Entry 4 sent 0 for both
    // and keeps 0, so the step down by one never gives -1.
    EXPECT_EQ(lng->episodeIndex(), Value(0));
    EXPECT_EQ(lng->partIndex(), Value(0));
    EXPECT_EQ(lng->subMovieID(), Value(11));
    EXPECT_EQ(lng->playURL(), Value("http://v/1"));
    EXPECT_EQ(lng->posterURL(), Value("http://kept/")) << "a key the record lacks leaves the value";
    EXPECT_EQ(lng->deviceType(), Value("iPhone"));
    // Position 100 equals the length 100, so the record counts as finished.
    EXPECT_EQ(lng->isFinished(), Value(1));
    // It was waiting before the merge; now it holds the cloud's own values and needs no report.
    EXPECT_EQ(lng->upload(), Value(true));
    EXPECT_EQ(records[1]->viewType(), Value("short"));
    EXPECT_EQ(records[1]->movieLength(), Value(30));
    EXPECT_EQ(records[1]->posterURL(), Value("http://i/2"));
    EXPECT_EQ(records[2]->playURL(), Value("http://v/3"));
    EXPECT_EQ(records[2]->movieLength(), Value(40));
    EXPECT_EQ(records[3]->episodeIndex(), Value(0));
    EXPECT_EQ(records[3]->partIndex(), Value(0));
    EXPECT_EQ(records[4], waitingOutside);
    EXPECT_EQ(records[4]->upload(), Value(false));
    // Entry 3 has the latest play time, 1700000003, while the waiting record 60 has only 1000.
    EXPECT_EQ(state->lattestPlayRecordName(), LMString("m"));
    master->performAndWait([&] { EXPECT_FALSE(master->hasChanges()); });
}

TEST_F(PlayRecordLogic, ListFailuresAndALogoutWhileTheListIsPending) {
    login();
    stored(1, true);
    NotificationRecorder list(kLMLogicPlayRecordDidFinishLoadRecordList);
    cloud.setScenario(R"({"/query": {"status": 200, "body": "{\"code\": 6}"}})");
    logic->requestPlayRecordList(150);
    ASSERT_TRUE(turnUntil([&] { return list.count() == 1; }));
    EXPECT_TRUE(state->playRecordFailed());
    EXPECT_EQ(std::dynamic_pointer_cast<Error>(list.parameters[0].objectValue())->code(), 6);
    // A refused query must not be taken for an empty list, which would remove the uploaded record.
    EXPECT_EQ(count("LMCDataRecordOnline"), 1u);

    // The answer is held back for half a second to leave time for the logout.
    cloud.setScenario(R"({"/query": {"status": 200, "hold": 0.5, "body": "{\"code\": 0, \"records\": []}"}})");
    logic->requestPlayRecordList(150);
    // Waiting until the service has the second request makes sure the logout comes after the
    // sending and before the answer.
    ASSERT_TRUE(turnUntil([&] { return cloud.requestsTo("/query").size() == 2; }));
    LMDataUser::sharedInstance()->clearData();
    ASSERT_TRUE(turnUntil([&] { return list.count() == 2; }));
    // The dropped answer still ends the refresh with a notification, and without an error.
    EXPECT_TRUE(list.parameters[1].isNil());
    EXPECT_EQ(list.objects[1], logic);
    // The answer was an empty list. Merging it would have removed record 1, which is marked as
    // uploaded, so its presence shows that no merge took place.
    EXPECT_EQ(count("LMCDataRecordOnline"), 1u) << "the store is left as it was";
    EXPECT_FALSE(state->playRecordRefreshing());
}
