// The application delegate's set-up of the services the whole application
// uses: the framework (protocol centre, services, look values), the log and
// the analytics service, and the advertising-measurement notices.
#include <sys/stat.h>

#include <cstdio>

#include "app/shell/AppDelegate.h"
#include "app/shell/LumoUserPreference.h"
#include "framework/CV/CVFramework.h"
#include "framework/CVLMCommon/CVLMLog.h"
#include "logic/LMProtoCenter.h"
#include "logic/ReportManager.h"
#include "platform/foundation/environment.h"
#include "platform/media/os_services.h"

namespace {
// Both values reach the log library in initCVLMLog, so a restart of the log applies the same flags
// and modules as the launch did.
constexpr int kLogFlags = 503;        // 0x1F7
constexpr int kLogModules = 0x1ffff;  // every page module
} // namespace

void AppDelegate::configCVFramework() {
    CVFramework *framework = CVFramework::getObj();
    // The delegate keeps one shared reference and the framework is handed the same centre, so
    // objProtoCenter() and the framework speak of one object.
    objProtoCenter_ = std::make_shared<LMProtoCenter>();
    framework->setProtoCenter(objProtoCenter_);
    for (int type : {1, 2, 4, 5}) framework->initPropertyOfType(type);
    CVFrameworkConfig *config = CVFramework::getConfig();
    config->setImgLoadingAnimateGray(std::string("loading_ani_gray"));
    config->setImgLoadingAnimateWhite(std::string("loading_ani_white"));
    config->setImgCheckButtonChecked(std::string("check_down"));
    config->setImgCheckButtonUnchecked(std::string("check_normal"));
    config->setImgAlertBK(std::string("msg_wnd_bg"));
    // This is a copy: the new insets reach the framework only through setCVVC below, and starting
    // from the present values leaves the other look values as they were.
    _tagSCVValueConfig values = config->CVVC();
    values.sAlertInsets = CVInsets{73, 30, 30, 30};
    config->setCVVC(values);
}

std::string AppDelegate::logFilePath() {
    // The platform's temporary folder has no trailing separator.
    return platform::AppFolders::temporary() + "/CVLMLog.log";
}

void AppDelegate::initCVLMLog() {
    // The switch is read at each start of the log, so a changed setting takes hold at the next
    // launch or restart, not at once.
    CVLM_enbleLog(LumoUserPreference::getSwitchPreferenceForKey("enable_log") ? 1 : 0);
    CVLM_logInit(logFilePath().c_str());
    CVLM_logSetFlags(kLogFlags);
    CVLM_logSetModule(kLogModules);
}

void AppDelegate::uninitLog() { CVLM_logClose(); }

void AppDelegate::restartLogWhenTooLarge() {
    struct stat st {};
    // A file that cannot be examined counts as -1, which is never above the limit, so nothing
    // restarts. A file of exactly 10485760 bytes is left alone too; one byte more starts it again.
    const int64_t size = ::stat(logFilePath().c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
    if (size > kCVLMLogSizeLimit) {
        uninitLog();
        initCVLMLog();
    }
}

std::string AppDelegate::analyticsAppKey() {
    const platform::Value v = platform::UserDefaults::standard().objectForKey(kAnalyticsAppKeySetting);
    // A setting of another type, or an empty string, counts as not set and gives the default key.
    return v.isString() && !v.stringValue().empty() ? v.stringValue() : std::string(kAnalyticsDefaultAppKey);
}

void AppDelegate::startAnalytics() {
    platform::AnalyticsService::setLogEnabled(true);
    platform::AnalyticsService::setAppVersion(
        platform::Bundle::main().infoValue("CFBundleShortVersionString").stringValue());
    char channel[32];
    // Zero in hexadecimal gives the channel "C_0".
    std::snprintf(channel, sizeof channel, "C_%x", 0u);
    platform::AnalyticsService::startWithAppkey(analyticsAppKey(), 0, channel);
    platform::AnalyticsService::updateOnlineConfig();
}

void AppDelegate::noticeAdMeasurement(const std::string &what) {
    if (ReportManager::sharedInstance()->isAdMeasurementAvailable()) platform::AdMeasurementService::notice(what);
}
