// HMAC-SHA1 known answers and text decoding by encoding name.
#include <gtest/gtest.h>

#include <string>

#include "platform/foundation/digest.h"

using namespace platform;

namespace {
std::string hex(const Bytes &b) {
    static const char *digits = "0123456789abcdef";
    std::string s;
    for (uint8_t c : b) s += digits[c >> 4], s += digits[c & 15];
    return s;
}
} // namespace

TEST(Digest, HmacSha1KnownAnswers) {
    // RFC 2202 cases 1, 2 and 6 (a key longer than the block).
    struct Case {
        std::string key, data, digest;
    } cases[] = {
        {std::string(20, '\x0b'), "Hi There", "b617318655057264e28bc0b6fb378c8ef146be00"},
        {"Jefe", "what do ya want for nothing?", "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
        {std::string(80, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
         "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
    };
    for (const auto &c : cases) EXPECT_EQ(hex(hmacSha1(c.key, c.data)), c.digest) << c.data;
    EXPECT_EQ(hmacSha1("", "").size(), 20u);
}

TEST(Digest, DecodesByEncodingName) {
    // "中文" in GB18030 and in UTF-8.
    const Bytes gb = {0xD6, 0xD0, 0xCE, 0xC4};
    const Bytes utf8 = {0xE4, 0xB8, 0xAD, 0xE6, 0x96, 0x87};
    EXPECT_EQ(decodeText(gb, "gbk"), "中文");
    EXPECT_EQ(decodeText(gb, "gb2312"), "中文");
    EXPECT_EQ(decodeText(utf8, "UTF-8"), "中文");
    EXPECT_EQ(decodeText(utf8, ""), "中文");
    // A four-byte GB18030 sequence (U+20AC is 0xA2 0xE3 in GB18030).
    EXPECT_EQ(decodeText(Bytes{0xA2, 0xE3}, "gb18030"), "€");
    // Broken input never ends the text: the rest still comes through.
    EXPECT_EQ(decodeText(Bytes{'a', 0xFF, 'b'}, "utf-8"), "a\xEF\xBF\xBD" "b");
    EXPECT_EQ(decodeText(Bytes{'a', 0xD6}, "gbk").substr(0, 1), "a");
}
