// One transfer record of a Wi-Fi transfer way's table: the received file's
// name (the key by which progress answers find the record and deletion
// names the file), its sizes (unknown until reported), the status text as
// the Wi-Fi module gives it, and the failure mark of the full record list.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/foundation/object.h"

class WifiTransData : public platform::Object {
    PLATFORM_DECLARE_CLASS(WifiTransData)
public:
    std::string fileName;
    std::optional<uint64_t> fileSize;
    std::string fileStatus;
    std::optional<uint64_t> fileReceivedSize;
    // 1 after the upload failed, else 0; kept, not read by the pages.
    std::optional<int64_t> fileDeletedMark;
    // Declared; the pages never set or read it.
    std::optional<int64_t> fileUploadMethod;
};
