// The application's version and the device's model and system version, one
// object per process.
#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "service/Base/LMBaseObject.h"
#include "service/Base/LMProperty.h"

class LMDataApp : public LMDataBaseObject {
    PLATFORM_DECLARE_CLASS(LMDataApp)
    LM_DECLARE_SHARED_INSTANCE(LMDataApp)
public:
    // The main bundle's "CFBundleVersion" and "CFBundleShortVersionString"
    // (nil when the bundle lacks them), read each time.
    LMString appVersion() const;
    LMString appShortVersion() const;
    // The device model identifier, read on the first access and kept.
    std::string deviceModelDescription();
    // The system's version, read each time.
    std::string systemVersion() const;

private:
    std::once_flag modelOnce_;
    std::string deviceModel_;
};
