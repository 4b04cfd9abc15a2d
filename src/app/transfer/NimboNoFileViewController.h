// The cloud page's empty-list page: one large cell saying the cloud list is
// empty, with pull-to-refresh, which asks the cloud page to fetch the list
// again. The cloud page creates it at the first empty list, keeps it and
// lays its view over its own.
#pragma once

#include <memory>

#include "platform/ui/view_controller.h"
#include "widgets/CVRefreshGridView.h"

class NimboNoFileRefreshDelegate {
public:
    virtual ~NimboNoFileRefreshDelegate() = default;
    virtual void refreshCurrentFileList() = 0;
};

class NimboNoFileViewController : public platform::ViewController,
                                  public CVGridViewDataSource,
                                  public CVRefreshGridViewDelegate {
    PLATFORM_DECLARE_CLASS(NimboNoFileViewController)
public:
    explicit NimboNoFileViewController(std::optional<std::string> nibName = std::string("NimboNoFileViewController"));
    ~NimboNoFileViewController() override;

    std::shared_ptr<CVRefreshGridView> gridView;
    // The cloud page; not owned.
    std::weak_ptr<NimboNoFileRefreshDelegate> delegate;

    void viewDidLoad() override;
    bool shouldAutorotateToInterfaceOrientation(int orientation) const override;

    void refreshCurrentFileList();
    void stopLoading();
    void refreshStateDidChangedOnHeader_state(const platform::ViewPtr &header, int64_t state);

    int64_t numberCellsInGridView(platform::TableView &) override { return 1; }
    int64_t numberColumnsOfRowInGridView(platform::TableView &) override { return 1; }
    platform::CGFloat gapBetweenRowsInGridView(platform::TableView &) override { return 1.0; }
    platform::Size cellSizeInGridView(platform::TableView &) override { return {1024, 600}; }
    platform::ViewPtr gridView_cellForRow_columns_reused(platform::TableView &, int64_t, int64_t,
                                                         const platform::ViewPtr &reused) override;
    void gridView_refreshStateDidChangedOnHeader(CVRefreshGridView &grid, int64_t state) override;
    void gridView_refreshStateDidChangedOnFooter(CVRefreshGridView &, int64_t) override {}
};

// The pull-to-refresh head of the cloud pages' grids (arrow 100, label 101,
// indicator 102): normal, pulled far enough, refreshing. Shared by the
// cloud pages.
namespace nimbo_refresh {
// The head view from the "RefreshHeader" layout: indicator hidden, the text
// in dark grey.
platform::ViewPtr makeHeader(const platform::ObjectPtr &owner, const std::string &text);
// Shows the state on the head; true for state 2 (refreshing).
bool showState(const platform::ViewPtr &header, int64_t state);
} // namespace nimbo_refresh
