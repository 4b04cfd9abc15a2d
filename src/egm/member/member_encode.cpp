/*
 * Turns a password into the texts that the login command carries. MD5 hashes are written as
 * lower-case hexadecimal; the double hash is split into halves, each joined with tail digits,
 * encrypted with the server's public key through the big_int functions and written as 32
 * characters. The functions share no state, and member_rsa differs from member_rsa_with_tail only
 * in drawing the tail itself.
 */
#include "egm/member/member_encode.h"

#include <cstring>
#include <random>

#include "common/common/md5.h"
#include "egm/em_common/em_errcode.h"
#include "egm/member/big_int.h"

namespace {

constexpr uint32_t HASH_DIGITS = 32;
constexpr uint32_t HALF = 16;
constexpr uint32_t TAIL = 8;
constexpr uint32_t BLOCK_TEXT = MEMBER_RSA_MODULUS_DIGITS;

// Each byte gives two digits, high half first: 0xA5 becomes "a5". The digest is finished before
// out is written, and out needs 33 bytes.
void md5_text(const uint8_t *data, uint32_t length, char *out)
{
    static const char digits[] = "0123456789abcdef";
    MD5_STATE state;
    md5_initialize(&state);
    md5_update(&state, data, length);
    uint8_t digest[MD5_DIGEST_SIZE];
    md5_finish(&state, digest);
    for (uint32_t i = 0; i < MD5_DIGEST_SIZE; ++i) {
        out[2 * i] = digits[digest[i] >> 4];
        out[2 * i + 1] = digits[digest[i] & 0xF];
    }
    out[HASH_DIGITS] = '\0';
}

bool all_hex(const char *text, uint32_t length)
{
    for (uint32_t i = 0; i < length; ++i) {
        const char c = text[i];
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

// One block: 16 digits of the hash and 8 of the tail, encrypted, written
// into 32 characters (padded with '0' on the right).
int32_t encrypt_block(const char *hash_half, const char *tail, const big_int &e, const big_int &n, char *out)
{
    // 24 hexadecimal digits make a number of at most 96 bits, which lies below a full 128-bit
    // modulus; RSA can give back only values below its modulus.
    char plain[HALF + TAIL];
    std::memcpy(plain, hash_half, HALF);
    std::memcpy(plain + HALF, tail, TAIL);
    big_int m{};
    big_int c{};
    if (big_int_get(&m, plain, sizeof plain) != 0 || big_int_rsa(&c, &m, &e, &n) != 0)
        return -1;
    char text[BLOCK_TEXT + 1];
    const int32_t rc = big_int_put(&c, text, sizeof text);
    if (rc != 0)
        return rc;
    const size_t len = std::strlen(text);
    std::memcpy(out, text, len);
    // big_int_put drops leading zeros, so the text can be shorter than 32. The fill goes to the
    // right: "1A2" becomes "1A2" and 29 zeros.
    std::memset(out + len, '0', BLOCK_TEXT - len);
    return 0;
}

}  // namespace

int32_t encode_password_by_md5(const char *text, uint32_t length, char *out)
{
    if (out == nullptr || (text == nullptr && length != 0))
        return EGM_ERR_INVALID_ARGUMENT;
    md5_text(reinterpret_cast<const uint8_t *>(text), length, out);
    return 0;
}

int32_t member_double_md5(char *out, const char *hash_text, uint32_t length)
{
    return encode_password_by_md5(hash_text, length, out);
}

int32_t member_rsa_with_tail(char *out, const char *double_hash, const MEMBER_RSA_KEY *key, const char *tail16)
{
    if (out == nullptr || double_hash == nullptr || key == nullptr || tail16 == nullptr)
        return -1;
    // Cleared before the hash is read, so out must not be the buffer of double_hash. On a later
    // failure out stays an empty text.
    out[0] = '\0';
    const uint32_t n_len = static_cast<uint32_t>(strnlen(key->modulus, sizeof key->modulus));
    const uint32_t e_len = static_cast<uint32_t>(strnlen(key->exponent, sizeof key->exponent));
    // big_int_get would count a wrong character as 0 and so build another key without an error;
    // the digits are therefore checked first.
    if (n_len == 0 || e_len == 0 || !all_hex(key->modulus, n_len) || !all_hex(key->exponent, e_len) ||
        strnlen(double_hash, HASH_DIGITS) != HASH_DIGITS)
        return -1;
    big_int n{};
    big_int e{};
    big_int_get(&n, key->modulus, n_len);
    big_int_get(&e, key->exponent, e_len);
    // A zero modulus has no remainder to compute.
    if (n.len == 1 && n.limb[0] == 0)
        return -1;
    // Both blocks are collected here and copied out together, so a failing second block leaves no
    // half text in out.
    char text[2 * BLOCK_TEXT];
    int32_t rc = encrypt_block(double_hash, tail16, e, n, text);
    if (rc == 0)
        rc = encrypt_block(double_hash + HALF, tail16 + TAIL, e, n, text + BLOCK_TEXT);
    if (rc != 0)
        return rc;
    std::memcpy(out, text, sizeof text);
    out[sizeof text] = '\0';
    return 0;
}

int32_t member_rsa(char *out, const char *double_hash, const MEMBER_RSA_KEY *key)
{
    // The tail digits come from the system's random source, not from the
    // runtime's shared generator (the engine draws connection ids from that
    // one, and reseeding it here would repeat them).
    static const char digits[] = "0123456789ABCDEF";
    std::random_device source;
    // Has no terminator; member_rsa_with_tail reads exactly 16 characters.
    char tail[2 * TAIL];
    for (char &c : tail)
        c = digits[source() % 16];
    return member_rsa_with_tail(out, double_hash, key, tail);
}
