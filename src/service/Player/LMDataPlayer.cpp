/*
 * Supplies the two parts of a playback request, each made on first read, and tells the local play
 * types from the rest.
 */
#include "service/Player/LMDataPlayer.h"

PLATFORM_DEFINE_CLASS(LMDataPlayVodInfo, platform::Object)
PLATFORM_DEFINE_CLASS(LMDataPlayLocalInfo, platform::Object)
PLATFORM_DEFINE_CLASS(LMDataPlayer, platform::Object)

const std::shared_ptr<LMDataPlayVodInfo> &LMDataPlayer::playVodInfo() {
    // Kept in the member, so values set through one read are seen by the next.
    if (!playVodInfo_) playVodInfo_ = std::make_shared<LMDataPlayVodInfo>();
    return playVodInfo_;
}

const std::shared_ptr<LMDataPlayLocalInfo> &LMDataPlayer::playLocalInfo() {
    if (!playLocalInfo_) playLocalInfo_ = std::make_shared<LMDataPlayLocalInfo>();
    return playLocalInfo_;
}

bool LMDataPlayer::isPlayingForLocal() const {
    const uint32_t t = playType();
    return t == 1 || t == 2 || t == 4 || t == 10;
}
