#include "download_engine/build/tm_post.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <vector>

#include "common/common/critical_error.h"
#include "common/common/errcode.h"

// The post event: the handler of a waiting call sets the block's signalled
// word under this mutex and wakes the caller.
struct TM_POST_EVENT {
    std::mutex mutex;
    std::condition_variable cond;
};

namespace {

// How often a waiting caller looks whether the engine thread is still there.
constexpr auto kEngineCheckInterval = std::chrono::milliseconds(20);

// A block of a non-waiting call and the mark its handler sets when it is done
// with it. Done blocks are freed by the next non-waiting call; blocks the
// engine thread never handled are freed when it has ended.
struct UnblockEntry {
    TM_PARA_VALUE para;  // first: the handler's pointer is this entry's address
    std::atomic<bool> done{false};
};

struct PostState {
    std::mutex post_lock;  // serialises the waiting calls
    TM_POST_EVENT event;
    std::atomic<bool> ready{false};
    // Changes when an engine thread's life has ended; a waiting caller that
    // sees it change knows its handler will never run.
    std::atomic<uint64_t> generation{0};
    std::mutex unblock_lock;  // guards `unblock`; taken by callers only, never by a handler
    std::vector<UnblockEntry *> unblock;
};

PostState &post_state()
{
    static PostState state;
    return state;
}

thread_local bool t_engine_thread = false;

int32_t engine_gone_result()
{
    const int32_t critical = get_critical_error();
    return critical != SUCCESS ? tm_map_error(critical) : MW_ERR_INTERNAL;
}

// Frees the blocks whose handlers are done; unblock_lock is held.
void sweep_done_blocks(PostState &s)
{
    auto keep = s.unblock.begin();
    for (UnblockEntry *entry : s.unblock) {
        if (entry->done.load(std::memory_order_acquire))
            delete entry;
        else
            *keep++ = entry;
    }
    s.unblock.erase(keep, s.unblock.end());
}

}  // namespace

int32_t tm_map_error(int32_t code) { return code == MW_INTERNAL_ERROR_VALUE ? MW_ERR_INTERNAL : code; }

int32_t tm_post_function(ASYN_FRAME_FUNC function, TM_PARA_BLOCK *block)
{
    // A waiting call from the engine thread would never be answered.
    if (t_engine_thread || block == nullptr)
        return MW_ERR_INTERNAL;
    PostState &s = post_state();
    std::lock_guard post_guard(s.post_lock);
    if (!s.ready.load())
        return MW_ERR_INTERNAL;
    const uint64_t generation = s.generation.load();
    block->event_head = &s.event;
    block->signalled = 0;
    int32_t rc = post_message_from_other_thread(function, block);
    if (rc != SUCCESS) {
        block->event_head = nullptr;
        return tm_map_error(rc);
    }
    std::unique_lock wait_lock(s.event.mutex);
    while (!s.event.cond.wait_for(wait_lock, kEngineCheckInterval, [block] { return block->signalled != 0; })) {
        // Once the engine thread has ended no handler can reach the block:
        // calls still queued were dropped with the frame.
        if (get_asyn_frame_state() == ASYN_FRAME_FINISHED || s.generation.load() != generation) {
            block->event_head = nullptr;
            return engine_gone_result();
        }
    }
    block->event_head = nullptr;
    return block->result;
}

TM_PARA_VALUE *tm_new_unblock_para()
{
    auto *entry = new (std::nothrow) UnblockEntry{};
    return entry != nullptr ? &entry->para : nullptr;
}

int32_t tm_post_function_unblock(ASYN_FRAME_FUNC function, TM_PARA_VALUE *block)
{
    if (block == nullptr)
        return MW_ERR_OUT_OF_MEMORY;
    auto *entry = reinterpret_cast<UnblockEntry *>(block);
    PostState &s = post_state();
    block->head.event_head = nullptr;
    block->head.result = 0;
    std::lock_guard guard(s.unblock_lock);
    sweep_done_blocks(s);
    if (!s.ready.load() || t_engine_thread) {
        delete entry;
        return MW_ERR_INTERNAL;
    }
    // Registered before it is posted, so that a block the engine never
    // handles is still found and freed when the engine ends.
    try {
        s.unblock.push_back(entry);
    } catch (const std::bad_alloc &) {
        delete entry;
        return MW_ERR_OUT_OF_MEMORY;
    }
    const int32_t rc = post_message_from_other_thread(function, block);
    if (rc != SUCCESS) {
        s.unblock.pop_back();
        delete entry;
        return tm_map_error(rc);
    }
    return SUCCESS;
}

void tm_release_unblock_para(TM_PARA_VALUE *block)
{
    if (block != nullptr)
        reinterpret_cast<UnblockEntry *>(block)->done.store(true, std::memory_order_release);
}

void tm_signal_para_block(TM_PARA_BLOCK *block, int32_t result)
{
    if (block == nullptr)
        return;
    TM_POST_EVENT *event = block->event_head;
    if (event == nullptr) {
        block->result = result;
        return;
    }
    // The caller may return (and its block vanish) as soon as the mutex is
    // released: nothing touches the block after that.
    std::lock_guard guard(event->mutex);
    block->result = result;
    block->signalled = 1;
    event->cond.notify_all();
}

int32_t tm_init_post_msg()
{
    post_state().ready.store(true);
    return SUCCESS;
}

int32_t tm_uninit_post_msg()
{
    post_state().ready.store(false);
    t_engine_thread = false;
    return SUCCESS;
}

void tm_post_set_engine_thread() { t_engine_thread = true; }

void tm_post_engine_ended()
{
    PostState &s = post_state();
    s.ready.store(false);
    s.generation.fetch_add(1);
    {
        std::lock_guard event_guard(s.event.mutex);
        s.event.cond.notify_all();
    }
    std::lock_guard guard(s.unblock_lock);
    for (UnblockEntry *entry : s.unblock)
        delete entry;
    s.unblock.clear();
}
