// The analytics service: events with an id and a dictionary of attributes.
// No analytics service runs here, so the default sink writes each event as
// one line to the standard error stream; tests install a sink of their own.
#pragma once

#include <functional>
#include <string>

#include "platform/foundation/value.h"

namespace platform {

using AnalyticsSink = std::function<void(const std::string &eventId, const Dictionary &attributes)>;

// Sends one event through the installed sink.
void logAnalyticsEvent(const std::string &eventId, const Dictionary &attributes);
// Replaces the sink; an empty one restores the default line writer.
void setAnalyticsSink(AnalyticsSink sink);

} // namespace platform
