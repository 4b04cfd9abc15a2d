// `lumo get`: downloads URLs through the download engine, a few at a time,
// with one progress line, and ends each download that cannot succeed with a
// message instead of waiting for ever.
#include "get.h"

#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "common/common/os_init.h"
#include "common/common/settings.h"
#include "common/common/url.h"
#include "common/interface/os_socket.h"
#include "download_engine/build/eg_interface.h"
#include "download_engine/data_manager/file_info.h"
#include "download_engine/socket_proxy/socket_proxy.h"
#include "download_engine/task_manager/task_manager.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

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

constexpr int kDefaultTimeoutS = 60;
constexpr auto kPoll = std::chrono::milliseconds(100);
constexpr auto kSourceCheck = std::chrono::seconds(1);
constexpr auto kPlainProgressEvery = std::chrono::seconds(5);
// The engine keeps this much disk free beyond a work file's size.
constexpr uint64_t kDiskReserveMiB = 100;
// Where a finished file records the address it came from (as wget and curl
// do with --xattr), so that a second run knows it.
constexpr const char *kOriginAttribute = "user.xdg.origin.url";

// ---- Texts --------------------------------------------------------------------------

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

// The position of "user:password@" in a URL, when it has one.
bool credentials_of(const std::string &url, size_t *user_start, size_t *at)
{
    const size_t scheme = url.find("://");
    if (scheme == std::string::npos)
        return false;
    const size_t start = scheme + 3;
    const size_t end = url.find_first_of("/?#", start);
    const size_t found = url.rfind('@', end == std::string::npos ? std::string::npos : end);
    if (found == std::string::npos || found < start)
        return false;
    *user_start = start;
    *at = found;
    return true;
}

// The URL as it is shown: a password in it becomes "***".
std::string display_url(const std::string &url)
{
    size_t start = 0, at = 0;
    if (!credentials_of(url, &start, &at))
        return url;
    const size_t colon = url.find(':', start);
    if (colon == std::string::npos || colon > at)
        return url;
    return url.substr(0, colon + 1) + "***" + url.substr(at);
}

// The URL without user and password (what a finished file records).
std::string url_without_credentials(const std::string &url)
{
    size_t start = 0, at = 0;
    if (!credentials_of(url, &start, &at))
        return url;
    return url.substr(0, start) + url.substr(at + 1);
}

// Empty when the URL can be downloaded; otherwise why it cannot.
std::string check_url(const std::string &url)
{
    std::string lower;
    for (char c : url.substr(0, 8))
        lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (!lower.starts_with("http://") && !lower.starts_with("https://") && !lower.starts_with("ftp://"))
        return "not a URL this command downloads (http://, https:// or ftp:// expected)";
    for (char c : url)
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F)
            return "the URL holds spaces or control characters";
    if (url.size() >= EG_URL_MAX)
        return "the URL is too long (1023 characters at most)";
    URL_OBJECT parsed;
    if (mw_url_to_object(url.c_str(), static_cast<uint32_t>(url.size()), &parsed) != 0)
        return "not a valid URL (a host name, and a port from 1 to 65535, expected)";
    return {};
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

// A connection that could not be made (refused, no route, timed out).
bool is_connect_error(int32_t code)
{
    return code == ECONNREFUSED || code == EHOSTUNREACH || code == ENETUNREACH || code == ETIMEDOUT;
}

// The origin was never reached after this many tries of the engine (each of
// a few connects): it is given up, as curl and wget give up a refused
// connection; one that worked before (a server that went away) waits for the
// time-out instead, so that it may come back.
constexpr uint32_t kUnreachedTries = 2;

bool is_final_http_status(int32_t code)
{
    return code >= 400 && code < 500 && code != 408 && code != 425 && code != 429;
}

// An error of the origin that no retry mends: a final HTTP answer, an
// answer the engine refuses, a name that does not resolve, a certificate
// that does not verify.
bool is_final_error(int32_t code)
{
    switch (code) {
    case 9223:   // the address cannot be used
    case 9237:   // redirect without a usable Location, or too many
    case 9245:   // proxy authentication required
    case 9247:   // something other than the file (an error page)
    case 9233:   // a length past 64 bits
    case 9252:   // redirected to FTP
    case 2750:   // host name not found
    case 12300:  // TLS cannot be set up
    case 12302:  // certificate not trusted
    case 12303:  // certificate for another name
    case 12304:  // certificate expired
    case 12305:  // certificate does not verify
    case 10261:  // FTP login refused
    case 10260:  // FTP file refused
        return true;
    default:
        return is_final_http_status(code);
    }
}

// ---- Files ---------------------------------------------------------------------------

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
    fs::create_directories(dir, ec);
    if (ec)
        return {};
    const std::string conf = dir + "/log.conf";
    if (!fs::exists(conf, ec))
        std::ofstream(conf) << "logger.default.level=0\n";
    return dir;
}

// The settings file: $XDG_CONFIG_HOME/lumo/lumo.cfg (or ~/.config/lumo/lumo.cfg).
std::string settings_file_path()
{
    if (const char *xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/')
        return std::string(xdg) + "/lumo/lumo.cfg";
    if (const char *home = std::getenv("HOME"); home != nullptr && home[0] == '/')
        return std::string(home) + "/.config/lumo/lumo.cfg";
    return {};
}

std::string trim(const std::string &text)
{
    const size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {};
    const size_t last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

struct Setting {
    std::string key;
    std::string value;
};

// Reads "key = value" lines ("#" starts a comment line). A missing file is
// no settings; a line that is not a setting is an error.
bool read_settings_file(const std::string &path, std::vector<Setting> *out, std::string *error)
{
    std::ifstream in(path);
    if (!in)
        return true;
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        const std::string text = trim(line);
        if (text.empty() || text[0] == '#')
            continue;
        const size_t equals = text.find('=');
        const std::string key = equals == std::string::npos ? std::string() : trim(text.substr(0, equals));
        if (key.empty() || key.size() > SETTINGS_TEXT_MAX_LEN) {
            *error = path + ":" + std::to_string(number) + ": expected key = value";
            return false;
        }
        const std::string value = trim(text.substr(equals + 1));
        if (value.size() > SETTINGS_TEXT_MAX_LEN) {
            *error = path + ":" + std::to_string(number) + ": value longer than 255 characters";
            return false;
        }
        out->push_back({key, value});
    }
    return true;
}

bool has_setting(const std::vector<Setting> &settings, const std::string &key, std::string *value = nullptr)
{
    for (const Setting &s : settings)
        if (s.key == key) {
            if (value != nullptr)
                *value = s.value;
            return true;
        }
    return false;
}

// The settings of the file go to the engine's store; the servers it does
// not name stay unconfigured (not asked, not looked up), and without an
// index server or net server the peer side is off.
void apply_settings(const std::vector<Setting> &settings)
{
    settings_initialize();
    for (const SOCKET_PROXY_SERVER_HOST &server : SOCKET_PROXY_SERVER_HOSTS)
        if (!has_setting(settings, server.key))
            settings_set_str_item(server.key, "");
    bool peers_possible = false;
    for (const char *key : {"res_query_setting.shub_addr", "res_query_setting.phub_addr",
                            "res_query_setting.tracker_addr", "p2p_setting.net_server_addr"}) {
        std::string value;
        if (has_setting(settings, key, &value) && !value.empty())
            peers_possible = true;
    }
    if (!peers_possible && !has_setting(settings, "connect_manager.enable_peer_download"))
        settings_set_bool_item("connect_manager.enable_peer_download", 0);
    for (const Setting &s : settings)
        settings_set_str_item(s.key.c_str(), s.value.c_str());
}

// 1 when another process holds the lock of the work file, 0 when it is free
// (or there is none).
bool work_file_locked(const std::string &path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool locked = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return locked;
}

std::string origin_of_file(const std::string &path)
{
    char value[EG_URL_MAX + 1];
    const ssize_t n = ::getxattr(path.c_str(), kOriginAttribute, value, sizeof value - 1);
    return n > 0 ? std::string(value, static_cast<size_t>(n)) : std::string();
}

void record_origin(const std::string &path, const std::string &url)
{
    const std::string origin = url_without_credentials(url);
    ::setxattr(path.c_str(), kOriginAttribute, origin.data(), origin.size(), 0);
}

uint64_t free_bytes(const std::string &dir)
{
    struct statvfs st {};
    if (::statvfs(dir.c_str(), &st) != 0)
        return 0;
    return static_cast<uint64_t>(st.f_bavail) * st.f_frsize;
}

uint64_t file_size_or_zero(const std::string &path)
{
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    return ec ? 0 : size;
}

// ---- The downloads --------------------------------------------------------------------

struct Download {
    std::string url;
    std::string name;        // as asked of the engine (empty: the engine names it)
    uint32_t id = 0;
    enum State { Queued, Running, Done, Failed } state = Queued;
    bool resumed = false;
    bool had_work_files = false;  // NAME.gd or NAME.gd.cfg were there before
    uint64_t resumed_size = 0;    // the size the progress file was for
    bool size_change_told = false;
    EG_TASK_INFO info{};
    uint64_t progress_bytes = 0;
    Clock::time_point progress_at{};
    Clock::time_point sources_checked_at{};
};

class GetCommand {
public:
    GetCommand(std::string out_dir, int timeout_s) : out_dir_(std::move(out_dir)), timeout_s_(timeout_s) {}

    void add(const std::string &url)
    {
        Download d;
        d.url = url;
        d.name = file_name_of(url);
        downloads_.push_back(d);
    }

    int run();

private:
    std::string path_of(const std::string &name) const { return out_dir_ + "/" + name; }
    void say(const Download &d, const std::string &text);
    void fail(Download *d, const std::string &text);
    void finish_task(Download *d);
    bool start(Download *d);
    bool create_task(Download *d, bool resume, int32_t *rc);
    void poll(Download *d, Clock::time_point now);
    void check_sources(Download *d, Clock::time_point now);
    std::string failure_text(const Download &d, int32_t code) const;
    void show_progress(Clock::time_point now);
    void clean_up_failed();

    std::string out_dir_;
    int timeout_s_;
    std::deque<Download> downloads_;
    size_t running_ = 0;
    size_t max_running_ = TM_DEFAULT_MAX_TASKS;
    bool tty_ = false;
    bool line_shown_ = false;
    std::string last_line_;
    Clock::time_point plain_progress_at_{};
};

void GetCommand::say(const Download &d, const std::string &text)
{
    if (line_shown_) {
        std::fputs("\r\033[K", stdout);
        line_shown_ = false;
        last_line_.clear();
    }
    std::printf("%s: %s\n", display_url(d.url).c_str(), text.c_str());
    std::fflush(stdout);
}

void GetCommand::fail(Download *d, const std::string &text)
{
    if (line_shown_) {
        std::fputs("\r\033[K", stdout);
        std::fflush(stdout);
        line_shown_ = false;
        last_line_.clear();
    }
    std::fprintf(stderr, "lumo get: %s: %s\n", display_url(d->url).c_str(), text.c_str());
    d->state = Download::Failed;
}

// A task that ended leaves the engine, freeing its place for the next one.
void GetCommand::finish_task(Download *d)
{
    if (d->id != 0) {
        eg_stop_task(d->id);
        eg_delete_task(d->id);
        d->id = 0;
        --running_;
    }
}

std::string GetCommand::failure_text(const Download &d, int32_t code) const
{
    const uint64_t mib = 1024 * 1024;
    const uint64_t left = d.info.file_size > d.info.written_size ? d.info.file_size - d.info.written_size : 0;
    // A failed write (108) on a full disk is the same story.
    const bool full = code == 112 || code == MW_ERR_DISK_FULL || code == ENOSPC ||
                      (code == 108 && free_bytes(out_dir_) < left + kDiskReserveMiB * mib);
    if (full) {
        char text[200];
        std::snprintf(text, sizeof text,
                      "no space left on the device (%" PRIu64 " MiB needed, %" PRIu64
                      " MiB free; the engine keeps %" PRIu64 " MiB in reserve); run the same command again "
                      "once there is room, to resume",
                      (left + mib - 1) / mib, free_bytes(out_dir_) / mib, kDiskReserveMiB);
        return text;
    }
    if (code == MW_ERR_FILE_LOCKED)
        return "already being downloaded by another process";
    return eg_strerror(code);
}

bool GetCommand::create_task(Download *d, bool resume, int32_t *rc)
{
    const auto url_len = static_cast<uint32_t>(d->url.size());
    const auto path_len = static_cast<uint32_t>(out_dir_.size());
    const auto name_len = static_cast<uint32_t>(d->name.size());
    *rc = resume ? eg_create_continue_task_by_url(d->url.c_str(), url_len, nullptr, 0, nullptr, 0, out_dir_.c_str(),
                                                  path_len, d->name.c_str(), name_len, &d->id)
                 : eg_create_new_task_by_url(d->url.c_str(), url_len, nullptr, 0, nullptr, 0, out_dir_.c_str(),
                                             path_len, d->name.c_str(), name_len, &d->id);
    return *rc == 0;
}

// Starts one download; false when it ended at once (done or failed).
bool GetCommand::start(Download *d)
{
    bool resume = false;
    if (!d->name.empty()) {
        const std::string path = path_of(d->name);
        const std::string work = path + ".gd";
        const std::string progress = work + ".cfg";
        std::error_code ec;
        d->had_work_files = fs::exists(work, ec) || fs::exists(progress, ec);
        if (fs::exists(path, ec) && !fs::exists(work, ec)) {
            if (origin_of_file(path) == url_without_credentials(d->url)) {
                say(*d, "already complete, " + d->name + " (" + human(file_size_or_zero(path)) + ")");
                d->state = Download::Done;
                return false;
            }
            fail(d, path + " already exists and is not a finished download of this URL; remove it or choose "
                           "another folder with -o");
            return false;
        }
        if (work_file_locked(work)) {
            fail(d, "already being downloaded by another process");
            return false;
        }
        resume = fs::is_regular_file(work, ec) && fs::is_regular_file(progress, ec);
    }
    int32_t rc = 0;
    if (resume && !create_task(d, true, &rc)) {
        if (rc == FI_ERR_CFG_TRUNCATED || rc == FI_ERR_CFG_BAD_VERSION || rc == FI_ERR_CFG_INCONSISTENT ||
            rc == FI_ERR_BAD_FILE_NAME) {
            say(*d, std::string(eg_strerror(rc)) + "; the partial download is kept as " + d->name + ".gd.old and " +
                        d->name + ".gd.cfg.old, starting over");
            resume = false;
        } else {
            fail(d, std::string("cannot resume: ") + failure_text(*d, rc));
            return false;
        }
    }
    if (!resume && !create_task(d, false, &rc)) {
        fail(d, failure_text(*d, rc));
        return false;
    }
    rc = eg_start_task(d->id);
    if (rc != 0) {
        eg_delete_task(d->id);
        d->id = 0;
        fail(d, failure_text(*d, rc));
        return false;
    }
    ++running_;
    d->state = Download::Running;
    d->resumed = resume;
    // The task's information is published as it starts: a resumed one still
    // shows the size its progress file was for.
    if (resume && eg_get_task_info(d->id, &d->info) == 0)
        d->resumed_size = d->info.file_size;
    d->progress_at = Clock::now();
    d->sources_checked_at = d->progress_at;
    if (resume)
        say(*d, "resuming " + d->name);
    return true;
}

void GetCommand::poll(Download *d, Clock::time_point now)
{
    if (eg_get_task_info(d->id, &d->info) != 0)
        return;
    const EG_TASK_INFO &info = d->info;
    if (d->resumed && !d->size_change_told && d->resumed_size != 0 && info.file_size != 0 &&
        info.file_size != d->resumed_size) {
        d->size_change_told = true;
        say(*d, "the file on the server is " + std::to_string(info.file_size) +
                    " bytes, the saved download was for " + std::to_string(d->resumed_size) +
                    " bytes: starting over");
    }
    if (info.state == EG_TASK_STATE_SUCCESS) {
        char name[EG_FILE_NAME_MAX + 8] = {};
        uint32_t size = sizeof name;
        std::string final_name = d->name;
        if (eg_get_task_file_name(d->id, name, &size) == 0)
            final_name = name;
        finish_task(d);
        if (!final_name.empty())
            record_origin(path_of(final_name), d->url);
        const std::string shown =
            final_name.empty() || final_name == d->name ? std::string() : " as " + final_name;
        say(*d, "done" + shown + ", " + human(info.file_size));
        d->state = Download::Done;
        return;
    }
    if (info.state == EG_TASK_STATE_FAILED || info.state == EG_TASK_STATE_STOPPED) {
        const int32_t code = static_cast<int32_t>(info.failure_code);
        finish_task(d);
        fail(d, failure_text(*d, code));
        return;
    }
    if (info.downloaded_size != d->progress_bytes) {
        d->progress_bytes = info.downloaded_size;
        d->progress_at = now;
    }
    if (now - d->sources_checked_at >= kSourceCheck) {
        d->sources_checked_at = now;
        check_sources(d, now);
    }
}

// A download that cannot succeed ends here: the origin failed for good and
// nothing else may bring the file, or nothing arrived for the time-out.
void GetCommand::check_sources(Download *d, Clock::time_point now)
{
    EG_TASK_SOURCE_INFO sources{};
    if (eg_get_task_source_info(d->id, &sources) != 0)
        return;
    const bool alone = sources.has_origin != 0 && sources.other_source_num == 0 && sources.query_running == 0;
    const int32_t error = sources.origin_error;
    const bool never_reached = sources.origin_state == 0 && sources.origin_retry_times >= kUnreachedTries &&
                               is_connect_error(error);
    if (alone && error != 0 && (is_final_error(error) || sources.origin_discarded != 0 || never_reached)) {
        finish_task(d);
        fail(d, failure_text(*d, error));
        return;
    }
    if (timeout_s_ > 0 && now - d->progress_at >= std::chrono::seconds(timeout_s_)) {
        std::string text = "no data for " + std::to_string(timeout_s_) + " s";
        if (error != 0)
            text += " (" + failure_text(*d, error) + ")";
        else if (sources.query_running != 0 || sources.other_source_num != 0)
            text += " from any source";
        finish_task(d);
        fail(d, text + "; giving up (--timeout sets the limit)");
    }
}

void GetCommand::show_progress(Clock::time_point now)
{
    uint64_t done_bytes = 0, total = 0, speed = 0;
    bool size_known = true;
    size_t finished = 0;
    for (const Download &d : downloads_) {
        finished += d.state == Download::Done || d.state == Download::Failed ? 1 : 0;
        if (d.state != Download::Running && d.state != Download::Done)
            continue;
        done_bytes += d.info.downloaded_size;
        total += d.info.file_size;
        size_known = size_known && d.info.file_size != 0;
        speed += d.state == Download::Running ? d.info.speed : 0;
    }
    char line[200];
    if (size_known && total > 0) {
        const uint64_t shown = std::min(done_bytes, total);
        std::snprintf(line, sizeof line, "%3u%%  %s / %s  %s/s  %s left  [%zu/%zu done]",
                      static_cast<unsigned>(shown * 100 / total), human(shown).c_str(), human(total).c_str(),
                      human(speed).c_str(), time_left(total - shown, speed).c_str(), finished, downloads_.size());
    } else {
        std::snprintf(line, sizeof line, "%s / ?  %s/s  [%zu/%zu done]", human(done_bytes).c_str(),
                      human(speed).c_str(), finished, downloads_.size());
    }
    if (tty_) {
        if (line == last_line_)
            return;
        last_line_ = line;
        std::fputs("\r\033[K", stdout);
        std::fputs(line, stdout);
        line_shown_ = true;
    } else {
        if (now - plain_progress_at_ < kPlainProgressEvery)
            return;
        plain_progress_at_ = now;
        std::printf("%s\n", line);
    }
    std::fflush(stdout);
}

// A download that failed before anything was written leaves no work files
// behind (unless they were there before: a partial download to resume).
void GetCommand::clean_up_failed()
{
    for (const Download &d : downloads_) {
        if (d.state != Download::Failed || d.name.empty() || d.had_work_files || d.info.written_size != 0)
            continue;
        const std::string work = path_of(d.name) + ".gd";
        std::error_code ec;
        fs::remove(work + ".cfg", ec);
        fs::remove(work, ec);
    }
}

int GetCommand::run()
{
    tty_ = isatty(STDOUT_FILENO) == 1;
    plain_progress_at_ = Clock::now();  // the first plain line after a few seconds
    int32_t max_tasks = static_cast<int32_t>(TM_DEFAULT_MAX_TASKS);
    settings_get_int_item("system.max_tasks", &max_tasks);
    max_running_ = static_cast<size_t>(std::clamp<int32_t>(max_tasks, 1, static_cast<int32_t>(EG_MAX_TASKS)));

    size_t next = 0;
    while (g_stop_signal == 0) {
        while (next < downloads_.size() && running_ < max_running_ && g_stop_signal == 0) {
            start(&downloads_[next]);
            ++next;
        }
        if (running_ == 0 && next >= downloads_.size())
            break;
        std::this_thread::sleep_for(kPoll);
        const auto now = Clock::now();
        for (Download &d : downloads_)
            if (d.state == Download::Running && g_stop_signal == 0)
                poll(&d, now);
        if (running_ > 0 || next < downloads_.size())
            show_progress(now);
    }

    const bool interrupted = g_stop_signal != 0;
    // Stopping a task saves its progress file; the engine's stop below
    // then deletes the tasks and closes their work files.
    for (Download &d : downloads_)
        if (d.state == Download::Running)
            eg_stop_task(d.id);
    if (line_shown_) {
        std::fputs("\r\033[K", stdout);
        line_shown_ = false;
    }
    std::fflush(stdout);
    eg_uninit();
    mw_uninit_network();
    eg_os_uninit();
    clean_up_failed();
    if (interrupted) {
        std::fprintf(stderr, "lumo get: interrupted; progress saved, run the same command again to resume\n");
        return kExitInterrupted;
    }
    for (const Download &d : downloads_)
        if (d.state != Download::Done)
            return kExitFailed;
    return kExitOk;
}

// ---- Command line --------------------------------------------------------------------------

bool read_url_list(const std::string &source, std::vector<std::string> *urls, std::string *error)
{
    std::ifstream file;
    std::istream *in = &std::cin;
    if (source != "-") {
        file.open(source);
        if (!file) {
            *error = "cannot read '" + source + "': " + std::strerror(errno);
            return false;
        }
        in = &file;
    }
    std::string line;
    while (std::getline(*in, line)) {
        const std::string url = trim(line);
        if (!url.empty() && url[0] != '#')
            urls->push_back(url);
    }
    return true;
}

int usage_error(const std::string &text)
{
    std::fprintf(stderr, "lumo get: %s\n(lumo get --help shows the options)\n", text.c_str());
    return kExitUsage;
}

} // namespace

void print_get_help(FILE *out)
{
    std::fputs(
        "usage: lumo get [options] URL...\n"
        "\n"
        "Downloads each URL (http://, https:// or ftp://) through the download engine\n"
        "into the output folder, a few at a time (the rest wait their turn), with one\n"
        "progress line on a terminal and a plain progress line every few seconds\n"
        "otherwise.\n"
        "\n"
        "options:\n"
        "  -o, --output DIR      folder for the files (default: the current folder);\n"
        "                        created when missing\n"
        "  -i, --input-file FILE read URLs from FILE, one a line (\"-\": standard\n"
        "                        input; empty lines and lines starting with # are\n"
        "                        skipped)\n"
        "  --timeout SECONDS     give a download up after SECONDS without any data\n"
        "                        (default 60; 0 waits for ever)\n"
        "  --cacert FILE         also trust the CA certificates in FILE (PEM) for https\n"
        "  -h, --help            show this text\n"
        "\n"
        "Files: a download is written to NAME.gd with its progress in NAME.gd.cfg in\n"
        "the output folder, and becomes NAME when it is complete. Ctrl-C stops and\n"
        "keeps both; the same command run again resumes them. A finished file that\n"
        "came from the same URL is reported as already complete. A damaged progress\n"
        "file is not trusted: its download is kept as NAME.gd.old and NAME.gd.cfg.old\n"
        "and starts over. The engine's log configuration and urgent file are in\n"
        "$XDG_CACHE_HOME/lumo (or ~/.cache/lumo); engine settings are read from\n"
        "$XDG_CONFIG_HOME/lumo/lumo.cfg (or ~/.config/lumo/lumo.cfg), one\n"
        "\"key = value\" a line.\n"
        "\n"
        "Exit status: 0 when every download succeeded (or was already complete),\n"
        "1 when one failed, 2 on a usage error (bad option or URL), 130 when\n"
        "interrupted (the downloads can be resumed).\n",
        out);
}

int run_get(int argc, char **argv)
{
    std::vector<std::string> urls;
    std::vector<std::string> lists;
    std::string out_dir = ".";
    std::string ca_file;
    int timeout_s = kDefaultTimeoutS;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            print_get_help(stdout);
            return kExitOk;
        }
        if (arg == "-o" || arg == "--output" || arg == "-i" || arg == "--input-file" || arg == "--timeout" ||
            arg == "--cacert") {
            if (i + 1 >= argc)
                return usage_error(arg + " needs a value");
            const char *v = argv[++i];
            if (arg == "-o" || arg == "--output")
                out_dir = v;
            else if (arg == "-i" || arg == "--input-file")
                lists.emplace_back(v);
            else if (arg == "--cacert")
                ca_file = v;
            else {
                char *end = nullptr;
                errno = 0;
                const long seconds = std::strtol(v, &end, 10);
                if (errno != 0 || end == v || *end != '\0' || seconds < 0 || seconds > 86400 * 365)
                    return usage_error("--timeout needs a number of seconds (0 for never)");
                timeout_s = static_cast<int>(seconds);
            }
        } else if (arg.size() > 1 && arg[0] == '-') {
            return usage_error("unknown option '" + arg + "'");
        } else {
            urls.push_back(arg);
        }
    }
    for (const std::string &list : lists) {
        std::string error;
        if (!read_url_list(list, &urls, &error))
            return usage_error(error);
    }
    if (urls.empty())
        return usage_error("no URL given");
    for (const std::string &url : urls) {
        const std::string why = check_url(url);
        if (!why.empty())
            return usage_error("'" + display_url(url) + "': " + why);
    }
    if (!ca_file.empty()) {
        std::error_code ec;
        const fs::path absolute = fs::absolute(ca_file, ec);
        if (ec || ::access(absolute.c_str(), R_OK) != 0 || !fs::is_regular_file(absolute, ec))
            return usage_error("cannot read the CA file '" + ca_file + "'");
        ca_file = absolute.string();
    }

    // The output folder, created when missing, must take files.
    std::error_code ec;
    const fs::path out = fs::absolute(out_dir, ec).lexically_normal();
    if (!ec)
        fs::create_directories(out, ec);
    if (ec || !fs::is_directory(out, ec)) {
        std::fprintf(stderr, "lumo get: cannot use '%s' as the output folder: %s\n", out_dir.c_str(),
                     ec ? ec.message().c_str() : "not a folder");
        return kExitFailed;
    }
    if (::access(out.c_str(), W_OK | X_OK) != 0) {
        std::fprintf(stderr, "lumo get: cannot write to '%s': %s\n", out_dir.c_str(), std::strerror(errno));
        return kExitFailed;
    }
    std::string out_path = out.string();
    while (out_path.size() > 1 && out_path.back() == '/')
        out_path.pop_back();

    std::vector<Setting> settings;
    std::string error;
    const std::string settings_path = settings_file_path();
    if (!settings_path.empty() && !read_settings_file(settings_path, &settings, &error)) {
        std::fprintf(stderr, "lumo get: %s\n", error.c_str());
        return kExitUsage;
    }
    if (!ca_file.empty())
        settings.push_back({"http_data_pipe.extra_ca_file", ca_file});

    const std::string work = working_folder();
    if (work.empty()) {
        std::fprintf(stderr, "lumo get: cannot create the working folder\n");
        return kExitFailed;
    }
    install_stop_handlers();
    int32_t rc = eg_os_init((work + "/log.conf").c_str());
    if (rc != 0) {
        std::fprintf(stderr, "lumo get: cannot start the runtime: %s\n", eg_strerror(rc));
        return kExitFailed;
    }
    mw_init_network(0, nullptr);
    mw_check_net_connection_result();
    apply_settings(settings);
    rc = eg_init(nullptr);
    if (rc != 0) {
        std::fprintf(stderr, "lumo get: cannot start the download engine: %s\n", eg_strerror(rc));
        mw_uninit_network();
        eg_os_uninit();
        return kExitFailed;
    }
    GetCommand command(out_path, timeout_s);
    for (const std::string &url : urls)
        command.add(url);
    return command.run();
}
