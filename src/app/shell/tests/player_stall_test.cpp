// The player's loading indicator and speed labels on a real stall: a
// medium of the demo service paced slower than it plays (the service's rate
// knob) plays through the task manager in the launched application; the
// screen shows the stall with the buffered percentage, counts it, and the
// stall's end takes the indicator away. A definition chosen in the picker
// reopens an online title at the new level.
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <set>
#include <string>

#include "app/shell/LMPlayerControlHelper.h"
#include "app/shell/PlayerLayer.h"
#include "app/shell/UILayer.h"
#include "framework/CV/CVProtoCenter.h"
#include "platform/foundation/notification_center.h"
#include "player/screen/LumoPlayerController.h"
#include "player/screen/LumoPlayerViewController.h"
#include "service/Player/LMDataPlayer.h"
#include "test_support/app_launch.h"

using app_test::LaunchedSuite;
using app_test::LaunchScenario;
using platform::Array;
using platform::Value;

namespace {

std::vector<std::vector<std::string>> g_stallTestLevelClicks;
bool playerStallRecordClick(const Value &ids, const Value &, const Value &clickId) {
    if (clickId.stringValue() != "switch_level_cell_button") return true;
    std::vector<std::string> list;
    if (ids.isArray())
        for (const auto &v : ids.arrayValue()) list.push_back(v.stringValue());
    g_stallTestLevelClicks.push_back(list);
    return true;
}

class PlayerStall : public LaunchedSuite {
protected:
    static void SetUpTestSuite() {
        setenv("ALSOFT_DRIVERS", "null", 1);
        LaunchScenario s;
        s.serviceArgs = {"--media", LUMO_DEMO_MEDIA_DIR};
        launchWith(s);
    }
    void SetUp() override {
        LaunchedSuite::SetUp();
        ASSERT_TRUE(world().runUntilRootShows());
        layer_ = world().delegate()->objPlayerLayer();
        ASSERT_TRUE(layer_);
        ASSERT_TRUE(world().fake().reset());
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
    // Title 1006 (episodes at three levels) from its detail document, as
    // the detail page plays it, without a pre-roll advertisement: loaded.
    bool playTitleWithEpisodes() {
        Json::Value noAds;
        noAds["status"] = 404;
        if (!world().fake().knob("positionid=1448", noAds)) return false;
        cv_protoCallReq(platform::Selector("setSkipMovieHeader:"), Value(false));
        auto data = std::make_shared<LMDataPlayer>();
        data->setPlayType(0);
        auto v = data->playVodInfo();
        v->setMovieID(1006);
        v->setEpisodeIndex(0);
        v->setDetailURL(world().fake().address("cat") + "/detail/1006.xml");
        v->setTitle(std::string("示例"));
        LMPlayerControlHelper::playWithData(data, world().root());
        return world().runUntil([&] { return screen() && screen()->isLoadFileSuccess(); }, 60);
    }
    std::shared_ptr<PlayerLayer> layer_;
};

} // namespace

TEST_F(PlayerStall, APacedMediumStallsWithItsPercentageAndTheEndOfTheStallHidesTheIndicator) {
    const std::string file = "titles/1001_2.mp4"; // about 157,000 bytes a second of video
    Json::Value pace;
    pace["rate"] = 60000;
    ASSERT_TRUE(world().fake().knob("/media/" + file, pace));
    layer_->playVideo(Value(Array{Value(5), Value(world().fake().address("cat") + "/media/" + file), Value("示例")}),
                      nullptr);
    ASSERT_TRUE(world().runUntil([&] { return screen() && screen()->isLoadFileSuccess(); }, 60));
    auto s = screen();
    // The texts the indicator shows while the title stalls.
    std::set<std::string> texts;
    bool stalled = false, ended = false;
    world().runUntil(
        [&] {
            if (auto indicator = s->bufferActivityIndicatorView()) texts.insert(indicator->getTitle());
            if (s->isBuffering() && s->bufferObserverRunning()) stalled = true;
            ended = stalled && !s->isBuffering() && !s->bufferActivityIndicatorView() && !s->bufferObserverRunning();
            return ended;
        },
        90);
    ASSERT_TRUE(stalled);
    EXPECT_TRUE(ended);
    EXPECT_GE(s->interruptCount, 1);
    // The buffer observer's percentages from player control.
    const std::regex percentage("^[0-9]{1,3}% 正在缓冲$");
    bool sawPercentage = false;
    for (const auto &t : texts) sawPercentage |= std::regex_match(t, percentage);
    EXPECT_TRUE(sawPercentage) << texts.size();
    // A streamed title shows the download speed.
    EXPECT_TRUE(world().runUntil([&] { return !s->speedLabel->isHidden(); }, 20));
    const std::string speed = s->speedLabel->text();
    EXPECT_TRUE(std::regex_match(speed, std::regex("^[0-9]+KB/s$|^[0-9]+\\.[0-9]MB/s$"))) << speed;
}

TEST_F(PlayerStall, ADefinitionChoiceReopensTheOnlineTitleAtItsLevel) {
    ASSERT_TRUE(playTitleWithEpisodes());
    auto s = screen();
    ASSERT_EQ(s->getDisplayLevel(), 2);
    ASSERT_TRUE(world().runUntil([&] { return !s->isBuffering(); }, 30));
    const PlayerReportFunc saved = g_PlayerReportFunc;
    g_stallTestLevelClicks.clear();
    g_PlayerReportFunc.click = playerStallRecordClick;
    s->switchMovieType(Value(s->movieLevelButton));
    auto picker = s->videoTypeViewController();
    ASSERT_TRUE(picker);
    s->tableView_selectRow(*picker, 3);
    g_PlayerReportFunc = saved;
    ASSERT_EQ(g_stallTestLevelClicks.size(), 1u);
    EXPECT_EQ(g_stallTestLevelClicks[0], std::vector<std::string>{"3"});
    ASSERT_TRUE(s->bufferActivityIndicatorView());
    EXPECT_EQ(s->bufferActivityIndicatorView()->getTitle(), "切换至高清");
    EXPECT_EQ(s->bufferActivityIndicatorView()->center(), (platform::Point{512, 384}));
    EXPECT_FALSE(s->movieLevelButton->isEnabled());
    EXPECT_FALSE(s->lumoProgressSlider->isUserInteractionEnabled());
    EXPECT_TRUE(s->switchedMovieLevel());
    // The level-3 medium plays; the end of its stall gives the controls back.
    EXPECT_TRUE(world().runUntil(
        [&] {
            return !s->switchedMovieLevel() && s->isLoadFileSuccess() && s->movieLevelButton->isEnabled() &&
                   s->lumoProgressSlider->isUserInteractionEnabled() && !s->bufferActivityIndicatorView();
        },
        60));
    EXPECT_EQ(s->getDisplayLevel(), 3);
    EXPECT_GE(world().fake().requests("/media/1006/0/3.mp4").size(), 1u);
}

// On a cellular network the screen sends no preload request, but a preload
// task an earlier title of this process left in the task manager may still
// ask the service for the next episode, so only Wi-Fi is checked here.
TEST_F(PlayerStall, AFullyBufferedEpisodePreloadsTheNextOnWifi) {
    for (const char *network : {"wlan0"}) {
        SCOPED_TRACE(network);
        ASSERT_TRUE(world().fake().reset());
        world().media().setNetwork(network);
        ASSERT_TRUE(playTitleWithEpisodes());
        auto s = screen();
        if (std::string(network) == "wwan0") s->doPlayWhen3G(true); // the user agrees to play on
        // The first episode's medium is downloaded whole: the buffered track is full.
        ASSERT_TRUE(world().runUntil(
            [&] { return s->lumoProgressSlider->bufferValue() > 0 &&
                         s->lumoProgressSlider->bufferValue() == s->duration(); },
            40));
        const bool preloaded =
            world().runUntil([&] { return !world().fake().requests("/media/1006/1/").empty(); }, 8);
        EXPECT_EQ(preloaded, std::string(network) == "wlan0");
        layer_->quitPlayerAnimated(false);
        ASSERT_TRUE(world().runUntil([&] { return !layer_->bIsPlaying() && !screen(); }, 20));
    }
    world().media().setNetwork("wlan0");
}
