// The data buffer pool and the buffer nodes and lists.
//
// The pool recycles buffers of min_block..max_block data units through one
// free list per size class, linked through each free buffer's first word.
// Its memory comes from the runtime's memory pool (mw_malloc). Freed buffers
// are kept while the pool holds less than the keep limit in all; no new
// buffer is allocated once it holds the allocation limit or more.
#include "download_engine/data_manager/data_buffer.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

#include "common/common/errcode.h"
#include "common/common/settings.h"
#include "common/interface/os_mem.h"
#include "download_engine/data_manager/data_receiver.h"

DATA_BUFFER_POOL g_data_buffer_pool;
SLAB *g_range_data_buffer_node_slab = nullptr;

namespace {

// "data_receiver.max_flush_unit_num", read when the node slab is created.
uint32_t g_max_flush_unit_num = DATA_RECEIVER_DEFAULT_MAX_FLUSH_UNIT_NUM;

uint64_t data_buffer_range_end(const RANGE &r)
{
    return static_cast<uint64_t>(r.index) + r.num;
}

bool ranges_overlap(const RANGE &a, const RANGE &b)
{
    return a.num != 0 && b.num != 0 && a.index < data_buffer_range_end(b) && b.index < data_buffer_range_end(a);
}

RANGE_DATA_BUFFER *data_buffer_node_of(const LIST_NODE *n)
{
    return static_cast<RANGE_DATA_BUFFER *>(n->data);
}

bool pool_exists(const DATA_BUFFER_POOL &pool)
{
    return !pool.free_lists.empty() && pool.unit_size != 0;
}

// The size class (in units) of a length, 0 when it lies outside the classes.
uint32_t class_units(const DATA_BUFFER_POOL &pool, uint32_t length)
{
    uint64_t units = (static_cast<uint64_t>(length) + pool.unit_size - 1) / pool.unit_size;
    if (units == 0 || units < pool.min_block || units > pool.max_block)
        return 0;
    return static_cast<uint32_t>(units);
}

char *next_free(char *buffer)
{
    char *next = nullptr;
    std::memcpy(&next, buffer, sizeof(next));
    return next;
}

void set_next_free(char *buffer, char *next)
{
    std::memcpy(buffer, &next, sizeof(next));
}

// Gives every kept buffer back to the memory pool.
void release_kept_buffers(DATA_BUFFER_POOL &pool)
{
    for (size_t i = 0; i < pool.free_lists.size(); ++i) {
        uint32_t bytes = (pool.min_block + static_cast<uint32_t>(i)) * pool.unit_size;
        char *buffer = pool.free_lists[i];
        while (buffer != nullptr) {
            char *next = next_free(buffer);
            mw_free(buffer);
            pool.allocated_bytes -= std::min(pool.allocated_bytes, bytes);
            buffer = next;
        }
        pool.free_lists[i] = nullptr;
    }
}

int32_t data_buffer_read_setting(const char *name, int32_t fallback, int32_t *value)
{
    *value = fallback;
    int32_t ret = settings_get_int_item(name, value);
    // Without a settings store the module still runs on its defaults.
    if (ret != SUCCESS)
        *value = fallback;
    return SUCCESS;
}

// Links a node holding element before `before` (the sentinel appends) by
// moving the LIST_NODE `node` out of `from`, so that no allocation can fail.
void move_node(LIST *from, LIST_NODE *node, LIST *to, LIST_NODE *before)
{
    node->prev->next = node->next;
    node->next->prev = node->prev;
    --from->count;
    node->prev = before->prev;
    node->next = before;
    before->prev->next = node;
    before->prev = node;
    ++to->count;
}

}  // namespace

// ---- Pool ----

int32_t dm_data_buffer_init()
{
    int32_t min_block = 0;
    int32_t max_block = 0;
    int32_t keep_limit = 0;
    int32_t alloc_limit = 0;
    data_buffer_read_setting("data_buffer.min_block", DATA_BUFFER_DEFAULT_MIN_BLOCK, &min_block);
    data_buffer_read_setting("data_buffer.max_block", DATA_BUFFER_DEFAULT_MAX_BLOCK, &max_block);
    data_buffer_read_setting("data_buffer.max_cache_buffer_size", DATA_BUFFER_DEFAULT_MAX_CACHE_SIZE, &keep_limit);
    data_buffer_read_setting("data_buffer.max_alloc_buffer_size", DATA_BUFFER_DEFAULT_MAX_ALLOC_SIZE, &alloc_limit);
    uint32_t unit_size = get_data_unit_size();

    // Class sizes must fit the 32-bit lengths that carry them.
    if (min_block < 0 || max_block <= 0 || keep_limit < 0 || alloc_limit < 0 || min_block > max_block ||
        unit_size == 0 ||
        static_cast<uint64_t>(max_block) * unit_size > std::numeric_limits<uint32_t>::max()) {
        return DM_ERR_BUFFER_SETTING_INVALID;
    }

    DATA_BUFFER_POOL &pool = g_data_buffer_pool;
    if (pool_exists(pool))
        release_kept_buffers(pool);
    // Class 0 would be a buffer of no bytes: the smallest class is one unit.
    pool.min_block = std::max<uint32_t>(static_cast<uint32_t>(min_block), 1);
    pool.max_block = static_cast<uint32_t>(max_block);
    pool.keep_limit = static_cast<uint32_t>(keep_limit);
    pool.alloc_limit = static_cast<uint32_t>(alloc_limit);
    pool.unit_size = unit_size;
    pool.free_lists.assign(pool.max_block - pool.min_block + 1, nullptr);
    return SUCCESS;
}

int32_t dm_data_buffer_unint()
{
    DATA_BUFFER_POOL &pool = g_data_buffer_pool;
    if (pool_exists(pool))
        release_kept_buffers(pool);
    pool.free_lists.clear();
    pool.free_lists.shrink_to_fit();
    pool.unit_size = 0;
    return SUCCESS;
}

int32_t dm_get_buffer_from_data_buffer(uint32_t *length, char **buffer)
{
    if (length == nullptr || buffer == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    DATA_BUFFER_POOL &pool = g_data_buffer_pool;
    // Without a pool there is no size class to serve.
    if (!pool_exists(pool))
        return DM_ERR_BUFFER_SIZE_OUT_OF_RANGE;
    uint32_t units = class_units(pool, *length);
    if (units == 0)
        return DM_ERR_BUFFER_SIZE_OUT_OF_RANGE;

    uint32_t bytes = units * pool.unit_size;
    char *&head = pool.free_lists[units - pool.min_block];
    if (head != nullptr) {
        *buffer = head;
        head = next_free(head);
    } else {
        if (pool.allocated_bytes >= pool.alloc_limit)
            return DM_ERR_BUFFER_POOL_FULL;
        void *block = nullptr;
        int32_t ret = mw_malloc(bytes, &block);
        if (ret != SUCCESS)
            return ret;
        if (block == nullptr)
            return MW_ERR_OUT_OF_MEMORY;
        *buffer = static_cast<char *>(block);
        pool.allocated_bytes += bytes;
    }
    *length = bytes;
    return SUCCESS;
}

uint32_t dm_get_max_data_buffer_length()
{
    const DATA_BUFFER_POOL &pool = g_data_buffer_pool;
    if (!pool_exists(pool))
        return 0;
    const uint64_t bytes = static_cast<uint64_t>(pool.max_block) * pool.unit_size;
    return static_cast<uint32_t>(std::min<uint64_t>(bytes, UINT32_MAX / pool.unit_size * pool.unit_size));
}

int32_t dm_free_buffer_to_data_buffer(uint32_t length, char **buffer)
{
    if (buffer == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    if (*buffer == nullptr)
        return SUCCESS;
    DATA_BUFFER_POOL &pool = g_data_buffer_pool;
    if (!pool_exists(pool)) {
        // The pool is gone (engine stopping): the buffer goes straight back
        // to the memory pool rather than being lost.
        mw_free(*buffer);
        *buffer = nullptr;
        return SUCCESS;
    }
    uint32_t units = class_units(pool, length);
    if (units == 0)
        return DM_ERR_BUFFER_SIZE_OUT_OF_RANGE;

    if (pool.allocated_bytes < pool.keep_limit) {
        char *&head = pool.free_lists[units - pool.min_block];
        set_next_free(*buffer, head);
        head = *buffer;
    } else {
        mw_free(*buffer);
        uint32_t bytes = units * pool.unit_size;
        pool.allocated_bytes -= std::min(pool.allocated_bytes, bytes);
    }
    *buffer = nullptr;
    return SUCCESS;
}

// ---- Nodes ----

int32_t init_range_data_buffer_slab()
{
    if (g_range_data_buffer_node_slab != nullptr)
        return SUCCESS;
    int32_t per_block = 0;
    data_buffer_read_setting("data_receiver.min_alloc_range_data_buffer_num", DATA_RECEIVER_DEFAULT_MIN_ALLOC_NODE_NUM,
                 &per_block);
    if (per_block <= 0)
        per_block = DATA_RECEIVER_DEFAULT_MIN_ALLOC_NODE_NUM;
    int32_t flush_units = 0;
    data_buffer_read_setting("data_receiver.max_flush_unit_num", DATA_RECEIVER_DEFAULT_MAX_FLUSH_UNIT_NUM, &flush_units);
    g_max_flush_unit_num = flush_units >= 0 ? static_cast<uint32_t>(flush_units)
                                            : static_cast<uint32_t>(DATA_RECEIVER_DEFAULT_MAX_FLUSH_UNIT_NUM);
    return mpool_create_slab(sizeof(RANGE_DATA_BUFFER), static_cast<uint32_t>(per_block),
                             &g_range_data_buffer_node_slab);
}

int32_t destroy_range_data_buffer_slab()
{
    if (g_range_data_buffer_node_slab == nullptr)
        return SUCCESS;
    int32_t ret = mpool_destory_slab(g_range_data_buffer_node_slab);
    g_range_data_buffer_node_slab = nullptr;
    return ret;
}

int32_t alloc_range_data_buffer_node(RANGE_DATA_BUFFER **node)
{
    if (node == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    *node = nullptr;
    void *block = nullptr;
    int32_t ret = g_range_data_buffer_node_slab != nullptr
                      ? mpool_get_slip(g_range_data_buffer_node_slab, &block)
                      : mw_malloc(sizeof(RANGE_DATA_BUFFER), &block);
    if (ret != SUCCESS)
        return ret;
    if (block == nullptr)
        return MW_ERR_OUT_OF_MEMORY;
    *node = new (block) RANGE_DATA_BUFFER{};
    return SUCCESS;
}

int32_t free_range_data_buffer_node(RANGE_DATA_BUFFER *node)
{
    if (node == nullptr)
        return SUCCESS;
    if (g_range_data_buffer_node_slab != nullptr)
        return mpool_free_slip(g_range_data_buffer_node_slab, node);
    return mw_free(node);
}

uint32_t get_max_flush_unit_num()
{
    return g_max_flush_unit_num;
}

// ---- Buffer lists ----

int32_t buffer_list_add(LIST *list, const RANGE *range, char *data, uint32_t data_length,
                        uint32_t buffer_length)
{
    if (list == nullptr || range == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    RANGE_DATA_BUFFER *node = nullptr;
    int32_t ret = alloc_range_data_buffer_node(&node);
    if (ret != SUCCESS)
        return ret;
    node->range = *range;
    node->data_length = data_length;
    node->buffer_length = buffer_length;
    node->data_ptr = data;

    // Data mostly arrives in ascending order: search from the tail for the
    // last node whose index is not greater, and insert after it.
    LIST_NODE *sentinel = &list->sentinel;
    LIST_NODE *before = sentinel;
    while (before->prev != sentinel && data_buffer_node_of(before->prev)->range.index > range->index)
        before = before->prev;
    ret = list_insert(list, node, before);
    if (ret != SUCCESS) {
        free_range_data_buffer_node(node);
        return ret;
    }
    return SUCCESS;
}

int32_t buffer_list_splice(LIST *list, LIST *other)
{
    if (list == nullptr || other == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    // Both lists are sorted, so one forward walk over list places every
    // node of other; nodes of other go before nodes of equal index and keep
    // their own order. The list links themselves move, so nothing can fail
    // half way and other is left empty.
    LIST_NODE *cursor = list->sentinel.next;
    while (other->sentinel.next != &other->sentinel) {
        LIST_NODE *n = other->sentinel.next;
        uint32_t index = data_buffer_node_of(n)->range.index;
        while (cursor != &list->sentinel && data_buffer_node_of(cursor)->range.index < index)
            cursor = cursor->next;
        move_node(other, n, list, cursor);
    }
    return SUCCESS;
}

int32_t buffer_list_delete(LIST *list, const RANGE *range, RANGE_LIST *removed)
{
    if (list == nullptr || range == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    if (range->num == 0)
        return SUCCESS;
    uint64_t end = data_buffer_range_end(*range);
    LIST_NODE *n = list->sentinel.next;
    while (n != &list->sentinel) {
        RANGE_DATA_BUFFER *node = data_buffer_node_of(n);
        if (node->range.index >= end)
            break;
        LIST_NODE *next = n->next;
        if (ranges_overlap(node->range, *range)) {
            if (removed != nullptr)
                range_list_add_range(removed, &node->range, nullptr, nullptr);
            list_erase(list, n);
            drop_buffer_from_range_buffer(node);
            free_range_data_buffer_node(node);
        }
        n = next;
    }
    return SUCCESS;
}

int32_t drop_buffer_list(LIST *list)
{
    if (list == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    void *data = nullptr;
    while (list_size(list) != 0) {
        list_pop(list, &data);
        auto *node = static_cast<RANGE_DATA_BUFFER *>(data);
        drop_buffer_from_range_buffer(node);
        free_range_data_buffer_node(node);
    }
    return SUCCESS;
}

int32_t drop_buffer_list_without_buffer(LIST *list)
{
    if (list == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    void *data = nullptr;
    while (list_size(list) != 0) {
        list_pop(list, &data);
        free_range_data_buffer_node(static_cast<RANGE_DATA_BUFFER *>(data));
    }
    return SUCCESS;
}

int32_t drop_buffer_from_range_buffer(RANGE_DATA_BUFFER *node)
{
    if (node == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    return dm_free_buffer_to_data_buffer(node->buffer_length, &node->data_ptr);
}

int32_t get_range_list_from_buffer_list(const LIST *list, RANGE_LIST *range_list)
{
    return range_list_add_buffer_range_list(range_list, list);
}

int32_t range_list_add_buffer_range_list(RANGE_LIST *range_list, const LIST *list)
{
    if (list == nullptr || range_list == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    RANGE_NODE *hint = nullptr;
    for (LIST_NODE *n = list->sentinel.next; n != &list->sentinel; n = n->next) {
        // Nodes are in ascending order, so each added node is a valid hint
        // for the next one.
        int32_t ret = range_list_add_range(range_list, &data_buffer_node_of(n)->range, hint, &hint);
        if (ret != SUCCESS)
            return ret;
    }
    return SUCCESS;
}

int32_t range_list_erase_buffer_range_list(RANGE_LIST *range_list, const LIST *list)
{
    if (list == nullptr || range_list == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    for (LIST_NODE *n = list->sentinel.next; n != &list->sentinel; n = n->next) {
        int32_t ret = range_list_delete_range(range_list, &data_buffer_node_of(n)->range, nullptr, nullptr);
        if (ret != SUCCESS)
            return ret;
    }
    return SUCCESS;
}

int32_t get_releate_data_buffer_from_range_data_buffer_by_range(const LIST *list, const RANGE *range,
                                                                 LIST *out)
{
    if (list == nullptr || range == nullptr || out == nullptr)
        return -1;
    uint64_t end = data_buffer_range_end(*range);
    for (LIST_NODE *n = list->sentinel.next; n != &list->sentinel; n = n->next) {
        RANGE_DATA_BUFFER *node = data_buffer_node_of(n);
        if (node->range.index >= end)
            break;
        if (ranges_overlap(node->range, *range)) {
            int32_t ret = list_push(out, node);
            if (ret != SUCCESS)
                return ret;
        }
    }
    return SUCCESS;
}
