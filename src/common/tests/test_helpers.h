// Small helpers several of the runtime's tests share: files read and written
// whole, bytes shown in hex, values carried in a container's data pointer and
// loopback addresses, and how often a thread woke.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/interface/os_socket.h"

namespace common_test {

// The times the thread (of this process) has given up the processor to wait:
// each sleep that ended, whether by a time-out or by an event, counts one.
inline uint64_t thread_waits(pid_t tid)
{
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/status");
    const std::string key = "voluntary_ctxt_switches:";
    for (std::string line; std::getline(in, line);)
        if (line.rfind(key, 0) == 0)
            return std::stoull(line.substr(key.size()));
    return 0;
}

inline std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write_file(const std::string &path, const std::string &content)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

inline bool exists(const std::string &path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// How often `what` occurs in `text`, overlapping occurrences included.
inline size_t count_of(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// Lower-case hex of the bytes.
inline std::string to_hex(const uint8_t *data, size_t len)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < len; ++i) {
        out += digits[data[i] >> 4];
        out += digits[data[i] & 15];
    }
    return out;
}

inline std::vector<uint8_t> bytes_of(const std::string &s) { return {s.begin(), s.end()}; }

// A number stored as a list's or queue's data pointer, and back.
inline void *tag(intptr_t v) { return reinterpret_cast<void *>(v); }
inline intptr_t untag(const void *p) { return reinterpret_cast<intptr_t>(p); }

// 127.0.0.1 at this port (host order).
inline MW_SOCKADDR loopback(uint16_t port)
{
    MW_SOCKADDR a{};
    a.sin_family = MW_AF_INET;
    a.sin_port = htons(port);
    a.sin_addr = htonl(INADDR_LOOPBACK);
    return a;
}

}  // namespace common_test
