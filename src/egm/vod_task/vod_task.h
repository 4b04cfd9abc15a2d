// Pure VOD tasks: engine tasks that keep their data in memory only, are never
// stored, and live as long as some player holds them. A task's id is its
// engine task id minus 0x60000000 (so above 0xA0000000); tasks are shared by
// source type and eigenvalue with a reference count. Reads and queries go to
// the engine task; they also accept a download-task id up to 0x80000000,
// which they turn into its engine task. Task-manager thread only, but for
// the running status.
#pragma once

#include <cstdint>

// Create parameters of a VOD task, filled by the caller.
struct t_egm_create_vod_task {
    uint32_t source_type;  // 0 URL, 1 torrent, 2 tcid, 3 tcid with gcid, 4 ed2k, 5 none, 6 URL with tcid
    char *url;             // types 0, 4, 6
    uint32_t url_len;      // below 1024
    const char *ref_url;   // types 0, 6; may be null
    uint32_t ref_len;
    const char *torrent_path;  // type 1
    uint32_t torrent_path_len;
    const uint32_t *file_indexes;  // type 1; null: every usable file
    uint32_t file_index_count;
    const char *tcid;  // 40 hexadecimal characters (types 2, 3, 6)
    uint64_t file_size;  // types 2, 3
    uint32_t reserved;
    const char *gcid;  // 40 hexadecimal characters (type 3)
    uint32_t check_flag;  // the engine verifies received data
    uint32_t pure_vod;    // 1: a task of this module; else VOD on a download task
    const char *cookie;   // types 0, 6; used only when it begins with "Cookie:"
    uint32_t cookie_len;
};
struct t_egm_running_status;
struct t_egm_eigenvalue;

constexpr uint32_t VOD_ID_OFFSET = 0x60000000u;  // engine id - offset = VOD id

int32_t init_vod_module();
// Deletes every engine task of the module.
int32_t uninit_vod_module();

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

// Direct, on the caller's thread: the engine's status of the task.
int32_t vod_get_task_running_status(uint32_t task_id, t_egm_running_status *status);
// The first task in id order with the key's eigenvalue, whatever its source
// type; 102433 when there is none.
int32_t vod_get_task_id_by_eigenvalue(const t_egm_eigenvalue *key, uint32_t *task_id);
