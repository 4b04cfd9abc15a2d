#include "app/transfer/ShareWifiTransferByGaleViewController.h"

#include "framework/CV/CVCategories.h"
#include "platform/foundation/strings.h"

PLATFORM_DEFINE_CLASS(ShareWifiTransferByGaleViewController, ShareWifiTransferWayViewController)

using platform::Value;

void ShareWifiTransferByGaleViewController::registerGaleClasses() {
    platform::Class::registerClass(staticClass(), [] {
        return std::static_pointer_cast<platform::Object>(ShareWifiTransferByGaleViewController::create());
    });
}

ShareWifiTransferByGaleViewController::ShareWifiTransferByGaleViewController()
    : ShareWifiTransferWayViewController("ShareWifiTransferByGaleViewController") {
    static const bool once = [] {
        staticClass().add("rspWifiDataChanged:", &ShareWifiTransferByGaleViewController::rspWifiDataChanged);
        return true;
    }();
    (void)once;
}

std::shared_ptr<ShareWifiTransferByGaleViewController> ShareWifiTransferByGaleViewController::create() {
    auto way = std::make_shared<ShareWifiTransferByGaleViewController>();
    way->registeredResponseEvents();
    way->registerFor({"rspWifiDataChanged:"});
    return way;
}

void ShareWifiTransferByGaleViewController::rspWifiDataChanged(const Value &answer) {
    if (!answer.isArray()) return;
    // Only entries that are records count: an answer without any leaves the
    // table as it is.
    std::vector<std::shared_ptr<WifiTransData>> records;
    for (const Value &entry : answer.arrayValue()) {
        if (!entry.isArray() || entry.count() == 0) continue;
        const platform::Array &e = entry.arrayValue();
        auto record = std::make_shared<WifiTransData>();
        if (e[0].isString()) record->fileName = e[0].stringValue();
        if (e.size() > 2 && e[2].isString()) record->fileStatus = e[2].stringValue();
        if (e.size() > 3 && e[3].isNumber()) record->fileDeletedMark = e[3].intValue();
        records.push_back(std::move(record));
    }
    if (records.empty()) return;
    datasArray_ = std::move(records);
    if (tableView_) tableView_->reloadData();
}

std::string ShareWifiTransferByGaleViewController::sizeTextOf(const WifiTransData &data) const {
    if (!data.fileSize || !data.fileReceivedSize) return "--/--";
    return cv_stringWithFileSize(*data.fileReceivedSize) + "/" + cv_stringWithFileSize(*data.fileSize);
}

bool ShareWifiTransferByGaleViewController::deleteButtonShownFor(const std::string &status) const {
    return status == "传输失败" || status == "传输未完成";
}
