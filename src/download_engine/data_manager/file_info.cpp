// The file information: names, sizes and block geometry, content ids and the
// block table, range lists of what is received, written and checked, and
// the work file's life (through the file manager). The progress file is in
// file_info_cfg.cpp.
#include "download_engine/data_manager/file_info.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "common/asyn_frame/asyn_frame.h"
#include "common/common/errcode.h"
#include "common/interface/os_fs.h"
#include "common/interface/os_mem.h"
#include "download_engine/data_manager/data_buffer.h"
#include "download_engine/data_manager/file_info_data.h"
#include "download_engine/data_manager/file_info_internal.h"

namespace {

// Holds the record of one downloaded file and ties its range lists, block table and work file
// together. Setting the size derives the block geometry and sizes the block table, and creating
// the work file leads through a completion to the owner's callback, a save of the progress and a
// flush of buffered data. The received, written and checked lists describe the same units at
// different stages, so removing data has to touch them together with the receiver's buffers and
// the check queue. A record starts with init_file_info, closes its work file with
// file_info_close_tmp_file and gives up its memory in unit_file_info.
constexpr uint64_t kCidSample = 20480;
// Three times kCidSample: up to this size three samples could cover the whole file, so it is taken
// in one piece.
constexpr uint64_t kCidWholeFileLimit = 61440;

uint64_t file_info_unit_size()
{
    return get_data_unit_size();
}

uint32_t bitmap_bytes(uint32_t count)
{
    // Rounds up to whole bytes, so 9 blocks need (9 + 7) / 8 = 2 bytes. The sum is made in 64 bits
    // because count + 7 could wrap in 32.
    return static_cast<uint32_t>((static_cast<uint64_t>(count) + 7) / 8);
}

// Copies text into a field of the record when it fits (at most max bytes).
int32_t store_text(char *field, uint32_t max, const char *text)
{
    // Looking at max + 1 bytes is enough to tell a text that fits from one that is too long,
    // without running on through an unterminated one. The field needs room for max + 1 bytes
    // because of the terminator.
    const size_t len = strnlen(text, max + 1);
    if (len > max)
        return FI_ERR_TEXT_TOO_LONG;
    std::memcpy(field, text, len);
    field[len] = '\0';
    return SUCCESS;
}

// Hands out a pointer into the record, not a copy, so a later set call changes the text under the
// caller. An empty or absent text gives 0 and a null pointer.
int32_t get_text(const char *field, const char **out)
{
    if (out == nullptr)
        return 0;
    if (field == nullptr || field[0] == '\0') {
        *out = nullptr;
        return 0;
    }
    *out = field;
    return 1;
}

uint64_t units_bytes(const RANGE_LIST *list, uint64_t file_size)
{
    uint64_t bytes = static_cast<uint64_t>(range_list_get_total_num(list)) * file_info_unit_size();
    // The last unit is counted in full even when the file ends inside it. With units of 1000
    // bytes, a 2500-byte file held in 3 units would count 3000, so the sum is cut to 2500. While
    // the size is unknown (0) there is nothing to cut to.
    return file_size != 0 ? std::min(bytes, file_size) : bytes;
}

// Compares totals only and does not look at positions, so it relies on the list holding no units
// past the end of the file. A size of 0 is covered by any list; callers must rule it out first.
bool covers_file(const RANGE_LIST *list, uint64_t file_size)
{
    return static_cast<uint64_t>(range_list_get_total_num(list)) * file_info_unit_size() >= file_size;
}

// Clears the bits only; the hashes and the record's checked list stay.
void clear_bitmap(BCID_INFO *info)
{
    if (info->checked_bitmap != nullptr)
        std::memset(info->checked_bitmap, 0, bitmap_bytes(info->block_count));
}

// Resetting the whole struct also sets block_count to 0, which makes prepare_for_bcid_info
// allocate a new table.
void free_block_table(BCID_INFO *info)
{
    mw_free(info->bcid_buffer);
    mw_free(info->checked_bitmap);
    *info = BCID_INFO{};
}

// The completion of a close without work file: posted so that the closed
// callback never runs inside the caller's close.
int32_t closed_without_file(const MSG_INFO *info, int32_t, int16_t, uint32_t, int32_t)
{
    auto *fi = static_cast<FILE_INFO *>(info->user_data);
    if (fi->on_file_close != nullptr)
        fi->on_file_close(fi->callback_context, SUCCESS);
    return SUCCESS;
}

int32_t file_info_notify_file_close(TMP_FILE *, void *user, int32_t result)
{
    auto *fi = static_cast<FILE_INFO *>(user);
    // The flag is lowered and the progress file closed before the owner hears of it. The callback
    // comes last, and the record is not touched after it.
    fi->is_closing = 0;
    file_info_close_cfg_file(fi);
    if (fi->on_file_close != nullptr)
        fi->on_file_close(fi->callback_context, result);
    return SUCCESS;
}

// The work file was created (or resized): E = 0 continues the download,
// 6251 (the close came first) is nothing, anything else fails the task.
void work_file_ready(FILE_INFO *fi, int32_t result, bool always_flush)
{
    if (result == FM_ERR_OPEN_AFTER_CLOSE)
        return;
    if (result != SUCCESS) {
        // A work file locked by another process is told apart: that
        // process is downloading it.
        if (fi->on_file_create != nullptr)
            fi->on_file_create(fi->callback_context, result == MW_ERR_DISK_FULL     ? FI_RESULT_DISK_FULL
                                                     : result == MW_ERR_FILE_LOCKED ? FI_RESULT_LOCKED
                                                                                    : FI_RESULT_CREATE_FAILED);
        return;
    }
    // The owner is told before the save and the flush, so it can still act on the record first.
    if (fi->on_file_create != nullptr)
        fi->on_file_create(fi->callback_context, SUCCESS);
    file_info_save_to_cfg_file(fi);
    // tmp_file is tested after the callback because file_info_close_tmp_file sets it to null. The
    // geometry is passed on only once both the size and the block size are known.
    if (fi->tmp_file != nullptr && fi->file_size != 0 && fi->block_size != 0)
        fm_init_file_info(fi->tmp_file, fi->file_size, fi->block_size);
    // After a resize the buffers are flushed in any case; after a creation only while the file is
    // not complete.
    if (always_flush || fi->is_complete == 0)
        file_info_flush_cached_buffer(fi);
}

}  // namespace

namespace fi_detail {

bool is_plain_file_name(const char *name, size_t length)
{
    if (length == 0)
        return false;
    // Only the exact names "." and ".." are refused here; a name such as "..a" passes. Both kinds
    // of slash are refused below, whatever the platform.
    if ((length == 1 && name[0] == '.') || (length == 2 && name[0] == '.' && name[1] == '.'))
        return false;
    for (size_t i = 0; i < length; ++i)
        if (name[i] == '/' || name[i] == '\\' || name[i] == '\0')
            return false;
    return true;
}

// Sets the bitmap and the checked list together so that both name the same block. A block outside
// the table, or a table without bitmap, is ignored.
void mark_block_checked(FILE_INFO *fi, uint32_t block)
{
    BCID_INFO &info = fi->bcid_info;
    if (block >= info.block_count || info.checked_bitmap == nullptr)
        return;
    // Block 10 is bit 2 of byte 1: 10 / 8 = 1 and 1 << (10 % 8) = 4.
    info.checked_bitmap[block / 8] |= static_cast<uint8_t>(1u << (block % 8));
    RANGE range{0, 0};
    to_range(&range, block, fi->block_size, fi->file_size);
    // to_range leaves the range empty for a block that starts at or past the end of the file, and
    // then nothing is added to the list.
    if (range.num != 0)
        range_list_add_range(&fi->checked_list, &range, nullptr, nullptr);
}

}  // namespace fi_detail

// ---- Set-up and release ----

int32_t init_file_info(FILE_INFO *file_info, void *context)
{
    // The record is overwritten without releasing what it held, so a used record must go through
    // unit_file_info first. Callbacks are null until file_info_register_callbacks is called.
    if (file_info == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    *file_info = FILE_INFO{};
    range_list_init(&file_info->checked_list);
    range_list_init(&file_info->written_list);
    data_receiver_init(&file_info->data_receiver);
    list_init(&file_info->pending_list);
    init_block_check_state(&file_info->check_state);
    file_info->callback_context = context;
    return SUCCESS;
}

// Replaces all five callbacks at once, so a null argument removes an earlier one. They are called
// with the context given to init_file_info.
int32_t file_info_register_callbacks(FILE_INFO *file_info, file_info_create_callback on_create,
                                     file_info_close_callback on_close, file_info_block_check_callback on_check,
                                     file_info_result_callback on_result, file_info_cache_buffer_callback on_cache)
{
    if (file_info == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    file_info->on_file_create = on_create;
    file_info->on_file_close = on_close;
    file_info->on_block_check = on_check;
    file_info->on_file_result = on_result;
    file_info->on_cache_buffer = on_cache;
    return SUCCESS;
}

// Releases the memory the record owns and lowers its state flags. Names, sizes, callbacks and
// tmp_file keep their values, and the work file is not closed here: that is the job of
// file_info_close_tmp_file, which has to come earlier.
int32_t unit_file_info(FILE_INFO *file_info)
{
    if (file_info == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    file_info_close_cfg_file(file_info);
    mw_free(file_info->user_data);
    // Cleared together with the length so that a second call, or a later file_info_set_user_data,
    // does not free the same memory again.
    file_info->user_data = nullptr;
    file_info->user_data_len = 0;
    free_block_table(&file_info->bcid_info);
    range_list_clear(&file_info->checked_list);
    range_list_clear(&file_info->written_list);
    data_receiver_unit(&file_info->data_receiver);
    drop_buffer_list(&file_info->pending_list);
    unit_block_check_state(&file_info->check_state);
    file_info->has_gd_suffix = 0;
    file_info->cid_valid = 0;
    file_info->gcid_valid = 0;
    file_info->bcid_valid = 0;
    file_info->bitmap_restored = 0;
    file_info->bitmap_loaded = 0;
    file_info->is_closing = 0;
    file_info->is_no_disk = 0;
    file_info->is_complete = 0;
    return SUCCESS;
}

// ---- Names and texts ----

int32_t file_info_set_user_name(FILE_INFO *file_info, const char *user_file_name, const char *path)
{
    if (file_info == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    // Both lengths are tested before either text is stored, so an error leaves the record
    // unchanged. A null argument keeps the current text.
    if ((user_file_name != nullptr && strnlen(user_file_name, FILE_INFO_TEXT_MAX + 1) > FILE_INFO_TEXT_MAX) ||
        (path != nullptr && strnlen(path, FILE_INFO_TEXT_MAX + 1) > FILE_INFO_TEXT_MAX))
        return FI_ERR_TEXT_TOO_LONG;
    if (user_file_name != nullptr)
        store_text(file_info->user_file_name, FILE_INFO_TEXT_MAX, user_file_name);
    if (path != nullptr)
        store_text(file_info->path, FILE_INFO_TEXT_MAX, path);
    return SUCCESS;
}

int32_t file_info_set_final_file_name(FILE_INFO *file_info, const char *name)
{
    if (file_info == nullptr || name == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    // The length is limited before the name is examined, so is_plain_file_name gets the true
    // length. An empty name is accepted and clears the stored one.
    const size_t len = strnlen(name, FILE_INFO_NAME_MAX + 1);
    if (len > FILE_INFO_NAME_MAX)
        return FI_ERR_TEXT_TOO_LONG;
    // The work file lives in the task's folder: a name that would reach
    // another folder is refused.
    if (len != 0 && !fi_detail::is_plain_file_name(name, len))
        return FI_ERR_BAD_FILE_NAME;
    return store_text(file_info->final_name, FILE_INFO_NAME_MAX, name);
}

int32_t file_info_set_gd_flag(FILE_INFO *file_info)
{
    if (file_info == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    file_info->has_gd_suffix = 1;
    return SUCCESS;
}

int32_t file_info_set_origin_url(FILE_INFO *file_info, const char *origin_url, const char *ref_url)
{
    if (file_info == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    // As for the user name, both texts are checked first: either both are acceptable or neither is
    // stored. A null argument leaves its field alone.
    if ((origin_url != nullptr && strnlen(origin_url, FILE_INFO_URL_MAX + 1) > FILE_INFO_URL_MAX) ||
        (ref_url != nullptr && strnlen(ref_url, FILE_INFO_URL_MAX + 1) > FILE_INFO_URL_MAX))
        return FI_ERR_TEXT_TOO_LONG;
    if (origin_url != nullptr)
        store_text(file_info->origin_url, FILE_INFO_URL_MAX, origin_url);
    if (ref_url != nullptr)
        store_text(file_info->ref_url, FILE_INFO_URL_MAX, ref_url);
    return SUCCESS;
}

int32_t file_info_get_file_name(FILE_INFO *file_info, const char **name)
{
    // A null record is passed on as a null field, so the caller gets 0 and a null name just as for
    // a name not yet set.
    return get_text(file_info != nullptr ? file_info->final_name : nullptr, name);
}

int32_t file_info_get_user_file_name(FILE_INFO *file_info, const char **name)
{
    return get_text(file_info != nullptr ? file_info->user_file_name : nullptr, name);
}

int32_t file_info_get_file_path(FILE_INFO *file_info, const char **path)
{
    return get_text(file_info != nullptr ? file_info->path : nullptr, path);
}

int32_t file_info_get_origin_url(FILE_INFO *file_info, const char **url)
{
    return get_text(file_info != nullptr ? file_info->origin_url : nullptr, url);
}

int32_t file_info_get_origin_ref_url(FILE_INFO *file_info, const char **url)
{
    return get_text(file_info != nullptr ? file_info->ref_url : nullptr, url);
}

int32_t file_info_decide_finish_filename(FILE_INFO *file_info)
{
    if (file_info == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    // Changes the name in the record only, not the file on disk. file_info_change_gd_name needs
    // both the flag and the long name, so it has to run before this.
    if (file_info->has_gd_suffix != 0) {
        size_t len = strnlen(file_info->final_name, sizeof file_info->final_name);
        // "movie.mp4.gd" has 12 characters and is cut at 9, giving "movie.mp4". A name shorter
        // than 3 characters becomes empty instead of indexing before the field.
        file_info->final_name[len >= 3 ? len - 3 : 0] = '\0';
        // Lowering the flag keeps a second call from cutting three more characters.
        file_info->has_gd_suffix = 0;
    }
    return SUCCESS;
}

int32_t file_info_set_user_data(FILE_INFO *file_info, const char *data, uint32_t length)
{
    if (file_info == nullptr || (data == nullptr && length != 0))
        return MW_ERR_INVALID_ARGUMENT;
    // The copy is made before the old data is freed, so a failed allocation keeps the old data,
    // and data may even point into it. A length of 0 removes the stored data.
    void *copy = nullptr;
    if (length != 0) {
        int32_t rc = mw_malloc(length, &copy);
        if (rc != SUCCESS || copy == nullptr)
            return rc != SUCCESS ? rc : MW_ERR_OUT_OF_MEMORY;
        std::memcpy(copy, data, length);
    }
    mw_free(file_info->user_data);
    file_info->user_data = static_cast<char *>(copy);
    file_info->user_data_len = length;
    return SUCCESS;
}

// ---- Size and geometry ----

uint32_t compute_block_size(uint64_t file_size)
{
    uint64_t block = FILE_INFO_MIN_BLOCK_SIZE;
    // Doubles the block until FILE_INFO_MAX_BLOCK_COUNT blocks cover the file or the largest size
    // is reached. A file that just fits keeps its block size and one byte more doubles it. Once
    // the size limit stops the loop, the file may have more blocks than that count.
    while (block * FILE_INFO_MAX_BLOCK_COUNT < file_size && block < FILE_INFO_MAX_BLOCK_SIZE)
        block *= 2;
    return static_cast<uint32_t>(block);
}

int32_t file_info_set_filesize(FILE_INFO *file_info, uint64_t file_size)
{
    if (file_info == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    const uint64_t unit = file_info_unit_size();
    const uint32_t block_size = compute_block_size(file_size);
    // Rounds up so that a partial last block counts as one: 9500 bytes in blocks of 4000 give 3
    // blocks.
    const uint64_t count = (file_size + block_size - 1) / block_size;
    if (count > UINT32_MAX || (file_size + unit - 1) / unit > UINT32_MAX)
        return MW_ERR_INVALID_ARGUMENT;  // beyond what unit numbers can describe
    file_info->file_size = file_size;
    file_info->block_size = block_size;
    file_info->units_per_block = static_cast<uint32_t>((block_size + unit - 1) / unit);
    // The hashes no longer count as the ones received for this file; file_info_set_hub_return_info
    // raises the flag again.
    file_info->bcid_valid = 0;

    // A size of 0 gives a count of 0, for which the existing table is left alone. The size and
    // geometry are already stored when this fails, and the owner hears of the failure through
    // on_file_result.
    int32_t rc = prepare_for_bcid_info(&file_info->bcid_info, static_cast<uint32_t>(count));
    if (rc != SUCCESS) {
        if (file_info->on_file_result != nullptr)
            file_info->on_file_result(file_info->callback_context, FI_RESULT_NO_MEMORY);
        return rc;
    }
    // A work file opened before the size was known gets its geometry now. Without one,
    // file_info_try_create_file passes it on later.
    if (file_info->tmp_file != nullptr)
        fm_init_file_info(file_info->tmp_file, file_size, block_size);
    // Data may have been written before there was any block geometry; only now can those units be
    // sorted into blocks and checked.
    if (range_list_size(&file_info->written_list) != 0)
        start_check_blocks(file_info);
    return SUCCESS;
}

uint64_t file_info_get_filesize(FILE_INFO *file_info)
{
    return file_info != nullptr ? file_info->file_size : 0;
}

uint32_t file_info_get_blocksize(FILE_INFO *file_info)
{
    return file_info != nullptr ? file_info->block_size : 0;
}

int32_t file_info_filesize_is_valid(FILE_INFO *file_info)
{
    return file_info != nullptr && file_info->file_size != 0 ? 1 : 0;
}

int32_t file_info_filesize_change(FILE_INFO *file_info, uint64_t file_size)
{
    if (file_info == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    // With no work file to resize there is nothing to do, and no completion follows the SUCCESS.
    if (file_info->is_no_disk != 0 || file_info->tmp_file == nullptr)
        return SUCCESS;
    // Only the work file is resized; file_size in the record is set by file_info_set_filesize. The
    // result arrives in file_info_notify_filesize_change.
    return fm_change_file_size(file_info->tmp_file, file_size, file_info, file_info_notify_filesize_change);
}

int32_t compute_3part_range_list(uint64_t file_size, RANGE_LIST *out)
{
    if (out == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    // The caller's list is emptied first, so for size 0 it comes back empty with SUCCESS.
    range_list_clear(out);
    if (file_size == 0)
        return SUCCESS;
    RANGE range{0, 0};
    if (file_size <= kCidWholeFileLimit) {
        pos_length_to_range(&range, 0, file_size, file_size);
        return range_list_add_range(out, &range, nullptr, nullptr);
    }
    // The start, one third and the end. For 90000 bytes the samples begin at 0, 30000 and 69520,
    // and the last one ends exactly at 90000. Being above kCidWholeFileLimit, the file is large
    // enough for the subtraction.
    const uint64_t positions[] = {0, file_size / 3, file_size - kCidSample};
    for (uint64_t pos : positions) {
        pos_length_to_range(&range, pos, kCidSample, file_size);
        int32_t rc = range_list_add_range(out, &range, nullptr, nullptr);
        if (rc != SUCCESS)
            return rc;
    }
    return SUCCESS;
}

// Turns a block number into units. With units of 1000, blocks of 4000 and a file of 9500 bytes, a
// block has 4 units; block 2 starts at byte 8000 with 1500 left, which needs 2 units, so the
// result is {8, 2}.
int32_t to_range(RANGE *out, uint32_t block, uint32_t block_size, uint64_t file_size)
{
    if (out == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    *out = RANGE{0, 0};
    const uint64_t unit = file_info_unit_size();
    if (block_size == 0 || unit == 0)
        return MW_ERR_INVALID_ARGUMENT;
    const uint64_t per_block = (block_size + unit - 1) / unit;
    const uint64_t start = block * per_block;
    uint64_t units = per_block;
    // With the size unknown (0) the block is taken as full.
    if (file_size != 0) {
        const uint64_t pos = static_cast<uint64_t>(block) * block_size;
        // A block past the end is no error: out stays empty, and callers test num.
        if (pos >= file_size)
            return SUCCESS;
        units = (std::min<uint64_t>(block_size, file_size - pos) + unit - 1) / unit;
    }
    if (start > UINT32_MAX)
        return SUCCESS;
    out->index = static_cast<uint32_t>(start);
    // Limited so that index + num still fits in 32 bits.
    out->num = static_cast<uint32_t>(std::min<uint64_t>(units, UINT32_MAX - start));
    return SUCCESS;
}

// Widens a range to the full blocks it touches. With 4 units per block, {3, 2} covers units 3 and
// 4, thus blocks 0 and 1, and becomes {0, 8}.
int32_t range_to_block_range(RANGE *out, const RANGE *range, uint32_t block_size, uint64_t file_size)
{
    if (out == nullptr || range == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    *out = RANGE{0, 0};
    const uint64_t unit = file_info_unit_size();
    if (block_size == 0 || unit == 0)
        return MW_ERR_INVALID_ARGUMENT;
    if (range->num == 0)
        return SUCCESS;
    const uint64_t per_block = (block_size + unit - 1) / unit;
    const uint64_t first = range->index / per_block;
    // The last unit is index + num - 1, summed in 64 bits so that a range near the top does not
    // wrap to block 0.
    const uint64_t last = (static_cast<uint64_t>(range->index) + range->num - 1) / per_block;
    const uint64_t start = first * per_block;
    uint64_t end = (last + 1) * per_block;
    if (file_size != 0)
        end = std::min(end, (file_size + unit - 1) / unit);
    end = std::min<uint64_t>(end, UINT32_MAX);
    // A range wholly past the end has its end cut below its start and stays empty.
    if (end > start)
        *out = RANGE{static_cast<uint32_t>(start), static_cast<uint32_t>(end - start)};
    return SUCCESS;
}

// ---- Content ids and block hashes ----

int32_t file_info_set_cid(FILE_INFO *file_info, const uint8_t *cid)
{
    if (file_info == nullptr || cid == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    // Reads exactly FILE_INFO_CID_SIZE bytes, so the caller's array must be at least that long.
    std::memcpy(file_info->cid, cid, FILE_INFO_CID_SIZE);
    file_info->cid_valid = 1;
    return SUCCESS;
}

int32_t file_info_set_gcid(FILE_INFO *file_info, const uint8_t *gcid)
{
    if (file_info == nullptr || gcid == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    std::memcpy(file_info->gcid, gcid, FILE_INFO_CID_SIZE);
    file_info->gcid_valid = 1;
    return SUCCESS;
}

int32_t file_info_invalid_cid(FILE_INFO *file_info)
{
    if (file_info == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    std::memset(file_info->cid, 0, FILE_INFO_CID_SIZE);
    file_info->cid_valid = 0;
    return SUCCESS;
}

int32_t file_info_invalid_gcid(FILE_INFO *file_info)
{
    if (file_info == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    std::memset(file_info->gcid, 0, FILE_INFO_CID_SIZE);
    file_info->gcid_valid = 0;
    return SUCCESS;
}

int32_t file_info_cid_is_valid(FILE_INFO *file_info)
{
    return file_info != nullptr && file_info->cid_valid != 0 ? 1 : 0;
}

int32_t file_info_gcid_is_valid(FILE_INFO *file_info)
{
    return file_info != nullptr && file_info->gcid_valid != 0 ? 1 : 0;
}

int32_t file_info_get_shub_cid(FILE_INFO *file_info, uint8_t *cid)
{
    // Without a valid id the caller's array is left untouched, so the result must be tested before
    // it is used.
    if (file_info == nullptr || cid == nullptr || file_info->cid_valid == 0)
        return 0;
    std::memcpy(cid, file_info->cid, FILE_INFO_CID_SIZE);
    return 1;
}

int32_t file_info_get_shub_gcid(FILE_INFO *file_info, uint8_t *gcid)
{
    if (file_info == nullptr || gcid == nullptr || file_info->gcid_valid == 0)
        return 0;
    std::memcpy(gcid, file_info->gcid, FILE_INFO_CID_SIZE);
    return 1;
}

// Makes sure the table has room for count hashes and count bits. The same count keeps the table
// with its contents; another count frees it first, and if the allocation then fails the table
// stays empty with block_count 0.
int32_t prepare_for_bcid_info(BCID_INFO *info, uint32_t count)
{
    if (info == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    if (count == 0)
        return SUCCESS;
    const uint64_t hash_bytes = static_cast<uint64_t>(count) * FILE_INFO_CID_SIZE;
    // mw_malloc is given a 32-bit length, so a larger table is refused rather than cut short by
    // the cast.
    if (hash_bytes > UINT32_MAX)
        return MW_ERR_OUT_OF_MEMORY;
    if (count != info->block_count)
        free_block_table(info);
    void *hashes = info->bcid_buffer;
    void *bitmap = info->checked_bitmap;
    int32_t rc = SUCCESS;
    // Only a missing part is allocated, and new memory is zeroed so that no block starts out as
    // checked. Results stay in locals until both parts exist.
    if (hashes == nullptr && (rc = mw_malloc(static_cast<uint32_t>(hash_bytes), &hashes)) == SUCCESS &&
        hashes != nullptr)
        std::memset(hashes, 0, hash_bytes);
    if (rc == SUCCESS && bitmap == nullptr && (rc = mw_malloc(bitmap_bytes(count), &bitmap)) == SUCCESS &&
        bitmap != nullptr)
        std::memset(bitmap, 0, bitmap_bytes(count));
    if (rc != SUCCESS || hashes == nullptr || bitmap == nullptr) {
        // Frees only what was allocated in this call; a part that the table already had is kept.
        if (hashes != info->bcid_buffer)
            mw_free(hashes);
        if (bitmap != info->checked_bitmap)
            mw_free(bitmap);
        return rc != SUCCESS ? rc : MW_ERR_OUT_OF_MEMORY;
    }
    info->bcid_buffer = static_cast<uint8_t *>(hashes);
    info->checked_bitmap = static_cast<uint8_t *>(bitmap);
    info->block_count = count;
    return SUCCESS;
}

// Takes over size, block size and hashes as given, in place of the block size that
// compute_block_size would choose. The array must hold count times FILE_INFO_CID_SIZE bytes; they
// are copied.
int32_t file_info_set_hub_return_info(FILE_INFO *file_info, uint64_t file_size, const uint8_t *hashes,
                                      uint32_t count, uint32_t block_size)
{
    if (file_info == nullptr || block_size == 0 || (hashes == nullptr && count != 0))
        return MW_ERR_INVALID_ARGUMENT;
    const uint64_t unit = file_info_unit_size();
    file_info->file_size = file_size;
    file_info->block_size = block_size;
    file_info->units_per_block = static_cast<uint32_t>((block_size + unit - 1) / unit);
    int32_t rc = prepare_for_bcid_info(&file_info->bcid_info, count);
    if (rc != SUCCESS)
        return rc;
    if (count != 0)
        std::memcpy(file_info->bcid_info.bcid_buffer, hashes, static_cast<size_t>(count) * FILE_INFO_CID_SIZE);
    // Blocks checked against locally computed hashes count no more, unless
    // the bitmap came from the progress file.
    if (file_info->bcid_valid == 0 && file_info->bitmap_restored == 0)
        clear_bitmap(&file_info->bcid_info);
    file_info->bcid_valid = 1;
    return SUCCESS;
}

int32_t file_info_invalid_bcid(FILE_INFO *file_info)
{
    if (file_info == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    // The hashes stay in the buffer and only stop counting as valid. The checked list is not
    // changed here.
    file_info->bcid_valid = 0;
    clear_bitmap(&file_info->bcid_info);
    return SUCCESS;
}

int32_t file_info_bcid_valid(FILE_INFO *file_info)
{
    return file_info != nullptr && file_info->bcid_valid != 0 ? 1 : 0;
}

uint32_t file_info_get_bcid_num(FILE_INFO *file_info)
{
    return file_info != nullptr ? file_info->bcid_info.block_count : 0;
}

uint8_t *file_info_get_bcid_buffer(FILE_INFO *file_info)
{
    // The buffer belongs to the block table and is freed when prepare_for_bcid_info meets a
    // different count, so the pointer should not be kept across a size change.
    return file_info != nullptr ? file_info->bcid_info.bcid_buffer : nullptr;
}

// ---- Range lists and progress ----

int32_t file_info_range_is_recv(FILE_INFO *file_info, const RANGE *range)
{
    return file_info != nullptr ? data_receiver_range_is_recv(&file_info->data_receiver, range) : 0;
}

int32_t file_info_range_is_write(FILE_INFO *file_info, const RANGE *range)
{
    return file_info != nullptr && range_list_is_include(&file_info->written_list, range) == 1 ? 1 : 0;
}

int32_t file_info_range_is_check(FILE_INFO *file_info, const RANGE *range)
{
    return file_info != nullptr && range_list_is_include(&file_info->checked_list, range) == 1 ? 1 : 0;
}

int32_t file_info_rangelist_is_write(FILE_INFO *file_info, const RANGE_LIST *list)
{
    if (file_info == nullptr || list == nullptr)
        return 0;
    // Each range must lie entirely in the written list. An empty list passes with 1.
    for (const RANGE_NODE *n = list->head; n != nullptr; n = n->next)
        if (range_list_is_include(&file_info->written_list, &n->range) != 1)
            return 0;
    return 1;
}

RANGE_LIST *file_info_get_recved_range_list(FILE_INFO *file_info)
{
    // This is the record's own list and not a copy: changes made through the pointer change the
    // download's state.
    return file_info != nullptr ? &file_info->data_receiver.received_list : nullptr;
}

RANGE_LIST *file_info_get_checked_range_list(FILE_INFO *file_info)
{
    return file_info != nullptr ? &file_info->checked_list : nullptr;
}

uint64_t file_info_get_download_data_size(FILE_INFO *file_info)
{
    return file_info != nullptr ? units_bytes(&file_info->data_receiver.received_list, file_info->file_size) : 0;
}

uint64_t file_info_get_writed_data_size(FILE_INFO *file_info)
{
    return file_info != nullptr ? units_bytes(&file_info->written_list, file_info->file_size) : 0;
}

uint32_t file_info_get_file_percent(FILE_INFO *file_info)
{
    if (file_info == nullptr || file_info->file_size == 0)
        return 0;
    if (file_info->is_complete != 0 || file_info_ia_all_received(file_info) == 1)
        return 100;
    // Computed in 128 bits because a large byte count times 100 could overflow 64 bits.
    const unsigned __int128 written =
        static_cast<unsigned __int128>(range_list_get_total_num(&file_info->written_list)) * file_info_unit_size();
    // Rounds down: 3 written units of 1000 bytes in a file of 4500 give 300000 / 4500 = 66.
    const unsigned __int128 percent = written * 100 / file_info->file_size;
    return percent > 100 ? 99 : static_cast<uint32_t>(percent);
}

int32_t file_info_ia_all_received(FILE_INFO *file_info)
{
    // A size of 0 is excluded here because covers_file would accept any list for it.
    if (file_info == nullptr || file_info->file_size == 0)
        return 0;
    // All three stages must cover the file: data that is received and written but not yet checked
    // does not finish it.
    return covers_file(&file_info->checked_list, file_info->file_size) &&
                   covers_file(&file_info->data_receiver.received_list, file_info->file_size) &&
                   covers_file(&file_info->written_list, file_info->file_size)
               ? 1
               : 0;
}

// Makes a range count as not downloaded, so that it can be fetched again, by removing it from
// every stage and from the block check.
int32_t file_info_delete_range(FILE_INFO *file_info, const RANGE *range)
{
    if (file_info == nullptr || range == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    range_list_delete_range(&file_info->checked_list, range, nullptr, nullptr);
    int32_t rc = range_list_delete_range(&file_info->written_list, range, nullptr, nullptr);
    // Takes out whole buffers that overlap the range, with all of their units. The erase that
    // follows is still needed for units that were received but are no longer in memory.
    data_receiver_del_buffer(&file_info->data_receiver, range);
    data_receiver_erase_range(&file_info->data_receiver, range);
    const uint32_t per_block = file_info->units_per_block;
    if (range->num != 0 && per_block != 0) {
        // A block loses its mark even if the range touches only part of it: {3, 2} with 4 units
        // per block clears blocks 0 and 1.
        const uint32_t first = range->index / per_block;
        const uint32_t last = static_cast<uint32_t>((static_cast<uint64_t>(range->index) + range->num - 1) / per_block);
        BCID_INFO &info = file_info->bcid_info;
        if (info.checked_bitmap != nullptr)
            for (uint64_t b = first; b <= last && b < info.block_count; ++b)
                info.checked_bitmap[b / 8] &= static_cast<uint8_t>(~(1u << (b % 8)));
        block_check_forget_blocks(&file_info->check_state, first, last);
    } else {
        // Without units per block it cannot be told which blocks are hit, so the whole check queue
        // is dropped. An empty range ends here as well.
        clear_check_queue(&file_info->check_state);
    }
    return rc;
}

int32_t file_info_clear_all_recv_data(FILE_INFO *file_info)
{
    if (file_info == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    // Emptied first, so that after the copy from the written list only written units count as
    // received.
    range_list_clear(&file_info->data_receiver.received_list);
    return file_info_asyn_all_recv_data(file_info);
}

int32_t file_info_asyn_all_recv_data(FILE_INFO *file_info)
{
    if (file_info == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    // The copy must come before data_receiver_syn_data_buffer, which tests each node against the
    // received list and drops those not written yet.
    int32_t rc = range_list_cp_range_list(&file_info->data_receiver.received_list, &file_info->written_list);
    // Everything on disk then counts as unchecked, and the queued checks go too because the data
    // they were meant for may have been dropped.
    range_list_clear(&file_info->checked_list);
    data_receiver_syn_data_buffer(&file_info->data_receiver);
    clear_check_queue(&file_info->check_state);
    return rc;
}

// Frees memory without forgetting the data: unlike data_receiver_del_buffer, the units stay in the
// received list.
int32_t file_info_delete_buffer_by_range(FILE_INFO *file_info, const RANGE *range)
{
    if (file_info == nullptr || range == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    RANGE_LIST removed;
    range_list_init(&removed);
    int32_t rc = buffer_list_delete(&file_info->data_receiver.buffer_list, range, &removed);
    // Uses the ranges of the nodes that were deleted, which can reach beyond range, so the
    // buffered list keeps matching the nodes.
    range_list_delete_range_list(&file_info->data_receiver.buffered_list, &removed);
    range_list_clear(&removed);
    return rc;
}

// ---- Files ----

int32_t file_info_try_create_file(FILE_INFO *file_info)
{
    if (file_info == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    // Calling this again once a work file exists is harmless and returns SUCCESS without a further
    // completion.
    if (file_info->is_no_disk != 0 || file_info->tmp_file != nullptr)
        return SUCCESS;
    // Path and name must both be set before the first call; nothing is created until they are.
    if (file_info->path[0] == '\0')
        return FI_ERR_EMPTY_PATH;
    const size_t name_len = strnlen(file_info->final_name, sizeof file_info->final_name);
    if (name_len == 0)
        return FI_ERR_EMPTY_NAME;
    if (!fi_detail::is_plain_file_name(file_info->final_name, name_len))
        return FI_ERR_BAD_FILE_NAME;
    TMP_FILE *file = nullptr;
    if (fm_create_file_struct(file_info->final_name, file_info->path, file_info->file_size, file_info,
                              file_info_notify_file_create, &file, file_info->write_mode) != SUCCESS)
        return FI_ERR_CREATE_REFUSED;
    // Set as soon as the request is accepted. Whether the file could really be created is reported
    // to file_info_notify_file_create.
    file_info->tmp_file = file;
    if (file_info->file_size != 0 && file_info->block_size != 0)
        fm_init_file_info(file, file_info->file_size, file_info->block_size);
    return SUCCESS;
}

int32_t file_info_notify_file_create(TMP_FILE *, void *user, int32_t result)
{
    auto *fi = static_cast<FILE_INFO *>(user);
    if (fi == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    work_file_ready(fi, result, false);
    return SUCCESS;
}

// Shares work_file_ready with the creation, so a failed resize is also reported through
// on_file_create. The difference is the flush, which here also happens for a complete file.
int32_t file_info_notify_filesize_change(TMP_FILE *, void *user, int32_t result)
{
    auto *fi = static_cast<FILE_INFO *>(user);
    if (fi == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    work_file_ready(fi, result, true);
    return SUCCESS;
}

int32_t file_info_file_is_create(FILE_INFO *file_info)
{
    if (file_info == nullptr)
        return 0;
    // Without a disk file there is nothing to open, so having a final name stands for being
    // created.
    if (file_info->is_no_disk != 0)
        return file_info->final_name[0] != '\0' ? 1 : 0;
    // Tells that a work file was requested, not that its creation has completed;
    // fm_file_is_created answers that.
    return file_info->tmp_file != nullptr ? 1 : 0;
}

int32_t file_info_close_tmp_file(FILE_INFO *file_info)
{
    if (file_info == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    if (file_info->tmp_file == nullptr)
        return start_timer(closed_without_file, 1, 0, 0, file_info, nullptr);

    // A small file is completed from memory first; a large one is closed
    // at once, what is still in memory being fetched again later.
    if (fm_file_is_created(file_info->tmp_file) == 1 && file_info->file_size < FILE_INFO_CLOSE_FLUSH_SIZE)
        file_info_flush_data_to_file(file_info, 1);
    // The progress is saved after the flush and while tmp_file is still attached to the record.
    file_info_save_to_cfg_file(file_info);
    // Raised before fm_close because its completion lowers it again.
    file_info->is_closing = 1;
    // The block check is stopped before the file it reads from goes away.
    free_check_read_node(&file_info->check_state);
    clear_check_queue(&file_info->check_state);
    TMP_FILE *file = file_info->tmp_file;
    // Detached before fm_close, so a second call finds no work file and takes the timer path
    // instead of closing the same file twice.
    file_info->tmp_file = nullptr;
    int32_t rc = fm_close(file, file_info_notify_file_close, file_info);
    if (rc != SUCCESS)
        file_info->is_closing = 0;
    return rc;
}

int32_t file_info_delete_tmp_file(FILE_INFO *file_info)
{
    if (file_info == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    if (file_info->final_name[0] == '\0')
        return FI_ERR_EMPTY_NAME;
    // Path and name are joined without a separator, so the path must end with one. The current
    // final name is used, with its suffix if it still has it, and an open work file is not closed
    // here.
    std::string path = std::string(file_info->path) + file_info->final_name;
    return mw_delete_file(path.c_str());
}

// Renames the finished file on disk by cutting the last three characters: "movie.mp4.gd" becomes
// "movie.mp4". The name in the record stays as it is until file_info_decide_finish_filename is
// called, so that call belongs after this one.
int32_t file_info_change_gd_name(FILE_INFO *file_info)
{
    if (file_info == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    const size_t len = strnlen(file_info->final_name, sizeof file_info->final_name);
    if (len == 0)
        return FI_ERR_EMPTY_NAME;
    // A name that did not gain ".gd" when it was decided is already the
    // finished file's name.
    if (file_info->has_gd_suffix == 0)
        return SUCCESS;
    // A name of three characters or fewer would have nothing left after the cut.
    if (len <= 3)
        return FI_ERR_EMPTY_NAME;
    const std::string from = std::string(file_info->path) + file_info->final_name;
    const std::string to = from.substr(0, from.size() - 3);
    // The finished file never takes the place of another one.
    const int32_t rc = mw_rename_file(from.c_str(), to.c_str());
    return rc == MW_ERR_INTERNAL ? FI_ERR_NAME_TAKEN : rc;
}

int32_t file_info_set_write_mode(FILE_INFO *file_info, uint32_t mode)
{
    if (file_info == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    // Tested before the mode, so without a disk file even an unknown mode returns SUCCESS and is
    // not stored.
    if (file_info->is_no_disk != 0)
        return SUCCESS;
    if (mode > 1)
        return -1;
    // The mode is handed over when the work file is created. A later change is ignored, though the
    // call still returns SUCCESS.
    if (file_info->tmp_file == nullptr)
        file_info->write_mode = mode;
    return SUCCESS;
}

int32_t file_info_vod_set_no_disk_mode(FILE_INFO *file_info)
{
    if (file_info == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    // From here on no work file is created, resized or read. The flag stays up until
    // unit_file_info or init_file_info resets it.
    file_info->is_no_disk = 1;
    return SUCCESS;
}

int32_t file_info_asyn_read_data_buffer(FILE_INFO *file_info, RANGE_DATA_BUFFER *node, fm_read_completion completion,
                                        void *user)
{
    // The whole range must already be written, since otherwise the read would return bytes that
    // were never downloaded. On -1 no read is started.
    if (file_info == nullptr || node == nullptr || file_info->is_no_disk != 0 || file_info->tmp_file == nullptr ||
        file_info_range_is_write(file_info, &node->range) != 1)
        return -1;
    return fm_file_asyn_read_buffer(file_info->tmp_file, node, completion, user);
}

uint64_t *file_info_get_report_para(FILE_INFO *file_info)
{
    // Points at the array inside the record, so it is valid only as long as the record, and what
    // the caller writes there is kept.
    return file_info != nullptr ? file_info->report_para : nullptr;
}
