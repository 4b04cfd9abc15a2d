/*
 * Shows a settings table with three sections: player switches, account bindings and two clearing
 * buttons. Constant tables supply each section's height, header and cell, and tie each switch to
 * its setting, stored key and player code. Cells are refilled from the current settings on each
 * reload, and their controls call back into this controller by selector. Loading the view creates
 * the binding panel and registers two observers, one refreshing the page when the application
 * becomes active and one marking an account as bound after a login. Clearing is carried out only
 * from the answer to a confirmation alert.
 */
#include "app/account/setting/UserSettingController.h"

#include "app/account/Weibo/WeiBoViewController.h"
#include "app/account/Weibo/WeiBoWebView.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/LumoUserPreference.h"
#include "app/shell/PlayerLayer.h"
#include "app/shell/UILayer.h"
#include "framework/CV/CVProtoCenter.h"
#include "framework/CVCommonKits/CVCommonKits.h"
#include "logic/ReportManager.h"
#include "platform/foundation/environment.h"
#include "platform/foundation/notification_center.h"
#include "platform/ui/application.h"
#include "platform/ui/label.h"
#include "widgets/UIImage+CVUI.h"

PLATFORM_DEFINE_CLASS(UserSettingController, platform::TableViewController)

using platform::Selector;
using platform::Value;

namespace {

// One switch of the player cell. The getter, setter and handler are selector names looked up at
// run time, so the compiler does not catch a misspelling, and the handler must equal a name added
// in the constructor. A null defaultsKey means the value is not written to the user preferences.
struct SwitchRow {
    int tag;
    const char *getter, *setter, *defaultsKey, *handler;
    unsigned playerCode;
};
// In the order the player cell configures them.
const SwitchRow kSwitches[] = {
    {100, "getPlayerOnlineSubtitle:", "setPlayerOnlineSubtitle:", "enable_online_subtitle",
     "playerMatchOnlineSwitchedSegment:", 1},
    {101, "getPlayerSubtitle:", "setPlayerSubtitle:", "enable_search_subtitle", "playerMatchSwitchedSegment:", 2},
    {102, "getSkipMovieHeader:", "setSkipMovieHeader:", nullptr, "playerJumpSwitchedSegment:", 3},
    {104, "getPlayerGesture:", "setPlayerGesture:", "enable_finger", "playerGestureSwitchedSegment:", 0},
    {103, "getPlayerSequencePlay:", "setPlayerSequencePlay:", "enable_sequence_play",
     "playerSequencePlaySwitchedSegment:", 5},
};

// The nib names the layout file to load, the reuseId the identifier under which a used cell is
// found again; the two can differ, as in the first entry.
struct Section {
    const char *header;
    platform::CGFloat height;
    const char *reuseId, *nib;
};
// The index is the table's section number. The bounds tests against 3 and the section numbers
// passed to cellOf depend on this order and length.
const Section kSections[] = {
    {"播放设置:", 277, "PlayerSettingCell", "UserPlaySettingCell"},
    {"分享:", 65, "UserWeiboCell", "UserWeiboSettingCell"},
    {"其他:", 85, "UserSystemSettingCell", "UserSystemSettingCell"},
};

// Null while there is no application delegate, so callers test the result.
std::shared_ptr<UILayer> uiLayer() {
    auto d = AppDelegate::shared();
    return d ? d->objUILayer() : nullptr;
}

} // namespace

UserSettingController::UserSettingController() {
    setNibName(std::string("UserSettingController"));
    // Selectors belong to the class, not to one controller, so they are added on the first
    // construction only.
    static const bool once = [] {
        platform::Class &c = staticClass();
        c.add<UserSettingController>("playerMatchOnlineSwitchedSegment:",
                                     &UserSettingController::playerMatchOnlineSwitchedSegment);
        c.add<UserSettingController>("playerMatchSwitchedSegment:", &UserSettingController::playerMatchSwitchedSegment);
        c.add<UserSettingController>("playerJumpSwitchedSegment:", &UserSettingController::playerJumpSwitchedSegment);
        c.add<UserSettingController>("playerGestureSwitchedSegment:",
                                     &UserSettingController::playerGestureSwitchedSegment);
        c.add<UserSettingController>("playerSequencePlaySwitchedSegment:",
                                     &UserSettingController::playerSequencePlaySwitchedSegment);
        c.add<UserSettingController>("sinaButton:", &UserSettingController::sinaButton);
        c.add<UserSettingController>("tencentButton:", &UserSettingController::tencentButton);
        c.add<UserSettingController>("clearRestoreInCell:", &UserSettingController::clearRestoreInCell);
        c.add<UserSettingController>("clearBookMarkInCell:", &UserSettingController::clearBookMarkInCell);
        for (const char *sel : {"numberOfSectionsInTableView:", "tableView:heightForRowAtIndexPath:", "tableView:heightForHeaderInSection:",
                                "tableView:viewForHeaderInSection:", "tableView:didSelectRowAtIndexPath:",
                                "alertView:didDismissWithButtonIndex:"})
            c.declare(sel);
        return true;
    }();
    (void)once;
}

// The observers hold the controller weakly, so it can be destroyed while they are registered;
// their registrations are given back here.
UserSettingController::~UserSettingController() { stopObserving(); }

// Shared ownership is required: loading the view and filling the cells call shared_from_this().
std::shared_ptr<UserSettingController> UserSettingController::create() {
    return std::make_shared<UserSettingController>();
}

void UserSettingController::loadView() {
    // The layout file's table, not the base class's own.
    platform::ViewController::loadView();
}

void UserSettingController::viewDidLoad() {
    platform::TableViewController::viewDidLoad();
    // Created once and kept across view reloads. It has to exist before the table loads its cells,
    // because they ask it whether an account is bound and draw the unbound image without it.
    if (!weiBoViewController_) weiBoViewController_ = WeiBoViewController::initWithNibName("WeiBoViewController");
    if (auto table = tableView()) {
        auto self = std::static_pointer_cast<UserSettingController>(shared_from_this());
        table->setDataSource(self);
        table->setDelegate(self);
        table->setSeparatorStyle(platform::TableViewCellSeparatorStyle::None);
        table->setScrollEnabled(false);
        table->setAutoresizesSubviews(true);
        // With scrolling off, the content has to fit this fixed height. At one row per section the
        // rows take 277 + 65 + 85 = 427 of the 680, leaving 253 for the headers.
        table->setFrame(platform::Rect{15, 0, 374, 680});
        table->reloadData();
    }
    // Drops the registrations of an earlier load first; otherwise their ids would be overwritten
    // and each event would be handled twice.
    stopObserving();
    // The notification center keeps the closures, so a strong pointer in them would keep the
    // controller alive and its destructor would not run.
    std::weak_ptr<UserSettingController> weak = std::static_pointer_cast<UserSettingController>(shared_from_this());
    auto &center = platform::NotificationCenter::defaultCenter();
    activeObserver_ = center.addObserver(platform::kApplicationDidBecomeActiveNotification,
                                         [weak](const std::string &, const Value &) {
                                             if (auto self = weak.lock()) self->viewWillAppear(false);
                                         });
    loginObserver_ = center.addObserver(WeiBoWebView::kLoginFinishedEvent, [weak](const std::string &, const Value &info) {
        if (auto self = weak.lock()) self->twitterRegisteredNotification(info);
    });
}

// Runs more often than the page appears, since the activation observer calls it too; whatever is
// added here must bear repetition.
void UserSettingController::viewWillAppear(bool animated) {
    platform::TableViewController::viewWillAppear(animated);
    // The switches and the binding show the settings as they are now.
    if (auto table = tableView()) table->reloadData();
}

void UserSettingController::viewDidUnload() {
    platform::TableViewController::viewDidUnload();
    stopObserving();
}

// An id of 0 stands for "not registered". Resetting both ids lets load, unload and destruction
// call this in any order, and a second call removes nothing.
void UserSettingController::stopObserving() {
    auto &center = platform::NotificationCenter::defaultCenter();
    if (activeObserver_) center.removeObserver(activeObserver_);
    if (loginObserver_) center.removeObserver(loginObserver_);
    activeObserver_ = loginObserver_ = 0;
}

platform::CGFloat UserSettingController::tableView_heightForRowAtIndexPath(platform::TableView &,
                                                                           const platform::IndexPath &path) {
    const int64_t s = path.section;
    // Section 1 gives 65; a section outside the table gives 0 instead of reading past the array.
    return s >= 0 && s < 3 ? kSections[s].height : 0;
}

std::shared_ptr<platform::View> UserSettingController::tableView_viewForHeaderInSection(platform::TableView &table,
                                                                                        int64_t section) {
    auto header = std::make_shared<platform::View>(platform::Rect{0, 0, table.bounds().size.width, 45});
    header->setBackgroundColor(platform::Color::clearColor());
    auto label = std::make_shared<platform::Label>(platform::Rect{10, 10, table.bounds().size.width, 35});
    label->setBackgroundColor(platform::Color::clearColor());
    label->setTextColor(platform::Color::grayColor());
    label->setFont(platform::Font("Helvetica-Bold", 18));
    // An unknown section still gets its header view, only without text.
    if (section >= 0 && section < 3) label->setText(kSections[section].header);
    header->addSubview(label);
    return header;
}

std::shared_ptr<platform::TableViewCell> UserSettingController::tableView_cellForRowAtIndexPath(
    platform::TableView &table, const platform::IndexPath &path) {
    std::shared_ptr<platform::TableViewCell> cell;
    switch (path.section) {
    case 0: cell = configurePlayerInfoCell(table, path.row); break;
    case 1: cell = configureShareInfoCell(table, path.row); break;
    default: cell = configureSystemInfoCell(table, path.row); break;
    }
    // The cell is null when its layout file yields none, so the common styling is skipped and null
    // is returned.
    if (cell) {
        cell->setBackgroundColor(platform::Color::clearColor());
        cell->setSelectionStyle(platform::TableViewCellSelectionStyle::None);
    }
    return cell;
}

namespace {
// Reuses a cell if the table has one, otherwise loads the section's layout file with the
// controller as owner and takes its last top-level object. The result is null if the file is empty
// or that object is not a cell. The section is not checked here; callers pass 0 to 2.
std::shared_ptr<platform::TableViewCell> cellOf(platform::TableView &table, int section, const platform::ObjectPtr &owner) {
    if (auto cell = table.dequeueReusableCellWithIdentifier(kSections[section].reuseId)) return cell;
    auto objects = platform::Bundle::main().loadNibNamed(kSections[section].nib, owner);
    return objects.empty() ? nullptr : std::dynamic_pointer_cast<platform::TableViewCell>(objects.back());
}

// A missing cell, an unknown tag and a view of another type all give null. A tag changed in a
// layout file therefore leaves its control unconfigured without any error.
template <class T> std::shared_ptr<T> tagged(const std::shared_ptr<platform::TableViewCell> &cell, int tag) {
    return cell ? std::dynamic_pointer_cast<T>(cell->viewWithTag(tag)) : nullptr;
}
} // namespace

std::shared_ptr<platform::TableViewCell> UserSettingController::configurePlayerInfoCell(platform::TableView &table,
                                                                                        int64_t) {
    auto cell = cellOf(table, 0, shared_from_this());
    if (!cell) return nullptr;
    for (const SwitchRow &s : kSwitches) {
        auto sw = tagged<platform::Switch>(cell, s.tag);
        if (!sw) continue;
        // A getter that answers nil shows the switch as off.
        const Value on = cv_protoCallGet(Selector(s.getter));
        sw->setOn(!on.isNil() && on.boolValue());
        // A reused cell may still carry this target from an earlier fill. Removing it before
        // adding keeps one registration, so one flip leads to one call.
        sw->removeTarget(this, Selector(s.handler), platform::kControlEventValueChanged);
        sw->addTarget(shared_from_this(), Selector(s.handler), platform::kControlEventValueChanged);
    }
    cell->setSelectionStyle(platform::TableViewCellSelectionStyle::None);
    return cell;
}

std::shared_ptr<platform::TableViewCell> UserSettingController::configureShareInfoCell(platform::TableView &table,
                                                                                       int64_t) {
    auto cell = cellOf(table, 1, shared_from_this());
    if (!cell) return nullptr;
    // Remembered so that the login notification can change the image of the button from the latest
    // fill. Service 1 belongs to this button and service 2 to the next, here and in the press
    // handlers.
    sinaButton_ = tagged<platform::Button>(cell, 201);
    if (sinaButton_) {
        sinaButton_->removeTarget(this, Selector("sinaButton:"), platform::kControlEventTouchUpInside);
        sinaButton_->addTarget(shared_from_this(), Selector("sinaButton:"), platform::kControlEventTouchUpInside);
        sinaButton_->setImage(cv_imageNamed(weiBoViewController_ && weiBoViewController_->isWeiboLogin(1) ? kBoundImage
                                                                                                          : kUnboundImage),
                              platform::kControlStateNormal);
    }
    tencentButton_ = tagged<platform::Button>(cell, 202);
    if (tencentButton_) {
        // Hidden again on each fill, whatever the layout file says; the target and image are set
        // all the same.
        tencentButton_->setHidden(true);
        tencentButton_->removeTarget(this, Selector("tencentButton:"), platform::kControlEventTouchUpInside);
        tencentButton_->addTarget(shared_from_this(), Selector("tencentButton:"), platform::kControlEventTouchUpInside);
        tencentButton_->setImage(
            cv_imageNamed(weiBoViewController_ && weiBoViewController_->isWeiboLogin(2) ? kBoundImage : kUnboundImage),
            platform::kControlStateNormal);
    }
    return cell;
}

std::shared_ptr<platform::TableViewCell> UserSettingController::configureSystemInfoCell(platform::TableView &table,
                                                                                        int64_t) {
    auto cell = cellOf(table, 2, shared_from_this());
    if (!cell) return nullptr;
    // Both buttons of this cell only open a confirmation; nothing is cleared until the alert is
    // answered.
    if (auto b = tagged<platform::Button>(cell, 301)) {
        b->removeTarget(this, Selector("clearRestoreInCell:"), platform::kControlEventTouchUpInside);
        b->addTarget(shared_from_this(), Selector("clearRestoreInCell:"), platform::kControlEventTouchUpInside);
    }
    if (auto b = tagged<platform::Button>(cell, 302)) {
        b->removeTarget(this, Selector("clearBookMarkInCell:"), platform::kControlEventTouchUpInside);
        b->addTarget(shared_from_this(), Selector("clearBookMarkInCell:"), platform::kControlEventTouchUpInside);
    }
    return cell;
}

// Common path of the five switch handlers. Turning on tag 101 calls "setPlayerSubtitle:" with
// true, stores true under "enable_search_subtitle" and passes code 2 to the player. Tag 102 skips
// the storing step, as its key is null. A sender that is not a switch changes nothing.
void UserSettingController::switched(const Value &sender, int tag) {
    auto sw = std::dynamic_pointer_cast<platform::Switch>(sender.objectValue());
    if (!sw) return;
    const bool on = sw->isOn();
    for (const SwitchRow &s : kSwitches) {
        if (s.tag != tag) continue;
        cv_protoCallGet(Selector(s.setter), Value(on));
        if (s.defaultsKey) LumoUserPreference::setSwitchPreference_forKey(on, s.defaultsKey);
        // The player is told last, so the setter has already run if the player reads the setting
        // back. Without a player the new value is still kept.
        if (auto d = AppDelegate::shared())
            if (auto player = d->objPlayerLayer()) player->onPlayerSettingsChanged(s.playerCode, on);
    }
}

// The tag comes from the handler, not from the control, and must match the handler's row in
// kSwitches; note that gesture is 104 and sequence play 103.
void UserSettingController::playerMatchOnlineSwitchedSegment(const Value &sender) { switched(sender, 100); }
void UserSettingController::playerMatchSwitchedSegment(const Value &sender) { switched(sender, 101); }
void UserSettingController::playerJumpSwitchedSegment(const Value &sender) { switched(sender, 102); }
void UserSettingController::playerGestureSwitchedSegment(const Value &sender) { switched(sender, 104); }
void UserSettingController::playerSequencePlaySwitchedSegment(const Value &sender) { switched(sender, 103); }

// Toggles a binding. A bound account is disconnected and its button redrawn at once, with no click
// reported. An unbound one opens the login panel, and its image changes only when the login
// notification arrives or the table reloads.
void UserSettingController::bindingPressed(const Value &sender, int service, const char *clickId) {
    auto button = std::dynamic_pointer_cast<platform::Button>(sender.objectValue());
    if (!weiBoViewController_) return;
    if (weiBoViewController_->isWeiboLogin(service)) {
        if (button) button->setImage(cv_imageNamed(kUnboundImage), platform::kControlStateNormal);
        weiBoViewController_->disconnectWeibo(service);
        return;
    }
    // The panel is given its service before it is presented, because the same panel object serves
    // both buttons.
    weiBoViewController_->userCenterLogin(service);
    if (auto ui = uiLayer()) ui->presentModalFormSheetWith(weiBoViewController_, true);
    ReportManager::sharedInstance()->reportClick(10, Value(platform::Array{Value(std::string("user_setting"))}), Value(),
                                                 Value(std::string(clickId)));
}

void UserSettingController::sinaButton(const Value &sender) { bindingPressed(sender, 1, "sina_button"); }
void UserSettingController::tencentButton(const Value &sender) { bindingPressed(sender, 2, "tencent_button"); }

void UserSettingController::twitterRegisteredNotification(const Value &userInfo) {
    const int64_t service = userInfo["PAGE_WEIBO_COMPANY_TYPE"].intValue();
    // The buttons are null until the sharing cell has been filled; in that case the next fill
    // picks the image from the panel's login state. A service other than 1 or 2 changes no image.
    if (service == 1 && sinaButton_) sinaButton_->setImage(cv_imageNamed(kBoundImage), platform::kControlStateNormal);
    if (service == 2 && tencentButton_)
        tencentButton_->setImage(cv_imageNamed(kBoundImage), platform::kControlStateNormal);
    // The panel goes only while it is still the presented sheet: the panel
    // closes itself too, and a second dismissal would close another sheet.
    if (weiBoViewController_) weiBoViewController_->exitWeiboController();
}

void UserSettingController::clearRestoreInCell(const Value &) {
    // Tag 100 tells the answer handler which question was asked and has nothing to do with the
    // switch tagged 100. The order of the titles matters: cancel is index 0 and confirm index 1.
    CVCommonKits::MessageBox(std::string("清除所有缓存！"), std::string("提示"), 100, shared_from_this(),
                             std::vector<std::string>{"取消", "确定"});
    // Counts the press on the button, not the confirmation, so a cancelled alert is reported as
    // well.
    ReportManager::sharedInstance()->reportClick(10, Value(platform::Array{Value(std::string("user_setting"))}), Value(),
                                                 Value(std::string("clearAppBuffers_button")));
}

void UserSettingController::clearBookMarkInCell(const Value &) {
    // Same question pattern with tag 101, which leads the answer handler to the bookmarks instead
    // of the buffers.
    CVCommonKits::MessageBox(std::string("清除所有书签！"), std::string("提示"), 101, shared_from_this(),
                             std::vector<std::string>{"取消", "确定"});
    ReportManager::sharedInstance()->reportClick(10, Value(platform::Array{Value(std::string("user_setting"))}), Value(),
                                                 Value(std::string("clearMovieBookmark_button")));
}

void UserSettingController::alertView_didDismissWithButtonIndex(platform::AlertView &alert, int64_t index) {
    // Only the confirm button has index 1; cancel, or any other way of closing the alert, leaves
    // everything as it was.
    if (index != 1) return;
    if (alert.tag() == 100) {
        cv_protoCallGet(Selector("clearAppBuffers:"));
    } else if (alert.tag() == 101) {
        cv_protoCallGet(Selector("clearMovieBookmark:"));
        // Posted after the clearing call, so that an observer reading the bookmarks again does not
        // do so ahead of it.
        platform::NotificationCenter::defaultCenter().post(kClearBookmarkNotification);
    }
}

// Has the same effect as the activation observer set up when the view loads, for code that calls
// the controller directly.
void UserSettingController::applicationDidBecomeActive(const Value &) { viewWillAppear(false); }
