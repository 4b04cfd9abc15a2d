/*
 * Keeps a fixed table of channels on top of an epoll set. Each descriptor is registered with its
 * table index as event data, so selector_wait gets from an event to its channel without a search.
 * A wait stores the readiness in the channels and lists their indexes; get_next_channel and the
 * is_channel queries read that result until the next wait clears it. Nothing here locks, so calls
 * on one selector must come from one thread or be serialized by the caller.
 */
#include "common/asyn_frame/selector.h"

#include <sys/epoll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>

#include "common/asyn_frame/msg.h"
#include "common/common/errcode.h"

namespace {

// Edge triggering is not requested, so a channel whose data was not consumed is reported again by
// the next wait. EPOLLRDHUP also wakes a reader when the peer shuts down its sending side.
uint32_t epoll_mask(uint32_t interest)
{
    uint32_t events = 0;
    if (interest & SELECTOR_READ)
        events |= EPOLLIN | EPOLLRDHUP;
    if (interest & SELECTOR_WRITE)
        events |= EPOLLOUT;
    return events;
}

int32_t selector_sys_error() { return errno != 0 ? errno : MW_ERR_INTERNAL; }

// An fd of -1 marks a free slot, so an index inside the table is valid only while its slot is
// occupied.
bool valid_index(const SELECTOR *s, int32_t index)
{
    return s != nullptr && index >= 0 && static_cast<size_t>(index) < s->channels.size() &&
           s->channels[index].fd >= 0;
}

int32_t find_fd(const SELECTOR *s, int32_t fd)
{
    // Slots above highest_used are free, so the search can end there. A negative fd may match a
    // free slot below it; the valid_index check of the callers turns that down.
    for (int32_t i = 0; i <= s->highest_used; ++i) {
        if (s->channels[i].fd == fd)
            return i;
    }
    return -1;
}

// Recomputes both bounds from the table, -1 meaning none. With slots 0 to 2 in use and slot 1 just
// freed, first_free becomes 1 and highest_used stays 2.
void refresh_bounds(SELECTOR *s)
{
    const int32_t n = static_cast<int32_t>(s->channels.size());
    s->first_free = -1;
    s->highest_used = -1;
    for (int32_t i = 0; i < n; ++i) {
        if (s->channels[i].fd < 0) {
            if (s->first_free < 0)
                s->first_free = i;
        } else {
            s->highest_used = i;
        }
    }
}

}  // namespace

int32_t create_selector(uint32_t capacity, SELECTOR **selector)
{
    if (selector == nullptr || capacity == 0)
        return MW_ERR_INVALID_ARGUMENT;
    *selector = nullptr;
    const int fd = epoll_create1(EPOLL_CLOEXEC);
    if (fd < 0)
        return selector_sys_error();
    auto *s = new (std::nothrow) SELECTOR;
    if (s == nullptr) {
        ::close(fd);
        return MW_ERR_OUT_OF_MEMORY;
    }
    s->epoll_fd = fd;
    s->used = 0;
    s->first_free = 0;
    s->highest_used = -1;
    // The table keeps this size for good, which lets indexes stay valid as event data.
    s->channels.assign(capacity, SELECTOR_CHANNEL{-1, 0, 0, nullptr});
    // A channel enters the list at most once per wait, so this room is enough and selector_wait
    // need not allocate for it.
    s->ready_list.reserve(capacity);
    *selector = s;
    return SUCCESS;
}

int32_t destory_selector(SELECTOR *selector)
{
    if (selector == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    ::close(selector->epoll_fd);
    delete selector;
    return SUCCESS;
}

int32_t add_a_channel(SELECTOR *selector, int32_t fd, uint32_t interest, void *user_data, int32_t *index)
{
    if (selector == nullptr || fd < 0)
        return MW_ERR_INVALID_ARGUMENT;
    if (selector->first_free < 0)
        return MW_ERR_SELECTOR_FULL;
    const int32_t i = selector->first_free;
    epoll_event ev{};
    ev.events = epoll_mask(interest);
    ev.data.u32 = static_cast<uint32_t>(i);
    // The table changes only after the kernel has accepted the descriptor, so a failure, such as
    // adding the same fd twice, leaves the selector as it was.
    if (epoll_ctl(selector->epoll_fd, EPOLL_CTL_ADD, fd, &ev) != 0)
        return selector_sys_error();
    selector->channels[i] = SELECTOR_CHANNEL{fd, interest, 0, user_data};
    ++selector->used;
    selector->highest_used = std::max(selector->highest_used, i);
    // The slot just taken was the lowest free one, so the next can only lie above it: with 0 and 2
    // in use, adding fills 1 and the search from 2 finds 3.
    selector->first_free = -1;
    for (size_t k = static_cast<size_t>(i) + 1; k < selector->channels.size(); ++k) {
        if (selector->channels[k].fd < 0) {
            selector->first_free = static_cast<int32_t>(k);
            break;
        }
    }
    if (index != nullptr)
        *index = i;
    return SUCCESS;
}

int32_t modify_a_channel(SELECTOR *selector, int32_t index, int32_t fd, uint32_t interest, void *user_data)
{
    if (selector == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    // A negative index asks for a lookup by descriptor.
    if (index < 0)
        index = find_fd(selector, fd);
    // A given index must still belong to fd; its slot may have been freed and taken by another
    // descriptor since.
    if (!valid_index(selector, index) || selector->channels[index].fd != fd)
        return MW_ERR_SELECTOR_NO_CHANNEL;
    SELECTOR_CHANNEL &ch = selector->channels[index];
    // With the interest unchanged the system call is saved and just the user data is replaced.
    if (ch.interest != interest) {
        epoll_event ev{};
        ev.events = epoll_mask(interest);
        ev.data.u32 = static_cast<uint32_t>(index);
        if (epoll_ctl(selector->epoll_fd, EPOLL_CTL_MOD, fd, &ev) != 0)
            return selector_sys_error();
        ch.interest = interest;
    }
    ch.user_data = user_data;
    return SUCCESS;
}

int32_t del_a_channel(SELECTOR *selector, int32_t index, int32_t fd)
{
    if (selector == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    if (index < 0)
        index = find_fd(selector, fd);
    if (!valid_index(selector, index) || selector->channels[index].fd != fd)
        return MW_ERR_SELECTOR_NO_CHANNEL;
    // A descriptor that was closed meanwhile has already left the kernel's
    // set; the channel is freed all the same.
    epoll_event ev{};
    if (epoll_ctl(selector->epoll_fd, EPOLL_CTL_DEL, fd, &ev) != 0 && errno != EBADF && errno != ENOENT)
        return selector_sys_error();
    // The index may still stand in ready_list. get_next_channel passes over it because fd is -1,
    // and also after the slot is reused, because a new channel starts with ready at 0.
    selector->channels[index] = SELECTOR_CHANNEL{-1, 0, 0, nullptr};
    --selector->used;
    refresh_bounds(selector);
    return SUCCESS;
}

int32_t selector_wait(SELECTOR *selector, int32_t timeout_ms, uint32_t *ready_count)
{
    if (selector == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    // Results of the previous wait end here, even when this wait then fails.
    for (int32_t i : selector->ready_list)
        selector->channels[i].ready = 0;
    selector->ready_list.clear();
    if (ready_count != nullptr)
        *ready_count = 0;

    epoll_event events[64];
    // One wait reports at most 64 events; on a larger selector the remaining ready channels come
    // with later waits.
    const int cap = static_cast<int>(std::min<size_t>(64, selector->channels.size()));
    int n;
    do {
        // An interrupted wait starts over with the full timeout. Running out of time is no error:
        // n is 0 and the caller gets SUCCESS with an empty list.
        n = epoll_wait(selector->epoll_fd, events, cap, timeout_ms < 0 ? -1 : timeout_ms);
    } while (n < 0 && errno == EINTR);
    if (n < 0)
        return selector_sys_error();
    for (int k = 0; k < n; ++k) {
        const uint32_t i = events[k].data.u32;
        if (i >= selector->channels.size() || selector->channels[i].fd < 0)
            continue;
        SELECTOR_CHANNEL &ch = selector->channels[i];
        const uint32_t e = events[k].events;
        uint32_t ready = 0;
        const bool trouble = (e & (EPOLLERR | EPOLLHUP | EPOLLRDHUP)) != 0;
        if (ch.interest & SELECTOR_READ) {
            if (e & EPOLLIN)
                ready |= SELECTOR_READABLE;
            // A hang-up also counts as readable, so that the reader makes its call and meets the
            // end or the error there. EPOLLRDHUP alone thus gives SELECTOR_READABLE and
            // SELECTOR_ERROR.
            if (trouble)
                ready |= SELECTOR_READABLE | SELECTOR_ERROR;
        }
        if (ch.interest & SELECTOR_WRITE) {
            // Without read interest a hang-up or error shows as writability:
            // the next send or the connect check meets the socket's error.
            if ((e & EPOLLOUT) || (trouble && !(ch.interest & SELECTOR_READ)))
                ready |= SELECTOR_WRITABLE;
        }
        // Tested before the new bits are merged in, which keeps a channel from being listed twice.
        if (ready != 0 && ch.ready == 0)
            selector->ready_list.push_back(static_cast<int32_t>(i));
        ch.ready |= ready;
    }
    // get_next_channel needs ascending order: with 5 listed before 2, a walk from 0 would return
    // 5, go on from 6 and miss 2.
    std::sort(selector->ready_list.begin(), selector->ready_list.end());
    if (ready_count != nullptr)
        *ready_count = static_cast<uint32_t>(selector->ready_list.size());
    return SUCCESS;
}

int32_t get_next_channel(SELECTOR *selector, int32_t *position)
{
    if (selector == nullptr || position == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    // Finds the first ready channel at or after the position; the caller adds 1 before asking for
    // the next.
    for (int32_t i : selector->ready_list) {
        if (i >= *position && selector->channels[i].fd >= 0 && selector->channels[i].ready != 0) {
            *position = i;
            return SUCCESS;
        }
    }
    return MW_ERR_SELECTOR_NO_READY;
}

bool is_channel_readable(const SELECTOR *selector, int32_t index)
{
    return valid_index(selector, index) && (selector->channels[index].ready & SELECTOR_READABLE) != 0;
}

bool is_channel_writable(const SELECTOR *selector, int32_t index)
{
    return valid_index(selector, index) && (selector->channels[index].ready & SELECTOR_WRITABLE) != 0;
}

// selector_wait sets this bit only for channels with read interest; a channel that is only written
// to shows trouble as writable.
bool is_channel_error(const SELECTOR *selector, int32_t index)
{
    return valid_index(selector, index) && (selector->channels[index].ready & SELECTOR_ERROR) != 0;
}

void *get_channel_data(const SELECTOR *selector, int32_t index)
{
    // Null can mean an invalid index as well as a channel added with null user data.
    return valid_index(selector, index) ? selector->channels[index].user_data : nullptr;
}

int32_t get_channel_fd(const SELECTOR *selector, int32_t index)
{
    return valid_index(selector, index) ? selector->channels[index].fd : -1;
}

// A missing selector counts as full, since nothing can be added to it.
bool is_channel_full(const SELECTOR *selector) { return selector == nullptr || selector->first_free < 0; }
