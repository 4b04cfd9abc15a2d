/*
 * Registers the device's push token with the push server and opens the video named by a received
 * notification. A token is stored first and then sent by registerIfDue, which runs again at each
 * activation with the stored text; the connection callbacks record a success in the user defaults,
 * and getShouldRegisterDeviceToken reads those records to decide whether another registration is
 * due. A notification is taken from userInfo_, which must be set before
 * didReceiveRemoteNotification is called. If a video is playing, processing waits until
 * playerAlreadyEnded.
 */
#include "app/shell/RemoteNotification.h"

#include "app/shell/AppDelegate.h"
#include "app/shell/AppViewController.h"
#include "app/shell/EntryPoints.h"
#include "app/shell/UILayer.h"
#include "framework/CV/CVCategories.h"
#include "framework/CVLMCommon/CVLMLog.h"
#include "logic/ReportManager.h"
#include "platform/foundation/environment.h"
#include "platform/foundation/notification_center.h"
#include "platform/foundation/plist.h"
#include "platform/foundation/service_hosts.h"
#include "platform/foundation/strings.h"
#include "platform/ui/application.h"
#include "service/Deprecated/MovieData.h"

PLATFORM_DEFINE_CLASS(RemoteNotification, platform::Object)

using platform::Value;

namespace {

constexpr int kRemoteNotificationLog = 0x8000;
constexpr const char *kPushDeviceTokenTextKey = "device_token_id_new";
constexpr const char *kPushRegisteredKey = "is_push_notification_register_key_new";
constexpr const char *kPushAppVersionKey = "app_version_key_new";
constexpr const char *kPushLastRegisteredKey = "last_registered_date_key_new";
// One day in seconds: 24 * 3600 = 86400.
constexpr double kPushRegistrationLifetime = 86400.0;
constexpr double kPushRegistrationTimeout = 5;

void registerRemoteNotificationMethods() {
    static const bool once = [] {
        platform::Class &c = RemoteNotification::staticClass();
        c.add("playerAlreadyEnded", &RemoteNotification::playerAlreadyEnded);
        c.add("applicationDidBecomeActive:", &RemoteNotification::applicationDidBecomeActive);
        // These callbacks take typed arguments instead of a single Value, so only their names are
        // declared, without a method pointer.
        for (const char *sel : {"application:didRegisterForRemoteNotificationsWithDeviceToken:",
                                "application:didFailToRegisterForRemoteNotificationsWithError:",
                                "connection:didReceiveResponse:", "connectionDidFinishLoading:",
                                "connection:didFailWithError:"})
            c.declare(sel);
        return true;
    }();
    (void)once;
}

// A payload's value as a 32-bit integer: a number, or a text read as the
// platform reads one; anything else (or nothing) is 0.
int32_t remoteNotificationInt(const Value &payload, const char *key) {
    const Value v = payload[key];
    if (v.isString()) return platform::intValue(v.stringValue());
    if (v.isNumber()) return static_cast<int32_t>(v.intValue());
    return 0;
}

// Null without a delegate or without a player; callers then carry on as if nothing were playing.
std::shared_ptr<PlayerLayer> remoteNotificationPlayerLayer() {
    auto delegate = AppDelegate::shared();
    return delegate ? delegate->objPlayerLayer() : nullptr;
}

} // namespace

RemoteNotification::RemoteNotification() {
    registerRemoteNotificationMethods();
    platform::Application::sharedApplication()->registerForRemoteNotificationTypes(7);
    // Removed again by the destructor, so the raw pointer never outlives the handler.
    activeObservation_ = platform::NotificationCenter::defaultCenter().addObserver(
        platform::kApplicationDidBecomeActiveNotification,
        [this](const std::string &, const Value &info) { applicationDidBecomeActive(info); });
    accountName_ = "CVRemoteNotification";
    bRegistering_ = false;
    force_ = false;
}

RemoteNotification::~RemoteNotification() {
    platform::NotificationCenter::defaultCenter().removeObserver(activeObservation_);
    // Cancelled so that a registration still running does not go on after its receiver is gone.
    if (theConncetion_) theConncetion_->cancel();
}

void RemoteNotification::removeAllRemoteNotifications() {
    auto app = platform::Application::sharedApplication();
    // Raising a badge of 0 to 1 first makes the final assignment a real change in either case: 0
    // goes to 1 and back to 0, while 3 goes straight to 0.
    if (app->applicationIconBadgeNumber() == 0) app->setApplicationIconBadgeNumber(1);
    app->setApplicationIconBadgeNumber(0);
}

// ---- the token ----

void RemoteNotification::application_didRegisterForRemoteNotificationsWithDeviceToken(platform::Application &,
                                                                                    const platform::Bytes &token) {
    // The stored text is the description of the bytes, with its brackets and spaces; tokenDigits
    // strips them only when a request is built. Storing comes before sending, so a later
    // activation has the token even if nothing is sent now.
    const std::string text = Value(token).description();
    setDeviceTokenToSetting(text);
    registerIfDue(text);
}

void RemoteNotification::application_didFailToRegisterForRemoteNotificationsWithError(
    platform::Application &, const platform::ErrorPtr &error) {
    regesterPushNotificationFailed(error ? error->code() : 0);
}

void RemoteNotification::applicationDidBecomeActive(const Value &) {
    const std::string token = getDeviceTokenFromSetting();
    if (!token.empty()) registerIfDue(token);
}

// The flag is set before the request starts, and getShouldRegisterDeviceToken answers false while
// it is set, so an activation during a running request does not start a second one.
void RemoteNotification::registerIfDue(const std::string &token) {
    if (!getShouldRegisterDeviceToken()) return;
    bRegistering_ = true;
    regesterPushNotificationSuccess(token);
}

// Registration is due when none has succeeded yet, when the bundle version differs from the
// recorded one, or when the last success is more than a day old. A missing version or date counts
// as due.
bool RemoteNotification::getShouldRegisterDeviceToken() const {
    if (bRegistering_) return false;
    if (!getPushServerRegistered()) return true;
    const auto version = getAppVersionFrameSetting();
    if (!version || *version != getCurrentAppVersion()) return true;
    const auto last = getLastRegistered();
    // The interval is the last date minus now, hence negative for the past: 90000 seconds ago
    // gives -90000, below -86400, and is due, while 3600 seconds ago gives -3600 and is not.
    if (!last || last->timeIntervalSinceDate(platform::Date::now()) < -kPushRegistrationLifetime) return true;
    return false;
}

// Turns "<01ab 23cd>" into "01ab23cd". Only kept characters count towards the limit of 64, which
// is the length of 32 bytes in hexadecimal.
std::string RemoteNotification::tokenDigits(const std::string &token) {
    std::string digits;
    for (char c : token) {
        if (digits.size() >= 64) break;
        if (c == '<' || c == '>' || c == ' ') continue;
        digits += c;
    }
    return digits;
}

// Joins the first two parts, with a zero before a second part shorter than two characters: "3.5.1"
// gives "305", "3.12" gives "312" and "3" gives "300". Later parts are ignored. The loop stores at
// least one part even for empty text, so parts[0] exists.
std::string RemoteNotification::versionParameter(const std::string &bundleVersion) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t dot = bundleVersion.find('.', start);
        parts.push_back(bundleVersion.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    const std::string first = parts[0], second = parts.size() > 1 ? parts[1] : "0";
    return second.size() < 2 ? first + "0" + second : first + second;
}

// Sends the token as a query to the configured server and returns before the answer arrives, which
// comes through the connection callbacks. The result is 0 whether or not a request was started, so
// it tells the caller nothing.
int32_t RemoteNotification::regesterPushNotificationSuccess(const std::string &token) {
    const std::string digits = tokenDigits(token);
    const auto server = getRemoteNotificationServer();
    if (!server) return 0;
    const std::string address = *server + "?appname=" + "iPad" + "&version=" +
                                versionParameter(getCurrentAppVersion()) + "&devicetoken=" + digits;
    platform::URLRequest request(address, platform::URLRequestCachePolicy::UseProtocolCachePolicy,
                                 kPushRegistrationTimeout);
    // Reset before the connection starts, so that a status left from an earlier request cannot
    // make this one look successful.
    responseStatus_ = 0;
    theConncetion_ = platform::URLConnection::connectionWithRequest(request, shared_from_this(), true);
    return 0;
}

int32_t RemoteNotification::regesterPushNotificationFailed(int64_t) { return 0; }

std::optional<std::string> RemoteNotification::getRemoteNotificationServer() const {
    const std::string path = platform::Bundle::main().pathForResource("remoteNotification", "plist");
    if (path.empty()) return std::nullopt;
    const platform::Dictionary list = platform::readPropertyListDictionary(path);
    auto it = list.find("server");
    if (it == list.end() || !it->second.isString() || it->second.stringValue().empty()) return std::nullopt;
    // The file names the path; the host is the push service's setting.
    std::string server = it->second.stringValue();
    const size_t scheme = server.find("://");
    if (scheme == std::string::npos) return server;
    const size_t hostStart = scheme + 3;
    const size_t hostEnd = server.find_first_of("/?#", hostStart);
    return server.substr(0, hostStart) + platform::serviceHost(platform::ServiceHostKind::Push) +
           (hostEnd == std::string::npos ? std::string() : server.substr(hostEnd));
}

std::string RemoteNotification::getCurrentAppVersion() const {
    return platform::Bundle::main().infoValue("CFBundleVersion").stringValue();
}

std::string RemoteNotification::getCurrentOSVersion() const { return platform::Device::current().systemVersion(); }

// ---- the registration's answer ----

void RemoteNotification::connection_didReceiveResponse(platform::URLConnection &,
                                                       const platform::URLResponse &response) {
    // Kept in a member because connectionDidFinishLoading is not given the response.
    responseStatus_ = response.statusCode();
}

void RemoteNotification::connectionDidFinishLoading(platform::URLConnection &) {
    // Finishing only means that an answer arrived; a status outside 200 to 299 leaves the records
    // alone. The three values written below are the ones getShouldRegisterDeviceToken checks.
    if (responseStatus_ < 200 || responseStatus_ > 299) return;
    setLastRegistered(platform::Date::now());
    setAppVersionToSetting(getCurrentAppVersion());
    setPushServerRegistered(true);
    // The records outlive the run only once written to disk.
    platform::UserDefaults::standard().synchronize();
}

void RemoteNotification::connection_didFailWithError(platform::URLConnection &, const platform::Error &) {}

// ---- the user defaults ----

std::string RemoteNotification::getDeviceTokenFromSetting() const {
    const Value v = platform::UserDefaults::standard().objectForKey(kPushDeviceTokenTextKey);
    // Empty text stands for a missing token, and applicationDidBecomeActive then registers
    // nothing.
    return v.isString() ? v.stringValue() : std::string();
}

void RemoteNotification::setDeviceTokenToSetting(const std::string &token) {
    platform::UserDefaults::standard().setObject(kPushDeviceTokenTextKey, Value(token));
}

bool RemoteNotification::getPushServerRegistered() const {
    return platform::UserDefaults::standard().boolForKey(kPushRegisteredKey);
}

void RemoteNotification::setPushServerRegistered(bool registered) {
    platform::UserDefaults::standard().setObject(kPushRegisteredKey, Value(registered));
}

std::optional<std::string> RemoteNotification::getAppVersionFrameSetting() const {
    const Value v = platform::UserDefaults::standard().objectForKey(kPushAppVersionKey);
    if (!v.isString()) return std::nullopt;
    return v.stringValue();
}

void RemoteNotification::setAppVersionToSetting(const std::string &version) {
    platform::UserDefaults::standard().setObject(kPushAppVersionKey, Value(version));
}

// The date is stored as a plain number of seconds since 1970, so this and setLastRegistered must
// keep the same unit. A value of another kind reads as no registration at all.
std::optional<platform::Date> RemoteNotification::getLastRegistered() const {
    const Value v = platform::UserDefaults::standard().objectForKey(kPushLastRegisteredKey);
    if (!v.isNumber()) return std::nullopt;
    return platform::Date::fromTimeIntervalSince1970(v.doubleValue());
}

void RemoteNotification::setLastRegistered(platform::Date date) {
    platform::UserDefaults::standard().setObject(kPushLastRegisteredKey, Value(date.timeIntervalSince1970()));
}

// ---- payloads ----

void RemoteNotification::didReceiveRemoteNotification(platform::Application &application) {
    const int state = application.applicationState();
    CVLM_logDebug(kRemoteNotificationLog, "The application status is : %d", state);
    if (!force_ && state == platform::kApplicationStateActive) return;
    auto player = remoteNotificationPlayerLayer();
    if (player && player->isPlaying()) {
        CVLM_logDebug(kRemoteNotificationLog, "we are force quit player");
        // The target is set before the player is told to quit, so that it is in place when the
        // player ends. userInfo_ must stay untouched until then, as playerAlreadyEnded reads the
        // payload from it.
        player->setForceQuitTarget(shared_from_this());
        player->quitPlayerAnimated(false);
        return;
    }
    CVLM_logDebug(kRemoteNotificationLog, "push a notification");
    processRemoteNotification(userInfo_);
}

void RemoteNotification::playerAlreadyEnded() {
    // Held for the call: the player layer lets go of its target here.
    auto self = shared_from_this();
    if (auto player = remoteNotificationPlayerLayer()) player->setForceQuitTarget(nullptr);
    // Processing empties userInfo_, so a further call finds nothing and does not open the video
    // twice.
    if (userInfo_) processRemoteNotification(userInfo_);
}

// Brings the root controller to its rcmmdBtn tab, opens the video's detail page and reports the
// notification. Without a delegate, UI layer or root controller the tab change is skipped and the
// rest still runs.
int32_t RemoteNotification::processRemoteNotification(const Value &payload) {
    auto delegate = AppDelegate::shared();
    if (delegate && delegate->objUILayer() && delegate->objUILayer()->ctrlApp()) {
        auto root = delegate->objUILayer()->ctrlApp();
        root->onTabbarBtnClick(Value(root->rcmmdBtn()));
    }
    // The numbers are copied out before anything else uses them, because payload can refer to
    // userInfo_ itself, which is emptied further down. A missing key gives 0.
    const int32_t messageId = remoteNotificationInt(payload, "messageid");
    const int32_t movieId = remoteNotificationInt(payload, "movieId");
    const int32_t type = remoteNotificationInt(payload, "type");
    const int32_t vip = remoteNotificationInt(payload, "vip");
    // A vip value other than 0 overrides the type: type 3 with vip 1 gives 104, with vip 0 it
    // stays 3.
    const int32_t movieType = vip != 0 ? 104 : type;
    auto movie = std::make_shared<MovieData>();
    movie->setDetailUrl(cv_constructDetailUrl(movieId, movieType));
    movie->setMovieId(movieId);
    lumo_app::openVideoDetail(videoDetailInfo_, movie, 11);
    // From here on payload may be empty too, since both callers here pass userInfo_ by reference;
    // the report below therefore uses the copied numbers.
    userInfo_ = Value();
    ReportManager::sharedInstance()->reportRemoteNotification(Value(platform::Array{Value(messageId), Value(movieId)}));
    return 0;
}
