// The recommendation home page: a table with one row per recommendation tab
// (movie, variety and cartoon rows of titles and advertisements), loaded by
// one request to the recommendation module with a 60 s loading indicator
// and an 8 s advertising timer. It reloads the table on every answer, lets
// the user pull it down to refresh, shows the network-failed page when it
// starts without a network, and refreshes when the root controller shows it
// (at once when a refresh was asked for while another page was shown).
// Main thread only.
#pragma once

#include <memory>
#include <string>

#include "app/browse/NetworkFailedViewController.h"
#include "app/browse/RcmmdGuideViewController.h"
#include "app/browse/RcmmdTableViewController.h"
#include "app/browse/VideoOnlineController.h"
#include "platform/foundation/notification_center.h"
#include "widgets/CVActivityIndicatorView.h"

class LMRcmmdViewController : public VideoOnlineController, public NetworkFailedDelegate {
    PLATFORM_DECLARE_CLASS(LMRcmmdViewController)
public:
    LMRcmmdViewController();
    ~LMRcmmdViewController() override;
    // The page from its layout file, titled, with its interval, its
    // notification and its two answers.
    virtual void initWithTitle(const std::string &title);

    void viewDidLoad() override;
    void viewDidUnload() override;
    void viewWillAppearFromAppCtrl(const platform::Notification &n);
    void refresh() override;
    void resumeLastUIState();
    void adsTimerOut(const platform::Value &timer);
    void activityIndicator_loadingTimeout(CVActivityIndicatorView &indicator, double timeout) override;
    void rspRefreshRcmmd(const platform::Value &result);
    void rspAddAdsToRcmmd(const platform::Value &result);
    void Networkrefresh() override;
    void onLumoLogoButtonClick(const platform::Value &sender);
    void initTableViewRcmmdViewController();
    void initGuideViewController();
    bool shouldAutorotateToInterfaceOrientation(int orientation) const override;

    bool firstLoad() const { return firstLoad_; }
    bool needRefresh() const { return needRefresh_; }
    const std::shared_ptr<CVActivityIndicatorView> &loadingView() const { return loadingView_; }
    std::shared_ptr<platform::View> theContentView() const { return theContentView_.lock(); }
    const std::shared_ptr<RcmmdTableViewController> &tableViewVC() const { return tableViewVC_; }
    const std::shared_ptr<NetworkFailedViewController> &networkFailedViewController() const {
        return networkFailedViewController_;
    }
    const std::shared_ptr<RcmmdGuideViewController> &guideViewController() const { return guideViewController_; }
    const std::shared_ptr<platform::Button> &logoButton() const { return logoButton_; }

private:
    bool firstLoad_ = false;
    bool needRefresh_ = false;
    int appearToken_ = 0;
    std::shared_ptr<CVActivityIndicatorView> loadingView_;
    std::weak_ptr<platform::View> theContentView_;
    std::shared_ptr<platform::Button> logoButton_;
    std::shared_ptr<RcmmdTableViewController> tableViewVC_;
    std::shared_ptr<NetworkFailedViewController> networkFailedViewController_;
    std::shared_ptr<RcmmdGuideViewController> guideViewController_;
};
