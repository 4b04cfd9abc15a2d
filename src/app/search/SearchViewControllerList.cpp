#include "app/search/SearchViewControllerList.h"

#include "app/browse/VideoOnlineController.h"
#include "app/search/SearchViewController.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/AppViewController.h"
#include "app/shell/CVLMBgTouch.h"
#include "app/shell/UILayer.h"
#include "framework/CV/CVProtoCenter.h"
#include "framework/CVDataPump/CVDataPumpProto.h"
#include "logic/ReportManager.h"
#include "platform/foundation/date.h"
#include "platform/foundation/environment.h"
#include "platform/foundation/strings.h"
#include "platform/media/os_services.h"
#include "platform/ui/gesture.h"
#include "platform/ui/image_view.h"
#include "platform/ui/label.h"
#include "widgets/UIImage+CVUI.h"
#include "widgets/UIView+x.h"

PLATFORM_DEFINE_CLASS(SearchViewControllerList, platform::ViewController)

using platform::Array;
using platform::CGFloat;
using platform::Color;
using platform::IndexPath;
using platform::Rect;
using platform::Selector;
using platform::Value;

namespace {

constexpr int64_t kSearchListPanelMarkTag = 200;
constexpr int64_t kSearchListEditTag = 101;
constexpr int64_t kSearchListClearTag = 102;
constexpr int64_t kSearchListCellLabelTag = 100;
constexpr int64_t kSearchListCellVipTag = 101;
constexpr int64_t kSearchListCellDeleteTag = 110;
constexpr const char *kSearchListCellIdentifier = "SearchCell";

float searchListSystemVersion() { return platform::floatValue(platform::Device::current().systemVersion()); }

std::shared_ptr<platform::View> searchListRootView() {
    auto delegate = AppDelegate::shared();
    auto ui = delegate ? delegate->objUILayer() : nullptr;
    auto root = ui ? ui->ctrlApp() : nullptr;
    return root ? root->view() : nullptr;
}

std::vector<std::string> searchListStrings(const Value &v) {
    std::vector<std::string> out;
    if (!v.isArray()) return out;
    for (const Value &e : v.arrayValue())
        if (e.isString()) out.push_back(e.stringValue());
    return out;
}

// The history as stored: strings only, oldest first.
std::vector<std::string> searchListStoredHistory() {
    return searchListStrings(platform::UserDefaults::standard().objectForKey(SearchViewControllerList::kHistoryKey));
}

std::shared_ptr<SearchViewController> &searchListSharedBoxPage() {
    static std::shared_ptr<SearchViewController> page;
    return page;
}

} // namespace

void SearchViewControllerList::registerMethods() {
    static const bool once = [] {
        platform::Class &c = SearchViewControllerList::staticClass();
        c.add("rspSearchHotKeywords:", &SearchViewControllerList::rspSearchHotKeywords);
        c.add("rspSearchAssociationResult:", &SearchViewControllerList::rspSearchAssociationResult);
        c.add("SearchTextChanged:", &SearchViewControllerList::SearchTextChanged);
        c.add("clickdelete:", &SearchViewControllerList::clickdelete);
        c.add("delHistoryClicked:", &SearchViewControllerList::delHistoryClicked);
        c.add("clearHistoryClicked:", &SearchViewControllerList::clearHistoryClicked);
        c.add("handleHistoryCellSwipe:", &SearchViewControllerList::handleHistoryCellSwipe);
        c.add("handleTapBg:", &SearchViewControllerList::handleTapBg);
        c.add("cellHistoryDeleteBtnClicked:", &SearchViewControllerList::cellHistoryDeleteBtnClicked);
        c.add("dismissOnTapOtherWhere", &SearchViewControllerList::dismissOnTapOtherWhere);
        for (const char *sel : {"numberOfSectionsInTableView:", "tableView:heightForRowAtIndexPath:",
                                "tableView:heightForHeaderInSection:", "tableView:viewForHeaderInSection:",
                                "tableView:didSelectRowAtIndexPath:", "tableView:canEditRowAtIndexPath:",
                                "scrollViewDidScroll:", "textFieldShouldReturn:", "textFieldShouldClear:",
                                "textFieldDidEndEditing:", "activityIndicator:loadingTimeout:"})
            c.declare(sel);
        c.outlet("SearchText", &SearchViewControllerList::SearchText_);
        c.outlet("DeleteSearchWord", &SearchViewControllerList::DeleteSearchWord_);
        c.outlet("historyFrame", &SearchViewControllerList::historyFrame_);
        c.outlet("tableContentView", &SearchViewControllerList::tableContentView_);
        c.outlet("TableView", &SearchViewControllerList::TableView_);
        return true;
    }();
    (void)once;
}

SearchViewControllerList::SearchViewControllerList()
    : platform::ViewController(std::optional<std::string>("SearchViewList")) {
    registerMethods();
}

SearchViewControllerList::~SearchViewControllerList() {
    // An indicator still waiting for its time-out holds itself through its
    // timer: it goes with the page.
    if (historyFrame_) cv_hideLoadingView(historyFrame_.get());
    cv_protoUnregHandlerOf(this, Selector("rspSearchHotKeywords:"));
    cv_protoUnregHandlerOf(this, Selector("rspSearchAssociationResult:"));
}

void SearchViewControllerList::ensureRegistered() {
    if (registered_) return;
    registered_ = true;
    cv_protoRegHandlerOf(shared_from_this(), Selector("rspSearchHotKeywords:"));
    cv_protoRegHandlerOf(shared_from_this(), Selector("rspSearchAssociationResult:"));
}

// ---- host calls ----

void SearchViewControllerList::loadHistoryWord() {
    ensureRegistered();
    historyArray_ = searchListStoredHistory();
    if (TableView_) TableView_->reloadData();
}

void SearchViewControllerList::setMyparentViewController(const std::shared_ptr<platform::ViewController> &parent) {
    ensureRegistered();
    parent_ = parent;
}

bool SearchViewControllerList::isShown() const {
    if (!isViewLoaded()) return false;
    auto root = searchListRootView();
    return root && const_cast<SearchViewControllerList *>(this)->view()->superview() == root;
}

void SearchViewControllerList::show(int needLoadHotKey) {
    ensureRegistered();
    needloadhotkey_ = needLoadHotKey;
    lastShow_ = needLoadHotKey != 0;
    const auto &page = view();
    if (auto root = searchListRootView()) {
        const bool wasShown = page->superview() == root;
        page->setFrame(root->bounds());
        root->addSubview(page);
        page->setAlpha(1);
        // The page comes up as a page of its own: its appearing step runs
        // when it is laid over the root view, not when it stays there.
        if (!wasShown) viewWillAppear(true);
    }
    if (SearchText_ && !SearchText_->isFirstResponder() && SearchText_->canBecomeFirstResponder())
        SearchText_->becomeFirstResponder();
}

void SearchViewControllerList::setSearchFiledText(const std::string &text) {
    lastSetText_ = text;
    view();
    if (SearchText_) {
        if (platform::utf16Length(text) > kSearchMaxLength) {
            SearchText_->setText(platform::substringToIndex(text, kSearchCutLength) + "...");
            fullText_ = text;
        } else {
            SearchText_->setText(text);
            fullText_.reset();
        }
    }
    if (DeleteSearchWord_) DeleteSearchWord_->setHidden(text.empty());
    if (auto browse = std::dynamic_pointer_cast<VideoOnlineController>(parent_))
        browse->setSearchPageText(text);
}

std::string SearchViewControllerList::searchFieldText() const {
    const std::string shown = SearchText_ ? SearchText_->text() : std::string();
    if (fullText_ && shown == platform::substringToIndex(*fullText_, kSearchCutLength) + "...") return *fullText_;
    return shown;
}

void SearchViewControllerList::dismissOnTapOtherWhere() {
    if (SearchText_ && SearchText_->isFirstResponder()) SearchText_->resignFirstResponder();
    SaveChangetexttoParentView(searchFieldText());
    if (!isViewLoaded()) return;
    auto page = view();
    if (!page->superview()) return;
    viewWillDisappear(true);
    platform::View::animateWithDuration(
        0.3, [page] { page->setAlpha(0); },
        [page](bool) {
            // A show during the fade has made the page opaque again: it stays.
            if (page->alpha() < 0.01f) page->removeFromSuperview();
        });
}

// ---- shared pieces ----

std::string SearchViewControllerList::URLEncodedString(const std::string &text) {
    return platform::addingPercentEscapes(text, platform::kReservedUrlCharacters);
}

std::shared_ptr<SearchViewController> SearchViewControllerList::sharedSearchViewControllerInstance() {
    auto &page = searchListSharedBoxPage();
    if (!page) {
        page = std::make_shared<SearchViewController>();
        page->initWithNibName();
    }
    return page;
}

void SearchViewControllerList::saveHistoryWord() {
    Array stored;
    for (const auto &k : historyArray_) stored.push_back(Value(k));
    platform::UserDefaults::standard().setObject(kHistoryKey, Value(std::move(stored)));
}

void SearchViewControllerList::addHistoryItemToArray(const std::string &keyword) {
    std::erase(historyArray_, keyword);
    historyArray_.push_back(keyword);
    if (historyArray_.size() > kHistoryMax) historyArray_.erase(historyArray_.begin());
}

void SearchViewControllerList::SaveChangetexttoParentView(const std::string &text) {
    if (auto browse = std::dynamic_pointer_cast<VideoOnlineController>(parent_)) {
        browse->setSearchPageText(text);
    } else if (auto box = std::dynamic_pointer_cast<SearchViewController>(parent_)) {
        box->setVideoOnlineText(text);
        box->showtextfiled(text);
    }
}

std::shared_ptr<platform::TableViewCell> SearchViewControllerList::getTableViewCell(
    const std::shared_ptr<platform::View> &view) {
    for (auto v = view; v; v = v->superview())
        if (auto cell = std::dynamic_pointer_cast<platform::TableViewCell>(v)) return cell;
    return nullptr;
}

// ---- the view ----

void SearchViewControllerList::viewDidLoad() {
    ensureRegistered();
    cv_loadLogicModule(kSearchModule);
    auto self = shared_from_this();
    if (SearchText_) {
        SearchText_->setDelegate(self);
        SearchText_->addTarget(self, Selector("SearchTextChanged:"), platform::kControlEventEditingChanged);
    }
    if (tableContentView_) {
        tableContentView_->layer().setCornerRadius(10);
        tableContentView_->setClipsToBounds(true);
    }
    if (SearchText_) {
        if (auto left = cv_imageNamed("search_left_icon.png")) {
            auto icon = std::make_shared<platform::ImageView>(left);
            const platform::Size s = left->size();
            icon->setFrame(Rect{0, 0, s.width / 2, s.height / 2});
            SearchText_->setLeftView(icon);
            SearchText_->setLeftViewMode(platform::TextFieldViewMode::Always);
        }
        if (auto right = cv_imageNamed("search_input_right.png")) {
            auto icon = std::make_shared<platform::ImageView>(right);
            const platform::Size s = right->size();
            const CGFloat clearWidth = DeleteSearchWord_ ? DeleteSearchWord_->frame().size.width : 0;
            icon->setFrame(Rect{SearchText_->frame().size.width - clearWidth, 0, s.width / 2, s.height / 2});
            SearchText_->setRightView(icon);
            SearchText_->setRightViewMode(platform::TextFieldViewMode::Always);
        }
    }
    if (DeleteSearchWord_) {
        DeleteSearchWord_->setHidden(true);
        DeleteSearchWord_->addTarget(self, Selector("clickdelete:"), platform::kControlEventTouchUpInside);
    }
    if (TableView_) {
        TableView_->setDataSource(self);
        TableView_->setDelegate(self);
    }
    const float version = searchListSystemVersion();
    if (version < 4.5f) viewWillAppear(true);
    if (historyFrame_)
        if (auto mark = historyFrame_->viewWithTag(kSearchListPanelMarkTag)) mark->setHidden(version >= 7.0f);
    ReportManager::sharedInstance()->reportPV(6, Value(), Value());
}

void SearchViewControllerList::viewWillAppear(bool) {
    refreshHotKeysIfNeed();
    isselectclick_ = false;
    isEditStatus_ = false;
    if (TableView_) TableView_->reloadData();
    platform::AnalyticsService::beginLogPageView("pageSearch");
}

void SearchViewControllerList::viewWillDisappear(bool) { platform::AnalyticsService::endLogPageView("pageSearch"); }

bool SearchViewControllerList::shouldAutorotateToInterfaceOrientation(int orientation) const {
    return orientation == platform::InterfaceOrientationLandscapeLeft ||
           orientation == platform::InterfaceOrientationLandscapeRight;
}

void SearchViewControllerList::touchesEnded(const platform::TouchSet &touches, platform::Event *event) {
    if (!touches.empty() && historyFrame_) {
        const platform::Point at = (*touches.begin())->locationInView(historyFrame_.get());
        if (!historyFrame_->bounds().contains(at)) {
            dismissOnTapOtherWhere();
            return;
        }
    }
    platform::ViewController::touchesEnded(touches, event);
}

// ---- hot keywords ----

void SearchViewControllerList::refreshHotKeysIfNeed() {
    const double now = platform::Date::now().timeIntervalSince1970();
    if (loadingState_ == 0 || (loadingState_ == 2 && now - timestamp_ > kHotKeywordsRefreshInterval)) {
        timestamp_ = now;
        refreshHotKeys();
    }
}

void SearchViewControllerList::refreshHotKeys() {
    if (loadingState_ == 0 && historyFrame_) {
        auto self = std::dynamic_pointer_cast<CVActivityIndicatorDelegate>(shared_from_this());
        if (auto indicator = cv_showLoadingViewWithTarget(historyFrame_.get(), self, kLoadingTimeout))
            indicator->setTransitionEnabled(false);
    }
    loadingState_ = 1;
    cv_protoCallReq(Selector("reqSearchHotKeywords:"), Value());
}

void SearchViewControllerList::rspSearchHotKeywords(const Value &answer) {
    if (historyFrame_) cv_hideLoadingView(historyFrame_.get());
    if (!answer.isArray() || answer.count() < 2 || !isViewLoaded()) {
        loadingState_ = 0;
        return;
    }
    if (answer.at(1).intValue() != 0 || !answer.at(1).isNumber()) {
        ReportManager::sharedInstance()->reportAction(Value("search_hot_failed"), Value());
        loadingState_ = 0;
    } else {
        const Value &groups = answer.at(0);
        loadingState_ = groups.isArray() && groups.count() > 0 ? 2 : 0;
        hotSearchResultsArray_.clear();
        // Suggestions for text in the field stay: an answer to the page's
        // hot keyword request can come after them.
        if (!SearchText_ || SearchText_->text().empty()) {
            hotSearchMovieArray_.clear();
            hotSearchMovieVipArray_.clear();
        }
        if (groups.isArray())
            for (const Value &group : groups.arrayValue())
                if (group.isArray() && group.count() > 1)
                    for (const auto &k : searchListStrings(group.at(1))) hotSearchResultsArray_.push_back(k);
        ReportManager::sharedInstance()->reportAction(Value("search_hot_sucess"), Value());
    }
    if (hotSearchResultsArray_.empty()) return;
    if (needloadhotkey_ == 0) {
        needloadhotkey_ = 1;
        return;
    }
    // While the field holds text the list shows its suggestions: the hot
    // keywords wait until the field is emptied.
    if (SearchText_ && !SearchText_->text().empty()) return;
    hotSearchMovieArray_ = hotSearchResultsArray_;
    if (TableView_) TableView_->reloadData();
}

void SearchViewControllerList::activityIndicator_loadingTimeout(CVActivityIndicatorView &, double) {
    if (historyFrame_) cv_hideLoadingView(historyFrame_.get());
}

// ---- typing and suggestions ----

void SearchViewControllerList::SearchTextChanged(const Value &sender) {
    std::string text;
    if (auto field = sender.objectAs<platform::TextField>()) {
        if (field->markedTextRange().length > 0) return;
        text = field->text();
        // The user's own change: the field's text counts from now on.
        fullText_.reset();
    } else if (sender.isString()) {
        text = sender.stringValue();
    }
    if (DeleteSearchWord_) DeleteSearchWord_->setHidden(text.empty());
    if (platform::utf16Length(text) <= kSearchMaxLength) {
        GetchangeText(text);
        return;
    }
    if (SearchText_) SearchText_->setText(platform::substringToIndex(text, kSearchCutLength));
}

void SearchViewControllerList::showHotKeywordsAgain() {
    hotSearchMovieArray_ = hotSearchResultsArray_;
    hotSearchMovieVipArray_.clear();
    istableviewScrollTheEnd_ = false;
    if (TableView_) TableView_->reloadData();
}

void SearchViewControllerList::GetchangeText(const std::string &text) {
    if (historyFrame_) cv_hideLoadingView(historyFrame_.get());
    if (!isShown()) show(1);
    if (text.empty()) {
        showHotKeywordsAgain();
        return;
    }
    cv_protoDiscardReqByOwner(kAssociationOwner);
    cv_protoCallReq(Selector("reqKeywordAssociationList:"), Value(text), kAssociationOwner);
}

void SearchViewControllerList::rspSearchAssociationResult(const Value &answer) {
    if (historyFrame_) cv_hideLoadingView(historyFrame_.get());
    // A missing answer, and one whose result code says the service failed
    // (its lists are empty then), bring the hot keywords back.
    const bool failed = !answer.isArray() || answer.count() < 3 ||
                        (answer.count() > 3 && answer.at(3).isNumber() && answer.at(3).intValue() != 0);
    if (failed) {
        if (!isselectclick_) ReportManager::sharedInstance()->reportAction(Value("search_association_failed"), Value());
        isselectclick_ = false;
        showHotKeywordsAgain();
        return;
    }
    if (!SearchText_ || SearchText_->text().empty()) return;
    if (!isselectclick_)
        ReportManager::sharedInstance()->reportAction(Value("search_association_success"),
                                                      Value(URLEncodedString(answer.at(0).stringValue())));
    isselectclick_ = false;
    hotSearchMovieArray_ = searchListStrings(answer.at(1));
    hotSearchMovieVipArray_.clear();
    if (answer.at(2).isArray())
        for (const Value &flag : answer.at(2).arrayValue())
            hotSearchMovieVipArray_.push_back(flag.isString() ? flag.stringValue() : platform::numberText(flag));
    istableviewScrollTheEnd_ = false;
    if (TableView_) TableView_->reloadData();
}

// ---- launching ----

void SearchViewControllerList::reportLaunch(const std::string &keyword) {
    ReportManager::sharedInstance()->reportClick(6, Value(), Value(0), Value("search_button"));
    ReportManager::sharedInstance()->reportPV(7, Value(), Value(URLEncodedString(keyword)));
}

void SearchViewControllerList::launchFromBrowsePage(const std::string &keyword, bool animated) {
    SearchView_ = sharedSearchViewControllerInstance();
    auto box = SearchView_;
    auto delegate = AppDelegate::shared();
    auto ui = delegate ? delegate->objUILayer() : nullptr;
    auto root = ui ? ui->ctrlApp() : nullptr;
    auto page = root ? root->selectedPageCtrl() : nullptr;
    auto nav = page ? page->navigationController() : nullptr;
    if (!nav) return;
    // The one box page stands on one stack at a time: a stack that still
    // holds it gives it up first, without animation.
    if (auto old = box->navigationController()) {
        const auto &stack = old->viewControllers();
        while (std::find(stack.begin(), stack.end(), box) != stack.end() && stack.size() > 1)
            old->popViewControllerAnimated(false);
    }
    nav->pushViewController(box, animated);
    box->SetListController(shared_from_this());
    box->showtextfiled(keyword);
    box->Searchtext(Value(keyword));
}

void SearchViewControllerList::tableView_didSelectRowAtIndexPath(platform::TableView &table, const IndexPath &path) {
    table.deselectRowAtIndexPath(path, false);
    const std::string keyword = keywordAt(path);
    SaveChangetexttoParentView(keyword);
    if (keyword.empty()) return;
    addHistoryItemToArray(keyword);
    saveHistoryWord();
    if (!SearchText_ || keyword != SearchText_->text()) {
        SearchTextChanged(Value(keyword));
        if (SearchText_) SearchText_->setText(keyword);
        fullText_.reset();
        isselectclick_ = true;
    }
    reportLaunch(keyword);
    auto keep = shared_from_this();
    if (auto box = std::dynamic_pointer_cast<SearchViewController>(parent_)) {
        dismissOnTapOtherWhere();
        if (box->respondsTo(Selector("Searchtext:"))) box->Searchtext(Value(keyword));
        return;
    }
    dismissOnTapOtherWhere();
    launchFromBrowsePage(keyword, searchListSystemVersion() < 7.0f);
}

bool SearchViewControllerList::textFieldShouldReturn(platform::TextField &) {
    const std::string text = searchFieldText();
    SaveChangetexttoParentView(text);
    if (text.empty()) {
        show(1);
        return false;
    }
    addHistoryItemToArray(text);
    saveHistoryWord();
    if (SearchText_) SearchText_->setText(text);
    fullText_.reset();
    isselectclick_ = true;
    auto keep = shared_from_this();
    if (auto box = std::dynamic_pointer_cast<SearchViewController>(parent_)) {
        dismissOnTapOtherWhere();
        if (box->respondsTo(Selector("Searchtext:"))) box->Searchtext(Value(text));
        return true;
    }
    dismissOnTapOtherWhere();
    reportLaunch(text);
    launchFromBrowsePage(text, true);
    return true;
}

bool SearchViewControllerList::textFieldShouldClear(platform::TextField &field) { return !field.text().empty(); }

void SearchViewControllerList::textFieldDidEndEditing(platform::TextField &field) {
    if (!field.text().empty() && SearchText_ && &field != SearchText_.get()) SearchText_->setText(field.text());
    field.resignFirstResponder();
}

// ---- actions ----

void SearchViewControllerList::clickdelete(const Value &) {
    if (SearchText_ && !SearchText_->text().empty()) {
        SearchText_->setText("");
        fullText_.reset();
        if (auto browse = std::dynamic_pointer_cast<VideoOnlineController>(parent_))
            browse->setSearchPageText("");
    }
    SearchTextChanged(Value(std::string()));
}

void SearchViewControllerList::delHistoryClicked(const Value &sender) {
    auto button = sender.objectAs<platform::View>();
    if (!button) return;
    button->setHidden(true);
    if (auto parent = button->superview())
        if (auto clear = parent->viewWithTag(kSearchListClearTag)) clear->setHidden(false);
    isEditStatus_ = true;
}

void SearchViewControllerList::clearHistoryClicked(const Value &sender) {
    if (auto button = sender.objectAs<platform::View>()) {
        button->setHidden(true);
        if (auto parent = button->superview())
            if (auto edit = parent->viewWithTag(kSearchListEditTag)) edit->setHidden(false);
    }
    historyArray_.clear();
    saveHistoryWord();
    if (TableView_) TableView_->reloadData();
    isEditStatus_ = false;
}

void SearchViewControllerList::handleHistoryCellSwipe(const Value &recognizer) {
    auto swipe = recognizer.objectAs<platform::GestureRecognizer>();
    if (!swipe || isEditStatus_ || !twoSections() || !TableView_) return;
    auto cell = std::dynamic_pointer_cast<platform::TableViewCell>(swipe->view());
    if (!cell) return;
    auto path = TableView_->indexPathForCell(*cell);
    if (!path || path->section != 0) return;
    auto button = cell->viewWithTag(kSearchListCellDeleteTag);
    if (!button || !button->isHidden()) return;
    button->setHidden(false);
    cell->setAccessoryType(platform::TableViewCellAccessoryType::None);
    if (bgTouchBtn_) bgTouchBtn_->removeFromSuperview();
    bgTouchBtn_ = CVLMBgTouch::initWithParentView(view(), button);
    auto self = shared_from_this();
    bgTouchBtn_->addGestureRecognizer(std::make_shared<platform::TapGestureRecognizer>(self, Selector("handleTapBg:")));
    auto sideways = std::make_shared<platform::SwipeGestureRecognizer>(self, Selector("handleTapBg:"));
    sideways->setDirection(platform::kSwipeDirectionLeft | platform::kSwipeDirectionRight);
    bgTouchBtn_->addGestureRecognizer(sideways);
}

void SearchViewControllerList::handleTapBg(const Value &) {
    removeBgTouch();
    if (TableView_) TableView_->reloadData();
}

void SearchViewControllerList::removeBgTouch() {
    if (bgTouchBtn_) bgTouchBtn_->removeFromSuperview();
    bgTouchBtn_.reset();
}

void SearchViewControllerList::cellHistoryDeleteBtnClicked(const Value &sender) {
    auto cell = getTableViewCell(sender.objectAs<platform::View>());
    if (!cell || !TableView_) return;
    auto path = TableView_->indexPathForCell(*cell);
    if (!path) return;
    const int64_t index = static_cast<int64_t>(historyArray_.size()) - path->row - 1;
    if (index < 0 || index >= static_cast<int64_t>(historyArray_.size())) return;
    historyArray_.erase(historyArray_.begin() + index);
    saveHistoryWord();
    // The delete button has done its work: the catcher that let only it
    // through goes with it, so the next touch reaches what it lands on.
    removeBgTouch();
    TableView_->reloadData();
}

// ---- table ----

bool SearchViewControllerList::twoSections() const {
    return !historyArray_.empty() && (!SearchText_ || SearchText_->text().empty());
}

std::string SearchViewControllerList::keywordAt(const IndexPath &path) const {
    const auto row = path.row;
    if (row < 0) return std::string();
    if (twoSections() && path.section == 0) {
        const int64_t index = static_cast<int64_t>(historyArray_.size()) - row - 1;
        return index >= 0 ? historyArray_[static_cast<size_t>(index)] : std::string();
    }
    return static_cast<size_t>(row) < hotSearchMovieArray_.size() ? hotSearchMovieArray_[static_cast<size_t>(row)]
                                                                  : std::string();
}

int64_t SearchViewControllerList::numberOfSectionsInTableView(platform::TableView &) { return twoSections() ? 2 : 1; }

int64_t SearchViewControllerList::tableView_numberOfRowsInSection(platform::TableView &, int64_t section) {
    if (twoSections() && section == 0)
        return static_cast<int64_t>(std::min(historyArray_.size(), kHistoryMax));
    return static_cast<int64_t>(hotSearchMovieArray_.size());
}

std::shared_ptr<platform::TableViewCell> SearchViewControllerList::tableView_cellForRowAtIndexPath(
    platform::TableView &table, const IndexPath &path) {
    auto cell = table.dequeueReusableCellWithIdentifier(kSearchListCellIdentifier);
    auto self = shared_from_this();
    if (!cell) {
        cell = std::dynamic_pointer_cast<platform::TableViewCell>(viewWithNib("SearchViewCell", self));
        if (!cell) cell = std::make_shared<platform::TableViewCell>(platform::TableViewCellStyle::Default,
                                                                    kSearchListCellIdentifier);
        cell->setReuseIdentifier(kSearchListCellIdentifier);
        cell->contentView()->setBackgroundColor(Color::clearColor());
        cell->setSelectedBackgroundView(std::make_shared<platform::ImageView>(cv_imageNamed("search_item_select_bk")));
        auto swipe = std::make_shared<platform::SwipeGestureRecognizer>(self, Selector("handleHistoryCellSwipe:"));
        swipe->setDirection(platform::kSwipeDirectionLeft);
        cell->addGestureRecognizer(swipe);
        if (auto button = std::dynamic_pointer_cast<platform::Control>(cell->viewWithTag(kSearchListCellDeleteTag)))
            button->addTarget(self, Selector("cellHistoryDeleteBtnClicked:"), platform::kControlEventTouchUpInside);
    }
    if (auto button = cell->viewWithTag(kSearchListCellDeleteTag)) button->setHidden(true);
    cell->setBackgroundColor(Color::clearColor());
    auto vip = cell->viewWithTag(kSearchListCellVipTag);
    if (vip) vip->setHidden(true);
    const bool history = twoSections() && path.section == 0;
    const size_t row = static_cast<size_t>(std::max<int64_t>(path.row, 0));
    auto label = std::dynamic_pointer_cast<platform::Label>(cell->viewWithTag(kSearchListCellLabelTag));
    if (history) {
        if (row < historyArray_.size() && label) label->setText(historyArray_[historyArray_.size() - row - 1]);
    } else {
        if (row < hotSearchMovieArray_.size() && label) label->setText(hotSearchMovieArray_[row]);
        if (vip && row < hotSearchMovieVipArray_.size() && hotSearchMovieVipArray_[row] == "1") vip->setHidden(false);
    }
    return cell;
}

CGFloat SearchViewControllerList::tableView_heightForHeaderInSection(platform::TableView &, int64_t) {
    return SearchText_ && !SearchText_->text().empty() ? 0 : kRowHeight;
}

std::shared_ptr<platform::View> SearchViewControllerList::tableView_viewForHeaderInSection(platform::TableView &,
                                                                                         int64_t section) {
    if (SearchText_ && !SearchText_->text().empty()) return nullptr;
    auto header = std::make_shared<platform::ImageView>(cv_imageNamed("search_section_image.png"));
    header->setFrame(Rect{0, 0, 289, kRowHeight});
    header->setUserInteractionEnabled(true);
    header->setBackgroundColor(Color::clearColor());
    auto label = std::make_shared<platform::Label>(Rect{20, 7, 100, 25});
    label->setFont(platform::Font::systemFont(14));
    label->setTextColor(Color::rgba(146 / 255.f, 146 / 255.f, 146 / 255.f, 1));
    label->setBackgroundColor(Color::clearColor());
    const bool history = twoSections() && section == 0;
    const bool hot = twoSections() ? section == 1 : section == 0;
    label->setText(history ? "搜索历史" : hot ? "热门搜索" : "");
    header->addSubview(label);
    if (!history) return header;

    auto self = shared_from_this();
    auto edit = platform::Button::buttonWithType(platform::ButtonType::Custom);
    edit->setFrame(Rect{230, 9, 46, 23});
    const Color blue = Color::rgba(18 / 255.f, 162 / 255.f, 245 / 255.f, 1);
    for (unsigned state : {platform::kControlStateNormal, platform::kControlStateHighlighted}) {
        edit->setTitle(std::string("编辑"), state);
        edit->setTitleColor(blue, state);
    }
    edit->titleLabel()->setFont(platform::Font::systemFont(16));
    edit->setTag(kSearchListEditTag);
    edit->addTarget(self, Selector("delHistoryClicked:"), platform::kControlEventTouchUpInside);
    auto clear = platform::Button::buttonWithType(platform::ButtonType::Custom);
    clear->setFrame(Rect{230, 3, 56, 33});
    for (unsigned state : {platform::kControlStateNormal, platform::kControlStateHighlighted})
        clear->setTitle(std::string("清除"), state);
    clear->setTitleColor(Color::rgba(1, 45 / 255.f, 85 / 255.f, 1), platform::kControlStateNormal);
    clear->setTitleColor(Color::rgba(1, 45 / 255.f, 85 / 255.f, 0.6f), platform::kControlStateHighlighted);
    clear->titleLabel()->setFont(platform::Font::systemFont(15));
    clear->setTag(kSearchListClearTag);
    clear->addTarget(self, Selector("clearHistoryClicked:"), platform::kControlEventTouchUpInside);
    edit->setHidden(isEditStatus_);
    clear->setHidden(!isEditStatus_);
    header->addSubview(edit);
    header->addSubview(clear);
    return header;
}

void SearchViewControllerList::scrollViewDidScroll(platform::ScrollView &scroll) {
    if (istableviewScrollTheEnd_) return;
    platform::Size size = scroll.contentSize();
    size.height += kScrollGrowth;
    scroll.setContentSize(size);
    istableviewScrollTheEnd_ = true;
}
