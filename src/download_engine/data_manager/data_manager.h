// The data manager: the data hub of one download task.
//
// Every byte any pipe of the task receives is handed to dm_put_data; the data
// manager decides whether to keep it, hands it to the task's file
// information for buffering, block checking and writing, and records which
// resource supplied which units. It decides the name of the work file,
// accepts or refuses file sizes reported by sources and by the resource hub,
// keeps the task's content ids (cid, gcid, block hashes), turns block-check
// failures into corrective action (fetching again, blaming resources, falling
// back to the origin resource), declares the download finished when every
// block is checked and both content ids agree, and closes and renames the
// file. It answers the dispatcher through DISPATCHER_DATA_INFO, serves the
// VOD data manager in VOD and no-disk modes, and counts bytes for the
// statistics reports.
//
// Engine thread only; the file operations complete on that thread too.
#pragma once

#include <cstdint>

#include "common/common/list.h"
#include "common/common/range.h"
#include "download_engine/data_manager/data_checker.h"
#include "download_engine/data_manager/file_info.h"
#include "download_engine/data_manager/file_manager.h"

struct DATA_MANAGER;
struct DATA_PIPE;
struct P2SP_TASK;
struct RANGE_DATA_BUFFER;
struct RESOURCE;

// ---- Error codes (data and file managers, block 6144) ----

// A text is too long for its field (same code as the file information's).
constexpr int32_t DM_ERR_TEXT_TOO_LONG = 6152;
// A file size of 0, or a hub size that differs from the known size.
constexpr int32_t DM_ERR_FILE_SIZE_INVALID = 6153;
// No file name can be decided (no name, no URL, no unique name that fits).
constexpr int32_t DM_ERR_DECIDE_FILE_NAME = 6157;
// A progress file that cannot be resumed (path too long, a file missing,
// unreadable).
constexpr int32_t DM_ERR_OPEN_OLD_FILE = 6159;
// A size below 8192 bytes reported before the resource hub answered.
constexpr int32_t DM_ERR_FILE_SIZE_TOO_SMALL = 6160;
// A size below 8192 bytes against a known size of 1 MiB or more.
constexpr int32_t DM_ERR_FILE_SIZE_SHRINK = 6161;
// No data manager: the status of a task that has none.
constexpr int32_t DM_ERR_NOT_AVAILABLE = 7167;

// ---- Statuses (dm_get_status_code) ----

constexpr int32_t DM_STATUS_STOPPED = 99;
constexpr int32_t DM_STATUS_FINISHED = 100;
constexpr int32_t DM_STATUS_RUNNING = 101;
constexpr int32_t DM_STATUS_BLOCK_CANNOT_CORRECT = 102;
constexpr int32_t DM_STATUS_CID_CALC_FAILED = 103;
constexpr int32_t DM_STATUS_GCID_CALC_FAILED = 104;
constexpr int32_t DM_STATUS_CID_MISMATCH = 105;
constexpr int32_t DM_STATUS_GCID_MISMATCH = 106;
constexpr int32_t DM_STATUS_CREATE_FILE_FAILED = 107;
constexpr int32_t DM_STATUS_WRITE_FILE_FAILED = 108;
constexpr int32_t DM_STATUS_BCID_NO_MEMORY = 110;
constexpr int32_t DM_STATUS_CHECK_WAIT_MEMORY = 111;  // reported as 101
constexpr int32_t DM_STATUS_DISK_FULL = 112;
constexpr int32_t DM_STATUS_CID_READ_FAILED = 113;
constexpr int32_t DM_STATUS_CID_WAIT_MEMORY = 114;  // reported as 101
constexpr int32_t DM_STATUS_VOD_FINISHED = 150;

// ---- Limits ----

constexpr uint32_t DM_FILE_SUFFIX_SIZE = 16;       // the hub's suffix: 15 characters and the terminator
constexpr uint32_t DM_NAME_BUFFER_SIZE = 504;      // names are built in buffers of this size
constexpr uint32_t DM_NAME_CUT = 500;              // a name of 504 bytes or more is cut to this
constexpr uint32_t DM_UNIQUE_PATH_MAX = 1016;      // path + stem + "_" + k must stay below this
// The longest decided name: the name followed by ".gd" must fit the name
// field of the progress file, so that a resumed download can be loaded.
constexpr uint32_t DM_DECIDED_NAME_MAX = FILE_INFO_CFG_NAME_MAX - 3;
// A suffix up to this long is kept when a name is cut to fit.
constexpr uint32_t DM_KEPT_SUFFIX_MAX = 32;
constexpr uint32_t DM_SMALL_FILE_SIZE = 8192;      // sizes below this are suspicious
constexpr uint64_t DM_LARGE_FILE_SIZE = 1048576;   // a known size from which a tiny one is refused
constexpr uint32_t DM_VOD_WINDOW_UNITS = 256;      // units of one VOD window
constexpr uint32_t DM_NO_EMERGENCY_POS = 0xFFFFFFFFu;
constexpr const char *DM_WORK_FILE_SUFFIX = ".gd";
// Added to the names of a work file and progress file whose record was
// refused: the partial download is kept, not resumed.
constexpr const char *DM_OLD_FILE_SUFFIX = ".old";

// ---- The dispatcher's view of the data manager ----

typedef uint64_t (*ds_get_file_size_fn)(DATA_MANAGER *owner);
typedef int32_t (*ds_is_only_using_origin_res_fn)(DATA_MANAGER *owner);
typedef int32_t (*ds_is_origin_resource_fn)(DATA_MANAGER *owner, RESOURCE *resource);
typedef int32_t (*ds_get_priority_range_fn)(DATA_MANAGER *owner, RANGE_LIST *out);
typedef int32_t (*ds_get_uncomplete_range_fn)(DATA_MANAGER *owner, RANGE_LIST *out);
typedef int32_t (*ds_get_error_range_block_list_fn)(DATA_MANAGER *owner, LIST **out);
typedef int32_t (*ds_is_vod_mode_fn)(DATA_MANAGER *owner);

// Filled by dm_get_dispatcher_data_info; every operation takes the owner.
struct DISPATCHER_DATA_INFO {
    ds_get_file_size_fn get_file_size;
    ds_is_only_using_origin_res_fn is_only_using_origin_res;
    ds_is_origin_resource_fn is_origin_resource;
    ds_get_priority_range_fn get_priority_range;
    ds_get_uncomplete_range_fn get_uncomplete_range;
    ds_get_error_range_block_list_fn get_error_range_block_list;
    ds_is_vod_mode_fn is_vod_mode;
    DATA_MANAGER *owner;
};

// ---- The record ----

struct DATA_MANAGER {
    FILE_INFO file_info;  // first: the data manager is the file information's context
    RANGE_MANAGER range_manager;
    CORRECT_MANAGER correct_manager;
    RANGE_LIST cid_range_list;  // units of the three content-id samples
    RESOURCE *origin_res = nullptr;  // not owned
    int32_t status = DM_STATUS_RUNNING;
    uint32_t only_use_origin = 0;
    uint32_t hub_answered = 0;
    uint32_t finish_pending = 0;  // rename to the final name when the file closes
    uint32_t is_closing = 0;      // after dm_unit_data_manager until the file has closed
    char file_suffix[DM_FILE_SUFFIX_SIZE] = {};  // the hub's suffix, without a dot
    uint32_t is_vod_mode = 0;
    uint32_t emergency_pos = DM_NO_EMERGENCY_POS;
    uint32_t window_count = 0;
    uint32_t is_no_disk = 0;
    uint32_t is_check_data = 0;
    uint64_t server_bytes = 0;  // HTTP and FTP resources
    uint64_t peer_bytes = 0;    // peers that are not CDN peers
    uint64_t cdn_bytes = 0;     // CDN peers
    uint64_t cloud_bytes = 0;   // the cloud service (its HTTP resources and peers of from code 7)
    P2SP_TASK *task = nullptr;  // the owner, not owned
    int32_t update_msgid = 0;   // the posted state update, 0 when none
    uint32_t release_pending = 0;  // closed and reported: freed on the frame's next pass
};

// ---- Module ----

// Reads the settings of the data buffer pool, the correct manager and the
// data receiver, creates the node and error-block slabs and the pool.
int32_t init_data_manager_module();
// Releases the slabs and the pool, and data managers whose close never
// reported (the frame stopped first).
int32_t uninit_data_manager_module();
// Data managers not yet freed (a stopped one lives until its file closed).
uint32_t dm_get_data_manager_num();

// ---- Life cycle ----

// Makes the task's data manager (status 101).
int32_t dm_init_data_manager(DATA_MANAGER **data_manager, P2SP_TASK *task);
// Stops the data manager and closes the work file. 0 when the close goes on:
// pt_notify_file_closing_result_event then reports its end, after which the
// record is freed. Any other answer (a second stop, a null record) means no
// report will come.
int32_t dm_unit_data_manager(DATA_MANAGER *data_manager);
// 1 when a data manager that is closing (its task deleted, the close not yet
// reported) has the work file of file_name in the folder path (ending in
// "/"): until it is closed, its files are still being written.
int32_t dm_is_work_file_closing(const char *path, const char *file_name);
// User file name and path (each at most 511 bytes), origin URL and reference
// URL (each at most 1023): 6152 when a text is too long.
int32_t dm_set_file_info(DATA_MANAGER *data_manager, const char *file_name, const char *path, const char *url,
                         const char *ref_url);
int32_t dm_set_origin_url_info(DATA_MANAGER *data_manager, const char *url, const char *ref_url);
int32_t dm_set_origin_resource(DATA_MANAGER *data_manager, RESOURCE *resource);
int32_t dm_set_user_data(DATA_MANAGER *data_manager, const char *data, uint32_t length);
// Resumes from the progress file at cfg_path: 0; 6159 when a file is missing
// (a lone work file is deleted, a lone progress file kept); the progress
// file's refusal (6166 to 6169) when its record cannot be trusted, the work
// file and progress file then renamed with ".old" (and a number when
// taken); or the error that kept it from being read (both files kept).
int32_t dm_open_old_file(DATA_MANAGER *data_manager, const char *cfg_path);
// Deletes the progress file and the work file.
int32_t dm_delete_tmp_file(DATA_MANAGER *data_manager);
int32_t dm_set_vod_mode(DATA_MANAGER *data_manager, uint32_t flag);
int32_t dm_is_vod_mode(DATA_MANAGER *data_manager);
int32_t dm_vod_set_no_disk_mode(DATA_MANAGER *data_manager);
int32_t dm_vod_is_no_disk_mode(DATA_MANAGER *data_manager);
int32_t dm_vod_set_check_data_mode(DATA_MANAGER *data_manager);
int32_t dm_vod_is_check_data_mode(DATA_MANAGER *data_manager);
// The file information's write mode (0 unit-ordered, 1 block-ordered).
int32_t dm_set_write_mode(DATA_MANAGER *data_manager, uint32_t mode);
// The file information's complete flag (a block-ordered file holds all).
int32_t dm_is_file_complete(DATA_MANAGER *data_manager);
// The once-a-second duty.
int32_t dm_handle_extra_things(DATA_MANAGER *data_manager);
P2SP_TASK *dm_get_task(DATA_MANAGER *data_manager);

// ---- Names, sizes and content ids ----

// What the file name is decided from.
struct DM_NAME_SOURCES {
    const char *user_name;       // the user's name, may be empty
    const char *suggested_name;  // the name the task's server resources offer, may be empty
    const char *origin_url;      // may be empty
    const char *hub_suffix;      // the hub's suffix without a dot, may be empty
    const char *path;            // the save folder (names are tested for existence in it)
};
// The decision rule: the name (without ".gd") into name (size bytes): 0, or
// 6157. The result is always one plain name inside the folder, at most
// DM_DECIDED_NAME_MAX bytes (a longer name is cut, keeping its suffix), and
// never a name that a live data manager has decided in the same folder.
int32_t dm_decide_filename_from(const DM_NAME_SOURCES *sources, char *name, uint32_t size);
// 1 with the final name (with ".gd" while downloading), deciding it first
// when there is none; 0 when none can be decided.
int32_t dm_decide_and_get_file_name(DATA_MANAGER *data_manager, char *name, uint32_t size);
// 1 with the stored final name (terminated, at most size bytes), else 0.
int32_t dm_get_filnal_file_name(DATA_MANAGER *data_manager, char *name, uint32_t size);
int32_t dm_set_file_suffix(DATA_MANAGER *data_manager, const char *suffix);
const char *dm_get_file_suffix(DATA_MANAGER *data_manager);
// 0 no suffix, 1 binary suffix, 2 other.
int32_t dm_get_file_type(DATA_MANAGER *data_manager);
// 1 with the URL (the record's own text) when not empty, else 0 and null.
int32_t dm_get_origin_url(DATA_MANAGER *data_manager, const char **url);
int32_t dm_get_origin_ref_url(DATA_MANAGER *data_manager, const char **ref_url);
int32_t dm_set_file_size(DATA_MANAGER *data_manager, uint64_t file_size);
uint64_t dm_get_file_size(DATA_MANAGER *data_manager);
uint32_t dm_get_block_size(DATA_MANAGER *data_manager);
uint32_t dm_get_file_percent(DATA_MANAGER *data_manager);
uint64_t dm_get_download_data_size(DATA_MANAGER *data_manager);
uint64_t dm_get_writed_data_size(DATA_MANAGER *data_manager);
int32_t dm_get_status_code(DATA_MANAGER *data_manager);
int32_t dm_set_cid(DATA_MANAGER *data_manager, const uint8_t *cid);
int32_t dm_set_gcid(DATA_MANAGER *data_manager, const uint8_t *gcid);
// The resource hub's answer (level passed through, unused): 0, 6153, 1025.
int32_t dm_set_hub_return_info(DATA_MANAGER *data_manager, uint32_t level, const uint8_t *bcids, uint32_t bcid_count,
                               uint32_t block_size, uint64_t file_size);
int32_t dm_shub_no_result(DATA_MANAGER *data_manager);
// 1 with the 20-byte id, else 0.
int32_t dm_get_cid(DATA_MANAGER *data_manager, uint8_t *cid);
int32_t dm_get_shub_gcid(DATA_MANAGER *data_manager, uint8_t *gcid);
int32_t dm_get_calc_gcid(DATA_MANAGER *data_manager, uint8_t *gcid);
int32_t dm_bcid_is_valid(DATA_MANAGER *data_manager);
// 1 with the block count and the hash array (count x 20 bytes, the record's
// own), else 0 and null.
int32_t dm_get_bcids(DATA_MANAGER *data_manager, uint32_t *count, const uint8_t **hashes);
int32_t dm_only_use_origin(DATA_MANAGER *data_manager);

// ---- Data path ----

// A buffer of *length bytes from the pool (*length becomes its size); on
// memory pressure buffered data is written out (or handed to the VOD cache)
// and the pool's error returned so that the pipe tries again.
int32_t dm_get_data_buffer(DATA_MANAGER *data_manager, char **buffer, uint32_t *length);
// Returns the buffer in *buffer to the pool and clears *buffer.
int32_t dm_free_data_buffer(DATA_MANAGER *data_manager, char **buffer, uint32_t length);
// Takes the data of range: on return *buffer is null when the data manager
// kept it; in every other case the buffer is back in the pool.
int32_t dm_put_data(DATA_MANAGER *data_manager, const RANGE *range, char **buffer, uint32_t data_length,
                    uint32_t buffer_length, RESOURCE *resource);
// Reads written data back: the file manager's answer, or -1.
int32_t dm_asyn_read_data_buffer(DATA_MANAGER *data_manager, RANGE_DATA_BUFFER *node, fm_read_completion completion,
                                 void *context);
int32_t dm_notify_dispatch_data_finish(DATA_MANAGER *data_manager, DATA_PIPE *pipe);
RANGE_LIST *dm_get_checked_range_list(DATA_MANAGER *data_manager);
RANGE_LIST *dm_get_recved_range_list(DATA_MANAGER *data_manager);
int32_t dm_range_is_recv(DATA_MANAGER *data_manager, const RANGE *range);
int32_t dm_range_is_write(DATA_MANAGER *data_manager, const RANGE *range);
int32_t dm_range_is_check(DATA_MANAGER *data_manager, const RANGE *range);
// Appends the buffered nodes overlapping the units: 0 when one was found,
// else -1.
int32_t dm_get_range_data_buffer(DATA_MANAGER *data_manager, uint32_t start, uint32_t count, LIST *out);
// Each output may be null.
int32_t dm_get_dl_bytes(DATA_MANAGER *data_manager, uint64_t *server, uint64_t *peer, uint64_t *cdn,
                        uint64_t *cloud);
// The seventeen report counters.
uint64_t *dm_get_report_para(DATA_MANAGER *data_manager);
// The connect manager's abandon callback: 1.
int32_t dm_abandon_resource(DATA_MANAGER *data_manager, RESOURCE *resource);
// 1 when the download counts as fully on disk.
int32_t dm_check_lumo_lan_file_finished(DATA_MANAGER *data_manager);

// ---- Dispatcher ----

int32_t dm_get_dispatcher_data_info(DATA_MANAGER *data_manager, DISPATCHER_DATA_INFO *info);
uint64_t dm_ds_intereface_get_file_size(DATA_MANAGER *data_manager);
int32_t dm_ds_intereface_is_only_using_origin_res(DATA_MANAGER *data_manager);
int32_t dm_ds_intereface_is_origin_resource(DATA_MANAGER *data_manager, RESOURCE *resource);
int32_t dm_ds_intereface_get_priority_range(DATA_MANAGER *data_manager, RANGE_LIST *out);
int32_t dm_ds_intereface_get_uncomplete_range(DATA_MANAGER *data_manager, RANGE_LIST *out);
// *out: the error-block list (ERROR_BLOCK*) when not empty, else null.
int32_t dm_ds_intereface_get_error_range_block_list(DATA_MANAGER *data_manager, LIST **out);
int32_t dm_ds_is_vod_mod(DATA_MANAGER *data_manager);
// The priority ranges less what is received: 0 with nothing (out untouched)
// or with ranges; 1 when they have just been used up.
int32_t dm_get_priority_range(DATA_MANAGER *data_manager, RANGE_LIST *out);
// The ranges still missing (in VOD mode a window from the emergency
// position): 1 when the window moved during the call, else 0.
int32_t dm_get_uncomplete_range(DATA_MANAGER *data_manager, RANGE_LIST *out);

// ---- VOD ----

int32_t dm_set_emerge_rangelist(DATA_MANAGER *data_manager, const RANGE_LIST *list);
int32_t dm_drop_buffer_not_in_emerge_windows(DATA_MANAGER *data_manager, const RANGE_LIST *windows);
int32_t dm_flush_data_to_vod_cache(DATA_MANAGER *data_manager);
// nodes: a list of RANGE_DATA_BUFFER* whose ranges are freed here.
int32_t dm_vod_no_disk_notify_free_data_buffer(DATA_MANAGER *data_manager, LIST *nodes);
// Forgets each range (checked, written, received, buffered).
int32_t dm_notify_free_data_buffer(DATA_MANAGER *data_manager, const RANGE_LIST *list);
// Frees the buffers of each range; the received list keeps them.
int32_t dm_notify_only_free_data_buffer(DATA_MANAGER *data_manager, const RANGE_LIST *list);

// ---- Callbacks registered with the file information (context: the data
// manager) ----

int32_t dm_notify_file_create_result(void *context, int32_t result);
int32_t dm_notify_file_close_result(void *context, int32_t result);
// result: 1 the block passed, 0 it failed.
int32_t dm_notify_file_block_check_result(void *context, const RANGE *range, int32_t result);
// The action on a failed block: blame, verdict, and fetching it again,
// falling back to the origin or giving it up.
int32_t dm_check_block_failure(DATA_MANAGER *data_manager, const RANGE *range);
// 0: every block is checked and the file is complete; else an error status.
int32_t dm_notify_file_result(void *context, int32_t result);
int32_t dm_get_buffer_list_from_cache(void *context, const RANGE *range, LIST *out);
