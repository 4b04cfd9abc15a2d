// Notices, waitable containers and notice queues: the wake-up machinery
// between the frame thread and the reactor threads.
//
// A notice is a non-blocking eventfd, whose write end and read end are the
// same descriptor: raising it adds one to its counter, which makes it
// readable; consuming it reads the counter back to 0 (nothing happens when it
// is 0). A counting notice (eventfd's semaphore mode) is consumed one raise at
// a time instead, for a queue that several threads serve. A waitable
// container is a SELECTOR of 64 channels watching notice read ends. A
// NOTICE_QUEUE is a QUEUE with a notice: a push raises the notice; a pop
// consumes nothing, so a consumer consumes the notice after its wait and then
// pops until the queue is empty.
#pragma once

#include <cstdint>

#include "common/asyn_frame/selector.h"
#include "common/common/queue.h"

constexpr uint32_t WAITABLE_CONTAINER_CAPACITY = 64;

// Both ends get the same descriptor. A counting notice is consumed one raise
// at a time.
int32_t create_notice_handle(int32_t *write_end, int32_t *read_end, bool counting = false);
// Raises the notice. A counter at its limit holds wake-ups enough, so that is
// not an error; other write failures return the system error.
int32_t notice_impl(int32_t write_end);
// Consumes the notice (one raise of a counting notice); always 0.
int32_t reset_notice(int32_t read_end);
// Consumes every raise of a plain notice; always 0.
int32_t drain_notice(int32_t read_end);
int32_t destory_notice_handle(int32_t write_end, int32_t read_end);

int32_t create_waitable_container(SELECTOR **container);
int32_t destory_waitable_container(SELECTOR *container);
// A read channel whose user data is the read end.
int32_t add_notice_handle(SELECTOR *container, int32_t read_end);
// Waits up to timeout_ms (-1 without limit) and writes the read ends of up to
// max ready channels to read_ends; their number goes to *count.
int32_t wait_for_notice(SELECTOR *container, uint32_t max, int32_t *read_ends, uint32_t *count,
                        int32_t timeout_ms);

struct NOTICE_QUEUE {
    QUEUE queue;
    int32_t notice_write;
    int32_t notice_read;
};

// A queue of the given initial capacity with its notice (a counting one when
// asked).
int32_t notice_queue_init(NOTICE_QUEUE *queue, int32_t initial_entries, bool counting = false);
// Closes the notice and frees the ring; queued elements are left to their
// owner.
int32_t notice_queue_uninit(NOTICE_QUEUE *queue);
// Pushes (allocating a slot when needed) and raises the notice; the queue
// then runs its consumer-side resizing check.
int32_t push_notice_node(NOTICE_QUEUE *queue, void *data);
// Null when empty; the notice is left as it is.
int32_t pop_notice_node(NOTICE_QUEUE *queue, void **data);
// Never allocates: 1124 when every reserved slot is used.
int32_t push_notice_node_without_alloc(NOTICE_QUEUE *queue, void *data);
int32_t pop_notice_node_without_dealloc(NOTICE_QUEUE *queue, void **data);
