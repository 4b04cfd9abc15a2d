// The Wi-Fi transfer page: while it is open the Wi-Fi module's web server
// receives uploads into "VERezu/". Two buttons choose the way shown below
// them: the web browser way (an address to open in a browser, selected
// first) or the PC downloader way (an address code). The page keeps the
// screen awake while uploads report, restarts the server on network
// changes and returns from the background, opens the help page, and when
// the user leaves during an upload lays the Wi-Fi transfer prompt over
// itself.
//
// The local screens present it full screen from the root controller; it
// closes itself through the UI layer. Make it with create() (it registers
// for its answers and observes the application's notifications with a
// reference to itself). Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "app/account/HelpViewController.h"

#include "app/transfer/ShareWifiTransferByGaleViewController.h"
#include "app/transfer/ShareWifiTransferByWebViewController.h"
#include "app/transfer/WifiPromptViewController.h"
#include "platform/ui/button.h"
#include "platform/ui/image_view.h"
#include "platform/ui/view_controller.h"

class ShareWifiTransferViewController : public platform::ViewController {
    PLATFORM_DECLARE_CLASS(ShareWifiTransferViewController)
public:
    static constexpr int kReportPageType = 13;
    static constexpr double kAwakeSeconds = 240.0;

    // From the layout file of its name; registers nothing: use create().
    ShareWifiTransferViewController();
    ~ShareWifiTransferViewController() override;
    static std::shared_ptr<ShareWifiTransferViewController> create();
    static void registerWifiTransferClasses();

    // ---- the ways, made at their first use ----
    std::shared_ptr<ShareWifiTransferByWebViewController> shareWifiTransferByWebViewController();
    std::shared_ptr<ShareWifiTransferByGaleViewController> shareWifiTransferByGaleViewController();
    // Without making them.
    const std::shared_ptr<ShareWifiTransferByWebViewController> &webWay() const { return web_; }
    const std::shared_ptr<ShareWifiTransferByGaleViewController> &galeWay() const { return gale_; }

    const std::shared_ptr<HelpViewController> &helpViewController() const { return helpViewController_; }
    const std::shared_ptr<WifiPromptViewController> &wifiPromptViewController() const {
        return wifiPromptViewController_;
    }
    bool bAppDidBackground() const { return bAppDidBackground_; }

    // ---- outlets ----
    const std::shared_ptr<platform::Button> &galeButton() const { return galeButton_; }
    const std::shared_ptr<platform::Button> &webButton() const { return webButton_; }
    const std::shared_ptr<platform::View> &placeView() const { return placeView_; }
    const std::shared_ptr<platform::ImageView> &noNetImageView() const { return noNetImageView_; }

    // ---- actions ----
    void galeButtonClicked(const platform::Value &sender);
    void webButtonClicked(const platform::Value &sender);
    void backButtonClicked(const platform::Value &sender);
    void helpButtonClicked(const platform::Value &sender);

    // ---- called by the ways and the prompt ----
    void dismissViewController(const platform::Value &);
    void receivedTransferEvent(const platform::Value &);
    void startIdleTimer();
    void stopIdleTimer();
    void updateRecordsWillForebackground(const platform::Value &state);

    // ---- answers and notifications ----
    void onNetworkChanged(const platform::Value &status);
    void applicationWillResignActive();
    void applicationDidBecomeActive();
    void applicationDidEnterBackground();
    void applicationWillEnterForeground();

    // Called once, when the page has left the screen: the full-screen page
    // covers the root controller's tab pages, which hear no appearance
    // calls, so the page that opened it rebuilds its list through this.
    void setOnClosed(std::function<void()> onClosed) { onClosed_ = std::move(onClosed); }

    // ---- view ----
    void viewDidLoad() override;
    void viewDidUnload() override;
    void viewDidDisappear(bool animated) override;
    bool shouldAutorotateToInterfaceOrientation(int orientation) const override;

private:
    std::shared_ptr<ShareWifiTransferViewController> self();
    void showWay(const std::shared_ptr<ShareWifiTransferWayViewController> &shown,
                 const std::shared_ptr<ShareWifiTransferWayViewController> &other);
    void switchWay(bool gale, const platform::Value &sender);
    void refreshAddresses();

    std::shared_ptr<ShareWifiTransferByWebViewController> web_;
    std::shared_ptr<ShareWifiTransferByGaleViewController> gale_;
    std::shared_ptr<HelpViewController> helpViewController_;
    std::shared_ptr<WifiPromptViewController> wifiPromptViewController_;
    bool bAppDidBackground_ = false;
    std::vector<int> observerTokens_;
    std::function<void()> onClosed_;

    std::shared_ptr<platform::Button> galeButton_, webButton_;
    std::shared_ptr<platform::View> placeView_;
    std::shared_ptr<platform::ImageView> noNetImageView_;
};
