// One row of the play-history panel, built from one online play record each
// time the panel rebuilds its list, and later given the latest-episode line
// learned from the title's detail document. A plain value object; the lists
// of the search screens read its name, episode, status and finished flag too.
#pragma once

#include <cstdint>
#include <string>

#include "platform/foundation/object.h"
#include "platform/foundation/value.h"

class HistoryData : public platform::Object {
    PLATFORM_DECLARE_CLASS(HistoryData)
public:
    int32_t subId = 0;          // the record's sub id, 0 when it has none
    int32_t movieId = 0;
    int32_t episodeIndex = 0;   // above 0 for an episode of a series
    std::string name;
    std::string status;         // the played-position line (empty when none)
    bool finished = false;
    bool isVip = false;
    std::string playUrl;
    std::string detailUrl;
    platform::Value sessionId;  // the detail session of this row; nil until asked
    int32_t displayType = 0;
    bool updateFinished = false;
    std::string updateInfo;     // the latest-episode line; empty until known
    int32_t time = 0;           // seconds since 1970 when the title was last played
    std::string posterPath;
    std::string movieType;      // the title's channel module name ("teleplay", ...)
    std::string deviceType;     // "tv", "pad", "iPad", "phone", "iPhone", "pc"
};
