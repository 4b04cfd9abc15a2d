// The player's entry object and its screen, headless on the manual clock:
// the entry object's styles, relays and store hand-off; the screen's life
// cycle (view loading up to the load request, the application's states,
// frames, a memory warning); the play requests and answers as player
// control gives them; the end of a title with its end view; the control
// bars and the video view's size. The screen's own player control is real;
// requests of type 8 load nothing, so answers can be given by hand.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "platform/foundation/notification_center.h"
#include "platform/foundation/perform.h"
#include "platform/media/eagl.h"
#include "platform/media/media_driver.h"
#include "platform/media/os_services.h"
#include "platform/ui/application.h"
#include "platform/ui/driver.h"
#include "platform/ui/screen.h"
#include "player/control/UserPropertyList.h"
#include "player/screen/LumoPlayerController.h"
#include "player/screen/LumoPlayerViewController.h"
#include "player/screen/tests/screen_support.h"
#include "service/Player/LMDataPlayer.h"
#include "service/Player/LMLogicPlayer.h"

using namespace platform;

namespace player_screen_test {

// The player layer's part: records every call of the delegate protocol it
// declares (all by default; none for a delegate that implements nothing).
class RecordingHost : public Object, public LumoPlayerDelegate {
    PLATFORM_DECLARE_CLASS(RecordingHost)
public:
    // A delegate call reaches this host only if its selector is listed here, because the entry
    // object asks for declared selectors before calling. An override added below without its
    // selector here stays silent, as SilentHost shows. A listed selector without an override, such
    // as "playerTwitterButtonClick:", falls to the body inherited from LumoPlayerDelegate.
    static void Declare() {
        // The static's initialiser runs at the first call only, so SetUp can call Declare before
        // each test without declaring the selectors again.
        static const bool once = [] {
            for (const char *s : {"playerVideoEnd:", "playerThreadEnd", "playerTwitterButtonClick:",
                                  "playerDownloadButtonClick:", "playerSkipHeaderButtonClick",
                                  "updateCurrentPlayingInfo:", "playVodGetRelativeInfoFromDetail:",
                                  "finishPlayAllEpisodesInSmallWidMode", "fullScreenInitialized",
                                  "playerViewDidDisappear"})
                staticClass().declare(s);
            return true;
        }();
        (void)once;
    }
    // Labels in the order of arrival. They are not the selectors: two are shortened, "relative"
    // and "finishSmall", and count() compares whole labels, so a test must use the spelling pushed
    // below.
    std::vector<std::string> calls;
    // The argument of each playerVideoEnd, in step with that label in calls. Nil means the player
    // is finished and true means the viewer went to the store, so tests read the value as well as
    // the count.
    std::vector<Value> ends;
    bool fullScreen = true;
    void playerVideoEnd(const Value &v) override {
        calls.push_back("playerVideoEnd");
        ends.push_back(v);
    }
    void playerThreadEnd() override { calls.push_back("playerThreadEnd"); }
    void updateCurrentPlayingInfo(const Value &) override { calls.push_back("updateCurrentPlayingInfo"); }
    void playVodGetRelativeInfoFromDetail(const Value &) override { calls.push_back("relative"); }
    void finishPlayAllEpisodesInSmallWidMode() override { calls.push_back("finishSmall"); }
    bool fullScreenInitialized() override {
        calls.push_back("fullScreenInitialized");
        return fullScreen;
    }
    void playerViewDidDisappear() override { calls.push_back("playerViewDidDisappear"); }
};
PLATFORM_DEFINE_CLASS(RecordingHost, Object)

// A delegate that implements nothing: it declares nothing, so its bodies,
// which would record, are never reached.
class SilentHost : public Object, public LumoPlayerDelegate {
public:
    // Shared by both overrides. It stays 0 as long as the entry object checks the declaration
    // first, since a virtual call made without that check would land here.
    int reached = 0;
    void playerVideoEnd(const Value &) override { ++reached; }
    void playerViewDidDisappear() override { ++reached; }
};

// The first element of a request is its play type, and the screen takes its movieType from there.
// Tests that need another type's behaviour open with this request and then call setMovieType, so
// no engine load gets in the way.
Array typeEight() { return Array{Value(8)}; }

// The driver is declared first because MediaDriver is built on it. Members are destroyed in
// reverse order, so the player, the hosts and the media driver go before it.
struct ScreenTest : ::testing::Test {
    Driver driver;
    MediaDriver media{driver};
    std::shared_ptr<ViewController> root = std::make_shared<ViewController>();
    std::shared_ptr<RecordingHost> host = std::make_shared<RecordingHost>();
    std::shared_ptr<LumoPlayerController> player = std::make_shared<LumoPlayerController>();
    std::shared_ptr<LMLogicPlayer> logic = std::make_shared<LMLogicPlayer>();

    void SetUp() override {
        // This comes first because it sets the application's root folder and registers the
        // player's classes, which the settings call and the screens opened later rely on.
        prepareProcess();
        RecordingHost::Declare();
        driver.window()->setRootViewController(root);
        driver.window()->makeKeyAndVisible();
        logic->setPlayerData(std::make_shared<LMDataPlayer>());
        // The settings file lasts as long as the process, so a build version stored by an earlier
        // test would still be there. Emptying the entry lets each test start as if no end view had
        // been shown.
        setting_set_str_value("", "PlayerShowCloseView", "iLumoSetting.xml");
    }
    void TearDown() override {
        // A test may already have ended its player with nil, which leaves the entry object without
        // a screen, hence the check.
        if (auto s = player->screen()) s->reqForceClose();
        player.reset();
        driver.runUntilIdle();
        // Relays such as the video end and the view's disappearing wait 0.1 s on the manual clock.
        // One second lets them run out while the host and driver still exist.
        driver.advance(1);
    }
    // Opens the player as the player layer does (modal, not animated).
    std::shared_ptr<LumoPlayerViewController> open(const Array &params, bool present = true) {
        // The order matters. initWithParams makes the screen, so screen() is empty before it.
        // Logic, delegate and plugin must be in place before the presentation, because presenting
        // loads the view, and loading the view already reads the lazy flag of the player data and
        // asks for the load.
        player->initWithParams(Value(params));
        player->setPlayerLogic(logic);
        player->setDelegate(host);
        player->loadPlugin(std::make_shared<LumoPlayerPlugin>());
        auto screen = player->screen();
        // With present false the view stays unloaded until the test calls view() itself, which
        // lets it look at the state before loading.
        if (present) root->presentModalViewController(screen, false);
        driver.runUntilIdle();
        return screen;
    }
    // Makes the screen's load a success, as player control answers it.
    void loaded(LumoPlayerViewController &s) {
        // Three answers in player control's order: play type, load, play. Zero is success in each,
        // and the load's answer pairs its code with a text. Afterwards isPlaying() is true, the
        // load time-out is cancelled and the device is kept awake.
        s.rspPlayType(Value(0));
        s.rspLoadResult(Value(Array{Value(0), Value(std::string())}));
        s.rspPlayResult(Value(0));
    }
    int count(const std::string &call) const {
        int n = 0;
        for (const auto &c : host->calls) n += c == call;
        return n;
    }
};

} // namespace player_screen_test

using namespace player_screen_test;

// ---- the entry object ----

TEST_F(ScreenTest, TheSmallPlayerMarkerDecidesTheModalStyles) {
    // A request without the marker gets the styles 0 and 1. The other two rows must keep whatever
    // a plain ViewController has, so their expected values are read from a fresh one instead of
    // being written as numbers.
    const struct {
        Array params;
        int presentation, transition;
    } rows[] = {
        {Array{Value(2), Value("/a.mp4"), Value("a"), Value("")}, 0, 1},
        {Array{Value(0), Value(1001), Value(0), Value(""), Value(""), Value(""), Value(""), Value(0), Value(0),
               Value(1), Value(false), Value(0), Value("useSamllPlayer"), Value(false), Value(false)},
         ViewController().modalPresentationStyle(), ViewController().modalTransitionStyle()},
        // Compared as text at any position, not by type.
        {Array{Value(8), Value(1), Value("useSamllPlayer")}, ViewController().modalPresentationStyle(),
         ViewController().modalTransitionStyle()},
    };
    for (const auto &r : rows) {
        // Each row needs an entry object of its own, as the check before initWithParams expects no
        // screen yet.
        auto p = std::make_shared<LumoPlayerController>();
        EXPECT_FALSE(p->viewController());
        p->initWithParams(Value(r.params));
        auto s = p->screen();
        ASSERT_TRUE(s);
        EXPECT_EQ(p->viewController(), s);
        EXPECT_EQ(s->modalPresentationStyle(), r.presentation);
        EXPECT_EQ(s->modalTransitionStyle(), r.transition);
        EXPECT_EQ(s->movieType(), unsigned(r.params[0].intValue()));
        // The chain along which answers travel: player control reports to the screen through the
        // adapter, and the screen reports to the entry object, which relays to the host.
        EXPECT_EQ(s->delegate(), p);
        EXPECT_EQ(s->playerAdapter()->delegate(), s);
    }
}

// The idle timer is one switch for the whole application, while screens come and go. A screen that
// was closed earlier must not switch it back when it is finally destroyed, or the device could
// sleep during the next video.
TEST_F(ScreenTest, AClosedScreenThatGoesLateLeavesTheNextVideoKeepingTheDeviceAwake) {
    // The first video's screen outlives its close (another owner lets go of
    // it later) while the next video already plays.
    auto first = open(typeEight());
    loaded(*first);
    first->reqForceClose();
    root->dismissModalViewControllerAnimated(false);
    driver.runUntilIdle();
    // Replacing the entry object drops its hold on the first screen. With the view dismissed too,
    // the local variable is the last owner, so the reset below destroys the screen at a known
    // moment.
    player = std::make_shared<LumoPlayerController>();
    auto second = open(typeEight());
    loaded(*second);
    ASSERT_TRUE(Application::sharedApplication()->isIdleTimerDisabled());
    std::weak_ptr<LumoPlayerViewController> gone = first;
    first.reset();
    // Without this the next check could pass merely because the first screen was still alive and
    // its destructor had not run.
    ASSERT_TRUE(gone.expired());
    EXPECT_TRUE(Application::sharedApplication()->isIdleTimerDisabled());
    // The playing screen's own end lets the device sleep again.
    std::weak_ptr<LumoPlayerViewController> last = second;
    second->reqForceClose();
    root->dismissModalViewControllerAnimated(false);
    // The old entry object goes here, and the second after the idle run lets the delayed relays
    // give up their hold on the screen. Only then can the weak pointer expire.
    player = std::make_shared<LumoPlayerController>();
    second.reset();
    driver.runUntilIdle();
    driver.advance(1);
    ASSERT_TRUE(last.expired());
    EXPECT_FALSE(Application::sharedApplication()->isIdleTimerDisabled());
}

TEST_F(ScreenTest, PauseWhileNotPlayingSendsNothing) {
    auto s = open(typeEight());
    EXPECT_FALSE(player->isPlaying());
    // pause() tells whether there was something to pause: false before the load, true while
    // playing, false again when already paused.
    EXPECT_FALSE(player->pause());
    loaded(*s);
    EXPECT_TRUE(player->isPlaying());
    EXPECT_TRUE(Application::sharedApplication()->isIdleTimerDisabled());
    EXPECT_TRUE(player->pause());
    EXPECT_FALSE(player->isPlaying());
    EXPECT_FALSE(s->pauseImageView->isHidden());
    // A paused picture lets the device sleep, so the idle timer follows playing and not merely the
    // presence of a loaded title.
    EXPECT_FALSE(Application::sharedApplication()->isIdleTimerDisabled());
    EXPECT_FALSE(player->pause());
    player->play();
    EXPECT_TRUE(player->isPlaying());
}

// Ending with true differs from ending with nil: the store address is opened and the host hears
// true, but the entry object keeps its screen so that the viewer can come back to it.
TEST_F(ScreenTest, VideoEndWithTheStoreFlagOpensTheStoreAndKeepsTheScreen) {
    const struct {
        const char *version;
        std::string address;
    } rows[] = {{"7.1", LumoPlayerController::appStorePageAddress()},
                {"6.1", LumoPlayerController::appStoreReviewAddress()}};
    for (const auto &r : rows) {
        SCOPED_TRACE(r.version);
        media.setSystemVersion(r.version);
        auto p = std::make_shared<LumoPlayerController>();
        p->initWithParams(Value(typeEight()));
        p->setDelegate(host);
        host->calls.clear();
        host->ends.clear();
        // The list of opened addresses belongs to the shared application and keeps growing, so
        // each row compares with the size it found.
        const size_t opened = Application::sharedApplication()->openedURLs().size();
        p->playerVideoEnd(Value(true));
        ASSERT_EQ(Application::sharedApplication()->openedURLs().size(), opened + 1);
        EXPECT_EQ(Application::sharedApplication()->openedURLs().back(), r.address);
        ASSERT_EQ(host->ends.size(), 1u);
        EXPECT_TRUE(host->ends[0].boolValue());
        EXPECT_TRUE(p->screen());
        EXPECT_FALSE(p->isPlaying()); // still reaches the screen
    }
    EXPECT_NE(LumoPlayerController::appStorePageAddress().find("/lumo/app"), std::string::npos);
    EXPECT_NE(LumoPlayerController::appStoreReviewAddress().find("/lumo/review"), std::string::npos);
    media.setSystemVersion("7.1");
}

TEST_F(ScreenTest, VideoEndWithNilReleasesTheScreen) {
    auto s = open(typeEight());
    std::weak_ptr<LumoPlayerViewController> weak = s;
    // The player closed (a type without an end view): nil 0.1 s later.
    s->rspCloseResult(Value(0));
    // Only the test's own hold goes here. The entry object and the presentation still keep the
    // screen until the nil arrives and the view is dismissed.
    s.reset();
    EXPECT_TRUE(host->ends.empty());
    driver.advance(0.1);
    ASSERT_EQ(host->ends.size(), 1u);
    EXPECT_TRUE(host->ends[0].isNil());
    EXPECT_FALSE(player->screen());
    // With the screen gone the entry object answers for itself: queries give false, and play() and
    // close() do nothing.
    EXPECT_FALSE(player->isPlaying());
    EXPECT_FALSE(player->pause());
    player->play();
    player->close(); // nothing to reach, nothing fails
    root->dismissModalViewControllerAnimated(false);
    driver.runUntilIdle();
    // The disappearing view's relay holds the screen for its 0.1 s.
    driver.advance(0.1);
    EXPECT_TRUE(weak.expired());
}

TEST_F(ScreenTest, ADelegateImplementingNothingHearsNothing) {
    auto silent = std::make_shared<SilentHost>();
    player->initWithParams(Value(typeEight()));
    player->setDelegate(silent);
    // A host that does not declare the selector counts as answering false, the same as one that
    // declares it and says no, as the lines at the end show.
    EXPECT_FALSE(player->fullScreenInitialized());
    player->playerVideoEnd(Value());
    player->playerViewDidDisappear();
    player->playerThreadEnd();
    EXPECT_EQ(silent->reached, 0);
    // The nil end releases the screen although the delegate heard nothing. Releasing must not
    // depend on the host implementing playerVideoEnd.
    EXPECT_FALSE(player->screen());
    // The declaring host answers for itself.
    player->setDelegate(host);
    host->fullScreen = false;
    EXPECT_FALSE(player->fullScreenInitialized());
    host->fullScreen = true;
    EXPECT_TRUE(player->fullScreenInitialized());
}

TEST_F(ScreenTest, ReportsBeforeAnyInstallAreSkipped) {
    // The report functions are a process-wide global, so they are saved here and put back at the
    // end for the tests that follow. The checks between are EXPECTs, which do not return early and
    // skip that last line.
    const PlayerReportFunc saved = g_PlayerReportFunc;
    PlayerReportFunc none;
    // Both ways of having no functions are tried: a structure with nothing filled in, and no
    // structure at all.
    player_set_report_func(&none);
    player_set_report_func(nullptr);
    EXPECT_FALSE(g_PlayerReportFunc.click);
    // The end view reports its buttons: without functions nothing is called.
    auto s = open(typeEight());
    auto end = std::make_shared<LumoCloseViewController>();
    end->close(Value());
    end->gotoAppStore(Value());
    g_PlayerReportFunc = saved;
}

// ---- the life cycle ----

TEST_F(ScreenTest, LoadingTheViewHandsOverTheVideoViewAndAsksForTheLoad) {
    // The file does not exist, so no load can succeed and the screen can be seen as view loading
    // leaves it, up to the time-out.
    auto s = open(Array{Value(2), Value("/no/such/file.mp4"), Value("missing"), Value("")});
    ASSERT_TRUE(s->isViewLoaded());
    ASSERT_TRUE(s->lumoVideoView);
    // Counts the video views given to player control as render targets. Exactly one is expected,
    // since player control keeps drawing into the view it was handed.
    EXPECT_EQ(s->videoViewsHandedOver(), 1u);
    EXPECT_TRUE(s->lumoVideoView->isHidden()); // until a load succeeds
    EXPECT_TRUE(s->lumoVideoView->isDescendantOf(s->lumoSwipableView.get()));
    EXPECT_TRUE(s->lumoBackgroundView->isDescendantOf(s->lumoSwipableView.get()));
    // The bars too: the recognisers there are asked about touches on them.
    EXPECT_TRUE(s->lumoControlView->isDescendantOf(s->lumoSwipableView.get()));
    EXPECT_TRUE(s->view()->viewWithTag(93));
    for (int64_t tag : {100, 101, 102}) EXPECT_TRUE(s->lumoHubPromptView->viewWithTag(tag));
    EXPECT_EQ(s->view()->frame().size.width, 1024);
    EXPECT_EQ(s->view()->frame().size.height, 768);
    EXPECT_EQ(s->lumoVideoView->glLayer()->storageWidth(), 1024);
    EXPECT_EQ(s->lumoVideoView->glLayer()->storageHeight(), 768);
    EXPECT_FALSE(s->lumoControlView->isUserInteractionEnabled());
    // The device is kept awake as soon as the load is asked for, not only once the title plays.
    EXPECT_TRUE(Application::sharedApplication()->isIdleTimerDisabled());
    EXPECT_EQ(Application::sharedApplication()->statusBarStyle(), 1);
    // The load time-out is armed: 30 s later the network picture shows.
    LogCapture log;
    // The manual clock stops 0.1 s short of the 30 s limit, and the 0.2 s further down takes it to
    // 30.1 s. The pair pins the limit from both sides.
    driver.advance(29.9);
    EXPECT_EQ(log.count("network picture \"加载失败，请检查网络！\""), 0);
    EXPECT_FALSE(s->networkDisconnectImageView());
    driver.advance(0.2);
    EXPECT_EQ(log.count("network picture \"加载失败，请检查网络！\""), 1);
    ASSERT_TRUE(s->networkDisconnectImageView());
    EXPECT_TRUE(s->networkDisconnectImageView()->isDescendantOf(s->view().get()));
    EXPECT_TRUE(s->shouldAutorotateToInterfaceOrientation(3));
    EXPECT_TRUE(s->shouldAutorotateToInterfaceOrientation(4));
    EXPECT_FALSE(s->shouldAutorotateToInterfaceOrientation(1));
    EXPECT_FALSE(s->shouldAutorotateToInterfaceOrientation(2));
}

TEST_F(ScreenTest, ALazilyLoadedRequestLoadsNothing) {
    // This must be set before open(), because the flag is read while the view loads.
    logic->playerData()->setLazyLoaded(true);
    LogCapture log;
    auto s = open(Array{Value(2), Value("/no/such/file.mp4"), Value("x"), Value("")});
    EXPECT_FALSE(s->lumoControlView->isUserInteractionEnabled());
    // No load time-out, and no load: nothing answers.
    driver.advance(31);
    EXPECT_EQ(log.count("no network picture"), 0);
    EXPECT_EQ(log.count("rspLoadResult"), 0);
    // A load that succeeds cancels the time-out.
    logic->playerData()->setLazyLoaded(false);
    // With the flag cleared the same screen accepts a request directly, without its view being
    // loaded again.
    s->playVodWithParams(Value(typeEight()));
    loaded(*s);
    driver.advance(31);
    EXPECT_EQ(log.count("no network picture"), 0);
}

TEST_F(ScreenTest, TheAnalyticsPageViewAndTheDisappearRelay) {
    // The service records cover everything since the media driver began, so only those added after
    // this point are looked at, and of them only the ones for "PagePlayer".
    const size_t before = media.serviceRecords().size();
    auto s = open(typeEight());
    root->dismissModalViewControllerAnimated(false);
    driver.runUntilIdle();
    std::vector<std::string> pages;
    const auto records = media.serviceRecords();
    for (size_t i = before; i < records.size(); ++i)
        if (records[i].name == "PagePlayer") pages.push_back(records[i].call);
    EXPECT_EQ(pages, (std::vector<std::string>{"beginPage", "endPage"}));
    // endPage is recorded at once when the view goes, but the host is told 0.1 s later. The two
    // checks around the advance keep that delay in place.
    EXPECT_EQ(count("playerViewDidDisappear"), 0);
    driver.advance(0.1);
    EXPECT_EQ(count("playerViewDidDisappear"), 1);
}

TEST_F(ScreenTest, TheApplicationStatesPauseAndResume) {
    struct Row {
        const char *name;
        std::string network;
        bool agreed;
        bool background;
        bool playsAgain;
    };
    // Playing resumes unless the network is cellular and the viewer has not agreed to use it.
    // Going through the background makes no difference to that, only the network and the consent
    // do.
    const Row rows[] = {
        {"inactive only, Wi-Fi", "eth0", false, false, true},
        {"background, Wi-Fi", "eth0", false, true, true},
        {"inactive, cellular without consent", "wwan0", false, false, false},
        {"inactive, cellular with consent", "wwan0", true, false, true},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        // The network is set before the player opens, so the screen meets it from the start of the
        // row.
        media.setNetwork(r.network);
        player = std::make_shared<LumoPlayerController>();
        auto s = open(typeEight());
        loaded(*s);
        if (r.agreed) s->doPlayWhen3G(true);
        ASSERT_TRUE(s->isPlaying());
        driver.resignActive();
        // Becoming inactive pauses in every row, whatever the network. The rows differ only in
        // what happens on the return.
        EXPECT_FALSE(s->isPlaying());
        if (r.background) {
            driver.enterBackground();
            driver.enterForeground();
        }
        driver.becomeActive();
        EXPECT_EQ(s->isPlaying(), r.playsAgain);
        root->dismissModalViewControllerAnimated(false);
        s->reqForceClose();
        driver.runUntilIdle();
    }
    media.setNetwork("eth0");
}

TEST_F(ScreenTest, RenderingReturnsAfterTheBackgroundLaterThanAfterInactivity) {
    auto s = open(typeEight());
    loaded(*s);
    // Reads the flag from player control itself through the adapter, so the test sees what the
    // engine is told and not a copy kept by the screen.
    auto disabled = [&] { return playerAdapterCallFunc("getDisableVideoRender", Value(), s->playerAdapter()); };
    driver.resignActive();
    EXPECT_TRUE(disabled().boolValue());
    driver.becomeActive();
    EXPECT_FALSE(disabled().boolValue()); // at once
    driver.resignActive();
    driver.enterBackground();
    driver.enterForeground();
    driver.becomeActive();
    EXPECT_TRUE(disabled().boolValue());
    // After the background the rendering comes back about 0.6 s late: at 0.59 s it is still off
    // and at 0.61 s it is on. After mere inactivity there is no such wait.
    driver.advance(0.59);
    EXPECT_TRUE(disabled().boolValue());
    driver.advance(0.02);
    EXPECT_FALSE(disabled().boolValue());
    // The render timer running into the background is restarted by its bit.
    driver.resignActive();
    driver.enterBackground();
    driver.enterForeground();
    driver.becomeActive();
    driver.resignActive();
    driver.enterBackground();
    // Timers stopped for the background are remembered as bits, here 36 in all. Returning to the
    // foreground starts them again and clears the bits, so a bit left standing would mean a timer
    // that was not restarted.
    EXPECT_EQ(s->timerFlags(), 32 | 4); // and the download observer, running since the load
    EXPECT_FALSE(s->downloadObserverRunning());
    driver.enterForeground();
    driver.becomeActive();
    EXPECT_EQ(s->timerFlags(), 0);
    EXPECT_TRUE(s->downloadObserverRunning());
}

// On 6.1 the view sits 20 points higher than on 7.1 in both modes: 0 becomes -20 and 67 becomes
// 47. The sizes are the same on both, 1024 by 768 in full and 660 by 372 in the small window.
TEST_F(ScreenTest, RestoringTheFrameFollowsTheSystemVersion) {
    const struct {
        const char *version;
        float fullY, smallY;
    } rows[] = {{"7.1", 0, 67}, {"6.1", -20, 47}};
    auto s = open(typeEight(), false);
    // The screen was not presented, so this call is what loads its view.
    s->view();
    for (const auto &r : rows) {
        SCOPED_TRACE(r.version);
        media.setSystemVersion(r.version);
        s->isInSmallMode = false;
        s->restoreFrame();
        EXPECT_EQ(s->view()->frame().origin.y, r.fullY);
        EXPECT_EQ(s->view()->frame().size.width, 1024);
        EXPECT_EQ(s->view()->frame().size.height, 768);
        s->isInSmallMode = true;
        s->restoreFrame();
        EXPECT_EQ(s->view()->frame().origin.y, r.smallY);
        EXPECT_EQ(s->view()->frame().size.width, 660);
        EXPECT_EQ(s->view()->frame().size.height, 372);
    }
    s->isInSmallMode = false;
    media.setSystemVersion("7.1");
}

TEST_F(ScreenTest, TypeElevenIsZeroOnceTheViewHasLoaded) {
    // Type 11 turns into 0 during view loading. The screen is therefore opened without presenting
    // it, which would load the view before the 11 could be seen, and the lazy flag keeps the
    // changed request from reaching the engine.
    logic->playerData()->setLazyLoaded(true); // nothing is loaded
    auto s = open(Array{Value(11), Value(1001), Value(0), Value(""), Value(""), Value(""), Value(""), Value(0),
                        Value(false)},
                  false);
    EXPECT_EQ(s->movieType(), 11u);
    s->view();
    EXPECT_EQ(s->movieType(), 0u);
}

TEST_F(ScreenTest, AMemoryWarningOffWindowBlocksTheNextPlayAndALateFrameHarmsNothing) {
    auto s = open(typeEight());
    // The render target as player control holds it: a plain address.
    void *target = static_cast<LumoVideoViewProtocol *>(s->lumoVideoView.get());
    root->dismissModalViewControllerAnimated(false);
    driver.runUntilIdle();
    // The view must be off the window first: the warning unloads only a view that is not on show.
    // The screen then drops its own pointer to the video view, while the one handed over stays
    // alive for frames still on their way.
    driver.memoryWarning();
    EXPECT_TRUE(s->viewUnloaded());
    EXPECT_FALSE(s->lumoVideoView);
    // The view player control draws into is still alive.
    EXPECT_EQ(s->videoViewsHandedOver(), 1u);
    // A planar picture with half-size colour planes: 640 x 360 = 230400 bytes of brightness and
    // twice 320 x 180 = 57600 of colour, 345600 together, which is 640 x 360 x 3 / 2. The strides
    // passed below, 640, 320 and 320, belong to these planes.
    std::vector<uint8_t> frame(640 * 360 * 3 / 2, 128);
    EXPECT_EQ(render_video(target, frame.data(), int(frame.size()), 640, 360, 640, 320, 320), 0);
    LogCapture log;
    driver.advance(31); // the first load's time-out
    EXPECT_EQ(log.count("network picture"), 1);
    s->playVodWithParams(Value(typeEight()));
    // A request that had been accepted would have armed another 30 s time-out, and its line would
    // make the count 2.
    driver.advance(31); // nothing happened: no new load, no new time-out
    EXPECT_EQ(log.count("network picture"), 1);
}

// ---- requests and answers ----

TEST_F(ScreenTest, SettingsGoToTheirSwitches) {
    // The first argument picks the switch: 0 gestures, 1 online subtitles, 2 subtitles beside a
    // local file, 3 skipping the header, 4 skipping advertisements. Number 2 is kept in the
    // settings file as 1 or 0 and so outlives the screen. Other numbers are ignored.
    auto s = open(typeEight());
    s->doConfigureSettings(0, false);
    EXPECT_FALSE(s->enableGesture());
    s->doConfigureSettings(1, true);
    EXPECT_TRUE(s->enableOnlineSubtitle());
    s->doConfigureSettings(3, true);
    EXPECT_TRUE(s->enableSkipHeader());
    s->doConfigureSettings(4, true);
    EXPECT_TRUE(s->enableSkipAds());
    for (bool on : {true, false}) {
        s->doConfigureSettings(2, on);
        EXPECT_EQ(setting_get_int_value("SubTitleLoadThroughLocalKey", "iLumoSetting.xml"), on ? 1 : 0);
    }
    s->doConfigureSettings(9, true); // nothing
}

TEST_F(ScreenTest, DisplayLevelAndPlayTypeAnswers) {
    auto s = open(typeEight());
    // Player control's level, clamped to 0-4.
    const int level = s->getDisplayLevel();
    EXPECT_GE(level, 0);
    EXPECT_LE(level, 4);
    const struct {
        Value answer;
        int level;
    } levels[] = {{Value(7), 4}, {Value(-1), 0}, {Value(3), 3}, {Value(), 0}, {Value(4294967297LL), 4}};
    // The last value is 2 to the power of 32 plus 1. Cut to 32 bits it would be 1, a valid level,
    // so the expected 4 shows that the clamp works on the full 64-bit number. Nil counts as 0.
    for (const auto &l : levels) EXPECT_EQ(LumoPlayerViewController::displayLevelOf(l.answer), l.level);
    const struct {
        Array params;
        int type;
    } rows[] = {
        {Array{Value(0), Value(1), Value(0), Value(""), Value(""), Value(""), Value(""), Value(0), Value(1)}, 0},
        {Array{Value(0), Value(1), Value(0), Value(""), Value(""), Value(""), Value(""), Value(0), Value(1), Value(0)}, 2},
        {Array{Value(0), Value(1), Value(0), Value(""), Value(""), Value(""), Value(""), Value(0), Value(1), Value(1)}, 1},
        {Array{Value(0), Value(1), Value(0), Value(""), Value(""), Value(""), Value(""), Value(0), Value(0), Value(1)}, 0},
    };
    // The type depends on elements 8 and 9, counted from 0. Element 8 must be 1 and element 9 must
    // exist; then 0 there gives type 2 and 1 gives type 1. A request that ends at element 8, or
    // has 0 in it, gives type 0.
    for (const auto &r : rows) {
        s->setVideoParams(Value(r.params));
        EXPECT_EQ(s->getMoviePlayType(), r.type);
    }
}

TEST_F(ScreenTest, StallsWithinAMinuteShowTheBadNetworkText) {
    logic->playerData()->setLazyLoaded(true); // nothing is loaded: the answers come from the test
    auto s = open(Array{Value(5), Value("http://127.0.0.1:9/none.mp4"), Value("x")});
    EXPECT_EQ(s->movieType(), 5u);
    loaded(*s);
    // Kept so that the check after the first stall can show that this stall does not move the
    // start of the measured time.
    const double start = s->dateForInterval;
    s->lumoPromptBadNetwork->setHidden(true);
    driver.advance(2);
    s->rspPlayerBufferringState(Value(1));
    EXPECT_TRUE(s->isBuffering());
    EXPECT_EQ(s->interruptCount, 1);
    EXPECT_TRUE(s->lumoPromptBadNetwork->isHidden()); // the first stall
    driver.advance(1.5);
    s->rspPlayerBufferringState(Value(2));
    EXPECT_FALSE(s->isBuffering());
    // The first stall began 2 s after the load and lasted 1.5 s, so it was over at 3.5 s. Later
    // stalls leave this value alone.
    EXPECT_NEAR(s->firstCache, 3.5, 1e-6);
    EXPECT_NEAR(s->dateForInterval, start, 1e-9);
    // The distance is measured from the start of one stall to the start of the next. Each lasts
    // 1.5 s, so waiting 61 - 1.5 = 59.5 s after one ends puts the starts 61 s apart, over a minute
    // and without a prompt. With 59 the wait is 57.5 s and the prompt shows.
    const struct {
        double apart;
        bool prompt;
    } rows[] = {{61, false}, {59, true}};
    for (const auto &r : rows) {
        s->lumoPromptBadNetwork->setHidden(true);
        driver.advance(r.apart - 1.5);
        s->rspPlayerBufferringState(Value(1));
        EXPECT_EQ(!s->lumoPromptBadNetwork->isHidden(), r.prompt);
        driver.advance(1.5);
        s->rspPlayerBufferringState(Value(0));
    }
    EXPECT_EQ(s->interruptCount, 3);
    EXPECT_NEAR(s->firstCache, 3.5, 1e-6); // only the first stall counts
    // A local type ignores buffering.
    s->setMovieType(2);
    s->rspPlayerBufferringState(Value(1));
    EXPECT_FALSE(s->isBuffering());
}

TEST_F(ScreenTest, TheWaitsOfADefinitionSwitchAreNoSlowNetwork) {
    logic->playerData()->setLazyLoaded(true); // nothing is loaded: the answers come from the test
    auto s = open(Array{Value(5), Value("http://127.0.0.1:9/none.mp4"), Value("x")});
    loaded(*s);
    s->rspPlayerBufferringState(Value(1)); // the title's first buffering
    driver.advance(1);
    s->rspPlayerBufferringState(Value(0));
    driver.advance(10);
    // The switch reopens the title where it was: the new medium's first
    // buffering, and at once the wait at the position player control seeks
    // to (as the engine answers them on loopback).
    s->switchMovieType(Value(s->movieLevelButton));
    ASSERT_TRUE(s->videoTypeViewController());
    // Choosing a row starts the switch. The flag checked next tells the following answers apart
    // from those of an ordinary title, and the end-of-file answer then closes the old medium
    // before the new one loads.
    s->tableView_selectRow(*s->videoTypeViewController(), 2);
    ASSERT_TRUE(s->switchedMovieLevel());
    s->rspEOFResult(Value(0));
    loaded(*s);
    s->lumoPromptBadNetwork->setHidden(true);
    s->rspPlayerBufferringState(Value(1));
    s->rspPlayerBufferringState(Value(0));
    driver.advance(0.07);
    // This is the second wait within 0.07 s, which the one-minute rule alone would take for a slow
    // network. After a switch it must not count, though the buffering state itself is still kept.
    s->rspPlayerBufferringState(Value(1));
    EXPECT_TRUE(s->isBuffering());
    EXPECT_TRUE(s->lumoPromptBadNetwork->isHidden());
    EXPECT_TRUE(s->lumoSwitchMovieTypePrompt->isHidden());
    driver.advance(0.01);
    s->rspPlayerBufferringState(Value(0));
    // A stall after the title has played on, within a minute of the last:
    // the network is slow. The prompt says so, and advises no lower
    // definition, which the lowest level has not.
    driver.advance(20);
    s->rspPlayerBufferringState(Value(1));
    EXPECT_FALSE(s->lumoPromptBadNetwork->isHidden());
    EXPECT_FALSE(s->lumoSwitchMovieTypePrompt->isHidden());
    EXPECT_EQ(s->lumoPromptBadNetwork->text().find("清晰度"), std::string::npos) << s->lumoPromptBadNetwork->text();
}

TEST_F(ScreenTest, SubtitleInformationShowsTheButtonFromTwoPaths) {
    auto s = open(typeEight());
    // The information starts with the index of the chosen subtitle and the number of online
    // matches, and the paths follow. The list keeps only the file names. The button needs two
    // paths and a suitable type: the last row has two paths but type 1, and stays without it.
    const struct {
        unsigned type;
        Array info;
        bool button;
        std::vector<std::string> names;
    } rows[] = {
        {2, Array{Value(0), Value(0), Value("/m/a.srt")}, false, {"a.srt"}},
        {2, Array{Value(1), Value(0), Value("/m/a.srt"), Value("/m/a.en.srt")}, true, {"a.srt", "a.en.srt"}},
        {1, Array{Value(1), Value(0), Value("/m/a.srt"), Value("/m/a.en.srt")}, false, {"a.srt", "a.en.srt"}},
    };
    for (const auto &r : rows) {
        s->setMovieType(r.type);
        s->subtitleButton->setHidden(true);
        s->setPlayerSubtitleInfo(Value(r.info));
        EXPECT_EQ(!s->subtitleButton->isHidden(), r.button);
        EXPECT_EQ(s->arraySubtitleInfo(), r.names);
        EXPECT_EQ(s->subtitleSelectIndex(), unsigned(r.info[0].intValue()));
    }
    s->setPlayerSubtitleInfo(Value()); // nil: nothing
    // The two names of the last row are still there, so nil left the list as it was and did not
    // empty it.
    EXPECT_EQ(s->arraySubtitleInfo().size(), 2u);
    s->doConfigureSettings(1, true);
    // The prompt's number is the second element, 3, not the count of paths, which is 1 here.
    s->setPlayerSubtitleInfo(Value(Array{Value(0), Value(3), Value("/m/a.srt")}));
    EXPECT_EQ(s->lumoPromptFindOnlineSubtitle->text(), "已成功查询到3个匹配的在线字幕，可在字幕选项中选择");
    EXPECT_FALSE(s->lumoPromptFindOnlineSubtitle->isHidden());
}

// ---- the end ----

TEST_F(ScreenTest, TheFirstOnlineTitleEndingByItselfShowsTheEndViewOncePerBuild) {
    // The end view is shown once per build version. A version used by no other test keeps this one
    // independent of their order.
    Bundle::main().setInfoValue("CFBundleVersion", Value("9.9.1"));
    auto s = open(typeEight());
    // Opened as type 8 so that nothing loads, then treated as an online title, since the end view
    // depends on the type held when the close answer comes.
    s->setMovieType(0);
    loaded(*s);
    s->rspCloseResult(Value(0));
    ASSERT_TRUE(s->closeViewController());
    EXPECT_TRUE(s->closeViewController()->view()->isDescendantOf(s->view().get()));
    // The version is stored when the end view appears, not when the viewer leaves it, so one that
    // is never answered still counts as shown.
    EXPECT_EQ(std::string(setting_get_str_value("PlayerShowCloseView", "iLumoSetting.xml")), "9.9.1");
    // Twice the usual 0.1 s delay: the ordinary video end would have arrived by now if the end
    // view did not hold it back.
    driver.advance(0.2);
    EXPECT_EQ(count("playerVideoEnd"), 0); // told only when the end view reports
    // Its back button ends the player.
    driver.tap(*s->closeViewController()->closeButton);
    EXPECT_FALSE(s->closeViewController());
    driver.advance(0.1);
    ASSERT_EQ(count("playerVideoEnd"), 1);
    EXPECT_TRUE(host->ends[0].isNil());
    EXPECT_FALSE(player->screen());

    // The next one in the same build goes straight back.
    root->dismissModalViewControllerAnimated(false);
    player = std::make_shared<LumoPlayerController>();
    auto t = open(typeEight());
    t->setMovieType(0);
    loaded(*t);
    t->rspCloseResult(Value(0));
    EXPECT_FALSE(t->closeViewController());
    driver.advance(0.1);
    EXPECT_EQ(count("playerVideoEnd"), 2);
}

TEST_F(ScreenTest, NoEndViewForALocalFileOrAUserClose) {
    Bundle::main().setInfoValue("CFBundleVersion", Value("9.9.2"));
    struct Row {
        const char *name;
        unsigned type;
        bool userClose;
    };
    for (const Row &r : {Row{"local file", 2, false}, Row{"user close", 0, true}}) {
        SCOPED_TRACE(r.name);
        player = std::make_shared<LumoPlayerController>();
        auto s = open(typeEight());
        s->setMovieType(r.type);
        loaded(*s);
        // The flag stands from the load on and means that an end would be the title's own doing.
        // The user's close clears it before the answer arrives, which is how the two kinds of end
        // are told apart.
        EXPECT_TRUE(s->autoClosedFlag());
        // The user's close is answered by player control itself.
        if (r.userClose) s->doClose();
        else s->rspCloseResult(Value(0));
        EXPECT_FALSE(s->autoClosedFlag());
        EXPECT_FALSE(s->closeViewController());
        driver.advance(0.1);
        EXPECT_TRUE(host->ends.back().isNil());
        root->dismissModalViewControllerAnimated(false);
        driver.runUntilIdle();
    }
    EXPECT_EQ(count("playerVideoEnd"), 2);
    // The pointer is checked for null before a string is made from it, because building a
    // std::string from null is undefined. The version must not be stored here, or this build's one
    // end view would be used up without having been seen.
    const char *stored = setting_get_str_value("PlayerShowCloseView", "iLumoSetting.xml");
    EXPECT_NE(std::string(stored ? stored : ""), "9.9.2");
}

TEST_F(ScreenTest, TheStoreLinkEndsWithYesAndTheScreenStays) {
    Bundle::main().setInfoValue("CFBundleVersion", Value("9.9.3"));
    auto s = open(typeEight());
    s->setMovieType(0);
    loaded(*s);
    s->rspCloseResult(Value(0));
    ASSERT_TRUE(s->closeViewController());
    const size_t opened = Application::sharedApplication()->openedURLs().size();
    // Called directly instead of through a tap. The report travels from the end view through the
    // screen to the entry object, which opens the address and passes true to the host 0.1 s later.
    s->closeViewController()->gotoAppStore(Value());
    driver.advance(0.1);
    ASSERT_EQ(host->ends.size(), 1u);
    EXPECT_TRUE(host->ends[0].boolValue());
    EXPECT_EQ(Application::sharedApplication()->openedURLs().size(), opened + 1);
    EXPECT_EQ(player->screen(), s);
}

TEST_F(ScreenTest, ANewCloseAnswerCancelsAPendingVideoEnd) {
    auto s = open(typeEight());
    s->setMovieType(2);
    // The first answer would be due at 0.10 s. The second, at 0.05 s, replaces it and is due at
    // 0.15 s, so nothing is heard at 0.11 s and exactly one end at 0.16 s. Without the cancelling
    // the host would hear two.
    s->rspCloseResult(Value(0));
    driver.advance(0.05);
    s->rspCloseResult(Value(0));
    driver.advance(0.06);
    EXPECT_EQ(count("playerVideoEnd"), 0);
    driver.advance(0.05);
    EXPECT_EQ(count("playerVideoEnd"), 1);
}

// ---- control bars ----

TEST_F(ScreenTest, TheBarsSlideOutAndAreHiddenOnlyAtTheEnd) {
    auto s = open(typeEight());
    // Lets whatever still moves after opening come to rest, so the header's height and the
    // animations seen below belong to the hiding alone.
    driver.advance(1);
    const float headerH = s->lumoHeaderView->frame().size.height;
    // The second round hides bars that are already hidden. The positions must come out the same,
    // so they have to be set from the bars' sizes and not moved on from where the bars stand.
    for (int round = 0; round < 2; ++round) {
        s->setControlHidden(true);
        EXPECT_TRUE(s->controlHidden());
        // Shown bars stay visible until the animation ends.
        if (round == 0) EXPECT_FALSE(s->lumoHeaderView->isHidden());
        EXPECT_FALSE(driver.runningAnimations().empty());
        driver.advance(0.31);
        EXPECT_TRUE(s->lumoHeaderView->isHidden());
        EXPECT_TRUE(s->lumoControlView->isHidden());
        EXPECT_TRUE(s->lumoVolumeView->isHidden());
        // The header leaves upwards by its height and 20 points more, the control bar downwards by
        // its height, and the volume bar to the right by its width.
        EXPECT_EQ(s->lumoHeaderView->frame().origin.y, -(headerH + 20));
        EXPECT_EQ(s->lumoControlView->frame().origin.y, s->lumoControlView->frame().size.height);
        EXPECT_EQ(s->lumoVolumeView->frame().origin.x, s->lumoVolumeView->frame().size.width);
        EXPECT_TRUE(s->view()->viewWithTag(93)->isHidden());
    }
    s->setControlHidden(false);
    // Showing works the other way round from hiding: the bars become visible before the slide
    // begins, otherwise nothing would be seen moving in.
    EXPECT_FALSE(s->lumoHeaderView->isHidden());
    driver.advance(0.31);
    EXPECT_EQ(s->lumoHeaderView->frame().origin.y, 0);
    EXPECT_EQ(s->lumoControlView->frame().origin.y, 0);
    EXPECT_EQ(s->lumoVolumeView->frame().origin.x, 0);
    EXPECT_FALSE(s->view()->viewWithTag(93)->isHidden());

    // Inactive: nothing changes.
    driver.resignActive();
    driver.enterBackground();
    // While the application is in the background the request is dropped altogether, so the stored
    // state must stay as it was too, or it would disagree with the bars on the return.
    s->setControlHidden(true);
    EXPECT_FALSE(s->controlHidden());
    driver.advance(0.31);
    EXPECT_FALSE(s->lumoHeaderView->isHidden());
}

TEST_F(ScreenTest, ALocalTitleHidesTheBarsFifteenSecondsAfterItsLoad) {
    auto s = open(typeEight());
    s->setMovieType(2);
    driver.advance(1);
    int notified = 0;
    // The observer writes to a local variable, so it is removed again as soon as the load has been
    // answered and cannot outlive this test.
    const int token = NotificationCenter::defaultCenter().addObserver(
        "LMPlayerVideoDidBeginPlayingNotification", [&](const std::string &, const Value &) { ++notified; });
    loaded(*s);
    NotificationCenter::defaultCenter().removeObserver(token);
    EXPECT_EQ(notified, 1);
    driver.advance(14.9);
    EXPECT_FALSE(s->controlHidden());
    // 15.1 s after the load in all, just past the 15 s limit.
    driver.advance(0.2);
    EXPECT_TRUE(s->controlHidden());
    // Shown again and cancelled by selector: no hide.
    s->setControlHidden(false);
    s->requestControlAutoHide();
    s->cancelControlAutoHide();
    // Longer than the 15 s delay, so a request that had survived the cancelling would have hidden
    // the bars by now.
    driver.advance(16);
    EXPECT_FALSE(s->controlHidden());
}

TEST_F(ScreenTest, TheHubPromptFadesOut) {
    auto s = open(typeEight());
    s->lumoHubPromptView->setHidden(false);
    // The prompt and its three parts are all made visible first, so the hidden state at the end
    // can only come from the fade.
    for (int64_t tag : {100, 101, 102}) s->lumoHubPromptView->viewWithTag(tag)->setHidden(false);
    s->_playerHubAutoHidden(Value());
    driver.advance(0.5);
    EXPECT_FALSE(s->lumoHubPromptView->isHidden());
    driver.advance(0.6);
    EXPECT_TRUE(s->lumoHubPromptView->isHidden());
    for (int64_t tag : {100, 101, 102}) {
        EXPECT_TRUE(s->lumoHubPromptView->viewWithTag(tag)->isHidden());
        // The fade leaves the parts transparent as well as hidden. Code that shows them again has
        // to raise the alpha too, since making them visible is not enough.
        EXPECT_EQ(s->lumoHubPromptView->viewWithTag(tag)->alpha(), 0);
    }
}

TEST_F(ScreenTest, TheStateToolbarCountsTheVisibleMarks) {
    auto s = open(typeEight());
    const struct {
        bool mute, pause;
        // The width is 10 plus 66 for each visible mark: 10, 76 or 142. The bar keeps to the right
        // edge of the 1024 points, so x is 1024 less the width, for example 1024 - 76 = 948.
        float width, x;
    } rows[] = {{false, false, 10, 1014}, {true, false, 76, 948}, {false, true, 76, 948}, {true, true, 142, 882}};
    for (const auto &r : rows) {
        s->muteImageView->setHidden(!r.mute);
        s->pauseImageView->setHidden(!r.pause);
        s->updateStateButton();
        EXPECT_EQ(s->stateToolbar->frame().size.width, r.width);
        EXPECT_EQ(s->stateToolbar->frame().origin.x, r.x);
        EXPECT_EQ(s->stateToolbar->items().size(), size_t(r.mute) + size_t(r.pause));
    }
}

TEST_F(ScreenTest, ControlsDuringAdvertisingAndTheButtonsThatApply) {
    auto s = open(typeEight());
    for (bool enable : {false, true}) {
        s->enableControlsWhenAds(enable);
        for (const auto &b : {s->movieModeButton, s->movieLevelButton, s->movieLevelButtonSW, s->playButton,
                              s->pauseButton, s->playButtonSW, s->pauseButtonSW})
            EXPECT_EQ(b->isEnabled(), enable);
    }
    // While the level is being changed its button must stay usable even though the other controls
    // are switched off.
    s->setSwitchedMovieLevel(true);
    s->enableControlsWhenAds(false);
    EXPECT_TRUE(s->movieLevelButton->isEnabled()); // kept while the level changes
    EXPECT_FALSE(s->movieModeButton->isEnabled());

    const struct {
        unsigned type;
        bool levelShown;
    } rows[] = {{0, true}, {6, true}, {2, false}, {5, false}};
    for (const auto &r : rows) {
        s->setMovieType(r.type);
        // Both buttons are shown before each row, so that finding them hidden proves
        // setButtonsHide() hid them and not an earlier row.
        s->subtitleButton->setHidden(false);
        s->skipHeaderButton->setHidden(false);
        s->setButtonsHide();
        EXPECT_TRUE(s->subtitleButton->isHidden());
        EXPECT_TRUE(s->skipHeaderButton->isHidden());
        EXPECT_EQ(!s->movieLevelButton->isHidden(), r.levelShown);
    }
}

TEST(VideoViewFrame, FitFillOrTheWholeArea) {
    // The function turns this area to 1024 by 768 before it measures. Mode 1 fits: 1280 x 720
    // scales by 0.8 to 1024 x 576. Mode 2 fills, but only from a view already at the fitted size:
    // 768 / 720 x 1280 = 1365.33 comes out as 1366. From another size, or in mode 0, the whole
    // area is used.
    const Rect area{0, 0, 768, 1024}; // the main screen reports its bounds portrait
    const struct {
        const char *name;
        float w, h;
        unsigned mode;
        bool small;
        Rect bounds, want;
    } rows[] = {
        {"fit, wide", 1280, 720, 1, false, {}, {0, 0, 1024, 576}},
        {"fit, 640x360", 640, 360, 1, false, {}, {0, 0, 1024, 576}},
        {"fit, tall", 480, 640, 1, false, {}, {0, 0, 576, 768}},
        {"fill from the fitted width", 1280, 720, 2, false, {0, 0, 1024, 576}, {0, 0, 1366, 768}},
        {"fill from the fitted height", 480, 640, 2, false, {0, 0, 576, 768}, {0, 0, 1024, 1366}},
        {"fill from another size", 1280, 720, 2, false, {0, 0, 300, 200}, {0, 0, 1024, 768}},
        {"the whole area", 1280, 720, 0, false, {}, {0, 0, 1024, 768}},
        {"the small window always fits", 1280, 720, 2, true, {0, 0, 1024, 576}, {0, 0, 1024, 576}},
        {"no size: the area", 0, 0, 1, false, {}, {0, 0, 1024, 768}},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        const Rect got = LumoPlayerViewController::videoViewFrameFor(r.w, r.h, area, r.mode, r.small, r.bounds);
        // Only the sizes are compared. The origins in the table are fillers, as the place of the
        // view is not tested here.
        EXPECT_EQ(got.size.width, r.want.size.width);
        EXPECT_EQ(got.size.height, r.want.size.height);
    }
}

TEST_F(ScreenTest, WithTwoScreensOrExternalOutputTheVideoViewStays) {
    auto s = open(typeEight());
    // A size that no layout rule would give, so an unchanged width of 300 shows that the call left
    // the view alone.
    s->lumoVideoView->setFrame({10, 10, 300, 200});
    auto tv = media.connectScreen({1920, 1080});
    s->setLumoVideoViewSize();
    EXPECT_EQ(s->lumoVideoView->frame().size.width, 300);
    media.disconnectScreen(tv);
    // External output is a second reason to leave the view alone, tested with the extra screen
    // already disconnected so that each reason stands by itself.
    s->setSwitchedHMDI(true);
    s->setLumoVideoViewSize();
    EXPECT_EQ(s->lumoVideoView->frame().size.width, 300);
    s->setSwitchedHMDI(false);
    // Without a medium player control has no size: the whole area, centred.
    s->setLumoVideoViewSize();
    EXPECT_EQ(s->lumoVideoView->frame().size.width, 1024);
    EXPECT_EQ(s->lumoVideoView->center().x, 512);
    EXPECT_EQ(s->lumoVideoView->center().y, 384);
}
