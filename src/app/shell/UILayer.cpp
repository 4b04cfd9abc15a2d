#include "app/shell/UILayer.h"

#include <algorithm>

#include "app/shell/AppDelegate.h"
#include "app/shell/AppViewController.h"
#include "app/shell/CVWebViewController.h"
#include "app/shell/LumoUserPreference.h"
#include "app/shell/NotAvailable.h"
#include "app/shell/PlayerLayer.h"
#include "app/shell/PosterViewController.h"
#include "app/transfer/ODVTransController.h"
#include "framework/CV/CVFramework.h"
#include "framework/CV/CVProtoCenter.h"
#include "framework/CVAssist/CVReachability.h"
#include "framework/CVCommonKits/CVCommonKits.h"
#include "platform/foundation/environment.h"
#include "platform/foundation/notification_center.h"
#include "platform/ui/animation.h"
#include "platform/ui/application.h"
#include "platform/ui/screen.h"
#include "service/MediaRecord/LMLogicPlayRecord.h"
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
                                "rspGotUpdateIP:"};

constexpr const char *kPushKey = "UI_PULL";
constexpr const char *kFadeKey = "CVFade";

void registerUILayerMethods() {
    static const bool once = [] {
        platform::Class &c = UILayer::staticClass();
        c.add("onAppStateChanged:", &UILayer::onAppStateChanged);
        c.add("onNetworkChanged:", &UILayer::onNetworkChanged);
        c.add("rspGotAbroadURL:", &UILayer::rspGotAbroadURL);
        c.add("rspGotUpdateVersion:", &UILayer::rspGotUpdateVersion);
        c.add("rspEndPosterLoading:", &UILayer::rspEndPosterLoading);
        c.add("rspUpdateLocalTaskNumber:", &UILayer::rspUpdateLocalTaskNumber);
        c.add("rspGotUpdateIP:", &UILayer::rspGotUpdateIP);
        c.add("showAbroadUI", &UILayer::showAbroadUI);
        c.add("userLoginSucceed", &UILayer::userLoginSucceed);
        c.add("userLogout", &UILayer::userLogout);
        c.add("handleNetworkChange:", &UILayer::handleNetworkChange);
        c.add("updateMovieBadgeNumberRepeatly", &UILayer::updateMovieBadgeNumberRepeatly);
        c.add("delayUpdateMovieBadgeNumber", &UILayer::delayUpdateMovieBadgeNumber);
        c.add("stopUpdateMovieBadgeNumber", &UILayer::stopUpdateMovieBadgeNumber);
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

std::shared_ptr<PlayerLayer> playerLayer() {
    auto delegate = AppDelegate::shared();
    return delegate ? delegate->objPlayerLayer() : nullptr;
}

} // namespace

UILayer::UILayer() { registerUILayerMethods(); }

std::shared_ptr<UILayer> UILayer::create() {
    auto layer = std::make_shared<UILayer>();
    layer->createObjects();
    for (const char *sel : kAnswers) cv_protoRegHandlerOf(layer, Selector(sel));
    layer->observe("LMUserManagementDidLoginSuccessNotification", nullptr);
    layer->observe("LMUserManagementDidLogoutSuccessNotification", nullptr);
    layer->observe(kCVNetworkReachabilityChangedNotification, &UILayer::handleNetworkChange);
    return layer;
}

UILayer::~UILayer() {
    for (const char *sel : kAnswers) cv_protoUnregHandlerOf(this, Selector(sel));
    for (int token : observers_) platform::NotificationCenter::defaultCenter().removeObserver(token);
}

void UILayer::observe(const std::string &name, void (UILayer::*handler)(const Value &)) {
    std::weak_ptr<platform::Object> weak = weak_from_this();
    observers_.push_back(platform::NotificationCenter::defaultCenter().addObserver(
        name, nullptr, [weak, handler, name](const platform::Notification &n) {
            auto self = std::static_pointer_cast<UILayer>(weak.lock());
            if (!self) return;
            if (handler) (self.get()->*handler)(Value(n.object));
            else if (name == "LMUserManagementDidLoginSuccessNotification") self->userLoginSucceed();
            else self->userLogout();
        }));
}

platform::Rect UILayer::landscapeScreenFrame() {
    const platform::Rect b = platform::Screen::mainScreen()->bounds();
    // The screen reports its bounds portrait on older systems; the
    // application is held landscape, so the larger side is the width.
    return {0, 0, std::max(b.size.width, b.size.height), std::min(b.size.width, b.size.height)};
}

void UILayer::createObjects() {
    window_ = std::make_shared<platform::Window>(landscapeScreenFrame());
    window_->setBackgroundColor(platform::Color::scrollViewTexturedBackgroundColor());
    CVFramework::getObj()->setWindow(window_);
    ctrlPoster_ = PosterViewController::create();
    ctrlApp_ = AppViewController::create();
    odvTransCtrl_ = std::make_shared<ODVTransController>();
    if (platform::UserDefaults::standard().boolForKey("firstLaunch"))
        LMLogicPlayRecord::sharedInstance()->processSqliteDataIntoCoreData();
}

void UILayer::appUIBegin() {
    auto app = platform::Application::sharedApplication();
    app->setStatusBarStyle(1);
    app->setStatusBarHidden(false);
    LumoUserPreference::setupByPreferences();
    window_->setRootViewController(ctrlPoster_);
    setCurrentViewCtrl(window_->rootViewController());
    updateMovieBadgeNumberRepeatly();
    std::weak_ptr<platform::Object> weak = weak_from_this();
    auto &centre = platform::NotificationCenter::defaultCenter();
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

void UILayer::install(const std::shared_ptr<ViewController> &vc) {
    if (isAppViewController(vc.get())) window_->setRootViewController(vc);
    else window_->addSubview(vc->view());
}

void UILayer::setCurrentViewCtrl(const std::shared_ptr<ViewController> &vc) {
    lastViewCtrl_ = currentViewCtrl_;
    currentViewCtrl_ = vc;
}

void UILayer::switchToViewCtrl(const std::shared_ptr<ViewController> &vc, bool animated, int animateType,
                               float duration, bool isForward) {
    if (!vc) return;
    auto current = currentViewCtrl();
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
        platform::performAfterDelay(shared_from_this(), Selector("removeViewFromSuperview:"), Value(oldView), duration);
        install(vc);
        setCurrentViewCtrl(vc);
        auto push = std::make_shared<platform::Transition>();
        push->setDuration(duration);
        push->setTimingFunction(platform::MediaTimingFunction::defaultFunction());
        push->setType(platform::kTransitionPush);
        push->setSubtype(isForward ? platform::kTransitionFromTop : platform::kTransitionFromBottom);
        vc->view()->layer().removeAnimationForKey(kPushKey);
        vc->view()->layer().addAnimation(push, kPushKey);
        return;
    }
    if (animateType == kUILayerAnimateFade) {
        current->view()->removeFromSuperview();
        setCurrentViewCtrl(vc);
        install(vc);
        cv_applyFadeAnimationWithKey(window_.get(), kFadeKey, duration);
        return;
    }
    using T = platform::ViewAnimationTransition;
    T transition = T::None;
    if (animateType == kUILayerAnimateCurl) transition = isForward ? T::CurlUp : T::CurlDown;
    else if (animateType == kUILayerAnimateFlip) transition = isForward ? T::FlipFromLeft : T::FlipFromRight;
    View::beginAnimations("Switch View");
    View::setAnimationDuration(duration);
    View::setAnimationCurve(platform::ViewAnimationCurve::EaseIn);
    View::setAnimationTransition(transition, window_.get(), true);
    current->view()->removeFromSuperview();
    install(vc);
    View::commitAnimations();
    setCurrentViewCtrl(vc);
}

// ---- modal pages ----

std::shared_ptr<ViewController> UILayer::modalPresenter(bool alsoInSmallWindow) {
    auto player = playerLayer();
    if (player && player->isPlaying() && (alsoInSmallWindow || !player->isSmallWindow()))
        if (auto screen = player->ctrlPlayer()) return screen;
    return ctrlApp_;
}

void UILayer::presentModalFormSheetWith(const std::shared_ptr<ViewController> &vc, bool animated) {
    auto player = playerLayer();
    auto presenter = modalPresenter(false);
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
    auto presenter = modalPresenter(false);
    if (bIsPausedSuccess_) {
        bIsPausedSuccess_ = false;
        if (auto player = playerLayer()) player->resumePlayer();
    }
    if (presenter) presenter->dismissModalViewControllerAnimated(animated);
}

void UILayer::gotoLocalUIAnimated(bool animated) {
    if (auto player = playerLayer()) player->quitPlayerAnimated(animated);
    dismissModalFormSheetAnimated(animated);
    ctrlApp_->showLocalViewCtrl();
}

// ---- the end of the poster, and abroad ----

void UILayer::rspEndPosterLoading(const Value &) {
    if (!ctrlPoster_) return;
    ctrlPoster_->endShowingPoster(Value(true));
    if (ctrlPoster_->isViewLoaded()) ctrlPoster_->view()->removeFromSuperview();
    ctrlPoster_->setView(nullptr);
    ctrlPoster_.reset();
}

void UILayer::rspGotAbroadURL(const Value &address) {
    bIsInAbroad_ = true;
    strAbroadURL_ = address.stringValue();
    if (ctrlPoster_) {
        ctrlPoster_->endShowingPoster(Value(false));
        if (ctrlPoster_->isViewLoaded()) ctrlPoster_->view()->removeFromSuperview();
        ctrlPoster_->setView(nullptr);
        ctrlPoster_.reset();
    }
    window_->setUserInteractionEnabled(false);
    platform::performAfterDelay(shared_from_this(), Selector("showAbroadUI"), Value(), 0.7);
}

void UILayer::showAbroadUI() {
    window_->setUserInteractionEnabled(true);
    auto player = playerLayer();
    if (strAbroadURL_.empty() || (player && player->isPlaying())) return;
    dismissModalFormSheetAnimated(false);
    CVCommonKits::killCurrentMessageBox();
    auto page = CVWebViewController::initWithURL(strAbroadURL_);
    page->setBackBtnHidden(true);
    page->setCanGoBack(false);
    page->view()->setFrame(landscapeScreenFrame());
    ctrlApp_->presentModalViewController(page, false);
}

// ---- state, network and service answers ----

void UILayer::onAppStateChanged(const Value &) { shellNotAvailable("UILayer onAppStateChanged:"); }
void UILayer::onNetworkChanged(const Value &) { shellNotAvailable("UILayer onNetworkChanged:"); }
void UILayer::rspGotUpdateVersion(const Value &) { shellNotAvailable("UILayer rspGotUpdateVersion: (update prompts)"); }
void UILayer::rspUpdateLocalTaskNumber(const Value &) { shellNotAvailable("UILayer rspUpdateLocalTaskNumber:"); }
void UILayer::rspGotUpdateIP(const Value &) { shellNotAvailable("UILayer rspGotUpdateIP:"); }
void UILayer::userLoginSucceed() { shellNotAvailable("UILayer userLoginSucceed"); }
void UILayer::userLogout() { shellNotAvailable("UILayer userLogout"); }
void UILayer::handleNetworkChange(const Value &) { shellNotAvailable("UILayer handleNetworkChange:"); }
void UILayer::onGot3GNetworkProc() { shellNotAvailable("UILayer onGot3GNetworkProc (the cellular prompt)"); }

// ---- badge ticker and re-activation poster ----

void UILayer::updateMovieBadgeNumberRepeatly() { shellNotAvailable("UILayer badge ticker"); }
void UILayer::delayUpdateMovieBadgeNumber() { shellNotAvailable("UILayer badge ticker"); }
void UILayer::stopUpdateMovieBadgeNumber() { shellNotAvailable("UILayer badge ticker"); }
void UILayer::updateShareHostNumberAtSegmentController(const Value &) { shellNotAvailable("UILayer share badge"); }
void UILayer::hideShareHostNumberAtSegmentController(const Value &) { shellNotAvailable("UILayer share badge"); }
void UILayer::willAddMovieTaskNotification(const Value &) { shellNotAvailable("UILayer screen-awake policy"); }
void UILayer::didAddMovieTaskNotification(const Value &) { shellNotAvailable("UILayer screen-awake policy"); }
void UILayer::removeLoadingPoster() { shellNotAvailable("UILayer re-activation poster"); }
bool UILayer::showLoadingPosterAfterFetchedAds() {
    shellNotAvailable("UILayer re-activation poster");
    return false;
}
void UILayer::dismissLoadingPosterAfterActiveApplication() { shellNotAvailable("UILayer re-activation poster"); }
