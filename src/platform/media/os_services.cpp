/*
 * Ties the platform's services to the desktop and to records that can be read back. Web addresses
 * go to xdg-open, the push token is read from the user defaults, and identifiers are kept as small
 * files in the library folder. Analytics and measurement calls are appended to a list in memory,
 * and the "open in" menu is answered from a registry of applications by file extension.
 * Identifiers, service records and the "open in" tables each have their own mutex. The application
 * uses the opener and the token only after installDesktopServices has run.
 */
#include "platform/media/os_services.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "platform/foundation/analytics.h"
#include "platform/foundation/environment.h"
#include "platform/foundation/strings.h"
#include "platform/ui/application.h"
#include "platform/ui/view.h"

extern char **environ;

namespace platform {

PLATFORM_DEFINE_CLASS_NAMED(DocumentInteractionController, "UIDocumentInteractionController", Object)

namespace {

std::string lower(std::string s) {
    for (char &c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool isWeb(const std::string &url) {
    const std::string l = lower(url.substr(0, 8));
    return l.rfind("http://", 0) == 0 || l.rfind("https://", 0) == 0;
}

} // namespace

// ---- addresses ----------------------------------------------------------------

bool openInDesktop(const std::string &url) {
    // A NUL would end the C string early, and the opener would get another address than the one
    // checked here. Requiring a web scheme also means the argument cannot start with a dash and be
    // taken for an option.
    if (!isWeb(url) || url.find('\0') != std::string::npos) return false;
    std::string prog = "xdg-open";
    // The address is an argument of its own and no shell reads it, so characters such as & or ;
    // need no quoting.
    char *argv[] = {prog.data(), const_cast<char *>(url.c_str()), nullptr};
    pid_t pid = 0;
    if (posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv, environ) != 0) return false;
    // The opener hands the address to the browser and ends; reap it aside.
    std::thread([pid] {
        int status = 0;
        // A signal can interrupt the wait, so it is repeated; giving up would leave the ended
        // child as a zombie.
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    // True means the opener was started; its exit status is not looked at.
    return true;
}

// ---- push ---------------------------------------------------------------------

std::optional<Bytes> configuredPushToken() {
    // Spaces and angle brackets are dropped first, so a token pasted in its printed form works:
    // "<0a1B ff>" becomes 0a1Bff and then the bytes 10, 27 and 255. Nothing left, an odd number of
    // digits or a character that is not hexadecimal gives no token at all rather than a part of
    // one.
    std::string hex = UserDefaults::standard().stringForKey(kPushDeviceTokenKey);
    hex.erase(std::remove_if(hex.begin(), hex.end(), [](char c) { return c == ' ' || c == '<' || c == '>'; }),
              hex.end());
    if (hex.empty() || hex.size() % 2) return std::nullopt;
    Bytes out;
    for (size_t i = 0; i < hex.size(); i += 2) {
        const auto digit = [](char c) -> int {
            if (c >= '0' && c <= '9') return c - '0';
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        };
        const int hi = digit(hex[i]), lo = digit(hex[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out.push_back(static_cast<uint8_t>(hi * 16 + lo));
    }
    return out;
}

// Both openers end in openInDesktop: the application's, which also gets isWeb, and the one set
// through the free setURLOpener. The registrar ignores its argument and reads the defaults at each
// request, so a changed token is picked up without installing again.
void installDesktopServices() {
    const auto &app = Application::sharedApplication();
    app->setURLOpener([](const std::string &url) { return openInDesktop(url); }, isWeb);
    app->setPushRegistrar([](unsigned) { return configuredPushToken(); });
    setURLOpener([](const std::string &url) { return openInDesktop(url); });
}

// ---- identifiers ----------------------------------------------------------------

namespace {

std::mutex g_idMutex;

// Answers the identifier in the file, or makes one and stores it. The lock covers both the look
// and the write, so two threads asking for the first time get the same value.
std::string storedIdentifier(const std::string &file) {
    std::lock_guard<std::mutex> lock(g_idMutex);
    const std::string path = AppFolders::library() + "/" + file;
    {
        std::ifstream in(path);
        std::string id;
        // 36 characters is the length of a UUID in text form; a missing, empty or cut-off file
        // falls through and is replaced.
        if (in >> id && id.size() == 36) return id;
    }
    // The error is not checked here because a folder that could not be made shows up as the open
    // below failing.
    std::error_code ec;
    std::filesystem::create_directories(AppFolders::library(), ec);
    const std::string id = makeUuidString();
    // Written beside the target and then renamed over it, so a reader finds the old file or the
    // whole new one, never half a line.
    const std::string tmp = path + ".tmp";
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return "";
    const std::string line = id + "\n";
    // The mode given to open counts only when the file is created; fchmod also narrows a leftover
    // temporary file that had wider rights.
    const bool ok = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size()) && ::fchmod(fd, 0600) == 0;
    ::close(fd);
    if (!ok || ::rename(tmp.c_str(), path.c_str()) != 0) {
        ::unlink(tmp.c_str());
        // An identifier that could not be stored is not handed out, since the next call would make
        // a different one; the caller gets an empty string and a later call tries again.
        return "";
    }
    return id;
}

} // namespace

std::string advertisingIdentifier() { return storedIdentifier("advertising_identifier"); }
std::string identifierForVendor() { return storedIdentifier("vendor_identifier"); }

// Only the machine name is known, and it follows whatever Device currently holds; other names give
// nullopt.
std::optional<std::string> sysctlString(const std::string &name) {
    if (name == "hw.machine") return Device::current().machine();
    return std::nullopt;
}

// ---- analytics and measurement ----------------------------------------------------

namespace {
std::mutex g_recordMutex;
std::vector<ServiceRecord> g_records;

// Entries keep the order in which calls got the lock, across both services.
void record(const char *service, const char *call, const std::string &name, Dictionary values = {}) {
    std::lock_guard<std::mutex> lock(g_recordMutex);
    g_records.push_back({service, call, name, std::move(values)});
}
} // namespace

// Returns a copy, so the caller can walk it while other threads go on recording.
std::vector<ServiceRecord> serviceRecords() {
    std::lock_guard<std::mutex> lock(g_recordMutex);
    return g_records;
}

void clearServiceRecords() {
    std::lock_guard<std::mutex> lock(g_recordMutex);
    g_records.clear();
}

void AnalyticsService::setLogEnabled(bool on) { record("analytics", "setLogEnabled", "", {{"on", Value(on)}}); }
void AnalyticsService::setAppVersion(const std::string &v) { record("analytics", "setAppVersion", v); }
void AnalyticsService::startWithAppkey(const std::string &key, int policy, const std::string &channel) {
    record("analytics", "start", key, {{"reportPolicy", Value(static_cast<int64_t>(policy))}, {"channelId", Value(channel)}});
}
void AnalyticsService::updateOnlineConfig() { record("analytics", "updateOnlineConfig", ""); }
void AnalyticsService::beginLogPageView(const std::string &page) { record("analytics", "beginPage", page); }
void AnalyticsService::endLogPageView(const std::string &page) { record("analytics", "endPage", page); }
void AnalyticsService::event(const std::string &eventId, const Dictionary &attributes) {
    record("analytics", "event", eventId, attributes);
    // Events are the one kind of call that goes on to the log as well as into the records.
    logAnalyticsEvent(eventId, attributes);
}

void AdMeasurementService::notice(const std::string &what) { record("measurement", "notice", what); }
void AdMeasurementService::reportLaunch() { record("measurement", "launch", ""); }
void AdMeasurementService::reportAdUrl(const std::string &url, int provider) {
    record("measurement", "adUrl", url, {{"provider", Value(static_cast<int64_t>(provider))}});
}

// ---- "open in" ----------------------------------------------------------------------

namespace {
// Guards both the registry and the presentations below.
std::mutex g_docMutex;
std::map<std::string, std::vector<std::string>> g_registry;
std::vector<DocumentInteractionController::Presentation> g_presentations;
} // namespace

std::shared_ptr<DocumentInteractionController> DocumentInteractionController::interactionControllerWithURL(
    const std::string &url) {
    auto c = std::make_shared<DocumentInteractionController>();
    c->url_ = url;
    return c;
}

std::string DocumentInteractionController::name() const {
    std::string path = url_.rfind("file://", 0) == 0 ? url_.substr(7) : url_;
    if (auto plain = replacingPercentEscapes(path)) path = *plain;
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool DocumentInteractionController::presentOpenInMenuFromRect(const Rect &rect, const std::shared_ptr<View> &,
                                                              bool) {
    const std::string n = name();
    // Only the part after the last dot counts, so "a.tar.gz" is looked up as "gz"; a name without
    // a dot has no applications.
    const size_t dot = n.find_last_of('.');
    const std::vector<std::string> apps =
        dot == std::string::npos ? std::vector<std::string>{} : applicationsForExtension(n.substr(dot + 1));
    showing_ = !apps.empty();
    // Taken only now because applicationsForExtension locks the same mutex, which is not
    // recursive; locking earlier would deadlock.
    std::lock_guard<std::mutex> lock(g_docMutex);
    // Recorded even when no application matched, with showing_ false, so a failed attempt can be
    // seen too.
    g_presentations.push_back({url_, rect, apps, showing_});
    return showing_;
}

void DocumentInteractionController::dismissMenuAnimated(bool) { showing_ = false; }

void DocumentInteractionController::registerApplication(const std::string &ext, const std::string &app) {
    std::lock_guard<std::mutex> lock(g_docMutex);
    // Lowered here and at lookup, so "PDF" and "pdf" share one entry. Applications keep their
    // order of registration, and one registered twice is listed twice.
    g_registry[lower(ext)].push_back(app);
}

std::vector<std::string> DocumentInteractionController::applicationsForExtension(const std::string &ext) {
    std::lock_guard<std::mutex> lock(g_docMutex);
    auto it = g_registry.find(lower(ext));
    return it == g_registry.end() ? std::vector<std::string>{} : it->second;
}

void DocumentInteractionController::clearRegistry() {
    std::lock_guard<std::mutex> lock(g_docMutex);
    g_registry.clear();
}

std::vector<DocumentInteractionController::Presentation> DocumentInteractionController::presentations() {
    std::lock_guard<std::mutex> lock(g_docMutex);
    return g_presentations;
}

void DocumentInteractionController::clearPresentations() {
    std::lock_guard<std::mutex> lock(g_docMutex);
    g_presentations.clear();
}

} // namespace platform
