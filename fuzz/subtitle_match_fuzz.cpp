// Reads arbitrary bytes as the online subtitle match service's JSON answer,
// then builds the online list the engine is given from what was read.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "player/control/PlayerControl.h"
#include "player/control/PlayerDataPump.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The data proxy hands the answer over zero-terminated.
    std::string text(reinterpret_cast<const char *>(data), size);
    ONLINE_SUBTITLE_CONTEXT_S context;
    ParseOnlineSubtitleAnswer(text.c_str(), text.size(), context);
    auto list = std::make_unique<subtitle_match_context_tag>();
    const int count = BuildOnlineSubtitleList(context, "/tmp/OnlineSubtitle/", list.get());
    if (count < 0 || count > 10 || count != list->online_count)
        std::abort();
    for (int i = 0; i < count; ++i) {
        const subtitle_online_item &o = list->online[i];
        if (strnlen(o.id, sizeof o.id) == sizeof o.id || strnlen(o.ext, sizeof o.ext) != 3 ||
            std::strcmp(o.id, o.id_copy) != 0)
            std::abort();
    }
    return 0;
}
