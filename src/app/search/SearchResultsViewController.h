// The page of one search's results, made afresh by the search box page for
// every good answer and put into its result area. The found titles are
// sorted into type tabs ("全部" first, then each movie type with results,
// each titled with its count) and shown as pages of a six-column poster grid
// (12 titles a page) with a stepped page slider under it; when nothing was
// found the recommended titles fill one grid page and no tabs are built.
// Posters are asked of the search module only after the search answer was
// handled; "mvsn" marks a bookmarked title seen in place. A chosen title
// opens an outside address (action 2 or 3), the in-app web page (action 1)
// or its detail page (source 5, zooming from the poster). Main thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/browse/MovieListViewController.h"
#include "app/search/ChannelSlider.h"
#include "platform/foundation/value.h"
#include "platform/ui/table_view.h"
#include "platform/ui/view_controller.h"
#include "service/Deprecated/MovieData.h"
#include "widgets/CVGridView.h"
#include "widgets/CVPageView.h"
#include "widgets/CVSegmentedControl.h"

class CVCoreTextLabel;
class CVToast;
class SearchViewController;
class VideoDetail;

class SearchResultsViewController : public platform::ViewController,
                                    public MovieListViewDelegate,
                                    public CVGridViewDataSource,
                                    public CVGridViewDelegate,
                                    public CVPageViewDelegate,
                                    public platform::TableViewDataSource,
                                    public ChannelSliderDelegate {
    PLATFORM_DECLARE_CLASS(SearchResultsViewController)
public:
    static constexpr int64_t kPageSize = 12;
    static constexpr int64_t kColumns = 6;
    static constexpr platform::CGFloat kRowGap = 16;
    static constexpr int kItemLength = 19;

    SearchResultsViewController();
    ~SearchResultsViewController() override;
    // Registers for the poster answer and observes "mvsn" until destroyed.
    static std::shared_ptr<SearchResultsViewController> initWithNibName(const std::string &nib);

    // ---- set by the search box page ----
    const std::string &searchKeyword() const { return searchKeyword_; }
    void setSearchKeyword(const std::string &k) { searchKeyword_ = k; }
    const platform::Value &movieIdList() const { return movieIdList_; }
    void setMovieIdList(const platform::Value &ids) { movieIdList_ = ids; }
    const platform::Value &recommendMovieIdList() const { return recommendMovieIdList_; }
    void setRecommendMovieIdList(const platform::Value &ids) { recommendMovieIdList_ = ids; }
    std::shared_ptr<SearchViewController> myParentViewController() const { return parent_.lock(); }
    void setMyParentViewController(const std::shared_ptr<SearchViewController> &p) { parent_ = p; }
    int32_t picMode() const { return picMode_; }
    void setPicMode(int32_t m) { picMode_ = m; }
    bool showTableViewMode() const { return showTableViewMode_; }
    void setShowTableViewMode(bool m) { showTableViewMode_ = m; }

    // ---- the view ----
    void viewDidLoad() override;
    void viewDidUnload() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    bool shouldAutorotateToInterfaceOrientation(int orientation) const override;
    std::shared_ptr<platform::NavigationController> navigationController() const override;

    void loadDataForViewController();
    void setupGridView();
    // The results content with both page views delegated to the page and
    // no slider (no screen asks for it).
    void loadSearchResultsWithRecommendView();
    void setupSegmentControl(const platform::Value &pairs);
    void Report_ClicktypeTab(const platform::Value &sender);
    void typeTabClicked(const platform::Value &sender);
    // The tab title of a movie type ("%d" of the number for a type the
    // name table lacks).
    static std::string typeName(int64_t type);

    // ---- titles ----
    // A title from an item array of exactly 19 elements, else nullptr.
    static std::shared_ptr<MovieData> movieFromItem(const platform::Value &item);
    const std::vector<std::shared_ptr<MovieData>> &searchMoviesArray() const { return searchMoviesArray_; }
    const std::vector<std::shared_ptr<MovieData>> &recommendMoviesArray() const { return recommendMoviesArray_; }

    // ---- grid and pages ----
    int64_t numberCellsInGridView(platform::TableView &grid) override;
    int64_t numberColumnsOfRowInGridView(platform::TableView &) override { return kColumns; }
    platform::CGFloat gapBetweenRowsInGridView(platform::TableView &) override { return kRowGap; }
    platform::Size cellSizeInGridView(platform::TableView &) override;
    platform::ViewPtr gridView_cellForRow_columns_reused(platform::TableView &grid, int64_t row, int64_t column,
                                                         const platform::ViewPtr &reused) override;
    void gridView_didSelectCellAtRow_column_cell(platform::TableView &grid, int64_t row, int64_t column,
                                                 const platform::ViewPtr &cell) override;
    void gridViewDidScroll(platform::TableView &) override;
    platform::ViewPtr pageView_pageForIndex_reused(CVPageView &view, int64_t page,
                                                   const platform::ViewPtr &reused) override;
    void pageView_pageDidChanged(CVPageView &view, int64_t page) override;
    void cellDidSelected(const platform::Value &recognizer);
    void handleSelectedCell(const std::shared_ptr<MovieData> &movie, const platform::ViewPtr &cell);

    // ---- list mode: section 0 the titles of the chosen tab, section 1 the
    // recommended titles, a row each (name, brief and poster) ----
    using MovieListViewDelegate::numberOfSectionsInTableView;
    int64_t numberOfSectionsInTableView(platform::TableView &) override { return 2; }
    int64_t tableView_numberOfRowsInSection(platform::TableView &table, int64_t section) override;
    std::shared_ptr<platform::TableViewCell> tableView_cellForRowAtIndexPath(platform::TableView &table,
                                                                             const platform::IndexPath &path) override;

    // ---- slider ----
    std::shared_ptr<platform::ImageView> sliderBackgroundImageView(ChannelSlider &) override;
    std::shared_ptr<platform::Button> sliderButton(ChannelSlider &) override;
    std::shared_ptr<platform::Button> sliderPopoverButton(ChannelSlider &) override;
    void sliderBeginValueChange_value(ChannelSlider &, float) override {}
    void sliderValueChanging_value(ChannelSlider &, float) override {}
    void sliderFinishValueChanged_value(ChannelSlider &slider, float value) override;

    // ---- answers and notices ----
    void rspSearchResultPoster(const platform::Value &answer);
    void onMovieSeenFromPlayer(const platform::Value &movieId);
    void onPlayVideoEnd(const platform::Value &result);
    void updateCellAfterPlaying(int64_t movieId);
    // Every title of both lists takes the logic's watched flag as its seen
    // mark; the page views and the list show it (no screen asks for it).
    void updateMovieDatas();
    void showTitleToast(const platform::Value &sender);
    // A tap recogniser's action (none is attached): when the tap has ended,
    // the pop-up of the title button (tag 107) beside the tapped view.
    void tapTitleToShowToast(const platform::Value &recognizer);

    // ---- fields ----
    const std::shared_ptr<CVSegmentedControl> &searchResultsSegmentControl() const { return segment_; }
    const std::shared_ptr<platform::View> &placeView() const { return placeView_; }
    const std::shared_ptr<CVPageView> &searchMovieListCtrl() const { return searchMovieListCtrl_; }
    const std::shared_ptr<CVPageView> &recommendMovieListCtrl() const { return recommendMovieListCtrl_; }
    const std::shared_ptr<platform::TableView> &movieTableView() const { return movieTableView_; }
    const std::shared_ptr<ChannelSlider> &bottomSlider() const { return slider_; }
    const std::shared_ptr<CVGridView> &nowInitGridView() const { return nowGrid_; }
    const std::shared_ptr<CVToast> &toastView() const { return toast_; }
    int64_t selectTabIndex() const { return selectTabIndex_; }
    int64_t currentPartIndex() const { return currentPartIndex_; }
    const std::shared_ptr<VideoDetail> &videoDetailInfo() const { return videoDetailInfo_; }

private:
    static void registerMethods();
    void loadContent(const char *nib, platform::CGFloat originY);
    void initbotoomSlider();
    void hideToast();
    std::shared_ptr<MovieData> movieAt(int64_t index) const;
    void fillCell(const platform::ViewPtr &cell, const std::shared_ptr<MovieData> &movie);
    platform::ImagePtr posterOf(MovieData &movie);
    void reloadPageViews();
    // The seen mark of a title from the logic's watched flag.
    static void takeWatchedFlag(MovieData &movie);

    std::string searchKeyword_;
    platform::Value movieIdList_, recommendMovieIdList_;
    std::weak_ptr<SearchViewController> parent_;
    int32_t picMode_ = 0;
    bool showTableViewMode_ = false;
    std::shared_ptr<CVSegmentedControl> segment_;
    std::shared_ptr<CVCoreTextLabel> numbersOfSearchResults_;
    std::shared_ptr<platform::View> placeView_;
    std::shared_ptr<CVPageView> searchMovieListCtrl_, recommendMovieListCtrl_;
    std::shared_ptr<platform::TableView> movieTableView_;
    std::vector<std::shared_ptr<MovieData>> searchMoviesArray_, recommendMoviesArray_;
    std::shared_ptr<CVToast> toast_;
    int64_t selectTabIndex_ = -1;
    int64_t currentPartIndex_ = 0;
    std::shared_ptr<CVGridView> nowGrid_;
    std::shared_ptr<ChannelSlider> slider_;
    bool isFirstin_ = true;
    std::shared_ptr<MovieData> selectMovie_;
    std::shared_ptr<VideoDetail> videoDetailInfo_;
    int mvsnToken_ = -1;
};
