/*
 * Feeds a table from an in-memory list of sections, each holding its title and its rows. The
 * adding, inserting and deleting methods change that list only; refreshView makes the table ask
 * again, so it belongs after a batch of edits. The table's questions are then answered straight
 * from the list, with heights, text colours and the arrow picture read from the framework
 * configuration. Bad indexes are turned away by two lookup methods that most of the others go
 * through.
 */
#include "widgets/CVTableViewController.h"

#include "framework/CV/CVFramework.h"
#include "widgets/UIImage+CVUI.h"

using namespace platform;

PLATFORM_DEFINE_CLASS(CVTableViewCellInfo, platform::Object)
PLATFORM_DEFINE_CLASS(CVTableViewSectionInfo, platform::Object)
PLATFORM_DEFINE_CLASS(CVTableViewController, platform::TableViewController)

namespace {

void declareCVTableViewControllerMethods() {
    // The initialiser of a function-level static runs once, so the selectors are declared with the
    // first controller and not again for later ones.
    static const bool once = [] {
        Class &cls = CVTableViewController::staticClass();
        for (const char *sel : {"numberOfSectionsInTableView:", "tableView:titleForHeaderInSection:",
                                "tableView:heightForRowAtIndexPath:", "tableView:heightForHeaderInSection:",
                                "tableView:viewForHeaderInSection:"})
            cls.declare(sel);
        return true;
    }();
    (void)once;
}

} // namespace

CVTableViewController::CVTableViewController(TableViewStyle style) : TableViewController(style) {
    declareCVTableViewControllerMethods();
}

int64_t CVTableViewController::addSection(const std::optional<std::string> &title) {
    return inserSection(title, static_cast<int64_t>(arSections_.size()));
}

int64_t CVTableViewController::inserSection(const std::optional<std::string> &title, int64_t index) {
    // An index equal to the count is allowed and appends, which is how addSection works. With 2
    // sections, 0 to 2 are accepted and 3 gives -1.
    if (index < 0 || index > static_cast<int64_t>(arSections_.size())) return -1;
    auto section = std::make_shared<CVTableViewSectionInfo>();
    section->strTitle = title;
    arSections_.insert(arSections_.begin() + index, std::move(section));
    return index;
}

bool CVTableViewController::deleteSection(int64_t index) {
    if (!getSectionInfoAtIndex(index)) return false;
    // Section objects are shared, so a caller still holding this one from getSectionInfoAtIndex
    // sees it without rows after the deletion.
    arSections_[index]->arSectionCells.clear();
    arSections_.erase(arSections_.begin() + index);
    return true;
}

void CVTableViewController::clearAllSections() {
    // Runs from the last section to the first, so that an erase never shifts a section still to be
    // deleted.
    for (int64_t i = static_cast<int64_t>(arSections_.size()) - 1; i >= 0; --i) deleteSection(i);
}

int64_t CVTableViewController::addItemOnSec(int64_t section, const std::string &text, bool hasArrow) {
    auto info = getSectionInfoAtIndex(section);
    if (!info) return -1;
    return insertItemOnSec(section, static_cast<int64_t>(info->arSectionCells.size()), text, hasArrow);
}

int64_t CVTableViewController::insertItemOnSec(int64_t section, int64_t row, const std::string &text,
                                               bool hasArrow) {
    auto info = getSectionInfoAtIndex(section);
    if (!info || row < 0 || row > static_cast<int64_t>(info->arSectionCells.size())) return -1;
    auto cell = std::make_shared<CVTableViewCellInfo>();
    cell->strText = text;
    cell->bHasArrow = hasArrow;
    info->arSectionCells.insert(info->arSectionCells.begin() + row, std::move(cell));
    return row;
}

bool CVTableViewController::deleteItemOnSec(int64_t section, int64_t row) {
    // The lookup checks section and row together, which keeps both direct accesses below within
    // range.
    if (!getCellInfoAtSection(section, row)) return false;
    auto &cells = arSections_[section]->arSectionCells;
    cells.erase(cells.begin() + row);
    return true;
}

bool CVTableViewController::clearItemsOnSec(int64_t section) {
    auto info = getSectionInfoAtIndex(section);
    if (!info) return false;
    info->arSectionCells.clear();
    return true;
}

// Hands out the stored object, not a copy: a change made through it changes the list, and the
// table shows it after a reload.
std::shared_ptr<CVTableViewSectionInfo> CVTableViewController::getSectionInfoAtIndex(int64_t index) const {
    if (index < 0 || index >= static_cast<int64_t>(arSections_.size())) return nullptr;
    return arSections_[index];
}

std::shared_ptr<CVTableViewCellInfo> CVTableViewController::getCellInfoAtSection(int64_t section, int64_t row) const {
    auto info = getSectionInfoAtIndex(section);
    if (!info || row < 0 || row >= static_cast<int64_t>(info->arSectionCells.size())) return nullptr;
    return info->arSectionCells[row];
}

void CVTableViewController::refreshView() {
    if (auto table = tableView()) table->reloadData();
}

void CVTableViewController::viewDidLoad() {
    TableViewController::viewDidLoad();
    auto table = tableView();
    if (!table) return;
    const CVFrameworkConfig *config = CVFramework::getConfig();
    // These table colours are taken once, as the view loads, while header and cell colours are
    // read whenever a header or cell is requested.
    table->setBackgroundColor(config->clrCVTableBK());
    table->setSeparatorColor(config->clrCVTableSep());
    table->setSeparatorStyle(TableViewCellSeparatorStyle::SingleLine);
}

int64_t CVTableViewController::numberOfSectionsInTableView(TableView &) {
    return static_cast<int64_t>(arSections_.size());
}

int64_t CVTableViewController::tableView_numberOfRowsInSection(TableView &, int64_t section) {
    auto info = getSectionInfoAtIndex(section);
    return info ? static_cast<int64_t>(info->arSectionCells.size()) : 0;
}

std::optional<std::string> CVTableViewController::tableView_titleForHeaderInSection(TableView &, int64_t section) {
    auto info = getSectionInfoAtIndex(section);
    return info ? info->strTitle : std::nullopt;
}

CGFloat CVTableViewController::tableView_heightForRowAtIndexPath(TableView &, const IndexPath &) {
    return CVFramework::getConfig()->CVVC().fCVTableCellDefHeight;
}

CGFloat CVTableViewController::tableView_heightForHeaderInSection(TableView &, int64_t section) {
    auto info = getSectionInfoAtIndex(section);
    // Only a title that is present but empty hides the header. A section made with "" gets height
    // 0; one made with no title at all keeps the default height and shows a blank header, as does
    // one whose index is out of range.
    if (info && info->strTitle && info->strTitle->empty()) return 0;
    return CVFramework::getConfig()->CVVC().fCVTableHeaderDefHeight;
}

std::shared_ptr<View> CVTableViewController::tableView_viewForHeaderInSection(TableView &, int64_t section) {
    const CVFrameworkConfig *config = CVFramework::getConfig();
    const CGFloat hh = config->CVVC().fCVTableHeaderDefHeight, v = view()->frame().size.width;
    auto container = std::make_shared<View>(Rect{0, 0, v, hh});
    // Inset by 10 on the left and 4 above and below, with the right edge on the container's. For a
    // header height of 24 and a width of 320 the label is 310 x 16 at (10, 4), and the font size
    // set below is (24 + 4) / 2 = 14.
    auto label = std::make_shared<Label>(Rect{10, 4, v - 10, hh - 8});
    label->setTextColor(config->clrCVTableSecText().value_or(Color::blackColor()));
    label->setBackgroundColor(Color::clearColor());
    auto info = getSectionInfoAtIndex(section);
    label->setText(info && info->strTitle ? *info->strTitle : std::string());
    label->setFont(Font::boldSystemFont((hh + 4) / 2));
    container->addSubview(label);
    return container;
}

std::shared_ptr<TableViewCell> CVTableViewController::tableView_cellForRowAtIndexPath(TableView &table,
                                                                                    const IndexPath &path) {
    auto info = getCellInfoAtSection(path.section, path.row);
    if (!info) return nullptr;
    // A reused cell still carries what an earlier row gave it, so the text, colour, selection
    // style and accessory are all set again below, in both arrow cases.
    auto cell = table.dequeueReusableCellWithIdentifier("Cell");
    if (!cell) cell = std::make_shared<TableViewCell>(TableViewCellStyle::Default, "Cell");
    const CVFrameworkConfig *config = CVFramework::getConfig();
    cell->textLabel()->setText(info->strText);
    cell->textLabel()->setTextColor(config->clrCVTableText().value_or(Color::blackColor()));
    cell->setSelectionStyle(TableViewCellSelectionStyle::Gray);
    if (info->bHasArrow) {
        cell->setAccessoryType(TableViewCellAccessoryType::DisclosureIndicator);
        const auto &kept = cell->accessoryView();
        // The tag marks an arrow view made here before. A reused cell that has one keeps it, which
        // saves loading the picture and making a view for each row that scrolls in.
        if (!kept || kept->tag() != kCVTableArrowTag) {
            ImagePtr arrow = config->imgTableAccessArrow() ? cv_imageNamed(*config->imgTableAccessArrow()) : nullptr;
            const Size s = arrow ? arrow->size() : Size{};
            // Half the picture's size: 20 x 28 becomes 10 x 14. Without a picture the size is zero
            // and the view takes no room.
            auto arrowView = std::make_shared<ImageView>(Rect{0, 0, s.width / 2, s.height / 2});
            arrowView->setImage(arrow);
            arrowView->setTag(kCVTableArrowTag);
            cell->setAccessoryView(arrowView);
        }
    } else {
        // Both have to be reset, because an accessory view takes precedence over the accessory
        // type: with the type alone cleared, a cell reused from an arrow row would still show its
        // arrow.
        cell->setAccessoryType(TableViewCellAccessoryType::None);
        cell->setAccessoryView(nullptr);
    }
    return cell;
}
