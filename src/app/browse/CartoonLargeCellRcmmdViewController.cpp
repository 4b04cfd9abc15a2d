/*
 * Shows a title's texts in the large cell, whose view is loaded from a layout file. The frame
 * given at creation waits in cellFrame_ until viewDidLoad, and updateCellView then fills those
 * labels that the layout has connected before handing over to the base.
 */
#include "app/browse/CartoonLargeCellRcmmdViewController.h"

#include "platform/foundation/strings.h"
#include "platform/gfx/image.h"

PLATFORM_DEFINE_CLASS(CartoonLargeCellRcmmdViewController, BaseCellRcmmdViewController)

CartoonLargeCellRcmmdViewController::CartoonLargeCellRcmmdViewController() {
    static const bool once = [] {
        platform::Class &c = staticClass();
        c.outlet("movieNameLabel", &CartoonLargeCellRcmmdViewController::movieNameLabel_);
        c.outlet("shortIntroductionLabel", &CartoonLargeCellRcmmdViewController::shortIntroductionLabel_);
        // Outlets are connected by this key, so the spelling here and in the layout have to agree.
        c.outlet("scroeLabel", &CartoonLargeCellRcmmdViewController::scroeLabel_);
        c.outlet("titleCoreTextLabel", &CartoonLargeCellRcmmdViewController::titleCoreTextLabel_);
        return true;
    }();
    (void)once;
}

std::shared_ptr<CartoonLargeCellRcmmdViewController> CartoonLargeCellRcmmdViewController::initWithFrame(const platform::Rect &frame) {
    auto cell = std::make_shared<CartoonLargeCellRcmmdViewController>();
    cell->initWithNibName();
    cell->cellFrame_ = frame;
    return cell;
}

void CartoonLargeCellRcmmdViewController::viewDidLoad() {
    view()->setFrame(cellFrame_);
    BaseCellRcmmdViewController::viewDidLoad();
    // The mask clips the picture to the layer's rounded corners; the radius alone would leave the
    // image content square.
    if (const auto &poster = posterImageView()) {
        poster->layer().setMasksToBounds(true);
        poster->layer().setCornerRadius(2.0f);
    }
}

void CartoonLargeCellRcmmdViewController::updateCellView() {
    if (const auto &m = movieData()) {
        if (movieNameLabel_) movieNameLabel_->setText(m->name() ? *m->name() : std::string());
        if (shortIntroductionLabel_) shortIntroductionLabel_->setText(m->breif() ? *m->breif() : std::string());
        if (titleCoreTextLabel_) {
            // The colours go in ahead of the text: 0.8 is 204 of 255 for the title and 0.6 is 153
            // for the subtitle.
            titleCoreTextLabel_->setTitleColor(platform::Color::rgba(0.8f, 0.8f, 0.8f, 1.0f));
            titleCoreTextLabel_->setSubtitleColor(platform::Color::rgba(0.6f, 0.6f, 0.6f, 1.0f));
            titleCoreTextLabel_->setTitle(m->name() ? *m->name() : std::string(), m->breif() ? *m->breif() : std::string());
        }
    }
    BaseCellRcmmdViewController::updateCellView();
    // Comes last, so that the base's update cannot leave the badge showing when it is to be
    // hidden.
    if (bHiddenTitleBackgroundView())
        if (const auto &badge = updateInfoBackgroundView()) badge->setHidden(true);
}
