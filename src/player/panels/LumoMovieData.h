// What the player's side panel lists: one title (LumoMovieData: a related
// title, or a title handed to the player to play) and one episode of the
// playing title (LumoEpisodeData). Plain value objects: properties only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/foundation/object.h"
#include "platform/gfx/image.h"

// Strings a title may lack are optional: nullopt stands for nil.
class LumoMovieData : public platform::Object {
    PLATFORM_DECLARE_CLASS(LumoMovieData)
public:
    // name, breif, longBreif and thumbnailPath start as the empty text;
    // every other string is nil, numbers 0, flags NO.
    LumoMovieData();

    int32_t movieId = 0;
    int32_t movieType = 0;
    std::optional<std::string> name, breif, longBreif, date, director, actors, pid;
    int32_t action = 0;
    // actionUrl reads detailUrl while its own value is nil or empty.
    std::optional<std::string> actionUrl() const;
    void setActionUrl(std::optional<std::string> url) { actionUrl_ = std::move(url); }
    const std::optional<std::string> &storedActionUrl() const { return actionUrl_; }
    std::optional<std::string> detailUrl, versionTag;
    float score = 0;
    int32_t payType = 0;
    bool reqThumbnail = false;
    std::optional<std::string> thumbnailPath;
    platform::ImagePtr thumbnailImage;
    bool isAds = false;
    std::optional<std::string> adsReportUrl, adsOtherReportUrl, adsOtherClickReportUrl, adsEndPvUrl, adsEndLinkUrl;
    int32_t adsHoldSeconds = 0;
    int32_t soukan = 0;
    bool seen = false;
    int32_t autoplay = 0;
    std::optional<std::string> thumbnailURL;
    int32_t sessionId = 0;
    int32_t episodeIndex = 0;

private:
    std::optional<std::string> actionUrl_;
};

class LumoEpisodeData : public platform::Object {
    PLATFORM_DECLARE_CLASS(LumoEpisodeData)
public:
    int32_t movieId = 0;
    uint32_t localTaskId = 0;
    int32_t episodeIndex = 0;
    std::optional<std::string> title, breif;
    bool reqThumbnail = false;
    std::optional<std::string> thumbnailPath;
    uint64_t fileSize = 0;
    bool downloaded = false;
    bool seen = false;
};
