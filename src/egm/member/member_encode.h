// Password protection of the login by password. The application hashes the
// password (encode_password_by_md5); the login command carries the MD5 of
// that hash (the double hash) and an RSA text of the double hash made with
// the login server's public key, whose private half only the server holds.
#pragma once

#include <cstdint>

constexpr uint32_t MEMBER_MD5_TEXT = 33;  // 32 lower-case hex digits and a terminator
constexpr uint32_t MEMBER_RSA_TEXT = 65;  // 64 upper-case hex digits and a terminator
constexpr uint32_t MEMBER_RSA_MODULUS_DIGITS = 32;
constexpr uint32_t MEMBER_RSA_EXPONENT_DIGITS = 5;

// The login server's public key as hexadecimal texts (a 128-bit modulus of
// 32 digits and a 5-digit exponent).
struct MEMBER_RSA_KEY {
    char modulus[MEMBER_RSA_MODULUS_DIGITS + 1];
    char exponent[MEMBER_RSA_EXPONENT_DIGITS + 1];
};

// The MD5 of length bytes of text as 32 lower-case hexadecimal characters
// and a terminator (out holds 33 bytes). No state: any thread. 0; 1624 for
// a null text or out.
int32_t encode_password_by_md5(const char *text, uint32_t length, char *out);
// The MD5 of the hash text, the same way.
int32_t member_double_md5(char *out, const char *hash_text, uint32_t length);
// The 64-character RSA text of the 32-character double hash: two blocks,
// H2[0..15] and H2[16..31] each followed by 8 random upper-case hexadecimal
// digits, each encrypted as m^e mod n and written in upper-case hexadecimal,
// padded on the right with '0' to 32 characters. 0, or -1 for a key or
// hash that cannot be used.
int32_t member_rsa(char *out, const char *double_hash, const MEMBER_RSA_KEY *key);
// The same with the 16 random digits given (tests compare it with an
// independent implementation).
int32_t member_rsa_with_tail(char *out, const char *double_hash, const MEMBER_RSA_KEY *key, const char *tail16);
