#include "app/account/setting/UserSettingController.h"

#include "app/shell/NotAvailable.h"

PLATFORM_DEFINE_CLASS(UserSettingController, platform::ViewController)

UserSettingController::UserSettingController() = default;

std::shared_ptr<UserSettingController> UserSettingController::create() {
    shellNotAvailable("The play-settings page");
    return std::make_shared<UserSettingController>();
}

void UserSettingController::loadView() {
    auto page = std::make_shared<platform::View>(platform::Rect{0, 0, 700, 600});
    page->setBackgroundColor(platform::Color::hex(0xf4f5f7));
    notice_ = std::make_shared<platform::Label>(platform::Rect{0, 270, 700, 40});
    notice_->setText(kNotice);
    notice_->setTextAlignment(platform::TextAlignment::Center);
    notice_->setTextColor(platform::Color::hex(0x8a8f98));
    notice_->setBackgroundColor(platform::Color::clearColor());
    page->addSubview(notice_);
    setView(page);
}
