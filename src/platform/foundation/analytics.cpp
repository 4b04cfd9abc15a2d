/*
 * Hands each event to one replaceable callback kept under a mutex, or prints it as a line when
 * none is set.
 */
#include "platform/foundation/analytics.h"

#include <cstdio>
#include <mutex>

namespace platform {

namespace {
std::mutex g_mutex;
AnalyticsSink g_sink;

void writeLine(const std::string &eventId, const Dictionary &attributes) {
    const std::string line = "analytics event " + eventId + " " + Value(attributes).description() + "\n";
    std::fputs(line.c_str(), stderr);
}
} // namespace

void logAnalyticsEvent(const std::string &eventId, const Dictionary &attributes) {
    AnalyticsSink sink;
    {
        std::lock_guard<std::mutex> guard(g_mutex);
        sink = g_sink;
    }
    // The sink runs on a copy, after the lock is released, so it may itself log an event or
    // replace the sink.
    if (sink) sink(eventId, attributes);
    else writeLine(eventId, attributes);
}

void setAnalyticsSink(AnalyticsSink sink) {
    std::lock_guard<std::mutex> guard(g_mutex);
    g_sink = std::move(sink);
}

} // namespace platform
