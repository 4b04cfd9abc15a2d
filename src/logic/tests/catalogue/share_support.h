// What the share tests share: the loopback subnet the LAN search scans (a
// small one of each test's own, handed to the engine's search through its
// local-address seam) and the fake PC of tools/demo_catalogue/pc_host.py, which
// listens on an address of it at port 1562, answers the search's
// server-information request with its reply line and serves its own file
// list, posters and files behind basic authentication.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "logic/tests/catalogue/launch_support.h"
#include "platform/net/http_request.h"
#include "test_support/loopback_subnet.h"

namespace catalogue_test {

// ---- the subnet the search scans ----

inline uint32_t g_subnet = 0; // host order, a /29

// Subnet n of this process (127.<b>.<n>.0/29, host order), n from 1 to 255:
// the process holds its byte <b> for all of them through the address
// 127.<b>.0.0, of no subnet of its own (test_support/loopback_subnet.h).
inline uint32_t testSubnet(int n) {
    static const uint32_t b = loopback_subnet::reserve(loopback_subnet::first_choice(), 0);
    return (127u << 24) | (b << 16) | (static_cast<uint32_t>(n) << 8);
}

inline void subnetSource(uint32_t *address, uint32_t *netmask) {
    *address = htonl(g_subnet + 1);
    *netmask = htonl(0xfffffff8u);
}

inline std::string at(uint32_t subnet, int host) {
    const uint32_t a = subnet + static_cast<uint32_t>(host);
    return std::to_string(a >> 24) + "." + std::to_string((a >> 16) & 255) + "." + std::to_string((a >> 8) & 255) +
           "." + std::to_string(a & 255);
}

inline std::string replyOf(const std::string &name, const std::string &peer, const std::string &ip, int password,
                           int tcpPort = 1562) {
    return "x&" + name + ";file_num=2;peer_id=" + peer + ";ip=" + ip + ";tcp_port=" + std::to_string(tcpPort) +
           ";udp_port=1563;peer_capability=3;password=" + std::to_string(password);
}

// ---- a fake PC ----

class FakePc {
public:
    FakePc(const std::string &address, const std::string &reply, const std::string &password,
           const std::string &fileList)
        : m_address(address) {
        const std::string dir = world().root + "/pc_" + address;
        std::filesystem::create_directories(dir);
        const std::string list = dir + "/filelist.xml";
        std::ofstream(list) << fileList;
        m_log = dir + "/log";
        const std::string script = std::string(LUMO_SOURCE_DIR) + "/tools/demo_catalogue/pc_host.py";
        m_pid = fork();
        if (m_pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM); // a test that dies takes its PC along
            const int fd = open(m_log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(fd, 1);
            execl("/usr/bin/python3", "/usr/bin/python3", script.c_str(), address.c_str(), reply.c_str(), password.c_str(),
                  list.c_str(), static_cast<char *>(nullptr));
            _exit(127);
        }
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < until && log().find("ready") == std::string::npos)
            usleep(20000);
        m_ready = log().find("ready") != std::string::npos;
    }
    ~FakePc() {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
    }
    bool ready() const { return m_ready; }
    std::string log() const {
        std::ifstream in(m_log);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    int hits(const std::string &path) const {
        const std::string all = log();
        int n = 0;
        for (size_t p = all.find("GET " + path + " "); p != std::string::npos; p = all.find("GET " + path + " ", p + 1))
            ++n;
        return n;
    }
    bool control(const std::string &what, const std::string &body) const {
        auto request = platform::HttpRequest::make("http://" + m_address + ":1562/_ctl/" + what);
        request->setTimeout(10);
        request->setMethod("POST");
        request->appendBody(body);
        return request->sendSynchronously() && request->statusCode() == 200;
    }

private:
    std::string m_address, m_log;
    pid_t m_pid = -1;
    bool m_ready = false;
};

} // namespace catalogue_test
