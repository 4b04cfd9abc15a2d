// Reads arbitrary bytes both as a log configuration file and as a
// "slog.config": nothing that either reader says may lie outside what the
// log can take (module levels only for module numbers, a file size within
// its bounds, a collector address only with a port).
#include <arpa/inet.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "common/common/mw_log.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const char *text = reinterpret_cast<const char *>(data);

    MW_LOG_CONF_SETTINGS conf;
    mw_log_read_conf(text, size, &conf);
    check(conf.file_size_mb >= 1 && conf.file_size_mb <= 1023);
    for (int32_t level : conf.module_levels)
        check(level >= -1 && level <= MW_LOG_CONF_DEBUG);
    check(!conf.collector || !conf.log_file.empty());
    check(!conf.collector_valid || (conf.collector && ntohs(conf.collector_address.sin_port) != 0));

    MW_LOG_SLOG_SETTINGS slog;
    mw_log_read_slog(text, size, &slog);
    check(!slog.level || (*slog.level >= MW_LOG_LEVEL_TRACE && *slog.level < MW_LOG_LEVEL_NOLOG));
    for (int32_t level : slog.module_levels)
        check(level >= -1 && level <= MW_LOG_LEVEL_NOLOG);
    check(!slog.collector_valid || (slog.ip_given && slog.port >= 1 && slog.port <= 65535));
    return 0;
}
