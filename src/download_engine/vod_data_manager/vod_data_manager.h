// The VOD data manager: lets the player read a title while it downloads.
//
// A read is answered from a memory cache of the units around the play
// position (one extent, carved into buffers of 1 to 10 units); when the data
// is not there yet the read waits at most its time-out (capped at 50 ms) plus
// one 30 ms period. Each period the manager moves its buffering window,
// hands the data manager an emergency range list for the dispatcher to serve
// first, copies received data into the cache, reads written units back from
// the download file, measures the playback (seeks, stalls) and decides CDN use.
//
// Engine thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "common/common/range.h"
#include "download_engine/vod_data_manager/vod_data_manager_seam.h"

struct P2SP_TASK;

// ---- Result codes (VOD data manager, block 18432) ----

constexpr int32_t VDM_ERR_LENGTH_OR_SIZE = 18532;     // read of length 0, or the file size is not known
constexpr int32_t VDM_ERR_NOT_IN_CACHE = 18533;       // the cache holds none of the asked range
constexpr int32_t VDM_ERR_READ_PENDING = 18534;       // a read with the same caller context is pending
constexpr int32_t VDM_ERR_READ_CANCELLED = 18535;     // replaced by another read, or the manager released
constexpr int32_t VDM_ERR_READ_TIMEOUT = 18536;       // the pending read timed out
constexpr int32_t VDM_ERR_TASK_NOT_P2SP = 18537;      // not P2SP, no data manager, or file size unknown
constexpr int32_t VDM_ERR_TASK_NOT_EXIST = 18540;     // the task does not exist or has failed
constexpr int32_t VDM_ERR_INDEX_PARSED = 18541;       // index already parsed (internal)
constexpr int32_t VDM_ERR_MEM_ALLOCATED = 18543;      // cache memory exists: size change refused
constexpr int32_t VDM_ERR_BUFFER_SIZE_SMALL = 18544;  // cache size below 2,097,152 bytes
constexpr int32_t VDM_ERR_NO_MANAGER = 18545;         // no VOD data manager for the task
constexpr int32_t VDM_ERR_INDEX_NEED_MORE = 18547;    // the index parser needs more of the head
constexpr int32_t VDM_ERR_NO_BITRATE = 18548;         // no bitrate known
constexpr int32_t VDM_ERR_BUFFER_SIZE = 6145;         // buffer size outside 1 to 10 units
constexpr int32_t VDM_ERR_POOL_LIMIT = 6146;          // pool limit reached
constexpr int32_t VDM_ERR_CACHE_EXHAUSTED = 1025;     // cache memory exhausted or not allocated

// Play states.
constexpr uint32_t VOD_STATE_FIRST_BUFFERING = 1;
constexpr uint32_t VOD_STATE_INTERRUPTED = 2;
constexpr uint32_t VOD_STATE_SEEK_BUFFERING = 3;
constexpr uint32_t VOD_STATE_PLAYING = 4;

constexpr uint32_t VDM_DEFAULT_BUFFER_UNITS = 1280;
constexpr uint32_t VDM_MIN_BUFFER_BYTES = 2097152;
constexpr uint32_t VDM_PERIOD_MS = 30;
constexpr uint32_t VDM_TIMEOUT_CAP_MS = 50;
constexpr uint32_t VDM_STALL_MS = 30001;
constexpr uint32_t VDM_COMPLETED_BITRATE = 524288;
constexpr uint32_t VDM_MAX_WAITING_UNITS = 10;
constexpr uint32_t VDM_MAX_HEAD_UNITS = 30;

// Completion of a read: result, bytes delivered, caller context.
typedef void (*vdm_read_completion)(int32_t result, uint64_t length, void *context);

struct VOD_BUFFER_NODE {
    RANGE range;
    uint32_t data_length;
    uint32_t buffer_length;
    char *buffer;
    uint32_t kind;  // 1 valid buffer, 2 being read from the download file
};

struct VOD_STATS {
    uint32_t play_start_time;
    uint32_t first_buffer_duration;
    uint32_t seek_count;
    uint32_t seek_total, seek_longest, seek_shortest;
    uint32_t stall_count;
    uint32_t stall_total, stall_longest, stall_shortest;
    uint32_t stall_counters[6];
    uint32_t cdn_stop_count;
    uint32_t player_value;
};

struct VOD_DATA_MANAGER {
    int32_t timer_id = 0;
    std::vector<std::unique_ptr<VOD_BUFFER_NODE>> buffers;  // sorted by first unit
    RANGE_LIST in_memory{};
    RANGE_LIST index_ranges{};
    RANGE_LIST waiting{};
    RANGE em_window{};
    RANGE buffering_window{};
    uint64_t play_pos = 0;
    P2SP_TASK *task = nullptr;
    uint32_t task_id = 0;
    uint8_t key_head[20] = {};
    uint32_t read_pending = 0;
    uint64_t read_pos = 0;
    uint64_t read_len = 0;
    uint32_t bitrate = 0;
    char *user_buffer = nullptr;
    vdm_read_completion completion = nullptr;
    int32_t timeout_ms = 0;
    void *user_context = nullptr;
    uint32_t issue_time_ms = 0;
    uint32_t wait_start_ms = 0;
    uint32_t has_wait_start = 0;
    uint32_t waiting_flag = 0;
    uint32_t cdn_use = 0;
    uint32_t state = VOD_STATE_PLAYING;
    uint32_t state_time = 0;  // seconds
    VOD_STATS stats{};
};

// ---- Pieces exposed for the engine and its tests ----

// The byte rate B of a manager: bitrate / 8 rounded up, or the size-based
// default (262,144 above 200 MiB, else 65,536).
uint32_t vdm_byte_rate(uint32_t bitrate, uint64_t file_size);
// Buffer percent from the play position, contiguous cache end, download
// position, file size, buffer time and byte rate.
uint32_t vdm_compute_percent(uint64_t play_pos, uint64_t cont_end, uint64_t download_pos, uint64_t file_size,
                             uint32_t buffer_time, uint32_t byte_rate);
// Length in bytes of the emergency span from the contiguous end c: 35 B
// while less than 35 B (or 10 B, or the buffer time) lies buffered ahead of
// the play position, else up to the end of the buffering window, at most 35 B.
uint64_t vdm_em_length(uint64_t c, uint64_t play_pos, uint32_t B, uint32_t buffer_time, uint64_t window_end);
// 1 when the emergency window stays as it is for the new emergency range e:
// not forced, e not past the move point (window start + num_to_move tenths)
// while at least min_down tenths of the window are missing, e not before the
// window, the index ranges and the latest read range in memory.
int32_t vdm_em_window_is_kept(const RANGE *e, const RANGE *window, const RANGE_LIST *in_memory,
                              const RANGE_LIST *index_ranges, const RANGE *read_range, int32_t forced,
                              uint32_t num_to_move, uint32_t min_down);
// Cuts the index ranges (ascending) to at most max_units units, keeping their
// start: index spans read from a file's head never take more of the cache
// than that.
void vdm_cap_index_ranges(RANGE_LIST *index_ranges, uint32_t max_units);
// CDN use (1) or not (0) from the CDN speed, the task's speed, the byte rate,
// the file and downloaded sizes and the end of the received data that
// continues from the read position.
uint32_t vdm_cdn_decision(uint32_t cdn_speed, uint32_t speed, uint32_t B, uint64_t file_size, uint64_t downloaded,
                          uint64_t read_pos, uint64_t received_end);
// Index of the six stall-duration counters for a duration in seconds.
uint32_t vdm_stall_counter_index(uint32_t seconds);
// Cache pool: takes a buffer for n bytes (its length to *buffer_length).
int32_t vdm_pool_alloc(uint32_t n, char **buffer, uint32_t *buffer_length);
int32_t vdm_pool_free(char *buffer, uint32_t buffer_length);
// The clock of the play statistics (seconds since 1970); null restores the
// system clock. For tests that move time themselves.
typedef int32_t (*vdm_seconds_clock)(uint32_t *seconds);
void set_vdm_seconds_clock(vdm_seconds_clock clock);
// Process-wide values.
uint32_t vdm_get_buffer_time();
// Units of the file head offered to the index parser at the next step.
uint32_t vdm_get_head_units();
uint32_t vdm_get_buffer_units();
int32_t vdm_is_mem_allocated();
// The manager attached to (or detached from) a task id, or null.
VOD_DATA_MANAGER *vdm_find_manager_by_id(uint32_t task_id);

// The asynchronous read (engine thread): 0 when the completion was or will be
// called, else an error and the completion is not called.
int32_t vdm_vod_async_read_file(uint32_t task_id, uint64_t pos, uint64_t length, char *buffer, int32_t timeout_ms,
                                vdm_read_completion completion, void *context);
int32_t vdm_set_vod_buffer_size(uint32_t bytes);
int32_t vdm_set_buffer_time(uint32_t seconds);
