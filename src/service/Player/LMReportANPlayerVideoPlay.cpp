/*
 * Extends the base report's dictionary with three values of the playback request and logs the
 * result as one analytics event.
 */
#include "service/Player/LMReportANPlayerVideoPlay.h"

#include "platform/foundation/analytics.h"
#include "platform/foundation/strings.h"
#include "service/Player/LMDataPlayer.h"

using platform::Value;

PLATFORM_DEFINE_CLASS(LMReportANPlayerVideoPlay, LMReportANBaseObject)

void LMReportANPlayerVideoPlay::reportWithPlayerData(const std::shared_ptr<LMDataPlayer> &player) {
    if (!player) return;
    platform::Dictionary data = baseDataForReportAN();
    data[LMReportANPlayTypeKey] = Value(platform::format("%i", {Value(player->playType())}));
    // Reading the online part of a local playback makes an empty one, whose movie type 0 is then
    // reported.
    data[LMReportANMovieTypeKey] = Value(platform::format("%i", {Value(player->playVodInfo()->movieType())}));
    data[LMReportANDefinitionKey] = Value(platform::format("%i", {Value(player->currentDefinition())}));
    platform::logAnalyticsEvent(LMReportANEventIDKey, data);
}
