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
#include "logic/CDetail.h"
#include "logic/VodLocal.h"
#include "platform/foundation/environment.h"
#include "platform/foundation/run_loop.h"
#include "platform/foundation/service_hosts.h"
#include "platform/store/context.h"
#include "platform/store/coordinator.h"
#include "platform/store/model.h"
#include "player/control/DetailRecords.h"
#include "player/control/MediaPlayer.h"
#include "player/control/PlayRecordReaders.h"
#include "player/control/PlayerAdapter.h"
#include "player/control/PlayerControl.h"
#include "player/control/PlayerDataPump.h"
#include "player/control/UserPropertyList.h"
#include "player/control/tests/player_support.h"
#include "player/engine/elm_player/elm_obj.h"
#include "player/engine/tests/engine_media.h"
#include "service/MediaRecord/LMCDataRecord.h"
#include "service/Player/LMAdapterPlayerToPlayRecord.h"
#include "service/Player/LMDataPlayer.h"
#include "egm/build_em/egm_interface.h"
#include "test_support/test_nginx.h"

namespace {

namespace fs = std::filesystem;

// The answers the feature set posts to its adapter, recorded.
class FeatureOwner : public platform::Object {
    PLATFORM_DECLARE_CLASS(FeatureOwner)
public:
    // One answer as it arrived. The response is held by value, but its Data member is still the
    // sender's pointer, so a test may compare that address and must not expect the object behind
    // it to be kept alive here.
    struct Call {
        std::string selector;
        PlayerResponse response;
    };
    // Binds each selector string to its method, since the controller's posts find their target by
    // name. The static local runs the lambda once per process. That matters because this is called
    // again for every suite derived from FeaturesTest, and a later call must not add the selectors
    // twice.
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
    // Decodes the posted value and appends it, so the order in calls is the order of delivery. The
    // selector methods below all pass through here, except the two timer ones.
    void note(const char *s, const platform::Value &v) { calls.push_back({s, response_of(v)}); }
    void rspUpdateTitle(const platform::Value &v) { note("rspUpdateTitle:", v); }
    void rspPlayType(const platform::Value &v) { note("rspPlayType:", v); }
    void RspEpisodePoster(const platform::Value &v) { note("RspEpisodePoster:", v); }
    void RspRelativePoster(const platform::Value &v) { note("RspRelativePoster:", v); }
    void setPlayerSubtitleInfo(const platform::Value &v) { note("setPlayerSubtitleInfo:", v); }
    void playerPerformSubtitleHandler(const platform::Value &v) { note("playerPerformSubtitleHandler:", v); }
    // The request travels as raw bytes, so it is copied into a real struct rather than read in
    // place, and only when the size matches exactly. With a payload of any other size the
    // default-built request is recorded, so the number of timers still grows and a test comparing
    // the whole list notices it.
    void setTimer(const platform::Value &v)
    {
        PlayerTimerRequest req;
        if (v.bytesValue().size() == sizeof req)
            std::memcpy(&req, v.bytesValue().data(), sizeof req);
        timers.push_back(req.TimerId);
    }
    // The selector has to be answered because the controller may cancel a timer at any point, but
    // no test looks at cancellations, so nothing is recorded.
    void killTimer(const platform::Value &) {}

    // Names only, in order. Comparing the whole vector makes a test fail on an extra or repeated
    // post as well as on a missing one.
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
    // Creates the play item on first use, so a test can fill in fields without going through a
    // load. Once the controller has an item of its own this returns that one. The reference ends
    // when m_pMovieInfo is replaced, so do not hold it across a call that makes a new item.
    _PlayerMovieInfo &Item()
    {
        if (!m_pMovieInfo)
            m_pMovieInfo = std::make_unique<_PlayerMovieInfo>();
        return *m_pMovieInfo;
    }
    void SetOwner(int owner) { m_owner = owner; }
    void SetHighCapacity(bool high) { m_bHighDisplayCapacity = high; }
    void SetPlayMovieType(int type) { m_playMovieType = type; }
    // Lets a test put in a known action first, so that a later read shows whether the tested call
    // changed it or left it alone.
    void SetUserAction(int action) { m_userAction = action; }
    void SetDetailSessionOwned(bool owned) { m_bDetailSessionOwned = owned; }
    // Counts the requests still running in the data pump. It lets a test wait until an answer has
    // been read without turning the main loop, which would deliver that answer.
    size_t PumpPending() { return m_dataPump->PendingCount(); }
    // Both values are static members, shared by every controller in the process, and they survive
    // from one test to the next. A test that depends on whether ads play must therefore set them
    // first; 1 and 0 make the next eligible load play its ads.
    static void SetAdsSpan(int span, int count)
    {
        m_playAdsSpan = span;
        m_playAdsSpanCount = count;
    }
    std::vector<std::vector<std::string>> given;  // the ids of each online list handed on

protected:
    // Takes the place of the hand-over to the engine, so no engine object is needed. The ids are
    // copied out of the list. An empty list still adds an empty entry to given, which keeps
    // "handed on with nothing in it" apart from "not handed on at all".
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
    // These three pointers are null until a test sets them, which stands for a session without
    // readable details. The records behind them belong to the test and must outlive the calls that
    // read them.
    std::vector<DetailEpisode *> *episodeList = nullptr;
    std::vector<DetailRelative *> *relativeList = nullptr;
    DetailInfo *detailInfo = nullptr;
    size_t vipRequests = 0;
    // Counts the request and never answers it. A VIP movie therefore stays waiting for its
    // address, which the ads tests use to show that the movie has not started yet.
    int ReqVipMoviePlayUrl(const ReqVodMovieInfoParams &, IMovieInfoGuest *) override
    {
        ++vipRequests;
        return 0;
    }
    // The scripted answer overwrites the caller's whole structure, including a session id the
    // script never set. That is why the id is saved first and put back afterwards; without it the
    // controller would lose its session on the first lookup. An episode without a script fails
    // with -1 and leaves the query as it was.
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
    // Keeps every session id it is given, repeats included, so a second destruction of the same
    // session would show up as a second entry.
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
    // The session argument is ignored by all three getters, so a test scripts a single set of
    // records whatever session the load brought.
    DetailInfo *GetDetailInfoByPlayer(int) override { return detailInfo; }
    std::vector<DetailEpisode *> *GetDetailEpisodesByPlayer(int) override { return episodeList; }
    std::vector<DetailRelative *> *GetDetailRelativesByPlayer(int) override { return relativeList; }

    // Advertising group: requests are kept, answered by the test.
    std::vector<ReqBeforeBatchAdsParams> adRequests;
    // The request is accepted but not answered, so a load stops exactly here. The test decides
    // when to go on by calling RspBeforeBatchAds itself, and until then neither an ad nor the
    // movie starts.
    int ReqBeforeBatchAds(const ReqBeforeBatchAdsParams &r, IMovieInfoGuest *) override
    {
        adRequests.push_back(r);
        return 0;
    }

    // Local group: the download state per episode and its task address.
    std::map<int, std::pair<int, std::string>> downloads;
    std::vector<int> downloadAsked;
    int percent = 0;
    // Returns the scripted state, or 0 when the episode has no task. The address is written only
    // for a known episode and only if the caller passed a place for it, so after a 0 the caller's
    // string still holds what it held before.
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
    int finishedEpisodes = 0;
    int GetLocalVodTaskFolderMovieListCountWhenSuccess(uint32_t) override { return finishedEpisodes; }
    std::vector<_LUMO_LOCAL_DOWNLOAD_TASK_INFO> finishedList;
    int pendingEpisodes = 0;
    uint32_t finishedListMovie = 0;
    // The pending count is written before the list is looked at, so a caller learns of running
    // downloads even when nothing has finished and the result is null. Otherwise the result is a
    // fresh copy made with new; no pointer to it stays here, so it belongs to the caller.
    std::vector<_LUMO_LOCAL_DOWNLOAD_TASK_INFO> *GetLocalVodTaskFolderMovieListWhenSuccess(uint32_t movie,
                                                                                         int *pending) override
    {
        finishedListMovie = movie;
        if (pending != nullptr)
            *pending = pendingEpisodes;
        return finishedList.empty() ? nullptr : new std::vector<_LUMO_LOCAL_DOWNLOAD_TASK_INFO>(finishedList);
    }
    std::map<uint32_t, GetVodLocalMovieInfoParams> localTasks;
    // Looks up by TaskId and then replaces the whole structure, TaskId included. Scripted tasks
    // must therefore carry their own id as well as being filed under it.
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
    // What the favourite lookup returns. The adapter test ties the two values to what the screen
    // gets: 0 becomes state 2 and -1 becomes state 1.
    int favouriteAnswer = 0;
    // Always fails, so no configured display level comes from the history module. Where a test
    // needs one it sets ConfigDisplayLevel on the item.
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
    // Answers 7 rather than 0, which also differs from the -1 the controller gives when it refuses
    // a delete by itself.
    int DeleteFavoriteHistoryMovieInfo(FavoriteHistoryParams *f) override
    {
        favouriteDeletes.push_back(*f);
        return 7;
    }
};

// Stands in for the report module. The adapter's plugin does not carry it, so a test that wants to
// see ad reports has to set it on the controller explicitly.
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
    // Task ids in call order. Both the VOD resume and the plain resume write to resumed, so a test
    // cannot tell from this list which of the two was used.
    std::vector<uint32_t> paused, resumed, forced;
    std::map<std::string, uint32_t> existing;  // address -> task id
};
// The recording functions below are lambdas without captures, so they can reach the log of the
// running test only through a global. It is valid between SetUp and TearDown.
EgmLog *g_egm_log = nullptr;

// Starts from the real table and replaces the calls that look up, create, resume, force or pause a
// task. Entries not replaced here still go to the real task manager.
PlayerEgmOps RecordingEgmOps()
{
    PlayerEgmOps ops = PlayerEgmRealOps();
    // The address in the key comes with a length, so the string is built from both and not up to a
    // terminator. On a miss the id is left unwritten and -1 is returned; the preload tests show
    // that the controller then creates a new task.
    ops.get_task_id_by_eigenvalue = [](const t_egm_eigenvalue *key, uint32_t *id) -> int32_t {
        const std::string url(key->url, key->url_len);
        const auto it = g_egm_log->existing.find(url);
        if (it == g_egm_log->existing.end())
            return -1;
        *id = it->second;
        return 0;
    };
    // The id is computed after the address was appended, so the first task gets 501, the second
    // 502. Clearing created in a test starts the numbering again at 501.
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
    // Ad tasks go to a list of their own and always get 900, a number the VOD tasks here do not
    // reach. A 900 in an ad record therefore proves that the id came from this call.
    ops.create_task = [](const t_egm_create_task *t, uint32_t *id) -> int32_t {
        g_egm_log->adTasks.emplace_back(t->url, t->url_len);
        *id = 900;
        return 0;
    };
    return ops;
}

// The fixture for a bare controller. Answers travel from the controller through the owner id to
// the FeatureOwner, and they arrive when the main loop runs, so most tests call settle() before
// they look at the owner.
class FeaturesTest : public ::testing::Test {
protected:
    // The root is set before the folders are created, so everything is written below the working
    // directory of the test run and not in the user's own folders. Both class registrations guard
    // against repetition, as suites derived from this one come through here again.
    static void SetUpTestSuite()
    {
        const std::string home = fs::current_path().string() + "/player_features_home";
        platform::AppFolders::setRoot(home);
        platform::AppFolders::create();
        cv_init_resource_path();
        FeatureOwner::Register();
        PlayerAdapter::Register();
    }
    // The log is attached before the recording table goes in, so a recorded call always has
    // somewhere to write. Model and system version are process-wide and several tests change them,
    // so each test starts again from an iPad1,1 on 7.1, which the tests treat as a device without
    // high display capacity.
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
    // The owner id goes first and the loop is drained next, so posts left over are used up here
    // and not in the following test. The real task table returns before the log pointer is
    // cleared, because a recording function would dereference it. The reader table is restored
    // because use_test_readers replaces it for the whole process.
    void TearDown() override
    {
        PlayerOwners::Remove(ownerId);
        platform::RunLoop::main().runUntilIdle();
        g_player_egm = PlayerEgmRealOps();
        g_egm_log = nullptr;
        PlayerDetailRecordReaders() = DetailModuleRecordReaders();
    }
    // Runs what has been posted to the main loop and returns when nothing is left. It does not
    // wait for other threads; the wait_for helpers add that.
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
    // The cases compare the sources of a level two at a time. Configuration 3 wins over record 1,
    // record 2 wins over a download at level 1, and a download at level 1 wins over configuration
    // 3. These pairs do not form one simple ranking, so keep each of them when changing the order
    // of the checks.
    struct Case {
        const char *name;
        int playType;
        PlayUrls urls;
        uint32_t part, record, config;
        bool high;
        const char *version;
        std::pair<int, std::string> download;  // state and address of the episode's task
        // 2 is both an ordinary level and the fallback: it is expected when the part does not
        // exist, when there are no parts, for play types that are not handled, and even when the
        // part offers only levels 3 and 4 on a device without high capacity.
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
        // Set again for every case because level 4 depends on it: with levels 3 and 4 on a capable
        // device, 7.1 gives 4 and 9.0 gives 3.
        platform::Device::current().setSystemVersion(c.version);
        control.SetHighCapacity(c.high);
        host.downloads.clear();
        // State 0 means no task, so nothing is entered and the host leaves the address alone. Any
        // other state is filed under episode 0, the one these fresh items are looked up with.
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
    // The model has to be in place before Init, as that is where the capacity is decided. The
    // fixture's own controller is never initialised here and gets its capacity through
    // SetHighCapacity, so this test makes two controllers of its own.
    platform::Device::current().setModel("iPad3,1");
    FeatureControl capable;
    capable.SetOwner(ownerId);
    capable.Init(ownerId);
    capable.Item().PlayType = 6;
    capable.Item().PlayUrls = {{{2, "a"}, {3, "b"}}};
    EXPECT_EQ(capable.SelectBestDisplayLevel(capable.Item()), 3);
    capable.UnInit();

    // The same item on the other model: with levels 2 and 3 on offer and play type 6, the capable
    // controller picked 3 and this one must stay at 2.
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
    // Slot i stands for level i + 1. The value -7 is neither of the two answers, 0 and 1, so a
    // slot still holding it was not written at all.
    int levels[4] = {-7, -7, -7, -7};
    // Without an item, and for keys outside 1..4, nothing changes.
    control.GetMovieDisplayInfo(levels);
    // Levels 0 and 5 fall outside the four slots. Writing them would touch memory before or after
    // the array, so the call has to skip them.
    control.Item().PlayUrls = {{{0, "a"}, {5, "b"}}};
    control.GetMovieDisplayInfo(levels);
    EXPECT_EQ(std::vector<int>(levels, levels + 4), (std::vector<int>{-7, -7, -7, -7}));

    control.Item().PlayUrls = {{{1, "a"}, {2, "b"}, {3, "c"}, {4, "d"}}};
    control.GetMovieDisplayInfo(levels);
    // All four levels have an address, yet 3 and 4 answer 0: offered by the part but not playable
    // on this device. That differs from an untouched slot, which means that the part lacks the
    // level.
    EXPECT_EQ(std::vector<int>(levels, levels + 4), (std::vector<int>{1, 1, 0, 0}));
    control.SetHighCapacity(true);
    platform::Device::current().setSystemVersion("9.0");
    control.GetMovieDisplayInfo(levels);
    // With capacity, level 3 becomes playable, while level 4 stays at 0 because the system version
    // is now 9.0.
    EXPECT_EQ(std::vector<int>(levels, levels + 4), (std::vector<int>{1, 1, 1, 0}));
    control.Item().PartIndex = 1;  // no such part: nothing offered
    levels[0] = levels[1] = levels[2] = levels[3] = -7;
    control.GetMovieDisplayInfo(levels);
    EXPECT_EQ(levels[0], -7);
    control.Item().PartIndex = 0;

    // The switch: not to the current level, nor to one the part lacks.
    control.SetHistoryHost(&host);
    // The present level is set by hand, so that asking for 2 is a switch to the same level and is
    // refused before anything is stored.
    control.Item().DisplayLevel = 2;
    EXPECT_EQ(control.SetMovieDisplayLevel(2), -1);
    EXPECT_EQ(control.SetMovieDisplayLevel(6), -1);
    EXPECT_TRUE(host.configs.empty());
    // The refused switches must not begin a close: the action is still 2, whereas the successful
    // switch below turns it into 1.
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
    // Episode 4 gets three parts and the others two. Stepping back from episode 5 must then land
    // on part 2, which could not be reached by reusing the part count of the episode being left.
    for (int e = 0; e < 10; ++e)
        host.episodes[e] = episode_answer(e, e == 4 ? 3 : 2);
    _PlayerMovieInfo &item = control.Item();
    item.PlayType = 0;
    item.EpisodeCount = 10;
    struct Case {
        const char *name;
        // Both indexes count from 0. With ten episodes of mostly two parts, the edges are episode
        // 0 part 0 and episode 9 part 1, where a step finds nowhere to go and the same part is
        // played again.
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
        // A leftover position, so the check below shows that every step, also one that replays the
        // same part, starts from 0.
        item.StartPosition = 77;
        owner->calls.clear();
        // An index of -1 means a step in the direction given by the first argument. Any other
        // value names the episode, and the direction then has no say.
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
    // With a single part, part 0 is the first and the last at once, so previous and next depend on
    // the episode index alone: none before 0 and, with ten episodes, none after 9.
    item.PlayUrls = urls_of({{{2, "a"}}});
    EXPECT_EQ(control.GetEpisodePriv(), 0);
    EXPECT_EQ(control.GetEpisodeNext(), 1);
    item.EpisodeIndex = 9;
    EXPECT_EQ(control.GetEpisodePriv(), 1);
    EXPECT_EQ(control.GetEpisodeNext(), 0);

    // An explicit episode; the current one is only restarted, nothing is sent.
    control.SetUserAction(2);
    owner->calls.clear();
    // Episode 9 is the one playing, so this is a restart: no title is posted and the action stays
    // at the 2 set above.
    EXPECT_EQ(control.PlayMovieIndex(true, 9), 0);
    settle();
    EXPECT_TRUE(owner->calls.empty());
    EXPECT_EQ(control.GetUserAction(), 2);
    EXPECT_EQ(control.PlayMovieIndex(true, 6), 0);
    EXPECT_EQ(item.EpisodeIndex, 6u);
    EXPECT_EQ(item.PartIndex, 0u);
    // The parts have been replaced by those of episode 6 from the detail host; the single part set
    // by hand earlier is gone.
    EXPECT_EQ(item.PlayUrls.size(), 2u);
}

TEST_F(FeaturesTest, StepsThroughADownloadedSeries)
{
    control.SetLocalHost(&host);
    // Downloaded episodes form a chain by task id instead of an index range: 30 points on to 31,
    // and 31 back to 30. The controller follows these links, so the episode index is only a result
    // here.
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
    // Fills the item from the local module by its TaskId, including neighbours and parts. It must
    // come before the part is set and before asking for previous and next, which have nothing to
    // go by otherwise.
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
    // Follows the link to task 30 and takes its last part. Task 30 has three parts, so the result
    // is part 2, although the episode being left had only two.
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
    // Test records are handed through the host as pointers to the module's record types and cast
    // back only in the readers below. Code that reads such a pointer without going through the
    // reader table would see the wrong layout.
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
    // Replaces the process-wide reader table, so call it before the controller reads any record of
    // this kind. TearDown puts the default readers back; without that, a later test with real
    // records would have them read as test records.
    DetailRecordReaders r;
    // Copies the fields out and always reports success. There is no null check here, unlike in the
    // default reader, so a test must script a real record wherever the controller asks for one.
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

TEST_F(FeaturesTest, TheDetailModulesRecordsAreReadByDefault)
{
    const DetailRecordReaders &readers = PlayerDetailRecordReaders();
    DetailInfo info;
    info.movie_id = 7001;
    info.title = "Title";
    info.intro2 = "More";
    info.episode_count = 24;
    info.movie_type = 2;
    info.can_be_downloaded = 1;
    info.score = 8.5f;
    DetailInfoFields fi;
    ASSERT_TRUE(readers.info(&info, &fi));
    EXPECT_EQ(fi.movie_id, 7001);
    EXPECT_EQ(fi.title, "Title");
    EXPECT_EQ(fi.intro2, "More");
    EXPECT_EQ(fi.episode_count, 24);
    EXPECT_EQ(fi.movie_type, 2);
    EXPECT_EQ(fi.can_be_downloaded, 1);
    EXPECT_FLOAT_EQ(fi.score, 8.5f);

    DetailEpisode episode;
    episode.episode_index = 3;
    episode.advance = 0xFFFF;
    episode.title = "Third";
    DetailEpisodeFields fe;
    ASSERT_TRUE(readers.episode(&episode, &fe));
    EXPECT_EQ(fe.episode_index, 3);
    EXPECT_EQ(fe.advance, 0xFFFF);  // widened, not sign-extended
    EXPECT_EQ(fe.episode_title, "Third");

    DetailRelative relative;
    relative.movie_id = 9;
    relative.intro = "Short";
    relative.url_detail = "http://127.0.0.1/detail/9";
    DetailRelativeFields fr;
    ASSERT_TRUE(readers.relative(&relative, &fr));
    EXPECT_EQ(fr.movie_id, 9);
    // The record and the read-out use different names for the same text: intro arrives as
    // single_intro and url_detail as url_movie_detail. The episode's title likewise arrives as
    // episode_title.
    EXPECT_EQ(fr.single_intro, "Short");
    EXPECT_EQ(fr.url_movie_detail, "http://127.0.0.1/detail/9");
    // A null record is refused with false, so a caller has to check the result before it uses the
    // fields.
    EXPECT_FALSE(readers.info(nullptr, &fi));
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
    // Only the episode with index 2 is an advance episode. The vector is sized before addresses
    // are taken from it; growing it later would leave the pointers in list dangling.
    std::vector<TestEpisode> episodes(3);
    std::vector<DetailEpisode *> list;
    for (int i = 0; i < 3; ++i) {
        episodes[i].fields.episode_index = i;
        episodes[i].fields.advance = i == 2 ? 1 : 0;
        list.push_back(reinterpret_cast<DetailEpisode *>(&episodes[i]));
    }
    host.episodeList = &list;
    EXPECT_TRUE(control.IsAdvanceEpisode(false));
    // Episode 1 is not an advance episode, but the earlier answer is kept and not worked out
    // again. Whoever moves the item to another episode has to reset it, as done next.
    item.EpisodeIndex = 1;
    EXPECT_TRUE(control.IsAdvanceEpisode(false));  // kept until reset
    control.ResetAdvanceEpisode();
    EXPECT_FALSE(control.IsAdvanceEpisode(false));
    control.ResetAdvanceEpisode();
    // The backup is taken while the item stands at episode 1, and only then does the item move on
    // to 2. Asking with true must look at the backup, so the answer is false although the current
    // episode is an advance one.
    control.BackUpMovieInfoForHistory();
    item.EpisodeIndex = 2;
    EXPECT_FALSE(control.IsAdvanceEpisode(true));  // the backed-up item's episode 1

    // Titles: the item's own texts override the detail module's.
    std::string title, intro;
    EXPECT_TRUE(control.GetMovieEpisodesInfo(title, intro));
    EXPECT_EQ(title, "detail title");
    EXPECT_EQ(intro, "detail intro");
    // Title and episode title are joined by one space, "A" and "B" giving "A B", while the short
    // intro replaces the detail intro by itself. The lines above show the detail module's texts
    // being used while these fields are empty.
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
    // The poster is passed on as a plain pointer, so the address of any object will do. The null
    // answer posts nothing, which is why three calls leave two selectors. There is no settle()
    // before the check: both answers are expected at the owner when the calls return.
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
    // Marks the session as made by the controller. The first destruction then reaches the host and
    // clears the mark, so the second does nothing and 41 is recorded once.
    control.SetDetailSessionOwned(true);
    control.DestoryDetailSession();
    control.DestoryDetailSession();
    EXPECT_EQ(host.destroyedSessions, std::vector<int>{41});
}

TEST_F(FeaturesTest, FileRecordsWaitForAPendingUserAction)
{
    control.SetHistoryHost(&host);
    _PlayerMovieInfo item;
    item.PlayType = 2;
    item.StartPosition = 40;
    item.SubtitleOption = 2;
    // With action 0 the lookup leaves the item as it is, so 40 and 2 survive. Changing only the
    // action to 2 below makes the same call read the record, and finding none it resets both
    // fields.
    control.SetUserAction(0);
    control.GetMovieInfoFromHistory(&item);
    EXPECT_EQ(item.StartPosition, 40u);
    EXPECT_EQ(item.SubtitleOption, 2);
    control.SetUserAction(2);
    control.GetMovieInfoFromHistory(&item);  // no adapter behind the owner: no record
    EXPECT_EQ(item.StartPosition, 0u);
    EXPECT_EQ(item.SubtitleOption, -1);
}

TEST_F(FeaturesTest, WithoutAnAdsModuleTheMovieFollows)
{
    // A spacing of 1 would let ads play on this load, so it is the lack of an ads host, and
    // neither the counter nor the skip switch, that sends the controller straight to the movie.
    FeatureControl::SetAdsSpan(1, 0);
    control.SkipAdvertisement(false);
    _PlayerMovieInfo &item = control.Item();
    item.PlayType = 0;
    item.PlayUrls = {{{2, "http://h/m.mp4"}}};
    const int before = CPlayerControl::PlayAdsSpanCount();
    control.ReqBeforeBatchAds();
    EXPECT_EQ(control.GetCurrentPlayMovieType(), 0);
    EXPECT_EQ(item.PlayUrl, "http://h/m.mp4");
    // Starting the movie without an ad counts as one load for the spacing, just as it does when
    // the ads module answers that it has none.
    EXPECT_EQ(CPlayerControl::PlayAdsSpanCount(), before + 1);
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
    // With a local host the answer is that host's task state, and 0 says there is none. Before the
    // host was set, the same question gave 1.
    EXPECT_EQ(control.GetCurrentMovieCanBeDownload(), 0);  // no task
    EXPECT_EQ(control.GetVODMovieDownloadedPercent(), 42);
    host.downloads[3] = {5, "x"};
    EXPECT_EQ(control.GetCurrentMovieCanBeDownload(), 5);
    // A movie that may not be downloaded answers 1 and 0 percent without using the host's values,
    // although the host still holds state 5 and 42 percent.
    item.CanBeDownloaded = 0;
    EXPECT_EQ(control.GetCurrentMovieCanBeDownload(), 1);
    EXPECT_EQ(control.GetVODMovieDownloadedPercent(), 0);
    item.CanBeDownloaded = 1;
    // Play type 1 is already a local file. It answers 1 even with CanBeDownloaded set back to 1
    // and a task in state 5 at the host.
    item.PlayType = 1;
    EXPECT_EQ(control.GetCurrentMovieCanBeDownload(), 1);
}

// ---- Play records and favourites (through the adapter) -----------------------------------------------------

// A play-record door holding one stored record of each kind (or none), made
// in a store model of its own; it records what is saved.
class StoredRecordDoor : public LMPlayRecordDoor {
public:
    // Loads the record model from the source tree and binds the record classes to it before the
    // context exists, because inserting a record needs both. No persistent store is added, so the
    // records live in the context and nothing reaches the disk.
    StoredRecordDoor()
    {
        auto model = platform::ManagedObjectModel::withContentsOfFile(std::string(LUMO_SOURCE_DIR) +
                                                                      "/src/service/MediaRecord/iLumoHD.momd");
        if (model)
            LMRegisterRecordClasses(*model);
        context = platform::ManagedObjectContext::create(platform::ConcurrencyType::MainQueue);
        context->setPersistentStoreCoordinator(platform::PersistentStoreCoordinator::create(model));
    }
    // Makes a record but does not serve it. The test fills it in and then assigns it to
    // onlineRecord, localRecord or wifiRecord; until then the door answers that there is none.
    std::shared_ptr<LMCDataRecordOnline> online()
    {
        return context->insertNewObject<LMCDataRecordOnline>("LMCDataRecordOnline");
    }
    std::shared_ptr<LMCDataRecordWifi> wifi() { return context->insertNewObject<LMCDataRecordWifi>("LMCDataRecordWifi"); }
    std::shared_ptr<LMCDataRecordVodLocal> vodLocal()
    {
        return context->insertNewObject<LMCDataRecordVodLocal>("LMCDataRecordVodLocal");
    }

    // Keeps only the position, one entry per save. An empty or unchanged vector is how a test sees
    // that nothing was saved.
    void addNewOrUpdatePlayRecord(const std::shared_ptr<LMDataPlayer> &, uint32_t timing) override
    {
        stored.push_back(timing);
    }
    platform::ObjectPtr playRecordOnline(const std::shared_ptr<LMDataPlayer> &) override { return onlineRecord; }
    platform::ObjectPtr playRecordLocalVod(const std::shared_ptr<LMDataPlayer> &) override { return localRecord; }
    platform::ObjectPtr playRecordLocalWifi(const std::shared_ptr<LMDataPlayer> &) override { return wifiRecord; }

    std::shared_ptr<platform::ManagedObjectContext> context;
    platform::ObjectPtr onlineRecord, localRecord, wifiRecord;
    std::vector<uint32_t> stored;
};

// What the screen hears of the hand-over and the favourite state.
class HandOverScreen : public platform::Object, public Logic2UI {
    PLATFORM_DECLARE_CLASS(HandOverScreen)
public:
    struct Call {
        std::string name;
        std::vector<platform::Value> args;
    };
    // Everything the screen was told, in order. Tests clear it between steps so that the indexes
    // used with of() start again at 0.
    std::vector<Call> calls;
    static void Declare()
    {
        static const bool done = [] {
            staticClass().declare("playerState");
            return true;
        }();
        (void)done;
    }
    bool playerState() override { return true; }  // playing: a load answer starts play
    void setVodDetailInfo(const platform::Value &v) override { calls.push_back({"setVodDetailInfo:", {v}}); }
    // The episodes, the relatives and the state of what is playing arrive as three separate
    // values. Nil for the first two means that the lists are not handed over this time.
    void setVodDetailsAndRelatives(const platform::Value &e, const platform::Value &r, const platform::Value &p) override
    {
        calls.push_back({"setVodDetailsAndRelatives:", {e, r, p}});
    }
    // The index is wrapped in a value of its own so that it can be read as args[1]; it is
    // unsigned, so "none" shows as 4294967295.
    void setLocalVodDetails(const platform::Value &v, uint32_t index) override
    {
        calls.push_back({"setLocalVodDetails:", {v, platform::Value(index)}});
    }
    void setVodFavoriteState(const platform::Value &v) override { calls.push_back({"setVodFavoriteState:", {v}}); }
    void handleSideOptionViewForLocalPlaying() override { calls.push_back({"handleSideOptionViewForLocalPlaying", {}}); }
    void setPlayerSubtitleInfo(const platform::Value &v) override { calls.push_back({"setPlayerSubtitleInfo:", {v}}); }
    void rspLoadResult(const platform::Value &v) override { calls.push_back({"rspLoadResult:", {v}}); }
    void rspPlayType(const platform::Value &v) override { calls.push_back({"rspPlayType:", {v}}); }
    void rspPlayResult(const platform::Value &v) override { calls.push_back({"rspPlayResult:", {v}}); }
    void rspEOFResult(const platform::Value &v) override { calls.push_back({"rspEOFResult:", {v}}); }
    // Returns copies of the calls with one name, in order. The result is a temporary, so tests
    // either read a single value from it at once or copy args into a variable of their own.
    std::vector<Call> of(const std::string &name) const
    {
        std::vector<Call> out;
        for (const Call &c : calls)
            if (c.name == name)
                out.push_back(c);
        return out;
    }
};

PLATFORM_DEFINE_CLASS(HandOverScreen, Object)

class AdapterFeaturesTest : public FeaturesTest {
protected:
    // Brings the adapter up in the order the screen would: connect, InitPlayer to create the
    // controller, then loadPlugin to give it the modules. The door must be in place before any
    // load, since a load reads the play record through it.
    void SetUp() override
    {
        FeaturesTest::SetUp();
        door = std::make_shared<StoredRecordDoor>();
        LMAdapterPlayerToPlayRecord::setDoor(door);
        HandOverScreen::Declare();
        screen = std::make_shared<HandOverScreen>();
        adapter = std::make_shared<PlayerAdapter>();
        connectToPlayerAdapter(screen, adapter);
        call("InitPlayer:");
        adapter->setPlayerData(std::make_shared<LMDataPlayer>());
        auto plugin = std::make_shared<LumoPlayerPlugin>();
        const platform::Value handle(static_cast<long long>(MovieInfoHostHandle(&host)));
        // One scripted host plays all four modules, so each of these handles names the same
        // object. The report module has no place here and must be set separately.
        plugin->detailHandle = plugin->adsHandle = plugin->historyHandle = plugin->localHandle = handle;
        call("loadPlugin:", platform::Value(plugin));
        ASSERT_NE(adapter->playerControl(), nullptr);
    }
    // The adapter goes first, and the loop is drained while the door is still set, so work that
    // its end left behind finds the same surroundings. Only then are the door and the base fixture
    // taken down.
    void TearDown() override
    {
        adapter.reset();
        settle();
        LMAdapterPlayerToPlayRecord::setDoor(nullptr);
        FeaturesTest::TearDown();
    }
    // Sends a request by its selector name, as the screen does, and returns the adapter's answer.
    // Requests without an argument pass a nil value.
    platform::Value call(const char *selector, const platform::Value &param = platform::Value())
    {
        return playerAdapterCallFunc(selector, param, adapter);
    }
    CPlayerControl &ctl() { return *adapter->playerControl(); }
    // An online load from the screen with its detail session; the ads
    // module holds the batch request, so nothing reaches the engine.
    void load_online(uint32_t episode)
    {
        using platform::Value;
        // The array is positional: play type 0 first, then movie id 700 and the episode index. The
        // order is a contract with the adapter, so an entry cannot be left out and the unused
        // texts are passed empty.
        call("reqPlayerLoad:", Value(platform::Array{Value(0), Value(700), Value(episode), Value("movie/700"),
                                                     Value("Online"), Value(""), Value(""), Value(55), Value(0),
                                                     Value(1)}));
        ASSERT_NE(ctl().GetMovieInfo(), nullptr);
    }
    // The batch answer "no ads": the movie follows, refused by the media
    // player while it is marked closing (no engine object is made).
    void start_movie_without_engine()
    {
        // Must be set before the answer, because RspBeforeBatchAds starts the movie directly. The
        // flag stays on afterwards, so a test that loads again in a loop switches it off at the
        // end of each round.
        ctl().SetPlayerClosing(true);
        ReqBeforeBatchAdsParams none;
        none.Result = -1;
        ctl().RspBeforeBatchAds(none);
    }

    std::shared_ptr<StoredRecordDoor> door;
    std::shared_ptr<HandOverScreen> screen;
    std::shared_ptr<PlayerAdapter> adapter;
};

TEST_F(AdapterFeaturesTest, OnlinePlayRecordsDecideWhereTheMovieStarts)
{
    for (int e = 0; e < 10; ++e)
        host.episodes[e] = episode_answer(e, 3, 10);
    // The flag sits on episode 6 and describes the one after it. Finishing 6 must therefore not
    // move on to 7 but start 6 again.
    host.episodes[6].NextEpisodeIsAdvance = 1;
    struct Case {
        // A finished record moves on by one episode if there is one that may be played, and always
        // starts at part 0, position 0. An unfinished one keeps its episode and resumes: episode
        // 2, part 1, 120 seconds stays exactly that.
        const char *name;
        bool stored;
        uint32_t episode;
        int part;
        int timing;
        bool finished;
        uint32_t wantEpisode, wantPart, wantStart;
    } cases[] = {
        {"finished episode 3 of 10: episode 4 from the start", true, 3, 1, 900, true, 4, 0, 0},
        {"finished last episode: it starts again", true, 9, 2, 900, true, 9, 0, 0},
        {"finished, the next episode is an advance episode", true, 6, 1, 900, true, 6, 0, 0},
        {"not finished: part and position", true, 2, 1, 120, false, 2, 1, 120},
        {"part index -1 resumes at part 0", true, 2, -1, 120, false, 2, 0, 120},
        {"no record", false, 5, 0, 0, false, 5, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Drops the record of the previous case, so that the case without one really finds
        // nothing.
        door->onlineRecord.reset();
        if (c.stored) {
            auto r = door->online();
            r->setMovieID(platform::Value(700));
            r->setEpisodeIndex(platform::Value(static_cast<int>(c.episode)));
            r->setPartIndex(platform::Value(c.part));
            r->setMovieTiming(platform::Value(c.timing));
            r->setIsFinished(platform::Value(c.finished ? 1 : 0));
            door->onlineRecord = r;
        }
        load_online(c.episode);
        const _PlayerMovieInfo &item = *ctl().GetMovieInfo();
        EXPECT_EQ(item.EpisodeIndex, c.wantEpisode);
        EXPECT_EQ(item.PartIndex, c.wantPart);
        EXPECT_EQ(item.StartPosition, c.wantStart);
        // Reads the same record directly through the adapter, to separate what is stored from what
        // the load makes of it. A stored part of -1 is already read as 0 here, and with no record
        // the movie id is 0.
        const VodHistoryParams read = getOnlinePlayRecord(adapter->ownerId());
        EXPECT_EQ(read.Finished, c.finished);
        EXPECT_EQ(read.PartIndex, c.part < 0 ? 0 : c.part);
        EXPECT_EQ(read.MovieId, c.stored ? 700u : 0u);
    }
    // Every load asked the ads module (held: nothing played).
    EXPECT_EQ(host.adRequests.size(), 6u);
}

TEST_F(AdapterFeaturesTest, FileRecordsGiveThePositionAndSubtitleChoice)
{
    _PlayerMovieInfo item;
    item.PlayType = 2;
    // A value other than 0, so the missing record is seen to overwrite the position and not merely
    // to leave it.
    item.StartPosition = 5;
    // No record: both choices -1 (made afresh), position 0.
    ctl().GetMovieInfoFromHistory(&item);
    EXPECT_EQ(item.StartPosition, 0u);
    EXPECT_EQ(item.SubtitleOption, -1);
    EXPECT_EQ(item.OnlineSubtitleOption, -1);
    const TaskLocalHistoryParams none = getTaskLocalPlayRecord(adapter->ownerId());
    EXPECT_EQ(none.PlaySecond, 0);
    EXPECT_TRUE(none.SubtitlePath.empty());
    EXPECT_FALSE(none.Finished);
    EXPECT_EQ(none.SubtitleOption, -1);

    auto r = door->wifi();
    r->setMovieTiming(platform::Value(300));
    r->setSubtitleOption(platform::Value(3));
    r->setSubtitlePath(platform::Value("/s/a.srt"));
    r->setIsFinished(platform::Value(0));
    door->wifiRecord = r;
    // The three play types for files share the one record the door holds, so each must give the
    // same 300 seconds, choice and path.
    for (int type : {2, 4, 10}) {
        SCOPED_TRACE(type);
        item = _PlayerMovieInfo();
        item.PlayType = type;
        ctl().GetMovieInfoFromHistory(&item);
        EXPECT_EQ(item.StartPosition, 300u);
        EXPECT_EQ(item.SubtitleOption, 3);
        // The file record holds no online choice.
        EXPECT_EQ(item.OnlineSubtitleOption, -1);
        EXPECT_EQ(item.SubtitlePath, "/s/a.srt");
    }
    // A finished record starts from the beginning with a fresh choice.
    r->setIsFinished(platform::Value(1));
    item = _PlayerMovieInfo();
    item.PlayType = 4;
    ctl().GetMovieInfoFromHistory(&item);
    EXPECT_EQ(item.StartPosition, 0u);
    EXPECT_EQ(item.SubtitleOption, -1);
    EXPECT_TRUE(item.SubtitlePath.empty());
    // Other play types are left alone.
    item.PlayType = 5;
    item.StartPosition = 9;
    ctl().GetMovieInfoFromHistory(&item);
    EXPECT_EQ(item.StartPosition, 9u);

    // The downloaded-episode record: part and position unless finished.
    auto local = door->vodLocal();
    // The movie id is left unset, and the read-out gives 0 for it instead of failing.
    local->setPartIndex(platform::Value(2));
    local->setMovieTiming(platform::Value(61));
    local->setIsFinished(platform::Value(0));
    door->localRecord = local;
    const VodLocalHistoryParams read = getLocalVodPlayRecord(adapter->ownerId());
    EXPECT_EQ(read.PartIndex, 2);
    EXPECT_EQ(read.PlaySecond, 61);
    EXPECT_EQ(read.MovieId, 0u);
}

TEST_F(AdapterFeaturesTest, FavouritesThroughTheAdapter)
{
    load_online(2);
    // No engine object runs in this test, so duration and position are written straight into the
    // media player, where the controller looks them up.
    CMediaPlayer *player = ctl().GetMediaPlayer();
    ASSERT_NE(player, nullptr);
    // The state from the history module, sent to the screen.
    host.favouriteAnswer = 0;
    // Asks for the state and has it sent on to the screen. It also sets what the controller
    // remembers; after the second question that is "not a favourite", which the add below changes.
    call("updateFavState");
    ASSERT_EQ(screen->of("setVodFavoriteState:").size(), 1u);
    EXPECT_EQ(screen->of("setVodFavoriteState:")[0].args[0].intValue(), 2);
    host.favouriteAnswer = -1;
    call("updateFavState");
    EXPECT_EQ(screen->of("setVodFavoriteState:")[1].args[0].intValue(), 1);

    // Adding after watching to the end hands over position 0; after 600 of 2,700 s, 600.
    player->m_llDuration = 2700;
    // The position equals the duration, which counts as watched to the end, so the favourite is
    // stored with 0 and opens at the start next time. At 600 of 2700 the real position is kept.
    player->m_llPlayPos = 2700;
    using platform::Value;
    call("addOrDeleteVodFavoriteToHistory:", Value(platform::Array{Value(true), Value(1)}));
    player->m_llPlayPos = 600;
    call("addOrDeleteVodFavoriteToHistory:", Value(platform::Array{Value(true), Value(1)}));
    ASSERT_EQ(host.favouriteUpdates.size(), 2u);
    EXPECT_EQ(host.favouriteUpdates[0].PlaySecond, 0);
    EXPECT_EQ(host.favouriteUpdates[1].PlaySecond, 600);
    EXPECT_EQ(host.favouriteUpdates[1].MovieId, 700u);
    EXPECT_EQ(host.favouriteUpdates[1].EpisodeIndex, 2);
    EXPECT_FALSE(host.favouriteUpdates[1].Finished);
    EXPECT_TRUE(screen->of("setVodFavoriteState:").size() == 2u);  // nothing sent by the request

    // Deleting: only while the controller holds it as a favourite.
    call("addOrDeleteVodFavoriteToHistory:", Value(platform::Array{Value(false), Value(700)}));
    ASSERT_EQ(host.favouriteDeletes.size(), 1u);
    EXPECT_EQ(host.favouriteDeletes[0].MovieId, 700u);
    EXPECT_EQ(ctl().GetCurrrentVodFavoriteStatus(), VodFavoriteNo);
    // The controller already knows that the movie is no favourite, so the repeated request stops
    // before the host: still one delete recorded.
    call("addOrDeleteVodFavoriteToHistory:", Value(platform::Array{Value(false), Value(700)}));
    EXPECT_EQ(host.favouriteDeletes.size(), 1u);
    EXPECT_EQ(ctl().GetCurrrentVodFavoriteStatus(), VodFavoriteNo);
    EXPECT_EQ(ctl().DeleteFavariteInfoFromHistory(700), -1);
    // An update while not a favourite does nothing.
    ctl().UpdateFavariteInfoFromHistory(5, false);
    // The refused update has not reached the host either; the two entries are the adds from above.
    EXPECT_EQ(host.favouriteUpdates.size(), 2u);
}

TEST_F(AdapterFeaturesTest, TheBackgroundSavesThePlayRecordExceptDuringAnAd)
{
    load_online(2);
    CMediaPlayer *player = ctl().GetMediaPlayer();
    player->m_llDuration = 1800;
    // In the middle of the film the position is saved unchanged, 640 of 1800. At 1800 of 1800 the
    // saved value is 0, which together gives the {640, 0} expected below.
    player->m_llPlayPos = 640;
    call("lmApplicationDidEnterBackground");
    player->m_llPlayPos = 1800;  // at the very end: stored at 0
    call("lmApplicationDidEnterBackground");
    EXPECT_EQ(door->stored, (std::vector<uint32_t>{640, 0}));

    // During an ad: nothing stored.
    ctl().SetPlayerClosing(true);
    // Closing is already set above, so the ad becomes the current item without anything being
    // opened. The skip switch has to be off and the spacing 1 with count 0, or the batch would be
    // passed over and the movie would play.
    ctl().SkipAdvertisement(false);
    FeatureControl::SetAdsSpan(1, 0);
    ReqBeforeBatchAdsParams batch;
    batch.AdCount = 1;
    batch.TotalAdsTime = 15;
    batch.Ads[0].AdLen = 15;
    batch.Ads[0].AdPlayUrl = "http://127.0.0.1:1/ad.mp4";
    ctl().RspBeforeBatchAds(batch);
    ASSERT_EQ(ctl().GetCurrentPlayMovieType(), 1);
    call("lmApplicationDidEnterBackground");
    // Still the two entries from the movie: the position of an ad must not be stored as the
    // position of the movie behind it.
    EXPECT_EQ(door->stored.size(), 2u);
}

// ---- Pre-roll ads ---------------------------------------------------------------------------------------------------

ReqBeforeBatchAdsParams batch_of(std::initializer_list<uint32_t> lengths)
{
    // Fills an accepted batch with one ad per length. Ids, numbers and addresses carry the index,
    // so a report can be traced to its ad: ad 0 has id 100, number 10 and the begin address
    // "start0". Lengths 15, 10 and 5 give AdCount 3 and TotalAdsTime 30. The number of lengths
    // must fit in the Ads array; the tests use ten at most.
    ReqBeforeBatchAdsParams b;
    b.Result = 0;
    int i = 0, total = 0;
    for (uint32_t len : lengths) {
        AdsInfo &ad = b.Ads[i];
        ad.AdId = 100 + static_cast<uint32_t>(i);
        ad.AdLen = len;
        ad.AdNumber = 10 + static_cast<uint32_t>(i);
        ad.AdSdkProvider = 2;
        const std::string n = std::to_string(i);
        ad.AdPlayUrl = "http://127.0.0.1:1/ad" + n + ".mp4";
        ad.AdUrl = "click" + n;
        ad.AdClickTjUrl = "close" + n;
        ad.AdOtherTjUrl = "close-other" + n;
        ad.AdClickOutTjUrl = "click-out" + n;
        ad.AdThirdClickMonitorUrl = "click-monitor" + n;
        ad.AdStartPv = "start" + n;
        ad.AdStartLink = "start-link" + n;
        total += static_cast<int>(len);
        ++i;
    }
    b.AdCount = i;
    b.TotalAdsTime = total;
    return b;
}

// Drives the ads logic without an engine: the controller is initialised, but its media player
// refuses every open. The tests set duration and position themselves and close the ads by hand.
class AdsTest : public FeaturesTest {
protected:
    void SetUp() override
    {
        FeaturesTest::SetUp();
        // Init creates the media player, so it must run before the closing flag is set and before
        // the player pointer is taken at the end. That pointer belongs to the controller and ends
        // with UnInit.
        control.Init(ownerId);
        // The media player refuses every open: the ads and movies of these
        // tests reach no engine object.
        control.SetPlayerClosing(true);
        control.SkipAdvertisement(false);
        control.SetAdsHost(&host);
        control.SetHistoryHost(&host);
        control.SetDetailHost(&host);
        control.SetReportHost(&reports);
        player = control.GetMediaPlayer();
    }
    // The controller is shut down while the owner id and the recording task table are still there,
    // since the shutdown may still use them.
    void TearDown() override
    {
        control.UnInit();
        FeaturesTest::TearDown();
    }
    // A load of part 0 of an online movie and the module's answer; true when
    // an ad started.
    bool load(const ReqBeforeBatchAdsParams &answer, uint32_t part = 0, uint32_t vip = 0)
    {
        // Replaces the item's contents in place and gives it two parts, so part 1 is a valid
        // choice and not a missing one. The request is sent and answered at once; the result tells
        // whether the controller now stands on an ad, play movie type 1, or has gone on to the
        // movie.
        _PlayerMovieInfo &item = control.Item();
        item = _PlayerMovieInfo();
        item.PlayType = 0;
        item.MovieId = 7;
        item.PartIndex = part;
        item.VipFlag = vip;
        item.PlayUrls = {{{2, "http://127.0.0.1:1/movie.mp4"}}, {{2, "http://127.0.0.1:1/movie2.mp4"}}};
        control.ReqBeforeBatchAds();
        control.RspBeforeBatchAds(answer);
        return control.GetCurrentPlayMovieType() == 1;
    }
    // The ad's close: by the screen (report) or at its end of file (none).
    void close_ad(int64_t position, int64_t length, bool byScreen)
    {
        // Position and length are set just before the close because the controller judges the
        // close by them: equal values mean that the ad was seen to its length. Close(false) is the
        // screen's close, which sends a report. PlayMovieAfterBeforeBatch then goes on to the next
        // ad, or to the movie.
        player->m_llDuration = length;
        player->m_llPlayPos = position;
        control.Close(!byScreen);
        control.PlayMovieAfterBeforeBatch();
    }
    CMediaPlayer *player = nullptr;
};

TEST_F(AdsTest, SpacingCountsLoadsAndAdsClosedAtTheirLength)
{
    const ReqBeforeBatchAdsParams one = batch_of({15});
    // With a spacing of 1 every load may play ads, so the second load below starts an ad although
    // the counter has already moved to 1.
    FeatureControl::SetAdsSpan(1, 0);
    EXPECT_TRUE(load(one));
    close_ad(0, 15, true);  // closed at 0 counts as at its length
    EXPECT_EQ(CPlayerControl::PlayAdsSpanCount(), 1);
    EXPECT_TRUE(load(one));

    // The counter starts at 0 and the first load plays an ad, whose full close makes it 1. The
    // next two loads go straight to the movie and make it 2 and 3. At 3 the ads are due again, and
    // that close leaves 4.
    FeatureControl::SetAdsSpan(3, 0);
    std::vector<bool> played;
    for (int i = 0; i < 4; ++i) {
        const bool ad = load(one);
        played.push_back(ad);
        if (ad)
            close_ad(15, 15, true);
    }
    EXPECT_EQ(played, (std::vector<bool>{true, false, false, true}));
    EXPECT_EQ(CPlayerControl::PlayAdsSpanCount(), 4);
    // End of file, time-out and an early close leave the counter: the next load plays ads again.
    FeatureControl::SetAdsSpan(3, 3);
    ASSERT_TRUE(load(one));
    close_ad(15, 15, false);
    ASSERT_TRUE(load(one));
    // Closed by the screen after 7 of 15 seconds. Neither this nor the end of file before it
    // counts, so the counter stays at 3, a multiple of the spacing, and the next load plays ads
    // once more.
    close_ad(7, 15, true);
    EXPECT_EQ(CPlayerControl::PlayAdsSpanCount(), 3);
    EXPECT_TRUE(load(one));
    EXPECT_EQ(control.GetCurrentPlayMovieType(), 1);
}

TEST_F(AdsTest, StartingAnAdAndItsReports)
{
    FeatureControl::SetAdsSpan(1, 0);
    control.Item().PrivMovieId = 7;
    ReqBeforeBatchAdsParams b = batch_of({15});
    ASSERT_TRUE(load(b));
    // The request: the controller's id and the movie; the first play of the movie has no time cap.
    ASSERT_FALSE(host.adRequests.empty());
    EXPECT_EQ(host.adRequests.back().PlayerControllerId, control.GetPlayerControllerId());
    EXPECT_EQ(host.adRequests.back().MovieId, 7u);
    // 0 stands for no limit, as opposed to the 20 that a repeat of the same movie sends at the end
    // of this test.
    EXPECT_EQ(host.adRequests.back().MaxAdsTime, 0);
    // A paused task for the ad, the played-ad record, the time-out, the announcement.
    EXPECT_EQ(egm.adTasks, std::vector<std::string>{"http://127.0.0.1:1/ad0.mp4"});
    ASSERT_EQ(host.adRecords.size(), 1u);
    EXPECT_EQ(host.adRecords[0].AdId, 100u);
    EXPECT_EQ(host.adRecords[0].AdType, 3u);
    // 900 is the id given by the recorded create_task, so the task was created before the record
    // of the played ad was written.
    EXPECT_EQ(host.adRecords[0].TaskId, 900u);
    EXPECT_EQ(owner->timers, std::vector<uint32_t>{kLoadMovieTimeoutTimerId});
    settle();
    ASSERT_EQ(owner->selectors(), std::vector<std::string>{"rspPlayType:"});
    EXPECT_EQ(owner->calls[0].response.Value, 1);
    EXPECT_EQ(control.GetAdRelatedUrl().AdNumber, 10u);
    EXPECT_EQ(control.GetAdRelatedUrl().AdUrl, "click0");

    // The begin report (sent from the open answer, also a failed one), the click and the close.
    player->m_llDuration = 15;
    // The ad stands at 4 of 15 seconds for all three reports, so each of them must carry 4 as its
    // play seconds.
    player->m_llPlayPos = 4;
    // The open answer is a failure, and the begin report goes out even so. It is the first of the
    // three reports, before the click and the close.
    control.PlayerPerformOpenCmdHandler(-1, 1);
    EXPECT_TRUE(control.ReportWhenClickAds(0));
    control.Close(false);
    ASSERT_EQ(reports.reports.size(), 3u);
    // Each event uses its own pair of addresses from the ad: begin, click, close. The index 0 in
    // the texts shows that they come from the first ad of the batch.
    struct Want {
        const char *url, *url2;
    } want[] = {{"start0", "start-link0"}, {"click-out0", "click-monitor0"}, {"close0", "close-other0"}};
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(reports.reports[i].ReportFlag, 1);
        EXPECT_EQ(reports.reports[i].PlaySeconds, 4);
        EXPECT_EQ(reports.reports[i].SdkProvider, 2);
        EXPECT_EQ(reports.reports[i].ReportUrl, want[i].url);
        EXPECT_EQ(reports.reports[i].ReportUrl2, want[i].url2);
        EXPECT_TRUE(reports.reports[i].ReportUrl3.empty());
        EXPECT_TRUE(reports.reports[i].SpareUrl.empty());
    }
    // A close with true (end of file, time-out) sends none.
    control.Close(true);
    EXPECT_EQ(reports.reports.size(), 3u);
    // Without a report host nothing is reported.
    control.SetReportHost(nullptr);
    EXPECT_FALSE(control.ReportWhenClickAds(0));
    // Called directly without a report host, the function says so with -1, while the click above
    // returns false.
    EXPECT_EQ(control.ReportBeforeBatchAds(control.Item()), -1);

    // The same movie again asks for at most 20 s of ads.
    control.PlayMovie();
    control.PlayMovie();
    control.ReqBeforeBatchAds();
    EXPECT_EQ(host.adRequests.back().MaxAdsTime, 20);
}

TEST_F(AdsTest, ABatchCountsDownAdByAd)
{
    FeatureControl::SetAdsSpan(1, 0);
    ASSERT_TRUE(load(batch_of({15, 10, 5})));
    struct Want {
        // Remaining counts and times include the ad that is playing: 15 + 10 + 5 = 30 with three
        // left, then 10 + 5 = 15, then 5. The total of 30 is the batch's own figure and does not
        // shrink.
        int count, remaining, current;
    } want[] = {{3, 30, 15}, {2, 15, 10}, {1, 5, 5}};
    for (const Want &w : want) {
        SCOPED_TRACE(w.count);
        ASSERT_EQ(control.GetCurrentPlayMovieType(), 1);
        EXPECT_EQ(control.GetRemainingAdsCount(), w.count);
        EXPECT_EQ(control.GetRemainingAdsTotalTime(), w.remaining);
        EXPECT_EQ(control.GetRemainingAdsTotalTime(), w.remaining);  // asking again answers the same
        EXPECT_EQ(control.GetCurAdsTime(), w.current);
        EXPECT_EQ(control.GetAdsTotalTime(), 30);
        // Ends the ad at its full length without a report. The next round of the loop then finds
        // the following ad as the current one, and after the third the movie has taken over.
        close_ad(w.current, w.current, false);
    }
    EXPECT_EQ(control.GetCurrentPlayMovieType(), 0);  // the movie
    EXPECT_EQ(control.Item().PlayUrl, "http://127.0.0.1:1/movie.mp4");

    // A batch of one ad: the movie follows its close.
    ASSERT_TRUE(load(batch_of({8})));
    close_ad(8, 8, false);
    EXPECT_EQ(control.GetCurrentPlayMovieType(), 0);

    // More than ten ads: the first ten are kept.
    ReqBeforeBatchAdsParams many = batch_of({1, 1, 1, 1, 1, 1, 1, 1, 1, 1});
    // Claims twelve ads while ten are filled in. The controller has to cut the count, or it would
    // read ads beyond those it keeps.
    many.AdCount = 12;
    ASSERT_TRUE(load(many));
    EXPECT_EQ(control.GetBatchAds()->AdCount, 10);
    EXPECT_EQ(control.GetRemainingAdsCount(), 10);

    // A later ad without an "http://" address ends the batch.
    ReqBeforeBatchAdsParams broken = batch_of({3, 3});
    // The second ad has an address the controller does not accept. The first still plays in full,
    // and after it the movie starts; the rest of the batch is not searched for another usable ad.
    broken.Ads[1].AdPlayUrl = "ftp://h/ad.mp4";
    ASSERT_TRUE(load(broken));
    close_ad(3, 3, false);
    EXPECT_EQ(control.GetCurrentPlayMovieType(), 0);
}

TEST_F(AdsTest, WhenTheMovieStartsWithoutAds)
{
    FeatureControl::SetAdsSpan(1, 0);
    // Every case must end on the movie rather than an ad. They differ in the reason: the answer,
    // the part, the address, the provider's own player, the switch or the VIP flag.
    struct Case {
        const char *name;
        ReqBeforeBatchAdsParams answer;
        uint32_t part, vip;
        bool skip;
        // Starting the movie without ads moves the spacing on by 1. The VIP case expects 0 because
        // its movie has only asked for an address and has not started.
        int countChange;
    };
    ReqBeforeBatchAdsParams failed = batch_of({15});
    failed.Result = -1;
    // No ads but a successful answer: AdCount is 0 and Result is 0, so this is a different path
    // from the failed request above.
    ReqBeforeBatchAdsParams none = batch_of({});
    ReqBeforeBatchAdsParams notHttp = batch_of({15});
    notHttp.Ads[0].AdPlayUrl = "https://h/ad.mp4";
    ReqBeforeBatchAdsParams sdk = batch_of({15});
    sdk.Ads[0].AdSdkCompany = 1;
    const Case cases[] = {
        {"an answer with a failure", failed, 0, 0, false, 1},
        {"no ads", none, 0, 0, false, 1},
        {"part 1", batch_of({15}), 1, 0, false, 1},
        {"a first ad that is not http://", notHttp, 0, 0, false, 1},
        {"the ads company's own player", sdk, 0, 0, false, 1},
        {"the skip switch", batch_of({15}), 0, 0, true, 1},
        {"a VIP movie fetches its address first", batch_of({15}), 0, 1, false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        control.SkipAdvertisement(c.skip);
        // Taken fresh for every case, as the counter is shared and runs on through the table; only
        // the difference is checked.
        const int before = CPlayerControl::PlayAdsSpanCount();
        const size_t vipBefore = host.vipRequests;
        EXPECT_FALSE(load(c.answer, c.part, c.vip));
        EXPECT_EQ(CPlayerControl::PlayAdsSpanCount(), before + c.countChange);
        EXPECT_EQ(host.vipRequests, vipBefore + (c.vip ? 1 : 0));
    }
    // The skip switch keeps the batch all the same.
    EXPECT_EQ(control.GetAdsTotalTime(), 15);
}

// ---- Preloading -------------------------------------------------------------------------------------------------

TEST_F(FeaturesTest, PreloadsTheNextPartOrEpisode)
{
    control.SetLocalHost(&host);
    control.SetDetailHost(&host);
    host.episodes[1] = episode_answer(1, 2, 2);
    _PlayerMovieInfo &item = control.Item();
    // Puts the item and the recorded calls back to the start of a case. The known tasks in
    // egm.existing and the controller's preload task id are not touched, so they carry over from
    // one case to the next.
    auto reset = [&](uint32_t episode, uint32_t part, int parts) {
        item = _PlayerMovieInfo();
        item.PlayType = 0;
        item.EpisodeIndex = episode;
        item.EpisodeCount = 2;
        item.PartIndex = part;
        item.DisplayLevel = 2;
        item.PlayUrls = PlayUrlsFromList(episode_answer(static_cast<int>(episode), parts, 2).PlayUrls);
        // Preloading has to be allowed again each time, and type 0 says that the movie is playing;
        // with type 1, an ad, another part is chosen.
        control.SetPreLoadMovie(true);
        control.SetPlayMovieType(0);
        host.downloads.clear();
        egm.created.clear();
        egm.resumed.clear();
        egm.forced.clear();
    };

    reset(0, 0, 3);  // part 0 of 3: part 1
    EXPECT_EQ(control.PreLoadMovie(), 0);
    EXPECT_EQ(egm.created, std::vector<std::string>{"http://h/e0p1.mp4"});
    // The first task created after a reset gets 501, and that same id must be remembered and
    // forced to run.
    EXPECT_EQ(control.GetPreloadTaskId(), 501u);
    EXPECT_EQ(egm.forced, std::vector<uint32_t>{501});

    reset(0, 2, 3);  // the last part: part 0 of the next episode at the same level
    EXPECT_EQ(control.PreLoadMovie(), 0);
    EXPECT_EQ(egm.created, std::vector<std::string>{"http://h/e1p0.mp4"});

    // There is no later part and, with two episodes, no later episode, so the current part is the
    // target. Its address is known as task 77, which is why nothing is created and the existing
    // task is resumed and forced instead.
    reset(1, 1, 2);  // the last part of the last episode: that part, resumed and forced
    egm.existing["http://h/e1p1.mp4"] = 77;
    EXPECT_EQ(control.PreLoadMovie(), 0);
    EXPECT_TRUE(egm.created.empty());
    EXPECT_EQ(egm.resumed, std::vector<uint32_t>{77});
    EXPECT_EQ(egm.forced, std::vector<uint32_t>{77});

    // While an ad plays, the movie has not begun, so the part to fetch is the movie's current one,
    // e0p1, and not the one after it.
    reset(0, 1, 3);  // during an ad: the movie's own part
    control.SetPlayMovieType(1);
    EXPECT_EQ(control.PreLoadMovie(), 0);
    EXPECT_EQ(egm.created, std::vector<std::string>{"http://h/e0p1.mp4"});

    reset(0, 0, 3);  // the episode is downloaded already
    // State 3 here stands for a finished download: nothing needs fetching, and the call still
    // answers 0, that is, done.
    host.downloads[0] = {3, "http://h/e0.mp4"};
    EXPECT_EQ(control.PreLoadMovie(), 0);
    EXPECT_TRUE(egm.created.empty());

    reset(0, 0, 3);  // a paused download of the episode is resumed instead
    host.downloads[0] = {5, "http://h/dl/e0.mp4"};
    egm.existing["http://h/dl/e0.mp4"] = 88;
    // The answer is -1 although a task was resumed, because no preload of a part took place. The
    // id 88 is remembered all the same, and preloading stays allowed.
    EXPECT_EQ(control.PreLoadMovie(), -1);
    EXPECT_TRUE(egm.created.empty());
    EXPECT_EQ(egm.resumed, std::vector<uint32_t>{88});
    EXPECT_EQ(control.GetPreloadTaskId(), 88u);
    EXPECT_TRUE(control.GetPreLoadMovie());

    reset(0, 0, 3);  // a level the target part lacks
    // The parts offer only level 2. The preload keeps to the level being played and does not fall
    // back to another one, so there is no target.
    item.DisplayLevel = 4;
    EXPECT_EQ(control.PreLoadMovie(), -1);
    EXPECT_TRUE(egm.created.empty());

    reset(0, 0, 3);  // not allowed; not online
    control.SetPreLoadMovie(false);
    EXPECT_EQ(control.PreLoadMovie(), -1);
    control.SetPreLoadMovie(true);
    item.PlayType = 2;
    EXPECT_EQ(control.PreLoadMovie(), -1);
    EXPECT_TRUE(egm.created.empty());

    // Stopping pauses the task and keeps its id; a new load forgets it.
    egm.paused.clear();
    // The remembered id is still the 88 of the paused download; the refused preloads since then
    // have not changed it.
    EXPECT_EQ(control.StopPreLoad(), 1);
    EXPECT_EQ(egm.paused, std::vector<uint32_t>{88});
    EXPECT_EQ(control.GetPreloadTaskId(), 88u);
    // Pauses the task once more and then forgets it, so the list shows 88 twice and the id becomes
    // 0.
    control.ResetPlayer();
    EXPECT_EQ(egm.paused, (std::vector<uint32_t>{88, 88}));
    EXPECT_EQ(control.GetPreloadTaskId(), 0u);
}

TEST_F(AdapterFeaturesTest, PreloadRequestsOfTheScreen)
{
    load_online(0);
    // Replaces the loaded parts with two known ones, so that part 1 is the next target for the
    // request below.
    ctl().GetMovieInfo()->PlayUrls = {{{2, "http://h/p0.mp4"}}, {{2, "http://h/p1.mp4"}}};
    ctl().GetMovieInfo()->DisplayLevel = 2;
    call("preLoadMovie:");
    EXPECT_EQ(egm.created, std::vector<std::string>{"http://h/p1.mp4"});
    // The adapter withdraws the permission after a successful preload. This keeps repeated
    // requests from the screen from creating task after task; stopPreLoad: grants it again.
    EXPECT_FALSE(ctl().GetPreLoadMovie());
    call("preLoadMovie:");  // after an answer of 0: no further preload until allowed again
    EXPECT_EQ(egm.created.size(), 1u);
    call("stopPreLoad:");
    EXPECT_TRUE(ctl().GetPreLoadMovie());
    EXPECT_EQ(egm.paused, std::vector<uint32_t>{501});
}

// ---- Subtitles --------------------------------------------------------------------------------------------------

std::unique_ptr<subtitle_match_context_tag> found_list(int inner, int online, std::vector<std::string> files)
{
    // Imitates a search result. names holds the inner subtitles first and the files after them,
    // while online ones are only counted. The structure consists of fixed fields, so it is cleared
    // as a whole before use; snprintf then cuts any name that is too long for its field.
    auto list = std::make_unique<subtitle_match_context_tag>();
    std::memset(list.get(), 0, sizeof *list);
    int n = 0;
    for (int i = 0; i < inner; ++i)
        std::snprintf(list->names[n++], sizeof list->names[0], "inner %d", i);
    for (const std::string &f : files)
        std::snprintf(list->names[n++], sizeof list->names[0], "%s", f.c_str());
    list->name_count = n;
    list->inner_count = inner;
    list->online_count = online;
    return list;
}

TEST_F(FeaturesTest, TitleMatchOfSubtitleFiles)
{
    control.Item().Title = "Movie.Name.mkv";
    control.UseOnlineSubtitle(false);
    // The answer counts from 1 through inner, online and file entries, and 0 means no match. With
    // 2 inner and 3 online entries the first file is number 6; with online subtitles off it is
    // number 3. The title is compared without its extension, so "Movie.srt" does not match
    // "Movie.Name.mkv" and the second file gives 2.
    struct Case {
        const char *title;
        std::vector<std::string> files;
        int inner, online;
        bool useOnline;
        int expected;
    } cases[] = {
        {"Movie.Name.mkv", {"/dir/Movie.srt", "/dir/Movie.Name.chs.srt"}, 0, 0, false, 2},
        {"Movie.Name.mkv", {"/dir/Movie.srt"}, 0, 0, false, 0},
        {"Movie.Name.mkv", {"/dir/Movie.Name.chs.srt"}, 2, 3, true, 6},  // after the inner names and the online block
        {"Movie.Name.mkv", {"/dir/Movie.Name.chs.srt"}, 2, 3, false, 3},
        {"NoDot", {"/d/NoDot.srt"}, 0, 0, false, 1},
        {".hidden", {"/d/.hidden.srt"}, 0, 0, false, 1},   // a leading "." does not count
        {"Movie.Name.mkv", {"a", "/ab"}, 0, 0, false, 0},  // names shorter than four characters
        {"Movie.Name.mkv", {"Movie.Name.srt"}, 0, 0, false, 1},  // no folder
        {"Movie.Name.mkv", {"/Movie.Name.srt"}, 0, 0, false, 0},  // a "/" at the start does not count
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.title + std::string(" ") + c.files.back());
        control.Item().Title = c.title;
        control.UseOnlineSubtitle(c.useOnline);
        auto list = found_list(c.inner, c.online, c.files);
        EXPECT_EQ(control.FixLocalSubtitle(list.get()), c.expected);
    }
    // A name filling its whole field is read within it.
    auto list = found_list(0, 0, {});
    // The field has no terminator anywhere, so reading it as a plain C string would run on into
    // the next name. The title is longer than the field, so that a match cannot come about by
    // accident.
    std::memset(list->names[0], 'M', sizeof list->names[0]);
    list->name_count = 1;
    control.Item().Title = std::string(2000, 'M');
    EXPECT_EQ(control.FixLocalSubtitle(list.get()), 0);
}

TEST_F(FeaturesTest, AutomaticSubtitleChoice)
{
    // A real file, because a remembered subtitle path is used only while the file still exists.
    const std::string existing = fs::current_path().string() + "/player_features_existing.srt";
    std::ofstream(existing) << "1\n00:00:01,000 --> 00:00:02,000\nx\n";
    // Tried in order: a remembered choice, then an inner subtitle, then a matching file or the
    // online block according to the setting and autoload. As everywhere, 0 is "no subtitle" and
    // real entries count from 1.
    struct Case {
        const char *name;
        int inner, online;
        std::vector<std::string> files;
        int setting;
        bool autoload, useOnline;
        // A remembered online number counts within the online block: 2 after one inner entry gives
        // 3. A remembered file number leaves the online block out: 2 is the first file after one
        // inner entry, so with three online entries shown it becomes 5, and with online off it
        // stays 2.
        int16_t onlineOption, fileOption;
        std::string path;
        int expected;
    } cases[] = {
        {"nothing found", 0, 0, {}, 1, true, true, -1, -1, "", 0},
        {"nothing remembered, an inner subtitle", 2, 0, {"/d/Movie.Name.srt"}, 1, false, true, -1, -1, "", 1},
        {"one matching file, the setting unset", 0, 0, {"/d/Movie.Name.srt"}, -1, false, true, -1, -1, "", 0},
        {"one matching file, the setting 0", 0, 0, {"/d/Movie.Name.srt"}, 0, false, true, -1, -1, "", 0},
        {"one matching file, the setting unset, autoload", 0, 0, {"/d/Movie.Name.srt"}, -1, true, true, -1, -1, "", 1},
        {"the setting 1 with three online subtitles", 0, 3, {"/d/Movie.Name.srt"}, 1, false, true, -1, -1, "", 4},
        {"a remembered online choice", 1, 3, {}, 1, false, true, 2, -1, "", 3},
        {"a remembered online choice, online off", 1, 3, {}, 1, false, false, 2, -1, "", 0},
        {"a remembered inner subtitle", 2, 3, {}, 1, false, true, -1, 2, "", 2},
        {"a remembered file, online on", 1, 3, {"/d/x.srt"}, 1, false, true, -1, 2, existing, 5},
        {"a remembered file, online off", 1, 3, {"/d/x.srt"}, 1, false, false, -1, 2, existing, 2},
        {"a remembered file that has gone: the title match", 0, 0, {"/d/other.srt", "/d/Movie.Name.srt"}, 1, false,
         false, -1, 3, "/no/such/file.srt", 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The setting lives in a settings file and so outlasts the test, which is why it is put
        // back to -1, unset, at the end.
        setting_set_int_value(c.setting, "SubTitleLoadThroughLocalKey", "iLumoSetting.xml");
        _PlayerMovieInfo &item = control.Item();
        item.Title = "Movie.Name.mkv";
        item.HasOnlineSubtitle = c.autoload;
        item.OnlineSubtitleOption = c.onlineOption;
        item.SubtitleOption = c.fileOption;
        item.SubtitlePath = c.path;
        control.UseOnlineSubtitle(c.useOnline);
        auto list = found_list(c.inner, c.online, c.files);
        EXPECT_EQ(control.AutomaticSubtitleChoice(list.get()), c.expected);
    }
    // A missing list is treated like an empty one and gives "no subtitle".
    EXPECT_EQ(control.AutomaticSubtitleChoice(nullptr), 0);
    // Without a media player nothing is loaded.
    EXPECT_EQ(control.SelectPlayerMovieSubtitle(-1), 0);
    setting_set_int_value(-1, "SubTitleLoadThroughLocalKey", "iLumoSetting.xml");
}

TEST_F(FeaturesTest, WhoNeedsASubtitleList)
{
    EXPECT_FALSE(control.NeedSubtitle());
    // The comma expression sets the type first and then asks, all in one condition; the type is
    // printed if the check fails.
    for (int type : {0, 1, 11})
        EXPECT_FALSE((control.Item().PlayType = type, control.NeedSubtitle())) << type;
    for (int type : {2, 3, 4, 6, 10})
        EXPECT_TRUE((control.Item().PlayType = type, control.NeedSubtitle())) << type;
    // The search result is posted with its handle only.
    EXPECT_EQ(control.PlayerPerformSubtitleHandler(12, nullptr), 0);
    settle();
    ASSERT_EQ(owner->selectors(), std::vector<std::string>{"playerPerformSubtitleHandler:"});
    EXPECT_EQ(owner->calls[0].response.ElmHandle, 12);
}

TEST(OnlineSubtitleAnswer, ReadingAndTheList)
{
    // Far more open brackets than the reader will follow, so this must end in a refusal and not in
    // endless recursion.
    const std::string nested(1100, '[');
    // Valid refers to the JSON as a whole, not to its items. An item is left out if it has two
    // names or lacks a usable scid, while a numeric scid of 33 is read as the text "33". A field
    // of the wrong type ends the reading: B2 is lost, C3 after it is never reached, and A1 stays.
    struct Case {
        const char *name;
        const char *text;
        bool valid, autoload;
        std::vector<std::string> ids;
    } cases[] = {
        {"comments and both lists", R"(// c
            {"autoload": true, /* c */ "sublist": [
              {"scid": "A1", "sname": ["a"], "surl": ["http://h/a.srt"], "display": "A", "svote": 3, "roffset": [1.9]},
              {"scid": "B2", "sname": ["b", "c"], "surl": ["http://h/b.srt"]},
              {"sname": ["x"], "surl": ["http://h/x.srt"]},
              {"scid": null, "surl": ["http://h/y.srt"]},
              {"scid": 33, "surl": ["http://h/z.ass"]}]})",
         true, true, {"A1", "33"}},
        {"autoload absent or null", R"({"autoload": null, "sublist": []})", true, false, {}},
        {"reading stops at a wrong type, items so far kept",
         R"({"sublist": [{"scid": "A1", "surl": ["http://h/a.srt"]}, {"scid": "B2", "svote": "x"},
                         {"scid": "C3", "surl": ["http://h/c.srt"]}]})",
         true, false, {"A1"}},
        {"not JSON", "{\"sublist\": [", false, false, {}},
        {"deeper than the reader goes", nested.c_str(), false, false, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ONLINE_SUBTITLE_CONTEXT_S context;
        EXPECT_EQ(ParseOnlineSubtitleAnswer(c.text, std::strlen(c.text), context), c.valid);
        EXPECT_EQ(context.AutoLoad, c.autoload);
        std::vector<std::string> ids;
        for (const auto &item : context.Items)
            ids.push_back(item.Scid);
        EXPECT_EQ(ids, c.ids);
    }
    ONLINE_SUBTITLE_CONTEXT_S one;
    const char *text = R"({"sublist": [{"scid": "A1", "sname": ["n"], "language": ["chs"], "display": "D",
                           "surl": ["http://h/a.srt"], "svote": 7, "roffset": [-2.7]}]})";
    ASSERT_TRUE(ParseOnlineSubtitleAnswer(text, std::strlen(text), one));
    ASSERT_EQ(one.Items.size(), 1u);
    EXPECT_EQ(one.Items[0].Sname, "n");
    EXPECT_EQ(one.Items[0].Language, "chs");
    EXPECT_EQ(one.Items[0].Display, "D");
    EXPECT_EQ(one.Items[0].Svote, 7);
    // The offset is cut towards zero, so -2.7 becomes -2 and not -3.
    EXPECT_EQ(one.Items[0].Roffset, -2);

    // The list: texts copied whole, the extension from the address; items
    // that do not fit, or whose address is too short, are left out.
    ONLINE_SUBTITLE_CONTEXT_S context;
    // The display text depends on the id, so the name check below also proves that the texts stem
    // from the same item as the id.
    auto add = [&](std::string id, std::string url) {
        ONLINE_SUBTITLE_ITEM_S item;
        item.Scid = id;
        item.Surl = url;
        item.Display = "shown " + id;
        context.Items.push_back(item);
    };
    add("S1", "http://h/one.srt");
    // An id of 41 characters does not fit its field. It is left out rather than cut, as a
    // shortened id would name a different subtitle.
    add(std::string(41, 'X'), "http://h/long-id.srt");
    add("S2", "abc");
    add("S3", "http://h/" + std::string(1100, 'u') + ".srt");
    // Adds S4 to S15, twelve more usable items after S1. Only ten fit the list, so it ends with
    // S12; the three unusable ones in between have used up no place.
    for (int i = 4; i < 16; ++i)
        add("S" + std::to_string(i), "http://h/" + std::to_string(i) + ".ass");
    auto list = std::make_unique<subtitle_match_context_tag>();
    EXPECT_EQ(BuildOnlineSubtitleList(context, "/home/OnlineSubtitle/", list.get()), 10);
    EXPECT_EQ(list->online_count, 10);
    EXPECT_STREQ(list->online[0].id, "S1");
    EXPECT_STREQ(list->online[0].id_copy, "S1");
    EXPECT_STREQ(list->online[0].url, "http://h/one.srt");
    EXPECT_STREQ(list->online[0].ext, "srt");
    EXPECT_STREQ(list->online[0].name, "shown S1");
    EXPECT_STREQ(list->online[0].folder, "/home/OnlineSubtitle/");
    EXPECT_STREQ(list->online[1].id, "S4");
    EXPECT_STREQ(list->online[9].id, "S12");
    // Online entries have their own array and count; the names of inner and file subtitles are not
    // touched by building the list.
    EXPECT_EQ(list->name_count, 0);

    // An address holding a zero, raw or escaped, would end early in its field
    // and give a short extension: that item is left out, the next one kept.
    using namespace std::string_literals;
    // The s suffix makes a std::string of the full literal, so the raw zero characters inside
    // survive. Without it, the conversion from a C string would stop at the first one.
    const std::string zeros[] = {
        "{\"sublist\":[{\"scid\":\"\",\"surl\":[\"ht\0\0\"]},"s,
        R"({"sublist":[{"scid":"A1","surl":["http://h/a.s\u0000t"]},)",
        R"({"sublist":[{"scid":"A1","surl":["http://h/a.srt\u0000"]},)",
    };
    for (const std::string &zero : zeros) {
        SCOPED_TRACE(zero);
        const std::string answer = zero + R"({"scid":"B2","surl":["http://h/b.ass"]}]})";
        ONLINE_SUBTITLE_CONTEXT_S read;
        // The length is passed explicitly for the same reason. Both items are read, as the count
        // below shows, and the one with the zero is dropped only when the list is built.
        ASSERT_TRUE(ParseOnlineSubtitleAnswer(answer.c_str(), answer.size(), read));
        ASSERT_EQ(read.Items.size(), 2u);
        // The list still holds the ten entries from above. The new build has to start from the
        // front, so B2 replaces S1 in the first slot.
        EXPECT_EQ(BuildOnlineSubtitleList(read, "/home/OnlineSubtitle/", list.get()), 1);
        EXPECT_STREQ(list->online[0].id, "B2");
        EXPECT_STREQ(list->online[0].ext, "ass");
    }
}

// The match service: nginx serving the answers under /submatch/.
class OnlineSubtitleTest : public FeaturesTest {
protected:
    // This hides the base class's function of the same name, so the shared set-up must be called
    // by hand. One nginx serves the whole suite and the tests do not change its files.
    static void SetUpTestSuite()
    {
        FeaturesTest::SetUpTestSuite();
        nginx = new test_nginx::Server;
        ASSERT_TRUE(nginx->prepare("player_submatch_"));
        // Thirteen items are written, and the one at index 5 has two names and is skipped, which
        // leaves the twelve the variable is named after.
        std::string twelve = "{\"autoload\": true, \"sublist\": [";
        for (int i = 0; i < 13; ++i) {
            twelve += i ? "," : "";
            if (i == 5)  // two names: skipped
                twelve += "{\"scid\": \"T5\", \"sname\": [\"a\", \"b\"], \"surl\": [\"http://h/5.srt\"]}";
            else
                twelve += "{\"scid\": \"T" + std::to_string(i) + "\", \"sname\": [\"n\"], \"display\": \"d\", "
                          "\"surl\": [\"http://h/" + std::to_string(i) + ".srt\"], \"svote\": 1, \"roffset\": [0]}";
        }
        twelve += "]}";
        // The folder consists of the first two and the last two characters of the key, here ab and
        // yz, just as the request address is built. If the two do not agree, the server answers
        // 404.
        nginx->put("submatch/ab/yz/" + kKeyTwelve + ".js", twelve);
        nginx->put("submatch/ab/yz/" + kKeyBroken + ".js", "{\"autoload\": true, \"sublist\": [");
        // The log path goes into the server's configuration, so it has to be known before the
        // start. The test reads it later to see the request as it really arrived.
        accessLog = nginx->dir() + "/access.log";
        ASSERT_TRUE(nginx->start(" access_log " + accessLog + ";\n")) << "nginx did not start";
    }
    static void TearDownTestSuite()
    {
        delete nginx;
        nginx = nullptr;
    }
    void SetUp() override
    {
        // The host is a process-wide setting and the port is known only once nginx runs, so it is
        // set for each test after the base set-up and taken back in TearDown.
        FeaturesTest::SetUp();
        platform::setServiceHost(platform::ServiceHostKind::SubtitleMatch, "127.0.0.1:" + std::to_string(nginx->port()));
    }
    void TearDown() override
    {
        platform::setServiceHost(platform::ServiceHostKind::SubtitleMatch, "");
        FeaturesTest::TearDown();
    }
    // Turns the main loop until the owner heard the selector (bounded).
    bool wait_for(const std::string &selector, int ms = 20000)
    {
        // Each round turns the loop first and then looks, because the answer is posted from
        // another thread and reaches the owner only here. The default of 20000 ms gives 4000
        // rounds of 5 ms.
        for (int i = 0; i < ms / 5; ++i) {
            settle();
            for (const auto &c : owner->calls)
                if (c.selector == selector)
                    return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    static test_nginx::Server *nginx;
    static std::string accessLog;
    static const std::string kKeyTwelve, kKeyBroken;
};
test_nginx::Server *OnlineSubtitleTest::nginx = nullptr;
std::string OnlineSubtitleTest::accessLog;
// Two letters, 36 digits and two letters. The letters at both ends choose the folder, and the two
// keys differ only in between, so both files lie in the same folder.
const std::string OnlineSubtitleTest::kKeyTwelve = "ab" + std::string(36, '1') + "yz";
const std::string OnlineSubtitleTest::kKeyBroken = "ab" + std::string(36, '2') + "yz";

TEST_F(OnlineSubtitleTest, TheMatchAddress)
{
    const std::string port = std::to_string(nginx->port());
    // The name is percent-encoded, a space to %20 and the ampersand to %26, since a bare & would
    // start a new parameter. The key appears three times: its first two characters, its last two,
    // and whole.
    EXPECT_EQ(CPlayerDataPump::ConstructRequestUrl("Movie Name&1.mkv", "abXYZyz"),
              "http://127.0.0.1:" + port + "/submatch/ab/yz/abXYZyz.js?name=Movie%20Name%261.mkv&odvver=10000");
    // 256 is the longest name accepted. The letter n needs no encoding, so the address grows by
    // exactly 256 characters. A key of two characters is the shortest allowed, and it gives "ab"
    // for both folders.
    EXPECT_EQ(CPlayerDataPump::ConstructRequestUrl(std::string(256, 'n'), "ab").size(),
              std::string("http://127.0.0.1:" + port + "/submatch/ab/ab/ab.js?name=&odvver=10000").size() + 256);
    // One character more, or a key of one character as in the next check, gives an empty address,
    // and so no request is made.
    EXPECT_EQ(CPlayerDataPump::ConstructRequestUrl(std::string(257, 'n'), "abcd"), "");
    EXPECT_EQ(CPlayerDataPump::ConstructRequestUrl("m", "a"), "");
    // A host without a port is asked on port 8000.
    platform::setServiceHost(platform::ServiceHostKind::SubtitleMatch, "");
    EXPECT_EQ(CPlayerDataPump::ConstructRequestUrl("m", "abcd"),
              "http://127.0.0.1:8000/submatch/ab/cd/abcd.js?name=m&odvver=10000");
}

TEST_F(OnlineSubtitleTest, AnswersReachTheEngineListOnTheMainThread)
{
    control.Item().PlayType = 2;
    control.Item().Title = "Movie Name.mkv";
    control.Item().SubtitleKey = kKeyTwelve;
    // 0 only says that the request is under way. The answer comes later through the main loop, so
    // the checks have to follow wait_for.
    ASSERT_EQ(control.ReqOnlineSubtitle(), 0);
    ASSERT_TRUE(wait_for("setPlayerSubtitleInfo:"));
    ASSERT_EQ(control.given.size(), 1u);
    // Twelve usable items of thirteen; the first ten reach the engine.
    std::vector<std::string> want;
    // Index 5 is absent because of its two names, so the tenth item handed on is T10. T11 and T12
    // are usable as well but find no room.
    for (int i : {0, 1, 2, 3, 4, 6, 7, 8, 9, 10})
        want.push_back("T" + std::to_string(i));
    EXPECT_EQ(control.given[0], want);
    EXPECT_TRUE(control.Item().HasOnlineSubtitle);
    const std::string log = [&] {
        std::ifstream in(accessLog);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }();
    EXPECT_NE(log.find("GET /submatch/ab/yz/" + kKeyTwelve + ".js?name=Movie%20Name.mkv&odvver=10000 "),
              std::string::npos)
        << log;

    // Invalid JSON: an empty list, and the menu all the same.
    owner->calls.clear();
    // This file was cut off in the middle of the list. It begins with autoload true, yet
    // HasOnlineSubtitle must end up false: nothing is taken over from an answer that is not valid
    // JSON.
    control.Item().SubtitleKey = kKeyBroken;
    ASSERT_EQ(control.ReqOnlineSubtitle(), 0);
    ASSERT_TRUE(wait_for("setPlayerSubtitleInfo:"));
    ASSERT_EQ(control.given.size(), 2u);
    EXPECT_TRUE(control.given[1].empty());
    EXPECT_FALSE(control.Item().HasOnlineSubtitle);

    // A missing answer (404) likewise.
    owner->calls.clear();
    // There is no file for this key, so nginx answers 404.
    control.Item().SubtitleKey = "ab" + std::string(36, '3') + "yz";
    ASSERT_EQ(control.ReqOnlineSubtitle(), 0);
    ASSERT_TRUE(wait_for("setPlayerSubtitleInfo:"));
    EXPECT_TRUE(control.given.back().empty());

    // No request: online subtitles off, a short key.
    control.UseOnlineSubtitle(false);
    EXPECT_EQ(control.ReqOnlineSubtitle(), -1);
    control.UseOnlineSubtitle(true);
    control.Item().SubtitleKey = "a";
    EXPECT_EQ(control.ReqOnlineSubtitle(), -1);
}

TEST_F(OnlineSubtitleTest, AnAnswerForAControllerThatHasGoneIsDropped)
{
    {
        // The controller lives only in this inner block, while the owner stays registered. An
        // answer wrongly delivered after the block would therefore be seen by the owner.
        FeatureControl doomed;
        doomed.SetOwner(ownerId);
        doomed.Item().Title = "gone";
        doomed.Item().SubtitleKey = kKeyTwelve;
        ASSERT_EQ(doomed.ReqOnlineSubtitle(), 0);
        // The answer is read on the data proxy's thread and handed to the
        // main loop, which has not run yet when the controller goes.
        for (int i = 0; i < 4000 && doomed.PumpPending() != 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // No request is pending, so the answer has been read and lies in the main loop. Were it
        // still running, the test would check a different case, the one of the next test.
        ASSERT_EQ(doomed.PumpPending(), 0u);
    }
    // Only now is the queued answer run, after the controller has gone. It has to notice this and
    // do nothing.
    settle();
    EXPECT_TRUE(owner->calls.empty());
}

TEST_F(OnlineSubtitleTest, AControllerDestroyedWhileARequestRunsHearsNothing)
{
    // A server that takes the connection and never answers.
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    // The port is left at 0, so the system picks a free one, and getsockname reads it back below.
    // Nothing calls accept: the connection is completed by the listening socket's queue, and the
    // request then waits for an answer that does not come.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(fd, 4), 0);
    socklen_t len = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len);
    platform::setServiceHost(platform::ServiceHostKind::SubtitleMatch, "127.0.0.1:" + std::to_string(ntohs(addr.sin_port)));
    {
        FeatureControl doomed;
        doomed.SetOwner(ownerId);
        doomed.Item().Title = "t";
        doomed.Item().SubtitleKey = kKeyTwelve;
        // The controller is destroyed at the end of this block with the request still open, so its
        // end has to cope with work running on another thread.
        ASSERT_EQ(doomed.ReqOnlineSubtitle(), 0);
        // The same address again while it runs: refused by the data proxy.
        EXPECT_EQ(doomed.ReqOnlineSubtitle(), -1);
    }
    // Turns the loop for about 200 ms, to give a late delivery the time to show itself before the
    // owner is checked.
    for (int i = 0; i < 40; ++i) {
        settle();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(owner->calls.empty());
    close(fd);
}

// ---- The hand-over to the screen --------------------------------------------------------------------------------

TEST_F(AdapterFeaturesTest, HandsOverDetailEpisodesAndRelatives)
{
    use_test_readers();
    TestInfo info;
    info.fields.movie_id = 700;
    info.fields.score = 8.5f;
    info.fields.title = "Series";
    info.fields.display_type = 1;
    info.fields.movie_type = 2;
    info.fields.episode_count = 3;
    std::vector<TestEpisode> episodes(3);
    // A title that is a number is wrapped as an episode name, "12" to "第12集" and "1.5" to "第1.5集";
    // "A1" is no number and stays as it is.
    const char *titles[] = {"12", "1.5", "A1"};
    for (int i = 0; i < 3; ++i) {
        // The indexes run 12, 11, 10, so the list is descending and will be turned round. The
        // intro carries the original position, so "intro 0" still marks episode 12 afterwards.
        episodes[i].fields.episode_index = 12 - i;
        episodes[i].fields.episode_title = titles[i];
        episodes[i].fields.short_intro = "intro " + std::to_string(i);
    }
    std::vector<DetailEpisode *> list;
    for (auto &e : episodes)
        list.push_back(reinterpret_cast<DetailEpisode *>(&e));
    TestRelative relative;
    relative.fields = {9, "Other", "single", "movie/9", 6.5f};
    std::vector<DetailRelative *> relatives{reinterpret_cast<DetailRelative *>(&relative)};
    // The test records go in under the module's types and are read back by the readers installed
    // at the top of the test. All of them are locals, so they must not be used by the adapter
    // after this function.
    host.detailInfo = reinterpret_cast<DetailInfo *>(&info);
    host.episodeList = &list;
    host.relativeList = &relatives;
    host.episodes[11] = episode_answer(11, 1, 3);
    host.favouriteAnswer = 0;

    // A fresh load whose pre-roll ad plays: nothing but [none, YES, YES].
    load_online(11);
    ctl().SetPlayerClosing(true);
    ctl().SkipAdvertisement(false);
    FeatureControl::SetAdsSpan(1, 0);
    // The ad becomes the current item without being opened, because the closing flag is set. The
    // hand-over below must then hold back the details until the movie itself is loaded.
    ctl().RspBeforeBatchAds(batch_of({5}));
    ASSERT_EQ(ctl().GetCurrentPlayMovieType(), 1);
    adapter->handleDetailEpisodesAndRelativesInfo();
    ASSERT_EQ(screen->of("setVodDetailsAndRelatives:").size(), 1u);
    auto call0 = screen->of("setVodDetailsAndRelatives:")[0].args;
    EXPECT_TRUE(call0[0].isNil());
    EXPECT_TRUE(call0[1].isNil());
    EXPECT_EQ(call0[2].count(), 3u);
    // 4294967295 is -1 as an unsigned 32-bit number and stands for no index.
    EXPECT_EQ(call0[2].at(0).intValue(), 4294967295);
    EXPECT_TRUE(call0[2].at(1).boolValue());
    EXPECT_TRUE(call0[2].at(2).boolValue());
    EXPECT_TRUE(screen->of("setVodDetailInfo:")[0].args[0].isNil());
    EXPECT_EQ(screen->of("setVodFavoriteState:")[0].args[0].intValue(), 0);

    // The movie's own load: the full hand-over.
    screen->calls.clear();
    // A failed batch answer ends the ad phase and brings in the movie, so that the next hand-over
    // is the first one for the movie itself.
    ReqBeforeBatchAdsParams none;
    none.Result = -1;
    ctl().RspBeforeBatchAds(none);
    ASSERT_EQ(ctl().GetCurrentPlayMovieType(), 0);
    adapter->handleDetailEpisodesAndRelativesInfo();
    const platform::Value detail = screen->of("setVodDetailInfo:")[0].args[0];
    // The screen reads this array by position, so entries may not be moved: id first, score
    // second, title at 7, display type at 14, episode count at 17 and the short-video flag last.
    ASSERT_EQ(detail.count(), 19u);
    EXPECT_EQ(detail.at(0).intValue(), 700);
    EXPECT_FLOAT_EQ(static_cast<float>(detail.at(1).doubleValue()), 8.5f);
    EXPECT_EQ(detail.at(7).stringValue(), "Series");
    EXPECT_EQ(detail.at(14).intValue(), 1);
    EXPECT_EQ(detail.at(17).intValue(), 3);
    EXPECT_FALSE(detail.at(18).boolValue());
    auto full = screen->of("setVodDetailsAndRelatives:")[0].args;
    // Sorted ascending, in the session's own list too.
    ASSERT_EQ(full[0].count(), 3u);
    // Episode 10 comes first after the sort. It was the third record made, and its title "A1"
    // shows that the whole record moved and not just the index.
    EXPECT_EQ(full[0].at(0).at(0).intValue(), 10);
    EXPECT_EQ(full[0].at(0).at(1).stringValue(), "A1");
    EXPECT_EQ(full[0].at(1).at(1).stringValue(), "第1.5集");
    EXPECT_EQ(full[0].at(2).at(1).stringValue(), "第12集");
    EXPECT_EQ(full[0].at(2).at(2).stringValue(), "intro 0");
    // The pointers in the host's own vector have been reordered too. Code that keeps a position in
    // that list must therefore look it up again after a hand-over.
    EXPECT_EQ(reinterpret_cast<TestEpisode *>(list[0])->fields.episode_index, 10);
    ASSERT_EQ(full[1].count(), 1u);
    EXPECT_EQ(full[1].at(0).at(0).intValue(), 9);
    EXPECT_EQ(full[1].at(0).at(3).stringValue(), "movie/9");
    EXPECT_EQ(full[2].count(), 3u);
    EXPECT_EQ(full[2].at(0).intValue(), 11);
    EXPECT_FALSE(full[2].at(1).boolValue());
    EXPECT_FALSE(full[2].at(2).boolValue());
    EXPECT_EQ(screen->of("setVodFavoriteState:")[0].args[0].intValue(), 2);

    // A later load of the same request: the index only.
    screen->calls.clear();
    adapter->handleDetailEpisodesAndRelativesInfo();
    auto indexOnly = screen->of("setVodDetailsAndRelatives:")[0].args;
    EXPECT_TRUE(indexOnly[0].isNil());
    // Four entries instead of three, with true in the last place, tell the screen that only the
    // index is new and that it should keep the lists it has.
    EXPECT_EQ(indexOnly[2].count(), 4u);
    EXPECT_EQ(indexOnly[2].at(0).intValue(), 11);
    EXPECT_TRUE(indexOnly[2].at(3).boolValue());
    EXPECT_TRUE(screen->of("setVodDetailInfo:").empty());

    // The downloaded-episode count: a hand-over only when it changed.
    screen->calls.clear();
    // The count was 0 until now, so the first scan sees a change and hands over; the second finds
    // the same 2 and stays quiet.
    host.finishedEpisodes = 2;
    adapter->handleScanLocalVodNum();
    EXPECT_EQ(screen->of("setVodDetailsAndRelatives:").size(), 1u);
    adapter->handleScanLocalVodNum();
    EXPECT_EQ(screen->of("setVodDetailsAndRelatives:").size(), 1u);
}

TEST_F(AdapterFeaturesTest, ADownloadedMovieListsItsFinishedEpisodes)
{
    struct Case {
        const char *name;
        std::vector<_LUMO_LOCAL_DOWNLOAD_TASK_INFO> finished;
        int pending;
        uint32_t playingTask;
        size_t entries;
        // The episode index of the playing task, not its place in the list: task 33 is the second
        // entry but has episode 3, so 3 is expected. If the task is not in the list it is
        // 4294967295, the unsigned form of -1.
        uint32_t index;
        bool watched;  // the hand-over keeps the count of finished episodes
    };
    const Case cases[] = {
        {"two finished, the second playing, more coming",
         {{700, 1, 31, 2, "Online", "One", "p1"}, {700, 3, 33, 1, "Online", "Three", ""}}, 1, 33, 2, 3, true},
        {"the playing task is not among them", {{700, 1, 31, 2, "Online", "One", "p1"}}, 0, 99, 1, 4294967295u, false},
        {"nothing finished", {}, 1, 33, 0, 4294967295u, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        host.finishedList = c.finished;
        host.pendingEpisodes = c.pending;
        // The item starts as an ordinary online load and is then turned into a downloaded one by
        // hand, with play type 1 and the task of the case. The calls this caused are cleared
        // before the hand-over is tested.
        load_online(1);
        start_movie_without_engine();
        _PlayerMovieInfo &mi = *ctl().GetMovieInfo();
        mi.PlayType = 1;
        mi.MovieId = 700;
        mi.TaskId = c.playingTask;
        screen->calls.clear();
        adapter->handleDetailEpisodesAndRelativesInfo();
        EXPECT_EQ(host.finishedListMovie, 700u);
        const auto handed = screen->of("setLocalVodDetails:");
        ASSERT_EQ(handed.size(), 1u);
        // Nothing finished is handed over as nil and not as an empty array; the count is 0 either
        // way.
        EXPECT_EQ(handed[0].args[0].isNil(), c.entries == 0);
        EXPECT_EQ(handed[0].args[0].count(), c.entries);
        EXPECT_EQ(handed[0].args[1].intValue(), c.index);
        if (c.entries != 0) {
            const platform::Value first = handed[0].args[0].at(0);
            // Each entry is an array in the order of the task structure: movie, episode, task, a
            // further number, then title, episode title and poster.
            ASSERT_EQ(first.count(), 7u);
            EXPECT_EQ(first.at(0).intValue(), 700);
            EXPECT_EQ(first.at(1).intValue(), 1);
            EXPECT_EQ(first.at(2).intValue(), 31);
            EXPECT_EQ(first.at(3).intValue(), 2);
            EXPECT_EQ(first.at(4).stringValue(), "Online");
            EXPECT_EQ(first.at(5).stringValue(), "One");
            EXPECT_EQ(first.at(6).stringValue(), "p1");
        }
        EXPECT_EQ(screen->of("setVodFavoriteState:").at(0).args[0].intValue(), 0);
        EXPECT_EQ(screen->of("handleSideOptionViewForLocalPlaying").size(), 1u);
        if (c.watched) {
            // The hand-over kept the count: the scan hands over again only
            // when another episode finished.
            screen->calls.clear();
            // The same number as in the hand-over, so the scan finds no change. One more finished
            // episode in the next step makes it hand over again.
            host.finishedEpisodes = static_cast<int>(c.entries);
            adapter->handleScanLocalVodNum();
            EXPECT_TRUE(screen->of("setLocalVodDetails:").empty());
            host.finishedEpisodes = static_cast<int>(c.entries) + 1;
            adapter->handleScanLocalVodNum();
            EXPECT_EQ(screen->of("setLocalVodDetails:").size(), 1u);
        }
        // The closing flag stayed on after the movie was refused, so it is switched off before the
        // next case loads.
        ctl().SetPlayerClosing(false);
    }
}

TEST_F(AdapterFeaturesTest, EpisodeOrderAndShortVideos)
{
    use_test_readers();
    TestInfo info;
    info.fields.display_type = 1;
    info.fields.movie_type = 103;
    std::vector<TestEpisode> episodes(3);
    std::vector<DetailEpisode *> list;
    // The list is sorted only for display type 1, and only if its first two entries descend. {3,
    // 2, 1} becomes {1, 2, 3}, but {1, 3, 2} is left as it is, because the first pair already
    // ascends.
    struct Case {
        const char *name;
        int displayType;
        std::vector<int> order, handed;
    } cases[] = {
        {"display type 2 keeps the order", 2, {12, 11, 10}, {12, 11, 10}},
        {"first two ascending: not sorted", 1, {1, 3, 2}, {1, 3, 2}},
        {"display type 1, descending", 1, {3, 2, 1}, {1, 2, 3}},
    };
    host.detailInfo = reinterpret_cast<DetailInfo *>(&info);
    host.episodeList = &list;
    host.episodes[2] = episode_answer(2, 1, 3);
    load_online(2);
    start_movie_without_engine();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        info.fields.display_type = c.displayType;
        list.clear();
        for (int i = 0; i < 3; ++i) {
            // The same three records are filled anew for each case and only the pointers are
            // collected again, since an earlier hand-over may have reordered the list.
            episodes[i].fields.episode_index = c.order[i];
            list.push_back(reinterpret_cast<DetailEpisode *>(&episodes[i]));
        }
        screen->calls.clear();
        // A new request each time. Without it the adapter would take this for a later load of the
        // same one and hand over only the index, with no list to check.
        load_online(2);
        start_movie_without_engine();
        adapter->handleDetailEpisodesAndRelativesInfo();
        auto args = screen->of("setVodDetailsAndRelatives:").at(0).args;
        std::vector<int> handed;
        for (size_t i = 0; i < args[0].count(); ++i)
            handed.push_back(static_cast<int>(args[0].at(i).at(0).intValue()));
        EXPECT_EQ(handed, c.handed);
        // A short video (type 103): YES, and favourite 0 without asking.
        EXPECT_TRUE(screen->of("setVodDetailInfo:").at(0).args[0].at(18).boolValue());
        EXPECT_EQ(screen->of("setVodFavoriteState:").at(0).args[0].intValue(), 0);
        ctl().SetPlayerClosing(false);
    }
}

TEST_F(AdapterFeaturesTest, EpisodeRequestsOfTheScreen)
{
    using platform::Value;
    for (int e = 0; e < 3; ++e)
        host.episodes[e] = episode_answer(e, 1, 3);
    load_online(1);
    // Previous and next exist.
    Value adjacent = call("getCurrentAdjacentInfo:");
    // Two numbers, previous and next, each 1 if there is such an episode. Episode 1 of three has
    // both; after the change to episode 0 below, the first becomes 0.
    ASSERT_EQ(adjacent.count(), 2u);
    EXPECT_EQ(adjacent.at(0).intValue(), 1);
    EXPECT_EQ(adjacent.at(1).intValue(), 1);
    ctl().GetMovieInfo()->Title = "A";
    ctl().GetMovieInfo()->EpisodeTitle = "B";
    Value texts = call("getMovieEspisodeInfo:");
    EXPECT_EQ(texts.at(0).stringValue(), "A B");
    EXPECT_EQ(texts.at(1).stringValue(), "detail intro");
    // [NO, YES]: the next episode, after a backup of the item.
    ctl().SetPlayerClosing(true);
    // The first entry says whether a certain episode is meant. With false, the second is the
    // direction, true for onwards; with true, the second is the episode index itself.
    call("setPlayerEspisode:", Value(platform::Array{Value(false), Value(true)}));
    EXPECT_EQ(ctl().GetMovieInfo()->EpisodeIndex, 2u);
    // The item as it was before the change, at episode 1, so the history can still be written for
    // what was watched while the item already shows the new episode.
    EXPECT_EQ(ctl().GetBackupMovieInfo().EpisodeIndex, 1u);
    EXPECT_FALSE(ctl().GetPlayerClosing());
    // [YES, 0]: a chosen episode.
    ctl().SetPlayerClosing(true);
    call("setPlayerEspisode:", Value(platform::Array{Value(true), Value(0)}));
    EXPECT_EQ(ctl().GetMovieInfo()->EpisodeIndex, 0u);
    adjacent = call("getCurrentAdjacentInfo:");
    EXPECT_EQ(adjacent.at(0).intValue(), 0);

    // The display levels from level 4 down to 1 (level 3 needs a capable
    // device; the model here is not one).
    ctl().GetMovieInfo()->PlayUrls = {{{1, "a"}, {2, "b"}, {3, "c"}}};
    ctl().GetMovieInfo()->PartIndex = 0;
    const Value levels = call("getMovieDisplayLevelInfo:");
    ASSERT_EQ(levels.count(), 4u);
    std::vector<int64_t> got;
    for (size_t i = 0; i < 4; ++i)
        got.push_back(levels.at(i).intValue());
    // In the order of levels 4, 3, 2, 1: level 4 is not offered, level 3 is offered but this
    // device cannot play it, and 2 and 1 are available.
    EXPECT_EQ(got, (std::vector<int64_t>{0, 0, 1, 1}));
}

// ---- The subtitle menu of a local file through the real engine -------------------------------------------------

class SubtitleMenuTest : public AdapterFeaturesTest {
public:
    // The engine object ends before the adapter goes.
    void TearDownEngine()
    {
        // Closes the engine object and waits until it can no longer be found, for up to 6000
        // rounds of 5 ms, about 30 seconds, turning the loop meanwhile. It does nothing without an
        // adapter or a live object, so it may be called twice, which happens when the ad test
        // cleans up before TearDown does.
        CPlayerControl *control = adapter ? adapter->playerControl() : nullptr;
        const int handle = control ? control->GetCurrentElmObject() : -1;
        if (handle > 0) {
            control->Close(true);
            for (int i = 0; i < 6000 && elm_find_obj(handle) != nullptr; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                settle();
            }
        }
    }

protected:
    // The engine must end while the adapter and its controller still exist, so this comes before
    // the base class takes them down.
    void TearDown() override
    {
        TearDownEngine();
        platform::setServiceHost(platform::ServiceHostKind::SubtitleMatch, "");
        setting_set_int_value(-1, "SubTitleLoadThroughLocalKey", "iLumoSetting.xml");
        AdapterFeaturesTest::TearDown();
    }
    // Like the wait for the owner, but it watches the screen and allows a minute, because a real
    // engine has to open a file first. It looks once more at the end, so a call delivered in the
    // last round still counts.
    bool wait_for(const std::string &name, int ms = 60000)
    {
        for (int i = 0; i < ms / 5; ++i) {
            if (!screen->of(name).empty())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            settle();
        }
        return !screen->of(name).empty();
    }
    // A folder holding the movie and two subtitle files.
    std::string prepare_folder(const std::string &name)
    {
        // An empty result means that no clip could be made. It is passed on as an empty folder
        // name, and the tests check for that before they play anything.
        const std::string clip = engine_media::clip(3.0, "player_clip_3s.mp4");
        if (clip.empty())
            return "";
        const std::string folder = fs::current_path().string() + "/" + name;
        // Clears what an earlier run left behind, as copy_file fails if the target already exists
        // and a stray subtitle file would change the menu.
        fs::remove_all(folder);
        fs::create_directories(folder);
        fs::copy_file(clip, folder + "/Movie.Name.mp4");
        const char *srt = "1\n00:00:00,500 --> 00:00:02,000\nhello\n";
        // The first file matches the movie's title without its extension and the second does not,
        // so the automatic choice has a right and a wrong answer.
        std::ofstream(folder + "/Movie.Name.chs.srt") << srt;
        std::ofstream(folder + "/Another.srt") << srt;
        return folder;
    }
    void play(const std::string &folder, const std::string &key)
    {
        using platform::Value;
        // A local file: play type 2, the path, the title and the content key. The title is what
        // subtitle files are matched against, and the key decides whether the match service is
        // asked.
        call("reqPlayerLoad:", Value(platform::Array{Value(2), Value(folder + "/Movie.Name.mp4"),
                                                     Value("Movie.Name.mp4"), Value(key)}));
    }
};

TEST_F(SubtitleMenuTest, TheMenuOfALocalFileChoosesTheMatchingFile)
{
    const std::string folder = prepare_folder("player_menu_local");
    ASSERT_FALSE(folder.empty());
    setting_set_int_value(1, "SubTitleLoadThroughLocalKey", "iLumoSetting.xml");
    play(folder, "");  // no content id: no online request, the menu at once
    ASSERT_TRUE(wait_for("setPlayerSubtitleInfo:"));
    const platform::Value menu = screen->of("setPlayerSubtitleInfo:")[0].args[0];
    // The menu holds the chosen number, the count of online subtitles, the "no subtitle" entry and
    // then the subtitles themselves. With two files that makes at least 3 + 2 = 5.
    ASSERT_GE(menu.count(), 5u);
    EXPECT_EQ(menu.at(1).intValue(), 0);  // no online subtitles
    EXPECT_EQ(menu.at(2).stringValue(), "无字幕");
    const int64_t chosen = menu.at(0).intValue();
    ASSERT_GE(chosen, 1);
    // The chosen entry (after "no subtitle") is the file matching the title.
    const std::string name = menu.at(static_cast<size_t>(2 + chosen)).stringValue();
    EXPECT_NE(name.find("Movie.Name.chs.srt"), std::string::npos) << name;
    // The choice is remembered in the play item for the play record.
    EXPECT_EQ(ctl().GetMovieInfo()->SubtitleOption, chosen);
    EXPECT_NE(ctl().GetMovieInfo()->SubtitlePath.find("Movie.Name.chs.srt"), std::string::npos);
}

TEST_F(SubtitleMenuTest, OnlineSubtitlesFromTheMatchServiceJoinTheMenu)
{
    const std::string folder = prepare_folder("player_menu_online");
    ASSERT_FALSE(folder.empty());
    test_nginx::Server nginx;
    ASSERT_TRUE(nginx.prepare("player_menu_"));
    const std::string key = "cd" + std::string(36, '7') + "ef";
    nginx.put("submatch/cd/ef/" + key + ".js",
              R"({"autoload": true, "sublist": [
                  {"scid": "ON1", "sname": ["o1"], "display": "first online", "surl": ["http://127.0.0.1:1/o1.srt"]},
                  {"scid": "ON2", "sname": ["o2"], "display": "second online", "surl": ["http://127.0.0.1:1/o2.srt"]}]})");
    ASSERT_TRUE(nginx.start("")) << "nginx did not start";
    platform::setServiceHost(platform::ServiceHostKind::SubtitleMatch, "127.0.0.1:" + std::to_string(nginx.port()));
    // Unset, so that the answer's autoload decides. With the setting at 1, as in the test before,
    // the matching file would be preferred to the online subtitles.
    setting_set_int_value(-1, "SubTitleLoadThroughLocalKey", "iLumoSetting.xml");
    play(folder, key);
    ASSERT_TRUE(wait_for("setPlayerSubtitleInfo:"));
    const platform::Value menu = screen->of("setPlayerSubtitleInfo:")[0].args[0];
    EXPECT_EQ(menu.at(1).intValue(), 2);
    // Online entries come right after "no subtitle", in the order of the answer, and carry a
    // prefix that sets them apart from files.
    EXPECT_EQ(menu.at(3).stringValue(), "在线字幕:first online");
    EXPECT_EQ(menu.at(4).stringValue(), "在线字幕:second online");
    // Nothing remembered, no inner subtitle, the setting unset, "autoload": the first online one.
    EXPECT_EQ(menu.at(0).intValue(), 1);
    EXPECT_TRUE(ctl().GetMovieInfo()->HasOnlineSubtitle);
}

// ---- A pre-roll ad and its movie through the real engine, served by nginx -------------------------------------

TEST_F(SubtitleMenuTest, APrerollAdPlaysThenTheMovie)
{
    const std::string ad = engine_media::clip(1.0, "player_ad_1s.mp4");
    const std::string movie = engine_media::clip(3.0, "player_clip_3s.mp4");
    ASSERT_FALSE(ad.empty());
    ASSERT_FALSE(movie.empty());
    test_nginx::Server nginx;
    ASSERT_TRUE(nginx.prepare("player_ads_"));
    // Reads the whole file in binary mode; the bytes are served as they are, and any conversion
    // would break the clip.
    auto bytes = [](const std::string &path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    nginx.put("ads/ad.mp4", bytes(ad));
    nginx.put("vod/movie.mp4", bytes(movie));
    ASSERT_TRUE(nginx.start("")) << "nginx did not start";
    // The task manager behind network media, on a folder of its own.
    const std::string system = fs::current_path().string() + "/player_ads_egm_" + std::to_string(getpid());
    fs::create_directories(system + "/dl");
    // Written before egm_init, which is given this folder as its system path.
    std::ofstream(system + "/log.conf") << "logger.default.level=0\n";
    ASSERT_EQ(egm_init(system.c_str(), static_cast<uint32_t>(system.size())), 0);
    // A guard, so that a failing ASSERT, which returns from the test at once, still cleans up. The
    // order counts: first the engine that reads through the task manager, then the task manager,
    // then its folder. The error code overload keeps the removal from throwing in a destructor.
    // nginx was declared earlier and so outlives all of this.
    struct Cleanup {
        SubtitleMenuTest *test;
        std::string system;
        ~Cleanup()
        {
            test->TearDownEngine();
            egm_uninit();
            std::error_code ec;
            fs::remove_all(system, ec);
        }
    } cleanup{this, system};
    const std::string downloads = system + "/dl";
    ASSERT_EQ(egm_set_download_path(downloads.c_str(), static_cast<uint32_t>(downloads.size())), 0);
    ASSERT_EQ(egm_set_vod_cache_path(downloads.c_str(), static_cast<uint32_t>(downloads.size())), 0);
    ASSERT_EQ(egm_init_network(0), 0);
    // The network comes up in the background; this waits up to 600 times 50 ms, 30 seconds, and
    // the check after it fails the test if it has not.
    for (int i = 0; i < 600 && egm_get_network_status() != 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(egm_get_network_status(), 2);

    GetVodMovieInfoParams episode;
    episode.EpisodeIndex = 0;
    episode.EpisodeCount = 1;
    episode.PlayUrls = {{2, nginx.url("/vod/movie.mp4")}};
    host.episodes[0] = episode;
    // The report host is not part of the plugin, so it is set here; otherwise the ad would play
    // without any report being seen.
    ctl().SetReportHost(&reports);
    ctl().SkipAdvertisement(false);
    FeatureControl::SetAdsSpan(1, 0);
    load_online(0);
    ASSERT_EQ(host.adRequests.size(), 1u);
    ReqBeforeBatchAdsParams batch = batch_of({1});
    batch.Ads[0].AdPlayUrl = nginx.url("/ads/ad.mp4");
    // Answers in the name of the controller that asked, using the id from the kept request.
    batch.PlayerControllerId = host.adRequests[0].PlayerControllerId;
    ctl().RspBeforeBatchAds(batch);
    ASSERT_EQ(ctl().GetCurrentPlayMovieType(), 1);
    // The ad opens and plays to its end; the movie follows and opens.
    for (int i = 0; i < 24000 && screen->of("rspLoadResult:").size() < 2; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        settle();
    }
    const auto types = screen->of("rspPlayType:");
    ASSERT_GE(types.size(), 2u);
    // The screen is told type 1 for the ad and then 0 for the movie, and both load answers must
    // carry 0 as their result.
    EXPECT_EQ(types[0].args[0].intValue(), 1);
    EXPECT_EQ(types[1].args[0].intValue(), 0);
    const auto loads = screen->of("rspLoadResult:");
    ASSERT_EQ(loads.size(), 2u);
    EXPECT_EQ(loads[0].args[0].at(0).intValue(), 0);
    EXPECT_EQ(loads[1].args[0].at(0).intValue(), 0);
    EXPECT_EQ(ctl().GetCurrentPlayMovieType(), 0);
    EXPECT_EQ(ctl().GetMovieInfo()->PlayUrl, nginx.url("/vod/movie.mp4"));
    // The ad's begin report; its end of file sent no close report.
    ASSERT_EQ(reports.reports.size(), 1u);
    EXPECT_EQ(reports.reports[0].ReportUrl, "start0");
    EXPECT_EQ(reports.reports[0].ReportUrl2, "start-link0");
    // One record for the one ad played; going on to the movie must not add another.
    ASSERT_EQ(host.adRecords.size(), 1u);
    EXPECT_EQ(host.adRecords[0].AdType, 3u);
}

} // namespace
