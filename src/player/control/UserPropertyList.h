// The player's settings and its media-information cache in small XML
// property-list files of the caches folder. Every write reads the whole
// file, changes its dictionary and replaces the file atomically; a missing
// or damaged file reads as an empty dictionary.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/date.h"
#include "platform/foundation/value.h"

// What saveMediaFileInfo stores of a media file.
struct MediaFileDescription {
    std::string CompleteName;
    std::string Format;
    int64_t FileSize = 0;
    int64_t Duration = 0;
    int OverallBitRate = 0;
    bool IncludeSubtitle = false;
    int VideoStreamCount = 0;
    int AudioStreamCount = 0;
    std::string VideoCodec;
    int VideoBitRate = 0;
    int Width = 0;
    int Height = 0;
    std::string AudioCodec;
    int AudioBitRate = 0;
};

class UserPropertyList {
public:
    static constexpr const char *kSettingFile = "iLumoSetting.xml";
    static constexpr const char *kMediaInfoFile = "media_info.xml";

    static bool setIntValue(int value, const std::string &key, const std::string &file);
    // -1 when the key (or the file) is absent.
    static int getIntValue(const std::string &key, const std::string &file);
    static bool setStrValue(const std::string &value, const std::string &key, const std::string &file);
    static std::optional<std::string> getStrValue(const std::string &key, const std::string &file);

    static bool setURLHistoryItem(const std::string &url, platform::Date date, const std::string &movieName,
                                  const std::string &file);
    static platform::Value getURLHistoryInfo(const std::string &url, const std::string &file);
    static std::vector<std::string> getAllURLs(const std::string &file);
    static bool removeURLHistoryItem(const std::string &url, const std::string &file);
    // Clears the whole file: every key goes, not only address entries.
    static bool removeAllURLHistory(const std::string &file);
    static platform::Dictionary getDic(const std::string &file);

    static void saveMediaFileInfo(const std::string &path, const MediaFileDescription &info);
    // The media-information file, read again only when the copy in memory is
    // 60 seconds old or more on the main run loop's clock.
    static platform::Dictionary getMediaInfosTotalDic();
    static platform::Value getFullMediaInfo(const std::string &path);
    static int64_t getMediaInfoDuration(const std::string &path);
    static bool getMediaInfoIsAudioFile(const std::string &path);
    static bool getMediaInfoIncludeSubtitle(const std::string &path);
    static std::optional<std::string> getMediaInfoResolution(const std::string &path);
    static std::optional<std::string> getMediaInfoVideoCodec(const std::string &path);
    static std::optional<std::string> getMediaInfoAudioCodec(const std::string &path);
    static std::optional<std::string> getMediaInfoVideoBitrate(const std::string &path);
    static std::optional<std::string> getMediaInfoAudioBitrate(const std::string &path);

    // The path of a file of the caches folder.
    static std::string pathOf(const std::string &file);
    // Forgets the media cache (tests, or a new home folder).
    static void resetMediaCache();
};

int setting_get_int_value(const char *key, const char *file);
bool setting_set_int_value(int value, const char *key, const char *file);
// The text stays valid until the calling thread's next call; null when absent.
const char *setting_get_str_value(const char *key, const char *file);
bool setting_set_str_value(const char *value, const char *key, const char *file);

// Subtitle colour code to 0xRRGGBBAA.
uint32_t EnumType2RGBA(int code);
// Subtitle font type to a font name, written zero-terminated into buffer.
void FontType2KeyType(int type, char *buffer, size_t size);
