// The page of one catalogue channel (the VIP channel among them): a header
// with the channel's name, an order bar and a quick-filter bar with a button
// that opens the classification filter panel, and a grid of five titles a
// row with posters and seen marks, loaded thirty a page. The root
// controller makes one page per channel for the whole run and shows one at
// a time. The page asks the catalogue logic for the channel's information
// (orders and filters) when its view loads, then for pages of titles under
// the chosen order and filters, given as indexes; every answer of every
// channel reaches every page, which keeps only its own. The VIP channel
// shows a login gate to a user who is not logged in. Offline, the
// network-failed page lies over a page not yet loaded.
//
// Made by the root controller with initWithChannelIndex (which observes the
// notices and registers for the answers) and setShortTitle. Main thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/account/ChannelLoginViewController.h"
#include "app/account/ChannelNoVipViewController.h"
#include "app/browse/ChannelMovieData.h"
#include "app/browse/NetworkFailedViewController.h"
#include "app/browse/VideoOnlineController.h"
#include "platform/foundation/notification_center.h"
#include "platform/ui/alert_view.h"
#include "platform/ui/button.h"
#include "platform/ui/image_view.h"
#include "platform/ui/label.h"
#include "widgets/CVGridView.h"
#include "widgets/CVSegmentedControl.h"

class VideoDetail;

class ChannelViewController : public VideoOnlineController,
                              public NetworkFailedDelegate,
                              public CVGridViewDataSource,
                              public CVGridViewColumnLayout,
                              public CVGridViewDelegate,
                              public LoadingMoreDelegate,
                              public platform::AlertViewDelegate {
    PLATFORM_DECLARE_CLASS(ChannelViewController)
public:
    // Titles a page holds.
    static constexpr int32_t kPageSize = 30;
    // The tag of the retry box of a failed page.
    static constexpr int64_t kRetryBoxTag = 110;

    ChannelViewController();
    ~ChannelViewController() override;
    // The page of the channel at index in the main frame's list, titled:
    // refresh interval 1800 s, observes its notices and registers for its
    // answers. Nothing is sent before the view loads.
    virtual void initWithChannelIndex(int32_t index, const std::string &title);

    // ---- fields ----
    int32_t channelIndex() const { return channelIndex_; }
    // The channel's value ("vip", "dyy", ...); none for a channel of the
    // built-in list.
    const std::optional<std::string> &shortTitle() const { return shortTitle_; }
    void setShortTitle(const std::optional<std::string> &s) { shortTitle_ = s; }
    bool isVipChannel() const { return shortTitle_ && *shortTitle_ == "vip"; }
    int32_t channelType() const { return channelType_; }
    const std::vector<std::shared_ptr<FilterType>> &channelFilters() const { return channelFilters_; }
    const std::shared_ptr<FilterType> &quickFilters() const { return quickFilters_; }
    const std::shared_ptr<FilterType> &orderSegmented() const { return orderSegmented_; }
    const std::vector<std::shared_ptr<ChannelMovieData>> &movieDataArray() const { return movieDataArray_; }
    int32_t currentPageIndex() const { return currentPageIndex_; }
    double LastRefreshTime() const { return LastRefreshTime_; }
    bool isRefreshing() const { return isRefreshing_; }
    const std::shared_ptr<CVGridView> &gridView() const { return gridView_; }
    const std::shared_ptr<NetworkFailedViewController> &networkFailedViewController() const {
        return networkFailedViewController_;
    }
    const std::shared_ptr<platform::View> &requestNoDataView() const { return requestNoDataView_; }
    const std::shared_ptr<ChannelLoginViewController> &loginViewCtrl() const { return loginViewCtrl_; }
    const std::shared_ptr<ChannelNoVipViewController> &noVipViewCtrl() const { return noVipViewCtrl_; }
    const std::shared_ptr<VideoDetail> &videoDetailInfo() const { return videoDetailInfo_; }
    // The request owner of this page: "channel_img_owner" and the short title.
    std::string requestOwner() const;

    // ---- layout outlets ----
    const std::shared_ptr<platform::View> &ShowView() const { return ShowView_; }
    const std::shared_ptr<platform::View> &channelFilterBackground() const { return channelFilterBackground_; }
    const std::shared_ptr<CVSegmentedControl> &orderSegmentedBar() const { return orderSegmentedBar_; }
    const std::shared_ptr<CVSegmentedControl> &quickSegmentedBar() const { return quickSegmentedBar_; }
    const std::shared_ptr<platform::Button> &classifyFilterBtn() const { return classifyFilterBtn_; }
    const std::shared_ptr<platform::Label> &channelHeaderLabel() const { return channelHeaderLabel_; }
    const std::shared_ptr<platform::ImageView> &channelHeaderImgView() const { return channelHeaderImgView_; }
    const std::shared_ptr<platform::View> &channelFilterPanel() const { return channelFilterPanel_; }
    const std::shared_ptr<platform::View> &channelFilterBottomView() const { return channelFilterBottomView_; }

    // ---- life ----
    void viewDidLoad() override;
    void viewDidUnload() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    bool shouldAutorotateToInterfaceOrientation(int orientation) const override;
    // "ilmvwaian": object, the navigation controller of the page to appear.
    void viewWillAppearFromAppCtrl(const platform::ObjectPtr &navigationController);
    void handleNetworkChange();
    void resumeLastUIState() {}
    // The analytics page name, "PageChannel_" and the short title.
    std::string analyticsPageName() const;

    // ---- loading ----
    void refresh() override;
    void Networkrefresh() override;
    void reqChannelInfo();
    void reqChannelMovieData();
    bool reqChannelMovieDataForce();
    bool reqMovieDataAtPageIndex(int32_t pageIndex);
    bool isMovieSeen(uint64_t movieId);
    void showLoadingView();
    void activityIndicator_loadingTimeout(CVActivityIndicatorView &indicator, double timeout) override;

    // ---- answers ----
    void rspRefreshChannel(const platform::Value &answer);
    void rspChannelMovieList(const platform::Value &answer);
    void rspChannelPoster(const platform::Value &answer);
    void rspLoginResult(const platform::Value &answer) override;
    void onNetworkChanged(const platform::Value &answer) override;
    void alertView_didDismissWithButtonIndex(platform::AlertView &alert, int64_t buttonIndex) override;

    // ---- posters, seen marks, login gate, reports ----
    void requestThumbnailForMovie_pageIndex(const std::shared_ptr<ChannelMovieData> &movie, int32_t pageIndex);
    void reqChannelPoster_pageIndex(const std::shared_ptr<ChannelMovieData> &movie, int32_t pageIndex);
    void onHistroyRecordDelete(const platform::Notification &n);
    void onMovieSeenFromPlayer(const platform::Notification &n);
    void addLoginView();
    void removeLoginView();
    void setUserInfo(const platform::Value &info) override;
    void reportPageView(int32_t pageIndex);
    void onLumoLogoButtonClick(const platform::Value &sender);
    std::string getResfreshTime() const;

    // ---- actions of the layout file ----
    void onSearchButtonClick(const platform::Value &sender) { onSearchBtnClick(sender); }
    void onPlayHistoryBtnClick(const platform::Value &sender) { onPlayBtnClick(sender); }

    // ---- the grid ----
    int64_t numberCellsInGridView(platform::TableView &grid) override;
    int64_t numberColumnsOfRowInGridView(platform::TableView &grid) override;
    platform::CGFloat gapBetweenRowsInGridView(platform::TableView &grid) override;
    platform::Size cellSizeInGridView(platform::TableView &grid) override;
    platform::CGFloat gapBetweenColsInGridView(platform::TableView &grid) override;
    platform::CGFloat alignLeftInGridView(platform::TableView &grid) override;
    platform::ViewPtr gridView_cellForRow_columns_reused(platform::TableView &grid, int64_t row, int64_t column,
                                                         const platform::ViewPtr &reused) override;
    void gridView_didSelectCellAtRow_column_cell(platform::TableView &grid, int64_t row, int64_t column,
                                                 const platform::ViewPtr &cell) override;
    void onRefreshing();
    void onLoadingMore() override;
    void delayEndLoadingMore();
    // The placeholder poster of the page's layout (shared by every page).
    platform::ImagePtr placeholderPoster() const;

    // ---- the bars and the panel ----
    void initQuickSegmentedBar();
    void initOrderSegementedBar();
    void onOrderSegmentChanged(const platform::Value &sender);
    void onQuickFilterSegmentChanged(const platform::Value &sender);
    void onClassificationFilterBtnClick(const platform::Value &sender);
    void onFilterSegmentChanged(const platform::Value &sender);
    void onFilterAllBtnClick(const platform::Value &sender);
    void onChannelFilterBottomTapGesture(const platform::Value &sender);

    // Builds channelFilters, quickFilters and orderSegmented from the
    // channel information (groups and orders as the logic gives them).
    void buildFilterModel(const platform::Value &groups, const platform::Value &orders);

private:
    static void registerMethods();
    static bool online();
    bool visible() const;
    void hideLoadingView();
    void styleBars();
    void initTheHeader();
    void removeNetworkFailedView();
    void restartList();
    void showNoDataView();
    std::shared_ptr<ChannelMovieData> movieAt(int64_t index) const;
    std::shared_ptr<FilterType> groupOfStrip(const platform::View *strip) const;

    int32_t channelIndex_ = -1;
    std::optional<std::string> shortTitle_;
    int32_t channelType_ = 0;
    std::vector<std::shared_ptr<FilterType>> channelFilters_;
    std::shared_ptr<FilterType> quickFilters_;
    std::shared_ptr<FilterType> orderSegmented_;
    std::vector<std::shared_ptr<ChannelMovieData>> movieDataArray_;
    int32_t currentPageIndex_ = 0;
    // The page index of the last page whose titles were added; -1 when the
    // list holds none. Load-more asks the page after it.
    int32_t answeredPageIndex_ = -1;
    double LastRefreshTime_ = 0;
    bool isRefreshing_ = false;
    // Set while the bars are laid out by code: their selection events then
    // run no choice handler.
    bool layingOutBars_ = false;
    // A channel-information request waits for its answer.
    bool channelInfoPending_ = false;
    std::shared_ptr<CVGridView> gridView_;
    std::shared_ptr<NetworkFailedViewController> networkFailedViewController_;
    std::shared_ptr<platform::View> requestNoDataView_;
    std::shared_ptr<ChannelLoginViewController> loginViewCtrl_;
    std::shared_ptr<ChannelNoVipViewController> noVipViewCtrl_;
    std::shared_ptr<VideoDetail> videoDetailInfo_;
    std::vector<int> observerTokens_;

    std::shared_ptr<platform::View> ShowView_;
    std::shared_ptr<platform::View> channelFilterBackground_;
    std::shared_ptr<CVSegmentedControl> orderSegmentedBar_;
    std::shared_ptr<CVSegmentedControl> quickSegmentedBar_;
    std::shared_ptr<platform::Button> classifyFilterBtn_;
    std::shared_ptr<platform::Label> channelHeaderLabel_;
    std::shared_ptr<platform::ImageView> channelHeaderImgView_;
    std::shared_ptr<platform::View> channelFilterPanel_;
    std::shared_ptr<platform::View> channelFilterBottomView_;
};

// Enters the channel page's classes by name (one line of the app's
// registration calls it).
void registerChannelPageClasses();
