// The cloud pages' models: one cell of a cloud grid (a cloud task, or a file
// of a BitTorrent task) and the play and download information of one cloud
// file as the play-address answer gives it. Plain values; the pages fill
// and own them.
#pragma once

#include <cstdint>
#include <string>

#include "platform/foundation/object.h"
#include "platform/foundation/value.h"

class NimboCellData : public platform::Object {
    PLATFORM_DECLARE_CLASS(NimboCellData)
public:
    uint64_t taskId = 0;
    // 5: a BitTorrent task holding several files.
    int cellType = 0;
    std::string cellName;
    // The screenshot's local file once it arrived.
    std::optional<std::string> thumbnailPath;
    uint64_t sizeNumber = 0;
    bool downloadStatus = false;
    // The screenshot was asked for during this filling of the list.
    bool reqThumbnail = false;

    static constexpr int kBtTaskType = 5;
};

class NimboMoiveData : public platform::Object {
    PLATFORM_DECLARE_CLASS(NimboMoiveData)
public:
    uint64_t movieTaskId = 0;
    std::string s_cidString;
    std::string s_titleString;
    std::string s_normal_vod_urlString;
    // "" when the file has no high-definition version.
    std::string s_high_vod_urlString;
    uint64_t normalFileSize = 0;
    uint64_t highFileSize = 0;
    // The cookie header text the play and download requests carry.
    std::string s_cookieString;

    // From a successful play-address answer [result, detail, task id, cid,
    // title, normal address, high address, normal size, high size, cookie].
    static std::shared_ptr<NimboMoiveData> fromAnswer(const platform::Value &answer);
};
