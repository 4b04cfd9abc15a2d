/*
 * Carries a sign-in page through to a linked account. Sina's code is picked up before a load
 * starts and Tencent's verifier after a page finishes; either one sets busy_, starts the token
 * step on the panel's client and ends in linkFinished, which clears busy_ and moves the panel on.
 * The panel is held weakly and looked up again at each step, so once it is gone the flow stops
 * without touching it.
 */
#include "app/account/Weibo/WeiBoWebView.h"

#include "app/account/unionLogin/UnionLoginViewController.h"

#include "app/account/Weibo/IconViewController.h"
#include "app/account/Weibo/WeiBoViewController.h"
#include "framework/CVCommonKits/CVCommonKits.h"
#include "platform/foundation/notification_center.h"
#include "platform/foundation/perform.h"
#include "platform/foundation/run_loop.h"
#include "platform/foundation/service_hosts.h"
#include "platform/foundation/strings.h"
#include "platform/ui/image_view.h"
#include "widgets/CVActivityIndicatorView.h"

PLATFORM_DEFINE_CLASS(WeiBoWebView, platform::WebView)

using platform::Value;

WeiBoWebView::WeiBoWebView() = default;
WeiBoWebView::WeiBoWebView(const platform::Rect &frame) : platform::WebView(frame) {}

void WeiBoWebView::setUp() {
    // The initialiser of a function-local static runs once per process, so the selectors are
    // declared on the class a single time however many views are created.
    static const bool once = [] {
        platform::Class &c = staticClass();
        c.declare("webView:shouldStartLoadWithRequest:navigationType:");
        c.declare("webViewDidFinishLoad:");
        return true;
    }();
    (void)once;
    setBackgroundColor(platform::Color::clearColor());
    setOpaque(false);
    if (auto scroll = scrollView()) {
        scroll->setShowsHorizontalScrollIndicator(false);
        scroll->setShowsVerticalScrollIndicator(false);
        // Only image views that are direct children of the scroll view at this moment are hidden;
        // any added later stay visible.
        for (const auto &sub : scroll->subviews())
            if (std::dynamic_pointer_cast<platform::ImageView>(sub)) sub->setHidden(true);
    }
}

std::shared_ptr<WeiBoWebView> WeiBoWebView::create(const platform::Rect &frame) {
    auto view = std::make_shared<WeiBoWebView>(frame);
    view->setUp();
    // The view can be its own delegate only once a shared pointer owns it, so this cannot move
    // into the constructor. A view built by constructor alone has neither this nor setUp.
    view->setDelegate(view);
    return view;
}

void WeiBoWebView::loadAddress(const std::string &url) { loadRequest(platform::URLRequest(url)); }

std::optional<std::string> WeiBoWebView::queryValue(const std::string &url, const std::string &key) {
    // The same reading as the partner login's callback address.
    return UnionLoginViewController::queryValue(url, key);
}

std::string WeiBoWebView::hostOf(const std::string &url) {
    size_t start;
    if (url.rfind("http://", 0) == 0) start = 7;
    else if (url.rfind("https://", 0) == 0) start = 8;
    else return {};
    const size_t end = url.find_first_of("/?#", start);
    return url.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

bool WeiBoWebView::webView_shouldStartLoadWithRequest_navigationType(platform::WebView &,
                                                                     const platform::URLRequest &request, int) {
    const std::string &url = request.URL();
    if (url.empty()) return false;
    auto panel = weiboViewController();
    // The redirect to the client's redirect address: an empty host, never fetched.
    if (panel && panel->companyIndex() == 1 && url.rfind("http://?", 0) == 0) {
        const std::string state = queryValue(url, "state").value_or("");
        const std::string code = queryValue(url, "code").value_or("");
        // The stored state is tested for emptiness because a missing "state" parameter also reads
        // as empty text and would otherwise compare equal. busy_ keeps a repeated redirect from
        // starting a second exchange.
        if (!busy_ && !code.empty() && !panel->sinaWeibo()->state().empty() && state == panel->sinaWeibo()->state())
            sinaCodeSeen(code);
        // Refused even when the code or state did not match, since the address has no host to load
        // from.
        return false;
    }
    return true;
}

void WeiBoWebView::webViewDidFinishLoad(platform::WebView &) {
    auto panel = weiboViewController();
    // While a token step runs, further finished pages are ignored, so one verifier is not
    // exchanged twice.
    if (!panel || panel->companyIndex() != 2 || busy_) return;
    const std::string url = this->request().URL();
    if (hostOf(url) != platform::serviceHost(platform::ServiceHostKind::TencentWeiboOpen)) return;
    const auto verifier = queryValue(url, "v");
    if (!verifier || verifier->empty()) return;
    const auto pageToken = queryValue(url, "oauth_token");
    const auto &current = panel->tencentWeibo()->oauthToken();
    // A page that names no token is accepted. One that does must match the client's current token,
    // and is refused when the client holds none.
    if (pageToken && (!current || *pageToken != *current)) return;
    tencentVerifierSeen(*verifier);
}

void WeiBoWebView::sinaCodeSeen(const std::string &code) {
    auto panel = weiboViewController();
    if (!panel) return;
    busy_ = true;
    if (panel->isViewLoaded()) cv_showLoadingView(panel->view().get());
    // The answer may arrive after the view is gone, so the callback holds it weakly and then does
    // nothing.
    std::weak_ptr<WeiBoWebView> weak = std::static_pointer_cast<WeiBoWebView>(shared_from_this());
    panel->sinaWeibo()->requestAccessTokenWithAuthorizeCode(code, [weak](bool stored) {
        if (auto self = weak.lock()) self->linkFinished(1, stored);
    });
}

void WeiBoWebView::tencentVerifierSeen(const std::string &verifier) {
    auto panel = weiboViewController();
    if (!panel) return;
    busy_ = true;
    if (panel->isViewLoaded()) cv_showLoadingView(panel->view().get());
    // The access-token request blocks: it runs on a background thread that
    // holds the client; the page is reached only while it lives.
    std::weak_ptr<WeiBoWebView> weak = std::static_pointer_cast<WeiBoWebView>(shared_from_this());
    std::shared_ptr<TencentWeibo> client = panel->tencentWeibo();
    platform::dispatchAsync(platform::DispatchPriority::Default, [weak, client, verifier] {
        client->oauthAccessToken(verifier);
        const bool linked = client->isLogin();
        // linkFinished touches views, so it runs on the main thread, and the weak pointer is
        // locked there rather than on the worker.
        platform::dispatchMainSync([weak, linked] {
            if (auto self = weak.lock()) self->linkFinished(2, linked);
        });
    });
}

void WeiBoWebView::linkFinished(int service, bool linked) {
    // Cleared before the panel check and on failure too, so the user can try again from the page
    // still showing.
    busy_ = false;
    auto panel = weiboViewController();
    if (!panel) return;
    if (panel->isViewLoaded()) cv_hideLoadingView(panel->view().get());
    if (!linked) {
        CVCommonKits::MessageBox(std::string("登陆失败!"));
        return;
    }
    // The account page or its button may not exist, in which case there is nothing to restyle.
    if (auto icons = panel->iconViewController())
        if (auto button = icons->linkButton(service)) IconViewController::styleLinked(*button);
    loadAddress("about:blank");
    if (!panel->isUserCenterLogin()) {
        panel->ChangeWndState(2);
        return;
    }
    platform::NotificationCenter::defaultCenter().post(
        kLoginFinishedEvent, shared_from_this(),
        Value(platform::Dictionary{{kCompanyTypeKey, Value(int64_t(service))}}));
    // Sina closes the panel half a second after the notice, Tencent at once.
    if (service == 1) platform::performAfterDelay(panel, platform::Selector("exitWeiboController"), Value(), 0.5);
    else panel->exitWeiboController();
}
