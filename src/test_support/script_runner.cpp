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
// kills it after SECONDS (default 240) and ends with lumo's exit status (1
// when it had to be killed or the service did not start). The scratch
// folder goes afterwards; the snapshots stay.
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
// A `push FILE` line naming a relative file names it beside the script.
// Each part runs as a script file of its own; all parts share the time limit.
//
// In an `open-url` line, "{{media}}" stands for the build's demo media
// folder (tools/demo_catalogue/make_media.sh's output), so a script can hand
// over a demo title as a file: `open-url file://{{media}}/titles/1001_1.mp4`.
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "test_support/catalogue_fake.h"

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
    if (!service.start("", serviceArgs)) {
        std::fprintf(stderr, "lumo_script_runner: the demo catalogue service did not start\n");
        fs::remove_all(scratch, ec);
        return 1;
    }
    std::fprintf(stderr, "lumo_script_runner: demo service on 127.0.0.1:%d, running %s\n", service.port(),
                 script.c_str());

    // The script's parts, and the knobs each posts before its launch.
    struct Part {
        std::string text;
        std::vector<std::string> knobs;
    };
    std::vector<Part> parts(1);
    std::vector<std::string> places;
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
            if (line.rfind("#place ", 0) == 0) places.push_back(line.substr(7));
            else if (line.rfind("#knob ", 0) == 0) parts.back().knobs.push_back(line.substr(6));
            else if (line == "#launch again") parts.emplace_back();
            else if (line.rfind("push ", 0) == 0 && line.size() > 5 && line[5] != '/')
                // A payload file named beside the script.
                parts.back().text += "push " + (fs::path(script).parent_path() / line.substr(5)).string() + "\n";
            else parts.back().text += withDemoMedia(line) + "\n";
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
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(limit);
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
        const pid_t child = fork();
        if (child == 0) {
            setenv("LUMO_HOME", (scratch / "home").c_str(), 1);
            setenv("XDG_RUNTIME_DIR", (scratch / "run").c_str(), 1);
            unsetenv("DISPLAY");
            unsetenv("WAYLAND_DISPLAY");
            execl(lumo.c_str(), lumo.c_str(), "--headless", "--service", serviceArg.c_str(), "--script",
                  partScript.c_str(), "--snapshot-dir", shots.c_str(), static_cast<char *>(nullptr));
            std::perror("lumo_script_runner: exec");
            _exit(127);
        }
        int status = 0;
        bool done = false;
        while (std::chrono::steady_clock::now() < until) {
            if (waitpid(child, &status, WNOHANG) == child) {
                done = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (!done) {
            std::fprintf(stderr, "lumo_script_runner: %s did not end within %d s; killed\n", script.c_str(), limit);
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            result = 1;
        } else if (WIFEXITED(status)) {
            result = WEXITSTATUS(status);
        } else {
            std::fprintf(stderr, "lumo_script_runner: lumo ended by signal %d\n", WTERMSIG(status));
            result = 1;
        }
    }
    service.stop();
    fs::remove_all(scratch, ec);
    if (result == 0) std::fprintf(stderr, "lumo_script_runner: %s passed; snapshots in %s\n", script.c_str(), shots.c_str());
    return result;
}
