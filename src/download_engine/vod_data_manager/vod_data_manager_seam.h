// The VOD data manager as the rest of the engine sees it: module start and
// stop, the handlers the engine interface posts for the eg_vod_ calls (each
// takes the call's parameter block, writes its result and signals it; a read
// may keep its block and signal later), and the calls of the task table, the
// download task and the data manager. The records of the player's report and
// of the stop statistics handed to the reporter are defined here.
#pragma once

#include <cstdint>

struct LIST;
struct P2SP_TASK;
struct RANGE;
struct RANGE_DATA_BUFFER;

// The player's report of one VOD play (18 words).
struct VOD_PLAY_REPORT {
    uint32_t play_duration;          // seconds
    uint32_t play_start_time;        // seconds since the epoch
    uint32_t first_buffer_duration;
    uint32_t seek_count;
    uint32_t seek_buffer_total;
    uint32_t seek_buffer_longest;
    uint32_t seek_buffer_shortest;
    uint32_t stall_count;
    uint32_t stall_total;
    uint32_t stall_longest;
    uint32_t stall_shortest;
    uint32_t stall_counters[6];
    uint32_t player_value;
};

// The statistics of one ended VOD reading, handed to the reporter's common
// stop report (18 words, in this order).
struct VOD_STOP_STAT {
    uint32_t play_duration;          // seconds, now minus the play start time
    uint32_t first_buffer_duration;
    uint32_t stall_count;
    uint32_t stall_shortest;
    uint32_t stall_longest;
    uint32_t stall_average;          // total / count, 0 without stalls
    uint32_t bitrate;
    uint32_t stall_total;
    uint32_t seek_buffer_total;
    uint32_t seek_count;
    uint32_t stall_counters[6];
    uint32_t cdn_stop_count;
    uint32_t player_value;           // the player's last report word
};

int32_t init_vod_data_manager_module();
int32_t uninit_vod_data_manager_module();

// Handlers (ASYN_FRAME_FUNC), each given its TM_PARA_* block.
int32_t vdm_vod_read_file_handle(void *block);          // TM_PARA_VOD_READ
int32_t vdm_stop_vod_handle(void *block);               // TM_PARA_VOD_QUERY
int32_t vdm_get_buffer_percent_handle(void *block);     // TM_PARA_VOD_QUERY, output: percent
int32_t vdm_get_download_position_handle(void *block);  // TM_PARA_VOD_QUERY, output: position
int32_t vdm_get_bitrate_handle(void *block);            // TM_PARA_VOD_QUERY, output: bitrate
int32_t vdm_is_download_finished_handle(void *block);   // TM_PARA_VOD_QUERY, output: flag
int32_t vdm_vod_report_handle(void *block);             // TM_PARA_VOD_REPORT
// Non-waiting (TM_PARA_VALUE, value1); they release their block.
int32_t vdm_set_buffer_time_handle(void *block);
int32_t vdm_set_vod_buffer_size_handle(void *block);

// Stops VOD reading of a task; keep 1 detaches the manager and keeps its cache.
int32_t vdm_vod_stop_task(uint32_t task_id, uint32_t keep);
// Number of tasks being read.
uint32_t vdm_get_vod_task_num();
// Data manager events of a task in VOD mode.
int32_t vdm_dm_notify_buffer_recved(P2SP_TASK *task, RANGE_DATA_BUFFER *node);
int32_t vdm_dm_get_data_buffer_by_range(P2SP_TASK *task, const RANGE *range, LIST *buffers);
int32_t vdm_dm_notify_check_error_by_range(P2SP_TASK *task, const RANGE *range);
