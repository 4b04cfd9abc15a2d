// The dispatcher: decides which data units each pipe of a task fetches.
//
// Every download task owns one DISPATCHER. A dispatch pass (ds_do_dispatch)
// runs on a periodic timer and on demand: it lets the task's connect manager
// open pipes (cm_create_pipes) and then hands ranges of data units to its
// pipes. A pipe dispatch (ds_dispatch_at_pipe) finds new work for one pipe
// that has just finished its range. Both have a normal and a VOD form; the
// data manager tells which, and what is still needed, through the callbacks
// of DISPATCHER_DATA_INFO. Work reaches a pipe only through
// pi_pipe_change_range.
//
// Engine thread only.
#pragma once

#include <cstdint>

#include "common/asyn_frame/msg.h"
#include "common/common/list.h"
#include "common/common/range.h"
#include "download_engine/data_manager/data_manager.h"

struct CONNECT_MANAGER;
struct DATA_MANAGER;
struct DATA_PIPE;

// ---- Error codes ----

// A null dispatcher, pipe or data manager handed to a dispatcher call.
constexpr int32_t DS_ERR_INVALID_ARG = 1624;

// ---- Constants ----

// first_unit and first_unit_time when none is set.
constexpr uint32_t DS_NO_UNIT = 0xFFFFFFFFu;
// The open range given to a pipe while the file size is unknown.
constexpr uint32_t DS_OPEN_RANGE_NUM = 0xFFFFFFFFu;
// Timer tags (the timer's device id) of the periodic and the immediate pass.
constexpr uint32_t DS_PERIODIC_TIMER_ID = 10;
constexpr uint32_t DS_IMMEDIATE_TIMER_ID = 11;
// Speed (bytes per second) below which a VOD pipe counts as slow.
constexpr uint32_t DS_VOD_SLOW_SPEED = 2048;
// Speed a slow origin or CDN pipe is raised to in the VOD pipe dispatch.
constexpr uint32_t DS_VOD_RAISED_SPEED = 4096;
// Resource level of origin and CDN resources.
constexpr uint32_t DS_ORIGIN_CDN_LEVEL = 255;

// ---- Records ----

struct DISPATCHER {
    DISPATCHER_DATA_INFO data_info;   // the data manager's callbacks and owner
    CONNECT_MANAGER *connect_manager; // the task's, not owned
    uint32_t reserved;                // 0, unused
    RANGE_LIST given_out_ranges;      // normal: single-unit marks; VOD: ranges handed out
    RANGE_LIST crowded_starts;        // single-unit marks where more than two boundaries meet
    RANGE_LIST vod_pipe_duplicates;   // ranges the VOD pipe dispatch handed out again
    RANGE_LIST vod_starts;            // single-unit marks at VOD range starts
    uint32_t pipe_count;              // pipes counted by the last VOD pass
    uint32_t first_unit;              // first needed unit given out, DS_NO_UNIT when none
    uint32_t first_unit_time;         // ms clock when it was given out, DS_NO_UNIT when none
    int32_t timer_id;                 // periodic timer, 0 when not running
    int32_t immediate_timer_id;       // pending immediate timer, 0 when none
};

// The dispatcher's settings ("dispatcher." keys), read by
// init_dispatcher_module.
struct DISPATCHER_SETTINGS {
    uint32_t dispatcher_time_interval_s;   // 2
    uint32_t min_dispatch_block_num;       // 1
    uint32_t min_alloc_dispatch_item_num;  // 128
    uint32_t vod_once_alloc_time;          // 10
    uint32_t vod_first_wait_time;          // 3
    uint32_t max_wait_time;                // 15
};

// How the dispatcher reaches the task's connect manager. The engine uses the
// connect manager's own functions; tests may substitute their own pipes.
struct DS_CONNECT_OPS {
    int32_t (*create_pipes)(CONNECT_MANAGER *manager);
    // Appends the manager and its sub managers to the list.
    int32_t (*get_connect_manager_list)(CONNECT_MANAGER *manager, LIST *out);
    LIST *(*connecting_server_pipes)(CONNECT_MANAGER *manager);
    LIST *(*working_server_pipes)(CONNECT_MANAGER *manager);
    LIST *(*connecting_peer_pipes)(CONNECT_MANAGER *manager);
    LIST *(*working_peer_pipes)(CONNECT_MANAGER *manager);
    LIST *(*cdn_pipes)(CONNECT_MANAGER *manager);
};
// Replaces the connect manager operations; null restores the engine's.
void ds_set_connect_ops(const DS_CONNECT_OPS *ops);

// Steps of the normal dispatch pass, told to an observer before the pass
// hands out ranges in that step. A test watches them to tell the work that
// is handed out once from the work deliberately handed out again.
constexpr uint32_t DS_STEP_CORRECTIONS = 1;    // error blocks to correcting pipes
constexpr uint32_t DS_STEP_PARTIAL = 2;        // partial pipes, units nobody else got
constexpr uint32_t DS_STEP_WHOLE_FILE = 3;     // the whole file to a pipe without range support
constexpr uint32_t DS_STEP_WALK = 4;           // busy pipes extended along the download map
constexpr uint32_t DS_STEP_REST = 5;           // needed ranges nobody holds, to idle pipes
constexpr uint32_t DS_STEP_DUPLICATE = 6;      // work handed out again to pipes left idle
typedef void (*ds_step_observer)(uint32_t step);
// Installs the observer of the normal pass's steps; null removes it.
void ds_set_step_observer(ds_step_observer observer);

// ---- Module ----

// Reads the "dispatcher." settings (storing defaults for missing keys).
int32_t init_dispatcher_module();
int32_t uninit_dispatcher_module();
// The settings in force.
const DISPATCHER_SETTINGS *ds_get_settings();
int32_t get_dispatcher_cfg_parameter();

// ---- One task's dispatcher ----

// Sets up a dispatcher record in place: copies the data info, keeps the
// connect manager, clears timers, lists and counters, first unit and time -1.
int32_t ds_init_dispatcher(DISPATCHER *dispatcher, const DISPATCHER_DATA_INFO *data_info,
                           CONNECT_MANAGER *connect_manager);
// Clears what ds_init_dispatcher set (lists, data info; timers must be
// stopped first).
int32_t ds_unit_dispatcher(DISPATCHER *dispatcher);

// The task's form: allocates the record, takes the data info from the data
// manager (dm_get_dispatcher_data_info) and initialises it.
int32_t ds_init_dispatcher(DISPATCHER **dispatcher, DATA_MANAGER *data_manager,
                           CONNECT_MANAGER *connect_manager);
// Stops the timers, clears the record and frees it (null accepted).
int32_t ds_uninit_dispatcher(DISPATCHER *dispatcher);

// Starts the periodic timer and runs one pass at once.
int32_t ds_start_dispatcher(DISPATCHER *dispatcher);
// Cancels the periodic and the immediate timer.
int32_t ds_stop_dispatcher(DISPATCHER *dispatcher);
// Starts a one-shot 0 ms pass unless one is already pending.
int32_t ds_start_dispatcher_immediate(DISPATCHER *dispatcher);
// Timer callback of both timers (user data: the dispatcher).
int32_t ds_dispatcher_timer_handler(const MSG_INFO *info, int32_t result, int16_t remaining_notices,
                                    uint32_t elapsed_ms, int32_t msgid);

// One dispatch pass: connect pass, then the no-size, origin, VOD or normal
// pass.
int32_t ds_do_dispatch(DISPATCHER *dispatcher);
int32_t ds_dispatch_at_no_filesize(DISPATCHER *dispatcher);
int32_t ds_dispatch_at_origin_res(DISPATCHER *dispatcher);
int32_t ds_dispatch_at_muti_res(DISPATCHER *dispatcher);
int32_t ds_dispatch_at_muti_res_nomal(DISPATCHER *dispatcher);
int32_t ds_dispatch_at_muti_res_vod(DISPATCHER *dispatcher);

// Finds new work for one pipe that finished its range.
int32_t ds_dispatch_at_pipe(DISPATCHER *dispatcher, DATA_PIPE *pipe);
int32_t ds_dispatch_at_pipe_normal(DISPATCHER *dispatcher, DATA_PIPE *pipe);
int32_t ds_dispatch_at_pipe_vod(DISPATCHER *dispatcher, DATA_PIPE *pipe);

// ---- Shared steps ----

// Gives the pipe a range: 1 when taken (or nothing to give), 0 on refusal.
int32_t ds_assigned_range_to_pipe(DATA_PIPE *pipe, const RANGE *range);
// Removes and returns the first pipe of the first non-empty list in the
// order first, fourth, second, third (null lists skipped); null when empty.
DATA_PIPE *ds_get_data_pipe(LIST *first, LIST *second, LIST *third, LIST *fourth);
// Moves zero-speed pipes (all but the last) to the end, order kept otherwise.
int32_t ds_adjust_pipe_list(LIST *list);
// The VOD speed cap of a pipe in units: vod_once_alloc_time × speed / unit.
uint32_t ds_get_vod_speed_cap(const DATA_PIPE *pipe);
