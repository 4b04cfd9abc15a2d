/*
 * Checks the mw_ helpers for formatting, number conversion, strings, memory, addresses, hex and
 * hashing against fixed expected results. Most tests walk a table of inputs or make a few direct
 * calls, then compare both the return code and the buffer, since many helpers report success even
 * when they cut the text. ExactBuffer supplies heap memory of the exact capacity under test, and
 * format_unchecked passes formats a compiler would object to. No state is shared between tests, so
 * they can run in any order. Several expectations depend on the platform: a 64-bit long and a
 * little-endian host.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <unistd.h>

#include <climits>
#include <cstdarg>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "common/common/crc16.h"
#include "common/common/errcode.h"
#include "common/common/mw_string.h"

namespace {

// Calls the formatter without the compile-time format check, for formats
// that are malformed on purpose.
int32_t format_unchecked(char *buf, uint32_t size, const char *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    // The result is held in n because va_end must run before the function returns.
    const int32_t n = mw_vsnprintf(buf, size, fmt, args);
    va_end(args);
    return n;
}

// A heap buffer of exactly the given size, so that the address sanitizer
// reports any write past it; pre-filled to show what was written.
struct ExactBuffer {
    explicit ExactBuffer(size_t size, char fill = '#') : bytes(size, fill) {}
    // An empty vector may return any pointer from data(), so size zero is turned into a definite
    // null.
    char *data() { return bytes.empty() ? nullptr : bytes.data(); }
    uint32_t size() const { return static_cast<uint32_t>(bytes.size()); }
    // Reads up to the first zero byte, so call it only once the buffer is known to hold a
    // terminator. With the '#' fill and no terminator it would run past the end of the heap block.
    std::string str() const { return std::string(bytes.data()); }
    // Open to the tests so that they can inspect single bytes, or output that has no terminator.
    std::vector<char> bytes;
};

} // namespace

// ---- Formatter -------------------------------------------------------------------

TEST(MwSnprintf, SupportedConversionsAndTruncation)
{
    // The size counts the terminator, so size 8 leaves room for 7 characters. n is the number of
    // characters really stored, not the length the full text would have had: "abcdefghij" in 8
    // bytes gives 7, where the standard snprintf would give 10.
    struct Case {
        uint32_t size;
        std::string expect;
        int32_t n;
        // Each case is a callable because the variadic arguments differ in number and type and
        // could not be kept in one table column.
        std::function<int32_t(char *, uint32_t)> run;
    };
    // Text loses its end when cut, but numbers lose their leading digits. With size 6, "ab" leaves
    // 3 characters for -12345, which gives "-45". After "abcd" only one is left, too few for a
    // sign and a digit, so -5 prints nothing and n is 4.
    const std::vector<Case> cases = {
        {8, "abcdefg", 7, [](char *b, uint32_t s) { return mw_snprintf(b, s, "%s", "abcdefghij"); }},
        {8, "3456789", 7, [](char *b, uint32_t s) { return mw_snprintf(b, s, "%d", 123456789); }},
        {8, "FF", 2, [](char *b, uint32_t s) { return mw_snprintf(b, s, "%x", 255u); }},
        {8, "AB", 2, [](char *b, uint32_t s) { return mw_snprintf(b, s, "%X", 0xABu); }},
        {8, "-1", 2, [](char *b, uint32_t s) { return mw_snprintf(b, s, "%lld", -1LL); }},
        {32, "-2147483648", 11, [](char *b, uint32_t s) { return mw_snprintf(b, s, "%d", INT_MIN); }},
        {32, "4294967295", 10, [](char *b, uint32_t s) { return mw_snprintf(b, s, "%u", 4294967295u); }},
        {32, "18446744073709551615", 20,
         [](char *b, uint32_t s) { return mw_snprintf(b, s, "%llu", 18446744073709551615ULL); }},
        {32, "-9223372036854775808", 20,
         [](char *b, uint32_t s) { return mw_snprintf(b, s, "%lld", LLONG_MIN); }},
        // long is 64-bit here.
        {32, "-5000000000", 11, [](char *b, uint32_t s) { return mw_snprintf(b, s, "%ld", -5000000000L); }},
        {32, "5000000000", 10, [](char *b, uint32_t s) { return mw_snprintf(b, s, "%lu", 5000000000UL); }},
        {32, "a[]b", 4, [](char *b, uint32_t s) { return format_unchecked(b, s, "a[%s]b", static_cast<char *>(nullptr)); }},
        {32, "x=1,y=two,z=3", 13, [](char *b, uint32_t s) { return mw_snprintf(b, s, "x=%d,y=%s,z=%u", 1, "two", 3u); }},
        // Numbers keep their last digits; a negative one needs room for "-" and a digit.
        {6, "ab-45", 5, [](char *b, uint32_t s) { return mw_snprintf(b, s, "ab%d", -12345); }},
        {6, "abcd", 4, [](char *b, uint32_t s) { return mw_snprintf(b, s, "abcd%d", -5); }},
        {6, "abcde", 5, [](char *b, uint32_t s) { return mw_snprintf(b, s, "abcdefgh%d", 1); }},
        // The percent forms the formatter does not turn into anything.
        {16, "100%%", 5, [](char *b, uint32_t s) { return mw_snprintf(b, s, "100%%"); }},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        ExactBuffer buf(cases[i].size);
        // The formatter has to run before str() is called below, because it writes the terminator
        // that str() relies on.
        EXPECT_EQ(cases[i].n, cases[i].run(buf.data(), buf.size())) << "case " << i;
        EXPECT_EQ(cases[i].expect, buf.str()) << "case " << i;
    }
}

TEST(MwSnprintf, SizeZeroAndOne)
{
    char c = '#';
    // Size 0 leaves no room even for the terminator, so the byte must keep its '#'. Size 1 holds
    // the terminator alone. Both return 0, so the return value does not tell them apart.
    EXPECT_EQ(0, mw_snprintf(&c, 0, "%s", "abc"));
    EXPECT_EQ('#', c);
    EXPECT_EQ(0, mw_snprintf(&c, 1, "%s", "abc"));
    EXPECT_EQ('\0', c);
    // A null buffer counts as nothing written, whatever size is claimed, and is not reported as an
    // error code.
    EXPECT_EQ(0, mw_snprintf(nullptr, 10, "abc"));
}

// Conversions that are not printed are copied as written, and their
// arguments (including "*" widths and precisions) are still taken so that
// every later conversion prints its own argument.
TEST(MwSnprintf, UnprintedConversionsKeepArgumentsInStep)
{
    char buf[128];
    int dummy = 0;
    // Only the last conversion is printed. If one of the five before it failed to take its
    // argument, or took one of the wrong size or class, %d would show something other than 42.
    int32_t n = mw_snprintf(buf, sizeof(buf), "%c|%02d|%p|%f|%zu|%d", 'a', 7, static_cast<void *>(&dummy), 1.5,
                            static_cast<size_t>(9), 42);
    EXPECT_STREQ("%c|%02d|%p|%f|%zu|42", buf);
    EXPECT_EQ(static_cast<int32_t>(std::strlen(buf)), n);

    // Each "*" takes an int of its own: 5 and 6 go with "%*d", 3 and "xyz" with "%.*s", and the
    // long double with the third conversion. Taking 2.5L as a plain double could leave the final
    // %s with a wrong pointer.
    mw_snprintf(buf, sizeof(buf), "%*d|%.*s|%-8.3Lf|%s", 5, 6, 3, "xyz", 2.5L, "end");
    EXPECT_STREQ("%*d|%.*s|%-8.3Lf|end", buf);

    // The length modifiers decide what type is fetched. char and short arrive promoted to int,
    // while ll, j, t, lc, ls and e each need their own type; 77 comes out right only if the eight
    // before it were taken correctly.
    mw_snprintf(buf, sizeof(buf), "%hhd%hu%llx%jd%td%lc%ls%e%u", static_cast<signed char>(1),
                static_cast<unsigned short>(2), 3ULL, static_cast<intmax_t>(4),
                static_cast<ptrdiff_t>(5), static_cast<wint_t>(L'w'), L"ws", 6.0, 77u);
    EXPECT_STREQ("%hhd%hu%llx%jd%td%lc%ls%e77", buf);

    // "%5d" prints itself; the value after it still belongs to "%d".
    mw_snprintf(buf, sizeof(buf), "[%5d][%d]", 1, 2);
    EXPECT_STREQ("[%5d][2]", buf);
}

TEST(MwSnprintf, PercentNIsNeverWritten)
{
    char buf[32];
    int target = -7;
    // The pointer for %n is taken from the arguments but not written through. Without taking it,
    // %d would print part of the address instead of 3.
    mw_snprintf(buf, sizeof(buf), "ab%n%d", &target, 3);
    EXPECT_STREQ("ab%n3", buf);
    EXPECT_EQ(-7, target);
}

TEST(MwSnprintf, TextThatIsNotAConversion)
{
    char buf[32];
    // An unknown form gives the "%" alone, takes no argument and copying
    // resumes after it; so do positional forms and a "%" at the end.
    EXPECT_EQ(3, format_unchecked(buf, sizeof(buf), "%y%d", 8));
    EXPECT_STREQ("%y8", buf);
    format_unchecked(buf, sizeof(buf), "%1$d|%d", 9);
    EXPECT_STREQ("%1$d|9", buf);
    format_unchecked(buf, sizeof(buf), "end%");
    EXPECT_STREQ("end%", buf);
    format_unchecked(buf, sizeof(buf), "%l");
    EXPECT_STREQ("%l", buf);
    // A null format gives an empty string rather than leaving the old text, so the buffer can
    // still be read afterwards.
    EXPECT_EQ(0, format_unchecked(buf, sizeof(buf), nullptr));
    EXPECT_STREQ("", buf);
}

TEST(MwSnprintf, EchoedConversionIsCutToTheBuffer)
{
    // Five bytes hold four characters and the terminator, so the echoed "%08.3f" stops after "%0".
    // An echoed conversion is cut at its end like plain text, not at its front like a number.
    ExactBuffer buf(5);
    EXPECT_EQ(4, mw_snprintf(buf.data(), buf.size(), "ab%08.3f", 1.0));
    EXPECT_EQ("ab%0", buf.str());
}

TEST(MwFprintf, WritesFormattedTextToDescriptor)
{
    int fds[2];
    ASSERT_EQ(0, pipe(fds));
    // Success is 0 here, not a character count as with the standard fprintf. Both writes finish
    // before anything is read; the 523 bytes in total fit in a default Linux pipe, so one thread
    // is enough.
    EXPECT_EQ(0, mw_fprintf(fds[1], "id=%u name=%s", 12u, "x"));
    // Long output is cut to 511 characters.
    const std::string long_text(600, 'q');
    EXPECT_EQ(0, mw_fprintf(fds[1], "%s", long_text.c_str()));
    // The write end must be closed before the loop below, otherwise the last read would wait for
    // more data instead of returning 0.
    close(fds[1]);

    std::string got;
    char chunk[256];
    ssize_t r;
    // A read may return fewer bytes than asked for, so the pieces are joined until the end of the
    // stream.
    while ((r = read(fds[0], chunk, sizeof(chunk))) > 0) {
        got.append(chunk, static_cast<size_t>(r));
    }
    close(fds[0]);
    EXPECT_EQ("id=12 name=x" + std::string(511, 'q'), got);
}

// ---- Number to text -------------------------------------------------------------

TEST(MwNumberToText, UnsignedTable)
{
    struct Case {
        uint64_t value;
        uint32_t size;
        uint32_t base;
        const char *expect;
    };
    // The size includes the terminator: 20 decimal digits need 21 bytes and 64 binary digits need
    // 65. When space is short the low digits stay, so 99999 in 4 bytes gives "999", and the return
    // code is still 0.
    const Case cases[] = {
        {0, 2, 10, "0"},
        {0, 1, 10, ""},
        {99999, 4, 10, "999"},
        {99999, 1, 10, ""},
        {255, 8, 16, "FF"},
        {5, 8, 2, "101"},
        {UINT64_MAX, 21, 10, "18446744073709551615"},
        {UINT64_MAX, 65, 2, "1111111111111111111111111111111111111111111111111111111111111111"},
        {0xDEADBEEF, 9, 16, "DEADBEEF"},
    };
    for (const Case &c : cases) {
        ExactBuffer buf(c.size);
        EXPECT_EQ(0, mw_u64toa(c.value, buf.data(), buf.size(), c.base)) << c.value;
        EXPECT_EQ(c.expect, buf.str()) << c.value << " size " << c.size;
    }
}

TEST(MwNumberToText, SignedTable)
{
    struct Case {
        int64_t value;
        uint32_t size;
        const char *expect;
    };
    // The minus sign is kept ahead of the digits. -5 needs 3 bytes with its terminator, so 2 bytes
    // give an empty string; -12345 in 4 bytes keeps the sign and the last two digits. INT64_MIN is
    // listed because its magnitude does not fit in an int64_t.
    const Case cases[] = {
        {-5, 2, ""},
        {-5, 3, "-5"},
        {-12345, 4, "-45"},
        {INT64_MIN, 21, "-9223372036854775808"},
        {42, 3, "42"},
    };
    for (const Case &c : cases) {
        ExactBuffer buf(c.size);
        EXPECT_EQ(0, mw_i64toa(c.value, buf.data(), buf.size(), 10)) << c.value;
        EXPECT_EQ(c.expect, buf.str()) << c.value << " size " << c.size;
    }
    // Looks at the raw bytes because str() would stop at the first zero. Both must be zero, so
    // neither a lone sign nor a digit is left behind.
    ExactBuffer small(2, '#');
    EXPECT_EQ(0, mw_i32toa(-5, small.data(), small.size(), 10));
    EXPECT_EQ('\0', small.bytes[0]);
    EXPECT_EQ('\0', small.bytes[1]);
    // INT32_MIN in base 16 is -80000000; three bytes leave room for the sign and the last digit,
    // hence "-0".
    ExactBuffer three(3);
    EXPECT_EQ(0, mw_i32toa(INT32_MIN, three.data(), three.size(), 16));
    EXPECT_EQ("-0", three.str());
}

TEST(MwNumberToText, BadBaseAndEmptyBuffer)
{
    char buf[8] = "keep";
    // 0, 1 and 17 lie just outside bases 2 and 16, which the unsigned table accepts. A refused
    // base leaves the old text in place.
    for (uint32_t base : {0u, 1u, 17u}) {
        EXPECT_EQ(MW_ERR_INVALID_ARGUMENT, mw_u64toa(1, buf, sizeof(buf), base)) << base;
        EXPECT_EQ(MW_ERR_INVALID_ARGUMENT, mw_i32toa(-1, buf, sizeof(buf), base)) << base;
    }
    EXPECT_STREQ("keep", buf);
    // Size 0 is a successful call that writes nothing, whereas a null buffer with a size above
    // zero is an error.
    EXPECT_EQ(0, mw_u32toa(7, buf, 0, 10));
    EXPECT_STREQ("keep", buf);
    EXPECT_EQ(MW_ERR_INVALID_ARGUMENT, mw_u32toa(7, nullptr, 4, 10));
}

TEST(MwNumberToText, ToStrThroughFormatter)
{
    // Truncation through this path also keeps the low digits: 123456 in 4 bytes gives "456".
    ExactBuffer buf(4);
    EXPECT_EQ(0, mw_u64_to_str(123456, buf.data(), buf.size()));
    EXPECT_EQ("456", buf.str());
    char big[32];
    EXPECT_EQ(0, mw_u32_to_str(4294967295u, big, sizeof(big)));
    EXPECT_STREQ("4294967295", big);
}

TEST(MwTextToNumber, StrToU64)
{
    uint64_t v = 0;
    // The second argument is the number of characters to read, so only "12" of "123" is used and
    // no terminator is needed right after it.
    EXPECT_EQ(0, mw_str_to_u64("123", 2, &v));
    EXPECT_EQ(12u, v);
    EXPECT_EQ(0, mw_str_to_u64("18446744073709551615", 20, &v));
    EXPECT_EQ(UINT64_MAX, v);
    EXPECT_EQ(0, mw_str_to_u64("18446744073709551616", 20, &v));
    EXPECT_EQ(0u, v);  // wraps

    // 77 is a marker: none of the refused calls may store a partial result, such as the 12 read
    // before the "a".
    v = 77;
    EXPECT_EQ(MW_ERR_INVALID_ARGUMENT, mw_str_to_u64("12a", 3, &v));
    EXPECT_EQ(MW_ERR_INVALID_ARGUMENT, mw_str_to_u64("12", 5, &v));  // stops at the terminator
    EXPECT_EQ(MW_ERR_INVALID_ARGUMENT, mw_str_to_u64("12", 0, &v));
    EXPECT_EQ(MW_ERR_INVALID_ARGUMENT, mw_str_to_u64(nullptr, 2, &v));
    EXPECT_EQ(MW_ERR_INVALID_ARGUMENT, mw_str_to_u64("12", 2, nullptr));
    EXPECT_EQ(77u, v);
}

// The checked reading of outside numbers: everything mw_str_to_u64
// refuses, and values past the field's width, which it would wrap.
TEST(MwTextToNumber, CheckedReadingRefusesValuesPastTheFieldsWidth)
{
    // The values just above 2^64 overflow at different points when built digit by digit: for
    // ...616 adding the last digit overflows, for ...620 the multiplication by ten already does.
    // Wrapped, ...620 would become 4 and ...626 would become 10, both looking valid. Length alone
    // is no ground for refusal, since leading zeros are accepted. max is inclusive: 65535 passes
    // with max 65535 and 65536 does not.
    const struct {
        std::string text;
        uint64_t max;
        int32_t rc;
        uint64_t value;
    } cases[] = {
        {"18446744073709551615", UINT64_MAX, 0, UINT64_MAX},
        {"0000000000000000000000018446744073709551615", UINT64_MAX, 0, UINT64_MAX},
        {"18446744073709551616", UINT64_MAX, MW_ERR_INVALID_ARGUMENT, 0},
        {"18446744073709551626", UINT64_MAX, MW_ERR_INVALID_ARGUMENT, 0},
        {"18446744073709551620", UINT64_MAX, MW_ERR_INVALID_ARGUMENT, 0},
        {"27670116110564327424", UINT64_MAX, MW_ERR_INVALID_ARGUMENT, 0},  // 1.5 * 2^64 (would wrap to 2^63)
        {"123456789012345678901234567890", UINT64_MAX, MW_ERR_INVALID_ARGUMENT, 0},
        {"0", UINT64_MAX, 0, 0},
        {"65535", 65535, 0, 65535},
        {"65536", 65535, MW_ERR_INVALID_ARGUMENT, 0},
        {"4294967295", UINT32_MAX, 0, UINT32_MAX},
        {"4294967296", UINT32_MAX, MW_ERR_INVALID_ARGUMENT, 0},
        {"7", 6, MW_ERR_INVALID_ARGUMENT, 0},
        {"0", 0, 0, 0},
        {"1", 0, MW_ERR_INVALID_ARGUMENT, 0},
        {"12a", UINT64_MAX, MW_ERR_INVALID_ARGUMENT, 0},
        {"-1", UINT64_MAX, MW_ERR_INVALID_ARGUMENT, 0},
        {" 1", UINT64_MAX, MW_ERR_INVALID_ARGUMENT, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text + " max " + std::to_string(c.max));
        // Reset for each case so that a refused call can be seen to leave it alone.
        uint64_t v = 77;
        EXPECT_EQ(mw_str_to_u64_checked(c.text.c_str(), static_cast<uint32_t>(c.text.size()), &v, c.max), c.rc);
        EXPECT_EQ(v, c.rc == 0 ? c.value : 77u);  // untouched when refused
    }
    uint64_t v = 77;
    EXPECT_EQ(MW_ERR_INVALID_ARGUMENT, mw_str_to_u64_checked("12", 5, &v));  // stops at the terminator
    EXPECT_EQ(MW_ERR_INVALID_ARGUMENT, mw_str_to_u64_checked("12", 0, &v));
    EXPECT_EQ(MW_ERR_INVALID_ARGUMENT, mw_str_to_u64_checked(nullptr, 2, &v));
    EXPECT_EQ(MW_ERR_INVALID_ARGUMENT, mw_str_to_u64_checked("12", 2, nullptr));
    // The length limit applies here as in the unchecked version: two characters of "123" give 12.
    EXPECT_EQ(0, mw_str_to_u64_checked("123", 2, &v));
    EXPECT_EQ(12u, v);
}

TEST(MwTextToNumber, AtoiAndAbs)
{
    // Leading blanks are skipped and reading stops at the first character that is not a digit.
    EXPECT_EQ(-42, mw_atoi("  -42xyz"));
    EXPECT_EQ(0, mw_atoi(nullptr));
    EXPECT_EQ(5, mw_abs(-5));
    // 2147483648 does not fit in an int32_t, so the smallest value comes back unchanged and
    // callers must be ready for a negative result.
    EXPECT_EQ(INT32_MIN, mw_abs(INT32_MIN));
}

// ---- Strings -----------------------------------------------------------------------

TEST(MwStrncpy, CopiesWithinCapacityAndTerminates)
{
    struct Case {
        const char *src;
        uint32_t capacity;
        uint32_t n;
        int32_t ret;
        const char *expect;
    };
    // The characters copied are the smaller of n and the source length, and one more byte must fit
    // for the terminator. n may thus exceed the capacity: "" with n 5 fits in one byte. What does
    // not fit is refused whole, leaving an empty string instead of a shortened copy.
    const Case cases[] = {
        {"abc", 4, 3, 0, "abc"},
        {"abc", 4, 4, 0, "abc"},
        {"abc", 8, 2, 0, "ab"},
        {"abc", 3, 3, -1, ""},    // no room for the terminator
        {"abcdef", 4, 10, -1, ""},
        {"", 1, 5, 0, ""},
    };
    for (const Case &c : cases) {
        ExactBuffer buf(c.capacity);
        EXPECT_EQ(c.ret, mw_strncpy(buf.data(), buf.size(), c.src, c.n)) << c.src << " cap " << c.capacity;
        EXPECT_EQ(c.expect, buf.str()) << c.src << " cap " << c.capacity;
    }
    char dst[4] = "xyz";
    EXPECT_EQ(MW_ERR_INVALID_ARGUMENT, mw_strncpy(dst, sizeof(dst), nullptr, 3));
    EXPECT_EQ(MW_ERR_INVALID_ARGUMENT, mw_strncpy(nullptr, 4, "a", 1));
    char none = '#';
    // With capacity 0 there is no byte in which to store the empty string, so the call fails
    // without writing.
    EXPECT_EQ(-1, mw_strncpy(&none, 0, "a", 1));
    EXPECT_EQ('#', none);
}

TEST(MwStrcat, AppendsWithinCapacity)
{
    // Starts filled with zeros because appending needs an existing terminated string to find its
    // end.
    ExactBuffer buf(8, '\0');
    EXPECT_EQ(0, mw_strcat(buf.data(), buf.size(), "abc", 10));
    EXPECT_EQ(0, mw_strcat(buf.data(), buf.size(), "defgh", 2));
    EXPECT_EQ("abcde", buf.str());
    EXPECT_EQ(0, mw_strcat(buf.data(), buf.size(), "fg", 2));
    EXPECT_EQ("abcdefg", buf.str());
    // Seven characters and the terminator already fill the 8 bytes. Unlike mw_strncpy, a failed
    // append keeps the text that was there.
    EXPECT_EQ(-1, mw_strcat(buf.data(), buf.size(), "h", 1));
    EXPECT_EQ("abcdefg", buf.str());

    ExactBuffer unterminated(4, 'x');
    // The search for the end must stay within the capacity; finding no terminator in 4 bytes gives
    // -1. str() is not used on this buffer, as it has no terminator.
    EXPECT_EQ(-1, mw_strcat(unterminated.data(), unterminated.size(), "a", 1));
    EXPECT_EQ(MW_ERR_INVALID_ARGUMENT, mw_strcat(buf.data(), buf.size(), nullptr, 1));
}

TEST(MwStrSearch, OffsetsAndMisses)
{
    const char *s = "a/b/c";
    EXPECT_EQ(s + 1, mw_strchr(s, '/', 0));
    // The offset is where the search starts, but the result is a pointer into the whole string:
    // from offset 2 the slash at index 3 is found.
    EXPECT_EQ(s + 3, mw_strchr(s, '/', 2));
    EXPECT_EQ(nullptr, mw_strchr(s, '/', 4));
    EXPECT_EQ(nullptr, mw_strchr(s, '/', 100));  // beyond the end: not read
    EXPECT_EQ(nullptr, mw_strchr(static_cast<const char *>(nullptr), '/', 0));
    EXPECT_EQ(s + 3, mw_strrchr(s, '/'));
    EXPECT_EQ(nullptr, mw_strrchr(s, 'z'));

    const char *t = "abcabc";
    // The match is at index 1, so stepping back one gives the start of the string.
    EXPECT_EQ(t, mw_strstr(t, "bc", 0) - 1);
    EXPECT_EQ(t + 4, mw_strstr(t, "bc", 2));
    EXPECT_EQ(nullptr, mw_strstr(t, "bc", 5));
    // The string is 6 long, so offset 7 is past its terminator and must not be read from.
    EXPECT_EQ(nullptr, mw_strstr(t, "bc", 7));
    EXPECT_EQ(nullptr, mw_strstr(t, nullptr, 0));

    char writable[] = "x=y";
    // A char * comes back for writable text, so the caller can cut the string in place at the
    // match.
    char *eq = mw_strchr(writable, '=', 0);
    ASSERT_NE(nullptr, eq);
    *eq = '\0';
    EXPECT_STREQ("x", writable);
}

TEST(MwStrCompare, SignsCaseAndNulls)
{
    EXPECT_EQ(0, mw_strcmp("abc", "abc"));
    EXPECT_LT(mw_strcmp("abc", "abd"), 0);
    EXPECT_GT(mw_strcmp("abc", "ab"), 0);
    EXPECT_GT(mw_strcmp("\xC0", "a"), 0);  // bytes compare as unsigned, like the system's
    EXPECT_EQ(0, mw_stricmp("Content-Length", "content-LENGTH"));
    // Case is folded before ordering: as raw bytes "a" (0x61) would come after "B" (0x42).
    EXPECT_LT(mw_stricmp("a", "B"), 0);
    EXPECT_EQ(0, mw_strncmp("abcX", "abcY", 3));
    EXPECT_NE(0, mw_strncmp("abcX", "abcY", 4));
    // Seven characters cover "HTTP/1." and stop before the digit that differs.
    EXPECT_EQ(0, mw_strnicmp("HTTP/1.1", "http/1.0", 7));
    EXPECT_EQ(0, mw_strncmp("ab", "ab", 100));
    // Null orders before the empty string and equals only another null, so these comparisons give
    // a consistent order without a check by the caller.
    EXPECT_LT(mw_strcmp(nullptr, ""), 0);
    EXPECT_GT(mw_stricmp("", nullptr), 0);
    EXPECT_EQ(0, mw_strcmp(nullptr, nullptr));
    EXPECT_EQ(3u, mw_strlen("abc"));
    EXPECT_EQ(0u, mw_strlen(nullptr));
}

TEST(MwMemory, CompareCopyFill)
{
    const unsigned char hi[] = {0x80};
    const unsigned char lo[] = {0x01};
    // 0x80 counts as -128 and so sorts below 1, the opposite of how mw_strcmp and the standard
    // memcmp order it.
    EXPECT_LT(mw_memcmp(hi, lo, 1), 0);  // bytes are signed here
    const unsigned char a[] = {1, 2, 3};
    const unsigned char b[] = {1, 2, 5};
    // The result is the difference of the first unequal bytes, 3 - 5, not just a sign.
    EXPECT_EQ(-2, mw_memcmp(a, b, 3));
    EXPECT_EQ(0, mw_memcmp(a, b, 2));
    // mw_data_cmp answers 1 for equal and 0 for different, the reverse of mw_memcmp. Zero bytes
    // count as equal, even with null pointers.
    EXPECT_EQ(1, mw_data_cmp(a, b, 2));
    EXPECT_EQ(0, mw_data_cmp(a, b, 3));
    EXPECT_EQ(1, mw_data_cmp(a, b, 0));
    EXPECT_EQ(1, mw_data_cmp(nullptr, nullptr, 0));

    char dst[4] = "xyz";
    // Null pointers are accepted when nothing is to be copied; with a length of 1 either one is
    // refused.
    EXPECT_EQ(0, mw_memcpy(nullptr, nullptr, 0));
    EXPECT_EQ(MW_ERR_INVALID_ARGUMENT, mw_memcpy(nullptr, a, 1));
    EXPECT_EQ(MW_ERR_INVALID_ARGUMENT, mw_memcpy(dst, nullptr, 1));
    EXPECT_EQ(0, mw_memcpy(dst, "ab", 2));
    EXPECT_STREQ("abz", dst);

    char overlap[] = "123456";
    // Source and target overlap by two bytes. A plain forward byte copy would reread what it had
    // just written and give "121212".
    EXPECT_EQ(0, mw_memmove(overlap + 2, overlap, 4));
    EXPECT_STREQ("121234", overlap);

    // 37 is not a multiple of 4 or 8, so a fill done in words must also handle the bytes left
    // over.
    std::vector<char> fill(37, 'x');
    EXPECT_EQ(0, mw_memset(fill.data(), 0x5A, 37));
    EXPECT_EQ(std::vector<char>(37, 0x5A), fill);
    EXPECT_EQ(MW_ERR_INVALID_ARGUMENT, mw_memset(nullptr, 0, 3));
}

TEST(MwTrim, BlanksOnly)
{
    struct Case {
        const char *in;
        const char *prefix_trimmed;
        const char *postfix_trimmed;
    };
    // Blanks are space, tab, carriage return and line feed; vertical tab and form feed stay. Each
    // function works on its own end only, and blanks between words are kept.
    const Case cases[] = {
        {" \t\r\n", "", ""},
        {"\vA", "\vA", "\vA"},
        {"  a b \r\n", "a b \r\n", "  a b"},
        {"a\f", "a\f", "a\f"},
        {"", "", ""},
    };
    for (const Case &c : cases) {
        std::string s1 = c.in;
        std::string s2 = c.in;
        EXPECT_EQ(0, mw_trim_prefix_lws(s1.data()));
        EXPECT_EQ(0, mw_trim_postfix_lws(s2.data()));
        // Compared as C strings because trimming moves the terminator inside the buffer while the
        // std::string keeps its old size.
        EXPECT_STREQ(c.prefix_trimmed, s1.c_str());
        EXPECT_STREQ(c.postfix_trimmed, s2.c_str());
    }
    EXPECT_EQ(MW_ERR_INVALID_ARGUMENT, mw_trim_prefix_lws(nullptr));
}

TEST(MwReplaceStr, ReplacesLeftToRight)
{
    struct Case {
        const char *in;
        const char *pattern;
        const char *replacement;
        const char *expect;
    };
    // The search goes on after the inserted text and does not start over. "aaaa" with "aa" to "a"
    // becomes "aa" and is not reduced again to "a". An empty pattern matches nothing.
    const Case cases[] = {
        {"a-b-c", "-", "--", "a--b--c"},
        {"a-b-c", "-", "", "abc"},
        {"aaa", "a", "aa", "aaaaaa"},      // never inside inserted text
        {"aaaa", "aa", "a", "aa"},
        {"abcabc", "bc", "XY", "aXYaXY"},
        {"abc", "zz", "long text", "abc"},
        {"abc", "", "x", "abc"},
        {"%20x%20", "%20", " ", " x "},
    };
    for (const Case &c : cases) {
        char buf[64];
        std::strcpy(buf, c.in);
        EXPECT_EQ(0, mw_replace_str(buf, sizeof(buf), c.pattern, c.replacement)) << c.in;
        EXPECT_STREQ(c.expect, buf) << c.in;
    }
    char buf[8] = "a-b";
    // A null pattern means nothing to replace and succeeds, while a null replacement is an error
    // and not a deletion; deleting takes an empty string.
    EXPECT_EQ(0, mw_replace_str(buf, sizeof(buf), nullptr, "x"));
    EXPECT_STREQ("a-b", buf);
    EXPECT_EQ(MW_ERR_INVALID_ARGUMENT, mw_replace_str(buf, sizeof(buf), "-", nullptr));
}

TEST(MwReplaceStr, RefusesWhenTheResultDoesNotFit)
{
    // "a-b-c" grows to 7 characters: 8 bytes hold it, 7 do not.
    ExactBuffer fits(8, '\0');
    // Six bytes are the five characters and their terminator.
    std::memcpy(fits.data(), "a-b-c", 6);
    EXPECT_EQ(0, mw_replace_str(fits.data(), fits.size(), "-", "--"));
    EXPECT_EQ("a--b--c", fits.str());

    ExactBuffer tight(7, '\0');
    std::memcpy(tight.data(), "a-b-c", 6);
    EXPECT_EQ(-1, mw_replace_str(tight.data(), tight.size(), "-", "--"));
    // A refused replacement leaves the original whole, with no first dash already doubled.
    EXPECT_EQ("a-b-c", tight.str());

    // Strings of 1024 bytes or more are not grown, but may still shrink.
    std::vector<char> big(2048, '\0');
    std::memset(big.data(), '-', 1024);
    EXPECT_EQ(-1, mw_replace_str(big.data(), 2048, "-", "--"));
    EXPECT_EQ(1024u, std::strlen(big.data()));
    // Each pair of dashes becomes one, so 1024 characters shrink to 512.
    EXPECT_EQ(0, mw_replace_str(big.data(), 2048, "--", "-"));
    EXPECT_EQ(512u, std::strlen(big.data()));

    ExactBuffer unterminated(4, 'x');
    EXPECT_EQ(-1, mw_replace_str(unterminated.data(), unterminated.size(), "x", "y"));
}

TEST(MwUtf8Prefix, StopsBeforeCutCharacters)
{
    struct Case {
        const char *s;
        uint32_t n;
        uint32_t expect;
    };
    // The result is the largest byte count up to n that does not split a character: "a" plus a
    // two-byte character gives 1 for n 2 and 3 for n 3. The literals are split before "a" because
    // it is a hex digit and would otherwise be read as part of the \xAD escape.
    const Case cases[] = {
        {"\xE4\xB8\xAD""a", 2, 0},
        {"\xE4\xB8\xAD""a", 3, 3},
        {"\xE4\xB8\xAD""a", 4, 4},
        {"\xE4\xB8\xAD""a", 100, 4},
        {"a\xC3\xA9", 2, 1},
        {"a\xC3\xA9", 3, 3},
        {"\xF0\x9F\x98\x80", 4, 4},
        {"\xF0\x9F\x98\x80", 3, 0},
        {"\xE4\xB8", 10, 0},      // truncated by the end of the string
        {"\x80\x80x", 3, 3},      // stray continuation bytes count singly
        {"", 5, 0},
        {"abc", 0, 0},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.expect, mw_get_sub_utf8_str_len(c.s, c.n)) << "n " << c.n;
    }
    EXPECT_EQ(0u, mw_get_sub_utf8_str_len(nullptr, 5));
}

// ---- Byte order, addresses, hex, cid, hash ---------------------------------------

TEST(MwByteOrder, MatchesNetworkOrder)
{
    EXPECT_EQ(htons(0x1234), mw_htons(0x1234));
    // The swapped literal holds only on a little-endian host, while the comparison with the system
    // htons above holds on any.
    EXPECT_EQ(0x3412, mw_htons(0x1234));
    EXPECT_EQ(0x1234, mw_ntohs(mw_htons(0x1234)));
    EXPECT_EQ(htonl(0x01020304u), mw_htonl(0x01020304u));
    EXPECT_EQ(0x04030201u, mw_ntohl(0x01020304u));
}

TEST(MwInet, ParseAndPrint)
{
    EXPECT_EQ(htonl(0x7F000001u), mw_inet_addr("127.0.0.1"));
    EXPECT_EQ(0xFFFFFFFFu, mw_inet_addr("not an address"));
    EXPECT_EQ(0xFFFFFFFFu, mw_inet_addr(nullptr));

    uint32_t a = 0;
    EXPECT_EQ(0, mw_inet_aton("192.168.1.20", &a));
    EXPECT_EQ(htonl(0xC0A80114u), a);
    // The broadcast address is refused along with malformed text, and a still holds the address
    // from the earlier success after both failures.
    EXPECT_EQ(MW_ERR_NOT_IPV4_ADDRESS, mw_inet_aton("255.255.255.255", &a));
    EXPECT_EQ(MW_ERR_NOT_IPV4_ADDRESS, mw_inet_aton("1.2.3.x", &a));
    EXPECT_EQ(htonl(0xC0A80114u), a);
    EXPECT_EQ(MW_ERR_INVALID_ARGUMENT, mw_inet_aton("1.2.3.4", nullptr));

    ExactBuffer text(16);
    EXPECT_EQ(0, mw_inet_ntoa(htonl(0xC0A80114u), text.data(), text.size()));
    EXPECT_EQ("192.168.1.20", text.str());
    ExactBuffer exact(13);
    EXPECT_EQ(0, mw_inet_ntoa(htonl(0xC0A80114u), exact.data(), exact.size()));
    EXPECT_EQ("192.168.1.20", exact.str());
    ExactBuffer small(12);
    EXPECT_EQ(-1, mw_inet_ntoa(htonl(0xC0A80114u), small.data(), small.size()));
    EXPECT_EQ("", small.str());
}

TEST(MwHex, DigitsAndPairs)
{
    ExactBuffer two(3);
    EXPECT_EQ(0, char2hex(0xAF, two.data(), two.size()));
    EXPECT_EQ("AF", two.str());
    char c[2] = {'#', '#'};
    // Two digits and a terminator need 3 bytes; with 2, nothing is written at all.
    EXPECT_EQ(-1, char2hex(0x01, c, 2));
    EXPECT_EQ('#', c[0]);

    const uint8_t data[] = {0x01, 0xAB, 0xFF};
    ExactBuffer five(5, '#');
    EXPECT_EQ(0, str2hex(data, 3, five.data(), five.size()));
    // str2hex writes whole pairs only and adds no terminator: 5 bytes take two pairs and the fifth
    // keeps its '#'. It still returns 0, so the caller has to size the buffer. The raw bytes are
    // compared because str() would find no end.
    EXPECT_EQ(std::string("01AB#"), std::string(five.bytes.begin(), five.bytes.end()));
    ExactBuffer six(6, '#');
    EXPECT_EQ(0, str2hex(data, 3, six.data(), six.size()));
    EXPECT_EQ(std::string("01ABFF"), std::string(six.bytes.begin(), six.bytes.end()));

    EXPECT_EQ(10, mw_hex_2_int('a'));
    EXPECT_EQ(15, mw_hex_2_int('F'));
    EXPECT_EQ(9, mw_hex_2_int('9'));
    // A character that is not a hex digit gives 0, the same as '0', so callers needing to tell
    // them apart must check first.
    EXPECT_EQ(0, mw_hex_2_int('g'));
}

TEST(MwStringToCid, ReadsFortyDigits)
{
    uint8_t cid[CID_SIZE];
    // There are two non-negative results: 1 when the digits are all zero and 0 for other valid
    // text. Testing for success by comparing with 0 alone would miss the first.
    EXPECT_EQ(1, mw_string_to_cid(std::string(40, '0').c_str(), cid));
    EXPECT_EQ(-1, mw_string_to_cid(std::string(39, '0').c_str(), cid));
    EXPECT_EQ(-1, mw_string_to_cid(nullptr, cid));
    EXPECT_EQ(-1, mw_string_to_cid(std::string(40, '0').c_str(), nullptr));

    // Upper and lower case digits are mixed on purpose, and what follows the fortieth digit is
    // ignored.
    const std::string text = "0123456789abcdefABCDEF0123456789abcdef01" "trailing";
    EXPECT_EQ(0, mw_string_to_cid(text.c_str(), cid));
    const uint8_t expect[CID_SIZE] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0xAB, 0xCD,
                                      0xEF, 0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0x01};
    EXPECT_EQ(0, std::memcmp(expect, cid, CID_SIZE));

    // A bad pair stops the reading; the pairs before it are already stored.
    std::memset(cid, 0xEE, sizeof(cid));
    EXPECT_EQ(-1, mw_string_to_cid(("1122zz" + std::string(34, '0')).c_str(), cid));
    EXPECT_EQ(0x11, cid[0]);
    EXPECT_EQ(0x22, cid[1]);
    EXPECT_EQ(0xEE, cid[2]);

    // Round trip through the upper-case text.
    char back[41] = {};
    EXPECT_EQ(0, str2hex(expect, CID_SIZE, back, 40));
    EXPECT_STREQ("0123456789ABCDEFABCDEF0123456789ABCDEF01", back);
}

TEST(MwHash, LayoutOfHashCrcAndLength)
{
    EXPECT_EQ(0u, mw_generate_hash_from_size_crc_hashvalue(nullptr, 4));
    EXPECT_EQ(0u, mw_generate_hash_from_size_crc_hashvalue("x", 0));

    // One zero byte: h = 0xFFFFFFF0, whose top nibble folds back to 0x0FFFFF00.
    const uint8_t zero = 0;
    // The fold works out as 0xF0000000 shifted right by 24, which is 0xF0; xored in, it gives
    // 0xFFFFFF00, and clearing the top nibble leaves 0x0FFFFF00. The result holds this hash in the
    // upper 32 bits, the CRC in bits 16 to 31 and the length in the low 16.
    const uint64_t h = mw_generate_hash_from_size_crc_hashvalue(&zero, 1);
    EXPECT_EQ(0x0FFFFF00u, static_cast<uint32_t>(h >> 32));
    EXPECT_EQ(mw_inv_crc16(mw_add_crc16(0xFFFF, &zero, 1)), static_cast<uint16_t>(h >> 16));
    EXPECT_EQ(1u, h & 0xFFFF);

    const uint64_t check = mw_generate_hash_from_size_crc_hashvalue("123456789", 9);
    // 0x906E is the published check value of CRC-16/X-25 for "123456789", so this ties the CRC to
    // a known variant and not only to the helpers in crc16.h.
    EXPECT_EQ(0x906Eu, (check >> 16) & 0xFFFF);
    EXPECT_EQ(9u, check & 0xFFFF);

    std::vector<uint8_t> long_data(70000, 0x41);
    const uint64_t lh = mw_generate_hash_from_size_crc_hashvalue(long_data.data(), 70000);
    // Only the low 16 bits of the length are kept: 70000 is stored as 4464.
    EXPECT_EQ(70000u & 0xFFFF, lh & 0xFFFF);
    // The changed byte lies beyond the first 65536 and the length stays the same, so the results
    // differ only if the whole input is read.
    long_data[69999] = 0x42;
    EXPECT_NE(lh, mw_generate_hash_from_size_crc_hashvalue(long_data.data(), 70000));
}
