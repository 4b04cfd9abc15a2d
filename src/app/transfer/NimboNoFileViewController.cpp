/*
 * Fills the screen with a one-cell grid and turns a pull on it into a request to the delegate. The
 * grid reports each head state, showState draws it, and state 2 alone goes on to ask for the list
 * and to schedule stopLoading. The nimbo_refresh functions keep no state of their own and work on
 * the view they are given, so the cloud page's grid uses them too.
 */
#include "app/transfer/NimboNoFileViewController.h"

#include "logic/ReportManager.h"
#include "platform/foundation/perform.h"
#include "platform/ui/activity_indicator_view.h"
#include "platform/ui/label.h"
#include "widgets/UIView+x.h"

PLATFORM_DEFINE_CLASS(NimboNoFileViewController, platform::ViewController)

using platform::Selector;
using platform::Value;

namespace {
constexpr int kNoFilePageType = 4;
constexpr int64_t kNoFileArrowTag = 100, kNoFileLabelTag = 101, kNoFileIndicatorTag = 102;
constexpr double kNoFileStopLoadingAfter = 2.0;
} // namespace

namespace nimbo_refresh {

// Returns null when the layout gives no view, and the callers then leave the grid's head as it is.
// A missing indicator or label is skipped.
platform::ViewPtr makeHeader(const platform::ObjectPtr &owner, const std::string &text) {
    platform::ViewPtr header = viewWithNib("RefreshHeader", owner);
    if (!header) return nullptr;
    if (auto indicator = header->viewWithTag(kNoFileIndicatorTag)) indicator->setHidden(true);
    if (auto label = std::dynamic_pointer_cast<platform::Label>(header->viewWithTag(kNoFileLabelTag))) {
        label->setText(text);
        label->setTextColor(platform::Color::rgba(0.2f, 0.2f, 0.2f, 1));
    }
    return header;
}

// The result depends on the state alone. Even with no head view, state 2 returns true, so the
// refresh itself still runs.
bool showState(const platform::ViewPtr &header, int64_t state) {
    if (!header) return state == 2;
    header->setHidden(false);
    auto label = std::dynamic_pointer_cast<platform::Label>(header->viewWithTag(kNoFileLabelTag));
    platform::ViewPtr arrow = header->viewWithTag(kNoFileArrowTag);
    auto indicator = std::dynamic_pointer_cast<platform::ActivityIndicatorView>(header->viewWithTag(kNoFileIndicatorTag));
    // Undoes what the other two states did: the label and arrow that state 2 hid come back, and
    // the half turn of state 1 is animated back to upright.
    if (state == 0) {
        if (label) {
            label->setText("下拉进行刷新");
            label->setHidden(false);
        }
        if (indicator) {
            indicator->stopAnimating();
            indicator->setHidden(true);
        }
        if (arrow) {
            arrow->setHidden(false);
            platform::View::animateWithDuration(0.2, [arrow] { arrow->setTransform(platform::AffineTransform::identity()); });
        }
    } else if (state == 1) {
        if (label) label->setText("释放刷新列表");
        if (arrow)
            platform::View::animateWithDuration(
                0.2, [arrow] { arrow->setTransform(platform::AffineTransform::rotation(3.1415927)); });
    } else if (state == 2) {
        if (label) label->setText("正在刷新");
        if (indicator) indicator->startAnimating();
        if (indicator) indicator->setHidden(true);
        if (label) label->setHidden(true);
        if (arrow) arrow->setHidden(true);
    }
    return state == 2;
}

} // namespace nimbo_refresh

NimboNoFileViewController::NimboNoFileViewController(std::optional<std::string> nibName)
    : ViewController(std::move(nibName)) {
    // Runs for the first instance only; the outlet and selector belong to the class, not to one
    // page.
    static const bool once = [] {
        platform::Class &c = staticClass();
        c.outlet("gridView", &NimboNoFileViewController::gridView);
        c.add("stopLoading", &NimboNoFileViewController::stopLoading);
        c.declareConformance("CVRefreshGridViewDelegate");
        return true;
    }();
    (void)once;
}

NimboNoFileViewController::~NimboNoFileViewController() {
    // Unhooks the grid first, since another owner may still hold it and it must not call a
    // destroyed page. The cancel below then drops a stopLoading that is still waiting out its
    // delay.
    if (gridView) {
        gridView->setGridDataSource(nullptr);
        gridView->setGridDelegate(nullptr);
    }
    platform::cancelPreviousPerformRequests(this);
}

void NimboNoFileViewController::viewDidLoad() {
    ViewController::viewDidLoad();
    auto me = std::static_pointer_cast<NimboNoFileViewController>(shared_from_this());
    if (gridView) {
        // The grid needs both roles: the delegate hears the pull states, the data source supplies
        // the single cell.
        gridView->setGridDelegate(me);
        gridView->setGridDataSource(me);
        gridView->setRefreshFooterEnabled(false);
        gridView->setRefreshHeaderEnabled(true);
        gridView->setFrozenWhenRefreshing(true);
        if (platform::ViewPtr header = nimbo_refresh::makeHeader(me, "下拉进行刷新")) {
            gridView->setRefreshHeader(header);
            gridView->relayoutRefreshParts();
        }
        gridView->reloadData();
    }
    ReportManager::sharedInstance()->reportPV(kNoFilePageType, Value(platform::Array{Value("nimbo_NoFile")}), Value());
}

bool NimboNoFileViewController::shouldAutorotateToInterfaceOrientation(int orientation) const {
    return orientation == platform::InterfaceOrientationLandscapeLeft ||
           orientation == platform::InterfaceOrientationLandscapeRight;
}

platform::ViewPtr NimboNoFileViewController::gridView_cellForRow_columns_reused(platform::TableView &, int64_t, int64_t,
                                                                               const platform::ViewPtr &reused) {
    // The cell shows nothing that changes, so a reused one goes back untouched.
    if (reused) return reused;
    if (platform::ViewPtr cell = viewWithNib("NimboNoFileScroll", nullptr)) return cell;
    // A blank view of the size given by cellSizeInGridView, so the grid gets a cell even if the
    // layout fails to load.
    return std::make_shared<platform::View>(platform::Rect{0, 0, 1024, 600});
}

void NimboNoFileViewController::gridView_refreshStateDidChangedOnHeader(CVRefreshGridView &grid, int64_t state) {
    refreshStateDidChangedOnHeader_state(grid.refreshHeader(), state);
}

void NimboNoFileViewController::refreshStateDidChangedOnHeader_state(const platform::ViewPtr &header, int64_t state) {
    if (!nimbo_refresh::showState(header, state)) return;
    // The refresh makes the cloud page take this page's view off the screen, so the object is held
    // until the method ends.
    const auto keep = shared_from_this();
    refreshCurrentFileList();
    // The head closes after 2 seconds whether or not the list has arrived; the answer goes to the
    // cloud page, not here.
    platform::performAfterDelay(keep, Selector("stopLoading"), Value(), kNoFileStopLoadingAfter);
}

void NimboNoFileViewController::refreshCurrentFileList() {
    // If the cloud page is gone the lock fails and nothing is requested.
    if (auto d = delegate.lock()) d->refreshCurrentFileList();
}

void NimboNoFileViewController::stopLoading() {
    if (!gridView) return;
    gridView->setRefreshOnHeader(false);
    gridView->setRefreshOnFooter(false);
    if (auto header = gridView->refreshHeader()) header->setHidden(true);
}
