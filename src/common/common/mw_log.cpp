/*
 * Filters log lines by module level and delivers them to standard output, a file rotated by size,
 * or a TCP collector. Two modes share one LogState: in configuration-file mode mw_log writes its
 * line directly under dest_lock, while in slog mode it buffers the line for a flush thread, which
 * also rereads the configuration at intervals. mw_log_init falls back to slog when the given file
 * cannot be opened, and mw_log_uninit switches off, drains and closes. Where locks nest, the order
 * is cfg_lock, thread_lock, dest_lock, buf_lock; flush_lock is taken last and released before any
 * other.
 */
#include "common/common/mw_log.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

#include "common/common/errcode.h"
#include "common/common/write_all.h"

namespace {

constexpr uint64_t kMegabyte = 1024 * 1024;
// The log configuration file is read up to this many bytes, the slog one up
// to this many.
constexpr size_t kConfReadMax = 256;
constexpr size_t kSlogReadMax = 1024 * 1024;
constexpr int32_t kConfDefaultFileSizeMb = 256;
constexpr int32_t kConfMaxFileSizeMb = 1023;
// A collector address is at most this many characters.
constexpr size_t kCollectorIpMax = 19;

constexpr int32_t kSlogDefaultMaxSizeMb = 10;
constexpr int32_t kSlogDefaultMaxCount = 10;
constexpr int32_t kSlogDefaultFlushSizeKb = 512;
constexpr int32_t kSlogDefaultFlushIntervalS = 1;
constexpr int32_t kSlogDefaultUpdateIntervalS = 60;

constexpr uint32_t kThreadStackSize = 256 * 1024;

// Forwarding thread: connection time-out, pause between attempts, most bytes
// held while the collector is away, and time left to deliver them at the end.
constexpr int64_t kConnectTimeoutMs = 3000;
constexpr int64_t kReconnectDelayMs = 1000;
constexpr size_t kForwardPendingMax = 1024 * 1024;
constexpr int64_t kForwardDrainMs = 2000;

// Indexed by level, so the order has to match the MW_LOG_LEVEL_ values; parse_slog_level turns a
// name back into the same index.
const char *const kSeverityNames[] = {"TRACE", "DEBUG", "INFO", "WARN", "ERROR", "NOLOG"};

// Deadlines and intervals use the steady clock, so a change of the system date neither shortens
// nor stretches them.
int64_t mono_ms()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// "YYYY-MM-DD hh:mm:ss:mmm" of the local time.
void format_time(char *buf, size_t size)
{
    struct timespec ts {};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    struct tm t {};
    ::localtime_r(&ts.tv_sec, &t);
    std::snprintf(buf, size, "%04d-%02d-%02d %02d:%02d:%02d:%03ld", t.tm_year + 1900,
                  t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec,
                  static_cast<long>(ts.tv_nsec / 1000000));
}

// The directory of a configuration path: the text before its last '/', or
// "." when it has none.
std::string dir_of(const std::string &path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    // For a file directly under the root the text before the slash is empty, so "/log.conf" has to
    // give "/" and not an empty name.
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

std::string join_path(const std::string &dir, const std::string &name)
{
    if (dir.empty())
        return name;
    // Avoids a doubled slash: "/" and "a.log" give "/a.log", while "/var" and "a.log" give
    // "/var/a.log".
    if (dir.back() == '/')
        return dir + name;
    return dir + "/" + name;
}

// Calls fn(number) for every run of decimal digits in `text`.
template <typename Fn>
void for_each_module_number(const std::string &text, Fn fn)
{
    // Whatever is not a digit acts as a separator, so "3, 17;200" calls fn with 3, 17 and 200. A
    // minus sign is skipped as well: "-5" gives 5.
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] < '0' || text[i] > '9') {
            ++i;
            continue;
        }
        uint64_t value = 0;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
            // Saturate: anything this large is no module number anyway.
            if (value < 1000000000000ULL)
                value = value * 10 + static_cast<uint64_t>(text[i] - '0');
            ++i;
        }
        fn(value);
    }
}

// "a.b.c.d:port" with a dotted IPv4 address of at most 19 characters and a
// port of 1 to 65535. False for anything else.
bool parse_collector(const std::string &value, sockaddr_in *addr)
{
    const size_t colon = value.find(':');
    if (colon == std::string::npos || colon == 0 || colon > kCollectorIpMax)
        return false;
    const std::string ip = value.substr(0, colon);
    std::string port_text = value.substr(colon + 1);
    while (!port_text.empty() && (port_text.back() == ' ' || port_text.back() == '\t'))
        port_text.pop_back();
    // Five digits at most keep the sum below 100000, so it cannot overflow before the range check.
    // "70000" passes here and is refused below.
    if (port_text.empty() || port_text.size() > 5)
        return false;
    uint32_t port = 0;
    for (char c : port_text) {
        if (c < '0' || c > '9')
            return false;
        port = port * 10 + static_cast<uint32_t>(c - '0');
    }
    if (port == 0 || port > 65535)
        return false;
    // The address is built in a local and copied out at the end, so a refused text leaves the
    // caller's record as it was.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    if (::inet_pton(AF_INET, ip.c_str(), &a.sin_addr) != 1)
        return false;
    *addr = a;
    return true;
}

// ---- Collector forwarding ---------------------------------------------------
// Log output goes into a pipe; a thread reads the pipe and sends everything
// to a TCP connection to the collector, reconnecting after any error. The
// pipe's write end does not block: while the collector is away and the
// backlog is full, lines are dropped rather than stalling the loggers.

struct Forwarder {
    // The loggers write to one end and the forwarding thread reads the other. The record has to
    // outlive the thread, so forwarder_stop deletes it last.
    int pipe_rd = -1;
    int pipe_wr = -1;
    sockaddr_in addr{};
    TASK_ID thread{};
};

// One poll loop handles the pipe, a non-blocking connect and the sending. Bytes move from the pipe
// to pending and from there to the socket, and leave pending once send has accepted them, so a
// lost connection does not discard what is still waiting. After the pipe ends, the loop goes on
// until pending is empty or eof_deadline passes.
void *forward_main(void *arg)
{
    auto *f = static_cast<Forwarder *>(arg);
    std::string pending;
    std::vector<char> buf(16384);
    int sock = -1;
    bool connecting = false;
    bool eof = false;
    int64_t next_try = 0;
    int64_t connect_deadline = 0;
    int64_t eof_deadline = 0;

    // pending is left alone here, so unsent bytes go out over the next connection. next_try keeps
    // a refusing collector from being tried in a tight loop.
    auto drop_connection = [&](int64_t now) {
        ::close(sock);
        sock = -1;
        connecting = false;
        next_try = now + kReconnectDelayMs;
    };

    for (;;) {
        int64_t now = mono_ms();
        // The write end closes when logging ends: deliver what is left,
        // within a bounded time.
        if (eof && (pending.empty() || now >= eof_deadline))
            break;

        if (sock < 0 && now >= next_try) {
            // The socket is non-blocking, so a slow connect does not stop the thread from emptying
            // the pipe in the meantime.
            sock = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            if (sock < 0) {
                next_try = now + kReconnectDelayMs;
            } else if (::connect(sock, reinterpret_cast<const sockaddr *>(&f->addr),
                                 sizeof(f->addr)) == 0) {
                connecting = false;
            } else if (errno == EINPROGRESS) {
                // The connect is under way; its outcome is read from SO_ERROR once poll reports
                // the socket, or the attempt is dropped when connect_deadline passes.
                connecting = true;
                connect_deadline = now + kConnectTimeoutMs;
            } else {
                drop_connection(now);
            }
        }

        pollfd fds[2];
        nfds_t count = 0;
        int pipe_index = -1;
        int sock_index = -1;
        // With 1 MiB waiting, the pipe is no longer read. It then fills up, and forwarder_write
        // starts to drop data, which bounds the memory used while the collector is away.
        if (!eof && pending.size() < kForwardPendingMax) {
            fds[count] = {f->pipe_rd, POLLIN, 0};
            pipe_index = static_cast<int>(count++);
        }
        // An idle connected socket is nearly always writable, so it is polled only while
        // connecting or when there is something to send; otherwise poll would return at once and
        // the loop would spin.
        if (sock >= 0 && (connecting || !pending.empty())) {
            fds[count] = {sock, POLLOUT, 0};
            sock_index = static_cast<int>(count++);
        }
        // The sleep is cut to the nearest deadline. With no socket and next_try 300 ms away, poll
        // waits 300 ms instead of 1000. When neither descriptor is listed, poll serves as a plain
        // timed sleep.
        int64_t wait = 1000;
        if (sock < 0)
            wait = std::min(wait, std::max<int64_t>(0, next_try - now));
        if (connecting)
            wait = std::min(wait, std::max<int64_t>(0, connect_deadline - now));
        if (eof)
            wait = std::min(wait, std::max<int64_t>(0, eof_deadline - now));
        // An interrupted poll goes on with revents still 0, so neither descriptor is touched and
        // just the connect deadline is checked.
        if (::poll(fds, count, static_cast<int>(wait)) < 0 && errno != EINTR)
            continue;
        now = mono_ms();

        // Any event counts, not just POLLIN: when the write end has closed, the read returns 0,
        // and that is how the end of logging is noticed.
        if (pipe_index >= 0 && fds[pipe_index].revents != 0) {
            ssize_t n = ::read(f->pipe_rd, buf.data(), buf.size());
            if (n > 0) {
                pending.append(buf.data(), static_cast<size_t>(n));
            } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
                eof = true;
                eof_deadline = now + kForwardDrainMs;
            }
        }

        if (sock_index >= 0 && fds[sock_index].revents != 0) {
            if (connecting) {
                int err = 0;
                socklen_t len = sizeof(err);
                // A finished connect makes the socket ready whether it worked or failed; SO_ERROR
                // tells which.
                if (::getsockopt(sock, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0)
                    drop_connection(now);
                else
                    connecting = false;
            }
            // Tested separately from the connect result, so a connection that has just come up
            // sends in the same pass.
            if (sock >= 0 && !connecting && !pending.empty()) {
                // MSG_NOSIGNAL makes a connection closed by the peer show up as an error code
                // instead of a SIGPIPE that could end the process.
                ssize_t n = ::send(sock, pending.data(), pending.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
                // send may accept part of the data. With 10000 bytes waiting and 4000 accepted,
                // the first 4000 are erased and the other 6000 wait for the next round.
                if (n > 0)
                    pending.erase(0, static_cast<size_t>(n));
                else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                    drop_connection(now);
            }
        } else if (connecting && now >= connect_deadline) {
            drop_connection(now);
        }
    }
    if (sock >= 0)
        ::close(sock);
    return nullptr;
}

// ---- Process-wide log state -------------------------------------------------

struct LogState {
    // Selects how levels and the destination are used. It is set to a logging mode late in
    // mw_log_init and cleared first in mw_log_uninit.
    std::atomic<int32_t> mode{MW_LOG_MODE_OFF};
    // The meaning of a value depends on the mode: an MW_LOG_CONF_ setting in configuration-file
    // mode, the lowest severity to be logged in slog mode.
    std::atomic<int32_t> levels[MW_LOG_MODULE_COUNT] = {};

    // The log lock: guards the destination; every write to it happens
    // under this lock.
    std::mutex dest_lock;
    // STDOUT_FILENO doubles as the mark for "no log file": such output is neither counted nor
    // rotated, and the descriptor is not closed.
    int fd = STDOUT_FILENO;
    std::string file_path;  // empty while the standard output is used
    Forwarder *forwarder = nullptr;
    std::atomic<uint64_t> written{0};     // bytes in the current log file
    std::atomic<uint64_t> conf_max_size{kConfDefaultFileSizeMb * kMegabyte};
    std::atomic<int32_t> rotated_count{0};  // slog: rotated files present

    // Slog configuration. SLOG_INIT runs one at a time under cfg_lock.
    std::mutex cfg_lock;
    std::string config_path;
    std::string config_dir;
    // Set once the slog file has been opened. The file is opened with O_TRUNC, so without this
    // flag each reload would empty it.
    bool log_file_taken = false;
    std::atomic<int32_t> slog_level{MW_LOG_LEVEL_NOLOG};
    std::atomic<int32_t> max_log_size_mb{kSlogDefaultMaxSizeMb};
    std::atomic<int32_t> max_log_count{kSlogDefaultMaxCount};
    std::atomic<int32_t> flush_size_kb{kSlogDefaultFlushSizeKb};
    std::atomic<int32_t> flush_interval_s{kSlogDefaultFlushIntervalS};
    std::atomic<int32_t> update_interval_s{kSlogDefaultUpdateIntervalS};
    std::atomic<int32_t> enable_sock{0};
    // A value other than 0 replaces flush_interval_s and is in milliseconds, so it can go below
    // the one-second minimum applied to the configured value.
    std::atomic<uint32_t> flush_interval_override_ms{0};

    // The buffer lock guards the buffered lines.
    std::mutex buf_lock;
    std::vector<std::string> lines;
    // Bytes held in lines, line feeds included. Reaching flush_size_kb wakes the flush thread
    // before its interval is over.
    std::atomic<uint64_t> buffered{0};

    // The flush signal.
    std::mutex flush_lock;
    std::condition_variable flush_cv;
    // Both flags are read and written under flush_lock and form the wait condition of flush_main,
    // so a notification sent before the thread sleeps is not lost.
    bool flush_signalled = false;
    bool flush_stop = false;

    // Start and stop of the flush thread.
    std::mutex thread_lock;
    std::atomic<bool> flush_running{false};
    TASK_ID flush_thread{};
    // Without a flush thread each appended line tries to start one; this keeps the error message
    // to one per logging session. mw_log_uninit resets it.
    bool start_failure_reported = false;

    std::atomic<MW_LOG_TASK_STARTER> starter{nullptr};
};

// Never destroyed: a thread may still log while the process exits.
LogState &S()
{
    // The first call creates the state, and C++ makes that initialisation happen once even when
    // threads race for it.
    static LogState *state = new LogState;
    return *state;
}

// Both the flush thread and the forwarding threads start here, so a starter set by
// mw_log_set_task_starter applies to either kind.
int32_t start_task(TASK_ENTRY entry, void *arg, TASK_ID *id)
{
    MW_LOG_TASK_STARTER starter = S().starter.load();
    if (starter == nullptr)
        starter = mw_create_task;
    return starter(entry, kThreadStackSize, arg, id);
}

int32_t forwarder_start(const sockaddr_in &addr, Forwarder **out)
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return errno;
    ::fcntl(fds[0], F_SETFL, ::fcntl(fds[0], F_GETFL) | O_NONBLOCK);
    ::fcntl(fds[1], F_SETFL, ::fcntl(fds[1], F_GETFL) | O_NONBLOCK);
    auto *f = new Forwarder;
    f->pipe_rd = fds[0];
    f->pipe_wr = fds[1];
    f->addr = addr;
    // The thread receives f and may run at once, so the pipe ends and the address have to be
    // filled in before this call. On failure no thread uses them, and they are released here.
    int32_t rc = start_task(forward_main, f, &f->thread);
    if (rc != SUCCESS) {
        ::close(fds[0]);
        ::close(fds[1]);
        delete f;
        return rc;
    }
    *out = f;
    return SUCCESS;
}

// Closing the write end tells the thread to deliver what is left and end.
void forwarder_stop(Forwarder *f)
{
    if (f == nullptr)
        return;
    ::close(f->pipe_wr);
    // The read end and the record are in use by the thread until it has finished, so they are
    // released after this call.
    mw_finish_task(f->thread);
    ::close(f->pipe_rd);
    delete f;
}

void forwarder_write(Forwarder *f, const char *data, size_t len)
{
    while (len > 0) {
        // The pipe may take just part of the data, so the loop moves on by n and tries the
        // remainder. An interrupted write is repeated; other errors end the call, because the
        // loggers must not wait for the collector.
        ssize_t n = ::write(f->pipe_wr, data, len);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return;  // backlog full: the rest is dropped
        }
        data += n;
        len -= static_cast<size_t>(n);
    }
}

std::string rotated_name(const std::string &path, int32_t n)
{
    return path + "." + std::to_string(n);
}

// ---- Destination (caller holds dest_lock) -------------------------------------

void close_destination_locked(LogState &s)
{
    // Going back to standard output and clearing the path together keeps the rule that file_path
    // is empty exactly when no log file is in use.
    if (s.fd != STDOUT_FILENO && s.fd >= 0)
        ::close(s.fd);
    s.fd = STDOUT_FILENO;
    s.file_path.clear();
    s.written = 0;
}

// Log configuration: the full file moves to "<name>.1" (replacing an older
// one) and a new file starts, so the log keeps its newest part.
void rotate_conf_locked(LogState &s)
{
    ::close(s.fd);
    ::rename(s.file_path.c_str(), rotated_name(s.file_path, 1).c_str());
    // After the rename the name is free, so this creates a new file. If that fails, logging goes
    // on to standard output, and write_conf_line_locked no longer counts or rotates.
    s.fd = ::open(s.file_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    s.written = 0;
    if (s.fd < 0) {
        std::fprintf(stderr, "ERROR!!! open log file=%s failed.use stdout.\n", s.file_path.c_str());
        s.fd = STDOUT_FILENO;
        s.file_path.clear();
    }
}

// Slog: file n becomes n + 1 (the one numbered with the maximum count is
// deleted), the log file becomes 1 and a new, empty log file is opened.
void rotate_slog_locked(LogState &s)
{
    const int32_t max_count = std::max(0, s.max_log_count.load());
    const int32_t count = s.rotated_count.load();
    // Works from the highest number down, so a rename does not land on a file that has still to be
    // moved. With a maximum of 3 and three files present, 3 is deleted, 2 becomes 3, 1 becomes 2
    // and the log file becomes 1.
    for (int32_t n = count; n >= 1; --n) {
        const std::string from = rotated_name(s.file_path, n);
        if (n >= max_count)
            ::unlink(from.c_str());
        else
            ::rename(from.c_str(), rotated_name(s.file_path, n + 1).c_str());
    }
    ::close(s.fd);
    ::rename(s.file_path.c_str(), rotated_name(s.file_path, 1).c_str());
    // The count stops at the maximum: with 3 files and a maximum of 3 it is min(4, 3) = 3. If a
    // reload lowers the maximum to 2, files 3 and 2 are deleted, 1 becomes 2 and the count drops
    // to 2.
    s.rotated_count = std::min(count + 1, max_count);
    s.fd = ::open(s.file_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    s.written = 0;
    if (s.fd < 0) {
        std::fprintf(stderr, "ERROR!!! open log file=%s failed.use stdout.\n", s.file_path.c_str());
        s.fd = STDOUT_FILENO;
        s.file_path.clear();
    }
}

void write_conf_line_locked(LogState &s, const char *data, size_t len)
{
    // A running forwarder takes the line in place of the local output, so nothing is counted
    // towards rotation.
    if (s.forwarder != nullptr) {
        forwarder_write(s.forwarder, data, len);
        return;
    }
    mw_write_all(s.fd, data, len);
    if (s.fd == STDOUT_FILENO)
        return;
    // The size is checked after the write, so a line is not split between two files and the file
    // may pass the limit by up to one line.
    s.written += len;
    if (s.written >= s.conf_max_size)
        rotate_conf_locked(s);
}

// Writes out every buffered slog line, in order.
void slog_flush_locked(LogState &s)
{
    std::vector<std::string> lines;
    {
        std::lock_guard lock(s.buf_lock);
        // Swapping the batch out keeps buf_lock short, so threads can go on appending during slow
        // writes. Order holds because the caller's dest_lock stays held until this batch is
        // written; a later batch cannot overtake it.
        lines.swap(s.lines);
        s.buffered = 0;
    }
    // Both conditions count: a reload that sets enable_sock to 0 sends lines to the local
    // destination although the forwarder still exists.
    const bool to_collector = s.forwarder != nullptr && s.enable_sock.load() != 0;
    for (const std::string &line : lines) {
        if (to_collector) {
            forwarder_write(s.forwarder, line.data(), line.size());
            continue;
        }
        mw_write_all(s.fd, line.data(), line.size());
        if (s.fd == STDOUT_FILENO)
            continue;
        s.written += line.size();
        // Read again for each line, because a reload may change the limit while a batch is being
        // written.
        const int32_t max_mb = s.max_log_size_mb.load();
        if (s.written >= static_cast<uint64_t>(std::max(0, max_mb)) * kMegabyte)
            rotate_slog_locked(s);
    }
}

void slog_flush(LogState &s)
{
    std::lock_guard lock(s.dest_lock);
    slog_flush_locked(s);
}

// ---- Slog -------------------------------------------------------------------

int32_t slog_init(const char *config_path, const char *dir, bool reload);

// Each round waits for a signal, a stop or the interval, writes the buffer out and then rereads
// the configuration if that is due. With the defaults it flushes each second and reloads about
// once a minute.
void *flush_main(void *)
{
    LogState &s = S();
    int64_t last_reload = mono_ms();
    for (;;) {
        bool stop = false;
        {
            std::unique_lock lock(s.flush_lock);
            uint32_t wait_ms = s.flush_interval_override_ms.load();
            if (wait_ms == 0) {
                // An interval below one second would spin.
                wait_ms = static_cast<uint32_t>(std::max(1, s.flush_interval_s.load())) * 1000U;
            }
            s.flush_cv.wait_for(lock, std::chrono::milliseconds(wait_ms),
                                [&s] { return s.flush_signalled || s.flush_stop; });
            s.flush_signalled = false;
            // Copied under the lock and acted on after the flush, so lines buffered before the
            // stop request are still written.
            stop = s.flush_stop;
        }
        slog_flush(s);
        if (stop)
            break;

        const int64_t now = mono_ms();
        if (now - last_reload >= static_cast<int64_t>(s.update_interval_s.load()) * 1000) {
            // The time is noted before the reload, so a configuration file that fails to open is
            // tried again after a full interval, not in the next round.
            last_reload = now;
            std::string path;
            std::string dir;
            {
                std::lock_guard lock(s.cfg_lock);
                // slog_init takes cfg_lock itself and the mutex is not recursive, so the strings
                // are copied and the lock is released before the call.
                path = s.config_path;
                dir = s.config_dir;
            }
            mw_write_all(STDOUT_FILENO, "init...\n", 8);
            slog_init(path.c_str(), dir.c_str(), true);
        }
    }
    return nullptr;
}

// Starts the flush thread unless it runs. False when it cannot be started.
bool ensure_flush_thread(LogState &s)
{
    // The first test spares running loggers the lock. The second, under thread_lock, catches a
    // thread started by someone else in between, so two callers cannot both start one.
    if (s.flush_running.load())
        return true;
    std::lock_guard lock(s.thread_lock);
    if (s.flush_running.load())
        return true;
    // Logging has ended: no new thread.
    if (s.mode.load() != MW_LOG_MODE_SLOG)
        return false;
    {
        std::lock_guard fl(s.flush_lock);
        // An earlier stop_flush_thread leaves flush_stop set; without the reset the new thread
        // would flush once and end.
        s.flush_stop = false;
        s.flush_signalled = false;
    }
    if (start_task(flush_main, nullptr, &s.flush_thread) != SUCCESS) {
        if (!s.start_failure_reported) {
            s.start_failure_reported = true;
            static const char kMsg[] = "ERROR!!! create flush thread failed. write log synchronously !!!\n";
            // Written straight to the destination, because the normal path through slog_append
            // would call back into this function while thread_lock is held.
            std::lock_guard dl(s.dest_lock);
            mw_write_all(s.fd, kMsg, sizeof(kMsg) - 1);
        }
        return false;
    }
    s.flush_running = true;
    return true;
}

void stop_flush_thread(LogState &s)
{
    std::lock_guard lock(s.thread_lock);
    if (!s.flush_running.load())
        return;
    {
        std::lock_guard fl(s.flush_lock);
        s.flush_stop = true;
    }
    s.flush_cv.notify_one();
    mw_finish_task(s.flush_thread);
    // Cleared after the thread has finished. While it is still set, a reload running on that
    // thread returns early from ensure_flush_thread and does not wait for the thread_lock held
    // here.
    s.flush_running = false;
}

// Buffers one line (a line feed is added). Without a flush thread the
// buffer is written out at once.
void slog_append(LogState &s, const char *text, size_t len)
{
    bool wake = false;
    {
        // buf_lock covers just the append. It has to be released before the calls below, because
        // slog_flush takes dest_lock and then buf_lock; holding it would deadlock.
        std::lock_guard lock(s.buf_lock);
        std::string line(text, len);
        line += '\n';
        s.buffered += line.size();
        s.lines.push_back(std::move(line));
        const int32_t kb = std::max(0, s.flush_size_kb.load());
        // With the default of 512 KB the thread is woken at 524288 buffered bytes. A size of 0 or
        // less wakes it for each line.
        wake = s.buffered >= static_cast<uint64_t>(kb) * 1024;
    }
    if (!ensure_flush_thread(s)) {
        // No flush thread: write synchronously while slog is in use.
        if (s.mode.load() == MW_LOG_MODE_SLOG)
            slog_flush(s);
        return;
    }
    if (wake) {
        {
            std::lock_guard fl(s.flush_lock);
            // Setting the flag under flush_lock closes the gap between the thread's test of the
            // condition and its sleep, in which a bare notification would be missed.
            s.flush_signalled = true;
        }
        s.flush_cv.notify_one();
    }
}

int32_t parse_slog_level(const std::string &name)
{
    // The match is exact and case-sensitive, and the search ends before MW_LOG_LEVEL_NOLOG. On -1
    // the reader leaves the level unset, so the previous one stays in force.
    for (int32_t i = 0; i < MW_LOG_LEVEL_NOLOG; ++i) {
        if (name == kSeverityNames[i])
            return i;
    }
    return -1;
}

std::string trim(const std::string &text)
{
    const char *blanks = " \t\r\n";
    const size_t b = text.find_first_not_of(blanks);
    if (b == std::string::npos)
        return std::string();
    const size_t e = text.find_last_not_of(blanks);
    return text.substr(b, e - b + 1);
}

void set_all_levels(LogState &s, int32_t level)
{
    for (auto &l : s.levels)
        l = level;
}

// A whole text file, at most max bytes of it; false when it cannot be opened.
bool read_text_file(const char *path, size_t max, std::string *out)
{
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    out->clear();
    char buf[4096];
    while (out->size() < max) {
        // The request shrinks to the room left, so the result does not exceed max. A read error
        // ends the loop like the end of the file, and the part read so far counts as a success.
        const ssize_t n = ::read(fd, buf, std::min(sizeof(buf), max - out->size()));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        out->append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return true;
}

// A decimal number at the start of text (after blanks, with a sign), as
// sscanf's %d reads it but kept within 32 bits; false when there is none.
bool leading_number(const std::string &text, int32_t *out)
{
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n'))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    if (i >= text.size() || text[i] < '0' || text[i] > '9')
        return false;
    int64_t value = 0;
    // Capping at 2147483648 on each step prevents overflow of the 64-bit value and still lets
    // -2147483648 through. "99999999999" ends as 2147483647, and "12abc" gives 12.
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        value = std::min<int64_t>(value * 10 + (text[i] - '0'), int64_t{INT32_MAX} + 1);
    value = negative ? -value : value;
    *out = static_cast<int32_t>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
    return true;
}

// Serves the first start and later reloads. The first start resets the settings and switches the
// mode before it reads the file, so a missing file leaves slog active with levels at NOLOG, and
// the periodic reload can still pick the file up later. Settings the file does not name keep their
// current values.
int32_t slog_init(const char *config_path, const char *dir, bool reload)
{
    LogState &s = S();
    std::lock_guard cfg(s.cfg_lock);
    if (reload && s.mode.load() != MW_LOG_MODE_SLOG)
        return SUCCESS;  // logging ended meanwhile

    if (s.mode.load() != MW_LOG_MODE_SLOG) {
        s.config_path = config_path;
        s.config_dir = dir;
        s.log_file_taken = false;
        s.slog_level = MW_LOG_LEVEL_NOLOG;
        s.max_log_size_mb = kSlogDefaultMaxSizeMb;
        s.max_log_count = kSlogDefaultMaxCount;
        s.flush_size_kb = kSlogDefaultFlushSizeKb;
        s.flush_interval_s = kSlogDefaultFlushIntervalS;
        s.update_interval_s = kSlogDefaultUpdateIntervalS;
        s.enable_sock = 0;
        s.rotated_count = 0;
        set_all_levels(s, MW_LOG_LEVEL_NOLOG);
        // The mode has to be set before ensure_flush_thread, which refuses to start a thread in
        // another mode.
        s.mode = MW_LOG_MODE_SLOG;
        ensure_flush_thread(s);
    }

    std::string text;
    if (!read_text_file(config_path, kSlogReadMax, &text)) {
        // Saved at once, because fprintf may change errno.
        const int32_t err = errno;
        std::fprintf(stderr, "can't open slog config file:%s !!!\n", config_path);
        return err;
    }
    MW_LOG_SLOG_SETTINGS read;
    mw_log_read_slog(text.data(), text.size(), &read);
    if (read.max_log_size_mb)
        s.max_log_size_mb = *read.max_log_size_mb;
    if (read.max_log_count)
        s.max_log_count = *read.max_log_count;
    if (read.flush_size_kb)
        s.flush_size_kb = *read.flush_size_kb;
    if (read.flush_interval_s)
        s.flush_interval_s = *read.flush_interval_s;
    if (read.update_interval_s)
        s.update_interval_s = *read.update_interval_s;
    const int32_t enable_sock = read.enable_sock.value_or(s.enable_sock.load());
    const std::string &log_name = read.log_name;

    // The overall level first, then the module lists.
    if (read.level) {
        s.slog_level = *read.level;
        set_all_levels(s, *read.level);
    }
    // -1 marks a module that no list names; it keeps the level it has.
    for (int32_t m = 0; m < MW_LOG_MODULE_COUNT; ++m)
        if (read.module_levels[m] >= 0)
            s.levels[m] = read.module_levels[m];

    std::string log_file_shown = "stdout";
    {
        std::lock_guard dl(s.dest_lock);
        // After a failed open log_file_taken stays false, so the next reload tries again. Once a
        // file is in use, a changed name has no effect until logging is restarted.
        if (!log_name.empty() && !s.log_file_taken) {
            const std::string path = join_path(s.config_dir, log_name);
            int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
            if (fd < 0) {
                std::fprintf(stderr, "ERROR!!! open log file=%s failed.use stdout.\n", path.c_str());
            } else {
                // The old destination is closed after the new file has opened, so a failed open
                // leaves logging where it was.
                close_destination_locked(s);
                s.fd = fd;
                s.file_path = path;
                s.log_file_taken = true;
                s.rotated_count = 0;
            }
        }
        s.enable_sock = enable_sock;
        // A forwarder that already runs is kept on reload. When one cannot be set up, the pointer
        // stays null and lines go to the local destination.
        if (enable_sock != 0 && s.forwarder == nullptr) {
            if (!read.collector_valid) {
                std::fprintf(stderr, "ERROR!!! bad log collector address %s:%d.use local log.\n", read.ip.c_str(),
                             read.port);
            } else if (forwarder_start(read.collector_address, &s.forwarder) != SUCCESS) {
                s.forwarder = nullptr;
                std::fprintf(stderr, "ERROR!!! start log forwarding failed.use local log.\n");
            }
        }
        if (!s.file_path.empty())
            log_file_shown = s.file_path;
    }

    char when[64];
    format_time(when, sizeof(when));
    char line[512];
    const int n = std::snprintf(
        line, sizeof(line),
        "%s[SLOG INIT]current config of SLOG:log_level=%d,log_file=%s,max_log_size=%d(M),"
        "max_log_count=%d,flush_size=%d,flush_interval=%d,config_update_interval=%d.",
        when, s.slog_level.load(), log_file_shown.c_str(), s.max_log_size_mb.load(),
        s.max_log_count.load(), s.flush_size_kb.load(), s.flush_interval_s.load(),
        s.update_interval_s.load());
    // snprintf returns the length the text would have had, so it is limited to the 511 bytes that
    // fit. The call comes after dest_lock is released, because slog_append may flush in this
    // thread and take that lock itself.
    slog_append(s, line, std::min(static_cast<size_t>(std::max(n, 0)), sizeof(line) - 1));
    return SUCCESS;
}

// ---- Log configuration file ---------------------------------------------------

// The value after `key` and "=" up to the end of its line; false when the
// key is missing or not followed by "=".
bool conf_value(const std::string &text, const char *key, std::string *value)
{
    // Looks at the first occurrence of the key alone. "logger.debug.level = 3,17" gives "3,17"; if
    // that occurrence is not followed by "=", a later one is not tried.
    const size_t at = text.find(key);
    if (at == std::string::npos)
        return false;
    size_t i = at + std::strlen(key);
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    if (i >= text.size() || text[i] != '=')
        return false;
    ++i;
    size_t end = text.find_first_of("\r\n", i);
    if (end == std::string::npos)
        end = text.size();
    *value = trim(text.substr(i, end - i));
    return true;
}

void apply_conf(LogState &s, const std::string &text, const std::string &dir)
{
    MW_LOG_CONF_SETTINGS read;
    mw_log_read_conf(text.data(), text.size(), &read);
    set_all_levels(s, read.default_level);
    for (int32_t m = 0; m < MW_LOG_MODULE_COUNT; ++m)
        if (read.module_levels[m] >= 0)
            s.levels[m] = read.module_levels[m];
    // The reader accepts sizes from 1 to 1023 MB, so the product is positive and fits easily in 64
    // bits.
    s.conf_max_size = static_cast<uint64_t>(read.file_size_mb) * kMegabyte;

    if (read.log_file.empty())
        return;
    std::lock_guard dl(s.dest_lock);
    if (read.collector) {
        if (!read.collector_valid) {
            std::fprintf(stderr, "ERROR!!! bad log collector address %s.use stdout.\n", read.log_file.c_str());
        } else if (forwarder_start(read.collector_address, &s.forwarder) != SUCCESS) {
            s.forwarder = nullptr;
            std::fprintf(stderr, "ERROR!!! start log forwarding failed.use stdout.\n");
        }
        // A collector value is not tried as a file name; without a forwarder the output stays on
        // standard output.
        return;
    }
    const std::string path = join_path(dir, read.log_file);
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (fd < 0) {
        std::fprintf(stderr, "ERROR!!! open log file=%s failed.use stdout.\n", path.c_str());
        return;
    }
    struct stat st {};
    s.fd = fd;
    s.file_path = path;
    // The file is opened for appending, so what it already holds counts towards the limit. A file
    // of 200 MB with a limit of 256 MB rotates after another 56 MB.
    s.written = (::fstat(fd, &st) == 0) ? static_cast<uint64_t>(st.st_size) : 0;
}

}  // namespace

void mw_log_read_conf(const char *text_in, size_t len, MW_LOG_CONF_SETTINGS *out)
{
    *out = MW_LOG_CONF_SETTINGS{};
    // -1 means that no list names the module, which lets apply_conf tell "not set" from a real
    // level.
    std::fill(std::begin(out->module_levels), std::end(out->module_levels), -1);
    out->file_size_mb = kConfDefaultFileSizeMb;
    if (text_in == nullptr)
        return;
    // Key search stops at a zero byte, as in a C string.
    const std::string text(text_in, strnlen(text_in, len));
    std::string value;
    int32_t number = 0;
    if (conf_value(text, "logger.default.level", &value))
        out->default_level = leading_number(value, &number) ? number : 0;

    static const struct {
        const char *key;
        int32_t level;
    } kLists[] = {{"logger.debug.level", MW_LOG_CONF_DEBUG},
                  {"logger.error.level", MW_LOG_CONF_ERROR},
                  {"logger.off.level", MW_LOG_CONF_OFF}};
    // The lists are applied in this order and a later one overwrites, so a module named under both
    // debug and off ends up off, wherever the lines stand in the file.
    for (const auto &list : kLists) {
        if (!conf_value(text, list.key, &value))
            continue;
        for_each_module_number(value, [out, &list](uint64_t module) {
            if (module < MW_LOG_MODULE_COUNT)
                out->module_levels[module] = list.level;
        });
    }
    // A size outside 1 to 1023 is ignored and not clamped: "logger.filesize=2000" leaves the
    // default of 256.
    if (conf_value(text, "logger.filesize", &value) && leading_number(value, &number) && number >= 1 &&
        number <= kConfMaxFileSizeMb)
        out->file_size_mb = number;
    if (!conf_value(text, "logger.logfile", &value) || value.empty())
        return;
    out->log_file = value;
    // A value starting with a digit names a collector, "a.b.c.d:port".
    if (value[0] >= '0' && value[0] <= '9') {
        out->collector = true;
        out->collector_valid = parse_collector(value, &out->collector_address);
    }
}

void mw_log_read_slog(const char *text, size_t len, MW_LOG_SLOG_SETTINGS *out)
{
    *out = MW_LOG_SLOG_SETTINGS{};
    std::fill(std::begin(out->module_levels), std::end(out->module_levels), -1);
    if (text == nullptr)
        return;
    // The lists are collected first and applied after the whole text has been read, so their order
    // in the file does not matter. If a key appears twice, its last value counts.
    std::string lists[MW_LOG_LEVEL_NOLOG + 1];
    bool list_given[MW_LOG_LEVEL_NOLOG + 1] = {};
    static const char *const kListKeys[] = {"slog_trace", "slog_debug", "slog_info",
                                            "slog_warn", "slog_error", "slog_nolog"};
    // Lines as a 1024-byte line buffer reads them: up to and with the line
    // feed, at most 1023 bytes, each taken up to a zero byte.
    constexpr size_t kLineMax = 1023;
    for (size_t at = 0; at < len;) {
        const char *begin = text + at;
        const size_t left = std::min(len - at, kLineMax);
        const void *lf = std::memchr(begin, '\n', left);
        // A line feed belongs to its line. Without one within 1023 bytes the chunk ends there and
        // the rest is read as a new line, so a line of 1500 bytes is handled as 1023 and then 477.
        const size_t chunk = lf != nullptr ? static_cast<size_t>(static_cast<const char *>(lf) - begin) + 1 : left;
        at += chunk;
        const std::string line(begin, strnlen(begin, chunk));
        size_t p = 0;
        while (p < line.size() && (line[p] == ' ' || line[p] == '\t'))
            ++p;
        if (p >= line.size() || line[p] == '/' || line[p] == '#' || line[p] == '\r' || line[p] == '\n')
            continue;
        // Splitting at the first "=" allows further ones in the value: "slog_log_name = a=b" gives
        // the name "a=b".
        const size_t eq = line.find('=', p);
        if (eq == std::string::npos)
            continue;
        const std::string key = trim(line.substr(p, eq - p));
        const std::string value = trim(line.substr(eq + 1));
        int32_t number = 0;
        const bool is_number = leading_number(value, &number);

        if (key == "slog_level") {
            const int32_t l = parse_slog_level(value);
            if (l >= 0)
                out->level = l;
        } else if (key == "slog_log_name") {
            out->log_name = value;
        } else if (key == "ip") {
            out->ip = value;
            out->ip_given = true;
        } else if (key == "port") {
            if (is_number)
                out->port = number;
        } else if (key == "enable_sock") {
            if (is_number)
                out->enable_sock = number;
        } else if (key == "slog_log_maxsize") {
            if (is_number)
                out->max_log_size_mb = number;
        } else if (key == "slog_log_maxcount") {
            if (is_number)
                out->max_log_count = number;
        } else if (key == "slog_flush_size") {
            if (is_number)
                out->flush_size_kb = number;
        } else if (key == "slog_flush_interval") {
            if (is_number)
                out->flush_interval_s = number;
        } else if (key == "config_update_interval") {
            if (is_number)
                out->update_interval_s = number;
        } else {
            for (int32_t i = 0; i <= MW_LOG_LEVEL_NOLOG; ++i) {
                if (key == kListKeys[i]) {
                    lists[i] = value;
                    list_given[i] = true;
                }
            }
        }
    }
    // Goes from the lowest severity up, so a module in several lists gets the highest level: with
    // 3 in both slog_debug and slog_error, it logs errors alone.
    for (int32_t i = 0; i <= MW_LOG_LEVEL_NOLOG; ++i) {
        if (!list_given[i])
            continue;
        for_each_module_number(lists[i], [out, i](uint64_t module) {
            if (module < MW_LOG_MODULE_COUNT)
                out->module_levels[module] = i;
        });
    }
    // Checked after the loop, because ip and port may come in either order.
    if (out->ip_given && out->ip.size() <= kCollectorIpMax)
        out->collector_valid =
            parse_collector(out->ip + ":" + std::to_string(out->port), &out->collector_address);
}

int32_t mw_log_init(const char *path)
{
    LogState &s = S();
    // A repeated call ends the running log first, so its thread, file and forwarder are released
    // before the state is set up again.
    if (s.mode.load() != MW_LOG_MODE_OFF)
        mw_log_uninit();

    // These are the values used when no path is given: the modules log in full, to standard
    // output.
    set_all_levels(s, MW_LOG_CONF_DEBUG);
    s.conf_max_size = kConfDefaultFileSizeMb * kMegabyte;
    {
        std::lock_guard lock(s.buf_lock);
        s.lines.clear();
        s.buffered = 0;
    }
    if (path == nullptr) {
        s.mode = MW_LOG_MODE_CONF;
        return SUCCESS;
    }

    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        const std::string dir = dir_of(path);
        // The directory comes from the missing file's path, so "/etc/app/log.conf" leads to
        // "/etc/app/slog.config". The result is not passed on; slog stays active even if that file
        // is missing too.
        SLOG_INIT(join_path(dir, "slog.config").c_str(), dir.c_str());
        return SUCCESS;
    }
    char buf[kConfReadMax];
    size_t got = 0;
    while (got < sizeof(buf)) {
        ssize_t n = ::read(fd, buf + got, sizeof(buf) - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
    }
    ::close(fd);
    // Key search stops at a zero byte, as in a C string.
    const std::string text(buf, strnlen(buf, got));
    if (!text.empty())
        apply_conf(s, text, dir_of(path));
    // Set last, so mw_log writes nothing until the levels and the destination are in place.
    s.mode = MW_LOG_MODE_CONF;
    return SUCCESS;
}

int32_t mw_log_uninit()
{
    LogState &s = S();
    // Switching off first matters: ensure_flush_thread then refuses to start a new thread, and a
    // reload that has not yet begun returns without effect.
    const int32_t was = s.mode.exchange(MW_LOG_MODE_OFF);
    stop_flush_thread(s);
    Forwarder *forwarder = nullptr;
    {
        std::lock_guard dl(s.dest_lock);
        if (was == MW_LOG_MODE_SLOG)
            slog_flush_locked(s);
        close_destination_locked(s);
        forwarder = s.forwarder;
        s.forwarder = nullptr;
    }
    // Called without dest_lock, because the thread may spend up to about two seconds delivering
    // its backlog and loggers waiting for the lock would be held up.
    forwarder_stop(forwarder);
    {
        std::lock_guard lock(s.buf_lock);
        s.lines.clear();
        s.buffered = 0;
    }
    {
        std::lock_guard lock(s.thread_lock);
        s.start_failure_reported = false;
    }
    return SUCCESS;
}

int32_t SLOG_INIT(const char *config_path, const char *dir)
{
    if (config_path == nullptr || dir == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    return slog_init(config_path, dir, false);
}

// In configuration-file mode a module logs everything, errors alone or nothing. In slog mode its
// level is a threshold: at WARN, both WARN and ERROR pass, while NOLOG lies above ERROR and lets
// nothing through.
int32_t mw_log_enabled(int32_t module, int32_t level)
{
    if (module < 0 || module >= MW_LOG_MODULE_COUNT || level < MW_LOG_LEVEL_TRACE ||
        level > MW_LOG_LEVEL_ERROR)
        return 0;
    LogState &s = S();
    const int32_t module_level = s.levels[module].load(std::memory_order_relaxed);
    switch (s.mode.load()) {
    case MW_LOG_MODE_CONF:
        if (module_level >= MW_LOG_CONF_DEBUG)
            return 1;
        if (module_level == MW_LOG_CONF_ERROR)
            return level >= MW_LOG_LEVEL_ERROR ? 1 : 0;
        return 0;
    case MW_LOG_MODE_SLOG:
        return level >= module_level ? 1 : 0;
    default:
        return 0;
    }
}

// Builds the line on the stack, with a head of the form "time[LEVEL][thread][module]", and then
// hands it on by mode. A filtered line also returns 0, so the result does not tell whether
// something was written.
int32_t mw_log(int32_t module, int32_t level, const char *fmt, ...)
{
    if (module < 0 || module >= MW_LOG_MODULE_COUNT || level < MW_LOG_LEVEL_TRACE ||
        level > MW_LOG_LEVEL_ERROR || fmt == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    if (!mw_log_enabled(module, level))
        return SUCCESS;

    char line[MW_LOG_LINE_MAX];
    char when[64];
    format_time(when, sizeof(when));
    int head = std::snprintf(line, sizeof(line), "%s[%s][%d][%d]", when, kSeverityNames[level],
                             static_cast<int>(::gettid()), module);
    // Leaves at least two bytes, one for the line feed and one for the terminator, so the size
    // passed to vsnprintf below cannot drop under 1.
    head = std::clamp(head, 0, static_cast<int>(sizeof(line) - 2));
    va_list args;
    va_start(args, fmt);
    int body = std::vsnprintf(line + head, sizeof(line) - 1 - static_cast<size_t>(head), fmt, args);
    va_end(args);
    // vsnprintf reports the full length even when it had to cut the text, so the count is limited
    // to what is really in the buffer. A failed format counts as 0 and leaves the head alone.
    size_t len = static_cast<size_t>(head) +
                 std::min(static_cast<size_t>(std::max(body, 0)),
                          sizeof(line) - 2 - static_cast<size_t>(head));

    LogState &s = S();
    if (s.mode.load() == MW_LOG_MODE_SLOG) {
        // slog_append adds the line feed itself, so this path passes the line without one.
        slog_append(s, line, len);
        return SUCCESS;
    }
    line[len++] = '\n';
    std::lock_guard dl(s.dest_lock);
    // Tested again under dest_lock: mw_log_uninit may have closed the destination since the first
    // test, and the line would otherwise go to standard output after logging has ended.
    if (s.mode.load() == MW_LOG_MODE_CONF)
        write_conf_line_locked(s, line, len);
    return SUCCESS;
}

int32_t mw_log_flush()
{
    LogState &s = S();
    // Configuration-file mode writes without a buffer here, so there is nothing to flush in that
    // mode.
    if (s.mode.load() == MW_LOG_MODE_SLOG)
        slog_flush(s);
    return SUCCESS;
}

int32_t mw_log_mode() { return S().mode.load(); }

int32_t mw_log_get_module_level(int32_t module, int32_t *level)
{
    if (module < 0 || module >= MW_LOG_MODULE_COUNT || level == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    *level = S().levels[module].load();
    return SUCCESS;
}

// 0 returns to the interval from the configuration.
void mw_log_set_flush_interval_ms(uint32_t ms)
{
    LogState &s = S();
    s.flush_interval_override_ms = ms;
    s.flush_cv.notify_one();
}

// Affects threads started from now on; a null starter selects mw_create_task again.
void mw_log_set_task_starter(MW_LOG_TASK_STARTER starter) { S().starter = starter; }
