#include "platform/foundation/log.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace platform {

namespace {
std::mutex g_log_lock;
std::function<void(const std::string &)> g_log_sink;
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

} // namespace platform
