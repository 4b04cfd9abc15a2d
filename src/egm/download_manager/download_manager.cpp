#include "egm/download_manager/download_manager.h"

#include "egm/em_common/em_placeholder.h"

int32_t init_download_manager_module() { return 0; }
int32_t uninit_download_manager_module() { return 0; }
int32_t dt_load_tasks() { return 0; }
int32_t dt_is_loading() { return 0; }
int32_t dt_clear() { return 0; }
int32_t dt_scheduler() { return 0; }
int32_t dt_stop_all_waiting_tasks() { return 0; }
int32_t dt_restart_tasks() { return 0; }
int32_t dt_clear_running_tasks_before_restart_eg() { return 0; }
int32_t dt_set_max_running_tasks(uint32_t) { return 0; }

EM_NOT_AVAILABLE_HANDLER(dt_create_task)
EM_NOT_AVAILABLE_HANDLER(dt_stop_task)
EM_NOT_AVAILABLE_HANDLER(dt_start_task)
EM_NOT_AVAILABLE_HANDLER(dt_vod_start_task)
EM_NOT_AVAILABLE_HANDLER(dt_destroy_task)
EM_NOT_AVAILABLE_HANDLER(dt_get_task_info)
EM_NOT_AVAILABLE_HANDLER(dt_get_task_download_info)
EM_NOT_AVAILABLE_HANDLER(dt_get_task_url)
EM_NOT_AVAILABLE_HANDLER(dt_set_task_url)
EM_NOT_AVAILABLE_HANDLER(dt_get_task_tcid)
EM_NOT_AVAILABLE_HANDLER(dt_get_task_id_by_state)
EM_NOT_AVAILABLE_HANDLER(dt_get_all_task_need_space)
EM_NOT_AVAILABLE_HANDLER(em_add_server_resource)
EM_NOT_AVAILABLE_HANDLER(dt_get_task_id_by_eigenvalue)
EM_NOT_AVAILABLE_HANDLER(dt_run_task)
EM_NOT_AVAILABLE_HANDLER(dt_set_vod_cache_path)
EM_NOT_AVAILABLE_HANDLER(dt_clear_vod_cache)
EM_NOT_AVAILABLE_HANDLER(dt_set_vod_buffer_time)
EM_NOT_AVAILABLE_HANDLER(dt_set_vod_buffer_size)
EM_NOT_AVAILABLE_HANDLER(dt_create_vod_task)
EM_NOT_AVAILABLE_HANDLER(dt_stop_vod_task)
EM_NOT_AVAILABLE_HANDLER(dt_vod_read_file)
EM_NOT_AVAILABLE_HANDLER(dt_vod_get_buffer_percent)
EM_NOT_AVAILABLE_HANDLER(dt_vod_is_download_finished)
EM_NOT_AVAILABLE_HANDLER(dt_vod_get_bitrate)
EM_NOT_AVAILABLE_HANDLER(dt_vod_get_download_position)
EM_NOT_AVAILABLE_HANDLER(dt_vod_get_download_mode)
EM_NOT_AVAILABLE_HANDLER(dt_vod_report)

int32_t dt_get_task_running_status(uint32_t, t_egm_running_status *) { return EGM_ERR_NOT_AVAILABLE; }
