// Feeds arbitrary bytes to the HTTP response-head parser: the bytes are held
// in a heap buffer of exactly their size (no terminator, no spare room), so
// the sanitizers catch any read or write past the held bytes. Every text the
// parser records must lie inside the header, and the room-making functions
// must keep the held count within the buffer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "download_engine/http_data_pipe/http_protocol.h"
#include "fuzz_check.h"

namespace {

void check_text(const HTTP_RESPN_HEADER &h, const char *text, uint32_t len)
{
    if (text == nullptr)
        return;
    check(text >= h.buffer && text + len <= h.body_start);
}

void check_parsed(const HTTP_RESPN_HEADER &h, int32_t ret)
{
    if (ret != 0)
        return;
    check(h.body_start >= h.buffer && h.body_start <= h.buffer + h.held);
    check(h.body_held == static_cast<uint32_t>(h.buffer + h.held - h.body_start));
    check(h.status_code > 0 && h.status_code <= 999999999);
    check_text(h, h.location, h.location_len);
    check_text(h, h.file_name, h.file_name_len);
    check(h.file_name_len <= HTTP_HEADER_LINE_MAX);
    check_text(h, h.last_modified, h.last_modified_len);
    check_text(h, h.cookie, h.cookie_len);
    check_text(h, h.content_encoding, h.content_encoding_len);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 8192)
        return 0;
    std::unique_ptr<char[]> bytes(new char[size == 0 ? 1 : size]);
    if (size > 0)
        std::memcpy(bytes.get(), data, size);

    HTTP_RESPN_HEADER h;
    h.buffer = bytes.get();
    h.buffer_size = static_cast<uint32_t>(size);
    h.held = static_cast<uint32_t>(size);
    check_parsed(h, http_parse_header(&h));

    // The pipe's way with an incomplete head: make room, then parse again.
    http_reset_respn_header(&h);
    std::memcpy(bytes.get(), data, size);
    h.buffer = bytes.get();
    h.buffer_size = static_cast<uint32_t>(size);
    h.held = static_cast<uint32_t>(size);
    check(http_header_discard_excrescent(&h) == 0);
    check(h.held <= h.buffer_size);
    check(http_header_discard_cookies(&h) == 0);
    check(h.held <= h.buffer_size);
    check_parsed(h, http_parse_header(&h));

    // The single-line steps on the input as a text.
    char line[HTTP_HEADER_LINE_MAX + 1];
    const size_t n = size < HTTP_HEADER_LINE_MAX ? size : HTTP_HEADER_LINE_MAX;
    std::memcpy(line, data, n);
    line[n] = '\0';
    int32_t code = 0;
    http_parse_header_get_status_code(line, &code);
    http_parse_header_one_line(&h, line);
    return 0;
}
