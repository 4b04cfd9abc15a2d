// Support for the application-host tests: a scratch folder per test (the
// application's home and the runtime folder of its control socket), and
// child processes run with a bounded wait.
#pragma once
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace apptest {

// Starts a program for a test and collects what it leaves behind: exit status, standard error and
// files. A Child sends its standard error into a pipe, and its wait loop empties that pipe while
// it looks for the exit, so both come back in one Result. A child must be waited for before its
// object goes, since the destructor kills one that was not.
inline std::string readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void writeFile(const std::string &path, const std::string &text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// A scratch folder under /tmp (short enough for a socket path), removed at the end.
class Scratch {
public:
    Scratch() {
        char tmpl[] = "/tmp/lumo-app-XXXXXX";
        const char *d = mkdtemp(tmpl);
        // On failure dir_ stays empty, and the destructor then removes nothing.
        if (d) dir_ = d;
    }
    ~Scratch() {
        if (!dir_.empty()) {
            const std::string cmd = "rm -rf '" + dir_ + "'";
            (void)!std::system(cmd.c_str());
        }
    }
    const std::string &dir() const { return dir_; }
    std::string path(const std::string &name) const { return dir_ + "/" + name; }

private:
    std::string dir_;
};

struct Result {
    int status = -1; // exit status, or -1 when killed or timed out
    bool timedOut = false;
    std::string err;
};

// A child process with its standard error captured.
class Child {
public:
    Child(const std::vector<std::string> &argv, const std::map<std::string, std::string> &env) {
        int pipefd[2];
        // Both ends close at exec, but the copy dup2 puts on descriptor 2 does not inherit the
        // flag, so standard error stays connected.
        if (pipe2(pipefd, O_CLOEXEC) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(pipefd[1], 2);
            int devnull = open("/dev/null", O_RDWR);
            dup2(devnull, 0);
            dup2(devnull, 1);
            for (const auto &[k, v] : env) {
                // An empty value removes the variable: {"DISPLAY", ""} leaves the child without
                // DISPLAY. Variables not named here are inherited.
                if (v.empty()) unsetenv(k.c_str());
                else setenv(k.c_str(), v.c_str(), 1);
            }
            std::vector<char *> args;
            for (const auto &a : argv) args.push_back(const_cast<char *>(a.c_str()));
            args.push_back(nullptr);
            execv(args[0], args.data());
            // Reached only when execv failed; _exit skips the exit handlers and stdio buffers
            // copied from the test process.
            _exit(127);
        }
        close(pipefd[1]);
        errFd_ = pipefd[0];
    }
    ~Child() {
        if (pid_ > 0 && !reaped_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (errFd_ >= 0) close(errFd_);
    }
    // Waits at most limitSeconds; kills the child after that.
    Result wait(double limitSeconds = 60) {
        Result r;
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(limitSeconds);
        int st = 0;
        for (;;) {
            // Emptied before each look at the child, which would otherwise block on a full pipe
            // and never exit.
            drain(0);
            const pid_t w = waitpid(pid_, &st, WNOHANG);
            if (w == pid_) break;
            // Checked after waitpid, so even with a limit of 0 a child that has already ended
            // gives its status.
            if (std::chrono::steady_clock::now() > end) {
                kill(pid_, SIGKILL);
                waitpid(pid_, &st, 0);
                r.timedOut = true;
                break;
            }
            // Waiting up to 20 ms for output is also the loop's pause.
            drain(20);
        }
        // The system may reuse the pid from here on, so the destructor must not signal it.
        reaped_ = true;
        drain(0);
        r.err = err_;
        // An exit with 2 gives 2; death by a signal leaves -1.
        if (!r.timedOut && WIFEXITED(st)) r.status = WEXITSTATUS(st);
        return r;
    }
    pid_t pid() const { return pid_; }

private:
    void drain(int ms) {
        pollfd p{errFd_, POLLIN, 0};
        // Without this check read would block while the child is silent.
        if (poll(&p, 1, ms) <= 0) return;
        char buf[4096];
        const ssize_t n = read(errFd_, buf, sizeof buf);
        if (n > 0) err_.append(buf, static_cast<size_t>(n));
    }
    pid_t pid_ = -1;
    int errFd_ = -1;
    bool reaped_ = false;
    std::string err_;
};

inline Result run(const std::vector<std::string> &argv, const std::map<std::string, std::string> &env,
                  double limitSeconds = 60) {
    Child c(argv, env);
    return c.wait(limitSeconds);
}

// Waits (bounded) until path exists.
inline bool waitForPath(const std::string &path, double limitSeconds = 20) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(limitSeconds);
    struct stat st;
    while (stat(path.c_str(), &st) != 0) {
        // The path is tried before the clock, so an existing one passes even with a limit of 0.
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

} // namespace apptest
