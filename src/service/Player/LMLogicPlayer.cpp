/*
 * Answers questions about the online title of the held request and opens its web page; without a
 * request the answers are null and false, and no page is opened.
 */
#include "service/Player/LMLogicPlayer.h"

#include "platform/foundation/service_hosts.h"
#include "platform/foundation/url_opener.h"

PLATFORM_DEFINE_CLASS(LMLogicPlayer, platform::Object)

std::shared_ptr<LMDataPlayVodInfo> LMLogicPlayer::playVodInfo() const {
    return isNotNullForPlayerVodInfo() ? playerData_->playVodInfo() : nullptr;
}

bool LMLogicPlayer::hasPlayVodCopyrightInWireless() const {
    return isNotNullForPlayerVodInfo() && playerData_->playVodInfo()->hasCopyrightInWireless();
}

void LMLogicPlayer::playInBrowser() const {
    if (!isNotNullForPlayerVodInfo()) return;
    const auto &info = playerData_->playVodInfo();
    // The integer division groups titles by thousands: movie 123456 with episode 7 gives the path
    // /a/123/123456/7.shtml.
    const std::string url = platform::serviceBaseAddress(platform::ServiceHostKind::MobileWebSite) + "/a/" +
                            std::to_string(info->movieID() / 1000) + "/" + std::to_string(info->movieID()) + "/" +
                            std::to_string(info->episodeID()) + ".shtml?d=ipad";
    platform::openURL(url);
}
