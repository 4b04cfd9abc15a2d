// Read-write share board: guards one data record that one writer thread
// updates and other threads read. The writer never waits: while any reader
// holds the board it is refused (1174) and skips its update. Readers wait,
// in 1 ms sleeps, while the writer holds it. Any number of readers may hold
// the board together.
#pragma once

#include <atomic>
#include <cstdint>

struct RW_SHAREBRD {
    // Both marks in one word so that they are tested and set together:
    // the low 16 bits count the readers, the high 16 bits are the writer mark.
    std::atomic<uint32_t> marks{0};
    std::atomic<void *> data{nullptr};
};

// Boards allocated from the general pool.
int32_t init_customed_rw_sharebrd(void *data, RW_SHAREBRD **board);
int32_t uninit_customed_rw_sharebrd(RW_SHAREBRD *board);
int32_t cus_rws_begin_write_data(RW_SHAREBRD *board, void **data);
int32_t cus_rws_end_write_data(RW_SHAREBRD *board);
int32_t cus_rws_begin_read_data_block(RW_SHAREBRD *board, void **data);
int32_t cus_rws_end_read_data(RW_SHAREBRD *board);

// The process-wide default board.
int32_t init_default_rw_sharebrd(void *data);
int32_t uninit_default_rw_sharebrd();
int32_t begin_write_data(void **data);
int32_t end_write_data();
int32_t begin_read_data_block(void **data);
int32_t end_read_data();
