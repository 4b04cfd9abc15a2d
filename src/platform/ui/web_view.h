// The web view: fetches pages and shows their text. It runs no scripts and
// no style sheets and shows no images.
//
// A load asks the delegate's should-start (navigation type 5 for loads by
// code, 0 for a tapped link, 2 back or forward, 3 reload), then tells
// did-start and fetches with redirects not followed: each Location hop is a
// new navigation offered to should-start (a refused hop ends the load as
// cancelled). Any HTTP status finishes the load (did-finish); no answer
// fails it (did-fail with the URL error's code), and a load ended by
// stopLoading or by a new load fails with the cancelled code (-999).
// "file:" addresses (their query ignored) and "about:blank" load locally;
// other schemes only ask should-start and then fail as unsupported (-1002)
// without starting. Pages and their cookies go through the shared cookie
// store. The page is drawn in the web view's first subview, a scroll view:
// the title in bold, the body's text wrapped, links underlined; a tap on a
// link navigates with type 0. Main-thread objects.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/error.h"
#include "platform/net/url_connection.h"
#include "platform/ui/html_scanner.h"
#include "platform/ui/scroll_view.h"

namespace platform {

class WebView;
class HttpRequest;

enum WebViewNavigationType : int {
    kWebViewNavigationTypeLinkClicked = 0,
    kWebViewNavigationTypeFormSubmitted = 1,
    kWebViewNavigationTypeBackForward = 2,
    kWebViewNavigationTypeReload = 3,
    kWebViewNavigationTypeFormResubmitted = 4,
    kWebViewNavigationTypeOther = 5,
};

// The delegate's methods, all optional, declared by the implementing class
// ("webView:shouldStartLoadWithRequest:navigationType:", "webViewDidStartLoad:",
// "webViewDidFinishLoad:", "webView:didFailLoadWithError:").
class WebViewDelegate {
public:
    virtual ~WebViewDelegate() = default;
    virtual bool webView_shouldStartLoadWithRequest_navigationType(WebView &, const URLRequest &, int /*type*/) {
        return true;
    }
    virtual void webViewDidStartLoad(WebView &) {}
    virtual void webViewDidFinishLoad(WebView &) {}
    virtual void webView_didFailLoadWithError(WebView &, const Error &) {}
};

// The view a page is drawn in, inside the web view's scroll view.
class WebPageView : public View {
    PLATFORM_DECLARE_CLASS(WebPageView)
public:
    using View::View;
    struct Word {
        std::string text;
        Rect frame;
        int link = -1; // index into links
        bool bold = false;
    };
    void setDocument(const HtmlDocument &doc, CGFloat width);
    const std::vector<Word> &words() const { return words_; }
    const std::vector<std::string> &links() const { return links_; }
    // The link address under a point of the page, or empty.
    std::string linkAt(Point p) const;
    // The frame of the first word of a link's text (for taps).
    std::optional<Rect> frameOfLink(const std::string &text) const;
    CGFloat contentHeight() const { return height_; }
    void drawRect(const Rect &rect) override;
    void touchesEnded(const TouchSet &touches, Event *event) override;
    std::weak_ptr<WebView> webView;

private:
    std::vector<Word> words_;
    std::vector<std::string> links_;
    CGFloat height_ = 0;
};

class WebView : public View {
    PLATFORM_DECLARE_CLASS(WebView)
public:
    WebView();
    explicit WebView(const Rect &frame);
    ~WebView() override;

    ObjectPtr delegate() const { return delegate_.lock(); }
    void setDelegate(const ObjectPtr &d) { delegate_ = d; }
    void loadRequest(const URLRequest &request);
    void loadHTMLString(const std::string &html, const std::string &baseURL);
    void stopLoading();
    void reload();
    void goBack();
    void goForward();
    bool canGoBack() const { return !back_.empty(); }
    bool canGoForward() const { return !forward_.empty(); }
    bool isLoading() const { return loading_; }
    // The request of the page shown or being loaded.
    const URLRequest &request() const { return request_; }
    // The scroll view that holds the page (the first subview).
    std::shared_ptr<ScrollView> scrollView();
    std::shared_ptr<WebPageView> pageView();
    const HtmlDocument &document() const { return document_; }
    // A link tapped on the page.
    void followLink(const std::string &href);

    void layoutSubviews() override;
    void didMoveToWindow() override;

private:
    void navigate(const URLRequest &request, int type, bool record);
    bool shouldStart(const URLRequest &request, int type);
    void fetch(const URLRequest &request, uint64_t generation);
    void answered(HttpRequest &r, const URLRequest &request, uint64_t generation);
    void show(HtmlDocument doc);
    void finish(uint64_t generation);
    void fail(int64_t code, const std::string &why, const std::string &url, uint64_t generation);
    void startLoad();
    void ensureViews();

    WeakObjectPtr delegate_;
    std::shared_ptr<ScrollView> scroll_;
    std::shared_ptr<WebPageView> page_;
    URLRequest request_;
    std::vector<URLRequest> back_, forward_;
    HtmlDocument document_;
    std::shared_ptr<HttpRequest> fetch_;
    uint64_t generation_ = 0;
    int redirects_ = 0;
    bool loading_ = false;
};

} // namespace platform
