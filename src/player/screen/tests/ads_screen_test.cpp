// The player screen's advertising, headless on the manual clock with the
// screen's real player control (type-8 requests load nothing, so the
// answers are given by hand): the countdown bar through the play answers,
// pauses, stalls and the application's states; the closes of the
// advertising views; the bar's place in the small window; the pause
// advertisement against the demo catalogue's pause list on loopback; and
// the click-through address.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/service_hosts.h"
#include "platform/media/media_driver.h"
#include "platform/media/os_services.h"
#include "platform/ui/driver.h"
#include "player/control/UserPropertyList.h"
#include "player/screen/LumoPlayerController.h"
#include "player/screen/LumoPlayerViewController.h"
#include "player/screen/tests/screen_support.h"
#include "service/Player/LMDataPlayer.h"
#include "service/Player/LMLogicPlayer.h"
#include "test_support/catalogue_fake.h"

using namespace platform;

namespace {

class AdsHost : public Object, public LumoPlayerDelegate {
    PLATFORM_DECLARE_CLASS(AdsHost)
public:
    static void Declare() {
        static const bool once = [] {
            staticClass().declare("playerVideoEnd:");
            return true;
        }();
        (void)once;
    }
    void playerVideoEnd(const Value &) override {}
};
PLATFORM_DEFINE_CLASS(AdsHost, Object)

class AdsScreenTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        fake_ = new catalogue_test::CatalogueFake;
        started_ = fake_->start("", {});
    }
    static void TearDownTestSuite() {
        delete fake_;
        fake_ = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(started_);
        player_screen_test::prepareProcess();
        AdsHost::Declare();
        ASSERT_TRUE(fake_->reset());
        setServiceHost(ServiceHostKind::AdList, "127.0.0.1:" + std::to_string(fake_->port()));
        media.setNetwork("wlan0");
        driver.window()->setRootViewController(root);
        driver.window()->makeKeyAndVisible();
        logic->setPlayerData(std::make_shared<LMDataPlayer>());
        setting_set_str_value("", "PlayerShowCloseView", "iLumoSetting.xml");
    }
    void TearDown() override {
        if (auto s = player->screen()) s->reqForceClose();
        player.reset();
        fake_->reset();
        driver.runUntilIdle();
        driver.advance(1);
    }
    std::shared_ptr<LumoPlayerViewController> open() {
        player->initWithParams(Value(Array{Value(8)}));
        player->setPlayerLogic(logic);
        player->setDelegate(host);
        player->loadPlugin(std::make_shared<LumoPlayerPlugin>());
        auto screen = player->screen();
        root->presentModalViewController(screen, false);
        driver.runUntilIdle();
        return screen;
    }
    // The answers of a loaded advertisement (type 1) or title (0).
    static void loaded(LumoPlayerViewController &s, int payType) {
        s.rspPlayType(Value(payType));
        s.rspLoadResult(Value(Array{Value(0), Value(std::string())}));
        s.rspPlayResult(Value(0));
    }
    // Waits (real time, the manual clock following) until done, at most 20 s.
    bool waitFor(const std::function<bool()> &done) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < end) {
            driver.runUntilIdle(1);
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            driver.advance(0.01);
        }
        return done();
    }
    // The screen of an online title (type 0) that plays, ready for a pause
    // advertisement.
    std::shared_ptr<LumoPlayerViewController> onlineTitle() {
        auto s = open();
        s->setMovieType(0);
        loaded(*s, 0);
        return s;
    }
    static std::string demo(const std::string &path) {
        return "http://127.0.0.1:" + std::to_string(fake_->port()) + path;
    }

    Driver driver;
    MediaDriver media{driver};
    std::shared_ptr<ViewController> root = std::make_shared<ViewController>();
    std::shared_ptr<AdsHost> host = std::make_shared<AdsHost>();
    std::shared_ptr<LumoPlayerController> player = std::make_shared<LumoPlayerController>();
    std::shared_ptr<LMLogicPlayer> logic = std::make_shared<LMLogicPlayer>();
    static catalogue_test::CatalogueFake *fake_;
    static bool started_;
};
catalogue_test::CatalogueFake *AdsScreenTest::fake_ = nullptr;
bool AdsScreenTest::started_ = false;

} // namespace

// ---- the countdown bar ----

TEST_F(AdsScreenTest, TheBarIsHiddenAtLoadWithTheScreenAsDelegateAndItsLayoutFrameKept) {
    auto s = open();
    ASSERT_TRUE(s->lumoAdsPromptView);
    EXPECT_TRUE(s->lumoAdsPromptView->isHidden());
    EXPECT_EQ(s->lumoAdsPromptView->delegate(), s);
    EXPECT_EQ(s->adBigFrame(), (Rect{352, 104, 320, 32}));
}

TEST_F(AdsScreenTest, AdvertisingShowsTheBarHoldsTheSlidersAndTheTitleHidesIt) {
    auto s = open();
    s->setMovieType(0);
    auto bar = s->lumoAdsPromptView;
    s->rspPlayType(Value(1));
    s->rspLoadResult(Value(Array{Value(0), Value(std::string())}));
    EXPECT_TRUE(bar->isHidden()); // hidden on load
    s->rspPlayResult(Value(0));
    EXPECT_FALSE(bar->isHidden());
    EXPECT_TRUE(s->isPlayingAds());
    EXPECT_FALSE(bar->bPause());
    // Player control has no advertisement list here: its counts are 0.
    EXPECT_EQ(s->timeLabel->text(), "00:00:00/00:00:00");
    EXPECT_EQ(s->lumoProgressSlider->value(), 0);
    EXPECT_EQ(s->lumoProgressSliderSW->value(), 0);

    // Pauses and stalls hold the countdown; playing and the stall's end let
    // it go on.
    const struct {
        const char *what;
        std::function<void()> act;
        bool paused;
    } steps[] = {
        {"pause answer", [&] { s->rspPauseResult(Value(0)); }, true},
        {"play answer again", [&] { s->rspPlayResult(Value(0)); }, false},
        {"stall", [&] { s->rspPlayerBufferringState(Value(1)); }, true},
        {"stall ends", [&] { s->rspPlayerBufferringState(Value(0)); }, false},
        {"resign active", [&] { driver.resignActive(); }, true},
        {"become active", [&] { driver.becomeActive(); }, false},
    };
    for (const auto &st : steps) {
        SCOPED_TRACE(st.what);
        st.act();
        EXPECT_EQ(bar->bPause(), st.paused);
    }
    // The end of the advertisement hides the bar; the title keeps it hidden.
    s->rspEOFResult(Value(0));
    EXPECT_TRUE(bar->isHidden());
    loaded(*s, 0);
    EXPECT_TRUE(bar->isHidden());
    EXPECT_FALSE(s->isPlayingAds());
    // The player's end drops the bar and its delegate.
    s->reqForceClose();
    EXPECT_FALSE(s->lumoAdsPromptView);
    EXPECT_FALSE(bar->delegate());
}

TEST_F(AdsScreenTest, AClosedAdvertiserPageLetsTheCountdownGoOn) {
    auto s = open();
    s->setMovieType(0);
    loaded(*s, 1);
    // A page over the advertisement (as a tap on a page link opens it).
    auto page = std::make_shared<LumoVideoAdsViewController>();
    page->setUrl("about:blank");
    page->setLumoDelegate(s);
    s->view()->addSubview(page->view());
    // Not through the tap (its link comes from player control's list), so
    // the page is closed through its button with the screen listening.
    s->lumoAdsPromptView->setBPause(true);
    page->onCloseBtnClick(Value());
    EXPECT_FALSE(s->lumoAdsPromptView->bPause()); // a closed page lets it go on
    EXPECT_FALSE(page->view()->superview());
}

TEST_F(AdsScreenTest, ClosesAreTakenByTheKindOfTheirSender) {
    auto s = open();
    s->setMovieType(0);
    loaded(*s, 1);
    s->doPause();
    EXPECT_FALSE(s->isPlaying());
    // An advertiser's page: countdown on, playback on.
    s->lumoAdsPromptView->setBPause(true);
    s->viewControllerDidClose(Value(std::static_pointer_cast<Object>(std::make_shared<LumoAd_Small>())));
    EXPECT_FALSE(s->lumoAdsPromptView->bPause());
    EXPECT_TRUE(s->isPlaying());
    EXPECT_FALSE(s->adsViewController());
    EXPECT_FALSE(s->adsViewSmallCtrl());
    // Anything else: nothing.
    s->doPause();
    s->viewControllerDidClose(Value(std::static_pointer_cast<Object>(std::make_shared<View>())));
    EXPECT_FALSE(s->isPlaying());
}

TEST_F(AdsScreenTest, InTheSmallWindowTheBarMovesLeftOfTheMiddleAndUp) {
    auto s = open();
    auto bar = s->lumoAdsPromptView;
    // Hidden: nothing moves.
    s->isInSmallMode = true;
    s->view()->setFrame({0, 67, 660, 372});
    s->adjustAdPromptViewSize();
    EXPECT_EQ(bar->frame(), (Rect{352, 104, 320, 32}));
    bar->setHidden(false);
    s->adjustAdPromptViewSize();
    EXPECT_EQ(bar->frame(), (Rect{660.0f / 2 - 160, 84, 320, 32}));
    s->isInSmallMode = false;
    s->view()->setFrame({0, 0, 1024, 768});
    s->adjustAdPromptViewSize();
    EXPECT_EQ(bar->frame(), s->adBigFrame());
}

// ---- the pause advertisement ----

TEST_F(AdsScreenTest, NoPauseAdvertisementOutsideAPlayingOnlineTitle) {
    const struct {
        const char *why;
        std::function<void(LumoPlayerViewController &)> set;
    } rows[] = {
        {"a download task (type 4)", [](LumoPlayerViewController &s) { s.setMovieType(4); }},
        {"an advertisement plays", [](LumoPlayerViewController &s) { s.rspPlayType(Value(1)); }},
        {"skipping is on", [](LumoPlayerViewController &s) { s.doConfigureSettings(4, true); }},
        {"the network is down", [this](LumoPlayerViewController &) {
             media.setNetwork("");
             driver.runUntilIdle();
         }},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.why);
        auto s = onlineTitle();
        r.set(*s);
        s->addAdsPauseViewController();
        EXPECT_FALSE(s->adsPauseViewController());
        driver.runUntilIdle();
        EXPECT_EQ(fake_->hits("/adlistrequest"), 0);
        s->reqForceClose();
        player = std::make_shared<LumoPlayerController>();
        root->dismissModalViewControllerAnimated(false);
        media.setNetwork("wlan0");
        driver.runUntilIdle();
    }
}

TEST_F(AdsScreenTest, ThePauseListShowsItsPageATapEnlargesItAndTheAdvertisersPageFadesTheMaskAway) {
    auto s = onlineTitle();
    s->addAdsPauseViewController();
    auto ad = s->adsPauseViewController();
    ASSERT_TRUE(ad);
    EXPECT_EQ(ad->lumoDelegate(), s);
    EXPECT_EQ(ad->view()->superview(), s->view());
    EXPECT_TRUE(ad->view()->isHidden()); // until its page has come
    // The list's address: the position, the pause flag, the peer and the title.
    ASSERT_TRUE(waitFor([&] { return ad->pageCount() == 1; }));
    const auto asked = fake_->requests("/adlistrequest");
    ASSERT_EQ(asked.size(), 1u);
    const Value params = s->playerAdapter() ? playerAdapterCallFunc("getPauseAdsParams:", Value(), s->playerAdapter())
                                            : Value();
    EXPECT_EQ(asked[0].path, "/adlistrequest?positionid=1649&ipadpause=1&pid=" + params.at(0).stringValue() +
                                 "&movieid=" + params.at(1).stringValue());
    // The list redirected to its page: two loads, one page, shown centred.
    EXPECT_EQ(ad->requestCount(), 2);
    EXPECT_FALSE(ad->view()->isHidden());
    EXPECT_EQ(ad->view()->frame(), (Rect{312, 234, 400, 300}));
    ASSERT_TRUE(ad->maskView);
    EXPECT_EQ(ad->maskView->alpha(), 0);
    const auto &subs = ad->view()->subviews();
    ASSERT_GE(subs.size(), 2u);
    EXPECT_EQ(subs[subs.size() - 2], ad->maskView); // just below the close button
    EXPECT_EQ(subs.back(), ad->closeButton);

    // A tap on the advertisement's link: the panel grows white, the close
    // button goes to its top right, the web view follows the link (whose
    // page is held until the grown panel has been seen).
    Json::Value hold;
    hold["hold"] = true;
    ASSERT_TRUE(fake_->knob("/web/ad_page.html", hold));
    auto view = ad->browser->pageView();
    ASSERT_TRUE(view);
    auto link = view->frameOfLink("Pause");
    ASSERT_TRUE(link);
    const Rect r = view->convertRectTo(*link, nullptr);
    driver.tap({r.midX(), r.midY()});
    driver.runUntilIdle();
    EXPECT_EQ(ad->view()->frame(), (Rect{32, 64, 960, 640}));
    EXPECT_EQ(ad->maskView->alpha(), 1);
    EXPECT_EQ(ad->maskView->frame(), (Rect{0, 0, 960, 640}));
    EXPECT_EQ(ad->closeButton->frame(), (Rect{960 + 1 - 40, 0, 40, 40}));
    EXPECT_EQ(ad->pageCount(), 1);
    ASSERT_TRUE(fake_->release("/web/ad_page.html"));
    ASSERT_TRUE(waitFor([&] { return ad->pageCount() == 2; }));
    EXPECT_EQ(fake_->hits("/web/ad_page.html"), 1);
    EXPECT_TRUE(ad->maskView->layer().hasAnimations());
    driver.advance(1.1);
    EXPECT_EQ(ad->maskView->alpha(), 0);
    // A second tap changes nothing.
    ad->handleSingleTapTest(Value());
    driver.runUntilIdle();
    EXPECT_EQ(ad->view()->frame(), (Rect{32, 64, 960, 640}));
    EXPECT_EQ(ad->maskView->alpha(), 0);
    // The title plays again: the advertisement goes.
    s->doPlay();
    EXPECT_FALSE(s->adsPauseViewController());
    EXPECT_FALSE(ad->view()->superview());
}

TEST_F(AdsScreenTest, APauseListThatIsItsOwnPageGoesSilently) {
    Json::Value page;
    page["reply"] = "<html><body><p>no advertisement</p></body></html>";
    ASSERT_TRUE(fake_->knob("positionid=1649", page));
    auto s = onlineTitle();
    s->addAdsPauseViewController();
    auto ad = s->adsPauseViewController();
    ASSERT_TRUE(ad);
    ASSERT_TRUE(waitFor([&] { return ad->pageCount() == 1; }));
    EXPECT_EQ(ad->requestCount(), 1);
    EXPECT_FALSE(ad->view()->superview());
    EXPECT_TRUE(ad->view()->isHidden()); // never shown
    EXPECT_EQ(s->adsPauseViewController(), ad); // the screen was not told
}

TEST_F(AdsScreenTest, AFailureOnTheFirstPageEndsTheAdvertisementOnlyWithAtMostTwoLoads) {
    const struct {
        int loads;
        bool removed;
    } rows[] = {{2, true}, {3, false}};
    Json::Value hold;
    hold["hold"] = true;
    for (const auto &r : rows) {
        SCOPED_TRACE(r.loads);
        ASSERT_TRUE(fake_->knob("positionid=1649", hold)); // the real load waits
        auto s = onlineTitle();
        s->addAdsPauseViewController();
        auto ad = s->adsPauseViewController();
        ASSERT_TRUE(ad);
        EXPECT_EQ(ad->requestCount(), 1);
        // The web view's events as a list that redirected (and, for three,
        // whose advertiser's page began) and then failed.
        auto &web = *ad->browser;
        for (int i = 1; i < r.loads; ++i)
            EXPECT_TRUE(ad->webView_shouldStartLoadWithRequest_navigationType(web, URLRequest(demo("/x")), 5));
        if (r.loads == 2) ad->webViewDidFinishLoad(web);
        else {
            // The first page arrived after the second load; the third began.
            ad->setPageCount(0);
            ad->webViewDidFinishLoad(web);
        }
        EXPECT_EQ(ad->pageCount(), 1);
        EXPECT_FALSE(ad->view()->isHidden());
        ad->webView_didFailLoadWithError(web, Error("NSURLErrorDomain", -1004));
        EXPECT_EQ(!ad->view()->superview(), r.removed);
        EXPECT_EQ(!s->adsPauseViewController(), r.removed); // told: the screen drops it
        s->reqForceClose();
        player = std::make_shared<LumoPlayerController>();
        root->dismissModalViewControllerAnimated(false);
        ASSERT_TRUE(fake_->reset());
        driver.runUntilIdle();
    }
}

TEST_F(AdsScreenTest, TheCloseButtonNeitherEnlargesNorCountsAsATapAndTellsTheScreen) {
    auto s = onlineTitle();
    s->addAdsPauseViewController();
    auto ad = s->adsPauseViewController();
    ASSERT_TRUE(ad);
    ASSERT_TRUE(waitFor([&] { return ad->pageCount() == 1; }));
    driver.tap(*ad->closeButton);
    driver.runUntilIdle();
    EXPECT_FALSE(ad->view()->superview());
    EXPECT_EQ(ad->view()->frame().size, (Size{400, 300}));
    EXPECT_EQ(ad->maskView->alpha(), 0);
    EXPECT_FALSE(s->adsPauseViewController());
}

TEST_F(AdsScreenTest, ThePauseButtonAndTheSidePanelsRebuildRemoveThePauseAdvertisement) {
    const struct {
        const char *what;
        std::function<void(LumoPlayerViewController &)> act;
    } rows[] = {
        {"pause button", [](LumoPlayerViewController &s) { s.pause(Value()); }},
        {"side panel rebuilds", [](LumoPlayerViewController &s) { s.onTabbarTouched(Value()); }},
        {"play answer", [](LumoPlayerViewController &s) { s.rspPlayResult(Value(0)); }},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        auto s = onlineTitle();
        s->addAdsPauseViewController();
        auto ad = s->adsPauseViewController();
        ASSERT_TRUE(ad);
        r.act(*s);
        EXPECT_FALSE(s->adsPauseViewController());
        EXPECT_FALSE(ad->view()->superview());
        s->reqForceClose();
        player = std::make_shared<LumoPlayerController>();
        root->dismissModalViewControllerAnimated(false);
        driver.runUntilIdle();
    }
}

// ---- the click-through address ----

TEST(AdsRedirect, TheIdentifierGoesIntoTheLocationValueAndNothingElseChanges) {
    const std::string id = advertisingIdentifier();
    ASSERT_FALSE(id.empty());
    const struct {
        const char *why;
        std::string in, out;
    } rows[] = {
        {"escaped [IDFA] and a further key",
         "http://t.example/c?location=https%3A%2F%2Fa.example%2Fland%3Fidfa%3D%5BIDFA%5D%26s%3D1&k=v",
         "http://t.example/c?location=https%3A%2F%2Fa.example%2Fland%3Fidfa%3D" + id + "%26s%3D1&k=v"},
        {"a raw [IDFA] at the end of the address", "http://t.example/c?x=1&location=id[IDFA]",
         "http://t.example/c?x=1&location=id" + id},
        {"no [IDFA]", "http://t.example/c?location=https%3A%2F%2Fa.example%2F%3Fq%3D1&k=v",
         "http://t.example/c?location=https%3A%2F%2Fa.example%2F%3Fq%3D1&k=v"},
        {"location= last", "http://t.example/c?k=v&location=", "http://t.example/c?k=v&location="},
        {"no location=", "http://t.example/c?k=%5BIDFA%5D", "http://t.example/c?k=%5BIDFA%5D"},
        {"a value that does not decode", "http://t.example/c?location=%E0%5BIDFA%5D&k=v",
         "http://t.example/c?location=%E0%5BIDFA%5D&k=v"},
        {"only the first [IDFA]", "http://t.example/c?location=%5BIDFA%5D%5BIDFA%5D",
         "http://t.example/c?location=" + id + "%5BIDFA%5D"},
        {"the value's reserved characters escaped", "http://t.example/c?location=a%20b%21%28%29[IDFA]&K=V",
         "http://t.example/c?location=a%20b%21()" + id + "&K=V"},
        {"empty", "", ""},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.why);
        EXPECT_EQ(LumoPlayerViewController::handleRedirectUrl(r.in), r.out);
    }
}
