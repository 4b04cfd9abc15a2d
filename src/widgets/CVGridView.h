// A grid of equal cells in rows and columns on the platform's table view:
// each table row ("grid_cell") carries one row of grid cells side by side
// in its content view. A grid data source gives the cell count, the
// columns per row, the cell size, the row gap and the cell views by (row,
// column); a recycled row offers its cell views back to the data source
// column by column. Taps are reported with row and column, scrolling is
// passed on, and an optional load-more footer (a grey spinner) asks its
// delegate for the next page once per loadMoreCompleted when the footer
// comes into view.
//
// Columns: with userSetColumnGap off the gap is (frame width - w x n) /
// (n + 1) and column j starts at gap + (w + gap) x j; with it on the data
// source gives the gap (gapBetweenColsInGridView:) and the first column's x
// (alignLeftInGridView:, else 0). Cells sit at the top of their row, the
// row gap below them.
//
// The grid is its own table data source and delegate: make it with init(),
// initWithFrame() or from a layout file. Its own data source, delegates and
// the load-more delegate are held weakly. Main thread.
#pragma once

#include <memory>

#include "platform/ui/table_view.h"

// "numberCellsInGridView:", "numberColumnsOfRowInGridView:",
// "gapBetweenRowsInGridView:", "cellSizeInGridView:" and
// "gridView:cellForRow:columns:reused:" are required.
class CVGridViewDataSource {
public:
    virtual ~CVGridViewDataSource() = default;
    virtual int64_t numberCellsInGridView(platform::TableView &grid) = 0;
    // At least 1 (a grid with fewer columns shows no rows).
    virtual int64_t numberColumnsOfRowInGridView(platform::TableView &grid) = 0;
    virtual platform::CGFloat gapBetweenRowsInGridView(platform::TableView &grid) = 0;
    virtual platform::Size cellSizeInGridView(platform::TableView &grid) = 0;
    virtual platform::ViewPtr gridView_cellForRow_columns_reused(platform::TableView &grid, int64_t row, int64_t column,
                                                                 const platform::ViewPtr &reused) = 0;
};

// What both grids answer their table: the rows the cells fill (the cell
// count over the columns, rounded up; none with no cells or fewer than one
// column) and a row's height (the row gap and the cell height).
int64_t cvGridRowCount(CVGridViewDataSource &ds, platform::TableView &grid);
platform::CGFloat cvGridRowHeight(CVGridViewDataSource &ds, platform::TableView &grid);

// Asked only while the grid's userSetColumnGap is on, each when the data
// source's class declares it ("gapBetweenColsInGridView:",
// "alignLeftInGridView:"); a data source that sets the gap itself
// implements the first.
class CVGridViewColumnLayout {
public:
    virtual ~CVGridViewColumnLayout() = default;
    virtual platform::CGFloat gapBetweenColsInGridView(platform::TableView &) { return 0; }
    virtual platform::CGFloat alignLeftInGridView(platform::TableView &) { return 0; }
};

// All optional, declared by the implementing class. The first five are the
// protocol ("gridView:didSelectCellAtRow:column:",
// "gridView:willSelectCellAtRow:column:", "gridViewCancelSelectCell:",
// "scrollViewDidEndDecelerating:", "scrollViewDidEndDragging:willDecelerate:",
// the last three and the press sent by the second grid only); CVGridView
// also sends "gridView:didSelectCellAtRow:column:cell:", "gridViewDidScroll:",
// "gridViewDidEndDecelerating:" and "gridViewDidEndDragging:willDecelerate:".
// A delegate implementing both tap forms hears both.
class CVGridViewDelegate {
public:
    virtual ~CVGridViewDelegate() = default;
    virtual void gridView_didSelectCellAtRow_column(platform::TableView &, int64_t /*row*/, int64_t /*column*/) {}
    virtual void gridView_willSelectCellAtRow_column(platform::TableView &, int64_t /*row*/, int64_t /*column*/) {}
    virtual void gridViewCancelSelectCell(platform::TableView &) {}
    virtual void scrollViewDidEndDecelerating(platform::ScrollView &) {}
    virtual void scrollViewDidEndDragging_willDecelerate(platform::ScrollView &, bool /*decelerate*/) {}
    virtual void gridView_didSelectCellAtRow_column_cell(platform::TableView &, int64_t /*row*/, int64_t /*column*/,
                                                         const platform::ViewPtr & /*cell*/) {}
    virtual void gridViewDidScroll(platform::TableView &) {}
    virtual void gridViewDidEndDecelerating(platform::TableView &) {}
    virtual void gridViewDidEndDragging_willDecelerate(platform::TableView &, bool /*decelerate*/) {}
};

// "onLoadingMore" is required.
class LoadingMoreDelegate {
public:
    virtual ~LoadingMoreDelegate() = default;
    virtual void onLoadingMore() = 0;
};

class CVGridView : public platform::TableView,
                   public platform::TableViewDataSource,
                   public platform::TableViewDelegate {
    PLATFORM_DECLARE_CLASS(CVGridView)
public:
    // Plain construction leaves the grid unlinked: use the init forms.
    CVGridView();
    explicit CVGridView(const platform::Rect &frame);
    static std::shared_ptr<CVGridView> init();
    static std::shared_ptr<CVGridView> initWithFrame(const platform::Rect &frame);
    void initWithCoder(const platform::LayoutNode &node) override;

    platform::ObjectPtr gridDataSource() const { return gridDataSource_.lock(); }
    void setGridDataSource(const platform::ObjectPtr &s) { gridDataSource_ = s; }
    platform::ObjectPtr gridDelegate() const { return gridDelegate_.lock(); }
    void setGridDelegate(const platform::ObjectPtr &d) { gridDelegate_ = d; }
    bool userSetColumnGap() const { return userSetColumnGap_; }
    void setUserSetColumnGap(bool u) { userSetColumnGap_ = u; }
    platform::Point beganTouchPos() const { return beganTouchPos_; }

    // The cell view in (row, column), or nil (a row not on screen, or no
    // cell within a point of the column's x).
    platform::ViewPtr cellForRow_columns(int64_t row, int64_t column);
    // Offers the cell of (row, column) to the data source again; nothing for
    // a row not on screen.
    void reloadCellForRow_columns(int64_t row, int64_t column);
    void scrollToRow_atScrollPosition_animated(int64_t row, platform::TableViewScrollPosition position, bool animated);
    // A tap at p (the grid's coordinates).
    void handleCellTapEvent(platform::Point p);

    // ---- load more ----
    bool enableLoadingMore() const { return enableLoadingMore_; }
    // On: a grey spinner at its default size becomes the footer; off: the
    // footer goes (the loading flag stays as it is).
    void setEnableLoadingMore(bool enable);
    const platform::ViewPtr &loadMoreFooterView() const { return loadMoreFooterView_; }
    // Removes the table's footer; a view becomes the footer (nil leaves the
    // property as it was).
    void setLoadMoreFooterView(const platform::ViewPtr &view);
    platform::ObjectPtr loadingMoreDelegate() const { return loadingMoreDelegate_.lock(); }
    void setLoadingMoreDelegate(const platform::ObjectPtr &d) { loadingMoreDelegate_ = d; }
    bool isLoadingMore() const { return isLoadingMore_; }
    void setIsLoadingMore(bool l) { isLoadingMore_ = l; }
    void willBeginLoadingMore();
    // False while a request is under way; else starts one (onLoadingMore).
    bool loadMore();
    void loadMoreCompleted();
    platform::CGFloat footerLoadMoreHeight() const;

    // ---- its own table data source and delegate ----
    int64_t tableView_numberOfRowsInSection(platform::TableView &, int64_t section) override;
    std::shared_ptr<platform::TableViewCell> tableView_cellForRowAtIndexPath(platform::TableView &,
                                                                             const platform::IndexPath &path) override;
    platform::CGFloat tableView_heightForRowAtIndexPath(platform::TableView &, const platform::IndexPath &) override;
    void scrollViewDidScroll(platform::ScrollView &) override;
    void scrollViewDidEndDecelerating(platform::ScrollView &) override;
    void scrollViewDidEndDragging_willDecelerate(platform::ScrollView &, bool decelerate) override;

    void touchesBegan(const platform::TouchSet &touches, platform::Event *event) override;
    void touchesEnded(const platform::TouchSet &touches, platform::Event *event) override;

protected:
    void _grid_view_init();
    std::shared_ptr<CVGridViewDataSource> source() const;
    // The column gap and the first column's x by the two column rules.
    void columnLayout(CVGridViewDataSource &ds, platform::CGFloat &gap, platform::CGFloat &left);
    platform::CGFloat columnGapForTaps(CVGridViewDataSource &ds);
    std::weak_ptr<platform::Object> gridDelegateRef() const { return gridDelegate_; }

private:
    platform::Point beganTouchPos_;
    bool userSetColumnGap_ = false;
    bool enableLoadingMore_ = false;
    bool isLoadingMore_ = false;
    std::weak_ptr<platform::Object> gridDataSource_;
    std::weak_ptr<platform::Object> gridDelegate_;
    std::weak_ptr<platform::Object> loadingMoreDelegate_;
    platform::ViewPtr loadMoreFooterView_;
};
