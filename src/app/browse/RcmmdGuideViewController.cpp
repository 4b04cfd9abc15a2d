/*
 * Takes the guide overlay off its parent view when the background is tapped, through an action
 * registered once for the class.
 */
#include "app/browse/RcmmdGuideViewController.h"

PLATFORM_DEFINE_CLASS(RcmmdGuideViewController, platform::ViewController)

RcmmdGuideViewController::RcmmdGuideViewController() {
    static const bool once = [] {
        staticClass().add("backgroundClicked:", &RcmmdGuideViewController::backgroundClicked);
        return true;
    }();
    (void)once;
}

void RcmmdGuideViewController::backgroundClicked(const platform::Value &) {
    // Checked first because view() would load a view only to remove it.
    if (isViewLoaded()) view()->removeFromSuperview();
}
