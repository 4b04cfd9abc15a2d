// The title page's related-title strip, and the download operations it
// offers its own download button and its download chooser: the address per
// part for a level, the sizes, and the adding of tasks one by one or as a
// batch.
#include <filesystem>

#include "app/detail/DetailPageViewController.h"
#include "app/detail/MovieScrollViewController.h"
#include "app/detail/ScrollPageViewController.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/AppViewController.h"
#include "app/shell/UILayer.h"
#include "framework/CV/CVCategories.h"
#include "framework/CV/CVProtoCenter.h"
#include "logic/ReportManager.h"
#include "platform/foundation/notification_center.h"
#include "platform/foundation/perform.h"
#include "platform/foundation/strings.h"
#include "platform/gfx/image.h"
#include "platform/ui/image_view.h"
#include "platform/ui/label.h"
#include "widgets/CVActivityIndicatorView.h"
#include "widgets/UIImage+CVUI.h"
#include "widgets/UIView+x.h"

using platform::Rect;
using platform::Selector;
using platform::Value;

namespace {

// Width of one related-title cell, returned for the whole strip by cellWidthInTableView.
constexpr platform::CGFloat kCellWidth = 123;
constexpr platform::CGFloat kCaptionTop = 142, kCaptionGap = 20;
// The y of 0 is only a filler: rspDetailRelatives replaces it once the caption's place is known.
// The x, width and height are used as they stand.
constexpr Rect kStripFrame{-5, 0, 615, 170};
// Seconds for which a second related title cannot be opened after a tap has opened one.
constexpr double kRelatedClickLockDelay = 0.3;

// A value that is not a string becomes empty text, so a malformed field leaves a blank instead of
// stopping the whole answer.
std::string relatedItemText(const Value &v) { return v.isString() ? v.stringValue() : std::string(); }

// Goes from the application delegate through the UI layer to the root controller. Null comes back
// when a step is absent, so callers test the result before use.
std::shared_ptr<AppViewController> titlePageRootController() {
    auto d = AppDelegate::shared();
    auto ui = d ? d->objUILayer() : nullptr;
    return ui ? ui->ctrlApp() : nullptr;
}

platform::CGFloat bottomOf(const platform::ViewPtr &v) { return v->frame().origin.y + v->frame().size.height; }

} // namespace

// ---- the related-titles answers ----

void DetailPageViewController::rspDetailRelatives(const Value &answer) {
    // The answer starts with a session id and a result code, and the titles follow. A different
    // session id means the answer belongs to another page and is dropped.
    if (!answer.isArray() || answer.count() < 2 || answer.at(0).intValue() != sessionId_) return;
    // A nonzero code is reported with the movie id and the page stays without a strip.
    if (answer.at(1).intValue() != 0) {
        if (!reportManager_) reportManager_ = ReportManager::sharedInstance();
        if (reportManager_)
            reportManager_->reportAction(
                Value("app_xml_failed"),
                Value(platform::format("movie id:%d relative movie xml failed", {Value(movieId_)})));
        return;
    }
    // Two entries are only the header, so an answer without titles leaves before the caption is
    // shown or the strip built.
    if (answer.count() < 3) return;
    auto p = parent_.lock();
    if (!isViewLoaded() || !p || !p->isViewLoaded()) return;
    // The strip is built once. While one exists a further answer changes neither it nor the list
    // behind it.
    if (relativeTableView_ || !bottomView) return;
    // The caption goes below whichever chooser is on the page, the advance one first, then the
    // play one. A chooser at y 40 with height 200 gives 240 + 20 = 260; with neither shown the top
    // stays at 142.
    platform::CGFloat top = kCaptionTop;
    if (advanceEpisodeCount_ >= 1 && advanceController_ && advanceController_->isViewLoaded())
        top = bottomOf(advanceController_->view()) + kCaptionGap;
    else if (chooserShown() && playController_ && playController_->isViewLoaded())
        top = bottomOf(playController_->view()) + kCaptionGap;
    if (relativeLabel) {
        relativeLabel->setHidden(false);
        Rect f = relativeLabel->frame();
        f.origin.y = top;
        relativeLabel->setFrame(f);
    }
    auto strip = CVHorizTableView::init();
    strip->setDataSource(self());
    strip->setTableDelegate(self());
    strip->setShowsHorizontalScrollIndicator(false);
    Rect sf = kStripFrame;
    // The strip starts 10 below the caption, and bottomView is stretched to end with it. A caption
    // at y 142 with height 20 puts the strip at 172 and makes bottomView 172 + 170 = 342 high.
    sf.origin.y = (relativeLabel ? bottomOf(relativeLabel) : top) + 10;
    strip->setFrame(sf);
    relativeTableView_ = strip;
    Rect b = bottomView->frame();
    b.size.height = sf.origin.y + sf.size.height;
    bottomView->setFrame(b);
    // The parent's content height has to follow the stretched bottomView, or the strip could lie
    // beyond the part that scrolls.
    p->setContentSizeHeight(bottomOf(bottomView));
    bottomView->addSubview(strip);
    growToBottomView();
    relativeMovies_.clear();
    // Titles begin at index 2, after the header. Each is an array of movie id, name, brief text,
    // detail address and score, in that order.
    for (size_t i = 2; i < answer.count(); ++i) {
        const Value item = answer.at(i);
        auto m = std::make_shared<MovieData>();
        m->setMovieId(static_cast<int32_t>(item.at(0).intValue()));
        m->setName(relatedItemText(item.at(1)));
        m->setBreif(relatedItemText(item.at(2)));
        m->setDetailUrl(relatedItemText(item.at(3)));
        m->setScore(static_cast<float>(item.at(4).doubleValue()));
        relativeMovies_.push_back(m);
    }
    // Reloading comes last so that the cells are built from the complete list.
    strip->reloadData();
}

// Expects session id, result code, movie id and file path. The path is stored on the first title
// with that id and only its cell is reloaded, which makes tableView_cellForIndex_reused load the
// file. An id that is not in the list changes nothing.
void DetailPageViewController::rspDetailRelativePoster(const Value &answer) {
    if (!answer.isArray() || answer.count() < 4 || answer.at(0).intValue() != sessionId_ ||
        answer.at(1).intValue() != 0)
        return;
    const int64_t id = answer.at(2).intValue();
    for (size_t i = 0; i < relativeMovies_.size(); ++i) {
        if (relativeMovies_[i]->movieId() != id) continue;
        relativeMovies_[i]->setThumbnailPath(relatedItemText(answer.at(3)));
        if (relativeTableView_) relativeTableView_->reloadCellAtIndex(static_cast<int64_t>(i));
        return;
    }
}

// ---- the strip ----

int64_t DetailPageViewController::numberOfCellsInTableView(CVHorizTableView &) {
    return static_cast<int64_t>(relativeMovies_.size());
}

platform::CGFloat DetailPageViewController::cellWidthInTableView(CVHorizTableView &) { return kCellWidth; }

// Fills a reused cell or a new one from the nib, finding its parts by tag: 100 for the name, 101
// for the score, 102 for the poster. An index outside the list returns the cell unfilled.
platform::ViewPtr DetailPageViewController::tableView_cellForIndex_reused(CVHorizTableView &, int64_t index,
                                                                          const platform::ViewPtr &reused) {
    platform::ViewPtr cell = reused ? reused : viewWithNib("DetailMovieCell", nullptr);
    if (!cell || index < 0 || static_cast<size_t>(index) >= relativeMovies_.size()) return cell;
    const auto &m = relativeMovies_[static_cast<size_t>(index)];
    if (auto name = std::dynamic_pointer_cast<platform::Label>(cell->viewWithTag(100))) name->setText(m->name().value_or(""));
    if (auto score = std::dynamic_pointer_cast<platform::Label>(cell->viewWithTag(101)))
        score->setText(platform::format("%.1f", {Value(static_cast<double>(m->score()))}));
    if (auto poster = std::dynamic_pointer_cast<platform::ImageView>(cell->viewWithTag(102))) {
        // The picture is looked for first on the movie record, then in the file at its thumbnail
        // path. Only when both fail is the poster requested.
        platform::ImagePtr image = m->thumbnailImage();
        const std::string path = m->thumbnailPath().value_or("");
        if (!image && !path.empty()) {
            image = platform::Image::withContentsOfFile(path);
            // Keeping the loaded picture on the record spares a file read the next time this cell
            // is built.
            if (image) m->setThumbnailImage(image);
        }
        if (image) {
            poster->setImage(image);
        } else {
            // A file that gives no picture is dropped and asked for again.
            std::error_code ec;
            // The error_code overloads report a file-system failure through ec instead of throwing
            // while a cell is being built.
            if (!path.empty() && std::filesystem::exists(path, ec)) std::filesystem::remove(path, ec);
            reqDetailRelativePoster(m->movieId());
            // The default picture stays until rspDetailRelativePoster stores a path and reloads
            // this cell.
            poster->setImage(cv_imageNamed("default_movie_image_125x175.jpg"));
        }
    }
    cell->setExclusiveTouch(true);
    return cell;
}

void DetailPageViewController::tableView_didSelectCellAtIndex(CVHorizTableView &, int64_t index) {
    if (networkNotReachable_) {
        showNoNetworkAlert();
        return;
    }
    if (index < 0 || static_cast<size_t>(index) >= relativeMovies_.size()) return;
    auto chosen = relativeMovies_[static_cast<size_t>(index)];
    // The click is reported before the lock is tested, so a tap during the lock is still counted
    // although it opens no page.
    reportClick(Value(platform::Array{Value(movieId_), Value(chosen->movieId())}), "relative_movie");
    if (!anotherClickedEnabled_) return;
    if (auto root = titlePageRootController())
        if (auto scroller = root->movieScrollViewCtrl()) scroller->addPageInitWithoutAnimation(chosen);
    // The lock is set even when no scroller was found, and enableClickedAgain: is called after the
    // delay of 0.3 seconds.
    anotherClickedEnabled_ = false;
    platform::performAfterDelay(shared_from_this(), Selector("enableClickedAgain:"),
                                Value(std::static_pointer_cast<platform::Object>(relativeTableView_)), kRelatedClickLockDelay);
}

// ---- download operations ----

bool DetailPageViewController::onlySupportDownloadLevel2() { return deviceModel() == 9; }

// Tries the wanted level, then higher ones up to the top, then lower ones down to 1; 0 means
// nothing fits. With addresses for levels 1 and 3 and level 2 wanted, the result is 3. With
// onlyLevel2 the top is 2, the upward search has nothing to try, and the result is 1.
int DetailPageViewController::chooseDownloadLevel(const std::map<int, std::string> &addresses, int wanted,
                                                  bool onlyLevel2) {
    if (addresses.count(wanted)) return wanted;
    const int top = onlyLevel2 ? 2 : 4;
    for (int level = wanted + 1; level <= top; ++level)
        if (addresses.count(level)) return level;
    for (int level = wanted - 1; level >= 1; --level)
        if (addresses.count(level)) return level;
    return 0;
}

// Picks one address per part for the level, stores the list on the episode and returns the sizes
// for it. downloadMovieEpisodes later sends the stored list, so this has to run before the episode
// is added. A null episode gives an empty value.
Value DetailPageViewController::getEpisodeDownloadSize_displayLevel(const std::shared_ptr<EpisodeData> &episode,
                                                                    int level) {
    if (!episode) return Value();
    const bool onlyLevel2 = onlySupportDownloadLevel2();
    const Value parts = cv_protoCallGet(Selector("getDetailEpisodeDownloadUrls:"),
                                        Value(platform::Array{Value(sessionId_), Value(episode->episodeIndex())}));
    platform::Array chosen;
    for (const Value &part : parts.arrayValue()) {
        std::map<int, std::string> addresses;
        // The dictionary keys are levels and are turned into integers for the search; entries
        // whose address is not a string are left out.
        for (const auto &[key, address] : part.dictionaryValue())
            if (address.isString()) addresses[static_cast<int>(platform::intValue(key))] = address.stringValue();
        if (addresses.empty()) continue;
        const int picked = chooseDownloadLevel(addresses, level, onlyLevel2);
        if (picked > 0) chosen.push_back(Value(addresses[picked]));
    }
    // The list is replaced even when nothing was chosen, so addresses from an earlier level do not
    // linger.
    episode->setUrlsArray(std::make_shared<platform::Array>(chosen));
    return cv_protoCallGet(Selector("getFileSizeFromUrls:"), Value(chosen));
}

// shared_from_this requires that the episode is already owned by a shared pointer.
platform::Array DetailPageViewController::getEpisodeDownloadSize_displayLevel(EpisodeData &episode, int level) {
    // The chooser hands its own record: the same one the page cached.
    auto shared = std::static_pointer_cast<EpisodeData>(episode.shared_from_this());
    return getEpisodeDownloadSize_displayLevel(shared, level).arrayValue();
}

// Sends one request per episode, records the outcome in its downloaded flag and returns the
// refused ones. Null entries are skipped and are not counted as refused.
EpisodeList DetailPageViewController::downloadMovieEpisodes(const EpisodeList &eps) {
    EpisodeList failed;
    for (const auto &e : eps) {
        if (!e) continue;
        const platform::Array urls = e->urlsArray() ? *e->urlsArray() : platform::Array{};
        // The request is positional: movie id, episode index, movie title, episode title, poster
        // path, addresses. With fewer than two episodes the episode title is sent empty.
        const platform::Array task{Value(movieId_),
                                   Value(e->episodeIndex()),
                                   Value(movieTitle_),
                                   Value(episodeCount_ < 2 ? std::string() : e->title().value_or("")),
                                   Value(posterPath_),
                                   Value(urls)};
        if (cv_protoCallReq(Selector("reqDownloadMovieEpisode:"), Value(task)).boolValue()) {
            e->setDownloaded(true);
        } else {
            e->setDownloaded(false);
            failed.push_back(e);
        }
    }
    return failed;
}

// A batch is added on the main thread, one task request per pass of the
// run loop, so the loading view keeps turning and the local-media module is
// used from one thread only.
void DetailPageViewController::asyncDownloadMovieEpisodes(const EpisodeList &eps) {
    if (auto root = titlePageRootController()) cv_showLoadingView(root->view().get());
    asyncAddingDownloadTasks_ = true;
    // The batch state is reset before the notification and the first step, so nothing from an
    // earlier batch is carried over.
    batch_ = eps;
    batchFailed_.clear();
    batchNext_ = 0;
    platform::NotificationCenter::defaultCenter().post("adtban");
    // A delay of 0 queues the first step rather than running it here, so the caller gets control
    // back before a task is added.
    platform::performAfterDelay(shared_from_this(), Selector("addNextBatchTask:"), Value(), 0);
}

// Adds one episode, collects it if refused and queues itself again. A batch of three takes three
// such passes; on the fourth batchNext_ is 3, equal to the size, and finishBatch runs. An empty
// batch finishes on the first pass.
void DetailPageViewController::addNextBatchTask(const Value &) {
    if (batchNext_ < batch_.size()) {
        const auto refused = downloadMovieEpisodes({batch_[batchNext_++]});
        batchFailed_.insert(batchFailed_.end(), refused.begin(), refused.end());
        platform::performAfterDelay(shared_from_this(), Selector("addNextBatchTask:"), Value(), 0);
        return;
    }
    finishBatch();
}

// Closes what asyncDownloadMovieEpisodes opened: the end notification, the loading view and the
// adding flag.
void DetailPageViewController::finishBatch() {
    platform::NotificationCenter::defaultCenter().post("adtean");
    // The chooser is handed a copy, so the list it works on does not depend on batchFailed_, which
    // is cleared below.
    const EpisodeList failed = batchFailed_;
    if (downloadController_) downloadController_->rspDownloadTasksAddFinished(failed);
    if (auto root = titlePageRootController()) cv_hideLoadingView(root->view().get());
    asyncAddingDownloadTasks_ = false;
    batch_.clear();
    batchFailed_.clear();
    batchNext_ = 0;
}
