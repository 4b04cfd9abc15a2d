// The operating system's services the application calls at its edges:
// opening web addresses in the desktop's browser, push registration, the
// advertising and vendor identifiers, the kernel's facts by name, the
// analytics and advertising-measurement packages, and "open in" (the
// document interaction controller).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/object.h"
#include "platform/foundation/value.h"
#include "platform/gfx/geometry.h"

namespace platform {

class View;

// ---- addresses ----
// Hands an http or https address to the desktop's opener ("xdg-open",
// looked up on PATH) as the one argument of its argument vector, without a
// shell; false for any other scheme or when the opener cannot start.
bool openInDesktop(const std::string &url);

// ---- push ----
// The push registrar the application uses: there is no push service here,
// so registration fails with an error unless a device token is configured
// (the user default "push.device_token", hex digits), which it then
// reports as the token.
inline constexpr const char *kPushDeviceTokenKey = "push.device_token";
std::optional<Bytes> configuredPushToken();

// Installs the desktop's opener and the configured push registrar on the
// shared application (the host does this at start).
void installDesktopServices();

// ---- identifiers ----
// Random UUIDs made at the first question and kept, mode 0600, in the
// library folder ("advertising_identifier", "vendor_identifier"), so they
// stay the same across runs. Empty when the file cannot be written.
std::string advertisingIdentifier();
std::string identifierForVendor();

// ---- kernel facts ----
// The value of a fact by name: "hw.machine" (the device facts' machine).
// Nothing for an unknown name.
std::optional<std::string> sysctlString(const std::string &name);

// ---- analytics and advertising measurement ----
// The published packages do not exist here; their calls are recorded in
// order (the analytics events also reach the analytics sink).
struct ServiceRecord {
    std::string service; // "analytics" or "measurement"
    std::string call;    // "start", "beginPage", "endPage", "event", "notice", ...
    std::string name;    // the page, event, notice or key
    Dictionary values;   // attributes, or the call's other arguments
};
std::vector<ServiceRecord> serviceRecords();
void clearServiceRecords();

class AnalyticsService {
public:
    static void setLogEnabled(bool on);
    static void setAppVersion(const std::string &version);
    static void startWithAppkey(const std::string &key, int reportPolicy, const std::string &channelId);
    static void updateOnlineConfig();
    static void beginLogPageView(const std::string &page);
    static void endLogPageView(const std::string &page);
    static void event(const std::string &eventId, const Dictionary &attributes = {});
};

class AdMeasurementService {
public:
    // A life-cycle notice: "background", "foreground" or "terminate".
    static void notice(const std::string &what);
    static void reportLaunch();
    static void reportAdUrl(const std::string &url, int provider);
};

// ---- "open in" ----
class DocumentInteractionController : public Object {
    PLATFORM_DECLARE_CLASS(DocumentInteractionController)
public:
    static std::shared_ptr<DocumentInteractionController> interactionControllerWithURL(const std::string &url);
    const std::string &URL() const { return url_; }
    void setURL(const std::string &url) { url_ = url; }
    // Held weakly; nothing asks it (no preview is ever shown).
    ObjectPtr delegate() const { return delegate_.lock(); }
    void setDelegate(const ObjectPtr &d) { delegate_ = d; }
    // The file's name (the address's last part).
    std::string name() const;

    // Shows the applications that open the file's extension, anchored at
    // rect of view; false (nothing shown) when none is registered.
    bool presentOpenInMenuFromRect(const Rect &rect, const std::shared_ptr<View> &view, bool animated);
    void dismissMenuAnimated(bool animated);
    bool isMenuShowing() const { return showing_; }

    // The registry: extension (any case) to application names; empty by default.
    static void registerApplication(const std::string &extension, const std::string &application);
    static std::vector<std::string> applicationsForExtension(const std::string &extension);
    static void clearRegistry();

    struct Presentation {
        std::string url;
        Rect rect;
        std::vector<std::string> applications;
        bool shown = false;
    };
    static std::vector<Presentation> presentations();
    static void clearPresentations();

    DocumentInteractionController() = default;

private:
    std::string url_;
    bool showing_ = false;
    std::weak_ptr<Object> delegate_;
};

} // namespace platform
