/*
 * Shows the downloads and transferred files in one grid, follows running downloads, displays the
 * storage figures and plays a silent loop so that downloads can go on in the background. An
 * appearance, reported by viewWillAppear or by a notification, schedules getLocalTaskList, which
 * rebuilds movieListData, reloads the grid and starts the polling timer. Each pass compares listed
 * items with freshly loaded ones, and polling stops itself once nothing is downloading. The page
 * has to be made with init, because the constructor alone registers no answers or observers and
 * sets up no audio.
 */
#include "app/local/LocalDownload/LocalDownloadViewController.h"

#include <algorithm>

#include "framework/CV/CVCategories.h"
#include "framework/CV/CVProtoCenter.h"
#include "framework/CVLMCommon/CVLMLog.h"
#include "platform/foundation/environment.h"
#include "platform/foundation/notification_center.h"
#include "platform/foundation/strings.h"
#include "platform/media/audio_session.h"
#include "widgets/CVActivityIndicatorView.h"
#include "widgets/UIImage+CVUI.h"
#include "widgets/UIView+x.h"

PLATFORM_DEFINE_CLASS(LocalDownloadViewController, LocalDownloadGridPage)

using platform::Array;
using platform::Selector;
using platform::Value;

namespace {

// One list serves both the registration in init and the removal in the destructor, so the two stay
// in step. A name added here also needs its method registered in the constructor.
const char *const kDownloadsPageAnswers[] = {"onNetworkChanged:", "onAppStateChanged:"};

Value downloadsPageList(int32_t type, int32_t folderId) {
    return cv_protoCallGet(Selector("getLocalMovieList:"), Value(Array{Value(type), Value(folderId)}));
}

uint64_t downloadsPageSize(const char *sel) {
    return static_cast<uint64_t>(cv_protoCallGet(Selector(sel)).intValue());
}

} // namespace

LocalDownloadViewController::LocalDownloadViewController() : LocalDownloadGridPage("LocalDownloadViewController") {
    static const bool once = [] {
        platform::Class &c = staticClass();
        c.outlet("navigationView", &LocalDownloadViewController::navigationView);
        c.outlet("localLogoButton", &LocalDownloadViewController::localLogoButton);
        c.outlet("dirBackButton", &LocalDownloadViewController::dirBackButton);
        c.outlet("noNetImageView", &LocalDownloadViewController::noNetImageView);
        c.outlet("twoProgressView", &LocalDownloadViewController::twoProgressView);
        c.outlet("totalSpaceLabel", &LocalDownloadViewController::totalSpaceLabel);
        c.outlet("otherAppSpaceLabel", &LocalDownloadViewController::otherAppSpaceLabel);
        c.outlet("lumoAppSpaceLabel", &LocalDownloadViewController::lumoAppSpaceLabel);
        c.outlet("leftSpaceLabel", &LocalDownloadViewController::leftSpaceLabel);
        c.outlet("noFileView", &LocalDownloadViewController::noFileView);
        c.add("getLocalTaskList", &LocalDownloadViewController::getLocalTaskList);
        c.add("refresh", &LocalDownloadViewController::refresh);
        c.add("startListenPlayer", &LocalDownloadViewController::startListenPlayer);
        c.add("onNetworkChanged:", &LocalDownloadViewController::onNetworkChanged);
        c.add("onAppStateChanged:", &LocalDownloadViewController::onAppStateChanged);
        return true;
    }();
    (void)once;
}

// Does the steps that need an owning shared_ptr, which does not exist yet inside the constructor.
// The observers capture the page weakly, so the notification centre does not keep it alive.
std::shared_ptr<LocalDownloadViewController> LocalDownloadViewController::init() {
    auto page = std::make_shared<LocalDownloadViewController>();
    page->isEditing = false;
    for (const char *sel : kDownloadsPageAnswers) cv_protoRegHandlerOf(page, Selector(sel));
    // The root controller shows and hides the tab's navigation controller by
    // hand (no appearance calls): it tells its pages through these two.
    std::weak_ptr<LocalDownloadViewController> weak = page;
    auto &centre = platform::NotificationCenter::defaultCenter();
    page->observers_.push_back(centre.addObserver("ilmvwaian", nullptr, [weak](const platform::Notification &n) {
        if (auto p = weak.lock(); p && p->isOwnNavigation(n.object)) p->pageWillAppear();
    }));
    page->observers_.push_back(centre.addObserver("ilmddfan", nullptr, [weak](const platform::Notification &n) {
        if (auto p = weak.lock(); p && p->isOwnNavigation(n.object)) p->p_cancelDownloadProgressUpdateTimer();
    }));
    page->setAudioSession();
    page->initPlayer();
    return page;
}

void LocalDownloadViewController::registerPageClass() {
    platform::Class::registerClass(staticClass(), [] {
        return std::static_pointer_cast<platform::Object>(LocalDownloadViewController::init());
    });
}

// Passes the plain pointer, since shared_from_this no longer works during destruction. The base
// destructor runs afterwards and ends the polling timer and the grid's references.
LocalDownloadViewController::~LocalDownloadViewController() {
    for (const char *sel : kDownloadsPageAnswers) cv_protoUnregHandlerOf(this, Selector(sel));
    for (int token : observers_) platform::NotificationCenter::defaultCenter().removeObserver(token);
    if (playerTimer) playerTimer->invalidate();
    if (musicPlayer) musicPlayer->stop();
}

// ---- life cycle ----

void LocalDownloadViewController::viewDidLoad() {
    cv_loadLogicModule(6);
    LocalDownloadGridPage::viewDidLoad();
    setUpGrid();
    p_initLocalViewDeviceSpaceStatus();
    if (dirBackButton) dirBackButton->setHidden(true);
    if (localLogoButton) localLogoButton->setHidden(false);
    if (titleLabel) titleLabel->setText("本地视频");
    if (noFileView) setTop(*noFileView, 47.0f);
}

// Compares by identity, so notifications about other navigation controllers are ignored. Without a
// navigation controller the answer is false, even for a notification that carries no object.
bool LocalDownloadViewController::isOwnNavigation(const platform::ObjectPtr &object) const {
    auto nav = navigationController();
    return nav && object.get() == nav.get();
}

void LocalDownloadViewController::viewWillAppear(bool animated) {
    LocalDownloadGridPage::viewWillAppear(animated);
    pageWillAppear();
}

// Common end of viewWillAppear and the notification. The list is merely scheduled here and arrives
// later, while edit mode and the storage figures change at once. Before the view is loaded there
// is nothing to refresh.
void LocalDownloadViewController::pageWillAppear() {
    if (!isViewLoaded()) return;
    p_data_refresh();
    isEditing = false;
    p_adjustEditStatusBarItem(false);
    p_updateDeviceSpaceStatus();
}

void LocalDownloadViewController::viewWillDisappear(bool animated) {
    // Polling resumes with the next appearance, when getLocalTaskList starts the timer again.
    p_cancelDownloadProgressUpdateTimer();
    LocalDownloadGridPage::viewWillDisappear(animated);
}

// ---- the list ----

void LocalDownloadViewController::refresh() {
    ++refreshCount_;
    p_data_refresh();
}

// State 1 means that a load is already scheduled, so several calls in a row, say from
// viewWillAppear and the notification, lead to one load. getLocalTaskList sets the state back to
// 0. The delay of 0 lets the current event finish before the lists are read.
void LocalDownloadViewController::p_data_refresh() {
    if (loadingDataState == 1) return;
    loadingDataState = 1;
    platform::performAfterDelay(shared_from_this(), Selector("getLocalTaskList"), Value(), 0.0);
}

void LocalDownloadViewController::getLocalTaskList() {
    // Must come before the list requests below, which would otherwise answer from what was known
    // before the synchronisation.
    for (int n : {0, 1, 2}) cv_protoCallGet(Selector("synchronize_file:"), Value(n));
    movieListData.clear();
    // This order is the order on screen: the subtitle folder first, then the type 3 folders, and
    // types 1 and 0 at the end.
    for (int32_t type : {2, 3, 5, 9, 6, 7, 8, 1, 0}) getLocalListData(type);
    loadingDataState = 0;
    if (isViewLoaded()) cv_hideLoadingView(view().get());
    if (localGridView) localGridView->reloadData();
    // Started even if nothing is downloading; the first pass that finds no download stops it
    // again.
    p_startDownloadProgressUpdateTimer();
    p_updateNoFileViewDisplay();
    // The figures the appearance showed were read before the folders were
    // re-read: the local videos' share now counts what the list shows.
    p_updateDeviceSpaceStatus();
}

void LocalDownloadViewController::getLocalListData(int32_t type) {
    if (type == 9) return; // desktop-player files are not listed here
    const Value list = downloadsPageList(type, 0);
    const Array empty;
    // An answer that is not an array counts as an empty list, so that type simply adds nothing.
    const Array &items = list.isArray() ? list.arrayValue() : empty;
    // Entries are read by position: 0 is the id, 1 is the episode for type 5 and the folder flag
    // for type 0, and 2 is the cid, taken as empty if it is not a string.
    auto id = [](const Value &e) { return static_cast<int32_t>(e.at(0).intValue()); };
    auto cid = [](const Value &e) { return e.at(2).isString() ? e.at(2).stringValue() : std::string(); };
    switch (type) {
    case 2:
        if (!items.empty()) {
            // All type 2 entries appear as one folder with the id -1, whose name and count are
            // filled in by hand: 4 entries give one folder with movieNumber 4, and no entries give
            // no folder.
            auto folder = LocalDownloadFolderData::getLocalFolderDataById(-1, 2);
            folder->name = "字幕文件夹";
            folder->movieNumber = static_cast<int32_t>(items.size());
            movieListData.push_back(folder);
        }
        break;
    case 3:
        for (const Value &e : items) movieListData.push_back(LocalDownloadFolderData::getLocalFolderDataById(id(e), 3));
        break;
    case 5:
        for (const Value &e : items)
            movieListData.push_back(LocalDownloadMovieData::getLocalMovieDataByMovieIdAndSubIndex(
                id(e), static_cast<int32_t>(e.at(1).intValue()), 5));
        break;
    case 0:
        for (const Value &e : items) {
            // Type 0 mixes folders and single files in one answer; the flag decides which class
            // the entry gets, and so how the rest of the page treats it.
            if (e.at(1).boolValue()) {
                movieListData.push_back(LocalDownloadFolderData::getLocalFolderDataById(id(e), 0));
            } else {
                auto movie = LocalDownloadMovieData::getLocalMovieDataByMovieIdAndSubIndex(id(e), 0, 0);
                movie->fileCid = cid(e);
                movieListData.push_back(movie);
            }
        }
        break;
    default: // 6, 7, 8, 1
        for (const Value &e : items) {
            auto movie = LocalDownloadMovieData::getLocalMovieDataByMovieIdAndSubIndex(id(e), 0, type);
            // The cid is carried over from the list answer because p_playLocalMovie passes it on
            // to the player.
            movie->fileCid = cid(e);
            movieListData.push_back(movie);
        }
        break;
    }
}

void LocalDownloadViewController::p_updateNoFileViewDisplay() {
    if (!noFileView || !isViewLoaded()) return;
    if (movieListData.empty()) {
        // The superview test avoids adding the view a second time. The outlet's shared pointer
        // keeps it alive while it is off screen.
        if (noFileView->superview().get() != view().get()) view()->addSubview(noFileView);
    } else {
        noFileView->removeFromSuperview();
    }
}

// ---- polling ----

void LocalDownloadViewController::p_updateDownloadProgressRepeatly() {
    // No rows on screen leaves the timer as it is, but an empty list has
    // nothing to wait for: its pass finds no download and stops polling.
    if (!movieListData.empty() && p_tableIndexPathsForVisibleRows().empty()) return;
    // Gathered over the whole list and not just the visible rows, since a download scrolled out of
    // sight has to keep the polling going too.
    bool downloading = false;
    const int64_t count = static_cast<int64_t>(movieListData.size());
    // The extra row covers a partly filled last one: 8 items give 8 / 6 + 1 = 2 rows. With 12
    // items the third row is empty, and the index test below skips it.
    const int64_t rows = count / kColumns + 1;
    for (int64_t row = 0; row < rows; ++row)
        for (int64_t column = 0; column < kColumns; ++column) {
            const int64_t index = row * kColumns + column;
            if (index >= count) continue;
            auto item = movieListData[static_cast<size_t>(index)];
            auto cell = localGridView ? std::dynamic_pointer_cast<LocalDownloadGridCellView>(
                                            localGridView->cellForRow_columns(row, column))
                                      : nullptr;
            if (auto movie = std::dynamic_pointer_cast<LocalDownloadMovieData>(item)) {
                movie->load();
                // A separate object is loaded so that the status held by the logic can be compared
                // with the listed one.
                auto fresh = LocalDownloadMovieData::getLocalMovieDataByMovieIdAndSubIndex(movie->movieId,
                                                                                            movie->episodeId, movie->type);
                fresh->load();
                if (fresh->status == 1) downloading = true;
                // A running download is redrawn on every pass to move its progress, any other item
                // just when its status has changed. The listed item takes the new status even
                // without a cell on screen, because taps decide by it.
                if (fresh->status == 1 || fresh->status != movie->status) {
                    movie->status = fresh->status;
                    if (cell) cell->modifyHDCell_withPosterCache(fresh, posterCaches.get());
                }
            } else if (auto folder = std::dynamic_pointer_cast<LocalDownloadFolderData>(item)) {
                // A folder listed as finished is not looked up again, and so it does not keep the
                // polling alive.
                if (folder->status == 3) continue;
                auto fresh = LocalDownloadFolderData::getLocalFolderDataById(folder->folderId, folder->type);
                fresh->load();
                if (fresh->status == 1) downloading = true;
                if (fresh->status == 1 || fresh->status != folder->status) {
                    folder->status = fresh->status;
                    if (cell) cell->modifyHDCell_withPosterCache(fresh, posterCaches.get());
                }
            }
        }
    // This step also runs straight after a tap, when no timer may exist, so it has to be able to
    // start one and not merely leave it running.
    if (downloading) p_startDownloadProgressUpdateTimer();
    else p_cancelDownloadProgressUpdateTimer();
}

// ---- deletion ----

void LocalDownloadViewController::deleteButtonDidPressed(int32_t index) {
    auto item = itemAt(index);
    if (std::dynamic_pointer_cast<LocalDownloadFolderData>(item)) deleteFolderCellAction(index);
    else if (std::dynamic_pointer_cast<LocalDownloadMovieData>(item)) deleteMovieCellAction(index);
}

void LocalDownloadViewController::deleteFolderCellAction(int32_t index) {
    auto item = itemAt(index);
    if (!item) return;
    // Stopped first because the removal turns the run loop, where the timer would otherwise fire
    // in the middle of it. The last line starts it again.
    p_cancelDownloadProgressUpdateTimer();
    cv_showLoadingView(view().get());
    deleteCellAction_withData(0, item);
    // Erased by pointer, because the list may have changed during the removal and the index may no
    // longer fit. If the item is not there any more, nothing is erased.
    movieListData.erase(std::remove(movieListData.begin(), movieListData.end(), item), movieListData.end());
    cv_hideLoadingView(view().get());
    p_updateDeviceSpaceStatus();
    p_updateNoFileViewDisplay();
    if (localGridView) localGridView->reloadData();
    p_startDownloadProgressUpdateTimer();
}

// Keeps its own reference to the item through the removal. The list is corrected before the
// storage figures, the empty-list view and the grid are updated, since the last two read it.
void LocalDownloadViewController::deleteMovieCellAction(int32_t index) {
    auto item = itemAt(index);
    if (!item) return;
    cv_showLoadingView(view().get());
    deleteCellAction_withData(1, item);
    movieListData.erase(std::remove(movieListData.begin(), movieListData.end(), item), movieListData.end());
    p_updateDeviceSpaceStatus();
    p_updateNoFileViewDisplay();
    cv_hideLoadingView(view().get());
    if (localGridView) localGridView->reloadData();
}

void LocalDownloadViewController::deleteAllCellAction() {
    p_cancelDownloadProgressUpdateTimer();
    cv_showLoadingView(view().get());
    // The loop walks a copy: each removal turns the run loop, and a change to movieListData there
    // would invalidate the iterators. One item's requests are finished before the next item's are
    // sent.
    const auto items = movieListData;
    for (const auto &item : items)
        deleteCellAction_withData(std::dynamic_pointer_cast<LocalDownloadFolderData>(item) ? 0 : 1, item);
    movieListData.clear();
    cv_hideLoadingView(view().get());
    // Set directly, because editButtonAction refuses to act on the list that is now empty.
    isEditing = false;
    p_adjustEditStatusBarItem(false);
    p_updateDeviceSpaceStatus();
    p_updateNoFileViewDisplay();
    if (localGridView) localGridView->reloadData();
    p_startDownloadProgressUpdateTimer();
}

// ---- storage ----

void LocalDownloadViewController::p_initLocalViewDeviceSpaceStatus() {
    if (!twoProgressView) return;
    CVTwoProgressView::Pieces pieces;
    // The pictures are handed over by position, as left, middle and right for each of the three
    // colours, so their order must stay as it is.
    for (const char *name :
         {"local_wnd_disk_info_blue_left", "local_wnd_disk_info_blue_mid", "local_wnd_disk_info_blue_right",
          "local_wnd_disk_info_yellow_left", "local_wnd_disk_info_yellow_mid", "local_wnd_disk_info_yellow_right",
          "local_wnd_disk_info_black_left", "local_wnd_disk_info_black_mid", "local_wnd_disk_info_black_right"})
        pieces.push_back(std::make_shared<platform::ImageView>(cv_imageNamed(name)));
    twoProgressView->setImages(pieces);
}

void LocalDownloadViewController::p_updateDeviceSpaceStatus() {
    uint64_t remaining = downloadsPageSize("getRemainSpaceSize:");
    const uint64_t total = downloadsPageSize("getTotalSpaceSize:");
    const uint64_t local = downloadsPageSize("getLocalTaskTotalSize:");
    // Compared before subtracting: the counts are unsigned and must not wrap.
    uint64_t used = total >= remaining ? total - remaining : 0;
    uint64_t other = 0;
    // With total 100, remaining 30 and local 20, used is 70 and other is 50. With local 80 the
    // figures contradict each other, as 70 < 80: other becomes 100 - 80 = 20, remaining 0 and used
    // 100, so the shares add up to the total again. If local exceeds even the total, other is 0.
    if (total < remaining || used < local) {
        other = total >= local ? total - local : 0;
        remaining = 0;
        used = total;
    } else {
        other = used - local;
    }
    if (totalSpaceLabel) totalSpaceLabel->setText(cv_stringWithFileSize(total));
    if (leftSpaceLabel) leftSpaceLabel->setText(platform::format("剩余空间: %@", {Value(cv_stringWithFileSize(remaining))}));
    if (otherAppSpaceLabel) otherAppSpaceLabel->setText(platform::format("其他程序: %@", {Value(cv_stringWithFileSize(other))}));
    if (lumoAppSpaceLabel) lumoAppSpaceLabel->setText(platform::format("本地影片: %@", {Value(cv_stringWithFileSize(local))}));
    // A total of 0 would divide by zero, so the bar then keeps its earlier state. The first value
    // is the end of the other programs' share and the second the end of all used space; 50 and 70
    // out of 100 give 0.5 and 0.7, and the local videos fill the stretch between.
    if (total != 0 && twoProgressView)
        twoProgressView->setProgress(static_cast<float>(static_cast<double>(other) / static_cast<double>(total)),
                                     std::min(1.0f, static_cast<float>(static_cast<double>(used) / static_cast<double>(total))));
}

// ---- answers ----

void LocalDownloadViewController::onNetworkChanged(const Value &info) {
    // Status 0 shows the no-network picture and 1 hides it; any other value leaves it as it is.
    const int64_t status = info.at(0).intValue();
    if (!noNetImageView) return;
    if (status == 0) noNetImageView->setHidden(false);
    else if (status == 1) noNetImageView->setHidden(true);
}

bool LocalDownloadViewController::showsNameBubble() const {
    // The version text is read as a number from its start, so "6.1.3" counts as 6.1 and shows no
    // bubble, while "7.0" does.
    return !isEditing && platform::floatValue(platform::Device::current().systemVersion()) >= 7.0f;
}

// ---- background ----

void LocalDownloadViewController::onAppStateChanged(const Value &stateValue) {
    const bool allowed = cv_protoCallReq(Selector("reqIsBgDownloadEnabled")).boolValue();
    const int64_t state = stateValue.intValue();
    // State 2 comes from a global queue: nothing but the flag is read then.
    if (state != 0 && state != 3) return;
    // With background downloading switched off, the tasks themselves are halted and resumed: state
    // 3 pauses them all, and state 0 resumes them on network status 0 or 1. On status 2 they stay
    // paused.
    if (!allowed) {
        if (state == 0) {
            const int network = networkStatus();
            if (network == 0 || network == 1) cv_protoCallReq(Selector("resumeAllTasks:"));
        } else {
            cv_protoCallReq(Selector("pauseAllTasks:"));
        }
        return;
    }
    if (state == 3) {
        // The loop starts if neither the application's player nor the loop itself is playing. The
        // platform lets an application that plays audio keep running in the background, and the
        // volume of 0 makes it inaudible. The timer is started along with it to end the loop when
        // it is no longer needed.
        if (musicPlayer && !playerIsPlaying() && !musicPlayer->isPlaying()) {
            musicPlayer->play();
            musicPlayer->setVolume(0.0f);
            validatePlayerTimer();
        }
        // Network status 2 halts the tasks even with background downloading allowed;
        // startListenPlayer then ends the loop for the same reason.
        if (networkStatus() == 2) cv_protoCallReq(Selector("pauseAllTasks:"));
    } else {
        if (musicPlayer) musicPlayer->pause();
        invalidatePlayerTimer();
    }
}

// The playback category is what lets sound go on in the background, so the session is activated
// only if setting it succeeded, which the result 0 reports.
void LocalDownloadViewController::setAudioSession() {
    platform::AudioSessionInitialize();
    if (platform::AudioSessionSetProperty(platform::kAudioSessionProperty_AudioCategory,
                                          platform::kAudioSessionCategory_MediaPlayback) == 0)
        platform::AudioSessionSetActive(true);
}

// A loop count of -1 repeats without end. If the sound file is not in the bundle, musicPlayer
// stays null and its users skip it.
void LocalDownloadViewController::initPlayer() {
    const std::string path = platform::Bundle::main().pathForResource("backgroundMusic", "aac");
    musicPlayer = path.empty() ? nullptr : platform::AudioPlayer::initWithContentsOfURL(path, nullptr);
    if (musicPlayer) musicPlayer->setNumberOfLoops(-1);
}

void LocalDownloadViewController::validatePlayerTimer() {
    // The pointer doubles as the mark of a running timer, so a second call adds none. The timer
    // fires once a second.
    if (!playerTimer)
        playerTimer = platform::Timer::scheduled(1.0, shared_from_this(), Selector("startListenPlayer"), Value(), true);
}

void LocalDownloadViewController::invalidatePlayerTimer() {
    if (playerTimer) playerTimer->invalidate();
    playerTimer.reset();
}

// Runs from the one-second timer. When no task is waiting or running, or the network status is 2,
// it pauses the loop and stops its own timer, so the application no longer holds itself awake with
// audio. Otherwise it just logs and waits for the next second.
void LocalDownloadViewController::startListenPlayer() {
    const int64_t running = cv_protoCallGet(Selector("getWaitingRuningTaskNumber:")).intValue();
    if (running == 0 || networkStatus() == 2) {
        if (musicPlayer) musicPlayer->pause();
        invalidatePlayerTimer();
    } else {
        CVLM_logUIDebug(0x20, "downloading........");
    }
}
