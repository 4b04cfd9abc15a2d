#include "app/account/HistoryViewController.h"

#include "app/shell/NotAvailable.h"
#include "framework/CVCommonKits/CVCommonKits.h"

PLATFORM_DEFINE_CLASS(HistoryViewController, platform::ViewController)

HistoryViewController::HistoryViewController() : platform::ViewController(std::optional<std::string>("HistoryViewController")) {}

void HistoryViewController::show() {
    ++shown_;
    shellNotAvailable("The play history");
    CVCommonKits::MessageBox(std::string("The play history is not available yet."));
}
