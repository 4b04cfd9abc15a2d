/*
 * Passes bytes from one thread to another through a fixed block without a lock. Each side copies
 * first and then publishes its own index with release order; the other loads it with acquire
 * order, so an index never runs ahead of its bytes. LoopBufReset and ReleaseLoopBuf change both
 * sides' state and need both to be at rest.
 */
#include "player/engine/elm_io/loop_buf.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {
uint8_t g_stack_mem[LOOP_BUF_DEFAULT_SIZE];
bool g_stack_used = false;
std::mutex g_stack_lock;
} // namespace

int InitLoopBuf(LOOP_BUF *ring, uint32_t size)
{
    if (size == 0)
        size = LOOP_BUF_DEFAULT_SIZE;
    ring->write.store(0);
    ring->read.store(0);
    ring->size = size;
    ring->static_block = false;
    ring->mem = nullptr;
    if (size == LOOP_BUF_DEFAULT_SIZE) {
        std::lock_guard<std::mutex> guard(g_stack_lock);
        if (!g_stack_used) {
            // One ring at a time owns the block; ReleaseLoopBuf makes it available again.
            g_stack_used = true;
            ring->mem = g_stack_mem;
            ring->static_block = true;
            return 0;
        }
    }
    ring->mem = static_cast<uint8_t *>(std::malloc(size));
    return ring->mem == nullptr ? 1 : 0;
}

uint32_t LoopBufLen(const LOOP_BUF *ring)
{
    if (ring->size == 0)
        return 0;
    const uint32_t w = ring->write.load(std::memory_order_acquire);
    const uint32_t r = ring->read.load(std::memory_order_acquire);
    // Adding size first keeps the unsigned difference from wrapping: size 10, write 2 and read 7
    // give 5.
    return (w + ring->size - r) % ring->size;
}

uint32_t PutLoopBuf(LOOP_BUF *ring, const uint8_t *data, uint32_t n)
{
    if (ring->mem == nullptr)
        return 0;
    // One byte stays free, so equal indexes can only mean empty.
    const uint32_t free_space = ring->size - 1 - LoopBufLen(ring);
    n = std::min(n, free_space);
    const uint32_t w = ring->write.load(std::memory_order_relaxed);
    // Size 10, write 8 and n 5 put 2 bytes at the end and 3 at the start.
    const uint32_t first = std::min(n, ring->size - w);
    std::memcpy(ring->mem + w, data, first);
    std::memcpy(ring->mem, data + first, n - first);
    ring->write.store((w + n) % ring->size, std::memory_order_release);
    return n;
}

uint32_t GetLoopBuf(LOOP_BUF *ring, uint8_t *out, uint32_t n)
{
    if (ring->mem == nullptr)
        return 0;
    n = std::min(n, LoopBufLen(ring));
    const uint32_t r = ring->read.load(std::memory_order_relaxed);
    const uint32_t first = std::min(n, ring->size - r);
    std::memcpy(out, ring->mem + r, first);
    std::memcpy(out + first, ring->mem, n - first);
    ring->read.store((r + n) % ring->size, std::memory_order_release);
    return n;
}

void LoopBufReset(LOOP_BUF *ring)
{
    ring->write.store(0, std::memory_order_release);
    ring->read.store(0, std::memory_order_release);
}

void ReleaseLoopBuf(LOOP_BUF *ring)
{
    // A ring that was never set up may come here too: free accepts null.
    if (ring->static_block) {
        std::lock_guard<std::mutex> guard(g_stack_lock);
        g_stack_used = false;
    } else {
        std::free(ring->mem);
    }
    ring->mem = nullptr;
    ring->static_block = false;
    ring->size = 0;
}
