// The table, still a headless model (frame, data source, delegate, row
// height, footer) until the scrolling views make it real.
#pragma once

#include <string>
#include <vector>

#include "platform/foundation/index_path.h"
#include "platform/foundation/object.h"
#include "platform/ui/navigation_controller.h"
#include "platform/ui/view.h"
#include "platform/ui/view_controller.h"

namespace platform {

class TableView;

// The questions a table asks its data source and its delegate. A class
// declares the optional ones it implements ("numberOfSectionsInTableView:",
// "tableView:heightForRowAtIndexPath:", "tableView:heightForHeaderInSection:");
// the bodies here are the platform's defaults.
class TableViewDataSource {
public:
    virtual ~TableViewDataSource() = default;
    virtual int64_t numberOfSectionsInTableView(TableView &) { return 1; }
    virtual int64_t tableView_numberOfRowsInSection(TableView &, int64_t /*section*/) { return 0; }
};
class TableViewDelegate {
public:
    virtual ~TableViewDelegate() = default;
    virtual CGFloat tableView_heightForRowAtIndexPath(TableView &, const IndexPath &) { return 44; }
    virtual CGFloat tableView_heightForHeaderInSection(TableView &, int64_t /*section*/) { return 0; }
};

// The table model: its frame, its data source and delegate (not retained)
// and its footer view, which sits right below the last row. Rows, cells and
// scrolling come with the scrolling views.
class TableView : public View {
    PLATFORM_DECLARE_CLASS(TableView)
public:
    using View::View;
    ObjectPtr dataSource() const { return dataSource_.lock(); }
    void setDataSource(const ObjectPtr &s) { dataSource_ = s; }
    ObjectPtr delegate() const { return delegate_.lock(); }
    void setDelegate(const ObjectPtr &d) { delegate_ = d; }
    // The height of a row whose delegate does not tell it (44 by default).
    CGFloat rowHeight() const { return rowHeight_; }
    void setRowHeight(CGFloat h) { rowHeight_ = h; }
    const std::shared_ptr<View> &tableFooterView() const { return footer_; }
    void setTableFooterView(const std::shared_ptr<View> &footer);

private:
    WeakObjectPtr dataSource_, delegate_;
    CGFloat rowHeight_ = 44;
    std::shared_ptr<View> footer_;
};

} // namespace platform
