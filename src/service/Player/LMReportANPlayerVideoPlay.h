// The analytics event of a video play ("video_play"), sent by the player
// screen with its play report.
#pragma once

#include <memory>

#include "service/Base/LMReportBaseObject.h"

class LMDataPlayer;

class LMReportANPlayerVideoPlay : public LMReportANBaseObject {
    PLATFORM_DECLARE_CLASS(LMReportANPlayerVideoPlay)
public:
    // Adds "play_type", "movie_type" (0 for a local file) and "definition"
    // as decimal texts; nothing for nil player data.
    static void reportWithPlayerData(const std::shared_ptr<LMDataPlayer> &player);
};
