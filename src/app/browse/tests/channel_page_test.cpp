// The channel page end to end against the demo catalogue service: the
// first requests and their addresses, the filter model, paging and
// load-more, the answers' races and failures, staleness and the analytics
// page names.
#include "channel_world.h"
#include "platform/foundation/date.h"
#include "platform/media/os_services.h"

using namespace channel_test;
using platform::Array;
using platform::Value;

namespace {

// A title array of the movie-list answer.
Value titleArray(int64_t id, const std::string &name) {
    return Value(Array{Value(id), Value(int64_t(0)), Value(""), Value(name), Value(""), Value(""), Value(""),
                       Value(""), Value(""), Value("http://cat.test/detail/" + std::to_string(id) + ".xml"),
                       Value(""), Value(7.5), Value(int64_t(0)), Value(""), Value(int64_t(0)), Value("")});
}

// A movie-list answer for the page: [channel, page number, result, page
// index, page count, total, titles...].
Value pageAnswer(int64_t channel, int64_t pageNumber, int64_t result, int64_t total,
                 const std::vector<Value> &titles = {}) {
    Array a{Value(channel), Value(pageNumber), Value(result), Value(pageNumber), Value(int64_t(1)), Value(total)};
    for (const Value &t : titles) a.push_back(t);
    return Value(std::move(a));
}

class ChannelPage : public ChannelSuite {
protected:
    static void SetUpTestSuite() { launchForChannels(); }
    // The channel shown with its list loaded afresh when an earlier test
    // left it failed.
    // The demo service holds its answers of the dyy channel's list (until reset).
    static bool holdDyyList() {
        Json::Value hold(Json::objectValue);
        hold["hold"] = true;
        return app_test::AppWorld::get().fake().knob("/list/dyy/", hold);
    }
    static std::shared_ptr<ChannelViewController> loadedChannel(size_t index) {
        auto page = openChannel(index);
        if (page && page->state() != 2 && page->reqChannelMovieDataForce()) waitLoaded(page);
        app_test::AppWorld::get().fake().reset();
        return page;
    }
    void SetUp() override {
        ChannelSuite::SetUp();
        setNetwork("eth0");
        app_test::AppWorld::get().fake().reset();
    }
    void TearDown() override {
        // The dyy channel's order back on the one its document flags
        // ("最新"): a test that picked another would leave its addresses
        // and its list to the next.
        auto dyy = channel(kDyy);
        if (dyy && dyy->orderSegmented() && dyy->orderSegmented()->selectedOptionIndex != 1 &&
            dyy->orderSegmentedBar()) {
            app_test::AppWorld::get().fake().reset();
            dyy->orderSegmentedBar()->setSelectedSegmentIndex(1);
            waitLoaded(dyy);
        }
        ChannelSuite::TearDown();
    }
};

// The first opening of a channel, in a launch of its own: every test of the
// suite above opens the dyy and yule pages, and a page opened once asks
// nothing more when shown again.
class ChannelFirstOpening : public ChannelPage {};

TEST_F(ChannelFirstOpening, TheFirstOpeningAsksTheChannelAndItsFirstPage) {
    auto page = openChannel(kDyy);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->shortTitle(), std::optional<std::string>("dyy"));
    EXPECT_EQ(page->movieDataArray().size(), 30u);
    EXPECT_EQ(page->state(), 2);
    EXPECT_EQ(messageBoxText(), "");
    // One channel request although the view load and the appearance both
    // ask; the first page carries the values of the flagged options (the
    // second order is the flagged one).
    EXPECT_EQ(requestPaths("/channel/dyy").size(), 1u);
    EXPECT_EQ(requestPaths("/list/dyy"), (std::vector<std::string>{"/list/dyy/area,all/order,new/page,1/ver,1.0/"}));
    EXPECT_EQ(page->orderSegmented()->selectedOptionIndex, 1);
    EXPECT_EQ(page->channelHeaderLabel()->text(), "微电影");
    EXPECT_FALSE(page->channelHeaderLabel()->isHidden());
    EXPECT_TRUE(page->channelHeaderImgView()->isHidden());
    // 30 of 31: the load-more footer is offered.
    EXPECT_TRUE(page->gridView()->enableLoadingMore());
    EXPECT_FALSE(page->channelFilterBackground()->isHidden());
    EXPECT_FALSE(page->gridView()->isHidden());
    // The page view names the channel, each group with its value, the order and the page.
    EXPECT_TRUE(waitForReport({"u8=id1:dyy,id2:area,id3:all,id4:order,id5:new,id6:page,id7:1"}));
}

TEST_F(ChannelPage, LoadMoreBringsTheSecondPageAndTheFooterGoes) {
    auto page = loadedChannel(kDyy);
    ASSERT_EQ(page->movieDataArray().size(), 30u);
    page->onLoadingMore();
    EXPECT_EQ(page->currentPageIndex(), 1);
    ASSERT_TRUE(waitFor([&] { return page->movieDataArray().size() == 31u; }));
    EXPECT_EQ(page->movieDataArray().back()->movieId(), 2031);
    EXPECT_FALSE(page->gridView()->enableLoadingMore());
    EXPECT_EQ(requestPaths("/list/dyy"), (std::vector<std::string>{"/list/dyy/area,all/order,new/page,2/ver,1.0/"}));
    // A further load-more asks the page after the last one answered.
    page->onLoadingMore();
    EXPECT_EQ(page->currentPageIndex(), 2);
}

TEST_F(ChannelFirstOpening, TheFilterModelOfAChannelWithSharedAndOddGroups) {
    auto page = openChannel(kYule);
    ASSERT_TRUE(page);
    struct Group {
        std::string title, key;
        std::vector<std::string> texts, values;
        int32_t selected;
    };
    const std::vector<Group> groups = {
        {"类型", "type", {"全部", "综艺", "访谈"}, {"all", "variety", "talk"}, 0},
        {"地区", "area", {"全部", "内地", "港台"}, {"all", "mainland", "hktw"}, 0},
        {"年代", "year", {"全部"}, {"all"}, 0},
        {"语言", "lang", {"国语", "粤语"}, {"mandarin", "cantonese"}, -1},
    };
    ASSERT_EQ(page->channelFilters().size(), groups.size());
    for (size_t g = 0; g < groups.size(); ++g) {
        const auto &record = page->channelFilters()[g];
        SCOPED_TRACE(groups[g].key);
        EXPECT_EQ(record->title, groups[g].title);
        EXPECT_EQ(record->titleEn, groups[g].key);
        EXPECT_EQ(record->selectedOptionIndex, groups[g].selected);
        ASSERT_EQ(record->options.size(), groups[g].texts.size());
        for (size_t k = 0; k < groups[g].texts.size(); ++k)
            EXPECT_EQ(record->options[k], Value(Array{Value(groups[g].texts[k]), Value(groups[g].values[k])}));
    }
    // "全部" of both groups is one quick option selecting both.
    const Array expectedQuick = {
        Value(Array{Value(Array{Value("全部"), Value("all")}), Value(int64_t(0)), Value(int64_t(0)), Value(int64_t(1)),
                    Value(int64_t(0))}),
        Value(Array{Value(Array{Value("综艺"), Value("variety")}), Value(int64_t(0)), Value(int64_t(1))}),
        Value(Array{Value(Array{Value("内地"), Value("mainland")}), Value(int64_t(1)), Value(int64_t(1))}),
    };
    EXPECT_EQ(page->quickFilters()->options, expectedQuick);
    EXPECT_EQ(page->quickFilters()->selectedOptionIndex, 0);
    EXPECT_EQ(page->quickSegmentedBar()->selectedSegmentIndex(), 0);
    EXPECT_EQ(page->orderSegmented()->options,
              (Array{Value(Array{Value("最热"), Value("hot")}), Value(Array{Value("最新"), Value("new")})}));
    // The request carries indexes; the group with no choice adds nothing.
    EXPECT_EQ(requestPaths("/list/yule"),
              (std::vector<std::string>{"/list/yule/type,all/area,all/year,all/order,hot/page,1/ver,1.0/"}));
    // Laying out the bars ran no choice handler: no click was reported.
    settle();
    EXPECT_TRUE(reportsWith({"ipad_click", "u7=2"}).empty());
}

TEST_F(ChannelPage, OnlyTheAnswerOfThePageAskedLastIsShown) {
    auto page = loadedChannel(kDyy);
    ASSERT_EQ(page->state(), 2);
    auto &fake = app_test::AppWorld::get().fake();
    ASSERT_TRUE(fake.knob("order,score/page,1", Json::Value(Json::objectValue)));
    Json::Value hold(Json::objectValue);
    hold["hold"] = true;
    ASSERT_TRUE(fake.knob("order,score/page,1", hold));
    page->orderSegmentedBar()->setSelectedSegmentIndex(2); // the user picks "评分": held
    ASSERT_TRUE(waitFor([] { return !requestPaths("order,score").empty(); }));
    page->orderSegmentedBar()->setSelectedSegmentIndex(0); // then "最热"
    ASSERT_TRUE(waitLoaded(page));
    fake.release("order,score/page,1");
    for (int i = 0; i < 20; ++i) waitFor([] { return false; }, 0.05);
    EXPECT_EQ(page->orderSegmented()->selectedOptionIndex, 0);
    EXPECT_EQ(page->movieDataArray().size(), 30u);
    EXPECT_EQ(page->state(), 2);
    // Both choices were reported, the values as click ids.
    EXPECT_EQ(reportsWith({"ipad_click", "u10=id1:dyy,id2:order", "u11=score"}).size(), 1u);
    EXPECT_EQ(reportsWith({"ipad_click", "u10=id1:dyy,id2:order", "u11=hot"}).size(), 1u);
}

TEST_F(ChannelPage, AnswersOfAnotherChannelOrAnotherPageChangeNothing) {
    auto page = loadedChannel(kDyy);
    const size_t held = page->movieDataArray().size();
    ASSERT_GE(held, 30u);
    const int64_t other = page->channelIndex() + 1, own = page->channelIndex();
    page->rspRefreshChannel(Value(Array{Value(other), Value(int64_t(0))}));
    page->rspChannelMovieList(pageAnswer(other, 1, 0, 1, {titleArray(1, "x")}));
    page->rspChannelPoster(Value(Array{Value(other), Value(int64_t(0)), Value(int64_t(2001)), Value("/nowhere")}));
    // A page number other than the current page's.
    page->rspChannelMovieList(pageAnswer(own, 5, 0, 1, {titleArray(1, "x")}));
    EXPECT_EQ(page->movieDataArray().size(), held);
    EXPECT_EQ(page->movieDataArray()[0]->movieId(), 2001);
    EXPECT_NE(page->movieDataArray()[0]->thumbnailPath().value_or(""), "/nowhere");
    // Malformed answers: empty, not arrays, no channel.
    for (const Value &bad : {Value(), Value(Array{}), Value("x"), Value(Array{Value(), Value(int64_t(1))})}) {
        page->rspRefreshChannel(bad);
        page->rspChannelMovieList(bad);
        page->rspChannelPoster(bad);
        page->rspLoginResult(bad);
    }
    EXPECT_EQ(messageBoxText(), "");
    EXPECT_EQ(page->movieDataArray().size(), held);
}

TEST_F(ChannelPage, EveryAnswerOfTheFirstPageReplacesTheList) {
    auto page = loadedChannel(kDyy);
    ASSERT_EQ(page->state(), 2);
    const int64_t own = page->channelIndex();
    auto &fake = app_test::AppWorld::get().fake();
    ASSERT_TRUE(holdDyyList());
    // A refresh, then the answers of two refreshes in flight: the second
    // (an earlier refresh's, come late) replaces the list as the first did.
    page->onRefreshing();
    const Value first = pageAnswer(own, 1, 0, 2, {titleArray(11, "a"), titleArray(12, "b")});
    page->rspChannelMovieList(first);
    ASSERT_EQ(page->movieDataArray().size(), 2u);
    page->rspChannelMovieList(first);
    ASSERT_EQ(page->movieDataArray().size(), 2u);
    EXPECT_EQ(page->movieDataArray()[1]->movieId(), 12);
    // A later page still adds to the list.
    page->onLoadingMore();
    page->rspChannelMovieList(pageAnswer(own, 2, 0, 3, {titleArray(13, "c")}));
    EXPECT_EQ(page->movieDataArray().size(), 3u);
    // The real list again for the tests after.
    fake.reset();
    page->reqChannelMovieDataForce();
    ASSERT_TRUE(waitFor([&] { return page->movieDataArray().size() == 30u && page->state() == 2; }));
}

TEST_F(ChannelPage, AFailedPageOffersARetryOnlineAndSaysOfflineThatTheNetworkIsDown) {
    auto page = loadedChannel(kDyy);
    ASSERT_EQ(page->state(), 2);
    const int64_t own = page->channelIndex();
    auto &fake = app_test::AppWorld::get().fake();
    // A failed first page online: the retry box; "重试" asks the list again.
    ASSERT_TRUE(holdDyyList());
    page->reqChannelMovieDataForce();
    ASSERT_TRUE(waitFor([] { return requestPaths("/list/dyy").size() == 1u; }));
    page->rspChannelMovieList(pageAnswer(own, 1, -1, 0));
    EXPECT_EQ(page->state(), 0);
    EXPECT_EQ(messageBoxText(), "网络繁忙，加载数据失败");
    EXPECT_EQ(messageBoxTitle(), "");
    EXPECT_EQ(messageBoxTag(), ChannelViewController::kRetryBoxTag);
    EXPECT_EQ(messageBoxButtons(), (std::vector<std::string>{"确定", "重试"}));
    dismissMessageBox(1);
    ASSERT_TRUE(waitFor([] { return requestPaths("/list/dyy").size() == 2u; }));
    fake.reset();
    ASSERT_TRUE(waitFor([&] { return page->movieDataArray().size() == 30u; }));

    // A failed load-more: "重试" asks that page again, though titles are held.
    ASSERT_TRUE(holdDyyList());
    page->onLoadingMore();
    ASSERT_TRUE(waitFor([] { return requestPaths("page,2").size() == 1u; }));
    page->rspChannelMovieList(pageAnswer(own, 2, -1, 0));
    ASSERT_EQ(messageBoxText(), "网络繁忙，加载数据失败");
    dismissMessageBox(1);
    ASSERT_TRUE(waitFor([] { return requestPaths("page,2").size() == 2u; }));
    fake.reset();
    ASSERT_TRUE(waitFor([&] { return page->movieDataArray().size() == 31u; }));

    // "确定" asks nothing.
    page->rspChannelMovieList(pageAnswer(own, 2, -1, 0));
    dismissMessageBox(0);
    for (int i = 0; i < 10; ++i) waitFor([] { return false; }, 0.05);
    EXPECT_TRUE(requestPaths("/list/dyy").empty());

    // Offline: the plain notice.
    setNetwork("");
    page->rspChannelMovieList(pageAnswer(own, 2, -1, 0));
    EXPECT_EQ(messageBoxText(), "网络未连接");
    EXPECT_EQ(messageBoxButtons().size(), 1u);
    dismissMessageBox();
    EXPECT_EQ(page->state(), 0);
    setNetwork("eth0");
}

TEST_F(ChannelPage, AnEmptyChoiceShowsTheNoDataViewAndAMissingDocumentChangesNothingOnScreen) {
    auto page = openChannel(kMtv);
    ASSERT_EQ(page->movieDataArray().size(), 30u);
    // Quick option 1 is "内地": no titles.
    page->quickSegmentedBar()->setSelectedSegmentIndex(1);
    ASSERT_TRUE(waitLoaded(page));
    EXPECT_FALSE(page->requestNoDataView()->isHidden());
    EXPECT_TRUE(page->gridView()->isHidden());
    EXPECT_EQ(page->state(), 1); // an empty answer leaves the state as it is
    // "欧美": the document is missing (404): loaded, nothing else changes.
    page->quickSegmentedBar()->setSelectedSegmentIndex(2);
    ASSERT_TRUE(waitFor([&] { return page->state() == 2; }));
    EXPECT_TRUE(page->movieDataArray().empty());
    EXPECT_EQ(messageBoxText(), "");
    EXPECT_EQ(page->channelFilters()[0]->selectedOptionIndex, 2);
    // Back to "全部": the titles and the grid return.
    page->quickSegmentedBar()->setSelectedSegmentIndex(0);
    ASSERT_TRUE(waitFor([&] { return page->movieDataArray().size() == 30u; }));
    EXPECT_FALSE(page->gridView()->isHidden());
    EXPECT_TRUE(page->requestNoDataView()->isHidden());
}

TEST_F(ChannelPage, AFailedChannelInformationIsToldWhileTheChannelShows) {
    auto &fake = app_test::AppWorld::get().fake();
    Json::Value failing(Json::objectValue);
    failing["status"] = 500;
    ASSERT_TRUE(fake.knob("/channel/documentary", failing));
    auto page = openChannel(kDocumentary);
    ASSERT_TRUE(page);
    ASSERT_TRUE(waitFor([] { return !messageBoxText().empty(); }));
    EXPECT_EQ(messageBoxText(), "获取频道页数据失败！");
    EXPECT_EQ(page->state(), 0);
    EXPECT_TRUE(page->movieDataArray().empty());
    dismissMessageBox();
    // The next refresh asks again, and the good answer loads the page.
    fake.reset();
    page->refresh();
    ASSERT_TRUE(waitFor([&] { return page->state() == 2; }));
    EXPECT_EQ(page->movieDataArray().size(), 30u);
    EXPECT_EQ(page->orderSegmented()->options.size(), 1u);
}

TEST_F(ChannelPage, AListIsStartedAfreshWhenItIsOldOrTheClockWentBack) {
    auto page = loadedChannel(kDyy);
    ASSERT_EQ(page->state(), 2);
    const double start = page->LastRefreshTime();
    ASSERT_GT(start, 0);
    struct Case {
        const char *what;
        double at; // seconds after the list's start
        bool asks;
    };
    for (const Case &c : {Case{"1799 s old", 1799, false}, Case{"1800 s old", 1800, true},
                          Case{"the clock set back", -60, true}}) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(waitLoaded(page));
        const double base = page->LastRefreshTime();
        platform::Date::setNow(platform::Date::fromTimeIntervalSince1970(base + c.at));
        const size_t before = requestPaths("/list/dyy").size();
        EXPECT_EQ(page->getResfreshTime(), c.asks && c.at > 0 ? "30分钟前" : c.asks ? "刚刚刷新" : "29分钟前");
        page->reqChannelMovieData();
        EXPECT_EQ(page->movieDataArray().empty(), c.asks);
        EXPECT_EQ(page->state(), c.asks ? 1 : 2);
        if (c.asks) {
            EXPECT_EQ(page->LastRefreshTime(), base + c.at);
            EXPECT_TRUE(waitFor([&] { return requestPaths("/list/dyy").size() == before + 1; }));
        } else {
            settle();
            EXPECT_EQ(requestPaths("/list/dyy").size(), before);
        }
    }
    ASSERT_TRUE(waitLoaded(page));
}

TEST_F(ChannelPage, TheRefreshAgeText) {
    auto page = loadedChannel(kDyy);
    ASSERT_TRUE(waitLoaded(page));
    const double base = page->LastRefreshTime();
    const std::vector<std::pair<double, std::string>> cases = {
        {59, "刚刚刷新"},     {60, "1分钟前"},     {3599, "59分钟前"}, {3600, "1小时前"},
        {86400, "1天前"},     {2591999, "29天前"}, {2592000, "一个月前"},
    };
    for (const auto &[age, text] : cases) {
        platform::Date::setNow(platform::Date::fromTimeIntervalSince1970(base + age));
        EXPECT_EQ(page->getResfreshTime(), text) << age;
    }
    platform::Date::setNow(platform::Date::fromTimeIntervalSince1970(base));
}

TEST_F(ChannelPage, TheAnalyticsPageIsNamedAfterTheChannel) {
    platform::clearServiceRecords();
    auto dyy = openChannel(kDyy), yule = openChannel(kYule);
    dyy->viewWillAppear(false);
    dyy->viewWillDisappear(false);
    yule->viewWillAppear(false);
    std::vector<std::string> calls;
    for (const auto &r : platform::serviceRecords())
        if (r.service == "analytics" && r.name.rfind("PageChannel_", 0) == 0) calls.push_back(r.call + " " + r.name);
    EXPECT_EQ(calls, (std::vector<std::string>{"beginPage PageChannel_dyy", "endPage PageChannel_dyy",
                                               "beginPage PageChannel_yule"}));
}

TEST_F(ChannelPage, ChannelPagesReportPageNumberTwo) {
    auto page = openChannel(kDyy);
    EXPECT_EQ(page->onlinePageNumber(), 2);
    page->onPlayHistoryBtnClick(Value());
    dismissMessageBox();
    page->onSearchButtonClick(Value());
    dismissMessageBox();
    EXPECT_TRUE(waitForReport({"ipad_click", "u7=2", "u11=playhistory_button"}));
    EXPECT_TRUE(waitForReport({"ipad_click", "u7=2", "u11=search_button"}));
    // Neither report carries a title id.
    for (const auto &line : reportsWith({"ipad_click", "_button"})) EXPECT_EQ(line.find("&u9="), std::string::npos);
}

} // namespace
