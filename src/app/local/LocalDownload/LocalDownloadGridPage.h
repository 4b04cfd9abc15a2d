// What the local downloads page and the folder page share: the grid of
// local items (6 columns of 160 x 244 cells, row gap 10), the activation of
// a cell (open a folder, pause or resume a download, play a finished file,
// open the music page for audio, or offer the file to other applications),
// edit mode, the 1.5 s progress timer, the removal of items on a worker
// while the main thread keeps its run loop turning, the clearing alert, the
// name bubble and the two help buttons. Each page fills the list and polls
// in its own way (the virtual steps below).
//
// Make the pages through their init(): they register answers and targets
// with a reference to themselves. Main thread, but for the removal requests.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/local/LocalDownload/LocalDownloadData.h"
#include "app/local/LocalDownload/LocalDownloadGridCellView.h"
#include "app/local/PopView/PopView.h"
#include "platform/foundation/perform.h"
#include "platform/media/os_services.h"
#include "platform/ui/alert_view.h"
#include "platform/ui/button.h"
#include "platform/ui/label.h"
#include "platform/ui/view_controller.h"
#include "widgets/CVGridView.h"

class LocalDownloadGridPage : public platform::ViewController,
                              public CVGridViewDataSource,
                              public CVGridViewColumnLayout,
                              public CVGridViewDelegate,
                              public LocalDownloadGridCellViewDelegate,
                              public platform::AlertViewDelegate {
    PLATFORM_DECLARE_CLASS(LocalDownloadGridPage)
public:
    explicit LocalDownloadGridPage(const std::string &nibName);
    ~LocalDownloadGridPage() override;

    static constexpr int64_t kColumns = 6;
    static constexpr platform::CGFloat kCellWidth = 160, kCellHeight = 244, kRowGap = 10;
    static constexpr double kPollInterval = 1.5;
    static constexpr int64_t kClearAlertTag = 777;

    // ---- state ----
    bool isEditing = false;
    std::shared_ptr<platform::Timer> updateTimer;
    std::vector<std::shared_ptr<LocalDownloadData>> movieListData;
    // Nil after a memory warning: cells then cache nothing.
    std::shared_ptr<LocalPosterCache> posterCaches;
    std::shared_ptr<PopView> popView;
    std::shared_ptr<platform::DocumentInteractionController> documentInteractionController;

    // ---- outlets ----
    std::shared_ptr<CVGridView> localGridView;
    std::shared_ptr<platform::Button> editButton, clearButton;
    std::shared_ptr<platform::Label> titleLabel;

    // ---- grid ----
    int64_t numberCellsInGridView(platform::TableView &) override;
    int64_t numberColumnsOfRowInGridView(platform::TableView &) override { return kColumns; }
    platform::CGFloat gapBetweenRowsInGridView(platform::TableView &) override { return kRowGap; }
    platform::Size cellSizeInGridView(platform::TableView &) override { return {kCellWidth, kCellHeight}; }
    platform::CGFloat gapBetweenColsInGridView(platform::TableView &) override { return 0.0f; }
    platform::CGFloat alignLeftInGridView(platform::TableView &) override { return 0.0f; }
    platform::ViewPtr gridView_cellForRow_columns_reused(platform::TableView &, int64_t row, int64_t column,
                                                         const platform::ViewPtr &reused) override;
    void gridView_didSelectCellAtRow_column(platform::TableView &, int64_t row, int64_t column) override;
    platform::ViewPtr p_cell_configureElement_index(const platform::ViewPtr &reused, int64_t index);

    // ---- activation and hand-over ----
    void activateCellAtRow_column(int64_t row, int64_t column);
    void p_playLocalMovie(const std::shared_ptr<LocalDownloadMovieData> &item);
    static bool p_isSupportedFileExtension(const std::string &name);
    static bool checkIsShouldUseLocalMusicPlayer(const std::string &name);
    void p_playWithOtherApplication_rect_view(const std::string &path, platform::Rect rect, const platform::ViewPtr &view);
    // "file://localhost" and the escaped path; "" for a text that carries a
    // scheme already (or no text).
    static std::string p_setupURLWithString(const std::string &path);
    void p_setupDocumentControllerWithURL(const std::string &url);

    // ---- edit mode ----
    void editButtonAction(const platform::Value &sender);
    void p_adjustEditStatusBarItem(bool editing);
    void handleLongPressGesture(const platform::Value &recognizer);

    // ---- polling ----
    void p_startDownloadProgressUpdateTimer();
    void p_cancelDownloadProgressUpdateTimer();
    virtual void p_updateDownloadProgressRepeatly() = 0;
    // The grid's visible rows, else up to 6 rows from the content offset.
    std::vector<int64_t> p_tableIndexPathsForVisibleRows();

    // ---- deletion ----
    // Sends the removal requests of the item (kind 0 a folder, 1 a file)
    // from a global queue and turns the main run loop until they are done.
    void deleteCellAction_withData(int kind, const std::shared_ptr<LocalDownloadData> &item);
    void deleteAllButtonAction(const platform::Value &sender);
    void requestDeleteAllCellAction();
    virtual void deleteAllCellAction() = 0;
    void alertView_clickedButtonAtIndex(platform::AlertView &alert, int64_t index) override;

    // ---- name bubble ----
    void didLongPressedOnLabel_withLabel_atCell(int32_t index, const platform::ViewPtr &label,
                                                const std::shared_ptr<LocalDownloadGridCellView> &cell) override;

    // ---- help ----
    void usbTransferButtonAction(const platform::Value &sender);
    void wifiTransferButtonAction(const platform::Value &sender);

    void didReceiveMemoryWarning() override;

    // The shell's services.
    static int networkStatus();
    static bool playerIsPlaying();
    static std::shared_ptr<platform::ViewController> rootController();

    // The grid's cell for the item's index, or nil.
    std::shared_ptr<LocalDownloadGridCellView> cellAtIndex(int64_t index);

protected:
    // Registers the shared selectors once for a page class.
    static void registerGridPageMethods(platform::Class &c);
    // The page's own removal rule for a folder of another type than 3.
    virtual bool removesTransferFolder(const LocalDownloadFolderData &folder) const = 0;
    // Whether the bubble shows (system version, edit mode).
    virtual bool showsNameBubble() const = 0;
    // The page's list, made anew.
    virtual void getLocalTaskList() = 0;
    // The page is shown again after a full-screen page that the root
    // controller presented over it (no appearance call reaches it then).
    virtual void pageReturnedTo() = 0;
    void setUpGrid();
    std::shared_ptr<LocalDownloadGridPage> page();
    std::shared_ptr<LocalDownloadData> itemAt(int64_t index) const;

    // Set while removal requests run on the worker.
    bool removing_ = false;
};
