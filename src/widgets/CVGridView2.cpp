/*
 * Lays a data source's cells out in table rows and takes a cell's column from its place among the
 * row's subviews: subview j is column j. Filling, reloading, lookup and the touch search all rest
 * on that order, so the data source has to return a view for each new cell, and a replacement must
 * go in at the index of the old one. findCell turns a point into row and column for both touch
 * messages, will-select when the finger goes down and did-select when it lifts.
 */
#include "widgets/CVGridView2.h"

#include <mutex>

PLATFORM_DEFINE_CLASS(CVGridView2, platform::TableView)

namespace {

const char *const kGridView2CellIdentifier = "grid_cell";
const platform::Selector kGridView2DidSelect("gridView:didSelectCellAtRow:column:");
const platform::Selector kGridView2WillSelect("gridView:willSelectCellAtRow:column:");
const platform::Selector kGridView2Cancel("gridViewCancelSelectCell:");
// These two are the same names the grid itself answers to as the table's delegate, so its own
// delegate hears the events under unchanged selectors.
const platform::Selector kGridView2DidEndDecelerating("scrollViewDidEndDecelerating:");
const platform::Selector kGridView2DidEndDragging("scrollViewDidEndDragging:willDecelerate:");

void declareGridView2Methods() {
    static std::once_flag once;
    std::call_once(once, [] {
        for (const char *s : {"tableView:heightForRowAtIndexPath:", "scrollViewDidEndDecelerating:",
                              "scrollViewDidEndDragging:willDecelerate:"})
            CVGridView2::staticClass().declare(s);
    });
}

} // namespace

CVGridView2::CVGridView2() { declareGridView2Methods(); }
CVGridView2::CVGridView2(const platform::Rect &frame) : TableView(frame) { declareGridView2Methods(); }

// Clears the links to the grid itself that _init made, while the TableView base is still whole.
CVGridView2::~CVGridView2() {
    setDataSource(nullptr);
    setDelegate(nullptr);
}

std::shared_ptr<CVGridView2> CVGridView2::init() {
    auto grid = std::make_shared<CVGridView2>();
    grid->_init();
    return grid;
}

std::shared_ptr<CVGridView2> CVGridView2::initWithFrame(const platform::Rect &frame) {
    auto grid = std::make_shared<CVGridView2>(frame);
    grid->_init();
    return grid;
}

void CVGridView2::initWithCoder(const platform::LayoutNode &node) {
    TableView::initWithCoder(node);
    _init();
}

// Like the first grid's set-up, it needs a shared_ptr owner. After a layout file it runs last, so
// its separator style replaces the file's.
void CVGridView2::_init() {
    setDataSource(shared_from_this());
    setDelegate(shared_from_this());
    setSeparatorStyle(platform::TableViewCellSeparatorStyle::None);
}

std::shared_ptr<CVGridViewDataSource> CVGridView2::source() const {
    return std::dynamic_pointer_cast<CVGridViewDataSource>(gridDataSource_.lock());
}

platform::Rect CVGridView2::cellFrame(CVGridViewDataSource &ds, int64_t column) {
    const int64_t n = ds.numberColumnsOfRowInGridView(*this);
    const platform::Size size = ds.cellSizeInGridView(*this);
    const platform::CGFloat g = ds.gapBetweenRowsInGridView(*this);
    // The shared-out gap again: a 320 wide grid with two cells of 145 gives 30 / 3 = 10, so the
    // columns start at 10 and 165 and 10 is left at the right.
    const platform::CGFloat gap =
        (frame().size.width - size.width * static_cast<platform::CGFloat>(n)) / static_cast<platform::CGFloat>(n + 1);
    // y is the row gap, so the gap lies above the cell. With gap 8 and cell height 60 the cell
    // runs from 8 to 68, which is the whole row height from cvGridRowHeight.
    return {gap + (size.width + gap) * static_cast<platform::CGFloat>(column), g, size.width, size.height};
}

int64_t CVGridView2::tableView_numberOfRowsInSection(platform::TableView &, int64_t) {
    auto ds = source();
    return ds ? cvGridRowCount(*ds, *this) : 0;
}

platform::CGFloat CVGridView2::tableView_heightForRowAtIndexPath(platform::TableView &, const platform::IndexPath &) {
    auto ds = source();
    return ds ? cvGridRowHeight(*ds, *this) : 0;
}

std::shared_ptr<platform::TableViewCell> CVGridView2::tableView_cellForRowAtIndexPath(platform::TableView &,
                                                                                      const platform::IndexPath &path) {
    // The data source's code runs below and may let go of the last outside reference to the grid.
    auto keep = shared_from_this();
    auto row = dequeueReusableCellWithIdentifier(kGridView2CellIdentifier);
    auto ds = source();
    const int64_t r = path.row;
    if (row) {
        if (ds) {
            const int64_t n = ds->numberColumnsOfRowInGridView(*this);
            const int64_t count = ds->numberCellsInGridView(*this);
            // Unlike the loop for a new row, this one doesn't stop at the cell count: columns past
            // it must reach the trimming below.
            for (int64_t j = 0; j < n; ++j) {
                if (r * n + j < count) {
                    reloadCell_forRow_columns(row, r, j);
                    continue;
                }
                // A short last row drops its spare cells.
                auto content = row->contentView();
                // With 7 cells in 3 columns, row 2 keeps column 0, and at j = 1 views go until one
                // is left; at j = 2 there is nothing more to remove. Taking them from the back
                // leaves the indexes of the kept cells alone.
                while (content->subviews().size() > static_cast<size_t>(j))
                    content->subviews().back()->removeFromSuperview();
            }
        }
    } else {
        row =
            std::make_shared<platform::TableViewCell>(platform::TableViewCellStyle::Default, kGridView2CellIdentifier);
        row->setSelectionStyle(platform::TableViewCellSelectionStyle::None);
        if (ds) {
            const int64_t n = ds->numberColumnsOfRowInGridView(*this);
            const int64_t count = ds->numberCellsInGridView(*this);
            // Views are added in column order, which sets up the match of subview index and
            // column.
            for (int64_t j = 0; j < n && r * n + j < count; ++j) {
                platform::ViewPtr view = ds->gridView_cellForRow_columns_reused(*this, r, j, nullptr);
                if (!view) continue;
                view->setFrame(cellFrame(*ds, j));
                row->contentView()->addSubview(view);
            }
        }
    }
    row->setBackgroundColor(platform::Color::clearColor());
    return row;
}

void CVGridView2::reloadCell_forRow_columns(const std::shared_ptr<platform::TableViewCell> &rowCell, int64_t row,
                                            int64_t column) {
    if (!rowCell) return;
    auto ds = source();
    if (!ds || column < 0) return;
    auto content = rowCell->contentView();
    const auto &subs = content->subviews();
    // A row recycled from a short last row has fewer views than columns, so for the missing ones
    // nothing is offered. Copying the pointer keeps the old view alive after its removal below.
    platform::ViewPtr offered = static_cast<size_t>(column) < subs.size() ? subs[static_cast<size_t>(column)] : nullptr;
    platform::ViewPtr view = ds->gridView_cellForRow_columns_reused(*this, row, column, offered);
    // A view handed back keeps both its index and its frame; a null answer leaves the old cell
    // standing.
    if (!view || view == offered) return;
    view->setFrame(cellFrame(*ds, column));
    if (offered) offered->removeFromSuperview();
    // Going in at the old index keeps the later columns at their places; added at the end, the
    // view would count as the last column.
    content->insertSubview(view, static_cast<size_t>(column));
}

platform::ViewPtr CVGridView2::cellForRow_columns(int64_t row, int64_t column) {
    auto cell = cellForRowAtIndexPath(platform::IndexPath::forRow(row, 0));
    if (!cell || column < 0) return nullptr;
    const auto &subs = cell->contentView()->subviews();
    // A column past the views the row holds, as in a short last row, gives null.
    return static_cast<size_t>(column) < subs.size() ? subs[static_cast<size_t>(column)] : nullptr;
}

void CVGridView2::reloadCellForRow_columns(int64_t row, int64_t column) {
    auto keep = shared_from_this();
    // If the table has no cell for the row, the null is dropped by the first test in
    // reloadCell_forRow_columns.
    reloadCell_forRow_columns(cellForRowAtIndexPath(platform::IndexPath::forRow(row, 0)), row, column);
}

void CVGridView2::scrollToRow_atScrollPosition_animated(int64_t row, platform::TableViewScrollPosition position,
                                                        bool animated) {
    scrollToRowAtIndexPath(platform::IndexPath::forRow(row, 0), position, animated);
}

// ---- touches ------------------------------------------------------------------------------

template <class Fn> void CVGridView2::findCell(platform::Point p, Fn &&send) {
    // With no delegate the search isn't begun. Otherwise the point is matched to a visible row and
    // then, made relative to that row, to a cell; send is called at most once.
    if (!gridDelegate_.lock()) return;
    auto ds = source();
    if (!ds) return;
    const int64_t n = ds->numberColumnsOfRowInGridView(*this);
    const int64_t count = ds->numberCellsInGridView(*this);
    for (const auto &row : visibleCells()) {
        const platform::Rect rf = row->frame();
        if (!rf.contains(p)) continue;
        const platform::Point local{p.x - rf.origin.x, p.y - rf.origin.y};
        auto path = indexPathForCell(*row);
        if (!path) continue;
        const int64_t r = path->row;
        const auto &subs = row->contentView()->subviews();
        for (int64_t j = 0; j < n && r * n + j < count; ++j) {
            // The data source's numbers may have changed since the row was filled, so the index is
            // checked against the views really there.
            if (static_cast<size_t>(j) < subs.size() && subs[static_cast<size_t>(j)]->frame().contains(local)) {
                send(r, j);
                // Leaving at once means the rows are not read again after the delegate has had the
                // chance to change them.
                return;
            }
        }
    }
}

void CVGridView2::handleCellTapEvent(platform::Point p) {
    findCell(p, [&](int64_t r, int64_t j) {
        platform::tell<CVGridViewDelegate>(gridDelegate_, kGridView2DidSelect, [&](CVGridViewDelegate &d) {
            d.gridView_didSelectCellAtRow_column(*this, r, j);
        });
    });
}

void CVGridView2::handleCellPressEvent(platform::Point p) {
    findCell(p, [&](int64_t r, int64_t j) {
        platform::tell<CVGridViewDelegate>(gridDelegate_, kGridView2WillSelect, [&](CVGridViewDelegate &d) {
            d.gridView_willSelectCellAtRow_column(*this, r, j);
        });
    });
}

void CVGridView2::touchesBegan(const platform::TouchSet &touches, platform::Event *event) {
    auto keep = shared_from_this();
    TableView::touchesBegan(touches, event);
    // Sent as soon as the finger goes down, before it is known whether a tap, a drag or a cancel
    // follows.
    if (!touches.empty()) handleCellPressEvent(touches.front()->locationInView(this));
}

void CVGridView2::touchesEnded(const platform::TouchSet &touches, platform::Event *event) {
    auto keep = shared_from_this();
    TableView::touchesEnded(touches, event);
    // No distance is tested, unlike in CVGridView: the cell under the finger on release is
    // reported, even if the press began on another one.
    if (!touches.empty()) handleCellTapEvent(touches.front()->locationInView(this));
}

void CVGridView2::touchesCancelled(const platform::TouchSet &touches, platform::Event *event) {
    auto keep = shared_from_this();
    TableView::touchesCancelled(touches, event);
    // Sent for a cancelled touch even when the press hit no cell, so the delegate may hear it
    // without a will-select before it.
    platform::tell<CVGridViewDelegate>(gridDelegate_, kGridView2Cancel,
                                       [&](CVGridViewDelegate &d) { d.gridViewCancelSelectCell(*this); });
}

void CVGridView2::scrollViewDidEndDecelerating(platform::ScrollView &sv) {
    // Hands on the scroll view it was given, where CVGridView passes itself.
    platform::tell<CVGridViewDelegate>(gridDelegate_, kGridView2DidEndDecelerating,
                                       [&](CVGridViewDelegate &d) { d.scrollViewDidEndDecelerating(sv); });
}

void CVGridView2::scrollViewDidEndDragging_willDecelerate(platform::ScrollView &sv, bool decelerate) {
    platform::tell<CVGridViewDelegate>(gridDelegate_, kGridView2DidEndDragging, [&](CVGridViewDelegate &d) {
        d.scrollViewDidEndDragging_willDecelerate(sv, decelerate);
    });
}
