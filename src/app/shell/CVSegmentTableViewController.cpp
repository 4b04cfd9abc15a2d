/*
 * Feeds a table of channel titles and passes on the row a user picks. The controller makes itself
 * the table's delegate and data source once the view loads; before each appearance it reloads the
 * rows and then restores the selection from selectedIndex_. Row text comes from subtitlesArray_
 * and goes through the shared cell builder, which knows nothing of the controller. A pick comes
 * back through the table's delegate call, is stored in selectedIndex_ and then told to the owner's
 * delegate.
 */
#include "app/shell/CVSegmentTableViewController.h"

#include "app/shell/CVMoreSegmentedControl.h"
#include "platform/foundation/environment.h"
#include "player/screen/NSBundle+Extension.h"

PLATFORM_DEFINE_CLASS(CVSegmentTableViewController, platform::TableViewController)

using platform::IndexPath;
using platform::TableView;
using platform::TableViewCell;

namespace {

void registerSegmentTableMethods() {
    // A local static runs its lambda on the first call alone, so the selector is declared once
    // however many controllers are built.
    static const bool once = [] {
        CVSegmentTableViewController::staticClass().declare("tableView:didSelectRowAtIndexPath:");
        return true;
    }();
    (void)once;
}

// The list's grey text.
const platform::Color kSegmentTableTextColor = platform::Color::grayColor();

} // namespace

std::vector<std::string> cvSegmentListDefaultEntries() {
    std::vector<std::string> entries;
    for (int i = 0; i < 10; ++i) entries.push_back("Subtile " + std::to_string(i));
    return entries;
}

std::shared_ptr<TableViewCell> cvSegmentListCell(TableView &table, const std::string &text,
                                                 const platform::Color &textColor) {
    static const std::string kIdentifier = "Cell";
    auto cell = table.dequeueReusableCellWithIdentifier(kIdentifier);
    // Only a new cell gets its background and picture; a reused one still has them from its first
    // use.
    if (!cell) {
        cell = std::make_shared<TableViewCell>(platform::TableViewCellStyle::Default, kIdentifier);
        cell->contentView()->setBackgroundColor(platform::Color::clearColor());
        platform::ImagePtr hover;
        // Without the bundle hover stays null, and the image view is built with that null picture.
        if (auto bundle = myResourcesBundle())
            hover = platform::Image::withContentsOfFile(bundle->pathForResource("subtitle_item_btn_hover", "png"));
        cell->setSelectedBackgroundView(std::make_shared<platform::ImageView>(hover));
    }
    // These are set on every call, because a reused cell still holds the text and colour of the
    // row it showed before.
    auto label = cell->textLabel();
    label->setText(text);
    label->setTextAlignment(platform::TextAlignment::Left);
    label->setFont(platform::Font::systemFont(14));
    label->setNumberOfLines(2);
    label->setTextColor(textColor);
    cell->setAccessoryType(platform::TableViewCellAccessoryType::None);
    return cell;
}

CVSegmentTableViewController::CVSegmentTableViewController(platform::TableViewStyle style)
    : platform::TableViewController(style), subtitlesArray_(cvSegmentListDefaultEntries()) {
    registerSegmentTableMethods();
}

void CVSegmentTableViewController::viewDidLoad() {
    platform::TableViewController::viewDidLoad();
    auto table = tableView();
    if (!table) return;
    // shared_from_this needs a controller already owned by a shared_ptr, so this wiring cannot
    // move into the constructor.
    auto self = shared_from_this();
    table->setDelegate(self);
    table->setDataSource(self);
    table->setShowsVerticalScrollIndicator(false);
}

void CVSegmentTableViewController::viewWillAppear(bool animated) {
    platform::TableViewController::viewWillAppear(animated);
    auto table = tableView();
    if (!table) return;
    // The reload comes before the selection, since reloading a table of this kind drops the
    // selected row. New entries also show up here, as setSubtitlesArray does not reload.
    table->reloadData();
    if (selectedIndex_ >= 0)
        table->selectRowAtIndexPath(IndexPath::forRow(selectedIndex_, 0), false, platform::TableViewScrollPosition::Middle);
}

int64_t CVSegmentTableViewController::tableView_numberOfRowsInSection(TableView &, int64_t) {
    return static_cast<int64_t>(subtitlesArray_.size());
}

std::shared_ptr<TableViewCell> CVSegmentTableViewController::tableView_cellForRowAtIndexPath(TableView &table,
                                                                                            const IndexPath &path) {
    const size_t row = static_cast<size_t>(path.row);
    // A row past the end gives empty text instead of a read outside the vector, as when a shorter
    // list was set and the table has not reloaded yet. A negative row turns into a huge size_t and
    // takes the same path.
    return cvSegmentListCell(table, row < subtitlesArray_.size() ? subtitlesArray_[row] : std::string(),
                             kSegmentTableTextColor);
}

void CVSegmentTableViewController::tableView_didSelectRowAtIndexPath(TableView &, const IndexPath &path) {
    const int32_t row = static_cast<int32_t>(path.row);
    // The locked pointer keeps the delegate alive until this method returns. A delegate that does
    // not answer the selector counts as none, and selectedIndex_ keeps its old value.
    auto delegate = myDelegate_.lock();
    if (!delegate || !delegate->respondsTo(platform::Selector("tableView:selectRow:"))) return;
    // Stored before the delegate is told, so a delegate that reads selectedIndex() during the call
    // sees the new row.
    selectedIndex_ = row;
    platform::tell<CVSegmentTableViewDelegate>(myDelegate_, platform::Selector("tableView:selectRow:"),
                                               [&](CVSegmentTableViewDelegate &d) { d.tableView_selectRow(*this, row); });
}
