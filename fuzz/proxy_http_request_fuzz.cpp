// Request heads and upload-channel commands of the proxy HTTP server, as a
// desktop player or any LAN host may send them.
#include <cstddef>
#include <cstdint>

#include "download_engine/proxy_http_server/proxy_http_server.h"

// Runs one input through the head readers and then, from the same bytes, through the command
// decoders. Return values only steer later calls and nothing is asserted, so the calls themselves
// must survive the input.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const auto *text = reinterpret_cast<const char *>(data);
    const auto len = static_cast<uint32_t>(size > 65536 ? 65536 : size);
    const uint32_t head_len = proxy_http_head_length(text, len);
    // A head length of 0 falls back to the capped input, so a 70,000-byte text with no head found
    // is read as 65,536 bytes.
    const uint32_t head = head_len != 0 ? head_len : len;
    proxy_http_classify_request(text, head);
    char id[PROXY_SESSION_ID_LEN + 1];
    char format[PROXY_FORMAT_MAX_LEN + 1];
    proxy_http_parse_start(text, head, id, format);
    proxy_http_parse_relay_id(text, head, id);
    uint64_t start = 0, length = 0;
    if (proxy_http_parse_range(text, head, &start, &length) == 0) {
        char answer[512];
        bool refused = false;
        proxy_http_range_answer(length, start, length, answer, sizeof(answer), &refused);
    }
    PROXY_CMD_HEAD cmd{};
    proxy_cmd_decode_head(text, len, &cmd);
    uint32_t total = 0;
    proxy_cmd_total_length(text, len, &total);
    return 0;
}
