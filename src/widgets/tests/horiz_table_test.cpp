// The horizontal table, the table with edge refresh, the paged view and the
// page indicator: recycling by entering and leaving indexes, taps by
// x / width, pull states at both ends and the left refresh, circular pages
// with their end jumps, auto-scroll paused by touches, and the dots.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/foundation/perform.h"
#include "platform/foundation/strings.h"
#include "platform/gfx/context.h"
#include "platform/ui/driver.h"
#include "widgets/CVHorizTableView.h"
#include "widgets/CVPageIndicator.h"
#include "widgets/CVPageView.h"
#include "widgets/CVRefreshHorizTableView.h"
#include "widgets/NSArray+Integer.h"

using namespace platform;

namespace {

// ---- fixtures ---------------------------------------------------------------------------------

// A data source that makes plain views (tagged 1000 + the index they were
// made for) and records every request with the view it was offered.
class HorizSource : public Object, public CVHorizTableViewDataSource {
    PLATFORM_DECLARE_CLASS(HorizSource)
public:
    int64_t count = 10;
    CGFloat width = 100;
    bool alwaysNew = false; // answers a new view even when one is offered
    // Holding the offered view as a shared pointer lets a test compare it by identity later, and
    // keeps it alive until the record is cleared.
    struct Ask {
        int64_t index;
        ViewPtr offered;
    };
    std::vector<Ask> asked;
    std::vector<int64_t> updated;

    int64_t numberOfCellsInTableView(CVHorizTableView &) override { return count; }
    CGFloat cellWidthInTableView(CVHorizTableView &) override { return width; }
    // The request is recorded before it is answered, so an offer the source turns down still
    // appears in the record. A reused view keeps its first tag: a view made for index 0 and handed
    // out again for 3 is still tagged 1000, which is why the recycling tests compare pointers
    // rather than tags.
    ViewPtr tableView_cellForIndex_reused(CVHorizTableView &, int64_t index, const ViewPtr &reused) override {
        asked.push_back({index, reused});
        if (reused && !alwaysNew) return reused;
        auto v = std::make_shared<View>();
        v->setTag(1000 + index);
        return v;
    }
    // The expectation runs inside whichever test triggers the call, so a non-null view here fails
    // that test even if it never looks at the recorded indexes.
    void tableView_updateForIndex_reused(CVHorizTableView &, int64_t index, const ViewPtr &reused) override {
        EXPECT_EQ(reused, nullptr);
        updated.push_back(index);
    }
    std::vector<int64_t> askedIndexes() const {
        std::vector<int64_t> out;
        for (const auto &a : asked) out.push_back(a.index);
        return out;
    }
};
PLATFORM_DEFINE_CLASS(HorizSource, Object)

// Records the table delegate's messages as text.
class HorizLog : public Object, public CVHorizTableViewDelegate, public CVRefreshHorizTableViewDelegate {
    PLATFORM_DECLARE_CLASS(HorizLog)
public:
    std::vector<std::string> events;
    // Refresh states are kept apart from the text events, so a test can compare an exact sequence
    // of states without the scroll reports mixed in.
    std::vector<int64_t> left, right;
    void tableViewDidScroll(CVHorizTableView &) override { events.push_back("scroll"); }
    void tableViewDidEndDecelerating(CVHorizTableView &) override { events.push_back("endDecelerating"); }
    void tableViewDidEndDragging_willDecelerate(CVHorizTableView &, bool d) override {
        events.push_back(std::string("endDragging ") + (d ? "1" : "0"));
    }
    void tableView_didSelectCellAtIndex(CVHorizTableView &, int64_t i) override {
        events.push_back("select " + std::to_string(i));
    }
    void tableView_willSelectCellAtIndex(CVHorizTableView &, int64_t i) override {
        events.push_back("press " + std::to_string(i));
    }
    void tableViewCancelSelectCell(CVHorizTableView &) override { events.push_back("cancel"); }
    void tableView_refreshStateDidChangedOnLeft(CVRefreshHorizTableView &, int64_t s) override { left.push_back(s); }
    void tableView_refreshStateDidChangedOnRight(CVRefreshHorizTableView &, int64_t s) override { right.push_back(s); }
    // The events other than scrolling.
    std::vector<std::string> touchEvents() const {
        // A drag produces a scroll report for each offset step, so their number depends on how the
        // gesture is played. Dropping them leaves a list whose order can be checked exactly.
        std::vector<std::string> out;
        for (const auto &e : events)
            if (e != "scroll") out.push_back(e);
        return out;
    }
};
PLATFORM_DEFINE_CLASS(HorizLog, Object)

// The log that declares the refresh protocol; HorizLog itself only
// implements and declares the methods.
class ConformingHorizLog : public HorizLog {
    PLATFORM_DECLARE_CLASS(ConformingHorizLog)
};
PLATFORM_DEFINE_CLASS(ConformingHorizLog, HorizLog)

// A refresh table that counts the calls of setRefreshOnLeftYes made by name
// (the animation's did-stop selector and the delayed perform).
class CountingRefreshHorizTable : public CVRefreshHorizTableView {
    PLATFORM_DECLARE_CLASS(CountingRefreshHorizTable)
public:
    using CVRefreshHorizTableView::CVRefreshHorizTableView;
    int yesCalls = 0;
    // The name setRefreshOnLeftYes is bound to this method for the subclass, so a call made
    // through the selector lands here, is counted, and is then passed on to the inherited method.
    // Without the forwarding the refresh would never begin.
    void countedYes() {
        ++yesCalls;
        setRefreshOnLeftYes();
    }
};
PLATFORM_DEFINE_CLASS(CountingRefreshHorizTable, CVRefreshHorizTableView)

struct DeclareHorizFixtures {
    // This runs once while the program's static objects are initialised, before a test starts, and
    // its registrations hold for every test in the process. Overriding a C++ virtual does not by
    // itself make an object respond to a selector; the name has to be declared on its class.
    DeclareHorizFixtures() {
        HorizSource::staticClass().declare("tableView:updateForIndex:reused:");
        for (const char *s : {"tableViewDidScroll:", "tableViewDidEndDecelerating:",
                              "tableViewDidEndDragging:willDecelerate:", "tableView:didSelectCellAtIndex:",
                              "tableView:willSelectCellAtIndex:", "tableViewCancelSelectCell:",
                              "tableView:refreshStateDidChangedOnLeft:", "tableView:refreshStateDidChangedOnRight:"})
            HorizLog::staticClass().declare(s);
        // Only the subclass gets the conformance. Declaring it on HorizLog would take away the
        // contrast that ADelegateThatOnlyRespondsHearsNothing depends on.
        ConformingHorizLog::staticClass().declareConformance("CVRefreshHorizTableViewDelegate");
        CountingRefreshHorizTable::staticClass().add("setRefreshOnLeftYes", &CountingRefreshHorizTable::countedYes);
    }
} declareHorizFixtures;

// Shared set-up for the table tests. Each test gets a fresh driver, source and log. As members are
// destroyed in reverse order, the driver is the last of the three to go.
class HorizTable : public ::testing::Test {
protected:
    Driver driver;
    std::shared_ptr<HorizSource> source = std::make_shared<HorizSource>();
    // The pointer type is the plain log, but the object is the conforming subclass, so refresh
    // tables deliver their state changes to it.
    std::shared_ptr<HorizLog> log = std::make_shared<ConformingHorizLog>();

    // A table 300 x 100 at (10, 20) of the window.
    std::shared_ptr<CVHorizTableView> makeTable() {
        // The table comes back attached but not loaded. Callers change the source's count or width
        // first and then call reloadData themselves.
        auto table = CVHorizTableView::initWithFrame({10, 20, 300, 100});
        attach(*table);
        return table;
    }
    // The table must already be owned by a shared pointer, because shared_from_this has nothing to
    // share otherwise. Taking a reference lets the refresh tests attach their own subclass through
    // the same path.
    void attach(CVHorizTableView &table) {
        table.setDataSource(source);
        table.setTableDelegate(log);
        driver.window()->addSubview(std::static_pointer_cast<View>(table.shared_from_this()));
    }
    // Unboxes the held indexes in the table's own order, which is not sorted: after recycling it
    // can read 3, 1, 2. Tests rely on that order to see which slot a view took.
    static std::vector<int64_t> indexes(const CVHorizTableView &table) {
        std::vector<int64_t> out;
        for (const auto &v : table.indexsForVisibleCells()) out.push_back(v.intValue());
        return out;
    }
};

// ---- the Integer categories ----------------------------------------------------------------------

TEST(IntegerArrays, KeepIntegersAsBoxedNumbers) {
    Array a;
    addInt(a, 4);
    addInt(a, -2);
    addInt(a, 4);
    EXPECT_EQ(intAtIndex(a, 1), -2);
    EXPECT_TRUE(containsInt(a, -2));
    EXPECT_FALSE(containsInt(a, 2));
    EXPECT_EQ(indexOfInt(a, 4), 0u);
    EXPECT_EQ(indexOfInt(a, 7), kNotFound);
    a.push_back(Value(4.0)); // a number of another kind is another element
    EXPECT_EQ(indexOfInt(a, 4), 0u);
    // The array holds 4, -2, 4 and 4.0 at this point. Size 2 afterwards shows that both integer
    // fours are removed, not just the first, and that the floating-point 4.0 is left alone.
    removeInt(a, 4);
    ASSERT_EQ(a.size(), 2u);
    EXPECT_EQ(intAtIndex(a, 0), -2);
    // The value comes first and the position second, so this writes 9 at position 0.
    replaceInt_atIndex(a, 9, 0);
    EXPECT_EQ(intAtIndex(a, 0), 9);
}

// ---- loading and recycling -----------------------------------------------------------------------

TEST_F(HorizTable, ReloadSizesTheContentAndBuildsTheVisibleCells) {
    struct Case {
        int64_t count;
        CGFloat width;
        Size content;
        std::vector<int64_t> cells;
    };
    // The expected content width is count times cell width, raised to 301 when that does not
    // exceed the 300-point frame. So 4 cells of 80 keep 320, while 2 cells of 120 make only 240
    // and become 301.
    const Case cases[] = {
        {10, 100, {1000, 100}, {0, 1, 2}},
        {0, 100, {301, 100}, {}},   // empty: one point wider than the frame
        {3, 100, {301, 100}, {0, 1, 2}}, // exactly the frame's width
        {2, 120, {301, 100}, {0, 1}},
        {4, 80, {320, 100}, {0, 1, 2, 3}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.count << " cells of " << c.width);
        source->count = c.count;
        source->width = c.width;
        source->asked.clear();
        auto table = makeTable();
        table->reloadData();
        EXPECT_EQ(table->contentSize(), c.content);
        EXPECT_EQ(indexes(*table), c.cells);
        EXPECT_EQ(source->askedIndexes(), c.cells);
        // Each cell built by a load is also followed by an update call, in the same order as the
        // requests.
        EXPECT_EQ(source->updated, c.cells);
        source->updated.clear();
        for (size_t k = 0; k < c.cells.size(); ++k) {
            EXPECT_EQ(table->visibleCells()[k]->frame(),
                      (Rect{c.width * static_cast<CGFloat>(c.cells[k]), 0, c.width, 100}));
            EXPECT_EQ(table->visibleCells()[k]->superview(), table);
        }
        // No other subviews may be present, so a leftover or doubled cell would show up in this
        // count.
        EXPECT_EQ(table->subviews().size(), c.cells.size());
        // The window is shared by all cases, so each table is taken out before the next one is
        // added.
        table->removeFromSuperview();
    }
}

TEST_F(HorizTable, AReloadDropsTheHeldCellsAndOffersNothing) {
    auto table = makeTable();
    table->reloadData();
    // This copies the list, so the old views stay alive after the table lets go of them and their
    // missing superview can still be checked.
    const auto before = table->visibleCells();
    source->asked.clear();
    table->reloadData();
    for (const auto &old : before) EXPECT_EQ(old->superview(), nullptr);
    ASSERT_EQ(source->asked.size(), 3u);
    for (const auto &a : source->asked) EXPECT_EQ(a.offered, nullptr);
}

TEST_F(HorizTable, OneCellWidthToTheRightReusesTheLeftView) {
    auto table = makeTable();
    table->reloadData();
    const ViewPtr first = table->visibleCellForIndex(0);
    source->asked.clear();
    // Recycling happens inside the offset change, with no time advanced. The visible span moves
    // from 0 ... 300 to 100 ... 400, so index 0 leaves and index 3 enters in the same step.
    table->setContentOffset({100, 0});
    ASSERT_EQ(source->asked.size(), 1u);
    EXPECT_EQ(source->asked[0].index, 3);
    EXPECT_EQ(source->asked[0].offered, first);
    EXPECT_EQ(indexes(*table), (std::vector<int64_t>{3, 1, 2})); // in place of 0
    EXPECT_EQ(table->visibleCellForIndex(3), first);
    EXPECT_EQ(table->visibleCellForIndex(0), nullptr);
    EXPECT_EQ(first->frame(), (Rect{300, 0, 100, 100}));
    EXPECT_EQ(table->subviews().front(), first); // inserted below the others
    // The cell list and the index list run in parallel, so entry k of one belongs to entry k of
    // the other. Different lengths would mean a lookup by index could return the wrong view.
    EXPECT_EQ(table->visibleCells().size(), table->indexsForVisibleCells().size());
}

TEST_F(HorizTable, ASpareCellStaysHeldAndIsOfferedFirstNextTime) {
    auto table = makeTable();
    table->reloadData();
    // The span 50 ... 350 cuts through cells 0 and 3. No cell has left yet, so index 3 needs a
    // fourth view.
    table->setContentOffset({50, 0}); // 0 ... 3 in view
    EXPECT_EQ(indexes(*table), (std::vector<int64_t>{0, 1, 2, 3}));
    const ViewPtr zero = table->visibleCellForIndex(0);
    source->asked.clear();
    table->setContentOffset({100, 0}); // 1 ... 3: nothing enters, 0 stays held
    EXPECT_TRUE(source->asked.empty());
    EXPECT_EQ(indexes(*table), (std::vector<int64_t>{0, 1, 2, 3}));
    EXPECT_EQ(zero->superview(), table);
    // The span 150 ... 450 brings in index 4, whose cell starts at 400. The view of index 0 has
    // been out of sight since offset 100, and its slot at the front of the list is taken over
    // rather than a new one appended.
    table->setContentOffset({150, 0}); // 1 ... 4: 4 enters and takes 0's view
    ASSERT_EQ(source->asked.size(), 1u);
    EXPECT_EQ(source->asked[0].index, 4);
    EXPECT_EQ(source->asked[0].offered, zero);
    EXPECT_EQ(indexes(*table), (std::vector<int64_t>{4, 1, 2, 3}));
}

TEST_F(HorizTable, ANewViewInPlaceOfTheOfferedOneTakesItsPlaceInBothLists) {
    auto table = makeTable();
    table->reloadData();
    const ViewPtr zero = table->visibleCellForIndex(0);
    // Switched on only after the first load, so the next request does offer the view of index 0
    // and the source refuses it.
    source->alwaysNew = true;
    table->setContentOffset({100, 0});
    EXPECT_EQ(zero->superview(), nullptr);
    // A refused view loses its slot and the new one is appended, giving 1, 2, 3. With an accepted
    // offer the same scroll gives 3, 1, 2.
    EXPECT_EQ(indexes(*table), (std::vector<int64_t>{1, 2, 3}));
    ASSERT_EQ(table->visibleCells().size(), 3u);
    EXPECT_EQ(table->visibleCells()[2]->tag(), 1003);
    EXPECT_EQ(table->visibleCellForIndex(3)->tag(), 1003);
    EXPECT_EQ(std::count(table->visibleCells().begin(), table->visibleCells().end(), zero), 0);
}

TEST_F(HorizTable, AMonotonicScrollAsksEachEnteringIndexOnceAndMakesNoMoreViewsThanItShows) {
    auto table = makeTable();
    table->reloadData();
    // The 7-point steps end exactly at 700, the last offset that still lies inside the 1000-point
    // content with a 300-point frame. Index 3 enters at the first step, when the span becomes 7
    // ... 307.
    for (CGFloat x = 7; x <= 700; x += 7) table->setContentOffset({x, 0});
    EXPECT_EQ(source->askedIndexes(), (std::vector<int64_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    int made = 0;
    for (const auto &a : source->asked) made += a.offered == nullptr;
    EXPECT_EQ(made, 4); // three in view, a fourth while two cells show in part
    // At offset 700 only indexes 7 to 9 are in view, so one of these four subviews is a spare kept
    // for the next entry.
    EXPECT_EQ(table->subviews().size(), 4u);
    EXPECT_EQ(table->visibleCells().size(), table->indexsForVisibleCells().size());
}

TEST_F(HorizTable, OffsetsPastEitherEndLeaveTheCellsAndStillReportScrolling) {
    auto table = makeTable();
    table->reloadData();
    const auto before = table->visibleCells();
    // The valid range is 0 ... 700, so -1 and 701 test one point past each end.
    for (CGFloat x : {-30.0f, -1.0f, 701.0f, 760.0f}) {
        SCOPED_TRACE(x);
        source->asked.clear();
        log->events.clear();
        table->setContentOffset({x, 0});
        EXPECT_TRUE(source->asked.empty());
        EXPECT_EQ(log->events, (std::vector<std::string>{"scroll"}));
    }
    // The cells are still those of indexes 0 to 2 although the last offsets lie beyond 700. Past
    // an end the table skips recycling altogether; it is not merely that no cell happened to be
    // needed.
    EXPECT_EQ(table->visibleCells(), before);
}

TEST_F(HorizTable, ADragPastTheLeftEndBouncesBackWithoutTouchingTheCells) {
    auto table = makeTable();
    table->reloadData();
    source->asked.clear();
    // The finger moves 140 points to the right from content x 50, which is in cell 0, and pulls
    // the content past its left end.
    driver.drag({60, 70}, {200, 70}, 0.3, 10);
    // The bounce needs time to finish; the offset and the final event are only settled after it.
    driver.advance(2);
    EXPECT_TRUE(source->asked.empty());
    EXPECT_EQ(table->contentOffset(), (Point{0, 0}));
    const auto events = log->touchEvents();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front(), "press 0");
    // The cancel is searched for rather than expected at a fixed position, as only the first and
    // last events are pinned down here.
    EXPECT_NE(std::find(events.begin(), events.end(), "cancel"), events.end());
    EXPECT_NE(std::find(events.begin(), events.end(), "endDragging 1"), events.end());
    EXPECT_EQ(events.back(), "endDecelerating");
}

TEST_F(HorizTable, ReloadingOneCell) {
    auto table = makeTable();
    table->reloadData();
    // An index not held gets a cell at its place, off screen as it is.
    source->asked.clear();
    // Index 7 lies outside the visible span, yet reloading it creates and holds a cell for it. It
    // is appended after the cells already held.
    table->reloadCellAtIndex(7);
    ASSERT_EQ(source->asked.size(), 1u);
    EXPECT_EQ(source->asked[0].offered, nullptr);
    ASSERT_NE(table->visibleCellForIndex(7), nullptr);
    EXPECT_EQ(table->visibleCellForIndex(7)->frame(), (Rect{700, 0, 100, 100}));
    EXPECT_EQ(indexes(*table), (std::vector<int64_t>{0, 1, 2, 7}));
    // A held index is offered its cell; a new view takes the old one's place.
    const ViewPtr one = table->visibleCellForIndex(1);
    source->alwaysNew = true;
    table->reloadCellAtIndex(1);
    EXPECT_EQ(one->superview(), nullptr);
    EXPECT_EQ(table->visibleCells()[1]->tag(), 1001);
    EXPECT_EQ(table->visibleCells()[1]->frame(), (Rect{100, 0, 100, 100}));
    // The replacement goes in below the other subviews, as a recycled cell does.
    EXPECT_EQ(table->subviews().front(), table->visibleCells()[1]);
    // Reloading a held index keeps its slot even when the source answers with a new view, unlike a
    // scroll, where the new view moves to the end.
    EXPECT_EQ(indexes(*table), (std::vector<int64_t>{0, 1, 2, 7}));
}

TEST_F(HorizTable, TapsSelectByTheTruncatedQuotientAndOnlyInsideTheCount) {
    source->count = 2;
    auto table = makeTable(); // at (10, 20) of the window
    table->reloadData();
    struct Case {
        CGFloat x; // in the table
        std::vector<std::string> events;
    };
    // The index is x divided by the cell width of 100, cut to a whole number. 190 gives 1, and
    // exactly 100 also gives 1, so a border belongs to the cell on its right. 250 gives 2, which
    // is not below the count of 2, so neither a press nor a selection is reported.
    const Case cases[] = {
        {250, {}}, // 2.5 widths with two cells
        {190, {"press 1", "select 1"}},
        {5, {"press 0", "select 0"}},
        {100, {"press 1", "select 1"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.x);
        log->events.clear();
        // Taps are given in window coordinates, hence the table's origin of 10 is added to x.
        driver.tap({10 + c.x, 70});
        EXPECT_EQ(log->touchEvents(), c.events);
    }
}

TEST_F(HorizTable, AScrolledTableTakesTouchesInContentCoordinates) {
    auto table = makeTable();
    table->reloadData();
    table->setContentOffset({450, 0});
    log->events.clear();
    // The offset of 450 plus 20 inside the frame is 470, which falls in cell 4. Using the frame
    // coordinate alone would select cell 0.
    driver.tap({10 + 20, 70}); // content x 470
    EXPECT_EQ(log->touchEvents(), (std::vector<std::string>{"press 4", "select 4"}));
}

TEST_F(HorizTable, ACancelledTouchReportsTheCancelAfterThePress) {
    auto table = makeTable();
    table->reloadData();
    // Window x 160 is 150 inside the table, so the press belongs to cell 1.
    driver.touchDown(1, {160, 70});
    driver.touchMove(1, {120, 70}); // a drag starts: the touch is cancelled
    driver.touchUp(1, {100, 70});
    driver.advance(2);
    const auto events = log->touchEvents();
    // Stops the test here if events are missing, since the lines below index into the list.
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events[0], "press 1");
    EXPECT_EQ(events[1], "cancel");
    EXPECT_EQ(std::count(events.begin(), events.end(), "select 1"), 0);
}

TEST_F(HorizTable, ADelegateWithoutTheSelectionMethodsHearsNothingAndTheSourceIsNotAsked) {
    // The class overrides nothing and declares no selectors, so it stands for a delegate that
    // implements none of the optional messages.
    class Silent : public Object, public CVHorizTableViewDelegate {};
    auto silent = std::make_shared<Silent>();
    auto table = makeTable();
    table->setTableDelegate(silent);
    table->reloadData();
    source->asked.clear();
    driver.tap({60, 70});
    EXPECT_TRUE(source->asked.empty());
}

// ---- edge refresh -------------------------------------------------------------------------------

class EdgeRefresh : public HorizTable {
protected:
    std::shared_ptr<CountingRefreshHorizTable> makeRefreshTable() {
        auto table = std::make_shared<CountingRefreshHorizTable>(Rect{10, 20, 300, 100});
        // The init form's set-up, as the kit's init does.
        table->setDelegate(table);
        table->setClipsToBounds(true);
        attach(*table);
        // The widths set the pull distances: 60 on the left and 50 on the right. The x positions
        // and heights given here are replaced at layout, while the y of 5 and the widths are kept.
        left = std::make_shared<View>(Rect{0, 5, 60, 10});
        right = std::make_shared<View>(Rect{0, 5, 50, 10});
        table->setRefreshLeft(left);
        table->setRefreshRight(right);
        table->setRefreshLeftEnabled(true);
        table->setRefreshRightEnabled(true);
        // With this set, the table turns off user interaction for as long as a refresh runs.
        table->setFrozenWhenRefreshing(true);
        table->reloadData();
        return table;
    }
    // These point at the parts of the table made last; a test that makes several tables loses the
    // earlier ones here.
    ViewPtr left, right;
};

TEST_F(EdgeRefresh, TheLeftEndRepeatsItsStateOnEveryStepAndTheRightEndOnlyChanges) {
    auto table = makeRefreshTable();
    log->left.clear();
    // Ordinary offsets inside the content still report state 0 on the left at each step, so a
    // delegate has to tolerate repeats.
    for (CGFloat x : {10.0f, 20.0f, 30.0f}) table->setContentOffset({x, 0});
    EXPECT_EQ(log->left, (std::vector<int64_t>{0, 0, 0}));
    EXPECT_TRUE(log->right.empty());

    log->left.clear();
    // The threshold is inclusive: -59 is still 0, while -60 is already 1. Returning to -59 gives 0
    // again.
    for (CGFloat x : {-59.0f, -60.0f, -70.0f, -59.0f}) table->setContentOffset({x, 0});
    EXPECT_EQ(log->left, (std::vector<int64_t>{0, 1, 1, 0}));

    // Right: base 700, threshold 750.
    log->right.clear();
    // Six steps yield three reports. 749 keeps state 0, 750 reports 1, 760 is silent, 749 reports
    // 0, 745 is silent and 751 reports 1.
    for (CGFloat x : {749.0f, 750.0f, 760.0f, 749.0f, 745.0f, 751.0f}) table->setContentOffset({x, 0});
    EXPECT_EQ(log->right, (std::vector<int64_t>{1, 0, 1}));
    table->scrollViewWillBeginDecelerating(*table); // released past the right end
    EXPECT_FALSE(table->refreshOnRight());
    EXPECT_EQ(table->rightState(), 1);
}

TEST_F(EdgeRefresh, TheInsetCountsForThePullButNotForTheRelease) {
    auto table = makeRefreshTable();
    // The left inset of 20 is added to the offset before it is compared with the part's width, so
    // the pull has to reach -80 instead of -60.
    table->setContentInset({0, 20, 0, 0});
    log->left.clear();
    table->setContentOffset({-40, 0}); // p = -20
    table->setContentOffset({-80, 0}); // p = -60
    EXPECT_EQ(log->left, (std::vector<int64_t>{0, 1}));
}

TEST_F(EdgeRefresh, AReleaseAtTheLeftPartsWidthStartsTheRefreshAndHoldsThePart) {
    struct Case {
        CGFloat x;
        bool starts;
    };
    for (const Case &c : {Case{-60, true}, Case{-59.5f, false}, Case{-90, true}}) {
        SCOPED_TRACE(c.x);
        auto table = makeRefreshTable();
        table->setContentOffset({c.x, 0});
        // The pull itself has already reported its state, so the log is emptied to leave only what
        // the release causes.
        log->left.clear();
        // Calling the scroll callback directly stands in for lifting the finger, which gives exact
        // offsets that a played drag would not.
        table->scrollViewWillBeginDecelerating(*table);
        EXPECT_EQ(table->leftState(), c.starts ? 2 : table->leftState());
        if (!c.starts) {
            EXPECT_TRUE(log->left.empty());
            table->removeFromSuperview();
            continue;
        }
        EXPECT_TRUE(log->left.empty()); // nothing heard before the animation ends
        // Whether released at -60 or -90, the content settles at minus the part's width. The
        // offset reads its final value at once, while the animation is still running.
        EXPECT_EQ(table->contentOffset(), (Point{-60, 0}));
        driver.advance(0.35);
        EXPECT_EQ(table->yesCalls, 1);
        driver.advance(0.1);
        EXPECT_EQ(table->yesCalls, 2);
        // The by-name method runs twice, but the delegate hears state 2 once, so the second call
        // must not report again.
        EXPECT_EQ(log->left, (std::vector<int64_t>{2}));
        EXPECT_TRUE(table->refreshOnLeft());
        EXPECT_FALSE(table->isUserInteractionEnabled());
        table->removeFromSuperview();
    }
}

TEST_F(EdgeRefresh, AFingerPullingPastTheLeftPartStartsARefreshThatTheOwnerEnds) {
    auto table = makeRefreshTable();
    log->left.clear();
    driver.drag({60, 70}, {260, 70}, 0.2, 10);
    driver.advance(1);
    // 0 on every step until the part is passed, 1 on every step after, 2 once.
    const auto firstArmed = std::find(log->left.begin(), log->left.end(), 1);
    // How far the content follows the finger is not fixed, so the test looks for the first armed
    // state instead of counting steps. Without one, the checks below would have no range to work
    // on.
    ASSERT_NE(firstArmed, log->left.end());
    EXPECT_TRUE(std::all_of(log->left.begin(), firstArmed, [](int64_t s) { return s == 0; }));
    ASSERT_EQ(log->left.back(), 2);
    EXPECT_TRUE(std::all_of(firstArmed, log->left.end() - 1, [](int64_t s) { return s == 1; }));
    EXPECT_EQ(table->yesCalls, 2);
    // The content stays where the part shows; the table takes no touches.
    EXPECT_EQ(table->contentOffset(), (Point{-60, 0}));
    EXPECT_FALSE(table->isUserInteractionEnabled());
    log->events.clear();
    driver.tap({100, 70});
    EXPECT_TRUE(log->touchEvents().empty());

    log->left.clear();
    // The table does not finish a refresh on its own; the owner does it with this call, and the
    // state, offset and interaction are all restored before it returns.
    table->setRefreshOnLeft(false);
    // The end's report, then the step back to (0, 0) repeating the state.
    EXPECT_EQ(log->left, (std::vector<int64_t>{0, 0}));
    EXPECT_EQ(table->contentOffset(), (Point{0, 0}));
    EXPECT_TRUE(table->isUserInteractionEnabled());
    EXPECT_EQ(table->leftState(), 0);
}

TEST_F(EdgeRefresh, EndingARefreshThatDoesNotRunDoesNothing) {
    auto table = makeRefreshTable();
    table->setContentOffset({30, 0});
    log->left.clear();
    table->setRefreshOnLeft(false);
    EXPECT_TRUE(log->left.empty());
    // Only ending a running refresh scrolls back to the start. Resetting the offset here would
    // throw the user from 30 to 0 for no reason.
    EXPECT_EQ(table->contentOffset(), (Point{30, 0}));
}

TEST_F(EdgeRefresh, ADelegateThatOnlyRespondsHearsNothing) {
    auto undeclared = std::make_shared<HorizLog>(); // responds, does not declare
    auto table = makeRefreshTable();
    table->setTableDelegate(undeclared);
    // The three offsets cover the normal range, a pull past the left threshold and one past the
    // right, so both sides would have had something to report.
    for (CGFloat x : {10.0f, -70.0f, 760.0f}) table->setContentOffset({x, 0});
    table->setRefreshOnLeft(true);
    EXPECT_TRUE(undeclared->left.empty());
    EXPECT_TRUE(undeclared->right.empty());
    // Confirms that the silence is due to the undeclared protocol and not to a missing selector.
    EXPECT_TRUE(undeclared->respondsTo(Selector("tableView:refreshStateDidChangedOnLeft:")));
}

TEST_F(EdgeRefresh, EveryLayoutLeavesOnePartPerTagAtTheEnds) {
    auto table = makeRefreshTable();
    auto stray = std::make_shared<View>(Rect{0, 0, 5, 5});
    // The parts are found by tag, 777 for the left and 778 for the right. A foreign view with the
    // left tag is therefore treated as an old part and removed at the next layout.
    stray->setTag(777);
    table->addSubview(stray);
    struct Case {
        int64_t count;
        Rect frame;
        CGFloat rightX;
    };
    // Ten cells make 1000 points of content, so the right part starts at 1000. Two cells make 200,
    // less than the 400-point frame, so the content becomes 401 and the part starts there.
    for (const Case &c : {Case{10, {10, 20, 300, 100}, 1000}, Case{2, {10, 20, 400, 80}, 401}}) {
        source->count = c.count;
        table->setFrame(c.frame);
        table->reloadData();
        // Setting the frame again after the load forces one more layout, which must not add a
        // second copy of either part.
        table->setFrame(c.frame);
        std::vector<ViewPtr> lefts, rights;
        for (const auto &s : table->subviews()) {
            if (s->tag() == 777) lefts.push_back(s);
            if (s->tag() == 778) rights.push_back(s);
        }
        ASSERT_EQ(lefts.size(), 1u);
        ASSERT_EQ(rights.size(), 1u);
        EXPECT_EQ(lefts[0], left);
        EXPECT_EQ(left->frame(), (Rect{-60, 5, 60, c.frame.size.height}));
        EXPECT_EQ(right->frame(), (Rect{c.rightX, 5, 50, c.frame.size.height}));
        EXPECT_EQ(table->subviews().back(), right); // both on top
    }
    EXPECT_EQ(stray->superview(), nullptr);
}

// ---- the paged view ------------------------------------------------------------------------------

class PageLog : public Object, public CVPageViewDelegate {
    PLATFORM_DECLARE_CLASS(PageLog)
public:
    std::vector<int64_t> asked, changed, scrolled;
    // A reused view is tagged again for each answer, so here a tag always names the page a view
    // now shows, unlike in HorizSource.
    ViewPtr pageView_pageForIndex_reused(CVPageView &, int64_t page, const ViewPtr &reused) override {
        asked.push_back(page);
        auto v = reused ? reused : std::make_shared<View>();
        v->setTag(2000 + page);
        return v;
    }
    void pageView_pageDidChanged(CVPageView &, int64_t page) override { changed.push_back(page); }
    void PageViewIndexScrollChanged_pageDidChanged(CVPageView &, int64_t page) override { scrolled.push_back(page); }
};
PLATFORM_DEFINE_CLASS(PageLog, Object)

struct DeclarePageLog {
    // Only the two notifications are declared. The page request reaches the log without being
    // declared.
    DeclarePageLog() {
        PageLog::staticClass().declare("pageView:pageDidChanged:");
        PageLog::staticClass().declare("PageViewIndexScrollChanged:pageDidChanged:");
    }
} declarePageLog;

// The view is 300 points wide and each page fills it, so page positions are multiples of 300. The
// view is returned unloaded.
class PagedView : public ::testing::Test {
protected:
    Driver driver;
    std::shared_ptr<PageLog> pages = std::make_shared<PageLog>();
    std::shared_ptr<CVPageView> make(bool circled, int64_t n = 3) {
        auto view = CVPageView::initWithFrame({0, 100, 300, 200});
        view->setPageDelegate(pages);
        view->setPageCircled(circled);
        view->setPageNumber(n);
        driver.window()->addSubview(view);
        return view;
    }
    // A swipe across the view (to the left shows the next page).
    void swipe(bool toNext) {
        if (toNext) driver.drag({250, 200}, {50, 200}, 0.2, 10);
        else driver.drag({50, 200}, {250, 200}, 0.2, 10);
        driver.advance(2);
    }
};

TEST_F(PagedView, ThreePagesRestingOnTheSecondReportIt) {
    auto view = make(false);
    view->reloadData();
    EXPECT_EQ(view->numberOfCellsInTableView(*view), 3);
    EXPECT_EQ(view->pageIndex(), 0);
    EXPECT_EQ(view->page()->tag(), 2000);
    EXPECT_TRUE(view->isPagingEnabled());
    EXPECT_TRUE(view->isExclusiveTouch());
    swipe(true);
    EXPECT_EQ(view->contentOffset(), (Point{300, 0}));
    // A finished swipe reports the new page exactly once, at rest.
    EXPECT_EQ(pages->changed, (std::vector<int64_t>{1}));
    EXPECT_EQ(view->pageIndex(), 1);
    EXPECT_EQ(view->page()->tag(), 2001);
}

TEST_F(PagedView, CircularPagesWrapAroundBothWays) {
    auto view = make(true);
    // Circular mode adds a copy of the last page in front and of the first page behind, so 3 pages
    // take 5 cells. The page is (cell + 2) modulo 3: cell 0 shows page 2, cell 1 page 0 and cell 4
    // page 0 again.
    std::vector<int64_t> mapping;
    for (int64_t cell = 0; cell < view->numberOfCellsInTableView(*view); ++cell)
        mapping.push_back(view->tableView_cellForIndex_reused(*view, cell, nullptr)->tag() - 2000);
    EXPECT_EQ(mapping, (std::vector<int64_t>{2, 0, 1, 2, 0}));

    view->reloadData();
    EXPECT_EQ(view->contentOffset(), (Point{300, 0}));
    EXPECT_EQ(view->pageIndex(), 0);
    EXPECT_EQ(view->page()->tag(), 2000);

    swipe(false); // back from page 0
    // The swipe lands on cell 0, the copy of page 2, and the view then jumps to the real page 2 in
    // cell 3, at 900. The jump is not visible, as both cells show the same page.
    EXPECT_EQ(view->contentOffset(), (Point{900, 0}));
    EXPECT_EQ(view->pageIndex(), 2);
    ASSERT_FALSE(pages->changed.empty());
    EXPECT_EQ(pages->changed.back(), 2);

    swipe(true); // forward from page 2
    // The mirror case: cell 4 at 1200 is the copy of page 0, and the view jumps to cell 1 at 300.
    EXPECT_EQ(view->contentOffset(), (Point{300, 0}));
    EXPECT_EQ(view->pageIndex(), 0);
    EXPECT_EQ(pages->changed.back(), 0);
}

TEST_F(PagedView, TheIndexFollowsScrollingWhileTheLeftPartOfAPageShows) {
    auto view = make(false);
    view->reloadData();
    pages->scrolled.clear();
    // A step reports only if less than half a page has been scrolled away, that is if the offset
    // modulo 300 is below 150. Offsets 150 and 460, with remainders 150 and 160, are silent, so
    // seven steps give five reports. Repeated values are not filtered out.
    for (CGFloat x : {100.0f, 149.0f, 150.0f, 300.0f, 310.0f, 460.0f, 449.0f})
        view->setContentOffset({x, 0});
    // 100 and 149 show page 0 mostly; 300 and 310 page 1; 449 less than half of page 1 gone.
    EXPECT_EQ(pages->scrolled, (std::vector<int64_t>{0, 0, 1, 1, 1}));
    EXPECT_EQ(view->pageIndex(), 1);
}

TEST_F(PagedView, ReloadingAPageReloadsEveryCellShowingIt) {
    struct Case {
        int64_t page;
        std::vector<int64_t> cells;
    };
    // With 3 circular pages, pages 0 and 2 each appear in two cells, the real one first in these
    // lists and its copy second. Page 1 has no copy.
    for (const Case &c : {Case{0, {1, 4}}, Case{2, {3, 0}}, Case{1, {2}}}) {
        SCOPED_TRACE(c.page);
        auto view = make(true);
        view->reloadData();
        pages->asked.clear();
        view->reloadPageAtIndex(c.page);
        EXPECT_EQ(pages->asked, std::vector<int64_t>(c.cells.size(), c.page));
        for (int64_t cell : c.cells) {
            // Reloading also creates cells that are off screen, so even the copy at the far end is
            // held afterwards.
            ASSERT_NE(view->visibleCellForIndex(cell), nullptr);
            EXPECT_EQ(view->visibleCellForIndex(cell)->tag(), 2000 + c.page);
        }
        view->removeFromSuperview();
    }
    auto plain = make(false);
    plain->reloadData();
    pages->asked.clear();
    plain->reloadPageAtIndex(2);
    EXPECT_EQ(pages->asked, (std::vector<int64_t>{2}));
}

TEST_F(PagedView, APageIndexIsStoredBeforeTheFirstLoadAndFollowsTheOffsetAfter) {
    auto view = make(false);
    // Nothing is loaded yet, so the value is simply kept and can be read back.
    view->setPageIndex(2);
    EXPECT_EQ(view->pageIndex(), 2);
    view->setContentOffset({0, 0});
    view->reloadData();
    pages->scrolled.clear();
    // Once loaded, the index is not written directly: the offset moves to 300, and the scrolling
    // that follows sets the index and reports it.
    view->setPageIndex(1);
    EXPECT_EQ(view->contentOffset(), (Point{300, 0}));
    EXPECT_EQ(view->pageIndex(), 1);
    EXPECT_EQ(pages->scrolled, (std::vector<int64_t>{1}));
    view->setPageIndex_animated(2, true);
    EXPECT_EQ(view->pageIndex(), 1); // not yet: it follows the animation
    driver.advance(0.5);
    EXPECT_EQ(view->pageIndex(), 2);
    EXPECT_TRUE(pages->changed.empty()); // programmatic moves do not come to rest as a page change
}

TEST_F(PagedView, WithoutAPageDelegateThePagesAreEmptyViews) {
    auto view = make(false);
    // Replaces the delegate that make has set, before the first load, so no page comes from the
    // log.
    view->setPageDelegate(nullptr);
    view->reloadData();
    ASSERT_NE(view->page(), nullptr);
    EXPECT_TRUE(view->page()->isMemberOf(View::staticClass()));
    EXPECT_TRUE(view->page()->subviews().empty());
}

TEST_F(PagedView, CircularModeWithoutPagesMakesNoJumps) {
    auto view = make(true, 0);
    view->reloadData();
    // The two extra copies are added only when there are pages to copy; otherwise the count would
    // be 2 here.
    EXPECT_EQ(view->numberOfCellsInTableView(*view), 0);
    view->setContentOffset({-20, 0});
    EXPECT_EQ(view->contentOffset(), (Point{-20, 0}));
}

TEST_F(PagedView, AutoScrollAdvancesEveryIntervalAndATouchPausesIt) {
    auto view = make(true);
    view->reloadData();
    view->setAutoScrollInterval(3);
    driver.advance(2.9);
    EXPECT_EQ(view->contentOffset(), (Point{300, 0}));
    driver.advance(0.5); // the tick at 3 s and its 0.3 s animation
    EXPECT_EQ(view->contentOffset(), (Point{600, 0}));
    EXPECT_EQ(view->pageIndex(), 1);

    driver.touchDown(1, {150, 200});
    // The timer is dropped as soon as the finger is down, not just ignored, so no tick can move
    // the page under it.
    EXPECT_EQ(view->scrollTimer(), nullptr);
    driver.advance(7);
    EXPECT_EQ(view->contentOffset(), (Point{600, 0}));
    // Lifting the finger starts a full new interval: nothing has moved after 2.9 s, and by 3.4 s
    // the next page is in place.
    driver.touchUp(1, {150, 200});
    driver.advance(2.9);
    EXPECT_EQ(view->contentOffset(), (Point{600, 0}));
    driver.advance(0.5);
    EXPECT_EQ(view->contentOffset(), (Point{900, 0}));
    // From the last page the step reaches the copy of page 0 and jumps back.
    driver.advance(3);
    EXPECT_EQ(view->contentOffset(), (Point{300, 0}));
    EXPECT_EQ(view->pageIndex(), 0);

    view->setAutoScrollInterval(0);
    EXPECT_EQ(view->scrollTimer(), nullptr);
    driver.advance(10);
    EXPECT_EQ(view->contentOffset(), (Point{300, 0}));
}

TEST_F(PagedView, WithoutCircularModeAutoScrollStopsAtTheLastPage) {
    auto view = make(false);
    view->reloadData();
    view->setAutoScrollInterval(1);
    // Two ticks are enough to reach the last of three pages at 600; the later ones have to leave
    // the offset alone.
    driver.advance(10);
    EXPECT_EQ(view->contentOffset(), (Point{600, 0}));
    EXPECT_EQ(view->pageIndex(), 2);
}

TEST_F(PagedView, ATickDuringAMoveIsSkipped) {
    auto view = make(false);
    view->reloadData();
    // 150 lies halfway between two pages, so the view looks as if it were still moving. Calling
    // autoScroll directly plays the part of a timer tick.
    view->setContentOffset({150, 0});
    view->autoScroll();
    driver.advance(1);
    EXPECT_EQ(view->contentOffset(), (Point{150, 0}));
}

TEST_F(PagedView, AReleasedAutoScrollingViewIsDestroyedAndTicksNoMore) {
    auto view = make(true);
    view->reloadData();
    view->setAutoScrollInterval(1);
    // A separate owner of the timer, so that its state can still be read once the view is gone.
    const std::shared_ptr<Timer> timer = view->scrollTimer();
    ASSERT_NE(timer, nullptr);
    std::weak_ptr<CVPageView> weak = view;
    view->removeFromSuperview();
    // With the window's reference gone, this is the last one. The view can only expire here if the
    // running timer does not own it.
    view.reset();
    EXPECT_TRUE(weak.expired());
    EXPECT_FALSE(timer->isValid());
    pages->asked.clear();
    driver.advance(5);
    EXPECT_TRUE(pages->asked.empty());
}

// ---- the page indicator -------------------------------------------------------------------------

class PageDots : public ::testing::Test {
protected:
    Driver driver;
    std::shared_ptr<CVPageIndicator> dots = std::make_shared<CVPageIndicator>(Rect{0, 0, 100, 40});
    void SetUp() override {
        // A black background makes each undrawn pixel easy to tell from a dot.
        dots->setBackgroundColor(Color::blackColor());
        dots->setGap(5);
        dots->setPageNumber(5);
        driver.window()->addSubview(dots);
    }
    // The colour at the centre of each dot (diameter 16, x = 21 i, centred at y 20).
    std::vector<Image::Pixel> centres() {
        // Each call takes its own snapshot, so the pixels reflect what the indicator has drawn up
        // to then.
        auto shot = driver.snapshot(*dots, SnapshotState::Model);
        std::vector<Image::Pixel> out;
        for (int i = 0; i < 5; ++i) out.push_back(Driver::pixelAt(*shot, {21.0f * i + 8, 20}));
        return out;
    }
    static Image::Pixel rgb(uint8_t r, uint8_t g, uint8_t b) { return {r, g, b, 255}; }
};

TEST_F(PageDots, FiveDotsFillTheWidthWithTheCurrentOneHighlighted) {
    const auto white = rgb(255, 255, 255);
    const auto px = centres();
    // The index has not been set, so the first dot is the current one by default.
    EXPECT_EQ(px[0], white);
    for (int i = 1; i < 5; ++i) {
        // The default colour of a normal dot is left open: it only has to differ from the
        // highlight and from the background.
        EXPECT_NE(px[i], white) << i;
        EXPECT_NE(px[i], rgb(0, 0, 0)) << i;
    }
    // The dots cover y 12 ... 28, with gaps such as 16 ... 21 and 37 ... 42 between them. The
    // probes hit those two gaps, points above and below a dot, and a corner of the last dot's
    // square that lies outside its circle.
    auto shot = driver.snapshot(*dots, SnapshotState::Model);
    // Gaps, and the space above and below the 16-point dots, stay the background.
    for (Point p : {Point{18.5f, 20}, Point{39.5f, 20}, Point{8, 10}, Point{8, 30.5f}, Point{99.5f, 12.5f}})
        EXPECT_EQ(Driver::pixelAt(*shot, p), rgb(0, 0, 0)) << p.x << "," << p.y;
    // The dot's own edges: 84 ... 100 for the last one.
    EXPECT_NE(Driver::pixelAt(*shot, {85, 20}), rgb(0, 0, 0));
    EXPECT_EQ(Driver::pixelAt(*shot, {83.5f, 20}), rgb(0, 0, 0));
}

TEST_F(PageDots, OnlyANewIndexRedraws) {
    // The first snapshot makes the indicator draw once, so the colour changes below meet an
    // existing picture.
    centres();
    dots->setColor(Color::redColor());
    dots->setSelectedColor(Color::greenColor());
    auto px = centres();
    EXPECT_EQ(px[0], rgb(255, 255, 255)); // still the old picture
    EXPECT_NE(px[1], rgb(255, 0, 0));
    // Moving to another index redraws everything, and only then do both new colours appear.
    dots->setPageIndex(2);
    px = centres();
    EXPECT_EQ(px[0], rgb(255, 0, 0));
    EXPECT_EQ(px[2], rgb(0, 255, 0));
}

TEST_F(PageDots, AnIndexOutsideThePagesLeavesEveryDotNormalAndNoPagesDrawNothing) {
    // Valid indexes are 0 to 4, so these lie just below, just above and well above the range. Each
    // differs from the one before, so each causes a redraw.
    for (int64_t index : {-1, 5, 9}) {
        dots->setPageIndex(index);
        for (const auto &p : centres()) EXPECT_NE(p, rgb(255, 255, 255)) << index;
    }
    dots->setPageNumber(0);
    // Going from 9 to 0 is a new index and brings a redraw, now with no pages to draw.
    dots->setPageIndex(0);
    for (const auto &p : centres()) EXPECT_EQ(p, rgb(0, 0, 0));
}

TEST_F(PageDots, PicturesReplaceTheFills) {
    platform::beginImageContext({4, 4}, false, 1);
    platform::currentContext()->setFillColor(Color::blueColor());
    platform::currentContext()->fillRect({0, 0, 4, 4});
    // The image has to be taken while its context is still current, before the context is ended.
    auto blue = platform::imageFromCurrentImageContext();
    platform::endImageContext();
    dots->setSelectedImage(blue);
    // Selects the second dot, whose square spans x 21 ... 37 and y 12 ... 28, and triggers the
    // redraw that uses the picture. The 4-point image is stretched to the 16-point dot.
    dots->setPageIndex(1);
    auto shot = driver.snapshot(*dots, SnapshotState::Model);
    // The picture fills the whole square, corners too; the others stay round.
    EXPECT_EQ(Driver::pixelAt(*shot, {21.5f, 12.5f}), rgb(0, 0, 255));
    EXPECT_EQ(Driver::pixelAt(*shot, {0.5f, 12.5f}), rgb(0, 0, 0));
}

} // namespace
