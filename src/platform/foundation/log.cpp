#include "platform/foundation/log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <set>
#include <thread>

// A sanitizer build's reports belong to the user's standard error, not the
// log file (present only in such a build).
extern "C" void __sanitizer_set_report_fd(void *fd) __attribute__((weak));

namespace platform {

namespace {
std::mutex g_log_lock;
std::function<void(const std::string &)> g_log_sink;

// The log file. Kept for the life of the process once made: lines may be
// written while the process ends.
struct LogFile {
    std::mutex mutex;
    std::condition_variable wake;
    std::string path;
    size_t cap = 0;
    int userFd = -1; // the standard error the process was given
    int outFd = -1;  // and its standard output
    bool stopping = false;
    std::thread watcher;
    std::set<std::string> notices;
};
LogFile &logFileState() {
    static LogFile *s = new LogFile;
    return *s;
}

int openLog(const std::string &path) {
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
}

void writeAll(int fd, const std::string &text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

// Called with the state's mutex held: when the file has grown past its cap,
// it becomes path.1 and standard error goes on in a new file.
void rotateIfFull(LogFile &s) {
    struct stat st;
    if (s.path.empty() || ::fstat(2, &st) != 0 || static_cast<size_t>(st.st_size) <= s.cap) return;
    ::rename(s.path.c_str(), (s.path + ".1").c_str());
    const int fd = openLog(s.path);
    if (fd < 0) return; // writing on into path.1 beats losing the lines
    ::dup2(fd, 1);
    ::dup2(fd, 2);
    ::close(fd);
}

// Library messages reach standard error without a call of ours: the cap is
// checked twice a second.
void watch(LogFile &s) {
    std::unique_lock<std::mutex> lock(s.mutex);
    while (!s.stopping) {
        s.wake.wait_for(lock, std::chrono::milliseconds(500));
        rotateIfFull(s);
    }
}
} // namespace

void appLog(const char *format, ...)
{
    char buf[2048];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    std::lock_guard<std::mutex> g(g_log_lock);
    if (g_log_sink)
        g_log_sink(buf);
    else
        std::fputs(buf, stderr);
}

void setAppLogSink(std::function<void(const std::string &)> sink)
{
    std::lock_guard<std::mutex> g(g_log_lock);
    g_log_sink = std::move(sink);
}

bool startLogFile(const std::string &path, size_t capBytes, std::string &error)
{
    stopLogFile();
    LogFile &s = logFileState();
    std::lock_guard<std::mutex> lock(s.mutex);
    const int fd = openLog(path);
    if (fd < 0) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    std::fflush(stdout);
    std::fflush(stderr);
    s.userFd = ::fcntl(2, F_DUPFD_CLOEXEC, 3);
    s.outFd = ::fcntl(1, F_DUPFD_CLOEXEC, 3);
    if (s.userFd < 0 || s.outFd < 0) {
        error = std::string("cannot keep standard error: ") + std::strerror(errno);
        if (s.userFd >= 0) ::close(s.userFd);
        if (s.outFd >= 0) ::close(s.outFd);
        s.userFd = s.outFd = -1;
        ::close(fd);
        return false;
    }
    ::dup2(fd, 1);
    ::dup2(fd, 2);
    ::close(fd);
    s.path = path;
    s.cap = capBytes;
    s.stopping = false;
    if (__sanitizer_set_report_fd)
        __sanitizer_set_report_fd(reinterpret_cast<void *>(static_cast<uintptr_t>(s.userFd)));
    rotateIfFull(s); // an earlier run's full file is put aside first
    char when[64] = "";
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    if (localtime_r(&now, &tm)) std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &tm);
    writeAll(2, "---- lumo started " + std::string(when) + " (process " + std::to_string(::getpid()) + ") ----\n");
    s.watcher = std::thread([&s] { watch(s); });
    return true;
}

void stopLogFile()
{
    LogFile &s = logFileState();
    std::thread watcher;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        if (s.path.empty()) return;
        s.stopping = true;
        watcher = std::move(s.watcher);
    }
    s.wake.notify_all();
    if (watcher.joinable()) watcher.join();
    std::lock_guard<std::mutex> lock(s.mutex);
    std::fflush(stdout);
    std::fflush(stderr);
    ::dup2(s.outFd, 1);
    ::dup2(s.userFd, 2);
    ::close(s.outFd);
    ::close(s.userFd);
    s.userFd = s.outFd = -1;
    s.path.clear();
    if (__sanitizer_set_report_fd) __sanitizer_set_report_fd(reinterpret_cast<void *>(static_cast<uintptr_t>(2)));
}

std::string logFilePath()
{
    LogFile &s = logFileState();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.path;
}

void userNotice(const std::string &text)
{
    const std::string line = !text.empty() && text.back() == '\n' ? text : text + "\n";
    LogFile &s = logFileState();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!s.notices.insert(line).second) return;
    std::fflush(stderr);
    if (s.userFd >= 0) writeAll(s.userFd, line);
    writeAll(2, line);
}

void resetUserNotices()
{
    LogFile &s = logFileState();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.notices.clear();
}

void noteNoAudioDevice()
{
    struct stat st;
    const bool card = ::stat("/dev/snd", &st) == 0;
    const std::string log = logFilePath();
    userNotice(std::string("lumo: playback is silent: no audio output device opened (") +
               (card ? "neither the sound card nor a sound server answered"
                     : "this machine has no sound card (no /dev/snd) and no sound server answered") +
               (log.empty() ? "" : "; the audio library's messages are in " + log) + ")");
}

} // namespace platform
