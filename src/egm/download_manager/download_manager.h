// The download-task module: persistent download tasks kept in the task store
// file and run through the download engine, and the VOD use of those tasks
// (a VOD task of the table with its cache file, or a download played while
// it downloads or after it finished). This header holds the records handed
// to callers, the module's steps that the scheduler runs, and the handlers
// the egm_ interface posts to the task-manager thread.
//
// Task ids: download tasks take ids below 2^30 from a stored counter; a VOD
// task of the table has the id N + 0x80000000 (0x80000001 to 0xA0000000);
// ids above 0xA0000000 belong to the pure VOD tasks (vod_task/).
#pragma once

#include <cstdint>

// Task types.
constexpr uint32_t EGM_TASK_URL = 0;
constexpr uint32_t EGM_TASK_BT = 1;
constexpr uint32_t EGM_TASK_TCID = 2;
constexpr uint32_t EGM_TASK_GCID = 3;
constexpr uint32_t EGM_TASK_EMULE = 4;
constexpr uint32_t EGM_TASK_LOCAL_FILE = 5;
constexpr uint32_t EGM_TASK_LAN = 6;

// Task states.
constexpr uint32_t EGM_STATE_WAITING = 0;
constexpr uint32_t EGM_STATE_RUNNING = 1;
constexpr uint32_t EGM_STATE_PAUSED = 2;
constexpr uint32_t EGM_STATE_SUCCESS = 3;
constexpr uint32_t EGM_STATE_FAILED = 4;
constexpr uint32_t EGM_STATE_DELETED = 5;

constexpr uint32_t EGM_TASK_ID_LIMIT = 0x40000000u;  // download ids stay below
constexpr uint32_t EGM_VOD_ID_BASE = 0x80000000u;    // + N for a VOD task of the table

// Create parameters of egm_create_task, filled by the caller.
struct t_egm_create_task {
    uint32_t type;
    const char *path;  // null: the download folder ("system.download_path")
    uint32_t path_len;
    const char *file_name;  // null: derived from the address or id
    uint32_t file_name_len;
    const char *url;  // types 0, 4, 6; below 1024 bytes
    uint32_t url_len;
    const char *ref_url;  // optional
    uint32_t ref_len;
    const char *seed_path;  // type 1; 1 to 1015 bytes
    uint32_t seed_path_len;
    const uint32_t *file_indexes;  // type 1; null: all files but padding
    uint32_t file_index_count;
    const char *tcid;  // 40 hexadecimal digits (types 2, 3, 6)
    uint64_t file_size;  // types 2 and 3 (required for 3)
    const char *gcid;    // 40 hexadecimal digits (type 3)
    uint32_t no_disk;    // VOD tasks only
    uint32_t create_paused;
    const void *user_data;  // optional, kept with the task
    uint32_t user_data_len;
};

// The key of egm_get_task_id_by_eigenvalue.
struct t_egm_eigenvalue {
    uint32_t type;
    const char *url;  // types 0 and 4
    uint32_t url_len;
    char id[40];  // types 1, 2, 3 and 6: info hash, content id or gcid as hexadecimal
};

// The task record handed to callers (zeroed by the interface first).
struct t_egm_task_info {
    uint32_t task_id;
    uint32_t state;  // 3 once the downloaded size reached a known file size
    uint32_t type;
    char file_name[512];  // not terminated by the task manager
    char file_path[512];  // the save folder
    uint64_t file_size;
    uint64_t downloaded_size;
    uint32_t start_time;
    uint32_t finish_time;
    uint32_t failure_code;
    uint32_t bt_file_count;
    uint32_t deleted;
    uint32_t no_disk;
};

// The status of a running task (zeroed by the interface first).
struct t_egm_running_status {
    uint32_t type;
    uint32_t running_state;  // 1 running, 3 finished, 4 failed
    uint64_t file_size;
    uint64_t downloaded_size;
    uint32_t download_speed;  // bytes per second
    uint32_t upload_speed;
    uint32_t working_connections;
    uint32_t connecting_connections;
};

// ---- Module steps (task-manager thread) ----------------------------------------------
int32_t init_download_manager_module();
int32_t uninit_download_manager_module();
// Starts loading the stored tasks on a thread of their own.
int32_t dt_load_tasks();
// The same load on the calling thread, done when it returns (the fuzz target
// of the task store, which loads a store per input).
int32_t dt_load_tasks_here();
// 1 while the stored tasks are still loading.
int32_t dt_is_loading();
int32_t dt_clear();
// The table pass, once a second.
int32_t dt_scheduler();
int32_t dt_stop_all_waiting_tasks();
int32_t dt_restart_tasks();
int32_t dt_clear_running_tasks_before_restart_eg();
int32_t dt_set_max_running_tasks(uint32_t count);

// The engine task of a task of the table (for the VOD-task module); 0 while
// the table is locked, for an unknown task or one without an engine task.
uint32_t dt_get_task_inner_id(uint32_t task_id);
// Eigenvalues (20 bytes) of an address and of a 40-digit content id.
int32_t dt_get_url_eigenvalue(const char *url, uint32_t len, uint8_t out[20]);
int32_t dt_get_cid_eigenvalue(const char *text, uint8_t out[20]);

// ---- Handlers of the egm_ operations (an EM_POST_PARA each) --------------------
int32_t dt_create_task(void *para);
int32_t dt_stop_task(void *para);
int32_t dt_start_task(void *para);
int32_t dt_vod_start_task(void *para);
int32_t dt_destroy_task(void *para);
int32_t dt_get_task_info(void *para);
int32_t dt_get_task_download_info(void *para);
int32_t dt_get_task_url(void *para);
int32_t dt_set_task_url(void *para);
int32_t dt_get_task_tcid(void *para);
int32_t dt_get_task_id_by_state(void *para);
int32_t dt_get_all_task_need_space(void *para);
int32_t em_add_server_resource(void *para);
int32_t dt_get_task_id_by_eigenvalue(void *para);
int32_t dt_run_task(void *para);
int32_t dt_set_vod_cache_path(void *para);
int32_t dt_clear_vod_cache(void *para);
int32_t dt_set_vod_buffer_time(void *para);
int32_t dt_set_vod_buffer_size(void *para);
int32_t dt_create_vod_task(void *para);
int32_t dt_stop_vod_task(void *para);
int32_t dt_vod_read_file(void *para);
int32_t dt_vod_get_buffer_percent(void *para);
int32_t dt_vod_is_download_finished(void *para);
int32_t dt_vod_get_bitrate(void *para);
int32_t dt_vod_get_download_position(void *para);
int32_t dt_vod_get_download_mode(void *para);
int32_t dt_vod_report(void *para);

// Direct, on the caller's thread: 102403 while the tasks load, 102434 when
// the task does not run, 102410 when the running table stays busy.
int32_t dt_get_task_running_status(uint32_t task_id, t_egm_running_status *status);
