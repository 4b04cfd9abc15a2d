// Feeds arbitrary bytes to the chunked-body decoder of the HTTP pipe, the
// way the pipe does: in pieces of varying size into a small data buffer that
// is handed on whenever it is full. The first two input bytes choose the
// buffer size (1 to 64) and the piece sizes; the rest is the body.
//
// Every piece and the buffer are heap blocks of exactly their size, so the
// sanitizers catch any access past them. The decoder must never take more
// than it was given nor write more than the room it was given, and its
// result must not depend on the split: the pieces must decode to the same
// bytes, the same error and the same end state as the whole body at once.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "download_engine/http_data_pipe/http_data_pipe.h"
#include "fuzz_check.h"

namespace {

struct Outcome {
    std::string data;
    int32_t rc = 0;
    int32_t state = 0;
};

// The whole body in one call, with room for all of it.
Outcome decode_at_once(const uint8_t *body, uint32_t len)
{
    Outcome o;
    HTTP_CHUNK_DECODER d;
    std::unique_ptr<char[]> src(new char[len == 0 ? 1 : len]);
    if (len > 0)
        std::memcpy(src.get(), body, len);
    std::unique_ptr<char[]> dst(new char[len == 0 ? 1 : len]);
    uint32_t used = 0, written = 0;
    o.rc = http_chunk_decoder_feed(&d, src.get(), len, dst.get(), len, &used, &written);
    check(used <= len && written <= len);
    if (o.rc == 0)
        check(used == len);  // with room to spare everything is taken
    o.data.assign(dst.get(), written);
    o.state = d.state;
    return o;
}

// The body in pieces, into a buffer of room bytes handed on when full.
Outcome decode_in_pieces(const uint8_t *body, uint32_t len, uint32_t room, uint8_t split_seed)
{
    Outcome o;
    HTTP_CHUNK_DECODER d;
    std::unique_ptr<char[]> buffer(new char[room]);
    uint32_t fill = 0;
    uint32_t at = 0;
    uint32_t step = split_seed;
    while (at < len) {
        step = step * 33 + 7;
        const uint32_t piece_len = std::min<uint32_t>(len - at, 1 + step % 17);
        std::unique_ptr<char[]> piece(new char[piece_len]);
        std::memcpy(piece.get(), body + at, piece_len);
        uint32_t offset = 0;
        while (offset < piece_len) {
            uint32_t used = 0, written = 0;
            const uint32_t left = room - fill;
            const int32_t rc = http_chunk_decoder_feed(&d, piece.get() + offset, piece_len - offset,
                                                       buffer.get() + fill, left, &used, &written);
            check(used <= piece_len - offset && written <= left);
            o.data.append(buffer.get() + fill, written);
            fill += written;
            offset += used;
            if (rc != 0) {
                o.rc = rc;
                o.state = d.state;
                return o;
            }
            if (offset < piece_len) {
                // Only a full buffer inside chunk data stops the decoder early.
                check(fill == room && d.state == 1);
            }
            if (fill == room)
                fill = 0;  // handed to the owner; the next buffer starts empty
        }
        at += piece_len;
    }
    o.state = d.state;
    return o;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2 || size > 16384)
        return 0;
    const uint32_t room = 1 + data[0] % 64;
    const uint8_t split_seed = data[1];
    const uint8_t *body = data + 2;
    const auto len = static_cast<uint32_t>(size - 2);

    const Outcome whole = decode_at_once(body, len);
    check(whole.rc == 0 || whole.rc == HTTP_PIPE_ERR_BAD_CHUNK);
    check(whole.state >= 0 && whole.state <= 2);
    const Outcome pieces = decode_in_pieces(body, len, room, split_seed);
    check(pieces.rc == whole.rc);
    check(pieces.data == whole.data);
    check(pieces.state == whole.state);

    // Missing arguments are refused, not followed.
    HTTP_CHUNK_DECODER d;
    uint32_t used = 0, written = 0;
    check(http_chunk_decoder_feed(nullptr, "0\r\n", 3, nullptr, 0, &used, &written) != 0);
    check(http_chunk_decoder_feed(&d, nullptr, 3, nullptr, 0, &used, &written) != 0);
    check(http_chunk_decoder_feed(&d, "0\r\n", 3, nullptr, 4, &used, &written) != 0);
    return 0;
}
