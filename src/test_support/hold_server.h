// The small holding HTTP server of test_support/hold_server.py, run for one
// test on a free port of 127.0.0.1: the lines it printed ("listening",
// "accepted", "<METHOD> <target>", "closed"), and "release" for its held
// answers (targets starting with "/hold").
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "test_support/child_process.h"
#include "test_support/test_nginx.h"

namespace test_hold {

// Runs the server as a child process with one pipe to its standard input and one from its standard
// output. start() forks it and begins a thread that splits the output into lines_, under lock_.
// The query methods take copies through lines(), and waitFor() polls those copies. release()
// writes to the input pipe, so it needs a start() that got as far as the fork.
class HoldServer {
public:
    HoldServer() = default;
    // The reader thread captures this, so the object must stay where it is.
    HoldServer(const HoldServer &) = delete;
    HoldServer &operator=(const HoldServer &) = delete;
    ~HoldServer() { stop(); }

    // Starts the server and waits for its "listening".
    bool start()
    {
        port_ = test_nginx::free_port();
        int to_child[2], from_child[2];
        if (port_ == 0 || pipe2(to_child, O_CLOEXEC) != 0)
            return false;
        if (pipe2(from_child, O_CLOEXEC) != 0) {
            close(to_child[0]);
            close(to_child[1]);
            return false;
        }
        const std::string script = std::string(LUMO_SOURCE_DIR) + "/src/test_support/hold_server.py";
        const std::string port = std::to_string(port_);
        // Read before the fork, because the child compares it with getppid().
        const pid_t parent = getpid();
        pid_ = fork();
        if (pid_ == 0) {
            test_child::end_with_parent(parent);
            // dup2 clears close-on-exec on the copies, so descriptors 0 and 1 survive the exec
            // while the original pipe ends close.
            dup2(to_child[0], 0);
            dup2(from_child[1], 1);
            execl("/usr/bin/python3", "/usr/bin/python3", script.c_str(), port.c_str(), "60", static_cast<char *>(nullptr));
            _exit(127);
        }
        close(to_child[0]);
        // While this process held a write end, the reader would get no end of file and the join in
        // stop() would hang.
        close(from_child[1]);
        // Stored before the fork result is checked, so stop() also closes them after a failed
        // fork.
        in_ = to_child[1];
        out_ = from_child[0];
        if (pid_ < 0)
            return false;
        reader_ = std::thread([this] {
            std::string pending;
            char buf[512];
            for (;;) {
                const ssize_t n = read(out_, buf, sizeof buf);
                if (n <= 0)
                    break;
                pending.append(buf, static_cast<size_t>(n));
                size_t nl;
                // A read may end inside a line: "acce" then "pted\nGET /x\n" gives "accepted" and
                // "GET /x". An unfinished last line is not recorded.
                while ((nl = pending.find('\n')) != std::string::npos) {
                    std::lock_guard<std::mutex> l(lock_);
                    lines_.push_back(pending.substr(0, nl));
                    pending.erase(0, nl + 1);
                }
            }
        });
        return waitFor("listening");
    }

    // Answers every held request, now and later.
    bool release()
    {
        const char cmd[] = "release\n";
        // Sends 8 bytes, without the terminating zero.
        return write(in_, cmd, sizeof cmd - 1) == static_cast<ssize_t>(sizeof cmd - 1);
    }

    // Every line printed so far.
    std::vector<std::string> lines()
    {
        std::lock_guard<std::mutex> l(lock_);
        return lines_;
    }

    // The request lines ("GET /x") so far, in order.
    std::vector<std::string> requests()
    {
        std::vector<std::string> out;
        for (const std::string &line : lines())
            if (line != "listening" && line != "accepted" && line != "closed")
                out.push_back(line);
        return out;
    }

    // Waits (at most 20 s) until `line` was printed `times` times.
    bool waitFor(const std::string &line, size_t times = 1)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        for (;;) {
            // Counts from the first line, so lines printed before the call count too.
            size_t seen = 0;
            for (const std::string &l : lines())
                seen += l == line ? 1 : 0;
            if (seen >= times)
                return true;
            if (std::chrono::steady_clock::now() > until)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    std::string url(const std::string &path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

    void stop()
    {
        // The guard matters: kill() with -1 would signal every process it may.
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
        if (in_ >= 0)
            close(in_);
        in_ = -1;
        // Joined before out_ is closed, since the thread still reads from that descriptor.
        if (reader_.joinable())
            reader_.join();
        if (out_ >= 0)
            close(out_);
        // With the fields reset, a second call, such as the destructor's, does nothing.
        out_ = -1;
    }

private:
    pid_t pid_ = -1;
    int in_ = -1, out_ = -1;
    uint16_t port_ = 0;
    std::thread reader_;
    std::mutex lock_;
    std::vector<std::string> lines_;
};

}  // namespace test_hold
