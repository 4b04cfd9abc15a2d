// MD5 message digest (RFC 1321) over a caller-owned context record.
// md5_finish re-initialises the record, so it can be reused at once.
#pragma once

#include <cstdint>

constexpr uint32_t MD5_DIGEST_SIZE = 16;

struct MD5_STATE {
    uint32_t state[4];   // chaining words A, B, C, D
    uint32_t count[2];   // message length in bits: low word, high word
    uint8_t buffer[64];  // the partial block not yet digested
};

void md5_initialize(MD5_STATE *state);
void md5_update(MD5_STATE *state, const uint8_t *data, uint32_t len);
void md5_finish(MD5_STATE *state, uint8_t digest_out[MD5_DIGEST_SIZE]);
