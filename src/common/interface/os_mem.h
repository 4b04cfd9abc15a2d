// Pooled memory: the general pool behind mw_malloc / mw_free and the
// fixed-size slabs. All allocation of the runtime and of the layers above it
// goes through these functions.
#pragma once

#include <cstdint>

struct SLAB;

int32_t mw_malloc(uint32_t size, void **block);
int32_t mw_free(void *block);

int32_t mpool_create_slab(uint32_t block_size, uint32_t count, SLAB **slab);
int32_t mpool_get_slip(SLAB *slab, void **block);
int32_t mpool_free_slip(SLAB *slab, void *block);
int32_t mpool_destory_slab(SLAB *slab);
