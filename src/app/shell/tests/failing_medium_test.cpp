// Online media the demo service cannot serve, in the launched application
// (the real task manager, player layer, screen, engine and OpenAL): a
// medium answered 404 and one whose body is cut short end their open with
// the failure box well before the screen's 30-s load time-out, the box's
// button closes the player, and the next medium plays; a next title asked
// for while an open still waits on the service plays.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "app/shell/AppViewController.h"
#include "app/shell/PlayerLayer.h"
#include "platform/media/eagl.h"
#include "platform/ui/alert_view.h"
#include "player/screen/LumoPlayerController.h"
#include "player/screen/LumoPlayerViewController.h"
#include "player/screen/LumoVideoView.h"
#include "test_support/app_launch.h"

using app_test::LaunchedSuite;
using app_test::LaunchScenario;
using platform::Array;
using platform::Value;

namespace {

class FailingOnlineMedium : public LaunchedSuite {
protected:
    static void SetUpTestSuite() {
        setenv("ALSOFT_DRIVERS", "null", 1);
        LaunchScenario s;
        s.serviceArgs = {"--media", LUMO_DEMO_MEDIA_DIR};
        launchWith(s);
        if (world().launched()) world().media().setWantsFrames(true);
    }
    void SetUp() override {
        LaunchedSuite::SetUp();
        ASSERT_TRUE(world().runUntilRootShows());
        layer_ = world().delegate()->objPlayerLayer();
        ASSERT_TRUE(layer_);
        ASSERT_TRUE(world().fake().reset());
    }
    void TearDown() override {
        world().fake().reset();
        if (layer_ && screen()) {
            layer_->quitPlayerAnimated(false);
            world().runUntil([&] { return !layer_->bIsPlaying() && !screen(); }, 20);
        }
    }

    std::string media(const std::string &path) const { return world().fake().address("cat") + "/media/" + path; }
    static Value request(const std::string &address) {
        return Value(Array{Value(5), Value(address), Value("示例")});
    }
    std::shared_ptr<LumoPlayerViewController> screen() const {
        return layer_->lumoPlayer() ? layer_->lumoPlayer()->screen() : nullptr;
    }
    bool playsWithFrames(double seconds = 40) {
        if (!world().runUntil([&] { return screen() && screen()->isLoadFileSuccess(); }, seconds)) return false;
        auto layer = screen()->lumoVideoView->glLayer();
        const uint64_t before = layer->framesShown();
        return world().runUntil([&] { return layer->framesShown() >= before + 5; }, 20);
    }

    std::shared_ptr<PlayerLayer> layer_;
};

TEST_F(FailingOnlineMedium, AMediumTheServiceCannotServeShowsTheFailureBoxBeforeTheTimeOut) {
    // A medium as the poster and the movie lists open it (type 5). Its only
    // source is the service: a 404 fails its task at the first answer, a
    // body cut after 64 KiB (every later request answered whole again, so
    // nothing more comes) at the second failure without a new byte.
    const struct {
        const char *what;
        const char *file;
        const char *knob;
        const char *text;  // the box's text
        Json::Value fields;
    } rows[] = {{"404", "titles/1002_3.mp4", "/media/titles/1002_3.mp4", "创建任务失败", [] {
                     Json::Value v;
                     v["status"] = 404;
                     return v;
                 }()},
                {"cut after 64 KiB", "titles/1005_3.mp4", "/media/titles/1005_3.mp4", "创建任务失败", [] {
                     Json::Value v;
                     v["cut"] = 65536;
                     return v;
                 }()}};
    const auto secondsSince = [](std::chrono::steady_clock::time_point t) {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
    };
    // The screen's picture of the load time-out, as its log tells it.
    const auto timeOutsShown = [] {
        size_t n = 0;
        for (const std::string &l : world().logLines())
            n += l.find("network picture \"加载失败，请检查网络！\"") != std::string::npos ? 1 : 0;
        return n;
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        ASSERT_TRUE(world().fake().knob(r.knob, r.fields));
        // playVideo builds the player screen, whose load arms the 30-s
        // time-out, before it returns: the failure is timed from there. (The
        // first player of the process loads the GL driver and warms up its
        // renderer first: 3 s alone, 10 s with three suites on two cores.)
        const size_t timeOutsBefore = timeOutsShown();
        const auto asked = std::chrono::steady_clock::now();
        layer_->playVideo(request(media(r.file)), nullptr);
        const double building = secondsSince(asked);
        const auto armed = std::chrono::steady_clock::now();
        const auto armedOnClock = world().driver().clock().now();
        ASSERT_TRUE(world().runUntil([&] { return world().driver().alertVisible() != nullptr; }, 40))
            << world().driver().dumpTree();
        // The time-out runs on the application's clock, which never runs
        // ahead of real time: a box within 28 s of real time is before it.
        const double waited = secondsSince(armed);
        const double onClock = std::chrono::duration<double>(world().driver().clock().now() - armedOnClock).count();
        EXPECT_LT(waited, 28.0) << "the box came " << waited << " s after the load began (" << onClock
                                << " s on the application's clock; building the player took " << building << " s)";
        EXPECT_EQ(timeOutsShown(), timeOutsBefore) << "the load time-out came first, " << onClock << " s on the application's clock after the load began";
        EXPECT_GE(world().fake().requests(r.knob).size(), 1u);
        auto s = screen();
        ASSERT_TRUE(s);
        EXPECT_FALSE(s->isLoadFileSuccess());
        EXPECT_FALSE(s->isPlaying());
        EXPECT_TRUE(s->lumoVideoView->isHidden());
        EXPECT_EQ(s->lumoVideoView->glLayer()->framesShown(), 0u);
        auto box = world().driver().alertVisible();
        EXPECT_EQ(box->tag(), 100);
        EXPECT_EQ(box->title, "提示");
        // The download's failure, not the open's failure that follows it.
        EXPECT_EQ(box->message, r.text);
        ASSERT_EQ(box->numberOfButtons(), 1);
        EXPECT_EQ(box->buttonTitleAtIndex(0), "确定");
        // No second box comes over it.
        world().runUntil([] { return false; }, 2);
        EXPECT_EQ(world().driver().alertVisible(), box);
        // Its button closes the player; the next medium plays.
        ASSERT_TRUE(world().driver().tapAlertButton(0));
        ASSERT_TRUE(world().runUntil([&] { return !layer_->bIsPlaying() && !screen(); }, 20));
        world().fake().reset();
        layer_->playVideo(request(media("titles/1001_1.mp4")), nullptr);
        ASSERT_TRUE(playsWithFrames()) << world().driver().dumpTree();
        layer_->quitPlayerAnimated(false);
        ASSERT_TRUE(world().runUntil([&] { return !layer_->bIsPlaying() && !screen(); }, 20));
    }
}

TEST_F(FailingOnlineMedium, ANextTitleAskedWhileAnOpenWaitsOnTheServicePlays) {
    // The service holds its answer for the first medium: the engine's open
    // waits. The screen is asked for another medium meanwhile (as a next
    // episode or a related title is asked for): the waiting object closes
    // and the next one opens and plays.
    Json::Value hold;
    hold["hold"] = true;
    ASSERT_TRUE(world().fake().knob("/media/titles/1002_1.mp4", hold));
    layer_->playVideo(request(media("titles/1002_1.mp4")), nullptr);
    ASSERT_TRUE(world().runUntil([&] { return world().fake().hits("/media/titles/1002_1.mp4") >= 1; }, 20));
    // A little while later, the open still waiting.
    world().runUntil([] { return false; }, 5);
    auto s = screen();
    ASSERT_TRUE(s);
    EXPECT_FALSE(s->isLoadFileSuccess());
    s->playVodWithParams(request(media("titles/1005_1.mp4")));
    EXPECT_TRUE(playsWithFrames()) << world().driver().dumpTree();
    EXPECT_EQ(screen(), s);
    EXPECT_FALSE(world().driver().alertVisible()) << world().driver().alertVisible()->message;
    world().fake().release("/media/titles/1002_1.mp4");
}

} // namespace
