// MD5, SHA-1, AES and CRC-16 against published vectors (RFC 1321, FIPS 180,
// FIPS 197, CRC-16/X-25), plus the context-record behaviour: feeding in
// arbitrary pieces, reuse right after finishing, and refused inputs.
#include <gtest/gtest.h>

#include "common/common/aes.h"
#include "common/common/crc16.h"
#include "common/common/errcode.h"
#include "common/common/md5.h"
#include "common/common/sha1.h"
#include "common/tests/test_helpers.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

using common_test::to_hex;
using common_test::bytes_of;

// Reads two hex digits at a time, so "2b7e" becomes the bytes 0x2B and 0x7E. An odd last digit is
// dropped by the loop condition, and an empty string gives an empty vector. std::stoul throws when
// a pair does not start with something it can parse.
std::vector<uint8_t> from_hex(const std::string &hex)
{
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// Bytes 0, 1, 2, ... 255, 0, 1, ... of the given length.
std::vector<uint8_t> counting_bytes(size_t n)
{
    std::vector<uint8_t> out(n);
    for (size_t i = 0; i < n; ++i)
        out[i] = static_cast<uint8_t>(i);
    return out;
}

// Returns the digest as hex text so that a mismatch prints readably. The chunk must not be zero,
// because the loop would then never advance. Empty data makes no update call at all, so that
// digest comes from initialize and finish alone.
std::string md5_hex(const std::vector<uint8_t> &data, size_t chunk)
{
    MD5_STATE st;
    md5_initialize(&st);
    // The last piece is cut to what remains: 65 bytes with a chunk of 64 are fed as 64 and then 1.
    for (size_t i = 0; i < data.size(); i += chunk)
        md5_update(&st, data.data() + i, static_cast<uint32_t>(std::min(chunk, data.size() - i)));
    uint8_t digest[MD5_DIGEST_SIZE];
    md5_finish(&st, digest);
    return to_hex(digest, sizeof digest);
}

// Follows the same sequence as md5_hex and needs a nonzero chunk for the same reason.
std::string sha1_hex(const std::vector<uint8_t> &data, size_t chunk)
{
    SHA1_STATE st;
    sha1_initialize(&st);
    for (size_t i = 0; i < data.size(); i += chunk)
        sha1_update(&st, data.data() + i, static_cast<uint32_t>(std::min(chunk, data.size() - i)));
    uint8_t digest[SHA1_DIGEST_SIZE];
    sha1_finish(&st, digest);
    return to_hex(digest, sizeof digest);
}

struct DigestCase {
    std::vector<uint8_t> data;
    // Also null in a row that lists only a SHA-1 value; each test skips the rows that lack its own
    // digest.
    const char *md5;
    const char *sha1;  // null when no vector is listed
};

// RFC 1321 and FIPS 180 examples, and lengths around the padding boundary
// (55 / 56 bytes leave room for the length or not, 64 fills a block), whose
// values come from an independent implementation.
std::vector<DigestCase> digest_cases()
{
    // Padding adds one marker byte and an eight-byte length, so 55 + 1 + 8 fills exactly one
    // 64-byte block, while 56 bytes spill into a second. Lengths 119 and 120 repeat that edge
    // after one full block (64 + 55 and 64 + 56).
    return {
        {bytes_of(""), "d41d8cd98f00b204e9800998ecf8427e", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {bytes_of("a"), "0cc175b9c0f1b6a831c399e269772661", nullptr},
        {bytes_of("abc"), "900150983cd24fb0d6963f7d28e17f72", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {bytes_of("message digest"), "f96b697d7cb7938d525a2f31aaf161d0", nullptr},
        {bytes_of("abcdefghijklmnopqrstuvwxyz"), "c3fcd3d76192e4007dfb496cca67e13b", nullptr},
        {bytes_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"),
         "d174ab98d277d9f5a5611c2c9f419d9f", nullptr},
        {bytes_of("12345678901234567890123456789012345678901234567890123456789012345678901234567890"),
         "57edf4a22be3c955ac49da2e2107b67a", nullptr},
        {bytes_of("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"), nullptr,
         "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {counting_bytes(55), "6912ee65fff2d9f9ce2508cddf8bcda0", "8ae2d46729cfe68ff927af5eec9c7d1b66d65ac2"},
        {counting_bytes(56), "51fdd1acda72405dfdfa03fcb85896d7", "636e2ec698dac903498e648bd2f3af641d3c88cb"},
        {counting_bytes(57), "5320ef4c17ef34a0cf2db763338d25eb", "7cb1330f35244b57437539253304ea78a6b7c443"},
        {counting_bytes(63), "48a6295221902e8e0938f773a7185e72", "6d942da0c4392b123528f2905c713a3ce28364bd"},
        {counting_bytes(64), "b2d3f56bc197fd985d5965079b5e7148", "c6138d514ffa2135bfce0ed0b8fac65669917ec7"},
        {counting_bytes(65), "8bd7053801c768420faf816fadba971c", "69bd728ad6e13cd76ff19751fde427b00e395746"},
        {counting_bytes(119), "1c772251899a7ff007400b888d6b2042", "41c89d06001bab4ab78736b44efe7ce18ce6ae08"},
        {counting_bytes(120), "b7ba1efc6022e9ed272f00b8831e26e6", "d3dbd653bd8597b7475321b60a36891278e6a04a"},
        {counting_bytes(1000), "cbecbdb0fdd5cec1e242493b6008cc79", "af0b191c2de46fe13fe0908f5a6a4e90e0cafc46"},
    };
}

// Whole, byte by byte, and in pieces that straddle block boundaries.
constexpr size_t kChunkSizes[] = {SIZE_MAX, 1, 7, 63, 64, 65};

} // namespace

TEST(Md5, PublishedAndBoundaryVectorsInAnyPieces)
{
    for (const auto &c : digest_cases()) {
        if (c.md5 == nullptr)
            continue;
        // The chunk is clamped to the data length so that a failure message shows the piece size
        // really used, with a minimum of 1 to keep the step nonzero for the empty message. For
        // "abc" the sizes therefore reduce to 3 and 1; only messages longer than 65 bytes use all
        // six distinct sizes.
        for (size_t chunk : kChunkSizes)
            EXPECT_EQ(c.md5, md5_hex(c.data, std::min(chunk, std::max<size_t>(c.data.size(), 1))))
                << "length " << c.data.size() << " chunk " << chunk;
    }
}

TEST(Sha1, PublishedAndBoundaryVectorsInAnyPieces)
{
    for (const auto &c : digest_cases()) {
        if (c.sha1 == nullptr)
            continue;
        for (size_t chunk : kChunkSizes)
            EXPECT_EQ(c.sha1, sha1_hex(c.data, std::min(chunk, std::max<size_t>(c.data.size(), 1))))
                << "length " << c.data.size() << " chunk " << chunk;
    }
}

TEST(Digest, MillionA)
{
    std::vector<uint8_t> data(1000000, 'a');
    // 4096 is a multiple of 64, so each piece starts on a block boundary: 244 full pieces and a
    // last one of 576 bytes.
    EXPECT_EQ("7707d6ae4e027c70eea2a935c2296f21", md5_hex(data, 4096));
    // 1000 is 15 blocks plus 40 bytes, so here most pieces leave a partial block that the next
    // call has to complete.
    EXPECT_EQ("34aa973cd4c4daa4f61eeb2bdbad27316534016f", sha1_hex(data, 1000));
}

TEST(Digest, FinishResetsTheRecordForImmediateReuse)
{
    // The text is 71 bytes without its terminator, one whole block plus 7 bytes, so the record has
    // both a changed hash state and a partly filled block before finish.
    const uint8_t first[] = "some earlier message that fills more than one block of sixty-four bytes";
    const uint8_t abc[] = {'a', 'b', 'c'};

    MD5_STATE md5;
    md5_initialize(&md5);
    md5_update(&md5, first, sizeof first - 1);
    uint8_t md5_digest[MD5_DIGEST_SIZE];
    md5_finish(&md5, md5_digest);
    // There is deliberately no second initialize here. The digest matches plain "abc" only if
    // finish restored the starting state, the byte count and the empty buffer.
    md5_update(&md5, abc, 3);
    md5_finish(&md5, md5_digest);
    EXPECT_EQ("900150983cd24fb0d6963f7d28e17f72", to_hex(md5_digest, sizeof md5_digest));

    SHA1_STATE sha;
    sha1_initialize(&sha);
    sha1_update(&sha, first, sizeof first - 1);
    uint8_t sha_digest[SHA1_DIGEST_SIZE];
    sha1_finish(&sha, sha_digest);
    sha1_update(&sha, abc, 3);
    sha1_finish(&sha, sha_digest);
    EXPECT_EQ("a9993e364706816aba3e25717850c26c9cd0d89d", to_hex(sha_digest, sizeof sha_digest));
}

TEST(Digest, NullAndEmptyInputsChangeNothing)
{
    const uint8_t abc[] = {'a', 'b', 'c'};

    MD5_STATE md5;
    md5_initialize(&md5);
    // The nonzero length matters: if the 10 were added to the message length despite the null
    // pointer, the padding and so the digest would change.
    md5_update(&md5, nullptr, 10);
    md5_update(&md5, abc, 0);
    md5_update(&md5, abc, 3);
    uint8_t md5_digest[MD5_DIGEST_SIZE];
    md5_finish(&md5, md5_digest);
    EXPECT_EQ("900150983cd24fb0d6963f7d28e17f72", to_hex(md5_digest, sizeof md5_digest));

    SHA1_STATE sha;
    sha1_initialize(&sha);
    sha1_update(&sha, nullptr, 10);
    sha1_update(&sha, abc, 0);
    sha1_update(&sha, abc, 3);
    uint8_t sha_digest[SHA1_DIGEST_SIZE];
    sha1_finish(&sha, sha_digest);
    EXPECT_EQ("a9993e364706816aba3e25717850c26c9cd0d89d", to_hex(sha_digest, sizeof sha_digest));

    // Null records are ignored rather than dereferenced.
    md5_initialize(nullptr);
    // These calls have no result to compare, so the test fails here only by crashing.
    md5_update(nullptr, abc, 3);
    md5_finish(nullptr, md5_digest);
    md5_finish(&md5, nullptr);
    sha1_initialize(nullptr);
    sha1_update(nullptr, abc, 3);
    sha1_finish(nullptr, sha_digest);
    sha1_finish(&sha, nullptr);
}

namespace {

// All three are hex text. The length of the key string selects the AES variant: 32, 48 or 64
// digits for 16, 24 or 32 bytes.
struct AesCase {
    const char *key;
    const char *plain;
    const char *cipher;
};

// FIPS 197 appendix C (C.1, C.2, C.3) and the appendix B example.
const AesCase kAesCases[] = {
    {"000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff", "69c4e0d86a7b0430d8cdb78070b4c55a"},
    {"000102030405060708090a0b0c0d0e0f1011121314151617", "00112233445566778899aabbccddeeff",
     "dda97ca4864cdfe06eaf70a0ec0d7191"},
    {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", "00112233445566778899aabbccddeeff",
     "8ea2b7ca516745bfeafc49904b496089"},
    {"2b7e151628aed2a6abf7158809cf4f3c", "3243f6a8885a308d313198a2e0370734", "3925841d02dc09fbdc118597196a0b32"},
};

} // namespace

TEST(Aes, Fips197VectorsBothWays)
{
    for (const auto &c : kAesCases) {
        SCOPED_TRACE(c.key);
        auto key = from_hex(c.key);
        auto plain = from_hex(c.plain);
        AES_STATE st;
        ASSERT_EQ(SUCCESS, aes_init(&st, static_cast<uint32_t>(key.size()), key.data()));
        // A 16-byte key gives 4 words and 10 rounds, 24 bytes give 6 and 12, and 32 bytes give 8
        // and 14.
        EXPECT_EQ(key.size() / 4, st.key_words);
        EXPECT_EQ(key.size() / 4 + 6, st.rounds);

        uint8_t out[16];
        ASSERT_EQ(SUCCESS, aes_cipher(&st, plain.data(), out));
        EXPECT_EQ(c.cipher, to_hex(out, 16));

        uint8_t back[16];
        ASSERT_EQ(SUCCESS, aes_invcipher(&st, out, back));
        EXPECT_EQ(c.plain, to_hex(back, 16));

        // In place, and the record stays usable for any number of blocks.
        uint8_t block[16];
        std::memcpy(block, plain.data(), 16);
        // Input and output are the same buffer, so a result written before the input is fully read
        // would corrupt the block. Each pass must bring back the plaintext, and repeating it shows
        // that neither direction alters the key schedule.
        for (int i = 0; i < 3; ++i) {
            ASSERT_EQ(SUCCESS, aes_cipher(&st, block, block));
            ASSERT_EQ(SUCCESS, aes_invcipher(&st, block, block));
        }
        EXPECT_EQ(c.plain, to_hex(block, 16));
    }
}

TEST(Aes, UnsupportedKeyLengthsLeaveTheRecordUnusable)
{
    const uint8_t key[64] = {};
    const uint8_t in[16] = {};
    uint8_t out[16] = {};
    // The list has neighbours of the valid sizes 16 and 32, a whole number of words that is still
    // no AES key size (20), and 64, which is why the key array is that long.
    for (uint32_t len : {0u, 8u, 15u, 17u, 20u, 31u, 33u, 64u}) {
        SCOPED_TRACE(len);
        AES_STATE st;
        // A record that held a good key before must not keep using it.
        ASSERT_EQ(SUCCESS, aes_init(&st, 16, key));
        EXPECT_EQ(MW_ERR_INVALID_ARGUMENT, aes_init(&st, len, key));
        // Both directions must refuse after the failed init, although the earlier key had been
        // accepted.
        EXPECT_EQ(MW_ERR_INVALID_ARGUMENT, aes_cipher(&st, in, out));
        EXPECT_EQ(MW_ERR_INVALID_ARGUMENT, aes_invcipher(&st, in, out));
    }
}

TEST(Aes, NullArgumentsAndUnsetRecordAreRefused)
{
    const uint8_t key[16] = {};
    uint8_t block[16] = {};
    AES_STATE st{};
    EXPECT_EQ(MW_ERR_INVALID_ARGUMENT, aes_cipher(&st, block, block));  // never set up
    EXPECT_EQ(MW_ERR_INVALID_ARGUMENT, aes_init(nullptr, 16, key));
    EXPECT_EQ(MW_ERR_INVALID_ARGUMENT, aes_init(&st, 16, nullptr));
    // A good init after the refused ones must succeed. It also ensures that the refusals below
    // come from the null arguments and not from an unset record.
    ASSERT_EQ(SUCCESS, aes_init(&st, 16, key));
    EXPECT_EQ(MW_ERR_INVALID_ARGUMENT, aes_cipher(nullptr, block, block));
    EXPECT_EQ(MW_ERR_INVALID_ARGUMENT, aes_cipher(&st, nullptr, block));
    EXPECT_EQ(MW_ERR_INVALID_ARGUMENT, aes_invcipher(&st, block, nullptr));
}

TEST(Crc16, X25CheckValues)
{
    struct Case {
        std::vector<uint8_t> data;
        uint16_t crc;
    };
    const Case cases[] = {
        {bytes_of("123456789"), 0x906E},
        {bytes_of(""), 0x0000},
        {bytes_of("A"), 0xA3F5},
        {counting_bytes(256), 0x303C},
    };
    for (const auto &c : cases) {
        // The CRC starts from 0xFFFF and is complemented at the end by mw_inv_crc16. Empty data
        // leaves 0xFFFF unchanged, which complements to the expected 0x0000.
        uint16_t crc = mw_add_crc16(0xFFFF, c.data.data(), static_cast<int32_t>(c.data.size()));
        EXPECT_EQ(c.crc, mw_inv_crc16(crc)) << "length " << c.data.size();
    }
}

TEST(Crc16, ContinuesAcrossPiecesAndIgnoresEmptyInput)
{
    const auto data = bytes_of("123456789");
    uint16_t crc = 0xFFFF;
    crc = mw_add_crc16(crc, data.data(), 4);
    // This call and the next two, with zero length, negative length and a null pointer, must
    // return the running value as it was. Otherwise the 4 + 5 split would not reach the check
    // value of the whole string.
    crc = mw_add_crc16(crc, data.data() + 4, 0);
    crc = mw_add_crc16(crc, data.data() + 4, -5);
    crc = mw_add_crc16(crc, nullptr, 5);
    crc = mw_add_crc16(crc, data.data() + 4, 5);
    EXPECT_EQ(0x906E, mw_inv_crc16(crc));
    // A seed other than 0xFFFF shows that empty input returns the value passed in rather than a
    // fresh start value.
    EXPECT_EQ(0x1234, mw_add_crc16(0x1234, data.data(), 0));
    EXPECT_EQ(0xEDCB, mw_inv_crc16(0x1234));
}
