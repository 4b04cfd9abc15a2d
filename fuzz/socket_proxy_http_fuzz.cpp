// Response headers of an HTTP-client socket, as the peer sends them: the
// parser of the header buffer, and the same bytes fed in pieces the way the
// socket proxy collects them (at most 127 bytes held, the header removed and
// the rest kept for the body).
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "download_engine/socket_proxy/socket_proxy_encap.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const auto *text = reinterpret_cast<const char *>(data);
    uint32_t header_len = 0;
    uint32_t content_length = 0;
    const uint32_t len = size > 4096 ? 4096 : static_cast<uint32_t>(size);
    const int32_t outcome = socket_encap_http_client_parse_header(text, len, &header_len, &content_length);
    if (outcome == HTTP_CLIENT_HEADER_COMPLETE && (header_len > len || header_len > HTTP_CLIENT_RECV_HEADER_MAX))
        std::abort();

    // The stream through a 127-byte buffer: headers are taken off, bodies
    // skipped, and the loop ends on an error or when the input is used up.
    char held[HTTP_CLIENT_RECV_HEADER_SIZE];
    uint32_t held_len = 0;
    uint32_t body_left = 0;
    size_t pos = 0;
    while (pos < size || held_len > 0) {
        if (body_left > 0) {
            const uint32_t from_held = body_left < held_len ? body_left : held_len;
            std::memmove(held, held + from_held, held_len - from_held);
            held_len -= from_held;
            body_left -= from_held;
            const size_t from_input = body_left < size - pos ? body_left : size - pos;
            pos += from_input;
            body_left -= static_cast<uint32_t>(from_input);
            if (body_left > 0)
                break;
            continue;
        }
        const size_t room = HTTP_CLIENT_RECV_HEADER_MAX - held_len;
        const size_t take = room < size - pos ? room : size - pos;
        std::memcpy(held + held_len, text + pos, take);
        held_len += static_cast<uint32_t>(take);
        pos += take;
        const int32_t r = socket_encap_http_client_parse_header(held, held_len, &header_len, &content_length);
        if (r == HTTP_CLIENT_HEADER_BAD)
            break;
        if (r == HTTP_CLIENT_HEADER_INCOMPLETE) {
            if (take == 0)
                break;
            continue;
        }
        if (header_len == 0 || header_len > held_len)
            std::abort();
        std::memmove(held, held + header_len, held_len - header_len);
        held_len -= header_len;
        body_left = content_length;
    }
    return 0;
}
