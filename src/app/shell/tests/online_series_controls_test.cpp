// The player's controls on an online series (demo title 1006: two episodes
// at four definition levels, each with a 5-s opening), opened from its
// detail document in the launched application as the detail page opens it
// (play type 0 through player control and the real task manager): the
// skip-header button during the opening, the definition button and picker
// of the levels offered, the next episode with its subtitle line; and
// a pre-roll advertisement, during which the bar neither moves nor offers
// the levels.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "app/shell/AppViewController.h"
#include "app/shell/LMPlayerControlHelper.h"
#include "app/shell/PlayerLayer.h"
#include "framework/CV/CVProtoCenter.h"
#include "platform/foundation/notification_center.h"
#include "platform/media/eagl.h"
#include "platform/ui/button.h"
#include "player/panels/LumoCoreTextLabel.h"
#include "player/panels/LumoProgressSlider.h"
#include "player/panels/LumoVideoTypeViewController.h"
#include "player/screen/LumoPlayerController.h"
#include "player/screen/LumoPlayerViewController.h"
#include "player/screen/LumoVideoView.h"
#include "service/Player/LMDataPlayer.h"
#include "test_support/app_launch.h"

using app_test::LaunchedSuite;
using app_test::LaunchScenario;
using platform::Value;

namespace {

class OnlineSeriesControls : public LaunchedSuite {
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
        // The opening is offered, not skipped.
        cv_protoCallReq(platform::Selector("setSkipMovieHeader:"), Value(false));
        begun_ = 0;
        beginToken_ = platform::NotificationCenter::defaultCenter().addObserver(
            "LMPlayerVideoDidBeginPlayingNotification", [this](const std::string &, const Value &) { ++begun_; });
    }
    void TearDown() override {
        platform::NotificationCenter::defaultCenter().removeObserver(beginToken_);
        if (layer_ && screen()) {
            layer_->quitPlayerAnimated(false);
            world().runUntil([&] { return !layer_->bIsPlaying() && !screen(); }, 20);
        }
        world().fake().reset();
    }

    std::shared_ptr<LumoPlayerViewController> screen() const {
        return layer_->lumoPlayer() ? layer_->lumoPlayer()->screen() : nullptr;
    }
    // The series from its detail document, episode 1.
    void playSeries() {
        auto data = std::make_shared<LMDataPlayer>();
        data->setPlayType(0);
        auto v = data->playVodInfo();
        v->setMovieID(1006);
        v->setEpisodeIndex(0);
        v->setDetailURL(world().fake().address("cat") + "/detail/1006.xml");
        v->setTitle(std::string("双城短剧"));
        LMPlayerControlHelper::playWithData(data, world().root());
    }
    bool loaded(double seconds = 40) {
        return world().runUntil([&] { return screen() && screen()->isLoadFileSuccess(); }, seconds);
    }
    // The title's position as the scrubber shows it (whole seconds).
    long long position() const { return screen()->lumoProgressSlider->value(); }
    // The bars shown, as a tap on the picture shows them.
    void showBars() {
        screen()->setControlHidden(false);
        world().runUntil([] { return false; }, 0.5);
    }

    std::shared_ptr<PlayerLayer> layer_;
    int begun_ = 0;  // loads answered with success (the notification)
    int beginToken_ = -1;
};

TEST_F(OnlineSeriesControls, TheOpeningTheLevelsAndTheNextEpisode) {
    Json::Value noAds;
    noAds["status"] = 404;
    ASSERT_TRUE(world().fake().knob("positionid=1448", noAds));
    playSeries();
    ASSERT_TRUE(loaded()) << world().driver().dumpTree();
    auto s = screen();
    EXPECT_EQ(s->payType(), 0u);
    EXPECT_EQ(s->lumoMovieTitle->subTitle(), "第1集");

    // The skip-header button while the 5-s opening plays, gone after it.
    showBars();
    ASSERT_TRUE(world().runUntil([&] { return !s->skipHeaderButton->isHidden(); }, 20))
        << "position " << position();
    EXPECT_LT(position(), 5);
    ASSERT_TRUE(world().runUntil([&] { return position() >= 6; }, 20));
    showBars();
    EXPECT_TRUE(world().runUntil([&] { return s->skipHeaderButton->isHidden(); }, 3)) << "position " << position();

    // The definition button shows the level playing; its picker lists the
    // levels of the episode this device may play (the headless device is no
    // high-capacity model: of the four, levels 3 and 4 are not offered), the
    // one playing marked.
    const long long level = s->getDisplayLevel();
    ASSERT_GE(level, 1);
    ASSERT_LE(level, 2);
    EXPECT_TRUE(s->movieLevelButton->isEnabled());
    const auto picture = s->movieLevelButton->imageForState(platform::kControlStateNormal);
    const auto expected = platform::Image::withContentsOfFile(
        std::string(LUMO_BUNDLE_DIR) + "/LumoPlayer.bundle/" +
        LumoVideoTypeViewController::enableNormalImageNames()->at(static_cast<size_t>(level - 1)) + ".png");
    ASSERT_TRUE(picture);
    ASSERT_TRUE(expected);
    EXPECT_EQ(picture->pixelAt(60, 40), expected->pixelAt(60, 40));
    EXPECT_EQ(picture->pixelAt(70, 44), expected->pixelAt(70, 44));
    s->switchMovieType(Value(s->movieLevelButton));
    auto picker = s->videoTypeViewController();
    ASSERT_TRUE(picker);
    ASSERT_EQ(picker->levelDatasArray().size(), 2u);
    for (size_t i = 0; i < 2; ++i) EXPECT_EQ(picker->levelDatasArray()[i].movieLevel, static_cast<int>(2 - i));
    EXPECT_EQ(picker->movieLevel(), static_cast<unsigned>(level));
    EXPECT_FALSE(picker->_contentView2->isHidden());
    EXPECT_TRUE(picker->_contentView4->isHidden());
    picker->view()->removeFromSuperview();

    // Episode 1 of 2: the next button plays episode 2, whose subtitle line
    // shows; there is no episode after it.
    EXPECT_TRUE(s->nextEpisodeButton->isEnabled());
    s->advanceToNextItem(Value(s->nextEpisodeButton));
    // Episode 2's media asked for, then its load answered.
    ASSERT_TRUE(world().runUntil([&] { return world().fake().requests("/media/1006/1/").size() >= 1; }, 40));
    ASSERT_TRUE(world().runUntil([&] { return begun_ >= 2; }, 40));
    EXPECT_TRUE(s->isLoadFileSuccess());
    EXPECT_EQ(s->lumoMovieTitle->subTitle(), "第2集");
    EXPECT_EQ(screen(), s);
    EXPECT_FALSE(s->nextEpisodeButton->isEnabled());
    EXPECT_TRUE(s->previousEpisodeButton->isEnabled());
}

TEST_F(OnlineSeriesControls, DuringThePreRollTheBarStandsStillAndOffersNoLevels) {
    // The pre-roll list names one 20-s advertisement the service serves.
    const std::string ad = world().fake().address("cat") + "/media/titles/1002_1.mp4";
    Json::Value list;
    list["reply"] = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<ad_list>\n"
                    "  <ad_info index=\"0\" ad_id=\"601\" ad_len=\"20\"><ad_play_url>" +
                    ad + "</ad_play_url></ad_info>\n</ad_list>\n";
    ASSERT_TRUE(world().fake().knob("positionid=1448", list));
    playSeries();
    ASSERT_TRUE(loaded()) << world().driver().dumpTree();
    auto s = screen();
    ASSERT_TRUE(world().runUntil([&] { return world().fake().requests("/media/titles/1002_1.mp4").size() >= 1; }, 10));
    EXPECT_NE(s->payType(), 0u) << "the advertisement plays";
    EXPECT_FALSE(s->movieLevelButton->isEnabled());
    const auto picture = s->movieLevelButton->imageForState(platform::kControlStateNormal);
    const auto standard = platform::Image::withContentsOfFile(std::string(LUMO_BUNDLE_DIR) +
                                                              "/LumoPlayer.bundle/movie_standard_no.png");
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->pixelAt(60, 40), standard->pixelAt(60, 40));
    // Seconds of the advertisement go by (its countdown runs and its pictures
    // show); the bar's slider and time stay. The advertisement's own
    // countdown is the clock here: on a loaded machine the software renderer
    // under the sanitizers has shown fewer than three frames a second, so a
    // count of frames could outlast the 20-s advertisement.
    const std::string time = s->timeLabel->text();
    const int64_t value = s->lumoProgressSlider->value();
    auto layer = s->lumoVideoView->glLayer();
    const uint64_t frames = layer->framesShown();
    auto bar = s->lumoAdsPromptView;
    ASSERT_TRUE(bar);
    ASSERT_TRUE(world().runUntil([&] { return bar->timerRunning(); }, 30));
    const int left = bar->count();
    ASSERT_GE(left, 5) << "the advertisement has most of its 20 s to go";
    ASSERT_TRUE(world().runUntil([&] { return bar->count() <= left - 3 && layer->framesShown() > frames; }, 60));
    EXPECT_NE(s->payType(), 0u);
    EXPECT_EQ(s->timeLabel->text(), time);
    EXPECT_EQ(s->lumoProgressSlider->value(), value);
    EXPECT_EQ(value, 0);
}

} // namespace
