// What the two ways of the Wi-Fi transfer page share: the way's address
// label, its table of transfer records ("等待传输..." while it holds none),
// the progress answers of the way's own uploads, and the delete button of a
// record. ShareWifiTransferByGaleViewController (the PC downloader, way 1)
// and ShareWifiTransferByWebViewController (the web browser, way 2) differ
// only where their hooks below say.
//
// Make a way with its create() (it registers for its answers with a
// reference to itself); its registrations go with it. Main thread only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/transfer/WifiTransData.h"
#include "platform/ui/label.h"
#include "platform/ui/table_view.h"
#include "platform/ui/view_controller.h"

class ShareWifiTransferViewController;

class ShareWifiTransferWayViewController : public platform::ViewController,
                                           public platform::TableViewDataSource,
                                           public platform::TableViewDelegate {
    PLATFORM_DECLARE_CLASS(ShareWifiTransferWayViewController)
public:
    static constexpr const char *kWaitingText = "等待传输...";
    static constexpr const char *kDefaultCellIdentifier = "DefaultTableViewCellIdentify";
    static constexpr const char *kRecordCellIdentifier = "WifiLogTableViewCell";
    static constexpr int64_t kNameTag = 101, kSizeTag = 102, kStatusTag = 103, kDeleteTag = 104;
    static constexpr platform::CGFloat kRowHeight = 48.0f;
    static constexpr platform::CGFloat kAddressHeight = 42.0f;
    static constexpr platform::CGFloat kCornerRadius = 4.0f;

    explicit ShareWifiTransferWayViewController(const std::string &nibName);
    ~ShareWifiTransferWayViewController() override;

    // 1 the PC downloader way, 2 the web browser way.
    virtual int way() const = 0;

    std::vector<std::shared_ptr<WifiTransData>> &datasArray() { return datasArray_; }
    const std::shared_ptr<platform::TableView> &tableView() const { return tableView_; }
    const std::shared_ptr<platform::Label> &ipAddressLabel() const { return ipAddressLabel_; }
    std::shared_ptr<ShareWifiTransferViewController> myParentViewController() const { return parent_.lock(); }
    void setMyParentViewController(const std::shared_ptr<ShareWifiTransferViewController> &p) { parent_ = p; }

    // The label's text from the Wi-Fi module's address of this way.
    void setIpAddress();
    virtual void registeredResponseEvents();
    virtual void unregisteredResponseEvents();

    // ---- answers ----
    void rspFreshState(const platform::Value &answer);
    void onNetworkChanged(const platform::Value &status);
    // ---- the record cell's delete button ----
    void deleteButtonClicked(const platform::Value &sender);

    // The status text's colour: "等待传输" and "传输完成" grey, "传输失败"
    // red, any other text green.
    static platform::Color colorOfStatus(const std::string &status);
    static void updateTextColorOfLabel(platform::Label &label);

    // ---- view ----
    void viewDidLoad() override;
    void viewDidUnload() override;
    bool shouldAutorotateToInterfaceOrientation(int orientation) const override;

    // ---- table ----
    int64_t numberOfSectionsInTableView(platform::TableView &) override { return 2; }
    int64_t tableView_numberOfRowsInSection(platform::TableView &, int64_t section) override;
    std::shared_ptr<platform::TableViewCell> tableView_cellForRowAtIndexPath(platform::TableView &,
                                                                             const platform::IndexPath &) override;
    platform::CGFloat tableView_heightForRowAtIndexPath(platform::TableView &, const platform::IndexPath &) override {
        return kRowHeight;
    }
    void tableView_willDisplayCell_forRowAtIndexPath(platform::TableView &, platform::TableViewCell &cell,
                                                     const platform::IndexPath &) override;
    void tableView_didSelectRowAtIndexPath(platform::TableView &, const platform::IndexPath &) override {}

protected:
    // The hooks of the two ways.
    virtual std::string sizeTextOf(const WifiTransData &data) const = 0;
    virtual bool deleteButtonShownFor(const std::string &status) const = 0;
    // The prefix of the usage report's user data ("Gale", "web").
    virtual const char *reportPrefix() const = 0;
    // Registers each answer selector of the way for this object.
    void registerFor(const std::vector<const char *> &selectors);

    static void registerWayMethods(platform::Class &c);

    std::vector<std::shared_ptr<WifiTransData>> datasArray_;
    std::shared_ptr<platform::TableView> tableView_;
    std::shared_ptr<platform::Label> ipAddressLabel_;
    std::weak_ptr<ShareWifiTransferViewController> parent_;

private:
    void fillRecordCell(platform::TableViewCell &cell, const WifiTransData &data);
    std::vector<const char *> registered_;
};
