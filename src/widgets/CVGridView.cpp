/*
 * Spreads a flat run of cells over table rows: the table asks the grid for row count, height and
 * row cells, and the grid works them out from its data source. columnLayout gives the x at which a
 * column is placed, and lookup and reload later find a cell by comparing subview positions with
 * that same x, so placing and finding must keep one formula. A touch is taken as a tap by the
 * distance it moved and is then matched against the cell frames. Scroll events go to the delegate
 * first and then to the load-more check, which isLoadingMore_ holds off while a request is under
 * way.
 */
#include "widgets/CVGridView.h"

#include <cmath>
#include <cstdlib>
#include <mutex>

#include "platform/ui/activity_indicator_view.h"

PLATFORM_DEFINE_CLASS(CVGridView, platform::TableView)

namespace {

const char *const kGridViewCellIdentifier = "grid_cell";
const platform::Selector kGridViewGapBetweenCols("gapBetweenColsInGridView:");
const platform::Selector kGridViewAlignLeft("alignLeftInGridView:");
const platform::Selector kGridViewDidSelect("gridView:didSelectCellAtRow:column:");
const platform::Selector kGridViewDidSelectCell("gridView:didSelectCellAtRow:column:cell:");
const platform::Selector kGridViewDidScroll("gridViewDidScroll:");
const platform::Selector kGridViewDidEndDecelerating("gridViewDidEndDecelerating:");
const platform::Selector kGridViewDidEndDragging("gridViewDidEndDragging:willDecelerate:");

void declareGridViewMethods() {
    static std::once_flag once;
    std::call_once(once, [] {
        // The delegate selectors this class overrides, named once however many grids are made; a
        // string here must match its method's selector exactly.
        for (const char *s : {"tableView:heightForRowAtIndexPath:", "scrollViewDidScroll:",
                              "scrollViewDidEndDecelerating:", "scrollViewDidEndDragging:willDecelerate:"})
            CVGridView::staticClass().declare(s);
    });
}

// x of a subview within one point of x: the difference truncated toward zero is 0.
bool gridViewNearColumn(platform::CGFloat x, platform::CGFloat columnX) {
    // With a column at 10, subviews at 9.1 and 10.9 both match, and one at 11 does not.
    return static_cast<int64_t>(x - columnX) == 0;
}

} // namespace

CVGridView::CVGridView() { declareGridViewMethods(); }
CVGridView::CVGridView(const platform::Rect &frame) : TableView(frame) { declareGridViewMethods(); }

std::shared_ptr<CVGridView> CVGridView::init() {
    auto grid = std::make_shared<CVGridView>();
    grid->_grid_view_init();
    return grid;
}

std::shared_ptr<CVGridView> CVGridView::initWithFrame(const platform::Rect &frame) {
    auto grid = std::make_shared<CVGridView>(frame);
    grid->_grid_view_init();
    return grid;
}

void CVGridView::initWithCoder(const platform::LayoutNode &node) {
    TableView::initWithCoder(node);
    _grid_view_init();
}

// Needs a shared_ptr that already owns the grid, because of shared_from_this, so the init forms
// call it after construction and the constructors can't.
void CVGridView::_grid_view_init() {
    setDataSource(shared_from_this());
    setDelegate(shared_from_this());
    setSeparatorStyle(platform::TableViewCellSeparatorStyle::None);
    setClipsToBounds(true);
    // Coming last, this also puts back to false a value set while the layout file was read.
    userSetColumnGap_ = false;
}

// Null when the data source is gone or does not implement the interface. The returned pointer
// keeps it alive for as long as the caller holds it.
std::shared_ptr<CVGridViewDataSource> CVGridView::source() const {
    return std::dynamic_pointer_cast<CVGridViewDataSource>(gridDataSource_.lock());
}

void CVGridView::columnLayout(CVGridViewDataSource &ds, platform::CGFloat &gap, platform::CGFloat &left) {
    const int64_t n = ds.numberColumnsOfRowInGridView(*this);
    const platform::CGFloat w = ds.cellSizeInGridView(*this).width;
    if (!userSetColumnGap_) {
        // The width left over by n cells is shared among n + 1 gaps, one before each cell and one
        // after the last. A 320 wide grid with three cells of 100 gives 20 / 4 = 5, so the columns
        // start at 5, 110 and 215. Cells too wide for the frame make the gap negative and overlap.
        gap = (frame().size.width - w * static_cast<platform::CGFloat>(n)) / static_cast<platform::CGFloat>(n + 1);
        left = gap;
        return;
    }
    gap = platform::ask<CVGridViewColumnLayout>(
        gridDataSource_, kGridViewGapBetweenCols, platform::CGFloat(0),
        [&](CVGridViewColumnLayout &l) { return l.gapBetweenColsInGridView(*this); });
    left =
        platform::ask<CVGridViewColumnLayout>(gridDataSource_, kGridViewAlignLeft, platform::CGFloat(0),
                                              [&](CVGridViewColumnLayout &l) { return l.alignLeftInGridView(*this); });
}

platform::CGFloat CVGridView::columnGapForTaps(CVGridViewDataSource &ds) {
    platform::CGFloat gap = 0, left = 0;
    columnLayout(ds, gap, left);
    return gap;
}

// ---- rows ---------------------------------------------------------------------------------------

int64_t cvGridRowCount(CVGridViewDataSource &ds, platform::TableView &grid) {
    const int64_t count = ds.numberCellsInGridView(grid);
    const int64_t columns = ds.numberColumnsOfRowInGridView(grid);
    // Tested before the division below, which zero columns would break.
    if (columns < 1 || count <= 0) return 0;
    // Adding columns - 1 makes the integer division round up: 7 cells in 3 columns give 9 / 3 = 3
    // rows, 6 cells give 8 / 3 = 2.
    return (count + columns - 1) / columns;
}

// The height says nothing of where the gap lies; the cell frames settle that, at y 0 in CVGridView
// and below the gap in CVGridView2.
platform::CGFloat cvGridRowHeight(CVGridViewDataSource &ds, platform::TableView &grid) {
    return ds.gapBetweenRowsInGridView(grid) + ds.cellSizeInGridView(grid).height;
}

int64_t CVGridView::tableView_numberOfRowsInSection(platform::TableView &, int64_t) {
    auto ds = source();
    return ds ? cvGridRowCount(*ds, *this) : 0;
}

platform::CGFloat CVGridView::tableView_heightForRowAtIndexPath(platform::TableView &, const platform::IndexPath &) {
    auto ds = source();
    return ds ? cvGridRowHeight(*ds, *this) : 0;
}

// A new row asks the data source for its cells with nothing to reuse; a recycled one offers the
// views it still holds, takes what comes back and drops those left over.
std::shared_ptr<platform::TableViewCell> CVGridView::tableView_cellForRowAtIndexPath(platform::TableView &,
                                                                                     const platform::IndexPath &path) {
    // Keeps the grid alive to the end of the call, even if the data source's code lets go of the
    // last outside reference.
    auto keep = shared_from_this();
    auto row = dequeueReusableCellWithIdentifier(kGridViewCellIdentifier);
    auto ds = source();
    if (!ds) {
        // Without a data source the table still gets a row cell: the recycled one as it stands, or
        // a bare new one.
        if (!row)
            row = std::make_shared<platform::TableViewCell>(platform::TableViewCellStyle::Default,
                                                            kGridViewCellIdentifier);
        return row;
    }
    const int64_t n = ds->numberColumnsOfRowInGridView(*this);
    const int64_t count = ds->numberCellsInGridView(*this);
    const platform::Size size = ds->cellSizeInGridView(*this);
    platform::CGFloat gap = 0, left = 0;
    columnLayout(*ds, gap, left);
    const int64_t r = path.row;
    // The x here must stay the same formula as in cellForRow_columns and reloadCellForRow_columns,
    // or they no longer find the cells.
    auto frameOf = [&](int64_t j) {
        return platform::Rect{left + (size.width + gap) * static_cast<platform::CGFloat>(j), 0, size.width,
                              size.height};
    };
    if (!row) {
        row = std::make_shared<platform::TableViewCell>(platform::TableViewCellStyle::Default, kGridViewCellIdentifier);
        row->setSelectionStyle(platform::TableViewCellSelectionStyle::None);
        row->setBackgroundColor(platform::Color::clearColor());
        // r * n + j is the cell's place in the flat run. With 7 cells in 3 columns, row 2 makes
        // cell 6 at j = 0 and stops at j = 1, where the place is 7.
        for (int64_t j = 0; j < n && r * n + j < count; ++j) {
            platform::ViewPtr view = ds->gridView_cellForRow_columns_reused(*this, r, j, nullptr);
            // A null view leaves its column blank; the later columns don't move up, since a frame
            // depends on j and not on how many views were added.
            if (!view) continue;
            view->setBackgroundColor(platform::Color::clearColor());
            view->setFrame(frameOf(j));
            row->contentView()->addSubview(view);
        }
        return row;
    }
    row->setBackgroundColor(platform::Color::clearColor());
    auto content = row->contentView();
    // A copy, because the loop below adds and removes subviews of content. It also keeps a removed
    // view alive until the call ends.
    std::vector<platform::ViewPtr> offered(content->subviews().begin(), content->subviews().end());
    size_t next = 0;
    for (int64_t j = 0; j < n && r * n + j < count; ++j) {
        // Views are offered in subview order, which need not be column order, since a replacement
        // is added after the others.
        platform::ViewPtr reused = next < offered.size() ? offered[next++] : nullptr;
        platform::ViewPtr view = ds->gridView_cellForRow_columns_reused(*this, r, j, reused);
        if (!view) continue;
        view->setBackgroundColor(platform::Color::clearColor());
        if (view != reused) {
            if (reused) reused->removeFromSuperview();
            content->addSubview(view);
        }
        // Set for a reused view too: it may have stood in another column, or the layout may have
        // changed since.
        view->setFrame(frameOf(j));
    }
    // A short last row keeps no spare cells.
    for (; next < offered.size(); ++next) offered[next]->removeFromSuperview();
    return row;
}

// ---- cells by place -----------------------------------------------------------------------------

platform::ViewPtr CVGridView::cellForRow_columns(int64_t row, int64_t column) {
    auto cell = cellForRowAtIndexPath(platform::IndexPath::forRow(row, 0));
    if (!cell) return nullptr;
    cell->setBackgroundColor(platform::Color::clearColor());
    auto ds = source();
    if (!ds) return nullptr;
    platform::CGFloat gap = 0, left = 0;
    columnLayout(*ds, gap, left);
    const platform::CGFloat x =
        left + (ds->cellSizeInGridView(*this).width + gap) * static_cast<platform::CGFloat>(column);
    for (const auto &sub : cell->contentView()->subviews())
        if (gridViewNearColumn(sub->frame().origin.x, x)) return sub;
    return nullptr;
}

void CVGridView::reloadCellForRow_columns(int64_t row, int64_t column) {
    auto keep = shared_from_this();
    auto cell = cellForRowAtIndexPath(platform::IndexPath::forRow(row, 0));
    if (!cell) return;
    cell->setBackgroundColor(platform::Color::clearColor());
    auto ds = source();
    if (!ds) return;
    platform::CGFloat gap = 0, left = 0;
    columnLayout(*ds, gap, left);
    const platform::Size size = ds->cellSizeInGridView(*this);
    const platform::CGFloat x = left + (size.width + gap) * static_cast<platform::CGFloat>(column);
    auto content = cell->contentView();
    // A copy again, so a view added in the loop is not met by it and offered in its turn.
    const std::vector<platform::ViewPtr> subs(content->subviews().begin(), content->subviews().end());
    for (const auto &sub : subs) {
        if (!gridViewNearColumn(sub->frame().origin.x, x)) continue;
        platform::ViewPtr view = ds->gridView_cellForRow_columns_reused(*this, row, column, sub);
        // Null keeps the old cell, and the same view handed back is already in its place.
        if (!view || view == sub) continue;
        sub->removeFromSuperview();
        view->setFrame({x, 0, size.width, size.height});
        content->addSubview(view);
    }
}

void CVGridView::scrollToRow_atScrollPosition_animated(int64_t row, platform::TableViewScrollPosition position,
                                                       bool animated) {
    // Grid rows are the table rows of section 0, so the number passes through unchanged.
    scrollToRowAtIndexPath(platform::IndexPath::forRow(row, 0), position, animated);
}

// ---- taps ---------------------------------------------------------------------------------------

void CVGridView::touchesBegan(const platform::TouchSet &touches, platform::Event *event) {
    auto keep = shared_from_this();
    TableView::touchesBegan(touches, event);
    // Remembered for touchesEnded, which measures the finger's movement from here.
    if (!touches.empty()) beganTouchPos_ = touches.front()->locationInView(this);
}

void CVGridView::touchesEnded(const platform::TouchSet &touches, platform::Event *event) {
    auto keep = shared_from_this();
    TableView::touchesEnded(touches, event);
    if (touches.empty()) return;
    const platform::Point end = touches.front()->locationInView(this);
    // Truncated to whole points, so a move of 19.9 still counts as a tap and one of 20 does not.
    // The axes are tested apart: 19 across and 19 down together pass.
    const auto dx = static_cast<int64_t>(end.x - beganTouchPos_.x);
    const auto dy = static_cast<int64_t>(end.y - beganTouchPos_.y);
    if (std::llabs(dx) < 20 && std::llabs(dy) < 20) handleCellTapEvent(end);
}

void CVGridView::handleCellTapEvent(platform::Point p) {
    // Held for the whole call, so the delegate stays alive across both messages below.
    auto del = gridDelegate_.lock();
    if (!del) return;
    auto ds = source();
    if (!ds) return;
    auto keep = shared_from_this();
    const platform::CGFloat w = ds->cellSizeInGridView(*this).width;
    const platform::CGFloat gap = columnGapForTaps(*ds);
    for (const auto &row : visibleCells()) {
        const platform::Rect rf = row->frame();
        if (!rf.contains(p)) continue;
        // Cell frames are relative to their row, so the point is too: y 250 in a row at y 210
        // becomes 40. With cells 100 high and a row gap of 10, a local y of 105 falls in the gap
        // and hits no cell.
        const platform::Point local{p.x - rf.origin.x, p.y - rf.origin.y};
        for (const auto &sub : row->contentView()->subviews()) {
            if (!sub->frame().contains(local)) continue;
            auto path = indexPathForCell(*row);
            if (!path) return;
            const int64_t r = path->row;
            // Undoes the column formula for the shared-out gap: with width 100 and gap 5, a cell
            // at x 215 gives 210 / 105 = column 2. Rounding takes up small fractions in the frame.
            const auto column = static_cast<int64_t>(std::round((sub->frame().origin.x - gap) / (w + gap)));
            platform::tell<CVGridViewDelegate>(gridDelegate_, kGridViewDidSelect, [&](CVGridViewDelegate &d) {
                d.gridView_didSelectCellAtRow_column(*this, r, column);
            });
            platform::tell<CVGridViewDelegate>(gridDelegate_, kGridViewDidSelectCell, [&](CVGridViewDelegate &d) {
                d.gridView_didSelectCellAtRow_column_cell(*this, r, column, sub);
            });
            return;
        }
        return; // between two cells
    }
}

// ---- scrolling and load more --------------------------------------------------------------------

void CVGridView::scrollViewDidScroll(platform::ScrollView &) {
    auto keep = shared_from_this();
    // The delegate hears first, so a change it makes to the loading settings already counts in the
    // test below.
    platform::tell<CVGridViewDelegate>(gridDelegate_, kGridViewDidScroll,
                                       [&](CVGridViewDelegate &d) { d.gridViewDidScroll(*this); });
    if (enableLoadingMore_ && !isLoadingMore_) {
        // The content still below the visible part. Content 1000, frame 400 and offset 570 leave
        // 30, so a footer 40 high has begun to show and loading starts. Content shorter than the
        // frame gives a negative distance, so a scroll event starts loading even at the top.
        const platform::CGFloat distance = contentSize().height - frame().size.height - contentOffset().y;
        if (distance < footerLoadMoreHeight()) loadMore();
    }
}

void CVGridView::scrollViewDidEndDecelerating(platform::ScrollView &) {
    // Sent under the grid's own selector and with the grid, not the scroll view, as the argument.
    platform::tell<CVGridViewDelegate>(gridDelegate_, kGridViewDidEndDecelerating,
                                       [&](CVGridViewDelegate &d) { d.gridViewDidEndDecelerating(*this); });
}

void CVGridView::scrollViewDidEndDragging_willDecelerate(platform::ScrollView &, bool decelerate) {
    platform::tell<CVGridViewDelegate>(gridDelegate_, kGridViewDidEndDragging, [&](CVGridViewDelegate &d) {
        d.gridViewDidEndDragging_willDecelerate(*this, decelerate);
    });
}

void CVGridView::setEnableLoadingMore(bool enable) {
    // Setting the same value again changes nothing, so a footer put in by hand after switching on
    // is not replaced by a new spinner.
    if (enable == enableLoadingMore_) return;
    enableLoadingMore_ = enable;
    if (enable)
        setLoadMoreFooterView(
            std::make_shared<platform::ActivityIndicatorView>(platform::ActivityIndicatorStyle::Gray));
    else
        setLoadMoreFooterView(nullptr);
}

void CVGridView::setLoadMoreFooterView(const platform::ViewPtr &view) {
    setTableFooterView(nullptr);
    if (!view) return;
    loadMoreFooterView_ = view;
    setTableFooterView(view);
}

platform::CGFloat CVGridView::footerLoadMoreHeight() const {
    // Measures the stored view, which stays stored after the table's footer has been taken away.
    return loadMoreFooterView_ ? loadMoreFooterView_->frame().size.height : 0;
}

void CVGridView::willBeginLoadingMore() {
    // For a footer of another kind, or none, the cast gives null and nothing is animated.
    if (auto spinner = std::dynamic_pointer_cast<platform::ActivityIndicatorView>(loadMoreFooterView_))
        spinner->startAnimating();
}

bool CVGridView::loadMore() {
    if (isLoadingMore_) return false;
    auto keep = shared_from_this();
    willBeginLoadingMore();
    // Set before the delegate is asked: one that finishes at once calls loadMoreCompleted inside
    // onLoadingMore, and setting the flag afterwards would leave it on and block further loading.
    isLoadingMore_ = true;
    // A required method: every loading-more delegate answers it.
    if (auto held = loadingMoreDelegate_.lock())
        if (auto *d = dynamic_cast<LoadingMoreDelegate *>(held.get())) d->onLoadingMore();
    // True even with no delegate to ask; the flag then stays on until loadMoreCompleted or
    // setIsLoadingMore clears it.
    return true;
}

void CVGridView::loadMoreCompleted() {
    // From here the next scroll event with the footer in reach may load again.
    isLoadingMore_ = false;
    if (auto spinner = std::dynamic_pointer_cast<platform::ActivityIndicatorView>(loadMoreFooterView_))
        spinner->stopAnimating();
}
