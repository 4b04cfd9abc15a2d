// The detail page's follow-up stages: the episode list (with its loading
// indicator and 20 s timer), the poster, the comments, the related titles
// and the posters of single episodes and related titles.
#include <cmath>

#include "app/detail/DetailPlayerViewController.h"
#include "framework/CV/CVProtoCenter.h"
#include "framework/CVCommonKits/CVCommonKits.h"
#include "logic/ReportManager.h"
#include "platform/foundation/log.h"
#include "platform/ui/activity_indicator_view.h"
#include "platform/ui/image_view.h"
#include "platform/ui/label.h"
#include "widgets/CVGridView2.h"

using platform::Rect;
using platform::Selector;
using platform::Value;

namespace {

// Builds one message from the id and the stage name: movie 12 with "episode" gives "movie id:12
// episode xml failed". Without a ReportManager the failure goes unreported.
void detailLoadingReportFailure(int movieId, const char *what) {
    if (auto r = ReportManager::sharedInstance())
        r->reportAction(Value("app_xml_failed"),
                        Value("movie id:" + std::to_string(movieId) + " " + what + " xml failed"));
}

// The frame only gives the size here; the position comes later from detailCentreIndicatorOn, which
// moves the centre and keeps the 30 by 30 size.
std::shared_ptr<platform::ActivityIndicatorView> detailLoadingIndicator() {
    auto indicator = std::make_shared<platform::ActivityIndicatorView>(platform::ActivityIndicatorStyle::Gray);
    indicator->setFrame(Rect{0, 0, 30, 30});
    return indicator;
}

// The centre is half of the view's size, and the frame's origin is left out because a subview is
// placed in its parent's own coordinates. A 600 by 200 view at (10, 300) gives (300, 100).
void detailCentreIndicatorOn(platform::ActivityIndicatorView &indicator, const platform::View &over) {
    const Rect f = over.frame();
    indicator.setCenter(platform::Point{f.size.width / 2, f.size.height / 2});
}

} // namespace

// The pointer is kept after the indicator has left the screen, so the next getEpisodeInfo or
// reqDetailComments shows the same object again. A null pointer is accepted, which lets callers
// stop an indicator that was never created.
void DetailPlayerViewController::stopIndicator(std::shared_ptr<platform::ActivityIndicatorView> &indicator) {
    if (!indicator) return;
    indicator->stopAnimating();
    indicator->removeFromSuperview();
}

// Starts the episode stage: it picks the view that will hold the episodes, puts the indicator on
// it, sends the request and starts the timer. The stage ends in rspDetailEpisodes, which also
// takes the handler away again.
void DetailPlayerViewController::getEpisodeInfo() {
    // Registered before the request goes out below, so that an answer finds its receiver however
    // early it comes.
    cv_protoRegHandlerOf(self(), Selector("rspDetailEpisodes:"));
    if (!activityIndicator2_) activityIndicator2_ = detailLoadingIndicator();
    const int type = movieData_->movieType();
    std::shared_ptr<platform::View> holder;
    // Types 2 and 4 use the episode grid, all others the scroll view. One of the two is hidden as
    // the other is shown, so a page that changes its title does not keep the old layout.
    if (type == 2 || type == 4) {
        if (episodeGridView) episodeGridView->setHidden(false);
        if (mScrollView) mScrollView->setHidden(true);
        holder = episodeGridView;
    } else {
        if (episodeGridView) episodeGridView->setHidden(true);
        if (mScrollView) mScrollView->setHidden(false);
        // Stays hidden until rspDetailRelatives knows whether there are related titles to put
        // under it.
        if (relatedLabel) relatedLabel->setHidden(true);
        holder = mScrollView;
    }
    if (episodeGridView) detailCentreIndicatorOn(*activityIndicator2_, *episodeGridView);
    if (holder) holder->addSubview(activityIndicator2_);
    activityIndicator2_->startAnimating();
    cv_protoCallReq(Selector("reqDetailEpisodes:"), Value(sessionId_));
    // The timer does no more than end the loading display. The handler stays registered, so an
    // answer that comes after 20 s is still taken and starts playback.
    timer_ = platform::Timer::scheduled(20.0, shared_from_this(), Selector("cancelLoadingActivator:"), Value(), false);
}

// Stops the comment indicator as well as the episode one, whichever is still turning. No request
// is cancelled here.
void DetailPlayerViewController::cancelLoadingActivator(const Value &) {
    stopIndicator(activityIndicator1_);
    stopIndicator(activityIndicator2_);
    timer_.reset();
}

// The answer holds the session id, a status with 0 for success, two counts that together make the
// episode count, and the array of display levels. Playback starts from here, since the player
// needs an episode index checked against the loaded list.
void DetailPlayerViewController::rspDetailEpisodes(const Value &answer) {
    // Another page's answer changes nothing here: the page keeps waiting
    // for its own (the wait ends only with the answer of its session).
    if (!answer.isArray() || answer.at(0).intValue() != sessionId_) return;
    // Done before the status is looked at, so a failed answer ends the wait just as a good one
    // does.
    cv_protoUnregHandlerOf(this, Selector("rspDetailEpisodes:"));
    stopIndicator(activityIndicator2_);
    if (answer.at(1).intValue() != 0) {
        CVCommonKits::MessageBox("获取分集数据失败！");
        detailLoadingReportFailure(movieId_, "episode");
        return;
    }
    if (answer.count() < 3) return;
    displayLevelArray_ = answer.at(4).isArray() ? answer.at(4).arrayValue() : platform::Array{};
    advanceEpisodeCount_ = static_cast<int>(answer.at(3).intValue());
    // With source 0 the display levels and the second count are kept, but nothing is shown or
    // played, and episodeCount_ keeps its old value.
    if (dataSource_ == 0) return;
    // Both counts are added: 20 and 2 give 22 episodes.
    episodeCount_ = static_cast<int>(answer.at(2).intValue() + answer.at(3).intValue());
    // The page size equals the full count, so in numberOfCellsInTableView the first segment holds
    // all episodes and a later one would get none.
    EPISODE_COUNT_OF_PAGE_ = episodeCount_;
    platform::appLog("============> episodeCount is %d", episodeCount_);
    // A television show opened from the play history starts with its
    // record's episode: the information answer could not look the sub id
    // up yet (the session had no episodes then), so it is looked up now.
    if (isFromHistory_ && movieData_->movieType() == 3)
        if (auto e = getEpisodeDataBySubID(subIDForHistory_)) playingEpisodeIndex_ = e->episodeIndex();
    showEpisodeInfos();
    // For source 2 the play record decides, and it replaces an index taken from the history just
    // above.
    if (dataSource_ == 2) playingEpisodeIndex_ = selectEpisodeIndexToPlay(movieData_->movieId());
    // Compares the record with episodeCount_, so it must follow the assignment of the count. It
    // must also come before playMovieWithCopyrighted, which hands playingEpisodeIndex_ to the
    // player.
    checkEpisodeIndexOverstep();
    updateDownloadStatusAndTitle();
    if (playerPlaceholder) playerPlaceholder->setHidden(true);
    playMovieWithCopyrighted(hasWirelessCopyright_);
    // A single episode with display type 0 leaves maxRowCount_ as it was.
    if (episodeCount_ > 1 || displayType_ != 0) {
        if (displayType_ == 0) {
            // Two episodes share a row, rounded up and capped at ten rows: 7 episodes give 4 rows,
            // 30 would give 15 and are held at 10.
            maxRowCount_ = static_cast<unsigned>(std::min((episodeCount_ + 1) / 2, 10));
        } else if (displayType_ == 2) {
            const int m = static_cast<int>(cv_protoCallReq(Selector("buildEpisodeDateStruct:"), Value(sessionId_)).intValue());
            // Half of the returned number, rounded up: 5 gives 3.
            maxRowCount_ = static_cast<unsigned>((m + 1) / 2);
        } else {
            // Ten episodes still fit in one row; the eleventh brings the second.
            maxRowCount_ = episodeCount_ > 10 ? 2 : 1;
        }
    }
}

// Sends the session id alone, which rspDetailPoster compares to tell its own answer from another
// page's. Unlike getEpisodeInfo, it registers no handler itself.
void DetailPlayerViewController::reqDetailPoster() {
    cv_protoCallReq(Selector("reqDetailPoster:"), Value(sessionId_));
}

// Path and image change together: a failed answer clears both, so the poster of an earlier title
// cannot stay behind.
void DetailPlayerViewController::rspDetailPoster(const Value &answer) {
    if (!answer.isArray() || answer.at(0).intValue() != sessionId_) return;
    if (answer.at(1).intValue() == 0) {
        // Despite the name, the member holds a file path, as the image is loaded from it directly.
        // An empty path skips the load.
        posterURL_ = answer.at(2).isString() ? answer.at(2).stringValue() : std::string();
        posterImage_ = posterURL_.empty() ? nullptr : platform::Image::withContentsOfFile(posterURL_);
    } else {
        posterURL_.clear();
        posterImage_.reset();
    }
}

void DetailPlayerViewController::reqDetailComments() {
    if (!activityIndicator1_) activityIndicator1_ = detailLoadingIndicator();
    if (commentTableView) {
        detailCentreIndicatorOn(*activityIndicator1_, *commentTableView);
        commentTableView->addSubview(activityIndicator1_);
    }
    activityIndicator1_->startAnimating();
    cv_protoCallReq(Selector("reqDetailComments:"), Value(sessionId_));
}

void DetailPlayerViewController::rspDetailComments(const Value &answer) {
    if (commentTableView) {
        commentTableView->setHidden(false);
        // Once per page: the table takes the place of the hidden label group.
        if (labelCollection && labelCollection->isHidden() && !commentTableMoved_) {
            commentTableMoved_ = true;
            Rect f = commentTableView->frame();
            const Rect g = labelCollection->frame();
            // The height grows by the distance the top moves up, so the bottom edge stays where it
            // was. A table at y 400 with height 300 and labels at y 340 becomes y 340 with height
            // 360, and both end at 700. The height has to be worked out before the old y is
            // overwritten.
            f.size.height += f.origin.y - g.origin.y;
            f.origin.y = g.origin.y;
            commentTableView->setFrame(f);
        }
    }
    stopIndicator(activityIndicator1_);
    if (!answer.isArray() || answer.at(0).intValue() != sessionId_) return;
    if (!commentTableView) return;
    commentTableView->setTableHeaderView(nullptr);
    commentTableView->setTableFooterView(nullptr);
    if (answer.at(1).intValue() == 0 && answer.count() >= 3) {
        commentCount_ = static_cast<int>(answer.at(2).intValue());
        commentTableView->setScrollEnabled(commentCount_ != 0);
        // The count must be set before this call, because the reload asks
        // tableView_numberOfRowsInSection, which reads commentCount_. The texts are fetched later,
        // row by row, by getCommentDataAtIndex.
        commentTableView->reloadData();
        if (noCommentImageView) noCommentImageView->setHidden(commentCount_ >= 1);
    } else {
        // A failed answer looks like a title without comments: no rows, no scrolling and the "no
        // comment" image.
        commentCount_ = 0;
        commentTableView->setScrollEnabled(false);
        if (noCommentImageView) noCommentImageView->setHidden(false);
        commentTableView->reloadData();
    }
}

void DetailPlayerViewController::reqDetailRelatives() {
    cv_protoCallReq(Selector("reqDetailRelatives:"), Value(sessionId_));
}

// Has two layouts. Below one in updateEpisodeCount_ the titles go into the horizontal strip of
// showRelativeMovie; otherwise the episode grid, the label and the related grid are stacked inside
// mScrollView.
void DetailPlayerViewController::rspDetailRelatives(const Value &answer) {
    if (!answer.isArray() || answer.at(0).intValue() != sessionId_) return;
    if (updateEpisodeCount_ < 1) {
        if (answer.at(1).intValue() == 0 && dataSource_ != 0) {
            if (answer.count() < 3) {
                if (noRelativeImageView) noRelativeImageView->setHidden(false);
            } else if (isShowingRelative_) {
                // Must be set first, since showRelativeMovie returns at once without it.
                relativeLoaded_ = true;
                showRelativeMovie();
            }
        }
        return;
    }
    // The status is not read on this path. The list fetched here decides, and it is empty when
    // there is no data.
    getRelativeMovies();
    const int n = static_cast<int>(relativeMovieArray_.size());
    const int u = updateEpisodeCount_;
    if (!mScrollView || !movieGridView || !relatedGridView || !relatedLabel) return;
    if (n == 0 && u < 2) {
        mScrollView->setHidden(true);
        if (noRelativeImageView) noRelativeImageView->setHidden(false);
        return;
    }
    // Two episodes to a row, rounded up: 5 give 3 rows.
    const int r = u / 2 + u % 2;
    // Each row takes 52 plus a gap of 15, with 4 more at the end: 3 rows give 156 + 45 + 4 = 205.
    // A single episode needs no grid, so its height is 0.
    const platform::CGFloat hv = u == 1 ? 0 : static_cast<platform::CGFloat>(52 * r + 15 * r + 4);
    Rect mf = movieGridView->frame();
    mf.size.height = hv;
    movieGridView->setFrame(mf);
    showOrHiddenEpisodeVidew(true);
    // Five related titles to a row: 7 titles give 2 rows, which is 354 high, or 334 for short
    // videos.
    const int q = (n + 4) / 5;
    platform::CGFloat hr = isShortVideo() ? static_cast<platform::CGFloat>(152 * q + 15 * q)
                                          : static_cast<platform::CGFloat>(162 * q + 15 * q);
    platform::CGFloat hl = std::floor(relatedLabel->frame().size.height);
    if (n == 0) {
        hl = hr = 0;
        relatedLabel->setHidden(true);
        relatedGridView->setHidden(true);
    } else {
        relatedLabel->setHidden(false);
        relatedGridView->setHidden(false);
    }
    const Rect sf = mScrollView->frame();
    // Reached with both at 0 when there are no related titles; the episode grid then fills the
    // whole visible height.
    if (hl == 0 && hr == 0) {
        mf.size.height = sf.size.height;
        movieGridView->setFrame(mf);
    } else {
        Rect lf = relatedLabel->frame();
        relatedLabel->setFrame(Rect{lf.origin.x, hv + 15, lf.size.width, hl});
        Rect gf = relatedGridView->frame();
        relatedGridView->setFrame(Rect{gf.origin.x, std::floor(hv + hl + 4), gf.size.width, hr});
        // With heights of 205 for the episodes, 21 for the label and 354 for the related grid, the
        // label sits at 220, the grid at 230 and the content is 601 high. The grid ends at 584,
        // inside the content.
        mScrollView->setContentSize(platform::Size{sf.size.width, std::floor(hv + hr + 2 * hl)});
    }
    mScrollView->setHidden(false);
    auto page = self();
    movieGridView->setGridDataSource(page);
    movieGridView->setGridDelegate(page);
    movieGridView->setHidden(false);
    // The episode grid scrolls by itself only when it stands alone. Otherwise mScrollView moves
    // the whole stack, and a grid scrolling inside it would compete for the same drag.
    movieGridView->setScrollEnabled(n == 0);
    movieGridView->reloadData();
    if (n >= 1) {
        relatedGridView->setGridDelegate(page);
        relatedGridView->setGridDataSource(page);
        relatedGridView->setHidden(false);
        relatedGridView->setScrollEnabled(false);
        relatedGridView->reloadData();
    }
}

void DetailPlayerViewController::reqDetailEpisodePoster(int position) {
    cv_protoCallReq(Selector("reqDetailEpisodePoster:"), Value(platform::Array{Value(sessionId_), Value(position)}));
}

// The answer holds the session id, the status, the position that was asked for and the file path.
// A failure is dropped without a report, and the episode keeps what it had.
void DetailPlayerViewController::rspDetailEpisodePoster(const Value &answer) {
    if (!answer.isArray() || answer.at(0).intValue() != sessionId_ || answer.at(1).intValue() != 0) return;
    const int position = static_cast<int>(answer.at(2).intValue());
    if (auto e = getEpisodeDataAtIndex(position)) {
        e->setThumbnailPath(answer.at(3).isString() ? std::optional<std::string>(answer.at(3).stringValue())
                                                    : std::nullopt);
        e->setThumbnailImage(nullptr);
    }
    // Four clips to a row: position 6 is row 1, column 2.
    if (isShortVideo() && relatedGridView) relatedGridView->reloadCellForRow_columns(position / 4, position % 4);
}

void DetailPlayerViewController::reqDetailRelativePoster(int movieId) {
    cv_protoCallReq(Selector("reqDetailRelativePoster:"), Value(platform::Array{Value(sessionId_), Value(movieId)}));
}

void DetailPlayerViewController::rspDetailRelativePoster(const Value &answer) {
    if (!answer.isArray() || answer.at(0).intValue() != sessionId_) return;
    if (answer.at(1).intValue() != 0) {
        detailLoadingReportFailure(movieId_, "relative movie");
        return;
    }
    const int id = static_cast<int>(answer.at(2).intValue());
    // Searched by id, not by position, because the list may have been rebuilt since the request.
    // An id that is gone is ignored.
    for (size_t i = 0; i < relativeMovieArray_.size(); ++i) {
        if (relativeMovieArray_[i]->movieId() != id) continue;
        relativeMovieArray_[i]->setThumbnailPath(answer.at(3).isString() ? answer.at(3).stringValue() : std::string());
        // The old image is dropped so that fillRelatedCell, called through the reloads below,
        // reads the new file instead of showing the cached picture.
        relativeMovieArray_[i]->setThumbnailImage(nullptr);
        const int64_t index = static_cast<int64_t>(i);
        if (horizTableView) horizTableView->reloadCellAtIndex(index);
        // Five titles to a row, as in rspDetailRelatives: index 7 is row 1, column 2. Strip and
        // grid are both told, as the same list feeds either.
        if (relatedGridView) relatedGridView->reloadCellForRow_columns(index / 5, index % 5);
        return;
    }
}
