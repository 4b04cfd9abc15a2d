/*
 * Sets a title's starting texts and chooses which link it reports as its action.
 */
#include "player/panels/LumoMovieData.h"

PLATFORM_DEFINE_CLASS(LumoMovieData, platform::Object)
PLATFORM_DEFINE_CLASS(LumoEpisodeData, platform::Object)

LumoMovieData::LumoMovieData()
    : name(std::string()), breif(std::string()), longBreif(std::string()), thumbnailPath(std::string()) {}

std::optional<std::string> LumoMovieData::actionUrl() const {
    // With both links missing the result is nullopt.
    if (!actionUrl_ || actionUrl_->empty()) return detailUrl;
    return actionUrl_;
}
