// Data buffers: the engine-wide pool of data buffers in whole data units, and
// the buffer nodes (RANGE_DATA_BUFFER) that tie a buffer to the units it
// holds, kept in buffer lists sorted by unit index.
//
// A pipe takes a buffer from the pool, fills it and hands it on; the buffer
// then travels inside a buffer node through the data receiver, the pending
// list and the file manager's write queue, and returns to the pool when it
// has been written, cancelled or dropped.
//
// Everything here runs on the engine thread only and takes no lock.
#pragma once

#include <cstdint>
#include <vector>

#include "common/common/list.h"
#include "common/common/range.h"

struct SLAB;

// ---- Error codes (data and file managers, block 6144) ----

// A length outside the pool's size classes (taking or returning a buffer).
constexpr int32_t DM_ERR_BUFFER_SIZE_OUT_OF_RANGE = 6145;
// The pool has reached its allocation limit.
constexpr int32_t DM_ERR_BUFFER_POOL_FULL = 6146;
// The pool's settings cannot describe a pool (class sizes beyond 32 bits,
// min_block above max_block, a negative value).
constexpr int32_t DM_ERR_BUFFER_SETTING_INVALID = 6150;

// ---- Settings (read by dm_data_buffer_init / init_range_data_buffer_slab) ----

constexpr int32_t DATA_BUFFER_DEFAULT_MIN_BLOCK = 1;
constexpr int32_t DATA_BUFFER_DEFAULT_MAX_BLOCK = 5;
constexpr int32_t DATA_BUFFER_DEFAULT_MAX_CACHE_SIZE = 1048576;
constexpr int32_t DATA_BUFFER_DEFAULT_MAX_ALLOC_SIZE = 2097152;
constexpr int32_t DATA_RECEIVER_DEFAULT_MAX_FLUSH_UNIT_NUM = 128;
constexpr int32_t DATA_RECEIVER_DEFAULT_MIN_ALLOC_NODE_NUM = 128;

// ---- The pool ----

struct DATA_BUFFER_POOL {
    // One list head per size class, min_block .. max_block units (index 0 is
    // class min_block). A free buffer's first word links to the next free
    // buffer of its class.
    std::vector<char *> free_lists;
    uint32_t allocated_bytes = 0;  // taken from the memory pool and not released
    uint32_t alloc_limit = 0;      // max_alloc_buffer_size
    uint32_t keep_limit = 0;       // max_cache_buffer_size
    uint32_t unit_size = 0;
    uint32_t min_block = 0;
    uint32_t max_block = 0;
};

// The engine's pool.
extern DATA_BUFFER_POOL g_data_buffer_pool;

// Creates the pool from the settings "data_buffer.*" and the data unit size.
// A second call while the pool exists releases the old pool's kept buffers
// first. 6150 when the settings cannot describe a pool (nothing is created).
int32_t dm_data_buffer_init();
// Releases every kept buffer and the class array.
int32_t dm_data_buffer_unint();

// Takes a buffer for *length bytes: on success *length is the buffer's
// whole-unit size and *buffer the buffer. 6145 when the length needs fewer
// than min_block or more than max_block units (0 bytes included), 6146 at the
// allocation limit, 1025 when memory fails.
int32_t dm_get_buffer_from_data_buffer(uint32_t *length, char **buffer);
// Returns the buffer in *buffer, of the given length, to the pool and clears
// *buffer. 6145 for a length outside the size classes: the buffer then stays
// with the caller. A null *buffer is accepted and changes nothing.
int32_t dm_free_buffer_to_data_buffer(uint32_t length, char **buffer);
// Bytes of the pool's largest buffer (max_block units); 0 without a pool.
uint32_t dm_get_max_data_buffer_length();

// ---- Buffer nodes ----

struct RANGE_DATA_BUFFER {
    RANGE range;             // units the data belongs to
    uint32_t data_length;    // valid bytes: num * U except at the end of the file or for a read
    uint32_t buffer_length;  // bytes of the buffer, whole units; selects the class when freed
    char *data_ptr;          // the buffer
};

extern SLAB *g_range_data_buffer_node_slab;

// The engine-wide node slab, sized by "data_receiver.min_alloc_range_data_buffer_num";
// also reads "data_receiver.max_flush_unit_num". A second creation does nothing.
int32_t init_range_data_buffer_slab();
int32_t destroy_range_data_buffer_slab();

// A zeroed node from the slab (from the memory pool while no slab exists);
// 1025 when none can be had.
int32_t alloc_range_data_buffer_node(RANGE_DATA_BUFFER **node);
// Gives the node back (not its buffer). Null is accepted.
int32_t free_range_data_buffer_node(RANGE_DATA_BUFFER *node);

// ---- Buffer lists: LISTs of RANGE_DATA_BUFFER*, ascending index, equal
// indexes in insertion order ----

// A new node inserted before the first node whose index is greater. The
// list then holds the buffer. 1025 when no node can be had (the buffer stays
// with the caller).
int32_t buffer_list_add(LIST *list, const RANGE *range, char *data, uint32_t data_length,
                        uint32_t buffer_length);
// Moves the nodes of other into list, each before the first node whose index
// is not smaller. other keeps its links: the caller empties it
// (list_clear, which frees only the list links).
int32_t buffer_list_splice(LIST *list, LIST *other);
// Every node overlapping range (the walk ends at the first node starting at
// or after the range's end) is unlinked, its buffer returned, the node freed
// and its range added to removed (which may be null).
int32_t buffer_list_delete(LIST *list, const RANGE *range, RANGE_LIST *removed);
// Every node unlinked, its buffer returned and the node freed.
int32_t drop_buffer_list(LIST *list);
// Every node unlinked and freed; the buffers are not touched.
int32_t drop_buffer_list_without_buffer(LIST *list);
// Returns the node's buffer to the pool; the node stays (with a null buffer).
int32_t drop_buffer_from_range_buffer(RANGE_DATA_BUFFER *node);
// Adds every node's range to range_list.
int32_t get_range_list_from_buffer_list(const LIST *list, RANGE_LIST *range_list);
int32_t range_list_add_buffer_range_list(RANGE_LIST *range_list, const LIST *list);
int32_t range_list_erase_buffer_range_list(RANGE_LIST *range_list, const LIST *list);
// Appends to out every node of list that overlaps range (the nodes are
// shared, not copied). -1 for a null argument.
int32_t get_releate_data_buffer_from_range_data_buffer_by_range(const LIST *list, const RANGE *range,
                                                                 LIST *out);
