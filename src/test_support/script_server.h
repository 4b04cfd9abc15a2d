// A scripted fake of one of the service's own servers, written in Python
// apart from the code it serves: started as `script serve PORTFILE SCRIPT
// LOG` on 127.0.0.1, it reads its answers from the JSON object SCRIPT,
// writes what the test needs to know (its port or ports) to PORTFILE once it
// listens, and logs every request it answers to LOG as one JSON line.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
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

    // Starts the script with its answers and waits (at most 10 s) for its
    // port file; false when it did not start or ended first.
    bool start(const std::string &script, const std::string &json)
    {
        char tmpl[] = "/tmp/script_server_XXXXXX";
        if (mkdtemp(tmpl) == nullptr)
            return false;
        dir_ = tmpl;
        std::ofstream(dir_ + "/script.json") << json;
        const pid_t parent = getpid();
        pid_ = fork();
        if (pid_ == 0) {
            test_child::end_with_parent(parent);
            // The path is its name too: a python3 named without a folder looks
            // for its own folder along PATH and, with a pyenv or venv python3
            // first there, takes that one's modules and misses the system's
            // (cryptography, which the hub and cloud fakes import).
            execl("/usr/bin/python3", "/usr/bin/python3", script.c_str(), "serve", (dir_ + "/port").c_str(),
                  (dir_ + "/script.json").c_str(), (dir_ + "/log").c_str(), static_cast<char *>(nullptr));
            _exit(127);
        }
        if (pid_ < 0)
            return false;
        for (int i = 0; i < 1000; ++i) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return false;
            }
            // The script writes the file elsewhere and renames it: what is
            // there is whole.
            std::ifstream in(dir_ + "/port", std::ios::binary);
            info_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            if (!info_.empty())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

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
    std::string dir_;
    std::string info_;
    pid_t pid_ = -1;
};

}  // namespace test_script
