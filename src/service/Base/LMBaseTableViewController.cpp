/*
 * Runs a table screen with an optional pull-to-refresh header and an optional load-more footer. A
 * header pull arrives through the GifPullToRefresh handler and ends in refreshHeaderTriggered; a
 * footer pull is fed from the scroll callbacks, comes back through the footer's delegate call and
 * ends in refreshFooterTriggered. The matching completed methods end each loading state. The
 * footer view and the observer on the table's contentSize are created and removed together, so a
 * non-null refreshFooterView_ also means that the observer is registered.
 */
#include "service/Base/LMBaseTableViewController.h"

#include "platform/foundation/run_loop.h"
#include "service/Basic/LMDebug.h"
#include "service/TugRefresh/UIScrollView+GifPullToRefresh.h"

using namespace platform;

PLATFORM_DEFINE_CLASS(LMBaseTableViewController, LMBaseViewController)

namespace {
struct ControllerRegistration {
    ControllerRegistration() {
        for (const char *sel : {"scrollViewDidScroll:", "scrollViewDidEndDragging:willDecelerate:",
                                "tugRefreshALLHeaderDidTriggerRefresh:", "tugRefreshALLHeaderDataSourceIsLoading:",
                                "tugRefreshALLHeaderDataSourceLastUpdated:"})
            LMBaseTableViewController::staticClass().declare(sel);
    }
};
} // namespace

LMBaseTableViewController::LMBaseTableViewController() { static ControllerRegistration once; }

// Detaches everything that refers to this controller before letting go of the table, which others
// may still hold. The observer is removed by raw pointer, because shared_from_this no longer works
// during destruction.
LMBaseTableViewController::~LMBaseTableViewController() {
    if (tableView_) {
        GifPullToRefresh::removePullToRefreshView(*tableView_);
        if (refreshFooterView_) tableView_->removeObserver(this, "contentSize");
        tableView_->setDataSource(nullptr);
        tableView_->setDelegate(nullptr);
    }
    tableView_.reset();
    refreshFooterView_.reset();
}

void LMBaseTableViewController::viewDidLoad() {
    LMBaseViewController::viewDidLoad();
    auto self = std::static_pointer_cast<LMBaseTableViewController>(shared_from_this());
    // A table put in place earlier is kept and only wired up; otherwise one is made to fill the
    // view and follow its size.
    if (!tableView_) {
        tableView_ = std::make_shared<LMBaseTableView>(view()->bounds());
        tableView_->setAutoresizingMask(kAutoresizingFlexibleWidth | kAutoresizingFlexibleHeight);
        view()->addSubview(tableView_);
    }
    tableView_->setDataSource(self);
    tableView_->setDelegate(self);
    if (useRefreshHeader()) {
        attachRefreshHeader();
        // Lets a list shorter than the screen, or an empty one, still be pulled down.
        tableView_->setAlwaysBounceVertical(true);
    }
}

void LMBaseTableViewController::didReceiveMemoryWarning() { LMBaseViewController::didReceiveMemoryWarning(); }

// Does nothing without a table or when a header is already attached, so both viewDidLoad and the
// setter can call it. The image sets are handed over here, so they should be in place beforehand.
void LMBaseTableViewController::attachRefreshHeader() {
    if (!tableView_ || GifPullToRefresh::hasPullToRefreshView(*tableView_)) return;
    // The handler stays with the table, which this controller owns; a strong capture could make
    // the two keep each other alive.
    std::weak_ptr<LMBaseTableViewController> weak =
        std::static_pointer_cast<LMBaseTableViewController>(shared_from_this());
    GifPullToRefresh::addPullToRefreshWithDrawingImgs_andLoadingImgs_andActionHandler(
        tableView_, drawingImages_, loadingImages_, [weak] {
            if (auto self = weak.lock()) self->refershControlAction();
        });
}

// Before the table exists only the flag changes.
void LMBaseTableViewController::setBRrefreshHeaderEnable(bool enable) {
    bRrefreshHeaderEnable_ = enable;
    if (enable) attachRefreshHeader();
    else if (tableView_ && GifPullToRefresh::hasPullToRefreshView(*tableView_))
        GifPullToRefresh::removePullToRefreshView(*tableView_);
}

// Needs the table: called earlier, it stores the flag and builds no footer. Repeating the same
// value changes nothing, as the footer's presence is checked along with the flag.
void LMBaseTableViewController::setBRrefreshFooterEnable(bool enable) {
    bRrefreshFooterEnable_ = enable;
    if (!tableView_) return;
    if (enable && !refreshFooterView_) {
        refreshFooterView_ = LMTugRefreshALLHeaderView::initWithScrollView_orientation_scroolViewContentInset(
            tableView_, LMTugEdgeBottom, {topInsets_, 0, 0, 0});
        refreshFooterView_->setDelegate(shared_from_this());
        std::weak_ptr<LMBaseTableViewController> weak =
            std::static_pointer_cast<LMBaseTableViewController>(shared_from_this());
        // The footer belongs below the last row, so it has to be repositioned whenever the content
        // grows or shrinks.
        tableView_->addObserver(shared_from_this(), "contentSize", [weak](const std::string &, const Value &) {
            auto self = weak.lock();
            if (!self) return;
            LM_DEBUG_LINE();
            self->resetFrameForFooterView();
        });
    } else if (!enable && refreshFooterView_) {
        refreshFooterView_->removeFromSuperview();
        refreshFooterView_.reset();
        tableView_->removeObserver(this, "contentSize");
    }
}

bool LMBaseTableViewController::bRefreshHeaderLoading() const {
    return tableView_ && GifPullToRefresh::isRefreshing(*tableView_);
}

// Reads the footer's own state, so there is no separate flag to keep in step; without a footer the
// answer is false.
bool LMBaseTableViewController::bRefreshFooterLoading() const {
    return refreshFooterView_ && refreshFooterView_->state() == LMTugStateLoading;
}

void LMBaseTableViewController::refreshHeaderCompleted() {
    if (tableView_) GifPullToRefresh::didFinishPullToRefresh(*tableView_);
}

void LMBaseTableViewController::refreshFooterCompleted() {
    std::weak_ptr<LMBaseTableViewController> weak =
        std::static_pointer_cast<LMBaseTableViewController>(shared_from_this());
    // Ends the loading state a tenth of a second later on the main run loop. Controller, footer
    // and table are checked again when the timer fires, since the footer may have been switched
    // off in between.
    RunLoop::main().addTimer(seconds(0.1), false, [weak] {
        auto self = weak.lock();
        if (self && self->refreshFooterView_ && self->tableView_)
            self->refreshFooterView_->tugRefreshScrollViewDataSourceDidFinishedLoading(*self->tableView_);
    });
}

void LMBaseTableViewController::forceRefresh() {
    if (tableView_) GifPullToRefresh::beginRefreshing(*tableView_);
}

// Use this instead of reloading the table directly, so that the footer is positioned again right
// after the reload.
void LMBaseTableViewController::reloadTableViewData() {
    if (!tableView_) return;
    tableView_->reloadData();
    if (refreshFooterView_) resetFrameForFooterView();
}

void LMBaseTableViewController::resetFrameForFooterView() {
    if (refreshFooterView_) refreshFooterView_->adjustPosition();
}

void LMBaseTableViewController::refershControlAction() { refreshHeaderTriggered(); }

int64_t LMBaseTableViewController::tableView_numberOfRowsInSection(TableView &, int64_t) { return 0; }

// With the base's zero rows there is no cell to supply. A subclass that returns a row count has to
// override this as well.
std::shared_ptr<TableViewCell> LMBaseTableViewController::tableView_cellForRowAtIndexPath(TableView &, const IndexPath &) {
    return nullptr;
}

void LMBaseTableViewController::scrollViewDidScroll(ScrollView &scrollView) {
    if (!tableView_ || !refreshFooterView_) return;
    // While rows are being edited the footer is hidden and gets no scroll updates; the first
    // scroll after editing shows it again.
    if (tableView_->isEditing()) {
        refreshFooterView_->setHidden(true);
        return;
    }
    refreshFooterView_->setHidden(false);
    refreshFooterView_->tugRefreshScrollViewDidScroll(scrollView);
}

void LMBaseTableViewController::scrollViewDidEndDragging_willDecelerate(ScrollView &scrollView, bool) {
    // Releases during editing are not passed on, so the hidden footer cannot start a load.
    if (!tableView_ || tableView_->isEditing() || !refreshFooterView_) return;
    refreshFooterView_->tugRefreshScrollViewDidEndDragging(scrollView);
}

void LMBaseTableViewController::tugRefreshALLHeaderDidTriggerRefresh(LMTugRefreshALLHeaderView &) {
    LM_DEBUG_LINE();
    refreshFooterTriggered();
}

// Answers from the state of the view that asks, the same state that bRefreshFooterLoading reads.
bool LMBaseTableViewController::tugRefreshALLHeaderDataSourceIsLoading(LMTugRefreshALLHeaderView &view) {
    return view.state() == LMTugStateLoading;
}

std::optional<Date> LMBaseTableViewController::tugRefreshALLHeaderDataSourceLastUpdated(LMTugRefreshALLHeaderView &) {
    return Date::now();
}
