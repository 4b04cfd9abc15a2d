// CVReachability: watches whether the network is reachable and through
// which kind of link, and posts "cvNetworkReachabilityChangedNotification"
// (the monitor as its object) on the default notification centre whenever
// the system reports a change; observers ask the monitor for its status.
// Also host-name and address helpers, which may block and are meant for
// threads off the user-interface path.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/object.h"
#include "platform/net/reachability.h"

inline constexpr const char *kCVNetworkReachabilityChangedNotification = "cvNetworkReachabilityChangedNotification";

enum CVNetworkStatus { CVNotReachable = 0, CVReachableViaWiFi = 1, CVReachableViaWWAN = 2 };

class CVReachability : public platform::Object {
    PLATFORM_DECLARE_CLASS(CVReachability)
public:
    // Factories: null when the system handle cannot be made.
    static std::shared_ptr<CVReachability> reachabilityWithHostName(const std::string &host);
    static std::shared_ptr<CVReachability> reachabilityWithAddress(const sockaddr_in &address);
    static std::shared_ptr<CVReachability> reachabilityForInternetConnection();
    static std::shared_ptr<CVReachability> reachabilityForLocalWiFi();

    ~CVReachability() override;

    // Notifies on the calling thread's run loop; false when that fails.
    bool startNotifier();
    // Must run on the thread that started the notifier.
    void stopNotifier();
    int currentReachabilityStatus() const;
    bool connectionRequired() const;
    int networkStatusForFlags(uint32_t flags) const;
    int localWiFiStatusForFlags(uint32_t flags) const;
    bool isLocalWiFi() const { return localWiFiRef; }

    // Address helpers; nothing (nullopt) stands for nil.
    static std::optional<std::string> hostname();
    static std::optional<std::string> getIPAddressForHost(const std::string &host);
    static std::optional<std::string> localIPAddress();
    static std::optional<std::string> localWiFiIPAddress();
    static std::optional<std::string> stringFromAddress(const sockaddr_in *address);
    static bool addressFromString(const std::string *text, sockaddr_in *address);
    static bool hostAvailable(const std::string &host);
    // The public-IP page's text, or the error's description. Blocks.
    static std::string fetchPublicIPAddress();

    // The flag line: "CVReachability Flag Status: ..." with the method's name.
    static std::string flagStatusLine(uint32_t flags, const char *name);

private:
    static std::shared_ptr<CVReachability> make(std::shared_ptr<platform::NetworkReachability> ref, bool localWiFi);

    std::shared_ptr<platform::NetworkReachability> reachabilityRef;
    bool localWiFiRef = false;
};
