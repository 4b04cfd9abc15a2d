/*
 * Chooses a controller's layout file from its runtime class name and passes appearance and
 * error-view calls on to overridable hooks. The logging hooks run after the platform's own
 * appearance handling.
 */
#include "service/Base/LMBaseViewController.h"

#include "platform/foundation/environment.h"
#include "service/Basic/LMDebug.h"

PLATFORM_DEFINE_CLASS(LMBaseViewController, platform::ViewController)

std::string LMBaseViewController::nibNameForClassName(const std::string &className) {
    if (platform::Device::current().userInterfaceIdiom() != platform::UserInterfaceIdiom::Pad) return className;
    if (className.find("HDViewController") != std::string::npos) return className;
    static const size_t suffix = std::string("ViewController").size();
    // The suffix is cut by length alone, so names should end in "ViewController":
    // "FooViewController" has 17 characters, loses 14 and leaves "Foo". The size check keeps the
    // subtraction from wrapping for shorter names, which get an empty stem.
    const std::string stem = className.size() >= suffix ? className.substr(0, className.size() - suffix) : std::string();
    return stem + "HDViewController";
}

void LMBaseViewController::initFromNibFile() {
    LM_DEBUG_LINE();
    setNibName(nibNameForClassName(objClass().name()));
}

void LMBaseViewController::viewDidLoad() { platform::ViewController::viewDidLoad(); }

void LMBaseViewController::viewWillAppear(bool animated) {
    platform::ViewController::viewWillAppear(animated);
    beginLogPageView();
}

void LMBaseViewController::viewWillDisappear(bool animated) {
    platform::ViewController::viewWillDisappear(animated);
    endLogPageView();
}

// Both short forms end in the three-argument hook with reload true, so overriding that one hook
// serves them all.
void LMBaseViewController::showErrorView() { showErrorViewWithText(std::nullopt, nullptr); }

void LMBaseViewController::showErrorViewWithText(const LMString &text, const platform::ImagePtr &image) {
    showErrorViewWithText_image_reload(text, image, true);
}

void LMBaseViewController::showErrorViewWithText_image_reload(const LMString &, const platform::ImagePtr &, bool) {}

void LMBaseViewController::hideErrorView() {
    // A repeated call, or one with no error view shown, does nothing.
    if (!errorView_) return;
    errorView_->removeFromSuperview();
    errorView_.reset();
}
