#include "app/account/HelpViewController.h"

#include "app/shell/AppDelegate.h"
#include "app/shell/UILayer.h"

PLATFORM_DEFINE_CLASS(HelpViewController, NotBuiltPageController)

HelpViewController::HelpViewController() {
    static const bool once = [] {
        staticClass().add("backButtonClicked:", &HelpViewController::backButtonClicked);
        return true;
    }();
    (void)once;
    setTitle("帮助");
    setNotice("The help page is not built yet.");
}

std::shared_ptr<HelpViewController> HelpViewController::initWithNibName(const std::string &) {
    return std::make_shared<HelpViewController>();
}

void HelpViewController::setFileName(const std::string &name) {
    fileName_ = name;
    setNotice("The help page (" + name + ") is not built yet.");
}

void HelpViewController::loadView() {
    NotBuiltPageController::loadView();
    auto back = platform::Button::buttonWithType(platform::ButtonType::RoundedRect);
    back->setTitle(std::string("返回"), platform::kControlStateNormal);
    back->setFrame({20, 20, 100, 40});
    back->addTarget(shared_from_this(), platform::Selector("backButtonClicked:"), platform::kControlEventTouchUpInside);
    view()->addSubview(back);
}

void HelpViewController::backButtonClicked(const platform::Value &) {
    const auto keep = shared_from_this();
    if (presentingViewController()) {
        presentingViewController()->dismissModalViewControllerAnimated(true);
        return;
    }
    if (auto d = AppDelegate::shared())
        if (auto ui = d->objUILayer()) ui->dismissModalFormSheetAnimated(true);
}
