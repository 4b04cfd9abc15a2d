// Real FTP servers for the engine's tests, on 127.0.0.1 and stopped with
// their objects: pyftpdlib (user alice/secret and anonymous) and vsftpd
// (anonymous only).
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "test_support/child_process.h"
#include "test_support/test_nginx.h"

namespace test_ftp {

// A real FTP server: pyftpdlib on 127.0.0.1 serving a folder, with the user
// alice/secret and anonymous access.
class PyFtpServer {
public:
    explicit PyFtpServer(const std::string &dir)
    {
        static const char *script = R"PY(
import logging, sys
from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer
logging.disable(logging.CRITICAL)
a = DummyAuthorizer()
a.add_user('alice', 'secret', sys.argv[1], perm='elr')
a.add_anonymous(sys.argv[1])
FTPHandler.authorizer = a
FTPHandler.auth_failed_timeout = 0
s = FTPServer(('127.0.0.1', 0), FTPHandler)
print('PORT', s.address[1], flush=True)
s.serve_forever(timeout=0.2)
)PY";
        // Close-on-exec: a child another thread forks meanwhile keeps no copy
        // of the write end, so the end of the file means this server ended.
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0)
            return;
        const pid_t parent = getpid();
        pid_ = fork();
        if (pid_ == 0) {
            test_child::end_with_parent(parent);
            dup2(fds[1], 1);
            close(fds[0]);
            // Named by its path (see script_server.h): pyftpdlib is a system module.
            execl("/usr/bin/python3", "/usr/bin/python3", "-c", script, dir.c_str(), static_cast<char *>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        // Waits for the port line or the end of the server, whichever comes
        // first: a server that cannot start ends at once. Starting Python and
        // importing the library takes under a second of processor time but up
        // to 16 s of real time at a load of 100 on eight cores (a 10 s bound
        // failed there), so only a server that neither starts nor ends within
        // two minutes is given up.
        std::string line;
        char c;
        pollfd pfd{fds[0], POLLIN, 0};
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        while (line.find('\n') == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(give_up - std::chrono::steady_clock::now());
            if (left.count() <= 0 || poll(&pfd, 1, static_cast<int>(left.count())) <= 0 || read(fds[0], &c, 1) != 1)
                break;
            line += c;
        }
        close(fds[0]);
        if (line.rfind("PORT ", 0) == 0)
            port_ = static_cast<uint16_t>(std::stoi(line.substr(5)));
    }
    ~PyFtpServer()
    {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    uint16_t port() const { return port_; }

private:
    pid_t pid_ = -1;
    uint16_t port_ = 0;
};

// A real FTP server: Debian's vsftpd on 127.0.0.1, anonymous only, serving a
// folder, started in the foreground with a configuration of its own in a
// temporary folder. It runs as the user that starts it (no chroot, no
// privilege drop), which also works when the tests run as root.
class VsFtpd {
public:
    explicit VsFtpd(const std::string &root)
    {
        static const char *kBinary = "/usr/sbin/vsftpd";
        if (access(kBinary, X_OK) != 0) {
            failure_ = std::string(kBinary) + " is not installed (Debian package vsftpd)";
            return;
        }
        char tmpl[] = "/tmp/ftp_pipe_vsftpd_XXXXXX";
        if (mkdtemp(tmpl) == nullptr) {
            failure_ = "no temporary folder";
            return;
        }
        dir_ = tmpl;
        std::filesystem::create_directories(dir_ + "/empty");
        const uint16_t port = test_nginx::free_port();
        const uint16_t pasv = test_nginx::free_port();
        {
            std::ofstream conf(dir_ + "/vsftpd.conf");
            conf << "listen=YES\nlisten_ipv6=NO\nlisten_address=127.0.0.1\nlisten_port=" << port << "\n"
                 << "anonymous_enable=YES\nlocal_enable=NO\nwrite_enable=NO\nanon_root=" << root << "\n"
                 << "anon_world_readable_only=NO\n"
                 << "pasv_enable=YES\npasv_min_port=" << pasv << "\npasv_max_port=" << pasv + 16 << "\n"
                 << "background=NO\nsecure_chroot_dir=" << dir_ << "/empty\nseccomp_sandbox=NO\n"
                 << "run_as_launching_user=YES\nxferlog_enable=YES\nlog_ftp_protocol=YES\nvsftpd_log_file=" << dir_ << "/vsftpd.log\n";
        }
        // Made before the fork: the child of a threaded process allocates nothing.
        const std::string conf_path = dir_ + "/vsftpd.conf";
        const std::string out_path = dir_ + "/vsftpd.out";
        const pid_t parent = getpid();
        pid_ = fork();
        if (pid_ == 0) {
            // Its own process group: the sessions it forks are stopped with it.
            setpgid(0, 0);
            test_child::end_with_parent(parent);
            // Its sessions would outlive a crashed test: they get no copy of
            // the test's output.
            const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (out >= 0) {
                dup2(out, 1);
                dup2(out, 2);
                close(out);
            }
            execl(kBinary, "vsftpd", conf_path.c_str(), static_cast<char *>(nullptr));
            _exit(127);
        }
        if (pid_ < 0) {
            failure_ = "fork failed";
            return;
        }
        setpgid(pid_, pid_);
        for (int i = 0; i < 500; ++i) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                failure_ = "vsftpd exited at start (status " + std::to_string(status) + ")";
                return;
            }
            if (test_nginx::can_connect(port)) {
                port_ = port;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        failure_ = "vsftpd did not listen within 5 s";
    }
    ~VsFtpd()
    {
        if (pid_ > 0) {
            kill(-pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        std::error_code ec;
        if (!dir_.empty())
            std::filesystem::remove_all(dir_, ec);
    }
    uint16_t port() const { return port_; }
    const std::string &failure() const { return failure_; }
    // The commands and replies it logged, for a failing test's message.
    std::string log() const
    {
        std::ifstream in(dir_ + "/vsftpd.log");
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

private:
    std::string dir_;
    std::string failure_;
    pid_t pid_ = -1;
    uint16_t port_ = 0;
};

}  // namespace test_ftp
