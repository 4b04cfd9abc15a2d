// The application log: one line per call, to standard error, or to a sink a
// test installs to read the lines back.
#pragma once

#include <functional>
#include <string>

namespace platform {

void appLog(const char *format, ...) __attribute__((format(printf, 1, 2)));
// Replaces the output (nullptr restores standard error).
void setAppLogSink(std::function<void(const std::string &)> sink);

} // namespace platform
