#include "common/asyn_frame/notice.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "common/asyn_frame/msg.h"
#include "common/common/errcode.h"

namespace {

int32_t sys_error() { return errno != 0 ? errno : MW_ERR_INTERNAL; }

}  // namespace

int32_t create_notice_handle(int32_t *write_end, int32_t *read_end)
{
    if (write_end == nullptr || read_end == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    int fds[2];
    if (pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0)
        return sys_error();
    // Descriptor 0 means "no notice" to the thread-stop helper; should the
    // process have given it away, move the write end above it (0 stays taken).
    if (fds[1] == 0) {
        const int moved = fcntl(fds[1], F_DUPFD_CLOEXEC, 1);
        if (moved < 0) {
            const int32_t rc = sys_error();
            ::close(fds[0]);
            ::close(fds[1]);
            return rc;
        }
        fds[1] = moved;
    }
    *read_end = fds[0];
    *write_end = fds[1];
    return SUCCESS;
}

int32_t notice_impl(int32_t write_end)
{
    const char byte = 1;
    for (;;) {
        if (::write(write_end, &byte, 1) == 1)
            return SUCCESS;
        if (errno == EINTR)
            continue;
        // A full pipe already holds wake-ups for the reader.
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return SUCCESS;
        return sys_error();
    }
}

int32_t reset_notice(int32_t read_end)
{
    char byte;
    while (::read(read_end, &byte, 1) < 0 && errno == EINTR) {
    }
    return SUCCESS;
}

int32_t drain_notice(int32_t read_end)
{
    char bytes[64];
    for (;;) {
        const ssize_t n = ::read(read_end, bytes, sizeof bytes);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < static_cast<ssize_t>(sizeof bytes))
            return SUCCESS;
    }
}

int32_t destory_notice_handle(int32_t write_end, int32_t read_end)
{
    if (write_end >= 0)
        ::close(write_end);
    if (read_end >= 0)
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
    while (n < max && get_next_channel(container, &pos) == SUCCESS) {
        read_ends[n++] = get_channel_fd(container, pos);
        ++pos;
    }
    if (count != nullptr)
        *count = n;
    return SUCCESS;
}

int32_t notice_queue_init(NOTICE_QUEUE *queue, int32_t initial_entries)
{
    if (queue == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    queue->notice_write = -1;
    queue->notice_read = -1;
    int32_t rc = queue_init(&queue->queue, initial_entries);
    if (rc != SUCCESS)
        return rc;
    rc = create_notice_handle(&queue->notice_write, &queue->notice_read);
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
    queue->notice_write = -1;
    queue->notice_read = -1;
    return queue_uninit(&queue->queue);
}

int32_t push_notice_node(NOTICE_QUEUE *queue, void *data)
{
    if (queue == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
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
    int32_t rc = queue_pop(&queue->queue, data);
    if (rc != SUCCESS)
        return rc;
    if (*data != nullptr)
        reset_notice(queue->notice_read);
    return SUCCESS;
}

int32_t push_notice_node_without_alloc(NOTICE_QUEUE *queue, void *data)
{
    if (queue == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    int32_t rc = queue_push_without_alloc(&queue->queue, data);
    if (rc != SUCCESS)
        return rc;
    return notice_impl(queue->notice_write);
}

int32_t pop_notice_node_without_dealloc(NOTICE_QUEUE *queue, void **data)
{
    if (queue == nullptr || data == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    int32_t rc = queue_pop_without_dealloc(&queue->queue, data);
    if (rc != SUCCESS)
        return rc;
    if (*data != nullptr)
        reset_notice(queue->notice_read);
    return SUCCESS;
}
