// The reader's ring buffer: one writer thread and one reader thread, the
// indexes published atomically. Holds at most size - 1 bytes.
#pragma once

#include <atomic>
#include <cstdint>

constexpr uint32_t LOOP_BUF_DEFAULT_SIZE = 2621441;  // 2.5 MiB + 1

struct LOOP_BUF {
    std::atomic<uint32_t> write{0};
    std::atomic<uint32_t> read{0};
    uint32_t size = 0;
    uint8_t *mem = nullptr;
    bool static_block = false;
};

// size 0 means the default; 0 on success, 1 when out of memory. The first
// ring of the default size gets the process-wide static block while it is
// free.
int InitLoopBuf(LOOP_BUF *ring, uint32_t size);
uint32_t PutLoopBuf(LOOP_BUF *ring, const uint8_t *data, uint32_t n);
uint32_t GetLoopBuf(LOOP_BUF *ring, uint8_t *out, uint32_t n);
uint32_t LoopBufLen(const LOOP_BUF *ring);
void LoopBufReset(LOOP_BUF *ring);
void ReleaseLoopBuf(LOOP_BUF *ring);
