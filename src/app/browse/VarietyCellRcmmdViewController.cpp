/*
 * Shows one variety title in a recommendation row, with its name, short introduction, score and a
 * corner mark. initWithFrame stores the frame, viewDidLoad applies it, and updateCellView copies
 * the movie's data into the views and then hands over to the base class. Views that the layout
 * does not connect are skipped. Loading, updating, memory warnings and destruction each write a
 * debug line.
 */
#include <cstdio>
#include <cstring>

#include "app/browse/VarietyCellRcmmdViewController.h"

#include "platform/foundation/strings.h"
#include "service/Basic/LMDebug.h"
#include "platform/gfx/image.h"

PLATFORM_DEFINE_CLASS(VarietyCellRcmmdViewController, BaseCellRcmmdViewController)

namespace {
// The screens' debug line on the standard error stream (with the lines of
// a row's reload when it runs inside one, in their order).
void rcmmdVarietyDebugLine(const char *file, int line, const char *function) { LMDebugLine(file, line, function); }
} // namespace

VarietyCellRcmmdViewController::VarietyCellRcmmdViewController() {
    static const bool once = [] {
        platform::Class &c = staticClass();
        c.outlet("movieNameLabel", &VarietyCellRcmmdViewController::movieNameLabel_);
        c.outlet("shortIntroductionLabel", &VarietyCellRcmmdViewController::shortIntroductionLabel_);
        c.outlet("scroeLabel", &VarietyCellRcmmdViewController::scroeLabel_);
        return true;
    }();
    (void)once;
}

VarietyCellRcmmdViewController::~VarietyCellRcmmdViewController() {
    rcmmdVarietyDebugLine(__FILE__, __LINE__, __func__);
}

void VarietyCellRcmmdViewController::didReceiveMemoryWarning() {
    rcmmdVarietyDebugLine(__FILE__, __LINE__, __func__);
    BaseCellRcmmdViewController::didReceiveMemoryWarning();
}

std::shared_ptr<VarietyCellRcmmdViewController> VarietyCellRcmmdViewController::initWithFrame(const platform::Rect &frame) {
    auto cell = std::make_shared<VarietyCellRcmmdViewController>();
    cell->initWithNibName();
    // The frame is only stored here and is applied in viewDidLoad, so the view must not be loaded
    // before this line.
    cell->cellFrame_ = frame;
    return cell;
}

void VarietyCellRcmmdViewController::viewDidLoad() {
    rcmmdVarietyDebugLine(__FILE__, __LINE__, __func__);
    // Set ahead of the base class's step, so that step already finds the view at the cell's size.
    view()->setFrame(cellFrame_);
    BaseCellRcmmdViewController::viewDidLoad();
}

void VarietyCellRcmmdViewController::updateCellView() {
    rcmmdVarietyDebugLine(__FILE__, __LINE__, __func__);
    if (const auto &m = movieData()) {
        // A missing name sets an empty text, so the name of an earlier movie does not stay in the
        // label.
        if (movieNameLabel_) movieNameLabel_->setText(m->name() ? *m->name() : std::string());
        if (shortIntroductionLabel_) shortIntroductionLabel_->setText(m->breif() ? *m->breif() : std::string());
        // One decimal is shown, so 8 appears as "8.0" and 7.96 does too.
        if (scroeLabel_ && m->score() > 0) scroeLabel_->setText(platform::format("%.1f", {platform::Value(static_cast<double>(m->score()))}));
        if (const auto &corner = cornerInfoImageView()) {
            if (m->payType() == 1) {
                corner->setImage(platform::Image::named("vip_movie_type_rcmmd_large"));
                corner->setHidden(false);
            } else {
                // Hidden explicitly, because an earlier movie with pay type 1 may have left the
                // mark showing.
                corner->setHidden(true);
            }
        }
    }
    // Runs even when there is no movie.
    BaseCellRcmmdViewController::updateCellView();
}
