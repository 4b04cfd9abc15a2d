// The side panel in the player screen, headless on the manual clock: made
// hidden beyond the right edge with the view, given player control's lists,
// favourite state and posters, shown by play type and hidden during an
// advertisement, slid with the control bars; the click reports carry its
// title id; the play report sent when a title stops (fields, corrections,
// the analytics event) and its skipping during an advertisement. Requests
// of type 8 load nothing, so answers are given by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/foundation/analytics.h"
#include "platform/media/media_driver.h"
#include "platform/ui/driver.h"
#include "player/panels/LumoMovieData.h"
#include "player/screen/LumoPlayerController.h"
#include "player/screen/LumoPlayerViewController.h"
#include "player/screen/tests/screen_support.h"
#include "service/Player/LMDataPlayer.h"
#include "service/Player/LMLogicPlayer.h"

using namespace platform;

namespace side_panel_screen_test {

// Checks the player screen's side panel, in its geometry, hit testing and state, and the reports
// that leave the screen when a title stops or a button is pressed. Two free functions take the
// place of the report callbacks and append to global vectors, while analytics events go to a
// vector in the fixture. The fixture installs both before a test and puts the saved callbacks back
// afterwards. A test opens a screen through the controller, sets title type and lists, hands in
// the answers to the load requests, then moves the manual clock past a slide before reading
// frames.
struct PlayReport {
    int playType;
    std::string movieId, subId;
    int displayLevel;
    std::string playTime;
    double firstCache;
    std::string interruptions, seeks;
    double seekBuffer;
    int authType;
};
// Both vectors outlive a test, so SetUp empties them. A test that repeats its scenario in a loop
// has to clear them itself.
std::vector<PlayReport> g_sidePanelPlays;
std::vector<std::string> g_sidePanelClicks;

bool sidePanelPlay(int playType, const Value &movieId, const Value &subId, int displayLevel, const Value &playTime,
                   const Value &firstCache, const Value &interruptions, const Value &seeks, const Value &seekBuffer,
                   int authType) {
    // The initialisers are matched to the fields by position. Neighbours such as movieId and subId
    // share a type, so swapping two of them would still compile and only show up as wrong
    // expectations.
    g_sidePanelPlays.push_back({playType, movieId.stringValue(), subId.stringValue(), displayLevel,
                                playTime.stringValue(), firstCache.doubleValue(), interruptions.stringValue(),
                                seeks.stringValue(), seekBuffer.doubleValue(), authType});
    return true;
}

// Keeps title id and button id as one string, so a test compares both at once: title 2001 with
// pause_button becomes "2001 pause_button". The first argument is ignored.
bool sidePanelClick(const Value &, const Value &movieId, const Value &clickId) {
    g_sidePanelClicks.push_back(movieId.stringValue() + " " + clickId.stringValue());
    return true;
}

// Nineteen elements, because the highest index written is 18, the short-video flag that switches
// favourites off. Element 0 is the title id that the panel and the reports pick up; elements not
// set here stay default values.
Value detailRecord(int id, bool shortVideo = false) {
    Array a(19);
    a[0] = Value(id);
    a[14] = Value(1);
    a[18] = Value(shortVideo);
    return Value(a);
}

// Ids count from 1 while list positions count from 0, so the record at position 1 has id 2. With n
// = 0 the list is empty, which the play-type table uses for a title without episodes.
Value episodes(int n) {
    Array a;
    for (int i = 1; i <= n; ++i) a.push_back(Value(Array{Value(i), Value("第" + std::to_string(i) + "集"), Value("")}));
    return Value(a);
}

struct SidePanelScreenTest : ::testing::Test {
    Driver driver;
    // Declared after driver because it is built from it. Members are destroyed in reverse order,
    // so it is also gone before the driver.
    MediaDriver media{driver};
    std::shared_ptr<ViewController> root = std::make_shared<ViewController>();
    std::shared_ptr<LumoPlayerController> player = std::make_shared<LumoPlayerController>();
    std::shared_ptr<LMLogicPlayer> logic = std::make_shared<LMLogicPlayer>();
    // Copied while the fixture is constructed, before SetUp replaces the global callbacks, so
    // TearDown can restore what was there.
    PlayerReportFunc saved = g_PlayerReportFunc;
    std::vector<std::pair<std::string, Dictionary>> events;

    void SetUp() override {
        player_screen_test::prepareProcess();
        driver.window()->setRootViewController(root);
        driver.window()->makeKeyAndVisible();
        logic->setPlayerData(std::make_shared<LMDataPlayer>());
        g_sidePanelPlays.clear();
        g_sidePanelClicks.clear();
        PlayerReportFunc f;
        f.click = sidePanelClick;
        f.moviePlay = sidePanelPlay;
        player_set_report_func(&f);
        setAnalyticsSink([this](const std::string &id, const Dictionary &attributes) {
            events.emplace_back(id, attributes);
        });
    }
    // The order matters. The screen is reached through the controller, so it is closed before the
    // controller is released. The loop then runs and the clock moves on a second while the report
    // functions and the sink are still installed. The sink is removed last but one because its
    // lambda holds this fixture's pointer.
    void TearDown() override {
        if (auto s = player->screen()) s->reqForceClose();
        player.reset();
        driver.runUntilIdle();
        driver.advance(1);
        setAnalyticsSink(nullptr);
        g_PlayerReportFunc = saved;
    }
    // Element 0 of params is the play type, 8 in most tests, and comes back as the first field of
    // the play report. Logic and plugin are handed over before the screen is fetched and
    // presented.
    std::shared_ptr<LumoPlayerViewController> open(const Array &params) {
        player->initWithParams(Value(params));
        player->setPlayerLogic(logic);
        player->loadPlugin(std::make_shared<LumoPlayerPlugin>());
        auto screen = player->screen();
        root->presentModalViewController(screen, false);
        driver.runUntilIdle();
        return screen;
    }
    // Gives the two answers a load waits for, play type first and then a result of 0 with an empty
    // message. A payType of 1 is how the tests mark an advertisement.
    static void loaded(LumoPlayerViewController &s, int payType = 0) {
        s.rspPlayType(Value(payType));
        s.rspLoadResult(Value(Array{Value(0), Value(std::string())}));
    }
    // A loaded online title of three episodes, the bars (and with them the
    // panel's tab strip) shown.
    std::shared_ptr<LumoPlayerViewController> openSeriesWithTheBarsShown() {
        // Type and episodes are set before the load answers, since whether the panel shows depends
        // on them. Only then are the bars shown, and half a second lets the slide finish, so
        // callers start from resting frames.
        auto s = open(Array{Value(8)});
        s->setMovieType(0);
        s->setVodDetailsAndRelatives(episodes(3), Value(), Value(Array{Value(1), Value(false), Value(false)}));
        loaded(*s);
        s->setControlHidden(false);
        driver.advance(0.5);
        return s;
    }
    // The panel consists of the tab strip and, right of it, the list container, so the strip is
    // what remains of the width. With a panel 300 wide and a container 240 wide the strip is 60,
    // and a collapsed panel rests at x = 1024 - 60 = 964.
    static CGFloat stripWidth(SideOptionsViewController &p) {
        return p.view()->frame().size.width - p.container()->frame().size.width;
    }
};

TEST_F(SidePanelScreenTest, ThePanelStartsHiddenBeyondTheRightEdgeBetweenTheBars) {
    auto s = open(Array{Value(8)});
    auto panel = s->sideOptionsViewController();
    ASSERT_TRUE(panel);
    auto v = panel->view();
    EXPECT_TRUE(v->isHidden());
    // Above the video view (which covers the background behind it), under
    // the bars.
    auto host = s->lumoVideoView->superview();
    ASSERT_EQ(v->superview(), host);
    // Subviews are drawn in list order, so a later position means in front.
    EXPECT_GT(std::find(host->subviews().begin(), host->subviews().end(), v),
              std::find(host->subviews().begin(), host->subviews().end(), s->lumoVideoView));
    // Made beyond the right edge; the controls shown with the view bring in
    // its tab strip.
    const CGFloat header = s->lumoHeaderView->frame().size.height, bar = s->lumoControlView->frame().size.height;
    // The height is chosen so that the panel ends where the control bar begins. With a header of
    // 44 and a bar of 100, it starts at y = 64, is 604 high and ends at 668, which is 768 - 100.
    EXPECT_EQ(s->sideOptionsFrame(false), (Rect{1024, 20 + header, v->frame().size.width, 768 - header - bar - 20}));
    EXPECT_EQ(v->frame(), (Rect{1024 - stripWidth(*panel), 20 + header, v->frame().size.width, 768 - header - bar - 20}));
    EXPECT_FALSE(panel->canEpisodes());
    EXPECT_FALSE(panel->canRelatives());
    EXPECT_EQ(panel->favoriteState(), 0);
    EXPECT_EQ(panel->downloadState(), 1);
    EXPECT_EQ(panel->delegate(), s);
}

TEST_F(SidePanelScreenTest, PlayerControlsListsFavouriteAndPostersReachThePanel) {
    auto s = open(Array{Value(8)});
    auto panel = s->sideOptionsViewController();
    s->setVodDetailInfo(detailRecord(1007));
    EXPECT_EQ(panel->movieId, 1007);
    s->setVodDetailsAndRelatives(episodes(3), Value(Array{Value(Array{Value(5), Value("五"), Value(""), Value("/d/5"),
                                                                      Value(8.0)})}),
                                 Value(Array{Value(2), Value(false), Value(false)}));
    EXPECT_EQ(panel->episodes().size(), 3u);
    EXPECT_EQ(panel->relatives().size(), 1u);
    // The current episode comes from the first element of the third argument, not from the length
    // or order of the list.
    EXPECT_EQ(panel->episodeId(), 2);
    s->setVodFavoriteState(Value(2));
    EXPECT_EQ(panel->favoriteState(), 2);
    // The third element is the related title's id: the list has one entry, with id 5, and the path
    // lands on position 0.
    s->RspRelativePoster(Value(Array{Value(0), Value(0), Value(5), Value("/tmp/5.jpg")}));
    EXPECT_EQ(panel->relatives()[0]->thumbnailPath, "/tmp/5.jpg");
    // Here the third element is a position instead. The 1 selects the second episode, whose id is
    // 2.
    s->RspEpisodePoster(Value(Array{Value(0), Value(0), Value(1), Value("/tmp/e.jpg")}));
    EXPECT_EQ(panel->episodes()[1]->thumbnailPath, "/tmp/e.jpg");
    // A short video has no favourites.
    s->setVodDetailInfo(detailRecord(1008, true));
    s->setVodFavoriteState(Value(1));
    // The state was 2 for the previous title, so reading 0 shows both that the old state is gone
    // and that the new 1 was not taken.
    EXPECT_EQ(panel->favoriteState(), 0);
    // Downloaded episodes.
    s->setLocalVodDetails(Value(Array{Value(Array{Value(2001), Value(1), Value(900), Value(0), Value(0), Value("一")}),
                                      Value(Array{Value(2001), Value(2), Value(901), Value(0), Value(0), Value("二")})}),
                          2);
    EXPECT_EQ(panel->playType(), 1);
    // The 2 passed with the list selects the record whose second element is 2, and that record's
    // third element, 901, becomes the episode id. As a position, 2 would lie past the end of this
    // list.
    EXPECT_EQ(panel->episodeId(), 901);
    // The screen's own click reports carry the panel's title id.
    s->pause(Value());
    // Stops the test here if nothing was reported, because back() on an empty vector is undefined.
    ASSERT_FALSE(g_sidePanelClicks.empty());
    EXPECT_EQ(g_sidePanelClicks.back(), "2001 pause_button");
}

TEST_F(SidePanelScreenTest, ThePanelShowsByPlayTypeAndHidesForAnAdvertisement) {
    // Type 0 shows the panel even with no episodes, but pay type 1 hides it. Type 1 shows it only
    // when there are episodes. Types 2, 3 and 6 keep it hidden although three episodes are given.
    const struct {
        int type;
        int episodes;
        int payType;
        bool shown;
    } rows[] = {{0, 0, 0, true}, {0, 3, 1, false}, {1, 0, 0, false}, {1, 2, 0, true}, {2, 3, 0, false},
                {3, 3, 0, false}, {6, 3, 0, false}};
    for (const auto &r : rows) {
        SCOPED_TRACE(std::to_string(r.type) + "/" + std::to_string(r.episodes) + "/" + std::to_string(r.payType));
        auto s = open(Array{Value(8)});
        s->setMovieType(static_cast<unsigned>(r.type));
        s->setVodDetailsAndRelatives(episodes(r.episodes), Value(), Value(Array{Value(1), Value(false), Value(false)}));
        loaded(*s, r.payType);
        EXPECT_EQ(s->sideOptionsViewHidden(), !r.shown);
        // A new title hides it while it loads.
        s->playVodWithParams(Value(Array{Value(8)}));
        EXPECT_TRUE(s->sideOptionsViewHidden());
        // Each row gets its own screen. The old one has to be closed and dismissed before root
        // presents the next, and the controller is replaced so that no state carries over from it.
        s->reqForceClose();
        root->dismissModalViewControllerAnimated(false);
        driver.runUntilIdle();
        player = std::make_shared<LumoPlayerController>();
    }
}

TEST_F(SidePanelScreenTest, ThePanelSlidesWithTheBarsAndCollapsesWhenTheyHide) {
    auto s = openSeriesWithTheBarsShown();
    auto panel = s->sideOptionsViewController();
    const CGFloat w = panel->view()->frame().size.width;
    EXPECT_EQ(panel->view()->frame().origin.x, 1024 - stripWidth(*panel));
    // Tapping a tab expands the panel: its left edge moves from 1024 minus the strip width to 1024
    // minus the full width, which brings the list on screen.
    driver.tap(*panel->_episodeButton);
    driver.advance(0.5);
    EXPECT_EQ(panel->view()->frame().origin.x, 1024 - w);
    s->setControlHidden(true);
    driver.advance(0.5);
    // Off the edge, and collapsed by the end of the slide (which moves it
    // back by its list area again).
    EXPECT_FALSE(panel->expanView());
    s->setControlHidden(false);
    driver.advance(0.5);
    // Only the strip returns, although the panel was expanded when the bars were hidden.
    EXPECT_EQ(panel->view()->frame().origin.x, 1024 - stripWidth(*panel));
    s->setControlHidden(true);
    driver.advance(0.5);
    // The panel was already collapsed this time, so no list area has to be moved back and the
    // slide ends exactly at the window's edge.
    EXPECT_EQ(panel->view()->frame().origin.x, 1024);
}

TEST_F(SidePanelScreenTest, ItsTabsAndListTakeTheirTapsBesideTheVolumeBarAndTheMarks) {
    auto s = openSeriesWithTheBarsShown();
    auto panel = s->sideOptionsViewController();
    // Muted and paused: both marks in the state bar.
    s->muteImageView->setHidden(false);
    s->pauseImageView->setHidden(false);
    s->updateStateButton();
    // A hit test returns the deepest view, often a child of the one asked about, so this climbs
    // the superviews until it meets it. If nothing is hit, the loop does not run and the answer is
    // false.
    auto reaches = [&](Point p, const View &v) {
        for (auto hit = driver.window()->hitTest(p, nullptr); hit; hit = hit->superview())
            if (hit.get() == &v) return true;
        return false;
    };
    for (const auto &tab : {panel->_episodeButton, panel->_relativeButton, panel->_favoriteButton,
                            panel->_downloadButton}) {
        SCOPED_TRACE(tab->tag());
        EXPECT_TRUE(reaches(driver.centerOf(*tab), *tab));
    }
    // Expanded: its list, to the edges.
    driver.tap(*panel->_episodeButton);
    driver.advance(0.5);
    ASSERT_TRUE(panel->expanView());
    const Rect list = driver.frameInWindow(*panel->container());
    // The points lie 10 inside the list because a rectangle's far edges do not count as part of
    // it.
    for (const Point p : {Point{list.minX() + 10, list.minY() + 10}, Point{list.maxX() - 10, list.minY() + 10},
                          Point{list.maxX() - 10, list.midY()}, Point{list.maxX() - 10, list.maxY() - 10}}) {
        SCOPED_TRACE(std::to_string(p.x) + "," + std::to_string(p.y));
        EXPECT_TRUE(reaches(p, *panel->container()));
    }
}

TEST_F(SidePanelScreenTest, TheAnswersClickReportsCarryThePanelsTitleId) {
    auto s = open(Array{Value(8)});
    s->setVodDetailInfo(detailRecord(1007));
    loaded(*s);
    s->switchMovieType(Value(s->movieLevelButton));
    ASSERT_TRUE(s->videoTypeViewController());
    s->tableView_selectRow(*s->videoTypeViewController(), 3);
    s->switchMovieSubtitle(Value());
    ASSERT_TRUE(s->subtitleViewController());
    s->tableView_selectRow(*s->subtitleViewController(), 0);
    s->playVodEpisodeBySideOptionsView(2);
    s->sendMessageToTwitter(Value());
    auto related = std::make_shared<LumoMovieData>();
    related->movieId = 1008;
    // Kept last because it moves on to title 1008, while the clicks checked below are expected
    // under 1007.
    s->playVodRelativeBySideOptionsView(Value(related)); // reported for the title that was playing
    for (const char *id : {"switch_level_cell_button", "switch_subtitle_cell_button",
                           "side_options_episode_cell_button", "twitter_button", "side_options_relative_cell_button"}) {
        SCOPED_TRACE(id);
        // Searches the whole vector rather than fixed positions, so other clicks reported along
        // the way do not disturb the check.
        EXPECT_NE(std::find(g_sidePanelClicks.begin(), g_sidePanelClicks.end(), std::string("1007 ") + id),
                  g_sidePanelClicks.end());
    }
}

TEST_F(SidePanelScreenTest, TheDownloadButtonFollowsTheAdvertisingState) {
    auto s = open(Array{Value(8)});
    auto panel = s->sideOptionsViewController();
    s->setMovieType(2);
    // Passes true with a type that is not online, so the title type alone has to decide the state.
    // The second case returns to an online type and lets pay type 1 and false decide.
    s->enableControlsWhenAds(true);
    EXPECT_EQ(panel->downloadState(), 1); // not an online title
    s->setMovieType(0);
    s->setPayType(1);
    s->enableControlsWhenAds(false);
    EXPECT_EQ(panel->downloadState(), 1); // an advertisement plays
}

TEST_F(SidePanelScreenTest, ThePlayReportCarriesItsTenFieldsAndTheAnalyticsEvent) {
    // The reported count is one less than the counter and does not go below zero: 0 and 1 both
    // give "0", and 2 gives "1".
    const struct {
        int interrupts;
        const char *reported;
    } rows[] = {{0, "0"}, {1, "0"}, {2, "1"}};
    for (const auto &r : rows) {
        SCOPED_TRACE(r.interrupts);
        // Cleared for each row so that the size check of 1 and index 0 refer to this row's report.
        g_sidePanelPlays.clear();
        events.clear();
        auto s = open(Array{Value(8)});
        s->setVodDetailInfo(detailRecord(1006));
        // The current episode, 3, differs from the list length, 4, so a mix-up of the two would
        // show in subId.
        s->setVodDetailsAndRelatives(episodes(4), Value(), Value(Array{Value(3), Value(false), Value(false)}));
        s->interruptCount = r.interrupts;
        s->firstCache = 1.5;
        s->seekCount = 4;
        s->totalSeekBufferTime = 2.25;
        // The end of the title triggers the report within this call; the driver is not run before
        // the checks.
        s->rspEOFResult(Value(0));
        ASSERT_EQ(g_sidePanelPlays.size(), 1u);
        const PlayReport &p = g_sidePanelPlays[0];
        EXPECT_EQ(p.playType, 8);
        EXPECT_EQ(p.movieId, "1006");
        EXPECT_EQ(p.subId, "3");
        // Player control's level, raised to 1 when it answers 0.
        EXPECT_EQ(p.displayLevel, std::max(1, s->getDisplayLevel()));
        // Nothing was played, so the time is zero, but it is still sent in the formatted form.
        EXPECT_EQ(p.playTime, "00:00:00");
        EXPECT_DOUBLE_EQ(p.firstCache, 1.5);
        EXPECT_EQ(p.interruptions, r.reported);
        EXPECT_EQ(p.seeks, "4");
        EXPECT_DOUBLE_EQ(p.seekBuffer, 2.25);
        EXPECT_EQ(p.authType, 0);
        // The level that was reported is also written to the logic's player data, so the two must
        // agree.
        EXPECT_EQ(logic->playerData()->currentDefinition(), p.displayLevel);
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].first, "video_play");
        EXPECT_EQ(events[0].second.at("definition"), Value(std::to_string(p.displayLevel)));
        EXPECT_TRUE(events[0].second.count("play_type"));
        EXPECT_TRUE(events[0].second.count("movie_type"));
        // The counters start again.
        EXPECT_EQ(s->interruptCount, 0);
        EXPECT_EQ(s->firstCache, 0);
        EXPECT_EQ(s->seekCount, 0u);
        EXPECT_EQ(s->totalSeekBufferTime, 0);
        s->reqForceClose();
        root->dismissModalViewControllerAnimated(false);
        driver.runUntilIdle();
        player = std::make_shared<LumoPlayerController>();
    }
    // 3725 seconds are 1 × 3600 + 2 × 60 + 5, with each part padded to two digits.
    EXPECT_EQ(LumoPlayerViewController::_formatTime(3725), "01:02:05");
}

TEST_F(SidePanelScreenTest, AuthorisationOnlyForOnlineTitlesAndNoReportDuringAnAdvertisement) {
    // A local file: 0 whatever elements 8 and 9 hold.
    auto s = open(Array{Value(2), Value("/no/file.mp4"), Value("x"), Value(""), Value(""), Value(""), Value(""),
                        Value(0), Value(1), Value(0)});
    s->rspEOFResult(Value(0));
    ASSERT_EQ(g_sidePanelPlays.size(), 1u);
    EXPECT_EQ(g_sidePanelPlays[0].playType, 2);
    // Elements 8 and 9 are 1 and 0 here, and getMoviePlayType answers 2 for them. The report still
    // sends 0, because play type 2 is a local file.
    EXPECT_EQ(g_sidePanelPlays[0].authType, 0);
    EXPECT_EQ(s->getMoviePlayType(), 2); // what an online title would have reported
    // An advertisement: nothing sent, the counters reset all the same.
    s->setPayType(1);
    // Set to values other than zero so that the reset can be seen.
    s->interruptCount = 3;
    s->seekCount = 2;
    s->firstCache = 4;
    s->rspEOFResult(Value(0));
    // The one entry is the local file's report from above, as the vector was not cleared in
    // between.
    EXPECT_EQ(g_sidePanelPlays.size(), 1u);
    EXPECT_EQ(s->interruptCount, 0);
    EXPECT_EQ(s->seekCount, 0u);
    EXPECT_EQ(s->firstCache, 0);
}


TEST_F(SidePanelScreenTest, AFingerOnTheListWhileThePanelSlidesOutScrollsTheList) {
    auto s = open(Array{Value(8)});
    auto panel = s->sideOptionsViewController();
    s->setMovieType(0);
    // Sixty episodes make the list much longer than its table, so it has room to scroll.
    s->setVodDetailsAndRelatives(episodes(60), Value(), Value(Array{Value(1), Value(false), Value(false)}));
    loaded(*s);
    const float volume = s->currentVolume();
    // The bars bring in the panel's tab strip and take no touches while
    // they slide: a finger dragging down the strip then changes no volume.
    s->setControlHidden(false);
    {
        const Rect p = driver.frameInWindow(*panel->view());
        // The middle of the strip's resting place, 60 below the panel's top. The hit test below
        // confirms that a touch there does not reach the panel during the slide.
        const Point top{1024 - stripWidth(*panel) / 2, p.origin.y + 60};
        ASSERT_FALSE(driver.window()->hitTest(top, nullptr)->isDescendantOf(panel->view().get()));
        driver.drag(top, {top.x, top.y + 300}, 0.2, 10, true);
        // Lets the bars come to rest, so that the tap on the tab finds it in place and taking
        // touches.
        driver.advance(0.5);
        EXPECT_FLOAT_EQ(s->currentVolume(), volume);
    }
    // The tab slides the panel out over 0.25 s; the finger comes down on
    // the list at once, then drags it up as the slide ends.
    driver.tap(*panel->_episodeButton);
    auto table = panel->episodeMovieCtrl()->tableView();
    // Lets the table create its cells without moving the clock past the slide, which the animation
    // check below relies on.
    driver.runUntilIdle();
    ASSERT_FALSE(table->visibleCells().empty());
    const Rect f = driver.frameInWindow(*table);
    const Point low{f.origin.x + f.size.width / 2, f.origin.y + f.size.height - 40};
    // Still sliding: the finger lands on the list, not on the video.
    ASSERT_TRUE(panel->view()->layer().animationKeys().size() > 0);
    const auto hit = driver.window()->hitTest(low, nullptr);
    ASSERT_TRUE(hit && hit->isDescendantOf(table.get())) << (hit ? hit->objClass().name() : "nothing");
    driver.drag(low, {low.x, f.origin.y + 40}, 0.3, 10, true);
    driver.advance(2);
    // Dragging up raises the offset. The finger travels the table's height less 80, from 40 above
    // its bottom to 40 below its top, and the two seconds before this let the scrolling settle.
    EXPECT_GT(table->contentOffset().y, 100);
    // The video behind took nothing: no volume change, no seek pop-up.
    EXPECT_FLOAT_EQ(s->currentVolume(), volume);
    EXPECT_FALSE(s->panPopupViewController());
}

} // namespace side_panel_screen_test
