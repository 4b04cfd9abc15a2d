// A loopback port where nothing listens, held for as long as the object
// lives. Binding a port and closing it again frees it for any other process
// of the machine: a server of another test can take it, and the connection
// that was meant to be refused reaches that server instead. This keeps a
// socket bound to the port without listening (and without SO_REUSEADDR), so
// every connection to it is refused and no other socket can take it.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <stdexcept>

class ClosedPort {
public:
    ClosedPort()
    {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
            getsockname(fd_, reinterpret_cast<sockaddr *>(&a), &len) != 0) {
            if (fd_ >= 0)
                close(fd_);
            throw std::runtime_error("no loopback port could be held");
        }
        port_ = ntohs(a.sin_port);
    }
    ~ClosedPort() { close(fd_); }
    ClosedPort(const ClosedPort &) = delete;
    ClosedPort &operator=(const ClosedPort &) = delete;

    uint16_t port() const { return port_; }

private:
    int fd_ = -1;
    uint16_t port_ = 0;
};
