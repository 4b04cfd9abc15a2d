// The fakes of the service's own servers (member and cloud), written in
// Python apart from the task manager's code: a scripted server started per
// test on 127.0.0.1 (test_support/script_server.h), and the golden mode
// that builds bytes from a description.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "test_support/script_server.h"

namespace egm_fake {

inline std::string script_path(const char *name)
{
    return std::string(LUMO_SOURCE_DIR) + "/src/egm/tests/" + name;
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

// A fake started with a script of this folder; its port file holds a JSON
// object (its ports and what else the test needs to know).
class Server : public test_script::ScriptServer {
public:
    bool start(const char *script, const std::string &json) { return ScriptServer::start(script_path(script), json); }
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
