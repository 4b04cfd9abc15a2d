// The player layer in a launched application against the demo service, with
// a recording player controller in the registry: what an open hands the
// player (the array with the advertising span, the settings in order, the
// module handles), full screen against the small window, the end of a
// video for every kind of presenter, the pause while a kit alert shows, and
// the services to the playing player (download, sharing, overlays, reports,
// history, addresses by display level).
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <mutex>
#include <regex>

#include "app/account/Weibo/WeiBoViewController.h"
#include "app/shell/AppViewController.h"
#include "app/shell/LMPlayerLoginViewController.h"
#include "app/shell/LMPlayerNoCopyrightViewController.h"
#include "app/shell/PlayerLayer.h"
#include "app/shell/AssistLayer.h"
#include "framework/CV/CVCategories.h"
#include "framework/CVAssist/CVReachability.h"
#include "framework/CV/CVProtoCenter.h"
#include "logic/LMProtoCenter.h"
#include "framework/CVCommonKits/CVCommonKits.h"
#include "logic/CHistory.h"
#include "platform/ui/layer.h"
#include "platform/foundation/notification_center.h"
#include "service/MediaRecord/LMDataPlayRecord.h"
#include "service/Player/LMDataPlayer.h"
#include "service/Player/LMLogicPlayer.h"
#include "shell_recorders.h"
#include "test_support/app_launch.h"
#include "test_support/recording_player_controller.h"
#include "widgets/CVAlertView.h"
#include "app/shell/CVAlertViewManager.h"
#include "widgets/UIView+CVUI.h"

using app_test::AppWorld;
using app_test::LaunchedSuite;
using app_test::LaunchScenario;
using platform::Array;
using platform::Selector;
using platform::Value;
using platform::ViewController;
using player_test::RecordingPlayerController;

namespace {

// A presenting screen with the back action (counted) or without it.
class BackPresenter : public ViewController {
    PLATFORM_DECLARE_CLASS(BackPresenter)
public:
    int backs = 0;
    // Not an override: registerPlayerLayerTestClasses binds it to the selector "backButtonClick:",
    // which is how the class gets its back action. It dismisses without animation, so a test can
    // check the presenter right after the end of a video.
    void backButtonClick(const Value &) {
        ++backs;
        dismissModalViewControllerAnimated(false);
    }
};
PLATFORM_DEFINE_CLASS(BackPresenter, ViewController)

class PlainPresenter : public ViewController {
    PLATFORM_DECLARE_CLASS(PlainPresenter)
public:
    // Counts calls from the test as well as from the layer, so a test that cares takes the count
    // before the end of the video and compares the difference.
    int dismissals = 0;
    // Counts first, then lets the base class do the real dismissal; without the forwarding the
    // player's screen would stay presented and the checks on presentedViewController() would fail.
    void dismissModalViewControllerAnimated(bool animated) override {
        ++dismissals;
        ViewController::dismissModalViewControllerAnimated(animated);
    }
};
PLATFORM_DEFINE_CLASS(PlainPresenter, ViewController)

// The screen that started the playback, and a force-quit target.
class PlayScreen : public platform::Object, public PlayerCallBackDelegate, public ForceQuitPlayer {
    PLATFORM_DECLARE_CLASS(PlayScreen)
public:
    // One entry for each end heard, holding the parameters as they were given, so a test can check
    // both the number of reports and single elements such as the type at 0 and the episode at 2.
    std::vector<Value> ended;
    int quitsHeard = 0;
    void onPlayVideoEnd(const Value &params) override { ended.push_back(params); }
    void playerAlreadyEnded() override { ++quitsHeard; }
};
PLATFORM_DEFINE_CLASS(PlayScreen, platform::Object)

std::shared_ptr<PlayerLayer> layer() { return AppWorld::get().delegate()->objPlayerLayer(); }

// Fourteen elements without an advertising span. Element 0 is the type (0 is online), 1 the
// title's number, 2 the episode, 5 the text and 6 the poster. Tests change single elements by
// index, so the order must stay; a span appended to it lands at index 14.
Array onlineParams() {
    Array a{Value(0),       Value(1002), Value(1),    Value("d"), Value("四季人家"), Value("简介"), Value("poster"),
            Value(7),       Value(0),    Value(1),    Value(false), Value(2),      Value(true),  Value(false)};
    return a;
}

// Takes the array by value and returns the longer copy, so the caller's array can be used again:
// with(next, span()) twice gives two arrays with one span each, not one with two.
Array with(Array a, const Value &v) {
    a.push_back(v);
    return a;
}

// The suites of this program each call this before their launch, and the classes are shared by the
// whole process, so the flag lets the registration run once however many suites run.
void registerPlayerLayerTestClasses() {
    static std::once_flag once;
    std::call_once(once, [] {
        BackPresenter::staticClass().add<BackPresenter>("backButtonClick:", &BackPresenter::backButtonClick);
        // PlayScreen implements its two callbacks as C++ overrides, so their selectors are merely
        // declared here, whereas backButtonClick: above is bound to a member function.
        PlayScreen::staticClass().declare("onPlayVideoEnd:");
        PlayScreen::staticClass().declare("playerAlreadyEnded");
    });
}

// The application is launched once for the suite, so its tests share one player layer, one logic
// and one alert queue. Whatever a test changes there has to be undone in TearDown or by the test
// itself, or the next test starts from it.
class PlayerLayerTest : public LaunchedSuite {
protected:
    static void SetUpTestSuite() {
        registerPlayerLayerTestClasses();
        LaunchScenario s;
        // Installed from the scenario's hook and not after launchWith, so that the recorder
        // already stands in the registry when the layer first asks for a player controller.
        s.before = [] { RecordingPlayerController::install(); };
        launchWith(s);
    }
    void SetUp() override {
        LaunchedSuite::SetUp();
        ASSERT_TRUE(world().runUntilRootShows());
        driver().runUntilIdle();
        // Boxes of the launch (none expected on Wi-Fi) and of earlier tests go.
        while (auto a = driver().alertVisible()) a->dismissWithClickedButtonIndex(0, false);
    }
    // The order matters: an open video is ended first, through the normal path, then the
    // force-quit target is taken away and the player removed. Time moves on last, so that steps
    // still delayed by these calls run here and not inside the next test.
    void TearDown() override {
        if (layer()->lumoPlayer() && layer()->bIsPlaying()) layer()->playerVideoEnd(Value());
        layer()->setForceQuitTarget(nullptr);
        // The player data a test handed over stays with the layer's logic
        // (an open without data keeps it): the next test starts without.
        layer()->removePlayer();
        // One second is longer than the delays the tests measure (0.1 s after an open or an alert,
        // 0.3 s for the window fade), so none of them is left over.
        driver().advance(1);
        while (auto a = driver().alertVisible()) a->dismissWithClickedButtonIndex(0, false);
        // A global, not a member of the layer. This value stands for no newest episode: with it
        // the end of a video reports the episode from the parameters unchanged.
        uNewestVODEpisode = 0xFFFFFFFF;
    }
    static void TearDownTestSuite() {
        // The list is static and holds shared pointers; emptying it before the application is torn
        // down keeps it from holding the recorders beyond the suite.
        RecordingPlayerController::made().clear();
        LaunchedSuite::TearDownTestSuite();
    }
    // Puts the view straight into the window, at the window's 1024 by 768, without making the
    // controller the root. The fixture keeps no pointer to the controller, so its lifetime is up
    // to the caller, which the test of a presenter that is gone relies on.
    template <class P> std::shared_ptr<P> presenter() {
        auto p = std::make_shared<P>();
        p->view()->setFrame({0, 0, 1024, 768});
        world().ui()->window()->addSubview(p->view());
        return p;
    }
    // Asks the logic anew at each call and takes the first element of its answer. Expected arrays
    // are built from it, so the tests compare with the logic's current span and not with a fixed
    // text.
    static Value span() { return cv_protoCallGet(Selector("getPlayAdsParams:")).at(0); }
    // The first flag decides at the open whether the player is embedded in the presenter's view.
    // At the end of a video the tests use the pair true and false for an embedded player, which
    // leaves the presenter alone, and false and true for a full-screen one.
    static std::shared_ptr<LMDataPlayer> data(bool smallWindow, bool fullScreenInitialized) {
        auto d = std::make_shared<LMDataPlayer>();
        d->setSmallWindowEnabled(smallWindow);
        d->setFullScreenInitialized(fullScreenInitialized);
        return d;
    }
};

// ---- opening ----

TEST_F(PlayerLayerTest, AnOpenHandsTheArrayWithOneSpanTheSettingsInOrderAndTheModuleHandles) {
    // Guards the comparisons below: with a nil span the expected arrays would merely end in a nil
    // element and prove nothing about advertising.
    ASSERT_FALSE(span().isNil());
    auto p = presenter<PlainPresenter>();
    auto window = world().ui()->window();
    // The list of recorders grows over the whole suite, so the test compares with the count from
    // before the open. At the end it must be exactly one higher, which shows that the replays used
    // the running player.
    const size_t made = RecordingPlayerController::made().size();
    layer()->playVideo(Value(onlineParams()), nullptr, p, true, nullptr);
    auto c = RecordingPlayerController::last();
    ASSERT_TRUE(c);
    // One call of the initialiser, with the whole array as its single parameter: the fourteen
    // elements given and the span as the fifteenth.
    EXPECT_EQ(c->initParams, (std::vector<Value>{Value(with(onlineParams(), span()))}));
    EXPECT_EQ(layer()->callBackVideoParams(), with(onlineParams(), span()));
    EXPECT_EQ(c->layer(), layer());
    EXPECT_FALSE(p->view()->clipsToBounds());

    // Settings 1, 0, 2, 3, 5, 4 with the logic's values; 4 only for a VIP.
    auto get = [](const char *sel) { return cv_protoCallGet(Selector(sel)).boolValue(); };
    // The test asks the getters itself, so the expected values follow the logic's present
    // settings. Type 4 is fixed at false because nobody is logged in during this suite.
    const std::vector<std::pair<unsigned, bool>> settings{
        {1, get("getPlayerOnlineSubtitle:")}, {0, get("getPlayerGesture:")}, {2, get("getPlayerSubtitle:")},
        {3, get("getSkipMovieHeader:")},      {5, get("getPlayerSequencePlay:")}, {4, false}};
    EXPECT_EQ(c->settings, settings);
    const std::vector<std::string> order{"initWithParams", "setDelegate", "settings 1", "settings 0", "settings 2",
                                         "settings 3",     "settings 5",  "settings 4", "loadPlugin"};
    std::vector<std::string> seen;
    // Reduces each recorded call to its name, for example "settings 1 YES" to "settings 1",
    // because the values were compared above and only the order counts here.
    for (std::string call : c->calls) {
        // The length check is needed for the arithmetic: for a call of three characters, size
        // minus the four of " YES" would wrap round to the same value rfind gives for not found,
        // and the test would take it for a match.
        for (const char *suffix : {" YES", " NO"})
            if (call.size() > 4 && call.rfind(suffix) == call.size() - std::strlen(suffix)) call.resize(call.size() - std::strlen(suffix));
        seen.push_back(call);
    }
    // Stops here if fewer than nine calls were recorded, since the range below would otherwise run
    // past the end. Calls after loadPlugin are allowed and not compared.
    ASSERT_GE(seen.size(), order.size());
    EXPECT_EQ(std::vector<std::string>(seen.begin(), seen.begin() + 9), order);

    // The five handles from the real getters.
    ASSERT_TRUE(c->plugin);
    EXPECT_EQ(c->plugin->historyHandle, cv_protoCallGet(Selector("getHistoryHandle:")));
    EXPECT_EQ(c->plugin->adsHandle, cv_protoCallGet(Selector("getAdsHandle:")));
    EXPECT_EQ(c->plugin->localHandle, cv_protoCallGet(Selector("getLocalHandle:")));
    EXPECT_EQ(c->plugin->detailHandle, cv_protoCallGet(Selector("getDetailHandle:")));
    EXPECT_EQ(c->plugin->reportHandle, cv_protoCallGet(Selector("getReportHandle:")));
    // Two nil handles would pass as equal above, so these two are also required to be there.
    EXPECT_FALSE(c->plugin->localHandle.isNil());
    EXPECT_FALSE(c->plugin->reportHandle.isNil());

    // Full screen, unanimated; playing; an online title.
    EXPECT_EQ(p->presentedViewController(), c->screen);
    EXPECT_TRUE(layer()->isPlaying());
    EXPECT_TRUE(layer()->isPlayingOnlineVideo());

    // The window fade "CVFade" runs 0.3 s; 0.1 s after the open "Fade" goes.
    ASSERT_TRUE(window->layer().animationForKey("CVFade"));
    // The test adds this fade itself and gives it 1.0 s. It could not have run out after 0.11 s,
    // so its absence then shows that the layer's delayed step took it away, while "CVFade" with
    // its 0.3 s still runs.
    cv_applyFadeAnimationWithKey(window.get(), "Fade", 1.0f);
    driver().advance(0.09);
    EXPECT_TRUE(window->layer().animationForKey("Fade"));
    driver().advance(0.02);
    EXPECT_FALSE(window->layer().animationForKey("Fade"));
    EXPECT_TRUE(window->layer().animationForKey("CVFade"));

    // Replaying in the running player: one span per call, at the end of the array given.
    Array next = onlineParams();
    // Another episode of the same title, so the replays can be told from the open.
    next[2] = Value(2);
    layer()->playWithParams(Value(next), nullptr);
    layer()->playWithParams(Value(next), nullptr);
    EXPECT_EQ(c->playParams, (std::vector<Value>{Value(with(next, span())), Value(with(next, span()))}));
    layer()->playWithParams(Value(Array{Value(1), Value(5u), Value("t")}), nullptr); // not online: no span
    EXPECT_EQ(c->playParams.back(), Value(Array{Value(1), Value(5u), Value("t")}));
    EXPECT_EQ(RecordingPlayerController::made().size(), made + 1);
}

TEST_F(PlayerLayerTest, SkippingAdvertisementsIsOfferedOnlyToAVipMember) {
    // Not logged in: isVip: answers 0, so type 4 is NO whatever the setting.
    for (bool skipAds : {false, true}) {
        // Both values of the setting are tried. With true alone refused, a layer that ignored
        // membership would fail in the second round; with false alone it would pass unnoticed.
        cv_protoCallReq(Selector("setPlayerAD:"), Value(skipAds));
        ASSERT_EQ(cv_protoCallGet(Selector("getPlayerAD:")).boolValue(), skipAds);
        layer()->playVideo(Value(Array{Value(1), Value(3u), Value("t")}), nullptr, presenter<PlainPresenter>(), false,
                           nullptr);
        // Type 4 is handed over last, so the last recorded setting is the one in question.
        EXPECT_EQ(RecordingPlayerController::last()->settings.back(), (std::pair<unsigned, bool>{4, false}));
        layer()->playerVideoEnd(Value());
    }
    // The setting belongs to the logic shared by the suite, and TearDown does not reset it.
    cv_protoCallReq(Selector("setPlayerAD:"), Value(false));
}

TEST_F(PlayerLayerTest, TheDataDecidesBetweenFullScreenAndTheSmallWindow) {
    // Two separate questions are crossed. The marker in the array decides what isSmallWindow()
    // answers and whether the small button is set at all; the data decides whether the player is
    // embedded and which value the button gets. With the marker alone the button is set to NO and
    // the player still opens full screen.
    struct Row {
        bool marker, smallWindowEnabled;
        bool isSmallWindow, embedded;
        std::vector<std::string> buttonCalls;
    };
    const Row rows[] = {
        {false, false, false, false, {}},
        {true, false, true, false, {"smallButton NO"}}, // the array asks, the data does not: full screen
        {true, true, true, true, {"smallButton YES"}},
        {false, true, false, true, {}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(testing::Message() << "marker " << row.marker << " small " << row.smallWindowEnabled);
        auto p = presenter<BackPresenter>();
        Array params{Value(1), Value(3u), Value("t")};
        // The spelling is part of the interface: the layer looks for this very text among the
        // parameters.
        if (row.marker) params.push_back(Value("useSamllPlayer"));
        layer()->playVideo(Value(params), nullptr, p, false, data(row.smallWindowEnabled, true));
        auto c = RecordingPlayerController::last();
        EXPECT_EQ(layer()->isSmallWindow(), row.isSmallWindow);
        EXPECT_EQ(c->logicGiven, layer()->playerLogic());
        std::vector<std::string> buttons;
        for (const auto &call : c->calls)
            if (call.rfind("smallButton", 0) == 0) buttons.push_back(call);
        EXPECT_EQ(buttons, row.buttonCalls);
        if (row.embedded) {
            EXPECT_FALSE(p->presentedViewController());
            EXPECT_EQ(c->screen->view()->superview(), p->view());
            EXPECT_EQ(p->view()->subviews().back(), c->screen->view());
            // An embedded player keeps its 320 by 180 and is not stretched to the presenter's 1024
            // by 768; it lies on top as the last subview.
            EXPECT_EQ(c->screen->view()->frame(), (platform::Rect{0, 0, 320, 180})); // the player's own frame
        } else {
            EXPECT_EQ(p->presentedViewController(), c->screen);
        }
        layer()->playerVideoEnd(Value());
    }
}

TEST_F(PlayerLayerTest, NilDataKeepsThePreviousDataAndRemovePlayerDropsTheLogic) {
    auto first = data(false, true);
    layer()->playVideo(Value(Array{Value(1), Value(3u), Value("t")}), nullptr, presenter<PlainPresenter>(), false, first);
    auto logic = layer()->playerLogic();
    layer()->playerVideoEnd(Value());
    layer()->playVideo(Value(Array{Value(1), Value(4u), Value("u")}), nullptr, presenter<PlainPresenter>(), false,
                       nullptr);
    // The end of a video keeps the logic object, and with it the data of the first open. TearDown
    // therefore calls removePlayer, or data would pass from one test to the next.
    EXPECT_EQ(layer()->playerLogic(), logic);
    EXPECT_EQ(layer()->playerLogic()->playerData(), first);
    EXPECT_EQ(RecordingPlayerController::last()->logicCalls, 0); // nil data: nothing handed over

    auto c = RecordingPlayerController::last();
    layer()->removePlayer();
    // Removal while a video is open closes the player by force and drops the logic, but the test
    // still reports the end of the video itself before it opens the next one.
    EXPECT_EQ(c->count("reqForceClose"), 1);
    EXPECT_FALSE(layer()->playerLogic());
    layer()->playerVideoEnd(Value());
    layer()->playVideo(Value(Array{Value(1), Value(4u), Value("u")}), nullptr, presenter<PlainPresenter>(), false,
                       nullptr);
    EXPECT_TRUE(layer()->playerLogic()); // the next open makes a new one
    // The test still holds the first logic in its own pointer, so the new object cannot have been
    // given the same address and the comparison is meaningful.
    EXPECT_NE(layer()->playerLogic(), logic);
}

TEST_F(PlayerLayerTest, AVideoEndingWithinTheFirstTenthLeavesNoPlayerOpen) {
    // Type 0 is chosen so that the answer about an online video below would be YES if the delayed
    // step marked the player open again.
    layer()->playVideo(Value(Array{Value(0), Value(1002)}), nullptr, presenter<PlainPresenter>(), false, nullptr);
    layer()->playerVideoEnd(Value());
    // The delayed step is due 0.1 s after the open. The video has ended by then, so the step must
    // find that out and leave the state closed.
    driver().advance(0.2); // the delayed step of the open
    EXPECT_FALSE(layer()->bIsPlaying());
    EXPECT_FALSE(layer()->isPlayingOnlineVideo());
}

TEST_F(PlayerLayerTest, OperationsWithoutAnOpenPlayerDoNothing) {
    layer()->playVideo(Value(Array{Value(1), Value(3u), Value("t")}), nullptr, presenter<PlainPresenter>(), false,
                       nullptr);
    auto c = RecordingPlayerController::last();
    layer()->quitPlayerAnimated(false);
    EXPECT_EQ(c->count("close"), 1);
    EXPECT_FALSE(layer()->animateQuit());
    layer()->playerVideoEnd(Value());
    // Taken after the end of the video, so it includes the calls of the close. An equal count at
    // the end shows that pause, resume and the second quit sent nothing to the old controller,
    // which the test still holds.
    const size_t calls = c->calls.size();
    layer()->quitPlayerAnimated(false); // no player open: nothing, animateQuit keeps its value
    // The first quit had set this to NO and the end of the video put it back to YES. Had the
    // second quit(false) been carried out, it would be NO again.
    EXPECT_TRUE(layer()->animateQuit());
    EXPECT_FALSE(layer()->pausePlayer());
    layer()->resumePlayer();
    layer()->resumePlayerWhen3G(true);
    EXPECT_EQ(c->calls.size(), calls);
    EXPECT_FALSE(layer()->isPlayingOnlineVideo());
}

TEST_F(PlayerLayerTest, BecomingActiveRestoresTheFullScreenPlayer) {
    auto p = presenter<PlainPresenter>();
    layer()->playVideo(Value(Array{Value(1), Value(3u), Value("t")}), nullptr, p, false, nullptr);
    auto c = RecordingPlayerController::last();
    // Something took the player off screen and moved its view.
    p->dismissModalViewControllerAnimated(false);
    // Frame, visibility and presentation are all disturbed, so the checks show that each of them
    // is restored and not just one.
    c->screen->view()->setFrame({10, 10, 320, 180});
    c->screen->view()->setHidden(true);
    layer()->onAppStateChanged(Value(2)); // other states: nothing
    EXPECT_FALSE(p->presentedViewController());
    // State 0 is the one that stands for becoming active here; the call with 2 just before left
    // everything as it was.
    layer()->onAppStateChanged(Value(0));
    EXPECT_EQ(c->screen->view()->frame(), (platform::Rect{0, 0, 1024, 768}));
    EXPECT_EQ(c->screen->view()->bounds(), (platform::Rect{0, 0, 1024, 768}));
    EXPECT_EQ(p->presentedViewController(), c->screen);
    EXPECT_FALSE(c->screen->view()->isHidden());
    // Not playing any more: resized, not presented again.
    layer()->playerVideoEnd(Value());
    c->screen->view()->setFrame({10, 10, 320, 180});
    layer()->onAppStateChanged(Value(0));
    EXPECT_EQ(c->screen->view()->frame(), (platform::Rect{0, 0, 1024, 768}));
    // Presenting depends on a video being open, resizing does not: after the end the screen gets
    // its full size but must not come back over the presenter.
    EXPECT_FALSE(p->presentedViewController());
}

// ---- the end of a video ----

TEST_F(PlayerLayerTest, TheEndOfAVideoLeavesThePresenterAsItsKindAndTheDataSay) {
    // Back has the back action, Plain lacks it and can only be dismissed, and Gone no longer
    // exists when the video ends.
    enum Kind { Back, Plain, Gone };
    struct Row {
        Value end;
        Kind kind;
        bool embedded; // small window enabled, not started full screen
        // Expected calls at the end. A presenter with the back action gets that once and a plain
        // one gets one dismissal, never both; an embedded player and a vanished presenter get
        // neither. The end value, nil or true, makes no difference to this.
        int backs, dismissals;
    };
    const Row rows[] = {
        {Value(), Back, false, 1, 0},      {Value(), Plain, false, 0, 1},    {Value(), Gone, false, 0, 0},
        {Value(), Back, true, 0, 0},       {Value(true), Back, false, 1, 0}, {Value(true), Plain, false, 0, 1},
        {Value(true), Back, true, 0, 0},   {Value(true), Gone, false, 0, 0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(testing::Message() << "end " << row.end.description() << " kind " << row.kind << " embedded "
                                        << row.embedded);
        auto back = presenter<BackPresenter>();
        auto plain = presenter<PlainPresenter>();
        std::shared_ptr<ViewController> p = row.kind == Plain ? std::static_pointer_cast<ViewController>(plain)
                                                              : std::static_pointer_cast<ViewController>(back);
        layer()->playVideo(Value(Array{Value(1), Value(3u), Value("t")}), nullptr, p, false,
                           data(row.embedded, !row.embedded));
        // Taken after the open, so that dismissals from opening do not count towards the end.
        const int plainBefore = plain->dismissals;
        // The view leaves the window, the presentation is undone and both local pointers are
        // dropped, since p and back share one object here. Keeping either would leave the
        // presenter alive and the row would test nothing new. The recorder and its screen stay.
        if (row.kind == Gone) {
            p->view()->removeFromSuperview();
            p->dismissModalViewControllerAnimated(false);
            p.reset();
            back.reset();
        }
        layer()->playerVideoEnd(row.end);
        EXPECT_FALSE(layer()->bIsPlaying());
        // In the Gone rows back is null and there is nobody left to ask; what counts there is that
        // the end runs through and the layer is closed.
        if (back) EXPECT_EQ(back->backs, row.backs);
        EXPECT_EQ(plain->dismissals - plainBefore, row.dismissals);
    }
}

TEST_F(PlayerLayerTest, TheEndTellsTheScreenPostsTheSeenMarkAndTellsTheForceQuitTarget) {
    // For type 0 a set newest episode replaces element 2: the parameters say 1, newest is 5, and
    // the screen hears 5 as an unsigned number. Types 11, 5 and 1 keep the 1 although newest is 5.
    // The seen mark is posted for types 0 and 11 and not for 5 and 1.
    struct Row {
        int type;
        uint32_t newest;
        bool seenMark;
        Value element2;
    };
    const Row rows[] = {
        {0, 0xFFFFFFFF, true, Value(1)}, {0, 5, true, Value(5u)}, {11, 5, true, Value(1)}, {5, 5, false, Value(1)},
        {1, 5, false, Value(1)},
    };
    shell_test::NotificationLog log({"mvsn"});
    for (const Row &row : rows) {
        SCOPED_TRACE(testing::Message() << "type " << row.type << " newest " << row.newest);
        log.clear();
        auto screen = std::make_shared<PlayScreen>();
        auto quitter = std::make_shared<PlayScreen>();
        layer()->setForceQuitTarget(quitter);
        Array params = onlineParams();
        params[0] = Value(row.type);
        layer()->playVideo(Value(params), screen, presenter<BackPresenter>(), false, nullptr);
        // Set after the open and before the end, so that the end is what reads it.
        uNewestVODEpisode = row.newest;
        layer()->playerVideoEnd(Value());
        // An assertion and not an expectation, because the next checks index the first entry.
        ASSERT_EQ(screen->ended.size(), 1u);
        EXPECT_EQ(screen->ended[0].at(2), row.element2);
        EXPECT_EQ(screen->ended[0].at(0), Value(row.type));
        EXPECT_EQ(quitter->quitsHeard, 1);
        EXPECT_FALSE(layer()->callBackTarget()); // cleared at the end
        const auto seen = log.of("mvsn");
        ASSERT_EQ(seen.size(), row.seenMark ? 1u : 0u);
        // The mark carries the title's number, which is element 1 of the parameters.
        if (row.seenMark) EXPECT_EQ(seen[0].userInfo, Value(1002));
        layer()->setForceQuitTarget(nullptr);
        uNewestVODEpisode = 0xFFFFFFFF;
    }
}

// ---- alerts pause the player ----

TEST_F(PlayerLayerTest, AKitAlertPausesThePlayerAndItsButtonResumesIt) {
    layer()->playVideo(Value(Array{Value(1), Value(3u), Value("t")}), nullptr, presenter<PlainPresenter>(), false,
                       nullptr);
    auto c = RecordingPlayerController::last();
    // Lets the delayed step of the open pass; then the recorded calls are cleared, so the counts
    // below start at zero and hold just what the alerts cause.
    driver().advance(0.2);
    c->calls.clear();

    // A plain box: paused 0.1 s after it shows, resumed 0.1 s after its button.
    CVCommonKits::MessageBox(std::string("one"));
    // 0.09 s and then 0.02 s more put the two checks just before and just after the 0.1 s delay.
    driver().advance(0.09);
    EXPECT_EQ(c->count("pause"), 0);
    driver().advance(0.02);
    EXPECT_EQ(c->count("pause"), 1);
    EXPECT_TRUE(layer()->bIsPausedSuccess());
    // A second box while held: no second pause; pausePlayer answers YES alone.
    CVCommonKits::MessageBox(std::string("two"));
    // Longer than the delay, so a second pause would have been recorded by now if the layer did
    // not remember that it already holds one.
    driver().advance(0.2);
    EXPECT_TRUE(layer()->pausePlayer());
    EXPECT_EQ(c->count("pause"), 1);
    ASSERT_TRUE(driver().tapAlertButton(0)); // "two" goes: resumed 0.1 s later (within the tap's 0.2 s)
    // The player goes on although "one" is still on the screen: the pause is a single state and
    // not a count of boxes, so the first button to be pressed releases it.
    EXPECT_EQ(c->count("play"), 1);
    EXPECT_FALSE(layer()->bIsPausedSuccess());
    ASSERT_TRUE(driver().tapAlertButton(0)); // "one": nothing held, nothing resumed
    driver().advance(0.2);
    EXPECT_EQ(c->count("play"), 1);

    // A timed box does not pause.
    CVCommonKits::MessageBox(std::string("timed"), 5.0);
    // Six seconds cover the box's whole life of five, so neither its appearance nor its
    // disappearance touches the player.
    driver().advance(6);
    EXPECT_EQ(c->count("pause"), 1);

    // While the progress box shows, a dismissal does not resume.
    CVCommonKits::MessageBox(std::string("three"));
    driver().advance(0.2);
    EXPECT_EQ(c->count("pause"), 2);
    CVCommonKits::showProcMsgBox("wait");
    auto three = CVCommonKits::getCurrentMessageBox();
    // Dismissed at the box itself while the progress box is up, so the pause stays held after the
    // 0.3 s.
    three->dismissWithClickedButtonIndex(0, true);
    driver().advance(0.3);
    EXPECT_EQ(c->count("play"), 1);
    EXPECT_TRUE(layer()->bIsPausedSuccess());
    CVCommonKits::hideProcMsgBox(); // its own dismissal is through the kit: now it resumes
    driver().advance(0.3);
    EXPECT_EQ(c->count("play"), 2);
    EXPECT_FALSE(layer()->bIsPausedSuccess());
}

TEST_F(PlayerLayerTest, AnAlertGoneBeforeTheDelayedPauseLeavesThePlayerPlaying) {
    layer()->playVideo(Value(Array{Value(1), Value(3u), Value("t")}), nullptr, presenter<PlainPresenter>(), false,
                       nullptr);
    auto c = RecordingPlayerController::last();
    driver().advance(0.2);
    c->calls.clear();
    CVCommonKits::MessageBox(std::string("quick"));
    auto box = CVCommonKits::getCurrentMessageBox();
    // Half of the 0.1 s delay: the box goes while its pause is still waiting. The second that
    // follows is long enough for a pause that had not been called off to show.
    driver().advance(0.05);
    box->clickButton(0);
    driver().advance(1);
    EXPECT_EQ(c->count("pause"), 0);
    EXPECT_TRUE(c->playing);
    EXPECT_FALSE(layer()->bIsPausedSuccess());
}

// ---- services ----

TEST_F(PlayerLayerTest, DownloadAddressesByDisplayLevel) {
    using D = platform::Dictionary;
    // Each part maps a level, written as text, to an address. If some part has the wanted level,
    // only parts with it contribute: level 2 gives just "b2". If none has it, each part gives its
    // highest level: with 1 and 3 against 1, level 2 gives "a3" and "b1". Empty parts add nothing,
    // and no parts give an empty list.
    struct Row {
        Array parts;
        int level;
        Array expected;
    };
    const Row rows[] = {
        {{Value(D{{"1", Value("a1")}, {"3", Value("a3")}}), Value(D{{"1", Value("b1")}, {"2", Value("b2")}})},
         2,
         {Value("b2")}},
        {{Value(D{{"1", Value("a1")}, {"3", Value("a3")}}), Value(D{{"1", Value("b1")}})}, 2, {Value("a3"), Value("b1")}},
        // Keys by integer value: "10" is above "9".
        {{Value(D{{"9", Value("nine")}, {"10", Value("ten")}})}, 4, {Value("ten")}},
        {{Value(D{}), Value(D{{"2", Value("x")}})}, 1, {Value("x")}},
        {{}, 1, {}},
    };
    for (const Row &row : rows) EXPECT_EQ(PlayerLayer::getDownloadURLsByParts(row.parts, row.level), row.expected);
}

TEST_F(PlayerLayerTest, SharingOpensThePanelWithTheTitleOrTheFixedTexts) {
    // An online title needs its full parameters and both texts in the info array; with one text or
    // just two parameters no panel opens. A local file (type 2) opens it with an empty info array,
    // takes the fixed texts and has no poster.
    struct Row {
        Array params;
        Array info;
        bool opens;
        std::string title, intro, poster;
        bool local;
    };
    const Row rows[] = {
        {onlineParams(), {Value("标题"), Value("介绍")}, true, "标题", "介绍", "poster", false},
        {onlineParams(), {Value("标题")}, false, "", "", "", false},
        {{Value(0), Value(1002)}, {Value("标题"), Value("介绍")}, false, "", "", "", false},
        {{Value(2), Value("/x.mp4"), Value("x")}, {}, true, "CorvaneLumoHD视频", "CorvaneLumoHD视频播放", "", true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.params.size());
        layer()->playVideo(Value(row.params), nullptr, presenter<BackPresenter>(), false, data(false, true));
        // The UI layer presents the sheet over the full-screen player.
        auto root = RecordingPlayerController::last()->screen;
        layer()->playerTwitterButtonClick(Value(row.info));
        // Gives null both when nothing is presented and when something else is, so the rows that
        // open nothing pass through the same comparison.
        auto sheet = std::dynamic_pointer_cast<WeiBoViewController>(root->presentedViewController());
        EXPECT_EQ(bool(sheet), row.opens);
        if (sheet) {
            EXPECT_EQ(sheet->movieTitle(), row.title);
            EXPECT_EQ(sheet->movieIntro(), row.intro);
            EXPECT_EQ(sheet->posterPath(), row.poster);
            EXPECT_EQ(sheet->playUrl(), "");
            EXPECT_EQ(sheet->isLocal(), row.local);
            driver().advance(1); // the sheet has come in
            EXPECT_FALSE(layer()->isPlaying()); // paused while the sheet covers it
            // Playback goes on at the tap, before the sheet has finished leaving; the sheet itself
            // is given another second.
            driver().tap(*sheet->cancelBtn());
            EXPECT_TRUE(layer()->isPlaying());
            driver().advance(1);
            EXPECT_FALSE(root->presentedViewController());
        }
        layer()->playerVideoEnd(Value());
    }
}

TEST_F(PlayerLayerTest, OverlaysAreChildrenOfThePlayerScreenMadeOnce) {
    // Must not create the overlay just to hide it.
    layer()->hidePlayerLoginView(); // never shown: nothing
    EXPECT_FALSE(layer()->playerLoginViewController());
    layer()->playVideo(Value(Array{Value(1), Value(3u), Value("t")}), nullptr, presenter<PlainPresenter>(), false,
                       nullptr);
    auto screen = RecordingPlayerController::last()->screen;
    layer()->showPlayerLoginView();
    auto login = layer()->playerLoginViewController();
    ASSERT_TRUE(login);
    EXPECT_EQ(login->parentViewController(), screen);
    EXPECT_EQ(login->view()->superview(), screen->view());
    EXPECT_EQ(screen->view()->subviews().back(), login->view());
    auto d = data(false, true);
    // Showing this overlay also hands its data to the logic, even though the open came without
    // any, which the next checks confirm.
    layer()->showPlayerNoCopyrightViewWithData(d);
    auto noRights = layer()->playerNoCopyrightViewController();
    ASSERT_TRUE(noRights);
    EXPECT_EQ(layer()->playerLogic()->playerData(), d);
    EXPECT_EQ(noRights->view()->superview(), screen->view());

    // Both overlays come off the screen, but the layer keeps the login controller, so the next
    // show puts the same object back.
    layer()->playerViewDidDisappear();
    EXPECT_FALSE(login->parentViewController());
    EXPECT_FALSE(login->view()->superview());
    EXPECT_FALSE(noRights->view()->superview());
    layer()->showPlayerLoginView();
    EXPECT_EQ(layer()->playerLoginViewController(), login); // kept for the next show
    layer()->removePlayer();
    EXPECT_EQ(login->view()->superview(), screen->view()); // removal hides only the no-copyright overlay
}

TEST_F(PlayerLayerTest, TheReportFunctionsReachTheReportLogWithClickType9) {
    // Checked first, because the calls below go straight through these entries and an unset one
    // could not be called.
    ASSERT_TRUE(g_PlayerReportFunc.click && g_PlayerReportFunc.action && g_PlayerReportFunc.moviePlay);
    EXPECT_TRUE(g_PlayerReportFunc.click(Value(), Value("1002"), Value("play_button")));
    EXPECT_TRUE(g_PlayerReportFunc.action(Value("player_swipe_left"), Value()));
    // The counts as decimal text and as numbers give the same report.
    EXPECT_TRUE(g_PlayerReportFunc.moviePlay(0, Value("1002"), Value("10021"), 2, Value("20"), Value(1.5), Value("3"),
                                             Value("4"), Value(2.25), 1));
    EXPECT_TRUE(g_PlayerReportFunc.moviePlay(0, Value("1002"), Value("10021"), 2, Value("20"), Value(1.5), Value(5),
                                             Value(6), Value(2.25), 1));
    // Fragments, not whole reports, so their order and the fields between them do not matter. The
    // fractional values appear with six decimals (1.5 as 1.500000), and the counts as plain
    // integers whether they came as text "3" or as the number 5.
    const std::vector<std::string> wanted{"u=ipad_click", "u7=9&u9=1002&u11=play_button", "u=ipad_action",
                                          "u7=player_swipe_left", "u12=1.500000&u13=3&u14=4&u15=2.250000",
                                          "u12=1.500000&u13=5&u14=6&u15=2.250000"};
    std::string log;
    // Reports reach the service some time after the call returns, so the log is read again until
    // each fragment is in it. The last log read is printed if 20 s were not enough.
    EXPECT_TRUE(world().runUntil([&] {
        log = world().reportLog();
        for (const auto &w : wanted)
            if (log.find(w) == std::string::npos) return false;
        return true;
    }, 20)) << log;
}

TEST_F(PlayerLayerTest, HistoryWriteRemembersTheEpisodeAndHandsTheTitleTexts) {
    HistoryMovieInfoVod record;
    record.movie_id = 1002;
    record.episode_index = 6;
    record.title = "四季人家";
    // The record travels as its address in an integer, so the structure must stay alive until the
    // calls return; here it lives to the end of the test.
    const Value address(static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(&record)));
    layer()->playVideo(Value(onlineParams()), nullptr, presenter<BackPresenter>(), false, nullptr);
    // The answer must equal that of the logic when it is asked directly with the array the layer
    // should build: the kind, the address, an empty text, and elements 5 and 6 of the open's
    // parameters.
    EXPECT_EQ(layer()->setMovieInfoToHistory(0, address),
              cv_protoCallReq(Selector("setMovieInfoToHistory:"),
                              Value(Array{Value(0), address, Value(""), Value("简介"), Value("poster")}))
                  .intValue());
    // The episode is taken from the record (6) and not from the parameters, whose element 2 is 1.
    EXPECT_EQ(uNewestVODEpisode, 6u);
    // Read: the callback target is no history screen here.
    EXPECT_EQ(layer()->getMovieInfoFromHistory(0, address), 0);
}

} // namespace

namespace {

// ---- the device abroad at the open ----

class PlayerLayerAbroad : public LaunchedSuite {
protected:
    static void SetUpTestSuite() {
        registerPlayerLayerTestClasses();
        LaunchScenario s;
        // The changed answer for the country is set before the launch, together with the recorder,
        // so the application meets it when it first asks.
        s.before = [] {
            RecordingPlayerController::install();
            Json::Value k;
            k["file"] = "scenarios/ip_abroad.js";
            AppWorld::get().fake().knob("/country/ip.js", k);
        };
        launchWith(s);
    }
    static void TearDownTestSuite() {
        RecordingPlayerController::made().clear();
        LaunchedSuite::TearDownTestSuite();
    }
};

TEST_F(PlayerLayerAbroad, AnOpenShowsOnlyTheAlertWhoseButtonLeavesThePresenterOnce) {
    // The answer comes over the network, so the open has to wait until the logic knows it; an
    // earlier open would take the ordinary path and make a player.
    ASSERT_TRUE(world().runUntil([] { return cv_protoCallGet(Selector("getIsAboardIp:")).boolValue(); }, 30));
    ASSERT_TRUE(world().runUntilRootShows());
    driver().runUntilIdle();
    while (auto a = driver().alertVisible()) a->dismissWithClickedButtonIndex(0, false);

    driver().advance(1); // the hand-over's window fade is over
    ASSERT_FALSE(world().ui()->window()->layer().animationForKey("CVFade"));
    auto p = std::make_shared<BackPresenter>();
    world().ui()->window()->addSubview(p->view());
    auto screen = std::make_shared<PlayScreen>();
    Array params = onlineParams();
    params.push_back(Value("useSamllPlayer"));
    layer()->playVideo(Value(params), screen, p, true, nullptr);
    EXPECT_FALSE(world().ui()->window()->layer().animationForKey("CVFade")); // no fade abroad
    // Compared with an empty list and not with an earlier count, because each suite clears the
    // list when it ends and this test is the only one in its suite.
    EXPECT_TRUE(RecordingPlayerController::made().empty());
    EXPECT_FALSE(layer()->bIsPlaying());
    EXPECT_TRUE(layer()->bAboardIp());
    // The marker in the parameters is still read, although no player is made and no data was
    // given.
    EXPECT_TRUE(layer()->isSmallWindow());
    EXPECT_EQ(layer()->callBackVideoParams(), params); // no advertising span abroad
    auto alert = driver().alertVisible();
    ASSERT_TRUE(alert);
    // Asks for the exact class, so an alert of a derived class would not do.
    EXPECT_TRUE(alert->isMemberOf(platform::AlertView::staticClass())); // the platform's own alert
    EXPECT_EQ(alert->title, "注意");
    EXPECT_EQ(alert->message, "本视频仅限中国大陆范围播放");
    ASSERT_EQ(alert->numberOfButtons(), 1);
    EXPECT_EQ(alert->buttonTitleAtIndex(0), "确定");
    EXPECT_EQ(alert->delegate(), layer());

    ASSERT_TRUE(driver().tapAlertButton(0));
    EXPECT_EQ(p->backs, 1); // once, although the data is no embedded small window
    EXPECT_TRUE(layer()->animateQuit());
    EXPECT_FALSE(world().ui()->window()->layer().animationForKey("CVFade")); // nor at the close
    // The player was never opened, so the screen that started the playback must not hear that a
    // video ended.
    EXPECT_TRUE(screen->ended.empty()); // the close-window step alone: no video ended
}

// ---- downloads through the real local module ----

class PlayerLayerDownloads : public LaunchedSuite {
protected:
    // This suite has no cleanup after each test, so its tests end their own video and put back
    // what they changed.
    static void SetUpTestSuite() {
        registerPlayerLayerTestClasses();
        LaunchScenario s;
        s.before = [] { RecordingPlayerController::install(); };
        launchWith(s);
    }
    static void TearDownTestSuite() {
        RecordingPlayerController::made().clear();
        LaunchedSuite::TearDownTestSuite();
    }
};

TEST_F(PlayerLayerDownloads, TheDownloadButtonAddsTheEpisodeOnceOrSaysWhy) {
    ASSERT_TRUE(world().runUntilRootShows());
    driver().runUntilIdle();
    while (auto a = driver().alertVisible()) a->dismissWithClickedButtonIndex(0, false);
    // A detail session of title 1002 with its episodes, as the detail page opens it.
    auto listener = shell_test::Listener::listenTo({"rspDetailInfos:", "rspDetailEpisodes:"});
    const int session = static_cast<int>(cv_protoCallGet(Selector("getGeneratedSessionId:")).intValue());
    cv_protoCallReq(Selector("reqDetailInfos:"),
                    Value(Array{Value(world().fake().address("cat") + "/detail/1002.xml"), Value(session)}));
    // The episodes are asked for within the session, so the detail document has to be there before
    // the next request goes out.
    ASSERT_TRUE(world().runUntil([&] { return !listener->of("rspDetailInfos:").empty(); }, 30));
    cv_protoCallReq(Selector("reqDetailEpisodes:"), Value(session));
    ASSERT_TRUE(world().runUntil([&] { return !listener->of("rspDetailEpisodes:").empty(); }, 30));
    // Asks for the episode at index 2 in level 3. The three elements are the title, the episode's
    // name and its address, and the download button must arrive at the same ones.
    const Value episode = cv_protoCallGet(Selector("getEpisodeDownloadParams:"),
                                          Value(Array{Value(session), Value(2), Value(3)}));
    ASSERT_EQ(episode.count(), 3u);

    auto p = std::make_shared<BackPresenter>();
    world().ui()->window()->addSubview(p->view());
    layer()->playVideo(Value(onlineParams()), nullptr, p, false, nullptr);
    auto c = RecordingPlayerController::last();
    shell_test::NotificationLog updates({"player_download_update"});
    const std::string cannot = "很抱歉,无法下载该影片!";
    // The layer's messages go through the alert queue: the top alert's text,
    // then every queued alert dismissed.
    auto message = [&]() -> std::string {
        // Empties the queue as well as reading it, so each call answers for the step just before
        // it. An empty text means that nothing was queued.
        auto queue = CVAlertViewManager::sharedAlertViewManager();
        std::string m = queue->alertViewQueue().empty() ? "" : queue->alertViewQueue().back()->message();
        while (!queue->alertViewQueue().empty()) queue->dismiss(queue->alertViewQueue().back(), 0);
        return m;
    };

    // Fewer than five elements: nothing.
    layer()->playerDownloadButtonClick(Value(Array{Value(session), Value(1002), Value(2), Value(3)}));
    EXPECT_EQ(message(), "");
    EXPECT_TRUE(c->downloadStarts.empty());

    // The episode: a task with the title, the episode name, the text and the addresses.
    const Array press{Value(session), Value(1002), Value(2), Value(3), Value("info")};
    layer()->playerDownloadButtonClick(Value(press));
    EXPECT_EQ(message(), "");
    ASSERT_EQ(c->downloadStarts, (std::vector<Value>{Value(true)}));
    EXPECT_EQ(updates.of("player_download_update").size(), 1u);
    EXPECT_EQ(layer()->downloadParams(),
              (Array{Value(1002), Value(2), episode.at(0), episode.at(1), Value("info"), Value(Array{episode.at(2)})}));
    // Asks the local module and not the layer, so the task is shown to exist where downloads are
    // really kept.
    const Value info = cv_protoCallGet(Selector("getVODMovieDownloadInfo:"), Value(Array{Value(1002), Value(2)}));
    ASSERT_TRUE(info.isArray());
    EXPECT_TRUE(info.at(0).boolValue());

    // Again: the task exists; nothing happens and nothing is said.
    layer()->playerDownloadButtonClick(Value(press));
    EXPECT_EQ(message(), "");
    EXPECT_EQ(c->downloadStarts.size(), 1u);

    // No such episode, no such session: the message, no task.
    layer()->playerDownloadButtonClick(Value(Array{Value(session), Value(1002), Value(40), Value(3), Value("info")}));
    EXPECT_EQ(message(), cannot);
    layer()->playerDownloadButtonClick(Value(Array{Value(session + 1000), Value(1002), Value(1), Value(3), Value("x")}));
    EXPECT_EQ(message(), cannot);
    EXPECT_EQ(c->downloadStarts.size(), 1u);

    // Too little space (the sizes answered by the test for this row): the
    // alert names both sizes; its button closes it and leaves the player.
    platform::Class &centre = LMProtoCenter::staticClass();
    // The class is shared by the process, so the real method is remembered and put back straight
    // after the click, before anything else can ask for a size.
    const auto sizes = centre.findMethod(Selector("getFileSizeFromUrls:"));
    // Answers 2 to the power of 50 bytes, one pebibyte, which is meant to exceed the free space of
    // the disk the test runs on.
    centre.addMethod(Selector("getFileSizeFromUrls:"), {[](platform::Object &, const Value &) {
                                                            return Value(Array{Value(1ull << 50), Value(0)});
                                                        },
                                                        true});
    // Episode 0 has no task yet. Episode 2 would end early as already added, and the question of
    // space would not come up.
    layer()->playerDownloadButtonClick(Value(Array{Value(session), Value(1002), Value(0), Value(3), Value("x")}));
    centre.addMethod(Selector("getFileSizeFromUrls:"), *sizes);
    auto space = driver().alertVisible();
    ASSERT_TRUE(space);
    EXPECT_EQ(space->title, "提示");
    // The free space is the disk's at the click (other processes write to
    // the disk meanwhile): a size text between the two fixed parts.
    const std::string head = "下载需要" + cv_stringWithFileSize(1ull << 50) + "空间，剩余空间只有";
    const std::string tail = "不能进行下载！";
    const std::string &m = space->message;
    // At least one character must be left between the fixed parts; the assertion also keeps the
    // subtractions in the calls below from wrapping round on a short message.
    ASSERT_GT(m.size(), head.size() + tail.size()) << m;
    EXPECT_EQ(m.substr(0, head.size()), head);
    EXPECT_EQ(m.substr(m.size() - tail.size()), tail);
    // Accepts a number with an optional fraction and unit, such as 12.5G or 300MB, since the exact
    // value changes from run to run.
    EXPECT_TRUE(std::regex_match(m.substr(head.size(), m.size() - head.size() - tail.size()),
                                 std::regex("[0-9]+(\\.[0-9]+)?[KMGT]?B?")))
        << m;
    const int backs = p->backs;
    ASSERT_TRUE(driver().tapAlertButton(0));
    EXPECT_EQ(p->backs, backs);
    EXPECT_EQ(p->presentedViewController(), c->screen); // the player still shows
    EXPECT_TRUE(layer()->bIsPlaying());
    EXPECT_TRUE(c->playing);
    EXPECT_EQ(c->downloadStarts.size(), 1u);
    layer()->playerVideoEnd(Value());
    EXPECT_TRUE(layer()->downloadParams().empty()); // cleared when the window closes
}

} // namespace

namespace {

// The member's login reaches the play records (the user logic posts the
// notification): the list is fetched; after a failed upload the upload runs
// first (with nothing waiting it clears the failure, then fetches the list).
// A failed upload is tried again when the network is reachable again.
TEST_F(PlayerLayerDownloads, ALoginFetchesThePlayRecordsAndAFailedUploadIsRetriedWhenOnline) {
    ASSERT_TRUE(world().runUntilRootShows());
    auto records = LMDataPlayRecord::sharedInstance();
    // The first round has no failure waiting and goes straight to the list; the second has one,
    // which must be cleared on the way. Refreshing is set to false before each round, so that YES
    // afterwards comes from this login.
    for (bool failed : {false, true}) {
        SCOPED_TRACE(failed);
        records->setPlayRecordRefreshing(false);
        records->setUploadFailed(failed);
        // The checks follow at once without waiting, so both flags have to change while the
        // notification is being delivered.
        platform::NotificationCenter::defaultCenter().post("LMUserManagementDidLoginSuccessNotification");
        EXPECT_TRUE(records->playRecordRefreshing());
        EXPECT_FALSE(records->uploadFailed());
    }

    // No network: nothing is retried; reachable again: the upload runs.
    records->setUploadFailed(true);
    world().media().setNetwork("");
    // Waits until the application itself has noticed the loss; otherwise the notification below
    // could still find the old status and start the upload.
    ASSERT_TRUE(world().runUntil([&] { return world().delegate()->objAssistLayer()->getNetworkStatus() == 0; }, 10));
    // Posted by hand while there is no network, to show that the notification alone is not enough
    // and the status is looked at too.
    platform::NotificationCenter::defaultCenter().post(kCVNetworkReachabilityChangedNotification);
    EXPECT_TRUE(records->uploadFailed());
    // Nothing is posted by hand this time: the return of the network has to bring about the
    // notification and the retry on its own.
    world().media().setNetwork("eth0");
    EXPECT_TRUE(world().runUntil([&] { return !records->uploadFailed(); }, 10));
}

} // namespace
