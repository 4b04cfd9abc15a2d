// The engine's YUV 4:2:0 and NV12 to RGBA converters on 1080p frames against
// libswscale's conversions of the same frames (sws_scale, same sizes, same
// process); and the VC-1 routines against the plain formulas.
//
//   engine_rgba_convert_bench [Google Benchmark options]
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <vector>

extern "C" {
#include <libswscale/swscale.h>
}

#include "player/engine/elm_decoder/vc1dsp_neon.h"
#include "player/engine/elm_decoder/yuv2rgb_neon.h"

namespace {

// Both sizes are even, so 4:2:0 chroma halves exactly to 960x540, with no rounding up in the plane
// sizes or strides below.
constexpr int kW = 1920, kH = 1080;

struct Frame {
    std::vector<uint8_t> y, u, v, uv, rgba;
    // Members are initialised in declaration order, so u must stay declared before v, which takes
    // its size from it.
    Frame() : y(size_t(kW) * kH), u(size_t(kW / 2) * (kH / 2)), v(u.size()), uv(size_t(kW) * (kH / 2)),
              rgba(size_t(kW) * kH * 4)
    {
        // The fixed seed gives the same pixels on every run, so timings from different runs
        // compare the same input. rgba is left out because it is only written to.
        std::mt19937 rng(1);
        for (auto *p : {&y, &u, &v, &uv})
            for (auto &b : *p)
                b = uint8_t(rng());
    }
};

Frame &frame()
{
    // Built on the first call and then shared by the four conversion benchmarks. Each one calls
    // this before its timed loop, so filling the planes is not measured.
    static Frame f;
    return f;
}

void BM_Yuv420ToRgba_Engine(benchmark::State &state)
{
    Frame &f = frame();
    const uint8_t *src[3] = {f.y.data(), f.u.data(), f.v.data()};
    int ss[3] = {kW, kW / 2, kW / 2};
    uint8_t *dst[1] = {f.rgba.data()};
    const int ds[1] = {kW * 4};
    rgb_convert_context c{AV_PIX_FMT_YUV420P, kW, kH};
    for (auto _ : state)
        benchmark::DoNotOptimize(yuv2rgb_c_32_neon_c_wrapper(&c, src, ss, 0, kH, dst, ds));
    // One item is one whole frame, so the reported rate reads as frames per second for both
    // converters.
    state.SetItemsProcessed(state.iterations());
}

void BM_Yuv420ToRgba_Swscale(benchmark::State &state)
{
    Frame &f = frame();
    // Created outside the timed loop, so only the conversion is measured. Source and destination
    // sizes are equal, so the picture is not resized.
    SwsContext *sws = sws_getContext(kW, kH, AV_PIX_FMT_YUV420P, kW, kH, AV_PIX_FMT_RGBA, SWS_BICUBIC, nullptr,
                                     nullptr, nullptr);
    const uint8_t *src[3] = {f.y.data(), f.u.data(), f.v.data()};
    const int ss[3] = {kW, kW / 2, kW / 2};
    uint8_t *dst[1] = {f.rgba.data()};
    const int ds[1] = {kW * 4};
    for (auto _ : state)
        benchmark::DoNotOptimize(sws_scale(sws, src, ss, 0, kH, dst, ds));
    state.SetItemsProcessed(state.iterations());
    sws_freeContext(sws);
}

void BM_Nv12ToRgba_Engine(benchmark::State &state)
{
    Frame &f = frame();
    const uint8_t *src[2] = {f.y.data(), f.uv.data()};
    // A chroma row holds 960 interleaved U and V pairs, which is 1920 bytes, so its stride equals
    // the luma stride.
    int ss[2] = {kW, kW};
    uint8_t *dst[1] = {f.rgba.data()};
    const int ds[1] = {kW * 4};
    rgb_convert_context c{AV_PIX_FMT_NV12, kW, kH};
    for (auto _ : state)
        benchmark::DoNotOptimize(nv122rgb_c_32_neon_c_wrapper(&c, src, ss, 0, kH, dst, ds));
    state.SetItemsProcessed(state.iterations());
}

void BM_Nv12ToRgba_Swscale(benchmark::State &state)
{
    Frame &f = frame();
    SwsContext *sws =
        sws_getContext(kW, kH, AV_PIX_FMT_NV12, kW, kH, AV_PIX_FMT_RGBA, SWS_BICUBIC, nullptr, nullptr, nullptr);
    const uint8_t *src[2] = {f.y.data(), f.uv.data()};
    const int ss[2] = {kW, kW};
    uint8_t *dst[1] = {f.rgba.data()};
    const int ds[1] = {kW * 4};
    for (auto _ : state)
        benchmark::DoNotOptimize(sws_scale(sws, src, ss, 0, kH, dst, ds));
    state.SetItemsProcessed(state.iterations());
    sws_freeContext(sws);
}

// The VC-1 routines against the formulas written plainly, over a row of
// blocks.
constexpr int kBlocks = 1024;

void plain_dc8x8(uint8_t *dest, int linesize, const int16_t *block)
{
    // The DC coefficient is scaled in two rounding steps and the result added to all 64 pixels.
    // For 37: 112 >> 1 = 56, then 184 >> 5 = 5. For -37: -110 >> 1 = -55, then -149 >> 5 = -5, as
    // the shift rounds down. Without the clamp, 255 + 5 would wrap to 4.
    int dc = int16_t((3 * block[0] + 1) >> 1);
    dc = (3 * dc + 16) >> 5;
    for (int r = 0; r < 8; ++r)
        for (int i = 0; i < 8; ++i)
            dest[r * linesize + i] = uint8_t(std::clamp(dest[r * linesize + i] + dc, 0, 255));
}

void plain_mc8(uint8_t *dst, const uint8_t *src, int stride, int x, int y)
{
    // The weights sum to 64, which the shift by 6 divides out. For x = 3, y = 5 they are 15, 9, 25
    // and 15. Adding 28 rather than 32 rounds exact halves down, and the largest result, (255 * 64
    // + 28) >> 6, is 255, so no clamp is needed.
    const int a = (8 - x) * (8 - y), b = x * (8 - y), c = (8 - x) * y, d = x * y;
    for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 8; ++j) {
            // Reads one pixel to the right and one row below, so an 8x8 block needs 9x9 source
            // pixels.
            const uint8_t *s = src + i * stride + j;
            dst[i * stride + j] = uint8_t((a * s[0] + b * s[1] + c * s[stride] + d * s[stride + 1] + 28) >> 6);
        }
}

template <bool kEngine>
void BM_Vc1DcAdd8x8(benchmark::State &state)
{
    const int stride = kBlocks * 8;
    std::vector<uint8_t> plane(size_t(stride) * 8, 100);
    int16_t block[64] = {37};
    for (auto _ : state) {
        for (int k = 0; k < kBlocks; ++k) {
            // The alternating sign covers both adding and subtracting. The plane carries over
            // between passes: by the plain formula, from 100, even blocks reach 0 after 20 passes
            // and odd ones 255 after 31.
            block[0] = int16_t((k & 1) ? 37 : -37);
            if (kEngine)
                vc1_inv_trans_8x8_dc_neon(plane.data() + k * 8, stride, block);
            else
                plain_dc8x8(plane.data() + k * 8, stride, block);
        }
        benchmark::ClobberMemory();
    }
    // Counts blocks rather than passes, so the rate is blocks per second.
    state.SetItemsProcessed(state.iterations() * kBlocks);
}

template <bool kEngine>
void BM_Vc1ChromaMc8(benchmark::State &state)
{
    // The last block starts at column 8184 and reads column 8192, just past the blocks; the 16
    // spare bytes keep that read inside its row. The ninth row below serves the read under the
    // last line.
    const int stride = kBlocks * 8 + 16;
    std::vector<uint8_t> src(size_t(stride) * 9), dst(size_t(stride) * 9);
    std::mt19937 rng(2);
    for (auto &b : src)
        b = uint8_t(rng());
    for (auto _ : state) {
        for (int k = 0; k < kBlocks; ++k) {
            if (kEngine)
                put_no_rnd_vc1_chroma_mc8_neon(dst.data() + k * 8, src.data() + k * 8, stride, 8, 3, 5);
            else
                plain_mc8(dst.data() + k * 8, src.data() + k * 8, stride, 3, 5);
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kBlocks);
}

}  // namespace

BENCHMARK(BM_Yuv420ToRgba_Engine);
BENCHMARK(BM_Yuv420ToRgba_Swscale);
BENCHMARK(BM_Nv12ToRgba_Engine);
BENCHMARK(BM_Nv12ToRgba_Swscale);
// Each pair runs the same loop, with true timing the engine's routine and false the plain formula.
BENCHMARK_TEMPLATE(BM_Vc1DcAdd8x8, true);
BENCHMARK_TEMPLATE(BM_Vc1DcAdd8x8, false);
BENCHMARK_TEMPLATE(BM_Vc1ChromaMc8, true);
BENCHMARK_TEMPLATE(BM_Vc1ChromaMc8, false);
BENCHMARK_MAIN();
