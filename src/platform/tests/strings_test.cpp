// The string, date and small helpers the screens rely on, as tables.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <ctime>
#include <regex>

#include "platform/foundation/date.h"
#include "platform/foundation/environment.h"
#include "platform/foundation/index_path.h"
#include "platform/foundation/strings.h"

using namespace platform;

// The strings are UTF-8, yet lengths and positions count UTF-16 units. "a😀b" is 1 + 2 + 1 = 4,
// since a character above U+FFFF takes a pair. The cut sequence E4 B8 counts one unit per byte,
// giving 2.
TEST(Strings, Utf16LengthsAndSubstrings) {
    struct Case {
        const char *text;
        size_t length;
    } lengths[] = {{"", 0}, {"abc", 3}, {"播放历史", 4}, {"我的收藏 (12)", 9}, {"a😀b", 4}, {"\xE4\xB8", 2}};
    for (const auto &c : lengths) EXPECT_EQ(utf16Length(c.text), c.length) << c.text;

    // Units by index: 播 0, 放 1, a 2, 😀 3 and 4, b 5. The ranges below are a start and a length in
    // these units.
    const std::string s = "播放a😀b";
    EXPECT_EQ(substringWithRange(s, {0, 2}), "播放");
    EXPECT_EQ(substringWithRange(s, {2, 1}), "a");
    EXPECT_EQ(substringWithRange(s, {3, 2}), "😀");
    EXPECT_EQ(substringFromIndex(s, 5), "b");
    EXPECT_EQ(substringToIndex(s, 3), "播放a");
    EXPECT_EQ(substringWithRange(s, {4, 100}), "😀b"); // an index inside a pair takes the pair; the end is clamped
    // A start past the end gives an empty string rather than an error.
    EXPECT_EQ(substringFromIndex(s, 99), "");

    // The two leading characters take six bytes but two units, so the match is reported at 2.
    EXPECT_EQ(rangeOfString("搜索abc", "abc"), (Range{2, 3}));
    // The third argument makes the search ignore case. The next line runs the same search without
    // it and finds nothing, which is reported as kNotFound with length 0.
    EXPECT_EQ(rangeOfString("a&Location=x", "location=", true), (Range{2, 9}));
    EXPECT_EQ(rangeOfString("a&Location=x", "location="), (Range{kNotFound, 0}));
    EXPECT_EQ(rangeOfString("abc", ""), (Range{kNotFound, 0}));
}

// Reading skips leading white space, takes one optional sign and stops at the first character that
// is not a digit. "- 5" gives 0 because the sign must touch its digits. Values out of range stick
// at the nearest limit instead of wrapping: 2147483648 gives INT_MAX.
TEST(Strings, NumberParsing) {
    struct IntCase {
        const char *text;
        int32_t value;
    } ints[] = {{"42", 42},          {"  42abc", 42},        {"-17", -17},          {"+8", 8},
                {"abc", 0},          {"", 0},                {"01", 1},             {" 3.9", 3},
                {"- 5", 0},          {"2147483647", INT_MAX}, {"2147483648", INT_MAX}, {"-2147483648", INT_MIN},
                {"-99999999999", INT_MIN}, {"\n\t12", 12}};
    for (const auto &c : ints) EXPECT_EQ(intValue(c.text), c.value) << '"' << c.text << '"';

    // The same clamping at 64 bits: the largest value passes unchanged, and one past either end
    // stays at that end.
    EXPECT_EQ(longLongValue("9223372036854775807"), LLONG_MAX);
    EXPECT_EQ(longLongValue("9223372036854775808"), LLONG_MAX);
    EXPECT_EQ(longLongValue("-9223372036854775809"), LLONG_MIN);
    EXPECT_EQ(longLongValue("  1234567890123x"), 1234567890123LL);

    // The longest prefix that forms a number counts. "1e" has no exponent digits, so it reads as
    // 1, and a version such as "6.1.3" gives 6.1, its second point ending the number.
    struct FloatCase {
        const char *text;
        float value;
    } floats[] = {{"3.5", 3.5f}, {"3.5e2x", 350.0f}, {" -0.25", -0.25f}, {".5", 0.5f}, {"7.", 7.0f},
                  {".", 0.0f},   {"1e", 1.0f},       {"abc", 0.0f},     {"7.0.4", 7.0f}, {"6.1.3", 6.1f}};
    for (const auto &c : floats) EXPECT_FLOAT_EQ(floatValue(c.text), c.value) << '"' << c.text << '"';
}

// Whitespace does not include the line end, so in the first case the trailing "\n" stops the
// trimming and the space before it stays. The ideographic space U+3000 does count as white space.
TEST(Strings, TrimmingSets) {
    EXPECT_EQ(trimming(" \t a b \n", CharacterSet::Whitespace), "a b \n");
    EXPECT_EQ(trimming(" \t a b \n", CharacterSet::WhitespaceAndNewline), "a b");
    EXPECT_EQ(trimming("\u3000搜索\u3000", CharacterSet::Whitespace), "搜索");
    EXPECT_EQ(trimming("\r\n", CharacterSet::WhitespaceAndNewline), "");
    // This variant takes its own set of characters, here the double quote, and strips them from
    // both ends.
    EXPECT_EQ(trimmingCharacters("\"2013-05-02\"", "\""), "2013-05-02");
}

// A trailing slash is ignored, so "/tmp/" has the last component "tmp". Only the final dot of the
// last component starts an extension: "scratch.tar.gz" gives "gz", while the leading dot of
// ".hidden" and the dot in the folder "dir.d" give none.
TEST(Strings, PathPieces) {
    struct Case {
        const char *path, *last, *ext, *noLast, *noExt;
    } cases[] = {
        {"/tmp/scratch.tiff", "scratch.tiff", "tiff", "/tmp", "/tmp/scratch"},
        {"/tmp/lock/", "lock", "", "/tmp", "/tmp/lock"},
        {"/tmp/", "tmp", "", "/", "/tmp"},
        {"scratch.tar.gz", "scratch.tar.gz", "gz", "", "scratch.tar"},
        {"/", "/", "", "/", "/"},
        {"", "", "", "", ""},
        {"/a/.hidden", ".hidden", "", "/a", "/a/.hidden"},
        {"dir.d/file", "file", "", "dir.d", "dir.d/file"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(lastPathComponent(c.path), c.last);
        EXPECT_EQ(pathExtension(c.path), c.ext);
        EXPECT_EQ(deletingLastPathComponent(c.path), c.noLast);
        EXPECT_EQ(deletingPathExtension(c.path), c.noExt);
    }
    // Joining leaves exactly one slash between the parts, whether neither side or both sides bring
    // one.
    EXPECT_EQ(appendingPathComponent("/tmp", "a.mp4"), "/tmp/a.mp4");
    EXPECT_EQ(appendingPathComponent("/tmp/", "/a.mp4"), "/tmp/a.mp4");
    EXPECT_EQ(appendingPathComponent("/", "a"), "/a");
    EXPECT_EQ(appendingPathComponent("", "a"), "a");
}

TEST(Strings, PercentEscapesWithBothSets) {
    // extra names the characters escaped on top of the basic set. Characters outside ASCII are
    // escaped byte by byte in UTF-8, so 中 becomes %E4%B8%AD.
    struct Case {
        const char *text;
        std::string_view extra;
        const char *escaped;
    } cases[] = {
        // Only what is never legal in an address, and "%" stays.
        {"a b%中?&=/#[]", "", "a%20b%%E4%B8%AD?&=/#[]"},
        {"<\"x\">{|}\\^`", "", "%3C%22x%22%3E%7B%7C%7D%5C%5E%60"},
        {"-_.!~*'()", "", "-_.!~*'()"},
        // With the reserved characters as well (report data, account addresses).
        {"a b&=/?%#[]!*'();:@+$,", kReservedUrlCharacters,
         "a%20b%26%3D%2F%3F%25%23%5B%5D%21%2A%27%28%29%3B%3A%40%2B%24%2C"},
        // The advertising address's set leaves the parentheses.
        {"x=(y)&[IDFA]", "\\!*';:@&=+$,/?%#[]", "x%3D(y)%26%5BIDFA%5D"},
        // Only "%" added: the form body's set.
        {"100% 好", "%", "100%25%20%E5%A5%BD"},
    };
    for (const auto &c : cases) EXPECT_EQ(addingPercentEscapes(c.text, c.extra), c.escaped) << c.text;

    EXPECT_EQ(replacingPercentEscapes("a%20b"), "a b");
    // Hex digits are accepted in both cases, and the decoded bytes join up into whole characters.
    EXPECT_EQ(replacingPercentEscapes("%E6%90%9C%e7%b4%a2"), "搜索");
    EXPECT_EQ(replacingPercentEscapes("no escapes"), "no escapes");
    // Refused as a whole rather than decoded in part: a percent sign without two hex digits after
    // it, and escapes whose bytes are not complete UTF-8, such as %E6%90, which lacks its third
    // byte.
    for (const char *bad : {"%", "%2", "a%ZZ", "%FF", "%E6%90"}) EXPECT_FALSE(replacingPercentEscapes(bad)) << bad;
}

TEST(Strings, FormatsWithObjects) {
    EXPECT_EQ(format("搜索“%@”,共%@条结果", {Value("海贼王"), Value(12)}), "搜索“海贼王”,共12条结果");
    EXPECT_EQ(format("%@/%@", {Value("1.2 GB"), Value("16 GB")}), "1.2 GB/16 GB");
    // "%%" prints one percent sign and takes no argument, so five values serve the five real
    // specifiers.
    EXPECT_EQ(format("%d%%, %i, %ld, %lld, %u", {Value(42), Value(-1), Value(7), Value(1LL << 40), Value(3)}),
              "42%, -1, 7, 1099511627776, 3");
    // 2.25 is exact in binary, so one decimal is a tie and goes to the even digit, 2.2. "%5.2f"
    // pads 3.14 to five places, and "%c" takes a code point rather than a byte.
    EXPECT_EQ(format("%.1f|%5.2f|%s|%c", {Value(2.25), Value(3.14159), Value("x"), Value(0x4E2D)}),
              "2.2| 3.14|x|中");
    // A specifier with no value left prints "(null)".
    EXPECT_EQ(format("%@ and %@", {Value("one")}), "one and (null)");
    EXPECT_EQ(format("%05d", {Value(42)}), "00042");
}

TEST(Strings, IdentifiersAndSorting) {
    const std::string u = makeUuidString();
    // The fixed 4 is the version digit of a random UUID, and the group after it starts with 8, 9,
    // A or B for the variant. Letters must be upper case.
    EXPECT_TRUE(std::regex_match(u, std::regex("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}")))
        << u;
    EXPECT_NE(u, makeUuidString());

    Bytes token(32);
    // The largest value is 31 * 7 = 217, or d9, so nothing wraps. The description prints
    // lower-case hex in groups of four bytes.
    for (size_t i = 0; i < token.size(); ++i) token[i] = static_cast<uint8_t>(i * 7);
    EXPECT_EQ(Value(token).description(),
              "<00070e15 1c232a31 383f464d 545b6269 70777e85 8c939aa1 a8afb6bd c4cbd2d9>");

    const Array nums{Value(3), Value(1), Value(2), Value(1)};
    EXPECT_EQ(sortedByNumberKey(nums, "unsignedIntegerValue", true), (Array{Value(1), Value(1), Value(2), Value(3)}));
    EXPECT_EQ(sortedByNumberKey(nums, "", false), (Array{Value(3), Value(2), Value(1), Value(1)}));
    const Array rows{Value(Dictionary{{"n", Value(2)}, {"id", Value("b")}}),
                     Value(Dictionary{{"n", Value(1)}, {"id", Value("a")}})};
    // With dictionaries the key picks the number to sort by: the row with n = 1 moves to the front
    // and brings its id "a".
    EXPECT_EQ(sortedByNumberKey(rows, "n", true).at(0)["id"], Value("a"));

    // The row comes first in the call and the section second.
    IndexPath p = IndexPath::forRow(3, 1);
    EXPECT_EQ(p.section, 1);
    EXPECT_EQ(p.item(), 3);
    // The section decides before the row, so row 9 of section 0 sorts ahead of row 0 of section 1.
    EXPECT_LT(IndexPath::forRow(9, 0), IndexPath::forRow(0, 1));

    FileSystemSizes sizes;
    ASSERT_TRUE(fileSystemSizes("/", sizes));
    EXPECT_GT(sizes.total, 0u);
    EXPECT_LE(sizes.free, sizes.total);
    EXPECT_FALSE(fileSystemSizes("/no/such/folder", sizes));
}

namespace {
// Dates are formatted in the device's zone; the tests fix it.
struct ShanghaiZone {
    // A copy, because the text getenv points to may change once setenv runs.
    std::string old;
    // Tells a TZ that was unset from one set to an empty text, so the destructor restores the
    // right one of the two.
    bool had;
    ShanghaiZone() {
        const char *tz = std::getenv("TZ");
        had = tz != nullptr;
        if (tz) old = tz;
        setenv("TZ", "Asia/Shanghai", 1);
        // Makes the C library take up the changed TZ; the destructor does the same after putting
        // the old value back.
        tzset();
    }
    ~ShanghaiZone() {
        if (had) setenv("TZ", old.c_str(), 1);
        else unsetenv("TZ");
        tzset();
    }
};
} // namespace

TEST(Dates, FormatterPatternsAndCalendar) {
    ShanghaiZone zone;
    const Date afternoon = Date::fromTimeIntervalSince1970(1367478429); // 2013-05-02 15:07:09 +0800
    const Date morning = afternoon.addingTimeInterval(-6 * 3600);
    // Each date is written with its pattern and must give text. Midnight is 12 on the twelve-hour
    // clock: 15:07 less 15 hours prints as 上午 12:07. Letters between single quotes are copied
    // literally.
    struct Case {
        const char *pattern;
        Date date;
        const char *text;
    } cases[] = {
        {"yyyy-MM-dd HH:mm:ss", afternoon, "2013-05-02 15:07:09"},
        {"MM-dd", afternoon, "05-02"},
        {"yyyy-MM-dd a hh:mm", afternoon, "2013-05-02 下午 03:07"},
        {"yyyy-MM-dd a hh:mm", morning, "2013-05-02 上午 09:07"},
        {"yyyy-MM-dd a hh:mm", afternoon.addingTimeInterval(-15 * 3600), "2013-05-02 上午 12:07"},
        {"'at' HH'h'", afternoon, "at 15h"},
    };
    for (const auto &c : cases) {
        DateFormatter f;
        f.setAMSymbol("上午");
        f.setPMSymbol("下午");
        f.setDateFormat(c.pattern);
        EXPECT_EQ(f.stringFromDate(c.date), c.text) << c.pattern;
        auto back = f.dateFromString(c.text);
        ASSERT_TRUE(back) << c.text;
        // Compares texts, not dates: a pattern such as "MM-dd" drops the year and the time, so the
        // parsed date need not equal the original.
        EXPECT_EQ(f.stringFromDate(*back), c.text);
    }
    DateFormatter f;
    f.setDateFormat("yyyy-MM-dd HH:mm:ss");
    EXPECT_EQ(f.dateFromString("2013-05-02 15:07:09")->timeIntervalSince1970(), 1367478429);
    // Parsing is strict. The text must fit the whole pattern with nothing left over, and fields
    // out of range, such as 30 February or hour 24, are refused instead of carried forward.
    for (const char *bad : {"", "2013-05-02", "2013-02-30 00:00:00", "2013-05-02 15:07:09x", "\"2013-05-02 15:07:09\"",
                            "2013-13-01 00:00:00", "2013-05-02 24:00:00"})
        EXPECT_FALSE(f.dateFromString(bad)) << bad;
    f.setDateFormat("yyyy-MM-dd");
    EXPECT_EQ(f.dateFromString("2013-05-02")->timeIntervalSince1970(), 1367424000); // local midnight

    // Components are in the local zone: the hour is 15 here, while the same moment is 07:07 in
    // UTC.
    const DateComponents c = Calendar::components(afternoon);
    EXPECT_EQ(c.year, 2013);
    EXPECT_EQ(c.month, 5);
    EXPECT_EQ(c.day, 2);
    EXPECT_EQ(c.hour, 15);
    // Weekdays count from 1 for Sunday.
    EXPECT_EQ(c.weekday, 5); // a Thursday
    DateComponents next = c;
    // Unlike the formatter, dateFromComponents accepts an overflowing field: month 13 of 2013
    // becomes January 2014.
    next.month = 13; // carries into the next year
    EXPECT_EQ(Calendar::components(Calendar::dateFromComponents(next)).year, 2014);
}

TEST(Strings, NumberTextAndLatin1Bytes) {
    // Whole numbers print without a decimal point even when held as a double, and true prints as
    // 1. A string gives an empty text even if it holds digits.
    EXPECT_EQ(numberText(Value(1234567)), "1234567");
    EXPECT_EQ(numberText(Value(-7)), "-7");
    EXPECT_EQ(numberText(Value(true)), "1");
    EXPECT_EQ(numberText(Value(0.1)), "0.1");
    EXPECT_EQ(numberText(Value(5.0)), "5");
    EXPECT_EQ(numberText(Value("5")), "");

    EXPECT_EQ(latin1Bytes("abc"), std::optional<std::string>("abc"));
    EXPECT_EQ(latin1Bytes("\xC3\xA9"), std::optional<std::string>("\xE9")); // é is one byte
    EXPECT_EQ(latin1Bytes("\xE7\xAC\xAC"), std::nullopt);                  // 第 lies above U+00FF
    EXPECT_EQ(latin1Bytes("\xFF"), std::nullopt);                             // not UTF-8
    // The literal is split because "\xAC12" would be read as one long hex escape.
    EXPECT_TRUE(isValidUtf8("\xE7\xAC\xAC" "12"));
    EXPECT_FALSE(isValidUtf8("\xE7\xAC"));
    EXPECT_FALSE(isValidUtf8("\xED\xA0\x80")); // a surrogate
}
