// The detail page's related titles (the related-title grid and the strip)
// with the switch to a chosen title, and the synopsis-and-comments table.
#include <cmath>
#include <cstdio>
#include <filesystem>

#include "app/detail/CommentData.h"
#include "app/detail/DetailPlayerViewController.h"
#include "app/shell/LMPlayerControlHelper.h"
#include "framework/CV/CVProtoCenter.h"
#include "framework/CVCommonKits/CVCommonKits.h"
#include "logic/ReportManager.h"
#include "platform/foundation/environment.h"
#include "platform/foundation/strings.h"
#include "platform/gfx/text.h"
#include "platform/ui/activity_indicator_view.h"
#include "platform/ui/image_view.h"
#include "platform/ui/label.h"
#include "platform/ui/scroll_view.h"
#include "widgets/CVGridView2.h"
#include "widgets/CVSegmentedControl.h"
#include "widgets/UIImage+CVUI.h"
#include "widgets/UIView+x.h"

using platform::Color;
using platform::Rect;
using platform::Selector;
using platform::Value;

namespace {

const Color kRelatedLabelGrey = Color::rgba(131 / 255.f, 131 / 255.f, 131 / 255.f, 1);

// Gives null for a missing cell, a missing tag or a view that is not a label, so callers test the
// result and skip that text.
std::shared_ptr<platform::Label> relatedLabelAt(const platform::ViewPtr &cell, int64_t tag) {
    return cell ? std::dynamic_pointer_cast<platform::Label>(cell->viewWithTag(tag)) : nullptr;
}

std::string relatedText(const Value &v) { return v.isString() ? v.stringValue() : std::string(); }

// Decides the strip's position, the line breaking used in measuring and the height of comment
// labels.
bool relatedNewSystem() { return platform::floatValue(platform::Device::current().systemVersion()) >= 7.0f; }

} // namespace

// ---- related titles ----

void DetailPlayerViewController::getRelativeMovies() {
    // Emptied before the fetch, so a failed fetch leaves no titles instead of those of an earlier
    // one. The poster path is not filled here; it arrives through rspDetailRelativePoster.
    relativeMovieArray_.clear();
    const Value items = cv_protoCallGet(Selector("getDetailRelativeData:"), Value(sessionId_));
    if (!items.isArray()) return;
    for (const Value &item : items.arrayValue()) {
        auto m = std::make_shared<MovieData>();
        m->setMovieId(static_cast<int32_t>(item.at(0).intValue()));
        m->setName(relatedText(item.at(1)));
        m->setBreif(relatedText(item.at(2)));
        m->setDetailUrl(relatedText(item.at(3)));
        m->setScore(static_cast<float>(item.at(4).doubleValue()));
        relativeMovieArray_.push_back(m);
    }
}

// Puts the strip in the place of the episode views. It works only after rspDetailRelatives has set
// relativeLoaded_, and an empty list shows the "no related titles" image and leaves the episode
// views as they are.
void DetailPlayerViewController::showRelativeMovie() {
    if (!relativeLoaded_) return;
    getRelativeMovies();
    if (relatedRecommendationTitle) relatedRecommendationTitle->setHidden(false);
    if (noRelativeImageView) noRelativeImageView->setHidden(true);
    if (relativeMovieArray_.empty()) {
        if (noRelativeImageView) noRelativeImageView->setHidden(false);
        return;
    }
    auto strip = CVHorizTableView::init();
    strip->setShowsHorizontalScrollIndicator(false);
    horizTableView = strip;
    auto page = self();
    strip->setDataSource(page);
    strip->setTableDelegate(page);
    strip->setFrame(relatedNewSystem() ? Rect{10, 524, 640, 254} : Rect{10, 514, 640, 254});
    // The strip is put beside the grid in the same parent, so its fixed frame is measured from the
    // same origin. The page's own view is the fallback, asked for only when it is already loaded.
    auto holder = episodeGridView ? episodeGridView->superview() : nullptr;
    if (!holder && isViewLoaded()) holder = view();
    if (holder) holder->addSubview(strip);
    strip->reloadData();
    if (episodeGridView) episodeGridView->setHidden(true);
    if (tabView) tabView->setHidden(true);
    if (episodeCoverImageView) episodeCoverImageView->setHidden(false);
}

// Switches the page to another title in place: it copies the title's name, address, id and poster
// path into movieData_, drops all that was loaded for the old title, takes a new session and
// starts loading again.
void DetailPlayerViewController::selectRelativeMovie(const std::shared_ptr<MovieData> &m) {
    if (!m) return;
    movieData_->setName(m->name());
    movieData_->setDetailUrl(m->detailUrl());
    movieData_->setMovieId(m->movieId());
    movieData_->setThumbnailPath(m->thumbnailPath());
    // The cached entries are found by number, not by title, so without this clearing
    // getCommentDataAtIndex, for one, would return the old title's comment for the same row.
    episodesDict_.clear();
    varietySegmentDict_.clear();
    varietyPositions_.clear();
    commentDict_.clear();
    relativeMovieArray_.clear();
    relativeLoaded_ = false;
    if (horizTableView) {
        // Detached from the page before it is removed, so the old strip cannot ask for cells from
        // lists that were just emptied.
        horizTableView->setDataSource(nullptr);
        horizTableView->setTableDelegate(nullptr);
        horizTableView->removeFromSuperview();
        horizTableView.reset();
    }
    if (episodeSegment) episodeSegment->clear();
    if (movieGridView) movieGridView->setHidden(true);
    if (relatedGridView) relatedGridView->setHidden(true);
    if (relatedLabel) relatedLabel->setHidden(true);
    if (mScrollView) mScrollView->setContentSize(mScrollView->frame().size);
    // Done while sessionId_ still names the old session; the next line replaces it.
    if (dataSource_ == 2) destroyDetailSession();
    // The new id also shuts out late answers for the old title, as the answer methods compare the
    // session before they store data.
    sessionId_ = static_cast<int>(cv_protoCallGet(Selector("getGeneratedSessionId:")).intValue());
    dataSource_ = 2;
    stopIndicator(activityIndicator2_);
    // Comes last, because loading must start with the new id and emptied caches.
    getDetailInfos();
}

// The shared way for a tap on a related title. A position outside the list, as after a list that
// shrank, is ignored.
void DetailPlayerViewController::chooseRelativeAt(int position) {
    if (networkMissing()) {
        CVCommonKits::MessageBox("无网络连接");
        return;
    }
    if (position < 0 || position >= static_cast<int>(relativeMovieArray_.size())) return;
    // A copy of the pointer, not a reference: selectRelativeMovie clears relativeMovieArray_, and
    // a reference into it would be left dangling.
    auto chosen = relativeMovieArray_[static_cast<size_t>(position)];
    // Read before the switch, which overwrites the page's id; the report needs both the old and
    // the new title.
    const int pageId = movieData_->movieId();
    if (auto r = ReportManager::sharedInstance())
        r->reportClick(8, Value(platform::Array{Value(pageId), Value(chosen->movieId())}),
                       Value(std::to_string(pageId)), Value("relative_movie"));
    selectRelativeMovie(chosen);
}

// Fills the name, score and poster of one cell. The poster is taken from memory, then from the
// file, and last requested while a default picture is shown.
void DetailPlayerViewController::fillRelatedCell(const platform::ViewPtr &cell, int position) {
    if (position < 0 || position >= static_cast<int>(relativeMovieArray_.size())) return;
    const auto &m = relativeMovieArray_[static_cast<size_t>(position)];
    if (auto l = relatedLabelAt(cell, 100)) l->setText(m->name().value_or(""));
    if (auto l = relatedLabelAt(cell, 101)) {
        char score[32];
        // One decimal is shown: 8.46 becomes "8.5".
        std::snprintf(score, sizeof score, "%.1f", static_cast<double>(m->score()));
        l->setText(score);
    }
    // Needs a real cell, unlike the label lookups above, so the caller must test it first, as
    // tableView_cellForIndex_reused does.
    auto poster = std::dynamic_pointer_cast<platform::ImageView>(cell->viewWithTag(102));
    if (!poster) return;
    platform::ImagePtr image = m->thumbnailImage();
    if (!image) {
        const std::string path = m->thumbnailPath().value_or("");
        if (!path.empty()) image = platform::Image::withContentsOfFile(path);
        if (image) {
            // Kept in the title, so scrolling back to the cell does not read the file again.
            m->setThumbnailImage(image);
        } else {
            // The file could not be loaded as an image, so it is removed and not tried again. The
            // error code form of remove does not throw when the file is already gone.
            if (!path.empty()) {
                std::error_code ec;
                std::filesystem::remove(path, ec);
            }
            // The answer reaches rspDetailRelativePoster, which stores the new path and reloads
            // this cell, and so leads back here. The default picture is not stored in the title,
            // otherwise the real poster would never replace it.
            reqDetailRelativePoster(m->movieId());
            image = cv_imageNamed("default_movie_image_125x175.jpg");
        }
    }
    poster->setImage(image);
}

// ---- strip ----

int64_t DetailPlayerViewController::numberOfCellsInTableView(CVHorizTableView &) {
    // The modes are tested in a fixed order: short video, related titles, episodes. The cell width
    // and the cell contents follow the same order and must be changed together with this one.
    if (isShortVideo()) return episodeCount_;
    if (isShowingRelative_) return static_cast<int64_t>(relativeMovieArray_.size());
    // No selected segment, reported as a negative index, counts as the first.
    const int selected = episodeSegment ? std::max(episodeSegment->selectedSegmentIndex(), 0) : 0;
    if (displayType_ == 2) {
        auto it = varietySegmentDict_.find(selected);
        return it != varietySegmentDict_.end() ? static_cast<int64_t>(it->second.size()) : 0;
    }
    const int n = EPISODE_COUNT_OF_PAGE_;
    // The last segment holds the rest: with 45 episodes and pages of 20, segment 2 has 5 cells. A
    // segment past the end would come out negative and gets 0.
    return std::max(0, std::min(episodeCount_ - n * selected, n));
}

platform::CGFloat DetailPlayerViewController::cellWidthInTableView(CVHorizTableView &) {
    if (isShortVideo()) return 172;
    return isShowingRelative_ ? 122 : 220;
}

platform::ViewPtr DetailPlayerViewController::tableView_cellForIndex_reused(CVHorizTableView &, int64_t index,
                                                                            const platform::ViewPtr &reused) {
    const int i = static_cast<int>(index);
    if (isShortVideo()) {
        platform::ViewPtr cell = reused ? reused : viewWithNib("DetailShortVideoCell", nullptr);
        if (!cell) return cell;
        cell->setExclusiveTouch(true);
        fillClipCell(cell, i);
        return cell;
    }
    if (isShowingRelative_) {
        platform::ViewPtr cell = reused ? reused : viewWithNib("DetailRelativeMovieCell", nullptr);
        if (!cell) return cell;
        cell->setExclusiveTouch(true);
        fillRelatedCell(cell, i);
        return cell;
    }
    platform::ViewPtr cell = reused ? reused : viewWithNib("DetailPlayerEpisodeCell0", nullptr);
    if (!cell) return cell;
    cell->setExclusiveTouch(true);
    Rect cf = cell->frame();
    cf.size.height = 88;
    cell->setFrame(cf);
    // The cell number is converted before the lookup in the same way as in
    // tableView_didSelectCellAtIndex, so the episode drawn is the one a tap plays.
    auto e = getEpisodeDataAtIndex(getEpisodeIndexForTableView(i));
    auto title = relatedLabelAt(cell, 101), intro = relatedLabelAt(cell, 102);
    const bool playing = e && e->episodeIndex() == playingEpisodeIndex_;
    if (title) {
        // Without episode data the text is emptied, as a reused cell would still show the title of
        // another episode.
        title->setText(e ? e->title().value_or("") : std::string());
        title->setTextColor(playing ? Color::whiteColor() : kRelatedLabelGrey);
        if (displayType_ == 0) {
            const platform::CGFloat width = title->frame().size.width;
            const platform::Size s = platform::measureText(title->text(), platform::Font::systemFont(14),
                                                           platform::Size{width, 10000},
                                                           platform::LineBreakMode::WordWrap);
            Rect tf = title->frame();
            // Up to 20 high counts as one line and is centred. A title measured at 34 gets two
            // lines, a height of 40 and left alignment.
            if (s.height <= 20) {
                title->setTextAlignment(platform::TextAlignment::Center);
            } else {
                title->setNumberOfLines(2);
                tf.size.height = 40;
                title->setFrame(tf);
                title->setTextAlignment(platform::TextAlignment::Left);
            }
            const Rect b = cell->bounds();
            // Set after the height, since the centre fixes the position for the size the label has
            // at that moment.
            title->setCenter(platform::Point{b.size.width / 2, b.size.height / 2});
        }
    }
    if (intro) {
        intro->setText(e && movieData_->movieType() != 1 ? e->breif().value_or("") : std::string());
        intro->setTextColor(playing ? Color::whiteColor() : kRelatedLabelGrey);
    }
    // Tag 104 is the touch highlight that tableView_willSelectCellAtIndex shows; each refill hides
    // it. Tag 100 marks the playing episode.
    if (auto v = cell->viewWithTag(104)) v->setHidden(true);
    if (auto v = cell->viewWithTag(100)) v->setHidden(!playing);
    return cell;
}

// Highlights an episode cell while it is touched; clips and related titles have no such state. A
// cell that is not visible is skipped.
void DetailPlayerViewController::tableView_willSelectCellAtIndex(CVHorizTableView &table, int64_t index) {
    if (isShortVideo() || isShowingRelative_) return;
    auto cell = table.visibleCellForIndex(index);
    if (!cell) return;
    if (auto v = cell->viewWithTag(104)) v->setHidden(false);
    if (auto l = relatedLabelAt(cell, 101)) l->setTextColor(Color::whiteColor());
    if (auto l = relatedLabelAt(cell, 102)) l->setTextColor(Color::whiteColor());
}

void DetailPlayerViewController::tableView_didSelectCellAtIndex(CVHorizTableView &table, int64_t index) {
    if (networkMissing()) {
        CVCommonKits::MessageBox("无网络连接");
        return;
    }
    // A short video page goes on to the episode branch even while related titles are being shown,
    // because its strip lists clips.
    if (isShowingRelative_ && !isShortVideo()) {
        chooseRelativeAt(static_cast<int>(index));
        return;
    }
    auto e = getEpisodeDataAtIndex(getEpisodeIndexForTableView(static_cast<int>(index)));
    if (!e || e->episodeIndex() == playingEpisodeIndex_) return;
    LMPlayerControlHelper::playWithEpisodeIndex(static_cast<uint32_t>(e->episodeIndex()),
                                                static_cast<uint32_t>(e->subid()));
    // Set right away, so when the player reports this same episode, onPlayerUpdateCurrentPlayInfo
    // finds it unchanged and just brings it into view. The reload then moves the playing mark.
    playingEpisodeIndex_ = e->episodeIndex();
    table.reloadData();
}

// The reload refills the cells, which hides the touch highlight and sets the text colours from
// playingEpisodeIndex_ again.
void DetailPlayerViewController::tableViewCancelSelectCell(CVHorizTableView &table) { table.reloadData(); }

// ---- comments ----

std::shared_ptr<CommentData> DetailPlayerViewController::getCommentDataAtIndex(int i) {
    auto it = commentDict_.find(i);
    if (it != commentDict_.end()) return it->second;
    const Value a = cv_protoCallGet(Selector("getCommentData:"), Value(platform::Array{Value(sessionId_), Value(i)}));
    if (!a.isArray()) return nullptr;
    auto c = std::make_shared<CommentData>();
    c->title = relatedText(a.at(0));
    c->content = relatedText(a.at(1));
    c->author = relatedText(a.at(2));
    c->date = relatedText(a.at(3));
    commentDict_[i] = c;
    return c;
}

// An empty text and "--" both count as no summary. The section count, rows, headers, heights and
// cells all depend on this answer, so the table must be reloaded when videoSummaryText_ changes.
bool DetailPlayerViewController::hasSummarySection() const {
    return !videoSummaryText_.empty() && videoSummaryText_ != "--";
}

// The row is the measured text plus 26: text 54 high gives a row of 80.
platform::CGFloat DetailPlayerViewController::summaryRowHeight(const std::string &summary) {
    const platform::Size s = platform::measureText(summary, platform::Font::systemFont(15), platform::Size{330, 100000},
                                                   relatedNewSystem() ? platform::LineBreakMode::WordWrap
                                                                      : platform::LineBreakMode::TruncateTail);
    return s.height + 26;
}

// The 62 extra leave room around the text, and no row is lower than 80: text 17 high would give 79
// and is raised to 80, text 51 high gives 113.
platform::CGFloat DetailPlayerViewController::commentRowHeight(const std::string &content) {
    const platform::Size s = platform::measureText(content, platform::Font::systemFont(14), platform::Size{342, 100000},
                                                   platform::LineBreakMode::CharWrap);
    return std::max<platform::CGFloat>(s.height + 62, 80);
}

// With a summary the comments are section 1, without one they are section 0. Code that tests the
// section number has to ask hasSummarySection first.
int64_t DetailPlayerViewController::numberOfSectionsInTableView(platform::TableView &) {
    return hasSummarySection() ? 2 : 1;
}

int64_t DetailPlayerViewController::tableView_numberOfRowsInSection(platform::TableView &, int64_t section) {
    if (hasSummarySection() && section == 0) return 1;
    return commentCount_ > 0 ? commentCount_ : 0;
}

platform::CGFloat DetailPlayerViewController::tableView_heightForHeaderInSection(platform::TableView &, int64_t) {
    return 26;
}

std::shared_ptr<platform::View> DetailPlayerViewController::tableView_viewForHeaderInSection(platform::TableView &,
                                                                                             int64_t section) {
    auto header = std::make_shared<platform::View>(Rect{0, 0, 365, 26});
    header->setBackgroundColor(Color::rgba(245 / 255.f, 245 / 255.f, 245 / 255.f, 1));
    auto label = std::make_shared<platform::Label>(Rect{8, 0, 364, 22});
    label->setFont(platform::Font::systemFont(18));
    label->setTextColor(Color::rgba(73 / 255.f, 73 / 255.f, 73 / 255.f, 1));
    label->setBackgroundColor(Color::clearColor());
    // Section 0 is the summary only when there is one; otherwise it is already the comments.
    label->setText(hasSummarySection() && section == 0 ? "简介" : "评论");
    header->addSubview(label);
    return header;
}

std::shared_ptr<platform::TableViewCell>
DetailPlayerViewController::tableView_cellForRowAtIndexPath(platform::TableView &table, const platform::IndexPath &path) {
    if (hasSummarySection() && path.section == 0) {
        // Built anew each time and not taken from the reuse queue, so the separating line added
        // below is there once and does not pile up.
        auto cell = std::dynamic_pointer_cast<platform::TableViewCell>(viewWithNib("DetailPlayerSummaryCell", nullptr));
        if (!cell) cell = platform::TableViewCell::make(platform::TableViewCellStyle::Default, "");
        platform::CGFloat height = 26;
        if (auto label = relatedLabelAt(cell, 1000)) {
            label->setFont(platform::Font::systemFont(15));
            Rect f = label->frame();
            if (hasSummarySection()) {
                label->setText(videoSummaryText_);
                const platform::Size s =
                    platform::measureText(videoSummaryText_, platform::Font::systemFont(15),
                                          platform::Size{f.size.width, 100000},
                                          relatedNewSystem() ? platform::LineBreakMode::WordWrap
                                                             : platform::LineBreakMode::TruncateTail);
                // Text 54 high gives a label of 70 and a cell of 72, with the separating line at
                // 71, the last point of the cell.
                height = s.height + 16;
            } else {
                label->setText("暂无简介");
            }
            f.size.height = height;
            label->setFrame(f);
        }
        const platform::CGFloat cellHeight = height + 2;
        Rect cf = cell->frame();
        cf.size.height = cellHeight;
        cell->setFrame(cf);
        auto line = std::make_shared<platform::ImageView>(cv_imageNamed("detail_split_line_horizonal"));
        line->setFrame(Rect{0, cellHeight - 1, 365, 1});
        cell->addSubview(line);
        return cell;
    }
    // Tried in turn: a reused cell, the nib, a plain cell. The result is therefore usable even
    // without the nib; a plain cell lacks the tagged labels, and their texts are skipped.
    auto cell = table.dequeueReusableCellWithIdentifier("commentCell");
    if (!cell) cell = std::dynamic_pointer_cast<platform::TableViewCell>(viewWithNib("DetailPlayerCommentCell", nullptr));
    if (!cell) cell = platform::TableViewCell::make(platform::TableViewCellStyle::Default, "commentCell");
    auto comment = getCommentDataAtIndex(static_cast<int>(path.row));
    if (auto content = relatedLabelAt(cell, 100)) {
        // A comment that could not be fetched gives empty texts, which also wipe what a reused
        // cell showed before.
        const std::string text = comment ? comment->content : std::string();
        content->setText(text);
        Rect f = content->frame();
        const platform::Size s = platform::measureText(text, platform::Font::systemFont(14), platform::Size{330, 100000},
                                                       platform::LineBreakMode::CharWrap);
        // Whole lines are counted at 16 each and then given 18 on the newer system: a height of 50
        // counts as 3 lines and makes the label 54 high. The older system uses the measured height
        // as it is.
        const int lines = static_cast<int>(s.height / 16);
        f.size.height = relatedNewSystem() ? static_cast<platform::CGFloat>(lines * 18) : s.height;
        content->setFrame(f);
    }
    if (auto author = relatedLabelAt(cell, 101)) author->setText(comment ? comment->author : std::string());
    if (auto date = relatedLabelAt(cell, 102)) date->setText(comment ? comment->date : std::string());
    cell->setBackgroundColor(Color::clearColor());
    return cell;
}

platform::CGFloat DetailPlayerViewController::tableView_heightForRowAtIndexPath(platform::TableView &,
                                                                                const platform::IndexPath &path) {
    if (hasSummarySection() && path.section == 0) return summaryRowHeight(videoSummaryText_);
    // Fetching the comment here, just for its height, also fills the cache that the cell method
    // reads.
    auto comment = getCommentDataAtIndex(static_cast<int>(path.row));
    return commentRowHeight(comment ? comment->content : std::string());
}

// Stops the view from being pulled above its top: (0, -12) goes back to (0, 0), while (0, 40) is
// left alone. The second test skips a view already at the origin, so setting the offset cannot
// keep calling this method.
void DetailPlayerViewController::scrollViewDidScroll(platform::ScrollView &scrollView) {
    if (scrollView.contentOffset().y <= 0 && (scrollView.contentOffset().y != 0 || scrollView.contentOffset().x != 0))
        scrollView.setContentOffset(platform::Point{0, 0});
}
