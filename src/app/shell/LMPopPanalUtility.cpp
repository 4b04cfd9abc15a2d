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
    return !platform::UserDefaults::standard().boolForKey(kLMPopPanalDownloadKey);
}

void LMPopPanalUtility::updatePanalShowDefaultsWithValue(bool value, int type) {
    const char *key = type == 0 ? kLMPopPanalDownloadKey : type == 1 ? kLMPopPanalWifiKey : nullptr;
    if (!key) return;
    platform::UserDefaults &defaults = platform::UserDefaults::standard();
    defaults.setObject(key, platform::Value(value));
    defaults.synchronize();
}
