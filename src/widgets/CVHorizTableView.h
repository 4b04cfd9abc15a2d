// A horizontally scrolling list of cells of one common width. The cells are
// views that a data source makes by index; the table asks only for the
// indexes that come into view, offering each time the view of an index that
// left the view for reuse, and reports touch-down, tap, cancel and
// scrolling to its delegate.
//
// The table keeps two lists that pair by position: the indexes it holds and
// their cells. A cell that scrolls out of view stays a subview (clipped,
// off screen) and stays held until an entering index takes it over or the
// table reloads, so both lists may name cells that are not on screen. The
// count and the width are asked of the data source on every pass. The
// width must be positive; a table whose data source answers no positive
// width shows no cells and selects nothing.
//
// The table is its own scroll-view delegate: make it with init(),
// initWithFrame() or from a layout file (initWithCoder), which link it to
// itself. Data source and delegate are held weakly. Main thread.
#pragma once

#include <memory>

#include "platform/foundation/value.h"
#include "platform/ui/scroll_view.h"

class CVHorizTableView;

// "numberOfCellsInTableView:", "cellWidthInTableView:" and
// "tableView:cellForIndex:reused:" are required; the class of a data source
// that implements "tableView:updateForIndex:reused:" declares it.
class CVHorizTableViewDataSource {
public:
    virtual ~CVHorizTableViewDataSource() = default;
    virtual int64_t numberOfCellsInTableView(CVHorizTableView &table) = 0;
    virtual platform::CGFloat cellWidthInTableView(CVHorizTableView &table) = 0;
    // The view for index: reused set up again, or a new view.
    virtual platform::ViewPtr tableView_cellForIndex_reused(CVHorizTableView &table, int64_t index,
                                                            const platform::ViewPtr &reused) = 0;
    // After the cell of a newly visible index was placed (reused is nil).
    virtual void tableView_updateForIndex_reused(CVHorizTableView &, int64_t /*index*/, const platform::ViewPtr &) {}
};

// All optional, declared by the implementing class: "tableViewDidScroll:",
// "tableViewDidEndDecelerating:", "tableViewDidEndDragging:willDecelerate:",
// "tableView:didSelectCellAtIndex:", "tableView:willSelectCellAtIndex:",
// "tableViewCancelSelectCell:".
class CVHorizTableViewDelegate {
public:
    virtual ~CVHorizTableViewDelegate() = default;
    virtual void tableViewDidScroll(CVHorizTableView &) {}
    virtual void tableViewDidEndDecelerating(CVHorizTableView &) {}
    virtual void tableViewDidEndDragging_willDecelerate(CVHorizTableView &, bool /*decelerate*/) {}
    virtual void tableView_didSelectCellAtIndex(CVHorizTableView &, int64_t /*index*/) {}
    virtual void tableView_willSelectCellAtIndex(CVHorizTableView &, int64_t /*index*/) {}
    virtual void tableViewCancelSelectCell(CVHorizTableView &) {}
};

class CVHorizTableView : public platform::ScrollView, public platform::ScrollViewDelegate {
    PLATFORM_DECLARE_CLASS(CVHorizTableView)
public:
    // Plain construction leaves the table unlinked: use the init forms.
    CVHorizTableView();
    explicit CVHorizTableView(const platform::Rect &frame);
    static std::shared_ptr<CVHorizTableView> init();
    static std::shared_ptr<CVHorizTableView> initWithFrame(const platform::Rect &frame);
    void initWithCoder(const platform::LayoutNode &node) override;

    // Drops every held cell and lays the table out again: content (w x n,
    // height) when the frame is narrower than that, else (frame width + 1,
    // height), so that even a short list can be dragged by a point.
    virtual void reloadData();
    // Asks the data source again for the cell of one index, offering the
    // held cell; an index not held gets a cell at its place, on screen or not.
    void reloadCellAtIndex(int64_t index);
    platform::ViewPtr visibleCellForIndex(int64_t index) const;
    void scrollIndexToVisible_animated(int64_t index, bool animated);
    // The two lists themselves.
    const std::vector<platform::ViewPtr> &visibleCells() const { return visibleCells_; }
    const platform::Array &indexsForVisibleCells() const { return visibleIndexs_; }

    platform::ObjectPtr dataSource() const { return dataSource_.lock(); }
    void setDataSource(const platform::ObjectPtr &source) { dataSource_ = source; }
    platform::ObjectPtr tableDelegate() const { return tableDelegate_.lock(); }
    void setTableDelegate(const platform::ObjectPtr &delegate) { tableDelegate_ = delegate; }

    // The steps the subclasses and the recycling use.
    void updateCells();
    // The indexes first = floor(x / w) up to, not including, ceil((x +
    // frame width) / w) and the count; negative ones are kept.
    platform::Array visibleIndexsForOffset(platform::CGFloat x);
    // The elements of a that b contains / does not contain, in a's order.
    static platform::Array insectionIndexsBetween_with(const platform::Array &a, const platform::Array &b);
    static platform::Array diffIndexsBetween_with(const platform::Array &a, const platform::Array &b);
    // Points in the table's own (content) coordinates.
    void tapToSelectTableCell(platform::Point p);
    void handleCellPressEvent(platform::Point p);

    // ---- its own scroll-view delegate ----
    void scrollViewDidScroll(platform::ScrollView &) override;
    void scrollViewDidEndDecelerating(platform::ScrollView &) override;
    void scrollViewDidEndDragging_willDecelerate(platform::ScrollView &, bool decelerate) override;

    void touchesBegan(const platform::TouchSet &touches, platform::Event *event) override;
    void touchesEnded(const platform::TouchSet &touches, platform::Event *event) override;
    // Reports tableViewCancelSelectCell: and passes nothing on.
    void touchesCancelled(const platform::TouchSet &touches, platform::Event *event) override;

protected:
    // Own scroll delegate, clipping, two empty lists.
    void _horiz_table_init();
    std::shared_ptr<CVHorizTableViewDataSource> source() const;
    std::weak_ptr<platform::Object> delegateRef() const { return tableDelegate_; }

private:
    platform::Array visibleIndexs_;
    std::vector<platform::ViewPtr> visibleCells_;
    std::weak_ptr<platform::Object> dataSource_;
    std::weak_ptr<platform::Object> tableDelegate_;
};
