// The detail page's episode area: the layout choice by display type, the
// tab strip of episode pages (by range, or by year for dated issues), the
// episode, movie and clip grids, the cache of episode records and the mark
// of the playing episode.
#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "app/detail/DetailPlayerViewController.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/AssistLayer.h"
#include "app/shell/LMPlayerControlHelper.h"
#include "framework/CV/CVProtoCenter.h"
#include "framework/CVCommonKits/CVCommonKits.h"
#include "platform/foundation/strings.h"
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

const Color kEpisodeLabelGrey = Color::rgba(131 / 255.f, 131 / 255.f, 131 / 255.f, 1);
const Color kEpisodeTabGrey = Color::rgba(178 / 255.f, 178 / 255.f, 178 / 255.f, 1);
const Color kEpisodeTabBlue = Color::rgba(0, 2 / 3.f, 1, 1);

// Gives null when the cell or the tag is missing or the view is not a label, so callers test the
// result before setting text.
std::shared_ptr<platform::Label> episodeLabel(const platform::ViewPtr &cell, int64_t tag) {
    return cell ? std::dynamic_pointer_cast<platform::Label>(cell->viewWithTag(tag)) : nullptr;
}

// A tag the cell does not have is passed over. This lets one list of tags serve both episode cell
// layouts.
void episodeShow(const platform::ViewPtr &cell, int64_t tag, bool shown) {
    if (!cell) return;
    if (auto v = cell->viewWithTag(tag)) v->setHidden(!shown);
}

// A field that is missing its text becomes an empty string instead of being read as the wrong
// type.
std::string episodeText(const Value &v) { return v.isString() ? v.stringValue() : std::string(); }

// A trailer's number text: the title without the characters other than
// "0123456789-" at both ends; the whole title when nothing is left.
std::string episodeTrailerNumber(const std::string &title) {
    // Only the ends are trimmed. "预告03集" gives "03", while "A1-2B3" gives "1-2B3", because
    // characters between the first and the last match stay. Searching bytes works for UTF-8 here,
    // since the bytes of a multi-byte character never equal an ASCII digit or dash.
    static const std::string keep = "0123456789-";
    const size_t first = title.find_first_of(keep);
    if (first == std::string::npos) return title;
    const size_t last = title.find_last_of(keep);
    return title.substr(first, last - first + 1);
}

// The first four characters (not bytes) of a title.
std::string episodeYearPrefix(const std::string &title) { return platform::substringToIndex(title, 4); }

} // namespace

// Movie types above 100 count as short videos. Before the movie data is there the answer is false.
bool DetailPlayerViewController::isShortVideo() const { return movieData_ && movieData_->movieType() > 100; }

// Only a status of 0 from the assist layer counts as missing. Without that layer the network is
// taken as present and touches go through.
bool DetailPlayerViewController::networkMissing() const {
    auto d = AppDelegate::shared();
    auto assist = d ? d->objAssistLayer() : nullptr;
    return assist && assist->getNetworkStatus() == 0;
}

// Compares addresses, so the very view objects held by the page are meant.
bool DetailPlayerViewController::isEpisodeGrid(const platform::TableView &grid) const {
    return &grid == episodeGridView.get() || &grid == movieGridView.get();
}

// Treats both -1 and 0 as no choice made. Dated issues then start at the last one, so 24 episodes
// give 23, and other types start at 0. Any other index is kept.
void DetailPlayerViewController::applyDefaultEpisodeRule() {
    if (playingEpisodeIndex_ == -1 || playingEpisodeIndex_ == 0)
        playingEpisodeIndex_ = displayType_ == 2 ? updateEpisodeCount_ - 1 : 0;
}

// Views that do not exist are skipped, so this can be called whatever part of the layout is
// present.
void DetailPlayerViewController::showOrHiddenEpisodeVidew(bool hidden) {
    for (const platform::ViewPtr &v :
         {platform::ViewPtr(episodeSegment), platform::ViewPtr(episodeGridView), platform::ViewPtr(horizTableView),
          platform::ViewPtr(tabView), platform::ViewPtr(noRelativeImageView), platform::ViewPtr(episodeCoverImageView)})
        if (v) v->setHidden(hidden);
}

void DetailPlayerViewController::showEpisodeInfos() {
    // Picks one of four layouts: a notice picture for a lone short video, a grid of clips for
    // several, the request for related titles for display type 0 with episodes, and the episode
    // grid for the rest. The first three return early, so the grid set-up at the end runs for the
    // rest only.
    auto page = self();
    if (isShortVideo() && episodeCount_ < 2) {
        if (mScrollView) mScrollView->setHidden(true);
        if (noRelativeImageView) noRelativeImageView->setHidden(false);
        return;
    }
    if (isShortVideo()) {
        if (!mScrollView || !relatedGridView || !relatedLabel) return;
        // The movie grid shares the area with the clips, so it is folded to no height and hidden.
        if (movieGridView) {
            Rect f = movieGridView->frame();
            f.size.height = 0;
            movieGridView->setFrame(f);
            movieGridView->setHidden(true);
        }
        const platform::CGFloat h = std::floor(relatedLabel->frame().size.height);
        Rect lf = relatedLabel->frame();
        relatedLabel->setFrame(Rect{0, 4, lf.size.width, h});
        // Rounds up to whole rows: 9 clips give 9 / 4 = 2 plus 1 for the remainder, so 3 rows. The
        // grid height is then 152 * 3 + 15 * 3 + 4 = 505, where 152 is the cell height from
        // cellSizeInGridView.
        const int rows = episodeCount_ / 4 + (episodeCount_ % 4 ? 1 : 0);
        const platform::CGFloat g = static_cast<platform::CGFloat>(152 * rows + 15 * rows + 4);
        Rect gf = relatedGridView->frame();
        relatedGridView->setFrame(Rect{gf.origin.x, h - 6, gf.size.width, g});
        // The content covers label and grid together: with a grid of 505 and a label of 20 it is
        // 535 high.
        mScrollView->setContentSize(platform::Size{mScrollView->frame().size.width, std::floor(g + h + 10)});
        mScrollView->setHidden(false);
        showOrHiddenEpisodeVidew(true);
        relatedGridView->setGridDataSource(page);
        relatedGridView->setGridDelegate(page);
        relatedGridView->setHidden(false);
        // The grid is as tall as all its rows, so the outer scroll view does the scrolling and the
        // grid's own is off.
        relatedGridView->setScrollEnabled(false);
        relatedGridView->reloadData();
        return;
    }
    if (displayType_ == 0 && updateEpisodeCount_ >= 1) {
        // The flag is set before the request for related titles goes out.
        isShowingRelative_ = true;
        reqDetailRelatives();
        return;
    }
    if (!episodeGridView) return;
    episodeGridView->setGridDataSource(page);
    episodeGridView->setGridDelegate(page);
    episodeGridView->setHidden(false);
    episodeGridView->setScrollEnabled(true);
    if (mScrollView) mScrollView->setHidden(true);
    if (episodeCoverImageView) episodeCoverImageView->setHidden(true);
    // The strip is hidden for this type but still filled below, because the cell count and the
    // position lookup read its selected segment.
    if (displayType_ == 1) {
        if (episodeSegment) episodeSegment->setHidden(true);
        episodeGridView->setFrame(kEpisodeGridFrame);
    }
    // The order matters: the strip is rebuilt, its first tab is selected, a default episode is
    // chosen, and only then can the last call look for the tab and row of that episode.
    initEpisodeSegment();
    if (episodeSegment) episodeSegment->setSelectedSegmentIndex(0);
    applyDefaultEpisodeRule();
    switchPlayingEpisodeToVisiable();
}

// The older layout choice; nothing calls it.
void DetailPlayerViewController::showEpisodeInfos1() {
    if (isShortVideo()) {
        showEpisodeInfos();
        return;
    }
    if (noRelativeImageView) noRelativeImageView->setHidden(true);
    if (updateEpisodeCount_ >= 1 && movieData_->movieType() == 1) {
        reqDetailRelatives();
        return;
    }
    if (updateEpisodeCount_ == 1 && displayType_ == 0) {
        isShowingRelative_ = true;
        reqDetailRelatives();
        return;
    }
    if (horizTableView) {
        horizTableView->removeFromSuperview();
        horizTableView.reset();
    }
    if (relatedRecommendationTitle) relatedRecommendationTitle->setHidden(true);
    isShowingRelative_ = false;
    if (tabView) tabView->setHidden(false);
    initEpisodeSegment();
    if (episodeGridView) {
        auto page = self();
        episodeGridView->setGridDataSource(page);
        episodeGridView->setGridDelegate(page);
        episodeGridView->setHidden(false);
        episodeGridView->setScrollEnabled(true);
        if (movieData_->movieType() != 3) {
            if (episodeSegment) episodeSegment->setHidden(true);
            episodeGridView->setFrame(kEpisodeGridFrame);
        }
    }
    if (mScrollView) mScrollView->setHidden(true);
    if (episodeCoverImageView) episodeCoverImageView->setHidden(true);
    if (episodeSegment) episodeSegment->setSelectedSegmentIndex(0);
    applyDefaultEpisodeRule();
    switchPlayingEpisodeToVisiable();
}

void DetailPlayerViewController::initEpisodeSegment() {
    // Builds the tab strip anew from the current episode list. Dated issues get one tab per year
    // and also fill the two maps which the grid reads; the other types get tabs of equal ranges.
    // The old segments are cleared first, so the method can run again for a changed list.
    if (!episodeSegment) return;
    auto &seg = *episodeSegment;
    seg.clear();
    seg.setBackgroundColor(Color::clearColor());
    seg.setSelectedTitleColor(kEpisodeTabBlue);
    seg.setTitleColor(kEpisodeTabGrey);
    seg.setSegmentWidth(movieData_->movieType() == 4 ? 80 : 70);
    seg.setSegmentMargin(11);
    seg.setMaxVisibleSegmnetNumber(8);
    seg.setShowMoreArrow(true);
    seg.setFontSize(16);
    seg.setArrowGap(3);
    seg.setAnimatedSlided(true);
    seg.setSizeToFitSegments(true);
    seg.setSizeToFitFrame(true);
    seg.addTarget(shared_from_this(), Selector("onEpisodeSegmentChanged:"), platform::kControlEventValueChanged);
    auto mark = cv_imageNamed("detail_episode_part_mark");
    std::vector<std::string> titles;
    if (displayType_ == 2) {
        // The maps are keyed by tab number, so groups of an earlier list must go before new ones
        // are stored.
        varietySegmentDict_.clear();
        varietyPositions_.clear();
        std::string prefix;
        std::vector<std::shared_ptr<EpisodeData>> group;
        std::vector<int> positions;
        // Stores the finished group under the last title pushed. It therefore has to run before
        // the next title is added, or the group would land one tab too far. With nothing collected
        // it does nothing.
        auto close = [&] {
            if (group.empty()) return;
            const int64_t tab = static_cast<int64_t>(titles.size()) - 1;
            varietySegmentDict_[tab] = group;
            varietyPositions_[tab] = positions;
            group.clear();
            positions.clear();
        };
        for (int p = 0; p < episodeCount_; ++p) {
            auto e = getEpisodeDataAtIndex(p);
            if (!e) continue;
            const std::string title = e->title().value_or("");
            // Titles of up to 7 UTF-16 units get no tab: "2014-01" is passed over, "20140105" is
            // kept. The position of a skipped issue stays used up, and for this reason positions
            // are recorded beside the records.
            if (platform::utf16Length(title) <= 7) continue;
            // A new tab starts where the title no longer begins with the current prefix.
            // "20140105", "20140112", "20131229" give tab "2014" with positions 0 and 1, and tab
            // "2013" with position 2. Grouping follows the list order, so a year that comes back
            // later gets a second tab. The empty test is needed for the first title, since every
            // title begins with the empty prefix.
            if (titles.empty() || title.rfind(prefix, 0) != 0) {
                close();
                prefix = episodeYearPrefix(title);
                titles.push_back(prefix);
            }
            group.push_back(e);
            positions.push_back(p);
        }
        // The last group has no following title to close it, so it is stored here.
        close();
    } else {
        const int n = EPISODE_COUNT_OF_PAGE_;
        // Rounds up: 45 episodes at 20 a page give (45 + 19) / 20 = 3 pages, titled "1-20",
        // "21-40" and "41-45". With 41 episodes the last tab reads just "41". A page size of 0
        // gives no pages instead of a division by zero.
        const int pages = n > 0 ? (episodeCount_ + n - 1) / n : 0;
        // Without pages the strip stays empty, as cleared above.
        if (pages < 1) return;
        for (int i = 0; i < pages; ++i) {
            const int first = i * n + 1, last = std::min((i + 1) * n, episodeCount_);
            titles.push_back(first == last ? std::to_string(first)
                                           : std::to_string(first) + "-" + std::to_string(last));
        }
    }
    seg.setNumberOfSegments(static_cast<int>(titles.size()));
    for (size_t i = 0; i < titles.size(); ++i) seg.setImage(nullptr, mark, titles[i], static_cast<int>(i));
    // The covers at both ends appear only when there are more tabs than fit, which means from the
    // ninth tab on with the limit of 8 set above.
    const bool covers = static_cast<int>(titles.size()) > seg.maxVisibleSegmnetNumber();
    if (leftTabCoverImageView) leftTabCoverImageView->setHidden(!covers);
    if (rightTabCoverImageView) rightTabCoverImageView->setHidden(!covers);
    seg.requestLayout();
}

void DetailPlayerViewController::onEpisodeSegmentChanged(const Value &) {
    // Without a selected segment there is no page to show. Otherwise a reload is enough, because
    // the data source methods read the selected tab themselves.
    if (!episodeSegment || episodeSegment->selectedSegmentIndex() == -1) return;
    if (displayType_ == 1 || displayType_ == 2) {
        if (episodeGridView) episodeGridView->reloadData();
    } else if (displayType_ == 0) {
        if (horizTableView) horizTableView->reloadData();
    }
}

int DetailPlayerViewController::getEpisodeIndexForTableView(int p) {
    // Turns a cell number within the selected tab into a position in the whole list, which is the
    // key of episodesDict_. Clips have no tabs, so their number is the position already.
    if (isShortVideo()) return p;
    // No selection, reported as a negative index, counts as the first tab.
    const int selected = episodeSegment ? std::max(episodeSegment->selectedSegmentIndex(), 0) : 0;
    // With 20 episodes a page, cell 5 of tab 2 is position 45.
    if (displayType_ == 0) return EPISODE_COUNT_OF_PAGE_ * selected + p;
    // Dated issues: the cell's own issue, kept with its list position (issues
    // with short titles belong to no tab, so sums of group sizes would miss).
    auto it = varietyPositions_.find(selected);
    if (it != varietyPositions_.end() && p >= 0 && p < static_cast<int>(it->second.size())) return it->second[p];
    // Reached when the tab has no stored positions or the cell lies outside them. The sizes of the
    // tabs before are added up: after groups of 12 and 8, cell 3 of tab 2 gives 23. Without groups
    // the cell number comes back unchanged, as for display type 1.
    int before = 0;
    for (int i = 0; i < selected; ++i) {
        auto g = varietySegmentDict_.find(i);
        if (g != varietySegmentDict_.end()) before += static_cast<int>(g->second.size());
    }
    return p + before;
}

// ---- episode records ----

void DetailPlayerViewController::fillEpisodeCache() {
    // Fills episodesDict_ in one go: normal videos first, trailers right behind them. The fields
    // of an item are read by position, and each record also asks whether a download task exists.
    // Entries already cached at these positions are replaced.
    auto make = [this](const Value &item) {
        auto e = std::make_shared<EpisodeData>();
        e->setMovieId(movieData_->movieId());
        e->setEpisodeIndex(static_cast<int32_t>(item.at(0).intValue()));
        e->setTitle(episodeText(item.at(1)));
        e->setBreif(episodeText(item.at(2)));
        e->setSubid(static_cast<int32_t>(item.at(4).intValue()));
        e->setDownloaded(isEpisodeDownloadTaskExist(e->episodeIndex()));
        return e;
    };
    const Value videos = cv_protoCallGet(Selector("getAllVideoList:"), Value(sessionId_));
    int normal = 0;
    if (videos.isArray()) {
        // The counter becomes the offset for the trailers: after 10 videos the first trailer sits
        // at position 10.
        for (const Value &item : videos.arrayValue()) episodesDict_[normal++] = make(item);
    }
    const Value trailers = cv_protoCallGet(Selector("getAllTrailerList:"), Value(sessionId_));
    if (trailers.isArray()) {
        int j = 0;
        for (const Value &item : trailers.arrayValue()) {
            auto e = make(item);
            // Only items of the trailer list have this flag read, and one of them counts as a
            // trailer only when field 3 is 1.
            e->setIsTrailer(item.at(3).intValue() == 1);
            episodesDict_[normal + j++] = e;
        }
    }
}

std::shared_ptr<EpisodeData> DetailPlayerViewController::getEpisodeDataAtIndex(int p) {
    // On a miss the whole cache is filled and the lookup repeated. A position beyond both lists
    // gives null and runs the fill again on every call, which is why the grid code compares with
    // episodeCount_ first.
    auto it = episodesDict_.find(p);
    if (it != episodesDict_.end()) return it->second;
    fillEpisodeCache();
    it = episodesDict_.find(p);
    return it != episodesDict_.end() ? it->second : nullptr;
}

std::shared_ptr<EpisodeData> DetailPlayerViewController::getSingleEpisodeDataAtIndex(int p) {
    // Shares the cache with getEpisodeDataAtIndex but fetches just the one record on a miss. A
    // record stored here is then also what getEpisodeDataAtIndex returns for p.
    auto it = episodesDict_.find(p);
    if (it != episodesDict_.end()) return it->second;
    const Value a = cv_protoCallGet(Selector("getEpisodeData:"), Value(platform::Array{Value(sessionId_), Value(p)}));
    if (!a.isArray()) return nullptr;
    auto e = std::make_shared<EpisodeData>();
    e->setMovieId(movieId_);
    e->setEpisodeIndex(static_cast<int32_t>(a.at(0).intValue()));
    e->setTitle(episodeText(a.at(1)));
    e->setBreif(episodeText(a.at(2)));
    // In this reply the sub id is field 3, while the full lists carry it in field 4 behind the
    // trailer flag.
    e->setSubid(static_cast<int32_t>(a.at(3).intValue()));
    e->setDownloaded(isEpisodeDownloadTaskExist(e->episodeIndex()));
    episodesDict_[p] = e;
    return e;
}

std::shared_ptr<EpisodeData> DetailPlayerViewController::getAdvanceEpisodeDataAtIndex(int j) {
    // Builds a new record on each call and does not cache it. The downloaded mark is not looked up
    // here.
    const Value a =
        cv_protoCallGet(Selector("getAdvanceEpisodeData:"), Value(platform::Array{Value(sessionId_), Value(j)}));
    if (!a.isArray()) return nullptr;
    auto e = std::make_shared<EpisodeData>();
    e->setMovieId(movieData_->movieId());
    e->setEpisodeIndex(static_cast<int32_t>(a.at(0).intValue()));
    e->setTitle(episodeText(a.at(1)));
    e->setBreif(episodeText(a.at(2)));
    e->setSubid(static_cast<int32_t>(a.at(3).intValue()));
    return e;
}

std::shared_ptr<EpisodeData> DetailPlayerViewController::getEpisodeDataAtEpisodeIndex(int index) {
    // Searches by the episode's own index and not by its list position. The record is new each
    // time, so a change to it does not reach the cached one; updateDownloadStatusAndTitle copies
    // its mark over for this reason.
    const Value a = cv_protoCallGet(Selector("getEpisodeDataAtEpisodeIndex:"),
                                    Value(platform::Array{Value(sessionId_), Value(index)}));
    if (!a.isArray()) return nullptr;
    auto e = std::make_shared<EpisodeData>();
    e->setMovieId(movieData_->movieId());
    e->setEpisodeIndex(static_cast<int32_t>(a.at(0).intValue()));
    e->setTitle(episodeText(a.at(1)));
    e->setBreif(episodeText(a.at(2)));
    // Unlike the lookups by position, this reply has the trailer flag in field 3, and the sub id
    // follows in field 4.
    e->setIsTrailer(a.at(3).intValue() == 1);
    e->setSubid(static_cast<int32_t>(a.at(4).intValue()));
    return e;
}

std::shared_ptr<EpisodeData> DetailPlayerViewController::getEpisodeDataBySubID(int subId) {
    // Fills in just the movie id, the index and the title. Callers cannot count on a sub id, a
    // brief text or a downloaded mark from this record.
    const Value a =
        cv_protoCallGet(Selector("getEpisodeDataBySubID:"), Value(platform::Array{Value(sessionId_), Value(subId)}));
    if (!a.isArray()) return nullptr;
    auto e = std::make_shared<EpisodeData>();
    e->setMovieId(movieData_->movieId());
    e->setEpisodeIndex(static_cast<int32_t>(a.at(0).intValue()));
    e->setTitle(episodeText(a.at(1)));
    return e;
}

int DetailPlayerViewController::getEpisodeCountAtYear_month(int year, int month) {
    return static_cast<int>(cv_protoCallReq(Selector("getEpisodeCountByYearAndMonth:"),
                                            Value(platform::Array{Value(sessionId_), Value(year), Value(month)}))
                                .intValue());
}

int DetailPlayerViewController::getEpisodeBeginIndexOfPartAtYear_month(int year, int month) {
    return static_cast<int>(cv_protoCallReq(Selector("getEpisodeBeginIndexOfPartByYearAndMonth:"),
                                            Value(platform::Array{Value(sessionId_), Value(year), Value(month)}))
                                .intValue());
}

Value DetailPlayerViewController::getEpisodePageCount() {
    return cv_protoCallReq(Selector("getEpisodePageCount:"), Value(sessionId_));
}

// ---- grids ----

int64_t DetailPlayerViewController::numberColumnsOfRowInGridView(platform::TableView &grid) {
    // The 4 and 5 here must match the row * 4 and row * 5 sums used when cells are filled and
    // tapped, or a tap would pick another title than the one shown.
    if (&grid == relatedGridView.get()) return isShortVideo() ? 4 : 5;
    return gridViewOfROW_;
}

platform::Size DetailPlayerViewController::cellSizeInGridView(platform::TableView &grid) {
    // The clip height of 152 is also part of the height sum in showEpisodeInfos; change both
    // together.
    if (&grid == relatedGridView.get()) return isShortVideo() ? platform::Size{149, 152} : platform::Size{102, 162};
    return displayType_ == 1 ? platform::Size{58, 47} : platform::Size{310, 52};
}

int64_t DetailPlayerViewController::numberCellsInGridView(platform::TableView &grid) {
    if (&grid == relatedGridView.get())
        return isShortVideo() ? episodeCount_ : static_cast<int64_t>(relativeMovieArray_.size());
    if (&grid == movieGridView.get()) return episodeCount_;
    const int selected = episodeSegment ? episodeSegment->selectedSegmentIndex() : 0;
    if (displayType_ == 2) {
        auto it = varietySegmentDict_.find(std::max(selected, 0));
        const int size = it != varietySegmentDict_.end() ? static_cast<int>(it->second.size()) : 0;
        // Counting has a side effect for dated issues: the page size member takes the size of the
        // selected year and so changes with the tab.
        EPISODE_COUNT_OF_PAGE_ = size;
        return size;
    }
    const int n = EPISODE_COUNT_OF_PAGE_;
    // The last page is shorter: 45 episodes at 20 a page leave 5 for tab 2. A tab past the end
    // would give a negative number, which becomes 0.
    return std::max(0, std::min(episodeCount_ - n * std::max(selected, 0), n));
}

void DetailPlayerViewController::fillEpisodeCell(const platform::ViewPtr &cell, const std::shared_ptr<EpisodeData> &e,
                                                 bool numberCell) {
    // Sets the marks and the text colour each time, because a reused cell still shows the state of
    // the episode it held before. Number cells use tags from 100 up, title cells those from 200
    // up.
    const bool playing = e->episodeIndex() == playingEpisodeIndex_;
    const std::string title = e->title().value_or("");
    if (numberCell) {
        episodeShow(cell, 100, playing);
        // Clears the touch mark that gridView_willSelectCellAtRow_column may have set on this
        // cell.
        episodeShow(cell, 104, false);
        episodeShow(cell, 103, e->isTrailer());
        if (auto label = episodeLabel(cell, 101)) {
            label->setText(e->isTrailer() ? episodeTrailerNumber(title) : title);
            label->setTextColor(playing ? Color::whiteColor() : kEpisodeLabelGrey);
        }
        return;
    }
    if (auto label = episodeLabel(cell, 201)) {
        const int type = movieData_->movieType();
        if (displayType_ == 0) {
            label->setText(title);
            label->setTextAlignment(platform::TextAlignment::Center);
        } else if (type == 3 || type == 5 || type == 6) {
            // These types show the brief text behind the title, two spaces apart; without one, the
            // title is followed by the spaces alone.
            label->setText(title + "  " + e->breif().value_or(""));
        } else {
            label->setText(title);
        }
        label->setTextColor(playing ? Color::whiteColor() : kEpisodeLabelGrey);
    }
    // Tag 202 is the touch mark of the title cell and is cleared like 104 above, while 203 marks
    // the playing episode.
    episodeShow(cell, 202, false);
    episodeShow(cell, 203, playing);
}

platform::ImagePtr DetailPlayerViewController::posterOf(const std::shared_ptr<EpisodeData> &e, int position) {
    // Looks in three places from cheap to costly: the image kept in the record, the file at the
    // stored path, and last a request for the poster. An image read from file is kept in the
    // record, so the file is read once.
    if (e->thumbnailImage()) return e->thumbnailImage();
    const std::string path = e->thumbnailPath().value_or("");
    if (!path.empty()) {
        if (auto image = platform::Image::withContentsOfFile(path)) {
            e->setThumbnailImage(image);
            return image;
        }
        // A file that gives no image is deleted, and the poster is requested anew. The error code
        // keeps a failed removal from throwing.
        std::error_code ec;
        std::filesystem::remove(path, ec);
    }
    reqDetailEpisodePoster(position);
    // Null tells the caller that there is no picture to set for now.
    return nullptr;
}

void DetailPlayerViewController::fillClipCell(const platform::ViewPtr &cell, int position) {
    auto e = getEpisodeDataAtIndex(position);
    if (!e) return;
    if (auto label = episodeLabel(cell, 100)) label->setText(e->title().value_or(""));
    episodeShow(cell, 101, e->episodeIndex() == playingEpisodeIndex_);
    if (auto poster = std::dynamic_pointer_cast<platform::ImageView>(cell->viewWithTag(102)))
        if (auto image = posterOf(e, position)) poster->setImage(image);
}

platform::ViewPtr DetailPlayerViewController::gridView_cellForRow_columns_reused(platform::TableView &grid, int64_t row,
                                                                                 int64_t column,
                                                                                 const platform::ViewPtr &reused) {
    // Serves all grids: the related grid with clips or related titles, and the two episode grids
    // with number or title cells. A reused cell is taken when offered, otherwise one is loaded
    // from its nib; if that fails, null goes back.
    if (&grid == relatedGridView.get()) {
        if (isShortVideo()) {
            platform::ViewPtr cell = reused ? reused : viewWithNib("DetailShortVideoCell", nullptr);
            if (cell) fillClipCell(cell, static_cast<int>(row * 4 + column));
            return cell;
        }
        platform::ViewPtr cell = reused ? reused : viewWithNib("DetailRelativeMovieCell", nullptr);
        if (cell) fillRelatedCell(cell, static_cast<int>(row * 5 + column));
        return cell;
    }
    const bool numberCell = displayType_ == 1;
    platform::ViewPtr cell =
        reused ? reused : viewWithNib(numberCell ? "DetailPlayerEpisodeCell1" : "DetailPlayerEpisodeCell2", nullptr);
    if (!cell) return cell;
    // Counts cells row by row: at 10 a row, row 1 and column 3 give 13. For the episode grid this
    // is still a number within the tab and is mapped to the list position below.
    int position = static_cast<int>(row * gridViewOfROW_ + column);
    if (displayType_ == 2 && &grid == episodeGridView.get()) position = getEpisodeIndexForTableView(position);
    else if (&grid == episodeGridView.get()) position = getEpisodeIndexForTableView(position);
    auto e = position < episodeCount_ ? getEpisodeDataAtIndex(position) : nullptr;
    // The last row may have more cells than episodes. Such a cell is emptied, since a reused one
    // would still show its former text and marks.
    if (!e) {
        if (auto label = episodeLabel(cell, numberCell ? 101 : 201)) label->setText("");
        // The list holds the tags of both layouts; episodeShow passes over those this cell lacks.
        for (int64_t tag : {100, 103, 104, 202, 203}) episodeShow(cell, tag, false);
        return cell;
    }
    fillEpisodeCell(cell, e, numberCell);
    return cell;
}

void DetailPlayerViewController::switchPlayingEpisodeToVisiable() {
    // Scrolls the grid in use to the playing episode and reloads it, so that the mark moves along.
    // A negative index means nothing is playing.
    if (playingEpisodeIndex_ < 0) return;
    const auto top = platform::TableViewScrollPosition::Top;
    if (isShortVideo()) {
        if (relatedGridView) {
            relatedGridView->reloadData();
            relatedGridView->scrollToRow_atScrollPosition_animated(playingEpisodeIndex_ / 4, top, true);
        }
        return;
    }
    // A single video has no list to scroll.
    if (episodeCount_ == 1 && displayType_ == 0) return;
    if (displayType_ == 0) {
        if (movieGridView) {
            movieGridView->scrollToRow_atScrollPosition_animated(playingEpisodeIndex_ / 2, top, true);
            movieGridView->reloadData();
        }
        return;
    }
    if (!episodeGridView) return;
    if (displayType_ == 1) {
        if (playingEpisodeIndex_ >= EPISODE_COUNT_OF_PAGE_) return;
        // The row is the index divided by the cells per row: index 23 at 10 a row lies in row 2.
        episodeGridView->scrollToRow_atScrollPosition_animated(playingEpisodeIndex_ / 10, top, true);
        episodeGridView->reloadData();
        return;
    }
    if (displayType_ == 2) {
        // The tab is found by the first four characters of the playing title, the same prefix
        // initEpisodeSegment uses as tab title. Without a record or a strip the result is -1, and
        // the current tab stays.
        auto playing = getEpisodeDataAtEpisodeIndex(playingEpisodeIndex_);
        const int tab = playing && episodeSegment
                            ? episodeSegment->indexOfSegmentForTitle(episodeYearPrefix(playing->title().value_or("")))
                            : -1;
        if (tab != -1 && tab != episodeSegment->selectedSegmentIndex()) {
            episodeSegment->setSelectedSegmentIndex(tab);
            episodeSegment->scrollToSegmentIndex(tab, true);
        } else {
            episodeGridView->reloadData();
        }
        // The count must be taken after the tab was selected, because it and the position lookup
        // in the loop both depend on the selected segment.
        const int64_t cells = numberCellsInGridView(*episodeGridView);
        for (int64_t c = 0; c < cells; ++c) {
            auto e = getEpisodeDataAtIndex(getEpisodeIndexForTableView(static_cast<int>(c)));
            if (e && e->episodeIndex() == playingEpisodeIndex_) {
                // Two issues stand in a row, so cell 7 is in row 3.
                episodeGridView->scrollToRow_atScrollPosition_animated(c / 2, top, true);
                episodeGridView->reloadData();
                break;
            }
        }
    }
}

// ---- touches ----

void DetailPlayerViewController::gridView_willSelectCellAtRow_column(platform::TableView &grid, int64_t row,
                                                                     int64_t column) {
    // Only shows the touch: it sets the mark and the white text on the cell. Playing starts in
    // gridView_didSelectCellAtRow_column, which tests the network again.
    if (networkMissing()) {
        CVCommonKits::MessageBox("无网络连接");
        return;
    }
    // Looking up a cell by row and column needs a CVGridView2, so any other table view is left
    // alone.
    auto *grid2 = dynamic_cast<CVGridView2 *>(&grid);
    if (!grid2) return;
    auto cell = grid2->cellForRow_columns(row, column);
    if (!cell) return;
    // Related titles have no touch mark.
    if (&grid == relatedGridView.get() && !isShortVideo()) return;
    if (isShortVideo()) {
        episodeShow(cell, 101, true);
        if (relatedGridView) relatedGridView->reloadData();
        return;
    }
    const int type = movieData_->movieType();
    if (type == 2 || type == 4) {
        episodeShow(cell, 104, true);
        if (auto l = episodeLabel(cell, 101)) l->setTextColor(Color::whiteColor());
    } else {
        episodeShow(cell, 202, true);
        if (auto l = episodeLabel(cell, 201)) l->setTextColor(Color::whiteColor());
    }
}

void DetailPlayerViewController::gridView_didSelectCellAtRow_column(platform::TableView &grid, int64_t row,
                                                                    int64_t column) {
    // The related grid either opens another title or plays a clip, and the two episode grids play
    // an episode. A tap on any other grid is ignored.
    if (networkMissing()) {
        CVCommonKits::MessageBox("无网络连接");
        return;
    }
    if (&grid == relatedGridView.get()) {
        if (!isShortVideo()) {
            chooseRelativeAt(static_cast<int>(row * 5 + column));
            if (relatedGridView) relatedGridView->reloadData();
            return;
        }
        auto e = getEpisodeDataAtIndex(getEpisodeIndexForTableView(static_cast<int>(row * 4 + column)));
        // A tap on the clip already playing does not start it again.
        if (e && e->episodeIndex() != playingEpisodeIndex_) {
            LMPlayerControlHelper::playWithEpisodeIndex(static_cast<uint32_t>(e->episodeIndex()),
                                                        static_cast<uint32_t>(e->subid()));
            // Must be set before updateDownloadStatusAndTitle, which reads this member to find the
            // episode for title and button.
            playingEpisodeIndex_ = e->episodeIndex();
            updateDownloadStatusAndTitle();
        }
        if (relatedGridView) relatedGridView->reloadData();
        return;
    }
    if (!isEpisodeGrid(grid)) return;
    int position = static_cast<int>(row * gridViewOfROW_ + column);
    // Only the episode grid is divided into tabs; in the movie grid the cell number is the list
    // position.
    if (&grid == episodeGridView.get()) position = getEpisodeIndexForTableView(position);
    auto e = position < episodeCount_ ? getEpisodeDataAtIndex(position) : nullptr;
    // Also catches taps on the emptied cells behind the last episode.
    if (!e) return;
    LMPlayerControlHelper::playWithEpisodeIndex(static_cast<uint32_t>(e->episodeIndex()),
                                                static_cast<uint32_t>(e->subid()));
    playingEpisodeIndex_ = e->episodeIndex();
    updateDownloadStatusAndTitle();
    // Draws the cells again, so the playing mark leaves the old episode and appears on the new
    // one.
    grid.reloadData();
}

// The reload fills the cells from their records again, which removes the touch mark and white text
// of a touch that was not completed.
void DetailPlayerViewController::gridViewCancelSelectCell(platform::TableView &grid) { grid.reloadData(); }
