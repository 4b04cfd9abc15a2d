// The desktop player's end of the proxy HTTP server's upload channel, played
// with raw loopback sockets for the tests of every subsystem: it opens a
// channel with "odv.cmd.js?request=start", reads the commands the device
// sends, and answers the device's range requests with a file's bytes.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <string>

#include "common/common/byte_cursor.h"
#include "download_engine/proxy_http_server/proxy_http_server.h"

namespace proxy_player {

// A blocking client socket on 127.0.0.1 (or on addr) with a 5 s receive limit.
inline int connect_to(uint16_t port, uint32_t addr = htonl(INADDR_LOOPBACK))
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    timeval tv{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = addr;
    if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a)) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

inline bool send_all(int fd, const std::string &data)
{
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

inline bool recv_exact(int fd, std::string *out, size_t n)
{
    out->assign(n, '\0');
    size_t done = 0;
    while (done < n) {
        const ssize_t r = recv(fd, out->data() + done, n - done, 0);
        if (r <= 0)
            return false;
        done += static_cast<size_t>(r);
    }
    return true;
}

// Everything the peer sends until it closes (or 5 s of silence).
inline std::string recv_all(int fd)
{
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = recv(fd, buf, sizeof buf, 0)) > 0)
        out.append(buf, static_cast<size_t>(n));
    return out;
}

inline std::string command(uint8_t type, uint32_t session, uint32_t key, const std::string &body)
{
    std::string out(PROXY_CMD_HEAD_LEN, '\0');
    proxy_cmd_encode_head(out.data(), type, session, key, static_cast<uint32_t>(body.size()));
    return out + body;
}

inline std::string le64(uint64_t v)
{
    std::string out(8, '\0');
    char *pos = out.data();
    int32_t remaining = 8;
    mw_set_int64_to_lt(&pos, &remaining, static_cast<int64_t>(v));
    return out;
}

inline std::string le32(uint32_t v)
{
    std::string out(4, '\0');
    char *pos = out.data();
    int32_t remaining = 4;
    mw_set_int32_to_lt(&pos, &remaining, static_cast<int32_t>(v));
    return out;
}

inline uint64_t get64(const std::string &s, size_t at)
{
    char *pos = const_cast<char *>(s.data()) + at;
    int32_t remaining = 8;
    uint64_t v = 0;
    mw_get_int64_from_lt(&pos, &remaining, &v);
    return v;
}

inline uint32_t get32(const std::string &s, size_t at)
{
    char *pos = const_cast<char *>(s.data()) + at;
    int32_t remaining = 4;
    uint32_t v = 0;
    mw_get_int32_from_lt(&pos, &remaining, &v);
    return v;
}

// The desktop player's end of an upload channel.
struct Player {
    int fd = -1;
    Player() = default;
    Player(const Player &) = delete;
    Player &operator=(const Player &) = delete;
    ~Player()
    {
        if (fd >= 0)
            close(fd);
    }
    // Opens the channel of `id` (the request's path and further parameters
    // in extra) and reads the server's opening answer.
    bool open(uint16_t port, const std::string &id, const std::string &extra = "",
              const std::string &path = "/odv.cmd.js")
    {
        fd = connect_to(port);
        if (fd < 0 || !send_all(fd, "GET " + path + "?request=start&sessionid=" + id + extra +
                                        " HTTP/1.1\r\nHost: d\r\n\r\n"))
            return false;
        static const std::string opened =
            "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: 0\r\n"
            "Accept-Ranges: bytes\r\nConnection: Keep-Alive\r\n\r\n";
        std::string answer;
        return recv_exact(fd, &answer, opened.size()) && answer == opened;
    }
    // The next command: its head and body.
    bool next(PROXY_CMD_HEAD *head, std::string *body)
    {
        std::string h;
        if (!recv_exact(fd, &h, PROXY_CMD_HEAD_LEN) || proxy_cmd_decode_head(h.data(), PROXY_CMD_HEAD_LEN, head) != 0)
            return false;
        return recv_exact(fd, body, head->body_length);
    }
    // Answers every range request of the device with the bytes of `data`
    // (handshakes and finish commands are read and let be) until the
    // channel closes or `stop` is set. Returns the number of requests served.
    int serve(const std::string &data, const std::atomic<bool> &stop)
    {
        int served = 0;
        while (!stop.load()) {
            pollfd p{fd, POLLIN, 0};
            const int ready = poll(&p, 1, 50);
            if (ready < 0)
                return served;
            if (ready == 0)
                continue;
            PROXY_CMD_HEAD head{};
            std::string body;
            if (!next(&head, &body))
                return served;
            if (head.type != PROXY_CMD_REQUEST || body.size() < 16)
                continue;
            const uint64_t start = get64(body, 0);
            const uint64_t length = get64(body, 8);
            const uint64_t size = data.size();
            if (!send_all(fd, command(PROXY_CMD_REQUEST_ANSWER, head.session, head.server_key,
                                      le32(0) + le64(size) + le64(start) + le64(length))))
                return served;
            ++served;
            if (start >= size)
                continue;
            const uint64_t key = (uint64_t{head.server_key} << 32) | head.session;
            uint64_t at = start;
            const uint64_t end = size - start < length ? size : start + length;
            while (at < end) {
                const uint64_t n = std::min<uint64_t>(end - at, PROXY_MEDIA_BUFFER_SIZE);
                const std::string part = data.substr(static_cast<size_t>(at), static_cast<size_t>(n));
                if (!send_all(fd, command(PROXY_CMD_DATA, head.session, head.server_key,
                                          le64(key) + le64(part.size()) + part)))
                    return served;
                at += n;
            }
        }
        return served;
    }
};

}  // namespace proxy_player
