// RESOURCE: the common head of every source of data (an HTTP or FTP address,
// or a peer). Each resource kind puts this head first and its own fields
// after it, so that the connect manager, the global connect manager and the
// dispatcher handle all kinds alike.
//
// Engine thread only.
#pragma once

#include <cstdint>

struct RES_WRAP;  // the global connect manager's record for a resource

// Resource kinds.
constexpr uint32_t PEER_RESOURCE = 101;
constexpr uint32_t HTTP_RESOURCE = 102;
constexpr uint32_t FTP_RESOURCE = 103;

// Resource states.
constexpr uint32_t RES_NEW = 0;        // never reached a working pipe
constexpr uint32_t RES_VALID = 1;      // a pipe on it left the connecting state at least once
constexpr uint32_t RES_ABANDONED = 2;  // unusable

// max_retry_times for a resource that may be retried without limit.
constexpr uint32_t RES_RETRY_UNLIMITED = 0xFFFFFFFFu;
constexpr uint32_t RES_DEFAULT_MAX_RETRY_TIMES = 3;

struct RESOURCE {
    uint32_t type;               // resource kind
    uint32_t state;              // resource state
    uint32_t retry_times;        // failures since a pipe on it last reached a working state
    uint32_t max_retry_times;    // failures allowed before it is discarded
    uint32_t retry_interval;     // seconds to wait after the last failure (peers)
    uint32_t last_failure_time;  // millisecond clock of the last pipe failure
    uint32_t pipe_count;             // pipes open on it
    uint32_t connecting_pipe_count;  // of those, pipes in the connecting list
    uint32_t max_speed;          // highest speed of any pipe on it, bytes per second
    int32_t err_code;            // last error a pipe on it reported
    uint32_t retry_score;        // key of the retry lists
    uint32_t data_error_times;   // blocks from it that failed their check
    uint32_t global_selected;    // chosen by the global connect manager for a pipe
    RES_WRAP *res_wrap;          // the global connect manager's record, or null
    uint32_t level;              // 255 origin and CDN, the hub's level for a peer, else 0
};

// Called by each kind's create on a zeroed resource: kind, RES_NEW, max retry
// times 3, everything else 0 (the level is left as it is).
int32_t init_resource_info(RESOURCE *resource, uint32_t type);
int32_t uninit_resource_info(RESOURCE *resource);

uint32_t get_resource_type(const RESOURCE *resource);
uint32_t get_resource_state(const RESOURCE *resource);
int32_t set_resource_state(RESOURCE *resource, uint32_t state);
uint32_t get_resource_level(const RESOURCE *resource);
int32_t set_resource_level(RESOURCE *resource, uint32_t level);
int32_t set_resource_err_code(RESOURCE *resource, int32_t err_code);
int32_t set_resource_max_retry_time(RESOURCE *resource, uint32_t max_retry_times);
// Adds 1 to the data error times and returns the new count.
uint32_t inc_resource_error_times(RESOURCE *resource);
