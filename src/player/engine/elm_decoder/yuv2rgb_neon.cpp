/*
 * Turns slices of planar 4:2:0 or 4:2:2 YUV and of NV12 into RGBA of the same size.
 * elm_rgba_converter_for picks a wrapper or null; the wrapper passes the context's width on to
 * convert, which walks the slice in row pairs, since one chroma row serves two output rows. Within
 * a pair AVX2 takes groups of 16 pixels if the processor has it and it is allowed, SSE2 takes the
 * rest, and builds without SSE2 use pixel. The paths do equivalent fixed-point sums, so they give
 * equal bytes. The AVX2 switch is the one piece of shared state.
 */
#include "player/engine/elm_decoder/yuv2rgb_neon.h"

#include <algorithm>
#include <atomic>
#include <cstddef>

extern "C" {
#include <libswscale/swscale.h>
}

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
// The AVX2 functions are compiled through target attributes, whatever the build flags, so they may
// be called only after have_avx2 says yes.
#define ELM_HAVE_AVX2_PATH 1
#endif

namespace {

// Red: kR = 204 and oR = 223 x 128, the BT.601 video-range factor 1.596
// that the other coefficients and the renderer's shaders use.
constexpr int kY = 149, kR = 204, kGU = 49, kGV = 104, kB = 258;
// Offsets in the same 1/128 units as the factors. With neutral chroma of 128 each channel is left
// with 149 Y - 2432: red 204 x 128 - 28544, green 17152 - 153 x 128, blue 258 x 128 - 35456. So
// greys come out with equal channels, Y = 16 as 0 and Y = 235 as (32583 + 64) >> 7 = 255.
constexpr int oR = 223 * 128, oG = 17152, oB = 35456;

// Mirrors _mm_adds_epu16. Where the limit bites, as in red with sums up to 37995 + 52020, the
// result is over 255 anyway, so the pixel does not change.
inline int sat_add16(int a, int b)
{
    return std::min(a + b, 65535);
}

// Mirrors _mm_subs_epu16: a negative difference becomes 0.
inline int sat_sub16(int a, int b)
{
    return std::max(a - b, 0);
}

// Divides by 128 with rounding; the vector code reaches the same value with an average and a
// saturating pack.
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
// The chroma terms of 8 pixels (each chroma sample serves two pixels and
// both rows of a pair): 204 V, 49 U + 104 V and 2 U, as 16-bit lanes.
struct chroma_terms {
    __m128i vr, guv, u2;
};

// The products are read as unsigned lanes; the largest, 204 x 255 = 52020 for red and 153 x 255 =
// 39015 for green, fit in 16 bits.
inline chroma_terms terms_of(__m128i u, __m128i v)
{
    return {_mm_mullo_epi16(v, _mm_set1_epi16(kR)),
            _mm_add_epi16(_mm_mullo_epi16(u, _mm_set1_epi16(kGU)), _mm_mullo_epi16(v, _mm_set1_epi16(kGV))),
            _mm_add_epi16(u, u)};
}

// Eight pixels of one row from 8 luma values in 16-bit lanes. A 16-byte
// aligned destination is written past the caches: a frame's RGBA is larger
// than them and goes on to the screen, not back to this core.
inline void group8(__m128i y, const chroma_terms &c, uint8_t *out)
{
    const __m128i zero = _mm_setzero_si128();
    // At most 149 x 255 = 37995, which fits an unsigned lane but not a signed one, hence the
    // unsigned saturating steps below.
    const __m128i ys = _mm_mullo_epi16(y, _mm_set1_epi16(kY));
    // Rounding narrow: (x + 64) >> 7 without overflow is the average of
    // x >> 6 and 0.
    auto round7 = [&](__m128i x) { return _mm_avg_epu16(_mm_srli_epi16(x, 6), zero); };
    const __m128i r = round7(_mm_subs_epu16(_mm_adds_epu16(ys, c.vr), _mm_set1_epi16(short(oR))));
    const __m128i g = round7(_mm_subs_epu16(_mm_adds_epu16(ys, _mm_set1_epi16(short(oG))), c.guv));
    // Blue: ((149 Y + 2 U + 64) >> 7) + 2 U - 277 equals
    // (149 Y + 258 U - 35456 + 64) >> 7 exactly, with no lane overflowing;
    // the signed pack clamps to 0..255.
    const __m128i b = _mm_sub_epi16(_mm_add_epi16(round7(_mm_add_epi16(ys, c.u2)), c.u2), _mm_set1_epi16(277));
    const __m128i rb8 = _mm_packus_epi16(r, b);  // r0..r7 b0..b7
    const __m128i g8 = _mm_packus_epi16(g, g);
    // Interleaving bytes gives r g and b 255 pairs, and interleaving those as 16-bit units gives r
    // g b 255 per pixel; the low half holds pixels 0-3, the high half 4-7.
    const __m128i rg = _mm_unpacklo_epi8(rb8, g8);
    const __m128i ba = _mm_unpacklo_epi8(_mm_srli_si128(rb8, 8), _mm_set1_epi8(char(0xFF)));
    if ((reinterpret_cast<uintptr_t>(out) & 15) == 0) {
        _mm_stream_si128(reinterpret_cast<__m128i *>(out), _mm_unpacklo_epi16(rg, ba));
        _mm_stream_si128(reinterpret_cast<__m128i *>(out + 16), _mm_unpackhi_epi16(rg, ba));
    } else {
        // The streaming stores fault on an address that is not 16-byte aligned, so other
        // destinations come here.
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out), _mm_unpacklo_epi16(rg, ba));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 16), _mm_unpackhi_epi16(rg, ba));
    }
}

inline __m128i load8(const uint8_t *p)
{
    return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(p)), _mm_setzero_si128());
}

// Four chroma bytes, each repeated for two pixels, as 16-bit lanes.
inline __m128i load4x2(const uint8_t *p)
{
    int word;
    // Reads exactly 4 bytes at any alignment; 8 would reach past the chroma of this group.
    __builtin_memcpy(&word, p, 4);
    const __m128i c = _mm_cvtsi32_si128(word);
    return _mm_unpacklo_epi8(_mm_unpacklo_epi8(c, c), _mm_setzero_si128());
}

// Four (U, V) pairs as 16-bit lanes: U of each pair twice, V likewise.
inline void split_uv(__m128i uv16, __m128i &u, __m128i &v)
{
    // 0xA0 copies lanes 0 and 2 of each half over their neighbours, and 0xF5 does so with lanes 1
    // and 3: U0 V0 U1 V1 becomes U0 U0 U1 U1 and V0 V0 V1 V1.
    u = _mm_shufflelo_epi16(_mm_shufflehi_epi16(uv16, 0xA0), 0xA0);
    v = _mm_shufflelo_epi16(_mm_shufflehi_epi16(uv16, 0xF5), 0xF5);
}

// Sixteen pixels of a row pair.
template <bool kNv12>
inline void group16(const uint8_t *y0, const uint8_t *y1, const uint8_t *lu, const uint8_t *lv, uint8_t *o0,
                    uint8_t *o1)
{
    const __m128i zero = _mm_setzero_si128();
    __m128i ulo, uhi, vlo, vhi;
    if (kNv12) {
        // Sixteen pixels need 8 pairs, 16 bytes from lu; lv is null here and must not be read.
        const __m128i uv = _mm_loadu_si128(reinterpret_cast<const __m128i *>(lu));
        split_uv(_mm_unpacklo_epi8(uv, zero), ulo, vlo);
        split_uv(_mm_unpackhi_epi8(uv, zero), uhi, vhi);
    } else {
        const __m128i u8 = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(lu));
        const __m128i v8 = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(lv));
        const __m128i ud = _mm_unpacklo_epi8(u8, u8), vd = _mm_unpacklo_epi8(v8, v8);
        ulo = _mm_unpacklo_epi8(ud, zero);
        uhi = _mm_unpackhi_epi8(ud, zero);
        vlo = _mm_unpacklo_epi8(vd, zero);
        vhi = _mm_unpackhi_epi8(vd, zero);
    }
    // Computed once and used for both rows, which share their chroma.
    const chroma_terms lo = terms_of(ulo, vlo), hi = terms_of(uhi, vhi);
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(y0));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(y1));
    group8(_mm_unpacklo_epi8(a, zero), lo, o0);
    group8(_mm_unpackhi_epi8(a, zero), hi, o0 + 32);
    group8(_mm_unpacklo_epi8(b, zero), lo, o1);
    group8(_mm_unpackhi_epi8(b, zero), hi, o1 + 32);
}
#endif

#if defined(ELM_HAVE_AVX2_PATH)
// Sixteen pixels of one row with 16-bit lanes of 256 bits, on processors
// that have them: the same arithmetic as group8.
__attribute__((target("avx2"))) inline void row16_avx2(__m256i y, __m256i u, __m256i v, uint8_t *out)
{
    const __m256i zero = _mm256_setzero_si256();
    const __m256i ys = _mm256_mullo_epi16(y, _mm256_set1_epi16(kY));
    const __m256i u2 = _mm256_add_epi16(u, u);
    const __m256i r = _mm256_avg_epu16(
        _mm256_srli_epi16(_mm256_subs_epu16(_mm256_adds_epu16(ys, _mm256_mullo_epi16(v, _mm256_set1_epi16(kR))),
                                            _mm256_set1_epi16(short(oR))),
                          6),
        zero);
    const __m256i guv = _mm256_add_epi16(_mm256_mullo_epi16(u, _mm256_set1_epi16(kGU)),
                                         _mm256_mullo_epi16(v, _mm256_set1_epi16(kGV)));
    const __m256i g = _mm256_avg_epu16(
        _mm256_srli_epi16(_mm256_subs_epu16(_mm256_adds_epu16(ys, _mm256_set1_epi16(short(oG))), guv), 6), zero);
    const __m256i b = _mm256_sub_epi16(
        _mm256_add_epi16(_mm256_avg_epu16(_mm256_srli_epi16(_mm256_add_epi16(ys, u2), 6), zero), u2),
        _mm256_set1_epi16(277));
    // Packs work inside 128-bit halves: r0-7 b0-7 | r8-15 b8-15.
    const __m256i rb8 = _mm256_packus_epi16(r, b);
    const __m256i g8 = _mm256_packus_epi16(g, g);
    const __m256i rg = _mm256_unpacklo_epi8(rb8, g8);
    const __m256i ba = _mm256_unpacklo_epi8(_mm256_srli_si256(rb8, 8), _mm256_set1_epi8(char(0xFF)));
    const __m256i lo = _mm256_unpacklo_epi16(rg, ba);  // pixels 0-3 | 8-11
    const __m256i hi = _mm256_unpackhi_epi16(rg, ba);  // pixels 4-7 | 12-15
    // The unpacks left the pixels split by halves; joining the two low halves gives pixels 0-7,
    // the two high halves 8-15.
    const __m256i first = _mm256_permute2x128_si256(lo, hi, 0x20);
    const __m256i second = _mm256_permute2x128_si256(lo, hi, 0x31);
    if ((reinterpret_cast<uintptr_t>(out) & 31) == 0) {
        _mm256_stream_si256(reinterpret_cast<__m256i *>(out), first);
        _mm256_stream_si256(reinterpret_cast<__m256i *>(out + 32), second);
    } else {
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out), first);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + 32), second);
    }
}

// Sixteen pixels of a row pair; chroma at lu (and lv) for these pixels.
template <bool kNv12>
__attribute__((target("avx2"))) inline void pair16_avx2(const uint8_t *y0, const uint8_t *y1, const uint8_t *lu,
                                                          const uint8_t *lv, uint8_t *o0, uint8_t *o1)
{
    __m256i u, v;
    if (kNv12) {
        // Widening to 256 bits keeps the pairs in order, so the shuffles inside each half work as
        // in split_uv.
        const __m256i uv = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(lu)));
        u = _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(uv, 0xA0), 0xA0);
        v = _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(uv, 0xF5), 0xF5);
    } else {
        const __m128i u8 = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(lu));
        const __m128i v8 = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(lv));
        u = _mm256_cvtepu8_epi16(_mm_unpacklo_epi8(u8, u8));
        v = _mm256_cvtepu8_epi16(_mm_unpacklo_epi8(v8, v8));
    }
    row16_avx2(_mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(y0))), u, v, o0);
    row16_avx2(_mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(y1))), u, v, o1);
}

// Whole row pairs of 16-pixel groups; answers the groups of 8 done.
template <bool kNv12>
__attribute__((target("avx2"))) int rows_avx2(int groups, const uint8_t *y0, const uint8_t *y1, const uint8_t *lu,
                                              const uint8_t *lv, uint8_t *o0, uint8_t *o1)
{
    int g = 0;
    for (; g + 2 <= groups; g += 2) {
        const int x = g * 8;
        // NV12 chroma advances one byte per pixel (a pair for every two), planar chroma half a
        // byte.
        pair16_avx2<kNv12>(y0 + x, y1 + x, kNv12 ? lu + x : lu + x / 2, kNv12 ? nullptr : lv + x / 2, o0 + x * 4,
                           o1 + x * 4);
    }
    // An even count; an odd last group is left to the caller's loops.
    return g;
}

// Relaxed reads suffice: no other data hangs on the flag, and both settings give the same pixels,
// so a change in the middle of a slice does not show.
std::atomic<int> g_avx2_allowed{1};

bool have_avx2()
{
    // The processor is asked once, while the switch is read on each call.
    static const bool yes = __builtin_cpu_supports("avx2") != 0;
    return yes && g_avx2_allowed.load(std::memory_order_relaxed) != 0;
}
#endif

template <bool kNv12>
int convert(int width, const uint8_t *const src[], const int src_stride[], int slice_y, int slice_h,
            uint8_t *const dst[], const int dst_stride[])
{
    // The slice's offset at full width (no 16-bit limit on row x stride).
    uint8_t *out = dst[0] + static_cast<ptrdiff_t>(slice_y) * dst_stride[0];
    // The source pointers are taken as the slice's own first rows, whereas dst points at the whole
    // picture, so slice_y moves the output alone.
    const uint8_t *ly = src[0];
    const uint8_t *lu = src[1];
    const uint8_t *lv = kNv12 ? nullptr : src[2];
    const int groups = width >> 3;
    for (int k = 0; k < (slice_h >> 1); ++k) {
        const uint8_t *y0 = ly;
        const uint8_t *y1 = ly + src_stride[0];
        uint8_t *o0 = out;
        uint8_t *o1 = out + dst_stride[0];
        // g counts finished groups of 8 and is handed from loop to loop. A width of 1288 makes 161
        // groups: the 16-pixel loops do 160 and the last loop does one.
        int g = 0;
#if defined(ELM_HAVE_AVX2_PATH)
        if (have_avx2())
            g = rows_avx2<kNv12>(groups, y0, y1, lu, lv, o0, o1);
#endif
#if defined(__SSE2__)
        for (; g + 2 <= groups; g += 2) {
            const int x = g * 8;
            group16<kNv12>(y0 + x, y1 + x, kNv12 ? lu + x : lu + x / 2, kNv12 ? nullptr : lv + x / 2, o0 + x * 4,
                           o1 + x * 4);
        }
#endif
        for (; g < groups; ++g) {
            const int x = g * 8;
#if defined(__SSE2__)
            __m128i u, v;
            if (kNv12) {
                split_uv(load8(lu + x), u, v);
            } else {
                u = load4x2(lu + x / 2);
                v = load4x2(lv + x / 2);
            }
            const chroma_terms c = terms_of(u, v);
            group8(load8(y0 + x), c, o0 + x * 4);
            group8(load8(y1 + x), c, o1 + x * 4);
#else
            for (int i = 0; i < 8; ++i) {
                // Pixels 10 and 11 share chroma sample 5, which is bytes 10 and 11 of an NV12 row.
                const int c = (x + i) / 2;
                const int u = kNv12 ? lu[2 * c] : lu[c];
                const int v = kNv12 ? lu[2 * c + 1] : lv[c];
                pixel(y0[x + i], u, v, o0 + (x + i) * 4);
                pixel(y1[x + i], u, v, o1 + (x + i) * 4);
            }
#endif
        }
        ly += 2 * static_cast<ptrdiff_t>(src_stride[0]);
        // Chroma moves one stride per row pair; the 4:2:2 wrapper relies on this.
        lu += src_stride[1];
        if (!kNv12)
            lv += src_stride[2];
        out += 2 * static_cast<ptrdiff_t>(dst_stride[0]);
    }
#if defined(__SSE2__)
    _mm_sfence();  // the streamed stores are seen before the caller reads
#endif
    return slice_h;
}

}  // namespace

void elm_rgba_converter_allow_avx2(int allowed)
{
#if defined(ELM_HAVE_AVX2_PATH)
    g_avx2_allowed.store(allowed);
#else
    (void)allowed;
#endif
}

// Runs the scalar arithmetic on one pixel, in every build: (16, 128, 128) gives 0, 0, 0, 255.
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
        // 4:2:2 has a chroma row for every luma row. With doubled strides convert steps over each
        // second one and treats the picture as 4:2:0; a stride of 960 counts as 1920 during the
        // call. The array belongs to the caller, so it is put back afterwards.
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

// Answers null for whatever these routines do not cover: they do not scale, they want an even
// height because rows go in pairs, and they step aside when SWS_ACCURATE_RND is asked for.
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
