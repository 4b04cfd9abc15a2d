/*
 * Implements text handling over UTF-8 strings whose indexes count UTF-16 units, along with number
 * parsing, path pieces, percent escapes, formatting, sorting and hashing. Two decoders serve it:
 * utf8Sequence is strict and reports malformed input with 0, while decode is lenient and moves
 * forward by at least one byte, so scanning loops end whatever the bytes are. Index functions walk
 * the text from its start through decode and units, then cut the original bytes, so their cost
 * grows with the text. No function here keeps state between calls.
 */
#include "platform/foundation/strings.h"

#include <sys/random.h>

#include <algorithm>
#include <charconv>
#include <cerrno>
#include <climits>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

namespace platform {

// The lead byte fixes the length n, the first payload bits v and min, the smallest code point that
// needs that length. *cp is written only on success, so a caller must test the result before
// reading it.
size_t utf8Sequence(std::string_view s, size_t i, char32_t *cp) {
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char b0 = byte(i);
    if (b0 < 0x80) {
        *cp = b0;
        return 1;
    }
    size_t n = 0;
    char32_t v = 0, min = 0;
    if ((b0 & 0xE0) == 0xC0) {
        n = 2, v = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        n = 3, v = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        n = 4, v = b0 & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    // With i < s.size(), which the caller must ensure, the subtraction cannot wrap, and a sequence
    // cut by the end is refused before its bytes are read.
    if (s.size() - i < n) return 0;
    for (size_t k = 1; k < n; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
        v = (v << 6) | (byte(i + k) & 0x3F);
    }
    // An overlong form decodes below min: C0 AF gives 0x2F, under 0x80, and is refused.
    if (v < min || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return 0;
    *cp = v;
    return n;
}

namespace {
// Decodes one code point at s[i]; a malformed byte counts as one U+FFFD.
char32_t decode(std::string_view s, size_t &i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    int n = 0;
    char32_t cp;
    if (c < 0x80) {
        ++i;
        return c;
    } else if ((c & 0xE0) == 0xC0) {
        n = 1;
        cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
        n = 2;
        cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
        n = 3;
        cp = c & 0x07;
    } else {
        ++i;
        return 0xFFFD;
    }
    // Here n counts only the continuation bytes, so i + n is the last byte the sequence needs.
    if (i + n >= s.size()) {
        ++i;
        return 0xFFFD;
    }
    for (int k = 1; k <= n; ++k) {
        const unsigned char cc = static_cast<unsigned char>(s[i + k]);
        // Only the lead byte is consumed on a bad continuation, so the characters after it
        // survive: E4 41 42 gives U+FFFD, then "A" and "B".
        if ((cc & 0xC0) != 0x80) {
            ++i;
            return 0xFFFD;
        }
        cp = (cp << 6) | (cc & 0x3F);
    }
    i += n + 1;
    return cp;
}

size_t units(char32_t cp) { return cp >= 0x10000 ? 2 : 1; }

// Each continuation byte carries six bits and the lead byte the rest: U+4E2D becomes E4 B8 AD.
void encode(std::string &out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

bool isSpaceSeparator(char32_t c) {
    return c == ' ' || c == '\t' || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}
bool isNewline(char32_t c) { return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029; }

bool validUtf8(std::string_view s) {
    char32_t cp = 0;
    for (size_t i = 0, n = 0; i < s.size(); i += n)
        if ((n = utf8Sequence(s, i, &cp)) == 0) return false;
    return true;
}

// Skips leading white space (including newlines, as the platform's readers do).
size_t skipSpace(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        size_t j = i;
        char32_t c = decode(s, j);
        if (!isSpaceSeparator(c) && !isNewline(c)) break;
        i = j;
    }
    return i;
}

template <class T> T parseInteger(std::string_view s) {
    size_t i = skipSpace(s);
    bool neg = false;
    // One sign at most is taken: "+-5" stops at the "-" and gives 0.
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
    // Accumulate as a negative number so the minimum stays representable.
    T v = 0;
    bool clamped = false;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
        const int d = s[i] - '0';
        if (clamped) continue;
        // Division rounds toward zero, so this holds exactly when v * 10 - d would pass the
        // minimum. For 32 bits, v = -214748364 accepts d = 8 and reaches -2147483648; with d = 9
        // the limit is -214748363 and the value clamps.
        if (v < (std::numeric_limits<T>::min() + d) / 10) {
            clamped = true;
            continue;
        }
        v = v * 10 - d;
    }
    if (clamped) return neg ? std::numeric_limits<T>::min() : std::numeric_limits<T>::max();
    // The minimum has no positive counterpart, so "2147483648" read as 32 bits gives 2147483647
    // instead of overflowing on negation.
    if (!neg) return v == std::numeric_limits<T>::min() ? std::numeric_limits<T>::max() : -v;
    return v;
}
} // namespace

size_t utf16Length(std::string_view s) {
    size_t n = 0;
    for (size_t i = 0; i < s.size();) n += units(decode(s, i));
    return n;
}

// Adds up units until index is reached. For "a", U+1F600, "b", index 3 gives byte 5, while index 2
// takes n from 1 to 3 and so gives byte 1, where the pair starts.
size_t utf8OffsetOfUtf16Index(std::string_view s, size_t index) {
    size_t n = 0;
    for (size_t i = 0; i < s.size();) {
        if (n >= index) return i;
        const size_t at = i;
        n += units(decode(s, i));
        if (n > index) return at; // inside a surrogate pair
    }
    return s.size();
}

// A start inside a surrogate pair takes in the whole character, while an end inside one leaves
// that character out.
std::string substringWithRange(std::string_view s, Range r) {
    const size_t a = utf8OffsetOfUtf16Index(s, r.location);
    // The test comes before r.end() because location + length could wrap to a small number; such a
    // range runs to the end of the text.
    const size_t b = r.length > SIZE_MAX - r.location ? s.size() : utf8OffsetOfUtf16Index(s, r.end());
    return std::string(s.substr(a, b > a ? b - a : 0));
}

std::string substringFromIndex(std::string_view s, size_t i) {
    return std::string(s.substr(utf8OffsetOfUtf16Index(s, i)));
}

std::string substringToIndex(std::string_view s, size_t i) {
    return std::string(s.substr(0, utf8OffsetOfUtf16Index(s, i)));
}

// Searches bytes and converts the result to UTF-16 units afterwards. In well-formed text a match
// can only start at a character, since lead and continuation bytes never share values.
Range rangeOfString(std::string_view s, std::string_view needle, bool caseless) {
    if (needle.empty() || needle.size() > s.size()) return {kNotFound, 0};
    auto eq = [caseless](char a, char b) {
        if (!caseless) return a == b;
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        return lower(a) == lower(b);
    };
    auto it = std::search(s.begin(), s.end(), needle.begin(), needle.end(), eq);
    if (it == s.end()) return {kNotFound, 0};
    const size_t at = static_cast<size_t>(it - s.begin());
    return {utf16Length(s.substr(0, at)), utf16Length(needle)};
}

int32_t intValue(std::string_view s) { return parseInteger<int32_t>(s); }
int64_t longLongValue(std::string_view s) { return parseInteger<int64_t>(s); }

// Marks out the number by hand before strtod sees it, so forms that strtod itself accepts, such as
// "inf" or "0x10", give 0 here.
double doubleValue(std::string_view s) {
    size_t i = skipSpace(s);
    const size_t start = i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    size_t digits = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
    }
    // Digits on either side of the point are enough, so ".5" and "5." are numbers, but "." and "-"
    // are not.
    if (digits == 0) return 0;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        // The exponent is looked at through j and taken only if it has a digit: "2e+x" reads as 2.
        size_t j = i + 1;
        if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
        if (j < s.size() && s[j] >= '0' && s[j] <= '9') {
            while (j < s.size() && s[j] >= '0' && s[j] <= '9') ++j;
            i = j;
        }
    }
    // strtod reads the decimal point of the C locale only in that locale;
    // the text is plain ASCII here, so copy it and read it with "." fixed.
    std::string text(s.substr(start, i - start));
    const struct lconv *lc = std::localeconv();
    // Under a locale with a decimal comma, "1.5" must become "1,5", or strtod would stop after the
    // 1.
    if (lc && lc->decimal_point && std::strcmp(lc->decimal_point, ".") != 0) {
        auto dot = text.find('.');
        if (dot != std::string::npos) text.replace(dot, 1, lc->decimal_point);
    }
    return std::strtod(text.c_str(), nullptr);
}

float floatValue(std::string_view s) { return static_cast<float>(doubleValue(s)); }

namespace {
// s without the leading and trailing characters for which member holds.
template <class Member> std::string trimBy(std::string_view s, Member member) {
    size_t begin = 0;
    while (begin < s.size()) {
        size_t j = begin;
        if (!member(decode(s, j))) break;
        begin = j;
    }
    // UTF-8 is decoded forwards only, so the tail is found by moving end past each character that
    // stays. For " a b " begin is 1 and end goes to 2, then 4, giving "a b"; a text of members
    // alone leaves end at begin and gives an empty string.
    size_t end = begin, i = begin;
    while (i < s.size()) {
        const char32_t c = decode(s, i);
        if (!member(c)) end = i;
    }
    return std::string(s.substr(begin, end - begin));
}
} // namespace

std::string trimming(std::string_view s, CharacterSet set) {
    return trimBy(s, [set](char32_t c) {
        return isSpaceSeparator(c) || (set == CharacterSet::WhitespaceAndNewline && isNewline(c));
    });
}

std::string trimmingCharacters(std::string_view s, std::string_view chars) {
    // Splitting chars into code points makes a multi-byte character match as a whole, never by one
    // of its bytes.
    std::vector<char32_t> set;
    for (size_t i = 0; i < chars.size();) set.push_back(decode(chars, i));
    return trimBy(s, [&](char32_t c) { return std::find(set.begin(), set.end(), c) != set.end(); });
}

namespace {
// The path without trailing slashes ("/" stays "/").
std::string_view stripSlashes(std::string_view p) {
    while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
    return p;
}
// The index of the extension's dot in the last component, or npos.
size_t extensionDot(std::string_view p) {
    const size_t slash = p.rfind('/');
    const size_t compStart = slash == std::string_view::npos ? 0 : slash + 1;
    const size_t dot = p.rfind('.');
    // A dot at the start of the component or at its end makes no extension, nor does one in an
    // earlier directory: ".profile", "name." and "a.b/c" have none, while "x.tar.gz" has "gz".
    if (dot == std::string_view::npos || dot <= compStart || dot + 1 >= p.size()) return std::string_view::npos;
    return dot;
}
} // namespace

std::string lastPathComponent(std::string_view path) {
    std::string_view p = stripSlashes(path);
    if (p == "/") return "/";
    const size_t slash = p.rfind('/');
    return std::string(slash == std::string_view::npos ? p : p.substr(slash + 1));
}

std::string pathExtension(std::string_view path) {
    std::string_view p = stripSlashes(path);
    const size_t dot = extensionDot(p);
    return dot == std::string_view::npos ? std::string() : std::string(p.substr(dot + 1));
}

// "/a/b/" gives "/a", "/a" gives "/" and "a" gives an empty text. The second stripSlashes handles
// doubled separators, so "a//b" gives "a".
std::string deletingLastPathComponent(std::string_view path) {
    std::string_view p = stripSlashes(path);
    if (p == "/") return "/";
    const size_t slash = p.rfind('/');
    if (slash == std::string_view::npos) return std::string();
    if (slash == 0) return "/";
    return std::string(stripSlashes(p.substr(0, slash)));
}

std::string deletingPathExtension(std::string_view path) {
    std::string_view p = stripSlashes(path);
    const size_t dot = extensionDot(p);
    return std::string(dot == std::string_view::npos ? p : p.substr(0, dot));
}

// Exactly one slash joins the two parts, also when the path is "/". An empty path gives the
// component without its leading slashes, so "" and "/a" make "a".
std::string appendingPathComponent(std::string_view path, std::string_view component) {
    while (!component.empty() && component.front() == '/') component.remove_prefix(1);
    component = component.empty() ? component : stripSlashes(component);
    std::string_view p = stripSlashes(path);
    if (p.empty()) return std::string(component);
    if (component.empty()) return std::string(p);
    std::string out(p);
    if (out.back() != '/') out += '/';
    out += component;
    return out;
}

std::string addingPercentEscapes(std::string_view s, std::string_view extra) {
    static const char kHex[] = "0123456789ABCDEF";
    auto legal = [](unsigned char c) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
        // strchr also finds the terminating zero of its list, so a zero byte has to be excluded
        // separately and becomes "%00".
        return std::strchr("-_.!~*'();/?:@&=+$,#[]%", c) != nullptr && c != 0;
    };
    std::string out;
    out.reserve(s.size());
    for (unsigned char c : s) {
        // "%" is legal, so escapes already in s stay as they are unless extra contains "%"; then
        // "%20" becomes "%2520".
        if (legal(c) && extra.find(static_cast<char>(c)) == std::string_view::npos) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

std::optional<std::string> replacingPercentEscapes(std::string_view s) {
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '%') {
            out += s[i];
            continue;
        }
        // Two more characters must exist before they are read; one bad escape rejects the whole
        // text.
        if (i + 2 >= s.size() || hex(s[i + 1]) < 0 || hex(s[i + 2]) < 0) return std::nullopt;
        out += static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2]));
        i += 2;
    }
    // The check waits for the complete result because one character may span several escapes, as
    // in "%E4%B8%AD". A "+" is kept and not turned into a space.
    if (!validUtf8(out)) return std::nullopt;
    return out;
}

std::string format(std::string_view fmt, std::initializer_list<Value> args) {
    std::string out;
    auto next = args.begin();
    // Once the arguments run out, a nil Value is supplied, so next never moves past the end.
    auto take = [&]() -> Value { return next == args.end() ? Value() : *next++; };
    for (size_t i = 0; i < fmt.size(); ++i) {
        if (fmt[i] != '%') {
            out += fmt[i];
            continue;
        }
        size_t j = i + 1;
        // conversion collects the flags, width and precision for snprintf. Length letters are
        // dropped and "ll" is put back for integers, to match the casts below: "%05d" and "%05ld"
        // both become "%05lld".
        std::string conversion = "%";
        while (j < fmt.size() && std::strchr("-+ #0", fmt[j])) conversion += fmt[j++];
        while (j < fmt.size() && fmt[j] >= '0' && fmt[j] <= '9') conversion += fmt[j++];
        if (j < fmt.size() && fmt[j] == '.') {
            conversion += fmt[j++];
            while (j < fmt.size() && fmt[j] >= '0' && fmt[j] <= '9') conversion += fmt[j++];
        }
        while (j < fmt.size() && std::strchr("hlqzjtL", fmt[j])) ++j; // lengths: every number is 64-bit here
        // A format that ends inside a conversion is copied as it stands, so "100%" keeps its last
        // "%".
        if (j >= fmt.size()) {
            out += fmt.substr(i);
            break;
        }
        const char conv = fmt[j];
        char buf[512];
        buf[0] = 0;
        switch (conv) {
        case '%': out += '%'; break;
        // Width and precision have no effect on %@, whose text is appended directly and at any
        // length.
        case '@': {
            Value v = take();
            if (v.isString()) out += v.stringValue();
            else if (v.isNil()) out += "(null)";
            else out += v.description();
            break;
        }
        case 's': {
            Value v = take();
            std::snprintf(buf, sizeof buf, (conversion + "s").c_str(), v.isNil() ? "(null)" : v.stringValue().c_str());
            out += buf;
            break;
        }
        case 'd': case 'i':
            std::snprintf(buf, sizeof buf, (conversion + "lld").c_str(), static_cast<long long>(take().intValue()));
            out += buf;
            break;
        case 'u': case 'x': case 'X': case 'o':
            std::snprintf(buf, sizeof buf, (conversion + "ll" + conv).c_str(),
                          static_cast<unsigned long long>(take().intValue()));
            out += buf;
            break;
        // The argument is a code point and may produce several bytes, so it goes through encode
        // and not snprintf.
        case 'c': {
            std::string ch;
            encode(ch, static_cast<char32_t>(take().intValue()));
            out += ch;
            break;
        }
        case 'f': case 'F': case 'e': case 'E': case 'g': case 'G':
            std::snprintf(buf, sizeof buf, (conversion + conv).c_str(), take().doubleValue());
            out += buf;
            break;
        // An unknown conversion is copied unchanged and takes no argument, so later conversions
        // keep theirs.
        default: out += fmt.substr(i, j - i + 1); break;
        }
        i = j;
    }
    return out;
}

std::string makeUuidString() {
    uint8_t b[16];
    size_t got = 0;
    // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop
    // continues from got.
    while (got < sizeof b) {
        ssize_t n = getrandom(b + got, sizeof b - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    // The high four bits of byte 6 hold version 4 and the top two bits of byte 8 the variant 10,
    // so the digit there is 8, 9, A or B. The other 122 bits are left as they are.
    b[6] = static_cast<uint8_t>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<uint8_t>((b[8] & 0x3F) | 0x80);
    char out[37];
    std::snprintf(out, sizeof out, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", b[0], b[1],
                  b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    return out;
}

Array sortedByNumberKey(const Array &a, std::string_view key, bool ascending) {
    // Any key that ends in "Value" counts as an accessor, so a dictionary entry with such a name
    // cannot be sorted on.
    const bool self = key.empty() || key.ends_with("Value");
    auto number = [&](const Value &v) { return self ? v.doubleValue() : v[std::string(key)].doubleValue(); };
    Array out = a;
    std::stable_sort(out.begin(), out.end(), [&](const Value &x, const Value &y) {
        // Descending order swaps the operands rather than reversing the result, so elements with
        // equal numbers keep their original order both ways.
        return ascending ? number(x) < number(y) : number(y) < number(x);
    });
    return out;
}

bool isValidUtf8(std::string_view s) { return validUtf8(s); }

std::optional<std::string> latin1Bytes(std::string_view s) {
    // Validation must come first because decode does not refuse overlong forms: C1 81 would
    // otherwise pass as "A".
    if (!validUtf8(s)) return std::nullopt;
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        const char32_t cp = decode(s, i);
        if (cp > 0xFF) return std::nullopt;
        out += static_cast<char>(cp);
    }
    return out;
}

std::string numberText(const Value &number) {
    if (number.isBool() || number.isInt()) return std::to_string(number.intValue());
    if (!number.isDouble()) return {};
    char buf[64];
    // to_chars ignores the locale, so the decimal point is "." everywhere, unlike with printf.
    const auto r = std::to_chars(buf, buf + sizeof buf, number.doubleValue());
    return std::string(buf, r.ptr);
}

} // namespace platform

uint32_t platform::stringHash(std::string_view s) {
    uint32_t h = 2166136261u;
    // The unit is mixed in before the multiplication, as FNV-1a requires, and the product wraps
    // modulo 2^32. Changing either step changes every hash.
    auto mix = [&h](uint32_t unit) {
        h ^= unit;
        h *= 16777619u;
    };
    for (size_t i = 0; i < s.size();) {
        char32_t cp = 0;
        // The strict reader is used so that different malformed bytes hash differently; decode
        // would turn them all into U+FFFD.
        const size_t n = utf8Sequence(s, i, &cp);
        if (n == 0) {
            mix(static_cast<unsigned char>(s[i]));
            ++i;
            continue;
        }
        // Builds the surrogate pair: U+1F600 leaves v = 0xF600, mixed as 0xD83D and then 0xDE00.
        if (cp >= 0x10000) {
            const char32_t v = cp - 0x10000;
            mix(0xD800 + (v >> 10));
            mix(0xDC00 + (v & 0x3FF));
        } else {
            mix(cp);
        }
        i += n;
    }
    return h;
}
