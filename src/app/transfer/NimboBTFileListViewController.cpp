/*
 * Shows the files of one BitTorrent task in a grid and lets the user play or download one of them.
 * A request goes out by selector through the protocol centre and the answer comes back to a
 * handler registered under its own selector, so asking and answering are separate methods tied by
 * member state. The list answer fills two parallel arrays that the grid reads. Play and download
 * share one address request, and requestType_ (0 play, 1 download, -1 none) tells its answer which
 * was wanted. Pages are made with create(), which registers the handlers; going back or
 * destruction removes them.
 */
#include "app/transfer/NimboBTFileListViewController.h"

#include "app/shell/AppDelegate.h"
#include "app/shell/PlayerLayer.h"
#include "app/transfer/NimboNoFileViewController.h"
#include "app/transfer/NimboViewController.h"
#include "framework/CV/CVProtoCenter.h"
#include "framework/CVCommonKits/CVCommonKits.h"
#include "framework/CVLMCommon/CVLMLog.h"
#include "logic/ReportManager.h"
#include "platform/foundation/perform.h"
#include "platform/foundation/strings.h"
#include "platform/ui/navigation_controller.h"
#include "widgets/CVActivityIndicatorView.h"
#include "widgets/LongTextViewController.h"
#include "widgets/UIView+CVUI.h"
#include "widgets/UIView+x.h"
#include "widgets/UIViewController+CVUI.h"

PLATFORM_DEFINE_CLASS(NimboBTFileListViewController, platform::ViewController)

using platform::Selector;
using platform::Value;

namespace {
constexpr int kNimboBtLogModule = 16;
// Registering and unregistering both walk this table, so the two sets can't drift apart. A
// selector added here also needs its method added to the class in the constructor.
const char *const kNimboBtAnswers[] = {"rspRequestNimboFileList:", "rspGetNimboFilePoster:", "rspReqNimboUrl:",
                                  "rspReqNimboDownloadFile:", "onNetworkChanged:"};
Value btListIds() { return Value(platform::Array{Value("nimbo_BTFile_list")}); }
} // namespace

NimboBTFileListViewController::NimboBTFileListViewController(std::optional<std::string> nibName)
    : ViewController(std::move(nibName)) {
    // The method table belongs to the class, not the instance, so the static initialiser fills it
    // once, when the first page is constructed.
    static const bool once = [] {
        platform::Class &c = staticClass();
        c.add("rspRequestNimboFileList:", &NimboBTFileListViewController::rspRequestNimboFileList);
        c.add("rspGetNimboFilePoster:", &NimboBTFileListViewController::rspGetNimboFilePoster);
        c.add("rspReqNimboUrl:", &NimboBTFileListViewController::rspReqNimboUrl);
        c.add("rspReqNimboDownloadFile:", &NimboBTFileListViewController::rspReqNimboDownloadFile);
        c.add("onNetworkChanged:", &NimboBTFileListViewController::onNetworkChanged);
        c.add("backButtonClicked", &NimboBTFileListViewController::backButtonClicked);
        c.add("downloadButtonClicked:", &NimboBTFileListViewController::downloadButtonClicked);
        c.add("showFullMovieTitle:", &NimboBTFileListViewController::showFullMovieTitle);
        c.add("onHeaderBarTapped:", &NimboBTFileListViewController::onHeaderBarTapped);
        c.add("stopLoading", &NimboBTFileListViewController::stopLoading);
        c.declareConformance("CVRefreshGridViewDelegate");
        // These selectors are declared by name only, with no method attached here; the grid
        // callbacks themselves are the C++ overrides further down.
        for (const char *sel : {"gridView:didSelectCellAtRow:column:", "gridViewDidEndDecelerating:",
                                "gridViewDidEndDragging:willDecelerate:"})
            c.declare(sel);
        c.outlet("folderNameLabel", &NimboBTFileListViewController::folderNameLabel_);
        c.outlet("gridView", &NimboBTFileListViewController::gridView_);
        c.outlet("networkImageView", &NimboBTFileListViewController::networkImageView_);
        c.outlet("headerTapArea", &NimboBTFileListViewController::headerTapArea_);
        return true;
    }();
    (void)once;
}

// The handlers are registered here and not in the constructor because registerAnswers() calls
// shared_from_this(), which works only once a shared_ptr owns the page. A page constructed
// directly would get no answers.
std::shared_ptr<NimboBTFileListViewController> NimboBTFileListViewController::create(std::optional<std::string> nibName) {
    auto page = std::make_shared<NimboBTFileListViewController>(std::move(nibName));
    cv_loadLogicModule(14);
    page->registerAnswers();
    return page;
}

// The grid may be held elsewhere and outlive the page, so its source and delegate are cleared
// first. Unregistering goes by the raw pointer, since shared_from_this() can't be used during
// destruction.
NimboBTFileListViewController::~NimboBTFileListViewController() {
    if (gridView_) {
        gridView_->setGridDataSource(nullptr);
        gridView_->setGridDelegate(nullptr);
    }
    unregisterAnswers();
    platform::cancelPreviousPerformRequests(this);
}

void NimboBTFileListViewController::registerAnswers() {
    for (const char *sel : kNimboBtAnswers) cv_protoRegHandlerOf(shared_from_this(), Selector(sel));
}

void NimboBTFileListViewController::unregisterAnswers() {
    for (const char *sel : kNimboBtAnswers) cv_protoUnregHandlerOf(this, Selector(sel));
}

void NimboBTFileListViewController::viewDidLoad() {
    cv_loadLogicModule(14);
    ViewController::viewDidLoad();
    const auto me = std::static_pointer_cast<NimboBTFileListViewController>(shared_from_this());
    // Outlets are null when the nib doesn't connect them, which is why each use in this class
    // tests them first.
    if (gridView_) {
        gridView_->setGridDelegate(me);
        gridView_->setGridDataSource(me);
        gridView_->setRefreshFooterEnabled(false);
        gridView_->setRefreshHeaderEnabled(true);
        gridView_->setFrozenWhenRefreshing(true);
        if (platform::ViewPtr header = nimbo_refresh::makeHeader(me, "下拉刷新列表")) {
            gridView_->setRefreshHeader(header);
            gridView_->relayoutRefreshParts();
        }
    }
    if (folderNameLabel_) folderNameLabel_->setText(folderName_);
    if (headerTapArea_) addTapGestureRecognizer(*headerTapArea_, me, Selector("onHeaderBarTapped:"));
    // Sent last, when the grid already has its source, delegate and header, so that the answer
    // finds a grid ready to reload.
    doReqNimboFileList();
    ReportManager::sharedInstance()->reportPV(nimbo_page::kPageType, btListIds(), Value());
}

// Drops the view's parts but keeps the arrays and the registered handlers. An answer arriving now
// still updates the data and skips the grid; the next viewDidLoad asks for the list again.
void NimboBTFileListViewController::viewDidUnload() {
    ViewController::viewDidUnload();
    if (gridView_) {
        gridView_->setGridDataSource(nullptr);
        gridView_->setGridDelegate(nullptr);
    }
    folderNameLabel_.reset();
    gridView_.reset();
    networkImageView_.reset();
    headerTapArea_.reset();
}

bool NimboBTFileListViewController::shouldAutorotateToInterfaceOrientation(int orientation) const {
    return orientation == platform::InterfaceOrientationLandscapeLeft ||
           orientation == platform::InterfaceOrientationLandscapeRight;
}

// ---- the list ----------------------------------------------------------------------------------------

void NimboBTFileListViewController::doReqNimboFileList() {
    // The loading view goes up before the request is sent, so an answer delivered during the call
    // still finds it there to hide.
    if (auto loading = cv_showLoadingViewWithTarget(view().get(), {}, kLoadingTimeout)) loading->setFrozen(false);
    cv_protoCallReq(Selector("reqNimboFileList:"), Value(static_cast<unsigned long long>(taskIdNumber_)));
}

// The two directions aren't symmetrical: true also sends a new list request, while false only
// removes the loading view. The loaded check keeps view() from loading a view merely to hide
// something on it.
void NimboBTFileListViewController::showLoading(bool show) {
    if (show) doReqNimboFileList();
    else if (isViewLoaded()) cv_hideLoadingView(view().get());
}

// Appends to both arrays in step, so position i in one is the same file as position i in the
// other. The caller must clear them first, or the files would be listed twice. Details are fetched
// id by id with a synchronous get; a name that isn't a string becomes empty.
void NimboBTFileListViewController::fillList(const Value &ids) {
    for (size_t i = 0; i < ids.count(); ++i) {
        const uint64_t id = static_cast<uint64_t>(ids.at(i).intValue());
        btTaskIdsArray_.push_back(id);
        const Value info = cv_protoCallGet(Selector("getNimboTaskInfo:"), Value(static_cast<unsigned long long>(id)));
        auto cell = std::make_shared<NimboCellData>();
        cell->taskId = id;
        cell->cellName = info.at(0).isString() ? info.at(0).stringValue() : std::string();
        cell->cellType = static_cast<int>(info.at(1).intValue());
        cell->sizeNumber = static_cast<uint64_t>(info.at(2).intValue());
        btCellsArray_.push_back(std::move(cell));
    }
}

void NimboBTFileListViewController::rspRequestNimboFileList(const Value &answer) {
    if (answer.isNil()) {
        nimbo_page::logNilAnswer(__func__, __LINE__);
        return;
    }
    // False once the user has gone back: a late answer must not refill a list that was emptied on
    // leaving.
    if (!btResponseIsValidate_) return;
    const auto keep = shared_from_this();
    showLoading(false);
    btTaskIdsArray_.clear();
    btCellsArray_.clear();
    if (gridView_) gridView_->reloadData();
    // Field 0 is the status, with 0 for success, and field 2 holds the ids. On any other status
    // the list stays empty, and the message appears only if the page is in a window.
    if (answer.at(0).intValue() == 0) {
        fillList(answer.at(2));
        if (gridView_) {
            gridView_->reloadData();
            // The offset can be restored only after the reload, when the grid has its rows again.
            nimbo_page::restoreOffset(*gridView_, contentOffsetBeforePlay_);
        }
    } else if (isViewLoaded() && view()->window()) {
        CVCommonKits::MessageBox(std::string("拉取BT文件列表失败，请检查网络后重试"));
    }
}

void NimboBTFileListViewController::rspGetNimboFilePoster(const Value &answer) {
    if (answer.isNil()) {
        nimbo_page::logNilAnswer(__func__, __LINE__);
        return;
    }
    if (!btResponseIsValidate_ || btTaskIdsArray_.empty()) return;
    const int64_t index = nimbo_page::takePoster(answer, btCellsArray_);
    // Turns the flat index back into row and column, the reverse of row * kColumns + column used
    // by the cell methods. Index kColumns, for instance, is row 1, column 0. A negative index
    // means there is no cell to redraw.
    if (index >= 0 && gridView_)
        gridView_->reloadCellForRow_columns(index / nimbo_page::kColumns, index % nimbo_page::kColumns);
}

// ---- cells ---------------------------------------------------------------------------------------------

int64_t NimboBTFileListViewController::numberCellsInGridView(platform::TableView &) {
    return static_cast<int64_t>(btCellsArray_.size());
}

int64_t NimboBTFileListViewController::numberColumnsOfRowInGridView(platform::TableView &) {
    return nimbo_page::kColumns;
}

platform::ViewPtr NimboBTFileListViewController::gridView_cellForRow_columns_reused(platform::TableView &, int64_t row,
                                                                                    int64_t column,
                                                                                    const platform::ViewPtr &reused) {
    platform::ViewPtr cell = reused ? reused : nimbo_page::makeCell(shared_from_this());
    if (!cell) return std::make_shared<platform::View>(platform::Rect{0, 0, 159, 199});
    const int64_t index = row * nimbo_page::kColumns + column;
    // The last row may have more columns than files left. With kColumns + 1 files, row 1 has one
    // real cell and the others are hidden.
    if (index < 0 || index >= static_cast<int64_t>(btCellsArray_.size())) {
        cell->setHidden(true);
        return cell;
    }
    // A reused cell may have been hidden as a filler at the end of the list, so it has to be shown
    // again explicitly.
    cell->setHidden(false);
    nimbo_page::fillFileCell(cell, *btCellsArray_[static_cast<size_t>(index)], index);
    return cell;
}

// ---- play and download ---------------------------------------------------------------------------------

void NimboBTFileListViewController::gridView_didSelectCellAtRow_column(platform::TableView &, int64_t row,
                                                                       int64_t column) {
    // While the full title is showing, a tap on a cell must not start playback.
    if (longTextViewController_ && longTextViewController_->hasShowed()) return;
    if (nimbo_page::networkStatus() == 0) {
        CVCommonKits::MessageBox(std::string("网络未连接！"), std::string("提示"));
        return;
    }
    const int64_t index = row * nimbo_page::kColumns + column;
    if (index < 0 || index >= static_cast<int64_t>(btCellsArray_.size())) return;
    currentSelectedIndex_ = static_cast<int>(index);
    // Set before the request goes out, because the answer doesn't say whether play or download
    // asked for the address.
    requestType_ = 0;
    cv_protoCallReq(Selector("reqNimboUrl:"),
                    Value(static_cast<unsigned long long>(btCellsArray_[static_cast<size_t>(index)]->taskId)));
}

void NimboBTFileListViewController::downloadButtonClicked(const Value &sender) {
    ReportManager::sharedInstance()->reportClick(nimbo_page::kPageType, btListIds(), Value(0), Value("download_button"));
    // A download's address is still awaited, so further taps are dropped until the answer resets
    // the type. The click report above counts those taps too.
    if (requestType_ == 1) return;
    if (nimbo_page::networkStatus() == 0) {
        CVCommonKits::MessageBox(std::string("请检查网络并重试"), std::string("无法连接到服务器"));
        return;
    }
    auto button = sender.objectAs<platform::Button>();
    if (!button) return;
    // The button carries its cell's index as its normal title. The range check below matters
    // because the list may have become shorter since the cell was filled.
    const int index = platform::intValue(button->titleForState(platform::kControlStateNormal));
    if (index < 0 || index >= static_cast<int>(btCellsArray_.size())) return;
    currentSelectedIndex_ = index;
    requestType_ = 1;
    cv_protoCallReq(Selector("reqNimboUrl:"),
                    Value(static_cast<unsigned long long>(btCellsArray_[static_cast<size_t>(index)]->taskId)));
}

void NimboBTFileListViewController::rspReqNimboUrl(const Value &answer) {
    if (answer.isNil()) {
        nimbo_page::logNilAnswer(__func__, __LINE__);
        return;
    }
    const auto keep = shared_from_this();
    if (answer.at(0).intValue() != 0) {
        // Without this reset a failed address request would leave the type at 1 and block every
        // later download tap.
        requestType_ = -1;
        if (cv_isCurrentVisible(*this)) CVCommonKits::MessageBox(std::string("转码未完成"));
        return;
    }
    const auto movie = NimboMoiveData::fromAnswer(answer);
    if (requestType_ == 0) {
        requestType_ = -1;
        const Value params(platform::Array{Value(6), Value(movie->s_normal_vod_urlString),
                                           Value(movie->s_high_vod_urlString), Value(movie->s_titleString),
                                           Value(nimbo_page::playerCookie(movie->s_cookieString)), Value(movie->s_cidString)});
        auto d = AppDelegate::shared();
        // With no application delegate or player layer nothing plays, yet the click is still
        // reported.
        if (auto player = d ? d->objPlayerLayer() : nullptr) player->playVideo(params, nullptr);
        ReportManager::sharedInstance()->reportClick(nimbo_page::kPageType, btListIds(), Value(0), Value("poster_image"));
    } else if (requestType_ == 1) {
        // The high-quality file is preferred whenever it has an address. Address and size are
        // chosen by the same flag, so the space check measures the file that will be fetched: with
        // an empty high address, both come from the normal version.
        const bool high = !movie->s_high_vod_urlString.empty();
        const std::string address = high ? movie->s_high_vod_urlString : movie->s_normal_vod_urlString;
        const uint64_t size = high ? movie->highFileSize : movie->normalFileSize;
        // The list may have been refreshed or emptied meanwhile: the answer's
        // title names the file then.
        const bool named = currentSelectedIndex_ >= 0 && currentSelectedIndex_ < static_cast<int>(btCellsArray_.size());
        const std::string name =
            named ? btCellsArray_[static_cast<size_t>(currentSelectedIndex_)]->cellName : movie->s_titleString;
        const uint64_t free = static_cast<uint64_t>(cv_protoCallGet(Selector("getRemainSpaceSize:")).intValue());
        // An exact fit is accepted: a size of 700 with 700 free goes ahead, 701 is refused with a
        // message.
        if (size <= free) {
            requestType_ = -1;
            currentSelectedIndex_ = -1;
            cv_protoCallReq(Selector("reqNimboDownloadFile:"),
                            Value(platform::Array{Value(static_cast<unsigned long long>(movie->movieTaskId)),
                                                  Value(address), Value(static_cast<unsigned long long>(size)),
                                                  Value(name)}));
        } else {
            if (cv_isCurrentVisible(*this)) CVCommonKits::MessageBox(std::string("剩余空间不足！"));
            requestType_ = -1;
        }
    }
}

void NimboBTFileListViewController::rspReqNimboDownloadFile(const Value &answer) {
    showDownLoadResultWithStatus(nimbo_page::downloadResultOf(answer));
}

// Passes a null view when none is loaded, so that showing a result doesn't load the page's view.
void NimboBTFileListViewController::showDownLoadResultWithStatus(int64_t code) {
    nimbo_page::showDownloadResult(code, shared_from_this(), isViewLoaded() ? view() : nullptr);
}

void NimboBTFileListViewController::lmPopPanalCtrl_clickedButtonAtIndex(LMPopPanalController &, int64_t index) {
    CVLM_logUIDebug(kNimboBtLogModule, "download panel: button %lld", static_cast<long long>(index));
}

void NimboBTFileListViewController::lmPopPanalcancelButtonClick(LMPopPanalController &) {
    CVLM_logUIDebug(kNimboBtLogModule, "download panel: cancelled");
}

// ---- scrolling, refresh, network, back ----------------------------------------------------------------

void NimboBTFileListViewController::gridViewDidEndDecelerating(platform::TableView &) {
    if (gridView_) contentOffsetBeforePlay_ = nimbo_page::offsetToStore(*gridView_);
}

// A drag that ends without momentum brings no deceleration callback, so the offset is stored here
// as well. When the grid does go on moving, gridViewDidEndDecelerating stores the final position
// over this one.
void NimboBTFileListViewController::gridViewDidEndDragging_willDecelerate(platform::TableView &, bool) {
    if (gridView_) contentOffsetBeforePlay_ = nimbo_page::offsetToStore(*gridView_);
}

void NimboBTFileListViewController::onHeaderBarTapped(const Value &) {
    if (gridView_) cv_scrollToTopAnimated(gridView_.get(), true);
}

void NimboBTFileListViewController::showFullMovieTitle(const Value &sender) {
    nimbo_page::showLongTitle(longTextViewController_, sender, gridView_);
}

void NimboBTFileListViewController::gridView_refreshStateDidChangedOnHeader(CVRefreshGridView &grid, int64_t state) {
    refreshStateDidChangedOnHeader_state(grid.refreshHeader(), state);
}

void NimboBTFileListViewController::refreshStateDidChangedOnHeader_state(const platform::ViewPtr &header,
                                                                         int64_t state) {
    // Only a state for which showState returns true starts a refresh; for the others the list is
    // left alone.
    if (!nimbo_refresh::showState(header, state)) return;
    btTaskIdsArray_.clear();
    btCellsArray_.clear();
    if (gridView_) gridView_->reloadData();
    // Sent directly and not through doReqNimboFileList(), which would put the loading view over
    // the page; here the refresh header shows the progress.
    cv_protoCallReq(Selector("reqNimboFileList:"), Value(static_cast<unsigned long long>(taskIdNumber_)));
    // The header closes after two seconds whether or not the answer has come, since the answer's
    // handler doesn't touch it.
    platform::performAfterDelay(shared_from_this(), Selector("stopLoading"), Value(), 2.0);
}

void NimboBTFileListViewController::stopLoading() {
    // The delayed call can arrive after viewDidUnload has released the grid.
    if (!gridView_) return;
    gridView_->setRefreshOnHeader(false);
    gridView_->setRefreshOnFooter(false);
    if (auto header = gridView_->refreshHeader()) header->setHidden(true);
}

void NimboBTFileListViewController::onNetworkChanged(const Value &status) {
    if (!isViewLoaded() || !view()->window()) return;
    // Status 0 means no connection and shows the picture; any other value hides it.
    if (networkImageView_) networkImageView_->setHidden(status.at(0).intValue() != 0);
}

void NimboBTFileListViewController::backButtonClicked() {
    // Popping may release the last outside reference to the page, so this one keeps it alive until
    // the method ends.
    const auto keep = shared_from_this();
    // Answers are shut off before the arrays are emptied, so none can refill them while the page
    // is leaving. The delegate is told before the pop starts.
    btResponseIsValidate_ = false;
    unregisterAnswers();
    btTaskIdsArray_.clear();
    btCellsArray_.clear();
    if (gridView_) gridView_->reloadData();
    if (isViewLoaded()) cv_hideLoadingView(view().get());
    if (auto d = delegate_.lock()) d->reAppearAfterUperViewControllerPoped();
    if (auto nav = navigationController()) nav->popViewControllerAnimated(true);
}
