// One file of a PC share host's list, as the file list page shows it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/foundation/object.h"

class ShareFileData : public platform::Object {
    PLATFORM_DECLARE_CLASS(ShareFileData)
public:
    // The content id the host lists: names the file on the host and ties it
    // to a local download task.
    std::string fileCID;
    std::string fileName;
    // The first field of the file's information; kept, not shown.
    std::string filePath;
    uint64_t sizeNumber = 0;
    // 1 while a local download task exists for the content id; 0 and 2 none.
    int32_t statusNumber = 0;
    // The poster on the device; nil until it has arrived.
    std::optional<std::string> posterPath;
    // Asked for and not arrived yet.
    bool isRequestedPoster = false;
};
