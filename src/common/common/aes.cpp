// AES single-block encryption and decryption. The key schedules are expanded
// once by aes_init and kept in the caller's AES_STATE; libcrypto's block
// functions run the rounds.

#include "common/common/aes.h"

#include "common/common/errcode.h"

#include <openssl/aes.h>

#include <cstring>

namespace {

// AES_KEY::rd_key has room for 15 round keys of 4 words, 60 words in all. load_key and save_key
// copy by its full size, so a mismatch would run past the end of the arrays in AES_STATE.
static_assert(sizeof(AES_KEY::rd_key) == sizeof(AES_STATE::schedule),
              "the key schedule must hold libcrypto's round keys");

// The round count must match the key length, always key_words + 6. A state zeroed by a failed
// aes_init matches no row and is refused.
bool is_set_up(const AES_STATE *state)
{
    return (state->rounds == 10 && state->key_words == 4) ||
           (state->rounds == 12 && state->key_words == 6) ||
           (state->rounds == 14 && state->key_words == 8);
}

void load_key(const uint32_t *schedule, uint32_t rounds, AES_KEY *key)
{
    std::memcpy(key->rd_key, schedule, sizeof key->rd_key);
    key->rounds = static_cast<int>(rounds);
}

void save_key(const AES_KEY &key, uint32_t *schedule)
{
    std::memcpy(schedule, key.rd_key, sizeof key.rd_key);
}

} // namespace

int32_t aes_init(AES_STATE *state, uint32_t key_len, const uint8_t *key)
{
    if (state == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    // Clearing comes before the key is checked, so a failed second aes_init also discards the
    // earlier key. For the same reason key must not point into *state.
    std::memset(state, 0, sizeof *state);
    state->block_words = 4;
    if (key == nullptr || (key_len != 16 && key_len != 24 && key_len != 32))
        return MW_ERR_INVALID_ARGUMENT;

    // Both schedules are built in locals, and the state is filled only once both have succeeded.
    AES_KEY enc{};
    AES_KEY dec{};
    int bits = static_cast<int>(key_len * 8);
    if (AES_set_encrypt_key(key, bits, &enc) != 0 || AES_set_decrypt_key(key, bits, &dec) != 0)
        return MW_ERR_INVALID_ARGUMENT;

    // A 24-byte key gives 6 words and 12 rounds.
    state->key_words = key_len / 4;
    state->rounds = state->key_words + 6;
    std::memcpy(state->key, key, key_len);
    save_key(enc, state->schedule);
    save_key(dec, state->inv_schedule);
    return SUCCESS;
}

int32_t aes_cipher(AES_STATE *state, const uint8_t *in, uint8_t *out)
{
    if (state == nullptr || in == nullptr || out == nullptr || !is_set_up(state))
        return MW_ERR_INVALID_ARGUMENT;
    AES_KEY key;
    load_key(state->schedule, state->rounds, &key);
    // The block is worked on inside the state, so two threads must not share one AES_STATE even
    // though the schedules stay unchanged.
    std::memcpy(state->state, in, sizeof state->state);
    AES_encrypt(state->state, state->state, &key);
    std::memcpy(out, state->state, sizeof state->state);
    return SUCCESS;
}

int32_t aes_invcipher(AES_STATE *state, const uint8_t *in, uint8_t *out)
{
    if (state == nullptr || in == nullptr || out == nullptr || !is_set_up(state))
        return MW_ERR_INVALID_ARGUMENT;
    AES_KEY key;
    // AES_decrypt needs its own schedule; the encryption round keys would give wrong plaintext.
    load_key(state->inv_schedule, state->rounds, &key);
    std::memcpy(state->state, in, sizeof state->state);
    AES_decrypt(state->state, state->state, &key);
    std::memcpy(out, state->state, sizeof state->state);
    return SUCCESS;
}
