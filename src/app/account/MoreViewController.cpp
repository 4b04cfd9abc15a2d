/*
 * Builds a plain sheet of 540 by 620 points in code, with a heading, a notice and a Close button.
 * loadView sends the button's touch-up to closeButtonClick by selector name, which relies on the
 * constructor having entered that method in the class first.
 */
#include "app/account/MoreViewController.h"

#include "app/shell/AppDelegate.h"
#include "app/shell/NotAvailable.h"
#include "app/shell/UILayer.h"
#include "platform/ui/label.h"

PLATFORM_DEFINE_CLASS(MoreViewController, platform::ViewController)

using platform::Selector;
using platform::Value;

MoreViewController::MoreViewController() {
    // Runs at the first construction only, so later pages do not enter the method again. The name
    // must match the selector loadView gives the button.
    static const bool once = [] {
        MoreViewController::staticClass().add<MoreViewController>("closeButtonClick:",
                                                                  &MoreViewController::closeButtonClick);
        return true;
    }();
    (void)once;
}

void MoreViewController::loadView() {
    shellNotAvailable("MoreViewController (the More page)");
    const platform::Rect frame{0, 0, 540, 620};
    auto page = std::make_shared<platform::View>(frame);
    page->setBackgroundColor(platform::Color::whiteColor());
    auto heading = std::make_shared<platform::Label>();
    heading->setText(std::string("更多"));
    heading->setFont(platform::Font::boldSystemFont(20));
    heading->setTextAlignment(platform::TextAlignment::Center);
    heading->setFrame({20, 200, frame.width() - 40, 30});
    page->addSubview(heading);
    auto notice = std::make_shared<platform::Label>();
    notice->setText(std::string("The More page is not built yet."));
    notice->setFont(platform::Font::systemFont(18));
    notice->setTextAlignment(platform::TextAlignment::Center);
    notice->setFrame({20, 250, frame.width() - 40, 30});
    page->addSubview(notice);
    closeButton_ = platform::Button::buttonWithType(platform::ButtonType::RoundedRect);
    closeButton_->setTitle(std::string("Close"), platform::kControlStateNormal);
    // Centred: x is 540 / 2 - 60 = 210, and 210 + 120 leaves another 210 on the right.
    closeButton_->setFrame({frame.width() / 2 - 60, 320, 120, 44});
    // shared_from_this needs a page already owned by a shared pointer, so the view must not be
    // loaded from the constructor.
    closeButton_->addTarget(shared_from_this(), Selector("closeButtonClick:"), platform::kControlEventTouchUpInside);
    page->addSubview(closeButton_);
    setView(page);
}

void MoreViewController::closeButtonClick(const Value &) {
    auto delegate = AppDelegate::shared();
    // Without a delegate or a UI layer the page dismisses itself.
    if (delegate && delegate->objUILayer()) delegate->objUILayer()->dismissModalFormSheetAnimated(true);
    else dismissModalViewControllerAnimated(true);
}
