/*
 * Answers questions about the app and its device from the bundle and the platform, with the model
 * alone cached.
 */
#include "service/UserManagement/LMDataApp.h"

#include "platform/foundation/environment.h"
#include "service/Basic/UIDevice+Utilities.h"

PLATFORM_DEFINE_CLASS(LMDataApp, LMDataBaseObject)
LM_DEFINE_SHARED_INSTANCE_SLOT(LMDataApp)

namespace {
LMString bundleText(const char *key) {
    platform::Value v = platform::Bundle::main().infoValue(key);
    // A number stored under the key also gives nil; it is not turned into text.
    return v.isString() ? LMString(v.stringValue()) : std::nullopt;
}
} // namespace

LMString LMDataApp::appVersion() const { return bundleText("CFBundleVersion"); }
LMString LMDataApp::appShortVersion() const { return bundleText("CFBundleShortVersionString"); }

std::string LMDataApp::deviceModelDescription() {
    // The leading :: picks the free function; unqualified, the name would find this method and
    // re-enter the same call_once.
    std::call_once(modelOnce_, [this] { deviceModel_ = ::deviceModelDescription(); });
    return deviceModel_;
}

std::string LMDataApp::systemVersion() const { return platform::Device::current().systemVersion(); }
