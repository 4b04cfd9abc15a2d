/*
 * Shows a target time against a total length, with a direction arrow and a row of dots for the
 * share reached. The total and the dots are made once in viewDidLoad from _maximumValue and
 * _partCount, so both must be set before the view loads. After that each setValue updates arrow,
 * target text and dots together.
 */
#include "player/panels/PanPopupViewController.h"

#include <cmath>
#include <cstdio>

#include "platform/foundation/log.h"
#include "platform/gfx/text.h"
#include "player/panels/LumoBundleImage.h"
#include "player/screen/NSBundle+Extension.h"

PLATFORM_DEFINE_CLASS(PanPopupViewController, platform::ViewController)

namespace {

void panPopupRegister() {
    static const bool once = [] {
        auto &c = PanPopupViewController::staticClass();
        c.outlet("nextDurationLabel", &PanPopupViewController::nextDurationLabel);
        c.outlet("totalDurationLabel", &PanPopupViewController::totalDurationLabel);
        c.outlet("directionImageView", &PanPopupViewController::directionImageView);
        return true;
    }();
    (void)once;
}

// Lengths are counted in characters: the texts are digits and colons.
size_t panPopupTextLength(const std::shared_ptr<platform::Label> &label) {
    return label ? label->text().size() : 0;
}

} // namespace

PanPopupViewController::PanPopupViewController() : platform::ViewController(std::string("PanPopupViewController")) {
    panPopupRegister();
    _whiteImgArray.reserve(11);
    _blackImage = lumoBundleImage("lumo_pan_popup_black");
    _whiteImage = lumoBundleImage("lumo_pan_popup_white");
    _leftImage = lumoBundleImage("lumo_pan_popup_left");
    _rightImage = lumoBundleImage("lumo_pan_popup_right");
}

void PanPopupViewController::loadView() {
    auto bundle = myResourcesBundle();
    std::string error;
    if (bundle && !bundle->loadNibNamed("PanPopupViewController", shared_from_this(), {}, &error).empty() &&
        isViewLoaded())
        return;
    platform::appLog("PanPopupViewController: the layout did not load: %s\n", error.c_str());
    setView(std::make_shared<platform::View>(platform::Rect{0, 0, 170, 160}));
}

void PanPopupViewController::viewDidLoad() {
    platform::ViewController::viewDidLoad();
    if (totalDurationLabel) {
        totalDurationLabel->setText(changeDurationFormat(_maximumValue));
        // More than five characters means the text has hours: "59:59" keeps the layout's font,
        // "01:00:00" gets the smaller one and a new frame.
        if (panPopupTextLength(totalDurationLabel) > 5) {
            totalDurationLabel->setFont(platform::Font::systemFont(18));
            totalDurationLabel->setFrame({100, 70, 78, 20});
        }
    }
    for (int i = 0; i < _partCount; ++i) {
        // Dots are 8 wide with a gap of 3, so dot 2 starts at 36 + 22 = 58. Each lit dot lies over
        // an unlit one in the same frame, so lighting it only means showing it.
        const platform::Rect frame{36 + 11.0f * static_cast<float>(i), 130, 8, 8};
        auto unlit = std::make_shared<platform::ImageView>(frame);
        unlit->setImage(_blackImage);
        view()->addSubview(unlit);
        auto lit = std::make_shared<platform::ImageView>(frame);
        lit->setImage(_whiteImage);
        lit->setHidden(true);
        view()->addSubview(lit);
        _whiteImgArray.push_back(lit);
    }
}

void PanPopupViewController::setIsForword(bool forward) {
    _isForword = forward;
    if (directionImageView) directionImageView->setImage(forward ? _rightImage : _leftImage);
}

void PanPopupViewController::setValue(uint64_t v) {
    if (v == _value) return;
    // The direction compares the new value with the old one, so it must be set before _value is
    // overwritten: going from 100 to 90 shows the left picture. An equal value has returned above
    // and keeps the last direction.
    setIsForword(!(v < _value));
    _value = v;
    if (nextDurationLabel) {
        const std::string text = changeDurationFormat(v);
        nextDurationLabel->setText(text + "/");
        if (panPopupTextLength(totalDurationLabel) > 5) {
            // With hours in the length, the target's size follows its own text.
            if (nextDurationLabel->text().size() > 6) {
                nextDurationLabel->setFont(platform::Font::systemFont(24));
                nextDurationLabel->setFrame({1, 65, 102, 25});
            } else {
                nextDurationLabel->setFont(platform::Font::systemFont(34));
                nextDurationLabel->setFrame({6, 62, 98, 30});
            }
        }
    }
    // In single precision, halves away from zero; a length of 0 gives no
    // finite share, and the row stays as it was.
    const float share = static_cast<float>(v) / static_cast<float>(_maximumValue);
    // With 11 parts, for example, 600 of 1200 gives 5.5 and lights 6 dots.
    const float lit = static_cast<float>(_partCount) * share;
    if (!std::isfinite(lit)) return;
    changePartImageBy(static_cast<int>(std::round(lit)));
}

std::string PanPopupViewController::changeDurationFormat(uint64_t t) {
    // Only the low 32 bits count. 3725 splits into 1 hour, 2 minutes and 5 seconds, "01:02:05";
    // 3599 has no full hour and gives "59:59".
    const int32_t s = static_cast<int32_t>(static_cast<uint32_t>(t & 0xffffffffu));
    const int hours = s / 3600, minutes = (s % 3600) / 60, seconds = s % 60;
    char text[48];
    if (hours >= 1) std::snprintf(text, sizeof text, "%02d:%02d:%02d", hours, minutes, seconds);
    else std::snprintf(text, sizeof text, "%02d:%02d", minutes, seconds);
    return text;
}

void PanPopupViewController::changePartImageBy(int n) {
    // Above 11 the row keeps its last state. Otherwise the first n dots are lit: 3 shows dots 0 to
    // 2, and 0 or less hides them all.
    if (n > 11) return;
    for (size_t i = 0; i < _whiteImgArray.size(); ++i)
        _whiteImgArray[i]->setHidden(static_cast<int>(i) >= n);
}

void PanPopupViewController::adjustsWidthToFitText(platform::Label &label) {
    platform::Rect f = label.frame();
    // Measured with the label's current text and font, so both must be set before the call; origin
    // and height stay.
    f.size.width = platform::measureText(label.text(), label.font()).width;
    label.setFrame(f);
}
