/*
 * Loads one address into a web view and keeps the controls around it in step with the loading. The
 * address is read once, in viewDidLoad, so it must be set before then. Each request that starts
 * puts up a loading view, and both ways a load can end meet in loadEnded, which takes it down and
 * decides whether the back button shows. Closing goes through the application's UI layer.
 */
#include "app/detail/VideoAdsViewController.h"

#include "app/shell/AppDelegate.h"
#include "app/shell/UILayer.h"
#include "framework/CVCommonKits/CVWidgetSeams.h"
#include "widgets/CVActivityIndicatorView.h"
#include "widgets/UIImage+CVUI.h"

PLATFORM_DEFINE_CLASS(VideoAdsViewController, platform::ViewController)

namespace {
constexpr double kVideoAdsLoadingTimeout = 15;
} // namespace

VideoAdsViewController::VideoAdsViewController() : VideoAdsViewController(std::nullopt) {}

VideoAdsViewController::VideoAdsViewController(std::optional<std::string> nibName)
    : platform::ViewController(std::move(nibName)) {
    // The static's initializer runs once, at the first construction, so the outlets and actions
    // are registered a single time however many pages are made.
    static const bool methods = [] {
        platform::Class &c = staticClass();
        c.outlet("browser", &VideoAdsViewController::browser_);
        c.outlet("frameBKImageView", &VideoAdsViewController::frameBKImageView_);
        c.outlet("closeButton", &VideoAdsViewController::closeButton_);
        c.outlet("backButton", &VideoAdsViewController::backButton_);
        c.add("onCloseBtnClick:", &VideoAdsViewController::onCloseBtnClick);
        c.add("onBackBtnClick:", &VideoAdsViewController::onBackBtnClick);
        c.declare("webView:shouldStartLoadWithRequest:navigationType:");
        c.declare("webViewDidFinishLoad:");
        c.declare("webView:didFailLoadWithError:");
        return true;
    }();
    (void)methods;
}

VideoAdsViewController::~VideoAdsViewController() {
    // browser() hands out shared ownership, so the web view may outlive the page; it must not keep
    // calling a destroyed delegate.
    if (browser_) browser_->setDelegate(nullptr);
}

bool VideoAdsViewController::shouldAutorotateToInterfaceOrientation(int orientation) const {
    return orientation == platform::InterfaceOrientationLandscapeRight ||
           orientation == platform::InterfaceOrientationLandscapeLeft;
}

void VideoAdsViewController::viewDidLoad() {
    ViewController::viewDidLoad();
    // The layout file cannot name a delegate: the page becomes the web
    // view's delegate here, before its first load.
    if (browser_) browser_->setDelegate(shared_from_this());
    if (frameBKImageView_)
        frameBKImageView_->setImage(
            cv_stretchToImageWithCapInsets(cv_imageNamed("common_pop_dlg"), {70, 25, 25, 25}, view()->frame().size));
    // Hidden until the first load ends, when loadEnded first looks at the web view's history.
    if (backButton_) backButton_->setHidden(true);
    if (closeButton_) closeButton_->setImage(cv_imageNamed("common_pop_dlg_close_down"), platform::kControlStateHighlighted);
    cv_applyBarShadow(view().get());
    if (browser_) browser_->loadRequest(platform::URLRequest(url_));
}

void VideoAdsViewController::viewDidUnload() {
    ViewController::viewDidUnload();
    // The delegate is cleared before the pointer is dropped, because afterwards the destructor can
    // no longer reach this web view.
    if (browser_) browser_->setDelegate(nullptr);
    browser_.reset();
}

void VideoAdsViewController::onCloseBtnClick(const platform::Value &) {
    auto app = AppDelegate::shared();
    // Without an application delegate or a UI layer the tap does nothing.
    if (auto ui = app ? app->objUILayer() : nullptr) ui->dismissModalFormSheetAnimated(true);
}

void VideoAdsViewController::onBackBtnClick(const platform::Value &) {
    if (browser_ && browser_->canGoBack()) browser_->goBack();
}

bool VideoAdsViewController::webView_shouldStartLoadWithRequest_navigationType(platform::WebView &webView,
                                                                               const platform::URLRequest &, int) {
    // No request is refused. The empty weak pointer means that no delegate is given to the loading
    // view.
    cv_showLoadingViewWithTarget(&webView, std::weak_ptr<CVActivityIndicatorDelegate>(), kVideoAdsLoadingTimeout);
    return true;
}

// Serves success and failure alike, so a failed load also removes the loading view and refreshes
// the back button.
void VideoAdsViewController::loadEnded(platform::WebView &webView) {
    if (backButton_) backButton_->setHidden(!webView.canGoBack());
    cv_hideLoadingView(&webView);
}

void VideoAdsViewController::webViewDidFinishLoad(platform::WebView &webView) { loadEnded(webView); }

void VideoAdsViewController::webView_didFailLoadWithError(platform::WebView &webView, const platform::Error &) {
    loadEnded(webView);
}
