#include "app/shell/CVSegmentMoreViewController.h"

#include "app/shell/NotAvailable.h"

PLATFORM_DEFINE_CLASS(CVSegmentMoreViewController, platform::ViewController)

CVSegmentMoreViewController::CVSegmentMoreViewController() = default;

void CVSegmentMoreViewController::loadView() {
    shellNotAvailable("CVSegmentMoreViewController (the More lists)");
    setView(std::make_shared<platform::View>(platform::Rect{0, 0, 100, 132}));
}
