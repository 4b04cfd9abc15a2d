// The folder-based local screen: a grid of the device's local media in
// folders (the USB, Wi-Fi and subtitle folders, one folder per downloaded
// series, the USB folder's sub-folders) and single items (received files,
// downloaded titles and episodes, PC-share, cloud and desktop-player
// downloads). The root screen (folderId -999) also shows the storage bar and
// the edit, delete, clear, help, Wi-Fi, USB-help and logo buttons; tapping a
// folder pushes a further screen of the same class for that folder. Taps
// play finished items (or hand them to the music page or to other
// applications) and pause or resume unfinished downloads; a one-shot 1.5 s
// timer polls the visible cells while something waits or runs. Edit mode
// marks items for deletion; removals run on a global queue one at a time
// while the main thread keeps turning its run loop. A silent looping player
// keeps downloads going in the background when the configuration allows it.
//
// Views come from the "LocalView" layout file, cells from "LocalFolderCell".
// Make screens with create() (they register answers and observers with a
// reference to themselves). Main thread, but for the removal requests.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/local/LocalData.h"
#include "app/shell/PlayerLayer.h"
#include "platform/foundation/notification_center.h"
#include "platform/foundation/perform.h"
#include "platform/gfx/image.h"
#include "platform/media/audio_player.h"
#include "platform/media/os_services.h"
#include "platform/ui/alert_view.h"
#include "platform/ui/button.h"
#include "platform/ui/image_view.h"
#include "platform/ui/label.h"
#include "platform/ui/popover_controller.h"
#include "platform/ui/view_controller.h"
#include "widgets/CVGridView.h"
#include "widgets/CVProgressView.h"
#include "widgets/CVToast.h"
#include "widgets/LongTextViewController.h"

class LocalGridViewCell;
class LocalHelpViewController;

class LocalViewController : public platform::ViewController,
                            public CVGridViewDataSource,
                            public CVGridViewDelegate,
                            public PlayerCallBackDelegate,
                            public platform::AlertViewDelegate,
                            public platform::PopoverControllerDelegate {
    PLATFORM_DECLARE_CLASS(LocalViewController)
public:
    // Plain construction registers nothing: use create().
    LocalViewController();
    ~LocalViewController() override;
    // folderId -999; the four answers and five notifications registered, the
    // pictures loaded, the keep-alive player primed.
    static std::shared_ptr<LocalViewController> create();
    static void registerLocalViewClasses();

    static constexpr int32_t kRootFolderId = -999;
    static constexpr int64_t kColumns = 6;
    static constexpr platform::CGFloat kCellWidth = 155, kCellHeight = 244, kRowGap = 10;
    static constexpr double kPollInterval = 1.5;

    // ---- what the opening screen sets ----
    int32_t folderId = kRootFolderId;
    int32_t folderType = 0;
    std::weak_ptr<LocalViewController> myParentViewController;
    bool viewDisappeared = false;
    void setViewDisappeared(const platform::Value &v) { viewDisappeared = v.boolValue(); }

    // ---- outlets of "LocalView" ----
    std::shared_ptr<CVGridView> localMovieGridView;
    std::shared_ptr<CVTwoProgressView> twoProgressView;
    std::shared_ptr<platform::View> deviceSpaceView;
    std::shared_ptr<platform::Label> totalSpaceLabel, otherAppSpaceLabel, lumoAppSpaceLabel, leftSpaceLabel;
    std::shared_ptr<platform::Label> editGridViewLabel;
    std::shared_ptr<platform::Button> backButton;
    std::shared_ptr<platform::View> titleView;
    std::shared_ptr<platform::Label> detailTitleLabel;
    std::shared_ptr<platform::ImageView> noNetImageView;
    std::shared_ptr<platform::Button> editButton, deleteButton, clearButton;
    std::shared_ptr<platform::View> headerTapArea;

    // ---- state ----
    std::vector<std::shared_ptr<LocalData>> movieListData;
    std::vector<std::shared_ptr<LocalData>> movieListDataBeforeEnterBack;
    // Shared by a screen and the sub-folder screens it opens.
    std::shared_ptr<std::vector<std::shared_ptr<LocalMovieData>>> odvTransSubtitleArray;
    std::shared_ptr<platform::Timer> updateTimer;
    std::shared_ptr<platform::Timer> playerTimer;
    uint32_t loadingState = 0;
    bool playingVideoFromLocal = false;
    int32_t currentPlayingCellIndex = 0;
    std::shared_ptr<LocalViewController> subLocalViewController;
    std::shared_ptr<LongTextViewController> longTextViewController;
    // Held only; dropped when the user's tap outside closes it.
    std::shared_ptr<platform::PopoverController> longTextPopoverViewController;
    // Held only.
    std::shared_ptr<CVToast> toastView;
    // Made with the screen as delegate at the first hand-over to other
    // applications, then given each new file's address.
    std::shared_ptr<platform::DocumentInteractionController> documentInteractionController;
    std::shared_ptr<LocalHelpViewController> localHelpViewController;
    std::shared_ptr<platform::AudioPlayer> musicPlayer;
    std::map<std::string, std::shared_ptr<platform::Image>> posterCaches;
    std::vector<uint64_t> currentSelectedCellIndexsArray;
    bool isDeletingCellItem = false;
    bool isSelectedCellsDeleting = false;
    bool isBgDownloadEnabled = false;
    std::shared_ptr<platform::View> noFileViewCache;

    // The pictures loaded once at creation.
    std::shared_ptr<platform::Image> defaultFolderPosterImage, defaultMoiveCellPosterImage, deleteSelectedImage,
        deleteUnselectedImage, itemWaitingImage, itemDownloadingImage, itemFinishedImage, itemPauseImage,
        itemFailedImage, folderCoverImage, folderSubtitleImage, folderNormalImage;

    bool isEditing() const { return editing_; }

    // ---- view life cycle ----
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void viewDidUnload() override;
    void didReceiveMemoryWarning() override;
    bool shouldAutorotateToInterfaceOrientation(int orientation) const override;

    // ---- grid ----
    int64_t numberCellsInGridView(platform::TableView &) override;
    int64_t numberColumnsOfRowInGridView(platform::TableView &) override { return kColumns; }
    platform::CGFloat gapBetweenRowsInGridView(platform::TableView &) override { return kRowGap; }
    platform::Size cellSizeInGridView(platform::TableView &) override { return {kCellWidth, kCellHeight}; }
    platform::ViewPtr gridView_cellForRow_columns_reused(platform::TableView &, int64_t row, int64_t column,
                                                         const platform::ViewPtr &reused) override;
    void gridView_didSelectCellAtRow_column(platform::TableView &, int64_t row, int64_t column) override;
    void gridViewDidScroll(platform::TableView &) override;
    void gridViewDidEndScrollingAnimation(platform::TableView &);
    void gridViewDidEndDecelerating(platform::TableView &) override;
    void gridViewDidEndDragging_willDecelerate(platform::TableView &, bool decelerate) override;

    // ---- actions ----
    void editButtonAction(const platform::Value &sender);
    void deleteButtonAction(const platform::Value &sender);
    void onLumoLogoButtonAction(const platform::Value &sender);
    void transferFormComputerButtonAction(const platform::Value &sender);
    void wifiTransferButtonAction(const platform::Value &sender);
    void usbTransferButtonAction(const platform::Value &sender);
    void onHeaderBarTapped(const platform::Value &sender);
    void backButton_(const platform::Value &sender);
    void clearButtonClicked(const platform::Value &sender);
    void showConfiredButton(const platform::Value &sender);
    void deleteCellItem(const platform::Value &sender);
    void showFullMovieTitle(const platform::Value &sender);
    void handleLongPress(const platform::Value &recognizer);

    // ---- cells ----
    platform::ViewPtr p_configureCell(const platform::ViewPtr &reused, int64_t index);
    platform::ViewPtr p_configureFolderCell(const platform::ViewPtr &reused, int64_t index);
    platform::ViewPtr p_configureMovieCell(const platform::ViewPtr &reused, int64_t index);
    static void p_adjustImageViewSize(platform::ImageView &poster, const platform::View &frame);
    // Whether name fits label's width in its font within 9999 x 21.
    static bool nameFits(const std::string &name, const platform::Label &label);

    // ---- list, polling, storage ----
    void refresh();
    void doRefresh();
    void obtainLocalListData(int32_t type);
    void p_reloadTableView();
    void p_showDeviceCapacity();
    void updateDownloadProgressRepeatly();
    void cancelDownloadProgressUpdate();
    std::vector<int64_t> p_tableIndexPathsForVisibleRows();
    std::shared_ptr<LocalGridViewCell> getCellBySubview(const platform::ViewPtr &view) const;
    static std::shared_ptr<LocalFolderData> p_getLocalFolderDataById(int32_t folderId, int32_t type);
    static std::shared_ptr<LocalMovieData> p_getLocalMovieDataByMovieIdAndEpisodeIndex(int32_t movieId, int32_t episode,
                                                                                       int32_t type);
    static bool p_isTheFileNameASubtitle(const std::string &name);
    static bool p_isSupportedFileExtension(const std::string &name);
    static bool checkIsShouldUseLocalMusicPlayer(const std::string &path);

    // ---- edit mode, clearing, deletion ----
    void setEditing(bool editing, bool animated);
    void updateDeleteButtons(bool editing);
    void updateDeleteButtonTitle();
    void updateDeleteSelcetImage(bool marked, const platform::ViewPtr &cell, int64_t index);
    void changeAllElementsDeleteMark(bool flip);
    void deleteSelectedCells(const platform::Value &sender);
    void clearCell();
    void alertView_clickedButtonAtIndex(platform::AlertView &alert, int64_t index) override;
    bool findODVSubtitleFileByfileName(const std::string &name) const;
    int32_t findODVSubtitleNodeIDByfileName(const std::string &name) const;
    void findODVSubtitleFileAndDelete() const;

    // ---- posters ----
    std::string p_getPosterPath(const std::string &path, int32_t movieId);
    std::string p_getPosterPath(const std::string &path, int32_t movieId, int32_t type);
    static const std::string &getHomePath();

    // ---- playback ----
    void p_playLocalMovie(const std::shared_ptr<LocalMovieData> &item);
    void p_playWithOtherApplication(const std::string &path, platform::Rect rect, const platform::ViewPtr &view);
    static std::string p_setupURLWithString(const std::string &path);
    void p_setupDocumentControllerWithURL(const std::string &url);
    // The document interaction controller's preview host: the screen.
    std::shared_ptr<platform::ViewController> documentInteractionControllerViewControllerForPreview();
    void popoverControllerDidDismissPopover(platform::PopoverController &popover) override;
    void onPlayVideoEnd(const platform::Value &params) override;
    void p_updateCellAfterPlaying();

    // ---- the empty view, sub-folder screens ----
    const std::shared_ptr<platform::View> &noFileView();
    void clearupSubLocalViewController();
    void clearupViewController();

    // ---- keep-alive player ----
    void setAudioSession();
    void initPlayer();
    void validatePlayerTimer();
    void invalidatePlayerTimer();
    void startListenPlayer();

    // ---- answers and notifications ----
    void onAppStateChanged(const platform::Value &state);
    void onNetworkChanged(const platform::Value &info);
    void rspUpdateDownloadingMovieBadgeNumber(const platform::Value &) {}
    void rspUpdateLocalTaskNumber(const platform::Value &) {}
    void rspViewWillAppearInAppNotification(const platform::Notification &n);
    void rspViewDidDisappearInAppNotification(const platform::Notification &n);
    void rspChange3GNotification(const platform::Notification &n);
    void rspIdleTimerStateSet();
    void applicationDidEnterBackground(const platform::Notification &n);
    void applicationWillEnterForeground(const platform::Notification &n);

    // The application's network status (0 none, 1 Wi-Fi, 2 cellular).
    static int networkStatus();
    static bool playerIsPlaying();
    static std::shared_ptr<platform::ViewController> rootController();

private:
    std::shared_ptr<LocalViewController> self();
    void p_localResourceInit();
    void p_showDiffLocalForm(int32_t folderId);
    void observe(const std::string &name, void (LocalViewController::*fn)(const platform::Notification &));
    std::shared_ptr<LocalData> itemAt(int64_t index) const;
    // The index written into a cell's visible face's index label.
    int64_t indexOfCell(const platform::ViewPtr &cell) const;
    void removeItem(const std::shared_ptr<LocalData> &item) const;
    void reportClick(const platform::Value &ids, const std::string &clickId) const;

    bool editing_ = false;
    std::vector<int> observerTokens_;
};
