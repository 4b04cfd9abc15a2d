// SHA-1 message digest (FIPS 180) over a caller-owned context record.
// sha1_finish re-initialises the record, so it can be reused at once.
#pragma once

#include <cstdint>

constexpr uint32_t SHA1_DIGEST_SIZE = 20;

struct SHA1_STATE {
    uint32_t state[5];   // chaining words H0..H4
    uint32_t count[2];   // message length in bytes: low word, high word
    uint8_t buffer[64];  // the partial block not yet digested
};

void sha1_initialize(SHA1_STATE *state);
void sha1_update(SHA1_STATE *state, const uint8_t *data, uint32_t len);
void sha1_finish(SHA1_STATE *state, uint8_t digest_out[SHA1_DIGEST_SIZE]);
