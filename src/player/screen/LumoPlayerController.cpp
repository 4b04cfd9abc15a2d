/*
 * Stands between the application and the player screen. Requests go down to the screen that
 * initWithParams makes; events come back up from the screen as relay calls and are passed on to a
 * weakly held delegate. initWithParams therefore comes first: without a screen, the forwarding
 * methods do nothing and the queries answer false, 0 or null. The screen is let go when a video
 * ends without the store flag, or with this object, and from then on requests are ignored again.
 */
#include "player/screen/LumoPlayerController.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include "platform/foundation/environment.h"
#include "platform/foundation/log.h"
#include "platform/foundation/perform.h"
#include "platform/foundation/run_loop.h"
#include "platform/foundation/service_hosts.h"
#include "platform/ui/application.h"
#include "player/control/PlayerAdapter.h"
#include "player/control/PlayerUtil.h"
#include "player/screen/LumoPlayerViewController.h"
#include "service/Player/LMLogicPlayer.h"

PLATFORM_DEFINE_CLASS(LumoPlayerController, platform::Object)
PLATFORM_DEFINE_CLASS(LumoMovieView, platform::View)

using platform::Selector;
using platform::Value;

// One table for the whole process, held by value and shared by every controller.
PlayerReportFunc g_PlayerReportFunc;

// The table is copied, so the caller's struct need not outlive the call. Null leaves the earlier
// table in place and does not clear it. No lock is taken here.
void player_set_report_func(const PlayerReportFunc *funcs) {
    if (funcs) g_PlayerReportFunc = *funcs;
}

namespace {

// Runs its body at the first construction only; the static's initialiser makes this hold across
// threads too. The declared names match the relay methods at the end of the file, a trailing colon
// standing for the one argument, so a renamed relay needs its name changed here as well.
void lumoPlayerControllerRegister() {
    static const bool once = [] {
        auto &c = LumoPlayerController::staticClass();
        for (const char *s : {"playerVideoEnd:", "playerThreadEnd", "playerTwitterButtonClick:",
                              "playerDownloadButtonClick:", "playerSkipHeaderButtonClick", "updateCurrentPlayingInfo:",
                              "playVodGetRelativeInfoFromDetail:", "finishPlayAllEpisodesInSmallWidMode",
                              "fullScreenInitialized", "playerViewDidDisappear"})
            c.declare(s);
        return true;
    }();
    (void)once;
}

// Looks at the top level of an array only: a marker inside a nested array is not found, and params
// that are not an array count as having none. The type is tested before the string is read, so
// mixed arrays are fine. The marker is compared letter for letter, so its spelling must stay as
// callers pass it.
bool lumoPlayerControllerHasSmallMarker(const Value &params) {
    if (!params.isArray()) return false;
    const auto &a = params.arrayValue();
    return std::any_of(a.begin(), a.end(),
                       [](const Value &v) { return v.isString() && v.stringValue() == "useSamllPlayer"; });
}

} // namespace

LumoPlayerController::LumoPlayerController() { lumoPlayerControllerRegister(); }

LumoPlayerController::~LumoPlayerController() {
    platform::appLog("LumoPlayerController dealloc\n");
    _clear();
    playerLogic_.reset();
}

// The screen goes now: its delayed steps (the bars' auto-hide, the load
// time-out) would otherwise keep it, and the player control it ends in
// its destructor, past the end of the application's modules.
void LumoPlayerController::_clear() {
    // The cancel needs the live pointer, so it comes before the reset. With no screen left both
    // steps have no effect, which lets the destructor call this again after playerVideoEnd has
    // done so.
    if (_lumoPlayerViewController) platform::cancelPreviousPerformRequests(_lumoPlayerViewController.get());
    _lumoPlayerViewController.reset();
}

// Both store addresses are built anew on each call from the same service base and differ only in
// their path; playerVideoEnd picks one by the system version.
std::string LumoPlayerController::appStorePageAddress() {
    return platform::serviceBaseAddress(platform::ServiceHostKind::AppStore) + "/lumo/app";
}

std::string LumoPlayerController::appStoreReviewAddress() {
    return platform::serviceBaseAddress(platform::ServiceHostKind::AppStore) + "/lumo/review";
}

void LumoPlayerController::initWithParams(const Value &params) {
    _lumoPlayerViewController = LumoPlayerViewController::make();
    // The modal styles are set only for a screen without the small-player marker; with it, the
    // screen keeps the styles it was made with.
    if (!lumoPlayerControllerHasSmallMarker(params)) {
        _lumoPlayerViewController->setModalPresentationStyle(0);
        _lumoPlayerViewController->setModalTransitionStyle(1);
    }
    // weak_from_this() gives an empty pointer unless a shared_ptr already owns this object, and
    // then no event would come back, so this method cannot be used from the constructor. The link
    // is weak because this object owns the screen; a strong one would form a cycle.
    _lumoPlayerViewController->setDelegate(weak_from_this());
    _lumoPlayerViewController->setVideoParams(params);
}

void LumoPlayerController::setDelegate(const std::weak_ptr<platform::Object> &delegate) { delegate_ = delegate; }

void LumoPlayerController::loadPlugin(const std::shared_ptr<LumoPlayerPlugin> &plugin) {
    if (_lumoPlayerViewController) _lumoPlayerViewController->doLoadPlugin(plugin);
}

// The logic is kept here and handed to the screen that exists now. initWithParams does not pass on
// a logic set earlier, so call this after it.
void LumoPlayerController::setPlayerLogic(const std::shared_ptr<LMLogicPlayer> &logic) {
    playerLogic_ = logic;
    if (_lumoPlayerViewController) _lumoPlayerViewController->setPlayerLogic(logic);
}

void LumoPlayerController::playWithParams(const Value &params) {
    if (_lumoPlayerViewController) _lumoPlayerViewController->playVodWithParams(params);
}

// The side panel's episode and related-title plays come with the side panel.
void LumoPlayerController::playVodEpisodeAtIndex(int index) {
    if (_lumoPlayerViewController) _lumoPlayerViewController->playVodEpisodeBySideOptionsView(index);
}

void LumoPlayerController::playVodRelativeWihtMovieData(const Value &movieData) {
    if (_lumoPlayerViewController) _lumoPlayerViewController->playVodRelativeBySideOptionsView(movieData);
}

// True means that a playing video was asked to pause, so a caller can tell whether there is
// something to resume later; false means nothing was changed.
bool LumoPlayerController::pause() {
    if (!_lumoPlayerViewController || !_lumoPlayerViewController->isPlaying()) return false;
    _lumoPlayerViewController->doPause();
    return true;
}

void LumoPlayerController::play() {
    if (_lumoPlayerViewController) _lumoPlayerViewController->doPlay();
}

bool LumoPlayerController::isPlaying() {
    return _lumoPlayerViewController && _lumoPlayerViewController->isPlaying();
}

// Only asks the screen to close. The reference to it stays until playerVideoEnd or the destructor
// drops it, and waitForEngineClosed is the way to wait for the engine's end.
void LumoPlayerController::close() {
    if (_lumoPlayerViewController) _lumoPlayerViewController->doClose();
}

void LumoPlayerController::reqForceClose() {
    if (_lumoPlayerViewController) _lumoPlayerViewController->reqForceClose();
}

bool LumoPlayerController::waitForEngineClosed(double seconds) {
    // The close's own steps and answers run on the main thread: it keeps
    // running them while it waits.
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(std::max(seconds, 0.0));
    // Each round first waits briefly for the engine, then checks the limit, then lets the main
    // loop work. With 0 or negative seconds there is thus still one wait before the answer false.
    // The limit can be overrun by one such wait or one loop step. On other threads the loop is
    // left alone and only the waits repeat.
    for (;;) {
        if (CPlayerUtil::WaitForEngineClosed(10)) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        // The loop's work, up to the limit: a playing video's frames can
        // keep it from ever going quiet.
        if (platform::RunLoop::isMainThread())
            while (std::chrono::steady_clock::now() < end && platform::RunLoop::main().runOnce()) {
            }
    }
}

void LumoPlayerController::resumePlayerWhen3GNetwork(bool agreed) {
    if (_lumoPlayerViewController) _lumoPlayerViewController->doPlayWhen3G(agreed);
}

void LumoPlayerController::configureSettings(unsigned type, bool enable) {
    if (_lumoPlayerViewController) _lumoPlayerViewController->doConfigureSettings(type, enable);
}

void LumoPlayerController::showSmallWindowButton(bool show) {
    if (_lumoPlayerViewController) _lumoPlayerViewController->showSmallWindowButton(show);
}

// The download button's answer and the small window: the screen's own.
void LumoPlayerController::startDownloadMovie(const Value &start) {
    if (_lumoPlayerViewController) _lumoPlayerViewController->startDownloadMovie(start);
}
void LumoPlayerController::transformSmallWindowForPlayer() {
    if (_lumoPlayerViewController) _lumoPlayerViewController->transformSmallWindowForPlayer();
}

int LumoPlayerController::getDisplayLevel() {
    return _lumoPlayerViewController ? _lumoPlayerViewController->getDisplayLevel() : 0;
}

// Null before initWithParams and after _clear. The caller gets shared ownership, so a kept pointer
// holds the screen alive after this object has let it go.
std::shared_ptr<platform::ViewController> LumoPlayerController::viewController() {
    return _lumoPlayerViewController;
}

bool LumoPlayerController::beginAppStore(const std::string *preferred, const std::string &address) {
    if (address.empty()) return false;
    auto app = platform::Application::sharedApplication();
    if (!app) return false;
    // The preferred address is used only if the application says it can open it; otherwise, or
    // when it is null, the plain address is opened. An empty plain address has already ended the
    // call, even with a preferred one given.
    if (preferred && app->canOpenURL(*preferred)) app->openURL(*preferred);
    else app->openURL(address);
    return false;
}

// ---- relays ----

void LumoPlayerController::playerVideoEnd(const Value &flag) {
    auto self = shared_from_this(); // the delegate may drop this object
    // A true flag opens the store and tells the delegate, but keeps the screen. Any other ending
    // tells the delegate with an empty value and then drops the screen.
    if (flag.boolValue()) {
        // atof reads only the leading number: "7.1.2" gives 7.1 and "10.3" gives 10.3, both taking
        // the store page, while "6.1" takes the review address. Text without a leading number
        // gives 0 and so the review address too.
        const double version = std::atof(platform::Device::current().systemVersion().c_str());
        beginAppStore(nullptr, version >= 7.0 ? appStorePageAddress() : appStoreReviewAddress());
        platform::tell<LumoPlayerDelegate>(delegate_, Selector("playerVideoEnd:"),
                                           [&](LumoPlayerDelegate &d) { d.playerVideoEnd(flag); });
        return;
    }
    platform::tell<LumoPlayerDelegate>(delegate_, Selector("playerVideoEnd:"),
                                       [](LumoPlayerDelegate &d) { d.playerVideoEnd(Value()); });
    // The screen goes only after the delegate has been told, so the delegate can still reach it
    // through viewController() during the call.
    _clear();
}

void LumoPlayerController::playerThreadEnd() {
    platform::tell<LumoPlayerDelegate>(delegate_, Selector("playerThreadEnd"),
                                       [](LumoPlayerDelegate &d) { d.playerThreadEnd(); });
}

void LumoPlayerController::playerTwitterButtonClick(const Value &info) {
    platform::tell<LumoPlayerDelegate>(delegate_, Selector("playerTwitterButtonClick:"),
                                       [&](LumoPlayerDelegate &d) { d.playerTwitterButtonClick(info); });
}

void LumoPlayerController::playerDownloadButtonClick(const Value &params) {
    platform::tell<LumoPlayerDelegate>(delegate_, Selector("playerDownloadButtonClick:"),
                                       [&](LumoPlayerDelegate &d) { d.playerDownloadButtonClick(params); });
}

void LumoPlayerController::playerSkipHeaderButtonClick() {
    platform::tell<LumoPlayerDelegate>(delegate_, Selector("playerSkipHeaderButtonClick"),
                                       [](LumoPlayerDelegate &d) { d.playerSkipHeaderButtonClick(); });
}

void LumoPlayerController::updateCurrentPlayingInfo(const Value &params) {
    platform::tell<LumoPlayerDelegate>(delegate_, Selector("updateCurrentPlayingInfo:"),
                                       [&](LumoPlayerDelegate &d) { d.updateCurrentPlayingInfo(params); });
}

void LumoPlayerController::playVodGetRelativeInfoFromDetail(const Value &obj) {
    platform::tell<LumoPlayerDelegate>(delegate_, Selector("playVodGetRelativeInfoFromDetail:"),
                                       [&](LumoPlayerDelegate &d) { d.playVodGetRelativeInfoFromDetail(obj); });
}

void LumoPlayerController::finishPlayAllEpisodesInSmallWidMode() {
    platform::tell<LumoPlayerDelegate>(delegate_, Selector("finishPlayAllEpisodesInSmallWidMode"),
                                       [](LumoPlayerDelegate &d) { d.finishPlayAllEpisodesInSmallWidMode(); });
}

bool LumoPlayerController::fullScreenInitialized() {
    // This relay has an answer to bring back, so it uses ask, with false as the fallback, where
    // the others use tell.
    return platform::ask<LumoPlayerDelegate>(delegate_, Selector("fullScreenInitialized"), false,
                                             [](LumoPlayerDelegate &d) { return d.fullScreenInitialized(); });
}

void LumoPlayerController::playerViewDidDisappear() {
    platform::tell<LumoPlayerDelegate>(delegate_, Selector("playerViewDidDisappear"),
                                       [](LumoPlayerDelegate &d) { d.playerViewDidDisappear(); });
}
