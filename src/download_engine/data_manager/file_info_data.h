// Receiving and writing of a task's file information: received buffers join
// the data receiver, complete blocks are checked in memory, and buffered data
// is written to the work file once enough has gathered (or the file is
// complete, or memory is short).
//
// Engine thread only.
#pragma once

#include <cstdint>

#include "common/common/list.h"
#include "common/common/range.h"
#include "download_engine/data_manager/data_checker.h"
#include "download_engine/data_manager/file_info.h"

// The work file does not exist yet: the data stays pending until it does.
constexpr int32_t FI_ERR_NO_WORK_FILE = 6165;
// Writing to the work file failed (reported as the file result).
constexpr int32_t FI_RESULT_WRITE_FAILED = 108;

// Takes the buffer in *buffer (clearing *buffer) into the data receiver,
// checks the block of range's first unit in memory when it is complete and
// considers writing. 0, or the node error, after which *buffer is unchanged
// and the caller still owns the buffer.
int32_t file_info_put_safe_data(FILE_INFO *file_info, const RANGE *range, char **buffer,
                                uint32_t data_length, uint32_t buffer_length);
// Writes what the partial rule selects (force 0), or everything buffered
// (force 1, or the whole file received), together with the pending list.
int32_t file_info_flush_data_to_file(FILE_INFO *file_info, int32_t force);
// Moves buffers to out by the partial rule (all 1: every buffer).
int32_t file_info_get_flush_data(FILE_INFO *file_info, LIST *out, int32_t all);
// Hands list to the file manager when the work file is created; otherwise
// starts its creation and answers 6165 (the list stays with the caller).
int32_t file_info_flush_data(FILE_INFO *file_info, LIST *list);
// The work file now exists: writes the pending list, or starts the block
// checks when nothing is pending.
int32_t file_info_flush_cached_buffer(FILE_INFO *file_info);
// The file manager's report for a written list.
int32_t file_info_notify_write_buffer_list(TMP_FILE *file, void *user, LIST *list_record,
                                           int32_t result);
// Appends the buffer nodes overlapping the units [start, start + count) to
// out: 0 when at least one was found, -1 otherwise or for a null argument or
// an empty range.
int32_t file_info_get_range_data_buffer(FILE_INFO *file_info, uint32_t start, uint32_t count, LIST *out);
// The buffer list itself.
LIST *file_info_get_cache_range_buffer_list(FILE_INFO *file_info);
// Adds to the overlap counter of the report parameters.
int32_t file_info_add_overloap_date(FILE_INFO *file_info, uint64_t bytes);
