// Test host of the Wi-Fi transfer web server: starts the server on the given
// folders in its own process and prints every upload event as a line, so
// that black-box tests (and the benchmark) can drive it with real clients.
//
// usage: http_service_host --resources DIR/ --home DIR/ [options]
//   --first-port P --ports N   the port search range (default 15642 and 35)
//   --clock SECONDS            run on a test clock standing at SECONDS
//   --fs-figures BSIZE:AVAIL   report these file-system figures for the upload folder
//   --extra-fds N              hold N more open descriptors before the start
//   --raise-nofile             after the start, raise the soft limit of open
//                              files to the hard limit (the server keeps the
//                              limit it read at the start)
//
// Output lines: "started RC port P next-fd N" (N: the descriptor number the
// next accepted connection gets), "event E id I source S total T received R name NAME",
// "stopped RC". Commands on standard input, one per line: "advance N" (moves
// the test clock and wakes the loop), "stop", "start", "port"; the end of
// input stops the server and ends the program.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>
#include <string>
#include <vector>

#include "logic/http_service/http_server.h"

namespace {

std::mutex g_out_lock;
uint64_t g_fs_bsize = 0;
uint64_t g_fs_avail = 0;

void say(const std::string &line)
{
    std::lock_guard<std::mutex> guard(g_out_lock);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

int print_event(t_hnf *r)
{
    char head[256];
    std::snprintf(head, sizeof head, "event %d id %d source %d total %" PRIu64 " received %" PRIu64 " name ", r->event,
                  r->file_id, r->source, r->total, r->received);
    say(head + std::string(r->name));
    return 0;
}

int fs_figures(const char *path, struct statvfs *figures)
{
    if (statvfs(path, figures) != 0)
        return -1;
    figures->f_frsize = g_fs_bsize;
    figures->f_bsize = g_fs_bsize;
    figures->f_bavail = g_fs_avail;
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    std::string resources, home;
    int first_port = http_service::DEFAULT_FIRST_PORT;
    int ports = http_service::DEFAULT_PORT_COUNT;
    bool raise_nofile = false;
    int extra_fds = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const char *v = i + 1 < argc ? argv[i + 1] : nullptr;
        if (a == "--resources" && v) {
            resources = v;
            ++i;
        } else if (a == "--home" && v) {
            home = v;
            ++i;
        } else if (a == "--first-port" && v) {
            first_port = std::atoi(v);
            ++i;
        } else if (a == "--ports" && v) {
            ports = std::atoi(v);
            ++i;
        } else if (a == "--clock" && v) {
            http_service::set_test_clock(true, static_cast<time_t>(std::atoll(v)));
            ++i;
        } else if (a == "--fs-figures" && v) {
            if (std::sscanf(v, "%" SCNu64 ":%" SCNu64, &g_fs_bsize, &g_fs_avail) != 2) {
                std::fprintf(stderr, "--fs-figures wants BSIZE:AVAIL\n");
                return 2;
            }
            http_service::set_fs_figures(fs_figures);
            ++i;
        } else if (a == "--extra-fds" && v) {
            extra_fds = std::atoi(v);
            ++i;
        } else if (a == "--raise-nofile") {
            raise_nofile = true;
        } else {
            std::fprintf(stderr, "usage: %s --resources DIR/ --home DIR/ [--first-port P --ports N] [--clock S]"
                                 " [--fs-figures BSIZE:AVAIL] [--extra-fds N] [--raise-nofile]\n",
                         argv[0]);
            return 2;
        }
    }
    if (resources.empty() || home.empty()) {
        std::fprintf(stderr, "%s: --resources and --home are needed\n", argv[0]);
        return 2;
    }
    http_service::set_port_range(first_port, ports);

    std::vector<int> held;
    for (int i = 0; i < extra_fds; ++i) {
        const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            std::perror("extra descriptor");
            return 2;
        }
        held.push_back(fd);
    }

    auto start = [&] {
        const int rc = http_start_server(home.c_str(), resources.c_str(), home.c_str());
        http_set_server_callback(print_event, nullptr);
        const int probe = dup(0);
        if (probe >= 0)
            close(probe);
        say("started " + std::to_string(rc) + " port " + std::to_string(http_get_server_port()) + " next-fd " +
            std::to_string(probe));
        return rc;
    };
    start();
    if (raise_nofile) {
        rlimit limit{};
        getrlimit(RLIMIT_NOFILE, &limit);
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }

    std::string line;
    while (std::getline(std::cin, line)) {
        if (line.rfind("advance ", 0) == 0) {
            http_service::advance_test_clock(static_cast<time_t>(std::atoll(line.c_str() + 8)));
            say("advanced");
        } else if (line == "stop") {
            say("stopped " + std::to_string(http_stop_server()));
        } else if (line == "start") {
            start();
        } else if (line == "port") {
            say("port " + std::to_string(http_get_server_port()));
        } else if (!line.empty()) {
            say("unknown command " + line);
        }
    }
    say("stopped " + std::to_string(http_stop_server()));
    for (int fd : held)
        close(fd);
    return 0;
}
