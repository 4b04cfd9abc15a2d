/*
 * Builds the event attributes by starting from the base set and adding values read from the shared
 * LMDataApp.
 */
#include "service/Base/LMReportBaseObject.h"

#include "service/UserManagement/LMDataApp.h"

PLATFORM_DEFINE_CLASS(LMReportBaseObject, Object)
LM_DEFINE_SHARED_INSTANCE_SLOT(LMReportBaseObject)
PLATFORM_DEFINE_CLASS(LMReportANBaseObject, LMReportBaseObject)

platform::Dictionary LMReportANBaseObject::baseDataForReportAN() {
    platform::Dictionary data = baseDataForReport();
    const auto app = LMDataApp::sharedInstance();
    // The version is optional, so its key is missing rather than empty when there is none; the
    // other two keys are set in every case.
    if (const auto version = app->appShortVersion()) data[LMReportANAppVersionKey] = platform::Value(*version);
    data[LMReportANDeviceModelKey] = platform::Value(app->deviceModelDescription());
    data[LMReportANSystemVersionKey] = platform::Value(app->systemVersion());
    return data;
}
