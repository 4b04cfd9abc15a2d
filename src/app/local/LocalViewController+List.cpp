// The folder-based local screen: the list and its refresh, the storage
// figures, progress polling and the grid's scrolling, seen marks after
// playback, edit mode, clearing and deletion, the poster look-ups, the
// long-title bubble, the empty view, sub-folder screens, the keep-alive
// player and the application's and pages' events.
#include <algorithm>
#include <filesystem>

#include "app/local/LocalGridViewCell.h"
#include "app/local/LocalHelpViewController.h"
#include "app/local/LocalViewController.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/UILayer.h"
#include "framework/CV/CVCategories.h"
#include "framework/CV/CVProtoCenter.h"
#include "framework/CVCommonKits/CVCommonKits.h"
#include "logic/ReportManager.h"
#include "platform/foundation/environment.h"
#include "platform/foundation/run_loop.h"
#include "platform/foundation/strings.h"
#include "platform/media/audio_session.h"
#include "platform/ui/application.h"
#include "platform/ui/navigation_controller.h"
#include "widgets/UIImage+CVUI.h"
#include "widgets/UIView+CVUI.h"
#include "widgets/UIView+x.h"

using platform::Array;
using platform::Selector;
using platform::Value;

namespace {

// The error_code form reports a failure as "not a file" instead of throwing. Directories do not
// count as existing files here.
bool localListFileExists(const std::string &path) {
    std::error_code ec;
    return !path.empty() && std::filesystem::is_regular_file(path, ec);
}

// Relies on the tag that the cell configuration wrote. A cell with any tag other than the folder
// one is taken to show its file face.
platform::ViewPtr localListFace(const platform::ViewPtr &cell) {
    if (!cell) return nullptr;
    return cell->viewWithTag(cell->tag() == LocalGridViewCell::kFolderCellTag ? LocalGridViewCell::kFolderFaceTag
                                                                              : LocalGridViewCell::kFileFaceTag);
}

template <class T> std::shared_ptr<T> localListTagged(const platform::ViewPtr &in, int64_t tag) {
    return in ? std::dynamic_pointer_cast<T>(in->viewWithTag(tag)) : nullptr;
}

void localListSetHidden(const platform::ViewPtr &in, int64_t tag, bool hidden) {
    if (auto v = in ? in->viewWithTag(tag) : nullptr) v->setHidden(hidden);
}

// Changes the height alone, so the view keeps its top edge and grows or shrinks at the bottom.
void localListSetHeight(const platform::ViewPtr &v, platform::CGFloat h) {
    if (!v) return;
    platform::Rect f = v->frame();
    f.size.height = h;
    v->setFrame(f);
}

std::string localListSize(uint64_t bytes) { return cv_stringWithFileSize(bytes); }

} // namespace

// ---- refresh and the list ----------------------------------------------------------------------

void LocalViewController::refresh() {
    // loadingState stays 1 from here until doRefresh has finished, so further calls in between are
    // dropped and the list is not filled twice.
    if (playerIsPlaying() || viewDisappeared || loadingState != 0) return;
    loadingState = 1;
    if (isViewLoaded()) cv_showLoadingViewWithTarget(view().get(), std::weak_ptr<CVActivityIndicatorDelegate>(), 30);
    movieListData.clear();
    // The list has just been emptied, so the grid is reloaded at once; otherwise it could ask for
    // items that are gone. The offset is put back so the reload does not move the grid.
    if (localMovieGridView) {
        const platform::Point offset = localMovieGridView->contentOffset();
        localMovieGridView->reloadData();
        localMovieGridView->setContentOffset(offset);
    }
    // A zero delay moves the loading work to a later pass of the run loop, which gives the loading
    // view a chance to be drawn before the main thread is busy.
    platform::performAfterDelay(self(), Selector("doRefresh"), Value(), 0);
}

void LocalViewController::doRefresh() {
    // The three transferred types are synchronised with their files before any list is read, so
    // the lists below reflect the result.
    for (int t : {0, 1, 2}) cv_protoCallGet(Selector("synchronize_file:"), Value(t));
    if (folderId == kRootFolderId) {
        // Each call appends to movieListData, so this order is the order on screen. Files of types
        // 1 and 0 must stay last: the poll leaves a row at the first file of type 2 or lower, and
        // a running download placed after it would not be updated.
        for (int32_t t : {2, 3, 5, 9, 6, 7, 8, 1, 0}) obtainLocalListData(t);
    } else {
        // The films inside a folder of type 3 are listed as type 4. Other folders list their
        // contents under their own type.
        obtainLocalListData(folderType == 3 ? 4 : folderType);
    }
    // The list is shown before polling starts, since the poll works from the rows the grid
    // displays.
    p_reloadTableView();
    updateDownloadProgressRepeatly();
    loadingState = 0;
    if (isViewLoaded()) cv_hideLoadingView(view().get());
}

void LocalViewController::obtainLocalListData(int32_t t) {
    // Type 4 is the one request that needs the folder's id; the others send 0. A reply that is not
    // an array counts as no entries.
    const Value list = cv_protoCallGet(Selector("getLocalMovieList:"), Value(Array{Value(t), Value(t == 4 ? folderId : 0)}));
    const size_t n = list.isArray() ? list.count() : 0;
    auto idOf = [&](size_t i, size_t pos) { return static_cast<int32_t>(list.at(i).at(pos).intValue()); };
    auto cidOf = [&](size_t i) { return list.at(i).at(2).stringValue(); };
    switch (t) {
    case 3:
        for (size_t i = 0; i < n; ++i) movieListData.push_back(p_getLocalFolderDataById(idOf(i, 0), 3));
        break;
    case 4:
        for (size_t i = 0; i < n; ++i)
            movieListData.push_back(p_getLocalMovieDataByMovieIdAndEpisodeIndex(folderId, idOf(i, 0), 4));
        break;
    case 5:
        // Type 5 entries carry two ids, the movie at position 0 and the episode at position 1. The
        // other file types pass 0 for the episode, except type 4, whose movie id is the folder's.
        for (size_t i = 0; i < n; ++i)
            movieListData.push_back(p_getLocalMovieDataByMovieIdAndEpisodeIndex(idOf(i, 0), idOf(i, 1), 5));
        break;
    case 6:
    case 7:
    case 8:
    case 1:
        for (size_t i = 0; i < n; ++i) {
            auto movie = p_getLocalMovieDataByMovieIdAndEpisodeIndex(idOf(i, 0), 0, t);
            movie->fileCid = cidOf(i);
            movieListData.push_back(movie);
        }
        break;
    case 9:
        // Rebuilt on each load, otherwise entries from earlier loads would pile up and be sent for
        // deletion again.
        odvTransSubtitleArray->clear();
        for (size_t i = 0; i < n; ++i) {
            auto movie = p_getLocalMovieDataByMovieIdAndEpisodeIndex(idOf(i, 0), 0, 9);
            movie->fileCid = cidOf(i);
            const std::string name =
                cv_protoCallGet(Selector("getLocalMovieInfo:"), Value(Array{Value(9), Value(movie->movieId), Value(0)}))
                    .at(1)
                    .stringValue();
            // Subtitles among the type 9 transfers get no cell. They are held in
            // odvTransSubtitleArray, where the deletion code finds them by name or removes them
            // together with a folder of id -1.
            if (p_isTheFileNameASubtitle(name)) odvTransSubtitleArray->push_back(movie);
            else movieListData.push_back(movie);
        }
        break;
    case 2:
        if (n == 0) break;
        // On the root screen all subtitle files are gathered under one folder entry with id -1:
        // five files give one cell with the count 5. Inside that folder each file has its own
        // entry.
        if (folderId == kRootFolderId) {
            auto folder = p_getLocalFolderDataById(-1, 2);
            folder->name = "字幕文件夹";
            folder->movieNumber = static_cast<int32_t>(n);
            movieListData.push_back(folder);
        } else {
            for (size_t i = 0; i < n; ++i)
                movieListData.push_back(p_getLocalMovieDataByMovieIdAndEpisodeIndex(idOf(i, 0), 0, 2));
        }
        break;
    case 0:
        if (n == 0) break;
        // Reached only when the list has entries, so an empty list does not count as use of the
        // transfer.
        ReportManager::sharedInstance()->reportAction(Value("use_usb"), Value("usb_transfer_used"));
        for (size_t i = 0; i < n; ++i) {
            // Position 1 of an entry tells a folder from a single file. Only the file carries a
            // cid at position 2.
            if (list.at(i).at(1).boolValue()) {
                movieListData.push_back(p_getLocalFolderDataById(idOf(i, 0), 0));
            } else {
                auto movie = p_getLocalMovieDataByMovieIdAndEpisodeIndex(idOf(i, 0), 0, 0);
                movie->fileCid = cidOf(i);
                movieListData.push_back(movie);
            }
        }
        break;
    default: break;
    }
}

// Built on first use and kept until p_reloadTableView finds entries and drops it. A nib that fails
// to load leaves the cache empty, so the next call tries again and callers must accept null.
const std::shared_ptr<platform::View> &LocalViewController::noFileView() {
    if (!noFileViewCache) {
        noFileViewCache = viewWithNib("localNoFile", self());
        if (noFileViewCache && isViewLoaded()) {
            const platform::Rect b = view()->bounds();
            const platform::Rect f = noFileViewCache->frame();
            // Centred in the screen's bounds: a view 200 wide on a screen 320 wide starts at x 60.
            noFileViewCache->setFrame({b.x() + (b.width() - f.width()) / 2, b.y() + (b.height() - f.height()) / 2,
                                       f.width(), f.height()});
        }
    }
    return noFileViewCache;
}

void LocalViewController::p_reloadTableView() {
    // Both branches reload the grid and end at the storage figures. The empty one also leaves edit
    // mode, as there is nothing left to select.
    if (movieListData.empty()) {
        if (editGridViewLabel) editGridViewLabel->setTextColor(platform::Color::grayColor());
        // The empty view belongs to the root screen. An empty sub-folder shows just its empty grid
        // and keeps its edit button as it was.
        if (folderId == kRootFolderId && isViewLoaded()) {
            if (const auto &empty = noFileView()) view()->addSubview(empty);
            if (editButton) editButton->setHidden(true);
        }
        if (localMovieGridView) localMovieGridView->reloadData();
        setEditing(false, true);
    } else {
        if (editButton) editButton->setHidden(false);
        if (noFileViewCache) noFileViewCache->removeFromSuperview();
        // Dropped as well as removed, so the next time the list is empty the view is built afresh
        // and centred for the bounds of that moment.
        noFileViewCache.reset();
        if (editGridViewLabel) editGridViewLabel->setTextColor(platform::Color::blackColor());
        if (localMovieGridView) {
            localMovieGridView->reloadData();
            // Up to 12 entries leave the grid fixed; from 13 on it can be scrolled.
            localMovieGridView->setScrollEnabled(movieListData.size() >= 13);
        }
        // The poll stops itself while this flag is set, so it has to be cleared for updates to
        // resume after playback.
        playingVideoFromLocal = false;
        // The item last played is brought back into view once, and -1 then means there is none.
        // The integer division turns the item's index into its row.
        if (currentPlayingCellIndex != -1 && currentPlayingCellIndex < static_cast<int32_t>(movieListData.size())) {
            if (localMovieGridView && currentPlayingCellIndex >= 0)
                localMovieGridView->scrollToRow_atScrollPosition_animated(currentPlayingCellIndex / kColumns,
                                                                         platform::TableViewScrollPosition::Middle, false);
            currentPlayingCellIndex = -1;
        }
        // Marks taken into the background come back when the list is the same.
        if (movieListData.size() == movieListDataBeforeEnterBack.size()) {
            for (size_t i = 0; i < movieListData.size(); ++i) {
                const auto &now = movieListData[i];
                const auto &kept = movieListDataBeforeEnterBack[i];
                auto nameOf = [](const std::shared_ptr<LocalData> &d) -> std::string {
                    if (auto f = std::dynamic_pointer_cast<LocalFolderData>(d)) return f->load(), f->name;
                    if (auto m = std::dynamic_pointer_cast<LocalMovieData>(d)) return m->load(), m->name;
                    return std::string();
                };
                if (nameOf(now) == nameOf(kept)) now->bDeletedMark = kept->bDeletedMark;
            }
        }
        // Emptied whether or not anything matched, so that marks from one spell in the background
        // are not applied to a later reload.
        movieListDataBeforeEnterBack.clear();
    }
    p_showDeviceCapacity();
}

void LocalViewController::p_showDeviceCapacity() {
    const uint64_t remain = static_cast<uint64_t>(cv_protoCallGet(Selector("getRemainSpaceSize:")).intValue());
    const uint64_t total = static_cast<uint64_t>(cv_protoCallGet(Selector("getTotalSpaceSize:")).intValue());
    const uint64_t local = static_cast<uint64_t>(cv_protoCallGet(Selector("getLocalTaskTotalSize:")).intValue());
    // Compared before subtracting: the unsigned figures never wrap.
    uint64_t shownRemain = remain, used = 0, other = 0;
    // With total 100, remaining 30 and local 20, used is 70 and other is 50. If the figures
    // contradict each other, such as 120 remaining of 100, the device is shown as full: used 100,
    // remaining 0 and other 80.
    if (total >= remain && total - remain >= local) {
        used = total - remain;
        other = total - remain - local;
    } else {
        other = total >= local ? total - local : 0;
        used = total;
        shownRemain = 0;
    }
    if (totalSpaceLabel) totalSpaceLabel->setText(localListSize(total));
    if (leftSpaceLabel) leftSpaceLabel->setText(platform::format("剩余空间: %@", {Value(localListSize(shownRemain))}));
    if (otherAppSpaceLabel) otherAppSpaceLabel->setText(platform::format("其他程序: %@", {Value(localListSize(other))}));
    if (lumoAppSpaceLabel) lumoAppSpaceLabel->setText(platform::format("本地影片: %@", {Value(localListSize(local))}));
    // The two values are fractions measured from the same start: 50 and 70 of 100 give 0.5 and
    // 0.7, and the stretch between them is the share of local films. A total of zero leaves the
    // bar as it was instead of dividing by zero.
    if (total != 0 && twoProgressView)
        twoProgressView->setProgress(static_cast<float>(static_cast<double>(other) / static_cast<double>(total)),
                                     std::min(1.0f, static_cast<float>(static_cast<double>(used) / static_cast<double>(total))));
}

// ---- polling -----------------------------------------------------------------------------------

void LocalViewController::cancelDownloadProgressUpdate() {
    // Resetting the pointer after invalidate() makes a repeated call harmless. Several paths
    // cancel without knowing whether a timer is pending.
    if (updateTimer) updateTimer->invalidate();
    updateTimer.reset();
}

void LocalViewController::updateDownloadProgressRepeatly() {
    // The poll runs as a chain of one-shot timers, and each pass decides whether to schedule the
    // next. Returning here breaks the chain; whoever clears one of these flags has to call this
    // method again to restart it.
    if (playerIsPlaying() || playingVideoFromLocal || viewDisappeared || isDeletingCellItem) {
        cancelDownloadProgressUpdate();
        return;
    }
    const std::vector<int64_t> rows = p_tableIndexPathsForVisibleRows();
    // Without visible rows there is nothing to update, and this pass schedules no successor.
    if (rows.empty()) return;
    bool inProgress = false;
    const int64_t columns = kColumns;
    const int64_t count = static_cast<int64_t>(movieListData.size());
    for (int64_t row : rows) {
        for (int64_t c = 0; c < columns && !viewDisappeared && !playingVideoFromLocal; ++c) {
            const int64_t index = row * columns + c;
            // The last row may be only partly filled, and its empty places have no entry in the
            // list.
            if (index >= count) continue;
            const auto item = movieListData[static_cast<size_t>(index)];
            // The cell can be null. The view helpers then do nothing, while the item's own data is
            // still brought up to date.
            const platform::ViewPtr cell = localMovieGridView ? localMovieGridView->cellForRow_columns(row, c) : nullptr;
            const platform::ViewPtr face = localListFace(cell);
            if (auto folder = std::dynamic_pointer_cast<LocalFolderData>(item)) {
                folder->load();
                // A folder that has finished is not asked about again. For the others a fresh copy
                // is loaded and compared, and the cell is touched only when the status has
                // changed.
                if (folder->status != 3) {
                    auto fresh = p_getLocalFolderDataById(folder->folderId, folder->type);
                    fresh->load();
                    // A folder keeps the poll alive in states 0 and 1 only, whereas a file does so
                    // in every state but finished.
                    if (fresh->status == 0 || fresh->status == 1) inProgress = true;
                    if (fresh->status != folder->status) {
                        folder->status = fresh->status;
                        localListSetHidden(face, 1105, fresh->status != 1);
                    }
                }
                continue;
            }
            auto movie = std::dynamic_pointer_cast<LocalMovieData>(item);
            if (!movie) continue;
            movie->load();
            if (movie->type <= 2) {
                localListSetHidden(face, 116, true);
                break; // transferred files come last: the rest of the row is not polled
            }
            localListSetHidden(face, 116, true);
            localListSetHidden(face, 105, false);
            // The mask is made visible for every polled file, so a finished one is given height 0
            // further down instead of being hidden.
            localListSetHidden(face, 102, false);
            // A second object is loaded because movie holds the figures now on screen. Comparing
            // the two shows whether anything has moved.
            auto fresh = p_getLocalMovieDataByMovieIdAndEpisodeIndex(movie->movieId, movie->episodeId, movie->type);
            fresh->load();
            // The poll ends for a file once both the shown and the fresh status are 3. A download
            // that finishes now (1, then 3) gets one more pass, and paused or failed files go on
            // being watched because they may be resumed.
            if (movie->status != 3 || fresh->status != 3) inProgress = true;
            movie->status = fresh->status;
            const auto mask = face ? face->viewWithTag(102) : nullptr;
            const auto frame = face ? face->viewWithTag(112) : nullptr;
            const auto size = localListTagged<platform::Label>(face, 104);
            const auto status = localListTagged<platform::ImageView>(face, 105);
            const auto odv = localListTagged<platform::ImageView>(face, 116);
            auto resetMask = [&] {
                if (mask) mask->setFrame({13, 12, 126, 176});
            };
            // Figures and mask are redrawn only for a running download whose numbers have changed.
            // For other states the switches below set the mask.
            if (movie->status == 1 && (fresh->downloadSize != movie->downloadSize || fresh->totalSize != movie->totalSize)) {
                movie->downloadSize = fresh->downloadSize;
                movie->totalSize = fresh->totalSize;
                // The same rule as in the cell configuration: 60 of 80 MB with a frame 176 high
                // leaves (1 - 0.75) * 176 = 44. Zero is handled first to avoid dividing by it.
                const platform::CGFloat h =
                    movie->totalSize == 0
                        ? 0
                        : static_cast<platform::CGFloat>((1.0 - static_cast<double>(movie->downloadSize) /
                                                                    static_cast<double>(movie->totalSize)) *
                                                         (frame ? frame->frame().height() : 0));
                localListSetHeight(mask, h);
                if (size)
                    size->setText(movie->downloadSize < movie->totalSize
                                      ? platform::format("%@/%@", {Value(localListSize(movie->downloadSize)),
                                                                   Value(localListSize(movie->totalSize))})
                                      : localListSize(movie->downloadSize));
            }
            if (movie->type == 9) {
                // Type 9 shows its state in picture 116 with the usual status picture hidden. The
                // finished case swaps the two back.
                if (odv) odv->setHidden(false);
                if (status) status->setHidden(true);
                switch (movie->status) {
                case 3:
                    if (odv) odv->setHidden(true);
                    if (status) status->setHidden(false), status->setImage(itemFinishedImage);
                    localListSetHeight(mask, 0);
                    if (size) size->setText(localListSize(movie->totalSize));
                    break;
                // The height set above stands; resetting the mask here would cover the poster
                // again on each pass.
                case 1:
                    if (odv) odv->setImage(cv_imageNamed("local_odv_transfering"));
                    break;
                case 0:
                case 2:
                    if (odv) odv->setImage(cv_imageNamed("local_odv_transfer_waiting"));
                    resetMask();
                    break;
                case 4:
                case 5:
                    if (odv) odv->setImage(cv_imageNamed("local_odv_transfer_failed"));
                    resetMask();
                    break;
                default: break;
                }
            } else {
                if (odv) odv->setHidden(true);
                if (status) status->setHidden(false);
                switch (movie->status) {
                case 0:
                    if (status) status->setImage(itemWaitingImage);
                    resetMask();
                    break;
                case 1:
                    if (status) status->setImage(itemDownloadingImage);
                    break;
                case 2:
                    if (status) status->setImage(itemPauseImage);
                    resetMask();
                    break;
                case 3:
                    if (status) status->setImage(itemFinishedImage);
                    localListSetHeight(mask, 0);
                    if (size) size->setText(localListSize(movie->totalSize));
                    break;
                // Any status outside 0 to 3 counts as failed for these types, while type 9 names 4
                // and 5 and leaves an unknown value alone.
                default:
                    if (status) status->setImage(itemFailedImage);
                    resetMask();
                    break;
                }
            }
        }
    }
    // The old timer is cancelled before a new one is made. This method is also called from
    // scrolling, deletion and playback, and without the cancel two chains could run side by side.
    cancelDownloadProgressUpdate();
    if (inProgress && !playingVideoFromLocal && !viewDisappeared)
        updateTimer = platform::Timer::scheduled(kPollInterval, self(), Selector("updateDownloadProgressRepeatly"),
                                                 Value(), false);
}

// Polling pauses while the grid moves and the visible rows keep changing. The three handlers below
// start it again when the movement ends.
void LocalViewController::gridViewDidScroll(platform::TableView &) { cancelDownloadProgressUpdate(); }

void LocalViewController::gridViewDidEndScrollingAnimation(platform::TableView &) {
    platform::performAfterDelay(self(), Selector("updateDownloadProgressRepeatly"), Value(), 0.2);
}

void LocalViewController::gridViewDidEndDecelerating(platform::TableView &) {
    platform::performAfterDelay(self(), Selector("updateDownloadProgressRepeatly"), Value(), 0.3);
}

void LocalViewController::gridViewDidEndDragging_willDecelerate(platform::TableView &, bool decelerate) {
    // When the grid goes on gliding after the finger lifts, gridViewDidEndDecelerating restarts
    // the poll instead.
    if (!decelerate) platform::performAfterDelay(self(), Selector("updateDownloadProgressRepeatly"), Value(), 0.3);
}

// ---- after playback ----------------------------------------------------------------------------

void LocalViewController::onPlayVideoEnd(const Value &) { p_updateCellAfterPlaying(); }

void LocalViewController::p_updateCellAfterPlaying() {
    // Cleared before the poll is called at the end, which would otherwise return at once.
    if (isViewLoaded() && playingVideoFromLocal) playingVideoFromLocal = false;
    const std::vector<int64_t> rows = p_tableIndexPathsForVisibleRows();
    // Seen marks are read again only when an item of this list was recorded as playing. All files
    // in the visible rows are checked, not just that one.
    if (currentPlayingCellIndex >= 0 && currentPlayingCellIndex < static_cast<int32_t>(movieListData.size()) &&
        !rows.empty()) {
        for (int64_t row : rows)
            for (int64_t c = 0; c < kColumns; ++c) {
                auto movie = std::dynamic_pointer_cast<LocalMovieData>(itemAt(row * kColumns + c));
                if (!movie) continue;
                movie->seen = movie->isWatchedMovie();
                auto cell = localMovieGridView ? localMovieGridView->cellForRow_columns(row, c) : nullptr;
                localListSetHidden(localListFace(cell), 110, !movie->seen);
            }
    }
    // Forgotten on every path, so the next reload does not scroll to an item that has already been
    // dealt with.
    currentPlayingCellIndex = -1;
    updateDownloadProgressRepeatly();
}

// ---- edit mode ---------------------------------------------------------------------------------

void LocalViewController::setEditing(bool editing, bool) {
    // The selection list is not touched here. Callers pair this with updateDeleteButtons, which
    // empties it; calling one without the other would leave marks and selection out of step.
    editing_ = editing;
    if (!movieListData.empty() && localMovieGridView) {
        for (int64_t row : p_tableIndexPathsForVisibleRows())
            for (int64_t c = 0; c < kColumns; ++c) {
                auto cell = std::dynamic_pointer_cast<LocalGridViewCell>(localMovieGridView->cellForRow_columns(row, c));
                if (!cell) continue;
                // Both faces are updated, including the hidden one. Every mark becomes the
                // unselected picture, in agreement with the marks cleared at the end.
                for (int64_t faceTag : {LocalGridViewCell::kFolderFaceTag, LocalGridViewCell::kFileFaceTag}) {
                    auto face = cell->viewWithTag(faceTag);
                    if (auto mark = localListTagged<platform::ImageView>(face, 206)) {
                        mark->setHidden(!editing);
                        mark->setImage(deleteUnselectedImage);
                    }
                    // Brings back the title buttons, since the folder configuration hides the
                    // button of a marked item.
                    localListSetHidden(face, faceTag == LocalGridViewCell::kFolderFaceTag ? 1115 : 115, false);
                }
                if (!editing) cell->editing = false;
            }
    }
    // Covers the items outside the visible rows too, and runs even when there is no grid yet.
    for (const auto &item : movieListData) item->bDeletedMark = false;
}

void LocalViewController::handleLongPress(const Value &recognizer) {
    auto r = recognizer.objectAs<platform::GestureRecognizer>();
    // A recogniser reports several states during one press. Acting on Began alone switches to edit
    // mode once, while the finger is still down.
    if (!r || r->state() != platform::GestureState::Began || editing_) return;
    setEditing(true, true);
    updateDeleteButtons(editing_);
}

void LocalViewController::updateDeleteButtons(bool editing) {
    // The selection starts empty each time the mode changes, which is what makes the fixed "0" in
    // the delete title below correct.
    currentSelectedCellIndexsArray.clear();
    auto title = [](const std::shared_ptr<platform::Button> &b, const std::string &t) {
        if (!b) return;
        // The title is set for both button states, so the old text does not flash up while the
        // button is held down.
        b->setTitle(t, platform::kControlStateNormal);
        b->setTitle(t, platform::kControlStateHighlighted);
    };
    if (!editing) {
        if (deleteButton) deleteButton->setHidden(true);
        if (clearButton) clearButton->setHidden(true);
        title(editButton, "编辑");
    } else {
        if (deleteButton) deleteButton->setHidden(false);
        title(deleteButton, "删除(0)");
        if (clearButton) clearButton->setHidden(false);
        title(editButton, "完成");
    }
}

void LocalViewController::updateDeleteButtonTitle() {
    if (!deleteButton) return;
    const std::string t = platform::format("删除(%d)", {Value(static_cast<int64_t>(currentSelectedCellIndexsArray.size()))});
    deleteButton->setTitle(t, platform::kControlStateNormal);
    deleteButton->setTitle(t, platform::kControlStateHighlighted);
}

// The one place that adds to or removes from the selection. The cell may be null for an item out
// of sight; its index is still recorded.
void LocalViewController::updateDeleteSelcetImage(bool marked, const platform::ViewPtr &cell, int64_t index) {
    if (auto mark = localListTagged<platform::ImageView>(localListFace(cell), 206)) {
        mark->setHidden(!editing_);
        mark->setImage(marked ? deleteSelectedImage : deleteUnselectedImage);
    }
    const uint64_t i = static_cast<uint64_t>(index);
    auto at = std::find(currentSelectedCellIndexsArray.begin(), currentSelectedCellIndexsArray.end(), i);
    // An index is added only if absent and removed only if present. Repeated calls with the same
    // mark therefore leave neither duplicates nor a wrong count in the title.
    if (marked && at == currentSelectedCellIndexsArray.end()) {
        currentSelectedCellIndexsArray.push_back(i);
        updateDeleteButtonTitle();
    } else if (!marked && at != currentSelectedCellIndexsArray.end()) {
        currentSelectedCellIndexsArray.erase(at);
        updateDeleteButtonTitle();
    }
}

void LocalViewController::changeAllElementsDeleteMark(bool flip) {
    for (size_t i = 0; i < movieListData.size(); ++i) {
        const auto &item = movieListData[i];
        // Without flip every item ends up marked; with flip each mark is inverted. Starting with
        // one of four items marked, the clear button marks all four, and cancelling its question
        // then inverts all four to unmarked.
        item->bDeletedMark = flip ? !item->bDeletedMark : true;
        const int64_t index = static_cast<int64_t>(i);
        auto cell = localMovieGridView ? localMovieGridView->cellForRow_columns(index / kColumns, index % kColumns)
                                       : nullptr;
        updateDeleteSelcetImage(item->bDeletedMark, cell, index);
    }
}

void LocalViewController::clearButtonClicked(const Value &) {
    ReportManager::sharedInstance()->reportClick(5, Value(Array{Value("local_file_list")}), Value(""),
                                                 Value("clear_button"));
    // The click is reported even if nothing follows. The question is asked only in edit mode and
    // with items in the list.
    if (movieListData.empty() || !editing_) return;
    changeAllElementsDeleteMark(false);
    // Everything is marked before the question, so the user sees what would go. The answer arrives
    // in alertView_clickedButtonAtIndex, where button 0 is cancel.
    CVCommonKits::MessageBox(CVText("清空后无法恢复，你确定要清空吗？"), CVText(), 2013, self(),
                             CVButtons(std::vector<std::string>{"取消", "确定"}));
}

void LocalViewController::alertView_clickedButtonAtIndex(platform::AlertView &, int64_t index) {
    // Deletion is queued instead of called directly, so the alert's callback can return before
    // deleteSelectedCells starts its nested run-loop passes.
    if (index == 0) changeAllElementsDeleteMark(true);
    else platform::performOnMainThread(self(), Selector("clearCell"), Value(), false);
}

void LocalViewController::clearCell() { deleteSelectedCells(Value()); }

// ---- deletion ----------------------------------------------------------------------------------

bool LocalViewController::findODVSubtitleFileByfileName(const std::string &name) const {
    // The name is asked from the store for each entry rather than taken from the object, and must
    // match exactly.
    for (const auto &m : *odvTransSubtitleArray)
        if (m->type == 9 &&
            cv_protoCallGet(Selector("getLocalMovieInfo:"), Value(Array{Value(9), Value(m->movieId), Value(0)}))
                    .at(1)
                    .stringValue() == name)
            return true;
    return false;
}

int32_t LocalViewController::findODVSubtitleNodeIDByfileName(const std::string &name) const {
    for (const auto &m : *odvTransSubtitleArray)
        if (m->type == 9 &&
            cv_protoCallGet(Selector("getLocalMovieInfo:"), Value(Array{Value(9), Value(m->movieId), Value(0)}))
                    .at(1)
                    .stringValue() == name)
            return m->movieId;
    // Zero means no match. deleteSelectedCells asks findODVSubtitleFileByfileName first, so it
    // does not use this value as an id.
    return 0;
}

void LocalViewController::findODVSubtitleFileAndDelete() const {
    for (const auto &m : *odvTransSubtitleArray)
        if (m->type == 9)
            cv_protoCallReq(Selector("removeLocalMovie:"), Value(Array{Value(9), Value(m->movieId), Value(0)}));
}

void LocalViewController::deleteSelectedCells(const Value &) {
    // The wait further down keeps handling touches, so a second tap on delete can arrive while the
    // first is still at work. The flag turns it away.
    if (isSelectedCellsDeleting) return;
    isSelectedCellsDeleting = true;
    cancelDownloadProgressUpdate();
    auto root = rootController();
    if (root) cv_showLoadingView(root->view().get());
    // Sorted upwards so that taking from the back handles the highest index first. movieListData
    // stays complete during the loop, so the indexes go on pointing at the right items.
    std::sort(currentSelectedCellIndexsArray.begin(), currentSelectedCellIndexsArray.end());
    // A copy, because the completions remove entries from the live selection one by one, and the
    // indexes are needed again afterwards to shorten the list.
    const std::vector<uint64_t> kept = currentSelectedCellIndexsArray;
    // The shared pointer goes into the queued blocks and keeps the screen alive until the last of
    // them has run.
    auto me = self();
    while (!currentSelectedCellIndexsArray.empty()) {
        // Set before the work is queued, since the completion clears it and the wait below depends
        // on it. It also holds back the poll and the refresh on return to the foreground.
        isDeletingCellItem = true;
        const uint64_t index = currentSelectedCellIndexsArray.back();
        const std::shared_ptr<LocalData> item = itemAt(static_cast<int64_t>(index));
        platform::NotificationCenter::defaultCenter().post("adtban");
        // The requests are worked out here, on the main thread, where the
        // lists live; the worker only sends them.
        std::vector<std::pair<Selector, Value>> requests;
        if (auto folder = std::dynamic_pointer_cast<LocalFolderData>(item)) {
            if (folder->type == 3) {
                requests.emplace_back(Selector("removeLocalCVFolder:"), Value(folder->folderId));
            } else if (folder->folderId == -1) {
                requests.emplace_back(Selector("removeLocalTransferFolder:"), Value(Array{Value(folder->type), Value(-1)}));
                // The type 9 subtitles held aside are removed along with the id -1 folder, as they
                // have no cell through which they could be selected.
                for (const auto &m : *odvTransSubtitleArray)
                    if (m->type == 9)
                        requests.emplace_back(Selector("removeLocalMovie:"),
                                              Value(Array{Value(9), Value(m->movieId), Value(0)}));
            } else {
                requests.emplace_back(Selector("removeLocalTransferFolder:"),
                                      Value(Array{Value(folder->type), Value(folder->folderId)}));
            }
        } else if (auto movie = std::dynamic_pointer_cast<LocalMovieData>(item)) {
            // A file that shares its name with a held-aside subtitle is redirected to that entry:
            // id and type are replaced before the requests are built, so they address the type 9
            // item.
            if (findODVSubtitleFileByfileName(movie->name)) {
                movie->movieId = findODVSubtitleNodeIDByfileName(movie->name);
                movie->type = 9;
            }
            // A type 9 item with a name needs two requests, the one by name ahead of the one by
            // id. Other items send just the second.
            if (movie->type == 9 && !movie->name.empty())
                requests.emplace_back(Selector("removeODVMovie:"), Value(Array{Value(movie->name)}));
            requests.emplace_back(Selector("removeLocalMovie:"),
                                  Value(Array{Value(movie->type), Value(movie->movieId), Value(movie->episodeId)}));
        }
        // Selector and argument pairs are copied into the block, so the worker does not touch the
        // lists. An item that yields no requests still passes through here; otherwise the flag
        // would stay set and the wait would not end.
        platform::dispatchAsync(platform::DispatchPriority::Default, [me, requests] {
            for (const auto &[sel, arg] : requests) cv_protoCallReq(sel, arg);
            platform::dispatchMain([me] {
                platform::NotificationCenter::defaultCenter().post("adtean");
                me->isDeletingCellItem = false;
                // The emptiness test is needed because the main loop runs in the meantime, and
                // updateDeleteButtons may have cleared the selection.
                if (!me->currentSelectedCellIndexsArray.empty()) me->currentSelectedCellIndexsArray.pop_back();
            });
        });
        // The main thread keeps serving its loop (queue, timers, touches)
        // until this item's removal has come back.
        while (isDeletingCellItem) platform::RunLoop::main().runNestedPass();
    }
    // Erased from the highest index down. With 1 and 4 selected, removing 1 first would shift the
    // item at 4 to 3 and the wrong one would go. The bound is tested because the list may have
    // become shorter during the wait.
    for (auto it = kept.rbegin(); it != kept.rend(); ++it)
        if (*it < movieListData.size()) movieListData.erase(movieListData.begin() + static_cast<std::ptrdiff_t>(*it));
    if (root) cv_hideLoadingView(root->view().get());
    // Selection, edit mode and marks are reset before the reload, so the grid is drawn from clean
    // state. The reload also brings up the empty view if nothing is left.
    updateDeleteButtons(false);
    isSelectedCellsDeleting = false;
    setEditing(false, false);
    p_reloadTableView();
    updateDownloadProgressRepeatly();
}

// ---- posters -----------------------------------------------------------------------------------

const std::string &LocalViewController::getHomePath() {
    // Looked up on the first call and kept for the life of the process, which is why a reference
    // can be returned.
    static const std::string library = platform::AppFolders::library();
    return library;
}

std::string LocalViewController::p_getPosterPath(const std::string &path, int32_t movieId) {
    const std::string library = getHomePath();
    // The parent of the library folder. Candidates built from a stored path are joined to it.
    const std::string home = platform::deletingLastPathComponent(library);
    const std::string cacheFolder = platform::format("%@/Caches/tmp/movie/%d/pic", {Value(library), Value(movieId)});
    // Without a stored path only the cache folder named after the id can be tried, with the
    // ordinary poster ahead of the detail one.
    if (path.empty()) {
        for (const char *name : {"poster.jpg", "poster_detail.jpg"}) {
            const std::string p = cacheFolder + "/" + name;
            if (localListFileExists(p)) return p;
        }
        return std::string();
    }
    if (localListFileExists(path)) return path;
    static const std::string kMark = "Library/Caches/tmp";
    // A stored absolute path stops working when the application's container moves. The part from
    // the mark onwards is still good and is joined to the present home; a path without the mark
    // cannot be rebased and gives an empty result.
    const size_t at = path.find(kMark);
    if (at == std::string::npos) return std::string();
    const std::string rest = path.substr(at);
    const std::string folder = platform::deletingLastPathComponent(rest);
    const std::string ext = platform::pathExtension(path);
    const std::string titleFolder = platform::format("%@/movie/%d/pic", {Value(kMark), Value(movieId)});
    // For ".../Library/Caches/tmp/movie/7/pic/a.png" this tries a.png, poster.png and
    // poster_detail.png in that folder under the present home, then the folder built from movieId
    // with the detail poster first. The first existing file wins, and the extension of the stored
    // path is kept throughout.
    for (const std::string &p :
         {home + "/" + rest, home + "/" + folder + "/poster." + ext, home + "/" + folder + "/poster_detail." + ext,
          home + "/" + titleFolder + "/poster_detail." + ext, home + "/" + titleFolder + "/poster." + ext})
        if (localListFileExists(p)) return p;
    return std::string();
}

std::string LocalViewController::p_getPosterPath(const std::string &path, int32_t movieId, int32_t type) {
    // The folder tried for an empty path is chosen by the id alone and takes no account of the
    // type. These types skip it and get no poster path.
    if (path.empty() && (type == 0 || type == 1 || type == 2 || type == 6 || type == 7 || type == 9))
        return std::string();
    return p_getPosterPath(path, movieId);
}

// ---- the long-title bubble ---------------------------------------------------------------------

void LocalViewController::showFullMovieTitle(const Value &sender) {
    if (editing_) return;
    // One bubble at a time: the previous one is dismissed before its pointer is dropped, even if
    // no new one can be opened below.
    if (longTextViewController) longTextViewController->dismissLongTextViewController();
    longTextViewController.reset();
    auto cell = getCellBySubview(sender.objectAs<platform::View>());
    if (!cell || !localMovieGridView) return;
    const bool folder = cell->tag() == LocalGridViewCell::kFolderCellTag;
    auto face = localListFace(cell);
    auto label = localListTagged<platform::Label>(face, folder ? 1103 : 103);
    // Shows the hint as selected while the bubble is open. The next configuration of the cell puts
    // the normal picture back.
    if (auto hint = localListTagged<platform::ImageView>(face, folder ? 1109 : 109))
        hint->setImage(cv_imageNamed("local_folder_wnd_title_select.png"));
    if (!label) return;
    longTextViewController = std::make_shared<LongTextViewController>();
    longTextViewController->setTitle(label->text());
    longTextViewController->parentView = cell;
    longTextViewController->showView_targetView(localMovieGridView, label);
}

// ---- sub-folder screens ------------------------------------------------------------------------

void LocalViewController::popoverControllerDidDismissPopover(platform::PopoverController &) {
    longTextPopoverViewController.reset();
}

void LocalViewController::clearupSubLocalViewController() {
    // First down to the last sub-screen, then back up, closing each on the way. From A with B and
    // C below it, C is closed before B, and A itself is left open.
    std::shared_ptr<LocalViewController> deepest = self();
    while (deepest->subLocalViewController) deepest = deepest->subLocalViewController;
    for (std::shared_ptr<LocalViewController> s = deepest; s && s.get() != this;) {
        // The parent is fetched before the clean-up, which already detaches this screen from it. A
        // parent that no longer exists ends the loop.
        auto parent = s->myParentViewController.lock();
        s->clearupViewController();
        if (parent) parent->subLocalViewController.reset();
        s = parent;
    }
}

void LocalViewController::clearupViewController() {
    // Delayed calls such as doRefresh and the restarts of the poll are withdrawn along with the
    // timer, so none of them reaches a screen that has been closed.
    platform::cancelPreviousPerformRequests(this);
    cancelDownloadProgressUpdate();
    // Which message is sent depends on the folder left. Type 0 uses leaveTransferFolder:, except
    // for id -1, which sends nothing; every other type reports its folder id. The root screen
    // sends neither.
    if (folderType == 0 && folderId != kRootFolderId && folderId != -1)
        cv_protoCallReq(Selector("leaveTransferFolder:"), Value(Array{Value(0)}));
    else if (folderType != 0 && folderId != kRootFolderId)
        cv_protoCallReq(Selector("returnFromLocalFolder:"), Value(folderId));
    if (auto parent = myParentViewController.lock()) parent->subLocalViewController.reset();
}

void LocalViewController::backButton_(const Value &) {
    if (!backButton || backButton->isHidden()) return;
    ReportManager::sharedInstance()->reportClick(5, Value(Array{Value("local_folder_file_list")}), Value(""),
                                                 Value("back_button"));
    // The clean-up runs while the screen is still in place, before the navigation controller lets
    // go of it.
    clearupViewController();
    updateDeleteButtons(editing_);
    if (auto nav = navigationController()) nav->popViewControllerAnimated(true);
}

// ---- keep-alive player -------------------------------------------------------------------------

void LocalViewController::setAudioSession() {
    platform::AudioSessionInitialize();
    // A result of 0 means the category was accepted, and only then is the session activated. The
    // playback category is the one that lets sound go on in the background.
    if (platform::AudioSessionSetProperty(platform::kAudioSessionProperty_AudioCategory,
                                          platform::kAudioSessionCategory_MediaPlayback) == 0)
        platform::AudioSessionSetActive(true);
}

void LocalViewController::initPlayer() {
    const std::string path = platform::Bundle::main().pathForResource("backgroundMusic", "aac");
    if (!path.empty()) {
        musicPlayer = platform::AudioPlayer::initWithContentsOfURL("file://" + path, nullptr);
        // A negative loop count repeats the sound until it is stopped. Nothing is played yet; that
        // happens in onAppStateChanged.
        if (musicPlayer) musicPlayer->setNumberOfLoops(-1);
    }
    // The check timer starts with the player.
    validatePlayerTimer();
}

void LocalViewController::validatePlayerTimer() {
    // Any earlier timer is stopped first, because a repeating one would go on firing next to the
    // new one.
    invalidatePlayerTimer();
    playerTimer = platform::Timer::scheduled(1.0, self(), Selector("startListenPlayer"), Value(), true);
}

void LocalViewController::invalidatePlayerTimer() {
    if (playerTimer) playerTimer->invalidate();
    playerTimer.reset();
}

void LocalViewController::startListenPlayer() {
    const int64_t running = cv_protoCallGet(Selector("getWaitingRuningTaskNumber:")).intValue();
    // Once no task is waiting or running, or the network status is 2, the player has no further
    // purpose. It is paused and the timer ends itself; onAppStateChanged starts both again.
    if (running == 0 || networkStatus() == 2) {
        if (musicPlayer) musicPlayer->pause();
        invalidatePlayerTimer();
    }
}

// ---- events ------------------------------------------------------------------------------------

void LocalViewController::onAppStateChanged(const Value &state) {
    // Read anew at each change of state, so a changed setting takes effect the next time the
    // application changes state.
    isBgDownloadEnabled = cv_protoCallReq(Selector("reqIsBgDownloadEnabled")).intValue() != 0;
    const int64_t s = state.intValue();
    // Without background downloading the tasks are paused in state 3 and resumed in state 0, the
    // latter only if the network status is 0 or 1. The player is not involved.
    if (!isBgDownloadEnabled) {
        if (s == 0) {
            const int net = networkStatus();
            if (net == 1 || net == 0) cv_protoCallReq(Selector("resumeAllTasks:"));
        } else if (s == 3) {
            cv_protoCallReq(Selector("pauseAllTasks:"));
        }
        return;
    }
    if (s == 0) {
        if (musicPlayer) musicPlayer->pause();
        invalidatePlayerTimer();
    } else if (s == 3) {
        // The player is not started over a film that is playing, nor a second time if it is
        // already running.
        if (musicPlayer && !playerIsPlaying() && !musicPlayer->isPlaying()) {
            musicPlayer->play();
            // Played without sound: what counts is that audio is running, not that it is heard.
            // The check timer started next pauses it when the tasks are done.
            musicPlayer->setVolume(0);
            validatePlayerTimer();
        }
        if (networkStatus() == 2) cv_protoCallReq(Selector("pauseAllTasks:"));
    }
}

void LocalViewController::onNetworkChanged(const Value &info) {
    const int64_t status = info.at(0).intValue();
    if (!noNetImageView) return;
    // Only statuses 0 and 1 change the picture; with any other value it stays as it is.
    if (status == 0) noNetImageView->setHidden(false);
    else if (status == 1) noNetImageView->setHidden(true);
}

void LocalViewController::rspViewWillAppearInAppNotification(const platform::Notification &n) {
    auto nav = navigationController();
    // The notification can come from any navigation controller, so those from others are ignored.
    if (!nav || n.object != std::static_pointer_cast<platform::Object>(nav)) return;
    // Has to be cleared before refresh(), which returns at once while it is set.
    viewDisappeared = false;
    if (isViewLoaded()) {
        setEditing(false, false);
        updateDeleteButtons(editing_);
        refresh();
    }
    ReportManager::sharedInstance()->reportPV(5, Value(Array{Value("local_file_list")}), Value());
}

void LocalViewController::rspViewDidDisappearInAppNotification(const platform::Notification &n) {
    auto nav = navigationController();
    if (!nav || n.object != std::static_pointer_cast<platform::Object>(nav)) return;
    // The view is asked for only if it is already loaded, as asking for it would otherwise load
    // it.
    const bool onWindow = nav->isViewLoaded() && nav->view()->window();
    // The screen counts as gone only if another one is on top or the navigation view has left its
    // window. Sub-screens are closed in either case.
    if (nav->topViewController().get() != this || !onWindow) {
        viewDisappeared = true;
        cancelDownloadProgressUpdate();
    }
    clearupSubLocalViewController();
}

void LocalViewController::rspChange3GNotification(const platform::Notification &) {
    if (isViewLoaded()) refresh();
}

void LocalViewController::rspIdleTimerStateSet() {
    auto app = AppDelegate::shared();
    if (auto ui = app ? app->objUILayer() : nullptr) ui->updateMovieBadgeNumberRepeatly();
}

void LocalViewController::applicationDidEnterBackground(const platform::Notification &) {
    cancelDownloadProgressUpdate();
    auto app = platform::Application::sharedApplication();
    if (app && app->applicationState() == platform::kApplicationStateBackground && localMovieGridView)
        localMovieGridView->setHidden(true);
    // The copy shares its items with the list, so their marks come along. refresh() empties the
    // list on return, and p_reloadTableView then takes the marks from here.
    movieListDataBeforeEnterBack = movieListData;
}

void LocalViewController::applicationWillEnterForeground(const platform::Notification &) {
    auto app = platform::Application::sharedApplication();
    const int state = app ? app->applicationState() : platform::kApplicationStateActive;
    // The two states call for different work: from inactive it is enough to resume the poll, while
    // from the background the grid is shown again and the whole list is reloaded.
    if (state == platform::kApplicationStateInactive) {
        if (!isDeletingCellItem)
            platform::performAfterDelay(self(), Selector("updateDownloadProgressRepeatly"), Value(), 0.1);
    } else if (state == platform::kApplicationStateBackground) {
        viewDisappeared = false;
        if (isViewLoaded()) {
            if (localMovieGridView) localMovieGridView->setHidden(false);
            // No refresh during a deletion, because the selection holds indexes into the list that
            // a refresh would empty and rebuild.
            if (view()->window() && !isDeletingCellItem) refresh();
        }
    }
}

void LocalViewController::didReceiveMemoryWarning() {
    platform::ViewController::didReceiveMemoryWarning();
    // The cache can be given up at any time: images on screen are held by their views, and the
    // others are read from disk again when a cell next needs them.
    posterCaches.clear();
}
