// The player's side panel, headless in a window: the tabs' slide and fade,
// the rebuild from online details and from downloaded episodes, picks from
// both lists, the download and favourite buttons with their reports and
// notification, poster answers and the memory warning.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/foundation/environment.h"
#include "platform/foundation/notification_center.h"
#include "platform/ui/driver.h"
#include "platform/ui/window.h"
#include "player/panels/LumoEpisodeCells.h"
#include "player/panels/SideOptionsViewController.h"
#include "player/screen/LumoPlayerClasses.h"
#include "player/screen/LumoPlayerController.h"

using namespace platform;

namespace side_options_test {

// The screen's side: every call, in order.
class PanelScreen : public Object, public SideOptionsViewDelegate {
    PLATFORM_DECLARE_CLASS(PanelScreen)
public:
    // Exact order matters to the tests that compare this list whole. Poster asks for related
    // titles and onTabbarTouched are recorded elsewhere, so they don't disturb such comparisons.
    std::vector<std::string> calls;
    std::vector<Value> favourites, relatedInfo;
    std::vector<int> episodesPlayed, posterAsks;
    int rebuilds = 0;
    void playVodEpisodeBySideOptionsView(int e) override {
        calls.push_back("episode");
        episodesPlayed.push_back(e);
    }
    void playVodRelativeBySideOptionsView(const Value &) override { calls.push_back("relative"); }
    void downloadMovieBySideOptionsView() override { calls.push_back("download"); }
    void favoriteMovieBySideOptionsView(const Value &v) override {
        calls.push_back("favourite");
        favourites.push_back(v);
    }
    void reqEpisodePosterBySideOptionsView(int) override { calls.push_back("episode poster"); }
    void reqRelativePosterBySideOptionsView(int id) override { posterAsks.push_back(id); }
    // Counted in rebuilds rather than in calls. The tests expect one for a
    // setVodDetailsAndRelatives that replaces the lists and none for one that keeps them.
    void onTabbarTouched(const Value &panel) override {
        EXPECT_TRUE(panel.objectAs<SideOptionsViewController>());
        ++rebuilds;
    }
    void playVodGetRelativeInfoFromDetail(const Value &v) override {
        calls.push_back("related info");
        relatedInfo.push_back(v);
    }
};
PLATFORM_DEFINE_CLASS(PanelScreen, Object)

std::vector<std::string> g_sideOptionsClicks;
// Joins a report into one string, for example "1007 side_options_episode_button". A report whose
// ids aren't nil gets "ids " in front, so an exact comparison also proves that the panel passed
// nil there.
bool sideOptionsClick(const Value &ids, const Value &movieId, const Value &clickId) {
    g_sideOptionsClicks.push_back((ids.isNil() ? "" : "ids ") + movieId.stringValue() + " " + clickId.stringValue());
    return true;
}

// Records of id, title and description with consecutive ids: n = 5 and first = 11 give 11 to 15.
// With n = 0 the result is an empty array, not a nil value; the two are different input to the
// panel, as nil is what the tests pass when no list is given.
Value episodeRecords(int n, int first = 1) {
    Array a;
    for (int i = 0; i < n; ++i)
        a.push_back(Value(Array{Value(first + i), Value("第" + std::to_string(first + i) + "集"), Value("简介")}));
    return Value(a);
}

// Each record's name and detail address are derived from its id, so 6 gives "相关6" and "/detail/6".
// The picking test relies on that to recognise which record came back to the screen.
Value relatedRecords(std::initializer_list<int> ids) {
    Array a;
    for (int id : ids)
        a.push_back(Value(Array{Value(id), Value("相关" + std::to_string(id)), Value("一句话"),
                                Value("/detail/" + std::to_string(id)), Value(7.5)}));
    return Value(a);
}

// The index is matched against episode ids, not row numbers: with ids from 11 on, params(11)
// selects row 0. A fourth element, which one test adds by hand, asks for a change of selection
// only.
Value params(unsigned index, bool fromDownload = false, bool fetched = false) {
    return Value(Array{Value(index), Value(fromDownload), Value(fetched)});
}

// One window, one recording screen and one collapsed panel for each test. The panel is put in the
// window before the title id 1007 is given, and that id then leads the click reports and the
// favourite calls.
struct SidePanelTest : ::testing::Test {
    Driver driver;
    std::shared_ptr<PanelScreen> screen = std::make_shared<PanelScreen>();
    std::shared_ptr<SideOptionsViewController> panel = std::make_shared<SideOptionsViewController>();
    CGFloat restX = 0;

    // Runs before the first fixture object exists. The panel is a member, constructed before
    // SetUp, so the bundle path and the class registration would come too late there.
    static void SetUpTestSuite() {
        Bundle::main().setBundlePath(LUMO_BUNDLE_DIR);
        lumo_player_ui::registerClasses();
    }
    void SetUp() override {
        // The click list is a global, so it would otherwise still hold the reports of the test
        // before.
        g_sideOptionsClicks.clear();
        PlayerReportFunc f;
        f.click = sideOptionsClick;
        player_set_report_func(&f);
        panel->setDelegate(screen);
        auto v = panel->view();
        // Collapsed: only the button strip shows at the right edge.
        const Rect f0 = v->frame();
        // Leaves only the part of the view beyond the container's width inside 1024 points. A view
        // 400 wide with a container 300 wide would rest at 1024 - 100 = 924.
        restX = 1024 - (f0.size.width - panel->container()->frame().size.width);
        v->setFrame(Rect{restX, 100, f0.size.width, f0.size.height});
        driver.window()->addSubview(v);
        driver.runUntilIdle();
        panel->setVodDetailInfo(Value(Array{Value(1007)}));
    }
    // Takes back the report function that SetUp installed, so that it isn't left in place for
    // tests outside this fixture.
    void TearDown() override { player_set_report_func(nullptr); }
    // Half a second lets the slide and the fade finish, so x() and the subviews can be read as
    // final. A test that has to look during the animation calls driver.tap itself.
    void tapButton(const std::shared_ptr<Button> &b) {
        driver.tap(*b);
        driver.advance(0.5);
    }
    // Expanding moves the view to the left, so an open panel has a smaller x than restX.
    CGFloat x() const { return panel->view()->frame().origin.x; }
};

TEST_F(SidePanelTest, TabsAreUsableFromTwoEpisodesAndOneRelatedTitle) {
    // The rows sit on both sides of each limit: one episode isn't enough and two are, no related
    // title isn't enough and one is. The last row also matters after the loop, where its two
    // related titles are the table's expected rows.
    const struct {
        int episodes;
        std::vector<int> related;
        bool canEpisodes, canRelatives;
    } rows[] = {{0, {}, false, false}, {1, {}, false, false}, {2, {}, true, false}, {1, {5}, false, true},
                {120, {5, 6}, true, true}};
    int rebuilds = 0;
    for (const auto &r : rows) {
        SCOPED_TRACE(r.episodes);
        // relatedRecords takes an initializer list, which can't be made from a row's vector. Each
        // id therefore makes a list of one, whose single record is moved into the array.
        Array rel;
        for (int id : r.related) rel.push_back(relatedRecords({id}).at(0));
        panel->setVodDetailsAndRelatives(episodeRecords(r.episodes), Value(rel), params(1));
        // The screen's count runs on across the rows, so this checks that each call reports
        // exactly one rebuild.
        EXPECT_EQ(screen->rebuilds, ++rebuilds);
        EXPECT_EQ(panel->canEpisodes(), r.canEpisodes);
        EXPECT_EQ(panel->_episodeButton->isEnabled(), r.canEpisodes);
        EXPECT_EQ(panel->canRelatives(), r.canRelatives);
        EXPECT_EQ(panel->_relativeButton->isEnabled(), r.canRelatives);
        EXPECT_EQ(panel->episodes().size(), static_cast<size_t>(r.episodes));
        EXPECT_EQ(panel->episodeMovieCtrl()->selectIndex(), r.episodes ? 0 : -1); // episode index 1
        EXPECT_EQ(panel->playType(), 0);
    }
    // The related list reloads 2 s after the rebuild.
    auto relatedTable = panel->relativeMovieCtrl()->tableView();
    // Just past the 2 s delay, counted from the last row's rebuild.
    driver.advance(2.1);
    ASSERT_EQ(relatedTable->numberOfRowsInSection(0), 2);
    panel->setVodDetailsAndRelatives(episodeRecords(2), relatedRecords({7, 8, 9}), params(2));
    // Still 0.1 s short of the delay, so the table shows the old two rows although the panel
    // already has three titles. The next 0.2 s bring the total to 2.1 s and the third row.
    driver.advance(1.9);
    EXPECT_EQ(relatedTable->numberOfRowsInSection(0), 2);
    driver.advance(0.2);
    EXPECT_EQ(relatedTable->numberOfRowsInSection(0), 3);
    // Unlike the related table, the selection needs no delay to be checked against: index 2 is the
    // id of the second episode, hence row 1.
    EXPECT_EQ(panel->episodeMovieCtrl()->selectIndex(), 1);
    EXPECT_EQ(panel->episodeId(), 2);
}

TEST_F(SidePanelTest, ATabSlidesOutByTheWholeContainerWidthTheOtherFadesAndTheSameSlidesBack) {
    panel->setVodDetailsAndRelatives(episodeRecords(3), relatedRecords({5, 6}), params(1));
    Rect c = panel->container()->frame();
    // A fractional width shows that the slide is cut to whole points: 300.7 moves the view by 300,
    // where rounding would give 301.
    c.size.width = 300.7f;
    panel->container()->setFrame(c);
    tapButton(panel->_episodeButton);
    EXPECT_EQ(x(), restX - 300);
    EXPECT_TRUE(panel->expanView());
    EXPECT_EQ(panel->expanViewTag(), 100);
    EXPECT_TRUE(panel->_episodeButton->isSelected());
    EXPECT_FALSE(panel->_relativeButton->isSelected());
    // The container holds the shown list's view alone. Were the other one left in it after a
    // switch, the count below would be 2.
    ASSERT_EQ(panel->container()->subviews().size(), 1u);
    EXPECT_EQ(panel->container()->subviews()[0], panel->episodeMovieCtrl()->view());
    EXPECT_EQ(panel->episodeMovieCtrl()->view()->frame().size, c.size);

    // Tapped without tapButton, because the fade has to be found on the layer while it is still
    // running.
    driver.tap(*panel->_relativeButton);
    EXPECT_TRUE(panel->container()->layer().animationForKey("LumoFade"));
    driver.advance(0.5);
    EXPECT_EQ(x(), restX - 300); // no slide
    EXPECT_EQ(panel->expanViewTag(), 101);
    EXPECT_FALSE(panel->_episodeButton->isSelected());
    EXPECT_TRUE(panel->_relativeButton->isSelected());
    ASSERT_EQ(panel->container()->subviews().size(), 1u);
    EXPECT_EQ(panel->container()->subviews()[0], panel->relativeMovieCtrl()->view());

    // The second tap on the tab already shown closes the panel, and the tag goes back to -1, which
    // stands for no tab.
    tapButton(panel->_relativeButton);
    EXPECT_EQ(x(), restX);
    EXPECT_FALSE(panel->expanView());
    EXPECT_EQ(panel->expanViewTag(), -1);
    EXPECT_FALSE(panel->_relativeButton->isSelected());
    // Each tap reports itself, the closing one included, so the related button appears twice. No
    // "ids " in front means that the panel passed nil ids.
    EXPECT_EQ(g_sideOptionsClicks,
              (std::vector<std::string>{"1007 side_options_episode_button", "1007 side_options_relative_button",
                                        "1007 side_options_relative_button"}));
    // hideExpanView collapses an expanded panel, and does nothing collapsed.
    tapButton(panel->_episodeButton);
    panel->hideExpanView();
    driver.advance(0.5);
    EXPECT_EQ(x(), restX);
    // Called again on a closed panel to show that it isn't a toggle, which would slide the view
    // out again.
    panel->hideExpanView();
    driver.advance(0.5);
    EXPECT_EQ(x(), restX);
}

TEST_F(SidePanelTest, NewDetailsThatEmptyTheShownListSwitchOrCollapse) {
    panel->setVodDetailsAndRelatives(episodeRecords(3), relatedRecords({5}), params(1));
    tapButton(panel->_relativeButton);
    ASSERT_EQ(panel->expanViewTag(), 101);
    // Nil related titles take away the tab on show. Two episodes are still enough for the other
    // one, so the panel stays out and switches from 101 to 100.
    panel->setVodDetailsAndRelatives(episodeRecords(2), Value(), params(1));
    driver.advance(0.5);
    EXPECT_EQ(panel->expanViewTag(), 100);
    EXPECT_EQ(x(), restX - 300);
    // One episode is below the limit of two, so now neither tab can be used and the panel has to
    // slide back.
    panel->setVodDetailsAndRelatives(episodeRecords(1), Value(), params(1));
    driver.advance(0.5);
    EXPECT_FALSE(panel->expanView());
    EXPECT_EQ(x(), restX);
}

TEST_F(SidePanelTest, PickingARelatedTitleEmptiesThePanelAndAsksForItsDetails) {
    panel->setVodDetailsAndRelatives(episodeRecords(3), relatedRecords({5, 6}), params(1));
    // Both buttons are put into an enabled state first, otherwise the disabled buttons expected
    // after the pick would prove nothing.
    panel->setFavoriteState(1);
    panel->setDownloadState(0);
    tapButton(panel->_relativeButton);
    driver.advance(2.1); // the related list's delayed reload
    auto table = panel->relativeMovieCtrl()->tableView();
    // Row 1 of section 0 is the second related title, id 6.
    auto row = table->cellForRowAtIndexPath(IndexPath::forRow(1, 0));
    ASSERT_TRUE(row);
    driver.tap(*row);
    driver.advance(0.5);
    ASSERT_EQ(screen->relatedInfo.size(), 1u);
    // The screen gets id, detail address and name in that order, which isn't the order of the
    // related record, where the name comes second.
    EXPECT_EQ(screen->relatedInfo[0], Value(Array{Value(6), Value("/detail/6"), Value("相关6")}));
    EXPECT_TRUE(panel->episodes().empty());
    EXPECT_TRUE(panel->relatives().empty());
    EXPECT_FALSE(panel->canEpisodes());
    EXPECT_FALSE(panel->canRelatives());
    EXPECT_EQ(panel->favoriteState(), 0);
    EXPECT_FALSE(panel->_favoriteButton->isEnabled());
    // State 1 is one of the disabled ones, so no download can be started while the new title's
    // details are awaited.
    EXPECT_EQ(panel->downloadState(), 1);
    EXPECT_FALSE(panel->_downloadButton->isEnabled());
    EXPECT_FALSE(panel->expanView());
    EXPECT_EQ(x(), restX);
    EXPECT_EQ(panel->episodeMovieCtrl()->selectIndex(), -1);
}

TEST_F(SidePanelTest, DownloadStatesShowThePercentageOnlyWhileDownloading) {
    // Set before any state, since the label takes the stored percentage at the moment state 2 is
    // set.
    panel->setDownloadPercent(37);
    const struct {
        int state;
        bool enabled;
        const char *label; // nullptr: hidden
    } rows[] = {{0, true, nullptr}, {1, false, nullptr}, {2, false, "37%"}, {3, false, nullptr},
                {4, false, nullptr}, {5, false, nullptr}};
    for (const auto &r : rows) {
        SCOPED_TRACE(r.state);
        panel->setDownloadState(r.state);
        EXPECT_EQ(panel->_downloadButton->isEnabled(), r.enabled);
        EXPECT_TRUE(panel->_downloadButton->imageForState(kControlStateNormal));
        EXPECT_EQ(panel->_downloadPercentLabel->isHidden(), r.label == nullptr);
        if (r.label) EXPECT_EQ(panel->_downloadPercentLabel->text(), r.label);
    }
    // A percentage alone changes nothing; state 6 disables and leaves the label.
    panel->setDownloadState(2);
    // The stored number moves to 80 but the label keeps "37%", as the text is written by
    // setDownloadState and not by this call.
    panel->setDownloadPercent(80);
    EXPECT_EQ(panel->_downloadPercentLabel->text(), "37%");
    panel->setDownloadState(6);
    EXPECT_FALSE(panel->_downloadButton->isEnabled());
    EXPECT_FALSE(panel->_downloadPercentLabel->isHidden());
    panel->setDownloadState(0);
    // The tap only asks the screen. The state stays 0 until someone calls setDownloadState, as the
    // check below shows.
    tapButton(panel->_downloadButton);
    EXPECT_EQ(screen->calls, (std::vector<std::string>{"download"}));
    EXPECT_EQ(panel->downloadState(), 0);
    EXPECT_EQ(g_sideOptionsClicks, (std::vector<std::string>{"1007 side_options_download_button"}));
}

TEST_F(SidePanelTest, TheFavouriteButtonTogglesReportsAndTellsTheFavouritesScreen) {
    int notices = 0;
    // A null object means notifications from any sender are counted. The panel is expected to post
    // with no object.
    const int token = NotificationCenter::defaultCenter().addObserver(
        "kDetailPageDeleteCollectionNotification", nullptr, [&](const Notification &n) {
            EXPECT_FALSE(n.object);
            ++notices;
        });
    panel->setFavoriteState(0);
    EXPECT_FALSE(panel->_favoriteButton->isEnabled());
    // A disabled button can't be tapped, so the handler is called directly. In state 0 it must
    // neither post nor report; the click list at the end, with just two entries, covers the
    // report.
    panel->onTabbarButtonChanged(Value(std::static_pointer_cast<Object>(panel->_favoriteButton)));
    EXPECT_EQ(notices, 0);
    panel->setFavoriteState(1);
    tapButton(panel->_favoriteButton);
    EXPECT_EQ(panel->favoriteState(), 2);
    tapButton(panel->_favoriteButton);
    EXPECT_EQ(panel->favoriteState(), 1);
    // True goes with the change from 1 to 2 and false with the way back, each with the title's id.
    EXPECT_EQ(screen->favourites, (std::vector<Value>{Value(Array{Value(true), Value(1007u)}),
                                                      Value(Array{Value(false), Value(1007u)})}));
    // Posted for adding as well as for removing, whatever the notification's name suggests.
    EXPECT_EQ(notices, 2);
    EXPECT_EQ(g_sideOptionsClicks, (std::vector<std::string>{"1007 side_options_favorite_button",
                                                             "1007 side_options_favorite_button"}));
    // The observer holds a reference to the local notices, so it must be gone before this function
    // returns.
    NotificationCenter::defaultCenter().removeObserver(token);
}

TEST_F(SidePanelTest, SelectionOnlyAndDownloadDetailsNotFetchedKeepTheLists) {
    // Ids 11 to 15, so that an id can't be mistaken for a row number: 11 is row 0.
    panel->setVodDetailsAndRelatives(episodeRecords(5, 11), relatedRecords({5}), params(11));
    ASSERT_EQ(panel->episodeMovieCtrl()->selectIndex(), 0);
    const int rebuilds = screen->rebuilds;
    // The fourth element makes this a change of selection only, so the nil lists don't empty
    // anything. Id 14 is row 14 - 11 = 3.
    panel->setVodDetailsAndRelatives(Value(), Value(),
                                     Value(Array{Value(14), Value(false), Value(false), Value(true)}));
    EXPECT_EQ(panel->episodes().size(), 5u);
    EXPECT_EQ(panel->relatives().size(), 1u);
    EXPECT_EQ(panel->episodeMovieCtrl()->selectIndex(), 3);
    EXPECT_EQ(panel->episodeId(), 14);
    // From a download but not fetched: the call is ignored as a whole. Even its index 12, which
    // would be row 1, leaves row 3 selected.
    panel->setVodDetailsAndRelatives(Value(), Value(), params(12, true, false));
    EXPECT_EQ(panel->episodes().size(), 5u);
    EXPECT_EQ(panel->episodeMovieCtrl()->selectIndex(), 3);
    EXPECT_EQ(screen->rebuilds, rebuilds);
}

TEST_F(SidePanelTest, ADownloadedTitlePicksAndReportsByLocalTaskId) {
    Array local;
    for (int i = 0; i < 3; ++i)
        local.push_back(Value(Array{Value(2001), Value(i + 1), Value(900 + i), Value(0), Value(0),
                                    Value("第" + std::to_string(i + 1) + "集")}));
    // The 2 is matched with the second field, the episode number. That record's third field, the
    // task id 901, is what the panel then holds as its episode id.
    panel->setLocalVodDetails(Value(local), 2);
    EXPECT_EQ(panel->playType(), 1);
    EXPECT_EQ(panel->movieId, 2001);
    EXPECT_TRUE(panel->canEpisodes());
    EXPECT_EQ(panel->episodeId(), 901);
    tapButton(panel->_episodeButton);
    auto row = panel->episodeMovieCtrl()->tableView()->cellForRowAtIndexPath(IndexPath::forRow(2, 0));
    ASSERT_TRUE(row);
    driver.tap(*row);
    driver.runUntilIdle();
    // Row 2 has episode number 3 and task id 902; the screen must get the task id.
    EXPECT_EQ(screen->episodesPlayed, (std::vector<int>{902}));
    EXPECT_EQ(panel->episodeId(), 902);
}

TEST_F(SidePanelTest, PosterAnswersRefreshTheirRowAndAMemoryWarningDropsTheDecodedPosters) {
    const std::string dir = ::testing::TempDir() + "side_options_posters";
    std::filesystem::create_directories(dir);
    const std::string poster = dir + "/6.png";
    // A picture of 50 x 70 is easy to tell by its size when it turns up in a cell.
    std::vector<uint8_t> rgba(50 * 70 * 4, 120);
    ASSERT_TRUE(Driver::writePng(*Image::withPremultipliedRGBA(rgba.data(), 50, 70, 50 * 4), poster));
    panel->setVodDetailsAndRelatives(episodeRecords(2), relatedRecords({5, 6}), params(1));
    tapButton(panel->_relativeButton);
    driver.advance(2.1);
    // Showing the rows is enough to ask for their posters, in row order. reqThumbnail then marks a
    // title whose answer is still awaited.
    EXPECT_EQ(screen->posterAsks, (std::vector<int>{5, 6}));
    auto six = panel->relatives()[1];
    EXPECT_TRUE(six->reqThumbnail);
    // Answers that change nothing: a failure, an unknown title.
    panel->rspRelativePoster(Value(Array{Value(0), Value(1), Value(6), Value(poster)}));
    // Here the second field is 0, which means success, but no title has the id 77. The call before
    // has the right id with a failure, 1, in that field.
    panel->rspRelativePoster(Value(Array{Value(0), Value(0), Value(77), Value(poster)}));
    panel->rspRelativePoster(Value());
    EXPECT_TRUE(six->reqThumbnail);
    // Success for a known id: the wait ends and the row shows the file's picture.
    panel->rspRelativePoster(Value(Array{Value(0), Value(0), Value(6), Value(poster)}));
    EXPECT_FALSE(six->reqThumbnail);
    auto table = panel->relativeMovieCtrl()->tableView();
    auto cell = std::dynamic_pointer_cast<LumoRelativeCell>(table->cellForRowAtIndexPath(IndexPath::forRow(1, 0)));
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->thumbnailView->image()->size(), (Size{50, 70}));
    ASSERT_TRUE(six->thumbnailImage);
    // Drops the decoded image only. The title can still reach its poster file, so the reload below
    // decodes it again and the cell shows the same size as before.
    driver.memoryWarning();
    EXPECT_FALSE(six->thumbnailImage);
    panel->relativeMovieCtrl()->reloadData();
    cell = std::dynamic_pointer_cast<LumoRelativeCell>(table->cellForRowAtIndexPath(IndexPath::forRow(1, 0)));
    EXPECT_EQ(cell->thumbnailView->image()->size(), (Size{50, 70}));
    EXPECT_TRUE(six->thumbnailImage);
    // Episode posters: within the list only.
    panel->rspEpisodePoster(Value(Array{Value(0), Value(0), Value(5), Value(poster)}));
    // The number in an episode's answer is a position in the list, not an id: 5 lies outside two
    // episodes and changes nothing, while 1 below means the second one, whose id is 2.
    EXPECT_FALSE(panel->episodes()[1]->thumbnailPath);
    panel->rspEpisodePoster(Value(Array{Value(0), Value(0), Value(1), Value(poster)}));
    EXPECT_EQ(panel->episodes()[1]->thumbnailPath, poster);
}

TEST_F(SidePanelTest, TheDetailRecordSetsTheTitleRowFormAndShortVideoFont) {
    // Nineteen fields, because the last one used here has index 18.
    Array info(19);
    info[0] = Value(1006);
    // Field 14 chooses the form of the title row: 2 gives type 1, and 1 below gives type 0. Field
    // 18 is the short video flag.
    info[14] = Value(2);
    info[18] = Value(true);
    panel->setVodDetailInfo(Value(info));
    EXPECT_EQ(panel->movieId, 1006);
    EXPECT_EQ(panel->episodeMovieCtrl()->type(), 1);
    EXPECT_TRUE(panel->episodeMovieCtrl()->isShortVOD());
    info[14] = Value(1);
    panel->setVodDetailInfo(Value(info));
    EXPECT_EQ(panel->episodeMovieCtrl()->type(), 0);
    // A nil record isn't ignored: it clears the title id to 0.
    panel->setVodDetailInfo(Value());
    EXPECT_EQ(panel->movieId, 0);
    EXPECT_EQ(panel->episodeMovieCtrl()->type(), 0);
}

} // namespace side_options_test
