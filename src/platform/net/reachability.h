// Network reachability: the flags the system's reachability service reports
// for a target, worked out here from the routing table and the interfaces
// (NETLINK_ROUTE), and a change callback delivered on a run loop when the
// kernel announces a change of links, addresses or routes.
//
// Rules: the zero address (the internet) is reachable when an IPv4 default
// route leaves through an interface that is up and not a loopback; it is
// also cellular when that interface's name starts with a configured cellular
// prefix. The link-local network 169.254.0.0 is reachable and direct when an
// up, non-loopback interface has an IPv4 address. A loopback address is
// reachable, local and direct; any other target follows the internet rule.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/run_loop.h"

namespace platform {

enum ReachabilityFlag : uint32_t {
    kReachabilityTransientConnection = 1,
    kReachabilityReachable = 2,
    kReachabilityConnectionRequired = 4,
    kReachabilityConnectionOnTraffic = 8,
    kReachabilityInterventionRequired = 16,
    kReachabilityConnectionOnDemand = 32,
    kReachabilityIsLocalAddress = 0x10000,
    kReachabilityIsDirect = 0x20000,
    kReachabilityIsWWAN = 0x40000,
};

struct NetInterface {
    std::string name;
    bool up = false;
    bool loopback = false;
    std::vector<std::string> ipv4; // dotted addresses
};

// What the flags are worked out from.
struct NetSnapshot {
    std::vector<NetInterface> interfaces;
    std::string defaultRouteInterface; // empty: no IPv4 default route
};

// The facts and their change events. The real source reads the kernel over
// NETLINK_ROUTE; tests install a fake.
class NetSource {
public:
    virtual ~NetSource() = default;
    // false when the facts cannot be read.
    virtual bool snapshot(NetSnapshot &out) = 0;
    // A descriptor that becomes readable when the facts may have changed
    // (-1: none); drainChanges() consumes what made it readable.
    virtual int openChangeDescriptor() = 0;
    virtual void drainChanges(int fd) = 0;
    virtual void closeChangeDescriptor(int fd) = 0;
};

std::shared_ptr<NetSource> netlinkNetSource();
// The source every reachability handle uses (null: the netlink source).
void setNetSource(std::shared_ptr<NetSource> source);
std::shared_ptr<NetSource> currentNetSource();

// Settings (user defaults): "reachability.cellular_prefixes", a text of
// comma-separated interface-name prefixes that count as the cellular network
// (default "wwan,rmnet"); "reachability.wifi_interface", the interface that
// the platform's "en0" names (default: the default route's interface).
std::vector<std::string> cellularInterfacePrefixes();
std::string wifiInterfaceName(const NetSnapshot &snapshot);

enum class ReachabilityTarget { Internet, LinkLocal, Loopback, Other };
ReachabilityTarget reachabilityTargetOf(const sockaddr_in &address);
uint32_t reachabilityFlagsFor(const NetSnapshot &snapshot, ReachabilityTarget target,
                              const std::vector<std::string> &cellularPrefixes);

// The stand-in for the system's reachability handle of one target.
class NetworkReachability {
public:
    static std::shared_ptr<NetworkReachability> createWithAddress(const sockaddr_in &address);
    static std::shared_ptr<NetworkReachability> createWithName(const std::string &host);
    ~NetworkReachability();

    bool getFlags(uint32_t &flags) const;
    // The callback runs with the current flags on the scheduled run loop.
    void setCallback(std::function<void(uint32_t flags)> callback);
    bool scheduleWithRunLoop(RunLoop &loop);
    void unscheduleFromRunLoop(RunLoop &loop);
    bool isScheduled() const { return watch_ != 0; }

private:
    explicit NetworkReachability(ReachabilityTarget target) : target_(target) {}
    void changed();

    ReachabilityTarget target_;
    std::shared_ptr<NetSource> source_;
    std::function<void(uint32_t)> callback_;
    RunLoop *loop_ = nullptr;
    WatchId watch_ = 0;
    int fd_ = -1;
};

} // namespace platform
