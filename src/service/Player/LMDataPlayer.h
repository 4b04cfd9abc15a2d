// One playback request, handed from a screen to the player and read back by
// the play-record adapters and the play report (LMDataPlayer), with its
// online title (LMDataPlayVodInfo) or local file (LMDataPlayLocalInfo).
// Plain value holders: texts are copied, the two parts held by reference.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/foundation/object.h"
#include "service/Base/LMProperty.h"

class LMDataPlayVodInfo : public platform::Object {
    PLATFORM_DECLARE_CLASS(LMDataPlayVodInfo)
    LM_PROPERTY(uint32_t, movieID, setMovieID, 0)
    LM_TEXT_PROPERTY(title, setTitle)
    LM_PROPERTY(uint32_t, movieType, setMovieType, 0)
    LM_PROPERTY(uint32_t, episodeID, setEpisodeID, 0)
    LM_PROPERTY(uint32_t, episodeIndex, setEpisodeIndex, 0)
    LM_TEXT_PROPERTY(episodeTitle, setEpisodeTitle)
    LM_PROPERTY(uint32_t, partIndex, setPartIndex, 0)
    LM_TEXT_PROPERTY(detailURL, setDetailURL)
    LM_TEXT_PROPERTY(playURL, setPlayURL)
    LM_PROPERTY(uint32_t, playLength, setPlayLength, 0)
    LM_TEXT_PROPERTY(breif, setBreif)
    LM_TEXT_PROPERTY(postURL, setPostURL)
    LM_PROPERTY(bool, isVIP, setVIP, false)
    LM_PROPERTY(bool, hasCopyrightInALL, setCopyrightInALL, true)
    LM_PROPERTY(bool, hasCopyrightInWireless, setCopyrightInWireless, true)
};

class LMDataPlayLocalInfo : public platform::Object {
    PLATFORM_DECLARE_CLASS(LMDataPlayLocalInfo)
    LM_PROPERTY(uint32_t, taskID, setTaskID, 0)
    LM_TEXT_PROPERTY(title, setTitle)
    LM_TEXT_PROPERTY(localPath, setLocalPath)
    LM_TEXT_PROPERTY(cid, setCid)
    LM_PROPERTY(uint32_t, playLength, setPlayLength, 0)
    LM_TEXT_PROPERTY(subtitlePath, setSubtitlePath)
    LM_PROPERTY(int32_t, subtitleOption, setSubtitleOption, 0)
    LM_PROPERTY(int32_t, onlineSubtitleOption, setOnlineSubtitleOption, 0)
};

class LMDataPlayer : public platform::Object {
    PLATFORM_DECLARE_CLASS(LMDataPlayer)
public:
    // The two parts are made empty on first read, so they are never null;
    // setting null and reading again gives a fresh empty part.
    const std::shared_ptr<LMDataPlayVodInfo> &playVodInfo();
    void setPlayVodInfo(std::shared_ptr<LMDataPlayVodInfo> info) { playVodInfo_ = std::move(info); }
    const std::shared_ptr<LMDataPlayLocalInfo> &playLocalInfo();
    void setPlayLocalInfo(std::shared_ptr<LMDataPlayLocalInfo> info) { playLocalInfo_ = std::move(info); }

    // Play types 1, 2, 4 and 10: a downloaded title, a local file, a
    // download task, a web-local title.
    bool isPlayingForLocal() const;

    LM_PROPERTY(uint32_t, playType, setPlayType, 0)
    LM_PROPERTY(bool, lazyLoaded, setLazyLoaded, false)
    LM_PROPERTY(bool, fullScreenInitialized, setFullScreenInitialized, true)
    LM_PROPERTY(bool, smallWindowEnabled, setSmallWindowEnabled, false)
    LM_PROPERTY(bool, playHistoryEnabled, setPlayHistoryEnabled, false)
    LM_PROPERTY(int32_t, currentDefinition, setCurrentDefinition, 0)
    LM_PROPERTY(uint32_t, sessionID, setSessionID, 0)

private:
    std::shared_ptr<LMDataPlayVodInfo> playVodInfo_;
    std::shared_ptr<LMDataPlayLocalInfo> playLocalInfo_;
};
