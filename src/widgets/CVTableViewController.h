// A table controller for simple lists of text rows in titled sections
// (settings and information pages). The owner or a subclass builds the
// model with the section and row operations, then calls refreshView; the
// controller serves the table with the configuration's table colours, row
// and header heights, header style and disclosure arrow. No operation
// reloads the table by itself. Landscape only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/table_view.h"

// One row: its text and whether it shows a disclosure arrow.
class CVTableViewCellInfo : public platform::Object {
    PLATFORM_DECLARE_CLASS(CVTableViewCellInfo)
public:
    std::string strText;
    bool bHasArrow = false;
};

// One section: its title (nil: a header of the default height with an empty
// label; "": no header) and its rows in order.
class CVTableViewSectionInfo : public platform::Object {
    PLATFORM_DECLARE_CLASS(CVTableViewSectionInfo)
public:
    std::optional<std::string> strTitle;
    std::vector<std::shared_ptr<CVTableViewCellInfo>> arSectionCells;
};

class CVTableViewController : public platform::TableViewController {
    PLATFORM_DECLARE_CLASS(CVTableViewController)
public:
    explicit CVTableViewController(platform::TableViewStyle style = platform::TableViewStyle::Plain);

    // The tag of the arrow view a cell keeps when it is reused.
    static constexpr int64_t kCVTableArrowTag = 5202020;

    // ---- the model (indexes are zero-based positions) ----
    // Appends a section without rows; its index.
    int64_t addSection(const std::optional<std::string> &title);
    // Inserts a section at index (0 to the section count); the index, or -1
    // for an index outside that range.
    int64_t inserSection(const std::optional<std::string> &title, int64_t index);
    // Removes the section with its rows; NO for an index outside the sections.
    bool deleteSection(int64_t index);
    // Deletes the sections one by one from the last to the first.
    void clearAllSections();
    // Appends a row; its index, or -1 when the section does not exist.
    int64_t addItemOnSec(int64_t section, const std::string &text, bool hasArrow);
    // Inserts a row at row (0 to the section's row count); that index, or -1
    // when the section does not exist or row is outside that range.
    int64_t insertItemOnSec(int64_t section, int64_t row, const std::string &text, bool hasArrow);
    // Removes a row; NO unless both indexes are valid.
    bool deleteItemOnSec(int64_t section, int64_t row);
    // Removes every row of a section; NO when it does not exist.
    bool clearItemsOnSec(int64_t section);
    std::shared_ptr<CVTableViewSectionInfo> getSectionInfoAtIndex(int64_t index) const;
    std::shared_ptr<CVTableViewCellInfo> getCellInfoAtSection(int64_t section, int64_t row) const;
    const std::vector<std::shared_ptr<CVTableViewSectionInfo>> &arSections() const { return arSections_; }
    // Reloads the table.
    void refreshView();

    // The table is the view; its background and single-line separators take
    // the configuration's colours.
    void viewDidLoad() override;

    // ---- the table's data source and delegate ----
    int64_t numberOfSectionsInTableView(platform::TableView &table) override;
    int64_t tableView_numberOfRowsInSection(platform::TableView &table, int64_t section) override;
    std::optional<std::string> tableView_titleForHeaderInSection(platform::TableView &table,
                                                                 int64_t section) override;
    platform::CGFloat tableView_heightForRowAtIndexPath(platform::TableView &table,
                                                        const platform::IndexPath &path) override;
    platform::CGFloat tableView_heightForHeaderInSection(platform::TableView &table, int64_t section) override;
    // A container (0, 0, V, HH) holding one label (10, 4, V - 10, HH - 8) in
    // the section text colour, bold (HH + 4) / 2 (V the view's width, HH the
    // configured header height).
    std::shared_ptr<platform::View> tableView_viewForHeaderInSection(platform::TableView &table,
                                                                     int64_t section) override;
    // "Cell" cells of the default style with the row's text; an arrow row
    // gets the disclosure type and the configured arrow at half its size as
    // its accessory view (kept when a reused cell has it); other rows none.
    std::shared_ptr<platform::TableViewCell> tableView_cellForRowAtIndexPath(platform::TableView &table,
                                                                            const platform::IndexPath &path) override;

private:
    std::vector<std::shared_ptr<CVTableViewSectionInfo>> arSections_;
};
