// The YUV and NV12 to RGBA converters: the pixel formula's known values,
// every (U, V) pair against a plain reference of the formula and against a
// floating-point BT.601 conversion, the walk over rows, slices, 4:2:2 and
// NV12 chroma, the selection, and the software decoder's RGBA frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include "player/engine/elm_decoder/ffmpeg_dec.h"
#include "player/engine/elm_decoder/yuv2rgb_neon.h"

namespace {

// The formula written out plainly: 16-bit saturating sums, blue without an
// intermediate limit, (x + 64) >> 7 capped at 255.
void reference(int y, int u, int v, uint8_t out[4])
{
    auto n = [](int x) { return uint8_t(std::min((x + 64) >> 7, 255)); };
    const int ys = 149 * y;
    out[0] = n(std::max(std::min(ys + 204 * v, 65535) - 223 * 128, 0));
    out[1] = n(std::max(std::min(ys + 17152, 65535) - (49 * u + 104 * v), 0));
    out[2] = n(std::max(ys + 258 * u - 35456, 0));
    out[3] = 255;
}

struct Planar {
    int w, h;
    std::vector<uint8_t> y, u, v;
    int ys, cs;
    Planar(int w_, int h_, int cw, int ch) : w(w_), h(h_), y(size_t(w_) * h_), u(size_t(cw) * ch), v(size_t(cw) * ch)
    {
        ys = w;
        cs = cw;
    }
};

}  // namespace

TEST(RgbaConvert, KnownPixels)
{
    struct Case {
        int y, u, v;
        uint8_t r, g, b;
    };
    const Case cases[] = {
        {16, 128, 128, 0, 0, 0},       // video black
        {128, 128, 128, 130, 130, 130},
        {235, 128, 128, 255, 255, 255},  // video white keeps its blue
        {0, 0, 0, 0, 134, 0},
        {255, 255, 255, 255, 126, 255},
    };
    for (const Case &c : cases) {
        uint8_t got[4];
        elm_yuv_to_rgba_pixel(uint8_t(c.y), uint8_t(c.u), uint8_t(c.v), got);
        EXPECT_EQ(got[0], c.r) << c.y << "," << c.u << "," << c.v;
        EXPECT_EQ(got[1], c.g) << c.y << "," << c.u << "," << c.v;
        EXPECT_EQ(got[2], c.b) << c.y << "," << c.u << "," << c.v;
        EXPECT_EQ(got[3], 255);
        // The converters give the same for a whole group.
        std::vector<uint8_t> yp(16, uint8_t(c.y)), up(4, uint8_t(c.u)), vp(4, uint8_t(c.v)), out(64, 0);
        const uint8_t *src[3] = {yp.data(), up.data(), vp.data()};
        int ss[3] = {8, 4, 4};
        uint8_t *dst[1] = {out.data()};
        const int ds[1] = {32};
        yuv2rgb_c_32_neon(8, src, ss, 0, 2, dst, ds);
        for (int i = 0; i < 16; ++i)
            EXPECT_EQ(0, std::memcmp(out.data() + 4 * i, got, 4)) << i;
    }
}

// Every (U, V) pair, luma varied across the picture: the converters equal
// the plain formula exactly, and BT.601 video range in floating point within
// 1 for red and blue; green within 2, since the fixed-point green folds in
// 0.383 and 134 x 128 where BT.601 has 0.391 and 135.5.
TEST(RgbaConvert, EveryChromaPairAgainstTheReferences)
{
    const int w = 512, h = 512;  // chroma 256 x 256: U = row, V = column
    std::vector<uint8_t> y(size_t(w) * h), u(256 * 256), v(256 * 256), nv(512 * 256), out(size_t(w) * h * 4),
        out_nv(out.size());
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c)
            y[size_t(r) * w + c] = uint8_t((c * 3 + r * 7 + (c >> 4)) & 255);
    for (int r = 0; r < 256; ++r)
        for (int c = 0; c < 256; ++c) {
            u[r * 256 + c] = uint8_t(r);
            v[r * 256 + c] = uint8_t(c);
            nv[r * 512 + 2 * c] = uint8_t(r);
            nv[r * 512 + 2 * c + 1] = uint8_t(c);
        }
    const uint8_t *src[3] = {y.data(), u.data(), v.data()};
    int ss[3] = {w, 256, 256};
    uint8_t *dst[1] = {out.data()};
    const int ds[1] = {w * 4};
    const uint8_t *src_nv[2] = {y.data(), nv.data()};
    int ss_nv[2] = {w, 512};
    uint8_t *dst_nv[1] = {out_nv.data()};
    // 128-bit lanes first, then the wide ones where the processor has them:
    // the same bytes.
    elm_rgba_converter_allow_avx2(0);
    EXPECT_EQ(yuv2rgb_c_32_neon(w, src, ss, 0, h, dst, ds), h);
    EXPECT_EQ(nv122rgb_c_32_neon(w, src_nv, ss_nv, 0, h, dst_nv, ds), h);
    EXPECT_EQ(out, out_nv);
    const std::vector<uint8_t> narrow = out;
    elm_rgba_converter_allow_avx2(1);
    EXPECT_EQ(yuv2rgb_c_32_neon(w, src, ss, 0, h, dst, ds), h);
    EXPECT_EQ(out, narrow);
    EXPECT_EQ(nv122rgb_c_32_neon(w, src_nv, ss_nv, 0, h, dst_nv, ds), h);
    EXPECT_EQ(out_nv, narrow);

    int mismatches = 0;
    int worst[3] = {0, 0, 0};
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c) {
            const int Y = y[size_t(r) * w + c], U = r / 2, V = c / 2;
            uint8_t want[4];
            reference(Y, U, V, want);
            const uint8_t *got = out.data() + (size_t(r) * w + c) * 4;
            if (std::memcmp(got, want, 4) != 0 && ++mismatches < 5)
                ADD_FAILURE() << "Y " << Y << " U " << U << " V " << V << ": " << int(got[0]) << " " << int(got[1])
                              << " " << int(got[2]) << " " << int(got[3]);
            if (Y < 16 || Y > 235 || U < 16 || U > 240 || V < 16 || V > 240)
                continue;
            auto clip = [](double x) { return std::min(std::max(x, 0.0), 255.0); };
            const double yy = 1.164 * (Y - 16);
            const double f[3] = {clip(yy + 1.596 * (V - 128)), clip(yy - 0.391 * (U - 128) - 0.813 * (V - 128)),
                                 clip(yy + 2.018 * (U - 128))};
            for (int k = 0; k < 3; ++k)
                worst[k] = std::max(worst[k], std::abs(got[k] - int(std::lround(f[k]))));
        }
    EXPECT_EQ(mismatches, 0);
    EXPECT_LE(worst[0], 1);
    EXPECT_LE(worst[1], 2);
    EXPECT_LE(worst[2], 1);
}

TEST(RgbaConvert, RowsSlicesAndChromaLayouts)
{
    std::mt19937 rng(7);
    const int w = 20, h = 16;  // 20: two groups of 8 and 4 pixels left alone
    std::vector<uint8_t> y(size_t(w) * h);
    for (auto &b : y)
        b = uint8_t(rng());
    // 4:2:2: a chroma row per luma row; only rows 0, 2, 4 ... are read.
    std::vector<uint8_t> u(size_t(w / 2) * h), v(size_t(w / 2) * h);
    for (auto &b : u)
        b = uint8_t(rng());
    for (auto &b : v)
        b = uint8_t(rng());
    const uint8_t kUntouched = 0xA5;
    std::vector<uint8_t> out(size_t(w) * h * 4, kUntouched);
    rgb_convert_context c{AV_PIX_FMT_YUV422P, w, h};
    // A slice of 6 rows starting at row 10: sources point at its first row.
    const int sy = 10, sh = 6;
    const uint8_t *src[3] = {y.data() + sy * w, u.data() + sy * (w / 2), v.data() + sy * (w / 2)};
    int ss[3] = {w, w / 2, w / 2};
    uint8_t *dst[1] = {out.data()};
    const int ds[1] = {w * 4};
    EXPECT_EQ(yuv2rgb_c_32_neon_c_wrapper(&c, src, ss, sy, sh, dst, ds), sh);
    EXPECT_EQ(ss[1], w / 2);  // the caller's strides are restored
    EXPECT_EQ(ss[2], w / 2);
    for (int r = 0; r < h; ++r)
        for (int x = 0; x < w; ++x) {
            const uint8_t *got = out.data() + (size_t(r) * w + x) * 4;
            if (r < sy || r >= sy + sh || x >= 16) {
                EXPECT_TRUE(got[0] == kUntouched && got[1] == kUntouched && got[2] == kUntouched &&
                            got[3] == kUntouched)
                    << r << "," << x;
                continue;
            }
            const int crow = sy + ((r - sy) / 2) * 2;  // chroma rows 10, 12, 14
            uint8_t want[4];
            reference(y[size_t(r) * w + x], u[size_t(crow) * (w / 2) + x / 2], v[size_t(crow) * (w / 2) + x / 2], want);
            EXPECT_EQ(0, std::memcmp(got, want, 4)) << r << "," << x;
        }

    // NV12 chroma pairs are (U, V): U = 255 under mid-grey luma is bluish.
    std::vector<uint8_t> ly(16, 128), uv(8);
    for (int i = 0; i < 4; ++i) {
        uv[2 * i] = 255;
        uv[2 * i + 1] = 128;
    }
    std::vector<uint8_t> px(64);
    const uint8_t *nsrc[2] = {ly.data(), uv.data()};
    int nss[2] = {8, 8};
    uint8_t *ndst[1] = {px.data()};
    const int nds[1] = {32};
    rgb_convert_context nc{AV_PIX_FMT_NV12, 8, 2};
    EXPECT_EQ(nv122rgb_c_32_neon_c_wrapper(&nc, nsrc, nss, 0, 2, ndst, nds), 2);
    EXPECT_GT(px[2], px[0]);
    EXPECT_EQ(px[2], 255);
    EXPECT_EQ(px[3], 255);
}

TEST(RgbaConvert, Selection)
{
    struct Case {
        AVPixelFormat src, dst;
        int sw, sh, dw, dh, flags;
        rgb_converter want;
    };
    const Case cases[] = {
        {AV_PIX_FMT_YUV420P, AV_PIX_FMT_RGBA, 64, 32, 64, 32, SWS_BICUBIC, yuv2rgb_c_32_neon_c_wrapper},
        {AV_PIX_FMT_YUV422P, AV_PIX_FMT_RGBA, 64, 32, 64, 32, SWS_BICUBIC, yuv2rgb_c_32_neon_c_wrapper},
        {AV_PIX_FMT_NV12, AV_PIX_FMT_RGBA, 64, 32, 64, 32, SWS_BICUBIC, nv122rgb_c_32_neon_c_wrapper},
        {AV_PIX_FMT_YUVA420P, AV_PIX_FMT_RGBA, 64, 32, 64, 32, SWS_BICUBIC, nullptr},
        {AV_PIX_FMT_YUV420P, AV_PIX_FMT_RGBA, 64, 31, 64, 31, SWS_BICUBIC, nullptr},
        {AV_PIX_FMT_YUV420P, AV_PIX_FMT_RGBA, 64, 32, 64, 32, SWS_BICUBIC | SWS_ACCURATE_RND, nullptr},
        {AV_PIX_FMT_YUV420P, AV_PIX_FMT_RGBA, 72, 32, 64, 32, SWS_BICUBIC, nullptr},
        {AV_PIX_FMT_YUV420P, AV_PIX_FMT_BGRA, 64, 32, 64, 32, SWS_BICUBIC, nullptr},
        {AV_PIX_FMT_NV12, AV_PIX_FMT_BGRA, 64, 32, 64, 32, SWS_BICUBIC, nullptr},
        {AV_PIX_FMT_YUV444P, AV_PIX_FMT_RGBA, 64, 32, 64, 32, SWS_BICUBIC, nullptr},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const Case &c = cases[i];
        EXPECT_EQ(elm_rgba_converter_for(c.src, c.dst, c.sw, c.sh, c.dw, c.dh, c.flags), c.want) << i;
    }
}

// The software decoder's frame conversion to RGBA (frame type 8) of a
// picture of its own size goes through the converter.
TEST(RgbaConvert, DecoderFrameConversionUsesTheConverter)
{
    const int w = 64, h = 32;
    ffmpeg_dec_ctx d;
    d.frame = av_frame_alloc();
    d.frame->width = w;
    d.frame->height = h;
    d.frame->format = AV_PIX_FMT_YUV420P;
    ASSERT_EQ(av_frame_get_buffer(d.frame, 32), 0);
    std::mt19937 rng(3);
    for (int p = 0; p < 3; ++p)
        for (int r = 0; r < (p ? h / 2 : h); ++r)
            for (int x = 0; x < (p ? w / 2 : w); ++x)
                d.frame->data[p][r * d.frame->linesize[p] + x] = uint8_t(rng());
    d.width = w;
    d.height = h;
    std::vector<uint8_t> buf(size_t(w) * h * 4);
    elm_video_frame out{};
    out.info.data = buf.data();
    out.capacity = uint32_t(buf.size());
    EXPECT_EQ(ffmpeg_dec_get_video_frame(&d, &out, 8), w * h * 4);
    for (int r = 0; r < h; ++r)
        for (int x = 0; x < w; ++x) {
            uint8_t want[4];
            reference(d.frame->data[0][r * d.frame->linesize[0] + x],
                      d.frame->data[1][(r / 2) * d.frame->linesize[1] + x / 2],
                      d.frame->data[2][(r / 2) * d.frame->linesize[2] + x / 2], want);
            ASSERT_EQ(0, std::memcmp(buf.data() + (size_t(r) * w + x) * 4, want, 4)) << r << "," << x;
        }
    sws_freeContext(d.sws);
    d.sws = nullptr;
    av_frame_free(&d.frame);
}
