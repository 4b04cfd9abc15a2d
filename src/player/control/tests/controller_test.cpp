// The player controller: ids and life cycle, loading by play type with
// scripted module hosts, the detail answer and its stale-answer rule, an
// episode chosen before that answer, the load time-out, close, exit and user actions, the engine events posted to
// the adapter, and a clip played end to end through the real engine.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>
#include <vector>

#include "framework/CVLogic/CVLogicKits.h"
#include "platform/foundation/environment.h"
#include "platform/foundation/run_loop.h"
#include "player/control/MediaPlayer.h"
#include "player/control/PlayerControl.h"
#include "player/control/tests/audio_env.h"
#include "player/control/tests/player_support.h"
#include "player/engine/elm_player/elm_obj.h"
#include "player/engine/elm_player/elm_status.h"
#include "player/engine/tests/engine_media.h"

namespace {

namespace fs = std::filesystem;

// A controller whose owner can be set without a media player.
class TestControl : public CPlayerControl {
public:
    void SetOwner(int owner) { m_owner = owner; }
    // What the pre-roll ads do when an ad is on the engine.
    void SetPlayMovieType(int type) { m_playMovieType = type; }
};

// The detail module as the controller sees it: it records the requests and
// answers them on the main loop when the test says so, only while the
// guest accepts the request id.
class ScriptedDetailHost : public IMovieInfoHost {
public:
    std::vector<ReqVodMovieInfoParams> requests;
    std::vector<ReqVodMovieInfoParams> vipRequests;
    IMovieInfoGuest *guest = nullptr;
    int nextSession = 77;
    int discards = 0;
    GetVodMovieInfoParams syncAnswer;
    int syncResult = -1;

    int ReqVodMovieInfo(const ReqVodMovieInfoParams &r, IMovieInfoGuest *g) override
    {
        requests.push_back(r);
        guest = g;
        return 0;
    }
    int ReqVipMoviePlayUrl(const ReqVodMovieInfoParams &r, IMovieInfoGuest *g) override
    {
        vipRequests.push_back(r);
        guest = g;
        return 0;
    }
    int GenerateDetailSessionId(int *id) override
    {
        *id = nextSession;
        return 0;
    }
    int GetVodMovieInfo(GetVodMovieInfoParams *q) override
    {
        if (syncResult != 0)
            return syncResult;
        const int session = q->DetailSessionId, episode = q->EpisodeIndex;
        *q = syncAnswer;
        q->DetailSessionId = session;
        q->EpisodeIndex = episode;
        return 0;
    }
    void discardRequestBatchAds() override { ++discards; }

    void answer(const ReqVodMovieInfoParams &a, bool vip)
    {
        IMovieInfoGuest *g = guest;
        platform::RunLoop::main().post([g, a, vip] {
            if (g->IsValid(a.PlayerControllerId))
                g->RspVodMovieInfoFromDetail(a, vip);
        });
        platform::RunLoop::main().runUntilIdle();
    }
};

class CountingHost : public IMovieInfoHost {
public:
    int discards = 0;
    int configAsked = 0;
    int configValue = 3;
    void discardRequestBatchAds() override { ++discards; }
    // As the ads module at its time-out, at once: no ads, the movie follows.
    int ReqBeforeBatchAds(const ReqBeforeBatchAdsParams &r, IMovieInfoGuest *guest) override
    {
        ReqBeforeBatchAdsParams none;
        none.Result = -1;
        none.PlayerControllerId = r.PlayerControllerId;
        guest->RspBeforeBatchAds(none);
        return 0;
    }
    int GetPlayerConfigInfo(_PLayerConfigRecord *r) override
    {
        ++configAsked;
        if (r->ConfigKind != 1)
            return -1;
        r->ConfigValue = configValue;
        return 0;
    }
};

class ControllerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        const std::string home = fs::current_path().string() + "/player_controller_home";
        platform::AppFolders::setRoot(home);
        platform::AppFolders::create();
        cv_init_resource_path();
        RecordingAdapter::Register();
    }
    void SetUp() override
    {
        platform::RunLoop::main().setClock(clock);
        adapter = std::make_shared<RecordingAdapter>();
        owner = PlayerOwners::Add(adapter);
    }
    void TearDown() override
    {
        PlayerOwners::Remove(owner);
        platform::RunLoop::main().runUntilIdle();
        platform::RunLoop::main().setClock(platform::Clock::system());
        CPlayerControl::SetSeekClock(nullptr);
    }
    void advance(double s)
    {
        clock.advanceSeconds(s);
        platform::RunLoop::main().runUntilIdle();
    }
    // Turns the main loop (on the real clock's time) until the adapter got n
    // calls of the selector.
    bool wait_for(const std::string &selector, size_t n = 1, int ms = 30000)
    {
        for (int i = 0; i < ms / 5; ++i) {
            if (adapter->calls(selector).size() >= n)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            platform::RunLoop::main().runUntilIdle();
        }
        return adapter->calls(selector).size() >= n;
    }

    // Closes the engine object and waits until it is gone: the media player
    // must outlive the engine's callbacks.
    void close_and_uninit(CPlayerControl &control)
    {
        const int handle = control.GetCurrentElmObject();
        control.Close(true);
        for (int i = 0; i < 6000 && handle > 0 && elm_find_obj(handle) != nullptr; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            platform::RunLoop::main().runUntilIdle();
        }
        EXPECT_TRUE(handle <= 0 || elm_find_obj(handle) == nullptr);
        control.UnInit();
    }

    platform::ManualClock clock;
    std::shared_ptr<RecordingAdapter> adapter;
    int owner = 0;
};

_PlayerParams params_of_type(int type)
{
    _PlayerParams p;
    p.PlayType = type;
    return p;
}

TEST_F(ControllerTest, IdsInitAndUnInit)
{
    TestControl first;
    TestControl second;
    EXPECT_EQ(second.GetPlayerControllerId(), first.GetPlayerControllerId() + 1);
    EXPECT_TRUE(first.IsValid(first.GetPlayerControllerId()));
    EXPECT_FALSE(first.IsValid(second.GetPlayerControllerId()));

    // Without a media player: closing, no engine object.
    EXPECT_TRUE(first.GetPlayerClosing());
    EXPECT_TRUE(first.GetForcingClose());
    EXPECT_EQ(first.GetCurrentElmObject(), -1);
    EXPECT_FALSE(first.CheckResponseAvailable(-1));

    EXPECT_EQ(first.Init(owner), 0);
    ASSERT_NE(first.GetMediaPlayer(), nullptr);
    EXPECT_FALSE(first.GetPlayerClosing());
    EXPECT_TRUE(first.CheckResponseAvailable(-1));
    // The subtitle folder under the home folder, made by the first Init of the process.
    const std::string subtitles = CPlayerControl::OnlineSubHomePath();
    EXPECT_EQ(subtitles.rfind("/.config/OnlineSubtitle/"), subtitles.size() - 24);
    EXPECT_TRUE(fs::is_directory(subtitles));

    // A second Init keeps the media player and its flags, and takes the new owner.
    CMediaPlayer *player = first.GetMediaPlayer();
    first.SetPlayerClosing(true);
    EXPECT_EQ(first.Init(owner + 1000), 0);
    EXPECT_EQ(first.GetMediaPlayer(), player);
    EXPECT_TRUE(first.GetPlayerClosing());
    EXPECT_EQ(first.getOwner(), owner + 1000);

    // UnInit: the media player goes, the hosts drop their requests.
    CountingHost ads, detail;
    first.SetAdsHost(&ads);
    first.SetDetailHost(&detail);
    first.UnInit();
    EXPECT_EQ(first.GetMediaPlayer(), nullptr);
    EXPECT_EQ(first.getOwner(), 0);
    EXPECT_EQ(ads.discards, 1);
    EXPECT_EQ(detail.discards, 1);
    EXPECT_TRUE(first.GetPlayerClosing());
    EXPECT_TRUE(first.GetForcingClose());
    EXPECT_FALSE(first.CheckResponseAvailable(-1));
    EXPECT_EQ(first.GetCurrentElmObject(), -1);
    // Without a media player or hosts it only clears the owner.
    second.SetOwner(owner);
    second.UnInit();
    EXPECT_EQ(second.getOwner(), 0);
}

TEST_F(ControllerTest, AdsSpanValues)
{
    const struct {
        int requested, span;
    } cases[] = {{0, 1}, {5, 6}, {30, 31}, {31, 1}, {-1, 1}};
    for (const auto &c : cases)
        EXPECT_EQ(CPlayerControl::AdsSpanOf(c.requested), c.span) << c.requested;
}

TEST_F(ControllerTest, LoadByPlayType)
{
    struct Case {
        int type;
        int playType, requested;
        bool opened;  // title, kind and load timer sent
        bool limit;   // the speed limit is set by this load
    };
    const Case cases[] = {
        {3, 3, 3, true, false}, {8, 8, 8, false, true}, {12, 12, 12, false, false},
        {5, 5, 5, true, false}, {2, 2, 2, true, false}, {9, 9, 9, true, false},
    };
    TestControl control;
    control.SetOwner(owner);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.type);
        adapter->clear();
        const bool limitBefore = control.DownloadLimitSet();
        _PlayerParams p = params_of_type(c.type);
        PlayerSetText(p.SourceUrl, "http://127.0.0.1:9/movie.mp4");
        PlayerSetText(p.FilePath, "/media/a.mp4");
        PlayerSetText(p.FileName, "a.mp4");
        PlayerSetText(p.Title, "A title");
        ASSERT_EQ(control.Load(&p), 0);
        platform::RunLoop::main().runUntilIdle();
        ASSERT_NE(control.GetMovieInfo(), nullptr);
        EXPECT_EQ(control.GetMovieInfo()->PlayType, c.playType);
        EXPECT_EQ(control.GetMovieInfo()->RequestedPlayType, c.requested);
        EXPECT_EQ(!limitBefore && control.DownloadLimitSet(), c.limit);
        const std::vector<std::string> want =
            c.opened ? std::vector<std::string>{"setTimer:", "rspUpdateTitle:", "rspPlayType:"}
                     : std::vector<std::string>{};
        EXPECT_EQ(adapter->selectors(), want);
        if (c.opened) {
            EXPECT_EQ(control.GetCurrentPlayMovieType(), 0);
            const PlayerResponse kind = response_of(adapter->calls("rspPlayType:")[0].arg);
            EXPECT_EQ(kind.ElmHandle, -1);
            EXPECT_EQ(kind.Value, 0);
            EXPECT_TRUE(adapter->calls("rspUpdateTitle:")[0].arg.isNil());
            EXPECT_TRUE(adapter->timer.hasTimer(kLoadMovieTimeoutTimerId));
        }
        adapter->timer.killTimer(kLoadMovieTimeoutTimerId);
    }
    EXPECT_EQ(control.GetMovieInfo()->PlayUrl, "http://127.0.0.1:9/movie.mp4");
    // A first load of type 3 does not set the limit; the next of another type does.
    TestControl remote;
    _PlayerParams three = params_of_type(3);
    remote.Load(&three);
    EXPECT_FALSE(remote.DownloadLimitSet());
    _PlayerParams seven = params_of_type(7);
    remote.Load(&seven);
    EXPECT_TRUE(remote.DownloadLimitSet());
    // The file type takes its file name as its title and plays its path.
    _PlayerParams file = params_of_type(2);
    PlayerSetText(file.FilePath, "/media/b.mp4");
    PlayerSetText(file.FileName, "b.mp4");
    control.Load(&file);
    EXPECT_EQ(control.GetMovieInfo()->Title, "b.mp4");
    EXPECT_EQ(control.GetMovieInfo()->PlayUrl, "/media/b.mp4");
    EXPECT_EQ(control.Load(nullptr), -1);
}

TEST_F(ControllerTest, PlayTimesAndThePartAddress)
{
    TestControl control;
    control.SetOwner(owner);
    _PlayerParams p = params_of_type(5);
    PlayerSetText(p.SourceUrl, "http://127.0.0.1:9/a.mp4");
    control.Load(&p);
    _PlayerMovieInfo *item = control.GetMovieInfo();
    EXPECT_EQ(item->PrivMovieIdPlayTimes, 1u);
    control.PlayMovie();
    EXPECT_EQ(item->PrivMovieIdPlayTimes, 2u);
    item->MovieId = 9;
    control.PlayMovie();
    EXPECT_EQ(item->PrivMovieId, 9u);
    EXPECT_EQ(item->PrivMovieIdPlayTimes, 1u);

    // Addresses per part and level.
    _PlayerMovieInfo info = *item;
    info.PlayUrls = PlayUrlsFromList({{1, "p0-1"}, {2, "p0-2"}, {2, "p1-2"}, {3, "p1-3"}});
    ASSERT_EQ(info.PlayUrls.size(), 2u);
    struct Case {
        uint32_t part, level;
        const char *address;
    };
    const Case cases[] = {{0, 2, "p0-2"}, {1, 3, "p1-3"}, {1, 1, ""}, {2, 2, ""}};
    for (const Case &c : cases) {
        item->PlayUrl = "before";
        info.PartIndex = c.part;
        info.DisplayLevel = c.level;
        EXPECT_EQ(control.PreparePlayMovie(info), c.address);
        EXPECT_EQ(item->PlayUrl, *c.address ? c.address : "before");
    }
    adapter->timer.killTimer(kLoadMovieTimeoutTimerId);
}

TEST_F(ControllerTest, OnlineLoadThroughTheDetailModule)
{
    TestControl control;
    control.SetOwner(owner);
    ScriptedDetailHost detail;
    CountingHost ads, history;
    control.SetDetailHost(&detail);
    control.SetAdsHost(&ads);
    control.SetHistoryHost(&history);

    // The first online request of the process sets its ads span; later ones
    // do not (an earlier test of this process may have set it).
    const int spanBefore = CPlayerControl::PlayAdsSpan();
    const int span = spanBefore == 0 ? 6 : spanBefore;
    _PlayerParams p = params_of_type(11);
    p.MovieId = 500;
    p.EpisodeIndex = 3;
    p.AdsSpan = 5;
    PlayerSetText(p.DetailUrl, "movie/500");
    PlayerSetText(p.PosterPath, "/posters/500.jpg");
    ASSERT_EQ(control.Load(&p), 0);
    EXPECT_EQ(CPlayerControl::PlayAdsSpan(), span);
    EXPECT_EQ(control.GetMovieInfo()->PlayType, 0);
    EXPECT_EQ(control.GetMovieInfo()->RequestedPlayType, 11);
    EXPECT_TRUE(control.DownloadLimitSet());
    // Reset: the configured level is read from the history.
    EXPECT_EQ(history.configAsked, 1);
    EXPECT_EQ(control.GetMovieInfo()->ConfigDisplayLevel, 3u);

    // The request: a new session, the controller's id, the answer words preset.
    ASSERT_EQ(detail.requests.size(), 1u);
    const ReqVodMovieInfoParams &req = detail.requests[0];
    EXPECT_EQ(req.Result, 0);
    EXPECT_EQ(req.PlayerControllerId, control.GetPlayerControllerId());
    EXPECT_EQ(req.DetailUrl, "movie/500");
    EXPECT_EQ(req.DetailSessionId, 77);
    EXPECT_EQ(req.MovieId, 500);
    EXPECT_EQ(req.EpisodeIndex, 3);
    EXPECT_EQ(req.EpisodeCount + req.TotalEpisodeCount + req.DisplayType + req.TrailerTime + req.CanBeDownloaded, 0);
    EXPECT_EQ(detail.guest, &control);

    ReqVodMovieInfoParams answer = req;
    answer.Title = "Movie";
    answer.EpisodeTitle = "Three";
    answer.PlayLength = 2400;
    answer.PlayUrls = {{1, "http://h/e3-1"}, {2, "http://h/e3-2"}, {2, "http://h/e3b-2"}};
    // An answer to another episode is dropped; one to an earlier controller
    // never reaches this one.
    ReqVodMovieInfoParams stale = answer;
    stale.EpisodeIndex = 4;
    detail.answer(stale, false);
    ReqVodMovieInfoParams other = answer;
    other.PlayerControllerId = control.GetPlayerControllerId() + 100;
    detail.answer(other, false);
    EXPECT_TRUE(adapter->calls().empty());
    EXPECT_TRUE(control.GetMovieInfo()->PlayUrls.empty());

    const int spanCount = CPlayerControl::PlayAdsSpanCount();
    detail.answer(answer, false);
    const _PlayerMovieInfo &item = *control.GetMovieInfo();
    EXPECT_EQ(item.Title, "Movie");
    EXPECT_EQ(item.EpisodeTitle, "Three");
    EXPECT_EQ(item.PlayLength, 2400u);
    ASSERT_EQ(item.PlayUrls.size(), 2u);
    EXPECT_EQ(item.PlayUrl, "http://h/e3-2");
    EXPECT_EQ(CPlayerControl::PlayAdsSpanCount(), spanCount + 1);
    // The timer request runs at once (it waits); the two posts follow.
    EXPECT_EQ(adapter->selectors(), (std::vector<std::string>{"setTimer:", "rspUpdateTitle:", "rspPlayType:"}));
    EXPECT_FALSE(control.GetRequestDetailFailed());
    adapter->timer.killTimer(kLoadMovieTimeoutTimerId);

    // A failed answer goes to the screen as a load result.
    adapter->clear();
    ReqVodMovieInfoParams failed = answer;
    failed.Result = 1027;
    detail.answer(failed, false);
    EXPECT_TRUE(control.GetRequestDetailFailed());
    ASSERT_EQ(adapter->calls("rspLoadResult:").size(), 1u);
    EXPECT_EQ(response_of(adapter->calls("rspLoadResult:")[0].arg).Value, 1027);

    // Neither a session nor an address: the load fails at once with -1.
    adapter->clear();
    _PlayerParams bare = params_of_type(0);
    bare.AdsSpan = 30;
    control.Load(&bare);
    platform::RunLoop::main().runUntilIdle();
    ASSERT_EQ(adapter->calls("rspLoadResult:").size(), 1u);
    EXPECT_EQ(response_of(adapter->calls("rspLoadResult:")[0].arg).Value, -1);
    EXPECT_EQ(CPlayerControl::PlayAdsSpan(), span);

    // With a session the detail record is read at once and the movie follows.
    adapter->clear();
    detail.syncResult = 0;
    detail.syncAnswer.MovieId = 600;
    detail.syncAnswer.TrailerTime = (uint64_t{1} << 32) | 45;
    detail.syncAnswer.PlayUrls = {{2, "http://h/s-2"}};
    _PlayerParams session = params_of_type(0);
    session.DetailSessionId = 12;
    session.EpisodeIndex = 1;
    control.Load(&session);
    EXPECT_EQ(control.GetMovieInfo()->MovieId, 600u);
    EXPECT_EQ(control.GetMovieInfo()->TrailerTime, 45u);
    EXPECT_EQ(control.GetMovieInfo()->DetailSessionId, 12u);
    EXPECT_EQ(control.GetMovieInfo()->PlayUrl, "http://h/s-2");
    EXPECT_EQ(detail.requests.size(), 1u);
    adapter->timer.killTimer(kLoadMovieTimeoutTimerId);

    // A VIP movie asks for its address first, in the same session.
    _PlayerParams vip = session;
    vip.VipFlag = 1;
    control.Load(&vip);
    ASSERT_EQ(detail.vipRequests.size(), 1u);
    EXPECT_EQ(detail.vipRequests[0].DetailSessionId, 12);
    ReqVodMovieInfoParams vipAnswer = detail.vipRequests[0];
    vipAnswer.PlayUrls = {{2, "http://h/vip-2"}};
    vipAnswer.PlayLength = 99;
    detail.answer(vipAnswer, true);
    EXPECT_EQ(control.GetMovieInfo()->PlayUrl, "http://h/vip-2");
    EXPECT_NE(control.GetMovieInfo()->PlayLength, 99u);
    adapter->timer.killTimer(kLoadMovieTimeoutTimerId);
}

TEST_F(ControllerTest, AnEpisodeChosenWhileTheTitlesDetailIsFetchedOpensWithItsAnswer)
{
    // A series played by its detail address: the controller fetches the
    // title's detail in a session of its own. An episode chosen before that
    // answer came (the detail page's grid while the first episode still
    // loads) opens with the answer, from the addresses the session holds by
    // then, and nothing is opened before: until its answer the session reads
    // as a title without episodes, or not at all.
    platform::RunLoop::main().setClock(platform::Clock::system());
    const std::string first = engine_media::clip(2.0, "episode_1_2s.mp4");
    const std::string chosen = engine_media::clip(3.0, "episode_4_3s.mp4");
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(chosen.empty());
    const struct Case {
        const char *what;
        int pendingRead;  // what reading the session answers while its fetch runs
    } cases[] = {{"the session reads empty while fetched", 0}, {"the session cannot be read while fetched", -1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        adapter->clear();
        TestControl control;
        ASSERT_EQ(control.Init(owner), 0);
        ScriptedDetailHost detail;
        CountingHost ads;
        control.SetDetailHost(&detail);
        control.SetAdsHost(&ads);
        detail.syncResult = c.pendingRead;
        _PlayerParams p = params_of_type(0);
        p.MovieId = 3004;
        p.EpisodeIndex = 0;
        PlayerSetText(p.DetailUrl, "detail/3004");
        ASSERT_EQ(control.Load(&p), 0);
        ASSERT_EQ(detail.requests.size(), 1u);

        ASSERT_EQ(control.PlayMovieIndex(true, 3), 0);
        platform::RunLoop::main().runUntilIdle();
        EXPECT_EQ(control.GetCurrentElmObject(), -1) << "an episode was opened before its address was known";
        EXPECT_TRUE(adapter->calls("rspPlayType:").empty());
        EXPECT_EQ(control.GetMovieInfo()->MovieId, 3004u);
        EXPECT_EQ(control.GetMovieInfo()->EpisodeIndex, 3u);

        // The answer to the request (the first episode); the session holds
        // every episode now.
        detail.syncResult = 0;
        detail.syncAnswer.MovieId = 3004;
        detail.syncAnswer.EpisodeCount = 12;
        detail.syncAnswer.EpisodeTitle = "4";
        detail.syncAnswer.PlayUrls = {{2, chosen}};
        ReqVodMovieInfoParams answer = detail.requests[0];
        answer.EpisodeCount = 12;
        answer.EpisodeTitle = "1";
        answer.PlayUrls = {{2, first}};
        detail.answer(answer, false);
        const _PlayerMovieInfo &item = *control.GetMovieInfo();
        EXPECT_EQ(item.EpisodeIndex, 3u);
        EXPECT_EQ(item.EpisodeTitle, "4");
        EXPECT_EQ(item.PlayUrl, chosen);
        ASSERT_TRUE(wait_for("rspLoadResult:"));
        const PlayerResponse opened = response_of(adapter->calls("rspLoadResult:")[0].arg);
        EXPECT_EQ(opened.Value, 0) << control.TranslateErrorCode(opened.Value);
        EXPECT_EQ(opened.ElmHandle, control.GetCurrentElmObject());
        int64_t total = 0;
        control.GetTotalTime(&total);
        EXPECT_EQ(total, 3) << "not the chosen episode's medium";
        EXPECT_EQ(adapter->calls("rspLoadResult:").size(), 1u);
        adapter->timer.killTimer(kLoadMovieTimeoutTimerId);
        close_and_uninit(control);
    }
}

TEST_F(ControllerTest, TheLoadTimeOutFiresOnce)
{
    CPlayerControl control;
    ASSERT_EQ(control.Init(owner), 0);
    _PlayerParams p = params_of_type(2);
    PlayerSetText(p.FilePath, "/nonexistent/movie.mp4");
    control.Load(&p);
    ASSERT_TRUE(adapter->timer.hasTimer(kLoadMovieTimeoutTimerId));
    advance(9.9);
    EXPECT_TRUE(adapter->calls("loadMovieTimeoutProc:").empty());
    advance(0.1);
    ASSERT_EQ(adapter->calls("loadMovieTimeoutProc:").size(), 1u);
    EXPECT_EQ(response_of(adapter->calls("loadMovieTimeoutProc:")[0].arg).Value, 1);
    EXPECT_FALSE(adapter->timer.hasTimer(kLoadMovieTimeoutTimerId));
    advance(30);
    EXPECT_EQ(adapter->calls("loadMovieTimeoutProc:").size(), 1u);
    close_and_uninit(control);
}

TEST_F(ControllerTest, CloseExitAndUserActions)
{
    TestControl control;
    CountingHost ads, detail;
    control.SetAdsHost(&ads);
    control.SetDetailHost(&detail);
    // Without a media player: -1, pending requests still dropped.
    EXPECT_EQ(control.Close(false), -1);
    EXPECT_EQ(ads.discards, 1);
    EXPECT_EQ(detail.discards, 1);
    EXPECT_EQ(control.ExitPlayer(false), -1);
    EXPECT_EQ(control.Play(), -1);
    EXPECT_EQ(control.Pause(), -1);
    int64_t t = 42;
    EXPECT_EQ(control.GetCurrentTime(&t), 0);
    EXPECT_EQ(t, 42);
    EXPECT_EQ(control.GetCurrentMovieId(), -1);
    EXPECT_EQ(control.GetCurrentDisplayLevel(), 0);

    // With a media player and no engine object: an exit without close drops
    // the pending requests, answers -1 and is recognised by its handle.
    ASSERT_EQ(control.Init(owner), 0);
    EXPECT_EQ(control.ExitPlayer(true), -1);
    EXPECT_EQ(ads.discards, 2);
    EXPECT_TRUE(control.CkeckExitPlayer(-1));
    // No pending action: only the engine handle is forgotten.
    EXPECT_FALSE(control.CheckUserActionAvailable());
    EXPECT_EQ(control.doUserAction(), 0);
    EXPECT_EQ(control.GetUserAction(), 2);
    EXPECT_EQ(control.GetCurrentElmObject(), -1);
    platform::RunLoop::main().runUntilIdle();
    EXPECT_TRUE(adapter->calls().empty());
    close_and_uninit(control);
}

TEST_F(ControllerTest, EngineEventsArePostedToTheAdapter)
{
    TestControl control;
    control.SetOwner(owner);
    struct Case {
        int (CPlayerControl::*handler)(int, long);
        const char *selector;  // null: nothing is posted
    };
    const Case cases[] = {
        {&CPlayerControl::PlayerPerformOpenCmdHandler, "rspLoadResult:"},
        {&CPlayerControl::PlayerPerformPlayCmdHandler, "rspPlayResult:"},
        {&CPlayerControl::PlayerPerformPauseCmdHandler, "rspPauseResult:"},
        {&CPlayerControl::PlayerPerformSeekCmdHandler, "rspSeekResult:"},
        {&CPlayerControl::PlayerPerformStopCmdHandler, "rspStopResult:"},
        {&CPlayerControl::PlayerPerformCloseCmdHandler, "rspCloseResult:"},
        {&CPlayerControl::PlayerNotifyPlayFileEofCmdHandler, "rspEOFResult:"},
        {&CPlayerControl::PlayerNotifyBufferringStateHandler, "rspPlayerBufferringState:"},
        {&CPlayerControl::PlayerNotifyIoTaskFailedCmdHandler, "rspLoadResult:"},
        {&CPlayerControl::PlayerPerformEffectCmdHandler, nullptr},
    };
    int value = 10;
    int handle = 7;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.selector ? c.selector : "effect");
        adapter->clear();
        const int v = c.handler == &CPlayerControl::PlayerNotifyIoTaskFailedCmdHandler ? 260 : ++value;
        // An engine object of its own for each event (one object's load
        // failure is told once: see below).
        const int h = ++handle;
        int answer = -2;
        std::thread engine([&] { answer = (control.*c.handler)(h, v); });
        engine.join();
        EXPECT_EQ(answer, 0);
        EXPECT_TRUE(adapter->calls().empty());  // posted, not run on the engine thread
        platform::RunLoop::main().runUntilIdle();
        if (c.selector == nullptr) {
            EXPECT_TRUE(adapter->calls().empty());
            continue;
        }
        ASSERT_EQ(adapter->selectors(), std::vector<std::string>{c.selector});
        const PlayerResponse r = response_of(adapter->calls()[0].arg);
        EXPECT_EQ(r.ElmHandle, h);
        EXPECT_EQ(r.Value, v);
        EXPECT_EQ(adapter->calls()[0].thread, std::this_thread::get_id());
    }
    // Without an owner nothing is posted.
    control.SetOwner(0);
    EXPECT_EQ(control.PlayerPerformPlayCmdHandler(7, 0), -1);
}

TEST_F(ControllerTest, AnEngineObjectsLoadFailureIsPostedOnce)
{
    // The open answer and the download's failure, in the orders the engine
    // gives them for one object (o: open with its result, d: the download
    // failed), and what reaches the adapter as load answers.
    struct Event {
        char kind;
        int handle;
        int value;
    };
    struct Case {
        const char *what;
        std::vector<Event> events;
        std::vector<std::pair<int, int>> posted;  // handle, value
    };
    const Case cases[] = {
        {"the open fails on the failed download", {{'d', 21, 260}, {'o', 21, 518}}, {{21, 260}}},
        {"the open fails, then the download", {{'o', 22, 518}, {'d', 22, 260}}, {{22, 518}}},
        {"the download fails while playing, told again", {{'o', 23, 0}, {'d', 23, 260}, {'d', 23, 260}},
         {{23, 0}, {23, 260}}},
        {"the next object fails on its own", {{'d', 24, 260}, {'o', 25, 518}}, {{24, 260}, {25, 518}}},
        {"two refused creations (no object)", {{'o', -1, 2}, {'o', -1, 2}}, {{-1, 2}, {-1, 2}}},
        {"an object opened after a failed one", {{'d', 26, 260}, {'o', 26, 518}, {'o', 27, 0}, {'d', 27, 260}},
         {{26, 260}, {27, 0}, {27, 260}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TestControl control;
        control.SetOwner(owner);
        adapter->clear();
        std::thread engine([&] {
            for (const Event &e : c.events) {
                if (e.kind == 'o')
                    control.PlayerPerformOpenCmdHandler(e.handle, e.value);
                else
                    control.PlayerNotifyIoTaskFailedCmdHandler(e.handle, e.value);
            }
        });
        engine.join();
        platform::RunLoop::main().runUntilIdle();
        std::vector<std::pair<int, int>> posted;
        for (const auto &call : adapter->calls("rspLoadResult:")) {
            const PlayerResponse r = response_of(call.arg);
            posted.emplace_back(r.ElmHandle, r.Value);
        }
        EXPECT_EQ(posted, c.posted);
    }
}

uint32_t g_fake_ms = 0;
uint32_t fake_ms()
{
    return g_fake_ms;
}

TEST_F(ControllerTest, PlaysAClipEndToEnd)
{
    platform::RunLoop::main().setClock(platform::Clock::system());
    const std::string clip = engine_media::clip(3.0, "player_clip_3s.mp4");
    ASSERT_FALSE(clip.empty());
    RecordingView view;
    CPlayerControl control;
    ASSERT_EQ(control.Init(owner), 0);
    control.SetVideoRenderHandle(&view);

    _PlayerParams p = params_of_type(2);
    PlayerSetText(p.FilePath, clip);
    PlayerSetText(p.FileName, "player_clip_3s.mp4");
    ASSERT_EQ(control.Load(&p), 0);
    ASSERT_TRUE(wait_for("rspLoadResult:"));
    const int handle = control.GetCurrentElmObject();
    ASSERT_GT(handle, 0);
    const PlayerResponse opened = response_of(adapter->calls("rspLoadResult:")[0].arg);
    EXPECT_EQ(opened.ElmHandle, handle);
    EXPECT_EQ(opened.Value, 0);
    EXPECT_TRUE(control.CheckResponseAvailable(handle));
    // What the adapter does on a successful open.
    adapter->timer.killTimer(kLoadMovieTimeoutTimerId);
    EXPECT_TRUE(control.SetAudioCodec());
    EXPECT_TRUE(control.SetVideoRect());
    EXPECT_EQ(control.AdjustPositionAfterLoad(), 0);
    int64_t total = 0;
    control.GetTotalTime(&total);
    EXPECT_EQ(total, 3);
    ASSERT_EQ(control.Play(), 0);
    ASSERT_TRUE(wait_for("rspPlayResult:"));
    EXPECT_EQ(response_of(adapter->calls("rspPlayResult:")[0].arg).Value, 0);

    // Time-bar seeks at 0, 200, 400, 600 and 700 ms reach the engine at 0 and 600.
    // Each accepted seek is answered before the next request, so a request
    // let through wrongly would be answered too.
    CPlayerControl::SetSeekClock(fake_ms);
    const uint32_t base = 4294967000u;  // the clock wraps between the requests
    g_fake_ms = base;
    control.SetSeekByPeekTime(0);
    ASSERT_TRUE(wait_for("rspSeekResult:", 1));
    for (uint32_t ms : {200u, 400u}) {
        g_fake_ms = base + ms;
        control.SetSeekByPeekTime(0);
    }
    g_fake_ms = base + 600;
    control.SetSeekByPeekTime(1);
    ASSERT_TRUE(wait_for("rspSeekResult:", 2));
    g_fake_ms = base + 700;
    control.SetSeekByPeekTime(0);

    ASSERT_TRUE(wait_for("rspEOFResult:"));
    EXPECT_EQ(adapter->calls("rspSeekResult:").size(), 2u);
    const std::vector<std::string> order = adapter->selectors();
    EXPECT_EQ(order[0], "setTimer:");
    EXPECT_EQ(order[1], "rspUpdateTitle:");
    EXPECT_EQ(order[2], "rspPlayType:");
    ASSERT_EQ(view.rects.size(), 1u);
    EXPECT_EQ(view.rects[0].right, 320);

    // An exit without close leaves the object open.
    EXPECT_EQ(control.ExitPlayer(true), -1);
    EXPECT_EQ(control.GetCurrentElmObject(), handle);
    EXPECT_TRUE(control.CkeckExitPlayer(handle));
    EXPECT_EQ(control.Close(true), 0);
    ASSERT_TRUE(wait_for("rspCloseResult:"));
    EXPECT_EQ(response_of(adapter->calls("rspCloseResult:")[0].arg).ElmHandle, handle);
    int64_t position = -1, length = -1;
    EXPECT_EQ(control.GetTimestampWhenPlayerClose(&position, &length), 0);
    EXPECT_EQ(length, 3);
    close_and_uninit(control);
}

} // namespace

namespace {

// A controller that goes (UnInit or destroyed) while its engine object still
// opens or plays: the object is closed and gone before the media player is
// freed, so none of its threads calls into freed memory (AddressSanitizer
// would stop the test at the first such call).
TEST_F(ControllerTest, GoingAwayWithAnObjectOpenWaitsForItsClose)
{
    platform::RunLoop::main().setClock(platform::Clock::system());
    const std::string clip = engine_media::clip(3.0, "player_clip_3s.mp4");
    ASSERT_FALSE(clip.empty());
    struct Case {
        const char *name;
        bool playing;   // wait for the play answer first; else go during the open
        bool destroy;   // the destructor; else UnInit
    };
    const Case cases[] = {{"UnInit while playing", true, false},
                          {"destroyed while playing", true, true},
                          {"destroyed while opening", false, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        adapter->clear();
        RecordingView view;
        auto control = std::make_unique<CPlayerControl>();
        ASSERT_EQ(control->Init(owner), 0);
        control->SetVideoRenderHandle(&view);
        _PlayerParams p = params_of_type(2);
        PlayerSetText(p.FilePath, clip);
        PlayerSetText(p.FileName, "player_clip_3s.mp4");
        ASSERT_EQ(control->Load(&p), 0);
        const int handle = control->GetCurrentElmObject();
        ASSERT_GT(handle, 0);
        if (c.playing) {
            ASSERT_TRUE(wait_for("rspLoadResult:"));
            ASSERT_EQ(control->Play(), 0);
            ASSERT_TRUE(wait_for("rspPlayResult:"));
        }
        if (c.destroy)
            control.reset();
        else
            control->UnInit();
        EXPECT_EQ(elm_find_obj(handle), nullptr);
        if (control) {
            EXPECT_EQ(control->GetMediaPlayer(), nullptr);
            EXPECT_EQ(control->getOwner(), 0);
        }
        // Nothing reaches the adapter from the closed object.
        adapter->clear();
        platform::RunLoop::main().runUntilIdle();
        EXPECT_TRUE(adapter->calls("rspCloseResult:").empty());
        adapter->timer.killTimer(kLoadMovieTimeoutTimerId);
    }
}

} // namespace

namespace {

// Loads a clip through the controller and waits for its open answer.
int open_clip(CPlayerControl &control, const std::string &path, const std::string &name)
{
    _PlayerParams p = params_of_type(2);
    PlayerSetText(p.FilePath, path);
    PlayerSetText(p.FileName, name);
    return control.Load(&p);
}

TEST_F(ControllerTest, BackgroundSuspendsAndForegroundResumes)
{
    platform::RunLoop::main().setClock(platform::Clock::system());
    const std::string clip = engine_media::clip(6.0, "player_clip_6s.mp4");
    ASSERT_FALSE(clip.empty());
    RecordingView view;
    TestControl control;
    ASSERT_EQ(control.Init(owner), 0);
    control.SetVideoRenderHandle(&view);
    ASSERT_EQ(open_clip(control, clip, "player_clip_6s.mp4"), 0);
    ASSERT_TRUE(wait_for("rspLoadResult:"));
    adapter->timer.killTimer(kLoadMovieTimeoutTimerId);
    ASSERT_EQ(control.Play(), 0);
    ASSERT_TRUE(wait_for("rspPlayResult:"));
    CPlayerUtil::SetTimer(owner, kSubtitleTimerId, 200, 1, no_timer, nullptr);
    ASSERT_TRUE(adapter->timer.hasTimer(kSubtitleTimerId));

    // Entering the background (after resigning active): the item is backed
    // up for the history, the subtitle poll stops, pictures stop and the
    // object's threads park.
    control.lmApplicationWillResignActive();
    control.lmApplicationDidEnterBackground();
    EXPECT_EQ(control.GetBackupMovieInfo().Title, "player_clip_6s.mp4");
    EXPECT_FALSE(adapter->timer.hasTimer(kSubtitleTimerId));
    EXPECT_EQ(elm_is_global_video_refresh_enabled(), 0);
    int64_t parked = -1;
    control.GetCurrentTime(&parked);
    // Longer than what is left of the clip: it would have ended by now.
    EXPECT_FALSE(wait_for("rspEOFResult:", 1, 7000));
    int64_t later = -1;
    control.GetCurrentTime(&later);
    EXPECT_EQ(later, parked);

    // Back in the foreground and active again it plays on to its end.
    control.lmApplicationWillEnterForeground();
    EXPECT_EQ(elm_is_global_video_refresh_enabled(), 1);
    control.lmApplicationDidBecomeActive();
    // The parked audio output moves again once play is asked for, as the
    // screen does when it comes back.
    ASSERT_EQ(control.Play(), 0);
    EXPECT_TRUE(wait_for("rspEOFResult:", 1, 60000));

    // Resigning and becoming active on a system below 4 stops and allows
    // reading of a network medium (a local file has none); an unreadable
    // system version counts as a current system.
    for (const char *version : {"3.2", ""}) {
        platform::Device::current().setSystemVersion(version);
        control.lmApplicationWillResignActive();
        control.lmApplicationDidBecomeActive();
    }
    platform::Device::current().setSystemVersion("7.1");
    close_and_uninit(control);
}

TEST_F(ControllerTest, PositionAfterLoad)
{
    platform::RunLoop::main().setClock(platform::Clock::system());
    const std::string clip = engine_media::clip(6.0, "player_clip_6s.mp4");
    ASSERT_FALSE(clip.empty());
    RecordingView view;
    TestControl control;
    // Without an item nothing happens.
    EXPECT_EQ(control.AdjustPositionAfterLoad(), 0);
    ASSERT_EQ(control.Init(owner), 0);
    control.SetVideoRenderHandle(&view);
    ASSERT_EQ(open_clip(control, clip, "player_clip_6s.mp4"), 0);
    ASSERT_TRUE(wait_for("rspLoadResult:"));
    adapter->timer.killTimer(kLoadMovieTimeoutTimerId);
    ASSERT_EQ(control.Pause(), 0);
    ASSERT_TRUE(wait_for("rspPauseResult:"));
    int64_t total = 0;
    control.GetTotalTime(&total);
    ASSERT_EQ(total, 6);

    struct Case {
        const char *name;
        uint32_t start;
        bool skipHeader;
        uint32_t trailer;
        uint32_t part;
        int type;    // what is on the engine: 0 movie, 1 ad
        int64_t to;  // the seek expected, -1 none
    };
    const Case cases[] = {
        {"start position", 4, false, 0, 0, 0, 4},
        {"start equal to the total", 6, false, 0, 0, 0, -1},
        {"start past the total", 9, false, 0, 0, 0, -1},
        {"header skipped", 0, true, 2, 0, 0, 2},
        {"header as long as the medium", 0, true, 6, 0, 0, -1},
        {"header past the medium's end", 0, true, 90, 0, 0, -1},
        {"header of a later part", 0, true, 2, 1, 0, -1},
        {"header not skipped", 0, false, 2, 0, 0, -1},
        {"no header", 0, true, 0, 0, 0, -1},
        {"start position beside the header", 3, true, 2, 0, 0, 3},
        {"an ad", 4, true, 2, 0, 1, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        _PlayerMovieInfo *item = control.GetMovieInfo();
        item->StartPosition = c.start;
        item->TrailerTime = c.trailer;
        item->PartIndex = c.part;
        control.SkipMovieHeader(c.skipHeader);
        control.SetPlayMovieType(c.type);
        const size_t seeks = adapter->calls("rspSeekResult:").size();
        int64_t before = -1;
        control.GetCurrentTime(&before);
        EXPECT_EQ(control.AdjustPositionAfterLoad(), 0);
        control.SetPlayMovieType(0);
        int64_t at = -1;
        if (c.to < 0) {
            // A seek asked for shows at once as the position it goes to.
            control.GetCurrentTime(&at);
            EXPECT_EQ(at, before);
        } else {
            ASSERT_TRUE(wait_for("rspSeekResult:", seeks + 1));
            control.GetCurrentTime(&at);
            EXPECT_EQ(at, c.to);
        }
        // A marker seek to 1 follows: the answers come in order, so a seek
        // made wrongly would be answered before it.
        control.SetSeek(1);
        const size_t want = seeks + (c.to >= 0 ? 2 : 1);
        ASSERT_TRUE(wait_for("rspSeekResult:", want));
        EXPECT_EQ(adapter->calls("rspSeekResult:").size(), want);
        control.GetCurrentTime(&at);
        EXPECT_EQ(at, 1);
    }
    close_and_uninit(control);
}

} // namespace
