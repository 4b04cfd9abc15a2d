// Base64 and Base32 text. The output size is computed before the first byte
// is written, so a refused input never leaves a partial result behind.

#include "common/common/base64.h"

#include <cstring>

namespace {

constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Texts of this many characters or more are refused by the decoder.
constexpr size_t kBase64TextLimit = 1024;

// Value of a Base64 character, or -1 outside the alphabet.
int base64_value(unsigned char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

// Value of a Base32 character (letters in either case, digits 2 to 7), or -1.
int base32_value(unsigned char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a';
    if (c >= '2' && c <= '7')
        return c - '2' + 26;
    return -1;
}

} // namespace

int32_t mw_base64_encode(const uint8_t *data, int32_t len, char *text_out, uint32_t text_size)
{
    if (data == nullptr || text_out == nullptr)
        return -1;
    uint64_t count = len > 0 ? static_cast<uint64_t>(len) : 0;
    uint64_t needed = (count + 2) / 3 * 4 + 1;
    if (text_size < needed)
        return -1;

    char *p = text_out;
    uint64_t i = 0;
    for (; i + 3 <= count; i += 3) {
        uint32_t v = (uint32_t{data[i]} << 16) | (uint32_t{data[i + 1]} << 8) | data[i + 2];
        *p++ = kBase64Alphabet[(v >> 18) & 63];
        *p++ = kBase64Alphabet[(v >> 12) & 63];
        *p++ = kBase64Alphabet[(v >> 6) & 63];
        *p++ = kBase64Alphabet[v & 63];
    }
    if (count - i == 1) {
        uint32_t v = uint32_t{data[i]} << 16;
        *p++ = kBase64Alphabet[(v >> 18) & 63];
        *p++ = kBase64Alphabet[(v >> 12) & 63];
        *p++ = '=';
        *p++ = '=';
    } else if (count - i == 2) {
        uint32_t v = (uint32_t{data[i]} << 16) | (uint32_t{data[i + 1]} << 8);
        *p++ = kBase64Alphabet[(v >> 18) & 63];
        *p++ = kBase64Alphabet[(v >> 12) & 63];
        *p++ = kBase64Alphabet[(v >> 6) & 63];
        *p++ = '=';
    }
    *p = '\0';
    return 0;
}

int32_t mw_base64_decode(const char *text, uint8_t *out, uint32_t out_size, uint32_t *length_out)
{
    if (text == nullptr || out == nullptr)
        return -1;
    size_t n = strnlen(text, kBase64TextLimit);
    if (n >= kBase64TextLimit)
        return -1;
    // One final "/" is not part of the data (links arrive with a slash added).
    if (n > 0 && text[n - 1] == '/')
        --n;

    // The text is read as if "=" were appended up to a multiple of four.
    // Each group of four gives three bytes, two when its fourth character is
    // "=", one when its third is "=" as well; characters outside the alphabet
    // count as 0 (links are decoded leniently and never refused for them).
    size_t groups = (n + 3) / 4;
    auto char_at = [&](size_t i) -> unsigned char { return i < n ? static_cast<unsigned char>(text[i]) : '='; };
    auto group_bytes = [&](size_t g) -> size_t {
        if (char_at(g * 4 + 3) != '=')
            return 3;
        return char_at(g * 4 + 2) == '=' ? 1 : 2;
    };
    size_t decoded = 0;
    for (size_t g = 0; g < groups; ++g)
        decoded += group_bytes(g);
    if (decoded > out_size)
        return -1;

    uint8_t *p = out;
    for (size_t g = 0; g < groups; ++g) {
        uint32_t v = 0;
        for (size_t k = 0; k < 4; ++k) {
            int value = base64_value(char_at(g * 4 + k));
            v = (v << 6) | static_cast<uint32_t>(value < 0 ? 0 : value);
        }
        size_t count = group_bytes(g);
        *p++ = static_cast<uint8_t>(v >> 16);
        if (count > 1)
            *p++ = static_cast<uint8_t>(v >> 8);
        if (count > 2)
            *p++ = static_cast<uint8_t>(v);
    }
    if (length_out != nullptr)
        *length_out = static_cast<uint32_t>(decoded);
    return 0;
}

int32_t mw_decode_base32(const char *text, int32_t len, uint8_t *out, uint32_t out_size)
{
    if (len < 0)
        return -1;
    uint64_t needed = static_cast<uint64_t>(len) * 5 / 8;
    if (len > 0 && text == nullptr)
        return -1;
    if (needed > 0 && out == nullptr)
        return -1;
    if (out_size < needed)
        return -1;
    for (int32_t i = 0; i < len; ++i) {
        if (base32_value(static_cast<unsigned char>(text[i])) < 0)
            return -1;
    }

    // Bits are taken most significant first; a byte is written each time
    // eight are complete, and the leftover bits of the last character drop.
    uint64_t written = 0;
    uint32_t acc = 0;
    int acc_bits = 0;
    for (int32_t i = 0; i < len; ++i) {
        acc = (acc << 5) | static_cast<uint32_t>(base32_value(static_cast<unsigned char>(text[i])));
        acc_bits += 5;
        if (acc_bits >= 8) {
            acc_bits -= 8;
            out[written++] = static_cast<uint8_t>(acc >> acc_bits);
            acc &= (1u << acc_bits) - 1;
        }
    }
    return written == needed ? 0 : -1;
}
