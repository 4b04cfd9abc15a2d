/*
 * Runs a table with an optional pull-down header and pull-up footer, acting as the delegate of
 * both and passing them the table's scroll events. The edges share one flag, bIsRefreshing_: a
 * trigger from either sets it, both read it as the answer to whether a reload is running, and
 * notifyRefreshFinished clears it. Until that call no scroll or end of drag reaches an edge.
 */
#include "widgets/TugTableViewController.h"

using namespace platform;

PLATFORM_DEFINE_CLASS(TugTableViewController, platform::TableViewController)

namespace {

void declareTugTableViewControllerMethods() {
    // The edges and their delegates work by declared selectors, so a method missing from this list
    // would not be called. The static's initializer runs once, however many controllers are made.
    static const bool once = [] {
        Class &cls = TugTableViewController::staticClass();
        for (const char *sel : {"tugRefreshTableHeaderDidTriggerRefresh:", "tugRefreshTableHeaderDataSourceIsLoading:",
                                "tugRefreshTableHeaderDataSourceLastUpdated:", "tugRefreshTableFooterDidTriggerRefresh:",
                                "tugRefreshTableFooterDataSourceIsLoading:", "tugRefreshTableFooterDataSourceLastUpdated:",
                                "scrollViewDidScroll:", "scrollViewDidEndDragging:willDecelerate:"})
            cls.declare(sel);
        return true;
    }();
    (void)once;
}

} // namespace

TugTableViewController::TugTableViewController(TableViewStyle style) : TableViewController(style) {
    declareTugTableViewControllerMethods();
}

TugTableViewController::~TugTableViewController() {
    // The table or a caller may hold an edge longer than this controller lives.
    if (updateHeaderView_) updateHeaderView_->setDelegate(nullptr);
    if (updateFooterView_) updateFooterView_->setDelegate(nullptr);
}

void TugTableViewController::setRefreshHeaderEnabled(bool enabled) {
    if (enabled == refreshHeaderEnabled_) return;
    refreshHeaderEnabled_ = enabled;
    if (enabled) {
        // The factory calls shared_from_this, so the header cannot be enabled from a constructor.
        updateHeaderView_ = TugRefreshTableHeaderView::createForTableViewCtrl(*this);
    } else if (updateHeaderView_) {
        // The table holds the header too, so resetting the member alone would leave it on screen.
        updateHeaderView_->removeFromSuperview();
        updateHeaderView_->setDelegate(nullptr);
        updateHeaderView_.reset();
    }
}

void TugTableViewController::setRefreshFooterEnabled(bool enabled) {
    if (enabled == refreshFooterEnabled_) return;
    refreshFooterEnabled_ = enabled;
    if (enabled) {
        auto table = tableView();
        const CGFloat b = table->bounds().size.height, f = table->frame().size.width;
        // The footer starts at the table's bounds height, say y 480; reloadTableView later moves
        // it to the end of the content. The table must exist here.
        updateFooterView_ = TugRefreshTableFooterView::initWithFrame(Rect{0, b, f, b});
        updateFooterView_->setDelegate(shared_from_this());
        table->addSubview(updateFooterView_);
        updateFooterView_->refreshLastUpdatedDate();
    } else if (updateFooterView_) {
        updateFooterView_->removeFromSuperview();
        updateFooterView_->setDelegate(nullptr);
        updateFooterView_.reset();
    }
}

void TugTableViewController::reloadTableView() {
    auto table = tableView();
    table->reloadData();
    if (refreshFooterEnabled_ && updateFooterView_) {
        Rect f = updateFooterView_->frame();
        // Read after reloadData, as the footer belongs below the new rows: content 1000 high puts
        // it at y 1000.
        f.origin.y = table->contentSize().height;
        updateFooterView_->setFrame(f);
    }
}

void TugTableViewController::notifyRefreshFinished() {
    // Cleared first, so that scroll events caused by the edges' inset animation are forwarded
    // again.
    bIsRefreshing_ = false;
    auto table = tableView();
    // An edge may let this controller go from its own call chain.
    auto keep = shared_from_this();
    // Both edges are finished, whichever one started the refresh and even if hidden. The local
    // copy keeps the edge alive if the member is reset during the call.
    if (auto header = updateHeaderView_) header->tugRefreshScrollViewDataSourceDidFinishedLoading(*table);
    if (auto footer = updateFooterView_) footer->tugRefreshScrollViewDataSourceDidFinishedLoading(*table);
}

void TugTableViewController::tugRefreshTableHeaderDidTriggerRefresh(TugRefreshTableHeaderView &) {
    bIsRefreshing_ = true;
}
bool TugTableViewController::tugRefreshTableHeaderDataSourceIsLoading(TugRefreshTableHeaderView &) {
    return bIsRefreshing_;
}
Date TugTableViewController::tugRefreshTableHeaderDataSourceLastUpdated(TugRefreshTableHeaderView &) {
    // The date line therefore shows the moment it was last rebuilt, as no time of an earlier
    // reload is stored here.
    return Date::now();
}
void TugTableViewController::tugRefreshTableFooterDidTriggerRefresh(TugRefreshTableFooterView &) {
    bIsRefreshing_ = true;
}
bool TugTableViewController::tugRefreshTableFooterDataSourceIsLoading(TugRefreshTableFooterView &) {
    return bIsRefreshing_;
}
Date TugTableViewController::tugRefreshTableFooterDataSourceLastUpdated(TugRefreshTableFooterView &) {
    return Date::now();
}

void TugTableViewController::scrollViewDidScroll(ScrollView &scrollView) {
    if (bIsRefreshing_) return;
    auto keep = shared_from_this();
    // A hidden edge is skipped, so it neither arms nor touches the insets.
    if (auto header = updateHeaderView_; header && !header->isHidden()) header->tugRefreshScrollViewDidScroll(scrollView);
    if (auto footer = updateFooterView_; footer && !footer->isHidden()) footer->tugRefreshScrollViewDidScroll(scrollView);
}

void TugTableViewController::scrollViewDidEndDragging_willDecelerate(ScrollView &scrollView, bool) {
    if (bIsRefreshing_) return;
    auto keep = shared_from_this();
    if (auto header = updateHeaderView_; header && !header->isHidden())
        header->tugRefreshScrollViewDidEndDragging(scrollView);
    // If the header has just started a refresh, the flag is already set and the footer, asking
    // whether loading is under way, does not start a second one.
    if (auto footer = updateFooterView_; footer && !footer->isHidden())
        footer->tugRefreshScrollViewDidEndDragging(scrollView);
}
