// Placeholder of the channel bar's table list of segment titles: a table
// controller whose list stays empty until the channel bar's More lists are
// built. The root controller puts one into its More popover.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/table_view.h"

class CVSegmentTableViewController : public platform::TableViewController {
    PLATFORM_DECLARE_CLASS(CVSegmentTableViewController)
public:
    CVSegmentTableViewController();

    const std::weak_ptr<platform::Object> &myDelegate() const { return myDelegate_; }
    void setMyDelegate(const std::weak_ptr<platform::Object> &d) { myDelegate_ = d; }
    const std::vector<std::string> &subtitlesArray() const { return subtitles_; }
    int32_t selectedIndex() const { return selectedIndex_; }
    void setSelectedIndex(int32_t i) { selectedIndex_ = i; }

    // The list: no rows.
    int64_t tableView_numberOfRowsInSection(platform::TableView &, int64_t) override;

private:
    std::weak_ptr<platform::Object> myDelegate_;
    std::vector<std::string> subtitles_;
    int32_t selectedIndex_ = -1;
};
