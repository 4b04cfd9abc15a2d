// Plain loopback sockets for the engine's tests, playing the other side of a
// connection: a TCP client, a TCP listener and a UDP socket on 127.0.0.1.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace test_sockets {

// A connected TCP socket to 127.0.0.1:port, or -1.
inline int tcp_connect(uint16_t port)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// A socket bound to 127.0.0.1 on a port the kernel picks, written to *port.
inline int bound_socket(int type, uint16_t *port)
{
    const int fd = socket(AF_INET, type, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr));
    socklen_t len = sizeof(addr);
    getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len);
    *port = ntohs(addr.sin_port);
    return fd;
}

inline int tcp_listener(uint16_t *port)
{
    const int fd = bound_socket(SOCK_STREAM, port);
    listen(fd, 4);
    return fd;
}

inline int udp_socket(uint16_t *port) { return bound_socket(SOCK_DGRAM, port); }

// One datagram to 127.0.0.1:port.
inline void udp_send(int fd, uint16_t port, const std::vector<uint8_t> &bytes)
{
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr *>(&addr), sizeof(addr));
}

// One datagram, or nothing within wait_ms; *from gets the sender's port.
inline std::vector<uint8_t> udp_recv(int fd, int wait_ms = 5000, uint16_t *from = nullptr)
{
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, wait_ms) <= 0)
        return {};
    uint8_t buffer[2048];
    sockaddr_in addr{};
    socklen_t len = sizeof(addr);
    const ssize_t n = recvfrom(fd, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr *>(&addr), &len);
    if (from != nullptr)
        *from = ntohs(addr.sin_port);
    return n > 0 ? std::vector<uint8_t>(buffer, buffer + n) : std::vector<uint8_t>{};
}

// Sends all of bytes (stops at the first failure).
inline void send_all(int fd, const std::vector<uint8_t> &bytes)
{
    size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return;
        sent += static_cast<size_t>(n);
    }
}

// Reads until the peer closes (or resets) the connection or `want` bytes have
// arrived (0: until the close); gives up after 5 s without progress. *closed
// tells which.
inline std::vector<uint8_t> tcp_read(int fd, size_t want, bool *closed)
{
    std::vector<uint8_t> got;
    *closed = false;
    while (want == 0 || got.size() < want) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 5000) <= 0)
            break;
        uint8_t buffer[4096];
        const ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
        if (n <= 0) {
            *closed = true;
            break;
        }
        got.insert(got.end(), buffer, buffer + n);
    }
    return got;
}

}  // namespace test_sockets
