// AES block cipher (FIPS 197) with 128-, 192- and 256-bit keys. Only the
// single-block operations live here; chaining, padding and key derivation
// belong to the callers.
#pragma once

#include <cstdint>

struct AES_STATE {
    uint32_t block_words;         // Nb, always 4
    uint32_t key_words;           // Nk: 4, 6 or 8; 0 when not set up
    uint32_t rounds;              // Nr: 10, 12 or 14; 0 when not set up
    uint8_t state[16];            // the block being worked on
    uint8_t key[32];              // the cipher key (key_words * 4 bytes used)
    uint32_t schedule[60];        // expanded key for encryption (15 round keys)
    uint32_t inv_schedule[60];    // expanded key for decryption
};

// Sets up the cipher for a 16-, 24- or 32-byte key. Any other length, or a
// null argument, gives MW_ERR_INVALID_ARGUMENT and leaves the state unusable.
int32_t aes_init(AES_STATE *state, uint32_t key_len, const uint8_t *key);

// Encrypt / decrypt one 16-byte block; in and out may be the same buffer.
// MW_ERR_INVALID_ARGUMENT for a null argument or a state not set up.
int32_t aes_cipher(AES_STATE *state, const uint8_t *in, uint8_t *out);
int32_t aes_invcipher(AES_STATE *state, const uint8_t *in, uint8_t *out);
