// The string behaviours screens rely on. Texts are UTF-8 std::strings;
// lengths, indexes and ranges count UTF-16 code units, as the platform's
// strings do (a CJK character is 1, a character outside the basic plane 2).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/value.h"

namespace platform {

inline constexpr size_t kNotFound = static_cast<size_t>(-1);

struct Range {
    size_t location = 0;
    size_t length = 0;
    size_t end() const { return location + length; }
    bool operator==(const Range &o) const { return location == o.location && length == o.length; }
};

// ---- UTF-16 view of UTF-8 text ----
size_t utf16Length(std::string_view s);
// The byte offset in s of UTF-16 index i (s.size() at or past the end; an
// index inside a surrogate pair gives the pair's start).
size_t utf8OffsetOfUtf16Index(std::string_view s, size_t i);
// Substrings by UTF-16 index; positions past the end are clamped to it.
std::string substringWithRange(std::string_view s, Range r);
std::string substringFromIndex(std::string_view s, size_t i);
std::string substringToIndex(std::string_view s, size_t i);
// The first occurrence of needle in UTF-16 units ({kNotFound, 0} when absent
// or empty); caseless compares ASCII letters without regard to case.
Range rangeOfString(std::string_view s, std::string_view needle, bool caseless = false);

// Whether s is well-formed UTF-8 (no overlong forms, surrogates or values
// above U+10FFFF).
bool isValidUtf8(std::string_view s);
// The well-formed UTF-8 sequence at s[i] (i < s.size()): its length, with
// its code point in *cp; 0 when none starts there (a stray byte, an overlong
// form, a surrogate, a value above U+10FFFF or a cut sequence).
size_t utf8Sequence(std::string_view s, size_t i, char32_t *cp);
// The characters of the UTF-8 text s as ISO Latin-1 bytes, one byte per
// character; nothing when a character lies above U+00FF or s is not UTF-8.
std::optional<std::string> latin1Bytes(std::string_view s);

// ---- numbers, read the way the platform's string readers read them ----
// Leading white space and a sign are skipped, digits read up to the first
// other character; no digits give 0; values beyond the type are clamped.
int32_t intValue(std::string_view s);
int64_t longLongValue(std::string_view s);
// A decimal number with optional fraction and exponent; 0 when none.
double doubleValue(std::string_view s);
float floatValue(std::string_view s);
// The decimal text of a number as the platform's number object gives it:
// integers in full, a boolean as 1 or 0, a floating value in the shortest
// form that reads back the same ("0.1", "5"); empty for a value that is not
// a number.
std::string numberText(const Value &number);

// ---- trimming ----
enum class CharacterSet {
    Whitespace,           // space, tab and the other space separators (U+00A0, U+3000, ...)
    WhitespaceAndNewline, // those, line and paragraph separators, U+000A-U+000D, U+0085
};
std::string trimming(std::string_view s, CharacterSet set);
// Trimming the characters of chars (UTF-8).
std::string trimmingCharacters(std::string_view s, std::string_view chars);

// ---- path pieces ----
std::string lastPathComponent(std::string_view path);
std::string pathExtension(std::string_view path);
std::string deletingLastPathComponent(std::string_view path);
std::string deletingPathExtension(std::string_view path);
std::string appendingPathComponent(std::string_view path, std::string_view component);

// ---- percent escapes ----
// Escapes (as UTF-8 %XX) every character that is never legal in an address,
// and beyond those every character of extraToEscape. Left as they stand:
// letters, digits, "-_.!~*'()", ";/?:@&=+$,", "#", "[", "]" and "%".
std::string addingPercentEscapes(std::string_view s, std::string_view extraToEscape = {});
// The extra set that escapes every reserved character too.
inline constexpr std::string_view kReservedUrlCharacters = "!*'();:@&=+$,/?%#[]";
// Nothing when a "%" is not followed by two hex digits or the bytes are not UTF-8.
std::optional<std::string> replacingPercentEscapes(std::string_view s);

// ---- formats ----
// printf-like formatting with the platform's %@ (a value's text: a string as
// it is, anything else its description). Each conversion takes the next
// argument: %d %i %u %ld %lld %lu %llu %x %X %o (integers), %f %e %g (with
// width and precision), %s %@, %c, %%. Missing arguments format as nil/0.
std::string format(std::string_view fmt, std::initializer_list<Value> args);

// ---- identifiers ----
// (A device token's description is Value(bytes).description(): lower-case
// hex in groups of four bytes between angle brackets.)
// A new random version-4 UUID in upper-case "8-4-4-4-12" form.
std::string makeUuidString();

// ---- hashing ----
// A deterministic 32-bit hash of the text's UTF-16 units (FNV-1a over each
// unit): the same text gives the same number in every run and process. A
// byte that starts no well-formed UTF-8 sequence counts as one unit of its
// own value.
uint32_t stringHash(std::string_view s);

// ---- collections ----
// The array sorted (stably) by a number: the element itself when key is empty
// or a number accessor ("intValue", "unsignedIntegerValue", ...), otherwise
// the element's dictionary entry key.
Array sortedByNumberKey(const Array &a, std::string_view key, bool ascending);

} // namespace platform
