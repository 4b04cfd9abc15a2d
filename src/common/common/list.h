// LIST: doubly linked ring of element pointers around a sentinel node.
//
// The list never copies, inspects or frees its elements; only the nodes are
// allocated here (from the list node slab). Walk a list from the sentinel's
// next link until you are back at the sentinel; a node pointer may be kept to
// insert before that node or to erase it later.
#pragma once

#include <cstdint>

struct LIST_NODE {
    void *data;       // element pointer (unused, zero, in the sentinel)
    LIST_NODE *prev;  // in the sentinel: the last node
    LIST_NODE *next;  // in the sentinel: the first node
};

struct LIST {
    LIST_NODE sentinel;  // an empty list's links point to the sentinel itself
    uint32_t count;
};

typedef LIST_NODE *LIST_ITERATOR;

// Node slab set-up, called by runtime start-up and shut-down. Until the slab
// exists, nodes come straight from mw_malloc.
int32_t list_alloctor_init();
int32_t list_alloctor_uninit();

int32_t list_init(LIST *list);
// Number of elements; 0 for a null list.
uint32_t list_size(const LIST *list);
// Links a new node holding `data` immediately before `before` (the sentinel
// appends). On an allocation error the list is unchanged.
int32_t list_insert(LIST *list, void *data, LIST_NODE *before);
int32_t list_push(LIST *list, void *data);
// Takes the first element; an empty list gives null and returns 0.
int32_t list_pop(LIST *list, void **data);
// MW_ERR_INVALID_POSITION when given the sentinel.
int32_t list_erase(LIST *list, LIST_NODE *node);
int32_t list_clear(LIST *list);
// Exchanges the whole contents of two lists in constant time.
int32_t list_swap(LIST *a, LIST *b);
// Moves every node of `src`, in order, to the end of `dst` in constant time
// and leaves `src` empty.
int32_t list_cat_and_clear(LIST *dst, LIST *src);
