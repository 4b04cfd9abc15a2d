/*
 * Shows the titles found for a keyword, either as a paged poster grid or as a list, and opens the
 * one chosen. Loading asks the logic layer for counts per type, builds one tab per type, and the
 * selected tab's type then fetches the items that become MovieData. Grid, list and page callbacks
 * all read those shared arrays, with currentPartIndex_ as the page and nowGrid_ as the grid that
 * accepts touches. When the id list is empty, a row of recommended titles takes the place of the
 * tabs. Posters arrive separately and reload just their own cell, while player notices refresh the
 * seen marks.
 */
#include "app/search/SearchResultsViewController.h"

#include <map>

#include "app/detail/VideoDetail.h"
#include "app/search/CVCoreTextLabel.h"
#include "app/search/SearchResultsGridViewCell.h"
#include "app/search/SearchViewController.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/AssistLayer.h"
#include "app/shell/CVWebViewController.h"
#include "framework/CV/CVProtoCenter.h"
#include "framework/CVCommonKits/CVCommonKits.h"
#include "framework/CVDataPump/CVDataPumpProto.h"
#include "logic/ReportManager.h"
#include "platform/foundation/notification_center.h"
#include "platform/foundation/strings.h"
#include "platform/foundation/url_opener.h"
#include "platform/media/os_services.h"
#include "platform/ui/gesture.h"
#include "platform/ui/label.h"
#include "platform/foundation/environment.h"
#include "platform/ui/layout_file.h"
#include "platform/ui/navigation_controller.h"
#include "widgets/CVToast.h"
#include "widgets/UIImage+CVUI.h"
#include "widgets/UIView+CVUI.h"
#include "widgets/UIView+x.h"

PLATFORM_DEFINE_CLASS(SearchResultsViewController, platform::ViewController)

using platform::CGFloat;
using platform::Color;
using platform::Rect;
using platform::Selector;
using platform::Value;

namespace {

const Color kResultsOrange = Color::rgba(1, 132 / 255.f, 0, 1);
const Color kResultsGrey = Color::rgba(0.6f, 0.6f, 0.6f, 1);
// Passed as the last argument of the poster request in posterOf.
constexpr const char *kResultsPosterOwner = "SearchResultsViewController";

// Null when no view carries the tag or when that view is not a Label, so callers test the result.
// The cell itself must not be null.
std::shared_ptr<platform::Label> resultsLabel(const platform::ViewPtr &cell, int64_t tag) {
    return std::dynamic_pointer_cast<platform::Label>(cell->viewWithTag(tag));
}

// A value that is not a string becomes an empty string, so a field of the wrong kind reads as
// absent.
std::string resultsText(const Value &v) { return v.isString() ? v.stringValue() : std::string(); }

} // namespace

// Binds selector names to methods so that targets, gestures and logic answers can reach the page
// by name. The static initialiser runs the body once however many pages are constructed.
void SearchResultsViewController::registerMethods() {
    static const bool once = [] {
        platform::Class &c = SearchResultsViewController::staticClass();
        c.add("rspSearchResultPoster:", &SearchResultsViewController::rspSearchResultPoster);
        c.add("Report_ClicktypeTab", &SearchResultsViewController::Report_ClicktypeTab);
        // The same method is bound with and without the colon, so both spellings of the selector
        // reach it.
        c.add("Report_ClicktypeTab:", &SearchResultsViewController::Report_ClicktypeTab);
        c.add("cellDidSelected:", &SearchResultsViewController::cellDidSelected);
        c.add("showTitleToast:", &SearchResultsViewController::showTitleToast);
        c.add("tapTitleToShowToast:", &SearchResultsViewController::tapTitleToShowToast);
        c.add("onPlayVideoEnd:", &SearchResultsViewController::onPlayVideoEnd);
        c.add("updateMovieDatas", &SearchResultsViewController::updateMovieDatas);
        c.add("loadSearchResultsWithRecommendView", &SearchResultsViewController::loadSearchResultsWithRecommendView);
        // These selectors are declared by name alone; no method pointer is given for them here.
        for (const char *sel :
             {"gridView:didSelectCellAtRow:column:cell:", "gridViewDidScroll:", "pageView:pageDidChanged:",
              "sliderBackgroundImageView:", "sliderButton:", "sliderPopoverButton:", "sliderBeginValueChange:value:",
              "sliderValueChanging:value:", "sliderFinishValueChanged:value:",
              "movieListCtrl:requestThumbnailForMovie:", "numberOfSectionsInTableView:"})
            c.declare(sel);
        // loadContent passes the page as owner of the layout files, and these outlets tie the
        // names in them to the fields. A renamed outlet leaves its field null, which the code
        // below treats as a part that is not there.
        c.outlet("searchResultsSegmentControl", &SearchResultsViewController::segment_);
        c.outlet("numbersOfSearchResults", &SearchResultsViewController::numbersOfSearchResults_);
        c.outlet("placeView", &SearchResultsViewController::placeView_);
        c.outlet("searchMovieListCtrl", &SearchResultsViewController::searchMovieListCtrl_);
        c.outlet("recommendMovieListCtrl", &SearchResultsViewController::recommendMovieListCtrl_);
        c.outlet("movieTableView", &SearchResultsViewController::movieTableView_);
        return true;
    }();
    (void)once;
}

// Registers the methods but not the poster handler or the notification, because those need a
// shared_ptr to the page, which does not exist yet during construction. initWithNibName adds them.
SearchResultsViewController::SearchResultsViewController()
    : platform::ViewController(std::optional<std::string>("SearchResultsView")) {
    registerMethods();
}

// Undoes what initWithNibName set up. The toast is removed by hand because it was shown inside
// placeView_ and could otherwise remain on screen after the page is gone.
SearchResultsViewController::~SearchResultsViewController() {
    cv_protoUnregHandlerOf(this, Selector("rspSearchResultPoster:"));
    // A negative token means that no observer was added, as for a page built by the constructor
    // alone.
    if (mvsnToken_ >= 0) platform::NotificationCenter::defaultCenter().removeObserver(mvsnToken_);
    if (toast_) toast_->removeFromSuperview();
}

// Builds a page that is fully connected: layout name, poster answers and the "mvsn" notice. The
// given name replaces the one set by the constructor.
std::shared_ptr<SearchResultsViewController> SearchResultsViewController::initWithNibName(const std::string &nib) {
    auto page = std::make_shared<SearchResultsViewController>();
    page->setNibName(std::optional<std::string>(nib));
    cv_protoRegHandlerOf(page, Selector("rspSearchResultPoster:"));
    // The observer holds a weak pointer, so the notification centre does not keep the page alive
    // and a notice that comes after its end does nothing.
    std::weak_ptr<SearchResultsViewController> weak = page;
    page->mvsnToken_ = platform::NotificationCenter::defaultCenter().addObserver(
        "mvsn", nullptr, [weak](const platform::Notification &n) {
            if (auto p = weak.lock()) p->onMovieSeenFromPlayer(n.userInfo);
        });
    return page;
}

// The page sits inside the search box page and uses that page's navigation controller. The result
// is null once the parent is gone, so callers must test it.
std::shared_ptr<platform::NavigationController> SearchResultsViewController::navigationController() const {
    auto box = parent_.lock();
    return box ? box->navigationController() : nullptr;
}

bool SearchResultsViewController::shouldAutorotateToInterfaceOrientation(int orientation) const {
    return orientation == platform::InterfaceOrientationLandscapeLeft ||
           orientation == platform::InterfaceOrientationLandscapeRight;
}

// Gives the tab title for a type number. A number outside the table is shown as digits, so type 8
// gives "8" rather than an empty tab.
std::string SearchResultsViewController::typeName(int64_t type) {
    static const std::map<int64_t, std::string> names = {
        {0, "全部"}, {1, "电影"}, {2, "电视剧"}, {3, "综艺"}, {4, "动漫"}, {5, "纪录片"},
        {6, "公开课"}, {7, "微电影"}, {102, "视频快报"}, {103, "MTV"}};
    auto it = names.find(type);
    return it != names.end() ? it->second : std::to_string(type);
}

// Turns one positional item of the logic layer into a MovieData. The positions are a contract with
// whoever builds the item, setupGridView included, which puts the id in the last place itself.
std::shared_ptr<MovieData> SearchResultsViewController::movieFromItem(const Value &item) {
    // The exact length is required, so the at() calls below need no check of their own. A shorter
    // or longer item gives null, and callers leave that title out.
    if (!item.isArray() || item.count() != kItemLength) return nullptr;
    auto m = std::make_shared<MovieData>();
    m->setThumbnailPath(resultsText(item.at(0)));
    m->setName(resultsText(item.at(1)));
    m->setBreif(resultsText(item.at(2)));
    m->setScore(static_cast<float>(item.at(3).doubleValue()));
    m->setVersionInfo(resultsText(item.at(4)));
    m->setSeen(item.at(5).boolValue());
    m->setPayType(static_cast<int32_t>(item.at(6).intValue()));
    m->setDetailUrl(resultsText(item.at(7)));
    m->setSoukan(static_cast<int32_t>(item.at(8).intValue()));
    m->setAction(static_cast<int32_t>(item.at(9).intValue()));
    m->setActionUrl(resultsText(item.at(10)));
    m->setDate(resultsText(item.at(11)));
    m->setDirector(resultsText(item.at(12)));
    m->setActors(resultsText(item.at(13)));
    m->setLongBreif(resultsText(item.at(14)));
    m->setAutoplay(static_cast<int32_t>(item.at(15).intValue()));
    m->setVersionTag(resultsText(item.at(16)));
    m->setMovieType(static_cast<int32_t>(item.at(17).intValue()));
    // The id comes either as a number or as text, and both forms must end as the same number,
    // because poster answers and seen notices are matched against it.
    m->setMovieId(static_cast<int32_t>(item.at(18).isString() ? platform::intValue(item.at(18).stringValue())
                                                               : item.at(18).intValue()));
    return m;
}

// ---- the view ----

void SearchResultsViewController::viewDidLoad() {
    // The module is loaded before the data, since loading the data calls straight into the logic
    // layer.
    cv_loadLogicModule(8);
    loadDataForViewController();
}

// Clearing placeView_ is what lets loadContent read a layout file again, as it does nothing while
// that field is set.
void SearchResultsViewController::viewDidUnload() {
    numbersOfSearchResults_.reset();
    placeView_.reset();
    movieTableView_.reset();
    nowGrid_.reset();
}

// The page name must be the same here and in viewWillDisappear, so that the two calls bracket one
// visit.
void SearchResultsViewController::viewWillAppear(bool) { platform::AnalyticsService::beginLogPageView("pageSearchResult"); }

void SearchResultsViewController::viewWillDisappear(bool) {
    platform::AnalyticsService::endLogPageView("pageSearchResult");
}

// Tells the parent page the keyword and the number of hits, then builds the view. An id list that
// is not an array counts as zero hits, which leads to the recommendations.
void SearchResultsViewController::loadDataForViewController() {
    const int64_t count = movieIdList_.isArray() ? static_cast<int64_t>(movieIdList_.count()) : 0;
    if (auto box = parent_.lock()) box->loadDataForViewController_searchcount(searchKeyword_, Value(count));
    setupGridView();
}

// Reads a layout file once and places its content at the given height. While placeView_ is set,
// later calls change nothing, whatever file name or height they pass, so switching tabs keeps the
// same content view.
void SearchResultsViewController::loadContent(const char *nib, CGFloat originY) {
    if (!placeView_) {
        // The page is the owner, so this call is expected to fill placeView_ through its outlet.
        // If it stays null there is nothing to place.
        platform::Bundle::main().loadNibNamed(nib, shared_from_this());
        if (!placeView_) return;
        Rect f = placeView_->frame();
        f.origin.y = originY;
        placeView_->setFrame(f);
        view()->addSubview(placeView_);
    }
}

// Chooses between the two faces of the page. With no hits it collects the recommended titles and
// returns; otherwise it builds the tabs and loads the selected one.
void SearchResultsViewController::setupGridView() {
    const int64_t count = movieIdList_.isArray() ? static_cast<int64_t>(movieIdList_.count()) : 0;
    auto self = shared_from_this();
    if (count == 0) {
        loadContent("SearchResultsRecommendView", 51);
        if (recommendMovieListCtrl_) {
            recommendMovieListCtrl_->setPageDelegate(self);
            recommendMovieListCtrl_->setPageNumber(1);
            recommendMovieListCtrl_->setShowsHorizontalScrollIndicator(false);
        }
        // Emptied first, so that running the setup again does not add the same titles twice.
        recommendMoviesArray_.clear();
        if (recommendMovieIdList_.isArray())
            for (const Value &id : recommendMovieIdList_.arrayValue()) {
                const Value info =
                    cv_protoCallGet(Selector("getSearchResourceItemInfo:"), Value(platform::Array{Value(searchKeyword_), id}));
                // A title the logic layer knows nothing about is left out rather than shown blank.
                if (!info.isArray() || info.count() == 0) continue;
                platform::Array item = info.arrayValue();
                // Cuts or pads the info to one short of kItemLength, and the id then takes the
                // last place. The result has the exact length movieFromItem demands, whatever the
                // length of the answer.
                item.resize(kItemLength - 1);
                item.push_back(Value(id.isString() ? platform::intValue(id.stringValue()) : id.intValue()));
                auto movie = movieFromItem(Value(item));
                if (!movie) continue;
                // Type 0 keeps recommended titles out of the two-line name layout that fillCell
                // uses for types above 100, and it is also the type reported when one is chosen.
                movie->setMovieType(0);
                recommendMoviesArray_.push_back(movie);
            }
        if (recommendMovieListCtrl_) recommendMovieListCtrl_->reloadData();
        return;
    }
    // Each pair is a type and its number of titles. Without an answer a single pair of type 0 and
    // the full count stands in, so 12 hits still give one tab, "全部(12)".
    Value pairs = cv_protoCallGet(Selector("getSearchResourceCountsPerMovieType:"), Value());
    if (!pairs.isArray() || pairs.count() == 0) pairs = Value(platform::Array{Value(platform::Array{Value(0), Value(count)})});
    setupSegmentControl(pairs);
    typeTabClicked(Value());
}

// Builds one tab per pair. The type travels as the tag of the tab's button, and
// Report_ClicktypeTab and typeTabClicked read it back from there, so the order of the pairs is
// free.
void SearchResultsViewController::setupSegmentControl(const Value &pairs) {
    if (!segment_) return;
    segment_->setSegmentWidth(112);
    segment_->setSelectedTitleColor(Color::whiteColor());
    const int n = static_cast<int>(pairs.count());
    segment_->setNumberOfSegments(n);
    segment_->setSegmentSizeIsEqual(false);
    segment_->setArrowGap(13);
    segment_->setShowMoreArrow(true);
    // Bounded by both counts, because the control may hold a different number of segments than was
    // asked for.
    for (int i = 0; i < segment_->numberOfSegments() && i < n; ++i) {
        const Value &pair = pairs.at(static_cast<size_t>(i));
        const int64_t type = pair.at(0).intValue();
        const std::string title = typeName(type) + "(" + std::to_string(pair.at(1).intValue()) + ")";
        // The picture depends on the place in the row: a lone tab uses "button", while three tabs
        // use "left", "middle" and "right". Two tabs have no middle part.
        const char *part = n == 1 ? "button" : i == 0 ? "left" : i == n - 1 ? "right" : "middle";
        const std::string base = std::string("search_results_segment_") + part;
        segment_->setImage(cv_imageNamed(base + "_normal.png"), cv_imageNamed(base + "_hover.png"), title,
                           static_cast<unsigned>(i));
        if (auto button = segment_->segmentAtIndex(static_cast<unsigned>(i))) {
            button->setTag(type);
            button->setTitleColor(kResultsGrey, platform::kControlStateNormal);
            button->setTitleColor(Color::rgba(220 / 255.f, 220 / 255.f, 220 / 255.f, 1), platform::kControlStateHighlighted);
        }
    }
    segment_->addTarget(shared_from_this(), Selector("Report_ClicktypeTab:"), platform::kControlEventValueChanged);
    segment_->requestLayout();
    // An index of -1 means that no tab has been chosen yet and selects the first. Otherwise the
    // earlier choice is restored, and typeTabClicked, which setupGridView calls next, reads the
    // selection from the control.
    segment_->setSelectedSegmentIndex(selectTabIndex_ == -1 ? 0 : static_cast<int>(selectTabIndex_));
}

// Handles a change of tab: reports it, then loads the titles through typeTabClicked. setupGridView
// calls typeTabClicked directly, so that path makes no report.
void SearchResultsViewController::Report_ClicktypeTab(const Value &) {
    // The first call is not reported, though it still loads the tab. The index is raised to 0
    // because the control can give a negative one when nothing is selected, and the cast to
    // unsigned would turn that into a huge number.
    if (!isFirstin_ && segment_) {
        auto button = segment_->segmentAtIndex(static_cast<unsigned>(std::max(segment_->selectedSegmentIndex(), 0)));
        const int64_t type = button ? button->tag() : 0;
        ReportManager::sharedInstance()->reportClick(7, Value(platform::Array{Value(type)}), Value(),
                                                     Value("searchtab_button"));
        ReportManager::sharedInstance()->reportPV(7, Value(), Value(type));
    }
    isFirstin_ = false;
    typeTabClicked(Value());
}

// Loads the titles of the selected tab and shows them from the start, in list or grid form. The
// argument is not used; the selection is read from the control, so it must be set before the call.
void SearchResultsViewController::typeTabClicked(const Value &) {
    if (auto box = parent_.lock())
        if (box->isViewLoaded()) box->view()->endEditing(true);
    hideToast();
    // Without a selected tab the titles already loaded stay as they are, though the keyboard and
    // the toast are gone by then.
    if (!segment_ || segment_->selectedSegmentIndex() < 0) return;
    const int index = segment_->selectedSegmentIndex();
    auto button = segment_->segmentAtIndex(static_cast<unsigned>(index));
    if (button) button->setSelected(true);
    selectTabIndex_ = index;
    // The old grid still stands for the previous tab's titles. Dropping it makes taps and poster
    // reloads wait until pageView_pageForIndex_reused supplies a new one.
    nowGrid_.reset();
    const int64_t type = button ? button->tag() : 0;
    const Value items = cv_protoCallGet(Selector("getMovieByMovieType:"), Value(type));
    const int64_t itemCount = items.isArray() ? static_cast<int64_t>(items.count()) : 0;
    // Rounds up so that a part-filled last page counts: kPageSize items give one page, one more
    // gives two, and no items give none.
    const int64_t pages = (itemCount + kPageSize - 1) / kPageSize;
    searchMoviesArray_.clear();
    if (items.isArray())
        for (const Value &item : items.arrayValue())
            if (auto m = movieFromItem(item)) searchMoviesArray_.push_back(m);
    if (showTableViewMode_) {
        // The content sits lower, at 80 instead of 38, when there are hits.
        loadContent("SearchResultsTableView", movieIdList_.isArray() && movieIdList_.count() > 0 ? 80 : 38);
        if (movieTableView_) {
            movieTableView_->setDataSource(shared_from_this());
            movieTableView_->reloadData();
            movieTableView_->setContentOffset(platform::Point{0, 0}, false);
        }
    } else {
        loadContent("SearchResultsNoRecommendView", 89);
        if (searchMovieListCtrl_) {
            searchMovieListCtrl_->setPageDelegate(shared_from_this());
            searchMovieListCtrl_->setShowsHorizontalScrollIndicator(false);
            searchMovieListCtrl_->setPageNumber(pages);
            // Set back before the reload, because the page and cell callbacks work out their
            // titles from it.
            currentPartIndex_ = 0;
            initbotoomSlider();
            searchMovieListCtrl_->reloadData();
            searchMovieListCtrl_->setContentOffset(platform::Point{0, 0}, false);
        }
    }
    // One page or none leaves nothing to slide to, so the slider is hidden. It is null in list
    // mode unless the grid was shown earlier.
    if (slider_) {
        if (pages <= 1) {
            slider_->setHidden(true);
        } else {
            slider_->setMinimumValue(0);
            slider_->setMaximumValue(static_cast<float>(pages));
            slider_->setHidden(false);
            slider_->resize();
            slider_->setCurrentValue(0);
        }
    }
    cv_applyFadeAnimationWithKey(view().get(), "CVFade");
}

// Loads the grid layout and sets the page as delegate on whichever of the two page views exist; it
// neither fetches titles nor reloads.
void SearchResultsViewController::loadSearchResultsWithRecommendView() {
    loadContent("SearchResultsNoRecommendView", 89);
    auto self = shared_from_this();
    for (const auto &pages : {searchMovieListCtrl_, recommendMovieListCtrl_})
        if (pages) pages->setPageDelegate(self);
}

// Makes the slider the first time the grid is shown; later tabs reuse it and adjust its range. It
// needs placeView_ as its parent, so the content must be loaded before.
void SearchResultsViewController::initbotoomSlider() {
    if (slider_ || !placeView_) return;
    slider_ = std::make_shared<ChannelSlider>(Rect{0, 515, 1024, 20});
    slider_->setGapOfBackgroundCircleImage(16);
    slider_->setDelegate(shared_from_this());
    placeView_->addSubview(slider_);
}

// ---- grid and pages ----

platform::Size SearchResultsViewController::cellSizeInGridView(platform::TableView &) {
    // The two sizes belong to the two cell layouts that gridView_cellForRow_columns_reused picks
    // by the same picMode_ test, so both places have to change together.
    return picMode_ == 1 ? platform::Size{152, 144} : platform::Size{159, 225};
}

int64_t SearchResultsViewController::numberCellsInGridView(platform::TableView &) {
    if (!searchMoviesArray_.empty()) {
        // What remains from the current page onwards, held between zero and one full page. With
        // kPageSize + 3 titles, page 0 shows kPageSize cells and page 1 shows 3; a page past the
        // end gives a negative remainder and so 0.
        const int64_t left = static_cast<int64_t>(searchMoviesArray_.size()) - currentPartIndex_ * kPageSize;
        return std::clamp<int64_t>(left, 0, kPageSize);
    }
    return static_cast<int64_t>(recommendMoviesArray_.size());
}

std::shared_ptr<MovieData> SearchResultsViewController::movieAt(int64_t index) const {
    const auto &list = !recommendMoviesArray_.empty() ? recommendMoviesArray_ : searchMoviesArray_;
    // An index outside the list gives null, which fillCell and the selection code take as nothing
    // to show or open.
    if (index < 0 || index >= static_cast<int64_t>(list.size())) return nullptr;
    return list[static_cast<size_t>(index)];
}

platform::ViewPtr SearchResultsViewController::gridView_cellForRow_columns_reused(platform::TableView &, int64_t row,
                                                                                  int64_t column,
                                                                                  const platform::ViewPtr &reused) {
    // Makes or reuses a cell and fills it with the title at its place on the current page.
    platform::ViewPtr cell = reused;
    auto self = shared_from_this();
    if (!cell) {
        cell = viewWithNib(picMode_ == 1 ? "SearchResultsGridCell2" : "SearchResultsGridCell", self);
        // When the layout file gives no view, an empty cell stands in. It has none of the tagged
        // parts, which is why fillCell tests each one before use.
        if (!cell) cell = std::make_shared<SearchResultsGridViewCell>(Rect{0, 0, 159, 225});
        // Targets and the recogniser are attached at creation only. Adding them on reuse as well
        // would make one touch act several times.
        for (int64_t tag : {111, 107})
            if (auto b = std::dynamic_pointer_cast<platform::Control>(cell->viewWithTag(tag)))
                b->addTarget(self, Selector("showTitleToast:"), platform::kControlEventTouchUpInside);
        auto press = std::make_shared<platform::LongPressGestureRecognizer>(self, Selector("cellDidSelected:"));
        // With so short a press the recogniser works as a tap that can also show the pressed
        // highlight.
        press->setMinimumPressDuration(0.05);
        cell->addGestureRecognizer(press);
    }
    // The tag holds the place within the page, not within the whole list. cellDidSelected splits
    // it again: row 1, column 2 is stored as kColumns + 2, and division and remainder give back 1
    // and 2.
    const int64_t position = column + row * kColumns;
    cell->setTag(position);
    fillCell(cell, movieAt(position + currentPartIndex_ * kPageSize));
    return cell;
}

// Writes a title into the tagged parts of a cell, leaving out those the layout lacks. Cells are
// reused, so marks that may be off are hidden explicitly and not just shown when needed. A null
// title leaves the cell untouched.
void SearchResultsViewController::fillCell(const platform::ViewPtr &cell, const std::shared_ptr<MovieData> &movie) {
    if (!movie) return;
    if (auto brief = resultsLabel(cell, 102)) {
        brief->setText(movie->breif().value_or(""));
        brief->setTextColor(kResultsGrey);
    }
    auto name = resultsLabel(cell, 101);
    if (name) {
        name->setText(movie->name().value_or(""));
        // Types above 100 get a two-line name as wide as the cell less 26, which is 133 for a cell
        // 159 wide. The width is set before the landscape step below, which measures the text
        // against it.
        if (movie->movieType() > 100) {
            name->setNumberOfLines(2);
            Rect f = name->frame();
            f.size.height = 40;
            f.size.width = cell->frame().size.width - 26;
            name->setFrame(f);
        }
        if (picMode_ == 1) {
            Rect f = name->frame();
            // Landscape cells fit the name's height to its text: in a label 126 wide, a name
            // measuring 120 gets a height of 20 and one measuring 150 gets 40.
            const CGFloat oneLine = platform::measureText(movie->name().value_or(""), name->font()).width;
            f.size.height = oneLine <= f.size.width ? 20 : 40;
            name->setFrame(f);
        }
    }
    if (auto b = cell->viewWithTag(107)) b->setHidden(true);
    if (auto b = cell->viewWithTag(111)) b->setUserInteractionEnabled(false);
    auto soukan = cell->viewWithTag(109);
    auto tagView = cell->viewWithTag(103);
    auto tagLabel = resultsLabel(cell, 104);
    auto show = [](const platform::ViewPtr &v, bool shown) {
        if (v) v->setHidden(!shown);
    };
    // The soukan mark and the version tag exclude each other, and the mark wins: a title with
    // soukan 1 hides its tag even when it has text.
    if (movie->soukan() == 1) {
        show(soukan, true);
        show(tagView, false);
        show(tagLabel, false);
    } else if (movie->versionTag().value_or("").empty()) {
        show(soukan, false);
        show(tagView, false);
        show(tagLabel, false);
    } else {
        show(soukan, false);
        show(tagView, true);
        show(tagLabel, true);
        if (tagLabel) tagLabel->setText(movie->versionTag().value_or(""));
    }
    if (auto badge = std::dynamic_pointer_cast<platform::ImageView>(cell->viewWithTag(112))) {
        const std::string info = movie->versionInfo().value_or("");
        // The first match wins, so the order is the priority: trailer, then pay type 1, then
        // resolution. A title of pay type 1 with "1080p" shows the vip picture and not the
        // resolution.
        const char *picture = info == "预告片"                ? "movie_poster_corner_trailer.png"
                              : movie->payType() == 1          ? "vip_movie_type.png"
                              : info == "720p" || info == "720P" ? "movie_poster_corner_720p.png"
                              : info == "1080p" || info == "1080P" ? "movie_poster_corner_1080p.png"
                                                                   : nullptr;
        badge->setImage(picture ? cv_imageNamed(picture) : nullptr);
        badge->setHidden(picture == nullptr);
    }
    if (auto score = resultsLabel(cell, 105)) {
        char text[32] = "";
        // A score of zero or less is shown as empty text; 9 is shown as "9.0".
        if (movie->score() > 0) std::snprintf(text, sizeof text, "%.1f", static_cast<double>(movie->score()));
        score->setText(text);
        score->setTextColor(kResultsOrange);
    }
    show(cell->viewWithTag(110), movie->seen());
    if (auto poster = std::dynamic_pointer_cast<platform::ImageView>(cell->viewWithTag(100)))
        poster->setImage(posterOf(*movie));
}

// Finds a poster in steps: the image kept in the title, the file at its path, a request to the
// logic layer, and last a default picture. An image read from the title's own path is kept in the
// title, so later calls skip the file.
platform::ImagePtr SearchResultsViewController::posterOf(MovieData &movie) {
    platform::ImagePtr image = movie.thumbnailImage();
    if (!image && !movie.thumbnailPath().value_or("").empty()) {
        auto file = platform::Image::withContentsOfFile(movie.thumbnailPath().value_or(""));
        // A file that is missing or has no area is not kept. The substitute picture is not stored
        // in the title either, so the file is tried again at the next call.
        if (file && file->size().width > 0 && file->size().height > 0) {
            movie.setThumbnailImage(file);
            image = file;
        } else {
            image = cv_imageNamed(picMode_ == 1 ? "movie_prev_poster_120_90" : "movie_prev_poster_120_168");
        }
    }
    auto box = parent_.lock();
    // The request is made only when nothing has been found and the parent's searchLoadingState()
    // is 2. A path that comes back at once is used here; an answer that reaches
    // rspSearchResultPoster sets the title's path and reloads its cell.
    if (!image && box && box->searchLoadingState() == 2) {
        const Value path = cv_protoCallReq(Selector("reqSearchResourceThumbnail:"),
                                           Value(platform::Array{Value(""), Value(movie.movieId())}),
                                           kResultsPosterOwner);
        if (path.isString() && !path.stringValue().empty()) {
            auto file = platform::Image::withContentsOfFile(path.stringValue());
            if (file && file->size().width > 0 && file->size().height > 0) image = file;
        }
    }
    return image ? image : cv_imageNamed("default_movie_image_125x175.jpg");
}

// ---- list mode ----

int64_t SearchResultsViewController::tableView_numberOfRowsInSection(platform::TableView &, int64_t section) {
    // Section 0 holds the search results and section 1 the recommendations. Other sections have no
    // rows.
    const auto &list = section == 0 ? searchMoviesArray_ : recommendMoviesArray_;
    return section == 0 || section == 1 ? static_cast<int64_t>(list.size()) : 0;
}

std::shared_ptr<platform::TableViewCell>
SearchResultsViewController::tableView_cellForRowAtIndexPath(platform::TableView &table,
                                                             const platform::IndexPath &path) {
    static const std::string kRow = "SearchResultsRow";
    auto cell = table.dequeueReusableCellWithIdentifier(kRow);
    if (!cell) cell = platform::TableViewCell::make(platform::TableViewCellStyle::Subtitle, kRow);
    const auto &list = path.section == 0 ? searchMoviesArray_ : recommendMoviesArray_;
    // A row beyond the list returns the cell without new content instead of reading past the end.
    if (path.row < 0 || path.row >= static_cast<int64_t>(list.size())) return cell;
    MovieData &movie = *list[static_cast<size_t>(path.row)];
    cell->textLabel()->setText(movie.name().value_or(""));
    cell->detailTextLabel()->setText(movie.breif().value_or(""));
    cell->detailTextLabel()->setTextColor(kResultsGrey);
    cell->imageView()->setImage(posterOf(movie));
    return cell;
}

platform::ViewPtr SearchResultsViewController::pageView_pageForIndex_reused(CVPageView &pages, int64_t page,
                                                                            const platform::ViewPtr &reused) {
    // Supplies the grid for one page, reusing the old one when it is a CVGridView. The grid
    // neither scrolls nor bounces, since moving between pages is the page view's work.
    auto grid = std::dynamic_pointer_cast<CVGridView>(reused);
    if (!grid) {
        grid = CVGridView::initWithFrame(pages.bounds());
        grid->setBackgroundColor(Color::clearColor());
        grid->setGridDataSource(shared_from_this());
        grid->setGridDelegate(shared_from_this());
        grid->setBounces(false);
        grid->setScrollEnabled(false);
    }
    grid->setTag(page);
    // Set before reloadData, because the grid's callbacks choose their titles by
    // currentPartIndex_.
    currentPartIndex_ = page;
    nowGrid_ = grid;
    grid->reloadData();
    return grid;
}

// Follows a page turn: the page now in front becomes the one that taps and poster reloads address,
// and the slider moves along with it.
void SearchResultsViewController::pageView_pageDidChanged(CVPageView &pages, int64_t page) {
    ReportManager::sharedInstance()->reportPV(7, Value(), Value(page));
    nowGrid_ = std::dynamic_pointer_cast<CVGridView>(pages.page());
    currentPartIndex_ = page;
    if (slider_) slider_->setCurrentValue(static_cast<float>(page));
    if (searchMovieListCtrl_) searchMovieListCtrl_->reloadData();
}

void SearchResultsViewController::sliderFinishValueChanged_value(ChannelSlider &, float value) {
    // The fraction is dropped, so letting go at 2.7 turns to page 2. The slider is then set to
    // that whole value, so that its button agrees with the page shown.
    currentPartIndex_ = static_cast<int64_t>(value);
    if (searchMovieListCtrl_) {
        searchMovieListCtrl_->setPageIndex_animated(currentPartIndex_, true);
        searchMovieListCtrl_->reloadPageAtIndex(currentPartIndex_);
    }
    if (slider_) slider_->setCurrentValue(static_cast<float>(currentPartIndex_));
}

std::shared_ptr<platform::ImageView> SearchResultsViewController::sliderBackgroundImageView(ChannelSlider &) {
    auto image = cv_imageNamed("channel_slider_bar_background");
    auto v = std::make_shared<platform::ImageView>(image);
    // Drawn at half the image's pixel size, as are the button and the popover below. Without an
    // image the view keeps the frame it was made with.
    if (image) v->setFrame(Rect{0, 0, image->size().width / 2, image->size().height / 2});
    return v;
}

std::shared_ptr<platform::Button> SearchResultsViewController::sliderButton(ChannelSlider &) {
    auto b = platform::Button::buttonWithType(platform::ButtonType::Custom);
    // The button takes no touches itself; it serves as a picture for the slider, like the popover
    // button.
    b->setUserInteractionEnabled(false);
    auto normal = cv_imageNamed("channel_slider_button_normal");
    b->setBackgroundImage(normal, platform::kControlStateNormal);
    b->setBackgroundImage(cv_imageNamed("channel_slider_button_selected"), platform::kControlStateSelected);
    if (normal) b->setFrame(Rect{0, 0, normal->size().width / 2, normal->size().height / 2});
    b->titleLabel()->setFont(platform::Font::systemFont(12));
    return b;
}

std::shared_ptr<platform::Button> SearchResultsViewController::sliderPopoverButton(ChannelSlider &) {
    auto b = platform::Button::buttonWithType(platform::ButtonType::Custom);
    b->setBackgroundColor(Color::clearColor());
    b->setUserInteractionEnabled(false);
    auto image = cv_imageNamed("channel_slider_popover_value_background");
    b->setBackgroundImage(image, platform::kControlStateNormal);
    if (image) b->setFrame(Rect{0, 0, image->size().width / 2, image->size().height / 2});
    b->titleLabel()->setFont(platform::Font::systemFont(14));
    return b;
}

// ---- choosing a title ----

void SearchResultsViewController::cellDidSelected(const Value &recognizer) {
    // Turns the short press of a cell into a selection: the highlight goes on when the press
    // begins and off when it ends, is cancelled or fails. The title opens only on a proper end.
    auto press = recognizer.objectAs<platform::GestureRecognizer>();
    if (!press) return;
    auto cell = press->view();
    if (!cell) return;
    auto highlight = cell->viewWithTag(113);
    switch (press->state()) {
    case platform::GestureState::Began:
        if (highlight) highlight->setHidden(false);
        break;
    case platform::GestureState::Cancelled:
    case platform::GestureState::Failed:
        if (highlight) highlight->setHidden(true);
        break;
    case platform::GestureState::Ended: {
        if (highlight) highlight->setHidden(true);
        const platform::Point at = press->locationInView(cell.get());
        const platform::Size s = cell->frame().size;
        // The finger may leave the cell by up to 8 points and still select; for a cell 159 wide, x
        // from -8 to 167 counts. Lifting it farther away drops the choice. Without a current grid
        // there is no page to resolve the tag against.
        if (at.x >= -8 && at.y >= -8 && at.x <= s.width + 8 && at.y <= s.height + 8 && nowGrid_) {
            const int64_t tag = cell->tag();
            gridView_didSelectCellAtRow_column_cell(*nowGrid_, tag / kColumns, tag % kColumns, cell);
        }
        break;
    }
    default:
        break;
    }
}

void SearchResultsViewController::gridView_didSelectCellAtRow_column_cell(platform::TableView &grid, int64_t row,
                                                                          int64_t column,
                                                                          const platform::ViewPtr &cell) {
    // A touch from any grid but the current one is ignored, since currentPartIndex_ describes the
    // current page and would lead to another title.
    if (&grid != nowGrid_.get()) return;
    const int64_t index = currentPartIndex_ * kPageSize + row * kColumns + column;
    auto movie = movieAt(index);
    if (!movie) return;
    // Remembered so that updateCellAfterPlaying can refresh the seen mark of this title after
    // playback.
    selectMovie_ = movie;
    ReportManager::sharedInstance()->reportClick(7, Value(platform::Array{Value(movie->movieType())}),
                                                 Value(std::to_string(movie->movieId())), Value("searchmovie_button"));
    handleSelectedCell(movie, cell);
}

// Acts on the title's action number: 2 and 3 open its address outside the page, 1 opens it in a
// web page pushed on the navigation controller, and other values show the detail view. An empty
// address does nothing.
void SearchResultsViewController::handleSelectedCell(const std::shared_ptr<MovieData> &movie,
                                                     const platform::ViewPtr &cell) {
    const int32_t action = movie->action();
    if (action == 2 || action == 3) {
        const std::string url = movie->actionUrl().value_or("");
        if (!url.empty()) platform::openURL(url);
        return;
    }
    if (action == 1) {
        const std::string url = movie->actionUrl().value_or("");
        auto nav = navigationController();
        if (url.empty() || !nav) return;
        auto web = CVWebViewController::initWithURL(url);
        web->setCanGoBack(false);
        web->setHideAppTabbarWhenAppear(true);
        nav->pushViewController(web, true);
        return;
    }
    auto delegate = AppDelegate::shared();
    auto assist = delegate ? delegate->objAssistLayer() : nullptr;
    // Only the detail view tests the network. A missing assist layer is treated like a network
    // status of 0 and gives the same message.
    if (!assist || assist->getNetworkStatus() == 0) {
        CVCommonKits::MessageBox(std::string("网络未连接！"));
        return;
    }
    const std::string detail = movie->detailUrl().value_or("");
    // The length is tested first because size() - 4 would wrap round for a shorter string and
    // compare would throw. An address without the ".xml" ending opens nothing.
    if (detail.size() < 4 || detail.compare(detail.size() - 4, 4, ".xml") != 0) return;
    // Held in a field so that the detail object outlives this call.
    videoDetailInfo_ = VideoDetail::create();
    videoDetailInfo_->setSource(5);
    videoDetailInfo_->showVideoDetailWithMovieData(movie, cell ? cell->viewWithTag(100) : nullptr);
}

// ---- answers and notices ----

void SearchResultsViewController::rspSearchResultPoster(const Value &answer) {
    // Takes a poster answer, with the title's id at 1, the file path at 2 and the result code at
    // 3. Codes other than 0 and 304 leave the titles as they are.
    if (!answer.isArray() || answer.count() <= 3) return;
    const int64_t code = answer.at(3).intValue();
    if (!answer.at(3).isNumber() || (code != 0 && code != 304)) return;
    const int64_t id = answer.at(1).intValue();
    const std::string path = resultsText(answer.at(2));
    const std::vector<std::shared_ptr<MovieData>> *lists[] = {&searchMoviesArray_, &recommendMoviesArray_};
    // Both lists are searched, as a title can be in either. The index doubles as the section
    // number of list mode, so the order of the two lists matters.
    for (int64_t section = 0; section < 2; ++section) {
        const auto &list = *lists[section];
        for (size_t i = 0; i < list.size(); ++i) {
            if (list[i]->movieId() != id) continue;
            list[i]->setThumbnailPath(path);
            const int64_t index = static_cast<int64_t>(i);
            if (showTableViewMode_) {
                // The list's row of the title, when the list shows it.
                if (movieTableView_ && section < movieTableView_->numberOfSections() &&
                    index < movieTableView_->numberOfRowsInSection(section))
                    movieTableView_->reloadRowsAtIndexPaths({platform::IndexPath::forRow(index, section)},
                                                            platform::TableViewRowAnimation::None);
            } else if (nowGrid_) {
                // Drops the page part of the index, then splits the rest into row and column: the
                // first title of any page gives 0, 0.
                const int64_t place = index % kPageSize;
                nowGrid_->reloadCellForRow_columns(place / kColumns, place % kColumns);
            }
            break;
        }
    }
}

// Refreshes whichever page views exist; the list is reloaded separately by the callers that need
// it.
void SearchResultsViewController::reloadPageViews() {
    if (searchMovieListCtrl_) searchMovieListCtrl_->reloadData();
    if (recommendMovieListCtrl_) recommendMovieListCtrl_->reloadData();
}

// Sets the seen mark when the player reports a title, provided the logic layer has a bookmark for
// it. It can turn the mark on but not off, and a title already marked causes no reload.
void SearchResultsViewController::onMovieSeenFromPlayer(const Value &movieId) {
    const int64_t id = movieId.intValue();
    const Value bookmark = cv_protoCallGet(Selector("movieHasBookmark:"),
                                           Value(platform::Array{Value(static_cast<uint64_t>(id)), Value(0)}));
    if (!bookmark.boolValue()) return;
    const auto &list = !searchMoviesArray_.empty() ? searchMoviesArray_ : recommendMoviesArray_;
    for (const auto &m : list) {
        if (m->movieId() != id) continue;
        if (!m->seen()) {
            m->setSeen(true);
            if (isViewLoaded()) reloadPageViews();
        }
        return;
    }
}

void SearchResultsViewController::onPlayVideoEnd(const Value &result) {
    // The value at 1 is passed on, or 0 for a shorter answer. updateCellAfterPlaying does not use
    // it and goes by the title remembered at selection.
    updateCellAfterPlaying(result.isArray() && result.count() > 1 ? result.at(1).intValue() : 0);
}

// Copies the logic layer's answer as it stands, so unlike onMovieSeenFromPlayer it can also clear
// the mark.
void SearchResultsViewController::takeWatchedFlag(MovieData &movie) {
    movie.setSeen(cv_protoCallGet(Selector("isWatchedMovie:"), Value(movie.movieId())).boolValue());
}

void SearchResultsViewController::updateCellAfterPlaying(int64_t) {
    // Does nothing unless a title was chosen on this page. The choice is cleared at the end, so a
    // second notice for the same playback has no effect.
    if (!selectMovie_) return;
    takeWatchedFlag(*selectMovie_);
    reloadPageViews();
    if (movieTableView_) movieTableView_->reloadData();
    selectMovie_.reset();
}

// Asks again about each loaded title of both lists, one logic call per title, and reloads once
// after the loop.
void SearchResultsViewController::updateMovieDatas() {
    for (const auto *list : {&searchMoviesArray_, &recommendMoviesArray_})
        for (const auto &m : *list) takeWatchedFlag(*m);
    reloadPageViews();
    if (movieTableView_) movieTableView_->reloadData();
}

// ---- the title pop-up ----

void SearchResultsViewController::hideToast() {
    // The pointer is cleared as well, so the next showTitleToast builds a new toast instead of
    // reusing one that is disappearing.
    if (toast_) toast_->disappear();
    toast_.reset();
}

void SearchResultsViewController::gridViewDidScroll(platform::TableView &) { hideToast(); }

void SearchResultsViewController::tapTitleToShowToast(const Value &recognizer) {
    // Starts from the tapped label and hands its neighbour, the button with tag 107, to
    // showTitleToast, which needs a view inside the cell.
    auto tap = recognizer.objectAs<platform::GestureRecognizer>();
    if (!tap || tap->state() != platform::GestureState::Ended) return;
    auto tapped = tap->view();
    auto around = tapped ? tapped->superview() : nullptr;
    if (auto button = around ? around->viewWithTag(107) : nullptr) showTitleToast(Value(button));
}

// Shows the full name of a title above its label. It finds the cell by walking up from the sender,
// so any view inside the cell will do; a sender outside a result cell shows nothing.
void SearchResultsViewController::showTitleToast(const Value &sender) {
    auto touched = sender.objectAs<platform::View>();
    if (!touched || !placeView_) return;
    std::shared_ptr<platform::View> cell;
    for (auto v = touched; v; v = v->superview())
        if (std::dynamic_pointer_cast<SearchResultsGridViewCell>(v)) {
            cell = v;
            break;
        }
    if (!cell) return;
    auto name = resultsLabel(cell, 101);
    if (!name) return;
    if (!toast_) {
        toast_ = std::make_shared<CVToast>(Rect{0, 0, 200, 44});
        toast_->setDuration(2);
        toast_->setPreferredSize(platform::Size{200, 44});
        toast_->setTextInsets(platform::EdgeInsets{10, 10, 15, 10});
        toast_->setImage(cv_imageNamed("local_movie_title_too_long_background_bottom"));
    }
    toast_->setText(name->text());
    // Laid out before the position is worked out, because both the width and the height of the
    // toast are read from its frame below.
    toast_->layoutText();
    const Rect r = name->convertRectTo(name->bounds(), placeView_.get());
    const CGFloat w = toast_->frame().size.width;
    // Shifts the toast left when it would pass the right edge. In a place view 1024 wide with a
    // toast 200 wide, a label at 900 would reach 1100, so the toast starts at 840; a label at 100
    // puts it at 118.
    const CGFloat x = r.origin.x + w > placeView_->frame().size.width ? r.origin.x - 60 : r.origin.x + 18;
    toast_->showAbove(placeView_, platform::Point{x, r.origin.y - toast_->frame().size.height});
}
