// The runtime's plain string and memory functions, its own small formatter,
// number/text conversions, byte order, hexadecimal text, the text form of a
// content id, the 64-bit size/CRC hash and UTF-8 prefix lengths.
//
// Strings are 8-bit and zero-terminated; lengths count bytes. Functions that
// return an int32_t status return 0 on success. Every function that writes
// into a caller's buffer is given that buffer's size and never writes past it.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "common/common/cid.h"

#define MW_PRINTF_FORMAT(fmt_index, first_arg) __attribute__((format(printf, fmt_index, first_arg)))

// Length of the hexadecimal text of a content id (CID_SIZE bytes).
constexpr uint32_t MW_CID_TEXT_LEN = 40;

// mw_replace_str refuses to grow strings of this many bytes or more.
constexpr uint32_t MW_REPLACE_STR_MAX_LEN = 1024;

// mw_fprintf / mw_printf format into a buffer of this size.
constexpr uint32_t MW_FPRINTF_BUFFER_SIZE = 512;

// ---- Strings ---------------------------------------------------------------

// Length in bytes; 0 for a null pointer.
uint32_t mw_strlen(const char *s);

// Byte-wise and ASCII case-insensitive comparisons with the sign convention of
// strcmp. A null pointer orders before every string and equals another null.
int32_t mw_strcmp(const char *a, const char *b);
int32_t mw_stricmp(const char *a, const char *b);
int32_t mw_strncmp(const char *a, const char *b, uint32_t n);
int32_t mw_strnicmp(const char *a, const char *b, uint32_t n);

// Copies at most n characters of src into dst (dst_size bytes) and terminates
// it. -1 (and dst emptied) when those characters and the terminator do not
// fit; 1624 for a null dst or src.
int32_t mw_strncpy(char *dst, uint32_t dst_size, const char *src, uint32_t n);

// Appends at most n characters of src to the string in dst (dst_size bytes)
// and terminates it. -1 (dst unchanged) when the result would not fit or dst
// holds no terminator within dst_size; 1624 for a null dst or src.
int32_t mw_strcat(char *dst, uint32_t dst_size, const char *src, uint32_t n);

// First ch at or after offset from, or null (also when from lies beyond the
// string's end).
char *mw_strchr(char *s, char ch, uint32_t from);
const char *mw_strchr(const char *s, char ch, uint32_t from);

// First occurrence of pattern at or after offset from, or null.
char *mw_strstr(char *s, const char *pattern, uint32_t from);
const char *mw_strstr(const char *s, const char *pattern, uint32_t from);

// Last ch, or null.
char *mw_strrchr(char *s, char ch);
const char *mw_strrchr(const char *s, char ch);

// Removes leading / trailing blanks (tab, line feed, carriage return, space)
// in place. 1624 for a null string.
int32_t mw_trim_prefix_lws(char *s);
int32_t mw_trim_postfix_lws(char *s);

// Replaces, in place, every occurrence of pattern (left to right, never inside
// inserted text) by replacement. s lives in a buffer of s_size bytes. A null or
// empty pattern changes nothing. -1 and no change when the replacement is
// longer than the pattern and s is MW_REPLACE_STR_MAX_LEN bytes or longer, when
// the result would not fit in s_size, or when s is not terminated within
// s_size; 1624 for a null s or replacement.
int32_t mw_replace_str(char *s, uint32_t s_size, const char *pattern, const char *replacement);

// Length of the longest prefix of s, at most n bytes, that does not end
// inside a multi-byte UTF-8 character.
uint32_t mw_get_sub_utf8_str_len(const char *s, uint32_t n);

// ---- Memory ----------------------------------------------------------------

// Fills len bytes; 1624 for a null buffer with len above 0.
int32_t mw_memset(void *buf, int32_t value, uint32_t len);
// len 0: nothing; a null dst or src with len above 0: 1624; otherwise copies
// (overlap allowed).
int32_t mw_memcpy(void *dst, const void *src, uint32_t len);
// Copy that allows overlap; nothing when dst equals src or len is 0.
int32_t mw_memmove(void *dst, const void *src, uint32_t len);
// 0 when equal; else a[i] - b[i] at the first difference, both bytes taken as
// signed 8-bit values.
int32_t mw_memcmp(const void *a, const void *b, uint32_t len);
// 1 when the first len bytes are equal (also for len 0), else 0.
int32_t mw_data_cmp(const void *a, const void *b, uint32_t len);

// ---- Formatter -------------------------------------------------------------
// Conversions printed: %d %u %x %X %s %ld %lu %lld %llu (%x and %X both in
// upper case, %ld / %lu take long). Every other C conversion (with flags,
// width, precision or length modifiers) is copied to the output as written,
// its arguments taken and skipped; "%%" gives two percent signs and an unknown
// form after "%" gives the "%" alone. The output is cut to size - 1
// characters (strings keep their first characters, numbers their last digits)
// and always terminated when size > 0. Result: characters written.

int32_t mw_snprintf(char *buf, uint32_t size, const char *fmt, ...) MW_PRINTF_FORMAT(3, 4);
int32_t mw_vsnprintf(char *buf, uint32_t size, const char *fmt, va_list args) MW_PRINTF_FORMAT(3, 0);

// Format at most MW_FPRINTF_BUFFER_SIZE - 1 characters and write them to the
// descriptor with mw_write; the write's result is returned.
int32_t mw_fprintf(int32_t fd, const char *fmt, ...) MW_PRINTF_FORMAT(2, 3);
int32_t mw_vfprintf(int32_t fd, const char *fmt, va_list args) MW_PRINTF_FORMAT(2, 0);
int32_t mw_printf(const char *fmt, ...) MW_PRINTF_FORMAT(1, 2);

// ---- Numbers and text ------------------------------------------------------

// Decimal conversion of the system library (0 for a null string).
int32_t mw_atoi(const char *s);

// Unsigned value of exactly len decimal digits (wrapping on overflow); 1624
// for a null string or output, len 0 or a character that is not a digit.
int32_t mw_str_to_u64(const char *s, uint32_t len, uint64_t *value);

// The checked reading for numbers from outside input (the network, a file):
// as mw_str_to_u64, but a value above max (the field's own width, 2^64 - 1
// for a 64-bit field) is refused with 1624 too, so that a number too large
// is never taken as a wrapped or clipped one. Leading zeros are allowed.
// The value is written only on success.
int32_t mw_str_to_u64_checked(const char *s, uint32_t len, uint64_t *value, uint64_t max = UINT64_MAX);

// Value as text in base 2 to 16 (digits "0123456789ABCDEF") into buf of size
// bytes; when the digits do not fit the most significant ones are dropped.
// Negative signed values get "-" first (empty text when size is 2 or less).
// 1624 for another base or a null buffer with size above 0.
int32_t mw_u64toa(uint64_t value, char *buf, uint32_t size, uint32_t base);
int32_t mw_u32toa(uint32_t value, char *buf, uint32_t size, uint32_t base);
int32_t mw_i64toa(int64_t value, char *buf, uint32_t size, uint32_t base);
int32_t mw_i32toa(int32_t value, char *buf, uint32_t size, uint32_t base);

// Decimal text through the formatter ("%llu" / "%u"); 0.
int32_t mw_u64_to_str(uint64_t value, char *buf, uint32_t size);
int32_t mw_u32_to_str(uint32_t value, char *buf, uint32_t size);

int32_t mw_abs(int32_t v);

void mw_srand(uint32_t seed);
int32_t mw_rand();

// Byte order between host and network (big-endian) order.
uint16_t mw_htons(uint16_t v);
uint16_t mw_ntohs(uint16_t v);
uint32_t mw_htonl(uint32_t v);
uint32_t mw_ntohl(uint32_t v);

// IPv4 address of dotted text in network order; all ones when the text is
// not an address.
uint32_t mw_inet_addr(const char *s);
// The same into *address; 1924 when the result is all ones (so the broadcast
// address is refused too), 1624 for a null output.
int32_t mw_inet_aton(const char *s, uint32_t *address);
// Dotted decimal text of an address in network order; -1 (buf emptied) when
// the text and its terminator do not fit in size.
int32_t mw_inet_ntoa(uint32_t address, char *buf, uint32_t size);

// ---- Hexadecimal text ------------------------------------------------------

// Two upper-case digits and a terminator; -1 when size is below 3.
int32_t char2hex(uint8_t byte, char *buf, uint32_t size);
// Two upper-case digits per byte, high nibble first, no terminator, as many
// whole pairs as fit in size. 1624 for a null argument with work to do.
int32_t str2hex(const void *data, uint32_t len, char *buf, uint32_t size);
// Value of one hexadecimal digit in either case; 0 for any other character.
int32_t mw_hex_2_int(char ch);

// Reads the first 40 characters of text as 20 hexadecimal byte pairs into
// cid (CID_SIZE bytes). -1 for a null or short text, a null cid or a
// character that is not a hexadecimal digit (bytes before the bad pair are
// written); 1 when all 20 bytes are zero; 0 otherwise.
int32_t mw_string_to_cid(const char *text, uint8_t *cid);

// ---- Hash ------------------------------------------------------------------

// ELF-style hash started from all ones in the upper 32 bits, the CRC-16 of
// the bytes in bits 16 to 31 and the low 16 bits of len below; 0 for null
// data or len 0.
uint64_t mw_generate_hash_from_size_crc_hashvalue(const void *data, uint32_t len);
