// The help page of the folder-based local screen: a table of the three ways
// to bring video files onto the device (the PC downloader and a web browser
// over Wi-Fi, USB file sharing), laid over the root controller's view by the
// screen's help button. A row opens the Wi-Fi transfer page in its way or the
// USB help page and the page then removes its view; the two Wi-Fi ways take
// touches only while the device is on Wi-Fi. A tap on the background (view
// tag 100) closes the page. Views come from the "LocalHelpViewController"
// layout file, rows from "LocalHelpCell". Main thread.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/ui/table_view.h"
#include "platform/ui/view_controller.h"

class LocalHelpData : public platform::Object {
    PLATFORM_DECLARE_CLASS(LocalHelpData)
public:
    std::string iconImageName;
    std::string title;
    std::string detail;
};

class LocalHelpViewController : public platform::ViewController,
                                public platform::TableViewDataSource,
                                public platform::TableViewDelegate {
    PLATFORM_DECLARE_CLASS(LocalHelpViewController)
public:
    LocalHelpViewController();

    std::shared_ptr<platform::TableView> helpTableView;
    std::vector<std::shared_ptr<LocalHelpData>> helpDataArray;
    int nNetworkStatus = 0;

    void viewDidLoad() override;
    int64_t tableView_numberOfRowsInSection(platform::TableView &, int64_t section) override;
    platform::CGFloat tableView_heightForRowAtIndexPath(platform::TableView &, const platform::IndexPath &) override {
        return 54.0f;
    }
    std::shared_ptr<platform::TableViewCell> tableView_cellForRowAtIndexPath(platform::TableView &,
                                                                             const platform::IndexPath &path) override;
    void tableView_didSelectRowAtIndexPath(platform::TableView &, const platform::IndexPath &path) override;

    void butonClicked(const platform::Value &sender);
    void removeCurrentView(const platform::Value &sender);
};
