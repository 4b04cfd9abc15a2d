// Feeds arbitrary bytes, as one received datagram, to the multicast
// discovery client's message classifier, from a heap copy of exactly the
// input's size (no terminator). The kind must be one of the four known ones,
// and a search must hold its empty line and "M-SEARCH *".
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

#include "download_engine/multi_cast/multicast_client.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > MULTICAST_BUFFER_SIZE)
        return 0;
    std::unique_ptr<char[]> buffer(new char[size == 0 ? 1 : size]);
    if (size != 0)
        std::memcpy(buffer.get(), data, size);
    const int32_t kind = multicast_parse_message(buffer.get(), static_cast<uint32_t>(size));
    check(kind == MULTICAST_MSG_INCOMPLETE || kind == MULTICAST_MSG_SEARCH || kind == MULTICAST_MSG_ANSWER ||
          kind == MULTICAST_MSG_OTHER);
    const std::string_view text(buffer.get(), size);
    const bool complete = text.find("\r\n\r\n") != std::string_view::npos;
    check(complete == (kind != MULTICAST_MSG_INCOMPLETE));
    if (kind == MULTICAST_MSG_SEARCH)
        check(text.find("M-SEARCH *") != std::string_view::npos);
    return 0;
}
