#include "app/shell/CVAlertViewManager.h"

#include "framework/CVCommonKits/CVWidgetSeams.h"

PLATFORM_DEFINE_CLASS(CVAlertViewManager, platform::Object)

std::shared_ptr<CVAlertViewManager> CVAlertViewManager::sharedAlertViewManager() {
    static const auto shared = std::make_shared<CVAlertViewManager>();
    return shared;
}

std::shared_ptr<platform::AlertView> CVAlertViewManager::showAlertView(const std::string &message) {
    const std::string ok = "确定";
    auto alert = cv_createAlertView(std::string(), message, nullptr, &ok, std::vector<std::string>{});
    alert->hasTitle = false;
    alert->show();
    return alert;
}
