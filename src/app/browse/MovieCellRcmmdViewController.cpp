/*
 * Fills a movie cell built in two steps: the factory starts it from its layout file and stores a
 * frame, and the view takes that frame when it loads. updateCellView then writes the movie's texts
 * into the labels that the layout has connected and hands over to the base class.
 */
#include "app/browse/MovieCellRcmmdViewController.h"

#include "platform/foundation/strings.h"
#include "platform/gfx/image.h"

PLATFORM_DEFINE_CLASS(MovieCellRcmmdViewController, BaseCellRcmmdViewController)

MovieCellRcmmdViewController::MovieCellRcmmdViewController() {
    static const bool once = [] {
        platform::Class &c = staticClass();
        c.outlet("movieNameLabel", &MovieCellRcmmdViewController::movieNameLabel_);
        c.outlet("shortIntroductionLabel", &MovieCellRcmmdViewController::shortIntroductionLabel_);
        c.outlet("scoreLabel", &MovieCellRcmmdViewController::scoreLabel_);
        return true;
    }();
    (void)once;
}

std::shared_ptr<MovieCellRcmmdViewController> MovieCellRcmmdViewController::initWithFrame(const platform::Rect &frame) {
    auto cell = std::make_shared<MovieCellRcmmdViewController>();
    cell->initWithNibName();
    // Has to be set before the view loads, because viewDidLoad reads it.
    cell->cellFrame_ = frame;
    return cell;
}

void MovieCellRcmmdViewController::viewDidLoad() {
    view()->setFrame(cellFrame_);
    BaseCellRcmmdViewController::viewDidLoad();
}

void MovieCellRcmmdViewController::updateCellView() {
    if (const auto &m = movieData()) {
        if (movieNameLabel_) movieNameLabel_->setText(m->name() ? *m->name() : std::string());
        if (shortIntroductionLabel_) shortIntroductionLabel_->setText(m->breif() ? *m->breif() : std::string());
        // One decimal is kept even for whole scores, so 8 reads "8.0".
        if (scoreLabel_ && m->score() > 0) scoreLabel_->setText(platform::format("%.1f", {platform::Value(static_cast<double>(m->score()))}));
    }
    BaseCellRcmmdViewController::updateCellView();
}
