// Service addresses that depend on a title's movie type: its detail
// document on the catalogue data server and its posters on the data server
// or one of the two image servers. The servers are service-host settings
// (platform/foundation/service_hosts.h); the paths are the service's.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/foundation/value.h"

class LMURLKit {
public:
    // <data server>/ipad/<kind>/<id / 1000>/<id>.xml, the kind by movie type
    // ("detail" for 1 to 7 and types outside the table, "video_detail" for
    // 101 and 102, "music_detail" for 103); nothing for movie id 0.
    static std::optional<std::string> detailURLWithMovieID(uint32_t movieID, uint32_t movieType);
    // The same with the kind by video kind and charge: "long" gives
    // "vip_detail" when charge is above 0, else "detail"; "short"
    // "video_detail"; "music" "music_detail"; another text "detail".
    // Nothing for movie id 0 or a video kind that is not a non-empty text.
    static std::optional<std::string> detailURLWithMovieID(uint32_t movieID, const platform::Value &videoType,
                                                           int32_t charge);
    // The poster prefix of the movie type's family and the poster type, a
    // "/" and the suffix (none added when the suffix begins with "/");
    // nothing for a suffix that is not a non-empty text or without a prefix.
    static std::optional<std::string> posterURLWithSuffix(const platform::Value &suffix, uint32_t movieType,
                                                          int32_t posterType);
    static std::optional<std::string> posterPrefixForLongVideoByPosterType(int32_t posterType);
    static std::optional<std::string> posterPrefixForShortVideoByPosterType(int32_t posterType);
    static std::optional<std::string> posterPrefixForMusicByPosterType(int32_t posterType);
};
