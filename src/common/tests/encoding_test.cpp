// Base64 and Base32 text: RFC 4648 vectors, the decoder's tolerances (missing
// padding, one final slash, characters outside the alphabet), and the limits
// that keep short buffers from being written past.
#include <gtest/gtest.h>

#include "common/common/base64.h"

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Vector {
    std::string plain;
    std::string base64;
    std::string base32;  // unpadded
};

// RFC 4648 section 10.
const Vector kVectors[] = {
    {"", "", ""},
    {"f", "Zg==", "MY"},
    {"fo", "Zm8=", "MZXQ"},
    {"foo", "Zm9v", "MZXW6"},
    {"foob", "Zm9vYg==", "MZXW6YQ"},
    {"fooba", "Zm9vYmE=", "MZXW6YTB"},
    {"foobar", "Zm9vYmFy", "MZXW6YTBOI"},
};

constexpr uint8_t kCanaryByte = 0xA5;

// Decodes into a buffer of out_size bytes followed by canary bytes; checks
// that nothing past out_size was touched and returns the decoded bytes.
int32_t decode64(const std::string &text, uint32_t out_size, std::string *decoded)
{
    std::vector<uint8_t> buf(out_size + 16, kCanaryByte);
    uint32_t length = 0xFFFFFFFF;
    int32_t rc = mw_base64_decode(text.c_str(), buf.data(), out_size, &length);
    for (size_t i = out_size; i < buf.size(); ++i)
        EXPECT_EQ(kCanaryByte, buf[i]) << "byte " << i << " written past the output for \"" << text << "\"";
    if (rc == 0) {
        EXPECT_LE(length, out_size);
        decoded->assign(buf.begin(), buf.begin() + length);
    } else {
        for (uint32_t i = 0; i < out_size; ++i)
            EXPECT_EQ(kCanaryByte, buf[i]) << "refused decode of \"" << text << "\" wrote byte " << i;
    }
    return rc;
}

} // namespace

TEST(Base64, EncodesRfcVectorsIntoExactCapacity)
{
    for (const auto &v : kVectors) {
        SCOPED_TRACE(v.plain);
        const auto *data = reinterpret_cast<const uint8_t *>(v.plain.data());
        const uint32_t exact = static_cast<uint32_t>(v.base64.size() + 1);
        std::vector<char> text(exact + 8, '#');
        ASSERT_EQ(0, mw_base64_encode(data, static_cast<int32_t>(v.plain.size()), text.data(), exact));
        EXPECT_EQ(v.base64, std::string(text.data()));
        EXPECT_EQ('#', text[exact]);

        // One byte short (no room for the terminator): refused, nothing written.
        std::vector<char> small(exact + 8, '#');
        EXPECT_EQ(-1, mw_base64_encode(data, static_cast<int32_t>(v.plain.size()), small.data(), exact - 1));
        for (char c : small)
            EXPECT_EQ('#', c);
    }
}

TEST(Base64, EncodeArgumentRules)
{
    const uint8_t data[] = {1, 2, 3};
    char text[16];
    std::memset(text, '#', sizeof text);
    EXPECT_EQ(0, mw_base64_encode(data, -4, text, sizeof text));
    EXPECT_STREQ("", text);
    EXPECT_EQ(-1, mw_base64_encode(nullptr, 3, text, sizeof text));
    EXPECT_EQ(-1, mw_base64_encode(data, 3, nullptr, sizeof text));
    EXPECT_EQ(-1, mw_base64_encode(data, 0, text, 0));
}

TEST(Base64, DecodesRfcVectorsAndTheirTolerantForms)
{
    for (const auto &v : kVectors) {
        SCOPED_TRACE(v.base64);
        std::string unpadded = v.base64.substr(0, v.base64.find('='));
        const uint32_t exact = static_cast<uint32_t>(v.plain.size());
        for (const std::string &text : {v.base64, unpadded, v.base64 + "/", unpadded + "/"}) {
            std::string out;
            ASSERT_EQ(0, decode64(text, exact, &out)) << text;
            EXPECT_EQ(v.plain, out) << text;
        }
        // One byte short of the decoded size: refused without writing.
        if (exact > 0) {
            std::string out;
            EXPECT_EQ(-1, decode64(v.base64, exact - 1, &out));
        }
    }
}

TEST(Base64, RoundTripsEveryByteValue)
{
    std::vector<uint8_t> data(256);
    for (int i = 0; i < 256; ++i)
        data[i] = static_cast<uint8_t>(255 - i);
    for (int32_t len : {254, 255, 256}) {
        char text[400];
        ASSERT_EQ(0, mw_base64_encode(data.data(), len, text, sizeof text));
        std::string out;
        ASSERT_EQ(0, decode64(text, 768, &out));
        EXPECT_EQ(std::string(data.begin(), data.begin() + len), out);
    }
}

TEST(Base64, OnlyOneFinalSlashIsDropped)
{
    // "QUJD" is "ABC"; "QUI/" ends in a data slash that the rule removes, so
    // it reads as "QUI=" ("AB").
    std::string out;
    ASSERT_EQ(0, decode64("QUJD/", 16, &out));
    EXPECT_EQ("ABC", out);
    ASSERT_EQ(0, decode64("QUI/", 16, &out));
    EXPECT_EQ("AB", out);
    ASSERT_EQ(0, decode64("QUI//", 16, &out));
    EXPECT_EQ("AB?", out);
    ASSERT_EQ(0, decode64("/", 16, &out));
    EXPECT_EQ("", out);
}

TEST(Base64, LengthLimitIs1023Characters)
{
    std::string text(1020, 'A');
    std::string out;
    ASSERT_EQ(0, decode64(text + "QUI", 768, &out));  // 1023 characters
    EXPECT_EQ(767u, out.size());
    EXPECT_EQ("AB", out.substr(765));
    EXPECT_EQ(-1, decode64(text + "QUJD", 768, &out));  // 1024 characters
    EXPECT_EQ(-1, decode64(std::string(4000, 'A'), 3000, &out));
}

TEST(Base64, CharactersOutsideTheAlphabetCountAsZero)
{
    // Links are decoded leniently: nothing is refused for its characters,
    // and a short last group is read as if padded.
    const struct {
        const char *text;
        std::string decoded;
    } cases[] = {
        {"QU D", std::string("A@\x03", 3)},      // " " reads as "A"
        {"QU-D", std::string("A@\x03", 3)},      // so does a URL-safe "-"
        {"QQ=A", std::string("A\0\0", 3)},      // "=" before the end of a group
        {"Q", "@"},                               // read as "Q==="
        {"QUJDR", std::string("ABC\x44", 4)},    // "R" read as "R==="
        {"QUJD\n", std::string("ABC\0", 4)},    // "\n===" gives one zero byte
    };
    for (const auto &c : cases) {
        std::string out;
        ASSERT_EQ(0, decode64(c.text, 768, &out)) << c.text;
        EXPECT_EQ(c.decoded, out) << c.text;
    }
    uint8_t out[8];
    EXPECT_EQ(-1, mw_base64_decode(nullptr, out, sizeof out, nullptr));
    EXPECT_EQ(-1, mw_base64_decode("QUJD", nullptr, 8, nullptr));
    EXPECT_EQ(0, mw_base64_decode("QUJD", out, sizeof out, nullptr));  // length output is optional
    EXPECT_EQ(0, std::memcmp(out, "ABC", 3));
}

TEST(Base32, DecodesRfcVectorsInEitherCase)
{
    for (const auto &v : kVectors) {
        SCOPED_TRACE(v.base32);
        std::string lower = v.base32;
        for (char &c : lower)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        for (const std::string &text : {v.base32, lower}) {
            std::vector<uint8_t> out(v.plain.size() + 4, kCanaryByte);
            ASSERT_EQ(0, mw_decode_base32(text.data(), static_cast<int32_t>(text.size()), out.data(),
                                          static_cast<uint32_t>(v.plain.size())));
            EXPECT_EQ(v.plain, std::string(out.begin(), out.begin() + v.plain.size()));
            EXPECT_EQ(kCanaryByte, out[v.plain.size()]);
        }
    }
}

TEST(Base32, EightCharactersGiveFiveBytes)
{
    uint8_t out[5];
    ASSERT_EQ(0, mw_decode_base32("777777ab", 8, out, sizeof out));
    // Thirty 1 bits from the sevens, five 0 bits from 'a', then 00001 from 'b'.
    const uint8_t expected[5] = {0xFF, 0xFF, 0xFF, 0xFC, 0x01};
    EXPECT_EQ(0, std::memcmp(expected, out, sizeof expected));
}

TEST(Base32, RefusesBadCharactersShortOutputAndBadArguments)
{
    uint8_t out[16];
    const char *const bad[] = {"MZXW6=", "MZXW1", "MZXW0", "MZXW8", "MZ W6", "MZ-W6"};
    for (const char *text : bad)
        EXPECT_EQ(-1, mw_decode_base32(text, static_cast<int32_t>(std::strlen(text)), out, sizeof out)) << text;
    EXPECT_EQ(-1, mw_decode_base32("MZ\0W6", 5, out, sizeof out));  // embedded terminator
    EXPECT_EQ(-1, mw_decode_base32("MZXW6", 5, out, 2));             // needs 3 bytes
    EXPECT_EQ(-1, mw_decode_base32("MZXW6", -1, out, sizeof out));
    EXPECT_EQ(-1, mw_decode_base32(nullptr, 5, out, sizeof out));
    EXPECT_EQ(-1, mw_decode_base32("MZXW6", 5, nullptr, 3));
    EXPECT_EQ(0, mw_decode_base32("M", 1, nullptr, 0));  // no whole byte: nothing to write
}
