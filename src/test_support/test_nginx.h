// nginx on loopback for the tests of every subsystem: a temporary folder holding the
// served files, the configuration and nginx's own files, started in the
// foreground and stopped (folder removed) at the end.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "test_support/child_process.h"

namespace test_nginx {

// The lines of a log nginx writes. nginx writes a request's line once the
// answer has gone out, so a client that holds the whole answer can be ahead of
// the log: this waits (at most 10 s) until `ready` holds for the lines read,
// and answers the last lines read either way.
inline std::vector<std::string> log_lines(const std::string &path,
                                          const std::function<bool(const std::vector<std::string> &)> &ready)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        std::vector<std::string> lines;
        std::ifstream in(path);
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        if (ready(lines) || std::chrono::steady_clock::now() >= deadline)
            return lines;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// The lines of a log once it holds at least `count` of them (see above).
inline std::vector<std::string> log_lines(const std::string &path, size_t count)
{
    return log_lines(path, [count](const std::vector<std::string> &lines) { return lines.size() >= count; });
}

// A port nobody uses now, for a test server to listen on, kept for this
// process until it ends: the port stays bound by a socket of this process
// that does not listen, so that no other process's bind can take it between
// this pick and the server's own bind (another test's pick here fails on it
// and tries another port). The socket allows reuse of the address once it is
// bound, which lets a server that binds with SO_REUSEADDR (nginx, vsftpd,
// Python's servers, ours) listen on the port beside it; a connection to the
// port while no server listens is refused, as to a port nobody has.
// It is taken below the kernel's ephemeral range (32768 and up), so that
// outgoing connections of tests running in parallel (whose local ports come
// from that range) cannot take it either. A port is never handed out twice in
// one process: a test often picks several before its server binds any of
// them.
inline uint16_t free_port()
{
    static std::mutex lock;
    static std::set<uint16_t> given;
    std::lock_guard guard(lock);
    std::random_device rd;
    std::mt19937 rng(rd() ^ (static_cast<uint32_t>(getpid()) << 8) ^ static_cast<uint32_t>(given.size() * 7919));
    std::uniform_int_distribution<uint32_t> pick(20000, 32000);
    for (int attempt = 0; attempt < 200; ++attempt) {
        const uint16_t port = static_cast<uint16_t>(pick(rng));
        if (given.count(port) != 0)
            continue;
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return 0;
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Bound without SO_REUSEADDR, so that a port another socket holds in
        // any way is refused here; reuse is allowed only afterwards.
        const int on = 1;
        if (bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0 ||
            setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
            close(fd);
            continue;
        }
        given.insert(port);
        return port; // fd stays open for the life of the process
    }
    return 0;
}

inline bool can_connect(uint16_t port, uint32_t host = INADDR_LOOPBACK)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(host);
    const bool ok = connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) == 0;
    close(fd);
    return ok;
}

// Files named .bin are served as application/octet-stream, everything else
// with that default too.
inline const char *const kBinaryTypes = " types { application/octet-stream bin; }\n"
                                        " default_type application/octet-stream;\n";

class Server {
public:
    ~Server() { stop(); }

    // Makes the folder (readable by nginx's unprivileged workers) and picks
    // the port, so that configuration lines can name it.
    bool prepare(const char *prefix)
    {
        std::string tmpl = (std::filesystem::temp_directory_path() / (std::string(prefix) + "XXXXXX")).string();
        if (mkdtemp(tmpl.data()) == nullptr)
            return false;
        dir_ = tmpl;
        namespace fs = std::filesystem;
        fs::permissions(dir_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
        fs::create_directories(dir_ + "/www");
        port_ = free_port();
        return port_ != 0;
    }

    // A served file (sub-folders are made as needed).
    void put(const std::string &name, const std::string &content) const
    {
        const std::filesystem::path path = dir_ + "/www/" + name;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << content;
    }

    // Writes the configuration and starts nginx listening on each host:
    // `http_lines` at the http level, `server_lines` inside the server.
    bool start(const std::string &server_lines, const std::vector<std::string> &hosts = {"127.0.0.1"},
               const std::string &http_lines = kBinaryTypes)
    {
        std::ofstream conf(dir_ + "/nginx.conf");
        conf << "worker_processes 1;\nerror_log " << dir_ << "/error.log;\npid " << dir_ << "/nginx.pid;\n"
             << "events { worker_connections 64; }\nhttp {\n"
             << " access_log off;\n client_body_temp_path " << dir_ << "/t1;\n proxy_temp_path " << dir_
             << "/t2;\n fastcgi_temp_path " << dir_ << "/t3;\n uwsgi_temp_path " << dir_ << "/t4;\n scgi_temp_path "
             << dir_ << "/t5;\n"
             << http_lines << " server {\n";
        for (const std::string &host : hosts)
            conf << "  listen " << host << ":" << port_ << ";\n";
        conf << "  root " << dir_ << "/www;\n" << server_lines << " }\n}\n";
        conf.close();
        const pid_t parent = getpid();
        pid_ = fork();
        if (pid_ == 0) {
            test_child::end_with_parent(parent);
            // By its path: /usr/sbin is not on a plain user's PATH.
            execl("/usr/sbin/nginx", "nginx", "-p", dir_.c_str(), "-c", (dir_ + "/nginx.conf").c_str(), "-g", "daemon off;",
                   static_cast<char *>(nullptr));
            _exit(127);
        }
        if (pid_ < 0)
            return false;
        // Ready once nginx has written its pid file (after binding its ports)
        // and accepts; a port taken by somebody else makes nginx exit, which
        // must not be mistaken for a started server.
        for (int i = 0; i < 500; ++i) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return false;
            }
            if (std::filesystem::exists(dir_ + "/nginx.pid") && can_connect(port_))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    // Stops nginx and removes its folder.
    void stop()
    {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
        std::error_code ec;
        if (!dir_.empty())
            std::filesystem::remove_all(dir_, ec);
        dir_.clear();
    }

    uint16_t port() const { return port_; }
    // The server's own folder (configuration, logs), for log files a test
    // configures.
    const std::string &dir() const { return dir_; }
    // The served folder, for files too large to pass through put().
    std::string www() const { return dir_ + "/www"; }
    std::string url(const std::string &path, const char *host = "127.0.0.1") const
    {
        return "http://" + std::string(host) + ":" + std::to_string(port_) + path;
    }

private:
    std::string dir_;
    uint16_t port_ = 0;
    pid_t pid_ = -1;
};

} // namespace test_nginx
