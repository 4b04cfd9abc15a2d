// Shared by the two managers of the file manager: settings, record slabs,
// posting of file operations and the release of a work file record.
// Not part of the interface.
#pragma once

#include <sys/uio.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/asyn_frame/device_handler.h"
#include "common/asyn_frame/msg.h"
#include "common/common/list.h"
#include "download_engine/data_manager/file_manager.h"

struct SLAB;

// The queued writes a merged write stands for, and the pieces of its next
// gathered write.
struct FM_MERGE_PARTS {
    std::vector<RW_DATA_BUFFER *> parts;
    std::vector<struct iovec> pieces;  // rebuilt before every post
    uint64_t bytes;                    // counted in g_malloc_range_size
};

namespace fm_detail {

struct Settings {
    uint32_t open_timeout = FM_DEFAULT_OPEN_FILE_TIMEOUT;
    uint32_t rw_timeout = FM_DEFAULT_RW_FILE_TIMEOUT;
    uint32_t close_timeout = FM_DEFAULT_CLOSE_FILE_TIMEOUT;
    uint32_t max_merge_range_num = FM_DEFAULT_MAX_MERGE_RANGE_NUM;
};
extern Settings g_settings;

// One slab per record type (null before the module starts: records then come
// from mw_malloc).
enum SlabKind { SLAB_TMP_FILE, SLAB_CREATE_PARA, SLAB_RW_PARA, SLAB_CLOSE_PARA, SLAB_BLOCK_BUFFER, SLAB_LIST_RECORD,
                SLAB_RW_BUFFER, SLAB_COUNT };

// A zero-filled record of the kind; 1025 when none can be had.
int32_t take_record(SlabKind kind, uint32_t size, void **record);
void give_record(SlabKind kind, void *record);

template <typename T>
int32_t take(SlabKind kind, T **record)
{
    void *block = nullptr;
    int32_t rc = take_record(kind, sizeof(T), &block);
    *record = static_cast<T *>(block);
    return rc;
}

// The nodes' list record of a write request.
int32_t take_list_record(LIST **record);
// Frees the record's links and the record (not the elements).
void give_list_record(LIST *record);

// path + file name.
std::string full_path(const TMP_FILE *file);
// The handle the open operation left in the message, or -1.
int32_t handle_of(const MSG_INFO *info);

// Posts the open of path + name (create flag) with the wanted size.
int32_t post_open(TMP_FILE *file, uint64_t wanted_size, uint32_t timeout, msg_handler handler, FM_CREATE_PARA *para,
                  int32_t *msgid);
// Posts a positioned read or write on the file's handle.
int32_t post_rw(TMP_FILE *file, uint16_t operation, char *buffer, uint32_t length, uint64_t offset, uint32_t timeout,
                msg_handler handler, FM_RW_PARA *para);
// Posts a positioned write gathered from count pieces (kept by the caller
// until it reports), length bytes in all.
int32_t post_gathered_write(TMP_FILE *file, const struct iovec *pieces, uint32_t count, uint32_t length,
                            uint64_t offset, uint32_t timeout, msg_handler handler, FM_RW_PARA *para);
// Posts the close of the file's handle, or, without a handle, a message
// that completes at once. Sets close_posted.
int32_t post_close(TMP_FILE *file, uint32_t timeout, msg_handler handler);
// The close result as the user sees it: the immediate message that stands
// for a close without handle reports a time-out, which is a success here.
int32_t close_result(const MSG_INFO *info, int32_t result);

// Reads exactly length bytes at the current position: 0, the read error, or
// 2298 when the file ends first.
int32_t read_fully(int32_t handle, char *buffer, uint32_t length);

// Bytes a completed write reports as written. Tests may install a filter
// that reports fewer (as a file reactor that writes short would); the
// remainder is then written again, which changes no byte of the file.
using WriteDoneFilter = uint32_t (*)(uint32_t done_length, uint32_t length);
void set_write_done_filter(WriteDoneFilter filter);
uint32_t write_done_length(const OP_PARA_FS_RW *rw);

// Frees what is left in the record and the record itself.
void release_tmp_file(TMP_FILE *file);

// Range-ordered manager: merges the queued writes following the head of the
// write queue into one write (the head afterwards is the write to post).
void merge_writes(TMP_FILE *file, LIST_NODE *head);
// Rebuilds the pieces of a merged write from byte `from` of its run on:
// each part's bytes beyond what the parts before it covered.
void build_pieces(RW_DATA_BUFFER *e, uint32_t from);

// Block-ordered manager (file_manager_block.cpp).
int32_t fm_handle_create_file(TMP_FILE *file, FM_CREATE_PARA *para);
int32_t block_init_file_info(TMP_FILE *file, uint64_t file_size, uint32_t block_size);
int32_t block_write_buffer_list(TMP_FILE *file, LIST *record, fm_write_list_completion completion, void *user);
int32_t block_asyn_read(TMP_FILE *file, RANGE_DATA_BUFFER *node, fm_read_completion completion, void *user);
int32_t block_syn_read(TMP_FILE *file, RANGE_DATA_BUFFER *node);
int32_t block_close(TMP_FILE *file);

}  // namespace fm_detail
