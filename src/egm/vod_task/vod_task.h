// The VOD-task module (pure streaming tasks, ids above 0xA0000000), as far
// as the rest of the task manager reaches it. Not part of this build: every
// operation answers EGM_ERR_NOT_AVAILABLE.
#pragma once

#include <cstdint>

// Create parameters of a VOD task, filled by the caller.
struct t_egm_create_vod_task {
    uint32_t source_type;  // 0 URL, 1 torrent, 2 tcid, 3 tcid with gcid, 4 ed2k, 6 URL with tcid
    char *url;
    uint32_t url_len;
    const char *ref_url;
    uint32_t ref_len;
    const char *torrent_path;
    uint32_t torrent_path_len;
    const uint32_t *file_indexes;
    uint32_t file_index_count;
    const char *tcid;  // 40 hexadecimal characters
    uint64_t file_size;
    uint32_t reserved;
    const char *gcid;  // 40 hexadecimal characters
    uint32_t check_flag;
    uint32_t pure_vod;  // 1: a task of this module; else VOD on a download task
    const char *cookie;
    uint32_t cookie_len;
};
struct t_egm_running_status;

int32_t init_vod_task_module();
int32_t uninit_vod_task_module();

// Handlers of the egm_ operations (an EM_POST_PARA each).
int32_t vod_create_task(void *para);
int32_t vod_stop_task(void *para);
int32_t vod_get_task_info(void *para);
int32_t vod_read_file(void *para);
int32_t vod_get_buffer_percent(void *para);
int32_t vod_is_download_finished(void *para);
int32_t vod_get_bitrate(void *para);
int32_t vod_get_download_position(void *para);
int32_t vod_report(void *para);

// Direct, on the caller's thread.
int32_t vod_get_task_running_status(uint32_t task_id, t_egm_running_status *status);
