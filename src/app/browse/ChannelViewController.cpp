#include "app/browse/ChannelViewController.h"

PLATFORM_DEFINE_CLASS(ChannelViewController, NotBuiltPageController)

ChannelViewController::ChannelViewController() { setNotice("The channel pages are not built yet."); }

void ChannelViewController::initWithChannelIndex(int32_t index, const std::string &title) {
    index_ = index;
    setTitle(title);
}
