/*
 * Drives the page that lists the computers found on the local network and connects to one of them.
 * A search empties the list, and module answers fill it host by host until a finish answer or the
 * timeout ends it with the add-computer entry or the not-found view. A tap asks the module to
 * connect; the answer opens the file list, asks for the password again or removes the host.
 * Boolean flags describe the header, and setUIElementsStatus applies them, so set flags before
 * calling it and adjust labels after it.
 */
#include "app/transfer/ShareViewController.h"

#include <algorithm>

#include "app/account/HelpViewController.h"
#include "app/shell/AppDelegate.h"
#include "app/browse/LMRcmmdViewController.h"
#include "app/shell/AssistLayer.h"
#include "app/shell/UILayer.h"
#include "framework/CV/CVProtoCenter.h"
#include "framework/CVLMCommon/CVLMLog.h"
#include "logic/ReportManager.h"
#include "platform/foundation/environment.h"
#include "platform/foundation/perform.h"
#include "platform/foundation/strings.h"
#include "platform/media/os_services.h"
#include "platform/ui/navigation_controller.h"
#include "widgets/CVActivityIndicatorView.h"
#include "widgets/CVToast.h"
#include "widgets/UIImage+CVUI.h"
#include "widgets/UIView+CVUI.h"
#include "widgets/UIView+x.h"
#include "widgets/UIViewController+CVUI.h"

PLATFORM_DEFINE_CLASS(ShareViewController, platform::ViewController)

using platform::Selector;
using platform::Value;

namespace {

constexpr int kSharePageType = 3;
constexpr int kShareViewLogModule = 8;
// Tags link this code to views inside the layout files and to views added at run time. A tag
// changed in a layout needs the same change here, or the lookup finds nothing.
constexpr int64_t kShareSearchAnimationTag = 704, kShareNotFoundTag = 700, kShare3GTag = 201,
                  kShareSearchTextTag = 2013;
constexpr int64_t kShareCellNameTag = 300, kShareCellStatusTag = 301, kShareCellCountTag = 302,
                  kShareCellIconTag = 304, kShareCellBadgeTag = 305;
constexpr int64_t kShareZoneArrowTag = 100, kShareZoneLabelTag = 101, kShareZoneIndicatorTag = 102;
// create() registers these and the destructor unregisters them from the same table, so the two
// stay matched. An entry added here also needs a method under the same selector in the
// constructor.
const char *const kShareViewAnswers[] = {"rspSearchShareHosts:", "rspSearchShareFinished:", "rspCheckSharePass:",
                                         "onNetworkChanged:", "onAppStateChanged:"};
// connectHostByPassword refuses a password with a character outside this set before a request is
// sent: "abc123" passes, while "abc 123" brings the password page back with its error.
const char *const kSharePasswordCharacters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

Value shareViewIds(const char *id) { return Value(platform::Array{Value(id)}); }

std::shared_ptr<UILayer> shareViewUILayer() {
    auto d = AppDelegate::shared();
    return d ? d->objUILayer() : nullptr;
}

std::shared_ptr<AppViewController> shareViewRoot() {
    auto ui = shareViewUILayer();
    return ui ? ui->ctrlApp() : nullptr;
}

platform::Color shareConnectedColor() { return platform::Color::rgba(0.39f, 0.6f, 0.19f, 1); }

// The title is also a key. The password page hands it back with the password, and
// connectHostByPassword builds it again from the selected entry to see whether both agree. The
// name PC1 gives "连接到PC1的电脑", no name gives "连接到电脑".
std::string shareTitleFor(const std::optional<std::string> &name) {
    return name ? platform::format("连接到%@的电脑", {Value(*name)}) : std::string("连接到电脑");
}

} // namespace

void ShareViewController::registerShareViewClasses() {
    // The factory uses create() and not the bare constructor, because a page made through the
    // class table needs its answer handlers and observers too.
    platform::Class::registerClass(staticClass(), [] {
        return std::static_pointer_cast<platform::Object>(ShareViewController::create());
    });
}

// The static local fills the class table on the first construction and not again. The selector
// strings must equal those used for module answers, delayed calls and taps in this file. declare()
// adds a name without a method; the file list page calls its delegate's upDateHostFileNumber: and
// popFileListViewController: only when they are declared.
ShareViewController::ShareViewController() : ViewController(std::optional<std::string>("ShareView")) {
    static const bool once = [] {
        platform::Class &c = staticClass();
        c.add("rspSearchShareHosts:", &ShareViewController::rspSearchShareHosts);
        c.add("rspSearchShareFinished:", &ShareViewController::rspSearchShareFinished);
        c.add("rspCheckSharePass:", &ShareViewController::rspCheckSharePass);
        c.add("onNetworkChanged:", &ShareViewController::onNetworkChanged);
        c.add("onAppStateChanged:", &ShareViewController::onAppStateChanged);
        c.add("enablePressCellAgain", &ShareViewController::enablePressCellAgain);
        c.add("showPasswordDelay:", &ShareViewController::showPasswordDelay);
        c.add("stopLoading", &ShareViewController::stopLoading);
        c.add("notFoundRetryButtonClicked:", &ShareViewController::notFoundRetryButtonClicked);
        c.add("notFoundAddHostButtonClicked:", &ShareViewController::notFoundAddHostButtonClicked);
        c.add("notFoundLearnIpAddButtonClicked:", &ShareViewController::notFoundLearnIpAddButtonClicked);
        c.add("helpButtonClicked", &ShareViewController::helpButtonClicked);
        c.add("onLumoLogoButtonClick:", &ShareViewController::onLumoLogoButtonClick);
        c.add("headerTapped:", &ShareViewController::headerTapped);
        c.declareConformance("CVRefreshGridViewDelegate");
        c.declareConformance("AppViewControllerDelegate");
        c.declare("gridView:didSelectCellAtRow:column:");
        c.declare("upDateHostFileNumber:");
        c.declare("popFileListViewController:");
        c.outlet("gridView", &ShareViewController::gridView_);
        c.outlet("networkInd", &ShareViewController::networkInd_);
        c.outlet("descriptionLabel", &ShareViewController::descriptionLabel_);
        c.outlet("titleLabel", &ShareViewController::titleLabel_);
        c.outlet("addComputerStatusLabel", &ShareViewController::addComputerStatusLabel_);
        c.outlet("networkImageView", &ShareViewController::networkImageView_);
        c.outlet("shareSearchingView", &ShareViewController::shareSearchingView_);
        c.outlet("headerTapArea", &ShareViewController::headerTapArea_);
        c.outlet("helpButton", &ShareViewController::helpButton_);
        c.outlet("refreshLabel", &ShareViewController::refreshLabel_);
        c.outlet("networkTypeLabel", &ShareViewController::networkTypeLabel_);
        return true;
    }();
    (void)once;
    // Gives shareViewWillAppearFromTab a time to measure kResearchAfter from before a search has
    // run.
    lastUpdateDate_ = platform::Date::now();
}

std::shared_ptr<ShareViewController> ShareViewController::create() {
    // Registration waits for make_shared to return, since the handlers need a shared owner of the
    // page and shared_from_this does not work inside a constructor. The observers capture a weak
    // pointer: a strong one held by the notification centre would keep the page alive, and the
    // destructor that removes the observers would not run.
    auto page = std::make_shared<ShareViewController>();
    for (const char *sel : kShareViewAnswers) cv_protoRegHandlerOf(page, Selector(sel));
    std::weak_ptr<ShareViewController> weak = page;
    auto &centre = platform::NotificationCenter::defaultCenter();
    page->observerTokens_.push_back(centre.addObserver("ilmvwaian", nullptr, [weak](const platform::Notification &n) {
        if (auto p = weak.lock()) p->shareViewWillAppearFromTab(n);
    }));
    page->observerTokens_.push_back(centre.addObserver("ilmddfan", nullptr, [weak](const platform::Notification &n) {
        if (auto p = weak.lock()) p->shareViewWillDisAppearFromTab(n);
    }));
    return page;
}

// Undoes what create() and viewDidLoad set up. The grid has to lose its data source and delegate
// before the page goes, and a delayed call still waiting must not reach a destroyed page.
ShareViewController::~ShareViewController() {
    if (gridView_) {
        gridView_->setGridDataSource(nullptr);
        gridView_->setGridDelegate(nullptr);
    }
    for (const char *sel : kShareViewAnswers) cv_protoUnregHandlerOf(this, Selector(sel));
    for (int token : observerTokens_) platform::NotificationCenter::defaultCenter().removeObserver(token);
    platform::cancelPreviousPerformRequests(this);
}

std::shared_ptr<ShareViewController> ShareViewController::self() {
    return std::static_pointer_cast<ShareViewController>(shared_from_this());
}

// 0 means no network and is also the answer while the application or its assist layer does not
// exist, so callers then take the no-network path. 2 is the cellular case, for which doSearchHost
// puts up the 3G view. Other values let a search run, and 1 also enables the buttons of the
// not-found view.
int ShareViewController::networkStatus() const {
    auto d = AppDelegate::shared();
    auto assist = d ? d->objAssistLayer() : nullptr;
    return assist ? assist->getNetworkStatus() : 0;
}

// isViewLoaded() is tested first because view() loads a missing view, which a mere question must
// not do.
bool ShareViewController::isOnScreen() const {
    return isViewLoaded() && const_cast<ShareViewController *>(this)->view()->window() != nullptr;
}

bool ShareViewController::isFileListOnTop() const {
    auto nav = navigationController();
    return nav && std::dynamic_pointer_cast<ShareFileListViewController>(nav->topViewController()) != nullptr;
}

// Searches by address, the key of an entry. The add-computer entry has no address and so does not
// match. The result is -1 when the address is absent, and an index is good only until hostsArray_
// next changes.
int64_t ShareViewController::indexOfHost(const std::string &address) const {
    for (size_t i = 0; i < hostsArray_.size(); ++i)
        if (hostsArray_[i]->hostIp && *hostsArray_[i]->hostIp == address) return static_cast<int64_t>(i);
    return -1;
}

// Turns a list index into a grid place, the reverse of row * kColumns + column in the cell
// methods: with five columns, index 7 would be row 1, column 2. The -1 that indexOfHost returns is
// ignored.
void ShareViewController::reloadCellAt(int64_t index) {
    if (gridView_ && index >= 0) gridView_->reloadCellForRow_columns(index / kColumns, index % kColumns);
}

void ShareViewController::popToRootWithoutAnimation() {
    if (auto nav = navigationController()) nav->popToRootViewControllerAnimated(false);
}

std::shared_ptr<ShareFileListViewController> ShareViewController::makeFileListController() {
    // The list page keeps its delegate in a weak pointer, so this page can own the list through
    // shareFileListController_ without a reference cycle.
    auto list = ShareFileListViewController::create();
    list->setDelegate(shared_from_this());
    return list;
}

// ---- the view -----------------------------------------------------------------------------------------

void ShareViewController::viewDidLoad() {
    cv_loadLogicModule(4);
    ViewController::viewDidLoad();
    setTitle("电脑列表");
    const auto me = self();
    if (gridView_) {
        // Source and delegate come before reloadData(), which asks them for the cells.
        gridView_->setGridDataSource(me);
        gridView_->setGridDelegate(me);
        gridView_->setRefreshFooterEnabled(false);
        gridView_->setRefreshHeaderEnabled(true);
        gridView_->setFrozenWhenRefreshing(false);
        gridView_->reloadData();
        if (platform::ViewPtr header = viewWithNib("RefreshHeader", me)) {
            // The header starts with the look that state 0 restores in
            // refreshStateDidChangedOnHeader_state: indicator hidden, pull text shown.
            if (auto indicator = header->viewWithTag(kShareZoneIndicatorTag)) indicator->setHidden(true);
            if (auto label = std::dynamic_pointer_cast<platform::Label>(header->viewWithTag(kShareZoneLabelTag))) {
                label->setText("下拉进行刷新");
                label->setTextColor(platform::Color::rgba(0.2f, 0.2f, 0.2f, 1));
            }
            gridView_->setRefreshHeader(header);
            gridView_->relayoutRefreshParts();
        }
    }
    if (headerTapArea_) addTapGestureRecognizer(*headerTapArea_, me, Selector("headerTapped:"));
    // The two states in which no search runs preset the flags: 0 shows the no-network image, 2
    // shows neither image nor indicator. Another status leaves the flags alone, because they may
    // describe a search already under way.
    const int status = networkStatus();
    if (status == 0) {
        isNotNetworkImageShow_ = true;
        isNetIndicatorShow_ = false;
    } else if (status == 2) {
        isNotNetworkImageShow_ = false;
        isNetIndicatorShow_ = false;
    }
    setUIElementsStatus();
}

void ShareViewController::viewDidUnload() {
    // The outlets are released because the next load of the layout file fills them again. The host
    // list and the flags stay, so the setUIElementsStatus call at the end of viewDidLoad can bring
    // back the same look.
    ViewController::viewDidUnload();
    if (gridView_) {
        gridView_->setGridDataSource(nullptr);
        gridView_->setGridDelegate(nullptr);
    }
    gridView_.reset();
    networkInd_.reset();
    descriptionLabel_.reset();
    titleLabel_.reset();
    addComputerStatusLabel_.reset();
    networkImageView_.reset();
    shareSearchingView_.reset();
    headerTapArea_.reset();
    helpButton_.reset();
    refreshLabel_.reset();
    networkTypeLabel_.reset();
    // Tells shareViewWillAppearFromTab that a later load is not the first one, so it skips its
    // early search request.
    isEverUnDidLoad_ = true;
}

void ShareViewController::viewWillAppear(bool animated) {
    ViewController::viewWillAppear(animated);
    platform::AnalyticsService::beginLogPageView("PageShare");
}

void ShareViewController::viewWillDisappear(bool animated) {
    ViewController::viewWillDisappear(animated);
    platform::AnalyticsService::endLogPageView("PageShare");
}

bool ShareViewController::shouldAutorotateToInterfaceOrientation(int orientation) const {
    return orientation == platform::InterfaceOrientationLandscapeLeft ||
           orientation == platform::InterfaceOrientationLandscapeRight;
}

// ---- element state ----------------------------------------------------------------------------------

void ShareViewController::searchingAnimation(bool run) {
    // Stopping just looks the image view up by its tag and does not build it; starting builds it
    // once and finds it again afterwards. A frame whose image is missing is left out. With all
    // four frames, the duration of 1.0 s gives 0.25 s to each.
    if (!shareSearchingView_) return;
    auto animation = std::dynamic_pointer_cast<platform::ImageView>(shareSearchingView_->viewWithTag(kShareSearchAnimationTag));
    if (!run) {
        if (animation) animation->stopAnimating();
        return;
    }
    if (!animation) {
        animation = std::make_shared<platform::ImageView>(platform::Rect{423, 60, 75, 100});
        animation->setTag(kShareSearchAnimationTag);
        std::vector<platform::ImagePtr> frames;
        for (const char *name : {"share_search_an0.png", "share_search_an1.png", "share_search_an2.png",
                                 "share_search_an3.png"})
            if (auto image = cv_imageNamed(name)) frames.push_back(image);
        animation->setAnimationImages(frames);
        animation->setAnimationDuration(1.0);
        animation->setAnimationRepeatCount(-1);
        shareSearchingView_->addSubview(animation);
    }
    // Callers may ask for the animation repeatedly; the test keeps a running one from starting
    // over at its first frame.
    if (!animation->isAnimating()) animation->startAnimating();
}

// Works in two passes: the flags set the visibility first, then isDefaultImageShow_ and
// isSearchFinished_ override part of it, so a flag alone does not decide what shows. A caller that
// wants another look for the title or status label must set it after this call, as updateGridView
// does. Without a loaded view it returns, since view() would load one.
void ShareViewController::setUIElementsStatus() {
    if (!isViewLoaded()) return;
    if (networkInd_) networkInd_->setHidden(!isNetIndicatorShow_);
    if (networkImageView_) networkImageView_->setHidden(!isNotNetworkImageShow_);
    if (descriptionLabel_) descriptionLabel_->setHidden(!isDescriptionLabelShow_);
    if (addComputerStatusLabel_) addComputerStatusLabel_->setHidden(!isAddComputerLabelShow_);
    if (!isDefaultImageShow_) {
        searchingAnimation(false);
        if (shareSearchingView_) shareSearchingView_->setHidden(true);
        // With the picture gone and the search still running, the header line shows the progress:
        // indicator, description and title appear whatever their flags say, and the status label
        // is hidden.
        if (!isSearchFinished_) {
            if (networkInd_) networkInd_->setHidden(false);
            if (descriptionLabel_) descriptionLabel_->setHidden(false);
            if (titleLabel_) titleLabel_->setHidden(false);
            if (addComputerStatusLabel_) addComputerStatusLabel_->setHidden(true);
        } else {
            if (networkInd_) networkInd_->setHidden(true);
            if (descriptionLabel_) descriptionLabel_->setHidden(true);
            // The title and the status label take turns: the title is hidden while the label is
            // visible and shown when the label is hidden or absent.
            if (titleLabel_) titleLabel_->setHidden(addComputerStatusLabel_ && !addComputerStatusLabel_->isHidden());
        }
        return;
    }
    if (shareSearchingView_) {
        // Views such as the not-found view are added later and so lie above the search picture; it
        // has to be brought to the front to be seen.
        view()->bringSubviewToFront(shareSearchingView_.get());
        shareSearchingView_->setHidden(false);
    }
    searchingAnimation(true);
    if (networkInd_) networkInd_->setHidden(true);
    if (descriptionLabel_) descriptionLabel_->setHidden(true);
    if (titleLabel_) titleLabel_->setHidden(false);
}

// Swaps the search picture for the grid, on the first host as well as on later changes. The title
// is hidden after setUIElementsStatus, because that shows it during a running search, when the
// description should stand in its place.
void ShareViewController::updateGridView() {
    isDefaultImageShow_ = false;
    setUIElementsStatus();
    if (titleLabel_ && isDescriptionLabelShow_) titleLabel_->setHidden(true);
    if (gridView_) gridView_->reloadData();
}

// Scrolling and the indicator's animation change at once, but the two flags take effect at the
// next setUIElementsStatus. Both flags are overwritten whether idle is true or false, so a caller
// that wants a different value must set it afterwards, as the search branch of doSearchHost does.
void ShareViewController::setUIStateByButtonsEnableState(bool idle) {
    if (gridView_) gridView_->setScrollEnabled(idle);
    isNetIndicatorShow_ = !idle;
    isDescriptionLabelShow_ = !idle;
    if (networkInd_) {
        if (idle) networkInd_->stopAnimating();
        else networkInd_->startAnimating();
    }
}

void ShareViewController::hideAddComputerStatusLabel() {
    // The flag is cleared along with the label, or the next setUIElementsStatus would show the
    // label again.
    isAddComputerLabelShow_ = false;
    if (addComputerStatusLabel_ && !addComputerStatusLabel_->isHidden()) addComputerStatusLabel_->setHidden(true);
}

// ---- searching ----------------------------------------------------------------------------------------

void ShareViewController::doSearchHost() {
    // Starts from nothing. The list is emptied and the grid reloaded together, because cells are
    // built from indexes into hostsArray_, and a search still running is stopped before a new one
    // is requested. view() comes first so that the outlets and the subviews added below have a
    // loaded view. The network status then picks one of three paths.
    view();
    hostsArray_.clear();
    if (gridView_) gridView_->reloadData();
    cv_protoCallGet(Selector("stopSearchShareHost:"), Value());
    isDefaultImageShow_ = true;
    isSearchFinished_ = false;
    isAddComputerLabelShow_ = false;
    isDescriptionLabelShow_ = false;
    isNetIndicatorShow_ = false;
    setUIStateByButtonsEnableState(false);
    if (descriptionLabel_) descriptionLabel_->setText(kSearchingText);
    if (auto text = std::dynamic_pointer_cast<platform::Label>(view()->viewWithTag(kShareSearchTextTag)))
        text->setText(kSearchingText);
    const int status = networkStatus();
    if (status == 0) {
        // Without a network the search counts as finished at once, since no request is sent and no
        // answer will follow. The not-found view comes up with its buttons disabled, because
        // showNotFoundView enables them for status 1.
        setUIStateByButtonsEnableState(true);
        isNetIndicatorShow_ = false;
        isDefaultImageShow_ = false;
        showNotFoundView();
        remove3GView();
        isNotNetworkImageShow_ = true;
        isSearchFinished_ = true;
        setUIElementsStatus();
        if (isFirstAppear_) platform::NotificationCenter::defaultCenter().post("hideShareHostNumber");
    } else if (status == 2) {
        // The tag test keeps a second 3G view from being stacked on the first when this runs again
        // on a cellular network. No search request is sent on this path.
        if (!view()->viewWithTag(kShare3GTag)) {
            if (platform::ViewPtr cellular = viewWithNib("Share3G", nullptr)) {
                cellular->setTag(kShare3GTag);
                cellular->setFrame({0, 54, 1024, 660});
                view()->addSubview(cellular);
            }
        }
        setUIStateByButtonsEnableState(true);
        isNotNetworkImageShow_ = false;
        isNetIndicatorShow_ = false;
        isDefaultImageShow_ = false;
        isSearchFinished_ = true;
        setUIElementsStatus();
        removeNotFoundView();
    } else {
        // Idle is set although a search begins, so the grid can scroll while hosts arrive. The
        // call also clears isDescriptionLabelShow_, which is why that flag is raised after it.
        setUIStateByButtonsEnableState(true);
        remove3GView();
        removeNotFoundView();
        isNotNetworkImageShow_ = false;
        isDescriptionLabelShow_ = true;
        setUIElementsStatus();
        if (addComputerStatusLabel_) addComputerStatusLabel_->setHidden(true);
        cv_protoCallReq(Selector("reqSearchShareHost:"), Value());
        // A search gets a new start time and a timer that sends "overTime" to
        // rspSearchShareFinished. Timers of earlier searches are not cancelled; the handler tells
        // them apart by this time.
        lastUpdateDate_ = platform::Date::now();
        platform::performAfterDelay(
            shared_from_this(), Selector("rspSearchShareFinished:"),
            Value(platform::Array{Value("overTime"), Value(lastUpdateDate_.timeIntervalSince1970())}), kSearchTimeout);
    }
}

void ShareViewController::rspSearchShareFinished(const Value &answer) {
    view();
    isSearchFinished_ = true;
    const int status = networkStatus();
    // The network can go away or turn cellular while a search runs. The page then keeps what
    // doSearchHost shows for those states; a pending add is dropped and the module is told to
    // stop.
    if (status == 0 || status == 2) {
        nAddHostType_ = 0;
        cv_protoCallGet(Selector("stopSearchShareHost:"), Value());
        return;
    }
    if (answer.at(0).isString() && answer.at(0).stringValue() == "overTime") {
        // The time is measured from the latest search. If a second search starts 5 s after the
        // first, the first timer arrives with t = kSearchTimeout - 5 and is dropped, while the
        // second search's own timer arrives at or just above kSearchTimeout. The upper bound drops
        // a timer that fires much too late.
        const double t = platform::Date::now().timeIntervalSinceDate(lastUpdateDate_);
        if (t < kSearchTimeout || t > kSearchTimeout + kSearchTimeoutWindow) return;
        // A timeout with an empty list stops the module and shows the not-found view. With hosts
        // listed it falls through and ends the search like an ordinary finish answer.
        if (hostsArray_.empty()) {
            cv_protoCallGet(Selector("stopSearchShareHost:"), Value());
            isDefaultImageShow_ = false;
            showNotFoundView();
            nAddHostType_ = 0;
            setUIStateByButtonsEnableState(true);
            setUIElementsStatus();
            return;
        }
    }
    // A success would have set nAddHostType_ back to 0 in rspSearchShareHosts, so the value 2 at
    // this point means that the requested computer did not answer. isAddComputerLabelShow_ is
    // raised before setUIElementsStatus, which would otherwise hide the message again.
    if (nAddHostType_ == 2) {
        if (addComputerStatusLabel_) {
            addComputerStatusLabel_->setText("添加电脑失败");
            addComputerStatusLabel_->setHidden(false);
        }
        isAddComputerLabelShow_ = true;
        if (titleLabel_) titleLabel_->setHidden(true);
        nAddHostType_ = 0;
        setUIStateByButtonsEnableState(true);
        isDefaultImageShow_ = false;
        setUIElementsStatus();
        if (hostsArray_.empty()) {
            searchingAnimation(false);
            if (shareSearchingView_) shareSearchingView_->setHidden(true);
            showNotFoundView();
        }
        return;
    }
    nAddHostType_ = 0;
    // Ends the list. An empty one gives the not-found view; otherwise the add-computer entry is
    // appended once: [A, B] becomes [A, B, add], and a further finish answer sees the entry at the
    // back and leaves the list as it is.
    if (hostsArray_.empty()) {
        isDefaultImageShow_ = false;
        showNotFoundView();
    } else if (!hostsArray_.back()->isAddComputerEntry()) {
        hostsArray_.push_back(std::make_shared<ShareHostData>());
        updateGridView();
    }
    setUIStateByButtonsEnableState(true);
    setUIElementsStatus();
}

void ShareViewController::rspSearchShareHosts(const Value &answer) {
    view();
    // The answer brings just an address; the details are fetched from the module as [name,
    // password, connect status, file count]. An answer without details or with an empty name
    // changes nothing in the list.
    if (!answer.isArray() || answer.count() == 0) return;
    const std::string address = answer.at(0).stringValue();
    const Value info = cv_protoCallGet(Selector("getShareHostInfo:"), Value(address));
    if (info.count() == 0) {
        if (nAddHostType_ == 2) nAddHostType_ = 0;
        return;
    }
    const std::string name = info.at(0).stringValue();
    if (name.empty()) return;
    const int64_t at = indexOfHost(address);
    // A known address has its entry updated in place, so repeated answers for one computer do not
    // create a second cell.
    std::shared_ptr<ShareHostData> host = at >= 0 ? hostsArray_[static_cast<size_t>(at)] : std::make_shared<ShareHostData>();
    host->hostIp = address;
    host->hostName = name;
    host->password = info.at(1).stringValue();
    host->connectStatusNumber = static_cast<int32_t>(info.at(2).intValue());
    host->fileCountsNumber = static_cast<int32_t>(info.at(3).intValue());
    if (at < 0) {
        // Keeps the add-computer entry last: [A, add] plus B becomes [A, B, add]. During a running
        // search there is usually no such entry yet, and B simply goes to the end. The test for an
        // empty list must come first, because back() needs an element.
        if (hostsArray_.empty() || !hostsArray_.back()->isAddComputerEntry()) hostsArray_.push_back(host);
        else hostsArray_.insert(hostsArray_.end() - 1, host);
        // A host whose saved password the module checked after the search
        // had ended: the finished search's add-computer entry goes after it
        // (else no entry would show until a search ends with a host listed).
        if (isSearchFinished_ && nAddHostType_ != 2 && !hostsArray_.back()->isAddComputerEntry())
            hostsArray_.push_back(std::make_shared<ShareHostData>());
    }
    // The not-found view lies over the grid and would cover the new host.
    removeNotFoundView();
    updateGridView();
    // Shows the success message of an add by address. The labels are set after updateGridView,
    // which would change them again, and nAddHostType_ returns to 0 so that the finish answer that
    // follows does not report a failure.
    if (nAddHostType_ == 2) {
        if (networkInd_) {
            networkInd_->setHidden(true);
            networkInd_->stopAnimating();
        }
        if (descriptionLabel_) {
            descriptionLabel_->setText(kSearchingText);
            descriptionLabel_->setHidden(true);
        }
        if (addComputerStatusLabel_) {
            addComputerStatusLabel_->setText("添加电脑成功");
            addComputerStatusLabel_->setHidden(false);
        }
        isAddComputerLabelShow_ = false;
        if (titleLabel_) titleLabel_->setHidden(true);
        nAddHostType_ = 0;
    }
    applyToastRule();
    if (isFirstAppear_ && !isOnScreen()) {
        // The badge counts the computers found: the add-computer entry, which
        // a finished search puts last, is not one.
        const auto hosts = std::count_if(hostsArray_.begin(), hostsArray_.end(),
                                         [](const auto &entry) { return !entry->isAddComputerEntry(); });
        platform::NotificationCenter::defaultCenter().post("updateShareHostNumber", Value(static_cast<int64_t>(hosts)));
    }
}

void ShareViewController::applyToastRule() {
    // A toast already made means the rule has run for this page object, so the next hosts of a
    // search do not bring another. The stored count goes from nothing to 0, then 1, then 2 over
    // successive runs, and at 2 the rule returns: three runs get past this point.
    if (toastView_) return;
    platform::UserDefaults &defaults = platform::UserDefaults::standard();
    const Value stored = defaults.objectForKey(kToastShowTimesKey);
    if (!stored.isNil() && stored.intValue() >= 2) return;
    toastView_ = std::make_shared<CVToast>();
    toastView_->setDuration(3.0);
    toastView_->setPreferredSize({124, 46});
    toastView_->setTextInsets({-12, 0, 0, 0});
    toastView_->setImage(cv_imageNamed("share_findHost_bg"));
    toastView_->setText("发现可连接电脑");
    toastView_->layoutText();
    auto root = shareViewRoot();
    auto rcmmd = root ? root->rcmmdCtrl() : nullptr;
    auto rcmmdNav = rcmmd ? rcmmd->navigationController() : nullptr;
    const bool rcmmdAtRoot = rcmmdNav && rcmmdNav->viewControllers().size() == 1;
    // The toast appears only while this page is off screen and the navigation stack of rcmmdCtrl()
    // holds a single page.
    if (root && !isOnScreen() && rcmmdAtRoot) toastView_->showAbove(root->view(), {720, 665});
    defaults.setObject(kToastShowTimesKey, Value(stored.isNil() ? int64_t{0} : stored.intValue() + 1));
    defaults.synchronize();
}

// ---- cells ----------------------------------------------------------------------------------------------

int64_t ShareViewController::numberCellsInGridView(platform::TableView &) {
    return static_cast<int64_t>(hostsArray_.size());
}

platform::ViewPtr ShareViewController::gridView_cellForRow_columns_reused(platform::TableView &, int64_t row,
                                                                          int64_t column, const platform::ViewPtr &reused) {
    // A reused cell still carries the texts, frames and hidden state of its former entry, so the
    // branches below set these again and do not rely on the layout file. If the layout cannot be
    // loaded, an empty view is returned so that the grid does not get a null cell.
    platform::ViewPtr cell = reused ? reused : viewWithNib("ShareCell", shared_from_this());
    if (!cell) return std::make_shared<platform::View>(platform::Rect{0, 0, 176, 227});
    const int64_t index = row * kColumns + column;
    auto name = std::dynamic_pointer_cast<platform::Label>(cell->viewWithTag(kShareCellNameTag));
    auto status = std::dynamic_pointer_cast<platform::Label>(cell->viewWithTag(kShareCellStatusTag));
    auto count = std::dynamic_pointer_cast<platform::Label>(cell->viewWithTag(kShareCellCountTag));
    auto icon = std::dynamic_pointer_cast<platform::ImageView>(cell->viewWithTag(kShareCellIconTag));
    auto badge = std::dynamic_pointer_cast<platform::ImageView>(cell->viewWithTag(kShareCellBadgeTag));
    // A row can have more places than entries left. With five columns and seven entries, places 7
    // to 9 would have no entry, and their cells are hidden.
    if (index < 0 || index >= static_cast<int64_t>(hostsArray_.size())) {
        cell->setHidden(true);
        return cell;
    }
    const std::shared_ptr<ShareHostData> &host = hostsArray_[static_cast<size_t>(index)];
    if (host->isAddComputerEntry()) {
        cell->setHidden(false);
        if (badge) badge->setHidden(true);
        if (status) status->setText("");
        if (icon) {
            icon->setFrame({2, 10, 187, 159});
            icon->setImage(cv_imageNamed("share_add_normal.png"));
        }
        if (name) {
            name->setText("添加电脑");
            name->setTextAlignment(platform::TextAlignment::Center);
        }
        if (count) {
            count->setText("");
            count->setHidden(true);
        }
        return cell;
    }
    if (badge) badge->setHidden(false);
    if (icon) icon->setFrame({2, 14, 167, 143});
    if (host->isConnected()) {
        if (status) {
            status->setText("已连接");
            status->setTextColor(shareConnectedColor());
        }
        if (icon) icon->setImage(cv_imageNamed("share_connected.png"));
    } else {
        if (status) {
            status->setText("未连接");
            status->setTextColor(platform::Color::rgba(1.0f, 132 / 255.0f, 0, 1));
        }
        if (icon) icon->setImage(cv_imageNamed("share_disconnected.png"));
    }
    // A name that is present but empty hides the cell, yet its place in the grid stays taken,
    // because grid places must go on matching the indexes of hostsArray_.
    cell->setHidden(host->hostName && host->hostName->empty());
    if (name) {
        name->setText(host->hostName.value_or(""));
        name->setTextAlignment(platform::TextAlignment::Left);
    }
    // A missing count reads as 0 and shows no badge. 1 to 99 show the number itself; from 100 on
    // the text is "99+" on a badge 46 wide instead of 38, which starts 4 further left to make
    // room.
    const int32_t n = host->fileCountsNumber.value_or(0);
    if (n < 100) {
        if (badge) {
            badge->setImage(cv_imageNamed("share_host_count.png"));
            badge->setFrame({137, 6, 38, 38});
        }
        if (count) count->setFrame({137, 6, 38, 38});
        if (n == 0) {
            if (count) {
                count->setText("");
                count->setHidden(true);
            }
            if (badge) badge->setHidden(true);
        } else {
            if (count) {
                count->setText(std::to_string(n));
                count->setHidden(false);
            }
            if (badge) badge->setHidden(false);
        }
    } else {
        if (badge) {
            badge->setImage(cv_imageNamed("share_host_count1.png"));
            badge->setFrame({133, 6, 46, 38});
        }
        if (count) {
            count->setFrame({133, 6, 46, 38});
            count->setText("99+");
            count->setHidden(false);
        }
    }
    return cell;
}

void ShareViewController::gridView_didSelectCellAtRow_column(platform::TableView &, int64_t row, int64_t column) {
    ReportManager::sharedInstance()->reportClick(kSharePageType, shareViewIds("share_computerList"), Value(),
                                                 Value("poster_image"));
    // Keeps a quick double tap from sending two connect requests or opening two sheets.
    // enablePressCellAgain lifts the block 0.5 s after an accepted tap.
    if (!isCanPressCellAgain_) return;
    hideAddComputerStatusLabel();
    const int64_t index = row * kColumns + column;
    if (index < 0 || index >= static_cast<int64_t>(hostsArray_.size())) return;
    currentSelectIndex_ = static_cast<int32_t>(index);
    // A copy of the shared pointer, so the entry stays alive even if the list changes before the
    // method ends.
    const std::shared_ptr<ShareHostData> host = hostsArray_[static_cast<size_t>(index)];
    if (host->isAddComputerEntry()) {
        if (nAddHostType_ == 2) return;
        showAddHostAlert();
    } else if (host->isConnected()) {
        showLoading(true);
        // Lets rspCheckSharePass close the loading view for this computer's answer and not for
        // another's. An older file list is popped and released below, so a successful answer
        // builds a new one.
        lastReqConnectHostIp_ = host->hostIp.value_or("");
        if (auto nav = navigationController())
            if (nav->viewControllers().size() > 1) {
                nav->popToRootViewControllerAnimated(false);
                shareFileListController_.reset();
            }
        cv_protoCallReq(Selector("reqConnectToShareHost:"),
                        Value(platform::Array{Value(host->hostIp.value_or("")), Value(host->password.value_or(""))}));
    } else {
        showPasswordInputAlertView_showError(host->hostName ? &*host->hostName : nullptr, false);
        // These two remember which computer was asked about: the name for opening the sheet again
        // after a password with forbidden characters, the address for the check in
        // connectHostByPassword.
        lastHostName_ = host->hostName;
        lastPasswordHostIp_ = host->hostIp.value_or("");
    }
    isCanPressCellAgain_ = false;
    platform::performAfterDelay(shared_from_this(), Selector("enablePressCellAgain"), Value(), 0.5);
}

// Lifts two blocks: the flag that an accepted tap clears, and the view's touch handling, which
// connectHostByPassword switches off. A delayed call must not load the view, hence the test.
void ShareViewController::enablePressCellAgain() {
    isCanPressCellAgain_ = true;
    if (isViewLoaded()) view()->setUserInteractionEnabled(true);
}

void ShareViewController::showLoading(bool show) {
    if (show) {
        if (auto loading = cv_showLoadingViewWithTarget(view().get(), {}, kConnectTimeout)) loading->setFrozen(true);
    } else if (isViewLoaded()) {
        cv_hideLoadingView(view().get());
    }
}

// ---- the add and password pages ------------------------------------------------------------------

void ShareViewController::showAddHostAlert() {
    auto nav = navigationController();
    if (nav && nav->topViewController().get() != this) return;
    auto page = std::make_shared<ShareAddComputerViewController>(shareInputPageNibName("ShareAddComputerViewController"));
    page->setDelegate(shared_from_this());
    if (auto ui = shareViewUILayer()) ui->presentModalFormSheetWith(page, true);
    isAddHostModalViewShowed_ = true;
}

void ShareViewController::showPasswordInputAlertView_showError(const std::string *name, bool showError) {
    auto nav = navigationController();
    // The sheet may open only over this page. showPasswordDelay, for one, arrives later, when
    // another page may already be on top.
    if (nav && nav->topViewController().get() != this) return;
    auto page =
        std::make_shared<SharePasswordInputViewController>(shareInputPageNibName("SharePasswordInputViewController"));
    // Everything is set before presenting, because the sheet reads its title and error flag once,
    // in viewDidLoad.
    page->setDelegate(shared_from_this());
    page->setHostNameString(shareTitleFor(name ? std::optional<std::string>(*name) : std::nullopt));
    page->setIsShowError(showError);
    if (auto ui = shareViewUILayer()) ui->presentModalFormSheetWith(page, true);
}

void ShareViewController::showPasswordDelay(const Value &nameAndError) {
    // The name is nil when no host name was stored. text must outlive the call below, which
    // receives a pointer to it.
    const Value name = nameAndError.at(0);
    const std::string text = name.isString() ? name.stringValue() : std::string();
    showPasswordInputAlertView_showError(name.isString() ? &text : nullptr, nameAndError.at(1).boolValue());
}

void ShareViewController::connectHostByPassword(const Value &passwordAndTitle) {
    const std::string password = passwordAndTitle.at(0).stringValue();
    const std::string title = passwordAndTitle.at(1).stringValue();
    // The sheet also dismisses itself right after this call returns, so the new one is opened by a
    // delayed call: the 0.3 s let the old sheet go first.
    if (password.find_first_not_of(kSharePasswordCharacters) != std::string::npos) {
        if (auto ui = shareViewUILayer()) ui->dismissModalFormSheetAnimated(false);
        platform::performAfterDelay(shared_from_this(), Selector("showPasswordDelay:"),
                                    Value(platform::Array{lastHostName_ ? Value(*lastHostName_) : Value(), Value(true)}),
                                    0.3);
        return;
    }
    // The entry must still be in the list (a search may have emptied it).
    if (currentSelectIndex_ < 0 || currentSelectIndex_ >= static_cast<int32_t>(hostsArray_.size())) {
        currentSelectIndex_ = -1;
        return;
    }
    const std::shared_ptr<ShareHostData> host = hostsArray_[static_cast<size_t>(currentSelectIndex_)];
    // The title the sheet was opened with must still fit the selected entry, since the index alone
    // may point to a different computer after a new search.
    if (host->isAddComputerEntry() || title != shareTitleFor(host->hostName)) return;
    // The password goes only to the computer whose page asked for it: a
    // search may have put another computer of the same name at this place.
    if (host->hostIp.value_or("") != lastPasswordHostIp_) return;
    cancelButtonClicked();
    lastReqConnectHostIp_ = *host->hostIp;
    cv_protoCallReq(Selector("reqConnectToShareHost:"), Value(platform::Array{Value(*host->hostIp), Value(password)}));
    isCanPressCellAgain_ = false;
    // Touches stay off for 0.8 s while the sheet closes and the request goes out. The delayed call
    // turns them on again whether or not an answer has come.
    view()->setUserInteractionEnabled(false);
    platform::performAfterDelay(shared_from_this(), Selector("enablePressCellAgain"), Value(), 0.8);
}

void ShareViewController::cancelButtonClicked() {
    if (!isViewLoaded()) return;
    for (int64_t tag : {10000, 20000, 1000})
        if (platform::ViewPtr v = view()->viewWithTag(tag)) v->removeFromSuperview();
}

void ShareViewController::shareAddComputerViewCancelButtonClicked() {
    setUIElementsStatus();
    isAddHostModalViewShowed_ = false;
}

void ShareViewController::sharePasswordInputViewCancelButtonClicked() {
    setUIElementsStatus();
    if (titleLabel_ && isDescriptionLabelShow_) titleLabel_->setHidden(true);
}

void ShareViewController::addComputerByIpAddress(const std::string &address) {
    view();
    isAddHostModalViewShowed_ = false;
    // An address already listed is answered with a message; nothing is requested and nAddHostType_
    // keeps its value.
    if (indexOfHost(address) >= 0) {
        if (descriptionLabel_ && !descriptionLabel_->isHidden()) descriptionLabel_->setHidden(true);
        if (addComputerStatusLabel_) {
            addComputerStatusLabel_->setText("添加的电脑已存在");
            addComputerStatusLabel_->setHidden(false);
        }
        if (titleLabel_) titleLabel_->setHidden(true);
        return;
    }
    // Marks the add as pending before the request goes out, so that the answers find it:
    // rspSearchShareHosts turns it into the success message, rspSearchShareFinished into the
    // failure message. With an empty list the search picture shows the progress, otherwise the
    // header line does.
    nAddHostType_ = 2;
    if (hostsArray_.empty()) {
        if (titleLabel_) titleLabel_->setHidden(false);
        if (shareSearchingView_) shareSearchingView_->setHidden(false);
        searchingAnimation(true);
        isSearchFinished_ = false;
        isDefaultImageShow_ = true;
        isAddComputerLabelShow_ = false;
        isNetIndicatorShow_ = false;
        if (auto text = std::dynamic_pointer_cast<platform::Label>(view()->viewWithTag(kShareSearchTextTag)))
            text->setText(kAddingText);
        setUIElementsStatus();
        removeNotFoundView();
    } else {
        if (networkInd_) {
            networkInd_->setHidden(false);
            networkInd_->startAnimating();
        }
        if (descriptionLabel_) {
            descriptionLabel_->setText(kAddingText);
            descriptionLabel_->setHidden(false);
        }
        if (titleLabel_) titleLabel_->setHidden(true);
    }
    cv_protoCallGet(Selector("reqAddShareHost:"), Value(address));
}

// ---- the connect answer -------------------------------------------------------------------------------

void ShareViewController::rspCheckSharePass(const Value &answer) {
    // Answers come in two usable shapes: one element is an address and is handled like a search
    // answer; four elements start with address, password and result. Other sizes are dropped, as
    // is a connect answer that arrives while the list is empty.
    if (answer.isNil()) {
        CVLM_logUIDebug(kShareViewLogModule, "rspCheckSharePass: no answer");
        return;
    }
    if (answer.count() == 1) {
        rspSearchShareHosts(answer);
        return;
    }
    if (answer.count() != 4 || hostsArray_.empty()) return;
    view();
    const std::string address = answer.at(0).stringValue();
    const std::string password = answer.at(1).stringValue();
    const int64_t result = answer.at(2).intValue();
    if (address == lastReqConnectHostIp_) {
        showLoading(false);
        lastReqConnectHostIp_.clear();
    }
    // isFileListViewExists_ separates a reconnect from a first connect. The methods of this page
    // that start a reconnect set it beforehand; one started by the file list page does not, and is
    // recognised by that page being on top.
    if (!isFileListViewExists_ && isFileListOnTop()) isFileListViewExists_ = true;
    auto nav = navigationController();
    const int64_t at = indexOfHost(address);
    if (!isFileListViewExists_) {
        if (result == 0) {
            if (at >= 0) {
                // Status 0 counts as connected in isConnected(), and the password is kept with the
                // entry, so the next tap connects without asking for it.
                hostsArray_[static_cast<size_t>(at)]->connectStatusNumber = 0;
                hostsArray_[static_cast<size_t>(at)]->password = password;
                reloadCellAt(at);
            }
            cancelButtonClicked();
            if (!shareFileListController_) shareFileListController_ = makeFileListController();
            const std::optional<std::string> name = at >= 0 ? hostsArray_[static_cast<size_t>(at)]->hostName : std::nullopt;
            // The file list needs a name to show. If the host has left the list meanwhile or has
            // no name, the controller is dropped again and nothing is pushed.
            if (!name || name->empty()) {
                shareFileListController_.reset();
                return;
            }
            // Address, password and name are set before the push, so the page has them when its
            // view appears and when refreshFileList asks for the files.
            shareFileListController_->setHostIp(address);
            shareFileListController_->setHostPassword(password);
            shareFileListController_->setHostName(*name);
            if (nav) nav->pushViewController(shareFileListController_, true);
            shareFileListController_->refreshFileList();
        } else if (result == -1) {
            if (shareFileListController_) {
                const int64_t listed = indexOfHost(shareFileListController_->hostIp());
                if (listed >= 0) hostsArray_.erase(hostsArray_.begin() + listed);
                if (gridView_) gridView_->reloadData();
                popToRootWithoutAnimation();
                shareFileListController_.reset();
            } else {
                const int64_t gone = indexOfHost(address);
                if (gone >= 0) hostsArray_.erase(hostsArray_.begin() + gone);
                if (gridView_) gridView_->reloadData();
            }
            if (addComputerStatusLabel_) addComputerStatusLabel_->setText("该共享主机已不在当前网络");
            isDescriptionLabelShow_ = false;
            setUIElementsStatus();
            // setUIElementsStatus applies isAddComputerLabelShow_, which is not raised here, so
            // the message is made visible after it, and only when no search is running.
            if (isSearchFinished_) {
                if (titleLabel_) titleLabel_->setHidden(true);
                if (addComputerStatusLabel_) addComputerStatusLabel_->setHidden(false);
            }
        } else {
            if (at >= 0) {
                // A result other than 0 and -1 is treated as a refused password. Status 1 turns
                // the cell to not connected; the name, address and index are stored so that a
                // password typed on the reopened sheet passes the checks in connectHostByPassword.
                // A host no longer listed gets no sheet.
                hostsArray_[static_cast<size_t>(at)]->connectStatusNumber = 1;
                reloadCellAt(at);
                const std::optional<std::string> name = hostsArray_[static_cast<size_t>(at)]->hostName;
                lastHostName_ = name;
                lastPasswordHostIp_ = address;
                currentSelectIndex_ = static_cast<int32_t>(at);
                showPasswordInputAlertView_showError(name ? &*name : nullptr, true);
            }
        }
        return;
    }
    // A reconnect: the file list page is refreshed, reopened or closed.
    if (result == 0) {
        // The pointer can be empty while a file list page is still on top; that page is then taken
        // over and refreshed. If there is none on top, a new one is pushed, without animation
        // because the user is returning to it.
        if (!shareFileListController_) {
            auto top = nav ? std::dynamic_pointer_cast<ShareFileListViewController>(nav->topViewController()) : nullptr;
            if (!top) {
                auto list = makeFileListController();
                const std::optional<std::string> name = at >= 0 ? hostsArray_[static_cast<size_t>(at)]->hostName : std::nullopt;
                if (!name || name->empty()) {
                    popToRootWithoutAnimation();
                    return;
                }
                list->setHostIp(address);
                list->setHostPassword(password);
                list->setHostName(*name);
                shareFileListController_ = list;
                if (nav) nav->pushViewController(list, false);
                list->refreshFileList();
            } else {
                shareFileListController_ = top;
                top->setIsLastRowVolidate(true);
                top->refreshFileList();
            }
        } else {
            shareFileListController_->setIsLastRowVolidate(true);
            shareFileListController_->refreshFileList();
        }
    } else {
        // The computer no longer accepts the connection, so its file list is out of date: the page
        // is closed and a new search rebuilds the host list.
        popToRootWithoutAnimation();
        shareFileListController_.reset();
        hideAddComputerStatusLabel();
        doSearchHost();
    }
    isFileListViewExists_ = false;
}

// ---- the file list's callbacks ------------------------------------------------------------------------

void ShareViewController::upDateHostFileNumber(const Value &addressAndCount) {
    if (addressAndCount.isNil()) {
        CVLM_logUIDebug(kShareViewLogModule, "upDateHostFileNumber: no argument");
        return;
    }
    // The host may have left the list since the file list asked for its files; the count is then
    // dropped.
    const int64_t at = indexOfHost(addressAndCount.at(0).stringValue());
    if (at >= 0) hostsArray_[static_cast<size_t>(at)]->fileCountsNumber = static_cast<int32_t>(addressAndCount.at(1).intValue());
    if (gridView_) gridView_->reloadData();
}

void ShareViewController::popFileListViewController(bool animated) {
    // The file list page calls this, and reset() below gives up this page's hold on it. keep holds
    // the host page itself until the method ends.
    const auto keep = self();
    hideAddComputerStatusLabel();
    if (titleLabel_) titleLabel_->setHidden(!isSearchFinished_);
    if (auto nav = navigationController()) nav->popToRootViewControllerAnimated(animated);
    shareFileListController_.reset();
    isFileListViewExists_ = false;
}

bool ShareViewController::shouldPopToRootViewController(AppViewController &) {
    // Answers true only while the file list is the visible page in a window. The reference is
    // dropped before that answer, so the next successful connect builds a new list page.
    auto nav = navigationController();
    if (!nav || !nav->isViewLoaded() || !nav->view()->window()) return false;
    if (!shareFileListController_ || nav->visibleViewController() != shareFileListController_) return false;
    shareFileListController_.reset();
    return true;
}

// ---- not found, help, logo ------------------------------------------------------------------------------

void ShareViewController::showNotFoundView() {
    // An earlier not-found view is removed first; otherwise copies would pile up under one tag,
    // and viewWithTag would find just one of them to remove.
    remove3GView();
    removeNotFoundView();
    platform::ViewPtr notFound = viewWithNib("shareNoHost", shared_from_this());
    if (!notFound) return;
    notFound->setTag(kShareNotFoundTag);
    notFound->setFrame({0, 54, 1024, 646});
    // Retrying and adding a computer need the local network, so the three buttons are enabled for
    // status 1 and disabled for the rest.
    const bool enabled = networkStatus() == 1;
    for (int64_t tag : {701, 702, 703})
        if (auto button = std::dynamic_pointer_cast<platform::Control>(notFound->viewWithTag(tag))) button->setEnabled(enabled);
    view()->addSubview(notFound);
    ReportManager::sharedInstance()->reportPV(kSharePageType, shareViewIds("share_nocomputer"), Value());
}

void ShareViewController::removeNotFoundView() {
    if (!isViewLoaded()) return;
    if (platform::ViewPtr v = view()->viewWithTag(kShareNotFoundTag)) v->removeFromSuperview();
}

void ShareViewController::remove3GView() {
    if (!isViewLoaded()) return;
    if (platform::ViewPtr v = view()->viewWithTag(kShare3GTag)) v->removeFromSuperview();
}

void ShareViewController::notFoundRetryButtonClicked(const Value &) {
    doSearchHost();
    ReportManager::sharedInstance()->reportClick(kSharePageType, shareViewIds("share_noComputer"), Value(),
                                                 Value("refresh_button"));
}

void ShareViewController::notFoundAddHostButtonClicked(const Value &) {
    showAddHostAlert();
    ReportManager::sharedInstance()->reportClick(kSharePageType, shareViewIds("share_noComputer"), Value(),
                                                 Value("add_button"));
}

namespace {
void presentShareHelp(const std::string &file) {
    auto help = HelpViewController::initWithNibName("HelpViewController");
    // The file name is set before the view is preloaded, so it is known when the page loads.
    help->setFileName(file);
    cv_preloadView(*help);
    if (auto ui = shareViewUILayer()) ui->presentFullScreenModalViewWith(help, true);
}
} // namespace

void ShareViewController::notFoundLearnIpAddButtonClicked(const Value &) {
    hideAddComputerStatusLabel();
    if (titleLabel_) titleLabel_->setHidden(false);
    presentShareHelp("help_ip.html");
    ReportManager::sharedInstance()->reportClick(kSharePageType, shareViewIds("share_noComputer"), Value(),
                                                 Value("learn_ip_button"));
}

void ShareViewController::helpButtonClicked() {
    hideAddComputerStatusLabel();
    if (titleLabel_) titleLabel_->setHidden(false);
    presentShareHelp("help_share.html");
    ReportManager::sharedInstance()->reportClick(kSharePageType, shareViewIds("share_computerList"), Value(),
                                                 Value("learnmore_button"));
}

void ShareViewController::onLumoLogoButtonClick(const Value &) {
    if (auto root = shareViewRoot()) root->onRcmmdButtonClick();
    ReportManager::sharedInstance()->reportClick(kSharePageType, Value(), Value(), Value("share_logo_button"));
}

void ShareViewController::headerTapped(const Value &) {
    if (gridView_) cv_scrollToTopAnimated(gridView_.get(), true);
}

void ShareViewController::doReportPV() {
    ReportManager::sharedInstance()->reportPV(kSharePageType, shareViewIds("share_computerList"), Value());
}

// ---- the tab, the application, the network ------------------------------------------------------------

void ShareViewController::shareViewWillAppearFromTab(const platform::Notification &n) {
    const auto keep = self();
    // The view is loaded before the sender is checked, so another tab's notification can load it
    // too. The early request on the first load lets hosts arrive while the page is still off
    // screen, where rspSearchShareHosts posts their number.
    if (!isViewLoaded()) {
        const bool firstLoad = !isEverUnDidLoad_;
        view();
        if (firstLoad && networkStatus() == 1) cv_protoCallReq(Selector("reqSearchShareHost:"), Value());
    }
    auto nav = navigationController();
    // The rest is meant for this page's own tab: notifications for other navigation controllers
    // stop here.
    if (!nav || n.object != std::static_pointer_cast<platform::Object>(nav)) return;
    const int status = networkStatus();
    if (status == 0 || status == 2) {
        nav->popToRootViewControllerAnimated(false);
        doSearchHost();
        doReportPV();
        return;
    }
    isNotNetworkImageShow_ = false;
    remove3GView();
    hideAddComputerStatusLabel();
    if (titleLabel_) titleLabel_->setHidden(false);
    setUIElementsStatus();
    if (titleLabel_ && isDescriptionLabelShow_) titleLabel_->setHidden(true);
    // The first visit starts a full search and removes the number posted so far. That search
    // renews lastUpdateDate_, so the age test below does not start a second one straight away.
    if (isFirstAppear_) {
        doSearchHost();
        platform::NotificationCenter::defaultCenter().post("hideShareHostNumber");
        isFirstAppear_ = false;
    }
    if (nav->viewControllers().size() < 2) {
        if (platform::Date::now().timeIntervalSinceDate(lastUpdateDate_) > kResearchAfter) doSearchHost();
        doReportPV();
    } else if (shareFileListController_ && isFileListOnTop()) {
        // The file list was left open, so its connection is renewed. The flag is set before the
        // request, so that rspCheckSharePass takes the answer for a reconnect and refreshes the
        // page instead of pushing another.
        isFileListViewExists_ = true;
        shareFileListController_->setIsLastRowVolidate(true);
        shareFileListController_->clearGrid();
        shareFileListController_->checkHostFirst();
    }
}

void ShareViewController::shareViewWillDisAppearFromTab(const platform::Notification &n) {
    // The toast is hidden by its alpha and kept, because applyToastRule reads a set toastView_ as
    // a rule that has already run. Notifications for tabs other than this one and that of
    // rcmmdCtrl() leave it alone.
    if (!toastView_ || toastView_->alpha() == 0) return;
    auto root = shareViewRoot();
    auto rcmmd = root ? root->rcmmdCtrl() : nullptr;
    auto rcmmdNav = rcmmd ? rcmmd->navigationController() : nullptr;
    auto nav = navigationController();
    if ((nav && n.object == std::static_pointer_cast<platform::Object>(nav)) ||
        (rcmmdNav && n.object == std::static_pointer_cast<platform::Object>(rcmmdNav)))
        toastView_->setAlpha(0);
}

void ShareViewController::onAppStateChanged(const Value &state) {
    if (state.intValue() == 3) enterBackground();
    else if (state.intValue() == 0) returnFromBackground();
}

void ShareViewController::enterBackground() {
    auto nav = navigationController();
    // Does nothing when this tab is not in a window; isActiveFromBackGround_ then stays unset, and
    // the return does not start a search on a page nobody sees.
    if (!nav || !nav->isViewLoaded() || !nav->view()->window()) return;
    // The list is emptied only when the host page itself is on top. With the file list open it has
    // to stay, because rspCheckSharePass drops connect answers while hostsArray_ is empty.
    if (nav->viewControllers().size() < 2) {
        if (isAddHostModalViewShowed_) {
            if (auto ui = shareViewUILayer()) ui->dismissModalFormSheetAnimated(false);
            isAddHostModalViewShowed_ = false;
        }
        cv_protoCallGet(Selector("stopSearchShareHost:"), Value());
        hostsArray_.clear();
        if (gridView_) gridView_->reloadData();
        isDefaultImageShow_ = true;
        setUIElementsStatus();
    }
    isActiveFromBackGround_ = true;
}

void ShareViewController::returnFromBackground() {
    // State 0 can also arrive without a recorded trip to the background; the flag keeps that from
    // restarting a search or reconnecting.
    if (isActiveFromBackGround_) {
        auto nav = navigationController();
        if (!nav || nav->viewControllers().size() < 2) {
            doSearchHost();
        } else if (shareFileListController_) {
            // Set before the request for the same reason as on a return to the tab: the answer
            // must count as a reconnect. The request reuses the address and password held by the
            // file list page.
            isFileListViewExists_ = true;
            shareFileListController_->setIsLastRowVolidate(true);
            shareFileListController_->clearGrid();
            cv_protoCallReq(Selector("reqConnectToShareHost:"),
                            Value(platform::Array{Value(shareFileListController_->hostIp()),
                                                  Value(shareFileListController_->hostPassword())}));
        }
        isActiveFromBackGround_ = false;
    }
    if (isAddHostModalViewShowed_)
        if (auto ui = shareViewUILayer()) ui->dismissModalFormSheetAnimated(false);
}

void ShareViewController::onNetworkChanged(const Value &) {
    const auto keep = self();
    if (isAddHostModalViewShowed_)
        if (auto ui = shareViewUILayer()) ui->dismissModalFormSheetAnimated(false);
    // A file list belongs to a computer on the former network, so it is closed and released before
    // the new search.
    if (auto nav = navigationController())
        if (nav->viewControllers().size() > 1) {
            nav->popToRootViewControllerAnimated(false);
            shareFileListController_.reset();
        }
    hideAddComputerStatusLabel();
    doSearchHost();
}

// ---- pull to refresh ------------------------------------------------------------------------------------

void ShareViewController::gridView_refreshStateDidChangedOnHeader(CVRefreshGridView &grid, int64_t state) {
    refreshStateDidChangedOnHeader_state(grid.refreshHeader(), state);
}

void ShareViewController::refreshStateDidChangedOnHeader_state(const platform::ViewPtr &header, int64_t state) {
    // The state drives the header: 0 is the resting look with the pull text, 1 turns the arrow by
    // half a turn and asks to release, 2 starts the search. A status message from an earlier add
    // is cleared in each case.
    hideAddComputerStatusLabel();
    if (!header) return;
    header->setHidden(false);
    auto label = std::dynamic_pointer_cast<platform::Label>(header->viewWithTag(kShareZoneLabelTag));
    platform::ViewPtr arrow = header->viewWithTag(kShareZoneArrowTag);
    auto indicator = std::dynamic_pointer_cast<platform::ActivityIndicatorView>(header->viewWithTag(kShareZoneIndicatorTag));
    if (state == 2) {
        if (label) {
            label->setText("正在刷新");
            label->setHidden(true);
        }
        if (indicator) {
            indicator->startAnimating();
            indicator->setHidden(true);
        }
        if (arrow) arrow->setHidden(true);
        // The search picture shows the progress from here on, so the header's own parts are hidden
        // and stopLoading closes the header 0.1 s later, without waiting for the search to end.
        doSearchHost();
        platform::performAfterDelay(shared_from_this(), Selector("stopLoading"), Value(), 0.1);
    } else if (state == 1) {
        if (label) label->setText("释放刷新列表");
        if (arrow)
            platform::View::animateWithDuration(0.2, [arrow] { arrow->setTransform(platform::AffineTransform::rotation(M_PI)); });
    } else if (state == 0) {
        if (label) {
            label->setText("下拉进行刷新");
            label->setHidden(false);
        }
        if (indicator) {
            indicator->stopAnimating();
            indicator->setHidden(true);
        }
        if (arrow) {
            arrow->setHidden(false);
            platform::View::animateWithDuration(0.2, [arrow] { arrow->setTransform(platform::AffineTransform::identity()); });
        }
    }
}

void ShareViewController::stopLoading() {
    // Runs from a delayed call, by which time viewDidUnload may have released the grid.
    if (!gridView_) return;
    gridView_->setRefreshOnHeader(false);
    gridView_->setRefreshOnFooter(false);
    if (auto header = gridView_->refreshHeader()) header->setHidden(true);
}
