/*
 * Stores settings, address history and media descriptions as dictionaries in property-list files,
 * and reads them back with type checks. Every change goes through rewrite, which loads the file,
 * applies a callback and writes the result. Settings and history are read from disk on each call,
 * whereas media information comes from one shared copy in memory, guarded by a mutex and refreshed
 * by age. The plain functions at the end wrap the settings calls for C strings, and two more
 * translate subtitle codes.
 */
#include "player/control/UserPropertyList.h"

#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>

#include "platform/foundation/environment.h"
#include "platform/foundation/log.h"
#include "platform/foundation/plist.h"
#include "platform/foundation/run_loop.h"

using platform::Dictionary;
using platform::Value;

namespace {

// Read, change, serialise, replace.
bool rewrite(const std::string &file, const std::function<void(Dictionary &)> &change)
{
    const std::string path = UserPropertyList::pathOf(file);
    // Reading first keeps the file's other keys. For a missing file the change starts from an
    // empty dictionary, so the first write creates it.
    Dictionary d = platform::readPropertyListDictionary(path);
    change(d);
    std::string xml, error;
    // The text is complete before the disk is touched, so a value that cannot be serialised leaves
    // the old file as it was.
    if (!platform::serializePropertyList(Value(std::move(d)), xml, &error)) {
        platform::appLog("UserPropertyList: %s\n", error.c_str());
        return false;
    }
    // The folder must exist before the file can be written into it.
    platform::AppFolders::create();
    return platform::writeFileAtomically(path, xml);
}

Value lookup(const std::string &key, const std::string &file)
{
    const Dictionary d = platform::readPropertyListDictionary(UserPropertyList::pathOf(file));
    auto it = d.find(key);
    // Returned by value, because the dictionary it comes from ends with this function.
    return it == d.end() ? Value() : it->second;
}

std::optional<std::string> text_of(const Value &v)
{
    // A value of another type counts as absent: a number stored under the key gives nullopt, not
    // its digits.
    if (!v.isString())
        return std::nullopt;
    return v.stringValue();
}

// The last read of the media-information file. valid is separate from dict because an empty
// dictionary is also a proper result of reading and is kept like any other.
struct MediaCache {
    std::mutex lock;
    Dictionary dict;
    platform::TimePoint readAt{};
    bool valid = false;
};

MediaCache &media_cache()
{
    static MediaCache c;
    return c;
}

// Shared by the single-field getters. They work on the copy in memory, so a record just saved may
// appear only after that copy expires or is reset.
Value media_value(const std::string &path, const char *key)
{
    return UserPropertyList::getFullMediaInfo(path)[key];
}

} // namespace

std::string UserPropertyList::pathOf(const std::string &file)
{
    return platform::AppFolders::caches() + "/" + file;
}

bool UserPropertyList::setIntValue(int value, const std::string &key, const std::string &file)
{
    return rewrite(file, [&](Dictionary &d) { d[key] = Value(value); });
}

int UserPropertyList::getIntValue(const std::string &key, const std::string &file)
{
    const Value v = lookup(key, file);
    // A text such as "5" is not converted and gives -1. A stored -1 cannot be told from an absent
    // key.
    return v.isNumber() ? static_cast<int>(v.intValue()) : -1;
}

bool UserPropertyList::setStrValue(const std::string &value, const std::string &key, const std::string &file)
{
    return rewrite(file, [&](Dictionary &d) { d[key] = Value(value); });
}

std::optional<std::string> UserPropertyList::getStrValue(const std::string &key, const std::string &file)
{
    return text_of(lookup(key, file));
}

bool UserPropertyList::setURLHistoryItem(const std::string &url, platform::Date date, const std::string &movieName,
                                         const std::string &file)
{
    return rewrite(file, [&](Dictionary &d) {
        // The address itself is the key, so opening it again replaces the date and name instead of
        // adding a second record.
        d[url] = Value(Dictionary{{"Date", platform::DateObject::make(date)}, {"MovieName", Value(movieName)}});
    });
}

Value UserPropertyList::getURLHistoryInfo(const std::string &url, const std::string &file)
{
    const Value v = lookup(url, file);
    // Protects callers from a plain setting stored under the same key: anything but a dictionary
    // comes back as an empty Value.
    return v.isDictionary() ? v : Value();
}

std::vector<std::string> UserPropertyList::getAllURLs(const std::string &file)
{
    std::vector<std::string> keys;
    // Takes every key of the file without looking at its value, so a file used for history should
    // hold nothing else.
    for (const auto &kv : getDic(file))
        keys.push_back(kv.first);
    return keys;
}

bool UserPropertyList::removeURLHistoryItem(const std::string &url, const std::string &file)
{
    return rewrite(file, [&](Dictionary &d) { d.erase(url); });
}

bool UserPropertyList::removeAllURLHistory(const std::string &file)
{
    // Writes an empty dictionary; the file itself remains.
    return rewrite(file, [](Dictionary &d) { d.clear(); });
}

Dictionary UserPropertyList::getDic(const std::string &file)
{
    return platform::readPropertyListDictionary(pathOf(file));
}

void UserPropertyList::saveMediaFileInfo(const std::string &path, const MediaFileDescription &info)
{
    Dictionary e;
    e["complete_name"] = Value(info.CompleteName);
    e["format"] = Value(info.Format);
    e["file_size"] = Value(static_cast<long long>(info.FileSize));
    e["duration"] = Value(static_cast<long long>(info.Duration));
    e["overall_bit_rate"] = Value(info.OverallBitRate);
    e["include_subtitle"] = Value(info.IncludeSubtitle);
    char buf[64];
    // These keys are left out for a file without video, so the resolution and video getters answer
    // nullopt instead of a text like "0x0".
    if (info.VideoStreamCount > 0) {
        std::snprintf(buf, sizeof buf, "%ix%i", info.Width, info.Height);
        e["file_resolution"] = Value(std::string(buf));
        e["video_codec"] = Value(info.VideoCodec);
        // Integer division drops the rest: 1499999 becomes "1499kbps".
        std::snprintf(buf, sizeof buf, "%ikbps", info.VideoBitRate / 1000);
        e["video_bitrate"] = Value(std::string(buf));
    }
    if (info.AudioStreamCount > 0) {
        e["audio_codec"] = Value(info.AudioCodec);
        std::snprintf(buf, sizeof buf, "%ikbps", info.AudioBitRate / 1000);
        e["audio_bitrate"] = Value(std::string(buf));
    }
    // True only with sound and no picture. A file with no streams at all is not an audio file.
    e["isAudioFile"] = Value(info.VideoStreamCount == 0 && info.AudioStreamCount > 0);
    // Replaces any earlier record of this path as a whole. Moving e is fine because rewrite runs
    // the callback once.
    rewrite(kMediaInfoFile, [&](Dictionary &d) { d[path] = Value(std::move(e)); });
}

Dictionary UserPropertyList::getMediaInfosTotalDic()
{
    MediaCache &c = media_cache();
    // Taken before the lock. A thread that waited while another refreshed may hold a time older
    // than readAt; the difference is then negative and the new copy is used.
    const platform::TimePoint now = platform::RunLoop::main().clock().now();
    std::lock_guard<std::mutex> g(c.lock);
    // At 59 seconds the copy is reused, at 60 the file is read again. The lock stays held during
    // the read, so waiting threads share its result.
    if (!c.valid || now - c.readAt >= std::chrono::seconds(60)) {
        c.dict = platform::readPropertyListDictionary(pathOf(kMediaInfoFile));
        c.readAt = now;
        c.valid = true;
    }
    // The caller gets its own dictionary, which a later refresh cannot change under it.
    return c.dict;
}

void UserPropertyList::resetMediaCache()
{
    MediaCache &c = media_cache();
    std::lock_guard<std::mutex> g(c.lock);
    // Clearing valid is what forces the next read; its age no longer matters.
    c.valid = false;
    c.dict.clear();
}

Value UserPropertyList::getFullMediaInfo(const std::string &path)
{
    const Dictionary d = getMediaInfosTotalDic();
    auto it = d.find(path);
    return it != d.end() && it->second.isDictionary() ? it->second : Value();
}

int64_t UserPropertyList::getMediaInfoDuration(const std::string &path)
{
    return media_value(path, "duration").intValue();
}

bool UserPropertyList::getMediaInfoIsAudioFile(const std::string &path)
{
    return media_value(path, "isAudioFile").boolValue();
}

bool UserPropertyList::getMediaInfoIncludeSubtitle(const std::string &path)
{
    return media_value(path, "include_subtitle").boolValue();
}

std::optional<std::string> UserPropertyList::getMediaInfoResolution(const std::string &path)
{
    return text_of(media_value(path, "file_resolution"));
}

std::optional<std::string> UserPropertyList::getMediaInfoVideoCodec(const std::string &path)
{
    return text_of(media_value(path, "video_codec"));
}

std::optional<std::string> UserPropertyList::getMediaInfoAudioCodec(const std::string &path)
{
    return text_of(media_value(path, "audio_codec"));
}

std::optional<std::string> UserPropertyList::getMediaInfoVideoBitrate(const std::string &path)
{
    return text_of(media_value(path, "video_bitrate"));
}

std::optional<std::string> UserPropertyList::getMediaInfoAudioBitrate(const std::string &path)
{
    return text_of(media_value(path, "audio_bitrate"));
}

// ---- Plain functions ---------------------------------------------------------------------------

int setting_get_int_value(const char *key, const char *file)
{
    if (key == nullptr || file == nullptr)
        return -1;
    return UserPropertyList::getIntValue(key, file);
}

bool setting_set_int_value(int value, const char *key, const char *file)
{
    if (key == nullptr || file == nullptr)
        return false;
    return UserPropertyList::setIntValue(value, key, file);
}

const char *setting_get_str_value(const char *key, const char *file)
{
    // One text per thread, so threads do not overwrite each other's result. It is replaced only
    // when a text is found.
    thread_local std::string held;
    if (key == nullptr || file == nullptr)
        return nullptr;
    std::optional<std::string> v = UserPropertyList::getStrValue(key, file);
    if (!v)
        return nullptr;
    held = std::move(*v);
    return held.c_str();
}

bool setting_set_str_value(const char *value, const char *key, const char *file)
{
    // Null is refused, but an empty text is a value and is stored.
    if (value == nullptr || key == nullptr || file == nullptr)
        return false;
    return UserPropertyList::setStrValue(value, key, file);
}

uint32_t EnumType2RGBA(int code)
{
    // The bytes run red, green, blue, alpha from the top: code 5, 0x0000FFFF, is opaque blue.
    // Unknown codes give the same white as code 1.
    switch (code) {
    case 0: return 0x010101FFu;
    case 1: return 0xFFFFFFFFu;
    case 2: return 0x7F7F7FFFu;
    case 3: return 0xFF0000FFu;
    case 4: return 0xFFFF00FFu;
    case 5: return 0x0000FFFFu;
    case 6: return 0x00FF00FFu;
    default: return 0xFFFFFFFFu;
    }
}

void FontType2KeyType(int type, char *buffer, size_t size)
{
    if (buffer == nullptr || size == 0)
        return;
    // Types other than 1 and 2 get the regular face.
    const char *name = type == 1 ? "Helvetica-Bold" : type == 2 ? "Helvetica-Oblique" : "Helvetica";
    // Cuts a name that does not fit but still terminates it: a size of 5 leaves "Helv".
    std::snprintf(buffer, size, "%s", name);
}
