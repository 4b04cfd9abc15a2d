/*
 * Adds DC-only inverse transforms to a picture and interpolates chroma blocks, with SSE2 where it
 * is compiled in and plain loops otherwise. The two transforms scale block[0] in two steps and
 * pass one number to add_dc, which applies it to 8 or 4 rows; the chroma routine stands alone.
 * Nothing is kept between calls.
 */
#include "player/engine/elm_decoder/vc1dsp_neon.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Adds dc to every pixel of `rows` rows of 8, clamped to 0..255: a
// saturating add of min(dc, 255) or subtract of min(-dc, 255).
void add_dc(uint8_t *dest, int linesize, int rows, int dc)
{
    if (dc == 0)
        return;
    // The limit keeps amount inside one byte: 300 would otherwise turn into 44, while 255 already
    // saturates every pixel.
    const int amount = std::min(dc > 0 ? dc : -dc, 255);
#if defined(__SSE2__)
    const __m128i d = _mm_set1_epi8(char(amount));
    for (int r = 0; r < rows; ++r) {
        uint8_t *p = dest + static_cast<ptrdiff_t>(r) * linesize;
        const __m128i row = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p));
        _mm_storel_epi64(reinterpret_cast<__m128i *>(p), dc > 0 ? _mm_adds_epu8(row, d) : _mm_subs_epu8(row, d));
    }
#else
    for (int r = 0; r < rows; ++r) {
        uint8_t *p = dest + static_cast<ptrdiff_t>(r) * linesize;
        for (int i = 0; i < 8; ++i)
            p[i] = uint8_t(dc > 0 ? std::min(p[i] + amount, 255) : std::max(p[i] - amount, 0));
    }
#endif
}

}  // namespace

void vc1_inv_trans_8x8_dc_neon(uint8_t *dest, int linesize, int16_t *block)
{
    int dc = block[0];
    // For block[0] = 64 this step gives 193 >> 1 = 96 and the next 304 >> 5 = 9.
    dc = int16_t((3 * dc + 1) >> 1);
    dc = (3 * dc + 16) >> 5;
    add_dc(dest, linesize, 8, dc);
}

void vc1_inv_trans_8x4_dc_neon(uint8_t *dest, int linesize, int16_t *block)
{
    int dc = block[0];
    dc = int16_t((3 * dc + 1) >> 1);
    // Only this second step differs from the 8x8 case: 96 gives 1696 >> 7 = 13.
    dc = (17 * dc + 64) >> 7;
    add_dc(dest, linesize, 4, dc);
}

void put_no_rnd_vc1_chroma_mc8_neon(uint8_t *dst, const uint8_t *src, int stride, int /*h*/, int x, int y)
{
    // The four weights sum to 64, so the final shift by 6 keeps a flat area unchanged and a lane
    // never exceeds 64 x 255 + 28 = 16348. The bias of 28 rounds lower than 32 would: x = 4, y = 0
    // with pixels 10 and 11 gives (672 + 28) >> 6 = 10, not 11.
    const int a = (8 - x) * (8 - y), b = x * (8 - y), c = (8 - x) * y, d = x * y;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    const __m128i wa = _mm_set1_epi16(short(a)), wb = _mm_set1_epi16(short(b)), wc = _mm_set1_epi16(short(c)),
                  wd = _mm_set1_epi16(short(d)), bias = _mm_set1_epi16(28);
    // Source rows as 16-bit lanes: the 8 pixels and the 8 one to the right.
    // The 8 pixels of a row and the 8 one to the right (9 bytes read).
    auto load = [&](const uint8_t *p, __m128i &left, __m128i &right) {
        left = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(p)), zero);
        right = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(p + 1)), zero);
    };
    __m128i l0, r0;
    load(src, l0, r0);
    for (int i = 0; i < 8; ++i) {
        __m128i l1, r1;
        load(src + static_cast<ptrdiff_t>(i + 1) * stride, l1, r1);
        __m128i sum = _mm_add_epi16(_mm_mullo_epi16(l0, wa), _mm_mullo_epi16(r0, wb));
        sum = _mm_add_epi16(sum, _mm_mullo_epi16(l1, wc));
        sum = _mm_add_epi16(sum, _mm_mullo_epi16(r1, wd));
        sum = _mm_srli_epi16(_mm_add_epi16(sum, bias), 6);
        _mm_storel_epi64(reinterpret_cast<__m128i *>(dst + static_cast<ptrdiff_t>(i) * stride),
                         _mm_packus_epi16(sum, sum));
        // The lower row becomes the next upper row, so each source row is loaded once.
        l0 = l1;
        r0 = r1;
    }
#else
    for (int i = 0; i < 8; ++i) {
        const uint8_t *s0 = src + static_cast<ptrdiff_t>(i) * stride;
        const uint8_t *s1 = s0 + stride;
        for (int j = 0; j < 8; ++j)
            dst[static_cast<ptrdiff_t>(i) * stride + j] =
                uint8_t((a * s0[j] + b * s0[j + 1] + c * s1[j] + d * s1[j + 1] + 28) >> 6);
    }
#endif
}
