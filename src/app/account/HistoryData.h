// A play-history entry as the lists that show one read it: the title's
// name, the episode (above 0 for an episode of a series), a status line
// and whether it was played to its end. Until the play-history screens
// build their model, this holds just the fields those lists read.
#pragma once

#include <cstdint>
#include <string>

#include "platform/foundation/object.h"

class HistoryData : public platform::Object {
    PLATFORM_DECLARE_CLASS(HistoryData)
public:
    std::string name;
    int32_t episodeIndex = 0;
    std::string status;
    bool finished = false;
};
