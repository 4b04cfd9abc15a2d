// The share tab's root page: finds the computers on the local network that
// share videos with the device, shows them in a grid with their connection
// state and file count, lets the user add one by its address, asks for the
// password of a host that wants one, checks it through the share module and
// pushes the host's file list when the connection succeeds. Before the user
// first opens the tab it puts the number of hosts found on the tab's badge
// and may show a host-found toast over the home page.
//
// The page holds no share logic: it sends requests to the protocol centre
// and reacts to the share module's answers. A search runs only on Wi-Fi.
//
// Make it with create() (it registers for its answers and observes the tab
// notifications with a reference to itself). Main thread only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/shell/AppViewController.h"
#include "app/transfer/ShareAddComputerViewController.h"
#include "app/transfer/ShareFileListViewController.h"
#include "app/transfer/ShareHostData.h"
#include "app/transfer/SharePasswordInputViewController.h"
#include "platform/foundation/date.h"
#include "platform/foundation/notification_center.h"
#include "platform/ui/activity_indicator_view.h"
#include "platform/ui/button.h"
#include "platform/ui/image_view.h"
#include "platform/ui/label.h"
#include "platform/ui/view_controller.h"
#include "widgets/CVRefreshGridView.h"

class CVToast;

class ShareViewController : public platform::ViewController,
                            public CVGridViewDataSource,
                            public CVRefreshGridViewDelegate,
                            public AppViewControllerDelegate,
                            public ShareFileListViewControllerDelegate,
                            public ShareAddComputerViewControllerDelegate,
                            public SharePasswordInputViewControllerDelegate {
    PLATFORM_DECLARE_CLASS(ShareViewController)
public:
    // From the layout file "ShareView"; registers nothing: use create().
    ShareViewController();
    ~ShareViewController() override;
    static std::shared_ptr<ShareViewController> create();
    static void registerShareViewClasses();

    static constexpr int kColumns = 5;
    static constexpr double kSearchTimeout = 120;
    static constexpr double kSearchTimeoutWindow = 3;
    static constexpr double kResearchAfter = 300;
    static constexpr double kConnectTimeout = 40;
    static constexpr const char *kToastShowTimesKey = "toastView_showTimes_key";
    static constexpr const char *kSearchingText = "正在搜索可连接的电脑...";
    static constexpr const char *kAddingText = "正在搜索您要连接的电脑...";

    // ---- state ----
    const std::vector<std::shared_ptr<ShareHostData>> &hostsArray() const { return hostsArray_; }
    int32_t nAddHostType() const { return nAddHostType_; }
    bool isAddHostModalViewShowed() const { return isAddHostModalViewShowed_; }
    const std::shared_ptr<ShareFileListViewController> &shareFileListController() const { return shareFileListController_; }
    bool isFileListViewExists() const { return isFileListViewExists_; }
    int32_t currentSelectIndex() const { return currentSelectIndex_; }
    const std::string &lastReqConnectHostIp() const { return lastReqConnectHostIp_; }
    bool isFirstAppear() const { return isFirstAppear_; }
    bool isCanPressCellAgain() const { return isCanPressCellAgain_; }
    bool isSearchFinished() const { return isSearchFinished_; }
    bool isActiveFromBackGround() const { return isActiveFromBackGround_; }
    const platform::Date &lastUpdateDate() const { return lastUpdateDate_; }
    const std::shared_ptr<CVToast> &toastView() const { return toastView_; }

    // ---- outlets ----
    const std::shared_ptr<CVRefreshGridView> &gridView() const { return gridView_; }
    const std::shared_ptr<platform::Label> &descriptionLabel() const { return descriptionLabel_; }
    const std::shared_ptr<platform::Label> &titleLabel() const { return titleLabel_; }
    const std::shared_ptr<platform::Label> &addComputerStatusLabel() const { return addComputerStatusLabel_; }
    const std::shared_ptr<platform::ImageView> &networkImageView() const { return networkImageView_; }
    const std::shared_ptr<platform::View> &shareSearchingView() const { return shareSearchingView_; }
    const std::shared_ptr<platform::ActivityIndicatorView> &networkInd() const { return networkInd_; }

    // ---- the page's steps ----
    void setUIElementsStatus();
    void updateGridView();
    void setUIStateByButtonsEnableState(bool idle);
    void hideAddComputerStatusLabel();
    void doSearchHost();
    void showNotFoundView();
    void removeNotFoundView();
    void remove3GView();
    void showLoading(bool show);
    void doReportPV();
    void enablePressCellAgain();
    void showAddHostAlert();
    void showPasswordInputAlertView_showError(const std::string *name, bool showError);
    void showPasswordDelay(const platform::Value &nameAndError);
    void stopLoading();
    void enterBackground();
    void returnFromBackground();

    // ---- answers ----
    void rspSearchShareHosts(const platform::Value &answer);
    void rspSearchShareFinished(const platform::Value &answer);
    void rspCheckSharePass(const platform::Value &answer);
    void onNetworkChanged(const platform::Value &status);
    void onAppStateChanged(const platform::Value &state);

    // ---- notifications ----
    void shareViewWillAppearFromTab(const platform::Notification &n);
    void shareViewWillDisAppearFromTab(const platform::Notification &n);

    // ---- actions ----
    void notFoundRetryButtonClicked(const platform::Value &sender);
    void notFoundAddHostButtonClicked(const platform::Value &sender);
    void notFoundLearnIpAddButtonClicked(const platform::Value &sender);
    void helpButtonClicked();
    void onLumoLogoButtonClick(const platform::Value &sender);
    void headerTapped(const platform::Value &sender);
    void cancelButtonClicked();
    void refreshStateDidChangedOnHeader_state(const platform::ViewPtr &header, int64_t state);

    // ---- the pages' delegates ----
    void addComputerByIpAddress(const std::string &address) override;
    void shareAddComputerViewCancelButtonClicked() override;
    void connectHostByPassword(const platform::Value &passwordAndTitle) override;
    void sharePasswordInputViewCancelButtonClicked() override;
    void upDateHostFileNumber(const platform::Value &addressAndCount) override;
    void popFileListViewController(bool animated) override;
    bool shouldPopToRootViewController(AppViewController &root) override;

    // ---- the view ----
    void viewDidLoad() override;
    void viewDidUnload() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    bool shouldAutorotateToInterfaceOrientation(int orientation) const override;

    // ---- grid ----
    int64_t numberCellsInGridView(platform::TableView &) override;
    int64_t numberColumnsOfRowInGridView(platform::TableView &) override { return kColumns; }
    platform::CGFloat gapBetweenRowsInGridView(platform::TableView &) override { return 26; }
    platform::Size cellSizeInGridView(platform::TableView &) override { return {176, 227}; }
    platform::ViewPtr gridView_cellForRow_columns_reused(platform::TableView &, int64_t row, int64_t column,
                                                         const platform::ViewPtr &reused) override;
    void gridView_didSelectCellAtRow_column(platform::TableView &, int64_t row, int64_t column) override;
    void gridView_refreshStateDidChangedOnHeader(CVRefreshGridView &grid, int64_t state) override;
    void gridView_refreshStateDidChangedOnFooter(CVRefreshGridView &, int64_t) override {}

private:
    std::shared_ptr<ShareViewController> self();
    int networkStatus() const;
    bool isOnScreen() const;
    bool isFileListOnTop() const;
    // Index of the first entry with this address, or -1.
    int64_t indexOfHost(const std::string &address) const;
    void reloadCellAt(int64_t index);
    void applyToastRule();
    void popToRootWithoutAnimation();
    std::shared_ptr<ShareFileListViewController> makeFileListController();
    void searchingAnimation(bool run);

    std::vector<std::shared_ptr<ShareHostData>> hostsArray_;
    platform::Date lastUpdateDate_;
    int32_t nAddHostType_ = 0;
    bool isAddHostModalViewShowed_ = false;
    std::shared_ptr<ShareFileListViewController> shareFileListController_;
    bool isFileListViewExists_ = false;
    bool isActiveFromBackGround_ = false;
    int32_t currentSelectIndex_ = -1;
    std::string lastReqConnectHostIp_;
    std::optional<std::string> lastHostName_;
    // The address of the entry whose password page is open: a password goes
    // to that host only.
    std::string lastPasswordHostIp_;
    bool isFirstAppear_ = true;
    bool isCanPressCellAgain_ = true;
    bool isEverUnDidLoad_ = false;
    bool isSearchFinished_ = false;
    bool isDefaultImageShow_ = true;
    bool isNetIndicatorShow_ = false, isNotNetworkImageShow_ = false, isDescriptionLabelShow_ = false,
         isAddComputerLabelShow_ = false;
    std::shared_ptr<CVToast> toastView_;
    std::vector<int> observerTokens_;

    std::shared_ptr<CVRefreshGridView> gridView_;
    std::shared_ptr<platform::ActivityIndicatorView> networkInd_;
    std::shared_ptr<platform::Label> descriptionLabel_, titleLabel_, addComputerStatusLabel_, refreshLabel_,
        networkTypeLabel_;
    std::shared_ptr<platform::ImageView> networkImageView_;
    std::shared_ptr<platform::View> shareSearchingView_, headerTapArea_;
    std::shared_ptr<platform::Button> helpButton_;
};
