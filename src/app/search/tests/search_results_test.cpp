// The results page's cells and choices with the demo's titles (their
// types, badges, version tags, scores and actions vary by id), its poster
// answers and seen marks, its list mode and what no screen asks of it; and
// the pop-over lists no screen opens: the search history pop-up over the
// root view with the logic's search history, and the drop list with the
// demo's suggestions (snapshots under artefacts/search).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "app/account/HistoryData.h"
#include "app/browse/VideoOnlineController.h"
#include "app/search/CVPopoverTableViewController.h"
#include "app/search/SearchResultsViewController.h"
#include "app/search/SearchViewController.h"
#include "app/search/SearchViewControllerList.h"
#include "app/detail/VideoDetail.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/AppViewController.h"
#include "app/shell/CVWebViewController.h"
#include "app/shell/UILayer.h"
#include "channel_world.h"
#include "framework/CV/CVProtoCenter.h"
#include "logic/CHistory.h"
#include "platform/foundation/notification_center.h"
#include "platform/foundation/url_opener.h"
#include "platform/ui/driver.h"
#include "platform/ui/gesture.h"
#include "platform/ui/image_view.h"
#include "platform/ui/label.h"
#include "platform/ui/navigation_controller.h"
#include "widgets/CVToast.h"

using namespace channel_test;
using platform::Value;

namespace {

class SearchResults : public ChannelSuite {
protected:
    static void SetUpTestSuite() { launchForChannels(); }
    // The results of "演示" (all 30 demo titles) on the box page, pushed on
    // the dyy channel page's stack as the search page does.
    std::shared_ptr<SearchResultsViewController> search(const std::string &keyword) {
        auto page = openChannel(3);
        if (!page) return nullptr;
        // The search address comes with the hot keyword document: the
        // search page asks for it first.
        page->onSearchBtnClick(Value());
        auto list = VideoOnlineController::sharedSearchController();
        if (!list || !waitFor([&] { return list->loadingState() == 2; })) return nullptr;
        list->dismissOnTapOtherWhere();
        settle();
        box_ = SearchViewControllerList::sharedSearchViewControllerInstance();
        if (auto nav = page->navigationController())
            if (nav->topViewController() != box_) nav->pushViewController(box_, false);
        settle();
        box_->Searchtext(Value(keyword));
        if (!waitFor([&] { return box_->searchLoadingState() == 2; })) return nullptr;
        settle();
        return box_->currentResultsPage();
    }
    // The cell of the title at index i of the current page.
    static platform::ViewPtr cellOf(const std::shared_ptr<SearchResultsViewController> &r, int64_t i) {
        auto grid = r->nowInitGridView();
        return grid ? grid->cellForRow_columns(i / 6, i % 6) : nullptr;
    }
    static bool shown(const platform::ViewPtr &cell, int64_t tag) {
        auto v = cell->viewWithTag(tag);
        return v && !v->isHidden();
    }
    static std::string text(const platform::ViewPtr &cell, int64_t tag) {
        auto l = std::dynamic_pointer_cast<platform::Label>(cell->viewWithTag(tag));
        return l ? l->text() : std::string("(none)");
    }
    void TearDown() override {
        if (box_ && box_->navigationController()) box_->navigationController()->popViewControllerAnimated(false);
        settle();
        ChannelSuite::TearDown();
    }
    std::shared_ptr<SearchViewController> box_;
};

TEST_F(SearchResults, CellsShowBadgesVersionTagsScoresAndSeenMarksByTheirTables) {
    auto results = search("演示");
    ASSERT_TRUE(results);
    // By the demo's ids: 2001 "HD" 高清 6.0; 2002 预告片; 2003 VIP and 720p
    // (the VIP badge wins), 独播; 2004 1080P, score 0, soukan; 2005 no badge
    // and no version tag.
    struct Row {
        int64_t index;
        const char *badge; // nullptr: hidden
        bool tagShown, soukanShown;
        const char *tag, *score;
    } rows[] = {
        {0, nullptr, true, false, "高清", "6.0"},
        {1, "movie_poster_corner_trailer.png", false, false, "", "7.1"},
        {2, "vip_movie_type.png", true, false, "独播", "8.2"},
        {3, "movie_poster_corner_1080p.png", false, true, "", ""},
        {4, nullptr, false, false, "", "6.4"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.index);
        auto cell = cellOf(results, r.index);
        ASSERT_TRUE(cell);
        auto badge = std::dynamic_pointer_cast<platform::ImageView>(cell->viewWithTag(112));
        ASSERT_TRUE(badge);
        EXPECT_EQ(!badge->isHidden(), r.badge != nullptr);
        if (r.badge) EXPECT_EQ(badge->image(), platform::Image::named(r.badge));
        EXPECT_EQ(shown(cell, 104), r.tagShown);
        EXPECT_EQ(shown(cell, 103), r.tagShown);
        EXPECT_EQ(shown(cell, 109), r.soukanShown);
        if (r.tagShown) EXPECT_EQ(text(cell, 104), r.tag);
        EXPECT_EQ(text(cell, 105), r.score);
        EXPECT_FALSE(shown(cell, 110)) << "no title is seen";
    }
}

TEST_F(SearchResults, ShortVideosGetTwoLineNamesAndTabsReport) {
    auto results = search("演示");
    ASSERT_TRUE(results);
    auto tabs = results->searchResultsSegmentControl();
    int news = -1;
    for (int i = 0; i < tabs->numberOfSegments(); ++i)
        if (tabs->segmentAtIndex(static_cast<unsigned>(i))->tag() == 102) news = i;
    ASSERT_GE(news, 0);
    EXPECT_EQ(tabs->segmentAtIndex(static_cast<unsigned>(news))->titleForState(platform::kControlStateNormal),
              "视频快报(2)");
    tabs->setSelectedSegmentIndex(news);
    settle();
    EXPECT_TRUE(waitForReport({"u=ipad_click", "u7=7", "searchtab_button"}));
    EXPECT_TRUE(waitForReport({"u=ipad_pv", "u7=7", "u9=102"}));
    ASSERT_EQ(results->searchMoviesArray().size(), 2u);
    EXPECT_TRUE(results->bottomSlider()->isHidden()) << "one page: no slider";
    auto cell = cellOf(results, 0);
    ASSERT_TRUE(cell);
    auto name = std::dynamic_pointer_cast<platform::Label>(cell->viewWithTag(101));
    EXPECT_EQ(name->numberOfLines(), 2);
    EXPECT_FLOAT_EQ(name->frame().size.height, 40);
    EXPECT_FLOAT_EQ(name->frame().size.width, cell->frame().size.width - 26);
}

TEST_F(SearchResults, AChosenTitleOpensByItsAction) {
    std::vector<std::string> opened;
    platform::setURLOpener([&](const std::string &url) {
        opened.push_back(url);
        return true;
    });
    auto results = search("演示");
    ASSERT_TRUE(results);
    auto grid = results->nowInitGridView();
    ASSERT_TRUE(grid);
    // Page 2 holds 2013-2024: 2021 (index 8 there) action 1, 2022 action 2.
    results->sliderFinishValueChanged_value(*results->bottomSlider(), 1);
    settle();
    grid = results->nowInitGridView();
    ASSERT_TRUE(grid);
    ASSERT_EQ(results->currentPartIndex(), 1);
    results->gridView_didSelectCellAtRow_column_cell(*grid, 1, 3, nullptr); // 2022
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_NE(opened[0].find("/help/playback.html"), std::string::npos);
    results->gridView_didSelectCellAtRow_column_cell(*grid, 1, 2, nullptr); // 2021
    settle();
    auto web = std::dynamic_pointer_cast<CVWebViewController>(box_->navigationController()->topViewController());
    ASSERT_TRUE(web) << "the in-app web page is pushed on the box page's stack";
    box_->navigationController()->popViewControllerAnimated(false);
    settle();
    EXPECT_TRUE(waitForReport({"u=ipad_click", "u7=7", "2021", "searchmovie_button"}));

    // A detail address: the detail page with source 5 from the poster.
    results->sliderFinishValueChanged_value(*results->bottomSlider(), 0);
    settle();
    grid = results->nowInitGridView();
    auto cell = cellOf(results, 0);
    ASSERT_TRUE(cell);
    results->gridView_didSelectCellAtRow_column_cell(*grid, 0, 0, cell);
    ASSERT_TRUE(results->videoDetailInfo());
    EXPECT_EQ(results->videoDetailInfo()->source(), 5u);
    EXPECT_EQ(results->videoDetailInfo()->movie()->movieId(), 2001);
    results->videoDetailInfo()->onClose();
    // A grid other than the current page's is ignored.
    auto other = CVGridView::initWithFrame(platform::Rect{0, 0, 10, 10});
    results->gridView_didSelectCellAtRow_column_cell(*other, 0, 1, nullptr);
    EXPECT_EQ(results->videoDetailInfo()->movie()->movieId(), 2001);
    // Without network: the message, nothing opens.
    setNetwork("");
    results->gridView_didSelectCellAtRow_column_cell(*grid, 0, 1, cellOf(results, 1));
    EXPECT_EQ(messageBoxText(), "网络未连接！");
    dismissMessageBox();
    EXPECT_EQ(results->videoDetailInfo()->movie()->movieId(), 2001);
    setNetwork("eth0");
    platform::setURLOpener(nullptr);
}

TEST_F(SearchResults, APressSelectsWhenReleasedWithinEightPointsOfTheCell) {
    auto results = search("演示");
    ASSERT_TRUE(results);
    auto cell = cellOf(results, 0);
    ASSERT_TRUE(cell);
    ASSERT_FALSE(cell->gestureRecognizers().empty());
    auto press = cell->gestureRecognizers().front();
    const platform::Rect frame = cell->convertRectTo(cell->bounds(), nullptr);
    struct Row {
        float outside;
        bool opens;
    } rows[] = {{9, false}, {8, true}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.outside);
        if (results->videoDetailInfo()) results->videoDetailInfo()->onClose();
        const auto before = results->videoDetailInfo();
        press->simulate(platform::GestureState::Began,
                        platform::Point{frame.origin.x + 10, frame.origin.y + 10});
        EXPECT_TRUE(shown(cell, 113)) << "the pressed highlight";
        press->simulate(platform::GestureState::Ended,
                        platform::Point{frame.origin.x + frame.size.width + r.outside, frame.origin.y + 10});
        EXPECT_FALSE(shown(cell, 113));
        EXPECT_EQ(results->videoDetailInfo() != before, r.opens);
    }
    if (results->videoDetailInfo()) results->videoDetailInfo()->onClose();
}

TEST_F(SearchResults, PosterAnswersAndSeenNoticesChangeOnlyTheirTitle) {
    auto results = search("演示");
    ASSERT_TRUE(results);
    auto first = results->searchMoviesArray().front();
    const std::string before = first->thumbnailPath().value_or("");
    struct Row {
        int code;
        bool taken;
    } rows[] = {{500, false}, {304, true}, {0, true}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.code);
        const std::string path = "/nonexistent/poster_" + std::to_string(r.code) + ".jpg";
        results->rspSearchResultPoster(Value(platform::Array{Value(""), Value(2001), Value(path), Value(r.code)}));
        EXPECT_EQ(first->thumbnailPath().value_or("") == path, r.taken);
    }
    results->rspSearchResultPoster(Value(platform::Array{Value(""), Value(2001), Value("x")}));
    EXPECT_NE(first->thumbnailPath().value_or(""), "x") << "a short answer is ignored";
    // A title without a bookmark stays unseen.
    platform::NotificationCenter::defaultCenter().post("mvsn", platform::ObjectPtr(), Value(2001));
    EXPECT_FALSE(first->seen());
}

// The first page of a search shows the poster of every title on it: the
// page asks for them while it is first shown and each answer puts its
// picture into its title's cell; no later reload (another tab chosen and
// this one again) is needed. (The demo answers every poster with one
// picture here.)
TEST_F(SearchResults, TheFirstPageShowsThePosterOfEveryTitleOnIt) {
    Json::Value picture;
    picture["file"] = "image/loading.png";
    ASSERT_TRUE(app_test::AppWorld::get().fake().knob("/media/posters/", picture));
    auto results = search("演示");
    ASSERT_TRUE(results);
    const auto &titles = results->searchMoviesArray();
    ASSERT_GE(titles.size(), size_t(SearchResultsViewController::kPageSize));
    auto posterShown = [&](int64_t i) {
        auto cell = cellOf(results, i);
        auto poster = cell ? std::dynamic_pointer_cast<platform::ImageView>(cell->viewWithTag(100)) : nullptr;
        const auto picture = titles[static_cast<size_t>(i)]->thumbnailImage();
        return poster && picture && poster->image() == picture;
    };
    EXPECT_TRUE(waitFor([&] {
        for (int64_t i = 0; i < SearchResultsViewController::kPageSize; ++i)
            if (!posterShown(i)) return false;
        return true;
    }));
    for (int64_t i = 0; i < SearchResultsViewController::kPageSize; ++i) EXPECT_TRUE(posterShown(i)) << i;
    app_test::AppWorld::get().fake().reset();
}

// List mode (no screen sets it): the list holds the chosen tab's titles in
// section 0 and the recommended ones in section 1; showing a tab brings the
// list back to its top; a poster answer reloads the row of its title only.
TEST_F(SearchResults, ListModeRowsTakeTheirPosterAnswersAndATabStartsAtTheTop) {
    auto grid = search("演示");
    ASSERT_TRUE(grid);
    auto page = SearchResultsViewController::initWithNibName("SearchResultsView");
    page->setMyParentViewController(box_);
    page->setSearchKeyword("演示");
    page->setMovieIdList(grid->movieIdList());
    page->setShowTableViewMode(true);
    auto root = AppDelegate::shared()->objUILayer()->ctrlApp()->view();
    root->addSubview(page->view());
    settle();
    auto table = page->movieTableView();
    ASSERT_TRUE(table);
    EXPECT_FALSE(page->searchMovieListCtrl()) << "no grid in list mode";
    ASSERT_EQ(table->numberOfSections(), 2);
    EXPECT_EQ(table->numberOfRowsInSection(0), 30);
    EXPECT_EQ(table->numberOfRowsInSection(1), 0);
    auto row = [&](int64_t r) { return table->cellForRowAtIndexPath(platform::IndexPath::forRow(r, 0)); };
    ASSERT_TRUE(row(0) && row(1));
    EXPECT_EQ(row(0)->textLabel()->text(), page->searchMoviesArray()[0]->name().value_or("?"));

    // A poster answer for a title on show without its picture yet: the
    // picture shows in the title's row; the row above keeps what it showed.
    int64_t r = 1;
    while (row(r) && page->searchMoviesArray()[static_cast<size_t>(r)]->thumbnailImage()) ++r;
    ASSERT_TRUE(row(r)) << "every row on show has its picture";
    const std::string poster = ::testing::TempDir() + "search_list_poster.png";
    auto picture = platform::Image::named("vip_movie_type.png");
    ASSERT_TRUE(picture && platform::Driver::writePng(*picture, poster));
    const auto before = row(r - 1)->imageView()->image();
    page->rspSearchResultPoster(
        Value(platform::Array{Value(""), Value(page->searchMoviesArray()[static_cast<size_t>(r)]->movieId()),
                              Value(poster), Value(0)}));
    ASSERT_TRUE(row(r)->imageView()->image());
    EXPECT_EQ(row(r)->imageView()->image()->size(), picture->size());
    EXPECT_EQ(row(r - 1)->imageView()->image(), before);

    // Scrolled down, another tab starts at the top of its titles.
    table->setContentOffset(platform::Point{0, 300}, false);
    auto tabs = page->searchResultsSegmentControl();
    ASSERT_GT(tabs->numberOfSegments(), 1);
    tabs->setSelectedSegmentIndex(1);
    settle();
    EXPECT_EQ(table->contentOffset().y, 0);
    EXPECT_EQ(table->numberOfRowsInSection(0), static_cast<int64_t>(page->searchMoviesArray().size()));
    EXPECT_EQ(page->searchMoviesArray().size(), 13u) << "the films' tab";
    page->view()->removeFromSuperview();
    std::remove(poster.c_str());
}

// What no screen asks for: the titles' seen marks taken again from the
// logic, the title pop-up from a tap recogniser beside a title button, and
// the results content with both page views delegated to the page.
TEST_F(SearchResults, SeenMarksTitlePopUpAndTheResultsContentOnRequest) {
    auto results = search("演示");
    ASSERT_TRUE(results);
    const auto &titles = results->searchMoviesArray();
    titles[0]->setSeen(true);
    titles[1]->setSeen(true);
    results->updateMovieDatas();
    for (const auto &t : titles) EXPECT_FALSE(t->seen()) << t->movieId() << ": the logic has watched nothing";
    EXPECT_FALSE(shown(cellOf(results, 0), 110));

    // A tap recogniser on a cell's name label: the pop-up shows the name
    // when the tap has ended only.
    auto cell = cellOf(results, 2);
    ASSERT_TRUE(cell);
    auto name = cell->viewWithTag(101);
    auto tap = std::make_shared<platform::TapGestureRecognizer>(results, platform::Selector("tapTitleToShowToast:"));
    name->addGestureRecognizer(tap);
    tap->simulate(platform::GestureState::Began);
    EXPECT_FALSE(results->toastView());
    tap->simulate(platform::GestureState::Ended);
    ASSERT_TRUE(results->toastView());
    EXPECT_EQ(results->toastView()->textLabel()->text(), titles[2]->name().value_or("?"));
    name->removeGestureRecognizer(tap.get());

    // The results content again (its place is loaded already): both page
    // views of it are the page's.
    auto pages = results->searchMovieListCtrl();
    pages->setPageDelegate(nullptr);
    EXPECT_TRUE(results->respondsTo(platform::Selector("loadSearchResultsWithRecommendView")));
    results->perform(platform::Selector("loadSearchResultsWithRecommendView"), Value());
    EXPECT_EQ(results->searchMovieListCtrl(), pages);
    EXPECT_EQ(pages->pageDelegate(), std::static_pointer_cast<platform::Object>(results));
}

// A title played (a real play record in the history module, as the player
// layer writes it) becomes seen in place at the player's notice: its cell
// shows the mark at once; the other titles, and a notice for a title the
// results do not hold, change nothing.
TEST_F(SearchResults, APlayedTitleIsMarkedSeenInPlaceByThePlayersNotice) {
    auto results = search("演示");
    ASSERT_TRUE(results);
    const auto &titles = results->searchMoviesArray();
    ASSERT_GE(titles.size(), 3u);
    const auto played = titles[1];
    ASSERT_FALSE(played->seen());
    ASSERT_FALSE(shown(cellOf(results, 1), 110));
    HistoryMovieInfoVod record;
    record.movie_id = static_cast<uint32_t>(played->movieId());
    record.play_second = 60;
    record.play_state = 1;
    record.title = played->name().value_or("");
    const Value address(static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(&record)));
    cv_protoCallReq(platform::Selector("setMovieInfoToHistory:"),
                    Value(platform::Array{Value(0), address, Value(record.title), Value(""), Value("")}));
    ASSERT_TRUE(cv_protoCallGet(platform::Selector("movieHasBookmark:"),
                                Value(platform::Array{Value(static_cast<uint64_t>(played->movieId())), Value(0)}))
                    .boolValue());

    // Before the notice the results keep what they showed.
    EXPECT_FALSE(played->seen());
    platform::NotificationCenter::defaultCenter().post("mvsn", platform::ObjectPtr(), Value(987654));
    settle();
    for (const auto &t : titles) EXPECT_FALSE(t->seen()) << t->movieId();

    platform::NotificationCenter::defaultCenter().post("mvsn", platform::ObjectPtr(), Value(played->movieId()));
    settle();
    EXPECT_TRUE(played->seen());
    EXPECT_TRUE(shown(cellOf(results, 1), 110));
    EXPECT_FALSE(titles[0]->seen());
    EXPECT_FALSE(shown(cellOf(results, 0), 110));
    EXPECT_FALSE(shown(cellOf(results, 2), 110));
}

// ---- the pop-over lists ----

class PopoverLists : public ChannelSuite {
protected:
    static void SetUpTestSuite() { launchForChannels(); }
    static std::shared_ptr<platform::View> rootView() {
        return AppDelegate::shared()->objUILayer()->ctrlApp()->view();
    }
};

class RecordingHistoryHost : public platform::Object, public SearchHistoryHost {
public:
    RecordingHistoryHost() {
        static const bool once = [] {
            staticClass().declare("selectedCellAtIndexPath:");
            staticClass().declare("searchHistoryButton:");
            return true;
        }();
        (void)once;
    }
    void searchHistoryButton(const Value &) override { calls.push_back("button"); }
    void selectedCellAtIndexPath(const std::string &k) override { calls.push_back(k); }
    std::vector<std::string> calls;
};

TEST_F(PopoverLists, TheSearchHistoryPopUpEditsDeletesAndClearsTheLogicsHistory) {
    cv_protoCallGet(platform::Selector("deleteSearchHistory"), Value());
    for (const char *k : {"晨光列车", "纸飞机"}) cv_protoCallGet(platform::Selector("addSearchHistory:"), Value(k));
    const Value stored = cv_protoCallGet(platform::Selector("getSearchHistory:"), Value());
    ASSERT_EQ(stored.count(), 2u);

    // Empty: edit and clear do nothing.
    auto empty = std::make_shared<SearchHistoryViewController>();
    empty->view();
    empty->onEditBtnClick(Value());
    empty->onClearBtnClick(Value());
    EXPECT_FALSE(empty->tableView()->isEditing());
    EXPECT_TRUE(empty->confirmedView()->isHidden());
    EXPECT_EQ(empty->titleLabel()->text(), "共0条记录");

    auto popup = std::make_shared<SearchHistoryViewController>();
    auto host = std::make_shared<RecordingHistoryHost>();
    popup->setMyParentViewController(host);
    popup->setHistoryDatas(stored.arrayValue());
    const auto &v = popup->view();
    v->setFrame(platform::Rect{332, 100, 360, 460});
    rootView()->addSubview(v);
    EXPECT_EQ(popup->titleLabel()->text(), "共2条记录");
    driver().advance(1);
    settle();
    channelSnapshot("search_history_popup");
    popup->onEditBtnClick(Value());
    EXPECT_TRUE(popup->tableView()->isEditing());
    EXPECT_EQ(popup->editBtn()->titleForState(platform::kControlStateNormal), "完成");
    popup->onEditBtnClick(Value());
    EXPECT_FALSE(popup->tableView()->isEditing());
    EXPECT_EQ(popup->editBtn()->titleForState(platform::kControlStateNormal), "编辑");

    // A pick: the host's button callback, then the keyword.
    popup->tableView_didSelectRowAtIndexPath(*popup->tableView(), platform::IndexPath::forRow(0, 0));
    ASSERT_EQ(host->calls.size(), 2u);
    EXPECT_EQ(host->calls[0], "button");
    EXPECT_EQ(host->calls[1], stored.at(0).stringValue());

    // Deleting one, then the last.
    for (size_t left : {1u, 0u}) {
        popup->tableView_commitEditingStyle_forRowAtIndexPath(
            *popup->tableView(), platform::TableViewCellEditingStyle::Delete, platform::IndexPath::forRow(0, 0));
        EXPECT_EQ(popup->titleLabel()->text(), "共" + std::to_string(left) + "条记录");
        EXPECT_EQ(cv_protoCallGet(platform::Selector("getSearchHistory:"), Value()).count(), left);
    }
    ASSERT_TRUE(popup->backgroundImageView()->superview());
    EXPECT_FLOAT_EQ(popup->backgroundImageView()->frame().size.width, 125);
    settle();
    channelSnapshot("search_history_popup_empty");
    v->removeFromSuperview();

    // Clearing behind ok, cancel keeping everything.
    cv_protoCallGet(platform::Selector("addSearchHistory:"), Value("归途"));
    auto again = std::make_shared<SearchHistoryViewController>();
    again->setHistoryDatas(cv_protoCallGet(platform::Selector("getSearchHistory:"), Value()).arrayValue());
    again->view();
    again->onClearBtnClick(Value());
    EXPECT_FALSE(again->confirmedView()->isHidden());
    EXPECT_TRUE(again->editedView()->isHidden());
    again->cancelButtonClicked(Value());
    EXPECT_EQ(again->historyDatas().size(), 1u);
    again->onClearBtnClick(Value());
    again->okButtonClicked(Value());
    EXPECT_TRUE(again->historyDatas().empty());
    EXPECT_EQ(again->titleLabel()->text(), "共0条记录");
    EXPECT_EQ(cv_protoCallGet(platform::Selector("getSearchHistory:"), Value()).count(), 0u);
}

TEST_F(PopoverLists, TheDropListFitsFiveRowsAndTheBaseCellShowsPlayHistory) {
    auto drop = std::make_shared<DropListViewController>();
    drop->view();
    struct Row {
        size_t strings;
        float height;
    } rows[] = {{3, 120}, {5, 213}, {12, 213}};
    for (const Row &r : rows) {
        drop->setListDataArray(std::vector<std::string>(r.strings, "纸飞机"));
        EXPECT_FLOAT_EQ(drop->tableView()->frame().size.height, r.height) << r.strings;
    }
    // The demo's suggestions for a fixed text.
    auto list = std::make_shared<SearchViewControllerList>();
    list->view();
    list->SearchText()->setText("光");
    list->GetchangeText("光");
    ASSERT_TRUE(waitFor([&] { return !list->hotSearchMovieArray().empty(); }));
    // The page's hot keywords answering after the suggestions keep them on
    // the list while the field holds text; with the field emptied they show.
    const std::vector<std::string> suggestions = list->hotSearchMovieArray();
    const Value lateHot(platform::Array{
        Value(platform::Array{Value(platform::Array{Value("热门"), Value(platform::Array{Value("晨光列车")})})}),
        Value(0)});
    list->rspSearchHotKeywords(lateHot);
    EXPECT_EQ(list->hotSearchMovieArray(), suggestions);
    drop->setListDataArray(list->hotSearchMovieArray());
    list->dismissOnTapOtherWhere();
    driver().advance(0.5);
    drop->view()->setFrame(platform::Rect{352, 60, 320, 260});
    rootView()->addSubview(drop->view());
    drop->viewWillAppear(false);
    settle();
    channelSnapshot("search_drop_list");
    drop->backgroundClickend(Value());
    EXPECT_FALSE(drop->view()->superview());

    // The base list's rows are play-history entries.
    auto base = std::make_shared<CVPopoverTableViewController>();
    auto series = std::make_shared<HistoryData>();
    series->name = "城南旧事";
    series->episodeIndex = 3;
    series->finished = true;
    auto film = std::make_shared<HistoryData>();
    film->name = "纸飞机";
    base->setHistoryDatas(platform::Array{Value(std::static_pointer_cast<platform::Object>(series)),
                                          Value(std::static_pointer_cast<platform::Object>(film))});
    base->view();
    struct Cell {
        int64_t row;
        const char *name, *play;
    } cells[] = {{0, "城南旧事 第3集", "重新播放"}, {1, "纸飞机", "继续观看"}};
    for (const Cell &c : cells) {
        auto cell = base->configureCell(platform::IndexPath::forRow(c.row, 0));
        EXPECT_EQ(std::dynamic_pointer_cast<platform::Label>(cell->viewWithTag(100))->text(), c.name);
        EXPECT_EQ(std::dynamic_pointer_cast<platform::Label>(cell->viewWithTag(102))->text(), c.play);
    }
    EXPECT_FLOAT_EQ(base->setRowHeightForTableView(), 71);
}

} // namespace
