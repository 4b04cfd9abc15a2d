// lumo: the one command-line program of the system.
#include <sys/stat.h>
#include <unistd.h>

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

namespace {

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
               "current folder), showing one progress line. The engine keeps its log\n"
               "configuration and urgent file in $XDG_CACHE_HOME/lumo (or ~/.cache/lumo).\n"
               "\n"
               "options:\n"
               "  -o DIR      folder for the downloaded files\n"
               "  -h, --help  show this text\n"
               "\n"
               "Exit status: 0 when every download succeeded, 1 when one failed, 2 on a\n"
               "usage error.\n",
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
    case 130: return "no data could be downloaded";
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
    for (const std::string &url : urls) {
        Task t;
        t.url = url;
        t.name = file_name_of(url);
        rc = eg_create_new_task_by_url(url.c_str(), static_cast<uint32_t>(url.size()), nullptr, 0, nullptr, 0,
                                       out_path.c_str(), static_cast<uint32_t>(out_path.size()), t.name.c_str(),
                                       static_cast<uint32_t>(t.name.size()), &t.id);
        if (rc == 0)
            rc = eg_start_task(t.id);
        if (rc != 0) {
            std::fprintf(stderr, "lumo get: %s: %s (error %d)\n", url.c_str(), error_text(rc), rc);
            t.done = true;
        }
        tasks.push_back(std::move(t));
    }

    const bool tty = isatty(STDOUT_FILENO) == 1;
    size_t remaining = 0;
    for (const Task &t : tasks)
        remaining += t.done ? 0 : 1;
    while (remaining > 0) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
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
                } else if (t.info.state == EG_TASK_STATE_FAILED) {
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
        if (remaining == 0)
            break;
        char line[160];
        if (size_known && total > 0) {
            std::snprintf(line, sizeof line, "%s / %s  %s/s  %3u%%  [%zu/%zu tasks done]", human(done_bytes).c_str(),
                          human(total).c_str(), human(speed).c_str(),
                          static_cast<unsigned>(done_bytes * 100 / total), finished, tasks.size());
        } else {
            std::snprintf(line, sizeof line, "%s / ?  %s/s  [%zu/%zu tasks done]", human(done_bytes).c_str(),
                          human(speed).c_str(), finished, tasks.size());
        }
        if (tty) {
            clear_line(tty);
            std::fputs(line, stdout);
        } else {
            std::puts(line);
        }
        std::fflush(stdout);
    }

    bool all_ok = true;
    for (const Task &t : tasks)
        all_ok = all_ok && t.ok;
    // Stops and deletes the tasks; unfinished ones keep their work files.
    eg_uninit();
    mw_uninit_network();
    eg_os_uninit();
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
