// Opening a chosen item of the movie list: by its action in the player, in
// the in-app web page or outside the application; the advertisement's click
// report after the opening; the choice that the embedding page takes itself.
#include "app/shell/AppDelegate.h"
#include "app/shell/CVWebViewController.h"
#include "movie_list_world.h"
#include "platform/ui/application.h"

using namespace browse_test;
using platform::Array;
using platform::Value;

namespace {

// The fixture relies on the suite's launch having swapped the player layer for a recording one and
// set the report hook watcher. Both write into heard(), so a test sees plays and reports in one
// sequence; SetUp empties it before each test.
class MovieListOpening : public MovieListSuite {
protected:
    static void SetUpTestSuite() { launchForMovieList(); }
};

// Works on a copy, so the shared demo titles stay as fetched for the other tests. The fixed name,
// brief, poster path and id let the expected arrays be written out as literals; front() needs a
// non-empty title list, which the launch checks.
std::shared_ptr<MovieData> item(int32_t action, LMString detail, LMString actionUrl, bool ads) {
    auto m = copyOf(*demoTitles().front());
    m->setAction(action);
    m->setDetailUrl(detail);
    m->setActionUrl(actionUrl);
    m->setIsAds(ads);
    m->setName("海边的风");
    m->setBreif("一部作品");
    m->setThumbnailPath("/posters/1004.jpg");
    m->setMovieId(1004);
    return m;
}

// The ten-element form the player gets for an online title: the id at 1, the address at 3, then
// name, brief and poster at 4 to 6. The values repeat those set in item(), so change both
// together.
Value onlineTitle(const std::string &address) {
    return Value(Array{Value(0), Value(1004), Value(0), Value(address), Value("海边的风"), Value("一部作品"),
                       Value("/posters/1004.jpg"), Value(0), Value(0), Value(1)});
}

TEST_F(MovieListOpening, EachActionOpensTheItemItsWay) {
    const std::string xml = "http://127.0.0.1:9/detail/1004.xml";
    const std::string mp4 = "http://127.0.0.1:9/media/1004.mp4";
    const std::string upperXml = "http://127.0.0.1:9/detail/1004.XML";
    const std::string page = "http://127.0.0.1:9/web/ad.html";
    enum Outcome { Plays, LeavesTheApplication, PushesAWebPage, Nothing };
    struct Row {
        const char *what;
        int32_t action;
        LMString detail, actionUrl;
        bool ads;
        Outcome outcome;
        Value played; // the array the player layer received
        std::string opened; // the address handed to the system or the web page
    };
    // Only action 4 looks at how the detail address ends: ".xml" gives the ten-element array,
    // anything else the three-element one headed by 5, and the match is case-sensitive, so
    // "1004.XML" counts as a file. Actions 0, -1 and 5 send the ten-element array even for an mp4.
    // Playing takes only the detail address: with action 4 and none there, the page address in the
    // row is not used instead.
    const std::vector<Row> rows = {
        {"4, a detail document", 4, xml, page, false, Plays, onlineTitle(xml), ""},
        {"4, a video file", 4, mp4, page, false, Plays, Value(Array{Value(5), Value(mp4), Value("海边的风")}), ""},
        {"4, the ending in capitals", 4, upperXml, std::nullopt, false, Plays,
         Value(Array{Value(5), Value(upperXml), Value("海边的风")}), ""},
        {"0, a video file", 0, mp4, std::nullopt, false, Plays, onlineTitle(mp4), ""},
        {"-1, a video file", -1, mp4, std::nullopt, false, Plays, onlineTitle(mp4), ""},
        {"5, a video file", 5, mp4, std::nullopt, false, Plays, onlineTitle(mp4), ""},
        {"2", 2, xml, page, false, LeavesTheApplication, Value(), page},
        {"3", 3, xml, page, true, LeavesTheApplication, Value(), page},
        {"1, not an advertisement", 1, xml, page, false, PushesAWebPage, Value(), page},
        {"1, an advertisement", 1, xml, page, true, PushesAWebPage, Value(), page},
        // The item's action address falls back on the detail address.
        {"1, no action address", 1, xml, std::string(), false, PushesAWebPage, Value(), xml},
        {"1, no address at all", 1, std::string(), std::nullopt, true, Nothing, Value(), ""},
        {"4, an empty address", 4, std::string(), page, false, Nothing, Value(), ""},
        {"4, no address", 4, std::nullopt, page, false, Nothing, Value(), ""},
        {"0, no address", 0, std::nullopt, page, false, Nothing, Value(), ""},
        {"2, no address", 2, std::nullopt, std::nullopt, false, Nothing, Value(), ""},
    };
    auto app = platform::Application::sharedApplication();
    // One stack serves all rows, so pushed pages pile up on it; each row therefore compares sizes
    // before and after, not with a fixed number.
    auto navi = platform::NavigationController::create(std::make_shared<platform::ViewController>());
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        // SetUp clears the records once per test, not per row, so without this a row would count
        // the plays of the rows before it.
        heard().clear();
        const size_t openedBefore = app->openedURLs().size();
        const size_t pagesBefore = navi->viewControllers().size();
        // Called on the class, with no list and so no delegate involved; that is why even the
        // advertisement rows must leave no "Ads" report at the end.
        MovieListViewController::handleMovieDataSelected_navi(item(r.action, r.detail, r.actionUrl, r.ads), navi);
        settle();

        const auto plays = heardOf("play");
        // An ASSERT, because plays[0] is read next and would be out of range on an empty result. A
        // failure here also ends the remaining rows.
        ASSERT_EQ(plays.size(), r.outcome == Plays ? 1u : 0u);
        if (r.outcome == Plays) {
            EXPECT_EQ(plays[0].value, r.played);
            EXPECT_FALSE(plays[0].withTarget);
        }
        // Checked for every row, so a playing or pushing item that also handed an address to the
        // system would fail. For instance, "2" must raise the count by one and "4, a video file"
        // by none.
        ASSERT_EQ(app->openedURLs().size(), openedBefore + (r.outcome == LeavesTheApplication ? 1 : 0));
        if (r.outcome == LeavesTheApplication) EXPECT_EQ(app->openedURLs().back(), r.opened);
        ASSERT_EQ(navi->viewControllers().size(), pagesBefore + (r.outcome == PushesAWebPage ? 1 : 0));
        if (r.outcome == PushesAWebPage) {
            // The cast proves the kind of page as well as its presence: a controller of another
            // class on top gives null and stops the test before its properties are read.
            auto web = std::dynamic_pointer_cast<CVWebViewController>(navi->topViewController());
            ASSERT_NE(web, nullptr);
            EXPECT_EQ(web->rootURL(), r.opened);
            EXPECT_FALSE(web->canGoBack());
            EXPECT_TRUE(web->hideAppTabbarWhenAppear());
            EXPECT_TRUE(web->needLoading());
            // Only an advertisement's page gets the third bar and the title.
            EXPECT_EQ(web->topBarStyle(), r.ads ? 2 : 0);
            EXPECT_EQ(web->title(), r.ads ? "海边的风" : "");
        }
        // The class operation reports nothing.
        EXPECT_TRUE(heardOf("Ads").empty());
    }
}

// Covers both array forms with one item: ten elements for the xml address, three for the mp4.
// Missing texts must keep their places as empty texts, so that later elements don't shift.
TEST_F(MovieListOpening, AnItemWithoutTextsStillHandsWholeArrays) {
    // The player reads the online-title array's last elements without
    // checking its length: texts an item lacks go as empty texts.
    auto m = item(4, "http://127.0.0.1:9/detail/1004.xml", std::nullopt, false);
    m->setName(std::nullopt);
    m->setBreif(std::nullopt);
    m->setThumbnailPath(std::nullopt);
    // The play route gets by without a navigation controller, so null is enough here.
    MovieListViewController::handleMovieDataSelected_navi(m, nullptr);
    // The same item with another address now takes the three-element route. The records are not
    // cleared in between, hence two plays below, in call order.
    m->setDetailUrl("http://127.0.0.1:9/media/1004.mp4");
    MovieListViewController::handleMovieDataSelected_navi(m, nullptr);
    const auto plays = heardOf("play");
    ASSERT_EQ(plays.size(), 2u);
    EXPECT_EQ(plays[0].value, Value(Array{Value(0), Value(1004), Value(0), Value("http://127.0.0.1:9/detail/1004.xml"), Value(""),
                                          Value(""), Value(""), Value(0), Value(0), Value(1)}));
    EXPECT_EQ(plays[1].value, Value(Array{Value(5), Value("http://127.0.0.1:9/media/1004.mp4"), Value("")}));
}

// With no stack to push on, the choice must not fall back on another way out: not the system, not
// the player, not a presentation on the root controller.
TEST_F(MovieListOpening, AWebPageWithoutANavigationControllerIsMadeAndNotShown) {
    auto app = platform::Application::sharedApplication();
    // The list of opened addresses lives as long as the application and may hold entries from
    // earlier tests, so only its growth is meaningful.
    const size_t opened = app->openedURLs().size();
    MovieListViewController::handleMovieDataSelected_navi(item(1, std::nullopt, "http://127.0.0.1:9/web/ad.html", true), nullptr);
    settle();
    EXPECT_EQ(app->openedURLs().size(), opened);
    EXPECT_TRUE(heard().empty());
    EXPECT_EQ(app_test::AppWorld::get().root()->presentedViewController(), nullptr);
}

// Goes through the list object's own method, which adds the report that the class operation in the
// tests above leaves out.
TEST_F(MovieListOpening, AnAdvertisementsClickIsReportedAfterTheOpening) {
    ShelfOptions o;
    o.items = demoItems(4);
    o.answers = {}; // the shelf takes no choice itself
    shelf_ = showShelf(o);
    struct Row {
        const char *what;
        int32_t action;
        LMString detail;
        bool ads;
        LMString otherReport;
        std::vector<std::string> expected; // what reached the player and the hook, in order
        Value report;
    };
    const std::string xml = "http://127.0.0.1:9/detail/1004.xml";
    // With another report address the array is empty text, address, empty text; without one it
    // shrinks to a single empty text. The third row shows that the report depends on the item
    // being an advertisement, not on anything having opened: an empty detail address plays
    // nothing, yet "Ads" still comes.
    const std::vector<Row> rows = {
        {"an advertisement that plays", 4, xml, true, "http://ads.test/other", {"play", "Ads"},
         Value(Array{Value(""), Value("http://ads.test/other"), Value("")})},
        {"without the other report address", 4, xml, true, std::nullopt, {"play", "Ads"}, Value(Array{Value("")})},
        {"an advertisement that opens nothing", 4, std::string(), true, "http://ads.test/other", {"Ads"},
         Value(Array{Value(""), Value("http://ads.test/other"), Value("")})},
        {"not an advertisement", 4, xml, false, "http://ads.test/other", {"play"}, Value()},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        heard().clear();
        auto m = item(r.action, r.detail, std::nullopt, r.ads);
        m->setAdsOtherReportUrl(r.otherReport);
        // The item is a fresh one that is not among the list's own; the method works from its
        // argument alone. Both records are in place when it returns, so no settling is needed.
        shelf_->list->handleMovieDataSelected(m);
        // Player and hook share one record list, so comparing the names in order proves that the
        // play came before the report, not just that both happened.
        std::vector<std::string> got;
        for (const Heard &h : heard()) got.push_back(h.what);
        EXPECT_EQ(got, r.expected);
        // A nil report marks the row that expects none; there the sequence check above has already
        // ruled out an "Ads" entry.
        if (!r.report.isNil()) {
            EXPECT_EQ(heardOf("Ads").at(0).action, 0);
            EXPECT_EQ(heardOf("Ads").at(0).value, r.report);
        }
    }
}

TEST_F(MovieListOpening, TheListOpensThroughItsDelegatesNavigationController) {
    ShelfOptions o;
    o.items = demoItems(4);
    // demoItems() hands out copies and the list holds these same objects, so the change reaches
    // the cell without altering the shared titles.
    o.items[2]->setAction(1);
    o.items[2]->setActionUrl("http://127.0.0.1:9/web/ad.html");
    o.answers = {};
    o.listFrame = {0, 40, 1024, 300};
    shelf_ = showShelf(o);
    auto &driver = app_test::AppWorld::get().driver();
    // A tap on the third cell: reported with its name, then pushed on the
    // shelf's own stack.
    auto cell = shelf_->list->gridView()->cellForRow_columns(0, 2);
    ASSERT_NE(cell, nullptr);
    // Tag 100 is the poster's image view inside the cell. Tapping it takes the whole way from
    // touch to opening, unlike the direct calls above.
    driver.tap(*part(cell, 100));
    settle();
    const auto reports = heardOf("paramInfo");
    // This report belongs to the tap: the direct calls to handleMovieDataSelected in the test
    // above leave no "paramInfo" among their records.
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].action, 0);
    EXPECT_EQ(reports[0].value, Value(Array{Value(*o.items[2]->name())}));
    auto stack = shelf_->navigationController()->viewControllers();
    // The shelf is the root of its own stack, so one pushed page makes two controllers.
    ASSERT_EQ(stack.size(), 2u);
    auto web = std::dynamic_pointer_cast<CVWebViewController>(stack.back());
    ASSERT_NE(web, nullptr);
    EXPECT_EQ(web->rootURL(), "http://127.0.0.1:9/web/ad.html");
}

// Here the options keep their default answers, so the shelf says it responds to the selection
// callback and the list hands the choice over.
TEST_F(MovieListOpening, ADelegateThatTakesTheChoiceGetsItAndNothingOpens) {
    ShelfOptions o;
    o.items = demoItems(4);
    o.listFrame = {0, 40, 1024, 300};
    shelf_ = showShelf(o);
    auto &driver = app_test::AppWorld::get().driver();
    auto cell = shelf_->list->gridView()->cellForRow_columns(0, 1);
    ASSERT_NE(cell, nullptr);
    driver.tap(*part(cell, 100));
    settle();
    ASSERT_EQ(shelf_->selected.size(), 1u);
    // Compares pointers: the delegate must get the very item the list holds, not an equal copy.
    EXPECT_EQ(shelf_->selected[0], o.items[1]);
    // Nothing at all may be recorded, so the list also leaves out the "paramInfo" report it makes
    // when it opens the item itself.
    EXPECT_TRUE(heard().empty());
}

} // namespace
