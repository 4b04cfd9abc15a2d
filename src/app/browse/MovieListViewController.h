// The reusable movie list: an array of catalogue items (MovieData) shown as
// a grid of poster cells (form 0), a table of rows with the item's details
// (form 1) or a horizontal strip of poster cells (form 2), on the widget
// kit's refresh grid, refresh table and horizontal table. A screen embeds
// it as its delegate (MovieListViewDelegate): it gives the items, the form,
// the picture mode and the columns, supplies posters and pages, and may
// take the user's choice itself; otherwise the list opens the chosen item
// (handleMovieDataSelected_navi: played at once, shown in the in-app web
// page, or handed to the system).
//
// The grid and the table have head and foot pull zones that move to the
// previous or the next page. The list keeps the items' seen marks in step
// with the play history, shows a title that does not fit its cell in a
// toast, and asks for posters only while the user scrolls slowly or when
// scrolling stops.
//
// Make it with init() (it observes its notifications with a reference to
// itself). Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/index_path.h"
#include "platform/foundation/notification_center.h"
#include "platform/ui/navigation_controller.h"
#include "platform/ui/table_view.h"
#include "platform/ui/view_controller.h"
#include "service/Deprecated/MovieData.h"
#include "widgets/CVHorizTableView.h"
#include "widgets/CVRefreshGridView.h"
#include "widgets/CVRefreshTableView.h"

class CVToast;
class MovieListViewController;

// The embedding screen. navigationController is required; every other
// method is optional and declared by the implementing class under its
// selector ("movieListCtrl:movieDidSelected:",
// "movieListCtrl:requestThumbnailForMovie:",
// "movieListCtrlForwardNextPage:", "movieListCtrlBackPreviousPage:",
// "scrollViewDidScroll:", "scrollViewDidEndDecelerating:",
// "scrollViewDidEndDragging:willDecelerate:",
// "numberOfSectionsInTableView:", "movieListCtrl:numberOfRowsInSection:",
// "movieListCtrl:viewForHeaderInSection:",
// "movieListCtrl:heightForHeaderInSection:",
// "movieListCtrl:movieDataAtIndexPath:"). The bodies here are the answers
// the list takes when the delegate lacks a method. A view controller that
// adopts the protocol answers navigationController with its own.
class MovieListViewDelegate {
public:
    virtual ~MovieListViewDelegate() = default;
    virtual std::shared_ptr<platform::NavigationController> navigationController() const = 0;
    virtual void movieListCtrl_movieDidSelected(MovieListViewController &, const std::shared_ptr<MovieData> &) {}
    virtual void movieListCtrl_requestThumbnailForMovie(MovieListViewController &, const std::shared_ptr<MovieData> &) {}
    virtual void movieListCtrlForwardNextPage(MovieListViewController &) {}
    virtual void movieListCtrlBackPreviousPage(MovieListViewController &) {}
    virtual void scrollViewDidScroll(platform::ScrollView &) {}
    virtual void scrollViewDidEndDecelerating(platform::ScrollView &) {}
    virtual void scrollViewDidEndDragging_willDecelerate(platform::ScrollView &, bool /*decelerate*/) {}
    virtual int64_t numberOfSectionsInTableView(MovieListViewController &) { return 1; }
    // Without an answer: every item in one section.
    virtual int64_t movieListCtrl_numberOfRowsInSection(MovieListViewController &, int64_t /*section*/) { return 0; }
    virtual platform::ViewPtr movieListCtrl_viewForHeaderInSection(MovieListViewController &, int64_t) { return nullptr; }
    virtual platform::CGFloat movieListCtrl_heightForHeaderInSection(MovieListViewController &, int64_t) { return 0; }
    // Never asked: the list maps index paths to items itself.
    virtual std::shared_ptr<MovieData> movieListCtrl_movieDataAtIndexPath(MovieListViewController &,
                                                                        const platform::IndexPath &) {
        return nullptr;
    }
};

class MovieListViewController : public platform::ViewController,
                                public CVGridViewDataSource,
                                public CVRefreshGridViewDelegate,
                                public platform::TableViewDataSource,
                                public CVRefreshTableViewDelegate,
                                public CVHorizTableViewDataSource,
                                public CVHorizTableViewDelegate {
    PLATFORM_DECLARE_CLASS(MovieListViewController)
public:
    // Plain construction observes nothing: use init().
    MovieListViewController();
    ~MovieListViewController() override;
    // Title "列表", form -1 (none chosen), the title toast on; observes
    // "hrdn", "hrcn", "SETTINGCLEARBOOKMARKNOTIFICATION" and "mvsn".
    static std::shared_ptr<MovieListViewController> init();

    // ---- geometry of the forms ----
    static constexpr platform::CGFloat kRowGap = 16;
    static constexpr platform::CGFloat kStripCellWidth = 159;
    static constexpr double kStopLoadingDelay = 2.0;
    // A scroll step of this many points or more counts as fast: cells are
    // then built without asking for missing posters.
    static constexpr platform::CGFloat kFastScrollStep = 12;
    platform::Size gridCellSize() const;
    platform::CGFloat gridRowPitch() const; // cell height + row gap
    platform::CGFloat tableRowHeight() const;
    std::string gridCellNib() const;
    std::string tableCellNib() const;
    std::string placeholderPosterName() const;

    // ---- what the embedding screen sets ----
    int32_t type() const { return type_; }
    // Changes the form; while the view is loaded it rebuilds the view in
    // place and keeps the first visible item in view.
    void setType(int32_t type);
    const std::vector<std::shared_ptr<MovieData>> &movies() const { return movies_; }
    // Does not reload.
    void setMovies(std::vector<std::shared_ptr<MovieData>> movies) { movies_ = std::move(movies); }
    int32_t gridNumberOfRow() const { return gridNumberOfRow_; }
    void setGridNumberOfRow(int32_t n) { gridNumberOfRow_ = n; }
    int32_t picMode() const { return picMode_; }
    void setPicMode(int32_t m) { picMode_ = m; }
    platform::ObjectPtr parent() const { return parent_.lock(); }
    // Held weakly; a delegate registers the list under it in the reporter
    // tree, nil unregisters it.
    void setParent(const platform::ObjectPtr &parent);
    bool titleToastEnabled() const { return titleToastEnabled_; }
    void setTitleToastEnabled(bool e) { titleToastEnabled_ = e; }
    bool frozenWhenRefreshing() const { return frozenWhenRefreshing_; }
    void setFrozenWhenRefreshing(bool f) { frozenWhenRefreshing_ = f; }

    // ---- pull zones and pages ----
    bool refreshHeaderEnabled() const { return refreshHeaderEnabled_; }
    bool refreshFooterEnabled() const { return refreshFooterEnabled_; }
    // Store the flag, pass it to the grid or table, and show the pull view
    // (YES) or the first-/last-page label (NO) in the zone.
    void setRefreshHeaderEnabled(bool e);
    void setRefreshFooterEnabled(bool e);
    bool refreshHeaderHidden() const { return refreshHeaderHidden_; }
    bool refreshFooterHidden() const { return refreshFooterHidden_; }
    // Hide or show the zone's current view; a later one starts visible.
    void setRefreshHeaderHidden(bool h);
    void setRefreshFooterHidden(bool h);
    bool firstPage() const { return firstPage_; }
    bool lastPage() const { return lastPage_; }
    // Act when the value changes or the zone has no view yet.
    void setFirstPage(bool f);
    void setLastPage(bool l);
    // Ends loading at both zones.
    void stopLoading();
    bool isLoading();

    // ---- the view ----
    void loadView() override;
    void viewDidLoad() override;
    // The loaded view when the form is 0, 1 or 2; asking loads the view.
    std::shared_ptr<CVRefreshGridView> gridView();
    std::shared_ptr<CVRefreshTableView> tableView();
    std::shared_ptr<CVHorizTableView> htableView();
    void reloadData();
    void scrollViewToTop(bool animated);
    void resumeViewLastPosition();
    // The list view's background view (grid and table).
    void setEmptyView(const platform::ViewPtr &view);
    // Asks the delegate for the poster of every visible item.
    void reqVisibleCellPostersIfNeed();
    bool firstLoaded() const { return firstLoaded_; }
    platform::CGFloat lastOffx() const { return lastOffx_; }
    platform::CGFloat lastOffy() const { return lastOffy_; }
    platform::CGFloat offyStep() const { return offyStep_; }
    const std::shared_ptr<CVToast> &toastView() const { return toastView_; }

    // ---- cells ----
    // A grid or strip cell for the item (reused when given, else loaded).
    platform::ViewPtr gridViewCellForMovie_reused(const std::shared_ptr<MovieData> &movie, const platform::ViewPtr &reused);
    // The item of a table index path: its row plus the rows of every earlier
    // section as the list reports them; nil beyond the items.
    std::shared_ptr<MovieData> movieAtIndexPath(const platform::IndexPath &path);
    int64_t indexOfIndexPath(const platform::IndexPath &path);

    // ---- choosing and opening ----
    // To the delegate's movieListCtrl:movieDidSelected:, else reported and
    // opened through handleMovieDataSelected.
    void selectMovieData(const std::shared_ptr<MovieData> &movie);
    // Opens the item with the delegate's navigation controller, then
    // reports an advertisement's click.
    void handleMovieDataSelected(const std::shared_ptr<MovieData> &movie);
    // Opens an item by its action: 4 plays detailUrl (the online-title
    // array for a ".xml" address, else the direct address), 2 and 3 hand
    // actionUrl to the system, 1 pushes actionUrl's in-app web page on navi,
    // any other action plays detailUrl as an online title. An empty address
    // opens nothing.
    static void handleMovieDataSelected_navi(const std::shared_ptr<MovieData> &movie,
                                             const std::shared_ptr<platform::NavigationController> &navi);

    // ---- the title toast ----
    // The more button's action (sender: the button).
    void showTitleToast(const platform::Value &sender);
    // A title or brief label's tap (sender: the recogniser).
    void tapTitleToShowToast(const platform::Value &sender);

    // ---- seen marks ----
    // The play history's answer for the title's first episode.
    bool isMovieSeen(int64_t movieId);
    void onHistroyRecordDelete(const platform::Notification &n);
    void onMovieSeenFromPlayer(const platform::Notification &n);

    void didReceiveMemoryWarning() override;

    // ---- grid ----
    int64_t numberCellsInGridView(platform::TableView &) override;
    int64_t numberColumnsOfRowInGridView(platform::TableView &) override;
    platform::CGFloat gapBetweenRowsInGridView(platform::TableView &) override;
    platform::Size cellSizeInGridView(platform::TableView &) override;
    platform::ViewPtr gridView_cellForRow_columns_reused(platform::TableView &, int64_t row, int64_t column,
                                                         const platform::ViewPtr &reused) override;
    void gridView_didSelectCellAtRow_column(platform::TableView &, int64_t row, int64_t column) override;
    void gridViewDidScroll(platform::TableView &grid) override;
    void gridViewDidEndDecelerating(platform::TableView &grid) override;
    void gridViewDidEndDragging_willDecelerate(platform::TableView &grid, bool decelerate) override;
    void gridView_refreshStateDidChangedOnHeader(CVRefreshGridView &grid, int64_t state) override;
    void gridView_refreshStateDidChangedOnFooter(CVRefreshGridView &grid, int64_t state) override;

    // ---- table ----
    int64_t numberOfSectionsInTableView(platform::TableView &) override;
    int64_t tableView_numberOfRowsInSection(platform::TableView &, int64_t section) override;
    std::shared_ptr<platform::TableViewCell> tableView_cellForRowAtIndexPath(platform::TableView &table,
                                                                             const platform::IndexPath &path) override;
    platform::CGFloat tableView_heightForRowAtIndexPath(platform::TableView &, const platform::IndexPath &) override;
    platform::ViewPtr tableView_viewForHeaderInSection(platform::TableView &, int64_t section) override;
    platform::CGFloat tableView_heightForHeaderInSection(platform::TableView &, int64_t section) override;
    void tableView_didSelectRowAtIndexPath(platform::TableView &table, const platform::IndexPath &path) override;
    void tableView_willDisplayCell_forRowAtIndexPath(platform::TableView &, platform::TableViewCell &cell,
                                                     const platform::IndexPath &) override;
    void tableView_refreshStateDidChangedOnHeader(CVRefreshTableView &table, int64_t state) override;
    void tableView_refreshStateDidChangedOnFooter(CVRefreshTableView &table, int64_t state) override;
    void tableViewDidScroll(CVRefreshTableView &table) override;
    void tableViewDidEndDecelerating(CVRefreshTableView &table) override;
    void tableViewDidEndDragging_willDecelerate(CVRefreshTableView &table, bool decelerate) override;

    // ---- strip ----
    int64_t numberOfCellsInTableView(CVHorizTableView &) override;
    platform::CGFloat cellWidthInTableView(CVHorizTableView &) override;
    platform::ViewPtr tableView_cellForIndex_reused(CVHorizTableView &, int64_t index, const platform::ViewPtr &reused) override;
    void tableView_updateForIndex_reused(CVHorizTableView &, int64_t index, const platform::ViewPtr &) override;
    void tableView_didSelectCellAtIndex(CVHorizTableView &table, int64_t index) override;
    void tableViewDidScroll(CVHorizTableView &table) override;
    void tableViewDidEndDecelerating(CVHorizTableView &table) override;
    void tableViewDidEndDragging_willDecelerate(CVHorizTableView &table, bool decelerate) override;

    // Enters the class in the registry (made by init()).
    static void registerMovieListClasses();

private:
    std::shared_ptr<MovieListViewController> self();
    std::shared_ptr<MovieData> movieAt(int64_t index) const;
    platform::ViewPtr makeViewOfForm(int32_t form);
    void detachFromView(const platform::ViewPtr &view);
    void setZoneHidden(bool head, bool hidden);
    void setPageZone(bool head, bool page);
    void zoneStateChanged(bool head, const platform::ViewPtr &zone, int64_t state);
    void fillTableCell(platform::View &cell, const std::shared_ptr<MovieData> &movie);
    void fitTitle(platform::View &cell, const MovieData &movie);
    void setPoster(platform::View &posterView, const std::shared_ptr<MovieData> &movie);
    void scrolled(platform::ScrollView &view, bool keepX);
    void cameToRest(platform::ScrollView &view, bool askPosters);
    void lifted(platform::ScrollView &view, bool decelerate, bool askPosters);
    void requestPoster(const std::shared_ptr<MovieData> &movie);

    int32_t type_ = -1;
    std::vector<std::shared_ptr<MovieData>> movies_;
    int32_t gridNumberOfRow_ = 0;
    int32_t picMode_ = 0;
    std::weak_ptr<platform::Object> parent_;
    bool titleToastEnabled_ = true;
    bool refreshHeaderEnabled_ = false, refreshFooterEnabled_ = false;
    bool refreshHeaderHidden_ = false, refreshFooterHidden_ = false;
    bool frozenWhenRefreshing_ = false;
    bool firstPage_ = false, lastPage_ = false;
    bool firstLoaded_ = true;
    platform::CGFloat lastOffx_ = 0, lastOffy_ = 0, offyStep_ = 0;
    std::shared_ptr<CVToast> toastView_;
    std::vector<int> observerTokens_;
};
