/*
 * Checks the bit array's layout, bounds, allocation and loading from raw bytes. The tests set bits
 * through the functions and then look straight at the bytes, count and allocation size in the
 * structure, so they pin down the memory layout as well as the results. Most work on a small owner
 * that initialises the array and releases it when the test ends.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "common/common/bitmap.h"
#include "common/common/errcode.h"

namespace {

// Owns a BITMAP for one test.
struct Bitmap {
    BITMAP bm;
    Bitmap() { bitmap_init(&bm); }
    ~Bitmap() { bitmap_uninit(&bm); }
};

TEST(BitmapTest, BitZeroIsTheMostSignificantBitOfByteZero)
{
    Bitmap b;
    ASSERT_EQ(0, bitmap_resize(&b.bm, 20));
    // Bits 0 and 7 give 0x80 + 0x01 = 0x81 in byte 0, bits 8 and 9 give 0xC0 in byte 1, and bit 19
    // is the fourth bit of byte 2, 0x10.
    for (uint32_t i : {0u, 7u, 8u, 9u, 19u})
        ASSERT_EQ(0, bitmap_set(&b.bm, i, 1));
    EXPECT_EQ(0x81, b.bm.bytes[0]);
    EXPECT_EQ(0xC0, b.bm.bytes[1]);
    EXPECT_EQ(0x10, b.bm.bytes[2]);

    ASSERT_EQ(0, bitmap_set(&b.bm, 7, 0));
    EXPECT_EQ(0x80, b.bm.bytes[0]);
    for (uint32_t i = 0; i < 20; ++i)
        EXPECT_EQ(i == 0 || i == 8 || i == 9 || i == 19 ? 1 : 0, bitmap_at(&b.bm, i)) << i;
}

TEST(BitmapTest, IndexesBeyondTheBitCount)
{
    Bitmap b;
    // Out of range, a write is refused with -1 while a read just yields 0.
    EXPECT_EQ(-1, bitmap_set(&b.bm, 0, 1));  // no bytes yet
    EXPECT_EQ(0, bitmap_at(&b.bm, 0));

    ASSERT_EQ(0, bitmap_resize(&b.bm, 10));
    EXPECT_EQ(10u, bitmap_bit_count(&b.bm));
    EXPECT_EQ(-1, bitmap_set(&b.bm, 10, 1));
    EXPECT_EQ(-1, bitmap_set(&b.bm, 0xFFFFFFFFu, 1));
    // Bits 10..15 live in the allocated byte but are beyond the count.
    b.bm.bytes[1] = 0xFF;
    EXPECT_EQ(1, bitmap_at(&b.bm, 9));
    EXPECT_EQ(0, bitmap_at(&b.bm, 10));
    EXPECT_EQ(0, bitmap_at(&b.bm, 15));
}

TEST(BitmapTest, ResizeClearsEveryBitAndReallocatesOnlyToGrow)
{
    Bitmap b;
    ASSERT_EQ(0, bitmap_resize(&b.bm, 64));
    for (uint32_t i = 0; i < 64; ++i)
        bitmap_set(&b.bm, i, 1);
    // Kept to show that shrinking stays in the same block.
    uint8_t *before = b.bm.bytes;

    ASSERT_EQ(0, bitmap_resize(&b.bm, 16));
    EXPECT_EQ(before, b.bm.bytes);
    EXPECT_EQ(8u, b.bm.alloc_size);
    EXPECT_EQ(16u, bitmap_bit_count(&b.bm));
    // All 8 allocated bytes must be cleared, not just the 2 that 16 bits need.
    for (uint32_t i = 0; i < 8; ++i)
        EXPECT_EQ(0, b.bm.bytes[i]) << "byte " << i;

    bitmap_set(&b.bm, 3, 1);
    // 65 bits need 9 bytes, one more than allocated, so this resize must grow. Bit 3, set just
    // before, must not survive it.
    ASSERT_EQ(0, bitmap_resize(&b.bm, 65));
    EXPECT_EQ(9u, b.bm.alloc_size);
    for (uint32_t i = 0; i < 65; ++i)
        ASSERT_EQ(0, bitmap_at(&b.bm, i)) << i;
    ASSERT_EQ(0, bitmap_set(&b.bm, 64, 1));
    EXPECT_EQ(0x80, b.bm.bytes[8]);
}

// One load: the bit count claimed, the bytes supplied and the expected return code.
struct FromBitsCase {
    uint32_t bits;
    uint32_t len;
    int32_t rc;
};

class BitmapFromBitsTest : public ::testing::TestWithParam<FromBitsCase> {};

TEST_P(BitmapFromBitsTest, LengthMustBeExactlyTheBytesTheBitsNeed)
{
    const auto &c = GetParam();
    Bitmap b;
    // One byte more than the length, so the empty case still passes a real pointer.
    std::vector<uint8_t> raw(c.len + 1, 0xA5);
    EXPECT_EQ(c.rc, bitmap_from_bits(&b.bm, raw.data(), c.len, c.bits));
    // A refused load leaves the fresh array at 0 bits.
    EXPECT_EQ(c.rc == 0 ? c.bits : 0u, bitmap_bit_count(&b.bm));
}

// The length must equal the bit count divided by 8, rounded up: 10 bits take 2 bytes, so 1 and 3
// are both refused, and 0 bits take none.
INSTANTIATE_TEST_SUITE_P(Lengths, BitmapFromBitsTest,
                         ::testing::Values(FromBitsCase{10, 2, 0}, FromBitsCase{10, 1, -1},
                                           FromBitsCase{10, 3, -1}, FromBitsCase{0, 0, 0},
                                           FromBitsCase{0, 1, -1}, FromBitsCase{8, 1, 0},
                                           FromBitsCase{9, 1, -1}, FromBitsCase{16, 2, 0},
                                           FromBitsCase{17, 3, 0}));

TEST(BitmapTest, FromBitsLoadsWireBytes)
{
    Bitmap b;
    const uint8_t wire[] = {0x80, 0x01, 0xC0};
    ASSERT_EQ(0, bitmap_from_bits(&b.bm, wire, 3, 18));
    EXPECT_EQ(18u, bitmap_bit_count(&b.bm));
    std::vector<uint32_t> set_bits;
    // Reads on past the count of 18 to show that bits 18 to 23 yield 0.
    for (uint32_t i = 0; i < 24; ++i)
        if (bitmap_at(&b.bm, i))
            set_bits.push_back(i);
    EXPECT_EQ((std::vector<uint32_t>{0, 15, 16, 17}), set_bits);

    // A shorter load reuses the allocation; a longer one replaces it.
    const uint8_t one[] = {0x40};
    ASSERT_EQ(0, bitmap_from_bits(&b.bm, one, 1, 2));
    EXPECT_EQ(3u, b.bm.alloc_size);
    EXPECT_EQ(1, bitmap_at(&b.bm, 1));
    EXPECT_EQ(0, bitmap_at(&b.bm, 2));
    const uint8_t four[] = {1, 2, 3, 4};
    ASSERT_EQ(0, bitmap_from_bits(&b.bm, four, 4, 32));
    EXPECT_EQ(4u, b.bm.alloc_size);
    EXPECT_EQ(1, bitmap_at(&b.bm, 29));  // 0x04 in byte 3
    EXPECT_EQ(0, bitmap_at(&b.bm, 31));

    EXPECT_EQ(-1, bitmap_from_bits(&b.bm, nullptr, 1, 8));
}

TEST(BitmapTest, UninitReleasesAndIsRepeatable)
{
    // Uses the bare structure, because the test releases it by hand and inspects what is left.
    BITMAP bm;
    bitmap_init(&bm);
    ASSERT_EQ(0, bitmap_resize(&bm, 100));
    ASSERT_EQ(0, bitmap_uninit(&bm));
    EXPECT_EQ(nullptr, bm.bytes);
    EXPECT_EQ(0u, bm.bit_count);
    EXPECT_EQ(0u, bm.alloc_size);
    EXPECT_EQ(0, bitmap_uninit(&bm));
    EXPECT_EQ(-1, bitmap_set(&bm, 0, 1));
    EXPECT_EQ(MW_ERR_INVALID_ARGUMENT, bitmap_resize(nullptr, 8));
}

} // namespace
