// The channel page's grid, posters, seen marks, bars, panel and choices, in
// the launched application against the demo catalogue service.
#include "app/detail/VideoDetail.h"
#include "app/shell/CVWebViewController.h"
#include "channel_world.h"
#include "framework/CV/CVProtoCenter.h"
#include "logic/CHistory.h"
#include "platform/foundation/notification_center.h"
#include "platform/ui/driver.h"
#include "platform/ui/image_view.h"
#include "platform/ui/label.h"
#include "platform/ui/navigation_controller.h"
#include "service/TugRefresh/UIScrollView+GifPullToRefresh.h"

using namespace channel_test;
using platform::Array;
using platform::Value;

namespace {

// Builds one title in the layout a movie-list answer uses: 16 values, with the id first, the name
// fourth and the detail address tenth. Titles built here differ only in id and name, so id 5 gives
// the name "t5", and two calls with the same id give two equal titles.
Value gridTitle(int64_t id) {
    return Value(Array{Value(id), Value(int64_t(0)), Value(""), Value("t" + std::to_string(id)), Value(""), Value(""),
                       Value(""), Value(""), Value(""), Value("http://cat.test/detail/1.xml"), Value(""), Value(1.0),
                       Value(int64_t(0)), Value(""), Value(int64_t(0)), Value("")});
}

// The application is launched once for the whole suite, so pages, their titles and the navigation
// stack live on from test to test. A test that marks titles or pushes a page has to undo it before
// it ends.
class ChannelGrid : public ChannelSuite {
protected:
    static void SetUpTestSuite() { launchForChannels(); }
    // Brings the network back and clears the demo service's knobs and request log, so a test that
    // stopped halfway while offline does not spoil the next one.
    void SetUp() override {
        ChannelSuite::SetUp();
        setNetwork("eth0");
        app_test::AppWorld::get().fake().reset();
    }
    // Opens the channel and makes sure its list is there. A page already in state 2 keeps the list
    // it has; another state forces a new request, and the wait is skipped if that request is
    // refused.
    static std::shared_ptr<ChannelViewController> loaded(size_t index) {
        auto page = openChannel(index);
        if (page && page->state() != 2 && page->reqChannelMovieDataForce()) waitLoaded(page);
        settle();
        // Done last, so the requests made by the loading itself do not count in a test's later
        // requestPaths checks.
        app_test::AppWorld::get().fake().reset();
        return page;
    }
    // A freshly filled cell of the page's grid.
    static platform::ViewPtr cellAt(const std::shared_ptr<ChannelViewController> &page, int64_t index,
                                    const platform::ViewPtr &reused = nullptr) {
        // The grid has five columns, so a flat title index splits into row and column: 12 becomes
        // row 2, column 2. A reused cell, when given, is handed on to be filled again.
        return page->gridView_cellForRow_columns_reused(*page->gridView(), index / 5, index % 5, reused);
    }
    // Gives null when the tag is absent or belongs to a view of another kind.
    static std::shared_ptr<platform::ImageView> imageAt(const platform::ViewPtr &cell, int64_t tag) {
        return std::dynamic_pointer_cast<platform::ImageView>(cell->viewWithTag(tag));
    }
    static std::string textAt(const platform::ViewPtr &cell, int64_t tag) {
        auto label = std::dynamic_pointer_cast<platform::Label>(cell->viewWithTag(tag));
        return label ? label->text() : "<none>";
    }
    // A view that does not exist counts as not shown, so a false result covers both a hidden view
    // and an absent one. Only the view's own flag is looked at, not those of its parents.
    static bool shownAt(const platform::ViewPtr &cell, int64_t tag) {
        auto v = cell->viewWithTag(tag);
        return v && !v->isHidden();
    }
    // Lets real time pass for the demo service (the clock follows).
    static void pause(double seconds = 0.5) { waitFor([] { return false; }, seconds); }
};

TEST_F(ChannelGrid, PortraitCellsShowNameCornerTagScoreAndSeenMark) {
    auto page = loaded(kAnime);
    ASSERT_EQ(page->movieDataArray().size(), 30u);
    EXPECT_EQ(page->cellSizeInGridView(*page->gridView()), (platform::Size{182, 274}));
    EXPECT_EQ(page->gapBetweenRowsInGridView(*page->gridView()), 12);
    EXPECT_EQ(page->gapBetweenColsInGridView(*page->gridView()), 12);
    EXPECT_EQ(page->numberColumnsOfRowInGridView(*page->gridView()), 5);
    struct Row {
        int64_t index;
        const char *corner; // the picture's name, "" for none
        bool tag;
        const char *score;
    };
    // Each index picks a demo title with a known mix of marks. The order matters: the last row has
    // no corner, tag or score and follows rows that had all three, so leftovers in the reused cell
    // would be noticed.
    const std::vector<Row> rows = {
        {0, "movie_poster_corner_trailer", true, "7.0"}, // a trailer beats VIP
        {1, "vip_movie_type", true, "7.1"},
        {2, "movie_poster_corner_720p", true, "7.2"},
        {3, "movie_poster_corner_720p", true, "7.3"},
        {4, "movie_poster_corner_1080p", true, "7.4"},
        {5, "movie_poster_corner_1080p", true, "7.5"},
        {6, "movie_poster_corner_charge", true, "7.6"},
        {7, "", false, ""}, // "HD": no mark; an empty tag; a score of 0
    };
    // A cell reused from the first row carries nothing over.
    platform::ViewPtr reused;
    for (const Row &r : rows) {
        SCOPED_TRACE(r.index);
        auto cell = cellAt(page, r.index, reused);
        reused = cell;
        const auto &t = page->movieDataArray()[static_cast<size_t>(r.index)];
        EXPECT_EQ(textAt(cell, 65540), t->name().value_or(""));
        EXPECT_EQ(textAt(cell, 65541), t->breif().value_or(""));
        EXPECT_EQ(textAt(cell, 65542), r.score);
        auto corner = imageAt(cell, 65537);
        // Tests the first character of the name, so "" means that no corner picture is expected.
        if (*r.corner) {
            EXPECT_TRUE(shownAt(cell, 65537));
            EXPECT_EQ(corner->image(), platform::Image::named(r.corner));
        } else {
            EXPECT_FALSE(shownAt(cell, 65537));
            // A hidden corner must also have let go of its picture, not just be out of sight.
            EXPECT_FALSE(corner->image());
        }
        // Views 65539 and 65538 go together: both are shown when the title has a tag and both are
        // hidden when it has none.
        EXPECT_EQ(shownAt(cell, 65539), r.tag);
        EXPECT_EQ(shownAt(cell, 65538), r.tag);
        if (r.tag) EXPECT_EQ(textAt(cell, 65539), "高清");
        EXPECT_FALSE(shownAt(cell, 65545));
        EXPECT_FALSE(shownAt(cell, 65543));
        // The cell's tag carries the flat title index, and must follow the new title when the cell
        // is reused.
        EXPECT_EQ(cell->tag(), r.index);
    }
    // A seen title shows its mark; past the titles the cell is blank.
    page->movieDataArray()[3]->setSeen(true);
    EXPECT_TRUE(shownAt(cellAt(page, 3, reused), 65545));
    // Thirty titles fill rows 0 to 5, so index 32 (row 6, column 2) has no title behind it. The
    // reused cell was just filled for the seen title, so the mark has to be taken away again.
    auto blank = cellAt(page, 32, reused);
    EXPECT_EQ(textAt(blank, 65540), "");
    EXPECT_FALSE(shownAt(blank, 65545));
    EXPECT_FALSE(shownAt(blank, 65537));
    EXPECT_EQ(imageAt(blank, 65536)->image(), page->placeholderPoster());
    // The mark sits on the page's own title, which later tests of the same launch will see.
    page->movieDataArray()[3]->setSeen(false);
}

TEST_F(ChannelGrid, LandscapeCellsOfAWideChannel) {
    auto page = loaded(kVideo);
    ASSERT_EQ(page->channelType(), 4);
    EXPECT_EQ(page->cellSizeInGridView(*page->gridView()), (platform::Size{174, 190}));
    EXPECT_EQ(page->gapBetweenRowsInGridView(*page->gridView()), 10);
    EXPECT_EQ(page->gapBetweenColsInGridView(*page->gridView()), 23);
    auto cell = cellAt(page, 0);
    EXPECT_EQ(cell->frame().size, (platform::Size{174, 190}));
    // The landscape cell uses other tags than the portrait one: the name is under 65541 instead of
    // 65540, and the seen mark under 65543 instead of 65545.
    EXPECT_EQ(textAt(cell, 65541), page->movieDataArray()[0]->name().value_or(""));
    EXPECT_FALSE(shownAt(cell, 65543));
    EXPECT_EQ(page->placeholderPoster(), platform::Image::named("default_movie_image_144x108.jpg"));
    page->movieDataArray()[0]->setSeen(true);
    // Fills the same cell again, so the mark has to appear on a cell that was first drawn without
    // it.
    EXPECT_TRUE(shownAt(cellAt(page, 0, cell), 65543));
    page->movieDataArray()[0]->setSeen(false);
    // The wide posters are asked.
    EXPECT_NE(page->movieDataArray()[0]->thumbnailURL().value_or("").find("_wide.jpg"), std::string::npos);
}

TEST_F(ChannelGrid, APosterFadesInOnlyOverThePlaceholder) {
    auto page = loaded(kAnime);
    // Both the path and the decoded picture are cleared below, since either one left from an
    // earlier load could give the cell a poster at once.
    auto t = page->movieDataArray()[12];
    t->setThumbnailPath(std::string());
    t->setThumbnailImage(nullptr);
    // No poster yet: the placeholder shows.
    auto cell = cellAt(page, 12);
    // This view is kept for the whole test. The later calls pass the same cell back in, so the
    // changes can be followed on this one image view.
    auto poster = imageAt(cell, 65536);
    EXPECT_EQ(poster->image(), page->placeholderPoster());
    // The poster arrives: it fades in over 1 s from 0.1.
    t->setThumbnailPath(std::string(LUMO_BUNDLE_DIR) + "/channel_movie_seen.png");
    cellAt(page, 12, cell);
    // Filling the cell is what decodes the file into the title's picture. Without this stop, two
    // null pictures would pass the comparison below.
    ASSERT_TRUE(t->thumbnailImage());
    EXPECT_EQ(poster->image(), t->thumbnailImage());
    EXPECT_NEAR(poster->layer().presentationState().opacity, 0.1, 0.01);
    // Halfway through the second the opacity is 0.1 + 0.9 × 0.5 = 0.55. The presentation state is
    // read because it follows the running animation.
    driver().advance(0.5);
    EXPECT_NEAR(poster->layer().presentationState().opacity, 0.55, 0.1);
    // Together with the 0.5 s before, this makes 1.1 s, just past the end of the fade.
    driver().advance(0.6);
    EXPECT_NEAR(poster->layer().presentationState().opacity, 1.0, 0.01);
    // Drawn again with its poster already shown: no fade.
    cellAt(page, 12, cell);
    // The clock has not moved since the redraw, so a fade started again would show here as about
    // 0.1.
    EXPECT_NEAR(poster->layer().presentationState().opacity, 1.0, 0.01);
    // A file that does not decode leaves the placeholder.
    auto u = page->movieDataArray()[13];
    u->setThumbnailImage(nullptr);
    u->setThumbnailPath(std::string(LUMO_BUNDLE_DIR) + "/no_such_poster.jpg");
    // The reused cell still shows the poster of title 12, so the placeholder has to be put back
    // and not merely left in place.
    EXPECT_EQ(imageAt(cellAt(page, 13, cell), 65536)->image(), page->placeholderPoster());
}

TEST_F(ChannelGrid, PosterAnswersReachOnlyTitlesOnScreen) {
    auto page = loaded(kAnime);
    ASSERT_EQ(page->movieDataArray().size(), 30u);
    // Scrolls the grid to its top, so that title 1 is on screen. Title 29 is in row 5, which
    // starts 5 × (274 + 12) = 1430 points down, well below the visible part.
    page->gridView()->setContentOffset({0, -23});
    settle();
    const int64_t own = page->channelIndex();
    auto visible = page->movieDataArray()[1], hidden = page->movieDataArray()[29];
    // Both titles start from the same state, with no poster and a request marked as under way, so
    // being on screen is the only thing that can make their answers end differently.
    for (auto &t : {visible, hidden}) {
        t->setThumbnailPath(std::string());
        t->setThumbnailImage(nullptr);
        t->setReqThumbnail(true);
    }
    const std::string file = std::string(LUMO_BUNDLE_DIR) + "/channel_movie_seen.png";
    // A poster answer holds the channel, the result, the title's id and the file's path, in that
    // order. The channel has to be the page's own, or the answer is ignored.
    for (auto &t : {visible, hidden})
        page->rspChannelPoster(Value(Array{Value(own), Value(int64_t(0)), Value(int64_t(t->movieId())), Value(file),
                                           Value(int64_t(0))}));
    EXPECT_EQ(visible->thumbnailPath().value_or(""), file);
    EXPECT_EQ(hidden->thumbnailPath().value_or(""), "");
    // The visible cell was drawn again with the poster.
    auto cell = page->gridView()->cellForRow_columns(0, 1);
    // The grid gives back the cell it holds for title 1. It must exist before its picture can be
    // compared.
    ASSERT_TRUE(cell);
    EXPECT_EQ(imageAt(cell, 65536)->image(), visible->thumbnailImage());
    // A failure clears the flag and keeps the placeholder.
    auto other = page->movieDataArray()[2];
    other->setThumbnailPath(std::string());
    // The answer carries a usable path, so it is the result of -1 alone that must keep the path
    // from the title.
    page->rspChannelPoster(Value(Array{Value(own), Value(int64_t(-1)), Value(int64_t(other->movieId())), Value(file)}));
    EXPECT_FALSE(other->reqThumbnail());
    EXPECT_EQ(other->thumbnailPath().value_or(""), "");
}

TEST_F(ChannelGrid, APosterIsAskedOnlyWithAnAddressUnderThePagesOwner) {
    auto page = loaded(kAnime);
    auto t = page->movieDataArray()[20];
    const std::string id = std::to_string(t->movieId());
    t->setThumbnailPath(std::string());
    // The real address is put back later. The last request then shows that the earlier silence
    // came from the missing address and not from a title that can never be asked.
    const auto keep = t->thumbnailURL();
    // An empty address and an absent one are different values here, and both must lead to no
    // request.
    t->setThumbnailURL(std::string());
    page->reqChannelPoster_pageIndex(t, 0);
    t->setThumbnailURL(std::nullopt);
    page->reqChannelPoster_pageIndex(t, 0);
    // Gives a wrongly sent request time to arrive; without the wait the check below would pass too
    // early.
    pause();
    EXPECT_TRUE(requestPaths("/media/posters/" + id).empty());
    t->setThumbnailURL(keep);
    page->reqChannelPoster_pageIndex(t, 0);
    EXPECT_TRUE(waitFor([&] { return !requestPaths("/media/posters/" + id).empty(); }));
}

// A title with a real play record in the history module (as the player
// layer writes it) comes marked seen with the next page answer, and only
// that title; its cell shows the mark. The record removed, the next answer
// marks nothing.
TEST_F(ChannelGrid, APageAnswerMarksTheTitlesThePlayHistoryHolds) {
    auto page = loaded(kDocumentary);
    ASSERT_TRUE(page);
    ASSERT_GE(page->movieDataArray().size(), 3u);
    const int64_t played = page->movieDataArray()[1]->movieId();
    // A record left over from before would mark a title too and make the later comparison
    // meaningless, so the test stops here if one is found.
    for (const auto &t : page->movieDataArray()) ASSERT_FALSE(t->seen()) << t->movieId();
    HistoryMovieInfoVod record;
    record.movie_id = static_cast<uint32_t>(played);
    record.play_second = 42;
    record.play_state = 1;
    record.title = page->movieDataArray()[1]->name().value_or("");
    // The record is passed as its address in an integer, not as a copy, so the local variable has
    // to stay alive while the module reads it.
    const Value address(static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(&record)));
    cv_protoCallReq(platform::Selector("setMovieInfoToHistory:"),
                    Value(Array{Value(0), address, Value(record.title), Value(""), Value("")}));

    // Collects the ids of the marked titles in list order. Comparing the whole list shows both
    // that the played title is marked and that no other one is.
    auto seenIds = [&] {
        std::vector<int64_t> ids;
        for (const auto &t : page->movieDataArray())
            if (t->seen()) ids.push_back(t->movieId());
        return ids;
    };
    // Writing the record does not touch titles already held. The marks are set when a page answer
    // comes in, so the list has to be asked again.
    ASSERT_TRUE(page->reqChannelMovieDataForce());
    ASSERT_TRUE(waitFor([&] { return page->state() == 2; }));
    settle();
    EXPECT_EQ(seenIds(), (std::vector<int64_t>{played}));
    EXPECT_TRUE(shownAt(cellAt(page, 1), 65545));
    EXPECT_FALSE(shownAt(cellAt(page, 0), 65545));

    // Besides testing the removal, this keeps the record from marking the title in later tests
    // that load this channel.
    cv_protoCallReq(platform::Selector("removePlayHistoryItem:"), Value(played));
    ASSERT_TRUE(page->reqChannelMovieDataForce());
    ASSERT_TRUE(waitFor([&] { return page->state() == 2; }));
    settle();
    EXPECT_TRUE(seenIds().empty());
    EXPECT_FALSE(shownAt(cellAt(page, 1), 65545));
}

TEST_F(ChannelGrid, HistoryNoticesClearSeenMarks) {
    auto page = loaded(kDocumentary);
    const int64_t own = page->channelIndex();
    // A list holding title 5 twice, made by a page answer.
    Json::Value hold(Json::objectValue);
    // The service holds back its own list, so that its answer cannot replace the made-up one while
    // the marks are checked.
    hold["hold"] = true;
    ASSERT_TRUE(app_test::AppWorld::get().fake().knob("/list/documentary/", hold));
    // Asking afresh makes the first page the current one. The answer below says page 1, and an
    // answer for another page number would be dropped.
    ASSERT_TRUE(page->reqChannelMovieDataForce());
    // The values before the titles are the channel, page number, result, page index, page count
    // and total.
    page->rspChannelMovieList(Value(Array{Value(own), Value(int64_t(1)), Value(int64_t(0)), Value(int64_t(1)),
                                          Value(int64_t(1)), Value(int64_t(3)), gridTitle(5), gridTitle(5),
                                          gridTitle(6)}));
    ASSERT_EQ(page->movieDataArray().size(), 3u);
    app_test::AppWorld::get().fake().reset();
    // Each case starts with every title marked, so a cleared mark shows exactly which titles the
    // notice reached.
    auto markAll = [&] {
        for (auto &t : page->movieDataArray()) t->setSeen(true);
    };
    auto marks = [&] {
        std::vector<bool> m;
        for (auto &t : page->movieDataArray()) m.push_back(t->seen());
        return m;
    };
    auto &centre = platform::NotificationCenter::defaultCenter();
    // One record deleted: the first title with its id only.
    markAll();
    centre.post("hrdn", Value(int64_t(5)));
    // Two titles have the id 5, but only the first loses its mark.
    EXPECT_EQ(marks(), (std::vector<bool>{false, true, true}));
    // A title not held: nothing.
    markAll();
    centre.post("hrdn", Value(int64_t(7)));
    EXPECT_EQ(marks(), (std::vector<bool>{true, true, true}));
    // The history cleared, the bookmarks cleared: every title.
    for (const char *name : {"hrcn", "SETTINGCLEARBOOKMARKNOTIFICATION"}) {
        markAll();
        centre.post(name);
        EXPECT_EQ(marks(), (std::vector<bool>{false, false, false})) << name;
    }
    // The player's end of a title changes nothing until the next page answer.
    markAll();
    centre.post("mvsn", Value(int64_t(6)));
    EXPECT_EQ(marks(), (std::vector<bool>{true, true, true}));
    for (auto &t : page->movieDataArray()) t->setSeen(false);
}

TEST_F(ChannelGrid, TapsOpenLinksInTheWebPageAndTitlesInTheDetailPage) {
    auto page = loaded(kAnime);
    auto nav = page->navigationController();
    ASSERT_TRUE(nav);
    auto grid = page->gridView();
    struct Tap {
        int64_t index;
        const char *web; // the web page's address ending, or ""
        bool detail;
    };
    const std::vector<Tap> taps = {
        {8, "/web/ad.html", false}, // a link title
        {9, "/help/", false},       // a link with no action address: its detail address
        {10, "", false},            // a detail address that is not a detail document
        {0, "", true},              // a title
    };
    for (const Tap &t : taps) {
        SCOPED_TRACE(t.index);
        const auto &title = page->movieDataArray()[static_cast<size_t>(t.index)];
        const size_t depth = nav->viewControllers().size();
        // A detail page from an earlier tap may still be held, so the checks compare with this
        // one: a title must give a new object, and a link must leave it as it was.
        auto before = page->videoDetailInfo();
        page->gridView_didSelectCellAtRow_column_cell(*grid, t.index / 5, t.index % 5, cellAt(page, t.index));
        settle();
        if (*t.web) {
            auto web = std::dynamic_pointer_cast<CVWebViewController>(nav->topViewController());
            ASSERT_TRUE(web);
            EXPECT_EQ(nav->viewControllers().size(), depth + 1);
            const std::string &url = web->rootURL();
            // Compares just the ending, so the check does not depend on the service's host and
            // port.
            EXPECT_EQ(url.substr(url.size() - std::string(t.web).size()), t.web);
            EXPECT_FALSE(web->canGoBack());
            EXPECT_TRUE(web->hideAppTabbarWhenAppear());
            EXPECT_TRUE(web->needLoading());
            // Takes the web page off again, so the next tap starts from the channel page at the
            // same depth.
            nav->popViewControllerAnimated(false);
            settle();
        } else {
            EXPECT_EQ(nav->viewControllers().size(), depth);
        }
        if (t.detail) {
            auto detail = page->videoDetailInfo();
            ASSERT_TRUE(detail);
            EXPECT_NE(detail, before);
            EXPECT_EQ(detail->movie(), std::static_pointer_cast<MovieData>(title));
            EXPECT_EQ(detail->source(), 2u);
            EXPECT_EQ(detail->channelShortTitle(), "anime");
            // Closes the detail before the next tap. The page may go on holding the object, which
            // is why the taps compare with the earlier one.
            detail->onClose();
        } else {
            EXPECT_EQ(page->videoDetailInfo(), before);
        }
        // Each tap in the table is reported with the title's id, even the one on title 10, which
        // opens nothing.
        EXPECT_TRUE(waitForReport({"ipad_click", "u7=2", "u9=" + std::to_string(title->movieId()), "u11=anime"}));
    }
    // Past the titles: nothing, no report.
    page->gridView_didSelectCellAtRow_column_cell(*grid, 6, 4, nullptr);
    // Offline a title says so; a link still opens.
    setNetwork("");
    auto before = page->videoDetailInfo();
    // Row 0, column 1 is title 1, an ordinary title. No cell is passed, because the choice depends
    // on the position alone.
    page->gridView_didSelectCellAtRow_column_cell(*grid, 0, 1, nullptr);
    EXPECT_EQ(messageBoxText(), "网络未连接！");
    dismissMessageBox();
    EXPECT_EQ(page->videoDetailInfo(), before);
    const size_t depth = nav->viewControllers().size();
    // Row 1, column 3 is index 8, the link title from the table above.
    page->gridView_didSelectCellAtRow_column_cell(*grid, 1, 3, nullptr);
    EXPECT_EQ(nav->viewControllers().size(), depth + 1);
    nav->popViewControllerAnimated(false);
    setNetwork("eth0");
}

TEST_F(ChannelGrid, TheDetailSourceFollowsTheChannel) {
    // Pairs a channel with the source its detail page must report. Two channels share the value 4,
    // so the source does not identify a channel.
    const std::vector<std::pair<size_t, unsigned>> cases = {{kDyy, 3}, {kVideo, 4}, {kYule, 4}, {kLesson, 2}};
    for (const auto &[index, source] : cases) {
        auto page = loaded(index);
        ASSERT_FALSE(page->movieDataArray().empty());
        page->gridView_didSelectCellAtRow_column_cell(*page->gridView(), 0, 0, cellAt(page, 0));
        ASSERT_TRUE(page->videoDetailInfo()) << index;
        EXPECT_EQ(page->videoDetailInfo()->source(), source) << index;
        // Closes this channel's detail before the next channel is opened over it.
        page->videoDetailInfo()->onClose();
    }
}

TEST_F(ChannelGrid, RefreshAndLoadMoreDoNotOverlapAndSayWhenOffline) {
    auto page = loaded(kDyy);
    auto grid = page->gridView();
    // Pull-to-refresh while more is loading: ended at once, nothing asked.
    grid->setIsLoadingMore(true);
    // The loading flag was set by hand, with no request behind it, so a list request seen
    // afterwards could only come from this pull.
    page->onRefreshing();
    EXPECT_FALSE(page->isRefreshing());
    grid->setIsLoadingMore(false);
    pause();
    EXPECT_TRUE(requestPaths("/list/dyy").empty());
    // Load-more while refreshing (the pull itself asks page 1): ended at
    // once, no further page asked.
    GifPullToRefresh::beginRefreshing(*grid);
    // Read after the pull has begun, because the pull asks page 1 and may itself change the index.
    // A change after this point would come from the load-more.
    const int32_t pageIndex = page->currentPageIndex();
    page->onLoadingMore();
    EXPECT_EQ(page->currentPageIndex(), pageIndex);
    pause();
    GifPullToRefresh::didFinishPullToRefresh(*grid);
    // The pull's own request for page 1 is allowed, so the check looks for page 2 alone.
    EXPECT_TRUE(requestPaths("page,2").empty());
    // A pull online asks the first page again and replaces the list.
    page->onRefreshing();
    EXPECT_TRUE(page->isRefreshing());
    EXPECT_EQ(page->currentPageIndex(), 0);
    ASSERT_TRUE(waitFor([&] { return !page->isRefreshing(); }));
    // Thirty titles show that the answer replaced the list; added to the old one it would have
    // made more.
    EXPECT_EQ(page->movieDataArray().size(), 30u);
    // Offline: the pull says so at once, the load-more a second later.
    setNetwork("");
    page->onRefreshing();
    EXPECT_EQ(messageBoxText(), "网络未连接！");
    dismissMessageBox();
    page->onLoadingMore();
    // The box of the pull was dismissed just before, so a text appearing from here on belongs to
    // the load-more.
    EXPECT_EQ(messageBoxText(), "");
    // The two steps close in on the delay of one second: nothing yet at 0.9 s, and the message by
    // 1.1 s.
    driver().advance(0.9);
    EXPECT_EQ(messageBoxText(), "");
    driver().advance(0.2);
    EXPECT_EQ(messageBoxText(), "网络未连接！");
    dismissMessageBox();
    setNetwork("eth0");
}

} // namespace
