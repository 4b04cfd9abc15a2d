// SHA-1 over the caller's SHA1_STATE. The record keeps the chaining words,
// the byte count and the partial block; libcrypto's block function does the
// compression of each full 64-byte block.

#include "common/common/sha1.h"

#include <openssl/sha.h>

#include <cstring>

namespace {

void sha1_compress(uint32_t words[5], const uint8_t *block)
{
    SHA_CTX ctx{};
    ctx.h0 = words[0];
    ctx.h1 = words[1];
    ctx.h2 = words[2];
    ctx.h3 = words[3];
    ctx.h4 = words[4];
    SHA1_Transform(&ctx, block);
    words[0] = ctx.h0;
    words[1] = ctx.h1;
    words[2] = ctx.h2;
    words[3] = ctx.h3;
    words[4] = ctx.h4;
}

uint64_t byte_count(const SHA1_STATE *state)
{
    return (static_cast<uint64_t>(state->count[1]) << 32) | state->count[0];
}

void put_be32(uint8_t *p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

} // namespace

void sha1_initialize(SHA1_STATE *state)
{
    if (state == nullptr)
        return;
    state->state[0] = 0x67452301u;
    state->state[1] = 0xEFCDAB89u;
    state->state[2] = 0x98BADCFEu;
    state->state[3] = 0x10325476u;
    state->state[4] = 0xC3D2E1F0u;
    state->count[0] = 0;
    state->count[1] = 0;
    std::memset(state->buffer, 0, sizeof state->buffer);
}

void sha1_update(SHA1_STATE *state, const uint8_t *data, uint32_t len)
{
    if (state == nullptr || data == nullptr || len == 0)
        return;

    uint64_t bytes = byte_count(state);
    uint32_t used = static_cast<uint32_t>(bytes & 63);
    bytes += len;
    state->count[0] = static_cast<uint32_t>(bytes);
    state->count[1] = static_cast<uint32_t>(bytes >> 32);

    // Complete a partial block first, then digest whole blocks straight from
    // the input, and keep the tail for later.
    if (used != 0) {
        uint32_t take = 64 - used;
        if (len < take) {
            std::memcpy(state->buffer + used, data, len);
            return;
        }
        std::memcpy(state->buffer + used, data, take);
        sha1_compress(state->state, state->buffer);
        data += take;
        len -= take;
    }
    while (len >= 64) {
        sha1_compress(state->state, data);
        data += 64;
        len -= 64;
    }
    if (len != 0)
        std::memcpy(state->buffer, data, len);
}

void sha1_finish(SHA1_STATE *state, uint8_t digest_out[SHA1_DIGEST_SIZE])
{
    if (state == nullptr || digest_out == nullptr)
        return;

    // Padding: 0x80, zeros up to 56 bytes into a block, then the message
    // length in bits as 64 bits, most significant byte first.
    uint64_t bytes = byte_count(state);
    uint64_t bits = bytes << 3;
    uint8_t tail[72] = {0x80};
    uint32_t used = static_cast<uint32_t>(bytes & 63);
    uint32_t pad = used < 56 ? 56 - used : 120 - used;
    for (int i = 0; i < 8; ++i)
        tail[pad + i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
    sha1_update(state, tail, pad + 8);

    for (int i = 0; i < 5; ++i)
        put_be32(digest_out + 4 * i, state->state[i]);
    sha1_initialize(state);
}
