// Pooled memory: the general pool behind mw_malloc / mw_free and the
// fixed-size slabs. All allocation of the runtime and of the layers above it
// goes through these functions.
//
// The general pool is one anonymous mapping split into size classes:
//   - a header page: the MPOOL record and the class-head table (one 32-bit
//     offset from the region base per class, 0 for an empty list);
//   - the small-class area: preallocated blocks of the classes below 4096
//     bytes in units of 8 + 4096 bytes, each unit starting with an 8-byte
//     word holding the class index of its blocks;
//   - the large-class area: preallocated blocks of 4096 bytes and more, each
//     preceded by its own 8-byte class-index word;
//   - the bump area: the rest of the region, from which blocks of any class
//     are cut on demand, each preceded by its 8-byte class-index word.
// A free block's first 4 bytes hold the offset (from the region base) of the
// next free block of its class, 0 at the end of the list. Every block of 8
// bytes or more is 8-byte aligned.
//
// One process-wide lock, g_global_mem_lock, guards every pool and every slab.
#pragma once

#include <cstdint>

// Block size of class i: 4 << i up to class 10 (4096), 4096 * (i - 9) above.
constexpr uint32_t MPOOL_PAGE_SIZE = 4096;
constexpr uint32_t MPOOL_SMALL_LIMIT = 4096;     // requests from here go to the system heap
constexpr uint32_t MPOOL_LAST_SMALL_CLASS = 10;  // the 4096-byte class
constexpr uint32_t MPOOL_CLASS_WORD = 8;         // class-index word before blocks / units
constexpr uint32_t MPOOL_UNIT_SIZE = MPOOL_CLASS_WORD + MPOOL_PAGE_SIZE;

// The default process pool: 1280 pages (5,242,880 bytes) and 522 classes.
constexpr uint32_t MPOOL_DEFAULT_PAGES = 1280;
constexpr uint32_t MPOOL_DEFAULT_CLASSES = 522;

// The pool header, kept at the start of the pool's own header page.
struct MPOOL {
    uint8_t *base;          // start of the mapping (this record)
    uint8_t *block_start;   // start of the block area (second page)
    uint8_t *large_start;   // start of the large-class area
    uint8_t *prealloc_end;  // end of the preallocated area, start of the bump area
    uint8_t *bump;          // next byte of the bump area to cut
    uint8_t *end;           // end of the region
    uint32_t *class_heads;  // per class: offset of the first free block, 0 when empty
    uint32_t class_count;
};

// A slab: a pool of equal blocks for one record type, allocated as one piece
// through the pool; its blocks follow this header.
struct SLAB {
    uint32_t block_size;
    void *free_head;  // first free block of the slab's own memory, null when empty
    uint8_t *end;     // end of the slab's own memory
};

// ---- Process-wide pool and the allocation interface ----

// Creates the process pool (the lock itself always exists). A second call
// while a pool exists keeps the existing pool and returns 0.
int32_t mpool_init(uint32_t page_count, uint32_t class_count, const uint32_t *table);
// mpool_init with 1280 pages, 522 classes and the default preallocation table.
int32_t default_mpool_init();
// Unmaps the process pool; mw_malloc then uses the system heap.
int32_t default_mpool_uninit();

// A block of at least size bytes: below 4096 bytes from the process pool,
// otherwise (or before the pool exists) from the system heap. Size 0 gives a
// null block and 0. 1025 when no memory can be had.
int32_t mw_malloc(uint32_t size, void **block);
// Returns a block to the pool it came from; a block outside the pool's region
// goes back to the system heap. Null is accepted.
int32_t mw_free(void *block);

int32_t mpool_create_slab(uint32_t block_size, uint32_t count, SLAB **slab);
int32_t mpool_get_slip(SLAB *slab, void **block);
int32_t mpool_free_slip(SLAB *slab, void *block);
int32_t mpool_destory_slab(SLAB *slab);

// Anonymous private read-write mappings: the system error when the mapping
// fails, 1025 when it yields a null address.
int32_t mw_get_mem_from_os(uint32_t length, void **region);
int32_t mw_free_mem_to_os(void *region, uint32_t length);

// The system heap: 1025 when it returns null.
int32_t mw_get_extent_mem_from_os(uint32_t size, void **block);
int32_t mw_free_extent_mem_to_os(void *block);

// ---- Pools and slabs as objects ----
// The process-wide functions above route to these; they work on any pool
// whatever the build's routing, so the allocator's logic can be exercised on
// pools of its own. A null pool means the system heap.

// Maps page_count pages and lays out table[i] preallocated blocks of class i
// (table may be null for none). 1028 for fewer than 2 pages; 1027 when a
// class's preallocation is not 0 and below 4096 bytes; 1025 when the header
// or the preallocation does not fit in the region.
int32_t create_custom_mpool(uint32_t page_count, uint32_t class_count, const uint32_t *table,
                            MPOOL **pool);
int32_t destroy_custom_mpool(MPOOL *pool);
int32_t mpool_alloc(MPOOL *pool, uint32_t size, void **block);
// 1624 for an address inside the pool's region that is not one of its blocks.
int32_t mpool_free(MPOOL *pool, void *block);
// The class a pool block belongs to; 1624 when the block is not a pool block.
int32_t mpool_block_class(const MPOOL *pool, const void *block, uint32_t *cls);
uint32_t mpool_class_size(uint32_t cls);

// Slabs whose memory and lent blocks come from the given pool (or the system
// heap for null).
int32_t mpool_create_slab_in(MPOOL *pool, uint32_t block_size, uint32_t count, SLAB **slab);
int32_t mpool_get_slip_in(MPOOL *pool, SLAB *slab, void **block);
int32_t mpool_free_slip_in(MPOOL *pool, SLAB *slab, void *block);
int32_t mpool_destory_slab_in(MPOOL *pool, SLAB *slab);
