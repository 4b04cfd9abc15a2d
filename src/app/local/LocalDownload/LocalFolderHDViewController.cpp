/*
 * Builds the grid's list from the local logic for the folder in curFolderItem, which has to be set
 * before the view loads, and keeps cells, list and progress timer in step. Each appearance
 * rebuilds movieListData, reloads the grid and starts the timer; the poll then redraws the visible
 * cells and cancels the timer when none of them reports a running download. Deletion works on that
 * same list. For a USB sub-folder the logic is told once that the page has left.
 */
#include "app/local/LocalDownload/LocalFolderHDViewController.h"

#include <algorithm>

#include "framework/CV/CVProtoCenter.h"
#include "platform/ui/navigation_controller.h"
#include "widgets/CVActivityIndicatorView.h"

PLATFORM_DEFINE_CLASS(LocalFolderHDViewController, LocalDownloadGridPage)

using platform::Array;
using platform::Selector;
using platform::Value;

LocalFolderHDViewController::LocalFolderHDViewController() : LocalDownloadGridPage("LocalFolderHDViewController") {
    // Outlet and action belong to the class, so the static initialiser registers them once, at the
    // first construction, however many folder pages are made later.
    static const bool once = [] {
        platform::Class &c = staticClass();
        c.outlet("dirBackButton", &LocalFolderHDViewController::dirBackButton);
        c.add("dirBackButtonAction:", &LocalFolderHDViewController::dirBackButtonAction);
        return true;
    }();
    (void)once;
}

std::shared_ptr<LocalFolderHDViewController> LocalFolderHDViewController::init() {
    auto page = std::make_shared<LocalFolderHDViewController>();
    page->isEditing = false;
    return page;
}

void LocalFolderHDViewController::viewDidLoad() {
    LocalDownloadGridPage::viewDidLoad();
    setUpGrid();
    p_startDownloadProgressUpdateTimer();
    if (titleLabel && curFolderItem) titleLabel->setText(curFolderItem->name);
}

void LocalFolderHDViewController::viewWillAppear(bool animated) {
    LocalDownloadGridPage::viewWillAppear(animated);
    // The list is rebuilt before the reload, so the grid draws the new items; the timer is started
    // again because viewWillDisappear cancelled it.
    getLocalTaskList();
    if (localGridView) localGridView->reloadData();
    p_startDownloadProgressUpdateTimer();
}

void LocalFolderHDViewController::pageReturnedTo() {
    getLocalTaskList();
    if (localGridView) localGridView->reloadData();
    p_startDownloadProgressUpdateTimer();
}

void LocalFolderHDViewController::viewWillDisappear(bool animated) {
    p_cancelDownloadProgressUpdateTimer();
    LocalDownloadGridPage::viewWillDisappear(animated);
}

void LocalFolderHDViewController::leaveTransferFolder() {
    if (left_ || !isUsbSubFolder()) return;
    // Set ahead of the request, so that the back button's call and the later one from
    // setParentViewController, when the pop removes the page, send it once between them.
    left_ = true;
    cv_protoCallReq(Selector("leaveTransferFolder:"), Value(Array{Value(0)}));
}

void LocalFolderHDViewController::setParentViewController(const std::shared_ptr<platform::ViewController> &p) {
    // Read before the base call replaces the parent; afterwards a removal would look the same as a
    // page that was never pushed.
    const bool wasInStack = parentViewController() != nullptr;
    LocalDownloadGridPage::setParentViewController(p);
    // Off the navigation stack by any road: the logic's USB list leaves
    // this folder, else the downloads page would list its content.
    if (wasInStack && !p) {
        leaveTransferFolder();
        p_cancelDownloadProgressUpdateTimer();
    }
}

void LocalFolderHDViewController::dirBackButtonAction(const Value &) {
    leaveTransferFolder();
    if (auto nav = navigationController()) nav->popViewControllerAnimated(true);
}

void LocalFolderHDViewController::getLocalTaskList() {
    for (int n : {0, 1, 2}) cv_protoCallGet(Selector("synchronize_file:"), Value(n));
    movieListData.clear();
    if (!curFolderItem) return;
    auto listOf = [](int32_t type, int32_t folderId) {
        const Value list = cv_protoCallGet(Selector("getLocalMovieList:"), Value(Array{Value(type), Value(folderId)}));
        return list.isArray() ? list.arrayValue() : Array();
    };
    auto id = [](const Value &e) { return static_cast<int32_t>(e.at(0).intValue()); };
    switch (curFolderItem->type) {
    case 0:
        // Folder id 0 is passed whichever sub-folder this is: the logic lists the folder it
        // currently stands in, which is why leaving has to be reported. An entry {7, true} becomes
        // folder 7, and {7, false, "c"} becomes movie 7 with fileCid "c".
        for (const Value &e : listOf(0, 0)) {
            if (e.at(1).boolValue()) {
                movieListData.push_back(LocalDownloadFolderData::getLocalFolderDataById(id(e), 0));
            } else {
                auto movie = LocalDownloadMovieData::getLocalMovieDataByMovieIdAndSubIndex(id(e), 0, 0);
                movie->fileCid = e.at(2).isString() ? e.at(2).stringValue() : std::string();
                movieListData.push_back(movie);
            }
        }
        break;
    case 2:
        for (const Value &e : listOf(2, 0))
            movieListData.push_back(LocalDownloadMovieData::getLocalMovieDataByMovieIdAndSubIndex(id(e), 0, 2));
        break;
    case 3:
        // The folder id doubles as the movie id and the entry gives the episode: folder 50 with
        // entries 1 and 2 yields (50, 1, 4) and (50, 2, 4).
        for (const Value &e : listOf(4, curFolderItem->folderId))
            movieListData.push_back(
                LocalDownloadMovieData::getLocalMovieDataByMovieIdAndSubIndex(curFolderItem->folderId, id(e), 4));
        break;
    default: break;
    }
}

void LocalFolderHDViewController::p_updateDownloadProgressRepeatly() {
    const std::vector<int64_t> rows = p_tableIndexPathsForVisibleRows();
    // Items without visible rows tell nothing about progress; going on would leave downloading
    // false and cancel the timer. An empty list does go on, and stops it.
    if (rows.empty() && !movieListData.empty()) return;
    bool downloading = false;
    const int64_t count = static_cast<int64_t>(movieListData.size());
    for (int64_t row : rows)
        for (int64_t column = 0; column < kColumns; ++column) {
            const int64_t index = row * kColumns + column;
            // The last row may be part filled: with 9 items in 4 columns, row 2 has only index 8,
            // and 9 to 11 are skipped.
            if (index >= count) continue;
            auto item = movieListData[static_cast<size_t>(index)];
            auto cell = cellAtIndex(index);
            if (auto movie = std::dynamic_pointer_cast<LocalDownloadMovieData>(item)) {
                movie->load();
                auto fresh = LocalDownloadMovieData::getLocalMovieDataByMovieIdAndSubIndex(movie->movieId,
                                                                                            movie->episodeId, movie->type);
                fresh->load();
                if (fresh->status == 1) downloading = true;
                // Only the status goes back into the list's item; the object itself stays in
                // place, since deletion finds items by pointer.
                movie->status = fresh->status;
                if (cell) cell->modifyHDCell_withPosterCache(fresh, posterCaches.get());
            } else if (auto folder = std::dynamic_pointer_cast<LocalDownloadFolderData>(item)) {
                if (folder->status == 3) continue;
                auto fresh = LocalDownloadFolderData::getLocalFolderDataById(folder->folderId, folder->type);
                fresh->load();
                if (fresh->status == 1) downloading = true;
                if (cell) cell->modifyHDCell_withPosterCache(fresh, posterCaches.get());
            }
        }
    if (downloading) p_startDownloadProgressUpdateTimer();
    else p_cancelDownloadProgressUpdateTimer();
}

void LocalFolderHDViewController::deleteButtonDidPressed(int32_t index) {
    auto item = itemAt(index);
    if (!item) return;
    const bool folder = std::dynamic_pointer_cast<LocalDownloadFolderData>(item) != nullptr;
    cv_showLoadingView(view().get());
    deleteCellAction_withData(folder ? 0 : 1, item);
    if (folder) {
        movieListData.erase(std::remove(movieListData.begin(), movieListData.end(), item), movieListData.end());
        cv_hideLoadingView(view().get());
    } else {
        cv_hideLoadingView(view().get());
        movieListData.erase(std::remove(movieListData.begin(), movieListData.end(), item), movieListData.end());
    }
    if (localGridView) localGridView->reloadData();
}

void LocalFolderHDViewController::deleteAllCellAction() {
    p_cancelDownloadProgressUpdateTimer();
    cv_showLoadingView(view().get());
    // A copy, so the loop's iterators hold even if a deletion changes movieListData.
    const auto items = movieListData;
    for (const auto &item : items)
        deleteCellAction_withData(std::dynamic_pointer_cast<LocalDownloadFolderData>(item) ? 0 : 1, item);
    cv_hideLoadingView(view().get());
    isEditing = false;
    p_adjustEditStatusBarItem(false);
    movieListData.clear();
    if (localGridView) localGridView->reloadData();
    // With the list now empty, the next poll finds no download and cancels the timer again.
    p_startDownloadProgressUpdateTimer();
}
