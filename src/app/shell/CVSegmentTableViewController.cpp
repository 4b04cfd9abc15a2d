#include "app/shell/CVSegmentTableViewController.h"

#include "app/shell/NotAvailable.h"

PLATFORM_DEFINE_CLASS(CVSegmentTableViewController, platform::TableViewController)

CVSegmentTableViewController::CVSegmentTableViewController() = default;

int64_t CVSegmentTableViewController::tableView_numberOfRowsInSection(platform::TableView &, int64_t) {
    shellNotAvailable("CVSegmentTableViewController (the More lists)");
    return 0;
}
