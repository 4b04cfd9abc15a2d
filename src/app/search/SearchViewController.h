// The search box page: one per process, pushed on a browse page's
// navigation stack by the search page. It sends a search of the keyword
// (trimmed of spaces and tabs, sent as typed: the logic escapes it), shows
// the loading indicator over its result area for at most 30 s, and on a good
// answer puts a fresh results page into that area; the results page reports
// the keyword and count back, which the count line above draws. Tapping the
// search box reopens the search page over this page; back hands the box's
// text to the browse pages and pops. Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/ui/button.h"
#include "platform/ui/text_input.h"
#include "platform/ui/view_controller.h"
#include "widgets/CVActivityIndicatorView.h"

class CVCoreTextLabel;
class SearchResultsViewController;
class SearchViewControllerList;

class SearchViewController : public platform::ViewController,
                             public platform::TextFieldDelegate,
                             public CVActivityIndicatorDelegate {
    PLATFORM_DECLARE_CLASS(SearchViewController)
public:
    static constexpr double kLoadingTimeout = 30;
    static constexpr const char *kSearchOwner = "SearchViewController3";
    static constexpr const char *kPosterOwner = "SearchResultsViewController";

    // "SearchViewController" is loaded when the view is first asked for.
    SearchViewController();
    ~SearchViewController() override;
    // The answer registration (needs the shared pointer).
    void initWithNibName();

    // ---- called by the search page ----
    void SetListController(const platform::ObjectPtr &list);
    void showtextfiled(const std::string &text);
    // Only a text is taken.
    void Searchtext(const platform::Value &keyword);
    void setVideoOnlineText(const std::string &text);

    // ---- called by the results page ----
    void loadDataForViewController_searchcount(const std::string &keyword, const platform::Value &count);
    std::shared_ptr<SearchResultsViewController> searchResultsViewController();
    int8_t searchLoadingState() const { return searchLoadingState_; }

    // ---- actions and answers ----
    void clickTextField(const platform::Value &sender);
    void backButton(const platform::Value &sender);
    void rspSearchMovieResult(const platform::Value &answer);
    void activityIndicator_loadingTimeout(CVActivityIndicatorView &indicator, double timeout) override;

    static std::string URLEncodedString(const std::string &text);

    void showLoadingView();
    void dismissLoadingView();
    void showPlaceView();
    void handleSearchResults(const std::string &keyword, const platform::Value &movieList,
                             const platform::Value &associationMovieList);

    void viewDidLoad() override;
    void viewDidUnload() override;
    bool shouldAutorotateToInterfaceOrientation(int orientation) const override;

    // ---- fields ----
    const std::shared_ptr<platform::View> &SearchViewTopButtonItem() const { return SearchViewTopButtonItem_; }
    const std::shared_ptr<platform::TextField> &SearchTextField() const { return SearchTextField_; }
    const std::shared_ptr<platform::Button> &SerachTextButton() const { return SerachTextButton_; }
    const std::shared_ptr<CVCoreTextLabel> &numbersOfSearchResults() const { return numbersOfSearchResults_; }
    const std::shared_ptr<platform::View> &placview() const { return placeView_; }
    const std::shared_ptr<SearchViewControllerList> &searchViewController() const { return searchViewController_; }
    const std::shared_ptr<SearchResultsViewController> &currentResultsPage() const { return results_; }

private:
    static void registerMethods();
    void ensureRegistered();

    std::shared_ptr<platform::View> SearchViewTopButtonItem_;
    std::shared_ptr<platform::TextField> SearchTextField_;
    std::shared_ptr<platform::Button> SerachTextButton_;
    std::shared_ptr<CVCoreTextLabel> numbersOfSearchResults_;
    std::shared_ptr<platform::View> placeView_;
    std::shared_ptr<SearchViewControllerList> searchViewController_;
    std::shared_ptr<SearchResultsViewController> results_;
    int8_t searchLoadingState_ = 0;
    bool registered_ = false;
};
