/*
 * Shows a list of strings in a table and passes the user's gestures on to a weakly held delegate.
 * The layout fills the tableView and tapView outlets, then viewDidLoad makes this object the
 * table's data source and delegate and adds the tap recogniser. The rows and the index in use are
 * kept here rather than in the table, so both can be set before the view exists and are read when
 * cells are built. Choosing a row only reports its number; the index changes when setSelectIndex
 * is called.
 */
#include "player/panels/LumoSubtileViewController.h"

#include <cstdio>

#include "platform/foundation/log.h"
#include "player/screen/NSBundle+Extension.h"

PLATFORM_DEFINE_CLASS(LumoSubtileViewController, platform::ViewController)

using platform::Rect;
using platform::Selector;
using platform::Value;

namespace {

// The static local runs the lambda once, at the first construction, however many pickers are made.
// The tap recogniser finds its method by the name added here, so the two strings must stay equal.
void lumoSubtitlePickerRegister() {
    static const bool once = [] {
        auto &c = LumoSubtileViewController::staticClass();
        c.add("OnTapViewTapped:", &LumoSubtileViewController::OnTapViewTapped);
        c.declare("tableView:didSelectRowAtIndexPath:");
        c.declare("scrollViewWillBeginDragging:");
        c.outlet("tableView", &LumoSubtileViewController::tableView);
        c.outlet("tapView", &LumoSubtileViewController::tapView);
        return true;
    }();
    (void)once;
}

} // namespace

// The base class is initialised before the member, so it receives the name before std::move takes
// it.
LumoSubtileViewController::LumoSubtileViewController(std::string layoutName)
    : platform::ViewController(layoutName), layoutName_(std::move(layoutName)) {
    lumoSubtitlePickerRegister();
    selectIndex_ = -1;
}

// The table can be held elsewhere and outlive the picker, so its links back are cut here.
LumoSubtileViewController::~LumoSubtileViewController() {
    if (tableView) {
        tableView->setDataSource(nullptr);
        tableView->setDelegate(nullptr);
    }
}

void LumoSubtileViewController::loadView() {
    auto bundle = myResourcesBundle();
    std::string error;
    // Success takes a bundle, at least one object from the layout, and a view set by loading it;
    // otherwise the code below logs and falls back.
    if (bundle && !bundle->loadNibNamed(layoutName_, shared_from_this(), {}, &error).empty() && isViewLoaded()) return;
    platform::appLog("LumoSubtileViewController: the layout %s did not load: %s\n", layoutName_.c_str(),
                     error.c_str());
    // This plain view fills no outlets, so the other methods must test tableView and tapView for
    // null.
    setView(std::make_shared<platform::View>(Rect{0, 0, 1024, 768}));
}

void LumoSubtileViewController::viewDidLoad() {
    platform::ViewController::viewDidLoad();
    auto self = shared_from_this();
    if (tableView) {
        tableView->setDataSource(self);
        tableView->setDelegate(self);
        tableView->setBackgroundColor(platform::Color::clearColor());
        tableView->setSeparatorColor(platform::Color::clearColor());
        tableView->setIndicatorStyle(platform::ScrollViewIndicatorStyle::White);
    }
    if (tapView) {
        tap_ = std::make_shared<platform::TapGestureRecognizer>(self, Selector("OnTapViewTapped:"));
        tapView->addGestureRecognizer(tap_);
    }
}

// The rows and selectIndex_ are kept, so a view loaded again lists the same rows with the same
// colours.
void LumoSubtileViewController::viewDidUnload() {
    platform::ViewController::viewDidUnload();
    if (tableView) {
        tableView->setBackgroundView(nullptr);
        tableView->setDataSource(nullptr);
        tableView->setDelegate(nullptr);
    }
    tableView.reset();
    tapView.reset();
}

// selectIndex_ is not adjusted to the new rows; an index past their end colours no row.
void LumoSubtileViewController::setSubtitlesArray(std::vector<std::string> rows) {
    subtitlesArray_ = std::move(rows);
    if (tableView) tableView->reloadData();
}

void LumoSubtileViewController::defaultTableData() {
    subtitlesArray_.clear();
    for (int i = 0; i < 10; ++i) {
        char row[32];
        std::snprintf(row, sizeof row, "Subtile %d", i);
        subtitlesArray_.emplace_back(row);
    }
}

// The index is stored before the table is tested, so a choice made before the view loads is kept.
// Going from 2 to 5 among ten rows deselects row 2, then selects row 5; going from 2 to -1 only
// deselects.
void LumoSubtileViewController::setSelectIndex(int index) {
    if (index == selectIndex_) return;
    const int old = selectIndex_;
    selectIndex_ = index;
    if (!tableView) return;
    if (old >= 0) {
        const auto path = platform::IndexPath::forRow(old, 0);
        if (auto cell = tableView->cellForRowAtIndexPath(path))
            cell->setAccessoryType(platform::TableViewCellAccessoryType::None);
        tableView->deselectRowAtIndexPath(path, false);
    }
    // An index beyond the rows is stored too, but the table is not asked to select a row it does
    // not have.
    if (index >= 0 && index < static_cast<int>(subtitlesArray_.size())) {
        const auto path = platform::IndexPath::forRow(index, 0);
        if (auto cell = tableView->cellForRowAtIndexPath(path))
            cell->setAccessoryType(platform::TableViewCellAccessoryType::None);
        tableView->selectRowAtIndexPath(path, false, platform::TableViewScrollPosition::Top);
    }
}

void LumoSubtileViewController::OnTapViewTapped(const Value &) {
    // Keeps the picker alive through the call, since the delegate may drop its last reference in
    // answer.
    auto self = shared_from_this();
    platform::tell<LumoTableViewDelegate>(delegate_, Selector("tableViewControllerDidDismissPopover:"),
                                          [&](LumoTableViewDelegate &d) { d.tableViewControllerDidDismissPopover(*this); });
}

void LumoSubtileViewController::scrollViewWillBeginDragging(platform::ScrollView &) {
    auto self = shared_from_this();
    platform::tell<LumoTableViewDelegate>(delegate_, Selector("stillOperatingOnPopoverView:"),
                                          [&](LumoTableViewDelegate &d) { d.stillOperatingOnPopoverView(*this); });
}

int64_t LumoSubtileViewController::tableView_numberOfRowsInSection(platform::TableView &, int64_t) {
    return static_cast<int64_t>(subtitlesArray_.size());
}

std::shared_ptr<platform::TableViewCell>
LumoSubtileViewController::tableView_cellForRowAtIndexPath(platform::TableView &table, const platform::IndexPath &path) {
    auto cell = table.dequeueReusableCellWithIdentifier("SubtitleTableCellView");
    if (!cell) {
        if (auto bundle = myResourcesBundle()) {
            const auto objects = bundle->loadNibNamed("SubtitleTableCellView", shared_from_this());
            // The cell is taken as the last object of the layout; if that is not a table cell the
            // cast gives null and a default one is made.
            if (!objects.empty()) cell = std::dynamic_pointer_cast<platform::TableViewCell>(objects.back());
        }
        if (!cell)
            cell = std::make_shared<platform::TableViewCell>(platform::TableViewCellStyle::Default,
                                                             "SubtitleTableCellView");
        // Needed only for new cells, while the settings below are repeated for reused ones, which
        // still carry another row's text and colour.
        cell->setBackgroundColor(platform::Color::clearColor());
    }
    const int64_t row = path.row;
    auto label = cell->textLabel();
    label->setText(row >= 0 && row < static_cast<int64_t>(subtitlesArray_.size())
                       ? subtitlesArray_[static_cast<size_t>(row)]
                       : std::string());
    label->setTextAlignment(platform::TextAlignment::Left);
    label->setFont(platform::Font::systemFont(14));
    label->setNumberOfLines(2);
    label->setLineBreakMode(platform::LineBreakMode::TruncateTail);
    cell->setAccessoryType(platform::TableViewCellAccessoryType::None);
    cell->setSelectionStyle(platform::TableViewCellSelectionStyle::None);
    platform::Color colour = platform::Color::whiteColor();
    // With no row in use (-1) every row is dark grey. With index 3, row 3 is blue and the others
    // stay white.
    if (selectIndex_ == -1) colour = platform::Color::rgba(66.0f / 255, 66.0f / 255, 66.0f / 255, 1);
    else if (row == selectIndex_) colour = platform::Color::rgba(0, 194.0f / 255, 1, 1);
    label->setTextColor(colour);
    return cell;
}

// Leaves selectIndex_ as it is: the delegate decides whether the row becomes the one in use.
void LumoSubtileViewController::tableView_didSelectRowAtIndexPath(platform::TableView &, const platform::IndexPath &path) {
    auto self = shared_from_this();
    const int row = static_cast<int>(path.row);
    platform::tell<LumoTableViewDelegate>(delegate_, Selector("tableView:selectRow:"),
                                          [&](LumoTableViewDelegate &d) { d.tableView_selectRow(*this, row); });
}
