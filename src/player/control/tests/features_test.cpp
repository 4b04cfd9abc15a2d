// The controller's feature set against scripted module hosts: display
// levels, episodes and parts, play records and favourites (through the
// adapter and a play-record door holding stored records), pre-roll ads and
// their reports, preloading, the subtitle choice, the online subtitle
// answer fetched from nginx through the data proxy, and the hand-over of
// what is playing to the screen.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>
#include <vector>

#include "framework/CVLogic/CVLogicKits.h"
#include "platform/foundation/environment.h"
#include "platform/foundation/run_loop.h"
#include "platform/foundation/service_hosts.h"
#include "platform/store/context.h"
#include "platform/store/coordinator.h"
#include "platform/store/model.h"
#include "player/control/DetailRecords.h"
#include "player/control/PlayRecordReaders.h"
#include "player/control/PlayerAdapter.h"
#include "player/control/PlayerControl.h"
#include "player/control/PlayerDataPump.h"
#include "player/control/tests/player_support.h"
#include "service/MediaRecord/LMCDataRecord.h"
#include "service/Player/LMAdapterPlayerToPlayRecord.h"
#include "service/Player/LMDataPlayer.h"
#include "test_support/test_nginx.h"

namespace {

namespace fs = std::filesystem;

// The answers the feature set posts to its adapter, recorded.
class FeatureOwner : public platform::Object {
    PLATFORM_DECLARE_CLASS(FeatureOwner)
public:
    struct Call {
        std::string selector;
        PlayerResponse response;
    };
    static void Register()
    {
        static const bool done = [] {
            platform::Class &c = staticClass();
            c.add("rspUpdateTitle:", &FeatureOwner::rspUpdateTitle);
            c.add("rspPlayType:", &FeatureOwner::rspPlayType);
            c.add("RspEpisodePoster:", &FeatureOwner::RspEpisodePoster);
            c.add("RspRelativePoster:", &FeatureOwner::RspRelativePoster);
            c.add("setPlayerSubtitleInfo:", &FeatureOwner::setPlayerSubtitleInfo);
            c.add("playerPerformSubtitleHandler:", &FeatureOwner::playerPerformSubtitleHandler);
            c.add("setTimer:", &FeatureOwner::setTimer);
            c.add("killTimer:", &FeatureOwner::killTimer);
            return true;
        }();
        (void)done;
    }
    void note(const char *s, const platform::Value &v) { calls.push_back({s, response_of(v)}); }
    void rspUpdateTitle(const platform::Value &v) { note("rspUpdateTitle:", v); }
    void rspPlayType(const platform::Value &v) { note("rspPlayType:", v); }
    void RspEpisodePoster(const platform::Value &v) { note("RspEpisodePoster:", v); }
    void RspRelativePoster(const platform::Value &v) { note("RspRelativePoster:", v); }
    void setPlayerSubtitleInfo(const platform::Value &v) { note("setPlayerSubtitleInfo:", v); }
    void playerPerformSubtitleHandler(const platform::Value &v) { note("playerPerformSubtitleHandler:", v); }
    void setTimer(const platform::Value &v)
    {
        PlayerTimerRequest req;
        if (v.bytesValue().size() == sizeof req)
            std::memcpy(&req, v.bytesValue().data(), sizeof req);
        timers.push_back(req.TimerId);
    }
    void killTimer(const platform::Value &) {}

    std::vector<std::string> selectors() const
    {
        std::vector<std::string> out;
        for (const Call &c : calls)
            out.push_back(c.selector);
        return out;
    }
    std::vector<Call> calls;
    std::vector<uint32_t> timers;
};

PLATFORM_DEFINE_CLASS(FeatureOwner, Object)

class FeatureControl : public CPlayerControl {
public:
    _PlayerMovieInfo &Item()
    {
        if (!m_pMovieInfo)
            m_pMovieInfo = std::make_unique<_PlayerMovieInfo>();
        return *m_pMovieInfo;
    }
    void SetOwner(int owner) { m_owner = owner; }
    void SetHighCapacity(bool high) { m_bHighDisplayCapacity = high; }
    void SetPlayMovieType(int type) { m_playMovieType = type; }
    void SetUserAction(int action) { m_userAction = action; }
    void SetDetailSessionOwned(bool owned) { m_bDetailSessionOwned = owned; }
    static void SetAdsSpan(int span, int count)
    {
        m_playAdsSpan = span;
        m_playAdsSpanCount = count;
    }
    std::vector<std::vector<std::string>> given;  // the ids of each online list handed on

protected:
    void GiveOnlineSubtitles(subtitle_match_context_tag *list) override
    {
        std::vector<std::string> ids;
        for (int i = 0; i < list->online_count; ++i)
            ids.push_back(list->online[i].id);
        given.push_back(ids);
    }
};

// The modules as the controller sees them. Answers are set per test.
class ScriptedHost : public IMovieInfoHost {
public:
    // Detail group.
    std::map<int, GetVodMovieInfoParams> episodes;  // by episode index
    std::vector<int> destroyedSessions;
    std::vector<std::pair<int, int>> episodePosters, relativePosters;
    std::string detailTitle = "detail title", detailIntro = "detail intro";
    std::vector<DetailEpisode *> *episodeList = nullptr;
    std::vector<DetailRelative *> *relativeList = nullptr;
    DetailInfo *detailInfo = nullptr;
    int GetVodMovieInfo(GetVodMovieInfoParams *q) override
    {
        const auto it = episodes.find(q->EpisodeIndex);
        if (it == episodes.end())
            return -1;
        const int session = q->DetailSessionId;
        *q = it->second;
        q->DetailSessionId = session;
        return 0;
    }
    int DestoryDetialSession(int session) override
    {
        destroyedSessions.push_back(session);
        return 0;
    }
    int GetMovieEpisodesInfo(int, int, std::string &title, std::string &intro) override
    {
        title = detailTitle;
        intro = detailIntro;
        return 0;
    }
    void ReqDetailEpisodePosterByPlayer(int session, int index, IMovieInfoGuest *) override
    {
        episodePosters.push_back({session, index});
    }
    void ReqDetailRelativePosterByPlayer(int session, int index, IMovieInfoGuest *) override
    {
        relativePosters.push_back({session, index});
    }
    DetailInfo *GetDetailInfoByPlayer(int) override { return detailInfo; }
    std::vector<DetailEpisode *> *GetDetailEpisodesByPlayer(int) override { return episodeList; }
    std::vector<DetailRelative *> *GetDetailRelativesByPlayer(int) override { return relativeList; }

    // Advertising group: requests are kept, answered by the test.
    std::vector<ReqBeforeBatchAdsParams> adRequests;
    int ReqBeforeBatchAds(const ReqBeforeBatchAdsParams &r, IMovieInfoGuest *) override
    {
        adRequests.push_back(r);
        return 0;
    }

    // Local group: the download state per episode and its task address.
    std::map<int, std::pair<int, std::string>> downloads;
    std::vector<int> downloadAsked;
    int percent = 0;
    int GetCanBeDownload(int, int episode, std::string *address) override
    {
        downloadAsked.push_back(episode);
        const auto it = downloads.find(episode);
        if (it == downloads.end())
            return 0;
        if (address != nullptr)
            *address = it->second.second;
        return it->second.first;
    }
    int GetDownloadedPercent(int, int) override { return percent; }
    std::map<uint32_t, GetVodLocalMovieInfoParams> localTasks;
    int GetVodLocalMovieInfo(GetVodLocalMovieInfoParams *q) override
    {
        const auto it = localTasks.find(q->TaskId);
        if (it == localTasks.end())
            return -1;
        *q = it->second;
        return 0;
    }

    // History group.
    std::vector<_PLayerConfigRecord> configs;
    std::vector<_AdRecord> adRecords;
    std::vector<FavoriteHistoryParams> favouriteUpdates, favouriteDeletes;
    int favouriteAnswer = 0;
    int GetPlayerConfigInfo(_PLayerConfigRecord *) override { return -1; }
    int UpdatePlayerConfigInfo(_PLayerConfigRecord *r) override
    {
        configs.push_back(*r);
        return 0;
    }
    int AddAdsRecord(const _AdRecord &r) override
    {
        adRecords.push_back(r);
        return 0;
    }
    int GetFavoriteHistoryMovieInfo(FavoriteHistoryParams *) override { return favouriteAnswer; }
    int UpdateFavoriteHistoryMovieInfo(FavoriteHistoryParams *f) override
    {
        favouriteUpdates.push_back(*f);
        return 0;
    }
    int DeleteFavoriteHistoryMovieInfo(FavoriteHistoryParams *f) override
    {
        favouriteDeletes.push_back(*f);
        return 7;
    }
};

class RecordingReportHost : public IReportHost {
public:
    std::vector<ReportBeforeBatchAdsParams> reports;
    int ReportBeforeBatchAds(ReportBeforeBatchAdsParams *r) override
    {
        reports.push_back(*r);
        return 0;
    }
};

// The task-manager calls behind preloads and ad tasks, recorded.
struct EgmLog {
    std::vector<std::string> created;  // addresses of new VOD tasks
    std::vector<std::string> adTasks;
    std::vector<uint32_t> paused, resumed, forced;
    std::map<std::string, uint32_t> existing;  // address -> task id
};
EgmLog *g_egm_log = nullptr;

PlayerEgmOps RecordingEgmOps()
{
    PlayerEgmOps ops = PlayerEgmRealOps();
    ops.get_task_id_by_eigenvalue = [](const t_egm_eigenvalue *key, uint32_t *id) -> int32_t {
        const std::string url(key->url, key->url_len);
        const auto it = g_egm_log->existing.find(url);
        if (it == g_egm_log->existing.end())
            return -1;
        *id = it->second;
        return 0;
    };
    ops.create_vod_task = [](const t_egm_create_vod_task *t, uint32_t *id) -> int32_t {
        g_egm_log->created.emplace_back(t->url, t->url_len);
        *id = 500 + static_cast<uint32_t>(g_egm_log->created.size());
        return 0;
    };
    ops.vod_resume_task = [](uint32_t id) -> int32_t {
        g_egm_log->resumed.push_back(id);
        return 0;
    };
    ops.resume_task = [](uint32_t id) -> int32_t {
        g_egm_log->resumed.push_back(id);
        return 0;
    };
    ops.force_run_task = [](uint32_t id) -> int32_t {
        g_egm_log->forced.push_back(id);
        return 0;
    };
    ops.pause_task = [](uint32_t id) -> int32_t {
        g_egm_log->paused.push_back(id);
        return 0;
    };
    ops.create_task = [](const t_egm_create_task *t, uint32_t *id) -> int32_t {
        g_egm_log->adTasks.emplace_back(t->url, t->url_len);
        *id = 900;
        return 0;
    };
    return ops;
}

class FeaturesTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        const std::string home = fs::current_path().string() + "/player_features_home";
        platform::AppFolders::setRoot(home);
        platform::AppFolders::create();
        cv_init_resource_path();
        FeatureOwner::Register();
        PlayerAdapter::Register();
    }
    void SetUp() override
    {
        owner = std::make_shared<FeatureOwner>();
        ownerId = PlayerOwners::Add(owner);
        control.SetOwner(ownerId);
        g_egm_log = &egm;
        g_player_egm = RecordingEgmOps();
        platform::Device::current().setModel("iPad1,1");
        platform::Device::current().setSystemVersion("7.1");
    }
    void TearDown() override
    {
        PlayerOwners::Remove(ownerId);
        platform::RunLoop::main().runUntilIdle();
        g_player_egm = PlayerEgmRealOps();
        g_egm_log = nullptr;
        PlayerDetailRecordReaders() = NoDetailRecordReaders();
    }
    void settle() { platform::RunLoop::main().runUntilIdle(); }

    std::shared_ptr<FeatureOwner> owner;
    int ownerId = 0;
    FeatureControl control;
    ScriptedHost host;
    RecordingReportHost reports;
    EgmLog egm;
};

PlayUrls urls_of(std::initializer_list<std::map<int, std::string>> parts)
{
    return PlayUrls(parts);
}

// ---- Display levels -----------------------------------------------------------------------------------------------

TEST_F(FeaturesTest, BestDisplayLevel)
{
    const std::map<int, std::string> oneTwoThree{{1, "http://h/e1.mp4"}, {2, "http://h/e2.mp4"}, {3, "http://h/e3.mp4"}};
    struct Case {
        const char *name;
        int playType;
        PlayUrls urls;
        uint32_t part, record, config;
        bool high;
        const char *version;
        std::pair<int, std::string> download;  // state and address of the episode's task
        int expected;
    } cases[] = {
        {"nothing stored, no high capacity", 0, {oneTwoThree}, 0, 0, 0, false, "7.1", {0, ""}, 2},
        {"configured 3 is only checked for playability", 0, {oneTwoThree}, 0, 0, 3, false, "7.1", {0, ""}, 3},
        {"the record's level", 0, {oneTwoThree}, 0, 1, 0, false, "7.1", {0, ""}, 1},
        {"configuration over the record", 0, {oneTwoThree}, 0, 1, 3, false, "7.1", {0, ""}, 3},
        {"only high levels without capacity: 2, not offered", 0, {{{3, "a"}, {4, "b"}}}, 0, 0, 0, false, "7.1", {0, ""}, 2},
        {"only high levels with capacity: the highest playable", 0, {{{3, "a"}, {4, "b"}}}, 0, 0, 0, true, "7.1", {0, ""}, 4},
        {"level 4 is not playable on system 8 and later", 0, {{{3, "a"}, {4, "b"}}}, 0, 0, 0, true, "9.0", {0, ""}, 3},
        {"the downloaded level matched without extensions", 0, {oneTwoThree}, 0, 0, 0, false, "7.1",
         {3, "http://h/e1.flv"}, 1},
        {"the downloaded level over the configuration", 0, {oneTwoThree}, 0, 0, 3, false, "7.1", {5, "http://h/e1"}, 1},
        {"the record over the downloaded level", 0, {oneTwoThree}, 0, 2, 0, false, "7.1", {2, "http://h/e1.flv"}, 2},
        {"no task: the address is not looked at", 0, {oneTwoThree}, 0, 0, 0, false, "7.1", {0, "http://h/e1.mp4"}, 2},
        {"part 0xFFFFFFFF walks part 0", 0, {{{3, "a"}}}, 0xFFFFFFFFu, 0, 0, true, "7.1", {0, ""}, 3},
        {"a part beyond the list keeps 2", 0, {{{3, "a"}}}, 5, 0, 0, true, "7.1", {0, ""}, 2},
        {"cloud item on a capable device", 6, {{{2, "a"}, {3, "b"}}}, 0, 0, 0, true, "7.1", {0, ""}, 3},
        {"cloud item otherwise", 6, {{{2, "a"}, {3, "b"}}}, 0, 0, 0, false, "7.1", {0, ""}, 2},
        {"other play types", 5, {{{1, "a"}}}, 0, 0, 3, true, "7.1", {0, ""}, 2},
        {"no parts", 0, {}, 0, 1, 3, true, "7.1", {0, ""}, 2},
    };
    control.SetLocalHost(&host);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        platform::Device::current().setSystemVersion(c.version);
        control.SetHighCapacity(c.high);
        host.downloads.clear();
        if (c.download.first != 0)
            host.downloads[0] = c.download;
        _PlayerMovieInfo item;
        item.PlayType = c.playType;
        item.PlayUrls = c.urls;
        item.PartIndex = c.part;
        item.RecordDisplayLevel = c.record;
        item.ConfigDisplayLevel = c.config;
        EXPECT_EQ(control.SelectBestDisplayLevel(item), c.expected);
    }
}

TEST_F(FeaturesTest, DeviceCapacityComesFromTheDeviceModelAtInit)
{
    platform::Device::current().setModel("iPad3,1");
    FeatureControl capable;
    capable.SetOwner(ownerId);
    capable.Init(ownerId);
    capable.Item().PlayType = 6;
    capable.Item().PlayUrls = {{{2, "a"}, {3, "b"}}};
    EXPECT_EQ(capable.SelectBestDisplayLevel(capable.Item()), 3);
    capable.UnInit();

    platform::Device::current().setModel("iPad1,1");
    FeatureControl plain;
    plain.Init(ownerId);
    plain.Item().PlayType = 6;
    plain.Item().PlayUrls = {{{2, "a"}, {3, "b"}}};
    EXPECT_EQ(plain.SelectBestDisplayLevel(plain.Item()), 2);
    plain.UnInit();
}

TEST_F(FeaturesTest, DisplayInfoAndLevelSwitch)
{
    int levels[4] = {-7, -7, -7, -7};
    // Without an item, and for keys outside 1..4, nothing changes.
    control.GetMovieDisplayInfo(levels);
    control.Item().PlayUrls = {{{0, "a"}, {5, "b"}}};
    control.GetMovieDisplayInfo(levels);
    EXPECT_EQ(std::vector<int>(levels, levels + 4), (std::vector<int>{-7, -7, -7, -7}));

    control.Item().PlayUrls = {{{1, "a"}, {2, "b"}, {3, "c"}, {4, "d"}}};
    control.GetMovieDisplayInfo(levels);
    EXPECT_EQ(std::vector<int>(levels, levels + 4), (std::vector<int>{1, 1, 0, 0}));
    control.SetHighCapacity(true);
    platform::Device::current().setSystemVersion("9.0");
    control.GetMovieDisplayInfo(levels);
    EXPECT_EQ(std::vector<int>(levels, levels + 4), (std::vector<int>{1, 1, 1, 0}));
    control.Item().PartIndex = 1;  // no such part: nothing offered
    levels[0] = levels[1] = levels[2] = levels[3] = -7;
    control.GetMovieDisplayInfo(levels);
    EXPECT_EQ(levels[0], -7);
    control.Item().PartIndex = 0;

    // The switch: not to the current level, nor to one the part lacks.
    control.SetHistoryHost(&host);
    control.Item().DisplayLevel = 2;
    EXPECT_EQ(control.SetMovieDisplayLevel(2), -1);
    EXPECT_EQ(control.SetMovieDisplayLevel(6), -1);
    EXPECT_TRUE(host.configs.empty());
    EXPECT_EQ(control.GetUserAction(), 2);
    // A switch stores the choice (kind 1) and closes for the replay.
    EXPECT_EQ(control.SetMovieDisplayLevel(3), 0);
    ASSERT_EQ(host.configs.size(), 1u);
    EXPECT_EQ(host.configs[0].ConfigKind, 1);
    EXPECT_EQ(host.configs[0].ConfigValue, 3);
    EXPECT_EQ(control.GetCurrentDisplayLevel(), 3);
    EXPECT_EQ(control.Item().ConfigDisplayLevel, 3u);
    EXPECT_EQ(control.GetUserAction(), 1);
}

// ---- Episodes and parts ----------------------------------------------------------------------------------------------

GetVodMovieInfoParams episode_answer(int episode, int parts, int count = 10)
{
    GetVodMovieInfoParams a;
    a.EpisodeIndex = episode;
    a.EpisodeCount = count;
    for (int p = 0; p < parts; ++p)
        a.PlayUrls.push_back({2, "http://h/e" + std::to_string(episode) + "p" + std::to_string(p) + ".mp4"});
    return a;
}

TEST_F(FeaturesTest, StepsThroughPartsAndEpisodesOfAnOnlineSeries)
{
    control.SetDetailHost(&host);
    for (int e = 0; e < 10; ++e)
        host.episodes[e] = episode_answer(e, e == 4 ? 3 : 2);
    _PlayerMovieInfo &item = control.Item();
    item.PlayType = 0;
    item.EpisodeCount = 10;
    struct Case {
        const char *name;
        uint32_t episode, part;
        bool next;
        uint32_t wantEpisode, wantPart;
    } cases[] = {
        {"back from part 0 of episode 0 replays it", 0, 0, false, 0, 0},
        {"on from the last part of episode 3", 3, 1, true, 4, 0},
        {"back from part 0 of episode 5 to the last part of episode 4", 5, 0, false, 4, 2},
        {"on to the next part", 3, 0, true, 3, 1},
        {"on from the last part of the last episode replays it", 9, 1, true, 9, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        item.EpisodeIndex = c.episode;
        item.PartIndex = c.part;
        item.PlayUrls = PlayUrlsFromList(host.episodes[static_cast<int>(c.episode)].PlayUrls);
        item.StartPosition = 77;
        owner->calls.clear();
        EXPECT_EQ(control.PlayMovieIndex(c.next, -1), 0);
        EXPECT_EQ(item.EpisodeIndex, c.wantEpisode);
        EXPECT_EQ(item.PartIndex, c.wantPart);
        EXPECT_EQ(item.StartPosition, 0u);
        EXPECT_EQ(control.GetUserAction(), 0);  // replayed after the close
        settle();
        EXPECT_EQ(owner->selectors(), std::vector<std::string>{"rspUpdateTitle:"});
    }
    // Previous and next as the screen sees them.
    item.EpisodeIndex = 0;
    item.PartIndex = 0;
    item.PlayUrls = urls_of({{{2, "a"}}});
    EXPECT_EQ(control.GetEpisodePriv(), 0);
    EXPECT_EQ(control.GetEpisodeNext(), 1);
    item.EpisodeIndex = 9;
    EXPECT_EQ(control.GetEpisodePriv(), 1);
    EXPECT_EQ(control.GetEpisodeNext(), 0);

    // An explicit episode; the current one is only restarted, nothing is sent.
    control.SetUserAction(2);
    owner->calls.clear();
    EXPECT_EQ(control.PlayMovieIndex(true, 9), 0);
    settle();
    EXPECT_TRUE(owner->calls.empty());
    EXPECT_EQ(control.GetUserAction(), 2);
    EXPECT_EQ(control.PlayMovieIndex(true, 6), 0);
    EXPECT_EQ(item.EpisodeIndex, 6u);
    EXPECT_EQ(item.PartIndex, 0u);
    EXPECT_EQ(item.PlayUrls.size(), 2u);
}

TEST_F(FeaturesTest, StepsThroughADownloadedSeries)
{
    control.SetLocalHost(&host);
    GetVodLocalMovieInfoParams last;
    last.TaskId = 31;
    last.EpisodeIndex = 5;
    last.PrevTaskId = 30;
    last.NextTaskId = 0;  // the local module's "none"
    last.PlayUrls = {{2, "/d/e5p0.mp4"}, {2, "/d/e5p1.mp4"}};
    GetVodLocalMovieInfoParams before;
    before.TaskId = 30;
    before.EpisodeIndex = 4;
    before.PrevTaskId = 0;
    before.NextTaskId = 31;
    before.PlayUrls = {{2, "/d/e4p0.mp4"}, {2, "/d/e4p1.mp4"}, {2, "/d/e4p2.mp4"}};
    host.localTasks = {{31, last}, {30, before}};
    _PlayerMovieInfo &item = control.Item();
    item.PlayType = 1;
    item.TaskId = 31;
    control.GetVodLocalMovieInfo();
    item.PartIndex = 1;
    EXPECT_EQ(control.GetEpisodeNext(), 0);
    EXPECT_EQ(control.GetEpisodePriv(), 1);
    // On from the last part of the last episode: the same part again.
    control.PlayMovieIndex(true, -1);
    EXPECT_EQ(item.TaskId, 31u);
    EXPECT_EQ(item.PartIndex, 1u);
    // Back from part 0: the previous episode's last part.
    item.PartIndex = 0;
    control.PlayMovieIndex(false, -1);
    EXPECT_EQ(item.TaskId, 30u);
    EXPECT_EQ(item.EpisodeIndex, 4u);
    EXPECT_EQ(item.PartIndex, 2u);
    // A chosen task.
    control.PlayMovieIndex(true, 31);
    EXPECT_EQ(item.TaskId, 31u);
    EXPECT_EQ(item.PartIndex, 0u);
}

// Detail records as the tests make them; the readers below read them.
struct TestInfo {
    DetailInfoFields fields;
};
struct TestEpisode {
    DetailEpisodeFields fields;
};
struct TestRelative {
    DetailRelativeFields fields;
};

void use_test_readers()
{
    DetailRecordReaders r;
    r.info = [](const DetailInfo *d, DetailInfoFields *out) {
        *out = reinterpret_cast<const TestInfo *>(d)->fields;
        return true;
    };
    r.episode = [](const DetailEpisode *d, DetailEpisodeFields *out) {
        *out = reinterpret_cast<const TestEpisode *>(d)->fields;
        return true;
    };
    r.relative = [](const DetailRelative *d, DetailRelativeFields *out) {
        *out = reinterpret_cast<const TestRelative *>(d)->fields;
        return true;
    };
    PlayerDetailRecordReaders() = r;
}

TEST_F(FeaturesTest, AdvanceEpisodesTitlesPostersAndSessions)
{
    _PlayerMovieInfo &item = control.Item();
    item.PlayType = 0;
    item.EpisodeIndex = 2;
    item.DetailSessionId = 41;
    // Unknown (no detail host, or records not readable) counts as advance.
    EXPECT_TRUE(control.IsAdvanceEpisode(false));
    control.SetDetailHost(&host);
    EXPECT_TRUE(control.IsAdvanceEpisode(false));

    use_test_readers();
    std::vector<TestEpisode> episodes(3);
    std::vector<DetailEpisode *> list;
    for (int i = 0; i < 3; ++i) {
        episodes[i].fields.episode_index = i;
        episodes[i].fields.advance = i == 2 ? 1 : 0;
        list.push_back(reinterpret_cast<DetailEpisode *>(&episodes[i]));
    }
    host.episodeList = &list;
    EXPECT_TRUE(control.IsAdvanceEpisode(false));
    item.EpisodeIndex = 1;
    EXPECT_TRUE(control.IsAdvanceEpisode(false));  // kept until reset
    control.ResetAdvanceEpisode();
    EXPECT_FALSE(control.IsAdvanceEpisode(false));
    control.ResetAdvanceEpisode();
    control.BackUpMovieInfoForHistory();
    item.EpisodeIndex = 2;
    EXPECT_FALSE(control.IsAdvanceEpisode(true));  // the backed-up item's episode 1

    // Titles: the item's own texts override the detail module's.
    std::string title, intro;
    EXPECT_TRUE(control.GetMovieEpisodesInfo(title, intro));
    EXPECT_EQ(title, "detail title");
    EXPECT_EQ(intro, "detail intro");
    item.Title = "A";
    item.EpisodeTitle = "B";
    item.ShortIntro = "C";
    EXPECT_TRUE(control.GetMovieEpisodesInfo(title, intro));
    EXPECT_EQ(title, "A B");
    EXPECT_EQ(intro, "C");

    // Posters: asked with the session; answers passed on with their address.
    control.ReqDetailEpisodePoster(4);
    control.ReqDetailRelativePoster(5);
    EXPECT_EQ(host.episodePosters, (std::vector<std::pair<int, int>>{{41, 4}}));
    EXPECT_EQ(host.relativePosters, (std::vector<std::pair<int, int>>{{41, 5}}));
    int poster = 0;
    control.RspEpisodePosterFromDetail(nullptr);
    control.RspEpisodePosterFromDetail(&poster);
    control.RspRelativePosterFromDetail(&poster);
    ASSERT_EQ(owner->selectors(), (std::vector<std::string>{"RspEpisodePoster:", "RspRelativePoster:"}));
    EXPECT_EQ(owner->calls[0].response.Data, &poster);
    EXPECT_EQ(owner->calls[0].response.ElmHandle, -1);

    // Only a session the controller made is destroyed, once.
    control.DestoryDetailSession();
    EXPECT_TRUE(host.destroyedSessions.empty());
    control.SetDetailSessionOwned(true);
    control.DestoryDetailSession();
    control.DestoryDetailSession();
    EXPECT_EQ(host.destroyedSessions, std::vector<int>{41});
}

TEST_F(FeaturesTest, DownloadStateOfThePlayingMovie)
{
    _PlayerMovieInfo &item = control.Item();
    item.PlayType = 0;
    item.EpisodeIndex = 3;
    item.CanBeDownloaded = 1;
    EXPECT_EQ(control.GetCurrentMovieCanBeDownload(), 1);  // no local host
    EXPECT_EQ(control.GetVODMovieDownloadedPercent(), 0);
    control.SetLocalHost(&host);
    host.percent = 42;
    EXPECT_EQ(control.GetCurrentMovieCanBeDownload(), 0);  // no task
    EXPECT_EQ(control.GetVODMovieDownloadedPercent(), 42);
    host.downloads[3] = {5, "x"};
    EXPECT_EQ(control.GetCurrentMovieCanBeDownload(), 5);
    item.CanBeDownloaded = 0;
    EXPECT_EQ(control.GetCurrentMovieCanBeDownload(), 1);
    EXPECT_EQ(control.GetVODMovieDownloadedPercent(), 0);
    item.CanBeDownloaded = 1;
    item.PlayType = 1;
    EXPECT_EQ(control.GetCurrentMovieCanBeDownload(), 1);
}

} // namespace
