/*
 * Stands between the screens and the player: opening a video makes a new controller, gives it
 * parameters, data, settings and handles, and shows it full screen or inside the presenter. The
 * player's calls then come back here and are passed to the calling screen. The parameter array is
 * the shared state, and its first element, the play type, steers the ads span, the end of a video
 * and the history requests. bIsPlaying_ means a video is open, even when paused; bIsPausedSuccess_
 * means an alert paused it and its dismissal should resume it.
 */
#include "app/shell/PlayerLayer.h"

#include <algorithm>
#include <cstdlib>
#include <map>

#include "app/shell/AppDelegate.h"
#include "app/shell/AppViewController.h"
#include "app/shell/CVAlertViewManager.h"
#include "app/shell/LMPlayerLoginViewController.h"
#include "app/shell/LMPlayerNoCopyrightViewController.h"
#include "app/shell/NotAvailable.h"
#include "app/shell/UILayer.h"
#include "framework/CV/CVCategories.h"
#include "framework/CV/CVProtoCenter.h"
#include "framework/CVCommonKits/CVCommonKits.h"
#include "logic/CHistory.h"
#include "logic/ReportManager.h"
#include "platform/foundation/notification_center.h"
#include "platform/foundation/perform.h"
#include "platform/foundation/strings.h"
#include "platform/ui/screen.h"
#include "player/control/PlayerAdapter.h"
#include "service/Basic/LMDebug.h"
#include "service/Player/LMDataPlayer.h"
#include "service/Player/LMLogicPlayer.h"
#include "widgets/CVAlertView.h"
#include "widgets/UIView+CVUI.h"
#include "widgets/UIViewController+CVUI.h"

PLATFORM_DEFINE_CLASS(PlayerLayer, platform::Object)

using platform::Array;
using platform::Selector;
using platform::Value;
using platform::ViewController;

// 0xFFFFFFFF means no episode has been recorded. setMovieInfoToHistory writes the index and
// playerVideoEnd reports it to the calling screen.
uint32_t uNewestVODEpisode = 0xFFFFFFFF;

namespace {

// Registration and the destructor both walk this list, so a selector added here is also taken
// back.
const char *const kPlayerLayerAnswers[] = {"onAppStateChanged:", "cv_willShowAlertView:",
                                           "cv_willDismissClickedAlertView:"};

// Fills the class's method table once per process. The selectors given to performAfterDelay are
// added here too, since they are reached by name.
void registerPlayerLayerMethods() {
    static const bool once = [] {
        platform::Class &c = PlayerLayer::staticClass();
        c.add<PlayerLayer>("onAppStateChanged:", &PlayerLayer::onAppStateChanged);
        c.add<PlayerLayer>("cv_willShowAlertView:", &PlayerLayer::cv_willShowAlertView);
        c.add<PlayerLayer>("cv_willDismissClickedAlertView:", &PlayerLayer::cv_willDismissClickedAlertView);
        c.add<PlayerLayer>("removeOpeningFade:", &PlayerLayer::removeOpeningFade);
        c.add<PlayerLayer>("pauseForAlert:", &PlayerLayer::pauseForAlert);
        c.add<PlayerLayer>("resumeAfterAlert:", &PlayerLayer::resumeAfterAlert);
        // The player's calls and the alert's: the layer implements them all.
        for (const char *sel : {"playerVideoEnd:", "playerThreadEnd", "playerTwitterButtonClick:",
                                "playerDownloadButtonClick:", "playerSkipHeaderButtonClick", "updateCurrentPlayingInfo:",
                                "playVodGetRelativeInfoFromDetail:", "finishPlayAllEpisodesInSmallWidMode",
                                "fullScreenInitialized", "playerViewDidDisappear", "alertView:clickedButtonAtIndex:"})
            c.declare(sel);
        return true;
    }();
    (void)once;
}

// The marker counts at any position in the parameters, and its spelling must match exactly as it
// stands here.
bool holdsSmallPlayerMarker(const Array &params) {
    return std::any_of(params.begin(), params.end(),
                       [](const Value &v) { return v.isString() && v.stringValue() == "useSamllPlayer"; });
}

// A number handed over either as a number or as decimal text.
int64_t playerLayerInteger(const Value &v) {
    // Parsing stops at the first character that does not fit: "12.7" gives 12, and text without a
    // leading number gives 0.
    if (v.isString()) return std::strtoll(v.stringValue().c_str(), nullptr, 10);
    return v.isNumber() ? v.intValue() : 0;
}
// The same rule with fractions kept, so "12.7" stays 12.7; a value that is neither text nor number
// gives 0.
double playerLayerDouble(const Value &v) {
    if (v.isString()) return std::strtod(v.stringValue().c_str(), nullptr);
    return v.isNumber() ? v.doubleValue() : 0;
}

// ---- the usage-report functions installed into the player component ----
bool playerReportClick(const Value &ids, const Value &movieId, const Value &clickId) {
    return ReportManager::sharedInstance()->reportClick(9, ids, movieId, clickId);
}
bool playerReportAction(const Value &action, const Value &userData) {
    return ReportManager::sharedInstance()->reportAction(action, userData);
}
// The player may hand counts and times over as text, so those are converted here. The ids and
// playTime pass through unchanged.
bool playerReportMoviePlay(int playType, const Value &movieId, const Value &subId, int displayLevel,
                           const Value &playTime, const Value &firstCache, const Value &interruptionNumber,
                           const Value &seekTimes, const Value &totalBufferTime, int authType) {
    return ReportManager::sharedInstance()->reportMoviePlay(
        playType, movieId, subId, displayLevel, playTime, playerLayerDouble(firstCache),
        static_cast<int>(playerLayerInteger(interruptionNumber)), static_cast<int>(playerLayerInteger(seekTimes)),
        playerLayerDouble(totalBufferTime), authType);
}

// Sends sel to a screen that declares it: through the interface when it
// has it, else through its method table with arg.
template <class Proto, class Fn>
bool playerLayerTell(const platform::ObjectPtr &target, const char *name, const Value &arg, Fn &&fn) {
    // The declaration is tested before the cast, so a screen that has the interface but does not
    // declare the selector is not told. False means that nothing was sent.
    const Selector sel(name);
    if (!target || !target->respondsTo(sel)) return false;
    if (auto *p = dynamic_cast<Proto *>(target.get())) fn(*p);
    else target->perform(sel, arg);
    return true;
}

} // namespace

PlayerLayer::PlayerLayer() { registerPlayerLayerMethods(); }

// Handlers are registered here and not in the constructor, because registration takes the shared
// pointer, which exists only after make_shared returns. A layer made in another way answers none
// of the three protocol calls.
std::shared_ptr<PlayerLayer> PlayerLayer::initWithUILayer(const std::shared_ptr<UILayer> &uiLayer) {
    auto layer = std::make_shared<PlayerLayer>();
    layer->objUILayer_ = uiLayer;
    const PlayerReportFunc funcs{&playerReportClick, &playerReportAction, &playerReportMoviePlay};
    player_set_report_func(&funcs);
    for (const char *sel : kPlayerLayerAnswers) cv_protoRegHandlerOf(layer, Selector(sel));
    return layer;
}

// The raw pointer is used because shared_from_this no longer works once destruction has begun.
PlayerLayer::~PlayerLayer() {
    for (const char *sel : kPlayerLayerAnswers) cv_protoUnregHandlerOf(this, Selector(sel));
}

// ---- helpers ----

int PlayerLayer::playType() const {
    // -1 for an empty array matches none of the types tested in this class.
    return callBackVideoParams_.empty() ? -1 : static_cast<int>(callBackVideoParams_[0].intValue());
}

std::shared_ptr<LMDataPlayer> PlayerLayer::currentPlayerData() const {
    return playerLogic_ ? playerLogic_->playerData() : nullptr;
}

// True while the data asks for a small window and the player has not gone full screen. Without
// data the answer is false, so the player is treated as a full screen of its own.
bool PlayerLayer::embeddedSmallWindow() const {
    auto data = currentPlayerData();
    return data && data->smallWindowEnabled() && !data->fullScreenInitialized();
}

// Adds exactly one element, so later positions do not shift: [0, 55] becomes [0, 55, 30] when the
// answer is [30], and [0, 55, 0] when there is none.
void PlayerLayer::appendAdsSpan(Array &params) {
    const Value ads = cv_protoCallGet(Selector("getPlayAdsParams:"));
    // An absent answer keeps the positions: the span reads 0.
    params.push_back(ads.isArray() && !ads.arrayValue().empty() ? ads.arrayValue()[0] : Value(0));
}

// Null data leaves what the holder already has. Callers that cast a playerData of another class
// arrive here with null and so change nothing.
void PlayerLayer::setPlayerLogicData(const std::shared_ptr<LMDataPlayer> &data) {
    if (!playerLogic_ || !data) return;
    playerLogic_->setPlayerData(data);
    // The controller is given the holder again after its data changed, so it works with the new
    // data.
    if (lumoPlayer_) lumoPlayer_->setPlayerLogic(playerLogic_);
}

// Reads the settings from the logic at each opening, so a new controller starts with the current
// values. Later changes arrive through onPlayerSettingsChanged.
void PlayerLayer::initPlayerSettings() {
    if (!lumoPlayer_) return;
    auto setting = [](const char *sel) { return cv_protoCallGet(Selector(sel)).boolValue(); };
    lumoPlayer_->configureSettings(1, setting("getPlayerOnlineSubtitle:"));
    lumoPlayer_->configureSettings(0, setting("getPlayerGesture:"));
    lumoPlayer_->configureSettings(2, setting("getPlayerSubtitle:"));
    lumoPlayer_->configureSettings(3, setting("getSkipMovieHeader:"));
    lumoPlayer_->configureSettings(5, setting("getPlayerSequencePlay:"));
    const bool vip = cv_protoCallGet(Selector("isVip:")).intValue() == 1;
    // Setting 4 needs both a VIP user and the user's own switch; for others the switch is not even
    // asked for and the setting is off.
    lumoPlayer_->configureSettings(4, vip && setting("getPlayerAD:"));
}

// The five handles pass from the logic to the player as they are, in one plugin object. The
// argument has no influence on them.
void PlayerLayer::loadModules(int) {
    if (!lumoPlayer_) return;
    auto plugin = std::make_shared<LumoPlayerPlugin>();
    plugin->historyHandle = cv_protoCallGet(Selector("getHistoryHandle:"));
    plugin->adsHandle = cv_protoCallGet(Selector("getAdsHandle:"));
    plugin->localHandle = cv_protoCallGet(Selector("getLocalHandle:"));
    plugin->detailHandle = cv_protoCallGet(Selector("getDetailHandle:"));
    plugin->reportHandle = cv_protoCallGet(Selector("getReportHandle:"));
    lumoPlayer_->loadPlugin(plugin);
}

// ---- opening ----

void PlayerLayer::playVideo(const Value &params, const platform::ObjectPtr &callBackTarget) {
    // The application's main controller presents by default. Without a UI layer the presenter is
    // null and the steps that show the screen are skipped.
    auto ui = objUILayer_;
    playVideo(params, callBackTarget, ui ? std::static_pointer_cast<ViewController>(ui->ctrlApp()) : nullptr, true,
              nullptr);
}

// The order matters: the request holder must exist before the data is set, and the controller
// before settings and handles, because those helpers return quietly without them. The two early
// returns, abroad and no player class, leave bIsPlaying_ as it was.
void PlayerLayer::playVideo(const Value &params, const platform::ObjectPtr &callBackTarget,
                            const std::shared_ptr<ViewController> &presenter, bool animated,
                            const platform::ObjectPtr &playerData) {
    // 1. Targets, parameters, presenter.
    callBackTarget_ = callBackTarget;
    // Anything but an array becomes an empty one, which makes the play type -1.
    callBackVideoParams_ = params.isArray() ? params.arrayValue() : Array{};
    ctrlPresenter_ = presenter;
    if (presenter) presenter->view()->setClipsToBounds(false);
    animateQuit_ = animated;
    // 2. The request holder lives across playbacks.
    if (!playerLogic_) playerLogic_ = std::make_shared<LMLogicPlayer>();
    // 3, 4. Abroad: the alert alone.
    const int type = playType();
    bAboardIp_ = cv_protoCallGet(Selector("getIsAboardIp:")).boolValue();
    if (bAboardIp_) {
        // Noted here as well because this path returns before step 7.
        isSmallWindow_ = holdsSmallPlayerMarker(callBackVideoParams_);
        const std::string ok = "确定";
        abroadAlert_ = std::make_shared<platform::AlertView>("注意", "本视频仅限中国大陆范围播放", shared_from_this(),
                                                             &ok, std::vector<std::string>{});
        // The alert stays in a member so that alertView_clickedButtonAtIndex can recognise it by
        // address and leave the presenting screen.
        abroadAlert_->show();
        return;
    }
    // 5. The pre-roll span of an online title.
    if (type == 0) appendAdsSpan(callBackVideoParams_);
    // 6. The window fade.
    if (animated && objUILayer_ && objUILayer_->window())
        cv_applyFadeAnimationWithKey(objUILayer_->window().get(), "CVFade", 0.3f);
    // 7. A new controller.
    isSmallWindow_ = holdsSmallPlayerMarker(callBackVideoParams_);
    // The class is found by name, so this layer works in a build without the player; a missing or
    // foreign class gives null.
    const platform::Class *cls = platform::Class::named("LumoPlayerController");
    auto controller = cls ? std::dynamic_pointer_cast<LumoPlayerController>(cls->create()) : nullptr;
    if (!controller) {
        // No player in this build: nothing opens, and nothing waits for it.
        shellNotAvailable("LumoPlayerController (the player)");
        return;
    }
    lumoPlayer_ = controller;
    lumoPlayer_->initWithParams(Value(callBackVideoParams_));
    // A weak pointer is passed because the layer owns the controller; this call adds no owner in
    // the other direction.
    lumoPlayer_->setDelegate(weak_from_this());
    // 8, 9. Data, settings, handles.
    setPlayerLogicData(std::dynamic_pointer_cast<LMDataPlayer>(playerData));
    initPlayerSettings();
    loadModules(type);
    // 10. Full screen or the small window, as the data says.
    auto screen = lumoPlayer_->viewController();
    auto data = currentPlayerData();
    // Missing data counts as full screen. The small window is a plain subview of the presenter and
    // is not presented modally, which is why dismissPlayerWnd later tells the two apart.
    if (!(data && data->smallWindowEnabled())) {
        if (presenter && screen) presenter->presentModalViewController(screen, false);
        showSmallWindowButton(false);
    } else {
        if (presenter && screen) {
            presenter->view()->addSubview(screen->view());
            presenter->view()->bringSubviewToFront(screen->view().get());
        }
        showSmallWindowButton(true);
    }
    // 11. Playing; the "Fade" window animation goes 0.1 s later.
    bIsPlaying_ = true;
    // Cleared before the delayed call is queued; playerVideoEnd sets it again if the video ends
    // within that time.
    endedSinceOpen_ = false;
    // shared_from_this needs a layer held by a shared pointer, as initWithUILayer returns it.
    platform::performAfterDelay(shared_from_this(), Selector("removeOpeningFade:"), Value(callBackVideoParams_), 0.1);
}

void PlayerLayer::removeOpeningFade(const Value &) {
    if (objUILayer_ && objUILayer_->window()) cv_removeFadeAnimationWithKey(objUILayer_->window().get(), "Fade");
    // A video that already ended in these 0.1 s leaves no player open.
    if (!endedSinceOpen_) bIsPlaying_ = true;
}

// Switches the video inside the open controller: presenter, callback target and window stay as
// they are. The type is read from the new array, because playType() still describes the previous
// video at that point.
void PlayerLayer::playWithParams(const Value &params, const platform::ObjectPtr &playerData) {
    Array array = params.isArray() ? params.arrayValue() : Array{};
    if (!array.empty() && array[0].intValue() == 0) appendAdsSpan(array);
    callBackVideoParams_ = array;
    setPlayerLogicData(std::dynamic_pointer_cast<LMDataPlayer>(playerData));
    if (lumoPlayer_) lumoPlayer_->playWithParams(Value(callBackVideoParams_));
}

void PlayerLayer::playVodEpisodeByDetailWithIndex(int index) {
    if (lumoPlayer_) lumoPlayer_->playVodEpisodeAtIndex(index);
}

void PlayerLayer::playVodRelativeByDetailWithMovieData(const Value &movieData) {
    if (lumoPlayer_) lumoPlayer_->playVodRelativeWihtMovieData(movieData);
}

// ---- operations ----

bool PlayerLayer::pausePlayer() {
    if (!bIsPlaying_ || !lumoPlayer_) return false;
    // An alert has already paused the player, so the answer is yes without asking it again.
    if (bIsPausedSuccess_) return true;
    return lumoPlayer_->pause();
}

void PlayerLayer::resumePlayer() {
    if (bIsPlaying_ && lumoPlayer_) lumoPlayer_->play();
}

// Agreement is always passed to an open player; a refusal is passed only while an alert holds it
// paused.
void PlayerLayer::resumePlayerWhen3G(bool agreed) {
    if (bIsPlaying_ && lumoPlayer_ && (agreed || bIsPausedSuccess_)) lumoPlayer_->resumePlayerWhen3GNetwork(agreed);
}

// The choice is stored before close(), because dismissPlayerWnd reads it and the end may be
// reported during that call.
void PlayerLayer::quitPlayerAnimated(bool animated) {
    if (!bIsPlaying_ || !lumoPlayer_) return;
    animateQuit_ = animated;
    lumoPlayer_->close();
}

// The overlay goes first, while the player's screen that holds it still exists. The controller is
// kept and only the request holder is dropped; the next playVideo makes a new one.
void PlayerLayer::removePlayer() {
    LM_DEBUG_LINE();
    hidePlayerNoCopyrightView();
    if (lumoPlayer_) lumoPlayer_->reqForceClose();
    playerLogic_.reset();
}

// Asks the controller for its present state, whereas bIsPlaying_ stays true through a pause.
bool PlayerLayer::isPlaying() { return lumoPlayer_ && lumoPlayer_->isPlaying(); }

// The parameters outlive the video, so the type alone would still answer yes after the end;
// bIsPlaying_ rules that out.
bool PlayerLayer::isPlayingOnlineVideo() {
    if (!bIsPlaying_) return false;
    const int type = playType();
    return type == 0 || type == 5 || type == 6 || type == 9;
}

bool PlayerLayer::isSmallWindow() { return isSmallWindow_; }

void PlayerLayer::showSmallWindowButton(bool show) {
    if (isSmallWindow_ && lumoPlayer_) lumoPlayer_->showSmallWindowButton(show);
}

int PlayerLayer::getDisplayLevel() { return lumoPlayer_ ? lumoPlayer_->getDisplayLevel() : 0; }

// With no controller nothing is stored here; the next opening reads the settings from the logic.
void PlayerLayer::onPlayerSettingsChanged(unsigned type, bool enabled) {
    if (lumoPlayer_) lumoPlayer_->configureSettings(type, enabled);
}

std::shared_ptr<ViewController> PlayerLayer::ctrlPlayer() {
    return lumoPlayer_ ? lumoPlayer_->viewController() : nullptr;
}

// ---- alerts pause the player ----

void PlayerLayer::cv_willShowAlertView(const Value &alert) {
    if (bIsPausedSuccess_) return;
    // An alert that goes away by its own timer does not pause the video.
    if (auto kit = alert.objectAs<CVAlertView>(); kit && kit->bIsTimingDismiss) return;
    // The wait lets pauseForAlert check whether the alert is still on screen before it touches the
    // player.
    platform::performAfterDelay(shared_from_this(), Selector("pauseForAlert:"), alert, 0.1);
}

void PlayerLayer::pauseForAlert(const Value &alert) {
    // An alert already gone asked for nothing: a pause now would have nobody
    // to resume it.
    auto a = alert.objectAs<platform::AlertView>();
    if (a && !a->bIsVisible) return;
    // Keeps the result: when nothing was open to pause, the flag stays false and the dismissal
    // later resumes nothing.
    bIsPausedSuccess_ = pausePlayer();
}

void PlayerLayer::cv_willDismissClickedAlertView(const Value &) {
    // While a message box is still showing, the flag is kept, so a later dismissal can do the
    // resuming.
    if (!bIsPausedSuccess_ || CVCommonKits::isProcMsgBoxShowing()) return;
    // Cleared before the delay, so a following alert can ask for its own pause. With the first
    // alert gone at 0 s and a second shown at 0.05 s, the resume runs at 0.10 s and the pause at
    // 0.15 s, which leaves the player paused.
    bIsPausedSuccess_ = false;
    platform::performAfterDelay(shared_from_this(), Selector("resumeAfterAlert:"), Value(), 0.1);
}

// resumePlayer checks again that a video is open, as it may have ended during the delay.
void PlayerLayer::resumeAfterAlert(const Value &) { resumePlayer(); }

void PlayerLayer::alertView_clickedButtonAtIndex(platform::AlertView &alert, int64_t) {
    // Only the abroad alert closes the window; other alerts of the layer
    // just close themselves.
    if (&alert == abroadAlert_.get()) dismissPlayerWnd();
}

// ---- the end of a video ----

void PlayerLayer::backStep(const std::shared_ptr<ViewController> &presenter) {
    const Selector back("backButtonClick:");
    // A screen with its own back action runs that and decides how to leave; the others are
    // dismissed as modal pages, without animation.
    if (presenter->respondsTo(back)) presenter->perform(back, Value());
    else presenter->dismissModalViewControllerAnimated(false);
}

// Leaves the player's window and resets the state of one playback. An online title refused abroad
// leaves without the fade, since no player window was opened for it.
void PlayerLayer::dismissPlayerWnd() {
    if (!callBackVideoParams_.empty() && playType() == 0 && bAboardIp_) animateQuit_ = false;
    if (animateQuit_ && objUILayer_ && objUILayer_->window())
        cv_applyFadeAnimationWithKey(objUILayer_->window().get(), "CVFade", 0.3f);
    // The presenter is held weakly; if it has gone there is no screen to leave, but the resets
    // below still happen.
    if (auto presenter = ctrlPresenter_.lock()) {
        // After an abroad open the presenting screen is left once, also
        // when its player is an embedded small window.
        if (bAboardIp_ || !embeddedSmallWindow()) backStep(presenter);
    }
    // The choice made by playVideo or quitPlayerAnimated serves for one end only; the default is
    // animated.
    animateQuit_ = true;
    vodCallBackTarget_.reset();
    downloadParams_.clear();
    bIsPausedSuccess_ = false;
}

// The order is: flags, leaving the window, the calling screen, the abroad page, the "mvsn" notice,
// the force-quit target, and last the release of both callback targets. With appStore true the
// window is left without the fade and without the resets in dismissPlayerWnd.
void PlayerLayer::playerVideoEnd(const Value &appStore) {
    auto self = shared_from_this(); // a callback may drop the layer's holders
    bIsPlaying_ = false;
    endedSinceOpen_ = true;
    if (appStore.boolValue()) {
        auto presenter = ctrlPresenter_.lock();
        if (presenter && !embeddedSmallWindow()) backStep(presenter);
    } else {
        dismissPlayerWnd();
    }
    const int type = playType();
    auto target = callBackTarget_.lock();
    if (target && target->respondsTo(Selector("onPlayVideoEnd:"))) {
        // The caller learns the episode last recorded, not the one it opened: [0, 55, 3] with a
        // newest episode of 4 is reported as [0, 55, 4]. Arrays of fewer than three elements are
        // left alone.
        if (type == 0 && uNewestVODEpisode != 0xFFFFFFFF && callBackVideoParams_.size() > 2)
            callBackVideoParams_[2] = Value(uNewestVODEpisode);
        const Value params(callBackVideoParams_);
        playerLayerTell<PlayerCallBackDelegate>(target, "onPlayVideoEnd:", params,
                                                [&](PlayerCallBackDelegate &d) { d.onPlayVideoEnd(params); });
    }
    if (!callBackVideoParams_.empty() && type == 0 && objUILayer_ && objUILayer_->bIsInAbroad())
        objUILayer_->showAbroadUI();
    // An array without a second element posts movie id 0.
    if (type == 0 || type == 11) {
        // The movie id travels as the notification's information.
        const Value movieId(static_cast<int>(callBackVideoParams_.size() > 1 ? callBackVideoParams_[1].intValue() : 0));
        platform::NotificationCenter::defaultCenter().post("mvsn", platform::ObjectPtr(), movieId);
    }
    if (forceQuitTarget_ && forceQuitTarget_->respondsTo(Selector("playerAlreadyEnded"))) {
        // The local copy keeps the target alive for the call, even if its answer makes someone
        // clear the member.
        auto quitTarget = forceQuitTarget_;
        if (auto *p = dynamic_cast<ForceQuitPlayer *>(quitTarget.get())) p->playerAlreadyEnded();
        else quitTarget->perform(Selector("playerAlreadyEnded"));
    }
    callBackTarget_.reset();
    vodCallBackTarget_.reset();
}

// This goes to vodCallBackTarget_, not to the screen that receives the end of the video, and only
// for play type 0.
void PlayerLayer::playerThreadEnd() {
    auto receiver = vodCallBackTarget_.lock();
    if (playType() == 0)
        playerLayerTell<PlayerCallBackDelegate>(receiver, "onPlayThreadEnd", Value(),
                                                [](PlayerCallBackDelegate &d) { d.onPlayThreadEnd(); });
}

// A calling screen that has gone, or does not declare the selector, is passed over; the result is
// not needed here.
void PlayerLayer::updateCurrentPlayingInfo(const Value &info) {
    playerLayerTell<PlayerCallBackDelegate>(callBackTarget_.lock(), "onPlayerUpdateCurrentPlayInfo:", info,
                                            [&](PlayerCallBackDelegate &d) { d.onPlayerUpdateCurrentPlayInfo(info); });
}

void PlayerLayer::playVodGetRelativeInfoFromDetail(const Value &info) {
    playerLayerTell<PlayerCallBackDelegate>(
        callBackTarget_.lock(), "playVodGetRelativeInfoFromDetail:", info,
        [&](PlayerCallBackDelegate &d) { d.playVodGetRelativeInfoFromDetail(info); });
}

// The login overlay appears only for a VIP title that the current user may not watch. Without
// data, title information or a UI layer, nothing is shown.
void PlayerLayer::finishPlayAllEpisodesInSmallWidMode() {
    auto data = currentPlayerData();
    if (data && data->playVodInfo() && data->playVodInfo()->isVIP() && objUILayer_ &&
        !objUILayer_->isVideoVIPForCurrentUser())
        showPlayerLoginView();
}

bool PlayerLayer::fullScreenInitialized() {
    auto data = currentPlayerData();
    return data ? data->fullScreenInitialized() : false;
}

// Both overlays are children of the player's screen, so they leave with it. Overlays that were
// never made are null and are skipped by playerLayerHideChild.
void PlayerLayer::playerViewDidDisappear() {
    hidePlayerLoginView();
    hidePlayerNoCopyrightView();
}

// ---- application state ----

void PlayerLayer::onAppStateChanged(const Value &state) {
    // State 0 is the only one that leads to any work here.
    if (state.intValue() != 0) return;
    if (!lumoPlayer_) return;
    auto screen = lumoPlayer_->controller();
    if (!screen) return;
    // The main screen's bounds from (0, 0), held landscape as the
    // application is (the screen may report them portrait).
    const platform::Rect full = UILayer::landscapeScreenFrame();
    // The size is corrected before the screen may be presented again below, so it comes up with
    // the landscape frame.
    if (screen->view()->frame() != full) {
        screen->view()->setFrame(full);
        screen->view()->setBounds(full);
    }
    cv_preloadView(*screen);
    if (bIsPlaying_) {
        auto presenter = ctrlPresenter_.lock();
        // Presenting is skipped for a screen already visible, which would otherwise be presented
        // twice.
        if (!cv_isCurrentVisible(*screen) && presenter) presenter->presentModalViewController(screen, false);
        if (screen->isViewLoaded()) screen->view()->setHidden(false);
    }
}

// ---- services: download ----

void PlayerLayer::onDownloadButtonClicked(const Value &params) {
    // Five elements are needed: session id, movie id, episode, level, and a fifth that is passed
    // on unread in the download request.
    if (!params.isArray() || params.arrayValue().size() < 5) return;
    const Array &p = params.arrayValue();
    const Value sessionId = Value(static_cast<int>(p[0].intValue())), movieId = Value(static_cast<int>(p[1].intValue())),
                episode = Value(static_cast<int>(p[2].intValue())), level = Value(static_cast<int>(p[3].intValue()));
    const Value existing = cv_protoCallGet(Selector("getVODMovieDownloadInfo:"), Value(Array{movieId, episode}));
    // A first value other than 0 ends the request silently; no alert is shown.
    if (existing.at(0).intValue() != 0) return;
    const Value answer = cv_protoCallGet(Selector("getEpisodeDownloadParams:"), Value(Array{sessionId, episode, level}));
    const std::string cannot = "很抱歉,无法下载该影片!";
    // The first two elements are the title and the episode name, so a shorter answer has nothing
    // to download.
    if (!answer.isArray() || answer.arrayValue().size() < 2) {
        CVAlertViewManager::sharedAlertViewManager()->showAlertView(cannot);
        return;
    }
    const Array &a = answer.arrayValue();
    std::string title = a[0].stringValue();
    const std::string episodeName = a[1].stringValue();
    if (title.empty()) title = episodeName;
    // The rest are addresses: ["Film", "Part 1", u1, u2] gives u1 and u2. An answer of just two
    // elements passes the check above but leaves no address, and ends in the same alert.
    Array addresses(a.begin() + 2, a.end());
    if (addresses.empty()) {
        CVAlertViewManager::sharedAlertViewManager()->showAlertView(cannot);
        return;
    }
    const Value sizes = cv_protoCallGet(Selector("getFileSizeFromUrls:"), Value(addresses));
    const uint64_t total = static_cast<uint64_t>(sizes.at(0).intValue());
    const uint64_t freeSpace = static_cast<uint64_t>(cv_protoCallGet(Selector("getRemainSpaceSize:")).intValue());
    const std::string totalText = cv_stringWithFileSize(total), freeText = cv_stringWithFileSize(freeSpace);
    // An exact fit is accepted: 500 needed and 500 free starts the download.
    if (total <= freeSpace) {
        // The request is kept in a member because performDownloadMovie takes it from there.
        downloadParams_ = Array{movieId, episode, Value(title), Value(episodeName), p[4], Value(addresses)};
        if (performDownloadMovie()) {
            // The player hears of success and failure alike; the notice to other parts goes out
            // only on success.
            if (lumoPlayer_) lumoPlayer_->startDownloadMovie(Value(true));
            platform::NotificationCenter::defaultCenter().post("player_download_update");
        } else {
            if (lumoPlayer_) lumoPlayer_->startDownloadMovie(Value(false));
            CVAlertViewManager::sharedAlertViewManager()->showAlertView("下载任务添加失败！");
        }
        return;
    }
    // Too little space: the alert closes and nothing else happens (the
    // layer's alert handling leaves the player window alone for it).
    const std::string ok = "确定";
    auto alert = std::make_shared<platform::AlertView>(
        "提示", platform::format("下载需要%@空间，剩余空间只有%@不能进行下载！", {Value(totalText), Value(freeText)}),
        shared_from_this(), &ok, std::vector<std::string>{});
    alert->show();
}

// Sends what onDownloadButtonClicked prepared last. dismissPlayerWnd empties it, so a call after
// that would send an empty request.
bool PlayerLayer::performDownloadMovie() {
    return cv_protoCallReq(Selector("reqDownloadMovieEpisode:"), Value(Array(downloadParams_))).boolValue();
}

void PlayerLayer::playerDownloadButtonClick(const Value &params) { onDownloadButtonClicked(params); }

// ---- services: sharing ----

// The share screen itself opens in root/PlayerLayer+Sharing.cpp.
void PlayerLayer::playerTwitterButtonClick(const Value &info) { onWeiboBtnPressed(info); }

void PlayerLayer::playerSkipHeaderButtonClick() { cv_protoCallGet(Selector("setSkipMovieHeader:"), Value(true)); }

// ---- services: overlays ----

void PlayerLayer::initPlayerLoginViewController() {
    LM_DEBUG_LINE();
    // Made on first use and kept, so later shows reuse the same overlay and its loaded view.
    if (!loginCtrl_) loginCtrl_ = std::make_shared<LMPlayerLoginViewController>("LMPlayerLoginViewController");
}

void PlayerLayer::initPlayerNoCopyrightViewController() {
    LM_DEBUG_LINE();
    if (!noCopyrightCtrl_)
        noCopyrightCtrl_ = std::make_shared<LMPlayerNoCopyrightViewController>("LMPlayerNoCopyrightViewController");
}

namespace {
// A view placed by hand gets no appearance calls: the overlays are told
// that they appear and disappear, as their own appearance work (the login
// overlay's button for the user of the moment) needs.
void playerLayerShowChild(const std::shared_ptr<ViewController> &child, const std::shared_ptr<ViewController> &parent) {
    if (!child || !parent) return;
    // True when the overlay already sits in this parent. A repeated call then sends no second pair
    // of appearance calls and just brings the view in again.
    const bool shown = child->parentViewController() == parent && child->isViewLoaded() &&
                       child->view()->superview() == parent->view();
    // The view loads before the overlay hears that it appears: its outlets
    // (the login button it hides for a logged-in user) exist only then.
    const auto view = child->view();
    parent->addChildViewController(child);
    if (!shown) child->beginAppearanceTransition(true, false);
    parent->view()->addSubview(view);
    if (!shown) child->endAppearanceTransition();
    child->didMoveToParentViewController(parent);
}
void playerLayerHideChild(const std::shared_ptr<ViewController> &child) {
    if (!child) return;
    // The child is told of the removal before its view goes, and is detached from the parent after
    // it; showing runs the opposite way.
    child->willMoveToParentViewController(nullptr);
    // isViewLoaded comes first because asking for view() would load a view only to remove it. An
    // overlay not on screen gets no disappearance calls.
    if (child->isViewLoaded() && child->view()->superview()) {
        child->beginAppearanceTransition(false, false);
        child->view()->removeFromSuperview();
        child->endAppearanceTransition();
    }
    child->removeFromParentViewController();
}
} // namespace

// Needs an open controller: without one ctrlPlayer() is null and the overlay is made but not
// placed.
void PlayerLayer::showPlayerLoginView() {
    LM_DEBUG_LINE();
    initPlayerLoginViewController();
    playerLayerShowChild(loginCtrl_, ctrlPlayer());
}

void PlayerLayer::hidePlayerLoginView() {
    LM_DEBUG_LINE();
    playerLayerHideChild(loginCtrl_);
}

void PlayerLayer::showPlayerNoCopyrightViewWithData(const platform::ObjectPtr &playerData) {
    LM_DEBUG_LINE();
    initPlayerNoCopyrightViewController();
    // The data is set before the overlay is placed, so the player's logic already describes this
    // title when the overlay appears.
    setPlayerLogicData(std::dynamic_pointer_cast<LMDataPlayer>(playerData));
    playerLayerShowChild(noCopyrightCtrl_, ctrlPlayer());
}

void PlayerLayer::hidePlayerNoCopyrightView() {
    LM_DEBUG_LINE();
    playerLayerHideChild(noCopyrightCtrl_);
}

// ---- services: history ----

int PlayerLayer::setMovieInfoToHistory(int type, const Value &record) {
    // For type 0 the record is the address of a HistoryMovieInfoVod carried as a number. It must
    // be 0 or point to a live record during this call; 0 skips the episode note.
    if (type == 0) {
        const auto *vod =
            reinterpret_cast<const HistoryMovieInfoVod *>(static_cast<uintptr_t>(record.intValue()));
        if (vod) uNewestVODEpisode = vod->episode_index;
    }
    Array request{Value(type), record, Value("")};
    // The request has five elements in either case: type, record, an empty text, then parameters 5
    // and 6 of an online title or two empty texts. More than six parameters are required so that
    // index 6 exists.
    if (playType() == 0 && callBackVideoParams_.size() > 6) {
        request.push_back(callBackVideoParams_[5]);
        request.push_back(callBackVideoParams_[6]);
    } else {
        request.push_back(Value(""));
        request.push_back(Value(""));
    }
    return static_cast<int>(cv_protoCallReq(Selector("setMovieInfoToHistory:"), Value(request)).intValue());
}

int PlayerLayer::getMovieInfoFromHistory(int type, const Value &record) {
    auto target = callBackTarget_.lock();
    const platform::Class *history = platform::Class::named("HistoryViewController");
    // Tells the logic whether the video was opened from the history screen. A caller that has
    // gone, or a class that is not registered, counts as no.
    const bool fromHistory = target && history && target->isMemberOf(*history);
    return static_cast<int>(
        cv_protoCallReq(Selector("getMovieInfoFromHistory:"), Value(Array{Value(type), record, Value(fromHistory)}))
            .intValue());
}

// ---- services: addresses by display level ----

Array PlayerLayer::getDownloadURLsByParts(const Array &parts, int displayLevel) {
    // First collects the addresses of the wanted level. For the parts {"1": a, "2": b} and {"1":
    // c, "2": d}, level 1 gives [a, c]. Level 3 matches nothing, so the second pass takes the
    // highest level of each part and gives [b, d].
    Array out;
    for (const Value &part : parts) {
        if (!part.isDictionary()) continue;
        for (const auto &[key, address] : part.dictionaryValue())
            if (std::strtol(key.c_str(), nullptr, 10) == displayLevel) out.push_back(address);
    }
    if (!out.empty()) return out;
    for (const Value &part : parts) {
        // Empty parts are skipped, which ensures that best points to an address when it is read
        // below.
        if (!part.isDictionary() || part.dictionaryValue().empty()) continue;
        const Value *best = nullptr;
        long bestLevel = 0;
        for (const auto &[key, address] : part.dictionaryValue()) {
            const long level = std::strtol(key.c_str(), nullptr, 10);
            // The first entry is taken whatever its level, so a part with only level 0 or
            // unreadable keys still yields an address. On equal levels the earlier entry stays.
            if (!best || level > bestLevel) {
                best = &address;
                bestLevel = level;
            }
        }
        out.push_back(*best);
    }
    return out;
}

void PlayerLayer::testGot3GNetwork() {
    if (objUILayer_) objUILayer_->onGot3GNetworkProc();
}
