#include "app/transfer/ShareWifiTransferByWebViewController.h"

#include "framework/CV/CVCategories.h"
#include "framework/CV/CVProtoCenter.h"

PLATFORM_DEFINE_CLASS(ShareWifiTransferByWebViewController, ShareWifiTransferWayViewController)

void ShareWifiTransferByWebViewController::registerWebClasses() {
    platform::Class::registerClass(staticClass(), [] {
        return std::static_pointer_cast<platform::Object>(ShareWifiTransferByWebViewController::create());
    });
}

ShareWifiTransferByWebViewController::ShareWifiTransferByWebViewController()
    : ShareWifiTransferWayViewController("ShareWifiTransferByWebViewController") {}

std::shared_ptr<ShareWifiTransferByWebViewController> ShareWifiTransferByWebViewController::create() {
    auto way = std::make_shared<ShareWifiTransferByWebViewController>();
    way->registeredResponseEvents();
    return way;
}

void ShareWifiTransferByWebViewController::viewDidLoad() {
    cv_loadLogicModule(5);
    ShareWifiTransferWayViewController::viewDidLoad();
}

std::string ShareWifiTransferByWebViewController::sizeTextOf(const WifiTransData &data) const {
    return cv_stringWithFileSize(data.fileReceivedSize.value_or(0)) + "/" + cv_stringWithFileSize(data.fileSize.value_or(0));
}

bool ShareWifiTransferByWebViewController::deleteButtonShownFor(const std::string &status) const {
    return status == "传输失败";
}
