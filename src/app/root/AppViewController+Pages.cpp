// The root controller's pages: which screens it makes for its tabs and the
// channel bar, how its buttons and bar switch among them, the More page of
// its version button, and the stacked login and registration pages and the
// local page's refresh that the shell and the screens below ask it for.
// These are the parts of the root controller that name the screens; they
// stand on the top floor, above the screens, and the rest of it in the
// shell (shell/AppViewController.cpp).
#include "app/shell/AppViewController.h"

#include "app/account/More/MoreViewController.h"
#include "app/browse/ChannelViewController.h"
#include "app/browse/LMRcmmdViewController.h"
#include "app/detail/MovieScrollViewController.h"
#include "app/local/LocalDownload/LocalDownloadViewController.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/CVMoreSegmentedControl.h"
#include "app/shell/ILMNavigationController.h"
#include "app/shell/UILayer.h"
#include "app/transfer/NimboViewController.h"
#include "app/transfer/ShareViewController.h"
#include "framework/CV/CVProtoCenter.h"
#include "framework/CVAssist/CVReporter.h"
#include "logic/ReportManager.h"

using platform::Button;
using platform::NavigationController;
using platform::Selector;
using platform::Value;
using platform::ViewController;

// ---- the pages ----

template <class T> std::shared_ptr<T> AppViewController::createPage(const char *name) {
    // The name is looked up first and the result must really be a T; an unknown name, a failed
    // creation or an object of another type falls through to constructing T directly. The result
    // is therefore never null, and callers use it unchecked.
    if (const platform::Class *cls = platform::Class::named(name))
        if (auto page = std::dynamic_pointer_cast<T>(cls->create())) return page;
    return std::make_shared<T>();
}

// The position in the list becomes the channel index of the page and its place in channelCtrls_,
// which the bar handlers later use to find it. Only channelCtrls_ is emptied here; pages_ is
// appended to, so a caller wanting a fresh set clears it first, as appInit does.
void AppViewController::createChannelPages(const std::vector<Channel> &list, bool plainNavigation) {
    channelCtrls_.clear();
    for (size_t i = 0; i < list.size(); ++i) {
        auto page = createPage<ChannelViewController>("ChannelViewController");
        page->initWithChannelIndex(static_cast<int32_t>(i), list[i].title);
        page->setShortTitle(list[i].shortTitle);
        // Both branches wrap the page in a navigation controller of its own; the plain kind hides
        // its bar at once, without animation.
        if (plainNavigation) {
            auto nav = NavigationController::create(page);
            nav->setNavigationBarHidden(true, false);
            pages_.push_back(nav);
        } else {
            pages_.push_back(ILMNavigationController::initWithRootViewController(page));
        }
        // The bare page is kept, not its wrapper, because switchToPageCtrl and the comparisons
        // with selectedPageCtrl_ work on bare pages.
        channelCtrls_.push_back(page);
    }
}

// Fills pages_ in a fixed order: recommendations, channels, share, nimbo, local. With 3 channels
// that makes 7 entries, with share at index 4.
void AppViewController::appInit() {
    pages_.clear();
    const Value title = cv_protoCallGet(Selector("getRcmmdTitle:"), Value());
    rcmmdCtrl_ = createPage<LMRcmmdViewController>("LMRcmmdViewController");
    rcmmdCtrl_->initWithTitle(title.stringValue());
    pages_.push_back(ILMNavigationController::initWithRootViewController(rcmmdCtrl_));
    createChannelPages(channelList(), false);
    shareCtrl_ = createPage<ShareViewController>("ShareViewController");
    pages_.push_back(ILMNavigationController::initWithRootViewController(shareCtrl_));
    nimboCtrl_ = createPage<NimboViewController>("NimboViewController");
    pages_.push_back(ILMNavigationController::initWithRootViewController(nimboCtrl_));
    localCtrl_ = createPage<LocalDownloadViewController>("LocalDownloadViewController");
    pages_.push_back(ILMNavigationController::initWithRootViewController(localCtrl_));
    // Preselecting the local page lets resumeLastUIState open it through its button; with nothing
    // selected, that method would refuse when abroad.
    if (abroad()) selectedPageCtrl_ = localCtrl_;
    // This controller stays out of pages_: it is no tab, and the login and registration methods
    // below reach it through its own member.
    movieScrollViewCtrl_ = createPage<MovieScrollViewController>("MovieScrollViewController");
    isFirstLaunch_ = true;
}

// ---- switching ----

void AppViewController::onTabbarBtnClick(const Value &sender) {
    auto button = sender.objectAs<Button>();
    if (!button) return;
    // Refused before anything is deselected, so the present button and page stay as they were. The
    // share and local buttons still work abroad.
    if (abroad() && (button == rcmmdBtn_ || button == nimboBtn_)) {
        refuse();
        return;
    }
    std::shared_ptr<ViewController> page;
    const char *clickId = nullptr;
    // The button's identity picks the page and its report id together. An unknown button returns
    // here, before any selection is changed.
    if (button == rcmmdBtn_) page = rcmmdCtrl_, clickId = "recommend_button";
    else if (button == shareBtn_) page = shareCtrl_, clickId = "share_button";
    else if (button == nimboBtn_) page = nimboCtrl_, clickId = "nimbo_button";
    else if (button == localBtn_) page = localCtrl_, clickId = "local_button";
    else return;
    deselectButtons();
    // The page buttons and the channel bar form one exclusive choice, so picking a button clears
    // the bar with -1. Should the bar report that change, onTabbarSegmentChanged ignores it.
    if (channelTabbar_) channelTabbar_->setSelectedSegmentIndex(-1);
    button->setSelected(true);
    switchToPageCtrl(page, bEnableSwitchAnimation_);
    ReportManager::sharedInstance()->reportClick(15, Value(), Value(), Value(clickId));
    fadeBottomBar();
}

// Reaches the recommendation page without a sender. It ends in the same state as a tap on that
// button but sends no click report.
void AppViewController::onRcmmdButtonClick() {
    if (abroad()) {
        refuse();
        return;
    }
    deselectButtons();
    if (rcmmdBtn_) rcmmdBtn_->setSelected(true);
    if (channelTabbar_) channelTabbar_->setSelectedSegmentIndex(-1);
    switchToPageCtrl(rcmmdCtrl_, bEnableSwitchAnimation_);
    fadeBottomBar();
}

void AppViewController::onTabbarSegmentChanged(const Value &sender) {
    auto bar = sender.objectAs<CVMoreSegmentedControl>();
    if (!bar) return;
    const int selected = bar->selectedSegmentIndex();
    // The bar has already moved to the tapped segment, so it is put back to -1 before refusing.
    // Testing for -1 keeps that reset from causing a second refusal.
    if (abroad() && selected != -1) {
        bar->setSelectedSegmentIndex(-1);
        refuse();
        return;
    }
    if (selected == -1) return;
    bool anyButton = false;
    // This must be read before deselectButtons clears the answer: the bottom bar fades only when
    // the choice moves from a page button to the channel bar.
    for (const auto &b : {rcmmdBtn_, shareBtn_, nimboBtn_, localBtn_}) anyButton = anyButton || (b && b->isSelected());
    if (anyButton) fadeBottomBar();
    if (bar->bMoreButton()) return; // the bar shows its list
    deselectButtons();
    // A channel picked from the More list has a segment number one above its place in
    // channelCtrls_, so segment 6 means channel 5. Otherwise the two numbers agree.
    const int index = bar->bSelectedButtonInMoreView() ? selected - 1 : selected;
    if (index < 0 || static_cast<size_t>(index) >= channelCtrls_.size()) return;
    const auto &page = channelCtrls_[static_cast<size_t>(index)];
    switchToPageCtrl(page, bEnableSwitchAnimation_);
    // A channel of the built-in list has no short title: "%@" of none.
    const std::string shortTitle = page->shortTitle() ? *page->shortTitle() : std::string("(null)");
    // The report id is the short title plus a suffix, so a channel without one is reported as
    // "(null)_button".
    ReportManager::sharedInstance()->reportClick(15, Value(), Value(), Value(shortTitle + "_button"));
}

// Brings the buttons, bar and page back in line with selectedPageCtrl_. With none recorded it
// opens the recommendation page, or refuses when abroad.
void AppViewController::resumeLastUIState() {
    if (!selectedPageCtrl_) {
        if (abroad()) {
            refuse();
            return;
        }
        if (rcmmdBtn_) rcmmdBtn_->setSelected(true);
        switchToPageCtrl(rcmmdCtrl_, bEnableSwitchAnimation_);
        return;
    }
    std::shared_ptr<Button> button;
    if (selectedPageCtrl_ == rcmmdCtrl_) button = rcmmdBtn_;
    else if (selectedPageCtrl_ == shareCtrl_) button = shareBtn_;
    else if (selectedPageCtrl_ == nimboCtrl_) button = nimboBtn_;
    else if (selectedPageCtrl_ == localCtrl_) button = localBtn_;
    if (button) {
        // The page lives on through its own member, so this only forgets the selection. The call
        // below then takes the full path of a tap, including the refusal abroad and the click
        // report.
        selectedPageCtrl_.reset();
        onTabbarBtnClick(Value(button));
        return;
    }
    // A channel page has no button, so its place in the list is turned into a segment and set on
    // the bar; the page switch itself is in onTabbarSegmentChanged.
    for (size_t i = 0; i < channelCtrls_.size(); ++i) {
        if (channelCtrls_[i] != selectedPageCtrl_) continue;
        selectedPageCtrl_.reset();
        if (channelTabbar_) channelTabbar_->setSelectedSegmentIndex(segmentOfChannel(static_cast<int>(i)));
        return;
    }
}

// ---- the version button ----

void AppViewController::onCopyrightBtnClick(const Value &) {
    // Each tap makes a new page. Without a delegate or UI layer nothing is presented, yet the
    // action is still reported.
    auto more = std::make_shared<MoreViewController>();
    auto delegate = AppDelegate::shared();
    if (delegate && delegate->objUILayer()) delegate->objUILayer()->presentModalFormSheetWith(more, true);
    cv_reportCVAction_param(shared_from_this(), 0, Value(std::string("版本信息")));
}

// ---- what the shell and the screens below ask of the pages ----

void AppViewController::addLoginPage() {
    // While there is no scroll controller the request is dropped, not kept for later.
    if (movieScrollViewCtrl_) movieScrollViewCtrl_->addPageInitWithLoginView();
}

void AppViewController::addRegisterPage() {
    if (movieScrollViewCtrl_) movieScrollViewCtrl_->addPageInitWithRegisterView();
}

void AppViewController::addRegisterPageFirstIn() {
    if (movieScrollViewCtrl_) movieScrollViewCtrl_->addPageInitWithRegisterViewFirstIn();
}

void AppViewController::refreshLocalPage() {
    if (localCtrl_) localCtrl_->refresh();
}
