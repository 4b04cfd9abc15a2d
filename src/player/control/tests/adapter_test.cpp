// The player adapter between a scripted screen and the controller: the
// request entry, the life cycle and the module handles, the play-parameter
// arrays, the answers to the screen with their stale-answer rules, and a
// clip played end to end from the screen's requests.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include <unistd.h>
#include <vector>

#include "framework/CVLogic/CVLogicKits.h"
#include "platform/foundation/environment.h"
#include "platform/foundation/run_loop.h"
#include "player/control/MediaPlayer.h"
#include "player/control/PlayerAdapter.h"
#include "player/control/tests/audio_env.h"
#include "player/control/tests/player_support.h"
#include "player/engine/elm_player/elm_obj.h"
#include "player/engine/tests/engine_media.h"
#include "service/Player/LMAdapterPlayerToPlayRecord.h"
#include "service/Player/LMDataPlayer.h"

namespace {

namespace fs = std::filesystem;

// The screen: records every call with its argument and answers the four
// questions from a script.
class ScriptedScreen : public platform::Object, public Logic2UI {
    // The class needs the platform's object declaration besides the C++ bases because it serves
    // two roles: an object whose selectors are declared by name in Declare(), and a Logic2UI whose
    // virtual methods record the calls.
    PLATFORM_DECLARE_CLASS(ScriptedScreen)
public:
    struct Call {
        std::string name;
        platform::Value arg;
    };
    // Calls in order of arrival, with nothing removed except by a test that clears the list.
    // Counts taken with of() and wait_for() therefore run from the last clear, so a second answer
    // of the same kind is awaited as n = 2.
    std::vector<Call> calls;
    // The scripted answers. A test sets them before the event that makes the adapter ask; with
    // playing false, for example, a finished load ends in rspPauseResult: and the position stays
    // put.
    bool playing = true, smallMode = false, canSmall = false, alert = false;

    // Adds the five selectors to the class object. The work sits in the initializer of a
    // function-local static, so it runs on the first call and a repeated call adds nothing.
    // SetUpTestSuite calls it before a screen is made.
    static void Declare()
    {
        static const bool done = [] {
            platform::Class &c = staticClass();
            for (const char *s : {"updateMovieTitle:subTitle:", "playerState", "isInSmallWidMode", "canSmallWidMode",
                                  "finishPlayAllEpisodesInSmallWidMode"})
                c.declare(s);
            return true;
        }();
        (void)done;
    }

    // The name is stored as the selector is spelled, colons included, because the tests compare
    // these strings. A method without an argument has no colon and is noted with a nil value.
    void note(const char *name, const platform::Value &v) { calls.push_back({name, v}); }
    void rspLoadResult(const platform::Value &v) override { note("rspLoadResult:", v); }
    void rspPlayResult(const platform::Value &v) override { note("rspPlayResult:", v); }
    void rspPauseResult(const platform::Value &v) override { note("rspPauseResult:", v); }
    void rspSeekResult(const platform::Value &v) override { note("rspSeekResult:", v); }
    void rspStopResult(const platform::Value &v) override { note("rspStopResult:", v); }
    void rspEOFResult(const platform::Value &v) override { note("rspEOFResult:", v); }
    void rspCloseResult(const platform::Value &v) override { note("rspCloseResult:", v); }
    void rspPlayerBufferringState(const platform::Value &v) override { note("rspPlayerBufferringState:", v); }
    void rspPlayType(const platform::Value &v) override { note("rspPlayType:", v); }
    void updateMovieTitle(const std::string &t, const std::string &s) override
    {
        // A call record has room for one argument, so the two texts travel as one array: element 0
        // is the title, element 1 the subtitle line.
        note("updateMovieTitle:subTitle:", platform::Array{platform::Value(t), platform::Value(s)});
    }
    void setPlayerSubtitleInfo(const platform::Value &v) override { note("setPlayerSubtitleInfo:", v); }
    void RspEpisodePoster(const platform::Value &v) override { note("RspEpisodePoster:", v); }
    void RspRelativePoster(const platform::Value &v) override { note("RspRelativePoster:", v); }
    bool isOpenMovieFailedAlertViewShow() override { return alert; }
    bool playerState() override { return playing; }
    bool isInSmallWidMode() override { return smallMode; }
    bool canSmallWidMode() override { return canSmall; }
    void finishPlayAllEpisodesInSmallWidMode() override { note("finishPlayAllEpisodesInSmallWidMode", {}); }

    // Returns copies, so a result stays valid when calls grows or is cleared afterwards. Indexing
    // [0] or back() needs at least one match; the tests wait for the answer or assert on it first.
    std::vector<Call> of(const std::string &name) const
    {
        std::vector<Call> out;
        for (const Call &c : calls)
            if (c.name == name)
                out.push_back(c);
        return out;
    }
    // Every call with its argument, for a failure's message.
    std::string trace() const
    {
        std::string out;
        for (const Call &c : calls)
            out += c.name + " " + c.arg.description() + "\n";
        return out;
    }
    // The names alone, in order of arrival. Comparing this list checks the order of the answers
    // and also that nothing else was sent.
    std::vector<std::string> names() const
    {
        std::vector<std::string> out;
        for (const Call &c : calls)
            out.push_back(c.name);
        return out;
    }
};

PLATFORM_DEFINE_CLASS(ScriptedScreen, Object)

// A play-record door that records what is stored and finds no record.
class RecordingDoor : public LMPlayRecordDoor {
public:
    // The positions in the order they were stored, in the unit the adapter passes on. A seek to 2
    // followed by a backup shows up as the value 2.
    std::vector<uint32_t> stored;
    void addNewOrUpdatePlayRecord(const std::shared_ptr<LMDataPlayer> &, uint32_t timing) override
    {
        stored.push_back(timing);
    }
    // A null record is what turns episode -1 into 0 in PlayParameterArrays: the adapter looks for
    // a stored episode, gets none and falls back to the first.
    platform::ObjectPtr playRecordOnline(const std::shared_ptr<LMDataPlayer> &) override { return nullptr; }
    platform::ObjectPtr playRecordLocalVod(const std::shared_ptr<LMDataPlayer> &) override { return nullptr; }
    platform::ObjectPtr playRecordLocalWifi(const std::shared_ptr<LMDataPlayer> &) override { return nullptr; }
};

class RecordingDetailHost : public IMovieInfoHost {
public:
    std::vector<ReqVodMovieInfoParams> requests;
    // Notes the request and returns 0 without ever answering the guest, so a load stops at this
    // point. That lets a test look at what was asked for without opening a medium.
    int ReqVodMovieInfo(const ReqVodMovieInfoParams &r, IMovieInfoGuest *) override
    {
        requests.push_back(r);
        return 0;
    }
};

// Handles and plain numbers both pass through here. int64_t is long on some platforms and long
// long on others; the cast gives the Value constructor one fixed type to choose by.
platform::Value number(int64_t v)
{
    return platform::Value(static_cast<long long>(v));
}

// Packs the response as raw bytes, the form in which the adapter's answer methods take it. In the
// braces used by the tests the order is handle, code, pointer. The bytes hold the pointer and not
// the record behind it, so that record must live until the call has returned.
platform::Value bytes_of(const PlayerResponse &r)
{
    return platform::Value::bytes(&r, sizeof r);
}

class AdapterTest : public ::testing::Test {
protected:
    // Runs once, before the first test of the suite. The root is set before the folders are
    // created, so they land under the working directory, and the screen's selectors and the
    // adapter are registered before SetUp makes the first pair.
    static void SetUpTestSuite()
    {
        const std::string home = fs::current_path().string() + "/player_adapter_home";
        platform::AppFolders::setRoot(home);
        platform::AppFolders::create();
        cv_init_resource_path();
        ScriptedScreen::Declare();
        PlayerAdapter::Register();
    }
    // Each test gets a new door, screen and adapter, so no recorded call or stored position passes
    // from one test to the next. The adapter starts without a controller; that comes with
    // InitPlayer:.
    void SetUp() override
    {
        door = std::make_shared<RecordingDoor>();
        LMAdapterPlayerToPlayRecord::setDoor(door);
        screen = std::make_shared<ScriptedScreen>();
        adapter = std::make_shared<PlayerAdapter>();
        connectToPlayerAdapter(screen, adapter);
    }
    // The order matters. The engine object is ended while the adapter still exists to take its
    // answers, then the adapter goes, then the main loop is drained so that work already posted
    // runs with the door still in place. The null check serves the test that resets the adapter
    // itself.
    void TearDown() override
    {
        if (adapter)
            close_engine();
        adapter.reset();
        platform::RunLoop::main().runUntilIdle();
        LMAdapterPlayerToPlayRecord::setDoor(nullptr);
    }
    // Takes the same way as a screen's request: a selector string and one value through
    // playerAdapterCallFunc. The default argument is a nil value, which the tests use for requests
    // without a parameter.
    platform::Value call(const char *selector, const platform::Value &param = platform::Value())
    {
        return playerAdapterCallFunc(selector, param, adapter);
    }
    // Polls until the screen has at least n calls of that name since its list was last cleared.
    // The default of 30000 ms gives 6000 rounds of 5 ms. The sleep uses real time, so it works
    // under a manual clock too, and each round runs the main loop, which is where posted answers
    // are delivered. The last look after the loop catches an answer that came in the final round.
    bool wait_for(const std::string &name, size_t n = 1, int ms = 30000)
    {
        for (int i = 0; i < ms / 5; ++i) {
            if (screen->of(name).size() >= n)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            platform::RunLoop::main().runUntilIdle();
        }
        return screen->of(name).size() >= n;
    }
    // Ends the adapter's engine object before the adapter goes.
    void close_engine()
    {
        // Both a null controller and a handle of 0 or below mean there is no engine object to end,
        // so the helper may be called at any stage and more than once.
        CPlayerControl *control = adapter->playerControl();
        const int handle = control ? control->GetCurrentElmObject() : -1;
        if (handle <= 0)
            return;
        // Close only starts the end of the object. The loop then waits up to 6000 rounds of 5 ms,
        // about 30 seconds, until the handle can no longer be found, and runs the main loop
        // meanwhile so the closing object's answers are handled.
        control->Close(true);
        for (int i = 0; i < 6000 && elm_find_obj(handle) != nullptr; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            platform::RunLoop::main().runUntilIdle();
        }
    }

    std::shared_ptr<RecordingDoor> door;
    std::shared_ptr<ScriptedScreen> screen;
    std::shared_ptr<PlayerAdapter> adapter;
};

// Follows the adapter from before InitPlayer: to its destruction. The controller appears with
// InitPlayer:, takes its hosts from loadPlugin:, loses its media player with UnInitPlayer:, and
// the owner id is found in the registry for as long as the adapter lives.
TEST_F(AdapterTest, RequestEntryLifeCycleAndHandles)
{
    // Unknown selectors answer nil and send nothing; so does a missing owner.
    EXPECT_TRUE(call("reqNothing:").isNil());
    EXPECT_TRUE(playerAdapterCallFunc("InitPlayer:", {}, nullptr).isNil());
    EXPECT_TRUE(playerAdapterCallFunc(nullptr, {}, adapter).isNil());
    // Handles before InitPlayer: have no effect.
    auto plugin = std::make_shared<LumoPlayerPlugin>();
    RecordingDetailHost detail, other;
    plugin->detailHandle = number(static_cast<int64_t>(MovieInfoHostHandle(&detail)));
    EXPECT_TRUE(call("loadPlugin:", platform::Value(plugin)).isNil());
    // Still null after loadPlugin:, so loading a plugin does not create the controller, and the
    // detail handle given here is not kept for later.
    EXPECT_EQ(adapter->playerControl(), nullptr);

    // An object-returning request answers its object; a void one nil.
    const platform::Value init = call("InitPlayer:");
    ASSERT_TRUE(init.isInt());
    // -1 is also the current engine handle while nothing is open, which is why later tests address
    // their hand-made answers to handle -1.
    EXPECT_EQ(init.intValue(), -1);
    CPlayerControl *control = adapter->playerControl();
    ASSERT_NE(control, nullptr);
    EXPECT_EQ(control->getOwner(), adapter->ownerId());
    EXPECT_EQ(PlayerOwners::Find(adapter->ownerId()).get(), adapter.get());
    call("InitPlayer:");
    // The same pointer as before: a second InitPlayer: keeps the controller with its state.
    EXPECT_EQ(adapter->playerControl(), control);

    // A plugin with only the detail handle changes only the detail host.
    auto full = std::make_shared<LumoPlayerPlugin>();
    full->adsHandle = number(static_cast<int64_t>(MovieInfoHostHandle(&other)));
    full->historyHandle = number(static_cast<int64_t>(MovieInfoHostHandle(&other)));
    // The order makes the check work. The first plugin sets the ads and history hosts, the second
    // carries a detail handle alone; if unset handles were taken as null, the second load would
    // wipe out the two hosts set by the first.
    call("loadPlugin:", platform::Value(full));
    call("loadPlugin:", platform::Value(plugin));
    EXPECT_EQ(control->GetDetailHost(), &detail);
    EXPECT_EQ(control->GetAdsHost(), &other);
    EXPECT_EQ(control->GetHistoryHost(), &other);
    EXPECT_EQ(control->GetLocalHost(), nullptr);

    EXPECT_TRUE(call("UnInitPlayer:").isNil());
    // The controller itself outlives UnInitPlayer:, so the pointer can still be used here; what
    // has gone is the media player it held.
    EXPECT_EQ(control->GetMediaPlayer(), nullptr);
    // The adapter leaves the owner registry when it goes.
    const int owner = adapter->ownerId();
    adapter.reset();
    EXPECT_EQ(PlayerOwners::Find(owner), nullptr);
}

// Checks how a request array becomes _PlayerParams: the length each play type needs, where the
// values land, how long texts are cut, and which episode number finally reaches the detail host.
TEST_F(AdapterTest, PlayParameterArrays)
{
    using platform::Value;
    // Builds a type 0 array of n elements: ten real ones, then fillers worth 7 plus their index.
    // Element 10 is therefore 17, a value that occurs nowhere else in the array and so shows where
    // AdsSpan was read from.
    auto online = [](size_t n) {
        platform::Array a{Value(0), Value(500), Value(3), Value("movie/500"), Value("T"), Value("I"), Value("P"),
                          Value(12), Value(0), Value(1)};
        for (size_t i = a.size(); i < n; ++i)
            a.push_back(Value(static_cast<int>(7 + i)));
        return Value(a);
    };
    struct Case {
        size_t elements;
        int adsSpan;
    };
    // The ads span is taken from an array of exactly 11 elements here. With 14, element 10 also
    // holds 17, yet AdsSpan stays 0, so a longer array must not be read as if it carried the span.
    for (const Case c : {Case{10, 0}, Case{11, 17}, Case{14, 0}}) {
        _PlayerParams p;
        ASSERT_TRUE(PlayerAdapter::FillPlayParams(online(c.elements), p)) << c.elements;
        EXPECT_EQ(p.AdsSpan, c.adsSpan) << c.elements;
        EXPECT_EQ(p.MovieId, 500u);
        EXPECT_EQ(p.EpisodeIndex, 3u);
        EXPECT_STREQ(p.DetailUrl, "movie/500");
        EXPECT_EQ(p.DetailSessionId, 12u);
        EXPECT_EQ(p.RequestOption, 1u);
    }
    // Arrays shorter than their type needs are refused.
    struct Short {
        int type;
        size_t needed;
    };
    // Each row is tried one element short and then at its full length. For {2, 4} the loop adds
    // two fillers after the type, making 3 elements, which is refused; one more makes 4, which is
    // accepted. The fillers are empty strings even where a number belongs, so it is the length
    // that decides.
    for (const Short s : {Short{0, 10}, Short{11, 9}, Short{1, 3}, Short{2, 4}, Short{6, 6}, Short{9, 3}}) {
        platform::Array a{Value(s.type)};
        for (size_t i = 1; i + 1 < s.needed; ++i)
            a.push_back(Value(""));
        _PlayerParams p;
        EXPECT_FALSE(PlayerAdapter::FillPlayParams(Value(a), p)) << s.type;
        a.push_back(Value(""));
        EXPECT_TRUE(PlayerAdapter::FillPlayParams(Value(a), p)) << s.type;
    }
    // Type 11: the same block, RequestOption 1, the VIP flag as a boolean.
    _PlayerParams p11;
    ASSERT_TRUE(PlayerAdapter::FillPlayParams(
        Value(platform::Array{Value(11), Value(9), Value(-1), Value("d"), Value("t"), Value(""), Value(""), Value(4),
                              Value(true)}),
        p11));
    EXPECT_EQ(p11.PlayType, 11);
    // The -1 of the array ends up in an unsigned 32-bit field, where it reads as 0xFFFFFFFF. Code
    // that tests for "no episode" has to compare with that value or convert back to signed.
    EXPECT_EQ(p11.EpisodeIndex, 0xFFFFFFFFu);
    EXPECT_EQ(p11.VipFlag, 1u);
    EXPECT_EQ(p11.RequestOption, 1u);
    // Long texts are cut at a character boundary; a long content id is dropped.
    const std::string wide = std::string(1021, 'a') + "\xe4\xb8\xad";  // 1,024 bytes, the last character whole
    _PlayerParams p2;
    ASSERT_TRUE(PlayerAdapter::FillPlayParams(
        Value(platform::Array{Value(2), Value(wide), Value("f"), Value(std::string(41, 'c'))}), p2));
    EXPECT_EQ(std::string(p2.FilePath), std::string(1021, 'a'));
    EXPECT_STREQ(p2.SubtitleKey, "");
    _PlayerParams p3;
    // 40 characters are the longest content id kept. The 41 of the array before it gave an empty
    // key and not a shortened one, since a cut id would name something else.
    ASSERT_TRUE(PlayerAdapter::FillPlayParams(
        Value(platform::Array{Value(3), Value("u"), Value("t"), Value(std::string(40, 'c'))}), p3));
    EXPECT_EQ(std::string(p3.SubtitleKey), std::string(40, 'c'));

    // Episode -1 of type 0: the stored record's episode with a history host
    // (none stored here: 0); without one, -1 stays.
    call("InitPlayer:");
    RecordingDetailHost detail, history;
    auto plugin = std::make_shared<LumoPlayerPlugin>();
    plugin->detailHandle = number(static_cast<int64_t>(MovieInfoHostHandle(&detail)));
    call("loadPlugin:", Value(plugin));
    platform::Array minusOne{Value(0), Value(500), Value(-1), Value("movie/500"), Value(""), Value(""), Value(""),
                             Value(0), Value(0), Value(1)};
    call("reqPlayerLoad:", Value(minusOne));
    // One request has reached the detail host although the host never answers; the counts of 1 and
    // 2 below show that each accepted load asks exactly once and that refused arrays do not ask at
    // all.
    ASSERT_EQ(detail.requests.size(), 1u);
    EXPECT_EQ(detail.requests[0].EpisodeIndex, -1);
    plugin->historyHandle = number(static_cast<int64_t>(MovieInfoHostHandle(&history)));
    call("loadPlugin:", Value(plugin));
    call("reqPlayerLoad:", Value(minusOne));
    ASSERT_EQ(detail.requests.size(), 2u);
    EXPECT_EQ(detail.requests[1].EpisodeIndex, 0);
    // A short array loads nothing.
    call("reqPlayerLoad:", Value(platform::Array{Value(0), Value(500)}));
    EXPECT_EQ(detail.requests.size(), 2u);
    call("reqPlayerLoad:", Value());
    EXPECT_EQ(detail.requests.size(), 2u);
}

// Feeds answers to the adapter by hand, with no engine object, and checks which ones reach the
// screen. The closing flag is set partway through and stays set through the load failures and the
// title line until it is taken back, so the order of the blocks is part of the test.
TEST_F(AdapterTest, AnswersToTheScreen)
{
    // Without a controller the close is answered at once.
    call("setPlayerClose:");
    call("reqForceClose");
    EXPECT_EQ(screen->names(), (std::vector<std::string>{"rspCloseResult:", "rspCloseResult:"}));
    EXPECT_EQ(screen->calls[0].arg.intValue(), 0);
    screen->calls.clear();

    call("InitPlayer:");
    CPlayerControl *control = adapter->playerControl();
    // No engine object: stale handles are dropped, the current one (-1) forwarded.
    adapter->rspPlayResult(bytes_of({5, 0, nullptr}));
    EXPECT_TRUE(screen->calls.empty());
    adapter->rspPlayResult(bytes_of({-1, 3, nullptr}));
    ASSERT_EQ(screen->names(), std::vector<std::string>{"rspPlayResult:"});
    EXPECT_EQ(screen->calls[0].arg.intValue(), 3);
    // While closing, only the kind and buffering answers go through.
    screen->calls.clear();
    // Set by hand, as no engine object exists that could be closing. The play answer below carries
    // the current handle, so it is this flag alone that holds it back.
    control->SetPlayerClosing(true);
    adapter->rspPlayResult(bytes_of({-1, 0, nullptr}));
    adapter->rspPlayType(bytes_of({-1, 1, nullptr}));
    adapter->rspPlayerBufferringState(bytes_of({-1, 2, nullptr}));
    EXPECT_EQ(screen->names(), (std::vector<std::string>{"rspPlayType:", "rspPlayerBufferringState:"}));

    // A load failure while closing: the fixed text, not for 518, not while the alert is up.
    struct Fail {
        int code;
        bool alert;
        bool told;
    };
    // The first row is the plain failure and the one the screen hears. 518 stays silent by its
    // code, the third row repeats code 5 under a visible alert, and code 0 is a success, which is
    // not reported during a close either.
    for (const Fail f : {Fail{5, false, true}, Fail{518, false, false}, Fail{5, true, false}, Fail{0, false, false}}) {
        screen->calls.clear();
        screen->alert = f.alert;
        adapter->rspLoadResult(bytes_of({-1, f.code, nullptr}));
        ASSERT_EQ(screen->of("rspLoadResult:").size(), f.told ? 1u : 0u) << f.code;
        if (f.told) {
            // A load answer is an array: element 0 the code, element 1 the text to show. After a
            // successful load the text is empty.
            const platform::Value v = screen->of("rspLoadResult:")[0].arg;
            EXPECT_EQ(v.at(0).intValue(), f.code);
            EXPECT_EQ(v.at(1).stringValue(), "拉去数据失败");
        }
    }
    screen->alert = false;

    // The title line.
    struct Line {
        const char *in, *out;
    };
    // Numbers, with or without a decimal point, are set into the episode wording; other text
    // passes unchanged and an empty title stays empty rather than becoming a wording without a
    // number.
    for (const Line l : {Line{"12", "第12集"}, Line{"1.5", "第1.5集"}, Line{"A1", "A1"}, Line{"", ""}})
        EXPECT_EQ(PlayerAdapter::EpisodeLine(l.in), l.out) << l.in;
    // 600 digits and the two three-byte characters around them would come to 606 bytes in UTF-8;
    // the result is held to 511.
    EXPECT_LE(PlayerAdapter::EpisodeLine(std::string(600, '1')).size(), 511u);
    screen->calls.clear();
    // A nil value is accepted and still leads to one title call, and the closing flag, which is
    // still set here, does not hold it back.
    adapter->rspUpdateTitle(platform::Value());
    ASSERT_EQ(screen->names(), std::vector<std::string>{"updateMovieTitle:subTitle:"});

    // setPlayerClose: with no engine object and a close under way whose
    // detail request did not fail: nothing; once not closing: exit at once.
    screen->calls.clear();
    call("setPlayerClose:");
    EXPECT_TRUE(screen->calls.empty());
    control->SetPlayerClosing(false);
    call("setPlayerClose:");
    EXPECT_EQ(screen->names(), std::vector<std::string>{"rspCloseResult:"});
    // reqForceClose marks the forced close.
    call("reqForceClose");
    EXPECT_TRUE(control->GetForcingClose());
}

// Plays a local file from request to end: InitPlayer:, the play data, the plugin, the render view
// and then the load. After that the test just waits, and the answers of load, play and close
// arrive through the main loop run by wait_for.
TEST_F(AdapterTest, PlaysAClipFromTheScreensRequests)
{
    const std::string clip = engine_media::clip(3.0, "player_clip_3s.mp4");
    ASSERT_FALSE(clip.empty());
    RecordingView view;
    auto data = std::make_shared<LMDataPlayer>();
    data->setPlayType(2);
    call("InitPlayer:");
    adapter->setPlayerData(data);
    call("loadPlugin:", platform::Value(std::make_shared<LumoPlayerPlugin>()));
    // The pointer is converted to the protocol type before it becomes a number. A number carries
    // no type, so the receiver can only cast it back to the protocol, and a base part may lie at
    // another address than the whole RecordingView.
    call("setVideoRenderHandle:", number(static_cast<int64_t>(reinterpret_cast<uintptr_t>(
                                      static_cast<LumoVideoViewProtocol *>(&view)))));
    call("reqPlayerLoad:", platform::Value(platform::Array{platform::Value(2), platform::Value(clip),
                                                           platform::Value("player_clip_3s.mp4"),
                                                           platform::Value("")}));
    ASSERT_TRUE(wait_for("rspLoadResult:"));
    const platform::Value loaded = screen->of("rspLoadResult:")[0].arg;
    EXPECT_EQ(loaded.at(0).intValue(), 0);
    EXPECT_EQ(loaded.at(1).stringValue(), "");
    ASSERT_TRUE(wait_for("rspPlayResult:"));
    EXPECT_EQ(screen->of("rspPlayResult:")[0].arg.intValue(), 0);
    // (The subtitle menu, shown once the engine's subtitle search is done, is not among them.)
    std::vector<std::string> first;
    // The subtitle answer depends on when a search ends and may fall anywhere between the others,
    // so it is taken out before the order is compared. Cutting to four names ignores later
    // answers; were there fewer than four, resize would add empty names and the comparison would
    // fail.
    for (const std::string &n : screen->names())
        if (n != "setPlayerSubtitleInfo:")
            first.push_back(n);
    first.resize(4);
    EXPECT_EQ(first, (std::vector<std::string>{"updateMovieTitle:subTitle:", "rspPlayType:", "rspLoadResult:",
                                               "rspPlayResult:"}));
    EXPECT_EQ(screen->of("updateMovieTitle:subTitle:")[0].arg.at(0).stringValue(), "player_clip_3s.mp4");
    EXPECT_EQ(screen->of("rspPlayType:")[0].arg.intValue(), 0);
    // The finished load has swapped the timers: the one guarding the load is gone, and the one
    // that stores the play position now runs.
    EXPECT_TRUE(adapter->cTimer().hasTimer(kBackupHistoryTimerId));
    EXPECT_FALSE(adapter->cTimer().hasTimer(kLoadMovieTimeoutTimerId));

    // At the end of the file the adapter exits; the screen hears the close.
    ASSERT_TRUE(wait_for("rspCloseResult:", 1, 60000));
    EXPECT_EQ(screen->of("rspCloseResult:")[0].arg.intValue(), 0);
    EXPECT_TRUE(screen->of("rspEOFResult:").empty());
    EXPECT_FALSE(adapter->cTimer().hasTimer(kBackupHistoryTimerId));
    // Played to the end: the record is stored at position 0.
    EXPECT_EQ(door->stored, std::vector<uint32_t>{0});
    {
        // The view's lists are read under the view's own lock. One rectangle was recorded for the
        // whole play, so the picture area was set once and not again with each frame.
        std::lock_guard<std::mutex> g(view.lock);
        ASSERT_EQ(view.rects.size(), 1u);
        EXPECT_EQ(view.rects[0].right, 320);
        EXPECT_FALSE(view.frames.empty());
    }
    call("UnInitPlayer:");
}

// Two loads of the same clip under different titles, with a close between them and no wait. The
// title tells the two apart on the screen, and the engine handle tells them apart in the
// controller.
TEST_F(AdapterTest, ACloseFollowedAtOnceByALoadPlaysTheSecondTitle)
{
    const std::string clip = engine_media::clip(3.0, "player_clip_3s.mp4");
    ASSERT_FALSE(clip.empty());
    call("InitPlayer:");
    const platform::Value load(platform::Array{platform::Value(2), platform::Value(clip),
                                               platform::Value("first.mp4"), platform::Value("")});
    call("reqPlayerLoad:", load);
    ASSERT_TRUE(wait_for("rspPlayResult:"));
    // Read while the first title is current, as the controller will name the second object once
    // that is loaded.
    const int firstHandle = adapter->playerControl()->GetCurrentElmObject();
    // The second object opens once the first one's close has ended, however
    // long that takes on a busy machine.
    call("reqPlayerClose:");
    call("reqPlayerLoad:", platform::Value(platform::Array{platform::Value(2), platform::Value(clip),
                                                           platform::Value("second.mp4"), platform::Value("")}));
    // The calls were not cleared, so the first title's play answer is still counted and 2 means
    // that the second one has played as well. On a time-out the message lists every call the
    // screen got.
    ASSERT_TRUE(wait_for("rspPlayResult:", 2)) << screen->trace();
    EXPECT_NE(adapter->playerControl()->GetCurrentElmObject(), firstHandle);
    EXPECT_EQ(screen->of("updateMovieTitle:subTitle:").back().arg.at(0).stringValue(), "second.mp4");
    close_engine();
    call("UnInitPlayer:");
}

} // namespace

namespace {

// Sends the requests first without a controller, where each getter must answer its default and
// each command must do nothing, and then with a controller that has nothing loaded.
TEST_F(AdapterTest, RequestsAndTheirDefaults)
{
    using platform::Value;
    // Before InitPlayer: the defaults.
    struct Getter {
        const char *selector;
        Value want;
    };
    // Whole values are compared, so the array of getAdRelatedUrl: is checked with its elements.
    // The selectors are matched as spelled: getDisableVideoRender has no colon, unlike the others
    // in the table.
    const Getter defaults[] = {
        {"getPlayerVolume:", Value(0.0)},
        {"getPlayerCurrentTime:", Value(0)},
        {"getPlayerMovieTotalTime:", Value(0)},
        {"getPlayerMovieMode:", Value(-1)},
        {"getPlayerMovieBufferedSize:", Value(0)},
        {"getPlayerBufferedPercent:", Value(0)},
        {"getPlayerDownloadRate:", Value(0)},
        {"getCurrentAdjacentInfo:", Value()},
        {"getMovieDisplayLevelInfo:", Value()},
        {"getCurrentDisplayLevel:", Value(0)},
        {"getMovieSize:", Value()},
        {"downloadPlayingMovie:", Value(0)},
        {"playerDetectHmdi:", Value(false)},
        {"getDownloadParams:", Value()},
        {"getCurrentMovieCanBeDownload:", Value(0)},
        {"getCurrentFav:", Value(0)},
        {"clearVideoView:", Value(false)},
        {"getAdsTotalTime:", Value(0)},
        {"getCurAdsTime:", Value(0)},
        {"getRemainingAdsTotalTime:", Value(0)},
        {"getHasCopyRight:", Value(false)},
        {"getDisableVideoRender", Value(false)},
        {"getVODMovieDownloadedPercent:", Value(0)},
        {"getMovieIsDownloaded:", Value(false)},
        {"getMovieEspisodeInfo:", Value()},
        {"getRemainingAdsCount:", Value(0)},
        {"getPlayerMovieTrailerTime:", Value(0)},
        {"getAdRelatedUrl:", Value(platform::Array{Value(0), Value("")})},
        {"OpenPlayerHMDI:", Value()},
        {"getAdRelatedParams:", Value()},
    };
    for (const Getter &g : defaults)
        EXPECT_EQ(call(g.selector), g.want) << g.selector;
    // Kept out of the table because its first element is not a fixed value: with a controller it
    // is the peer id. Without one, just the second element is checked.
    const Value pause = call("getPauseAdsParams:");
    ASSERT_EQ(pause.count(), 2u);
    EXPECT_EQ(pause.at(1).stringValue(), "0");
    // Commands without a controller do nothing (and do not fail).
    for (const char *s : {"setPlayerVolume:", "setPlayerSeek:", "setPlayerPlay:", "playerCloseAds:", "preLoadMovie:",
                          "stopPreLoad:", "lmApplicationDidEnterBackground", "setPlayerHMDI:"})
        EXPECT_TRUE(call(s, Value(1)).isNil()) << s;

    // With a controller and nothing loaded.
    call("InitPlayer:");
    CPlayerControl *control = adapter->playerControl();
    // 4294967295 is 2^32 - 1, the text of -1 held in an unsigned 32-bit number. Without a
    // controller the same element is "0", so a caller can meet either of them when there is no
    // movie.
    EXPECT_EQ(call("getPauseAdsParams:").at(1).stringValue(), "4294967295");
    EXPECT_EQ(call("getPauseAdsParams:").at(0).stringValue(), CPlayerUtil::GetPeerId());
    // The volume reads back although no medium is open, so it does not depend on an engine object.
    // 0.5 is exact in both float and double, which makes the plain comparison valid. The test
    // leaves the volume at 1.0.
    call("setPlayerVolume:", Value(0.5));
    EXPECT_EQ(call("getPlayerVolume:").doubleValue(), 0.5);
    call("setPlayerVolume:", Value(1.0));
    EXPECT_EQ(call("getMovieDisplayLevelInfo:").count(), 4u);
    EXPECT_EQ(call("getCurrentMovieCanBeDownload:"), Value(1));
    EXPECT_EQ(call("clearVideoView:"), Value(false));
    // Flags.
    call("sequencePlay:", Value(true));
    EXPECT_TRUE(control->GetSequencePlay());
    call("skipMovieHeader:", Value(true));
    EXPECT_TRUE(control->GetSkipMovieHeader());
    call("useOnlineSubtitle:", Value(false));
    EXPECT_FALSE(control->GetUseOnlineSubtitle());
    call("setDisableVideoRender:", Value(true));
    EXPECT_EQ(call("getDisableVideoRender"), Value(true));
    call("setDisableVideoRender:", Value(false));
    // Preloading: a start that answers -1 keeps it allowed; stopPreLoad: always allows it.
    call("setPreLoadMovie:", Value(false));
    EXPECT_FALSE(control->GetPreLoadMovie());
    call("stopPreLoad:");
    EXPECT_TRUE(control->GetPreLoadMovie());
    call("preLoadMovie:");
    EXPECT_TRUE(control->GetPreLoadMovie());
    // Closing the ad while no ad is on the engine does nothing.
    call("playerCloseAds:");
    EXPECT_FALSE(control->GetPlayerClosing());
}

} // namespace

#include "egm/build_em/egm_interface.h"
#include "player/engine/elm_io/netdownload.h"
#include "test_support/test_nginx.h"

namespace {

// The detail module answering an online request with one play address.
class AnsweringDetailHost : public IMovieInfoHost {
public:
    std::string address;
    // The answer starts as a copy of the request, so the ids the guest checks come back unchanged.
    // It is posted and not called directly, so the request returns before its answer arrives. The
    // lambda holds its own copy of the answer but a bare guest pointer, and asks the guest whether
    // the controller id is still valid before it delivers.
    int ReqVodMovieInfo(const ReqVodMovieInfoParams &r, IMovieInfoGuest *guest) override
    {
        ReqVodMovieInfoParams answer = r;
        answer.Title = "Online";
        answer.EpisodeTitle = "2";
        answer.PlayUrls = {{2, address}};
        platform::RunLoop::main().post([guest, answer] {
            if (guest->IsValid(answer.PlayerControllerId))
                guest->RspVodMovieInfoFromDetail(answer, false);
        });
        return 0;
    }
    int GenerateDetailSessionId(int *id) override
    {
        *id = 31;
        return 0;
    }
    // As the ads module at its time-out: no ads, the movie follows.
    int ReqBeforeBatchAds(const ReqBeforeBatchAdsParams &r, IMovieInfoGuest *guest) override
    {
        // Built from an empty record, so the controller id has to be copied over: the validity
        // check in the posted lambda and the guest both go by it. Without this answer the load
        // would not go on to the movie.
        ReqBeforeBatchAdsParams none;
        none.Result = -1;
        none.PlayerControllerId = r.PlayerControllerId;
        platform::RunLoop::main().post([guest, none] {
            if (guest->IsValid(none.PlayerControllerId))
                guest->RspBeforeBatchAds(none);
        });
        return 0;
    }
};

// Takes an online movie along the whole way: the detail host gives an address on a local nginx,
// the ads host reports no ads, the task manager fetches the file and the engine plays it to the
// end.
TEST_F(AdapterTest, PlaysAnOnlineMovieThroughTheTaskManager)
{
    const std::string clip = engine_media::clip(3.0, "player_clip_3s.mp4");
    ASSERT_FALSE(clip.empty());
    test_nginx::Server nginx;
    ASSERT_TRUE(nginx.prepare("player_adapter_"));
    std::ifstream in(clip, std::ios::binary);
    nginx.put("vod/online.mp4", std::string(std::istreambuf_iterator<char>(in), {}));
    ASSERT_TRUE(nginx.start("")) << "nginx did not start";
    // The task manager on a folder of its own, on the real clock.
    const std::string system = fs::current_path().string() + "/player_adapter_egm_" + std::to_string(getpid());
    fs::create_directories(system + "/dl");
    std::ofstream(system + "/log.conf") << "logger.default.level=0\n";
    ASSERT_EQ(egm_init(system.c_str(), static_cast<uint32_t>(system.size())), 0);
    const std::string downloads = system + "/dl";
    ASSERT_EQ(egm_set_download_path(downloads.c_str(), static_cast<uint32_t>(downloads.size())), 0);
    ASSERT_EQ(egm_set_vod_cache_path(downloads.c_str(), static_cast<uint32_t>(downloads.size())), 0);
    ASSERT_EQ(egm_init_network(0), 0);
    // The network comes up in the background after egm_init_network returns. The loop allows 600
    // rounds of 50 ms, 30 seconds, and the assertion after it fails if the state is still not
    // reached.
    for (int i = 0; i < 600 && egm_get_network_status() != 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(egm_get_network_status(), 2);

    AnsweringDetailHost detail;
    detail.address = nginx.url("/vod/online.mp4");
    // Whatever happens below: the engine object ends before the hosts and the
    // task manager go.
    using Self = std::remove_pointer_t<decltype(this)>;
    // A failed ASSERT returns from the test body, and the destructor still runs then. Locals are
    // destroyed in reverse order, so standing after nginx and detail means that both are still
    // alive while the engine object closes. Moving the declaration above them would undo that.
    struct Cleanup {
        Self *test;
        std::string system;
        ~Cleanup()
        {
            test->close_engine();
            test->call("UnInitPlayer:");
            egm_uninit();
            // The overload with an error code reports a failed removal without throwing, which
            // matters inside a destructor.
            std::error_code ec;
            fs::remove_all(system, ec);
        }
    } cleanup{this, system};
    auto data = std::make_shared<LMDataPlayer>();
    call("InitPlayer:");
    adapter->setPlayerData(data);
    auto plugin = std::make_shared<LumoPlayerPlugin>();
    plugin->detailHandle = number(static_cast<int64_t>(MovieInfoHostHandle(&detail)));
    plugin->adsHandle = plugin->detailHandle;  // answers no ads: the movie follows
    call("loadPlugin:", platform::Value(plugin));
    using platform::Value;
    call("reqPlayerLoad:", Value(platform::Array{Value(0), Value(700), Value(1), Value("movie/700"), Value("Online"),
                                                 Value(""), Value(""), Value(0), Value(0), Value(1)}));
    ASSERT_TRUE(wait_for("rspLoadResult:", 1, 120000));
    const Value loaded = screen->of("rspLoadResult:")[0].arg;
    EXPECT_EQ(loaded.at(0).intValue(), 0) << loaded.at(1).stringValue();
    ASSERT_TRUE(wait_for("rspPlayResult:"));
    // The detail host answered the episode title "2", and the screen gets it in the episode
    // wording, so the answer's title has replaced the empty one of the request.
    EXPECT_EQ(screen->of("updateMovieTitle:subTitle:").back().arg.at(1).stringValue(), "第2集");
    // The copy-back wrote the movie into the playback request.
    EXPECT_EQ(data->playVodInfo()->movieID(), 700u);
    EXPECT_EQ(data->playVodInfo()->playURL(), detail.address);
    ASSERT_TRUE(wait_for("rspCloseResult:", 1, 60000));
    EXPECT_EQ(screen->of("rspCloseResult:")[0].arg.intValue(), 0);
}

TEST_F(AdapterTest, AFailedDownloadReachesTheScreenAsALoadFailure)
{
    // The streaming task of the medium is made to fail through the engine's
    // own task-manager table.
    const nd_egm_ops saved = g_nd_egm;
    // Starts from the current entries, so those not replaced below keep working. The lambdas
    // capture nothing, which is what lets them be stored as plain function pointers.
    nd_egm_ops ops = g_nd_egm;
    // Answers success with id 0, so no existing task is offered and the id used from then on is
    // the one create_vod_task gives out.
    ops.find_task = [](uint32_t, const char *, uint32_t, const char *, uint32_t *id) -> int32_t {
        *id = 0;
        return 0;
    };
    ops.create_vod_task = [](const t_egm_create_vod_task *, uint32_t *id) -> int32_t {
        *id = 0x80000009u;
        return 0;
    };
    // The query itself succeeds; the failure is in the state it reports. The record is cleared
    // first, so fields not set here are zero and do not hold leftovers of the caller's memory.
    ops.get_task_info = [](uint32_t, t_egm_task_info *info) -> int32_t {
        *info = t_egm_task_info{};
        info->file_size = 1u << 20;
        info->state = EGM_STATE_FAILED;
        return 0;
    };
    ops.read_vod_file = [](uint32_t, uint64_t, uint64_t, char *, uint32_t) -> int32_t { return 1624; };
    ops.stop_vod_task = [](uint32_t) -> int32_t { return 0; };
    ops.set_vod_buffer_time = [](uint32_t) -> int32_t { return 0; };
    ops.get_task_running_status = [](uint32_t, t_egm_running_status *s) -> int32_t {
        *s = t_egm_running_status{};
        return 0;
    };
    // The comma operator stores 0 through the pointer first and then yields the second 0 as the
    // return value, so one statement both fills the result and answers success.
    ops.vod_get_buffer_percent = [](uint32_t, uint32_t *p) -> int32_t { return *p = 0, 0; };
    ops.vod_get_download_position = [](uint32_t, uint64_t *p) -> int32_t { return *p = 0, 0; };
    ops.vod_get_bitrate = [](uint32_t, uint32_t, uint32_t *b) -> int32_t { return *b = 0, 0; };
    ops.vod_report = [](uint32_t, const VOD_PLAY_REPORT *) -> int32_t { return 0; };
    // Installed before InitPlayer: and the load, so the engine's first call for this medium
    // already goes to the replaced entries.
    g_nd_egm = ops;
    call("InitPlayer:");
    using platform::Value;
    call("reqPlayerLoad:", Value(platform::Array{Value(9), Value("http://127.0.0.1:9/movie.mp4"), Value("Web")}));
    ASSERT_TRUE(wait_for("rspLoadResult:"));
    const Value failed = screen->of("rspLoadResult:")[0].arg;
    EXPECT_EQ(failed.at(0).intValue(), 260);
    EXPECT_EQ(failed.at(1).stringValue(), "创建任务失败");
    // The open, which fails on the failed download, is not a second answer
    // (the engine answers it before the object closes).
    close_engine();
    platform::RunLoop::main().runUntilIdle();
    EXPECT_EQ(screen->of("rspLoadResult:").size(), 1u);
    g_nd_egm = saved;
}

} // namespace

#include "platform/foundation/clock.h"

namespace {

// Puts an item on the controller without opening anything (a play type
// that loads nothing).
void give_item(CPlayerControl &control, const char *title)
{
    // The title is written after Load because it is Load that puts the item in place. There is
    // still no engine object afterwards, so the current handle stays -1.
    _PlayerParams p;
    p.PlayType = 8;
    control.Load(&p);
    control.GetMovieInfo()->Title = title;
}

// Runs the 60-second backup timer on a hand-driven clock with the clip loaded but paused. The
// seeks choose the position, the clock decides when it is stored, and the door shows what was
// stored.
TEST_F(AdapterTest, BackupTimerStoresThePositionEveryMinute)
{
    const std::string clip = engine_media::clip(6.0, "player_clip_6s.mp4");
    ASSERT_FALSE(clip.empty());
    platform::ManualClock clock;
    platform::RunLoop::main().setClock(clock);
    // Declared after the clock and so destroyed before it: the main loop is back on the system
    // clock before the manual one disappears, also when an assertion ends the test early.
    struct RestoreClock {
        ~RestoreClock() { platform::RunLoop::main().setClock(platform::Clock::system()); }
    } restore;
    screen->playing = false;  // loaded paused: the position stays where it is put
    call("InitPlayer:");
    adapter->setPlayerData(std::make_shared<LMDataPlayer>());
    call("reqPlayerLoad:", platform::Value(platform::Array{platform::Value(2), platform::Value(clip),
                                                           platform::Value("player_clip_6s.mp4"),
                                                           platform::Value("")}));
    ASSERT_TRUE(wait_for("rspLoadResult:"));
    ASSERT_EQ(screen->of("rspLoadResult:")[0].arg.at(0).intValue(), 0);
    ASSERT_TRUE(wait_for("rspPauseResult:"));
    ASSERT_TRUE(adapter->cTimer().hasTimer(kBackupHistoryTimerId));
    CPlayerControl *control = adapter->playerControl();

    // At position 0 nothing is stored.
    clock.advanceSeconds(60);
    platform::RunLoop::main().runUntilIdle();
    EXPECT_TRUE(door->stored.empty());
    control->SetSeek(2);
    ASSERT_TRUE(wait_for("rspSeekResult:"));
    // Every 60 s, not before.
    clock.advanceSeconds(59.9);
    platform::RunLoop::main().runUntilIdle();
    EXPECT_TRUE(door->stored.empty());
    clock.advanceSeconds(0.1);
    platform::RunLoop::main().runUntilIdle();
    EXPECT_EQ(door->stored, std::vector<uint32_t>{2});
    control->SetSeek(4);
    ASSERT_TRUE(wait_for("rspSeekResult:", 2));
    clock.advanceSeconds(60);
    platform::RunLoop::main().runUntilIdle();
    EXPECT_EQ(door->stored, (std::vector<uint32_t>{2, 4}));
    // The close answer stops it (and stores the close position once).
    close_engine();
    // This close did not come from a request of the screen, and its answer arrives as
    // rspEOFResult:. Waiting for it makes sure the adapter has handled the end before the timer is
    // looked at.
    ASSERT_TRUE(wait_for("rspEOFResult:"));
    EXPECT_FALSE(adapter->cTimer().hasTimer(kBackupHistoryTimerId));
    // Counted after the close, so a position stored by the close itself is already in it. The 120
    // seconds that follow are two full periods in which a timer left running would add entries.
    const size_t stored = door->stored.size();
    clock.advanceSeconds(120);
    platform::RunLoop::main().runUntilIdle();
    EXPECT_EQ(door->stored.size(), stored);
    call("UnInitPlayer:");
}

// A poster answer reaches the screen when three things hold: an item is loaded, the response's
// handle is the current one, and the record names the item's detail session.
TEST_F(AdapterTest, PosterAnswersOfTheCurrentDetailSession)
{
    call("InitPlayer:");
    CPlayerControl *control = adapter->playerControl();
    DetailPosterAnswer poster;
    poster.ItemIndex = 3;
    poster.DetailSessionId = 12;
    // The two states differ on purpose. The calls send the same record, and only the third element
    // of the screen's array, 0 for the episode and 1 for the relative poster, shows that each took
    // its own field.
    poster.RelativeStatus = 1;
    poster.EpisodeStatus = 0;
    poster.PosterPath = "/posters/3.jpg";
    // No item yet: dropped.
    adapter->RspEpisodePoster(bytes_of({-1, 0, &poster}));
    EXPECT_TRUE(screen->calls.empty());
    give_item(*control, "Movie");
    // Matches the session of the poster record. A new item would otherwise keep its own session
    // number, and the answers below would be dropped.
    control->GetMovieInfo()->DetailSessionId = 12;

    adapter->RspEpisodePoster(bytes_of({-1, 0, &poster}));
    adapter->RspRelativePoster(bytes_of({-1, 0, &poster}));
    using platform::Value;
    ASSERT_EQ(screen->names(), (std::vector<std::string>{"RspEpisodePoster:", "RspRelativePoster:"}));
    EXPECT_EQ(screen->calls[0].arg, Value(platform::Array{Value(12), Value(3), Value(0), Value("/posters/3.jpg")}));
    EXPECT_EQ(screen->calls[1].arg, Value(platform::Array{Value(12), Value(3), Value(1), Value("/posters/3.jpg")}));

    // Another session, a stale handle, no record: dropped.
    screen->calls.clear();
    DetailPosterAnswer other = poster;
    other.DetailSessionId = 13;
    adapter->RspEpisodePoster(bytes_of({-1, 0, &other}));
    adapter->RspRelativePoster(bytes_of({5, 0, &poster}));
    adapter->RspEpisodePoster(bytes_of({-1, 0, nullptr}));
    EXPECT_TRUE(screen->calls.empty());
}

// Sends the end of file by hand for an item with no medium behind it and checks the choice between
// finishing in the small window and leaving the player.
TEST_F(AdapterTest, EndOfFileWithoutAnEngineObject)
{
    call("InitPlayer:");
    CPlayerControl *control = adapter->playerControl();
    give_item(*control, "Film");
    struct Case {
        const char *name;
        bool sequence, small, canSmall;
        bool window;  // the small window finishes; else the player exits
    };
    // Either small-window answer is enough for the window to finish, and sequence play changes
    // nothing here: the last row has it on and still ends in the window.
    const Case cases[] = {
        {"plain", false, false, false, false},
        // Sequence play without a next episode ends the same way.
        {"sequence play, last episode", true, false, false, false},
        {"in the small window", false, true, false, true},
        {"small window possible", false, false, true, true},
        {"both", true, true, true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        screen->calls.clear();
        // The rows share one controller, and an exit leaves it closing. Without this reset the row
        // after an exit would have its end of file held back, as the loop further down shows.
        control->SetPlayerClosing(false);
        control->SequencePlay(c.sequence);
        screen->smallMode = c.small;
        screen->canSmall = c.canSmall;
        // Set by hand, since nothing was loaded that would have started it; otherwise the check
        // that the end of file removes it would hold without proving anything.
        adapter->cTimer().setTimer(kBackupHistoryTimerId, 60.0, true, no_timer, nullptr);
        adapter->rspEOFResult(bytes_of({-1, 0, nullptr}));
        EXPECT_EQ(control->GetBackupMovieInfo().Title, "Film");
        EXPECT_FALSE(adapter->cTimer().hasTimer(kBackupHistoryTimerId));
        EXPECT_EQ(screen->of("finishPlayAllEpisodesInSmallWidMode").size(), c.window ? 1u : 0u);
        // The exit closes the media player.
        EXPECT_EQ(control->GetPlayerClosing(), !c.window);
        // In the window case the finish call is the one thing the screen hears. In the exit case
        // it hears nothing yet, though the controller is already closing.
        EXPECT_EQ(screen->names().size(), c.window ? 1u : 0u);
    }
    // Closing or a stale handle: only the timer stops.
    screen->smallMode = true;
    // Two separate reasons to drop the answer. Handle -1 is the current one but the player is
    // closing; handle 5 is stale while the player is not closing. The small window is on, so an
    // answer let through would show up as a finish call.
    for (int handle : {-1, 5}) {
        screen->calls.clear();
        control->SetPlayerClosing(handle == -1);
        adapter->cTimer().setTimer(kBackupHistoryTimerId, 60.0, true, no_timer, nullptr);
        adapter->rspEOFResult(bytes_of({handle, 0, nullptr}));
        EXPECT_FALSE(adapter->cTimer().hasTimer(kBackupHistoryTimerId));
        EXPECT_TRUE(screen->calls.empty());
    }
    // The load time-out of a movie does nothing (an ad would be given up).
    control->SetPlayerClosing(false);
    adapter->loadMovieTimeoutProc(bytes_of({-1, 1, nullptr}));
    EXPECT_FALSE(control->GetPlayerClosing());
    EXPECT_TRUE(screen->calls.empty());
    call("UnInitPlayer:");
}

// Runs the same change of title twice, after a failed open and after a clip that played, and waits
// for the old object to disappear before it looks for answers that should not be there.
TEST_F(AdapterTest, TheCloseOfTheMediumLeftForANewOneDoesNotEndTheNewOne)
{
    // The screen's next title: the close of the medium it shows, then the
    // load of the next one at once. The old object's close answer comes
    // after the new object is open, before or after its load answer; it
    // must not reach the screen as the end of the new medium.
    const std::string clip = engine_media::clip(3.0, "player_clip_3s.mp4");
    ASSERT_FALSE(clip.empty());
    const auto file = [](const std::string &path) {
        return platform::Value(platform::Array{platform::Value(2), platform::Value(path),
                                               platform::Value(fs::path(path).filename().string()),
                                               platform::Value("")});
    };
    // The suffix makes a path with no file behind it, so the first row fails to open. The flag
    // then sets which answer ends the first load and how many play answers to expect in the end:
    // one, or two when the first title played too.
    const struct {
        const char *name;
        std::string first;
        bool opens;
    } rows[] = {{"a title that failed to open", clip + ".missing", false}, {"a title that played", clip, true}};
    call("InitPlayer:");
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        screen->calls.clear();
        call("reqPlayerLoad:", file(r.first));
        ASSERT_TRUE(wait_for(r.opens ? "rspPlayResult:" : "rspLoadResult:"));
        EXPECT_EQ(screen->of("rspLoadResult:")[0].arg.at(0).intValue() == 0, r.opens);
        const int first = adapter->playerControl()->GetCurrentElmObject();
        call("reqPlayerClose:");
        call("reqPlayerLoad:", file(clip));
        // Read without running the main loop in between: the new object is current as soon as the
        // load request returns, so late answers of the old handle can be recognised as stale.
        const int second = adapter->playerControl()->GetCurrentElmObject();
        ASSERT_GT(second, 0);
        EXPECT_NE(second, first);
        ASSERT_TRUE(wait_for("rspPlayResult:", r.opens ? 2 : 1));
        // The first object has gone and its answers were handled.
        for (int i = 0; i < 6000 && first > 0 && elm_find_obj(first) != nullptr; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            platform::RunLoop::main().runUntilIdle();
        }
        ASSERT_TRUE(first <= 0 || elm_find_obj(first) == nullptr);
        // An answer posted just before the object vanished may still be queued. It has to be
        // handled now, or the empty lists below would prove nothing.
        platform::RunLoop::main().runUntilIdle();
        EXPECT_TRUE(screen->of("rspEOFResult:").empty());
        EXPECT_TRUE(screen->of("rspCloseResult:").empty());
        EXPECT_EQ(adapter->playerControl()->GetCurrentElmObject(), second);
        close_engine();
        platform::RunLoop::main().runUntilIdle();
    }
    call("UnInitPlayer:");
}

// The window's counterpart to the clip that exits at its end: the same file, but the end of file
// leads to the finish call and a pause, and the engine object stays.
TEST_F(AdapterTest, EndOfFileInTheSmallWindowPausesAndStays)
{
    const std::string clip = engine_media::clip(3.0, "player_clip_3s.mp4");
    ASSERT_FALSE(clip.empty());
    // Set before the load, as the adapter asks for it when the end of the file is reached.
    screen->smallMode = true;
    call("InitPlayer:");
    call("reqPlayerLoad:", platform::Value(platform::Array{platform::Value(2), platform::Value(clip),
                                                           platform::Value("player_clip_3s.mp4"),
                                                           platform::Value("")}));
    ASSERT_TRUE(wait_for("rspPlayResult:"));
    // Kept to compare with the handle after the end; an equal handle shows that the object was
    // neither closed nor opened anew.
    const int handle = adapter->playerControl()->GetCurrentElmObject();
    ASSERT_TRUE(wait_for("finishPlayAllEpisodesInSmallWidMode", 1, 60000));
    ASSERT_TRUE(wait_for("rspPauseResult:"));
    // Paused on the last picture: the object stays open and nothing closes.
    EXPECT_EQ(adapter->playerControl()->GetCurrentElmObject(), handle);
    EXPECT_FALSE(adapter->playerControl()->GetPlayerClosing());
    EXPECT_TRUE(screen->of("rspCloseResult:").empty());
    close_engine();
    call("UnInitPlayer:");
}

} // namespace
