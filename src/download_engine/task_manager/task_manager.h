// The engine task table: the engine's list of download tasks and the engine
// thread's handlers of the eg_ calls (prefix tm_). It gives task ids, limits
// the number of tasks, runs the one-second refresh that advances every task
// and publishes each task's progress for readers on other threads, and holds
// the engine-wide settings handlers.
//
// Everything runs on the engine thread, except tm_get_task_info, the reader
// of the published table.
#pragma once

#include <cstdint>

#include "common/common/list.h"
#include "download_engine/build/eg_interface.h"

struct CONNECT_MANAGER;
struct P2SP_TASK;

constexpr uint32_t TM_DEFAULT_MAX_TASKS = 5;
constexpr uint32_t TM_INFO_SLOTS = 16;          // slots of the published table
constexpr uint32_t TM_REFRESH_INTERVAL_MS = 1000;

struct TASK_MANAGER {
    uint32_t task_count;
    uint32_t id_counter;          // the last id given
    int32_t refresh_timer_id;     // 0 while no refresh timer runs
    LIST task_list;               // P2SP_TASK pointers in creation order
    uint32_t max_tasks;           // "system.max_tasks"
    // A deleted task's slot could not be cleared (a reader held the board):
    // the next refresh clears the table, even when no task is left.
    uint32_t info_clear_pending;
    uint32_t has_proxy;
    EG_PROXY_INFO proxy;          // the record of eg_init; its password stays here only
};

// ---- Life ---------------------------------------------------------------------

// Creates the table, reads its settings and takes the proxy record (null
// when none).
int32_t init_task_manager(const EG_PROXY_INFO *proxy);
// Stops and releases every task still in the table, then frees the table.
int32_t uninit_task_manager();
void tm_reset_mini_http_pause_count();

// ---- Handlers of the eg_ calls (ASYN_FRAME_FUNC; each takes its TM_PARA_*
// block, writes the result and signals) ----

int32_t tm_create_new_task_by_url(void *block);
int32_t tm_create_continue_task_by_url(void *block);
int32_t tm_create_new_task_by_tcid(void *block);
int32_t tm_create_continue_task_by_tcid(void *block);
int32_t tm_create_task_by_tcid_file_size_gcid(void *block);
int32_t tm_start_task(void *block);
int32_t tm_stop_task(void *block);
int32_t tm_delete_task(void *block);
int32_t tm_set_task_no_disk(void *block);
int32_t tm_set_task_check_data(void *block);
int32_t tm_set_task_write_mode(void *block);
int32_t tm_get_task_file_name(void *block);
int32_t tm_get_task_tcid(void *block);
int32_t tm_get_task_source_info(void *block);
int32_t tm_add_task_resource(void *block);
int32_t tm_get_all_task_id(void *block);
int32_t tm_set_task_num(void *block);
int32_t tm_set_task_connection_limit(void *block);
// Non-waiting: signals nothing and releases its block.
int32_t tm_set_speed_limit(void *block);
int32_t tm_set_system_path(void *block);
int32_t tm_http_get(void *block);
int32_t tm_http_post(void *block);
int32_t tm_http_close(void *block);
int32_t tm_http_clear(void *block);
int32_t tm_logout(void *block);
// Used by eg_uninit (TM_PARA_VALUE): value1 becomes the number of deleted
// tasks whose work file is still closing.
int32_t tm_get_closing_task_num(void *block);

// ---- For other engine modules ----------------------------------------------------

// The reader behind eg_get_task_info (any thread).
int32_t tm_get_task_info(uint32_t task_id, EG_TASK_INFO *info);
// Advances every task and publishes the table now, as the one-second refresh
// does (a data manager calls it when its file closed: a finish or failure is
// seen at once, not at the next refresh).
void tm_publish_task_info();
// 4113 when the table is empty, 4107 when no task has the id.
int32_t tm_get_task_by_id(uint32_t task_id, P2SP_TASK **task);
// Called by the mini HTTP client when a request with a non-negative pause
// word closes.
int32_t tm_resume_global_pipes_after_close_mini_http();
int32_t tm_is_task_exist(const uint8_t *gcid);
// The connect manager of the task with that gcid (file index -1), or null.
CONNECT_MANAGER *tm_get_task_connect_manager(const uint8_t *gcid, int32_t *file_index);
int32_t tm_is_task_exist_by_url(const char *url);
int32_t tm_is_task_exist_by_cid(const uint8_t *tcid);
// Pauses (1) or resumes (0) the pipes and dispatchers of every running task
// except keep.
int32_t tm_pause_download_except_task(P2SP_TASK *keep, uint32_t pause);
// The proxy record of eg_init; -1 when none was given.
int32_t tm_get_proxy_info(EG_PROXY_INFO *proxy);
