// The file manager: all disk work on a task's work file. It creates the file,
// writes lists of received buffers, reads data back (asynchronously for block
// checks and the player, synchronously for content ids), resizes and closes
// it. Every open, read, write and close is an operation of the frame's file
// reactor, posted as a message and completed on the engine thread, so the
// engine thread never waits for the disk; only the synchronous read opens
// the file directly.
//
// Two managers share this interface, one per write mode of the file
// information:
//   - mode 0, range-ordered: the work file is created at its full size and
//     every unit is written at its own offset (unit index * U); consecutive
//     queued writes are merged into larger ones;
//   - mode 1, block-ordered: blocks are appended to the work file in the
//     order their first data arrives; a block index array records which
//     block each slot holds and is saved at the end of the progress file.
//
// Engine thread only.
#pragma once

#include <cstdint>

#include "common/common/list.h"

struct RANGE_DATA_BUFFER;
struct TMP_FILE;

// ---- Error codes (data and file managers, block 6144) ----

// The block index array of the progress file is inconsistent, or cannot be
// written.
constexpr int32_t FM_ERR_BLOCK_INDEX_INVALID = 6244;
// A read or write completed with fewer bytes than asked (range-ordered).
constexpr int32_t FM_ERR_SHORT_READ_WRITE = 6245;
// The operation comes after a close was requested (range-ordered).
constexpr int32_t FM_ERR_CLOSE_REQUESTED = 6246;
// A block to read is not stored in the work file (block-ordered); same code.
constexpr int32_t FM_ERR_BLOCK_NOT_STORED = 6246;
// A write was cancelled by a close.
constexpr int32_t FM_ERR_WRITE_CANCELLED = 6247;
// A read was cancelled by a close.
constexpr int32_t FM_ERR_READ_CANCELLED = 6248;
// No free slot for a new block, or the block is already stored elsewhere.
constexpr int32_t FM_ERR_NO_FREE_SLOT = 6250;
// The open completed after a close was requested.
constexpr int32_t FM_ERR_OPEN_AFTER_CLOSE = 6251;

// ---- Settings ("file_manager.*", read by init_file_manager_module) ----

constexpr uint32_t FM_DEFAULT_OPEN_FILE_TIMEOUT = 0xFFFFFFFFu;  // never
constexpr uint32_t FM_DEFAULT_RW_FILE_TIMEOUT = 15000;
constexpr uint32_t FM_DEFAULT_CLOSE_FILE_TIMEOUT = 5000;
constexpr uint32_t FM_DEFAULT_MAX_MERGE_RANGE_NUM = 8;
// Time-out of every operation of the block-ordered manager.
constexpr uint32_t FM_BLOCK_MODE_TIMEOUT = 10000;

// Files of this size and more are closed without finishing queued writes.
constexpr uint64_t FM_CLOSE_DROP_WRITES_SIZE = 10485760;
// Merging is allowed only while merged writes hold fewer than this many
// bytes (engine-wide).
constexpr uint64_t FM_MAX_MALLOC_RANGE_SIZE = 1048576;
// A failing read or write is tried this many times in all.
constexpr uint32_t FM_MAX_ATTEMPTS = 3;

// Operations of the range-ordered queue elements (the reactor's numbers).
constexpr uint16_t FM_OP_REOPEN = 520;
constexpr uint16_t FM_OP_READ = 521;
constexpr uint16_t FM_OP_WRITE = 522;

// Kinds of the block-ordered pieces.
constexpr uint32_t FM_BLOCK_OP_WRITE = 0;
constexpr uint32_t FM_BLOCK_OP_ASYN_READ = 2;
constexpr uint32_t FM_BLOCK_OP_SYN_READ = 4;

// ---- Completions (called on the engine thread) ----

// The open (or the reopen of a resize) completed: 0, an error, or 6251 when a
// close was requested meanwhile.
typedef int32_t (*fm_create_completion)(TMP_FILE *file, void *user, int32_t result);
// The file is closed; the TMP_FILE is released after this call.
typedef int32_t (*fm_close_completion)(TMP_FILE *file, void *user, int32_t result);
// Completion of an asynchronous read: the node read into, the result (0, an
// error, or 6248 when cancelled) and the bytes read.
typedef int32_t (*fm_read_completion)(TMP_FILE *file, void *user, RANGE_DATA_BUFFER *node,
                                      int32_t result, uint32_t data_length);
// Completion of a buffer-list write: the list record holding the written
// nodes (their buffers are already back in the pool; the caller frees the
// nodes) and the result (0, an error, or 6247 when cancelled by a close).
typedef int32_t (*fm_write_list_completion)(TMP_FILE *file, void *user, LIST *list_record,
                                            int32_t result);

// ---- Records ----

// Parameters of an open (create or reopen) or of a close: the message's user
// data while the operation is posted.
struct FM_CREATE_PARA {
    TMP_FILE *file;
    void *user;
    fm_create_completion completion;
};

struct FM_CLOSE_PARA {
    TMP_FILE *file;
    void *user;
    fm_close_completion completion;
};

// Parameters of a posted read or write: the message's user data.
struct FM_RW_PARA {
    TMP_FILE *file;
    void *user;
    void *completion;  // fm_read_completion or fm_write_list_completion
    void *element;     // the RW_DATA_BUFFER or BLOCK_DATA_BUFFER posted
    uint32_t op;       // FM_OP_* or FM_BLOCK_OP_*
};

// One queued operation of the range-ordered manager.
struct FM_MERGE_PARTS;

struct RW_DATA_BUFFER {
    RANGE_DATA_BUFFER *node;  // the buffer node written or read into
    void *owner;              // writes: the request's list record; reads: the node
    void *completion;         // fm_write_list_completion or fm_read_completion
    void *user;
    uint16_t failure_count;
    uint16_t op;              // FM_OP_REOPEN, FM_OP_READ, FM_OP_WRITE
    uint8_t report;           // 1 on the element that completes its request
    uint8_t cancelled;
    uint8_t merged;           // node made by a merge, owned by the queue, with the parts below
    uint32_t written;         // bytes of the node already written by earlier short writes
    // A merged write: the queued writes it stands for, whose buffers it
    // writes as they are (one gathered write) and releases when it is done.
    FM_MERGE_PARTS *parts;
};

// One piece of a buffer node that falls into one block (block-ordered).
struct BLOCK_DATA_BUFFER {
    uint32_t block;           // logical block number
    uint32_t offset;          // offset inside the block
    uint32_t length;
    void *owner;              // writes: the request's list record; reads: the node
    void *completion;
    void *user;
    RANGE_DATA_BUFFER *node;
    uint32_t last_piece;      // 1 on the node's last piece
    uint32_t failure_count;
    char *data;               // into the node's buffer
    uint32_t op;              // FM_BLOCK_OP_*
    uint32_t report;          // 1 on the piece that completes its request
    uint32_t reserved;
    uint32_t cancelled;
};

// One slot of a block-ordered work file: slot k holds the bytes
// k * block size to (k + 1) * block size - 1.
struct BLOCK_INDEX_ENTRY {
    uint32_t block;  // logical block number
    uint32_t valid;  // 1 when the slot holds that block
};

struct BLOCK_INDEX_ARRAY {
    uint32_t total;       // slots (the file's block count)
    uint32_t used;        // slots taken, in order
    uint32_t reserved[2];  // 0xFFFFFFFF
    BLOCK_INDEX_ENTRY *entries;  // total entries (mw_malloc), null when none
};

// Holds every final name the file information can store (507 bytes) and
// the terminator.
constexpr uint32_t TMP_FILE_NAME_SIZE = 508;
constexpr uint32_t TMP_FILE_PATH_SIZE = 512;

// One work file.
struct TMP_FILE {
    char file_name[TMP_FILE_NAME_SIZE];
    uint32_t file_name_len;
    char path[TMP_FILE_PATH_SIZE];
    uint32_t path_len;
    uint64_t file_size;
    uint64_t new_file_size;  // target of a pending resize (range-ordered)
    int32_t handle;          // the reactor's device id of the open file, -1 without one
    // Block-ordered geometry.
    uint32_t block_size;
    uint32_t block_count;
    uint32_t last_block_size;
    // Block-ordered queues of BLOCK_DATA_BUFFER (synchronous reads bypass
    // them).
    LIST block_read_queue;
    LIST block_write_queue;
    // Range-ordered queues of RW_DATA_BUFFER.
    LIST read_queue;
    LIST write_queue;
    FM_CLOSE_PARA *close_para;  // taken when the close is requested
    BLOCK_INDEX_ARRAY block_index;
    // Flags.
    uint32_t is_created;
    uint32_t is_closing;
    uint32_t write_running;      // block-ordered
    uint32_t read_running;       // block-ordered
    int32_t create_msgid;        // message id of the open in flight
    uint32_t reopen_pending;     // range-ordered
    uint32_t create_in_flight;
    uint32_t read_in_flight;     // range-ordered
    uint32_t write_in_flight;    // range-ordered
    uint32_t close_posted;
    uint32_t open_cancelled;     // the close withdrew the open in flight
    uint32_t write_mode;         // 0 range-ordered, 1 block-ordered
};

// Bytes that merged writes currently hold (engine-wide): the buffers of
// their parts, kept until the write completes.
extern uint64_t g_malloc_range_size;

// ---- Module ----

// Creates the record slabs of both managers and reads the settings (a second
// call keeps the slabs and reads the settings again).
int32_t init_file_manager_module();
int32_t uninit_file_manager_module();

// ---- Interface ----

// Takes a TMP_FILE for path + file_name, stores the write mode and posts the
// open (range-ordered: the file is enlarged to file_size). 1624 when the
// name, path, user, completion or out argument is missing, or the name (507)
// or path (511 bytes) is too long. The completion comes when the open
// completes.
int32_t fm_create_file_struct(const char *file_name, const char *path, uint64_t file_size, void *user,
                              fm_create_completion completion, TMP_FILE **file, uint32_t write_mode);
// Range-ordered: stores the size when it differs. Block-ordered: sets the
// geometry and a zeroed block index array unless the block size is already
// this one. 1624 for a null file or (block-ordered) a zero block size.
int32_t fm_init_file_info(TMP_FILE *file, uint64_t file_size, uint32_t block_size);
// Range-ordered only: resizes the work file (queued work is cancelled, the
// file reopened at the new size); the completion comes as for a create.
// Nothing for the same size or in block-ordered mode.
int32_t fm_change_file_size(TMP_FILE *file, uint64_t file_size, void *user, fm_create_completion completion);
// Takes over the nodes of list (which is left empty) and writes them; the
// completion comes once. 6246 in range-ordered mode after a close was
// requested (the list then stays with the caller).
int32_t fm_file_write_buffer_list(TMP_FILE *file, LIST *list, fm_write_list_completion completion, void *user);
// Reads node->data_length bytes from the node's first unit into its buffer;
// the completion comes once. 6246 in range-ordered mode after a close was
// requested.
int32_t fm_file_asyn_read_buffer(TMP_FILE *file, RANGE_DATA_BUFFER *node, fm_read_completion completion,
                                 void *user);
// Reads the node's data at once, bypassing the queues: 0 or an error.
int32_t fm_file_syn_read_buffer(TMP_FILE *file, RANGE_DATA_BUFFER *node);
// Reads length bytes of the file's data from byte position pos straight into
// out, block by block (the player's read of a finished download). In
// block-ordered mode each block's slot comes from the block index (6246 when
// a block is not stored); in range-ordered mode every byte sits at its own
// position. The work file is opened directly, as for a synchronous read.
// 1624 for a null file or buffer, or a span past the file size.
int32_t fm_file_syn_read_at(TMP_FILE *file, uint64_t pos, uint64_t length, char *out);
// Closes the file; the completion comes when it is closed, after which the
// TMP_FILE is released. 6246 in range-ordered mode when a close was already
// requested.
int32_t fm_close(TMP_FILE *file, fm_close_completion completion, void *user);
// 1 when the work file has been created.
int32_t fm_file_is_created(TMP_FILE *file);
// Block-ordered: reads the block index array from the progress file at its
// current position (after fm_init_file_info made the array) and checks it
// against the work file on disk: 0, 6244 when inconsistent, or the read
// error. Range-ordered: nothing.
int32_t fm_load_cfg_block_index_array(TMP_FILE *file, int32_t cfg_handle);
// Block-ordered: appends the block index array to the progress file at its
// current position: 0, 6244 when the array is inconsistent, or the write
// error. Range-ordered: nothing.
int32_t fm_flush_cfg_block_index_array(TMP_FILE *file, int32_t cfg_handle);
// Block-ordered: 1 when every block of the file is stored in a slot.
int32_t fm_is_all_block_stored(TMP_FILE *file);
