// The file information of a download task: what the task knows about the
// file it downloads. Its names and path, its size and block geometry, its
// content ids and block hashes, which units are received, written and
// checked, and the work file and progress file on disk.
//
// The download is written into a work file in the task's path, named like
// the final file followed by ".gd"; beside it the progress file (the work
// file's name followed by ".cfg") records what the work file holds, so that
// a stopped task continues after a restart. The progress file layout
// (version 7, little-endian, packed):
//
//   version (32) = 7 | user data length N (32) | user data (N)
//   | unit size (32) | file size (64) | suffix flag (8)
//   | name length (32) | name | origin URL length (32) | origin URL
//   | reference URL length (32) | reference URL | block size (32)
//   | content id length (32) = 20 | content id valid (32) | content id (20, when valid)
//   | range count K (32) | K x (index (32), num (32)) of the written list, in units of the unit size
//   | bitmap present (32) | [bitmap length M (32) | checked bitmap (M)]
//   | write mode (32) | [block index array of the file manager, write mode 1]
//
// Versions 3 to 6 are read as well (3 and 4 without unit size, 3 without the
// bitmap word, 3 to 5 without the write mode, 3 to 6 without user data).
//
// Engine thread only. The five callbacks report to the data manager.
#pragma once

#include <cstdint>

#include "common/common/errcode.h"
#include "common/common/list.h"
#include "common/common/range.h"
#include "download_engine/data_manager/data_checker.h"
#include "download_engine/data_manager/data_receiver.h"
#include "download_engine/data_manager/file_manager.h"

// ---- Error codes (data and file managers, block 6144) ----

// A text is too long for its field; nothing is stored.
constexpr int32_t FI_ERR_TEXT_TOO_LONG = 6152;
// Creating the work file: the path is empty.
constexpr int32_t FI_ERR_EMPTY_PATH = 6155;
// Creating the work file: the final name is empty.
constexpr int32_t FI_ERR_EMPTY_NAME = 6156;
// The file manager refused to create the work file.
constexpr int32_t FI_ERR_CREATE_REFUSED = 6158;
// Progress file: it ends before a field it must hold.
constexpr int32_t FI_ERR_CFG_TRUNCATED = 6166;
// Progress file: a version other than 3 to 7.
constexpr int32_t FI_ERR_CFG_BAD_VERSION = 6167;
// Progress file: a length or value that does not fit (name above 504 bytes,
// URL above 1024, content id length not 20, unit size 0, bitmap length not
// that of the block count, a range beyond the unit numbers, write mode
// above 1).
constexpr int32_t FI_ERR_CFG_INCONSISTENT = 6168;
// A file name that is not a plain name inside the download folder (empty,
// "." or "..", or holding a slash, a backslash or a zero byte).
constexpr int32_t FI_ERR_BAD_FILE_NAME = 6169;
// Renaming the finished work file: a file of the new name already exists.
constexpr int32_t FI_ERR_NAME_TAKEN = 6170;

// Results given to the data manager's callbacks.
constexpr int32_t FI_RESULT_CREATE_FAILED = 107;  // the work file could not be created or resized
constexpr int32_t FI_RESULT_NO_MEMORY = 110;      // no memory for the block hash table
constexpr int32_t FI_RESULT_DISK_FULL = 112;      // the disk was full at the creation or resize
constexpr int32_t FI_RESULT_LOCKED = MW_ERR_FILE_LOCKED;  // another process has the work file open

// ---- Sizes ----

constexpr uint32_t FILE_INFO_NAME_SIZE = 512;
constexpr uint32_t FILE_INFO_NAME_MAX = 507;       // the final name
constexpr uint32_t FILE_INFO_TEXT_MAX = 511;       // path, user file name
constexpr uint32_t FILE_INFO_URL_SIZE = 1024;
constexpr uint32_t FILE_INFO_URL_MAX = 1023;
constexpr uint32_t FILE_INFO_CID_SIZE = 20;
// Path + final name + ".cfg" longer than this is refused.
constexpr uint32_t FILE_INFO_CFG_PATH_MAX = 1016;

// Progress file.
constexpr uint32_t FILE_INFO_CFG_VERSION = 7;
constexpr uint32_t FILE_INFO_CFG_OLDEST_VERSION = 3;
constexpr uint32_t FILE_INFO_CFG_OLD_UNIT_SIZE = 65536;  // versions 3 and 4
constexpr uint32_t FILE_INFO_CFG_NAME_MAX = 504;
constexpr uint32_t FILE_INFO_CFG_URL_MAX = 1024;
constexpr uint32_t FILE_INFO_CFG_WRITE_BUFFER = 1024;
// Saving writes the new record to path + final name + ".cfg" + this suffix
// and then renames it over the progress file.
constexpr const char FILE_INFO_CFG_TMP_SUFFIX[] = ".tmp";

// Block geometry.
constexpr uint32_t FILE_INFO_MIN_BLOCK_SIZE = 262144;
constexpr uint32_t FILE_INFO_MAX_BLOCK_SIZE = 2097152;
constexpr uint32_t FILE_INFO_MAX_BLOCK_COUNT = 512;

// Files below this size write everything buffered before closing.
constexpr uint64_t FILE_INFO_CLOSE_FLUSH_SIZE = 10485760;

// Media states (see MEDIA_STATE_* of the data checker).

// Report parameters: seventeen counters read by the reporter.
constexpr uint32_t FILE_INFO_REPORT_PARA_COUNT = 17;
// Report parameter 1 (index 0): bytes written when the progress file was loaded.
constexpr uint32_t FILE_INFO_REPORT_LOADED = 0;
// Report parameter 2 (index 1): bytes received and not used.
constexpr uint32_t FILE_INFO_REPORT_OVERLAP = 1;

// ---- Callbacks to the data manager, called with its context ----

typedef int32_t (*file_info_create_callback)(void *context, int32_t result);
typedef int32_t (*file_info_close_callback)(void *context, int32_t result);
typedef int32_t (*file_info_block_check_callback)(void *context, const RANGE *range, int32_t result);
typedef int32_t (*file_info_result_callback)(void *context, int32_t result);
// Appends to out the VOD cache's buffer nodes for range (nodes of the
// caller, buffers of the cache).
typedef int32_t (*file_info_cache_buffer_callback)(void *context, const RANGE *range, LIST *out);

// ---- Records ----

// The block table: block hashes and the checked bitmap.
struct BCID_INFO {
    uint32_t block_count;
    uint8_t *bcid_buffer;     // block_count x 20 bytes (mw_malloc), null when none
    // (block_count + 7) / 8 bytes (mw_malloc); block i is bit i % 8 of byte
    // i / 8, bit 0 being the value 1.
    uint8_t *checked_bitmap;
};

struct FILE_INFO {
    // The name of the work file in the path: the decided name + ".gd" while
    // downloading, the name alone after the finish.
    char final_name[FILE_INFO_NAME_SIZE] = {};
    char path[FILE_INFO_NAME_SIZE] = {};            // the save folder, normally ending with "/"
    char user_file_name[FILE_INFO_NAME_SIZE] = {};  // the name the user asked for, may be empty
    uint32_t has_gd_suffix = 0;  // 1 when the final name ends with the ".gd" of the name decision
    int32_t cfg_file = 0;        // handle of the open progress file, 0 when closed
    uint64_t file_size = 0;      // 0 while unknown
    uint32_t block_size = 0;
    uint32_t units_per_block = 0;  // ceil(block size / U)
    uint32_t cid_valid = 0;
    uint8_t cid[FILE_INFO_CID_SIZE] = {};
    uint32_t gcid_valid = 0;
    uint8_t gcid[FILE_INFO_CID_SIZE] = {};
    char *user_data = nullptr;  // a copy of the caller's bytes (mw_malloc)
    uint32_t user_data_len = 0;
    uint32_t bcid_valid = 0;  // 1 when the block hashes came from the resource hub
    BCID_INFO bcid_info = {};
    uint32_t bitmap_restored = 0;  // the checked bitmap was rebuilt from a progress file
    uint32_t bitmap_loaded = 0;    // the progress file held a checked bitmap
    char origin_url[FILE_INFO_URL_SIZE] = {};
    char ref_url[FILE_INFO_URL_SIZE] = {};
    RANGE_LIST checked_list{};  // units of blocks that passed their check
    RANGE_LIST written_list{};  // units the work file holds
    DATA_RECEIVER data_receiver{};
    LIST pending_list{};        // buffer list waiting for the work file
    BLOCK_CHECK_STATE check_state{};  // check queue, read-back, no-check list, media state
    TMP_FILE *tmp_file = nullptr;     // the work file, null while there is none
    file_info_create_callback on_file_create = nullptr;
    file_info_close_callback on_file_close = nullptr;
    file_info_block_check_callback on_block_check = nullptr;
    file_info_result_callback on_file_result = nullptr;
    file_info_cache_buffer_callback on_cache_buffer = nullptr;
    void *callback_context = nullptr;  // the data manager
    uint32_t is_closing = 0;  // from the start of a close until the file manager reports it closed
    uint32_t is_no_disk = 0;  // no work file and no progress file (VOD in memory)
    uint64_t report_para[FILE_INFO_REPORT_PARA_COUNT] = {};
    uint32_t write_mode = 0;   // 0 range-ordered, 1 block-ordered
    uint32_t is_complete = 0;  // a block-ordered work file holds the whole file
};

// ---- Set-up and release ----

// Zeroes every field, empty lists, no check in progress, media state 1; the
// context (the data manager) is given back to the callbacks.
int32_t init_file_info(FILE_INFO *file_info, void *context);
int32_t file_info_register_callbacks(FILE_INFO *file_info, file_info_create_callback on_create,
                                     file_info_close_callback on_close, file_info_block_check_callback on_check,
                                     file_info_result_callback on_result, file_info_cache_buffer_callback on_cache);
// Closes the progress file, frees user data and block table, clears every
// list (returning buffers to the pool), releases the check state and resets
// the flags. The work file must have been closed before.
int32_t unit_file_info(FILE_INFO *file_info);

// ---- Names and texts (6152 when a text is too long: nothing stored) ----

// Each at most 511 bytes; a null text is skipped.
int32_t file_info_set_user_name(FILE_INFO *file_info, const char *user_file_name, const char *path);
// At most 507 bytes; 6169 for a name that would leave the download folder.
int32_t file_info_set_final_file_name(FILE_INFO *file_info, const char *name);
int32_t file_info_set_gd_flag(FILE_INFO *file_info);
// Each at most 1023 bytes; a null text is skipped.
int32_t file_info_set_origin_url(FILE_INFO *file_info, const char *origin_url, const char *ref_url);
// 1 with the text (the record's own) when it is not empty, else 0 and null.
int32_t file_info_get_file_name(FILE_INFO *file_info, const char **name);
int32_t file_info_get_user_file_name(FILE_INFO *file_info, const char **name);
int32_t file_info_get_file_path(FILE_INFO *file_info, const char **path);
int32_t file_info_get_origin_url(FILE_INFO *file_info, const char **url);
int32_t file_info_get_origin_ref_url(FILE_INFO *file_info, const char **url);
// With the suffix flag set: removes the final ".gd" and clears the flag.
int32_t file_info_decide_finish_filename(FILE_INFO *file_info);
// Replaces the user data with a copy (length 0: none).
int32_t file_info_set_user_data(FILE_INFO *file_info, const char *data, uint32_t length);

// ---- Size and geometry ----

// Stores the size, the rule's block size and a block table; tells the file
// manager; starts block checking when something is written. 1025 (file
// result 110) when the block table cannot be had.
int32_t file_info_set_filesize(FILE_INFO *file_info, uint64_t file_size);
uint64_t file_info_get_filesize(FILE_INFO *file_info);
uint32_t file_info_get_blocksize(FILE_INFO *file_info);
int32_t file_info_filesize_is_valid(FILE_INFO *file_info);
// Asks the file manager to resize the work file (when there is one); the
// completion is handled as a creation.
int32_t file_info_filesize_change(FILE_INFO *file_info, uint64_t file_size);
// The smallest power of two from 262,144 with B x 512 >= size, at most
// 2,097,152.
uint32_t compute_block_size(uint64_t file_size);
// The content-id sample units: the 20,480 bytes at 0, at size / 3 and at the
// end for sizes above 61,440 bytes, else the whole file.
int32_t compute_3part_range_list(uint64_t file_size, RANGE_LIST *out);
// Block n as units (a whole block while the size is unknown; empty beyond
// the end of the file).
int32_t to_range(RANGE *out, uint32_t block, uint32_t block_size, uint64_t file_size);
// The range widened to whole blocks (block of its first unit to block of its
// last unit), clipped to the file.
int32_t range_to_block_range(RANGE *out, const RANGE *range, uint32_t block_size, uint64_t file_size);

// ---- Content ids and block hashes ----

int32_t file_info_set_cid(FILE_INFO *file_info, const uint8_t *cid);
int32_t file_info_set_gcid(FILE_INFO *file_info, const uint8_t *gcid);
int32_t file_info_invalid_cid(FILE_INFO *file_info);
int32_t file_info_invalid_gcid(FILE_INFO *file_info);
int32_t file_info_cid_is_valid(FILE_INFO *file_info);
int32_t file_info_gcid_is_valid(FILE_INFO *file_info);
// 1 with the 20 bytes when valid, else 0.
int32_t file_info_get_shub_cid(FILE_INFO *file_info, uint8_t *cid);
int32_t file_info_get_shub_gcid(FILE_INFO *file_info, uint8_t *gcid);
// The resource hub's answer: its size, block size and count block hashes.
int32_t file_info_set_hub_return_info(FILE_INFO *file_info, uint64_t file_size, const uint8_t *hashes,
                                      uint32_t count, uint32_t block_size);
// The hashes are no longer the hub's; every block becomes unchecked in the
// bitmap (the checked list is kept).
int32_t file_info_invalid_bcid(FILE_INFO *file_info);
int32_t file_info_bcid_valid(FILE_INFO *file_info);
uint32_t file_info_get_bcid_num(FILE_INFO *file_info);
uint8_t *file_info_get_bcid_buffer(FILE_INFO *file_info);
// Prepares the block table for count blocks: keeps arrays of the same count
// (making a missing one), remakes them (bitmap zeroed) for another count;
// count 0 does nothing. 1025 when memory fails.
int32_t prepare_for_bcid_info(BCID_INFO *info, uint32_t count);

// ---- Range lists and progress ----

// 1 when the range is entirely received, written or checked.
int32_t file_info_range_is_recv(FILE_INFO *file_info, const RANGE *range);
int32_t file_info_range_is_write(FILE_INFO *file_info, const RANGE *range);
int32_t file_info_range_is_check(FILE_INFO *file_info, const RANGE *range);
// 1 when every range of the list is entirely written (an empty list too).
int32_t file_info_rangelist_is_write(FILE_INFO *file_info, const RANGE_LIST *list);
RANGE_LIST *file_info_get_recved_range_list(FILE_INFO *file_info);
RANGE_LIST *file_info_get_checked_range_list(FILE_INFO *file_info);
// Received or written units x U, not more than a known file size.
uint64_t file_info_get_download_data_size(FILE_INFO *file_info);
uint64_t file_info_get_writed_data_size(FILE_INFO *file_info);
uint32_t file_info_get_file_percent(FILE_INFO *file_info);
// 1 when the size is known and the checked, received and written lists each
// cover it.
int32_t file_info_ia_all_received(FILE_INFO *file_info);
// Forgets the range: checked, written, received and buffered, its blocks'
// bits cleared, a check of one of them abandoned, the check queue emptied.
// The result of removing it from the written list.
int32_t file_info_delete_range(FILE_INFO *file_info, const RANGE *range);
int32_t file_info_clear_all_recv_data(FILE_INFO *file_info);
// written = received, checked emptied, buffers outside the received list
// dropped, check queue emptied.
int32_t file_info_asyn_all_recv_data(FILE_INFO *file_info);
// Frees the buffers overlapping the range; the received list keeps them.
int32_t file_info_delete_buffer_by_range(FILE_INFO *file_info, const RANGE *range);

// ---- Files ----

// Starts creating the work file: 0 (also when there is nothing to do),
// 6155, 6156, 6169, 6158.
int32_t file_info_try_create_file(FILE_INFO *file_info);
// The file manager's completions of the create and of a resize.
int32_t file_info_notify_file_create(TMP_FILE *file, void *user, int32_t result);
int32_t file_info_notify_filesize_change(TMP_FILE *file, void *user, int32_t result);
int32_t file_info_file_is_create(FILE_INFO *file_info);
// Closes the work file; the closed callback reports the end.
int32_t file_info_close_tmp_file(FILE_INFO *file_info);
// Writes the progress file: 1 saved, 0 not. The new record goes to a
// temporary file beside it that is renamed over it once complete, so a
// failed or interrupted save leaves the previous record as it was.
int32_t file_info_save_to_cfg_file(FILE_INFO *file_info);
// Resumes from the progress file at cfg_path: 1 loaded, 0 not. error (may be
// null) receives the reason: 0, or 6166 / 6167 / 6168 / 6169 for a refused
// file, the file manager's or the system's error.
int32_t file_info_load_from_cfg_file(FILE_INFO *file_info, const char *cfg_path, int32_t *error = nullptr);
int32_t file_info_open_cfg_file(FILE_INFO *file_info);
int32_t file_info_close_cfg_file(FILE_INFO *file_info);
int32_t file_info_delete_cfg_file(FILE_INFO *file_info);
int32_t file_info_delete_tmp_file(FILE_INFO *file_info);
// Renames the work file on completion: with the suffix flag, to the final
// name without ".gd"; without it (a name given as it stands) the file keeps
// its name. An existing file is never replaced: 6170 when the new name is
// taken.
int32_t file_info_change_gd_name(FILE_INFO *file_info);
// 0 or 1 before the work file exists: 0 stored or ignored, -1 above 1.
int32_t file_info_set_write_mode(FILE_INFO *file_info, uint32_t mode);
int32_t file_info_vod_set_no_disk_mode(FILE_INFO *file_info);
// Reads a written range back through the file manager; -1 when it cannot.
int32_t file_info_asyn_read_data_buffer(FILE_INFO *file_info, RANGE_DATA_BUFFER *node, fm_read_completion completion,
                                        void *user);
uint64_t *file_info_get_report_para(FILE_INFO *file_info);
