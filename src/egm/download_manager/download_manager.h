// The download-task module, as far as the rest of the task manager reaches
// it: its start and stop, the steps the scheduler runs, the handlers of the
// egm_ task and VOD-cache operations, and the task records the interface
// hands to callers. The module itself (task table, store file, running
// logic) is not part of this build: every operation answers
// EGM_ERR_NOT_AVAILABLE; the steps have no tasks to work on.
#pragma once

#include <cstdint>

// The task record handed to callers (zeroed by the interface first).
struct t_egm_task_info {
    uint32_t task_id;
    uint32_t state;
    uint32_t type;
    char file_name[512];
    char file_path[512];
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
    uint32_t running_state;
    uint64_t file_size;
    uint64_t downloaded_size;
    uint32_t download_speed;
    uint32_t upload_speed;
    uint32_t working_connections;
    uint32_t connecting_connections;
};

struct t_egm_create_task;  // create parameters
struct t_egm_eigenvalue;   // the key of a task lookup

// ---- Module steps --------------------------------------------------------------
int32_t init_download_manager_module();
int32_t uninit_download_manager_module();
int32_t dt_load_tasks();
// 1 while the stored tasks are still loading.
int32_t dt_is_loading();
int32_t dt_clear();
int32_t dt_scheduler();
int32_t dt_stop_all_waiting_tasks();
int32_t dt_restart_tasks();
int32_t dt_clear_running_tasks_before_restart_eg();
int32_t dt_set_max_running_tasks(uint32_t count);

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

// Direct, on the caller's thread.
int32_t dt_get_task_running_status(uint32_t task_id, t_egm_running_status *status);
