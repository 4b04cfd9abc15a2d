#include "app/shell/LMPopPanalUtility.h"

#include "platform/foundation/environment.h"

namespace {
constexpr const char *kLMPopPanalDownloadKey = "isShowDownLoadPanal";
constexpr const char *kLMPopPanalWifiKey = "isShowWifiPanal";
} // namespace

bool LMPopPanalUtility::isNeedToShowWifiTransferPopPanal() {
    return !platform::UserDefaults::standard().boolForKey(kLMPopPanalWifiKey);
}

bool LMPopPanalUtility::isNeedToShowDownloadSuccessPopPanal() {
    // The network-advice panel tells the user that the download will use the
    // cellular network; shown after a download added on Wi-Fi it says
    // something false, so no screen shows it. The panel's tick stays stored.
    return false;
}

void LMPopPanalUtility::updatePanalShowDefaultsWithValue(bool value, int type) {
    const char *key = type == 0 ? kLMPopPanalDownloadKey : type == 1 ? kLMPopPanalWifiKey : nullptr;
    if (!key) return;
    platform::UserDefaults &defaults = platform::UserDefaults::standard();
    defaults.setObject(key, platform::Value(value));
    defaults.synchronize();
}
