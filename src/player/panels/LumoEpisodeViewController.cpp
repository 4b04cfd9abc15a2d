/*
 * Runs the side panel's list: it builds the table, fills its rows from items the parent supplies,
 * marks the playing row and passes picks, scrolls and page pulls back to the parent. Nothing is
 * cached here but pictures, the select index and scroll offsets, so each fill asks the parent
 * again. The playing mark lives in selectIndex_ and is drawn by swapping row background images,
 * both when a cell is filled and when the index moves. Scroll callbacks keep offyStep_, which
 * holds back poster requests while related titles move fast; they are made once scrolling ends.
 */
#include "player/panels/LumoEpisodeViewController.h"

#include <cmath>

#include "platform/foundation/log.h"
#include "platform/foundation/perform.h"
#include "platform/ui/activity_indicator_view.h"
#include "platform/ui/label.h"
#include "player/panels/LumoEpisodeCells.h"
#include "player/panels/LumoMovieData.h"
#include "player/screen/NSBundle+Extension.h"

PLATFORM_DEFINE_CLASS(LumoEpisodeViewController, platform::ViewController)

using platform::CGFloat;
using platform::IndexPath;
using platform::Selector;

namespace {

// Enters the selectors once per process, from the first constructor. The declared names are the
// table callbacks this class answers.
void lumoEpisodeListRegister() {
    static const bool once = [] {
        auto &c = LumoEpisodeViewController::staticClass();
        // Needed by name: dressEnd schedules stopLoading through a Selector, not a direct call.
        c.add("stopLoading", &LumoEpisodeViewController::stopLoading);
        c.add("reloadData", &LumoEpisodeViewController::reloadData);
        for (const char *sel :
             {"numberOfSectionsInTableView:", "tableView:heightForRowAtIndexPath:", "tableView:viewForHeaderInSection:",
              "tableView:heightForHeaderInSection:", "tableView:didSelectRowAtIndexPath:",
              "tableView:refreshStateDidChangedOnHeader:", "tableView:refreshStateDidChangedOnFooter:",
              "tableViewDidScroll:", "tableViewDidEndDecelerating:", "tableViewDidEndDragging:willDecelerate:"})
            c.declare(sel);
        return true;
    }();
    (void)once;
}

// The bundle picture read by its full path ("png"), or nil.
std::shared_ptr<platform::Image> lumoEpisodeListImage(const std::shared_ptr<platform::Bundle> &bundle,
                                                      const char *name, const char *type = "png") {
    if (!bundle) return nullptr;
    const std::string path = bundle->pathForResource(name, type);
    return path.empty() ? nullptr : platform::Image::withContentsOfFile(path);
}

// A cell of the identifier from the queue, else the first object of the
// layout file.
template <class Cell>
std::shared_ptr<Cell> lumoEpisodeListCell(platform::TableView &table, const std::shared_ptr<platform::Bundle> &bundle,
                                          const char *identifier, const char *layout) {
    // A queued cell of another class fails the cast and is passed over in favour of a new one from
    // the layout.
    if (auto reused = std::dynamic_pointer_cast<Cell>(table.dequeueReusableCellWithIdentifier(identifier)))
        return reused;
    if (!bundle) return nullptr;
    std::string error;
    const auto objects = bundle->loadNibNamed(layout, nullptr, {}, &error);
    auto cell = objects.empty() ? nullptr : std::dynamic_pointer_cast<Cell>(objects.front());
    // A failed load is logged and gives nil. A good cell gets the identifier here, so that the
    // dequeue above can find it once the table has put it back in the queue.
    if (!cell) platform::appLog("LumoEpisodeViewController: the layout %s gave no cell: %s\n", layout, error.c_str());
    else cell->setReuseIdentifier(identifier);
    return cell;
}

} // namespace

LumoEpisodeViewController::LumoEpisodeViewController() {
    lumoEpisodeListRegister();
    setTitle("列表");
    // Must be set before setType, which reads the row backgrounds from this bundle.
    myBundle_ = myResourcesBundle();
    resetSelectIndex();
}

// Unhooks the table, which others may still hold, from the dying controller. It goes through
// loadedTable because tableView could start loadView, and that needs shared_from_this, no longer
// usable in a destructor.
LumoEpisodeViewController::~LumoEpisodeViewController() {
    if (auto table = loadedTable()) {
        table->setDataSource(nullptr);
        table->setDelegate(nullptr);
    }
}

// The table only if the view already exists. Callers use it where building the view as a side
// effect would be wrong; tableView is the one that loads.
std::shared_ptr<LumoRefreshTableView> LumoEpisodeViewController::loadedTable() const {
    return isViewLoaded() ? std::dynamic_pointer_cast<LumoRefreshTableView>(const_cast<LumoEpisodeViewController *>(this)->view())
                          : nullptr;
}

std::shared_ptr<LumoRefreshTableView> LumoEpisodeViewController::tableView() {
    return std::dynamic_pointer_cast<LumoRefreshTableView>(view());
}

void LumoEpisodeViewController::loadView() {
    auto table = std::make_shared<LumoRefreshTableView>(platform::Rect{0, 0, 320, 460});
    // The controller must already be owned by a shared_ptr when its view is first asked for.
    auto self = shared_from_this();
    table->setDataSource(self);
    table->setDelegate(self);
    // The flags go straight to the local table. The class's own setters reach it through view(),
    // which has nothing to return until setView below.
    table->setRefreshHeaderEnabled(refreshHeaderEnabled_);
    table->setRefreshFooterEnabled(refreshFooterEnabled_);
    // The only place the flag reaches the table: setFrozenWhenRefreshing just stores it, so it has
    // to be set before the view loads.
    table->setFrozenWhenRefreshing(frozenWhenRefreshing_);
    table->setRowHeight(70);
    table->setTableFooterView(std::make_shared<platform::View>());
    table->setBackgroundColor(platform::Color::clearColor());
    table->setSeparatorStyle(platform::TableViewCellSeparatorStyle::None);
    table->setAllowsSelection(true);
    table->setIndicatorStyle(platform::ScrollViewIndicatorStyle::White);
    setView(table);
    table->setBackgroundColor(platform::Color::clearColor());
}

void LumoEpisodeViewController::viewDidLoad() {
    platform::ViewController::viewDidLoad();
    // Skipped on the first load and run when the view is built again, to carry the stored page end
    // settings over to the new table.
    if (!firstLoaded_) {
        setRefreshHeaderHidden(refreshHeaderHidden_);
        setRefreshFooterHidden(refreshFooterHidden_);
        setRefreshHeaderEnabled(refreshHeaderEnabled_);
        setRefreshFooterEnabled(refreshFooterEnabled_);
    }
    firstLoaded_ = false;
    // Comes before the selection is restored, because setSelectIndex checks the row against the
    // table's row count.
    reloadData();
    // Replays an index stored before the view existed. With 5 stored, the reset to -1 keeps
    // setSelectIndex(5) from returning as unchanged, and an old value of -1 also makes it scroll
    // row 5 to the top. With -1 stored, the call returns at once.
    const int row = selectIndex_;
    selectIndex_ = -1;
    setSelectIndex(row);
}

// Does not reload the table: rows already on screen keep their old layout until reloadData. The
// backgrounds are read only here, so the call is needed even for the default one-line kind.
void LumoEpisodeViewController::setType(int type) {
    type_ = type;
    if (type == kLumoEpisodeOneLine) {
        imageSelectNormal_ = lumoEpisodeListImage(myBundle_, "side_options_episode1_bg_normal");
        imageSelectHover_ = lumoEpisodeListImage(myBundle_, "side_options_episode1_bg_select");
    } else if (type == kLumoEpisodeTwoLine) {
        imageSelectNormal_ = lumoEpisodeListImage(myBundle_, "side_options_episode2_bg_normal");
        imageSelectHover_ = lumoEpisodeListImage(myBundle_, "side_options_episode2_bg_select");
    } else {
        imageSelectNormal_.reset();
        imageSelectHover_.reset();
    }
}

void LumoEpisodeViewController::reloadData() {
    // Forgets the last scroll step. A leftover step of 30, say, would be over kPosterStepLimit and
    // stop the reloaded related rows from asking for their posters.
    offyStep_ = 0;
    if (auto table = tableView()) table->reloadData();
}

void LumoEpisodeViewController::reloadDataAtSection(int64_t section, int64_t row) {
    if (auto table = tableView())
        table->reloadRowsAtIndexPaths({IndexPath::forRow(row, section)}, platform::TableViewRowAnimation::None);
}

platform::ObjectPtr LumoEpisodeViewController::tableView_movieDataAtIndexPath(platform::TableView &table,
                                                                             const IndexPath &path) {
    // Turns a section and row into the parent's flat index by adding the rows of the sections
    // before it. With sections of 3 and 5 rows, section 1 row 2 gives 3 + 2 = 5. The result is nil
    // when the parent cannot be asked.
    int64_t index = path.row;
    for (int64_t s = 0; s < path.section && s < table.numberOfSections(); ++s) index += table.numberOfRowsInSection(s);
    return platform::ask<EpisodeViewDelegate>(parent_, Selector("movieListCtrl:aIndex:"), platform::ObjectPtr(),
                                              [&](EpisodeViewDelegate &d) {
                                                  return d.movieListCtrl_aIndex(*this, static_cast<int>(index));
                                              });
}

void LumoEpisodeViewController::setEmptyView(const std::shared_ptr<platform::View> &v) {
    if (auto table = tableView()) table->setBackgroundView(v);
}

// The parent returns its items by value, so each call has it produce a whole vector just for the
// size. A parent that cannot be asked counts as 0 items.
int64_t LumoEpisodeViewController::itemCount() {
    return platform::ask<EpisodeViewDelegate>(parent_, Selector("movieListCtrl:"), int64_t(0),
                                              [&](EpisodeViewDelegate &d) {
                                                  return static_cast<int64_t>(d.movieListCtrl(*this).size());
                                              });
}

// ---- the playing row ----

bool LumoEpisodeViewController::visibleCellTagged(int64_t row) {
    auto table = loadedTable();
    if (!table) return false;
    // Relies on the tag that tableView_cellForRowAtIndexPath gives each cell, which is its row
    // number.
    for (const auto &cell : table->visibleCells())
        if (cell->tag() == row) return true;
    return false;
}

void LumoEpisodeViewController::setSelectIndex(int row) {
    // Before the view loads the index is only kept; viewDidLoad applies it.
    if (!isViewLoaded()) {
        selectIndex_ = row;
        return;
    }
    if (row == selectIndex_) return;
    const int old = selectIndex_;
    selectIndex_ = row;
    auto table = loadedTable();
    if (old >= 0) table->deselectRowAtIndexPath(IndexPath::forRow(old, 0), false);
    // A row the table does not hold (the list not filled yet) is only kept.
    if (row >= 0 && table->numberOfSections() > 0 && row < table->numberOfRowsInSection(0)) {
        // Scrolls only when no row was selected before or the new one is off screen. Going from
        // row 3 to a visible row 4 leaves the list where it is.
        const bool scroll = old == -1 || !visibleCellTagged(row);
        table->selectRowAtIndexPath(IndexPath::forRow(row, 0), false,
                                    scroll ? platform::TableViewScrollPosition::Top
                                           : platform::TableViewScrollPosition::None);
    }
    // Runs even when the row was not selected above, so the old row still loses its mark.
    resetSelectImage(old);
}

// The previous row is not needed: all visible backgrounds go back to normal first, then the
// playing one is marked. Related titles have no such backgrounds and return at once.
void LumoEpisodeViewController::resetSelectImage(int) {
    if (type_ != kLumoEpisodeOneLine && type_ != kLumoEpisodeTwoLine) return;
    auto table = loadedTable();
    if (!table) return;
    for (const auto &cell : table->visibleCells())
        if (auto bg = std::dynamic_pointer_cast<platform::ImageView>(cell->viewWithTag(kLumoEpisodeRowBackgroundTag)))
            bg->setImage(imageSelectNormal_);
    if (selectIndex_ < 0) return;
    // A row without a cell at this moment gets its marked picture when it is next filled, since
    // the fill methods compare the row with selectIndex_ too.
    if (auto cell = table->cellForRowAtIndexPath(IndexPath::forRow(selectIndex_, 0)))
        if (auto bg = std::dynamic_pointer_cast<platform::ImageView>(cell->viewWithTag(kLumoEpisodeRowBackgroundTag)))
            bg->setImage(imageSelectHover_);
}

void LumoEpisodeViewController::letSelectRowVisible() {
    if (selectIndex_ == -1) return;
    auto table = loadedTable();
    if (!table) return;
    // Works from the table's own selection, not selectIndex_, so an index kept for a row the table
    // does not hold causes no scroll.
    const auto selected = table->indexPathForSelectedRow();
    if (selected && !visibleCellTagged(selected->row))
        table->scrollToRowAtIndexPath(*selected, platform::TableViewScrollPosition::Middle, false);
}

// ---- scrolling ----

void LumoEpisodeViewController::scrollsToTop() {
    if (auto table = tableView()) table->scrollRectToVisible(platform::Rect{0, 0, 10, 10}, false);
}

void LumoEpisodeViewController::scrollViewToTop(bool animated) {
    if (auto table = tableView()) table->setContentOffset(platform::Point{0, 0}, animated);
}

void LumoEpisodeViewController::resumeViewLastPosition() {
    // Goes back to the offset last recorded by tableViewDidScroll, or to the origin if the list
    // has never scrolled.
    if (auto table = tableView()) table->setContentOffset(platform::Point{lastOffx_, lastOffy_});
}

// ---- page ends ----

void LumoEpisodeViewController::setRefreshHeaderEnabled(bool e) {
    // Stored before tableView(), which may load the view: loadView reads this flag.
    refreshHeaderEnabled_ = e;
    if (auto table = tableView()) table->setRefreshHeaderEnabled(e);
    // Being able to pull for a previous page means this is not the first one. Turning the pull off
    // therefore swaps the header for the first page label.
    setFirstPage(!e);
}

void LumoEpisodeViewController::setRefreshFooterEnabled(bool e) {
    refreshFooterEnabled_ = e;
    if (auto table = tableView()) table->setRefreshFooterEnabled(e);
    // The footer mirrors the header: no pull for a next page means this is the last one.
    setLastPage(!e);
}

void LumoEpisodeViewController::setRefreshHeaderHidden(bool h) {
    refreshHeaderHidden_ = h;
    if (auto table = tableView())
        if (table->refreshHeader()) table->refreshHeader()->setHidden(h);
}

void LumoEpisodeViewController::setRefreshFooterHidden(bool h) {
    refreshFooterHidden_ = h;
    if (auto table = tableView())
        if (table->refreshFooter()) table->refreshFooter()->setHidden(h);
}

// Builds either a plain label saying there are no more pages or the pull view from the layout
// file. Nil comes back when the bundle or the layout gives no view.
std::shared_ptr<platform::View> LumoEpisodeViewController::makeEndView(bool top, bool noMorePages) {
    if (noMorePages) {
        // The label carries none of the tagged parts that dressEnd looks for, so its text stays as
        // set here.
        auto label = std::make_shared<platform::Label>(platform::Rect{0, 0, 0, 100});
        label->setText(top ? "已经是第一页..." : "已经是最后一页...");
        label->setTextAlignment(platform::TextAlignment::Center);
        label->setBackgroundColor(platform::Color::clearColor());
        return label;
    }
    std::shared_ptr<platform::View> end;
    if (myBundle_) {
        const auto objects = myBundle_->loadNibNamed(top ? "RefreshHeader" : "RefreshFooter", nullptr);
        if (!objects.empty()) end = std::dynamic_pointer_cast<platform::View>(objects.front());
    }
    if (!end) return nullptr;
    // The spinner stays hidden until dressEnd reaches the loading state. Tags 100, 101 and 102 are
    // the arrow, status label and spinner.
    if (auto spinner = end->viewWithTag(102)) spinner->setHidden(true);
    return end;
}

void LumoEpisodeViewController::setFirstPage(bool first) {
    auto table = tableView();
    // An unchanged value is skipped only if a header is already in place, so a newly built table
    // without one still gets its view.
    if (!table || (first == firstPage_ && table->refreshHeader())) return;
    firstPage_ = first;
    table->setRefreshHeader(makeEndView(true, first));
}

void LumoEpisodeViewController::setLastPage(bool last) {
    auto table = tableView();
    if (!table || (last == lastPage_ && table->refreshFooter())) return;
    lastPage_ = last;
    table->setRefreshFooter(makeEndView(false, last));
}

void LumoEpisodeViewController::stopLoading() {
    // May run late, from the delay set in dressEnd, so it must not bring a view into being.
    auto table = loadedTable();
    if (!table) return;
    table->setRefreshOnHeader(false);
    table->setRefreshOnFooter(false);
}

bool LumoEpisodeViewController::isLoading() {
    auto table = loadedTable();
    return table && (table->refreshOnHeader() || table->refreshOnFooter());
}

void LumoEpisodeViewController::dressEnd(const std::shared_ptr<platform::View> &end, int state, bool top) {
    // Without an end view the state change is dropped whole, including the page request below.
    if (!end) return;
    auto arrow = end->viewWithTag(100);
    auto status = std::dynamic_pointer_cast<platform::Label>(end->viewWithTag(101));
    auto spinner = std::dynamic_pointer_cast<platform::ActivityIndicatorView>(end->viewWithTag(102));
    // The angle is absolute, not added to the current one, so repeating a state does not turn the
    // arrow further.
    auto turnArrow = [&](platform::CGFloat angle) {
        if (!arrow) return;
        platform::View::beginAnimations("LumoEpisodeArrow");
        arrow->setTransform(platform::AffineTransform::rotation(angle));
        platform::View::commitAnimations();
    };
    switch (state) {
    case kLumoRefreshIdle:
        if (status) status->setText(top ? "下拉返回上一页" : "上拉进入下一页");
        if (spinner) {
            spinner->stopAnimating();
            spinner->setHidden(true);
        }
        // Undoes the loading state, which hid the arrow, and turns it back from the half turn of
        // the pulled state.
        if (arrow) arrow->setHidden(false);
        turnArrow(0);
        break;
    case kLumoRefreshPulled:
        if (status) status->setText(top ? "释放加载上一页" : "释放加载下一页");
        turnArrow(static_cast<platform::CGFloat>(M_PI));
        break;
    case kLumoRefreshLoading: {
        if (status) status->setText(top ? "正在加载上一页" : "正在加载下一页");
        if (spinner) {
            spinner->startAnimating();
            spinner->setHidden(false);
        }
        if (arrow) arrow->setHidden(true);
        // Besides changing the look, this state is what asks the parent for the page. A parent
        // that takes the message is then responsible for calling stopLoading when the page is in.
        const bool asked =
            top ? platform::tell<EpisodeViewDelegate>(parent_, Selector("movieListCtrlBackPreviousPage:"),
                                                      [&](EpisodeViewDelegate &d) { d.movieListCtrlBackPreviousPage(*this); })
                : platform::tell<EpisodeViewDelegate>(parent_, Selector("movieListCtrlForwardNextPage:"),
                                                      [&](EpisodeViewDelegate &d) { d.movieListCtrlForwardNextPage(*this); });
        // With nobody to load a page, the list ends the refresh itself after a short delay, or the
        // spinner would keep turning.
        if (!asked) platform::performAfterDelay(shared_from_this(), Selector("stopLoading"), platform::Value(), 2.0);
        break;
    }
    default:
        break;
    }
}

void LumoEpisodeViewController::refreshStateDidChangedOnHeader(const std::shared_ptr<platform::View> &end, int state) {
    dressEnd(end, state, true);
}

void LumoEpisodeViewController::refreshStateDidChangedOnFooter(const std::shared_ptr<platform::View> &end, int state) {
    dressEnd(end, state, false);
}

// The table reports only its state; the current end view is looked up here and may be nil, which
// dressEnd accepts.
void LumoEpisodeViewController::tableView_refreshStateDidChangedOnHeader(LumoRefreshTableView &table, int state) {
    refreshStateDidChangedOnHeader(table.refreshHeader(), state);
}

void LumoEpisodeViewController::tableView_refreshStateDidChangedOnFooter(LumoRefreshTableView &table, int state) {
    refreshStateDidChangedOnFooter(table.refreshFooter(), state);
}

// ---- data source ----

int64_t LumoEpisodeViewController::numberOfSectionsInTableView(platform::TableView &) {
    return platform::ask<EpisodeViewDelegate>(parent_, Selector("numberOfSectionsInTableView:"), int64_t(1),
                                              [&](EpisodeViewDelegate &d) { return d.numberOfSectionsInTableView(*this); });
}

int64_t LumoEpisodeViewController::tableView_numberOfRowsInSection(platform::TableView &, int64_t section) {
    // A probe that calls nothing on the parent: the answer is true only if the parent is there and
    // declares the selector. Otherwise the row count is the number of all items.
    const bool custom = platform::ask<EpisodeViewDelegate>(parent_, Selector("movieListCtrl:numberOfRowsInSection:"),
                                                           false, [](EpisodeViewDelegate &) { return true; });
    if (!custom) return itemCount();
    return platform::ask<EpisodeViewDelegate>(parent_, Selector("movieListCtrl:numberOfRowsInSection:"), int64_t(0),
                                              [&](EpisodeViewDelegate &d) {
                                                  return d.movieListCtrl_numberOfRowsInSection(*this, section);
                                              });
}

std::shared_ptr<platform::View> LumoEpisodeViewController::tableView_viewForHeaderInSection(platform::TableView &,
                                                                                           int64_t section) {
    return platform::ask<EpisodeViewDelegate>(parent_, Selector("movieListCtrl:viewForHeaderInSection:"),
                                              std::shared_ptr<platform::View>(), [&](EpisodeViewDelegate &d) {
                                                  return d.movieListCtrl_viewForHeaderInSection(*this, section);
                                              });
}

// The default of 0 goes with the nil header view above: a parent that answers neither gets no room
// set aside for headers.
CGFloat LumoEpisodeViewController::tableView_heightForHeaderInSection(platform::TableView &, int64_t section) {
    return platform::ask<EpisodeViewDelegate>(parent_, Selector("movieListCtrl:heightForHeaderInSection:"), CGFloat(0),
                                              [&](EpisodeViewDelegate &d) {
                                                  return d.movieListCtrl_heightForHeaderInSection(*this, section);
                                              });
}

CGFloat LumoEpisodeViewController::tableView_heightForRowAtIndexPath(platform::TableView &, const IndexPath &) {
    // Fixed heights per kind; 70 matches the row height set in loadView.
    return type_ == kLumoRelativeList ? 200 : 70;
}

std::shared_ptr<platform::TableViewCell>
LumoEpisodeViewController::tableView_cellForRowAtIndexPath(platform::TableView &table, const IndexPath &path) {
    std::shared_ptr<platform::TableViewCell> cell;
    switch (type_) {
    case kLumoEpisodeOneLine: cell = tableView_TextOneLine(table, path); break;
    case kLumoEpisodeTwoLine: cell = tableView_TextTwoLine(table, path); break;
    case kLumoRelativeList: cell = tableView_Relative(table, path); break;
    // An unknown kind has no layout to fill, so no cell is made.
    default: return nullptr;
    }
    if (!cell) return nullptr;
    // The table's own highlight is off because the playing and pressed looks come from image
    // views.
    cell->setSelectionStyle(platform::TableViewCellSelectionStyle::None);
    // Set on each fill, since a reused cell still carries its former row. visibleCellTagged and
    // the cell's takesPressedLook both depend on it.
    cell->setTag(path.row);
    cell->setBackgroundView(nullptr);
    cell->setBackgroundColor(platform::Color::clearColor());
    return cell;
}

std::shared_ptr<platform::TableViewCell> LumoEpisodeViewController::tableView_TextOneLine(platform::TableView &table,
                                                                                        const IndexPath &path) {
    auto cell = lumoEpisodeListCell<LumoEpisodeCell1>(table, myBundle_, "LumoEpisodeCell1", "EpisodeCell1");
    if (!cell) return nullptr;
    auto episode = std::dynamic_pointer_cast<LumoEpisodeData>(tableView_movieDataAtIndexPath(table, path));
    if (cell->titleLabel) {
        // A missing episode or title writes an empty text, which also clears what a reused cell
        // showed before.
        cell->titleLabel->setText(episode && episode->title ? *episode->title : std::string());
        cell->titleLabel->setFont(platform::Font::systemFont(isShortVOD_ ? 16 : 18));
    }
    // The cell holds the list weakly, so the two do not keep each other alive. It reads
    // selectIndex through this link on touch.
    cell->parent = std::static_pointer_cast<LumoEpisodeViewController>(shared_from_this());
    if (auto bg = std::dynamic_pointer_cast<platform::ImageView>(cell->viewWithTag(kLumoEpisodeRowBackgroundTag)))
        bg->setImage(path.row == selectIndex_ ? imageSelectHover_ : imageSelectNormal_);
    return cell;
}

std::shared_ptr<platform::TableViewCell> LumoEpisodeViewController::tableView_TextTwoLine(platform::TableView &table,
                                                                                        const IndexPath &path) {
    auto cell = lumoEpisodeListCell<LumoEpisodeCell2>(table, myBundle_, "LumoEpisodeCell2", "EpisodeCell2");
    if (!cell) return nullptr;
    auto episode = std::dynamic_pointer_cast<LumoEpisodeData>(tableView_movieDataAtIndexPath(table, path));
    // In this layout the large text comes from breif and the second line from title, which dateStr
    // passes through unchanged.
    if (cell->titleLabel) cell->titleLabel->setText(episode && episode->breif ? *episode->breif : std::string());
    if (cell->timeLabel) cell->timeLabel->setText(dateStr(episode && episode->title ? *episode->title : std::string()));
    cell->parent = std::static_pointer_cast<LumoEpisodeViewController>(shared_from_this());
    if (auto bg = std::dynamic_pointer_cast<platform::ImageView>(cell->viewWithTag(kLumoEpisodeRowBackgroundTag)))
        bg->setImage(path.row == selectIndex_ ? imageSelectHover_ : imageSelectNormal_);
    return cell;
}

const std::shared_ptr<platform::Image> &LumoEpisodeViewController::defaultPoster() {
    // Read once and shared by the rows. If the read fails the member stays empty and the next call
    // tries again.
    if (!defaultPoster_) defaultPoster_ = lumoEpisodeListImage(myBundle_, "default_movie_image_125x175", "jpg");
    return defaultPoster_;
}

std::shared_ptr<platform::TableViewCell> LumoEpisodeViewController::tableView_Relative(platform::TableView &table,
                                                                                     const IndexPath &path) {
    auto cell = lumoEpisodeListCell<LumoRelativeCell>(table, myBundle_, "LumoRelativeCell", "RelativeCell");
    if (!cell) return nullptr;
    auto movie = std::dynamic_pointer_cast<LumoMovieData>(tableView_movieDataAtIndexPath(table, path));
    if (!movie) return cell;
    if (cell->nameLabel) cell->nameLabel->setText(movie->name.value_or(std::string()));
    if (cell->scoreLabel) {
        // A score of 8.46 shows as 8.5分; zero or less leaves the text empty, clearing a reused
        // cell.
        char score[32] = "";
        if (movie->score > 0) std::snprintf(score, sizeof score, "%.1f分", static_cast<double>(movie->score));
        cell->scoreLabel->setText(score);
    }
    const bool hasVersion = movie->versionTag && !movie->versionTag->empty();
    // Set both ways on each fill, because a reused cell may come from a row with the opposite
    // state.
    if (cell->versionView) cell->versionView->setHidden(!hasVersion);
    if (cell->versionLabel) {
        cell->versionLabel->setHidden(!hasVersion);
        if (hasVersion) cell->versionLabel->setText(*movie->versionTag);
    }
    if (cell->chargeView) cell->chargeView->setHidden(movie->payType != 1);

    // The poster is taken from the item's memory first, then from its file, then from the default
    // picture.
    std::shared_ptr<platform::Image> poster = movie->thumbnailImage;
    if (!poster) {
        std::shared_ptr<platform::Image> file;
        if (movie->thumbnailPath && !movie->thumbnailPath->empty())
            file = platform::Image::withContentsOfFile(*movie->thumbnailPath);
        // An image without a width or height counts as unusable. A good one is kept on the item,
        // so later fills do not read the file again.
        if (file && file->size().width > 0 && file->size().height > 0) {
            poster = file;
            movie->thumbnailImage = file;
        } else {
            poster = defaultPoster();
            // Asks only when no file could be read, no request has gone out from here before and
            // the last scroll step was under 12 points. Rows skipped during a fast scroll are
            // caught up by reqVisibleCellPostersIfNeed.
            if (!file && !movie->reqThumbnail && offyStep_ < kPosterStepLimit) {
                const bool asked = platform::tell<EpisodeViewDelegate>(
                    parent_, Selector("reqRelativePoster:"),
                    [&](EpisodeViewDelegate &d) { d.reqRelativePoster(movie->movieId); });
                // Marked only if the parent took the message, so an undelivered request can be
                // tried again on a later fill.
                if (asked) movie->reqThumbnail = true;
            }
        }
    }
    if (cell->thumbnailView) cell->thumbnailView->setImage(poster);
    return cell;
}

// ---- picks and scrolling ----

void LumoEpisodeViewController::tableView_didSelectRowAtIndexPath(platform::TableView &table, const IndexPath &path) {
    // Picking the row that is already playing does not start it again.
    if (path.row == selectIndex_) return;
    // The parent may let go of the list while handling the pick, and members are still used
    // afterwards.
    auto hold = shared_from_this();
    auto item = tableView_movieDataAtIndexPath(table, path);
    // Sent before selectIndex_ moves, so a parent reading selectIndex in its handler still sees
    // the former row.
    platform::tell<EpisodeViewDelegate>(parent_, Selector("movieListCtrl:movieDidSelected:aIndex:"),
                                        [&](EpisodeViewDelegate &d) {
                                            d.movieListCtrl_movieDidSelected_aIndex(*this, item,
                                                                                    static_cast<int>(path.row));
                                        });
    const int old = selectIndex_;
    // Assigned directly instead of through setSelectIndex: the table has already selected the
    // touched row, so only the background images are left to change.
    selectIndex_ = static_cast<int>(path.row);
    resetSelectImage(old);
}

void LumoEpisodeViewController::tableViewDidScroll(LumoRefreshTableView &table) {
    platform::tell<EpisodeViewDelegate>(parent_, Selector("scrollViewDidScroll:"),
                                        [&](EpisodeViewDelegate &d) { d.scrollViewDidScroll(table); });
    const platform::Point offset = table.contentOffset();
    // The whole points moved since the last callback, in either direction. From 100 to 111.9 gives
    // 11, which still allows poster requests; from 100 to 112 gives 12, which does not.
    offyStep_ = std::floor(std::fabs(offset.y - lastOffy_));
    lastOffx_ = offset.x;
    lastOffy_ = offset.y;
}

void LumoEpisodeViewController::tableViewDidEndDecelerating(LumoRefreshTableView &table) {
    platform::tell<EpisodeViewDelegate>(parent_, Selector("scrollViewDidEndDecelerating:"),
                                        [&](EpisodeViewDelegate &d) { d.scrollViewDidEndDecelerating(table); });
    // The list is at rest, so the step no longer holds posters back and the visible rows can ask
    // for theirs.
    offyStep_ = 0;
    reqVisibleCellPostersIfNeed();
}

void LumoEpisodeViewController::tableViewDidEndDragging_willDecelerate(LumoRefreshTableView &table, bool decelerate) {
    platform::tell<EpisodeViewDelegate>(parent_, Selector("scrollViewDidEndDragging:willDecelerate:"),
                                        [&](EpisodeViewDelegate &d) {
                                            d.scrollViewDidEndDragging_willDecelerate(table, decelerate);
                                        });
    // A list still gliding is left to tableViewDidEndDecelerating, which does the same work when
    // it stops.
    if (decelerate) return;
    offyStep_ = 0;
    reqVisibleCellPostersIfNeed();
}

void LumoEpisodeViewController::reqVisibleCellPostersIfNeed() {
    if (type_ != kLumoRelativeList) return;
    auto table = loadedTable();
    if (!table) return;
    const int64_t count = itemCount();
    for (const auto &path : table->indexPathsForVisibleRows()) {
        // The table may still show rows of an earlier, longer list, so rows past the parent's
        // present count are left out.
        if (path.row >= count) continue;
        auto movie = std::dynamic_pointer_cast<LumoMovieData>(
            platform::ask<EpisodeViewDelegate>(parent_, Selector("movieListCtrl:aIndex:"), platform::ObjectPtr(),
                                               [&](EpisodeViewDelegate &d) {
                                                   return d.movieListCtrl_aIndex(*this, static_cast<int>(path.row));
                                               }));
        if (!movie) continue;
        // Does not look at reqThumbnail or at a poster already held, so the parent has to expect
        // the same movieId more than once.
        platform::tell<EpisodeViewDelegate>(parent_, Selector("reqRelativePoster:"),
                                            [&](EpisodeViewDelegate &d) { d.reqRelativePoster(movie->movieId); });
    }
}
