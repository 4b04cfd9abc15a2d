/*
 * Builds the wake-up path between threads out of eventfds, selectors and queues. A producer stores
 * its data first and raises the notice second, so a woken consumer finds the entry already queued.
 * Popping leaves the notice alone: the consumer waits, resets the notice and then pops until the
 * queue is empty. Resetting after the last pop instead would lose the wake-up of an entry pushed
 * in between.
 */
#include "common/asyn_frame/notice.h"

#include <fcntl.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>

#include "common/asyn_frame/msg.h"
#include "common/common/errcode.h"

namespace {

// Replaces an errno of 0, so that a failure cannot be returned as success.
int32_t notice_sys_error() { return errno != 0 ? errno : MW_ERR_INTERNAL; }

}  // namespace

int32_t create_notice_handle(int32_t *write_end, int32_t *read_end, bool counting)
{
    if (write_end == nullptr || read_end == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    // Non-blocking matters for reset_notice: reading a counter of 0 then fails at once instead of
    // hanging. After three raises a plain notice is back at 0 with one read, while a counting one
    // takes three.
    int fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC | (counting ? EFD_SEMAPHORE : 0));
    if (fd < 0)
        return notice_sys_error();
    // Descriptor 0 means "no notice" to the thread-stop helper; should the
    // process have given it away, move the notice above it (0 stays taken).
    if (fd == 0) {
        // Yields the lowest free descriptor from 1 upwards.
        const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 1);
        if (moved < 0) {
            // Saved before close, which may change errno.
            const int32_t rc = notice_sys_error();
            ::close(fd);
            return rc;
        }
        fd = moved;
    }
    *read_end = fd;
    *write_end = fd;
    return SUCCESS;
}

int32_t notice_impl(int32_t write_end)
{
    // An eventfd takes writes of 8 bytes and adds the value to its counter.
    const uint64_t one = 1;
    for (;;) {
        if (::write(write_end, &one, sizeof one) == static_cast<ssize_t>(sizeof one))
            return SUCCESS;
        if (errno == EINTR)
            continue;
        // A counter at its limit already holds wake-ups for the reader.
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return SUCCESS;
        return notice_sys_error();
    }
}

int32_t reset_notice(int32_t read_end)
{
    uint64_t count;
    // Only an interrupted read is repeated; an empty counter ends the loop too, so resetting a
    // notice that is not raised does nothing.
    while (::read(read_end, &count, sizeof count) < 0 && errno == EINTR) {
    }
    return SUCCESS;
}

int32_t drain_notice(int32_t read_end)
{
    // One read takes a plain notice's whole counter back to 0.
    return reset_notice(read_end);
}

int32_t destory_notice_handle(int32_t write_end, int32_t read_end)
{
    if (write_end >= 0)
        ::close(write_end);
    // Both ends are normally one descriptor, to be closed once: a second close could hit a
    // descriptor that another thread has just opened under the same number.
    if (read_end >= 0 && read_end != write_end)
        ::close(read_end);
    return SUCCESS;
}

int32_t create_waitable_container(SELECTOR **container)
{
    return create_selector(WAITABLE_CONTAINER_CAPACITY, container);
}

int32_t destory_waitable_container(SELECTOR *container) { return destory_selector(container); }

int32_t add_notice_handle(SELECTOR *container, int32_t read_end)
{
    return add_a_channel(container, read_end, SELECTOR_READ,
                         reinterpret_cast<void *>(static_cast<intptr_t>(read_end)));
}

int32_t wait_for_notice(SELECTOR *container, uint32_t max, int32_t *read_ends, uint32_t *count,
                        int32_t timeout_ms)
{
    if (container == nullptr || (read_ends == nullptr && max != 0))
        return MW_ERR_INVALID_ARGUMENT;
    if (count != nullptr)
        *count = 0;
    int32_t rc = selector_wait(container, timeout_ms);
    if (rc != SUCCESS)
        return rc;
    uint32_t n = 0;
    int32_t pos = 0;
    // The position is a channel index and must be moved past each hit, or the same channel would
    // come back. With channels 2 and 5 ready it goes 0, 2, 3, 5, 6 and the search ends. Notices
    // beyond max stay raised, as nothing is consumed here.
    while (n < max && get_next_channel(container, &pos) == SUCCESS) {
        read_ends[n++] = get_channel_fd(container, pos);
        ++pos;
    }
    if (count != nullptr)
        *count = n;
    return SUCCESS;
}

int32_t notice_queue_init(NOTICE_QUEUE *queue, int32_t initial_entries, bool counting)
{
    if (queue == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    // Marks both ends as absent, so destory_notice_handle would skip them if a later step fails.
    queue->notice_write = -1;
    queue->notice_read = -1;
    int32_t rc = queue_init(&queue->queue, initial_entries);
    if (rc != SUCCESS)
        return rc;
    rc = create_notice_handle(&queue->notice_write, &queue->notice_read, counting);
    if (rc != SUCCESS) {
        queue_uninit(&queue->queue);
        return rc;
    }
    return SUCCESS;
}

int32_t notice_queue_uninit(NOTICE_QUEUE *queue)
{
    if (queue == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    destory_notice_handle(queue->notice_write, queue->notice_read);
    // Keeps a repeated call from closing descriptors that have been reused meanwhile.
    queue->notice_write = -1;
    queue->notice_read = -1;
    return queue_uninit(&queue->queue);
}

int32_t push_notice_node(NOTICE_QUEUE *queue, void *data)
{
    if (queue == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    // A failed push raises nothing. If raising the notice fails instead, the error is returned
    // although the data is already queued.
    int32_t rc = queue_push(&queue->queue, data);
    if (rc != SUCCESS)
        return rc;
    queue_check_empty(&queue->queue);
    return notice_impl(queue->notice_write);
}

int32_t pop_notice_node(NOTICE_QUEUE *queue, void **data)
{
    if (queue == nullptr || data == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    return queue_pop(&queue->queue, data);
}

int32_t push_notice_node_without_alloc(NOTICE_QUEUE *queue, void *data)
{
    if (queue == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    // Unlike push_notice_node, this runs no resizing check after the push.
    int32_t rc = queue_push_without_alloc(&queue->queue, data);
    if (rc != SUCCESS)
        return rc;
    return notice_impl(queue->notice_write);
}

int32_t pop_notice_node_without_dealloc(NOTICE_QUEUE *queue, void **data)
{
    if (queue == nullptr || data == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    return queue_pop_without_dealloc(&queue->queue, data);
}
