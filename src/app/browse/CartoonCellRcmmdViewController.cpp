/*
 * Shows a title's texts in a small cell whose view is loaded from a layout file. initWithFrame
 * keeps the wanted frame, viewDidLoad applies it when the view is first needed, and updateCellView
 * copies the current movie into the labels before the base does its part.
 */
#include "app/browse/CartoonCellRcmmdViewController.h"

#include "platform/foundation/strings.h"
#include "platform/gfx/image.h"

PLATFORM_DEFINE_CLASS(CartoonCellRcmmdViewController, BaseCellRcmmdViewController)

CartoonCellRcmmdViewController::CartoonCellRcmmdViewController() {
    static const bool once = [] {
        platform::Class &c = staticClass();
        c.outlet("movieNameLabel", &CartoonCellRcmmdViewController::movieNameLabel_);
        c.outlet("shortIntroductionLabel", &CartoonCellRcmmdViewController::shortIntroductionLabel_);
        c.outlet("scoreLabel", &CartoonCellRcmmdViewController::scoreLabel_);
        c.outlet("titleCoreTextLabel", &CartoonCellRcmmdViewController::titleCoreTextLabel_);
        return true;
    }();
    (void)once;
}

std::shared_ptr<CartoonCellRcmmdViewController> CartoonCellRcmmdViewController::initWithFrame(const platform::Rect &frame) {
    auto cell = std::make_shared<CartoonCellRcmmdViewController>();
    // The frame is stored before the cell is handed out, so the view must not be asked for in
    // between: viewDidLoad reads cellFrame_.
    cell->initWithNibName();
    cell->cellFrame_ = frame;
    return cell;
}

void CartoonCellRcmmdViewController::viewDidLoad() {
    view()->setFrame(cellFrame_);
    BaseCellRcmmdViewController::viewDidLoad();
}

void CartoonCellRcmmdViewController::updateCellView() {
    if (const auto &m = movieData()) {
        if (movieNameLabel_) movieNameLabel_->setText(m->name() ? *m->name() : std::string());
        if (shortIntroductionLabel_) shortIntroductionLabel_->setText(m->breif() ? *m->breif() : std::string());
        // A score of 8.46 shows as "8.5". With 0 or less the label keeps the text it has.
        if (scoreLabel_ && m->score() > 0) scoreLabel_->setText(platform::format("%.1f", {platform::Value(static_cast<double>(m->score()))}));
        if (titleCoreTextLabel_)
            titleCoreTextLabel_->setTitle(m->name() ? *m->name() : std::string(), m->breif() ? *m->breif() : std::string());
    }
    BaseCellRcmmdViewController::updateCellView();
    // Done after the base's update, so that the badge ends hidden whatever that update did to it.
    if (bHiddenTitleBackgroundView())
        if (const auto &badge = updateInfoBackgroundView()) badge->setHidden(true);
}
