// Loopback subnets of a test run's own: 127.<b>.<c>.0/29, where fake hosts
// listen at port 1562 and a LAN search scans. Runs side by side on one
// machine (another checkout's among them) must neither answer each other's
// searches nor take each other's port 1562, so a run holds its subnet: it
// keeps the subnet's own address 127.<b>.<c>.0 (which no host of it takes)
// bound at port 1562 for as long as it runs, and another run passes over a
// byte whose address is held.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

namespace loopback_subnet {

// The first <b> of 40 to 239, from `first` on (wrapping), whose address
// 127.<b>.<c>.0:1562 this process could bind and now holds; 0 when every one
// is held.
inline uint32_t reserve(uint32_t first, uint32_t c) {
    for (uint32_t i = 0; i < 200; ++i) {
        const uint32_t b = 40 + (first - 40 + i) % 200;
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return 0;
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(1562);
        addr.sin_addr.s_addr = htonl((127u << 24) | (b << 16) | (c << 8));
        if (bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0) return b; // fd kept open
        close(fd);
    }
    return 0;
}

// The first choice of <b> for this process, from its id.
inline uint32_t first_choice() { return 40 + static_cast<uint32_t>(getpid()) % 200; }

} // namespace loopback_subnet
