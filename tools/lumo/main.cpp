// lumo: the one command-line program of the system.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "common/common/os_init.h"
#include "common/interface/os_socket.h"
#include "download_engine/build/eg_interface.h"
#include "download_engine/data_manager/file_info.h"

namespace {

// Set by SIGINT or SIGTERM; the main loop sees it within one poll step and
// stops the downloads through the engine, which saves their progress.
volatile sig_atomic_t g_stop_signal = 0;

void on_stop_signal(int sig) { g_stop_signal = sig; }

// The handler is installed once: a second Ctrl-C while the engine is
// stopping ends the process at once (the progress file on disk is always a
// complete record, so even that run can be resumed).
void install_stop_handlers()
{
    struct sigaction sa {};
    sa.sa_handler = on_stop_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESETHAND;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
}

constexpr int kExitInterrupted = 130;

void print_help(FILE *out)
{
    std::fputs("usage: lumo <command> [options]\n"
               "\n"
               "commands:\n"
               "  get URL... [-o DIR]   download URLs through the download engine\n"
               "  help                  show this text\n"
               "\n"
               "Each command prints its own options with --help.\n",
               out);
}

void print_get_help(FILE *out)
{
    std::fputs("usage: lumo get URL... [-o DIR]\n"
               "\n"
               "Downloads each URL through the download engine into DIR (default: the\n"
               "current folder), showing one progress line on a terminal. Ctrl-C stops\n"
               "the downloads and keeps their progress (NAME.gd and NAME.gd.cfg); the same\n"
               "command run again resumes them. The engine keeps its log configuration\n"
               "and urgent file in $XDG_CACHE_HOME/lumo (or ~/.cache/lumo).\n"
               "\n"
               "options:\n"
               "  -o DIR      folder for the downloaded files\n"
               "  -h, --help  show this text\n"
               "\n"
               "Exit status: 0 when every download succeeded, 1 when one failed, 2 on a\n"
               "usage error, 130 when interrupted (the downloads can be resumed).\n",
               out);
}

const char *error_text(int32_t code)
{
    switch (code) {
    case EG_ERR_NOT_INIT: return "engine not running";
    case EG_ERR_TOO_MANY_TASKS: return "too many tasks";
    case EG_ERR_INVALID_URL: return "invalid URL";
    case EG_ERR_INVALID_PATH: return "invalid output folder";
    case EG_ERR_INVALID_FILE_NAME: return "invalid file name";
    case EG_ERR_FILE_EXISTS: return "file already exists";
    case EG_ERR_HTTPS_NOT_SUPPORTED: return "https is not supported";
    case EG_ERR_NO_FILE_TO_CONTINUE: return "no unfinished download to resume";
    case FI_ERR_CFG_TRUNCATED:
    case FI_ERR_CFG_BAD_VERSION:
    case FI_ERR_CFG_INCONSISTENT: return "progress file refused (remove the .gd and .gd.cfg files to start again)";
    case 110: return "connection timed out";
    case 111: return "connection refused";
    case 130: return "no data could be downloaded";
    case 2249: return "connection closed by the server";
    case 404: return "not found (HTTP 404)";
    default: break;
    }
    if (code >= 400 && code < 600)
        return "HTTP error";
    return "download failed";
}

std::string human(uint64_t bytes)
{
    char text[32];
    if (bytes < 1024)
        std::snprintf(text, sizeof text, "%" PRIu64 " B", bytes);
    else if (bytes < 1024 * 1024)
        std::snprintf(text, sizeof text, "%.1f KiB", static_cast<double>(bytes) / 1024.0);
    else if (bytes < 1024ull * 1024 * 1024)
        std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(bytes) / (1024.0 * 1024.0));
    else
        std::snprintf(text, sizeof text, "%.2f GiB", static_cast<double>(bytes) / (1024.0 * 1024.0 * 1024.0));
    return text;
}

// The last path segment of the URL (without query or fragment), or empty
// when it has none; the engine then names the file itself.
std::string file_name_of(const std::string &url)
{
    const size_t scheme = url.find("://");
    const size_t path = url.find('/', scheme == std::string::npos ? 0 : scheme + 3);
    if (path == std::string::npos)
        return {};
    std::string p = url.substr(path);
    p = p.substr(0, p.find_first_of("?#"));
    const size_t slash = p.rfind('/');
    std::string name = p.substr(slash + 1);
    if (name == "." || name == "..")
        return {};
    return name;
}

// The engine's working folder: created when missing, with a quiet log
// configuration.
std::string working_folder()
{
    std::string base;
    if (const char *xdg = std::getenv("XDG_CACHE_HOME"); xdg != nullptr && xdg[0] == '/')
        base = xdg;
    else if (const char *home = std::getenv("HOME"); home != nullptr && home[0] == '/')
        base = std::string(home) + "/.cache";
    else
        base = "/tmp/lumo-" + std::to_string(getuid());
    const std::string dir = base + "/lumo";
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec)
        return {};
    const std::string conf = dir + "/log.conf";
    if (!std::filesystem::exists(conf, ec))
        std::ofstream(conf) << "logger.default.level=0\n";
    return dir;
}

struct Task {
    std::string url;
    std::string name;
    uint32_t id = 0;
    bool done = false;
    bool ok = false;
    EG_TASK_INFO info{};
};

void clear_line(bool tty)
{
    if (tty)
        std::fputs("\r\033[K", stdout);
}

// "m:ss" or "h:mm:ss" for the time left; "--:--" while no speed is known.
std::string time_left(uint64_t remaining, uint64_t speed)
{
    if (speed == 0)
        return "--:--";
    const uint64_t s = (remaining + speed - 1) / speed;
    char text[32];
    if (s >= 100 * 3600)
        return ">99h";
    if (s >= 3600)
        std::snprintf(text, sizeof text, "%u:%02u:%02u", unsigned(s / 3600), unsigned(s / 60 % 60), unsigned(s % 60));
    else
        std::snprintf(text, sizeof text, "%u:%02u", unsigned(s / 60), unsigned(s % 60));
    return text;
}

// Both work files of NAME in the folder: an unfinished download that a
// continue task picks up (a new task would start over under another name).
bool has_unfinished_download(const std::string &dir, const std::string &name)
{
    if (name.empty())
        return false;
    std::error_code ec;
    const std::filesystem::path base = std::filesystem::path(dir) / name;
    return std::filesystem::is_regular_file(base.string() + ".gd", ec) &&
           std::filesystem::is_regular_file(base.string() + ".gd.cfg", ec);
}

// Creates and starts the task of one URL; a failure is printed and leaves
// the task done and not ok.
void create_and_start(Task *t, const std::string &out_path)
{
    const bool resume = has_unfinished_download(out_path, t->name);
    const auto url_len = static_cast<uint32_t>(t->url.size());
    const auto path_len = static_cast<uint32_t>(out_path.size());
    const auto name_len = static_cast<uint32_t>(t->name.size());
    int32_t rc = resume ? eg_create_continue_task_by_url(t->url.c_str(), url_len, nullptr, 0, nullptr, 0,
                                                         out_path.c_str(), path_len, t->name.c_str(), name_len, &t->id)
                        : eg_create_new_task_by_url(t->url.c_str(), url_len, nullptr, 0, nullptr, 0, out_path.c_str(),
                                                    path_len, t->name.c_str(), name_len, &t->id);
    if (rc == 0)
        rc = eg_start_task(t->id);
    if (rc != 0) {
        std::fprintf(stderr, "lumo get: %s: %s%s (error %d)\n", t->url.c_str(), resume ? "cannot resume: " : "",
                     error_text(rc), rc);
        t->done = true;
        return;
    }
    if (resume)
        std::printf("%s: resuming %s\n", t->url.c_str(), t->name.c_str());
}

int run_get(int argc, char **argv)
{
    std::vector<std::string> urls;
    std::string out_dir = ".";
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            print_get_help(stdout);
            return 0;
        }
        if (arg == "-o") {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "lumo get: -o needs a folder\n");
                return 2;
            }
            out_dir = argv[++i];
        } else if (arg.size() > 1 && arg[0] == '-') {
            std::fprintf(stderr, "lumo get: unknown option '%s'\n\n", arg.c_str());
            print_get_help(stderr);
            return 2;
        } else {
            urls.push_back(arg);
        }
    }
    if (urls.empty()) {
        std::fprintf(stderr, "lumo get: no URL given\n\n");
        print_get_help(stderr);
        return 2;
    }
    if (urls.size() > EG_MAX_TASKS) {
        std::fprintf(stderr, "lumo get: at most %u URLs at a time\n", EG_MAX_TASKS);
        return 2;
    }
    std::error_code ec;
    const std::filesystem::path out = std::filesystem::absolute(out_dir, ec);
    if (ec || !std::filesystem::is_directory(out, ec)) {
        std::fprintf(stderr, "lumo get: '%s' is not a folder\n", out_dir.c_str());
        return 2;
    }
    const std::string out_path = out.lexically_normal().string();

    const std::string work = working_folder();
    if (work.empty()) {
        std::fprintf(stderr, "lumo get: cannot create the working folder\n");
        return 1;
    }
    install_stop_handlers();
    int32_t rc = eg_os_init((work + "/log.conf").c_str());
    if (rc != 0) {
        std::fprintf(stderr, "lumo get: cannot start the runtime (error %d)\n", rc);
        return 1;
    }
    mw_init_network(0, nullptr);
    mw_check_net_connection_result();
    rc = eg_init(nullptr);
    if (rc != 0) {
        std::fprintf(stderr, "lumo get: cannot start the download engine (error %d)\n", rc);
        mw_uninit_network();
        eg_os_uninit();
        return 1;
    }

    std::vector<Task> tasks;
    bool skipped = false;
    for (const std::string &url : urls) {
        Task t;
        t.url = url;
        t.name = file_name_of(url);
        if (g_stop_signal == 0) {
            create_and_start(&t, out_path);
        } else {
            t.done = true;
            skipped = true;
        }
        tasks.push_back(std::move(t));
    }
    std::fflush(stdout);

    const bool tty = isatty(STDOUT_FILENO) == 1;
    size_t remaining = 0;
    for (const Task &t : tasks)
        remaining += t.done ? 0 : 1;
    // Polls the stop flag every 100 ms; the engine publishes task
    // information once a second, so the display follows at that pace.
    constexpr auto kPoll = std::chrono::milliseconds(100);
    constexpr int kPollsPerRefresh = 10;
    int polls = 0;
    while (remaining > 0 && g_stop_signal == 0) {
        std::this_thread::sleep_for(kPoll);
        if (++polls < kPollsPerRefresh)
            continue;
        polls = 0;
        uint64_t done_bytes = 0;
        uint64_t total = 0;
        uint64_t speed = 0;
        bool size_known = true;
        size_t finished = 0;
        for (Task &t : tasks) {
            if (t.id == 0)
                continue;
            if (!t.done && eg_get_task_info(t.id, &t.info) == 0) {
                if (t.info.state == EG_TASK_STATE_SUCCESS) {
                    t.done = true;
                    t.ok = true;
                    --remaining;
                    clear_line(tty);
                    std::printf("%s: done, %s\n", t.url.c_str(), human(t.info.file_size).c_str());
                } else if (t.info.state == EG_TASK_STATE_FAILED || t.info.state == EG_TASK_STATE_STOPPED) {
                    t.done = true;
                    --remaining;
                    clear_line(tty);
                    std::fflush(stdout);
                    std::fprintf(stderr, "lumo get: %s: %s (error %u)\n", t.url.c_str(),
                                 error_text(static_cast<int32_t>(t.info.failure_code)), t.info.failure_code);
                }
            }
            done_bytes += t.info.downloaded_size;
            total += t.info.file_size;
            size_known = size_known && t.info.file_size != 0;
            speed += t.done ? 0 : t.info.speed;
            finished += t.done ? 1 : 0;
        }
        if (remaining == 0 || !tty) {
            std::fflush(stdout);
            continue;
        }
        char line[160];
        if (size_known && total > 0) {
            const uint64_t shown = std::min(done_bytes, total);
            std::snprintf(line, sizeof line, "%3u%%  %s / %s  %s/s  %s left  [%zu/%zu done]",
                          static_cast<unsigned>(shown * 100 / total), human(shown).c_str(), human(total).c_str(),
                          human(speed).c_str(), time_left(total - shown, speed).c_str(), finished, tasks.size());
        } else {
            std::snprintf(line, sizeof line, "%s / ?  %s/s  [%zu/%zu done]", human(done_bytes).c_str(),
                          human(speed).c_str(), finished, tasks.size());
        }
        clear_line(tty);
        std::fputs(line, stdout);
        std::fflush(stdout);
    }

    const bool interrupted = remaining > 0 || skipped;
    if (interrupted) {
        // Stopping a task saves its progress file; the engine's stop below
        // then deletes the tasks and closes their work files.
        for (Task &t : tasks) {
            if (t.id != 0 && !t.done)
                eg_stop_task(t.id);
        }
    }
    bool all_ok = true;
    for (const Task &t : tasks)
        all_ok = all_ok && t.ok;
    // Stops and deletes the tasks; unfinished ones keep their work files.
    eg_uninit();
    mw_uninit_network();
    eg_os_uninit();
    if (interrupted) {
        clear_line(tty);
        std::fflush(stdout);
        std::fprintf(stderr, "lumo get: interrupted; progress saved, run the same command again to resume\n");
        return kExitInterrupted;
    }
    return all_ok ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2 || std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0 ||
        std::strcmp(argv[1], "help") == 0) {
        print_help(stdout);
        return 0;
    }
    if (std::strcmp(argv[1], "get") == 0)
        return run_get(argc, argv);
    std::fprintf(stderr, "lumo: unknown command '%s'\n\n", argv[1]);
    print_help(stderr);
    return 2;
}
