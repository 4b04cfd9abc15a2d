// Attribute sets of the analytics events: LMReportBaseObject gives an empty
// one, LMReportANBaseObject one with the application's version and the
// device's model and system version.
#pragma once

#include "platform/foundation/object.h"
#include "platform/foundation/value.h"
#include "service/Base/LMSharedInstance.h"

inline constexpr const char *LMReportANAppVersionKey = "app_version";
inline constexpr const char *LMReportANDeviceModelKey = "device_model";
inline constexpr const char *LMReportANSystemVersionKey = "system_version";
inline constexpr const char *LMReportANEventIDKey = "video_play";
inline constexpr const char *LMReportANPlayTypeKey = "play_type";
inline constexpr const char *LMReportANMovieTypeKey = "movie_type";
inline constexpr const char *LMReportANDefinitionKey = "definition";

class LMReportBaseObject : public platform::Object {
    PLATFORM_DECLARE_CLASS(LMReportBaseObject)
    LM_DECLARE_SHARED_INSTANCE(LMReportBaseObject)
public:
    static platform::Dictionary baseDataForReport() { return {}; }
};

class LMReportANBaseObject : public LMReportBaseObject {
    PLATFORM_DECLARE_CLASS(LMReportANBaseObject)
public:
    // "app_version", "device_model" and "system_version" of LMDataApp (an
    // absent version is left out).
    static platform::Dictionary baseDataForReportAN();
};
