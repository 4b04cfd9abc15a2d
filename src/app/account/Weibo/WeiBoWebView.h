// The share panel's authorisation page: the service's own pages in a web
// view that is its own delegate and watches the addresses it loads.
//
// Sina Weibo: the code is taken only from the redirect to the client's
// redirect address ("http://") carrying the state of the latest
// authorisation address, as its decoded "code" parameter; that redirect is
// not fetched. Tencent Weibo: the verifier is taken only from a finished
// page on the open-platform host, as its decoded "v" parameter, and not
// when the page names another request token. The token steps are awaited
// (the page shows the loading indicator): success marks the account page's
// link button as linked, blanks the page and moves on (the compose page,
// or in user-centre mode the notice "kWeiboLoginFinishedEvent" and the
// panel closed); failure shows "登陆失败!".
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/ui/web_view.h"

class WeiBoViewController;

class WeiBoWebView : public platform::WebView, public platform::WebViewDelegate {
    PLATFORM_DECLARE_CLASS(WeiBoWebView)
public:
    WeiBoWebView();
    explicit WeiBoWebView(const platform::Rect &frame);
    static std::shared_ptr<WeiBoWebView> create(const platform::Rect &frame);

    void setWeiboViewController(const std::shared_ptr<WeiBoViewController> &panel) { weiboViewController_ = panel; }
    std::shared_ptr<WeiBoViewController> weiboViewController() const { return weiboViewController_.lock(); }
    // Loads an address ("about:blank" blanks the page).
    void loadAddress(const std::string &url);

    bool webView_shouldStartLoadWithRequest_navigationType(platform::WebView &, const platform::URLRequest &request,
                                                           int type) override;
    void webViewDidFinishLoad(platform::WebView &) override;

    // The decoded value of key in url's query, nothing when absent.
    static std::optional<std::string> queryValue(const std::string &url, const std::string &key);
    // The host (with port) of an http(s) address, empty for another.
    static std::string hostOf(const std::string &url);

    static constexpr const char *kLoginFinishedEvent = "kWeiboLoginFinishedEvent";
    static constexpr const char *kCompanyTypeKey = "PAGE_WEIBO_COMPANY_TYPE";

private:
    void setUp();
    void sinaCodeSeen(const std::string &code);
    void tencentVerifierSeen(const std::string &verifier);
    // After a token step: restyle, blank and move on, or the failure box.
    void linkFinished(int service, bool linked);
    std::weak_ptr<WeiBoViewController> weiboViewController_;
    bool busy_ = false;
};
