// The web page of a video advertisement in a framed web view, with a close
// button and a back button, shown as the UI layer's form sheet. The caller
// sets url before the view loads and presents the page; closing dismisses
// the form sheet. The back button shows only while the web view can go
// back, and takes it back.
//
// Layout file "VideoAdsViewController": outlets browser, frameBKImageView,
// closeButton (action "onCloseBtnClick:") and backButton (action
// "onBackBtnClick:").
#pragma once

#include <memory>
#include <string>

#include "platform/ui/button.h"
#include "platform/ui/image_view.h"
#include "platform/ui/view_controller.h"
#include "platform/ui/web_view.h"

class VideoAdsViewController : public platform::ViewController, public platform::WebViewDelegate {
    PLATFORM_DECLARE_CLASS(VideoAdsViewController)
public:
    VideoAdsViewController();
    explicit VideoAdsViewController(std::optional<std::string> nibName);
    ~VideoAdsViewController() override;

    const std::string &url() const { return url_; }
    void setUrl(const std::string &url) { url_ = url; }

    void viewDidLoad() override;
    void viewDidUnload() override;
    bool shouldAutorotateToInterfaceOrientation(int orientation) const override;

    void onCloseBtnClick(const platform::Value &sender);
    void onBackBtnClick(const platform::Value &sender);

    bool webView_shouldStartLoadWithRequest_navigationType(platform::WebView &webView,
                                                           const platform::URLRequest &request, int type) override;
    void webViewDidFinishLoad(platform::WebView &webView) override;
    void webView_didFailLoadWithError(platform::WebView &webView, const platform::Error &error) override;

    const std::shared_ptr<platform::WebView> &browser() const { return browser_; }
    const std::shared_ptr<platform::ImageView> &frameBKImageView() const { return frameBKImageView_; }
    const std::shared_ptr<platform::Button> &closeButton() const { return closeButton_; }
    const std::shared_ptr<platform::Button> &backButton() const { return backButton_; }

private:
    void loadEnded(platform::WebView &webView);

    std::string url_;
    std::shared_ptr<platform::WebView> browser_;
    std::shared_ptr<platform::ImageView> frameBKImageView_;
    std::shared_ptr<platform::Button> closeButton_;
    std::shared_ptr<platform::Button> backButton_;
};
