// The web browser way of the Wi-Fi transfer page: the address
// "http://<device address>:<port>" the user opens in a browser, and the
// table of the browser uploads, filled only by their progress answers. A
// failed record can be deleted.
#pragma once

#include "app/transfer/ShareWifiTransferWayViewController.h"

class ShareWifiTransferByWebViewController : public ShareWifiTransferWayViewController {
    PLATFORM_DECLARE_CLASS(ShareWifiTransferByWebViewController)
public:
    // From the layout file of its name; registers nothing: use create().
    ShareWifiTransferByWebViewController();
    static std::shared_ptr<ShareWifiTransferByWebViewController> create();
    static void registerWebClasses();

    int way() const override { return 2; }
    void viewDidLoad() override;

protected:
    std::string sizeTextOf(const WifiTransData &data) const override;
    bool deleteButtonShownFor(const std::string &status) const override;
    const char *reportPrefix() const override { return "web"; }
};
