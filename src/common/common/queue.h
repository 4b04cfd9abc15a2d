// QUEUE: first-in first-out queue of element pointers on a ring of nodes
// that grows and shrinks with use.
//
// The ring always holds N + 2 nodes: two dummies and N slots, k of which hold
// elements (k = pushes - pops, N = nodes added - nodes removed, both taken as
// signed 16-bit numbers). The node after `head` holds the element popped most
// recently; the node after that the oldest queued element; `tail` is the
// node of the newest element, and the N - k free slots follow it.
//
// One process-wide lock, shared by all queues, is taken by the push, pop and
// check operations, so any threads may push to and pop from one queue at the
// same time. queue_init, queue_uninit, queue_get_tail_ptr, queue_reserved and
// queue_recycle take no lock: they run before the queue is shared (or, the
// last two, inside the checks).
#pragma once

#include <cstdint>

struct QUEUE_NODE {
    void *data;
    QUEUE_NODE *next;
};

struct QUEUE {
    QUEUE_NODE *head;
    QUEUE_NODE *tail;
    uint16_t pushes;
    uint16_t pops;
    uint16_t nodes_added;
    uint16_t nodes_removed;
    // Target capacity T = capacity_upper - capacity_lower: growing moves the
    // upper word, shrinking the lower one.
    uint16_t capacity_upper;
    uint16_t capacity_lower;
    uint16_t under_use;  // consecutive checks with less than half the slots used
    uint16_t over_use;   // consecutive checks with the ring (nearly) full
};

// Most elements a queue holds: its counters are 16-bit.
constexpr int32_t QUEUE_MAX_ELEMENTS = 32767;

// Node slab set-up, called by runtime start-up and shut-down. Until the slab
// exists, nodes come straight from mw_malloc.
int32_t queue_alloctor_init();
int32_t queue_alloctor_uninit();

// Target capacity max(min_capacity, 2); no slot is allocated yet.
int32_t queue_init(QUEUE *queue, int32_t min_capacity);
// Frees every ring node; queued elements are left to their owner.
int32_t queue_uninit(QUEUE *queue);
// Allocates a slot when none is free. MW_ERR_QUEUE_FULL once the queue
// holds QUEUE_MAX_ELEMENTS.
int32_t queue_push(QUEUE *queue, void *data);
// Never allocates: MW_ERR_QUEUE_FULL when no slot is free.
int32_t queue_push_without_alloc(QUEUE *queue, void *data);
// The oldest element, or null when empty (returns 0). Frees a slot while the
// ring is larger than its target capacity.
int32_t queue_pop(QUEUE *queue, void **data);
int32_t queue_pop_without_dealloc(QUEUE *queue, void **data);
// The node of the newest element.
int32_t queue_get_tail_ptr(QUEUE *queue, QUEUE_NODE **node);
// Ensures at least max(capacity, 2) slots and makes that the target.
int32_t queue_reserved(QUEUE *queue, int32_t capacity);
// Frees the free slots beyond max(T, k).
int32_t queue_recycle(QUEUE *queue);
// Producer-side and consumer-side resizing checks (hysteresis of twelve
// consecutive checks in the same state).
int32_t queue_check_full(QUEUE *queue);
int32_t queue_check_empty(QUEUE *queue);

