// The UI layer's badge ticker, screen-awake policy, share badge relay and
// re-activation poster, without the logic: the centre's task counts are set
// by the test, the player layer plays as told, the clock is the driver's.
#include <gtest/gtest.h>

#include "app/account/More/MoreViewController.h"
#include "app/shell/CVWebViewController.h"
#include "entry_shell.h"
#include "platform/foundation/notification_center.h"
#include "platform/foundation/perform.h"

using entry_test::EntryShell;
using platform::Array;
using platform::Value;

namespace {

class BadgeTicker : public EntryShell {
protected:
    bool idleTimerOff() const { return app().isIdleTimerDisabled(); }
    std::string localBadgeText() const {
        auto badge = root()->localBadge();
        return !badge || badge->isHidden() ? std::string("hidden") : badge->titleForState(platform::kControlStateNormal);
    }
    void post(const std::string &name, const Value &info = Value()) {
        platform::NotificationCenter::defaultCenter().post(name, info);
        driver_->runUntilIdle();
    }
    // One tick now (as the timer or the launch runs it).
    void tick() {
        ui_->updateMovieBadgeNumberRepeatly();
        driver_->runUntilIdle();
    }
};

TEST_F(BadgeTicker, NoDownloadAtLaunchShowsNoBadgeAndMakesNoTimer) {
    // The launch's first tick found no task.
    EXPECT_FALSE(centre_->calls("getDownloadingTaskNumber:").empty());
    EXPECT_EQ(root()->localBadgeNumber(), 0);
    EXPECT_EQ(localBadgeText(), "hidden");
    EXPECT_FALSE(ui_->badgeTimer());
    EXPECT_FALSE(idleTimerOff());
}

TEST_F(BadgeTicker, TheCountIsReadOffTheMainThreadAndShownOnIt) {
    centre_->clearCalls();
    centre_->downloading = 3;
    tick();
    const auto reads = centre_->calls("getDownloadingTaskNumber:");
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_FALSE(reads[0].mainThread);
    // The awake check runs on the main thread, before the read.
    const auto awake = centre_->calls("getWaitingRuningTaskNumber:");
    ASSERT_EQ(awake.size(), 1u);
    EXPECT_TRUE(awake[0].mainThread);
    EXPECT_EQ(localBadgeText(), "3");
    ASSERT_TRUE(ui_->badgeTimer());
    EXPECT_EQ(ui_->badgeTimer()->timeInterval(), 10.0);
}

TEST_F(BadgeTicker, ACountDroppingToZeroStopsTheTickerAndLetsTheScreenSleep) {
    centre_->downloading = 2;
    centre_->running = 1;
    tick();
    ASSERT_TRUE(ui_->badgeTimer());
    EXPECT_TRUE(idleTimerOff());
    EXPECT_EQ(localBadgeText(), "2");
    // The timer's next tick 10 s later finds none.
    centre_->downloading = 0;
    centre_->running = 0;
    advance(9.9);
    EXPECT_EQ(localBadgeText(), "2");
    advance(0.2);
    EXPECT_EQ(localBadgeText(), "hidden");
    EXPECT_FALSE(ui_->badgeTimer());
    EXPECT_FALSE(idleTimerOff());
}

TEST_F(BadgeTicker, TheAwakeTimeEndsAfterTwoMinutesUnlessAVideoOrMusicPlays) {
    struct Row {
        bool video, music, sleepsAfter;
    };
    const Row rows[] = {{false, false, true}, {true, false, false}, {false, true, false}};
    for (const Row &row : rows) {
        SCOPED_TRACE(testing::Message() << "video " << row.video << " music " << row.music);
        app().setIdleTimerDisabled(false);
        player_->playing = false;
        ui_->setBIsLocalMusicPlaying(false);
        centre_->running = 2;
        tick();
        EXPECT_TRUE(idleTimerOff());
        centre_->running = 0;
        player_->playing = row.video;
        ui_->setBIsLocalMusicPlaying(row.music);
        advance(119.5);
        EXPECT_TRUE(idleTimerOff());
        advance(1);
        EXPECT_EQ(!idleTimerOff(), row.sleepsAfter);
    }
}

TEST_F(BadgeTicker, TicksWhilePlayingLeaveTheBadgeButKeepTheScreenAwake) {
    centre_->downloading = 3;
    tick();
    ASSERT_EQ(localBadgeText(), "3");
    player_->playing = true;
    centre_->downloading = 8;
    centre_->running = 1;
    centre_->clearCalls();
    advance(10.1);
    EXPECT_EQ(localBadgeText(), "3");
    EXPECT_TRUE(centre_->calls("getDownloadingTaskNumber:").empty());
    EXPECT_TRUE(idleTimerOff());
    // The extension runs from each tick: 120 s after the last one.
    centre_->running = 0;
    player_->playing = false;
    ui_->stopUpdateMovieBadgeNumber();
    advance(119);
    EXPECT_TRUE(idleTimerOff());
    advance(1.5);
    EXPECT_FALSE(idleTimerOff());
}

TEST_F(BadgeTicker, AddingTasksStopsTheTickerAndTheirEndRestartsItOnTheNextTurn) {
    centre_->downloading = 2;
    tick();
    ASSERT_TRUE(ui_->badgeTimer());
    post("adtban");
    EXPECT_FALSE(ui_->badgeTimer());
    EXPECT_FALSE(ui_->bNeedCheckLocalTask());
    // The local logic's answer does not start it while tasks are added.
    ui_->rspUpdateLocalTaskNumber(Value(5u));
    EXPECT_FALSE(ui_->badgeTimer());

    centre_->downloading = 0;
    platform::NotificationCenter::defaultCenter().post("adtean");
    EXPECT_TRUE(ui_->bNeedCheckLocalTask());
    EXPECT_FALSE(ui_->badgeTimer()); // on the next turn of the run loop
    driver_->runUntilIdle();
    ASSERT_TRUE(ui_->badgeTimer()); // whatever the count
    centre_->downloading = 4;
    advance(9.9);
    EXPECT_EQ(localBadgeText(), "2");
    advance(0.2);
    EXPECT_EQ(localBadgeText(), "4");
}

TEST_F(BadgeTicker, TheShareBadgeFollowsTheHostCount) {
    post("updateShareHostNumber", Value(3));
    ASSERT_TRUE(root()->shareBadge());
    EXPECT_FALSE(root()->shareBadge()->isHidden());
    EXPECT_EQ(root()->shareBadge()->titleForState(platform::kControlStateNormal), "3");
    post("hideShareHostNumber");
    EXPECT_TRUE(root()->shareBadge()->isHidden());
    EXPECT_EQ(root()->shareBadgeNumber(), -1);
}

// Adding tasks cancels the layer's own badge refresh and awake end only: a
// pending abroad page still gives the window its touches back and shows.
TEST_F(BadgeTicker, AddingTasksKeepsAPendingAbroadPage) {
    centre_->running = 1;
    tick();
    ASSERT_TRUE(idleTimerOff());
    ui_->rspGotAbroadURL(Value(std::string("http://127.0.0.1:9/abroad.html")));
    EXPECT_FALSE(ui_->window()->isUserInteractionEnabled());
    advance(0.3);
    post("adtban");
    advance(1);
    EXPECT_TRUE(ui_->window()->isUserInteractionEnabled());
    auto page = std::dynamic_pointer_cast<CVWebViewController>(root()->presentedViewController());
    ASSERT_TRUE(page);
    EXPECT_EQ(page->rootURL(), "http://127.0.0.1:9/abroad.html");
    // The awake end was cancelled with the badge refresh.
    centre_->running = 0;
    advance(130);
    EXPECT_TRUE(idleTimerOff());
}

// ---- the re-activation poster ----

class ReactivationPoster : public BadgeTicker {
protected:
    ReactivationPoster() {
        before = [this] { centre_->appInfo = Value(Array{Value(3), Value(5)}); };
    }
    // The poster module's launch advertisement: a picture of its own, shown
    // again on activation, held for hold seconds.
    Value advertisement(int hold, bool interval = true) const {
        const std::string path = pictureFile("ad_again");
        const std::string later = std::to_string(
            static_cast<int64_t>((platform::Date::now().timeIntervalSince1970() + 86400) * 1000));
        return Value(Array{Value(1), Value("http://127.0.0.1:9/ad/summer"), Value("夏季片单"), Value(0), Value(""),
                           Value(""), Value(""), Value(path), Value(""), Value(""), Value(""), Value(hold),
                           Value(interval), Value(600), Value(later)});
    }
    // Background for seconds, then back in the foreground (app states 3, 2).
    void awayFor(double seconds) {
        ui_->onAppStateChanged(Value(3));
        advance(seconds);
        ui_->onAppStateChanged(Value(2));
        driver_->runUntilIdle();
    }
    // The advertisement arrives for the poster being prepared.
    void advertisementArrives(int hold, bool interval = true) {
        ASSERT_TRUE(ui_->ctrlPoster());
        ui_->ctrlPoster()->rspGotLaunchPosterAds(advertisement(hold, interval));
        driver_->runUntilIdle();
    }
};

TEST_F(ReactivationPoster, HalfAnHourAwayAsksForTheAdvertisement) {
    struct Row {
        double seconds;
        bool asked;
    };
    for (const Row &row : {Row{1799, false}, Row{1800, true}}) {
        SCOPED_TRACE(row.seconds);
        centre_->clearCalls();
        awayFor(row.seconds);
        ASSERT_TRUE(ui_->ctrlPoster());
        EXPECT_EQ(ui_->ctrlPoster()->fetchedAdsWhenForground(), row.asked);
        EXPECT_EQ(centre_->calls("reqLaunchPosterAds").size(), row.asked ? 1u : 0u);
        EXPECT_EQ(ui_->ctrlPoster()->isViewLoaded(), row.asked);
        // Without an advertisement the poster goes after the fetch time
        // (whole seconds keep the next row's half hour exact).
        advance(6);
        EXPECT_FALSE(ui_->ctrlPoster());
    }
}

TEST_F(ReactivationPoster, ReturningWhileAVideoPlaysPreparesNothing) {
    centre_->clearCalls(); // (the launch poster asked at its start)
    player_->playing = true;
    awayFor(3600);
    EXPECT_FALSE(ui_->ctrlPoster());
    EXPECT_TRUE(centre_->calls("reqLaunchPosterAds").empty());
    EXPECT_FALSE(ui_->showLoadingPosterAfterFetchedAds());
}

TEST_F(ReactivationPoster, TheAdvertisementShowsAndLeavesAfterItsHold) {
    awayFor(1800);
    advertisementArrives(4);
    auto poster = ui_->ctrlPoster();
    ASSERT_TRUE(poster);
    EXPECT_EQ(root()->presentedViewController(), std::static_pointer_cast<platform::ViewController>(poster));
    EXPECT_TRUE(poster->showLoadingPosterWhenActivieApp());
    EXPECT_EQ(poster->holdSeconds(), 4);
    // The hold replaces the fetch time.
    advance(3.9);
    EXPECT_EQ(root()->presentedViewController(), std::static_pointer_cast<platform::ViewController>(poster));
    advance(0.2);
    EXPECT_FALSE(root()->presentedViewController());
    EXPECT_FALSE(ui_->ctrlPoster());
    EXPECT_FALSE(poster->isViewLoaded());
}

TEST_F(ReactivationPoster, AnAdvertisementStillShowingAtTheHoldsEndEndsItself) {
    awayFor(1800);
    advertisementArrives(2);
    auto poster = ui_->ctrlPoster();
    ASSERT_TRUE(poster);
    poster->setLaunchAdShowing(true); // its page is open
    advance(2.1);
    EXPECT_EQ(ui_->ctrlPoster(), poster);
    EXPECT_TRUE(poster->isEndShowingPoster());
    EXPECT_EQ(root()->presentedViewController(), std::static_pointer_cast<platform::ViewController>(poster));
}

TEST_F(ReactivationPoster, ThePosterIsRefusedWhenItCannotShow) {
    struct Row {
        std::string what;
        std::function<void()> arrange;
    };
    std::shared_ptr<MoreViewController> sheet;
    const Row rows[] = {
        {"no poster", [&] { ui_->removeLoadingPoster(); }},
        {"a video plays", [&] { player_->playing = true; }},
        {"a page is presented", [&] {
             sheet = std::make_shared<MoreViewController>();
             root()->presentModalViewController(sheet, false);
         }},
        {"shown within the last 5 s", [&] {
             ASSERT_TRUE(ui_->showLoadingPosterAfterFetchedAds());
             ui_->removeLoadingPoster();
             ui_->onAppStateChanged(Value(2));
             driver_->runUntilIdle();
             ui_->ctrlPoster()->loadLaunchAds(advertisement(3));
         }},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        awayFor(1800);
        ASSERT_TRUE(ui_->ctrlPoster());
        // The advertisement is read but not yet shown.
        ui_->ctrlPoster()->loadLaunchAds(advertisement(3));
        row.arrange();
        const auto presentedBefore = root()->presentedViewController();
        EXPECT_FALSE(ui_->showLoadingPosterAfterFetchedAds());
        EXPECT_EQ(root()->presentedViewController(), presentedBefore);
        // Tidy up for the next row.
        player_->playing = false;
        if (sheet) {
            root()->dismissModalViewControllerAnimated(false);
            sheet.reset();
        }
        ui_->removeLoadingPoster();
        advance(10);
    }
}

} // namespace
