/*
 * Puts a thin layer of plain functions between the task manager and the engine's C interface,
 * where errors travel back as return codes and results through the caller's pointers. Calls fall
 * into two groups. Those that can be the first work given to the engine pass through
 * ensure_engine, and the engine operation runs only when that returns 0. The others, which act on
 * an existing id or change a setting, go straight to the engine and return its answer whether it
 * runs or not. The layer keeps no state of its own; whether the engine runs is asked of the
 * scheduler on each guarded call.
 */
#include "egm/eg_interface/ieg_interface.h"

#include "egm/em_common/em_errcode.h"
#include "egm/scheduler/em_scheduler.h"

namespace {

// The "starts" rule: the engine is started when it does not run.
int32_t ensure_engine()
{
    // The check and the start are two separate steps with no lock around them, so two threads
    // could both find the engine stopped and both start it. Keeping callers on one thread is what
    // rules this out.
    if (em_is_eg_running())
        return 0;
    // The start's code is handed up unchanged, so callers must treat every nonzero value as
    // "engine not available" and skip their operation.
    return em_start_eg();
}

}  // namespace

// The engine's single init argument is fixed to null here, so callers cannot supply one. This pair
// calls the engine directly and bypasses the scheduler functions that ensure_engine uses.
int32_t ieg_init() { return eg_init(nullptr); }
int32_t ieg_uninit() { return eg_uninit(); }
const char *ieg_get_version() { return eg_get_version(); }

// A failed start ends the call early: if em_start_eg returns 5, the caller gets 5, the engine
// never sees the request and *task_id is not written. The caller must therefore check the result
// before using the id.
int32_t ieg_create_new_task_by_url(const char *url, uint32_t url_len, const char *ref_url, uint32_t ref_len,
                                   const char *cookie, uint32_t cookie_len, const char *path, uint32_t path_len,
                                   const char *file_name, uint32_t file_name_len, uint32_t *task_id)
{
    const int32_t rc = ensure_engine();
    return rc != 0 ? rc
                   : eg_create_new_task_by_url(url, url_len, ref_url, ref_len, cookie, cookie_len, path, path_len,
                                               file_name, file_name_len, task_id);
}

int32_t ieg_create_continue_task_by_url(const char *url, uint32_t url_len, const char *ref_url, uint32_t ref_len,
                                        const char *cookie, uint32_t cookie_len, const char *path,
                                        uint32_t path_len, const char *file_name, uint32_t file_name_len,
                                        uint32_t *task_id)
{
    const int32_t rc = ensure_engine();
    return rc != 0 ? rc
                   : eg_create_continue_task_by_url(url, url_len, ref_url, ref_len, cookie, cookie_len, path,
                                                    path_len, file_name, file_name_len, task_id);
}

// The file name comes before the path here, the reverse of the URL variants. Both are a const char
// pointer with a uint32_t length, so swapped pairs still compile.
int32_t ieg_create_new_task_by_tcid(const uint8_t *tcid, uint64_t file_size, const char *file_name,
                                    uint32_t file_name_len, const char *path, uint32_t path_len, uint32_t *task_id)
{
    const int32_t rc = ensure_engine();
    return rc != 0 ? rc : eg_create_new_task_by_tcid(tcid, file_size, file_name, file_name_len, path, path_len, task_id);
}

// Unlike the new-task form, this one takes no file size. The name again precedes the path.
int32_t ieg_create_continue_task_by_tcid(const uint8_t *tcid, const char *file_name, uint32_t file_name_len,
                                         const char *path, uint32_t path_len, uint32_t *task_id)
{
    const int32_t rc = ensure_engine();
    return rc != 0 ? rc : eg_create_continue_task_by_tcid(tcid, file_name, file_name_len, path, path_len, task_id);
}

// Both hashes are bare byte pointers without a length, so the compiler cannot catch tcid and gcid
// being exchanged; the file size stands between them.
int32_t ieg_create_task_by_tcid_file_size_gcid(const uint8_t *tcid, uint64_t file_size, const uint8_t *gcid,
                                               const char *file_name, uint32_t file_name_len, const char *path,
                                               uint32_t path_len, uint32_t *task_id)
{
    const int32_t rc = ensure_engine();
    return rc != 0 ? rc
                   : eg_create_task_by_tcid_file_size_gcid(tcid, file_size, gcid, file_name, file_name_len, path,
                                                           path_len, task_id);
}

int32_t ieg_create_bt_task()
{
    // A start error takes precedence over the engine's own answer, so the caller can see either
    // code. An engine started here is left running.
    const int32_t rc = ensure_engine();
    return rc != 0 ? rc : eg_create_bt_task();
}

int32_t ieg_create_emule_task()
{
    const int32_t rc = ensure_engine();
    return rc != 0 ? rc : eg_create_emule_task();
}

// From here on no call starts the engine: a task id comes from an earlier creation, which has
// already made sure that it runs.
int32_t ieg_set_task_no_disk(uint32_t task_id) { return eg_set_task_no_disk(task_id); }
int32_t ieg_vod_set_task_check_data(uint32_t task_id) { return eg_vod_set_task_check_data(task_id); }
int32_t ieg_start_task(uint32_t task_id) { return eg_start_task(task_id); }
int32_t ieg_stop_task(uint32_t task_id) { return eg_stop_task(task_id); }
int32_t ieg_delete_task(uint32_t task_id) { return eg_delete_task(task_id); }
int32_t ieg_get_task_info(uint32_t task_id, EG_TASK_INFO *info) { return eg_get_task_info(task_id, info); }
int32_t ieg_get_task_file_name(uint32_t task_id, char *buffer, uint32_t *size)
{
    return eg_get_task_file_name(task_id, buffer, size);
}
int32_t ieg_get_task_tcid(uint32_t task_id, uint8_t *tcid) { return eg_get_task_tcid(task_id, tcid); }
int32_t ieg_remove_tmp_file(const char *path, const char *file_name) { return eg_remove_tmp_file(path, file_name); }

int32_t ieg_set_seed_switch_type(int32_t mode) { return eg_set_seed_switch_type(mode); }
int32_t ieg_get_bt_file_info(uint32_t task_id, uint32_t file_index, EG_BT_FILE_INFO *info)
{
    return eg_get_bt_file_info(task_id, file_index, info);
}
int32_t ieg_set_task_write_mode(uint32_t task_id, uint32_t mode) { return eg_set_task_write_mode(task_id, mode); }
int32_t ieg_add_task_resource(uint32_t task_id, const EG_TASK_RESOURCE *resource)
{
    return eg_add_task_resource(task_id, resource);
}
// The engine's second argument is fixed to -1, as this signature gives callers no way to choose
// it.
int32_t ieg_stop_vod(uint32_t task_id) { return eg_stop_vod(task_id, -1); }
int32_t ieg_vod_report(uint32_t task_id, const VOD_PLAY_REPORT *report) { return eg_vod_report(task_id, report); }
int32_t ieg_set_download_record_file_path(const char *path) { return eg_set_download_record_file_path(path); }
// The answer is constant and does not depend on whether the engine has been initialised, despite
// the constant's name.
int32_t ieg_extract_ed2k_url() { return EGM_ERR_NOT_INIT; }

int32_t ieg_set_max_tasks(uint32_t count) { return eg_set_max_tasks(count); }
// Both limits travel in one call, so changing one means passing the other again. They share a
// type, so keep the order: download first, then upload.
int32_t ieg_set_limit_speed(uint32_t download_limit, uint32_t upload_limit)
{
    return eg_set_limit_speed(download_limit, upload_limit);
}
int32_t ieg_set_max_task_connection(uint32_t count) { return eg_set_max_task_connection(count); }

// No separate capacity goes with the buffer; length is the only bound the engine receives, so the
// buffer must have room for that many bytes.
int32_t ieg_vod_read_file(uint32_t task_id, uint64_t start, uint64_t length, char *buffer, uint32_t timeout_ms)
{
    return eg_vod_read_file(task_id, start, length, buffer, timeout_ms);
}
int32_t ieg_vod_set_buffer_time(uint32_t buffer_time) { return eg_vod_set_buffer_time(buffer_time); }
int32_t ieg_vod_get_buffer_percent(uint32_t task_id, uint32_t *percent)
{
    return eg_vod_get_buffer_percent(task_id, percent);
}
int32_t ieg_vod_get_download_position(uint32_t task_id, uint64_t *position)
{
    return eg_vod_get_download_position(task_id, position);
}
int32_t ieg_vod_set_vod_buffer_size(uint32_t buffer_size) { return eg_vod_set_vod_buffer_size(buffer_size); }
int32_t ieg_vod_get_bitrate(uint32_t task_id, uint32_t selector, uint32_t *bitrate)
{
    return eg_vod_get_bitrate(task_id, selector, bitrate);
}
// The return value is the status of the query; the finished flag itself arrives through the
// pointer, so a return of 0 says nothing about the download.
int32_t ieg_vod_is_download_finished(uint32_t task_id, int32_t *finished)
{
    return eg_vod_is_download_finished(task_id, finished);
}

// Requests may come before any task exists, hence the start. When it fails, *request_id is left
// unwritten and there is nothing to close.
int32_t ieg_http_get(const MINI_HTTP_REQUEST *request, uint32_t *request_id)
{
    const int32_t rc = ensure_engine();
    return rc != 0 ? rc : eg_http_get(request, request_id);
}

int32_t ieg_http_post(const MINI_HTTP_REQUEST *request, uint32_t *request_id)
{
    const int32_t rc = ensure_engine();
    return rc != 0 ? rc : eg_http_post(request, request_id);
}

// Takes the id that a get or post handed out, so the engine is not started just to close a
// request.
int32_t ieg_http_close(uint32_t request_id) { return eg_http_close(request_id); }

int32_t ieg_start_search_server(const SEARCH_SERVER_PARA *para)
{
    const int32_t rc = ensure_engine();
    return rc != 0 ? rc : eg_start_search_server(para);
}

int32_t ieg_clear_host_ip()
{
    const int32_t rc = ensure_engine();
    return rc != 0 ? rc : eg_clear_host_ip();
}
