/*
 * Shows one list of movies in one of three forms, a grid, a table with sections or a horizontal
 * strip, and serves as data source and delegate for each. The views ask back for counts, cells and
 * heights, and every form reads the same movies_ by a flat index. Scrolling, page turns, poster
 * requests and section questions go on to a weakly held parent, with a default where it does not
 * answer. Instances must come from init(), because the notification observers and self() need a
 * shared owner. Changing the form swaps the view but keeps the movies, the zone flags and roughly
 * the scroll position.
 */
#include "app/browse/MovieListViewController.h"

#include <algorithm>
#include <cmath>

#include "app/shell/AppDelegate.h"
#include "app/shell/AppViewController.h"
#include "app/shell/UILayer.h"
#include "framework/CV/CVProtoCenter.h"
#include "framework/CVAssist/CVReporter.h"
#include "platform/foundation/perform.h"
#include "platform/ui/activity_indicator_view.h"
#include "platform/ui/image_view.h"
#include "platform/ui/label.h"
#include "widgets/CVToast.h"
#include "widgets/UIView+x.h"

PLATFORM_DEFINE_CLASS(MovieListViewController, platform::ViewController)


namespace {

// The delegate's selectors, asked before each optional call.
const platform::Selector kMovieListRequestThumbnail("movieListCtrl:requestThumbnailForMovie:");
const platform::Selector kMovieListNextPage("movieListCtrlForwardNextPage:");
const platform::Selector kMovieListPreviousPage("movieListCtrlBackPreviousPage:");
const platform::Selector kMovieListDidScroll("scrollViewDidScroll:");
const platform::Selector kMovieListDidEndDecelerating("scrollViewDidEndDecelerating:");
const platform::Selector kMovieListDidEndDragging("scrollViewDidEndDragging:willDecelerate:");
const platform::Selector kMovieListSections("numberOfSectionsInTableView:");
const platform::Selector kMovieListRows("movieListCtrl:numberOfRowsInSection:");
const platform::Selector kMovieListHeaderView("movieListCtrl:viewForHeaderInSection:");
const platform::Selector kMovieListHeaderHeight("movieListCtrl:heightForHeaderInSection:");

// The pull zones' parts and texts.
constexpr int64_t kMovieListZoneArrowTag = 100, kMovieListZoneLabelTag = 101, kMovieListZoneIndicatorTag = 102;
constexpr platform::CGFloat kMovieListPageLabelHeight = 100;
constexpr double kMovieListArrowTurnTime = 0.2;
// Indexed by the zone state: 0 while pulling, 1 when letting go will load, 2 while loading.
// zoneStateChanged rejects other states before it indexes these arrays, so a new state needs a
// text in both.
const char *const kMovieListHeadTexts[3] = {"下拉返回上一页", "释放加载上一页", "正在加载上一页"};
const char *const kMovieListFootTexts[3] = {"上拉进入下一页", "释放加载下一页", "正在加载下一页"};

// The root controller's view: the coordinate space of the posters' places.
platform::ViewPtr movieListRootView() {
    // Each step may be missing, for instance before the shell is built, and the result is then
    // null rather than a crash.
    auto app = AppDelegate::shared();
    auto ui = app ? app->objUILayer() : nullptr;
    auto root = ui ? ui->ctrlApp() : nullptr;
    return root ? root->view() : nullptr;
}

} // namespace

// The class table belongs to the class and not to the object, so the static local fills it once,
// when the first list is constructed. Later constructions skip the lambda.
MovieListViewController::MovieListViewController() {
    static const bool once = [] {
        platform::Class &c = staticClass();
        // These three are bound to member functions so that they can be run by name.
        // zoneStateChanged relies on it when it schedules stopLoading with a delay.
        c.add("stopLoading", &MovieListViewController::stopLoading);
        c.add("showTitleToast:", &MovieListViewController::showTitleToast);
        c.add("tapTitleToShowToast:", &MovieListViewController::tapTitleToShowToast);
        // What the grid, the table and the strip ask of the list.
        c.declareConformance("CVRefreshGridViewDelegate");
        // These names are declared without a function: they let a respondsTo question succeed,
        // while the calls themselves go through the C++ delegate interfaces. A callback added to
        // this class as an optional one needs its name here too.
        for (const char *sel : {"gridView:didSelectCellAtRow:column:", "gridViewDidScroll:", "gridViewDidEndDecelerating:",
                                "gridViewDidEndDragging:willDecelerate:", "numberOfSectionsInTableView:",
                                "tableView:heightForRowAtIndexPath:", "tableView:viewForHeaderInSection:",
                                "tableView:heightForHeaderInSection:", "tableView:didSelectRowAtIndexPath:",
                                "tableView:willDisplayCell:forRowAtIndexPath:",
                                "tableView:refreshStateDidChangedOnHeader:", "tableView:refreshStateDidChangedOnFooter:",
                                "tableViewDidScroll:", "tableViewDidEndDecelerating:",
                                "tableViewDidEndDragging:willDecelerate:", "tableView:updateForIndex:reused:",
                                "tableView:didSelectCellAtIndex:"})
            c.declare(sel);
        return true;
    }();
    (void)once;
    setTitle("列表");
}

// Observers are added here and not in the constructor, because a weak reference can be taken only
// once a shared_ptr owns the object. The handlers hold the list weakly, so the notification centre
// does not keep it alive, and a notice that arrives too late finds nothing to lock.
std::shared_ptr<MovieListViewController> MovieListViewController::init() {
    auto list = std::make_shared<MovieListViewController>();
    std::weak_ptr<MovieListViewController> weak = list;
    auto &centre = platform::NotificationCenter::defaultCenter();
    // One handler serves the three names and tells them apart by the notification's name: "hrdn"
    // concerns one movie, the other two the whole list.
    for (const char *name : {"hrdn", "hrcn", "SETTINGCLEARBOOKMARKNOTIFICATION"})
        list->observerTokens_.push_back(centre.addObserver(name, nullptr, [weak](const platform::Notification &n) {
            if (auto l = weak.lock()) l->onHistroyRecordDelete(n);
        }));
    list->observerTokens_.push_back(centre.addObserver("mvsn", nullptr, [weak](const platform::Notification &n) {
        if (auto l = weak.lock()) l->onMovieSeenFromPlayer(n);
    }));
    return list;
}

MovieListViewController::~MovieListViewController() {
    // The tokens are the centre's only handle on these observers; without this loop the dead
    // closures would stay registered for the rest of the run.
    for (int token : observerTokens_) platform::NotificationCenter::defaultCenter().removeObserver(token);
    // The reporter drops the node of an object that went away by itself
    // (no reference to the list can be made any more here).
    if (isViewLoaded()) detachFromView(view());
    // A stopLoading that zoneStateChanged scheduled may still be pending for this address.
    platform::cancelPreviousPerformRequests(this);
}

// The factory goes through init(), so a list created by its class name has its observers as well.
void MovieListViewController::registerMovieListClasses() {
    platform::Class::registerClass(staticClass(),
                                   [] { return std::static_pointer_cast<platform::Object>(MovieListViewController::init()); });
}

// Needs a shared_ptr that already owns the list, so it cannot be used in the constructor or the
// destructor. Many methods keep the result in a local "me", so that a parent dropping the list
// during a callback does not destroy it in the middle of the method.
std::shared_ptr<MovieListViewController> MovieListViewController::self() {
    return std::static_pointer_cast<MovieListViewController>(shared_from_this());
}

// ---- geometry ----------------------------------------------------------------------------------

platform::Size MovieListViewController::gridCellSize() const {
    return picMode_ == 1 ? platform::Size{152, 144} : platform::Size{160, 224};
}
// The distance from one row's top to the next: the cell height plus 16 in both modes, 144 to 160
// and 224 to 240. setType turns offsets into rows with it, so a new cell height or gap has to be
// carried over here.
platform::CGFloat MovieListViewController::gridRowPitch() const { return picMode_ == 1 ? 160 : 240; }
platform::CGFloat MovieListViewController::tableRowHeight() const { return picMode_ == 1 ? 126 : 192; }
std::string MovieListViewController::gridCellNib() const { return picMode_ == 1 ? "MovieGridCell2" : "MovieGridCell"; }
std::string MovieListViewController::tableCellNib() const { return picMode_ == 1 ? "MovieTableCell2" : "MovieTableCell"; }
std::string MovieListViewController::placeholderPosterName() const {
    return picMode_ == 1 ? "movie_prev_poster_120_90" : "movie_prev_poster_120_168";
}

// Null for an index outside the list, which is an ordinary case: with 10 movies in rows of 4, the
// grid may ask for row 2, column 3, index 11. Callers test for null instead of checking the range
// themselves.
std::shared_ptr<MovieData> MovieListViewController::movieAt(int64_t index) const {
    if (index < 0 || index >= static_cast<int64_t>(movies_.size())) return nullptr;
    return movies_[static_cast<size_t>(index)];
}

// ---- the reporter tree -------------------------------------------------------------------------

void MovieListViewController::setParent(const platform::ObjectPtr &parent) {
    parent_ = parent;
    if (parent) cv_regCVReporterObj(shared_from_this(), title(), parent);
    else cv_unregCVReporterObj(shared_from_this());
}

// ---- building the view -------------------------------------------------------------------------

platform::ViewPtr MovieListViewController::makeViewOfForm(int32_t form) {
    const auto me = self();
    if (form == 0) {
        auto grid = CVRefreshGridView::init();
        grid->setGridDataSource(me);
        grid->setGridDelegate(me);
        grid->setRefreshHeaderEnabled(refreshHeaderEnabled_);
        grid->setRefreshFooterEnabled(refreshFooterEnabled_);
        grid->setFrozenWhenRefreshing(frozenWhenRefreshing_);
        // A short page can still be pulled to its zones.
        grid->setAlwaysBounceVertical(true);
        grid->setBackgroundColor(platform::Color::clearColor());
        return grid;
    }
    if (form == 1) {
        auto table = std::make_shared<CVRefreshTableView>();
        table->setDataSource(me);
        table->setDelegate(me);
        table->setRefreshHeaderEnabled(refreshHeaderEnabled_);
        table->setRefreshFooterEnabled(refreshFooterEnabled_);
        table->setFrozenWhenRefreshing(frozenWhenRefreshing_);
        table->setAlwaysBounceVertical(true);
        table->setClipsToBounds(true); // as the grid and the strip do
        table->setRowHeight(tableRowHeight());
        // An empty footer: no separator lines below the last row.
        table->setTableFooterView(std::make_shared<platform::View>());
        table->setBackgroundColor(platform::Color::clearColor());
        return table;
    }
    auto strip = CVHorizTableView::init();
    strip->setShowsHorizontalScrollIndicator(false);
    strip->setDataSource(me);
    strip->setTableDelegate(me);
    strip->setBackgroundColor(platform::Color::clearColor());
    return strip;
}

// Goes by the view's real class and not by type_, because setType has already stored the new form
// when it hands over the old view. Once detached, the view can no longer call a list that is going
// away or has moved on to another view.
void MovieListViewController::detachFromView(const platform::ViewPtr &view) {
    if (auto grid = std::dynamic_pointer_cast<CVRefreshGridView>(view)) {
        grid->setGridDataSource(nullptr);
        grid->setGridDelegate(nullptr);
    } else if (auto table = std::dynamic_pointer_cast<CVRefreshTableView>(view)) {
        table->setDataSource(nullptr);
        table->setDelegate(nullptr);
    } else if (auto strip = std::dynamic_pointer_cast<CVHorizTableView>(view)) {
        strip->setDataSource(nullptr);
        strip->setTableDelegate(nullptr);
    }
}

void MovieListViewController::loadView() { setView(makeViewOfForm(type_)); }

void MovieListViewController::viewDidLoad() {
    ViewController::viewDidLoad();
    // After the platform unloaded the view: the zones as they were.
    if (!firstLoaded_) {
        // The flags outlive the view, but the new view knows nothing of them, so the setters are
        // run again with the stored values. Enabling also rebuilds the zone views, as setPageZone
        // finds none in a fresh view.
        setRefreshHeaderHidden(refreshHeaderHidden_);
        setRefreshFooterHidden(refreshFooterHidden_);
        setRefreshHeaderEnabled(refreshHeaderEnabled_);
        setRefreshFooterEnabled(refreshFooterEnabled_);
    }
    firstLoaded_ = false;
}

// This and the two getters below give null when the list is in another form. Other methods use
// that as their test of the form, which keeps them right even if type_ and the view differ for a
// moment, as inside setType.
std::shared_ptr<CVRefreshGridView> MovieListViewController::gridView() {
    return std::dynamic_pointer_cast<CVRefreshGridView>(view());
}
std::shared_ptr<CVRefreshTableView> MovieListViewController::tableView() {
    return std::dynamic_pointer_cast<CVRefreshTableView>(view());
}
std::shared_ptr<CVHorizTableView> MovieListViewController::htableView() {
    return std::dynamic_pointer_cast<CVHorizTableView>(view());
}

void MovieListViewController::reloadData() {
    // offyStep_ is the length of the last scroll step; a reload is not a scroll, so a step left
    // over from earlier must not count.
    offyStep_ = 0;
    switch (type_) {
    case 0:
        if (auto grid = gridView()) grid->reloadData();
        break;
    case 1:
        if (auto table = tableView()) table->reloadData();
        break;
    case 2:
        if (auto strip = htableView()) strip->reloadData();
        break;
    default:
        break;
    }
}

// ---- changing the form -------------------------------------------------------------------------

void MovieListViewController::setType(int32_t type) {
    if (type == type_) return;
    const int32_t oldType = type_;
    type_ = type;
    if (!isViewLoaded()) return;
    const auto me = self(); // the old view's callbacks may be the last holders
    const platform::ViewPtr old = view();

    // The first visible item of the old form.
    int64_t first = 0;
    if (auto scroller = std::dynamic_pointer_cast<platform::ScrollView>(old)) {
        const platform::CGFloat y = scroller->contentOffset().y;
        // Rows scrolled past, times the movies per row. With a pitch of 240 and 4 per row, an
        // offset of 360 is 1.5 rows and gives item 6. A strip leaves first at 0, as its offset
        // runs sideways.
        if (oldType == 0) first = static_cast<int64_t>(y / gridRowPitch() * static_cast<platform::CGFloat>(gridNumberOfRow_));
        else if (oldType == 1) first = static_cast<int64_t>(y / tableRowHeight());
    }
    // While the list is pulled down past its top the offset is negative, and so would be the item.
    first = std::max<int64_t>(first, 0);

    // The new view in the old one's place.
    const platform::Rect frame = old->frame();
    const platform::ViewPtr superview = old->superview();
    size_t position = 0;
    if (superview) {
        // The position has to be read before the old view is removed, or the new one could not go
        // back between the same siblings and might cover or fall behind them.
        const auto &siblings = superview->subviews();
        position = static_cast<size_t>(std::find(siblings.begin(), siblings.end(), old) - siblings.begin());
    }
    old->removeFromSuperview();
    detachFromView(old);
    const platform::ViewPtr fresh = makeViewOfForm(type_);
    fresh->setFrame(frame);
    if (superview) superview->insertSubview(fresh, position);
    // Must come before the setters and the reload below, since these reach the grid or table
    // through view() and would otherwise work on the old one.
    setView(fresh);

    // The fresh view was built with these flags but has no zone views yet; the setters create the
    // header and footer through setPageZone.
    setRefreshHeaderEnabled(refreshHeaderEnabled_);
    setRefreshFooterEnabled(refreshFooterEnabled_);
    // Needed before the offset is worked out, because the limit below is taken from the content
    // height of the new form.
    reloadData();

    // Back to the remembered item.
    if (auto scroller = std::dynamic_pointer_cast<platform::ScrollView>(fresh); scroller && (type_ == 0 || type_ == 1)) {
        platform::CGFloat y = 0;
        // The table has one movie per row, so item 6 at a row height of 192 lies at 1152. The grid
        // divides in whole numbers to land on a row's top: item 6 in rows of 4 is row 1, offset
        // 240.
        if (type_ == 1) y = tableRowHeight() * static_cast<platform::CGFloat>(first);
        else if (gridNumberOfRow_ > 0) y = static_cast<platform::CGFloat>(first / gridNumberOfRow_) * gridRowPitch();
        // The furthest offset that still fills the view. With 20 rows of 192 in a frame 700 high
        // it is 3840 - 700 = 3140, so item 18 at 3456 is held at 3140. Content shorter than the
        // frame makes it negative, and the list then starts at 0.
        const platform::CGFloat m = scroller->contentSize().height - scroller->frame().size.height;
        if (m < 0) y = 0;
        else if (y > m) y = m;
        scroller->setContentOffset({0, y}, false);
    }
    // Has the cells made again for the new position and clears offyStep_, which the jump would
    // have raised if it was reported as a scroll.
    reloadData();
}

// ---- pull zones and pages ----------------------------------------------------------------------

void MovieListViewController::setRefreshHeaderEnabled(bool e) {
    refreshHeaderEnabled_ = e;
    if (auto grid = gridView()) grid->setRefreshHeaderEnabled(e);
    if (auto table = tableView()) table->setRefreshHeaderEnabled(e);
    setFirstPage(!e);
}

void MovieListViewController::setRefreshFooterEnabled(bool e) {
    refreshFooterEnabled_ = e;
    if (auto grid = gridView()) grid->setRefreshFooterEnabled(e);
    if (auto table = tableView()) table->setRefreshFooterEnabled(e);
    setLastPage(!e);
}

// Acts on the zone view that is there now and does nothing for a strip or a missing zone. The
// callers keep the flag, so viewDidLoad can apply it to a later view.
void MovieListViewController::setZoneHidden(bool head, bool hidden) {
    platform::ViewPtr zone;
    if (auto grid = gridView()) zone = head ? grid->refreshHeader() : grid->refreshFooter();
    else if (auto table = tableView()) zone = head ? table->refreshHeader() : table->refreshFooter();
    if (zone) zone->setHidden(hidden);
}

void MovieListViewController::setRefreshHeaderHidden(bool h) {
    refreshHeaderHidden_ = h;
    setZoneHidden(true, h);
}

void MovieListViewController::setRefreshFooterHidden(bool h) {
    refreshFooterHidden_ = h;
    setZoneHidden(false, h);
}

// Chooses what stands in a pull zone: a plain text at the end of the pages, or the nib with arrow,
// label and indicator while there is another page.
void MovieListViewController::setPageZone(bool head, bool page) {
    auto grid = gridView();
    auto table = grid ? nullptr : tableView();
    platform::ViewPtr current;
    if (grid) current = head ? grid->refreshHeader() : grid->refreshFooter();
    else if (table) current = head ? table->refreshHeader() : table->refreshFooter();
    bool &flag = head ? firstPage_ : lastPage_;
    // An unchanged flag is not enough to stop here. After a new view was made the flag still has
    // its old value but the view has no zone, and this call is what builds it.
    if (page == flag && current) return;
    flag = page;
    // A strip has no zones, yet the flag is stored first so that it agrees with the enabled flag.
    if (!grid && !table) return;

    platform::ViewPtr zone;
    if (page) {
        auto label = std::make_shared<platform::Label>(platform::Rect{0, 0, 0, kMovieListPageLabelHeight});
        label->setText(head ? "已经是第一页..." : "已经是最后一页...");
        label->setTextAlignment(platform::TextAlignment::Center);
        label->setBackgroundColor(platform::Color::clearColor());
        zone = label;
    } else {
        // The parts are later found by their tags in zoneStateChanged. The indicator starts hidden
        // because it belongs to state 2 alone.
        zone = viewWithNib(head ? "RefreshHeader" : "RefreshFooter", nullptr);
        if (zone)
            if (platform::ViewPtr indicator = zone->viewWithTag(kMovieListZoneIndicatorTag)) indicator->setHidden(true);
    }
    if (grid) head ? grid->setRefreshHeader(zone) : grid->setRefreshFooter(zone);
    else head ? table->setRefreshHeader(zone) : table->setRefreshFooter(zone);
}

void MovieListViewController::setFirstPage(bool f) { setPageZone(true, f); }
void MovieListViewController::setLastPage(bool l) { setPageZone(false, l); }

// Ends loading in both zones, whichever was active. The parent calls it when a page has arrived;
// without a parent that takes the page call, zoneStateChanged schedules it.
void MovieListViewController::stopLoading() {
    if (auto grid = gridView()) {
        grid->setRefreshOnHeader(false);
        grid->setRefreshOnFooter(false);
    } else if (auto table = tableView()) {
        table->setRefreshOnHeader(false);
        table->setRefreshOnFooter(false);
    }
}

// The view's own refresh flags are the only record of loading, so there is no second copy to keep
// in step. A strip is never loading.
bool MovieListViewController::isLoading() {
    if (auto grid = gridView()) return grid->refreshOnHeader() || grid->refreshOnFooter();
    if (auto table = tableView()) return table->refreshOnHeader() || table->refreshOnFooter();
    return false;
}

// Common to both zones of the grid and the table. It first brings the zone's parts in line with
// the state, then on state 2 asks the parent for the page. Each part is optional: the page text
// has no tagged arrow, label or indicator, and the request is still made when the zone is null.
void MovieListViewController::zoneStateChanged(bool head, const platform::ViewPtr &zone, int64_t state) {
    const auto me = self();
    // The state indexes a three-entry text array below, so anything else must be turned away
    // first.
    if (state < 0 || state > 2) return;
    if (zone) {
        auto label = std::dynamic_pointer_cast<platform::Label>(zone->viewWithTag(kMovieListZoneLabelTag));
        const platform::ViewPtr arrow = zone->viewWithTag(kMovieListZoneArrowTag);
        auto indicator = std::dynamic_pointer_cast<platform::ActivityIndicatorView>(zone->viewWithTag(kMovieListZoneIndicatorTag));
        if (label) label->setText((head ? kMovieListHeadTexts : kMovieListFootTexts)[state]);
        if (state == 0) {
            if (indicator) {
                indicator->stopAnimating();
                indicator->setHidden(true);
            }
            if (arrow) {
                arrow->setHidden(false);
                // Back to the identity, which undoes the half turn of state 1. The arrow is
                // captured by value, so it lives as long as the animation block does.
                platform::View::animateWithDuration(kMovieListArrowTurnTime,
                                                    [arrow] { arrow->setTransform(platform::AffineTransform()); });
            }
        } else if (state == 1) {
            if (arrow)
                platform::View::animateWithDuration(kMovieListArrowTurnTime, [arrow] {
                    // Half a turn, so the arrow points the other way once letting go will load. It
                    // stays turned while hidden in state 2, until state 0 resets it.
                    arrow->setTransform(platform::AffineTransform::rotation(static_cast<platform::CGFloat>(M_PI)));
                });
        } else {
            if (indicator) {
                indicator->setHidden(false);
                indicator->startAnimating();
            }
            if (arrow) arrow->setHidden(true);
        }
    }
    if (state != 2) return;
    const bool asked = platform::tell<MovieListViewDelegate>(
        parent_, head ? kMovieListPreviousPage : kMovieListNextPage, [&](MovieListViewDelegate &d) {
            if (head) d.movieListCtrlBackPreviousPage(*this);
            else d.movieListCtrlForwardNextPage(*this);
        });
    // If no parent takes the page call, nobody would end the loading and the zone would stay open,
    // so the list ends it itself after a delay. A parent that did take the call has to call
    // stopLoading when it is done.
    if (!asked) platform::performAfterDelay(me, platform::Selector("stopLoading"), platform::Value(), kStopLoadingDelay);
}

void MovieListViewController::gridView_refreshStateDidChangedOnHeader(CVRefreshGridView &grid, int64_t state) {
    zoneStateChanged(true, grid.refreshHeader(), state);
}
void MovieListViewController::gridView_refreshStateDidChangedOnFooter(CVRefreshGridView &grid, int64_t state) {
    zoneStateChanged(false, grid.refreshFooter(), state);
}
void MovieListViewController::tableView_refreshStateDidChangedOnHeader(CVRefreshTableView &table, int64_t state) {
    zoneStateChanged(true, table.refreshHeader(), state);
}
void MovieListViewController::tableView_refreshStateDidChangedOnFooter(CVRefreshTableView &table, int64_t state) {
    zoneStateChanged(false, table.refreshFooter(), state);
}

// ---- the view's position -----------------------------------------------------------------------

void MovieListViewController::scrollViewToTop(bool animated) {
    if (auto grid = gridView()) grid->setContentOffset({0, 0}, animated);
    else if (auto table = tableView()) table->setContentOffset({0, 0}, animated);
}

// Jumps to the offset that scrolled() last recorded, without animation.
void MovieListViewController::resumeViewLastPosition() {
    if (auto scroller = std::dynamic_pointer_cast<platform::ScrollView>(view()))
        scroller->setContentOffset({lastOffx_, lastOffy_}, false);
}

// Sits behind the rows as the background view, so it needs no row or movie of its own. A strip
// ignores it.
void MovieListViewController::setEmptyView(const platform::ViewPtr &emptyView) {
    if (auto grid = gridView()) grid->setBackgroundView(emptyView);
    else if (auto table = tableView()) table->setBackgroundView(emptyView);
}

// ---- scrolling ---------------------------------------------------------------------------------

void MovieListViewController::scrolled(platform::ScrollView &scroller, bool keepX) {
    platform::tell<MovieListViewDelegate>(parent_, kMovieListDidScroll,
                                          [&](MovieListViewDelegate &d) { d.scrollViewDidScroll(scroller); });
    const platform::Point offset = scroller.contentOffset();
    // Whole points travelled up or down since the last call, without sign: from 100 to 137.6 gives
    // 37, and so does the way back. Sideways movement in a strip leaves it at 0.
    offyStep_ = std::trunc(std::fabs(offset.y - lastOffy_));
    lastOffy_ = offset.y;
    if (keepX) lastOffx_ = offset.x;
}

void MovieListViewController::cameToRest(platform::ScrollView &scroller, bool askPosters) {
    platform::tell<MovieListViewDelegate>(parent_, kMovieListDidEndDecelerating,
                                          [&](MovieListViewDelegate &d) { d.scrollViewDidEndDecelerating(scroller); });
    // Cleared before the posters are asked for, so that the list already counts as standing still
    // if an answer comes at once.
    offyStep_ = 0;
    if (askPosters) reqVisibleCellPostersIfNeed();
}

// A finger lifted without momentum is the end of the scroll, and no deceleration callback follows,
// so the work of cameToRest is done here. With momentum it is left to cameToRest, or posters would
// be requested for rows that are just flying past.
void MovieListViewController::lifted(platform::ScrollView &scroller, bool decelerate, bool askPosters) {
    platform::tell<MovieListViewDelegate>(parent_, kMovieListDidEndDragging, [&](MovieListViewDelegate &d) {
        d.scrollViewDidEndDragging_willDecelerate(scroller, decelerate);
    });
    if (decelerate) return;
    offyStep_ = 0;
    if (askPosters) reqVisibleCellPostersIfNeed();
}

void MovieListViewController::gridViewDidScroll(platform::TableView &grid) { scrolled(grid, false); }
void MovieListViewController::gridViewDidEndDecelerating(platform::TableView &grid) { cameToRest(grid, true); }
void MovieListViewController::gridViewDidEndDragging_willDecelerate(platform::TableView &grid, bool decelerate) {
    lifted(grid, decelerate, true);
}
void MovieListViewController::tableViewDidScroll(CVRefreshTableView &table) { scrolled(table, true); }
void MovieListViewController::tableViewDidEndDecelerating(CVRefreshTableView &table) { cameToRest(table, true); }
void MovieListViewController::tableViewDidEndDragging_willDecelerate(CVRefreshTableView &table, bool decelerate) {
    lifted(table, decelerate, true);
}
// The strip passes false for the posters on both ways of coming to rest, so it does not ask for
// them by scrolling; reqVisibleCellPostersIfNeed can still be called for it directly.
void MovieListViewController::tableViewDidScroll(CVHorizTableView &table) { scrolled(table, true); }
void MovieListViewController::tableViewDidEndDecelerating(CVHorizTableView &table) { cameToRest(table, false); }
void MovieListViewController::tableViewDidEndDragging_willDecelerate(CVHorizTableView &table, bool decelerate) {
    lifted(table, decelerate, false);
}

void MovieListViewController::requestPoster(const std::shared_ptr<MovieData> &movie) {
    platform::tell<MovieListViewDelegate>(parent_, kMovieListRequestThumbnail, [&](MovieListViewDelegate &d) {
        d.movieListCtrl_requestThumbnailForMovie(*this, movie);
    });
}

// Asks the parent for the poster of each movie on screen, in whichever form is shown.
void MovieListViewController::reqVisibleCellPostersIfNeed() {
    {
        // Without a parent that supplies posters the walk over the cells would be wasted. The
        // inner block lets go of the strong reference before any request is made.
        auto p = parent_.lock();
        if (!p || !p->respondsTo(kMovieListRequestThumbnail)) return;
    }
    const auto me = self();
    const int64_t count = static_cast<int64_t>(movies_.size());
    if (auto grid = gridView()) {
        // The number of columns is the factor in the index below; without columns there are no
        // cells to fill.
        if (gridNumberOfRow_ <= 0) return;
        for (const platform::IndexPath &row : grid->indexPathsForVisibleRows())
            for (int64_t c = 0; c < gridNumberOfRow_; ++c) {
                // Row 2, column 3 with 5 per row is movie 13. The last row may be only partly
                // filled, hence the check against the count.
                const int64_t index = row.row * gridNumberOfRow_ + c;
                if (index < count) requestPoster(movies_[static_cast<size_t>(index)]);
            }
    } else if (auto table = tableView()) {
        for (const platform::IndexPath &path : table->indexPathsForVisibleRows())
            if (auto movie = movieAt(indexOfIndexPath(path))) requestPoster(movie);
    } else if (auto strip = htableView()) {
        for (const platform::Value &v : strip->indexsForVisibleCells())
            if (auto movie = movieAt(v.intValue())) requestPoster(movie);
    }
}

// ---- grid --------------------------------------------------------------------------------------

int64_t MovieListViewController::numberCellsInGridView(platform::TableView &) {
    return static_cast<int64_t>(movies_.size());
}
int64_t MovieListViewController::numberColumnsOfRowInGridView(platform::TableView &) { return gridNumberOfRow_; }
platform::CGFloat MovieListViewController::gapBetweenRowsInGridView(platform::TableView &) { return kRowGap; }
platform::Size MovieListViewController::cellSizeInGridView(platform::TableView &) { return gridCellSize(); }

platform::ViewPtr MovieListViewController::gridView_cellForRow_columns_reused(platform::TableView &, int64_t row, int64_t column,
                                                                    const platform::ViewPtr &reused) {
    // Past the last movie the cell method is given null, for the empty places at the end of the
    // last row.
    return gridViewCellForMovie_reused(movieAt(column + row * gridNumberOfRow_), reused);
}

// A tap on an empty place in the last row finds no movie and does nothing.
void MovieListViewController::gridView_didSelectCellAtRow_column(platform::TableView &, int64_t row, int64_t column) {
    if (auto movie = movieAt(column + row * gridNumberOfRow_)) selectMovieData(movie);
}

// ---- table -------------------------------------------------------------------------------------

int64_t MovieListViewController::numberOfSectionsInTableView(platform::TableView &) {
    return platform::ask<MovieListViewDelegate>(parent_, kMovieListSections, int64_t(1),
                                                [&](MovieListViewDelegate &d) { return d.numberOfSectionsInTableView(*this); });
}

// The default is the full list whatever the section, which fits the single default section.
// indexOfIndexPath uses the same numbers, so the parent's answers must stay the same between
// reloads.
int64_t MovieListViewController::tableView_numberOfRowsInSection(platform::TableView &, int64_t section) {
    return platform::ask<MovieListViewDelegate>(
        parent_, kMovieListRows, static_cast<int64_t>(movies_.size()),
        [&](MovieListViewDelegate &d) { return d.movieListCtrl_numberOfRowsInSection(*this, section); });
}

platform::CGFloat MovieListViewController::tableView_heightForRowAtIndexPath(platform::TableView &, const platform::IndexPath &) {
    return tableRowHeight();
}

platform::ViewPtr MovieListViewController::tableView_viewForHeaderInSection(platform::TableView &, int64_t section) {
    return platform::ask<MovieListViewDelegate>(
        parent_, kMovieListHeaderView, platform::ViewPtr(),
        [&](MovieListViewDelegate &d) { return d.movieListCtrl_viewForHeaderInSection(*this, section); });
}

// Goes with the header view above: without an answer from the parent the view is null and the
// height 0, so no gap is left.
platform::CGFloat MovieListViewController::tableView_heightForHeaderInSection(platform::TableView &, int64_t section) {
    return platform::ask<MovieListViewDelegate>(
        parent_, kMovieListHeaderHeight, platform::CGFloat(0),
        [&](MovieListViewDelegate &d) { return d.movieListCtrl_heightForHeaderInSection(*this, section); });
}

// Adds up the rows of all earlier sections. With sections of 5 and 7 rows, section 2, row 3 is 3 +
// 5 + 7 = 15. This holds as long as the sections follow one another in the order of movies_.
int64_t MovieListViewController::indexOfIndexPath(const platform::IndexPath &path) {
    int64_t index = path.row;
    for (int64_t s = 0; s < path.section; ++s) {
        // The table is passed just to fit the data source's signature; the count comes from the
        // parent or from movies_. In another form the loop ends and the row alone is the index.
        platform::TableView *table = tableView().get();
        if (!table) break;
        index += tableView_numberOfRowsInSection(*table, s);
    }
    return index;
}

std::shared_ptr<MovieData> MovieListViewController::movieAtIndexPath(const platform::IndexPath &path) {
    return movieAt(indexOfIndexPath(path));
}

void MovieListViewController::tableView_didSelectRowAtIndexPath(platform::TableView &table, const platform::IndexPath &path) {
    const auto me = self();
    // Done before the selection, which may lead to another page or a new list, so the row is not
    // left highlighted.
    table.deselectRowAtIndexPath(path, false);
    if (auto movie = movieAtIndexPath(path)) selectMovieData(movie);
}

// A cell may come back from reuse still marked as selected, so the mark is taken off before it is
// shown.
void MovieListViewController::tableView_willDisplayCell_forRowAtIndexPath(platform::TableView &, platform::TableViewCell &cell,
                                                                          const platform::IndexPath &) {
    cell.setSelected(false);
}

// ---- strip -------------------------------------------------------------------------------------

int64_t MovieListViewController::numberOfCellsInTableView(CVHorizTableView &) { return static_cast<int64_t>(movies_.size()); }
platform::CGFloat MovieListViewController::cellWidthInTableView(CVHorizTableView &) { return kStripCellWidth; }

// Borrows the grid's cell and then hides two of its parts. The cell may be null, so each lookup
// checks it first.
platform::ViewPtr MovieListViewController::tableView_cellForIndex_reused(CVHorizTableView &, int64_t index, const platform::ViewPtr &reused) {
    platform::ViewPtr cell = gridViewCellForMovie_reused(movieAt(index), reused);
    // The strip shows neither the view tagged 108 nor a seen mark.
    for (int64_t tag : {108, 110})
        if (platform::ViewPtr part = cell ? cell->viewWithTag(tag) : nullptr) part->setHidden(true);
    return cell;
}

// Reports an ad as shown when its cell is updated for an index; ordinary movies are passed over.
void MovieListViewController::tableView_updateForIndex_reused(CVHorizTableView &, int64_t index, const platform::ViewPtr &) {
    auto movie = movieAt(index);
    if (!movie || !movie->isAds()) return;
    // A list that ends at the first address that is not set.
    platform::Array addresses;
    // The order matters: if the first address is set and the second is not, the third is left out
    // even when it is set. Pointers are used because an initializer list cannot hold references.
    for (const LMString *s : {&movie->adsReportUrl(), &movie->adsOtherReportUrl(), &movie->adsOtherClickReportUrl()}) {
        if (!*s) break;
        addresses.push_back(platform::Value(**s));
    }
    cv_reportCVAction_Ads(shared_from_this(), 1, platform::Value(std::move(addresses)));
}

void MovieListViewController::tableView_didSelectCellAtIndex(CVHorizTableView &strip, int64_t index) {
    auto movie = movieAt(index);
    if (!movie) return;
    const auto me = self();
    // Where the poster stands on the root controller's page, for the pages
    // that open from it.
    if (platform::ViewPtr cell = strip.visibleCellForIndex(index))
        if (platform::ViewPtr poster = cell->viewWithTag(100)) {
            platform::Rect r = poster->frame();
            const platform::ViewPtr root = movieListRootView();
            r = poster->convertRectTo(r, root.get());
            r.origin.x -= 136;
            r.origin.y -= 63;
            movie->setThumbnailRect(r);
        }
    // Comes after the rectangle is stored, so that whatever the selection opens finds it on the
    // movie.
    selectMovieData(movie);
}

// ---- seen marks --------------------------------------------------------------------------------

bool MovieListViewController::isMovieSeen(int64_t movieId) {
    platform::Array key{platform::Value(static_cast<uint64_t>(movieId)), platform::Value(0)};
    return cv_protoCallGet(platform::Selector("movieHasBookmark:"), platform::Value(std::move(key))).boolValue();
}

void MovieListViewController::onMovieSeenFromPlayer(const platform::Notification &n) {
    const int64_t movieId = n.userInfo.intValue();
    // The notification is only a hint: the mark is set if the bookmark store confirms it, so a
    // movie that was played without leaving a bookmark stays unmarked.
    if (!isMovieSeen(movieId)) return;
    for (const auto &movie : movies_) {
        if (!movie || movie->movieId() != movieId) continue;
        // A movie already marked needs no reload, which spares the view a rebuild each time it is
        // played again. The search ends at the first movie with the id.
        if (!movie->seen()) {
            movie->setSeen(true);
            if (isViewLoaded()) reloadData();
        }
        return;
    }
}

// Clears seen marks when history is deleted. Under "hrdn" the user info is the id of one movie;
// under the other two names every mark goes, and the user info is not read.
void MovieListViewController::onHistroyRecordDelete(const platform::Notification &n) {
    if (movies_.empty()) return;
    if (n.name == "hrdn") {
        const int64_t movieId = n.userInfo.intValue();
        for (const auto &movie : movies_)
            if (movie && movie->movieId() == movieId) {
                movie->setSeen(false);
                break;
            }
    } else {
        for (const auto &movie : movies_)
            if (movie) movie->setSeen(false);
    }
    // The marks live in the movie data, so an unloaded view needs nothing now and picks them up
    // when it is built.
    if (isViewLoaded()) reloadData();
}

// Lets go of the poster images but keeps the movies, so counts and indexes stay valid for the
// view. reqVisibleCellPostersIfNeed asks for posters again when the grid or table next comes to
// rest.
void MovieListViewController::didReceiveMemoryWarning() {
    const auto me = self();
    ViewController::didReceiveMemoryWarning();
    for (const auto &movie : movies_)
        if (movie) movie->setThumbnailImage(nullptr);
}
