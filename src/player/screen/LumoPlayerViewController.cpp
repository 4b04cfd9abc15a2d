/*
 * Runs one player screen from creation to end. make() builds it and _init connects it to player
 * control; loading the view leads to a load request, and player control answers through the rsp
 * methods, which change what the screen shows. Requests go out by name through call().
 * _isLoadFileSuccess gates playing and pausing, _payType separates advertising from the title, and
 * isInSmallMode chooses the control bar. Delayed requests, timers and notifications come back by
 * selector, so their methods have to be registered first. Closing stops the timers, and the
 * delegate hears of the end from a delayed call.
 */
#include "player/screen/LumoPlayerViewController.h"
#include "player/screen/NSBundle+Extension.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "platform/foundation/date.h"
#include "platform/foundation/environment.h"
#include "platform/foundation/log.h"
#include "platform/foundation/notification_center.h"
#include "platform/media/audio_session.h"
#include "platform/media/os_services.h"
#include "platform/ui/application.h"
#include "platform/ui/screen.h"
#include "platform/ui/window.h"
#include "player/control/UserPropertyList.h"
#include "service/Player/LMDataPlayer.h"
#include "service/Player/LMLogicPlayer.h"

PLATFORM_DEFINE_CLASS(LumoPlayerViewController, platform::ViewController)

using platform::Rect;
using platform::Selector;
using platform::Value;

namespace {

constexpr double kPlayerControlAutoHideDelay = 15.0;
// This text is also the argument by which the delayed showNetworkImageView: request is found
// again, so starting and cancelling must use the same constant.
constexpr const char *kPlayerLoadTimeoutMessage = "加载失败，请检查网络！";
// Holds the build whose end view has been shown and the switch for local subtitles.
constexpr const char *kPlayerSettingFile = "iLumoSetting.xml";

double playerScreenSystemVersion() { return std::atof(platform::Device::current().systemVersion().c_str()); }

// The main screen's bounds held landscape (the longer side as the width).
Rect playerScreenLandscapeBounds() {
    const Rect b = platform::Screen::mainScreen()->bounds();
    return Rect{0, 0, std::max(b.size.width, b.size.height), std::min(b.size.width, b.size.height)};
}

// Seconds with a fraction; the buffering code subtracts two of these to get a span.
double playerScreenNow() { return platform::Date::now().timeIntervalSince1970(); }

void playerScreenSetIdleTimerDisabled(bool disabled) {
    if (auto app = platform::Application::sharedApplication()) app->setIdleTimerDisabled(disabled);
}

// The screen that last kept the device awake: a closed screen that goes
// later (its last owner lets go after the next video started) must not let
// the device sleep under the video that plays now.
std::atomic<const void *> playerScreenKeepingAwake{nullptr};

void playerScreenSetStatusBarHidden(bool hidden) {
    if (auto app = platform::Application::sharedApplication()) app->setStatusBarHidden(hidden, false);
}

std::string playerScreenBuildVersion() {
    // A build number that is absent or not text gives an empty string, so callers can compare
    // without a test of their own.
    const Value v = platform::Bundle::main().infoValue("CFBundleVersion");
    return v.isString() ? v.stringValue() : std::string();
}

} // namespace

// ---- creation ----

void LumoPlayerViewController::registerScreenMethods() {
    // The static fills the table once per process, although the constructor calls this for every
    // screen. The selector texts, colon included, must match those used in performAfterDelay, in
    // timers and in registerNotifictaion.
    static const bool once = [] {
        auto &c = staticClass();
        // Selectors of delayed requests, timers and notifications.
        c.add("_playerControlAutoHidden:", &LumoPlayerViewController::_playerControlAutoHidden);
        c.add("_playerHubAutoHidden:", &LumoPlayerViewController::_playerHubAutoHidden);
        c.add("showNetworkImageView:", &LumoPlayerViewController::showNetworkImageView);
        c.add("doCloseLater:", &LumoPlayerViewController::doCloseLater);
        c.add("playerVideoEndLater:", &LumoPlayerViewController::playerVideoEndLater);
        c.add("finishPlayAllEpisodesLater:", &LumoPlayerViewController::finishPlayAllEpisodesLater);
        c.add("playerViewDidDisappearLater:", &LumoPlayerViewController::playerViewDidDisappearLater);
        c.add("renderTimerFired:", &LumoPlayerViewController::renderTimerFired);
        c.add("applicationWillResignActiveNotification:",
              &LumoPlayerViewController::applicationWillResignActiveNotification);
        c.add("applicationDidBecomeActiveNotification:",
              &LumoPlayerViewController::applicationDidBecomeActiveNotification);
        c.add("applicationDidEnterBackground:", &LumoPlayerViewController::applicationDidEnterBackground);
        c.add("applicationWillEnterForeground:", &LumoPlayerViewController::applicationWillEnterForeground);
        c.add("applicationWillTerminate:", &LumoPlayerViewController::applicationWillTerminate);
        // The answers player control asks about before it sends them, and
        // the end view's calls.
        for (const char *s : {"playerState", "isInSmallWidMode", "canSmallWidMode",
                              "finishPlayAllEpisodesInSmallWidMode", "updateMovieTitle:subTitle:",
                              "viewControllerDidClose:", "viewControllerDidGotoAppStore:"})
            c.declare(s);
        // The layout file's outlets.
        c.outlet("lumoBackgroundView", &LumoPlayerViewController::lumoBackgroundView);
        // The texts are the keys by which the layout file fills the fields in loadView: a field
        // may be renamed if its text stays, but a changed text leaves the field null.
        c.outlet("lumoSwipableView", &LumoPlayerViewController::lumoSwipableView);
        c.outlet("lumoVideoView", &LumoPlayerViewController::lumoVideoView);
        c.outlet("lumoVideoLogoImageView", &LumoPlayerViewController::lumoVideoLogoImageView);
        c.outlet("lumoHeaderView", &LumoPlayerViewController::lumoHeaderView);
        c.outlet("lumoControlView", &LumoPlayerViewController::lumoControlView);
        c.outlet("lumoControlViewSW", &LumoPlayerViewController::lumoControlViewSW);
        c.outlet("lumoVolumeView", &LumoPlayerViewController::lumoVolumeView);
        c.outlet("lumoHubPromptView", &LumoPlayerViewController::lumoHubPromptView);
        c.outlet("lumoSwitchMovieTypePrompt", &LumoPlayerViewController::lumoSwitchMovieTypePrompt);
        c.outlet("lumoPromptBadNetwork", &LumoPlayerViewController::lumoPromptBadNetwork);
        c.outlet("lumoPromptHightLevelMovie", &LumoPlayerViewController::lumoPromptHightLevelMovie);
        c.outlet("lumoPromptFindOnlineSubtitle", &LumoPlayerViewController::lumoPromptFindOnlineSubtitle);
        c.outlet("twitterButton", &LumoPlayerViewController::twitterButton);
        c.outlet("localButton", &LumoPlayerViewController::localButton);
        c.outlet("skipHeaderButton", &LumoPlayerViewController::skipHeaderButton);
        c.outlet("playButton", &LumoPlayerViewController::playButton);
        c.outlet("pauseButton", &LumoPlayerViewController::pauseButton);
        c.outlet("nextEpisodeButton", &LumoPlayerViewController::nextEpisodeButton);
        c.outlet("previousEpisodeButton", &LumoPlayerViewController::previousEpisodeButton);
        c.outlet("subtitleButton", &LumoPlayerViewController::subtitleButton);
        c.outlet("movieLevelButton", &LumoPlayerViewController::movieLevelButton);
        c.outlet("movieModeButton", &LumoPlayerViewController::movieModeButton);
        c.outlet("hmdiButton", &LumoPlayerViewController::hmdiButton);
        c.outlet("plusVolumeButton", &LumoPlayerViewController::plusVolumeButton);
        c.outlet("minusVolumeButton", &LumoPlayerViewController::minusVolumeButton);
        c.outlet("muteVolumeButton", &LumoPlayerViewController::muteVolumeButton);
        c.outlet("muteVolumeButtonH", &LumoPlayerViewController::muteVolumeButtonH);
        c.outlet("playButtonSW", &LumoPlayerViewController::playButtonSW);
        c.outlet("pauseButtonSW", &LumoPlayerViewController::pauseButtonSW);
        c.outlet("fullScreenSW", &LumoPlayerViewController::fullScreenSW);
        c.outlet("movieLevelButtonSW", &LumoPlayerViewController::movieLevelButtonSW);
        c.outlet("nextEpisodeButtonSW", &LumoPlayerViewController::nextEpisodeButtonSW);
        c.outlet("previousEpisodeButtonSW", &LumoPlayerViewController::previousEpisodeButtonSW);
        c.outlet("enlargeButtonSW", &LumoPlayerViewController::enlargeButtonSW);
        c.outlet("timeLabel", &LumoPlayerViewController::timeLabel);
        c.outlet("speedLabel", &LumoPlayerViewController::speedLabel);
        c.outlet("timeLabelSW", &LumoPlayerViewController::timeLabelSW);
        c.outlet("speedLabelSW", &LumoPlayerViewController::speedLabelSW);
        c.outlet("percentVolumeLabel", &LumoPlayerViewController::percentVolumeLabel);
        c.outlet("pauseImageView", &LumoPlayerViewController::pauseImageView);
        c.outlet("muteImageView", &LumoPlayerViewController::muteImageView);
        c.outlet("stateToolbar", &LumoPlayerViewController::stateToolbar);
        c.outlet("headView", &LumoPlayerViewController::headView);
        c.outlet("bottomView", &LumoPlayerViewController::bottomView);
        return true;
    }();
    static const bool controls = [] {
        registerControlMethods();
        return true;
    }();
    static const bool volumeNetwork = [] {
        registerVolumeNetworkMethods();
        return true;
    }();
    static const bool ads = [] {
        registerAdsMethods();
        return true;
    }();
    (void)ads;
    static const bool gesturesRoutes = [] {
        registerGestureRouteMethods();
        return true;
    }();
    (void)once;
    (void)controls;
    (void)volumeNetwork;
    (void)gesturesRoutes;
}

LumoPlayerViewController::LumoPlayerViewController()
    : platform::ViewController(std::string("LumoPlayerViewController")) {
    registerScreenMethods();
}

std::shared_ptr<LumoPlayerViewController> LumoPlayerViewController::make() {
    auto screen = std::make_shared<LumoPlayerViewController>();
    // A second step after the constructor, because _init takes shared_from_this() and
    // weak_from_this(), and these need a shared_ptr that already owns the object.
    screen->_init();
    return screen;
}

platform::Value LumoPlayerViewController::call(const char *selector, const Value &param) {
    // The selector goes out as text and must be spelled, colon included, as player control knows
    // it; the answer is a Value that the caller reads in the type it expects.
    return playerAdapterCallFunc(selector, param, _playerAdapter);
}

void LumoPlayerViewController::_init() {
    // A second call must not create another adapter or observe the notifications twice.
    if (inited_) return;
    inited_ = true;
    // 1. The bridge and the player control.
    _playerAdapter = std::make_shared<PlayerAdapter>();
    // Sent before the answers are connected; the status is logged and does not stop the setup.
    const Value status = call("InitPlayer:");
    platform::appLog("LumoPlayerViewController: InitPlayer answered %lld\n", static_cast<long long>(status.intValue()));
    // 2. Defaults (the fields' initial values).
    _rate = 1.0f;
    // Stays true while a title ends by itself. doClose and reqForceClose clear it, which tells
    // rspCloseResult that the close was asked for.
    _autoClosedFlag = true;
    _movieMode = 1;
    _beginDuration = -1;
    _enableGesture = true;
    // 3. The volume.
    _currentVolume = static_cast<float>(call("getPlayerVolume:").doubleValue());
    // 4, 5. Notifications; the answers come here from now on.
    registerNotifictaion();
    connectToPlayerAdapter(shared_from_this(), _playerAdapter);
    // 6. The screen's own network monitor.
    _networkReachAbility = CVReachability::reachabilityForInternetConnection();
    if (_networkReachAbility) _networkReachAbility->startNotifier();
    // 7. The small window's defaults.
    isInSmallMode = false;
    // The small window has this fixed size; its origin depends on the system version and is set
    // with each layout.
    smallWindowWidth = 660;
    smallWindowHeight = 372;
    isAllEpisodesPlayed = false;
    // True means that the application is active, whatever the name says:
    // applicationDidEnterBackground clears it, applicationDidBecomeActiveNotification sets it, and
    // setControlHidden does nothing while it is false.
    _isAppInActive = true;
}

LumoPlayerViewController::~LumoPlayerViewController() {
    platform::appLog("LumoPlayerViewController dealloc\n");
    const void *self = this;
    // The exchange succeeds only if this screen was the last to keep the device awake; then the
    // mark is cleared and sleep is allowed again. If another screen has stored its own address
    // since, neither changes.
    if (playerScreenKeepingAwake.compare_exchange_strong(self, nullptr)) playerScreenSetIdleTimerDisabled(false);
    if (_networkReachAbility) _networkReachAbility->stopNotifier();
    // Observers, delayed requests and timers go before the members that their methods would use.
    unregisterNotification();
    platform::cancelPreviousPerformRequests(this);
    if (_mTimerRender) _mTimerRender->invalidate();
    killStopOtherPlayerAudioTimer();
    cancelPopupRemoval();
    if (_switchHMDITimer) _switchHMDITimer->invalidate();
    removePlayerTimeObserver();
    // The player control goes first: it draws into the video views from its
    // render thread until it is uninitialised.
    if (_playerAdapter) {
        playerAdapterCallFunc("UnInitPlayer:", Value(), _playerAdapter);
        disconnectFromPlayerAdapter(_playerAdapter);
    }
    _arraySubtitleInfo.clear();
    lumoBackgroundView.reset();
    lumoVideoView.reset();
    _playerAdapter.reset();
    // Player control has stopped drawing by now, so the views whose addresses it was given can go.
    handedVideoViews_.clear();
    // The loop runs over a copy, because removing a recognizer changes the list that it would be
    // walking.
    if (lumoSwipableView)
        for (const auto &g : std::vector(lumoSwipableView->gestureRecognizers()))
            lumoSwipableView->removeGestureRecognizer(g.get());
    releaseSideOptionsView();
    _playerData.reset();
    _playerLogic.reset();
    LumoAlertViewManager::deleteAlertViewManager();
}

void LumoPlayerViewController::setPlayerLogic(const std::shared_ptr<LMLogicPlayer> &logic) {
    _playerLogic = logic;
    // The data comes from the logic and is handed on to the adapter, so the screen and player
    // control work on the same object; a null logic clears it in both.
    _playerData = logic ? logic->playerData() : nullptr;
    if (_playerAdapter) _playerAdapter->setPlayerData(_playerData);
}

int LumoPlayerViewController::reachabilityStatus() const {
    // viewDidLoadBefore reads 0 as no connection and 2 as cellular; a screen without a monitor
    // therefore counts as disconnected.
    return _networkReachAbility ? _networkReachAbility->currentReachabilityStatus() : 0;
}

bool LumoPlayerViewController::isLocalType() const {
    // For these types the callers leave out the network error. Type 8 is in neither this list nor
    // the next one, and 11 is turned into 0 by setMovieType.
    return _movieType == 1 || _movieType == 2 || _movieType == 4 || _movieType == 10;
}

bool LumoPlayerViewController::isOnlineBufferingType() const {
    switch (_movieType) {
    // The types whose buffering answers are followed; for the others rspPlayerBufferringState
    // returns early.
    case 0: case 3: case 5: case 6: case 7: case 9: return true;
    default: return false;
    }
}

bool LumoPlayerViewController::containsSmallPlayerMarker() const {
    if (!_videoParams.isArray()) return false;
    const auto &a = _videoParams.arrayValue();
    // The marker may stand anywhere in the array and is compared letter for letter, so the
    // spelling here has to match the one that callers send. Items that are not text are passed
    // over.
    return std::any_of(a.begin(), a.end(),
                       [](const Value &v) { return v.isString() && v.stringValue() == "useSamllPlayer"; });
}

// ---- the view ----

void LumoPlayerViewController::loadView() {
    auto bundle = myResourcesBundle();
    // Loading the layout with this screen as its owner fills the outlets. If the bundle, the
    // layout or its view cannot be had, a plain view of landscape size takes its place and the
    // outlets stay null, which is why the methods below test them before use.
    std::string error;
    if (bundle && !bundle->loadNibNamed("LumoPlayerViewController", shared_from_this(), {}, &error).empty() &&
        isViewLoaded())
        return;
    platform::appLog("LumoPlayerViewController: the layout did not load: %s\n", error.c_str());
    setView(std::make_shared<platform::View>(playerScreenLandscapeBounds()));
}

void LumoPlayerViewController::viewDidLoad() {
    platform::ViewController::viewDidLoad();
    dateForInterval = 0;
    interruptCount = 0;
    firstCache = 0;
    seekCount = 0;
    totalSeekBufferTime = 0;
    isWillBufferAfterSeek = false;
    // Sets up what is needed with or without the guide: the render target, the gestures, the
    // network state and the sliders.
    viewDidLoadBefore();
    setWantsFullScreenLayout(true);
    view()->setFrame(playerScreenLandscapeBounds());
    view()->setNeedsLayout();
    // The first full-screen player of an installation shows the guide; its
    // tap continues the loading. The default is kept before the guide shows.
    auto &defaults = platform::UserDefaults::standard();
    // While the guide is up the loading waits: viewDidLoadAfter is run by onGuideBtnClick after
    // the fade. A title with the small-player marker is passed over here, since enlagerWindow can
    // show the guide when the window first grows.
    if (!defaults.boolForKey(kGuideShownKey) && !containsSmallPlayerMarker()) {
        defaults.setObject(kGuideShownKey, Value(true));
        defaults.synchronize();
        showGuidePostersOnFirstLaunch();
        addAirplayButton();
        return;
    }
    viewDidLoadAfter(false);
    addAirplayButton();
    auto d = delegate_.lock();
    // Asked after the loading has begun. A delegate that answers false moves the title to the
    // small window; one that does not have this method leaves it full screen.
    if (d && d->respondsTo(Selector("fullScreenInitialized")) &&
        !platform::ask<LumoPlayerDelegate>(delegate_, Selector("fullScreenInitialized"), true,
                                           [](LumoPlayerDelegate &p) { return p.fullScreenInitialized(); }))
        toSmallWindow(Value());
}

void LumoPlayerViewController::viewDidLoadBefore() {
    setStatusBarTitleWhite();
    pickHandsetRoute();
    // The render target: the address of the view's LumoVideoViewProtocol
    // part, as player control casts it back. The screen keeps every view it
    // handed over until player control is gone.
    if (lumoVideoView) {
        // Taken as a pointer to the protocol before it becomes a number: in a class with several
        // bases the view's own address can differ from that of its protocol part, and the cast
        // back would then point to the wrong place.
        LumoVideoViewProtocol *target = lumoVideoView.get();
        handedVideoViews_.push_back(lumoVideoView);
        call("setVideoRenderHandle:",
             Value(static_cast<long long>(static_cast<int64_t>(reinterpret_cast<uintptr_t>(target)))));
    }
    if (lumoAdsPromptView) {
        lumoAdsPromptView->setHidden(true);
        lumoAdsPromptView->setDelegate(weak_from_this());
    }
    addGestureRecoginzer();
    const int status = reachabilityStatus();
    // Both flags come from one reading, so they agree: 2 is cellular, 0 is no connection, and
    // other values leave both false.
    _is3G = status == 2;
    _isNetworkDisconnect = status == 0;
    // The status this screen starts from is the one every screen compares
    // with: a new screen on Wi-Fi must hear a later change to cellular even
    // when an earlier screen last handled cellular.
    setLastNetworkStatus(status);
    skinSliders();
    skinVolumeSlider();
    setButtonsHide();
    createSideOptionsView();
}

// The second half of the loading, run by viewDidLoad or, after the guide, by onGuideBtnClick. The
// latter passes true, because the guide has already brought up the controls.
void LumoPlayerViewController::viewDidLoadAfter(bool keepControlsHidden) {
    // The first run after viewDidUnload clears the mark and returns, so a view that is built again
    // does not ask for the title a second time.
    if (_viewUnloaded) {
        _viewUnloaded = false;
        return;
    }
    if (!keepControlsHidden) setControlHidden(false);
    if (lumoAdsPromptView) _adBigFrame = lumoAdsPromptView->frame();
    if (pauseImageView) pauseImageView->setHidden(true);
    // Nothing on the bars can be tapped and no video is seen until rspLoadResult reports an opened
    // title and turns these back on.
    disableControlView();
    enableAllControls(false);
    setVideoViewHidden(true);
    // setVideoParams stored the type as it came; passing it through the setter turns 11 into 0 and
    // chooses the background picture.
    setMovieType(_movieType);
    playerScreenSetStatusBarHidden(false);
    playerScreenSetIdleTimerDisabled(true);
    playerScreenKeepingAwake = this;
    updateMuteButton();
    initScrubberTimer();
    showPauseButton();
    syncScrubber();
    // Data marked as lazily loaded gets no load request here. The controls stay off, and
    // playVodWithParams can start the title later.
    if (_playerData && _playerData->lazyLoaded()) {
        disableControlView();
        return;
    }
    // The timeout is set before the request, so that an answer that arrives at once finds it and
    // can cancel it.
    hanleTimeoutForStartLoading();
    call("reqPlayerLoad:", _videoParams);
    enableHMDI(call("playerDetectHmdi:").boolValue());
    setButtonsHide();
    // With a connection the loading box shows, at once for type 3 and after 0.3 s for the others.
    // Without one, a title that is not local gets the network error, and a local one gets neither.
    if (reachabilityStatus() != 0) {
        if (_movieType == 3) showAlertViewWhenLoading();
        else platform::performAfterDelay(shared_from_this(), Selector("showAlertViewWhenLoadingLater:"), Value(), 0.3);
    } else if (!isLocalType()) {
        handleNetWorkError(true);
    }
    updateDownloadButton();
    updateStateButton();
    // Stopped first, so that no second speed timer runs beside the first.
    stopSpeedObserverTimer();
    startSpeedObserverTimer();
    _viewUnloaded = false;
}

void LumoPlayerViewController::viewWillAppear(bool animated) {
    platform::ViewController::viewWillAppear(animated);
    // The page name must be the same as in viewWillDisappear, which closes this entry.
    platform::AnalyticsService::beginLogPageView("PagePlayer");
}

void LumoPlayerViewController::viewWillDisappear(bool animated) {
    platform::ViewController::viewWillDisappear(animated);
    platform::AnalyticsService::endLogPageView("PagePlayer");
}

void LumoPlayerViewController::viewDidDisappear(bool animated) {
    platform::ViewController::viewDidDisappear(animated);
    auto d = delegate_.lock();
    // Told 0.1 s later, outside the platform's own call; the later method goes through delegate_
    // again, since the delegate may have gone by then.
    if (d && d->respondsTo(Selector("playerViewDidDisappear")))
        platform::performAfterDelay(shared_from_this(), Selector("playerViewDidDisappearLater:"), Value(), 0.1);
}

void LumoPlayerViewController::playerViewDidDisappearLater(const Value &) {
    platform::tell<LumoPlayerDelegate>(delegate_, Selector("playerViewDidDisappear"),
                                       [](LumoPlayerDelegate &d) { d.playerViewDidDisappear(); });
}

bool LumoPlayerViewController::shouldAutorotateToInterfaceOrientation(int orientation) const {
    // 3 and 4 are the two landscape orientations; the layout takes the longer side of the screen
    // as its width and has no portrait form.
    return orientation == 3 || orientation == 4;
}

void LumoPlayerViewController::didReceiveMemoryWarning() {
    platform::appLog("LumoPlayerViewController didReceiveMemoryWarning\n");
    platform::ViewController::didReceiveMemoryWarning();
}

void LumoPlayerViewController::viewDidUnload() {
    platform::ViewController::viewDidUnload();
    // The view is unregistered before the outlet is dropped. handedVideoViews_ still holds the
    // view, so the address that player control was given stays valid.
    if (lumoVideoView) lumoVideoView->unRegisteVideoView();
    lumoVideoView.reset();
    lumoHeaderView.reset();
    lumoControlView.reset();
    lumoVolumeView.reset();
    releaseSideOptionsView();
    stopMonitoringAirPlay();
    // Makes playVodWithParams do nothing and lets the next viewDidLoadAfter return early.
    _viewUnloaded = true;
}

void LumoPlayerViewController::setStatusBarTitleWhite() {
    // Style 1 gives light text and 0 the dark default; before system 7 the style is left alone.
    if (playerScreenSystemVersion() >= 7.0)
        if (auto app = platform::Application::sharedApplication()) app->setStatusBarStyle(1);
}

void LumoPlayerViewController::setStatusBarTitleBlack() {
    if (playerScreenSystemVersion() >= 7.0)
        if (auto app = platform::Application::sharedApplication()) app->setStatusBarStyle(0);
}

void LumoPlayerViewController::killRenderTimer() {
    if (_mTimerRender && _mTimerRender->isValid()) _mTimerRender->invalidate();
    _mTimerRender.reset();
}

void LumoPlayerViewController::enableRenderVideo() {
    // Turns drawing on at once and drops a delayed start that is still waiting.
    call("setDisableVideoRender:", Value(false));
    killRenderTimer();
}

// ---- the application's state ----

void LumoPlayerViewController::registerNotifictaion() {
    auto &center = platform::NotificationCenter::defaultCenter();
    // The observers hold the screen weakly. A strong reference in the notification centre would
    // keep it alive, and the destructor, which removes the observers, would not run.
    std::weak_ptr<platform::Object> weak = weak_from_this();
    const std::pair<const char *, const char *> table[] = {
        {"UIApplicationWillResignActiveNotification", "applicationWillResignActiveNotification:"},
        {"UIApplicationDidBecomeActiveNotification", "applicationDidBecomeActiveNotification:"},
        {"UIApplicationDidEnterBackgroundNotification", "applicationDidEnterBackground:"},
        {"UIApplicationWillEnterForegroundNotification", "applicationWillEnterForeground:"},
        {"UIApplicationWillTerminateNotification", "applicationWillTerminate:"},
        {"UIScreenDidConnectNotification", "screenDidConnect:"},
        {"UIScreenDidDisconnectNotification", "screenDidDisconnect:"},
        {kCVNetworkReachabilityChangedNotification, "handleNetworkChange:"},
        {platform::kSystemVolumeDidChangeNotification, "volumeChanged:"},
    };
    // Every row becomes one observer that performs the row's selector with the notification's
    // info, so a handler listed here needs a method registered under the same text. The tokens are
    // kept for unregisterNotification.
    for (const auto &[name, handler] : table) {
        const Selector sel(handler);
        notificationTokens_.push_back(center.addObserver(name, [weak, sel](const std::string &, const Value &info) {
            if (auto self = weak.lock()) self->perform(sel, info);
        }));
    }
}

void LumoPlayerViewController::unregisterNotification() {
    auto &center = platform::NotificationCenter::defaultCenter();
    for (int token : notificationTokens_) center.removeObserver(token);
    notificationTokens_.clear();
    // A negative token means that there is no keyboard observer; it is reset so that a second call
    // removes nothing.
    if (keyboardToken_ >= 0) {
        center.removeObserver(keyboardToken_);
        keyboardToken_ = -1;
    }
}

void LumoPlayerViewController::applicationWillResignActiveNotification(const Value &) {
    if (_payType != 0 && _isPlayingAds) pauseAdsPrompt(true);
    if (isAirPlayAvailable) pickHandsetRoute();
    removePopupView();
    // Drawing is off from here until enableRenderVideo, so that nothing is drawn while the
    // application is in the background.
    call("setDisableVideoRender:", Value(true));
    // isPlaying reads the play button and doPause shows that button, so the state has to be taken
    // before the pause. applicationDidBecomeActiveNotification plays on from this flag.
    _appResignActiveIsPlay = isPlaying();
    if (_appResignActiveIsPlay) doPause();
    call("lmApplicationWillResignActive");
}

void LumoPlayerViewController::applicationDidEnterBackground(const Value &) {
    platform::appLog("LumoPlayerViewController applicationDidEnterBackground\n");
    _isAppInActive = false;
    unitSystemVolume();
    // Usually false, because the resign notification comes first and has already paused the title;
    // it is true if playing began again in between.
    _appEnterBackgroundIsPlay = isPlaying();
    if (_appEnterBackgroundIsPlay) doPause();
    call("lmApplicationDidEnterBackground");
    _isWillForeground = false;
    if (isAirPlayAvailable) pickHandsetRoute();
    dismissAirplayPopover(false);
    // After the guide on a cellular network, downloading stops in the background.
    if (reachabilityStatus() == 2 && finish_btn) {
        call("startVodTask:", Value(false));
        call("stopPreLoad:");
    }
    stopAllTimersBeforeBackground();
}

void LumoPlayerViewController::applicationWillEnterForeground(const Value &) {
    // Tells a return from the background from a short interruption, such as a system alert, where
    // just the resign and active notifications come.
    _isWillForeground = true;
    if (isAirPlayAvailable) pickHandsetRoute();
}

void LumoPlayerViewController::applicationDidBecomeActiveNotification(const Value &) {
    if (isAirPlayAvailable) pickHandsetRoute();
    _isAppInActive = true;
    // The countdown goes on unless an advertiser's page is open.
    if (_payType != 0 && _isPlayingAds && !_adsViewController && !_adsViewSmallCtrl) pauseAdsPrompt(false);
    call("lmApplicationDidBecomeActive");
    if (_isWillForeground) {
        // After the background, drawing is put off by a one-shot timer of 0.6 s; after a short
        // interruption the else branch turns it on at once.
        killRenderTimer();
        _mTimerRender = platform::Timer::scheduled(0.6, shared_from_this(), Selector("renderTimerFired:"), Value(),
                                                   false);
        if (playerScreenSystemVersion() < 5.0) {
            initSystemVolume();
        } else {
            scheduleStopOtherPlayerAudio();
        }
        call("lmApplicationWillEnterForeground");
        // Cleared before playing, since rspPlayResult does not turn drawing on while this flag is
        // set.
        if (_appEnterBackgroundIsPlay) {
            _appEnterBackgroundIsPlay = false;
            doPlay();
        }
    } else {
        enableRenderVideo();
    }
    // On cellular the title plays on only if the user has agreed to it; with advertising (_payType
    // not 0) the agreement is enough even if nothing played before. On other networks it plays on
    // only if it played when the application resigned.
    if (_appResignActiveIsPlay || _payType != 0) {
        if (reachabilityStatus() == 2) {
            if (_isAgree3G) doPlay();
        } else if (_appResignActiveIsPlay) {
            doPlay();
        }
        _appResignActiveIsPlay = false;
    }
    if (reachabilityStatus() == 0 && _isBuffering && !isLocalType()) handleNetWorkError(true);
    _isWillForeground = false;
    resumeTimersBeforeForground();
    if (_movieType == 0) restoreFrame();
}

void LumoPlayerViewController::applicationWillTerminate(const Value &) {
    platform::AudioSessionInitialize();
    unitSystemVolume();
    // Systems before 4 have no background state: leaving the application ends it, so the pause and
    // the report of applicationDidEnterBackground are made here.
    if (playerScreenSystemVersion() < 4.0) {
        _appEnterBackgroundIsPlay = isPlaying();
        if (_appEnterBackgroundIsPlay) doPause();
        call("lmApplicationDidEnterBackground");
    }
}

void LumoPlayerViewController::restoreFrame() {
    if (!isViewLoaded()) return;
    // Sets the frames of resetFrameSizeAndVideoSize again without touching the bars or the
    // overlays. In the small window the video is sized again too, because it is measured from the
    // view's frame.
    if (isInSmallMode) {
        smallWindowOrigX = 0;
        smallWindowOrigY = playerScreenSystemVersion() >= 7.0 ? 67 : 47;
        view()->setFrame({smallWindowOrigX, smallWindowOrigY, smallWindowWidth, smallWindowHeight});
        view()->setNeedsLayout();
        setLumoVideoViewSize();
        return;
    }
    Rect f = playerScreenLandscapeBounds();
    f.origin.y = playerScreenSystemVersion() >= 7.0 ? 0 : -20;
    view()->setFrame(f);
    platform::appLog("LumoPlayerViewController restoreFrame {{%g, %g}, {%g, %g}}\n", f.origin.x, f.origin.y,
                     f.size.width, f.size.height);
}

void LumoPlayerViewController::stopAllTimersBeforeBackground() {
    // One bit for each timer that was running, tested before the stop because a stopped timer no
    // longer counts. With the speed and buffer timers running the flags are 1 + 8 = 9, and those
    // two start again on return. The timer for other players' audio is stopped without a bit.
    _mTimerFlags = 0;
    if (_mTimerSpeedObserver && _mTimerSpeedObserver->isValid()) _mTimerFlags |= 1;
    stopSpeedObserverTimer();
    if (_nTimerMovieDowloadObserver && _nTimerMovieDowloadObserver->isValid()) _mTimerFlags |= 4;
    stopDownloadObserverTimer();
    if (_mtimeBufferObserver && _mtimeBufferObserver->isValid()) _mTimerFlags |= 8;
    stopBufferObserverTimer();
    if (_mTimeBufferCountsObserver && _mTimeBufferCountsObserver->isValid()) _mTimerFlags |= 16;
    stopBufferCountsObserverTimer();
    if (_mTimerRender && _mTimerRender->isValid()) _mTimerFlags |= 32;
    killRenderTimer();
    killStopOtherPlayerAudioTimer();
}

void LumoPlayerViewController::resumeTimersBeforeForground() {
    if (_mTimerFlags & 1) startSpeedObserverTimer();
    if (_mTimerFlags & 4) startDownloadObserverTimer();
    if (_mTimerFlags & 8) startBufferObserverTimer();
    if (_mTimerFlags & 16) startBufferCountsObserverTimer();
    // A delayed start of drawing is not timed again; drawing is turned on straight away.
    if (_mTimerFlags & 32) enableRenderVideo();
    // Emptied, because the next activation may follow a short interruption in which no timer was
    // stopped, and must not start them again.
    _mTimerFlags = 0;
}

void LumoPlayerViewController::clearPlayerViewController() {
    // Stops what would still call the screen while it closes. It runs when the close is asked for
    // and again in rspCloseResult, so its steps have to bear a second run.
    killRenderTimer();
    if (lumoAdsPromptView) lumoAdsPromptView->setDelegate({});
    lumoAdsPromptView.reset();
    stopMonitoringAirPlay();
    removePlayerTimeObserver();
    stopBufferObserverTimer();
    stopBufferCountsObserverTimer();
    stopDownloadObserverTimer();
    stopSpeedObserverTimer();
}

// ---- play requests ----

void LumoPlayerViewController::setVideoParams(const Value &params) {
    _videoParams = params;
    // The first item is the movie type. An empty array or another kind of value is stored as the
    // request, but the earlier type stays.
    if (!params.isNil() && params.isArray() && params.count() > 0)
        _movieType = static_cast<unsigned>(params.at(0).intValue());
}

void LumoPlayerViewController::setMovieType(unsigned type) {
    // From here on type 11 counts as 0, so the type lists and the buttons need no case for it.
    _movieType = type == 11 ? 0 : type;
    setSideOptionsViewHidden(true);
    const char *picture = _movieType == 6 ? "buffer_bar_back_cloud" : "buffer_bar_back";
    // The waiting picture is set in full screen only, and not while the AirPlay picture is
    // showing. If the file is not found the image is null, which clears the one before.
    if (!isInSmallMode && (!airplayImageView || airplayImageView->isHidden()) && lumoBackgroundView && isViewLoaded()) {
        lumoBackgroundView->setFrame(view()->bounds());
        platform::ImagePtr image;
        if (auto bundle = myResourcesBundle()) {
            const std::string path = bundle->pathForResource(picture, "png");
            if (!path.empty()) image = platform::Image::withContentsOfFile(path);
        }
        lumoBackgroundView->setBackgroundImage(image);
    }
    if (lumoAdsPromptView) lumoAdsPromptView->setHidden(true);
}

// The small window keeps the end view of the last episode until the user
// closes it; a title or an episode that starts now must not play beneath it,
// and the episodes are no longer all played.
void LumoPlayerViewController::leaveTheEndOfAllEpisodes() {
    if (_closeViewController) {
        // The delegate is cut first, so that removing the end view cannot come back as a close and
        // end the screen.
        _closeViewController->setDelegate({});
        if (_closeViewController->isViewLoaded()) _closeViewController->view()->removeFromSuperview();
        _closeViewController.reset();
    }
    isAllEpisodesPlayed = false;
}

// Starts another title on the same screen: the end view goes, the running title is closed, the
// times and sliders return to zero, and a load request is sent with the same preparations as in
// viewDidLoadAfter. The reset comes before the request so that no answer for the new title is
// wiped out by it.
void LumoPlayerViewController::playVodWithParams(const Value &params) {
    if (_viewUnloaded) return;
    _videoParams = params;
    leaveTheEndOfAllEpisodes();
    showActivityView(std::string());
    call("reqPlayerClose:");
    updateMovieTitle(std::string(), std::string());
    if (timeLabel) timeLabel->setText(std::string("00:00:00/00:00:00"));
    if (timeLabelSW) timeLabelSW->setText(std::string("00:00:00/00:00:00"));
    if (speedLabel) speedLabel->setHidden(true);
    if (speedLabelSW) speedLabelSW->setHidden(true);
    for (const auto &slider : {lumoProgressSlider, lumoProgressSliderSW})
        if (slider) {
            // An empty range keeps the knob at the start until the length of the new title is
            // known.
            slider->setMinimumValue(0);
            slider->setMaximumValue(0);
            slider->setValue(0);
            slider->setBufferValue(0);
        }
    _duration = 0;
    _availableDuration = 0;
    if (pauseImageView) pauseImageView->setHidden(true);
    disableControlView();
    setSideOptionsViewHidden(true);
    enableAllControls(false);
    setVideoViewHidden(true);
    setMovieType(_movieType);
    initScrubberTimer();
    showPauseButton();
    syncScrubber();
    hanleTimeoutForStartLoading();
    call("reqPlayerLoad:", _videoParams);
    setButtonsHide();
    updateDownloadButton();
    updateStateButton();
    stopSpeedObserverTimer();
    startSpeedObserverTimer();
}

void LumoPlayerViewController::doPlay() {
    // Without an opened title there is nothing to play; a call before a successful rspLoadResult
    // is dropped, not remembered.
    if (!_isLoadFileSuccess) return;
    // A wish to start over is used up by one play. The seek goes out before the play request, so
    // playback begins at 0.
    if (_seekToZeroBeforePlay) {
        _seekToZeroBeforePlay = false;
        call("setPlayerSeek:", Value(static_cast<long long>(0)));
    }
    call("setPlayerPlay:", Value(true));
    if (pauseImageView) pauseImageView->setHidden(true);
    showPauseButton();
    updateStateButton();
    _rate = 1.0f;
    // Downloading goes on with the playing; doPause may have stopped it.
    call("startVodTask:", Value(true));
    playerScreenSetIdleTimerDisabled(true);
    // Recorded so that the destructor of an older screen does not let the device sleep under this
    // one.
    playerScreenKeepingAwake = this;
    removeAdsPauseViewController();
}

void LumoPlayerViewController::doPause() {
    if (!_isLoadFileSuccess) return;
    call("setPlayerPlay:", Value(false));
    if (pauseImageView) pauseImageView->setHidden(false);
    showPlayButton();
    updateStateButton();
    _rate = 0;
    // Types 0, 3 and 6 are left downloading during a pause; the task of the others stops until
    // doPlay starts it again.
    if (_movieType != 0 && _movieType != 3 && _movieType != 6) call("startVodTask:", Value(false));
    playerScreenSetIdleTimerDisabled(false);
}

void LumoPlayerViewController::doClose() {
    clearPlayerViewController();
    // Marks the close as asked for: rspCloseResult then brings up the end view only if all
    // episodes have been played and the screen is full.
    _autoClosedFlag = false;
    if (_switchedHMDI) call("setPlayerHMDI:", Value(false));
    call("setPlayerClose:");
}

void LumoPlayerViewController::reqForceClose() {
    platform::appLog("LumoPlayerViewController reqForceClose\n");
    // The same steps as in doClose with a different final request, so a change to one belongs in
    // the other.
    clearPlayerViewController();
    _autoClosedFlag = false;
    if (_switchedHMDI) call("setPlayerHMDI:", Value(false));
    call("reqForceClose");
}

void LumoPlayerViewController::doPlayWhen3G(bool agreed) {
    // Starts from false, so a refusal also withdraws an earlier agreement.
    // applicationDidBecomeActiveNotification reads the flag before it plays on over cellular.
    _isAgree3G = false;
    if (agreed) {
        doPlay();
        startPreviewDownload();
        _isAgree3G = true;
    } else {
        call("setPreLoadMovie:", Value(false));
    }
}

void LumoPlayerViewController::doLoadPlugin(const std::shared_ptr<LumoPlayerPlugin> &plugin) {
    call("loadPlugin:", Value(plugin));
}

void LumoPlayerViewController::doConfigureSettings(unsigned type, bool enable) {
    // Types 1, 3 and 4 keep a field here and tell player control; 0 is kept here alone, 2 goes to
    // the settings file and 5 to player control alone. An unknown type is ignored.
    switch (type) {
    case 0: _enableGesture = enable; break;
    case 1:
        _enableOnlineSubtitle = enable;
        call("useOnlineSubtitle:", Value(enable));
        break;
    case 2: setting_set_int_value(enable ? 1 : 0, "SubTitleLoadThroughLocalKey", kPlayerSettingFile); break;
    case 3:
        _enableSkipHeader = enable;
        call("skipMovieHeader:", Value(enable));
        break;
    case 4:
        _enableSkipAds = enable;
        call("skipAdvertisement:", Value(enable));
        break;
    case 5: call("sequencePlay:", Value(enable)); break;
    default: break;
    }
}

int LumoPlayerViewController::displayLevelOf(const Value &answer) {
    // Answers outside the five levels are pulled in: -1 gives 0 and 7 gives 4.
    return static_cast<int>(std::clamp<long long>(answer.intValue(), 0, 4));
}

int LumoPlayerViewController::getDisplayLevel() { return displayLevelOf(call("getCurrentDisplayLevel:")); }

int LumoPlayerViewController::getMoviePlayType() {
    // Items 8 and 9 of the request decide. Item 9 equal to 0 gives 2, whatever item 8 says; after
    // that, item 8 equal to 1 gives 1. Everything else, and an array of fewer than ten items,
    // gives 0.
    if (!_videoParams.isArray() || _videoParams.count() < 10) return 0;
    if (_videoParams.at(9).intValue() == 0) return 2;
    if (_videoParams.at(8).intValue() == 1) return 1;
    return 0;
}

bool LumoPlayerViewController::isPlaying() {
    if (!_isLoadFileSuccess) return false;
    // The play button is the record of the state: while it is hidden, pause is on offer and the
    // title counts as playing. The bar in use is asked, and _rate answers if the layout has no
    // such button. Code that shows or hides these buttons therefore changes this answer.
    const auto &button = isInSmallMode ? playButtonSW : playButton;
    return button ? button->isHidden() : _rate > 0;
}

void LumoPlayerViewController::setVideoViewHidden(bool hidden) {
    if (lumoVideoView) lumoVideoView->setHidden(hidden);
}

void LumoPlayerViewController::hanleTimeoutForStartLoading() {
    auto self = shared_from_this();
    const Value message{std::string(kPlayerLoadTimeoutMessage)};
    // An earlier wait is dropped first, so the 30 s count from the newest load and the message
    // cannot come from an old one.
    platform::cancelPreviousPerformRequests(this, Selector("showNetworkImageView:"), message);
    hideNetworkImageView();
    platform::performAfterDelay(self, Selector("showNetworkImageView:"), message, 30);
}

void LumoPlayerViewController::hanleTimeoutForEndLoading() {
    platform::cancelPreviousPerformRequests(this, Selector("showNetworkImageView:"),
                                            Value(std::string(kPlayerLoadTimeoutMessage)));
    hideNetworkImageView();
}

void LumoPlayerViewController::playVodGetRelativeInfoFromDetail(const Value &obj) {
    platform::tell<LumoPlayerDelegate>(delegate_, Selector("playVodGetRelativeInfoFromDetail:"),
                                       [&](LumoPlayerDelegate &d) { d.playVodGetRelativeInfoFromDetail(obj); });
}

void LumoPlayerViewController::playerThreadEnd() {
    platform::tell<LumoPlayerDelegate>(delegate_, Selector("playerThreadEnd"),
                                       [](LumoPlayerDelegate &d) { d.playerThreadEnd(); });
}

// ---- answers ----

void LumoPlayerViewController::rspLoadResult(const Value &result) {
    // An answer that is not an array, or is empty, counts as -1 and so as a failure; it cannot
    // turn the controls on.
    const long long code = result.isArray() && result.count() > 0 ? result.at(0).intValue() : -1;
    const std::string message =
        result.isArray() && result.count() > 1 && result.at(1).isString() ? result.at(1).stringValue() : std::string();
    platform::appLog("LumoPlayerViewController rspLoadResult %lld %s\n", code, message.c_str());
    if (code != 0) {
        _isLoadFileSuccess = false;
        // The flag that stops player control's later answers is set only
        // when the box shows, so a later play request is heard.
        showOpenFailedBox(message);
        return;
    }
    playerScreenSetIdleTimerDisabled(true);
    playerScreenKeepingAwake = this;
    _isLoadFileSuccess = true;
    // A title that opens while the guide is on screen stays paused beneath
    // it (only an opened title can be paused).
    if (guideOnScreen()) doPause();
    _isFirstLoading = true;
    _isPlayingAds = false;
    if (lumoAdsPromptView) lumoAdsPromptView->setHidden(true);
    if (lumoBackgroundView) lumoBackgroundView->setBackgroundImage(nullptr);
    // Player control is asked for the movie's size now that the title is open, and the video view
    // is laid out before it is shown.
    setLumoVideoViewSize();
    setVideoViewHidden(false);
    enableControlView();
    enableAllControls(true);
    setPreviousNextAdvanceButton(false);
    setPreviousNextAdvanceButton(true);
    updateMovieLevelButton();
    updateMovieModeButton();
    updateDownloadButton();
    // With advertising the controls are limited and the side panel stays away. A load answer with
    // _payType 0 brings both back and starts the clock from which the first buffering is measured.
    if (_payType != 0) {
        enableControlsWhenAds(false);
        setSideOptionsViewHidden(true);
    } else {
        dateForInterval = playerScreenNow();
        interruptCount = 0;
        enableControlsWhenAds(true);
        setSideOptionsViewHidden(false);
        handleSideOptionViewForLocalPlaying();
    }
    // Removed and made again, so that the new title does not keep the observer of the last one.
    removePlayerTimeObserver();
    initScrubberTimer();
    stopBufferCountsObserverTimer();
    stopDownloadObserverTimer();
    startDownloadObserverTimer();
    // Online titles get their hiding time when buffering ends; the buffering answers of local ones
    // are not followed, so it starts here.
    if (!_switchedHMDI && isLocalType()) {
        cancelControlAutoHide();
        requestControlAutoHide();
    }
    hanleTimeoutForEndLoading();
    platform::NotificationCenter::defaultCenter().post("LMPlayerVideoDidBeginPlayingNotification", Value());
}

void LumoPlayerViewController::rspPlayResult(const Value &code) {
    if (code.intValue() == 0) {
        _rate = 1.0f;
        // An episode chosen that plays at once (the one playing, restarted)
        // needs no loading prompt any more.
        platform::cancelPreviousPerformRequests(this, Selector("showAlertViewWhenEpisodeLater:"), Value());
        hideActivityView();
        if (_payType != 0) {
            if (lumoAdsPromptView) lumoAdsPromptView->setHidden(false);
            // The texts are filled at the first play answer of the advertising. After a pause
            // _isPlayingAds is still set, and the running countdown is not written over.
            if (!_isPlayingAds) {
                const int count = static_cast<int>(call("getRemainingAdsCount:").intValue());
                const int total = static_cast<int>(call("getRemainingAdsTotalTime:").intValue());
                const int current = static_cast<int>(call("getCurAdsTime:").intValue());
                if (lumoAdsPromptView) lumoAdsPromptView->updateTimeLabel(count, current, total);
                const std::string text = _formatTime(0) + "/" + _formatTime(static_cast<double>(total));
                if (timeLabel) timeLabel->setText(text);
                if (timeLabelSW) timeLabelSW->setText(text);
            }
            // Every play result of the advertising lets the countdown go on:
            // playing again after a pause must not leave it standing.
            pauseAdsPrompt(false);
            for (const auto &slider : {lumoProgressSlider, lumoProgressSliderSW})
                if (slider) slider->setValue(0);
            _isPlayingAds = true;
        } else {
            _isPlayingAds = false;
            if (lumoAdsPromptView) lumoAdsPromptView->setHidden(true);
            // Made only if there is none, so that a play answer after a pause does not add a
            // second observer.
            if (!_mTimeObserver) initScrubberTimer();
        }
        if (pauseImageView) pauseImageView->setHidden(true);
        showPauseButton();
        updateStateButton();
        // While the application comes back and one of the flags is set, drawing is left to
        // applicationDidBecomeActiveNotification; otherwise a play answer turns it on if it was
        // off.
        if (!_appEnterBackgroundIsPlay && !_appResignActiveIsPlay && call("getDisableVideoRender").boolValue())
            enableRenderVideo();
    }
    // Playback never runs beneath the guide: a play that reaches it (a
    // return to Wi-Fi or to the foreground) is paused again.
    if (guideOnScreen()) doPause();
    removeAdsPauseViewController();
}

void LumoPlayerViewController::rspPauseResult(const Value &code) {
    // A failed pause leaves the screen as it was. A successful one repeats what doPause shows,
    // which covers a pause that did not come from doPause, and also stops the advertising
    // countdown, which doPause does not.
    if (code.intValue() != 0) return;
    hideActivityView();
    if (pauseImageView) pauseImageView->setHidden(false);
    showPlayButton();
    updateStateButton();
    if (_payType != 0) pauseAdsPrompt(true);
}

void LumoPlayerViewController::rspEOFResult(const Value &) {
    // When an advertisement ends, the loading box covers the wait for what follows.
    if (_isPlayingAds) showAlertViewWhenLoading();
    if (subtitleButton) subtitleButton->setHidden(true);
    if (lumoAdsPromptView) lumoAdsPromptView->setHidden(true);
    // From here on doPlay and doPause do nothing until the next successful load.
    _isLoadFileSuccess = false;
    _previousTimeWhenBuffering = 0;
    _duration = 0;
    _beginDuration = -1;
    _changedDuration = 0;
    _lastSeekTime = 0;
    removePopupView();
    // The last picture is kept during a definition switch, and when the application went to the
    // background while playing; otherwise the view is cleared.
    if (!_switchedMovieLevel && !_appEnterBackgroundIsPlay) call("clearVideoView:");
    reportVV();
    if (_isNetworkDisconnect && !isLocalType()) handleNetWorkError(true);
    playerScreenSetIdleTimerDisabled(false);
}

void LumoPlayerViewController::rspPlayerBufferringState(const Value &state) {
    // An answer about buffering takes down an earlier network error; the error is put back below
    // if the connection is still gone when a stall begins.
    if (!isLocalType()) handleNetWorkError(false);
    if (!isOnlineBufferingType()) return;
    // Cancelled for both states: the controls stay while buffering lasts, and the 15 s start anew
    // when it ends.
    cancelControlAutoHide();
    if (state.intValue() == 1) {
        _isBuffering = true;
        pauseAdsPrompt(true);
        const double now = playerScreenNow();
        if (_isNetworkDisconnect && !isLocalType()) handleNetWorkError(true);
        if (!(_isNetworkDisconnect && !isLocalType())) {
            showActivityView("00%");
            startBufferObserverTimer();
            // A stall within a minute of the previous one: the bad-network
            // prompt's text is chosen (the prompt shows with the loading part).
            // A wait that begins within a second of the end of the last one
            // is no second stall: the engine ends a stall only with seconds
            // of the title at hand, so what follows at once is the opening of
            // a medium going on (its first buffering, then the wait at the
            // position player control seeks to, as after a definition switch).
            const bool goesOn = _previousBufferingEnd > 0 && now - _previousBufferingEnd < 1;
            // Say a stall began at 100 s and ended at 110 s. A new one at 130 s comes 30 s after
            // that beginning and 20 s after that end, so the prompt shows; one at 110.5 s has
            // goesOn set, and the prompt stays away.
            if (_hasBufferedBefore && now - _previousTimeWhenBuffering < 60 && !goesOn) {
                if (lumoPromptBadNetwork) lumoPromptBadNetwork->setHidden(false);
                if (lumoPromptHightLevelMovie) lumoPromptHightLevelMovie->setHidden(true);
                if (lumoPromptFindOnlineSubtitle) lumoPromptFindOnlineSubtitle->setHidden(true);
                showMovieTypePrompt(true);
            }
            // Waits that merely go on are counted as well; a count of 1 at the end of a wait marks
            // the first one.
            ++interruptCount;
        }
        _previousTimeWhenBuffering = now;
        _hasBufferedBefore = true;
        return;
    }
    _isBuffering = false;
    _previousBufferingEnd = playerScreenNow();
    pauseAdsPrompt(false);
    if (!_switchedHMDI) requestControlAutoHide();
    // The end of buffering completes a definition switch: the sliders take touches again, and
    // enableControlsWhenAds may change the level buttons again.
    if (_switchedMovieLevel) {
        for (const auto &slider : {lumoProgressSlider, lumoProgressSliderSW})
            if (slider) slider->setUserInteractionEnabled(true);
        _switchedMovieLevel = false;
    }
    if (movieLevelButton) movieLevelButton->setEnabled(_payType == 0);
    hideActivityView();
    stopBufferObserverTimer();
    if (hmdiButton) hmdiButton->setEnabled(true);
    // The time from the opening of the title to the end of its first buffering: opened at 100 s
    // and filled at 103.5 s gives 3.5.
    if (interruptCount == 1) firstCache = playerScreenNow() - dateForInterval;
}

// 0 is the title itself, other values are advertising. The load and play answers branch on this,
// so it has to arrive before the answers it belongs to.
void LumoPlayerViewController::rspPlayType(const Value &type) { _payType = static_cast<unsigned>(type.intValue()); }

void LumoPlayerViewController::updateMovieTitle(const std::string &title, const std::string &subTitle) {
    if (!lumoMovieTitle) return;
    // A subtitle that comes without a title moves up to the title's place, so that the title is
    // not left empty.
    if (title.empty() && !subTitle.empty()) lumoMovieTitle->setTitle(subTitle, std::string());
    else lumoMovieTitle->setTitle(title, subTitle);
}

void LumoPlayerViewController::setPlayerSubtitleInfo(const Value &info) {
    if (!info.isArray()) return;
    const auto &a = info.arrayValue();
    // Item 0 is the chosen index, item 1 the number of online matches, and the files start at item
    // 2. {1, 2, "/s/a.srt", "/s/b.srt"} gives index 1 and the names a.srt and b.srt.
    _subtitleSelectIndex = a.empty() ? 0 : static_cast<unsigned>(a[0].intValue());
    _arraySubtitleInfo.clear();
    for (size_t i = 2; i < a.size(); ++i)
        _arraySubtitleInfo.push_back(std::filesystem::path(a[i].stringValue()).filename().string());
    // Four items mean at least two files; with a single one the button is left as it is.
    if (a.size() >= 4 && _movieType != 1 && subtitleButton) subtitleButton->setHidden(false);
    if (_enableOnlineSubtitle && a.size() > 1) {
        const long long count = a[1].intValue();
        if (count > 0 && lumoPromptFindOnlineSubtitle) {
            char text[160];
            std::snprintf(text, sizeof text, "已成功查询到%lld个匹配的在线字幕，可在字幕选项中选择", count);
            lumoPromptFindOnlineSubtitle->setText(std::string(text));
            // The prompts show one at a time, so the other two are hidden before this one appears.
            if (lumoPromptBadNetwork) lumoPromptBadNetwork->setHidden(true);
            if (lumoPromptHightLevelMovie) lumoPromptHightLevelMovie->setHidden(true);
            lumoPromptFindOnlineSubtitle->setHidden(false);
            showMovieTypePrompt(true);
        }
    }
}

void LumoPlayerViewController::setVodDetailInfo(const Value &info) {
    // Item 18 marks a short title, which updateFavButton treats apart; an array too short to hold
    // it leaves the earlier value.
    if (info.isArray() && info.count() > 18) _isShortVOD = info.at(18).boolValue();
    forwardVodDetailInfo(info);
}

void LumoPlayerViewController::setVodDetailsAndRelatives(const Value &details, const Value &relatives,
                                                         const Value &params) {
    forwardVodDetailsAndRelatives(details, relatives, params);
    platform::tell<LumoPlayerDelegate>(delegate_, Selector("updateCurrentPlayingInfo:"),
                                       [&](LumoPlayerDelegate &d) { d.updateCurrentPlayingInfo(params); });
}

void LumoPlayerViewController::setVodFavoriteState(const Value &state) { forwardVodFavoriteState(state); }

void LumoPlayerViewController::handleSideOptionViewForLocalPlaying() { showSideOptionsViewForType(); }

bool LumoPlayerViewController::canSmallWidMode() { return containsSmallPlayerMarker(); }

// ---- the end ----

void LumoPlayerViewController::rspCloseResult(const Value &) {
    // Holds the screen to the end of the method, since the calls below may lead its last outside
    // owner to let go.
    auto self = shared_from_this();
    setStatusBarTitleBlack();
    if (isAirPlayAvailable) pickHandsetRoute();
    platform::cancelPreviousPerformRequests(this, Selector("playerVideoEndLater:"), Value());
    platform::cancelPreviousPerformRequests(this, Selector("playerVideoEndLater:"), Value(true));
    // Drops the auto-hide and the loading timeout as well, which must not act on a closed title.
    // It has to come before playerVideoEnd below, which makes a request of its own.
    platform::cancelPreviousPerformRequests(this);
    _isLoadFileSuccess = false;
    clearPlayerViewController();
    bool endView = false;
    // The end view is for a title that ended by itself, or for the last episode in full screen. It
    // comes once for a build and for movie type 0 alone. When it shows, the delegate hears of the
    // end after the view is closed; otherwise playerVideoEnd runs now.
    if (_autoClosedFlag || (!isInSmallMode && isAllEpisodesPlayed)) {
        const std::string version = playerScreenBuildVersion();
        const char *stored = setting_get_str_value("PlayerShowCloseView", kPlayerSettingFile);
        const bool shownForThisBuild = stored != nullptr && version == stored;
        if (!shownForThisBuild && _movieType == 0) {
            if (!_controlHidden) _playerControlAutoHidden(Value());
            if (!isInSmallMode) {
                _closeViewController = std::make_shared<LumoCloseViewController>();
                _closeViewController->setDelegate(weak_from_this());
                view()->addSubview(_closeViewController->view());
                // Stored as soon as the view shows, so the next title of the same build ends
                // without it.
                setting_set_str_value(version.c_str(), "PlayerShowCloseView", kPlayerSettingFile);
                if (lumoSwitchMovieTypePrompt && !lumoSwitchMovieTypePrompt->isHidden())
                    lumoSwitchMovieTypePrompt->setHidden(true);
                endView = true;
            }
        }
    }
    if (!endView) {
        if (_closeViewController) {
            _closeViewController->setDelegate({});
            _closeViewController.reset();
        }
        playerVideoEnd(Value());
    }
    reportVV();
    // A second close answer then no longer counts as a title that ended by itself.
    _autoClosedFlag = false;
    _rate = 0;
    _restoreAfterScrubbingRate = 0;
}

void LumoPlayerViewController::playerVideoEnd(const Value &flag) {
    removePlayerTimeObserver();
    // The waiting requests are cancelled before the end is scheduled; in the other order the
    // method would cancel its own request.
    platform::cancelPreviousPerformRequests(this);
    playerScreenSetStatusBarHidden(false);
    auto d = delegate_.lock();
    if (d && d->respondsTo(Selector("playerVideoEnd:")))
        platform::performAfterDelay(shared_from_this(), Selector("playerVideoEndLater:"), flag, 0.1);
    playerScreenSetIdleTimerDisabled(false);
}

void LumoPlayerViewController::playerVideoEndLater(const Value &flag) {
    platform::tell<LumoPlayerDelegate>(delegate_, Selector("playerVideoEnd:"),
                                       [&](LumoPlayerDelegate &d) { d.playerVideoEnd(flag); });
}

void LumoPlayerViewController::finishPlayAllEpisodesInSmallWidMode() {
    isAllEpisodesPlayed = true;
    if (speedLabelSW) speedLabelSW->setHidden(true);
    // A title that began in the small window returns to it with the end view, and the screen stays
    // open. Any other is closed, and rspCloseResult uses isAllEpisodesPlayed, set above, to bring
    // up the end view in full screen.
    const bool startsSmall = containsSmallPlayerMarker() && _playerData && !_playerData->fullScreenInitialized();
    if (startsSmall) transformSmallWindowForPlayer();
    else doClose();
    auto d = delegate_.lock();
    if (d && d->respondsTo(Selector("finishPlayAllEpisodesInSmallWidMode")))
        platform::performAfterDelay(shared_from_this(), Selector("finishPlayAllEpisodesLater:"), Value(), 0.1);
}

void LumoPlayerViewController::finishPlayAllEpisodesLater(const Value &) {
    platform::tell<LumoPlayerDelegate>(delegate_, Selector("finishPlayAllEpisodesInSmallWidMode"),
                                       [](LumoPlayerDelegate &d) { d.finishPlayAllEpisodesInSmallWidMode(); });
}

void LumoPlayerViewController::showCloseView() {
    const std::string version = playerScreenBuildVersion();
    const char *stored = setting_get_str_value("PlayerShowCloseView", kPlayerSettingFile);
    // The same rule as in rspCloseResult: once for a build, and for movie type 0 alone. Both
    // places read and write the same setting, so showing the view in one size uses it up for the
    // other.
    if ((stored != nullptr && version == stored) || _movieType != 0) return;
    if (!_controlHidden) _playerControlAutoHidden(Value());
    if (isInSmallMode) {
        _closeViewController = std::make_shared<LumoCloseViewController>();
        _closeViewController->setDelegate(weak_from_this());
        // Here the view is cut to the small window's size; rspCloseResult adds it with the frame
        // it has.
        _closeViewController->view()->setFrame(view()->bounds());
        _closeViewController->setBackgroundViewFrame(false);
        view()->addSubview(_closeViewController->view());
        setting_set_str_value(version.c_str(), "PlayerShowCloseView", kPlayerSettingFile);
    }
    if (lumoSwitchMovieTypePrompt && !lumoSwitchMovieTypePrompt->isHidden()) lumoSwitchMovieTypePrompt->setHidden(true);
}

void LumoPlayerViewController::viewControllerDidClose(const Value &sender) {
    // Advertising pages report their closing through the same selector and are dealt with first;
    // after that only the end view is of interest.
    if (advertisingViewDidClose(sender)) return;
    auto end = sender.objectAs<LumoCloseViewController>();
    if (!end) return;
    end->setDelegate({});
    // In the small window the end view goes and the screen stays for the next title. In full
    // screen the closing of this view is what ends the player, since rspCloseResult put that off.
    if (isInSmallMode) {
        if (end->isViewLoaded()) end->view()->removeFromSuperview();
    } else {
        playerVideoEnd(Value());
    }
    _closeViewController.reset();
}

void LumoPlayerViewController::viewControllerDidGotoAppStore(const Value &sender) {
    auto end = sender.objectAs<LumoCloseViewController>();
    if (!end) return;
    end->setDelegate({});
    // The delegate's playerVideoEnd: receives true here, where an ordinary end sends an empty
    // value.
    playerVideoEnd(Value(true));
}

void LumoPlayerViewController::showSmallWindowButton(bool show) {
    if (enlargeButtonSW) enlargeButtonSW->setHidden(!show);
}

void LumoPlayerViewController::alertView_clickedButtonAtIndex(platform::AlertView &alert, int64_t) {
    // 100 is the tag of the box for a title that did not open. Whichever button is pressed, the
    // player closes 0.4 s later, so the box can go first.
    if (alert.tag() != 100) return;
    _isOpenMovieFailedAlertViewShow = false;
    platform::performAfterDelay(shared_from_this(), Selector("doCloseLater:"), Value(), 0.4);
}

// ---- control bars ----

void LumoPlayerViewController::requestControlAutoHide() {
    // Adds a request without dropping an earlier one; callers that want the full 15 s cancel
    // first, as resetFrameSizeAndVideoSize does.
    platform::performAfterDelay(shared_from_this(), Selector("_playerControlAutoHidden:"), Value(),
                                kPlayerControlAutoHideDelay);
}

void LumoPlayerViewController::cancelControlAutoHide() {
    platform::cancelPreviousPerformRequests(this, Selector("_playerControlAutoHidden:"), Value());
}

void LumoPlayerViewController::_playerControlAutoHidden(const Value &) { setControlHidden(true); }

void LumoPlayerViewController::setControlHidden(bool hidden) {
    // While the application is in the background nothing moves, and _controlHidden keeps its
    // value.
    if (!_isAppInActive) return;
    _controlHidden = hidden;
    if (isInSmallMode) {
        smallWindowHidden(hidden);
        return;
    }
    if (!isViewLoaded()) return;
    std::weak_ptr<platform::Object> weak = weak_from_this();
    // The outlets are copied, so the animation goes on with the same views even if viewDidUnload
    // resets the fields meanwhile.
    auto header = lumoHeaderView;
    auto control = lumoControlView;
    auto volume = lumoVolumeView;
    if (hidden) {
        if (skipHeaderButton) skipHeaderButton->setHidden(true);
        platform::View::animateWithDuration(
            0.3,
            [=] {
                if (control) {
                    Rect f = control->frame();
                    // Each container moves by its own size: the controls down, the header up by 20
                    // more than its height, and the volume view to the right. A control view 768
                    // high goes from y = 0 to y = 768.
                    f.origin.y = f.size.height;
                    control->setFrame(f);
                }
                if (header) {
                    Rect f = header->frame();
                    f.origin.y = -(f.size.height + 20);
                    header->setFrame(f);
                }
                if (volume) {
                    Rect f = volume->frame();
                    f.origin.x = f.size.width;
                    volume->setFrame(f);
                }
                if (auto self = std::static_pointer_cast<LumoPlayerViewController>(weak.lock())) {
                    for (const std::shared_ptr<platform::ViewController> &picker :
                         {std::static_pointer_cast<platform::ViewController>(self->_subtitleViewController),
                          std::static_pointer_cast<platform::ViewController>(self->_videoTypeViewController)})
                        if (picker && picker->isViewLoaded()) picker->view()->removeFromSuperview();
                    // The pickers are removed with the bars and let go, so that none stays over
                    // the video.
                    self->_subtitleViewController.reset();
                    self->_videoTypeViewController.reset();
                    if (self->lumoSwitchMovieTypePrompt) self->lumoSwitchMovieTypePrompt->setHidden(true);
                    self->slideSideOptionsView(true);
                }
            },
            [=](bool) {
                auto self = std::static_pointer_cast<LumoPlayerViewController>(weak.lock());
                if (!self) return;
                self->adjustStatusBarBackgound(true);
                // The status bar and the hidden flags wait for the end of the slide; set earlier,
                // the bars would vanish instead of moving out.
                playerScreenSetStatusBarHidden(true);
                if (header) header->setHidden(true);
                if (control) control->setHidden(true);
                if (volume) volume->setHidden(true);
                self->sideOptionsViewDidSlide(true);
            });
        return;
    }
    if (control) {
        // Each bar is put at its hidden place before it becomes visible, wherever it was left, so
        // that the animation below slides it in from the edge.
        Rect f = control->frame();
        f.origin.y = f.size.height;
        control->setFrame(f);
        control->setHidden(false);
    }
    if (header) {
        Rect f = header->frame();
        f.origin.y = -f.size.height;
        header->setFrame(f);
        header->setHidden(false);
    }
    if (volume) {
        Rect f = volume->frame();
        f.origin.x = f.size.width;
        volume->setFrame(f);
        volume->setHidden(false);
    }
    adjustStatusBarBackgound(false);
    playerScreenSetStatusBarHidden(false);
    platform::View::animateWithDuration(0.3, [=] {
        if (control) {
            Rect f = control->frame();
            f.origin.y = 0;
            control->setFrame(f);
        }
        if (header) {
            Rect f = header->frame();
            f.origin.y = 0;
            header->setFrame(f);
        }
        if (volume) {
            Rect f = volume->frame();
            f.origin.x = 0;
            volume->setFrame(f);
        }
        if (auto self = std::static_pointer_cast<LumoPlayerViewController>(weak.lock())) self->slideSideOptionsView(false);
    }, [weak](bool) {
        if (auto self = std::static_pointer_cast<LumoPlayerViewController>(weak.lock())) self->sideOptionsViewDidSlide(false);
    });
}

void LumoPlayerViewController::_playerHubAutoHidden(const Value &) {
    if (!lumoHubPromptView) return;
    std::vector<std::shared_ptr<platform::View>> parts;
    // The parts have no outlets and are found by tag; if several share a tag the first is taken,
    // and a tag that is not there is passed over.
    for (int64_t tag : {100, 101, 102})
        for (const auto &s : lumoHubPromptView->subviews())
            if (s->tag() == tag) {
                parts.push_back(s);
                break;
            }
    auto hub = lumoHubPromptView;
    platform::View::animateWithDuration(
        1.0,
        [parts] {
            for (const auto &p : parts) p->setAlpha(0);
        },
        [parts, hub](bool) {
            for (const auto &p : parts) p->setHidden(true);
            hub->setHidden(true);
        });
}

void LumoPlayerViewController::adjustStatusBarBackgound(bool hidden) {
    if (!isViewLoaded()) return;
    // The strip behind the status bar has no outlet and is found by tag 93; a layout without it is
    // left alone.
    if (auto bar = view()->viewWithTag(93)) bar->setHidden(hidden);
}

void LumoPlayerViewController::enableControlView() {
    // Turns touches on for the bar as a whole and leaves the enabled state of the single buttons,
    // so a button that enableControlsWhenAds switched off stays off.
    if (lumoControlView) lumoControlView->setUserInteractionEnabled(true);
    if (lumoControlViewSW) lumoControlViewSW->setUserInteractionEnabled(true);
}

void LumoPlayerViewController::disableControlView() {
    if (lumoControlView) lumoControlView->setUserInteractionEnabled(false);
    if (lumoControlViewSW) lumoControlViewSW->setUserInteractionEnabled(false);
}

void LumoPlayerViewController::enableControlsWhenAds(bool enable) {
    if (movieModeButton) movieModeButton->setEnabled(enable);
    // During a definition switch the level buttons keep their state; the end of buffering
    // completes the switch.
    if (!_switchedMovieLevel) {
        if (movieLevelButton) movieLevelButton->setEnabled(enable);
        if (movieLevelButtonSW) movieLevelButtonSW->setEnabled(enable);
    }
    for (const auto &b : {playButton, pauseButton, playButtonSW, pauseButtonSW})
        if (b) b->setEnabled(enable);
    for (const auto &slider : {lumoProgressSlider, lumoProgressSliderSW})
        if (slider) slider->setUserInteractionEnabled(enable);
    updateSideOptionsDownloadState();
}

void LumoPlayerViewController::setButtonsHide() {
    // The starting state for a title: all three buttons hide, then the level button comes back for
    // types 0 and 6. The subtitle button returns when setPlayerSubtitleInfo has enough files.
    for (const auto &b : {subtitleButton, movieLevelButton, skipHeaderButton})
        if (b) b->setHidden(true);
    if ((_movieType == 0 || _movieType == 6) && movieLevelButton) movieLevelButton->setHidden(false);
}

void LumoPlayerViewController::enablePlayerButtons() {
    for (const auto &b : {playButton, pauseButton, playButtonSW, pauseButtonSW})
        if (b) b->setEnabled(true);
}

void LumoPlayerViewController::disablePlayerButtons() {
    for (const auto &b : {playButton, pauseButton, playButtonSW, pauseButtonSW})
        if (b) b->setEnabled(false);
}

// Both bars are set together, so that isPlaying gives the same answer after a change between the
// small window and full screen.
void LumoPlayerViewController::showPlayButton() {
    if (playButton) playButton->setHidden(false);
    if (pauseButton) pauseButton->setHidden(true);
    if (playButtonSW) playButtonSW->setHidden(false);
    if (pauseButtonSW) pauseButtonSW->setHidden(true);
}

void LumoPlayerViewController::showPauseButton() {
    if (playButton) playButton->setHidden(true);
    if (pauseButton) pauseButton->setHidden(false);
    if (playButtonSW) playButtonSW->setHidden(true);
    if (pauseButtonSW) pauseButtonSW->setHidden(false);
}

void LumoPlayerViewController::updateStateButton() {
    if (!stateToolbar) return;
    std::vector<std::shared_ptr<platform::BarButtonItem>> items;
    for (const auto &mark : {muteImageView, pauseImageView}) {
        // A mark gets an item only while it is visible, so muteImageView and pauseImageView must
        // be set before this method is called.
        if (!mark || mark->isHidden()) continue;
        auto item = std::make_shared<platform::BarButtonItem>();
        item->customView = mark;
        items.push_back(item);
    }
    Rect f = stateToolbar->frame();
    // 66 points for an item and 10 more, flush with the right edge of a screen 1024 wide: two
    // marks give a width of 142 at x = 882, none gives 10 at x = 1014.
    f.size.width = 66.0f * static_cast<float>(items.size()) + 10.0f;
    f.origin.x = 1024 - f.size.width;
    stateToolbar->setFrame(f);
    // Emptied first, because the same mark views are put into new items.
    stateToolbar->setItems({});
    stateToolbar->setItems(std::move(items));
}

platform::Rect LumoPlayerViewController::videoViewFrameFor(float w, float h, Rect area, unsigned mode, bool small,
                                                          Rect currentBounds) {
    float Aw = area.size.width, Ah = area.size.height;
    // The area is taken as landscape whichever way its sides come in.
    if (Ah > Aw) std::swap(Aw, Ah);
    // A movie whose size is not known fills the area, which also avoids dividing by 0 below.
    if (w == 0 || h == 0) {
        w = Aw;
        h = Ah;
    }
    // This is also the answer for the remaining modes in full screen: the picture takes the whole
    // area, whatever its proportions.
    Rect frame{0, 0, Aw, Ah};
    if (mode == 1 || small) {
        // Fits the whole picture in. In an area of 1024 x 768, a 1000 x 500 movie is the wider one
        // (2 against 1.33) and becomes 1024 x 512; a 600 x 600 movie becomes 768 x 768.
        const float r = w / h, R = Aw / Ah;
        if (r <= R) frame.size.width = std::ceil(Ah * r);
        else frame.size.height = std::ceil(Aw / r);
    } else if (mode == 2) {
        // Mode 2 works from the bounds the view has now. With a 1000 x 500 movie at 1024 x 512 the
        // width matches, so the height becomes 768 and the width 768 * 1000 / 500 = 1536. Bounds
        // that match neither side leave the whole area.
        if (currentBounds.size.width == Aw) {
            frame.size.height = Ah;
            frame.size.width = std::ceil(Ah * w / h);
        } else if (currentBounds.size.height == Ah) {
            frame.size.width = Aw;
            frame.size.height = std::ceil(Aw * h / w);
        }
    }
    return frame;
}

void LumoPlayerViewController::setLumoVideoViewSize() {
    // With the device output switched over or a second screen connected, the size of this screen
    // does not decide the video's, and the view is left as it is.
    if (_switchedHMDI || platform::Screen::screens().size() >= 2 || !lumoVideoView) return;
    const Value size = call("getMovieSize:");
    const float w = size.isArray() && size.count() > 1 ? static_cast<float>(size.at(0).intValue()) : 0;
    const float h = size.isArray() && size.count() > 1 ? static_cast<float>(size.at(1).intValue()) : 0;
    // In the small window the view's own frame is the measure, so it must have been set before
    // this call; otherwise the main screen's bounds are used.
    const Rect area = isInSmallMode && isViewLoaded() ? view()->frame() : platform::Screen::mainScreen()->bounds();
    const Rect frame = videoViewFrameFor(w, h, area, _movieMode, isInSmallMode, lumoVideoView->bounds());
    const float Aw = std::max(area.size.width, area.size.height), Ah = std::min(area.size.width, area.size.height);
    lumoVideoView->setFrame(frame);
    lumoVideoView->layoutIfNeeded();
    lumoVideoView->setBounds(frame);
    // The centre is set last, so a picture larger than the area overhangs equally on both sides:
    // 1536 wide around 512 reaches from -256 to 1280.
    lumoVideoView->setCenter({Aw / 2, Ah / 2});
}
