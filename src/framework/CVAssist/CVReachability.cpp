/*
 * Wraps a platform reachability handle in a monitor object and turns the handle's raw flags into
 * one of three status values, with address helpers beside it. The factories all go through make,
 * which settles whether the flags are read by the general rules or by the link-local ones.
 * startNotifier hangs a callback on the handle and schedules it on the current run loop; a change
 * then becomes a notification, and an observer that calls currentReachabilityStatus gets flags
 * queried afresh, not the ones the callback received. The static helpers hold no state and build
 * on one another: host name to IPv4 text, text to socket address, address to handle.
 */
#include "framework/CVAssist/CVReachability.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <net/if.h>
#include <unistd.h>

#include <cassert>
#include <cstdio>
#include <cstring>

#include "platform/foundation/log.h"
#include "platform/foundation/notification_center.h"
#include "platform/foundation/run_loop.h"
#include "platform/foundation/service_hosts.h"
#include "platform/net/http_request.h"

using platform::NetworkReachability;

PLATFORM_DEFINE_CLASS(CVReachability, platform::Object)

std::shared_ptr<CVReachability> CVReachability::make(std::shared_ptr<NetworkReachability> ref, bool localWiFi) {
    // No handle means no monitor, so whatever the factories return has a handle; startNotifier and
    // the status queries count on that.
    if (!ref) return nullptr;
    auto r = std::make_shared<CVReachability>();
    r->reachabilityRef = std::move(ref);
    r->localWiFiRef = localWiFi;
    return r;
}

std::shared_ptr<CVReachability> CVReachability::reachabilityWithHostName(const std::string &host) {
    return make(NetworkReachability::createWithName(host), false);
}

std::shared_ptr<CVReachability> CVReachability::reachabilityWithAddress(const sockaddr_in &address) {
    return make(NetworkReachability::createWithAddress(address), false);
}

std::shared_ptr<CVReachability> CVReachability::reachabilityForInternetConnection() {
    sockaddr_in zero{};
    zero.sin_family = AF_INET;
    return reachabilityWithAddress(zero);
}

std::shared_ptr<CVReachability> CVReachability::reachabilityForLocalWiFi() {
    sockaddr_in linkLocal{};
    linkLocal.sin_family = AF_INET;
    // 0xA9 is 169 and 0xFE is 254; htonl is needed because sin_addr is kept in network byte order.
    linkLocal.sin_addr.s_addr = htonl(0xA9FE0000u); // 169.254.0.0
    return make(NetworkReachability::createWithAddress(linkLocal), true);
}

CVReachability::~CVReachability() {
    // Unscheduling uses the run loop of the destroying thread, so the last reference to a running
    // monitor has to be dropped on the thread that started it.
    if (reachabilityRef && reachabilityRef->isScheduled()) stopNotifier();
}

bool CVReachability::startNotifier() {
    // The monitor owns the handle and the handle holds this callback, so a strong pointer here
    // would form a cycle and the destructor would never run.
    std::weak_ptr<platform::Object> weak = weak_from_this();
    reachabilityRef->setCallback([weak](uint32_t) {
        // The monitor is the callback's context; it posts and lets its
        // observers ask for the status.
        auto self = weak.lock();
        if (!self) return;
        platform::NotificationCenter::defaultCenter().post(kCVNetworkReachabilityChangedNotification, self);
    });
    // Scheduling comes after setCallback so that no change can arrive before there is a callback
    // to take it.
    return reachabilityRef->scheduleWithRunLoop(platform::RunLoop::current());
}

void CVReachability::stopNotifier() {
    if (reachabilityRef) reachabilityRef->unscheduleFromRunLoop(platform::RunLoop::current());
}

std::string CVReachability::flagStatusLine(uint32_t f, const char *name) {
    using namespace platform;
    // The fixed text, flags and newline take 40 characters, so a name of up to 119 fits; snprintf
    // cuts a longer one. Reachable over WWAN with a connection required gives "WR -c-----".
    char line[160];
    std::snprintf(line, sizeof line, "CVReachability Flag Status: %c%c %c%c%c%c%c%c%c %s\n",
                  (f & kReachabilityIsWWAN) ? 'W' : '-', (f & kReachabilityReachable) ? 'R' : '-',
                  (f & kReachabilityTransientConnection) ? 't' : '-',
                  (f & kReachabilityConnectionRequired) ? 'c' : '-',
                  (f & kReachabilityConnectionOnTraffic) ? 'C' : '-',
                  (f & kReachabilityInterventionRequired) ? 'i' : '-',
                  (f & kReachabilityConnectionOnDemand) ? 'D' : '-', (f & kReachabilityIsLocalAddress) ? 'l' : '-',
                  (f & kReachabilityIsDirect) ? 'd' : '-', name);
    return line;
}

int CVReachability::networkStatusForFlags(uint32_t flags) const {
    using namespace platform;
    platform::appLog("%s", flagStatusLine(flags, "networkStatusForFlags").c_str());
    if (!(flags & kReachabilityReachable)) return CVNotReachable;
    int status = CVNotReachable;
    // From here the later tests override the earlier ones. With no connection required the link
    // counts as Wi-Fi.
    if (!(flags & kReachabilityConnectionRequired)) status = CVReachableViaWiFi;
    // A connection that is still required also counts as Wi-Fi if it comes up on demand or on
    // traffic without the user's help. Reachable with ConnectionRequired alone stays
    // CVNotReachable; adding ConnectionOnDemand makes it Wi-Fi, and adding InterventionRequired as
    // well takes that back.
    if ((flags & (kReachabilityConnectionOnDemand | kReachabilityConnectionOnTraffic)) &&
        !(flags & kReachabilityInterventionRequired))
        status = CVReachableViaWiFi;
    // Must stay last: WWAN wins over whatever was decided above, even when a connection is still
    // required.
    if (flags & kReachabilityIsWWAN) status = CVReachableViaWWAN;
    return status;
}

int CVReachability::localWiFiStatusForFlags(uint32_t flags) const {
    using namespace platform;
    platform::appLog("%s", flagStatusLine(flags, "localWiFiStatusForFlags").c_str());
    // Reachable alone is not enough for the link-local address: without the direct flag the
    // traffic would leave through a gateway, which is not the local Wi-Fi.
    return (flags & kReachabilityReachable) && (flags & kReachabilityIsDirect) ? CVReachableViaWiFi : CVNotReachable;
}

int CVReachability::currentReachabilityStatus() const {
    assert(reachabilityRef && "currentNetworkStatus called with NULL reachabilityRef");
    uint32_t flags = 0;
    if (!reachabilityRef->getFlags(flags)) return CVNotReachable;
    return localWiFiRef ? localWiFiStatusForFlags(flags) : networkStatusForFlags(flags);
}

bool CVReachability::connectionRequired() const {
    assert(reachabilityRef && "connectionRequired called with NULL reachabilityRef");
    uint32_t flags = 0;
    // A failed query also answers false, so false does not prove that the network is up.
    if (!reachabilityRef->getFlags(flags)) return false;
    return (flags & platform::kReachabilityConnectionRequired) != 0;
}

// ---- address helpers ----

std::optional<std::string> CVReachability::hostname() {
    char name[256] = {0};
    // Only 255 of the 256 zeroed bytes are offered, so the text stays terminated even if the
    // system cuts the name.
    if (::gethostname(name, 255) != 0 || name[0] == '\0') return std::nullopt;
    return std::string(name) + ".local";
}

std::optional<std::string> CVReachability::getIPAddressForHost(const std::string &host) {
    addrinfo hints{};
    // Restricting the lookup to IPv4 is what makes the sockaddr_in cast below valid. Only the
    // first result is used.
    hints.ai_family = AF_INET;
    addrinfo *res = nullptr;
    const int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &res);
    if (rc != 0 || !res) {
        std::fprintf(stderr, "resolv: %s\n", ::gai_strerror(rc));
        if (res) ::freeaddrinfo(res);
        return std::nullopt;
    }
    char text[INET_ADDRSTRLEN] = {0};
    ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in *>(res->ai_addr)->sin_addr, text, sizeof text);
    ::freeaddrinfo(res);
    return std::string(text);
}

std::optional<std::string> CVReachability::localIPAddress() {
    auto name = hostname();
    if (!name) return std::nullopt;
    return getIPAddressForHost(*name);
}

std::optional<std::string> CVReachability::localWiFiIPAddress() {
    platform::NetSnapshot snapshot;
    auto source = platform::currentNetSource();
    if (!source || !source->snapshot(snapshot)) return std::nullopt;
    // "en0" is the platform's name of the Wi-Fi interface.
    const std::string wifi = platform::wifiInterfaceName(snapshot);
    // Loopback interfaces and those without an IPv4 address are passed over; of several addresses
    // the first is taken.
    for (const platform::NetInterface &i : snapshot.interfaces)
        if (i.name == wifi && !i.loopback && !i.ipv4.empty()) return i.ipv4.front();
    return std::nullopt;
}

std::optional<std::string> CVReachability::stringFromAddress(const sockaddr_in *address) {
    if (!address || address->sin_family != AF_INET) return std::nullopt;
    char text[INET_ADDRSTRLEN] = {0};
    ::inet_ntop(AF_INET, &address->sin_addr, text, sizeof text);
    // The port is stored in network order; ntohs turns the bytes 00 50 into 80.
    return std::string(text) + ":" + std::to_string(ntohs(address->sin_port));
}

bool CVReachability::addressFromString(const std::string *text, sockaddr_in *address) {
    if (!text || text->empty() || !address) return false;
    // The output is cleared before parsing, so the port ends up 0 and the old contents are lost
    // even when the text is rejected.
    std::memset(address, 0, sizeof *address);
    address->sin_family = AF_INET;
    return ::inet_pton(AF_INET, text->c_str(), &address->sin_addr) == 1;
}

bool CVReachability::hostAvailable(const std::string &host) {
    auto ip = getIPAddressForHost(host);
    if (!ip) return false;
    sockaddr_in address{};
    if (!addressFromString(&*ip, &address)) return false;
    auto ref = NetworkReachability::createWithAddress(address);
    uint32_t flags = 0;
    // Looks at the reachable bit alone, so a route that still needs a connection passes here
    // although networkStatusForFlags may reject it. The host itself is not contacted.
    return ref && ref->getFlags(flags) && (flags & platform::kReachabilityReachable);
}

std::string CVReachability::fetchPublicIPAddress() {
    const std::string url = platform::serviceBaseAddress(platform::ServiceHostKind::PublicIp) + "/automation/n09230945.asp";
    auto request = platform::HttpRequest::make(url);
    request->setTimeout(30);
    // Page text and error text come back through the same string, so a caller has to examine the
    // content to tell them apart.
    if (!request->sendSynchronously()) return request->errorText();
    const platform::Bytes &body = request->responseData();
    return std::string(body.begin(), body.end());
}
