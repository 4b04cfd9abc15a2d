// What the transfer screens' tests share: the application launched against
// the demo service (test_support/app_launch.h), the LAN search pointed at a
// /29 loopback subnet of the process's own (the engine's local-address
// seam), PC hosts of tools/demo_catalogue/pc_host.py on addresses of it, and
// small helpers to find the share tab's pages and views.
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

#include "app/shell/AppViewController.h"
#include "app/shell/UILayer.h"
#include "app/transfer/ShareFileListViewController.h"
#include "app/transfer/ShareViewController.h"
#include "download_engine/http_server/lan_search.h"
#include "platform/net/http_request.h"
#include "platform/ui/label.h"
#include "platform/ui/navigation_controller.h"
#include "test_support/app_launch.h"
#include "test_support/loopback_subnet.h"

namespace share_test {

// ---- the subnet the search scans: 127.<b>.<c>.0/29 of this process ----
// <c> from 10 to 199 (the script runner's subnets take 200 to 249, the
// logic tests' 0) and <b> held for the process's life (loopback_subnet.h),
// so that processes side by side never search or serve each other's hosts.

inline uint32_t subnet() {
    static const uint32_t s = [] {
        const uint32_t c = 10 + static_cast<uint32_t>(getpid() / 200) % 190;
        const uint32_t b = loopback_subnet::reserve(loopback_subnet::first_choice(), c);
        // (Every byte held by another run: 30, a byte no run holds.)
        return (127u << 24) | ((b != 0 ? b : 30) << 16) | (c << 8);
    }();
    return s;
}
inline std::string at(int host) {
    const uint32_t a = subnet() + static_cast<uint32_t>(host);
    return std::to_string(a >> 24) + "." + std::to_string((a >> 16) & 255) + "." + std::to_string((a >> 8) & 255) +
           "." + std::to_string(a & 255);
}
inline void subnetSource(uint32_t *address, uint32_t *netmask) {
    *address = htonl(subnet() + 1);
    *netmask = htonl(0xfffffff8u);
}

inline std::string replyOf(const std::string &name, const std::string &ip, int files, bool password) {
    return "x&" + name + ";file_num=" + std::to_string(files) + ";peer_id=PC" + std::to_string(files) + ";ip=" + ip +
           ";tcp_port=1562;udp_port=1563;peer_capability=3;password=" + (password ? "1" : "0");
}

// A PC host on address:1562 sharing the demo media under a reply line ("-":
// one naming name, the file count and whether a password is asked) and a
// password (empty: none); its log has one line per request.
class PcHost {
public:
    PcHost(const std::string &address, const std::string &reply, const std::string &password, const std::string &dir,
           const std::string &name = "PC")
        : address_(address) {
        std::filesystem::create_directories(dir);
        log_ = dir + "/pc_" + address + ".log";
        const std::string script = std::string(LUMO_SOURCE_DIR) + "/tools/demo_catalogue/pc_host.py";
        pid_ = fork();
        if (pid_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            const int fd = open(log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(fd, 1);
            execl("/usr/bin/python3", "/usr/bin/python3", script.c_str(), address.c_str(), reply.c_str(), password.c_str(), "-",
                  "--name", name.c_str(), "--media", LUMO_DEMO_MEDIA_DIR, static_cast<char *>(nullptr));
            _exit(127);
        }
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < until && log().find("ready") == std::string::npos) usleep(20000);
        ready_ = log().find("ready") != std::string::npos;
    }
    ~PcHost() { stop(); }
    void stop() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }
    bool ready() const { return ready_; }
    const std::string &address() const { return address_; }
    std::string log() const {
        std::ifstream in(log_);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // A control knob of the host ("/_ctl/status", "/_ctl/delay",
    // "/_ctl/rate") set to a value: true when the host took it.
    bool knob(const std::string &path, const std::string &value) const {
        auto request = platform::HttpRequest::make("http://" + address_ + ":1562" + path);
        request->setTimeout(10);
        request->setMethod("POST");
        request->appendBody(value);
        return request->sendSynchronously() && request->statusCode() == 200;
    }
    // Requests of the path (a prefix) so far.
    int hits(const std::string &pathPrefix) const {
        const std::string all = log(), key = "GET " + pathPrefix;
        int n = 0;
        for (size_t p = all.find(key); p != std::string::npos; p = all.find(key, p + 1)) ++n;
        return n;
    }

private:
    std::string address_, log_;
    pid_t pid_ = -1;
    bool ready_ = false;
};

// ---- the share tab ----

inline std::shared_ptr<ShareViewController> sharePage() {
    auto root = app_test::AppWorld::get().root();
    return root ? root->shareCtrl() : nullptr;
}
inline std::shared_ptr<platform::NavigationController> shareNav() {
    auto page = sharePage();
    return page ? page->navigationController() : nullptr;
}
// The page presented over the root controller (a form sheet), as T.
template <class T> std::shared_ptr<T> presented() {
    auto root = app_test::AppWorld::get().root();
    return root ? std::dynamic_pointer_cast<T>(root->presentedViewController()) : nullptr;
}
inline std::string labelText(const platform::ViewPtr &v) {
    auto l = std::dynamic_pointer_cast<platform::Label>(v);
    return l ? l->text() : std::string("<no label>");
}
// The grid cell of an index of a page's grid (nil when not on screen).
inline platform::ViewPtr cellAt(CVRefreshGridView &grid, int64_t index, int columns = 5) {
    return grid.cellForRow_columns(index / columns, index % columns);
}

} // namespace share_test
