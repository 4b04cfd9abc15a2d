/*
 * Shows a long list of rows by keeping cells only for those in view, and lets the user select rows
 * and swipe or tap to delete them. computeGeometry asks the data source and delegate for counts
 * and heights and stores row positions; tile then compares these with the scrolled bounds, queues
 * cells that left and fetches cells for rows that entered. Both depend on geometryValid_: a change
 * to counts or heights must pass through computeGeometry before tile can place rows correctly.
 * Touches, selection and deletion find their cells through visible_, the map from index path to
 * placed cell.
 */
#include "platform/ui/table_view.h"

#include <algorithm>
#include <mutex>

#include "platform/foundation/environment.h"
#include "platform/foundation/log.h"
#include "platform/ui/layout_file.h"

namespace platform {

PLATFORM_DEFINE_CLASS_NAMED(TableViewCell, "UITableViewCell", View)
PLATFORM_DEFINE_CLASS_NAMED(TableView, "UITableView", ScrollView)
PLATFORM_DEFINE_CLASS_NAMED(TableViewController, "UITableViewController", ViewController)

namespace {

// Messages that a data source or delegate may leave out, so they are looked up by selector before
// use. The row count and the cell for a row are not listed here because they are called directly
// and a data source must provide them.
const Selector kNumberOfSections("numberOfSectionsInTableView:");
const Selector kTitleForHeader("tableView:titleForHeaderInSection:");
const Selector kCanEdit("tableView:canEditRowAtIndexPath:");
const Selector kCommitEditing("tableView:commitEditingStyle:forRowAtIndexPath:");
const Selector kHeightForRow("tableView:heightForRowAtIndexPath:");
const Selector kHeightForHeader("tableView:heightForHeaderInSection:");
const Selector kViewForHeader("tableView:viewForHeaderInSection:");
const Selector kWillDisplay("tableView:willDisplayCell:forRowAtIndexPath:");
const Selector kWillSelect("tableView:willSelectRowAtIndexPath:");
const Selector kDidSelect("tableView:didSelectRowAtIndexPath:");
const Selector kWillDeselect("tableView:willDeselectRowAtIndexPath:");
const Selector kDidDeselect("tableView:didDeselectRowAtIndexPath:");
const Selector kEditingStyle("tableView:editingStyleForRowAtIndexPath:");
const Selector kDeleteTitle("tableView:titleForDeleteConfirmationButtonForRowAtIndexPath:");

// Fixed numbers of the cell's parts.
constexpr CGFloat kEditControlWidth = 38;
constexpr CGFloat kAccessoryWidth = 30;
constexpr CGFloat kConfirmButtonWidth = 82;
constexpr CGFloat kSeparatorInset = 15;
constexpr double kRowAnimationDuration = 0.3;

// Every style but Gray gets the blue, even None; showSelection keeps None from being seen.
Color selectionColor(TableViewCellSelectionStyle s) {
    return s == TableViewCellSelectionStyle::Gray ? Color::white(0.85f) : Color::rgba(0, 0.478f, 1);
}

} // namespace

// ---- cells -------------------------------------------------------------------------------------

TableViewCell::TableViewCell() : View(Rect{0, 0, 320, 44}) {}

TableViewCell::TableViewCell(TableViewCellStyle style, std::string reuseIdentifier)
    : View(Rect{0, 0, 320, 44}), style_(style), reuseIdentifier_(std::move(reuseIdentifier)) {}

std::shared_ptr<TableViewCell> TableViewCell::make(TableViewCellStyle style, const std::string &reuseIdentifier) {
    return std::make_shared<TableViewCell>(style, reuseIdentifier);
}

// The content view is made on first use, so a subclass that draws everything itself need not carry
// one.
std::shared_ptr<View> TableViewCell::contentView() {
    if (!contentView_) {
        contentView_ = std::make_shared<View>(bounds());
        contentView_->setBackgroundColor(std::nullopt);
        // The content view must lie above the background and the selection fill. With both in
        // place the index is 2, with one it is 1, and with none it goes to the bottom.
        size_t index = 0;
        if (backgroundView_ && backgroundView_->superview().get() == this) ++index;
        if (selectionFill_ && selectionFill_->superview().get() == this) ++index;
        insertSubview(contentView_, index);
        setNeedsLayout();
    }
    return contentView_;
}

std::shared_ptr<Label> TableViewCell::textLabel() {
    if (!textLabel_) {
        textLabel_ = std::make_shared<Label>();
        // With no background of its own, the label lets the selection behind the content show
        // through.
        textLabel_->setBackgroundColor(std::nullopt);
        textLabel_->setFont(Font::boldSystemFont(18));
        contentView()->addSubview(textLabel_);
        setNeedsLayout();
    }
    return textLabel_;
}

std::shared_ptr<Label> TableViewCell::detailTextLabel() {
    // The default style has no second label, so callers must be ready for null.
    if (style_ == TableViewCellStyle::Default) return nullptr;
    if (!detailTextLabel_) {
        detailTextLabel_ = std::make_shared<Label>();
        detailTextLabel_->setBackgroundColor(std::nullopt);
        detailTextLabel_->setFont(Font::systemFont(14));
        detailTextLabel_->setTextColor(Color::white(0.5f));
        contentView()->addSubview(detailTextLabel_);
        setNeedsLayout();
    }
    return detailTextLabel_;
}

std::shared_ptr<ImageView> TableViewCell::imageView() {
    if (!imageView_) {
        imageView_ = std::make_shared<ImageView>();
        // The image goes to the bottom of the content view, so labels made earlier stay above it.
        contentView()->insertSubview(imageView_, 0);
        setNeedsLayout();
    }
    return imageView_;
}

void TableViewCell::setBackgroundView(const std::shared_ptr<View> &v) {
    // The old view is removed only while it is still a child of this cell; it may have been given
    // to another parent since, and must not be pulled out of there.
    if (backgroundView_ && backgroundView_->superview().get() == this) backgroundView_->removeFromSuperview();
    backgroundView_ = v;
    if (v) insertSubview(v, 0);
    setNeedsLayout();
}

// The new view is not inserted here. showSelection decides whether it belongs in the cell now and
// also takes out the plain fill it replaces.
void TableViewCell::setSelectedBackgroundView(const std::shared_ptr<View> &v) {
    if (selectedBackgroundView_ && selectedBackgroundView_->superview().get() == this)
        selectedBackgroundView_->removeFromSuperview();
    selectedBackgroundView_ = v;
    showSelection();
}

void TableViewCell::setAccessoryType(TableViewCellAccessoryType t) {
    accessoryType_ = t;
    setNeedsLayout();
}

void TableViewCell::setAccessoryView(const std::shared_ptr<View> &v) {
    // As with the background, an accessory that has moved to another parent is left where it is.
    if (accessoryView_ && accessoryView_->superview().get() == this) accessoryView_->removeFromSuperview();
    accessoryView_ = v;
    if (v) addSubview(v);
    setNeedsLayout();
}

// The animation flag is not used; the change shows at once.
void TableViewCell::setSelected(bool selected, bool) {
    selected_ = selected;
    showSelection();
}

void TableViewCell::setHighlighted(bool highlighted, bool) {
    highlighted_ = highlighted;
    showSelection();
}

// The selection shows behind the content: the selected-background view, or
// a fill of the style's colour; nothing for the style none.
void TableViewCell::showSelection() {
    // Either flag is enough, so a cell that is both highlighted and selected keeps its look when
    // one of the two is cleared.
    const bool on = (selected_ || highlighted_) && selectionStyle_ != TableViewCellSelectionStyle::None;
    std::shared_ptr<View> shown = selectedBackgroundView_;
    if (!shown) {
        if (!selectionFill_) selectionFill_ = std::make_shared<View>(bounds());
        selectionFill_->setBackgroundColor(selectionColor(selectionStyle_));
        shown = selectionFill_;
    }
    // Only one of the two views may show. This removes the fill after a selected-background view
    // was set, and does nothing for a null entry or one that is not in the cell.
    for (const auto &v : {selectedBackgroundView_, selectionFill_})
        if (v && v != shown && v->superview().get() == this) v->removeFromSuperview();
    if (!on) {
        if (shown->superview().get() == this) shown->removeFromSuperview();
        return;
    }
    if (shown->superview().get() != this) {
        // The selection goes just above the background view, at index 1, or at the bottom when
        // there is no background.
        const size_t index = backgroundView_ && backgroundView_->superview().get() == this ? 1 : 0;
        insertSubview(shown, index);
    }
    shown->setFrame(bounds());
}

// Entering editing makes no edit control here: tile adds one, because only the table can ask
// whether the row may be deleted. Leaving editing drops both the control and an open delete
// button, so neither takes up room in the next layout.
void TableViewCell::setEditing(bool editing, bool) {
    if (editing_ == editing) return;
    editing_ = editing;
    if (!editing) {
        hideDeleteConfirmation();
        if (editControl_) editControl_->removeFromSuperview();
        editControl_.reset();
    }
    setNeedsLayout();
}

// Empty hook for subclasses, called by the table when a cell comes out of its reuse queue and
// before the data source fills it again.
void TableViewCell::prepareForReuse() {}

void TableViewCell::setSeparator(TableViewCellSeparatorStyle style, const std::optional<Color> &color) {
    if (style == TableViewCellSeparatorStyle::None) {
        if (separator_) separator_->removeFromSuperview();
        // The pointer is cleared as well as the view removed, since layoutSubviews takes one point
        // off the content height whenever separator_ is set.
        separator_.reset();
        return;
    }
    if (!separator_) {
        separator_ = std::make_shared<View>();
        addSubview(separator_);
    }
    separator_->setBackgroundColor(color ? *color : Color::white(0.88f));
    setNeedsLayout();
}

// The button's target is the table, not the cell, because only the table knows the row's path and
// the data source. The action name is bound to its method in installSwipe. Calling this again
// while the button is up only changes its title.
void TableViewCell::showDeleteConfirmation(const std::string &title, TableView &table) {
    if (!confirmButton_) {
        confirmButton_ = Button::buttonWithType(ButtonType::Custom);
        confirmButton_->setBackgroundColor(Color::rgba(0.9f, 0.1f, 0.1f));
        confirmButton_->addTarget(table.shared_from_this(), Selector("confirmDeleteTapped:"), kControlEventTouchUpInside);
        addSubview(confirmButton_);
    }
    confirmButton_->setTitle(title, kControlStateNormal);
    setNeedsLayout();
    // Lays the cell out now, so the button has its frame and the content has made room before the
    // call returns.
    layoutIfNeeded();
}

// Does nothing visible when no button is up, so callers need not check first.
void TableViewCell::hideDeleteConfirmation() {
    if (confirmButton_) confirmButton_->removeFromSuperview();
    confirmButton_.reset();
    setNeedsLayout();
}

// Works inward from both edges: controls at the sides take their width first, and the content view
// gets what is left. A 320 wide cell with an edit control and a delete button has left at 38 and
// right at 320 - 82 = 238, so its content is 200 wide. The member pointers are read instead of the
// accessors, because the accessors would create the labels and views they return.
void TableViewCell::layoutSubviews() {
    const Rect b = bounds();
    CGFloat left = editing_ && editControl_ ? kEditControlWidth : 0;
    CGFloat right = b.size.width;
    // The right edge serves one thing at a time: the delete button comes before the accessory
    // view, and that before the accessory type. An accessory type takes no room while editing.
    if (confirmButton_) {
        confirmButton_->setFrame({b.size.width - kConfirmButtonWidth, 0, kConfirmButtonWidth, b.size.height});
        right -= kConfirmButtonWidth;
    } else if (accessoryView_) {
        const Size s = accessoryView_->frame().size;
        // Centred vertically and kept 10 points from the edge. A 20 wide accessory in a 320 wide
        // cell starts at 290, which is also where the content then ends.
        accessoryView_->setFrame({b.size.width - s.width - 10, (b.size.height - s.height) / 2, s.width, s.height});
        right -= s.width + 10;
    } else if (accessoryType_ != TableViewCellAccessoryType::None && !editing_) {
        right -= kAccessoryWidth;
    }
    if (editControl_) editControl_->setFrame({0, 0, kEditControlWidth, b.size.height});
    if (backgroundView_) backgroundView_->setFrame(b);
    if (selectionFill_ && selectionFill_->superview().get() == this) selectionFill_->setFrame(b);
    if (selectedBackgroundView_ && selectedBackgroundView_->superview().get() == this) selectedBackgroundView_->setFrame(b);
    if (separator_) separator_->setFrame({kSeparatorInset, b.size.height - 1, b.size.width - kSeparatorInset, 1});
    if (contentView_) {
        // The width is held at zero when the side parts need more than the cell has, so the
        // content never gets a negative size.
        contentView_->setFrame({left, 0, std::max<CGFloat>(0, right - left), b.size.height - (separator_ ? 1 : 0)});
        const Rect c = contentView_->bounds();
        CGFloat x = 10;
        // An image view without an image takes no room, so merely asking for imageView() does not
        // shift the text. With a 24 wide image the text starts at 10 + 24 + 10 = 44.
        if (imageView_ && imageView_->image()) {
            const Size s = imageView_->image()->size();
            imageView_->setFrame({x, (c.size.height - s.height) / 2, s.width, s.height});
            x += s.width + 10;
        }
        const CGFloat w = std::max<CGFloat>(0, c.size.width - x - 10);
        // Subtitle stacks the two labels, each in its half of the height. Other styles with a
        // detail label split the width in two and align the detail to the right edge. A title
        // alone takes the full width.
        if (textLabel_ && detailTextLabel_ && style_ == TableViewCellStyle::Subtitle) {
            textLabel_->setFrame({x, 2, w, c.size.height / 2 - 2});
            detailTextLabel_->setFrame({x, c.size.height / 2, w, c.size.height / 2 - 2});
        } else if (textLabel_ && detailTextLabel_) {
            textLabel_->setFrame({x, 0, w / 2, c.size.height});
            detailTextLabel_->setFrame({x + w / 2, 0, w / 2, c.size.height});
            detailTextLabel_->setTextAlignment(TextAlignment::Right);
        } else if (textLabel_) {
            textLabel_->setFrame({x, 0, w, c.size.height});
        }
    }
    View::layoutSubviews();
}

// ---- the table: set-up -------------------------------------------------------------------------

TableView::TableView() : TableView(Rect{}) {}

TableView::TableView(const Rect &frame, TableViewStyle style) : ScrollView(frame), style_(style) {
    setAlwaysBounceVertical(true);
}

TableView::~TableView() = default;

// Gives null when the data source is gone or does not implement the data source interface. The
// table holds it weakly, so the result should be kept for the length of a call.
std::shared_ptr<TableViewDataSource> TableView::source() const {
    return std::dynamic_pointer_cast<TableViewDataSource>(dataSource_.lock());
}

void TableView::setSeparatorStyle(TableViewCellSeparatorStyle s) {
    separatorStyle_ = s;
    // Only placed cells need the change now; a queued cell gets the current style and colour from
    // tile when it enters.
    for (const auto &[path, cell] : visible_) cell->setSeparator(s, separatorColor_);
}

void TableView::setSeparatorColor(std::optional<Color> c) {
    separatorColor_ = std::move(c);
    for (const auto &[path, cell] : visible_) cell->setSeparator(separatorStyle_, separatorColor_);
}

void TableView::setTableHeaderView(const std::shared_ptr<View> &header) {
    if (header_ == header) return;
    if (header_ && header_->superview().get() == this) header_->removeFromSuperview();
    header_ = header;
    if (header_) addSubview(header_);
    // The header's height is the starting point for all sections, so every stored row position is
    // out of date until the next tile computes them again.
    geometryValid_ = false;
    setNeedsLayout();
}

void TableView::setTableFooterView(const std::shared_ptr<View> &footer) {
    if (footer_ == footer) return;
    if (footer_ && footer_->superview().get() == this) footer_->removeFromSuperview();
    footer_ = footer;
    if (footer_) addSubview(footer_);
    geometryValid_ = false;
    setNeedsLayout();
}

void TableView::setBackgroundView(const std::shared_ptr<View> &v) {
    if (background_ && background_->superview().get() == this) background_->removeFromSuperview();
    background_ = v;
    if (v) {
        // The background goes below the rows; tile counts it when it picks the index for new
        // cells.
        insertSubview(v, 0);
        v->setFrame(bounds());
    }
}

// An identifier has one source of cells at a time, so registering a class drops a layout file of
// the same identifier, and registerNib does the reverse. Only the address of the class is stored,
// so it must outlive its registration.
void TableView::registerClass(const Class &cls, const std::string &identifier) {
    registeredNibs_.erase(identifier);
    registeredClasses_[identifier] = &cls;
}

void TableView::registerNib(const std::string &layoutName, const std::string &identifier) {
    registeredClasses_.erase(identifier);
    registeredNibs_[identifier] = layoutName;
}

void TableView::didMoveToWindow() {
    // The recognizer needs shared_from_this, which cannot be used while the constructor runs; by
    // now the table has an owner.
    installSwipe();
    ScrollView::didMoveToWindow();
}

// Runs once for each table, guarded by swipe_. The action names belong to the class and are added
// once for the whole process, under call_once. The edit control and the delete button send their
// taps through these names too.
void TableView::installSwipe() {
    if (swipe_) return;
    static std::once_flag once;
    std::call_once(once, [] {
        TableView::staticClass().add("editControlTapped:", &TableView::editControlTapped);
        TableView::staticClass().add("confirmDeleteTapped:", &TableView::confirmDeleteTapped);
        TableView::staticClass().add("handleRowSwipe:", &TableView::handleRowSwipe);
    });
    swipe_ = std::make_shared<SwipeGestureRecognizer>(shared_from_this(), Selector("handleRowSwipe:"));
    swipe_->setDirection(kSwipeDirectionLeft);
    swipe_->setEnabled(dataSource_.lock() && dataSource_.lock()->respondsTo(kCommitEditing));
    addGestureRecognizer(swipe_);
}

// ---- geometry -----------------------------------------------------------------------------------

int64_t TableView::numberOfRowsInSection(int64_t section) const {
    if (section < 0 || section >= numberOfSections()) return 0;
    // rowTops holds one entry more than there are rows, the last being the bottom of the section,
    // so a section without rows still has one entry.
    return static_cast<int64_t>(sections_[section].rowTops.size()) - 1;
}

// Rebuilds sections_ from the data source and delegate, with y running from the bottom of the
// table header downwards. For a section at 0 with a 22 high header and three rows of 44, rowTops
// becomes 22, 66, 110, 154. Keeping the end as an extra entry gives each row's height as a
// difference and allows binary search. Without a data source there are no sections, and the
// content is just the table header and footer.
void TableView::computeGeometry() {
    auto src = source();
    // Held strongly for the whole pass, since the row heights below are asked through a raw
    // pointer and a callback could drop the last other reference.
    auto keepDelegate = delegate();
    std::weak_ptr<Object> del = keepDelegate;
    std::weak_ptr<Object> ds = dataSource_;
    sections_.clear();
    CGFloat y = header_ ? header_->frame().size.height : 0;
    const int64_t n = !src ? 0
                           : ask<TableViewDataSource>(ds, kNumberOfSections, int64_t(1), [&](TableViewDataSource &d) {
                                 return d.numberOfSectionsInTableView(*this);
                             });
    for (int64_t s = 0; s < std::max<int64_t>(n, 0); ++s) {
        Section sec;
        sec.title = ask<TableViewDataSource>(ds, kTitleForHeader, std::optional<std::string>(),
                                             [&](TableViewDataSource &d) { return d.tableView_titleForHeaderInSection(*this, s); });
        sec.headerTop = y;
        sec.headerView = ask<TableViewDelegate>(del, kViewForHeader, std::shared_ptr<View>(), [&](TableViewDelegate &d) {
            return d.tableView_viewForHeaderInSection(*this, s);
        });
        // A section with neither a title nor a view gets no header room by default, but the
        // delegate's own height, asked next, takes precedence.
        const CGFloat defaultHeader = (sec.title && !sec.title->empty()) || sec.headerView ? sectionHeaderHeight_ : 0;
        sec.headerHeight = ask<TableViewDelegate>(del, kHeightForHeader, defaultHeader, [&](TableViewDelegate &d) {
            return d.tableView_heightForHeaderInSection(*this, s);
        });
        y += sec.headerHeight;
        sec.rowsTop = y;
        // A negative count is treated as no rows, which also keeps the reserve below from getting
        // a huge size.
        const int64_t rows = std::max<int64_t>(0, src->tableView_numberOfRowsInSection(*this, s));
        sec.rowTops.reserve(rows + 1);
        // Checked once per section instead of once per row, because a long section runs the loop
        // many times. Without the delegate's method all rows get rowHeight_.
        const bool askHeight = keepDelegate && keepDelegate->respondsTo(kHeightForRow) &&
                               dynamic_cast<TableViewDelegate *>(keepDelegate.get());
        auto *d = dynamic_cast<TableViewDelegate *>(keepDelegate.get());
        for (int64_t r = 0; r < rows; ++r) {
            sec.rowTops.push_back(y);
            y += askHeight ? d->tableView_heightForRowAtIndexPath(*this, IndexPath::forRow(r, s)) : rowHeight_;
        }
        sec.rowTops.push_back(y);
        sections_.push_back(std::move(sec));
    }
    contentHeight_ = y + (footer_ ? footer_->frame().size.height : 0);
    // Set before the content size, so that if the new size moves the offset, contentOffsetChanged
    // finds complete geometry.
    geometryValid_ = true;
    // Rows are swiped to delete only when the data source commits deletions.
    if (swipe_) swipe_->setEnabled(dataSource_.lock() && dataSource_.lock()->respondsTo(kCommitEditing));
    setContentSize({bounds().size.width, contentHeight_});
}

// The rectangle is in content coordinates, not relative to what is on screen. An unknown path
// gives an empty rectangle.
Rect TableView::rectForRowAtIndexPath(const IndexPath &p) const {
    if (p.section < 0 || p.section >= numberOfSections() || p.row < 0 || p.row >= numberOfRowsInSection(p.section))
        return Rect{};
    const auto &tops = sections_[p.section].rowTops;
    return {0, tops[p.row], bounds().size.width, tops[p.row + 1] - tops[p.row]};
}

// Spans the section's header and all its rows.
Rect TableView::rectForSection(int64_t s) const {
    if (s < 0 || s >= numberOfSections()) return Rect{};
    const Section &sec = sections_[s];
    return {0, sec.headerTop, bounds().size.width, sec.rowTops.back() - sec.headerTop};
}

// Points over section headers, the table header or the footer give no row.
std::optional<IndexPath> TableView::indexPathForRowAtPoint(Point p) const {
    for (int64_t s = 0; s < numberOfSections(); ++s) {
        const auto &tops = sections_[s].rowTops;
        if (tops.size() < 2 || p.y < tops.front() || p.y >= tops.back()) continue;
        // The first top greater than y belongs to the row after the one hit. With tops 22, 66,
        // 110, 154 and y = 70 that is index 2, so the row is 1. A row of zero height cannot be
        // hit, since the search passes over equal tops.
        const auto it = std::upper_bound(tops.begin(), tops.end(), p.y);
        return IndexPath::forRow(static_cast<int64_t>(it - tops.begin()) - 1, s);
    }
    return std::nullopt;
}

// ---- placing rows --------------------------------------------------------------------------------

void TableView::enqueue(const std::shared_ptr<TableViewCell> &cell) {
    cell->removeFromSuperview();
    cell->setHighlighted(false, false);
    if (!cell->reuseIdentifier().empty()) reuse_[cell->reuseIdentifier()].push_back(cell);
}

std::shared_ptr<TableViewCell> TableView::makeCell(const IndexPath &path) {
    auto src = source();
    if (!src) return nullptr;
    auto keep = dataSource_.lock();
    std::shared_ptr<TableViewCell> cell = src->tableView_cellForRowAtIndexPath(*this, path);
    if (!cell) {
        appLog("UITableView: the data source gave no cell for row %lld of section %lld\n",
               static_cast<long long>(path.row), static_cast<long long>(path.section));
        // The row is left blank and out of visible_, so the next tile asks for its cell again.
        return nullptr;
    }
    return cell;
}

// Makes the placed cells match the rows that cross the bounds. It is called on every scroll step
// and layout, so it keeps cells that are still in view and only corrects their frames.
void TableView::tile() {
    // Callbacks made below can lead back here, for example a data source that calls
    // cellForRowAtIndexPath while supplying a cell. The inner call returns at once and the outer
    // one finishes the work.
    if (tiling_) return;
    tiling_ = true;
    if (!geometryValid_) computeGeometry();
    const Rect view = bounds();
    // The origin of a scroll view's bounds is its scroll offset, so these are the edges of the
    // visible strip in content coordinates.
    const CGFloat top = view.origin.y, bottom = view.origin.y + view.size.height;
    // The rows in view now.
    std::vector<IndexPath> wanted;
    for (int64_t s = 0; s < numberOfSections(); ++s) {
        const auto &tops = sections_[s].rowTops;
        // Skips sections without rows and those wholly above or below the strip, touching an edge
        // included.
        if (tops.size() < 2 || tops.back() <= top || tops.front() >= bottom) continue;
        // Finds the row that contains the top edge without walking through the ones above. With
        // tops 22, 66, 110, 154 and a strip from 100 to 200 it gives row 1, and the loop then
        // collects rows 1 and 2. It is -1 when the strip starts above the first row, hence the max
        // with 0.
        auto first = std::upper_bound(tops.begin(), tops.end(), top) - tops.begin() - 1;
        for (auto r = std::max<ptrdiff_t>(first, 0); r + 1 < static_cast<ptrdiff_t>(tops.size()) && tops[r] < bottom; ++r)
            if (tops[r + 1] > top) wanted.push_back(IndexPath::forRow(r, s));
    }
    // Rows that left go to their queues first, so entering rows can reuse them.
    for (auto it = visible_.begin(); it != visible_.end();) {
        // The binary search needs wanted to be sorted, which it is because sections and rows were
        // added in rising order. Changing how the loop above collects rows must keep that order.
        if (std::binary_search(wanted.begin(), wanted.end(), it->first)) {
            ++it;
            continue;
        }
        enqueue(it->second);
        it = visible_.erase(it);
    }
    // Cells go directly above the background and below the section headers, which are added on
    // top.
    const size_t cellsIndex = background_ && background_->superview().get() == this ? 1 : 0;
    auto del = delegate();
    for (const IndexPath &p : wanted) {
        auto found = visible_.find(p);
        const Rect r = rectForRowAtIndexPath(p);
        if (found != visible_.end()) {
            if (found->second->frame() != r) found->second->setFrame(r);
            continue;
        }
        auto cell = makeCell(p);
        if (!cell) continue;
        cell->setFrame(r);
        cell->setSeparator(separatorStyle_, separatorColor_);
        // The cell may have shown another row before, so its selected state is set from the
        // table's selection in both directions.
        cell->setSelected(selected_ && *selected_ == p, false);
        if (editing_ != cell->isEditing()) {
            cell->setEditing(editing_, false);
            // The control is given only to rows the data source can delete; a row without one
            // keeps its content at the left edge even while editing.
            if (editing_ && canEdit(p) && editingStyle(p) == TableViewCellEditingStyle::Delete) {
                cell->editControl_ = Button::buttonWithType(ButtonType::Custom);
                cell->editControl_->setTitle(std::string("\xe2\x8a\x96"), kControlStateNormal);
                cell->editControl_->setTitleColor(Color::rgba(0.9f, 0.1f, 0.1f), kControlStateNormal);
                cell->editControl_->addTarget(shared_from_this(), Selector("editControlTapped:"),
                                              kControlEventTouchUpInside);
                cell->addSubview(cell->editControl_);
            }
        }
        // The delegate gets its say after the table has set the frame, separator, selection and
        // editing state, so its changes are not overwritten by them, and before the cell enters
        // the view tree.
        tell<TableViewDelegate>(std::weak_ptr<Object>(del), kWillDisplay, [&](TableViewDelegate &d) {
            d.tableView_willDisplayCell_forRowAtIndexPath(*this, *cell, p);
        });
        insertSubview(cell, cellsIndex);
        cell->layoutIfNeeded();
        // Recorded last, so until now lookups such as indexPathForCell do not find this cell.
        visible_[p] = cell;
    }
    placeHeaderAndFooterViews();
    tiling_ = false;
}

// Expects valid geometry, since it reads the stored section positions. The table header and footer
// keep their own heights and take the table's width.
void TableView::placeHeaderAndFooterViews() {
    const CGFloat width = bounds().size.width;
    if (header_) header_->setFrame({0, 0, width, header_->frame().size.height});
    if (footer_) {
        // The footer follows the last row of the last section, or the table header when there are
        // no sections.
        const CGFloat end = sections_.empty() ? (header_ ? header_->frame().size.height : 0) : sections_.back().rowTops.back();
        footer_->setFrame({0, end, width, footer_->frame().size.height});
    }
    // The bounds move with the scroll offset, so setting this on every pass keeps the background
    // still while the rows scroll over it.
    if (background_) background_->setFrame(bounds());
    // Section headers in view: the delegate's view, or a plain one with the title.
    const Rect view = bounds();
    for (int64_t s = 0; s < numberOfSections(); ++s) {
        const Section &sec = sections_[s];
        const bool inView = sec.headerHeight > 0 && sec.headerTop < view.origin.y + view.size.height &&
                            sec.headerTop + sec.headerHeight > view.origin.y;
        auto found = headerViews_.find(s);
        if (!inView) {
            // A header that scrolled out is dropped from the map. A view from the delegate stays
            // in its Section and is added again later, while a plain title label is made anew.
            if (found != headerViews_.end()) {
                found->second->removeFromSuperview();
                headerViews_.erase(found);
            }
            continue;
        }
        if (found == headerViews_.end()) {
            std::shared_ptr<View> v = sec.headerView;
            if (!v && sec.title) {
                auto label = std::make_shared<Label>();
                label->setText(*sec.title);
                label->setFont(Font::boldSystemFont(17));
                label->setBackgroundColor(Color::white(0.92f));
                v = label;
            }
            // The delegate can give a height without a view or title; the space then stays empty.
            if (!v) continue;
            addSubview(v);
            found = headerViews_.emplace(s, v).first;
        }
        found->second->setFrame({0, sec.headerTop, width, sec.headerHeight});
    }
}

void TableView::contentOffsetChanged() {
    // Before the first computation there is nothing to place; the first layout pass will compute
    // and tile.
    if (geometryValid_) tile();
}

void TableView::layoutSubviews() {
    ScrollView::layoutSubviews();
    tile();
}

void TableView::setFrame(const Rect &frame) {
    // Compared before the base class takes the new frame, because afterwards the old width is
    // lost.
    const bool widthChanged = frame.size.width != bounds().size.width;
    ScrollView::setFrame(frame);
    if (widthChanged && geometryValid_) {
        setContentSize({bounds().size.width, contentHeight_});
        // Stretches the placed rows at once. Row positions do not depend on the width here, so the
        // stored geometry is used again and the delegate is not asked for new heights.
        for (const auto &[p, cell] : visible_) cell->setFrame(rectForRowAtIndexPath(p));
    }
    setNeedsLayout();
}

// Every placed cell goes to its queue before the data source is asked again, so the new rows can
// be built from the same cells. The section header views are dropped too, or old titles would stay
// on screen.
void TableView::reloadData() {
    // The callbacks below may release the last outside reference to the table, which must live
    // until the method ends.
    auto keep = shared_from_this();
    hideConfirmation();
    for (const auto &[p, cell] : visible_) enqueue(cell);
    visible_.clear();
    for (const auto &[s, v] : headerViews_) v->removeFromSuperview();
    headerViews_.clear();
    computeGeometry();
    tile();
}

// Heights are read again for the whole table, but only the named rows that are on screen lose
// their cells; tile then asks for new ones. A named row out of view needs nothing more, as its
// cell is requested when it scrolls in.
void TableView::reloadRowsAtIndexPaths(const std::vector<IndexPath> &paths, TableViewRowAnimation) {
    auto keep = shared_from_this();
    computeGeometry();
    for (const IndexPath &p : paths) {
        auto it = visible_.find(p);
        if (it == visible_.end()) continue;
        enqueue(it->second);
        visible_.erase(it);
    }
    tile();
}

// The data source must already have dropped the rows when this is called, because the new counts
// are read from it and checked against the old ones. All paths use the numbering from before the
// deletion.
void TableView::deleteRowsAtIndexPaths(const std::vector<IndexPath> &paths, TableViewRowAnimation animation) {
    auto keep = shared_from_this();
    hideConfirmation();
    // Taken before computeGeometry, which replaces the stored sections.
    std::vector<int64_t> oldCounts;
    for (int64_t s = 0; s < numberOfSections(); ++s) oldCounts.push_back(numberOfRowsInSection(s));
    // The rows that go, and where each remaining visible row moves.
    std::vector<std::shared_ptr<TableViewCell>> leaving;
    std::map<IndexPath, std::shared_ptr<TableViewCell>> moved;
    for (const auto &[p, cell] : visible_) {
        if (std::find(paths.begin(), paths.end(), p) != paths.end()) {
            leaving.push_back(cell);
            continue;
        }
        // A remaining row moves up by the number of deleted rows above it in its own section. With
        // rows 1 and 3 deleted, row 4 has a shift of 2 and becomes row 2; rows in other sections
        // keep their numbers.
        int64_t shift = 0;
        for (const IndexPath &d : paths)
            if (d.section == p.section && d.row < p.row) ++shift;
        moved[IndexPath::forRow(p.row - shift, p.section)] = cell;
    }
    if (selected_ && std::find(paths.begin(), paths.end(), *selected_) != paths.end()) selected_.reset();
    computeGeometry();
    // The data source must have dropped exactly those rows.
    bool consistent = static_cast<int64_t>(oldCounts.size()) == numberOfSections();
    for (int64_t s = 0; consistent && s < numberOfSections(); ++s) {
        const auto gone = std::count_if(paths.begin(), paths.end(), [&](const IndexPath &p) { return p.section == s; });
        // A path given twice counts twice here, so it fails the check and ends in a full reload. A
        // changed number of sections does the same.
        consistent = numberOfRowsInSection(s) == oldCounts[s] - gone;
    }
    if (!consistent) {
        appLog("UITableView: deleted rows do not match the data source's new counts; reloading\n");
        // The leaving cells are not part of moved, so reloadData would miss them; they are queued
        // here, and it queues the rest from visible_.
        for (const auto &c : leaving) enqueue(c);
        visible_ = std::move(moved);
        reloadData();
        return;
    }
    visible_ = std::move(moved);
    const bool animated = animation != TableViewRowAnimation::None && window();
    if (!animated) {
        for (const auto &c : leaving) enqueue(c);
        tile();
        return;
    }
    // Held weakly so that a running animation does not keep a discarded table alive. The leaving
    // cells are held by value, since they are no longer in visible_.
    std::weak_ptr<TableView> weak = std::static_pointer_cast<TableView>(shared_from_this());
    View::animateWithDuration(
        kRowAnimationDuration,
        [&] {
            for (const auto &c : leaving) c->setAlpha(0);
            for (const auto &[p, cell] : visible_) cell->setFrame(rectForRowAtIndexPath(p));
        },
        [weak, leaving](bool) {
            auto self = weak.lock();
            for (const auto &c : leaving) {
                // The alpha must be restored before the cell goes back to the queue, or the next
                // row to reuse it would be invisible.
                c->setAlpha(1);
                if (self) self->enqueue(c);
                else c->removeFromSuperview();
            }
        });
    // Fills the rows that moved up into view. The leaving cells are still fading and not yet
    // queued, so they cannot be picked for these rows.
    tile();
}

// ---- cells by row ---------------------------------------------------------------------------------

std::shared_ptr<TableViewCell> TableView::dequeueReusableCellWithIdentifier(const std::string &identifier) {
    auto it = reuse_.find(identifier);
    if (it == reuse_.end() || it->second.empty()) return nullptr;
    auto cell = it->second.back();
    it->second.pop_back();
    cell->prepareForReuse();
    return cell;
}

// Tries the queue, then a registered class, then a registered layout file. A null result is logged
// with its reason. The index path has no influence on the choice.
std::shared_ptr<TableViewCell> TableView::dequeueReusableCellWithIdentifier_forIndexPath(const std::string &identifier,
                                                                                        const IndexPath &) {
    if (auto cell = dequeueReusableCellWithIdentifier(identifier)) return cell;
    if (auto c = registeredClasses_.find(identifier); c != registeredClasses_.end()) {
        auto cell = std::dynamic_pointer_cast<TableViewCell>(c->second->create());
        if (cell) {
            // Without an identifier, enqueue would not keep the cell when it leaves the view, and
            // every entering row would need a new one.
            cell->setReuseIdentifier(identifier);
            return cell;
        }
        appLog("UITableView: class %s registered for \"%s\" makes no cell\n", c->second->name().c_str(), identifier.c_str());
        return nullptr;
    }
    if (auto n = registeredNibs_.find(identifier); n != registeredNibs_.end()) {
        std::string error;
        // The first cell among the file's objects is used; an identifier set in the file is kept
        // over the registered one.
        for (const auto &o : Bundle::main().loadNibNamed(n->second, nullptr, {}, &error))
            if (auto cell = std::dynamic_pointer_cast<TableViewCell>(o)) {
                if (cell->reuseIdentifier().empty()) cell->setReuseIdentifier(identifier);
                return cell;
            }
        appLog("UITableView: layout file %s gives no cell for \"%s\" %s\n", n->second.c_str(), identifier.c_str(),
               error.c_str());
        return nullptr;
    }
    appLog("UITableView: no cell class or layout file registered for \"%s\"\n", identifier.c_str());
    return nullptr;
}

size_t TableView::reusableCellCount(const std::string &identifier) const {
    auto it = reuse_.find(identifier);
    return it == reuse_.end() ? 0 : it->second.size();
}

// Tiles first so that the answer matches the current offset. A row out of view has no cell and
// gives null, so callers must check.
std::shared_ptr<TableViewCell> TableView::cellForRowAtIndexPath(const IndexPath &path) {
    tile();
    auto it = visible_.find(path);
    return it == visible_.end() ? nullptr : it->second;
}

std::optional<IndexPath> TableView::indexPathForCell(const TableViewCell &cell) const {
    for (const auto &[p, c] : visible_)
        if (c.get() == &cell) return p;
    return std::nullopt;
}

// The cells come in path order, from top to bottom, because visible_ is a map sorted by path.
std::vector<std::shared_ptr<TableViewCell>> TableView::visibleCells() {
    tile();
    std::vector<std::shared_ptr<TableViewCell>> out;
    for (const auto &[p, c] : visible_) out.push_back(c);
    return out;
}

std::vector<IndexPath> TableView::indexPathsForVisibleRows() {
    tile();
    std::vector<IndexPath> out;
    for (const auto &[p, c] : visible_) out.push_back(p);
    return out;
}

void TableView::scrollToRowAtIndexPath(const IndexPath &path, TableViewScrollPosition position, bool animated) {
    if (!geometryValid_) computeGeometry();
    const Rect r = rectForRowAtIndexPath(path);
    // An unknown path comes back as an empty rectangle at the origin, and must not scroll the
    // table to the top.
    if (r.size.height <= 0 && r.origin.y == 0 && path != IndexPath{}) return;
    const CGFloat h = bounds().size.height;
    Point o = contentOffset();
    switch (position) {
    case TableViewScrollPosition::None: return scrollRectToVisible(r, animated);
    case TableViewScrollPosition::Top: o.y = r.origin.y; break;
    // For a row at 440 of height 44 in a 480 high table, Middle gives 440 + 22 - 240 = 222 and
    // Bottom gives 440 + 44 - 480 = 4.
    case TableViewScrollPosition::Middle: o.y = r.origin.y + r.size.height / 2 - h / 2; break;
    case TableViewScrollPosition::Bottom: o.y = r.origin.y + r.size.height - h; break;
    }
    const Point lo = minimumContentOffset(), hi = maximumContentOffset();
    // Keeps the offset in the scrollable range, so the last row asked for at the top stops where
    // the content ends.
    o.y = std::min(std::max(o.y, lo.y), hi.y);
    setContentOffset(o, animated);
}

// ---- selection -------------------------------------------------------------------------------------

void TableView::selectRowAtIndexPath(const std::optional<IndexPath> &path, bool animated,
                                     TableViewScrollPosition position) {
    if (selected_) {
        if (auto it = visible_.find(*selected_); it != visible_.end()) it->second->setSelected(false, animated);
    }
    selected_ = path;
    if (!path) return;
    if (auto it = visible_.find(*path); it != visible_.end()) it->second->setSelected(true, animated);
    if (position != TableViewScrollPosition::None) scrollToRowAtIndexPath(*path, position, animated);
}

void TableView::deselectRowAtIndexPath(const IndexPath &path, bool animated) {
    if (auto it = visible_.find(path); it != visible_.end()) it->second->setSelected(false, animated);
    // The table's selection is cleared only if it was this path, so deselecting some other row
    // leaves it in place.
    if (selected_ && *selected_ == path) selected_.reset();
}

// Climbs from the touched view to the direct child of the table and accepts it only if it is a
// placed cell. Headers, the footer and cells fading out after a deletion are direct children too,
// but give null.
std::shared_ptr<TableViewCell> TableView::cellOwning(const View *view) const {
    for (const View *v = view; v && v != this; v = v->superview().get()) {
        auto sup = v->superview();
        if (sup.get() != this) continue;
        for (const auto &[p, c] : visible_)
            if (c.get() == v) return c;
    }
    return nullptr;
}

void TableView::touchesBegan(const TouchSet &touches, Event *event) {
    touchedCell_.reset();
    if (!touches.empty()) {
        auto cell = cellOwning(touches.front()->view().get());
        // A touch on the confirmation button is the button's.
        if (cell && !(cell->confirmButton_ && touches.front()->view() == cell->confirmButton_)) touchedCell_ = cell;
    }
    ScrollView::touchesBegan(touches, event);
}

void TableView::touchesEnded(const TouchSet &touches, Event *event) {
    // Taken and cleared before the base class runs, so no later touch can find this cell again.
    auto cell = touchedCell_.lock();
    touchedCell_.reset();
    auto keep = shared_from_this();
    ScrollView::touchesEnded(touches, event);
    // A touch anywhere while a row asks to confirm a deletion only hides it.
    if (confirming_.lock()) {
        hideConfirmation();
        return;
    }
    if (!cell || !allowsSelection_ || editing_) return;
    // The path is looked up now and not when the touch began, since rows may have moved in
    // between; a cell that has left the table gives none.
    auto path = indexPathForCell(*cell);
    if (path) selectByTap(*path);
}

void TableView::touchesCancelled(const TouchSet &touches, Event *event) {
    // A cancelled touch must not select the row it started on.
    touchedCell_.reset();
    ScrollView::touchesCancelled(touches, event);
}

// Asks the delegate about the new row first, then about the old one, and reports the deselection
// before the selection. The delegate can refuse the tap by returning no path, or send the
// selection to another row by returning that one. Tapping the selected row again skips the
// deselect part but still reports a selection.
void TableView::selectByTap(const IndexPath &tapped) {
    auto keep = shared_from_this();
    std::weak_ptr<Object> del = delegate();
    std::optional<IndexPath> path = ask<TableViewDelegate>(del, kWillSelect, std::optional<IndexPath>(tapped),
                                                           [&](TableViewDelegate &d) {
                                                               return d.tableView_willSelectRowAtIndexPath(*this, tapped);
                                                           });
    if (!path) return;
    if (selected_ && *selected_ != *path) {
        const IndexPath old = *selected_;
        std::optional<IndexPath> gone = ask<TableViewDelegate>(
            del, kWillDeselect, std::optional<IndexPath>(old),
            [&](TableViewDelegate &d) { return d.tableView_willDeselectRowAtIndexPath(*this, old); });
        if (gone) {
            deselectRowAtIndexPath(*gone, false);
            tell<TableViewDelegate>(del, kDidDeselect,
                                    [&](TableViewDelegate &d) { d.tableView_didDeselectRowAtIndexPath(*this, *gone); });
        }
    }
    selected_ = *path;
    if (auto it = visible_.find(*path); it != visible_.end()) {
        // The highlight ends only after the cell is selected, so showSelection has a reason to
        // keep the fill throughout and it does not blink.
        it->second->setHighlighted(true, false);
        it->second->setSelected(true, false);
        it->second->setHighlighted(false, false);
    }
    tell<TableViewDelegate>(del, kDidSelect, [&](TableViewDelegate &d) { d.tableView_didSelectRowAtIndexPath(*this, *path); });
}

// ---- editing -------------------------------------------------------------------------------------

bool TableView::canEdit(const IndexPath &path) {
    auto src = dataSource_.lock();
    if (!src || !src->respondsTo(kCommitEditing)) return false;
    return ask<TableViewDataSource>(dataSource_, kCanEdit, true,
                                    [&](TableViewDataSource &d) { return d.tableView_canEditRowAtIndexPath(*this, path); });
}

TableViewCellEditingStyle TableView::editingStyle(const IndexPath &path) {
    return ask<TableViewDelegate>(std::weak_ptr<Object>(delegate()), kEditingStyle, TableViewCellEditingStyle::Delete,
                                  [&](TableViewDelegate &d) { return d.tableView_editingStyleForRowAtIndexPath(*this, path); });
}

void TableView::setEditing(bool editing, bool) {
    if (editing_ == editing) return;
    editing_ = editing;
    hideConfirmation();
    // The rows take their editing look again.
    for (const auto &[p, cell] : visible_) enqueue(cell);
    visible_.clear();
    tile();
}

// At most one row asks for confirmation at a time. It is held weakly, so a cell that is gone in
// the meantime needs no handling.
void TableView::hideConfirmation() {
    if (auto cell = confirming_.lock()) cell->hideDeleteConfirmation();
    confirming_.reset();
}

void TableView::editControlTapped(const Value &sender) {
    auto button = sender.objectAs<View>();
    for (const auto &[p, cell] : visible_) {
        // The sender is matched by identity against each placed cell's control, as the button
        // itself does not know its row.
        if (!button || cell->editControl_ != button) continue;
        hideConfirmation();
        // The path and the cell are copied because the delegate call below may change visible_,
        // which would leave the loop's references dangling; for the same reason the method returns
        // without going on with the loop.
        const IndexPath path = p;
        auto c = cell;
        const std::string title = ask<TableViewDelegate>(
            std::weak_ptr<Object>(delegate()), kDeleteTitle, std::string("Delete"),
            [&](TableViewDelegate &d) { return d.tableView_titleForDeleteConfirmationButtonForRowAtIndexPath(*this, path); });
        c->showDeleteConfirmation(title, *this);
        confirming_ = c;
        return;
    }
}

void TableView::handleRowSwipe(const Value &) {
    // While editing, rows are deleted through their edit controls, so swipes are ignored.
    if (!swipe_ || editing_ || swipe_->state() != kGestureRecognized) return;
    const Point at = swipe_->locationInView(this);
    auto path = indexPathForRowAtPoint(at);
    // The row must pass both checks, as for the edit control: the data source allows the edit, and
    // the delegate's style for it is Delete.
    if (!path || !canEdit(*path) || editingStyle(*path) != TableViewCellEditingStyle::Delete) return;
    auto it = visible_.find(*path);
    if (it == visible_.end()) return;
    hideConfirmation();
    const IndexPath p = *path;
    const std::string title = ask<TableViewDelegate>(
        std::weak_ptr<Object>(delegate()), kDeleteTitle, std::string("Delete"),
        [&](TableViewDelegate &d) { return d.tableView_titleForDeleteConfirmationButtonForRowAtIndexPath(*this, p); });
    it->second->showDeleteConfirmation(title, *this);
    confirming_ = it->second;
}

void TableView::confirmDeleteTapped(const Value &) {
    auto cell = confirming_.lock();
    if (!cell) return;
    // The local pointer keeps the cell usable after hideConfirmation clears confirming_.
    auto path = indexPathForCell(*cell);
    hideConfirmation();
    if (!path) return;
    auto keep = shared_from_this();
    auto src = dataSource_.lock();
    if (!src || !src->respondsTo(kCommitEditing)) return;
    // The table does not remove the row itself. The data source drops its item and then reports
    // it, for instance through deleteRowsAtIndexPaths; until then the row stays.
    if (auto *d = dynamic_cast<TableViewDataSource *>(src.get()))
        d->tableView_commitEditingStyle_forRowAtIndexPath(*this, TableViewCellEditingStyle::Delete, *path);
}

// ---- the controller ----------------------------------------------------------------------------------

TableViewController::TableViewController(TableViewStyle style) : style_(style) {}

// Makes the controller both data source and delegate of its table. It needs shared_from_this, so
// the controller must already be owned by a shared pointer. The frame is only a starting size.
void TableViewController::loadView() {
    auto table = std::make_shared<TableView>(Rect{0, 0, 1024, 768}, style_);
    auto self = std::static_pointer_cast<TableViewController>(shared_from_this());
    table->setDataSource(self);
    table->setDelegate(self);
    setView(table);
}

// Null when the controller's view is not a table, which the methods below check for.
std::shared_ptr<TableView> TableViewController::tableView() { return std::dynamic_pointer_cast<TableView>(view()); }

void TableViewController::setTableView(const std::shared_ptr<TableView> &table) { setView(table); }

void TableViewController::viewWillAppear(bool animated) {
    ViewController::viewWillAppear(animated);
    auto table = tableView();
    if (!table) return;
    // Loads data only while the table has no sections, so coming back to a filled table keeps its
    // rows and cells.
    if (table->numberOfSections() == 0) table->reloadData();
    // Clears the selection when the screen returns, for example after a detail view was closed,
    // unless clearsSelection_ is off.
    if (clearsSelection_)
        if (auto sel = table->indexPathForSelectedRow()) table->deselectRowAtIndexPath(*sel, animated);
}

void TableViewController::setEditing(bool editing, bool animated) {
    if (auto table = tableView()) table->setEditing(editing, animated);
}

} // namespace platform
