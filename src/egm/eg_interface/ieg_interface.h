// The task manager's forwarders to the download engine: each ieg_ function
// calls the engine's eg_ operation of the same name with its arguments
// unchanged. Those that start the engine first (the task creations, the HTTP
// requests, the LAN search start and the host-cache clear) start it through
// the scheduler when it is not running, and answer the start's error when
// that fails. Task-manager thread only.
#pragma once

#include <cstdint>

#include "download_engine/build/eg_interface.h"

int32_t ieg_init();
int32_t ieg_uninit();
const char *ieg_get_version();

int32_t ieg_create_new_task_by_url(const char *url, uint32_t url_len, const char *ref_url, uint32_t ref_len,
                                   const char *cookie, uint32_t cookie_len, const char *path, uint32_t path_len,
                                   const char *file_name, uint32_t file_name_len, uint32_t *task_id);
int32_t ieg_create_continue_task_by_url(const char *url, uint32_t url_len, const char *ref_url, uint32_t ref_len,
                                        const char *cookie, uint32_t cookie_len, const char *path,
                                        uint32_t path_len, const char *file_name, uint32_t file_name_len,
                                        uint32_t *task_id);
int32_t ieg_create_new_task_by_tcid(const uint8_t *tcid, uint64_t file_size, const char *file_name,
                                    uint32_t file_name_len, const char *path, uint32_t path_len, uint32_t *task_id);
int32_t ieg_create_continue_task_by_tcid(const uint8_t *tcid, const char *file_name, uint32_t file_name_len,
                                         const char *path, uint32_t path_len, uint32_t *task_id);
int32_t ieg_create_task_by_tcid_file_size_gcid(const uint8_t *tcid, uint64_t file_size, const uint8_t *gcid,
                                               const char *file_name, uint32_t file_name_len, const char *path,
                                               uint32_t path_len, uint32_t *task_id);
// Not supported by the engine: 2058 (after starting it).
int32_t ieg_create_bt_task();
int32_t ieg_create_emule_task();

int32_t ieg_set_task_no_disk(uint32_t task_id);
int32_t ieg_vod_set_task_check_data(uint32_t task_id);
int32_t ieg_start_task(uint32_t task_id);
int32_t ieg_stop_task(uint32_t task_id);
int32_t ieg_delete_task(uint32_t task_id);
int32_t ieg_get_task_info(uint32_t task_id, EG_TASK_INFO *info);
int32_t ieg_get_task_file_name(uint32_t task_id, char *buffer, uint32_t *size);
int32_t ieg_get_task_tcid(uint32_t task_id, uint8_t *tcid);
int32_t ieg_remove_tmp_file(const char *path, const char *file_name);

int32_t ieg_set_task_write_mode(uint32_t task_id, uint32_t mode);
int32_t ieg_add_task_resource(uint32_t task_id, const EG_TASK_RESOURCE *resource);
int32_t ieg_stop_vod(uint32_t task_id);
int32_t ieg_vod_report(uint32_t task_id, const VOD_PLAY_REPORT *report);

// The status of one file of a BitTorrent task.
struct EG_BT_FILE_INFO {
    uint32_t state;  // 0 new, 1 running, 2 finished, 3 failed
    uint64_t file_size;
    uint64_t downloaded_size;
    uint32_t failure_code;
};

// The engine answers 2058.
int32_t ieg_set_seed_switch_type(int32_t mode);
int32_t ieg_get_bt_file_info(uint32_t task_id, uint32_t file_index, EG_BT_FILE_INFO *info);
int32_t ieg_set_download_record_file_path(const char *path);
// Answers -1 without calling the engine.
int32_t ieg_extract_ed2k_url();

int32_t ieg_set_max_tasks(uint32_t count);
int32_t ieg_set_limit_speed(uint32_t download_limit, uint32_t upload_limit);
int32_t ieg_set_max_task_connection(uint32_t count);

int32_t ieg_vod_read_file(uint32_t task_id, uint64_t start, uint64_t length, char *buffer, uint32_t timeout_ms);
int32_t ieg_vod_set_buffer_time(uint32_t buffer_time);
int32_t ieg_vod_get_buffer_percent(uint32_t task_id, uint32_t *percent);
int32_t ieg_vod_get_download_position(uint32_t task_id, uint64_t *position);
int32_t ieg_vod_set_vod_buffer_size(uint32_t buffer_size);
int32_t ieg_vod_get_bitrate(uint32_t task_id, uint32_t selector, uint32_t *bitrate);
int32_t ieg_vod_is_download_finished(uint32_t task_id, int32_t *finished);

int32_t ieg_http_get(const MINI_HTTP_REQUEST *request, uint32_t *request_id);
int32_t ieg_http_post(const MINI_HTTP_REQUEST *request, uint32_t *request_id);
int32_t ieg_http_close(uint32_t request_id);

int32_t ieg_start_search_server(const SEARCH_SERVER_PARA *para);
int32_t ieg_clear_host_ip();
