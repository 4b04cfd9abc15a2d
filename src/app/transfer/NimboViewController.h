// The cloud tab's root page: the member's cloud offline-download tasks as a
// grid of posters. A VIP member plays a cloud file (streamed with the
// member's cookie), adds one to the local downloads or opens the files of a
// BitTorrent task; a member who is no VIP sees the VIP notice in the grid;
// nobody logged in sees the login form over the page; an empty cloud is
// covered by the empty-list page.
//
// The page holds no cloud logic: it sends requests to the protocol centre
// and acts on the cloud and user modules' answers. Make it with create().
// Main thread only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/account/setting/MyCenterCommonViewController.h"
#include "app/shell/LMPopPanalController.h"
#include "app/transfer/NimboCellData.h"
#include "app/transfer/NimboLoginViewController.h"
#include "app/transfer/NimboNoFileViewController.h"
#include "platform/ui/image_view.h"
#include "widgets/CVActivityIndicatorView.h"
#include "widgets/CVRefreshGridView.h"

class LongTextViewController;

// Told by the BitTorrent file list page when it is left.
class NimboReturnFormUperDelegate {
public:
    virtual ~NimboReturnFormUperDelegate() = default;
    virtual void reAppearAfterUperViewControllerPoped() = 0;
};

// What the cloud page and the BitTorrent file list page share.
namespace nimbo_page {
inline constexpr int kPageType = 4;
inline constexpr int kColumns = 5;
inline constexpr int32_t kResultTaskExists = 102409, kResultNameTooLong = 102444, kResultNoAnswer = -100;
// Megabytes in single precision; above 1000.0 "%.2fGB" of a thousandth.
std::string sizeText(uint64_t bytes);
// 0 none, 1 Wi-Fi, 2 cellular.
int networkStatus();
// A new cell view of the "NimboCell" layout with its download and title
// buttons aimed at the page.
platform::ViewPtr makeCell(const platform::ObjectPtr &page);
// Fills a file cell: title with its more-mark, size, poster (asking for the
// screenshot once per filling), download button titled with the index.
void fillFileCell(const platform::ViewPtr &cell, NimboCellData &data, int64_t index);
// The screenshot answer [result, detail, index, task id, gcid, path] for
// the cells; the index of the cell it filled, or -1.
int64_t takePoster(const platform::Value &answer, std::vector<std::shared_ptr<NimboCellData>> &cells);
// The messages and panels of a download's result; true for an added task.
bool showDownloadResult(int64_t code, const platform::ObjectPtr &panelDelegate, const platform::ViewPtr &view);
// The result word of a download answer: element 0, -100 for no answer.
int64_t downloadResultOf(const platform::Value &answer);
// The cookie header text of a play-address answer as the player takes it:
// without its line end (the engine refuses a cookie holding a control byte).
std::string playerCookie(const std::string &cookieLine);
// The decimal text of a task id, as answers and cells are matched.
std::string idText(uint64_t id);
void logNilAnswer(const char *function, int line);
// The title button's long-title bubble, replacing one that is shown.
void showLongTitle(std::shared_ptr<LongTextViewController> &bubble, const platform::Value &sender,
                   const std::shared_ptr<CVRefreshGridView> &grid);
// Restores a stored scroll position: (0, 0) when the content no longer
// reaches it.
void restoreOffset(CVRefreshGridView &grid, platform::Point stored);
// The offset to store after scrolling: a negative y is (0, 0).
platform::Point offsetToStore(const CVRefreshGridView &grid);
} // namespace nimbo_page

class NimboViewController : public MyCenterCommonViewController,
                            public CVGridViewDataSource,
                            public CVRefreshGridViewDelegate,
                            public CVActivityIndicatorDelegate,
                            public LMPopPanalDelegate,
                            public NimboReturnFormUperDelegate,
                            public NimboNoFileRefreshDelegate,
                            public NimboLoginViewDelegate {
    PLATFORM_DECLARE_CLASS(NimboViewController)
public:
    // From the layout file "NimboViewController"; registers nothing: use create().
    NimboViewController();
    ~NimboViewController() override;
    static std::shared_ptr<NimboViewController> create();
    static void registerNimboClasses();

    static constexpr int64_t kNotVipTag = 400, kListTag = 401, kNotVipCellTag = 8888;
    static constexpr double kLoadingTimeout = 40.0;

    // ---- state ----
    bool responseIsValidate() const { return responseIsValidate_; }
    int requestType() const { return requestType_; }
    int currentSelectedIndex() const { return currentSelectedIndex_; }
    const std::optional<uint64_t> &currentMovieTaskId() const { return currentMovieTaskId_; }
    const std::vector<uint64_t> &taskIdsArray() const { return taskIdsArray_; }
    const std::vector<std::shared_ptr<NimboCellData>> &cellsArray() const { return cellsArray_; }
    const std::shared_ptr<NimboLoginViewController> &nimboLoginViewCtrl() const { return nimboLoginViewCtrl_; }
    const std::shared_ptr<NimboNoFileViewController> &nimboNoFileViewController() const { return nimboNoFileViewController_; }
    const std::shared_ptr<LongTextViewController> &longTextViewController() const { return longTextViewController_; }
    platform::Point contentOffsetBeforePlay() const { return contentOffsetBeforePlay_; }

    // ---- outlets ----
    const std::shared_ptr<CVRefreshGridView> &gridView() const { return gridView_; }
    const std::shared_ptr<platform::ImageView> &networkImageView() const { return networkImageView_; }
    const std::shared_ptr<platform::View> &headerTapArea() const { return headerTapArea_; }
    const std::shared_ptr<platform::Button> &personCenterButton() const { return personCenterButton_; }

    // ---- the view ----
    void viewDidLoad() override;
    void viewDidUnload() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    bool shouldAutorotateToInterfaceOrientation(int orientation) const override;

    // ---- steps ----
    void regHandle();
    void discassHandle();
    void refreshTaskList();
    void refreshCurrentFileList() override;
    void showLoading(bool show);
    void showUnoperationLoading(bool show);
    void showNotVipView();
    void addLoginView();
    void removeLoginView();
    void reportFilelistPV();
    void showFailedAlertView();
    void showDownLoadResultWithStatus(int64_t code);
    std::shared_ptr<NimboCellData> getCellDataItemFromTaskId(uint64_t taskId) const;
    void setVolilate();
    void setInvolilate();
    void stopLoading();
    void refreshUserInfo() {}
    void romoveNotVipView() {}

    // ---- answers ----
    void rspRequestNimboTaskList(const platform::Value &answer);
    void rspGetNimboFilePoster(const platform::Value &answer);
    void rspReqNimboUrl(const platform::Value &answer);
    void rspLoginResult(const platform::Value &answer) override;
    void rspReqNimboDownloadFile(const platform::Value &answer);
    void onNetworkChanged(const platform::Value &status);
    void setUserInfo(const platform::Value &info) override;

    // ---- notifications ----
    void nimboViewWillAppearFromTab(const platform::Notification &n);
    void nimboViewWillDisAppearFromTab(const platform::Notification &n);
    void handleUnionLoginNotification(const platform::Notification &n);

    // ---- actions ----
    void downloadButtonClicked(const platform::Value &sender);
    void showFullMovieTitle(const platform::Value &sender);
    void helpButtonClicked(const platform::Value &sender);
    void httpButtonClicked(const platform::Value &sender);
    void onLumoLogoButtonClick(const platform::Value &sender);
    void onHeaderBarTapped(const platform::Value &sender);
    void onMemCenterBtnClick(const platform::Value &sender) override;
    void refreshStateDidChangedOnHeader_state(const platform::ViewPtr &header, int64_t state);

    // ---- delegates ----
    void onNimboDoLogin() override;
    void reAppearAfterUperViewControllerPoped() override;
    void activityIndicator_loadingTimeout(CVActivityIndicatorView &indicator, double timeout) override;
    void lmPopPanalCtrl_clickedButtonAtIndex(LMPopPanalController &panel, int64_t index) override;
    void lmPopPanalcancelButtonClick(LMPopPanalController &panel) override;

    // ---- grid ----
    int64_t numberCellsInGridView(platform::TableView &) override;
    int64_t numberColumnsOfRowInGridView(platform::TableView &) override;
    platform::CGFloat gapBetweenRowsInGridView(platform::TableView &) override;
    platform::Size cellSizeInGridView(platform::TableView &) override;
    platform::ViewPtr gridView_cellForRow_columns_reused(platform::TableView &, int64_t row, int64_t column,
                                                         const platform::ViewPtr &reused) override;
    void gridView_didSelectCellAtRow_column(platform::TableView &, int64_t row, int64_t column) override;
    void gridViewDidEndDecelerating(platform::TableView &) override;
    void gridViewDidEndDragging_willDecelerate(platform::TableView &, bool) override;
    void gridView_refreshStateDidChangedOnHeader(CVRefreshGridView &grid, int64_t state) override;
    void gridView_refreshStateDidChangedOnFooter(CVRefreshGridView &, int64_t) override {}

private:
    std::shared_ptr<NimboViewController> self();
    bool isNotVipMode() const;
    void leaveNotVipMode();
    void restoreScrollPosition();
    void setGridTouches(bool enabled);
    void hideLoadingUnlessCentreShown();

    bool responseIsValidate_ = true;
    int requestType_ = -1;
    int currentSelectedIndex_ = -1;
    std::optional<uint64_t> currentMovieTaskId_;
    std::vector<uint64_t> taskIdsArray_;
    std::vector<std::shared_ptr<NimboCellData>> cellsArray_;
    std::shared_ptr<NimboLoginViewController> nimboLoginViewCtrl_;
    std::shared_ptr<NimboNoFileViewController> nimboNoFileViewController_;
    std::shared_ptr<LongTextViewController> longTextViewController_;
    platform::Point contentOffsetBeforePlay_{0, 0};
    std::vector<int> observerTokens_;

    std::shared_ptr<CVRefreshGridView> gridView_;
    std::shared_ptr<platform::ImageView> networkImageView_;
    std::shared_ptr<platform::View> headerTapArea_;
    std::shared_ptr<platform::Button> personCenterButton_;
};
