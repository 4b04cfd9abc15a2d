// The VC-1 routines against references written from their formulas: every
// DC coefficient a stream can carry for both transforms, every eighth-pixel
// offset of the chroma interpolation on random blocks, and their edges.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "player/engine/elm_decoder/vc1dsp_neon.h"

namespace {

int dc8x8(int c)
{
    const int d = int16_t((3 * c + 1) >> 1);
    return (3 * d + 16) >> 5;
}

int dc8x4(int c)
{
    const int d = int16_t((3 * c + 1) >> 1);
    return (17 * d + 64) >> 7;
}

}  // namespace

TEST(Vc1Dsp, DcTransformsForEveryCoefficient)
{
    std::mt19937 rng(11);
    const int stride = 24;
    struct Routine {
        const char *name;
        void (*fn)(uint8_t *, int, int16_t *);
        int (*dc)(int);
        int rows;
    };
    const Routine routines[] = {{"8x8", vc1_inv_trans_8x8_dc_neon, dc8x8, 8}, {"8x4", vc1_inv_trans_8x4_dc_neon, dc8x4, 4}};
    for (const Routine &r : routines) {
        for (int c = -2048; c <= 2047; ++c) {
            std::vector<uint8_t> block(size_t(stride) * 10);
            for (auto &b : block)
                b = uint8_t(rng());
            std::vector<uint8_t> want = block;
            const int dc = r.dc(c);
            for (int row = 0; row < r.rows; ++row)
                for (int i = 0; i < 8; ++i) {
                    uint8_t &p = want[size_t(row) * stride + i];
                    p = uint8_t(std::clamp(p + dc, 0, 255));
                }
            int16_t coeffs[64];
            for (auto &k : coeffs)
                k = int16_t(rng());  // only the first is read
            coeffs[0] = int16_t(c);
            r.fn(block.data(), stride, coeffs);
            ASSERT_EQ(block, want) << r.name << " dc " << c;
        }
    }
    // Large coefficients turn the block white or black.
    std::vector<uint8_t> grey(64, 100);
    int16_t big[64] = {2047};
    vc1_inv_trans_8x8_dc_neon(grey.data(), 8, big);
    EXPECT_EQ(grey, std::vector<uint8_t>(64, 255));
    big[0] = -2048;
    vc1_inv_trans_8x8_dc_neon(grey.data(), 8, big);
    EXPECT_EQ(grey, std::vector<uint8_t>(64, 0));
}

// A DC that comes out 0 does not write the block at all: the block lies on
// a read-only page.
TEST(Vc1Dsp, ZeroDcLeavesTheBlockUnwritten)
{
    const long page = sysconf(_SC_PAGESIZE);
    void *mem = mmap(nullptr, size_t(page), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(mem, MAP_FAILED);
    auto *block = static_cast<uint8_t *>(mem);
    std::memset(block, 77, size_t(page));
    ASSERT_EQ(mprotect(mem, size_t(page), PROT_READ), 0);
    for (int c : {0, 1, -1, -2}) {  // all give DC 0 in both transforms
        ASSERT_EQ(dc8x8(c), 0);
        ASSERT_EQ(dc8x4(c), 0);
        int16_t coeffs[64] = {int16_t(c)};
        vc1_inv_trans_8x8_dc_neon(block, 16, coeffs);
        vc1_inv_trans_8x4_dc_neon(block, 16, coeffs);
    }
    EXPECT_EQ(block[0], 77);
    munmap(mem, size_t(page));
}

TEST(Vc1Dsp, ChromaMotionCompensationForEveryOffset)
{
    std::mt19937 rng(5);
    const int stride = 32;
    for (int round = 0; round < 20; ++round) {
        std::vector<uint8_t> src(size_t(stride) * 9);
        for (auto &b : src)
            b = uint8_t(round == 0 ? 255 : rng());  // the first round at the sum's top
        for (int x = 0; x < 8; ++x)
            for (int y = 0; y < 8; ++y) {
                const int a = (8 - x) * (8 - y), b = x * (8 - y), c = (8 - x) * y, d = x * y;
                std::vector<uint8_t> dst(size_t(stride) * 9, 0xCD), want = dst;
                for (int i = 0; i < 8; ++i)
                    for (int j = 0; j < 8; ++j) {
                        const uint8_t *s = src.data() + i * stride + j;
                        want[size_t(i) * stride + j] =
                            uint8_t((a * s[0] + b * s[1] + c * s[stride] + d * s[stride + 1] + 28) >> 6);
                    }
                // The height argument is not used: 4 still writes 8 rows.
                put_no_rnd_vc1_chroma_mc8_neon(dst.data(), src.data(), stride, round % 2 ? 4 : 8, x, y);
                ASSERT_EQ(dst, want) << "x " << x << " y " << y << " round " << round;
            }
    }
    // x = y = 0 copies; x = 4 averages horizontal neighbours with 28 of 64.
    std::vector<uint8_t> src(size_t(stride) * 9);
    for (size_t i = 0; i < src.size(); ++i)
        src[i] = uint8_t(i * 37);
    std::vector<uint8_t> dst(size_t(stride) * 9);
    put_no_rnd_vc1_chroma_mc8_neon(dst.data(), src.data(), stride, 8, 0, 0);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(0, std::memcmp(dst.data() + i * stride, src.data() + i * stride, 8)) << i;
    put_no_rnd_vc1_chroma_mc8_neon(dst.data(), src.data(), stride, 8, 4, 0);
    EXPECT_EQ(dst[0], (32 * src[0] + 32 * src[1] + 28) >> 6);
}
