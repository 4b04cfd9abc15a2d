// A channel's page, until the browse screens are built: a page titled with
// the channel's title, saying it is not built yet; it keeps its channel
// index and short title.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/shell/NotBuiltPage.h"

class ChannelViewController : public NotBuiltPageController {
    PLATFORM_DECLARE_CLASS(ChannelViewController)
public:
    ChannelViewController();
    virtual void initWithChannelIndex(int32_t index, const std::string &title);
    int32_t channelIndex() const { return index_; }
    // The channel's value; none for a channel of the built-in list.
    const std::optional<std::string> &shortTitle() const { return shortTitle_; }
    void setShortTitle(const std::optional<std::string> &s) { shortTitle_ = s; }

private:
    int32_t index_ = -1;
    std::optional<std::string> shortTitle_;
};
