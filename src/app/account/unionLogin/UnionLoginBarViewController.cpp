#include "app/account/unionLogin/UnionLoginBarViewController.h"

PLATFORM_DEFINE_CLASS(UnionLoginBarViewController, platform::ViewController)

UnionLoginBarViewController::UnionLoginBarViewController()
    : platform::ViewController(std::optional<std::string>("UnionLoginBarViewController")) {}

std::shared_ptr<UnionLoginBarViewController> UnionLoginBarViewController::initWithNibName(const std::string &nibName) {
    auto bar = std::make_shared<UnionLoginBarViewController>();
    bar->setNibName(nibName);
    return bar;
}
