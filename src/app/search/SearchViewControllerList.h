// The search page: a panel laid over the whole application with a search
// field and a list under it. While the field is empty the list shows the
// search history (five keywords at most, newest first, kept in the user
// defaults under "history_search_array") and the service's hot keywords;
// while it holds text, the service's suggestions for that text (VIP titles
// marked). Picking a row or pressing return launches the keyword: from a
// browse page the shared search box page is pushed on that page's
// navigation stack and searches; from the search box page the keyword goes
// back to it.
//
// One instance serves all browse pages (VideoOnlineController keeps it).
// Answers of the search module arrive through the protocol centre; the page
// registers for them at its first use (it needs a shared pointer to itself).
// Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/button.h"
#include "platform/ui/table_view.h"
#include "platform/ui/text_input.h"
#include "platform/ui/view_controller.h"
#include "widgets/CVActivityIndicatorView.h"

class CVLMBgTouch;
class SearchViewController;

class SearchViewControllerList : public platform::ViewController,
                                 public platform::TableViewDataSource,
                                 public platform::TableViewDelegate,
                                 public platform::TextFieldDelegate,
                                 public CVActivityIndicatorDelegate {
    PLATFORM_DECLARE_CLASS(SearchViewControllerList)
public:
    // The field's longest text that asks for suggestions; a longer one is
    // cut to kSearchCutLength characters.
    static constexpr size_t kSearchMaxLength = 30;
    static constexpr size_t kSearchCutLength = 29;
    static constexpr size_t kHistoryMax = 5;
    static constexpr double kHotKeywordsRefreshInterval = 1800;
    static constexpr double kLoadingTimeout = 30;
    static constexpr platform::CGFloat kRowHeight = 39;
    static constexpr platform::CGFloat kScrollGrowth = 117;
    static constexpr int32_t kSearchModule = 8;
    static constexpr const char *kHistoryKey = "history_search_array";
    static constexpr const char *kAssociationOwner = "SearchAssociationWord";

    // Loads "SearchViewList" when the view is first asked for.
    SearchViewControllerList();
    ~SearchViewControllerList() override;

    // ---- called by the host pages ----
    virtual void loadHistoryWord();
    virtual void setMyparentViewController(const std::shared_ptr<platform::ViewController> &parent);
    std::shared_ptr<platform::ViewController> myparentViewController() const { return parent_; }
    // 1: opened with an empty field (the arriving hot keywords show).
    virtual void show(int needLoadHotKey);
    // The field shows at most 30 characters (a longer text as 29 and
    // "..."); the whole text stays the page's text until the user changes
    // the field, and goes to a browse host's setSearchPageText.
    virtual void setSearchFiledText(const std::string &text);
    void dismissOnTapOtherWhere();

    // ---- shared pieces ----
    // The keyword for report data: UTF-8 with every reserved character
    // escaped too, so that it stays one query parameter.
    static std::string URLEncodedString(const std::string &text);
    static std::shared_ptr<SearchViewController> sharedSearchViewControllerInstance();
    bool hasHistoryCell() const { return !historyArray_.empty(); }
    void saveHistoryWord();
    void addHistoryItemToArray(const std::string &keyword);
    void SaveChangetexttoParentView(const std::string &text);
    static std::shared_ptr<platform::TableViewCell> getTableViewCell(const std::shared_ptr<platform::View> &view);

    // ---- the view ----
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    bool shouldAutorotateToInterfaceOrientation(int orientation) const override;
    void touchesEnded(const platform::TouchSet &touches, platform::Event *event) override;

    // ---- hot keywords ----
    void refreshHotKeysIfNeed();
    void refreshHotKeys();
    void rspSearchHotKeywords(const platform::Value &answer);
    void activityIndicator_loadingTimeout(CVActivityIndicatorView &indicator, double timeout) override;

    // ---- typing and suggestions ----
    // With the field or a text.
    void SearchTextChanged(const platform::Value &sender);
    void GetchangeText(const std::string &text);
    void rspSearchAssociationResult(const platform::Value &answer);

    // ---- actions ----
    void clickdelete(const platform::Value &sender);
    void delHistoryClicked(const platform::Value &sender);
    void clearHistoryClicked(const platform::Value &sender);
    void handleHistoryCellSwipe(const platform::Value &recognizer);
    void handleTapBg(const platform::Value &recognizer);
    void cellHistoryDeleteBtnClicked(const platform::Value &sender);

    // ---- text field delegate ----
    bool textFieldShouldReturn(platform::TextField &field) override;
    bool textFieldShouldClear(platform::TextField &field) override;
    void textFieldDidEndEditing(platform::TextField &field) override;

    // ---- table ----
    int64_t numberOfSectionsInTableView(platform::TableView &table) override;
    int64_t tableView_numberOfRowsInSection(platform::TableView &table, int64_t section) override;
    std::shared_ptr<platform::TableViewCell> tableView_cellForRowAtIndexPath(platform::TableView &table,
                                                                            const platform::IndexPath &path) override;
    bool tableView_canEditRowAtIndexPath(platform::TableView &, const platform::IndexPath &) override { return false; }
    platform::CGFloat tableView_heightForRowAtIndexPath(platform::TableView &, const platform::IndexPath &) override {
        return kRowHeight;
    }
    platform::CGFloat tableView_heightForHeaderInSection(platform::TableView &table, int64_t section) override;
    std::shared_ptr<platform::View> tableView_viewForHeaderInSection(platform::TableView &table,
                                                                     int64_t section) override;
    void tableView_didSelectRowAtIndexPath(platform::TableView &table, const platform::IndexPath &path) override;
    void scrollViewDidScroll(platform::ScrollView &scroll) override;

    // ---- state (tests and the search box page) ----
    const std::shared_ptr<platform::TextField> &SearchText() const { return SearchText_; }
    const std::shared_ptr<platform::Button> &DeleteSearchWord() const { return DeleteSearchWord_; }
    const std::shared_ptr<platform::View> &historyFrame() const { return historyFrame_; }
    const std::shared_ptr<platform::TableView> &TableView() const { return TableView_; }
    const std::vector<std::string> &historyArray() const { return historyArray_; }
    const std::vector<std::string> &hotSearchResultsArray() const { return hotSearchResultsArray_; }
    const std::vector<std::string> &hotSearchMovieArray() const { return hotSearchMovieArray_; }
    const std::vector<std::string> &hotSearchMovieVipArray() const { return hotSearchMovieVipArray_; }
    unsigned loadingState() const { return loadingState_; }
    double timestamp() const { return timestamp_; }
    int needloadhotkey() const { return needloadhotkey_; }
    bool isselectclick() const { return isselectclick_; }
    bool isEditStatus() const { return isEditStatus_; }
    const std::shared_ptr<CVLMBgTouch> &bgTouchBtn() const { return bgTouchBtn_; }
    // The text a launch, a hand-over or closing uses: the whole shared text
    // while the field still shows its shortened form, else the field's.
    std::string searchFieldText() const;
    // Whether the page's view lies in the root controller's view.
    bool isShown() const;
    // What the last show asked (YES: opened with an empty field), and the
    // whole text the last setSearchFiledText put in (diagnostics).
    std::optional<bool> lastShowArgument() const { return lastShow_; }
    const std::string &searchFiledText() const { return lastSetText_; }

private:
    static void registerMethods();
    void ensureRegistered();
    void showHotKeywordsAgain();
    // Takes the touch catcher of a shown delete button away.
    void removeBgTouch();
    std::string keywordAt(const platform::IndexPath &path) const;
    bool twoSections() const;
    void launchFromBrowsePage(const std::string &keyword, bool animated);
    void reportLaunch(const std::string &keyword);

    std::shared_ptr<platform::TextField> SearchText_;
    std::shared_ptr<platform::Button> DeleteSearchWord_;
    std::shared_ptr<platform::View> historyFrame_;
    std::shared_ptr<platform::View> tableContentView_;
    std::shared_ptr<platform::TableView> TableView_;
    std::shared_ptr<SearchViewController> SearchView_;
    std::shared_ptr<platform::ViewController> parent_;
    std::vector<std::string> historyArray_;
    std::vector<std::string> hotSearchResultsArray_;
    std::vector<std::string> hotSearchMovieArray_;
    std::vector<std::string> hotSearchMovieVipArray_;
    unsigned loadingState_ = 0;
    double timestamp_ = 0;
    int needloadhotkey_ = 0;
    bool isselectclick_ = false;
    bool isEditStatus_ = false;
    bool istableviewScrollTheEnd_ = false;
    bool registered_ = false;
    std::shared_ptr<CVLMBgTouch> bgTouchBtn_;
    // The whole shared text while the field shows it shortened.
    std::optional<std::string> fullText_;
    std::optional<bool> lastShow_;
    std::string lastSetText_;
};
