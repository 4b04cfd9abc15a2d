// Tests that run themselves again inside a private network namespace
// (`unshare -n`), where only lo exists and nothing reaches the real network:
// lo is brought up and the multicast range routed over it, so that a real
// multicast group works on loopback.
#pragma once

#include <arpa/inet.h>
#include <net/if.h>
#include <net/route.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace netns_loopback {

// Brings lo up and routes 224.0.0.0/4 over it, inside the namespace this
// process was started in. False when either step is refused.
inline bool setup()
{
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    ifreq ifr{};
    std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
    bool ok = ioctl(fd, SIOCGIFFLAGS, &ifr) == 0;
    ifr.ifr_flags |= IFF_UP;
    ok = ok && ioctl(fd, SIOCSIFFLAGS, &ifr) == 0;
    rtentry route{};
    auto *dst = reinterpret_cast<sockaddr_in *>(&route.rt_dst);
    dst->sin_family = AF_INET;
    dst->sin_addr.s_addr = inet_addr("224.0.0.0");
    auto *mask = reinterpret_cast<sockaddr_in *>(&route.rt_genmask);
    mask->sin_family = AF_INET;
    mask->sin_addr.s_addr = inet_addr("240.0.0.0");
    char dev[] = "lo";
    route.rt_dev = dev;
    route.rt_flags = RTF_UP;
    ok = ok && ioctl(fd, SIOCADDRT, &route) == 0;
    close(fd);
    return ok;
}

}  // namespace netns_loopback
