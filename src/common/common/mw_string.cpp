/*
 * Implements the runtime's own C string and memory helpers, a small printf-style formatter, number
 * and hexadecimal conversions, byte order swaps and a 64-bit data hash. The public functions are
 * mostly thin: they settle null and zero-size cases, then hand over to file-local helpers.
 * Formatted output runs from the variadic wrappers into mw_vsnprintf, which parses each "%" form
 * and either prints it or skips its arguments and copies it as text. All numeric text, formatted
 * or converted directly, is produced by put_number. Apart from the C library's random generator,
 * no state is kept between calls.
 */
#include "common/common/mw_string.h"

#include <arpa/inet.h>

#include <bit>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <string_view>
#include <type_traits>

#include "common/common/blank.h"
#include "common/common/crc16.h"
#include "common/common/errcode.h"
#include "common/interface/os_fs.h"

namespace {

// Indexed by a value from 0 to 15, as a remainder in put_number or as one nibble in the
// hexadecimal writers, so the order of the characters matters.
constexpr char kDigits[] = "0123456789ABCDEF";

// Changes only the 26 ASCII capitals, whatever the locale is; bytes above 127 pass through as they
// are.
char ascii_lower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Orders null pointers before every string. Returns true when the order is
// decided by the pointers alone.
bool null_order(const char *a, const char *b, int32_t *result)
{
    if (a && b) {
        return false;
    }
    *result = (a == b) ? 0 : (a ? 1 : -1);
    return true;
}

// Compares at most n characters; lower selects the case-insensitive form.
int32_t compare_chars(const char *a, const char *b, size_t n, bool lower)
{
    for (size_t i = 0; i < n; ++i) {
        // Bytes are compared as unsigned so that values from 0x80 up order after ASCII even where
        // char is signed. With lower set, "a" against "B" compares 97 with 98 and gives -1.
        unsigned char x = static_cast<unsigned char>(lower ? ascii_lower(a[i]) : a[i]);
        unsigned char y = static_cast<unsigned char>(lower ? ascii_lower(b[i]) : b[i]);
        if (x != y) {
            return static_cast<int32_t>(x) - static_cast<int32_t>(y);
        }
        // Both characters are equal here, so a zero means that both strings end together. This
        // stop is what lets callers pass SIZE_MAX as n for terminated strings.
        if (x == 0) {
            break;
        }
    }
    return 0;
}

// Writes the digits of magnitude in base (2 to 16), "-" first when negative,
// into out of size bytes and terminates it. When the digits do not all fit,
// the most significant ones are dropped. Returns the characters written.
uint32_t put_number(uint64_t magnitude, bool negative, uint32_t base, char *out, uint32_t size)
{
    if (size == 0) {
        return 0;
    }
    if (negative) {
        // A sign needs room for at least one digit and the terminator, so sizes 1 and 2 yield
        // empty text instead of a lone "-".
        if (size <= 2) {
            std::memset(out, 0, size);
            return 0;
        }
        out[0] = '-';
        // The sign is already out, so the rest is an unsigned number in one byte less. For -1234
        // with size 4, the inner call has size 3 and keeps two digits, which gives "-34".
        return 1 + put_number(magnitude, false, base, out + 1, size - 1);
    }
    // Digits from the least significant one, at most size - 1 of them.
    char digits[64];
    // The 64 entries of digits are enough for any 64-bit value in base 2, the longest case.
    uint32_t count = 0;
    const uint32_t room = size - 1;
    // The digit is stored before the test for zero, so the value 0 still gives "0". With 1234 and
    // size 3, room is 2, the loop collects 4 and 3, and the text becomes "34". Size 1 leaves no
    // room and gives empty text.
    while (count < room && count < sizeof(digits)) {
        digits[count++] = kDigits[magnitude % base];
        magnitude /= base;
        if (magnitude == 0) {
            break;
        }
    }
    for (uint32_t i = 0; i < count; ++i) {
        out[i] = digits[count - 1 - i];
    }
    out[count] = '\0';
    return count;
}

uint64_t magnitude_of(int64_t v)
{
    // The subtraction is done in unsigned arithmetic because negating the lowest int64_t would
    // overflow; here it correctly gives 2^63.
    return v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
}

// Must be checked before put_number gets a base from a caller: base 0 would divide by zero, and a
// base above 16 would index past kDigits.
bool valid_base(uint32_t base)
{
    // Base 1 never lowers the value; only 2 to 16 give meaningful digits.
    return base >= 2 && base <= 16;
}

// ---- Formatter internals -----------------------------------------------------

// Collects the output of the formatter: at most limit characters.
struct Sink {
    // Must have limit + 1 bytes, since the terminator is stored at buf[len] and len can reach
    // limit.
    char *buf;
    uint32_t limit;
    // Never exceeds limit; the subtractions in put and space rely on this to stay clear of
    // unsigned wraparound.
    uint32_t len = 0;

    bool full() const { return len >= limit; }

    void put(char c)
    {
        if (len < limit) {
            buf[len++] = c;
        }
    }

    void put(const char *s, size_t n)
    {
        // Text that is too long keeps its first characters, while put_number keeps the last digits
        // of a number.
        size_t room = limit - len;
        if (n > room) {
            n = room;
        }
        std::memcpy(buf + len, s, n);
        len += static_cast<uint32_t>(n);
    }

    // Bytes left for a conversion, its terminator included.
    uint32_t space() const { return limit - len + 1; }

    void put_signed(int64_t v)
    {
        // space() is at least 1, so put_number can place its terminator, at the latest at
        // buf[limit]. That terminator is not counted in len, and the next output overwrites it.
        len += put_number(magnitude_of(v), v < 0, 10, buf + len, space());
    }

    void put_unsigned(uint64_t v, uint32_t base)
    {
        len += put_number(v, false, base, buf + len, space());
    }
};

// Records the size of the argument, so that skip_arguments can read it with the matching type. "q"
// is stored as ll and "Z" as z.
enum class LengthMod { none, hh, h, l, ll, j, z, t, L };

// One C conversion specification, from "%" to its conversion character.
struct Directive {
    const char *end = nullptr;  // one past the conversion character
    // A "*" stands for an int argument that comes before the converted value; digits written in
    // the format need no argument and are not recorded.
    bool star_width = false;
    bool star_precision = false;
    LengthMod length = LengthMod::none;
    char conversion = 0;
};

const char *skip_digits(const char *p)
{
    while (*p >= '0' && *p <= '9') {
        ++p;
    }
    return p;
}

// Parses the text after a "%" as a C conversion specification. Positional
// forms ("%1$d", "%*2$d") and unknown conversion characters are not
// accepted: the caller then treats the "%" as plain text.
bool parse_directive(const char *p, Directive *d)
{
    // Digits followed by "$" are an argument position. In "%5d" the digits end at "d", so the same
    // digits are later taken as a width.
    if (*skip_digits(p) == '$') {
        return false;
    }
    // The test for the end of the text has to come first, because strchr also finds the terminator
    // of its search set and would let p run past the string.
    while (*p != '\0' && std::strchr("-+ #0'I", *p) != nullptr) {
        ++p;
    }
    if (*p == '*') {
        if (*skip_digits(p + 1) == '$') {
            return false;
        }
        d->star_width = true;
        ++p;
    } else {
        p = skip_digits(p);
    }
    // A "." without digits is accepted too, since skip_digits may move by nothing: "%.f" is a
    // complete form.
    if (*p == '.') {
        ++p;
        if (*p == '*') {
            if (*skip_digits(p + 1) == '$') {
                return false;
            }
            d->star_precision = true;
            ++p;
        } else {
            p = skip_digits(p);
        }
    }
    switch (*p) {
    case 'h':
        // The second letter must be looked at before settling for the short form, otherwise "%hhd"
        // would leave an "h" where the conversion character is expected.
        if (p[1] == 'h') {
            d->length = LengthMod::hh;
            ++p;
        } else {
            d->length = LengthMod::h;
        }
        ++p;
        break;
    case 'l':
        if (p[1] == 'l') {
            d->length = LengthMod::ll;
            ++p;
        } else {
            d->length = LengthMod::l;
        }
        ++p;
        break;
    case 'q':
        d->length = LengthMod::ll;
        ++p;
        break;
    case 'L':
        d->length = LengthMod::L;
        ++p;
        break;
    case 'j':
        d->length = LengthMod::j;
        ++p;
        break;
    case 'z':
    case 'Z':
        d->length = LengthMod::z;
        ++p;
        break;
    case 't':
        d->length = LengthMod::t;
        ++p;
        break;
    default:
        break;
    }
    // Text that ends early, such as "%-" or "%l", is refused here, so the end pointer is only set
    // for a complete form.
    if (*p == '\0' || std::strchr("diouxXcsCSpnfFeEgGaAm%", *p) == nullptr) {
        return false;
    }
    d->conversion = *p;
    d->end = p + 1;
    return true;
}

// Takes (and drops) the arguments of a conversion that is not printed, each
// with the type the C rules give it, so that later conversions still read
// their own arguments.
void skip_arguments(const Directive &d, va_list *ap)
{
    // The order follows the argument list: width, precision, value. For "%*.*f" two ints are taken
    // and then a double. A wrong order or type would shift each later argument.
    if (d.star_width) {
        (void)va_arg(*ap, int);
    }
    if (d.star_precision) {
        (void)va_arg(*ap, int);
    }
    switch (d.conversion) {
    case 'd':
    case 'i':
        switch (d.length) {
        case LengthMod::l: (void)va_arg(*ap, long); break;
        case LengthMod::ll:
        case LengthMod::L: (void)va_arg(*ap, long long); break;
        case LengthMod::j: (void)va_arg(*ap, intmax_t); break;
        case LengthMod::z: (void)va_arg(*ap, std::make_signed_t<size_t>); break;
        case LengthMod::t: (void)va_arg(*ap, ptrdiff_t); break;
        // Covers hh and h as well, because char and short are promoted to int when passed through
        // "...".
        default: (void)va_arg(*ap, int); break;
        }
        break;
    case 'o':
    case 'u':
    case 'x':
    case 'X':
        switch (d.length) {
        case LengthMod::l: (void)va_arg(*ap, unsigned long); break;
        case LengthMod::ll:
        case LengthMod::L: (void)va_arg(*ap, unsigned long long); break;
        case LengthMod::j: (void)va_arg(*ap, uintmax_t); break;
        case LengthMod::z: (void)va_arg(*ap, size_t); break;
        case LengthMod::t: (void)va_arg(*ap, std::make_unsigned_t<ptrdiff_t>); break;
        default: (void)va_arg(*ap, unsigned int); break;
        }
        break;
    case 'c':
        if (d.length == LengthMod::l) {
            (void)va_arg(*ap, wint_t);
        } else {
            (void)va_arg(*ap, int);
        }
        break;
    case 'C':
        (void)va_arg(*ap, wint_t);
        break;
    case 's':
        if (d.length == LengthMod::l) {
            (void)va_arg(*ap, const wchar_t *);
        } else {
            (void)va_arg(*ap, const char *);
        }
        break;
    case 'S':
        (void)va_arg(*ap, const wchar_t *);
        break;
    case 'p':
    case 'n':
        // "%n" is never written through; its pointer is only taken.
        (void)va_arg(*ap, void *);
        break;
    case 'f':
    case 'F':
    case 'e':
    case 'E':
    case 'g':
    case 'G':
    case 'a':
    case 'A':
        // Only L changes the type here: float is promoted to double, and "l" has no effect on
        // these conversions.
        if (d.length == LengthMod::L) {
            (void)va_arg(*ap, long double);
        } else {
            (void)va_arg(*ap, double);
        }
        break;
    default:
        // "%%" and "%m" take no argument.
        break;
    }
}

// Prints one of the conversions the formatter supports. Returns false for
// any other specification (which the caller then copies as text).
bool print_supported(const char *text, size_t text_len, va_list *ap, Sink *out)
{
    // The whole text must match, so a flag, a width or a length such as "%5d" or "%hd" falls
    // through to false. No argument has been taken by then, which leaves all of them to
    // skip_arguments.
    const std::string_view form(text, text_len);
    if (form == "%d") {
        out->put_signed(va_arg(*ap, int));
    } else if (form == "%ld") {
        out->put_signed(va_arg(*ap, long));
    } else if (form == "%lld") {
        out->put_signed(va_arg(*ap, long long));
    } else if (form == "%u") {
        out->put_unsigned(va_arg(*ap, unsigned int), 10);
    } else if (form == "%lu") {
        out->put_unsigned(va_arg(*ap, unsigned long), 10);
    } else if (form == "%llu") {
        out->put_unsigned(va_arg(*ap, unsigned long long), 10);
    } else if (form == "%x" || form == "%X") {
        out->put_unsigned(va_arg(*ap, unsigned int), 16);
    } else if (form == "%s") {
        const char *s = va_arg(*ap, const char *);
        // A null string prints nothing, but its argument is already taken and later conversions
        // stay aligned.
        if (s != nullptr) {
            // Only as much as fits is needed: never scan further than that.
            out->put(s, strnlen(s, out->limit - out->len));
        }
    } else {
        return false;
    }
    return true;
}

} // namespace

// ---- Strings -------------------------------------------------------------------

uint32_t mw_strlen(const char *s)
{
    return s ? static_cast<uint32_t>(std::strlen(s)) : 0;
}

int32_t mw_strcmp(const char *a, const char *b)
{
    int32_t r = 0;
    if (null_order(a, b, &r)) {
        return r;
    }
    return compare_chars(a, b, SIZE_MAX, false);
}

int32_t mw_stricmp(const char *a, const char *b)
{
    int32_t r = 0;
    if (null_order(a, b, &r)) {
        return r;
    }
    return compare_chars(a, b, SIZE_MAX, true);
}

int32_t mw_strncmp(const char *a, const char *b, uint32_t n)
{
    int32_t r = 0;
    // Comes before the null check, so comparing zero characters gives 0 even when one pointer is
    // null.
    if (n == 0) {
        return 0;
    }
    if (null_order(a, b, &r)) {
        return r;
    }
    return compare_chars(a, b, n, false);
}

int32_t mw_strnicmp(const char *a, const char *b, uint32_t n)
{
    int32_t r = 0;
    if (n == 0) {
        return 0;
    }
    if (null_order(a, b, &r)) {
        return r;
    }
    return compare_chars(a, b, n, true);
}

int32_t mw_strncpy(char *dst, uint32_t dst_size, const char *src, uint32_t n)
{
    if (dst == nullptr || src == nullptr) {
        if (dst != nullptr && dst_size > 0) {
            dst[0] = '\0';
        }
        return MW_ERR_INVALID_ARGUMENT;
    }
    // The scan stops after n characters, so src needs no terminator when it holds at least n of
    // them.
    const size_t len = strnlen(src, n);
    if (len >= dst_size) {
        // No room for the characters and the terminator: leave an empty
        // string rather than a cut or unterminated one.
        if (dst_size > 0) {
            dst[0] = '\0';
        }
        return -1;
    }
    // The length was measured before anything is written and memmove is used, so src may overlap
    // dst.
    std::memmove(dst, src, len);
    dst[len] = '\0';
    return SUCCESS;
}

int32_t mw_strcat(char *dst, uint32_t dst_size, const char *src, uint32_t n)
{
    if (dst == nullptr || src == nullptr) {
        return MW_ERR_INVALID_ARGUMENT;
    }
    const size_t have = strnlen(dst, dst_size);
    if (have >= dst_size) {
        return -1;
    }
    const size_t add = strnlen(src, n);
    // One byte must remain for the terminator, hence ">=". With "abc" in 8 bytes, 5 are left and
    // at most 4 characters can be added. The subtraction cannot wrap because have is below
    // dst_size.
    if (add >= dst_size - have) {
        return -1;
    }
    std::memmove(dst + have, src, add);
    dst[have + add] = '\0';
    return SUCCESS;
}

const char *mw_strchr(const char *s, char ch, uint32_t from)
{
    // An offset equal to the length is allowed and points at the terminator, so a search for the
    // zero character still succeeds there.
    if (s == nullptr || from > std::strlen(s)) {
        return nullptr;
    }
    return std::strchr(s + from, ch);
}

char *mw_strchr(char *s, char ch, uint32_t from)
{
    return const_cast<char *>(mw_strchr(static_cast<const char *>(s), ch, from));
}

const char *mw_strstr(const char *s, const char *pattern, uint32_t from)
{
    if (s == nullptr || pattern == nullptr || from > std::strlen(s)) {
        return nullptr;
    }
    return std::strstr(s + from, pattern);
}

char *mw_strstr(char *s, const char *pattern, uint32_t from)
{
    return const_cast<char *>(mw_strstr(static_cast<const char *>(s), pattern, from));
}

const char *mw_strrchr(const char *s, char ch)
{
    return s ? std::strrchr(s, ch) : nullptr;
}

char *mw_strrchr(char *s, char ch)
{
    return s ? std::strrchr(s, ch) : nullptr;
}

int32_t mw_trim_prefix_lws(char *s)
{
    if (s == nullptr) {
        return MW_ERR_INVALID_ARGUMENT;
    }
    size_t start = 0;
    while (mw_is_blank(s[start])) {
        ++start;
    }
    if (start > 0) {
        // The extra byte carries the terminator along with the text.
        std::memmove(s, s + start, std::strlen(s + start) + 1);
    }
    return SUCCESS;
}

int32_t mw_trim_postfix_lws(char *s)
{
    if (s == nullptr) {
        return MW_ERR_INVALID_ARGUMENT;
    }
    size_t len = std::strlen(s);
    // The check on len keeps a string made only of blanks from being read before its start; it
    // ends up empty.
    while (len > 0 && mw_is_blank(s[len - 1])) {
        --len;
    }
    s[len] = '\0';
    return SUCCESS;
}

int32_t mw_replace_str(char *s, uint32_t s_size, const char *pattern, const char *replacement)
{
    if (s == nullptr || replacement == nullptr) {
        return MW_ERR_INVALID_ARGUMENT;
    }
    if (pattern == nullptr || pattern[0] == '\0') {
        return SUCCESS;
    }
    // Proves that there is a terminator inside the buffer before strstr, which has no bound of its
    // own, is used on s.
    const size_t len = strnlen(s, s_size);
    if (len >= s_size) {
        return -1;
    }
    const size_t plen = std::strlen(pattern);
    const size_t rlen = std::strlen(replacement);

    if (rlen <= plen) {
        // Shrinking or equal: the write position never passes the read
        // position, so the text still to be searched is untouched.
        size_t r = 0;
        size_t w = 0;
        // r is where unread text starts and w is where output goes. For "a--b--c" with "--"
        // replaced by "+", the first match at 1 sets w to 2 and r to 3, the second at 4 sets w to
        // 4 and r to 6, and the tail completes "a+b+c". Pattern and replacement are read again
        // after s has been written, so they must not lie inside s.
        while (const char *m = std::strstr(s + r, pattern)) {
            const size_t at = static_cast<size_t>(m - s);
            std::memmove(s + w, s + r, at - r);
            w += at - r;
            std::memmove(s + w, replacement, rlen);
            w += rlen;
            r = at + plen;
        }
        std::memmove(s + w, s + r, len - r + 1);
        return SUCCESS;
    }

    // The length is checked before any search, so a long string is refused even if the pattern
    // does not occur in it.
    if (len >= MW_REPLACE_STR_MAX_LEN) {
        return -1;
    }
    // Growing: the original text is kept aside and the result is written
    // into s only once it is known to fit.
    const std::string original(s, len);
    std::string result;
    size_t r = 0;
    // The search runs over the untouched copy and resumes after the last match, so inserted text
    // is never matched again.
    for (size_t at = original.find(pattern, r); at != std::string::npos; at = original.find(pattern, r)) {
        result.append(original, r, at - r);
        result.append(replacement, rlen);
        r = at + plen;
    }
    result.append(original, r, std::string::npos);
    if (result.size() >= s_size) {
        return -1;
    }
    std::memcpy(s, result.c_str(), result.size() + 1);
    return SUCCESS;
}

uint32_t mw_get_sub_utf8_str_len(const char *s, uint32_t n)
{
    if (s == nullptr || n == 0) {
        return 0;
    }
    const size_t len = strnlen(s, n);
    size_t i = 0;
    while (i < len) {
        const auto lead = static_cast<uint8_t>(s[i]);
        size_t step = 1;
        // The number of leading one bits in a lead byte is the length of its character: 0xE2 is
        // 11100010 and gives 3. ASCII and stray continuation bytes advance by 1; the sequence
        // itself is not validated.
        if ((lead & 0xC0) == 0xC0) {
            step = static_cast<size_t>(std::countl_one(lead));
        }
        // Stops before a character that would cross the limit. A one-byte letter followed by a
        // three-byte character with n = 3 fails on 1 + 3 > 3 and returns 1.
        if (i + step > len) {
            break;
        }
        i += step;
    }
    return static_cast<uint32_t>(i);
}

// ---- Memory --------------------------------------------------------------------

int32_t mw_memset(void *buf, int32_t value, uint32_t len)
{
    // Tested before the pointer, so a null buffer with nothing to fill counts as success.
    if (len == 0) {
        return SUCCESS;
    }
    if (buf == nullptr) {
        return MW_ERR_INVALID_ARGUMENT;
    }
    std::memset(buf, value, len);
    return SUCCESS;
}

int32_t mw_memcpy(void *dst, const void *src, uint32_t len)
{
    if (len == 0) {
        return SUCCESS;
    }
    if (dst == nullptr || src == nullptr) {
        return MW_ERR_INVALID_ARGUMENT;
    }
    std::memmove(dst, src, len);
    return SUCCESS;
}

int32_t mw_memmove(void *dst, const void *src, uint32_t len)
{
    if (len == 0 || dst == src) {
        return SUCCESS;
    }
    if (dst == nullptr || src == nullptr) {
        return MW_ERR_INVALID_ARGUMENT;
    }
    std::memmove(dst, src, len);
    return SUCCESS;
}

int32_t mw_memcmp(const void *a, const void *b, uint32_t len)
{
    if (len == 0 || a == b) {
        return 0;
    }
    if (a == nullptr || b == nullptr) {
        return a ? 1 : -1;
    }
    // Signed bytes make 0x80 (-128) order before 0x7F (127), the opposite of mw_strcmp, so the two
    // orders must not be mixed for the same sorted data.
    const auto *pa = static_cast<const int8_t *>(a);
    const auto *pb = static_cast<const int8_t *>(b);
    for (uint32_t i = 0; i < len; ++i) {
        if (pa[i] != pb[i]) {
            return static_cast<int32_t>(pa[i]) - static_cast<int32_t>(pb[i]);
        }
    }
    return 0;
}

int32_t mw_data_cmp(const void *a, const void *b, uint32_t len)
{
    if (len == 0 || a == b) {
        // The result is a truth value, the reverse of mw_memcmp where 0 means equal. Two null
        // pointers count as equal.
        return 1;
    }
    if (a == nullptr || b == nullptr) {
        return 0;
    }
    return std::memcmp(a, b, len) == 0 ? 1 : 0;
}

// ---- Formatter -----------------------------------------------------------------

int32_t mw_vsnprintf(char *buf, uint32_t size, const char *fmt, va_list args)
{
    if (buf == nullptr || size == 0) {
        return 0;
    }
    buf[size - 1] = '\0';
    if (size == 1 || fmt == nullptr) {
        buf[0] = '\0';
        return 0;
    }

    va_list ap;
    // Works on a copy, so the caller's list is not advanced. The local copy also has the true
    // va_list type, whose address the helpers need in order to advance it for one another; a
    // parameter may have decayed to a pointer.
    va_copy(ap, args);
    Sink out{buf, size - 1};
    const char *p = fmt;
    // Once the sink is full nothing more can be printed, so the remaining format and its arguments
    // are left unread.
    while (*p != '\0' && !out.full()) {
        if (*p != '%') {
            out.put(*p++);
            continue;
        }
        Directive d;
        if (!parse_directive(p + 1, &d)) {
            // Not a conversion: the "%" is plain text.
            out.put('%');
            ++p;
            continue;
        }
        const size_t text_len = static_cast<size_t>(d.end - p);
        // With the format "%5d|%d" and the arguments 7 and 9, the first form is not printed: the 7
        // is skipped and the text copied. The second then reads 9, giving "%5d|9".
        if (!print_supported(p, text_len, &ap, &out)) {
            skip_arguments(d, &ap);
            out.put(p, text_len);
        }
        p = d.end;
    }
    va_end(ap);
    // Needed because text put into the sink carries no terminator of its own.
    buf[out.len] = '\0';
    return static_cast<int32_t>(out.len);
}

int32_t mw_snprintf(char *buf, uint32_t size, const char *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    const int32_t n = mw_vsnprintf(buf, size, fmt, args);
    va_end(args);
    return n;
}

int32_t mw_vfprintf(int32_t fd, const char *fmt, va_list args)
{
    char buf[MW_FPRINTF_BUFFER_SIZE];
    const int32_t n = mw_vsnprintf(buf, sizeof(buf), fmt, args);
    uint32_t written = 0;
    // Passes the count without the terminator, so the zero byte is not sent to the descriptor.
    return mw_write(fd, buf, static_cast<uint32_t>(n), &written);
}

int32_t mw_fprintf(int32_t fd, const char *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    const int32_t ret = mw_vfprintf(fd, fmt, args);
    va_end(args);
    return ret;
}

int32_t mw_printf(const char *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    // Descriptor 1 is standard output; the text goes there directly, not through the buffer of C's
    // stdout.
    const int32_t ret = mw_vfprintf(1, fmt, args);
    va_end(args);
    return ret;
}

// ---- Numbers and text ----------------------------------------------------------

int32_t mw_atoi(const char *s)
{
    if (s == nullptr) {
        return 0;
    }
    // Leading white space and a sign are accepted, and reading stops at the first character that
    // is not a digit, so "12ab" gives 12.
    return static_cast<int32_t>(std::strtol(s, nullptr, 10));
}

namespace {

// The value of exactly len decimal digits; a value above max is refused,
// or wraps when `wrap` is set.
int32_t read_decimal(const char *s, uint32_t len, uint64_t *value, uint64_t max, bool wrap)
{
    if (s == nullptr || len == 0 || value == nullptr) {
        return MW_ERR_INVALID_ARGUMENT;
    }
    uint64_t v = 0;
    for (uint32_t i = 0; i < len; ++i) {
        // A terminator is not a digit, so the scan never leaves the string.
        if (s[i] < '0' || s[i] > '9') {
            return MW_ERR_INVALID_ARGUMENT;
        }
        // With max 255 and v 25, digit 5 passes since (255 - 5) / 10 is 25, while digit 6 is
        // refused since (255 - 6) / 10 is 24. The test of digit against max comes first so that
        // the subtraction cannot wrap, as it would for max 5 and digit 9.
        const auto digit = static_cast<uint64_t>(s[i] - '0');
        // v * 10 + digit <= max, asked without overflowing.
        if (!wrap && (digit > max || v > (max - digit) / 10)) {
            return MW_ERR_INVALID_ARGUMENT;
        }
        v = v * 10 + digit;
    }
    *value = v;
    return SUCCESS;
}

}  // namespace

int32_t mw_str_to_u64(const char *s, uint32_t len, uint64_t *value)
{
    // With wrap set the maximum is not consulted, and the value is taken modulo 2^64.
    return read_decimal(s, len, value, UINT64_MAX, true);
}

int32_t mw_str_to_u64_checked(const char *s, uint32_t len, uint64_t *value, uint64_t max)
{
    return read_decimal(s, len, value, max, false);
}

int32_t mw_u64toa(uint64_t value, char *buf, uint32_t size, uint32_t base)
{
    if (!valid_base(base) || (buf == nullptr && size > 0)) {
        return MW_ERR_INVALID_ARGUMENT;
    }
    // The count is not passed on, and dropped digits still count as success: 300 in base 10 with
    // size 3 gives "00". Callers that need the whole number must supply enough room.
    put_number(value, false, base, buf, size);
    return SUCCESS;
}

int32_t mw_u32toa(uint32_t value, char *buf, uint32_t size, uint32_t base)
{
    return mw_u64toa(value, buf, size, base);
}

int32_t mw_i64toa(int64_t value, char *buf, uint32_t size, uint32_t base)
{
    if (!valid_base(base) || (buf == nullptr && size > 0)) {
        return MW_ERR_INVALID_ARGUMENT;
    }
    put_number(magnitude_of(value), value < 0, base, buf, size);
    return SUCCESS;
}

int32_t mw_i32toa(int32_t value, char *buf, uint32_t size, uint32_t base)
{
    // Widening to 64 bits keeps the sign and the value, so the lowest int32_t needs no special
    // case.
    return mw_i64toa(value, buf, size, base);
}

int32_t mw_u64_to_str(uint64_t value, char *buf, uint32_t size)
{
    if (buf == nullptr && size > 0) {
        return MW_ERR_INVALID_ARGUMENT;
    }
    // The cast matches the type "%llu" reads, since uint64_t is unsigned long on some platforms.
    mw_snprintf(buf, size, "%llu", static_cast<unsigned long long>(value));
    return SUCCESS;
}

int32_t mw_u32_to_str(uint32_t value, char *buf, uint32_t size)
{
    if (buf == nullptr && size > 0) {
        return MW_ERR_INVALID_ARGUMENT;
    }
    mw_snprintf(buf, size, "%u", value);
    return SUCCESS;
}

// Negates in unsigned arithmetic because doing so on the lowest int32_t directly would be signed
// overflow.
int32_t mw_abs(int32_t v)
{
    // The most negative value has no positive counterpart and stays as it is.
    return v < 0 ? static_cast<int32_t>(0u - static_cast<uint32_t>(v)) : v;
}

void mw_srand(uint32_t seed)
{
    // Seeds the C library's process-wide generator, so it also affects other users of std::rand.
    std::srand(seed);
}

int32_t mw_rand()
{
    return std::rand();
}

uint16_t mw_htons(uint16_t v)
{
    // Decided at compile time. On a little-endian host 0x1234 becomes 0x3412; a big-endian host
    // already has network order.
    if constexpr (std::endian::native == std::endian::little) {
        return __builtin_bswap16(v);
    }
    return v;
}

uint16_t mw_ntohs(uint16_t v)
{
    // Swapping bytes twice restores the value, so the same function serves both directions.
    return mw_htons(v);
}

uint32_t mw_htonl(uint32_t v)
{
    if constexpr (std::endian::native == std::endian::little) {
        return __builtin_bswap32(v);
    }
    return v;
}

uint32_t mw_ntohl(uint32_t v)
{
    return mw_htonl(v);
}

uint32_t mw_inet_addr(const char *s)
{
    if (s == nullptr) {
        return INADDR_NONE;
    }
    // The system function also accepts shortened forms: "127.1" is read as 127.0.0.1.
    return inet_addr(s);
}

int32_t mw_inet_aton(const char *s, uint32_t *address)
{
    if (address == nullptr) {
        return MW_ERR_INVALID_ARGUMENT;
    }
    const uint32_t a = mw_inet_addr(s);
    if (a == INADDR_NONE) {
        return MW_ERR_NOT_IPV4_ADDRESS;
    }
    *address = a;
    return SUCCESS;
}

int32_t mw_inet_ntoa(uint32_t address, char *buf, uint32_t size)
{
    uint8_t octets[4];
    // In network order the first octet is first in memory, so copying the bytes gives the right
    // sequence on hosts of either byte order.
    std::memcpy(octets, &address, sizeof(octets));
    char text[16];
    const int32_t n = mw_snprintf(text, sizeof(text), "%u.%u.%u.%u", octets[0], octets[1], octets[2], octets[3]);
    return mw_strncpy(buf, size, text, static_cast<uint32_t>(n));
}

// ---- Hexadecimal text ----------------------------------------------------------

int32_t char2hex(uint8_t byte, char *buf, uint32_t size)
{
    if (size < 3) {
        return -1;
    }
    if (buf == nullptr) {
        return MW_ERR_INVALID_ARGUMENT;
    }
    buf[0] = kDigits[byte >> 4];
    buf[1] = kDigits[byte & 0x0F];
    buf[2] = '\0';
    return SUCCESS;
}

int32_t str2hex(const void *data, uint32_t len, char *buf, uint32_t size)
{
    // An odd last byte of the buffer stays untouched: with 5 input bytes and size 7, 3 pairs are
    // written, which is 6 characters.
    const uint32_t pairs = (len < size / 2) ? len : size / 2;
    if (pairs == 0) {
        return SUCCESS;
    }
    if (data == nullptr || buf == nullptr) {
        return MW_ERR_INVALID_ARGUMENT;
    }
    const auto *bytes = static_cast<const uint8_t *>(data);
    for (uint32_t i = 0; i < pairs; ++i) {
        buf[2 * i] = kDigits[bytes[i] >> 4];
        buf[2 * i + 1] = kDigits[bytes[i] & 0x0F];
    }
    return SUCCESS;
}

int32_t mw_hex_2_int(char ch)
{
    if (ch >= '0' && ch <= '9') {
        return ch - '0';
    }
    if (ch >= 'a' && ch <= 'f') {
        return ch - 'a' + 10;
    }
    if (ch >= 'A' && ch <= 'F') {
        return ch - 'A' + 10;
    }
    // The digit "0" gives the same result, so code that must reject bad text has to test the
    // characters first, as mw_string_to_cid does.
    return 0;
}

int32_t mw_string_to_cid(const char *text, uint8_t *cid)
{
    // The bounded scan reads no further than the characters needed; longer text is accepted and
    // the rest ignored.
    if (text == nullptr || cid == nullptr || strnlen(text, MW_CID_TEXT_LEN) < MW_CID_TEXT_LEN) {
        return -1;
    }
    auto is_hex = [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    };
    bool all_zero = true;
    for (uint32_t i = 0; i < CID_SIZE; ++i) {
        const char hi = text[2 * i];
        const char lo = text[2 * i + 1];
        if (!is_hex(hi) || !is_hex(lo)) {
            return -1;
        }
        // The first character is the high nibble: "1F" gives 1 << 4 | 15, which is 31.
        cid[i] = static_cast<uint8_t>((mw_hex_2_int(hi) << 4) | mw_hex_2_int(lo));
        all_zero = all_zero && cid[i] == 0;
    }
    return all_zero ? 1 : 0;
}

// ---- Hash ----------------------------------------------------------------------

uint64_t mw_generate_hash_from_size_crc_hashvalue(const void *data, uint32_t len)
{
    if (data == nullptr || len == 0) {
        return 0;
    }
    const auto *bytes = static_cast<const uint8_t *>(data);

    uint32_t h = 0xFFFFFFFFu;
    for (uint32_t i = 0; i < len; ++i) {
        // The shift and the addition wrap at 32 bits. Starting from all ones, a first byte of 0x05
        // gives 0xFFFFFFF5.
        h = (h << 4) + bytes[i];
        const uint32_t g = h & 0xF0000000u;
        if (g != 0) {
            // Folds the top four bits back into bits 4 to 7 and clears them, so h stays below 2^28
            // after each byte. Continuing the example, 0xFFFFFFF5 becomes 0x0FFFFF05.
            h = (h ^ (g >> 24)) & ~g;
        }
    }

    // The CRC takes a signed length: feed very long data in pieces.
    uint16_t crc = 0xFFFF;
    // The running CRC is handed from one piece to the next, and mw_inv_crc16 is applied once,
    // after the last. Each piece is at most what remains, so done ends exactly at len.
    for (uint32_t done = 0; done < len;) {
        const uint32_t piece = (len - done > 0x40000000u) ? 0x40000000u : len - done;
        crc = mw_add_crc16(crc, bytes + done, static_cast<int32_t>(piece));
        done += piece;
    }
    const uint16_t c = mw_inv_crc16(crc);

    // The values are widened before shifting so that no bits are lost, and the three fields do not
    // overlap. Only the low part of the length is kept: 0x12345 contributes 0x2345.
    return (static_cast<uint64_t>(h) << 32) | (static_cast<uint64_t>(c) << 16) | (len & 0xFFFFu);
}
