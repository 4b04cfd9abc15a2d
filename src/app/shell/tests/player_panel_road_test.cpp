// The player's side panel and play report with titles of the demo service,
// played through the whole application: opened from their detail documents
// as the detail page plays them, through player control, the task manager
// and the engine. The series 1007 fills the panel with its 120 episodes and
// its related titles, whose posters come from the service (one missing);
// the short video 1008 offers no favourite. Title 1006 closed by the user
// sends its play report through the real report manager to the demo
// service's report log.
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "app/shell/LMPlayerControlHelper.h"
#include "app/shell/PlayerLayer.h"
#include "framework/CV/CVProtoCenter.h"
#include "player/panels/LumoEpisodeCells.h"
#include "player/panels/SideOptionsViewController.h"
#include "player/screen/LumoPlayerController.h"
#include "player/screen/LumoPlayerViewController.h"
#include "service/Player/LMDataPlayer.h"
#include "test_support/app_launch.h"

using app_test::LaunchedSuite;
using app_test::LaunchScenario;
using platform::Array;
using platform::Value;

namespace {

// What the screen handed to the report callback, passed on unchanged.
PlayerReportFunc g_playReportForward;
std::vector<std::string> g_playReportInterruptions;
bool playReportRecord(int type, const Value &movieId, const Value &subId, int level, const Value &playTime,
                      const Value &firstCache, const Value &interruptions, const Value &seeks, const Value &seekBuffer,
                      int authType) {
    g_playReportInterruptions.push_back(interruptions.stringValue());
    return g_playReportForward.moviePlay(type, movieId, subId, level, playTime, firstCache, interruptions, seeks,
                                         seekBuffer, authType);
}

// The fields u7 to u17 of one "ipad_vod" request, in their order.
struct VodReport {
    std::vector<std::string> fields;
};

std::vector<VodReport> vodReports(const std::string &log) {
    static const std::regex vod(
        "u=ipad_vod&[^\\n]*?&u7=([^&\\s]*)&u8=([^&\\s]*)&u9=([^&\\s]*)&u10=([^&\\s]*)&u11=([^&\\s]*)&u12=([^&\\s]*)"
        "&u13=([^&\\s]*)&u14=([^&\\s]*)&u15=([^&\\s]*)&u16=([^&\\s]*)&u17=([^&\\s]*)");
    std::vector<VodReport> out;
    for (std::sregex_iterator it(log.begin(), log.end(), vod), end; it != end; ++it) {
        VodReport r;
        for (size_t i = 1; i < it->size(); ++i) r.fields.push_back((*it)[i].str());
        out.push_back(r);
    }
    return out;
}

class PlayerPanelRoad : public LaunchedSuite {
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
        ASSERT_TRUE(g_PlayerReportFunc.moviePlay);
        g_playReportForward = g_PlayerReportFunc;
        g_PlayerReportFunc.moviePlay = playReportRecord;
        g_playReportInterruptions.clear();
    }
    void TearDown() override {
        if (layer_ && screen()) {
            layer_->quitPlayerAnimated(false);
            world().runUntil([&] { return !layer_->bIsPlaying() && !screen(); }, 20);
        }
        if (g_playReportForward.moviePlay) g_PlayerReportFunc = g_playReportForward;
        world().fake().reset();
    }
    std::shared_ptr<LumoPlayerViewController> screen() const {
        return layer_->lumoPlayer() ? layer_->lumoPlayer()->screen() : nullptr;
    }
    // A title from its detail document, without a pre-roll advertisement:
    // loaded.
    bool play(int id) {
        Json::Value noAds;
        noAds["status"] = 404;
        if (!world().fake().knob("positionid=1448", noAds)) return false;
        cv_protoCallReq(platform::Selector("setSkipMovieHeader:"), Value(false));
        auto data = std::make_shared<LMDataPlayer>();
        data->setPlayType(0);
        auto v = data->playVodInfo();
        v->setMovieID(id);
        v->setEpisodeIndex(0);
        v->setDetailURL(world().fake().address("cat") + "/detail/" + std::to_string(id) + ".xml");
        v->setTitle(std::string("示例"));
        LMPlayerControlHelper::playWithData(data, world().root());
        return world().runUntil([&] { return screen() && screen()->isLoadFileSuccess(); }, 60);
    }
    // Closes the player as the user does and waits for the report of title
    // `id` in the log (written after `before`). Only that title's reports
    // count: the report of a title an earlier test closed goes out on its
    // own time and, on a busy machine, reaches the log after `before`.
    std::vector<VodReport> closeAndReport(size_t before, int id) {
        layer_->quitPlayerAnimated(false);
        EXPECT_TRUE(world().runUntil([&] { return !layer_->bIsPlaying() && !screen(); }, 20));
        const auto reportsOfTitle = [&] {
            const std::string log = world().reportLog();
            std::vector<VodReport> all = vodReports(log.size() > before ? log.substr(before) : std::string());
            std::vector<VodReport> mine;
            for (VodReport &r : all)
                if (r.fields[1] == std::to_string(id)) mine.push_back(std::move(r));
            return mine;
        };
        world().runUntil([&] { return !reportsOfTitle().empty(); }, 20);
        // A second request would come at once with the first.
        world().runUntil([] { return false; }, 1);
        return reportsOfTitle();
    }
    std::shared_ptr<PlayerLayer> layer_;
};

} // namespace

TEST_F(PlayerPanelRoad, TheSeriesListsItsEpisodesAndRelatedTitlesWithTheServicesPosters) {
    ASSERT_TRUE(play(1007));
    auto panel = screen()->sideOptionsViewController();
    ASSERT_TRUE(panel);
    ASSERT_TRUE(world().runUntil([&] { return panel->episodes().size() == 120 && panel->relatives().size() == 5; },
                                 40))
        << panel->episodes().size() << " " << panel->relatives().size();
    EXPECT_EQ(panel->movieId, 1007);
    EXPECT_TRUE(panel->_episodeButton->isEnabled());
    EXPECT_TRUE(panel->_relativeButton->isEnabled());
    EXPECT_EQ(panel->episodeMovieCtrl()->type(), 0); // one-line rows
    std::vector<int> ids;
    for (const auto &m : panel->relatives()) ids.push_back(m->movieId);
    EXPECT_EQ(ids, (std::vector<int>{1006, 1004, 1005, 1008, 1009}));

    // The related titles shown: the rows in view ask for their posters.
    panel->onTabbarButtonChanged(Value(std::static_pointer_cast<platform::Object>(panel->_relativeButton)));
    auto table = panel->relativeMovieCtrl()->tableView();
    ASSERT_TRUE(world().runUntil([&] { return panel->expanView() && !table->visibleCells().empty(); }, 10));
    ASSERT_TRUE(world().runUntil([&] { return panel->relatives()[0]->thumbnailImage != nullptr; }, 30));
    // Scrolled by a finger to the end and at rest (the finger may come down
    // while the panel still slides out): the last rows ask too.
    const platform::Rect f = world().driver().frameInWindow(*table);
    const platform::Point low{f.origin.x + f.size.width / 2, f.origin.y + f.size.height - 40};
    world().driver().drag(low, {low.x, f.origin.y + 40}, 0.3, 10, true);
    ASSERT_TRUE(world().runUntil([&] { return !table->isDragging() && !table->isDecelerating(); }, 10));
    ASSERT_EQ(table->contentOffset().y, table->maximumContentOffset().y);
    ASSERT_TRUE(world().runUntil([&] { return !world().fake().requests("/pic/1009").empty(); }, 30));
    ASSERT_TRUE(world().runUntil([&] { return panel->relatives()[3]->thumbnailImage != nullptr; }, 30));
    world().runUntil([] { return false; }, 2); // 1009's failure answered meanwhile
    EXPECT_FALSE(panel->relatives()[4]->thumbnailImage);
    const auto last = std::dynamic_pointer_cast<LumoRelativeCell>(
        table->cellForRowAtIndexPath(platform::IndexPath::forRow(4, 0)));
    ASSERT_TRUE(last);
    ASSERT_TRUE(last->thumbnailView->image());
    EXPECT_EQ(last->thumbnailView->image()->size(), (platform::Size{125, 175})); // the default poster
    const auto kept = std::dynamic_pointer_cast<LumoRelativeCell>(
        table->cellForRowAtIndexPath(platform::IndexPath::forRow(3, 0)));
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->thumbnailView->image()->size(), (platform::Size{250, 350})); // the service's poster
}

TEST_F(PlayerPanelRoad, AShortVideoOffersNoFavourite) {
    ASSERT_TRUE(play(1008));
    auto panel = screen()->sideOptionsViewController();
    ASSERT_TRUE(panel);
    ASSERT_TRUE(world().runUntil([&] { return panel->movieId == 1008; }, 30));
    EXPECT_TRUE(panel->episodeMovieCtrl()->isShortVOD());
    EXPECT_EQ(panel->favoriteState(), 0);
    EXPECT_FALSE(panel->_favoriteButton->isEnabled());
}

TEST_F(PlayerPanelRoad, APlayedTitleSendsOneReportWithItsFieldsInOrder) {
    const size_t before = world().reportLog().size();
    ASSERT_TRUE(play(1006));
    auto s = screen();
    ASSERT_TRUE(world().runUntil([&] { return !s->isBuffering() && s->availableDuration() >= 1; }, 40));
    // The played episode is the panel's selected row.
    EXPECT_EQ(s->sideOptionsViewController()->episodeMovieCtrl()->selectIndex(), 0);
    const std::string episode = std::to_string(s->sideOptionsViewController()->episodeId());
    const int level = s->getDisplayLevel();
    const std::vector<VodReport> reports = closeAndReport(before, 1006);
    ASSERT_EQ(reports.size(), 1u) << world().reportLog().substr(before);
    const std::vector<std::string> &f = reports[0].fields;
    EXPECT_EQ(f[0], "0");                            // play type
    EXPECT_EQ(f[1], "1006");                         // the panel's title
    EXPECT_EQ(f[2], episode);                        // the panel's episode
    EXPECT_EQ(f[3], std::to_string(std::max(1, level)));
    EXPECT_TRUE(std::regex_match(f[4], std::regex("^00:00:[0-9]{2}$"))) << f[4]; // the position reached
    EXPECT_NE(f[4], "00:00:00");
    EXPECT_EQ(f[6], "0");                            // no stall
    EXPECT_EQ(f[7], "0");                            // no seek
    EXPECT_EQ(g_playReportInterruptions, std::vector<std::string>{"0"});
}
