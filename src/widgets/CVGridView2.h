// A second grid of equal cells on the platform's table view, with the grid
// view's data-source and delegate protocols. It keeps each row's cell views
// in column order (subview k of a row's content view is column k), spreads
// the columns evenly ((frame width - w x n) / (n + 1)), places the cells
// below the row gap, and reports touch-down, every lift on a cell and
// cancelled touches; the delegate hears the ends of scrolling as
// scrollViewDidEndDecelerating: / scrollViewDidEndDragging:willDecelerate:.
// It has no load-more footer and does not change clipping.
#pragma once

#include "widgets/CVGridView.h"

class CVGridView2 : public platform::TableView,
                    public platform::TableViewDataSource,
                    public platform::TableViewDelegate {
    PLATFORM_DECLARE_CLASS(CVGridView2)
public:
    // Plain construction leaves the grid unlinked: use the init forms.
    CVGridView2();
    explicit CVGridView2(const platform::Rect &frame);
    ~CVGridView2() override;
    static std::shared_ptr<CVGridView2> init();
    static std::shared_ptr<CVGridView2> initWithFrame(const platform::Rect &frame);
    void initWithCoder(const platform::LayoutNode &node) override;

    platform::ObjectPtr gridDataSource() const { return gridDataSource_.lock(); }
    void setGridDataSource(const platform::ObjectPtr &s) { gridDataSource_ = s; }
    platform::ObjectPtr gridDelegate() const { return gridDelegate_.lock(); }
    void setGridDelegate(const platform::ObjectPtr &d) { gridDelegate_ = d; }

    // Subview `column` of the row's content view, or nil.
    platform::ViewPtr cellForRow_columns(int64_t row, int64_t column);
    void reloadCellForRow_columns(int64_t row, int64_t column);
    // Offers subview `column` of the row cell (or nil) to the data source and
    // puts a new view in its place.
    void reloadCell_forRow_columns(const std::shared_ptr<platform::TableViewCell> &rowCell, int64_t row,
                                   int64_t column);
    void scrollToRow_atScrollPosition_animated(int64_t row, platform::TableViewScrollPosition position, bool animated);
    void handleCellTapEvent(platform::Point p);
    void handleCellPressEvent(platform::Point p);

    int64_t tableView_numberOfRowsInSection(platform::TableView &, int64_t section) override;
    std::shared_ptr<platform::TableViewCell> tableView_cellForRowAtIndexPath(platform::TableView &,
                                                                            const platform::IndexPath &path) override;
    platform::CGFloat tableView_heightForRowAtIndexPath(platform::TableView &, const platform::IndexPath &) override;
    void scrollViewDidEndDecelerating(platform::ScrollView &) override;
    void scrollViewDidEndDragging_willDecelerate(platform::ScrollView &, bool decelerate) override;

    void touchesBegan(const platform::TouchSet &touches, platform::Event *event) override;
    void touchesEnded(const platform::TouchSet &touches, platform::Event *event) override;
    void touchesCancelled(const platform::TouchSet &touches, platform::Event *event) override;

private:
    void _init();
    std::shared_ptr<CVGridViewDataSource> source() const;
    platform::Rect cellFrame(CVGridViewDataSource &ds, int64_t column);
    // Finds the cell under p and hands (row, column) to send.
    template <class Fn> void findCell(platform::Point p, Fn &&send);

    std::weak_ptr<platform::Object> gridDataSource_;
    std::weak_ptr<platform::Object> gridDelegate_;
};
