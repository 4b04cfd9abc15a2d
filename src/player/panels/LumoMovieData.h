// The two items of the player's side panel: a title (a related title, or one
// handed to the player to be played) and an episode of the playing title.
// Plain values; the panel builds them from player control's arrays and the
// lists read them to draw their rows. Texts that may be absent are optional
// (nil); main thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/object.h"
#include "platform/gfx/image.h"

class LumoMovieData : public platform::Object {
    PLATFORM_DECLARE_CLASS(LumoMovieData)
public:
    using Text = std::optional<std::string>;

    int32_t movieId = 0;
    int32_t movieType = 0;
    // These four start as empty texts, the others as nil.
    Text name = std::string(), breif = std::string(), longBreif = std::string();
    Text date, director, actors, pid;
    int32_t action = 0;
    Text detailUrl;
    Text versionTag;
    float score = 0;
    int32_t payType = 0;
    // A poster was asked for and not yet answered.
    bool reqThumbnail = false;
    Text thumbnailPath = std::string();
    // The decoded poster, dropped under memory pressure.
    std::shared_ptr<platform::Image> thumbnailImage;
    bool isAds = false;
    Text adsReportUrl, adsOtherReportUrl, adsOtherClickReportUrl, adsEndPvUrl, adsEndLinkUrl;
    int32_t adsHoldSeconds = 0;
    int32_t soukan = 0;
    bool seen = false;
    int32_t autoplay = 0;
    Text thumbnailURL;
    int32_t sessionId = 0;
    int32_t episodeIndex = 0;

    // The address opened for the item: the detail address when no action
    // address was stored (nil or empty), else the stored one.
    Text actionUrl() const;
    void setActionUrl(Text url) { actionUrl_ = std::move(url); }

private:
    Text actionUrl_;
};

class LumoEpisodeData : public platform::Object {
    PLATFORM_DECLARE_CLASS(LumoEpisodeData)
public:
    using Text = std::optional<std::string>;

    int32_t movieId = 0;
    uint32_t localTaskId = 0;
    int32_t episodeIndex = 0;
    Text title;
    Text breif;
    bool reqThumbnail = false;
    Text thumbnailPath;
    uint64_t fileSize = 0;
    bool downloaded = false;
    bool seen = false;
};
