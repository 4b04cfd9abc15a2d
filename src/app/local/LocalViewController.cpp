// The folder-based local screen: creation, view set-up, the root and
// sub-folder forms, the buttons, taps, navigation, playback hand-over and
// the single-item deletion. The list, polling, edit mode and events are in
// LocalViewController+List.cpp, the cell configuration in
// LocalViewController+Cells.cpp.
#include "app/local/LocalViewController.h"

#include <algorithm>
#include <cctype>

#include "app/local/LocalGridViewCell.h"
#include "app/local/LocalHelpViewController.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/AppViewController.h"
#include "app/shell/AssistLayer.h"
#include "app/shell/UILayer.h"
#include "framework/CV/CVProtoCenter.h"
#include "framework/CVCommonKits/CVCommonKits.h"
#include "logic/ReportManager.h"
#include "platform/foundation/environment.h"
#include "platform/foundation/run_loop.h"
#include "platform/foundation/strings.h"
#include "platform/media/os_services.h"
#include "platform/ui/application.h"
#include "platform/ui/navigation_controller.h"
#include "widgets/UIImage+CVUI.h"
#include "widgets/UIView+CVUI.h"
#include "widgets/UIView+x.h"

// Shows a grid of local folders and videos and turns a tap into one of several outcomes. create()
// builds and wires a screen, folderId then decides whether viewDidLoad lays it out as the root or
// as a sub-folder, and opening a folder pushes another instance of the same class. One flat index
// ties grid positions, cell labels and movieListData together, and taps and deletions depend on
// it. Items with status 3 go to the player layer, the music page or other applications. folderId
// and the title must be set before the view loads.
PLATFORM_DEFINE_CLASS(LocalViewController, platform::ViewController)

using platform::Array;
using platform::Selector;
using platform::Value;

namespace {

// The answers the screen registers for, in order.
const char *const kLocalViewAnswers[] = {"rspUpdateDownloadingMovieBadgeNumber:", "rspUpdateLocalTaskNumber:",
                                         "onNetworkChanged:", "onAppStateChanged:"};

// The lambda takes an unsigned char because std::tolower is undefined for negative values, which
// plain char can give for the bytes of a non-ASCII file name.
std::string localViewLower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// atoi stops at the first dot, so "7.1.2" gives 7 and "10.3" gives 10. Comparing the numbers
// rather than the texts matters, since "10" sorts before "7" as a string.
bool localViewSystemAtLeast7() {
    const std::string v = platform::Device::current().systemVersion();
    return std::atoi(v.c_str()) >= 7;
}

// A page the screen opens, made through the class registry by its name.
std::shared_ptr<platform::ViewController> localViewPageNamed(const char *name) {
    // Null comes back both for a name the registry does not know and for a class that is not a
    // view controller, so callers test the page before presenting it.
    const platform::Class *c = platform::Class::named(name);
    if (!c) return nullptr;
    return std::dynamic_pointer_cast<platform::ViewController>(c->create());
}

} // namespace

// The static initialiser fills the shared class table on the first construction only; later
// screens, sub-folders included, reuse it. Nothing here may call self(), because shared_from_this
// has no owner until make_shared returns, which is why handlers and observers are attached in
// create().
LocalViewController::LocalViewController() : platform::ViewController(std::string("LocalView")) {
    static const bool once = [] {
        platform::Class &c = staticClass();
        c.outlet("localMovieGridView", &LocalViewController::localMovieGridView);
        c.outlet("twoProgressView", &LocalViewController::twoProgressView);
        c.outlet("deviceSpaceView", &LocalViewController::deviceSpaceView);
        c.outlet("totalSpaceLabel", &LocalViewController::totalSpaceLabel);
        c.outlet("otherAppSpaceLabel", &LocalViewController::otherAppSpaceLabel);
        c.outlet("lumoAppSpaceLabel", &LocalViewController::lumoAppSpaceLabel);
        c.outlet("leftSpaceLabel", &LocalViewController::leftSpaceLabel);
        c.outlet("editGridViewLabel", &LocalViewController::editGridViewLabel);
        c.outlet("backButton", &LocalViewController::backButton);
        c.outlet("titleView", &LocalViewController::titleView);
        c.outlet("detailTitleLabel", &LocalViewController::detailTitleLabel);
        c.outlet("noNetImageView", &LocalViewController::noNetImageView);
        c.outlet("editButton", &LocalViewController::editButton);
        c.outlet("deleteButton", &LocalViewController::deleteButton);
        c.outlet("clearButton", &LocalViewController::clearButton);
        c.outlet("headerTapArea", &LocalViewController::headerTapArea);
        // Selectors are looked up by these exact strings, colon included. A method that is renamed
        // or called through a new Selector must be matched here, as with
        // "updateDownloadProgressRepeatly", which the tap handler schedules by name.
        c.add("editButtonAction:", &LocalViewController::editButtonAction);
        c.add("deleteButtonAction:", &LocalViewController::deleteButtonAction);
        c.add("onLumoLogoButtonAction:", &LocalViewController::onLumoLogoButtonAction);
        c.add("transferFormComputerButtonAction:", &LocalViewController::transferFormComputerButtonAction);
        c.add("wifiTransferButtonAction:", &LocalViewController::wifiTransferButtonAction);
        c.add("usbTransferButtonAction:", &LocalViewController::usbTransferButtonAction);
        c.add("onHeaderBarTapped:", &LocalViewController::onHeaderBarTapped);
        // The trailing underscore in the method name keeps the action apart from the backButton
        // outlet field; the selectors differ by the colon.
        c.add("backButton:", &LocalViewController::backButton_);
        c.add("clearButtonClicked:", &LocalViewController::clearButtonClicked);
        c.add("showConfiredButton:", &LocalViewController::showConfiredButton);
        c.add("deleteCellItem:", &LocalViewController::deleteCellItem);
        c.add("showFullMovieTitle:", &LocalViewController::showFullMovieTitle);
        c.add("handleLongPress:", &LocalViewController::handleLongPress);
        c.add("deleteSelectedCells:", &LocalViewController::deleteSelectedCells);
        c.add("refresh", &LocalViewController::refresh);
        c.add("doRefresh", &LocalViewController::doRefresh);
        c.add("clearCell", &LocalViewController::clearCell);
        c.add("updateDownloadProgressRepeatly", &LocalViewController::updateDownloadProgressRepeatly);
        c.add("startListenPlayer", &LocalViewController::startListenPlayer);
        c.add("clearupSubLocalViewController", &LocalViewController::clearupSubLocalViewController);
        c.add("setViewDisappeared:", &LocalViewController::setViewDisappeared);
        c.add("onAppStateChanged:", &LocalViewController::onAppStateChanged);
        c.add("onNetworkChanged:", &LocalViewController::onNetworkChanged);
        c.add("rspUpdateDownloadingMovieBadgeNumber:", &LocalViewController::rspUpdateDownloadingMovieBadgeNumber);
        c.add("rspUpdateLocalTaskNumber:", &LocalViewController::rspUpdateLocalTaskNumber);
        c.add("onPlayVideoEnd:", &LocalViewController::onPlayVideoEnd);
        // These names are declared on the class without a function being bound to them in this
        // loop.
        for (const char *sel : {"gridView:didSelectCellAtRow:column:", "gridViewDidScroll:", "gridViewDidEndDecelerating:",
                                "gridViewDidEndDragging:willDecelerate:", "gridViewDidEndScrollingAnimation:",
                                "alertView:clickedButtonAtIndex:", "onPlayVideoEnd:",
                                "popoverControllerDidDismissPopover:",
                                "documentInteractionControllerViewControllerForPreview:"})
            c.declare(sel);
        return true;
    }();
    (void)once;
    // Allocated here so that p_localResourceInit can clear it without a null test. A sub-folder
    // screen later swaps this list for its parent's.
    odvTransSubtitleArray = std::make_shared<std::vector<std::shared_ptr<LocalMovieData>>>();
}

// The way to obtain a working screen: the constructor alone registers no answers and no observers.
// Callers that want a sub-folder overwrite folderId on the result before its view loads, as the
// root id is set here by default.
std::shared_ptr<LocalViewController> LocalViewController::create() {
    auto screen = std::make_shared<LocalViewController>();
    screen->folderId = kRootFolderId;
    screen->loadingState = 0;
    // Each registration is undone in the destructor by walking the same kLocalViewAnswers array,
    // so a new answer needs adding only there and to the class table.
    for (const char *sel : kLocalViewAnswers) cv_protoRegHandlerOf(screen, Selector(sel));
    screen->observe("ilmvwaian", &LocalViewController::rspViewWillAppearInAppNotification);
    screen->observe("ilmddfan", &LocalViewController::rspViewDidDisappearInAppNotification);
    screen->observe("GOT3GNOTIFICATION", &LocalViewController::rspChange3GNotification);
    screen->observe(platform::kApplicationDidEnterBackgroundNotification,
                    &LocalViewController::applicationDidEnterBackground);
    screen->observe(platform::kApplicationWillEnterForegroundNotification,
                    &LocalViewController::applicationWillEnterForeground);
    // This clears the subtitle list, so it has to run while the screen still owns its private one.
    // The tap handler assigns the parent's shared list after create() has returned; the other way
    // round, opening a folder would empty the parent's list.
    screen->p_localResourceInit();
    // The keep-alive player primed once: prepared, started and paused again.
    screen->setAudioSession();
    screen->initPlayer();
    if (screen->musicPlayer) {
        screen->musicPlayer->prepareToPlay();
        screen->musicPlayer->play();
    }
    screen->validatePlayerTimer();
    if (screen->musicPlayer) screen->musicPlayer->pause();
    screen->invalidatePlayerTimer();
    return screen;
}

// The registry's factory goes through create() rather than a bare make_shared, so a screen made by
// class name gets the same handlers, observers and images as one made in code.
void LocalViewController::registerLocalViewClasses() {
    platform::Class::registerClass(staticClass(),
                                   [] { return std::static_pointer_cast<platform::Object>(LocalViewController::create()); });
}

// Works with the raw this pointer, since the last shared owner is gone and self() would throw
// here. Handlers, observers, delayed calls and the grid's two back references are withdrawn so
// that none of them can reach a destroyed screen.
LocalViewController::~LocalViewController() {
    for (const char *sel : kLocalViewAnswers) cv_protoUnregHandlerOf(this, Selector(sel));
    for (int token : observerTokens_) platform::NotificationCenter::defaultCenter().removeObserver(token);
    platform::cancelPreviousPerformRequests(this);
    if (localMovieGridView) {
        localMovieGridView->setGridDataSource(nullptr);
        localMovieGridView->setGridDelegate(nullptr);
    }
    if (musicPlayer) musicPlayer->stop();
}

std::shared_ptr<LocalViewController> LocalViewController::self() {
    return std::static_pointer_cast<LocalViewController>(shared_from_this());
}

// The closure holds the screen weakly. A strong pointer would let the notification centre keep the
// screen alive, and the destructor that removes the tokens would then never run. Needs an existing
// shared owner because of self().
void LocalViewController::observe(const std::string &name,
                                  void (LocalViewController::*fn)(const platform::Notification &)) {
    std::weak_ptr<LocalViewController> weak = self();
    observerTokens_.push_back(platform::NotificationCenter::defaultCenter().addObserver(
        name, nullptr, [weak, fn](const platform::Notification &n) {
            if (auto s = weak.lock()) ((*s).*fn)(n);
        }));
}

// Loads the images the cells draw with and empties the lists and flags, so a screen starts with no
// items and no deletion in progress. odvTransSubtitleArray must already point to a list.
void LocalViewController::p_localResourceInit() {
    defaultFolderPosterImage = cv_imageNamed("local_cell_default_poster");
    defaultMoiveCellPosterImage = cv_imageNamed("default_movie_image_125x175.jpg");
    deleteSelectedImage = cv_imageNamed("local_cell_download_marked");
    deleteUnselectedImage = cv_imageNamed("local_cell_download_unmarked");
    itemWaitingImage = cv_imageNamed("local_wnd_body_item_waiting");
    itemDownloadingImage = cv_imageNamed("local_wnd_body_item_downloading");
    itemFinishedImage = cv_imageNamed("local_wnd_body_item_finished");
    itemPauseImage = cv_imageNamed("local_wnd_body_item_pause");
    itemFailedImage = cv_imageNamed("local_wnd_body_item_failed");
    folderCoverImage = cv_imageNamed("local_folder_bottom");
    // The three folder image fields share one picture. Giving one of them its own image means
    // replacing the assignment here, not the load above.
    folderSubtitleImage = folderCoverImage;
    folderNormalImage = folderCoverImage;
    posterCaches.clear();
    movieListData.clear();
    odvTransSubtitleArray->clear();
    movieListDataBeforeEnterBack.clear();
    currentSelectedCellIndexsArray.clear();
    isDeletingCellItem = isSelectedCellsDeleting = isBgDownloadEnabled = false;
}

// ---- shell services ----------------------------------------------------------------------------

int LocalViewController::networkStatus() {
    // A shell that is not up yet counts as status 0, the same value viewDidLoad takes as its cue
    // to reveal the no-network picture.
    auto app = AppDelegate::shared();
    auto assist = app ? app->objAssistLayer() : nullptr;
    return assist ? assist->getNetworkStatus() : 0;
}

bool LocalViewController::playerIsPlaying() {
    // Yields false when the application object or the player layer does not exist, so callers need
    // no null tests of their own.
    auto app = AppDelegate::shared();
    auto player = app ? app->objPlayerLayer() : nullptr;
    return player && player->isPlaying();
}

std::shared_ptr<platform::ViewController> LocalViewController::rootController() {
    // May be null while the shell has no UI layer or no root controller. The modal pages and the
    // loading view hang from this controller, so each user tests it first.
    auto app = AppDelegate::shared();
    auto ui = app ? app->objUILayer() : nullptr;
    return ui ? std::static_pointer_cast<platform::ViewController>(ui->ctrlApp()) : nullptr;
}

void LocalViewController::reportClick(const Value &ids, const std::string &clickId) const {
    ReportManager::sharedInstance()->reportClick(5, ids, Value(""), Value(clickId));
}

// ---- view set-up -------------------------------------------------------------------------------

void LocalViewController::viewDidLoad() {
    // Order matters in this method: the grid gets its data source and delegate before refresh() at
    // the end, and p_showDiffLocalForm reads the folderId and title that the opener has set before
    // pushing the screen.
    cv_loadLogicModule(6);
    platform::ViewController::viewDidLoad();
    // The edge-swipe pop gesture arrived with iOS 7, hence the version test before it is switched
    // off.
    if (localViewSystemAtLeast7())
        if (auto nav = navigationController()) nav->setInteractivePopEnabled(false);
    if (headerTapArea) addTapGestureRecognizer(*headerTapArea, self(), Selector("onHeaderBarTapped:"));
    if (localMovieGridView) {
        localMovieGridView->setGridDataSource(self());
        localMovieGridView->setGridDelegate(self());
        localMovieGridView->setDecelerationRate(platform::kScrollViewDecelerationRateNormal);
    }
    p_showDiffLocalForm(folderId);
    if (networkStatus() == 0 && noNetImageView) noNetImageView->setHidden(false);
    p_showDeviceCapacity();
    updateDeleteButtons(editing_);
    std::weak_ptr<LocalViewController> weak = self();
    // The token joins observerTokens_ like those made by observe(), so the destructor removes it
    // too. A lambda is used because the handler takes no notification argument, which observe()
    // requires.
    observerTokens_.push_back(platform::NotificationCenter::defaultCenter().addObserver(
        "returnFromLocalMusicPlayer", nullptr, [weak](const platform::Notification &) {
            if (auto s = weak.lock()) s->rspIdleTimerStateSet();
        }));
    viewDisappeared = false;
    refresh();
}

// The root form keeps its title view and fills the disk usage bar; a sub-folder shows the back
// button and its own title instead. Outlets are tested one by one because they are null before the
// view loads and after viewDidUnload.
void LocalViewController::p_showDiffLocalForm(int32_t id) {
    if (id == kRootFolderId) {
        if (titleView) {
            platform::Rect f = titleView->frame();
            f.origin.x = 14;
            titleView->setFrame(f);
        }
        if (backButton) backButton->setHidden(true);
        if (detailTitleLabel) {
            detailTitleLabel->setHidden(false);
            detailTitleLabel->setText("本地视频");
        }
        if (twoProgressView) {
            CVTwoProgressView::Pieces pieces;
            // The order is part of the meaning: three colours, each as left end, middle and right
            // end, nine pieces in all. setImages receives them by position, so a swapped name
            // would put a piece in the wrong place.
            for (const char *name :
                 {"local_wnd_disk_info_blue_left", "local_wnd_disk_info_blue_mid", "local_wnd_disk_info_blue_right",
                  "local_wnd_disk_info_yellow_left", "local_wnd_disk_info_yellow_mid", "local_wnd_disk_info_yellow_right",
                  "local_wnd_disk_info_black_left", "local_wnd_disk_info_black_mid", "local_wnd_disk_info_black_right"})
                pieces.push_back(std::make_shared<platform::ImageView>(cv_imageNamed(name)));
            twoProgressView->setImages(pieces);
        }
        // Leaving here keeps the page-view report below to sub-folders; the root form sends none
        // from this method.
        return;
    }
    if (backButton) backButton->setHidden(false);
    if (titleView) titleView->setHidden(true);
    if (detailTitleLabel) {
        detailTitleLabel->setHidden(false);
        detailTitleLabel->setText(title());
    }
    if (localMovieGridView) {
        platform::Rect f = localMovieGridView->frame();
        // The grid grows by 64 points while the device space view is hidden. The change is
        // relative to the current frame, so a height of 600 becomes 664 and a second call on the
        // same view would make it 728.
        f.size.height += 64;
        localMovieGridView->setFrame(f);
    }
    if (deviceSpaceView) deviceSpaceView->setHidden(true);
    ReportManager::sharedInstance()->reportPV(5, Value(Array{Value("local_folder_file_list")}), Value());
}

void LocalViewController::viewWillAppear(bool animated) {
    // Any sub-folder screen is cleared up before the list is refreshed, since appearing again can
    // mean that the user has come back from one.
    clearupSubLocalViewController();
    refresh();
    platform::ViewController::viewWillAppear(animated);
    platform::AnalyticsService::beginLogPageView("PageLocal");
}

// The timer is invalidated before the pointer is dropped, because after the reset this screen has
// no handle left to stop it with. viewWillAppear calls refresh() when the screen returns. The
// analytics page name must match the one begun there.
void LocalViewController::viewWillDisappear(bool animated) {
    if (updateTimer) updateTimer->invalidate();
    updateTimer.reset();
    platform::ViewController::viewWillDisappear(animated);
    platform::AnalyticsService::endLogPageView("PageLocal");
}

void LocalViewController::viewDidUnload() {
    platform::ViewController::viewDidUnload();
    // The grid's back references are cleared while the pointer is still valid; the outlets are
    // released only afterwards. movieListData is left alone, so the items survive the loss of the
    // view.
    if (localMovieGridView) {
        localMovieGridView->setGridDataSource(nullptr);
        localMovieGridView->setGridDelegate(nullptr);
    }
    localMovieGridView.reset();
    twoProgressView.reset();
    deviceSpaceView.reset();
    totalSpaceLabel.reset();
    otherAppSpaceLabel.reset();
    lumoAppSpaceLabel.reset();
    leftSpaceLabel.reset();
    editGridViewLabel.reset();
    backButton.reset();
    titleView.reset();
    detailTitleLabel.reset();
    noNetImageView.reset();
    editButton.reset();
    deleteButton.reset();
    clearButton.reset();
    headerTapArea.reset();
}

bool LocalViewController::shouldAutorotateToInterfaceOrientation(int orientation) const {
    // Only the two landscape orientations are accepted; 3 is landscape right, the value the music
    // page also uses.
    return orientation == 3 || orientation == 4;
}

// ---- grid --------------------------------------------------------------------------------------

int64_t LocalViewController::numberCellsInGridView(platform::TableView &) {
    // This counts cells, not rows; the row and column handed back by the grid are turned into a
    // flat index with kColumns.
    return static_cast<int64_t>(movieListData.size());
}

platform::ViewPtr LocalViewController::gridView_cellForRow_columns_reused(platform::TableView &, int64_t row,
                                                                          int64_t column, const platform::ViewPtr &reused) {
    // Cells are numbered row by row from 0. If kColumns were 4, row 2, column 1 would be index 9.
    // The same formula is used in the tap handler and in the visible-cell search, so the three
    // must change together.
    return p_configureCell(reused, row * kColumns + column);
}

// Returns null for anything outside the list, including the -1 that indexOfCell gives for an
// unknown cell. Callers can therefore pass an index unchecked and test only the result.
std::shared_ptr<LocalData> LocalViewController::itemAt(int64_t index) const {
    if (index < 0 || index >= static_cast<int64_t>(movieListData.size())) return nullptr;
    return movieListData[static_cast<size_t>(index)];
}

// Climbs from the tapped view through its superviews until a cell turns up. The view itself may be
// the cell; null means that it lies outside any cell or that the sender was not a view.
std::shared_ptr<LocalGridViewCell> LocalViewController::getCellBySubview(const platform::ViewPtr &view) const {
    for (platform::ViewPtr v = view; v; v = v->superview())
        if (auto cell = std::dynamic_pointer_cast<LocalGridViewCell>(v)) return cell;
    return nullptr;
}

// The index is read back from the text of a label inside the cell, tag 108 on a file face and 1108
// on a folder face. The label must hold the current index as digits: atoll gives 0 for text
// without a number, which is a valid position. A missing face or label gives -1.
int64_t LocalViewController::indexOfCell(const platform::ViewPtr &cell) const {
    if (!cell) return -1;
    const bool folder = cell->tag() == LocalGridViewCell::kFolderCellTag;
    auto face = cell->viewWithTag(folder ? LocalGridViewCell::kFolderFaceTag : LocalGridViewCell::kFileFaceTag);
    auto label = face ? std::dynamic_pointer_cast<platform::Label>(face->viewWithTag(folder ? 1108 : 108)) : nullptr;
    return label ? std::atoll(label->text().c_str()) : -1;
}

// Only the identity is filled in here; name and other details need a load(), which the tap handler
// calls before it uses them.
std::shared_ptr<LocalFolderData> LocalViewController::p_getLocalFolderDataById(int32_t id, int32_t type) {
    auto folder = std::make_shared<LocalFolderData>();
    folder->folderId = id;
    folder->type = type;
    return folder;
}

std::shared_ptr<LocalMovieData> LocalViewController::p_getLocalMovieDataByMovieIdAndEpisodeIndex(int32_t movieId,
                                                                                                  int32_t episode,
                                                                                                  int32_t type) {
    // Type, movie id and episode id together identify a video, the same three values that the
    // removal request sends.
    auto movie = std::make_shared<LocalMovieData>();
    movie->type = type;
    movie->movieId = movieId;
    movie->episodeId = episode;
    return movie;
}

// Gives row numbers, not item indexes; a caller multiplies by kColumns and adds the column.
std::vector<int64_t> LocalViewController::p_tableIndexPathsForVisibleRows() {
    std::vector<int64_t> rows;
    if (!localMovieGridView) return rows;
    for (const platform::IndexPath &p : localMovieGridView->indexPathsForVisibleRows()) rows.push_back(p.row);
    if (!rows.empty()) return rows;
    // The grid reports none (not laid out yet): the rows from the offset on.
    const int64_t count = static_cast<int64_t>(movieListData.size());
    // The division is cut down to a whole row: scrolled by two and a half cell heights, first is 2
    // and at most rows 2 to 7 are listed. The upper bound is the number of items, not rows, so a
    // listed row can lie past the last filled one; itemAt returns null for its cells.
    const int64_t first = static_cast<int64_t>(localMovieGridView->contentOffset().y / kCellHeight);
    for (int64_t r = first; r < first + 6 && r < count; ++r) rows.push_back(r);
    return rows;
}

// ---- taps --------------------------------------------------------------------------------------

void LocalViewController::gridView_didSelectCellAtRow_column(platform::TableView &, int64_t row, int64_t column) {
    const int64_t index = row * kColumns + column;
    reportClick(Value(Array{Value("local_file_list")}), "cell_clicked");
    // While the long title is still showing, the tap does nothing more. Once it is no longer
    // showing, its view is removed, the hint picture in the tapped cell is put back (tag 109 for
    // files, 1109 for folders), and the tap goes on as usual.
    if (longTextViewController) {
        if (longTextViewController->hasShowed()) return;
        longTextViewController->view()->removeFromSuperview();
        longTextViewController.reset();
        if (auto cell = localMovieGridView ? localMovieGridView->cellForRow_columns(row, column) : nullptr) {
            const bool folder = cell->tag() == LocalGridViewCell::kFolderCellTag;
            auto face = cell->viewWithTag(folder ? LocalGridViewCell::kFolderFaceTag : LocalGridViewCell::kFileFaceTag);
            if (auto hint = face ? std::dynamic_pointer_cast<platform::ImageView>(face->viewWithTag(folder ? 1109 : 109))
                                 : nullptr)
                hint->setImage(cv_imageNamed("local_folder_wnd_title.png"));
        }
    }
    auto item = itemAt(index);
    if (!item) return;
    auto cell = localMovieGridView ? localMovieGridView->cellForRow_columns(row, column) : nullptr;
    // In edit mode a tap only flips the deletion mark. The mark lives in the item because cells
    // are reused for other rows, and the cell picture is then made to follow it.
    if (editing_) {
        item->bDeletedMark = !item->bDeletedMark;
        updateDeleteSelcetImage(item->bDeletedMark, cell, index);
        return;
    }
    if (auto folder = std::dynamic_pointer_cast<LocalFolderData>(item)) {
        // Loaded first, since the type and name read below are passed on to the request and to the
        // new screen.
        folder->load();
        if (folder->type == 0 && folder->folderId != kRootFolderId && folder->folderId != -1)
            cv_protoCallReq(Selector("openTransferFolder:"), Value(Array{Value(folder->type), Value(folder->folderId)}));
        // Polling for this screen stops before the sub-folder covers it; viewWillAppear refreshes
        // again on return.
        if (updateTimer) updateTimer->invalidate();
        updateTimer.reset();
        // The fields are set between create() and the push because viewDidLoad lays out the form
        // from folderId and title. Pushed first, the screen could come up as a root form.
        auto sub = LocalViewController::create();
        sub->folderId = folder->folderId;
        sub->folderType = folder->type;
        sub->setTitle(folder->name);
        sub->myParentViewController = self();
        // Parent and child share one list object from here on, so an entry added by either is seen
        // by both.
        sub->odvTransSubtitleArray = odvTransSubtitleArray;
        subLocalViewController = sub;
        if (auto nav = navigationController()) nav->pushViewController(sub, true);
        playingVideoFromLocal = true;
        currentPlayingCellIndex = static_cast<int32_t>(index);
        return;
    }
    auto movie = std::dynamic_pointer_cast<LocalMovieData>(item);
    if (!movie) return;
    movie->load();
    // Status 3 is the state in which an item can be opened. Any other status falls through to the
    // request below, which changes the state instead of playing.
    if (movie->status == 3) {
        const int32_t t = movie->type;
        // These four types go to playback whatever their file name says. Others need a playable
        // extension, and a file without one is offered to other applications, with the cell's
        // frame as the anchor for the menu; with no cell on screen nothing is shown.
        if (t == 4 || t == 5 || t == 6 || t == 9) {
            p_playLocalMovie(movie);
            currentPlayingCellIndex = static_cast<int32_t>(index);
        } else if (p_isSupportedFileExtension(movie->name)) {
            currentPlayingCellIndex = static_cast<int32_t>(index);
            p_playLocalMovie(movie);
        } else if (cell) {
            p_playWithOtherApplication(movie->filePath + movie->name, cell->frame(), cell->superview());
        }
        return;
    }
    // Type 9 has no status to change by tapping, so an item of that type which is not at status 3
    // ignores the tap.
    if (movie->type == 9) return;
    const Value answer =
        cv_protoCallGet(Selector("changeLocalMovieStatus:"), Value(Array{Value(movie->type), Value(movie->movieId),
                                                                         Value(movie->episodeId), Value(movie->status)}));
    // The answer is read at position 3, the slot in which the old status was sent. The item takes
    // over the new value before the cell is reloaded, so the cell is redrawn with the new state.
    movie->status = static_cast<int32_t>(answer.at(3).intValue());
    if (localMovieGridView) localMovieGridView->reloadCellForRow_columns(row, column);
    // A delay of 0 puts the update off until the run loop comes round again, after this tap has
    // been dealt with. The destructor cancels such a pending call.
    platform::performAfterDelay(self(), Selector("updateDownloadProgressRepeatly"), Value(), 0);
}

// ---- playback ----------------------------------------------------------------------------------

bool LocalViewController::p_isSupportedFileExtension(const std::string &name) {
    static const char *const kPlayable[] = {"rmvb", "3gp", "mkv", "mp4", "flv", "avi", "wmv", "rm", "mp3",
                                            "mpg",  "ts",  "mov", "qv",  "asf", "f4v", "m4v", "wma", "ape",
                                            "mpeg", "aac", "amr", "flac", "m4a", "ogg", "wav"};
    // The extension is lower-cased before the comparison, so "Film.MKV" matches "mkv". Entries
    // added to the table must be lower case and without a dot.
    const std::string ext = localViewLower(platform::pathExtension(name));
    for (const char *e : kPlayable)
        if (ext == e) return true;
    return false;
}

bool LocalViewController::p_isTheFileNameASubtitle(const std::string &name) {
    static const char *const kSubtitles[] = {"ssa", "ass", "smi", "srt", "psd", "sub", "idx", "sami",
                                             "qly", "utf", "stl", "vsf", "dks", "ksc", "krc", "psb"};
    const std::string ext = platform::pathExtension(name);
    for (const char *e : kSubtitles)
        if (ext == e) return true;
    return false;
}

bool LocalViewController::checkIsShouldUseLocalMusicPlayer(const std::string &path) {
    // Decides between the music page and the player layer by extension alone, ignoring case.
    // p_playLocalMovie asks this only for types 0 and 1, which are played from a file path.
    const std::string ext = localViewLower(platform::pathExtension(path));
    return ext == "mp3" || ext == "m4a" || ext == "midi";
}

// Builds the player's argument list, whose first number depends on the item type and tells the
// player how to read the rest. Type 6 gives {4, task id, name, cid}, while type 0 gives {2, full
// path, name, cid}. An empty list afterwards means that the type has no case here.
void LocalViewController::p_playLocalMovie(const std::shared_ptr<LocalMovieData> &item) {
    if (!item) return;
    Array params;
    switch (item->type) {
    case 4:
    case 5: params = {Value(1), Value(item->localTaskId), Value(item->name)}; break;
    case 7: params = {Value(10), Value(item->localTaskId), Value(item->name), Value(item->fileCid)}; break;
    case 6:
    case 9: params = {Value(4), Value(item->localTaskId), Value(item->name), Value(item->fileCid)}; break;
    case 0:
    case 1: params = {Value(2), Value(item->filePath + item->name), Value(item->name), Value(item->fileCid)}; break;
    default: break;
    }
    if (params.empty()) {
        // No play type for this item: it goes to other applications, like a
        // file the player cannot play.
        platform::ViewPtr cell;
        // Finds the item's cell by comparing pointers among the visible rows. Once one is found,
        // the !cell test keeps the inner loop from running again.
        for (int64_t row : p_tableIndexPathsForVisibleRows())
            for (int64_t c = 0; c < kColumns && !cell; ++c)
                if (itemAt(row * kColumns + c) == item && localMovieGridView)
                    cell = localMovieGridView->cellForRow_columns(row, c);
        // Without a visible cell the menu is anchored to an empty rectangle in the screen's own
        // view. isViewLoaded() is asked first so that looking for an anchor does not itself load
        // the view.
        p_playWithOtherApplication(item->filePath + item->name, cell ? cell->frame() : platform::Rect{},
                                   cell ? cell->superview() : (isViewLoaded() ? view() : nullptr));
        return;
    }
    // Comes after the list is built but does not use it: a type 0 item named "song.mp3" gets
    // parameters and still leaves through the music page.
    if ((item->type == 0 || item->type == 1) && checkIsShouldUseLocalMusicPlayer(item->name)) {
        auto music = localViewPageNamed("LocalMusicPlayerViewController");
        auto root = rootController();
        if (!music || !root) return;
        // The music page is laid out for landscape right (3).
        if (const auto &app = platform::Application::sharedApplication()) app->setStatusBarOrientation(3);
        // The page is on screen before it is told what to play. Both it and the root were tested
        // above, so a missing one leaves the status bar untouched.
        root->presentModalViewController(music, false);
        music->perform(Selector("startPlayMusicAtPath:"), Value(item->filePath + item->name));
        return;
    }
    auto app = AppDelegate::shared();
    if (auto player = app ? app->objPlayerLayer() : nullptr) player->playVideo(Value(params), self());
    playingVideoFromLocal = true;
}

std::string LocalViewController::p_setupURLWithString(const std::string &path) {
    const std::string escaped = platform::addingPercentEscapes(path);
    // A text that already carries a scheme gives no file address.
    const size_t colon = escaped.find(':');
    if (colon != std::string::npos) {
        // A scheme is a letter followed by letters, digits, plus, minus or dots up to the first
        // colon. "http:" is one and is refused; "/a/b:c" starts with a slash, so its colon is
        // taken as part of the path.
        bool scheme = colon > 0 && std::isalpha(static_cast<unsigned char>(escaped[0]));
        for (size_t i = 0; scheme && i < colon; ++i) {
            const unsigned char c = static_cast<unsigned char>(escaped[i]);
            scheme = std::isalnum(c) || c == '+' || c == '-' || c == '.';
        }
        if (scheme) return std::string();
    }
    if (escaped.empty()) return std::string();
    return "file://localhost" + escaped;
}

void LocalViewController::p_playWithOtherApplication(const std::string &path, platform::Rect rect,
                                                     const platform::ViewPtr &inView) {
    const std::string url = p_setupURLWithString(path);
    // Leaving here also protects the controller below, which is created or redirected only with a
    // non-empty address.
    if (url.empty()) return;
    p_setupDocumentControllerWithURL(url);
    // A false result means the menu could not be shown, which the user is told in a message.
    if (!documentInteractionController->presentOpenInMenuFromRect(rect, inView, true))
        CVCommonKits::MessageBox(CVText("没有相关程序打开这个文件."));
}

// One controller is made on first use and then pointed at new addresses, so the delegate is set
// once. It is held in a field because it has to outlive this call while the menu is open.
void LocalViewController::p_setupDocumentControllerWithURL(const std::string &url) {
    if (!documentInteractionController) {
        documentInteractionController = platform::DocumentInteractionController::interactionControllerWithURL(url);
        documentInteractionController->setDelegate(self());
    } else {
        documentInteractionController->setURL(url);
    }
}

std::shared_ptr<platform::ViewController> LocalViewController::documentInteractionControllerViewControllerForPreview() {
    return self();
}

// ---- buttons -----------------------------------------------------------------------------------

void LocalViewController::editButtonAction(const Value &) {
    // Going in and out of edit mode works offline as well; only the click report is skipped when
    // the status is 0.
    if (networkStatus() != 0) reportClick(Value(Array{Value("local_file_list")}), "edit_button");
    setEditing(!editing_, true);
    // Reads editing_ after setEditing has run, so the buttons follow the new mode and not the one
    // just left.
    updateDeleteButtons(editing_);
}

void LocalViewController::deleteButtonAction(const Value &sender) {
    reportClick(Value(Array{Value("local_file_list")}), "delete_button");
    deleteSelectedCells(sender);
}

void LocalViewController::onLumoLogoButtonAction(const Value &) {
    reportClick(Value(), "local_logo_button");
    auto app = AppDelegate::shared();
    auto ui = app ? app->objUILayer() : nullptr;
    if (auto root = ui ? ui->ctrlApp() : nullptr) root->onRcmmdButtonClick();
}

void LocalViewController::transferFormComputerButtonAction(const Value &) {
    // The field keeps the help controller alive: only its view is added to the root's view, so a
    // local pointer would destroy the controller on return. Resetting it first releases the one
    // from an earlier tap.
    localHelpViewController.reset();
    auto root = rootController();
    if (!root) return;
    localHelpViewController = std::make_shared<LocalHelpViewController>();
    const auto &help = localHelpViewController->view();
    // Moves the view to the top left corner and keeps the size it was loaded with.
    help->setFrame({0, 0, help->frame().width(), help->frame().height()});
    root->view()->addSubview(help);
}

void LocalViewController::wifiTransferButtonAction(const Value &) {
    reportClick(Value(Array{Value("local_fileList")}), "wifi_button");
    auto root = rootController();
    auto page = localViewPageNamed("ShareWifiTransferViewController");
    // The registry may not know the page and the shell may have no root yet; in either case the
    // button does nothing beyond the click report.
    if (!page || !root) return;
    page->setModalPresentationStyle(0);
    root->presentModalViewController(page, true);
}

void LocalViewController::usbTransferButtonAction(const Value &) {
    reportClick(Value(Array{Value("local_file_list")}), "usb_button");
    auto page = localViewPageNamed("HelpViewController");
    auto app = AppDelegate::shared();
    auto ui = app ? app->objUILayer() : nullptr;
    if (!page || !ui) return;
    // The file name is handed over before the page is presented, so it is already known when the
    // page comes up.
    page->perform(Selector("setFileName:"), Value("help_usb.html"));
    ui->presentFullScreenModalViewWith(page, true);
}

void LocalViewController::onHeaderBarTapped(const Value &) {
    if (localMovieGridView) cv_scrollToTopAnimated(localMovieGridView.get(), true);
}

// ---- cells' own actions ------------------------------------------------------------------------

void LocalViewController::showConfiredButton(const Value &sender) {
    // The sender is the tapped control inside a cell. The cell's editing flag is flipped, copied
    // into the item's deletion mark and used to hide the button, tag 115 on files and 1115 on
    // folders, so the three stay in step.
    auto cell = getCellBySubview(sender.objectAs<platform::View>());
    if (!cell) return;
    cell->editing = !cell->editing;
    const bool folder = cell->tag() == LocalGridViewCell::kFolderCellTag;
    if (auto item = itemAt(indexOfCell(cell))) item->bDeletedMark = cell->editing;
    auto face = cell->viewWithTag(folder ? LocalGridViewCell::kFolderFaceTag : LocalGridViewCell::kFileFaceTag);
    if (auto button = face ? face->viewWithTag(folder ? 1115 : 115) : nullptr) button->setHidden(cell->editing);
}

// Only sends requests and leaves movieListData and the views alone, because deleteCellItem calls
// it from a worker thread. Type 3 folders are removed by id alone, other folders by type and id. A
// null item matches neither cast and is ignored.
void LocalViewController::removeItem(const std::shared_ptr<LocalData> &item) const {
    if (auto folder = std::dynamic_pointer_cast<LocalFolderData>(item)) {
        if (folder->type == 3)
            cv_protoCallReq(Selector("removeLocalCVFolder:"), Value(folder->folderId));
        else
            cv_protoCallReq(Selector("removeLocalTransferFolder:"),
                            Value(Array{Value(folder->type), Value(folder->folderId)}));
    } else if (auto movie = std::dynamic_pointer_cast<LocalMovieData>(item)) {
        cv_protoCallReq(Selector("removeLocalMovie:"),
                        Value(Array{Value(movie->type), Value(movie->movieId), Value(movie->episodeId)}));
    }
}

void LocalViewController::deleteCellItem(const Value &sender) {
    auto cell = getCellBySubview(sender.objectAs<platform::View>());
    // The flag lets one deletion run at a time. It is set here on the main thread before any work
    // is queued, so a second tap is dropped until the main-thread block below clears it.
    if (!cell || isDeletingCellItem) return;
    isDeletingCellItem = true;
    // Progress updates are paused while the item is being removed; the last step of the
    // main-thread block starts them again.
    cancelDownloadProgressUpdate();
    if (auto root = rootController()) cv_showLoadingView(root->view().get());
    platform::NotificationCenter::defaultCenter().post("adtban");
    // The index and the item are read here, on the main thread, where the
    // cell's views live; the worker only sends the request.
    const int64_t index = indexOfCell(cell);
    const std::shared_ptr<LocalData> item = itemAt(index);
    // A strong pointer, unlike the weak ones in the observers: the screen must stay alive until
    // the worker and the main-thread block have both finished.
    auto me = self();
    platform::dispatchAsync(platform::DispatchPriority::Default, [me, item, index, cell] {
        if (item) me->removeItem(item);
        // The list, the cell and the loading view are touched on the main thread only, so the
        // worker queues this block once the request has been sent.
        platform::dispatchMain([me, index, cell] {
            platform::NotificationCenter::defaultCenter().post("adtean");
            // The bounds are tested again because the list may have changed while the worker ran.
            // An index of -1 removes nothing, yet the steps below still run, so the loading view
            // and the flag are always cleared.
            if (index >= 0 && index < static_cast<int64_t>(me->movieListData.size()))
                me->movieListData.erase(me->movieListData.begin() + index);
            if (auto root = rootController()) cv_hideLoadingView(root->view().get());
            cell->editing = false;
            // The reload follows the erase so that the cells' indexes are set up from the
            // shortened list; removing item 2 of 5 moves the old items 3 and 4 to 2 and 3.
            me->p_reloadTableView();
            me->isDeletingCellItem = false;
            me->updateDownloadProgressRepeatly();
        });
    });
}
