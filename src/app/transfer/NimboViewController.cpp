/*
 * Shows the member's cloud tasks as a poster grid and switches between login form, not-VIP notice,
 * empty page and list. Tab notifications and login answers choose the mode; list, poster, address
 * and download answers arrive later through handlers registered in viewDidLoad. Play and download
 * share one address request, and requestType_ tells its answer which was meant.
 * responseIsValidate_ makes the page ignore answers while a BitTorrent page is on top. The
 * nimbo_page functions hold the cell, poster, size and message logic and keep no page state, so
 * both pages can use them.
 */
#include "app/transfer/NimboViewController.h"

#include <algorithm>
#include <cstdio>

#include "app/account/ChannelLoginViewController.h"
#include "app/account/HelpViewController.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/AppViewController.h"
#include "app/shell/AssistLayer.h"
#include "app/shell/LMPopPanalUtility.h"
#include "app/shell/PlayerLayer.h"
#include "app/shell/UILayer.h"
#include "app/transfer/NimboBTFileListViewController.h"
#include "framework/CV/CVProtoCenter.h"
#include "framework/CVCommonKits/CVCommonKits.h"
#include "framework/CVLMCommon/CVLMLog.h"
#include "logic/ReportManager.h"
#include "platform/foundation/perform.h"
#include "platform/foundation/strings.h"
#include "platform/gfx/text.h"
#include "platform/media/os_services.h"
#include "platform/ui/application.h"
#include "platform/ui/control.h"
#include "platform/ui/label.h"
#include "platform/ui/navigation_controller.h"
#include "widgets/LongTextViewController.h"
#include "widgets/UIImage+CVUI.h"
#include "widgets/UIView+CVUI.h"
#include "widgets/UIView+x.h"
#include "widgets/UIViewController+CVUI.h"

PLATFORM_DEFINE_CLASS(NimboViewController, MyCenterCommonViewController)

using platform::Selector;
using platform::Value;

namespace {

constexpr int kNimboCloudLogModule = 16;
constexpr int64_t kNimboPosterTag = 200, kNimboTitleTag = 202, kNimboSizeTag = 203, kNimboDownloadTag = 204, kNimboFileMarkTag = 205,
                  kNimboTitleButtonTag = 206, kNimboMoreMarkTag = 207, kNimboFileMark2Tag = 208, kNimboVipButtonTag = 401;
constexpr platform::CGFloat kNimboBelowTopBar = 54.0;
// One list serves both regHandle and discassHandle, so a name added here is registered and
// unregistered alike.
const char *const kNimboAnswers[] = {"rspRequestNimboTaskList:", "rspGetNimboFilePoster:", "rspReqNimboUrl:",
                                     "rspLoginResult:",          "rspReqNimboDownloadFile:", "onNetworkChanged:"};

Value nimboFileListIds() { return Value(platform::Array{Value("nimbo_file_list")}); }

std::shared_ptr<UILayer> nimboUILayer() {
    auto d = AppDelegate::shared();
    return d ? d->objUILayer() : nullptr;
}

std::shared_ptr<AppViewController> nimboRootController() {
    auto ui = nimboUILayer();
    return ui ? ui->ctrlApp() : nullptr;
}

// The module answers with an array whose first slot is non-zero when a member is logged in.
bool nimboIsLogined() { return cv_protoCallGet(Selector("isLogined:")).at(0).intValue() != 0; }

} // namespace

// ---- shared with the BitTorrent file list page ----------------------------------------------------

namespace nimbo_page {

// Divides by 1048576 for megabytes, and by a further 1000 for gigabytes once the value is above
// 1000. So 5242880 bytes give "5.00MB" and 1572864000 bytes, 1500 megabytes, give "1.50GB";
// exactly 1000 megabytes still reads "1000.00MB".
std::string sizeText(uint64_t bytes) {
    const float megabytes = static_cast<float>(bytes) / 1048576.0f;
    char text[64];
    if (megabytes > 1000.0f) std::snprintf(text, sizeof text, "%.2fGB", static_cast<double>(megabytes / 1000.0f));
    else std::snprintf(text, sizeof text, "%.2fMB", static_cast<double>(megabytes));
    return text;
}

// Returns 0 when the app delegate or the assist layer is missing, which the callers treat as not
// connected.
int networkStatus() {
    auto d = AppDelegate::shared();
    auto assist = d ? d->objAssistLayer() : nullptr;
    return assist ? assist->getNetworkStatus() : 0;
}

std::string idText(uint64_t id) { return std::to_string(id); }

// Strips line ends from the tail only, so "a=1\r\n" becomes "a=1". A text of nothing but line ends
// becomes empty.
std::string playerCookie(const std::string &cookieLine) {
    std::string text = cookieLine;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

void logNilAnswer(const char *function, int line) {
    CVLM_logError(kNimboCloudLogModule, "error:the param is nil,File:%s,fuction:%s,line:%d", __FILE__, function, line);
}

// Hooks up the buttons when the cell is built, not when it is filled, so a reused cell does not
// gain a second target. The page must answer to both selectors. Returns null if the layout fails
// to load.
platform::ViewPtr makeCell(const platform::ObjectPtr &page) {
    platform::ViewPtr cell = viewWithNib("NimboCell", nullptr);
    if (!cell) return nullptr;
    if (auto button = std::dynamic_pointer_cast<platform::Button>(cell->viewWithTag(kNimboDownloadTag))) {
        button->addTarget(page, Selector("downloadButtonClicked:"), platform::kControlEventTouchUpInside);
        button->setExclusiveTouch(true);
    }
    if (auto control = std::dynamic_pointer_cast<platform::Control>(cell->viewWithTag(kNimboTitleButtonTag)))
        control->addTarget(page, Selector("showFullMovieTitle:"), platform::kControlEventTouchUpInside);
    return cell;
}

namespace {
// Compares the width of the name on one line with two label widths. With a label 150 wide, a name
// of 310 counts as longer and gets the "more" mark and an enabled title button; one of 300 does
// not. Both outcomes are set every time because the cell may have shown another name before.
void fillTitle(const platform::ViewPtr &cell, const std::string &name) {
    auto label = std::dynamic_pointer_cast<platform::Label>(cell->viewWithTag(kNimboTitleTag));
    auto control = std::dynamic_pointer_cast<platform::Control>(cell->viewWithTag(kNimboTitleButtonTag));
    platform::ViewPtr more = cell->viewWithTag(kNimboMoreMarkTag);
    if (!label) return;
    label->setText(name);
    const platform::Size oneLine = platform::measureText(name, label->font());
    const bool longer = std::min<platform::CGFloat>(oneLine.width, 9999.0) > 2 * label->frame().size.width;
    if (more) more->setHidden(!longer);
    if (control) control->setEnabled(longer);
}

// Picks one of three cases: load the picture that has arrived, ask for it once, or wait for one
// already asked for. The default poster stands in for the last two, and also when the stored file
// yields no image.
void fillPoster(const platform::ViewPtr &cell, NimboCellData &data, int64_t index) {
    auto poster = std::dynamic_pointer_cast<platform::ImageView>(cell->viewWithTag(kNimboPosterTag));
    platform::ImagePtr picture;
    if (data.thumbnailPath) {
        picture = platform::Image::withContentsOfFile(*data.thumbnailPath);
    } else if (!data.reqThumbnail) {
        // Set before the request so that scrolling the cell in and out does not ask again. The
        // mark lasts until the list is filled with new cell objects.
        data.reqThumbnail = true;
        // The cloud module takes [task id, position].
        cv_protoCallReq(Selector("reqNimboFilePicture:"),
                        Value(platform::Array{Value(static_cast<unsigned long long>(data.taskId)), Value(index)}));
    }
    // Set on every fill, or a reused cell would keep the poster of the file it showed before.
    if (poster) poster->setImage(picture ? picture : cv_imageNamed("nimbo_default_poster.jpg"));
}
} // namespace

// Makes each part visible again, because the same cell may last have shown a BitTorrent task,
// which hides the size, the mark and the download button.
void fillFileCell(const platform::ViewPtr &cell, NimboCellData &data, int64_t index) {
    fillTitle(cell, data.cellName);
    if (auto mark = cell->viewWithTag(kNimboFileMark2Tag)) mark->setHidden(false);
    if (auto size = std::dynamic_pointer_cast<platform::Label>(cell->viewWithTag(kNimboSizeTag))) {
        size->setHidden(false);
        size->setText(sizeText(data.sizeNumber));
    }
    fillPoster(cell, data, index);
    if (auto button = std::dynamic_pointer_cast<platform::Button>(cell->viewWithTag(kNimboDownloadTag))) {
        button->setHidden(false);
        // The button's title carries the cell's position: downloadButtonClicked parses it back to
        // find the file. Position 12 is stored as "12".
        button->setTitle(std::to_string(index), platform::kControlStateNormal);
    }
}

// Stores the picture path in the cell the answer names and returns its position for a redraw, or
// -1 if nothing changed. Slots used: 0 result, 2 position, 3 task id, 5 local path.
int64_t takePoster(const Value &answer, std::vector<std::shared_ptr<NimboCellData>> &cells) {
    if (answer.at(0).intValue() != 0) {
        CVLM_logUIDebug(kNimboCloudLogModule, "rspGetNimboFilePoster: result %lld", answer.at(0).intValue());
        return -1;
    }
    const int64_t index = answer.at(2).intValue();
    // The list may have shrunk since the request: position 7 in a list of 5 cells is dropped.
    if (index < 0 || index >= static_cast<int64_t>(cells.size())) return -1;
    NimboCellData &cell = *cells[static_cast<size_t>(index)];
    const Value id = answer.at(3);
    const std::string idString = id.isString() ? id.stringValue() : idText(static_cast<uint64_t>(id.intValue()));
    // A position that is in range may belong to another file after a refresh, so the task id must
    // match as well. It is compared as decimal text because the answer may carry it as a string or
    // as a number.
    if (idString != idText(cell.taskId)) return -1;
    cell.thumbnailPath = answer.at(5).stringValue();
    return index;
}

// Accepts three shapes: nil or an empty array gives kResultNoAnswer, a filled array gives its
// first slot, and a bare value is read as the code itself.
int64_t downloadResultOf(const Value &answer) {
    if (answer.isNil()) return kResultNoAnswer;
    if (answer.isArray()) return answer.count() > 0 ? answer.at(0).intValue() : kResultNoAnswer;
    return answer.intValue();
}

// Returns true for code 0 only. Success shows either the advice panel, whose buttons report to
// panelDelegate, or a short message over the view, which is skipped when the view is null. Codes
// with no case of their own show nothing.
bool showDownloadResult(int64_t code, const platform::ObjectPtr &panelDelegate, const platform::ViewPtr &view) {
    switch (code) {
    case 0:
        if (LMPopPanalUtility::isNeedToShowDownloadSuccessPopPanal())
            LMPopPanalController::showNetAdvicePopPanalWithDelegate(panelDelegate);
        else if (view)
            LMPopPanalController::defautPopPanalWithMessage("添加任务成功！", view);
        return true;
    case kResultNoAnswer:
        CVCommonKits::MessageBox(std::string("下载任务添加失败！"));
        break;
    case kResultNameTooLong:
        CVCommonKits::MessageBox(std::string("文件名过长，下载任务添加失败！"));
        break;
    case kResultTaskExists:
        CVCommonKits::MessageBox(std::string("任务已经存在"));
        break;
    default:
        break;
    }
    return false;
}

// Replaces the page's bubble: an open one is dismissed before its pointer is dropped, then the new
// one is anchored to the title label. The bubble is passed by reference so that the page goes on
// owning it after the call.
void showLongTitle(std::shared_ptr<LongTextViewController> &bubble, const Value &sender,
                   const std::shared_ptr<CVRefreshGridView> &grid) {
    auto control = sender.objectAs<platform::View>();
    if (!control || !grid) return;
    if (bubble && bubble->hasShowed()) bubble->dismissLongTextViewController();
    bubble.reset();
    auto label = std::dynamic_pointer_cast<platform::Label>(control->viewWithTag(kNimboTitleTag));
    // viewWithTag searches downwards, so when the label is not inside the tapped control it is
    // looked for from the control's parent.
    if (!label && control->superview()) label = std::dynamic_pointer_cast<platform::Label>(control->superview()->viewWithTag(kNimboTitleTag));
    if (!label) return;
    bubble = std::make_shared<LongTextViewController>();
    bubble->setTitle(label->text());
    bubble->showView_targetView(grid, label);
}

// Goes to the top when the stored position would run past the end of the content. With a content
// height of 1000 and a frame of 700, a stored y of 400 needs 1100 and is dropped, while 300 needs
// exactly 1000 and is kept.
void restoreOffset(CVRefreshGridView &grid, platform::Point stored) {
    if (grid.contentSize().height < stored.y + grid.frame().size.height) grid.setContentOffset({0, 0});
    else grid.setContentOffset(stored);
}

platform::Point offsetToStore(const CVRefreshGridView &grid) {
    const platform::Point offset = grid.contentOffset();
    // A negative y means the grid is pulled below its top; storing it would bring the list back in
    // that pulled position.
    return offset.y < 0 ? platform::Point{0, 0} : offset;
}

} // namespace nimbo_page

// ---- creation ------------------------------------------------------------------------------------------

void NimboViewController::registerNimboClasses() {
    // The factory goes through create(), since a bare constructor call would leave out the nib
    // setup and the three notification observers.
    platform::Class::registerClass(staticClass(), [] {
        return std::static_pointer_cast<platform::Object>(NimboViewController::create());
    });
}

NimboViewController::NimboViewController() : MyCenterCommonViewController(std::string("NimboViewController")) {
    static const bool once = [] {
        platform::Class &c = staticClass();
        c.add("rspRequestNimboTaskList:", &NimboViewController::rspRequestNimboTaskList);
        c.add("rspGetNimboFilePoster:", &NimboViewController::rspGetNimboFilePoster);
        c.add("rspReqNimboUrl:", &NimboViewController::rspReqNimboUrl);
        c.add("rspReqNimboDownloadFile:", &NimboViewController::rspReqNimboDownloadFile);
        c.add("onNetworkChanged:", &NimboViewController::onNetworkChanged);
        c.add("refreshTaskList", &NimboViewController::refreshTaskList);
        c.add("showFailedAlertView", &NimboViewController::showFailedAlertView);
        c.add("stopLoading", &NimboViewController::stopLoading);
        c.add("downloadButtonClicked:", &NimboViewController::downloadButtonClicked);
        c.add("showFullMovieTitle:", &NimboViewController::showFullMovieTitle);
        c.add("helpButtonClicked:", &NimboViewController::helpButtonClicked);
        c.add("httpButtonClicked:", &NimboViewController::httpButtonClicked);
        c.add("onLumoLogoButtonClick:", &NimboViewController::onLumoLogoButtonClick);
        c.add("onHeaderBarTapped:", &NimboViewController::onHeaderBarTapped);
        c.declareConformance("CVRefreshGridViewDelegate");
        for (const char *sel : {"gridView:didSelectCellAtRow:column:", "gridViewDidEndDecelerating:",
                                "gridViewDidEndDragging:willDecelerate:", "onNimboDoLogin",
                                "reAppearAfterUperViewControllerPoped", "refreshCurrentFileList"})
            c.declare(sel);
        c.outlet("gridView", &NimboViewController::gridView_);
        c.outlet("networkImageView", &NimboViewController::networkImageView_);
        c.outlet("headerTapArea", &NimboViewController::headerTapArea_);
        c.outlet("personCenterButton", &NimboViewController::personCenterButton_);
        return true;
    }();
    (void)once;
}

// The observers are added here and not in the constructor because a weak_ptr to the page exists
// only once a shared_ptr owns it. The callbacks hold that weak pointer, so the notification centre
// does not keep the page alive. The destructor needs the saved tokens to remove them.
std::shared_ptr<NimboViewController> NimboViewController::create() {
    auto page = std::make_shared<NimboViewController>();
    page->initWithNibName(std::string("NimboViewController"));
    std::weak_ptr<NimboViewController> weak = page;
    auto &centre = platform::NotificationCenter::defaultCenter();
    page->observerTokens_.push_back(centre.addObserver("ilmvwaian", nullptr, [weak](const platform::Notification &n) {
        if (auto p = weak.lock()) p->nimboViewWillAppearFromTab(n);
    }));
    page->observerTokens_.push_back(centre.addObserver("ilmddfan", nullptr, [weak](const platform::Notification &n) {
        if (auto p = weak.lock()) p->nimboViewWillDisAppearFromTab(n);
    }));
    page->observerTokens_.push_back(
        centre.addObserver("union_login_start", nullptr, [weak](const platform::Notification &n) {
            if (auto p = weak.lock()) p->handleUnionLoginNotification(n);
        }));
    return page;
}

NimboViewController::~NimboViewController() {
    // Ends every route by which a late call could reach the dead page: answer handlers, grid
    // callbacks, notification observers and delayed selectors.
    discassHandle();
    if (gridView_) {
        gridView_->setGridDataSource(nullptr);
        gridView_->setGridDelegate(nullptr);
    }
    for (int token : observerTokens_) platform::NotificationCenter::defaultCenter().removeObserver(token);
    platform::cancelPreviousPerformRequests(this);
}

std::shared_ptr<NimboViewController> NimboViewController::self() {
    // Works only while a shared_ptr owns the page, so it must not be called from the constructor
    // or the destructor.
    return std::static_pointer_cast<NimboViewController>(shared_from_this());
}

void NimboViewController::regHandle() {
    for (const char *sel : kNimboAnswers) cv_protoRegHandlerOf(shared_from_this(), Selector(sel));
}

// Passes the raw this pointer, unlike regHandle, because it runs in the destructor, where
// shared_from_this no longer works.
void NimboViewController::discassHandle() {
    for (const char *sel : kNimboAnswers) cv_protoUnregHandlerOf(this, Selector(sel));
}

// ---- the view ---------------------------------------------------------------------------------------------

void NimboViewController::viewDidLoad() {
    MyCenterCommonViewController::viewDidLoad();
    cv_loadLogicModule(14);
    cv_loadLogicModule(9);
    const auto me = self();
    if (gridView_) {
        gridView_->setGridDelegate(me);
        gridView_->setGridDataSource(me);
        gridView_->setRefreshFooterEnabled(false);
        gridView_->setRefreshHeaderEnabled(true);
        gridView_->setFrozenWhenRefreshing(true);
        if (platform::ViewPtr header = nimbo_refresh::makeHeader(me, "下拉进行刷新")) {
            gridView_->setRefreshHeader(header);
            gridView_->relayoutRefreshParts();
        }
    }
    if (headerTapArea_) addTapGestureRecognizer(*headerTapArea_, me, Selector("onHeaderBarTapped:"));
    // Registered last, when the grid and its head are set up, because the handlers touch both.
    regHandle();
}

void NimboViewController::viewDidUnload() {
    MyCenterCommonViewController::viewDidUnload();
    // Unhooks the grid before letting go of it. From here the outlets are null until the view
    // loads again, which is why the other methods test them before use.
    if (gridView_) {
        gridView_->setGridDataSource(nullptr);
        gridView_->setGridDelegate(nullptr);
    }
    gridView_.reset();
    networkImageView_.reset();
    headerTapArea_.reset();
}

void NimboViewController::viewWillAppear(bool animated) {
    MyCenterCommonViewController::viewWillAppear(animated);
    platform::AnalyticsService::beginLogPageView("PageNimbo");
}

void NimboViewController::viewWillDisappear(bool animated) {
    MyCenterCommonViewController::viewWillDisappear(animated);
    platform::AnalyticsService::endLogPageView("PageNimbo");
}

bool NimboViewController::shouldAutorotateToInterfaceOrientation(int orientation) const {
    return orientation == platform::InterfaceOrientationLandscapeLeft ||
           orientation == platform::InterfaceOrientationLandscapeRight;
}

// ---- modes, loading views -------------------------------------------------------------------------------

bool NimboViewController::isNotVipMode() const { return gridView_ && gridView_->tag() == kNotVipTag; }

void NimboViewController::leaveNotVipMode() {
    // Changes the mode without redrawing. The caller must see to a reload, as refreshTaskList
    // does, or the grid goes on showing the notice.
    if (gridView_ && gridView_->tag() == kNotVipTag) gridView_->setTag(kListTag);
}

void NimboViewController::setGridTouches(bool enabled) {
    if (gridView_) gridView_->setUserInteractionEnabled(enabled);
}

// Makes the page take answers again and forgets a pending play or download. An address answer that
// arrives with requestType_ at -1 does nothing.
void NimboViewController::setVolilate() {
    responseIsValidate_ = true;
    requestType_ = -1;
}

void NimboViewController::setInvolilate() { responseIsValidate_ = false; }

// The loading view sits on the app's root view, so other pages share it. Hiding works at any time,
// but showing is refused unless this page is visible, or it would cover another one.
void NimboViewController::showLoading(bool show) {
    auto root = nimboRootController();
    if (!root) return;
    if (!show) {
        cv_hideLoadingView(root->view().get());
        return;
    }
    if (!cv_isCurrentVisible(*this)) return;
    // With the page as target, a timeout comes back through activityIndicator_loadingTimeout.
    std::weak_ptr<CVActivityIndicatorDelegate> target = self();
    // The kit's indicator comes frozen; this one lets the page's buttons work.
    if (auto loading = cv_showLoadingViewWithTarget(root->view().get(), target, kLoadingTimeout)) loading->setFrozen(false);
}

// The blocking kind, used while a play address is fetched: it freezes the screen against further
// taps and has no target, so its timeout is not reported to this page.
void NimboViewController::showUnoperationLoading(bool show) {
    auto root = nimboRootController();
    if (!root) return;
    if (!show) {
        cv_hideLoadingView(root->view().get());
        return;
    }
    if (!cv_isCurrentVisible(*this)) return;
    if (auto loading = cv_showLoadingViewWithTarget(root->view().get(), {}, kLoadingTimeout)) loading->setFrozen(true);
}

void NimboViewController::hideLoadingUnlessCentreShown() {
    // While bShowedView() is true the shared loading view is left to whoever is using it.
    if (!bShowedView()) showLoading(false);
}

// The list requests switch the grid's touches off. If no answer comes, this timeout is what makes
// the grid usable again.
void NimboViewController::activityIndicator_loadingTimeout(CVActivityIndicatorView &, double) { setGridTouches(true); }

void NimboViewController::showNotVipView() {
    // Forces the view to load, since gridView_ is null before that and the mode could not be
    // stored in its tag.
    view();
    if (gridView_) {
        // The tag is the mode. It must be set before the reload, as the cell count, columns, gap
        // and size are all chosen from it.
        gridView_->setTag(kNotVipTag);
        gridView_->reloadData();
    }
    ReportManager::sharedInstance()->reportPV(nimbo_page::kPageType, Value(platform::Array{Value("nimbo_NotVIP")}),
                                              Value());
}

void NimboViewController::addLoginView() {
    view();
    if (nimbo_page::networkStatus() == 0 && networkImageView_) networkImageView_->setHidden(false);
    // An earlier form is taken off first, so repeated calls do not stack forms. A new one is built
    // each time instead of reusing the old.
    if (nimboLoginViewCtrl_) nimboLoginViewCtrl_->view()->removeFromSuperview();
    auto form = std::make_shared<NimboLoginViewController>(std::string("NimboLoginViewController"));
    form->registerForAnswers();
    form->delegate = self();
    platform::Rect frame = form->view()->frame();
    // Moves the form under the top bar: a frame starting at y 0 ends up at 54. rcRefOriginal below
    // must get this moved frame, not the one from the layout.
    frame.origin.y += kNimboBelowTopBar;
    form->view()->setFrame(frame);
    form->rcRefOriginal = frame;
    view()->addSubview(form->view());
    nimboLoginViewCtrl_ = form;
    if (personCenterButton_)
        personCenterButton_->setImage(cv_imageNamed("main_top_my_center"), platform::kControlStateNormal);
}

// Can be called with no form present; the button still changes to its logged-in picture.
void NimboViewController::removeLoginView() {
    if (nimboLoginViewCtrl_) {
        nimboLoginViewCtrl_->view()->removeFromSuperview();
        nimboLoginViewCtrl_.reset();
    }
    if (personCenterButton_)
        personCenterButton_->setImage(cv_imageNamed("main_top_my_center_clicked"), platform::kControlStateNormal);
}

void NimboViewController::reportFilelistPV() {
    ReportManager::sharedInstance()->reportPV(nimbo_page::kPageType, nimboFileListIds(), Value());
}

void NimboViewController::restoreScrollPosition() {
    if (gridView_) nimbo_page::restoreOffset(*gridView_, contentOffsetBeforePlay_);
}

// ---- the tab ------------------------------------------------------------------------------------------------

void NimboViewController::nimboViewWillAppearFromTab(const platform::Notification &n) {
    // Holds the page for the whole call, which swaps views and calls into other modules.
    const auto keep = self();
    view();
    auto nav = navigationController();
    // The notification goes to every observer, so the page reacts only when the sender is its own
    // navigation controller.
    if (!nav || n.object != std::static_pointer_cast<platform::Object>(nav)) return;
    if (networkImageView_) networkImageView_->setHidden(nimbo_page::networkStatus() != 0);
    if (nimboIsLogined()) {
        removeLoginView();
        reportFilelistPV();
        if (gridView_) gridView_->setHidden(false);
        // Coming back to the tab drops any play or download left pending and lets answers in
        // again.
        setVolilate();
        const Value member = cv_protoCallGet(Selector("getMemberInfo:"));
        // Slot 7 of the member info decides between list and notice; zero, or an answer that is no
        // array, leads to the notice.
        if (member.isArray() && member.at(7).intValue() != 0) {
            // A list already loaded is kept and only scrolled back to its stored place; the module
            // is asked again only when there are no ids.
            if (taskIdsArray_.empty()) {
                leaveNotVipMode();
                platform::performAfterDelay(shared_from_this(), Selector("refreshTaskList"), Value(), 0.1);
            } else {
                restoreScrollPosition();
            }
        } else {
            showNotVipView();
        }
        return;
    }
    if (personCenterButton_)
        personCenterButton_->setImage(cv_imageNamed("main_top_my_center"), platform::kControlStateNormal);
    addLoginView();
    // The grid is hidden under the login form. Both the logged-in branch above and a successful
    // login show it again.
    if (gridView_) gridView_->setHidden(true);
}

void NimboViewController::nimboViewWillDisAppearFromTab(const platform::Notification &n) {
    auto nav = navigationController();
    if (!nav || n.object != std::static_pointer_cast<platform::Object>(nav)) return;
    showLoading(false);
}

// ---- login ----------------------------------------------------------------------------------------------------

void NimboViewController::onNimboDoLogin() { showLoading(true); }

void NimboViewController::handleUnionLoginNotification(const platform::Notification &) {
    // The partner login can be started elsewhere in the app, so the loading view appears only if
    // this page is the one on screen.
    if (cv_isCurrentVisible(*this)) showLoading(true);
}

// Event 1 is a failed login and ends early, event 0 is a success and picks list or notice, and
// event 2 is passed on as a notification. Answers with fewer than three slots are ignored.
void NimboViewController::rspLoginResult(const Value &answer) {
    if (!answer.isArray() || answer.count() < 3) return;
    const auto keep = self();
    setVolilate();
    const int64_t event = answer.at(1).intValue();
    if (event == 1) {
        // On failure the login form stays in place, so the member can try again.
        hideLoadingUnlessCentreShown();
        if (cv_isCurrentVisible(*this)) ReportManager::sharedInstance()->reportAction(Value("user_login_failed"), Value("nimbo"));
        return;
    }
    if (event == 0) {
        const Value member = cv_protoCallGet(Selector("getMemberInfo:"));
        if (!member.isArray()) return;
        view();
        const int64_t vip = member.at(7).intValue();
        removeLoginView();
        reportFilelistPV();
        if (gridView_) gridView_->setHidden(false);
        if (vip == 0) {
            showNotVipView();
            hideLoadingUnlessCentreShown();
        } else {
            leaveNotVipMode();
            // Leaving the notice mode comes first: the reload inside refreshTaskList would
            // otherwise draw the notice once more.
            refreshTaskList();
        }
        if (cv_isCurrentVisible(*this))
            ReportManager::sharedInstance()->reportAction(
                Value("user_login_succ"),
                Value(platform::format("nimbo_logined_isvip_%d_beryltype_%d_username_%@",
                                       {Value(vip), member.at(12), member.at(1)})));
    } else if (event == 2) {
        platform::NotificationCenter::defaultCenter().post(
            kMyCenterLoginedNotification, nullptr,
            Value(platform::Dictionary{{kMyCenterLoginedState, Value(int64_t{2})}}));
    }
    // Event 1 has returned above, so this call cannot trigger the reset that setUserInfo makes for
    // the value 1.
    setUserInfo(Value(event));
}

void NimboViewController::setUserInfo(const Value &info) {
    MyCenterCommonViewController::setUserInfo(info);
    // Only the number 1 resets the page to its logged-out state; for other values the inherited
    // handling is all that happens.
    if (!info.isNumber() || info.intValue() != 1) return;
    const auto keep = self();
    view();
    // Both vectors are emptied before the reload, so that no file of the previous member stays on
    // the screen.
    cellsArray_.clear();
    taskIdsArray_.clear();
    if (gridView_) gridView_->reloadData();
    // Tests isViewLoaded first, because view() would load the empty page's view just to remove it.
    if (nimboNoFileViewController_ && nimboNoFileViewController_->isViewLoaded())
        nimboNoFileViewController_->view()->removeFromSuperview();
    addLoginView();
    if (gridView_) gridView_->setHidden(true);
    // Without this the next member's list would open at the previous member's scroll position.
    contentOffsetBeforePlay_ = {0, 0};
    showLoading(false);
}

void NimboViewController::onMemCenterBtnClick(const Value &sender) {
    // Closes the keyboard, which the login form may have open, before the member centre is shown.
    if (isViewLoaded()) view()->endEditing(true);
    MyCenterCommonViewController::onMemCenterBtnClick(sender);
}

// ---- the task list ------------------------------------------------------------------------------------------

void NimboViewController::refreshTaskList() {
    view();
    showLoading(true);
    // The cell count comes from taskIdsArray_, so clearing it empties the grid at once.
    // cellsArray_ keeps its old entries until the answer arrives.
    taskIdsArray_.clear();
    if (gridView_) gridView_->reloadData();
    // Blocks taps on the grid while the list is on its way; the answer or the loading timeout
    // allows them again.
    setGridTouches(false);
    cv_protoCallReq(Selector("reqNimboTaskList:"), Value());
}

// Called by the empty page when it is pulled. Its view is taken off now and comes back if the new
// list is empty too.
void NimboViewController::refreshCurrentFileList() {
    if (nimboNoFileViewController_ && nimboNoFileViewController_->isViewLoaded())
        nimboNoFileViewController_->view()->removeFromSuperview();
    setGridTouches(false);
    showLoading(true);
    cv_protoCallReq(Selector("reqNimboTaskList:"), Value());
}

void NimboViewController::rspRequestNimboTaskList(const Value &answer) {
    if (answer.isNil()) {
        nimbo_page::logNilAnswer(__func__, __LINE__);
        return;
    }
    const auto keep = self();
    view();
    // Done before the checks below, so that an answer that is then ignored still gives the grid
    // its touches back.
    setGridTouches(true);
    // The member may have logged out while the request was running; the list must not appear
    // behind the login form.
    if (!nimboIsLogined()) return;
    if (!responseIsValidate_) {
        showLoading(false);
        return;
    }
    // The two vectors are cleared and filled together, so position i means the same task in both.
    taskIdsArray_.clear();
    cellsArray_.clear();
    if (answer.at(0).intValue() == 0) {
        const Value ids = answer.at(2);
        for (size_t i = 0; i < ids.count(); ++i) {
            const uint64_t id = static_cast<uint64_t>(ids.at(i).intValue());
            taskIdsArray_.push_back(id);
            // The answer to the list holds ids only. Each task's name, type and size, slots 0 to
            // 2, are read with a direct call that returns its value at once.
            const Value info = cv_protoCallGet(Selector("getNimboTaskInfo:"), Value(static_cast<unsigned long long>(id)));
            auto cell = std::make_shared<NimboCellData>();
            cell->taskId = id;
            cell->cellName = info.at(0).isString() ? info.at(0).stringValue() : std::string();
            cell->cellType = static_cast<int>(info.at(1).intValue());
            cell->sizeNumber = static_cast<uint64_t>(info.at(2).intValue());
            cellsArray_.push_back(std::move(cell));
        }
        if (taskIdsArray_.empty()) {
            // The empty page is made at the first empty list and kept, so later empty lists only
            // put its view back.
            if (!nimboNoFileViewController_) {
                nimboNoFileViewController_ =
                    std::make_shared<NimboNoFileViewController>(std::string("NimboNoFileViewController"));
                nimboNoFileViewController_->delegate = self();
            }
            platform::ViewPtr cover = nimboNoFileViewController_->view();
            view()->addSubview(cover);
            platform::Rect frame = cover->frame();
            // Sets y to 54 outright instead of adding to it, so showing the same cover again does
            // not push it further down.
            frame.origin.y = kNimboBelowTopBar;
            cover->setFrame(frame);
            if (gridView_) gridView_->reloadData();
        } else {
            if (nimboNoFileViewController_ && nimboNoFileViewController_->isViewLoaded())
                nimboNoFileViewController_->view()->removeFromSuperview();
            if (gridView_) gridView_->reloadData();
            // After the reload, because restoreOffset checks the stored position against the
            // grid's content height.
            restoreScrollPosition();
        }
    } else {
        if (gridView_) gridView_->reloadData();
        // The message waits a second, and showFailedAlertView then checks that the page is still
        // visible and still has no ids. A refresh that succeeds meanwhile, or a change of tab,
        // suppresses it.
        platform::performAfterDelay(shared_from_this(), Selector("showFailedAlertView"), Value(), 1.0);
    }
    showLoading(false);
}

void NimboViewController::showFailedAlertView() {
    if (cv_isCurrentVisible(*this) && taskIdsArray_.empty()) CVCommonKits::MessageBox(std::string("拉取文件列表失败"));
}

std::shared_ptr<NimboCellData> NimboViewController::getCellDataItemFromTaskId(uint64_t taskId) const {
    // Returns the first cell whose id matches, or null if the list no longer holds the task.
    const std::string wanted = nimbo_page::idText(taskId);
    for (const auto &cell : cellsArray_)
        if (nimbo_page::idText(cell->taskId) == wanted) return cell;
    return nullptr;
}

// ---- cells ------------------------------------------------------------------------------------------------------

int64_t NimboViewController::numberCellsInGridView(platform::TableView &) {
    return isNotVipMode() ? 1 : static_cast<int64_t>(taskIdsArray_.size());
}

int64_t NimboViewController::numberColumnsOfRowInGridView(platform::TableView &) {
    return isNotVipMode() ? 1 : nimbo_page::kColumns;
}

platform::CGFloat NimboViewController::gapBetweenRowsInGridView(platform::TableView &) {
    return isNotVipMode() ? 1.0 : 20.0;
}

platform::Size NimboViewController::cellSizeInGridView(platform::TableView &) {
    return isNotVipMode() ? platform::Size{1024, 500} : platform::Size{159, 199};
}

platform::ViewPtr NimboViewController::gridView_cellForRow_columns_reused(platform::TableView &, int64_t row,
                                                                          int64_t column, const platform::ViewPtr &reused) {
    const auto me = self();
    if (isNotVipMode()) {
        // Loaded with the page as owner and built anew each time; a reused view is not considered
        // for the notice.
        platform::ViewPtr notice = viewWithNib("NimboNotVip", me);
        if (!notice) return std::make_shared<platform::View>(platform::Rect{0, 0, 1024, 500});
        // Marks the notice so that the check further down can recognise it when the grid offers it
        // for reuse as a poster cell.
        notice->setTag(kNotVipCellTag);
        if (auto button = std::dynamic_pointer_cast<platform::Button>(notice->viewWithTag(kNimboVipButtonTag)))
            button->addTarget(me, Selector("httpButtonClicked:"), platform::kControlEventTouchUpInside);
        else
            CVLM_logUIDebug(kNimboCloudLogModule, "NimboNotVip: no button 401");
        return notice;
    }
    responseIsValidate_ = true;
    platform::ViewPtr cell = reused;
    // A leftover notice has none of the poster cell's layout, so it is removed and a proper cell
    // is made in its place.
    if (cell && cell->tag() == kNotVipCellTag) {
        cell->removeFromSuperview();
        cell.reset();
    }
    if (!cell) cell = nimbo_page::makeCell(me);
    if (!cell) return std::make_shared<platform::View>(platform::Rect{0, 0, 159, 199});
    // Cells are numbered row by row: row 2, column 1 is position 2 * kColumns + 1. The poster
    // answer reverses this with a division and a remainder.
    const int64_t index = row * nimbo_page::kColumns + column;
    // The last row may have more columns than tasks left. Those places get a hidden cell, which
    // must be shown again when it is reused for a real task.
    if (index < 0 || index >= static_cast<int64_t>(cellsArray_.size())) {
        cell->setHidden(true);
        return cell;
    }
    cell->setHidden(false);
    NimboCellData &data = *cellsArray_[static_cast<size_t>(index)];
    // A BitTorrent task is a folder: it gets a fixed poster and no size or download button, and no
    // screenshot is requested for it.
    if (data.cellType == NimboCellData::kBtTaskType) {
        auto label = std::dynamic_pointer_cast<platform::Label>(cell->viewWithTag(kNimboTitleTag));
        if (label) label->setText(data.cellName);
        if (label) {
            const platform::Size oneLine = platform::measureText(data.cellName, label->font());
            const bool longer = std::min<platform::CGFloat>(oneLine.width, 9999.0) > 2 * label->frame().size.width;
            if (auto more = cell->viewWithTag(kNimboMoreMarkTag)) more->setHidden(!longer);
            if (auto control = std::dynamic_pointer_cast<platform::Control>(cell->viewWithTag(kNimboTitleButtonTag)))
                control->setEnabled(longer);
        }
        for (int64_t tag : {kNimboFileMark2Tag, kNimboFileMarkTag, kNimboSizeTag})
            if (auto v = cell->viewWithTag(tag)) v->setHidden(true);
        if (auto poster = std::dynamic_pointer_cast<platform::ImageView>(cell->viewWithTag(kNimboPosterTag)))
            poster->setImage(cv_imageNamed("nimbo_bt_poster.png"));
        if (auto button = std::dynamic_pointer_cast<platform::Button>(cell->viewWithTag(kNimboDownloadTag))) {
            button->setExclusiveTouch(true);
            button->setHidden(true);
        }
        return cell;
    }
    nimbo_page::fillFileCell(cell, data, index);
    // Not set by fillFileCell, so it is turned back on here in case the cell last showed a
    // BitTorrent task.
    if (auto mark = cell->viewWithTag(kNimboFileMarkTag)) mark->setHidden(false);
    return cell;
}

void NimboViewController::rspGetNimboFilePoster(const Value &answer) {
    if (answer.isNil()) {
        nimbo_page::logNilAnswer(__func__, __LINE__);
        return;
    }
    if (!responseIsValidate_) return;
    // The path is stored first and then only that one cell is redrawn, which picks the picture up
    // through fillPoster.
    const int64_t index = nimbo_page::takePoster(answer, cellsArray_);
    if (index >= 0 && gridView_)
        gridView_->reloadCellForRow_columns(index / nimbo_page::kColumns, index % nimbo_page::kColumns);
}

// ---- play and download ----------------------------------------------------------------------------------

void NimboViewController::gridView_didSelectCellAtRow_column(platform::TableView &, int64_t row, int64_t column) {
    if (isNotVipMode()) return;
    // While a title bubble is open, a tap on a cell does not start a film or open a folder.
    if (longTextViewController_ && longTextViewController_->hasShowed()) return;
    if (nimbo_page::networkStatus() == 0) {
        CVCommonKits::MessageBox(std::string("网络未连接！"), std::string("提示"));
        return;
    }
    const int64_t index = row * nimbo_page::kColumns + column;
    // Covers the hidden filler cells at the end of the last row, which have no task behind them.
    if (index < 0 || index >= static_cast<int64_t>(cellsArray_.size())) return;
    const std::shared_ptr<NimboCellData> data = cellsArray_[static_cast<size_t>(index)];
    if (data->cellType == NimboCellData::kBtTaskType) {
        auto page = NimboBTFileListViewController::create(std::string("NimboBTFileListViewController"));
        page->setFolderName(data->cellName);
        page->setTaskIdNumber(data->taskId);
        page->setDelegate(self());
        // From here this page ignores list, poster, address and download answers, so those meant
        // for the pushed page do not act on this one. reAppearAfterUperViewControllerPoped undoes
        // it.
        setInvolilate();
        if (auto nav = navigationController()) nav->pushViewController(page, true);
        return;
    }
    currentSelectedIndex_ = static_cast<int>(index);
    // Must come before requestType_ is set, because setVolilate puts it back to -1 and the address
    // answer would then be ignored.
    if (!responseIsValidate_) setVolilate();
    requestType_ = 0;
    showUnoperationLoading(true);
    cv_protoCallReq(Selector("reqNimboUrl:"), Value(static_cast<unsigned long long>(data->taskId)));
}

void NimboViewController::downloadButtonClicked(const Value &sender) {
    // While a download is waiting for its address, further taps on download buttons are ignored,
    // so the pending selection is not overwritten.
    if (requestType_ == 1) return;
    auto button = sender.objectAs<platform::Button>();
    if (!button) return;
    const int index = platform::intValue(button->titleForState(platform::kControlStateNormal));
    if (index < 0 || index >= static_cast<int>(cellsArray_.size())) return;
    currentSelectedIndex_ = index;
    requestType_ = 1;
    cv_protoCallReq(Selector("reqNimboUrl:"),
                    Value(static_cast<unsigned long long>(cellsArray_[static_cast<size_t>(index)]->taskId)));
    ReportManager::sharedInstance()->reportClick(nimbo_page::kPageType, nimboFileListIds(), Value(), Value("down_button"));
}

// One answer serves play and download alike, and requestType_ decides what is done with it. Both
// paths put it back to -1, so a second answer for the same tap has no effect.
void NimboViewController::rspReqNimboUrl(const Value &answer) {
    if (answer.isNil()) {
        nimbo_page::logNilAnswer(__func__, __LINE__);
        return;
    }
    if (!responseIsValidate_) return;
    const auto keep = self();
    if (answer.at(0).intValue() != 0) {
        // The request is over on failure as well; left at 1, it would block every later download
        // tap.
        requestType_ = -1;
        showLoading(false);
        if (cv_isCurrentVisible(*this)) CVCommonKits::MessageBox(std::string("转码未完成"));
        CVLM_logUIDebug(kNimboCloudLogModule, "rspReqNimboUrl: %s", answer.at(1).isString() ? answer.at(1).stringValue().c_str() : "");
        return;
    }
    const auto movie = NimboMoiveData::fromAnswer(answer);
    if (requestType_ == 0) {
        const Value params(platform::Array{Value(6), Value(movie->s_normal_vod_urlString),
                                           Value(movie->s_high_vod_urlString), Value(movie->s_titleString),
                                           Value(nimbo_page::playerCookie(movie->s_cookieString)), Value(movie->s_cidString)});
        requestType_ = -1;
        showLoading(false);
        auto d = AppDelegate::shared();
        if (auto player = d ? d->objPlayerLayer() : nullptr) player->playVideo(params, nullptr);
        ReportManager::sharedInstance()->reportClick(nimbo_page::kPageType, nimboFileListIds(), Value(),
                                                     Value("poster_image"));
    } else if (requestType_ == 1) {
        // A download prefers the high version when there is one. The address and the size are
        // chosen by the same test, so the space check is made for the file that is really
        // requested.
        const bool high = !movie->s_high_vod_urlString.empty();
        const std::string address = high ? movie->s_high_vod_urlString : movie->s_normal_vod_urlString;
        const uint64_t size = high ? movie->highFileSize : movie->normalFileSize;
        // The cell may be gone (the list was refreshed or emptied meanwhile):
        // the answer's title names the file then.
        const bool named = currentSelectedIndex_ >= 0 && currentSelectedIndex_ < static_cast<int>(cellsArray_.size());
        const std::string name =
            named ? cellsArray_[static_cast<size_t>(currentSelectedIndex_)]->cellName : movie->s_titleString;
        const uint64_t free = static_cast<uint64_t>(cv_protoCallGet(Selector("getRemainSpaceSize:")).intValue());
        // An exact fit is accepted: a size of 500 with 500 free goes ahead, 501 does not.
        if (size <= free) {
            requestType_ = -1;
            currentSelectedIndex_ = -1;
            // Remembered because the download answer is read for its result code alone;
            // showDownLoadResultWithStatus uses this id to mark the right cell.
            currentMovieTaskId_ = movie->movieTaskId;
            cv_protoCallReq(Selector("reqNimboDownloadFile:"),
                            Value(platform::Array{Value(static_cast<unsigned long long>(movie->movieTaskId)),
                                                  Value(address), Value(static_cast<unsigned long long>(size)),
                                                  Value(name)}));
        } else {
            CVCommonKits::MessageBox(std::string("剩余空间不足！"));
            requestType_ = -1;
        }
    }
}

void NimboViewController::rspReqNimboDownloadFile(const Value &answer) {
    if (!responseIsValidate_) return;
    showDownLoadResultWithStatus(nimbo_page::downloadResultOf(answer));
}

void NimboViewController::showDownLoadResultWithStatus(int64_t code) {
    // The cell is looked up by task id, not by position, as the list may have been refreshed
    // meanwhile. If the task is gone, only the message is shown.
    if (code == 0 && currentMovieTaskId_)
        if (auto cell = getCellDataItemFromTaskId(*currentMovieTaskId_)) cell->downloadStatus = true;
    // Passes null when the view is not loaded, so that showing a result does not force it to load.
    nimbo_page::showDownloadResult(code, shared_from_this(), isViewLoaded() ? view() : nullptr);
}

void NimboViewController::lmPopPanalCtrl_clickedButtonAtIndex(LMPopPanalController &, int64_t index) {
    CVLM_logUIDebug(kNimboCloudLogModule, "download panel: button %lld", static_cast<long long>(index));
}

void NimboViewController::lmPopPanalcancelButtonClick(LMPopPanalController &) {
    CVLM_logUIDebug(kNimboCloudLogModule, "download panel: cancelled");
}

// ---- scrolling, pull to refresh ------------------------------------------------------------------------------

void NimboViewController::gridViewDidEndDecelerating(platform::TableView &) {
    if (gridView_) contentOffsetBeforePlay_ = nimbo_page::offsetToStore(*gridView_);
}

void NimboViewController::gridViewDidEndDragging_willDecelerate(platform::TableView &, bool) {
    // Saved here as well as after deceleration, because a drag that stops dead has no deceleration
    // to follow.
    if (gridView_) contentOffsetBeforePlay_ = nimbo_page::offsetToStore(*gridView_);
}

void NimboViewController::onHeaderBarTapped(const Value &) {
    // The stored position is cleared too, or the next restore would undo the jump to the top.
    contentOffsetBeforePlay_ = {0, 0};
    if (gridView_) cv_scrollToTopAnimated(gridView_.get(), true);
}

void NimboViewController::gridView_refreshStateDidChangedOnHeader(CVRefreshGridView &grid, int64_t state) {
    refreshStateDidChangedOnHeader_state(grid.refreshHeader(), state);
}

void NimboViewController::refreshStateDidChangedOnHeader_state(const platform::ViewPtr &header, int64_t state) {
    // Only state 2 goes on; the other states merely redraw the head while the finger moves.
    if (!nimbo_refresh::showState(header, state)) return;
    const auto keep = self();
    // The member info is read afresh at each pull, so a change of membership takes effect without
    // a new login.
    const Value member = cv_protoCallGet(Selector("getMemberInfo:"));
    if (member.isArray() && member.at(7).intValue() == 1) {
        leaveNotVipMode();
        setVolilate();
        refreshTaskList();
    } else if (gridView_) {
        gridView_->setTag(kNotVipTag);
        gridView_->reloadData();
    }
    // The head is closed after 2 seconds in both branches, independently of when the list answer
    // comes.
    platform::performAfterDelay(shared_from_this(), Selector("stopLoading"), Value(), 2.0);
}

void NimboViewController::stopLoading() {
    if (!gridView_) return;
    gridView_->setRefreshOnHeader(false);
    gridView_->setRefreshOnFooter(false);
    if (auto header = gridView_->refreshHeader()) header->setHidden(true);
}

// ---- network, BitTorrent page, other actions ------------------------------------------------------------------

void NimboViewController::onNetworkChanged(const Value &status) {
    auto nav = navigationController();
    // Changes are ignored while the navigation view is not in a window; the next appearance of the
    // tab sets the picture from the current status.
    if (!nav || !nav->isViewLoaded() || !nav->view()->window()) return;
    // Status 0 means no connection and is the one value that shows the picture.
    if (networkImageView_) networkImageView_->setHidden(status.at(0).intValue() != 0);
}

// Called when the pushed page has gone: answers are taken again and no request counts as pending.
void NimboViewController::reAppearAfterUperViewControllerPoped() { setVolilate(); }

void NimboViewController::showFullMovieTitle(const Value &sender) {
    nimbo_page::showLongTitle(longTextViewController_, sender, gridView_);
}

void NimboViewController::helpButtonClicked(const Value &) {
    auto help = HelpViewController::initWithNibName("HelpViewController");
    help->setFileName("help_nimbo.html");
    cv_preloadView(*help);
    if (auto ui = nimboUILayer()) ui->presentFullScreenModalViewWith(help, true);
    // The button is present in both modes, so the report names the login view while the form
    // exists and the file list otherwise.
    ReportManager::sharedInstance()->reportClick(
        nimbo_page::kPageType,
        nimboLoginViewCtrl_ ? Value(platform::Array{Value("nimbo_loginView")}) : nimboFileListIds(), Value(),
        Value("help_button"));
}

void NimboViewController::httpButtonClicked(const Value &) {
    platform::Application::sharedApplication()->openURL(ChannelLoginViewController::vipWebsiteAddress());
}

void NimboViewController::onLumoLogoButtonClick(const Value &) {
    if (auto root = nimboRootController()) root->onRcmmdButtonClick();
    ReportManager::sharedInstance()->reportClick(nimbo_page::kPageType, Value(), Value(), Value("nimbo_logo_buttton"));
}
