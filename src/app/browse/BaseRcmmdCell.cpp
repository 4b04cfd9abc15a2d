/*
 * Gives a table cell the row controller of its kind and passes the table's calls on to it. The
 * factory turns a template number into a cell class, and initWithStyle then constructs the cell
 * and calls the virtual setupRcmmdVC, which ends in installRow. Until that has run the cell has no
 * controller, and index, page and reload calls do nothing.
 */
#include "app/browse/BaseRcmmdCell.h"

#include "app/browse/CartoonRcmmdViewController.h"
#include "app/browse/MovieRcmmdViewController.h"
#include "app/browse/VarietyRcmmdViewController.h"
#include "widgets/UIColor+CVUI.h"

PLATFORM_DEFINE_CLASS(BaseRcmmdCell, platform::TableViewCell)
PLATFORM_DEFINE_CLASS(CartoonRcmmdCell, BaseRcmmdCell)
PLATFORM_DEFINE_CLASS(MovieRcmmdCell, BaseRcmmdCell)
PLATFORM_DEFINE_CLASS(VarietyRcmmdCell, BaseRcmmdCell)

BaseRcmmdCell::BaseRcmmdCell(platform::TableViewCellStyle style, std::string reuseIdentifier)
    : TableViewCell(style, std::move(reuseIdentifier)) {
    setBackgroundColor(colorWithRGB(0xF5F5F5));
}

// Run once per cell: a second call would add another row view and leave the first in place.
void BaseRcmmdCell::installRow(std::shared_ptr<BaseRcmmdViewController> row, bool setIndex) {
    baseRcmmdVC_ = std::move(row);
    if (setIndex) baseRcmmdVC_->setRcmmdIndex(0);
    addSubview(baseRcmmdVC_->view());
}

void BaseRcmmdCell::setupRcmmdVC() { installRow(std::make_shared<CartoonRcmmdViewController>(), false); }
void CartoonRcmmdCell::setupRcmmdVC() { installRow(std::make_shared<CartoonRcmmdViewController>(), true); }
void MovieRcmmdCell::setupRcmmdVC() { installRow(std::make_shared<MovieRcmmdViewController>(), true); }
void VarietyRcmmdCell::setupRcmmdVC() { installRow(std::make_shared<VarietyRcmmdViewController>(), true); }

// Stores the index in the row controller and nothing more; the titles follow at the next
// updateCell.
void BaseRcmmdCell::setRcmmdIndex(int32_t index) {
    if (baseRcmmdVC_) baseRcmmdVC_->setRcmmdIndex(index);
}

void BaseRcmmdCell::setParent(const std::shared_ptr<platform::ViewController> &page) {
    if (baseRcmmdVC_) baseRcmmdVC_->setParent(page);
}

void BaseRcmmdCell::updateCell() {
    if (baseRcmmdVC_) baseRcmmdVC_->reloadData();
}

std::shared_ptr<BaseRcmmdCell> makeRcmmdCellOfTemplate(int64_t templateType, const std::string &identifier) {
    const auto style = platform::TableViewCellStyle::Default;
    if (templateType == 1) return BaseRcmmdCell::initWithStyle<MovieRcmmdCell>(style, identifier);
    if (templateType == 2) return BaseRcmmdCell::initWithStyle<VarietyRcmmdCell>(style, identifier);
    return BaseRcmmdCell::initWithStyle<CartoonRcmmdCell>(style, identifier);
}
