// The in-app web page: one address shown inside the application, pushed on
// a main page's navigation controller or presented modally. Besides showing
// the page it watches every load the page starts and turns the
// application's link schemes into actions: "total://preurl//" (a back
// address and the top bar's look; the load goes on), "vodlumo://http//"
// (refused), "appstore://http//" (opened by the system), "playergale://http//"
// (played by the player layer), "downloadmovie://http//" (a download request
// to the logic), "localgale://local_file" (the local downloads page); each
// "//" marker is looked for before its "://" form. Its views come from the
// layout file "CVWebView". Main thread.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "app/shell/PlayerLayer.h"
#include "platform/ui/button.h"
#include "platform/ui/label.h"
#include "platform/ui/view_controller.h"
#include "platform/ui/web_view.h"

class CVWebViewController : public platform::ViewController,
                            public platform::WebViewDelegate,
                            public PlayerCallBackDelegate {
    PLATFORM_DECLARE_CLASS(CVWebViewController)
public:
    CVWebViewController();
    ~CVWebViewController() override;
    // The page for the address: going back through the web view's history,
    // the top bar hidden; it observes "ilmvwaian" (another main page about
    // to appear).
    static std::shared_ptr<CVWebViewController> initWithURL(const std::string &url);

    // ---- fields ----
    const std::string &rootURL() const { return rootURL_; }
    // The back address: set by links, loaded once and then forgotten.
    const std::optional<std::string> &preURL() const { return preURL_; }
    bool canGoBack() const { return canGoBack_; }
    void setCanGoBack(bool b) { canGoBack_ = b; }
    bool backBtnHidden() const { return backBtnHidden_; }
    void setBackBtnHidden(bool h) { backBtnHidden_ = h; }
    int topBarStyle() const { return topBarStyle_; }
    // 0 hidden, 1 translucent, 2 shown; applied at once when the view is
    // loaded, else when it loads.
    void setTopBarStyle(int style);
    bool needLoading() const { return needLoading_; }
    void setNeedLoading(bool n) { needLoading_ = n; }
    bool hideAppTabbarWhenAppear() const { return hideAppTabbarWhenAppear_; }
    void setHideAppTabbarWhenAppear(bool h) { hideAppTabbarWhenAppear_ = h; }
    // The controller that presented the page (not retained): exit dismisses through it.
    std::shared_ptr<platform::ViewController> parentDelegate() const { return parentDelegate_.lock(); }
    void setParentDelegate(const std::shared_ptr<platform::ViewController> &p) { parentDelegate_ = p; }
    // Also the top bar's text.
    void setTitle(const std::string &title) override;

    // ---- the layout file's views ----
    const std::shared_ptr<platform::WebView> &webView() const { return webView_; }
    const std::shared_ptr<platform::Button> &backBtn() const { return backBtn_; }
    const std::shared_ptr<platform::View> &topBar() const { return topBar_; }
    const std::shared_ptr<platform::Label> &topBarLabel() const { return topBarLabel_; }
    const std::shared_ptr<platform::View> &topBarUnderLine() const { return topBarUnderLine_; }

    // ---- life cycle ----
    void viewDidLoad() override;
    void viewDidUnload() override;
    bool shouldAutorotateToInterfaceOrientation(int orientation) const override;
    bool shouldAutorotate() const override { return true; }

    // ---- actions ----
    // Back through the history (canGoBack) or to the back address; else exit.
    void back(const platform::Value &sender);
    void reload();
    // Blanks the page and leaves: popped, or dismissed through parentDelegate
    // (or the controller that shows it).
    void exit();
    // "ilmvwaian": a loaded page blanks itself when another navigation
    // controller's main page is about to appear.
    void viewWillAppearFromApp(const platform::Value &navigationController);

    // ---- the web view's delegate ----
    bool webView_shouldStartLoadWithRequest_navigationType(platform::WebView &webView,
                                                           const platform::URLRequest &request, int type) override;
    void webViewDidFinishLoad(platform::WebView &webView) override;
    void webView_didFailLoadWithError(platform::WebView &webView, const platform::Error &error) override;

    // ---- the player's callbacks ----
    void onPlayVideoEnd(const platform::Value &params) override;
    void onPlayThreadEnd() override;

private:
    void applyTopBarStyle();
    void showLoadingIndicator();
    void hideLoadingIndicator();
    void loadAddress(const std::string &address);

    std::string rootURL_;
    std::optional<std::string> preURL_;
    bool canGoBack_ = true;
    bool backBtnHidden_ = false;
    int topBarStyle_ = 0;
    bool needLoading_ = false;
    bool hideAppTabbarWhenAppear_ = false;
    std::weak_ptr<platform::ViewController> parentDelegate_;
    int appearToken_ = 0;

    std::shared_ptr<platform::WebView> webView_;
    std::shared_ptr<platform::Button> backBtn_;
    std::shared_ptr<platform::View> topBar_;
    std::shared_ptr<platform::Label> topBarLabel_;
    std::shared_ptr<platform::View> topBarUnderLine_;
};
