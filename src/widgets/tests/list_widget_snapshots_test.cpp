// Pictures of the list widgets in the window, written as artefacts of the
// test run for people to look at (never compared): the horizontal table
// before and after a scroll, the left refresh held open, circular pages
// with their dots, the two grids by both column rules, the refresh table
// and grid with their header parts, and the go-to-top button over a
// scrolled list. They go to the build's widget artefacts folder with the
// other widget pictures.
#include <gtest/gtest.h>

#include <string>

#include "framework/CV/CVFramework.h"
#include "platform/ui/driver.h"
#include "platform/ui/label.h"
#include "widgets/CVGoTopButton.h"
#include "widgets/CVGridView.h"
#include "widgets/CVGridView2.h"
#include "widgets/CVHorizTableView.h"
#include "widgets/CVPageIndicator.h"
#include "widgets/CVPageView.h"
#include "widgets/CVRefreshGridView.h"
#include "widgets/CVRefreshHorizTableView.h"
#include "widgets/CVRefreshTableView.h"
#include "widget_snapshots.h"

using namespace platform;

namespace {

// A coloured tile with its caption, the cell of every picture.
ViewPtr snapshotTile(const std::string &caption, int hue, Size size) {
    // The grids clear their cells' backgrounds: the colour is a view inside.
    auto tile = std::make_shared<View>(Rect{0, 0, size.width, size.height});
    // The fill has to be added before the label: it then lies behind the caption, and snapshotPart
    // finds it as the first subview.
    auto fill = std::make_shared<View>(Rect{0, 0, size.width, size.height});
    // Keeps the colour covering the tile if a widget gives the tile another size.
    fill->setAutoresizingMask(kAutoresizingFlexibleWidth | kAutoresizingFlexibleHeight);
    // Six shades that repeat: hue 0 gives 0.35, hue 5 gives 0.85, and hue 6 is back at 0.35. Blue
    // falls as red rises, from 0.79 to 0.49.
    const float shade = 0.35f + 0.1f * static_cast<float>(hue % 6);
    fill->setBackgroundColor(Color::rgba(shade, 0.45f, 1.0f - shade * 0.6f, 1));
    tile->addSubview(fill);
    // A 24-point strip centred in height: in a tile 100 high it runs from 38 to 62.
    auto label = std::make_shared<Label>(Rect{0, size.height / 2 - 12, size.width, 24});
    label->setText(caption);
    label->setTextAlignment(TextAlignment::Center);
    label->setTextColor(Color::whiteColor());
    label->setBackgroundColor(std::nullopt);
    label->setAutoresizingMask(kAutoresizingFlexibleWidth);
    tile->addSubview(label);
    return tile;
}

// One object feeds every widget in these pictures. Its answers are fixed numbers and tiles made
// from the index, so several widgets can share it within a test without affecting each other.
class SnapshotCells : public Object,
                      public CVHorizTableViewDataSource,
                      public CVGridViewDataSource,
                      public CVPageViewDelegate,
                      public TableViewDataSource {
public:
    // At 150 points each, 12 cells make 1800 points, more than the 980 of the tables below, which
    // leaves room to scroll.
    int64_t count = 12;
    int64_t numberOfCellsInTableView(CVHorizTableView &) override { return count; }
    CGFloat cellWidthInTableView(CVHorizTableView &) override { return 150; }
    ViewPtr tableView_cellForIndex_reused(CVHorizTableView &, int64_t i, const ViewPtr &) override {
        // The tile is 4 points narrower than the 150 reported for a cell. The view offered for
        // reuse is ignored and a new tile is made each time.
        return snapshotTile("cell " + std::to_string(i), static_cast<int>(i), {146, 100});
    }
    // Ten cells do not fill rows of four: they make two full rows and a last one of two.
    int64_t numberCellsInGridView(TableView &) override { return 10; }
    int64_t numberColumnsOfRowInGridView(TableView &) override { return 4; }
    CGFloat gapBetweenRowsInGridView(TableView &) override { return 10; }
    Size cellSizeInGridView(TableView &) override { return {150, 100}; }
    ViewPtr gridView_cellForRow_columns_reused(TableView &, int64_t r, int64_t c, const ViewPtr &) override {
        // Numbers the cells row by row for the colour, assuming four columns: row 1, column 2 is
        // 6, which has the shade of cell 0.
        return snapshotTile(std::to_string(r) + ", " + std::to_string(c), static_cast<int>(r * 4 + c), {150, 100});
    }
    ViewPtr pageView_pageForIndex_reused(CVPageView &, int64_t page, const ViewPtr &) override {
        // Doubling the page spreads the shades: pages 0 to 4 get hues 0, 2, 4, 6 and 8, which fold
        // to 0, 2, 4, 0 and 2. Neighbours differ, also where the circle joins page 4 to page 0.
        return snapshotTile("page " + std::to_string(page), static_cast<int>(page) * 2, {400, 200});
    }
    int64_t tableView_numberOfRowsInSection(TableView &, int64_t) override { return 20; }
    std::shared_ptr<TableViewCell> tableView_cellForRowAtIndexPath(TableView &t, const IndexPath &p) override {
        auto cell = t.dequeueReusableCellWithIdentifier("row");
        if (!cell) cell = std::make_shared<TableViewCell>(TableViewCellStyle::Default, "row");
        // Set on every call, because a dequeued cell still carries the caption of the row it
        // showed before.
        cell->textLabel()->setText("row " + std::to_string(p.row));
        return cell;
    }
};

// Makes a header or side part by recolouring a tile's first subview, the fill, in orange. The hue
// passed is therefore overwritten, and the order of subviews in snapshotTile matters here.
ViewPtr snapshotPart(const std::string &caption, Size size) {
    auto part = snapshotTile(caption, 5, size);
    part->subviews().front()->setBackgroundColor(Color::rgba(0.9f, 0.6f, 0.1f, 1));
    return part;
}

class ListWidgetSnapshots : public ::testing::Test {
protected:
    Driver driver;
    std::shared_ptr<SnapshotCells> cells = std::make_shared<SnapshotCells>();
    void SetUp() override { driver.window()->setBackgroundColor(Color::white(0.15f)); }
    // Settles pending work before taking the picture. A failed ASSERT leaves just this function
    // and not the test, so tests call it as their last step.
    void write(const std::string &name) {
        driver.runUntilIdle();
        auto shot = driver.snapshot();
        ASSERT_NE(shot, nullptr);
        widget_tests::writeSnapshot("list_" + name, shot);
    }
};

TEST_F(ListWidgetSnapshots, HorizontalTables) {
    auto table = CVHorizTableView::initWithFrame({20, 40, 980, 100});
    table->setDataSource(cells);
    driver.window()->addSubview(table);
    table->reloadData();
    auto scrolled = CVHorizTableView::initWithFrame({20, 180, 980, 100});
    scrolled->setDataSource(cells);
    driver.window()->addSubview(scrolled);
    scrolled->reloadData();
    // Follows reloadData, which gives the table its cells to scroll over. An offset of 225 is one
    // and a half cells, so the left edge cuts cell 1 in the middle.
    scrolled->setContentOffset({225, 0});
    auto refreshing = CVRefreshHorizTableView::initWithFrame({80, 320, 920, 100});
    refreshing->setDataSource(cells);
    refreshing->setRefreshLeft(snapshotPart("refreshing", {60, 100}));
    refreshing->setRefreshLeftEnabled(true);
    driver.window()->addSubview(refreshing);
    refreshing->reloadData();
    // The part is 60 wide and lies left of the content, so an offset of -60 uncovers it fully.
    refreshing->setContentOffset({-60, 0});
    // Setting the offset is not a drag, so the callback that follows a released drag is called by
    // hand; the half second after it gives animations time to run.
    refreshing->scrollViewWillBeginDecelerating(*refreshing);
    driver.advance(0.5);
    write("horizontal_tables");
}

TEST_F(ListWidgetSnapshots, PagesWithTheirDots) {
    auto pages = CVPageView::initWithFrame({312, 200, 400, 200});
    pages->setPageDelegate(cells);
    pages->setPageCircled(true);
    pages->setPageNumber(5);
    driver.window()->addSubview(pages);
    pages->reloadData();
    // Chosen after the page count and the reload, so that the page exists; 2 is the middle one of
    // pages 0 to 4.
    pages->setPageIndex(2);
    // Centred under the pages: 462 + 50 and 312 + 200 both give 512.
    auto dots = std::make_shared<CVPageIndicator>(Rect{462, 420, 100, 20});
    dots->setBackgroundColor(std::nullopt);
    dots->setPageNumber(5);
    dots->setGap(5);
    // Read back from the pages instead of repeating the 2, so the picture shows whether the two
    // widgets agree.
    dots->setPageIndex(pages->pageIndex());
    driver.window()->addSubview(dots);
    write("paged_view_and_indicator");
}

// Both grids get the same source and the same width of 768, so differences in their columns come
// from the grids themselves. The first ends at 360 and the second starts at 380, which keeps them
// apart.
TEST_F(ListWidgetSnapshots, Grids) {
    auto spread = CVGridView::initWithFrame({0, 0, 768, 360});
    spread->setGridDataSource(cells);
    spread->setEnableLoadingMore(true);
    driver.window()->addSubview(spread);
    spread->reloadData();
    auto second = CVGridView2::initWithFrame({0, 380, 768, 380});
    second->setGridDataSource(cells);
    second->setBackgroundColor(Color::white(0.25f));
    driver.window()->addSubview(second);
    second->reloadData();
    write("grids");
}

TEST_F(ListWidgetSnapshots, RefreshTableAndGridWithTheirHeaders) {
    auto table = std::make_shared<CVRefreshTableView>(Rect{20, 40, 360, 600});
    table->setDataSource(cells);
    table->setBackgroundColor(Color::whiteColor());
    table->setRefreshHeader(snapshotPart("refreshing", {360, 60}));
    table->setRefreshHeaderEnabled(true);
    driver.window()->addSubview(table);
    table->reloadData();
    // The table is put into its refreshing state by this call, while the grid beside it is merely
    // scrolled; the two captions name that difference. Both offsets of -60 match the height of the
    // headers.
    table->setRefreshOnHeader(true);
    table->setContentOffset({0, -60});
    auto grid = CVRefreshGridView::initWithFrame({400, 40, 624, 600});
    grid->setGridDataSource(cells);
    grid->setRefreshHeader(snapshotPart("pull to refresh", {624, 60}));
    grid->setRefreshHeaderEnabled(true);
    driver.window()->addSubview(grid);
    grid->reloadData();
    grid->setContentOffset({0, -60});
    write("refresh_table_and_grid");
}

TEST_F(ListWidgetSnapshots, GoToTopOverAScrolledList) {
    auto grid = CVGridView::initWithFrame({0, 0, 768, 500});
    grid->setGridDataSource(cells);
    driver.window()->addSubview(grid);
    grid->reloadData();
    grid->setContentOffset({0, 120});
    auto *config = CVFramework::getConfig();
    // The picture is changed just around the button's creation and then put back, so the shared
    // configuration is as before for later tests. The button must be created between the two calls
    // to be made with this picture.
    const auto was = config->imgBtnGoTop();
    config->setImgBtnGoTop(std::string("check_down"));
    auto button = CVGoTopButton::initWithFrame({700, 430, 48, 48});
    config->setImgBtnGoTop(was);
    driver.window()->addSubview(button);
    // Ties the button to the grid, which is already scrolled down by 120 at this point.
    button->setScroller(grid);
    write("go_to_top");
}

} // namespace
