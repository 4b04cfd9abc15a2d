#include "app/account/MoreViewController.h"

#include "app/shell/AppDelegate.h"
#include "app/shell/NotBuiltPage.h"
#include "app/shell/NotAvailable.h"
#include "app/shell/UILayer.h"
#include "platform/ui/label.h"

PLATFORM_DEFINE_CLASS(MoreViewController, platform::ViewController)

using platform::Selector;
using platform::Value;

MoreViewController::MoreViewController() {
    static const bool once = [] {
        MoreViewController::staticClass().add<MoreViewController>("closeButtonClick:",
                                                                  &MoreViewController::closeButtonClick);
        return true;
    }();
    (void)once;
}

void MoreViewController::loadView() {
    shellNotAvailable("MoreViewController (the More page)");
    setView(makeNotBuiltSheet(std::string("更多"), std::string("The More page is not built yet."), shared_from_this(),
                              closeButton_));
}

void MoreViewController::closeButtonClick(const Value &) {
    closeNotBuiltSheet(*this);
}
