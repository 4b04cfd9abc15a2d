// A More view with a table of channel titles (white text) and a tap area
// that asks its delegate to be dismissed. Its views come from the layout
// file named at its creation (by default the one named after the class):
// tableView and tapView. Main thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/table_view.h"

class CVSegmentMoreViewController : public platform::ViewController,
                                    public platform::TableViewDataSource,
                                    public platform::TableViewDelegate {
    PLATFORM_DECLARE_CLASS(CVSegmentMoreViewController)
public:
    CVSegmentMoreViewController() : CVSegmentMoreViewController(std::nullopt) {}
    // The layout file's name (nullopt: the class's name); no bundle but the main one.
    explicit CVSegmentMoreViewController(std::optional<std::string> nibName);

    const std::weak_ptr<platform::Object> &delegate() const { return delegate_; }
    void setDelegate(const std::weak_ptr<platform::Object> &d) { delegate_ = d; }
    const std::vector<std::string> &subtitlesArray() const { return subtitlesArray_; }
    void setSubtitlesArray(std::vector<std::string> entries) { subtitlesArray_ = std::move(entries); }
    int32_t selectIndex() const { return selectIndex_; }
    // Moves the selection mark to the row (-1 for none).
    void setSelectIndex(int32_t row);

    const std::shared_ptr<platform::TableView> &tableView() const { return tableView_; }
    const std::shared_ptr<platform::View> &tapView() const { return tapView_; }

    void viewDidLoad() override;
    void viewDidUnload() override;
    bool shouldAutorotateToInterfaceOrientation(int orientation) const override;
    bool shouldAutorotate() const override { return true; }

    int64_t tableView_numberOfRowsInSection(platform::TableView &table, int64_t section) override;
    std::shared_ptr<platform::TableViewCell> tableView_cellForRowAtIndexPath(platform::TableView &table,
                                                                            const platform::IndexPath &path) override;
    void tableView_didSelectRowAtIndexPath(platform::TableView &table, const platform::IndexPath &path) override;
    // The tap area's recogniser.
    void OnTapViewTapped(const platform::Value &recognizer);

private:
    std::weak_ptr<platform::Object> delegate_;
    std::vector<std::string> subtitlesArray_;
    int32_t selectIndex_ = -1;
    std::shared_ptr<platform::TableView> tableView_;
    std::shared_ptr<platform::View> tapView_;
};
