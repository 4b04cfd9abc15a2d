/*
 * Keeps a row of cell views in step with the scroll offset by comparing index lists. updateCells
 * works out which indexes the offset calls for, which of them are held already and which held ones
 * have left, then offers a leaving view to the data source for an entering index. reloadData
 * empties both lists, sizes the content and runs that same pass; scrollViewDidScroll runs it again
 * as the offset moves. Touches go the other way: a point becomes an index, which the delegate
 * hears. The index list and the cell list pair by position, so an edit to one must keep the other
 * aligned.
 */
#include "widgets/CVHorizTableView.h"

#include <cassert>
#include <cmath>
#include <mutex>

#include "platform/foundation/strings.h"
#include "widgets/NSArray+Integer.h"

PLATFORM_DEFINE_CLASS(CVHorizTableView, platform::ScrollView)

namespace {

const platform::Selector kHorizTableUpdateForIndex("tableView:updateForIndex:reused:");
const platform::Selector kHorizTableDidScroll("tableViewDidScroll:");
const platform::Selector kHorizTableDidEndDecelerating("tableViewDidEndDecelerating:");
const platform::Selector kHorizTableDidEndDragging("tableViewDidEndDragging:willDecelerate:");
const platform::Selector kHorizTableDidSelect("tableView:didSelectCellAtIndex:");
const platform::Selector kHorizTableWillSelect("tableView:willSelectCellAtIndex:");
const platform::Selector kHorizTableCancelSelect("tableViewCancelSelectCell:");

// Optional delegate methods are recognised by the selectors a class declares, so the table
// declares its scroll callbacks here. Both constructors call this, which puts the names in place
// before _horiz_table_init makes the table its own delegate; call_once limits it to a single run
// however many tables are made.
void declareHorizTableMethods() {
    static std::once_flag once;
    std::call_once(once, [] {
        for (const char *s :
             {"scrollViewDidScroll:", "scrollViewDidEndDecelerating:", "scrollViewDidEndDragging:willDecelerate:"})
            CVHorizTableView::staticClass().declare(s);
    });
}

} // namespace

CVHorizTableView::CVHorizTableView() { declareHorizTableMethods(); }
CVHorizTableView::CVHorizTableView(const platform::Rect &frame) : ScrollView(frame) { declareHorizTableMethods(); }

std::shared_ptr<CVHorizTableView> CVHorizTableView::init() {
    auto table = std::make_shared<CVHorizTableView>();
    // The link step uses shared_from_this, which needs a shared_ptr that already owns the table,
    // so it cannot move into the constructor.
    table->_horiz_table_init();
    return table;
}

std::shared_ptr<CVHorizTableView> CVHorizTableView::initWithFrame(const platform::Rect &frame) {
    auto table = std::make_shared<CVHorizTableView>(frame);
    table->_horiz_table_init();
    return table;
}

void CVHorizTableView::initWithCoder(const platform::LayoutNode &node) {
    ScrollView::initWithCoder(node);
    // Runs after the base has read the node, so the self-link and the clipping set here have the
    // last word.
    _horiz_table_init();
}

void CVHorizTableView::_horiz_table_init() {
    setDelegate(shared_from_this());
    setClipsToBounds(true);
    visibleIndexs_.clear();
    visibleCells_.clear();
}

// Null when the object is gone or does not implement the protocol. The returned pointer shares
// ownership, so the data source stays alive while a caller works with it.
std::shared_ptr<CVHorizTableViewDataSource> CVHorizTableView::source() const {
    auto held = dataSource_.lock();
    auto typed = std::dynamic_pointer_cast<CVHorizTableViewDataSource>(held);
    return typed;
}

// ---- loading ----------------------------------------------------------------------------------

void CVHorizTableView::reloadData() {
    // Holds the table through the data-source calls below, which could otherwise release its last
    // owner in mid-pass.
    auto keep = shared_from_this();
    // Both lists are emptied before the data source is checked, so a table without one ends up
    // holding no cells.
    visibleIndexs_.clear();
    for (const auto &cell : visibleCells_) cell->removeFromSuperview();
    visibleCells_.clear();
    auto ds = source();
    assert(ds && "the horizontal table needs its data source");
    if (!ds) return;
    const platform::CGFloat w = ds->cellWidthInTableView(*this);
    const int64_t n = ds->numberOfCellsInTableView(*this);
    const platform::CGFloat total = w * static_cast<platform::CGFloat>(n);
    // With a frame 320 wide, five cells of 100 give a content width of 500, while two cells give
    // 321.
    const platform::Rect f = frame();
    if (f.size.width < total)
        setContentSize({total, f.size.height});
    else
        setContentSize({f.size.width + 1, f.size.height});
    // Nothing is held at this point, so the pass treats the indexes in view as entering and has no
    // old view to offer.
    updateCells();
}

platform::Array CVHorizTableView::visibleIndexsForOffset(platform::CGFloat x) {
    platform::Array out;
    auto ds = source();
    if (!ds) return out;
    const platform::CGFloat w = ds->cellWidthInTableView(*this);
    const int64_t n = ds->numberOfCellsInTableView(*this);
    // Written as a negation so that NaN is turned away along with zero and negative widths before
    // the divisions.
    if (!(w > 0)) return out;
    // For w = 100 and a frame 320 wide, offset 150 gives first = 1 and last = ceil(4.7) = 5, so
    // indexes 1 to 4: cells partly in view at either edge count.
    const auto first = static_cast<int64_t>(std::floor(x / w));
    const auto last = static_cast<int64_t>(std::ceil((x + frame().size.width) / w));
    for (int64_t i = first; i < last && i < n; ++i) addInt(out, i);
    return out;
}

platform::Array CVHorizTableView::insectionIndexsBetween_with(const platform::Array &a, const platform::Array &b) {
    platform::Array out;
    for (const auto &v : a)
        if (containsInt(b, v.intValue())) out.push_back(v);
    return out;
}

platform::Array CVHorizTableView::diffIndexsBetween_with(const platform::Array &a, const platform::Array &b) {
    platform::Array out;
    for (const auto &v : a)
        if (!containsInt(b, v.intValue())) out.push_back(v);
    return out;
}

void CVHorizTableView::updateCells() {
    auto keep = shared_from_this();
    // Going from offset 0 to 150 with w = 100 and a frame 320 wide, the held list is 0, 1, 2, 3
    // and fresh is 1, 2, 3, 4. Then kept is 1, 2, 3, entering is 4 and leaving is 0, so the view
    // of cell 0 is offered for index 4.
    const platform::Array fresh = visibleIndexsForOffset(contentOffset().x);
    const platform::Array kept = insectionIndexsBetween_with(fresh, visibleIndexs_);
    const platform::Array entering = diffIndexsBetween_with(fresh, kept);
    platform::Array leaving = diffIndexsBetween_with(visibleIndexs_, kept);
    auto ds = source();
    assert(ds && "the horizontal table needs its data source");
    if (!ds) return;
    const platform::CGFloat w = ds->cellWidthInTableView(*this);
    for (const auto &boxed : entering) {
        const int64_t index = boxed.intValue();
        // An offset of -30 with w = 100 yields index -1. Skipping it before a leaving view is
        // taken means no view is used up on it.
        if (index < 0) continue;
        platform::ViewPtr reused;
        int64_t old = -1;
        if (!leaving.empty()) {
            old = intAtIndex(leaving, 0);
            // Erased as soon as it is picked, so one view is not offered to two entering indexes
            // in the same pass.
            leaving.erase(leaving.begin());
            reused = visibleCellForIndex(old);
        }
        platform::ViewPtr cell = ds->tableView_cellForIndex_reused(*this, index, reused);
        if (!cell) continue; // nothing to place; an offered view stays held
        cell->setFrame({w * static_cast<platform::CGFloat>(index), 0, w, frame().size.height});
        insertSubview(cell, 0);
        if (reused && cell == reused) {
            // The view keeps its position in visibleCells_, so its new index must go into the same
            // position: 0, 1, 2, 3 becomes 4, 1, 2, 3.
            replaceInt_atIndex(visibleIndexs_, index, indexOfInt(visibleIndexs_, old));
        } else {
            if (reused) {
                // The data source made a new view instead, so the offered one is dropped from both
                // lists at the same position, and the new pair is appended below.
                reused->removeFromSuperview();
                const size_t at = indexOfInt(visibleIndexs_, old);
                visibleIndexs_.erase(visibleIndexs_.begin() + static_cast<long>(at));
                visibleCells_.erase(visibleCells_.begin() + static_cast<long>(at));
            }
            visibleCells_.push_back(cell);
            addInt(visibleIndexs_, index);
        }
        // Sent once the lists are up to date, so visibleCellForIndex already finds the new cell
        // from inside the callback.
        platform::tell<CVHorizTableViewDataSource>(
            dataSource_, kHorizTableUpdateForIndex,
            [&](CVHorizTableViewDataSource &d) { d.tableView_updateForIndex_reused(*this, index, nullptr); });
    }
}

void CVHorizTableView::reloadCellAtIndex(int64_t index) {
    auto keep = shared_from_this();
    auto ds = source();
    if (!ds) return;
    const size_t at = indexOfInt(visibleIndexs_, index);
    if (at != platform::kNotFound && at < visibleCells_.size()) {
        platform::ViewPtr old = visibleCells_[at];
        platform::ViewPtr fresh = ds->tableView_cellForIndex_reused(*this, index, old);
        // The data source set up the held view again, so its frame and its list entry still hold.
        if (fresh == old) return;
        assert(fresh && "the data source must return a view");
        if (!fresh) return; // the old cell stays
        // The replacement takes over the old frame, so the width is not asked for again on this
        // path.
        fresh->setFrame(old->frame());
        old->removeFromSuperview();
        insertSubview(fresh, 0);
        visibleCells_[indexOfInt(visibleIndexs_, index)] = fresh;
        return;
    }
    // The index is not held, so there is no view to offer; the new cell is placed by its index and
    // appended to both lists.
    platform::ViewPtr fresh = ds->tableView_cellForIndex_reused(*this, index, nullptr);
    assert(fresh && "the data source must return a view");
    if (!fresh) return;
    const platform::CGFloat w = ds->cellWidthInTableView(*this);
    fresh->setFrame({w * static_cast<platform::CGFloat>(index), 0, w, frame().size.height});
    insertSubview(fresh, 0);
    visibleCells_.push_back(fresh);
    addInt(visibleIndexs_, index);
}

// Looks up the position in the index list and reads the cell list at it. updateCells depends on
// this also finding cells that have scrolled out of view.
platform::ViewPtr CVHorizTableView::visibleCellForIndex(int64_t index) const {
    const size_t at = indexOfInt(visibleIndexs_, index);
    if (at != platform::kNotFound && at < visibleCells_.size()) return visibleCells_[at];
    return nullptr;
}

void CVHorizTableView::scrollIndexToVisible_animated(int64_t index, bool animated) {
    auto ds = source();
    if (!ds) return;
    const platform::CGFloat w = ds->cellWidthInTableView(*this);
    scrollRectToVisible({w * static_cast<platform::CGFloat>(index), 0, w, frame().size.height}, animated);
}

// ---- scrolling ----------------------------------------------------------------------------

void CVHorizTableView::scrollViewDidScroll(platform::ScrollView &) {
    auto keep = shared_from_this();
    // With content 500 wide and a frame of 320, the cells are updated for offsets from 0 to 180.
    const platform::CGFloat x = contentOffset().x;
    // Past either end (a bounce) the cells stay as they are.
    if (x >= 0 && x <= contentSize().width - frame().size.width) updateCells();
    // Comes after the update, so the delegate sees the cells for the new offset; it is told during
    // a bounce too.
    platform::tell<CVHorizTableViewDelegate>(tableDelegate_, kHorizTableDidScroll,
                                             [&](CVHorizTableViewDelegate &d) { d.tableViewDidScroll(*this); });
}

void CVHorizTableView::scrollViewDidEndDecelerating(platform::ScrollView &) {
    platform::tell<CVHorizTableViewDelegate>(
        tableDelegate_, kHorizTableDidEndDecelerating,
        [&](CVHorizTableViewDelegate &d) { d.tableViewDidEndDecelerating(*this); });
}

void CVHorizTableView::scrollViewDidEndDragging_willDecelerate(platform::ScrollView &, bool decelerate) {
    platform::tell<CVHorizTableViewDelegate>(
        tableDelegate_, kHorizTableDidEndDragging,
        [&](CVHorizTableViewDelegate &d) { d.tableViewDidEndDragging_willDecelerate(*this, decelerate); });
}

// ---- touches ------------------------------------------------------------------------------

void CVHorizTableView::touchesBegan(const platform::TouchSet &touches, platform::Event *event) {
    auto keep = shared_from_this();
    ScrollView::touchesBegan(touches, event);
    if (!touches.empty()) handleCellPressEvent(touches.front()->locationInView(this));
}

void CVHorizTableView::touchesEnded(const platform::TouchSet &touches, platform::Event *event) {
    auto keep = shared_from_this();
    ScrollView::touchesEnded(touches, event);
    if (!touches.empty()) tapToSelectTableCell(touches.front()->locationInView(this));
}

void CVHorizTableView::touchesCancelled(const platform::TouchSet &, platform::Event *) {
    auto keep = shared_from_this();
    platform::tell<CVHorizTableViewDelegate>(tableDelegate_, kHorizTableCancelSelect,
                                             [&](CVHorizTableViewDelegate &d) { d.tableViewCancelSelectCell(*this); });
}

namespace {

// The cell index under x (truncated toward zero), or -1 when none.
int64_t horizTableIndexAt(CVHorizTableView &table, CVHorizTableViewDataSource &ds, platform::CGFloat x) {
    const platform::CGFloat w = ds.cellWidthInTableView(table);
    const int64_t n = ds.numberOfCellsInTableView(table);
    if (!(w > 0)) return -1;
    const platform::CGFloat q = x / w;
    // Converting an infinite or NaN quotient to an integer is undefined, so it is caught before
    // the cast.
    if (!std::isfinite(q)) return -1;
    const auto index = static_cast<int64_t>(q);
    // With w = 100 and five cells, x = 250 gives 2, and x = 520 gives 5, which is past the end and
    // becomes -1.
    return index >= 0 && index < n ? index : -1;
}

} // namespace

void CVHorizTableView::tapToSelectTableCell(platform::Point p) {
    auto del = tableDelegate_.lock();
    // Checked first so that the data source is not asked for width and count when the delegate has
    // no use for the answer.
    if (!del || !del->respondsTo(kHorizTableDidSelect)) return;
    auto ds = source();
    if (!ds) return;
    const int64_t index = horizTableIndexAt(*this, *ds, p.x);
    if (index < 0) return;
    platform::tell<CVHorizTableViewDelegate>(tableDelegate_, kHorizTableDidSelect, [&](CVHorizTableViewDelegate &d) {
        d.tableView_didSelectCellAtIndex(*this, index);
    });
}

// The touch-down counterpart of tapToSelectTableCell: same lookup by p.x alone, different delegate
// message.
void CVHorizTableView::handleCellPressEvent(platform::Point p) {
    auto del = tableDelegate_.lock();
    if (!del || !del->respondsTo(kHorizTableWillSelect)) return;
    auto ds = source();
    if (!ds) return;
    const int64_t index = horizTableIndexAt(*this, *ds, p.x);
    if (index < 0) return;
    platform::tell<CVHorizTableViewDelegate>(tableDelegate_, kHorizTableWillSelect, [&](CVHorizTableViewDelegate &d) {
        d.tableView_willSelectCellAtIndex(*this, index);
    });
}
