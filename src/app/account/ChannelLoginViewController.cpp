#include "app/account/ChannelLoginViewController.h"

PLATFORM_DEFINE_CLASS(ChannelLoginViewController, platform::ViewController)

ChannelLoginViewController::ChannelLoginViewController()
    : platform::ViewController(std::optional<std::string>("ChannelLoginViewController")) {}
