// BITMAP: a bit array in pooled memory.
//
// Bit i is the bit under mask 0x80 >> (i % 8) of byte i / 8: bit 0 is the
// most significant bit of byte 0. This is also the wire order of the loss
// maps that are sent and loaded as raw bytes.
#pragma once

#include <cstdint>

struct BITMAP {
    uint8_t *bytes;       // from mw_malloc, or null
    uint32_t bit_count;
    uint32_t alloc_size;  // bytes allocated
};

int32_t bitmap_init(BITMAP *bm);
int32_t bitmap_uninit(BITMAP *bm);
// Sets the bit count, reallocating only to grow, and clears every bit. On an
// allocation failure the bitmap is left with no bytes and no bits.
int32_t bitmap_resize(BITMAP *bm, uint32_t bits);
// -1 when there are no bytes or the index is not below the bit count.
int32_t bitmap_set(BITMAP *bm, uint32_t index, int32_t value);
// 1 when the index is below the bit count and the bit is set, else 0.
int32_t bitmap_at(const BITMAP *bm, uint32_t index);
uint32_t bitmap_bit_count(const BITMAP *bm);
// Loads `bits` bits from `len` raw bytes; -1 unless len is exactly the
// number of bytes those bits need.
int32_t bitmap_from_bits(BITMAP *bm, const uint8_t *bytes, uint32_t len, uint32_t bits);
