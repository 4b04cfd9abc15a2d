// The headless script runner: runs one script of driver commands against
// the application and the demo catalogue service, for CTest.
//
//   lumo_script_runner LUMO SCRIPT SNAPSHOT_DIR [SECONDS]
//
// It starts the demo service on a port of its own (documents naming
// 127.0.0.1, a report log in the scratch folder, the build's demo media
// when they were made), then `LUMO --headless
// --service http://127.0.0.1:PORT --script SCRIPT --snapshot-dir
// SNAPSHOT_DIR` with LUMO_HOME and XDG_RUNTIME_DIR in a scratch folder,
// kills a launch that runs longer than SECONDS (default 240) and ends with
// lumo's exit status (1 when it had to be killed or the service did not
// start). The scratch
// folder goes afterwards (a failed run's stays when LUMO_SCRIPT_KEEP_FAILED
// is 1, its path printed); the snapshots stay.
//
// The service serves the build's demo media under /media/.
//
// Two kinds of lines are the runner's own (lumo reads them as comments):
//   #knob {"match": ..., ...}   a knob of the demo service, posted before
//                               the launch whose part of the script holds it;
//   #launch again               ends the application's part so far: lumo
//                               runs the lines before it, then starts anew
//                               with the same LUMO_HOME for the lines after.
//   #place SOURCE DEST          copies the file SOURCE ("{{media}}" the demo
//                               media folder, a relative name beside the
//                               script) to DEST under LUMO_HOME before the
//                               first launch (local files for the screens).
//   #expect-report TEXT         after the run, some line of the demo
//                               service's report log must hold TEXT (a
//                               statistics request the application sent);
//                               the run fails otherwise, printing the log.
//   #signal TERM|INT at NAME within SECONDS
//                               once the launch's snapshot NAME has been
//                               written, the runner sends lumo the signal;
//                               lumo must then end as after a quit (exit
//                               status 0) within SECONDS. The launch runs
//                               without the leak checker's end-of-process
//                               scan (seconds of symbolizing the font
//                               library's suppressed allocations, no part of
//                               the application's end).
// A `push FILE` line naming a relative file names it beside the script.
//
// The demo runs with accounts of the run's own (tools/demo_catalogue/
// make_accounts.py, in the scratch folder), and the scratch home's task
// manager names the demo as its member servers (member_config.py, as
// ./run.sh does). In the lines, "{{password:NAME}}" stands for the password
// of the demo account NAME.
// Each part runs as a script file of its own, with the time limit of its own.
//
//   #pc-host PASSWORD           starts the demo's PC host
//                               (tools/demo_catalogue/pc_host.py, sharing
//                               the demo media as "演示用户" with that
//                               password) on an address of a small loopback
//                               subnet of the run's own, and passes
//                               `--lan-subnet` for it to lumo; in the lines,
//                               "{{pc}}" stands for its address and
//                               "{{no-pc}}" for an address of the subnet
//                               where nothing listens.
//
// In an `open-url` line, "{{media}}" stands for the build's demo media
// folder (tools/demo_catalogue/make_media.sh's output), so a script can hand
// over a demo title as a file: `open-url file://{{media}}/titles/1001_1.mp4`.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "test_support/catalogue_fake.h"
#include "test_support/loopback_subnet.h"

namespace fs = std::filesystem;

namespace {

// The line with "{{media}}" replaced by the demo media folder, for an
// `open-url` line; other lines as they stand.
std::string withDemoMedia(std::string line) {
    if (line.rfind("open-url ", 0) != 0) return line;
    static const std::string mark = "{{media}}";
    const std::string folder = LUMO_DEMO_MEDIA_DIR;
    for (size_t at = line.find(mark); at != std::string::npos; at = line.find(mark, at + folder.size()))
        line.replace(at, mark.size(), folder);
    return line;
}

// The PC host of a `#pc-host` line, stopped with the runner.
struct ScriptPcHost {
    pid_t pid = -1;
    std::string subnet, address, absent;
    ~ScriptPcHost() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
    // 127.<b>.<c>.0/29: <c> from the process id, <b> held for the run
    // (loopback_subnet.h), so that runs side by side neither answer each
    // other's searches nor share port 1562.
    bool start(const std::string &password, const fs::path &scratch) {
        const unsigned c = 200 + static_cast<unsigned>(getpid()) % 50;
        const unsigned b = loopback_subnet::reserve(loopback_subnet::first_choice(), c);
        if (b == 0) return false;
        const std::string net = "127." + std::to_string(b) + "." + std::to_string(c) + ".";
        subnet = net + "0/29";
        address = net + "2";
        absent = net + "3";
        const std::string log = (scratch / "pc_host.log").string();
        pid = fork();
        if (pid == 0) {
            const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(fd, 1);
            dup2(fd, 2);
            const std::string script = std::string(LUMO_SOURCE_DIR) + "/tools/demo_catalogue/pc_host.py";
            execl("/usr/bin/python3", "/usr/bin/python3", script.c_str(), address.c_str(), "-", password.c_str(), "-", "--name",
                  "演示用户", "--media", LUMO_DEMO_MEDIA_DIR, static_cast<char *>(nullptr));
            _exit(127);
        }
        for (int i = 0; i < 400; ++i) {
            std::ifstream in(log);
            std::string first;
            if (std::getline(in, first) && first == "ready") return true;
            if (waitpid(pid, nullptr, WNOHANG) == pid) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    std::string substitute(std::string line) const {
        for (const auto &[mark, value] : {std::pair<std::string, std::string>{"{{pc}}", address}, {"{{no-pc}}", absent}})
            for (size_t at = line.find(mark); at != std::string::npos; at = line.find(mark, at + value.size()))
                line.replace(at, mark.size(), value);
        return line;
    }
};

// Runs one of the demo's helper scripts with /usr/bin/python3; true when it
// ended with status 0 within 30 s.
bool runDemoTool(const std::string &name, const std::vector<std::string> &args) {
    const std::string tool = std::string(LUMO_SOURCE_DIR) + "/tools/demo_catalogue/" + name;
    std::vector<const char *> argv = {"/usr/bin/python3", tool.c_str()};
    for (const std::string &a : args) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        execv("/usr/bin/python3", const_cast<char *const *>(argv.data()));
        _exit(127);
    }
    if (pid < 0) return false;
    for (int i = 0; i < 600; ++i) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) && WEXITSTATUS(status) == 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return false;
}

// The line with every "{{password:NAME}}" replaced by the password of the
// demo account NAME (an unknown name stays as it is).
std::string withPasswords(std::string line, const Json::Value &accounts) {
    static const std::string mark = "{{password:";
    for (size_t at = line.find(mark); at != std::string::npos;) {
        const size_t end = line.find("}}", at);
        if (end == std::string::npos) break;
        const std::string name = line.substr(at + mark.size(), end - at - mark.size());
        std::string password;
        for (const Json::Value &a : accounts["accounts"])
            if (a["name"].isString() && a["name"].asString() == name && a["password"].isString())
                password = a["password"].asString();
        if (password.empty()) {
            at = line.find(mark, end);
            continue;
        }
        line.replace(at, end + 2 - at, password);
        at = line.find(mark, at + password.size());
    }
    return line;
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 4 || argc > 5) {
        std::fprintf(stderr, "usage: %s LUMO SCRIPT SNAPSHOT_DIR [SECONDS]\n", argv[0]);
        return 2;
    }
    const std::string lumo = argv[1], script = argv[2], shots = argv[3];
    const int limit = argc == 5 ? std::atoi(argv[4]) : 240;
    std::string pattern = (fs::temp_directory_path() / "lumo_script_XXXXXX").string();
    if (!mkdtemp(pattern.data())) {
        std::perror("lumo_script_runner: mkdtemp");
        return 1;
    }
    const fs::path scratch = pattern;
    std::error_code ec;
    fs::create_directories(scratch / "home", ec);
    fs::create_directories(shots, ec);
    mkdir((scratch / "run").c_str(), 0700);

    catalogue_test::CatalogueFake service;
    std::vector<std::string> serviceArgs = {"--report-log", (scratch / "reports.log").string()};
    // The demo's media and pictures (channel icons, titles) when the build made them.
    if (fs::exists(fs::path(LUMO_DEMO_MEDIA_DIR) / ".stamp")) {
        serviceArgs.push_back("--media");
        serviceArgs.push_back(LUMO_DEMO_MEDIA_DIR);
    }
    // The run's own demo accounts.
    const std::string accountsFile = (scratch / "accounts.json").string();
    Json::Value accounts;
    {
        std::string errors;
        std::ifstream in;
        if (runDemoTool("make_accounts.py", {accountsFile})) in.open(accountsFile);
        if (!in || !Json::parseFromStream(Json::CharReaderBuilder(), in, &accounts, &errors)) {
            std::fprintf(stderr, "lumo_script_runner: the demo's accounts file was not made\n");
            fs::remove_all(scratch, ec);
            return 1;
        }
    }
    serviceArgs.push_back("--accounts");
    serviceArgs.push_back(accountsFile);
    if (!service.start("", serviceArgs)) {
        std::fprintf(stderr, "lumo_script_runner: the demo catalogue service did not start\n");
        fs::remove_all(scratch, ec);
        return 1;
    }
    std::fprintf(stderr, "lumo_script_runner: demo service on 127.0.0.1:%d, running %s\n", service.port(),
                 script.c_str());
    if (!runDemoTool("member_config.py", {(scratch / "home").string(), std::to_string(service.port())})) {
        std::fprintf(stderr, "lumo_script_runner: the member endpoints could not be written\n");
        service.stop();
        fs::remove_all(scratch, ec);
        return 1;
    }

    // The script's parts, and the knobs each posts before its launch.
    struct Part {
        std::string text;
        std::vector<std::string> knobs;
        int signal = 0;          // sent once the snapshot signalAt is written
        std::string signalAt;
        double signalWithin = 0; // seconds lumo may take to end after it
    };
    std::vector<Part> parts(1);
    ScriptPcHost pcHost;
    std::vector<std::string> places;
    std::vector<std::string> expectedReports;
    {
        std::ifstream in(script);
        if (!in) {
            std::fprintf(stderr, "lumo_script_runner: cannot read %s\n", script.c_str());
            service.stop();
            fs::remove_all(scratch, ec);
            return 1;
        }
        std::string line;
        while (std::getline(in, line)) {
            if (line.rfind("#pc-host ", 0) == 0) {
                if (!pcHost.start(line.substr(9), scratch)) {
                    std::fprintf(stderr, "lumo_script_runner: the PC host did not start\n");
                    service.stop();
                    fs::remove_all(scratch, ec);
                    return 1;
                }
                std::fprintf(stderr, "lumo_script_runner: PC host on %s:1562 (subnet %s)\n", pcHost.address.c_str(),
                             pcHost.subnet.c_str());
                continue;
            }
            if (pcHost.pid > 0) line = pcHost.substitute(line);
            if (line.rfind("#expect-report ", 0) == 0) expectedReports.push_back(line.substr(15));
            else if (line.rfind("#place ", 0) == 0) places.push_back(line.substr(7));
            else if (line.rfind("#knob ", 0) == 0) parts.back().knobs.push_back(line.substr(6));
            else if (line.rfind("#signal ", 0) == 0) {
                std::istringstream words(line.substr(8));
                std::string name, at, within;
                Part &part = parts.back();
                words >> name >> at >> part.signalAt >> within >> part.signalWithin;
                part.signal = name == "TERM" ? SIGTERM : name == "INT" ? SIGINT : 0;
                if (!part.signal || at != "at" || within != "within" || part.signalWithin <= 0) {
                    std::fprintf(stderr, "lumo_script_runner: bad signal line: %s\n", line.c_str());
                    service.stop();
                    fs::remove_all(scratch, ec);
                    return 1;
                }
            }
            else if (line == "#launch again") parts.emplace_back();
            else if (line.rfind("push ", 0) == 0 && line.size() > 5 && line[5] != '/')
                // A payload file named beside the script.
                parts.back().text += "push " + (fs::path(script).parent_path() / line.substr(5)).string() + "\n";
            else parts.back().text += withPasswords(withDemoMedia(line), accounts) + "\n";
        }
    }

    // The local files the script asks for, in the scratch home.
    for (const std::string &place : places) {
        const size_t space = place.find(' ');
        std::string source = space == std::string::npos ? place : place.substr(0, space);
        const std::string dest = space == std::string::npos ? std::string() : place.substr(space + 1);
        if (source.rfind("{{media}}", 0) == 0) source = std::string(LUMO_DEMO_MEDIA_DIR) + source.substr(9);
        else if (!source.empty() && source[0] != '/') source = (fs::path(script).parent_path() / source).string();
        const fs::path target = scratch / "home" / dest;
        std::error_code placeError;
        fs::create_directories(target.parent_path(), placeError);
        if (dest.empty() || dest.find("..") != std::string::npos ||
            !fs::copy_file(source, target, fs::copy_options::overwrite_existing, placeError)) {
            std::fprintf(stderr, "lumo_script_runner: cannot place %s\n", place.c_str());
            service.stop();
            fs::remove_all(scratch, ec);
            return 1;
        }
    }

    const std::string serviceArg = "http://127.0.0.1:" + std::to_string(service.port());
    int result = 0;
    for (size_t i = 0; i < parts.size() && result == 0; ++i) {
        for (const std::string &k : parts[i].knobs) {
            Json::Value fields;
            std::istringstream text(k);
            std::string errors;
            if (!Json::parseFromStream(Json::CharReaderBuilder(), text, &fields, &errors) || !fields.isObject() ||
                !fields["match"].isString() || !service.knob(fields["match"].asString(), fields)) {
                std::fprintf(stderr, "lumo_script_runner: bad knob line: %s\n", k.c_str());
                result = 1;
            }
        }
        if (result != 0) break;
        const fs::path partScript = scratch / ("part" + std::to_string(i) + ".script");
        {
            std::ofstream out(partScript);
            out << parts[i].text;
        }
        // A snapshot of that name from an earlier run must not fire the signal.
        const fs::path signalShot = fs::path(shots) / (parts[i].signalAt + ".png");
        if (parts[i].signal) fs::remove(signalShot, ec);
        const pid_t child = fork();
        if (child == 0) {
            setenv("LUMO_HOME", (scratch / "home").c_str(), 1);
            setenv("XDG_RUNTIME_DIR", (scratch / "run").c_str(), 1);
            unsetenv("DISPLAY");
            unsetenv("WAYLAND_DISPLAY");
            // The application loads the GL driver: the test executables'
            // option of gl_driver_options.cpp, before the caller's own (which
            // win).
            const char *asan = std::getenv("ASAN_OPTIONS");
            std::string options = std::string("intercept_tls_get_addr=0") + (asan && *asan ? ":" : "") +
                                  (asan ? asan : "");
            if (parts[i].signal) options += ":detect_leaks=0";
            setenv("ASAN_OPTIONS", options.c_str(), 1);
            std::vector<const char *> args = {lumo.c_str(), "--headless", "--service", serviceArg.c_str(), "--script",
                                              partScript.c_str(), "--snapshot-dir", shots.c_str()};
            if (pcHost.pid > 0) {
                args.push_back("--lan-subnet");
                args.push_back(pcHost.subnet.c_str());
            }
            args.push_back(nullptr);
            execv(lumo.c_str(), const_cast<char *const *>(args.data()));
            std::perror("lumo_script_runner: exec");
            _exit(127);
        }
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(limit);
        int status = 0;
        bool done = false;
        std::optional<std::chrono::steady_clock::time_point> signalled;
        std::chrono::steady_clock::time_point ended;
        while (std::chrono::steady_clock::now() < until) {
            if (waitpid(child, &status, WNOHANG) == child) {
                ended = std::chrono::steady_clock::now();
                done = true;
                break;
            }
            if (parts[i].signal && !signalled && fs::exists(signalShot)) {
                kill(child, parts[i].signal);
                signalled = std::chrono::steady_clock::now();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(parts[i].signal ? 10 : 50));
        }
        if (!done) {
            std::fprintf(stderr, "lumo_script_runner: launch %zu of %s did not end within %d s; killed\n", i + 1,
                         script.c_str(), limit);
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            result = 1;
        } else if (WIFEXITED(status)) {
            result = WEXITSTATUS(status);
        } else {
            std::fprintf(stderr, "lumo_script_runner: lumo ended by signal %d\n", WTERMSIG(status));
            result = 1;
        }
        if (done && result == 0 && parts[i].signal) {
            const char *name = parts[i].signal == SIGTERM ? "SIGTERM" : "SIGINT";
            if (!signalled) {
                std::fprintf(stderr, "lumo_script_runner: launch %zu of %s ended before its snapshot %s was written\n",
                             i + 1, script.c_str(), parts[i].signalAt.c_str());
                result = 1;
            } else {
                const double took = std::chrono::duration<double>(ended - *signalled).count();
                std::fprintf(stderr, "lumo_script_runner: lumo ended %.2f s after %s at %s\n", took, name,
                             parts[i].signalAt.c_str());
                if (took > parts[i].signalWithin) {
                    std::fprintf(stderr, "lumo_script_runner: lumo took %.1f s to end after %s (at most %g s)\n", took,
                                 name, parts[i].signalWithin);
                    result = 1;
                }
            }
        }
    }
    service.stop();
    // The statistics requests the script expects.
    if (result == 0 && !expectedReports.empty()) {
        std::ifstream log(scratch / "reports.log");
        const std::string reports((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
        for (const std::string &want : expectedReports)
            if (reports.find(want) == std::string::npos) {
                std::fprintf(stderr, "lumo_script_runner: no report holds \"%s\"; the report log:\n%s\n", want.c_str(),
                             reports.c_str());
                result = 1;
            }
    }
    // LUMO_SCRIPT_KEEP_FAILED=1 keeps a failed run's scratch folder (the
    // application's home with its log and downloads, the service's report
    // log) for a look afterwards.
    const char *keep = std::getenv("LUMO_SCRIPT_KEEP_FAILED");
    if (result != 0 && keep && *keep && std::string(keep) != "0")
        std::fprintf(stderr, "lumo_script_runner: the failed run's scratch folder is kept: %s\n", scratch.c_str());
    else
        fs::remove_all(scratch, ec);
    if (result == 0) std::fprintf(stderr, "lumo_script_runner: %s passed; snapshots in %s\n", script.c_str(), shots.c_str());
    return result;
}
