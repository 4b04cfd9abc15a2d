/*
 * Shows advertisement pages in a web view, in three forms built on one base: a centred page with a
 * loading indicator, a small window, and a pause panel that stays hidden until its page has
 * started a further request. The base loads the layout, handles the close and back buttons and
 * tells the delegate of closing. The address must be set before the view loads, because
 * viewDidLoad requests it. The pause panel is steered by two counters, requests started and pages
 * finished, and a tap on its first page enlarges it under a white mask until the second page is
 * ready.
 */
#include "player/panels/LumoVideoAdsViewController.h"

#include <algorithm>

#include "platform/foundation/log.h"
#include "platform/foundation/perform.h"
#include "platform/ui/screen.h"
#include "player/panels/LumoBundleImage.h"
#include "player/panels/LumoCloseViewController.h"
#include "player/screen/NSBundle+Extension.h"

PLATFORM_DEFINE_CLASS(LumoAdsWebViewController, platform::ViewController)
PLATFORM_DEFINE_CLASS(LumoVideoAdsViewController, LumoAdsWebViewController)
PLATFORM_DEFINE_CLASS(LumoAd_Small, LumoAdsWebViewController)
PLATFORM_DEFINE_CLASS(LumoPauseAdsViewController, LumoAdsWebViewController)

using platform::Rect;
using platform::Selector;
using platform::Value;

namespace {

// Shared outlets and actions are registered once on the base class. The pause panel adds its own
// two methods, which the tap recogniser and the delayed call find by name.
void lumoAdsPagesRegister() {
    static const bool once = [] {
        auto &c = LumoAdsWebViewController::staticClass();
        c.outlet("browser", &LumoAdsWebViewController::browser);
        c.outlet("frameBKImageView", &LumoAdsWebViewController::frameBKImageView);
        c.outlet("closeButton", &LumoAdsWebViewController::closeButton);
        c.outlet("backButton", &LumoAdsWebViewController::backButton);
        c.add("onCloseBtnClick:", &LumoAdsWebViewController::onCloseBtnClick);
        c.add("onBackBtnClick:", &LumoAdsWebViewController::onBackBtnClick);
        c.declare("webView:shouldStartLoadWithRequest:navigationType:");
        c.declare("webViewDidFinishLoad:");
        c.declare("webView:didFailLoadWithError:");
        auto &p = LumoPauseAdsViewController::staticClass();
        p.add("handleSingleTapTest:", &LumoPauseAdsViewController::handleSingleTapTest);
        p.add("enlargeForAdvertiserPage:", &LumoPauseAdsViewController::enlargeForAdvertiserPage);
        p.declare("gestureRecognizer:shouldReceiveTouch:");
        p.declare("gestureRecognizer:shouldRecognizeSimultaneouslyWithGestureRecognizer:");
        return true;
    }();
    (void)once;
}

} // namespace

// ---- what the pages share ----

LumoAdsWebViewController::LumoAdsWebViewController(std::string layoutName)
    : platform::ViewController(layoutName), layoutName_(std::move(layoutName)) {
    lumoAdsPagesRegister();
}

// The browser and the indicator can outlive the page, so neither may keep it as delegate.
LumoAdsWebViewController::~LumoAdsWebViewController() {
    lumoDelegate_.reset();
    if (browser) browser->setDelegate(nullptr);
    if (_activityIndicatorView) _activityIndicatorView->setDelegate({});
}

void LumoAdsWebViewController::loadView() {
    auto bundle = myResourcesBundle();
    std::string error;
    if (bundle && !bundle->loadNibNamed(layoutName_, shared_from_this(), {}, &error).empty() && isViewLoaded()) {
        // A layout cannot name the web view's delegate: the page is it.
        if (browser) browser->setDelegate(shared_from_this());
        return;
    }
    // Reached when the bundle, the layout or its view is missing. The plain view has no browser or
    // buttons, so the outlets are tested before use.
    platform::appLog("%s: the layout did not load: %s\n", layoutName_.c_str(), error.c_str());
    setView(std::make_shared<platform::View>(Rect{0, 0, 540, 620}));
}

void LumoAdsWebViewController::viewDidUnload() {
    platform::ViewController::viewDidUnload();
    // The delegate is cleared before the release, so a load still running cannot report to a page
    // without its view.
    if (browser) browser->setDelegate(nullptr);
    browser.reset();
}

// Takes the longer side as the width, so the result is the landscape centre even if the bounds are
// given upright: 768 by 1024 gives (512, 384).
void LumoAdsWebViewController::centreOnScreen() {
    const Rect b = platform::Screen::mainScreen()->bounds();
    const float width = std::max(b.size.width, b.size.height);
    const float height = std::min(b.size.width, b.size.height);
    view()->setCenter({width / 2, height / 2});
}

void LumoAdsWebViewController::setFramePictureAndLoad() {
    if (frameBKImageView) frameBKImageView->setImage(lumoBundleImage("common_pop_dlg"));
    if (browser) browser->loadRequest(platform::URLRequest(url_));
}

// Called when a load ends, as only then is it settled whether there is a page to go back to.
void LumoAdsWebViewController::updateBackButton(platform::WebView &webView) {
    if (backButton) backButton->setHidden(!webView.canGoBack());
}

void LumoAdsWebViewController::onCloseBtnClick(const Value &) {
    auto self = shared_from_this(); // the delegate may drop this page
    // The view goes first, so it is already off the screen when the delegate hears of the closing.
    if (isViewLoaded()) view()->removeFromSuperview();
    platform::tell<LumoViewControllerDelegate>(lumoDelegate_, Selector("viewControllerDidClose:"),
                                               [&](LumoViewControllerDelegate &d) {
                                                   d.viewControllerDidClose(Value(self));
                                               });
}

void LumoAdsWebViewController::onBackBtnClick(const Value &) {
    if (browser && browser->canGoBack()) browser->goBack();
}

// Runs for each request the page starts, so an indicator already showing is kept and only started
// again. After hideActivityView the next call builds a new one.
void LumoAdsWebViewController::showActivityView() {
    if (!_activityIndicatorView) {
        auto target = std::dynamic_pointer_cast<LumoActivityIndicatorDelegate>(shared_from_this());
        std::string path;
        if (auto bundle = myResourcesBundle()) path = bundle->pathForResource("loading_ani_gray", "gif");
        _activityIndicatorView =
            std::make_shared<LumoActivityIndicatorView>(Rect{0, 0, 100, 100}, target, 0, path);
        _activityIndicatorView->setFrame({0, 0, 100, 100});
        // Centred in the view's own coordinates: bounds of 540 by 620 at the origin give (270,
        // 310).
        const Rect b = view()->bounds();
        _activityIndicatorView->setCenter({b.origin.x + b.size.width / 2, b.origin.y + b.size.height / 2});
        view()->addSubview(_activityIndicatorView);
        _activityIndicatorView->updateActivityViewText("加载中");
        _activityIndicatorView->setBackgroundWithImage(lumoBundleImage("buffer_bar_no_logo_back"));
    }
    _activityIndicatorView->start();
}

void LumoAdsWebViewController::hideActivityView() {
    if (_activityIndicatorView) _activityIndicatorView->stop();
    _activityIndicatorView.reset();
}

// ---- the advertiser's page, full screen ----

LumoVideoAdsViewController::LumoVideoAdsViewController() : LumoAdsWebViewController("LumoVideoAdsViewController") {}

void LumoVideoAdsViewController::viewDidLoad() {
    platform::ViewController::viewDidLoad();
    centreOnScreen();
    setFramePictureAndLoad();
}

// Lets every request through and uses the question only as the sign that loading starts. The
// finish and failure handlers below take the indicator away again.
bool LumoVideoAdsViewController::webView_shouldStartLoadWithRequest_navigationType(platform::WebView &,
                                                                                   const platform::URLRequest &,
                                                                                   int) {
    showActivityView();
    return true;
}

void LumoVideoAdsViewController::webViewDidFinishLoad(platform::WebView &webView) {
    updateBackButton(webView);
    hideActivityView();
}

void LumoVideoAdsViewController::webView_didFailLoadWithError(platform::WebView &webView, const platform::Error &) {
    // A page that fails is treated as a finished one: it stays open.
    updateBackButton(webView);
    hideActivityView();
}

// ---- the advertiser's page, small window ----

LumoAd_Small::LumoAd_Small() : LumoAdsWebViewController("LumoAd_Small") {}

// Unlike the full page, this one is not centred and keeps the position it was given.
void LumoAd_Small::viewDidLoad() {
    platform::ViewController::viewDidLoad();
    setFramePictureAndLoad();
}

// ---- the pause advertisement ----

LumoPauseAdsViewController::LumoPauseAdsViewController() : LumoAdsWebViewController("LumoPauseAdsViewController") {
    pageCount_ = 0;
    requestCount_ = 0;
}

void LumoPauseAdsViewController::viewDidLoad() {
    platform::ViewController::viewDidLoad();
    centreOnScreen();
    auto tap = std::make_shared<platform::TapGestureRecognizer>(shared_from_this(), Selector("handleSingleTapTest:"));
    // As the recogniser's delegate, the panel can refuse touches that land on buttons.
    tap->setDelegate(shared_from_this());
    // Without this the recognised tap would be cancelled in the web view and its link would not be
    // followed.
    tap->setCancelsTouchesInView(false);
    view()->addGestureRecognizer(tap);
    // The mask starts transparent and lies over the page but below the close button, so the button
    // stays visible and usable while the mask is opaque.
    maskView = std::make_shared<platform::View>(view()->bounds());
    maskView->setBackgroundColor(platform::Color::whiteColor());
    maskView->setAlpha(0);
    if (closeButton && closeButton->superview() == view()) view()->insertSubviewBelow(maskView, closeButton.get());
    else view()->addSubview(maskView);
    // Stays hidden until webViewDidFinishLoad has seen that the first page started another
    // request.
    view()->setHidden(true);
    if (browser) browser->loadRequest(platform::URLRequest(url()));
}

// With tellDelegate false the panel disappears without a word to the delegate. The cancel comes
// first so that a queued enlargement does not run on a removed panel.
void LumoPauseAdsViewController::removeSelf(bool tellDelegate) {
    auto self = shared_from_this(); // the delegate may drop this advertisement
    platform::cancelPreviousPerformRequests(this);
    if (isViewLoaded()) view()->removeFromSuperview();
    if (!tellDelegate) return;
    auto weak = std::weak_ptr<platform::Object>(lumoDelegate());
    platform::tell<LumoViewControllerDelegate>(weak, Selector("viewControllerDidClose:"),
                                               [&](LumoViewControllerDelegate &d) {
                                                   d.viewControllerDidClose(Value(self));
                                               });
}

bool LumoPauseAdsViewController::webView_shouldStartLoadWithRequest_navigationType(platform::WebView &,
                                                                                   const platform::URLRequest &,
                                                                                   int) {
    ++requestCount_;
    return true;
}

// The first finish decides whether to show the panel: one request so far means removal, two or
// more means showing it. The second finish uncovers the advertiser's page, and later ones change
// nothing.
void LumoPauseAdsViewController::webViewDidFinishLoad(platform::WebView &) {
    ++pageCount_;
    if (pageCount_ == 1) {
        // The address answered with its page and started nothing more: there
        // is no advertisement to show.
        if (requestCount_ == 1) removeSelf(false);
        else view()->setHidden(false);
    } else if (pageCount_ == 2) {
        // The advertiser's page may come before the grow the tap asked for.
        if (enlargePending_) {
            // The queued call is dropped because the work is done right here, before the mask
            // starts to fade.
            platform::cancelPreviousPerformRequests(this, Selector("enlargeForAdvertiserPage:"), Value());
            enlargeForAdvertiserPage(Value());
        }
        // The animation holds its own reference to the mask, so it does not depend on the panel
        // still being there.
        auto mask = maskView;
        if (mask) platform::View::animateWithDuration(1.0, [mask] { mask->setAlpha(0); });
    }
}

void LumoPauseAdsViewController::webView_didFailLoadWithError(platform::WebView &webView, const platform::Error &) {
    updateBackButton(webView);
    // Closes the panel only if one page has finished and at most two requests were made. With a
    // third request counted, as after following a link, a failure leaves it open.
    if (pageCount_ == 1 && requestCount_ <= 2) removeSelf(true);
}

void LumoPauseAdsViewController::handleSingleTapTest(const Value &) {
    // Only a tap on the first page enlarges; before it has finished, or once the second has, taps
    // are ignored here.
    if (pageCount_ != 1) return;
    // The web view gets the same tap after the recognisers and follows the
    // link under it: the panel grows once that touch is delivered, so the
    // link is still where the finger was.
    enlargePending_ = true;
    // A second quick tap replaces the queued call, so no more than one is waiting.
    platform::cancelPreviousPerformRequests(this, Selector("enlargeForAdvertiserPage:"), Value());
    platform::performAfterDelay(shared_from_this(), Selector("enlargeForAdvertiserPage:"), Value(), 0);
}

void LumoPauseAdsViewController::enlargeForAdvertiserPage(const Value &) {
    // The flag makes one tap enlarge once, whether the queued call or webViewDidFinishLoad gets
    // here first.
    if (!enlargePending_ || !isViewLoaded()) return;
    enlargePending_ = false;
    // Made opaque before the resize, so the old page is not seen stretching; it fades when the
    // second page finishes.
    if (maskView) maskView->setAlpha(1);
    // On an area of 1024 by 768 this leaves 32 points at each side and 64 above and below.
    view()->setFrame({32, 64, 960, 640});
    if (maskView) maskView->setFrame(view()->bounds());
    if (closeButton) {
        const Rect f = closeButton->frame();
        // Puts the button at the top right, one point past the edge: a width of 40 gives x = 960 +
        // 1 - 40 = 921. It uses the new frame, so it must follow the resize.
        closeButton->setFrame({view()->frame().size.width + 1 - f.size.width, 0, f.size.width, f.size.height});
    }
}

bool LumoPauseAdsViewController::gestureRecognizer_shouldReceiveTouch(platform::GestureRecognizer &,
                                                                      platform::Touch &touch) {
    const auto &v = touch.view();
    // A touch on a button, or on a subclass of it, is refused, so pressing close does not also
    // count as a tap on the advertisement. A touch without a view is accepted.
    return !(v && v->isKindOf(platform::Button::staticClass()));
}
