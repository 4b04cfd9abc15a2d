/*
 * Hands out a shared data pointer under one atomic word that counts readers and marks the writer.
 * A begin call first takes its hold with a compare-exchange and then loads the pointer; the
 * matching end call gives the hold back. The board does not record who holds it, so a caller must
 * end only what a begin call granted. The calls without a board argument run the same code on one
 * static board.
 */
#include "common/interface/rw_sharebrd.h"

#include <new>

#include "common/common/errcode.h"
#include "common/interface/os_mem.h"
#include "common/interface/os_task.h"

namespace {

constexpr uint32_t kReaderMask = 0xFFFFu;
constexpr uint32_t kWriterMark = 1u << 16;

RW_SHAREBRD g_default_rw_sharebrd;

}  // namespace

int32_t init_customed_rw_sharebrd(void *data, RW_SHAREBRD **board)
{
    if (board == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    *board = nullptr;
    void *mem = nullptr;
    int32_t rc = mw_malloc(sizeof(RW_SHAREBRD), &mem);
    if (rc != SUCCESS)
        return rc;
    // The pool returns raw memory, so the atomics must be constructed in place before the first
    // store.
    auto *b = new (mem) RW_SHAREBRD;
    b->data.store(data);
    *board = b;
    return SUCCESS;
}

int32_t uninit_customed_rw_sharebrd(RW_SHAREBRD *board)
{
    if (board == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    // The marks are not checked: nobody may still hold the board or wait for it here.
    board->~RW_SHAREBRD();
    return mw_free(board);
}

int32_t cus_rws_begin_write_data(RW_SHAREBRD *board, void **data)
{
    if (board == nullptr || data == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    // Only a board nobody holds can be taken for writing.
    uint32_t expected = 0;
    if (!board->marks.compare_exchange_strong(expected, kWriterMark))
        return MW_ERR_SHAREBRD_BUSY;
    *data = board->data.load();
    return SUCCESS;
}

int32_t cus_rws_end_write_data(RW_SHAREBRD *board)
{
    if (board == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    // Clears the writer bit alone and leaves the reader count as it is.
    board->marks.fetch_and(~kWriterMark);
    return SUCCESS;
}

int32_t cus_rws_begin_read_data_block(RW_SHAREBRD *board, void **data)
{
    if (board == nullptr || data == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    uint32_t cur = board->marks.load();
    for (;;) {
        // A full count also waits: 0xFFFF + 1 would carry into the writer bit.
        if ((cur & kWriterMark) != 0 || (cur & kReaderMask) == kReaderMask) {
            mw_sleep(1);
            cur = board->marks.load();
            continue;
        }
        // A failed exchange reloads cur, so both conditions are tested again before the next try.
        if (board->marks.compare_exchange_weak(cur, cur + 1))
            break;
    }
    *data = board->data.load();
    return SUCCESS;
}

int32_t cus_rws_end_read_data(RW_SHAREBRD *board)
{
    if (board == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    // Drop one reader; an unmatched end leaves the count alone.
    uint32_t cur = board->marks.load();
    while ((cur & kReaderMask) != 0 && !board->marks.compare_exchange_weak(cur, cur - 1)) {
    }
    return SUCCESS;
}

int32_t init_default_rw_sharebrd(void *data)
{
    // Drops holds still in place, so call it before the board is in use.
    g_default_rw_sharebrd.marks.store(0);
    g_default_rw_sharebrd.data.store(data);
    return SUCCESS;
}

int32_t uninit_default_rw_sharebrd()
{
    g_default_rw_sharebrd.data.store(nullptr);
    g_default_rw_sharebrd.marks.store(0);
    return SUCCESS;
}

int32_t begin_write_data(void **data) { return cus_rws_begin_write_data(&g_default_rw_sharebrd, data); }

int32_t end_write_data() { return cus_rws_end_write_data(&g_default_rw_sharebrd); }

int32_t begin_read_data_block(void **data) { return cus_rws_begin_read_data_block(&g_default_rw_sharebrd, data); }

int32_t end_read_data() { return cus_rws_end_read_data(&g_default_rw_sharebrd); }
