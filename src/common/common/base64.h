// Base64 (RFC 4648 alphabet, "=" padding) and Base32 (RFC 4648 alphabet,
// unpadded) text.
#pragma once

#include <cstdint>

// Writes the Base64 text of len bytes, zero-terminated, into text_out
// (text_size bytes). len <= 0 gives the empty string. -1 for a null argument
// or when the text and its terminator do not fit; nothing is written then.
int32_t mw_base64_encode(const uint8_t *data, int32_t len, char *text_out, uint32_t text_size);

// Decodes a zero-terminated Base64 text shorter than 1024 characters into
// out (out_size bytes). One final "/" is dropped and missing "=" padding is
// assumed. No terminator is written. length_out (may be null) receives the
// number of bytes decoded. -1 for a null text or output, a text of 1024
// characters or more, a malformed text (a character outside the alphabet,
// "=" anywhere but the end, more than two padding characters), or when the
// result does not fit; out is left untouched then.
int32_t mw_base64_decode(const char *text, uint8_t *out, uint32_t out_size, uint32_t *length_out);

// Decodes len characters of unpadded Base32 (letters in either case, digits
// 2 to 7) into exactly floor(len * 5 / 8) bytes of out. -1 for any other
// character, a negative len, a null argument, or out_size below that count.
int32_t mw_decode_base32(const char *text, int32_t len, uint8_t *out, uint32_t out_size);
