/*
 * Runs the application from launch to termination: it builds the log, framework, logic, assist, UI
 * and player objects in a fixed order, then answers the platform's life-cycle, address and push
 * calls with them. A failure to create the logic modules stops the launch halfway, so the later
 * handlers test the layers for null before using them. Detail links and push payloads can arrive
 * before they can be acted on; they are stored, and a later callback (the player's end, the root
 * controller's load notice) opens them. The audio session is touched on a change of activity only
 * while no video plays, and the background task lives from entering the background to the return
 * or its expiry.
 */
#include "app/shell/AppDelegate.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>

#include <atomic>
#include <cctype>
#include <cstdlib>

#include "app/shell/AppViewController.h"
#include "app/shell/AssistLayer.h"
#include "app/shell/DetailLink.h"
#include "app/shell/EntryPoints.h"
#include "app/shell/LogicLayer.h"
#include "app/shell/PlayerLayer.h"
#include "player/control/PlayerControl.h"
#include "player/screen/LumoPlayerController.h"
#include "app/shell/RemoteNotification.h"
#include "app/shell/UILayer.h"
#include "common/asyn_frame/dns_reactor.h"
#include "framework/CV/CVCategories.h"
#include "framework/CV/CVProtoCenter.h"
#include "framework/CVCommonKits/CVCommonKits.h"
#include "framework/CVLMCommon/CVLMLog.h"
#include "logic/LMProtoCenter.h"
#include "logic/LMShellHooks.h"
#include "logic/ReportManager.h"
#include "platform/foundation/environment.h"
#include "platform/foundation/notification_center.h"
#include "platform/foundation/perform.h"
#include "platform/foundation/run_loop.h"
#include "platform/foundation/strings.h"
#include "platform/media/audio_session.h"
#include "platform/net/url_connection.h"
#include "service/Deprecated/MovieData.h"

PLATFORM_DEFINE_CLASS(AppDelegate, platform::Responder)

using platform::Application;
using platform::Value;

namespace {

constexpr int kPageApp = 0x8000;
// The tracking address of the launch's second debug line; it is written
// before and after escaping and used for nothing else.
constexpr const char *kTrackingAddress = "http://ad.localhost/click?from=launch&title=启动 海报";

// Binds selector names to methods for calls made by name. The static's initialiser runs once in
// the process, so a second delegate does not register again.
void registerAppDelegateMethods() {
    static const bool once = [] {
        platform::Class &c = AppDelegate::staticClass();
        // The platform's calls arrive as C++ virtual functions, so their names are only declared.
        // The methods added below are bound as well, since callers reach them through a selector,
        // as the delayed call at the end of the launch does.
        for (const char *sel : {"application:didFinishLaunchingWithOptions:", "applicationWillResignActive:",
                                "applicationDidEnterBackground:", "applicationWillEnterForeground:",
                                "applicationDidBecomeActive:", "applicationWillTerminate:",
                                "application:openURL:sourceApplication:annotation:",
                                "application:didReceiveRemoteNotification:",
                                "application:didRegisterForRemoteNotificationsWithDeviceToken:",
                                "application:didFailToRegisterForRemoteNotificationsWithError:"})
            c.declare(sel);
        c.add("iLMApplicationAlreayLanched:", &AppDelegate::iLMApplicationAlreayLanched);
        c.add("playerAlreadyEnded", &AppDelegate::playerAlreadyEnded);
        c.add("onPlayVideoEnd:", &AppDelegate::onPlayVideoEnd);
        c.add("installUncaughtExceptionHandler", &AppDelegate::installUncaughtExceptionHandler);
        return true;
    }();
    (void)once;
}

// strtof stops at the second point, so "7.1.2" gives 7.1; text that does not start with a number
// gives 0 and counts as older than any version compared with it.
float systemVersion() { return std::strtof(platform::Device::current().systemVersion().c_str(), nullptr); }

// The logic's question whether a video plays: the player layer's isPlaying,
// asked on the main thread (YES only for a playing player).
int playerPlayingHook() {
    // From another thread the answer is 0 even while a video plays, because the layer must not be
    // touched there. A caller that needs the real state has to ask on the main thread.
    if (!platform::RunLoop::isMainThread()) return 0;
    auto delegate = AppDelegate::shared();
    if (!delegate || !delegate->objPlayerLayer()) return 0;
    return delegate->objPlayerLayer()->isPlaying() ? 1 : 0;
}

// Names under "localhost" are the machine itself (RFC 6761): the service
// kinds that are asked under a host name of their own (the advertising
// list, "adlist.localhost") reach a local service without the system's
// resolver, which knows only "localhost". Other names go to the resolver
// that was in place.
std::atomic<DNS_RESOLVER_FN> g_nextResolver{nullptr};

// Follows the resolver contract: 0 is success, with the addresses in network byte order and their
// number in count. It may run on any thread that looks a name up, so it shares only the atomic
// next resolver.
int32_t resolveLocalhostNames(const char *host, uint32_t *addresses, uint32_t capacity, uint32_t *count) {
    const std::string name = host ? host : "";
    static const std::string suffix = ".localhost";
    // The comparison is on the last ten characters and is case-sensitive: "adlist.localhost" has
    // 16, so the part from position 6 is compared. ".localhost" alone does not match, since a
    // label must stand before the suffix.
    const bool local = name == "localhost" ||
                       (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0);
    // Without room for one address nothing may be written, so even a local name then goes on to
    // the next resolver.
    if (local && capacity > 0) {
        addresses[0] = htonl(INADDR_LOOPBACK);
        *count = 1;
        return 0;
    }
    // An empty slot means that no resolver was in place before this one, and the system's is used.
    DNS_RESOLVER_FN next = g_nextResolver.load();
    return (next ? next : &mw_system_resolve)(host, addresses, capacity, count);
}

void installLocalhostResolver() {
    DNS_RESOLVER_FN current = get_dns_resolver();
    // Installing twice would store this function as its own successor, and a name outside
    // localhost would then call it without end.
    if (current == &resolveLocalhostNames) return;
    // Stored before the switch, so a lookup on another thread finds the successor as soon as this
    // resolver is in use.
    g_nextResolver = current;
    set_dns_resolver(&resolveLocalhostNames);
}

} // namespace

AppDelegate::AppDelegate() { registerAppDelegateMethods(); }

AppDelegate::~AppDelegate() {
    // -1 means that the launch never registered the observer, so there is nothing to remove.
    if (launchedObserver_ >= 0) platform::NotificationCenter::defaultCenter().removeObserver(launchedObserver_);
}

std::shared_ptr<AppDelegate> AppDelegate::shared() {
    return std::dynamic_pointer_cast<AppDelegate>(Application::sharedApplication()->delegate());
}

// The order of the steps matters: the observer comes before any screen, the framework before the
// logic modules, and the UI layer before the player layer that is built on it. False is returned
// only when the logic modules cannot be created.
bool AppDelegate::application_didFinishLaunchingWithOptions(Application &app, const platform::Dictionary &options) {
    // 1. The root controller's signal that it has loaded.
    std::weak_ptr<platform::Object> weak = weak_from_this();
    // The root controller posts this notice at the end of its viewDidLoad, so the observer has to
    // be in place before the UI is built. The weak reference keeps the notification centre from
    // holding the delegate alive.
    launchedObserver_ = platform::NotificationCenter::defaultCenter().addObserver(
        "ilmApplicationAlreayLanched", nullptr, [weak](const platform::Notification &n) {
            if (auto self = std::static_pointer_cast<AppDelegate>(weak.lock()))
                self->iLMApplicationAlreayLanched(Value(n.object));
        });
    // 2, 3. The log and the analytics service.
    initCVLMLog();
    startAnalytics();
    // 4. The first launch.
    platform::UserDefaults &defaults = platform::UserDefaults::standard();
    // A missing key reads as false, so the first run sets both flags to true. Each later run finds
    // everLaunched set and turns firstLaunch to false; everLaunched itself is never cleared here.
    if (!defaults.boolForKey("everLaunched")) {
        defaults.setObject("everLaunched", Value(true));
        defaults.setObject("firstLaunch", Value(true));
    } else {
        defaults.setObject("firstLaunch", Value(false));
    }
    defaults.synchronize();
    // 5. Two debug lines.
    CVLM_logDebug(kPageApp, "orgin string:%s new url:%s", kTrackingAddress,
                  platform::addingPercentEscapes(kTrackingAddress).c_str());
    const platform::Device &device = platform::Device::current();
    CVLM_logDebug(kPageApp, "%s(%s) %s: %s", device.model().c_str(), device.name().c_str(),
                  platform::Bundle::main().infoValue("CFBundleName").stringValue().c_str(),
                  platform::Bundle::main().bundlePath().c_str());
    // 6, 7.
    stopOtherPlayerAudio();
    auto url = options.find(platform::kApplicationLaunchOptionsURLKey);
    // A key that is present with a nil value does not count as a launch by address.
    bIsLaunchWithURL_ = url != options.end() && !url->second.isNil();
    // 8. Protocol centre, framework services, look values.
    configCVFramework();
    installLocalhostResolver();
    // 9. The push handler (of the class registered under its name, so a
    // test may stand in a recording one).
    if (const platform::Class *cls = platform::Class::named("RemoteNotification"))
        objRemoteNTF_ = std::dynamic_pointer_cast<RemoteNotification>(cls->create());
    // The class registry may have no such class, or one whose object is not a RemoteNotification;
    // the plain handler steps in, so the lines below can use the pointer without a test.
    if (!objRemoteNTF_) objRemoteNTF_ = std::make_shared<RemoteNotification>();
    objRemoteNTF_->setStrAccountName("devodavIZ");
    objRemoteNTF_->removeAllRemoteNotifications();
    app.cancelAllLocalNotifications();
    // 10, 11. The logic and assist layers, then the logic modules.
    objLogicLayer_ = std::make_shared<LogicLayer>();
    objAssistLayer_ = AssistLayer::create();
    // On failure the launch ends here: the UI and player layers stay null, no playing hook is set
    // and no push payload is stored.
    if (!objLogicLayer_->createLogicModules()) return false;
    // 12-14. The UI and player layers; the poster goes on screen.
    objUILayer_ = UILayer::create();
    objPlayerLayer_ = PlayerLayer::initWithUILayer(objUILayer_);
    // Set only once the player layer exists. The hook finds the layer through shared() at each
    // question, so replacing the layer later needs no new hook.
    lm_set_player_playing_hook(&playerPlayingHook);
    objUILayer_->appUIBegin();
    // 15. The network at launch.
    switch (objAssistLayer_->getNetworkStatus()) {
    case 0:
        CVCommonKits::MessageBox(std::string("当前网络未连接，在线点播功能将不可用，您可以继续浏览本地视频"),
                                 std::string("温馨提示"));
        break;
    case 2: objUILayer_->onGot3GNetworkProc(); break;
    default: break;
    }
    // 16, 17. No background task; the launch report.
    bgTaskIdentifier_ = platform::kBackgroundTaskInvalid;
    ReportManager::sharedInstance()->reportLaunch();
    CVLM_logDebug(kPageApp, "启动: %s", "application:didFinishLaunchingWithOptions:");
    // 18. The push payload of the launch, acted on once the root controller has loaded.
    auto payload = options.find(platform::kApplicationLaunchOptionsRemoteNotificationKey);
    // Without a payload a nil value is stored, which iLMApplicationAlreayLanched takes as nothing
    // to do.
    objRemoteNTF_->setDictUserInfo(payload != options.end() ? payload->second : Value());
    // 19. The status bar (style 1 from the UI layer stays below 7.0).
    app.setStatusBarHidden(false);
    if (systemVersion() >= 7.0f) app.setStatusBarStyle(0);
    // 20.
    platform::performAfterDelay(shared_from_this(), platform::Selector("installUncaughtExceptionHandler"), Value(), 0);
    return true;
}

// ---- life cycle ----

void AppDelegate::broadcastAppState(int state) {
    cv_protoCallRspDirectly(platform::Selector("onAppStateChanged:"), Value(state));
}

void AppDelegate::applicationWillResignActive(Application &) {
    CVLM_logDebug(kPageApp, "注意：AppDelegate: applicationWillResignActive");
    // A playing video keeps the audio session, so a short interruption does not cut its sound. A
    // missing player layer counts as not playing.
    if (!objPlayerLayer_ || !objPlayerLayer_->isPlaying()) unitSystemVolume();
    broadcastAppState(1);
}

void AppDelegate::applicationDidEnterBackground(Application &app) {
    CVLM_logDebug(kPageApp, "注意：AppDelegate: applicationDidEnterBackground");
    // A write to a connection that the other end has closed raises SIGPIPE, which ends the process
    // by default. Ignored, it makes the write fail with EPIPE instead, which matters because
    // connections may drop while the application is in the background.
    signal(SIGPIPE, SIG_IGN);
    broadcastAppState(3);
    beginBackgroundTask(app);
    if (app.applicationState() == platform::kApplicationStateInactive)
        CVLM_logDebug(kPageApp, "注意：AppDelegate: applicationDidEnterBackground while inactive");
    ReportManager::sharedInstance()->reportAction(Value("user_did_enter_background"), Value());
    noticeAdMeasurement("background");
}

void AppDelegate::applicationWillEnterForeground(Application &app) {
    CVLM_logDebug(kPageApp, "注意：AppDelegate: applicationWillEnterForeground");
    if (objRemoteNTF_) objRemoteNTF_->removeAllRemoteNotifications();
    // State 2 on the main thread, here and now: its receivers open message
    // boxes and touch views, which belong to the main thread.
    broadcastAppState(2);
    // Ended after the broadcast, so the receivers of state 2 still run under the background task.
    endBackgroundTask(app);
    restartLogWhenTooLarge();
    cv_protoCallReq(platform::Selector("requestAboardIp:"), Value());
}

void AppDelegate::applicationDidBecomeActive(Application &) {
    CVLM_logDebug(kPageApp, "注意：AppDelegate: applicationDidBecomeActive");
    // The mirror of applicationWillResignActive: the session given up there is taken back here.
    // While a video plays neither side touches it.
    if (!objPlayerLayer_ || !objPlayerLayer_->isPlaying()) {
        initSystemVolume();
        stopOtherPlayerAudio();
    }
    broadcastAppState(0);
    ReportManager::sharedInstance()->reportAction(Value("user_did_become_active"), Value());
    pickHandsetRoute();
    noticeAdMeasurement("foreground");
}

void AppDelegate::applicationWillTerminate(Application &) {
    platform::AudioSessionInitialize();
    unitSystemVolume();
    uninitLog();
    CVLM_logDebug(kPageApp, "注意：AppDelegate: applicationWillTerminate");
    noticeAdMeasurement("terminate");
    // A video still playing closes first, and its engine gets a few seconds
    // to let its threads go: they would otherwise run on while the process's
    // objects are destroyed after this answer.
    if (objPlayerLayer_ && objPlayerLayer_->lumoPlayer()) {
        // The wait only makes sense after removePlayer, which starts the closing; the number is
        // the limit on how long termination may be held up.
        objPlayerLayer_->removePlayer();
        LumoPlayerController::waitForEngineClosed(5);
    }
    // The process ends here: the logic layer's end destroys the module
    // centre, which stops the download library and its threads before the
    // process's own objects go. A player still held past this point (its
    // screen's last reference) must not reach the modules when it goes.
    CPlayerControl::ForgetHostsOfAll();
    objLogicLayer_.reset();
}

// ---- entry points: handed-over files, detail links, push ----

namespace {

bool appDelegateIsFileURL(const std::string &url) {
    if (url.size() < 5) return false;
    std::string scheme = url.substr(0, 5);
    for (char &c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return scheme == "file:";
}

} // namespace

bool AppDelegate::application_openURL(Application &, const std::string &url, const std::string &, const Value &) {
    // A reference of its own keeps the player layer alive to the end of this call, even if one of
    // the calls below replaces the member.
    auto player = objPlayerLayer_;
    if (appDelegateIsFileURL(url)) {
        const std::string path = platform::fileURLPath(url);
        // Checked before the name is taken from the path or any screen is changed, so an overlong
        // path leaves the application as it was.
        if (path.size() > kHandedOverPathLimit) {
            CVLM_logDebug(kPageApp, "openURL: a file path of %zu bytes (more than %zu) is ignored", path.size(),
                          kHandedOverPathLimit);
            return true;
        }
        const std::string name = handedOverFileName(path);
        if (name.empty()) {
            CVLM_logDebug(kPageApp, "openURL: a file address without a file name is ignored: %s", url.c_str());
            return true;
        }
        // A file does not interrupt a playing video and is dropped, not kept for later. A detail
        // link, further down, closes the video instead.
        if (player && player->isPlaying()) return true;
        // Sheets and message boxes go first, without animation, so that none is left over the
        // player's screen.
        if (objUILayer_) objUILayer_->dismissModalFormSheetAnimated(false);
        CVCommonKits::killCurrentMessageBox();
        CVCommonKits::hideProcMsgBox();
        const Value params(platform::Array{Value(2), Value(path), Value(name), Value(std::string())});
        platform::NotificationCenter::defaultCenter().post("closeLocalMusicPlayer");
        if (player)
            player->playVideo(params, shared_from_this(), objUILayer_ ? objUILayer_->currentViewCtrl() : nullptr, false,
                              nullptr);
        return true;
    }
    // The prefix may stand anywhere in the address, not only at its start; parseDetailLink later
    // decides whether the link is whole.
    if (url.find(kDetailLinkPrefix) == std::string::npos) return true;
    if (objUILayer_ && objUILayer_->ctrlApp()) {
        auto root = objUILayer_->ctrlApp();
        root->onTabbarBtnClick(Value(root->rcmmdBtn()));
    }
    // Stored before the player is asked to quit, because playerAlreadyEnded takes the link from
    // this member, possibly before quitPlayerAnimated has returned.
    detailUrlInfo_ = url;
    if (player && player->isPlaying()) {
        CVLM_logDebug(kPageApp, "we are force quit player");
        // The target has to be set before the quit, or the end of the player would have nobody to
        // report to and the link would stay unopened.
        player->setForceQuitTarget(shared_from_this());
        player->quitPlayerAnimated(false);
    } else {
        CVLM_logDebug(kPageApp, "push a notification");
        processClockNotification(detailUrlInfo_);
    }
    return true;
}

void AppDelegate::processClockNotification(const std::string &link) {
    const auto parsed = parseDetailLink(link);
    if (!parsed) {
        // Not a whole link (a part, a key or a number missing, or the keys
        // reversed): nothing opens.
        if (link.find(kDetailLinkPrefix) != std::string::npos)
            CVLM_logDebug(kPageApp, "a detail link without its type and movieId is ignored: %s", link.c_str());
        return;
    }
    CVLM_logDebug(kPageApp, "tpye : %d", parsed->type);
    CVLM_logDebug(kPageApp, "movieId : %d", parsed->movieId);
    auto movie = std::make_shared<MovieData>();
    const std::string address = cv_constructDetailUrl(parsed->movieId, parsed->type);
    movie->setDetailUrl(address);
    movie->setMovieId(parsed->movieId);
    static const std::string xml = ".xml";
    // The length is tested first, since the subtraction would wrap around for an address shorter
    // than four characters. For "a.xml" the comparison starts at position 1.
    if (address.size() < xml.size() || address.compare(address.size() - xml.size(), xml.size(), xml) != 0) return;
    lumo_app::openVideoDetail(videoDetailInfo_, movie, 10);
}

void AppDelegate::playerAlreadyEnded() {
    // The target serves one forced quit; it is cleared before the link opens, so a player started
    // from the detail page begins without it.
    if (objPlayerLayer_) objPlayerLayer_->setForceQuitTarget(nullptr);
    if (!detailUrlInfo_.empty()) processClockNotification(detailUrlInfo_);
}

void AppDelegate::onPlayVideoEnd(const Value &) {
    // While the launch poster is still up it has the screen, and switching to the root controller
    // now would cut it short.
    if (!objUILayer_ || objUILayer_->ctrlPoster()) return;
    objUILayer_->switchToViewCtrl(objUILayer_->ctrlApp(), false, kUILayerAnimatePush, 0.5f, true);
    if (objUILayer_->bIsInAbroad()) objUILayer_->showAbroadUI();
}

void AppDelegate::application_didReceiveRemoteNotification(Application &app, const platform::Dictionary &payload) {
    CVLM_logDebug(kPageApp, "start push notification");
    if (!objRemoteNTF_) return;
    objRemoteNTF_->setDictUserInfo(Value(payload));
    objRemoteNTF_->didReceiveRemoteNotification(app);
}

void AppDelegate::application_didRegisterForRemoteNotificationsWithDeviceToken(Application &app,
                                                                              const platform::Bytes &token) {
    if (objRemoteNTF_) objRemoteNTF_->application_didRegisterForRemoteNotificationsWithDeviceToken(app, token);
}

void AppDelegate::application_didFailToRegisterForRemoteNotificationsWithError(Application &app,
                                                                              const platform::ErrorPtr &error) {
    if (objRemoteNTF_) objRemoteNTF_->application_didFailToRegisterForRemoteNotificationsWithError(app, error);
}

void AppDelegate::iLMApplicationAlreayLanched(const Value &) {
    CVLM_logDebug(kPageApp, "We push a notification");
    if (!objRemoteNTF_) return;
    const Value &payload = objRemoteNTF_->dictUserInfo();
    // A normal launch ends here, with a nil value stored, and so does a payload without entries.
    if (payload.isNil() || (payload.isDictionary() && payload.dictionaryValue().empty())) return;
    // The flag is raised for this one call only: a payload that arrives later while the
    // application is active must take the ordinary path again.
    objRemoteNTF_->setForceRecieveRemoteNotification(true);
    objRemoteNTF_->didReceiveRemoteNotification(*Application::sharedApplication());
    objRemoteNTF_->setForceRecieveRemoteNotification(false);
}

// ---- background task ----

void AppDelegate::beginBackgroundTask(Application &app) {
    // The platform keeps the handler until the task ends, so it holds the delegate weakly. The
    // identifier is overwritten, which relies on the earlier task having been ended by the return
    // to the foreground or by its expiry.
    std::weak_ptr<platform::Object> weak = weak_from_this();
    bgTaskIdentifier_ = app.beginBackgroundTaskWithExpirationHandler([weak] {
        if (auto self = std::static_pointer_cast<AppDelegate>(weak.lock()))
            self->endBackgroundTask(*Application::sharedApplication());
    });
}

void AppDelegate::endBackgroundTask(Application &app) {
    // Both the expiry handler and the return to the foreground come here, in either order. The
    // reset to invalid below makes the second call do nothing, so one identifier is not ended
    // twice.
    if (bgTaskIdentifier_ == platform::kBackgroundTaskInvalid) return;
    app.endBackgroundTask(bgTaskIdentifier_);
    bgTaskIdentifier_ = platform::kBackgroundTaskInvalid;
}

// ---- audio session ----

void AppDelegate::stopOtherPlayerAudio() {
    platform::AudioSessionInitialize();
    platform::AudioSessionSetActive(true);
    platform::AudioSessionSetProperty(platform::kAudioSessionProperty_AudioCategory,
                                      platform::kAudioSessionCategory_MediaPlayback);
    // 0 turns mixing with other applications off, so the media playback category silences their
    // sound while this session is active.
    platform::AudioSessionSetProperty(platform::kAudioSessionProperty_OverrideCategoryMixWithOthers, 0);
}

void AppDelegate::initSystemVolume() {
    platform::AudioSessionInitialize();
    platform::AudioSessionSetActive(true);
}

void AppDelegate::unitSystemVolume() { platform::AudioSessionSetActive(false); }

void AppDelegate::pickHandsetRoute() {
    // The class is looked up by name and called through selectors, so the code builds and runs on
    // systems that do not have it; the route is then left as it is.
    const platform::Class *cls = platform::Class::named("MPAudioDeviceController");
    if (!cls) return;
    auto controller = cls->create();
    if (!controller) return;
    controller->perform(platform::Selector("setRouteDiscoveryEnabled:"), Value(true));
    controller->perform(platform::Selector("pickHandsetRoute"));
}
