// The files one PC on the local network shares, after the host page found
// it and checked its password: a five-column grid of posters, names and
// sizes. A tap plays the file from the PC, the download button adds a local
// download task, and the files with a task are marked. The page tells the
// host page (its delegate) how many files the PC shares and when to close
// it; pulling the grid reconnects through the host page.
//
// Make it with create() (it registers for its answers with a reference to
// itself). Main thread only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/shell/AppViewController.h"
#include "app/shell/LMPopPanalController.h"
#include "app/transfer/ShareFileData.h"
#include "platform/ui/button.h"
#include "platform/ui/image_view.h"
#include "platform/ui/label.h"
#include "platform/ui/view_controller.h"
#include "widgets/CVRefreshGridView.h"

class CVToast;
class LongTextViewController;

// Both optional: the page calls each only when the delegate is set and
// implements it (declared under its selector).
class ShareFileListViewControllerDelegate {
public:
    virtual ~ShareFileListViewControllerDelegate() = default;
    // [host address, number of listed files]
    virtual void upDateHostFileNumber(const platform::Value &) {}
    // YES when the user leaves for the computer list, NO when the list was
    // not fetched; the host page pops back, animated as told.
    virtual void popFileListViewController(bool) {}
};

class ShareFileListViewController : public platform::ViewController,
                                    public CVGridViewDataSource,
                                    public CVRefreshGridViewDelegate,
                                    public AppViewControllerDelegate,
                                    public LMPopPanalDelegate {
    PLATFORM_DECLARE_CLASS(ShareFileListViewController)
public:
    // From the layout file "ShareFileListViewController"; registers nothing:
    // use create().
    ShareFileListViewController();
    ~ShareFileListViewController() override;
    // Loads the share module, registers the three answers, loads the
    // default poster.
    static std::shared_ptr<ShareFileListViewController> create();
    static void registerShareFileListClasses();

    static constexpr int kColumns = 5;
    static constexpr double kLoadingTimeout = 40.0;
    static constexpr double kStopLoadingDelay = 2.0;

    // ---- what the host page sets and calls ----
    std::shared_ptr<platform::Object> delegate() const { return delegate_.lock(); }
    void setDelegate(const std::shared_ptr<platform::Object> &d) { delegate_ = d; }
    const std::string &hostIp() const { return hostIp_; }
    void setHostIp(const std::string &s) { hostIp_ = s; }
    const std::string &hostPassword() const { return hostPassword_; }
    void setHostPassword(const std::string &s) { hostPassword_ = s; }
    const std::string &hostName() const { return hostName_; }
    void setHostName(const std::string &s) { hostName_ = s; }
    bool isLastRowVolidate() const { return isLastRowVolidate_; }
    void setIsLastRowVolidate(bool b) { isLastRowVolidate_ = b; }
    // Empties the grid and asks the PC's list (in a later main-loop turn).
    void refreshFileList();
    // Empties the list, reloads the grid, shows the loading view (40 s, not frozen).
    void clearGrid();
    // Asks the share module to reconnect (the host page hears the answer).
    void checkHostFirst();

    // ---- state ----
    const std::vector<std::shared_ptr<ShareFileData>> &fileArray() const { return fileArray_; }
    bool isDownloadModalShowed() const { return isDownloadModalShowed_; }
    platform::Point lastContentOffsetBeforeLeave() const { return lastContentOffsetBeforeLeave_; }
    int32_t currentSeletedIndex() const { return currentSeletedIndex_; }
    const std::shared_ptr<CVRefreshGridView> &gridView() const { return gridView_; }
    const std::shared_ptr<platform::Label> &hostNameLabel() const { return hostNameLabel_; }
    const std::shared_ptr<CVToast> &toastView() const { return toastView_; }

    // "%.2fMB" of bytes / 1048576 up to 1000 MB, else "%.2fGB".
    static std::string sizeText(uint64_t bytes);

    // ---- answers ----
    void rspShareHostFileList(const platform::Value &answer);
    void rspGotShareFilePoster(const platform::Value &answer);
    void onAppStateChanged(const platform::Value &state);

    // ---- user actions ----
    void beginToPlayFileAtIndex(int64_t index);
    void downloadButtonClicked(const platform::Value &sender);
    void updateDataItemDownloadStatusWithCID(const std::string &cid);
    void showFullMovieTitle(const platform::Value &sender);
    void computerListButtonClicked();
    void helpButtonClicked(const platform::Value &sender);
    void cancelButtonClicked(const platform::Value &sender);
    void headerTapped(const platform::Value &sender);
    void tapTitleToShowToast(const platform::Value &sender);
    void showTitleToast(const platform::ViewPtr &view);
    void stopLoading();
    void refreshStateDidChangedOnHeader_state(const platform::ViewPtr &header, int64_t state);

    // Forwarded to the delegate when it is set and implements them.
    void upDateHostFileNumber(const platform::Value &addressAndCount);
    void popFileListViewController(bool animated);

    // ---- the view ----
    void viewDidLoad() override;
    void viewDidUnload() override;
    bool shouldAutorotateToInterfaceOrientation(int orientation) const override;

    // ---- grid ----
    int64_t numberCellsInGridView(platform::TableView &) override;
    int64_t numberColumnsOfRowInGridView(platform::TableView &) override { return kColumns; }
    platform::CGFloat gapBetweenRowsInGridView(platform::TableView &) override { return 16; }
    platform::Size cellSizeInGridView(platform::TableView &) override { return {159, 199}; }
    platform::ViewPtr gridView_cellForRow_columns_reused(platform::TableView &, int64_t row, int64_t column,
                                                         const platform::ViewPtr &reused) override;
    void gridView_didSelectCellAtRow_column(platform::TableView &, int64_t row, int64_t column) override;
    void gridViewDidEndDecelerating(platform::TableView &grid) override;
    void gridViewDidEndDragging_willDecelerate(platform::TableView &grid, bool decelerate) override;
    void gridView_refreshStateDidChangedOnHeader(CVRefreshGridView &grid, int64_t state) override;
    void gridView_refreshStateDidChangedOnFooter(CVRefreshGridView &, int64_t) override {}

    bool shouldPopToRootViewController(AppViewController &) override { return false; }
    void lmPopPanalCtrl_clickedButtonAtIndex(LMPopPanalController &, int64_t) override;
    void lmPopPanalcancelButtonClick(LMPopPanalController &) override;

private:
    std::shared_ptr<ShareFileListViewController> self();
    void rememberOffset();
    void hideLoading();

    std::weak_ptr<platform::Object> delegate_;
    std::vector<std::shared_ptr<ShareFileData>> fileArray_;
    std::string hostIp_, hostPassword_, hostName_;
    bool isDownloadModalShowed_ = false;
    platform::ImagePtr defaultPosterImage_;
    bool isLastRowVolidate_ = false;
    platform::Point lastContentOffsetBeforeLeave_{0, 0};
    int32_t currentSeletedIndex_ = -1;
    std::shared_ptr<CVToast> toastView_;
    std::shared_ptr<LongTextViewController> longTextViewController_;

    std::shared_ptr<CVRefreshGridView> gridView_;
    std::shared_ptr<platform::Label> hostNameLabel_, fileNameLabel_, sizeDescriptionLabel_;
    std::shared_ptr<platform::View> spaceTwoProgressView_;
    std::shared_ptr<platform::ImageView> networkImageView_;
    std::shared_ptr<platform::Button> wifiButton_;
    std::shared_ptr<platform::View> headerTapArea_;
};
