// The speed limiter of the socket proxy: one download and one upload budget,
// renewed once a second from the measured speed, that meter every
// rate-limited receive and send of every socket. Requests wait in arrival
// order in a download queue and an upload queue; a timer of 200 ms runs both.
#pragma once

#include <cstdint>

constexpr uint32_t SPEED_LIMIT_TICK_MS = 200;
constexpr uint32_t SPEED_LIMIT_MEASURE_TICKS = 5;    // a measurement once a second
constexpr uint32_t SPEED_LIMIT_MAX_OVERDRAFT = 10;   // runs a head request may wait for budget
constexpr uint32_t SPEED_LIMIT_NONE = 0xFFFFFFFFu;   // no limit, and an unlimited budget

constexpr uint32_t SL_RECV_BLOCK_UNLIMITED = 262144;
constexpr uint32_t SL_RECV_BLOCK_MIN = 8192;          // block sizes are multiples of this
constexpr uint32_t SL_RECV_BLOCK_MAX = 0x7FFFE000u;
constexpr uint32_t SL_IPAD3_DOWNLOAD_LIMIT = 307200;  // 300 KB/s whatever was asked
constexpr uint32_t SL_IPAD3_RECV_BLOCK = 147456;

// Empties both queues, creates the request pools, starts the 200 ms timer,
// applies the settings "system.download_limit_speed" and
// "system.upload_limit_speed" (KB/s, default -1) and starts the two speed
// calculators. Engine thread.
int32_t init_socket_proxy_speed_limit();
// Frees every queued request without calling its callback, cancels the timer
// and destroys the pools.
int32_t uninit_socket_proxy_speed_limit();

// Limits in KB/s, negative (-1) for none. The budgets restart at the new
// limits.
int32_t sl_set_speed_limit(int32_t download_limit_kb, int32_t upload_limit_kb);
// The receive block size in bytes for the pipes' body receives: half a
// second's worth at the download limit.
uint32_t sl_get_p2s_recv_block_size();
