#include <gtest/gtest.h>

#include <iconv.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/common/charset.h"

namespace {

// glibc's converter, as a reference for the mapping tables.
class SystemIconv {
public:
    SystemIconv(const char *to, const char *from) : cd_(iconv_open(to, from)) {}
    ~SystemIconv()
    {
        if (ok())
            iconv_close(cd_);
    }
    SystemIconv(const SystemIconv &) = delete;
    SystemIconv &operator=(const SystemIconv &) = delete;

    bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

    std::optional<std::string> convert(const std::string &in)
    {
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        std::string src = in;
        char buf[16];
        char *inp = src.data();
        size_t inleft = src.size();
        char *outp = buf;
        size_t outleft = sizeof buf;
        if (iconv(cd_, &inp, &inleft, &outp, &outleft) == static_cast<size_t>(-1) || inleft != 0)
            return std::nullopt;
        return std::string(buf, outp);
    }

private:
    iconv_t cd_;
};

std::string code_bytes(uint16_t code)
{
    return std::string{static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
}

// Number of UTF-8 characters in s (counts the bytes that are not continuations).
size_t utf8_chars(const std::string &s)
{
    size_t n = 0;
    for (unsigned char c : s)
        n += (c & 0xC0) != 0x80;
    return n;
}

struct TableCase {
    const char *name;
    const char *iconv_name;
    bool (*is_char)(uint16_t);
    int32_t (*to_utf8)(const char *, char *);
    int32_t (*from_utf8)(const char *, char *);
    // Whether a code the system converter knows must be in the table.
    bool (*in_layout)(uint16_t);
    int expected_chars;
    // Codes whose code point is held first by an earlier code, and that code.
    std::vector<std::pair<uint16_t, uint16_t>> duplicates;
};

bool gbk_layout(uint16_t)
{
    return true;
}

bool big5_layout(uint16_t code)
{
    return code >= 0xA140 && code <= 0xF9D5 && !(code >= 0xA3C0 && code <= 0xA3FE) && (code >> 8) != 0xC8;
}

class CharsetTable : public ::testing::TestWithParam<TableCase> {};

// Every double-byte code: the table agrees with the system converter in both
// directions, and the reverse lookup returns the first code of a code point.
TEST_P(CharsetTable, AgreesWithSystemIconv)
{
    const TableCase &tc = GetParam();
    SystemIconv decoder("UTF-8", tc.iconv_name);
    ASSERT_TRUE(decoder.ok());

    int chars = 0;
    std::vector<std::pair<uint16_t, uint16_t>> duplicates;
    for (uint32_t code = 0x8100; code <= 0xFFFF; ++code) {
        const auto c = static_cast<uint16_t>(code);
        std::optional<std::string> expected = decoder.convert(code_bytes(c));
        const bool system_knows = expected && utf8_chars(*expected) == 1 && static_cast<unsigned char>((*expected)[0]) >= 0x80;
        if (!tc.is_char(c)) {
            if (system_knows && tc.in_layout(c))
                ADD_FAILURE() << std::hex << "code 0x" << code << " missing from the table";
            char out[4] = {};
            EXPECT_EQ(-1, tc.to_utf8(code_bytes(c).c_str(), out)) << std::hex << code;
            continue;
        }
        ++chars;
        ASSERT_TRUE(system_knows) << std::hex << "code 0x" << code << " unknown to iconv";
        char out[4] = {};
        const int32_t n = tc.to_utf8(code_bytes(c).c_str(), out);
        ASSERT_EQ(static_cast<int32_t>(expected->size()), n) << std::hex << code;
        ASSERT_EQ(*expected, std::string(out, static_cast<size_t>(n))) << std::hex << code;

        char back[2] = {};
        ASSERT_EQ(0, tc.from_utf8(out, back)) << std::hex << code;
        const auto back_code = static_cast<uint16_t>(static_cast<uint8_t>(back[0]) << 8 | static_cast<uint8_t>(back[1]));
        if (back_code != c) {
            duplicates.emplace_back(c, back_code);
            EXPECT_EQ(expected, decoder.convert(code_bytes(back_code))) << std::hex << code;
        }
    }
    EXPECT_EQ(tc.expected_chars, chars);
    EXPECT_EQ(tc.duplicates, duplicates);
}

INSTANTIATE_TEST_SUITE_P(
    Mappings, CharsetTable,
    ::testing::Values(
        // Code page 936 leaves 0xD7FA..0xD7FE unassigned: 21796 positions, 21791 characters.
        TableCase{"gbk", "CP936", is_gbk_char, mw_gbk_2_utf8_char, mw_utf8_2_gbk_char, gbk_layout, 21791, {}},
        // Two code points appear twice in code page 950; the lookup answers the first code.
        TableCase{"big5", "CP950", is_big5_char, mw_big5_2_utf8_char, mw_utf8_2_big5_char, big5_layout, 13712,
                  {{0xA451, 0xA2CC}, {0xA4CA, 0xA2CE}}}),
    [](const ::testing::TestParamInfo<TableCase> &info) { return std::string(info.param.name); });

struct CharCase {
    uint16_t code;
    const char *utf8;  // nullptr: no character
};

TEST(CharsetChar, GbkCodes)
{
    const CharCase cases[] = {
        {0xB0A1, "\xE5\x95\x8A"},  // U+554A, first GB2312 hanzi
        {0x8140, "\xE4\xB8\x82"},  // U+4E02, first code of the table
        {0xA1A4, "\xC2\xB7"},      // U+00B7, two UTF-8 bytes
        {0xA3A4, "\xEF\xBF\xA5"},  // U+FFE5, the largest convertible code point
        {0xA9EF, "\xE2\x95\x8B"},  // last code of the symbol list
        {0xFE4F, "\xEF\xA8\xA9"},  // last code of the table
        {0xA2A0, nullptr},         // symbol area, not in the list
        {0xA9F0, nullptr},
        {0xD7FA, nullptr},  // position of an unassigned code
        {0xFE50, nullptr},
        {0x8139, nullptr},  // trail below 0x40
        {0x817F, nullptr},
        {0x81FF, nullptr},
        {0xAAA1, nullptr},  // user-defined area
        {0x4141, nullptr},
    };
    for (const CharCase &c : cases) {
        SCOPED_TRACE(c.code);
        char out[4] = {'#', '#', '#', '#'};
        const int32_t n = mw_gbk_2_utf8_char(code_bytes(c.code).c_str(), out);
        EXPECT_EQ(c.utf8 != nullptr, is_gbk_char(c.code));
        if (c.utf8 == nullptr) {
            EXPECT_EQ(-1, n);
            continue;
        }
        ASSERT_EQ(static_cast<int32_t>(std::strlen(c.utf8)), n);
        EXPECT_EQ(std::string(c.utf8), std::string(out, static_cast<size_t>(n)));
        if (n < 3) {
            EXPECT_EQ('\0', out[n]);
        }
        char back[2];
        ASSERT_EQ(0, mw_utf8_2_gbk_char(c.utf8, back));
        EXPECT_EQ(code_bytes(c.code), std::string(back, 2));
    }
}

TEST(CharsetChar, Big5Codes)
{
    const CharCase cases[] = {
        {0xA440, "\xE4\xB8\x80"},  // U+4E00
        {0xA4A1, "\xE4\xB8\x91"},  // U+4E11
        {0xA140, "\xE3\x80\x80"},  // first code of the table
        {0xA3BF, "\xCB\x8B"},      // last code before the first gap
        {0xC940, "\xE4\xB9\x82"},  // first code after the row 0xC8
        {0xF9D5, "\xE9\xBE\x98"},  // last code of the table
        {0xA3C0, nullptr},         // first gap
        {0xA3E1, nullptr},
        {0xC840, nullptr},  // row 0xC8
        {0xC8A1, nullptr},
        {0xF9D6, nullptr},  // past the table
        {0xA17F, nullptr},
        {0xA1A0, nullptr},
        {0xA0A1, nullptr},
    };
    for (const CharCase &c : cases) {
        SCOPED_TRACE(c.code);
        char out[4] = {};
        const int32_t n = mw_big5_2_utf8_char(code_bytes(c.code).c_str(), out);
        EXPECT_EQ(c.utf8 != nullptr, is_big5_char(c.code));
        if (c.utf8 == nullptr) {
            EXPECT_EQ(-1, n);
            continue;
        }
        ASSERT_EQ(static_cast<int32_t>(std::strlen(c.utf8)), n);
        EXPECT_EQ(std::string(c.utf8), std::string(out, static_cast<size_t>(n)));
    }
}

TEST(CharsetChar, Utf8WithoutCode)
{
    char out[2];
    EXPECT_EQ(-1, mw_utf8_2_gbk_char("A", out));                 // ASCII has no double-byte code
    EXPECT_EQ(-1, mw_utf8_2_gbk_char("\xF0\x9F\x98\x80", out));  // four-byte character
    EXPECT_EQ(-1, mw_utf8_2_big5_char("\xF0\x9F\x98\x80", out));
    EXPECT_EQ(-1, mw_utf8_2_gbk_char("", out));
    EXPECT_EQ(-1, mw_utf8_2_big5_char("\xE0\xA4\x85", out));  // U+0905, in neither table
    EXPECT_EQ(-1, mw_utf8_2_gbk_char(nullptr, out));
}

TEST(CharsetGbkType, Classes)
{
    const std::pair<uint16_t, int32_t> cases[] = {
        {0xB0A1, MW_GBK_TYPE_GB2312_HANZI}, {0xF7FE, MW_GBK_TYPE_GB2312_HANZI}, {0xB0A0, MW_GBK_TYPE_GB2312_HANZI},
        {0x8140, MW_GBK_TYPE_GBK3},         {0xA0FE, MW_GBK_TYPE_GBK3},         {0xAA40, MW_GBK_TYPE_GBK4},
        {0xB040, MW_GBK_TYPE_GBK4},         {0xFEA0, MW_GBK_TYPE_GBK4},         {0xA1A1, MW_GBK_TYPE_GBK1},
        {0xA8A0, MW_GBK_TYPE_GBK1},         {0xA9EF, MW_GBK_TYPE_GBK1},         {0xA840, MW_GBK_TYPE_GBK5},
        {0xA995, MW_GBK_TYPE_GBK5},         {0xA996, MW_GBK_TYPE_OTHER},        {0xA9F0, MW_GBK_TYPE_OTHER},
        {0xA140, MW_GBK_TYPE_OTHER},        {0xFF40, MW_GBK_TYPE_OTHER},        {0x4141, MW_GBK_TYPE_OTHER},
        {0xB0FF, MW_GBK_TYPE_OTHER},
    };
    for (const auto &[code, type] : cases)
        EXPECT_EQ(type, mw_get_gbk_type(code)) << std::hex << code;
}

TEST(CharsetUtf8, ToUnicode)
{
    const std::pair<const char *, uint16_t> cases[] = {
        {"", 0xFFFF},
        {"\xF0\x9F\x98\x80", 0xFFFF},
        {"\xFF", 0xFFFF},
        {"A", 0x41},
        {"\x80", 0x80},  // a lone continuation byte stands for itself
        {"\xC3\xA9", 0xE9},
        {"\xC3", 0xC3},  // lead followed by the terminator
        {"\xE4\xB8\xAD", 0x4E2D},
        {"\xE4\xB8", 0x138},      // three-byte lead cut short: read as two bytes
        {"\xE4\x41\x41", 0x4041},  // continuation bits are not checked
        {"\xEF\xBF\xA5", 0xFFE5},
    };
    for (const auto &[text, cp] : cases)
        EXPECT_EQ(cp, mw_uft8_to_unicode(text)) << text;
}

TEST(CharsetUtf8, FromUnicode)
{
    const std::pair<uint32_t, const char *> cases[] = {
        {0x41, "A"},           {0x7F, "\x7F"},          {0x80, "\xC2\x80"},          {0x7FF, "\xDF\xBF"},
        {0x800, "\xE0\xA0\x80"}, {0x4E2D, "\xE4\xB8\xAD"}, {0xFFE5, "\xEF\xBF\xA5"},
    };
    for (const auto &[cp, utf8] : cases) {
        char out[4] = {'#', '#', '#', '#'};
        const auto len = static_cast<int32_t>(std::strlen(utf8));
        ASSERT_EQ(len, mw_unicode_to_uft8(cp, out)) << cp;
        EXPECT_EQ(std::string(utf8), std::string(out, static_cast<size_t>(len)));
        EXPECT_EQ(len < 3 ? '\0' : '#', out[len]) << "terminator only after one or two bytes";
    }
    char out[4];
    EXPECT_EQ(-1, mw_unicode_to_uft8(0xFFE6, out));
    EXPECT_EQ(-1, mw_unicode_to_uft8(0x10000, out));
}

// An output buffer with guard bytes behind the capacity handed to a
// conversion, and the source text in an allocation of exactly its length
// plus terminator, so reads or writes beyond either show up.
class CharsetConvert : public ::testing::Test {
public:
    using Fn = int32_t (*)(const char *, uint32_t, char *, uint32_t *);

protected:
    static constexpr char kFill = '#';

    const char *text(const std::string &s)
    {
        source_ = std::make_unique<char[]>(s.size() + 1);
        std::memcpy(source_.get(), s.c_str(), s.size() + 1);
        return source_.get();
    }

    char *buffer(uint32_t capacity)
    {
        capacity_ = capacity;
        out_.assign(capacity + 8, kFill);
        return out_.data();
    }

    std::string written(uint32_t n) const { return std::string(out_.data(), n); }

    bool guard_intact() const
    {
        for (size_t i = capacity_; i < out_.size(); ++i)
            if (out_[i] != kFill)
                return false;
        return true;
    }

    // Runs fn on s into a buffer of capacity bytes; returns the result and
    // leaves the size in *size.
    int32_t run(Fn fn, const std::string &s, uint32_t capacity, uint32_t *size)
    {
        *size = capacity;
        return fn(text(s), static_cast<uint32_t>(s.size()), buffer(capacity), size);
    }

    std::unique_ptr<char[]> source_;
    std::vector<char> out_;
    uint32_t capacity_ = 0;
};

struct ConvertCase {
    const char *name;
    CharsetConvert::Fn fn;
    CharsetConvert::Fn fn_str;
    std::string in;
    std::string out;  // expected output
    int32_t chars;    // multi-byte characters converted
};

TEST_F(CharsetConvert, ConvertsMixedText)
{
    const ConvertCase cases[] = {
        {"gbk to utf8", mw_gbk_2_utf8, mw_gbk_2_utf8_str, "a\xD6\xD0\xCE\xC4-1.avi", "a\xE4\xB8\xAD\xE6\x96\x87-1.avi", 2},
        {"utf8 to gbk", mw_utf8_2_gbk, mw_utf8_2_gbk_str, "a\xE4\xB8\xAD\xE6\x96\x87-1.avi", "a\xD6\xD0\xCE\xC4-1.avi", 2},
        {"big5 to utf8", mw_big5_2_utf8, mw_big5_2_utf8_str, "\xA4\xA4\xA4\xE5 x", "\xE4\xB8\xAD\xE6\x96\x87 x", 2},
        {"utf8 to big5", mw_utf8_2_big5, mw_utf8_2_big5_str, "\xE4\xB8\xAD\xE6\x96\x87 x", "\xA4\xA4\xA4\xE5 x", 2},
        // Below the lead range (0x80 for GBK, 0x81..0xA0 for BIG5) bytes pass through.
        {"gbk low byte", mw_gbk_2_utf8, mw_gbk_2_utf8_str, "\x80\xB0\xA1", "\x80\xE5\x95\x8A", 1},
        {"big5 low byte", mw_big5_2_utf8, mw_big5_2_utf8_str, "\x90\xA0\xA4\x40", "\x90\xA0\xE4\xB8\x80", 1},
        // A lead byte at the end is copied unchanged.
        {"gbk lone lead", mw_gbk_2_utf8, mw_gbk_2_utf8_str, "a\xB0", "a\xB0", 0},
        {"big5 lone lead", mw_big5_2_utf8, mw_big5_2_utf8_str, "a\xA4", "a\xA4", 0},
        // Stray continuation bytes and a lead before ASCII are copied too.
        {"utf8 stray bytes", mw_utf8_2_gbk, mw_utf8_2_gbk_str, "\x80\xE4" "A", "\x80\xE4" "A", 0},
        // The first code of a code point that appears twice.
        {"big5 duplicate", mw_utf8_2_big5, mw_utf8_2_big5_str, "\xE5\x8D\x81", "\xA2\xCC", 1},
        {"empty", mw_gbk_2_utf8, mw_gbk_2_utf8_str, "", "", 0},
    };
    for (const ConvertCase &c : cases) {
        SCOPED_TRACE(c.name);
        const auto need = static_cast<uint32_t>(c.out.size() + 1);

        uint32_t size = 12345;
        ASSERT_EQ(0, c.fn(text(c.in), static_cast<uint32_t>(c.in.size()), nullptr, &size));
        EXPECT_EQ(need, size) << "size without a buffer is the buffer the conversion needs";

        ASSERT_EQ(0, run(c.fn, c.in, need + 3, &size));
        EXPECT_EQ(c.out.size(), size);
        EXPECT_EQ(c.out, written(size));
        EXPECT_EQ(std::string(4, '\0'), std::string(out_.data() + size, 4)) << "buffer zeroed";
        EXPECT_TRUE(guard_intact());

        ASSERT_EQ(c.chars, run(c.fn_str, c.in, need, &size));
        EXPECT_EQ(c.out.size(), size);
        EXPECT_EQ(c.out, written(size));

        // No byte left for the terminator.
        EXPECT_EQ(-1, run(c.fn, c.in, need - 1, &size));
        EXPECT_EQ(0u, size);
        EXPECT_TRUE(guard_intact());
        EXPECT_EQ(-1, run(c.fn_str, c.in, need - 1, &size));
        EXPECT_EQ(need - 1, size) << "the _str form leaves size alone on failure";
    }
}

TEST_F(CharsetConvert, PairNeedsThreeBytesOfRoom)
{
    // 0xA1A4 becomes two UTF-8 bytes but the conversion wants three bytes of
    // room for it (the character and its terminator).
    uint32_t size = 0;
    EXPECT_EQ(-1, run(mw_gbk_2_utf8, "\xA1\xA4", 2, &size));
    EXPECT_TRUE(guard_intact());
    ASSERT_EQ(0, run(mw_gbk_2_utf8, "\xA1\xA4", 3, &size));
    EXPECT_EQ("\xC2\xB7", written(size));
    // Three-byte characters near the end of the buffer are refused, not cut.
    for (uint32_t capacity = 0; capacity < 7; ++capacity) {
        EXPECT_EQ(-1, run(mw_gbk_2_utf8, "\xB0\xA1\xB0\xA1", capacity, &size)) << capacity;
        EXPECT_TRUE(guard_intact()) << capacity;
    }
}

TEST_F(CharsetConvert, FailuresGiveMinusOneAndSizeZero)
{
    struct Bad {
        const char *name;
        Fn fn;
        std::string in;
    } cases[] = {
        {"gbk code not in the symbol list", mw_gbk_2_utf8, "ok\xA2\xA0"},
        {"gbk lead 0xFF", mw_gbk_2_utf8, "\xFF\x41"},
        {"gbk trail below 0x40", mw_gbk_2_utf8, "\x81\x30"},
        {"big5 gap", mw_big5_2_utf8, "\xC8\xA1"},
        {"four-byte utf8 to gbk", mw_utf8_2_gbk, "a\xF0\x9F\x98\x80"},
        {"four-byte utf8 to big5", mw_utf8_2_big5, "a\xF0\x9F\x98\x80"},
        {"utf8 without big5 code", mw_utf8_2_big5, "\xE4\xBB\xAC"},  // U+4EEC is not in BIG5
        // A three-byte character cut by the end of the text: read as two
        // bytes, which have no code, and nothing past the terminator is read.
        {"cut utf8", mw_utf8_2_gbk, "\xE4\xB8"},
    };
    for (const Bad &c : cases) {
        SCOPED_TRACE(c.name);
        uint32_t size = 99;
        EXPECT_EQ(-1, c.fn(text(c.in), static_cast<uint32_t>(c.in.size()), nullptr, &size));
        EXPECT_EQ(0u, size);
        EXPECT_EQ(-1, run(c.fn, c.in, 64, &size));
        EXPECT_EQ(0u, size);
    }
}

TEST_F(CharsetConvert, BadArguments)
{
    uint32_t size = 16;
    char out[16];
    EXPECT_EQ(-1, mw_gbk_2_utf8(nullptr, 0, out, &size));
    EXPECT_EQ(0u, size);
    EXPECT_EQ(-1, mw_gbk_2_utf8("abc", 3, out, nullptr));
    size = 16;
    EXPECT_EQ(-1, mw_utf8_2_big5("abc", 2, out, &size)) << "len shorter than the text";
    EXPECT_EQ(0u, size);
    size = 16;
    EXPECT_EQ(-1, mw_big5_2_utf8(text(std::string("ab\0cd", 5)), 5, out, &size)) << "len past a terminator";
    size = 16;
    EXPECT_EQ(-1, mw_utf8_2_gbk_str("abc", 4, out, &size));
    EXPECT_EQ(16u, size);
    size = 0;
    EXPECT_EQ(-1, mw_utf8_2_gbk("abc", 3, out, &size)) << "empty buffer";
}

struct GuessCase {
    const char *name;
    std::string text;
    int32_t page;
};

// Each case is traced by hand through the two passes; the comments give the
// counters (G, B and U with their class counts) and the rule that decides.
TEST(CharsetGuess, Table)
{
    const GuessCase cases[] = {
        {"empty", "", MW_CODE_PAGE_ASCII},
        {"ascii", "http://host/a b.avi", MW_CODE_PAGE_ASCII},
        {"only 0x80 and 0xFF", "a\x80" "b\xFF\xFF", MW_CODE_PAGE_ASCII},
        // GBK 0xB0A1: G=1 (G03=1), B=1; 0xB0 is no UTF-8 lead, U=0 -> GBK.
        {"gbk hanzi", "\xB0\xA1", MW_CODE_PAGE_GBK},
        // A lone lead byte at the end zeroes G and B; 0xB0 ends U: nothing fits.
        {"gbk lone lead", "\xB0\xA1\xB0", MW_CODE_PAGE_ASCII},
        // UTF-8 of U+4E2D U+6587: the pair 0xADE6 is no GBK code (G=0) and
        // 0x9687 no BIG5 code (B=0); U=2 -> UTF-8.
        {"utf8 hanzi", "\xE4\xB8\xAD\xE6\x96\x87", MW_CODE_PAGE_UTF8},
        // BIG5 0xA440 is no GBK code (G=0), B=2, U=0 -> BIG5.
        {"big5 hanzi", "\xA4\x40\xA4\xA4", MW_CODE_PAGE_BIG5},
        // BIG5 0xA4A4 0xA4E5 are also GBK kana (G=2, G03=2 = B) and U=0: the
        // tie leans to GBK.
        {"big5 also gbk", "\xA4\xA4\xA4\xE5", MW_CODE_PAGE_GBK},
        // UTF-8 of U+0500: 0xD480 is a GBK/4 code (G=1, G2=1, G03=0), no BIG5
        // code (B=0); U=1 with no GBK code (Uf=1) -> UTF-8.
        {"utf8 without gbk code", "\xD4\x80", MW_CODE_PAGE_UTF8},
        // UTF-8 of U+00E9 twice: 0xC3A9 is a GB2312 hanzi (G=2=G03) -> GBK.
        {"utf8 also gb2312", "\xC3\xA9\xC3\xA9", MW_CODE_PAGE_GBK},
        // The later rules of the decision. Counters as G|B, U, Uf and the class
        // counts (03, 1, 2) of the leading reading and of U.
        // G=1 (0,0,1), U=1 Uf=0 (1,0,0): U = Uf + U03.
        {"u equals uf plus u03", "\xD0\x90", MW_CODE_PAGE_UTF8},
        // G=2 (0,0,2), U=2 Uf=0 (1,0,0): G03 < U03.
        {"g03 below u03", "\xE3\x8E\xCE\x9D", MW_CODE_PAGE_UTF8},
        // B=2 (1,1,0) over G=0, U=1 Uf=0 (0,0,1): B03 > U03.
        {"b03 above u03", "\xE9\xBB\xA4\x4A", MW_CODE_PAGE_BIG5},
        // B=2 (2,0,0) over G=0, U=1 Uf=1: B = B03.
        {"b equals b03", "\xE3\xAE\xA3\x52", MW_CODE_PAGE_BIG5},
        // G=1 (0,0,1), U=1 Uf=0 (0,1,0): G is not G1 + G03 and U = S.
        {"u equals s", "\xE6\x91\x80", MW_CODE_PAGE_UTF8},
        // G=3 (1,2,0), U=2 Uf=0 (1,1,0): G = G1 + G03 and G1 > U1.
        {"g1 above u1", "\xE8\xA7\x9E\xE7\x81\xB9", MW_CODE_PAGE_GBK},
        // B=3 (1,1,1) over G=0, U=2 Uf=0 (1,0,1): B1 > U1.
        {"b1 above u1", "\xE9\xBB\xAA\xE9\xA8\xA9", MW_CODE_PAGE_BIG5},
        // G=3 (1,0,2), U=3 Uf=0 (1,1,1): G1 < U1.
        {"g1 below u1", "\xE6\x92\xE8\x9A\xD0\xBC", MW_CODE_PAGE_UTF8},
        // G=1 (0,0,1), U=1 Uf=0 and U+044E's GBK code in no counted class:
        // G2 > U1.
        {"g2 above u1", "\xD1\x8E", MW_CODE_PAGE_GBK},
        // B=4 (2,0,0) over G=0, U=3 Uf=0 (2,0,1): B2 < U2.
        {"b2 below u2", "\xE6\xAF\xA1\xC3\xA1\xE9\xAF\xAA", MW_CODE_PAGE_UTF8},
        // G=3 (0,1,1), U=2 Uf=0 (0,1,1): no rule decides, GBK.
        {"last rule", "\xE8\x86\x87\xE5\xA8\x95" "n", MW_CODE_PAGE_GBK},
    };
    for (const GuessCase &c : cases)
        EXPECT_EQ(c.page, mw_conjecture_code_page(c.text.c_str())) << c.name;
    EXPECT_EQ(MW_CODE_PAGE_ASCII, mw_conjecture_code_page(nullptr));
}

class CharsetAnyFormat : public CharsetConvert {};

TEST_F(CharsetAnyFormat, ConvertsGuessedEncoding)
{
    uint32_t size = 0;
    ASSERT_EQ(0, run(mw_any_format_to_utf8, "\xB0\xA1", 8, &size));
    EXPECT_EQ("\xE5\x95\x8A", written(size));
    ASSERT_EQ(0, run(mw_any_format_to_utf8, "\xA4\x40\xA4\xA4", 8, &size));
    EXPECT_EQ("\xE4\xB8\x80\xE4\xB8\xAD", written(size));
    // The GBK path follows the conversion's rules: no room for the terminator.
    EXPECT_EQ(-1, run(mw_any_format_to_utf8, "\xB0\xA1", 3, &size));
    EXPECT_EQ(0u, size);
}

TEST_F(CharsetAnyFormat, CopiesAsciiAndUtf8)
{
    for (const std::string &s : {std::string("plain.avi"), std::string("\xE4\xB8\xAD\xE6\x96\x87.avi")}) {
        SCOPED_TRACE(s);
        const auto len = static_cast<uint32_t>(s.size());
        uint32_t size = 0;
        ASSERT_EQ(0, mw_any_format_to_utf8(text(s), len, nullptr, &size));
        EXPECT_EQ(len, size);

        ASSERT_EQ(0, run(mw_any_format_to_utf8, s, len + 4, &size));
        EXPECT_EQ(len, size);
        EXPECT_EQ(s + '\0', written(len + 1));

        ASSERT_EQ(0, run(mw_any_format_to_utf8, s, len, &size)) << "exact fit, no terminator";
        EXPECT_EQ(s, written(len));
        EXPECT_TRUE(guard_intact());

        // Too small a buffer: refused, not truncated.
        ASSERT_EQ(-1, run(mw_any_format_to_utf8, s, len - 1, &size));
        EXPECT_EQ(0u, size);
        EXPECT_EQ(std::string(len + 7, kFill), written(len + 7));
    }
}

TEST_F(CharsetAnyFormat, BadArguments)
{
    uint32_t size = 8;
    char out[8];
    EXPECT_EQ(-1, mw_any_format_to_utf8(nullptr, 3, out, &size));
    EXPECT_EQ(-1, mw_any_format_to_utf8("abc", 0, out, &size));
    EXPECT_EQ(-1, mw_any_format_to_utf8("abc", 3, out, nullptr));
}

}  // namespace
