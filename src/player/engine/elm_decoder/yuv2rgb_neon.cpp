#include "player/engine/elm_decoder/yuv2rgb_neon.h"

#include <algorithm>
#include <cstddef>

extern "C" {
#include <libswscale/swscale.h>
}

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Red: kR = 204 and oR = 223 x 128, the BT.601 video-range factor 1.596
// that the other coefficients and the renderer's shaders use.
constexpr int kY = 149, kR = 204, kGU = 49, kGV = 104, kB = 258;
constexpr int oR = 223 * 128, oG = 17152, oB = 35456;

inline int sat_add16(int a, int b)
{
    return std::min(a + b, 65535);
}

inline int sat_sub16(int a, int b)
{
    return std::max(a - b, 0);
}

inline uint8_t narrow(int x)
{
    return uint8_t(std::min((x + 64) >> 7, 255));
}

inline void pixel(int y, int u, int v, uint8_t *out)
{
    const int ys = kY * y;
    out[0] = narrow(sat_sub16(sat_add16(ys, kR * v), oR));
    out[1] = narrow(sat_sub16(sat_add16(ys, oG), kGU * u + kGV * v));
    // Blue without an intermediate limit: bright colours keep their blue.
    out[2] = narrow(std::max(ys + kB * u - oB, 0));
    out[3] = 255;
}

#if defined(__SSE2__)
// Eight pixels of one row: y holds 8 luma values, u and v their chroma
// (each repeated for two pixels), all as 16-bit lanes.
inline void group8(__m128i y, __m128i u, __m128i v, uint8_t *out)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i ys = _mm_mullo_epi16(y, _mm_set1_epi16(kY));
    // Rounding narrow: (x + 64) >> 7 without overflow is the average of
    // x >> 6 and 0.
    auto round7 = [&](__m128i x) { return _mm_avg_epu16(_mm_srli_epi16(x, 6), zero); };
    const __m128i r = round7(_mm_subs_epu16(_mm_adds_epu16(ys, _mm_mullo_epi16(v, _mm_set1_epi16(kR))),
                                            _mm_set1_epi16(short(oR))));
    const __m128i guv = _mm_add_epi16(_mm_mullo_epi16(u, _mm_set1_epi16(kGU)), _mm_mullo_epi16(v, _mm_set1_epi16(kGV)));
    const __m128i g = round7(_mm_subs_epu16(_mm_adds_epu16(ys, _mm_set1_epi16(short(oG))), guv));
    // Blue: ((149 Y + 2 U + 64) >> 7) + 2 U - 277 equals
    // (149 Y + 258 U - 35456 + 64) >> 7 exactly, with no lane overflowing;
    // the signed pack clamps to 0..255.
    const __m128i u2 = _mm_add_epi16(u, u);
    const __m128i b = _mm_sub_epi16(_mm_add_epi16(round7(_mm_add_epi16(ys, u2)), u2), _mm_set1_epi16(277));
    const __m128i r8 = _mm_packus_epi16(r, r);
    const __m128i g8 = _mm_packus_epi16(g, g);
    const __m128i b8 = _mm_packus_epi16(b, b);
    const __m128i rg = _mm_unpacklo_epi8(r8, g8);
    const __m128i ba = _mm_unpacklo_epi8(b8, _mm_set1_epi8(char(0xFF)));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out), _mm_unpacklo_epi16(rg, ba));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 16), _mm_unpackhi_epi16(rg, ba));
}

inline __m128i load8(const uint8_t *p)
{
    return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(p)), _mm_setzero_si128());
}

// Four chroma bytes, each repeated for two pixels, as 16-bit lanes.
inline __m128i load4x2(const uint8_t *p)
{
    int word;
    __builtin_memcpy(&word, p, 4);
    const __m128i c = _mm_cvtsi32_si128(word);
    return _mm_unpacklo_epi8(_mm_unpacklo_epi8(c, c), _mm_setzero_si128());
}
#endif

template <bool kNv12>
int convert(int width, const uint8_t *const src[], const int src_stride[], int slice_y, int slice_h,
            uint8_t *const dst[], const int dst_stride[])
{
    // The slice's offset at full width (no 16-bit limit on row x stride).
    uint8_t *out = dst[0] + static_cast<ptrdiff_t>(slice_y) * dst_stride[0];
    const uint8_t *ly = src[0];
    const uint8_t *lu = src[1];
    const uint8_t *lv = kNv12 ? nullptr : src[2];
    const int groups = width >> 3;
    for (int k = 0; k < (slice_h >> 1); ++k) {
        const uint8_t *y0 = ly;
        const uint8_t *y1 = ly + src_stride[0];
        uint8_t *o0 = out;
        uint8_t *o1 = out + dst_stride[0];
        for (int g = 0; g < groups; ++g) {
            const int x = g * 8;
#if defined(__SSE2__)
            __m128i u, v;
            if (kNv12) {
                const __m128i uv = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(lu + x));
                const __m128i uv16 = _mm_unpacklo_epi8(uv, _mm_setzero_si128());  // u0 v0 u1 v1 ...
                // Keep lanes 0, 2, 4, 6 (U) and 1, 3, 5, 7 (V), each twice.
                const __m128i us = _mm_shufflelo_epi16(_mm_shufflehi_epi16(uv16, 0xA0), 0xA0);
                const __m128i vs = _mm_shufflelo_epi16(_mm_shufflehi_epi16(uv16, 0xF5), 0xF5);
                u = us;
                v = vs;
            } else {
                u = load4x2(lu + x / 2);
                v = load4x2(lv + x / 2);
            }
            group8(load8(y0 + x), u, v, o0 + x * 4);
            group8(load8(y1 + x), u, v, o1 + x * 4);
#else
            for (int i = 0; i < 8; ++i) {
                const int c = (x + i) / 2;
                const int u = kNv12 ? lu[2 * c] : lu[c];
                const int v = kNv12 ? lu[2 * c + 1] : lv[c];
                pixel(y0[x + i], u, v, o0 + (x + i) * 4);
                pixel(y1[x + i], u, v, o1 + (x + i) * 4);
            }
#endif
        }
        ly += 2 * static_cast<ptrdiff_t>(src_stride[0]);
        lu += src_stride[1];
        if (!kNv12)
            lv += src_stride[2];
        out += 2 * static_cast<ptrdiff_t>(dst_stride[0]);
    }
    return slice_h;
}

}  // namespace

void elm_yuv_to_rgba_pixel(uint8_t y, uint8_t u, uint8_t v, uint8_t out[4])
{
    pixel(y, u, v, out);
}

int yuv2rgb_c_32_neon(int width, const uint8_t *const src[], int src_stride[], int slice_y, int slice_h,
                      uint8_t *const dst[], const int dst_stride[])
{
    return convert<false>(width, src, src_stride, slice_y, slice_h, dst, dst_stride);
}

int nv122rgb_c_32_neon(int width, const uint8_t *const src[], int src_stride[], int slice_y, int slice_h,
                       uint8_t *const dst[], const int dst_stride[])
{
    return convert<true>(width, src, src_stride, slice_y, slice_h, dst, dst_stride);
}

int yuv2rgb_c_32_neon_c_wrapper(rgb_convert_context *c, const uint8_t *const src[], int src_stride[], int slice_y,
                                int slice_h, uint8_t *const dst[], const int dst_stride[])
{
    const bool yuv422 = c->src_format == AV_PIX_FMT_YUV422P;
    if (yuv422) {
        src_stride[1] *= 2;
        src_stride[2] *= 2;
    }
    const int rows = yuv2rgb_c_32_neon(c->dst_w, src, src_stride, slice_y, slice_h, dst, dst_stride);
    if (yuv422) {
        src_stride[1] /= 2;
        src_stride[2] /= 2;
    }
    return rows;
}

int nv122rgb_c_32_neon_c_wrapper(rgb_convert_context *c, const uint8_t *const src[], int src_stride[], int slice_y,
                                 int slice_h, uint8_t *const dst[], const int dst_stride[])
{
    return nv122rgb_c_32_neon(c->dst_w, src, src_stride, slice_y, slice_h, dst, dst_stride);
}

rgb_converter elm_rgba_converter_for(AVPixelFormat src, AVPixelFormat dst, int src_w, int src_h, int dst_w, int dst_h,
                                     int sws_flags)
{
    if (src_w != dst_w || src_h != dst_h)
        return nullptr;
    if ((src == AV_PIX_FMT_YUV420P || src == AV_PIX_FMT_YUV422P) && dst == AV_PIX_FMT_RGBA &&
        (sws_flags & SWS_ACCURATE_RND) == 0 && (dst_h & 1) == 0)
        return yuv2rgb_c_32_neon_c_wrapper;
    if (src == AV_PIX_FMT_NV12 && dst == AV_PIX_FMT_RGBA && (dst_h & 1) == 0 &&
        (sws_flags & SWS_ACCURATE_RND) == 0)
        return nv122rgb_c_32_neon_c_wrapper;
    return nullptr;
}
