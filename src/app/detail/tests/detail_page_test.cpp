// The detail page's information, episode area and playback against the
// demo titles: a series at 12 of 24 with trailers, an animation, a variety
// show of dated issues (one issue titled in fewer than eight characters),
// films with videos and related titles, short videos; the failure alert
// and the answers of other sessions.
#include <gtest/gtest.h>

#include "app/detail/VideoDetail.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/PlayerLayer.h"
#include "detail_world.h"
#include "framework/CV/CVCategories.h"
#include "framework/CV/CVProtoCenter.h"
#include "platform/ui/image_view.h"
#include "platform/ui/label.h"
#include "platform/ui/scroll_view.h"
#include "player/panels/LumoCoreTextLabel.h"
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

} // namespace
