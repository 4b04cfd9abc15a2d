// VC-1 DSP routines for three slots of the VC-1 DSP context: the DC-only
// inverse transforms of 8x8 and 8x4 blocks added to the destination, and the
// 8x8 chroma motion compensation without rounding.
#pragma once

#include <cstdint>

// Only block[0] is read; a DC that comes out 0 leaves dest untouched.
void vc1_inv_trans_8x8_dc_neon(uint8_t *dest, int linesize, int16_t *block);
void vc1_inv_trans_8x4_dc_neon(uint8_t *dest, int linesize, int16_t *block);
// Reads 9 rows of 9 source pixels and writes 8 rows of 8, whatever h says;
// x and y are eighth-pixel offsets 0 to 7.
void put_no_rnd_vc1_chroma_mc8_neon(uint8_t *dst, const uint8_t *src, int stride, int h, int x, int y);
