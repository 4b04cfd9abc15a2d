/*
 * Shows one movie in a cell whose labels are outlets of a layout file. The factory only stores the
 * wanted frame; viewDidLoad applies it, and updateCellView copies name, brief and score into the
 * labels before the base class updates its own part.
 */
#include "app/browse/MovieLargeCellRcmmdViewController.h"

#include "platform/foundation/strings.h"
#include "platform/gfx/image.h"

PLATFORM_DEFINE_CLASS(MovieLargeCellRcmmdViewController, BaseCellRcmmdViewController)

MovieLargeCellRcmmdViewController::MovieLargeCellRcmmdViewController() {
    static const bool once = [] {
        platform::Class &c = staticClass();
        c.outlet("movieNameLabel", &MovieLargeCellRcmmdViewController::movieNameLabel_);
        c.outlet("shortIntroductionLabel", &MovieLargeCellRcmmdViewController::shortIntroductionLabel_);
        c.outlet("scoreLabel", &MovieLargeCellRcmmdViewController::scoreLabel_);
        return true;
    }();
    (void)once;
}

std::shared_ptr<MovieLargeCellRcmmdViewController> MovieLargeCellRcmmdViewController::initWithFrame(const platform::Rect &frame) {
    auto cell = std::make_shared<MovieLargeCellRcmmdViewController>();
    cell->initWithNibName();
    // viewDidLoad takes the size from here, so the frame must be stored before anything makes the
    // view load.
    cell->cellFrame_ = frame;
    return cell;
}

void MovieLargeCellRcmmdViewController::viewDidLoad() {
    view()->setFrame(cellFrame_);
    BaseCellRcmmdViewController::viewDidLoad();
}

void MovieLargeCellRcmmdViewController::updateCellView() {
    if (const auto &m = movieData()) {
        // A movie without a name clears the label, so no earlier title stays behind.
        if (movieNameLabel_) movieNameLabel_->setText(m->name() ? *m->name() : std::string());
        if (shortIntroductionLabel_) shortIntroductionLabel_->setText(m->breif() ? *m->breif() : std::string());
        if (scoreLabel_ && m->score() > 0) scoreLabel_->setText(platform::format("%.1f", {platform::Value(static_cast<double>(m->score()))}));
    }
    BaseCellRcmmdViewController::updateCellView();
}
