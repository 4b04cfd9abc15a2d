// SELECTOR: a waitable table of descriptors (channels) on one kernel event
// queue (epoll, level-triggered). Each channel has an interest (read, write
// or both), the readiness found by the last wait and one user-data pointer.
//
// A wait reports a channel writable on write readiness, readable on read
// readiness, and in error when read readiness comes with end of file, a hang-up
// or an error (only channels that ask for reading get the error flag; a
// write-only channel sees such a condition as writability, and its next
// operation meets the socket's error).
#pragma once

#include <cstdint>
#include <vector>

constexpr uint32_t SELECTOR_READ = 1;
constexpr uint32_t SELECTOR_WRITE = 2;

// Readiness flags of a channel after a wait.
constexpr uint32_t SELECTOR_READABLE = 1;
constexpr uint32_t SELECTOR_WRITABLE = 2;
constexpr uint32_t SELECTOR_ERROR = 4;

struct SELECTOR_CHANNEL {
    int32_t fd;         // -1 when the channel is free
    uint32_t interest;  // SELECTOR_READ | SELECTOR_WRITE
    uint32_t ready;     // SELECTOR_READABLE | SELECTOR_WRITABLE | SELECTOR_ERROR
    void *user_data;
};

struct SELECTOR {
    int32_t epoll_fd;
    uint32_t used;          // channels in use
    int32_t first_free;     // index of the first free channel, -1 when full
    int32_t highest_used;   // highest index in use, -1 when empty
    std::vector<SELECTOR_CHANNEL> channels;
    std::vector<int32_t> ready_list;  // indices found ready by the last wait, ascending
};

int32_t create_selector(uint32_t capacity, SELECTOR **selector);
int32_t destory_selector(SELECTOR *selector);

// 2349 when every channel is taken; the system error when the kernel refuses
// the descriptor. The new channel's index goes to *index when given.
int32_t add_a_channel(SELECTOR *selector, int32_t fd, uint32_t interest, void *user_data,
                      int32_t *index = nullptr);
// index -1 searches the table by descriptor; 2350 when not found.
int32_t modify_a_channel(SELECTOR *selector, int32_t index, int32_t fd, uint32_t interest, void *user_data);
// index -1 searches the table by descriptor; 2350 when not found. A descriptor
// already closed is dropped from the table all the same.
int32_t del_a_channel(SELECTOR *selector, int32_t index, int32_t fd);

// Waits up to timeout_ms (-1 without limit) and records readiness; the
// number of ready channels goes to *ready_count when given.
int32_t selector_wait(SELECTOR *selector, int32_t timeout_ms, uint32_t *ready_count = nullptr);
// The first ready channel at or after *position (a channel index); its index
// is written back to *position. 2351 when no further channel is ready.
int32_t get_next_channel(SELECTOR *selector, int32_t *position);

bool is_channel_readable(const SELECTOR *selector, int32_t index);
bool is_channel_writable(const SELECTOR *selector, int32_t index);
bool is_channel_error(const SELECTOR *selector, int32_t index);
void *get_channel_data(const SELECTOR *selector, int32_t index);
int32_t get_channel_fd(const SELECTOR *selector, int32_t index);
bool is_channel_full(const SELECTOR *selector);
