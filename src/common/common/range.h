// Range lists: sets of data units. A data unit is a fixed number of bytes
// (get_data_unit_size(), 8192 unless "range.data_unit_size" says otherwise);
// a RANGE is a run of consecutive units and a RANGE_LIST a list of ranges kept
// in ascending order, none empty, none touching another (touching ranges are
// merged). Unit indices and counts are unsigned 32-bit; byte positions,
// lengths and file sizes are unsigned 64-bit.
//
// A range list belongs to one owner and is used on one thread. Nodes and list
// records come from slabs created by init_range_module.
#pragma once

#include <cstdint>

struct RANGE {
    uint32_t index;  // first unit
    uint32_t num;    // number of units; 0 is the empty range
};

struct RANGE_NODE {
    RANGE range;  // first, so &node->range is the node's range
    RANGE_NODE *next;
    RANGE_NODE *prev;
};

struct RANGE_LIST {
    uint32_t node_count;
    RANGE_NODE *head;
    RANGE_NODE *tail;
};

// Module. init_range_module reads "range.data_unit_size",
// "range.min_range_node_num" and "range.min_range_list_num" from the settings
// store (storing the defaults 8192, 4096 and 256 when absent) and creates the
// node and list-record slabs when they do not exist yet.
int32_t init_range_module();
int32_t uninit_range_module();
uint32_t get_data_unit_size();
int32_t alloc_range_list(RANGE_LIST **list);
int32_t free_range_list(RANGE_LIST *list);

// Lists.
int32_t range_list_init(RANGE_LIST *list);
int32_t range_list_clear(RANGE_LIST *list);
uint32_t range_list_size(const RANGE_LIST *list);
int32_t range_list_erase(RANGE_LIST *list, RANGE_NODE *node);
int32_t range_list_get_head_node(const RANGE_LIST *list, RANGE_NODE **node);
int32_t range_list_get_tail_node(const RANGE_LIST *list, RANGE_NODE **node);
int32_t range_list_get_next_node(const RANGE_LIST *list, const RANGE_NODE *node, RANGE_NODE **next);
uint32_t range_list_get_total_num(const RANGE_LIST *list);
// Copies source into destination (source first).
int32_t range_list_cp_range_list(const RANGE_LIST *source, RANGE_LIST *destination);
int32_t out_put_range_list(const RANGE_LIST *list);
int32_t force_out_put_range_list(const RANGE_LIST *list);

// Adding and deleting. hint is null or a node of the list such that every
// node before it ends at least one unit before the range starts; the node
// returned by the previous call is such a hint when ranges are added or
// deleted in ascending order. out may be null.
// add: out is the node that now holds the range (null for an empty range).
int32_t range_list_add_range(RANGE_LIST *list, const RANGE *range, RANGE_NODE *hint, RANGE_NODE **out);
int32_t range_list_add_range_list(RANGE_LIST *destination, const RANGE_LIST *source);
// delete: out is a node from which a later delete of a range starting at or
// after this range's end may start, or null (start from the head).
int32_t range_list_delete_range(RANGE_LIST *list, const RANGE *range, RANGE_NODE *hint, RANGE_NODE **out);
int32_t range_list_delete_range_list(RANGE_LIST *list, const RANGE_LIST *other);

// Queries. A null or empty range gives the "no" answer.
// 1 when some node shares a unit with the range.
int32_t range_list_is_relevant(const RANGE_LIST *list, const RANGE *range);
// 1 when one node covers the whole range.
int32_t range_list_is_include(const RANGE_LIST *list, const RANGE *range);
// About the first node that ends after the range's first unit: 2 when there
// is none or it does not cover that first unit, 1 when it covers it and ends
// at or before the range's end, 0 when it covers the whole range (also 0 for
// an empty range).
int32_t range_list_is_head_relevant(const RANGE_LIST *list, const RANGE *range);
// The range's intersection with the first node that shares units with it,
// or {0, 0}.
int32_t range_list_get_first_overlap_range(RANGE *out, const RANGE_LIST *list, const RANGE *range);
// 1 when every range of other lies within a single node of list.
int32_t range_list_is_contained(const RANGE_LIST *list, const RANGE_LIST *other);
int32_t range_list_is_contained2(const RANGE_LIST *list, const RANGE_LIST *other);
// The first node with the largest num; returns that num (0 when empty).
uint32_t range_list_get_max_node(const RANGE_LIST *list, RANGE_NODE **node);
// A random node; returns its num (0 when empty).
uint32_t range_list_get_rand_node(const RANGE_LIST *list, RANGE_NODE **node);
// The first node whose index is at or above index, or null.
int32_t range_list_get_lasted_node(const RANGE_LIST *list, uint32_t index, RANGE_NODE **node);
// The intersection of two ranges, or {0, 0}.
int32_t relevant_range(RANGE *out, const RANGE *a, const RANGE *b);

// Set operations.
// Intersects list with other in place; an empty other list restricts nothing.
int32_t range_list_adjust(RANGE_LIST *list, const RANGE_LIST *other);
// out = a ∩ b; -1 when any of the three is null.
int32_t get_range_list_overlap_list(const RANGE_LIST *a, const RANGE_LIST *b, RANGE_LIST *out);

// Conversions between bytes and units.
uint32_t compute_unit_num(uint64_t length);
uint64_t get_data_pos_from_index(uint32_t index);
// Byte length of the range, clipped to the file size when it is known
// (nonzero): the last unit of a file is short.
uint64_t range_to_length(const RANGE *range, uint64_t file_size);
// The units touched by the byte span [pos, pos + length) within the file.
int32_t pos_length_to_range(RANGE *out, uint64_t pos, uint64_t length, uint64_t file_size);
// The units lying wholly inside the span, the file's short last unit counting
// as whole when the span reaches the end of the file.
int32_t pos_length_to_range2(RANGE *out, uint64_t pos, uint64_t length, uint64_t file_size);
