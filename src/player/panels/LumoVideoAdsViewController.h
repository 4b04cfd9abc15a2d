// The advertiser's pages over the player: framed web pages with a close
// button and a back button that follows the page's history, made from a
// layout file of the player's bundle named after their class.
//
// - LumoVideoAdsViewController: the page a tap on a pre-roll advertisement
//   opens over the full-screen player, centred on the landscape screen, with
//   a loading indicator while a page loads.
// - LumoAd_Small: the same page in the small window, where its layout
//   places it, without the indicator.
// - LumoPauseAdsViewController: the pause advertisement; hidden until the
//   advertisement's page has arrived, grown to a large panel by a tap while
//   the advertiser's page loads, gone when its first page fails.
//
// Each tells its delegate (LumoViewControllerDelegate) when it closed. Main
// thread.
#pragma once

#include <memory>
#include <string>

#include "platform/ui/button.h"
#include "platform/ui/gesture.h"
#include "platform/ui/image_view.h"
#include "platform/ui/view_controller.h"
#include "platform/ui/web_view.h"
#include "player/panels/LumoActivityIndicatorView.h"

// What the three pages share: the layout's outlets, the delegate, the close
// and back buttons and the loading indicator.
class LumoAdsWebViewController : public platform::ViewController,
                                 public platform::WebViewDelegate,
                                 public LumoActivityIndicatorDelegate {
    PLATFORM_DECLARE_CLASS(LumoAdsWebViewController)
public:
    // initWithNibName:bundle: ignores its arguments: the layout is always
    // the one named after the class, in the player's bundle.
    explicit LumoAdsWebViewController(std::string layoutName);
    ~LumoAdsWebViewController() override;

    void loadView() override;
    void viewDidUnload() override;
    bool shouldAutorotateToInterfaceOrientation(int orientation) const override {
        return orientation == 3 || orientation == 4;
    }

    const std::string &url() const { return url_; }
    void setUrl(const std::string &url) { url_ = url; }
    std::shared_ptr<platform::Object> lumoDelegate() const { return lumoDelegate_.lock(); }
    void setLumoDelegate(const std::weak_ptr<platform::Object> &d) { lumoDelegate_ = d; }

    // The close button: the view leaves its superview, then the delegate
    // hears of it (viewControllerDidClose:) when it answers.
    void onCloseBtnClick(const platform::Value &sender);
    // The back button takes the page back.
    void onBackBtnClick(const platform::Value &sender);
    // The 100 x 100 indicator "加载中", centred, started (made when none is
    // shown); and stopped and dropped.
    void showActivityView();
    void hideActivityView();
    const std::shared_ptr<LumoActivityIndicatorView> &activityIndicatorView() const { return _activityIndicatorView; }
    void activityIndicator_loadingTimeout(LumoActivityIndicatorView &, double) override {}

    std::shared_ptr<platform::WebView> browser;
    std::shared_ptr<platform::ImageView> frameBKImageView;
    std::shared_ptr<platform::Button> closeButton, backButton;

protected:
    // The frame picture and the first load.
    void setFramePictureAndLoad();
    // After a load ended: the back button only while the page can go back.
    void updateBackButton(platform::WebView &webView);
    // The view centred on the landscape screen.
    void centreOnScreen();

private:
    std::string layoutName_;
    std::string url_;
    std::weak_ptr<platform::Object> lumoDelegate_;
    std::shared_ptr<LumoActivityIndicatorView> _activityIndicatorView;
};

class LumoVideoAdsViewController : public LumoAdsWebViewController {
    PLATFORM_DECLARE_CLASS(LumoVideoAdsViewController)
public:
    LumoVideoAdsViewController();
    void viewDidLoad() override;
    bool webView_shouldStartLoadWithRequest_navigationType(platform::WebView &, const platform::URLRequest &,
                                                           int type) override;
    void webViewDidFinishLoad(platform::WebView &webView) override;
    void webView_didFailLoadWithError(platform::WebView &webView, const platform::Error &error) override;
};

class LumoAd_Small : public LumoAdsWebViewController {
    PLATFORM_DECLARE_CLASS(LumoAd_Small)
public:
    LumoAd_Small();
    void viewDidLoad() override;
    void webViewDidFinishLoad(platform::WebView &webView) override { updateBackButton(webView); }
    void webView_didFailLoadWithError(platform::WebView &webView, const platform::Error &) override {
        updateBackButton(webView);
    }
};

class LumoPauseAdsViewController : public LumoAdsWebViewController, public platform::GestureRecognizerDelegate {
    PLATFORM_DECLARE_CLASS(LumoPauseAdsViewController)
public:
    LumoPauseAdsViewController();
    void viewDidLoad() override;

    // Loads started and pages finished so far.
    int pageCount() const { return pageCount_; }
    void setPageCount(int n) { pageCount_ = n; }
    int requestCount() const { return requestCount_; }
    void setRequestCount(int n) { requestCount_ = n; }
    // The white cover that hides the page while the advertiser's page loads.
    std::shared_ptr<platform::View> maskView;

    // A tap on the advertisement (only while its first page shows).
    void handleSingleTapTest(const platform::Value &recognizer);
    // The large white panel with the close button at its top right.
    void enlargeForAdvertiserPage(const platform::Value &);
    bool gestureRecognizer_shouldReceiveTouch(platform::GestureRecognizer &, platform::Touch &touch) override;
    bool gestureRecognizer_shouldRecognizeSimultaneouslyWithGestureRecognizer(platform::GestureRecognizer &,
                                                                              platform::GestureRecognizer &) override {
        return true;
    }

    bool webView_shouldStartLoadWithRequest_navigationType(platform::WebView &, const platform::URLRequest &,
                                                           int type) override;
    void webViewDidFinishLoad(platform::WebView &webView) override;
    void webView_didFailLoadWithError(platform::WebView &webView, const platform::Error &error) override;

private:
    // Out of the view tree, with or without telling the delegate.
    void removeSelf(bool tellDelegate);
    int pageCount_ = 0, requestCount_ = 0;
    // A tap on the first page asked for the panel to grow.
    bool enlargePending_ = false;
};
