#include "app/transfer/ShareWifiTransferViewController.h"

#include "app/shell/AppDelegate.h"
#include "app/shell/AssistLayer.h"
#include "app/shell/LMPopPanalUtility.h"
#include "app/shell/UILayer.h"
#include "framework/CV/CVProtoCenter.h"
#include "logic/ReportManager.h"
#include "platform/foundation/environment.h"
#include "platform/foundation/notification_center.h"
#include "platform/foundation/perform.h"
#include "platform/ui/application.h"
#include "widgets/UIColor+CVUI.h"
#include "widgets/UIView+CVUI.h"

PLATFORM_DEFINE_CLASS(ShareWifiTransferViewController, platform::ViewController)

using platform::Selector;
using platform::Value;

namespace {

Value wifiPageIds() { return Value(platform::Array{Value("wifiTransfer")}); }

void wifiPageClick(const char *clickId) {
    ReportManager::sharedInstance()->reportClick(ShareWifiTransferViewController::kReportPageType, wifiPageIds(),
                                                 Value(0), Value(clickId));
}

bool wifiStatusIsFinal(const std::string &status) {
    return status == "传输完成" || status == "传输失败" || status == "传输未完成";
}

bool wifiEndsWithPercent(const std::string &s) { return !s.empty() && s.back() == '%'; }

} // namespace

void ShareWifiTransferViewController::registerWifiTransferClasses() {
    platform::Class::registerClass(staticClass(), [] {
        return std::static_pointer_cast<platform::Object>(ShareWifiTransferViewController::create());
    });
    ShareWifiTransferByGaleViewController::registerGaleClasses();
    ShareWifiTransferByWebViewController::registerWebClasses();
    platform::Class::registerClass<WifiPromptViewController>();
    platform::Class::registerClass<WifiTransData>();
}

ShareWifiTransferViewController::ShareWifiTransferViewController()
    : ViewController(std::optional<std::string>("ShareWifiTransferViewController")) {
    static const bool once = [] {
        platform::Class &c = staticClass();
        c.add("galeButtonClicked:", &ShareWifiTransferViewController::galeButtonClicked);
        c.add("webButtonClicked:", &ShareWifiTransferViewController::webButtonClicked);
        c.add("backButtonClicked:", &ShareWifiTransferViewController::backButtonClicked);
        c.add("helpButtonClicked:", &ShareWifiTransferViewController::helpButtonClicked);
        c.add("dismissViewController:", &ShareWifiTransferViewController::dismissViewController);
        c.add("receivedTransferEvent:", &ShareWifiTransferViewController::receivedTransferEvent);
        c.add("startIdleTimer", &ShareWifiTransferViewController::startIdleTimer);
        c.add("stopIdleTimer", &ShareWifiTransferViewController::stopIdleTimer);
        c.add("updateRecordsWillForebackground:", &ShareWifiTransferViewController::updateRecordsWillForebackground);
        c.add("onNetworkChanged:", &ShareWifiTransferViewController::onNetworkChanged);
        c.add("applicationWillResignActive:", &ShareWifiTransferViewController::applicationWillResignActive);
        c.add("applicationDidBecomeActive:", &ShareWifiTransferViewController::applicationDidBecomeActive);
        c.add("applicationDidEnterBackground:", &ShareWifiTransferViewController::applicationDidEnterBackground);
        c.add("applicationWillEnterForeground:", &ShareWifiTransferViewController::applicationWillEnterForeground);
        c.outlet("galeButton", &ShareWifiTransferViewController::galeButton_);
        c.outlet("webButton", &ShareWifiTransferViewController::webButton_);
        c.outlet("placeView", &ShareWifiTransferViewController::placeView_);
        c.outlet("noNetImageView", &ShareWifiTransferViewController::noNetImageView_);
        return true;
    }();
    (void)once;
}

std::shared_ptr<ShareWifiTransferViewController> ShareWifiTransferViewController::create() {
    auto page = std::make_shared<ShareWifiTransferViewController>();
    cv_protoRegHandlerOf(page, Selector("onNetworkChanged:"));
    std::weak_ptr<ShareWifiTransferViewController> weak = page;
    auto &centre = platform::NotificationCenter::defaultCenter();
    const std::pair<const char *, void (ShareWifiTransferViewController::*)()> observed[] = {
        {platform::kApplicationWillResignActiveNotification, &ShareWifiTransferViewController::applicationWillResignActive},
        {platform::kApplicationDidBecomeActiveNotification, &ShareWifiTransferViewController::applicationDidBecomeActive},
        {platform::kApplicationDidEnterBackgroundNotification,
         &ShareWifiTransferViewController::applicationDidEnterBackground},
        {platform::kApplicationWillEnterForegroundNotification,
         &ShareWifiTransferViewController::applicationWillEnterForeground},
    };
    for (const auto &[name, fn] : observed) {
        auto handler = fn;
        page->observerTokens_.push_back(centre.addObserver(name, nullptr, [weak, handler](const platform::Notification &) {
            if (auto p = weak.lock()) ((*p).*handler)();
        }));
    }
    return page;
}

ShareWifiTransferViewController::~ShareWifiTransferViewController() {
    cv_protoCallGet(Selector("stopWifiServer:"), Value());
    cv_protoUnregHandlerOf(this, Selector("onNetworkChanged:"));
    if (auto app = platform::Application::sharedApplication()) app->setIdleTimerDisabled(false);
    platform::cancelPreviousPerformRequests(this);
    for (int token : observerTokens_) platform::NotificationCenter::defaultCenter().removeObserver(token);
    // The ways outlive the page only while someone else holds them.
    if (web_) web_->setMyParentViewController(nullptr);
    if (gale_) gale_->setMyParentViewController(nullptr);
}

std::shared_ptr<ShareWifiTransferViewController> ShareWifiTransferViewController::self() {
    return std::static_pointer_cast<ShareWifiTransferViewController>(shared_from_this());
}

// ---- the ways ------------------------------------------------------------------------------------------

void ShareWifiTransferViewController::showWay(const std::shared_ptr<ShareWifiTransferWayViewController> &shown,
                                              const std::shared_ptr<ShareWifiTransferWayViewController> &other) {
    shown->view()->setHidden(false);
    if (other) other->view()->setHidden(true);
}

std::shared_ptr<ShareWifiTransferByWebViewController> ShareWifiTransferViewController::shareWifiTransferByWebViewController() {
    if (!web_) {
        web_ = ShareWifiTransferByWebViewController::create();
        web_->setMyParentViewController(self());
    }
    showWay(web_, gale_);
    return web_;
}

std::shared_ptr<ShareWifiTransferByGaleViewController>
ShareWifiTransferViewController::shareWifiTransferByGaleViewController() {
    if (!gale_) {
        gale_ = ShareWifiTransferByGaleViewController::create();
        gale_->setMyParentViewController(self());
    }
    showWay(gale_, web_);
    return gale_;
}

void ShareWifiTransferViewController::switchWay(bool gale, const Value &sender) {
    if (galeButton_) galeButton_->setSelected(gale);
    if (webButton_) webButton_->setSelected(!gale);
    const std::shared_ptr<ShareWifiTransferWayViewController> other =
        gale ? std::static_pointer_cast<ShareWifiTransferWayViewController>(web_)
             : std::static_pointer_cast<ShareWifiTransferWayViewController>(gale_);
    if (placeView_ && other && other->isViewLoaded() && other->view()->superview() == placeView_)
        other->view()->removeFromSuperview();
    if (!sender.isNil()) wifiPageClick(gale ? "galeTransfer_button" : "webTransfer_button");
    const std::shared_ptr<ShareWifiTransferWayViewController> chosen =
        gale ? std::static_pointer_cast<ShareWifiTransferWayViewController>(shareWifiTransferByGaleViewController())
             : std::static_pointer_cast<ShareWifiTransferWayViewController>(shareWifiTransferByWebViewController());
    if (placeView_) {
        const platform::ViewPtr &v = chosen->view();
        v->setFrame(placeView_->bounds());
        placeView_->addSubview(v);
    }
    cv_applyFadeAnimationWithKey(view().get(), "CVFade");
}

void ShareWifiTransferViewController::galeButtonClicked(const Value &sender) { switchWay(true, sender); }

void ShareWifiTransferViewController::webButtonClicked(const Value &sender) { switchWay(false, sender); }

void ShareWifiTransferViewController::refreshAddresses() {
    if (web_) web_->setIpAddress();
    if (gale_) gale_->setIpAddress();
}

// ---- view ----------------------------------------------------------------------------------------------

void ShareWifiTransferViewController::viewDidLoad() {
    if (auto app = platform::Application::sharedApplication()) app->setStatusBarHidden(false);
    view()->setBackgroundColor(cv_colorByR(246, 246, 246, 1.0f));
    cv_loadLogicModule(5);
    cv_protoCallGet(Selector("startWifiServer:"), Value());
    shareWifiTransferByWebViewController();
    shareWifiTransferByGaleViewController();
    webButtonClicked(Value());
    ViewController::viewDidLoad();
    auto delegate = AppDelegate::shared();
    auto assist = delegate ? delegate->objAssistLayer() : nullptr;
    if (noNetImageView_ && assist && assist->getNetworkStatus() == 0) noNetImageView_->setHidden(false);
    ReportManager::sharedInstance()->reportPV(kReportPageType, wifiPageIds(), Value());
}

void ShareWifiTransferViewController::viewDidUnload() {
    ViewController::viewDidUnload();
    placeView_.reset();
    galeButton_.reset();
    webButton_.reset();
    noNetImageView_.reset();
}

void ShareWifiTransferViewController::viewDidDisappear(bool animated) {
    ViewController::viewDidDisappear(animated);
    // Covered by its own help page, it is still open.
    if (presentingViewController() || !onClosed_) return;
    auto closed = std::move(onClosed_);
    onClosed_ = nullptr;
    closed();
}

bool ShareWifiTransferViewController::shouldAutorotateToInterfaceOrientation(int orientation) const {
    return orientation == platform::InterfaceOrientationLandscapeLeft ||
           orientation == platform::InterfaceOrientationLandscapeRight;
}

// ---- leaving, help -------------------------------------------------------------------------------------

void ShareWifiTransferViewController::backButtonClicked(const Value &) {
    wifiPageClick("back_button");
    if (!LMPopPanalUtility::isNeedToShowWifiTransferPopPanal()) {
        dismissViewController(Value());
        return;
    }
    bool allFinal = true;
    for (const std::shared_ptr<ShareWifiTransferWayViewController> &way :
         {std::static_pointer_cast<ShareWifiTransferWayViewController>(gale_),
          std::static_pointer_cast<ShareWifiTransferWayViewController>(web_)}) {
        if (!way) continue;
        for (const auto &record : way->datasArray())
            if (!wifiStatusIsFinal(record->fileStatus)) allFinal = false;
    }
    if (allFinal) {
        dismissViewController(Value());
        return;
    }
    wifiPromptViewController_ = std::make_shared<WifiPromptViewController>();
    wifiPromptViewController_->setMyParentViewController(self());
    view()->addSubview(wifiPromptViewController_->view());
    if (galeButton_ && galeButton_->isSelected())
        galeButtonClicked(Value());
    else if (webButton_ && webButton_->isSelected())
        webButtonClicked(Value());
}

void ShareWifiTransferViewController::dismissViewController(const Value &) {
    platform::cancelPreviousPerformRequests(this);
    cv_protoCallGet(Selector("stopWifiServer:"), Value());
    auto delegate = AppDelegate::shared();
    if (auto ui = delegate ? delegate->objUILayer() : nullptr) ui->dismissModalFormSheetAnimated(true);
}

void ShareWifiTransferViewController::helpButtonClicked(const Value &) {
    helpViewController_ = HelpViewController::initWithNibName("HelpViewController");
    helpViewController_->setFileName("help_wifi.html");
    presentModalViewController(helpViewController_, true);
    wifiPageClick("help_button");
}

// ---- the screen kept awake -----------------------------------------------------------------------------

void ShareWifiTransferViewController::receivedTransferEvent(const Value &) {
    platform::cancelPreviousPerformRequests(this);
    startIdleTimer();
    platform::performAfterDelay(shared_from_this(), Selector("stopIdleTimer"), Value(), kAwakeSeconds);
}

void ShareWifiTransferViewController::startIdleTimer() {
    if (auto app = platform::Application::sharedApplication()) app->setIdleTimerDisabled(true);
}

void ShareWifiTransferViewController::stopIdleTimer() {
    if (auto app = platform::Application::sharedApplication()) app->setIdleTimerDisabled(false);
}

// ---- the application's states and the network ----------------------------------------------------------

void ShareWifiTransferViewController::applicationWillResignActive() {
    platform::cancelPreviousPerformRequests(this);
    // The pending end of the awake time went with the cancelled calls: the
    // screen may lock again until the next transfer answer keeps it awake.
    stopIdleTimer();
    bAppDidBackground_ = true;
}

void ShareWifiTransferViewController::applicationDidBecomeActive() { bAppDidBackground_ = false; }

void ShareWifiTransferViewController::applicationDidEnterBackground() {
    auto app = platform::Application::sharedApplication();
    const int state = app ? static_cast<int>(app->applicationState()) : 0;
    const std::string version = platform::Device::current().systemVersion();
    if (version.rfind("5.", 0) == 0 && (state == 1 || state == 2))
        cv_protoCallGet(Selector("stopWifiServer:"), Value());
}

void ShareWifiTransferViewController::applicationWillEnterForeground() {
    auto app = platform::Application::sharedApplication();
    const int state = app ? static_cast<int>(app->applicationState()) : 0;
    if (state != 1 && state != 2) return;
    cv_protoCallGet(Selector("startWifiServer:"), Value());
    if (webButton_ && webButton_->isSelected())
        platform::performAfterDelay(shared_from_this(), Selector("updateRecordsWillForebackground:"), Value(state), 0);
    refreshAddresses();
}

void ShareWifiTransferViewController::updateRecordsWillForebackground(const Value &state) {
    if (!web_) return;
    // The return restarted the server, which drops the browser uploads that
    // were running: their rows fail. The application reports the return as
    // inactive (1) or as still in the background (2); both restarted.
    const int64_t s = state.intValue();
    if (s == 1 || s == 2)
        for (const auto &record : web_->datasArray())
            if (wifiEndsWithPercent(record->fileStatus)) record->fileStatus = "传输失败";
    if (web_->tableView()) web_->tableView()->reloadData();
}

void ShareWifiTransferViewController::onNetworkChanged(const Value &status) {
    if (!status.isArray() || status.count() == 0) return;
    if (status.arrayValue()[0].intValue() == 0) {
        if (noNetImageView_) noNetImageView_->setHidden(false);
        return;
    }
    if (noNetImageView_) noNetImageView_->setHidden(true);
    cv_protoCallGet(Selector("startWifiServer:"), Value());
    refreshAddresses();
}
