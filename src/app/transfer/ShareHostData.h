// One entry of the PC share host page's grid: a computer found on the
// local network (or added by its address), or, with every property nil,
// the add-computer entry the page keeps last once a search has found hosts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/foundation/object.h"

class ShareHostData : public platform::Object {
    PLATFORM_DECLARE_CLASS(ShareHostData)
public:
    // Dotted address: the key by which the page finds the entry.
    std::optional<std::string> hostIp;
    // Shown under the icon; an empty name keeps the entry but hides its cell.
    std::optional<std::string> hostName;
    // The password known for the host (empty when none).
    std::optional<std::string> password;
    // 0 no password needed, 1 one needed and not verified (or refused), 2
    // verified; 0 and 2 count as connected.
    std::optional<int32_t> connectStatusNumber;
    std::optional<int32_t> fileCountsNumber;

    bool isAddComputerEntry() const { return !hostIp && !hostName; }
    bool isConnected() const { return connectStatusNumber && (*connectStatusNumber == 0 || *connectStatusNumber == 2); }
};
