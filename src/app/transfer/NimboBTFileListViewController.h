// The files of one BitTorrent task of the member's cloud, pushed by the
// cloud page: the same poster grid, play, download to the local downloads
// and pull to refresh; it tells the cloud page when the user goes back.
// Make it with create(). Main thread only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/shell/LMPopPanalController.h"
#include "app/transfer/NimboCellData.h"
#include "platform/ui/image_view.h"
#include "platform/ui/label.h"
#include "platform/ui/view_controller.h"
#include "widgets/CVRefreshGridView.h"

// Forward declarations are enough because this header holds both types only through shared_ptr and
// weak_ptr, which accept incomplete types.
class LongTextViewController;
class NimboReturnFormUperDelegate;

// The cloud page makes one when a cell of type 5 is tapped. It sets the folder name, the task id
// and the delegate before it pushes the page, and stops taking its own answers just before the
// push.
class NimboBTFileListViewController : public platform::ViewController,
                                      public CVGridViewDataSource,
                                      public CVRefreshGridViewDelegate,
                                      public LMPopPanalDelegate {
    PLATFORM_DECLARE_CLASS(NimboBTFileListViewController)
public:
    explicit NimboBTFileListViewController(std::optional<std::string> nibName = std::string("NimboBTFileListViewController"));
    ~NimboBTFileListViewController() override;
    // Loads the cloud module and registers for the five answers.
    static std::shared_ptr<NimboBTFileListViewController> create(std::optional<std::string> nibName);

    static constexpr double kLoadingTimeout = 40.0;

    void setFolderName(const std::string &name) { folderName_ = name; }
    const std::string &folderName() const { return folderName_; }
    // The cloud page passes the tapped cell's taskId here before the push; until then the id is 0.
    void setTaskIdNumber(uint64_t id) { taskIdNumber_ = id; }
    uint64_t taskIdNumber() const { return taskIdNumber_; }
    // Takes a shared_ptr but keeps only a weak_ptr, so this page does not hold its opener alive.
    void setDelegate(const std::shared_ptr<NimboReturnFormUperDelegate> &d) { delegate_ = d; }

    bool btResponseIsValidate() const { return btResponseIsValidate_; }
    // Returned by reference to the page's own vector: take a copy if the values must outlast a
    // change of the list.
    const std::vector<uint64_t> &btTaskIdsArray() const { return btTaskIdsArray_; }
    const std::vector<std::shared_ptr<NimboCellData>> &btCellsArray() const { return btCellsArray_; }
    int requestType() const { return requestType_; }
    int currentSelectedIndex() const { return currentSelectedIndex_; }
    const std::shared_ptr<CVRefreshGridView> &gridView() const { return gridView_; }
    const std::shared_ptr<platform::ImageView> &networkImageView() const { return networkImageView_; }

    void viewDidLoad() override;
    void viewDidUnload() override;
    bool shouldAutorotateToInterfaceOrientation(int orientation) const override;

    void doReqNimboFileList();
    void showLoading(bool show);
    void stopLoading();
    void showDownLoadResultWithStatus(int64_t code);

    void rspRequestNimboFileList(const platform::Value &answer);
    // The cloud page has handlers with this name and with the next two. It drops those answers
    // while its responseIsValidate_ is false, the state it enters when it pushes this page.
    void rspGetNimboFilePoster(const platform::Value &answer);
    void rspReqNimboUrl(const platform::Value &answer);
    void rspReqNimboDownloadFile(const platform::Value &answer);
    void onNetworkChanged(const platform::Value &status);

    void backButtonClicked();
    void downloadButtonClicked(const platform::Value &sender);
    void showFullMovieTitle(const platform::Value &sender);
    void onHeaderBarTapped(const platform::Value &sender);
    void refreshStateDidChangedOnHeader_state(const platform::ViewPtr &header, int64_t state);

    void lmPopPanalCtrl_clickedButtonAtIndex(LMPopPanalController &panel, int64_t index) override;
    void lmPopPanalcancelButtonClick(LMPopPanalController &panel) override;

    int64_t numberCellsInGridView(platform::TableView &) override;
    int64_t numberColumnsOfRowInGridView(platform::TableView &) override;
    platform::CGFloat gapBetweenRowsInGridView(platform::TableView &) override { return 20.0; }
    // The gap of 20 and the 159 by 199 cell match what the cloud page returns for its own list
    // outside the not-VIP notice, so a change on one side makes the two grids differ.
    platform::Size cellSizeInGridView(platform::TableView &) override { return {159, 199}; }
    platform::ViewPtr gridView_cellForRow_columns_reused(platform::TableView &, int64_t row, int64_t column,
                                                         const platform::ViewPtr &reused) override;
    void gridView_didSelectCellAtRow_column(platform::TableView &, int64_t row, int64_t column) override;
    void gridViewDidEndDecelerating(platform::TableView &) override;
    void gridViewDidEndDragging_willDecelerate(platform::TableView &, bool) override;
    void gridView_refreshStateDidChangedOnHeader(CVRefreshGridView &grid, int64_t state) override;
    // Empty because the interface asks for it: a footer state change has no effect on this page.
    void gridView_refreshStateDidChangedOnFooter(CVRefreshGridView &, int64_t) override {}

private:
    void registerAnswers();
    void unregisterAnswers();
    void fillList(const platform::Value &ids);

    std::string folderName_;
    uint64_t taskIdNumber_ = 0;
    // Must be locked before each use, since the opener may already be gone.
    std::weak_ptr<NimboReturnFormUperDelegate> delegate_;
    bool btResponseIsValidate_ = true;
    std::vector<uint64_t> btTaskIdsArray_;
    std::vector<std::shared_ptr<NimboCellData>> btCellsArray_;
    // Starts at -1. In the cloud page the field of this name holds -1 for no request, 0 for play
    // and 1 for download.
    int requestType_ = -1;
    // Starts at -1, which is not a valid position, so it must be range-checked before it indexes a
    // vector.
    int currentSelectedIndex_ = -1;
    platform::Point contentOffsetBeforePlay_{0, 0};
    // nimbo_page::showLongTitle takes a pointer of this type by reference and replaces it, so the
    // page owns at most one title bubble through it.
    std::shared_ptr<LongTextViewController> longTextViewController_;

    std::shared_ptr<platform::Label> folderNameLabel_;
    std::shared_ptr<CVRefreshGridView> gridView_;
    std::shared_ptr<platform::ImageView> networkImageView_;
    std::shared_ptr<platform::View> headerTapArea_;
};
