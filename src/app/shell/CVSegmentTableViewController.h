// The table lists of channel titles a More view may use. Both start with ten
// entries "Subtile 0" ... "Subtile 9" until their owner replaces them, and
// report a picked row to their delegate (CVSegmentTableViewDelegate, not
// owned). CVSegmentTableViewController is a table controller with grey
// text. Main thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/table_view.h"

// One row of a channel-title list: reused under "Cell", a clear content
// view, the player bundle's "subtitle_item_btn_hover" picture behind a
// selected row, the text left-aligned in the system font of 14 points on at
// most two lines, no accessory mark.
std::shared_ptr<platform::TableViewCell> cvSegmentListCell(platform::TableView &table, const std::string &text,
                                                           const platform::Color &textColor);
// "Subtile 0" ... "Subtile 9".
std::vector<std::string> cvSegmentListDefaultEntries();

class CVSegmentTableViewController : public platform::TableViewController {
    PLATFORM_DECLARE_CLASS(CVSegmentTableViewController)
public:
    // Plain construction is the plain style's.
    CVSegmentTableViewController() : CVSegmentTableViewController(platform::TableViewStyle::Plain) {}
    explicit CVSegmentTableViewController(platform::TableViewStyle style);

    const std::weak_ptr<platform::Object> &myDelegate() const { return myDelegate_; }
    void setMyDelegate(const std::weak_ptr<platform::Object> &d) { myDelegate_ = d; }
    const std::vector<std::string> &subtitlesArray() const { return subtitlesArray_; }
    void setSubtitlesArray(std::vector<std::string> entries) { subtitlesArray_ = std::move(entries); }
    // The row shown selected; -1 for none.
    int32_t selectedIndex() const { return selectedIndex_; }
    void setSelectedIndex(int32_t row) { selectedIndex_ = row; }

    void viewDidLoad() override;
    // Reloads, and shows the selected row in the middle.
    void viewWillAppear(bool animated) override;

    int64_t tableView_numberOfRowsInSection(platform::TableView &table, int64_t section) override;
    std::shared_ptr<platform::TableViewCell> tableView_cellForRowAtIndexPath(platform::TableView &table,
                                                                            const platform::IndexPath &path) override;
    // A pick goes to the delegate; without one nothing changes.
    void tableView_didSelectRowAtIndexPath(platform::TableView &table, const platform::IndexPath &path) override;

private:
    std::weak_ptr<platform::Object> myDelegate_;
    std::vector<std::string> subtitlesArray_;
    int32_t selectedIndex_ = -1;
};
