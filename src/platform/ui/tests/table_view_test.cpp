// Table views through the driver: rows built only in view and reused,
// reloads, sections, headers and the footer, selection by tap and by code,
// editing and deletion, registered cells, scrolling to rows.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "platform/foundation/environment.h"
#include "platform/ui/driver.h"
#include "platform/ui/table_view.h"

using namespace platform;
namespace fs = std::filesystem;

namespace {

// Where cells and the source write their events. It is null when no fixture is alive, and note()
// then does nothing. There is one pointer for the process, so two fixtures must not be alive at
// once.
std::vector<std::string> *gEvents = nullptr;
void note(const std::string &e) {
    if (gEvents) gEvents->push_back(e);
}

// A cell that logs its touches and its highlight and selection.
class LogCell : public TableViewCell {
    PLATFORM_DECLARE_CLASS(LogCell)
public:
    using TableViewCell::TableViewCell;
    // Set by the source each time it hands the cell out, because a reused cell moves from row to
    // row; -1 means not yet handed out.
    int64_t row = -1;
    void touchesBegan(const TouchSet &t, Event *e) override {
        note("cell began " + std::to_string(row));
        TableViewCell::touchesBegan(t, e);
    }
    void touchesEnded(const TouchSet &t, Event *e) override {
        // Logged before the base call, because selection follows from it: "cell ended 2" has to
        // stand before "willSelect 2" in the expected lists.
        note("cell ended " + std::to_string(row));
        TableViewCell::touchesEnded(t, e);
    }
    void touchesCancelled(const TouchSet &t, Event *e) override {
        note("cell cancelled " + std::to_string(row));
        TableViewCell::touchesCancelled(t, e);
    }
    void setHighlighted(bool h, bool a) override {
        // Only switching the highlight on is logged, so the lists below hold no entry for its end.
        if (h) note("highlight " + std::to_string(row));
        TableViewCell::setHighlighted(h, a);
    }
    void setSelected(bool s, bool a) override {
        // Compared before the base call, which updates isSelected(). Setting the state a cell
        // already has leaves no entry, so the log holds real changes only.
        if (s != isSelected()) note(std::string(s ? "select " : "unselect ") + std::to_string(row));
        TableViewCell::setSelected(s, a);
    }
};
PLATFORM_DEFINE_CLASS_NAMED(LogCell, "LMLogCell", TableViewCell)

// Rows in sections; counts the cells it had to make.
class Source : public Object, public TableViewDataSource, public TableViewDelegate {
    PLATFORM_DECLARE_CLASS(Source)
public:
    // Starts as one section without rows, not as no sections.
    std::vector<std::vector<std::string>> sections{{}};
    std::vector<std::string> titles;
    // asked counts requests for a cell, created those that no reused cell could meet; the
    // difference is the amount of reuse.
    int created = 0, asked = 0;
    // The pointers serve as identities for comparing and are not followed.
    std::set<const TableViewCell *> offered; // reused cells handed back
    std::optional<IndexPath> refuseSelect;
    // Holds row numbers without a section, so an entry disables that row in whichever section is
    // asked for.
    std::set<int64_t> disabledRows;
    std::vector<std::string> committed;
    std::shared_ptr<View> sectionView; // for section 1

    int64_t numberOfSectionsInTableView(TableView &) override { return static_cast<int64_t>(sections.size()); }
    int64_t tableView_numberOfRowsInSection(TableView &, int64_t s) override {
        return static_cast<int64_t>(sections[s].size());
    }
    std::shared_ptr<TableViewCell> tableView_cellForRowAtIndexPath(TableView &t, const IndexPath &p) override {
        ++asked;
        auto cell = std::dynamic_pointer_cast<LogCell>(t.dequeueReusableCellWithIdentifier("row"));
        if (cell) offered.insert(cell.get());
        else {
            // The identifier must match the one asked for above, or the cell would not be found in
            // the queue again and each request would make a new one.
            cell = std::make_shared<LogCell>(TableViewCellStyle::Default, "row");
            ++created;
        }
        cell->row = p.row;
        cell->textLabel()->setText(sections[p.section][p.row]);
        // Set to true as well as to false: a reused cell may still carry the disabled state of its
        // former row.
        cell->setUserInteractionEnabled(disabledRows.count(p.row) == 0);
        return cell;
    }
    std::optional<std::string> tableView_titleForHeaderInSection(TableView &, int64_t s) override {
        // titles may be shorter than sections; a section past its end has no title. An empty
        // string is still returned as a title.
        if (s < static_cast<int64_t>(titles.size())) return titles[s];
        return std::nullopt;
    }
    void tableView_commitEditingStyle_forRowAtIndexPath(TableView &t, TableViewCellEditingStyle style,
                                                        const IndexPath &p) override {
        // The text is read before the erase below removes it. For "row 2" and a style of value 1
        // the entry is "row 2 1".
        committed.push_back(sections[p.section][p.row] + " " + std::to_string(static_cast<int>(style)));
        // The data shrinks before the table is told, so a row count asked for during the deletion
        // already fits the result.
        sections[p.section].erase(sections[p.section].begin() + p.row);
        t.deleteRowsAtIndexPaths({p}, TableViewRowAnimation::Fade);
    }
    std::optional<IndexPath> tableView_willSelectRowAtIndexPath(TableView &, const IndexPath &p) override {
        note("willSelect " + std::to_string(p.row));
        // An empty result refuses the selection; returning the path lets it go on.
        if (refuseSelect && *refuseSelect == p) return std::nullopt;
        return p;
    }
    void tableView_didSelectRowAtIndexPath(TableView &, const IndexPath &p) override {
        note("didSelect " + std::to_string(p.row));
    }
    void tableView_didDeselectRowAtIndexPath(TableView &, const IndexPath &p) override {
        note("didDeselect " + std::to_string(p.row));
    }
    std::shared_ptr<View> tableView_viewForHeaderInSection(TableView &, int64_t s) override {
        // A null view leaves the header to the title, as section 0 shows in the header test.
        return s == 1 ? sectionView : nullptr;
    }
};
PLATFORM_DEFINE_CLASS(Source, Object)

void declareSource() {
    // The class object is shared by the tests in this process, so the selectors are declared once.
    // The commit selector is not in the list; the editing test declares it for itself.
    static bool done = false;
    if (done) return;
    done = true;
    for (const char *s : {"numberOfSectionsInTableView:", "tableView:titleForHeaderInSection:",
                          "tableView:willSelectRowAtIndexPath:", "tableView:didSelectRowAtIndexPath:",
                          "tableView:didDeselectRowAtIndexPath:", "tableView:viewForHeaderInSection:"})
        Source::staticClass().declare(s);
}

// rows(3) gives "row 0", "row 1", "row 2", and rows(0) an empty section. A different prefix lets a
// test tell reloaded text from the old.
std::vector<std::string> rows(int n, const std::string &prefix = "row ") {
    std::vector<std::string> out;
    for (int i = 0; i < n; ++i) out.push_back(prefix + std::to_string(i));
    return out;
}

// One window with one table and its source. The driver is declared first and so destroyed last,
// after the table and source references held here are released.
struct TableFixture {
    Driver driver;
    std::vector<std::string> events;
    std::shared_ptr<Source> source = std::make_shared<Source>();
    std::shared_ptr<TableView> table;

    // A 400 x 440 table at (100, 100): ten rows of 44 fill it.
    explicit TableFixture(int n, Rect frame = {100, 100, 400, 440}) {
        declareSource();
        gEvents = &events;
        // The rows must be in place before reloadData() below, which reads them.
        source->sections = {rows(n)};
        table = std::make_shared<TableView>(frame);
        table->setDataSource(source);
        table->setDelegate(source);
        driver.window()->addSubview(table);
        table->reloadData();
        driver.runUntilIdle();
    }
    // Runs before the members are destroyed, so nothing torn down after this can write to the
    // events vector through the global pointer.
    ~TableFixture() { gEvents = nullptr; }
    Point rowCentre(int64_t row, int64_t section = 0) {
        // The rect is in the table's content coordinates, while the driver taps in window
        // coordinates. For row 2 of an unscrolled table the centre (200, 110) becomes (300, 210);
        // once scrolled, the conversion takes the offset into account.
        const Rect r = table->rectForRowAtIndexPath(IndexPath::forRow(row, section));
        return table->convertPointTo({r.midX(), r.midY()}, nullptr);
    }
};

} // namespace

TEST(TableView, AThousandRowsFlungEndToEndBuildNoMoreCellsThanTheVisibleRowsPlusTwo) {
    TableFixture f(1000);
    EXPECT_EQ(f.source->created, 10);
    EXPECT_EQ(f.table->contentSize(), (Size{400, 44000}));
    // The largest offset: 44000 of content less the 440 in view, 43560.
    const CGFloat end = 44000 - 440;
    int flings = 0;
    // The cap ends the loop if the table stops short of the end; the offset check below then fails
    // instead of the test hanging.
    while (f.table->contentOffset().y < end && flings < 200) {
        f.driver.drag({300, 500}, {300, 150}, 0.05, 5, true);
        f.driver.advance(0.5);
        ++flings;
    }
    // Lets the last fling come to rest, since the next check wants the exact end and not a value
    // near it.
    f.driver.advance(3);
    EXPECT_EQ(f.table->contentOffset().y, end);
    // At an offset between two rows, 440 points touch eleven rows: at 22, rows 0 to 10 all show in
    // part. The limit leaves one cell more than that.
    EXPECT_LE(f.source->created, 10 + 2);
    EXPECT_GT(f.source->asked, 990); // every row was shown once at least
    const auto paths = f.table->indexPathsForVisibleRows();
    ASSERT_EQ(paths.size(), 10u);
    // 43560 / 44 is 990, so the last ten rows are 990 to 999.
    EXPECT_EQ(paths.front(), IndexPath::forRow(990, 0));
    EXPECT_EQ(paths.back(), IndexPath::forRow(999, 0));
    // Rows off screen have no cell; visible ones sit at their rows.
    EXPECT_EQ(f.table->cellForRowAtIndexPath(IndexPath::forRow(5, 0)), nullptr);
    auto cell = f.table->cellForRowAtIndexPath(IndexPath::forRow(995, 0));
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(cell->frame(), (Rect{0, 995 * 44, 400, 44}));
    EXPECT_EQ(f.table->indexPathForCell(*cell), IndexPath::forRow(995, 0));
    EXPECT_EQ(cell->textLabel()->text(), "row 995");
}

TEST(TableView, ReloadDataOffersTheVisibleCellsAgain) {
    TableFixture f(30);
    // Holding these cells keeps them alive, so an equal address after the reload means the same
    // cell and not a new one in the same place.
    const auto before = f.table->visibleCells();
    ASSERT_EQ(before.size(), 10u);
    f.source->sections = {rows(30, "new ")};
    f.table->reloadData();
    EXPECT_EQ(f.source->created, 10); // none made anew
    const auto after = f.table->visibleCells();
    std::set<const TableViewCell *> a, b;
    for (const auto &c : before) a.insert(c.get());
    for (const auto &c : after) b.insert(c.get());
    EXPECT_EQ(a, b);
    // The first load made its ten cells anew and offered none, so what is in this set comes from
    // the reload alone.
    EXPECT_EQ(f.source->offered, a);
    EXPECT_EQ(after.front()->textLabel()->text(), "new 0");
    // A shorter list leaves the spare cells queued, not shown.
    f.source->sections = {rows(3)};
    f.table->reloadData();
    EXPECT_EQ(f.table->visibleCells().size(), 3u);
    // Ten cells exist and three are shown, which leaves seven waiting under their identifier.
    EXPECT_EQ(f.table->reusableCellCount("row"), 7u);
}

TEST(TableView, SectionsHeadersAndTheFooterRightAfterTheLastRow) {
    TableFixture f(0);
    f.source->sections = {rows(2), rows(3), rows(1)};
    f.source->titles = {"First", "", "Third"};
    // The 10 x 10 size is meant to be replaced: the table stretches the view to its own width and
    // the header height, 400 x 22.
    f.source->sectionView = std::make_shared<View>(Rect{0, 0, 10, 10});
    auto footer = std::make_shared<View>(Rect{0, 0, 400, 30});
    f.table->setTableFooterView(footer);
    f.table->reloadData();
    f.driver.runUntilIdle();
    // Section 0: header 22 (a title), 2 rows; section 1: header 22 (a header
    // view); section 2: header 22, 1 row.
    EXPECT_EQ(f.table->rectForSection(0), (Rect{0, 0, 400, 22 + 88}));
    // Section 0 ends at 110 and the header of section 1 takes 22 more, so its first row starts at
    // 132.
    EXPECT_EQ(f.table->rectForRowAtIndexPath(IndexPath::forRow(0, 1)), (Rect{0, 132, 400, 44}));
    EXPECT_EQ(f.table->rectForRowAtIndexPath(IndexPath::forRow(0, 2)), (Rect{0, 22 + 88 + 22 + 132 + 22, 400, 44}));
    // Comes to 330. The footer starts there, and its 30 points bring the content height to 360.
    const CGFloat lastRowEnd = 22 + 88 + 22 + 132 + 22 + 44;
    EXPECT_EQ(footer->frame(), (Rect{0, lastRowEnd, 400, 30}));
    EXPECT_EQ(f.table->contentSize().height, lastRowEnd + 30);
    EXPECT_EQ(f.source->sectionView->frame(), (Rect{0, 110, 400, 22}));
    EXPECT_EQ(f.source->sectionView->superview(), f.table);
    const auto labels = f.driver.viewsOfClass("UILabel", f.table);
    // Stays false both when no label reads "First" and when the one that does has another frame.
    // The search also returns the labels inside cells, hence the test on the text.
    bool first = false;
    for (const auto &l : labels)
        if (std::static_pointer_cast<Label>(l)->text() == "First") first = l->frame() == Rect{0, 0, 400, 22};
    EXPECT_TRUE(first);
    EXPECT_EQ(f.table->numberOfRowsInSection(1), 3);
    // y = 140 lies in the row from 132 to 176, while 120 lies in the header from 110 to 132 and
    // gives no path.
    EXPECT_EQ(f.table->indexPathForRowAtPoint({5, 140}), IndexPath::forRow(0, 1));
    EXPECT_FALSE(f.table->indexPathForRowAtPoint({5, 120}).has_value()); // a header
}

TEST(TableView, TapSelectsThroughTheCellsTouches) {
    TableFixture f(20);
    f.driver.tap(f.rowCentre(2));
    // The cell gets its touches first and the table selects once they have ended, so both cell
    // entries come before willSelect.
    EXPECT_EQ(f.events, (std::vector<std::string>{"cell began 2", "cell ended 2", "willSelect 2", "highlight 2",
                                                  "select 2", "didSelect 2"}));
    EXPECT_EQ(f.table->indexPathForSelectedRow(), IndexPath::forRow(2, 0));
    EXPECT_TRUE(f.table->cellForRowAtIndexPath(IndexPath::forRow(2, 0))->isSelected());
    f.events.clear();
    f.driver.tap(f.rowCentre(5));
    // The old row is let go only after willSelect has agreed to the new one, so a refusal can
    // leave the old selection alone, as the next step checks.
    EXPECT_EQ(f.events, (std::vector<std::string>{"cell began 5", "cell ended 5", "willSelect 5", "unselect 2",
                                                  "didDeselect 2", "highlight 5", "select 5", "didSelect 5"}));
    // Refused by will-select: nothing changes.
    f.events.clear();
    f.source->refuseSelect = IndexPath::forRow(6, 0);
    f.driver.tap(f.rowCentre(6));
    EXPECT_EQ(f.events, (std::vector<std::string>{"cell began 6", "cell ended 6", "willSelect 6"}));
    EXPECT_EQ(f.table->indexPathForSelectedRow(), IndexPath::forRow(5, 0));
    // By code: no delegate calls.
    f.events.clear();
    f.table->selectRowAtIndexPath(IndexPath::forRow(1, 0), false, TableViewScrollPosition::None);
    f.table->deselectRowAtIndexPath(IndexPath::forRow(1, 0), false);
    // Selecting row 1 first unselects row 5. There is no highlight entry either: that belongs to
    // the path a tap takes.
    EXPECT_EQ(f.events, (std::vector<std::string>{"unselect 5", "select 1", "unselect 1"}));
    EXPECT_FALSE(f.table->indexPathForSelectedRow().has_value());
}

TEST(TableView, DisabledCellsDragsAndSideMovesOnSelection) {
    TableFixture f(20);
    f.source->disabledRows = {3};
    // disabledRows is read when a cell is handed out, so the change has no effect until the cells
    // are asked for again.
    f.table->reloadData();
    f.driver.runUntilIdle();
    f.driver.tap(f.rowCentre(3));
    // Not even "cell began 3" is logged: the touch does not reach a disabled cell, and the table
    // does not select the row in its place.
    EXPECT_TRUE(f.events.empty());
    EXPECT_FALSE(f.table->indexPathForSelectedRow().has_value());
    // A drag cancels the cell's touches: no selection.
    f.driver.drag(f.rowCentre(4), {f.rowCentre(4).x, f.rowCentre(4).y - 60}, 0.3, 10, true);
    EXPECT_EQ(f.events.back(), "cell cancelled 4");
    EXPECT_FALSE(f.table->indexPathForSelectedRow().has_value());
    // The drag may leave the table moving; it has to be at rest before a row's place in the window
    // is worked out.
    f.driver.advance(3);
    // 19.9 pt sideways on a vertical table starts no drag: the touches end.
    f.events.clear();
    const Point c = f.rowCentre(7);
    // The expected row is found from the touch point itself, converted back into the scrolled
    // table, so the checks below follow whatever lies under the finger.
    const auto row7 = f.table->indexPathForRowAtPoint(f.table->convertPointFrom(c, nullptr));
    ASSERT_TRUE(row7.has_value());
    f.driver.drag(c, {c.x - 19.9f, c.y}, 0.3, 10, true);
    EXPECT_EQ(f.events.front(), "cell began " + std::to_string(row7->row));
    // The second entry directly follows the first, so no cancel came between them and the touch
    // still counts as a tap.
    EXPECT_EQ(f.events[1], "cell ended " + std::to_string(row7->row));
    EXPECT_EQ(f.table->indexPathForSelectedRow(), row7);
}

TEST(TableView, EditingAndDeletionWithConfirmationAndFade) {
    TableFixture f(0);
    // Declared here because declareSource() leaves it out. It comes before the reload and before
    // editing is switched on.
    Source::staticClass().declare("tableView:commitEditingStyle:forRowAtIndexPath:");
    f.source->sections = {rows(20)};
    f.table->reloadData();
    f.table->setEditing(true, false);
    f.driver.runUntilIdle();
    auto cell2 = f.table->cellForRowAtIndexPath(IndexPath::forRow(2, 0));
    ASSERT_TRUE(cell2->isEditing());
    ASSERT_NE(cell2->editingControl(), nullptr);
    // The control does not delete by itself; it brings up the confirmation button, and the commit
    // comes from tapping that.
    f.driver.tap(*cell2->editingControl());
    ASSERT_TRUE(cell2->showingDeleteConfirmation());
    EXPECT_EQ(cell2->deleteConfirmationButton()->currentTitle(), "Delete");
    // Fetched before the deletion: afterwards path 3 names a different cell, and this one should
    // be found at path 2.
    auto cell3 = f.table->cellForRowAtIndexPath(IndexPath::forRow(3, 0));
    f.driver.tap(*cell2->deleteConfirmationButton());
    EXPECT_EQ(f.source->committed, (std::vector<std::string>{"row 2 1"}));
    // The row fades while the rows below move up.
    f.driver.advance(0.15);
    // The presentation state is what shows on screen in the middle of an animation. The wide
    // bounds ask only that the fade has begun and not ended, not for an exact curve.
    EXPECT_GT(cell2->layer().presentationState().opacity, 0.05f);
    EXPECT_LT(cell2->layer().presentationState().opacity, 0.95f);
    // The frame already holds the final place, 2 * 44 = 88, while the move is still running on
    // screen.
    EXPECT_EQ(cell3->frame(), (Rect{0, 88, 400, 44}));
    EXPECT_EQ(f.table->indexPathForCell(*cell3), IndexPath::forRow(2, 0));
    // 0.35 in total since the tap, by which time the fade is over and the deleted cell has left
    // the table.
    f.driver.advance(0.2);
    EXPECT_EQ(cell2->superview(), nullptr);
    EXPECT_EQ(f.table->numberOfRowsInSection(0), 19);
    EXPECT_EQ(f.table->contentSize().height, 19 * 44);
    EXPECT_EQ(f.table->cellForRowAtIndexPath(IndexPath::forRow(2, 0))->textLabel()->text(), "row 3");
    // Out of editing mode a left swipe asks for confirmation; a tap elsewhere hides it.
    f.table->setEditing(false, false);
    f.driver.runUntilIdle();
    f.driver.swipe(f.rowCentre(4), kSwipeDirectionLeft);
    auto cell4 = f.table->cellForRowAtIndexPath(IndexPath::forRow(4, 0));
    ASSERT_TRUE(cell4->showingDeleteConfirmation());
    f.events.clear();
    f.driver.tap(f.rowCentre(8));
    EXPECT_FALSE(cell4->showingDeleteConfirmation());
    // The tap is used up by hiding the confirmation, so row 8 is not selected by it.
    EXPECT_EQ(std::count(f.events.begin(), f.events.end(), "didSelect 8"), 0);
    EXPECT_EQ(f.source->committed.size(), 1u);
}

TEST(TableView, ScrollToRowAtTheFourPositions) {
    // offset is the expected content offset in a 440-point table of 100 rows. Row 50 spans 2200 to
    // 2244: Top gives 2200, Middle puts its centre 2222 at half height for 2002, and Bottom gives
    // 2244 - 440 = 1804. The last possible offset is 4400 - 440 = 3960.
    struct Case {
        TableViewScrollPosition position;
        int64_t row;
        CGFloat offset;
    } cases[] = {
        {TableViewScrollPosition::Top, 50, 50 * 44},
        {TableViewScrollPosition::Middle, 50, 50 * 44 + 22 - 220},
        {TableViewScrollPosition::Bottom, 50, 51 * 44 - 440},
        {TableViewScrollPosition::None, 50, 51 * 44 - 440}, // from the top: the least move
        {TableViewScrollPosition::Top, 99, 100 * 44 - 440}, // clamped at the end
        {TableViewScrollPosition::Bottom, 0, 0},            // clamped at the start
    };
    for (const Case &c : cases) {
        // A new table for each case, so that each starts at offset 0; the None case depends on
        // where the scroll begins.
        TableFixture f(100);
        f.table->scrollToRowAtIndexPath(IndexPath::forRow(c.row, 0), c.position, false);
        EXPECT_EQ(f.table->contentOffset().y, c.offset);
        // Read without running the driver in between, so an unanimated scroll must have built the
        // row's cell by the time it returns.
        EXPECT_NE(f.table->cellForRowAtIndexPath(IndexPath::forRow(c.row, 0)), nullptr);
    }
    // Animated: 0.3 s.
    TableFixture f(100);
    f.table->scrollToRowAtIndexPath(IndexPath::forRow(60, 0), TableViewScrollPosition::Top, true);
    f.driver.advance(0.35);
    EXPECT_EQ(f.table->contentOffset().y, 60 * 44);
}

TEST(TableView, RegisteredClassesAndLayoutFilesForDequeue) {
    Driver driver;
    auto dir = fs::temp_directory_path() / ("table_test_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::ofstream(dir / "RowCell.layout.json") << R"({ "format": 1, "objects": [
        { "id": "cell", "class": "UITableViewCell", "frame": [0, 0, 320, 60],
          "props": { "reuseIdentifier": "fromFile", "selectionStyle": 0, "tag": 9 } } ] })";
    const std::string old = Bundle::main().bundlePath();
    Bundle::main().setBundlePath(dir.string());
    Class::registerClass<LogCell>();
    auto table = std::make_shared<TableView>(Rect{0, 0, 400, 400});
    table->registerClass(LogCell::staticClass(), "logged");
    table->registerNib("RowCell", "file");
    // Nothing is queued yet, so the table has to make the cell from what was registered under the
    // identifier.
    auto a = table->dequeueReusableCellWithIdentifier_forIndexPath("logged", IndexPath::forRow(0, 0));
    ASSERT_NE(a, nullptr);
    EXPECT_TRUE(a->isMemberOf(LogCell::staticClass()));
    EXPECT_EQ(a->reuseIdentifier(), "logged");
    auto b = table->dequeueReusableCellWithIdentifier_forIndexPath("file", IndexPath::forRow(0, 0));
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->tag(), 9);
    // A cell from a file keeps the identifier written there, not the "file" it was registered
    // under, unlike the cell made from a class above.
    EXPECT_EQ(b->reuseIdentifier(), "fromFile");
    EXPECT_EQ(b->selectionStyle(), TableViewCellSelectionStyle::None);
    EXPECT_EQ(table->dequeueReusableCellWithIdentifier_forIndexPath("unknown", IndexPath::forRow(0, 0)), nullptr);
    // This form hands out queued cells only and builds none from a registration; the "logged" cell
    // made above was not put back, so the result is null.
    EXPECT_EQ(table->dequeueReusableCellWithIdentifier("logged"), nullptr);
    Bundle::main().setBundlePath(old);
    fs::remove_all(dir);
}

TEST(TableView, ControllerIsItsTablesSourceAndDelegate) {
    Driver driver;
    auto controller = std::make_shared<TableViewController>();
    auto table = controller->tableView();
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->dataSource(), controller);
    EXPECT_EQ(table->delegate(), controller);
    EXPECT_EQ(table->objClass().name(), "UITableView");
    EXPECT_EQ(table->rowHeight(), 44);
    // The source is set but has not been asked yet. The count changes only after the controller is
    // in the window and the driver has run.
    EXPECT_EQ(table->numberOfSections(), 0);
    driver.window()->setRootViewController(controller);
    driver.runUntilIdle();
    EXPECT_EQ(table->numberOfSections(), 1); // its default: one empty section
}
