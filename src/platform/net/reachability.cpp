/*
 * Turns kernel routing and interface data into reachability flags, and works them out again when a
 * watched netlink socket reports a change. A handle fixes its target and source when it is
 * created; getFlags() then takes a new snapshot and passes it to reachabilityFlagsFor(), which
 * makes no system calls. Scheduling opens the source's change descriptor and watches it on a run
 * loop, where changed() drains it, recomputes the flags and calls the callback. The installed
 * source is global and guarded by a mutex, while handles take no lock of their own.
 */
#include "platform/net/reachability.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <mutex>

#include "platform/foundation/environment.h"

namespace platform {

namespace {

// The interface index of the IPv4 default route of the main table, or 0.
unsigned defaultRouteIndex() {
    int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0) return 0;
    struct {
        nlmsghdr nh;
        rtmsg rt;
    } req{};
    // The length covers the header and the route message, 16 + 12 = 28 bytes, and send() below
    // passes the same number.
    req.nh.nlmsg_len = NLMSG_LENGTH(sizeof(rtmsg));
    req.nh.nlmsg_type = RTM_GETROUTE;
    req.nh.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    req.nh.nlmsg_seq = 1;
    req.rt.rtm_family = AF_INET;
    unsigned index = 0;
    if (::send(fd, &req, req.nh.nlmsg_len, 0) < 0) {
        ::close(fd);
        return 0;
    }
    alignas(nlmsghdr) char buf[16384];
    bool done = false;
    // A dump can take several reads and ends with NLMSG_DONE. The socket blocks, so that message
    // or an error has to end the loop; another recv() would wait for data that does not come.
    while (!done) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        int len = static_cast<int>(n);
        // NLMSG_OK compares the header's unsigned length with len, after
        // checking that len is at least a header.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsign-compare"
        for (auto *nh = reinterpret_cast<nlmsghdr *>(buf); NLMSG_OK(nh, len); nh = NLMSG_NEXT(nh, len)) {
#pragma GCC diagnostic pop
            if (nh->nlmsg_type == NLMSG_DONE || nh->nlmsg_type == NLMSG_ERROR) {
                done = true;
                break;
            }
            if (nh->nlmsg_type != RTM_NEWROUTE) continue;
            auto *rt = static_cast<rtmsg *>(NLMSG_DATA(nh));
            // A destination prefix length of 0 is what makes a route the default one. Non-unicast
            // types, such as blackhole, are dropped.
            if (rt->rtm_family != AF_INET || rt->rtm_dst_len != 0 || rt->rtm_table != RT_TABLE_MAIN ||
                rt->rtm_type != RTN_UNICAST)
                continue;
            int alen = static_cast<int>(RTM_PAYLOAD(nh));
            // RTA_NEXT lowers alen as it steps, so RTA_OK stops at the end of the message. With
            // several default routes the first one listed wins, because index is written only
            // while it is 0.
            for (auto *a = RTM_RTA(rt); RTA_OK(a, alen); a = RTA_NEXT(a, alen))
                if (a->rta_type == RTA_OIF && index == 0) std::memcpy(&index, RTA_DATA(a), sizeof index);
        }
    }
    ::close(fd);
    return index;
}

class NetlinkSource : public NetSource {
public:
    bool snapshot(NetSnapshot &out) override {
        out = NetSnapshot();
        ifaddrs *list = nullptr;
        if (::getifaddrs(&list) != 0) return false;
        // getifaddrs() can list an interface once per address, so entries are merged by name: a
        // packet entry and two IPv4 entries for eth0 become one NetInterface with two addresses.
        for (ifaddrs *i = list; i; i = i->ifa_next) {
            if (!i->ifa_name) continue;
            NetInterface *found = nullptr;
            for (auto &n : out.interfaces)
                if (n.name == i->ifa_name) found = &n;
            if (!found) {
                out.interfaces.push_back({i->ifa_name, (i->ifa_flags & IFF_UP) != 0, (i->ifa_flags & IFF_LOOPBACK) != 0, {}});
                found = &out.interfaces.back();
            }
            if (i->ifa_addr && i->ifa_addr->sa_family == AF_INET) {
                char text[INET_ADDRSTRLEN] = {0};
                ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in *>(i->ifa_addr)->sin_addr, text, sizeof text);
                found->ipv4.push_back(text);
            }
        }
        ::freeifaddrs(list);
        // Having no default route is a valid result: the name stays empty and the snapshot still
        // succeeds.
        if (unsigned index = defaultRouteIndex()) {
            char name[IF_NAMESIZE] = {0};
            if (::if_indextoname(index, name)) out.defaultRouteInterface = name;
        }
        return true;
    }
    int openChangeDescriptor() override {
        int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
        if (fd < 0) return -1;
        sockaddr_nl sa{};
        sa.nl_family = AF_NETLINK;
        sa.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV4_ROUTE;
        if (::bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    }
    void drainChanges(int fd) override {
        char buf[8192];
        // One wake-up can stand for many queued messages. Their content is dropped because
        // changed() takes a whole new snapshot, and MSG_DONTWAIT ends the loop once the queue is
        // empty.
        while (::recv(fd, buf, sizeof buf, MSG_DONTWAIT) > 0) {
        }
    }
    void closeChangeDescriptor(int fd) override {
        if (fd >= 0) ::close(fd);
    }
};

std::mutex g_sourceLock;
std::shared_ptr<NetSource> g_source;

} // namespace

std::shared_ptr<NetSource> netlinkNetSource() { return std::make_shared<NetlinkSource>(); }

void setNetSource(std::shared_ptr<NetSource> source) {
    std::lock_guard<std::mutex> lock(g_sourceLock);
    g_source = std::move(source);
}

// The netlink source is created on first use and then shared. Handles keep the source they got at
// creation, so a later setNetSource() does not reach them.
std::shared_ptr<NetSource> currentNetSource() {
    std::lock_guard<std::mutex> lock(g_sourceLock);
    if (!g_source) g_source = netlinkNetSource();
    return g_source;
}

std::vector<std::string> cellularInterfacePrefixes() {
    Value v = UserDefaults::standard().objectForKey("reachability.cellular_prefixes");
    const std::string text = v.isString() ? v.stringValue() : "wwan,rmnet";
    std::vector<std::string> out;
    size_t start = 0;
    // Empty pieces are skipped and spaces are kept. In "wwan,,rmnet" the pieces start at 0, 5 and
    // 6; the second has its comma at 5 and adds nothing, and the last ends at 11, so start becomes
    // 12 and the loop ends. An empty text gives an empty list.
    while (start <= text.size()) {
        size_t comma = text.find(',', start);
        if (comma == std::string::npos) comma = text.size();
        if (comma > start) out.push_back(text.substr(start, comma - start));
        start = comma + 1;
    }
    return out;
}

std::string wifiInterfaceName(const NetSnapshot &snapshot) {
    Value v = UserDefaults::standard().objectForKey("reachability.wifi_interface");
    if (v.isString() && !v.stringValue().empty()) return v.stringValue();
    return snapshot.defaultRouteInterface;
}

ReachabilityTarget reachabilityTargetOf(const sockaddr_in &address) {
    const uint32_t a = ntohl(address.sin_addr.s_addr);
    if (a == 0) return ReachabilityTarget::Internet;
    if ((a & 0xFFFF0000u) == 0xA9FE0000u) return ReachabilityTarget::LinkLocal;
    if ((a & 0xFF000000u) == 0x7F000000u) return ReachabilityTarget::Loopback;
    return ReachabilityTarget::Other;
}

uint32_t reachabilityFlagsFor(const NetSnapshot &s, ReachabilityTarget target,
                              const std::vector<std::string> &cellularPrefixes) {
    switch (target) {
    case ReachabilityTarget::Loopback:
        return kReachabilityReachable | kReachabilityIsLocalAddress | kReachabilityIsDirect;
    case ReachabilityTarget::LinkLocal:
        for (const NetInterface &i : s.interfaces)
            if (i.up && !i.loopback && !i.ipv4.empty()) return kReachabilityReachable | kReachabilityIsDirect;
        return 0;
    case ReachabilityTarget::Internet:
    case ReachabilityTarget::Other:
        if (s.defaultRouteInterface.empty()) return 0;
        for (const NetInterface &i : s.interfaces) {
            if (i.name != s.defaultRouteInterface || !i.up || i.loopback) continue;
            uint32_t flags = kReachabilityReachable;
            // An empty prefix would match every name, so it is passed over. With rmnet0 as the
            // default route and the prefix rmnet, the result is 0x2 | 0x40000 = 0x40002.
            for (const std::string &p : cellularPrefixes)
                if (!p.empty() && i.name.compare(0, p.size(), p) == 0) flags |= kReachabilityIsWWAN;
            return flags;
        }
        return 0;
    }
    return 0;
}

std::shared_ptr<NetworkReachability> NetworkReachability::createWithAddress(const sockaddr_in &address) {
    if (address.sin_family != AF_INET) return nullptr;
    std::shared_ptr<NetworkReachability> r(new NetworkReachability(reachabilityTargetOf(address)));
    r->source_ = currentNetSource();
    return r;
}

std::shared_ptr<NetworkReachability> NetworkReachability::createWithName(const std::string &host) {
    if (host.empty()) return nullptr;
    std::shared_ptr<NetworkReachability> r(new NetworkReachability(
        host == "localhost" ? ReachabilityTarget::Loopback : ReachabilityTarget::Other));
    r->source_ = currentNetSource();
    return r;
}

NetworkReachability::~NetworkReachability() {
    // The watch holds a bare this, so it must be gone before the object is. The loop is kept as a
    // plain pointer and has to outlive the schedule.
    if (loop_) unscheduleFromRunLoop(*loop_);
}

bool NetworkReachability::getFlags(uint32_t &flags) const {
    NetSnapshot s;
    if (!source_ || !source_->snapshot(s)) return false;
    flags = reachabilityFlagsFor(s, target_, cellularInterfacePrefixes());
    return true;
}

void NetworkReachability::setCallback(std::function<void(uint32_t)> callback) { callback_ = std::move(callback); }

bool NetworkReachability::scheduleWithRunLoop(RunLoop &loop) {
    // A handle has at most one watch: a second call returns true and stays on the first loop.
    if (watch_ != 0 || !source_) return watch_ != 0;
    fd_ = source_->openChangeDescriptor();
    if (fd_ < 0) return false;
    loop_ = &loop;
    watch_ = loop.watchFd(fd_, kFdRead, [this](unsigned) { changed(); });
    return true;
}

void NetworkReachability::unscheduleFromRunLoop(RunLoop &loop) {
    if (watch_ == 0 || &loop != loop_) return;
    // The watch is removed before the descriptor is closed, so the loop does not poll a closed
    // number or one the system has reused.
    loop.unwatchFd(watch_);
    watch_ = 0;
    source_->closeChangeDescriptor(fd_);
    fd_ = -1;
    loop_ = nullptr;
}

void NetworkReachability::changed() {
    source_->drainChanges(fd_);
    uint32_t flags = 0;
    // When the snapshot fails, flags stays 0 and the callback is told the target is unreachable.
    getFlags(flags);
    if (callback_) callback_(flags);
}

} // namespace platform
