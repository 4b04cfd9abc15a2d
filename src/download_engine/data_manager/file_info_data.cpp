// Receiving and writing of the file information.
//
// Received buffers are held in the data receiver so that whole blocks can be
// checked in memory before they are written. Writing starts once enough
// units are buffered (the partial rule), when the whole file has arrived, or
// when forced (memory pressure, closing a small file). Data taken out for
// writing while the work file does not exist yet waits in the pending list.
#include "download_engine/data_manager/file_info_data.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "common/common/errcode.h"
#include "download_engine/data_manager/data_buffer.h"
#include "download_engine/data_manager/file_manager.h"

namespace {

constexpr int32_t CHECK_MISMATCH = 6149;

RANGE_DATA_BUFFER *file_info_data_node_of(const LIST_NODE *n)
{
    return static_cast<RANGE_DATA_BUFFER *>(n->data);
}

// Units of block n: from n * units-per-block, covering min(B, S - n * B)
// bytes when the size S is known, a whole block otherwise. (0, 0) without
// block geometry or beyond the end of the file.
RANGE block_range(const FILE_INFO *fi, uint32_t block)
{
    RANGE r{0, 0};
    uint32_t upb = fi->units_per_block;
    uint32_t unit = get_data_unit_size();
    if (upb == 0 || unit == 0)
        return r;
    uint64_t start = static_cast<uint64_t>(block) * upb;
    if (start > UINT32_MAX)
        return r;
    uint64_t units = upb;
    if (fi->file_size != 0) {
        uint64_t block_bytes = fi->block_size != 0 ? fi->block_size : static_cast<uint64_t>(upb) * unit;
        uint64_t block_pos = static_cast<uint64_t>(block) * block_bytes;
        if (block_pos >= fi->file_size)
            return r;
        uint64_t bytes = std::min<uint64_t>(block_bytes, fi->file_size - block_pos);
        units = (bytes + unit - 1) / unit;
    }
    units = std::min<uint64_t>(units, UINT32_MAX - start);
    r.index = static_cast<uint32_t>(start);
    r.num = static_cast<uint32_t>(units);
    return r;
}

bool file_completely_received(const FILE_INFO *fi)
{
    if (fi->file_size == 0)
        return false;
    uint64_t units = range_list_get_total_num(&fi->data_receiver.received_list);
    return units * get_data_unit_size() >= fi->file_size;
}

// Checks block n in memory when a no-disk task holds all of it received but
// not all of it buffered: the receiver's buffers of the block and those of
// the VOD cache are merged by index; the nodes lent by the cache are freed
// afterwards (their buffers stay with the cache).
int32_t check_block_with_cache(FILE_INFO *fi, uint32_t block, const RANGE &range)
{
    LIST merged;
    list_init(&merged);
    get_releate_data_buffer_from_range_data_buffer_by_range(&fi->data_receiver.buffer_list, &range, &merged);

    LIST cache;
    list_init(&cache);
    if (fi->on_cache_buffer != nullptr)
        fi->on_cache_buffer(fi->callback_context, &range, &cache);
    std::vector<RANGE_DATA_BUFFER *> lent;
    lent.reserve(list_size(&cache));
    for (LIST_NODE *n = cache.sentinel.next; n != &cache.sentinel; n = n->next)
        lent.push_back(file_info_data_node_of(n));
    buffer_list_splice(&merged, &cache);

    int32_t ret = check_block(fi, block, &merged);

    list_clear(&merged);
    list_clear(&cache);
    for (RANGE_DATA_BUFFER *node : lent)
        free_range_data_buffer_node(node);
    return ret;
}

// After a received range is stored: the block holding its first unit is
// checked from memory once all of it is there.
void check_received_block(FILE_INFO *fi, const RANGE &received)
{
    if (fi->file_size == 0 || fi->units_per_block == 0)
        return;
    uint32_t block = received.index / fi->units_per_block;
    RANGE range = block_range(fi, block);
    if (range.num == 0)
        return;
    // A tolerated block is accepted without a check.
    if (range_list_is_include(&fi->check_state.no_check_list, &range) == 1)
        return;

    DATA_RECEIVER &receiver = fi->data_receiver;
    bool all_buffered = range_list_is_include(&receiver.buffered_list, &range) == 1;
    int32_t ret;
    if (fi->is_no_disk == 0) {
        if (!all_buffered)
            return;
        ret = check_block(fi, block, &receiver.buffer_list);
    } else {
        if (range_list_is_include(&receiver.received_list, &range) != 1)
            return;
        ret = all_buffered ? check_block(fi, block, &receiver.buffer_list)
                           : check_block_with_cache(fi, block, range);
    }

    if (ret == SUCCESS) {
        file_info_notify_check(fi, block, 1);
    } else if (ret == CHECK_MISMATCH) {
        data_receiver_del_buffer(&receiver, &range);
        file_info_notify_check(fi, block, 0);
    }
    // Other answers (data missing, block out of range) change nothing.
}

}  // namespace

int32_t file_info_put_safe_data(FILE_INFO *file_info, const RANGE *range, char **buffer,
                                uint32_t data_length, uint32_t buffer_length)
{
    if (file_info == nullptr || range == nullptr || buffer == nullptr || *buffer == nullptr || range->num == 0)
        return MW_ERR_INVALID_ARGUMENT;
    int32_t ret = data_receiver_add_buffer(&file_info->data_receiver, range, *buffer, data_length, buffer_length);
    if (ret != SUCCESS)
        return ret;
    *buffer = nullptr;

    // Keep the range: checking below may free the node that held it.
    RANGE received = *range;
    if (file_info->is_no_disk == 0 && file_info->tmp_file == nullptr)
        file_info_try_create_file(file_info);
    check_received_block(file_info, received);
    if (file_info->is_no_disk == 0)
        file_info_flush_data_to_file(file_info, 0);
    return SUCCESS;
}

int32_t file_info_flush_data_to_file(FILE_INFO *file_info, int32_t force)
{
    if (file_info == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    if (file_info->is_no_disk != 0)
        return SUCCESS;

    LIST set_aside;
    list_init(&set_aside);
    list_swap(&set_aside, &file_info->pending_list);

    if (force == 1 || file_completely_received(file_info))
        data_receiver_cp_buffer(&file_info->data_receiver, &file_info->pending_list);
    else
        file_info_get_flush_data(file_info, &file_info->pending_list, 0);
    buffer_list_splice(&file_info->pending_list, &set_aside);

    if (list_size(&file_info->pending_list) == 0)
        return SUCCESS;
    int32_t ret = file_info_flush_data(file_info, &file_info->pending_list);
    return ret == FI_ERR_NO_WORK_FILE ? SUCCESS : ret;
}

int32_t file_info_get_flush_data(FILE_INFO *file_info, LIST *out, int32_t all)
{
    if (file_info == nullptr || out == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    DATA_RECEIVER &receiver = file_info->data_receiver;
    // Without a known size (or block geometry) blocks cannot be judged:
    // everything is written.
    if (all == 1 || file_info->file_size == 0 || file_info->units_per_block == 0)
        return data_receiver_cp_buffer(&receiver, out);

    uint32_t buffered = range_list_get_total_num(&receiver.buffered_list);
    if (buffered < get_max_flush_unit_num())
        return SUCCESS;

    // Buffers of blocks that are entirely received go first; the test is
    // made once per block and shared by the following buffers of that block.
    uint32_t last_block = 0;
    bool have_block = false;
    bool block_complete = false;
    LIST_NODE *n = receiver.buffer_list.sentinel.next;
    while (n != &receiver.buffer_list.sentinel) {
        LIST_NODE *next = n->next;
        RANGE_DATA_BUFFER *node = file_info_data_node_of(n);
        uint32_t block = node->range.index / file_info->units_per_block;
        if (!have_block || block != last_block) {
            have_block = true;
            last_block = block;
            RANGE range = block_range(file_info, block);
            block_complete = range.num != 0 && range_list_is_include(&receiver.received_list, &range) == 1;
        }
        if (block_complete) {
            int32_t ret = list_push(out, node);
            if (ret != SUCCESS)
                return ret;
            list_erase(&receiver.buffer_list, n);
            range_list_delete_range(&receiver.buffered_list, &node->range, nullptr, nullptr);
        }
        n = next;
    }

    // When more than half stays behind, it is not worth holding back.
    uint32_t remaining = range_list_get_total_num(&receiver.buffered_list);
    if (static_cast<uint64_t>(remaining) * 2 > buffered) {
        LIST rest;
        list_init(&rest);
        data_receiver_cp_buffer(&receiver, &rest);
        buffer_list_splice(out, &rest);
    }
    return SUCCESS;
}

int32_t file_info_flush_data(FILE_INFO *file_info, LIST *list)
{
    if (file_info == nullptr || list == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    if (file_info->is_no_disk != 0)
        return SUCCESS;
    if (file_info->tmp_file != nullptr && fm_file_is_created(file_info->tmp_file) == 1)
        return fm_file_write_buffer_list(file_info->tmp_file, list, file_info_notify_write_buffer_list, file_info);
    if (file_info->tmp_file == nullptr)
        file_info_try_create_file(file_info);
    return FI_ERR_NO_WORK_FILE;
}

int32_t file_info_flush_cached_buffer(FILE_INFO *file_info)
{
    if (file_info == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    if (list_size(&file_info->pending_list) != 0)
        return file_info_flush_data(file_info, &file_info->pending_list);
    return start_check_blocks(file_info);
}

int32_t file_info_notify_write_buffer_list(TMP_FILE *, void *user, LIST *list_record, int32_t result)
{
    auto *file_info = static_cast<FILE_INFO *>(user);
    if (file_info == nullptr || list_record == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    if (result == SUCCESS) {
        range_list_add_buffer_range_list(&file_info->written_list, list_record);
        file_info_save_to_cfg_file(file_info);
        if (file_info->is_closing == 0 && file_info->file_size != 0) {
            file_info_cal_need_check_block(file_info, list_record);
            start_check_blocks(file_info);
        }
        // The file manager has already returned the buffers.
        drop_buffer_list_without_buffer(list_record);
    } else if (result == FM_ERR_WRITE_CANCELLED) {
        drop_buffer_list_without_buffer(list_record);
    } else {
        // The units stay received but are not written: the task fails.
        drop_buffer_list_without_buffer(list_record);
        if (file_info->on_file_result != nullptr)
            file_info->on_file_result(file_info->callback_context, FI_RESULT_WRITE_FAILED);
    }
    return SUCCESS;
}

int32_t file_info_get_range_data_buffer(FILE_INFO *file_info, uint32_t start, uint32_t count, LIST *out)
{
    if (file_info == nullptr || out == nullptr || count == 0)
        return -1;
    RANGE range{start, count};
    if (range_list_is_relevant(&file_info->data_receiver.buffered_list, &range) != 1)
        return -1;
    uint32_t before = list_size(out);
    if (data_receiver_get_releate_data_buffer(&file_info->data_receiver, &range, out) != SUCCESS)
        return -1;
    return list_size(out) > before ? SUCCESS : -1;
}

LIST *file_info_get_cache_range_buffer_list(FILE_INFO *file_info)
{
    return file_info != nullptr ? &file_info->data_receiver.buffer_list : nullptr;
}

int32_t file_info_add_overloap_date(FILE_INFO *file_info, uint64_t bytes)
{
    if (file_info == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    file_info->report_para[FILE_INFO_REPORT_OVERLAP] += bytes;
    return SUCCESS;
}
