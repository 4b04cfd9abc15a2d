#include "common/common/critical_error.h"

#include <execinfo.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>

#include "common/common/errcode.h"
#include "common/common/mw_string.h"
#include "common/common/write_all.h"

std::atomic<int32_t> g_critical_error{0};

namespace {

constexpr uint32_t kUrgentPathMax = 511;
constexpr const char kUrgentFileName[] = "de_urgent_file.txt";
constexpr uint32_t kMaxTraceFrames = 20;
// The urgent file never grows beyond this: older lines are dropped first.
constexpr uint64_t kUrgentFileCap = 1024 * 1024;
constexpr uint32_t kUrgentMessageMax = 4096;

// The urgent file path and every write to the file share one lock, so that
// blocks written by different threads never interleave.
std::mutex g_urgent_lock;
char g_urgent_file_path[kUrgentPathMax + 1] = {};

// Replaces the file with its newest part followed by `block`, keeping the
// whole at most kUrgentFileCap bytes. The kept part starts at a line
// boundary. The new content is written beside the file and renamed over it,
// so a failure leaves the old file as it was.
int32_t rewrite_keeping_tail(int fd, uint64_t size, const std::string &block)
{
    std::string content;
    if (block.size() < kUrgentFileCap) {
        const uint64_t keep = kUrgentFileCap - block.size();
        std::string tail(static_cast<size_t>(keep), '\0');
        size_t got = 0;
        while (got < tail.size()) {
            ssize_t n = ::pread(fd, tail.data() + got, tail.size() - got,
                                static_cast<off_t>(size - keep + got));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            got += static_cast<size_t>(n);
        }
        tail.resize(got);
        // Drop the partial line at the cut.
        const size_t nl = tail.find('\n');
        content = (nl == std::string::npos) ? std::string() : tail.substr(nl + 1);
        content += block;
    } else {
        content = block.substr(block.size() - kUrgentFileCap);
    }

    const std::string tmp = std::string(g_urgent_file_path) + ".tmp";
    int out = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (out < 0)
        return errno;
    if (!mw_write_all(out, content.data(), content.size())) {
        int err = errno;
        ::close(out);
        ::unlink(tmp.c_str());
        return err;
    }
    ::close(out);
    if (::rename(tmp.c_str(), g_urgent_file_path) != 0) {
        int err = errno;
        ::unlink(tmp.c_str());
        return err;
    }
    return SUCCESS;
}

// Appends `block` to the urgent file. Caller holds g_urgent_lock.
int32_t append_urgent_locked(const std::string &block)
{
    if (g_urgent_file_path[0] == '\0')
        return -1;
    int fd = ::open(g_urgent_file_path, O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (fd < 0)
        return errno;
    int32_t rc = SUCCESS;
    struct stat st {};
    if (::fstat(fd, &st) == 0 &&
        static_cast<uint64_t>(st.st_size) + block.size() > kUrgentFileCap) {
        rc = rewrite_keeping_tail(fd, static_cast<uint64_t>(st.st_size), block);
    } else if (!mw_write_all(fd, block.data(), block.size())) {
        rc = errno;
    }
    ::close(fd);
    return rc;
}

}  // namespace

int32_t set_critical_error(int32_t code)
{
    g_critical_error.store(code);
    if (code != 0)
        print_strace_to_file();
    return SUCCESS;
}

int32_t get_critical_error() { return g_critical_error.load(); }

int32_t set_urgent_file_path(const char *path)
{
    if (path == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    std::string dir(path);
    if (dir.empty() || dir.back() != '/') {
        const size_t slash = dir.rfind('/');
        dir = (slash == std::string::npos) ? std::string("./") : dir.substr(0, slash + 1);
    }
    // A longer path would be cut and name some other file.
    if (dir.size() + sizeof(kUrgentFileName) - 1 > kUrgentPathMax)
        return MW_ERR_BUFFER_TOO_SHORT;
    std::lock_guard lock(g_urgent_lock);
    std::snprintf(g_urgent_file_path, sizeof(g_urgent_file_path), "%s%s", dir.c_str(),
                  kUrgentFileName);
    return SUCCESS;
}

__attribute__((noinline)) int32_t print_strace_to_file()
{
    void *frames[kMaxTraceFrames];
    const int count = ::backtrace(frames, static_cast<int>(kMaxTraceFrames));

    std::string block = "***************print_strace start ********************\n";
    char **symbols = ::backtrace_symbols(frames, count);
    // Frame 0 is this function itself.
    for (int i = 1; i < count; ++i) {
        if (symbols != nullptr) {
            block += symbols[i];
        } else {
            char addr[32];
            std::snprintf(addr, sizeof(addr), "%p", frames[i]);
            block += addr;
        }
        block += '\n';
    }
    std::free(symbols);
    block += "***************print_strace end!********************\n\n";

    std::lock_guard lock(g_urgent_lock);
    return append_urgent_locked(block);
}

int32_t write_urgent_to_file(const char *fmt, ...)
{
    struct timespec ts {};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    struct tm tm_now {};
    ::localtime_r(&ts.tv_sec, &tm_now);

    char head[128];
    std::snprintf(head, sizeof(head), "[%d-%d-%d %d:%d:%d:%ld,tid:%u]: ", tm_now.tm_year + 1900,
                  tm_now.tm_mon + 1, tm_now.tm_mday, tm_now.tm_hour, tm_now.tm_min,
                  tm_now.tm_sec, static_cast<long>(ts.tv_nsec / 1000000),
                  static_cast<unsigned>(::getpid()));

    char message[kUrgentMessageMax];
    message[0] = '\0';
    if (fmt != nullptr) {
        va_list args;
        va_start(args, fmt);
        mw_vsnprintf(message, sizeof(message), fmt, args);
        va_end(args);
    }

    std::string line = head;
    line += message;
    line += '\n';

    std::lock_guard lock(g_urgent_lock);
    return append_urgent_locked(line);
}
