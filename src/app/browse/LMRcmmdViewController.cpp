/*
 * Runs the load cycle of a page whose rows live in a table controller that it creates and places
 * in its content view. A load goes out as a named protocol request, and the answer returns through
 * a handler registered by name, which ends the loading indicator and reloads the table. The page
 * state is 1 while a load runs, 2 after success and 0 after a failure. A refresh asked for while
 * another page is selected is only remembered until the appearance notification arrives.
 * initWithTitle needs the object to be owned by a shared_ptr already, because it registers through
 * shared_from_this.
 */
#include "app/browse/LMRcmmdViewController.h"

#include "app/shell/AppDelegate.h"
#include "app/shell/AppViewController.h"
#include "app/shell/UILayer.h"
#include "framework/CV/CVProtoCenter.h"
#include "framework/CVCommonKits/CVCommonKits.h"
#include "framework/CVLMCommon/CVLMLog.h"
#include "logic/ReportManager.h"
#include "platform/foundation/perform.h"
#include "platform/ui/navigation_controller.h"
#include "widgets/UIViewController+CVUI.h"

PLATFORM_DEFINE_CLASS(LMRcmmdViewController, VideoOnlineController)

using platform::Selector;
using platform::Value;

namespace {
constexpr int kRcmmdPageLogModule = 2; // PAGE_HOME
constexpr double kRcmmdPageInterval = 1800;
constexpr double kRcmmdPageLoadingTimeout = 60;
constexpr double kRcmmdPageAdsTime = 8;

// Null when the application, its UI layer or the root controller is absent, so callers test only
// the final result.
std::shared_ptr<AppViewController> rcmmdPageRoot() {
    auto app = AppDelegate::shared();
    auto ui = app ? app->objUILayer() : nullptr;
    return ui ? ui->ctrlApp() : nullptr;
}
} // namespace

LMRcmmdViewController::LMRcmmdViewController() {
    // The static initialiser runs at the first construction only, so further pages do not register
    // the same names again. The selector strings must equal those passed to Selector in
    // initWithTitle and refresh, which reach the methods by name.
    static const bool once = [] {
        platform::Class &c = staticClass();
        c.add("rspRefreshRcmmd:", &LMRcmmdViewController::rspRefreshRcmmd);
        c.add("rspAddAdsToRcmmd:", &LMRcmmdViewController::rspAddAdsToRcmmd);
        c.add("adsTimerOut:", &LMRcmmdViewController::adsTimerOut);
        c.add("onLumoLogoButtonClick:", &LMRcmmdViewController::onLumoLogoButtonClick);
        c.add("Networkrefresh", &LMRcmmdViewController::Networkrefresh);
        c.add("resumeLastUIState", &LMRcmmdViewController::resumeLastUIState);
        c.declareConformance("NetworkFailedDelegate");
        c.outlet("theContentView", &LMRcmmdViewController::theContentView_);
        c.outlet("logoButton", &LMRcmmdViewController::logoButton_);
        return true;
    }();
    (void)once;
}

LMRcmmdViewController::~LMRcmmdViewController() {
    if (loadingView_) loadingView_->setDelegate({});
    // The handlers are removed by raw pointer, since shared_from_this can no longer give an owner
    // once destruction has begun.
    cv_protoUnregHandlerOf(this, Selector("rspRefreshRcmmd:"));
    cv_protoUnregHandlerOf(this, Selector("rspAddAdsToRcmmd:"));
    if (appearToken_) platform::NotificationCenter::defaultCenter().removeObserver(appearToken_);
}

void LMRcmmdViewController::initWithTitle(const std::string &title) {
    // The member-centre base page's registrations come with the initialiser.
    if (!initialised()) initWithNibName(nibName());
    setTitle(title);
    setRefreshInterval(kRcmmdPageInterval);
    // The notification block holds the page weakly. A strong pointer would keep the page alive for
    // as long as the observer is registered, and the destructor that removes the observer would
    // not run.
    std::weak_ptr<LMRcmmdViewController> weak = std::static_pointer_cast<LMRcmmdViewController>(shared_from_this());
    // A token of 0 means no observer yet, so a second call does not add another one.
    if (!appearToken_)
        appearToken_ = platform::NotificationCenter::defaultCenter().addObserver(
            "ilmvwaian", nullptr, [weak](const platform::Notification &n) {
                if (auto page = weak.lock()) page->viewWillAppearFromAppCtrl(n);
            });
    cv_protoRegHandlerOf(shared_from_this(), Selector("rspRefreshRcmmd:"));
    cv_protoRegHandlerOf(shared_from_this(), Selector("rspAddAdsToRcmmd:"));
    firstLoad_ = true;
}

bool LMRcmmdViewController::shouldAutorotateToInterfaceOrientation(int orientation) const {
    return orientation == platform::InterfaceOrientationLandscapeRight ||
           orientation == platform::InterfaceOrientationLandscapeLeft;
}

void LMRcmmdViewController::viewDidLoad() {
    VideoOnlineController::viewDidLoad();
    CVLM_logDebug(kRcmmdPageLogModule, "rcmmd did load !");
    initTableViewRcmmdViewController();
    // Cleared before the load below, because refresh sets the flag again when the page is not the
    // selected one.
    needRefresh_ = false;
    // Only the first load of the view asks for data. When the view is built again later, it just
    // gets its indicator back if a load is still running.
    if (firstLoad_) {
        firstLoad_ = false;
        refreshIfNeed();
    } else {
        resumeLastUIState();
    }
    if (networkStatus() == 0) {
        platform::Rect frame = view()->frame();
        // For a view at y 0 with a height of 768, the failed page starts at 50 and is 554 high,
        // which leaves 164 free below it.
        frame.origin.y += 50;
        frame.size.height -= 214;
        networkFailedViewController_ = NetworkFailedViewController::initWithParentFrame(frame);
        networkFailedViewController_->setDelegate(shared_from_this());
        view()->addSubview(networkFailedViewController_->view());
    }
}

void LMRcmmdViewController::viewDidUnload() {
    VideoOnlineController::viewDidUnload();
    networkFailedViewController_.reset();
}

void LMRcmmdViewController::initTableViewRcmmdViewController() {
    tableViewVC_ = std::make_shared<RcmmdTableViewController>();
    tableViewVC_->setParentDelegate(std::static_pointer_cast<LMRcmmdViewController>(shared_from_this()));
    // The content view is held weakly. When it is not there, the table controller still exists but
    // is not shown.
    if (auto content = theContentView_.lock()) {
        tableViewVC_->view()->setFrame(content->bounds());
        content->addSubview(tableViewVC_->view());
    }
}

void LMRcmmdViewController::viewWillAppearFromAppCtrl(const platform::Notification &n) {
    auto navi = navigationController();
    // The notification concerns this page only when its object is the page's own navigation
    // controller. A view that is not loaded yet is left to viewDidLoad.
    if (!navi || n.object.get() != navi.get() || !isViewLoaded()) return;
    if (needRefresh_) refresh();
    else refreshIfNeed();
}

void LMRcmmdViewController::refresh() {
    CVLM_logDebug(kRcmmdPageLogModule, "refreshIfNeed refresh");
    auto root = rcmmdPageRoot();
    // Only the selected page loads. Otherwise the flag makes viewWillAppearFromAppCtrl call
    // refresh directly, without asking refreshIfNeed.
    if (!root || root->selectedPageCtrl().get() != this) {
        needRefresh_ = true;
        return;
    }
    CVLM_logDebug(kRcmmdPageLogModule, "refreshIfNeed refresh");
    // State, flag and indicator are set before the request goes out, so an answer delivered during
    // that call is not overwritten by them.
    setState(1);
    needRefresh_ = false;
    if (networkStatus() != 0)
        loadingView_ = cv_showLoadingViewWithTarget(view().get(),
                                                    std::static_pointer_cast<LMRcmmdViewController>(shared_from_this()),
                                                    kRcmmdPageLoadingTimeout);
    // One timer per refresh, never stopped: each runs adsTimerOut: once.
    platform::Timer::scheduled(kRcmmdPageAdsTime, shared_from_this(), Selector("adsTimerOut:"), Value(), false);
    cv_protoCallReq(Selector("reqRefreshRcmmd:"), Value());
}

void LMRcmmdViewController::adsTimerOut(const Value &) {
    const Value got = cv_protoCallGet(Selector("isGetRcmmdInfos"), Value());
    if (got.boolValue()) cv_protoCallReq(Selector("handleRcmmdData"), Value());
    cv_protoCallGet(Selector("setIsAdsFinish"), Value());
}

// A timeout takes the path of a failed answer: -1 is not 0, so the indicator is hidden and the
// state falls back to 0.
void LMRcmmdViewController::activityIndicator_loadingTimeout(CVActivityIndicatorView &, double) {
    rspRefreshRcmmd(Value(-1));
}

void LMRcmmdViewController::rspRefreshRcmmd(const Value &result) {
    // This part serves success and failure alike, so it comes before the result is looked at.
    if (isViewLoaded()) cv_hideLoadingView(view().get());
    if (tableViewVC_) tableViewVC_->refreshHeaderCompleted();
    // Any answer that arrives with a network removes the failed page, even when the result itself
    // is an error.
    if (networkFailedViewController_ && networkStatus() != 0) {
        if (networkFailedViewController_->isViewLoaded()) networkFailedViewController_->view()->removeFromSuperview();
        networkFailedViewController_.reset();
    }
    if (result.intValue() != 0) {
        ReportManager::sharedInstance()->reportAction(Value("app_xml_failed"), Value("recommend"));
        // The message appears only if the user is looking at this page and the network is up; the
        // failure is reported in either case.
        if (cv_isCurrentVisible(*this) && networkStatus() != 0)
            CVCommonKits::MessageBox(std::string("获取首页数据失败！"));
        setState(0);
        return;
    }
    setState(2);
    if (tableViewVC_) tableViewVC_->reloadData();
}

void LMRcmmdViewController::rspAddAdsToRcmmd(const Value &) {
    if (tableViewVC_) tableViewVC_->reloadData();
}

void LMRcmmdViewController::resumeLastUIState() {
    // State 1 means a load is still waiting for its answer, the only case in which a rebuilt view
    // needs the indicator.
    if (state() != 1 || networkStatus() == 0 || !isViewLoaded()) return;
    loadingView_ = cv_showLoadingViewWithTarget(
        view().get(), std::static_pointer_cast<LMRcmmdViewController>(shared_from_this()), kRcmmdPageLoadingTimeout);
}

void LMRcmmdViewController::Networkrefresh() { refresh(); }

void LMRcmmdViewController::onLumoLogoButtonClick(const Value &) {
    ReportManager::sharedInstance()->reportClick(1, Value(), Value(), Value("share_logo_button"));
    const Value tabs = cv_protoCallGet(Selector("getRcmmdInfos:"), Value());
    // An empty list has no row 0 to scroll to, hence the count test.
    if (tabs.isArray() && tabs.count() > 0 && tableViewVC_ && tableViewVC_->tableView())
        tableViewVC_->tableView()->scrollToRowAtIndexPath(platform::IndexPath::forRow(0, 0),
                                                          platform::TableViewScrollPosition::Top, true);
}

void LMRcmmdViewController::initGuideViewController() {
    // The guide is created once and kept, so later calls show the same one again.
    if (!guideViewController_) guideViewController_ = std::make_shared<RcmmdGuideViewController>();
    auto root = rcmmdPageRoot();
    if (!root) return;
    root->view()->addSubview(guideViewController_->view());
    root->view()->bringSubviewToFront(guideViewController_->view().get());
}
