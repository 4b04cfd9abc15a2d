/*
 * Gives the online pages their common top bar behaviour and holds the search state they share. A
 * typed text goes from the field into one process-wide keyword, and each page copies that keyword
 * into its own field when it loads or appears. Network answers arrive through a handler registered
 * in viewDidLoad and removed in the destructor. The shared screen and keyword are function-local
 * statics, so they outlive any single page.
 */
#include "app/browse/VideoOnlineController.h"

#include "app/shell/AppDelegate.h"
#include "app/shell/AssistLayer.h"
#include "framework/CV/CVProtoCenter.h"
#include "logic/ReportManager.h"
#include "platform/ui/view.h"

PLATFORM_DEFINE_CLASS(VideoOnlineController, MyCenterCommonViewController)

using platform::Selector;
using platform::Value;

namespace {

// The user module, loaded by every online page.
constexpr int32_t kVideoOnlineUserModule = 9;

// Shared by every online page of the process.
std::optional<std::string> &videoOnlineSearchKeyword() {
    // Absent and empty are different states here: the value stays absent until the first write,
    // and readers that need a text turn absence into an empty one.
    static std::optional<std::string> keyword;
    return keyword;
}

} // namespace

void VideoOnlineController::registerMethods() {
    static const bool once = [] {
        platform::Class &c = VideoOnlineController::staticClass();
        c.add("onSearchBtnClick:", &VideoOnlineController::onSearchBtnClick);
        c.add("onPlayBtnClick:", &VideoOnlineController::onPlayBtnClick);
        c.add("onPanningView:", &VideoOnlineController::onPanningView);
        c.add("searchFieldChanged:", &VideoOnlineController::searchFieldChanged);
        c.add("onNetworkChanged:", &VideoOnlineController::onNetworkChanged);
        c.declare("activityIndicator:loadingTimeout:");
        c.outlet("networkNoneTip", &VideoOnlineController::networkNoneTip_);
        c.outlet("SearchPlay", &VideoOnlineController::SearchPlay_);
        c.outlet("PlayRecord", &VideoOnlineController::PlayRecord_);
        c.outlet("SearchTextField", &VideoOnlineController::SearchTextField_);
        return true;
    }();
    (void)once;
}


// Both constructors register, since either may be the first to run; the static inside
// registerMethods makes later calls do nothing.
VideoOnlineController::VideoOnlineController() { registerMethods(); }

VideoOnlineController::VideoOnlineController(std::optional<std::string> nibName)
    : MyCenterCommonViewController(std::move(nibName)) {
    registerMethods();
}

// The handler stays registered across a view unload, so it is taken back here and not in
// viewDidUnload.
VideoOnlineController::~VideoOnlineController() { cv_protoUnregHandlerOf(this, Selector("onNetworkChanged:")); }

int VideoOnlineController::networkStatus() {
    auto delegate = AppDelegate::shared();
    auto assist = delegate ? delegate->objAssistLayer() : nullptr;
    return assist ? assist->getNetworkStatus() : 0;
}

void VideoOnlineController::viewDidLoad() {
    cv_loadLogicModule(kVideoOnlineUserModule);
    cv_protoRegHandlerOf(shared_from_this(), Selector("onNetworkChanged:"));
    // The tip is set from the current status because the handler registered above only reports
    // through later answers.
    if (networkNoneTip_) networkNoneTip_->setHidden(networkStatus() != 0);
    MyCenterCommonViewController::viewDidLoad();
    panRecognizer_ = std::make_shared<platform::PanGestureRecognizer>(shared_from_this(), Selector("onPanningView:"));
    // Minimum and maximum are both two, so one-finger drags and three-finger pans do not match.
    panRecognizer_->setMinimumNumberOfTouches(2);
    panRecognizer_->setMaximumNumberOfTouches(2);
    view()->addGestureRecognizer(panRecognizer_);
    if (SearchTextField_) {
        SearchTextField_->addTarget(shared_from_this(), Selector("searchFieldChanged:"),
                                    platform::kControlEventEditingChanged);
        showSharedKeyword();
    }
}

void VideoOnlineController::viewWillAppear(bool animated) {
    MyCenterCommonViewController::viewWillAppear(animated);
    // Another page may have changed the keyword while this one was covered, so the field is
    // refreshed at each appearance.
    showSharedKeyword();
}

void VideoOnlineController::showSharedKeyword() {
    const std::string keyword = videoOnlineSearchKeyword().value_or(std::string());
    // The comparison matters while typing: searchFieldChanged stores the field's own text and
    // comes back here, finds both equal and leaves the field being edited alone.
    if (SearchTextField_ && SearchTextField_->text() != keyword) SearchTextField_->setText(keyword);
}

void VideoOnlineController::searchFieldChanged(const Value &) {
    // What is typed in the top bar's field is the shared keyword, which the
    // search button opens the search screen with.
    if (SearchTextField_) setSearchPageText(SearchTextField_->text());
}

void VideoOnlineController::viewDidUnload() {
    SearchTextField_.reset();
    SearchPlay_.reset();
    PlayRecord_.reset();
    MyCenterCommonViewController::viewDidUnload();
    networkNoneTip_.reset();
    panRecognizer_.reset();
    releaseSearchScreenUnlessShown();
}

bool VideoOnlineController::shouldAutorotateToInterfaceOrientation(int orientation) const {
    return orientation == platform::InterfaceOrientationLandscapeLeft ||
           orientation == platform::InterfaceOrientationLandscapeRight;
}

int32_t VideoOnlineController::onlinePageNumber() const {
    // The subclasses are looked up by name, so this base needs no include of them. A name that is
    // not registered gives null and its test is skipped.
    if (const platform::Class *channel = platform::Class::named("ChannelViewController"))
        if (isKindOf(*channel)) return 2;
    if (const platform::Class *home = platform::Class::named("LMRcmmdViewController"))
        if (isKindOf(*home)) return 1;
    return 0;
}

void VideoOnlineController::onPlayBtnClick(const Value &) {
    historyCtrl_ = std::make_shared<HistoryViewController>();
    // The local reference keeps the controller alive until show returns, even if historyCtrl_ is
    // replaced or cleared during the call.
    auto keep = historyCtrl_;
    keep->show();
    ReportManager::sharedInstance()->reportClick(onlinePageNumber(), Value(), Value(), Value("playhistory_button"));
}

void VideoOnlineController::onNetworkChanged(const Value &answer) {
    // The handler outlives the view, so an answer can come when none is loaded; viewDidLoad then
    // reads the status afresh.
    if (!isViewLoaded()) return;
    if (networkNoneTip_) networkNoneTip_->setHidden(answer.at(0).intValue() != 0);
}

void VideoOnlineController::setSearchPageText(const std::string &text) {
    videoOnlineSearchKeyword() = text;
    showSharedKeyword();
}

// Returns the slot itself by reference, so that callers can fill or empty it.
std::shared_ptr<SearchViewControllerList> &VideoOnlineController::searchScreen() {
    static std::shared_ptr<SearchViewControllerList> screen;
    return screen;
}

std::shared_ptr<SearchViewControllerList> VideoOnlineController::sharedSearchController() { return searchScreen(); }

std::optional<std::string> VideoOnlineController::sharedSearchKeyword() { return videoOnlineSearchKeyword(); }

void VideoOnlineController::resetSharedSearch() {
    searchScreen().reset();
    // The keyword goes back to absent, not to an empty text.
    videoOnlineSearchKeyword().reset();
}
