/*
 * Keeps a bit array in one block from mw_malloc, with the number of valid bits tracked apart from
 * the bytes allocated. bitmap_init must come first, because the other calls trust the fields and
 * may free the pointer. Sizing and loading replace the block only when it is too small, so a
 * smaller bitmap keeps its larger block until it is uninitialised.
 */
#include "common/common/bitmap.h"

#include <cstring>

#include "common/common/errcode.h"
#include "common/common/pass_on.h"
#include "common/interface/os_mem.h"

namespace {

constexpr int32_t kBitmapError = -1;

// ceil(bits / 8) without overflowing near 2^32.
uint32_t bytes_for(uint32_t bits)
{
    // 12 bits give 1 + 1 = 2 bytes. For 0xFFFFFFFF bits, adding 7 first would wrap to 6.
    return bits / 8 + (bits % 8 != 0 ? 1 : 0);
}

void release(BITMAP *bm)
{
    if (bm->bytes)
        mw_free(bm->bytes);
    bm->bytes = nullptr;
    bm->bit_count = 0;
    bm->alloc_size = 0;
}

// Replaces the bytes with a fresh block of `len` bytes. On failure the
// bitmap has no bytes and no bits, so no later call can reach freed memory.
int32_t reallocate(BITMAP *bm, uint32_t len)
{
    // The old contents are not carried over; both callers overwrite the whole new block.
    release(bm);
    void *block = nullptr;
    int32_t rc = mw_malloc(len, &block);
    if (rc != SUCCESS)
        return mw_pass_on(rc);
    if (!block)
        return MW_ERR_OUT_OF_MEMORY;
    bm->bytes = static_cast<uint8_t *>(block);
    bm->alloc_size = len;
    return SUCCESS;
}

} // namespace

int32_t bitmap_init(BITMAP *bm)
{
    if (!bm)
        return MW_ERR_INVALID_ARGUMENT;
    bm->bytes = nullptr;
    bm->bit_count = 0;
    bm->alloc_size = 0;
    return SUCCESS;
}

int32_t bitmap_uninit(BITMAP *bm)
{
    if (!bm)
        return MW_ERR_INVALID_ARGUMENT;
    release(bm);
    return SUCCESS;
}

int32_t bitmap_resize(BITMAP *bm, uint32_t bits)
{
    if (!bm)
        return MW_ERR_INVALID_ARGUMENT;
    const uint32_t need = bytes_for(bits);
    // With 0 bits and no block yet, nothing is allocated and bytes stays null, hence the test
    // before the memset.
    if (bm->alloc_size < need) {
        int32_t rc = reallocate(bm, need);
        if (rc != SUCCESS)
            return rc;
    }
    bm->bit_count = bits;
    if (bm->bytes)
        std::memset(bm->bytes, 0, bm->alloc_size);
    return SUCCESS;
}

int32_t bitmap_set(BITMAP *bm, uint32_t index, int32_t value)
{
    if (!bm || !bm->bytes || index >= bm->bit_count)
        return kBitmapError;
    // Index 10 is byte 1 with mask 0x80 >> 2 = 0x20.
    const uint8_t mask = static_cast<uint8_t>(0x80u >> (index % 8));
    if (value)
        bm->bytes[index / 8] |= mask;
    else
        bm->bytes[index / 8] &= static_cast<uint8_t>(~mask);
    return SUCCESS;
}

int32_t bitmap_at(const BITMAP *bm, uint32_t index)
{
    if (!bm || !bm->bytes || index >= bm->bit_count)
        return 0;
    return (bm->bytes[index / 8] & (0x80u >> (index % 8))) ? 1 : 0;
}

uint32_t bitmap_bit_count(const BITMAP *bm)
{
    return bm ? bm->bit_count : 0;
}

int32_t bitmap_from_bits(BITMAP *bm, const uint8_t *bytes, uint32_t len, uint32_t bits)
{
    // 12 bits are accepted only with len 2.
    if (!bm || len != bytes_for(bits) || (len > 0 && !bytes))
        return kBitmapError;
    if (bm->alloc_size < len) {
        int32_t rc = reallocate(bm, len);
        if (rc != SUCCESS)
            return rc;
    }
    if (len > 0)
        std::memcpy(bm->bytes, bytes, len);
    // Spare bits in the last byte, and old bytes beyond len, are not cleared. bitmap_at and
    // bitmap_set can't reach them, as both compare the index with bit_count.
    bm->bit_count = bits;
    return SUCCESS;
}
