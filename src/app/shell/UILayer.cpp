/*
 * Runs the application's window: it shows the poster first, switches between view controllers, and
 * presents modal pages from either the player's screen or the application's controller. Answers
 * and notifications registered in create and appUIBegin drive the rest: update and cellular
 * prompts, the page for users abroad, play-record uploads, the download badge and the screen-awake
 * time. Delayed work goes by selector name, and a new request usually cancels the pending one of
 * the same name. An instance has to come from create, since the handlers need a shared owner, and
 * appUIBegin follows once.
 */
#include "app/shell/UILayer.h"

#include <algorithm>
#include <cstdint>

#include "app/shell/AppDelegate.h"
#include "app/shell/AppViewController.h"
#include "app/shell/CVWebViewController.h"
#include "app/shell/LumoUserPreference.h"
#include "app/shell/PlayerLayer.h"
#include "app/shell/PosterViewController.h"
#include "framework/CV/CVFramework.h"
#include "framework/CV/CVProtoCenter.h"
#include "framework/CVAssist/CVReachability.h"
#include "framework/CVCommonKits/CVCommonKits.h"
#include "platform/foundation/date.h"
#include "platform/foundation/environment.h"
#include "platform/foundation/notification_center.h"
#include "platform/ui/animation.h"
#include "platform/ui/application.h"
#include "platform/ui/screen.h"
#include "service/MediaRecord/LMDataPlayRecord.h"
#include "service/MediaRecord/LMLogicPlayRecord.h"
#include "app/shell/AssistLayer.h"
#include "platform/foundation/strings.h"
#include "widgets/UIView+CVUI.h"
#include "widgets/UIViewController+CVUI.h"

PLATFORM_DEFINE_CLASS(UILayer, platform::Object)

using platform::Selector;
using platform::Value;
using platform::View;
using platform::ViewController;

namespace {

// The answers the layer receives, in the order it registers for them.
const char *const kAnswers[] = {"onAppStateChanged:", "onNetworkChanged:",         "rspGotAbroadURL:",
                                "rspGotUpdateVersion:", "rspEndPosterLoading:", "rspUpdateLocalTaskNumber:",
                                "rspGotUpdateIP:",      "cv_willShowAlertView:"};

// The same key serves for adding and removing the push, so a new switch can take away one that is
// still running.
constexpr const char *kPushKey = "UI_PULL";
constexpr const char *kFadeKey = "CVFade";

void registerUILayerMethods() {
    // The static makes the table be filled once per process, although each constructor asks for
    // it. A selector that this class hands to a delayed call, to the badge timer or to the answer
    // registration needs its entry here, because those find the method by name.
    static const bool once = [] {
        platform::Class &c = UILayer::staticClass();
        c.add("onAppStateChanged:", &UILayer::onAppStateChanged);
        c.add("onNetworkChanged:", &UILayer::onNetworkChanged);
        c.add("rspGotAbroadURL:", &UILayer::rspGotAbroadURL);
        c.add("rspGotUpdateVersion:", &UILayer::rspGotUpdateVersion);
        c.add("rspEndPosterLoading:", &UILayer::rspEndPosterLoading);
        c.add("rspUpdateLocalTaskNumber:", &UILayer::rspUpdateLocalTaskNumber);
        c.add("rspGotUpdateIP:", &UILayer::rspGotUpdateIP);
        c.add("cv_willShowAlertView:", &UILayer::cv_willShowAlertView);
        c.add("showAbroadUI", &UILayer::showAbroadUI);
        c.add("userLoginSucceed", &UILayer::userLoginSucceed);
        c.add("userLogout", &UILayer::userLogout);
        c.add("handleNetworkChange:", &UILayer::handleNetworkChange);
        c.add("updateMovieBadgeNumberRepeatly", &UILayer::updateMovieBadgeNumberRepeatly);
        c.add("delayUpdateMovieBadgeNumber", &UILayer::delayUpdateMovieBadgeNumber);
        c.add("stopUpdateMovieBadgeNumber", &UILayer::stopUpdateMovieBadgeNumber);
        c.add("scheduleLoadingPosterDismissal:", &UILayer::scheduleLoadingPosterDismissal);
        c.add("doDismissLoadingPosterAfterActiveApplication", &UILayer::doDismissLoadingPosterAfterActiveApplication);
        c.add("stopIdleTimer", &UILayer::stopIdleTimer);
        c.declare("alertView:didDismissWithButtonIndex:");
        // The old view of a push switch leaves after the transition.
        c.addMethod(Selector("removeViewFromSuperview:"), {[](platform::Object &, const Value &v) {
                                                              if (auto view = v.objectAs<View>()) view->removeFromSuperview();
                                                              return Value();
                                                          },
                                                          false});
        return true;
    }();
    (void)once;
}

// Null while there is no application delegate or it has no player layer; callers test the result
// before using it.
std::shared_ptr<PlayerLayer> playerLayer() {
    auto delegate = AppDelegate::shared();
    return delegate ? delegate->objPlayerLayer() : nullptr;
}

} // namespace

UILayer::UILayer() { registerUILayerMethods(); }

// Registration cannot move into the constructor: weak_from_this and the handler table need the
// shared pointer that exists only after make_shared. The layer's objects are created before the
// first handler is registered, so that no answer reaches a layer without them.
std::shared_ptr<UILayer> UILayer::create() {
    auto layer = std::make_shared<UILayer>();
    layer->createObjects();
    for (const char *sel : kAnswers) cv_protoRegHandlerOf(layer, Selector(sel));
    layer->observe("LMUserManagementDidLoginSuccessNotification",
                   [](UILayer &l, const Value &) { l.userLoginSucceed(); });
    layer->observe("LMUserManagementDidLogoutSuccessNotification", [](UILayer &l, const Value &) { l.userLogout(); });
    layer->observe(kCVNetworkReachabilityChangedNotification, &UILayer::handleNetworkChange);
    return layer;
}

// Handlers are unregistered by the plain pointer, because no shared pointer to the layer can be
// obtained any more at this point. The tokens also cover the observers added later by appUIBegin.
UILayer::~UILayer() {
    for (const char *sel : kAnswers) cv_protoUnregHandlerOf(this, Selector(sel));
    for (int token : observers_) platform::NotificationCenter::defaultCenter().removeObserver(token);
}

// The handler receives the notification's object when there is one and otherwise its user info, so
// a poster that sends both has its user info ignored here.
void UILayer::observe(const std::string &name, std::function<void(UILayer &, const Value &)> handler) {
    // Held weakly, so that the notification centre does not keep the layer alive; a notification
    // arriving after its end does nothing.
    std::weak_ptr<platform::Object> weak = weak_from_this();
    observers_.push_back(platform::NotificationCenter::defaultCenter().addObserver(
        name, nullptr, [weak, handler = std::move(handler)](const platform::Notification &n) {
            if (auto self = std::static_pointer_cast<UILayer>(weak.lock()))
                handler(*self, n.object ? Value(n.object) : n.userInfo);
        }));
}

// Bounds of 768 by 1024 and of 1024 by 768 both give a frame of 1024 by 768 at the origin.
platform::Rect UILayer::landscapeScreenFrame() {
    const platform::Rect b = platform::Screen::mainScreen()->bounds();
    // The screen reports its bounds portrait on older systems; the
    // application is held landscape, so the larger side is the width.
    return {0, 0, std::max(b.size.width, b.size.height), std::min(b.size.width, b.size.height)};
}

// Meant to run once per layer: a second call would add the observers again and each notification
// would be handled twice. The window is made visible last, when its root controller is already in
// place.
void UILayer::appUIBegin() {
    auto app = platform::Application::sharedApplication();
    app->setStatusBarStyle(1);
    app->setStatusBarHidden(false);
    LumoUserPreference::setupByPreferences();
    window_->setRootViewController(ctrlPoster_);
    setCurrentViewCtrl(window_->rootViewController());
    // Runs the first pass at once; it starts the repeating timer only if downloads are found, so
    // an idle application has no ticker.
    updateMovieBadgeNumberRepeatly();
    std::weak_ptr<platform::Object> weak = weak_from_this();
    auto &centre = platform::NotificationCenter::defaultCenter();
    // The pair of observers below keeps the badge timer off while the application is inactive:
    // resigning stops it, and becoming active asks for a restart.
    observers_.push_back(centre.addObserver(platform::kApplicationDidBecomeActiveNotification, nullptr,
                                            [weak](const platform::Notification &) {
                                                if (auto s = std::static_pointer_cast<UILayer>(weak.lock()))
                                                    s->delayUpdateMovieBadgeNumber();
                                            }));
    observers_.push_back(centre.addObserver(platform::kApplicationWillResignActiveNotification, nullptr,
                                            [weak](const platform::Notification &) {
                                                if (auto s = std::static_pointer_cast<UILayer>(weak.lock()))
                                                    s->stopUpdateMovieBadgeNumber();
                                            }));
    observe("updateShareHostNumber", &UILayer::updateShareHostNumberAtSegmentController);
    observe("hideShareHostNumber", &UILayer::hideShareHostNumberAtSegmentController);
    observe("adtban", &UILayer::willAddMovieTaskNotification);
    observe("adtean", &UILayer::didAddMovieTaskNotification);
    window_->makeKeyAndVisible();
}

// ---- switching ----

bool UILayer::isAppViewController(const ViewController *vc) {
    const platform::Class *cls = platform::Class::named("AppViewController");
    return vc && cls && vc->isKindOf(*cls);
}

// An application controller becomes the window's root, while any other page has only its view laid
// over the window and leaves the root as it was.
void UILayer::install(const std::shared_ptr<ViewController> &vc) {
    if (isAppViewController(vc.get())) window_->setRootViewController(vc);
    else window_->addSubview(vc->view());
}

// Remembers one step back. Setting the same controller twice in a row makes the current and the
// last one equal, and the earlier page is forgotten.
void UILayer::setCurrentViewCtrl(const std::shared_ptr<ViewController> &vc) {
    lastViewCtrl_ = currentViewCtrl_;
    currentViewCtrl_ = vc;
}

void UILayer::switchToViewCtrl(const std::shared_ptr<ViewController> &vc, bool animated, int animateType,
                               float duration, bool isForward) {
    if (!vc) return;
    auto current = currentViewCtrl();
    // The first page has nothing to replace, so it is put in without animation whatever the caller
    // asked for.
    if (!current) {
        install(vc);
        setCurrentViewCtrl(vc);
        return;
    }
    if (!animated) {
        if (!isAppViewController(current.get())) {
            current->view()->removeFromSuperview();
            install(vc);
        }
        setCurrentViewCtrl(vc);
        return;
    }
    if (animateType == kUILayerAnimatePush) {
        const auto &oldView = current->view();
        oldView->layer().removeAnimationForKey(kPushKey);
        // The old view stays in the window for the length of the push, so that it is seen sliding
        // out; removing it now would leave the new view entering over an empty window.
        platform::performAfterDelay(shared_from_this(), Selector("removeViewFromSuperview:"), Value(oldView), duration);
        install(vc);
        setCurrentViewCtrl(vc);
        auto push = std::make_shared<platform::Transition>();
        push->setDuration(duration);
        push->setTimingFunction(platform::MediaTimingFunction::defaultFunction());
        push->setType(platform::kTransitionPush);
        // Forward brings the new page in from the top, back brings it in from the bottom.
        push->setSubtype(isForward ? platform::kTransitionFromTop : platform::kTransitionFromBottom);
        vc->view()->layer().removeAnimationForKey(kPushKey);
        vc->view()->layer().addAnimation(push, kPushKey);
        return;
    }
    if (animateType == kUILayerAnimateFade) {
        current->view()->removeFromSuperview();
        setCurrentViewCtrl(vc);
        install(vc);
        // Applied to the window rather than to one of the two views, so that the fade covers both
        // the removal and the arrival.
        cv_applyFadeAnimationWithKey(window_.get(), kFadeKey, duration);
        return;
    }
    using T = platform::ViewAnimationTransition;
    // An animation type that is neither push, fade, curl nor flip keeps None: the pages still
    // change within the animation block, but without a visible transition.
    T transition = T::None;
    if (animateType == kUILayerAnimateCurl) transition = isForward ? T::CurlUp : T::CurlDown;
    else if (animateType == kUILayerAnimateFlip) transition = isForward ? T::FlipFromLeft : T::FlipFromRight;
    View::beginAnimations("Switch View");
    View::setAnimationDuration(duration);
    View::setAnimationCurve(platform::ViewAnimationCurve::EaseIn);
    // The transition belongs to the window, and the removal and the install have to stand between
    // begin and commit for it to include them.
    View::setAnimationTransition(transition, window_.get(), true);
    current->view()->removeFromSuperview();
    install(vc);
    View::commitAnimations();
    setCurrentViewCtrl(vc);
}

// ---- modal pages ----

std::shared_ptr<ViewController> UILayer::modalPresenter(bool alsoInSmallWindow) {
    // The player's screen presents when a video plays in full size; in the small window it does so
    // only if the caller asks for that. Example: with a small-window video, a form sheet goes over
    // the application's controller and a full-screen page over the player's. A playing player
    // without a screen falls back to the application's controller.
    auto player = playerLayer();
    if (player && player->isPlaying() && (alsoInSmallWindow || !player->isSmallWindow()))
        if (auto screen = player->ctrlPlayer()) return screen;
    return ctrlApp_;
}

void UILayer::presentModalFormSheetWith(const std::shared_ptr<ViewController> &vc, bool animated) {
    auto player = playerLayer();
    // Chosen before the pause, because modalPresenter asks whether the player is playing and a
    // paused one may answer differently.
    auto presenter = modalPresenter(false);
    // Records whether the pause worked, for dismissModalFormSheetAnimated to undo. If nothing
    // plays the flag keeps its value, so a page opened over one that already paused the video does
    // not lose the later resume.
    if (player && player->isPlaying()) bIsPausedSuccess_ = player->pausePlayer();
    cv_presentModalViewControllerWithFormSheet(presenter, vc, animated);
}

void UILayer::presentFullScreenModalViewWith(const std::shared_ptr<ViewController> &vc, bool animated) {
    auto player = playerLayer();
    auto presenter = modalPresenter(true);
    if (player && player->isPlaying()) bIsPausedSuccess_ = player->pausePlayer();
    cv_presentFullScreenModalViewController(presenter, vc, animated);
}

void UILayer::dismissModalFormSheetAnimated(bool animated) {
    if (bIsPausedSuccess_) {
        // Cleared before resuming, so that one pause is followed by one resume and a later
        // dismissal does not start the player again.
        bIsPausedSuccess_ = false;
        if (auto player = playerLayer()) player->resumePlayer();
    }
    // Chosen after the resume: a player the page paused plays again, and the
    // page it covered is dismissed from the player's screen that presented it.
    auto presenter = modalPresenter(false);
    if (presenter) presenter->dismissModalViewControllerAnimated(animated);
}

void UILayer::gotoLocalUIAnimated(bool animated) {
    if (auto player = playerLayer()) player->quitPlayerAnimated(animated);
    dismissModalFormSheetAnimated(animated);
    ctrlApp_->showLocalViewCtrl();
}

// ---- the end of the poster, and abroad ----

void UILayer::dropPoster(bool animated) {
    ctrlPoster_->endShowingPoster(Value(animated));
    // The view is asked for only if it is loaded, since asking would otherwise create it just to
    // be removed.
    if (ctrlPoster_->isViewLoaded()) ctrlPoster_->view()->removeFromSuperview();
    ctrlPoster_->setView(nullptr);
    // From here on a null pointer means that no poster is around; the re-activation code builds a
    // new one when it needs it.
    ctrlPoster_.reset();
}

void UILayer::rspEndPosterLoading(const Value &) {
    if (ctrlPoster_) dropPoster(true);
}

void UILayer::rspGotAbroadURL(const Value &address) {
    bIsInAbroad_ = true;
    strAbroadURL_ = address.stringValue();
    if (ctrlPoster_) dropPoster(false);
    // Touches are off while the page is awaited, so that nothing can be opened in those 0.7
    // seconds. showAbroadUI has to run to bring them back.
    window_->setUserInteractionEnabled(false);
    platform::performAfterDelay(shared_from_this(), Selector("showAbroadUI"), Value(), 0.7);
}

void UILayer::showAbroadUI() {
    // Comes before the tests below, so that touches return even when no page is shown.
    window_->setUserInteractionEnabled(true);
    auto player = playerLayer();
    if (strAbroadURL_.empty() || (player && player->isPlaying())) return;
    // An open page and a message box are cleared away first, because the web page is presented
    // from the application's controller and has to be the one in front.
    dismissModalFormSheetAnimated(false);
    CVCommonKits::killCurrentMessageBox();
    auto page = CVWebViewController::initWithURL(strAbroadURL_);
    // With the back button hidden and going back refused, the page offers no way into the
    // application behind it.
    page->setBackBtnHidden(true);
    page->setCanGoBack(false);
    page->view()->setFrame(landscapeScreenFrame());
    ctrlApp_->presentModalViewController(page, false);
}

// ---- state, network and service answers ----

void UILayer::onAppStateChanged(const Value &state) {
    // State 3 stores the time of leaving and state 2 runs the work of coming back; other states
    // are ignored.
    const int64_t s = state.intValue();
    if (s == 3) {
        saveLastEnterBackgroundTime();
        return;
    }
    if (s != 2) return;
    // Broadcast on the main thread (the application delegate sends state 2
    // there): the boxes and the poster's view belong to it.
    showVersionForceUpdateIfNeed();
    LumoUserPreference::setupByPreferences();
    const Value info = cv_protoCallGet(Selector("getAppInfo"));
    // The second element of the application info is the number of seconds after which the
    // re-activation poster is to end.
    const double hold = info.at(1).doubleValue();
    addLoadingPosterWhenForgroundApplication();
    // The dismissal is requested even if no poster was added above; it then finds nothing to
    // remove.
    platform::performOnMainThread(shared_from_this(), Selector("scheduleLoadingPosterDismissal:"), Value(hold), false);
}

void UILayer::scheduleLoadingPosterDismissal(const Value &holdSeconds) {
    // Replaces a dismissal that is still pending. Two activations in quick succession leave one,
    // counted from the later, and the new poster is not cut short by the old delay.
    platform::cancelPreviousPerformRequests(this, Selector("doDismissLoadingPosterAfterActiveApplication"), Value());
    platform::performAfterDelay(shared_from_this(), Selector("doDismissLoadingPosterAfterActiveApplication"), Value(),
                                holdSeconds.doubleValue());
}

namespace {
int liveNetworkStatus() {
    auto delegate = AppDelegate::shared();
    // The -1 for a missing assist layer is no network status, and shownUnderNetwork treats it as a
    // mismatch.
    return delegate && delegate->objAssistLayer() ? delegate->objAssistLayer()->getNetworkStatus() : -1;
}
} // namespace

void UILayer::cv_willShowAlertView(const Value &alert) {
    auto box = alert.objectAs<platform::AlertView>();
    if (!box) return;
    // The list holds its boxes weakly, so entries of closed boxes are dropped here before the new
    // one is added, and the list does not grow with each alert.
    std::erase_if(boxesShown_, [](const ShownBox &b) { return b.box.expired(); });
    boxesShown_.push_back({box, liveNetworkStatus()});
}

// Example: a box put up under status 0 matches a late notice of 0 and is kept, while one put up
// under 1 does not match it and may be closed. A box that was not recorded, or was recorded with
// -1, matches nothing.
bool UILayer::shownUnderNetwork(const std::shared_ptr<platform::AlertView> &box, int64_t status) const {
    for (const ShownBox &b : boxesShown_)
        if (b.box.lock() == box) return b.networkStatus >= 0 && b.networkStatus == status;
    return false;
}

void UILayer::onNetworkChanged(const Value &status) {
    const int64_t s = status.at(0).intValue();
    // An informational box (one button, no delegate) on screen goes; the
    // cellular prompt, which has a delegate, stays. So does a box put up
    // while the network already was what this notice announces: the notice
    // is queued, and a tap that read the network as it now is (no network:
    // "网络未连接！") may have put its box up before the notice came. That
    // box tells of the network as it is and is left for the user to read.
    auto box = CVCommonKits::getCurrentMessageBox();
    if (box && box->bIsVisible && box->numberOfButtons() == 1 && !box->delegate() && !shownUnderNetwork(box, s))
        CVCommonKits::killCurrentMessageBox();
    // Follows the closing above: the plain traffic notice this may put up has one button and no
    // delegate, and would otherwise pass for an outdated box.
    if (s == 2) onGot3GNetworkProc();
}

void UILayer::onGot3GNetworkProc() {
    // Downloads are paused before the user is asked, so none runs on over the cellular network
    // while the prompt is open. The answer also supplies the number of tasks.
    const Value answer = cv_protoCallReq(Selector("pauseAllTasks:"));
    const uint32_t count = answer.isNil() ? 0 : static_cast<uint32_t>(answer.intValue());
    // An answer of -1 turns into 4294967295 in the unsigned cast. Like 0 and a missing answer, it
    // means that there is no task count to mention.
    const bool usable = count != 0 && count != 4294967295u;
    auto player = playerLayer();
    // Kept in a member because the user's choice arrives later, in
    // alertView_didDismissWithButtonIndex, which needs to know what was playing when the question
    // was put.
    bIsPlayingOnlineVideo_ = player && player->isPlayingOnlineVideo();
    // Becomes part of the format strings below, so a percent sign added here would be read as a
    // placeholder.
    const std::string lead = "您当前已切换到3G网络，在线播放或下载会产生流量（流量费由所属运营商收取）";
    const CVButtons prompt = std::vector<std::string>{"不继续", "继续"};
    if (bIsPlayingOnlineVideo_ && usable) {
        CVCommonKits::MessageBox(
            platform::format(lead + "。CorvaneLumo检测到您正在使用在线播放服务，并且本地已有%u个下载任务，是否继续数据传输？",
                             {Value(count)}),
            std::string("特别提示"), 123, shared_from_this(), prompt);
    } else if (bIsPlayingOnlineVideo_) {
        CVCommonKits::MessageBox(lead + "。CorvaneLumo检测到您正在使用在线播放服务，是否继续播放？",
                                 std::string("特别提示"), 123, shared_from_this(), prompt);
    } else if (usable) {
        CVCommonKits::MessageBox(
            platform::format(lead + "。CorvaneLumo检测到您在本地已创建了%u个下载任务，是否继续下载？", {Value(count)}),
            std::string("特别提示"), 123, shared_from_this(), prompt);
    } else {
        // Neither video nor tasks are concerned, so there is nothing to decide: tag 0 and no
        // delegate mean that closing this box has no effect in this class.
        CVCommonKits::MessageBox(lead, std::string("温馨提示"), 0, nullptr, CVButtons(std::vector<std::string>{"知道了"}));
    }
}

// Tells the boxes apart by the tag given when they were put up: 110 an optional update, 111 a
// required one, 123 the cellular question, 125 the end of playback abroad. A new box with this
// delegate needs a tag of its own.
void UILayer::alertView_didDismissWithButtonIndex(platform::AlertView &alert, int64_t index) {
    auto player = playerLayer();
    switch (alert.tag()) {
    case 110:
        if (index == alert.cancelButtonIndex()) break;
        // Agreeing to the optional update does the same as the required one, whose single button
        // needs no test of the index.
        [[fallthrough]];
    case 111:
        // No address: nothing opens.
        if (!strAppUpdateURL_.empty()) platform::Application::sharedApplication()->openURL(strAppUpdateURL_);
        break;
    case 123:
        if (index == alert.cancelButtonIndex()) {
            // Refusal closes the player only if it was playing online when the question was put; a
            // video that needs no network goes on.
            if (bIsPlayingOnlineVideo_ && player) {
                player->resumePlayerWhen3G(false);
                player->quitPlayerAnimated(true);
            }
            cv_protoCallReq(Selector("abandonToResumeAllTasks:"));
        } else {
            // Agreement undoes the pause made by onGot3GNetworkProc: the player is released for
            // cellular use, the tasks are resumed, and other parts learn of it through the
            // notification.
            if (player) player->resumePlayerWhen3G(true);
            cv_protoCallReq(Selector("resumeAllTasks:"));
            platform::NotificationCenter::defaultCenter().post("GOT3GNOTIFICATION", platform::ObjectPtr(),
                                                               Value(platform::Dictionary{{"RESUMETASKKEY", Value(true)}}));
        }
        break;
    case 125:
        if (player) player->quitPlayerAnimated(false);
        break;
    default: break;
    }
}

// The answer is an array of version, kind, message and address. Kind 3 is a required update, 1 and
// 2 are optional ones, and anything else means no update.
void UILayer::rspGotUpdateVersion(const Value &info) {
    const int64_t kind = info.at(1).intValue();
    if (kind == 3) {
        // The version and message are kept as well as the address, so that
        // showVersionForceUpdateIfNeed can put the same box up again after each return to the
        // application.
        latestVersion_ = info.at(0).stringValue();
        strAppUpdateURL_ = info.at(3).stringValue();
        uptVersionMessage_ = info.at(2).stringValue();
        CVCommonKits::MessageBox(uptVersionMessage_, std::string("版本更新"), 111, shared_from_this(),
                                 CVButtons(std::vector<std::string>{"升级"}));
    } else if (kind == 1 || kind == 2) {
        strAppUpdateURL_ = info.at(3).stringValue();
        CVCommonKits::MessageBox(info.at(2).stringValue(), std::string("版本更新"), 110, shared_from_this(),
                                 CVButtons(std::vector<std::string>{"取消", "升级"}));
    } else {
        // An empty address also silences the repeated prompt, which tests for it.
        strAppUpdateURL_.clear();
    }
}

void UILayer::showVersionForceUpdateIfNeed() {
    // The versions are compared for equality, not for order: with "4.0" stored, an application at
    // "3.7" is asked again and one at "4.0" is not.
    if (latestVersion_.empty() || strAppUpdateURL_.empty() || latestVersion_ == CVCommonKits::getAppVersion()) return;
    CVCommonKits::MessageBox(uptVersionMessage_, std::string("版本更新"), 111, shared_from_this(),
                             CVButtons(std::vector<std::string>{"升级"}));
}

void UILayer::rspGotUpdateIP(const Value &info) {
    const bool abroad = info.at(0).boolValue();
    auto player = playerLayer();
    // Local playback is left alone; only an online video is stopped for an address abroad.
    if (!abroad || !player || !player->isPlayingOnlineVideo()) return;
    // The result is not put into bIsPausedSuccess_, so this pause does not by itself make a
    // closing page resume the video.
    player->pausePlayer();
    CVCommonKits::MessageBox(std::string("您当前是国外IP不可以播放,退出播放器！"), std::string("特别提示"), 125,
                             shared_from_this(), CVButtons(std::vector<std::string>{"确定"}));
}

void UILayer::userLoginSucceed() {
    // After a failed upload the cached records are sent in place of asking for the list; one login
    // does one or the other.
    if (LMDataPlayRecord::sharedInstance()->uploadFailed()) LMLogicPlayRecord::sharedInstance()->uploadPlayRecordsCache();
    else LMLogicPlayRecord::sharedInstance()->requestPlayRecordList(150);
}

void UILayer::userLogout() { LMLogicPlayRecord::sharedInstance()->clearPlayRecordsCache(); }

void UILayer::handleNetworkChange(const Value &) {
    auto delegate = AppDelegate::shared();
    // Without an assist layer the status counts as 0, which is neither of the two reachable
    // values, so no upload is tried.
    const int status = delegate && delegate->objAssistLayer() ? delegate->objAssistLayer()->getNetworkStatus() : 0;
    // Reachable again after a failed upload: the upload is tried again.
    if ((status == 1 || status == 2) && LMDataPlayRecord::sharedInstance()->uploadFailed())
        LMLogicPlayRecord::sharedInstance()->uploadPlayRecordsCache();
}

// ---- the member ----

bool UILayer::isLogined() {
    const Value answer = cv_protoCallGet(Selector("isLogined:"));
    return answer.at(0).boolValue();
}

namespace {
// Which of the VIP answer's elements equal 1; none for no answer or one element.
bool uiLayerVipFlag(std::initializer_list<size_t> elements) {
    const Value answer = cv_protoCallGet(Selector("getUserMovieVipInfo"));
    if (!answer.isArray() || answer.count() <= 1) return false;
    // An element counts only when it is a number equal to 1, so text or a missing element is no
    // membership. Example: with 1 at element 4 alone, the sets {1, 4} and {1, 4, 9} answer true
    // and {9} answers false.
    for (size_t i : elements)
        if (const Value e = answer.at(i); e.isNumber() && e.intValue() == 1) return true;
    return false;
}
} // namespace

bool UILayer::isVideoVIPForCurrentUser() { return uiLayerVipFlag({1, 4}); }
bool UILayer::isCorvaneVIPForCurrentUser() { return uiLayerVipFlag({9}); }
// The union of the two sets above; an element added to one of them belongs here as well, or the
// answers disagree.
bool UILayer::isVIPForCurrentUser() { return uiLayerVipFlag({1, 4, 9}); }

// ---- badge ticker and screen-awake policy ----

namespace {
constexpr double kBadgeTickSeconds = 10.0;
// Longer than the tick, so that each tick with running tasks moves the end further away. If the
// last such tick comes at second 30, the screen may sleep again from second 150, or sooner when
// the download count reaches 0.
constexpr double kAwakeExtensionSeconds = 120.0;
} // namespace

bool UILayer::videoOrMusicPlays() {
    auto player = playerLayer();
    return (player && player->isPlaying()) || bIsLocalMusicPlaying_;
}

// Call it only while badgeTimer_ is null. Overwriting a live timer would lose the one handle by
// which it can be stopped.
void UILayer::startBadgeTimer() {
    badgeTimer_ = platform::Timer::scheduled(kBadgeTickSeconds, shared_from_this(),
                                             Selector("updateMovieBadgeNumberRepeatly"), Value(), true);
}

void UILayer::updateMovieBadgeNumberRepeatly() {
    // Comes before the playback test, so that running downloads keep the screen awake during a
    // video too, although the badge is not refreshed then.
    observeIdleTimer();
    if (videoOrMusicPlays()) return;
    std::weak_ptr<platform::Object> weak = weak_from_this();
    // The count is asked for on a background queue to keep the main thread free, and applied back
    // on the main thread, where the badge and the timer belong. The weak pointer lets the layer
    // end in between.
    platform::dispatchAsync(platform::DispatchPriority::Default, [weak] {
        const int64_t count = cv_protoCallGet(Selector("getDownloadingTaskNumber:"), Value()).intValue();
        platform::dispatchMainSync([weak, count] {
            if (auto self = std::static_pointer_cast<UILayer>(weak.lock())) self->applyDownloadingTaskNumber(count);
        });
    });
}

// Sets the badge and lets the count decide about the timer: a positive one starts it if it is not
// running, and 0 or less stops it and allows the screen to sleep.
void UILayer::applyDownloadingTaskNumber(int64_t count) {
    if (ctrlApp_)
        ctrlApp_->setLocalBadgeNumber(static_cast<int32_t>(std::clamp<int64_t>(count, INT32_MIN, INT32_MAX)));
    if (count > 0 && !badgeTimer_) {
        startBadgeTimer();
    } else if (count <= 0 && badgeTimer_) {
        platform::Application::sharedApplication()->setIdleTimerDisabled(false);
        stopUpdateMovieBadgeNumber();
    }
}

void UILayer::rspUpdateLocalTaskNumber(const Value &) {
    // The first tick comes a full period after the start. While a task is being added the flag is
    // false, and an answer arriving then does not bring the timer back.
    if (!badgeTimer_ && bNeedCheckLocalTask_) startBadgeTimer();
}

void UILayer::delayUpdateMovieBadgeNumber() {
    // With a delay of 0 the start waits for the next turn of the run loop, and cancelling first
    // merges several calls from one turn into a single start.
    platform::cancelPreviousPerformRequests(this, Selector("rspUpdateLocalTaskNumber:"), Value());
    platform::performAfterDelay(shared_from_this(), Selector("rspUpdateLocalTaskNumber:"), Value(), 0);
}

void UILayer::stopUpdateMovieBadgeNumber() {
    if (!badgeTimer_) return;
    // Invalidated before the pointer is dropped, since a scheduled timer goes on firing without
    // it. The null pointer is what allows the next start.
    badgeTimer_->invalidate();
    badgeTimer_.reset();
}

void UILayer::updateShareHostNumberAtSegmentController(const Value &number) {
    if (ctrlApp_) ctrlApp_->setShareBadgeNumber(static_cast<int32_t>(number.intValue()));
}

void UILayer::hideShareHostNumberAtSegmentController(const Value &) {
    if (ctrlApp_) ctrlApp_->setShareBadgeNumber(-1);
}

void UILayer::willAddMovieTaskNotification(const Value &) {
    // Only the layer's own badge refresh and screen-awake end: cancelling
    // every request of the layer would also drop a pending abroad page
    // (the one step that gives the window its touches back) and a pending
    // end of the re-activation poster.
    platform::cancelPreviousPerformRequests(this, Selector("rspUpdateLocalTaskNumber:"), Value());
    platform::cancelPreviousPerformRequests(this, Selector("stopIdleTimer"), Value());
    // Holds until didAddMovieTaskNotification, so that the badge timer stays off for as long as
    // the task is being added.
    bNeedCheckLocalTask_ = false;
    stopUpdateMovieBadgeNumber();
}

void UILayer::didAddMovieTaskNotification(const Value &) {
    bNeedCheckLocalTask_ = true;
    delayUpdateMovieBadgeNumber();
}

void UILayer::observeIdleTimer() {
    const int64_t running = cv_protoCallGet(Selector("getWaitingRuningTaskNumber:"), Value()).intValue();
    // Without running tasks the pending stopIdleTimer is left untouched and ends the awake time at
    // its hour.
    if (running < 1) return;
    // The earlier end has to go first, or it would let the screen sleep in the middle of the
    // renewed 120 seconds.
    platform::cancelPreviousPerformRequests(this, Selector("stopIdleTimer"), Value());
    startIdleTimer();
    platform::performAfterDelay(shared_from_this(), Selector("stopIdleTimer"), Value(), kAwakeExtensionSeconds);
}

void UILayer::startIdleTimer() { platform::Application::sharedApplication()->setIdleTimerDisabled(true); }

void UILayer::stopIdleTimer() {
    // During playback the screen stays awake, and this request is dropped rather than put off.
    if (videoOrMusicPlays()) return;
    platform::Application::sharedApplication()->setIdleTimerDisabled(false);
}

// ---- the re-activation poster ----

void UILayer::saveLastEnterBackgroundTime() {
    lastEnterBackgroundTime_ = platform::Date::now().timeIntervalSince1970();
}

void UILayer::addLoadingPosterWhenForgroundApplication() {
    auto player = playerLayer();
    // No poster over a playing video, nor while another page than the application's controller is
    // current.
    if ((player && player->isPlaying()) || currentViewCtrl() != ctrlApp_) return;
    if (!ctrlPoster_) ctrlPoster_ = PosterViewController::create();
    if (ctrlPoster_->isBeyondLastLaunchAdsTime()) {
        // Only prepares the poster: the ads are requested and the view is loaded ahead of time.
        // Presenting it is left to showLoadingPosterAfterFetchedAds.
        ctrlPoster_->requestLaunchAds();
        (void)ctrlPoster_->view();
    }
}

// Answers whether the poster was presented, so the caller can tell a refusal from a success.
bool UILayer::showLoadingPosterAfterFetchedAds() {
    auto player = playerLayer();
    if (player && player->isPlaying()) return false;
    if (!ctrlPoster_ || !ctrlPoster_->canShowBigPoster(false)) return false;
    // A controller presents one page at a time, so a page that is already open takes precedence
    // over the poster.
    if (ctrlApp_->presentedViewController()) return false;
    // Marks this as a re-activation poster; dismissLoadingPosterAfterActiveApplication schedules
    // an end only for one so marked.
    ctrlPoster_->setShowLoadingPosterWhenActivieApp(true);
    ctrlApp_->presentModalViewController(ctrlPoster_, false);
    return true;
}

void UILayer::dismissLoadingPosterAfterActiveApplication() {
    auto player = playerLayer();
    if ((player && player->isPlaying()) || currentViewCtrl() != ctrlApp_) return;
    // Takes the place of the end scheduled on activation: the delay then came from the application
    // info, while now it is the poster's own hold time.
    platform::cancelPreviousPerformRequests(this, Selector("doDismissLoadingPosterAfterActiveApplication"), Value());
    if (ctrlPoster_ && ctrlPoster_->showLoadingPosterWhenActivieApp())
        platform::performAfterDelay(shared_from_this(), Selector("doDismissLoadingPosterAfterActiveApplication"), Value(),
                                    ctrlPoster_->holdSeconds());
}

void UILayer::doDismissLoadingPosterAfterActiveApplication() {
    if (currentViewCtrl() != ctrlApp_) return;
    // While a launch ad is on show the poster is only marked as ended and stays; otherwise it is
    // taken away at once.
    if (ctrlPoster_ && ctrlPoster_->launchAdShowing()) ctrlPoster_->setEndShowingPoster(true);
    else removeLoadingPoster();
}

void UILayer::removeLoadingPoster() {
    if (ctrlPoster_ && ctrlPoster_->hasGotRealAds()) ctrlPoster_->reportLaunchAdsWhenShowEnd(Value(true));
    if (!ctrlPoster_) return;
    // The local pointer keeps the poster alive for the steps below, while the member is already
    // empty for any code that the dismissal sets off.
    auto poster = ctrlPoster_;
    ctrlPoster_.reset();
    // Dismisses only if the poster itself is the presented page, so that another page opened
    // meanwhile is not closed in its place.
    if (ctrlApp_->presentedViewController() == poster) ctrlApp_->dismissModalViewControllerAnimated(false);
    if (poster->isViewLoaded()) poster->view()->removeFromSuperview();
    poster->setView(nullptr);
}

void UILayer::addLoadingPosterAfterResignApplication() {
    auto player = playerLayer();
    if ((player && player->isPlaying()) || currentViewCtrl() != ctrlApp_) return;
    if (!ctrlPoster_) ctrlPoster_ = PosterViewController::create();
    // No ads are requested here, so the poster appears only if it can already be shown in full and
    // no other page is open.
    if (!ctrlPoster_->canShowBigPoster(false) || ctrlApp_->presentedViewController()) return;
    ctrlPoster_->setShowLoadingPosterWhenActivieApp(true);
    ctrlApp_->presentModalViewController(ctrlPoster_, false);
}
