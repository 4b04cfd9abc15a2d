// The real player in a launched application against the demo service, which
// serves the demo media: online titles play through the task manager as a
// user reaches them (an online title with episodes from its detail document,
// a recommendation item that is a medium, a web page's play link), a pause
// stops the task of a medium but not of an online title, and what the shell
// does while a video plays: the alert queue pauses the player under its
// alert and resumes it, a push closes the playing video before it is
// handled.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <iomanip>
#include <string>
#include <vector>

#include "app/browse/LMRcmmdViewController.h"
#include "app/detail/VideoDetail.h"
#include "app/local/LocalDownload/LocalDownloadViewController.h"
#include "app/shell/AppViewController.h"
#include "app/shell/CVAlertView2.h"
#include "app/browse/LMRcmmdViewController.h"
#include "app/shell/CVAlertViewManager.h"
#include "app/shell/CVWebViewController.h"
#include "app/shell/LMPlayerControlHelper.h"
#include "app/shell/PlayerLayer.h"
#include "app/shell/RemoteNotification.h"
#include "app/shell/UILayer.h"
#include "egm/build_em/egm_interface.h"
#include "platform/ui/button.h"
#include "framework/CV/CVProtoCenter.h"
#include "platform/foundation/environment.h"
#include "platform/foundation/notification_center.h"
#include "platform/media/eagl.h"
#include "platform/ui/application.h"
#include "player/control/PlayerAdapter.h"
#include "player/control/UserPropertyList.h"
#include "player/panels/LumoCloseViewController.h"
#include "player/screen/LumoPlayerController.h"
#include "player/screen/LumoPlayerViewController.h"
#include "player/screen/LumoVideoView.h"
#include "service/Player/LMDataPlayer.h"
#include "test_support/app_launch.h"

using app_test::AppWorld;
using app_test::LaunchedSuite;
using app_test::LaunchScenario;
using platform::Array;
using platform::Dictionary;
using platform::Value;

namespace {

class PlayingVideo : public LaunchedSuite {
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
        begun_ = 0;
        beginToken_ = platform::NotificationCenter::defaultCenter().addObserver(
            "LMPlayerVideoDidBeginPlayingNotification", [this](const std::string &, const Value &) { ++begun_; });
    }
    void TearDown() override {
        platform::NotificationCenter::defaultCenter().removeObserver(beginToken_);
        closePlayer();
        world().fake().reset();
    }

    std::string media(const std::string &path) const { return world().fake().address("cat") + "/media/" + path; }
    std::shared_ptr<LumoPlayerViewController> screen() const {
        return layer_->lumoPlayer() ? layer_->lumoPlayer()->screen() : nullptr;
    }
    // The player closed (by the user) and its window gone.
    void closePlayer() {
        if (!layer_ || !screen()) return;
        layer_->quitPlayerAnimated(false);
        world().runUntil([&] { return !layer_->bIsPlaying() && !screen(); }, 20);
        world().runUntil([] { return false; }, 0.3);
    }
    bool loaded(double seconds = 40) {
        return world().runUntil([&] { return screen() && screen()->isLoadFileSuccess(); }, seconds);
    }
    // What a failure met: the player, its pictures and position, the task.
    std::string seen(uint32_t task = 0) {
        std::string out;
        auto s = screen();
        if (!s) return "no player";
        auto layer = s->lumoVideoView->glLayer();
        out += "playing " + std::to_string(s->isPlaying()) + ", position " +
               std::to_string(playerAdapterCallFunc("getPlayerCurrentTime:", Value(), s->playerAdapter()).intValue()) +
               " s, buffered " +
               std::to_string(playerAdapterCallFunc("getPlayerBufferedPercent:", Value(), s->playerAdapter()).intValue()) +
               "%, pictures read " + std::to_string(layer->framesRead()) + " shown " +
               std::to_string(layer->framesShown());
        t_egm_task_info info{};
        if (task != 0 && egm_get_task_info(task, &info) == 0)
            out += ", task state " + std::to_string(info.state) + " " + std::to_string(info.downloaded_size) + " of " +
                   std::to_string(info.file_size) + " bytes";
        return out;
    }
    // Frames keep reaching the window: at least n more than now.
    bool framesGrow(uint64_t n = 5) {
        auto s = screen();
        if (!s) return false;
        auto layer = s->lumoVideoView->glLayer();
        const uint64_t before = layer->framesShown();
        return world().runUntil([&] { return layer->framesShown() >= before + n; }, 20);
    }
    bool centreIsNotBlack() {
        auto shot = world().driver().snapshot();
        const platform::Image::Pixel p = platform::Driver::pixelAt(*shot, {512, 384});
        return p.r + p.g + p.b > 30;
    }
    size_t mediaRequests(const std::string &path) const { return world().fake().requests("/media/" + path).size(); }
    // Opens the player as the poster and the movie lists open a medium.
    void playMedium(const std::string &path) {
        layer_->playVideo(Value(Array{Value(5), Value(media(path)), Value("示例")}), nullptr);
        world().runUntil([] { return false; }, 0.2);
    }
    // The title through its detail document (the detail page's road).
    void playOnlineTitle(int32_t movieId) {
        auto data = std::make_shared<LMDataPlayer>();
        data->setPlayType(0);
        auto v = data->playVodInfo();
        v->setMovieID(static_cast<uint32_t>(movieId));
        v->setEpisodeIndex(0);
        v->setDetailURL(world().fake().address("cat") + "/detail/" + std::to_string(movieId) + ".xml");
        v->setTitle(std::string("示例"));
        LMPlayerControlHelper::playWithData(data, world().root());
        world().runUntil([] { return false; }, 0.2);
    }
    // The task manager's task of an address (0 when none).
    static uint32_t taskOf(const std::string &url) {
        t_egm_eigenvalue key{};
        key.type = 0;
        key.url = url.c_str();
        key.url_len = static_cast<uint32_t>(url.size());
        uint32_t id = 0;
        return egm_get_task_id_by_eigenvalue(&key, &id) == 0 ? id : 0;
    }

    std::shared_ptr<PlayerLayer> layer_;
    int begun_ = 0;
    int beginToken_ = -1;
};

// ---- online roads ----

TEST_F(PlayingVideo, OnlineMediaPlayThroughTheTaskManagerWithTheirPicture) {
    // A file each that no other test of the suite plays: a task that
    // downloaded its file whole serves it again without asking the service.
    const struct {
        const char *name;
        int type;
        std::string file;
    } rows[] = {{"a recommendation item (5)", 5, "titles/1005_2.mp4"},
                {"a web page's play link (9)", 9, "titles/1002_2.mp4"}};
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        const std::string &file = r.file;
        begun_ = 0;
        world().fake().reset();
        std::shared_ptr<CVWebViewController> page;
        if (r.type == 5) {
            playMedium(file);
        } else {
            page = CVWebViewController::initWithURL(world().fake().address("cat") + "/ad/winter");
            page->view();
            const std::string link = "playergale://http//" + world().fake().hostPort("cat") + "/media/" + file +
                                     "///%E7%A4%BA%E4%BE%8B///0///0";
            EXPECT_FALSE(page->webView_shouldStartLoadWithRequest_navigationType(*page->webView(),
                                                                                 platform::URLRequest(link), 5));
        }
        ASSERT_TRUE(screen());
        EXPECT_EQ(layer_->callBackVideoParams().at(0).intValue(), r.type);
        ASSERT_TRUE(loaded()) << world().driver().dumpTree();
        auto s = screen();
        EXPECT_FALSE(s->lumoVideoView->isHidden());
        EXPECT_EQ(s->lumoVideoView->frame().size.width, 1024);
        EXPECT_EQ(s->lumoVideoView->frame().size.height, 576);
        EXPECT_EQ(begun_, 1);
        ASSERT_TRUE(framesGrow());
        EXPECT_TRUE(centreIsNotBlack());
        EXPECT_TRUE(layer_->isPlaying());
        // The bytes came from the demo service, through a task of the task manager.
        EXPECT_GE(mediaRequests(file), 1u);
        EXPECT_NE(taskOf(media(file)), 0u);
        closePlayer();
        EXPECT_FALSE(screen());
        EXPECT_FALSE(layer_->isPlaying());
        EXPECT_EQ(world().ui()->currentViewCtrl(), std::static_pointer_cast<platform::ViewController>(world().root()));
    }
}

TEST_F(PlayingVideo, AnOnlineTitleFromItsDetailDocumentPlaysToItsEndView) {
    // A new build: the end view was never shown. No pre-roll advertisement
    // (its list answers nothing); the opening is not skipped (the demo's
    // episodes name a 90 s opening, longer than their 20 s media).
    setting_set_str_value("", "PlayerShowCloseView", "iLumoSetting.xml");
    cv_protoCallReq(platform::Selector("setSkipMovieHeader:"), Value(false));
    Json::Value noAds;
    noAds["status"] = 404;
    ASSERT_TRUE(world().fake().knob("positionid=1448", noAds));
    playOnlineTitle(1001);
    ASSERT_TRUE(screen());
    ASSERT_TRUE(loaded());
    auto s = screen();
    EXPECT_TRUE(world().fake().hits("/detail/1001.xml") >= 1);
    EXPECT_GE(world().fake().requests("/media/1001/").size(), 1u);
    ASSERT_TRUE(framesGrow());
    EXPECT_TRUE(centreIsNotBlack());
    EXPECT_EQ(begun_, 1);
    // The title (20 s) ends by itself: the end view, recorded for this build;
    // the application hears of the end only when the view closes.
    ASSERT_TRUE(world().runUntil([&] { return s->closeViewController() != nullptr; }, 60));
    const char *stored = setting_get_str_value("PlayerShowCloseView", "iLumoSetting.xml");
    const Value version = platform::Bundle::main().infoValue("CFBundleVersion");
    ASSERT_TRUE(version.isString());
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(std::string(stored), version.stringValue());
    EXPECT_EQ(layer_->lumoPlayer()->screen(), s);
    EXPECT_TRUE(layer_->bIsPlaying());
    s->closeViewController()->close(Value());
    ASSERT_TRUE(world().runUntil([&] { return !layer_->bIsPlaying(); }, 10));
    EXPECT_FALSE(screen());
}

// ---- the shell while a video plays ----

TEST_F(PlayingVideo, AnAlertOverThePlayingPlayerPausesItAndItsButtonResumesIt) {
    playMedium("titles/1001_2.mp4");
    ASSERT_TRUE(loaded());
    ASSERT_TRUE(framesGrow());
    auto s = screen();
    auto manager = CVAlertViewManager::sharedAlertViewManager();
    manager->showAlertView("示例提示");
    world().driver().runUntilIdle();
    // Hosted on the player's view, over the video; the player is paused.
    ASSERT_TRUE(manager->alertView());
    EXPECT_EQ(manager->alertView()->superview(), s->view());
    EXPECT_EQ(manager->blackBG()->superview(), s->view());
    EXPECT_FALSE(s->isPlaying());
    EXPECT_FALSE(layer_->isPlaying());
    // No new pictures while paused.
    auto layer = s->lumoVideoView->glLayer();
    world().runUntil([] { return false; }, 0.5);
    const uint64_t read = layer->framesRead();
    world().runUntil([] { return false; }, 1);
    EXPECT_LE(layer->framesRead(), read + 1) << seen(taskOf(media("titles/1001_2.mp4")));
    // Its button: the alert goes and the player plays on.
    std::shared_ptr<platform::Button> button;
    for (const auto &v : manager->alertView()->subviews())
        if (auto b = std::dynamic_pointer_cast<platform::Button>(v)) button = b;
    ASSERT_TRUE(button);
    world().driver().tap(*button);
    world().driver().runUntilIdle();
    EXPECT_FALSE(manager->alertView()->superview());
    EXPECT_TRUE(manager->alertViewQueue().empty());
    EXPECT_TRUE(s->isPlaying()) << seen(taskOf(media("titles/1001_2.mp4")));
    EXPECT_TRUE(framesGrow()) << seen(taskOf(media("titles/1001_2.mp4")));
}

TEST_F(PlayingVideo, TheForegroundRefreshesNoPageWhileAVideoPlays) {
    auto page = world().root()->rcmmdCtrl();
    ASSERT_TRUE(page);
    ASSERT_TRUE(page->isViewLoaded());
    auto app = platform::Application::sharedApplication();
    const auto foreground = [] {
        platform::NotificationCenter::defaultCenter().post(platform::kApplicationWillEnterForegroundNotification);
    };
    playMedium("titles/1001_2.mp4");
    ASSERT_TRUE(loaded());
    ASSERT_TRUE(framesGrow());
    // Due for a refresh, but a video plays: the page stays as it is.
    page->setState(0);
    foreground();
    EXPECT_EQ(page->state(), 0);
    EXPECT_TRUE(layer_->isPlaying());
    // A real return: the player pauses itself when the application resigns
    // and plays again once it is active, so at the return it reports no
    // video playing and the page refreshes behind it; the video plays on.
    app->resignActive();
    app->enterBackground();
    world().driver().runUntilIdle();
    EXPECT_FALSE(layer_->isPlaying());
    app->enterForeground();
    EXPECT_NE(page->state(), 0);
    app->becomeActive();
    EXPECT_TRUE(world().runUntil([&] { return layer_->isPlaying(); }, 10));
    EXPECT_TRUE(framesGrow());
    // With no video, the notification alone refreshes a due page.
    closePlayer();
    ASSERT_FALSE(layer_->isPlaying());
    world().runUntil([&] { return page->state() != 1; }, 20);
    page->setState(0);
    foreground();
    EXPECT_NE(page->state(), 0);
}

TEST_F(PlayingVideo, APushWhileAVideoPlaysClosesTheVideoFirstThenOpensTheTitle) {
    playMedium("titles/1001_2.mp4");
    ASSERT_TRUE(loaded());
    ASSERT_TRUE(framesGrow());
    auto handler = world().delegate()->objRemoteNTF();
    ASSERT_TRUE(handler);
    auto root = world().root();
    root->onTabbarBtnClick(Value(root->localBtn()));
    const auto before = handler->videoDetailInfo();
    const auto firstPlayer = layer_->lumoPlayer();
    ASSERT_TRUE(firstPlayer);
    const Dictionary payload{{"messageid", Value(41)}, {"movieId", Value(1003)}, {"type", Value(1)}};
    // The launch payload's road: forced while active.
    handler->setForceRecieveRemoteNotification(true);
    platform::Application::sharedApplication()->deliverRemoteNotification(payload);
    handler->setForceRecieveRemoteNotification(false);
    // First the player closes; the payload waits for its end.
    EXPECT_EQ(layer_->forceQuitTarget(), std::static_pointer_cast<platform::Object>(handler));
    EXPECT_EQ(handler->dictUserInfo(), Value(payload));
    EXPECT_EQ(handler->videoDetailInfo(), before);
    EXPECT_EQ(root->selectedPageCtrl(), root->localCtrl());
    // Then, once that video has ended, the payload is handled: the
    // recommendation tab, the title's page (whose own player may start).
    ASSERT_TRUE(world().runUntil([&] { return handler->dictUserInfo().isNil(); }, 20));
    EXPECT_FALSE(firstPlayer->screen());
    EXPECT_NE(layer_->lumoPlayer(), firstPlayer);
    EXPECT_FALSE(layer_->forceQuitTarget());
    EXPECT_EQ(root->selectedPageCtrl(), root->rcmmdCtrl());
    ASSERT_TRUE(handler->videoDetailInfo());
    EXPECT_NE(handler->videoDetailInfo(), before);
    ASSERT_TRUE(handler->videoDetailInfo()->movie());
    EXPECT_EQ(handler->videoDetailInfo()->movie()->movieId(), 1003);
    EXPECT_TRUE(world().runUntil(
        [] { return world().reportLog().find("&u2=41&u3=1003&u4=") != std::string::npos; }, 20));
    if (auto detail = handler->videoDetailInfo(); detail && detail->page()) detail->onClose();
    world().driver().runUntilIdle();
}

// ---- pause ----

TEST_F(PlayingVideo, APauseStopsTheTaskOfAMediumButNotOfAnOnlineTitle) {
    // The task manager downloads at a limited speed, so the tasks of these
    // titles (none played before in this process) still run when the pause
    // comes.
    const struct {
        const char *name;
        int type;
        std::string url;
        bool stops;
    } rows[] = {
        {"a medium (5)", 5, media("titles/1001_3.mp4"), true},
        {"an online title (0)", 0, media("1002/0/2.mp4"), false},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        if (r.type == 5) {
            playMedium("titles/1001_3.mp4");
        } else {
            Json::Value noAds;
            noAds["status"] = 404;
            ASSERT_TRUE(world().fake().knob("positionid=1448", noAds));
            cv_protoCallReq(platform::Selector("setSkipMovieHeader:"), Value(false));
            playOnlineTitle(1002);
        }
        ASSERT_TRUE(loaded());
        const uint32_t task = taskOf(r.url);
        ASSERT_NE(task, 0u);
        t_egm_task_info info{};
        ASSERT_EQ(egm_get_task_info(task, &info), 0);
        ASSERT_EQ(info.state, EGM_STATE_RUNNING);
        ASSERT_TRUE(layer_->pausePlayer());
        EXPECT_FALSE(layer_->isPlaying());
        // The task manager stops a running task at its next pass.
        const auto paused = [&] { return egm_get_task_info(task, &info) == 0 && info.state == EGM_STATE_PAUSED; };
        if (r.stops) EXPECT_TRUE(world().runUntil(paused, 10));
        else EXPECT_FALSE(world().runUntil(paused, 3));
        // Playing again starts the task again.
        layer_->resumePlayer();
        EXPECT_TRUE(layer_->isPlaying());
        ASSERT_EQ(egm_get_task_info(task, &info), 0);
        EXPECT_NE(info.state, EGM_STATE_PAUSED);
        EXPECT_TRUE(framesGrow());
        closePlayer();
        world().fake().reset();
    }
}

TEST_F(PlayingVideo, PlayRightAfterPauseKeepsTheMediumDownloading) {
    // The user pauses and plays again before the task manager's next pass
    // has stopped the task: the task must not stop afterwards, or the
    // picture freezes once the downloaded part is played.
    playMedium("titles/1002_3.mp4");
    ASSERT_TRUE(loaded());
    const uint32_t task = taskOf(media("titles/1002_3.mp4"));
    ASSERT_NE(task, 0u);
    t_egm_task_info info{};
    ASSERT_EQ(egm_get_task_info(task, &info), 0);
    ASSERT_EQ(info.state, EGM_STATE_RUNNING);
    ASSERT_TRUE(layer_->pausePlayer());
    layer_->resumePlayer();
    const auto resumed = std::chrono::steady_clock::now();
    EXPECT_TRUE(layer_->isPlaying());
    // The playback goes on: its position (the time of the picture shown) moves
    // 2 s. A player that is behind still shows a picture every 200 ms and the
    // decoder passes over late pictures, so the position follows the sound's
    // clock however few pictures are drawn. What holds it back on a loaded
    // machine is the download: the task writes what it downloads 8 KB at a
    // time, each write flushed to the disk, which beside other suites gives
    // 0.15-0.48 MB/s, below this 4.2 Mbit/s medium's 0.52 MB/s, so the player
    // may run out of data right after the play and then waits until it holds
    // 6 s of video (150 pictures' packets) again; at 250 KB/s that wait alone
    // takes 11-12 s. So the 10 s the position has to move in count only while
    // the player is not waiting for data; the wait itself is bounded by the
    // task going on (below) and by 60 s in all. A task stopped for good still
    // fails at once, and a player that does not play what it holds still
    // fails within 10 s. Throughout and beyond the task manager's next pass
    // (a pass stops a paused task within 10 s of the pause, above), the task
    // is never seen stopped.
    auto s = screen();
    const auto position = [&] {
        return playerAdapterCallFunc("getPlayerCurrentTime:", Value(), s->playerAdapter()).intValue();
    };
    const int64_t from = position();
    int64_t furthest = from;
    bool stopped = false;
    using clk = std::chrono::steady_clock;
    double longestPosition = 0, longestInfo = 0, longestGap = 0, buffering = 0;
    // lastWatch: the end of the last look (the main loop's turns between
    // looks); lastSample: its start, so that the time spent inside the looks'
    // own calls counts to the state seen.
    auto lastWatch = clk::now(), lastSample = lastWatch;
    const auto secs = [](clk::time_point a, clk::time_point b) { return std::chrono::duration<double>(b - a).count(); };
    const auto cpu = [] { return double(std::clock()) / CLOCKS_PER_SEC; }; // the whole process's
    const double cpuFrom = cpu();
    const uint64_t downloadedFrom = info.downloaded_size;
    const auto watch = [&] {
        const auto t0 = clk::now();
        longestGap = std::max(longestGap, secs(lastWatch, t0));
        if (s->isBuffering()) buffering += secs(lastSample, t0);
        lastSample = t0;
        furthest = std::max(furthest, position());
        const auto t1 = clk::now();
        if (egm_get_task_info(task, &info) == 0 && info.state == EGM_STATE_PAUSED) stopped = true;
        const auto t2 = clk::now();
        longestPosition = std::max(longestPosition, secs(t0, t1));
        longestInfo = std::max(longestInfo, secs(t1, t2));
        lastWatch = t2;
    };
    const auto total = [&] {
        return playerAdapterCallFunc("getPlayerMovieTotalTime:", Value(), s->playerAdapter()).intValue();
    };
    EXPECT_TRUE(world().runUntil(
        [&] {
            watch();
            return stopped || furthest >= from + 2 || secs(resumed, clk::now()) - buffering > 10;
        },
        60) &&
                furthest >= from + 2)
        << std::fixed << std::setprecision(2) << "the position stays at " << furthest << "; " << seen(task)
        << "; longest position call " << longestPosition << " s, task call " << longestInfo << " s, main loop turn "
        << longestGap << " s; waited for data " << buffering << " s; the task downloaded "
        << (info.downloaded_size - downloadedFrom) / 1024 / secs(resumed, clk::now()) << " KB/s, the medium plays "
        << info.file_size / 1024 / std::max<int64_t>(1, total()) << " KB/s; the process ran " << cpu() - cpuFrom
        << " s of processor time in " << secs(resumed, clk::now()) << " s";
    const double since = std::chrono::duration<double>(std::chrono::steady_clock::now() - resumed).count();
    world().runUntil(
        [&] {
            watch();
            return stopped;
        },
        std::max(0.0, 12 - since));
    EXPECT_FALSE(stopped) << "the task manager stopped the task of a medium played again; " << seen(task);
}

} // namespace
