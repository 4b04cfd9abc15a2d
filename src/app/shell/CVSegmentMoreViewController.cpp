/*
 * Feeds a table with channel titles and passes row picks and taps beside it to a weakly held
 * delegate. It acts on neither itself: a pick leaves selectIndex_ as it is, and a tap only asks
 * for dismissal. The selection mark is moved from outside through setSelectIndex, which works with
 * or without a loaded table.
 */
#include "app/shell/CVSegmentMoreViewController.h"

#include "app/shell/CVMoreSegmentedControl.h"
#include "app/shell/CVSegmentTableViewController.h"
#include "widgets/UIView+x.h"

PLATFORM_DEFINE_CLASS(CVSegmentMoreViewController, platform::ViewController)

using platform::IndexPath;
using platform::TableView;
using platform::TableViewCell;

namespace {

void registerSegmentMoreMethods() {
    static const bool once = [] {
        platform::Class &c = CVSegmentMoreViewController::staticClass();
        c.add("OnTapViewTapped:", &CVSegmentMoreViewController::OnTapViewTapped);
        // Declared by name only, with no function attached; the code for it is the
        // TableViewDelegate override below.
        c.declare("tableView:didSelectRowAtIndexPath:");
        return true;
    }();
    (void)once;
}

} // namespace

// The list starts with the default entries, so the table has titles even if setSubtitlesArray is
// not called.
CVSegmentMoreViewController::CVSegmentMoreViewController(std::optional<std::string> nibName)
    : platform::ViewController(std::move(nibName)), subtitlesArray_(cvSegmentListDefaultEntries()) {
    static const bool outlets = [] {
        platform::Class &c = staticClass();
        c.outlet("tableView", &CVSegmentMoreViewController::tableView_);
        c.outlet("tapView", &CVSegmentMoreViewController::tapView_);
        return true;
    }();
    (void)outlets;
    registerSegmentMoreMethods();
}

void CVSegmentMoreViewController::viewDidLoad() {
    platform::ViewController::viewDidLoad();
    auto self = shared_from_this();
    // Both views are outlets and may be missing from the layout file, so each is checked before
    // use.
    if (tableView_) {
        tableView_->setDataSource(self);
        tableView_->setDelegate(self);
        tableView_->setBackgroundColor(platform::Color::clearColor());
        tableView_->setSeparatorColor(platform::Color::clearColor());
        tableView_->setIndicatorStyle(platform::ScrollViewIndicatorStyle::White);
    }
    if (tapView_) addTapGestureRecognizer(*tapView_, self, platform::Selector("OnTapViewTapped:"));
}

// The table's background view is taken off while the table can still be reached. Once the outlets
// are let go, setSelectIndex only stores its row.
void CVSegmentMoreViewController::viewDidUnload() {
    platform::ViewController::viewDidUnload();
    if (tableView_) tableView_->setBackgroundView(nullptr);
    tableView_.reset();
    tapView_.reset();
}

bool CVSegmentMoreViewController::shouldAutorotateToInterfaceOrientation(int orientation) const {
    return orientation == platform::InterfaceOrientationLandscapeLeft ||
           orientation == platform::InterfaceOrientationLandscapeRight;
}

int64_t CVSegmentMoreViewController::tableView_numberOfRowsInSection(TableView &, int64_t) {
    return static_cast<int64_t>(subtitlesArray_.size());
}

std::shared_ptr<TableViewCell> CVSegmentMoreViewController::tableView_cellForRowAtIndexPath(TableView &table,
                                                                                           const IndexPath &path) {
    const size_t row = static_cast<size_t>(path.row);
    // A row past the end gives a cell with an empty title. This covers a list that was replaced by
    // a shorter one after the table took its row count.
    return cvSegmentListCell(table, row < subtitlesArray_.size() ? subtitlesArray_[row] : std::string(),
                             platform::Color::whiteColor());
}

void CVSegmentMoreViewController::tableView_didSelectRowAtIndexPath(TableView &, const IndexPath &path) {
    // Only the row counts, as the section is ignored throughout.
    const int32_t row = static_cast<int32_t>(path.row);
    platform::tell<CVSegmentTableViewDelegate>(delegate_, platform::Selector("tableView:selectRow:"),
                                               [&](CVSegmentTableViewDelegate &d) { d.tableView_selectRow(*this, row); });
}

void CVSegmentMoreViewController::OnTapViewTapped(const platform::Value &) {
    platform::tell<CVSegmentTableViewDelegate>(delegate_, platform::Selector("tableViewControllerDidDismissPopover:"),
                                               [&](CVSegmentTableViewDelegate &d) {
                                                   d.tableViewControllerDidDismissPopover(*this);
                                               });
}

// Takes the old mark off before setting the new one. Going from 2 to 5 deselects row 2, then
// selects row 5 and scrolls it to the top; going to -1 only deselects. The same row again returns
// at once, without scrolling.
void CVSegmentMoreViewController::setSelectIndex(int32_t row) {
    if (row == selectIndex_) return;
    const int32_t old = selectIndex_;
    // Stored before the table check, so selectIndex() is right even while no table is loaded.
    selectIndex_ = row;
    if (!tableView_) return;
    if (old >= 0) {
        const IndexPath p = IndexPath::forRow(old, 0);
        // The table may have no cell for a row that is scrolled out of sight, hence the check.
        // Deselecting goes by index path and needs no cell.
        if (auto cell = tableView_->cellForRowAtIndexPath(p)) cell->setAccessoryType(platform::TableViewCellAccessoryType::None);
        tableView_->deselectRowAtIndexPath(p, false);
    }
    if (row >= 0) {
        const IndexPath p = IndexPath::forRow(row, 0);
        if (auto cell = tableView_->cellForRowAtIndexPath(p)) cell->setAccessoryType(platform::TableViewCellAccessoryType::None);
        tableView_->selectRowAtIndexPath(p, false, platform::TableViewScrollPosition::Top);
    }
}
