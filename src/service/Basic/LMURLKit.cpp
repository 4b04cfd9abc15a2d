/*
 * Builds addresses by joining a configured server base with a path chosen by movie type, video
 * kind or poster type. Detail addresses share one path builder; poster addresses first pick a
 * prefix from the family of the movie type and then append the suffix. Input that selects no path
 * gives an empty optional, which the poster builder passes on. The prefixes of poster type 0 also
 * depend on the screen scale at the time of the call.
 */
#include "service/Basic/LMURLKit.h"

#include "platform/foundation/service_hosts.h"
#include "service/Basic/NSString+Utilities.h"
#include "service/Basic/UIDevice+Utilities.h"

using platform::ServiceHostKind;
using platform::serviceBaseAddress;

namespace {

std::string detailAddress(const char *kind, uint32_t movieID) {
    // Integer division groups ids by thousands: 12345 gives /12/12345.xml, and ids below 1000 go
    // under /0/.
    return serviceBaseAddress(ServiceHostKind::DataServer) + "/ipad/" + kind + "/" + std::to_string(movieID / 1000) +
           "/" + std::to_string(movieID) + ".xml";
}

// Always holds a value; the optional type just lets the switch cases below return it directly.
std::optional<std::string> prefix(ServiceHostKind server, const char *path) {
    return serviceBaseAddress(server) + path;
}

} // namespace

std::optional<std::string> LMURLKit::detailURLWithMovieID(uint32_t movieID, uint32_t movieType) {
    if (movieID == 0) return std::nullopt;
    const char *kind = "detail";
    if (movieType == 101 || movieType == 102) kind = "video_detail";
    else if (movieType == 103) kind = "music_detail";
    return detailAddress(kind, movieID);
}

std::optional<std::string> LMURLKit::detailURLWithMovieID(uint32_t movieID, const platform::Value &videoType,
                                                          int32_t charge) {
    // The check must come before stringValue is read; it also refuses an empty text, which would
    // otherwise fall through to "detail".
    if (movieID == 0 || !isStringWithObject(videoType)) return std::nullopt;
    const std::string &type = videoType.stringValue();
    const char *kind = "detail";
    // Charge counts for "long" alone: "long" with charge 1 gives vip_detail, with 0 or a negative
    // charge detail, and "short" with charge 1 is still video_detail.
    if (type == "long") kind = charge > 0 ? "vip_detail" : "detail";
    else if (type == "short") kind = "video_detail";
    else if (type == "music") kind = "music_detail";
    return detailAddress(kind, movieID);
}

std::optional<std::string> LMURLKit::posterPrefixForLongVideoByPosterType(int32_t posterType) {
    switch (posterType) {
    // Only type 0 has a separate path for a scale of exactly 2.0; types 1 and 2 use one path on
    // every screen. Type 2 exists for long videos only.
    case 0: return prefix(ServiceHostKind::LongVideoImageServer, isRetina() ? "/gallery" : "/120x168");
    case 1: return prefix(ServiceHostKind::DataServer, "/mobile/detail");
    case 2: return prefix(ServiceHostKind::LongVideoImageServer, "/115x70");
    default: return std::nullopt;
    }
}

std::optional<std::string> LMURLKit::posterPrefixForShortVideoByPosterType(int32_t posterType) {
    switch (posterType) {
    case 0: return prefix(ServiceHostKind::ShortVideoImageServer, isRetina() ? "/video/250x188" : "/video/125x94");
    case 1: return prefix(ServiceHostKind::DataServer, "/mobile/video_detail");
    default: return std::nullopt;
    }
}

std::optional<std::string> LMURLKit::posterPrefixForMusicByPosterType(int32_t posterType) {
    switch (posterType) {
    case 0: return prefix(ServiceHostKind::ShortVideoImageServer, isRetina() ? "/music/250x188" : "/music/125x94");
    case 1: return prefix(ServiceHostKind::DataServer, "/mobile/music_detail");
    default: return std::nullopt;
    }
}

std::optional<std::string> LMURLKit::posterURLWithSuffix(const platform::Value &suffix, uint32_t movieType,
                                                         int32_t posterType) {
    if (!isStringWithObject(suffix)) return std::nullopt;
    std::optional<std::string> head;
    // Movie types outside 1 to 7 and 101 to 103 leave the head empty, as does a poster type
    // unknown to the chosen family; both end in the return below.
    if (movieType == 103) head = posterPrefixForMusicByPosterType(posterType);
    else if (movieType == 101 || movieType == 102) head = posterPrefixForShortVideoByPosterType(posterType);
    else if (movieType >= 1 && movieType <= 7) head = posterPrefixForLongVideoByPosterType(posterType);
    if (!head) return std::nullopt;
    const std::string &s = suffix.stringValue();
    // The suffix was checked as non-empty, so s[0] exists. For movie type 101, poster type 1 and
    // suffix "a/b.jpg" the path becomes /mobile/video_detail/a/b.jpg.
    return *head + (s[0] == '/' ? "" : "/") + s;
}
