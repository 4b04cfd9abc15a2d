// Temporary system-heap implementation; replaced by the pooled allocator.
#include "common/interface/os_mem.h"

#include <cstdlib>

#include "common/common/errcode.h"

struct SLAB {
    uint32_t block_size;
};

int32_t mw_malloc(uint32_t size, void **block)
{
    if (size == 0) {
        *block = nullptr;
        return SUCCESS;
    }
    *block = std::malloc(size);
    return *block ? SUCCESS : MW_ERR_OUT_OF_MEMORY;
}

int32_t mw_free(void *block)
{
    std::free(block);
    return SUCCESS;
}

int32_t mpool_create_slab(uint32_t block_size, uint32_t, SLAB **slab)
{
    *slab = new SLAB{block_size};
    return SUCCESS;
}

int32_t mpool_get_slip(SLAB *slab, void **block)
{
    return mw_malloc(slab->block_size, block);
}

int32_t mpool_free_slip(SLAB *, void *block)
{
    return mw_free(block);
}

int32_t mpool_destory_slab(SLAB *slab)
{
    delete slab;
    return SUCCESS;
}
