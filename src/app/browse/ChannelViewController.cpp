/*
 * Runs the page of one channel, from view set-up to the paged list of titles. Control goes in a
 * chain: the channel's information is asked first, rspRefreshChannel builds the filter model from
 * the answer, and reqMovieDataAtPageIndex then sends the chosen order and filter indexes.
 * rspChannelMovieList adds the titles and reloads the grid. The steps share the held list, the
 * asked and the answered page index and the time of the last refresh, so code that empties the
 * list must set these with it. initWithChannelIndex has to run before the view loads, as it sets
 * the channel and registers for the answers.
 */
#include "app/browse/ChannelViewController.h"

#include <cinttypes>

#include "app/detail/VideoDetail.h"
#include "app/shell/AppDelegate.h"
#include "framework/CV/CVProtoCenter.h"
#include "framework/CVAssist/CVReporter.h"
#include "framework/CVAssist/CVReachability.h"
#include "framework/CVCommonKits/CVCommonKits.h"
#include "framework/CVDataPump/CVDataPumpProto.h"
#include "framework/CVLMCommon/CVLMLog.h"
#include "platform/foundation/date.h"
#include "platform/foundation/log.h"
#include "platform/media/os_services.h"
#include "platform/ui/navigation_controller.h"
#include "service/TugRefresh/UIScrollView+GifPullToRefresh.h"
#include "widgets/CVActivityIndicatorView.h"
#include "widgets/UIView+x.h"
#include "widgets/UIViewController+CVUI.h"

PLATFORM_DEFINE_CLASS(ChannelViewController, VideoOnlineController)

using platform::Array;
using platform::Rect;
using platform::Selector;
using platform::Value;

namespace {

// The channel page's log module.
constexpr int kChannelLogModule = 4;
// A list older than this starts afresh.
constexpr double kChannelRefreshInterval = 1800;
// Handed to the loading view as its time limit. When it runs out the loading view is hidden, but
// the request is not withdrawn, so a late answer can still fill the list.
constexpr double kChannelLoadingTimeout = 30;

// Wall-clock seconds since 1970. This clock can be set back, which is why reqChannelMovieData also
// tests for a time earlier than the stored one.
double channelNow() { return platform::Date::now().timeIntervalSince1970(); }

} // namespace

// The page's own class is not in this list: the macro above defines it, and its selectors are
// added by registerMethods when the first page is constructed.
void registerChannelPageClasses() {
    platform::Class::registerClass<ChannelMovieData>();
    platform::Class::registerClass<FilterType>();
    platform::Class::registerClass<NetworkFailedViewController>();
    platform::Class::registerClass<ChannelLoginViewController>();
    platform::Class::registerClass<ChannelNoVipViewController>();
}

void ChannelViewController::registerMethods() {
    // The static local makes the lambda run once, however many channel pages are constructed;
    // later constructors find the table filled.
    static const bool once = [] {
        platform::Class &c = staticClass();
        c.add("refresh", &ChannelViewController::refresh);
        c.add("Networkrefresh", &ChannelViewController::Networkrefresh);
        c.add("reqChannelInfo", &ChannelViewController::reqChannelInfo);
        c.add("reqChannelMovieData", &ChannelViewController::reqChannelMovieData);
        c.add("showLoadingView", &ChannelViewController::showLoadingView);
        // A selector ending in a colon is bound to a method that takes one argument. The three
        // answers here must keep the exact spelling used when the handlers are registered and
        // unregistered, since they are matched by that text.
        c.add("rspRefreshChannel:", &ChannelViewController::rspRefreshChannel);
        c.add("rspChannelMovieList:", &ChannelViewController::rspChannelMovieList);
        c.add("rspChannelPoster:", &ChannelViewController::rspChannelPoster);
        c.add("onSearchButtonClick:", &ChannelViewController::onSearchButtonClick);
        c.add("onPlayHistoryBtnClick:", &ChannelViewController::onPlayHistoryBtnClick);
        c.add("onLumoLogoButtonClick:", &ChannelViewController::onLumoLogoButtonClick);
        c.add("resumeLastUIState", &ChannelViewController::resumeLastUIState);
        c.add("onRefreshing", &ChannelViewController::onRefreshing);
        c.add("onLoadingMore", &ChannelViewController::onLoadingMore);
        c.add("delayEndLoadingMore", &ChannelViewController::delayEndLoadingMore);
        c.add("onOrderSegmentChanged:", &ChannelViewController::onOrderSegmentChanged);
        c.add("onQuickFilterSegmentChanged:", &ChannelViewController::onQuickFilterSegmentChanged);
        c.add("onClassificationFilterBtnClick:", &ChannelViewController::onClassificationFilterBtnClick);
        c.add("onFilterSegmentChanged:", &ChannelViewController::onFilterSegmentChanged);
        c.add("onFilterAllBtnClick:", &ChannelViewController::onFilterAllBtnClick);
        c.add("onChannelFilterBottomTapGesture:", &ChannelViewController::onChannelFilterBottomTapGesture);
        // These four are entered by name without a member pointer. In C++ they are overrides of
        // the delegate interfaces and are reached through those.
        c.declare("alertView:didDismissWithButtonIndex:");
        c.declare("gapBetweenColsInGridView:");
        c.declare("alignLeftInGridView:");
        c.declare("gridView:didSelectCellAtRow:column:cell:");
        // Outlets are bound by name to the members. The code tests them for null before use, since
        // they are empty until the layout is loaded and again after viewDidUnload.
        c.outlet("ShowView", &ChannelViewController::ShowView_);
        c.outlet("channelFilterBackground", &ChannelViewController::channelFilterBackground_);
        c.outlet("orderSegmentedBar", &ChannelViewController::orderSegmentedBar_);
        c.outlet("quickSegmentedBar", &ChannelViewController::quickSegmentedBar_);
        c.outlet("classifyFilterBtn", &ChannelViewController::classifyFilterBtn_);
        c.outlet("channelHeaderLabel", &ChannelViewController::channelHeaderLabel_);
        c.outlet("channelHeaderImgView", &ChannelViewController::channelHeaderImgView_);
        return true;
    }();
    (void)once;
}

ChannelViewController::ChannelViewController()
    : VideoOnlineController(std::optional<std::string>("ChannelViewController")) {
    registerMethods();
    // Both models exist from construction on, so refresh and reqMovieDataAtPageIndex can read them
    // without a null test before any channel information has come.
    quickFilters_ = std::make_shared<FilterType>();
    orderSegmented_ = std::make_shared<FilterType>();
    // The order index goes out with each title request, so it starts at the first order rather
    // than at whatever FilterType begins with.
    orderSegmented_->selectedOptionIndex = 0;
}

// Undoes what initWithChannelIndex set up: the observers go by their tokens and the answer
// handlers by selector. The list of selectors must stay the same as the one registered there.
ChannelViewController::~ChannelViewController() {
    for (int token : observerTokens_) platform::NotificationCenter::defaultCenter().removeObserver(token);
    if (isViewLoaded()) {
        // The loading view is found by its tag and may still be running its timeout; clearing the
        // delegate ends its tie to this page. The cast yields null if the view with that tag is of
        // another class, and nothing is done then.
        if (auto indicator = std::dynamic_pointer_cast<CVActivityIndicatorView>(view()->viewWithTag(1234321)))
            indicator->setDelegate({});
    }
    videoDetailInfo_.reset();
    // The reporter tree holds the page weakly and drops it once gone.
    for (const char *answer : {"rspRefreshChannel:", "rspChannelMovieList:", "rspChannelPoster:", "rspLoginResult:"})
        cv_protoUnregHandlerOf(this, Selector(answer));
}

// The page must already be owned by a shared_ptr, because shared_from_this is used here; that is
// why this work cannot be done in the constructor.
void ChannelViewController::initWithChannelIndex(int32_t index, const std::string &title) {
    initWithNibName(std::optional<std::string>("ChannelViewController"));
    channelIndex_ = index;
    setTitle(title);
    setRefreshInterval(kChannelRefreshInterval);
    channelFilters_.clear();
    movieDataArray_.clear();
    // Zero makes the first reqChannelMovieData see a list far older than the refresh interval, so
    // it stamps the time and asks for the first page.
    LastRefreshTime_ = 0;
    cv_regCVReporterObj(shared_from_this(), title, nullptr);
    // Guards against a second initialisation adding the observers twice, which would run each
    // handler twice for one notice.
    if (observerTokens_.empty()) {
        // The observers hold the page weakly. A strong capture would let the notification centre
        // keep the page alive, and the destructor that removes the observers would not run.
        std::weak_ptr<ChannelViewController> weak = std::static_pointer_cast<ChannelViewController>(shared_from_this());
        auto &centre = platform::NotificationCenter::defaultCenter();
        observerTokens_.push_back(centre.addObserver("ilmvwaian", nullptr, [weak](const platform::Notification &n) {
            if (auto self = weak.lock()) self->viewWillAppearFromAppCtrl(n.object);
        }));
        observerTokens_.push_back(centre.addObserver(kCVNetworkReachabilityChangedNotification, nullptr,
                                                     [weak](const platform::Notification &) {
                                                         if (auto self = weak.lock()) self->handleNetworkChange();
                                                     }));
        // Three notices share one handler, which gets the notification itself and so can tell them
        // apart.
        for (const char *name : {"hrdn", "hrcn", "SETTINGCLEARBOOKMARKNOTIFICATION"})
            observerTokens_.push_back(centre.addObserver(name, nullptr, [weak](const platform::Notification &n) {
                if (auto self = weak.lock()) self->onHistroyRecordDelete(n);
            }));
        observerTokens_.push_back(centre.addObserver("mvsn", nullptr, [weak](const platform::Notification &n) {
            if (auto self = weak.lock()) self->onMovieSeenFromPlayer(n);
        }));
    }
    for (const char *answer : {"rspRefreshChannel:", "rspChannelMovieList:", "rspChannelPoster:", "rspLoginResult:"})
        cv_protoRegHandlerOf(shared_from_this(), Selector(answer));
}

// Names the requests of this page so that they can be discarded together. With the short title
// "vip" the owner is "channel_img_ownervip"; with no short title it is the bare prefix.
std::string ChannelViewController::requestOwner() const {
    return "channel_img_owner" + shortTitle_.value_or(std::string());
}

// Begin and end of a page view must carry the same name, so both take it from here. A page without
// a short title reports "PageChannel_(null)".
std::string ChannelViewController::analyticsPageName() const {
    return "PageChannel_" + shortTitle_.value_or(std::string("(null)"));
}

bool ChannelViewController::online() { return networkStatus() != 0; }

bool ChannelViewController::visible() const { return cv_isCurrentVisible(*this); }

bool ChannelViewController::shouldAutorotateToInterfaceOrientation(int orientation) const {
    return orientation == platform::InterfaceOrientationLandscapeLeft ||
           orientation == platform::InterfaceOrientationLandscapeRight;
}

// ---- the view ----

void ChannelViewController::initTheHeader() {
    // The VIP channel shows a picture in place of the title text. Both branches set both outlets,
    // so the result does not depend on what the layout file left visible.
    if (isVipChannel()) {
        if (channelHeaderImgView_) channelHeaderImgView_->setHidden(false);
        if (channelHeaderLabel_) channelHeaderLabel_->setHidden(true);
    } else {
        if (channelHeaderLabel_) {
            channelHeaderLabel_->setText(title());
            channelHeaderLabel_->setHidden(false);
        }
        if (channelHeaderImgView_) channelHeaderImgView_->setHidden(true);
    }
}

void ChannelViewController::viewDidLoad() {
    VideoOnlineController::viewDidLoad();
    initTheHeader();
    const auto &page = view();
    // The no-data view.
    if (isVipChannel()) {
        if (!noVipViewCtrl_) noVipViewCtrl_ = std::make_shared<ChannelNoVipViewController>();
        // The VIP page borrows the view of a controller, so noVipViewCtrl_ has to be kept as a
        // member for as long as the view is shown. The other channels build a plain view with one
        // picture.
        requestNoDataView_ = noVipViewCtrl_->view();
        requestNoDataView_->setCenter({512, 335});
    } else {
        requestNoDataView_ = std::make_shared<platform::View>(Rect{0, 0, 1020, 400});
        requestNoDataView_->setCenter({512, 420});
        auto picture = std::make_shared<platform::ImageView>(platform::Image::named("channel_filter_request_no_data"));
        picture->setBounds({0, 0, 335, 30});
        picture->setCenter({510, 200});
        requestNoDataView_->addSubview(picture);
    }
    requestNoDataView_->setHidden(true);
    page->addSubview(requestNoDataView_);
    // The grid.
    const platform::CGFloat showWidth = ShowView_ ? ShowView_->frame().size.width : page->frame().size.width;
    // The grid starts 4 points above the lower edge of the filter bar, so the two overlap; the bar
    // is brought to the front below for that reason. The x position centres a width of 960: in a
    // view 1024 wide it is (1024 - 960) / 2 = 32.
    const platform::CGFloat top = channelFilterBackground_ ? channelFilterBackground_->frame().maxY() - 4 : 0;
    gridView_ = CVGridView::initWithFrame({(showWidth - 960) / 2, top, 975, 580});
    gridView_->setBackgroundColor(platform::Color::clearColor());
    gridView_->setGridDataSource(shared_from_this());
    gridView_->setGridDelegate(shared_from_this());
    gridView_->setLoadingMoreDelegate(shared_from_this());
    // Lets the grid be pulled even when its rows do not fill it, so pull-to-refresh also works on
    // a short list.
    gridView_->setAlwaysBounceVertical(true);
    gridView_->setScrollEnabled(true);
    gridView_->setUserSetColumnGap(true);
    gridView_->setContentInset({23, 0, 20, 0});
    (ShowView_ ? ShowView_ : page)->addSubview(gridView_);
    std::weak_ptr<ChannelViewController> weak = std::static_pointer_cast<ChannelViewController>(shared_from_this());
    // The grid keeps this handler and the page owns the grid, so a strong capture would form a
    // cycle.
    GifPullToRefresh::addPullToRefreshWithDrawingImgs_andLoadingImgs_andActionHandler(gridView_, {}, {}, [weak] {
        if (auto self = weak.lock()) self->onRefreshing();
    });
    styleBars();
    if (channelFilterBackground_) {
        // The filter bar stays hidden until rspChannelMovieList has titles to show.
        channelFilterBackground_->setHidden(true);
        if (ShowView_) ShowView_->bringSubviewToFront(channelFilterBackground_.get());
    }
    currentPageIndex_ = 0;
    // The first request.
    if (!isVipChannel()) {
        // An ordinary channel asks at once. The VIP channel asks if the user is logged in,
        // otherwise it shows the login view, and that when online; offline and not logged in,
        // nothing is started here.
        reqChannelInfo();
    } else if (cv_protoCallGet(Selector("isLogined:")).at(0).boolValue()) {
        reqChannelInfo();
    } else if (online()) {
        addLoginView();
        ReportManager::sharedInstance()->reportPV(2, Value(Array{Value("channel_loginView")}), Value());
    }
}

// Drops the outlets and the views built in viewDidLoad but keeps the titles and the filter model.
// Answers can still arrive afterwards, which is why the handlers test gridView_ and the other
// views for null.
void ChannelViewController::viewDidUnload() {
    CVLM_logDebug(kChannelLogModule, "Channel viewDidUnload %s\n", title().c_str());
    orderSegmentedBar_.reset();
    channelHeaderLabel_.reset();
    quickSegmentedBar_.reset();
    channelFilterBackground_.reset();
    classifyFilterBtn_.reset();
    networkFailedViewController_.reset();
    ShowView_.reset();
    channelHeaderImgView_.reset();
    gridView_.reset();
    requestNoDataView_.reset();
    channelFilterPanel_.reset();
    channelFilterBottomView_.reset();
    VideoOnlineController::viewDidUnload();
}

void ChannelViewController::viewWillAppear(bool animated) {
    VideoOnlineController::viewWillAppear(animated);
    platform::AnalyticsService::beginLogPageView(analyticsPageName());
}

void ChannelViewController::viewWillDisappear(bool animated) {
    VideoOnlineController::viewWillDisappear(animated);
    platform::AnalyticsService::endLogPageView(analyticsPageName());
}

// Takes the view off the page but keeps the controller, so the next loss of the network can use it
// again. The test for a loaded view avoids creating one just to remove it.
void ChannelViewController::removeNetworkFailedView() {
    if (networkFailedViewController_ && networkFailedViewController_->isViewLoaded())
        networkFailedViewController_->view()->removeFromSuperview();
}

// The notice reaches every page that observes it. Online, a page acts when the notice names its
// own navigation controller and its view is loaded; the others return.
void ChannelViewController::viewWillAppearFromAppCtrl(const platform::ObjectPtr &navigationController) {
    if (online()) {
        auto nav = this->navigationController();
        if (!nav || navigationController != std::static_pointer_cast<platform::Object>(nav) || !isViewLoaded()) return;
        removeNetworkFailedView();
        reportPageView(currentPageIndex_);
        refresh();
        return;
    }
    if (!networkFailedViewController_) {
        // The frame counts at creation: if handleNetworkChange made the controller earlier, that
        // one is used with the frame it got there.
        networkFailedViewController_ = NetworkFailedViewController::initWithParentFrame({0, 55, 1024, 534});
        networkFailedViewController_->setDelegate(shared_from_this());
    }
    if (!isViewLoaded()) view()->addSubview(networkFailedViewController_->view());
}

void ChannelViewController::handleNetworkChange() {
    if (online()) {
        removeNetworkFailedView();
        // Each page gets the network notice, but the one on screen alone asks for data. The others
        // catch up through viewWillAppearFromAppCtrl when they are shown.
        if (visible()) refresh();
        return;
    }
    if (isViewLoaded()) return;
    Rect frame = view()->frame();
    // Leaves room above and below the failed view. A page 748 high gives a height of 748 - 214 =
    // 534, starting 50 points lower.
    frame.origin.y += 50;
    frame.size.height -= 214;
    if (!networkFailedViewController_) {
        networkFailedViewController_ = NetworkFailedViewController::initWithParentFrame(frame);
        networkFailedViewController_->setDelegate(shared_from_this());
    }
    view()->addSubview(networkFailedViewController_->view());
}

void ChannelViewController::onNetworkChanged(const Value &answer) { VideoOnlineController::onNetworkChanged(answer); }

// ---- loading ----

void ChannelViewController::refresh() {
    // The login is tested at each refresh, not just at the view's load, since the user may have
    // logged out in between.
    if (isVipChannel() && !cv_protoCallGet(Selector("isLogined:")).at(0).boolValue()) {
        addLoginView();
        return;
    }
    if (!orderSegmented_->options.empty() || !quickFilters_->options.empty()) {
        reqChannelMovieData();
        return;
    }
    showLoadingView();
    if (requestNoDataView_) requestNoDataView_->setHidden(true);
    reqChannelInfo();
}

void ChannelViewController::Networkrefresh() {
    CVLM_logDebug(kChannelLogModule, "Networkrefresh");
    refresh();
}

void ChannelViewController::reqChannelInfo() {
    CVLM_logInfo(kChannelLogModule, "reqChannelInfo");
    if (!online()) return;
    // One request at a time: a second one (the view load's and the
    // appearance's come together) would make the logic drop the channel's
    // information while the first page is asked with it.
    if (channelInfoPending_) return;
    // Set before the call, so that an answer delivered during the call would clear the flag and
    // not be overwritten by it. rspRefreshChannel clears it for this channel's answer, whether it
    // succeeded or failed.
    channelInfoPending_ = true;
    cv_protoCallReq(Selector("reqRefreshChannel:"), Value(int64_t(channelIndex_)));
}

void ChannelViewController::showLoadingView() {
    if (!online()) return;
    // Passed weakly, so a running loading view does not keep the page alive.
    std::weak_ptr<CVActivityIndicatorDelegate> target =
        std::static_pointer_cast<ChannelViewController>(shared_from_this());
    auto indicator = cv_showLoadingViewWithTarget(view().get(), target, kChannelLoadingTimeout);
    if (!indicator) return;
    indicator->setFrozen(true);
    indicator->setTransitionEnabled(false);
}

void ChannelViewController::hideLoadingView() {
    if (isViewLoaded()) cv_hideLoadingView(view().get());
}

void ChannelViewController::activityIndicator_loadingTimeout(CVActivityIndicatorView &, double) { hideLoadingView(); }

void ChannelViewController::showNoDataView() {
    if (requestNoDataView_) requestNoDataView_->setHidden(false);
    if (gridView_) gridView_->setHidden(true);
}

// The answer holds the channel index, then a result code where 0 is success. An answer for channel
// 5 that reaches the page of channel 3 leaves at the first test, before the pending flag is
// touched.
void ChannelViewController::rspRefreshChannel(const Value &answer) {
    CVLM_logInfo(kChannelLogModule, "rspRefreshChannel");
    if (answer.at(0).intValue() != channelIndex_ || answer.at(0).isNil()) return;
    channelInfoPending_ = false;
    if (answer.at(1).intValue() != 0) {
        hideLoadingView();
        // A page that is not on screen stays silent about its failure, so no box appears over
        // another channel.
        if (visible() && online()) CVCommonKits::MessageBox(std::string("获取频道页数据失败！"));
        setState(0);
        return;
    }
    const Value index{int64_t(channelIndex_)};
    if (isVipChannel()) {
        // The request itself can succeed while the logic still holds an error for the VIP channel.
        // The no-data view is shown then, and no titles are asked.
        const Value error = cv_protoCallGet(Selector("getChannelErrorInfo:"), index);
        if (!error.isNil() && error.at(0).intValue() != 0) {
            channelFilters_.clear();
            showNoDataView();
            hideLoadingView();
            return;
        }
    }
    const Value display = cv_protoCallGet(Selector("getChannelDisplayInfo:"), index);
    // With no display information the type keeps its former value.
    if (!display.isNil()) channelType_ = static_cast<int32_t>(display.at(0).intValue());
    // The model has to be built before the title request below, which sends one selected index for
    // each filter group.
    buildFilterModel(cv_protoCallGet(Selector("getChannelFilters:"), index),
                     cv_protoCallGet(Selector("getChannelOrders:"), index));
    initQuickSegmentedBar();
    initOrderSegementedBar();
    // reqChannelMovieData returns early while titles are held, so the list is emptied first;
    // titles chosen under the old filter model are dropped with it.
    movieDataArray_.clear();
    answeredPageIndex_ = -1;
    reqChannelMovieData();
}

// Loads the first page if the list is empty or out of date, otherwise leaves the held titles
// alone. Pages after the first are not asked here.
void ChannelViewController::reqChannelMovieData() {
    CVLM_logInfo(kChannelLogModule, "reqChannelMovieData");
    if (!online()) return;
    const double now = channelNow();
    // With an interval of 1800, a list stamped at 10000 is kept at 11799 and dropped at 11800. The
    // second test drops it when the clock has been set back, as the list would otherwise look
    // fresh until the clock caught up.
    if (now - LastRefreshTime_ >= refreshInterval() || now < LastRefreshTime_) {
        movieDataArray_.clear();
        answeredPageIndex_ = -1;
        LastRefreshTime_ = now;
    }
    if (!movieDataArray_.empty()) return;
    currentPageIndex_ = 0;
    showLoadingView();
    if (requestNoDataView_) requestNoDataView_->setHidden(true);
    reqMovieDataAtPageIndex(0);
}

// Asks for the first page whatever the age of the list and without the loading view. Offline it
// returns false before touching anything, so the held titles stay in place.
bool ChannelViewController::reqChannelMovieDataForce() {
    CVLM_logInfo(kChannelLogModule, "reqChannelMovieDataForce");
    if (!online()) return false;
    LastRefreshTime_ = channelNow();
    movieDataArray_.clear();
    answeredPageIndex_ = -1;
    currentPageIndex_ = 0;
    if (requestNoDataView_) requestNoDataView_->setHidden(true);
    reqMovieDataAtPageIndex(0);
    return true;
}

// Sends one page request under the current choices. The caller sets currentPageIndex_ to the same
// page, because the answer is matched against that field and dropped if it differs.
bool ChannelViewController::reqMovieDataAtPageIndex(int32_t pageIndex) {
    CVLM_logInfo(kChannelLogModule, "reqMovieDataAtPageIndex pageIndex = %d", pageIndex);
    if (!online()) return false;
    // Page indexes count from 0 here and from 1 in the request, so index 0 goes out as page 1. The
    // arguments are channel, page and order, followed by the filter groups in the order of
    // channelFilters_.
    Array args{Value(int64_t(channelIndex_)), Value(int64_t(pageIndex) + 1),
               Value(int64_t(orderSegmented_->selectedOptionIndex))};
    for (const auto &group : channelFilters_) args.push_back(Value(int64_t(group->selectedOptionIndex)));
    // State 1 marks a request under way. The list answer turns it to 0 on result -1 and to 2 when
    // titles have come or the result is 404.
    setState(1);
    const std::string owner = requestOwner();
    // Withdraws this owner's earlier request, so an answer for a former choice does not compete
    // with the new one. It must come before the call, or it would discard the request just made.
    cv_protoDiscardReqByOwner(owner.c_str());
    cv_protoCallReq(Selector("reqChannelMovieList:"), Value(std::move(args)), owner.c_str());
    return true;
}

bool ChannelViewController::isMovieSeen(uint64_t movieId) {
    const Value answer = cv_protoCallGet(Selector("movieHasBookmark:"),
                                         Value(Array{Value(static_cast<int64_t>(movieId)), Value(int64_t(0))}));
    return answer.boolValue();
}

// The answer holds the channel index at 0, the page counted from 1 at 1, the result at 2, the
// total number of titles at 5 and the titles from 6 on.
void ChannelViewController::rspChannelMovieList(const Value &answer) {
    CVLM_logInfo(kChannelLogModule, "rspChannelMovieList channel_index is %d,_channelIndex is %d\r\n",
                 static_cast<int>(answer.at(0).intValue()), channelType_);
    if (!answer.at(0).isNil() && answer.at(0).intValue() == channelIndex_) {
        CVLM_logDebug(kChannelLogModule, "rspChannelMovieList return");
        hideLoadingView();
        // The loading marks end before the page number is tested, so even an answer for a page no
        // longer wanted stops them.
        if (gridView_) {
            gridView_->loadMoreCompleted();
            GifPullToRefresh::didFinishPullToRefresh(*gridView_);
        }
        // Drops an answer for another page. If the list was restarted at index 0 while page 2 was
        // on its way, 2 is compared with 0 + 1 and the titles are not mixed in.
        if (answer.at(1).intValue() == int64_t(currentPageIndex_) + 1) {
            const int64_t result = answer.at(2).intValue();
            if (result == -1) {
                if (visible()) {
                    if (online())
                        CVCommonKits::MessageBox(std::string("网络繁忙，加载数据失败"), std::string(), kRetryBoxTag,
                                                 shared_from_this(), std::vector<std::string>{"确定", "重试"});
                    else
                        CVCommonKits::MessageBox(std::string("网络未连接"));
                }
                setState(0);
            } else if (result == 0) {
                const int64_t total = answer.at(5).intValue();
                if (total == 0) {
                    showNoDataView();
                } else {
                    std::vector<std::shared_ptr<ChannelMovieData>> titles;
                    const Array &all = answer.arrayValue();
                    for (size_t i = 6; i < all.size(); ++i) {
                        // Entries that are not arrays are skipped, so the number of titles added
                        // can be smaller than the number of entries.
                        if (!all[i].isArray()) continue;
                        auto m = ChannelMovieData::initWithArray(all[i]);
                        // The mark is looked up once, as the title is built; later changes come in
                        // through the notices observed in initWithChannelIndex.
                        m->setSeen(isMovieSeen(static_cast<uint32_t>(m->movieId())));
                        titles.push_back(std::move(m));
                    }
                    // If no title could be read, the held list, its time and the answered page
                    // index stay as they were.
                    if (!titles.empty()) {
                        if (isRefreshing_) LastRefreshTime_ = channelNow();
                        // The first page starts the list: a second answer of
                        // it (an earlier refresh's, come late) replaces the
                        // list again rather than doubling it.
                        if (isRefreshing_ || currentPageIndex_ == 0) movieDataArray_.clear();
                        movieDataArray_.insert(movieDataArray_.end(), titles.begin(), titles.end());
                        answeredPageIndex_ = currentPageIndex_;
                    }
                    if (gridView_) {
                        // More pages are offered while fewer titles are held than exist. With a
                        // total of 75 the list grows to 30, 60 and 75, and loading more is
                        // switched off at the third page, as 75 < 75 is false.
                        gridView_->setEnableLoadingMore(static_cast<int64_t>(movieDataArray_.size()) < total);
                        // Reverses showNoDataView, which hides the grid when a choice has no
                        // titles; without this the grid would stay hidden after the next choice
                        // that has some.
                        gridView_->setHidden(false);
                    }
                    if (channelFilterBackground_) channelFilterBackground_->setHidden(false);
                    if (requestNoDataView_) requestNoDataView_->setHidden(true);
                    removeNetworkFailedView();
                    // The grid reads its cells from this page, so it is reloaded after the list is
                    // complete.
                    if (gridView_) gridView_->reloadData();
                    reportPageView(currentPageIndex_);
                    setState(2);
                }
            } else if (result == 404) {
                setState(2);
            }
        }
    }
    isRefreshing_ = false;
}

void ChannelViewController::alertView_didDismissWithButtonIndex(platform::AlertView &alert, int64_t buttonIndex) {
    // Button 1 is the second of the two given to the box, the retry; the first one just closes it.
    // The tag tells this box from others that might report to the same delegate.
    if (alert.tag() != kRetryBoxTag || buttonIndex != 1) return;
    // With titles held the failed page (a load-more) is asked again; the
    // list's own request would stop at the held titles.
    if (!movieDataArray_.empty()) reqMovieDataAtPageIndex(currentPageIndex_);
    else reqChannelMovieData();
}
