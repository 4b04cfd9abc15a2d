/*
 * Builds in code a page whose single label says that registration is not available.
 */
#include "app/account/UserRegisterViewController.h"

#include "app/shell/NotAvailable.h"

PLATFORM_DEFINE_CLASS(UserRegisterViewController, platform::ViewController)

UserRegisterViewController::UserRegisterViewController() = default;

void UserRegisterViewController::loadView() {
    shellNotAvailable("Registration in a stacked page");
    auto v = std::make_shared<platform::View>(platform::Rect{0, 0, 794, 594});
    v->setBackgroundColor(platform::Color::white(0.96f));
    // Centred in 794 by 594: 20 + 754 leaves 20 on the right, and 267 + 60 leaves 267 below.
    notice_ = std::make_shared<platform::Label>(platform::Rect{20, 267, 754, 60});
    notice_->setText("Registration is not available.");
    notice_->setTextAlignment(platform::TextAlignment::Center);
    notice_->setFont(platform::Font::systemFont(22));
    notice_->setTextColor(platform::Color::white(0.3f));
    notice_->setBackgroundColor(platform::Color::clearColor());
    v->addSubview(notice_);
    setView(v);
}
