/*
 * Feeds the home page's table from the tab list answered for "getRcmmdInfos:", which is asked for
 * again at each row count and each cell rather than kept here. A tab becomes one row, whose cell
 * is reused or made for the tab's template and then updated. A pull on the header goes to the
 * page's refresh if there is a network. The page is held weakly and is set with setParentDelegate.
 */
#include "app/browse/RcmmdTableViewController.h"

#include "app/browse/BaseRcmmdCell.h"
#include "app/browse/LMRcmmdViewController.h"
#include "framework/CV/CVProtoCenter.h"
#include "framework/CVCommonKits/CVCommonKits.h"
#include "platform/foundation/strings.h"

PLATFORM_DEFINE_CLASS(RcmmdTableViewController, LMBaseTableViewController)

using platform::Selector;
using platform::Value;

RcmmdTableViewController::RcmmdTableViewController() {
    static const bool once = [] {
        platform::Class &c = staticClass();
        c.declare("numberOfSectionsInTableView:");
        c.declare("tableView:heightForRowAtIndexPath:");
        return true;
    }();
    (void)once;
    setNibName(std::string("RcmmdTableViewController"));
}

void RcmmdTableViewController::loadView() { LMBaseTableViewController::loadView(); }

void RcmmdTableViewController::viewDidLoad() {
    LMBaseTableViewController::viewDidLoad();
    setBRrefreshHeaderEnable(true);
    setBRrefreshFooterEnable(false);
    if (const auto &table = tableView()) {
        // With autoresizing off, the table's frame comes from tableFrame alone.
        table->setAutoresizingMask(platform::kAutoresizingNone);
        table->setFrame(tableFrame());
        table->setBackgroundColor(platform::Color::clearColor());
        table->setClipsToBounds(true);
    }
}

platform::Rect RcmmdTableViewController::tableFrame() const {
    // The cast is needed because view() is not const: it may load the view. A view of 320 by 568
    // gives a table 456 high from y 46 to 502, which leaves 66 points free below it.
    const platform::Rect own = const_cast<RcmmdTableViewController *>(this)->view()->frame();
    return platform::Rect{0, 46, own.size.width, own.size.height - 50 - 62};
}

void RcmmdTableViewController::viewDidLayoutSubviews() {
    LMBaseTableViewController::viewDidLayoutSubviews();
    // The view's size can change after loading, so the frame is worked out again at each layout
    // pass.
    if (const auto &table = tableView()) table->setFrame(tableFrame());
}

void RcmmdTableViewController::reloadData() {
    ++reloadCount_;
    if (const auto &table = tableView()) table->reloadData();
}

int64_t RcmmdTableViewController::tableView_numberOfRowsInSection(platform::TableView &, int64_t) {
    const Value tabs = cv_protoCallGet(Selector("getRcmmdInfos:"), Value());
    return tabs.isArray() ? static_cast<int64_t>(tabs.count()) : 0;
}

platform::CGFloat RcmmdTableViewController::tableView_heightForRowAtIndexPath(platform::TableView &,
                                                                             const platform::IndexPath &) {
    return BaseRcmmdCell::getCellHeight();
}

std::shared_ptr<platform::TableViewCell> RcmmdTableViewController::tableView_cellForRowAtIndexPath(
    platform::TableView &table, const platform::IndexPath &path) {
    const Value tabs = cv_protoCallGet(Selector("getRcmmdInfos:"), Value());
    const int64_t row = path.row;
    // The list may have become shorter since the rows were counted, so a plain cell is returned
    // instead of reading past its end.
    if (row < 0 || !tabs.isArray() || static_cast<size_t>(row) >= tabs.count())
        return std::make_shared<platform::TableViewCell>(platform::TableViewCellStyle::Default, "corvane-lumo-default");
    const Value info = tabs.at(static_cast<size_t>(row));
    // The template is the tab's sixth entry, and a shorter tab counts as template 0. Template 2 in
    // row 3 gives the identifier "RcmmdCell-2-3".
    const int64_t templateType = info.count() > 5 ? info.at(5).intValue() : 0;
    const std::string identifier = platform::format("RcmmdCell-%d-%d", {Value(templateType), Value(row)});
    auto cell = std::dynamic_pointer_cast<BaseRcmmdCell>(table.dequeueReusableCellWithIdentifier(identifier));
    if (!cell) cell = makeRcmmdCellOfTemplate(templateType, identifier);
    // updateCell takes no arguments, so the row index has to be set before it.
    cell->setRcmmdIndex(static_cast<int32_t>(row));
    cell->updateCell();
    cell->setParent(parentDelegate_.lock());
    return cell;
}

void RcmmdTableViewController::refreshHeaderTriggered() {
    auto page = parentDelegate_.lock();
    if (VideoOnlineController::networkStatus() != 0) {
        if (page) page->refresh();
        return;
    }
    // No load starts on this path, so the header's refresh is ended here.
    refreshHeaderCompleted();
    CVCommonKits::MessageBox(std::string("网络未连接！"));
}
