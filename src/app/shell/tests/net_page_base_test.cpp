// The self-refreshing page base: when refreshIfNeed reloads a page (state,
// age against the interval, the clock set back), what it stores, and the
// return-to-foreground rule (a loaded view, no video playing).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/shell/CVNetViewController.h"
#include "app/shell/tests/shell_recorders.h"
#include "app/shell/tests/unlaunched_shell.h"
#include "logic/LMProtoCenter.h"
#include "platform/foundation/date.h"
#include "platform/foundation/notification_center.h"
#include "platform/ui/application.h"

namespace {

using platform::Date;

// A page that loads as the subclasses do: refresh sends its requests and
// marks the page loading.
class LoadingNetPage : public CVNetViewController {
public:
    int refreshes = 0;
    void refresh() override {
        ++refreshes;
        setState(1);
    }
};

constexpr double kNetPageStart = 1700000000; // a fixed wall time for the cases

class NetPageBase : public shell_test::UnlaunchedShell<shell_test::RecordingPlayerLayer> {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(startShell("lumo_netpage_", std::make_shared<LMProtoCenter>()));
        player_ = std::make_shared<shell_test::RecordingPlayerLayer>();
        delegate_->setObjPlayerLayer(player_);
    }
    static void at(double offset) { Date::setNow(Date::fromTimeIntervalSince1970(kNetPageStart + offset)); }
};

// Each case: a page refreshed once at the start (so loaded with a
// timestamp), then given a state and an interval, asked again at an offset.
struct RefreshCase {
    const char *what;
    int32_t state;
    double interval;
    double askedAt; // seconds after the first refresh
    bool refreshes;
};

TEST_F(NetPageBase, RefreshIfNeedFollowsStateAgeAndClock) {
    const std::vector<RefreshCase> cases = {
        {"loaded, 1799 s old", 2, 1800, 1799, false},
        {"loaded, exactly 1800 s old", 2, 1800, 1800, true},
        {"loaded, clock set back before the last refresh", 2, 1800, -10, true},
        {"failed load a second later", 0, 1800, 1, true},
        {"loaded with no interval set", 2, 0, 0, true},
        {"loading, even when long due", 1, 1800, 100000, false},
    };
    for (const RefreshCase &c : cases) {
        auto page = std::make_shared<LoadingNetPage>();
        page->setRefreshInterval(c.interval);
        at(0);
        ASSERT_TRUE(page->refreshIfNeed()) << c.what;
        ASSERT_EQ(page->timestamp(), kNetPageStart) << c.what;
        page->setState(c.state);
        at(c.askedAt);
        EXPECT_EQ(page->refreshIfNeed(), c.refreshes) << c.what;
        EXPECT_EQ(page->refreshes, c.refreshes ? 2 : 1) << c.what;
        // The time is stored only when a refresh started.
        EXPECT_EQ(page->timestamp(), kNetPageStart + (c.refreshes ? c.askedAt : 0)) << c.what;
    }
}

TEST_F(NetPageBase, ANewPageRefreshesAndStoresTheTimeBeforeItsRefreshRuns) {
    struct TimedPage : CVNetViewController {
        double seen = -1;
        void refresh() override { seen = timestamp(); }
    };
    auto page = std::make_shared<TimedPage>();
    EXPECT_EQ(page->state(), 0);
    EXPECT_EQ(page->timestamp(), 0);
    EXPECT_EQ(page->refreshInterval(), 0);
    at(42);
    EXPECT_TRUE(page->refreshIfNeed());
    EXPECT_EQ(page->seen, kNetPageStart + 42);
}

TEST_F(NetPageBase, APageWithoutItsOwnRefreshIsMarkedLoadedByEachRefresh) {
    auto page = std::make_shared<CVNetViewController>();
    page->setRefreshInterval(1800);
    at(0);
    EXPECT_TRUE(page->refreshIfNeed());
    EXPECT_EQ(page->state(), 2);
    at(5);
    EXPECT_FALSE(page->refreshIfNeed());
    page->setState(0);
    EXPECT_TRUE(page->refreshIfNeed());
    EXPECT_EQ(page->state(), 2);
}

TEST_F(NetPageBase, TheForegroundRefreshesOnlyALoadedPageWhileNoVideoPlays) {
    auto &centre = platform::NotificationCenter::defaultCenter();
    auto foreground = [&] { centre.post(platform::kApplicationWillEnterForegroundNotification); };

    // A page whose view never loaded does not listen and is not refreshed
    // even when asked directly.
    auto unloaded = std::make_shared<LoadingNetPage>();
    at(0);
    foreground();
    unloaded->appWillEnterForeground();
    EXPECT_EQ(unloaded->refreshes, 0);

    auto page = std::make_shared<LoadingNetPage>();
    page->view(); // loads: starts observing
    foreground();
    EXPECT_EQ(page->refreshes, 1);
    page->setState(0);

    // A playing video stops it, and nothing is remembered for later.
    player_->playing = true;
    foreground();
    EXPECT_EQ(page->refreshes, 1);
    player_->playing = false;
    driver_->runUntilIdle();
    EXPECT_EQ(page->refreshes, 1);
    foreground();
    EXPECT_EQ(page->refreshes, 2);

    // A view loaded twice still observes once.
    page->setState(0);
    page->viewDidLoad();
    foreground();
    EXPECT_EQ(page->refreshes, 3);
}

} // namespace
