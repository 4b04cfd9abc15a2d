#include "app/search/SearchViewController.h"

#include "app/browse/VideoOnlineController.h"
#include "app/search/CVCoreTextLabel.h"
#include "app/search/SearchResultsViewController.h"
#include "app/search/SearchViewControllerList.h"
#include "framework/CV/CVProtoCenter.h"
#include "framework/CVDataPump/CVDataPumpProto.h"
#include "logic/ReportManager.h"
#include "platform/foundation/strings.h"
#include "platform/ui/image_view.h"
#include "platform/ui/navigation_controller.h"
#include "widgets/UIImage+CVUI.h"

PLATFORM_DEFINE_CLASS(SearchViewController, platform::ViewController)

using platform::Color;
using platform::Rect;
using platform::Selector;
using platform::Value;

void SearchViewController::registerMethods() {
    static const bool once = [] {
        platform::Class &c = SearchViewController::staticClass();
        c.add("rspSearchMovieResult:", &SearchViewController::rspSearchMovieResult);
        c.add("clickTextField:", &SearchViewController::clickTextField);
        c.add("backButton:", &SearchViewController::backButton);
        c.add("Searchtext:", &SearchViewController::Searchtext);
        c.declare("activityIndicator:loadingTimeout:");
        c.declare("setVideoOnlineText:");
        c.declare("loadDataForViewController:searchcount:");
        c.outlet("SearchViewTopButtonItem", &SearchViewController::SearchViewTopButtonItem_);
        c.outlet("SearchTextField", &SearchViewController::SearchTextField_);
        c.outlet("SerachTextButton", &SearchViewController::SerachTextButton_);
        c.outlet("numbersOfSearchResults", &SearchViewController::numbersOfSearchResults_);
        c.outlet("placeView", &SearchViewController::placeView_);
        return true;
    }();
    (void)once;
}

SearchViewController::SearchViewController()
    : platform::ViewController(std::optional<std::string>("SearchViewController")) {
    registerMethods();
}

SearchViewController::~SearchViewController() {
    if (placeView_) cv_hideLoadingView(placeView_.get());
    cv_protoUnregHandlerOf(this, Selector("rspSearchMovieResult:"));
}

void SearchViewController::initWithNibName() { ensureRegistered(); }

void SearchViewController::ensureRegistered() {
    if (registered_) return;
    registered_ = true;
    cv_protoRegHandlerOf(shared_from_this(), Selector("rspSearchMovieResult:"));
}

std::string SearchViewController::URLEncodedString(const std::string &text) {
    return SearchViewControllerList::URLEncodedString(text);
}

// ---- called by the search page ----

void SearchViewController::SetListController(const platform::ObjectPtr &list) {
    if (auto page = std::dynamic_pointer_cast<SearchViewControllerList>(list)) searchViewController_ = page;
}

void SearchViewController::showtextfiled(const std::string &text) {
    view();
    if (SearchTextField_) {
        SearchTextField_->setText(text);
        SearchTextField_->setHidden(false);
    }
    if (SerachTextButton_) SerachTextButton_->setHidden(false);
}

void SearchViewController::Searchtext(const Value &argument) {
    ensureRegistered();
    const std::string keyword =
        argument.isString() ? platform::trimmingCharacters(argument.stringValue(), " \t") : std::string();
    if (keyword.empty() || searchLoadingState_ == 1) return;
    view();
    showLoadingView();
    if (numbersOfSearchResults_) numbersOfSearchResults_->setHidden(true);
    searchLoadingState_ = 1;
    if (results_) {
        if (results_->isViewLoaded()) results_->view()->removeFromSuperview();
        results_.reset();
    }
    cv_protoDiscardReqByOwner(kPosterOwner);
    cv_protoDiscardReqByOwner(kSearchOwner);
    cv_protoCallReq(Selector("reqSearchByKeyword:"), Value(keyword), kSearchOwner);
    cv_protoCallGet(Selector("addSearchHistory:"), Value(keyword));
}

void SearchViewController::setVideoOnlineText(const std::string &text) {
    auto nav = navigationController();
    if (!nav || nav->viewControllers().empty()) return;
    if (auto browse = std::dynamic_pointer_cast<VideoOnlineController>(nav->viewControllers().front()))
        browse->setSearchPageText(text);
}

// ---- results ----

void SearchViewController::loadDataForViewController_searchcount(const std::string &keyword, const Value &count) {
    if (numbersOfSearchResults_) {
        numbersOfSearchResults_->setName(keyword);
        numbersOfSearchResults_->setNumber(static_cast<uint64_t>(std::max<int64_t>(count.intValue(), 0)));
        numbersOfSearchResults_->setHidden(false);
        numbersOfSearchResults_->setText(keyword);
    }
    if (SearchViewTopButtonItem_) SearchViewTopButtonItem_->setNeedsDisplay();
}

std::shared_ptr<SearchResultsViewController> SearchViewController::searchResultsViewController() {
    if (!results_) {
        results_ = SearchResultsViewController::initWithNibName("SearchResultsView");
        results_->setMyParentViewController(std::static_pointer_cast<SearchViewController>(shared_from_this()));
    }
    return results_;
}

void SearchViewController::rspSearchMovieResult(const Value &answer) {
    if (answer.isArray() && answer.count() > 4) {
        const Value &keyword = answer.at(0);
        const std::string text = keyword.isString() ? keyword.stringValue() : std::string();
        if (answer.at(3).isNumber() && answer.at(3).intValue() == 0) {
            ReportManager::sharedInstance()->reportAction(Value("search_result_success"), Value(URLEncodedString(text)));
            // Handled before the results page is shown: it asks for its
            // posters only in this state, and its first page is built while
            // it is shown.
            searchLoadingState_ = 2;
            handleSearchResults(text, answer.at(1).isArray() ? answer.at(1) : Value(),
                                answer.at(2).isArray() ? answer.at(2) : Value());
        } else {
            ReportManager::sharedInstance()->reportAction(Value("search_result_failed"), Value(URLEncodedString(text)));
            showPlaceView();
            searchLoadingState_ = 0;
        }
    }
    dismissLoadingView();
}

void SearchViewController::handleSearchResults(const std::string &keyword, const Value &movieList,
                                               const Value &associationMovieList) {
    view();
    if (!placeView_) return;
    placeView_->setHidden(false);
    placeView_->setBackgroundColor(Color::rgba(231 / 255.f, 231 / 255.f, 231 / 255.f, 1));
    if (results_) {
        // A late answer after a time-out and no new search: the page it
        // replaces goes.
        if (results_->isViewLoaded()) results_->view()->removeFromSuperview();
        results_.reset();
    }
    auto results = searchResultsViewController();
    results->setSearchKeyword(keyword);
    results->setMovieIdList(movieList);
    results->setRecommendMovieIdList(associationMovieList);
    const auto &page = results->view();
    page->setFrame(placeView_->bounds());
    placeView_->addSubview(page);
    results->viewWillAppear(true);
}

void SearchViewController::activityIndicator_loadingTimeout(CVActivityIndicatorView &, double) {
    searchLoadingState_ = 0;
    dismissLoadingView();
}

void SearchViewController::showLoadingView() {
    if (!placeView_) return;
    auto self = std::dynamic_pointer_cast<CVActivityIndicatorDelegate>(shared_from_this());
    if (auto indicator = cv_showLoadingViewWithTarget(placeView_.get(), self, kLoadingTimeout))
        indicator->setTransitionEnabled(false);
}

void SearchViewController::dismissLoadingView() {
    if (placeView_) cv_hideLoadingView(placeView_.get());
}

void SearchViewController::showPlaceView() {
    if (placeView_) placeView_->setHidden(false);
}

// ---- actions ----

void SearchViewController::clickTextField(const Value &) {
    if (!searchViewController_) searchViewController_ = std::make_shared<SearchViewControllerList>();
    auto list = searchViewController_;
    if (SerachTextButton_) SerachTextButton_->setHidden(true);
    if (SearchTextField_) SearchTextField_->setHidden(true);
    const std::string text = SearchTextField_ ? SearchTextField_->text() : std::string();
    list->setMyparentViewController(std::static_pointer_cast<platform::ViewController>(shared_from_this()));
    list->show(text.empty() ? 1 : 0);
    list->setSearchFiledText(text);
}

void SearchViewController::backButton(const Value &) {
    if (isViewLoaded()) view()->endEditing(true);
    setVideoOnlineText(SearchTextField_ ? SearchTextField_->text() : std::string());
    if (auto nav = navigationController()) nav->popViewControllerAnimated(true);
}

// ---- the view ----

void SearchViewController::viewDidLoad() {
    ensureRegistered();
    cv_loadLogicModule(8);
    if (numbersOfSearchResults_) numbersOfSearchResults_->setHidden(true);
    if (SearchTextField_) {
        SearchTextField_->setDelegate(shared_from_this());
        if (auto image = cv_imageNamed("search_left_icon.png")) {
            auto icon = std::make_shared<platform::ImageView>(image);
            icon->setFrame(Rect{0, 0, image->size().width / 2, image->size().height / 2});
            SearchTextField_->setLeftView(icon);
            SearchTextField_->setLeftViewMode(platform::TextFieldViewMode::Always);
        }
    }
}

void SearchViewController::viewDidUnload() {
    numbersOfSearchResults_.reset();
    SearchViewTopButtonItem_.reset();
    SearchTextField_.reset();
    SerachTextButton_.reset();
    placeView_.reset();
    results_.reset();
}

bool SearchViewController::shouldAutorotateToInterfaceOrientation(int orientation) const {
    return orientation == platform::InterfaceOrientationLandscapeLeft ||
           orientation == platform::InterfaceOrientationLandscapeRight;
}
