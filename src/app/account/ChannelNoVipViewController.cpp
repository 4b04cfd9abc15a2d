#include "app/account/ChannelNoVipViewController.h"

PLATFORM_DEFINE_CLASS(ChannelNoVipViewController, platform::ViewController)

ChannelNoVipViewController::ChannelNoVipViewController()
    : platform::ViewController(std::optional<std::string>("ChannelNoVipViewController")) {}
