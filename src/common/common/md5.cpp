// MD5 over the caller's MD5_STATE. The record keeps the chaining words, the
// bit count and the partial block; libcrypto's block function does the
// compression of each full 64-byte block.

#include "common/common/md5.h"

#include <openssl/md5.h>

#include <cstring>

namespace {

void md5_compress(uint32_t words[4], const uint8_t *block)
{
    MD5_CTX ctx{};
    ctx.A = words[0];
    ctx.B = words[1];
    ctx.C = words[2];
    ctx.D = words[3];
    MD5_Transform(&ctx, block);
    words[0] = ctx.A;
    words[1] = ctx.B;
    words[2] = ctx.C;
    words[3] = ctx.D;
}

uint64_t bit_count(const MD5_STATE *state)
{
    return (static_cast<uint64_t>(state->count[1]) << 32) | state->count[0];
}

void md5_put_le32(uint8_t *p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

} // namespace

void md5_initialize(MD5_STATE *state)
{
    if (state == nullptr)
        return;
    state->state[0] = 0x67452301u;
    state->state[1] = 0xEFCDAB89u;
    state->state[2] = 0x98BADCFEu;
    state->state[3] = 0x10325476u;
    state->count[0] = 0;
    state->count[1] = 0;
    std::memset(state->buffer, 0, sizeof state->buffer);
}

void md5_update(MD5_STATE *state, const uint8_t *data, uint32_t len)
{
    if (state == nullptr || data == nullptr || len == 0)
        return;

    uint64_t bits = bit_count(state);
    uint32_t used = static_cast<uint32_t>((bits >> 3) & 63);
    bits += static_cast<uint64_t>(len) << 3;
    state->count[0] = static_cast<uint32_t>(bits);
    state->count[1] = static_cast<uint32_t>(bits >> 32);

    // Complete a partial block first, then digest whole blocks straight from
    // the input, and keep the tail for later.
    if (used != 0) {
        uint32_t take = 64 - used;
        if (len < take) {
            std::memcpy(state->buffer + used, data, len);
            return;
        }
        std::memcpy(state->buffer + used, data, take);
        md5_compress(state->state, state->buffer);
        data += take;
        len -= take;
    }
    while (len >= 64) {
        md5_compress(state->state, data);
        data += 64;
        len -= 64;
    }
    if (len != 0)
        std::memcpy(state->buffer, data, len);
}

void md5_finish(MD5_STATE *state, uint8_t digest_out[MD5_DIGEST_SIZE])
{
    if (state == nullptr || digest_out == nullptr)
        return;

    // Padding: 0x80, zeros up to 56 bytes into a block, then the message
    // length in bits as 64 bits, least significant byte first.
    uint64_t bits = bit_count(state);
    uint8_t tail[72] = {0x80};
    uint32_t used = static_cast<uint32_t>((bits >> 3) & 63);
    uint32_t pad = used < 56 ? 56 - used : 120 - used;
    for (int i = 0; i < 8; ++i)
        tail[pad + i] = static_cast<uint8_t>(bits >> (8 * i));
    md5_update(state, tail, pad + 8);

    for (int i = 0; i < 4; ++i)
        md5_put_le32(digest_out + 4 * i, state->state[i]);
    md5_initialize(state);
}
