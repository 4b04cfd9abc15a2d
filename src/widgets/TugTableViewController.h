// A table controller that can put the pull-down header above its table and
// the pull-up footer below it. It is the delegate of both, forwards its
// table's scroll events to them and keeps one refreshing flag for the two:
// a trigger from either sets it, and a subclass that has reloaded sends
// notifyRefreshFinished. Nothing is forwarded while refreshing, so a
// loading edge keeps the inset it got when triggered. Landscape only.
#pragma once

#include <memory>

#include "platform/ui/table_view.h"
#include "widgets/TugRefreshTableFooterView.h"
#include "widgets/TugRefreshTableHeaderView.h"

class TugTableViewController : public platform::TableViewController,
                               public TugRefreshTableHeaderDelegate,
                               public TugRefreshTableFooterDelegate {
    PLATFORM_DECLARE_CLASS(TugTableViewController)
public:
    explicit TugTableViewController(platform::TableViewStyle style = platform::TableViewStyle::Plain);
    ~TugTableViewController() override;

    bool isRefreshing() const { return bIsRefreshing_; }
    bool refreshHeaderEnabled() const { return refreshHeaderEnabled_; }
    bool refreshFooterEnabled() const { return refreshFooterEnabled_; }
    // A new value creates the header at (0, -B, F, B) (B the table's bounds
    // height, F its frame width) with this controller as its delegate, in the
    // table, its date line built; or removes it, clears its delegate and
    // lets it go. The same value again does nothing.
    void setRefreshHeaderEnabled(bool enabled);
    // The same for the footer, at (0, B, F, B) until the next reloadTableView.
    void setRefreshFooterEnabled(bool enabled);
    // The header or footer while enabled, else nullptr.
    const std::shared_ptr<TugRefreshTableHeaderView> &updateHeaderView() const { return updateHeaderView_; }
    const std::shared_ptr<TugRefreshTableFooterView> &updateFooterView() const { return updateFooterView_; }

    // Reloads the table and moves the footer to y = the content height.
    void reloadTableView();
    // Clears the flag, then ends the loading of the header and the footer.
    void notifyRefreshFinished();
    // A hook for subclasses; does nothing here.
    virtual void startLoadingAnimating() {}

    // ---- the header's and the footer's delegate ----
    void tugRefreshTableHeaderDidTriggerRefresh(TugRefreshTableHeaderView &header) override;
    bool tugRefreshTableHeaderDataSourceIsLoading(TugRefreshTableHeaderView &header) override;
    platform::Date tugRefreshTableHeaderDataSourceLastUpdated(TugRefreshTableHeaderView &header) override;
    void tugRefreshTableFooterDidTriggerRefresh(TugRefreshTableFooterView &footer) override;
    bool tugRefreshTableFooterDataSourceIsLoading(TugRefreshTableFooterView &footer) override;
    platform::Date tugRefreshTableFooterDataSourceLastUpdated(TugRefreshTableFooterView &footer) override;

    // ---- the table's delegate: forwarded to the header, then the footer,
    // each unless hidden, and only while not refreshing ----
    void scrollViewDidScroll(platform::ScrollView &scrollView) override;
    void scrollViewDidEndDragging_willDecelerate(platform::ScrollView &scrollView, bool decelerate) override;

private:
    bool bIsRefreshing_ = false;
    bool refreshHeaderEnabled_ = false, refreshFooterEnabled_ = false;
    std::shared_ptr<TugRefreshTableHeaderView> updateHeaderView_;
    std::shared_ptr<TugRefreshTableFooterView> updateFooterView_;
};
