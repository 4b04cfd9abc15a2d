// Module logging of the runtime.
//
// Every module has a number below MW_LOG_MODULE_COUNT and a level. One of two
// configurations fills the levels when logging starts:
//
//  - the log configuration file (usually "log.conf"): levels 0 (off),
//    1 (errors) and 2 (debug, everything); lines are written at once to a
//    file, the standard output or a log collector;
//  - when that file is missing, "slog.config" beside it: levels 0 (TRACE) to
//    4 (ERROR) and 5 (nothing); a module writes lines at its level and above.
//    Lines are buffered in memory and written by a flush thread, which
//    rotates the log file and re-reads the configuration now and then.
//
// A line is logged with a severity of the slog scale (MW_LOG_LEVEL_TRACE to
// MW_LOG_LEVEL_ERROR) whichever configuration is in use. Nothing is logged
// before mw_log_init or after mw_log_uninit.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <optional>
#include <string>

#include "common/interface/os_task.h"

constexpr int32_t MW_LOG_MODULE_COUNT = 98;

// Severities of a line, and the slog levels of a module.
constexpr int32_t MW_LOG_LEVEL_TRACE = 0;
constexpr int32_t MW_LOG_LEVEL_DEBUG = 1;
constexpr int32_t MW_LOG_LEVEL_INFO = 2;
constexpr int32_t MW_LOG_LEVEL_WARN = 3;
constexpr int32_t MW_LOG_LEVEL_ERROR = 4;
constexpr int32_t MW_LOG_LEVEL_NOLOG = 5;

// Module levels of the log configuration file.
constexpr int32_t MW_LOG_CONF_OFF = 0;
constexpr int32_t MW_LOG_CONF_ERROR = 1;
constexpr int32_t MW_LOG_CONF_DEBUG = 2;

// Which configuration is in use.
constexpr int32_t MW_LOG_MODE_OFF = 0;
constexpr int32_t MW_LOG_MODE_CONF = 1;
constexpr int32_t MW_LOG_MODE_SLOG = 2;

// Longest line written; longer messages are cut.
constexpr uint32_t MW_LOG_LINE_MAX = 2048;

// Starts logging from the log configuration at `path` (may be null); see the
// file comment. A path whose file cannot be opened hands the "slog.config"
// of its directory to SLOG_INIT. Logging already started is ended first.
int32_t mw_log_init(const char *path);

// Writes out buffered lines, stops the flush and forwarding threads and
// closes a log file other than the standard output. Logging is then off.
int32_t mw_log_uninit();

// Starts (the first call after mw_log_init) or re-reads the slog
// configuration `config_path`; log file names in it are relative to `dir`.
// The first call sets every module to level 5 and starts the flush thread.
// Returns 0, or the error opening the configuration file.
int32_t SLOG_INIT(const char *config_path, const char *dir);

// 1 when a line of `level` from `module` would be written, else 0.
int32_t mw_log_enabled(int32_t module, int32_t level);

// Writes one line (time, severity, thread, module and the message) when the
// module's level lets it through. 0 also when it is filtered out;
// MW_ERR_INVALID_ARGUMENT for a module or severity out of range.
int32_t mw_log(int32_t module, int32_t level, const char *fmt, ...)
    __attribute__((format(printf, 3, 4)));

// Writes out the slog buffer now, on the caller's thread.
int32_t mw_log_flush();

// The configuration in use (MW_LOG_MODE_...).
int32_t mw_log_mode();

// The level a module has in the configuration in use.
int32_t mw_log_get_module_level(int32_t module, int32_t *level);

// Replaces the configured flush interval (seconds) by `ms` milliseconds;
// 0 returns to the configured interval.
void mw_log_set_flush_interval_ms(uint32_t ms);

// The function that starts the flush and forwarding threads (mw_create_task
// unless replaced; null restores it). A failing starter makes slog write
// each line at once instead of buffering it.
using MW_LOG_TASK_STARTER = int32_t (*)(TASK_ENTRY entry, uint32_t stack_size, void *arg,
                                        TASK_ID *task_id);
void mw_log_set_task_starter(MW_LOG_TASK_STARTER starter);

// ---- Reading the two configurations ----
// Each reader takes a file's bytes and tells what they configure, without
// acting on it; starting the log applies the result.

// The log configuration file: "key = value" found anywhere in its text
// (read up to its first zero byte).
struct MW_LOG_CONF_SETTINGS {
    int32_t default_level = MW_LOG_CONF_DEBUG;
    int32_t module_levels[MW_LOG_MODULE_COUNT];  // -1 where the default applies
    int32_t file_size_mb = 0;                    // the log file's size before it is rotated
    std::string log_file;                        // empty: the standard output
    bool collector = false;                      // log_file names a log collector
    bool collector_valid = false;                // ... as "a.b.c.d:port", in collector_address
    sockaddr_in collector_address{};
};
void mw_log_read_conf(const char *text, size_t len, MW_LOG_CONF_SETTINGS *out);

// "slog.config": lines of "key=value" (lines starting with "/" or "#" are
// comments; a line is read 1023 bytes at a time).
struct MW_LOG_SLOG_SETTINGS {
    std::optional<int32_t> level;     // slog_level, when it names a severity
    int32_t module_levels[MW_LOG_MODULE_COUNT];  // -1 where the level applies
    std::string log_name;             // slog_log_name
    bool ip_given = false;
    std::string ip;
    int32_t port = 0;
    std::optional<int32_t> enable_sock;
    std::optional<int32_t> max_log_size_mb;
    std::optional<int32_t> max_log_count;
    std::optional<int32_t> flush_size_kb;
    std::optional<int32_t> flush_interval_s;
    std::optional<int32_t> update_interval_s;
    bool collector_valid = false;     // ip and port form a collector address
    sockaddr_in collector_address{};
};
void mw_log_read_slog(const char *text, size_t len, MW_LOG_SLOG_SETTINGS *out);

#define MW_LOG_AT(module, level, ...)                  \
    do {                                               \
        if (mw_log_enabled((module), (level)))         \
            mw_log((module), (level), __VA_ARGS__);    \
    } while (0)

#define MW_LOG_TRACE(module, ...) MW_LOG_AT(module, MW_LOG_LEVEL_TRACE, __VA_ARGS__)
#define MW_LOG_DEBUG(module, ...) MW_LOG_AT(module, MW_LOG_LEVEL_DEBUG, __VA_ARGS__)
#define MW_LOG_INFO(module, ...) MW_LOG_AT(module, MW_LOG_LEVEL_INFO, __VA_ARGS__)
#define MW_LOG_WARN(module, ...) MW_LOG_AT(module, MW_LOG_LEVEL_WARN, __VA_ARGS__)
#define MW_LOG_ERROR(module, ...) MW_LOG_AT(module, MW_LOG_LEVEL_ERROR, __VA_ARGS__)
