/*
 * Builds a three-row table from a constant list and turns a tap on a row into the page for that
 * way. viewDidLoad copies the list into helpDataArray before it hooks up the table, and row counts
 * and cells are then read from that array. The network state is asked for when a cell is filled
 * and again when a row is tapped, since it can change in between. The pages it opens are made by
 * class name and driven through selectors, so none of their types is needed here.
 */
#include "app/local/LocalHelpViewController.h"

#include "app/local/LocalViewController.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/UILayer.h"
#include "logic/ReportManager.h"
#include "platform/foundation/environment.h"
#include "platform/ui/button.h"
#include "platform/ui/image_view.h"
#include "platform/ui/label.h"
#include "widgets/UIImage+CVUI.h"
#include "widgets/UIView+x.h"

PLATFORM_DEFINE_CLASS(LocalHelpData, platform::Object)
PLATFORM_DEFINE_CLASS(LocalHelpViewController, platform::ViewController)

using platform::Selector;
using platform::Value;

namespace {

// LocalHelpData has no place for disabledIcon, so the cell code reads it from this list by row
// number. The order here must therefore stay that of helpDataArray, and it also fixes the row
// numbers tested in didSelectRow.
struct LocalHelpRow {
    const char *icon, *disabledIcon, *title, *detail;
};
const LocalHelpRow kLocalHelpRows[] = {
    {"local_help_gale.png", "local_help_gale_disable.png", "Gale 7", "使用Gale 7移动中心传输视频"},
    {"local_help_web.png", "local_help_web_disable.png", "网页传输", "通过web浏览器传输视频"},
    {"local_help_usb.png", "local_help_usb.png", "USB传输", "使用usb连接电脑上的itunes传输视频"},
};

std::shared_ptr<platform::ViewController> localHelpPageNamed(const char *name) {
    // Gives null when no class has that name or when the object made is no view controller; the
    // callers test for it before they present anything.
    const platform::Class *c = platform::Class::named(name);
    return c ? std::dynamic_pointer_cast<platform::ViewController>(c->create()) : nullptr;
}

} // namespace

LocalHelpViewController::LocalHelpViewController() : platform::ViewController(std::string("LocalHelpViewController")) {
    // The initialiser of a local static runs once, so the first page registers the names and later
    // pages skip it.
    static const bool once = [] {
        platform::Class &c = staticClass();
        c.outlet("helpTableView", &LocalHelpViewController::helpTableView);
        c.add("butonClicked:", &LocalHelpViewController::butonClicked);
        c.add("removeCurrentView:", &LocalHelpViewController::removeCurrentView);
        c.declare("tableView:heightForRowAtIndexPath:");
        c.declare("tableView:didSelectRowAtIndexPath:");
        return true;
    }();
    (void)once;
    helpDataArray.reserve(3);
}

void LocalHelpViewController::viewDidLoad() {
    platform::ViewController::viewDidLoad();
    // Emptied first, so a second load of the view does not double the rows.
    helpDataArray.clear();
    for (const LocalHelpRow &r : kLocalHelpRows) {
        auto row = std::make_shared<LocalHelpData>();
        row->iconImageName = r.icon;
        row->title = r.title;
        row->detail = r.detail;
        helpDataArray.push_back(row);
    }
    // Needs a shared pointer that already owns the page, which is why the table is hooked up here
    // and not in the constructor.
    const platform::ObjectPtr me = shared_from_this();
    if (helpTableView) {
        helpTableView->setDataSource(me);
        helpTableView->setDelegate(me);
        helpTableView->reloadData();
        helpTableView->setShowsVerticalScrollIndicator(false);
        helpTableView->setBackgroundColor(platform::Color::clearColor());
    }
    if (auto background = view()->viewWithTag(100)) {
        background->setUserInteractionEnabled(true);
        addTapGestureRecognizer(*background, me, Selector("removeCurrentView:"));
    }
    // atoi stops at the first character that is no digit: "6.1" gives 6 and the view shows, "10.3"
    // gives 10 and it is hidden. Comparing the texts would put "10" before "7".
    if (auto v200 = view()->viewWithTag(200))
        v200->setHidden(std::atoi(platform::Device::current().systemVersion().c_str()) >= 7);
}

int64_t LocalHelpViewController::tableView_numberOfRowsInSection(platform::TableView &, int64_t) {
    return static_cast<int64_t>(helpDataArray.size());
}

std::shared_ptr<platform::TableViewCell> LocalHelpViewController::tableView_cellForRowAtIndexPath(
    platform::TableView &table, const platform::IndexPath &path) {
    static const std::string kIdentifier = "LocalHelpCellIdentifier";
    auto cell = table.dequeueReusableCellWithIdentifier(kIdentifier);
    // What is the same for all rows is set once, when the cell is made. Whatever differs by row is
    // set further down on each call, because a reused cell still carries another row's state.
    if (!cell) {
        cell = std::dynamic_pointer_cast<platform::TableViewCell>(viewWithNib("LocalHelpCell", nullptr));
        // A plain cell serves when the layout gives none. It need not have the tagged views, hence
        // the null checks below.
        if (!cell) cell = platform::TableViewCell::make(platform::TableViewCellStyle::Default, kIdentifier);
        cell->setReuseIdentifier(kIdentifier);
        cell->contentView()->setBackgroundColor(platform::Color::clearColor());
        cell->setSelectedBackgroundView(std::make_shared<platform::ImageView>(cv_imageNamed("local_help_cell_select.png")));
    }
    cell->setBackgroundColor(platform::Color::clearColor());
    const int64_t row = path.row;
    // Guards both lookups by row that follow, the one in helpDataArray and the one in
    // kLocalHelpRows.
    if (row < 0 || row >= static_cast<int64_t>(helpDataArray.size())) return cell;
    const auto &data = helpDataArray[static_cast<size_t>(row)];
    auto icon = std::dynamic_pointer_cast<platform::ImageView>(cell->viewWithTag(100));
    auto title = std::dynamic_pointer_cast<platform::Label>(cell->viewWithTag(101));
    auto detail = std::dynamic_pointer_cast<platform::Label>(cell->viewWithTag(102));
    if (title) {
        title->setText(data->title);
        title->setTextColor(platform::Color::white(133 / 255.0f));
    }
    if (detail) {
        detail->setText(data->detail);
        detail->setTextColor(platform::Color::white(146 / 255.0f));
    }
    // Both branches set the touch state: a cell that was switched off for a Wi-Fi row may come
    // back for the USB row and must take touches again.
    if (row <= 1) {
        const bool wifi = LocalViewController::networkStatus() == 1;
        if (icon) icon->setImage(cv_imageNamed(wifi ? data->iconImageName : kLocalHelpRows[row].disabledIcon));
        cell->setUserInteractionEnabled(wifi);
    } else {
        if (icon) icon->setImage(cv_imageNamed(data->iconImageName));
        cell->setUserInteractionEnabled(true);
    }
    return cell;
}

void LocalHelpViewController::tableView_didSelectRowAtIndexPath(platform::TableView &, const platform::IndexPath &path) {
    const int64_t row = path.row;
    auto app = AppDelegate::shared();
    auto ui = app ? app->objUILayer() : nullptr;
    if (row == 0 || row == 1) {
        // Wi-Fi may have gone since the cell was drawn. Returning here leaves the help page up,
        // while the paths that reach the end remove it.
        if (LocalViewController::networkStatus() != 1) return;
        auto page = localHelpPageNamed("ShareWifiTransferViewController");
        auto root = LocalViewController::rootController();
        if (page && root) {
            page->setModalPresentationStyle(0);
            root->presentModalViewController(page, true);
            // The page is presented first and then told which way to go, as if its own button had
            // been tapped; a new button goes along as the sender.
            page->perform(Selector(row == 0 ? "galeButtonClicked:" : "webButtonClicked:"),
                          Value(std::make_shared<platform::Button>()));
        }
    } else if (row == 2) {
        auto page = localHelpPageNamed("HelpViewController");
        if (page && ui) {
            // The file name is handed over before the page is presented, so it is already there
            // when the page comes up.
            page->perform(Selector("setFileName:"), Value("help_usb.html"));
            ui->presentFullScreenModalViewWith(page, true);
        }
        // Outside the check above, so the click is reported for each tap on this row, whether or
        // not the page was presented.
        ReportManager::sharedInstance()->reportClick(5, Value(platform::Array{Value("local_file_list")}), Value(""),
                                                     Value("usb_button"));
    } else {
        return;
    }
    view()->removeFromSuperview();
}

void LocalHelpViewController::butonClicked(const Value &) { view()->removeFromSuperview(); }

void LocalHelpViewController::removeCurrentView(const Value &) { view()->removeFromSuperview(); }
