// Small strings: one pool copy of a text of at most 8192 bytes with its
// length (the application module keeps main-frame texts in them), and the
// percent-encoding of one part of an address, such as a search keyword,
// before a module appends it to a request address.
#pragma once

#include <cstdint>

constexpr uint32_t VSTRING_MAX_LEN = 8192;

// Consistent when text is null exactly when len is 0, and len is at most
// 8192; otherwise text holds len + 1 bytes ending in a zero byte.
struct vstring {
    char *text;
    uint32_t len;
};

// Sets up s from length bytes of text (stopping after a zero byte): a null s
// does nothing; length 0 or above 8192, or a null text, gives the empty
// string. 0, or the pool's error (s then empty).
int32_t vstring_construct_from_cstr(vstring *s, const char *text, uint32_t length);
// Frees the text; s becomes empty. 0.
int32_t vstring_clear(vstring *s);
// -1 when s, or text and length, are not consistent (s is then unchanged);
// otherwise replaces the text as vstring_construct_from_cstr does.
int32_t vstring_copy_from_cstr(vstring *s, const char *text, uint32_t length);
// The text of a consistent string, else null.
const char *vstring_cstr(const vstring *s);
int32_t _vstring_is_valid(const vstring *s);
int32_t _vstring_is_valid_cstr(const char *text, uint32_t length);

// 1 for the characters that an address part must not carry as they are: the
// space, control characters, " # % < > [ \ ] ^ ` { | } ~; 0 for every other
// character, bytes of 128 and above included.
int32_t ui_url_object_need_escape(unsigned char c);
// Percent-encodes src into out (size bytes, filled with zeros first): those
// characters and every byte of 128 and above become "%XX" in upper-case
// hexadecimal, a "%" already followed by two hexadecimal digits stays as it
// is and any other "%" becomes "%25". Never writes past out and always leaves
// a terminating zero inside it: the encoding stops before a character that
// would not fit with the terminator (size 3 × the source length + 1 always
// suffices). The number of characters escaped; -1 for a null src or out, or
// a size below the source's length or of 0.
int32_t ui_url_object_encode(const char *src, char *out, uint32_t size);
