/*
 * Swaps a table's footer view: the old one leaves the table, if still in it, before the new one is
 * added.
 */
#include "platform/ui/ui_models.h"

#include <algorithm>

namespace platform {

PLATFORM_DEFINE_CLASS_NAMED(TableView, "UITableView", View)

void TableView::setTableFooterView(const std::shared_ptr<View> &footer) {
    if (footer_ == footer) return;
    if (footer_ && footer_->superview().get() == this) footer_->removeFromSuperview();
    footer_ = footer;
    if (footer_) addSubview(footer_);
}

} // namespace platform
