// The player's advertising views, headless on the manual clock: the
// pre-roll countdown bar (its ticks, pauses, updates and the close of a run
// out total), and the advertiser's pages against the demo catalogue on
// loopback (placement, the loading indicator, the back button that follows
// the page's history, failures, the close button and its delegate).
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/environment.h"
#include "platform/ui/driver.h"
#include "player/panels/LumoAdsPromptView.h"
#include "player/panels/LumoCloseViewController.h"
#include "player/panels/LumoVideoAdsViewController.h"
#include "player/screen/LumoPlayerClasses.h"
#include "player_bundle.h"
#include "test_support/catalogue_fake.h"

using namespace platform;

namespace {

// Records the closes it hears and what sent them (it answers
// viewControllerDidClose:, also as a delayed request).
class AdsListener : public Object, public LumoViewControllerDelegate {
    PLATFORM_DECLARE_CLASS(AdsListener)
public:
    // Adds the selector on the first call and does nothing on later ones, so the SetUp of both
    // fixtures may call it before each test.
    static void Declare() {
        static const bool once = [] {
            staticClass().add("viewControllerDidClose:", &AdsListener::viewControllerDidClose);
            return true;
        }();
        (void)once;
    }
    // The senders in order of arrival; tests compare their pointers with the bar or the page that
    // should have closed.
    std::vector<ObjectPtr> closed;
    void viewControllerDidClose(const Value &sender) override { closed.push_back(sender.objectValue()); }
};
PLATFORM_DEFINE_CLASS(AdsListener, Object)

using panels_test::usePlayerBundle;

// ---- the countdown bar ----

struct CountdownTest : ::testing::Test {
    // Made first and so destroyed last: the fixture lets go of bar and listener before the driver
    // and its clock go.
    Driver driver;
    std::shared_ptr<AdsListener> listener = std::make_shared<AdsListener>();
    std::shared_ptr<LumoAdsPromptView> bar = std::make_shared<LumoAdsPromptView>(Rect{0, 0, 320, 32});
    void SetUp() override {
        usePlayerBundle();
        AdsListener::Declare();
        bar->setDelegate(listener);
        driver.window()->addSubview(bar);
    }
    std::string text() const { return bar->leftTimeLabel()->text(); }
    // The whole text for n seconds left, so a comparison with it also checks the words around the
    // number.
    static std::string shows(int n) { return "当前广告剩余" + std::to_string(n) + "秒，登陆会员去广告"; }
    // The texts shown at once and after each of ticks seconds.
    std::vector<std::string> run(int ticks) {
        // Starts with the text on show and adds one when it differs from the last, so ticks that
        // change nothing leave no trace.
        std::vector<std::string> seen{text()};
        for (int i = 0; i < ticks; ++i) {
            driver.advance(1.0);
            if (seen.back() != text()) seen.push_back(text());
        }
        return seen;
    }
};

TEST_F(CountdownTest, TheLabelFillsTheBarCentredWhiteOnClear) {
    const auto &label = bar->leftTimeLabel();
    EXPECT_EQ(label->superview().get(), bar.get());
    // The last subview lies on top of the others.
    EXPECT_EQ(bar->subviews().back(), label);
    EXPECT_EQ(label->frame(), (Rect{0, 0, 320, 32}));
    EXPECT_EQ(label->textAlignment(), TextAlignment::Center);
    EXPECT_EQ(label->textColor(), Color::whiteColor());
    EXPECT_FALSE(bar->bPause());
    EXPECT_FALSE(bar->timerRunning());
    EXPECT_FALSE(bar->_textLabel); // the bar makes no free-text label
}

TEST_F(CountdownTest, TheTotalCountsDownUntilTheCurrentAdvertisementIsUsedUp) {
    // The bar stops when current is used up, not when total reaches 0: 12 with current 5 takes
    // five steps and ends at 7, while 15 with current 15 gets down to 0.
    const struct {
        int count, current, total;
        std::vector<int> shown;
    } rows[] = {
        {2, 5, 12, {12, 11, 10, 9, 8, 7}},
        {1, 15, 15, {15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0}},
        {1, 0, 9, {9}}, // nothing left of the current one: one text, then the bar stands
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.total);
        auto b = std::make_shared<LumoAdsPromptView>(Rect{0, 0, 320, 32});
        // text() and run() read the fixture's bar, so it is swapped for the one under test.
        bar = b;
        driver.window()->addSubview(b);
        b->updateTimeLabel(r.count, r.current, r.total);
        EXPECT_EQ(b->remainingAdsCount(), r.count);
        std::vector<std::string> want;
        for (int n : r.shown) want.push_back(shows(n));
        // Three seconds more than there are texts: for the first row nine ticks, of which the last
        // four must leave 7 standing.
        EXPECT_EQ(run(static_cast<int>(r.shown.size()) + 3), want);
        EXPECT_FALSE(b->timerRunning());
        b->removeFromSuperview();
    }
    EXPECT_TRUE(listener->closed.empty()); // none of these ran out
}

TEST_F(CountdownTest, AnUpdateWhileRunningChangesTheNumbersWithoutASecondTimer) {
    bar->updateTimeLabel(2, 5, 12);
    driver.advance(1.0);
    driver.advance(1.0);
    // 12 showed at once, then 11 and 10 after the two seconds.
    EXPECT_EQ(text(), shows(10));
    bar->updateTimeLabel(1, 3, 20);
    EXPECT_EQ(text(), shows(10)); // no tick at once
    // One step a second: a second timer would take two.
    driver.advance(1.0);
    // The first tick after the update shows the new total itself, 20; three more use up the new
    // current of 3 and end at 17.
    EXPECT_EQ(text(), shows(20));
    EXPECT_EQ(run(5), (std::vector<std::string>{shows(20), shows(19), shows(18), shows(17)}));
    EXPECT_FALSE(bar->timerRunning());
}

TEST_F(CountdownTest, APausedBarStandsStillAndGoesOnFromWhereItStood) {
    bar->updateTimeLabel(1, 10, 10);
    driver.advance(1.0);
    EXPECT_EQ(text(), shows(9));
    bar->setBPause(true);
    driver.advance(3.0);
    EXPECT_EQ(text(), shows(9));
    // count() is one ahead of the text: while 9 shows it holds 8, the number the next unpaused
    // tick puts up. The three seconds of the pause must not touch it.
    EXPECT_EQ(bar->count(), 8);
    EXPECT_TRUE(bar->timerRunning()); // the timer keeps firing
    bar->setBPause(false);
    driver.advance(1.0);
    EXPECT_EQ(text(), shows(8));
}

TEST_F(CountdownTest, ATotalBelowZeroStopsAtTheFirstTickAndAsksToClose) {
    bar->updateTimeLabel(0, 0, -1);
    EXPECT_FALSE(bar->timerRunning());
    EXPECT_EQ(text(), ""); // no new text
    // The request to close is delayed: nothing has come at 0.25 s, and it is there at 0.35 s.
    driver.advance(0.25);
    EXPECT_TRUE(listener->closed.empty());
    driver.advance(0.1);
    ASSERT_EQ(listener->closed.size(), 1u);
    EXPECT_EQ(listener->closed[0].get(), bar.get());

    // The total running out before the current advertisement: 0 shows, the
    // close follows the next tick.
    listener->closed.clear();
    auto b = std::make_shared<LumoAdsPromptView>(Rect{0, 0, 320, 32});
    b->setDelegate(listener);
    driver.window()->addSubview(b);
    // 1 shows at once and 0 after a second. The second tick finds the total run out, leaves the
    // text alone and stops the timer; the close then comes within 0.35 s.
    b->updateTimeLabel(1, 5, 1);
    driver.advance(1.0);
    EXPECT_EQ(b->leftTimeLabel()->text(), shows(0));
    driver.advance(1.0);
    EXPECT_EQ(b->leftTimeLabel()->text(), shows(0));
    EXPECT_FALSE(b->timerRunning());
    driver.advance(0.35);
    ASSERT_EQ(listener->closed.size(), 1u);
    EXPECT_EQ(listener->closed[0].get(), b.get());
}

TEST_F(CountdownTest, AReleasedBarDoesNotLiveOnAndABarWithoutDelegateAsksNobody) {
    std::weak_ptr<LumoAdsPromptView> gone;
    {
        auto b = std::make_shared<LumoAdsPromptView>(Rect{0, 0, 320, 32});
        // The bar is in no window, so b is the one owner the test gives it; a timer that held it
        // strongly would keep the weak pointer from expiring.
        b->updateTimeLabel(1, 10, 10);
        EXPECT_TRUE(b->timerRunning());
        gone = b;
    }
    // Its running countdown does not keep a released bar alive.
    EXPECT_TRUE(gone.expired());
    // Lets two seconds pass after the bar has gone, so that a tick still due would run now.
    driver.advance(2.0);
    auto other = std::make_shared<LumoAdsPromptView>(Rect{0, 0, 320, 32});
    other->updateTimeLabel(0, 0, -1); // no delegate: nothing is asked
    driver.advance(1.0);
    EXPECT_FALSE(other->timerRunning());
}

// ---- the advertiser's pages ----

class AdsPagesTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        fake_ = new catalogue_test::CatalogueFake;
        // One catalogue serves the whole suite. started_ keeps the result of the start, and SetUp
        // fails a test at once when it did not succeed.
        started_ = fake_->start("", {});
    }
    static void TearDownTestSuite() {
        delete fake_;
        fake_ = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(started_);
        usePlayerBundle();
        AdsListener::Declare();
        // The catalogue outlives the single test, so it is reset before each one; the exact count
        // of one page hit below depends on a fresh start.
        ASSERT_TRUE(fake_->reset());
        driver.window()->makeKeyAndVisible();
    }
    static std::string demo(const std::string &path) {
        return "http://127.0.0.1:" + std::to_string(fake_->port()) + path;
    }
    // Waits (real time, the manual clock following) until done, at most 20 s.
    bool waitFor(const std::function<bool()> &done) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < end) {
            // The page loads over real sockets while the interface runs on the manual clock. A
            // round therefore handles what is due, sleeps 10 ms and moves the clock by the same
            // 0.01 s.
            driver.runUntilIdle(1);
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            driver.advance(0.01);
        }
        // One last look, for a condition met during the final sleep or clock step.
        return done();
    }
    bool loaded(LumoAdsWebViewController &page) {
        // This says that loading is over, not that it went well: a refused page passes too, which
        // the failure test uses. The browser is tested first so that a page without one counts as
        // not loaded.
        return waitFor([&] { return page.browser && !page.browser->isLoading(); });
    }
    // Follows the page's link whose text begins with word, as a tap on it.
    void tapLink(LumoAdsWebViewController &page, const std::string &word) {
        auto view = page.browser->pageView();
        ASSERT_TRUE(view);
        auto frame = view->frameOfLink(word);
        ASSERT_TRUE(frame) << word;
        // A nullptr target converts to window coordinates, which the driver's tap takes; the tap
        // then goes to the middle of the link.
        const Rect r = view->convertRectTo(*frame, nullptr);
        driver.tap({r.midX(), r.midY()});
    }

    Driver driver;
    std::shared_ptr<AdsListener> listener = std::make_shared<AdsListener>();
    static catalogue_test::CatalogueFake *fake_;
    static bool started_;
};
catalogue_test::CatalogueFake *AdsPagesTest::fake_ = nullptr;
bool AdsPagesTest::started_ = false;

TEST_F(AdsPagesTest, TheFullScreenPageIsCentredShowsItsIndicatorWhileLoadingAndFollowsItsHistory) {
    auto page = std::make_shared<LumoVideoAdsViewController>();
    page->setUrl(demo("/web/ad_page.html"));
    page->setLumoDelegate(listener);
    driver.window()->addSubview(page->view());
    // Centred on the landscape screen, framed, loading with its indicator.
    EXPECT_EQ(page->view()->center(), (Point{512, 384}));
    ASSERT_TRUE(page->frameBKImageView);
    EXPECT_TRUE(page->frameBKImageView->image());
    auto indicator = page->activityIndicatorView();
    ASSERT_TRUE(indicator);
    EXPECT_EQ(indicator->frame().size, (Size{100, 100}));
    EXPECT_EQ(indicator->center(), (Point{page->view()->bounds().size.width / 2,
                                          page->view()->bounds().size.height / 2}));
    EXPECT_EQ(indicator->superview(), page->view());
    EXPECT_EQ(indicator->getTitle(), "加载中");
    EXPECT_EQ(indicator->timeout(), 0);
    ASSERT_TRUE(loaded(*page));
    EXPECT_FALSE(page->activityIndicatorView());
    EXPECT_EQ(page->browser->document().title, "广告主页面 Advertiser page");
    EXPECT_TRUE(page->backButton->isHidden()); // the first page cannot go back
    EXPECT_EQ(fake_->hits("/web/ad_page.html"), 1);

    tapLink(*page, "帮助");
    // Both conditions are needed: just after the tap the old page is still at rest, so isLoading()
    // alone could pass too soon, and the hit can be counted before the new page has finished.
    ASSERT_TRUE(waitFor([&] { return fake_->hits("/help") >= 1 && !page->browser->isLoading(); }));
    EXPECT_FALSE(page->backButton->isHidden());
    page->backButton->sendActionsForControlEvents(kControlEventTouchUpInside);
    // Again isLoading() alone could pass before the way back has begun; the hidden back button is
    // the sign that the first page is in place.
    ASSERT_TRUE(waitFor([&] { return !page->browser->isLoading() && page->backButton->isHidden(); }));

    // The close button: the view goes, then the delegate hears of the page.
    page->closeButton->sendActionsForControlEvents(kControlEventTouchUpInside);
    EXPECT_FALSE(page->view()->superview());
    ASSERT_EQ(listener->closed.size(), 1u);
    EXPECT_EQ(listener->closed[0].get(), page.get());
}

TEST_F(AdsPagesTest, AFailedPageStaysOpenWithoutItsIndicatorAndAPageWithoutDelegateOnlyGoes) {
    auto page = std::make_shared<LumoVideoAdsViewController>();
    page->setUrl("http://127.0.0.1:1/nothing"); // refused
    driver.window()->addSubview(page->view());
    ASSERT_TRUE(loaded(*page));
    EXPECT_FALSE(page->activityIndicatorView());
    EXPECT_TRUE(page->backButton->isHidden());
    EXPECT_EQ(page->view()->superview().get(), driver.window().get());
    // The handler needs no sender: called with an empty Value it takes the view away as a tap on
    // the button does.
    page->onCloseBtnClick(Value());
    EXPECT_FALSE(page->view()->superview());
    EXPECT_TRUE(listener->closed.empty());
}

TEST_F(AdsPagesTest, TheSmallPageKeepsItsLayoutFrameAndHasNoIndicator) {
    auto page = std::make_shared<LumoAd_Small>();
    page->setUrl(demo("/web/ad_page.html"));
    page->setLumoDelegate(listener);
    auto window = std::make_shared<View>(Rect{0, 67, 660, 372});
    driver.window()->addSubview(window);
    window->addSubview(page->view());
    // Centred in the 660 x 372 view: (660 - 440) / 2 = 110 and (372 - 340) / 2 = 16.
    EXPECT_EQ(page->view()->frame(), (Rect{110, 16, 440, 340}));
    EXPECT_TRUE(page->frameBKImageView->image());
    // Looked for during the load and again after it, since the full-screen page has its indicator
    // just while loading.
    EXPECT_FALSE(page->activityIndicatorView());
    ASSERT_TRUE(loaded(*page));
    EXPECT_FALSE(page->activityIndicatorView());
    EXPECT_TRUE(page->backButton->isHidden());
    tapLink(*page, "帮助");
    ASSERT_TRUE(waitFor([&] { return fake_->hits("/help") >= 1 && !page->browser->isLoading(); }));
    EXPECT_FALSE(page->backButton->isHidden());
    page->closeButton->sendActionsForControlEvents(kControlEventTouchUpInside);
    EXPECT_FALSE(page->view()->superview());
    ASSERT_EQ(listener->closed.size(), 1u);
    EXPECT_EQ(listener->closed[0].get(), page.get());
}

TEST_F(AdsPagesTest, ThePagesTurnOnlyToLandscape) {
    std::vector<std::shared_ptr<LumoAdsWebViewController>> pages{std::make_shared<LumoVideoAdsViewController>(),
                                                                 std::make_shared<LumoAd_Small>(),
                                                                 std::make_shared<LumoPauseAdsViewController>()};
    // 1 and 2 are the portrait orientations, 3 and 4 the landscape ones.
    for (const auto &p : pages)
        for (int o = 1; o <= 4; ++o) EXPECT_EQ(p->shouldAutorotateToInterfaceOrientation(o), o == 3 || o == 4);
}

} // namespace
