// The two grids, the refresh table and grid, and the go-to-top button:
// rows of cells recycled column by column, the column rules, taps with
// their movement limit, load-more once per completion, the refresh parts'
// states and insets with their report order, the delegate calls the refresh
// table passes on, and the button's visibility.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "framework/CV/CVFramework.h"
#include "platform/ui/activity_indicator_view.h"
#include "platform/ui/driver.h"
#include "platform/ui/layout_file.h"
#include "widgets/CVGoTopButton.h"
#include "widgets/CVGridView.h"
#include "widgets/CVGridView2.h"
#include "widgets/CVRefreshGridView.h"
#include "widgets/CVRefreshTableView.h"
#include "widgets/UIImage+CVUI.h"

using namespace platform;

namespace {

// ---- fixtures ---------------------------------------------------------------------------------

// Cells tagged 10000 + 100 x row + column when made; every request
// recorded with the view offered.
class GridSource : public Object, public CVGridViewDataSource, public CVGridViewColumnLayout {
    PLATFORM_DECLARE_CLASS(GridSource)
public:
    // Ten cells in four columns give three rows, the last holding two cells. With the row gap and
    // cell size below, a row is 100 + 10 = 110 points high, the figure that the offsets and touch
    // points in the tests are built on.
    int64_t count = 10, columns = 4;
    CGFloat rowGap = 10;
    Size size{150, 100};
    CGFloat colGap = 20, margin = 10;
    // When set, the offered view is still recorded but not returned, so a test can watch the grid
    // swap one view for another at the same place.
    bool alwaysNew = false;
    struct Ask {
        int64_t row, column;
        // The view the grid proposes for reuse. When it is null the source has to make one.
        ViewPtr offered;
    };
    std::vector<Ask> asked;

    int64_t numberCellsInGridView(TableView &) override { return count; }
    int64_t numberColumnsOfRowInGridView(TableView &) override { return columns; }
    CGFloat gapBetweenRowsInGridView(TableView &) override { return rowGap; }
    Size cellSizeInGridView(TableView &) override { return size; }
    ViewPtr gridView_cellForRow_columns_reused(TableView &, int64_t row, int64_t column, const ViewPtr &reused) override {
        // Recorded before the choice below, so the offered view is known even when the source
        // turns it down.
        asked.push_back({row, column, reused});
        ViewPtr v = reused && !alwaysNew ? reused : std::make_shared<View>();
        // A reused view is tagged again, so a tag names the place the view holds now, not the one
        // it was made for: row 1, column 3 gives 10000 + 100 + 3 = 10103.
        v->setTag(10000 + 100 * row + column);
        // A colour the grid has to overwrite. The first test expects a clear background on the
        // finished cell, which shows that the grid sets its own after this call returns.
        v->setBackgroundColor(Color::redColor());
        return v;
    }
    // This override and the next are inherited by all three sources, but the grid goes by what the
    // class has declared, not by what it overrides. The subclasses below differ in nothing but
    // those declarations.
    CGFloat gapBetweenColsInGridView(TableView &) override { return colGap; }
    CGFloat alignLeftInGridView(TableView &) override { return margin; }
};
PLATFORM_DEFINE_CLASS(GridSource, Object)

// Declares the gap between columns only; the one below both.
class GapSource : public GridSource {
    PLATFORM_DECLARE_CLASS(GapSource)
};
PLATFORM_DEFINE_CLASS(GapSource, GridSource)
class GapAndMarginSource : public GridSource {
    PLATFORM_DECLARE_CLASS(GapAndMarginSource)
};
PLATFORM_DEFINE_CLASS(GapAndMarginSource, GridSource)

class GridLog : public Object, public CVRefreshGridViewDelegate, public LoadingMoreDelegate {
    PLATFORM_DECLARE_CLASS(GridLog)
public:
    std::vector<std::string> events;
    // Kept apart from the events, so counting load-more requests does not disturb the compared
    // sequences.
    int loadingMore = 0;
    std::function<void()> onState;
    void gridView_didSelectCellAtRow_column(TableView &, int64_t r, int64_t c) override {
        events.push_back("select " + std::to_string(r) + " " + std::to_string(c));
    }
    void gridView_didSelectCellAtRow_column_cell(TableView &, int64_t r, int64_t c, const ViewPtr &cell) override {
        // The tag is taken from the cell handed over, which proves that it is the view at that row
        // and column and not merely some cell.
        events.push_back("cell " + std::to_string(r) + " " + std::to_string(c) + " " + std::to_string(cell->tag()));
    }
    void gridView_willSelectCellAtRow_column(TableView &, int64_t r, int64_t c) override {
        events.push_back("press " + std::to_string(r) + " " + std::to_string(c));
    }
    void gridViewCancelSelectCell(TableView &) override { events.push_back("cancel"); }
    void scrollViewDidEndDecelerating(ScrollView &) override { events.push_back("scrollViewDidEndDecelerating"); }
    void scrollViewDidEndDragging_willDecelerate(ScrollView &, bool) override {
        events.push_back("scrollViewDidEndDragging");
    }
    void gridViewDidScroll(TableView &) override { events.push_back("gridScroll"); }
    void gridViewDidEndDecelerating(TableView &) override { events.push_back("gridEndDecelerating"); }
    void gridViewDidEndDragging_willDecelerate(TableView &, bool) override { events.push_back("gridEndDragging"); }
    void gridView_refreshStateDidChangedOnHeader(CVRefreshGridView &g, int64_t s) override {
        // The inset is read at the moment of the report. That is how the tests tell whether a
        // state is announced before or after the inset changes: "header 2 inset 0" means before,
        // "header 2 inset 60" means after.
        events.push_back("header " + std::to_string(s) + " inset " + std::to_string(int(g.contentInset().top)));
        if (onState) onState();
    }
    void gridView_refreshStateDidChangedOnFooter(CVRefreshGridView &g, int64_t s) override {
        events.push_back("footer " + std::to_string(s) + " inset " + std::to_string(int(g.contentInset().bottom)));
        if (onState) onState();
    }
    void onLoadingMore() override { ++loadingMore; }
    // Scroll events come in numbers that depend on how the movement is split into steps, so the
    // tests drop them before comparing a sequence exactly.
    std::vector<std::string> without(const std::string &drop) const {
        std::vector<std::string> out;
        for (const auto &e : events)
            if (e != drop) out.push_back(e);
        return out;
    }
};
PLATFORM_DEFINE_CLASS(GridLog, Object)

class ConformingGridLog : public GridLog {
    PLATFORM_DECLARE_CLASS(ConformingGridLog)
};
PLATFORM_DEFINE_CLASS(ConformingGridLog, GridLog)

struct DeclareGridFixtures {
    DeclareGridFixtures() {
        GapSource::staticClass().declare("gapBetweenColsInGridView:");
        GapAndMarginSource::staticClass().declare("gapBetweenColsInGridView:");
        GapAndMarginSource::staticClass().declare("alignLeftInGridView:");
        for (const char *s : {"gridView:didSelectCellAtRow:column:", "gridView:didSelectCellAtRow:column:cell:",
                              "gridView:willSelectCellAtRow:column:", "gridViewCancelSelectCell:",
                              "scrollViewDidEndDecelerating:", "scrollViewDidEndDragging:willDecelerate:",
                              "gridViewDidScroll:", "gridViewDidEndDecelerating:",
                              "gridViewDidEndDragging:willDecelerate:", "gridView:refreshStateDidChangedOnHeader:",
                              "gridView:refreshStateDidChangedOnFooter:"})
            GridLog::staticClass().declare(s);
        ConformingGridLog::staticClass().declareConformance("CVRefreshGridViewDelegate");
    }
} declareGridFixtures;

// Left edges in subview order. Comparing them with an ascending list therefore checks the order of
// the subviews as well as their positions.
std::vector<CGFloat> xsOf(const View &content) {
    std::vector<CGFloat> out;
    for (const auto &v : content.subviews()) out.push_back(v->frame().origin.x);
    return out;
}

class Grids : public ::testing::Test {
protected:
    Driver driver;
    // GoogleTest builds a new fixture object for each test, so changes to the source or the log do
    // not carry over to the next one. Within a test, a loop may replace the source before it
    // attaches another grid.
    std::shared_ptr<GridSource> source = std::make_shared<GridSource>();
    std::shared_ptr<GridLog> log = std::make_shared<ConformingGridLog>();

    // Hands the grid the source and log that the fixture holds at this moment, so a test that
    // wants another source must assign it first. The reload comes last because it asks the source
    // for its cells, and settings made before this call are in force by then.
    template <class G> std::shared_ptr<G> attach(std::shared_ptr<G> grid) {
        grid->setGridDataSource(source);
        grid->setGridDelegate(log);
        driver.window()->addSubview(grid);
        grid->reloadData();
        return grid;
    }
    // A 768 x 150 grid at (0, 100) of the window: rows 0 and 1 show.
    std::shared_ptr<CVGridView> grid(CGFloat height = 150) {
        return attach(CVGridView::initWithFrame({0, 100, 768, height}));
    }
    // Null when the row is not on screen, since the table gives out cells for visible rows only.
    // Callers assert on the result before they use it.
    static std::shared_ptr<View> content(TableView &t, int64_t row) {
        auto cell = t.cellForRowAtIndexPath(IndexPath::forRow(row, 0));
        return cell ? cell->contentView() : nullptr;
    }
};

// ---- the grid ----------------------------------------------------------------------------------

TEST_F(Grids, RowsHoldTheirCellsAtTheTopAndARecycledRowDropsItsSpareViews) {
    // The content is 3 x 110 = 330 points high in a view of 150, so rows 0 and 1 show and the
    // largest offset is 180.
    auto g = grid();
    EXPECT_EQ(g->numberOfRowsInSection(0), 3);
    EXPECT_EQ(g->rectForRowAtIndexPath(IndexPath::forRow(1, 0)), (Rect{0, 110, 768, 110}));
    EXPECT_EQ(g->separatorStyle(), TableViewCellSeparatorStyle::None);
    EXPECT_TRUE(g->clipsToBounds());
    auto row0 = g->cellForRowAtIndexPath(IndexPath::forRow(0, 0));
    ASSERT_NE(row0, nullptr);
    EXPECT_EQ(row0->reuseIdentifier(), "grid_cell");
    EXPECT_EQ(row0->selectionStyle(), TableViewCellSelectionStyle::None);
    // A copy of the list, not a reference: the row's content view is about to be recycled, and the
    // copy keeps the four views alive for comparison.
    const std::vector<ViewPtr> firstRow = row0->contentView()->subviews();
    ASSERT_EQ(firstRow.size(), 4u);
    EXPECT_EQ(firstRow[0]->frame(), (Rect{33.6f, 0, 150, 100}));
    EXPECT_EQ(firstRow[0]->backgroundColor(), Color::clearColor()); // cleared after the source set it

    // Forgets the requests of the first load, so what follows counts only those made for row 2.
    source->asked.clear();
    // At 180 the view covers 180 to 330. Row 0 ends at 110 and is free for reuse, and row 2 starts
    // at 220. It holds cells 8 and 9 alone, so two of the four recycled views are offered to the
    // source and the other two must leave the row, or they would show as extra cells.
    g->setContentOffset({0, 180}); // row 0 leaves, row 2 (two cells) comes
    auto last = content(*g, 2);
    ASSERT_NE(last, nullptr);
    ASSERT_EQ(source->asked.size(), 2u);
    EXPECT_EQ(source->asked[0].offered, firstRow[0]);
    EXPECT_EQ(source->asked[1].offered, firstRow[1]);
    EXPECT_EQ(last->subviews(), (std::vector<ViewPtr>{firstRow[0], firstRow[1]}));
    EXPECT_EQ(firstRow[2]->superview(), nullptr);
    EXPECT_EQ(firstRow[3]->superview(), nullptr);
}

TEST_F(Grids, ColumnsBySpreadOrByTheSourcesGapAndMargin) {
    struct Case {
        const char *name;
        std::shared_ptr<GridSource> source;
        bool userSet;
        int64_t columns;
        std::vector<CGFloat> xs;
    };
    // Spread shares the free width equally among the columns and both edges: with four columns
    // (768 - 4 x 150) / 5 = 33.6, then steps of 183.6. With three it is (768 - 450) / 4 = 79.5,
    // then steps of 229.5. With the user's gap, cells start at the margin, or at 0 if none is
    // declared, and step by 150 + 20 = 170. The last case declares both methods but leaves the
    // switch off, and gets the spread.
    const Case cases[] = {
        {"spread", std::make_shared<GridSource>(), false, 4, {33.6f, 217.2f, 400.8f, 584.4f}},
        {"user gap and margin", std::make_shared<GapAndMarginSource>(), true, 3, {10, 180, 350}},
        {"user gap, no margin", std::make_shared<GapSource>(), true, 3, {0, 170, 340}},
        {"the gap is not asked while off", std::make_shared<GapAndMarginSource>(), false, 3, {79.5f, 309, 538.5f}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        source = c.source;
        source->columns = c.columns;
        auto g = CVGridView::initWithFrame({0, 100, 768, 150});
        // Set before attaching, because the reload in there lays out the columns.
        g->setUserSetColumnGap(c.userSet);
        attach(g);
        auto row = content(*g, 0);
        ASSERT_NE(row, nullptr);
        const auto xs = xsOf(*row);
        ASSERT_EQ(xs.size(), c.xs.size());
        for (size_t j = 0; j < xs.size(); ++j) EXPECT_FLOAT_EQ(xs[j], c.xs[j]) << j;
        for (int64_t j = 0; j < c.columns; ++j) EXPECT_EQ(g->cellForRow_columns(0, j)->tag(), 10000 + j);
        // The next case puts its grid at the same place in the window, so this one has to go
        // first.
        g->removeFromSuperview();
    }
}

TEST_F(Grids, ATapReportsRowAndColumnInBothFormsAndAGapSelectsNothing) {
    struct Case {
        const char *name;
        bool userSet;
        int64_t columns;
        Point at; // in the window
        std::vector<std::string> events;
    };
    // The grid starts at y 100, so window y 150 is 50 inside row 0. With the user's gap the third
    // cell spans x 350 to 500 and takes 425, while 170 falls between 160 and 180. At window y 205
    // the touch is at 105, below the 100-point cell but still in the 110-point row. In the last
    // case y 260 is 160 in the grid, 50 into row 1, and x 650 lies in the cell from 584.4 to
    // 734.4.
    const Case cases[] = {
        {"third cell, user gap", true, 3, {425, 150}, {"select 0 2", "cell 0 2 10002"}},
        {"between two cells", true, 3, {170, 150}, {}},
        {"below the cells, in the row gap", true, 3, {425, 205}, {}},
        {"second row, fourth cell", false, 4, {650, 260}, {"select 1 3", "cell 1 3 10103"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        source = std::make_shared<GapAndMarginSource>();
        source->columns = c.columns;
        auto g = CVGridView::initWithFrame({0, 100, 768, 300});
        g->setUserSetColumnGap(c.userSet);
        attach(g);
        // Drops whatever attaching the grid has logged, so the list holds the effects of the tap
        // alone.
        log->events.clear();
        driver.tap(c.at);
        EXPECT_EQ(log->without("gridScroll"), c.events);
        g->removeFromSuperview();
    }
}

TEST_F(Grids, ATouchThatMovesTwentyPointsSelectsNothing) {
    auto g = grid(300);
    struct Case {
        CGFloat dx;
        bool selects;
    };
    // The limit is strict and works in both directions: 19.9 still selects, 20 does not. All the
    // end points, from 79.5 to 120, stay inside the first cell (33.6 to 183.6), so it is the
    // distance that decides and not the cell under the finger.
    for (const Case &c : {Case{19.9f, true}, Case{-19.9f, true}, Case{20, false}, Case{-20.5f, false}}) {
        SCOPED_TRACE(c.dx);
        log->events.clear();
        driver.touchDown(1, {100, 150});
        driver.touchMove(1, {100 + c.dx / 2, 150});
        driver.touchUp(1, {100 + c.dx, 150});
        EXPECT_EQ(!log->without("gridScroll").empty(), c.selects);
    }
}

TEST_F(Grids, LoadMoreAsksOnceUntilCompleted) {
    source->count = 40; // ten rows of 110: 1100, and the 20-point spinner below
    auto g = grid(300);
    g->setLoadingMoreDelegate(log);
    g->setEnableLoadingMore(true);
    auto spinner = std::dynamic_pointer_cast<ActivityIndicatorView>(g->tableFooterView());
    ASSERT_NE(spinner, nullptr);
    EXPECT_EQ(spinner, g->loadMoreFooterView());
    EXPECT_EQ(spinner->style(), ActivityIndicatorStyle::Gray);
    EXPECT_EQ(g->footerLoadMoreHeight(), 20);
    g->reloadData();
    EXPECT_EQ(g->contentSize().height, 1120);

    // At 800 the bottom of the 300-point view is at 1100, exactly where the spinner begins. One
    // point further shows part of the spinner and sends the request.
    for (CGFloat y = 0; y <= 800; y += 10) g->setContentOffset({0, y});
    EXPECT_EQ(log->loadingMore, 0); // the footer's top edge is at the bottom
    g->setContentOffset({0, 801});
    EXPECT_EQ(log->loadingMore, 1);
    EXPECT_TRUE(g->isLoadingMore());
    EXPECT_TRUE(spinner->isAnimating());
    // The spinner stays in view all the way to the largest offset, 1120 - 300 = 820. The loading
    // flag is what holds back further requests, and a direct call to loadMore is refused for the
    // same reason.
    for (CGFloat y = 802; y <= 820; ++y) g->setContentOffset({0, y});
    EXPECT_EQ(log->loadingMore, 1);
    EXPECT_FALSE(g->loadMore());

    // Ends the loading state but asks for nothing by itself. The next scroll that finds the
    // spinner in view sends the second request.
    g->loadMoreCompleted();
    EXPECT_FALSE(spinner->isAnimating());
    g->setContentOffset({0, 815});
    EXPECT_EQ(log->loadingMore, 2);

    // Turning the feature off takes the spinner away but does not end a load in progress. Here the
    // second request is still open, so the flag stays true.
    g->setEnableLoadingMore(false);
    EXPECT_EQ(g->tableFooterView(), nullptr);
    EXPECT_TRUE(g->isLoadingMore()); // left as it was
}

TEST_F(Grids, CellsByPlaceOnScreenOnly) {
    auto g = grid();
    EXPECT_EQ(g->cellForRow_columns(2, 0), nullptr); // row 2 is not on screen
    source->asked.clear();
    // Reloading a cell in a row that is off screen does nothing, not even a request to the source.
    // The row gets its cell in the usual way once it scrolls into view.
    g->reloadCellForRow_columns(2, 0);
    EXPECT_TRUE(source->asked.empty());
    // Row 0 is on screen but has columns 0 to 3 only, so a column past the end gives null.
    EXPECT_EQ(g->cellForRow_columns(0, 5), nullptr);

    const ViewPtr old = g->cellForRow_columns(1, 1);
    ASSERT_NE(old, nullptr);
    source->alwaysNew = true;
    // The old view is offered for reuse as in a normal load. The source returns another one, so
    // the grid must take the old view out and give the new one the old place and size, here column
    // 1 at 33.6 + 183.6 = 217.2.
    g->reloadCellForRow_columns(1, 1);
    ASSERT_EQ(source->asked.size(), 1u);
    EXPECT_EQ(source->asked[0].offered, old);
    EXPECT_EQ(old->superview(), nullptr);
    const ViewPtr fresh = g->cellForRow_columns(1, 1);
    ASSERT_NE(fresh, nullptr);
    EXPECT_NE(fresh, old);
    EXPECT_FLOAT_EQ(fresh->frame().origin.x, 217.2f);
    EXPECT_EQ(fresh->frame().size, (Size{150, 100}));
}

TEST_F(Grids, ScrollingIsPassedOnToTheGridDelegate) {
    source->count = 40;
    auto g = grid(300);
    log->events.clear();
    // A quick upward drag of 200 points that is still moving when it lifts, so the grid goes on
    // decelerating. The three seconds after it let that end.
    driver.drag({400, 350}, {400, 150}, 0.2, 10);
    driver.advance(3);
    // The log also declares the plain scroll view forms of both calls, yet they do not appear:
    // this grid reports in its own form alone.
    const auto events = log->without("gridScroll");
    EXPECT_EQ(events, (std::vector<std::string>{"gridEndDragging", "gridEndDecelerating"}));
    EXPECT_NE(std::find(log->events.begin(), log->events.end(), "gridScroll"), log->events.end());
}

// ---- the second grid ----------------------------------------------------------------------------

TEST_F(Grids, TheSecondGridPutsItsCellsBelowTheRowGapInColumnOrder) {
    // The rows are as high as in the first grid, but the gap comes first: cells lie at 10 to 110
    // in the row instead of 0 to 100. Columns and recycling follow the same rules.
    auto g = attach(CVGridView2::initWithFrame({0, 100, 768, 150}));
    EXPECT_EQ(g->rectForRowAtIndexPath(IndexPath::forRow(0, 0)).size.height, 110);
    auto row = content(*g, 0);
    ASSERT_NE(row, nullptr);
    ASSERT_EQ(row->subviews().size(), 4u);
    EXPECT_EQ(row->subviews()[0]->frame(), (Rect{33.6f, 10, 150, 100}));
    EXPECT_FLOAT_EQ(row->subviews()[3]->frame().origin.x, 584.4f);
    EXPECT_EQ(g->cellForRow_columns(0, 3)->tag(), 10003);
    EXPECT_EQ(g->cellForRow_columns(0, 4), nullptr);
    EXPECT_EQ(g->cellForRow_columns(2, 0), nullptr);

    const std::vector<ViewPtr> firstRow = row->subviews();
    g->setContentOffset({0, 180});
    auto last = content(*g, 2);
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->subviews(), (std::vector<ViewPtr>{firstRow[0], firstRow[1]}));
    EXPECT_EQ(firstRow[2]->superview(), nullptr);
    EXPECT_EQ(firstRow[3]->superview(), nullptr);
}

TEST_F(Grids, TheSecondGridReportsPressLiftAndCancel) {
    source->count = 40;
    auto g = attach(CVGridView2::initWithFrame({0, 100, 768, 300}));
    log->events.clear();
    driver.touchDown(1, {300, 160}); // row 0, column 1
    // The finger has moved 40 points and is still in column 1, which spans 217.2 to 367.2. The
    // first grid would drop this touch. This one also sends the short select call alone, although
    // the log declares the form with the cell as well.
    driver.touchUp(1, {340, 160});   // no movement limit
    EXPECT_EQ(log->events, (std::vector<std::string>{"press 0 1", "select 0 1"}));

    log->events.clear();
    // Window y 270 is 170 in the grid, 60 points into row 1 and so inside its cell. The press is
    // reported at once, before it is known whether the touch becomes a scroll.
    driver.touchDown(1, {300, 270}); // row 1
    driver.touchMove(1, {300, 200}); // the grid scrolls: the touch is cancelled
    driver.touchUp(1, {300, 150});
    driver.advance(3);
    ASSERT_GE(log->events.size(), 3u);
    EXPECT_EQ(log->events[0], "press 1 1");
    // Once scrolling takes the touch over, the press has to be withdrawn, and this comes before
    // the end of the drag is reported. A delegate that highlights on press can rely on getting
    // either a select or a cancel here.
    EXPECT_EQ(log->events[1], "cancel");
    EXPECT_EQ(log->events[2], "scrollViewDidEndDragging");
    EXPECT_EQ(std::count(log->events.begin(), log->events.end(), "select 1 1"), 0);
}

TEST_F(Grids, ADelegateWithoutTheSelectionMethodsHearsNothing) {
    // Overrides the selection method but declares no selector. The grid looks for the declaration
    // before it calls, so the counter stays at zero although the tap lands on a cell.
    class Quiet : public Object, public CVGridViewDelegate {
    public:
        int calls = 0;
        void gridView_didSelectCellAtRow_column(TableView &, int64_t, int64_t) override { ++calls; }
    };
    auto quiet = std::make_shared<Quiet>();
    auto g = attach(CVGridView2::initWithFrame({0, 100, 768, 300}));
    g->setGridDelegate(quiet);
    driver.tap({300, 160});
    EXPECT_EQ(quiet->calls, 0);
}

// ---- the refresh table ----------------------------------------------------------------------------

class Rows : public Object, public TableViewDataSource {
    PLATFORM_DECLARE_CLASS(Rows)
public:
    int64_t rows = 3;
    int64_t tableView_numberOfRowsInSection(TableView &, int64_t) override { return rows; }
    std::shared_ptr<TableViewCell> tableView_cellForRowAtIndexPath(TableView &t, const IndexPath &) override {
        auto cell = t.dequeueReusableCellWithIdentifier("row");
        return cell ? cell : std::make_shared<TableViewCell>(TableViewCellStyle::Default, "row");
    }
};
PLATFORM_DEFINE_CLASS(Rows, Object)

class TableLog : public Object, public CVRefreshTableViewDelegate {
    // Its selectors are declared below for the state and scroll calls only. Row, height and
    // selection calls are left undeclared, which makes this the silent delegate that brings out
    // the table's own answers.
    PLATFORM_DECLARE_CLASS(TableLog)
public:
    std::vector<std::string> events;
    void tableView_refreshStateDidChangedOnHeader(CVRefreshTableView &t, int64_t s) override {
        events.push_back("header " + std::to_string(s) + " inset " + std::to_string(int(t.contentInset().top)));
    }
    void tableView_refreshStateDidChangedOnFooter(CVRefreshTableView &t, int64_t s) override {
        events.push_back("footer " + std::to_string(s) + " inset " + std::to_string(int(t.contentInset().bottom)));
    }
    void tableViewDidScroll(CVRefreshTableView &) override { events.push_back("scroll"); }
    void tableViewDidEndDragging_willDecelerate(CVRefreshTableView &, bool) override { events.push_back("endDragging"); }
    void tableViewDidEndDecelerating(CVRefreshTableView &) override { events.push_back("endDecelerating"); }
    // Keeps the state reports and drops scroll and drag events, whose number depends on the
    // movement.
    std::vector<std::string> states() const {
        std::vector<std::string> out;
        for (const auto &e : events)
            if (e.rfind("header", 0) == 0 || e.rfind("footer", 0) == 0) out.push_back(e);
        return out;
    }
};
PLATFORM_DEFINE_CLASS(TableLog, Object)

// Answers every delegate method the table passes on with its own value and
// counts willDisplayCell, which must never reach it.
class AnsweringTableLog : public TableLog {
    PLATFORM_DECLARE_CLASS(AnsweringTableLog)
public:
    std::vector<std::string> calls;
    const TableView *seen = nullptr;
    int willDisplay = 0;
    std::optional<IndexPath> tableView_willSelectRowAtIndexPath(TableView &t, const IndexPath &) override {
        // Remembered so that a test can check that the delegate is given the refresh table itself
        // as the sender.
        seen = &t;
        // Differs from the row asked about, so a table that returned its own path instead of this
        // answer would be noticed. The other answers differ from the table's defaults for the same
        // reason.
        return IndexPath::forRow(7, 0);
    }
    std::optional<IndexPath> tableView_willDeselectRowAtIndexPath(TableView &, const IndexPath &) override {
        return std::nullopt;
    }
    void tableView_didSelectRowAtIndexPath(TableView &, const IndexPath &p) override {
        calls.push_back("didSelect " + std::to_string(p.row));
    }
    void tableView_didDeselectRowAtIndexPath(TableView &, const IndexPath &p) override {
        calls.push_back("didDeselect " + std::to_string(p.row));
    }
    CGFloat tableView_heightForRowAtIndexPath(TableView &, const IndexPath &) override { return 70; }
    ViewPtr tableView_viewForHeaderInSection(TableView &, int64_t) override { return header; }
    CGFloat tableView_heightForHeaderInSection(TableView &, int64_t) override { return 30; }
    TableViewCellEditingStyle tableView_editingStyleForRowAtIndexPath(TableView &, const IndexPath &) override {
        return TableViewCellEditingStyle::Insert;
    }
    std::string tableView_titleForDeleteConfirmationButtonForRowAtIndexPath(TableView &, const IndexPath &) override {
        return "Remove";
    }
    void tableView_willDisplayCell_forRowAtIndexPath(TableView &, TableViewCell &, const IndexPath &) override {
        ++willDisplay;
    }
    ViewPtr header = std::make_shared<View>();
};
PLATFORM_DEFINE_CLASS(AnsweringTableLog, TableLog)

struct DeclareTableFixtures {
    DeclareTableFixtures() {
        for (const char *s : {"tableView:refreshStateDidChangedOnHeader:", "tableView:refreshStateDidChangedOnFooter:",
                              "tableViewDidScroll:", "tableViewDidEndDragging:willDecelerate:",
                              "tableViewDidEndDecelerating:"})
            TableLog::staticClass().declare(s);
        for (const char *s :
             {"tableView:willSelectRowAtIndexPath:", "tableView:willDeselectRowAtIndexPath:",
              "tableView:didSelectRowAtIndexPath:", "tableView:didDeselectRowAtIndexPath:",
              "tableView:heightForRowAtIndexPath:", "tableView:viewForHeaderInSection:",
              "tableView:heightForHeaderInSection:", "tableView:editingStyleForRowAtIndexPath:",
              "tableView:titleForDeleteConfirmationButtonForRowAtIndexPath:", "tableView:willDisplayCell:forRowAtIndexPath:"})
            AnsweringTableLog::staticClass().declare(s);
    }
} declareTableFixtures;

class RefreshTable : public ::testing::Test {
protected:
    Driver driver;
    std::shared_ptr<Rows> rows = std::make_shared<Rows>();
    std::shared_ptr<TableLog> log = std::make_shared<TableLog>();
    // Both parts start 10 points wide to show that the table stretches them to its own width and
    // keeps their heights, 60 and 40. Those heights also set the distances at which the parts arm
    // and the insets while they refresh.
    ViewPtr header = std::make_shared<View>(Rect{0, 0, 10, 60});
    ViewPtr footer = std::make_shared<View>(Rect{0, 0, 10, 40});

    // Without the reload, the table has stored the outer delegate but has not yet made itself the
    // delegate, so it neither tracks the offset nor forwards calls.
    std::shared_ptr<CVRefreshTableView> make(bool reload = true) {
        auto t = std::make_shared<CVRefreshTableView>(Rect{0, 100, 400, 300});
        t->setDataSource(rows);
        t->setDelegate(log);
        t->setRefreshHeader(header);
        t->setRefreshFooter(footer);
        t->setRefreshHeaderEnabled(true);
        t->setRefreshFooterEnabled(true);
        // Makes the table ignore touches while a refresh runs, which the tests read back through
        // isUserInteractionEnabled.
        t->setFrozenWhenRefreshing(true);
        driver.window()->addSubview(t);
        if (reload) t->reloadData();
        return t;
    }
};

TEST_F(RefreshTable, PartsHangOutsideTheRowsAndTheContentFillsTheTable) {
    auto t = make();
    EXPECT_EQ(header->frame(), (Rect{0, -60, 400, 60}));
    EXPECT_EQ(header->tag(), 777);
    EXPECT_EQ(footer->frame(), (Rect{0, 300, 400, 40})); // three rows of 44 do not fill it
    EXPECT_EQ(footer->tag(), 778);
    EXPECT_EQ(t->contentSize(), (Size{400, 300}));
    // Ten rows of 44 points make 440, more than the table's 300, so the footer now follows the
    // rows instead of the table's lower edge.
    rows->rows = 10;
    t->reloadData();
    EXPECT_EQ(footer->frame().origin.y, 440);
    // A stray view under a part's tag goes; a nil part removes the old one at once.
    auto stray = std::make_shared<View>(Rect{0, 0, 5, 5});
    stray->setTag(778);
    t->addSubview(stray);
    t->setRefreshFooter(footer);
    // The tagged subview is the stray one, not the part: it goes and the part comes.
    EXPECT_EQ(stray->superview(), nullptr);
    EXPECT_EQ(footer->superview(), t);
    t->setRefreshHeader(nullptr);
    EXPECT_EQ(header->superview(), nullptr);
}

TEST_F(RefreshTable, AHeaderArmsAtItsHeightAndRefreshesUnderAnInsetOfIt) {
    auto t = make();
    log->events.clear();
    // The header arms at exactly its own height: -59 is not enough and -60 is. Pulling on to -80
    // reports nothing new, because only changes of state are sent, and going back to -30 disarms
    // it. In the reports 1 stands for armed, 0 for idle and 2 for refreshing.
    for (CGFloat y : {-59.0f, -60.0f, -80.0f, -30.0f}) t->setContentOffset({0, y});
    EXPECT_EQ(log->states(), (std::vector<std::string>{"header 1 inset 0", "header 0 inset 0"}));

    // A finger pulls the content down and lets go beyond the header.
    log->events.clear();
    driver.drag({200, 150}, {200, 400}, 0.3, 10);
    driver.advance(2);
    const auto states = log->states();
    ASSERT_FALSE(states.empty());
    EXPECT_EQ(states.back(), "header 2 inset 60"); // reported after the inset changed
    EXPECT_EQ(t->contentInset().top, 60);
    // The content rests with the header fully in view: the new top inset of 60 makes -60 the
    // resting offset, so it does not slide back to 0.
    EXPECT_EQ(t->contentOffset(), (Point{0, -60}));
    EXPECT_TRUE(t->refreshOnHeader());
    EXPECT_FALSE(t->isUserInteractionEnabled());

    log->events.clear();
    t->setRefreshOnHeader(false);
    EXPECT_EQ(log->states(), (std::vector<std::string>{"header 0 inset 0"}));
    EXPECT_TRUE(t->isUserInteractionEnabled());
    // Ending a refresh that is not running changes nothing and reports nothing, so the list still
    // holds one entry.
    t->setRefreshOnHeader(false);
    EXPECT_EQ(log->states().size(), 1u);
}

TEST_F(RefreshTable, AFooterArmsPastTheEndAndTheEndOfADragStartsIt) {
    rows->rows = 10; // 440 high in a 300-point table: the footer arms at 140 + 40
    auto t = make();
    log->events.clear();
    // The last normal offset is 440 - 300 = 140, and the 40-point footer arms that much further
    // on, at 180. 179 falls short, and 150 disarms it again.
    for (CGFloat y : {179.0f, 180.0f, 150.0f}) t->setContentOffset({0, y});
    EXPECT_EQ(log->states(), (std::vector<std::string>{"footer 1 inset 0", "footer 0 inset 0"}));
    t->setContentOffset({0, 180});
    log->events.clear();
    // Called directly, so the offset is exactly 180 when the drag ends. The table starts the
    // refresh first, inset included, and only then passes the call on, so the outer delegate
    // already finds the new state.
    t->scrollViewDidEndDragging_willDecelerate(*t, false);
    EXPECT_EQ(log->events, (std::vector<std::string>{"footer 2 inset 40", "endDragging"}));
}

TEST_F(RefreshTable, EachRefreshSetsTheWholeInset) {
    auto t = make();
    t->setRefreshOnHeader(true);
    EXPECT_EQ(t->contentInset(), (EdgeInsets{60, 0, 0, 0}));
    // Starting a refresh replaces all four insets and does not add to them, so two refreshes at
    // once do not keep two insets. Ending either of them sets everything to zero, even while the
    // other is still marked as running.
    t->setRefreshOnFooter(true);
    EXPECT_EQ(t->contentInset(), (EdgeInsets{0, 0, 40, 0})); // the header's top inset is gone
    t->setRefreshOnHeader(false);
    EXPECT_EQ(t->contentInset(), (EdgeInsets{0, 0, 0, 0}));
    // Touches come back with the first refresh that ends.
    EXPECT_TRUE(t->isUserInteractionEnabled());
    EXPECT_TRUE(t->refreshOnFooter());
}

TEST_F(RefreshTable, TheTableIsItsOwnDelegateOnlyAfterReload) {
    auto t = make(false);
    EXPECT_EQ(t->delegate(), nullptr);
    EXPECT_EQ(t->outerDelegate(), log);
    t->setContentOffset({0, -70});
    // The offset of -70 is past the arming point of -60, so it would have been reported if the
    // table were listening.
    EXPECT_TRUE(log->events.empty()); // neither tracking nor forwarding yet
    t->reloadData();
    EXPECT_EQ(t->delegate(), t);
    // The state change comes before the forwarded scroll event. The grid does it the other way
    // round.
    t->setContentOffset({0, -75});
    EXPECT_EQ(log->events, (std::vector<std::string>{"header 1 inset 0", "scroll"}));
    // Setting the table as its own delegate must leave the outer one in place. If it were stored
    // as the outer delegate, the table would pass its calls on to itself.
    t->setDelegate(t);
    EXPECT_EQ(t->outerDelegate(), log);
}

TEST_F(RefreshTable, NineDelegateCallsArePassedOnWithTheTablesOwnAnswers) {
    const IndexPath p = IndexPath::forRow(1, 0);
    {
        SCOPED_TRACE("a silent outer delegate");
        auto t = make();
        // With nobody to ask, selection goes ahead on the same path, rows are 44 points high, and
        // there is neither a section header nor an editing style.
        EXPECT_EQ(t->tableView_willSelectRowAtIndexPath(*t, p), p);
        EXPECT_EQ(t->tableView_willDeselectRowAtIndexPath(*t, p), p);
        EXPECT_EQ(t->tableView_heightForRowAtIndexPath(*t, p), 44);
        EXPECT_EQ(t->tableView_viewForHeaderInSection(*t, 0), nullptr);
        EXPECT_EQ(t->tableView_heightForHeaderInSection(*t, 0), 0);
        EXPECT_EQ(t->tableView_editingStyleForRowAtIndexPath(*t, p), TableViewCellEditingStyle::None);
        // The row height property has no effect.
        t->setRowHeight(80);
        t->reloadData();
        EXPECT_EQ(t->rectForRowAtIndexPath(p).size.height, 44);
        t->removeFromSuperview();
    }
    {
        SCOPED_TRACE("an outer delegate that answers");
        auto answering = std::make_shared<AnsweringTableLog>();
        log = answering;
        auto t = make();
        EXPECT_EQ(t->tableView_willSelectRowAtIndexPath(*t, p), IndexPath::forRow(7, 0));
        EXPECT_EQ(answering->seen, t.get());
        // An empty answer is a veto and must arrive as such. Falling back to the given path, as
        // with a silent delegate, would let the deselection through.
        EXPECT_EQ(t->tableView_willDeselectRowAtIndexPath(*t, p), std::nullopt);
        t->tableView_didSelectRowAtIndexPath(*t, p);
        t->tableView_didDeselectRowAtIndexPath(*t, p);
        EXPECT_EQ(answering->calls, (std::vector<std::string>{"didSelect 1", "didDeselect 1"}));
        EXPECT_EQ(t->tableView_heightForRowAtIndexPath(*t, p), 70);
        EXPECT_EQ(t->tableView_viewForHeaderInSection(*t, 0), answering->header);
        EXPECT_EQ(t->tableView_heightForHeaderInSection(*t, 0), 30);
        EXPECT_EQ(t->tableView_editingStyleForRowAtIndexPath(*t, p), TableViewCellEditingStyle::Insert);
        EXPECT_EQ(t->tableView_titleForDeleteConfirmationButtonForRowAtIndexPath(*t, p), "Remove");
        EXPECT_EQ(t->rectForRowAtIndexPath(p).size.height, 70);
        // The outer delegate declares this method, but the table does not claim to respond to it,
        // so the call ends before it reaches the outer delegate.
        EXPECT_EQ(answering->willDisplay, 0); // not passed on
        EXPECT_FALSE(t->respondsTo(Selector("tableView:willDisplayCell:forRowAtIndexPath:")));
    }
}

// ---- the refresh grid -----------------------------------------------------------------------------

class RefreshGrid : public Grids {
protected:
    ViewPtr header = std::make_shared<View>(Rect{0, 0, 10, 60});
    ViewPtr footer = std::make_shared<View>(Rect{0, 0, 10, 40});
    std::shared_ptr<CVRefreshGridView> make() {
        // The parts are set before attaching, so the reload in there already places them. A part
        // set later has to wait for the next layout.
        auto g = CVRefreshGridView::initWithFrame({0, 100, 768, 300});
        g->setRefreshHeader(header);
        g->setRefreshFooter(footer);
        g->setRefreshHeaderEnabled(true);
        g->setRefreshFooterEnabled(true);
        g->setFrozenWhenRefreshing(true);
        return attach(g);
    }
};

TEST_F(RefreshGrid, StatesReachOnlyADeclaringDelegateBeforeTheInsetChanges) {
    auto g = make();
    log->events.clear();
    // Exactly the header's height, so it arms. The drag end below is then called directly and
    // turns the armed state into a refresh.
    g->setContentOffset({0, -60});
    g->scrollViewDidEndDragging_willDecelerate(*g, true);
    // The order is the reverse of the refresh table's: the grid forwards the scroll or drag call
    // first and then reports the state, and it reports state 2 while the inset is still 0. A
    // delegate that needs the new inset cannot read it in this call.
    EXPECT_EQ(log->without("gridScroll"),
              (std::vector<std::string>{"header 1 inset 0", "gridEndDragging", "header 2 inset 0"}));
    EXPECT_EQ(log->events.front(), "gridScroll"); // the grid's own handling first
    EXPECT_EQ(g->contentInset().top, 60);
    EXPECT_FALSE(g->isUserInteractionEnabled());

    // The class has both state selectors declared, but not the conformance to the refresh grid
    // delegate, and that is enough to keep the reports away. The steps below would otherwise
    // report the header ending and arming and the footer starting.
    auto silent = std::make_shared<GridLog>(); // implements both, does not declare
    g->setGridDelegate(silent);
    g->setRefreshOnHeader(false);
    g->setContentOffset({0, -70});
    g->setRefreshOnFooter(true);
    for (const auto &e : silent->events) EXPECT_EQ(e.find("header"), std::string::npos) << e;
    for (const auto &e : silent->events) EXPECT_EQ(e.find("footer"), std::string::npos) << e;
}

TEST_F(RefreshGrid, FooterAndHeaderEndsClearTheWholeInset) {
    auto g = make();
    g->setRefreshOnHeader(true);
    // As in the table, the second refresh replaces the whole inset, so the header's 60 at the top
    // is gone.
    g->setRefreshOnFooter(true);
    EXPECT_EQ(g->contentInset(), (EdgeInsets{0, 0, 40, 0}));
    g->setRefreshOnFooter(false);
    EXPECT_EQ(g->contentInset(), (EdgeInsets{0, 0, 0, 0}));
    // Starts the footer again while the header is still marked as refreshing. Ending the header
    // then clears the footer's inset and unfreezes the grid, although the footer's refresh goes
    // on.
    g->setRefreshOnFooter(true);
    g->setRefreshOnHeader(false); // animates everything back to zero
    EXPECT_EQ(g->contentInset(), (EdgeInsets{0, 0, 0, 0}));
    EXPECT_TRUE(g->refreshOnFooter());
    EXPECT_TRUE(g->isUserInteractionEnabled());
}

TEST_F(RefreshGrid, ANewPartShowsOnlyAfterTheNextLayoutAndPartsGoOnTop) {
    auto g = make();
    EXPECT_EQ(header->superview(), g);
    EXPECT_EQ(header->frame(), (Rect{0, -60, 768, 60}));
    EXPECT_EQ(footer->frame(), (Rect{0, 330, 768, 40})); // below three rows of 110
    const Size content = g->contentSize();

    auto other = std::make_shared<View>(Rect{0, 0, 10, 50});
    // The setter only stores the new part: the old header stays in the grid and the new one has no
    // superview yet. The reload lays the grid out and makes the swap, placing the new header at
    // its own height, -50. The refresh table, by contrast, swaps its parts at once.
    g->setRefreshHeader(other);
    EXPECT_EQ(header->superview(), g);
    EXPECT_EQ(other->superview(), nullptr);
    g->reloadData();
    EXPECT_EQ(header->superview(), nullptr);
    EXPECT_EQ(other->superview(), g);
    EXPECT_EQ(other->frame(), (Rect{0, -50, 768, 50}));
    // Last in the subview list means drawn on top, so the rows loaded by the reload do not cover
    // the part.
    EXPECT_EQ(g->subviews().back(), footer);
    EXPECT_EQ(g->contentSize(), content); // left alone

    g->setRefreshHeader(nullptr);
    EXPECT_EQ(other->superview(), g);
    // The frame is the same as before, but setting it still brings on the layout that removes the
    // header.
    g->setFrame({0, 100, 768, 300});
    EXPECT_EQ(other->superview(), nullptr);
}

// ---- the go-to-top button ---------------------------------------------------------------------------

class GoTop : public ::testing::Test {
protected:
    Driver driver;
    std::shared_ptr<ScrollView> scroller = std::make_shared<ScrollView>(Rect{0, 0, 400, 300});
    void SetUp() override {
        // 2000 points in a view of 300 leave plenty of room for the offsets the tests use.
        scroller->setContentSize({400, 2000});
        driver.window()->addSubview(scroller);
    }
};

TEST_F(GoTop, ANewButtonIsHalfTransparentHiddenAndShowsTheConfiguredPicture) {
    auto *config = CVFramework::getConfig();
    // The configuration is shared by the whole program, so the old picture name is kept and put
    // back, or later tests would see the changed one. It is put back before the checks: the button
    // must have taken its picture when it was made.
    const auto was = config->imgBtnGoTop();
    config->setImgBtnGoTop(std::string("check_down"));
    auto button = CVGoTopButton::initWithFrame({500, 500, 40, 40});
    config->setImgBtnGoTop(was);
    EXPECT_TRUE(button->isHidden());
    EXPECT_FLOAT_EQ(button->alpha(), 0.5f);
    ASSERT_NE(button->imageForState(kControlStateNormal), nullptr);
    EXPECT_EQ(button->imageForState(kControlStateNormal)->size(), cv_imageNamed("check_down")->size());
}

TEST_F(GoTop, FromALayoutFileTheFilesPictureAndAlphaStay) {
    // Built with the plain constructor and then initWithCoder, the path of a button that comes
    // from a layout file. That path hides the button and connects its action, but leaves the alpha
    // of 0.8 and the missing picture as they are, where initWithFrame sets 0.5 and the configured
    // picture.
    auto button = std::make_shared<CVGoTopButton>(Rect{0, 0, 40, 40});
    button->setAlpha(0.8f);
    button->initWithCoder(LayoutNode{});
    EXPECT_TRUE(button->isHidden());
    EXPECT_FLOAT_EQ(button->alpha(), 0.8f);
    EXPECT_EQ(button->imageForState(kControlStateNormal), nullptr);
    button->setScroller(scroller);
    scroller->setContentOffset({0, 100});
    // Brings the button out of hiding, since a hidden view gets no touches. It is added to the
    // window after the scroll view whose corner it overlaps, so it lies on top and the tap goes to
    // it.
    button->scrollViewDidScroll(scroller.get());
    driver.window()->addSubview(button);
    driver.tap(*button);
    driver.advance(1);
    EXPECT_EQ(scroller->contentOffset(), (Point{0, 0})); // the action is connected
}

TEST_F(GoTop, VisibleOnlyWhileTheBoundScrollViewIsScrolledDown) {
    auto button = CVGoTopButton::initWithFrame({500, 500, 40, 40});
    auto other = std::make_shared<ScrollView>(Rect{0, 0, 100, 100});
    struct Step {
        const char *name;
        std::function<void()> act;
        bool hidden;
    };
    // The steps build on one another, so their order matters: the third expects the button to be
    // still shown from the second, because a scroll view that is not the bound one is ignored.
    // Binding sets the visibility at once, without waiting for a scroll event, and any offset of 0
    // or less, such as a bounce to -20, hides the button.
    const Step steps[] = {
        {"bound at the top", [&] { button->setScroller(scroller); }, true},
        {"scrolled down", [&] { scroller->setContentOffset({0, 50}); button->scrollViewDidScroll(scroller.get()); }, false},
        {"another scroll view at its top", [&] { button->scrollViewDidScroll(other.get()); }, false},
        {"a bounce past the top", [&] { scroller->setContentOffset({0, -20}); button->scrollViewDidScroll(scroller.get()); }, true},
        {"bound while scrolled down", [&] { scroller->setContentOffset({0, 10}); button->setScroller(scroller); }, false},
        {"no scroll view", [&] { button->setScroller(nullptr); }, true},
    };
    for (const auto &s : steps) {
        SCOPED_TRACE(s.name);
        s.act();
        EXPECT_EQ(button->isHidden(), s.hidden);
    }
    button->onButtonPressed(Value()); // nothing bound: nothing happens
}

TEST_F(GoTop, ATapScrollsToTheTopAnimatedAndLeavesTheButtonShown) {
    auto button = CVGoTopButton::initWithFrame({500, 500, 40, 40});
    driver.window()->addSubview(button);
    // Scrolled before binding, so that setScroller shows the button straight away and the tap can
    // reach it.
    scroller->setContentOffset({0, 600});
    button->setScroller(scroller);
    ASSERT_FALSE(button->isHidden());
    driver.tap(*button);
    EXPECT_NE(scroller->contentOffset(), (Point{0, 0})); // animated, not a jump
    driver.advance(0.5);
    EXPECT_EQ(scroller->contentOffset(), (Point{0, 0}));
    // The scroll view has reached the top, yet the button still shows. It does not watch the
    // scroll view by itself; whoever owns both must forward scrollViewDidScroll, or the button
    // stays visible at the top.
    EXPECT_FALSE(button->isHidden());
    button->scrollViewDidScroll(scroller.get()); // the owner forwards the event
    EXPECT_TRUE(button->isHidden());
}

} // namespace
