// The partner-login page: a partner's own login pages in a web view, shown
// as a form sheet by the partner-login bar on the partner's login address.
// The account web site's callback address is never loaded: its session is
// handed to every login form by the notice "union_login_with_session_id"
// (then "union_login_start"), and the page closes when a form announces
// the login's answer ("union_login_get_result"). A microblog token passing
// through the login site is kept in the credential store.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/ui/activity_indicator_view.h"
#include "platform/ui/alert_view.h"
#include "platform/ui/label.h"
#include "platform/ui/view_controller.h"
#include "platform/ui/web_view.h"

class UnionLoginViewController : public platform::ViewController,
                                 public platform::WebViewDelegate,
                                 public platform::AlertViewDelegate {
    PLATFORM_DECLARE_CLASS(UnionLoginViewController)
public:
    UnionLoginViewController();
    // From the layout file "UnionLoginViewController", observing the
    // forms' answer notice.
    static std::shared_ptr<UnionLoginViewController> create();
    ~UnionLoginViewController() override;

    void viewDidLoad() override;
    bool shouldAutorotateToInterfaceOrientation(int orientation) const override;
    void reloadWebView();
    void cancelButtonClicked(const platform::Value &sender);
    void getUnionLoginResult();

    bool webView_shouldStartLoadWithRequest_navigationType(platform::WebView &, const platform::URLRequest &request,
                                                           int type) override;
    void webViewDidStartLoad(platform::WebView &) override;
    void webViewDidFinishLoad(platform::WebView &) override;
    void webView_didFailLoadWithError(platform::WebView &, const platform::Error &error) override;
    void alertView_clickedButtonAtIndex(platform::AlertView &alert, int64_t index) override;

    const std::string &currentUrl() const { return currentUrl_; }
    void setCurrentUrl(std::string url) { currentUrl_ = std::move(url); }
    const std::shared_ptr<platform::WebView> &webView() const { return webView_; }
    const std::shared_ptr<platform::ActivityIndicatorView> &netIndicator() const { return netIndicator_; }
    const std::shared_ptr<platform::Label> &titleLabel() const { return titleLabel_; }

    // The value of key in url's query: the first pair whose key is exactly
    // key, percent-decoded; nothing when no pair has that key.
    static std::optional<std::string> queryValue(const std::string &url, const std::string &key);
    // The callback and token hand-over addresses' beginnings.
    static std::string callbackPrefix();
    static std::string tokenPrefix();

    static constexpr int64_t kFailureBoxTag = 2014;
    static constexpr const char *kFailureText = "登录失败，请重试.";

private:
    void showFailureBox();
    std::string currentUrl_;
    std::shared_ptr<platform::WebView> webView_;
    std::shared_ptr<platform::ActivityIndicatorView> netIndicator_;
    std::shared_ptr<platform::Label> titleLabel_;
    int resultObserver_ = 0;
};
