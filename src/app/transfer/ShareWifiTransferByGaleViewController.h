// The PC downloader way of the Wi-Fi transfer page: the short address code
// the user types into the PC downloader, and the table of uploads, filled
// by the Wi-Fi module's full record list (at each server start, every row
// "--/--" until its first progress) and by the progress answers of the PC
// downloader's uploads. A record left unfinished or failed can be deleted.
#pragma once

#include "app/transfer/ShareWifiTransferWayViewController.h"

class ShareWifiTransferByGaleViewController : public ShareWifiTransferWayViewController {
    PLATFORM_DECLARE_CLASS(ShareWifiTransferByGaleViewController)
public:
    // From the layout file of its name; registers nothing: use create().
    ShareWifiTransferByGaleViewController();
    static std::shared_ptr<ShareWifiTransferByGaleViewController> create();
    static void registerGaleClasses();

    int way() const override { return 1; }
    // The full record list: [[name, total, status, mark, received], ...].
    void rspWifiDataChanged(const platform::Value &answer);

protected:
    std::string sizeTextOf(const WifiTransData &data) const override;
    bool deleteButtonShownFor(const std::string &status) const override;
    const char *reportPrefix() const override { return "Gale"; }
};
