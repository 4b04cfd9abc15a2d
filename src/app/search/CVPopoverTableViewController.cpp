/*
 * Runs two kinds of pop-up list: an editable history and a plain drop list of strings. The base
 * history controller handles editing, clearing and row deletion on historyDatas_, and leaves the
 * count, the stored records and the reaction to a tap to initData, deleteRecord and
 * selectedCellAtIndexPath, which the search history supplies. The drop list is separate and sizes
 * its table to its rows. Choices go to a host held weakly in parent_, which must both answer the
 * selector and implement the host interface. Tables and outlets can be absent before loading and
 * after unloading, so they are tested before use.
 */
#include "app/search/CVPopoverTableViewController.h"

#include "app/account/HistoryData.h"
#include "framework/CV/CVProtoCenter.h"
#include "widgets/UIColor+CVUI.h"
#include "widgets/UIImage+CVUI.h"
#include "widgets/UIView+CVUI.h"
#include "widgets/UIView+x.h"
#include "platform/foundation/environment.h"

PLATFORM_DEFINE_CLASS(CVPopoverTableViewController, platform::ViewController)
PLATFORM_DEFINE_CLASS(SearchHistoryViewController, CVPopoverTableViewController)
PLATFORM_DEFINE_CLASS(DropListViewController, platform::ViewController)

using platform::Color;
using platform::IndexPath;
using platform::Rect;
using platform::Selector;
using platform::Value;

namespace {

bool popoverLandscape(int orientation) {
    return orientation == platform::InterfaceOrientationLandscapeLeft ||
           orientation == platform::InterfaceOrientationLandscapeRight;
}

// Gives null when no view has the tag or the view found is no label, so callers test the result
// and a cell from a different nib merely stays unfilled.
std::shared_ptr<platform::Label> popoverLabel(const std::shared_ptr<platform::View> &cell, int64_t tag) {
    return std::dynamic_pointer_cast<platform::Label>(cell->viewWithTag(tag));
}

std::string popoverCountText(size_t n) { return "共" + std::to_string(n) + "条记录"; }

} // namespace

// ---- the pop-over list ----

void CVPopoverTableViewController::registerPopoverMethods() {
    // The static initialiser runs once, at the first construction of this class or a subclass, and
    // later constructions skip it. It also enters the subclass's backgroundClicked: method.
    static const bool once = [] {
        platform::Class &c = CVPopoverTableViewController::staticClass();
        c.add("onEditBtnClick:", &CVPopoverTableViewController::onEditBtnClick);
        c.add("onClearBtnClick:", &CVPopoverTableViewController::onClearBtnClick);
        c.add("okButtonClicked:", &CVPopoverTableViewController::okButtonClicked);
        c.add("cancelButtonClicked:", &CVPopoverTableViewController::cancelButtonClicked);
        for (const char *sel : {"tableView:heightForRowAtIndexPath:", "tableView:didSelectRowAtIndexPath:",
                                "tableView:canEditRowAtIndexPath:", "tableView:commitEditingStyle:forRowAtIndexPath:"})
            c.declare(sel);
        // These strings are the outlet names by which the nib's views reach the members, so a
        // rename has to be made on both sides.
        c.outlet("titleLabel", &CVPopoverTableViewController::titleLabel_);
        c.outlet("tableView", &CVPopoverTableViewController::tableView_);
        c.outlet("editBtn", &CVPopoverTableViewController::editBtn_);
        c.outlet("clearBtn", &CVPopoverTableViewController::clearBtn_);
        c.outlet("editedView", &CVPopoverTableViewController::editedView_);
        c.outlet("confirmedView", &CVPopoverTableViewController::confirmedView_);
        SearchHistoryViewController::staticClass().add("backgroundClicked:", &SearchHistoryViewController::backgroundClicked);
        return true;
    }();
    (void)once;
}

// The nib name is fixed here, so subclasses share the same layout. Registering in the constructor
// puts the actions and outlets in place before viewDidLoad needs them.
CVPopoverTableViewController::CVPopoverTableViewController()
    : platform::ViewController(std::optional<std::string>("SearchHistoryView")) {
    registerPopoverMethods();
}

bool CVPopoverTableViewController::shouldAutorotateToInterfaceOrientation(int orientation) const {
    return popoverLandscape(orientation);
}

// By now the outlets are filled. The confirmation panel starts hidden, and initData comes last
// because it writes into the title and the table.
void CVPopoverTableViewController::viewDidLoad() {
    if (tableView_) {
        tableView_->setDataSource(shared_from_this());
        tableView_->setDelegate(shared_from_this());
    }
    if (confirmedView_) confirmedView_->setHidden(true);
    initData();
}

// Only the views are let go; historyDatas_ stays, so a view loaded again shows the same entries.
void CVPopoverTableViewController::viewDidUnload() {
    titleLabel_.reset();
    tableView_.reset();
    editBtn_.reset();
    clearBtn_.reset();
    editedView_.reset();
    confirmedView_.reset();
}

// Looks for a cell in three steps: a reused one, one from the nib, then a plain one, so the table
// gets a cell even when the nib yields none.
std::shared_ptr<platform::TableViewCell> CVPopoverTableViewController::configureCell(const IndexPath &path) {
    static const std::string kIdentifier = "history_cell";
    auto cell = tableView_ ? tableView_->dequeueReusableCellWithIdentifier(kIdentifier) : nullptr;
    if (!cell) {
        cell = std::dynamic_pointer_cast<platform::TableViewCell>(viewWithNib("HistoryCell", shared_from_this()));
        if (!cell) cell = std::make_shared<platform::TableViewCell>(platform::TableViewCellStyle::Default, kIdentifier);
        // Gives the nib's cell the identifier that the dequeue above asks for; under any other, it
        // would not be found again for reuse.
        cell->setReuseIdentifier(kIdentifier);
        cell->contentView()->setBackgroundColor(Color::clearColor());
    }
    // A negative row is raised to 0 before the conversion, since -1 as a size_t would be a huge
    // number. A row past the end, or an entry that is not HistoryData, returns the cell without
    // filling it.
    const size_t row = static_cast<size_t>(std::max<int64_t>(path.row, 0));
    auto entry = row < historyDatas_.size() ? historyDatas_[row].objectAs<HistoryData>() : nullptr;
    if (!entry) return cell;
    // Episode 3 of "A" reads "A 第3集"; an index of 0 or below leaves the name alone.
    if (auto name = popoverLabel(cell, 100))
        name->setText(entry->episodeIndex > 0 ? entry->name + " 第" + std::to_string(entry->episodeIndex) + "集"
                                              : entry->name);
    if (auto status = popoverLabel(cell, 101)) status->setText(entry->status);
    if (auto play = popoverLabel(cell, 102)) {
        // A finished title offers to play again, in red; an unfinished one offers to go on, in
        // green.
        play->setText(entry->finished ? "重新播放" : "继续观看");
        play->setTextColor(entry->finished ? Color::rgba(1, 0, 0, 1) : Color::rgba(0, 0.6f, 0, 1));
    }
    return cell;
}

void CVPopoverTableViewController::showEditButtonAsEdit() {
    if (!editBtn_) return;
    editBtn_->setTitle(std::string("编辑"), platform::kControlStateNormal);
    editBtn_->setBackgroundImage(cv_imageNamed("history_btn.png"), platform::kControlStateNormal);
}

// An empty list cannot enter editing. The table's state is read again after the toggle, so the
// button's text and picture follow what the table really does.
void CVPopoverTableViewController::onEditBtnClick(const Value &) {
    if (historyDatas_.empty() || !tableView_) return;
    tableView_->setEditing(!tableView_->isEditing(), true);
    if (tableView_->isEditing()) {
        if (editBtn_) {
            editBtn_->setTitle(std::string("完成"), platform::kControlStateNormal);
            editBtn_->setBackgroundImage(cv_imageNamed("history_confirm_clear_btn_normal.png"),
                                         platform::kControlStateNormal);
        }
    } else {
        showEditButtonAsEdit();
    }
}

// First of two steps: this only swaps the edit panel for the confirmation panel. Nothing is
// deleted until okButtonClicked, and cancelButtonClicked swaps the panels back.
void CVPopoverTableViewController::onClearBtnClick(const Value &) {
    if (historyDatas_.empty()) return;
    if (confirmedView_) confirmedView_->setHidden(false);
    if (editedView_) editedView_->setHidden(true);
}

void CVPopoverTableViewController::okButtonClicked(const Value &) {
    // The list is emptied before deleteRecord runs, because the search history's version counts
    // what is left and so shows 0. The steps after it bring back the edit panel, leave editing
    // mode and restore the button's first look.
    historyDatas_.clear();
    if (tableView_) tableView_->reloadData();
    deleteRecord(1, Value());
    if (confirmedView_) confirmedView_->setHidden(true);
    if (editedView_) editedView_->setHidden(false);
    if (tableView_) tableView_->setEditing(false, true);
    showEditButtonAsEdit();
}

void CVPopoverTableViewController::cancelButtonClicked(const Value &) {
    if (confirmedView_) confirmedView_->setHidden(true);
    if (editedView_) editedView_->setHidden(false);
}

void CVPopoverTableViewController::tableView_commitEditingStyle_forRowAtIndexPath(
    platform::TableView &table, platform::TableViewCellEditingStyle style, const IndexPath &path) {
    if (style != platform::TableViewCellEditingStyle::Delete) return;
    if (path.row < 0 || static_cast<size_t>(path.row) >= historyDatas_.size()) return;
    // Copied because deleteRecord still needs the entry after the erase.
    const Value entry = historyDatas_[static_cast<size_t>(path.row)];
    // The array must shrink before the table is told: a table view compares its row count with the
    // data source after a deletion. Deleting row 1 of 3 leaves 2 entries, and the title that
    // deleteRecord then writes says 2.
    historyDatas_.erase(historyDatas_.begin() + path.row);
    table.deleteRowsAtIndexPaths({path}, platform::TableViewRowAnimation::Fade);
    deleteRecord(0, entry);
}

void CVPopoverTableViewController::tableView_didSelectRowAtIndexPath(platform::TableView &, const IndexPath &path) {
    selectedCellAtIndexPath(path);
}

// ---- the search history pop-up ----

SearchHistoryViewController::SearchHistoryViewController() = default;

// Takes the new entries and, if there are some, drops the empty-list picture. The table is not
// reloaded and the title not rewritten here, so a caller changing a visible list has to see to
// both.
void SearchHistoryViewController::setHistoryDatas(const platform::Array &entries) {
    historyDatas_ = entries;
    if (!historyDatas_.empty() && backgroundImageView_) {
        backgroundImageView_->removeFromSuperview();
        backgroundImageView_.reset();
    }
}

// Made on first need and kept until entries arrive. It is centred in the list as sized at that
// moment: a list of 325 by 315 puts the 125 by 115 picture at (100, 100). Later size changes do
// not move it.
std::shared_ptr<platform::ImageView> SearchHistoryViewController::backgroundImageView() {
    if (!backgroundImageView_) {
        backgroundImageView_ = std::make_shared<platform::ImageView>(cv_imageNamed("search_history_background.png"));
        const platform::Size list = tableView_ ? tableView_->frame().size : platform::Size{0, 0};
        backgroundImageView_->setFrame(Rect{(list.width - 125) / 2, (list.height - 115) / 2, 125, 115});
    }
    return backgroundImageView_;
}

void SearchHistoryViewController::showCount() {
    if (titleLabel_) titleLabel_->setText(popoverCountText(historyDatas_.size()));
}

void SearchHistoryViewController::showEmptyPicture() {
    // Repeated calls add the same picture view, and adding a view to the parent it already has
    // does not duplicate it.
    if (tableView_) tableView_->addSubview(backgroundImageView());
}

void SearchHistoryViewController::initData() {
    showCount();
    if (historyDatas_.empty()) showEmptyPicture();
}

std::shared_ptr<platform::TableViewCell> SearchHistoryViewController::configureCell(const IndexPath &path) {
    static const std::string kIdentifier = "SearchHistoryTableViewCell";
    auto cell = tableView_ ? tableView_->dequeueReusableCellWithIdentifier(kIdentifier) : nullptr;
    if (!cell) {
        auto objects = platform::Bundle::main().loadNibNamed(kIdentifier, shared_from_this());
        // The last object of the nib is taken as the cell; if it is of another type the cast gives
        // null and the plain cell below steps in.
        if (!objects.empty()) cell = std::dynamic_pointer_cast<platform::TableViewCell>(objects.back());
        if (!cell) cell = std::make_shared<platform::TableViewCell>(platform::TableViewCellStyle::Default, kIdentifier);
        cell->setReuseIdentifier(kIdentifier);
        cell->contentView()->setBackgroundColor(Color::clearColor());
        cell->setSelectedBackgroundView(std::make_shared<platform::ImageView>(cv_imageNamed("search_item_select_bk")));
    }
    cell->setSelectionStyle(bEnableSelection_ ? platform::TableViewCellSelectionStyle::None
                                              : platform::TableViewCellSelectionStyle::Blue);
    const size_t row = static_cast<size_t>(std::max<int64_t>(path.row, 0));
    if (auto label = popoverLabel(cell, 100))
        if (row < historyDatas_.size()) label->setText(historyDatas_[row].stringValue());
    return cell;
}

// Expects historyDatas_ to be changed already, since the count and the empty picture are worked
// out from what remains. With all equal to 1 the whole stored history goes and entry is not used;
// other values delete just the given entry.
void SearchHistoryViewController::deleteRecord(int all, const Value &entry) {
    if (all == 1) {
        cv_protoCallGet(Selector("deleteSearchHistory"), Value());
        showCount();
        showEmptyPicture();
        if (tableView_) tableView_->reloadData();
        return;
    }
    cv_protoCallGet(Selector("deleteSearchHisotryById:"), entry);
    showCount();
    if (historyDatas_.empty()) showEmptyPicture();
}

// Passes the tap to the host's history button. If the host is gone, does not answer the selector
// or lacks the interface, nothing happens.
void SearchHistoryViewController::backgroundClicked(const Value &) {
    auto host = parent_.lock();
    if (!host || !host->respondsTo(Selector("searchHistoryButton:"))) return;
    if (auto h = std::dynamic_pointer_cast<SearchHistoryHost>(host)) h->searchHistoryButton(Value());
}

void SearchHistoryViewController::selectedCellAtIndexPath(const IndexPath &path) {
    // The host hears of the background tap first and of the chosen text second. The host and the
    // row are checked only after this call, so a host released or a list shortened by it is
    // noticed.
    backgroundClicked(Value());
    auto host = parent_.lock();
    if (!host || !host->respondsTo(Selector("selectedCellAtIndexPath:"))) return;
    if (path.row < 0 || static_cast<size_t>(path.row) >= historyDatas_.size()) return;
    if (auto h = std::dynamic_pointer_cast<SearchHistoryHost>(host))
        h->selectedCellAtIndexPath(historyDatas_[static_cast<size_t>(path.row)].stringValue());
}

// ---- the drop list ----

DropListViewController::DropListViewController() : platform::ViewController(std::optional<std::string>()) {
    // Registers the actions once, at the first construction. The constructor names no nib, as
    // loadView builds the view in code.
    static const bool once = [] {
        platform::Class &c = DropListViewController::staticClass();
        c.add("backgroundClickend:", &DropListViewController::backgroundClickend);
        for (const char *sel : {"tableView:heightForRowAtIndexPath:", "tableView:didSelectRowAtIndexPath:"})
            c.declare(sel);
        return true;
    }();
    (void)once;
}

bool DropListViewController::shouldAutorotateToInterfaceOrientation(int orientation) const {
    return popoverLandscape(orientation);
}

void DropListViewController::loadView() {
    auto v = std::make_shared<platform::View>(Rect{0, 0, 320, 260});
    v->setBackgroundColor(Color::clearColor());
    setView(v);
    // An existing table is kept and put into the new view. A new one starts with no height, which
    // setTableViewFrame sets from the rows.
    if (!tableView_) tableView_ = std::make_shared<platform::TableView>(Rect{0, 0, 320, 0});
    v->addSubview(tableView_);
}

void DropListViewController::viewDidLoad() {
    if (!tableView_) return;
    tableView_->setBackgroundColor(cv_colorByR(245, 245, 245, 0.7f));
    tableView_->setSeparatorStyle(platform::TableViewCellSeparatorStyle::None);
    tableView_->setDataSource(shared_from_this());
    tableView_->setDelegate(shared_from_this());
    // Rows may have been set before there was a table, when setListDataArray could only store
    // them; this gives the table its height for them.
    setTableViewFrame();
}

// Each showing starts from current rows at the top, moved there without animation so that no
// scrolling is seen.
void DropListViewController::viewWillAppear(bool) {
    if (!tableView_) return;
    tableView_->reloadData();
    cv_scrollToTopAnimated(tableView_.get(), false);
}

void DropListViewController::viewDidUnload() { tableView_.reset(); }

// Equal rows are not copied again, but the height, the reload and the return to the top still take
// place, so setting the same list also resets its scroll position. Without a table the rows are
// just stored.
void DropListViewController::setListDataArray(const std::vector<std::string> &rows) {
    if (rows != listDataArray_) listDataArray_ = rows;
    setTableViewFrame();
    if (!tableView_) return;
    tableView_->reloadData();
    tableView_->setContentOffset(platform::Point{0, 0}, false);
}

// Takes only the left edge and width from rect; top and height stay, as the height belongs to
// setTableViewFrame. A rect {40, 10, 200, 300} turns the frame {0, 0, 320, 0} into {40, 0, 200,
// 0}.
void DropListViewController::layoutTableView(const Rect &rect) {
    if (!tableView_) return;
    Rect f = tableView_->frame();
    f.origin.x = rect.origin.x;
    f.size.width = rect.size.width;
    tableView_->setFrame(f);
}

void DropListViewController::setTableViewFrame() {
    if (!tableView_) return;
    Rect f = tableView_->frame();
    const size_t n = listDataArray_.size();
    // No rows give height 0 and 3 rows give three row heights. From 5 rows on the height stays at
    // kFullHeight, and further rows are reached by scrolling.
    f.size.height = n < 5 ? kRowHeight * static_cast<platform::CGFloat>(n) : kFullHeight;
    tableView_->setFrame(f);
}

void DropListViewController::backgroundClickend(const Value &) {
    // Asking for view() would load it if it were not there yet, so the test keeps a dismissal from
    // building a view just to remove it. The controller and its rows remain for the next showing.
    if (isViewLoaded()) view()->removeFromSuperview();
}

std::shared_ptr<platform::TableViewCell> DropListViewController::tableView_cellForRowAtIndexPath(
    platform::TableView &table, const IndexPath &path) {
    static const std::string kIdentifier = "Cell";
    auto cell = table.dequeueReusableCellWithIdentifier(kIdentifier);
    // Fonts and colours are the same for all rows, so they are set once per cell, while the text
    // below is set every time.
    if (!cell) {
        cell = std::make_shared<platform::TableViewCell>(platform::TableViewCellStyle::Default, kIdentifier);
        cell->textLabel()->setFont(platform::Font::systemFont(14));
        cell->textLabel()->setTextColor(Color::rgba(0.33f, 0.33f, 0.33f, 1));
        cell->textLabel()->setBackgroundColor(Color::whiteColor());
        cell->setBackgroundColor(Color::whiteColor());
        cell->contentView()->setBackgroundColor(cv_colorByR(245, 245, 245, 0.3f));
        cell->setBackgroundView(nullptr);
        cell->setSelectionStyle(platform::TableViewCellSelectionStyle::Gray);
    }
    const size_t row = static_cast<size_t>(std::max<int64_t>(path.row, 0));
    // A row outside the list gets an empty text, so a reused cell does not keep the words of its
    // former row.
    cell->textLabel()->setText(row < listDataArray_.size() ? listDataArray_[row] : std::string());
    return cell;
}

// Sends the host the row's text, not its number, so two equal rows cannot be told apart by it. The
// list does not close itself here; that is left to the host.
void DropListViewController::tableView_didSelectRowAtIndexPath(platform::TableView &, const IndexPath &path) {
    auto host = parent_.lock();
    if (!host || !host->respondsTo(Selector("dropList:selectRowForTitle:"))) return;
    if (path.row < 0 || static_cast<size_t>(path.row) >= listDataArray_.size()) return;
    if (auto h = std::dynamic_pointer_cast<DropListHost>(host))
        h->dropList_selectRowForTitle(*this, listDataArray_[static_cast<size_t>(path.row)]);
}
