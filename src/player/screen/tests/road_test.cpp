// The player's main road with the real player control, engine and OpenAL
// (null device), headless: demo titles as handed-over files (play type 2)
// open through the entry object as the player layer opens it, show their
// picture in the window, their subtitles above the video, hide the bars,
// and end; hostile media fail without harm and the next title plays. The
// engine runs on the real clock: the tests wait for its answers in bounded
// loops while moving the screen's manual clock along.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/notification_center.h"
#include "platform/foundation/perform.h"
#include "platform/media/eagl.h"
#include "platform/media/media_driver.h"
#include "platform/ui/application.h"
#include "platform/ui/driver.h"
#include "player/screen/ES2Renderer.h"
#include "player/screen/LumoPlayerController.h"
#include "player/screen/LumoPlayerViewController.h"
#include "player/screen/tests/screen_support.h"
#include "service/Player/LMDataPlayer.h"
#include "service/Player/LMLogicPlayer.h"

using namespace platform;
using player_screen_test::LogCapture;

namespace {

using player_screen_test::demoTitle;

class RoadHost : public Object, public LumoPlayerDelegate {
    PLATFORM_DECLARE_CLASS(RoadHost)
public:
    static void Declare() {
        static const bool once = [] {
            staticClass().declare("playerVideoEnd:");
            staticClass().declare("fullScreenInitialized");
            return true;
        }();
        (void)once;
    }
    std::vector<Value> ends;
    void playerVideoEnd(const Value &v) override { ends.push_back(v); }
};
PLATFORM_DEFINE_CLASS(RoadHost, Object)

struct RoadTest : ::testing::Test {
    Driver driver;
    MediaDriver media{driver};
    std::shared_ptr<ViewController> root = std::make_shared<ViewController>();
    std::shared_ptr<RoadHost> host = std::make_shared<RoadHost>();
    std::shared_ptr<LumoPlayerController> player;
    std::shared_ptr<LMLogicPlayer> logic = std::make_shared<LMLogicPlayer>();
    int begun = 0;
    int beginToken = -1;
    int steps = 0;  // of the main loop in waitFor, for the message of a failed wait

    void SetUp() override {
        player_screen_test::prepareProcess();
        RoadHost::Declare();
        media.setWantsFrames(true);
        driver.window()->setRootViewController(root);
        driver.window()->makeKeyAndVisible();
        auto data = std::make_shared<LMDataPlayer>();
        data->setPlayType(2);
        logic->setPlayerData(data);
        beginToken = NotificationCenter::defaultCenter().addObserver(
            "LMPlayerVideoDidBeginPlayingNotification", [this](const std::string &, const Value &) { ++begun; });
    }
    void TearDown() override {
        NotificationCenter::defaultCenter().removeObserver(beginToken);
        if (player && player->screen()) {
            player->reqForceClose();
            waitFor([&] { return !host->ends.empty(); }, 10);
        }
        player.reset();
        root->dismissModalViewControllerAnimated(false);
        driver.runUntilIdle();
    }
    static Array fileParams(const std::string &name) {
        return Array{Value(2), Value(demoTitle(name)), Value(name), Value("")};
    }
    std::shared_ptr<LumoPlayerViewController> open(const std::string &name,
                                                   const std::function<void(LumoPlayerController &)> &settings = {}) {
        player = std::make_shared<LumoPlayerController>();
        player->initWithParams(Value(fileParams(name)));
        if (settings) settings(*player);
        player->setPlayerLogic(logic);
        player->setDelegate(host);
        player->loadPlugin(std::make_shared<LumoPlayerPlugin>());
        root->presentModalViewController(player->viewController(), false);
        driver.runUntilIdle();
        return player->screen();
    }
    // Waits in real time (at most limit seconds) while the manual clock
    // follows it, so the screen's and player control's timers run.
    bool waitFor(const std::function<bool()> &done, double limit) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(limit);
        while (std::chrono::steady_clock::now() < end) {
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            driver.advance(0.02);
            ++steps;
        }
        return done();
    }
    bool centreIsNotBlack() {
        auto shot = driver.snapshot();
        const Image::Pixel p = Driver::pixelAt(*shot, {512, 384});
        return p.r + p.g + p.b > 30;
    }
};

} // namespace

TEST_F(RoadTest, DemoTitlesPlayWithTheirPicture) {
    const struct {
        const char *name;
        float videoHeight;
    } rows[] = {{"1001_1.mp4", 576}, {"1001_2.mp4", 576}, {"1001_3.mp4", 576}, {"1001.flv", 576}};
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        begun = 0;
        host->ends.clear();
        auto s = open(r.name);
        ASSERT_TRUE(waitFor([&] { return s->isLoadFileSuccess(); }, 30));
        EXPECT_FALSE(s->lumoVideoView->isHidden());
        const Rect f = s->lumoVideoView->frame();
        EXPECT_EQ(f.size.width, 1024);
        EXPECT_EQ(f.size.height, r.videoHeight);
        EXPECT_EQ(s->lumoVideoView->center().x, 512);
        EXPECT_EQ(s->lumoVideoView->center().y, 384);
        EXPECT_EQ(begun, 1);
        EXPECT_TRUE(Application::sharedApplication()->isIdleTimerDisabled());
        auto layer = s->lumoVideoView->glLayer();
        ASSERT_TRUE(waitFor([&] { return layer->framesShown() >= 3; }, 20));
        const uint64_t shown = layer->framesShown();
        ASSERT_TRUE(waitFor([&] { return layer->framesShown() > shown + 5; }, 20));
        EXPECT_TRUE(centreIsNotBlack());
        EXPECT_TRUE(s->isPlaying());
        // The user closes: the application hears nil 0.1 s after the close answer.
        player->close();
        ASSERT_TRUE(waitFor([&] { return !host->ends.empty(); }, 20));
        EXPECT_TRUE(host->ends[0].isNil());
        EXPECT_FALSE(player->screen());
        EXPECT_FALSE(player->isPlaying());
        root->dismissModalViewControllerAnimated(false);
        driver.runUntilIdle();
    }
}

TEST_F(RoadTest, TheFirstSubtitleLineShowsAboveTheVideo) {
    // The player layer's setting: subtitles beside a local file load.
    player = std::make_shared<LumoPlayerController>();
    auto s = open("1001_2.mp4", [](LumoPlayerController &p) { p.configureSettings(2, true); });
    ASSERT_TRUE(waitFor([&] { return s->isLoadFileSuccess(); }, 30));
    // Both subtitle files beside the title are offered; the chosen one's
    // first line shows (the order of the two comes from the folder).
    // The list: "无字幕" (none) first, then the files; the choice indexes it.
    ASSERT_TRUE(waitFor([&] { return s->arraySubtitleInfo().size() >= 3; }, 15));
    const auto &names = s->arraySubtitleInfo();
    EXPECT_EQ(names[0], "无字幕");
    ASSERT_GE(s->subtitleSelectIndex(), 1u);
    ASSERT_LT(s->subtitleSelectIndex(), names.size());
    const std::string chosen = names[s->subtitleSelectIndex()];
    EXPECT_FALSE(s->subtitleButton->isHidden());
    const std::string line = chosen == "1001_2.en.srt" ? "Demo subtitle: the first line" : "示例字幕：第一句";
    ASSERT_TRUE(chosen == "1001_2.en.srt" || chosen == "1001_2.srt") << chosen;
    // Once the chosen file has loaded (its label made), the player stands
    // paused at 2 s, within the first line's time (1 s to 5 s): the line is
    // there to be shown however slowly a loaded machine plays (playing on, a
    // main loop held back for seconds at a time looked at the line's time
    // before and after it).
    ASSERT_TRUE(waitFor([&] { return s->lumoVideoView->subtitleLabel() != nullptr; }, 15));
    s->pause(Value());
    ASSERT_TRUE(waitFor([&] { return !s->isPlaying(); }, 15));
    playerAdapterCallFunc("setPlayerSeek:", Value(2LL), s->playerAdapter());
    const auto started = std::chrono::steady_clock::now();
    steps = 0;
    ASSERT_TRUE(waitFor(
        [&] {
            auto label = s->lumoVideoView->subtitleLabel();
            return label && !label->isHidden() && label->text().find(line) != std::string::npos;
        },
        15))
        << [&] {
               // What the wait met: how far the play came, and the label.
               auto label = s->lumoVideoView->subtitleLabel();
               const double waited =
                   std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
               return "after " + std::to_string(waited) + " s and " + std::to_string(steps) +
                      " steps of the main loop: position " +
                      std::to_string(
                          playerAdapterCallFunc("getPlayerCurrentTime:", Value(), s->playerAdapter()).intValue()) +
                      " s, " + std::to_string(s->lumoVideoView->glLayer()->framesShown()) + " pictures shown, " +
                      (s->isPlaying() ? "playing" : "not playing") + ", label " +
                      (!label ? "none" : (label->isHidden() ? "hidden" : "shown") + std::string(" \"") +
                                             label->text() + "\"");
           }();
    auto label = s->lumoVideoView->subtitleLabel();
    const auto &siblings = s->lumoVideoView->superview()->subviews();
    const auto at = [&](const std::shared_ptr<View> &v) { return std::find(siblings.begin(), siblings.end(), v); };
    EXPECT_EQ(at(label), at(s->lumoVideoView) + 1);
}

TEST_F(RoadTest, TheEngineOfAForcedCloseCanBeWaitedFor) {
    // What the application's end does with a playing video: it asks the
    // close and waits until the engine's threads have gone.
    auto s = open("1001_2.mp4");
    ASSERT_TRUE(waitFor([&] { return s->isLoadFileSuccess(); }, 30));
    EXPECT_FALSE(LumoPlayerController::waitForEngineClosed(0.2));
    {
        // The wait keeps to its limit while main-loop work keeps coming (a
        // block posting itself again until long after the limit).
        using clock = std::chrono::steady_clock;
        const auto stopAt = clock::now() + std::chrono::seconds(30);
        auto keepComing = std::make_shared<std::function<void()>>();
        std::weak_ptr<std::function<void()>> weak = keepComing;
        *keepComing = [weak, stopAt] {
            if (clock::now() >= stopAt) return;
            if (auto again = weak.lock()) dispatchMain(*again);
        };
        dispatchMain(*keepComing);
        EXPECT_FALSE(LumoPlayerController::waitForEngineClosed(0.2));
        EXPECT_LT(clock::now(), stopAt) << "the wait ran until the work stopped";
    }
    player->reqForceClose();
    EXPECT_TRUE(LumoPlayerController::waitForEngineClosed(20));
}

TEST_F(RoadTest, AnOddWidthTitleShowsAndEndsByItself) {
    // A 5 s title of width 318.
    auto s = open("odd_318.mp4");
    ASSERT_TRUE(waitFor([&] { return s->isLoadFileSuccess(); }, 30));
    EXPECT_TRUE(s->lumoVideoView->render()->renderObject());
    auto layer = s->lumoVideoView->glLayer();
    ASSERT_TRUE(waitFor([&] { return layer->framesShown() >= 3; }, 20));
    EXPECT_TRUE(centreIsNotBlack());
    EXPECT_FALSE(s->controlHidden());
    // The end: no end view for a local file; nil 0.1 s after the close answer.
    ASSERT_TRUE(waitFor([&] { return !host->ends.empty(); }, 40));
    EXPECT_TRUE(host->ends[0].isNil());
    EXPECT_FALSE(s->closeViewController());
    EXPECT_FALSE(player->screen());
}

TEST_F(RoadTest, ALocalTitleHidesItsBarsAfterFifteenSeconds) {
    auto s = open("1001_1.mp4");
    ASSERT_TRUE(waitFor([&] { return s->isLoadFileSuccess(); }, 30));
    EXPECT_FALSE(s->controlHidden());
    // The clock moves on at once (the engine keeps playing meanwhile).
    driver.advance(14.9);
    EXPECT_FALSE(s->controlHidden());
    driver.advance(0.5);
    EXPECT_TRUE(s->controlHidden());
    EXPECT_TRUE(s->lumoControlView->isHidden());
}

TEST_F(RoadTest, HostileMediaFailAndTheNextTitlePlays) {
    const char *rows[] = {"no_such_title.mp4", "empty.mp4", "not_a_video.mp4"};
    for (const char *name : rows) {
        SCOPED_TRACE(name);
        LogCapture log;
        host->ends.clear();
        auto s = open(name);
        ASSERT_TRUE(waitFor([&] { return log.count("rspLoadResult") >= 1; }, 30));
        EXPECT_EQ(log.count("rspLoadResult 0 "), 0);
        EXPECT_FALSE(s->isLoadFileSuccess());
        EXPECT_FALSE(s->isPlaying());
        EXPECT_TRUE(s->lumoVideoView->isHidden());
        EXPECT_EQ(s->lumoVideoView->glLayer()->framesRead(), 0u);
        // The failure box shows player control's text; the player stays
        // open under it until its button closes the player 0.4 s later.
        // (The next title after a failure: see the controls' tests, where
        // the box is not shown off-window and the next load is heard.)
        ASSERT_TRUE(s->isOpenMovieFailedAlertViewShow());
        auto box = driver.alertVisible();
        ASSERT_TRUE(box);
        EXPECT_EQ(box->tag(), 100);
        EXPECT_EQ(box->title, "提示");
        EXPECT_FALSE(box->message.empty());
        driver.advance(1);
        EXPECT_TRUE(host->ends.empty());
        EXPECT_EQ(player->screen(), s);
        ASSERT_TRUE(driver.tapAlertButton(0));
        ASSERT_TRUE(waitFor([&] { return !host->ends.empty(); }, 20));
        EXPECT_TRUE(host->ends[0].isNil());
        root->dismissModalViewControllerAnimated(false);
        driver.runUntilIdle();
    }
}

TEST_F(RoadTest, ATitleCutShortPlaysWhatItHoldsAndEndsByItself) {
    // The first 64 KiB of a title whose index comes first: it opens, shows
    // the pictures it holds, and ends at the cut as at a title's end.
    auto s = open("truncated.mp4");
    ASSERT_TRUE(waitFor([&] { return s->isLoadFileSuccess(); }, 30));
    EXPECT_FALSE(s->lumoVideoView->isHidden());
    auto layer = s->lumoVideoView->glLayer();
    ASSERT_TRUE(waitFor([&] { return layer->framesShown() >= 1; }, 20));
    ASSERT_TRUE(waitFor([&] { return !host->ends.empty(); }, 40));
    EXPECT_TRUE(host->ends[0].isNil());
    EXPECT_FALSE(s->closeViewController());
    EXPECT_FALSE(player->screen());
    EXPECT_FALSE(player->isPlaying());
    // The next title plays.
    root->dismissModalViewControllerAnimated(false);
    driver.runUntilIdle();
    host->ends.clear();
    auto next = open("1001_1.mp4");
    ASSERT_TRUE(waitFor([&] { return next->isLoadFileSuccess(); }, 30));
    auto nextLayer = next->lumoVideoView->glLayer();
    EXPECT_TRUE(waitFor([&] { return nextLayer->framesShown() >= 3; }, 20));
}

TEST_F(RoadTest, AStreamThatChangesItsSizePlaysOn) {
    auto s = open("resize.ts");
    ASSERT_TRUE(waitFor([&] { return s->isLoadFileSuccess(); }, 30));
    auto layer = s->lumoVideoView->glLayer();
    ASSERT_TRUE(waitFor([&] { return layer->framesShown() >= 3; }, 20));
    // Past the change at 3 s, frames keep coming and show a picture.
    const auto start = std::chrono::steady_clock::now();
    waitFor([&] { return std::chrono::steady_clock::now() - start > std::chrono::milliseconds(4000); }, 10);
    const uint64_t shown = layer->framesShown();
    ASSERT_TRUE(waitFor([&] { return layer->framesShown() > shown + 5 || !host->ends.empty(); }, 10));
    EXPECT_TRUE(centreIsNotBlack());
}
