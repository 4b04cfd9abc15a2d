// The home page's table: one row per recommendation tab, 646 points high,
// each with a reuse identifier of its own ("RcmmdCell-<template>-<row>"),
// so a row's cell (with its row controller, cells and loaded posters) is
// only ever handed back for the same row and kind. Pulling it down
// refreshes the page.
#pragma once

#include <memory>

#include "service/Base/LMBaseTableViewController.h"

class LMRcmmdViewController;

class RcmmdTableViewController : public LMBaseTableViewController {
    PLATFORM_DECLARE_CLASS(RcmmdTableViewController)
public:
    RcmmdTableViewController();

    std::shared_ptr<LMRcmmdViewController> parentDelegate() const { return parentDelegate_.lock(); }
    void setParentDelegate(const std::shared_ptr<LMRcmmdViewController> &page) { parentDelegate_ = page; }

    void loadView() override;
    void viewDidLoad() override;
    void viewDidLayoutSubviews() override;
    void reloadData();
    // How many times reloadData ran.
    int reloadCount() const { return reloadCount_; }
    void refreshHeaderTriggered() override;

    int64_t numberOfSectionsInTableView(platform::TableView &) override { return 1; }
    int64_t tableView_numberOfRowsInSection(platform::TableView &table, int64_t section) override;
    platform::CGFloat tableView_heightForRowAtIndexPath(platform::TableView &, const platform::IndexPath &) override;
    std::shared_ptr<platform::TableViewCell> tableView_cellForRowAtIndexPath(platform::TableView &table,
                                                                             const platform::IndexPath &path) override;

    // The table's frame in the controller's view: (0, 46, width, height - 112).
    platform::Rect tableFrame() const;

private:
    std::weak_ptr<LMRcmmdViewController> parentDelegate_;
    int reloadCount_ = 0;
};
