// The detail page's information, episode area and playback against the
// demo titles: a series at 12 of 24 with trailers, an animation, a variety
// show of dated issues (one issue titled in fewer than eight characters),
// films with videos and related titles, short videos; the failure alert
// and the answers of other sessions.
#include <gtest/gtest.h>
#include <json/json.h>

#include <chrono>
#include <cstdio>
#include <optional>

#include "app/detail/VideoDetail.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/PlayerLayer.h"
#include "detail_world.h"
#include "framework/CV/CVCategories.h"
#include "framework/CV/CVProtoCenter.h"
#include "platform/ui/activity_indicator_view.h"
#include "platform/ui/button.h"
#include "platform/ui/image_view.h"
#include "platform/ui/label.h"
#include "platform/ui/scroll_view.h"
#include "player/panels/LumoCoreTextLabel.h"
#include "player/screen/LumoPlayerController.h"
#include "service/Player/LMDataPlayer.h"
#include "service/Player/LMLogicPlayer.h"
#include "widgets/CVGridView2.h"
#include "widgets/CVSegmentedControl.h"

using namespace detail_test;
using platform::Color;
using platform::Rect;
using platform::Value;

namespace {

class DetailPage : public DetailSuite {
protected:
    static std::string labelText(const platform::ViewPtr &cell, int64_t tag) {
        auto l = cell ? std::dynamic_pointer_cast<platform::Label>(cell->viewWithTag(tag)) : nullptr;
        return l ? l->text() : "<none>";
    }
    static bool shown(const platform::ViewPtr &cell, int64_t tag) {
        auto v = cell ? cell->viewWithTag(tag) : nullptr;
        return v && !v->isHidden();
    }
    // The cell the grid's data source makes for a position (as the grid
    // asks for it).
    static platform::ViewPtr cellAt(const std::shared_ptr<DetailPlayerViewController> &page, CVGridView2 &grid,
                                    int64_t row, int64_t column) {
        return page->gridView_cellForRow_columns_reused(grid, row, column, nullptr);
    }
    // The update row: its labels' texts and colours, left to right.
    static std::vector<std::pair<std::string, Color>> updateRow(const std::shared_ptr<DetailPlayerViewController> &p) {
        std::vector<std::pair<std::string, Color>> row;
        for (const auto &v : p->updateInfoView->subviews())
            if (auto l = std::dynamic_pointer_cast<platform::Label>(v)) row.emplace_back(l->text(), l->textColor());
        return row;
    }
    static std::shared_ptr<LMDataPlayer> runningRequest() {
        auto layer = AppDelegate::shared()->objPlayerLayer();
        return layer && layer->playerLogic() ? layer->playerLogic()->playerData() : nullptr;
    }
};

const Color kGrey = Color::rgba(128 / 255.f, 128 / 255.f, 128 / 255.f, 1);
const Color kOrange = Color::rgba(1, 132 / 255.f, 0, 1);
const Color kLightGrey = Color::rgba(178 / 255.f, 178 / 255.f, 178 / 255.f, 1);

TEST_F(DetailPage, ASeriesFillsInItsInformationAndNumberedEpisodesAndPlaysTheFirst) {
    auto series = record(3004, 2);
    series->setScore(8.67f);
    auto page = open(series);
    ASSERT_TRUE(page);
    ASSERT_EQ(page->episodeCount(), 14) << "12 episodes and 2 trailers";
    EXPECT_EQ(page->topTitleLabel->title(), "长街往事");
    EXPECT_EQ(page->scoreValueLabel1->text(), "8");
    EXPECT_EQ(page->scoreValueLabel2->text(), ".6");
    EXPECT_EQ(page->scoreValueLabel2->frame().origin.x,
              page->scoreValueLabel1->frame().origin.x + page->scoreValueLabel1->frame().size.width);
    EXPECT_EQ(page->directorTypeLabel->text(), "导演:");
    EXPECT_EQ(page->directorValueLabel->text(), "周临");
    EXPECT_EQ(page->artistTypeLabel->text(), "主演:");
    const std::vector<std::pair<std::string, Color>> expected = {
        {"更新至第", kGrey}, {"12", kOrange}, {"集/共", kGrey}, {"24", kLightGrey}, {"集", kGrey}};
    EXPECT_EQ(updateRow(page), expected);
    // The labels are chained left to right from 0.
    platform::CGFloat left = 0;
    for (const auto &v : page->updateInfoView->subviews()) {
        EXPECT_EQ(v->frame().origin.x, left);
        EXPECT_EQ(v->frame().size.height, 28);
        left += v->frame().size.width;
    }
    EXPECT_FALSE(page->labelCollection->isHidden());
    // The numbered grid: tabs hidden, the fixed frame, ten columns.
    auto &grid = *page->episodeGridView;
    EXPECT_FALSE(grid.isHidden());
    EXPECT_TRUE(page->episodeSegment->isHidden());
    EXPECT_EQ(grid.frame(), (Rect{10, 488, 640, 280}));
    EXPECT_EQ(page->numberColumnsOfRowInGridView(grid), 10);
    EXPECT_EQ(page->cellSizeInGridView(grid), (platform::Size{58, 47}));
    EXPECT_EQ(page->numberCellsInGridView(grid), 14);
    EXPECT_EQ(page->maxRowCount(), 2u);
    // No bookmark: episode 0 plays and carries the mark and a white label.
    EXPECT_EQ(page->playingEpisodeIndex(), 0);
    auto first = cellAt(page, grid, 0, 0);
    EXPECT_EQ(labelText(first, 101), "1");
    EXPECT_TRUE(shown(first, 100));
    EXPECT_EQ(std::dynamic_pointer_cast<platform::Label>(first->viewWithTag(101))->textColor(), Color::whiteColor());
    auto second = cellAt(page, grid, 0, 1);
    EXPECT_FALSE(shown(second, 100));
    EXPECT_EQ(std::dynamic_pointer_cast<platform::Label>(second->viewWithTag(101))->textColor(),
              Color::rgba(131 / 255.f, 131 / 255.f, 131 / 255.f, 1));
    // Trailers: the mark, and only the number of a title around a number.
    auto trailer = cellAt(page, grid, 1, 2);
    EXPECT_TRUE(shown(trailer, 103));
    EXPECT_EQ(labelText(trailer, 101), "13");
    EXPECT_EQ(labelText(cellAt(page, grid, 1, 3), 101), "精彩片花");
    EXPECT_TRUE(page->playerPlaceholder->isHidden());
    // The request reaching the player layer.
    auto request = runningRequest();
    ASSERT_TRUE(request);
    const auto &info = request->playVodInfo();
    EXPECT_EQ(info->movieID(), 3004u);
    EXPECT_EQ(info->movieType(), 2u);
    EXPECT_EQ(info->episodeIndex(), 0u);
    EXPECT_EQ(info->episodeID(), 30040u);
    EXPECT_EQ(info->title().value_or(""), "长街往事");
    EXPECT_EQ(info->episodeTitle().value_or(""), "1");
    EXPECT_EQ(info->detailURL().value_or(""), cv_constructDetailUrl(3004, 2));
    EXPECT_TRUE(info->hasCopyrightInWireless());
    EXPECT_TRUE(request->playHistoryEnabled());
    EXPECT_FALSE(request->fullScreenInitialized());
    EXPECT_TRUE(waitForReport({"ipad_pv", "u7=8", "3004"}));
}


TEST_F(DetailPage, TheUpdateRowAndTheDirectorLineFollowTheTitle) {
    struct Row {
        int id, type;
        std::vector<std::pair<std::string, Color>> update;
        std::string directorCaption, director;
    } rows[] = {
        {3005, 4, {{"更新至第", kGrey}, {"12", kOrange}, {"集", kGrey}}, "导演:", "王动"},
        {3006, 5, {{"", kGrey}, {"3", kLightGrey}, {"集全", kGrey}}, "地区:", "西南"},
        {3007, 3, {{"更新至", kGrey}, {"20130605", kOrange}, {"期", kGrey}}, "主持人:", "阿宽 / 小乐"},
        {3001, 1, {}, "导演:", "林远"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.id);
        auto page = open(r.id, r.type);
        ASSERT_TRUE(page);
        EXPECT_EQ(updateRow(page), r.update);
        EXPECT_EQ(page->directorTypeLabel->text(), r.directorCaption);
        EXPECT_EQ(page->directorValueLabel->text(), r.director);
        if (r.type == 4 || r.type == 5 || r.type == 3) EXPECT_EQ(page->artistTypeLabel->text(), "");
        close(presenter_);
        EXPECT_FALSE(presenter_->page());
    }
}

TEST_F(DetailPage, DatedIssuesGetYearTabsAndEveryCellShowsAndPlaysItsOwnIssue) {
    auto page = open(3007, 3);
    ASSERT_TRUE(page);
    ASSERT_EQ(page->episodeCount(), 18);
    auto &seg = *page->episodeSegment;
    ASSERT_EQ(seg.numberOfSegments(), 2);
    EXPECT_EQ(seg.segmentAtIndex(0)->titleForState(0), "2013");
    EXPECT_EQ(seg.segmentAtIndex(1)->titleForState(0), "2012");
    EXPECT_TRUE(page->leftTabCoverImageView->isHidden());
    // Nothing chosen: the last issue published plays (updateEpisodeCount
    // - 1), and its year's tab is the one shown.
    EXPECT_EQ(page->playingEpisodeIndex(), 17);
    EXPECT_EQ(seg.selectedSegmentIndex(), 1);
    // The issues by position, as the demo lists them; the one titled in
    // fewer than eight characters belongs to no tab.
    std::vector<std::vector<int>> tabs(2);
    for (int p = 0; p < 18; ++p) {
        auto e = page->getEpisodeDataAtIndex(p);
        ASSERT_TRUE(e);
        const std::string t = e->title().value_or("");
        if (t == "年中特别篇") continue;
        tabs[t.rfind("2013", 0) == 0 ? 0 : 1].push_back(p);
    }
    ASSERT_EQ(tabs[0].size(), 6u);
    ASSERT_EQ(tabs[1].size(), 11u);
    auto &grid = *page->episodeGridView;
    for (int tab = 0; tab < 2; ++tab) {
        SCOPED_TRACE(tab);
        seg.setSelectedSegmentIndex(tab);
        settle();
        ASSERT_EQ(page->numberCellsInGridView(grid), static_cast<int64_t>(tabs[tab].size()));
        for (size_t c = 0; c < tabs[tab].size(); ++c) {
            SCOPED_TRACE(c);
            auto expected = page->getEpisodeDataAtIndex(tabs[tab][c]);
            const int64_t row = static_cast<int64_t>(c) / 2, column = static_cast<int64_t>(c) % 2;
            EXPECT_EQ(labelText(cellAt(page, grid, row, column), 201),
                      expected->title().value_or("") + "  " + expected->breif().value_or(""));
            page->gridView_didSelectCellAtRow_column(grid, row, column);
            EXPECT_EQ(page->playingEpisodeIndex(), expected->episodeIndex());
            auto request = runningRequest();
            ASSERT_TRUE(request);
            EXPECT_EQ(request->playVodInfo()->episodeIndex(), static_cast<uint32_t>(expected->episodeIndex()));
        }
    }
}

TEST_F(DetailPage, AFilmLaysItsVideosAndRelatedTitlesOutInTheScrollArea) {
    struct Row {
        int id;
        bool scrollShown;
        platform::CGFloat videoHeight, captionY, relatedY, relatedHeight;
        int64_t related;
    } rows[] = {
        {3001, true, 138, 153, 166, 354, 7}, // 3 videos, 7 related titles
        {3003, true, 0, 15, 28, 177, 2},     // one video, 2 related titles
        {3002, false, 0, 0, 0, 0, 0},        // one video, none
        {3012, true, 0, 15, 28, 531, 12},    // 12 related titles: rows of 5, 5, 2
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.id);
        auto page = open(r.id, 1);
        ASSERT_TRUE(page);
        EXPECT_TRUE(page->isShowingRelative());
        ASSERT_TRUE(waitFor([&] {
            return !page->relativeMovieArray().empty() || !page->noRelativeImageView->isHidden();
        }));
        settle();
        EXPECT_EQ(!page->mScrollView->isHidden(), r.scrollShown);
        EXPECT_EQ(page->noRelativeImageView->isHidden(), r.scrollShown);
        if (r.scrollShown) {
            EXPECT_EQ(page->movieGridView->frame().size.height, r.videoHeight);
            EXPECT_EQ(page->relatedLabel->frame().origin.y, r.captionY);
            EXPECT_EQ(page->relatedGridView->frame().origin.y, r.relatedY);
            EXPECT_EQ(page->relatedGridView->frame().size.height, r.relatedHeight);
            EXPECT_EQ(page->numberCellsInGridView(*page->relatedGridView), r.related);
            EXPECT_EQ(page->numberColumnsOfRowInGridView(*page->relatedGridView), 5);
            EXPECT_EQ(page->mScrollView->contentSize().height,
                      r.videoHeight + r.relatedHeight + 2 * page->relatedLabel->frame().size.height);
            auto cell = cellAt(page, *page->relatedGridView, 0, 0);
            EXPECT_EQ(labelText(cell, 100), page->relativeMovieArray()[0]->name().value_or(""));
            char score[16];
            std::snprintf(score, sizeof score, "%.1f", static_cast<double>(page->relativeMovieArray()[0]->score()));
            EXPECT_EQ(labelText(cell, 101), score);
        }
        close(presenter_);
    }
}

TEST_F(DetailPage, AShortVideoListsItsClipsAndHidesTheLongTitlesParts) {
    auto page = open(3008, 101, 5);
    ASSERT_TRUE(page);
    ASSERT_EQ(page->episodeCount(), 9);
    EXPECT_TRUE(presenter_->detailVC()->playerData()->fullScreenInitialized()) << "a short video opens at once";
    EXPECT_FALSE(page->favButton->isEnabled());
    for (const auto &l : {page->scoreNameLabel, page->directorTypeLabel, page->directorValueLabel,
                          page->artistTypeLabel, page->artistValueLabel})
        EXPECT_TRUE(l->isHidden());
    auto &clips = *page->relatedGridView;
    EXPECT_FALSE(page->mScrollView->isHidden());
    EXPECT_EQ(clips.frame().size.height, 505);
    EXPECT_EQ(page->numberColumnsOfRowInGridView(clips), 4);
    EXPECT_EQ(page->cellSizeInGridView(clips), (platform::Size{149, 152}));
    EXPECT_EQ(page->numberCellsInGridView(clips), 9);
    EXPECT_EQ(labelText(cellAt(page, clips, 1, 2), 100), "快乐片段7");
    // A tap on the playing clip changes nothing; another clip switches.
    const int playing = page->playingEpisodeIndex();
    EXPECT_EQ(playing, 0);
    page->gridView_didSelectCellAtRow_column(clips, 0, 0);
    EXPECT_EQ(page->playingEpisodeIndex(), 0);
    page->gridView_didSelectCellAtRow_column(clips, 1, 2);
    EXPECT_EQ(page->playingEpisodeIndex(), 6);
    close(presenter_);

    page = open(3009, 103, 5);
    ASSERT_TRUE(page);
    EXPECT_TRUE(page->mScrollView->isHidden());
    EXPECT_FALSE(page->noRelativeImageView->isHidden());
}

TEST_F(DetailPage, AnEpisodeTapSwitchesThePlayerAndWithoutNetworkSaysSo) {
    auto page = open(3004, 2);
    ASSERT_TRUE(page);
    auto &grid = *page->episodeGridView;
    page->gridView_didSelectCellAtRow_column(grid, 0, 3);
    EXPECT_EQ(page->playingEpisodeIndex(), 3);
    auto request = runningRequest();
    ASSERT_TRUE(request);
    EXPECT_EQ(request->playVodInfo()->episodeIndex(), 3u);
    EXPECT_EQ(request->playVodInfo()->episodeID(), 30043u);
    EXPECT_TRUE(shown(cellAt(page, grid, 0, 3), 100));
    // The playing episode again: played again from the player's side.
    page->gridView_didSelectCellAtRow_column(grid, 0, 3);
    EXPECT_EQ(page->playingEpisodeIndex(), 3);
    setNetwork("");
    page->gridView_didSelectCellAtRow_column(grid, 0, 5);
    EXPECT_EQ(messageBoxText(), "无网络连接");
    dismissMessageBox();
    page->gridView_willSelectCellAtRow_column(grid, 0, 6);
    EXPECT_EQ(messageBoxText(), "无网络连接");
    dismissMessageBox();
    EXPECT_EQ(page->playingEpisodeIndex(), 3);
    EXPECT_TRUE(page->networkNotReachable()) << "the network broadcast reached the page";
    setNetwork("eth0");
    EXPECT_FALSE(page->networkNotReachable());
}

TEST_F(DetailPage, AFailedDetailDocumentAsksToRetryOrCancelAndReportsEither) {
    const std::string path = "/ipad/detail/3/3002.xml";
    Json::Value status(Json::objectValue);
    status["status"] = 404;
    ASSERT_TRUE(world().fake().knob(path, status));
    presenter_ = show(record(3002, 1));
    auto page = presenter_->page();
    ASSERT_TRUE(page);
    ASSERT_TRUE(waitFor([] { return static_cast<bool>(app_test::AppWorld::get().driver().alertVisible()); }));
    EXPECT_EQ(messageBoxTitle(), "提示");
    EXPECT_EQ(messageBoxText(), "获取视频信息失败!");
    EXPECT_EQ(messageBoxButtons(), (std::vector<std::string>{"取消", "重试"}));
    EXPECT_FALSE(page->playerPlaceholder->isHidden());
    EXPECT_FALSE(page->shareButton->isUserInteractionEnabled());
    const int session = page->sessionId();
    const size_t asked = requestPaths(path).size();
    dismissMessageBox(1);
    ASSERT_TRUE(waitFor([&] { return requestPaths(path).size() > asked; }));
    EXPECT_EQ(page->sessionId(), session);
    ASSERT_TRUE(waitFor([] { return static_cast<bool>(app_test::AppWorld::get().driver().alertVisible()); }));
    dismissMessageBox(0);
    EXPECT_FALSE(page->view()->superview()) << "cancel closes the page";
    advance(0.35);
    EXPECT_FALSE(presenter_->page());
    EXPECT_FALSE(presenter_->backgroundView()->superview());
    EXPECT_TRUE(waitFor([] { return reportsWith({"ipad_action", "app_xml_failed", "3002"}).size() >= 2; }));
    world().fake().reset();
}

// The follow-up answers' failures: a missing episode list is told and
// reported and plays nothing; a list that never comes stops the loading
// after 20 s; failed comments leave an empty table with its picture.
TEST_F(DetailPage, FailedFollowUpAnswersAreToldAndTheLoadingStopsAfterTwentySeconds) {
    {
        SCOPED_TRACE("the episode list missing");
        Json::Value missing(Json::objectValue);
        missing["status"] = 404;
        ASSERT_TRUE(world().fake().knob("/episode/3004.xml", missing));
        presenter_ = show(record(3004, 2));
        auto page = presenter_->page();
        ASSERT_TRUE(page);
        ASSERT_TRUE(waitFor([] { return messageBoxText() == "获取分集数据失败！"; }));
        EXPECT_TRUE(waitForReport({"ipad_action", "app_xml_failed", "3004", "episode"}));
        EXPECT_EQ(page->episodeCount(), 0);
        EXPECT_FALSE(page->activityIndicator2() && page->activityIndicator2()->isAnimating());
        EXPECT_FALSE(page->playerPlaceholder->isHidden()) << "nothing plays";
        dismissMessageBox(0);
        close(presenter_);
        world().fake().reset();
    }
    {
        SCOPED_TRACE("the episode list held, the comments failing");
        Json::Value held(Json::objectValue);
        held["hold"] = true;
        ASSERT_TRUE(world().fake().knob("/episode/3004.xml", held));
        Json::Value failing(Json::objectValue);
        failing["status"] = 500;
        ASSERT_TRUE(world().fake().knob("/weibo_list_ios.json", failing));
        presenter_ = show(record(3004, 2));
        auto page = presenter_->page();
        ASSERT_TRUE(page);
        auto &clock = world().driver().clock();
        // The clock as the turn that set the timer began: the clock follows
        // real time only after each turn, and a turn of a loaded machine
        // can take a good part of a second, which the clock read after it
        // would count as not yet waited.
        auto started = clock.now();
        ASSERT_TRUE(waitFor([&] {
            if (page->timer() && page->activityIndicator2()) return true;
            started = clock.now();
            return false;
        }));
        // The held list's request fails after 10 s of real time without an
        // answer (the engine's receive time-out), with the failure box: the
        // 20 s of the page's timer are played on the clock at once, before
        // the comments are waited for (a busy machine took longer than that
        // to bring them).
        const auto timerSeen = std::chrono::steady_clock::now();
        const auto met = [&] {
            const double real = std::chrono::duration<double>(std::chrono::steady_clock::now() - timerSeen).count();
            return std::to_string(real) + " s of real time after the timer was set; the box: \"" +
                   messageBoxText() + "\"";
        };
        EXPECT_TRUE(page->activityIndicator2()->isAnimating()) << met();
        const double waited = std::chrono::duration<double>(clock.now() - started).count();
        ASSERT_LT(waited, 19.0);
        advance(19.5 - waited);
        EXPECT_TRUE(page->activityIndicator2()->isAnimating()) << "still waiting before 20 s; " << met();
        advance(0.7);
        EXPECT_FALSE(page->activityIndicator2()->isAnimating());
        EXPECT_FALSE(page->activityIndicator2()->superview());
        EXPECT_FALSE(page->timer());
        EXPECT_NE(messageBoxText(), "获取分集数据失败！") << "the list's answer came before the time-out: " << met();
        ASSERT_TRUE(waitFor([&] { return page->commentCount() != -1; }));
        EXPECT_EQ(page->commentCount(), 0);
        EXPECT_FALSE(page->noCommentImageView->isHidden());
        EXPECT_FALSE(page->commentTableView->isScrollEnabled());
        EXPECT_EQ(page->episodeCount(), 0);
        world().fake().reset();
    }
}

// The page's request to the running player: a title without wireless
// copyright goes with its action address in place of the detail address
// (the detail address when the record has none); a title with it keeps the
// detail address.
TEST_F(DetailPage, ATitleWithoutWirelessCopyrightPlaysByItsActionAddress) {
    const std::string web = world().fake().address("cat") + "/web/ad.html";
    const struct {
        const char *name;
        int id, type;
        std::optional<std::string> action;
        bool copyright;
        std::string expected;
    } rows[] = {
        {"no wireless copyright, a web page as action", 3010, 2, web, false, web},
        {"no wireless copyright, no action address", 3010, 2, std::nullopt, false, cv_constructDetailUrl(3010, 2)},
        {"wireless copyright", 3004, 2, web, true, cv_constructDetailUrl(3004, 2)},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        auto movie = record(r.id, r.type);
        movie->setActionUrl(r.action);
        auto page = open(movie);
        ASSERT_TRUE(page);
        EXPECT_EQ(page->hasWirelessCopyright(), r.copyright);
        auto request = runningRequest();
        ASSERT_TRUE(request);
        EXPECT_EQ(request->playVodInfo()->movieID(), static_cast<uint32_t>(r.id));
        EXPECT_EQ(request->playVodInfo()->hasCopyrightInWireless(), r.copyright);
        EXPECT_EQ(request->playVodInfo()->detailURL().value_or(""), r.expected);
        close(presenter_);
        presenter_.reset();
        for (int i = 0; i < 3 && world().driver().alertVisible(); ++i) dismissMessageBox(0);
    }
}

TEST_F(DetailPage, AnswersOfAnotherSessionChangeNothing) {
    auto page = open(3004, 2);
    ASSERT_TRUE(page);
    const int other = page->sessionId() + 77;
    platform::Array info(28, Value(""));
    info[0] = Value(other);
    info[1] = Value(0);
    info[2] = Value(3004);
    info[3] = Value("别的标题");
    info[10] = Value(0);
    page->rspDetailInfos(Value(info));
    EXPECT_EQ(page->topTitleLabel->title(), "长街往事");
    EXPECT_EQ(page->displayType(), 1);
    page->rspDetailEpisodes(Value(platform::Array{Value(other), Value(0), Value(1), Value(0), Value(platform::Array{})}));
    EXPECT_EQ(page->episodeCount(), 14);
    page->rspDetailComments(Value(platform::Array{Value(other), Value(0), Value(99)}));
    EXPECT_NE(page->commentCount(), 99);
}

TEST_F(DetailPage, TheMovieIdComesFromTheRecordOrTheDocumentAddress) {
    struct Row {
        int id;
        std::string url;
        int expected;
    } rows[] = {{0, "http://cat.test/ipad/detail/123/123456.xml", 123456},
                {0, "http://cat.test/ipad/detail/123/123456.json", 0},
                {42, "http://cat.test/ipad/detail/123/123456.xml", 42}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.url);
        auto m = std::make_shared<MovieData>();
        m->setMovieId(r.id);
        m->setDetailUrl(r.url);
        auto page = DetailPlayerViewController::initWithMovieData(m, 0);
        ASSERT_TRUE(page);
        EXPECT_EQ(page->movieId(), r.expected);
        EXPECT_EQ(page->movieData()->movieId(), r.expected);
        EXPECT_EQ(page->dataSource(), 1);
        EXPECT_EQ(page->playingEpisodeIndex(), -1);
        EXPECT_EQ(page->commentCount(), -1);
    }
}

// The page's player with a before-movie list of three advertisements. First the advertisement's medium is held and the page
// closes while the engine opens it; then the advertisements' media are
// missing (they fail to open and the movie takes their place) and the page
// closes while the movie opens. Each close lets the engine go entirely, so
// the next page's player opens its medium.
TEST_F(DetailPage, APageClosedDuringItsAdvertisementsLeavesTheEngineFree) {
    Json::Value list(Json::objectValue);
    list["file"] = "scenarios/adlist_three.xml";
    ASSERT_TRUE(world().fake().knob("positionid=1448", list));
    Json::Value hold(Json::objectValue);
    hold["hold"] = true;
    ASSERT_TRUE(world().fake().knob("/ad/501.mp4", hold));
    // The fake counts the requests of the whole launch, and the suite's
    // other tests play these titles: each count is taken against the one
    // before the step.
    const int moviesBefore = world().fake().hits("/media/300");
    const int adsBefore = world().fake().hits("/ad/501.mp4");
    ASSERT_TRUE(open(3001, 1));
    ASSERT_TRUE(waitFor([&] { return world().fake().hits("/ad/501.mp4") > adsBefore; }));
    EXPECT_EQ(world().fake().hits("/media/300"), moviesBefore) << "the movie waits for its advertisements";
    close(presenter_);
    presenter_.reset();
    EXPECT_TRUE(LumoPlayerController::waitForEngineClosed(20)) << "the loading advertisement was not let go";
    // From now on the advertisements' media are missing.
    ASSERT_TRUE(world().fake().release("/ad/501.mp4"));
    const int ads = world().fake().hits("/ad/501.mp4");
    const int movies = world().fake().hits("/media/300");
    ASSERT_TRUE(open(3003, 1));
    ASSERT_TRUE(waitFor([&] { return world().fake().hits("/media/300") > movies; }, 60));
    EXPECT_GT(world().fake().hits("/ad/501.mp4"), ads) << "the advertisement was tried first";
    close(presenter_);
    presenter_.reset();
    EXPECT_TRUE(LumoPlayerController::waitForEngineClosed(20)) << "an advertisement that failed was left open";
    const int media = world().fake().hits("/media/300");
    ASSERT_TRUE(open(3002, 1));
    EXPECT_TRUE(waitFor([&] { return world().fake().hits("/media/300") > media; }, 60)) << "the next player opens nothing";
}

} // namespace
