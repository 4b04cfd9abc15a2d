/*
 * Shows the files a PC share host offers as a grid, and lets the user play or download them.
 * Requests go out as named selectors to the logic module, and the answers return through handlers
 * that create() registers. A list answer fills fileArray_, the state the grid, playback and
 * downloads share, and a poster answer later updates a single cell. Cells carry their index in
 * fileArray_ as the download button's title, so that array and the grid must be changed together.
 * The delegate learns the file count and takes the page away when the host fails or the user goes
 * back.
 */
#include "app/transfer/ShareFileListViewController.h"

#include <cmath>
#include <cstdio>

#include "app/account/HelpViewController.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/AssistLayer.h"
#include "app/shell/LMPopPanalUtility.h"
#include "app/shell/PlayerLayer.h"
#include "app/shell/UILayer.h"
#include "framework/CV/CVProtoCenter.h"
#include "framework/CVCommonKits/CVCommonKits.h"
#include "framework/CVLMCommon/CVLMLog.h"
#include "logic/ReportManager.h"
#include "platform/foundation/perform.h"
#include "platform/foundation/strings.h"
#include "platform/gfx/text.h"
#include "platform/ui/activity_indicator_view.h"
#include "platform/ui/control.h"
#include "platform/ui/gesture.h"
#include "widgets/CVActivityIndicatorView.h"
#include "widgets/CVToast.h"
#include "widgets/LongTextViewController.h"
#include "widgets/UIImage+CVUI.h"
#include "widgets/UIView+CVUI.h"
#include "widgets/UIView+x.h"

PLATFORM_DEFINE_CLASS(ShareFileListViewController, platform::ViewController)

using platform::Selector;
using platform::Value;

namespace {

constexpr int kShareFileListPageType = 3;
constexpr int kShareFileListLogModule = 8;
// These tags are how the code finds the subviews of a cell, so they must match the tags in the
// ShareFileListCell layout.
constexpr int64_t kShareFilePosterTag = 200, kShareFileStatusTag = 201, kShareFileNameTag = 202,
                  kShareFileSizeTag = 203, kShareFileDownloadTag = 204, kShareFileTitleControlTag = 206,
                  kShareFileMarkerTag = 207;
constexpr platform::CGFloat kShareFileLabelsY = 163;
// The refresh header and footer layouts are searched with the same set of tags.
constexpr int64_t kShareFileZoneArrowTag = 100, kShareFileZoneLabelTag = 101, kShareFileZoneIndicatorTag = 102;
// Result codes of getDownloadShareHostFile: that have their own message; 0 means the task was
// added.
constexpr int32_t kShareFileTaskExists = 102409, kShareFileNameTooLong = 102444;
// create() registers these selectors and the destructor unregisters them from the same table. A
// selector added here also needs a c.add entry in the constructor, which binds the name to a
// method.
const char *const kShareFileListAnswers[] = {"rspShareHostFileList:", "rspGotShareFilePoster:", "onAppStateChanged:"};

Value shareFileListIds() { return Value(platform::Array{Value("share_fileList")}); }

// Null when there is no app delegate, so callers test the result before use.
std::shared_ptr<UILayer> shareFileListUILayer() {
    auto d = AppDelegate::shared();
    return d ? d->objUILayer() : nullptr;
}

platform::Color shareFileCreatedColor() { return platform::Color::rgba(0.39f, 0.6f, 0.19f, 1); }

} // namespace

void ShareFileListViewController::registerShareFileListClasses() {
    // The factory goes through create() and not the bare constructor, so a page made from its
    // class also gets its answer handlers and default poster.
    platform::Class::registerClass(staticClass(), [] {
        return std::static_pointer_cast<platform::Object>(ShareFileListViewController::create());
    });
}

ShareFileListViewController::ShareFileListViewController()
    : ViewController(std::optional<std::string>("ShareFileListViewController")) {
    // A static local's initialiser runs once per process, so the first page built fills the
    // class's selector and outlet tables and later pages skip the work.
    static const bool once = [] {
        platform::Class &c = staticClass();
        c.add("rspShareHostFileList:", &ShareFileListViewController::rspShareHostFileList);
        c.add("rspGotShareFilePoster:", &ShareFileListViewController::rspGotShareFilePoster);
        c.add("onAppStateChanged:", &ShareFileListViewController::onAppStateChanged);
        c.add("downloadButtonClicked:", &ShareFileListViewController::downloadButtonClicked);
        c.add("showFullMovieTitle:", &ShareFileListViewController::showFullMovieTitle);
        c.add("computerListButtonClicked", &ShareFileListViewController::computerListButtonClicked);
        c.add("helpButtonClicked:", &ShareFileListViewController::helpButtonClicked);
        c.add("cancelButtonClicked:", &ShareFileListViewController::cancelButtonClicked);
        c.add("headerTapped:", &ShareFileListViewController::headerTapped);
        c.add("tapTitleToShowToast:", &ShareFileListViewController::tapTitleToShowToast);
        c.add("stopLoading", &ShareFileListViewController::stopLoading);
        c.declareConformance("CVRefreshGridViewDelegate");
        c.declareConformance("AppViewControllerDelegate");
        // These grid callbacks are virtual methods here, so their selectors are only declared as
        // answered and not bound to a function.
        for (const char *sel : {"gridView:didSelectCellAtRow:column:", "gridViewDidEndDecelerating:",
                                "gridViewDidEndDragging:willDecelerate:"})
            c.declare(sel);
        c.outlet("gridView", &ShareFileListViewController::gridView_);
        c.outlet("hostNameLabel", &ShareFileListViewController::hostNameLabel_);
        c.outlet("fileNameLabel", &ShareFileListViewController::fileNameLabel_);
        c.outlet("sizeDescriptionLabel", &ShareFileListViewController::sizeDescriptionLabel_);
        c.outlet("spaceTwoProgressView", &ShareFileListViewController::spaceTwoProgressView_);
        c.outlet("networkImageView", &ShareFileListViewController::networkImageView_);
        c.outlet("wifiButton", &ShareFileListViewController::wifiButton_);
        c.outlet("headerTapArea", &ShareFileListViewController::headerTapArea_);
        return true;
    }();
    (void)once;
}

// Pages must be made here. Registering a handler needs a shared pointer to the page, which does
// not exist until the constructor has returned.
std::shared_ptr<ShareFileListViewController> ShareFileListViewController::create() {
    auto page = std::make_shared<ShareFileListViewController>();
    cv_loadLogicModule(4);
    for (const char *sel : kShareFileListAnswers) cv_protoRegHandlerOf(page, Selector(sel));
    page->defaultPosterImage_ = cv_imageNamed("nimbo_default_poster.jpg");
    return page;
}

ShareFileListViewController::~ShareFileListViewController() {
    // The grid may outlive the page if something else holds it, so its links back are cut first.
    if (gridView_) {
        gridView_->setGridDataSource(nullptr);
        gridView_->setGridDelegate(nullptr);
    }
    // Passes the raw pointer because shared_from_this() no longer works once destruction has
    // begun.
    for (const char *sel : kShareFileListAnswers) cv_protoUnregHandlerOf(this, Selector(sel));
    // Asking for view() would load it, so a page that was never shown skips this.
    if (isViewLoaded()) cv_hideLoadingView(view().get());
    // Drops a stopLoading call that a pull to refresh may have left pending.
    platform::cancelPreviousPerformRequests(this);
}

std::shared_ptr<ShareFileListViewController> ShareFileListViewController::self() {
    return std::static_pointer_cast<ShareFileListViewController>(shared_from_this());
}

// ---- the view -----------------------------------------------------------------------------------

void ShareFileListViewController::viewDidLoad() {
    ViewController::viewDidLoad();
    const auto me = self();
    if (gridView_) {
        // The outlet is set only if the layout holds a grid, which is why it is tested here and
        // wherever else it is used.
        gridView_->setGridDataSource(me);
        gridView_->setGridDelegate(me);
        gridView_->setRefreshHeaderEnabled(true);
        gridView_->setRefreshFooterEnabled(false);
        gridView_->setFrozenWhenRefreshing(true);
        if (platform::ViewPtr header = viewWithNib("RefreshHeader", me)) {
            // Starts the header in the look of refresh state 0: arrow and hint visible, indicator
            // hidden.
            if (auto arrow = header->viewWithTag(kShareFileZoneArrowTag)) arrow->setHidden(false);
            if (auto indicator = header->viewWithTag(kShareFileZoneIndicatorTag)) indicator->setHidden(true);
            if (auto label = std::dynamic_pointer_cast<platform::Label>(header->viewWithTag(kShareFileZoneLabelTag))) {
                label->setText("下拉进行刷新");
                label->setTextColor(platform::Color::rgba(133 / 255.0f, 133 / 255.0f, 133 / 255.0f, 1));
            }
            gridView_->setRefreshHeader(header);
        }
        if (platform::ViewPtr footer = viewWithNib("RefreshFooter", me)) {
            if (auto indicator = footer->viewWithTag(kShareFileZoneIndicatorTag)) indicator->setHidden(true);
            // Footer refreshing is off, so the footer is attached but stays hidden.
            footer->setHidden(true);
            gridView_->setRefreshFooter(footer);
        }
        // Runs after both parts are attached, so that the layout takes them into account.
        gridView_->relayoutRefreshParts();
    }
    if (headerTapArea_) addTapGestureRecognizer(*headerTapArea_, me, Selector("headerTapped:"));
    // Reads hostName_ at load time: a host called "Office" shows as "Office的电脑".
    if (hostNameLabel_) hostNameLabel_->setText(platform::format("%@的电脑", {Value(hostName_)}));
}

void ShareFileListViewController::viewDidUnload() {
    ViewController::viewDidUnload();
    // The callbacks are cut while the outlet still points at the grid; after the resets below
    // there would be no way to reach it.
    if (gridView_) {
        gridView_->setGridDataSource(nullptr);
        gridView_->setGridDelegate(nullptr);
    }
    gridView_.reset();
    hostNameLabel_.reset();
    fileNameLabel_.reset();
    sizeDescriptionLabel_.reset();
    spaceTwoProgressView_.reset();
    networkImageView_.reset();
    wifiButton_.reset();
    headerTapArea_.reset();
}

bool ShareFileListViewController::shouldAutorotateToInterfaceOrientation(int orientation) const {
    return orientation == platform::InterfaceOrientationLandscapeLeft ||
           orientation == platform::InterfaceOrientationLandscapeRight;
}

void ShareFileListViewController::hideLoading() {
    if (isViewLoaded()) cv_hideLoadingView(view().get());
}

// ---- loading the list ---------------------------------------------------------------------------

void ShareFileListViewController::clearGrid() {
    fileArray_.clear();
    // The call is made for its side effect: it loads the view, and with it gridView_, if that has
    // not happened yet.
    view(); // the grid lives in the page's view
    if (gridView_) gridView_->reloadData();
    // The widget kit's indicator comes frozen; this one lets the page's
    // buttons work while the list loads.
    if (auto loading = cv_showLoadingViewWithTarget(view().get(), {}, kLoadingTimeout)) loading->setFrozen(false);
}

// Returns at once with an empty grid and a loading view. The files come later through
// rspShareHostFileList, which fills the grid and hides the loading view.
void ShareFileListViewController::refreshFileList() {
    clearGrid();
    cv_protoCallRsp(Selector("reqShareHostFileList:"), Value(platform::Array{Value(hostIp_), Value(hostPassword_)}));
}

// Sends the same address and password as refreshFileList but asks only for a connection, and
// leaves the grid as it is. This page registers no handler for the outcome.
void ShareFileListViewController::checkHostFirst() {
    cv_protoCallRsp(Selector("reqConnectToShareHost:"), Value(platform::Array{Value(hostIp_), Value(hostPassword_)}));
}

void ShareFileListViewController::rspShareHostFileList(const Value &answer) {
    if (answer.isNil()) {
        CVLM_logUIDebug(kShareFileListLogModule, "rspShareHostFileList: no answer");
        return;
    }
    // Popping the page through the delegate can release the last outside reference to it; this one
    // keeps the members valid until the method returns.
    const auto keep = self();
    // Item 2 is the status, and anything but 0 is a failure: the list is dropped and the page
    // leaves without animation. The pending scroll restore is cancelled as well.
    if (answer.at(2).intValue() != 0) {
        hideLoading();
        fileArray_.clear();
        popFileListViewController(false);
        isLastRowVolidate_ = false;
        return;
    }
    // The answer's address, as the module names the host.
    const Value address = answer.at(0);
    // The answer only says that the list is ready. The content is pulled from the module in two
    // steps: first the pairs of content id and name, then the information for each id.
    const Value pairs = cv_protoCallGet(Selector("getShareHostFileListNameAndCID:"), address);
    fileArray_.clear();
    for (size_t i = 0; i < pairs.count(); ++i) {
        const Value pair = pairs.at(i);
        const std::string cid = pair.at(0).stringValue(), name = pair.at(1).stringValue();
        const Value info =
            cv_protoCallGet(Selector("getShareHostFileInfo:"), Value(platform::Array{address, Value(cid)}));
        // A file without information is left out, so fileArray_ can be shorter than pairs, and a
        // position in one is not a position in the other.
        if (info.isNil()) continue;
        auto file = std::make_shared<ShareFileData>();
        file->fileCID = cid;
        file->fileName = name;
        file->filePath = info.at(0).stringValue();
        file->sizeNumber = static_cast<uint64_t>(info.at(2).intValue());
        file->statusNumber = static_cast<int32_t>(info.at(3).intValue());
        fileArray_.push_back(std::move(file));
    }
    // Loads the view before gridView_ is tested, because an answer may arrive before the page has
    // been shown.
    view();
    if (gridView_) gridView_->reloadData();
    // Every successful list counts as a page view, including one that follows a refresh.
    ReportManager::sharedInstance()->reportPV(kShareFileListPageType, shareFileListIds(), Value());
    // Sends the number of files actually listed, not the number of pairs the module returned.
    upDateHostFileNumber(Value(platform::Array{address, Value(static_cast<int64_t>(fileArray_.size()))}));
    // Runs after reloadData because the check needs the new content height. With a saved y of 600
    // and a grid 500 high, content of 1000 is less than 1100, so the grid goes to the top; content
    // of 1200 brings the saved offset back. The flag is then cleared, so one request restores the
    // position once.
    if (isLastRowVolidate_ && gridView_) {
        if (gridView_->contentSize().height < lastContentOffsetBeforeLeave_.y + gridView_->frame().size.height)
            gridView_->setContentOffset({0, 0});
        else
            gridView_->setContentOffset(lastContentOffsetBeforeLeave_);
        isLastRowVolidate_ = false;
    }
    hideLoading();
}

void ShareFileListViewController::rspGotShareFilePoster(const Value &answer) {
    if (answer.isNil()) {
        CVLM_logUIDebug(kShareFileListLogModule, "rspGotShareFilePoster: no answer");
        return;
    }
    const std::string cid = answer.at(1).stringValue();
    // Looks the file up by content id, since the list may have been rebuilt after the poster was
    // requested. An id that is no longer listed matches nothing and the answer is dropped.
    for (size_t i = 0; i < fileArray_.size(); ++i) {
        if (fileArray_[i]->fileCID != cid) continue;
        // Item 3 is the status. On failure isRequestedPoster stays set, so the cell keeps the
        // default picture and does not ask again each time it is drawn; a rebuilt list starts with
        // fresh records and asks anew.
        if (answer.at(3).intValue() == 0) {
            fileArray_[i]->posterPath = answer.at(2).stringValue();
            fileArray_[i]->isRequestedPoster = false;
            // Turns the array position back into a grid position, the reverse of row * kColumns +
            // column. If kColumns were 3, index 7 would be row 2, column 1. Only that cell is
            // redrawn.
            if (gridView_)
                gridView_->reloadCellForRow_columns(static_cast<int64_t>(i) / kColumns,
                                                    static_cast<int64_t>(i) % kColumns);
        }
        return;
    }
}

// Takes down the "task added" panel when the app enters state 3. The flag keeps it from dismissing
// a form sheet that this page did not mark as its own.
void ShareFileListViewController::onAppStateChanged(const Value &state) {
    if (state.intValue() != 3 || !isDownloadModalShowed_) return;
    if (auto ui = shareFileListUILayer()) ui->dismissModalFormSheetAnimated(false);
    isDownloadModalShowed_ = false;
}

// ---- delegate ---------------------------------------------------------------------------------------

void ShareFileListViewController::upDateHostFileNumber(const Value &addressAndCount) {
    // The delegate is held weakly and as a plain object, so a delegate that is gone or does not
    // implement the protocol makes the call do nothing.
    if (auto d = std::dynamic_pointer_cast<ShareFileListViewControllerDelegate>(delegate_.lock()))
        d->upDateHostFileNumber(addressAndCount);
}

void ShareFileListViewController::popFileListViewController(bool animated) {
    if (auto d = std::dynamic_pointer_cast<ShareFileListViewControllerDelegate>(delegate_.lock()))
        d->popFileListViewController(animated);
}

// ---- grid ----------------------------------------------------------------------------------------------

std::string ShareFileListViewController::sizeText(uint64_t bytes) {
    const float megabytes = static_cast<float>(bytes) / 1048576.0f;
    char text[64];
    if (megabytes <= 1000.0f) std::snprintf(text, sizeof text, "%.2fMB", static_cast<double>(megabytes));
    else std::snprintf(text, sizeof text, "%.2fGB", static_cast<double>(megabytes / 1024.0f));
    return text;
}

int64_t ShareFileListViewController::numberCellsInGridView(platform::TableView &) {
    return static_cast<int64_t>(fileArray_.size());
}

// Fills a new or reused cell from fileArray_. A reused cell still shows its former file, so each
// visible property that depends on the file has to be set on every pass, in both directions.
platform::ViewPtr ShareFileListViewController::gridView_cellForRow_columns_reused(platform::TableView &, int64_t row,
                                                                                  int64_t column,
                                                                                  const platform::ViewPtr &reused) {
    const auto me = self();
    platform::ViewPtr cell = reused;
    if (!cell) {
        cell = viewWithNib("ShareFileListCell", me);
        // Without the layout the grid still gets a view, a blank one of 159 by 199, and not null.
        if (!cell) return std::make_shared<platform::View>(platform::Rect{0, 0, 159, 199});
        // Targets are added only when the cell is created; a reused cell already has them.
        if (auto button = std::dynamic_pointer_cast<platform::Button>(cell->viewWithTag(kShareFileDownloadTag))) {
            button->addTarget(me, Selector("downloadButtonClicked:"), platform::kControlEventTouchUpInside);
            button->setExclusiveTouch(true);
        }
        if (auto control = std::dynamic_pointer_cast<platform::Control>(cell->viewWithTag(kShareFileTitleControlTag)))
            control->addTarget(me, Selector("showFullMovieTitle:"), platform::kControlEventTouchUpInside);
    }
    const int64_t index = row * kColumns + column;
    auto poster = std::dynamic_pointer_cast<platform::ImageView>(cell->viewWithTag(kShareFilePosterTag));
    auto status = std::dynamic_pointer_cast<platform::Label>(cell->viewWithTag(kShareFileStatusTag));
    auto name = std::dynamic_pointer_cast<platform::Label>(cell->viewWithTag(kShareFileNameTag));
    auto size = std::dynamic_pointer_cast<platform::Label>(cell->viewWithTag(kShareFileSizeTag));
    auto button = std::dynamic_pointer_cast<platform::Button>(cell->viewWithTag(kShareFileDownloadTag));
    auto control = std::dynamic_pointer_cast<platform::Control>(cell->viewWithTag(kShareFileTitleControlTag));
    platform::ViewPtr marker = cell->viewWithTag(kShareFileMarkerTag);
    // A slot past the last file, such as the rest of a partly filled row, gets a hidden cell. The
    // setHidden(false) below is needed because such a cell may be reused for a real file.
    if (index < 0 || index >= static_cast<int64_t>(fileArray_.size())) {
        cell->setHidden(true);
        return cell;
    }
    cell->setHidden(false);
    const std::shared_ptr<ShareFileData> &file = fileArray_[static_cast<size_t>(index)];
    if (poster) {
        platform::ImagePtr picture;
        if (file->posterPath) picture = platform::Image::withContentsOfFile(*file->posterPath);
        // Falls back to the default picture both when no poster has arrived and when the file at
        // posterPath cannot be read as an image.
        poster->setImage(picture ? picture : defaultPosterImage_);
    }
    // Posters are requested lazily, when a cell is first drawn. The flag stops further draws from
    // sending the request again while the first is outstanding.
    if (!file->posterPath && !file->isRequestedPoster) {
        cv_protoCallReq(Selector("reqDownloadShareHostFilePicture:"),
                        Value(platform::Array{Value(hostIp_), Value(file->fileCID)}));
        file->isRequestedPoster = true;
    }
    // The title carries the index to downloadButtonClicked, which reads it back as a number.
    // Changing this text to a caption would break downloads.
    if (button) button->setTitle(std::to_string(index), platform::kControlStateNormal);
    // The "已创建" label and the download button exclude each other: status 0 or 2 shows the button,
    // any other value shows the label.
    const bool created = file->statusNumber != 0 && file->statusNumber != 2;
    if (status) {
        status->setText("已创建");
        status->setTextColor(shareFileCreatedColor());
        status->setHidden(!created);
    }
    if (button) button->setHidden(created);
    if (name) {
        name->setText(file->fileName);
        const platform::Size oneLine = platform::measureText(file->fileName, name->font());
        // Compares the name's width on one line with twice the label's width. For a label 140
        // wide, a name of 300 counts as too long and gets the marker and a working title control;
        // one of 280 does not.
        const bool longer = oneLine.width > 2 * name->frame().size.width;
        if (marker) marker->setHidden(!longer);
        if (control) control->setEnabled(longer);
    }
    if (size) {
        size->setText(sizeText(file->sizeNumber));
        setTop(*size, kShareFileLabelsY);
    }
    if (status) setTop(*status, kShareFileLabelsY);
    return cell;
}

void ShareFileListViewController::gridView_didSelectCellAtRow_column(platform::TableView &, int64_t row, int64_t column) {
    currentSeletedIndex_ = static_cast<int32_t>(row * kColumns + column);
    beginToPlayFileAtIndex(currentSeletedIndex_);
}

void ShareFileListViewController::rememberOffset() {
    if (!gridView_) return;
    lastContentOffsetBeforeLeave_ = gridView_->contentOffset();
    // While the grid is pulled down past its top the offset is negative; the top is stored
    // instead, so a later restore does not leave a gap.
    if (lastContentOffsetBeforeLeave_.y < 0) lastContentOffsetBeforeLeave_ = {0, 0};
}

void ShareFileListViewController::gridViewDidEndDecelerating(platform::TableView &) { rememberOffset(); }

// Saved whether or not the grid goes on decelerating; if it does, the end of that movement
// overwrites the value.
void ShareFileListViewController::gridViewDidEndDragging_willDecelerate(platform::TableView &, bool) { rememberOffset(); }

// ---- play and download ------------------------------------------------------------------------------

void ShareFileListViewController::beginToPlayFileAtIndex(int64_t index) {
    // Also stops a tap on a slot that holds no file.
    if (index < 0 || index >= static_cast<int64_t>(fileArray_.size())) return;
    // Copies the shared pointer and not a reference into the array, so the record survives if a
    // call below leads to the list being replaced.
    const std::shared_ptr<ShareFileData> file = fileArray_[static_cast<size_t>(index)];
    const Value address = cv_protoCallGet(Selector("playShareHostFile:"),
                                          Value(platform::Array{Value(hostIp_), Value(file->fileCID)}));
    // No address (nil, or the empty text of a host or file the module no
    // longer knows): nothing to play.
    if (!address.isString() || address.stringValue().empty()) return;
    hideLoading();
    auto d = AppDelegate::shared();
    if (auto player = d ? d->objPlayerLayer() : nullptr)
        player->playVideo(Value(platform::Array{Value(3), address, Value(file->fileName), Value(file->fileCID)}), nullptr);
    // Reached only when the module returned an address, so failed attempts are not counted as
    // clicks.
    ReportManager::sharedInstance()->reportClick(kShareFileListPageType, shareFileListIds(), Value(0),
                                                 Value("poster_image"));
}

// Checks the network, the index and the free space in that order, and asks the module for a task
// only when all three pass. An early return shows at most a message and reports no click; once the
// module has been asked, the click is reported whatever the result.
void ShareFileListViewController::downloadButtonClicked(const Value &sender) {
    auto d = AppDelegate::shared();
    auto assist = d ? d->objAssistLayer() : nullptr;
    if (!assist || assist->getNetworkStatus() == 0) {
        CVCommonKits::MessageBox(std::string("请检查网络并重试"), std::string("无法连接到服务器"));
        return;
    }
    auto button = sender.objectAs<platform::Button>();
    if (!button) return;
    const int32_t index = platform::intValue(button->titleForState(platform::kControlStateNormal));
    // A title that names no listed file (the list changed under the cell).
    if (index < 0 || index >= static_cast<int32_t>(fileArray_.size())) return;
    const std::shared_ptr<ShareFileData> file = fileArray_[static_cast<size_t>(index)];
    const Value free = cv_protoCallGet(Selector("getRemainSpaceSize:"), Value());
    // Compared as unsigned 64-bit byte counts, so files over 4 GB are handled. A file exactly as
    // large as the free space is let through.
    if (file->sizeNumber > static_cast<uint64_t>(free.intValue())) {
        CVCommonKits::MessageBox(std::string("剩余空间不足！"));
        return;
    }
    const Value result = cv_protoCallGet(Selector("getDownloadShareHostFile:"),
                                         Value(platform::Array{Value(hostIp_), Value(file->fileCID), Value(file->fileName)}));
    if (result.isNil()) {
        CVCommonKits::MessageBox(std::string("下载任务添加失败！"));
    } else {
        // Item 2 of the result is the code. A code with no branch below shows no message.
        const int64_t code = result.at(2).intValue();
        if (code == kShareFileNameTooLong) {
            CVCommonKits::MessageBox(std::string("文件名过长，下载任务添加失败！"));
        } else if (code == 0) {
            if (!LMPopPanalUtility::isNeedToShowDownloadSuccessPopPanal()) {
                LMPopPanalController::defautPopPanalWithMessage("添加任务成功！", view());
                // Lets onAppStateChanged know that there is a panel to dismiss; the panel
                // callbacks clear the flag again.
                isDownloadModalShowed_ = true;
            } else {
                LMPopPanalController::showNetAdvicePopPanalWithDelegate(shared_from_this());
            }
            // Swaps the download button for the "已创建" label without fetching the list again.
            updateDataItemDownloadStatusWithCID(file->fileCID);
        } else if (code == kShareFileTaskExists) {
            CVCommonKits::MessageBox(std::string("任务已经存在"));
        }
    }
    ReportManager::sharedInstance()->reportClick(kShareFileListPageType, shareFileListIds(), Value(0),
                                                 Value("download_button"));
}

void ShareFileListViewController::updateDataItemDownloadStatusWithCID(const std::string &cid) {
    auto d = AppDelegate::shared();
    // While a video is playing, neither the records nor the grid are touched, so the file keeps
    // its former status here.
    if (auto player = d ? d->objPlayerLayer() : nullptr)
        if (player->isPlaying()) return;
    // No early exit: if the host lists the same content id twice, both entries are marked.
    for (const auto &file : fileArray_)
        if (file->fileCID == cid) file->statusNumber = 1;
    if (gridView_) gridView_->reloadData();
}

// Once the user has closed the panel, the flag must drop, or a later state change would dismiss
// whatever form sheet is then open.
void ShareFileListViewController::lmPopPanalCtrl_clickedButtonAtIndex(LMPopPanalController &, int64_t) {
    isDownloadModalShowed_ = false;
}

void ShareFileListViewController::lmPopPanalcancelButtonClick(LMPopPanalController &) { isDownloadModalShowed_ = false; }

// ---- buttons ------------------------------------------------------------------------------------------

void ShareFileListViewController::showFullMovieTitle(const Value &sender) {
    auto control = sender.objectAs<platform::View>();
    if (!control || !gridView_) return;
    // Closes the previous long title first, because replacing the pointer below would lose the
    // means to dismiss it.
    if (longTextViewController_ && longTextViewController_->hasShowed())
        longTextViewController_->dismissLongTextViewController();
    longTextViewController_ = std::make_shared<LongTextViewController>();
    // The search starts at the control and goes down, so the name label has to sit inside the
    // title control in the cell layout.
    auto name = std::dynamic_pointer_cast<platform::Label>(control->viewWithTag(kShareFileNameTag));
    if (!name) return;
    longTextViewController_->setTitle(name->text());
    longTextViewController_->showView_targetView(gridView_, name);
}

void ShareFileListViewController::computerListButtonClicked() {
    // Holds the page through the pop, after which the click is still reported.
    const auto keep = self();
    fileArray_.clear();
    hideLoading();
    popFileListViewController(true);
    ReportManager::sharedInstance()->reportClick(kShareFileListPageType, shareFileListIds(), Value(0),
                                                 Value("back_button"));
}

void ShareFileListViewController::helpButtonClicked(const Value &) {
    auto help = HelpViewController::initWithNibName("HelpViewController");
    help->setFileName("help_share.html");
    if (auto ui = shareFileListUILayer()) ui->presentFullScreenModalViewWith(help, true);
}

void ShareFileListViewController::cancelButtonClicked(const Value &) {
    // With no view loaded there is nothing to remove, and asking for view() would load it
    // needlessly.
    if (!isViewLoaded()) return;
    for (int64_t tag : {1000, 1001})
        if (platform::ViewPtr v = view()->viewWithTag(tag)) v->removeFromSuperview();
}

void ShareFileListViewController::headerTapped(const Value &) {
    // Forgets the saved position too; otherwise a list arriving next could bring back the place
    // the user has just left.
    lastContentOffsetBeforeLeave_ = {0, 0};
    if (gridView_) cv_scrollToTopAnimated(gridView_.get(), true);
}

// ---- pull to refresh --------------------------------------------------------------------------------

void ShareFileListViewController::gridView_refreshStateDidChangedOnHeader(CVRefreshGridView &grid, int64_t state) {
    refreshStateDidChangedOnHeader_state(grid.refreshHeader(), state);
}

// Draws the header for the grid's pull state: 0 at rest, 1 pulled far enough to refresh on
// release, 2 refreshing. Only state 2 starts any work.
void ShareFileListViewController::refreshStateDidChangedOnHeader_state(const platform::ViewPtr &header, int64_t state) {
    if (!header) return;
    auto label = std::dynamic_pointer_cast<platform::Label>(header->viewWithTag(kShareFileZoneLabelTag));
    platform::ViewPtr arrow = header->viewWithTag(kShareFileZoneArrowTag);
    auto indicator = std::dynamic_pointer_cast<platform::ActivityIndicatorView>(header->viewWithTag(kShareFileZoneIndicatorTag));
    if (state == 0) {
        if (label) {
            label->setText("下拉进行刷新");
            label->setHidden(false);
        }
        if (arrow) {
            arrow->setHidden(false);
            // Turns the arrow back from the half turn that state 1 gives it.
            platform::View::animateWithDuration(0.2, [arrow] { arrow->setTransform(platform::AffineTransform::identity()); });
        }
        if (indicator) {
            indicator->stopAnimating();
            indicator->setHidden(true);
        }
    } else if (state == 1) {
        if (label) {
            label->setText("释放开始刷新");
            label->setHidden(false);
        }
        if (arrow)
            platform::View::animateWithDuration(0.2, [arrow] { arrow->setTransform(platform::AffineTransform::rotation(M_PI)); });
    } else if (state == 2) {
        if (label) {
            label->setText("正在刷新");
            // The text is set but hidden along with the arrow and indicator, as clearGrid puts up
            // the page's own loading view.
            label->setHidden(true);
        }
        if (arrow) arrow->setHidden(true);
        if (indicator) indicator->setHidden(true);
        // The header is closed by this timer and not by the host's answer, so a host that never
        // replies cannot hold it open.
        platform::performAfterDelay(shared_from_this(), Selector("stopLoading"), Value(), kStopLoadingDelay);
        clearGrid();
        // Like checkHostFirst, a pull asks for a connection and not for the list itself; the grid
        // stays empty until a list answer comes.
        cv_protoCallRsp(Selector("reqConnectToShareHost:"), Value(platform::Array{Value(hostIp_), Value(hostPassword_)}));
    }
}

// Bound by name in the constructor because the delayed call finds it by selector. The grid may
// have been unloaded during the delay, hence the test.
void ShareFileListViewController::stopLoading() {
    if (!gridView_) return;
    gridView_->setRefreshOnHeader(false);
    gridView_->setRefreshOnFooter(false);
    if (auto header = gridView_->refreshHeader()) header->setHidden(true);
}

// ---- the title toast ------------------------------------------------------------------------------

void ShareFileListViewController::tapTitleToShowToast(const Value &sender) {
    auto recogniser = sender.objectAs<platform::GestureRecognizer>();
    // A recogniser can report several states for one gesture; acting only on the ended state shows
    // the toast once.
    if (!recogniser || recogniser->state() != platform::GestureState::Ended) return;
    // The cell holding the gesture's view: the grid's cells are the views
    // whose superview is a grid row's content.
    platform::ViewPtr v = recogniser->view();
    while (v && !v->viewWithTag(kShareFileMarkerTag)) v = v->superview();
    if (v) showTitleToast(v->viewWithTag(kShareFileMarkerTag));
}

void ShareFileListViewController::showTitleToast(const platform::ViewPtr &view) {
    if (!view || !gridView_) return;
    // Climbs from the marker to the nearest ancestor that also contains the name label, so the
    // text comes from the same cell.
    platform::ViewPtr cell = view->superview();
    while (cell && !cell->viewWithTag(kShareFileNameTag)) cell = cell->superview();
    auto name = cell ? std::dynamic_pointer_cast<platform::Label>(cell->viewWithTag(kShareFileNameTag)) : nullptr;
    // Built on first use and then kept; later calls change only its text and position.
    if (!toastView_) {
        toastView_ = std::make_shared<CVToast>();
        toastView_->setDuration(2.0);
        toastView_->setPreferredSize({200, 44});
        toastView_->setTextInsets({10, 10, 17, 10});
        toastView_->setImage(cv_imageNamed("detail_toast_bg"));
    }
    toastView_->setText(name ? name->text() : std::string());
    // Must come before the position is worked out, which uses the toast's width and height for
    // this text.
    toastView_->layoutText();
    const platform::Rect f = view->frame();
    // Puts three quarters of the toast left of the marker's centre and its bottom edge 30 above
    // the marker. For a toast of 200 by 44 and a marker centred at x 150 with its top at 163, the
    // result is x 0, y 89.
    platform::Point p{f.origin.x + f.size.width / 2 - 0.75f * width(*toastView_), f.origin.y - height(*toastView_) - 30};
    // The marker's frame is relative to its superview, while the toast is placed in the grid's
    // coordinates.
    if (auto parent = view->superview()) p = parent->convertPointTo(p, gridView_.get());
    const platform::Point offset = gridView_->contentOffset();
    const platform::CGFloat gridWidth = gridView_->frame().size.width;
    // Keeps the toast within the visible width, measured from the scroll offset. The right edge is
    // checked last, so it wins if the toast is wider than the grid.
    if (p.x < offset.x) p.x = offset.x;
    if (p.x + width(*toastView_) > offset.x + gridWidth) p.x = offset.x + gridWidth - width(*toastView_);
    toastView_->showAbove(gridView_, p);
}
