// The pre-roll advertising of an online title in a launched application
// against the demo service, with the real player layer, player control,
// advertising module and engine: title 1008 has two 5-s advertisements
// before it (a page link, then a link outside). The countdown bar counts
// player control's seconds, a tap on the first opens the advertiser's page
// (full screen, or the small page in the small window) and holds the
// countdown and playback until the page closes, a tap on the second hands
// its rewritten address to the opener, and the bar's close report ends the
// advertising so the title plays.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "app/shell/LMPlayerControlHelper.h"
#include "app/shell/PlayerLayer.h"
#include "platform/foundation/service_hosts.h"
#include "platform/media/media_driver.h"
#include "platform/media/os_services.h"
#include "platform/ui/application.h"
#include "player/control/PlayerAdapter.h"
#include "player/screen/LumoPlayerController.h"
#include "player/screen/LumoPlayerViewController.h"
#include "service/Player/LMDataPlayer.h"
#include "test_support/app_launch.h"

using app_test::LaunchedSuite;
using app_test::LaunchScenario;
using platform::Array;
using platform::Value;

namespace {

class PlayerAdsRoad : public LaunchedSuite {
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
        opened_ = platform::Application::sharedApplication()->openedURLs().size();
    }
    void TearDown() override {
        if (layer_ && screen()) {
            layer_->quitPlayerAnimated(false);
            world().runUntil([&] { return !layer_->bIsPlaying() && !screen(); }, 20);
        }
        world().fake().reset();
    }
    std::shared_ptr<LumoPlayerViewController> screen() const {
        return layer_->lumoPlayer() ? layer_->lumoPlayer()->screen() : nullptr;
    }
    Value ask(const char *selector) const {
        auto s = screen();
        return s ? playerAdapterCallFunc(selector, Value(), s->playerAdapter()) : Value();
    }
    // Title 1008 through its detail document, as the detail page plays it.
    void play1008() {
        auto data = std::make_shared<LMDataPlayer>();
        data->setPlayType(0);
        auto v = data->playVodInfo();
        v->setMovieID(1008);
        v->setEpisodeIndex(0);
        v->setDetailURL(world().fake().address("cat") + "/detail/1008.xml");
        v->setTitle(std::string("一分钟新闻"));
        LMPlayerControlHelper::playWithData(data, world().root());
        world().runUntil([] { return false; }, 0.2);
    }
    // The link type of the advertisement on the engine.
    int linkType() const {
        const Value a = ask("getAdRelatedUrl:");
        return a.isArray() && a.count() > 0 ? static_cast<int>(a.at(0).intValue()) : -1;
    }
    std::vector<std::string> openedSince() const {
        const auto &all = platform::Application::sharedApplication()->openedURLs();
        return std::vector<std::string>(all.begin() + static_cast<long>(opened_), all.end());
    }
    static std::string countdown(int n) { return "当前广告剩余" + std::to_string(n) + "秒，登陆会员去广告"; }

    std::shared_ptr<PlayerLayer> layer_;
    size_t opened_ = 0;
};

} // namespace

TEST_F(PlayerAdsRoad, TheCountdownThePagesTheOutsideLinkAndTheCloseReportLeadToTheTitle) {
    play1008();
    ASSERT_TRUE(screen());
    // The first advertisement plays: the bar with player control's counts.
    ASSERT_TRUE(world().runUntil([&] { auto s = screen(); return s && s->isPlayingAds(); }, 40));
    auto s = screen();
    auto bar = s->lumoAdsPromptView;
    ASSERT_TRUE(bar);
    EXPECT_FALSE(bar->isHidden());
    EXPECT_EQ(s->payType(), 1u);
    EXPECT_EQ(bar->remainingAdsCount(), 2);
    EXPECT_EQ(s->timeLabel->text(), "00:00:00/00:00:10");
    EXPECT_EQ(bar->leftTimeLabel()->text().rfind("当前广告剩余", 0), 0u);
    EXPECT_EQ(s->lumoProgressSlider->value(), 0);
    EXPECT_EQ(s->lumoProgressSliderSW->value(), 0);
    ASSERT_FALSE(world().fake().requests("/adlistrequest").empty());
    EXPECT_NE(world().fake().requests("/adlistrequest")[0].path.find("movieid=1008"), std::string::npos);
    EXPECT_GE(world().fake().hits("/ad/801.mp4"), 1);
    ASSERT_EQ(linkType(), 1);

    // A tap on it: paused, the advertiser's page over the full screen, the
    // countdown held, the controls left as they were.
    const bool controlsHidden = s->controlHidden();
    EXPECT_TRUE(s->handleSingleTapOnAdvertisement());
    EXPECT_FALSE(s->isPlaying());
    ASSERT_TRUE(s->adsViewController());
    EXPECT_FALSE(s->adsViewSmallCtrl());
    EXPECT_EQ(s->adsViewController()->view()->superview(), s->view());
    EXPECT_EQ(s->adsViewController()->url(), world().fake().address("cat") + "/web/ad_page.html");
    EXPECT_TRUE(bar->bPause());
    EXPECT_EQ(s->controlHidden(), controlsHidden);
    EXPECT_TRUE(openedSince().empty());
    const std::string held = bar->leftTimeLabel()->text();
    world().runUntil([] { return false; }, 2.0);
    EXPECT_EQ(bar->leftTimeLabel()->text(), held); // the countdown stands
    // ... also when the application becomes active again with the page open.
    driver().resignActive();
    driver().becomeActive();
    EXPECT_TRUE(bar->bPause());
    // The page asks for the link (the test's ".test" names reach the service
    // only through the runtime's resolver, not the web view's).
    auto browser = s->adsViewController()->browser;
    ASSERT_TRUE(browser);
    EXPECT_EQ(browser->request().URL(), world().fake().address("cat") + "/web/ad_page.html");
    EXPECT_TRUE(world().runUntil([&] { return !browser->isLoading(); }, 20));
    // Its close button: countdown and playback go on.
    s->adsViewController()->closeButton->sendActionsForControlEvents(platform::kControlEventTouchUpInside);
    EXPECT_FALSE(s->adsViewController());
    EXPECT_FALSE(bar->bPause());
    EXPECT_TRUE(s->isPlaying());

    // In the small window the same tap opens the small page.
    s->isInSmallMode = true;
    EXPECT_TRUE(s->handleSingleTapOnAdvertisement());
    ASSERT_TRUE(s->adsViewSmallCtrl());
    EXPECT_FALSE(s->adsViewController());
    EXPECT_TRUE(bar->bPause());
    s->adsViewSmallCtrl()->onCloseBtnClick(Value());
    EXPECT_FALSE(s->adsViewSmallCtrl());
    EXPECT_TRUE(s->isPlaying());
    s->isInSmallMode = false;

    // The second advertisement links outside: its address goes to the
    // opener with the device's identifier in its "location=" value.
    ASSERT_TRUE(world().runUntil([&] { return linkType() == 2; }, 30));
    EXPECT_TRUE(s->isPlayingAds());
    EXPECT_FALSE(s->handleSingleTapOnAdvertisement()); // the controls toggle
    EXPECT_FALSE(s->isPlaying());
    const std::string id = platform::advertisingIdentifier();
    ASSERT_EQ(openedSince().size(), 1u);
    EXPECT_EQ(openedSince()[0], world().fake().address("cat") +
                                    "/web/ad_page.html?location=https%3A%2F%2Fadvertiser.example%2Fland%3Fidfa%3D" +
                                    id + "%26src%3Dlumo&k=v");
    s->doPlay();

    // The bar's close report while the advertising plays ends it: the title
    // follows.
    s->viewControllerDidClose(Value(std::static_pointer_cast<platform::Object>(bar)));
    ASSERT_TRUE(world().runUntil([&] { return s->payType() == 0 && s->isLoadFileSuccess(); }, 40));
    EXPECT_TRUE(bar->isHidden());
    ASSERT_TRUE(world().runUntil([&] { return s->isPlaying(); }, 20));
    EXPECT_FALSE(s->isPlayingAds());
    // While the title plays the same report does nothing, and a tap is only
    // a tap.
    s->viewControllerDidClose(Value(std::static_pointer_cast<platform::Object>(bar)));
    EXPECT_FALSE(s->handleSingleTapOnAdvertisement());
    world().runUntil([] { return false; }, 1.0);
    EXPECT_EQ(s->payType(), 0u);
    EXPECT_TRUE(s->isPlaying());
    EXPECT_EQ(openedSince().size(), 1u);
}
