// Character sets: guesses whether a byte string is plain ASCII, GBK, BIG5 or
// UTF-8, and converts between UTF-8 and GBK and between UTF-8 and BIG5 with
// the runtime's own mapping tables (code pages 936 and 950).
//
// UTF-8 here covers code points up to 0xFFE5 in one to three bytes; four-byte
// sequences and code points above 0xFFE5 are not convertible.
#pragma once

#include <cstdint>

// Results of mw_conjecture_code_page.
constexpr int32_t MW_CODE_PAGE_ASCII = 0;
constexpr int32_t MW_CODE_PAGE_GBK = 1;
constexpr int32_t MW_CODE_PAGE_UTF8 = 2;
constexpr int32_t MW_CODE_PAGE_BIG5 = 3;

// Classes of GBK codes (mw_get_gbk_type).
constexpr int32_t MW_GBK_TYPE_GB2312_HANZI = 0;  // lead 0xB0..0xF7, trail 0xA0..0xFE
constexpr int32_t MW_GBK_TYPE_GBK3 = 1;          // lead 0x81..0xA0, trail 0x40..0xFE
constexpr int32_t MW_GBK_TYPE_GBK4 = 2;          // code >= 0xAA00, lead < 0xFF, trail 0x40..0xA0
constexpr int32_t MW_GBK_TYPE_GBK1 = 3;          // lead 0xA1..0xA9, trail 0xA0..0xEF
constexpr int32_t MW_GBK_TYPE_GBK5 = 4;          // lead 0xA8..0xA9, trail 0x40..0x95
constexpr int32_t MW_GBK_TYPE_OTHER = 255;

// String conversions. text is a terminated string of len bytes (len must be
// its length); size is in/out.
// - With out: out is zeroed over *size bytes; the converted text must leave
//   at least one byte free for its terminator. On success the result is 0 and
//   *size is the number of bytes written (terminator not counted).
// - Without out (null): nothing is written; *size becomes the buffer size the
//   conversion needs, terminator included.
// On failure (bad arguments, an unconvertible character, too small a buffer)
// the result is -1 and *size is 0. Nothing is ever written past *size bytes.
int32_t mw_gbk_2_utf8(const char *text, uint32_t len, char *out, uint32_t *size);
int32_t mw_utf8_2_gbk(const char *text, uint32_t len, char *out, uint32_t *size);
int32_t mw_big5_2_utf8(const char *text, uint32_t len, char *out, uint32_t *size);
int32_t mw_utf8_2_big5(const char *text, uint32_t len, char *out, uint32_t *size);

// The same conversions, returning the number of multi-byte characters
// converted, or -1 with *size left as it was.
int32_t mw_gbk_2_utf8_str(const char *text, uint32_t len, char *out, uint32_t *size);
int32_t mw_utf8_2_gbk_str(const char *text, uint32_t len, char *out, uint32_t *size);
int32_t mw_big5_2_utf8_str(const char *text, uint32_t len, char *out, uint32_t *size);
int32_t mw_utf8_2_big5_str(const char *text, uint32_t len, char *out, uint32_t *size);

// The guessed encoding of a terminated byte string: MW_CODE_PAGE_ASCII (also
// when no reading fits), _GBK, _UTF8 or _BIG5. A null text gives ASCII.
int32_t mw_conjecture_code_page(const char *text);

// Converts text of the guessed encoding to UTF-8. -1 for a null text, len 0
// or a null size. GBK and BIG5 text is converted as by mw_gbk_2_utf8 and
// mw_big5_2_utf8. ASCII and UTF-8 text is copied: with out and a nonzero
// *size, the len bytes are copied when they fit (a terminator follows when
// there is room) and *size becomes len; when they do not fit nothing is
// copied, the result is -1 and *size is 0. Without out (or with *size 0),
// *size becomes len.
int32_t mw_any_format_to_utf8(const char *text, uint32_t len, char *out, uint32_t *size);

// One two-byte character (pair[0] lead, pair[1] trail) to UTF-8 in out (room
// for 3 bytes): the number of bytes written, 1 to 3, with a terminator after
// one or two bytes; -1 when the code has no character or its code point is
// above 0xFFE5.
int32_t mw_gbk_2_utf8_char(const char *pair, char *out);
int32_t mw_big5_2_utf8_char(const char *pair, char *out);

// One UTF-8 character (a terminated string is read up to its terminator, at
// most 3 bytes) to a two-byte code in out[0] (lead) and out[1]: 0, or -1 when
// the character does not decode or has no code.
int32_t mw_utf8_2_gbk_char(const char *character, char *out);
int32_t mw_utf8_2_big5_char(const char *character, char *out);

// The code point of the UTF-8 character at character (continuation bits are
// not checked); 0xFFFF when the lead byte is 0 or 0xF0 and above.
uint16_t mw_uft8_to_unicode(const char *character);

// Code point to UTF-8 in out (room for 3 bytes): the number of bytes written,
// with a terminator after one or two bytes; -1 above 0xFFE5.
int32_t mw_unicode_to_uft8(uint32_t code_point, char *out);

// Whether a code (lead << 8 | trail) is a character of the mapping.
bool is_gbk_char(uint16_t code);
bool is_big5_char(uint16_t code);

// The class of a GBK code, MW_GBK_TYPE_*.
int32_t mw_get_gbk_type(uint16_t code);
