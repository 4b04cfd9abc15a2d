// Data checking and correction of a download task.
//
// Every block of a task's file is checked against its block hash (bcid):
// the SHA-1 of the block's bytes, given by the resource hub, or computed
// here when the hub gave none. A block is checked in memory when all of it
// is still buffered, otherwise by reading it back from the work file, one
// block at a time. A failed block is forgotten and fetched again; the
// correct manager judges the sources that supplied it (abandoning a source
// that keeps supplying bad blocks, giving up a block that keeps failing,
// falling back to the origin resource when the origin itself disagrees with
// the hub), and the range manager remembers which resource supplied which
// units so that the blame can be placed.
//
// The check state lives in the file information (BLOCK_CHECK_STATE below);
// the results reach the data manager through the file information's
// callbacks. Engine thread only.
#pragma once

#include <cstdint>
#include <map>

#include "common/common/list.h"
#include "common/common/range.h"
#include "common/common/sha1.h"

struct BCID_INFO;
struct FILE_INFO;
struct RANGE_DATA_BUFFER;
struct RESOURCE;
struct TMP_FILE;

// ---- Error codes (data and file managers, block 6144) ----

// A block number beyond the block count.
constexpr int32_t DM_ERR_BLOCK_OUT_OF_RANGE = 6147;
// The buffers do not hold the whole block.
constexpr int32_t DM_ERR_BLOCK_INCOMPLETE = 6148;
// The block's bytes do not match its hash.
constexpr int32_t DM_ERR_BLOCK_MISMATCH = 6149;
// A read-back completion for a node that is not the check read node.
constexpr int32_t DM_ERR_UNKNOWN_READ_NODE = 6151;
// Content id: no memory for the sample buffer.
constexpr int32_t DM_ERR_CID_NO_MEMORY = 6194;
// Content id: reading a sample from the work file failed.
constexpr int32_t DM_ERR_CID_READ_FAILED = 6195;

// File result of a block check that waits for memory for its read node
// (retried a second later).
constexpr int32_t FI_RESULT_CHECK_WAIT_MEMORY = 111;

// ---- Settings ("correct_manager.*", read by init_correct_manager_module) ----

constexpr int32_t CORRECT_MANAGER_DEFAULT_SERVER_MAX_CORRECT_NUM = 5;
constexpr int32_t CORRECT_MANAGER_DEFAULT_PEER_MAX_CORRECT_NUM = 4;
constexpr int32_t CORRECT_MANAGER_DEFAULT_MAX_CORRECT_TIMES = 5;
constexpr int32_t CORRECT_MANAGER_DEFAULT_MIN_ALLOC_ERROR_BLOCK_NUM = 5;

// Bytes read back per step of a block check (raised to the data unit size
// when that is larger, see init_correct_manager_module).
constexpr uint32_t BLOCK_CHECK_DEFAULT_READ_LENGTH = 16384;

// Content id samples: three samples of this many bytes for files above
// CID_SAMPLE_THRESHOLD bytes, the whole file otherwise.
constexpr uint32_t CID_SAMPLE_SIZE = 20480;
constexpr uint64_t CID_SAMPLE_THRESHOLD = 61440;

// ---- Verdicts of correct_manager_add_error_block ----

constexpr int32_t CORRECT_VERDICT_SHARED = -1;       // several sources: fetch the block again
constexpr int32_t CORRECT_VERDICT_REFETCH = -2;      // fetch the block again
constexpr int32_t CORRECT_VERDICT_ORIGIN_ONLY = -3;  // fall back to the origin resource
constexpr int32_t CORRECT_VERDICT_GIVE_UP = -4;      // the block failed too often

// ERROR_BLOCK states.
constexpr uint32_t ERROR_BLOCK_SHARED = 0;          // supplied by several sources
constexpr uint32_t ERROR_BLOCK_SUSPECT_OTHER = 1;   // a source other than the origin is suspected
constexpr uint32_t ERROR_BLOCK_SUSPECT_ORIGIN = 2;  // the origin is suspected: next failure falls back

// Media states of the tolerance rule.
constexpr uint32_t MEDIA_STATE_UNKNOWN = 1;
constexpr uint32_t MEDIA_STATE_MEDIA = 2;
constexpr uint32_t MEDIA_STATE_NOT_MEDIA = 3;

// ---- Records ----

// One block that failed its check (from the engine-wide error-block slab).
struct ERROR_BLOCK {
    RANGE range;           // the failed block
    uint32_t error_count;  // failures so far
    uint32_t state;        // ERROR_BLOCK_*
    LIST resources;        // RESOURCE* blamed for this block, no duplicates
};

// The task's correct manager: error blocks and priority ranges.
struct CORRECT_MANAGER {
    LIST error_blocks;           // ERROR_BLOCK*, ascending first unit
    RANGE_LIST priority_ranges;  // units the dispatcher should fetch first
    RESOURCE *origin_res;        // the task's origin resource, or null
};

// The task's range manager: for each resource (ordered by address) the units
// it supplied that are not yet checked (the origin's units are kept).
struct RANGE_MANAGER {
    std::map<RESOURCE *, RANGE_LIST> ranges;
};

// The block check state of a file information.
struct BLOCK_CHECK_STATE {
    LIST check_queue;              // block numbers (uintptr_t in the element), ascending, no duplicates
    SHA1_STATE sha1;               // hash of the block being read back
    RANGE_DATA_BUFFER *read_node;  // read-back node with a buffer of the read length, made once
    uint32_t read_in_flight;       // 1 while read_node is with the file manager
    uint64_t bytes_to_read;        // bytes of the block still to read back
    int64_t checking_block;        // block being checked, -1 for none
    RANGE_LIST no_check_list;      // tolerated blocks, accepted without comparison
    uint32_t media_state;          // MEDIA_STATE_*
};

// ---- Module ----

// Reads the "correct_manager.*" settings (storing the defaults when absent),
// creates the error-block slab and raises the block-check read length to at
// least one data unit. A second call while the slab exists only reads the
// settings again.
int32_t init_correct_manager_module();
int32_t uninit_correct_manager_module();
uint32_t correct_manager_get_max_correct_times();
uint32_t get_block_check_read_length();

// ---- Check state (called by the file information) ----

// Empty queue and lists, no check in progress, media state unknown.
int32_t init_block_check_state(BLOCK_CHECK_STATE *state);
// Releases the queue and the no-check list and frees the read node unless a
// read is in flight (its completion then frees it); resets everything else.
int32_t unit_block_check_state(BLOCK_CHECK_STATE *state);
// Empties the check queue.
int32_t clear_check_queue(BLOCK_CHECK_STATE *state);
// Frees the read node unless a read is in flight.
int32_t free_check_read_node(BLOCK_CHECK_STATE *state);
// Forgetting blocks first..last (inclusive): abandons the check of the block
// being checked when it is among them and empties the queue.
int32_t block_check_forget_blocks(BLOCK_CHECK_STATE *state, uint32_t first_block, uint32_t last_block);

// ---- Block checks (file information) ----

// 0 when the hash equals block n's stored hash, 6149 when not, 6147 for n
// beyond the block count.
int32_t verify_block_cid(const BCID_INFO *info, uint32_t block, const uint8_t *hash);
// Stores the hash as block n's: 0, or 6147 for n beyond the block count.
int32_t set_block_cid(BCID_INFO *info, uint32_t block, const uint8_t *hash);
// 1 when every block's bit is set (the last byte compared with the mask of
// its used bits); 0 without blocks.
int32_t blockno_is_all_checked(const BCID_INFO *info);

// The SHA-1 of block n from the buffers (sorted by index): 0, 6147 when n is
// beyond the block count, 6148 when the buffers lack some of its bytes.
int32_t calc_block_cid(FILE_INFO *file_info, uint32_t block, const LIST *buffers, uint8_t hash[20]);
// Checks block n from buffers in memory: 0 passed (bit set), 6147 block out
// of range, 6148 the buffers do not hold the whole block, 6149 mismatch. With
// hashes that are not the hub's the computed hash is stored and passes.
int32_t check_block(FILE_INFO *file_info, uint32_t block, LIST *buffers);
// Inserts n into the check queue unless present (nothing in no-disk mode).
int32_t add_check_block(FILE_INFO *file_info, uint32_t block);
// Queues the block of each node's first unit when that block is entirely
// written and not yet checked.
int32_t file_info_cal_need_check_block(FILE_INFO *file_info, LIST *buffers);
// Queues every written, unchecked block: 1 when any was queued. Otherwise,
// when the checked, received and written lists each cover the file, reports
// the file result 0 (completion) and answers 0.
int32_t file_info_has_block_need_check(FILE_INFO *file_info);
// Reads back and checks the next queued block (one at a time). 0, 1025 when
// no read node could be made (file result 111 reported), 6147, or the file
// manager's refusal.
int32_t start_check_blocks(FILE_INFO *file_info);
// Records a check result (checked list, or received and written lists) and
// tells the data manager through the block-checked callback.
int32_t file_info_notify_check(FILE_INFO *file_info, uint32_t block, int32_t passed);
// 1 when every block's bit is set.
int32_t file_info_is_all_checked(FILE_INFO *file_info);
// Tolerance of a given-up block: 1 when the block may be accepted without
// comparison (media file, at most three blocks' worth tolerated), else 0.
int32_t file_info_add_no_need_check_range(FILE_INFO *file_info, const RANGE *range);
// 1 when the name's extension (a final ".gd" set aside) is a media extension.
int32_t file_is_media_file(const char *final_name);

// ---- Content ids (file information) ----

// The content id from the work file (three 20,480-byte samples, or the whole
// file up to 61,440 bytes): 1 computed; 0 not, with *error 6194 (no memory),
// 6195 (read failure) or 0 (no created work file).
int32_t get_file_3_part_cid(FILE_INFO *file_info, uint8_t cid[20], int32_t *error);
// 1 with the SHA-1 over all block hashes when the size is known, there is at
// least one block and every block is checked; else 0.
int32_t get_file_gcid(FILE_INFO *file_info, uint8_t gcid[20]);
// 1 when a content id is valid and the computed one equals it; else 0
// (*error as get_file_3_part_cid when the computation failed).
int32_t file_info_check_cid(FILE_INFO *file_info, int32_t *error);
int32_t file_info_check_gcid(FILE_INFO *file_info);

// ---- Correct manager ----

int32_t init_correct_manager(CORRECT_MANAGER *manager);
int32_t unit_correct_manager(CORRECT_MANAGER *manager);
int32_t correct_manager_set_origin_res(CORRECT_MANAGER *manager, RESOURCE *resource);
int32_t correct_manager_add_prority_range_list(CORRECT_MANAGER *manager, const RANGE_LIST *list);
int32_t correct_manager_del_prority_range_list(CORRECT_MANAGER *manager, const RANGE_LIST *list);
int32_t correct_manager_clear_prority_range_list(CORRECT_MANAGER *manager);
// The verdict on a failed block R supplied by the resources in the list
// (RESOURCE*): CORRECT_VERDICT_*, or an error code (1025).
int32_t correct_manager_add_error_block(CORRECT_MANAGER *manager, const RANGE *range, LIST *resources);
// Removes the error block with exactly this range; MW_ERR_ELEMENT_NOT_FOUND
// when there is none.
int32_t correct_manager_erase_error_block(CORRECT_MANAGER *manager, const RANGE *range);
// Counts a bad block against the resource; abandons it at the limit of its
// kind. Answers 1 when the resource became abandoned, else 0.
int32_t correct_manager_inc_res_error_times(RESOURCE *resource);
// Appends each resource of other that list does not hold.
int32_t correct_manager_add_res_list(LIST *list, const LIST *other);
int32_t correct_manager_clear_res_list(LIST *list);
int32_t clear_error_block_list(CORRECT_MANAGER *manager);
// Adds every error block's range to out.
int32_t get_error_block_range_list(const LIST *error_blocks, RANGE_LIST *out);
// Every error block lying within a range of the list gets the failure count
// max_correct_times + 1, so that its next failure gives it up.
int32_t set_cannot_correct_error_block_list(LIST *error_blocks, const RANGE_LIST *list);
// Removes the resource from every error block's resources.
int32_t correct_manager_erase_abandon_res(CORRECT_MANAGER *manager, RESOURCE *resource);

// ---- Range manager ----

int32_t init_range_manager(RANGE_MANAGER *manager);
int32_t unit_range_manager(RANGE_MANAGER *manager);
int32_t put_range_record(RANGE_MANAGER *manager, RESOURCE *resource, const RANGE *range);
// Appends (RESOURCE*) in address order every resource whose units overlap
// the range.
int32_t get_res_from_range(RANGE_MANAGER *manager, const RANGE *range, LIST *out);
// 1 when the resource's units include the whole range; 0 for an empty range,
// a null or an unknown resource.
int32_t range_is_all_from_res(RANGE_MANAGER *manager, RESOURCE *resource, const RANGE *range);
int32_t get_range_from_res(RANGE_MANAGER *manager, RESOURCE *resource, RANGE_LIST *out);
int32_t range_manager_erase_resource(RANGE_MANAGER *manager, RESOURCE *resource);
// Removes the range from every entry except kept's (null: none kept);
// entries left empty are removed.
int32_t range_manager_erase_range(RANGE_MANAGER *manager, const RANGE *range, RESOURCE *kept);
