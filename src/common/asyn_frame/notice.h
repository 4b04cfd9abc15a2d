// Notices, waitable containers and notice queues: the wake-up machinery
// between the frame thread and the reactor threads.
//
// A notice is a pipe with both ends non-blocking: raising it writes one byte,
// consuming it reads one byte (nothing happens when the pipe is empty). A
// waitable container is a SELECTOR of 64 channels watching notice read ends.
// A NOTICE_QUEUE is a QUEUE with a notice: a push raises the notice once, a
// pop that yields an element consumes one byte.
#pragma once

#include <cstdint>

#include "common/asyn_frame/selector.h"
#include "common/common/queue.h"

constexpr uint32_t WAITABLE_CONTAINER_CAPACITY = 64;

int32_t create_notice_handle(int32_t *write_end, int32_t *read_end);
// Raises the notice. A pipe that is already full holds wake-ups enough, so
// that is not an error; other write failures return the system error.
int32_t notice_impl(int32_t write_end);
// Consumes one byte; always 0.
int32_t reset_notice(int32_t read_end);
// Consumes every byte waiting in the pipe; always 0.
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

// A queue of the given initial capacity with its notice pipe.
int32_t notice_queue_init(NOTICE_QUEUE *queue, int32_t initial_entries);
// Closes the pipe and frees the ring; queued elements are left to their owner.
int32_t notice_queue_uninit(NOTICE_QUEUE *queue);
// Pushes (allocating a slot when needed) and raises the notice; the queue
// then runs its consumer-side resizing check.
int32_t push_notice_node(NOTICE_QUEUE *queue, void *data);
// Null when empty; a popped element consumes one notice byte.
int32_t pop_notice_node(NOTICE_QUEUE *queue, void **data);
// Never allocates: 1124 when every reserved slot is used.
int32_t push_notice_node_without_alloc(NOTICE_QUEUE *queue, void *data);
int32_t pop_notice_node_without_dealloc(NOTICE_QUEUE *queue, void **data);
