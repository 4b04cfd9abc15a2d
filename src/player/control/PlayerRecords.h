// The player's own records: the play request, the play item, the query
// records of the non-online play types, the download and ad records, the
// favourite state and the response record that travels to the adapter.
// All are value types that own their texts and containers.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <vector>

// Addresses of a movie: one ordered map per part, from display level to the
// part's address at that level.
using PlayUrls = std::vector<std::map<int, std::string>>;

// Copies text into a fixed, zero-terminated field. A text that does not fit
// is cut to N - 1 bytes; the answer tells whether it fitted whole.
template <size_t N>
bool PlayerSetText(char (&field)[N], std::string_view text)
{
    const size_t n = text.size() < N - 1 ? text.size() : N - 1;
    std::memcpy(field, text.data(), n);
    std::memset(field + n, 0, N - n);
    return n == text.size();
}

// The play request the adapter builds from the screen's request. One flat
// record holds the fields of every play type's block; all start at zero.
struct _PlayerParams {
    int PlayType = 0;
    // 0 and 11: online movie
    uint32_t MovieId = 0;
    uint32_t EpisodeIndex = 0;
    uint32_t VipFlag = 0;
    uint32_t RequestOption = 0;
    char DetailUrl[1024] = {};
    char Title[1024] = {};
    char ShortIntro[1024] = {};
    char PosterPath[1024] = {};
    uint32_t DetailSessionId = 0;
    int AdsSpan = 0;
    // 1, 4, 10: task
    uint32_t TaskId = 0;
    // 2: local file
    char FilePath[1024] = {};
    char FileName[1024] = {};
    // 2, 3, 4, 6, 10: the content id of the media file
    char SubtitleKey[41] = {};
    // 3, 5, 6, 7, 9: source address
    char SourceUrl[1024] = {};
    // 6: cloud offline download
    char SourceUrlHigh[1024] = {};
    char SourceExtra[1024] = {};
};

// The item being played.
struct _PlayerMovieInfo {
    int PlayType = 0;
    int RequestedPlayType = 0;
    uint32_t MovieId = 0;
    uint32_t MovieType = 0;
    uint32_t PrivMovieId = 0;
    uint32_t PrivMovieIdPlayTimes = 0;
    uint32_t VipFlag = 0;
    uint32_t RequestOption = 1;
    uint32_t EpisodeCount = 0;
    uint32_t TotalEpisodeCount = 0;
    uint32_t DisplayType = 0;
    uint32_t EpisodeIndex = 0;
    uint32_t PartIndex = 0;
    uint32_t SkipHeader = 0;
    bool HasOnlineSubtitle = false;
    uint32_t TaskId = 0;
    uint32_t PrevTaskId = 0xFFFFFFFFu;
    uint32_t NextTaskId = 0xFFFFFFFFu;
    uint32_t OpenByTaskId = 0;
    uint32_t StartPosition = 0;
    uint32_t TrailerTime = 0;
    uint32_t PlayLength = 0;
    int16_t OnlineSubtitleOption = -1;
    int16_t SubtitleOption = -1;
    std::string FilePath;
    std::string FileName;
    std::string SubtitlePath;
    std::string SourceUrl;
    std::string SourceUrlHigh;
    std::string SourceExtra;
    std::string Title;
    std::string EpisodeTitle;
    std::string AdClickTjUrl;
    std::string AdClickOutTjUrl;
    std::string AdOtherTjUrl;
    std::string AdStartPv;
    std::string AdStartLink;
    std::string AdThirdClickMonitorUrl;
    std::string DetailUrl;
    std::string ShortIntro;
    std::string PosterPath;
    std::string PlayUrl;
    int NextEpisodeIsAdvance = 0;
    int CopyRight = 1;
    int CanBeDownloaded = 0;
    uint32_t AdLen = 0;
    uint32_t AdNumber = 0;
    uint32_t AdId = 0;
    uint32_t AdSdkProvider = 0;
    std::string AdPlayUrl;
    std::string AdUrl;
    std::string SubtitleKey;
    uint32_t DisplayLevel = 2;
    uint32_t RecordDisplayLevel = 0;
    uint32_t ConfigDisplayLevel = 0;
    uint32_t DetailSessionId = 0;
    ::PlayUrls PlayUrls;
};

// Query records of the play types the utilities answer alone.
struct GetFileLocalMovieInfoParams {
    std::string FilePath;
    std::string FileName;
    ::PlayUrls PlayUrls;
};

struct GetNimboMovieInfoParams {
    std::string SourceUrl;
    std::string SourceUrlHigh;
    ::PlayUrls PlayUrls;
};

struct GetLibRemoteMovieInfoParams {
    std::string SourceUrl;
    ::PlayUrls PlayUrls;
};

struct GetCarouselChartMovieInfoParams {
    std::string SourceUrl;
    ::PlayUrls PlayUrls;
};

struct GetNimboHelpMovieInfoParams {
    std::string SourceUrl;
    ::PlayUrls PlayUrls;
};

struct GetWebMovieInfoParams {
    std::string SourceUrl;
    ::PlayUrls PlayUrls;
};

// What the download screen needs to create a task for the playing movie.
struct DownloadParams {
    uint32_t DetailSessionId = 0;
    uint32_t MovieId = 0;
    uint32_t EpisodeIndex = 0;
    uint32_t DisplayLevel = 0;
    std::string PosterPath;
};

// The ad-related address of the current ad.
struct GetAdsRelatedParams {
    uint32_t AdNumber = 0;
    std::string AdUrl;
};

enum VodFavoriteEnum {
    VodFavoriteUnknown = 0,
    VodFavoriteNo = 1,
    VodFavoriteYes = 2,
};

// The answer the controller posts to its adapter: the engine handle current
// at the time (-1 when none), a result or value, and a data pointer (poster
// answers). It never leaves the process, so the pointer is full width.
struct PlayerResponse {
    int ElmHandle = -1;
    int Value = 0;
    void *Data = nullptr;
};
