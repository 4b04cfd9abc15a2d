#include "platform/media/volume_view.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace platform {

PLATFORM_DEFINE_CLASS_NAMED(VolumeView, "MPVolumeView", View)

namespace {
bool g_routesAvailable = false;
std::vector<std::weak_ptr<Button>> g_routeButtons; // main thread only
} // namespace

VolumeView::VolumeView() : VolumeView(Rect{}) {}

VolumeView::VolumeView(const Rect &frame) : View(frame) { build(); }

void VolumeView::build() {
    routeButton_ = std::make_shared<Button>(Rect{bounds().width() - 30, 0, 30, 30});
    routeButton_->setAlpha(g_routesAvailable ? 1 : 0);
    g_routeButtons.erase(std::remove_if(g_routeButtons.begin(), g_routeButtons.end(),
                                        [](const std::weak_ptr<Button> &b) { return b.expired(); }),
                         g_routeButtons.end());
    g_routeButtons.push_back(routeButton_);
}

void VolumeView::ensureButton() {
    if (routeButton_->superview() || weak_from_this().expired()) return;
    addSubview(routeButton_);
}

const std::shared_ptr<Button> &VolumeView::routeButton() {
    ensureButton();
    return routeButton_;
}

void VolumeView::didMoveToWindow() {
    View::didMoveToWindow();
    ensureButton();
}

void VolumeView::setShowsVolumeSlider(bool s) {
    showsSlider_ = s;
    ensureButton();
}

void VolumeView::setShowsRouteButton(bool s) {
    ensureButton();
    routeButton_->setHidden(!s);
}

void VolumeView::setRoutesAvailable(bool available) {
    g_routesAvailable = available;
    for (const auto &weak : g_routeButtons)
        if (auto b = weak.lock()) b->setAlpha(available ? 1 : 0);
}

bool VolumeView::routesAvailable() { return g_routesAvailable; }

} // namespace platform
