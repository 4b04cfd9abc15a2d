// A scripted fake of one of the service's own servers, written in Python
// apart from the code it serves: started as `script serve PORTFILE SCRIPT
// LOG` on 127.0.0.1, it reads its answers from the JSON object SCRIPT,
// writes what the test needs to know (its port or ports) to PORTFILE once it
// listens, and logs every request it answers to LOG as one JSON line.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "test_support/child_process.h"

namespace test_script {

class ScriptServer {
public:
    ScriptServer() = default;
    ScriptServer(const ScriptServer &) = delete;
    ScriptServer &operator=(const ScriptServer &) = delete;
    ~ScriptServer()
    {
        stop();
        std::error_code ec;
        if (!dir_.empty())
            std::filesystem::remove_all(dir_, ec);
    }

    // Starts the script with its answers and waits for its port file; false
    // when it did not start or ended first, with why() saying which.
    bool start(const std::string &script, const std::string &json)
    {
        why_.clear();
        char tmpl[] = "/tmp/script_server_XXXXXX";
        if (mkdtemp(tmpl) == nullptr)
            return fail("no temporary folder: " + std::string(std::strerror(errno)));
        dir_ = tmpl;
        std::ofstream(dir_ + "/script.json") << json;
        // Everything the child needs is made before the fork: the child of a
        // process with threads may only make async-signal-safe calls until
        // exec, and an allocation there can wait forever on a lock another
        // thread held at the fork.
        const std::string port = dir_ + "/port", answers = dir_ + "/script.json", log = dir_ + "/log";
        const std::string output = dir_ + "/output";
        const int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (out < 0)
            return fail("cannot open " + output + ": " + std::strerror(errno));
        const pid_t parent = getpid();
        const auto began = std::chrono::steady_clock::now();
        pid_ = fork();
        if (pid_ == 0) {
            test_child::end_with_parent(parent);
            dup2(out, STDOUT_FILENO);
            dup2(out, STDERR_FILENO);
            // The path is its name too: a python3 named without a folder looks
            // for its own folder along PATH and, with a pyenv or venv python3
            // first there, takes that one's modules and misses the system's
            // (cryptography, which the hub and cloud fakes import).
            // faulthandler: a script that is late is sent SIGABRT and tells
            // where it was.
            execl("/usr/bin/python3", "/usr/bin/python3", "-X", "faulthandler", script.c_str(), "serve",
                  port.c_str(), answers.c_str(), log.c_str(), static_cast<char *>(nullptr));
            _exit(127);
        }
        close(out);
        if (pid_ < 0)
            return fail("fork failed: " + std::string(std::strerror(errno)));
        const auto since = [&] {
            return std::to_string(std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count())
                .substr(0, 5) + " s";
        };
        while (true) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return fail("the script " + script + " ended after " + since() + " (" + ended(status) +
                            ") without writing its port file; its output:\n" + read(output));
            }
            // The script writes the file elsewhere and renames it: what is
            // there is whole.
            info_ = read(port);
            if (!info_.empty())
                return true;
            if (std::chrono::steady_clock::now() - began > kStartBound)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        const std::string state = process_state(pid_);
        kill(pid_, SIGABRT);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return fail("the script " + script + " wrote no port file in " + since() + "; it was still running (" +
                    state + ") and was stopped (" + ended(status) + "); its output:\n" + read(output));
    }

    // Why the last start failed.
    const std::string &why() const { return why_; }

    // Ends the server; what it logged stays readable until the destructor.
    void stop()
    {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }

    // The port file's text.
    const std::string &info() const { return info_; }

    // The requests received, one JSON line each.
    std::vector<std::string> requests() const
    {
        std::vector<std::string> lines;
        std::ifstream in(dir_ + "/log");
        std::string line;
        while (std::getline(in, line))
            lines.push_back(line);
        return lines;
    }

    // Waits (at most 10 s) until the server received n requests.
    bool wait_requests(size_t n) const
    {
        for (int i = 0; i < 1000; ++i) {
            if (requests().size() >= n)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

private:
    // A python3 starts in well under a second, but beside a whole parallel
    // test run on every core a process can wait seconds for a core and for
    // the disk; the bound only ends a script that hangs.
    static constexpr std::chrono::seconds kStartBound{60};

    bool fail(std::string why)
    {
        why_ = std::move(why);
        return false;
    }

    static std::string read(const std::string &path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    static std::string ended(int status)
    {
        if (WIFEXITED(status))
            return "exit status " + std::to_string(WEXITSTATUS(status));
        if (WIFSIGNALED(status))
            return "signal " + std::to_string(WTERMSIG(status));
        return "status " + std::to_string(status);
    }

    // What the process was running (the test program itself: it had not
    // reached exec) and its state letter.
    static std::string process_state(pid_t pid)
    {
        std::error_code ec;
        const auto exe = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
        const std::string stat = read("/proc/" + std::to_string(pid) + "/stat");
        const size_t paren = stat.rfind(')');
        const std::string letter = paren != std::string::npos && paren + 2 < stat.size() ? stat.substr(paren + 2, 1) : "?";
        return "pid " + std::to_string(pid) + ", running " + (ec ? "?" : exe.string()) + ", state " + letter;
    }

    std::string why_;
    std::string dir_;
    std::string info_;
    pid_t pid_ = -1;
};

}  // namespace test_script
