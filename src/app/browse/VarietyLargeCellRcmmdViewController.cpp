/*
 * Builds one cell, gives its view a fixed frame and fills it from the movie data. The creating
 * method stores the frame; viewDidLoad applies it and rounds the poster, and updateCellView writes
 * the texts and the corner mark. The frame has to be stored before the view loads, since only
 * viewDidLoad applies it.
 */
#include <cstdio>
#include <cstring>

#include "app/browse/VarietyLargeCellRcmmdViewController.h"

#include "platform/foundation/strings.h"
#include "service/Basic/LMDebug.h"
#include "platform/gfx/image.h"

PLATFORM_DEFINE_CLASS(VarietyLargeCellRcmmdViewController, BaseCellRcmmdViewController)

namespace {
// The screens' debug line on the standard error stream (with the lines of
// a row's reload when it runs inside one, in their order).
void rcmmdVarietyDebugLineLarge(const char *file, int line, const char *function) { LMDebugLine(file, line, function); }
} // namespace

VarietyLargeCellRcmmdViewController::VarietyLargeCellRcmmdViewController() {
    // The initialiser of a function-local static runs once, so the first instance registers the
    // outlets on the shared class object and later ones skip it.
    static const bool once = [] {
        platform::Class &c = staticClass();
        c.outlet("movieNameLabel", &VarietyLargeCellRcmmdViewController::movieNameLabel_);
        c.outlet("shortIntroductionLabel", &VarietyLargeCellRcmmdViewController::shortIntroductionLabel_);
        c.outlet("scroeLabel", &VarietyLargeCellRcmmdViewController::scroeLabel_);
        return true;
    }();
    (void)once;
}

VarietyLargeCellRcmmdViewController::~VarietyLargeCellRcmmdViewController() {
    rcmmdVarietyDebugLineLarge(__FILE__, __LINE__, __func__);
}

void VarietyLargeCellRcmmdViewController::didReceiveMemoryWarning() {
    rcmmdVarietyDebugLineLarge(__FILE__, __LINE__, __func__);
    BaseCellRcmmdViewController::didReceiveMemoryWarning();
}

std::shared_ptr<VarietyLargeCellRcmmdViewController> VarietyLargeCellRcmmdViewController::initWithFrame(const platform::Rect &frame) {
    auto cell = std::make_shared<VarietyLargeCellRcmmdViewController>();
    cell->initWithNibName();
    cell->cellFrame_ = frame;
    return cell;
}

void VarietyLargeCellRcmmdViewController::viewDidLoad() {
    rcmmdVarietyDebugLineLarge(__FILE__, __LINE__, __func__);
    view()->setFrame(cellFrame_);
    BaseCellRcmmdViewController::viewDidLoad();
    if (const auto &poster = posterImageView()) {
        // Masking clips the picture to the rounded corners; the radius alone would not cut the
        // image.
        poster->layer().setMasksToBounds(true);
        poster->layer().setCornerRadius(2.0f);
    }
}

void VarietyLargeCellRcmmdViewController::updateCellView() {
    rcmmdVarietyDebugLineLarge(__FILE__, __LINE__, __func__);
    if (const auto &m = movieData()) {
        // An absent name or brief is written as empty text, so the previous movie's text does not
        // stay.
        if (movieNameLabel_) movieNameLabel_->setText(m->name() ? *m->name() : std::string());
        if (shortIntroductionLabel_) shortIntroductionLabel_->setText(m->breif() ? *m->breif() : std::string());
        // Only a positive score is written, with one decimal: 7.86 becomes 7.9.
        if (scroeLabel_ && m->score() > 0) scroeLabel_->setText(platform::format("%.1f", {platform::Value(static_cast<double>(m->score()))}));
        if (const auto &corner = cornerInfoImageView()) {
            // Both branches set the hidden state, so a corner shown for one movie goes away when
            // the next has another pay type.
            if (m->payType() == 1) {
                corner->setImage(platform::Image::named("vip_movie_type_rcmmd_large"));
                corner->setHidden(false);
            } else {
                corner->setHidden(true);
            }
        }
    }
    BaseCellRcmmdViewController::updateCellView();
}
