/*
 * Feeds one way's address label and record table from the Wi-Fi module. A progress answer enters
 * at rspFreshState, which updates or inserts a record in datasArray_, reports a finished upload,
 * reloads the table and tells the parent page; the table methods then draw the rows from
 * datasArray_. A delete tap runs the other way, from the cell to the module and then to the array.
 * Registering for answers uses shared_from_this(), so it must follow construction; the destructor
 * undoes it.
 */
#include "app/transfer/ShareWifiTransferWayViewController.h"

#include "app/transfer/ShareWifiTransferViewController.h"
#include "framework/CV/CVProtoCenter.h"
#include "logic/ReportManager.h"
#include "platform/foundation/environment.h"
#include "platform/ui/button.h"
#include "platform/ui/layout_file.h"

PLATFORM_DEFINE_CLASS(ShareWifiTransferWayViewController, platform::ViewController)

using platform::Selector;
using platform::Value;

namespace {

// Compared as whole strings with the status text in the answers, so a change in the module's
// wording must be made here too, or reports and colours stop following it.
constexpr const char *kWifiDone = "传输完成";
constexpr const char *kWifiFailed = "传输失败";

// Null both when the cell has no view with the tag and when that view is no label; callers test
// the result.
std::shared_ptr<platform::Label> wayLabel(platform::View &cell, int64_t tag) {
    return std::dynamic_pointer_cast<platform::Label>(cell.viewWithTag(tag));
}

// A value that is no number gives an empty result, which keeps an unreported size apart from a
// reported 0.
std::optional<uint64_t> wayU64(const Value &v) {
    if (!v.isNumber()) return std::nullopt;
    return static_cast<uint64_t>(v.intValue());
}

} // namespace

void ShareWifiTransferWayViewController::registerWayMethods(platform::Class &c) {
    // The selector strings here and in registeredResponseEvents must stay the same, since an
    // answer reaches its method by name.
    c.add("rspFreshState:", &ShareWifiTransferWayViewController::rspFreshState);
    c.add("onNetworkChanged:", &ShareWifiTransferWayViewController::onNetworkChanged);
    c.add("deleteButtonClicked:", &ShareWifiTransferWayViewController::deleteButtonClicked);
    c.add("setIpAddress", &ShareWifiTransferWayViewController::setIpAddress);
    c.declare("numberOfSectionsInTableView:");
    c.declare("tableView:heightForRowAtIndexPath:");
    c.declare("tableView:willDisplayCell:forRowAtIndexPath:");
    c.declare("tableView:didSelectRowAtIndexPath:");
    c.declareConformance("UITableViewDataSource");
    c.declareConformance("UITableViewDelegate");
    c.outlet("tableView", &ShareWifiTransferWayViewController::tableView_);
    c.outlet("ipAddressLabel", &ShareWifiTransferWayViewController::ipAddressLabel_);
}

ShareWifiTransferWayViewController::ShareWifiTransferWayViewController(const std::string &nibName)
    : ViewController(std::optional<std::string>(nibName)) {
    // The local static makes this run once, at the first construction of either way, however many
    // are made later.
    static const bool once = [] {
        registerWayMethods(staticClass());
        return true;
    }();
    (void)once;
}

ShareWifiTransferWayViewController::~ShareWifiTransferWayViewController() {
    // A virtual call in a destructor runs this class's version, not an override. That is enough,
    // because registered_ holds every selector passed to registerFor, whichever class passed it.
    unregisteredResponseEvents();
    if (tableView_) {
        tableView_->setDataSource(nullptr);
        tableView_->setDelegate(nullptr);
    }
}

void ShareWifiTransferWayViewController::registerFor(const std::vector<const char *> &selectors) {
    for (const char *sel : selectors) {
        // shared_from_this() needs an owning shared_ptr, so this cannot be called from a
        // constructor. registered_ keeps only the pointers, so pass string literals or other text
        // that outlives the object.
        cv_protoRegHandlerOf(shared_from_this(), Selector(sel));
        registered_.push_back(sel);
    }
}

void ShareWifiTransferWayViewController::registeredResponseEvents() {
    registerFor({"rspFreshState:", "onNetworkChanged:"});
}

void ShareWifiTransferWayViewController::unregisteredResponseEvents() {
    // Takes the raw pointer because shared_from_this() no longer works when the destructor calls
    // this. Clearing the list makes a second call do nothing.
    for (const char *sel : registered_) cv_protoUnregHandlerOf(this, Selector(sel));
    registered_.clear();
}

// ---- view -----------------------------------------------------------------------------------------------

void ShareWifiTransferWayViewController::viewDidLoad() {
    ViewController::viewDidLoad();
    // setIpAddress drops the text while there is no label, so the address is asked for again once
    // the view is loaded.
    setIpAddress();
    if (ipAddressLabel_) {
        ipAddressLabel_->layer().setCornerRadius(kCornerRadius);
        platform::Rect frame = ipAddressLabel_->frame();
        frame.size.height = kAddressHeight;
        ipAddressLabel_->setFrame(frame);
    }
    if (tableView_) {
        tableView_->layer().setCornerRadius(kCornerRadius);
        // The source must be set before the reload, which asks it for the rows. Records that
        // arrived before the view was loaded appear now.
        tableView_->setDataSource(shared_from_this());
        tableView_->setDelegate(shared_from_this());
        tableView_->reloadData();
    }
}

void ShareWifiTransferWayViewController::viewDidUnload() {
    ViewController::viewDidUnload();
    // Detach first: after the reset there is no pointer left to do it through. datasArray_ is
    // kept, so a view loaded again shows the same records.
    if (tableView_) {
        tableView_->setDataSource(nullptr);
        tableView_->setDelegate(nullptr);
    }
    tableView_.reset();
    ipAddressLabel_.reset();
}

bool ShareWifiTransferWayViewController::shouldAutorotateToInterfaceOrientation(int orientation) const {
    return orientation == platform::InterfaceOrientationLandscapeLeft ||
           orientation == platform::InterfaceOrientationLandscapeRight;
}

void ShareWifiTransferWayViewController::setIpAddress() {
    const Value info = cv_protoCallGet(Selector("getWifiServerInfo:"), Value(way()));
    // Without a usable answer the label keeps its earlier text.
    if (!info.isArray() || info.count() == 0 || !ipAddressLabel_) return;
    const Value &text = info.arrayValue()[0];
    if (text.isString()) ipAddressLabel_->setText(text.stringValue());
}

// ---- answers -------------------------------------------------------------------------------------------

void ShareWifiTransferWayViewController::rspFreshState(const Value &answer) {
    // The answer holds name, total size, received size, status and way, in that order: {"a.mp4",
    // 1000, 400, status, 2} gives way 2 a record with fileSize 1000 and fileReceivedSize 400.
    // Shorter answers and those of the other way are ignored.
    if (!answer.isArray() || answer.count() < 5) return;
    const platform::Array &a = answer.arrayValue();
    if (a[4].intValue() != way()) return;
    const std::string name = a[0].isString() ? a[0].stringValue() : std::string();
    const std::string status = a[3].isString() ? a[3].stringValue() : std::string();
    std::shared_ptr<WifiTransData> record;
    // The name is the only key, so a second upload of the same name takes over the existing row
    // instead of adding one.
    for (const auto &d : datasArray_)
        if (d->fileName == name) {
            record = d;
            break;
        }
    if (record) {
        record->fileReceivedSize = wayU64(a[2]);
        record->fileStatus = status;
        // Both ways take the total again: a browser's upload tells the
        // file's size for sure only once it is complete.
        record->fileSize = wayU64(a[1]);
    } else {
        record = std::make_shared<WifiTransData>();
        record->fileReceivedSize = wayU64(a[2]);
        record->fileStatus = status;
        record->fileName = name;
        record->fileSize = wayU64(a[1]);
        // The newest upload becomes row 0 and the others move down by one, so a row number must
        // not be kept across answers.
        datasArray_.insert(datasArray_.begin(), record);
    }
    // Only the two final texts are reported; with the prefix "web", a completed upload gives
    // "web_success". Progress answers pass by.
    if (status == kWifiDone || status == kWifiFailed) {
        const std::string data = std::string(reportPrefix()) + (status == kWifiDone ? "_success" : "_failed");
        ReportManager::sharedInstance()->reportAction(Value("use_wifi"), Value(data));
    }
    if (tableView_) tableView_->reloadData();
    // The parent is held weakly and may be gone. While the application is in the background the
    // page is not told, though the record and table are already up to date.
    auto parent = myParentViewController();
    if (parent && !parent->bAppDidBackground() && parent->respondsTo(Selector("receivedTransferEvent:")))
        parent->receivedTransferEvent(Value());
}

void ShareWifiTransferWayViewController::onNetworkChanged(const Value &status) {
    if (!status.isArray() || status.count() == 0) return;
    // Status 0 leaves the last address standing; any other value asks for it again, as it may
    // differ on the new network.
    if (status.arrayValue()[0].intValue() != 0) setIpAddress();
}

// ---- deletion ------------------------------------------------------------------------------------------

void ShareWifiTransferWayViewController::deleteButtonClicked(const Value &sender) {
    auto button = sender.objectAs<platform::View>();
    std::shared_ptr<platform::TableViewCell> cell;
    // Climbs from the button to the nearest enclosing cell, so the layout may nest the button at
    // any depth.
    for (auto v = button ? button->superview() : nullptr; v; v = v->superview())
        if ((cell = std::dynamic_pointer_cast<platform::TableViewCell>(v))) break;
    if (!cell) return;
    // The label holds the fileName that fillRecordCell put there. With an empty name the module is
    // asked nothing, but the row below still goes.
    if (auto name = wayLabel(*cell, kNameTag); name && !name->text().empty())
        cv_protoCallGet(Selector("deleteWifiFile:"), Value(name->text()));
    if (!tableView_) return;
    const auto path = tableView_->indexPathForCell(*cell);
    // The cell may have no path, and erasing outside the array would be undefined. The record goes
    // before the reload, so that the new row count matches.
    if (!path || path->row < 0 || static_cast<size_t>(path->row) >= datasArray_.size()) return;
    datasArray_.erase(datasArray_.begin() + path->row);
    tableView_->reloadData();
}

// ---- table ---------------------------------------------------------------------------------------------

int64_t ShareWifiTransferWayViewController::tableView_numberOfRowsInSection(platform::TableView &, int64_t section) {
    // The two sections take turns: with no records they have 1 and 0 rows, the waiting text alone;
    // with three records 0 and 3.
    if (section == 0) return datasArray_.empty() ? 1 : 0;
    return static_cast<int64_t>(datasArray_.size());
}

std::shared_ptr<platform::TableViewCell> ShareWifiTransferWayViewController::tableView_cellForRowAtIndexPath(
    platform::TableView &table, const platform::IndexPath &path) {
    if (path.section == 0) {
        auto cell = table.dequeueReusableCellWithIdentifier(kDefaultCellIdentifier);
        if (!cell)
            cell = std::make_shared<platform::TableViewCell>(platform::TableViewCellStyle::Default,
                                                             kDefaultCellIdentifier);
        cell->textLabel()->setText(kWaitingText);
        cell->textLabel()->setFont(platform::Font::systemFont(16.0f));
        cell->setSelectionStyle(platform::TableViewCellSelectionStyle::None);
        return cell;
    }
    auto cell = table.dequeueReusableCellWithIdentifier(kRecordCellIdentifier);
    if (!cell) {
        auto objects = platform::Bundle::main().loadNibNamed(kRecordCellIdentifier, shared_from_this());
        // The cell is taken from the layout's last top-level object. If that fails, a plain cell
        // stands in; it lacks the tagged views, which fillRecordCell skips.
        if (!objects.empty()) cell = std::dynamic_pointer_cast<platform::TableViewCell>(objects.back());
        if (!cell)
            cell = std::make_shared<platform::TableViewCell>(platform::TableViewCellStyle::Default,
                                                             kRecordCellIdentifier);
        cell->setReuseIdentifier(kRecordCellIdentifier);
    }
    cell->setSelectionStyle(platform::TableViewCellSelectionStyle::None);
    if (path.row >= 0 && static_cast<size_t>(path.row) < datasArray_.size())
        fillRecordCell(*cell, *datasArray_[static_cast<size_t>(path.row)]);
    return cell;
}

void ShareWifiTransferWayViewController::fillRecordCell(platform::TableViewCell &cell, const WifiTransData &data) {
    // A reused cell still shows its former record, so each field is set anew, the button's hidden
    // state included.
    if (auto name = wayLabel(cell, kNameTag)) name->setText(data.fileName);
    if (auto size = wayLabel(cell, kSizeTag)) size->setText(sizeTextOf(data));
    if (auto status = wayLabel(cell, kStatusTag)) {
        status->setText(data.fileStatus);
        // Must follow setText, because the colour is chosen from the label's own text.
        updateTextColorOfLabel(*status);
    }
    if (auto del = cell.viewWithTag(kDeleteTag)) del->setHidden(!deleteButtonShownFor(data.fileStatus));
}

void ShareWifiTransferWayViewController::tableView_willDisplayCell_forRowAtIndexPath(platform::TableView &,
                                                                                     platform::TableViewCell &cell,
                                                                                     const platform::IndexPath &) {
    cell.setBackgroundColor(platform::Color::clearColor());
}

platform::Color ShareWifiTransferWayViewController::colorOfStatus(const std::string &status) {
    // Only the exact text matches: "等待传输..." with its dots would come out green.
    if (status == "等待传输" || status == kWifiDone) return platform::Color::rgba(0.147f, 0.147f, 0.147f, 1.0f);
    if (status == kWifiFailed) return platform::Color::rgba(0.867f, 0.247f, 0.235f, 1.0f);
    return platform::Color::rgba(0.462f, 0.600f, 0.145f, 1.0f);
}

void ShareWifiTransferWayViewController::updateTextColorOfLabel(platform::Label &label) {
    label.setTextColor(colorOfStatus(label.text()));
}
