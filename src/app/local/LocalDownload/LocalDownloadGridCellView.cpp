/*
 * Draws one cell of the local downloads grid, either a folder or a single file, and passes taps on
 * delete and long presses on the name to the cell's delegate. A page hands an item to one of the
 * modifyHDCell functions, which pick the folder or file look by the item's class; both looks end
 * in stateLook, which sets the progress and task-state views. The looks read the item's fields
 * without loading it, so it must be loaded first. A poster cache owned by the caller is shared
 * between calls.
 */
#include "app/local/LocalDownload/LocalDownloadGridCellView.h"

#include <filesystem>

#include "app/local/LocalDownload/LocalDownloadData.h"
#include "framework/CV/CVCategories.h"
#include "framework/CV/CVProtoCenter.h"
#include "platform/foundation/environment.h"
#include "platform/foundation/strings.h"
#include "platform/ui/gesture.h"
#include "widgets/UIImage+CVUI.h"

PLATFORM_DEFINE_CLASS(LocalDownloadGridCellView, platform::View)

using platform::Array;
using platform::Color;
using platform::Selector;
using platform::Value;

namespace {

// Connects outlet and action names to members. The strings are lookup keys, so they must match the
// names used by the nib and by the selectors below, odd spellings included. The static local makes
// the body run once, however many cells are built.
void registerLocalDownloadCellClass() {
    static const bool once = [] {
        platform::Class &c = LocalDownloadGridCellView::staticClass();
        c.outlet("imgViewBackgroud", &LocalDownloadGridCellView::imgViewBackgroud);
        c.outlet("imgViewThumbnail", &LocalDownloadGridCellView::imgViewThumbnail);
        c.outlet("imgViewShadow", &LocalDownloadGridCellView::imgViewShadow);
        c.outlet("imgViewTaskState", &LocalDownloadGridCellView::imgViewTaskState);
        c.outlet("imgViewFileSizeShadow", &LocalDownloadGridCellView::imgViewFileSizeShadow);
        c.outlet("imgViewWifiFlag", &LocalDownloadGridCellView::imgViewWifiFlag);
        c.outlet("imgViewPlayRecord", &LocalDownloadGridCellView::imgViewPlayRecord);
        c.outlet("imgViewFolderNumBackgroud", &LocalDownloadGridCellView::imgViewFolderNumBackgroud);
        c.outlet("labFolderNum", &LocalDownloadGridCellView::labFolderNum);
        c.outlet("labFileName", &LocalDownloadGridCellView::labFileName);
        c.outlet("labFileSize", &LocalDownloadGridCellView::labFileSize);
        c.outlet("btnDelete", &LocalDownloadGridCellView::btnDelete);
        c.outlet("labDownloadSpeed", &LocalDownloadGridCellView::labDownloadSpeed);
        c.outlet("labLeftTime", &LocalDownloadGridCellView::labLeftTime);
        c.outlet("labProgress", &LocalDownloadGridCellView::labProgress);
        c.outlet("labTaskState", &LocalDownloadGridCellView::labTaskState);
        c.add("onLongPress:", &LocalDownloadGridCellView::onLongPress);
        c.add("onDelete:", &LocalDownloadGridCellView::onDelete);
        return true;
    }();
    (void)once;
}

// Outlets may be unconnected, so a null view is skipped; this lets one cell class serve layouts
// that lack some of the views.
template <class V> void cellHide(const std::shared_ptr<V> &v, bool hidden) {
    if (v) v->setHidden(hidden);
}

// The error_code overload keeps a file system error from throwing; such a path then counts as no
// file, and so does a directory.
bool cellIsFile(const std::string &path) {
    std::error_code ec;
    return !path.empty() && std::filesystem::is_regular_file(path, ec);
}

Color cellRgb(int r, int g, int b) { return Color::rgba(r / 255.0f, g / 255.0f, b / 255.0f, 1); }

} // namespace

LocalDownloadGridCellView::LocalDownloadGridCellView() { registerLocalDownloadCellClass(); }
LocalDownloadGridCellView::LocalDownloadGridCellView(const platform::Rect &frame) : platform::View(frame) {
    registerLocalDownloadCellClass();
}

// The wiring is done here and not in the constructor because shared_from_this needs a cell that is
// already owned by a shared_ptr.
void LocalDownloadGridCellView::awakeFromNib() {
    platform::View::awakeFromNib();
    auto me = std::static_pointer_cast<LocalDownloadGridCellView>(shared_from_this());
    if (imgViewTaskState) {
        const platform::Rect f = imgViewTaskState->frame();
        // The ring is one point larger than the state picture on each side: a picture at (10, 10)
        // sized 30 by 30 gives a ring at (9, 9) sized 32 by 32. The frame is in the picture's
        // parent's coordinates, so the two line up when the picture sits directly in the cell.
        progressView = std::make_shared<platform::ProgressRingView>(
            platform::Rect{f.origin.x - 1, f.origin.y - 1, f.size.width + 2, f.size.height + 2});
        progressView->setBackgroundColor(Color::clearColor());
        progressView->setFillColor(cellRgb(52, 173, 254));
        progressView->setStrokeColor(cellRgb(52, 173, 254));
        progressView->setBackgroundStrokeColor(Color::clearColor());
        progressView->setRadiusFraction(0);
        addSubview(progressView);
        progressView->setNeedsDisplay();
    }
    if (labFileName) {
        // A label ignores touches by default, as in UIKit, and the recogniser would then get none.
        labFileName->setUserInteractionEnabled(true);
        labFileName->addGestureRecognizer(
            std::make_shared<platform::LongPressGestureRecognizer>(me, Selector("onLongPress:")));
    }
    if (btnDelete) btnDelete->addTarget(me, Selector("onDelete:"), platform::kControlEventTouchUpInside);
}

// Reports index_, which only modifyHDCell_withIndex_withPosterCache updates; a page that relies on
// this index has to fill the cell through that function.
void LocalDownloadGridCellView::onDelete(const Value &) {
    platform::tell<LocalDownloadGridCellViewDelegate>(cellDelegate, Selector("deleteButtonDidPressed:"),
                                                      [&](LocalDownloadGridCellViewDelegate &d) {
                                                          d.deleteButtonDidPressed(index_);
                                                      });
}

void LocalDownloadGridCellView::onLongPress(const Value &recognizer) {
    // Sent on every callback of the recogniser (begin, move, end).
    auto r = recognizer.objectAs<platform::GestureRecognizer>();
    // Prefers the view the recogniser is attached to and falls back to the name label when the
    // argument holds no recogniser.
    platform::ViewPtr label = r ? r->view() : platform::ViewPtr(labFileName);
    auto me = std::static_pointer_cast<LocalDownloadGridCellView>(shared_from_this());
    platform::tell<LocalDownloadGridCellViewDelegate>(
        cellDelegate, Selector("didLongPressedOnLabel:withLabel:atCell:"),
        [&](LocalDownloadGridCellViewDelegate &d) { d.didLongPressedOnLabel_withLabel_atCell(index_, label, me); });
}

void LocalDownloadGridCellView::modifyHDCell_withIndex_withPosterCache(const std::shared_ptr<LocalDownloadData> &item,
                                                                      int32_t index, LocalPosterCache *cache) {
    index_ = index;
    modifyHDCell_withPosterCache(item, cache);
}

void LocalDownloadGridCellView::modifyHDCell_withPosterCache(const std::shared_ptr<LocalDownloadData> &item,
                                                            LocalPosterCache *cache) {
    // bEditFlag is read only at this point, so after changing it the page must fill the cell again
    // before the delete button follows. A null item, or one of neither class, changes nothing but
    // this button.
    cellHide(btnDelete, !bEditFlag);
    if (auto folder = std::dynamic_pointer_cast<LocalDownloadFolderData>(item)) folderLook(*folder);
    else if (auto movie = std::dynamic_pointer_cast<LocalDownloadMovieData>(item)) fileLook(*movie, cache);
}

// Picks the episode whose state stands for the whole series folder, or null when the list is empty
// or not an array. It loads episodes one by one, so filling a series folder's cell costs one
// request for the list and one for each episode examined.
std::shared_ptr<LocalDownloadMovieData> LocalDownloadGridCellView::representativeEpisode(int32_t folderId) {
    const Value list = cv_protoCallGet(Selector("getLocalMovieList:"), Value(Array{Value(4), Value(folderId)}));
    std::shared_ptr<LocalDownloadMovieData> choice;
    if (!list.isArray()) return choice;
    for (const Value &entry : list.arrayValue()) {
        auto episode = LocalDownloadMovieData::getLocalMovieDataByMovieIdAndSubIndex(
            folderId, static_cast<int32_t>(entry.at(0).intValue()), 4);
        episode->load();
        // A downloading episode wins at once and ends the search, which also spares the requests
        // for the remaining ones.
        if (episode->status == 1) return episode;
        // Otherwise the lowest status wins and the first of equals is kept, except that a waiting
        // episode (0) replaces any earlier choice. Statuses 3, 2, 4, 2 select the first 2;
        // statuses 3, 0, 2, 0 select the last 0.
        if (!choice || episode->status == 0 || episode->status < choice->status) choice = episode;
    }
    return choice;
}

// Sets the visibility of the views that fileLook also handles, in the opposite sense where the two
// differ, so a cell can change from file to folder without leftovers. A view added to one look
// needs its counterpart in the other.
void LocalDownloadGridCellView::folderLook(LocalDownloadFolderData &folder) {
    if (labFileName) labFileName->setHidden(false), labFileName->setText(folder.name);
    cellHide(imgViewWifiFlag, true);
    cellHide(imgViewPlayRecord, true);
    cellHide(imgViewThumbnail, true);
    cellHide(labFileSize, true);
    if (imgViewBackgroud) imgViewBackgroud->setImage(cv_imageNamed(folder.type == 2 ? "local_pic_subtitle" : "local_pic_folder"));
    cellHide(imgViewFolderNumBackgroud, false);
    if (labFolderNum) labFolderNum->setHidden(false), labFolderNum->setText(platform::format("%d", {Value(folder.movieNumber)}));
    // Only series folders show progress, borrowed from the chosen episode; the folder's own status
    // is not consulted. Other folders, and a series without episodes, get the finished look.
    std::shared_ptr<LocalDownloadMovieData> episode;
    if (folder.type == 3) episode = representativeEpisode(folder.folderId);
    if (episode) stateLook(episode->status, episode->downloadSize, episode->totalSize, true);
    else stateLook(3, 0, 0, true);
}

// Finds an existing poster file for an item, or returns the empty string. A stored path that still
// exists is used as it is; otherwise a list of candidates is tried in order and the first regular
// file wins.
std::string LocalDownloadGridCellView::posterPathFor(const std::string &path, int32_t movieId, int32_t type) {
    static const std::string library = platform::AppFolders::library();
    const std::string home = platform::deletingLastPathComponent(library);
    std::vector<std::string> candidates;
    if (path.empty()) {
        // These types have no poster folder derived from their id, so without a stored path the
        // search ends here. Type 5 with id 12, for example, goes on to look in
        // Caches/tmp/movie/12/pic under the library folder.
        if (type == 0 || type == 1 || type == 2 || type == 6 || type == 7 || type == 9) return std::string();
        const std::string folder = platform::format("%@/Caches/tmp/movie/%d/pic", {Value(library), Value(movieId)});
        candidates = {platform::format("%@/poster.jpg", {Value(folder)}),
                      platform::format("%@/poster_detail.jpg", {Value(folder)})};
    } else if (cellIsFile(path)) {
        return path;
    } else {
        static const std::string kMark = "Library/Caches/tmp";
        // The stored path may begin with a home folder that is no longer the current one, so only
        // the part from the mark onwards is kept and joined to the present home. A path without
        // the mark cannot be moved this way and yields no poster.
        const size_t at = path.find(kMark);
        if (at == std::string::npos) return std::string();
        const std::string rest = path.substr(at);
        const std::string dir = platform::deletingLastPathComponent(rest);
        const std::string ext = platform::pathExtension(path);
        const std::string series = platform::format("%@/movie/%d/pic", {Value(kMark), Value(movieId)});
        // With home /new, id 7 and stored path /old/Library/Caches/tmp/movie/7/pic/a.jpg, this
        // tries a.jpg, poster.jpg and poster_detail.jpg in /new/Library/Caches/tmp/movie/7/pic,
        // then the two poster names in the folder built from the id, here the same one. Order
        // matters: the exact file comes before the substitutes.
        candidates = {platform::format("%@/%@", {Value(home), Value(rest)}),
                      platform::format("%@/%@/poster.%@", {Value(home), Value(dir), Value(ext)}),
                      platform::format("%@/%@/poster_detail.%@", {Value(home), Value(dir), Value(ext)}),
                      platform::format("%@/%@/poster_detail.%@", {Value(home), Value(series), Value(ext)}),
                      platform::format("%@/%@/poster.%@", {Value(home), Value(series), Value(ext)})};
    }
    for (const std::string &c : candidates)
        if (cellIsFile(c)) return c;
    return std::string();
}

// Shows a file, download or episode. The movie is taken by non-const reference because its status
// may be changed to finished here, and the caller's model keeps that value.
void LocalDownloadGridCellView::fileLook(LocalDownloadMovieData &movie, LocalPosterCache *cache) {
    if (labFileName) labFileName->setHidden(false), labFileName->setText(movie.name);
    if (imgViewBackgroud) imgViewBackgroud->setImage(cv_imageNamed("default_movie_background_image_136x186"));
    cellHide(imgViewFolderNumBackgroud, true);
    cellHide(labFolderNum, true);
    if (movie.type >= 0 && movie.type <= 2) {
        // Files of types 0 to 2 are shown as finished whatever status was loaded, so they get the
        // plain size and no progress ring.
        movie.status = 3;
        if (imgViewThumbnail) imgViewThumbnail->setHidden(false), imgViewThumbnail->setImage(cv_imageNamed("local_cell_default_poster"));
        cellHide(imgViewWifiFlag, false);
    } else {
        cellHide(imgViewWifiFlag, true);
        std::shared_ptr<platform::Image> image;
        const std::string poster = posterPathFor(movie.path, movie.movieId, movie.type);
        // The cache is keyed by the resolved path, not the stored one. Only images that could be
        // read are stored, so an unreadable file is tried again next time. Without a cache no
        // poster is read at all and the default picture appears.
        if (!poster.empty() && cache) {
            auto hit = cache->find(poster);
            if (hit != cache->end()) {
                image = hit->second;
            } else if ((image = platform::Image::withContentsOfFile(poster))) {
                (*cache)[poster] = image;
            }
        }
        if (imgViewThumbnail) {
            imgViewThumbnail->setHidden(false);
            imgViewThumbnail->setImage(image ? image : cv_imageNamed("local_cell_default_poster"));
        }
    }
    cellHide(imgViewPlayRecord, !movie.seen);
    // Equal sizes count as finished even if the status says otherwise; this also holds when both
    // are 0. It must come before the size text and stateLook, which both depend on the status.
    if (movie.status != 3 && movie.downloadSize == movie.totalSize) movie.status = 3;
    if (labFileSize) {
        labFileSize->setHidden(false);
        labFileSize->setText(movie.status == 3 ? cv_stringWithFileSize(movie.totalSize)
                                               : platform::format("%@/%@", {Value(cv_stringWithFileSize(movie.downloadSize)),
                                                                            Value(cv_stringWithFileSize(movie.totalSize))}));
    }
    stateLook(movie.status, movie.downloadSize, movie.totalSize, false);
}

// Sets the views that depend on the task state. The folder flag matters only in the finished
// state, where a file keeps the shadow behind its size text and a folder, which shows no size,
// hides it.
void LocalDownloadGridCellView::stateLook(int32_t status, uint64_t done, uint64_t total, bool folder) {
    // Keeps the index into kPictures within its five entries; for any other status the state views
    // stay as they were.
    if (status < 0 || status > 4) return;
    cellHide(labDownloadSpeed, true);
    if (status != 1) cellHide(labLeftTime, true);
    if (status == 3) {
        cellHide(imgViewShadow, true);
        cellHide(imgViewFileSizeShadow, folder);
        cellHide(progressView, true);
        cellHide(imgViewTaskState, true);
        cellHide(labProgress, true);
        cellHide(labTaskState, true);
        return;
    }
    // A total of 0 gives 0 and avoids dividing by zero. The division is done in double because
    // large byte counts would lose digits in a float.
    const float fraction = total == 0 ? 0.0f : static_cast<float>(static_cast<double>(done) / static_cast<double>(total));
    cellHide(imgViewShadow, false);
    cellHide(imgViewFileSizeShadow, true);
    // The ring works on a scale of 100: 50 of 200 bytes is 0.25, passed as 25.
    if (progressView) progressView->setHidden(false), progressView->setProgress(100, fraction * 100);
    // Indexed by status. Entry 3 is null because the finished state has already returned above, so
    // the table must keep its place for it.
    static const char *const kPictures[] = {"local_pic_waitting", "local_pic_backgroud", "local_pic_pause", nullptr,
                                            "local_pic_failed"};
    if (imgViewTaskState) imgViewTaskState->setHidden(false), imgViewTaskState->setImage(cv_imageNamed(kPictures[status]));
    if (status == 1) {
        if (labProgress) {
            labProgress->setHidden(false);
            // The cast drops the fraction, so 2 of 3 bytes reads 66% and 100% does not appear
            // early through rounding up.
            labProgress->setText(platform::format("%d%%", {Value(static_cast<unsigned>(fraction * 100))}));
        }
        cellHide(labTaskState, true);
        return;
    }
    cellHide(labProgress, true);
    if (labTaskState) {
        labTaskState->setHidden(false);
        // Only 0, 2 and 4 can reach this line, so the last branch means failed, the one state that
        // is also given the red text colour.
        labTaskState->setText(status == 0 ? "等待下载" : status == 2 ? "下载暂停" : "下载失败");
        labTaskState->setTextColor(status == 4 ? cellRgb(250, 54, 5) : cellRgb(249, 249, 249));
    }
}
