/*
 * Filters, formats and writes log entries through one process-wide Logger. A level function or
 * CVLM_logUIText first asks passes, then logEntry wraps the text with time, module tag and level,
 * and output sends it to the streams and the file. CVLM_logInit stores the path before it sets the
 * flags, because CVLM_logSetFlags opens the file from that stored path. With the initial zero
 * flags and mask nothing passes, even once logging is enabled.
 */
#include "framework/CVLMCommon/CVLMLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>

namespace {
// The settings are atomics, so logging calls read them without a lock; the path is a std::string
// and needs the mutex. A descriptor of -1 means no open file.
struct Logger {
    std::atomic<bool> enabled{false};
    std::mutex pathMutex;
    std::string path;
    std::atomic<int> descriptor{-1};
    std::atomic<int> flags{0};
    std::atomic<int> moduleMask{0};
};
Logger cvlm_logger;

std::string loggerPath() {
    std::lock_guard<std::mutex> lock(cvlm_logger.pathMutex);
    return cvlm_logger.path;
}

const char *moduleName(int id) {
    switch (id) {
    case 2: return "PAGE_HOME";
    case 4: return "PAGE_CHANNEL";
    case 8: return "PAGE_SHARE";
    case 16: return "PAGE_NIMBO";
    case 32: return "PAGE_LOCAL";
    case 64: return "PAGE_SEARCH";
    case 128: return "PAGE_SEARCHRESULT";
    case 256: return "PAGE_DETAIL";
    case 512: return "PAGE_PLAYER";
    case 1024: return "PAGE_USERCENTER";
    case 2048: return "PAGE_WEIBO";
    case 4096: return "PAGE_HISTORY";
    case 8192: return "PAGE_WIFITRANS";
    case 16384: return "PAGE_COLLECTION";
    case 32768: return "PAGE_APP";
    case 65536: return "PAGE_ODVTRANS";
    default: return nullptr;
    }
}

const char *levelWord(int level) {
    switch (level) {
    case CVLM_LOG_ERROR: return "\nERROR: ";
    case CVLM_LOG_INFO: return "\nINFO: ";
    case CVLM_LOG_DEBUG: return "\nDEBUG: ";
    default: return "\nTRACE: ";
    }
}

bool passes(int module, int level) {
    // Modules and levels are bits: one bit shared with the mask is enough, so module 6 passes
    // under mask 4.
    return cvlm_logger.enabled && (module & cvlm_logger.moduleMask) != 0 && (cvlm_logger.flags & level) != 0;
}

void output(int level, const char *entry) {
    const int flags = cvlm_logger.flags;
    // With this flag an error goes to stderr instead of stdout, not to both; the file below gets
    // it either way if its own flag is set.
    if ((flags & CVLM_LOG_ERR_TO_STDERR) && level == CVLM_LOG_ERROR) {
        std::fputs(entry, stderr);
        std::fflush(stderr);
    } else if (flags & CVLM_LOG_STDOUT) {
        std::fputs(entry, stdout);
        std::fflush(stdout);
    }
    const int fd = cvlm_logger.descriptor;
    if ((flags & CVLM_LOG_FILE) && fd >= 0) {
        ssize_t r = write(fd, entry, std::strlen(entry));
        (void)r; // a failed write is ignored
    }
}

// The tag and level around the caller's text, then the time around that.
// asFormat: the caller's text is a format for args; otherwise it is written as
// it stands.
void logEntry(int module, int level, const char *text, bool asFormat, va_list args) {
    char tag[255];
    const std::string name = CVLM_logGetModuleName(module);
    std::snprintf(tag, sizeof tag, "-[%s]-", name.c_str());
    // Each step is limited to 4095 bytes, as the 4096-byte buffers of the format allow.
    std::string composed = std::string(tag) + levelWord(level) + (asFormat ? text : "%s");
    if (composed.size() > 4095) composed.resize(4095);
    std::string format = "[" + currentTimeString() + "] " + composed + "\n\n";
    if (format.size() > 4095) format.resize(4095);
    char entry[4096];
    if (asFormat) {
        va_list copy;
        va_copy(copy, args);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
        std::vsnprintf(entry, sizeof entry, format.c_str(), copy);
#pragma GCC diagnostic pop
        va_end(copy);
    } else {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
        // Here the format holds a single "%s" for the text, so percent signs inside the text are
        // printed, not interpreted.
        std::snprintf(entry, sizeof entry, format.c_str(), text);
#pragma GCC diagnostic pop
    }
    output(level, entry);
}

void logLevel(int module, int level, const char *fmt, va_list args) {
    if (!fmt || !passes(module, level)) return;
    logEntry(module, level, fmt, true, args);
}
} // namespace

int CVLM_enbleLog(int flag) {
    cvlm_logger.enabled = flag != 0;
    return flag;
}

int CVLM_logInit(const char *path) {
    if (!path) return 0;
    {
        std::lock_guard<std::mutex> lock(cvlm_logger.pathMutex);
        cvlm_logger.path = path;
    }
    // 503 includes the three output bits (1, 2, 4) and the four level bits (16 to 128); the mask
    // 0x1ffff covers the module ids up to 65536.
    CVLM_logSetFlags(503);
    CVLM_logSetModule(0x1ffff);
    // Logging has to be enabled before this call for the file to be emptied and 1 returned;
    // otherwise path, flags and mask are still set.
    if (!cvlm_logger.enabled) return 0;
    // Emptied anew; readable by others, writable by the owner only.
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        std::fprintf(stderr, "%s", "CVLM_LOG ---- create log file failed!");
        return 0;
    }
    // This descriptor served only to truncate. Entries use the append descriptor opened in
    // CVLM_logSetFlags, whose next write lands at the new end, offset 0.
    close(fd);
    return 1;
}

int CVLM_logSetFlags(int flags) {
    // Closing first avoids leaking the old descriptor, and leaves -1 in place when the flags or an
    // empty path mean that no file is opened.
    CVLM_logClose();
    cvlm_logger.flags = flags;
    const std::string path = loggerPath();
    if (path.empty() || !(flags & CVLM_LOG_FILE)) return 0;
    int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        std::printf("CVLM_LOG ---- Could not open file for logging.");
        return -1;
    }
    cvlm_logger.descriptor = fd;
    return 0;
}

int CVLM_logSetModule(int mask) {
    cvlm_logger.moduleMask = mask;
    return mask;
}

int CVLM_logClose() {
    const int fd = cvlm_logger.descriptor;
    if (fd < 0) return 1;
    if (close(fd) != 0) {
        std::printf("CVLM_LOG ---- Could not close log file.");
        return 0;
    }
    cvlm_logger.descriptor = -1;
    return 1;
}

#define CVLM_LEVEL_FN(name, level)                    \
    void name(int module, const char *fmt, ...) {     \
        va_list args;                                 \
        va_start(args, fmt);                          \
        logLevel(module, level, fmt, args);           \
        va_end(args);                                 \
    }
CVLM_LEVEL_FN(CVLM_logError, CVLM_LOG_ERROR)
CVLM_LEVEL_FN(CVLM_logInfo, CVLM_LOG_INFO)
CVLM_LEVEL_FN(CVLM_logDebug, CVLM_LOG_DEBUG)
CVLM_LEVEL_FN(CVLM_logTrace, CVLM_LOG_TRACE)
#undef CVLM_LEVEL_FN

namespace {
// Variadic only to obtain a va_list for logEntry, which ignores it when asFormat is false.
void logText(int module, int level, const char *text, ...) {
    va_list args;
    va_start(args, text);
    logEntry(module, level, text, false, args);
    va_end(args);
}
} // namespace

void CVLM_logUIText(int module, int level, const std::string &text) {
    if (!passes(module, level)) return;
    logText(module, level, text.c_str());
}

std::string CVLM_formatPlatform(const char *fmt, const platform::Array &args) {
    std::string out;
    if (!fmt) return out;
    size_t next = 0;
    // Arguments are taken in order; once they run out, further conversions get a
    // default-constructed value instead of reading past the array.
    auto arg = [&]() { return next < args.size() ? args[next++] : platform::Value(); };
    for (const char *p = fmt; *p; ++p) {
        if (*p != '%') {
            out += *p;
            continue;
        }
        const char *start = p++;
        if (*p == '%') {
            out += '%';
            continue;
        }
        if (*p == '@') {
            platform::Value v = arg();
            out += v.isString() ? v.stringValue() : v.description();
            continue;
        }
        // Flags, width and precision, then length modifiers, then the conversion.
        while (*p && std::strchr("-+ #0123456789.", *p)) ++p;
        // Length modifiers are left out here and replaced by "ll" below to match the long long
        // casts: "%05ld" is formatted as "%05lld".
        std::string conversion(start, p);
        while (*p && std::strchr("hlqjzt", *p)) ++p;
        // An unfinished conversion at the end of fmt is dropped; going on would step past the
        // terminator.
        if (!*p) break;
        const char conv = *p;
        char buf[512];
        platform::Value v = arg();
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
        switch (conv) {
        case 'd': case 'i': std::snprintf(buf, sizeof buf, (conversion + "lld").c_str(), static_cast<long long>(v.intValue())); break;
        case 'u': case 'x': case 'X': case 'o':
            std::snprintf(buf, sizeof buf, (conversion + "ll" + conv).c_str(), static_cast<unsigned long long>(v.intValue()));
            break;
        case 'f': case 'F': case 'g': case 'G': case 'e': case 'E':
            std::snprintf(buf, sizeof buf, (conversion + conv).c_str(), v.doubleValue());
            break;
        case 'c': std::snprintf(buf, sizeof buf, "%c", static_cast<char>(v.intValue())); break;
        case 's': std::snprintf(buf, sizeof buf, (conversion + "s").c_str(), v.stringValue().c_str()); break;
        // An unknown conversion is written as it stands but still uses up an argument: "%*d" gives
        // "%*", and the d then follows as plain text.
        default: std::snprintf(buf, sizeof buf, "%s", std::string(start, p + 1).c_str()); break;
        }
#pragma GCC diagnostic pop
        out += buf;
    }
    return out;
}

void cvlm_printObjInfo(const platform::Value &obj, int module) {
    CVLM_logInfo(module, "object info = %s", obj.description().c_str());
}

std::string CVLM_logGetModuleName(int module) {
    // The exact masked value is looked up, so module 6 under the full mask has no name, while
    // under mask 4 it becomes 4, PAGE_CHANNEL.
    const char *name = moduleName(module & cvlm_logger.moduleMask);
    if (!name) return std::string();
    char buf[255];
    std::snprintf(buf, sizeof buf, "MODULE: %s", name);
    return buf;
}

int getFileSize(const char *path) {
    struct stat st;
    if (!path || stat(path, &st) != 0) return -1;
    // Sizes above 2147483647 are reported as that value, since the result is an int.
    return st.st_size > 0x7fffffff ? 0x7fffffff : static_cast<int>(st.st_size);
}

std::string currentTimeString() {
    char buf[81];
    std::time_t t = std::time(nullptr);
    std::tm tm;
    // Fills the local tm, unlike localtime, whose shared result another thread could overwrite.
    localtime_r(&t, &tm);
    std::strftime(buf, sizeof buf, "%c", &tm);
    return buf;
}
