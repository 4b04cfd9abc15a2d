// SET: ordered set of element pointers, a red-black tree ordered by a
// caller comparator.
//
// The header node is at the same time the end iterator and the nil leaf of
// every tree node: its left link is the leftmost (smallest) node, its parent
// link the root and its right link the rightmost (largest) node. A missing
// child, and the root's parent, is the header. Iterate from header.left to
// &header with successor(). Erasing an element keeps the nodes, and so the
// iterators, of all other elements valid.
#pragma once

#include <cstdint>

// Negative when a orders before b, zero when equal, positive after.
typedef int32_t (*data_comparator)(void *a, void *b);

constexpr int32_t SET_NODE_BLACK = 0;
constexpr int32_t SET_NODE_RED = 1;

struct SET_NODE {
    void *data;
    SET_NODE *left;
    SET_NODE *parent;
    SET_NODE *right;
    int32_t colour;  // SET_NODE_RED or SET_NODE_BLACK
};

typedef SET_NODE *SET_ITERATOR;

struct SET {
    uint32_t count;
    data_comparator compare;
    SET_NODE header;  // end iterator and nil leaf; always black
};

// Node slab set-up, called by runtime start-up and shut-down. Until the slab
// exists, nodes come straight from mw_malloc.
int32_t set_alloctor_init();
int32_t set_alloctor_uninit();

int32_t set_init(SET *set, data_comparator compare);
uint32_t set_size(const SET *set);
// MW_ERR_ELEMENT_EXISTS when an element compares equal to `data`.
int32_t set_insert_node(SET *set, void *data);
// The node of the element equal to `probe`, else the end (&set->header).
int32_t set_find_iterator(SET *set, void *probe, SET_ITERATOR *iterator);
// The stored element equal to `probe`, else null.
int32_t set_find_node(SET *set, void *probe, void **data);
// MW_ERR_ELEMENT_NOT_FOUND when no element equals `probe`.
int32_t set_erase_node(SET *set, void *probe);
// MW_ERR_INVALID_POSITION for the end.
int32_t set_erase_iterator(SET *set, SET_ITERATOR iterator);
int32_t set_clear(SET *set);
// The in-order next node; after the rightmost node (and for the end), the end.
SET_ITERATOR successor(SET *set, SET_ITERATOR iterator);
