// The search screens against slow, failing and late answers of the demo
// service (its knobs): the hot keywords' refresh rule and time-out, a
// failing hot keyword answer, the box page's second search during the
// first and after the time-out, a failed search, the report escaping, and
// the back button's hand-over to the browse pages.
#include <gtest/gtest.h>

#include "app/browse/VideoOnlineController.h"
#include "app/search/CVCoreTextLabel.h"
#include "app/search/SearchResultsViewController.h"
#include "app/search/SearchViewController.h"
#include "app/search/SearchViewControllerList.h"
#include "channel_world.h"
#include "platform/foundation/date.h"
#include "platform/ui/driver.h"
#include "widgets/CVActivityIndicatorView.h"

using namespace channel_test;
using platform::Value;

namespace {

// The hot keyword document's address (not the results' or suggestions').
constexpr const char *kHotMatch = "/search/?";

Json::Value holdKnob() {
    Json::Value k;
    k["hold"] = true;
    return k;
}

Json::Value statusKnob(int status) {
    Json::Value k;
    k["status"] = status;
    return k;
}

bool hasIndicator(const std::shared_ptr<platform::View> &host) {
    return host && host->viewWithTag(kCVActivityIndicatorViewTag) != nullptr;
}

class SearchAnswers : public ChannelSuite {
protected:
    static void SetUpTestSuite() { launchForChannels(); }
    void SetUp() override {
        ChannelSuite::SetUp();
        world().fake().reset();
    }
    // A fresh search page opened from the dyy channel page.
    std::shared_ptr<SearchViewControllerList> openSearch() {
        VideoOnlineController::resetSharedSearch();
        auto page = openChannel(3);
        if (!page) return nullptr;
        page_ = page;
        page->onSearchBtnClick(Value());
        return VideoOnlineController::sharedSearchController();
    }
    std::shared_ptr<ChannelViewController> page_;
};

TEST_F(SearchAnswers, HotKeywordsFollowTheRefreshRuleAndOutliveTheirTimeOut) {
    ASSERT_TRUE(world().fake().knob(kHotMatch, holdKnob()));
    auto search = openSearch();
    ASSERT_TRUE(search);
    // State 0: a request with the indicator over the panel.
    EXPECT_EQ(search->loadingState(), 1u);
    ASSERT_TRUE(waitFor([&] { return world().fake().hits(kHotMatch) == 1; }));
    EXPECT_TRUE(hasIndicator(search->historyFrame()));
    // The time-out hides the indicator only; the state stays 1 and a
    // reopening asks nothing.
    driver().advance(31);
    EXPECT_FALSE(hasIndicator(search->historyFrame()));
    EXPECT_EQ(search->loadingState(), 1u);
    search->dismissOnTapOtherWhere();
    driver().advance(1);
    search->show(1);
    settle();
    EXPECT_EQ(world().fake().hits(kHotMatch), 1);
    // The late answer still fills the list.
    ASSERT_TRUE(world().fake().release(kHotMatch));
    ASSERT_TRUE(waitFor([&] { return search->loadingState() == 2; }));
    EXPECT_FALSE(search->hotSearchMovieArray().empty());

    // State 2: nothing within 1800 s, a request without indicator after it.
    struct Row {
        double after;
        int requests;
    } rows[] = {{1799, 1}, {1802, 2}};
    const double asked = search->timestamp();
    for (const Row &r : rows) {
        SCOPED_TRACE(r.after);
        search->dismissOnTapOtherWhere();
        driver().advance(1);
        platform::Date::setNow(platform::Date::fromTimeIntervalSince1970(asked + r.after));
        search->show(1);
        EXPECT_FALSE(hasIndicator(search->historyFrame()));
        ASSERT_TRUE(waitFor([&] { return world().fake().hits(kHotMatch) == r.requests; }));
    }
    ASSERT_TRUE(waitFor([&] { return search->loadingState() == 2; }));
    search->dismissOnTapOtherWhere();
    driver().advance(1);
}

TEST_F(SearchAnswers, AFailingHotKeywordAnswerLeavesStateZeroAndIsReported) {
    ASSERT_TRUE(world().fake().knob(kHotMatch, statusKnob(500)));
    auto search = openSearch();
    ASSERT_TRUE(search);
    ASSERT_TRUE(waitFor([&] { return search->loadingState() == 0; }));
    EXPECT_TRUE(waitForReport({"u7=search_hot_failed"}));
    EXPECT_FALSE(hasIndicator(search->historyFrame()));
    search->dismissOnTapOtherWhere();
    driver().advance(1);
}

TEST_F(SearchAnswers, TheBoxPageDropsASecondSearchUntilTheTimeOutAndShowsALateAnswer) {
    // The keyword page first: its hot-keyword document gives the search its
    // address (before it, or after a failed one, a search is answered with
    // an error at once and asks nothing).
    auto search = openSearch();
    ASSERT_TRUE(search);
    ASSERT_TRUE(waitFor([&] { return search->loadingState() == 2; }));
    search->dismissOnTapOtherWhere();
    settle();
    auto box = SearchViewControllerList::sharedSearchViewControllerInstance();
    box->view();
    ASSERT_TRUE(world().fake().knob("/search/result", holdKnob()));
    box->Searchtext(Value("演示电影"));
    ASSERT_TRUE(waitFor([&] { return world().fake().hits("/search/result") == 1; }));
    box->Searchtext(Value("演示"));
    settle();
    EXPECT_EQ(world().fake().hits("/search/result"), 1) << "a second search during the first is dropped";
    driver().advance(31);
    EXPECT_EQ(box->searchLoadingState(), 0);
    EXPECT_FALSE(hasIndicator(box->placview()));
    // The late answer is shown (the route table's document, held by the
    // knob: three titles of two types).
    ASSERT_TRUE(world().fake().release("/search/result"));
    ASSERT_TRUE(waitFor([&] { return box->searchLoadingState() == 2; }));
    ASSERT_TRUE(box->currentResultsPage());
    auto tabs = box->currentResultsPage()->searchResultsSegmentControl();
    ASSERT_EQ(tabs->numberOfSegments(), 3);
    EXPECT_EQ(tabs->segmentAtIndex(0)->titleForState(platform::kControlStateNormal), "全部(3)");
    EXPECT_TRUE(box->currentResultsPage()->bottomSlider()->isHidden()) << "one page: no slider";

    // 13 films: two tabs of 13, two pages, two marks.
    world().fake().reset();
    box->Searchtext(Value("演示电影"));
    ASSERT_TRUE(waitFor([&] { return box->searchLoadingState() == 2; }));
    auto results = box->currentResultsPage();
    ASSERT_TRUE(results);
    tabs = results->searchResultsSegmentControl();
    ASSERT_EQ(tabs->numberOfSegments(), 2);
    EXPECT_EQ(tabs->segmentAtIndex(0)->titleForState(platform::kControlStateNormal), "全部(13)");
    EXPECT_EQ(tabs->segmentAtIndex(1)->titleForState(platform::kControlStateNormal), "电影(13)");
    ASSERT_TRUE(results->searchMovieListCtrl());
    EXPECT_EQ(results->searchMovieListCtrl()->pageNumber(), 2);
    EXPECT_EQ(results->bottomSlider()->marks().size(), 2u);
    EXPECT_FALSE(results->bottomSlider()->isHidden());

    // A failed search: no results page, no count line, the empty area.
    ASSERT_TRUE(world().fake().knob("/search/result", statusKnob(500)));
    box->Searchtext(Value("演示"));
    ASSERT_TRUE(waitFor([&] { return box->searchLoadingState() == 0; }));
    EXPECT_FALSE(box->currentResultsPage());
    EXPECT_TRUE(box->numbersOfSearchResults()->isHidden());
    EXPECT_FALSE(box->placview()->isHidden());
    EXPECT_TRUE(waitForReport({"u7=search_result_failed"}));
}

TEST_F(SearchAnswers, AKeywordWithQueryCharactersStaysOneReportParameter) {
    auto search = openSearch();
    ASSERT_TRUE(search);
    ASSERT_TRUE(waitFor([&] { return search->loadingState() == 2; }));
    search->SearchText()->setText("a&u2=1");
    EXPECT_TRUE(search->textFieldShouldReturn(*search->SearchText()));
    // Page view 7 with the keyword as its one parameter: "&" and "=" never
    // split it.
    EXPECT_TRUE(waitForReport({"u=ipad_pv", "u7=7", "&u9=a%26u2%3D1&u10="}));
    EXPECT_TRUE(reportsWith({"u=ipad_pv", "u7=7", "&u2=1"}).empty());
    auto box = SearchViewControllerList::sharedSearchViewControllerInstance();
    ASSERT_TRUE(waitFor([&] { return box->searchLoadingState() != 1; }));
    // Back hands the box's text to the browse pages.
    box->backButton(Value());
    settle();
    EXPECT_EQ(VideoOnlineController::sharedSearchKeyword(), std::optional<std::string>("a&u2=1"));
    EXPECT_EQ(search->historyArray().back(), "a&u2=1");
}

} // namespace
