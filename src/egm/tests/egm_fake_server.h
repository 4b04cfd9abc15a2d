// The fakes of the service's own servers (member and cloud), written in
// Python apart from the task manager's code: a scripted server started per
// test on 127.0.0.1, its log of the requests it received, and the golden
// mode that builds bytes from a description.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace egm_fake {

inline std::string script_path(const char *name)
{
    return std::string(LUMO_SOURCE_DIR) + "/src/egm/tests/" + name;
}

inline std::string read_all(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs `script golden` with the JSON on standard input; its output lines.
inline std::vector<std::string> golden(const char *script, const std::string &json)
{
    char tmpl[] = "/tmp/egm_golden_XXXXXX";
    const int fd = mkstemp(tmpl);
    if (fd < 0)
        return {};
    close(fd);
    std::ofstream(tmpl) << json;
    const std::string cmd = "/usr/bin/python3 " + script_path(script) + " golden < " + tmpl;
    std::vector<std::string> lines;
    if (FILE *p = popen(cmd.c_str(), "r")) {
        std::string line;
        int c;
        while ((c = fgetc(p)) != EOF) {
            if (c == '\n') {
                lines.push_back(line);
                line.clear();
            } else {
                line += static_cast<char>(c);
            }
        }
        pclose(p);
    }
    std::remove(tmpl);
    return lines;
}

// A fake started with a script; it writes a JSON object (its ports and
// what else the test needs to know) to its port file once it listens.
class Server {
public:
    bool start(const char *script, const std::string &json)
    {
        char tmpl[] = "/tmp/egm_fake_XXXXXX";
        if (mkdtemp(tmpl) == nullptr)
            return false;
        dir_ = tmpl;
        std::ofstream(dir_ + "/script.json") << json;
        const std::string path = script_path(script);
        pid_ = fork();
        if (pid_ == 0) {
            execl("/usr/bin/python3", "python3", path.c_str(), "serve", (dir_ + "/port").c_str(),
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
            info_ = read_all(dir_ + "/port");
            if (!info_.empty())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    void stop()
    {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }
    ~Server()
    {
        stop();
        std::error_code ec;
        if (!dir_.empty())
            std::filesystem::remove_all(dir_, ec);
    }
    // The port file's JSON.
    const std::string &info() const { return info_; }
    std::vector<std::string> requests() const
    {
        std::vector<std::string> lines;
        std::ifstream in(dir_ + "/log");
        std::string line;
        while (std::getline(in, line))
            lines.push_back(line);
        return lines;
    }

private:
    std::string dir_;
    std::string info_;
    pid_t pid_ = -1;
};

// A field of a JSON line, as text: "name": value (a string without its
// quotes). Enough for the flat values the fakes log.
inline std::string field(const std::string &line, const std::string &name)
{
    const std::string key = "\"" + name + "\": ";
    const size_t at = line.find(key);
    if (at == std::string::npos)
        return "";
    const size_t start = at + key.size();
    if (line[start] == '"') {
        std::string out;
        for (size_t i = start + 1; i < line.size() && line[i] != '"'; ++i) {
            if (line[i] == '\\' && i + 1 < line.size())
                ++i;
            out += line[i];
        }
        return out;
    }
    if (line[start] == '[') {
        return line.substr(start, line.find(']', start) - start + 1);
    }
    return line.substr(start, line.find_first_of(",}", start) - start);
}

// The numbers of a JSON list of numbers ("[1, 2]").
inline std::vector<long long> numbers(const std::string &list)
{
    std::vector<long long> out;
    const char *p = list.c_str();
    while (*p != '\0') {
        if ((*p >= '0' && *p <= '9') || *p == '-') {
            char *end = nullptr;
            out.push_back(std::strtoll(p, &end, 10));
            p = end;
        } else {
            ++p;
        }
    }
    return out;
}

}  // namespace egm_fake
