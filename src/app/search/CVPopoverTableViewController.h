// Editable pop-over lists of the search screens, ready for a host; no
// screen opens them. CVPopoverTableViewController shows a title line and a
// list of entries with an edit button (the list's own row deletion) and a
// clear button behind an ok/cancel confirmation; its rows show play-history
// entries, and a subclass changes the rows, their cells and what deleting
// or picking does. SearchHistoryViewController shows the keywords its host
// gives, with their count and an empty-list picture, deletes one or all of
// them in the logic's search history table, and hands a picked keyword to
// its host. DropListViewController shows a short list of strings (five rows
// in view at most) and hands a picked string to its host. Host callbacks
// are sent only when the host answers them. Main thread.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/value.h"
#include "platform/ui/button.h"
#include "platform/ui/image_view.h"
#include "platform/ui/label.h"
#include "platform/ui/table_view.h"
#include "platform/ui/view_controller.h"

class CVPopoverTableViewController : public platform::ViewController,
                                     public platform::TableViewDataSource,
                                     public platform::TableViewDelegate {
    PLATFORM_DECLARE_CLASS(CVPopoverTableViewController)
public:
    // Loads "SearchHistoryView" when the view is first asked for.
    CVPopoverTableViewController();

    // The entries (HistoryData records here; keywords in the search
    // history pop-up).
    const platform::Array &historyDatas() const { return historyDatas_; }
    virtual void setHistoryDatas(const platform::Array &entries) { historyDatas_ = entries; }

    // ---- what a subclass changes ----
    virtual void initData() {}
    virtual int64_t cellCount() { return static_cast<int64_t>(historyDatas_.size()); }
    virtual platform::CGFloat setRowHeightForTableView() { return 71; }
    virtual std::shared_ptr<platform::TableViewCell> configureCell(const platform::IndexPath &path);
    // all: 1 every entry went, 0 the one named.
    virtual void deleteRecord(int all, const platform::Value &entry) { (void)all, (void)entry; }
    virtual void selectedCellAtIndexPath(const platform::IndexPath &path) { (void)path; }

    // ---- actions ----
    void onEditBtnClick(const platform::Value &sender);
    void onClearBtnClick(const platform::Value &sender);
    void okButtonClicked(const platform::Value &sender);
    void cancelButtonClicked(const platform::Value &sender);

    void viewDidLoad() override;
    void viewDidUnload() override;
    bool shouldAutorotateToInterfaceOrientation(int orientation) const override;

    int64_t tableView_numberOfRowsInSection(platform::TableView &, int64_t) override { return cellCount(); }
    std::shared_ptr<platform::TableViewCell> tableView_cellForRowAtIndexPath(platform::TableView &,
                                                                            const platform::IndexPath &path) override {
        return configureCell(path);
    }
    bool tableView_canEditRowAtIndexPath(platform::TableView &, const platform::IndexPath &) override { return true; }
    void tableView_commitEditingStyle_forRowAtIndexPath(platform::TableView &table, platform::TableViewCellEditingStyle style,
                                                        const platform::IndexPath &path) override;
    platform::CGFloat tableView_heightForRowAtIndexPath(platform::TableView &, const platform::IndexPath &) override {
        return setRowHeightForTableView();
    }
    void tableView_didSelectRowAtIndexPath(platform::TableView &table, const platform::IndexPath &path) override;

    const std::shared_ptr<platform::Label> &titleLabel() const { return titleLabel_; }
    const std::shared_ptr<platform::TableView> &tableView() const { return tableView_; }
    const std::shared_ptr<platform::Button> &editBtn() const { return editBtn_; }
    const std::shared_ptr<platform::Button> &clearBtn() const { return clearBtn_; }
    const std::shared_ptr<platform::View> &editedView() const { return editedView_; }
    const std::shared_ptr<platform::View> &confirmedView() const { return confirmedView_; }

protected:
    static void registerPopoverMethods();
    void showEditButtonAsEdit();

    std::shared_ptr<platform::Label> titleLabel_;
    std::shared_ptr<platform::TableView> tableView_;
    std::shared_ptr<platform::Button> editBtn_, clearBtn_;
    std::shared_ptr<platform::View> editedView_, confirmedView_;
    platform::Array historyDatas_;
};

class SearchHistoryViewController : public CVPopoverTableViewController {
    PLATFORM_DECLARE_CLASS(SearchHistoryViewController)
public:
    SearchHistoryViewController();

    void setHistoryDatas(const platform::Array &entries) override;
    bool bEnableSelection() const { return bEnableSelection_; }
    void setBEnableSelection(bool b) { bEnableSelection_ = b; }
    std::shared_ptr<platform::Object> myParentViewController() const { return parent_.lock(); }
    void setMyParentViewController(const std::shared_ptr<platform::Object> &p) { parent_ = p; }
    // Made on first use: 125 x 115, centred in the list.
    std::shared_ptr<platform::ImageView> backgroundImageView();
    void backgroundClicked(const platform::Value &sender);

    void initData() override;
    platform::CGFloat setRowHeightForTableView() override { return 48; }
    std::shared_ptr<platform::TableViewCell> configureCell(const platform::IndexPath &path) override;
    void deleteRecord(int all, const platform::Value &entry) override;
    void selectedCellAtIndexPath(const platform::IndexPath &path) override;

private:
    void showCount();
    void showEmptyPicture();

    bool bEnableSelection_ = false;
    std::weak_ptr<platform::Object> parent_;
    std::shared_ptr<platform::ImageView> backgroundImageView_;
};

// What the search history pop-up's host may answer ("searchHistoryButton:",
// "selectedCellAtIndexPath:"); the drop list's host ("dropList:selectRowForTitle:").
class SearchHistoryHost {
public:
    virtual ~SearchHistoryHost() = default;
    virtual void searchHistoryButton(const platform::Value &) {}
    virtual void selectedCellAtIndexPath(const std::string &keyword) { (void)keyword; }
};

class DropListViewController;
class DropListHost {
public:
    virtual ~DropListHost() = default;
    virtual void dropList_selectRowForTitle(DropListViewController &, const std::string &title) = 0;
};

class DropListViewController : public platform::ViewController,
                               public platform::TableViewDataSource,
                               public platform::TableViewDelegate {
    PLATFORM_DECLARE_CLASS(DropListViewController)
public:
    static constexpr platform::CGFloat kRowHeight = 40;
    static constexpr platform::CGFloat kFullHeight = 213;

    DropListViewController();

    const std::shared_ptr<platform::TableView> &tableView() const { return tableView_; }
    void setTableView(const std::shared_ptr<platform::TableView> &t) { tableView_ = t; }
    const std::vector<std::string> &listDataArray() const { return listDataArray_; }
    void setListDataArray(const std::vector<std::string> &rows);
    std::shared_ptr<platform::Object> parentDelegate() const { return parent_.lock(); }
    void setParentDelegate(const std::shared_ptr<platform::Object> &p) { parent_ = p; }
    void layoutTableView(const platform::Rect &rect);
    void setTableViewFrame();
    void backgroundClickend(const platform::Value &sender);

    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidUnload() override;
    bool shouldAutorotateToInterfaceOrientation(int orientation) const override;

    int64_t tableView_numberOfRowsInSection(platform::TableView &, int64_t) override {
        return static_cast<int64_t>(listDataArray_.size());
    }
    std::shared_ptr<platform::TableViewCell> tableView_cellForRowAtIndexPath(platform::TableView &table,
                                                                            const platform::IndexPath &path) override;
    platform::CGFloat tableView_heightForRowAtIndexPath(platform::TableView &, const platform::IndexPath &) override {
        return kRowHeight;
    }
    void tableView_didSelectRowAtIndexPath(platform::TableView &table, const platform::IndexPath &path) override;

private:
    std::shared_ptr<platform::TableView> tableView_;
    std::vector<std::string> listDataArray_;
    std::weak_ptr<platform::Object> parent_;
};
