// The block-ordered manager of the file manager, and the block index array
// kept at the end of the progress file.
//
// Blocks are appended to the work file in the order their first data
// arrives: slot k of the file (bytes k * block size onwards) holds the block
// named by entry k of the block index array. Every buffer node handed in is
// cut at block boundaries into pieces (BLOCK_DATA_BUFFER), which wait in a
// write queue or a read queue; one piece of each queue is in flight at a
// time. A failing piece is tried three times (at once given up on a full
// device); the request it belongs to is then given up and reported once.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "common/asyn_frame/asyn_frame.h"
#include "common/asyn_frame/device_handler.h"
#include "common/common/byte_cursor.h"
#include "common/common/errcode.h"
#include "common/common/range.h"
#include "common/interface/os_fs.h"
#include "common/interface/os_mem.h"
#include "download_engine/data_manager/data_buffer.h"
#include "download_engine/data_manager/file_manager.h"
#include "download_engine/data_manager/file_manager_internal.h"

namespace fm_detail {

namespace {

// The saved index array is a 16-byte head (total, used and two reserved values, four bytes each)
// followed by eight bytes per entry (block, valid). An array of 3 entries thus takes 16 + 3 * 8 =
// 40 bytes.
constexpr uint32_t kTailHeadSize = 16;
constexpr uint32_t kTailEntrySize = 8;
constexpr uint32_t kWriteBufferSize = 1024;

BLOCK_DATA_BUFFER *piece_of(const LIST_NODE *n)
{
    return static_cast<BLOCK_DATA_BUFFER *>(n->data);
}

// The list is a ring through its sentinel, so an empty list is one whose sentinel points to
// itself. The sentinel carries no piece and must not be handed out as a node.
LIST_NODE *file_manager_block_head_of(LIST *list)
{
    return list->sentinel.next == &list->sentinel ? nullptr : list->sentinel.next;
}

// Compares pointers without reading the piece, so a completion handler can ask whether its piece
// is still queued before it touches any of its fields.
LIST_NODE *find_piece(LIST *list, const BLOCK_DATA_BUFFER *piece)
{
    for (LIST_NODE *n = list->sentinel.next; n != &list->sentinel; n = n->next)
        if (n->data == piece)
            return n;
    return nullptr;
}

// Cuts the node's data (from its first unit, data length bytes) at block
// boundaries. FM_ERR_NO_FREE_SLOT when the file has no block geometry or a
// block number does not fit.
int32_t make_pieces(const TMP_FILE *file, RANGE_DATA_BUFFER *node, std::vector<BLOCK_DATA_BUFFER> *pieces)
{
    // Example with a block size of 100: a node starting at byte 250 with 200 bytes gives block 2
    // (offset 50, length 50), block 3 (offset 0, length 100) and block 4 (offset 0, length 50),
    // with data pointers 0, 50 and 150 bytes into the node's buffer.
    const uint64_t block_size = file->block_size;
    if (block_size == 0)
        return FM_ERR_NO_FREE_SLOT;
    const uint64_t start = static_cast<uint64_t>(node->range.index) * get_data_unit_size();
    const uint64_t end = start + node->data_length;
    const uint64_t first = start / block_size;
    // Taken from the last byte, not the end, so data that stops exactly on a block boundary does
    // not spill into the next block: bytes 200 to 299 belong to block 2 alone.
    const uint64_t last = (end - 1) / block_size;
    if (last > UINT32_MAX)
        return FM_ERR_NO_FREE_SLOT;
    for (uint64_t b = first; b <= last; ++b) {
        const uint64_t from = std::max(start, b * block_size);
        const uint64_t to = std::min(end, (b + 1) * block_size);
        BLOCK_DATA_BUFFER piece{};
        piece.block = static_cast<uint32_t>(b);
        piece.offset = static_cast<uint32_t>(from - b * block_size);
        piece.length = static_cast<uint32_t>(to - from);
        piece.node = node;
        piece.data = node->data_ptr + (from - start);
        // Marks the last piece of this node, which decides when the node's buffer goes back. The
        // end of the whole request is marked separately by report, because a write request may
        // hold several nodes.
        piece.last_piece = b == last ? 1 : 0;
        pieces->push_back(piece);
    }
    return SUCCESS;
}

// Queues pieces as records of the slab; on failure nothing is queued.
int32_t queue_pieces(LIST *queue, const std::vector<BLOCK_DATA_BUFFER> &pieces)
{
    // Counts what this call has queued, so a failure halfway takes back exactly those pieces from
    // the tail and leaves the pieces of earlier requests alone.
    uint32_t added = 0;
    for (const BLOCK_DATA_BUFFER &piece : pieces) {
        BLOCK_DATA_BUFFER *record = nullptr;
        int32_t rc = take(SLAB_BLOCK_BUFFER, &record);
        if (rc == SUCCESS) {
            *record = piece;
            rc = list_push(queue, record);
            if (rc != SUCCESS)
                give_record(SLAB_BLOCK_BUFFER, record);
        }
        if (rc != SUCCESS) {
            for (; added != 0; --added) {
                void *last = queue->sentinel.prev->data;
                list_erase(queue, queue->sentinel.prev);
                give_record(SLAB_BLOCK_BUFFER, last);
            }
            return rc;
        }
        ++added;
    }
    return SUCCESS;
}

// The slot holding the block, or -1.
int64_t slot_of(const TMP_FILE *file, uint32_t block)
{
    // A linear search over the slots handed out. The result is 64 bits wide so that -1 cannot be
    // confused with a 32-bit slot number.
    const BLOCK_INDEX_ARRAY &index = file->block_index;
    for (uint32_t k = 0; k < index.used && k < index.total; ++k)
        if (index.entries[k].valid != 0 && index.entries[k].block == block)
            return k;
    return -1;
}

// The slot for a piece to write: the block's own, or the next free one.
int32_t place(TMP_FILE *file, uint32_t block, uint32_t *slot)
{
    // If blocks 5 and 2 arrive in that order, they get slots 0 and 1. A later piece of block 5, or
    // a retry, finds slot 0 again, so the pieces of a block stay together wherever the block lies
    // in the file.
    int64_t k = slot_of(file, block);
    if (k >= 0) {
        *slot = static_cast<uint32_t>(k);
        return SUCCESS;
    }
    BLOCK_INDEX_ARRAY &index = file->block_index;
    // Refuses a block number outside the file, a full array, and a next slot that is already
    // marked as taken, which would otherwise be overwritten.
    if (block >= index.total || index.used >= index.total || index.entries[index.used].valid != 0)
        return FM_ERR_NO_FREE_SLOT;
    index.entries[index.used] = BLOCK_INDEX_ENTRY{block, 1};
    *slot = index.used++;
    return SUCCESS;
}

void file_manager_block_report_write(TMP_FILE *file, const BLOCK_DATA_BUFFER *piece, int32_t result)
{
    // For a write, owner is the list record of the whole request. It is freed after the completion
    // has run, so the completion may walk the record but must not keep it.
    auto completion = reinterpret_cast<fm_write_list_completion>(piece->completion);
    auto *record = static_cast<LIST *>(piece->owner);
    if (completion != nullptr)
        completion(file, piece->user, record, result);
    give_list_record(record);
}

void file_manager_block_report_read(TMP_FILE *file, const BLOCK_DATA_BUFFER *piece, int32_t result, uint32_t length)
{
    // The length passed on is meant for the whole node, not for the piece that happens to complete
    // the request. Unlike a write, a read has no list record to free here.
    auto completion = reinterpret_cast<fm_read_completion>(piece->completion);
    if (completion != nullptr)
        completion(file, piece->user, piece->node, result, length);
}

// Gives up the request at the head of the queue: its pieces up to the one
// that completes it are removed (write buffers returned) and the request is
// reported once.
void fail_request(TMP_FILE *file, LIST *queue, int32_t result)
{
    // A request's pieces stand next to each other, because queue_pieces appends them in one go, so
    // removing up to the piece with report set ends exactly at the request's last piece. Pieces
    // written earlier have already left the queue and are not touched.
    const bool writes = queue == &file->block_write_queue;
    while (LIST_NODE *n = file_manager_block_head_of(queue)) {
        BLOCK_DATA_BUFFER *piece = piece_of(n);
        list_erase(queue, n);
        const bool last = piece->report != 0;
        if (writes)
            drop_buffer_from_range_buffer(piece->node);
        if (last) {
            if (writes)
                file_manager_block_report_write(file, piece, result);
            else
                file_manager_block_report_read(file, piece, result, piece->node->data_length);
        }
        // The record goes back after the report, which still reads the completion, user and node
        // from it.
        give_record(SLAB_BLOCK_BUFFER, piece);
        if (last)
            break;
    }
}

void file_manager_block_mark_cancelled(LIST *queue)
{
    // Marking removes nothing, since a piece in flight is still in use by its operation. The serve
    // loops drop the waiting pieces, and the handler settles the running one.
    for (LIST_NODE *n = queue->sentinel.next; n != &queue->sentinel; n = n->next)
        piece_of(n)->cancelled = 1;
}

void block_serve(TMP_FILE *file);

// A written piece leaves the queue; the node's buffer goes back once its
// last piece is written.
void piece_written(TMP_FILE *file, LIST_NODE *n)
{
    BLOCK_DATA_BUFFER *piece = piece_of(n);
    list_erase(&file->block_write_queue, n);
    // The pieces of a node are written in order, one at a time, so when its last piece is done the
    // earlier ones no longer need the buffer.
    if (piece->last_piece != 0)
        drop_buffer_from_range_buffer(piece->node);
    // Reaching the reporting piece means the earlier pieces of the request did not fail, as a
    // failure would have removed this piece too. Once closing has begun, the request is reported
    // as cancelled although its bytes were written.
    if (piece->report != 0)
        file_manager_block_report_write(file, piece, file->is_closing != 0 ? FM_ERR_WRITE_CANCELLED : SUCCESS);
    give_record(SLAB_BLOCK_BUFFER, piece);
}

int32_t block_open_handler(const MSG_INFO *info, int32_t result, int16_t, uint32_t, int32_t)
{
    auto *para = static_cast<FM_CREATE_PARA *>(info->user_data);
    TMP_FILE *file = para->file;
    // Cleared before anything else, because the serve loops and the close do nothing while an open
    // is in flight.
    file->create_in_flight = 0;
    file->create_msgid = -1;
    // The handle is kept even if the open reports an error, so that the later close has it to
    // close.
    int32_t handle = handle_of(info);
    if (handle >= 0)
        file->handle = handle;
    // Only an open that succeeded makes the file usable: pieces are never
    // written through a handle the open did not give.
    if (result == SUCCESS)
        file->is_created = 1;
    // Copied out because the parameter record is returned before the completion is called.
    fm_create_completion completion = para->completion;
    void *user = para->user;
    give_record(SLAB_CREATE_PARA, para);
    if (completion != nullptr)
        completion(file, user, file->is_closing != 0 ? FM_ERR_OPEN_AFTER_CLOSE : result);
    // Starts what was queued during the open. Coming after the completion, it lets the user hear
    // of the open before any piece that waited for it is reported.
    block_serve(file);
    return SUCCESS;
}

int32_t block_close_handler(const MSG_INFO *info, int32_t result, int16_t, uint32_t, int32_t)
{
    auto *para = static_cast<FM_CLOSE_PARA *>(info->user_data);
    TMP_FILE *file = para->file;
    if (para->completion != nullptr)
        para->completion(file, para->user, close_result(info, result));
    // The file record is gone after this, so the completion has to run first and nothing may use
    // the file afterwards.
    release_tmp_file(file);
    return SUCCESS;
}

int32_t block_write_handler(const MSG_INFO *info, int32_t result, int16_t, uint32_t, int32_t);
int32_t block_read_handler(const MSG_INFO *info, int32_t result, int16_t, uint32_t, int32_t);

int32_t post_piece(TMP_FILE *file, BLOCK_DATA_BUFFER *piece, uint32_t slot, uint32_t length, msg_handler handler)
{
    // The parameter record brings file and piece to the handler, which returns it. If posting
    // fails, the handler will not run and the record is returned here.
    FM_RW_PARA *para = nullptr;
    int32_t rc = take(SLAB_RW_PARA, &para);
    if (rc != SUCCESS)
        return rc;
    para->file = file;
    para->element = piece;
    para->op = piece->op;
    // The position comes from the slot, not the block number: with a block size of 100, offset 50
    // of a block in slot 3 is byte 350. Widening before the multiplication keeps large files from
    // overflowing 32 bits.
    const uint64_t offset = static_cast<uint64_t>(slot) * file->block_size + piece->offset;
    rc = post_rw(file, piece->op == FM_BLOCK_OP_WRITE ? OP_TYPE_FS_WRITE : OP_TYPE_FS_READ, piece->data, length,
                 offset, FM_BLOCK_MODE_TIMEOUT, handler, para);
    if (rc != SUCCESS)
        give_record(SLAB_RW_PARA, para);
    return rc;
}

void serve_write(TMP_FILE *file)
{
    // Goes round until a write is posted or the queue has to wait. Pieces that are dropped, failed
    // or empty bring no handler call that would restart the queue, so the loop must move on to the
    // next one itself.
    for (;;) {
        if (file->write_running != 0 || file->create_in_flight != 0)
            return;
        LIST_NODE *n = file_manager_block_head_of(&file->block_write_queue);
        if (n == nullptr)
            return;
        BLOCK_DATA_BUFFER *piece = piece_of(n);
        if (piece->cancelled != 0) {
            list_erase(&file->block_write_queue, n);
            drop_buffer_from_range_buffer(piece->node);
            if (piece->report != 0)
                file_manager_block_report_write(file, piece, FM_ERR_WRITE_CANCELLED);
            give_record(SLAB_BLOCK_BUFFER, piece);
            continue;
        }
        // Without a usable file the pieces wait for an open, unless the file is closing: then the
        // piece is marked and the next round drops and reports it, as the close waits for an empty
        // queue.
        if (file->is_created == 0) {
            if (file->is_closing == 0)
                return;
            piece->cancelled = 1;
            continue;
        }
        uint32_t slot = 0;
        int32_t rc = place(file, piece->block, &slot);
        if (rc != SUCCESS) {
            // The whole request fails: a later piece must not report it
            // written.
            fail_request(file, &file->block_write_queue, rc);
            continue;
        }
        uint32_t length = piece->length;
        // Trims padding beyond the end of the file. If the last block holds 60 bytes, a piece at
        // offset 50 of length 50 writes 10 bytes, and one starting at offset 60 writes none.
        if (file->block_count != 0 && piece->block == file->block_count - 1)
            length = piece->offset < file->last_block_size
                         ? std::min(length, file->last_block_size - piece->offset)
                         : 0;
        if (length == 0) {
            // Nothing of this piece lies inside the file.
            piece_written(file, n);
            continue;
        }
        // The trimmed length is stored because the write handler subtracts the bytes done from it
        // after a short write.
        piece->length = length;
        rc = post_piece(file, piece, slot, length, block_write_handler);
        if (rc != SUCCESS) {
            fail_request(file, &file->block_write_queue, rc);
            continue;
        }
        file->write_running = 1;
        return;
    }
}

void serve_read(TMP_FILE *file)
{
    for (;;) {
        if (file->read_running != 0 || file->create_in_flight != 0)
            return;
        LIST_NODE *n = file_manager_block_head_of(&file->block_read_queue);
        if (n == nullptr)
            return;
        BLOCK_DATA_BUFFER *piece = piece_of(n);
        if (piece->cancelled != 0) {
            list_erase(&file->block_read_queue, n);
            if (piece->report != 0)
                file_manager_block_report_read(file, piece, FM_ERR_READ_CANCELLED, 0);
            give_record(SLAB_BLOCK_BUFFER, piece);
            continue;
        }
        if (file->is_created == 0) {
            if (file->is_closing == 0)
                return;
            piece->cancelled = 1;
            continue;
        }
        // A read does not wait for its block to arrive: if no slot has been handed out for it, the
        // whole request fails at once.
        int64_t slot = slot_of(file, piece->block);
        if (slot < 0) {
            fail_request(file, &file->block_read_queue, FM_ERR_BLOCK_NOT_STORED);
            continue;
        }
        int32_t rc = post_piece(file, piece, static_cast<uint32_t>(slot), piece->length, block_read_handler);
        if (rc != SUCCESS) {
            fail_request(file, &file->block_read_queue, rc);
            continue;
        }
        file->read_running = 1;
        return;
    }
}

void file_manager_block_continue_close(TMP_FILE *file)
{
    if (file->is_closing == 0 || file->close_posted != 0 || file->create_in_flight != 0)
        return;
    // A piece in flight stays in its queue until its handler runs, so two empty queues also mean
    // that no read or write still uses the handle.
    if (list_size(&file->block_write_queue) != 0 || list_size(&file->block_read_queue) != 0)
        return;
    // Posting sets close_posted, which keeps later calls from posting a second close.
    post_close(file, FM_BLOCK_MODE_TIMEOUT, block_close_handler);
}

void block_serve(TMP_FILE *file)
{
    // Called after new requests, after completions and on close. The close comes last because
    // serving may have just emptied the queues.
    serve_write(file);
    serve_read(file);
    file_manager_block_continue_close(file);
}

int32_t completed_result(const MSG_INFO *info, int32_t result)
{
    // A transfer that succeeds with fewer bytes than asked, say 100 of 200, counts as an error.
    // Without operation data the result stays as it is.
    const auto *rw = static_cast<const OP_PARA_FS_RW *>(info->operation_parameter);
    if (result == SUCCESS && rw != nullptr && rw->done_length < rw->length)
        return FM_ERR_SHORT_READ_WRITE;
    return result;
}

int32_t block_write_handler(const MSG_INFO *info, int32_t result, int16_t, uint32_t, int32_t)
{
    auto *para = static_cast<FM_RW_PARA *>(info->user_data);
    TMP_FILE *file = para->file;
    auto *piece = static_cast<BLOCK_DATA_BUFFER *>(para->element);
    give_record(SLAB_RW_PARA, para);
    file->write_running = 0;
    const auto *rw = static_cast<const OP_PARA_FS_RW *>(info->operation_parameter);
    const uint32_t done = rw != nullptr ? write_done_length(rw) : 0;
    // Noted before completed_result turns the same case into an error, so that the branch below
    // can continue the piece instead of repeating it whole.
    const bool short_write = result == SUCCESS && rw != nullptr && done < rw->length;
    result = completed_result(info, result);
    // The piece is looked up before use. If it is no longer queued, its request has already been
    // settled.
    if (LIST_NODE *n = find_piece(&file->block_write_queue, piece)) {
        if (short_write && piece->cancelled == 0) {
            // A short write is a partial success: the piece keeps its slot
            // and its remainder is written next. It counts as an attempt,
            // so a file that stops taking data ends the request.
            if (++piece->failure_count >= FM_MAX_ATTEMPTS) {
                fail_request(file, &file->block_write_queue, FM_ERR_SHORT_READ_WRITE);
            } else {
                // If 40 bytes of a 100-byte piece at offset 0 were written, the piece becomes
                // offset 40, length 60, with its data pointer moved by 40. The next post then
                // continues at byte 40 of the same slot.
                piece->offset += done;
                piece->length -= done;
                piece->data += done;
            }
        } else if (result != SUCCESS) {
            ++piece->failure_count;
            // Below the limit the piece stays at the head of the queue, and block_serve posts it
            // again. Repeating is pointless on a full device or for a cancelled piece, so those
            // end the request now.
            if (piece->failure_count >= FM_MAX_ATTEMPTS || result == ENOSPC || piece->cancelled != 0)
                fail_request(file, &file->block_write_queue, result);
        } else {
            piece_written(file, n);
        }
    }
    block_serve(file);
    return SUCCESS;
}

int32_t block_read_handler(const MSG_INFO *info, int32_t result, int16_t, uint32_t, int32_t)
{
    auto *para = static_cast<FM_RW_PARA *>(info->user_data);
    TMP_FILE *file = para->file;
    auto *piece = static_cast<BLOCK_DATA_BUFFER *>(para->element);
    give_record(SLAB_RW_PARA, para);
    file->read_running = 0;
    result = completed_result(info, result);
    if (LIST_NODE *n = find_piece(&file->block_read_queue, piece)) {
        if (result != SUCCESS) {
            // A failed or short read leaves offset, length and data pointer unchanged, so the
            // retry reads the whole piece again.
            ++piece->failure_count;
            if (piece->failure_count >= FM_MAX_ATTEMPTS || result == ENOSPC || piece->cancelled != 0)
                fail_request(file, &file->block_read_queue, result);
        } else {
            list_erase(&file->block_read_queue, n);
            // The whole node's length is reported, since the pieces before this one have already
            // filled their parts of the buffer.
            if (piece->report != 0)
                file_manager_block_report_read(file, piece, file->is_closing != 0 ? FM_ERR_READ_CANCELLED : SUCCESS,
                            piece->node->data_length);
            give_record(SLAB_BLOCK_BUFFER, piece);
        }
    }
    block_serve(file);
    return SUCCESS;
}

int32_t write_fully(int32_t handle, const char *data, uint32_t length)
{
    uint32_t done = 0;
    while (done < length) {
        uint32_t n = 0;
        int32_t rc = mw_write(handle, data + done, length - done, &n);
        if (rc != SUCCESS)
            return rc;
        // A write that succeeds with no bytes would keep this loop running forever, so it is
        // treated as an I/O error.
        if (n == 0)
            return EIO;
        done += n;
    }
    return SUCCESS;
}

}  // namespace

int32_t fm_handle_create_file(TMP_FILE *file, FM_CREATE_PARA *para)
{
    // Slots are appended as blocks arrive: the open never pre-sizes beyond
    // the block size known now (none before fm_init_file_info).
    int32_t rc = post_open(file, file->block_size, FM_BLOCK_MODE_TIMEOUT, block_open_handler, para,
                           &file->create_msgid);
    // Set just when the open was really posted, as the handler is what clears it. When posting
    // fails, para is not returned here.
    if (rc == SUCCESS)
        file->create_in_flight = 1;
    return rc;
}

int32_t block_init_file_info(TMP_FILE *file, uint64_t file_size, uint32_t block_size)
{
    if (block_size == 0)
        return MW_ERR_INVALID_ARGUMENT;
    // A repeated call with the same block size keeps the array and the slots already handed out. A
    // different block size starts again with an empty array.
    if (file->block_size == block_size)
        return SUCCESS;
    // Rounds up: 460 bytes in blocks of 100 make 5 blocks, the last holding 460 - 400 = 60 bytes.
    // With 500 bytes the last block is a full 100.
    const uint64_t count = (file_size + block_size - 1) / block_size;
    if (count > UINT32_MAX / kTailEntrySize)
        return MW_ERR_INVALID_ARGUMENT;
    BLOCK_INDEX_ENTRY *entries = nullptr;
    if (count != 0) {
        void *block = nullptr;
        int32_t rc = mw_malloc(static_cast<uint32_t>(count * sizeof(BLOCK_INDEX_ENTRY)), &block);
        if (rc != SUCCESS || block == nullptr)
            return rc != SUCCESS ? rc : MW_ERR_OUT_OF_MEMORY;
        std::memset(block, 0, count * sizeof(BLOCK_INDEX_ENTRY));
        entries = static_cast<BLOCK_INDEX_ENTRY *>(block);
    }
    // The old array is freed after the new one has been obtained, so a failed allocation leaves
    // the file's geometry and index as they were.
    mw_free(file->block_index.entries);
    file->block_size = block_size;
    file->file_size = file_size;
    file->block_count = static_cast<uint32_t>(count);
    file->last_block_size = count != 0 ? static_cast<uint32_t>(file_size - block_size * (count - 1)) : 0;
    file->block_index.entries = entries;
    file->block_index.total = static_cast<uint32_t>(count);
    file->block_index.used = 0;
    file->block_index.reserved[0] = UINT32_MAX;
    file->block_index.reserved[1] = UINT32_MAX;
    return SUCCESS;
}

int32_t block_write_buffer_list(TMP_FILE *file, LIST *record, fm_write_list_completion completion, void *user)
{
    std::vector<BLOCK_DATA_BUFFER> pieces;
    // All nodes are cut before anything is queued. When this function returns an error, no piece
    // is queued, the completion is not called and the record has not been freed.
    for (LIST_NODE *n = record->sentinel.next; n != &record->sentinel; n = n->next) {
        int32_t rc = make_pieces(file, static_cast<RANGE_DATA_BUFFER *>(n->data), &pieces);
        if (rc != SUCCESS)
            return rc;
    }
    for (BLOCK_DATA_BUFFER &piece : pieces) {
        piece.owner = record;
        piece.completion = reinterpret_cast<void *>(completion);
        piece.user = user;
        piece.op = FM_BLOCK_OP_WRITE;
    }
    // One piece reports for the whole request, and it must be the last in queue order, because
    // fail_request and the serve loops take it as the request's end.
    pieces.back().report = 1;
    int32_t rc = queue_pieces(&file->block_write_queue, pieces);
    if (rc != SUCCESS)
        return rc;
    // May run the completion before this function returns, for example when a piece finds no slot.
    // The record must not be used after this call.
    block_serve(file);
    return SUCCESS;
}

int32_t block_asyn_read(TMP_FILE *file, RANGE_DATA_BUFFER *node, fm_read_completion completion, void *user)
{
    std::vector<BLOCK_DATA_BUFFER> pieces;
    int32_t rc = make_pieces(file, node, &pieces);
    if (rc != SUCCESS)
        return rc;
    for (BLOCK_DATA_BUFFER &piece : pieces) {
        piece.owner = node;
        piece.completion = reinterpret_cast<void *>(completion);
        piece.user = user;
        piece.op = FM_BLOCK_OP_ASYN_READ;
    }
    pieces.back().report = 1;
    // As with writes, an error here means nothing was queued and the completion will not be
    // called. On success the node must stay valid until it is reported.
    rc = queue_pieces(&file->block_read_queue, pieces);
    if (rc != SUCCESS)
        return rc;
    block_serve(file);
    return SUCCESS;
}

int32_t block_syn_read(TMP_FILE *file, RANGE_DATA_BUFFER *node)
{
    std::vector<BLOCK_DATA_BUFFER> pieces;
    int32_t rc = make_pieces(file, node, &pieces);
    if (rc != SUCCESS)
        return rc;
    int32_t handle = -1;
    // Opens its own read-only handle, so seeking does not disturb the handle of the queued
    // operations, and the read works without waiting for the queues.
    rc = mw_open_ex(full_path(file).c_str(), MW_FILE_RDONLY, &handle);
    if (rc != SUCCESS)
        return rc;
    for (const BLOCK_DATA_BUFFER &piece : pieces) {
        int64_t slot = slot_of(file, piece.block);
        if (slot < 0) {
            rc = FM_ERR_BLOCK_NOT_STORED;
            break;
        }
        // Pieces that follow each other in the node may lie in distant slots, so the position is
        // set anew for each one.
        rc = mw_setfilepos(handle, slot * static_cast<int64_t>(file->block_size) + piece.offset);
        if (rc == SUCCESS)
            rc = read_fully(handle, piece.data, piece.length);
        if (rc != SUCCESS)
            break;
    }
    mw_close_ex(handle);
    return rc;
}

int32_t block_close(TMP_FILE *file)
{
    // Large files drop their waiting writes to close quickly, while smaller ones still write them.
    // Waiting reads are cancelled in either case.
    if (file->file_size >= FM_CLOSE_DROP_WRITES_SIZE)
        file_manager_block_mark_cancelled(&file->block_write_queue);
    file_manager_block_mark_cancelled(&file->block_read_queue);
    // Posts the close at once if nothing is left to wait for; otherwise the handler of the last
    // running operation gets there. The caller must have set is_closing, or
    // file_manager_block_continue_close does nothing.
    block_serve(file);
    return SUCCESS;
}

}  // namespace fm_detail

using namespace fm_detail;

int32_t fm_file_syn_read_at(TMP_FILE *file, uint64_t pos, uint64_t length, char *out)
{
    // Comparing length with what remains after pos avoids the sum pos + length, which could wrap
    // around for huge values.
    if (file == nullptr || out == nullptr || pos > file->file_size || length > file->file_size - pos)
        return MW_ERR_INVALID_ARGUMENT;
    if (length == 0)
        return SUCCESS;
    const bool by_index = file->write_mode == 1;
    if (by_index && file->block_size == 0)
        return FM_ERR_BLOCK_NOT_STORED;
    int32_t handle = -1;
    int32_t rc = mw_open_ex(full_path(file).c_str(), MW_FILE_RDONLY, &handle);
    if (rc != SUCCESS)
        return rc;
    // Range-ordered: one span at its own position. Block-ordered: the first
    // block from the position's offset in it, middle blocks whole, the last
    // one up to the end of the request.
    const uint64_t block = by_index ? file->block_size : length;
    // With a block size of 100, position 250 and length 200, the rounds read 50 bytes at offset 50
    // of block 2, then 100 bytes of block 3 and 50 of block 4. In range order the block equals the
    // length, so one round covers it.
    uint64_t done = 0;
    while (rc == SUCCESS && done < length) {
        const uint64_t at = pos + done;
        const uint64_t offset = by_index ? at % block : 0;
        const uint64_t n = std::min<uint64_t>(block - offset, length - done);
        uint64_t place = at;
        if (by_index) {
            const int64_t slot = slot_of(file, static_cast<uint32_t>(at / block));
            if (slot < 0) {
                rc = FM_ERR_BLOCK_NOT_STORED;
                break;
            }
            place = static_cast<uint64_t>(slot) * block + offset;
        }
        // Pieces of at most 1 GiB, so each fits one read call.
        for (uint64_t k = 0; rc == SUCCESS && k < n;) {
            const uint32_t chunk = static_cast<uint32_t>(std::min<uint64_t>(n - k, 1u << 30));
            uint32_t got = 0;
            rc = mw_pread(handle, out + done + k, chunk, place + k, &got);
            // A short read just moves k forward and is continued, but a read of no bytes means the
            // file ended early and would otherwise repeat endlessly.
            if (rc == SUCCESS && got == 0)
                rc = MW_ERR_END_OF_FILE;
            k += got;
        }
        done += n;
    }
    mw_close_ex(handle);
    return rc;
}

int32_t fm_flush_cfg_block_index_array(TMP_FILE *file, int32_t cfg_handle)
{
    if (file == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    if (file->write_mode != 1)
        return SUCCESS;
    const BLOCK_INDEX_ARRAY &index = file->block_index;
    if (index.used > index.total)
        return FM_ERR_BLOCK_INDEX_INVALID;
    const uint64_t size = kTailHeadSize + static_cast<uint64_t>(index.total) * kTailEntrySize;
    // The byte cursor counts its remaining bytes in a signed 32-bit value, so the size has to fit
    // one.
    if (size > INT32_MAX)
        return FM_ERR_BLOCK_INDEX_INVALID;
    std::vector<char> bytes(size);
    char *pos = bytes.data();
    int32_t remaining = static_cast<int32_t>(size);
    mw_set_int32_to_lt(&pos, &remaining, static_cast<int32_t>(index.total));
    mw_set_int32_to_lt(&pos, &remaining, static_cast<int32_t>(index.used));
    mw_set_int32_to_lt(&pos, &remaining, static_cast<int32_t>(index.reserved[0]));
    mw_set_int32_to_lt(&pos, &remaining, static_cast<int32_t>(index.reserved[1]));
    // Unused entries are written too, so the size depends on total alone and the loader can tell
    // it from the head.
    for (uint32_t k = 0; k < index.total; ++k) {
        mw_set_int32_to_lt(&pos, &remaining, static_cast<int32_t>(index.entries[k].block));
        mw_set_int32_to_lt(&pos, &remaining, static_cast<int32_t>(index.entries[k].valid));
    }
    // Through the progress file's write buffer, then what is left in it;
    // every write is flushed to the device.
    char buffer[kWriteBufferSize];
    uint32_t fill = 0;
    int32_t rc = mw_write_save_to_buffer(cfg_handle, buffer, sizeof buffer, &fill, bytes.data(),
                                         static_cast<uint32_t>(bytes.size()));
    if (rc == SUCCESS && fill != 0)
        rc = write_fully(cfg_handle, buffer, fill);
    return rc;
}

int32_t fm_load_cfg_block_index_array(TMP_FILE *file, int32_t cfg_handle)
{
    if (file == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    if (file->write_mode != 1)
        return SUCCESS;
    // The array must already have been set up by block_init_file_info, since the stored total is
    // compared with it. Reading starts at the handle's current position.
    BLOCK_INDEX_ARRAY &index = file->block_index;

    char head[kTailHeadSize];
    int32_t rc = read_fully(cfg_handle, head, sizeof head);
    if (rc != SUCCESS)
        return rc;
    char *pos = head;
    int32_t remaining = sizeof head;
    uint32_t total = 0, used = 0, reserved0 = 0, reserved1 = 0;
    mw_get_int32_from_lt(&pos, &remaining, &total);
    mw_get_int32_from_lt(&pos, &remaining, &used);
    mw_get_int32_from_lt(&pos, &remaining, &reserved0);
    mw_get_int32_from_lt(&pos, &remaining, &reserved1);
    if (total != index.total || used > total)
        return FM_ERR_BLOCK_INDEX_INVALID;

    // Entries are read into a copy and checked there, so a damaged or short tail leaves the file's
    // own index array unchanged.
    std::vector<BLOCK_INDEX_ENTRY> entries(total);
    if (total != 0) {
        std::vector<char> bytes(static_cast<size_t>(total) * kTailEntrySize);
        rc = read_fully(cfg_handle, bytes.data(), static_cast<uint32_t>(bytes.size()));
        if (rc != SUCCESS)
            return rc;
        pos = bytes.data();
        remaining = static_cast<int32_t>(bytes.size());
        std::vector<bool> seen(total, false);
        for (uint32_t k = 0; k < total; ++k) {
            mw_get_int32_from_lt(&pos, &remaining, &entries[k].block);
            mw_get_int32_from_lt(&pos, &remaining, &entries[k].valid);
            if (entries[k].valid == 0)
                continue;
            // A stored block must be a block of the file, in a slot that was
            // handed out, and in one slot only.
            if (entries[k].valid != 1 || entries[k].block >= total || k >= used || seen[entries[k].block])
                return FM_ERR_BLOCK_INDEX_INVALID;
            seen[entries[k].block] = true;
        }
    }

    // The work file may be at most one block shorter than the used slots
    // imply.
    uint64_t disk_size = 0;
    // A work file that is missing or cannot be queried counts as empty, so it passes only if less
    // than one block is expected.
    if (mw_get_file_size_and_modified_time(full_path(file).c_str(), &disk_size, nullptr) != SUCCESS)
        disk_size = 0;
    // With a block size of 100, a file of 460 bytes and 3 used slots, 300 bytes are expected: 200
    // on disk is refused, 201 is accepted. Testing for at least one block first keeps the
    // subtraction from wrapping below zero.
    const uint64_t expected = std::min<uint64_t>(file->file_size, static_cast<uint64_t>(file->block_size) * used);
    if (expected >= file->block_size && disk_size <= expected - file->block_size)
        return FM_ERR_BLOCK_INDEX_INVALID;

    if (total != 0)
        std::memcpy(index.entries, entries.data(), total * sizeof(BLOCK_INDEX_ENTRY));
    index.used = used;
    index.reserved[0] = reserved0;
    index.reserved[1] = reserved1;
    return SUCCESS;
}

int32_t fm_is_all_block_stored(TMP_FILE *file)
{
    if (file == nullptr || file->write_mode != 1)
        return 0;
    // An array without entries gives 0, so a file whose blocks are not set up yet is not taken for
    // complete.
    const BLOCK_INDEX_ARRAY &index = file->block_index;
    if (index.total == 0 || index.used != index.total)
        return 0;
    for (uint32_t k = 0; k < index.total; ++k)
        if (index.entries[k].valid == 0)
            return 0;
    return 1;
}
