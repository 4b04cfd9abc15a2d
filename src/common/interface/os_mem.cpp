// The general pool and the slabs. See os_mem.h for the region layout.
#include "common/interface/os_mem.h"

#include <sys/mman.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "common/common/errcode.h"

namespace {

// Guards every pool (the class lists and the bump pointer) and every slab.
std::mutex g_global_mem_lock;
// The process pool behind mw_malloc; guarded by g_global_mem_lock.
MPOOL *g_mpool = nullptr;

// Preallocated blocks of the default pool per class; all other classes start
// empty.
constexpr struct {
    uint32_t cls;
    uint32_t blocks;
} kDefaultPrealloc[] = {
    {0, 1024}, {1, 512}, {2, 1024}, {3, 2048}, {4, 64},  {5, 128}, {6, 128},
    {7, 128},  {8, 32},  {9, 32},   {10, 32},  {11, 8},  {13, 96},
};

// Lent slab blocks below this size come from the pool, larger ones from the
// system heap.
constexpr uint32_t kSlabLendFromPoolBelow = 128;

constexpr uint64_t align8(uint64_t v) { return (v + 7) & ~uint64_t{7}; }

uint32_t load_u32(const uint8_t *p)
{
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

void store_u32(uint8_t *p, uint32_t v) { std::memcpy(p, &v, sizeof v); }

uint64_t load_class_word(const uint8_t *p)
{
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

void store_class_word(uint8_t *p, uint64_t cls) { std::memcpy(p, &cls, sizeof cls); }

// The smallest class whose blocks hold size bytes (size 1 to 4095).
uint32_t class_of_size(uint32_t size) { return static_cast<uint32_t>(std::bit_width((size - 1) / 4)); }

// Room a block of the class takes in the bump area after its class word:
// 4-byte blocks are padded to 8 so that every following word stays aligned.
uint64_t bump_stride(uint32_t cls) { return align8(mpool_class_size(cls)); }

uint32_t offset_of(const MPOOL *pool, const uint8_t *p) { return static_cast<uint32_t>(p - pool->base); }

uint8_t *pop_free(MPOOL *pool, uint32_t cls)
{
    uint32_t off = pool->class_heads[cls];
    if (off == 0)
        return nullptr;
    uint8_t *b = pool->base + off;
    pool->class_heads[cls] = load_u32(b);
    return b;
}

void push_free(MPOOL *pool, uint32_t cls, uint8_t *b)
{
    store_u32(b, pool->class_heads[cls]);
    pool->class_heads[cls] = offset_of(pool, b);
}

bool in_region(const MPOOL *pool, const void *block)
{
    auto p = static_cast<const uint8_t *>(block);
    return pool != nullptr && p >= pool->base && p < pool->end;
}

// Finds the class of a block inside the region. Addresses that cannot be a
// block (the header page, the middle of a block, the unused bump area) are
// refused with 1624 rather than corrupting a list.
int32_t locate_block(const MPOOL *pool, const uint8_t *b, uint32_t *cls)
{
    if (b < pool->block_start || b >= pool->end)
        return MW_ERR_INVALID_ARGUMENT;

    if (b < pool->large_start) {
        // Small-class area: the class word starts the block's unit.
        uint64_t dist = static_cast<uint64_t>(b - pool->block_start);
        const uint8_t *unit = pool->block_start + dist / MPOOL_UNIT_SIZE * MPOOL_UNIT_SIZE;
        if (b < unit + MPOOL_CLASS_WORD)
            return MW_ERR_INVALID_ARGUMENT;
        uint64_t c = load_class_word(unit);
        if (c >= pool->class_count || mpool_class_size(static_cast<uint32_t>(c)) >= MPOOL_SMALL_LIMIT ||
            static_cast<uint64_t>(b - unit - MPOOL_CLASS_WORD) % mpool_class_size(static_cast<uint32_t>(c)) != 0)
            return MW_ERR_INVALID_ARGUMENT;
        *cls = static_cast<uint32_t>(c);
        return SUCCESS;
    }

    // Large-class and bump areas: the class word precedes the block.
    const uint8_t *area_start = b < pool->prealloc_end ? pool->large_start : pool->prealloc_end;
    const uint8_t *area_end = b < pool->prealloc_end ? pool->prealloc_end : pool->bump;
    if (b < area_start + MPOOL_CLASS_WORD || b >= area_end)
        return MW_ERR_INVALID_ARGUMENT;
    uint64_t c = load_class_word(b - MPOOL_CLASS_WORD);
    // The large-class area holds only classes of 4096 bytes and more.
    if (c >= pool->class_count || (b < pool->prealloc_end && c < MPOOL_LAST_SMALL_CLASS))
        return MW_ERR_INVALID_ARGUMENT;
    uint64_t room = b < pool->prealloc_end ? mpool_class_size(static_cast<uint32_t>(c))
                                           : bump_stride(static_cast<uint32_t>(c));
    if (static_cast<uint64_t>(area_end - b) < room)
        return MW_ERR_INVALID_ARGUMENT;
    *cls = static_cast<uint32_t>(c);
    return SUCCESS;
}

// Serves a request below 4096 bytes from the pool, or null when the pool
// cannot. Lock held.
uint8_t *alloc_in_pool(MPOOL *pool, uint32_t size)
{
    uint32_t cls = class_of_size(size);
    if (cls >= pool->class_count)
        return nullptr;
    uint32_t last_tried = std::min(MPOOL_LAST_SMALL_CLASS, pool->class_count - 1);

    // The wanted class, then the larger ones up to the 4096-byte class.
    for (uint32_t c = cls; c <= last_tried; ++c) {
        if (uint8_t *b = pop_free(pool, c))
            return b;
    }

    // A new block of the wanted class cut from the bump area.
    uint64_t need = MPOOL_CLASS_WORD + bump_stride(cls);
    if (static_cast<uint64_t>(pool->end - pool->bump) > need) {
        store_class_word(pool->bump, cls);
        uint8_t *b = pool->bump + MPOOL_CLASS_WORD;
        pool->bump += need;
        return b;
    }

    // Any free block of the classes above.
    for (uint32_t c = last_tried + 1; c < pool->class_count; ++c) {
        if (uint8_t *b = pop_free(pool, c))
            return b;
    }
    return nullptr;
}

// Returns a block of the region to its class (lock held).
int32_t free_in_pool(MPOOL *pool, uint8_t *b)
{
    uint32_t cls = 0;
    int32_t rc = locate_block(pool, b, &cls);
    if (rc != SUCCESS)
        return rc;
    if (b >= pool->prealloc_end && b + bump_stride(cls) == pool->bump) {
        // The most recent bump block: give its space back.
        pool->bump = b - MPOOL_CLASS_WORD;
        return SUCCESS;
    }
    push_free(pool, cls, b);
    return SUCCESS;
}

// mw_malloc's rule on a given pool (null: the system heap). Lock held.
int32_t alloc_core(MPOOL *pool, uint32_t size, void **block)
{
    if (block == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    *block = nullptr;
    if (size == 0)
        return SUCCESS;
    if (pool != nullptr && size < MPOOL_SMALL_LIMIT) {
        if (uint8_t *b = alloc_in_pool(pool, size)) {
            *block = b;
            return SUCCESS;
        }
    }
    return mw_get_extent_mem_from_os(size, block);
}

// mw_free's rule on a given pool. Lock held.
int32_t free_core(MPOOL *pool, void *block)
{
    if (block == nullptr)
        return SUCCESS;
    if (in_region(pool, block))
        return free_in_pool(pool, static_cast<uint8_t *>(block));
    return mw_free_extent_mem_to_os(block);
}

// The pool mw_malloc and the slabs draw on. The sanitizer build hands out
// system-heap blocks only, so that every allocation is seen. Lock held.
MPOOL *routing_pool()
{
#ifdef LUMO_POOL_SYSTEM_HEAP
    return nullptr;
#else
    return g_mpool;
#endif
}

uint8_t *slab_blocks(SLAB *slab) { return reinterpret_cast<uint8_t *>(slab) + align8(sizeof(SLAB)); }

// Slab free lists link blocks by their 32-bit offset from the slab record
// (0 ends the list), so blocks of 4 bytes can be chained.
void slab_push(SLAB *slab, uint8_t *b)
{
    auto *base = reinterpret_cast<uint8_t *>(slab);
    auto *head = static_cast<uint8_t *>(slab->free_head);
    store_u32(b, head ? static_cast<uint32_t>(head - base) : 0);
    slab->free_head = b;
}

int32_t create_slab_core(MPOOL *pool, uint32_t block_size, uint32_t count, SLAB **slab)
{
    if (slab == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    *slab = nullptr;
    if (block_size == 0)
        return MW_ERR_INVALID_ARGUMENT;
    // A free block holds its 4-byte link.
    uint32_t stride = std::max<uint32_t>(block_size, 4);
    uint64_t total = align8(sizeof(SLAB)) + static_cast<uint64_t>(count) * stride;
    if (total > UINT32_MAX)
        return MW_ERR_INVALID_ARGUMENT;

    void *mem = nullptr;
    int32_t rc = alloc_core(pool, static_cast<uint32_t>(total), &mem);
    if (rc != SUCCESS)
        return rc;
    auto *s = new (mem) SLAB{stride, nullptr, static_cast<uint8_t *>(mem) + total};
    // Chain the blocks so that the first block is taken first.
    uint8_t *first = slab_blocks(s);
    for (uint32_t i = count; i > 0; --i)
        slab_push(s, first + static_cast<uint64_t>(i - 1) * stride);
    *slab = s;
    return SUCCESS;
}

int32_t get_slip_core(MPOOL *pool, SLAB *slab, void **block)
{
    if (slab == nullptr || block == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    if (auto *b = static_cast<uint8_t *>(slab->free_head)) {
        uint32_t next = load_u32(b);
        slab->free_head = next ? reinterpret_cast<uint8_t *>(slab) + next : nullptr;
        *block = b;
        return SUCCESS;
    }
    // Empty: lend a block of the slab's size.
    if (slab->block_size < kSlabLendFromPoolBelow)
        return alloc_core(pool, slab->block_size, block);
    *block = nullptr;
    return mw_get_extent_mem_from_os(slab->block_size, block);
}

int32_t free_slip_core(MPOOL *pool, SLAB *slab, void *block)
{
    if (slab == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    if (block == nullptr)
        return SUCCESS;
    auto *b = static_cast<uint8_t *>(block);
    uint8_t *first = slab_blocks(slab);
    if (b >= first && b < slab->end) {
        if (static_cast<uint64_t>(b - first) % slab->block_size != 0)
            return MW_ERR_INVALID_ARGUMENT;
        slab_push(slab, b);
        return SUCCESS;
    }
    // A lent block goes back where mw_free would send it.
    return free_core(pool, block);
}

}  // namespace

uint32_t mpool_class_size(uint32_t cls)
{
    if (cls <= MPOOL_LAST_SMALL_CLASS)
        return 4u << cls;
    uint64_t size = uint64_t{MPOOL_PAGE_SIZE} * (cls - 9);
    return size > UINT32_MAX ? 0 : static_cast<uint32_t>(size);
}

// ---- System memory ----

int32_t mw_get_mem_from_os(uint32_t length, void **region)
{
    if (region == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    *region = nullptr;
    void *p = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
        return errno;
    if (p == nullptr)
        return MW_ERR_OUT_OF_MEMORY;
    *region = p;
    return SUCCESS;
}

int32_t mw_free_mem_to_os(void *region, uint32_t length)
{
    if (region == nullptr)
        return SUCCESS;
    return munmap(region, length) == 0 ? SUCCESS : errno;
}

int32_t mw_get_extent_mem_from_os(uint32_t size, void **block)
{
    if (block == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    *block = std::malloc(size);
    return *block ? SUCCESS : MW_ERR_OUT_OF_MEMORY;
}

int32_t mw_free_extent_mem_to_os(void *block)
{
    std::free(block);
    return SUCCESS;
}

// ---- Pool objects ----

int32_t create_custom_mpool(uint32_t page_count, uint32_t class_count, const uint32_t *table,
                            MPOOL **pool)
{
    if (pool == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    *pool = nullptr;
    if (page_count < 2)
        return MW_ERR_POOL_TOO_FEW_PAGES;
    uint64_t length = uint64_t{page_count} * MPOOL_PAGE_SIZE;
    // Offsets inside the region are 32-bit.
    if (length > UINT32_MAX)
        return MW_ERR_OUT_OF_MEMORY;
    // The header and the class-head table share the first page.
    uint64_t heads_at = align8(sizeof(MPOOL));
    if (heads_at + uint64_t{class_count} * sizeof(uint32_t) > MPOOL_PAGE_SIZE)
        return MW_ERR_OUT_OF_MEMORY;

    void *region = nullptr;
    int32_t rc = mw_get_mem_from_os(static_cast<uint32_t>(length), &region);
    if (rc != SUCCESS)
        return rc;

    auto *base = static_cast<uint8_t *>(region);
    auto *p = new (base) MPOOL{};
    p->base = base;
    p->block_start = base + MPOOL_PAGE_SIZE;
    p->end = base + length;
    p->class_heads = reinterpret_cast<uint32_t *>(base + heads_at);  // zero-filled by the mapping
    p->class_count = class_count;

    uint8_t *cursor = p->block_start;
    for (uint32_t c = 0; c < class_count; ++c) {
        uint64_t n = table ? table[c] : 0;
        uint64_t s = mpool_class_size(c);
        uint64_t total = n * s;
        if (total == 0)
            continue;
        if (total < MPOOL_PAGE_SIZE) {
            mw_free_mem_to_os(region, static_cast<uint32_t>(length));
            return MW_ERR_POOL_CLASS_TOO_SMALL;
        }
        bool small = s < MPOOL_SMALL_LIMIT;
        uint64_t need = small ? (total + MPOOL_PAGE_SIZE - 1) / MPOOL_PAGE_SIZE * MPOOL_UNIT_SIZE
                              : n * (MPOOL_CLASS_WORD + s);
        if (need > static_cast<uint64_t>(p->end - cursor)) {
            mw_free_mem_to_os(region, static_cast<uint32_t>(length));
            return MW_ERR_OUT_OF_MEMORY;
        }
        if (!small && p->large_start == nullptr)
            p->large_start = cursor;

        // Lay the blocks out and chain them in address order.
        uint8_t *prev = nullptr;
        auto link = [&](uint8_t *b) {
            if (prev)
                store_u32(prev, offset_of(p, b));
            else
                p->class_heads[c] = offset_of(p, b);
            prev = b;
        };
        if (small) {
            uint64_t per_unit = MPOOL_PAGE_SIZE / s;
            for (uint64_t laid = 0; laid < n; cursor += MPOOL_UNIT_SIZE) {
                store_class_word(cursor, c);
                for (uint64_t k = 0; k < per_unit && laid < n; ++k, ++laid)
                    link(cursor + MPOOL_CLASS_WORD + k * s);
            }
        } else {
            for (uint64_t k = 0; k < n; ++k, cursor += MPOOL_CLASS_WORD + s) {
                store_class_word(cursor, c);
                link(cursor + MPOOL_CLASS_WORD);
            }
        }
        store_u32(prev, 0);
    }
    if (p->large_start == nullptr)
        p->large_start = cursor;
    p->prealloc_end = cursor;
    p->bump = cursor;
    *pool = p;
    return SUCCESS;
}

int32_t destroy_custom_mpool(MPOOL *pool)
{
    if (pool == nullptr)
        return SUCCESS;
    return mw_free_mem_to_os(pool->base, static_cast<uint32_t>(pool->end - pool->base));
}

int32_t mpool_alloc(MPOOL *pool, uint32_t size, void **block)
{
    std::lock_guard lock(g_global_mem_lock);
    return alloc_core(pool, size, block);
}

int32_t mpool_free(MPOOL *pool, void *block)
{
    std::lock_guard lock(g_global_mem_lock);
    return free_core(pool, block);
}

int32_t mpool_block_class(const MPOOL *pool, const void *block, uint32_t *cls)
{
    if (cls == nullptr || !in_region(pool, block))
        return MW_ERR_INVALID_ARGUMENT;
    std::lock_guard lock(g_global_mem_lock);
    return locate_block(pool, static_cast<const uint8_t *>(block), cls);
}

int32_t mpool_create_slab_in(MPOOL *pool, uint32_t block_size, uint32_t count, SLAB **slab)
{
    std::lock_guard lock(g_global_mem_lock);
    return create_slab_core(pool, block_size, count, slab);
}

int32_t mpool_get_slip_in(MPOOL *pool, SLAB *slab, void **block)
{
    std::lock_guard lock(g_global_mem_lock);
    return get_slip_core(pool, slab, block);
}

int32_t mpool_free_slip_in(MPOOL *pool, SLAB *slab, void *block)
{
    std::lock_guard lock(g_global_mem_lock);
    return free_slip_core(pool, slab, block);
}

int32_t mpool_destory_slab_in(MPOOL *pool, SLAB *slab)
{
    std::lock_guard lock(g_global_mem_lock);
    return free_core(pool, slab);
}

// ---- The process pool ----

int32_t mpool_init(uint32_t page_count, uint32_t class_count, const uint32_t *table)
{
    std::lock_guard lock(g_global_mem_lock);
    if (g_mpool != nullptr)
        return SUCCESS;
    return create_custom_mpool(page_count, class_count, table, &g_mpool);
}

int32_t default_mpool_init()
{
    uint32_t table[MPOOL_DEFAULT_CLASSES] = {};
    for (const auto &e : kDefaultPrealloc)
        table[e.cls] = e.blocks;
    return mpool_init(MPOOL_DEFAULT_PAGES, MPOOL_DEFAULT_CLASSES, table);
}

int32_t default_mpool_uninit()
{
    std::lock_guard lock(g_global_mem_lock);
    int32_t rc = destroy_custom_mpool(g_mpool);
    g_mpool = nullptr;
    return rc;
}

int32_t mw_malloc(uint32_t size, void **block)
{
    std::lock_guard lock(g_global_mem_lock);
    return alloc_core(routing_pool(), size, block);
}

int32_t mw_free(void *block)
{
    std::lock_guard lock(g_global_mem_lock);
    return free_core(routing_pool(), block);
}

int32_t mpool_create_slab(uint32_t block_size, uint32_t count, SLAB **slab)
{
    std::lock_guard lock(g_global_mem_lock);
#ifdef LUMO_POOL_SYSTEM_HEAP
    // Every block is lent from the system heap, one allocation each.
    count = 0;
#endif
    return create_slab_core(routing_pool(), block_size, count, slab);
}

int32_t mpool_get_slip(SLAB *slab, void **block)
{
    std::lock_guard lock(g_global_mem_lock);
    return get_slip_core(routing_pool(), slab, block);
}

int32_t mpool_free_slip(SLAB *slab, void *block)
{
    std::lock_guard lock(g_global_mem_lock);
    return free_slip_core(routing_pool(), slab, block);
}

int32_t mpool_destory_slab(SLAB *slab)
{
    std::lock_guard lock(g_global_mem_lock);
    return free_core(routing_pool(), slab);
}
