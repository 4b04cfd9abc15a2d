// The base of table screens: one table with the controller as its data
// source and delegate, an optional pull-down header (the GIF refresh
// control) and an optional load-more footer (the four-edge refresh view on
// the bottom edge), which the controller keeps below the content by
// observing the table's content size. A subclass switches the parts on,
// fills the table, answers the two trigger hooks and reports the end of each
// load.
#pragma once

#include <memory>
#include <vector>

#include "service/Base/LMBaseView.h"
#include "service/Base/LMBaseViewController.h"
#include "service/TugRefresh/LMTugRefreshALLHeaderView.h"

class LMBaseTableViewController : public LMBaseViewController,
                                  public platform::TableViewDataSource,
                                  public platform::TableViewDelegate,
                                  public LMTugRefreshALLHeaderDelegate {
    PLATFORM_DECLARE_CLASS(LMBaseTableViewController)
public:
    LMBaseTableViewController();
    ~LMBaseTableViewController() override;

    void viewDidLoad() override;
    void didReceiveMemoryWarning() override;

    const std::shared_ptr<LMBaseTableView> &tableView() const { return tableView_; }
    void setTableView(std::shared_ptr<LMBaseTableView> table) { tableView_ = std::move(table); }
    const std::shared_ptr<LMTugRefreshALLHeaderView> &refreshFooterView() const { return refreshFooterView_; }

    // Switches, for after viewDidLoad (the table exists).
    bool bRrefreshHeaderEnable() const { return bRrefreshHeaderEnable_; }
    void setBRrefreshHeaderEnable(bool enable);
    bool bRrefreshFooterEnable() const { return bRrefreshFooterEnable_; }
    void setBRrefreshFooterEnable(bool enable);
    // The top of the footer's resting insets, read when the footer is made.
    float topInsets() const { return topInsets_; }
    void setTopInsets(float top) { topInsets_ = top; }
    // Given to the GIF control when it is attached; they change nothing it draws.
    std::vector<platform::ImagePtr> &drawingImages() { return drawingImages_; }
    std::vector<platform::ImagePtr> &loadingImages() { return loadingImages_; }

    // Whether the header refreshes and whether the footer loads (no footer: no).
    bool bRefreshHeaderLoading() const;
    bool bRefreshFooterLoading() const;
    // Stored only.
    void setBRefreshHeaderLoading(bool v) { bRefreshHeaderLoading_ = v; }
    void setBRefreshFooterLoading(bool v) { bRefreshFooterLoading_ = v; }

    // Hooks for subclasses.
    virtual bool useRefreshHeader() { return false; }
    virtual bool useRefreshFooter() { return false; }
    virtual bool useLongPressToShowFullName() { return false; }
    virtual void refreshHeaderTriggered() {}
    virtual void refreshFooterTriggered() {}

    // Operations for subclasses.
    void refreshHeaderCompleted();
    // The footer returns to idle 0.1 s later, on the main run loop.
    void refreshFooterCompleted();
    void forceRefresh();
    void reloadTableViewData();
    void resetFrameForFooterView();
    void refershControlAction();

    // The table's data source: nothing here.
    int64_t tableView_numberOfRowsInSection(platform::TableView &table, int64_t section) override;
    std::shared_ptr<platform::TableViewCell> tableView_cellForRowAtIndexPath(platform::TableView &table,
                                                                             const platform::IndexPath &path) override;
    // The table's scroll events, forwarded to the footer outside editing mode.
    void scrollViewDidScroll(platform::ScrollView &scrollView) override;
    void scrollViewDidEndDragging_willDecelerate(platform::ScrollView &scrollView, bool decelerate) override;

    // The footer's delegate.
    void tugRefreshALLHeaderDidTriggerRefresh(LMTugRefreshALLHeaderView &view) override;
    bool tugRefreshALLHeaderDataSourceIsLoading(LMTugRefreshALLHeaderView &view) override;
    std::optional<platform::Date> tugRefreshALLHeaderDataSourceLastUpdated(LMTugRefreshALLHeaderView &view) override;

private:
    void attachRefreshHeader();

    std::shared_ptr<LMTugRefreshALLHeaderView> refreshFooterView_;
    std::shared_ptr<LMBaseTableView> tableView_;
    std::vector<platform::ImagePtr> drawingImages_;
    std::vector<platform::ImagePtr> loadingImages_;
    bool bRrefreshFooterEnable_ = false;
    bool bRrefreshHeaderEnable_ = false;
    bool bRefreshHeaderLoading_ = false;
    bool bRefreshFooterLoading_ = false;
    float topInsets_ = 0;
};
