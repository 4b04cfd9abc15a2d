// The player screen's volume: one value from 0 to 1, applied to the
// player's own output before system 7 and to the device volume from 7 on;
// the plus, minus and mute buttons, the two sliders, the percentage, the
// mute mark and the mute buttons' pictures; and the hardware keys' changes.
#include "player/screen/LumoPlayerViewController.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>

#include "platform/media/audio_session.h"
#include "platform/media/os_services.h"
#include "player/panels/LumoBundleImage.h"

using platform::Value;

namespace {

double playerVolumeSystemVersion() { return std::atof(platform::Device::current().systemVersion().c_str()); }

// Volume steps and slider values are kept to two decimals: 0.1 added in
// double precision and stored as a float drifts (two steps down from 1.0
// read 79%, five from 0.5 left 1.6e-8, neither 0 nor a mark).
float playerVolumeRounded(double v) {
    // The clamp comes after the rounding, so callers may pass a sum out of range: 1.2 gives 1 and
    // -0.05 gives 0.
    return static_cast<float>(std::clamp(std::round(v * 100.0) / 100.0, 0.0, 1.0));
}

} // namespace

void LumoPlayerViewController::skinVolumeSlider() {
    if (!lumoVolumeSlider) return;
    // The range is set before the value, so the value is placed on the 0 to 1 scale and not on an
    // earlier one.
    lumoVolumeSlider->setMinimumValue(0);
    lumoVolumeSlider->setMaximumValue(1.0f);
    lumoVolumeSlider->setValue(_currentVolume);
}

void LumoPlayerViewController::doSetVolume() {
    if (playerVolumeSystemVersion() < 7.0)
        call("setPlayerVolume:", Value(static_cast<double>(_currentVolume)));
    else if (auto music = platform::MusicPlayerController::applicationMusicPlayer())
        music->setVolume(_currentVolume);
}

void LumoPlayerViewController::updateMuteButton() {
    // 0.6 and above picks picture 2; a rounded 60% is the same float as 0.6f, so it counts as
    // loud, and 59% does not.
    const int step = _currentVolume <= 0 ? 0 : (_currentVolume < 0.6f ? 1 : 2);
    char normal[40], hover[40];
    std::snprintf(normal, sizeof normal, "volume_wnd_btn_%d_normal", step);
    std::snprintf(hover, sizeof hover, "volume_wnd_btn_%d_hover", step);
    // Skins are drawn at half their pixel size.
    const auto halfSize = [](const platform::ImagePtr &image) {
        return image && image->surface() ? platform::Image::withSurface(image->surface(), 2) : image;
    };
    const auto normalPicture = halfSize(lumoBundleImage(normal)), hoverPicture = halfSize(lumoBundleImage(hover));
    for (const auto &button : {muteVolumeButton, muteVolumeButtonH}) {
        if (!button) continue;
        button->setImage(normalPicture, platform::kControlStateNormal);
        button->setImage(hoverPicture, platform::kControlStateHighlighted);
    }
    if (percentVolumeLabel) {
        char text[16];
        // The cast cuts off the fraction: a device volume of 0.5625 from volumeChanged reads 56%.
        std::snprintf(text, sizeof text, "%d%%", static_cast<int>(_currentVolume * 100));
        percentVolumeLabel->setText(std::string(text));
    }
    // mute reads this mark to decide its direction, and updateStateButton builds the toolbar from
    // it, so this method must run before either of them looks.
    if (muteImageView) muteImageView->setHidden(_currentVolume != 0);
}

namespace {

// The common end of plus, minus and mute.
void playerVolumeCommonUpdate(LumoPlayerViewController &s, bool alwaysState, const char *clickId,
                              const std::function<void(const char *)> &report) {
    s.doSetVolume();
    if (s.lumoVolumeSlider) s.lumoVolumeSlider->setValue(s.currentVolume());
    // This slider counts whole hundredths, 0 to 100, where the other runs from 0 to 1.
    if (s.lumoVolumeSliderH) s.lumoVolumeSliderH->setValue(static_cast<int64_t>(s.currentVolume() * 100));
    s.updateMuteButton();
    // At 0 the mute mark has to enter the toolbar; mute passes alwaysState because it may also
    // have just left 0, and then the mark must go.
    if (alwaysState || s.currentVolume() == 0) s.updateStateButton();
    report(clickId);
}

} // namespace

void LumoPlayerViewController::increaseVolume(const Value &) {
    _currentVolume = playerVolumeRounded(std::min(static_cast<double>(_currentVolume) + 0.1, 1.0));
    playerVolumeCommonUpdate(*this, false, "increase_volume_button", [this](const char *id) { reportControlClick(id); });
}

void LumoPlayerViewController::decreaseVolume(const Value &) {
    _currentVolume = playerVolumeRounded(std::max(static_cast<double>(_currentVolume) - 0.1, 0.0));
    playerVolumeCommonUpdate(*this, false, "decrease_volume_button", [this](const char *id) { reportControlClick(id); });
}

void LumoPlayerViewController::mute(const Value &) {
    // The mark decides if the layout has one, otherwise the volume itself. The volume is saved
    // before it is zeroed, so 0.7 goes to 0 and the next press brings 0.7 back.
    if (muteImageView ? !muteImageView->isHidden() : _currentVolume == 0) {
        _currentVolume = _previousVolume;
    } else {
        _previousVolume = _currentVolume;
        _currentVolume = 0;
    }
    playerVolumeCommonUpdate(*this, true, "mute_volume_button", [this](const char *id) { reportControlClick(id); });
}

void LumoPlayerViewController::sliderVolumeChanged(const Value &) {
    if (!lumoVolumeSlider) return;
    const float rounded = playerVolumeRounded(lumoVolumeSlider->value());
    _currentVolume = rounded;
    doSetVolume();
    updateMuteButton();
    // Written back so that the knob rests on the value that was applied: dragging to 0.4567 leaves
    // it at 0.46.
    lumoVolumeSlider->setValue(rounded);
    if (_currentVolume == 0) updateStateButton();
}

void LumoPlayerViewController::doChangeVolume(float step) {
    // The step is subtracted, so a positive one lowers the volume: 0.5 with 0.05 gives 0.45, with
    // -0.05 it gives 0.55.
    _currentVolume = playerVolumeRounded(static_cast<double>(_currentVolume) - step);
    doSetVolume();
    updateMuteButton();
    if (lumoVolumeSliderH) lumoVolumeSliderH->setValue(static_cast<int64_t>(_currentVolume * 100));
    if (_currentVolume == 0) updateStateButton();
}

void LumoPlayerViewController::volumeChanged(const Value &info) {
    const Value volume = info[platform::kAudioVolumeNotificationParameter];
    _currentVolume = std::clamp(static_cast<float>(volume.doubleValue()), 0.0f, 1.0f);
    // The device has already changed its volume, so doSetVolume is not called. After a route
    // change the new value is kept, but the sliders, the label and the marks stay as they were
    // until the next update.
    if (info[platform::kAudioVolumeChangeReasonNotificationParameter].stringValue() == "RouteChange") return;
    updateMuteButton();
    if (lumoVolumeSlider) lumoVolumeSlider->setValue(_currentVolume);
    if (lumoVolumeSliderH) lumoVolumeSliderH->setValue(static_cast<int64_t>(_currentVolume * 100));
}

void LumoPlayerViewController::initSystemVolume() {
    platform::AudioSessionInitialize();
    platform::AudioSessionSetActive(true);
}

void LumoPlayerViewController::unitSystemVolume() { platform::AudioSessionSetActive(false); }

void LumoPlayerViewController::horizontalVolumeSliderChanged(const Value &value) {
    // 45 on this slider gives 0.45; the slider is not written back, since its whole steps are
    // already hundredths.
    _currentVolume = playerVolumeRounded(static_cast<double>(value.intValue()) / 100.0);
    doSetVolume();
    updateMuteButton();
    if (_currentVolume == 0) updateStateButton();
}
