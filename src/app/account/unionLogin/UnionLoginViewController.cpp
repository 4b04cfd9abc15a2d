/*
 * Shows a partner's login page in a web view and catches the address that ends the login. create()
 * hooks the page to the result notification, and viewDidLoad drops the cookies and loads
 * currentUrl_, which has to be set by then. The should-start method checks addresses before they
 * load: a callback address is not opened, and its session and user are posted as notifications
 * instead. The page closes on cancel, or when the result notification arrives while it is visible.
 */
#include "app/account/unionLogin/UnionLoginViewController.h"

#include "app/account/WeiboCredentialStore.h"
#include "framework/CVCommonKits/CVCommonKits.h"
#include "platform/foundation/notification_center.h"
#include "platform/foundation/service_hosts.h"
#include "platform/foundation/strings.h"
#include "platform/net/http_cookie_storage.h"
#include "widgets/UIViewController+CVUI.h"

PLATFORM_DEFINE_CLASS(UnionLoginViewController, platform::ViewController)

using platform::Value;

namespace {
constexpr int kUnionCancelledLoad = -999;
} // namespace

UnionLoginViewController::UnionLoginViewController()
    : platform::ViewController(std::optional<std::string>("UnionLoginViewController")) {
    static const bool once = [] {
        platform::Class &c = staticClass();
        c.outlet("webView", &UnionLoginViewController::webView_);
        c.outlet("netIndicator", &UnionLoginViewController::netIndicator_);
        c.outlet("titleLabel", &UnionLoginViewController::titleLabel_);
        c.add<UnionLoginViewController>("cancelButtonClicked:", &UnionLoginViewController::cancelButtonClicked);
        for (const char *sel : {"webView:shouldStartLoadWithRequest:navigationType:", "webViewDidStartLoad:",
                                "webViewDidFinishLoad:", "webView:didFailLoadWithError:",
                                "alertView:clickedButtonAtIndex:"})
            c.declare(sel);
        return true;
    }();
    (void)once;
}

std::shared_ptr<UnionLoginViewController> UnionLoginViewController::create() {
    auto page = std::make_shared<UnionLoginViewController>();
    // The observer is added here and not in the constructor, where no weak pointer to the page can
    // be had yet. Being weak, it does not keep the page alive in the notification centre.
    std::weak_ptr<UnionLoginViewController> weak = page;
    page->resultObserver_ = platform::NotificationCenter::defaultCenter().addObserver(
        "union_login_get_result", [weak](const std::string &, const Value &) {
            if (auto self = weak.lock()) self->getUnionLoginResult();
        });
    return page;
}

UnionLoginViewController::~UnionLoginViewController() {
    // A page made without create() has no observer to remove.
    if (resultObserver_) platform::NotificationCenter::defaultCenter().removeObserver(resultObserver_);
    if (webView_) webView_->setDelegate(nullptr);
}

void UnionLoginViewController::viewDidLoad() {
    platform::ViewController::viewDidLoad();
    if (webView_) webView_->setDelegate(shared_from_this());
    // A partner login starts with no cookie of any site.
    auto &cookies = platform::HTTPCookieStorage::sharedHTTPCookieStorage();
    for (const auto &cookie : cookies.cookies()) cookies.deleteCookie(cookie);
    // Comes after the cookies are deleted, so that the first request goes out without them.
    reloadWebView();
}

bool UnionLoginViewController::shouldAutorotateToInterfaceOrientation(int orientation) const {
    return orientation == platform::InterfaceOrientationLandscapeLeft ||
           orientation == platform::InterfaceOrientationLandscapeRight;
}

void UnionLoginViewController::reloadWebView() {
    if (!webView_) return;
    // Loads the partner's starting address, so a retry from the failure box begins the login again
    // and does not resume at the page that failed.
    webView_->loadRequest(platform::URLRequest(currentUrl_, platform::URLRequestCachePolicy::UseProtocolCachePolicy, 60));
}

void UnionLoginViewController::cancelButtonClicked(const Value &) { dismissModalViewControllerAnimated(true); }

void UnionLoginViewController::getUnionLoginResult() {
    // The notification names no page, so a page that is not on screen leaves itself as it is.
    if (!cv_isCurrentVisible(*this)) return;
    if (netIndicator_) netIndicator_->stopAnimating();
    dismissModalViewControllerAnimated(true);
}

// Finds the first parameter named key and decodes its value. For "…?a=1&b=x+y%21#top" and "b", the
// query is cut to "a=1&b=x+y%21", the raw value is "x+y%21" and the result "x y!". A missing key
// gives nullopt, while a key with no "=" or nothing after it gives an empty string. Names are
// compared undecoded.
std::optional<std::string> UnionLoginViewController::queryValue(const std::string &url, const std::string &key) {
    const size_t q = url.find('?');
    if (q == std::string::npos) return std::nullopt;
    std::string query = url.substr(q + 1);
    if (const size_t hash = query.find('#'); hash != std::string::npos) query.resize(hash);
    size_t at = 0;
    // The last pair sets end to query.size(), so at moves one past the size and the loop stops.
    while (at <= query.size()) {
        size_t end = query.find('&', at);
        if (end == std::string::npos) end = query.size();
        const std::string pair = query.substr(at, end - at);
        const size_t eq = pair.find('=');
        const std::string name = pair.substr(0, eq);
        if (name == key) {
            const std::string raw = eq == std::string::npos ? std::string() : pair.substr(eq + 1);
            std::string spaced = raw;
            // Pluses turn into spaces before the percent escapes are decoded; the other way round,
            // a real plus sent as "%2B" would become a space as well.
            for (char &c : spaced)
                if (c == '+') c = ' ';
            // If the escapes cannot be decoded, the raw text is returned with its pluses
            // untouched.
            return platform::replacingPercentEscapes(spaced).value_or(raw);
        }
        at = end + 1;
    }
    return std::nullopt;
}

std::string UnionLoginViewController::callbackPrefix() {
    // The prefix runs through the "?", so only this exact path with a query after it matches.
    return "http://" + platform::serviceHost(platform::ServiceHostKind::AccountWebSite) + "/cv_login_callback?";
}

std::string UnionLoginViewController::tokenPrefix() {
    return "http://" + platform::serviceHost(platform::ServiceHostKind::LoginSite) + "/thirdtokenlogin?";
}

void UnionLoginViewController::showFailureBox() {
    // The order of the buttons matters to alertView_clickedButtonAtIndex: the first, index 0,
    // closes the page and the second loads it again.
    CVCommonKits::MessageBox(std::string(kFailureText), std::nullopt, kFailureBoxTag, shared_from_this(),
                             std::vector<std::string>{"取消", "确定"});
}

bool UnionLoginViewController::webView_shouldStartLoadWithRequest_navigationType(platform::WebView &,
                                                                                 const platform::URLRequest &request,
                                                                                 int) {
    const std::string &url = request.URL();
    // rfind with position 0 tests only the start of url, so the same text further on, inside a
    // parameter, does not count.
    if (url.rfind(callbackPrefix(), 0) == 0) {
        if (queryValue(url, "action").value_or("") == "session_login") {
            const std::string session = queryValue(url, "session_id").value_or("");
            const std::string user = queryValue(url, "userid").value_or("");
            // Both values are needed; a login callback lacking either one shows the failure box
            // and posts nothing.
            if (!session.empty() && !user.empty()) {
                auto &center = platform::NotificationCenter::defaultCenter();
                // The session and user, in that order in the array, are posted before the start
                // notification, so they have been handed over when the login is told to start.
                center.post("union_login_with_session_id", Value(platform::Array{Value(session), Value(user)}));
                center.post("union_login_start");
                if (netIndicator_) {
                    // The callback address itself is not loaded, so the indicator is started here
                    // by hand; getUnionLoginResult stops it.
                    netIndicator_->setHidden(false);
                    netIndicator_->startAnimating();
                }
            } else {
                showFailureBox();
            }
        }
        // Every address with the callback prefix is refused, also one with another action, which
        // is passed over without a message.
        return false;
    }
    // The token is only read in passing: the address still loads afterwards, unlike a callback.
    if (url.rfind(tokenPrefix(), 0) == 0 && queryValue(url, "third_type").value_or("") == "1") {
        // The microblog client's access token: kept in the credential
        // store (owner-only file), never in the clear settings.
        WeiboCredentialStore::set("sina_login_key", queryValue(url, "third_token").value_or(""));
    }
    return true;
}

void UnionLoginViewController::webViewDidStartLoad(platform::WebView &) {
    if (!netIndicator_) return;
    netIndicator_->setHidden(false);
    netIndicator_->startAnimating();
}

void UnionLoginViewController::webViewDidFinishLoad(platform::WebView &) {
    if (!netIndicator_) return;
    netIndicator_->stopAnimating();
    netIndicator_->setHidden(true);
}

void UnionLoginViewController::webView_didFailLoadWithError(platform::WebView &, const platform::Error &error) {
    // A load ended on purpose (a refused callback, a new load) is no failure.
    if (error.code() == kUnionCancelledLoad) return;
    showFailureBox();
}

void UnionLoginViewController::alertView_clickedButtonAtIndex(platform::AlertView &, int64_t index) {
    if (index == 0) cancelButtonClicked(Value());
    else reloadWebView();
}
